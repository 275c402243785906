-- wrk script: AVTransport GetTransportInfo over keep-alive connections.
-- done() prints one line: requests/s, p50/p90/p99 latency, connection
-- errors and answers other than 200.

local service = "urn:schemas-upnp-org:service:AVTransport:1"

wrk.method = "POST"
wrk.headers["Content-Type"] = 'text/xml; charset="utf-8"'
wrk.headers["SOAPACTION"] = '"' .. service .. '#GetTransportInfo"'
wrk.body = '<?xml version="1.0"?>'
  .. '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
  .. 's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
  .. '<u:GetTransportInfo xmlns:u="' .. service .. '"><InstanceID>0</InstanceID>'
  .. '</u:GetTransportInfo></s:Body></s:Envelope>'

-- Each wrk thread has its own Lua state: keep them to add their counts up.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

non200 = 0

function response(status, headers, body)
  if status ~= 200 then
    non200 = non200 + 1
  end
end

function done(summary, latency, requests)
  local others = 0
  for _, thread in ipairs(threads) do
    others = others + (thread:get("non200") or 0)
  end
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.timeout
  local seconds = summary.duration / 1e6
  -- Percentiles are in microseconds.
  io.write(string.format(
    "%.0f requests/s, p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, %d errors, %d non-200\n",
    summary.requests / seconds,
    latency:percentile(50) / 1000, latency:percentile(90) / 1000,
    latency:percentile(99) / 1000, errors, others))
end

// A test device served over HTTP without being started: its services made
// (PrepareDevice) and its request handler on an HTTP server of its own, so
// that requests reach the device host as in a started device while nothing
// is announced. And the captured requests of testdata/wire, sent to the
// test device's URLs instead of those of the renderer they were captured
// against. Only for use inside the test network namespace.
#pragma once

#include <memory>
#include <string>

#include "runtime/net/TMV_IpAddress.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/http/FRW_HttpServer.h"
#include "upnp/tests/support/HttpAnswers.h"
#include "upnp/tests/support/HttpServing.h"
#include "upnp/tests/support/TestDevice.h"
#include "upnp/tests/support/WireFiles.h"

namespace quorbel_test {

// Serves the device on [::] at a random port until destroyed. The device
// must outlive it.
class DeviceServer {
 public:
  explicit DeviceServer(FRW_DeviceHost& device)
      : m_server(
            new FRW_HttpServer(TMV_IpAddress(TMV_IpAddress::FAMILY_IPV6), 0, true, 100, true)) {
    m_ok = TMV_Succeeded(device.PrepareDevice()) && TMV_Succeeded(m_server->Start()) &&
           TMV_Succeeded(
               m_server->AddRequestHandler(new FRW_HttpRequestHandler(&device), "/", true, true));
  }

  bool IsServing() const { return m_ok; }
  uint16_t Port() const { return m_server->GetPort(); }

  // One request on a connection of its own; false when no answer came.
  bool Exchange(const std::string& request, Answer& answer, bool headOnly = false) const {
    RawClient client;
    return client.Connect("127.0.0.1", Port()) && client.Send(request) &&
           ReadAnswer(client, answer, headOnly);
  }

 private:
  std::unique_ptr<FRW_HttpServer> m_server;
  bool m_ok = false;
};

// The request string of one of the service's URLs: 's' SCPD, 'c' control,
// 'e' event.
inline std::string ServiceUrl(const FRW_DeviceHost& device, const char* type, char kind) {
  FRW_Service* service = nullptr;
  if (TMV_Failed(device.FindServiceByType(type, service))) return std::string();
  const TMV_String url = kind == 's'   ? service->GetScpdUrl(false)
                         : kind == 'c' ? service->GetControlUrl(false)
                                       : service->GetEventSubUrl(false);
  return url.GetChars();
}

// The captured message with its request target replaced by the test
// device's URL of the same kind and service; a target of a service the
// test device lacks stays as captured, the description's becomes "/".
inline std::string Retarget(const std::string& message, const FRW_DeviceHost& device) {
  const size_t start = message.find(' ') + 1;
  const size_t end = message.find(' ', start);
  const std::string target = message.substr(start, end - start);
  auto has = [&](const char* part) { return target.find(part) != std::string::npos; };
  const char kind = has("SCPD") ? 's' : has("control/") ? 'c' : has("vent") ? 'e' : 0;
  const char* type = has("transport") || has("AVTransport")            ? kTestAvTransportType
                     : has("rendercontrol") || has("RenderingControl") ? kTestRenderingControlType
                                                                       : nullptr;
  std::string replaced = target;
  if (has("description.xml")) {
    replaced = "/";
  } else if (kind != 0 && type != nullptr) {
    replaced = ServiceUrl(device, type, kind);
  }
  return message.substr(0, start) + replaced + message.substr(end);
}

}  // namespace quorbel_test

// What the node client scripts share: their arguments, step reporting with
// an overall time limit, and finding the renderer by an M-SEARCH.
'use strict';
const dgram = require('dgram');

// Reads "--name value" pairs over the defaults; starts the time limit
// (args.timeout seconds) and gives step and fail.
function start(defaults, {timed = false} = {}) {
  const args = Object.assign({timeout: 30, address: '10.77.0.2'}, defaults);
  for (let i = 2; i < process.argv.length; i += 2) {
    args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
  }
  const started = Date.now();
  const steps = [];
  function step(text) {
    steps.push(text);
    console.log('step: ' + text + (timed ? ' at ' + (Date.now() - started) + ' ms' : ''));
  }
  function fail(text) {
    console.log('failed: ' + text);
    process.exit(1);
  }
  setTimeout(() => fail('timed out after: ' + (steps.join(', ') || 'nothing')),
             Number(args.timeout) * 1000).unref();
  return {args, steps, step, fail};
}

// Searches from the address until the renderer with the UDN answers; calls
// back with its LOCATION.
function discover(args, callback) {
  const socket = dgram.createSocket('udp4');
  const search = Buffer.from(
      'M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 1\r\n' +
      'ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n');
  let timer = null;
  socket.on('message', (message) => {
    const text = message.toString();
    const usn = /^USN:\s*(.*)$/im.exec(text);
    const location = /^LOCATION:\s*(.*)$/im.exec(text);
    if (!usn || !location || !usn[1].trim().startsWith(args.udn)) return;
    clearInterval(timer);
    socket.close();
    callback(location[1].trim());
  });
  socket.bind(0, args.address, () => {
    const send = () => socket.send(search, 1900, '239.255.255.250');
    send();
    timer = setInterval(send, 1000);
  });
}

module.exports = {start, discover};

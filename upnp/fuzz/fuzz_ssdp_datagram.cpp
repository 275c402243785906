// Arbitrary bytes as one datagram on an SSDP socket: read as a request the
// way a listen task reads it, then handed to a device host that is not
// started, so nothing is ever sent. A request read must have no body, and
// the device must drop the datagram with one of the results it documents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"
#include "upnp/ssdp/FRW_SsdpListenTask.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

TMV_SocketAddress Address(const char* text, uint16_t port) {
  TMV_IpAddress address;
  Require(TMV_Succeeded(address.Parse(text)));
  return TMV_SocketAddress(address, port);
}

quorbel_test::TestDevice& Device() {
  static quorbel_test::TestDevice* device = new quorbel_test::TestDevice();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FRW_SSDP_MAX_DATAGRAM) size = FRW_SSDP_MAX_DATAGRAM;  // what a listen task reads
  const TMV_SocketAddress local = Address("0.0.0.0", FRW_SSDP_PORT);
  TMV_HttpRequest* parsed = nullptr;
  const TMV_Result result =
      FRW_SsdpListenTask::ParseDatagram(data, static_cast<uint32_t>(size), local, parsed);
  std::unique_ptr<TMV_HttpRequest> request(parsed);
  Require(TMV_Succeeded(result) == (request != nullptr));
  if (request == nullptr) return 0;
  Require(request->GetEntity() == nullptr);

  // Senders answered and not, chosen by the datagram's length.
  const TMV_SocketAddress senders[] = {
      Address("10.77.0.2", 50000),
      Address("fe80::2", 50000),
      Address("239.255.255.250", 1900),
      Address("10.77.0.2", 0),
  };
  const TMV_HttpRequestContext context(&local, &senders[size % 4]);
  const TMV_Result dropped = Device().OnSsdpPacket(*request, context);
  Require(dropped == TMV_FAILURE || dropped == TMV_ERROR_INVALID_PARAMETERS ||
          dropped == TMV_ERROR_OVERFLOW || dropped == TMV_ERROR_PERMISSION_DENIED ||
          dropped == TMV_ERROR_INVALID_STATE);
  Require(Device().GetPendingSearchCount() == 0);
  return 0;
}

// Arbitrary bytes as a device description, read as a control point reads
// one. Whatever is read must be written again and read back into the same
// document, and each service read must be found again by its URLs. A URL
// or a UDN is never read back shorter: one that grows past what a reader
// takes (a relative URL is written below the base's path, a UDN with
// "uuid:" before it) is refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/xml/TMV_XmlParser.h"
#include "upnp/core/FRW_DeviceData.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_XmlUtil.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "fuzz_description: %s\n", what);
    abort();
  }
}

// Elements of a document we wrote: start tags only.
uint32_t CountElements(const TMV_String& text) {
  uint32_t count = 0;
  const char* chars = text.GetChars();
  for (uint32_t i = 0; i + 1 < text.GetLength(); ++i) {
    if (chars[i] == '<' && chars[i + 1] != '/' && chars[i + 1] != '?') ++count;
  }
  return count;
}

TMV_Result Read(FRW_DeviceDataReference& device, const char* text) {
  const TMV_SocketAddress local(TMV_IpAddress(10, 77, 0, 2), 40000);
  const TMV_SocketAddress remote(TMV_IpAddress(10, 77, 0, 1), 49494);
  return FRW_DeviceData::SetDescription(device, TMV_TimeStamp(1800.0),
                                        TMV_HttpUrl("http://10.77.0.1:49494/desc/root.xml"), text,
                                        TMV_HttpRequestContext(&local, &remote));
}

// Every service of the device and of its embedded devices is found by each
// of its URLs, from the root, in both forms.
void CheckFinders(const FRW_DeviceData& root, const FRW_DeviceData& device) {
  for (const FRW_Service* service : device.GetServices()) {
    for (bool absolute : {false, true}) {
      FRW_Service* found = nullptr;
      Check(root.FindServiceBySCPDURL(service->GetScpdUrl(absolute).GetChars(), found, true) ==
                TMV_SUCCESS,
            "a service is found by its SCPD URL");
      Check(root.FindServiceByControlURL(service->GetControlUrl(absolute).GetChars(), found,
                                         true) == TMV_SUCCESS,
            "a service is found by its control URL");
      Check(root.FindServiceByEventSubURL(service->GetEventSubUrl(absolute).GetChars(), found,
                                          true) == TMV_SUCCESS,
            "a service is found by its event URL");
    }
  }
  for (const FRW_DeviceDataReference& embedded : device.GetEmbeddedDevices()) {
    Check(embedded->GetParentUuid() == device.GetUuid(), "an embedded device names its parent");
    CheckFinders(root, *embedded);
  }
}

// Whether the device or one embedded in it writes a UDN or a service URL
// longer than a reader takes.
bool WritesTooLong(const FRW_DeviceData& device) {
  if (("uuid:" + device.GetUuid()).GetLength() > FRW_XmlUtil::MAX_TEXT_LENGTH) return true;
  for (const FRW_Service* service : device.GetServices()) {
    for (const TMV_String& url : {service->GetScpdUrl(false), service->GetControlUrl(false),
                                  service->GetEventSubUrl(false)}) {
      if (url.GetLength() > FRW_XmlUtil::MAX_TEXT_LENGTH) return true;
    }
  }
  for (const FRW_DeviceDataReference& embedded : device.GetEmbeddedDevices()) {
    if (WritesTooLong(*embedded)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TMV_String text(reinterpret_cast<const char*>(data), size);
  FRW_DeviceDataReference device;
  if (Read(device, text.GetChars()) != TMV_SUCCESS) return 0;
  Check(!device.IsNull(), "a read gives a device");
  CheckFinders(*device, *device);

  TMV_String written;
  Check(device->GetDescription(written) == TMV_SUCCESS, "what was read is written");
  // A small document may write into more elements than a reader takes.
  if (CountElements(written) > TMV_XmlParser::MAX_ELEMENTS) return 0;
  FRW_DeviceDataReference again;
  const TMV_Result readBack = Read(again, written.GetChars());
  if (WritesTooLong(*device)) {
    Check(readBack == TMV_ERROR_OUT_OF_RANGE, "a text too long to read back is refused");
    return 0;
  }
  Check(readBack == TMV_SUCCESS, "what was written is read");
  TMV_String rewritten;
  Check(again->GetDescription(rewritten) == TMV_SUCCESS, "what was read back is written");
  Check(rewritten == written, "the document reads back unchanged");
  return 0;
}

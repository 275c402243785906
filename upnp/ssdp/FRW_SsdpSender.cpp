/*
 * Builds SSDP messages and sends each as one UDP datagram. SendSsdp runs FormatPacket to fill USN
 * and NT or ST, then the private Send template writes the whole message into memory and hands that
 * buffer to the socket. PrepareSearchResponse adds the other headers of a search answer
 * beforehand, and the address helpers pick the local IPv6 address a Location names, whose zone
 * GetLocation strips.
 */
#include "upnp/ssdp/FRW_SsdpSender.h"

#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/system/TMV_DateTime.h"
#include "runtime/system/TMV_System.h"
#include "upnp/core/FRW_DeviceData.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"

// ---- FRW_MessageHeaders ----

TMV_Result FRW_MessageHeaders::SetDate(TMV_HttpMessage& message) {
  TMV_TimeStamp now;
  TMV_Result result = TMV_System::GetCurrentTimeStamp(now);
  if (TMV_Failed(result)) return result;
  TMV_DateTime date;
  result = date.FromTimeStamp(now);
  if (TMV_Failed(result)) return result;
  const TMV_String text = date.ToString(TMV_DateTime::FORMAT_RFC_1123);
  // An empty text is returned as TMV_ERROR_OUT_OF_RANGE, so an empty Date header is never set.
  if (text.IsEmpty()) return TMV_ERROR_OUT_OF_RANGE;
  return message.GetHeaders().SetHeader(FRW_SSDP_HEADER_DATE, text.GetChars(), true);
}

TMV_Result FRW_MessageHeaders::SetCacheControl(TMV_HttpMessage& message, TMV_TimeStamp lease) {
  // Integer division drops the fraction: a lease of 1800.9 s gives 1800, so "max-age=1800".
  const int64_t seconds = lease.ToNanoseconds() / 1000000000;
  const TMV_String value = "max-age=" + TMV_String::FromInteger(seconds);
  return message.GetHeaders().SetHeader(FRW_SSDP_HEADER_CACHE_CONTROL, value.GetChars(), true);
}

// ---- FRW_SsdpSender ----

TMV_Result FRW_SsdpSender::FormatPacket(TMV_HttpMessage& message, const char* usn,
                                        const char* ntOrSt, bool notify) {
  TMV_HttpHeaderList& headers = message.GetHeaders();
  TMV_Result result = headers.SetHeader(FRW_SSDP_HEADER_USN, usn, true);
  if (TMV_Failed(result)) return result;
  // The notify branch ends here, so an announcement built through FormatPacket carries no Date
  // unless the caller set one.
  if (notify) return headers.SetHeader(FRW_SSDP_HEADER_NT, ntOrSt, true);
  result = headers.SetHeader(FRW_SSDP_HEADER_ST, ntOrSt, true);
  if (TMV_Failed(result)) return result;
  return FRW_MessageHeaders::SetDate(message);
}

// Defined in this file; the two SendSsdp overloads below instantiate it, one for requests and one
// for responses.
template <typename Message>
TMV_Result FRW_SsdpSender::Send(const Message& message, TMV_UdpSocket& socket,
                                const TMV_SocketAddress* destination) {
  // The message is written whole into memory first so that the socket gets one buffer, hence one
  // datagram; a failed Emit returns before anything is sent.
  TMV_MemoryStream packet;
  const TMV_Result result = message.Emit(packet);
  if (TMV_Failed(result)) return result;
  return socket.Send(packet.GetBuffer(), destination);
}

// Headers are written into the caller's own message, so they stay set on it after the call, even
// when sending then fails.
TMV_Result FRW_SsdpSender::SendSsdp(TMV_HttpRequest& request, const char* usn, const char* ntOrSt,
                                    TMV_UdpSocket& socket, bool notify,
                                    const TMV_SocketAddress* destination) {
  const TMV_Result result = FormatPacket(request, usn, ntOrSt, notify);
  if (TMV_Failed(result)) return result;
  return Send(request, socket, destination);
}

TMV_Result FRW_SsdpSender::SendSsdp(TMV_HttpResponse& response, const char* usn, const char* ntOrSt,
                                    TMV_UdpSocket& socket, bool notify,
                                    const TMV_SocketAddress* destination) {
  const TMV_Result result = FormatPacket(response, usn, ntOrSt, notify);
  if (TMV_Failed(result)) return result;
  return Send(response, socket, destination);
}

TMV_IpAddress FRW_SsdpSender::ChooseIPv6Address(const TMV_NetworkInterface* networkInterface,
                                                const TMV_IpAddress& given) {
  if (networkInterface == nullptr) return given;
  const TMV_IpAddress* uniqueLocal = nullptr;
  // One pass: the first global address returns at once, while only the first unique-local one is
  // kept as a fallback. First byte 0xFD: 0xFD & 0xFE = 0xFC, unique-local; 0x20 or 0x3F: & 0xE0 =
  // 0x20, global; 0xFE (fe80::) matches neither.
  for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
    const TMV_IpAddress& address = entry.GetPrimaryAddress();
    if (!address.IsIpv6()) continue;
    const uint8_t first = address.AsBytes()[0];
    if ((first & 0xE0) == 0x20) return address;
    if ((first & 0xFE) == 0xFC && uniqueLocal == nullptr) uniqueLocal = &address;
  }
  return uniqueLocal != nullptr ? *uniqueLocal : given;
}

TMV_Result FRW_SsdpSender::GetFirstRoutableIPv6Address(const TMV_NetworkInterface& networkInterface,
                                                       TMV_IpAddress& address) {
  // No range is preferred here: the first entry passing every test wins, even a unique-local one
  // listed ahead of a global one.
  for (const TMV_NetworkInterfaceAddress& entry : networkInterface.GetAddresses()) {
    const TMV_IpAddress& candidate = entry.GetPrimaryAddress();
    if (!candidate.IsIpv6() || candidate.IsLinkLocal() || candidate.IsLoopback() ||
        candidate.IsUnspecified() || candidate.IsMulticast()) {
      continue;
    }
    address = candidate;
    return TMV_SUCCESS;
  }
  return TMV_ERROR_NO_SUCH_ITEM;
}

TMV_String FRW_SsdpSender::GetLocation(const FRW_DeviceData& device, const TMV_IpAddress& address) {
  // Only this copy has its scope id cleared; the caller's address keeps its own.
  TMV_IpAddress bare = address;
  bare.SetScopeId(0);
  return device.GetDescriptionUrlForAddress(bare);
}

TMV_Result FRW_SsdpSender::PrepareSearchResponse(const FRW_DeviceData& device,
                                                 const TMV_IpAddress& locationAddress,
                                                 TMV_HttpResponse& response) {
  // Each header is set only if every earlier one succeeded; the first failure is returned and the
  // later headers stay unset.
  TMV_HttpHeaderList& headers = response.GetHeaders();
  TMV_Result result = headers.SetHeader(FRW_SSDP_HEADER_LOCATION,
                                        GetLocation(device, locationAddress).GetChars(), true);
  if (TMV_Succeeded(result)) {
    result = FRW_MessageHeaders::SetCacheControl(response, device.GetLeaseTime());
  }
  if (TMV_Succeeded(result)) {
    result = headers.SetHeader(FRW_SSDP_HEADER_SERVER, device.GetServerHeader().GetChars(), false);
  }
  if (TMV_Succeeded(result)) result = headers.SetHeader(FRW_SSDP_HEADER_EXT, "", true);
  return result;
}

const char* FRW_SsdpSender::GetNtsText(FRW_SsdpAnnounceType type) {
  switch (type) {
    case FRW_SSDP_ANNOUNCE_TYPE_BYEBYE:
      return FRW_SSDP_NTS_BYEBYE;
    case FRW_SSDP_ANNOUNCE_TYPE_ALIVE:
      return FRW_SSDP_NTS_ALIVE;
    case FRW_SSDP_ANNOUNCE_TYPE_UPDATE:
      return FRW_SSDP_NTS_UPDATE;
  }
  // Reached for a value outside the three enumerators, such as a cast integer 3.
  return nullptr;
}

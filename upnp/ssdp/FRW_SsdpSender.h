// Forming and sending one SSDP datagram: an announcement (a NOTIFY request)
// or a search answer (a 200 response), each an HTTP message without body
// written by its Emit and sent as one datagram; the date and lease headers
// they share with the HTTP server; and the choice of the address that goes
// into an IPv6 "Location".
//
// All operations are static; any thread may call them on messages and
// sockets it holds.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_String.h"

class FRW_DeviceData;

// The kind of an announcement; its NTS text is FRW_SsdpSender::GetNtsText.
enum FRW_SsdpAnnounceType : int32_t {
  FRW_SSDP_ANNOUNCE_TYPE_BYEBYE = 0,
  FRW_SSDP_ANNOUNCE_TYPE_ALIVE = 1,
  FRW_SSDP_ANNOUNCE_TYPE_UPDATE = 2,
};

class FRW_MessageHeaders {
 public:
  // "Date" (replacing) is now on the wall clock, in the RFC 1123 form
  // ending in "GMT". A clock that cannot be read, or a date outside what
  // the form writes, leaves the message without a new date: that failure.
  static TMV_Result SetDate(TMV_HttpMessage& message);
  // "Cache-Control" (replacing) is "max-age=" and the lease in whole
  // seconds, truncated toward zero.
  static TMV_Result SetCacheControl(TMV_HttpMessage& message, TMV_TimeStamp lease);

 private:
  FRW_MessageHeaders() = delete;
};

class FRW_SsdpSender {
 public:
  // Sets "USN" (replacing), then with notify "NT", else "ST" and "Date"
  // (both replacing); writes the message whole and sends it as one
  // datagram to the destination (null: the socket's connected peer). The
  // first failure of forming, writing or sending.
  static TMV_Result SendSsdp(TMV_HttpRequest& request, const char* usn, const char* ntOrSt,
                             TMV_UdpSocket& socket, bool notify,
                             const TMV_SocketAddress* destination);
  static TMV_Result SendSsdp(TMV_HttpResponse& response, const char* usn, const char* ntOrSt,
                             TMV_UdpSocket& socket, bool notify,
                             const TMV_SocketAddress* destination);
  // The header part of SendSsdp alone.
  static TMV_Result FormatPacket(TMV_HttpMessage& message, const char* usn, const char* ntOrSt,
                                 bool notify);

  // The address an IPv6 "Location" names: with no interface the given one;
  // otherwise the interface's first global unicast address (2000::/3),
  // failing that its first unique-local one (fc00::/7), failing both the
  // given one. Interface addresses keep their entries' scope ids.
  static TMV_IpAddress ChooseIPv6Address(const TMV_NetworkInterface* networkInterface,
                                         const TMV_IpAddress& given);
  // The first IPv6 address of the interface that is neither link-local,
  // loopback, unspecified nor multicast; TMV_ERROR_NO_SUCH_ITEM, address
  // untouched, when it has none.
  static TMV_Result GetFirstRoutableIPv6Address(const TMV_NetworkInterface& networkInterface,
                                                TMV_IpAddress& address);

  // The "Location" of the device for a local address: its description URL
  // on that address, without a zone. A zone names an interface of this
  // host, which means nothing to the peer (its link has a name and index
  // of its own); peers write link-local Locations bare too.
  static TMV_String GetLocation(const FRW_DeviceData& device, const TMV_IpAddress& address);

  // The first headers of a search answer sent from the address, in this
  // order: "Location" (GetLocation), "Cache-Control" with the device's
  // lease, "Server" (added unless present) and an empty "EXT".
  static TMV_Result PrepareSearchResponse(const FRW_DeviceData& device,
                                          const TMV_IpAddress& locationAddress,
                                          TMV_HttpResponse& response);

  // "ssdp:byebye", "ssdp:alive" or "ssdp:update"; null for another value.
  static const char* GetNtsText(FRW_SsdpAnnounceType type);

 private:
  // Writes the message (its Emit) and sends the bytes as one datagram.
  template <typename Message>
  static TMV_Result Send(const Message& message, TMV_UdpSocket& socket,
                         const TMV_SocketAddress* destination);

  FRW_SsdpSender() = delete;
};

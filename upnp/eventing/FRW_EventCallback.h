// The CALLBACK header of a SUBSCRIBE: its items, and whether an item names a
// place NOTIFYs may go. Events carry nothing secret, but a device that sends
// them wherever it is told becomes a tool for reaching hosts its subscribers
// could not reach themselves; so a callback must lead back to the subscriber,
// or to a host on the subscriber's own link.
//
// All operations are static; any thread may call them.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class FRW_EventCallback {
 public:
  // Resolves a host name to its addresses, as TMV_ResolveName does.
  typedef TMV_Result (*ResolveFunction)(const char* name, TMV_List<TMV_IpAddress>& addresses);

  // The items of a CALLBACK text, appended as written: each runs from the
  // character after its "<" to the next ">"; the character after that ">"
  // is taken as the next item's "<", whatever it is; a last item without
  // ">" is dropped. TMV_FAILURE, nothing appended, when the text is null or
  // does not begin with "<".
  static TMV_Result ReadItems(const char* text, TMV_List<TMV_String>& urls);

  // Whether NOTIFYs may go to the address for a SUBSCRIBE that came over a
  // connection with the context's addresses, on a host with these
  // interfaces. IPv4-mapped addresses (the callback's and the context's) are
  // read as IPv4. Never an unspecified, multicast or broadcast address. A
  // loopback address only when the peer is on loopback too. Otherwise the
  // address must be the peer's own, or lie on the link of the interface
  // that holds the local address: IPv4 within one of its netmasks, IPv6
  // within one of its prefixes or, for a link-local address (fe80::/10),
  // on that interface whatever zone was written. Another address of this
  // host counts only when it is the peer's. On true, target (when not null)
  // gets the address to send to: the address read as IPv4 when mapped,
  // with the scope of the interface for a link-local one.
  static bool IsAcceptable(const TMV_IpAddress& address, const TMV_HttpRequestContext& context,
                           const TMV_List<TMV_NetworkInterface*>& interfaces,
                           TMV_IpAddress* target = nullptr);

  // One item: an "http" URL (no TLS here) with a host and a port that is
  // not 0, whose host is an address literal or a host name resolved before
  // the deadline, to an address IsAcceptable takes. 0 with the target
  // address and port; TMV_ERROR_INVALID_SYNTAX for a URL refused as such,
  // TMV_ERROR_TIMEOUT when the name could not be resolved in time (or too
  // many resolutions are in flight), the resolver's failure,
  // TMV_ERROR_PERMISSION_DENIED for an address not accepted.
  static TMV_Result AcceptUrl(const TMV_String& url, const TMV_HttpRequestContext& context,
                              const TMV_List<TMV_NetworkInterface*>& interfaces,
                              const TMV_Deadline& deadline, TMV_SocketAddress& target);

  // Resolves the name, waiting at most until the deadline. The system
  // resolver cannot be interrupted, so it runs on a thread of its own that
  // finishes in its own time; at most FRW_GENA_MAX_RESOLUTIONS_IN_FLIGHT run
  // at once in the process. TMV_ERROR_TIMEOUT when the deadline passes
  // first, or passed already, or no more may be in flight; else the
  // resolver's result with its addresses.
  static TMV_Result ResolveName(const char* name, const TMV_Deadline& deadline,
                                TMV_List<TMV_IpAddress>& addresses);

  // Whether the text can be a DNS host name: labels of letters, digits and
  // "-" joined by dots, neither empty nor longer than 63, 253 characters in
  // all. Anything else is never handed to the resolver.
  static bool IsHostName(const TMV_String& text);

  // Replaces the resolver (null: the system's). A blocking resolver runs on
  // the bounded threads above; one that answers at once (a stub) is called
  // on the caller's thread. For tests and fuzzing.
  static void SetResolver(ResolveFunction resolver, bool blocking);
  // Resolutions whose threads have not yet returned.
  static int32_t GetResolutionsInFlight();

 private:
  FRW_EventCallback() = delete;
};

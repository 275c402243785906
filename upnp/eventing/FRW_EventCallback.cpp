#include "upnp/eventing/FRW_EventCallback.h"

#include <atomic>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/system/TMV_SharedVariable.h"
#include "runtime/system/TMV_Thread.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/eventing/FRW_EventingConfig.h"

namespace {

// ---- Addresses ----

// ::ffff:a.b.c.d is a.b.c.d: a dual-stack socket reports IPv4 peers so.
TMV_IpAddress Unmapped(const TMV_IpAddress& address) {
  if (!address.IsV4Mapped()) return address;
  const uint8_t* bytes = address.AsBytes();
  return TMV_IpAddress(bytes[12], bytes[13], bytes[14], bytes[15]);
}

uint32_t ByteCount(const TMV_IpAddress& address) { return address.IsIpv6() ? 16 : 4; }

// 127.0.0.0/8 or ::1: the host talking to itself.
bool IsLoopbackNet(const TMV_IpAddress& address) {
  if (address.IsIpv6()) return address.IsLoopback();
  return address.AsBytes()[0] == 127;
}

bool IsZero(const TMV_IpAddress& address) {
  const uint8_t* bytes = address.AsBytes();
  for (uint32_t i = 0; i < ByteCount(address); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Whether the address lies in the network of primary/netmask. A netmask of
// all zeros would take in every address: it matches nothing.
bool InNetwork(const TMV_IpAddress& address, const TMV_IpAddress& primary,
               const TMV_IpAddress& netmask) {
  if (address.GetFamily() != primary.GetFamily() || netmask.GetFamily() != primary.GetFamily() ||
      IsZero(netmask)) {
    return false;
  }
  const uint8_t* a = address.AsBytes();
  const uint8_t* p = primary.AsBytes();
  const uint8_t* m = netmask.AsBytes();
  for (uint32_t i = 0; i < ByteCount(address); ++i) {
    if ((a[i] & m[i]) != (p[i] & m[i])) return false;
  }
  return true;
}

// 255.255.255.255, an interface's broadcast address, or the all-ones host of
// one of its IPv4 networks (not of a /31 or /32, which have no broadcast).
bool IsBroadcast(const TMV_IpAddress& address, const TMV_List<TMV_NetworkInterface*>& interfaces) {
  if (address.IsIpv6()) return false;
  if (address.AsLong() == 0xFFFFFFFFu) return true;
  for (const TMV_NetworkInterface* networkInterface : interfaces) {
    for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
      if (entry.GetPrimaryAddress().IsIpv6()) continue;
      // An interface given no broadcast address reports its own address
      // there, which is no broadcast.
      const TMV_IpAddress& broadcast = entry.GetBroadcastAddress();
      if (!IsZero(broadcast) && broadcast != entry.GetPrimaryAddress() && broadcast == address) {
        return true;
      }
      const uint32_t mask = entry.GetNetmask().AsLong();
      if (entry.GetPrefixLength() < 31 &&
          InNetwork(address, entry.GetPrimaryAddress(), entry.GetNetmask()) &&
          (address.AsLong() | mask) == 0xFFFFFFFFu) {
        return true;
      }
    }
  }
  return false;
}

bool IsOwnAddress(const TMV_IpAddress& address, const TMV_List<TMV_NetworkInterface*>& interfaces) {
  for (const TMV_NetworkInterface* networkInterface : interfaces) {
    for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
      if (entry.GetPrimaryAddress() == address) return true;
    }
  }
  return false;
}

// The interface that holds the local address; a link-local one must also be
// on the interface its scope names. Null when none does (also for the zero
// address of a context that has none).
const TMV_NetworkInterface* InterfaceOf(const TMV_IpAddress& local,
                                        const TMV_List<TMV_NetworkInterface*>& interfaces) {
  if (IsZero(local)) return nullptr;
  for (const TMV_NetworkInterface* networkInterface : interfaces) {
    for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
      const TMV_IpAddress& primary = entry.GetPrimaryAddress();
      if (primary != local) continue;
      if (local.IsLinkLocal() && local.GetScopeId() != 0 &&
          primary.GetScopeId() != local.GetScopeId()) {
        continue;
      }
      return networkInterface;
    }
  }
  return nullptr;
}

// The scope of the interface's link: that of its IPv6 link-local address;
// 0 when it has none.
uint32_t LinkScopeOf(const TMV_NetworkInterface& networkInterface) {
  for (const TMV_NetworkInterfaceAddress& entry : networkInterface.GetAddresses()) {
    const TMV_IpAddress& primary = entry.GetPrimaryAddress();
    if (primary.IsIpv6() && primary.IsLinkLocal() && primary.GetScopeId() != 0) {
      return primary.GetScopeId();
    }
  }
  return 0;
}

bool IsOnLink(const TMV_IpAddress& address, const TMV_NetworkInterface& networkInterface) {
  for (const TMV_NetworkInterfaceAddress& entry : networkInterface.GetAddresses()) {
    const TMV_IpAddress& primary = entry.GetPrimaryAddress();
    // Link-local prefixes are the same on every link: they say nothing of
    // which link an address is on, so those go by scope instead.
    if (primary.IsIpv6() && primary.IsLinkLocal()) continue;
    if (InNetwork(address, primary, entry.GetNetmask())) return true;
  }
  return false;
}

// ---- Resolution ----

std::atomic<FRW_EventCallback::ResolveFunction> g_resolver{&TMV_ResolveName};
std::atomic<bool> g_resolverBlocks{true};
std::atomic<int32_t> g_resolutionsInFlight{0};

// What a resolver thread and its waiter share; the last of the two to let
// go deletes it.
struct Resolution {
  explicit Resolution(const char* host) : name(host) {}
  const TMV_String name;
  // Written by the resolver thread before done becomes 1; read by the
  // waiter only after it saw done at 1.
  TMV_Result result = TMV_FAILURE;
  TMV_List<TMV_IpAddress> addresses;
  TMV_SharedVariable done{0};
};

// Resolves on a detached thread of its own, which deletes this object when
// Run returns. Nobody touches it after Start.
class ResolutionThread : public TMV_Thread {
 public:
  ResolutionThread(const TMV_Reference<Resolution>& resolution,
                   FRW_EventCallback::ResolveFunction resolver)
      : TMV_Thread(true), m_resolution(resolution), m_resolver(resolver) {}

  void Run() override {
    TMV_List<TMV_IpAddress> addresses;
    const TMV_Result result = m_resolver(m_resolution->name.GetChars(), addresses);
    m_resolution->addresses = addresses;
    m_resolution->result = result;
    m_resolution->done.SetValue(1);
    // Let go before counting out, so that an object whose waiter has left
    // is gone by the time another resolution may start.
    m_resolution.Release();
    g_resolutionsInFlight.fetch_sub(1);
  }

 private:
  TMV_Reference<Resolution> m_resolution;  // owned by this thread's body
  const FRW_EventCallback::ResolveFunction m_resolver;
};

// Takes a place among the resolutions in flight; false when none is free.
bool TakeResolutionPlace() {
  int32_t present = g_resolutionsInFlight.load();
  while (present < FRW_GENA_MAX_RESOLUTIONS_IN_FLIGHT) {
    if (g_resolutionsInFlight.compare_exchange_weak(present, present + 1)) return true;
  }
  return false;
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

TMV_Result FRW_EventCallback::ReadItems(const char* text, TMV_List<TMV_String>& urls) {
  if (text == nullptr || text[0] != '<') return TMV_FAILURE;
  const TMV_String callback(text);
  size_t position = 1;
  while (position <= callback.GetLength()) {
    const int32_t close = callback.Find('>', position);
    if (close < 0) break;
    // TMV_List::Add always succeeds; it throws when memory runs out.
    (void)urls.Add(callback.SubString(position, static_cast<size_t>(close) - position));
    position = static_cast<size_t>(close) + 2;
  }
  return TMV_SUCCESS;
}

bool FRW_EventCallback::IsAcceptable(const TMV_IpAddress& address,
                                     const TMV_HttpRequestContext& context,
                                     const TMV_List<TMV_NetworkInterface*>& interfaces,
                                     TMV_IpAddress* target) {
  const TMV_IpAddress callback = Unmapped(address);
  const TMV_IpAddress local = Unmapped(context.GetLocalAddress().GetIpAddress());
  const TMV_IpAddress remote = Unmapped(context.GetRemoteAddress().GetIpAddress());

  if (callback.IsUnspecified() || callback.IsMulticast() || IsBroadcast(callback, interfaces)) {
    return false;
  }
  const TMV_NetworkInterface* localInterface = InterfaceOf(local, interfaces);

  bool accepted = false;
  TMV_IpAddress chosen = callback;
  chosen.SetScopeId(0);
  if (IsLoopbackNet(callback)) {
    // Only a process on this host may have this host's events sent to
    // itself.
    accepted = IsLoopbackNet(remote);
  } else if (callback == remote) {
    accepted = true;
    chosen = remote;
  } else if (IsOwnAddress(callback, interfaces)) {
    // Another address of this host is not the subscriber: a service that
    // listens there would receive events it never asked for.
    accepted = false;
  } else if (localInterface != nullptr) {
    if (callback.IsIpv6() && callback.IsLinkLocal()) {
      // The zone the subscriber wrote names an interface of its own host,
      // not of this one: the link is the one the request came over.
      chosen.SetScopeId(LinkScopeOf(*localInterface));
      accepted = chosen.GetScopeId() != 0;
    } else {
      accepted = IsOnLink(callback, *localInterface);
    }
  }
  if (accepted && chosen.IsIpv6() && chosen.IsLinkLocal() && chosen.GetScopeId() == 0 &&
      localInterface != nullptr) {
    chosen.SetScopeId(LinkScopeOf(*localInterface));
  }
  if (accepted && target != nullptr) *target = chosen;
  return accepted;
}

TMV_Result FRW_EventCallback::AcceptUrl(const TMV_String& url,
                                        const TMV_HttpRequestContext& context,
                                        const TMV_List<TMV_NetworkInterface*>& interfaces,
                                        const TMV_Deadline& deadline, TMV_SocketAddress& target) {
  const TMV_HttpUrl parsed(url.GetChars());
  if (parsed.GetSchemeId() != TMV_Uri::SCHEME_ID_HTTP || !parsed.IsValid() ||
      parsed.GetPort() == 0) {
    return TMV_ERROR_INVALID_SYNTAX;
  }

  TMV_IpAddress address;
  const TMV_String& host = parsed.GetHost();
  if (parsed.IsHostIpv6()) {
    if (TMV_Failed(address.Parse(host.GetChars())) || !address.IsIpv6()) {
      return TMV_ERROR_INVALID_SYNTAX;
    }
  } else if (TMV_Succeeded(address.Parse(host.GetChars())) && !address.IsIpv6()) {
    // An IPv4 literal.
  } else if (IsHostName(host)) {
    TMV_List<TMV_IpAddress> addresses;
    const TMV_Result resolved = ResolveName(host.GetChars(), deadline, addresses);
    if (TMV_Failed(resolved)) return resolved;
    // The first address the subscriber can be reached at; resolved once
    // here, never again at a send.
    for (const TMV_IpAddress& candidate : addresses) {
      TMV_IpAddress chosen;
      if (IsAcceptable(candidate, context, interfaces, &chosen)) {
        target = TMV_SocketAddress(chosen, parsed.GetPort());
        return TMV_SUCCESS;
      }
    }
    return TMV_ERROR_PERMISSION_DENIED;
  } else {
    return TMV_ERROR_INVALID_SYNTAX;
  }

  TMV_IpAddress chosen;
  if (!IsAcceptable(address, context, interfaces, &chosen)) return TMV_ERROR_PERMISSION_DENIED;
  target = TMV_SocketAddress(chosen, parsed.GetPort());
  return TMV_SUCCESS;
}

TMV_Result FRW_EventCallback::ResolveName(const char* name, const TMV_Deadline& deadline,
                                          TMV_List<TMV_IpAddress>& addresses) {
  addresses.Clear();
  const ResolveFunction resolver = g_resolver.load();
  if (!g_resolverBlocks.load()) return resolver(name, addresses);

  if (deadline.HasPassed()) return TMV_ERROR_TIMEOUT;
  if (!TakeResolutionPlace()) return TMV_ERROR_TIMEOUT;
  TMV_Reference<Resolution> resolution(new Resolution(name));
  ResolutionThread* thread = new ResolutionThread(resolution, resolver);
  const TMV_Result started = thread->Start();
  if (TMV_Failed(started)) {
    // A detached thread that did not start still belongs to its creator.
    delete thread;
    g_resolutionsInFlight.fetch_sub(1);
    return started;
  }
  if (TMV_Failed(resolution->done.WaitUntilEquals(1, deadline.GetRemainingMilliseconds()))) {
    // The thread finishes on its own and drops its answer.
    return TMV_ERROR_TIMEOUT;
  }
  addresses = resolution->addresses;
  return resolution->result;
}

bool FRW_EventCallback::IsHostName(const TMV_String& text) {
  const uint32_t length = text.GetLength();
  if (length == 0 || length > 253) return false;
  const char* chars = text.GetChars();
  uint32_t label = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (chars[i] == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!IsHostNameChar(chars[i]) || ++label > 63) return false;
  }
  return label != 0 || length > 1;
}

void FRW_EventCallback::SetResolver(ResolveFunction resolver, bool blocking) {
  g_resolver.store(resolver != nullptr ? resolver : &TMV_ResolveName);
  g_resolverBlocks.store(resolver == nullptr || blocking);
}

int32_t FRW_EventCallback::GetResolutionsInFlight() { return g_resolutionsInFlight.load(); }

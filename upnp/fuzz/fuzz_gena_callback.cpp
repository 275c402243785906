// Arbitrary bytes as the CALLBACK header of a SUBSCRIBE: read into items,
// each item judged as a URL for three connections (a peer on the link, the
// same over a dual-stack socket, a process of this host), on a host whose
// interfaces are made up here. Name resolution is a stub: nothing leaves the
// process. Every accepted target must be one the rules allow; the same
// bytes are also judged as a raw address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/system/TMV_Deadline.h"
#include "upnp/eventing/FRW_EventCallback.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

TMV_IpAddress Address(const char* text, uint32_t scope = 0) {
  TMV_IpAddress address;
  Require(address.Parse(text) == TMV_SUCCESS);
  address.SetScopeId(scope);
  return address;
}

constexpr uint32_t kLinkScope = 2;

// lo with 127.0.0.1/8 and ::1; eth with 10.77.0.1/24, fd77::1/64 and
// fe80::1/64 on scope 2.
const TMV_List<TMV_NetworkInterface*>& Interfaces() {
  static TMV_List<TMV_NetworkInterface*>* interfaces = [] {
    const TMV_IpAddress none4;
    const TMV_IpAddress none6(TMV_IpAddress::FAMILY_IPV6);
    const TMV_IpAddress all6 = Address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    const TMV_IpAddress half6 = Address("ffff:ffff:ffff:ffff::");
    auto* lo = new TMV_NetworkInterface(TMV_String("lo"), TMV_NETWORK_INTERFACE_FLAG_LOOPBACK);
    Require(lo->AddAddress(TMV_NetworkInterfaceAddress(Address("127.0.0.1"), none4, none4,
                                                       Address("255.0.0.0"))) == TMV_SUCCESS);
    Require(lo->AddAddress(TMV_NetworkInterfaceAddress(Address("::1"), none6, none6, all6)) ==
            TMV_SUCCESS);
    auto* eth =
        new TMV_NetworkInterface(TMV_String("eth"), TMV_NETWORK_INTERFACE_FLAG_BROADCAST |
                                                        TMV_NETWORK_INTERFACE_FLAG_MULTICAST);
    Require(eth->AddAddress(TMV_NetworkInterfaceAddress(
                Address("10.77.0.1"), Address("10.77.0.255"), none4, Address("255.255.255.0"))) ==
            TMV_SUCCESS);
    Require(eth->AddAddress(TMV_NetworkInterfaceAddress(Address("fd77::1"), none6, none6, half6)) ==
            TMV_SUCCESS);
    Require(eth->AddAddress(TMV_NetworkInterfaceAddress(Address("fe80::1", kLinkScope), none6,
                                                        none6, half6)) == TMV_SUCCESS);
    auto* list = new TMV_List<TMV_NetworkInterface*>();
    Require(list->Add(lo) == TMV_SUCCESS && list->Add(eth) == TMV_SUCCESS);
    return list;
  }();
  return *interfaces;
}

// Names ending in ".lan" answer an address made from their length, on the
// link or off it; any other name is unknown.
TMV_Result StubResolver(const char* name, TMV_List<TMV_IpAddress>& addresses) {
  addresses.Clear();
  const size_t length = std::strlen(name);
  if (length < 4 || std::strcmp(name + length - 4, ".lan") != 0) return TMV_ERROR_HOST_UNKNOWN;
  const uint8_t host = static_cast<uint8_t>(length);
  return addresses.Add(TMV_IpAddress(10, static_cast<uint8_t>(length % 2 == 0 ? 77 : 78), 0, host));
}

struct Connection {
  TMV_HttpRequestContext context;
  bool loopbackPeer;
};

TMV_HttpRequestContext ContextOf(const char* local, const char* remote) {
  const TMV_SocketAddress localEnd(Address(local), 49494);
  const TMV_SocketAddress remoteEnd(Address(remote), 50000);
  return TMV_HttpRequestContext(&localEnd, &remoteEnd);
}

bool InNetwork(const TMV_IpAddress& address, const char* network, uint32_t bytes) {
  const TMV_IpAddress prefix = Address(network);
  return address.GetFamily() == prefix.GetFamily() &&
         std::memcmp(address.AsBytes(), prefix.AsBytes(), bytes) == 0;
}

// What the rules allow a target to be for the connection.
void CheckTarget(const TMV_IpAddress& target, const Connection& connection) {
  Require(!target.IsUnspecified() && !target.IsMulticast());
  Require(!target.IsV4Mapped());
  if (!target.IsIpv6()) Require(target.AsLong() != 0xFFFFFFFFu && target.AsLong() != 0x0A4D00FFu);
  const TMV_IpAddress remote = connection.context.GetRemoteAddress().GetIpAddress();
  const bool loopback = target.IsIpv6() ? target.IsLoopback() : target.AsBytes()[0] == 127;
  if (loopback) {
    Require(connection.loopbackPeer);
    return;
  }
  if (target == remote) return;
  // Never another address of this host.
  Require(target != Address("10.77.0.1") && target != Address("fd77::1") &&
          target != Address("fe80::1"));
  if (target.IsIpv6() && target.IsLinkLocal()) {
    Require(target.GetScopeId() == kLinkScope);
    return;
  }
  Require(InNetwork(target, "10.77.0.0", 3) || InNetwork(target, "fd77::", 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool stubbed = [] {
    FRW_EventCallback::SetResolver(&StubResolver, false);
    return true;
  }();
  (void)stubbed;
  static const Connection connections[] = {
      {ContextOf("10.77.0.1", "10.77.0.2"), false},
      {ContextOf("::ffff:10.77.0.1", "::ffff:10.77.0.2"), false},
      {ContextOf("127.0.0.1", "127.0.0.1"), true},
  };

  const std::string text(reinterpret_cast<const char*>(data), size);
  TMV_List<TMV_String> items;
  const TMV_Result read = FRW_EventCallback::ReadItems(text.c_str(), items);
  Require(read == TMV_SUCCESS || items.GetItemCount() == 0);
  Require(static_cast<size_t>(items.GetItemCount()) <= size / 2 + 1);
  for (const TMV_String& item : items) {
    Require(item.Find('>') < 0);
    for (const Connection& connection : connections) {
      TMV_SocketAddress target;
      const TMV_Result accepted = FRW_EventCallback::AcceptUrl(
          item, connection.context, Interfaces(), TMV_Deadline::AfterMilliseconds(2000), target);
      if (accepted != TMV_SUCCESS) continue;
      Require(target.GetPort() != 0);
      CheckTarget(target.GetIpAddress(), connection);
    }
  }

  // The same bytes as an address of either family.
  if (size >= 16) {
    TMV_IpAddress raw(TMV_IpAddress::FAMILY_IPV6, data, 16, data[0]);
    for (const TMV_IpAddress& address :
         {raw, TMV_IpAddress(TMV_IpAddress::FAMILY_IPV4, data, 4, 0)}) {
      for (const Connection& connection : connections) {
        TMV_IpAddress target;
        if (FRW_EventCallback::IsAcceptable(address, connection.context, Interfaces(), &target)) {
          CheckTarget(target, connection);
        }
      }
    }
  }
  return 0;
}

// IPv4 and IPv6 addresses, their text forms and the host-name resolver.
// Values: one address is used by one thread at a time; distinct addresses may
// be used on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

// An IPv4 or IPv6 address: a name text carried with it (every address this
// system makes leaves it empty), the family, 16 bytes in network order (an
// IPv4 address uses the first 4 and keeps the other 12 at zero) and the scope
// id, the interface index of a link-local IPv6 address (0 otherwise).
class TMV_IpAddress {
 public:
  enum Family : int32_t { FAMILY_IPV4 = 0, FAMILY_IPV6 = 1 };

  // Room for any address text the system writes, zone included.
  static constexpr size_t MAX_TEXT_LENGTH = 127;

  // The wildcard bind address 0.0.0.0 and the IPv4 loopback 127.0.0.1. Both
  // are constant-initialised, so they are usable from any static constructor.
  static const TMV_IpAddress Any;
  static const TMV_IpAddress Loopback;

  // IPv4 0.0.0.0, scope 0, empty name.
  constexpr TMV_IpAddress() : TMV_IpAddress(0, 0, 0, 0) {}
  // The all-zero address of the family.
  constexpr explicit TMV_IpAddress(Family family) : m_family(family), m_address{}, m_scopeId(0) {}
  // The IPv4 address whose bytes are the value, most significant first:
  // 0xC0A80001 is 192.168.0.1.
  constexpr explicit TMV_IpAddress(uint32_t value)
      : TMV_IpAddress(static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)) {}
  // IPv4 a.b.c.d.
  constexpr TMV_IpAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
      : m_family(FAMILY_IPV4), m_address{a, b, c, d}, m_scopeId(0) {}
  // The family and the scope id are stored; the bytes are copied when they
  // fit the family (16 for IPv6, 4 for IPv4, whose scope id is then 0).
  // Anything else, a null pointer included, leaves the address all zero with
  // scope 0.
  TMV_IpAddress(Family family, const uint8_t* bytes, size_t length, uint32_t scopeId);

  // Make this the IPv4 address, clearing the other 12 bytes and the scope id;
  // the name stays.
  void Set(uint32_t value);
  void Set(const uint8_t (&bytes)[4]);
  // 16 bytes: IPv6 with the scope id; 4 bytes: IPv4, scope 0. Any other
  // length (or null bytes) gives TMV_ERROR_INVALID_PARAMETERS with the address
  // bytes cleared.
  TMV_Result Set(const uint8_t* bytes, size_t length, uint32_t scopeId);

  Family GetFamily() const { return m_family; }
  bool IsIpv6() const { return m_family == FAMILY_IPV6; }
  const uint8_t* AsBytes() const { return m_address; }
  // The first four bytes read big-endian: the inverse of the value
  // constructor.
  uint32_t AsLong() const;
  uint32_t GetScopeId() const { return m_scopeId; }
  void SetScopeId(uint32_t scopeId) { m_scopeId = scopeId; }
  const TMV_String& GetName() const { return m_name; }
  void SetName(const TMV_String& name) { m_name = name; }

  // ---- Predicates: IPv4 on the first 4 bytes, IPv6 on all 16 ----

  // 0.0.0.0 or ::.
  bool IsUnspecified() const;
  // Exactly 127.0.0.1 or ::1 (127.0.0.2 is not).
  bool IsLoopback() const;
  // 169.254.0.0/16 or fe80::/10.
  bool IsLinkLocal() const;
  // 224.0.0.0/4 or ff00::/8.
  bool IsMulticast() const;
  // Never for IPv4; fec0::/10.
  bool IsSiteLocal() const;
  // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16; fc00::/7.
  bool IsUniqueLocal() const;
  // Always for IPv4; ::a.b.c.d other than :: and ::1.
  bool IsV4Compatible() const;
  // Never for IPv4; ::ffff:a.b.c.d.
  bool IsV4Mapped() const;

  // Same family and same address bytes; the scope id and the name are not
  // compared, so fe80::1 on two interfaces compares equal.
  bool operator==(const TMV_IpAddress& other) const;
  bool operator!=(const TMV_IpAddress& other) const { return !(*this == other); }

  // ---- Text ----

  // The usual text ("192.168.1.10", "fe80::1"); the scope id is not written.
  // Empty when the conversion fails.
  TMV_String ToString() const;
  // The host part of a URL: the text in brackets for IPv6, plain for IPv4.
  TMV_String ToUrlHost() const;

  // Reads a dotted IPv4 text or an IPv6 text with an optional zone after "%":
  // "fe80::1%3" (an interface number) or "fe80::1%qv0" (an interface name;
  // scope 0 when no interface has it). A zone that is an unsigned 32-bit
  // number of digits only is an index; anything else a name. An IPv4 text takes no zone and leaves
  // scope 0. The address bytes are cleared first; TMV_ERROR_INVALID_PARAMETERS for a null text,
  // TMV_ERROR_INVALID_SYNTAX when the text is neither form (the family, scope and name then stay).
  TMV_Result Parse(const char* text);

  // An address text becomes the address directly; any other name goes to
  // TMV_ResolveName and this address becomes its first answer.
  // TMV_ERROR_HOST_UNKNOWN for a null or empty name or when the resolver
  // rejects it, TMV_ERROR_NO_SUCH_NAME when it has no IPv4 address. The
  // time-out is not used: the system resolver has its own.
  TMV_Result ResolveName(const char* name, int32_t timeoutMs = -1);

 private:
  TMV_String m_name;
  Family m_family;
  uint8_t m_address[16];
  uint32_t m_scopeId;
};

// The resolver: the IPv4 addresses of a host name in the resolver's order,
// each once, at most MAX_RESOLVED_ADDRESSES of them. Empties the list first.
// TMV_ERROR_HOST_UNKNOWN when the resolver rejects the name (also a null or
// empty one); 0 otherwise, also when the name has only IPv6 addresses and
// the list stays empty. Any thread may call it; it blocks while the system
// resolver works.
TMV_Result TMV_ResolveName(const char* name, TMV_List<TMV_IpAddress>& addresses);

// Bounds the answer of a resolver that lists a host with very many addresses.
constexpr int32_t TMV_MAX_RESOLVED_ADDRESSES = 1024;

/*
 * Implements the address value: construction from raw bytes, the range predicates over the 16-byte
 * buffer, equality, text conversion and parsing through the BSD resolver helpers, and name
 * resolution. Parse cuts any zone off the text, tries IPv6 on the rest, then IPv4 on the whole
 * text, and looks up the zone only once the address is valid. ResolveName tries Parse first, so an
 * address text never reaches the system resolver.
 */
#include "runtime/net/TMV_IpAddress.h"

#include <cstring>

#include "runtime/net/TMV_BsdNetworkInterfaces.h"
#include "runtime/net/TMV_BsdResolver.h"
#include "runtime/text/TMV_NumberText.h"

const TMV_IpAddress TMV_IpAddress::Any(0, 0, 0, 0);
const TMV_IpAddress TMV_IpAddress::Loopback(127, 0, 0, 1);

namespace {

bool AllZero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The interface index a zone names: a positive number is the index itself,
// anything else an interface name.
uint32_t ZoneIndex(const char* zone) {
  // The text is tried as a number first: "3" gives index 3. "0" fails the positive test, and "qv0"
  // is no number, so both go to the interface-name lookup.
  uint32_t index = 0;
  if (TMV_ParseInteger32U(zone, index) == TMV_SUCCESS && index > 0) return index;
  return TMV_BsdNetworkInterfaces::GetIndex(zone);
}

}  // namespace

TMV_IpAddress::TMV_IpAddress(Family family, const uint8_t* bytes, size_t length, uint32_t scopeId)
    : m_family(family), m_address{}, m_scopeId(scopeId) {
  // A length that does not fit the family, such as FAMILY_IPV6 with 4 bytes, keeps that family but
  // leaves the bytes zero and the scope 0.
  if (bytes != nullptr && family == FAMILY_IPV6 && length == 16) {
    std::memcpy(m_address, bytes, 16);
  } else if (bytes != nullptr && family == FAMILY_IPV4 && length == 4) {
    std::memcpy(m_address, bytes, 4);
    m_scopeId = 0;
  } else {
    m_scopeId = 0;
  }
}

void TMV_IpAddress::Set(uint32_t value) {
  // Most significant byte first: 0xC0A80001 becomes 192, 168, 0, 1.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  Set(bytes);
}

void TMV_IpAddress::Set(const uint8_t (&bytes)[4]) {
  m_family = FAMILY_IPV4;
  // Clearing all 16 bytes keeps an IPv4 address's last 12 bytes at zero, whatever family was
  // stored before.
  std::memset(m_address, 0, sizeof(m_address));
  std::memcpy(m_address, bytes, 4);
  m_scopeId = 0;
}

TMV_Result TMV_IpAddress::Set(const uint8_t* bytes, size_t length, uint32_t scopeId) {
  // On this path only the bytes are cleared; the family and the scope id keep their earlier
  // values.
  if (bytes == nullptr || (length != 16 && length != 4)) {
    std::memset(m_address, 0, sizeof(m_address));
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  std::memset(m_address, 0, sizeof(m_address));
  std::memcpy(m_address, bytes, length);
  m_family = length == 16 ? FAMILY_IPV6 : FAMILY_IPV4;
  m_scopeId = length == 16 ? scopeId : 0;
  return TMV_SUCCESS;
}

uint32_t TMV_IpAddress::AsLong() const {
  // The bytes 127, 0, 0, 1 give 0x7F000001, the value IsLoopback compares against.
  return static_cast<uint32_t>(m_address[0]) << 24 | static_cast<uint32_t>(m_address[1]) << 16 |
         static_cast<uint32_t>(m_address[2]) << 8 | static_cast<uint32_t>(m_address[3]);
}

bool TMV_IpAddress::IsUnspecified() const { return AllZero(m_address, IsIpv6() ? 16 : 4); }

bool TMV_IpAddress::IsLoopback() const {
  if (IsIpv6()) return AllZero(m_address, 15) && m_address[15] == 1;
  return AsLong() == 0x7F000001;
}

bool TMV_IpAddress::IsLinkLocal() const {
  // fe80::/10 needs 0xFE and a second byte whose top two bits are 10, which is 0x80 to 0xBF.
  if (IsIpv6()) return m_address[0] == 0xFE && (m_address[1] & 0xC0) == 0x80;
  return m_address[0] == 169 && m_address[1] == 254;
}

bool TMV_IpAddress::IsMulticast() const {
  if (IsIpv6()) return m_address[0] == 0xFF;
  // A top nibble of 1110 means a first byte from 224 to 239.
  return (m_address[0] & 0xF0) == 0xE0;
}

bool TMV_IpAddress::IsSiteLocal() const {
  return IsIpv6() && m_address[0] == 0xFE && m_address[1] >= 0xC0;
}

bool TMV_IpAddress::IsUniqueLocal() const {
  if (IsIpv6()) return (m_address[0] & 0xFE) == 0xFC;
  return m_address[0] == 10 || (m_address[0] == 172 && (m_address[1] & 0xF0) == 16) ||
         (m_address[0] == 192 && m_address[1] == 168);
}

bool TMV_IpAddress::IsV4Compatible() const {
  if (!IsIpv6()) return true;
  if (!AllZero(m_address, 12)) return false;
  return !(AllZero(m_address + 12, 3) && m_address[15] <= 1);
}

bool TMV_IpAddress::IsV4Mapped() const {
  return IsIpv6() && AllZero(m_address, 10) && m_address[10] == 0xFF && m_address[11] == 0xFF;
}

bool TMV_IpAddress::operator==(const TMV_IpAddress& other) const {
  // The byte count follows this address's family, and it is used only once both families are
  // equal.
  return m_family == other.m_family &&
         std::memcmp(m_address, other.m_address, IsIpv6() ? 16 : 4) == 0;
}

TMV_String TMV_IpAddress::ToString() const {
  char buffer[MAX_TEXT_LENGTH + 1];
  if (!TMV_BsdResolver::BytesToText(IsIpv6(), m_address, buffer, sizeof(buffer))) {
    return TMV_String();
  }
  return TMV_String(buffer);
}

TMV_String TMV_IpAddress::ToUrlHost() const {
  if (!IsIpv6()) return ToString();
  // The brackets keep the colons of an IPv6 address apart from a URL's port separator.
  return "[" + ToString() + "]";
}

TMV_Result TMV_IpAddress::Parse(const char* text) {
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  std::memset(m_address, 0, sizeof(m_address));

  // Texts may come from the network. Nothing longer than this is an address
  // with a zone, and the bound keeps the copy below small.
  const size_t length = std::strlen(text);
  // This bound also guarantees that the copy of length + 1 bytes fits in addressText.
  if (length > MAX_TEXT_LENGTH) return TMV_ERROR_INVALID_SYNTAX;

  // A zone follows the first "%"; one at the very start is no zone.
  char addressText[MAX_TEXT_LENGTH + 1];
  std::memcpy(addressText, text, length + 1);
  const char* zone = nullptr;
  // strchr finds the first "%": "fe80::1%3" gives the address "fe80::1" and the zone "3". A "%" at
  // index 0 leaves the text whole, so that text then fails to parse.
  const char* percent = std::strchr(text, '%');
  if (percent != nullptr && percent != text) {
    addressText[percent - text] = '\0';
    zone = percent + 1;
  }

  uint8_t bytes[16] = {};
  if (TMV_BsdResolver::TextToBytes(true, addressText, bytes)) {
    std::memcpy(m_address, bytes, 16);
    m_family = FAMILY_IPV6;
    // Looked up only for a valid address: a name lookup costs a socket.
    m_scopeId = zone != nullptr ? ZoneIndex(zone) : 0;
    return TMV_SUCCESS;
  }
  // The whole text, so that an IPv4 address with a zone is refused.
  std::memset(bytes, 0, sizeof(bytes));
  if (TMV_BsdResolver::TextToBytes(false, text, bytes)) {
    std::memcpy(m_address, bytes, 4);
    m_family = FAMILY_IPV4;
    m_scopeId = 0;
    return TMV_SUCCESS;
  }
  return TMV_ERROR_INVALID_SYNTAX;
}

TMV_Result TMV_IpAddress::ResolveName(const char* name, int32_t /*timeoutMs*/) {
  if (name == nullptr || name[0] == '\0') return TMV_ERROR_HOST_UNKNOWN;
  if (Parse(name) == TMV_SUCCESS) return TMV_SUCCESS;
  TMV_List<TMV_IpAddress> addresses;
  const TMV_Result result = TMV_ResolveName(name, addresses);
  if (result != TMV_SUCCESS) return result;
  // The resolver can succeed and still return no address, for example when the name has only IPv6
  // answers.
  if (addresses.GetItemCount() == 0) return TMV_ERROR_NO_SUCH_NAME;
  *this = addresses.GetFirstNode()->GetItem();
  return TMV_SUCCESS;
}

TMV_Result TMV_ResolveName(const char* name, TMV_List<TMV_IpAddress>& addresses) {
  // The list is cleared before the name is checked, so a null name also leaves it empty.
  addresses.Clear();
  if (name == nullptr || name[0] == '\0') return TMV_ERROR_HOST_UNKNOWN;
  return TMV_BsdResolver::Resolve(name, TMV_MAX_RESOLVED_ADDRESSES, addresses);
}

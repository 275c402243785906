// The socket library's half of the address texts and the host-name resolver:
// inet_pton, inet_ntop and getaddrinfo. Only runtime/net's address classes
// call it. Any thread may call any operation; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"

class TMV_IpAddress;

class TMV_BsdResolver {
 public:
  // Reads a numeric address of one family (IPv6 when ipv6, else dotted IPv4)
  // into bytes: 16 for IPv6, the first 4 for IPv4. False when the text is not
  // that form; the bytes may then be partly written.
  static bool TextToBytes(bool ipv6, const char* text, uint8_t (&bytes)[16]);

  // Writes the usual text of the address into the buffer; false when it
  // does not fit or the conversion fails.
  static bool BytesToText(bool ipv6, const uint8_t (&bytes)[16], char* buffer, size_t size);

  // getaddrinfo for TCP, keeping the IPv4 answers in order, at most limit of
  // them. TMV_ERROR_HOST_UNKNOWN when getaddrinfo fails.
  static TMV_Result Resolve(const char* name, int32_t limit, TMV_List<TMV_IpAddress>& addresses);
};

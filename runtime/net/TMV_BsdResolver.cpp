#include "runtime/net/TMV_BsdResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "runtime/net/TMV_IpAddress.h"

bool TMV_BsdResolver::TextToBytes(bool ipv6, const char* text, uint8_t (&bytes)[16]) {
  if (text == nullptr) return false;
  return inet_pton(ipv6 ? AF_INET6 : AF_INET, text, bytes) == 1;
}

bool TMV_BsdResolver::BytesToText(bool ipv6, const uint8_t (&bytes)[16], char* buffer,
                                  size_t size) {
  if (buffer == nullptr || size == 0) return false;
  return inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, buffer, static_cast<socklen_t>(size)) !=
         nullptr;
}

TMV_Result TMV_BsdResolver::Resolve(const char* name, int32_t limit,
                                    TMV_List<TMV_IpAddress>& addresses) {
  // Without a socket type getaddrinfo answers each address once per type
  // (stream, datagram, raw); asking for TCP gives each address once.
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return TMV_ERROR_HOST_UNKNOWN;
  std::unique_ptr<struct addrinfo, decltype(&freeaddrinfo)> answers(list, &freeaddrinfo);

  // Only IPv4 answers are kept; an IPv6 host is reached through its address
  // text, which never comes here.
  for (const struct addrinfo* answer = answers.get();
       answer != nullptr && addresses.GetItemCount() < limit; answer = answer->ai_next) {
    if (answer->ai_family != AF_INET || answer->ai_addr == nullptr ||
        answer->ai_addrlen < sizeof(struct sockaddr_in)) {
      continue;
    }
    struct sockaddr_in ipv4;
    std::memcpy(&ipv4, answer->ai_addr, sizeof(ipv4));
    uint8_t bytes[4];
    std::memcpy(bytes, &ipv4.sin_addr, sizeof(bytes));
    TMV_IpAddress address;
    address.Set(bytes);
    (void)addresses.Add(address);  // a list add cannot fail
  }
  return TMV_SUCCESS;
}

// Proxy selection for the HTTP client: the address of a proxy, the selector
// interface the client asks before it connects, which selector a new client
// gets, and a selector with fixed proxies.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/text/TMV_String.h"

// The environment variable that chooses the selector of new clients, and
// its values (letter case ignored); any other value, or none, means no
// selector.
constexpr const char* TMV_HTTP_PROXY_SELECTOR_KEY = "TAMSVIK_NET_CONFIG_PROXY_SELECTOR";
constexpr const char* TMV_HTTP_PROXY_SELECTOR_VALUE_NONE = "noproxy";
constexpr const char* TMV_HTTP_PROXY_SELECTOR_VALUE_ENV = "env";
constexpr const char* TMV_HTTP_PROXY_SELECTOR_VALUE_SYSTEM = "system";

constexpr int32_t TMV_PROXY_SELECTOR_NONE = 0;
constexpr int32_t TMV_PROXY_SELECTOR_ENV = 1;
constexpr int32_t TMV_PROXY_SELECTOR_SYSTEM = 2;

// Where to send a request instead of its own host: a host name (empty means
// no proxy) and a port. A value.
class TMV_HttpProxyAddress {
 public:
  TMV_HttpProxyAddress() = default;
  TMV_HttpProxyAddress(const char* hostName, uint16_t port) : m_hostName(hostName), m_port(port) {}

  const TMV_String& GetHostName() const { return m_hostName; }
  uint16_t GetPort() const { return m_port; }
  bool IsEmpty() const { return m_hostName.IsEmpty(); }
  void SetHostName(const char* hostName) { m_hostName = hostName; }
  void SetPort(uint16_t port) { m_port = port; }
  // Empty host, port 0.
  void Clear() {
    m_hostName.Clear();
    m_port = 0;
  }

 private:
  TMV_String m_hostName;
  uint16_t m_port = 0;
};

// Answers, for a URL, through which proxy the client connects.
// Selectors are read-only once set up: any thread may call GetProxyForUrl.
class TMV_HttpProxySelector {
 public:
  virtual ~TMV_HttpProxySelector() = default;

  // The proxy for the URL, or TMV_ERROR_HTTP_NO_PROXY (proxy cleared): the
  // client then connects directly.
  virtual TMV_Result GetProxyForUrl(const TMV_Url& url, TMV_HttpProxyAddress& proxy) = 0;

  // The selector of a new client, which does not own it, or null for none.
  // The choice is read from TMV_HTTP_PROXY_SELECTOR_KEY at the first call
  // and kept for the life of the process; "env" gives the process's
  // environment selector. Any thread may call.
  static TMV_HttpProxySelector* GetDefault();

  // The choice a value of TMV_HTTP_PROXY_SELECTOR_KEY makes
  // (TMV_PROXY_SELECTOR_*); null (the key is not set) gives
  // TMV_PROXY_SELECTOR_NONE.
  static int32_t ParseSelectorChoice(const char* value);

  // The operating system's proxy settings: none on this platform.
  static TMV_HttpProxySelector* GetSystemSelector() { return nullptr; }
};

// Fixed proxies for http and https URLs; made by a client's SetProxy.
// Read-only: any thread may call.
class TMV_HttpStaticProxySelector : public TMV_HttpProxySelector {
 public:
  TMV_HttpStaticProxySelector(const char* httpHost, uint16_t httpPort, const char* httpsHost,
                              uint16_t httpsPort);

  // The http proxy for an http URL, the https proxy for an https URL (also
  // when its host is empty); TMV_ERROR_HTTP_NO_PROXY for any other scheme.
  TMV_Result GetProxyForUrl(const TMV_Url& url, TMV_HttpProxyAddress& proxy) override;

 private:
  const TMV_HttpProxyAddress m_httpProxy;
  const TMV_HttpProxyAddress m_httpsProxy;
};

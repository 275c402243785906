// The proxy selector that takes its proxies from the usual environment
// variables. One per process, made on first use and deleted at exit by the
// automatic cleaner.
#pragma once

#include "runtime/http/TMV_HttpProxySelector.h"
#include "runtime/system/TMV_AutomaticCleaner.h"
#include "runtime/text/TMV_List.h"

// The variables read, each upper-case form before its lower-case fallback.
// Only the lower-case http_proxy is read: a CGI program receives a request's
// "Proxy:" header as HTTP_PROXY, so the upper-case form may come from a peer.
constexpr const char* TMV_HTTP_ENV_PROXY_HTTP = "http_proxy";
constexpr const char* TMV_HTTP_ENV_PROXY_HTTPS = "HTTPS_PROXY";
constexpr const char* TMV_HTTP_ENV_PROXY_HTTPS_FALLBACK = "https_proxy";
constexpr const char* TMV_HTTP_ENV_PROXY_ALL = "ALL_PROXY";
constexpr const char* TMV_HTTP_ENV_PROXY_ALL_FALLBACK = "all_proxy";
constexpr const char* TMV_HTTP_ENV_NO_PROXY = "NO_PROXY";
constexpr const char* TMV_HTTP_ENV_NO_PROXY_FALLBACK = "no_proxy";

// Filled once, before it is published; read-only afterwards, so any thread
// may call GetProxyForUrl.
class TMV_HttpEnvProxySelector : public TMV_HttpProxySelector,
                                 public TMV_AutomaticCleaner::Singleton {
 public:
  // The process's selector, filled from the environment at its first use;
  // later changes of the variables have no effect. Any thread may call.
  static TMV_HttpEnvProxySelector* GetInstance();

  // An empty selector (no proxy for anything) for a caller that owns it;
  // the process's selector comes from GetInstance.
  TMV_HttpEnvProxySelector() = default;

  // Reads the variables now, replacing what the selector held: the http
  // proxy from http_proxy, the https proxy from HTTPS_PROXY or else
  // https_proxy, the proxy for both from ALL_PROXY or else all_proxy, and
  // the hosts to reach directly from NO_PROXY or else no_proxy, a list
  // split at "," whose entries lose surrounding blanks (empty ones are
  // dropped). A variable set to the empty text counts as set: it hides its
  // fallback. Only while no other thread uses the selector.
  TMV_Result LoadFromEnvironment();

  // TMV_ERROR_HTTP_NO_PROXY for a scheme other than http and https, and for
  // a host the no-proxy list names: the entry "*" names every host; any
  // other entry, with one leading "." ignored, names a host equal to it
  // (ASCII letter case ignored) or ending with "." and it. Otherwise the
  // proxy of the URL's scheme, or failing that the proxy for both, or
  // TMV_ERROR_HTTP_NO_PROXY when neither is set.
  TMV_Result GetProxyForUrl(const TMV_Url& url, TMV_HttpProxyAddress& proxy) override;

  // A proxy setting as the environment holds it: a URL, or a host with an
  // optional port, read as an http URL. Only an http or https URL with a
  // host and a port gives a proxy (a socks5 URL is not an HTTP proxy); the
  // port defaults to the scheme's. A user part ("name:password@") is
  // dropped and kept nowhere. Anything else, the empty text and null leave
  // the proxy empty. Always 0.
  static TMV_Result ParseProxyEnv(const char* text, TMV_HttpProxyAddress& proxy);

  const TMV_HttpProxyAddress& GetHttpProxy() const { return m_httpProxy; }
  const TMV_HttpProxyAddress& GetHttpsProxy() const { return m_httpsProxy; }
  const TMV_HttpProxyAddress& GetAllProxy() const { return m_allProxy; }
  const TMV_List<TMV_String>& GetNoProxyList() const { return m_noProxy; }

 private:
  bool IsExcluded(const TMV_String& host) const;

  TMV_HttpProxyAddress m_httpProxy;
  TMV_HttpProxyAddress m_httpsProxy;
  TMV_List<TMV_String> m_noProxy;
  TMV_HttpProxyAddress m_allProxy;
};

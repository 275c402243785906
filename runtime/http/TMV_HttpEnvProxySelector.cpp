#include "runtime/http/TMV_HttpEnvProxySelector.h"

#include <atomic>
#include <cstring>

#include "runtime/system/TMV_Environment.h"
#include "runtime/system/TMV_SingletonLock.h"

namespace {

// Constant-initialised, so it is ready before any static initialiser runs.
std::atomic<TMV_HttpEnvProxySelector*> g_instance{nullptr};

// The value of the first of the two variables that is set; false when
// neither is. A variable set to the empty text is set.
bool GetFirstSet(const char* name, const char* fallback, TMV_String& value) {
  if (TMV_Environment::Get(name, value) == TMV_SUCCESS) return true;
  return fallback != nullptr && TMV_Environment::Get(fallback, value) == TMV_SUCCESS;
}

}  // namespace

TMV_HttpEnvProxySelector* TMV_HttpEnvProxySelector::GetInstance() {
  return TMV_GetSingleton(g_instance, [] {
    TMV_HttpEnvProxySelector* selector = new TMV_HttpEnvProxySelector();
    (void)TMV_AutomaticCleaner::GetInstance().Register(selector);  // not null: cannot fail
    (void)selector->LoadFromEnvironment();                         // always 0
    return selector;
  });
}

TMV_Result TMV_HttpEnvProxySelector::LoadFromEnvironment() {
  m_httpProxy.Clear();
  m_httpsProxy.Clear();
  m_allProxy.Clear();
  m_noProxy.Clear();
  TMV_String value;
  if (GetFirstSet(TMV_HTTP_ENV_PROXY_HTTP, nullptr, value)) {
    (void)ParseProxyEnv(value.GetChars(), m_httpProxy);  // always 0: a bad setting leaves no proxy
  }
  if (GetFirstSet(TMV_HTTP_ENV_PROXY_HTTPS, TMV_HTTP_ENV_PROXY_HTTPS_FALLBACK, value)) {
    (void)ParseProxyEnv(value.GetChars(), m_httpsProxy);  // always 0: a bad setting leaves no proxy
  }
  if (GetFirstSet(TMV_HTTP_ENV_PROXY_ALL, TMV_HTTP_ENV_PROXY_ALL_FALLBACK, value)) {
    (void)ParseProxyEnv(value.GetChars(), m_allProxy);  // always 0: a bad setting leaves no proxy
  }
  if (GetFirstSet(TMV_HTTP_ENV_NO_PROXY, TMV_HTTP_ENV_NO_PROXY_FALLBACK, value)) {
    // People write "a, b": without the trim, "b" would be " b" and match
    // nothing.
    for (TMV_String& entry : value.Split(",")) {
      entry.Trim();
      if (!entry.IsEmpty()) (void)m_noProxy.Add(entry);  // a list add cannot fail
    }
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpEnvProxySelector::ParseProxyEnv(const char* text, TMV_HttpProxyAddress& proxy) {
  proxy.Clear();
  if (text == nullptr) return TMV_SUCCESS;
  TMV_String value(text);
  value.Trim();
  if (value.IsEmpty()) return TMV_SUCCESS;
  if (value.Find("://") < 0) value = "http://" + value;
  // The URL parser would keep "name:password@" in the host. The proxy
  // speaks without credentials here, and a password must not travel on in a
  // host name that may end up in a log, so the user part is cut off: up to
  // the last "@" before the path.
  size_t authority = static_cast<size_t>(value.Find("://")) + 3;
  int32_t end = value.FindAnyOf("/?#", authority);
  size_t authorityEnd = end < 0 ? value.GetLength() : static_cast<size_t>(end);
  for (size_t i = authorityEnd; i > authority; --i) {
    if (value.GetChars()[i - 1] == '@') {
      value.EraseRange(authority, i - authority);
      break;
    }
  }
  TMV_Url url(value.GetChars(), 0);
  // The client speaks HTTP to its proxy: a socks proxy (or any other
  // scheme) cannot serve, and neither can a URL without host or port.
  bool http =
      url.GetSchemeId() == TMV_Uri::SCHEME_ID_HTTP || url.GetSchemeId() == TMV_Uri::SCHEME_ID_HTTPS;
  if (!http || !url.IsValid()) return TMV_SUCCESS;
  proxy.SetHostName(url.GetHost().GetChars());
  proxy.SetPort(url.GetPort());
  return TMV_SUCCESS;
}

bool TMV_HttpEnvProxySelector::IsExcluded(const TMV_String& host) const {
  for (const TMV_String& entry : m_noProxy) {
    if (entry == "*") return true;
    // ".example.com" means the domain as "example.com" does, as the usual
    // tools read it.
    const char* name = entry.GetChars();
    if (name[0] == '.') ++name;
    if (name[0] == '\0' || !host.EndsWith(name, true)) continue;
    size_t rest = host.GetLength() - strlen(name);
    if (rest == 0 || host.GetChars()[rest - 1] == '.') return true;
  }
  return false;
}

TMV_Result TMV_HttpEnvProxySelector::GetProxyForUrl(const TMV_Url& url,
                                                    TMV_HttpProxyAddress& proxy) {
  proxy.Clear();
  const TMV_HttpProxyAddress* selected;
  switch (url.GetSchemeId()) {
    case TMV_Uri::SCHEME_ID_HTTP:
      selected = &m_httpProxy;
      break;
    case TMV_Uri::SCHEME_ID_HTTPS:
      selected = &m_httpsProxy;
      break;
    default:
      return TMV_ERROR_HTTP_NO_PROXY;
  }
  if (IsExcluded(url.GetHost())) return TMV_ERROR_HTTP_NO_PROXY;
  if (selected->IsEmpty()) selected = &m_allProxy;
  if (selected->IsEmpty()) return TMV_ERROR_HTTP_NO_PROXY;
  proxy = *selected;
  return TMV_SUCCESS;
}

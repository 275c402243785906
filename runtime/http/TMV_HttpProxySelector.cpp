#include "runtime/http/TMV_HttpProxySelector.h"

#include "runtime/http/TMV_HttpEnvProxySelector.h"
#include "runtime/system/TMV_Environment.h"

namespace {

int32_t ReadSelectorChoice() {
  TMV_String value;
  // Not set (or unreadable) means the default: no selector.
  if (TMV_Environment::Get(TMV_HTTP_PROXY_SELECTOR_KEY, value) != TMV_SUCCESS) {
    return TMV_PROXY_SELECTOR_NONE;
  }
  return TMV_HttpProxySelector::ParseSelectorChoice(value.GetChars());
}

}  // namespace

int32_t TMV_HttpProxySelector::ParseSelectorChoice(const char* value) {
  if (value == nullptr) return TMV_PROXY_SELECTOR_NONE;
  if (TMV_String::CompareTexts(value, TMV_HTTP_PROXY_SELECTOR_VALUE_ENV, true) == 0) {
    return TMV_PROXY_SELECTOR_ENV;
  }
  if (TMV_String::CompareTexts(value, TMV_HTTP_PROXY_SELECTOR_VALUE_SYSTEM, true) == 0) {
    return TMV_PROXY_SELECTOR_SYSTEM;
  }
  // "noproxy" and every unknown word alike.
  return TMV_PROXY_SELECTOR_NONE;
}

TMV_HttpProxySelector* TMV_HttpProxySelector::GetDefault() {
  // Read once per process under the compiler's guard for local statics, so
  // concurrent first calls agree and later changes of the key are ignored.
  static const int32_t choice = ReadSelectorChoice();
  switch (choice) {
    case TMV_PROXY_SELECTOR_ENV:
      return TMV_HttpEnvProxySelector::GetInstance();
    case TMV_PROXY_SELECTOR_SYSTEM:
      return GetSystemSelector();
    default:
      return nullptr;
  }
}

TMV_HttpStaticProxySelector::TMV_HttpStaticProxySelector(const char* httpHost, uint16_t httpPort,
                                                         const char* httpsHost, uint16_t httpsPort)
    : m_httpProxy(httpHost, httpPort), m_httpsProxy(httpsHost, httpsPort) {}

TMV_Result TMV_HttpStaticProxySelector::GetProxyForUrl(const TMV_Url& url,
                                                       TMV_HttpProxyAddress& proxy) {
  switch (url.GetSchemeId()) {
    case TMV_Uri::SCHEME_ID_HTTP:
      proxy = m_httpProxy;
      return TMV_SUCCESS;
    case TMV_Uri::SCHEME_ID_HTTPS:
      proxy = m_httpsProxy;
      return TMV_SUCCESS;
    default:
      proxy.Clear();
      return TMV_ERROR_HTTP_NO_PROXY;
  }
}

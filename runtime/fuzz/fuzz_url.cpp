// Feeds arbitrary bytes to the URL parsers, as a controller on the network
// can. Whatever parses must print to a text that parses back to the same
// parts; nothing may crash, read out of bounds or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/net/TMV_Url.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(const TMV_String& a, const TMV_String& b) {
  return a.GetLength() == b.GetLength() && a.Compare(b) == 0;
}

void RoundTrip(const TMV_Url& url) {
  const TMV_String printed = url.ToString(true);
  TMV_Url again;
  Check(again.Parse(printed.GetChars()) == TMV_SUCCESS);
  Check(Same(url.GetScheme(), again.GetScheme()));
  Check(Same(url.GetHost(), again.GetHost()));
  Check(url.IsHostIpv6() == again.IsHostIpv6());
  Check(url.GetScopeId() == again.GetScopeId());
  // Port 0 is not written, so the scheme's default comes back instead.
  if (url.GetPort() != 0) Check(url.GetPort() == again.GetPort());
  Check(Same(url.ToRequestString(true), again.ToRequestString(true)));
  Check(url.HasQuery() == again.HasQuery());
  Check(url.HasFragment() == again.HasFragment());
  // The reprint is the print, except where port 0 came back as a default.
  Check(url.GetPort() == 0 || Same(printed, again.ToString(true)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parsers read NUL-terminated texts; a NUL in the input ends the text.
  const std::string text(reinterpret_cast<const char*>(data), size);

  TMV_Url url;
  if (url.Parse(text.c_str()) == TMV_SUCCESS) {
    RoundTrip(url);
    (void)url.IsValid();
  } else {
    Check(url.GetHost().IsEmpty() && url.GetPort() == 0 && url.GetPath().IsEmpty());
  }

  const TMV_HttpUrl http(text.c_str());
  if (http.IsValid()) {
    Check(http.GetSchemeId() != TMV_Uri::SCHEME_ID_OTHER);
    const TMV_HttpUrl again(http.ToString(true).GetChars());
    Check(again.IsValid());
    Check(Same(http.GetHost(), again.GetHost()));
    Check(http.GetPort() == again.GetPort());
  }

  // The Host header form and the path-plus form of a request target.
  TMV_Url host("http://h:1/");
  (void)host.SetHost(text.c_str());
  TMV_Url target("http://h/");
  Check(target.SetPathPlus(text.c_str()) == TMV_SUCCESS);
  if (text[0] == '/') {
    const std::string absolute = "http://h" + std::string(text.c_str());
    const TMV_Url parsed(absolute.c_str());
    Check(Same(target.ToRequestString(true), parsed.ToRequestString(true)));
  }

  // Encoding with "%" included is undone by decoding.
  const TMV_String encoded =
      TMV_Uri::PercentEncode(text.c_str(), TMV_URL_PATH_CHARS_TO_ENCODE, true);
  const TMV_String decoded = TMV_Uri::PercentDecode(encoded.GetChars());
  Check(std::string(decoded.GetChars(), decoded.GetLength()) == std::string(text.c_str()));
  (void)TMV_Uri::PercentDecode(text.c_str());

  const TMV_UrlQuery query(text.c_str());
  (void)TMV_UrlQuery(query.ToString().GetChars());
  return 0;
}

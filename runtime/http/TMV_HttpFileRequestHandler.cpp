#include "runtime/http/TMV_HttpFileRequestHandler.h"

#include <cstring>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpServerConstants.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/system/TMV_File.h"
#include "runtime/text/TMV_NumberText.h"

namespace {

struct MediaTypeRow {
  const char* extension;
  const char* mediaType;
};

// First match wins, so the second "png" row is never reached.
constexpr MediaTypeRow kMediaTypes[] = {
    {"xml", "text/xml; charset=\"utf-8\""},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"c", "text/plain"},
    {"h", "text/plain"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"manifest", "text/cache-manifest"},
    {"gif", "image/gif"},
    {"thm", "image/jpeg"},
    {"png", "image/png"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jp2", "image/jp2"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"mpa", "audio/mpeg"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wma", "audio/x-ms-wma"},
    {"wav", "audio/x-wav"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"ts", "video/MP2T"},
    {"mpegts", "video/MP2T"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"wmv", "video/x-ms-wmv"},
    {"wtv", "video/x-ms-wmv"},
    {"asf", "video/x-ms-asf"},
    {"mkv", "video/x-matroska"},
    {"flv", "video/x-flv"},
    {"avi", "video/x-msvideo"},
    {"divx", "video/x-msvideo"},
    {"xvid", "video/x-msvideo"},
    {"doc", "application/msword"},
    {"js", "application/javascript"},
    {"m3u8", "application/x-mpegURL"},
    {"pdf", "application/pdf"},
    {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    {"zip", "application/zip"},
};

// The names TMV_File gives the process's standard streams when they are
// allowed. A URL never reaches them (files from a URL are opened with them
// refused), and naming them is refused outright as probing.
bool NamesStandardStream(const TMV_String& relative) {
  for (const TMV_String& segment : relative.Split("/")) {
    if (segment == TMV_FILE_STANDARD_INPUT || segment == TMV_FILE_STANDARD_OUTPUT ||
        segment == TMV_FILE_STANDARD_ERROR) {
      return true;
    }
  }
  return false;
}

// Whether text begins with prefix, byte for byte (a decoded path may hold
// NUL bytes, so C-text comparison would stop early).
bool HasPrefix(const TMV_String& text, const TMV_String& prefix) {
  return text.GetLength() >= prefix.GetLength() &&
         std::memcmp(text.GetChars(), prefix.GetChars(), prefix.GetLength()) == 0;
}

// The next code point of UTF-8 text from position i, which moves past it. A
// byte that does not start a well-formed sequence stands for itself.
uint32_t NextCodePoint(const TMV_String& text, uint32_t& i) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.GetChars());
  uint32_t length = text.GetLength();
  uint8_t first = bytes[i];
  uint32_t count = 0;
  uint32_t point = first;
  uint32_t minimum = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    count = 1;
    point = first & 0x1F;
    minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    count = 2;
    point = first & 0x0F;
    minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    count = 3;
    point = first & 0x07;
    minimum = 0x10000;
  }
  // Not a lead byte, or a sequence that would run past the end.
  if (count == 0 || i + count >= length) {
    ++i;
    return first;
  }
  for (uint32_t k = 1; k <= count; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) {
      ++i;
      return first;
    }
    point = (point << 6) | (bytes[i + k] & 0x3F);
  }
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    ++i;
    return first;
  }
  i += count + 1;
  return point;
}

// Text for an HTML page: "<", ">", "&", the double quote and every
// character beyond ASCII become character references, so that no name can
// end an attribute or start markup.
TMV_Result AppendEscaped(TMV_String& page, const TMV_String& text) {
  TMV_Result result = TMV_SUCCESS;
  uint32_t i = 0;
  while (TMV_Succeeded(result) && i < text.GetLength()) {
    uint32_t point = NextCodePoint(text, i);
    if (point == '<' || point == '>' || point == '&' || point == '"' || point > 0x7F) {
      result = page.Append(TMV_String::Format("&#x%X;", static_cast<unsigned>(point)));
    } else {
      result = page.Append(static_cast<char>(point));
    }
  }
  return result;
}

// The request's decoded path as the links of a listing and the location of
// an index name it: runs of "/" made one (the file system reads them so
// anyway), a leading "/" ensured, and percent-encoded again. The request's
// own text is never echoed: a path beginning "//" would be read by a client
// as a host name to go to.
// The appends cannot fail: a path from a request line is far below the
// length limit.
TMV_String LinkPath(const TMV_String& decoded) {
  TMV_String collapsed("/");
  for (uint32_t i = 0; i < decoded.GetLength(); ++i) {
    char c = decoded.GetChars()[i];
    if (c != '/' || !collapsed.EndsWith("/")) (void)collapsed.Append(c);
  }
  return TMV_Uri::PercentEncode(collapsed.GetChars(), TMV_URL_PATH_CHARS_TO_ENCODE, true);
}

// Sets an answer without body: a status that refuses the range. Constant
// texts, names given and an empty stream: nothing here can fail.
void RefuseRange(TMV_HttpResponse& response, TMV_HttpEntity& entity, int32_t status,
                 const char* reason, const uint64_t* size) {
  (void)response.SetStatus(status, reason);
  (void)entity.SetInputStream(TMV_InputStreamReference());
  entity.SetContentLength(0);
  if (size != nullptr) {
    (void)response.GetHeaders().SetHeader(
        TMV_HTTP_HEADER_CONTENT_RANGE,
        (TMV_String("bytes */") + TMV_String::FromUnsignedInteger(*size)).GetChars());
  }
}

// A position of a byte range: digits only, fitting 64 bits.
bool ParsePosition(const TMV_String& text, uint64_t& value) {
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    if (text.GetChars()[i] < '0' || text.GetChars()[i] > '9') return false;
  }
  return TMV_Succeeded(TMV_ParseInteger64U(text.GetChars(), value));
}

}  // namespace

TMV_HttpFileRequestHandler::TMV_HttpFileRequestHandler(const char* urlRoot, const char* fileRoot,
                                                       bool autoDirectory, const char* autoIndex)
    : m_urlRoot(urlRoot),
      m_fileRoot(fileRoot),
      m_defaultMediaType(TMV_HTTP_MEDIA_TYPE_HTML),
      m_autoDirectory(autoDirectory),
      m_autoIndex(autoIndex) {}

TMV_Result TMV_HttpFileRequestHandler::AddFileTypeMapEntry(const char* extension,
                                                           const char* mediaType) {
  if (extension == nullptr || mediaType == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return m_fileTypes.Add(FileType{TMV_String(extension), TMV_String(mediaType)});
}

TMV_Result TMV_HttpFileRequestHandler::SetupResponse(TMV_HttpRequest& request,
                                                     const TMV_HttpRequestContext& context,
                                                     TMV_HttpResponse& response) {
  (void)context;
  TMV_HttpEntity* entity = response.GetEntity();
  if (entity == nullptr) return TMV_ERROR_INVALID_STATE;
  const TMV_String& method = request.GetMethod();
  if (method != TMV_HTTP_METHOD_GET && method != TMV_HTTP_METHOD_HEAD) {
    // Constant texts and a name given: cannot fail.
    (void)response.SetStatus(TMV_HTTP_STATUS_METHOD_NOT_ALLOWED,
                             TMV_HTTP_REASON_METHOD_NOT_ALLOWED);
    (void)response.GetHeaders().SetHeader(TMV_HTTP_HEADER_ALLOW, TMV_HTTP_ALLOWED_FILE_METHODS);
    entity->SetContentLength(0);
    return TMV_SUCCESS;
  }
  TMV_Result result =
      response.GetHeaders().SetHeader(TMV_HTTP_HEADER_ACCEPT_RANGES, TMV_HTTP_RANGE_UNIT_BYTES);
  if (TMV_Succeeded(result) && request.GetProtocol() == TMV_HTTP_PROTOCOL_1_1) {
    result = response.SetProtocol(TMV_HTTP_PROTOCOL_1_1);
  }
  if (TMV_Failed(result)) return result;

  // Decoding comes before every check: "%2e%2e" is "..", and "%00" a NUL.
  TMV_String path = TMV_Uri::PercentDecode(request.GetUrl().GetPath().GetChars());
  if (!HasPrefix(path, m_urlRoot)) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_String relative = path.SubString(m_urlRoot.GetLength());
  // The URL root names a directory: "/files" leads to "/files/a" but not to
  // "/filesa", which would otherwise serve the file "a".
  if (!relative.IsEmpty() && !relative.StartsWith("/") && !m_urlRoot.EndsWith("/")) {
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  if (NamesStandardStream(relative)) return TMV_ERROR_PERMISSION_DENIED;

  TMV_String resolved;
  int32_t type = 0;
  result = Resolve(relative, resolved, type);
  if (TMV_Failed(result)) return result;
  TMV_String servedName = relative;
  if (type == TMV_FILE_TYPE_DIRECTORY) {
    if (!m_autoDirectory) return TMV_ERROR_PERMISSION_DENIED;
    if (m_autoIndex.IsEmpty()) return SetupListing(LinkPath(path), response, resolved, relative);
    // The index is resolved like any request path, so a link in its place
    // cannot lead out of the root either.
    servedName = relative + "/" + m_autoIndex;
    result = Resolve(servedName, resolved, type);
    if (TMV_Failed(result)) return result;
    // The location names the index of the directory asked for, below the
    // request's own path: a location built from the URL root alone would
    // name another directory's index, and for the root "/" begin with "//",
    // which a client reads as a host name. A path from a request line and
    // the configured index name are far below the length limit.
    TMV_String location = LinkPath(path);
    if (!location.EndsWith("/")) (void)location.Append('/');
    (void)location.Append(
        TMV_Uri::PercentEncode(m_autoIndex.GetChars(), TMV_URL_PATH_CHARS_TO_ENCODE, true));
    (void)response.SetStatus(TMV_HTTP_STATUS_FOUND, TMV_HTTP_REASON_FOUND);
    result = response.GetHeaders().SetHeader(TMV_HTTP_HEADER_LOCATION, location.GetChars());
    if (TMV_Failed(result)) return result;
  }
  if (type != TMV_FILE_TYPE_REGULAR) return TMV_ERROR_PERMISSION_DENIED;
  return ServeFile(request, response, resolved, servedName);
}

TMV_Result TMV_HttpFileRequestHandler::Resolve(const TMV_String& relative, TMV_String& resolved,
                                               int32_t& type) const {
  type = 0;
  TMV_Result result = TMV_File::ResolvePathUnderRoot(m_fileRoot.GetChars(), relative, resolved);
  if (result == TMV_ERROR_PERMISSION_DENIED) return result;
  if (TMV_Failed(result)) return TMV_ERROR_NO_SUCH_ITEM;
  TMV_FileInfo info;
  if (TMV_Failed(TMV_File::GetInfo(resolved.GetChars(), &info))) return TMV_ERROR_NO_SUCH_ITEM;
  type = info.type;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpFileRequestHandler::ServeFile(const TMV_HttpRequest& request,
                                                 TMV_HttpResponse& response,
                                                 const TMV_String& resolved,
                                                 const TMV_String& servedName) const {
  // A default file refuses the standard-stream names; the resolved path is
  // absolute in any case.
  TMV_File file(resolved.GetChars());
  TMV_InputStreamReference stream;
  // Without links: a link swapped into the tree since Resolve looked must
  // not lead the open out of the root.
  if (TMV_Failed(file.Open(TMV_FILE_OPEN_MODE_READ | TMV_FILE_OPEN_MODE_NO_LINKS)) ||
      TMV_Failed(file.GetInputStream(stream))) {
    return TMV_ERROR_NO_SUCH_ITEM;
  }
  const TMV_String* range = request.GetHeaders().GetHeaderValue(TMV_HTTP_HEADER_RANGE);
  TMV_Result result =
      SetupResponseBody(response, stream, range != nullptr ? range->GetChars() : nullptr);
  if (TMV_Failed(result)) return result;
  return response.GetEntity()->SetContentType(GetContentType(servedName).GetChars());
}

TMV_Result TMV_HttpFileRequestHandler::SetupListing(const TMV_String& requestPath,
                                                    TMV_HttpResponse& response,
                                                    const TMV_String& directory,
                                                    const TMV_String& relative) const {
  TMV_List<TMV_String> names;
  TMV_Result result = TMV_File::ListDir(directory.GetChars(), names);
  if (TMV_Failed(result)) return result;

  TMV_String below = relative;
  below.TrimLeft('/');
  TMV_String page;
  // Only a guess of the size: a page that outgrows the limit fails below.
  (void)page.Reserve(uint64_t{TMV_HTTP_LISTING_BYTES_PER_ENTRY} * names.GetItemCount() +
                     TMV_HTTP_LISTING_FIXED_BYTES);
  // Each piece goes on only while every earlier one did: a listing cut
  // short must not be served as if whole.
  auto add = [&page, &result](const TMV_String& text) {
    if (TMV_Succeeded(result)) result = page.Append(text);
  };
  auto addEscaped = [&page, &result](const TMV_String& text) {
    if (TMV_Succeeded(result)) result = AppendEscaped(page, text);
  };
  add("<html><head><title>Directory Listing for /");
  addEscaped(below);
  add("</title></head><body><h2>Directory Listing for /");
  addEscaped(below);
  add("</h2><hr><ul>\r\n");
  for (const TMV_String& name : names) {
    TMV_FileInfo info;
    bool isDirectory =
        TMV_Succeeded(TMV_File::GetInfo((directory + "/" + name).GetChars(), &info)) &&
        info.type == TMV_FILE_TYPE_DIRECTORY;
    add("<li><a href=\"");
    addEscaped(requestPath);
    if (!requestPath.EndsWith("/")) add("/");
    // The link is a URL: a name holding "%", "?" or "#" must reach the
    // server as that name, not as an escape, a query or a fragment.
    addEscaped(TMV_Uri::PercentEncode(name.GetChars(), TMV_URL_PATH_CHARS_TO_ENCODE, true));
    add("\">");
    addEscaped(name);
    if (isDirectory) add("/");
    add("</a><br>\r\n");
  }
  add("</ul></body></html>");
  if (TMV_Failed(result)) return result;
  TMV_HttpEntity* entity = response.GetEntity();
  result = entity->SetInputStream(page);
  if (TMV_Succeeded(result)) result = entity->SetContentType(TMV_HTTP_MEDIA_TYPE_HTML);
  return result;
}

TMV_Result TMV_HttpFileRequestHandler::SetupResponseBody(TMV_HttpResponse& response,
                                                         const TMV_InputStreamReference& stream,
                                                         const char* rangeText) {
  TMV_HttpEntity* entity = response.GetEntity();
  if (entity == nullptr) return TMV_ERROR_INVALID_STATE;
  if (rangeText == nullptr) return entity->SetInputStream(stream, !entity->IsChunked());

  const TMV_String* acceptRanges =
      response.GetHeaders().GetHeaderValue(TMV_HTTP_HEADER_ACCEPT_RANGES);
  if (entity->IsChunked() ||
      (acceptRanges != nullptr && *acceptRanges != TMV_HTTP_RANGE_UNIT_BYTES)) {
    RefuseRange(response, *entity, TMV_HTTP_STATUS_RANGE_NOT_SATISFIABLE,
                TMV_HTTP_REASON_RANGE_NOT_SATISFIABLE, nullptr);
    return TMV_SUCCESS;
  }
  uint64_t size = 0;
  // Ranges need the size; a stream that cannot tell it is served whole,
  // as a server that ignores the range would.
  if (stream.IsNull() || TMV_Failed(stream->GetSize(size))) {
    return entity->SetInputStream(stream, false);
  }
  if (size == 0) {
    (void)entity->SetInputStream(TMV_InputStreamReference());  // always 0
    entity->SetContentLength(0);
    return TMV_SUCCESS;
  }
  TMV_String range(rangeText);
  if (!range.StartsWith(TMV_HTTP_RANGE_PREFIX)) {
    RefuseRange(response, *entity, TMV_HTTP_STATUS_BAD_REQUEST, TMV_HTTP_REASON_BAD_REQUEST,
                nullptr);
    return TMV_SUCCESS;
  }
  TMV_String spec = range.SubString(std::strlen(TMV_HTTP_RANGE_PREFIX));
  if (spec.Find(',') >= 0) {
    RefuseRange(response, *entity, TMV_HTTP_STATUS_RANGE_NOT_SATISFIABLE,
                TMV_HTTP_REASON_RANGE_NOT_SATISFIABLE, &size);
    return TMV_SUCCESS;
  }
  int32_t dash = spec.Find('-');
  TMV_String firstText = dash >= 0 ? spec.SubString(0, dash) : TMV_String();
  TMV_String lastText = dash >= 0 ? spec.SubString(dash + 1) : TMV_String();
  firstText.Trim(" \t");
  lastText.Trim(" \t");
  uint64_t first = 0;
  uint64_t last = size - 1;
  bool valid = dash >= 0 && !(firstText.IsEmpty() && lastText.IsEmpty());
  if (valid && firstText.IsEmpty()) {
    // The last n bytes.
    uint64_t count = 0;
    valid = ParsePosition(lastText, count);
    if (valid && count == 0) {
      RefuseRange(response, *entity, TMV_HTTP_STATUS_RANGE_NOT_SATISFIABLE,
                  TMV_HTTP_REASON_RANGE_NOT_SATISFIABLE, &size);
      return TMV_SUCCESS;
    }
    first = count < size ? size - count : 0;
  } else if (valid) {
    valid = ParsePosition(firstText, first);
    if (valid && !lastText.IsEmpty()) {
      valid = ParsePosition(lastText, last) && first <= last;
      if (last > size - 1) last = size - 1;
    }
  }
  if (!valid) {
    RefuseRange(response, *entity, TMV_HTTP_STATUS_BAD_REQUEST, TMV_HTTP_REASON_BAD_REQUEST,
                nullptr);
    return TMV_SUCCESS;
  }
  if (first >= size) {
    RefuseRange(response, *entity, TMV_HTTP_STATUS_RANGE_NOT_SATISFIABLE,
                TMV_HTTP_REASON_RANGE_NOT_SATISFIABLE, &size);
    return TMV_SUCCESS;
  }
  TMV_Result result = stream->Seek(first);
  if (TMV_Failed(result)) return result;
  // A constant reason and a stream handle: neither can fail.
  (void)response.SetStatus(TMV_HTTP_STATUS_PARTIAL_CONTENT, TMV_HTTP_REASON_PARTIAL_CONTENT);
  (void)entity->SetInputStream(stream, false);
  entity->SetContentLength(last - first + 1);
  TMV_String contentRange = TMV_String::Format(
      "bytes %llu-%llu/%llu", static_cast<unsigned long long>(first),
      static_cast<unsigned long long>(last), static_cast<unsigned long long>(size));
  return response.GetHeaders().SetHeader(TMV_HTTP_HEADER_CONTENT_RANGE, contentRange.GetChars());
}

TMV_String TMV_HttpFileRequestHandler::GetContentType(const TMV_String& path) const {
  int32_t slash = path.ReverseFind('/');
  TMV_String name = slash >= 0 ? path.SubString(slash + 1) : path;
  int32_t dot = name.ReverseFind('.');
  if (dot <= 0) return m_defaultMediaType;
  TMV_String extension = name.SubString(dot + 1).ToLowercase();
  for (const FileType& type : m_fileTypes) {
    if (type.extension.Compare(extension, true) == 0) return type.mediaType;
  }
  if (m_useDefaultTable) {
    const char* mediaType = GetDefaultContentType(extension.GetChars());
    if (mediaType != nullptr) return TMV_String(mediaType);
  }
  return m_defaultMediaType;
}

const char* TMV_HttpFileRequestHandler::GetDefaultContentType(const char* extension) {
  if (extension == nullptr) return nullptr;
  for (const MediaTypeRow& row : kMediaTypes) {
    if (TMV_String::CompareTexts(row.extension, extension, true) == 0) return row.mediaType;
  }
  return nullptr;
}

/*
 * Parses and writes HTTP/1.x request and response heads. Parsing reads the start line through a
 * head reader, splits it, and allocates the message. ParseHeaders then fills the header list and
 * checks its Content-Length values. On any failure the new object is deleted and the caller's
 * pointer stays null. Emitting builds the whole head into one string with AppendHead and hands it
 * to the stream in a single write. AppendHead refuses CR or LF in start-line parts and removes its
 * partial text when an append fails.
 */
#include "runtime/http/TMV_HttpMessage.h"

#include <cstring>
#include <utility>

#include "runtime/http/TMV_HttpHeadReader.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/text/TMV_NumberText.h"

namespace {

// A negative index means neither CR nor LF occurs anywhere in the text.
bool HoldsLineBreak(const TMV_String& text) { return text.FindAnyOf("\r\n") >= 0; }

bool HoldsNul(const TMV_String& text) {
  // The length test keeps memchr from being called on a string with no characters.
  return text.GetLength() != 0 && std::memchr(text.GetChars(), '\0', text.GetLength()) != nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EndsAuthority(char c) { return c == '/' || c == '?' || c == '#'; }

bool NeedsEscape(char c) {
  uint8_t byte = static_cast<uint8_t>(c);
  // Bytes up to 0x20 are the space and every C0 control, and 0x7F is DEL; bytes from 0x80 up pass
  // unchanged.
  return byte <= 0x20 || byte == 0x7F;
}

// A space or a control character in a request target would end it early or
// carry text into the request line ("/x HTTP/1.1\tX-Injected: 1" from a
// redirect's Location): each goes out percent-encoded, in place.
TMV_Result EncodeTargetBlanks(TMV_String& target) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* chars = target.GetChars();
  uint32_t length = target.GetLength();
  uint32_t start = 0;
  while (start < length && !NeedsEscape(chars[start])) ++start;
  // The scan finds the first byte needing escape; when there is none, the target is left as is and
  // no copy is made.
  if (start == length) return TMV_SUCCESS;
  TMV_String encoded;
  TMV_Result result = encoded.Append(chars, start);
  for (uint32_t i = start; i < length && TMV_Succeeded(result); ++i) {
    if (!NeedsEscape(chars[i])) {
      result = encoded.Append(chars[i]);
      continue;
    }
    uint8_t byte = static_cast<uint8_t>(chars[i]);
    // Each byte becomes three characters, high nibble first: a tab (0x09) gives "%09" and a space
    // (0x20) gives "%20".
    char escape[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    result = encoded.Append(escape, 3);
  }
  // The target is replaced only after every append succeeded, so a failed append leaves it as it
  // was.
  if (TMV_Succeeded(result)) target = encoded;
  return result;
}

TMV_Result WriteHead(TMV_OutputStream& out, const TMV_String& head) {
  return out.WriteFully(head.GetChars(), head.GetLength());
}

}  // namespace

// ---- TMV_HttpMessage ----

TMV_HttpMessage::~TMV_HttpMessage() {
  // The entity goes first, and the header list is cleared after it.
  delete m_entity;
  m_entity = nullptr;
  m_headers.Clear();
}

TMV_Result TMV_HttpMessage::SetEntity(TMV_HttpEntity* entity) {
  // Passing the owned pointer again deletes nothing. Passing null deletes the current entity and
  // leaves the message without a body.
  if (entity != m_entity) {
    delete m_entity;
    m_entity = entity;
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpMessage::ParseHeaders(TMV_BufferedInputStream& in) {
  // The reader lives only for this call, and headers are read with the default tolerant reading.
  TMV_HttpHeadReader reader(in);
  return ParseHeaders(reader);
}

TMV_Result TMV_HttpMessage::ParseHeaders(TMV_HttpHeadReader& reader, TMV_HttpHeadReading reading) {
  TMV_Result result = reader.ReadHeaderBlock(m_headers, reading);
  if (TMV_Failed(result)) return result;
  // Lengths are checked only after the whole block is read; on failure the headers already read
  // stay in the list.
  return CheckContentLengths(m_headers);
}

TMV_Result TMV_HttpMessage::CheckContentLengths(const TMV_HttpHeaderList& headers) {
  // Two readers that take different lengths from one message would split
  // the connection's bytes into different messages, so anything short of
  // one clear length is refused.
  bool seen = false;
  uint64_t length = 0;
  for (const TMV_HttpHeader* header : headers.GetHeaders()) {
    if (header->GetName().Compare(TMV_HTTP_HEADER_CONTENT_LENGTH, true) != 0) continue;
    const TMV_String& value = header->GetValue();
    if (value.IsEmpty()) return TMV_ERROR_INVALID_FORMAT;
    for (uint32_t i = 0; i < value.GetLength(); ++i) {
      // The digit loop rejects signs, spaces and empty parts before parsing, so "+5" or "5 " fail
      // here. The parse then fails only on values too large for 64 bits.
      if (!IsDigit(value.GetChars()[i])) return TMV_ERROR_INVALID_FORMAT;
    }
    uint64_t parsed = 0;
    if (TMV_Failed(TMV_ParseInteger64U(value.GetChars(), parsed))) return TMV_ERROR_INVALID_FORMAT;
    // "5" and "05" both parse to 5 and agree, while "5" and "6" are refused. A block with no
    // Content-Length header succeeds.
    if (seen && parsed != length) return TMV_ERROR_INVALID_FORMAT;
    seen = true;
    length = parsed;
  }
  return TMV_SUCCESS;
}

// ---- TMV_HttpRequest ----

TMV_Result TMV_HttpRequest::SetUrl(const char* url) {
  m_url = TMV_HttpUrl(url);
  // The old URL is replaced even when the new text does not give a valid URL.
  return m_url.IsValid() ? TMV_SUCCESS : TMV_ERROR_INVALID_SYNTAX;
}

TMV_Result TMV_HttpRequest::SetUrl(const TMV_HttpUrl& url) {
  m_url = url;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpRequest::ParseRequestLine(const TMV_String& line, TMV_String& method,
                                             TMV_String& target, TMV_String& protocol) {
  int32_t first = line.Find(' ');
  if (first < 0) return TMV_ERROR_HTTP_INVALID_REQUEST_LINE;
  int32_t second = line.Find(' ', static_cast<size_t>(first) + 1);
  if (second < 0) return TMV_ERROR_HTTP_INVALID_REQUEST_LINE;
  method = line.SubString(0, static_cast<size_t>(first));
  // For "GET /a HTTP/1.1", first is 3 and second is 6, so the target is the 6-3-1 = 2 characters
  // "/a". Adjacent spaces give an empty target.
  target = line.SubString(static_cast<size_t>(first) + 1, static_cast<size_t>(second - first - 1));
  protocol = line.SubString(static_cast<size_t>(second) + 1);
  return TMV_SUCCESS;
}

bool TMV_HttpRequest::GetTargetAuthority(TMV_String& authority) const {
  authority.Clear();
  if (!m_target.StartsWith(TMV_HTTP_URL_PREFIX, true)) return false;
  // The authority starts at the index just past the prefix.
  const uint32_t start = static_cast<uint32_t>(std::strlen(TMV_HTTP_URL_PREFIX));
  uint32_t end = start;
  while (end < m_target.GetLength() && !EndsAuthority(m_target.GetChars()[end])) ++end;
  authority = m_target.SubString(start, end - start);
  return true;
}

TMV_Result TMV_HttpRequest::Parse(TMV_BufferedInputStream& in,
                                  const TMV_SocketAddress* localAddress, TMV_HttpRequest*& request,
                                  TMV_HttpHeadReading reading) {
  request = nullptr;
  const bool strict = reading == TMV_HTTP_HEAD_STRICT;
  TMV_HttpHeadReader reader(in);
  TMV_String line;
  while (true) {
    // Empty lines are skipped until a non-empty one arrives. A read failure, including the end of
    // the stream, is returned unchanged.
    TMV_Result result = reader.ReadLine(line);
    if (TMV_Failed(result)) return result;
    if (!strict) {
      // Some senders pad datagrams with NUL bytes, which then lead the next
      // line; the reader's byte bound ends a run of nothing but padding.
      uint32_t nuls = 0;
      while (nuls < line.GetLength() && line.GetChars()[nuls] == '\0') ++nuls;
      // Only leading NULs are stripped; a NUL later in the line is refused below.
      if (nuls != 0) line.EraseRange(0, nuls);
    }
    if (!line.IsEmpty()) break;
  }
  // Read strictly, a line that is not a request line is one a reader on
  // the way may have skipped or read otherwise: the request is refused,
  // not looked for further on.
  const TMV_Result badLine =
      strict ? TMV_ERROR_HTTP_INVALID_HEAD : TMV_ERROR_HTTP_INVALID_REQUEST_LINE;
  if (HoldsNul(line)) return badLine;

  TMV_String method;
  TMV_String target;
  TMV_String protocol;
  TMV_Result result = ParseRequestLine(line, method, target, protocol);
  if (TMV_Failed(result)) return badLine;
  // Read tolerantly, an empty method or target is still accepted.
  if (strict && (method.IsEmpty() || target.IsEmpty())) return badLine;

  bool absolute = target.StartsWith(TMV_HTTP_URL_PREFIX, true);
  // An absolute target is parsed as the URL itself. Otherwise a placeholder URL is built here and
  // replaced part by part after the headers are read.
  TMV_HttpRequest* parsed =
      new TMV_HttpRequest(absolute ? target.GetChars() : TMV_HTTP_PLACEHOLDER_URL,
                          method.GetChars(), protocol.GetChars());
  // The target is moved only after the constructor has used its characters.
  parsed->m_target = std::move(target);
  // Headers must be parsed before the URL is completed, because the Host header supplies its host.
  result = parsed->ParseHeaders(reader, reading);
  if (TMV_Failed(result)) {
    delete parsed;
    return result;
  }
  if (!absolute) {
    TMV_HttpUrl& url = parsed->m_url;
    url.SetScheme(TMV_HTTP_SCHEME_HTTP);
    (void)url.SetPathPlus(parsed->m_target.GetChars());  // a string's text is never too long
    url.SetPort(TMV_HTTP_DEFAULT_PORT);
    // A host text that does not parse leaves the URL without host; the
    // request is still delivered, and its handler judges the URL.
    const TMV_String* host = parsed->GetHeaders().GetHeaderValue(TMV_HTTP_HEADER_HOST);
    if (host != nullptr) {
      (void)url.SetHost(host->GetChars());
      // With a local address, its port replaces the default port 80 even when Host is present.
      if (localAddress != nullptr) url.SetPort(localAddress->GetPort());
    } else if (localAddress != nullptr) {
      // An address's own text and the default host always parse.
      (void)url.SetHost(localAddress->ToString().GetChars());
    } else {
      (void)url.SetHost(TMV_HTTP_DEFAULT_HOST);
    }
  }
  request = parsed;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpRequest::AppendHead(TMV_String& text, bool throughProxy) const {
  // Through a proxy the absolute URL is sent; otherwise only the path and query are sent.
  TMV_String target = throughProxy ? m_url.ToString(false) : m_url.ToRequestString(false);
  // Method and protocol are only checked for line breaks, never encoded. The target is checked
  // before encoding, so CR or LF is refused rather than turned into %0D or %0A.
  if (HoldsLineBreak(m_method) || HoldsLineBreak(target) || HoldsLineBreak(GetProtocol())) {
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  TMV_Result encoded = EncodeTargetBlanks(target);
  if (TMV_Failed(encoded)) return encoded;
  // The starting length is remembered so a failure erases only what this call appended, keeping
  // the caller's earlier text.
  uint32_t length = text.GetLength();
  TMV_Result result = text.Append(m_method);
  if (TMV_Succeeded(result)) result = text.Append(' ');
  if (TMV_Succeeded(result)) result = text.Append(target);
  if (TMV_Succeeded(result)) result = text.Append(' ');
  if (TMV_Succeeded(result)) result = text.Append(GetProtocol());
  if (TMV_Succeeded(result)) result = text.Append("\r\n", 2);
  if (TMV_Succeeded(result)) result = GetHeaders().AppendTo(text);
  if (TMV_Succeeded(result)) result = text.Append("\r\n", 2);
  if (TMV_Failed(result)) text.EraseRange(length, SIZE_MAX);
  return result;
}

TMV_Result TMV_HttpRequest::Emit(TMV_OutputStream& out, bool throughProxy) const {
  // The full head is built first, so a refused head writes nothing to the stream.
  TMV_String head;
  TMV_Result result = AppendHead(head, throughProxy);
  if (TMV_Failed(result)) return result;
  return WriteHead(out, head);
}

// ---- TMV_HttpResponse ----

TMV_Result TMV_HttpResponse::SetStatus(int32_t statusCode, const char* reasonPhrase,
                                       const char* protocol) {
  m_statusCode = statusCode;
  TMV_Result result = m_reasonPhrase.Assign(reasonPhrase);
  // The reason is assigned before the protocol, so if the protocol assignment fails, the code and
  // reason are already changed.
  if (TMV_Succeeded(result) && protocol != nullptr) result = SetProtocol(protocol);
  return result;
}

TMV_Result TMV_HttpResponse::ParseStatusLine(const TMV_String& line, TMV_String& protocol,
                                             int32_t& statusCode, TMV_String& reasonPhrase) {
  statusCode = 0;
  int32_t first = line.Find(' ');
  // A value below 1 rejects both a line with no space and one whose protocol is empty because the
  // space is at index 0.
  if (first < 1) return TMV_ERROR_HTTP_INVALID_RESPONSE_LINE;
  size_t codeStart = static_cast<size_t>(first) + 1;
  size_t length = line.GetLength();
  if (length < codeStart + 3) return TMV_ERROR_HTTP_INVALID_RESPONSE_LINE;
  // Either the line ends after the three digits or a space follows them.
  if (length > codeStart + 3 && line.GetChars()[codeStart + 3] != ' ') {
    return TMV_ERROR_HTTP_INVALID_RESPONSE_LINE;
  }
  // Three digits from 100 to 999: a code such as 007 would be written back
  // as 7, which no reader takes for a status line.
  const char* code = line.GetChars() + codeStart;
  if (code[0] < '1' || code[0] > '9' || !IsDigit(code[1]) || !IsDigit(code[2])) {
    return TMV_ERROR_HTTP_INVALID_RESPONSE_LINE;
  }
  protocol = line.SubString(0, static_cast<size_t>(first));
  // The digits are combined by place value: "404" gives 4*100 + 0*10 + 4 = 404.
  statusCode = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  reasonPhrase = line.SubString(codeStart + 4);
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpResponse::Parse(TMV_BufferedInputStream& in, TMV_HttpResponse*& response) {
  response = nullptr;
  TMV_HttpHeadReader reader(in);
  TMV_String line;
  // Only one line is read, so a leading empty line fails as a malformed status line.
  TMV_Result result = reader.ReadLine(line);
  if (TMV_Failed(result)) return result;
  if (HoldsNul(line)) return TMV_ERROR_HTTP_INVALID_RESPONSE_LINE;

  TMV_String protocol;
  int32_t statusCode = 0;
  TMV_String reason;
  result = ParseStatusLine(line, protocol, statusCode, reason);
  if (TMV_Failed(result)) return result;

  TMV_HttpResponse* parsed =
      new TMV_HttpResponse(statusCode, reason.GetChars(), protocol.GetChars());
  result = parsed->ParseHeaders(reader);
  if (TMV_Failed(result)) {
    delete parsed;
    return result;
  }
  response = parsed;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpResponse::AppendHead(TMV_String& text) const {
  if (HoldsLineBreak(GetProtocol()) || HoldsLineBreak(m_reasonPhrase)) {
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  uint32_t length = text.GetLength();
  TMV_Result result = text.Append(GetProtocol());
  if (TMV_Succeeded(result)) result = text.Append(' ');
  // The code is written in decimal from the stored int32. SetStatus accepts any value, unlike
  // ParseStatusLine, which allows only 100 to 999.
  if (TMV_Succeeded(result)) result = text.Append(TMV_String::FromInteger(m_statusCode));
  if (TMV_Succeeded(result)) result = text.Append(' ');
  if (TMV_Succeeded(result)) result = text.Append(m_reasonPhrase);
  if (TMV_Succeeded(result)) result = text.Append("\r\n", 2);
  if (TMV_Succeeded(result)) result = GetHeaders().AppendTo(text);
  if (TMV_Succeeded(result)) result = text.Append("\r\n", 2);
  if (TMV_Failed(result)) text.EraseRange(length, SIZE_MAX);
  return result;
}

TMV_Result TMV_HttpResponse::Emit(TMV_OutputStream& out) const {
  TMV_String head;
  TMV_Result result = AppendHead(head);
  if (TMV_Failed(result)) return result;
  // As with requests, the stream is touched only after the whole head was built.
  return WriteHead(out, head);
}

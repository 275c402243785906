// HTTP/1.x messages: what requests and responses share (protocol, header
// block, entity), the request (method, URL) and the response (status code,
// reason phrase), with their parsers from a buffered stream and their
// emitters to an output stream. SSDP datagrams have the same shape and are
// read and written with these classes too.
//
// Heads are bounded: the start line and every header line below
// TMV_HTTP_MAX_LINE_CHARS characters, at most TMV_HTTP_MAX_HEADER_LINES
// header lines and TMV_HTTP_MAX_HEAD_BYTES bytes. A head past a bound, cut
// off by the end of the stream, holding a NUL byte, or stating a
// "Content-Length" that is not all digits or two that disagree, fails to
// parse; so does one with a CR inside a line (TMV_ERROR_HTTP_INVALID_HEAD).
//
// Not guarded: a message belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/text/TMV_String.h"

class TMV_BufferedInputStream;
class TMV_HttpHeadReader;
class TMV_OutputStream;

class TMV_HttpMessage {
 public:
  explicit TMV_HttpMessage(const char* protocol) : m_protocol(protocol) {}
  // Deletes the entity, then every header.
  virtual ~TMV_HttpMessage();

  TMV_HttpMessage(const TMV_HttpMessage&) = delete;
  TMV_HttpMessage& operator=(const TMV_HttpMessage&) = delete;

  // Reads a header block into the message's headers (see
  // TMV_HttpHeaderList::Parse) and checks its "Content-Length" headers.
  virtual TMV_Result ParseHeaders(TMV_BufferedInputStream& in);

  const TMV_String& GetProtocol() const { return m_protocol; }
  TMV_Result SetProtocol(const char* protocol) { return m_protocol.Assign(protocol); }
  TMV_HttpHeaderList& GetHeaders() { return m_headers; }
  const TMV_HttpHeaderList& GetHeaders() const { return m_headers; }
  // Null when the message has no body.
  TMV_HttpEntity* GetEntity() const { return m_entity; }
  // Takes ownership; a previous, different entity is deleted.
  TMV_Result SetEntity(TMV_HttpEntity* entity);

  // TMV_ERROR_INVALID_FORMAT when a "Content-Length" header is not all
  // digits, does not fit 64 bits, or disagrees with another; else 0.
  static TMV_Result CheckContentLengths(const TMV_HttpHeaderList& headers);

 protected:
  // The header block of a head whose start line the reader has read.
  TMV_Result ParseHeaders(TMV_HttpHeadReader& reader,
                          TMV_HttpHeadReading reading = TMV_HTTP_HEAD_TOLERANT);

 private:
  TMV_String m_protocol;
  TMV_HttpHeaderList m_headers;
  TMV_HttpEntity* m_entity = nullptr;  // owned; null without body
};

class TMV_HttpRequest : public TMV_HttpMessage {
 public:
  TMV_HttpRequest(const TMV_HttpUrl& url, const char* method,
                  const char* protocol = TMV_HTTP_PROTOCOL_1_1)
      : TMV_HttpMessage(protocol), m_url(url), m_method(method) {}
  // The text is parsed as an http or https URL.
  TMV_HttpRequest(const char* url, const char* method, const char* protocol = TMV_HTTP_PROTOCOL_1_1)
      : TMV_HttpMessage(protocol), m_url(url), m_method(method) {}
  ~TMV_HttpRequest() override = default;

  const TMV_HttpUrl& GetUrl() const { return m_url; }
  TMV_HttpUrl& GetUrl() { return m_url; }
  // Replaces every part of the URL by those of the text parsed as an http or
  // https URL: 0, or TMV_ERROR_INVALID_SYNTAX when that URL is not valid
  // (it replaces the old one all the same).
  TMV_Result SetUrl(const char* url);
  TMV_Result SetUrl(const TMV_HttpUrl& url);
  // As given or received; letter case is kept.
  const TMV_String& GetMethod() const { return m_method; }
  TMV_Result SetMethod(const char* method) { return m_method.Assign(method); }

  // The request target as Parse read it from the request line; empty for a
  // request made here.
  const TMV_String& GetTarget() const { return m_target; }
  // Whether that target is in absolute form (the "http://" of the scheme in
  // any letter case), and then its authority: the text after "//" up to the
  // first "/", "?" or "#", or to the end. A server must judge it rather
  // than "Host", which the target's authority replaces.
  bool GetTargetAuthority(TMV_String& authority) const;

  // Reads a request head. Empty lines before the request line are skipped,
  // and read tolerantly NUL bytes at a line's start too. A request target
  // that is not an absolute "http://" URL is completed into one: scheme
  // http, port 80, host and port from the "Host" header or else from the
  // local address (else "localhost"); a local address also gives its port
  // to a request with "Host". The request is the caller's; it is null on
  // failure.
  // TMV_ERROR_HTTP_INVALID_REQUEST_LINE for a request line without two
  // spaces; read strictly, TMV_ERROR_HTTP_INVALID_HEAD instead, also for
  // one with an empty method or target, for anything but empty lines before
  // it, and for the header lines TMV_HttpHeaderBlockParser refuses; read
  // failures as they came (TMV_ERROR_END_OF_STREAM when the stream ends
  // before a request line); head failures as the file comment says.
  static TMV_Result Parse(TMV_BufferedInputStream& in, const TMV_SocketAddress* localAddress,
                          TMV_HttpRequest*& request,
                          TMV_HttpHeadReading reading = TMV_HTTP_HEAD_TOLERANT);

  // Splits a request line at its first space and the next one after it:
  // the method before (may be empty), the target between, the protocol
  // after (further spaces included). TMV_ERROR_HTTP_INVALID_REQUEST_LINE
  // when either space is missing.
  static TMV_Result ParseRequestLine(const TMV_String& line, TMV_String& method, TMV_String& target,
                                     TMV_String& protocol);

  // Appends the head: method, target, protocol, the headers in list order,
  // the empty line. The target is the URL's path and query, or with
  // throughProxy the absolute URL (both without fragment), its spaces and
  // other control characters percent-encoded.
  // TMV_ERROR_INVALID_PARAMETERS, with nothing appended, when a part holds
  // a CR or LF and would break the message's framing.
  TMV_Result AppendHead(TMV_String& text, bool throughProxy = false) const;
  // Writes the head with one WriteFully; fails like AppendHead, or with the
  // stream's failure.
  virtual TMV_Result Emit(TMV_OutputStream& out, bool throughProxy = false) const;

 private:
  TMV_HttpUrl m_url;
  TMV_String m_method;
  TMV_String m_target;  // as received; empty unless parsed
};

class TMV_HttpResponse : public TMV_HttpMessage {
 public:
  TMV_HttpResponse(int32_t statusCode, const char* reasonPhrase,
                   const char* protocol = TMV_HTTP_PROTOCOL_1_1)
      : TMV_HttpMessage(protocol), m_statusCode(statusCode), m_reasonPhrase(reasonPhrase) {}
  ~TMV_HttpResponse() override = default;

  int32_t GetStatusCode() const { return m_statusCode; }
  const TMV_String& GetReasonPhrase() const { return m_reasonPhrase; }
  // Sets code and reason, and the protocol when one is given.
  TMV_Result SetStatus(int32_t statusCode, const char* reasonPhrase,
                       const char* protocol = nullptr);

  // Reads a response head; leading empty lines are not skipped. The
  // response is the caller's; it is null on failure.
  // TMV_ERROR_HTTP_INVALID_RESPONSE_LINE for a malformed status line; read
  // and head failures as for requests.
  static TMV_Result Parse(TMV_BufferedInputStream& in, TMV_HttpResponse*& response);

  // A status line is the protocol (at least one character), a space, three
  // digits making 100 to 999, and either the end of the line or a space and the reason
  // phrase (which may be empty). TMV_ERROR_HTTP_INVALID_RESPONSE_LINE
  // otherwise.
  static TMV_Result ParseStatusLine(const TMV_String& line, TMV_String& protocol,
                                    int32_t& statusCode, TMV_String& reasonPhrase);

  // Appends the head: protocol, code, reason (the space before it stays when
  // it is empty), the headers, the empty line. Fails like the request's.
  TMV_Result AppendHead(TMV_String& text) const;
  virtual TMV_Result Emit(TMV_OutputStream& out) const;

 private:
  int32_t m_statusCode;
  TMV_String m_reasonPhrase;
};

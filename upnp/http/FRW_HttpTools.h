// What the device stack does with HTTP messages beyond the runtime's own
// reading and writing: bodies from texts, bytes or streams and back as text
// or XML, the keep-alive decision after a request, and the "Host" header.
//
// All operations are static; any thread may call them on messages it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"

class FRW_HttpTools {
 public:
  // ---- Bodies ----
  // The out entity, when asked for (not null), receives the message's
  // entity, which the message owns.

  // SetBodyBytes with the text's characters.
  static TMV_Result SetBodyText(TMV_HttpMessage& message, const TMV_String& text,
                                TMV_HttpEntity** entity = nullptr);
  // A length of 0 changes nothing and sets no entity: 0 at once. Otherwise
  // the message's entity, made when it has none, takes a copy of the bytes
  // as its stream with the length as its content length.
  // TMV_ERROR_INVALID_PARAMETERS for null data with a length;
  // TMV_ERROR_OUT_OF_RANGE past 4 GiB.
  static TMV_Result SetBodyBytes(TMV_HttpMessage& message, const void* data, size_t length,
                                 TMV_HttpEntity** entity = nullptr);
  // SetBodyBytes with the NUL-terminated text (null counts as empty).
  static TMV_Result SetBodyCText(TMV_HttpMessage& message, const char* text,
                                 TMV_HttpEntity** entity = nullptr);
  // The message's entity, made when it has none, shares the stream; its
  // content length becomes the stream's size when the stream knows it.
  static TMV_Result SetBodyStream(TMV_HttpMessage& message, const TMV_InputStreamReference& stream,
                                  TMV_HttpEntity** entity = nullptr);

  // Appends the body to the text, from the stream's present position, for
  // the entity's content length in bytes (0: to the end of the stream).
  // TMV_FAILURE, the text untouched, without an entity or a body stream;
  // else the copy's result (a body shorter than its length fails).
  static TMV_Result GetBodyText(const TMV_HttpMessage& message, TMV_String& text);
  // The body parsed as XML (ParseXmlText). The element is null first and
  // stays null on every failure; on success the caller owns the tree.
  static TMV_Result GetBodyXml(const TMV_HttpMessage& message, TMV_XmlElementNode*& element);
  // Parses the whole text, keeping whitespace, into a tree whose root the
  // caller then owns. The parser's failure, with a null element.
  static TMV_Result ParseXmlText(const TMV_String& text, TMV_XmlElementNode*& element);

  // ---- Connection and headers ----

  // Whether the connection may stay open after the message: never for
  // "HTTP/1.0" (letter case ignored), whatever it says; otherwise when it
  // has no "Connection" header, or its first one is "keep-alive" alone
  // (letter case ignored).
  static bool IsKeepAlive(const TMV_HttpMessage& message);

  // Sets the "Host" header, replacing the value of an existing one.
  static TMV_Result SetHost(TMV_HttpRequest& request, const char* host);
  // The value of the "Host" header. The text is emptied first;
  // TMV_ERROR_INVALID_PARAMETERS without the header.
  static TMV_Result GetHost(const TMV_HttpRequest& request, TMV_String& host);
  // The same for "Content-Type".
  static TMV_Result GetContentType(const TMV_HttpMessage& message, TMV_String& type);
  // The "Content-Length" header as an unsigned 64-bit number, leading blanks
  // skipped and stopping at the first non-digit. 0 first;
  // TMV_ERROR_INVALID_PARAMETERS without the header, else the parse's result.
  static TMV_Result GetContentLength(const TMV_HttpMessage& message, uint64_t& length);
  // Whether the body could be read again: true without an entity or a body
  // stream, else only when the stream tells its position and can seek back
  // to it.
  static bool BodyIsRewindable(const TMV_HttpMessage& message);

 private:
  FRW_HttpTools() = delete;
};

// What the device stack does with HTTP messages beyond the runtime's own
// reading and writing: bodies from texts, bytes or streams and back as text
// or XML, and the "Host" header. (The keep-alive decision after a request
// is the runtime's framing rule TMV_HttpKeepAliveStrict.)
//
// All operations are static; any thread may call them on messages it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"

class FRW_HttpRequestContext;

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
  // The body parsed as XML straight from its stream, as GetBodyText would
  // read it but without a copy, keeping whitespace, the parse holding at
  // most FRW_HTTP_REQUEST_BODY_PARSE_LIMIT bytes and
  // FRW_HTTP_REQUEST_BODY_PARSE_NODES nodes (TMV_ERROR_INVALID_SYNTAX past
  // either). TMV_FAILURE without an entity or a body stream. The element
  // is null first and stays null on every failure; on success the caller
  // owns the tree.
  static TMV_Result GetBodyXml(const TMV_HttpMessage& message, TMV_XmlElementNode*& element);
  // Parses the whole text, keeping whitespace, into a tree whose root the
  // caller then owns. The parser's failure, with a null element.
  static TMV_Result ParseXmlText(const TMV_String& text, TMV_XmlElementNode*& element);

  // ---- Connection and headers ----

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

  // ---- Client signatures, media types and Base64 ----
  // (FRW_HttpToolsClients.cpp) What a media server needs to serve a file to
  // a given client: who is asking, which media type and DLNA fields suit
  // that client, and HTTP Basic credentials.

  // Client kinds, as GetClientKind tells them from a request's headers.
  static constexpr int32_t CLIENT_UNKNOWN = 0;
  static constexpr int32_t CLIENT_XBOX_360 = 1;
  static constexpr int32_t CLIENT_XBOX_ONE = 2;
  static constexpr int32_t CLIENT_PLAYSTATION_3 = 3;
  static constexpr int32_t CLIENT_WINDOWS_MEDIA_PLAYER = 4;
  static constexpr int32_t CLIENT_SONOS = 5;
  static constexpr int32_t CLIENT_MAC = 6;
  static constexpr int32_t CLIENT_WINDOWS = 7;
  // A further player that is never recognised: its signature is unknown.
  static constexpr int32_t CLIENT_OTHER_PLAYER = 8;

  // The client kind from "User-Agent", "X-AV-Client-Info", "Server" and
  // "FriendlyName.DLNA.ORG": the first of a fixed list of word tests that
  // holds decides (words found anywhere in a value, letter case ignored).
  // A request without "User-Agent" is CLIENT_UNKNOWN unless an Xbox or a
  // PlayStation names itself in another header. Never CLIENT_OTHER_PLAYER.
  static int32_t GetClientKind(const TMV_HttpRequest& request);
  // The kind of the context's request; CLIENT_UNKNOWN without a context or
  // a request in it.
  static int32_t GetClientKind(const FRW_HttpRequestContext* context);

  // The media type for the text after the path's last "." (see
  // MediaTypeForExtension); "application/octet-stream" without a ".".
  // Never null; a static text.
  static const char* MediaTypeForPath(const char* path, int32_t clientKind);
  static const char* MediaTypeForPath(const char* path, const FRW_HttpRequestContext* context);
  // The media type of an extension (letter case ignored) for the client:
  // the client's own types first, then those every client gets, then the
  // runtime's table of file types, else "application/octet-stream". Never
  // null; a static text.
  static const char* MediaTypeForExtension(const char* extension, int32_t clientKind);
  static const char* MediaTypeForExtension(const char* extension,
                                           const FRW_HttpRequestContext* context);
  // The fourth field of an "http-get" protocol info for the media type
  // (letter case ignored) and client: the DLNA profile, operations,
  // conversion and flags the client expects, or "*" for a type no table
  // names. Never null; a static text.
  static const char* DlnaExtrasFor(const char* mediaType, int32_t clientKind);
  static const char* DlnaExtrasFor(const char* mediaType, const FRW_HttpRequestContext* context);

  // Sets "Authorization", replacing the value of an existing one, to
  // "Basic " and the Base64 text of user ":" password.
  // TMV_ERROR_INVALID_PARAMETERS for a null user or password.
  static TMV_Result AddBasicAuthorization(TMV_HttpRequest& request, const char* user,
                                          const char* password);

  // Base64 (RFC 4648) of the bytes into the text, which is replaced. With
  // groupsPerLine above 0, "\r\n" separates every that many groups of four
  // characters (none after the last); urlSafe writes "-" and "_" for "+" and
  // "/". TMV_ERROR_INVALID_PARAMETERS for null data with a size;
  // TMV_ERROR_OUT_OF_RANGE when the text would pass TMV_String::MAX_LENGTH.
  static TMV_Result Base64Encode(const void* data, size_t size, TMV_String& text,
                                 uint32_t groupsPerLine = 0, bool urlSafe = false);
  // The bytes of length characters of Base64 text; the buffer's data size
  // becomes their number. Characters outside the alphabet (line breaks,
  // bytes above 127; with urlSafe "+" and "/", which it replaces by "-" and
  // "_") are skipped. TMV_ERROR_INVALID_FORMAT for "=" in a group's first
  // or second place, a third-place "=" without a fourth, anything after a
  // padded group but skipped characters, or an incomplete group at the end;
  // TMV_ERROR_INVALID_PARAMETERS for a null text; TMV_ERROR_OUT_OF_RANGE
  // for a text whose bytes could pass a buffer's 4 GiB; a lent buffer too
  // small fails as its SetData does. Every failure leaves the buffer empty.
  static TMV_Result Base64Decode(const char* text, size_t length, TMV_DataBuffer& data,
                                 bool urlSafe = false);

 private:
  FRW_HttpTools() = delete;
};

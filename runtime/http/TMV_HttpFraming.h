// The rules by which HTTP/1.x messages follow one another on a connection:
// whether the connection stays open after a message, where a message's body
// ends, and which headers tell the peer so. The client, the runtime's
// responder and the device stack's connection task all ask these, so that
// a reader and a writer of this system never frame one message two ways.
// Small functions over a message head; no I/O.
//
// Stateless: any thread.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_String.h"

class TMV_HttpEntity;
class TMV_HttpHeaderList;
class TMV_HttpMessage;
class TMV_HttpRequest;
class TMV_HttpResponse;

// Where a message's body ends.
enum TMV_HttpBodyFraming : int32_t {
  TMV_HTTP_BODY_NONE = 0,      // there is none
  TMV_HTTP_BODY_LENGTH = 1,    // after "Content-Length" bytes
  TMV_HTTP_BODY_CHUNKED = 2,   // after the last chunk and its trailer
  TMV_HTTP_BODY_TO_CLOSE = 3,  // at the close of the connection (responses only)
};

// Where "Content-Length" goes among the entity headers a writer adds. Peers
// do not care, but each writer's bytes are fixed: the client writes the
// length first, the runtime's responder last.
enum TMV_HttpLengthPlace : int32_t {
  TMV_HTTP_LENGTH_FIRST = 0,
  TMV_HTTP_LENGTH_LAST = 1,
};

// Whether the protocol text is "HTTP/1.1", letter case ignored.
bool TMV_HttpIsVersion11(const TMV_String& protocol);

// Whether the sender of the message lets its connection carry another
// message after it: an HTTP/1.1 message unless a "Connection" header lists
// "close"; any other only when one lists "keep-alive" and none "close".
bool TMV_HttpKeepAlive(const TMV_HttpMessage& message);

// A stricter form, for a server that keeps a connection only on a plain
// yes: never after an "HTTP/1.0" message (letter case ignored), whatever
// it says; otherwise when it has no "Connection" header, or its first one
// is "keep-alive" alone (letter case ignored). The device stack's
// connection tasks decide by this one.
bool TMV_HttpKeepAliveStrict(const TMV_HttpMessage& message);

// The transfer codings of the message: the values of every
// "Transfer-Encoding" header, in order, joined into one list; empty without
// any. A header repeated is one list, so that no reader takes only its
// first line.
TMV_String TMV_HttpGetTransferCodings(const TMV_HttpHeaderList& headers);

// The list without its last element: the codings left once the chunked
// coding, which a reader decodes, is taken off.
TMV_String TMV_HttpWithoutLastCoding(const TMV_String& codings);

// Whether the message states both a "Content-Length" and a
// "Transfer-Encoding". The codings frame it, but a peer on the way may have
// framed it by the length, so the two sides may disagree on where the next
// message starts: the connection must close after the exchange.
bool TMV_HttpHasConflictingFraming(const TMV_HttpHeaderList& headers);

// Whether a server may read the request on and answer it: every header name
// is a token, and an HTTP/1.1 request names exactly one "Host", any other at
// most one. TMV_ERROR_HTTP_INVALID_HEAD otherwise: the server answers 400
// and closes. A name that is not a token ("Content-Length " with a blank
// before the colon) is ignored by one reader and believed by another, which
// then disagree on where the body ends; two hosts leave it open which one
// the request is for.
TMV_Result TMV_HttpCheckRequestHead(const TMV_HttpRequest& request);

// Where a request's body ends: chunked when any "Transfer-Encoding" is
// present and its codings end in "chunked" (a length beside it is not
// used); by its length with "Content-Length"; otherwise there is none.
// TMV_ERROR_INVALID_FORMAT, with none, for transfer codings that do not end
// in "chunked": the end of such a body cannot be known, so the request must
// be refused and its connection closed.
TMV_Result TMV_HttpGetRequestBodyFraming(const TMV_HttpRequest& request,
                                         TMV_HttpBodyFraming& framing);

// Where a response's body ends: none for an answer to HEAD and for status
// 1xx, 204 and 304; chunked when its codings end in "chunked"; to the close
// for other codings; by its length with "Content-Length"; else to the close.
TMV_HttpBodyFraming TMV_HttpGetResponseBodyFraming(const TMV_HttpResponse& response,
                                                   bool answersHead);

// Whether the connection may carry another exchange after this response, as
// its reader sees it: its sender keeps it alive, its body does not end with
// the connection, and its framing is not in doubt.
bool TMV_HttpResponseKeepsConnection(const TMV_HttpResponse& response, bool answersHead);

// Where the body of an entity to be sent ends: chunked when its transfer
// encoding ends in "chunked", by its length when that is known, else at
// the close of the connection.
TMV_HttpBodyFraming TMV_HttpGetEntityFraming(const TMV_HttpEntity& entity);

// Whether the headers of a message to be sent tell its reader where the
// body ends: a "Content-Length", or transfer codings that end in "chunked".
bool TMV_HttpDeclaresBodyEnd(const TMV_HttpHeaderList& headers);

// Copies the entity's facts into the headers that frame its body: its
// non-empty "Content-Type", "Content-Encoding" and "Transfer-Encoding", and
// its length as "Content-Length" when known and the body is not chunked (a
// length beside chunks would be believed by some readers and ignored by
// others). Each replaces the value of a header of its name or is appended,
// the length where place says. The first failure to set one is returned.
TMV_Result TMV_HttpSetEntityHeaders(TMV_HttpHeaderList& headers, const TMV_HttpEntity& entity,
                                    TMV_HttpLengthPlace place);

// The device stack's own byte rules for serving HTTP, where they differ on
// purpose from the runtime's (runtime/http/TMV_HttpFraming.h, whose shared
// rules they build on): which requests carry a body and how much of one is
// held, when "100 Continue" is owed, which "Host" a request may name, how a
// response head is completed and in which order its headers go, and the
// pages of the error answers. Small functions over message heads; no I/O.
// The connection loop (FRW_HttpServerSocketTask) reads and writes with them.
//
// Stateless: any thread.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpFraming.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpServerConstants.h"
#include "runtime/text/TMV_String.h"

// Request bodies are held in memory before a handler sees them, so a longer
// one is refused (declared) or cut off (chunked) and its connection closed:
// a client cannot make a connection hold more than this.
constexpr uint32_t FRW_HTTP_MAX_REQUEST_BODY = TMV_HTTP_SERVER_MAX_REQUEST_BODY;  // 2 MiB

// The interim answer that lets a client waiting on "Expect: 100-continue"
// send its body.
constexpr const char* FRW_HTTP_CONTINUE_RESPONSE = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr const char* FRW_HTTP_HEADER_EXPECT = "Expect";
constexpr const char* FRW_HTTP_EXPECT_CONTINUE = "100-continue";

constexpr const char* FRW_HTTP_HOST_LOCALHOST = "localhost";
// What a protocol text starts with, before its version.
constexpr const char* FRW_HTTP_PROTOCOL_NAME = "HTTP/";

class FRW_HttpServerFraming {
 public:
  // ---- Requests ----

  // Where the request's body ends, as the connection loop reads it: none for
  // a method of exactly "GET" or "HEAD" (letter case significant), whatever
  // the headers say; chunked when its transfer codings end in "chunked"
  // (TMV_HttpGetRequestBodyFraming); by its length when "Content-Length" is
  // above 0; none for a length of 0 or no "Content-Length" (bytes a client
  // sends after such a head start its next request).
  // TMV_ERROR_INVALID_FORMAT for transfer codings that do not end in
  // "chunked", TMV_ERROR_INVALID_PARAMETERS for a declared length above
  // FRW_HTTP_MAX_REQUEST_BODY: the request is not answered and its
  // connection closes. length is the declared length (0 unless by length).
  static TMV_Result GetRequestBodyFraming(const TMV_HttpRequest& request,
                                          TMV_HttpBodyFraming& framing, uint64_t& length);

  // Whether the request declares a body the loop leaves unread: a "GET" or
  // "HEAD" with a length above 0 or any transfer coding. Its bytes would be
  // read as the next request, so the connection closes after the answer.
  static bool LeavesBodyUnread(const TMV_HttpRequest& request);

  // Whether the client waits for "100 Continue" before it sends the body:
  // an "HTTP/1.1" request (letter case ignored) whose first "Expect" is
  // "100-continue" (letter case ignored). Asked only for a body that will
  // be read.
  static bool ExpectsContinue(const TMV_HttpRequest& request);

  // Whether the request may be answered by this device: its protocol is
  // one it serves (IsServedVersion), its head passes the runtime's server
  // checks (TMV_HttpCheckRequestHead: header names are tokens, an HTTP/1.1
  // request names exactly one "Host", any other at most one), and the
  // "Host" it names, when it names one, and the authority of a target in
  // absolute form (which replaces "Host" for its reader) are each accepted
  // by IsAcceptedHost with this machine's host name, and its transfer
  // codings are ones the device reads (ReadsCodings).
  // TMV_ERROR_HTTP_INVALID_HEAD otherwise: the answer is SetRefusalPage's
  // and the connection closes, before any body is read or a handler runs.
  // A page in a browser on the LAN can reach the device under a name of
  // its own (DNS rebinding) and would then drive it with same-origin
  // requests; control points use the IP literal of the device's LOCATION,
  // so none relies on more.
  static TMV_Result CheckRequestHead(const TMV_HttpRequest& request);

  // Whether the device reads the request's transfer codings: it has no
  // "Transfer-Encoding", or their list (TMV_HttpGetTransferCodings, every
  // line joined) is one "chunked" (letter case ignored), blanks around it
  // and empty members before it aside. Any other coding, one with
  // parameters, an empty member after it (which the body reader would take
  // for the final coding), or
  // "chunked" twice would leave a handler reading bytes that are not the
  // body the sender meant; a list of no coding at all names none it reads.
  static bool ReadsCodings(const TMV_HttpRequest& request);

  // Whether the protocol is exactly "HTTP/1.0" or "HTTP/1.1" (letter case
  // significant, as the protocol's name is).
  static bool IsServedVersion(const TMV_String& protocol);
  // Whether it names a later major version: "HTTP/" and a digit from 2 to
  // 9, alone or followed by "." and one digit ("HTTP/2", "HTTP/2.0").
  static bool IsLaterVersion(const TMV_String& protocol);

  // Whether a "Host" value names this device: an IPv4 literal or an IPv6
  // literal in brackets, "localhost" or the host name (both letter case
  // ignored; an empty host name names nothing), each optionally followed by
  // ":" and a port of up to five digits.
  static bool IsAcceptedHost(const TMV_String& host, const TMV_String& ownHostName);

  // ---- Responses ----

  // Completes the response's header list, in this order, before its head
  // is written:
  // 1. Entity headers: without an entity or a body stream, "Content-Length:
  //    0" unless a "Content-Length" is there; otherwise the entity's
  //    (TMV_HttpSetEntityHeaders, the length first). A header the handler
  //    set keeps its place and takes the entity's value.
  // 2. keepAlive, when it comes in set, stays set only when
  //    ResponseKeepsConnection.
  // 3. "Connection" as SetConnectionHeader says.
  // 4. "Server" FRW_DEFAULT_USER_AGENT, unless the response has one.
  // The first failure to set a header is returned.
  static TMV_Result CompleteResponseHead(TMV_HttpResponse& response, bool& keepAlive);

  // Whether the connection may carry another exchange after the response,
  // as its head reads: no "Connection" listing "close", and the body's end
  // declared (TMV_HttpDeclaresBodyEnd). A body that ends with the connection
  // ends it.
  static bool ResponseKeepsConnection(const TMV_HttpResponse& response);

  // Tells the client what happens to the connection, replacing a
  // "Connection" the handler set: an "HTTP/1.0" response (letter case
  // ignored) says "keep-alive" or "close"; any other says "close" when the
  // connection closes and nothing (adds no header) when it stays.
  static TMV_Result SetConnectionHeader(TMV_HttpResponse& response, bool keepAlive);

  // Turns the response into the answer for a refused head: 505 "HTTP
  // Version Not Supported" when the request (null when none was read) names
  // a later version (IsLaterVersion); 501 "Not Implemented" when its head
  // passes every check of CheckRequestHead but ReadsCodings; else 400 "Bad
  // Request"; see SetPage.
  static TMV_Result SetRefusalPage(TMV_HttpResponse& response, const TMV_HttpRequest* request);

  // Turns the response into the answer for a handler's failure:
  // TMV_ERROR_NO_SUCH_ITEM 404, TMV_ERROR_PERMISSION_DENIED 403, any other
  // 500; see SetPage.
  static TMV_Result SetErrorPage(TMV_HttpResponse& response, TMV_Result failure);
  // Sets status and reason (the protocol stays) and makes the page the
  // body, of type "text/html" with its length; headers already set stay.
  static TMV_Result SetPage(TMV_HttpResponse& response, int32_t status, const char* reason,
                            const char* page);

 private:
  FRW_HttpServerFraming() = delete;
};

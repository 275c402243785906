#include "upnp/http/FRW_HttpServerFraming.h"

#include <cstring>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/system/TMV_System.h"
#include "upnp/core/FRW_StackDefaults.h"

namespace {

// Digits of the longest port, 65535.
constexpr uint32_t kMaxPortDigits = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text from start on is empty, or ":" and at most five digits.
bool IsPortSuffix(const TMV_String& text, uint32_t start) {
  const uint32_t length = text.GetLength();
  if (start == length) return true;
  if (text.GetChars()[start] != ':') return false;
  if (length - start - 1 > kMaxPortDigits) return false;
  for (uint32_t i = start + 1; i < length; ++i) {
    if (!IsDigit(text.GetChars()[i])) return false;
  }
  return true;
}

bool ParsesAs(const TMV_String& text, bool ipv6) {
  TMV_IpAddress address;
  return TMV_Succeeded(address.Parse(text.GetChars())) && address.IsIpv6() == ipv6;
}

// Whether the host text names this device. The machine's name is asked for
// only when the literals do not match: it costs a system call, and control
// points send literals. It is kept in ownHostName for the next text.
bool NamesThisDevice(const TMV_String& host, TMV_String& ownHostName) {
  if (FRW_HttpServerFraming::IsAcceptedHost(host, TMV_String())) return true;
  // Without the machine's name only the literals and "localhost" pass.
  if (ownHostName.IsEmpty() && TMV_Failed(TMV_System::GetHostName(ownHostName))) {
    ownHostName.Clear();
  }
  return FRW_HttpServerFraming::IsAcceptedHost(host, ownHostName);
}

// Every check of CheckRequestHead but the codings.
TMV_Result CheckHeadBesidesCodings(const TMV_HttpRequest& request) {
  // A protocol read loosely ("HTTP/1.1x") could be read otherwise on the
  // way; the device speaks the two it names and no other.
  if (!FRW_HttpServerFraming::IsServedVersion(request.GetProtocol())) {
    return TMV_ERROR_HTTP_INVALID_HEAD;
  }
  TMV_Result result = TMV_HttpCheckRequestHead(request);
  if (TMV_Failed(result)) return result;
  TMV_String ownHostName;
  TMV_String authority;
  if (request.GetTargetAuthority(authority) && !NamesThisDevice(authority, ownHostName)) {
    return TMV_ERROR_HTTP_INVALID_HEAD;
  }
  const TMV_String* host = request.GetHeaders().GetHeaderValue(TMV_HTTP_HEADER_HOST);
  // An HTTP/1.0 request may name no host; it reaches the device by address.
  if (host != nullptr && !NamesThisDevice(*host, ownHostName)) return TMV_ERROR_HTTP_INVALID_HEAD;
  return TMV_SUCCESS;
}

}  // namespace

TMV_Result FRW_HttpServerFraming::GetRequestBodyFraming(const TMV_HttpRequest& request,
                                                        TMV_HttpBodyFraming& framing,
                                                        uint64_t& length) {
  framing = TMV_HTTP_BODY_NONE;
  length = 0;
  const TMV_String& method = request.GetMethod();
  if (method == TMV_HTTP_METHOD_GET || method == TMV_HTTP_METHOD_HEAD) return TMV_SUCCESS;
  TMV_HttpBodyFraming found = TMV_HTTP_BODY_NONE;
  TMV_Result result = TMV_HttpGetRequestBodyFraming(request, found);
  if (TMV_Failed(result)) return result;
  if (found == TMV_HTTP_BODY_CHUNKED) {
    framing = found;
    return TMV_SUCCESS;
  }
  if (found != TMV_HTTP_BODY_LENGTH) return TMV_SUCCESS;
  // The head's lengths were checked when it was read: all digits, and equal
  // when repeated.
  TMV_HttpEntity entity(request.GetHeaders());
  if (entity.GetContentLength() == 0) return TMV_SUCCESS;
  if (entity.GetContentLength() > FRW_HTTP_MAX_REQUEST_BODY) return TMV_ERROR_INVALID_PARAMETERS;
  framing = TMV_HTTP_BODY_LENGTH;
  length = entity.GetContentLength();
  return TMV_SUCCESS;
}

bool FRW_HttpServerFraming::LeavesBodyUnread(const TMV_HttpRequest& request) {
  const TMV_String& method = request.GetMethod();
  if (method != TMV_HTTP_METHOD_GET && method != TMV_HTTP_METHOD_HEAD) return false;
  TMV_HttpBodyFraming framing = TMV_HTTP_BODY_NONE;
  if (TMV_Failed(TMV_HttpGetRequestBodyFraming(request, framing))) return true;
  if (framing == TMV_HTTP_BODY_CHUNKED) return true;
  return framing == TMV_HTTP_BODY_LENGTH &&
         TMV_HttpEntity(request.GetHeaders()).GetContentLength() != 0;
}

bool FRW_HttpServerFraming::ExpectsContinue(const TMV_HttpRequest& request) {
  if (!TMV_HttpIsVersion11(request.GetProtocol())) return false;
  const TMV_String* expect = request.GetHeaders().GetHeaderValue(FRW_HTTP_HEADER_EXPECT);
  return expect != nullptr && expect->Compare(FRW_HTTP_EXPECT_CONTINUE, true) == 0;
}

TMV_Result FRW_HttpServerFraming::CheckRequestHead(const TMV_HttpRequest& request) {
  TMV_Result result = CheckHeadBesidesCodings(request);
  if (TMV_Failed(result)) return result;
  if (!ReadsCodings(request)) return TMV_ERROR_HTTP_INVALID_HEAD;
  return TMV_SUCCESS;
}

bool FRW_HttpServerFraming::ReadsCodings(const TMV_HttpRequest& request) {
  const TMV_HttpHeaderList& headers = request.GetHeaders();
  if (headers.GetHeader(TMV_HTTP_HEADER_TRANSFER_ENCODING) == nullptr) return true;
  const TMV_String codings = TMV_HttpGetTransferCodings(headers);
  // The body reader takes the list's last member as the final coding, so an
  // empty member after the chunked one would leave the body unread and the
  // request unanswered: such a list is refused here with the others.
  if (!TMV_HttpTokenListEndsWith(codings.GetChars(), TMV_HTTP_TOKEN_CHUNKED)) return false;
  uint32_t chunked = 0;
  for (TMV_String coding : codings.Split(",")) {
    coding.Trim(" \t");
    if (coding.IsEmpty()) continue;
    if (coding.Compare(TMV_HTTP_TOKEN_CHUNKED, true) != 0) return false;
    ++chunked;
  }
  return chunked == 1;
}

bool FRW_HttpServerFraming::IsServedVersion(const TMV_String& protocol) {
  return protocol == TMV_HTTP_PROTOCOL_1_0 || protocol == TMV_HTTP_PROTOCOL_1_1;
}

bool FRW_HttpServerFraming::IsLaterVersion(const TMV_String& protocol) {
  const char* name = FRW_HTTP_PROTOCOL_NAME;
  const uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
  const uint32_t length = protocol.GetLength();
  if (length != nameLength + 1 && length != nameLength + 3) return false;
  if (!protocol.StartsWith(name)) return false;
  const char* version = protocol.GetChars() + nameLength;
  if (version[0] < '2' || version[0] > '9') return false;
  return length == nameLength + 1 || (version[1] == '.' && IsDigit(version[2]));
}

bool FRW_HttpServerFraming::IsAcceptedHost(const TMV_String& host, const TMV_String& ownHostName) {
  if (host.IsEmpty()) return false;
  if (host.GetChars()[0] == '[') {
    const int32_t close = host.Find(']');
    if (close < 0) return false;
    TMV_String literal = host.SubString(1, static_cast<size_t>(close) - 1);
    return ParsesAs(literal, true) && IsPortSuffix(host, static_cast<uint32_t>(close) + 1);
  }
  const int32_t colon = host.Find(':');
  const uint32_t end = colon < 0 ? host.GetLength() : static_cast<uint32_t>(colon);
  if (!IsPortSuffix(host, end)) return false;
  TMV_String name = host.SubString(0, end);
  if (name.IsEmpty()) return false;
  if (name.Compare(FRW_HTTP_HOST_LOCALHOST, true) == 0) return true;
  if (!ownHostName.IsEmpty() && name.Compare(ownHostName.GetChars(), true) == 0) return true;
  return ParsesAs(name, false);
}

TMV_Result FRW_HttpServerFraming::CompleteResponseHead(TMV_HttpResponse& response,
                                                       bool& keepAlive) {
  TMV_HttpHeaderList& headers = response.GetHeaders();
  const TMV_HttpEntity* entity = response.GetEntity();
  TMV_Result result = TMV_SUCCESS;
  if (entity == nullptr || !entity->HasInputStream()) {
    result = headers.SetHeader(TMV_HTTP_HEADER_CONTENT_LENGTH, "0", false);
  } else {
    result = TMV_HttpSetEntityHeaders(headers, *entity, TMV_HTTP_LENGTH_FIRST);
  }
  if (TMV_Failed(result)) return result;
  if (keepAlive) keepAlive = ResponseKeepsConnection(response);
  result = SetConnectionHeader(response, keepAlive);
  if (TMV_Failed(result)) return result;
  return headers.SetHeader(TMV_HTTP_HEADER_SERVER, FRW_DEFAULT_USER_AGENT, false);
}

bool FRW_HttpServerFraming::ResponseKeepsConnection(const TMV_HttpResponse& response) {
  const TMV_HttpHeaderList& headers = response.GetHeaders();
  return !headers.HasToken(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE) &&
         TMV_HttpDeclaresBodyEnd(headers);
}

TMV_Result FRW_HttpServerFraming::SetConnectionHeader(TMV_HttpResponse& response, bool keepAlive) {
  TMV_HttpHeaderList& headers = response.GetHeaders();
  if (response.GetProtocol().Compare(TMV_HTTP_PROTOCOL_1_0, true) == 0) {
    return headers.SetHeader(TMV_HTTP_HEADER_CONNECTION,
                             keepAlive ? TMV_HTTP_TOKEN_KEEP_ALIVE : TMV_HTTP_TOKEN_CLOSE);
  }
  if (keepAlive) return TMV_SUCCESS;
  return headers.SetHeader(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE);
}

TMV_Result FRW_HttpServerFraming::SetRefusalPage(TMV_HttpResponse& response,
                                                 const TMV_HttpRequest* request) {
  if (request != nullptr && IsLaterVersion(request->GetProtocol())) {
    return SetPage(response, TMV_HTTP_STATUS_VERSION_NOT_SUPPORTED,
                   TMV_HTTP_REASON_VERSION_NOT_SUPPORTED, TMV_HTTP_PAGE_505);
  }
  // A head that breaks a rule besides its codings is a bad request first.
  // The codings are looked at first: most refused heads have none, and the
  // other checks read the host name.
  if (request != nullptr && !ReadsCodings(*request) &&
      TMV_Succeeded(CheckHeadBesidesCodings(*request))) {
    return SetPage(response, TMV_HTTP_STATUS_NOT_IMPLEMENTED, TMV_HTTP_REASON_NOT_IMPLEMENTED,
                   TMV_HTTP_PAGE_501);
  }
  return SetPage(response, TMV_HTTP_STATUS_BAD_REQUEST, TMV_HTTP_REASON_BAD_REQUEST,
                 TMV_HTTP_PAGE_400);
}

TMV_Result FRW_HttpServerFraming::SetErrorPage(TMV_HttpResponse& response, TMV_Result failure) {
  if (failure == TMV_ERROR_NO_SUCH_ITEM) {
    return SetPage(response, TMV_HTTP_STATUS_NOT_FOUND, TMV_HTTP_REASON_NOT_FOUND,
                   TMV_HTTP_PAGE_404);
  }
  if (failure == TMV_ERROR_PERMISSION_DENIED) {
    return SetPage(response, TMV_HTTP_STATUS_FORBIDDEN, TMV_HTTP_REASON_FORBIDDEN,
                   TMV_HTTP_PAGE_403);
  }
  return SetPage(response, TMV_HTTP_STATUS_INTERNAL_ERROR, TMV_HTTP_REASON_INTERNAL_ERROR,
                 TMV_HTTP_PAGE_500);
}

TMV_Result FRW_HttpServerFraming::SetPage(TMV_HttpResponse& response, int32_t status,
                                          const char* reason, const char* page) {
  TMV_Result result = response.SetStatus(status, reason);
  if (TMV_Failed(result)) return result;
  TMV_HttpEntity* entity = response.GetEntity();
  if (entity == nullptr) {
    entity = new TMV_HttpEntity();
    result = response.SetEntity(entity);
    if (TMV_Failed(result)) return result;
  }
  result = entity->SetInputStream(page);
  if (TMV_Succeeded(result)) result = entity->SetContentType(TMV_HTTP_MEDIA_TYPE_HTML);
  return result;
}

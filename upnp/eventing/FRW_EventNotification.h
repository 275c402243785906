// An incoming NOTIFY as a control point reads it: the SID and SEQ of the
// subscription it belongs to and its property set as text. The device side
// never receives NOTIFYs; this is offered for a control point.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/text/TMV_String.h"

class TMV_HttpRequest;
class TMV_HttpResponse;

// A value: used by one thread at a time.
class FRW_EventNotification {
 public:
  // Reads the request into a new notification, which the caller then owns.
  // A missing or empty "SID" fails; with one, a missing or empty "NT" or
  // "NTS" sets the response to 400 "Bad request" and fails; "NT" must be
  // "upnp:event" and "NTS" "upnp:propchange" (letter case ignored). "SEQ"
  // is read as an unsigned 32-bit number (blanks skipped, digits up to the
  // first other character; 0 when missing or not a number). The body must
  // read as text. Any failure gives TMV_FAILURE and a null notification, and
  // a response still at 200 gets 412 "Precondition Failed".
  static TMV_Result Parse(const TMV_HttpRequest& request, TMV_HttpResponse& response,
                          FRW_EventNotification*& notification);

  const TMV_HttpUrl& GetRequestUrl() const { return m_requestUrl; }
  const TMV_String& GetSID() const { return m_sid; }
  uint32_t GetEventKey() const { return m_eventKey; }
  // The property set as it came.
  const TMV_String& GetXmlBody() const { return m_xmlBody; }

 private:
  explicit FRW_EventNotification(const TMV_HttpUrl& url) : m_requestUrl(url), m_eventKey(0) {}

  TMV_HttpUrl m_requestUrl;
  TMV_String m_sid;
  uint32_t m_eventKey;
  TMV_String m_xmlBody;
};

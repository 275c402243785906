// The fixed words of GENA, the eventing protocol on top of HTTP: its
// methods, header names and values, the words of a NOTIFY body, and the
// status codes of its answers with the reason texts each answer carries.
// What HTTP itself fixes is in runtime/http/TMV_HttpConstants.h.
#pragma once

#include <cstdint>

// ---- Methods ----

constexpr const char* FRW_GENA_METHOD_SUBSCRIBE = "SUBSCRIBE";
constexpr const char* FRW_GENA_METHOD_UNSUBSCRIBE = "UNSUBSCRIBE";
constexpr const char* FRW_GENA_METHOD_NOTIFY = "NOTIFY";

// ---- Header names (looked up ignoring letter case) ----

constexpr const char* FRW_GENA_HEADER_CALLBACK = "CALLBACK";
constexpr const char* FRW_GENA_HEADER_NT = "NT";
constexpr const char* FRW_GENA_HEADER_NTS = "NTS";
constexpr const char* FRW_GENA_HEADER_SID = "SID";
constexpr const char* FRW_GENA_HEADER_SEQ = "SEQ";
constexpr const char* FRW_GENA_HEADER_TIMEOUT = "TIMEOUT";

// ---- Header values ----

constexpr const char* FRW_GENA_NT_EVENT = "upnp:event";
constexpr const char* FRW_GENA_NTS_PROPCHANGE = "upnp:propchange";
constexpr const char* FRW_GENA_SID_PREFIX = "uuid:";
constexpr const char* FRW_GENA_TIMEOUT_PREFIX = "Second-";
constexpr const char* FRW_GENA_TIMEOUT_INFINITE = "Second-infinite";
// Every NOTIFY names its sender so.
constexpr const char* FRW_GENA_USER_AGENT = "Tamsvik/1.1.3";

// ---- The NOTIFY body ----

constexpr const char* FRW_GENA_EVENT_NAMESPACE = "urn:schemas-upnp-org:event-1-0";
constexpr const char* FRW_GENA_CONTENT_TYPE = "text/xml; charset=\"utf-8\"";
constexpr const char* FRW_GENA_LAST_CHANGE = "LastChange";

// ---- Status codes of the answers, and their reasons ----
// Control points have long seen each answer with its own spelling of the
// reason, so each keeps it.

// No subscription with that SID, a CALLBACK no NOTIFY may go to, or, from
// a control point, a NOTIFY it takes for no subscription of its own: the
// sender of NOTIFYs ends that subscription.
constexpr int32_t FRW_GENA_STATUS_PRECONDITION_FAILED = 412;
constexpr const char* FRW_GENA_REASON_PRECONDITION_FAILED = "Precondition Failed";
// The device host's own refusal of a SUBSCRIBE or UNSUBSCRIBE whose headers
// do not make one (no NT or CALLBACK, no SID).
constexpr const char* FRW_GENA_REASON_HEADERS_REFUSED = "Precondition failed";
// Headers that contradict each other (a SID beside NT or CALLBACK), or a
// request to no event URL.
constexpr int32_t FRW_GENA_STATUS_BAD_REQUEST = 400;
constexpr const char* FRW_GENA_REASON_BAD_REQUEST = "Bad Request";
// A control point's answer to a NOTIFY without NT or NTS.
constexpr const char* FRW_GENA_REASON_BAD_NOTIFY = "Bad request";
// A service with no room for another subscription, or no SID to give.
constexpr int32_t FRW_GENA_STATUS_INTERNAL_SERVER_ERROR = 500;
constexpr const char* FRW_GENA_REASON_INTERNAL_SERVER_ERROR = "Internal Server Error";

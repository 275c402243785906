// The counted bounds of GENA eventing and the times a service's eventing
// runs by, which tests shorten. Its words on the wire are in
// FRW_GenaConstants.h.
#pragma once

#include <cstdint>

#include "runtime/http/TMV_HttpClient.h"

// ---- Counted bounds ----

// A service holds at most this many subscriptions; the next is refused.
constexpr uint32_t FRW_GENA_MAX_SUBSCRIBERS = 31;
// One remote address holds at most this many on a service: a control point
// that keeps subscribing without cancelling replaces its own oldest rather
// than filling the service.
constexpr uint32_t FRW_GENA_MAX_SUBSCRIBERS_PER_ADDRESS = 8;
// What one subscriber may have waiting: a receiver slower than the events
// ends its subscription instead of holding memory without end.
constexpr uint32_t FRW_GENA_MAX_PENDING_NOTIFIES = 32;
constexpr uint64_t FRW_GENA_MAX_PENDING_BODY_BYTES = 8 * 1024 * 1024;
// Deliveries in a row that did not complete (no connection, a write that
// failed or timed out, a reset, an answer cut short or stalled once begun)
// before a subscription counts as dead. Any answer, whatever its status,
// completes one. An answer given up counts neither way: one that had not
// begun by the deadline, or, while later NOTIFYs waited, by the answer wait
// below; the request reached the receiver's host whole.
constexpr uint32_t FRW_GENA_MAX_INCOMPLETE_DELIVERIES = 5;
// Name resolutions of CALLBACK hosts in flight at once, process-wide: the
// system resolver cannot be cancelled, so a resolution that outlives its
// wait keeps its thread until it returns, and these are all it may keep.
constexpr int32_t FRW_GENA_MAX_RESOLUTIONS_IN_FLIGHT = 2;

// The HTTP client of each subscriber's deliveries.
constexpr int32_t FRW_GENA_NOTIFY_IO_TIMEOUT_MS = 30000;
constexpr int32_t FRW_GENA_NOTIFY_NAME_RESOLUTION_TIMEOUT_MS = 60000;
constexpr int32_t FRW_GENA_NOTIFY_REDIRECT_LIMIT = 20;

// The times of one service's eventing, in milliseconds. The defaults are the
// system's; tests shorten them. A value type; the service keeps one under
// its lock and hands copies to its subscribers.
struct FRW_EventingConfig {
  // The event task's pass interval.
  int32_t passIntervalMs = 100;
  // Events still go to a subscription this long after its lease ended; the
  // first pass after that drops it. A renewal is refused from the lease's
  // end on.
  int32_t expiryGraceMs = 30000;
  // All name resolutions of one CALLBACK header together.
  int32_t callbackResolutionMs = 2000;
  // One whole NOTIFY exchange: connect, request, answer and its drained body.
  int32_t deliveryDeadlineMs = 30000;
  // Connecting for one NOTIFY, within the exchange's deadline.
  int32_t deliveryConnectMs = 2000;
  // While later NOTIFYs wait, the answer to one written whole is awaited
  // this long from its write (an answer under way, to the deadline), and then given up with its
  // connection: some control points read every NOTIFY and never answer, and would otherwise take
  // one event per delivery deadline. With nothing waiting, the answer is awaited to the deadline,
  // so a slow answerer keeps its connection; one that has not begun by then is given up alike.
  int32_t answerWaitWhileQueuedMs = 1000;
  // A seam for tests: when set, each delivery connects through it instead of
  // to the address accepted at SUBSCRIBE. Not owned: it must outlive every
  // subscriber made while it is set.
  TMV_HttpClient::Connector* connector = nullptr;
};

/*
 * Two admission policies for the HTTP server share this file. FRW_HttpPeerLimit keeps a
 * per-address connection count under its own lock. Each FRW_HttpConnectionState records one
 * connection's phase and its start time behind a small lock. FRW_HttpServedConnections lists those
 * states and, under its list lock, takes each state's lock through Get and CloseIfWaitingSince,
 * never the reverse. Closing marks the state closed and cancels its socket, so the connection task
 * sees false from its next Begin or Progressed call.
 */
#include "upnp/http/FRW_HttpAdmission.h"

#include "runtime/net/TMV_Socket.h"

// ---- FRW_HttpPeerLimit ----

FRW_HttpPeerLimit::FRW_HttpPeerLimit(int32_t maxPerPeer) : m_maxPerPeer(maxPerPeer) {}

TMV_IpAddress FRW_HttpPeerLimit::CountedAs(const TMV_IpAddress& address) {
  if (!address.IsV4Mapped()) return address;
  const uint8_t* bytes = address.AsBytes();
  return TMV_IpAddress(bytes[12], bytes[13], bytes[14], bytes[15]);
}

bool FRW_HttpPeerLimit::TryAdd(const TMV_IpAddress& address) {
  const TMV_IpAddress counted = CountedAs(address);
  TMV_MutexLocker locker(m_lock);
  for (Entry& entry : m_entries) {
    if (entry.address != counted) continue;
    // With the default limit of 32, the 33rd connection from one host is refused here until one of
    // the others is removed.
    if (entry.count >= m_maxPerPeer) return false;
    ++entry.count;
    return true;
  }
  // Reached only for an address with no entry; a limit of zero or less therefore refuses every
  // address.
  if (m_maxPerPeer <= 0) return false;
  // An entry is a few dozen bytes; failing to list one refuses the
  // connection rather than leaving it uncounted.
  return TMV_Succeeded(m_entries.Add(Entry{counted, 1}));
}

// An address with no entry is passed over silently, so an unmatched Remove changes nothing.
void FRW_HttpPeerLimit::Remove(const TMV_IpAddress& address) {
  const TMV_IpAddress counted = CountedAs(address);
  TMV_MutexLocker locker(m_lock);
  for (auto* node = m_entries.GetFirstNode(); node != nullptr; node = node->GetNext()) {
    Entry& entry = node->GetItem();
    if (entry.address != counted) continue;
    // The node goes with its last connection, so the list stays as short
    // as the connections being served.
    if (--entry.count == 0) (void)m_entries.Erase(node);  // a listed node
    return;
  }
}

int32_t FRW_HttpPeerLimit::GetCount(const TMV_IpAddress& address) const {
  const TMV_IpAddress counted = CountedAs(address);
  TMV_MutexLocker locker(m_lock);
  for (const Entry& entry : m_entries) {
    if (entry.address == counted) return entry.count;
  }
  return 0;
}

// ---- FRW_HttpConnectionState ----

FRW_HttpConnectionState::FRW_HttpConnectionState(TMV_Socket* socket)
    : m_socket(socket),
      m_phase(FRW_HTTP_PHASE_FIRST_REQUEST),
      m_since(TMV_Deadline::Now()),
      m_closed(false) {}

bool FRW_HttpConnectionState::Begin(FRW_HttpConnectionPhase phase, TMV_TimeStamp since) {
  TMV_MutexLocker locker(m_lock);
  if (m_closed) return false;
  m_phase = phase;
  m_since = since;
  return true;
}

bool FRW_HttpConnectionState::Progressed(TMV_TimeStamp at) {
  TMV_MutexLocker locker(m_lock);
  if (m_closed) return false;
  // Only a writing wait is renewed; any other phase keeps the time its wait began.
  if (m_phase == FRW_HTTP_PHASE_WRITING) m_since = at;
  return true;
}

bool FRW_HttpConnectionState::Get(FRW_HttpConnectionPhase& phase, TMV_TimeStamp& since) const {
  TMV_MutexLocker locker(m_lock);
  phase = m_phase;
  since = m_since;
  return !m_closed;
}

bool FRW_HttpConnectionState::CloseIfWaitingSince(TMV_TimeStamp since) {
  TMV_MutexLocker locker(m_lock);
  // Comparing since with the caller's earlier reading detects a phase change or a renewed wait
  // between that read and this close.
  if (m_closed || m_phase == FRW_HTTP_PHASE_BUSY || m_since != since) return false;
  m_closed = true;
  // Cancelling never blocks, and fails only for a socket already closed,
  // which blocks nobody.
  if (m_socket != nullptr) (void)m_socket->Cancel(true);
  return true;
}

// ---- FRW_HttpServedConnections ----

void FRW_HttpServedConnections::List(FRW_HttpConnectionState* state) {
  TMV_MutexLocker locker(m_lock);
  // A list add fails only when memory runs out, which throws.
  (void)m_states.Add(state);
}

void FRW_HttpServedConnections::Unlist(FRW_HttpConnectionState* state) {
  TMV_MutexLocker locker(m_lock);
  // Not listed: nothing to take off.
  (void)m_states.Remove(state);
}

bool FRW_HttpServedConnections::CloseLongestWaiting(TMV_TimeStamp now, TMV_TimeStamp minimum,
                                                    TMV_Deadline& qualifies) {
  TMV_MutexLocker locker(m_lock);
  // Each pass rescans the whole list under the list lock; a pass ends the call unless the chosen
  // state changed after being read.
  for (;;) {
    FRW_HttpConnectionState* longest = nullptr;
    TMV_TimeStamp longestSince;
    for (FRW_HttpConnectionState* state : m_states) {
      FRW_HttpConnectionPhase phase = FRW_HTTP_PHASE_BUSY;
      TMV_TimeStamp since;
      if (!state->Get(phase, since) || phase == FRW_HTTP_PHASE_BUSY) continue;
      // The strict comparison keeps the earlier-listed state on a tie.
      if (longest == nullptr || since < longestSince) {
        longest = state;
        longestSince = since;
      }
    }
    if (longest == nullptr) {
      qualifies = TMV_Deadline::Never();
      return false;
    }
    // Since at 10 s with a minimum of 5 s: at 14 s the wait is 4 s, so nothing closes and
    // qualifies is 15 s; at exactly 15 s it still does not close.
    if (now - longestSince <= minimum) {
      qualifies = TMV_Deadline::At(longestSince + minimum);
      return false;
    }
    // Its wait may have ended since it was read: then look again.
    if (longest->CloseIfWaitingSince(longestSince)) {
      ++m_closed;
      return true;
    }
  }
}

int32_t FRW_HttpServedConnections::GetCount(FRW_HttpConnectionPhase phase) const {
  TMV_MutexLocker locker(m_lock);
  int32_t count = 0;
  for (FRW_HttpConnectionState* state : m_states) {
    FRW_HttpConnectionPhase current = FRW_HTTP_PHASE_BUSY;
    TMV_TimeStamp since;
    // A closed state makes Get return false, so it is left out of every phase's count.
    if (state->Get(current, since) && current == phase) ++count;
  }
  return count;
}

int64_t FRW_HttpServedConnections::GetClosedCount() const {
  TMV_MutexLocker locker(m_lock);
  return m_closed;
}

#include "upnp/core/FRW_StackDefaults.h"

namespace {

constexpr int64_t kDefaultLeaseSeconds = 1800;
// Two hops: announcements cross at most one router, as UPnP asks.
constexpr int32_t kAnnounceTtl = 2;

// Built before main runs, so a thread started later never races the
// construction; GetInstance makes it first when another static initialiser
// asks earlier.
FRW_StackDefaults& g_builtBeforeMain = FRW_StackDefaults::GetInstance();

}  // namespace

FRW_StackDefaults& FRW_StackDefaults::GetInstance() {
  static FRW_StackDefaults instance;
  return instance;
}

// The handles start empty and thread-safe; the objects go in in the order
// user agent, device lease, subscription lease.
FRW_StackDefaults::FRW_StackDefaults() : m_announceTtl(kAnnounceTtl) {
  m_userAgent = new TMV_String(FRW_DEFAULT_USER_AGENT);
  m_deviceLease = new TMV_TimeStamp(TMV_TimeStamp::FromSeconds(kDefaultLeaseSeconds));
  m_subscriptionLease = new TMV_TimeStamp(TMV_TimeStamp::FromSeconds(kDefaultLeaseSeconds));
}

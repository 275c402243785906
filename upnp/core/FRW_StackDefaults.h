// The device stack's default values: announcement and subscription leases,
// the text by which the stack names itself to peers, and the multicast
// time-to-live of SSDP announcements.
#pragma once

#include <cstdint>

#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/text/TMV_String.h"

// The fallback name of the stack in User-Agent and Server texts.
constexpr const char* FRW_DEFAULT_USER_AGENT = "UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13";

// One process-wide object, built before main and destroyed at exit. Its
// values are set by the constructor and never change, so any thread may read
// them without a lock: the handles are thread-safe, so concurrent copies of
// one handle are safe, and a copy keeps its object alive past the exit.
class FRW_StackDefaults {
 public:
  static FRW_StackDefaults& GetInstance();

  FRW_StackDefaults(const FRW_StackDefaults&) = delete;
  FRW_StackDefaults& operator=(const FRW_StackDefaults&) = delete;

  // 1800 s: the lease a device announces; also replaces a lease under 10 s.
  TMV_Reference<TMV_TimeStamp> GetDefaultDeviceLease() const { return m_deviceLease; }
  // 1800 s: the lease granted to a new or renewed event subscription.
  TMV_Reference<TMV_TimeStamp> GetDefaultSubscriptionLease() const { return m_subscriptionLease; }
  // FRW_DEFAULT_USER_AGENT: the User-Agent of the stack's HTTP clients.
  TMV_Reference<TMV_String> GetDefaultUserAgent() const { return m_userAgent; }
  // 2: the multicast time-to-live of SSDP announcements.
  int32_t GetAnnounceTtl() const { return m_announceTtl; }

 private:
  FRW_StackDefaults();
  // The members go in reverse order: user agent, subscription lease, device
  // lease.
  ~FRW_StackDefaults() = default;

  TMV_Reference<TMV_TimeStamp> m_deviceLease;        // written by the constructor only
  TMV_Reference<TMV_TimeStamp> m_subscriptionLease;  // written by the constructor only
  TMV_Reference<TMV_String> m_userAgent;             // written by the constructor only
  int32_t m_announceTtl;                             // written by the constructor only
};

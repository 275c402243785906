/*
 * Checks FRW_StackDefaults, one instance reached through GetInstance that hands out
 * reference-counted defaults: two 1800-second leases, a user agent string and an announce TTL of
 * 2.
 */
#include "upnp/core/FRW_StackDefaults.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(StackDefaults, holds_the_leases_the_user_agent_and_the_announce_ttl) {
  const FRW_StackDefaults& defaults = FRW_StackDefaults::GetInstance();
  EXPECT_EQ(&defaults, &FRW_StackDefaults::GetInstance());
  // The millisecond values divided by 1000 compare as whole seconds.
  EXPECT_EQ(1800, defaults.GetDefaultDeviceLease()->ToMilliseconds() / 1000);
  EXPECT_EQ(1800, defaults.GetDefaultSubscriptionLease()->ToMilliseconds() / 1000);
  EXPECT_STREQ("UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13",
               defaults.GetDefaultUserAgent()->GetChars());
  EXPECT_EQ(2, defaults.GetAnnounceTtl());
  // Two leases of equal value are distinct objects.
  EXPECT_NE(defaults.GetDefaultDeviceLease().AsPointer(),
            defaults.GetDefaultSubscriptionLease().AsPointer());
}

// Four threads each take 1000 copies of the references at once. Every copy must point at the
// string the main thread saw, and no lease copy may be null.
TEST(StackDefaults, copies_on_many_threads_share_one_object) {
  const FRW_StackDefaults& defaults = FRW_StackDefaults::GetInstance();
  const TMV_String* agent = defaults.GetDefaultUserAgent().AsPointer();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        TMV_Reference<TMV_String> copy = defaults.GetDefaultUserAgent();
        EXPECT_EQ(agent, copy.AsPointer());
        TMV_Reference<TMV_TimeStamp> lease = defaults.GetDefaultSubscriptionLease();
        EXPECT_FALSE(lease.IsNull());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

#include "runtime/system/TMV_SingletonLock.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Configured {
  int value = 0;  // set after construction, as a singleton's set-up would
};

TEST(SingletonLock, is_one_process_wide_mutex) {
  EXPECT_EQ(&TMV_SingletonLock::GetInstance(), &TMV_SingletonLock::GetInstance());
}

// Many threads race for a slot: one creation, and every thread sees the
// object only with its set-up done. TSan reports a publication before set-up.
TEST(SingletonLock, racing_first_uses_create_once_and_see_a_finished_object) {
  static std::atomic<Configured*> slot{nullptr};
  std::atomic<int> creations{0};
  std::atomic<bool> go{false};
  std::vector<Configured*> seen(8, nullptr);
  std::vector<int> values(8, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      Configured* object = TMV_GetSingleton(slot, [&] {
        creations.fetch_add(1);
        Configured* created = new Configured();
        std::this_thread::yield();
        created->value = 42;
        return created;
      });
      seen[i] = object;
      values[i] = object->value;
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(1, creations.load());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[0], seen[i]);
    EXPECT_EQ(42, values[i]);
  }
  // Emptied again, so a repeated run starts from an empty slot.
  delete slot.exchange(nullptr);
}

TEST(SingletonLock, failed_creation_is_not_published_and_is_tried_again) {
  static std::atomic<Configured*> slot{nullptr};
  int attempts = 0;
  auto create = [&]() -> Configured* {
    ++attempts;
    return attempts == 1 ? nullptr : new Configured();
  };
  EXPECT_EQ(nullptr, TMV_GetSingleton(slot, create));
  Configured* object = TMV_GetSingleton(slot, create);
  EXPECT_NE(nullptr, object);
  EXPECT_EQ(object, TMV_GetSingleton(slot, create));
  EXPECT_EQ(2, attempts);
  delete slot.exchange(nullptr);
}

}  // namespace

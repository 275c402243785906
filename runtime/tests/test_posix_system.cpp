#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "runtime/system/TMV_PosixSystem.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(PosixSystem, timespecs_keep_the_fraction_positive) {
  struct Row {
    int line;
    int64_t nanoseconds;
    time_t seconds;
    long fraction;
  } rows[] = {
      {__LINE__, 0, 0, 0},
      {__LINE__, 2500000000, 2, 500000000},
      {__LINE__, -500000000, -1, 500000000},
      {__LINE__, -1000000000, -1, 0},
      {__LINE__, -1, -1, 999999999},
      {__LINE__, INT64_MAX, 9223372036, 854775807},
      {__LINE__, INT64_MIN, -9223372037, 145224192},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    struct timespec value =
        TMV_PosixSystem::ToTimespec(TMV_TimeStamp::FromNanoseconds(row.nanoseconds));
    EXPECT_EQ(row.seconds, value.tv_sec);
    EXPECT_EQ(row.fraction, value.tv_nsec);
  }
}

class MonotonicCondition : public testing::Test {
 protected:
  void SetUp() override {
    pthread_mutex_init(&m_mutex, nullptr);
    ASSERT_EQ(TMV_SUCCESS, TMV_PosixSystem::InitMonotonicCondition(&m_condition));
  }
  void TearDown() override {
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
  }

  pthread_mutex_t m_mutex;
  pthread_cond_t m_condition;
};

// A condition on the wall clock would read the monotonic deadline as a date
// in 1970 and time out at once; this one must wait the full interval.
TEST_F(MonotonicCondition, timed_wait_lasts_until_the_monotonic_deadline) {
  auto start = steady_clock::now();
  TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(100);
  pthread_mutex_lock(&m_mutex);
  TMV_Result result;
  do {
    result = TMV_PosixSystem::WaitCondition(&m_condition, &m_mutex, deadline);
  } while (result == TMV_SUCCESS);
  pthread_mutex_unlock(&m_mutex);
  EXPECT_EQ(TMV_ERROR_TIMEOUT, result);
  EXPECT_GE(steady_clock::now() - start, milliseconds(100));
  EXPECT_TRUE(deadline.HasPassed());
}

TEST_F(MonotonicCondition, a_passed_deadline_times_out_at_once) {
  pthread_mutex_lock(&m_mutex);
  EXPECT_EQ(TMV_ERROR_TIMEOUT, TMV_PosixSystem::WaitCondition(&m_condition, &m_mutex,
                                                              TMV_Deadline::AfterMilliseconds(0)));
  pthread_mutex_unlock(&m_mutex);
}

TEST_F(MonotonicCondition, a_signal_wakes_a_wait_without_limit) {
  bool ready = false;  // guarded by m_mutex
  std::thread waker([&] {
    pthread_mutex_lock(&m_mutex);
    ready = true;
    pthread_cond_broadcast(&m_condition);
    pthread_mutex_unlock(&m_mutex);
  });
  pthread_mutex_lock(&m_mutex);
  TMV_Result result = TMV_SUCCESS;
  while (!ready && result == TMV_SUCCESS) {
    result = TMV_PosixSystem::WaitCondition(&m_condition, &m_mutex, TMV_Deadline::Never());
  }
  pthread_mutex_unlock(&m_mutex);
  waker.join();
  EXPECT_EQ(TMV_SUCCESS, result);
  EXPECT_TRUE(ready);
}

TEST(PosixSystem, errors_map_to_named_codes_or_the_errno_family) {
  EXPECT_EQ(TMV_ERROR_TIMEOUT, TMV_PosixSystem::MapError(ETIMEDOUT));
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, TMV_PosixSystem::MapError(ENOSYS));
  EXPECT_EQ(TMV_ErrnoResult(EPERM), TMV_PosixSystem::MapError(EPERM));
}

}  // namespace

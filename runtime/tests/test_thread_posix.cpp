#include <gtest/gtest.h>

#include <atomic>

#include "runtime/system/TMV_PosixThread.h"

namespace {

// Counts bodies begun and finished.
class CountingBody : public TMV_Runnable {
 public:
  void Run() override {
    ++begun;
    ++finished;
  }
  std::atomic<int> begun{0};
  std::atomic<int> finished{0};
};

TEST(PosixThreadClose, a_body_either_ran_to_its_end_or_never_begins) {
  // Closed right after Start, the new thread has often not reached its body
  // yet; whichever way each round goes, once Close returns no body is
  // running and none will begin.
  CountingBody body;
  for (int round = 0; round < 300; ++round) {
    TMV_PosixThread thread(nullptr, &body, false);
    ASSERT_EQ(TMV_SUCCESS, thread.Start());
    thread.Close();
    EXPECT_EQ(body.begun.load(), body.finished.load());
    const int begun = body.begun.load();
    EXPECT_EQ(TMV_SUCCESS, thread.Wait(0));  // joined by Close
    EXPECT_EQ(begun, body.begun.load());
    EXPECT_EQ(TMV_ERROR_INVALID_STATE, thread.Start());
  }
  EXPECT_LE(body.begun.load(), 300);
}

TEST(PosixThreadClose, closing_a_thread_never_started_does_not_wait) {
  CountingBody body;
  TMV_PosixThread thread(nullptr, &body, false);
  thread.Close();
  EXPECT_EQ(TMV_FAILURE, thread.Wait(0));
  EXPECT_EQ(0, body.begun.load());
}

}  // namespace

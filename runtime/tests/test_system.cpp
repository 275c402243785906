/*
 * Checks the platform layer's clocks, sleeps, random numbers, process facts and page allocation
 * against what the operating system reports itself. Each test calls a static TMV_System method and
 * compares the result with a standard clock, with a POSIX call such as getpid, gethostname or
 * mincore, or with properties of the values drawn. Sleep lengths are measured with steady_clock so
 * that changes to the wall clock cannot skew them. The signal test installs a SIGUSR1 handler and
 * restores the previous one before it ends. The only state the tests share is the signal counter,
 * and only the signal test reads it.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "runtime/system/TMV_System.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(SystemClock, wall_clock_reads_the_time_since_1970) {
  TMV_TimeStamp now;
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetCurrentTimeStamp(now));
  int64_t expected = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The tolerance 5e9 is five seconds in nanoseconds. Both readings count from the epoch, so a
  // clock read from some other origin would miss by far more than that.
  EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(now.ToNanoseconds()), 5e9);
}

TEST(SystemClock, monotonic_clock_never_goes_back_and_runs_with_steady_time) {
  TMV_TimeStamp first, second;
  auto start = steady_clock::now();
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetMonotonicTimeStamp(first));
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetMonotonicTimeStamp(second));
  auto elapsed = steady_clock::now() - start;
  // Reading steady_clock around both calls brackets the interval. The monotonic difference must
  // cover the 20 ms slept and must not exceed the outer elapsed time, which catches a clock that
  // runs fast or slow.
  EXPECT_GE(second - first, TMV_TimeStamp::FromMilliseconds(20));
  EXPECT_LE((second - first).ToNanoseconds(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

TEST(SystemSleep, sleep_waits_at_least_the_interval) {
  // SCOPED_TRACE tags any failure with the interval that failed.
  for (int64_t interval_ms : {1, 30, 120}) {
    SCOPED_TRACE(interval_ms);
    auto start = steady_clock::now();
    EXPECT_EQ(TMV_SUCCESS, TMV_System::Sleep(TMV_TimeStamp::FromMilliseconds(interval_ms)));
    EXPECT_GE(steady_clock::now() - start, milliseconds(interval_ms));
  }
}

TEST(SystemSleep, zero_and_negative_intervals_return_at_once) {
  auto start = steady_clock::now();
  EXPECT_EQ(TMV_SUCCESS, TMV_System::Sleep(TMV_TimeStamp()));
  // FromSeconds(-3600) is one hour negative: as an interval it must act like zero, and SleepUntil
  // must not wait on it either.
  EXPECT_EQ(TMV_SUCCESS, TMV_System::Sleep(TMV_TimeStamp::FromSeconds(-3600)));
  EXPECT_EQ(TMV_SUCCESS, TMV_System::SleepUntil(TMV_TimeStamp::FromSeconds(-3600)));
  // A deadline zero milliseconds ahead has already passed by the time SleepUntil looks at it.
  EXPECT_EQ(TMV_SUCCESS, TMV_System::SleepUntil(TMV_Deadline::AfterMilliseconds(0)));
  // Generous: only a sleep of the hour asked for would fail this.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(SystemSleep, sleep_until_waits_at_least_the_interval) {
  auto start = steady_clock::now();
  // Given a plain time stamp, SleepUntil is expected to wait at least that long from the call, as
  // Sleep does.
  EXPECT_EQ(TMV_SUCCESS, TMV_System::SleepUntil(TMV_TimeStamp::FromMilliseconds(80)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(80));
  start = steady_clock::now();
  EXPECT_EQ(TMV_SUCCESS, TMV_System::SleepUntil(TMV_Deadline::AfterMilliseconds(50)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));
}

std::atomic<int> g_signals{0};
// Runs in signal context and does only an atomic increment, which the test reads later to prove
// that a signal was delivered.
void CountSignal(int) { g_signals.fetch_add(1); }

TEST(SystemSleep, signals_do_not_cut_a_sleep_short) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the sleep itself must resume
  struct sigaction previous;
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

  std::atomic<bool> sleeping{false}, done{false};
  // Only the sleeper writes this, and it is read only after join, so it needs no atomic.
  steady_clock::duration slept{};
  std::thread sleeper([&] {
    sleeping = true;
    auto start = steady_clock::now();
    EXPECT_EQ(TMV_SUCCESS, TMV_System::Sleep(TMV_TimeStamp::FromMilliseconds(300)));
    slept = steady_clock::now() - start;
    done = true;
  });
  while (!sleeping) std::this_thread::yield();
  // At least one signal, however long this thread waits for the processor.
  do {
    // pthread_kill aims at the sleeper alone, so its Sleep is the call that gets interrupted. The
    // loop keeps sending until the sleeper reports done, so signals keep arriving across the whole
    // 300 ms.
    pthread_kill(sleeper.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(milliseconds(10));
  } while (!done);
  sleeper.join();
  // The old handler is restored after join so that no later test finds CountSignal installed for
  // SIGUSR1.
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(g_signals.load(), 0);
  // A sleep that returned early on EINTR would report less than 300 ms here.
  EXPECT_GE(slept, milliseconds(300));
}

TEST(SystemRandom, integers_stay_in_0_to_2_pow_31_minus_1_and_vary) {
  std::set<int32_t> seen;
  for (int i = 0; i < 10000; ++i) {
    int32_t value = TMV_System::GetRandomInteger();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, INT32_MAX);
    seen.insert(value);
  }
  // For 10,000 uniform draws from 2^31 values, about 0.02 collisions are expected, so losing more
  // than 100 to repeats points to a short cycle or coarse output.
  EXPECT_GT(seen.size(), 9900u);
  // Small ranges, as the random delays use them, reach every value.
  std::set<int32_t> residues;
  // The chance that 1,000 uniform draws miss one of five residues is negligible, so a missing
  // residue means biased or stuck low bits.
  for (int i = 0; i < 1000; ++i) residues.insert(TMV_System::GetRandomInteger() % 5);
  EXPECT_EQ(5u, residues.size());
}

std::vector<int32_t> Draw(int count) {
  std::vector<int32_t> values;
  for (int i = 0; i < count; ++i) values.push_back(TMV_System::GetRandomInteger());
  return values;
}

TEST(SystemRandom, each_thread_draws_its_own_sequence) {
  std::vector<int32_t> a, b;
  std::thread first([&] { a = Draw(8); });
  std::thread second([&] { b = Draw(8); });
  first.join();
  second.join();
  // Both threads drawing the same eight values would mean they started from the same seed.
  EXPECT_NE(a, b);
}

TEST(SystemRandom, a_seed_repeats_the_calling_threads_sequence_only) {
  // Reseeding with the same value restarts the calling thread's sequence from the same point.
  ASSERT_EQ(TMV_SUCCESS, TMV_System::SetRandomSeed(42));
  std::vector<int32_t> seeded = Draw(8);
  ASSERT_EQ(TMV_SUCCESS, TMV_System::SetRandomSeed(42));
  EXPECT_EQ(seeded, Draw(8));

  // Another thread keeps its own kernel-seeded generator.
  std::vector<int32_t> other;
  std::thread thread([&] { other = Draw(8); });
  thread.join();
  // The seed set on this thread does not reach the new thread, which draws from its own generator.
  EXPECT_NE(seeded, other);

  ASSERT_EQ(TMV_SUCCESS, TMV_System::SetRandomSeed(43));
  // A different seed has to give a different sequence.
  EXPECT_NE(seeded, Draw(8));
}

TEST(SystemRandom, random_bytes_fill_the_whole_buffer) {
  // Each buffer is 1 MiB and starts at zero, so any tail left unwritten stays zero.
  std::vector<unsigned char> first(1 << 20, 0), second(1 << 20, 0);
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetRandomBytes(first.data(), first.size()));
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetRandomBytes(second.data(), second.size()));
  EXPECT_NE(first, second);
  // A buffer left partly unfilled would keep a long run of its zeros at the end.
  size_t zeros = 0;
  // Random bytes put about 0.25 zeros in 64 bytes (64/256), so 16 or more zeros point to an
  // unfilled tail.
  for (size_t i = first.size() - 64; i < first.size(); ++i) zeros += first[i] == 0;
  EXPECT_LT(zeros, 16u);
}

TEST(SystemRandom, random_bytes_check_their_arguments) {
  // A null buffer is accepted only with a zero length.
  EXPECT_EQ(TMV_SUCCESS, TMV_System::GetRandomBytes(nullptr, 0));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_System::GetRandomBytes(nullptr, 16));
}

TEST(SystemProcess, process_id_is_this_process) {
  int32_t id = 0;
  EXPECT_EQ(TMV_SUCCESS, TMV_System::GetProcessId(id));
  EXPECT_EQ(static_cast<int32_t>(getpid()), id);
}

TEST(SystemProcess, host_name_is_the_one_the_system_has_set) {
  char expected[256] = {};
  // One byte is held back for the terminator, because gethostname need not terminate a name it
  // truncates.
  ASSERT_EQ(0, gethostname(expected, sizeof(expected) - 1));
  // Starting from old text shows that GetHostName replaces the content rather than appending to it
  // or leaving it.
  TMV_String name("stale");
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetHostName(name));
  EXPECT_STREQ(expected, name.GetChars());
}

// Which of the pages are resident, one flag each; empty when the range is
// not mapped.
std::vector<bool> Residency(void* pages, size_t size) {
  // mincore writes one byte per page, and bit 0 of each byte tells whether the page is resident.
  // size must be a whole number of pages for the vector to hold every flag.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags(size / page);
  // On failure, for example ENOMEM on an unmapped range, the result is empty and errno is left for
  // the caller to check.
  if (mincore(pages, size, flags.data()) != 0) return {};
  std::vector<bool> resident;
  for (unsigned char flag : flags) resident.push_back((flag & 1) != 0);
  return resident;
}

TEST(SystemPages, pages_are_zero_resident_once_written_and_gone_once_freed) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = 4 * page;
  void* pages = nullptr;
  ASSERT_EQ(TMV_SUCCESS, TMV_System::AllocatePages(size, pages));
  ASSERT_NE(nullptr, pages);
  // Fresh pages are expected to be untouched, with none resident.
  EXPECT_EQ(std::vector<bool>(4, false), Residency(pages, size));
  unsigned char* bytes = static_cast<unsigned char*>(pages);
  // Only page 1 is read and then written, so the next check expects page 1 alone to be resident.
  EXPECT_EQ(0, bytes[page] | bytes[2 * page - 1]);
  std::memset(bytes + page, 0x5a, page);
  EXPECT_EQ((std::vector<bool>{false, true, false, false}), Residency(pages, size));

  ASSERT_EQ(TMV_SUCCESS, TMV_System::FreePages(pages, size));
  // errno is cleared first so that the ENOMEM checked below comes from mincore on the freed range.
  errno = 0;
  EXPECT_TRUE(Residency(pages, size).empty());
  EXPECT_EQ(ENOMEM, errno);

  // A zero size fails and also sets the out-pointer to null, so the caller never keeps the old
  // pointer.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_System::AllocatePages(0, pages));
  EXPECT_EQ(nullptr, pages);
  // Freeing a null pointer succeeds and does nothing.
  EXPECT_EQ(TMV_SUCCESS, TMV_System::FreePages(nullptr, size));
}

}  // namespace

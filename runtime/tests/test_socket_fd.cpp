/*
 * Tests TMV_BsdSocketFd, a record around one socket descriptor. It makes the descriptor
 * non-blocking, keeps read and write time-outs and a byte count, and closes the descriptor when
 * destroyed. When built cancellable it also owns two close-on-exec descriptors, its wake pair. A
 * cancel is sticky: once the record is cancelled, every later wait reports TMV_ERROR_CANCELLED,
 * and Cancel(true) also shuts the connection down. Most tests use a local stream pair from the
 * support code; the network tests need the private test network and loopback TCP or UDP sockets.
 */
#include "runtime/net/TMV_BsdSocketFd.h"

// Everything else after the header under test, which must compile on its own.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"

namespace {

using quorbel_test::BackgroundCall;
using quorbel_test::Fd;
using quorbel_test::kHangBound;
using quorbel_test::StreamPair;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Lists the open descriptors from /proc/self/fd and skips the dot entries. Returns an empty set
// when the directory cannot be opened.
std::set<int> OpenDescriptors() {
  std::set<int> open;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return open;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') open.insert(std::stoi(entry->d_name));
  }
  // The directory stream holds a descriptor of its own while it is read. Its number is taken
  // before closedir and removed from the set, or it would look like a descriptor the record
  // opened.
  const int own = dirfd(dir);
  closedir(dir);
  open.erase(own);
  return open;
}

// fcntl(F_GETFD) returns -1 for a number that is not an open descriptor.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Fills the socket's send path until a non-blocking send would block.
void FillUntilBlocked(int fd) {
  std::vector<char> chunk(65536, 'x');
  // Each send offers 64 KiB without blocking and stops at the first send that returns -1, such as
  // EAGAIN once the buffers are full. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  while (send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
}

// Ends a wait that did not end by itself, so a fault fails the test instead
// of hanging it.
std::function<void()> CancelOf(TMV_BsdSocketFd& record) {
  // Cancel(true) also shuts the socket down, which ends even a wait on a record without a wake
  // pair.
  return [&record] { record.Cancel(true); };
}

TMV_Result WaitToRead(TMV_BsdSocketFd& record, int32_t timeoutMs) {
  // The three flags ask for readability, writability and the error check, in that order.
  return record.WaitForCondition(true, false, false, timeoutMs);
}

TMV_Result WaitToWrite(TMV_BsdSocketFd& record, int32_t timeoutMs) {
  return record.WaitForCondition(false, true, false, timeoutMs);
}

// --- Creation and ownership ---

TEST(SocketFd, starts_non_blocking_without_limits_and_uncancelled) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  // The constructor itself cleared blocking on the descriptor; -1 as a time-out means no limit.
  EXPECT_TRUE(fcntl(pair.mine, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(pair.mine, record.GetDescriptor());
  EXPECT_EQ(-1, record.GetReadTimeout());
  EXPECT_EQ(-1, record.GetWriteTimeout());
  EXPECT_EQ(0u, record.GetBytesTransferred());
  EXPECT_FALSE(record.IsCancelled());
  EXPECT_TRUE(record.IsCancellable());
}

TEST(SocketFd, owns_a_close_on_exec_wake_pair_and_closes_all_three_descriptors) {
  StreamPair pair;
  const int descriptor = pair.mine;
  // Snapshots are taken around construction. Any descriptor opened between them by something else
  // would break the count of two.
  const std::set<int> before = OpenDescriptors();
  std::vector<int> added;
  {
    TMV_BsdSocketFd record(descriptor, true);
    for (int fd : OpenDescriptors()) {
      if (!before.count(fd)) added.push_back(fd);
    }
    ASSERT_EQ(2u, added.size());
    for (int fd : added) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  // Leaving the scope destroyed the record, which closed the socket it was given along with its
  // wake pair.
  EXPECT_FALSE(IsOpen(descriptor));
  for (int fd : added) EXPECT_FALSE(IsOpen(fd)) << fd;
}

TEST(SocketFd, record_without_the_flag_has_no_wake_pair) {
  StreamPair pair;
  const std::set<int> before = OpenDescriptors();
  TMV_BsdSocketFd record(pair.mine, false);
  // Without the flag, the record opens no descriptors of its own.
  EXPECT_EQ(before, OpenDescriptors());
  EXPECT_FALSE(record.IsCancellable());
}

TEST(SocketFd, blocking_mode_switches_the_flag_and_reports_a_dead_descriptor) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, false);
  EXPECT_EQ(TMV_SUCCESS, record.SetBlockingMode(true));
  EXPECT_FALSE(fcntl(pair.mine, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(TMV_SUCCESS, record.SetBlockingMode(false));
  EXPECT_TRUE(fcntl(pair.mine, F_GETFL) & O_NONBLOCK);

  // A record can be built on -1; the failure shows only when the mode is set.
  TMV_BsdSocketFd dead(-1, false);
  EXPECT_EQ(TMV_ERROR_BLOCKING_MODE_FAILED, dead.SetBlockingMode(false));
}

TEST(SocketFd, bytes_transferred_add_up_across_threads) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, false);
  // Two threads each add 3 bytes 100000 times, so the total reaches 2 × 100000 × 3 = 600000 only
  // if no add is lost.
  auto add = [&] {
    for (int i = 0; i < 100000; ++i) record.AddBytesTransferred(3);
  };
  std::thread reader(add), writer(add);
  reader.join();
  writer.join();
  EXPECT_EQ(600000u, record.GetBytesTransferred());
}

// --- Waits ---

TEST(SocketFd, read_wait_without_time_answers_would_block_at_once) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  // A zero time-out never waits: with nothing to read, the answer is would-block rather than a
  // time-out.
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, WaitToRead(record, 0));
  // WaitUntilReadable takes its limit from SetReadTimeout.
  record.SetReadTimeout(0);
  EXPECT_EQ(-20015, record.WaitUntilReadable());
}

TEST(SocketFd, read_wait_times_out_after_its_time) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  record.SetReadTimeout(200);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(-20014, record.WaitUntilReadable());
  // The bound of 150 ms, below the 200 ms set, tolerates a wait that ends slightly early by the
  // clock.
  EXPECT_GE(Clock::now() - start, milliseconds(150));
}

TEST(SocketFd, read_wait_ends_when_data_arrives) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  BackgroundCall wait([&] { return WaitToRead(record, -1); });
  // The send must land while the wait is blocked, not before it starts.
  wait.WaitUntilBlocked();
  ASSERT_EQ(1, send(pair.peer.get(), "a", 1, 0));
  EXPECT_EQ(TMV_SUCCESS, wait.Finish(CancelOf(record)));
}

TEST(SocketFd, read_wait_is_ready_after_the_peer_closed_so_the_read_sees_the_end) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  close(pair.peer.release());
  // End of stream counts as readable, and recv then returns 0.
  EXPECT_EQ(TMV_SUCCESS, WaitToRead(record, 5000));
  char byte;
  EXPECT_EQ(0, recv(pair.mine, &byte, 1, 0));
}

TEST(SocketFd, write_wait_blocks_on_a_full_socket_until_the_peer_reads) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  // An empty send buffer is writable at once, even with a zero time-out.
  EXPECT_EQ(TMV_SUCCESS, WaitToWrite(record, 0));
  FillUntilBlocked(pair.mine);
  record.SetWriteTimeout(100);
  EXPECT_EQ(TMV_ERROR_TIMEOUT, record.WaitUntilWritable());

  BackgroundCall wait([&] { return WaitToWrite(record, -1); });
  wait.WaitUntilBlocked();
  std::vector<char> sink(65536);
  // The peer drains every byte without blocking, which frees send space and ends the blocked write
  // wait.
  while (recv(pair.peer.get(), sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
  }
  EXPECT_EQ(TMV_SUCCESS, wait.Finish(CancelOf(record)));
}

TEST(SocketFd, write_wait_on_a_closed_connection_ends_so_the_write_can_fail) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  close(pair.peer.release());
  // The write wait still succeeds after the peer closed; the failure shows on the send as EPIPE,
  // without a signal because of MSG_NOSIGNAL.
  EXPECT_EQ(TMV_SUCCESS, WaitToWrite(record, 5000));
  EXPECT_EQ(-1, send(pair.mine, "a", 1, MSG_NOSIGNAL));
  EXPECT_EQ(EPIPE, errno);
}

TEST(SocketFd, wait_reports_the_pending_error_of_a_reset_connection) {
  // A peer that closes with our data unread resets the connection: the wait
  // itself reports it, in either direction, even without the error check.
  for (bool forReading : {true, false}) {
    // Each direction gets a new pair, and each wait asks for one direction only with no error
    // check, so the reset must come from the wait itself.
    StreamPair pair;
    TMV_BsdSocketFd record(pair.mine, true);
    FillUntilBlocked(pair.mine);
    close(pair.peer.release());
    EXPECT_EQ(TMV_ERROR_CONNECTION_RESET,
              record.WaitForCondition(forReading, !forReading, false, 5000))
        << (forReading ? "read" : "write") << " wait";
  }
}

TEST(SocketFd, fails_at_once_without_waiting) {
  // Far above anything this process opens, so the number stays free.
  const int closed = 1021;
  ASSERT_FALSE(IsOpen(closed));
  StreamPair open;
  struct Row {
    int line;
    int descriptor;
    bool cancellable;
    int32_t timeoutMs;
    TMV_Result expected;
  };
  // Failures come back as -(22000 + errno). A -1 or closed descriptor gives EBADF whether or not
  // the record is cancellable and whatever the time-out. A time-out of -2, below the -1 that means
  // no limit, gives EINVAL.
  const Row rows[] = {
      {__LINE__, -1, true, -1, -(22000 + EBADF)},
      {__LINE__, -1, false, 5000, -(22000 + EBADF)},
      {__LINE__, closed, false, -1, -(22000 + EBADF)},
      {__LINE__, open.mine, false, -2, -(22000 + EINVAL)},
  };
  for (const Row& row : rows) {
    TMV_BsdSocketFd record(row.descriptor, row.cancellable);
    // The wait runs on another thread so that one which blocks is caught after kHangBound.
    // Cancel(true) then ends it so that get() can return.
    auto result = std::async(std::launch::async, [&] { return WaitToRead(record, row.timeoutMs); });
    if (result.wait_for(kHangBound) != std::future_status::ready) {
      ADD_FAILURE() << "row at line " << row.line << " waited";
      record.Cancel(true);
    }
    EXPECT_EQ(row.expected, result.get()) << "row at line " << row.line;
  }
}

// --- Cancellation ---

TEST(SocketFd, cancel_ends_an_unlimited_wait_and_every_later_wait) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  BackgroundCall wait([&] { return WaitToRead(record, -1); });
  wait.WaitUntilBlocked();
  // Cancel(false) wakes the waiter without shutting down, which is why the peer can still send
  // below.
  EXPECT_EQ(TMV_SUCCESS, record.Cancel(false));
  EXPECT_EQ(-20021, wait.Finish(CancelOf(record)));
  EXPECT_TRUE(record.IsCancelled());

  // Data arriving later does not revive the record.
  ASSERT_EQ(1, send(pair.peer.get(), "a", 1, 0));
  // An unlimited, a zero and a timed wait, each asking for all three conditions, must each return
  // cancelled at once even though data is waiting.
  for (int32_t timeoutMs : {-1, 0, 200}) {
    auto later = std::async(std::launch::async,
                            [&] { return record.WaitForCondition(true, true, true, timeoutMs); });
    ASSERT_EQ(std::future_status::ready, later.wait_for(kHangBound)) << timeoutMs;
    EXPECT_EQ(TMV_ERROR_CANCELLED, later.get()) << timeoutMs;
  }
}

TEST(SocketFd, one_cancel_wakes_every_thread_waiting_on_the_record) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  // With the send path full, the write wait blocks too, so both threads are blocked when the
  // single Cancel runs.
  FillUntilBlocked(pair.mine);
  BackgroundCall reading([&] { return WaitToRead(record, -1); });
  BackgroundCall writing([&] { return WaitToWrite(record, -1); });
  reading.WaitUntilBlocked();
  writing.WaitUntilBlocked();
  record.Cancel(false);
  EXPECT_EQ(TMV_ERROR_CANCELLED, reading.Finish(CancelOf(record)));
  EXPECT_EQ(TMV_ERROR_CANCELLED, writing.Finish(CancelOf(record)));
}

TEST(SocketFd, many_concurrent_cancels_never_block) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  std::vector<std::future<void>> cancellers;
  for (int i = 0; i < 8; ++i) {
    cancellers.push_back(std::async(std::launch::async, [&] {
      // Eight threads alternate shut-down and plain cancels 1000 times each. Each thread must
      // finish within kHangBound, so cancels that repeat or overlap must not block one another.
      for (int j = 0; j < 1000; ++j) record.Cancel(j % 2 == 0);
    }));
  }
  for (auto& canceller : cancellers) {
    ASSERT_EQ(std::future_status::ready, canceller.wait_for(kHangBound));
  }
  EXPECT_EQ(TMV_ERROR_CANCELLED, WaitToRead(record, 0));
}

TEST(SocketFd, cancel_with_shut_down_ends_the_connection_for_the_peer) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  record.Cancel(true);
  char byte;
  // The peer reads 0, end of stream, because Cancel(true) shut the connection down.
  EXPECT_EQ(0, recv(pair.peer.get(), &byte, 1, 0));
}

TEST(SocketFd, record_without_wake_pair_is_still_cancelled_and_ends_its_wait_by_shut_down) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, false);
  BackgroundCall wait([&] { return WaitToRead(record, -1); });
  wait.WaitUntilBlocked();
  // Without a wake pair, it is the shut-down that ends the blocked wait. The record still counts
  // as cancelled for the later waits.
  record.Cancel(true);
  EXPECT_EQ(TMV_ERROR_CANCELLED, wait.Finish(CancelOf(record)));
  EXPECT_EQ(TMV_ERROR_CANCELLED, WaitToRead(record, 0));
  EXPECT_EQ(TMV_ERROR_CANCELLED, WaitToRead(record, -1));
}

// --- Descriptors above select's limit ---

// Moves the descriptor to number 1500, raising the descriptor limit first if
// needed. Returns the new number, or -1 when the limit cannot be raised.
int MoveHigh(int fd) {
  // 1500 lies above FD_SETSIZE, which is 1024 on Linux and is the most a select fd_set can hold.
  constexpr int kHigh = 1500;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // dup2 to 1500 needs a soft limit above it. A soft limit of 1024 with an unlimited hard limit is
  // raised to 1501; a hard limit of 1500 or less gives up.
  if (limit.rlim_cur <= kHigh) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kHigh) return -1;
    limit.rlim_cur = kHigh + 1;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  }
  // A number 1500 that is already open is not used, since dup2 would silently close it.
  if (IsOpen(kHigh) || dup2(fd, kHigh) != kHigh) return -1;
  close(fd);
  return kHigh;
}

TEST(SocketFd, descriptor_above_1024_waits_and_cancels) {
  StreamPair pair;
  const int high = MoveHigh(pair.mine);
  if (high < 0) GTEST_SKIP() << "cannot raise the descriptor limit above 1500";
  TMV_BsdSocketFd record(high, true);
  // The same sequence as on a low descriptor: would-block, time-out, data arriving, then a
  // cancelled unlimited wait.
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, WaitToRead(record, 0));
  EXPECT_EQ(TMV_ERROR_TIMEOUT, WaitToRead(record, 50));
  ASSERT_EQ(1, send(pair.peer.get(), "a", 1, 0));
  EXPECT_EQ(TMV_SUCCESS, WaitToRead(record, 5000));
  char byte;
  ASSERT_EQ(1, recv(high, &byte, 1, 0));

  BackgroundCall wait([&] { return WaitToRead(record, -1); });
  wait.WaitUntilBlocked();
  record.Cancel(false);
  EXPECT_EQ(TMV_ERROR_CANCELLED, wait.Finish(CancelOf(record)));
}

// --- TCP and UDP (private test network only) ---

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A bound (not listening) socket's port; nothing listens there afterwards.
uint16_t UnusedPort(int type) {
  // Binding port 0 lets the kernel pick a free port, which getsockname reports. Returns 0 when
  // either call fails.
  Fd probe(socket(AF_INET, type, 0));
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// Returns 0 when connect completes at once, else its errno. The record made the socket
// non-blocking, so a TCP connect may give EINPROGRESS.
int ConnectNonBlocking(TMV_BsdSocketFd& record, uint16_t port) {
  const sockaddr_in address = Loopback(port);
  if (connect(record.GetDescriptor(), reinterpret_cast<const sockaddr*>(&address),
              sizeof(address)) == 0) {
    return 0;
  }
  return errno;
}

// A TCP socket listening on the loopback address; address gets its port.
void ListenOnLoopback(Fd& listener, sockaddr_in& address) {
  // The ASSERTs here return only from this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. The port comes from getsockname after binding port 0.
  listener.reset(socket(AF_INET, SOCK_STREAM, 0));
  address = Loopback(0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(listener.get(), 1));
  ASSERT_EQ(0, getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length));
}

TEST(SocketFdNetwork, failed_connect_reports_its_error_through_the_wait) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  const uint16_t port = UnusedPort(SOCK_STREAM);
  ASSERT_NE(0, port);
  TMV_BsdSocketFd record(socket(AF_INET, SOCK_STREAM, 0), true);
  const int error = ConnectNonBlocking(record, port);
  // Loopback may refuse at once. Then there is no pending error left for the wait to report, so
  // the test skips.
  if (error == ECONNREFUSED) GTEST_SKIP() << "refused before the wait";
  ASSERT_EQ(EINPROGRESS, error);
  // The error check turns the refused connect into TMV_ERROR_CONNECTION_REFUSED rather than plain
  // readiness.
  EXPECT_EQ(TMV_ERROR_CONNECTION_REFUSED, record.WaitForCondition(true, true, true, 5000));
}

TEST(SocketFdNetwork, completed_connect_passes_the_error_check) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  Fd listener;
  sockaddr_in address;
  ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, address));
  TMV_BsdSocketFd record(socket(AF_INET, SOCK_STREAM, 0), true);
  const int error = ConnectNonBlocking(record, ntohs(address.sin_port));
  ASSERT_TRUE(error == 0 || error == EINPROGRESS) << error;
  EXPECT_EQ(TMV_SUCCESS, record.WaitForCondition(true, true, true, 5000));
}

TEST(SocketFdNetwork, urgent_data_does_not_fail_a_read_wait) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  Fd listener;
  sockaddr_in address;
  ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, address));
  Fd client(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(0, connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  TMV_BsdSocketFd record(accept(listener.get(), nullptr, nullptr), true);
  ASSERT_GE(record.GetDescriptor(), 0);

  ASSERT_EQ(1, send(client.get(), "!", 1, MSG_OOB));
  // POLLPRI confirms that the urgent byte has arrived before the read wait runs, so the time-out
  // below is not just the byte being late.
  pollfd urgent = {record.GetDescriptor(), POLLPRI, 0};
  ASSERT_EQ(1, poll(&urgent, 1, 5000)) << "the urgent byte did not arrive";

  // Only the urgent byte is there: no ordinary data to read, and no failure.
  EXPECT_EQ(TMV_ERROR_TIMEOUT, WaitToRead(record, 200));
  ASSERT_EQ(1, send(client.get(), "a", 1, 0));
  EXPECT_EQ(TMV_SUCCESS, WaitToRead(record, 5000));
  char byte = 0;
  ASSERT_EQ(1, recv(record.GetDescriptor(), &byte, 1, 0));
  EXPECT_EQ('a', byte);
}

TEST(SocketFdNetwork, pending_socket_error_ends_a_read_wait_with_that_error) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  // A connected UDP socket learns from the ICMP answer that nobody listens.
  const uint16_t port = UnusedPort(SOCK_DGRAM);
  ASSERT_NE(0, port);
  TMV_BsdSocketFd record(socket(AF_INET, SOCK_DGRAM, 0), true);
  // A UDP connect needs no handshake and returns 0 at once. The refusal arrives after the send and
  // ends the read wait as TMV_ERROR_CONNECTION_REFUSED.
  ASSERT_EQ(0, ConnectNonBlocking(record, port));
  ASSERT_EQ(1, send(record.GetDescriptor(), "a", 1, 0));
  EXPECT_EQ(TMV_ERROR_CONNECTION_REFUSED, WaitToRead(record, 5000));
}

}  // namespace

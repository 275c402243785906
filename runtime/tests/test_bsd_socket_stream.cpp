#include "runtime/net/TMV_BsdSocketStream.h"

// Everything else after the header under test, which must compile on its own.
// These streams run over local socket pairs, so they need no network.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/tests/support/TestSockets.h"

namespace {

using quorbel_test::BackgroundCall;

// A connected stream pair: one end in a record shared by two streams, the
// other a plain descriptor for the test to act as the peer.
class SocketStreams : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    m_record = new TMV_BsdSocketFd(fds[0], true);
    m_peer = fds[1];
    m_input = new TMV_BsdSocketInputStream(m_record);
    m_output = new TMV_BsdSocketOutputStream(m_record);
  }
  void TearDown() override { ClosePeer(); }

  void ClosePeer() {
    if (m_peer >= 0) close(m_peer);
    m_peer = -1;
  }

  // Fills the path from the record to the peer until a write would block.
  void FillTowardsPeer() {
    m_record->SetWriteTimeout(0);
    std::vector<char> chunk(65536, 'x');
    while (m_output->Write(chunk.data(), static_cast<uint32_t>(chunk.size())) == TMV_SUCCESS) {
    }
    m_record->SetWriteTimeout(-1);
  }

  TMV_Reference<TMV_BsdSocketFd> m_record;
  int m_peer = -1;
  TMV_InputStreamReference m_input;
  TMV_OutputStreamReference m_output;
};

TEST_F(SocketStreams, read_delivers_what_is_there_and_reports_the_count) {
  ASSERT_EQ(3, write(m_peer, "abc", 3));
  char buffer[16] = {};
  uint32_t count = 0;
  EXPECT_EQ(TMV_SUCCESS, m_input->Read(buffer, sizeof(buffer), &count));
  EXPECT_EQ(3u, count);
  EXPECT_EQ("abc", std::string(buffer, count));
  EXPECT_EQ(3u, m_record->GetBytesTransferred());
}

TEST_F(SocketStreams, requests_for_no_bytes_succeed_at_once_and_null_data_is_refused) {
  uint32_t count = 99;
  // Nothing to read, no time-out: a wait would block for good.
  EXPECT_EQ(TMV_SUCCESS, m_input->Read(nullptr, 0, &count));
  EXPECT_EQ(0u, count);
  count = 99;
  EXPECT_EQ(TMV_SUCCESS, m_output->Write("", 0, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, m_input->Read(nullptr, 4, &count));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, m_output->Write(nullptr, 4, &count));
  EXPECT_FALSE(m_record->IsCancelled());
  EXPECT_EQ(0u, m_record->GetBytesTransferred());
}

TEST_F(SocketStreams, streams_cannot_seek_and_have_no_size) {
  uint64_t value = 99;
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, m_input->Seek(0));
  EXPECT_EQ(TMV_SUCCESS, m_input->Tell(value));
  EXPECT_EQ(0u, value);
  value = 99;
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, m_input->GetSize(value));
  EXPECT_EQ(0u, value);
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, m_output->Seek(0));
  value = 99;
  EXPECT_EQ(TMV_SUCCESS, m_output->Tell(value));
  EXPECT_EQ(0u, value);
}

TEST_F(SocketStreams, peer_close_ends_the_stream_and_shows_as_one_available_byte) {
  ASSERT_EQ(2, write(m_peer, "hi", 2));
  ClosePeer();
  uint64_t available = 0;
  ASSERT_EQ(TMV_SUCCESS, m_input->GetAvailable(available));
  EXPECT_EQ(2u, available);
  char buffer[8];
  ASSERT_EQ(TMV_SUCCESS, m_input->ReadFully(buffer, 2));
  ASSERT_EQ(TMV_SUCCESS, m_input->GetAvailable(available));
  EXPECT_EQ(1u, available);
  uint32_t count = 99;
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, m_input->Read(buffer, sizeof(buffer), &count));
  EXPECT_EQ(0u, count);
}

TEST_F(SocketStreams, asking_what_is_available_leaves_a_reset_for_the_read_to_report) {
  // A peer that closes with our data unread resets the connection. Asking
  // first must not turn the reset into an ordinary end of the stream.
  FillTowardsPeer();
  ClosePeer();
  uint64_t available = 0;
  ASSERT_EQ(TMV_SUCCESS, m_input->GetAvailable(available));
  EXPECT_EQ(1u, available);
  ASSERT_EQ(TMV_SUCCESS, m_input->GetAvailable(available));
  EXPECT_EQ(1u, available);
  char byte;
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, m_input->Read(&byte, 1));
}

TEST_F(SocketStreams, load_of_a_reset_connection_reports_the_reset) {
  // Load asks what is available before each read.
  FillTowardsPeer();
  ClosePeer();
  TMV_DataBuffer buffer;
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, m_input->Load(buffer));
}

TEST_F(SocketStreams, write_to_a_closed_peer_is_a_reset_connection) {
  ClosePeer();
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, m_output->Write("x", 1));
}

TEST_F(SocketStreams, without_time_outs_nothing_waits) {
  m_record->SetReadTimeout(0);
  char byte;
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, m_input->Read(&byte, 1));
  uint64_t available = 99;
  ASSERT_EQ(TMV_SUCCESS, m_input->GetAvailable(available));
  EXPECT_EQ(0u, available);

  FillTowardsPeer();
  m_record->SetWriteTimeout(0);
  uint32_t count = 99;
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, m_output->Write("x", 1, &count));
  EXPECT_EQ(0u, count);
}

TEST_F(SocketStreams, write_waits_for_room_within_its_time_out) {
  FillTowardsPeer();
  m_record->SetWriteTimeout(50);
  EXPECT_EQ(TMV_ERROR_TIMEOUT, m_output->Write("x", 1));
}

TEST_F(SocketStreams, cancel_ends_blocked_reads_and_writes_of_both_streams) {
  FillTowardsPeer();
  char byte;
  BackgroundCall read([&] { return m_input->Read(&byte, 1); });
  BackgroundCall write([&] { return m_output->Write("x", 1); });
  read.WaitUntilBlocked();
  write.WaitUntilBlocked();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TMV_SUCCESS, m_record->Cancel(false));
  EXPECT_EQ(TMV_ERROR_CANCELLED, read.Finish());
  EXPECT_EQ(TMV_ERROR_CANCELLED, write.Finish());
  // Later calls fail at once, also when data is there.
  ASSERT_EQ(1, ::write(m_peer, "y", 1));
  EXPECT_EQ(TMV_ERROR_CANCELLED, m_input->Read(&byte, 1));
}

TEST_F(SocketStreams, input_and_output_of_one_socket_work_on_two_threads_at_once) {
  const size_t size = 4 * 1024 * 1024;
  // The peer echoes every byte back.
  std::thread echo([&] {
    std::vector<char> buffer(65536);
    ssize_t n;
    while ((n = read(m_peer, buffer.data(), buffer.size())) > 0) {
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(m_peer, buffer.data() + done, static_cast<size_t>(n - done));
        if (w <= 0) return;
        done += w;
      }
    }
  });
  std::string sent(size, '\0');
  for (size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i % 251);
  std::thread writer([&] {
    EXPECT_EQ(TMV_SUCCESS, m_output->WriteFully(sent.data(), static_cast<uint32_t>(size)));
    shutdown(m_record->GetDescriptor(), SHUT_WR);
  });
  std::string received(size, '\0');
  EXPECT_EQ(TMV_SUCCESS, m_input->ReadFully(&received[0], static_cast<uint32_t>(size)));
  writer.join();
  echo.join();
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(2 * size, m_record->GetBytesTransferred());
}

}  // namespace

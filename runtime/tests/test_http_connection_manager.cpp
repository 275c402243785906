/*
 * Tests the HTTP connection manager: pooling and eviction of recycled connections, matching by
 * address and port, idle expiry, closing connections that are unpoolable or aborted, tracking per
 * client, and the process-wide instance. Each test opens real TCP sockets to a ScriptedHttpPeer on
 * loopback and wraps them in manager Connections through Connect. It then watches the peer's
 * connection and close counts with WaitUntil to learn what the manager did to each socket. The
 * fixture skips every test outside the private test network namespace.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http/TMV_HttpClient.h"
#include "runtime/http/TMV_HttpConnectionManager.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/tests/support/ScriptedHttpPeer.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"

using quorbel_test::PeerConnection;
using quorbel_test::ScriptedHttpPeer;
using quorbel_test::WaitUntil;

namespace {

// A peer that keeps each connection open and notes when the client closes
// it.
struct ClosePeer {
  // The peer runs this script for each accepted connection, and it counts a close only if the
  // client closes within 20000 ms. A test waiting on closed therefore learns whether the manager
  // shut that socket.
  ClosePeer()
      : peer([this](PeerConnection& connection) {
          if (connection.WaitForClose(20000)) ++closed;
        }) {}
  // closed is declared before peer, so it exists before any script can increment it and outlives
  // the peer when the struct is destroyed. It is atomic because the test thread reads it while the
  // script writes it.
  std::atomic<int> closed{0};
  ScriptedHttpPeer peer;
};

TMV_SocketAddress Loopback(uint16_t port) {
  return TMV_SocketAddress(TMV_IpAddress(127, 0, 0, 1), port);
}

// A connected connection of the manager (or of none).
TMV_HttpConnectionManager::Connection* Connect(TMV_HttpConnectionManager* manager, uint16_t port,
                                               bool poolable = true) {
  // The socket is cancellable, which lets AbortConnections fail a read that is blocked on it.
  TMV_Reference<TMV_Socket> socket(new TMV_TcpClientSocket(TMV_SOCKET_FLAG_CANCELLABLE, false));
  // EXPECT is used rather than ASSERT because gtest's ASSERT cannot be used in a function that
  // returns a value, so a failed connect still returns a connection. The caller owns it until
  // deleting it or handing it to Recycle.
  EXPECT_EQ(socket->Connect(Loopback(port), 5000), TMV_SUCCESS);
  auto* connection = new TMV_HttpConnectionManager::Connection(manager, socket, poolable);
  EXPECT_EQ(connection->OpenStreams(), TMV_SUCCESS);
  return connection;
}

class HttpConnectionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorbel_test::InTestNetwork()) GTEST_SKIP() << "needs the private test network namespace";
  }
};

TEST_F(HttpConnectionManagerTest, a_sixth_recycled_connection_evicts_the_oldest) {
  ClosePeer server;
  TMV_HttpConnectionManager manager;
  std::vector<TMV_HttpConnectionManager::Connection*> connections;
  for (int i = 0; i < 6; ++i) connections.push_back(Connect(&manager, server.peer.GetPort()));
  // All six must be accepted first, so that the single close awaited below can only come from
  // eviction.
  ASSERT_TRUE(WaitUntil([&] { return server.peer.GetConnectionCount() == 6; }));
  for (auto* connection : connections) EXPECT_EQ(connection->Recycle(), TMV_SUCCESS);
  EXPECT_EQ(manager.GetPooledConnectionCount(), 5u);
  EXPECT_TRUE(WaitUntil([&] { return server.closed.load() == 1; }));
  // The survivors are the five youngest, handed out oldest first.
  TMV_HttpConnectionManager::Connection* found =
      manager.FindConnection(Loopback(server.peer.GetPort()));
  // Connections 0 to 5 are recycled in that order and the pool holds five, so the sixth push
  // evicts connections[0]. The oldest survivor is then connections[1].
  EXPECT_EQ(found, connections[1]);
  EXPECT_TRUE(found->IsRecycled());
  delete found;
}

TEST_F(HttpConnectionManagerTest, matches_the_remote_address_and_port_only) {
  ClosePeer one;
  ClosePeer other;
  TMV_HttpConnectionManager manager;
  EXPECT_EQ(TMV_SUCCESS, manager.Recycle(Connect(&manager, one.peer.GetPort())));
  EXPECT_EQ(manager.FindConnection(Loopback(other.peer.GetPort())), nullptr);
  TMV_HttpConnectionManager::Connection* found =
      manager.FindConnection(Loopback(one.peer.GetPort()));
  ASSERT_NE(found, nullptr);
  // FindConnection takes the connection out of the pool, so a second lookup for the same port
  // finds nothing.
  EXPECT_EQ(manager.FindConnection(Loopback(one.peer.GetPort())), nullptr);
  delete found;
}

TEST_F(HttpConnectionManagerTest, its_thread_closes_connections_left_idle) {
  ClosePeer server;
  // The 100 ms argument is the idle time after which Start()'s thread closes pooled connections.
  TMV_HttpConnectionManager manager(5, TMV_TimeStamp::FromMilliseconds(100), 20);
  ASSERT_EQ(manager.Start(), TMV_SUCCESS);
  EXPECT_EQ(TMV_SUCCESS, manager.Recycle(Connect(&manager, server.peer.GetPort())));
  EXPECT_EQ(manager.GetPooledConnectionCount(), 1u);
  // Nobody calls the manager meanwhile: only its thread can close it.
  EXPECT_TRUE(WaitUntil([&] { return server.closed.load() == 1; }));
  // The count drops to zero only if the thread also removed the connection from the pool, not just
  // closed the socket.
  EXPECT_EQ(manager.GetPooledConnectionCount(), 0u);
}

TEST_F(HttpConnectionManagerTest, a_connection_to_a_proxy_is_closed_instead_of_pooled) {
  ClosePeer server;
  TMV_HttpConnectionManager manager;
  TMV_HttpConnectionManager::Connection* connection =
      Connect(&manager, server.peer.GetPort(), false);
  // Constructed with poolable false, the connection reports no persistence; its Recycle still
  // returns success but closes the socket.
  EXPECT_FALSE(connection->SupportsPersistence());
  EXPECT_EQ(connection->Recycle(), TMV_SUCCESS);
  EXPECT_EQ(manager.GetPooledConnectionCount(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return server.closed.load() == 1; }));
}

TEST_F(HttpConnectionManagerTest, a_connection_aborted_before_its_recycle_is_closed) {
  // The client's abort lands after its exchange ended, before the body
  // stream hands the connection back: the cancelled socket must not be
  // handed to the next request.
  ClosePeer server;
  TMV_HttpConnectionManager manager;
  TMV_HttpClient client;
  auto* connection = Connect(&manager, server.peer.GetPort());
  ASSERT_EQ(manager.Track(&client, connection), TMV_SUCCESS);
  ASSERT_EQ(manager.AbortConnections(&client), TMV_SUCCESS);
  // Recycle succeeds, yet the aborted connection is neither pooled nor found again.
  EXPECT_EQ(connection->Recycle(), TMV_SUCCESS);
  EXPECT_EQ(manager.GetPooledConnectionCount(), 0u);
  EXPECT_EQ(manager.FindConnection(Loopback(server.peer.GetPort())), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return server.closed.load() == 1; }));
}

TEST_F(HttpConnectionManagerTest, deleting_a_tracked_connection_forgets_it_and_its_client) {
  ClosePeer server;
  TMV_HttpConnectionManager manager;
  TMV_HttpClient client;
  auto* first = Connect(&manager, server.peer.GetPort());
  auto* second = Connect(&manager, server.peer.GetPort());
  EXPECT_EQ(manager.Track(&client, first), TMV_SUCCESS);
  // Tracking the same connection twice counts once, which gives 2 rather than 3 after the next
  // call.
  EXPECT_EQ(manager.Track(&client, first), TMV_SUCCESS);
  EXPECT_EQ(manager.Track(&client, second), TMV_SUCCESS);
  EXPECT_EQ(manager.GetTrackedConnectionCount(&client), 2u);
  // Deleting a tracked connection removes it from its client's count without any Untrack call.
  delete first;
  EXPECT_EQ(manager.GetTrackedConnectionCount(&client), 1u);
  EXPECT_EQ(manager.Untrack(second), TMV_SUCCESS);
  EXPECT_EQ(manager.GetTrackedConnectionCount(&client), 0u);
  EXPECT_EQ(manager.Untrack(second), TMV_ERROR_NO_SUCH_ITEM);
  EXPECT_EQ(manager.Untrack(nullptr), TMV_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(manager.Track(nullptr, second), TMV_ERROR_INVALID_PARAMETERS);
  delete second;
}

TEST_F(HttpConnectionManagerTest, abort_connections_wakes_a_blocked_read) {
  ClosePeer server;
  TMV_HttpConnectionManager manager;
  TMV_HttpClient client;
  auto* connection = Connect(&manager, server.peer.GetPort());
  EXPECT_EQ(TMV_SUCCESS, manager.Track(&client, connection));
  TMV_Result result = TMV_SUCCESS;
  std::thread reader([&] {
    char byte;
    // The peer never sends anything, so this read can only end through the abort. result is read
    // only after join, which orders the write before it.
    result = connection->GetInputStream()->Read(&byte, 1);
  });
  // Before or during the read: a cancelled socket fails every later wait.
  EXPECT_EQ(manager.AbortConnections(&client), TMV_SUCCESS);
  reader.join();
  EXPECT_EQ(result, TMV_ERROR_CANCELLED);
  delete connection;
}

TEST_F(HttpConnectionManagerTest, connections_outliving_their_manager_do_not_reach_back) {
  ClosePeer server;
  TMV_HttpClient client;
  auto manager = std::make_unique<TMV_HttpConnectionManager>();
  auto* tracked = Connect(manager.get(), server.peer.GetPort());
  EXPECT_EQ(TMV_SUCCESS, manager->Track(&client, tracked));
  EXPECT_EQ(TMV_SUCCESS, manager->Recycle(Connect(manager.get(), server.peer.GetPort())));
  // Destroying the manager closes its pooled connection, which is the first close. The tracked
  // connection stays open until it is deleted.
  manager.reset();
  EXPECT_TRUE(WaitUntil([&] { return server.closed.load() == 1; }));
  // The manager is already gone here, so deleting the connection must not call back into it; its
  // socket close is the second close.
  delete tracked;
  EXPECT_TRUE(WaitUntil([&] { return server.closed.load() == 2; }));
}

TEST_F(HttpConnectionManagerTest, the_process_manager_is_made_once_with_its_thread) {
  TMV_HttpConnectionManager* manager = TMV_HttpConnectionManager::GetInstance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(TMV_HttpConnectionManager::GetInstance(), manager);
  // PeekInstance returns the instance that GetInstance already created.
  EXPECT_EQ(TMV_HttpConnectionManager::PeekInstance(), manager);
}

TEST_F(HttpConnectionManagerTest, a_client_request_after_the_idle_time_opens_a_new_connection) {
  ScriptedHttpPeer server([](PeerConnection& connection) {
    std::string head, body;
    while (connection.ReadRequest(head, body)) {
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  });
  TMV_HttpConnectionManager* manager = TMV_HttpConnectionManager::GetInstance();
  TMV_HttpClient client;
  std::string url = "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/";
  auto send = [&] {
    TMV_HttpRequest request(url.c_str(), "GET");
    TMV_HttpResponse* response = nullptr;
    EXPECT_EQ(client.SendRequest(request, response), TMV_SUCCESS);
    delete response;
  };
  send();
  send();
  // The second request reuses the pooled connection, so the peer has accepted only one.
  EXPECT_EQ(server.GetConnectionCount(), 1);
  manager->SetMaxIdleTime(TMV_TimeStamp::FromMilliseconds(50));
  // Recycling nothing drops what has expired, as the client task does.
  EXPECT_TRUE(WaitUntil([&] {
    // Each call recycles nothing but drops pooled connections idle longer than 50 ms, and the loop
    // repeats until the pool is empty.
    EXPECT_EQ(TMV_SUCCESS, manager->Recycle(nullptr));
    return manager->GetPooledConnectionCount() == 0;
  }));
  send();
  // The manager is process-wide, so the default idle time is restored for later users of the
  // instance in this process.
  manager->SetMaxIdleTime(TMV_TimeStamp::FromSeconds(TMV_HTTP_POOL_MAX_IDLE_SECONDS));
  EXPECT_EQ(server.GetConnectionCount(), 2);
}

}  // namespace

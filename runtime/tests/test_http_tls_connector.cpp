/*
 * Exercises TMV_HttpTlsConnector against a local scripted peer. The connector hands out client
 * connections that the singleton TMV_HttpConnectionManager tracks per client, that Recycle returns
 * to a pool, and that a later Connect to the same address takes back. The fixture skips its tests
 * outside the private test network and gives the client 5000 for each of its three time-outs. Only
 * the first test runs everywhere; it checks that https and ftp URLs are refused before any name
 * lookup. The other tests cover reuse, the time-out a reused connection follows, proxy
 * connections, refused connects and an aborted client.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "runtime/http/TMV_HttpConnectionManager.h"
#include "runtime/http/TMV_HttpProxySelector.h"
#include "runtime/http/TMV_HttpTlsConnector.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/tests/support/ScriptedHttpPeer.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"

using quorbel_test::PeerConnection;
using quorbel_test::ScriptedHttpPeer;
using quorbel_test::WaitUntil;

namespace {

TEST(HttpTlsConnector, refuses_other_schemes_before_resolving_anything) {
  TMV_HttpClient client;
  TMV_HttpTlsConnector connector;
  // A non-null sentinel, so the test can see Connect set the output to nullptr when it refuses.
  TMV_HttpClient::Connection* connection = reinterpret_cast<TMV_HttpClient::Connection*>(1);
  // The host cannot be resolved: the refusal comes first.
  TMV_HttpUrl https("https://host.invalid/");
  EXPECT_EQ(connector.Connect(https, client, nullptr, true, connection), TMV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(connection, nullptr);
  TMV_HttpUrl other("ftp://host.invalid/", true);
  EXPECT_EQ(connector.Connect(other, client, nullptr, true, connection), TMV_ERROR_NOT_SUPPORTED);
}

class HttpTlsConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorbel_test::InTestNetwork()) GTEST_SKIP() << "needs the private test network namespace";
    EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(5000, 5000, 5000));
  }

  TMV_HttpUrl UrlOf(uint16_t port) {
    return TMV_HttpUrl(("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
  }

  TMV_HttpClient client;
  TMV_HttpTlsConnector connector;
  // Each peer connection just waits until the client closes it, so pooled connections stay open
  // and a connection the client closes shows up at the peer as finished.
  ScriptedHttpPeer peer{[](PeerConnection& connection) { connection.WaitForClose(); }};
};

TEST_F(HttpTlsConnectorTest, opens_a_tracked_connection_and_later_reuses_it_from_the_pool) {
  TMV_HttpConnectionManager* manager = TMV_HttpConnectionManager::GetInstance();
  TMV_HttpClient::Connection* connection = nullptr;
  ASSERT_EQ(connector.Connect(UrlOf(peer.GetPort()), client, nullptr, true, connection),
            TMV_SUCCESS);
  EXPECT_FALSE(connection->IsRecycled());
  EXPECT_TRUE(connection->SupportsPersistence());
  // A fresh connection is tracked against its client; recycling moves it to the pool and untracks
  // it, and taking it back tracks it again.
  EXPECT_EQ(manager->GetTrackedConnectionCount(&client), 1u);
  TMV_SocketInfo info;
  ASSERT_EQ(connection->GetInfo(info), TMV_SUCCESS);
  EXPECT_EQ(info.remoteAddress.GetPort(), peer.GetPort());

  TMV_HttpClient::Connection* first = connection;
  ASSERT_EQ(connection->Recycle(), TMV_SUCCESS);
  EXPECT_EQ(manager->GetTrackedConnectionCount(&client), 0u);
  ASSERT_EQ(connector.Connect(UrlOf(peer.GetPort()), client, nullptr, true, connection),
            TMV_SUCCESS);
  // The second Connect returns the very object that was recycled, now marked as recycled.
  EXPECT_EQ(connection, first);
  EXPECT_TRUE(connection->IsRecycled());
  EXPECT_EQ(manager->GetTrackedConnectionCount(&client), 1u);
  // Deleting a connection removes it from the manager's count.
  delete connection;
  EXPECT_EQ(manager->GetTrackedConnectionCount(&client), 0u);
}

TEST_F(HttpTlsConnectorTest, a_pooled_connection_takes_the_time_out_of_the_client_using_it) {
  TMV_HttpClient patient;
  EXPECT_EQ(TMV_SUCCESS, patient.SetTimeouts(5000, 20000, 5000));
  TMV_HttpClient::Connection* connection = nullptr;
  ASSERT_EQ(connector.Connect(UrlOf(peer.GetPort()), patient, nullptr, true, connection),
            TMV_SUCCESS);
  ASSERT_EQ(connection->Recycle(), TMV_SUCCESS);

  // Only the middle time-out differs between the two clients: 20000 for the client that opened the
  // connection and 200 for the client reusing it.
  EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(5000, 200, 5000));
  ASSERT_EQ(connector.Connect(UrlOf(peer.GetPort()), client, nullptr, true, connection),
            TMV_SUCCESS);
  EXPECT_TRUE(connection->IsRecycled());
  // The peer stays silent: the read ends with this client's time-out.
  char byte;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->GetInputStream()->Read(&byte, 1), TMV_ERROR_TIMEOUT);
  // The 10-second bound only holds if the reusing client's setting ends the read, not the opener's
  // 20000.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  delete connection;
}

TEST_F(HttpTlsConnectorTest, a_proxy_connection_is_new_and_never_persistent) {
  // A direct connection to the proxy's address waits in the pool; the
  // request through the proxy must not take it.
  TMV_HttpClient::Connection* pooled = nullptr;
  ASSERT_EQ(connector.Connect(UrlOf(peer.GetPort()), client, nullptr, true, pooled), TMV_SUCCESS);
  ASSERT_EQ(pooled->Recycle(), TMV_SUCCESS);

  TMV_HttpProxyAddress proxy("127.0.0.1", peer.GetPort());
  TMV_HttpUrl elsewhere("http://10.77.0.2:8080/");
  TMV_HttpClient::Connection* connection = nullptr;
  // The URL's host is not the peer, but the remote port is the proxy's; although a direct
  // connection to that same address waits in the pool, a new connection is opened and marked not
  // persistent.
  ASSERT_EQ(connector.Connect(elsewhere, client, &proxy, true, connection), TMV_SUCCESS);
  EXPECT_FALSE(connection->IsRecycled());
  EXPECT_FALSE(connection->SupportsPersistence());
  TMV_SocketInfo info;
  ASSERT_EQ(connection->GetInfo(info), TMV_SUCCESS);
  EXPECT_EQ(info.remoteAddress.GetPort(), peer.GetPort());
  // Recycling closes it instead of pooling it.
  EXPECT_EQ(TMV_SUCCESS, connection->Recycle());
  // The peer sees the proxy connection finish, showing that Recycle closed it.
  ASSERT_TRUE(WaitUntil([&] { return peer.GetFinishedCount() == 1; }));
  // The direct connection is still there for a direct request.
  ASSERT_EQ(connector.Connect(UrlOf(peer.GetPort()), client, nullptr, true, pooled), TMV_SUCCESS);
  EXPECT_TRUE(pooled->IsRecycled());
  delete pooled;
}

TEST_F(HttpTlsConnectorTest, reports_a_refused_connect_and_leaves_nothing_tracked) {
  // A port nobody listens on: bind one, and let it go.
  uint16_t closedPort;
  {
    // The peer is destroyed at the end of the block, leaving a port that had a listener a moment
    // ago and now refuses.
    ScriptedHttpPeer gone([](PeerConnection&) {});
    closedPort = gone.GetPort();
  }
  TMV_HttpClient::Connection* connection = nullptr;
  EXPECT_EQ(connector.Connect(UrlOf(closedPort), client, nullptr, true, connection),
            TMV_ERROR_CONNECTION_REFUSED);
  EXPECT_EQ(connection, nullptr);
  // A refused connect leaves nothing tracked for the client.
  EXPECT_EQ(TMV_HttpConnectionManager::GetInstance()->GetTrackedConnectionCount(&client), 0u);
}

TEST_F(HttpTlsConnectorTest, an_aborted_client_gets_no_connection) {
  // An aborted client gets TMV_ERROR_CANCELLED and a null output from Connect, even with a live
  // peer.
  EXPECT_EQ(TMV_SUCCESS, client.Abort());
  TMV_HttpClient::Connection* connection = nullptr;
  EXPECT_EQ(connector.Connect(UrlOf(peer.GetPort()), client, nullptr, true, connection),
            TMV_ERROR_CANCELLED);
  EXPECT_EQ(connection, nullptr);
}

}  // namespace

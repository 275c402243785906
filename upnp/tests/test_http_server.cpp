/*
 * Runs FRW_HttpServer over real loopback sockets, checking the ports it binds, when it may start
 * and stop, and what it answers. Each test first calls QUORBEL_REQUIRE_TEST_NETWORK, then either
 * builds a server directly or uses Serve, which starts one on [::] with a RecordingHandler for "/"
 * and below. Clients are RawClient sockets that send request heads made by Get and read answers
 * through ReadAnswer. The constructor's third argument lets a taken port move to a random one, and
 * its fifth turns on address reuse; the port tests below show both.
 */
#include "upnp/http/FRW_HttpServer.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/tests/support/HttpAnswers.h"
#include "upnp/tests/support/HttpServing.h"

namespace {

using quorbel_test::Answer;
using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;
using quorbel_test::RawClient;
using quorbel_test::ReadAnswer;
using quorbel_test::WaitUntil;

const TMV_IpAddress kAnyIpv6(TMV_IpAddress::FAMILY_IPV6);

// Both ends count: 1024 and 2047 are valid random ports.
bool IsRandomPort(uint16_t port) { return port >= 1024 && port <= 2047; }

// A whole head ending in its blank line; extra must end each header with its own "\r\n", as in
// Get("/", "Connection: close\r\n").
std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Answers "hello" with an "X-Handler" header of its own; "/fail" fails
// after setting it. Records each written response as "status written".
class RecordingHandler : public FRW_HttpExchangeHandler {
 public:
  // X-Handler is set before the path is checked, so a "/fail" request returns TMV_FAILURE with the
  // header already on the response; the 500 page in the date test must still carry it.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override {
    (void)context;
    TMV_Result result = response.GetHeaders().SetHeader("X-Handler", "1");
    if (TMV_Failed(result)) return result;
    if (request.GetUrl().GetPath() == "/fail") return TMV_FAILURE;
    result = response.GetEntity()->SetContentType("text/plain");
    return TMV_Succeeded(result) ? response.GetEntity()->SetInputStream("hello") : result;
  }

  // May run on a connection task's thread while the test reads Written, hence the lock; the
  // written result is stored as its number.
  void ResponseWritten(const TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                       const TMV_HttpResponse& response, TMV_Result written) override {
    (void)request;
    (void)context;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_written.push_back(std::to_string(response.GetStatusCode()) + " " + std::to_string(written));
  }

  // A copy under the lock, so the caller can compare it while more responses are still being
  // written.
  std::vector<std::string> Written() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_written;  // guarded by m_mutex
};

// A server on [::] with the handler for "/" and below.
std::unique_ptr<FRW_HttpServer> Serve(FRW_HttpExchangeHandler& handler, int32_t maxClients = 100,
                                      uint16_t port = 0,
                                      const FRW_HttpListenConfig& config = FRW_HttpListenConfig()) {
  // Random ports allowed and address reuse on; port 0 asks for a random one.
  std::unique_ptr<FRW_HttpServer> server(
      new FRW_HttpServer(kAnyIpv6, port, true, maxClients, true));
  server->SetListenConfig(config);
  EXPECT_EQ(TMV_SUCCESS, server->Start());
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_EQ(TMV_SUCCESS, server->AddRequestHandler(&handler, "/", true, false));
  return server;
}

// ---- Ports ----

TEST(HttpServerPorts, port_zero_binds_a_random_port_from_1024_to_2047) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  FRW_HttpServer server(kAnyIpv6, 0, false, 100, true);
  ASSERT_EQ(TMV_SUCCESS, server.Start());
  EXPECT_TRUE(IsRandomPort(server.GetPort())) << server.GetPort();
  // The override and the base class's GetPort must report the same bound port.
  EXPECT_EQ(server.GetPort(), server.TMV_HttpServer::GetPort());
}

TEST(HttpServerPorts, a_port_a_live_listener_holds_moves_only_when_random_ports_are_allowed) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  // The holder reuses its address too: the reuse the server asks for never
  // shares a port with a live listener.
  TMV_TcpServerSocket holder(0, true);
  // The holder binds an ephemeral port with reuse and listens, so the port is held by a live
  // listener rather than a lingering connection.
  ASSERT_EQ(TMV_SUCCESS, holder.Bind(MakeAddress("::", 0), true));
  ASSERT_EQ(TMV_SUCCESS, holder.Listen(1));
  const uint16_t taken = LocalPort(holder);

  FRW_HttpServer strict(kAnyIpv6, taken, false, 100, true);
  // Without random ports the taken port is an error, and the server is left not running.
  EXPECT_EQ(TMV_ERROR_ADDRESS_IN_USE, strict.Start());
  EXPECT_FALSE(strict.IsRunning());

  FRW_HttpServer moving(kAnyIpv6, taken, true, 100, true);
  ASSERT_EQ(TMV_SUCCESS, moving.Start());
  EXPECT_NE(taken, moving.GetPort());
  EXPECT_TRUE(IsRandomPort(moving.GetPort())) << moving.GetPort();
}

TEST(HttpServerPorts, the_configured_port_binds_again_while_its_old_connections_linger) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  RecordingHandler handler;
  uint16_t port = 0;
  {
    std::unique_ptr<FRW_HttpServer> server = Serve(handler);
    port = server->GetPort();
    // The server closes first, so its end lingers in TIME_WAIT on the port.
    RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    ASSERT_TRUE(client.Send(Get("/", "Connection: close\r\n")));
    Answer answer;
    ASSERT_TRUE(ReadAnswer(client, answer));
    EXPECT_TRUE(client.WaitForClose());
  }
  // Without reuse the lingering connection holds the port: the case the
  // restart must survive is really there.
  FRW_HttpServer withoutReuse(kAnyIpv6, port, false, 100, false);
  // Reuse off fails here, so the lingering connection really holds the port; the next server,
  // identical but with reuse on, must bind it.
  EXPECT_EQ(TMV_ERROR_ADDRESS_IN_USE, withoutReuse.Start());

  FRW_HttpServer restarted(kAnyIpv6, port, false, 100, true);
  ASSERT_EQ(TMV_SUCCESS, restarted.Start());
  EXPECT_EQ(port, restarted.GetPort());
}

// ---- Start and stop ----

TEST(HttpServerLifecycle, start_and_stop_only_in_their_states) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  FRW_HttpServer server(kAnyIpv6, 0, true, 100, true);
  // Stop before any Start is refused.
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, server.Stop());
  ASSERT_EQ(TMV_SUCCESS, server.Start());
  const uint16_t port = server.GetPort();
  // A second Start is refused and leaves the bound port untouched.
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, server.Start());
  EXPECT_EQ(port, server.GetPort());
  ASSERT_EQ(TMV_SUCCESS, server.Stop());
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, server.Stop());
  // A stopped server is not started again: a new one is made.
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, server.Start());
}

TEST(HttpServerLifecycle, stop_ends_kept_alive_connections_at_once) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  RecordingHandler handler;
  std::unique_ptr<FRW_HttpServer> server = Serve(handler);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server->GetPort()));
  ASSERT_TRUE(client.Send(Get("/")));
  Answer answer;
  ASSERT_TRUE(ReadAnswer(client, answer));
  // The connection task now waits for a next request for a minute.
  ASSERT_EQ(TMV_SUCCESS, server->Stop());
  // Passes only if Stop itself closed the kept-alive socket, long before the idle wait would.
  EXPECT_TRUE(client.WaitForClose(2000));
}

// ---- Serving ----

TEST(HttpServerServing, a_dual_stack_server_answers_ipv4_and_ipv6_clients) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  RecordingHandler handler;
  std::unique_ptr<FRW_HttpServer> server = Serve(handler);
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    RawClient client;
    ASSERT_TRUE(client.Connect(address, server->GetPort()));
    ASSERT_TRUE(client.Send(Get("/")));
    Answer answer;
    ASSERT_TRUE(ReadAnswer(client, answer));
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("hello", answer.body);
  }
}

TEST(HttpServerServing, date_and_language_follow_the_handlers_headers) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  RecordingHandler handler;
  std::unique_ptr<FRW_HttpServer> server = Serve(handler);
  struct Case {
    int line;
    std::string request;
    int status;
    std::vector<std::string> names;
  };
  // Expected header names are in order: the handler's own X-Handler first, the server's Server
  // last, and Content-Language only when the request sent Accept-Language.
  const Case cases[] = {
      {__LINE__, Get("/"), 200, {"X-Handler", "Date", "Content-Length", "Content-Type", "Server"}},
      {__LINE__,
       Get("/", "Accept-Language: de\r\n"),
       200,
       {"X-Handler", "Date", "Content-Language", "Content-Length", "Content-Type", "Server"}},
      // A handler's failure becomes a page that still carries the date.
      {__LINE__,
       Get("/fail", "Accept-Language: *\r\n"),
       500,
       {"X-Handler", "Date", "Content-Language", "Content-Length", "Content-Type", "Server"}},
  };
  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server->GetPort()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(client.Send(c.request));
    Answer answer;
    ASSERT_TRUE(ReadAnswer(client, answer));
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.names, answer.Names());
    if (answer.Has("Content-Language")) {
      // The language is always "en", whether the client asked for "de" or "*".
      EXPECT_EQ("en", answer.Header("Content-Language"));
    }
    const std::string date = answer.Header("Date");
    // 29 characters is the fixed length of an RFC 1123 date, such as "Sun, 06 Nov 1994 08:49:37
    // GMT".
    EXPECT_EQ(29u, date.size()) << date;
    EXPECT_EQ(" GMT", date.substr(date.size() - 4)) << date;
  }
}

TEST(HttpServerServing, without_a_handler_every_path_is_answered_404_without_a_date) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  FRW_HttpServer server(kAnyIpv6, 0, true, 100, true);
  ASSERT_EQ(TMV_SUCCESS, server.Start());
  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort()));
  // Accept-Language is sent so the 404 shows that it, too, gets no Content-Language.
  ASSERT_TRUE(client.Send(Get("/description.xml", "Accept-Language: en\r\n")));
  Answer answer;
  ASSERT_TRUE(ReadAnswer(client, answer));
  EXPECT_EQ(404, answer.status);
  EXPECT_FALSE(answer.Has("Date"));
  EXPECT_FALSE(answer.Has("Content-Language"));
}

TEST(HttpServerServing, the_handler_hears_each_response_once_it_is_written) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  RecordingHandler handler;
  std::unique_ptr<FRW_HttpServer> server = Serve(handler);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server->GetPort()));
  for (const char* path : {"/", "/fail"}) {
    ASSERT_TRUE(client.Send(Get(path)));
    Answer answer;
    ASSERT_TRUE(ReadAnswer(client, answer));
  }
  // The client may read the answer before ResponseWritten runs, so the test polls for both
  // entries.
  ASSERT_TRUE(WaitUntil([&] { return handler.Written().size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"200 0", "500 0"}), handler.Written());
}

TEST(HttpServerServing, the_accept_task_holds_one_of_the_task_places) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  RecordingHandler handler;
  FRW_HttpListenConfig config;
  // The first keeps its place however long a slow machine takes here.
  config.closeWaitingAfterMs = -1;
  // Two places: the accept task and one connection.
  std::unique_ptr<FRW_HttpServer> server = Serve(handler, 2, 0, config);
  RawClient first;
  ASSERT_TRUE(first.Connect("127.0.0.1", server->GetPort()));
  ASSERT_TRUE(first.Send(Get("/")));
  Answer answer;
  ASSERT_TRUE(ReadAnswer(first, answer));

  RawClient second;
  ASSERT_TRUE(second.Connect("127.0.0.1", server->GetPort()));
  ASSERT_TRUE(second.Send(Get("/")));
  char byte;
  // Queued by the system, unanswered while the first holds the place.
  EXPECT_EQ(-1, second.Receive(&byte, 1, 300));
  EXPECT_EQ(ETIMEDOUT, second.LastError());
  // Closing the first client frees its place, and only then is the queued second request served.
  first.Close();
  ASSERT_TRUE(ReadAnswer(second, answer));
  EXPECT_EQ(200, answer.status);
}

}  // namespace

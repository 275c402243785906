// The runtime's HTTP client against the runtime's HTTP server over
// loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "runtime/http/TMV_HttpClient.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/http/TMV_HttpServer.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/tests/support/TestAddresses.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

// Serves as the client's three timeouts and as the server's second timeout and keep-alive wait;
// like the other file's, it only ends a test that hangs.
constexpr int32_t kTimeoutMs = 10000;

// Echoes the request body, chunked when the path ends in "chunked", and
// remembers the client ports it was asked from: one port per connection.
class EchoHandler : public TMV_HttpRequestHandler {
 public:
  // Runs on the server's loop thread. It records the remote port before building the response, so
  // a test can compare ports: the same port across requests means the client reused one
  // connection. A request with no entity echoes an empty body, and a failed load of the request
  // body becomes the handler's result.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override {
    {
      TMV_MutexLocker lock(m_lock);
      m_lastPort = context.GetRemoteAddress().GetPort();
      ++m_requests;
    }
    EXPECT_EQ(TMV_SUCCESS, response.SetProtocol("HTTP/1.1"));
    TMV_DataBuffer body;
    if (request.GetEntity() != nullptr) {
      TMV_Result result = request.GetEntity()->Load(body);
      if (TMV_Failed(result)) return result;
    }
    TMV_HttpEntity* entity = response.GetEntity();
    EXPECT_EQ(TMV_SUCCESS, entity->SetContentType("application/octet-stream"));
    // A path such as "/echo/chunked" gets a stream with no known length plus chunked transfer
    // encoding. Any other path gets the loaded bytes with their size.
    if (request.GetUrl().GetPath().EndsWith("chunked")) {
      // No length: the body goes out in chunks.
      EXPECT_EQ(
          TMV_SUCCESS,
          entity->SetInputStream(TMV_InputStreamReference(new quorbel_test::TestInputStream(
              std::string(reinterpret_cast<const char*>(body.GetData()), body.GetDataSize())))));
      EXPECT_EQ(TMV_SUCCESS, entity->SetTransferEncoding("chunked"));
      return TMV_SUCCESS;
    }
    return entity->SetInputStream(body.GetData(), body.GetDataSize());
  }

  // Read under the lock because the test thread calls this while the server thread may be writing
  // the port.
  uint16_t LastPort() {
    TMV_MutexLocker lock(m_lock);
    return m_lastPort;
  }
  int Requests() {
    TMV_MutexLocker lock(m_lock);
    return m_requests;
  }

 private:
  TMV_Mutex m_lock;
  uint16_t m_lastPort = 0;  // guarded by m_lock
  int m_requests = 0;       // guarded by m_lock
};

class HttpServerWithClient : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    // Port 0 lets the system choose a free port, which GetPort reports after Bind and which Url
    // builds on.
    m_server.reset(new TMV_HttpServer(quorbel_test::ParseAddress("127.0.0.1"), 0,
                                      TMV_SOCKET_FLAG_CANCELLABLE));
    EXPECT_EQ(TMV_SUCCESS, m_server->SetTimeouts(-1, kTimeoutMs));
    EXPECT_EQ(TMV_SUCCESS, m_server->SetKeepAliveTimeout(kTimeoutMs));
    // Registered for "/echo", and requests for "/echo/chunked" also reach this handler in the
    // chunked test.
    EXPECT_EQ(TMV_SUCCESS, m_server->AddRequestHandler(&m_echo, "/echo", true));
    ASSERT_EQ(m_server->Bind(), TMV_SUCCESS);
    EXPECT_EQ(TMV_SUCCESS, m_client.SetTimeouts(kTimeoutMs, kTimeoutMs, kTimeoutMs));
  }

  void TearDown() override {
    // Only tests that called StartServer have a thread. The loop runs until aborted, so Abort must
    // come before join, or join would wait on it.
    if (m_thread.joinable()) {
      EXPECT_EQ(TMV_SUCCESS, m_server->Abort());
      m_thread.join();
    }
  }

  void StartServer() {
    // The loop ends cancelled when the fixture aborts it.
    m_thread = std::thread([this] { (void)m_server->Loop(true); });
  }

  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(m_server->GetPort()) + path;
  }

  struct Outcome {
    TMV_Result result = TMV_FAILURE;
    int status = 0;
    std::string body;
    std::string transferEncoding;
  };

  // The raw response is put into a unique_ptr at once, so it is freed on every return. On failure
  // the outcome carries only the result. The body is read in 4096-byte pieces until Read fails,
  // and end of stream is the only failure expected.
  Outcome Send(TMV_HttpRequest& request) {
    TMV_HttpResponse* raw = nullptr;
    Outcome outcome;
    outcome.result = m_client.SendRequest(request, raw);
    std::unique_ptr<TMV_HttpResponse> response(raw);
    if (TMV_Failed(outcome.result)) return outcome;
    outcome.status = response->GetStatusCode();
    const TMV_String* coding = response->GetHeaders().GetHeaderValue("Transfer-Encoding");
    if (coding != nullptr) outcome.transferEncoding = coding->GetChars();
    if (response->GetEntity() != nullptr) {
      TMV_InputStreamReference body;
      if (TMV_Succeeded(response->GetEntity()->GetInputStream(body))) {
        char buffer[4096];
        uint32_t got = 0;
        TMV_Result result;
        while (TMV_Succeeded(result = body->Read(buffer, sizeof buffer, &got))) {
          outcome.body.append(buffer, got);
        }
        // Read to its end, the body hands the connection back to the pool.
        EXPECT_EQ(result, TMV_ERROR_END_OF_STREAM);
      }
    }
    return outcome;
  }

  // The chunked branch sends a stream with no length and chunked encoding. The other branch passes
  // the bytes with their size.
  Outcome Post(const char* path, const std::string& body, bool chunked) {
    TMV_HttpRequest request(Url(path).c_str(), "POST");
    auto* entity = new TMV_HttpEntity();
    if (chunked) {
      EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream(TMV_InputStreamReference(
                                 new quorbel_test::TestInputStream(body))));
      EXPECT_EQ(TMV_SUCCESS, entity->SetTransferEncoding("chunked"));
    } else {
      EXPECT_EQ(TMV_SUCCESS,
                entity->SetInputStream(body.data(), static_cast<uint32_t>(body.size())));
    }
    EXPECT_EQ(TMV_SUCCESS, request.SetEntity(entity));
    return Send(request);
  }

  std::unique_ptr<TMV_HttpServer> m_server;
  EchoHandler m_echo;
  TMV_HttpClient m_client;
  std::thread m_thread;
};

// Each byte is 'a' plus (7i + i/13) mod 26. For example, i=0 gives 'a', i=1 gives 'h', and i=13
// gives 92 mod 26 = 14, which is 'o'. A dropped or shifted byte therefore makes the echo differ.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return bytes;
}

}  // namespace

// Four POSTs of 100 to 103 bytes and then one GET. The same port throughout shows a single
// connection, and five handler calls show that each request reached the server.
TEST_F(HttpServerWithClient, keep_alive_reuses_one_connection) {
  StartServer();
  uint16_t port = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::string body = Pattern(100 + i);
    Outcome outcome = Post("/echo", body, false);
    ASSERT_EQ(outcome.result, TMV_SUCCESS);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, body);
    if (i == 0) port = m_echo.LastPort();
    EXPECT_EQ(m_echo.LastPort(), port);
  }
  TMV_HttpRequest get(Url("/echo").c_str(), "GET");
  Outcome outcome = Send(get);
  ASSERT_EQ(outcome.result, TMV_SUCCESS);
  EXPECT_EQ(outcome.body, "");
  EXPECT_EQ(m_echo.LastPort(), port);
  EXPECT_EQ(m_echo.Requests(), 5);
}

TEST_F(HttpServerWithClient, chunked_bodies_both_ways) {
  StartServer();
  uint16_t port = 0;
  // 0 and 1 cover empty and tiny chunked bodies. 70000 and 300000 need many 4096-byte reads on the
  // client side.
  for (size_t size : {size_t{0}, size_t{1}, size_t{70000}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string body = Pattern(size);
    Outcome outcome = Post("/echo/chunked", body, true);
    ASSERT_EQ(outcome.result, TMV_SUCCESS);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.transferEncoding, "chunked");
    EXPECT_EQ(outcome.body, body);
    // A port of 0 means not yet recorded, so the first request's port becomes the reference.
    if (port == 0) port = m_echo.LastPort();
    EXPECT_EQ(m_echo.LastPort(), port);
  }
}

TEST_F(HttpServerWithClient, a_connection_the_server_closed_is_replaced) {
  // A 100 ms keep-alive lets the server drop the idle pooled connection soon after the first POST.
  EXPECT_EQ(TMV_SUCCESS, m_server->SetKeepAliveTimeout(100));
  StartServer();
  Outcome first = Post("/echo", "one", false);
  ASSERT_EQ(first.result, TMV_SUCCESS);
  uint16_t firstPort = m_echo.LastPort();
  // The pooled connection outlives the server's keep-alive wait, which is
  // what this test is about. The server serves one connection at a time,
  // so it answers another only once it has closed the pooled one.
  {
    // This separate socket sends an HTTP/1.0 request and loads the reply until the server closes
    // it. Getting any answer proves the server has moved past the pooled connection.
    TMV_TcpClientSocket other(TMV_SOCKET_FLAG_CANCELLABLE, false);
    ASSERT_EQ(TMV_SUCCESS, other.SetReadTimeout(kTimeoutMs));
    ASSERT_EQ(
        TMV_SUCCESS,
        other.Connect(quorbel_test::MakeAddress("127.0.0.1", m_server->GetPort()), kTimeoutMs));
    ASSERT_EQ(TMV_SUCCESS, quorbel_test::OutputOf(other)->WriteString(
                               "GET /echo HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    TMV_DataBuffer answer;
    ASSERT_EQ(TMV_SUCCESS, quorbel_test::InputOf(other)->Load(answer));
    ASSERT_GT(answer.GetDataSize(), 0u);
  }
  // The pooled connection is now closed by the server, so the client must open a new one, which
  // shows up as a different port.
  Outcome second = Post("/echo", "two", false);
  ASSERT_EQ(second.result, TMV_SUCCESS);
  EXPECT_EQ(second.body, "two");
  EXPECT_NE(m_echo.LastPort(), firstPort);
}

TEST_F(HttpServerWithClient, a_body_over_the_limit_is_never_taken) {
  StartServer();
  // The body must never reach the handler, which is why the handler count below must stay 0.
  Outcome outcome = Post("/echo", std::string(2097153, 'x'), false);
  // The server may answer before the body has left the client; either the
  // answer arrives or the exchange fails, but the server never takes the
  // body.
  if (TMV_Succeeded(outcome.result)) {
    // A 413 is checked only when the client managed to read the answer.
    EXPECT_EQ(outcome.status, 413);
  }
  EXPECT_EQ(m_echo.Requests(), 0);
  // A small POST afterwards shows that refusing the large body leaves the server able to serve the
  // next request.
  Outcome next = Post("/echo", "small", false);
  ASSERT_EQ(next.result, TMV_SUCCESS);
  EXPECT_EQ(next.body, "small");
}

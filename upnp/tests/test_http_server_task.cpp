#include "upnp/http/FRW_HttpServerSocketTask.h"

// The header under test comes first, so it is seen to compile on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/system/TMV_System.h"
#include "runtime/tests/support/HttpText.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/TestStreams.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/tests/support/HttpServing.h"

namespace {

using quorbel_test::ChunkedBody;
using quorbel_test::kServerLine;
using quorbel_test::ListeningServer;
using quorbel_test::RawClient;
using quorbel_test::ScriptedHandler;
using quorbel_test::TextAnswer;

constexpr const char* kHost = "Host: 127.0.0.1\r\n";
constexpr size_t kLimit = 2097152;

const std::string kPage404 =
    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>The requested URL "
    "was not found on this server.</p></html>";
const std::string kPage403 =
    "<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1><p>Access to this URL "
    "is forbidden.</p></html>";
const std::string kPage500 =
    "<html><head><title>500 Internal Error</title></head><body><h1>Internal Error</h1><p>The "
    "server encountered an unexpected condition which prevented it from fulfilling the "
    "request.</p></html>";
const std::string kPage400 =
    "<html><head><title>400 Bad Request</title></head><body><h1>Bad Request</h1><p>The request "
    "breaks the rules of HTTP.</p></html>";
const std::string kPage501 =
    "<html><head><title>501 Not Implemented</title></head><body><h1>Not Implemented</h1><p>This "
    "server reads no transfer coding but chunked.</p></html>";
const std::string kPage505 =
    "<html><head><title>505 HTTP Version Not Supported</title></head><body><h1>HTTP Version Not "
    "Supported</h1><p>This server speaks HTTP/1.0 and HTTP/1.1 only.</p></html>";

std::string PageAnswer(const char* status, const std::string& page, bool kept, bool closes,
                       bool headOnly = false) {
  return std::string("HTTP/1.1 ") + status + "\r\n" + (kept ? "X-Kept: yes\r\n" : "") +
         "Content-Length: " + std::to_string(page.size()) + "\r\nContent-Type: text/html\r\n" +
         (closes ? "Connection: close\r\n" : "") + kServerLine + "\r\n" + (headOnly ? "" : page);
}

std::string Get(const std::string& path, const std::string& headers = kHost,
                const char* protocol = "HTTP/1.1", const char* method = "GET") {
  return std::string(method) + " " + path + " " + protocol + "\r\n" + headers + "\r\n";
}

std::string Post(const std::string& path, const std::string& headers, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\n" + kHost + headers + "\r\n" + body;
}

std::string Joined(const std::vector<std::string>& calls) {
  std::string joined;
  for (const std::string& call : calls) joined += (joined.empty() ? "" : "; ") + call;
  return joined;
}

// Quick enough that a test of a close never waits on a default limit, long
// enough that no healthy exchange meets them.
FRW_HttpListenConfig TestConfig() {
  FRW_HttpListenConfig config;
  config.connection.requestTimeoutMs = 5000;
  config.connection.idleTimeoutMs = 5000;
  config.connection.responseTimeoutMs = 5000;
  return config;
}

std::string OwnHostName() {
  TMV_String name;
  EXPECT_EQ(TMV_SUCCESS, TMV_System::GetHostName(name));
  return name.GetChars();
}

// ---- The connection loop, exchange by exchange ----

struct Exchange {
  int line;
  std::string request;
  bool halfClose;      // the client sends nothing more after the request
  std::string answer;  // exactly what the server sends
  bool closes;         // and then it closes; otherwise it answers a next request
  std::string calls;   // what the handler saw
};

TEST(HttpServerTask, each_exchange_answers_with_exact_bytes_and_keeps_or_closes) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  ListeningServer server(handler, TestConfig());
  ASSERT_TRUE(server.IsServing());

  const std::string atLimit(kLimit, 'x');
  const std::string pastLimit(kLimit + 1, 'x');
  const std::string own = "Host: " + OwnHostName() + ":49494\r\n";
  const Exchange rows[] = {
      {__LINE__, Get("/text"), false, TextAnswer("hello"), false, "GET /text -"},
      // Keep-alive follows the request: HTTP/1.0 never; HTTP/1.1 unless its
      // first "Connection" is other than "keep-alive" alone.
      {__LINE__, Get("/text", "Connection: keep-alive\r\n", "HTTP/1.0"), false,
       TextAnswer("hello", true), true, "GET /text -"},
      {__LINE__, Get("/text", std::string(kHost) + "Connection: close\r\n"), false,
       TextAnswer("hello", true), true, "GET /text -"},
      {__LINE__, Get("/text", std::string(kHost) + "Connection: Keep-Alive\r\n"), false,
       TextAnswer("hello"), false, "GET /text -"},
      {__LINE__, Get("/text", std::string(kHost) + "Connection: keep-alive, Upgrade\r\n"), false,
       TextAnswer("hello", true), true, "GET /text -"},
      // Head completion: a body of undeclared length ends the connection,
      // chunks keep it, the handler's own length keeps its place.
      {__LINE__, Get("/undeclared"), false,
       std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n") + kServerLine + "\r\nabc", true,
       "GET /undeclared -"},
      {__LINE__, Get("/chunked"), false,
       std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n") + kServerLine +
           "\r\n5\r\nhello\r\n0\r\n\r\n",
       false, "GET /chunked -"},
      {__LINE__, Get("/order"), false,
       std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Handler: 1\r\nContent-Type: "
                   "text/plain\r\n") +
           kServerLine + "\r\nhello",
       false, "GET /order -"},
      {__LINE__, Get("/http10"), false,
       std::string("HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n"
                   "Connection: keep-alive\r\n") +
           kServerLine + "\r\nhello",
       false, "GET /http10 -"},
      // HEAD: the head a GET would get, length included, and no body.
      // A body declared on GET is left unread, and the connection with it.
      {__LINE__, Get("/text", std::string(kHost) + "Content-Length: 5\r\n") + "hello", false,
       TextAnswer("hello", true), true, "GET /text -"},
      {__LINE__, Get("/text", kHost, "HTTP/1.1", "HEAD"), false,
       TextAnswer("hello").substr(0, TextAnswer("hello").size() - 5), false, "HEAD /text -"},
      // The three pages keep what the handler set, and the connection.
      {__LINE__, Get("/404"), false, PageAnswer("404 Not Found", kPage404, true, false), false,
       "GET /404 -"},
      {__LINE__, Get("/403"), false, PageAnswer("403 Forbidden", kPage403, true, false), false,
       "GET /403 -"},
      {__LINE__, Get("/500"), false, PageAnswer("500 Internal Error", kPage500, true, false), false,
       "GET /500 -"},
      {__LINE__, Get("/silent"), false, "", true, "GET /silent -"},
      // Bodies. Without a length there is none: what follows is the next
      // request.
      {__LINE__, "POST /echo HTTP/1.1\r\n" + std::string(kHost) + "\r\n" + Get("/text"), false,
       TextAnswer("-") + TextAnswer("hello"), false, "POST /echo -; GET /text -"},
      {__LINE__, Post("/count", "Content-Length: 2097152\r\n", atLimit), false,
       TextAnswer("2097152"), false, "POST /count 2097152"},
      {__LINE__, Post("/count", "Content-Length: 2097153\r\n", ""), false, "", true, ""},
      {__LINE__, Post("/echo", "Transfer-Encoding: chunked\r\n", ChunkedBody("hello world", 4)),
       false, TextAnswer("hello world"), false, "POST /echo 11"},
      {__LINE__, Post("/count", "Transfer-Encoding: chunked\r\n", ChunkedBody(atLimit, 65536)),
       false, TextAnswer("2097152"), false, "POST /count 2097152"},
      {__LINE__, Post("/count", "Transfer-Encoding: chunked\r\n", ChunkedBody(pastLimit, 65536)),
       false, "", true, ""},
      {__LINE__, Post("/count", "Content-Length: 10\r\n", "hello"), true, "", true, ""},
      {__LINE__, Post("/count", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n"), true, "", true,
       ""},
      {__LINE__, Post("/echo", "Transfer-Encoding: Chunked\r\n", ChunkedBody("hello", 5)), false,
       TextAnswer("hello"), false, "POST /echo 5"},
      // Any other coding, alone, before or after the chunks, or on a line
      // of its own, is one the device cannot read: 501 before the body is
      // read (no "100 Continue") or the handler runs, and the close.
      {__LINE__, Post("/echo", "Transfer-Encoding: gzip\r\n", "hello"), false,
       PageAnswer("501 Not Implemented", kPage501, false, true), true, ""},
      {__LINE__, Post("/echo", "Transfer-Encoding: identity\r\n", "hello"), false,
       PageAnswer("501 Not Implemented", kPage501, false, true), true, ""},
      {__LINE__, Post("/echo", "Transfer-Encoding: gzip, chunked\r\n", ChunkedBody("hello", 5)),
       false, PageAnswer("501 Not Implemented", kPage501, false, true), true, ""},
      {__LINE__, Post("/echo", "Transfer-Encoding: chunked, gzip\r\n", ChunkedBody("hello", 5)),
       false, PageAnswer("501 Not Implemented", kPage501, false, true), true, ""},
      {__LINE__,
       Post("/echo", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
            ChunkedBody("hello", 5)),
       false, PageAnswer("501 Not Implemented", kPage501, false, true), true, ""},
      {__LINE__, Post("/echo", "Transfer-Encoding: gzip, chunked\r\nExpect: 100-continue\r\n", ""),
       true, PageAnswer("501 Not Implemented", kPage501, false, true), true, ""},
      {__LINE__, Get("/text", std::string(kHost) + "Transfer-Encoding: gzip\r\n"), false,
       PageAnswer("501 Not Implemented", kPage501, false, true), true, ""},
      {__LINE__, Post("/echo", "Transfer-Encoding: chunked,\r\n", ChunkedBody("hello", 5)), false,
       PageAnswer("501 Not Implemented", kPage501, false, true), true, ""},
      // A length beside chunks goes, and so does the connection.
      {__LINE__,
       Post("/echo", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
            ChunkedBody("hello", 5) + Get("/text")),
       false, TextAnswer("hello", true), true, "POST /echo 5"},
      // The host must be this device: a literal, localhost or its name.
      {__LINE__, Get("/text", "Host: evil.example\r\n"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, Get("/text", "Host: evil.example\r\n", "HTTP/1.1", "HEAD"), false,
       PageAnswer("400 Bad Request", kPage400, false, true, true), true, ""},
      {__LINE__, Get("/text", ""), false, PageAnswer("400 Bad Request", kPage400, false, true),
       true, ""},
      {__LINE__, Get("/text", std::string(kHost) + kHost), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, Get("/text", "", "HTTP/1.0"), false, TextAnswer("hello", true), true,
       "GET /text -"},
      {__LINE__, Get("/text", "Host: localhost:80\r\n"), false, TextAnswer("hello"), false,
       "GET /text -"},
      {__LINE__, Get("/text", "Host: [::1]:9\r\n"), false, TextAnswer("hello"), false,
       "GET /text -"},
      {__LINE__, Get("/text", own), false, TextAnswer("hello"), false, "GET /text -"},
      // A target in absolute form names the host in place of "Host", so its
      // authority must pass the same rule.
      {__LINE__, Get("http://evil.example/text"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, Get("http://127.0.0.1@evil.example/text"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, Get("HTTP://127.0.0.1:49494/text?q"), false, TextAnswer("hello"), false,
       "GET /text -"},
      // The head is read strictly: only "HTTP/1.0" and "HTTP/1.1" as written,
      // a later version told so, a colon in every header line, and nothing
      // but empty lines before the request line.
      {__LINE__, Get("/text", kHost, "HTTP/1.1x"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, Get("/text", kHost, "http/1.1"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, Get("/text", kHost, "HTTP/1.2"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, Get("/text", kHost, "HTTP/2"), false,
       PageAnswer("505 HTTP Version Not Supported", kPage505, false, true), true, ""},
      {__LINE__, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", false,
       PageAnswer("505 HTTP Version Not Supported", kPage505, false, true), true, ""},
      {__LINE__, Get("/text", std::string(kHost) + "X-No-Colon\r\n"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, std::string(2, '\0') + Get("/text"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, "junk\r\n" + Get("/text"), false,
       PageAnswer("400 Bad Request", kPage400, false, true), true, ""},
      {__LINE__, "\r\n\r\n" + Get("/text"), false, TextAnswer("hello"), false, "GET /text -"},
      // Pipelined requests are answered in order.
      {__LINE__, Get("/echo") + Get("/text"), false, TextAnswer("-") + TextAnswer("hello"), false,
       "GET /echo -; GET /text -"},
  };
  for (const Exchange& row : rows) {
    SCOPED_TRACE(row.line);
    handler.Forget();
    RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    // A refused body may close the connection under a send.
    (void)client.Send(row.request);
    if (row.halfClose) client.ShutdownWrite();
    std::string answer;
    EXPECT_TRUE(client.ReadExactly(row.answer.size(), answer)) << answer;
    EXPECT_EQ(row.answer, answer);
    if (row.closes) {
      EXPECT_TRUE(client.WaitForClose());
      EXPECT_EQ(row.calls, Joined(handler.Calls()));
    } else {
      EXPECT_EQ(row.calls, Joined(handler.Calls()));
      ASSERT_TRUE(client.Send(Get("/text")));
      EXPECT_TRUE(client.ReadExactly(TextAnswer("hello").size(), answer));
      EXPECT_EQ(TextAnswer("hello"), answer);
    }
  }
}

std::vector<std::filesystem::path> Fixtures(const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(QUORBEL_TESTDATA_DIR) + "/wire/soap")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find("-request") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The path and declared length of a captured request, as the handler
// records it.
std::string CallOf(const std::string& request) {
  const size_t space = request.find(' ');
  const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
  const size_t length = request.find("Content-Length: ");
  return "POST " + path + " " + std::to_string(std::stoul(request.substr(length + 16)));
}

TEST(HttpServerTask, captured_control_requests_close_or_stay_as_their_client_asked) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  ListeningServer server(handler, TestConfig());
  ASSERT_TRUE(server.IsServing());

  const std::vector<std::filesystem::path> closing = Fixtures("node-");
  const std::vector<std::filesystem::path> staying = Fixtures("gupnp-");
  ASSERT_FALSE(closing.empty());
  ASSERT_FALSE(staying.empty());
  // Node's requests say "Connection: close": the answer says so and the
  // server closes.
  for (const auto& path : closing) {
    SCOPED_TRACE(path.filename().string());
    handler.Forget();
    const std::string request = ReadFile(path);
    RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client.Send(request));
    bool closed = false;
    EXPECT_EQ(TextAnswer("ok", true), client.ReadToClose(10000, closed));
    EXPECT_TRUE(closed);
    EXPECT_EQ(CallOf(request), Joined(handler.Calls()));
  }
  // GUPnP's say "Keep-Alive": every one of them goes over one connection.
  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  for (const auto& path : staying) {
    SCOPED_TRACE(path.filename().string());
    handler.Forget();
    const std::string request = ReadFile(path);
    ASSERT_TRUE(client.Send(request));
    std::string answer;
    EXPECT_TRUE(client.ReadExactly(TextAnswer("ok").size(), answer));
    EXPECT_EQ(TextAnswer("ok"), answer);
    EXPECT_EQ(CallOf(request), Joined(handler.Calls()));
  }
}

// ---- Deadlines ----

// Sends a head line that never ends, a byte at a time (well within every
// bound on heads), until the server closes or the bound passes: whether it
// closed; what it sent goes to received.
bool TrickleUntilClosed(RawClient& client, std::string& received) {
  if (!client.Send("X-Trickle: ")) return true;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < bound) {
    if (!client.Send("a")) return true;  // the server has gone
    char buffer[256];
    const ssize_t n = client.Receive(buffer, sizeof buffer, 20);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && client.LastError() == ECONNRESET)) return true;
  }
  return false;
}

TEST(HttpServerTaskDeadlines, a_trickled_first_request_is_cut_counting_from_the_accept) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  FRW_HttpListenConfig config = TestConfig();
  config.connection.requestTimeoutMs = 300;
  ListeningServer server(handler, config);
  ASSERT_TRUE(server.IsServing());

  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  ASSERT_TRUE(client.Send(std::string("GET /text HTTP/1.1\r\n") + kHost));
  std::string received;
  EXPECT_TRUE(TrickleUntilClosed(client, received));
  EXPECT_EQ("", received);
  EXPECT_TRUE(handler.Calls().empty());

  // Silence from the accept on is cut the same way.
  RawClient silent;
  ASSERT_TRUE(silent.Connect("127.0.0.1", server.Port()));
  EXPECT_TRUE(silent.WaitForClose());
}

TEST(HttpServerTaskDeadlines, a_later_request_is_timed_from_its_first_byte) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  FRW_HttpListenConfig config = TestConfig();
  config.connection.requestTimeoutMs = 300;
  ListeningServer server(handler, config);
  ASSERT_TRUE(server.IsServing());

  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  std::string answer;
  ASSERT_TRUE(client.Send(Get("/text")));
  ASSERT_TRUE(client.ReadExactly(TextAnswer("hello").size(), answer));
  // Idle longer than a request may take: the idle wait is not the
  // request's time.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(client.Send(Get("/text")));
  ASSERT_TRUE(client.ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(TextAnswer("hello"), answer);

  ASSERT_TRUE(client.Send(std::string("GET /text HTTP/1.1\r\n") + kHost));
  std::string received;
  EXPECT_TRUE(TrickleUntilClosed(client, received));
  EXPECT_EQ("", received);
}

TEST(HttpServerTaskDeadlines, an_idle_kept_connection_closes_after_the_idle_time) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  FRW_HttpListenConfig config = TestConfig();
  config.connection.idleTimeoutMs = 200;
  ListeningServer server(handler, config);
  ASSERT_TRUE(server.IsServing());

  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  std::string answer;
  ASSERT_TRUE(client.Send(Get("/text")));
  ASSERT_TRUE(client.ReadExactly(TextAnswer("hello").size(), answer));
  // Given up on, the connection is reset, and only reset: an end of the
  // stream before it would read as an orderly close.
  char byte = 0;
  EXPECT_EQ(-1, client.Receive(&byte, 1, 10000));
  EXPECT_EQ(ECONNRESET, client.LastError());
}

TEST(HttpServerTaskDeadlines, a_response_read_too_slowly_is_cut) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  handler.bigBody = 16 * 1024 * 1024;
  FRW_HttpListenConfig config = TestConfig();
  config.connection.responseTimeoutMs = 300;
  ListeningServer server(handler, config);
  ASSERT_TRUE(server.IsServing());

  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), "127.0.0.2", 4096));
  ASSERT_TRUE(client.Send(Get("/big")));
  const TMV_IpAddress peer = quorbel_test::ParseAddress("127.0.0.2");
  ASSERT_TRUE(quorbel_test::WaitUntil([&] { return server.Peers().GetCount(peer) == 1; }));
  // Every write makes a little progress, so only a limit on the whole
  // response ends it.
  std::atomic<bool> done{false};
  size_t total = 0;
  std::thread reader([&] {
    while (!done.load()) {
      char buffer[64];
      const ssize_t n = client.Receive(buffer, sizeof buffer, 5);
      if (n > 0) total += static_cast<size_t>(n);
      if (n == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const bool ended = quorbel_test::WaitUntil([&] { return server.Peers().GetCount(peer) == 0; });
  done = true;
  reader.join();
  EXPECT_TRUE(ended);
  bool closed = false;
  total += client.ReadToClose(10000, closed).size();
  EXPECT_TRUE(closed);
  EXPECT_LT(total, handler.bigBody);
}

// ---- 100 Continue ----

TEST(HttpServerTaskContinue, a_client_expecting_it_gets_100_before_it_sends_the_body) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  ListeningServer server(handler, TestConfig());
  ASSERT_TRUE(server.IsServing());
  const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

  struct Row {
    int line;
    std::string head;
    std::string body;
  };
  const Row rows[] = {
      {__LINE__, "Content-Length: 5\r\nExpect: 100-continue\r\n", "hello"},
      {__LINE__, "Expect: 100-Continue\r\nTransfer-Encoding: chunked\r\n", ChunkedBody("hello", 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client.Send(Post("/echo", row.head, "")));
    std::string interim;
    EXPECT_TRUE(client.ReadExactly(kContinue.size(), interim, 5000));
    EXPECT_EQ(kContinue, interim);
    ASSERT_TRUE(client.Send(row.body));
    std::string answer;
    EXPECT_TRUE(client.ReadExactly(TextAnswer("hello").size(), answer));
    EXPECT_EQ(TextAnswer("hello"), answer);
  }
}

TEST(HttpServerTaskContinue, none_is_sent_without_a_body_to_read_or_to_http_1_0) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  ListeningServer server(handler, TestConfig());
  ASSERT_TRUE(server.IsServing());

  struct Row {
    int line;
    std::string request;
    std::string answer;  // "" for none, then a close
  };
  const Row rows[] = {
      {__LINE__, "POST /echo HTTP/1.0\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello",
       TextAnswer("hello", true)},
      {__LINE__, Get("/echo", std::string(kHost) + "Expect: 100-continue\r\n"), TextAnswer("-")},
      {__LINE__, Post("/echo", "Expect: 100-continue\r\n", ""), TextAnswer("-")},
      {__LINE__, Post("/echo", "Content-Length: 2097153\r\nExpect: 100-continue\r\n", ""), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client.Send(row.request));
    std::string answer;
    EXPECT_TRUE(client.ReadExactly(row.answer.size(), answer));
    EXPECT_EQ(row.answer, answer);
    if (row.answer.empty()) {
      EXPECT_TRUE(client.WaitForClose());
    }
  }
}

// ---- The stay-alive loop ----

// A source of datagrams and failures, one per read, in order; once they are
// used up every read is cancelled.
class DatagramScript : public TMV_InputStream {
 public:
  struct Step {
    TMV_Result failure;  // 0: deliver the datagram
    std::string datagram;
  };
  explicit DatagramScript(std::vector<Step> steps) : m_steps(std::move(steps)) {}

  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead) override {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (m_next == m_steps.size()) return TMV_ERROR_CANCELLED;
    const Step& step = m_steps[m_next];
    if (step.failure != TMV_SUCCESS) {
      ++m_next;
      return step.failure;
    }
    const size_t n = std::min<size_t>(count, step.datagram.size() - m_offset);
    std::memcpy(data, step.datagram.data() + m_offset, n);
    m_offset += n;
    if (m_offset == step.datagram.size()) {
      ++m_next;
      m_offset = 0;
    }
    if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(n);
    return TMV_SUCCESS;
  }
  TMV_Result Seek(uint64_t) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result Tell(uint64_t& offset) override {
    offset = 0;
    return TMV_ERROR_NOT_SUPPORTED;
  }
  TMV_Result GetSize(uint64_t& size) override {
    size = 0;
    return TMV_ERROR_NOT_SUPPORTED;
  }
  TMV_Result GetAvailable(uint64_t& available) override {
    available = 0;
    return TMV_SUCCESS;
  }

  bool IsUsedUp() const { return m_next == m_steps.size(); }

 private:
  std::vector<Step> m_steps;
  size_t m_next = 0;
  size_t m_offset = 0;
};

// The loop with stay-alive over scripted datagrams, as the SSDP listen task
// runs it: every request is consumed without an answer. Its waits are
// recorded instead of slept, and it is aborted once the script is used up.
class ScriptedStayAliveTask : public FRW_HttpServerSocketTask {
 public:
  explicit ScriptedStayAliveTask(std::vector<DatagramScript::Step> steps)
      : FRW_HttpServerSocketTask(nullptr, true), m_script(new DatagramScript(std::move(steps))) {}

  bool IsAborting(int32_t timeoutMs) override {
    if (timeoutMs > 0) waits.push_back(timeoutMs);
    return m_script->IsUsedUp();
  }
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) override {
    stream = m_script;
    return TMV_SUCCESS;
  }
  TMV_Result GetOutputStream(TMV_OutputStreamReference& stream) override {
    stream = m_output;
    return TMV_SUCCESS;
  }
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext&,
                           TMV_HttpResponse&) override {
    requests.push_back(request.GetMethod().GetChars());
    return TMV_ERROR_TERMINATED;
  }

  std::vector<int32_t> waits;
  std::vector<std::string> requests;
  TMV_Reference<quorbel_test::TestOutputStream> m_output{new quorbel_test::TestOutputStream()};

 private:
  TMV_Reference<DatagramScript> m_script;
};

TEST(HttpServerTaskStayAlive, failing_reads_back_off_doubling_to_a_second_until_one_succeeds) {
  const TMV_Result kReset = TMV_ERROR_CONNECTION_RESET;
  const std::string notify = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n";
  ScriptedStayAliveTask task({
      {kReset, ""},
      {kReset, ""},
      {kReset, ""},
      {kReset, ""},
      {kReset, ""},
      {kReset, ""},
      // Silence and junk are normal on a datagram socket: no wait.
      {TMV_ERROR_TIMEOUT, ""},
      {TMV_SUCCESS, "junk\r\n\r\n"},
      {TMV_ERROR_TIMEOUT, ""},
      {kReset, ""},
      // A request read resets the wait; one that asks for "100 Continue"
      // is not answered on this loop, nor is one without "Host". Datagrams
      // are read tolerantly: padding skipped, lines without a colon
      // dropped, the protocol not judged.
      {TMV_SUCCESS, notify},
      {TMV_SUCCESS, std::string(2, '\0') + "NOTIFY * HTTP/1.1x\r\nno colon\r\n\r\n"},
      {kReset, ""},
      {TMV_SUCCESS, "M-SEARCH * HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\nab"},
      {kReset, ""},
      {kReset, ""},
  });
  task.DoRun();
  EXPECT_EQ((std::vector<int32_t>{100, 200, 400, 800, 1000, 1000, 1000, 100, 100, 200}),
            task.waits);
  EXPECT_EQ((std::vector<std::string>{"NOTIFY", "NOTIFY", "M-SEARCH"}), task.requests);
  EXPECT_EQ("", task.m_output->written);
}

// ---- Real peers ----

// Runs a command line through the shell; its standard output and error.
std::string RunShell(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool HaveCurl() { return RunShell("command -v curl").find("curl") != std::string::npos; }

TEST(HttpServerTaskCurl, curl_reuses_a_kept_connection) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  if (!HaveCurl()) GTEST_SKIP() << "needs curl (scripts/install-deps test)";
  ScriptedHandler handler;
  ListeningServer server(handler, TestConfig());
  ASSERT_TRUE(server.IsServing());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
  const std::string output =
      RunShell("curl -sS --max-time 10 -w ' [%{num_connects}]' " + url + "/text " + url + "/echo");
  EXPECT_EQ("hello [1]- [0]", output);
  const std::vector<uint16_t> ports = handler.RemotePorts();
  ASSERT_EQ(2u, ports.size());
  EXPECT_EQ(ports[0], ports[1]);
}

TEST(HttpServerTaskCurl, curl_posting_with_expect_continue_gets_it_and_its_answer) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  if (!HaveCurl()) GTEST_SKIP() << "needs curl (scripts/install-deps test)";
  ScriptedHandler handler;
  ListeningServer server(handler, TestConfig());
  ASSERT_TRUE(server.IsServing());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/count";
  // curl would send the body after its own wait without the interim answer;
  // the wait is made long so that only the server's 100 lets it go on.
  const std::string output = RunShell(
      "head -c 3000 /dev/zero | curl -sS -D - --max-time 20 --expect100-timeout 15 -H "
      "'Expect: 100-continue' --data-binary @- " +
      url);
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n" + TextAnswer("3000"), output);
  EXPECT_EQ("POST /count 3000", Joined(handler.Calls()));
}

// The veth's own link-local IPv6 address as text.
std::string VethLinkLocal() {
  for (const quorbel_test::KernelIpv6& entry :
       quorbel_test::KernelIpv6Of(quorbel_test::TestVethName())) {
    if (entry.address.rfind("fe80", 0) != 0) continue;
    std::string text;
    for (size_t i = 0; i < 32; i += 4) text += (i ? ":" : "") + entry.address.substr(i, 4);
    TMV_IpAddress parsed;
    if (TMV_Succeeded(parsed.Parse(text.c_str()))) return parsed.ToString().GetChars();
  }
  return "";
}

TEST(HttpServerTaskPeer, a_client_across_the_veth_is_served_with_its_real_addresses) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string peerNamespace = quorbel_test::TestPeerNamespace();
  const std::string linkLocal = VethLinkLocal();
  ASSERT_FALSE(linkLocal.empty());
  ScriptedHandler handler;
  // Dual stack, as the device serves.
  ListeningServer server(handler, TestConfig(), "::");
  ASSERT_TRUE(server.IsServing());
  const uint16_t port = server.Port();

  std::string overIpv4;
  std::string overIpv6;
  std::thread peer([&] {
    const int fd = open(peerNamespace.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int entered = setns(fd, CLONE_NEWNET);
    close(fd);
    ASSERT_EQ(0, entered);
    RawClient v4;
    ASSERT_TRUE(v4.Connect("10.77.0.1", port));
    ASSERT_TRUE(v4.Send(Get("/whoami", "Host: 10.77.0.1:" + std::to_string(port) + "\r\n")));
    bool closed = false;
    ASSERT_TRUE(v4.Send(Get("/text", "Host: 10.77.0.1\r\nConnection: close\r\n")));
    overIpv4 = v4.ReadToClose(10000, closed);
    RawClient v6;
    ASSERT_TRUE(v6.Connect(linkLocal + "%qv1", port));
    ASSERT_TRUE(v6.Send(Get("/whoami", "Host: [" + linkLocal + "]:" + std::to_string(port) +
                                           "\r\nConnection: close\r\n")));
    overIpv6 = v6.ReadToClose(10000, closed);
  });
  peer.join();

  // A dual-stack socket sees IPv4 peers as mapped addresses.
  EXPECT_NE(std::string::npos, overIpv4.find("\r\n\r\n[::ffff:10.77.0.2]:")) << overIpv4;
  EXPECT_NE(std::string::npos, overIpv4.find(" 0 [::ffff:10.77.0.1]:" + std::to_string(port)))
      << overIpv4;
  // The peer's link-local address, with the scope of the veth it came in by.
  const std::string scope =
      " " + std::to_string(quorbel_test::KernelIndexOf(quorbel_test::TestVethName())) + " [" +
      linkLocal + "]:" + std::to_string(port);
  EXPECT_NE(std::string::npos, overIpv6.find("\r\n\r\n[fe80:")) << overIpv6;
  EXPECT_NE(std::string::npos, overIpv6.find(scope)) << overIpv6;
}

}  // namespace

/*
 * Drives an HTTP server end to end. Each parameterized case builds a temporary file tree and
 * registers a file handler, a static handler and the scripted ScriptHandler. It then binds to a
 * loopback address of one socket family and runs Loop on its own thread, while a RawClient writes
 * exact request bytes over TCP and parses the answers. StopServer's Abort must end Loop with
 * TMV_ERROR_CANCELLED before TearDown frees the server and removes the tree. The network-free
 * tests call FindRequestHandler, FindRequestHandlers and RespondToClient directly on in-memory
 * streams. The bind tests check how ports and families behave through Bind, SetListenPort,
 * SetConfig and WaitForNewClient.
 */
#include "runtime/http/TMV_HttpServer.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http/TMV_HttpChunkedStreams.h"
#include "runtime/http/TMV_HttpFileRequestHandler.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpStaticRequestHandler.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/HttpText.h"
#include "runtime/tests/support/TestHandlers.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/TestStreams.h"
#include "runtime/tests/support/Wait.h"

namespace {

using quorbel_test::ChunkedBody;
using quorbel_test::SocketFamily;

// Generous bounds: they only end a test that hangs.
constexpr int32_t kClientTimeoutMs = 10000;

// Creates or truncates the file and writes the bytes in binary mode. The stream is a temporary, so
// the file is closed, with its full contents, before the call returns and before the server can
// open it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies exactly GetDataSize bytes, so embedded zero bytes survive and spare buffer capacity is
// left out.
std::string ToString(const TMV_DataBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

// Answers by the last segment of the path: "echo" sends the request body
// back, "chunked" answers with a chunked body, "cut" with a body shorter
// than its length, "404", "403", "500" and
// "terminated" return those failures. Remembers how exchanges ended.
class ScriptHandler : public TMV_HttpRequestHandler {
 public:
  // Chooses the answer by the text after the last '/': for "/script/echo" the slash is found at
  // index 7 and SubString(8) yields "echo". The three success cases fill the entity already
  // attached to the response. Every other segment first sets X-Handler and then returns a result
  // code, so the tests can see whether the server keeps the handler's headers.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override {
    (void)context;
    TMV_String path = request.GetUrl().GetPath();
    TMV_String last = path.SubString(path.ReverseFind('/') + 1);
    response.SetProtocol("HTTP/1.1");
    TMV_HttpEntity* entity = response.GetEntity();
    if (last == "echo") {
      TMV_DataBuffer body;
      if (request.GetEntity() != nullptr) {
        // Reads at most the server's own request body limit, so the echo can answer even the
        // largest body the server accepts.
        request.GetEntity()->Load(body, TMV_HTTP_SERVER_MAX_REQUEST_BODY);
      }
      // No Content-Length is set here, yet the echo tests receive one, so the server derives it
      // from this stream.
      entity->SetInputStream(body.GetData(), body.GetDataSize());
      entity->SetContentType("text/plain");
      return TMV_SUCCESS;
    }
    if (last == "chunked") {
      // Ten bytes with no declared length. Marking the coding as chunked makes the server frame
      // them as one chunk, "A\r\nabcdefghij\r\n0\r\n\r\n", since 10 is hexadecimal A.
      entity->SetInputStream(TMV_InputStreamReference(new TMV_MemoryStream("abcdefghij", 10)));
      entity->SetTransferEncoding("chunked");
      return TMV_SUCCESS;
    }
    if (last == "cut") {
      // A body that ends before its declared length.
      entity->SetInputStream(TMV_InputStreamReference(new TMV_MemoryStream("ab", 2)));
      // Declares five bytes while the stream holds two. Sending therefore ends in
      // TMV_ERROR_END_OF_STREAM after the head and "ab" are out, as the one-write table expects.
      entity->SetContentLength(5);
      return TMV_SUCCESS;
    }
    // Set before any failure return. The error-page test then expects it only on the 202 answer,
    // showing that error pages drop the handler's headers.
    response.GetHeaders().SetHeader("X-Handler", "set");
    if (last == "404") return TMV_ERROR_NO_SUCH_ITEM;
    if (last == "403") return TMV_ERROR_PERMISSION_DENIED;
    // A TMV_ERROR_TERMINATED result with a status of its own makes the server send this 202 with
    // an empty body instead of an error page.
    if (last == "terminated") {
      response.SetStatus(202, "Accepted");
      return TMV_ERROR_TERMINATED;
    }
    // Every segment not listed above ends here and becomes a 500 page.
    return TMV_FAILURE;
  }

  // Runs on the server's thread once an exchange ends. The atomics let the test thread poll the
  // count and read the last result without a lock. The 413 and 400 tests expect no call, so
  // requests refused before a handler is chosen never reach this.
  void Completed(TMV_Result result) override {
    lastResult.store(result);
    completions.fetch_add(1);
  }

  std::atomic<TMV_Result> lastResult{1};
  std::atomic<int> completions{0};
};

// A plain copy of a parsed response, so tests compare std::string values after the parsed object
// has been freed.
struct Response {
  int status = 0;
  std::string reason;
  std::string protocol;
  TMV_HttpHeaderList headers;
  std::string body;

  std::string Header(const char* name) const {
    const TMV_String* value = headers.GetHeaderValue(name);
    return value != nullptr ? value->GetChars() : "<none>";
  }
};

// A client that writes scripted bytes and reads what the server answers.
class RawClient {
 public:
  // Picks an IPv6 socket when the server address is IPv6, so both families can connect. The
  // connect and both timeouts use the generous bound, so a hung server fails the test instead of
  // blocking it. Input is wrapped in a buffered stream because the head parser and the body reader
  // must share one buffer, or bytes read past the head would be lost.
  explicit RawClient(const TMV_SocketAddress& server)
      : m_socket(0, server.GetIpAddress().IsIpv6()) {
    EXPECT_EQ(m_socket.Connect(server, kClientTimeoutMs), TMV_SUCCESS);
    m_socket.SetReadTimeout(kClientTimeoutMs);
    m_socket.SetWriteTimeout(kClientTimeoutMs);
    TMV_InputStreamReference input;
    EXPECT_EQ(m_socket.GetInputStream(input), TMV_SUCCESS);
    EXPECT_EQ(m_socket.GetOutputStream(m_output), TMV_SUCCESS);
    m_input = new TMV_BufferedInputStream(input);
  }

  void Send(const std::string& bytes) {
    EXPECT_EQ(m_output->WriteFully(bytes.data(), static_cast<uint32_t>(bytes.size())), TMV_SUCCESS);
  }
  // Returns the code instead of failing, for writes that may meet a server that has stopped
  // reading or has closed.
  TMV_Result TrySend(const std::string& bytes) {
    return m_output->WriteFully(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  // One response: its head, then its body by "Content-Length", by the
  // chunked coding, or up to the close; none after a HEAD.
  bool Read(Response& response, bool headOnly = false) {
    // Parse hands over the allocated response through the reference. The unique_ptr owns whatever
    // Parse left there, which stays null if Parse set nothing.
    TMV_HttpResponse* parsed = nullptr;
    TMV_Result result = TMV_HttpResponse::Parse(*m_input, parsed);
    std::unique_ptr<TMV_HttpResponse> owned(parsed);
    EXPECT_EQ(result, TMV_SUCCESS);
    if (TMV_Failed(result)) return false;
    response.status = owned->GetStatusCode();
    response.reason = owned->GetReasonPhrase().GetChars();
    response.protocol = owned->GetProtocol().GetChars();
    response.headers = owned->GetHeaders();
    response.body.clear();
    // A HEAD answer carries Content-Length but no body bytes, so reading a body here would swallow
    // the start of the next response.
    if (headOnly) return true;
    TMV_DataBuffer body;
    // Chunked coding is checked before Content-Length. The decoder reads from the same buffered
    // stream, so bytes after the last chunk stay there for the next Read.
    if (owned->GetHeaders().HasToken("Transfer-Encoding", "chunked")) {
      TMV_HttpChunkedInputStream chunked(m_input);
      result = chunked.Load(body);
    } else if (owned->GetHeaders().GetHeader("Content-Length") != nullptr) {
      // A length that fails to parse fails the EXPECT and leaves length 0, so an empty body is
      // read instead of blocking.
      uint32_t length = 0;
      EXPECT_EQ(owned->GetHeaders().GetHeaderValue("Content-Length")->ToInteger32U(length),
                TMV_SUCCESS);
      // ReadFully blocks until all the bytes have arrived in the buffer's raw space; only then
      // does SetDataSize mark them as filled.
      body.SetBufferSize(length);
      result = m_input->ReadFully(body.UseData(), length);
      body.SetDataSize(length);
    } else {
      // With neither framing header the body runs to the close, so this returns only once the
      // server ends the connection.
      result = m_input->Load(body);
    }
    EXPECT_EQ(result, TMV_SUCCESS);
    response.body = ToString(body);
    return TMV_Succeeded(result);
  }

  // Read's flag is ignored because a failure has already failed the test. If parsing failed, the
  // Response keeps status 0 and an empty body.
  Response Exchange(const std::string& bytes, bool headOnly = false) {
    Send(bytes);
    Response response;
    Read(response, headOnly);
    return response;
  }

  // What the server sends until it closes; the close itself is
  // TMV_ERROR_END_OF_STREAM, a silent server TMV_ERROR_TIMEOUT.
  TMV_Result ReadToClose(std::string& rest) {
    // Loops until a read fails. With the 10 s read timeout, a server that never closes ends the
    // loop with TMV_ERROR_TIMEOUT instead of hanging.
    rest.clear();
    char buffer[4096];
    for (;;) {
      uint32_t got = 0;
      TMV_Result result = m_input->Read(buffer, sizeof buffer, &got);
      if (TMV_Failed(result)) return result;
      rest.append(buffer, got);
    }
  }

  // True only for an orderly close with nothing more to read, so an extra response, a reset or a
  // timeout all count as not closed.
  bool ClosedByServer() {
    std::string rest;
    return ReadToClose(rest) == TMV_ERROR_END_OF_STREAM && rest.empty();
  }

 private:
  TMV_TcpClientSocket m_socket;
  TMV_OutputStreamReference m_output;
  TMV_BufferedInputStreamReference m_input;
};

// Builds a complete HTTP/1.1 head with a Host header. Each extra header must end in CRLF, and the
// final CRLF ends the head, so the caller appends any body. Example: Get("/static") gives "GET
// /static HTTP/1.1\r\nHost: test\r\n\r\n".
std::string Get(const std::string& target, const std::string& headers = "",
                const char* method = "GET") {
  return std::string(method) + " " + target + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
}

// A served tree (root/www, with root/secret.txt outside it) and a server
// running Loop on a thread of its own.
class HttpServerLoop : public ::testing::TestWithParam<SocketFamily> {
 protected:
  // Skips unless the test network is available, then builds the tree. www holds hello.txt, a file
  // literally named @STDIN, a symlink and a FIFO, and secret.txt sits one level above it, so each
  // route out of the served root has a real target. Port 0 lets Bind pick a free port.
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    char pattern[] = "/tmp/quorbel-server-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    std::string www = m_root + "/www";
    ASSERT_EQ(mkdir(www.c_str(), 0755), 0);
    WriteFile(m_root + "/secret.txt", "secret");
    WriteFile(www + "/hello.txt", "hello world");
    WriteFile(www + "/@STDIN", "a file, not the server's input");
    ASSERT_EQ(symlink("../secret.txt", (www + "/out").c_str()), 0);
    ASSERT_EQ(mkfifo((www + "/fifo").c_str(), 0644), 0);

    // The cancellable flag lets StopServer's Abort, called from another thread, interrupt a Loop
    // blocked on accept or on a connection.
    m_server.reset(new TMV_HttpServer(quorbel_test::ParseAddress(GetParam().loopback), 0,
                                      TMV_SOCKET_FLAG_CANCELLABLE));
    m_server->SetTimeouts(-1, kClientTimeoutMs);
    m_server->SetKeepAliveTimeout(kClientTimeoutMs);
    // The file handler takes /files and what lies below it. The static handler takes only /static
    // itself, which is why "/static/child" gets 404. The script handler is a member passed by
    // address.
    m_server->AddRequestHandler(new TMV_HttpFileRequestHandler("/files", www.c_str()), "/files",
                                true, true);
    m_server->AddRequestHandler(new TMV_HttpStaticRequestHandler("static", "text/plain"), "/static",
                                false, true);
    m_server->AddRequestHandler(&m_script, "/script", true);
    // Binding here fixes the port before any client is built; StartServer only starts serving.
    ASSERT_EQ(m_server->Bind(), TMV_SUCCESS);
    ASSERT_NE(m_server->GetPort(), 0);
  }

  // Stops the loop before the server is destroyed, so the thread never uses a freed server. The
  // tree is removed only if SetUp got as far as naming it.
  void TearDown() override {
    StopServer();
    m_server.reset();
    if (!m_root.empty()) std::filesystem::remove_all(m_root);
  }

  // Loop runs until Abort or Terminate. Its result is stored atomically so it can be read after
  // the join.
  void StartServer() {
    m_thread = std::thread([this] { m_loopResult.store(m_server->Loop(true)); });
  }

  // Does nothing when no thread was started or it was already joined, as in the terminate test.
  // Otherwise Abort must end Loop with TMV_ERROR_CANCELLED.
  void StopServer() {
    if (!m_thread.joinable()) return;
    m_server->Abort();
    m_thread.join();
    EXPECT_EQ(m_loopResult.load(), TMV_ERROR_CANCELLED);
  }

  // Connects to the same loopback literal the server was bound to, on the port Bind chose.
  TMV_SocketAddress Address() const {
    return quorbel_test::MakeAddress(GetParam().loopback, m_server->GetPort());
  }

  std::unique_ptr<TMV_HttpServer> m_server;
  ScriptHandler m_script;
  std::thread m_thread;
  std::atomic<TMV_Result> m_loopResult{1};
  std::string m_root;
};

// Runs every loop test once per entry of kSocketFamilies, naming each run with SocketFamilyName.
INSTANTIATE_TEST_SUITE_P(Families, HttpServerLoop, testing::ValuesIn(quorbel_test::kSocketFamilies),
                         quorbel_test::SocketFamilyName);

}  // namespace

TEST_P(HttpServerLoop, serves_get_and_head_of_files) {
  StartServer();
  RawClient client(Address());
  Response get = client.Exchange(Get("/files/hello.txt"));
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.protocol, "HTTP/1.1");
  EXPECT_EQ(get.body, "hello world");
  EXPECT_EQ(get.Header("Content-Length"), "11");
  EXPECT_EQ(get.Header("Content-Type"), "text/plain");
  EXPECT_EQ(get.Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(get.Header("Server"), "Tamsvik/1.1.3");
  // No Connection header on an HTTP/1.1 success, and the later exchanges on this connection show
  // that it stays open.
  EXPECT_EQ(get.Header("Connection"), "<none>");

  // The same head without body bytes: the next answer starts right after.
  Response head = client.Exchange(Get("/files/hello.txt", "", "HEAD"), true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "11");
  // "bytes=0-4" is inclusive at both ends: five bytes, "hello", with status 206.
  Response range = client.Exchange(Get("/files/hello.txt", "Range: bytes=0-4\r\n"));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "hello");
}

TEST_P(HttpServerLoop, answers_missing_paths_with_404) {
  StartServer();
  // Covers a path no handler takes, a missing file, a child of a handler registered without
  // children, and a case-changed path, since matching is case-sensitive.
  for (const char* target : {"/nowhere", "/files/missing.txt", "/static/child", "/Static"}) {
    SCOPED_TRACE(target);
    RawClient client(Address());
    Response response = client.Exchange(Get(target));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "Not Found");
    // These error answers are HTTP/1.0 with Connection: close, and the server then closes, which
    // ClosedByServer checks.
    EXPECT_EQ(response.protocol, "HTTP/1.0");
    EXPECT_EQ(response.body, TMV_HTTP_PAGE_404);
    EXPECT_EQ(response.Header("Content-Type"), "text/html");
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_TRUE(client.ClosedByServer());
  }
}

// Each target tries a different route out of www or to something other than a regular file. The
// routes are dot segments (raw and percent-encoded), an encoded slash, a NUL, backslashes (raw and
// encoded), the symlink, the @STDIN name (raw and encoded) and the FIFO. Even a lone "./" segment
// before an existing file must get 403.
TEST_P(HttpServerLoop, refuses_every_way_out_of_the_root_with_403) {
  StartServer();
  const char* targets[] = {
      "/files/../secret.txt",
      "/files/%2e%2e/secret.txt",
      "/files/%2E%2E%2fsecret.txt",
      "/files/hello.txt%00",
      "/files/x%5c..%5csecret",
      "/files/x\\..\\secret",
      "/files/out",
      "/files/@STDIN",
      "/files/%40STDIN",
      "/files/fifo",
      "/files/./hello.txt",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    RawClient client(Address());
    Response response = client.Exchange(Get(target));
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.reason, "Forbidden");
    EXPECT_EQ(response.body, TMV_HTTP_PAGE_403);
  }
}

// Three sequential exchanges come first, then three requests in one write with the POST's
// four-byte body "ping" between heads. The answers must come back in order, and each Read must
// stop at its framing so the next starts on the right byte.
TEST_P(HttpServerLoop, keeps_a_connection_alive_for_several_requests) {
  StartServer();
  RawClient client(Address());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Response response = client.Exchange(Get("/files/hello.txt"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello world");
  }
  // Requests sent at once are answered in order.
  client.Send(Get("/files/hello.txt") + Get("/script/echo", "Content-Length: 4\r\n", "POST") +
              "ping" + Get("/script/chunked"));
  Response first, second, third;
  ASSERT_TRUE(client.Read(first));
  ASSERT_TRUE(client.Read(second));
  ASSERT_TRUE(client.Read(third));
  EXPECT_EQ(first.body, "hello world");
  EXPECT_EQ(second.body, "ping");
  EXPECT_EQ(third.body, "abcdefghij");
  EXPECT_EQ(third.Header("Transfer-Encoding"), "chunked");
  // A chunked answer must carry no Content-Length.
  EXPECT_EQ(third.Header("Content-Length"), "<none>");
  // The last request asks to close.
  Response last = client.Exchange(Get("/files/hello.txt", "Connection: close\r\n"));
  EXPECT_EQ(last.body, "hello world");
  EXPECT_EQ(last.Header("Connection"), "close");
  EXPECT_TRUE(client.ClosedByServer());
}

// HTTP/1.0 closes even when keep-alive is asked for, and the answer is labeled HTTP/1.0.
TEST_P(HttpServerLoop, closes_after_an_http_1_0_request) {
  StartServer();
  RawClient client(Address());
  Response response =
      client.Exchange("GET /files/hello.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.protocol, "HTTP/1.0");
  EXPECT_EQ(response.Header("Connection"), "close");
  EXPECT_EQ(response.body, "hello world");
  EXPECT_TRUE(client.ClosedByServer());
}

// 100000 bytes with distinct first and last bytes are sent in a chunked body, so a lost or
// repeated edge shows up in the echo. The follow-up request proves the server stopped exactly
// after the terminating chunk.
TEST_P(HttpServerLoop, reads_a_chunked_request_body) {
  StartServer();
  RawClient client(Address());
  std::string body(100000, 'q');
  body[0] = 'a';
  body.back() = 'z';
  Response response = client.Exchange(
      Get("/script/echo", "Transfer-Encoding: chunked\r\n", "POST") + ChunkedBody(body, 7000));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, body);
  // The connection goes on after the body.
  EXPECT_EQ(client.Exchange(Get("/static")).body, "static");
}

// The length header and the chunked coding disagree. The server must frame by the chunks, answer
// the echo with an empty body, and close rather than serve the GET that follows as a second
// request.
TEST_P(HttpServerLoop, frames_a_request_with_length_and_chunks_by_the_chunks_and_closes) {
  StartServer();
  RawClient client(Address());
  // A peer that framed this by its length would take the GET for body; the
  // server must not answer it as a request of its own.
  client.Send(
      "POST /script/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 35\r\n"
      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /files/hello.txt HTTP/1.1\r\nHost: "
      "t\r\n\r\n");
  Response response;
  ASSERT_TRUE(client.Read(response));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.Header("Connection"), "close");
  EXPECT_TRUE(client.ClosedByServer());

  // Repeated coding headers are one list, and one that does not end in
  // chunked cannot be framed at all.
  RawClient repeated(Address());
  repeated.Send(
      "POST /script/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
      "Transfer-Encoding: gzip\r\n\r\n4\r\nping\r\n0\r\n\r\n");
  EXPECT_TRUE(repeated.ClosedByServer());
}

// 2097153 is one byte over 2 * 1048576. The 413 comes from the declared length alone, before any
// body is sent and before a handler runs, so completions stays 0.
TEST_P(HttpServerLoop, refuses_a_declared_body_over_2_mib) {
  StartServer();
  RawClient client(Address());
  Response response = client.Exchange(Get("/script/echo", "Content-Length: 2097153\r\n", "POST"));
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(response.reason, "Request Entity Too Large");
  EXPECT_EQ(response.Header("Connection"), "close");
  EXPECT_EQ(m_script.completions.load(), 0);
  EXPECT_TRUE(client.ClosedByServer());

  // The limit itself is read and answered.
  RawClient exact(Address());
  // A body of exactly 2097152 bytes is read and echoed in full.
  std::string body(2097152, 'b');
  exact.Send(Get("/script/echo", "Content-Length: 2097152\r\n", "POST"));
  exact.Send(body);
  Response echoed;
  ASSERT_TRUE(exact.Read(echoed));
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body.size(), body.size());
}

// Three MiB in 64 KiB chunks with no declared length. The server must count decoded bytes as they
// arrive and stop past 2 MiB. The writer's result is not checked, since its write may be cut off.
TEST_P(HttpServerLoop, refuses_a_chunked_body_over_2_mib) {
  StartServer();
  RawClient client(Address());
  std::string coded = Get("/script/echo", "Transfer-Encoding: chunked\r\n", "POST") +
                      ChunkedBody(std::string(3 * 1048576, 'c'), 65536);
  // The server stops reading at the limit, so the rest is written from
  // another thread while this one reads the answer.
  std::atomic<TMV_Result> sent{1};
  // Writing on a separate thread keeps a full socket buffer from blocking this thread before it
  // reads the 413.
  std::thread writer([&] { sent.store(client.TrySend(coded)); });
  Response response;
  ASSERT_TRUE(client.Read(response));
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(response.body, TMV_HTTP_PAGE_413);
  writer.join();
  EXPECT_TRUE(client.ClosedByServer());
}

// The inputs are no request line, a request line without a version, a chunk size that is not hex,
// and a bare CR before the chunk size. Each must be dropped with no response bytes, and a later
// connection is still served.
TEST_P(HttpServerLoop, drops_a_malformed_request_without_answer) {
  StartServer();
  for (const char* bytes :
       {"GARBAGE\r\n\r\n", "GET /files/hello.txt\r\n\r\n",
        "POST /script/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nnot hex\r\n",
        "POST /script/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
        "chunked\r\n\r\n\r5\r\nhello\r\n0\r\n\r\n"}) {
    SCOPED_TRACE(bytes);
    RawClient client(Address());
    client.Send(bytes);
    EXPECT_TRUE(client.ClosedByServer());
  }
  // The server goes on serving.
  RawClient client(Address());
  EXPECT_EQ(client.Exchange(Get("/static")).body, "static");
}

// Each head could be framed differently by another reader. The cases are whitespace before the
// colon, an HTTP/1.1 request without Host, two Host headers, and a bare CR inside a header name or
// the target. All get 400 with Connection: close, and none reaches the script handler.
TEST_P(HttpServerLoop, refuses_a_head_that_readers_could_take_two_ways_with_400) {
  StartServer();
  const char* requests[] = {
      // Read by its length elsewhere, "hello" would here start the next
      // request.
      "POST /script/echo HTTP/1.1\r\nHost: t\r\nContent-Length : 5\r\n\r\nhello",
      "GET /files/hello.txt HTTP/1.1\r\n\r\nGET /static HTTP/1.1\r\nHost: t\r\n\r\n",
      "GET /files/hello.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      // A CR inside a line, which other readers take for a break or a space.
      "POST /script/echo HTTP/1.1\r\nHost: t\r\nContent-Le\rngth: 5\r\n\r\nhello",
      "GET /hel\rlo.txt HTTP/1.1\r\nHost: t\r\n\r\n",
  };
  for (const char* bytes : requests) {
    SCOPED_TRACE(bytes);
    RawClient client(Address());
    Response response = client.Exchange(bytes);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.reason, "Bad Request");
    EXPECT_EQ(response.body, TMV_HTTP_PAGE_400);
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_TRUE(client.ClosedByServer());
  }
  EXPECT_EQ(m_script.completions.load(), 0);
  // An HTTP/1.0 request may leave the host out.
  RawClient old(Address());
  EXPECT_EQ(old.Exchange("GET /static HTTP/1.0\r\n\r\n").body, "static");
}

// Handler results map to answers: TMV_ERROR_NO_SUCH_ITEM to 404, TMV_ERROR_PERMISSION_DENIED to
// 403, other failures to 500, and TMV_ERROR_TERMINATED to the handler's own 202. Completed may run
// after the client already has its answer, so the running count is awaited rather than read at
// once.
TEST_P(HttpServerLoop, turns_handler_failures_into_error_pages) {
  StartServer();
  struct Row {
    int line;
    const char* target;
    int status;
    const char* reason;
    const char* page;
    TMV_Result completed;
  };
  const Row rows[] = {
      {__LINE__, "/script/404", 404, "Not Found", TMV_HTTP_PAGE_404, TMV_ERROR_NO_SUCH_ITEM},
      {__LINE__, "/script/403", 403, "Forbidden", TMV_HTTP_PAGE_403, TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/script/other", 500, "Internal Error", TMV_HTTP_PAGE_500, TMV_FAILURE},
      {__LINE__, "/script/terminated", 202, "Accepted", "", TMV_ERROR_TERMINATED},
  };
  int completions = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    RawClient client(Address());
    Response response = client.Exchange(Get(row.target));
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.reason, row.reason);
    EXPECT_EQ(response.body, row.page);
    // An error page is the server's own answer, without the handler's
    // headers.
    EXPECT_EQ(response.Header("X-Handler"), row.status == 202 ? "set" : "<none>");
    ++completions;
    EXPECT_TRUE(
        quorbel_test::WaitUntil([&] { return m_script.completions.load() == completions; }));
    EXPECT_EQ(m_script.lastResult.load(), row.completed);
  }
}

// With both timeouts at 300 ms, the server must close a connection that never sends, one idle
// after a served request, and one that stops mid-head. Eight seconds allows for scheduling yet
// stays under the client's 10 s read timeout, which would show as TMV_ERROR_TIMEOUT.
TEST_P(HttpServerLoop, closes_a_silent_connection_after_the_io_time_out) {
  m_server->SetTimeouts(-1, 300);
  m_server->SetKeepAliveTimeout(300);
  StartServer();
  {
    RawClient silent(Address());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
  {
    // Idle after a kept-alive exchange.
    RawClient idle(Address());
    EXPECT_EQ(idle.Exchange(Get("/files/hello.txt")).body, "hello world");
    EXPECT_TRUE(idle.ClosedByServer());
  }
  {
    // A head that stops half-way.
    RawClient stalled(Address());
    stalled.Send("GET /static HTTP/1.1\r\nHost: ");
    EXPECT_TRUE(stalled.ClosedByServer());
  }
  RawClient client(Address());
  EXPECT_EQ(client.Exchange(Get("/static")).body, "static");
}

// A 500 ms request timeout against a 2000 ms I/O timeout. The first start stalls in the head and
// the second in a 100000-byte body. A byte every 50 ms never trips the I/O bound, so only the
// request timer can close. Two hundred bytes at 50 ms would take 10 s, so a count below 200 shows
// the close came first.
TEST_P(HttpServerLoop, closes_a_connection_whose_request_trickles_in_past_the_request_time_out) {
  // Every byte comes well within the I/O time-out; only the request as a
  // whole is late.
  m_server->SetTimeouts(-1, 2000);
  m_server->SetRequestTimeout(500);
  StartServer();
  const std::string starts[] = {
      "GET /static HTTP/1.1\r\nX-Slow: ",
      Get("/script/echo", "Content-Length: 100000\r\n", "POST"),
  };
  for (const std::string& start : starts) {
    SCOPED_TRACE(start);
    RawClient client(Address());
    client.Send(start);
    std::atomic<bool> ended{false};
    std::atomic<TMV_Result> end{1};
    // Reads on its own thread so the main thread can keep writing. ended stops the writing loop
    // once the close arrives, and rest must be empty because no answer is sent.
    std::thread reader([&] {
      std::string rest;
      end.store(client.ReadToClose(rest));
      EXPECT_EQ(rest, "");
      ended.store(true);
    });
    // A byte every 50 ms for far longer than the request may take; the
    // server must close the connection while they still come.
    int sent = 0;
    for (; sent < 200 && !ended.load(); ++sent) {
      client.TrySend("a");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reader.join();
    EXPECT_LT(sent, 200);
    // Bytes that came after the server's last read make its close a reset.
    EXPECT_TRUE(end.load() == TMV_ERROR_END_OF_STREAM || end.load() == TMV_ERROR_CONNECTION_RESET)
        << end.load();
  }

  // The time runs from a request's first byte, not from the end of the one
  // before: an idle pause on a kept-alive connection is the keep-alive
  // time-out's business.
  RawClient client(Address());
  EXPECT_EQ(client.Exchange(Get("/files/hello.txt")).body, "hello world");
  // 800 ms exceeds the 500 ms request timeout but not the 10 s keep-alive timeout, so the second
  // request still succeeds on this connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(client.Exchange(Get("/files/hello.txt")).body, "hello world");
}

// Counts the process's open descriptors through /proc/self/fd around three rounds of requests. The
// rounds cover plain, ranged and out-of-range reads of the 11-byte file, HEAD, missing, symlink,
// FIFO, an oversized body and garbage. Every request asks to close, so the count must return to
// its earlier value.
TEST_P(HttpServerLoop, serving_leaves_no_descriptor_open) {
  auto countDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  StartServer();
  const auto before = countDescriptors();
  const std::string close = "Connection: close\r\n";
  struct Row {
    int line;
    std::string request;
    bool answered;
  };
  const Row rows[] = {
      {__LINE__, Get("/files/hello.txt", close), true},
      {__LINE__, Get("/files/hello.txt", close + "Range: bytes=2-3\r\n"), true},
      {__LINE__, Get("/files/hello.txt", close + "Range: bytes=20-\r\n"), true},
      {__LINE__, Get("/files/hello.txt", close, "HEAD"), true},
      {__LINE__, Get("/files/missing.txt", close), true},
      {__LINE__, Get("/files/out", close), true},
      {__LINE__, Get("/files/fifo", close), true},
      {__LINE__, Get("/script/echo", close + "Content-Length: 2097153\r\n", "POST"), true},
      {__LINE__, "GARBAGE\r\n\r\n", false},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.line);
      RawClient client(Address());
      client.Send(row.request);
      Response response;
      std::string rest;
      if (row.answered) {
        // HEAD requests are recognized by their first word, so Read skips their body.
        client.Read(response, row.request.rfind("HEAD", 0) == 0);
      } else {
        client.ReadToClose(rest);
      }
    }
  }
  // The server closes its end of the last connection in its own time.
  EXPECT_TRUE(quorbel_test::WaitUntil([&] { return countDescriptors() == before; }))
      << countDescriptors() << " descriptors, " << before << " before";
}

// Abort must end Loop even while the server waits for the next request on a kept-alive connection,
// and the client then sees an orderly close.
TEST_P(HttpServerLoop, abort_ends_the_loop_while_a_connection_is_served) {
  StartServer();
  RawClient client(Address());
  EXPECT_EQ(client.Exchange(Get("/files/hello.txt")).body, "hello world");
  // The server now waits for the next request on this connection.
  StopServer();
  EXPECT_TRUE(client.ClosedByServer());
}

// Terminate lets the current connection finish. The follow-up GET races the shutdown, so a close
// or a reset is accepted, and any bytes that came back must contain the file body. The thread is
// joined here, so Loop's TMV_SUCCESS is checked directly and StopServer later finds nothing to
// stop.
TEST_P(HttpServerLoop, terminate_ends_the_loop_after_the_connection) {
  StartServer();
  RawClient client(Address());
  EXPECT_EQ(client.Exchange(Get("/files/hello.txt")).body, "hello world");
  // The server finishes this connection (answering a request that has
  // come in by then, or not), closes it and returns.
  m_server->Terminate();
  client.Send(Get("/files/hello.txt"));
  std::string rest;
  TMV_Result end = client.ReadToClose(rest);
  EXPECT_TRUE(end == TMV_ERROR_END_OF_STREAM || end == TMV_ERROR_CONNECTION_RESET) << end;
  if (!rest.empty()) {
    EXPECT_NE(rest.find("hello world"), std::string::npos);
  }
  m_thread.join();
  EXPECT_EQ(m_loopResult.load(), TMV_SUCCESS);
}

// --- Without the network ---

TEST(HttpServerHandlers, finds_handlers_by_decoded_path) {
  // Registers the root with children, /x with children, /x twice without, and a path containing a
  // space; a null handler is refused. FindRequestHandler returns root for every URL here, even
  // where FindRequestHandlers lists other entries first.
  TMV_HttpServer server;
  quorbel_test::AsIsHandler root, x, xChildren, exactLate, encoded;
  ASSERT_EQ(server.AddRequestHandler(&root, "/", true), TMV_SUCCESS);
  ASSERT_EQ(server.AddRequestHandler(&xChildren, "/x", true), TMV_SUCCESS);
  ASSERT_EQ(server.AddRequestHandler(&x, "/x"), TMV_SUCCESS);
  ASSERT_EQ(server.AddRequestHandler(&exactLate, "/x"), TMV_SUCCESS);
  ASSERT_EQ(server.AddRequestHandler(&encoded, "/a b"), TMV_SUCCESS);
  EXPECT_EQ(server.AddRequestHandler(nullptr, "/n"), TMV_ERROR_INVALID_PARAMETERS);

  struct Row {
    int line;
    const char* url;
    TMV_HttpRequestHandler* first;
    std::vector<TMV_HttpRequestHandler*> all;
  };
  const Row rows[] = {
      {__LINE__, "http://h/", &root, {&root}},
      {__LINE__, "http://h/anything/below", &root, {&root}},
      // Entries whose path is the request's come first, the latest first of
      // all; then those it lies below, in registration order.
      {__LINE__, "http://h/x", &root, {&exactLate, &x, &xChildren, &root}},
      {__LINE__, "http://h/x/y", &root, {&root, &xChildren}},
      {__LINE__, "http://h/X", &root, {&root}},
      {__LINE__, "http://h/a%20b", &root, {&encoded, &root}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_HttpRequest request(row.url, "GET");
    EXPECT_EQ(server.FindRequestHandler(request), row.first);
    std::vector<TMV_HttpRequestHandler*> all;
    for (TMV_HttpRequestHandler* handler : server.FindRequestHandlers(request)) {
      all.push_back(handler);
    }
    EXPECT_EQ(all, row.all);
  }

  // Without a catch-all, a path below an entry registered without children finds nothing.
  TMV_HttpServer bare;
  ASSERT_EQ(bare.AddRequestHandler(&x, "/x"), TMV_SUCCESS);
  TMV_HttpRequest below("http://h/x/y", "GET");
  EXPECT_EQ(bare.FindRequestHandler(below), nullptr);
  EXPECT_EQ(bare.FindRequestHandlers(below).GetItemCount(), 0);
}

// RespondToClient runs one exchange on the given streams and answers HTTP/1.0 with Connection:
// close. The first row uses the default Server header, an empty text drops it, and "Mine/2"
// replaces it. An unparseable request line returns the parser's error and writes nothing.
TEST(HttpServerExchange, answers_one_request_on_two_streams) {
  TMV_HttpServer server;
  server.AddRequestHandler(new TMV_HttpStaticRequestHandler("hi", "text/plain"), "/s", false, true);
  struct Row {
    int line;
    const char* serverText;
    const char* request;
    std::string answer;
  };
  const Row rows[] = {
      {__LINE__, nullptr, "GET /s HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.0 200 OK\r\nServer: Tamsvik/1.1.3\r\nConnection: close\r\nContent-Type: "
       "text/plain\r\nContent-Length: 2\r\n\r\nhi"},
      {__LINE__, "", "HEAD /s HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
       "2\r\n\r\n"},
      {__LINE__, "Mine/2", "GET /t HTTP/1.1\r\nHost: h\r\n\r\n",
       std::string("HTTP/1.0 404 Not Found\r\nServer: Mine/2\r\nConnection: close\r\nContent-Type: "
                   "text/html\r\nContent-Length: 132\r\n\r\n") +
           TMV_HTTP_PAGE_404},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The same server serves every row, so a header text set in one row carries over; a null entry
    // leaves it unchanged.
    if (row.serverText != nullptr) server.SetServerHeader(row.serverText);
    auto* sink = new quorbel_test::TestOutputStream();
    TMV_OutputStreamReference output(sink);
    TMV_InputStreamReference input(new quorbel_test::TestInputStream(row.request));
    TMV_HttpRequestContext context;
    EXPECT_EQ(server.RespondToClient(input, output, context), TMV_SUCCESS);
    EXPECT_EQ(sink->written, row.answer);
  }
  auto* sink = new quorbel_test::TestOutputStream();
  TMV_OutputStreamReference output(sink);
  TMV_InputStreamReference input(new quorbel_test::TestInputStream("BAD\r\n\r\n"));
  EXPECT_EQ(server.RespondToClient(input, output, TMV_HttpRequestContext()),
            TMV_ERROR_HTTP_INVALID_REQUEST_LINE);
  EXPECT_EQ(sink->written, "");
}

// The write count shows that each answer, head and body, leaves in a single write. Even the cut
// body writes its head and "ab" before TMV_ERROR_END_OF_STREAM is returned. The empty Server
// header keeps that header out of these answers.
TEST(HttpServerExchange, a_response_leaves_in_one_write_and_a_failed_one_keeps_its_bytes) {
  TMV_HttpServer server;
  ScriptHandler script;
  server.AddRequestHandler(&script, "/script", true);
  server.SetServerHeader("");
  struct Row {
    int line;
    const char* request;
    TMV_Result result;
    int writes;
    std::string answer;
  };
  const Row rows[] = {
      {__LINE__, "GET /script/chunked HTTP/1.1\r\nHost: t\r\n\r\n", TMV_SUCCESS, 1,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\nabcdefghij\r\n0\r\n\r\n"},
      {__LINE__, "POST /script/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nping",
       TMV_SUCCESS, 1,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nping"},
      // What was written before the body failed still goes out, as it did
      // when every piece was written at once.
      {__LINE__, "GET /script/cut HTTP/1.1\r\nHost: t\r\n\r\n", TMV_ERROR_END_OF_STREAM, 1,
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto* sink = new quorbel_test::TestOutputStream();
    TMV_OutputStreamReference output(sink);
    TMV_InputStreamReference input(new quorbel_test::TestInputStream(row.request));
    EXPECT_EQ(server.RespondToClient(input, output, TMV_HttpRequestContext()), row.result);
    EXPECT_EQ(sink->written, row.answer);
    EXPECT_EQ(sink->writes, row.writes);
  }
}

// Binding an already bound server and calling SetListenPort(0) both keep the chosen port. With no
// client connecting, WaitForNewClient under SetTimeouts(0, 1000) must not succeed. A second server
// asking for that port gets TMV_ERROR_ADDRESS_IN_USE, keeps port 0, and can still bind port 0 to a
// different free port.
TEST(HttpServerBind, binds_once_and_may_retry_after_a_failure) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_HttpServer first(quorbel_test::ParseAddress("127.0.0.1"), 0);
  ASSERT_EQ(first.Bind(), TMV_SUCCESS);
  uint16_t port = first.GetPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(first.Bind(), TMV_SUCCESS);
  EXPECT_EQ(first.SetListenPort(0), TMV_SUCCESS);
  EXPECT_EQ(first.GetPort(), port);

  // The port is taken and listened on: the bind fails and leaves the
  // server free to try another.
  TMV_InputStreamReference input;
  TMV_OutputStreamReference output;
  TMV_HttpRequestContext context;
  first.SetTimeouts(0, 1000);
  EXPECT_NE(first.WaitForNewClient(input, output, context), TMV_SUCCESS);
  TMV_HttpServer second(quorbel_test::ParseAddress("127.0.0.1"), port);
  EXPECT_EQ(second.SetListenPort(port, false), TMV_ERROR_ADDRESS_IN_USE);
  EXPECT_EQ(second.GetPort(), 0);
  EXPECT_EQ(second.SetListenPort(0), TMV_SUCCESS);
  EXPECT_NE(second.GetPort(), 0);
  EXPECT_NE(second.GetPort(), port);
}

// The defaults come first: connection timeout -1, I/O 60000 ms, reuseAddress set. SetConfig with
// ::1 binds there, and its 50 ms connection timeout makes a wait with no client return
// TMV_ERROR_TIMEOUT. An accept on another thread then meets an IPv6 client and fills the context
// with the server's port and an IPv6 remote address.
TEST(HttpServerBind, a_config_of_the_other_family_binds_there) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_HttpServer server(0, TMV_SOCKET_FLAG_CANCELLABLE);
  TMV_HttpServerConfig config = server.GetConfig();
  EXPECT_EQ(config.connectionTimeoutMs, -1);
  EXPECT_EQ(config.ioTimeoutMs, 60000);
  EXPECT_TRUE(config.reuseAddress);
  config.listenAddress = quorbel_test::ParseAddress("::1");
  config.connectionTimeoutMs = 50;
  ASSERT_EQ(server.SetConfig(config), TMV_SUCCESS);
  ASSERT_NE(server.GetPort(), 0);

  TMV_InputStreamReference input;
  TMV_OutputStreamReference output;
  TMV_HttpRequestContext context;
  EXPECT_EQ(server.WaitForNewClient(input, output, context), TMV_ERROR_TIMEOUT);

  std::thread accept([&] {
    server.SetTimeouts(kClientTimeoutMs, kClientTimeoutMs);
    EXPECT_EQ(server.WaitForNewClient(input, output, context), TMV_SUCCESS);
  });
  TMV_TcpClientSocket client(0, true);
  EXPECT_EQ(client.Connect(quorbel_test::MakeAddress("::1", server.GetPort()), kClientTimeoutMs),
            TMV_SUCCESS);
  accept.join();
  EXPECT_FALSE(input.IsNull());
  EXPECT_FALSE(output.IsNull());
  EXPECT_EQ(context.GetLocalAddress().GetPort(), server.GetPort());
  EXPECT_TRUE(context.GetRemoteAddress().GetIpAddress().IsIpv6());
}

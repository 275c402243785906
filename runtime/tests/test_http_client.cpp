/*
 * Tests TMV_HttpClient in two layers. First, WriteRequest and ReadResponse run over in-memory
 * streams to fix the exact request head, the chunked framing, and how a response head decides
 * whether a body exists and whether the connection goes back to the pool. Then SendRequest runs
 * against ScriptedHttpPeer servers on loopback, which count connections and record what they
 * receive. These cover keep-alive reuse, resending only when a pooled connection fails before any
 * response byte, time-outs and the exchange deadline, discarding a body up to a cap, Abort, and
 * redirects. The network tests are skipped outside the test network namespace.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http/TMV_HttpClient.h"
#include "runtime/http/TMV_HttpConnectionManager.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/streams/TMV_NullOutputStream.h"
#include "runtime/streams/TMV_StreamToStreamCopy.h"
#include "runtime/tests/support/KernelQueues.h"
#include "runtime/tests/support/ScriptedHttpPeer.h"
#include "runtime/tests/support/TestConnection.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestStreams.h"
#include "runtime/tests/support/Wait.h"

using quorbel_test::PeerConnection;
using quorbel_test::ScriptedHttpPeer;
using quorbel_test::TestInputStream;
using quorbel_test::WaitUntil;

namespace {

// Smallest reusable reply: a two-byte body framed by Content-Length. Once the body is drained, the
// connection can be pooled.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Loopback URL of a peer's listening port; the path defaults to "/cb".
std::string Url(const ScriptedHttpPeer& peer, const char* path = "/cb") {
  return "http://127.0.0.1:" + std::to_string(peer.GetPort()) + path;
}

// The request most tests send: NOTIFY with an NT header and the 16-byte body "<e:propertyset/>".
// The protocol argument lets a test send an HTTP/1.0 request.
std::unique_ptr<TMV_HttpRequest> Notify(const std::string& url, const char* protocol = "HTTP/1.1") {
  std::unique_ptr<TMV_HttpRequest> request(new TMV_HttpRequest(url.c_str(), "NOTIFY", protocol));
  EXPECT_EQ(TMV_SUCCESS, request->GetHeaders().AddHeader("NT", "upnp:event"));
  TMV_HttpEntity* entity = new TMV_HttpEntity();
  EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream("<e:propertyset/>"));
  EXPECT_EQ(TMV_SUCCESS, entity->SetContentType("text/xml; charset=\"utf-8\""));
  EXPECT_EQ(TMV_SUCCESS, request->SetEntity(entity));
  return request;
}

// Reads the response body to its end, as the client task does, which hands
// a kept-alive connection back to the pool.
std::string Drain(TMV_HttpResponse& response) {
  TMV_InputStreamReference body;
  // A response without an entity, or whose entity gives no stream, counts as an empty body.
  if (response.GetEntity() == nullptr || TMV_Failed(response.GetEntity()->GetInputStream(body))) {
    return "";
  }
  std::string data;
  char buffer[256];
  uint32_t got = 0;
  TMV_Result result;
  while (TMV_Succeeded(result = body->Read(buffer, sizeof buffer, &got))) data.append(buffer, got);
  // Reading stops at the first failure. Only end of stream is expected; any other error fails the
  // test, but the bytes read so far are still returned.
  EXPECT_EQ(result, TMV_ERROR_END_OF_STREAM);
  return data;
}

// Sends and returns the response's status (or the failure) and its body.
struct Outcome {
  // Result of SendRequest. When it failed, the other fields keep their defaults.
  TMV_Result result;
  int32_t status = 0;
  std::string body;
  bool hasEntity = false;
};

Outcome Send(TMV_HttpClient& client, TMV_HttpRequest& request) {
  TMV_HttpResponse* response = nullptr;
  Outcome outcome;
  outcome.result = client.SendRequest(request, response);
  if (TMV_Failed(outcome.result)) {
    // A failed send must leave the response pointer null.
    EXPECT_EQ(response, nullptr);
    return outcome;
  }
  outcome.status = response->GetStatusCode();
  outcome.hasEntity = response->GetEntity() != nullptr;
  outcome.body = Drain(*response);
  // The body is drained before the response is deleted, so a kept-alive connection has already
  // gone back to the pool.
  delete response;
  return outcome;
}

// Answers every request on a connection with the given bytes until the
// client closes it, recording each request's raw bytes.
ScriptedHttpPeer::Script Answer(const std::string& reply, ScriptedHttpPeer*& self) {
  // self is captured by reference because the script is built before the server it records into
  // exists. Each caller sets its pointer right after constructing the server, before any
  // connection can run the script.
  return [reply, &self](PeerConnection& connection) {
    std::string head;
    std::string body;
    std::string raw;
    while (connection.ReadRequest(head, body, &raw)) {
      self->Record(raw);
      // A failed send ends the script, which ends this connection on the peer's side.
      if (!connection.Send(reply)) return;
    }
  };
}

// ---- The two halves of an exchange, on plain streams ----

TEST(HttpClientWriteRequest, completes_the_head_in_a_fixed_order) {
  TMV_HttpRequest request("http://[fe80::1%25qv0]:8080/cb", "NOTIFY");
  EXPECT_EQ(TMV_SUCCESS, request.GetHeaders().AddHeader("SID", "uuid:1"));
  TMV_HttpEntity* entity = new TMV_HttpEntity();
  EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream("body"));
  EXPECT_EQ(TMV_SUCCESS, entity->SetContentType("text/xml"));
  EXPECT_EQ(TMV_SUCCESS, request.SetEntity(entity));
  quorbel_test::TestOutputStream out;
  // With the third argument false and no Connection header from the caller, the writer adds
  // "Connection: close". The head then follows a fixed order: the caller's headers, Connection,
  // Host, Content-Length, Content-Type.
  ASSERT_EQ(TMV_HttpClient::WriteRequest(out, request, false, false), TMV_SUCCESS);
  // A zone means something only on this host; it stays out of "Host".
  EXPECT_EQ(out.written,
            "NOTIFY /cb HTTP/1.1\r\nSID: uuid:1\r\nConnection: close\r\nHost: [fe80::1]:8080\r\n"
            "Content-Length: 4\r\nContent-Type: text/xml\r\n\r\nbody");
}

TEST(HttpClientWriteRequest, keeps_the_callers_headers_and_leaves_default_ports_out) {
  TMV_HttpRequest request("http://10.0.0.1/", "GET");
  EXPECT_EQ(TMV_SUCCESS, request.GetHeaders().AddHeader("connection", "keep-alive"));
  quorbel_test::TestOutputStream out;
  // With the fourth argument true, the request line carries the whole URL. The caller's lower-case
  // connection header keeps the writer from adding its own, and port 80 stays out of Host.
  ASSERT_EQ(TMV_HttpClient::WriteRequest(out, request, false, true), TMV_SUCCESS);
  EXPECT_EQ(out.written,
            "GET http://10.0.0.1/ HTTP/1.1\r\nconnection: keep-alive\r\nHost: 10.0.0.1\r\n\r\n");
}

TEST(HttpClientWriteRequest, a_failed_chunked_body_gets_no_last_chunk) {
  TMV_HttpRequest request("http://10.0.0.1/", "POST");
  TMV_HttpEntity* entity = new TMV_HttpEntity();
  auto* source = new TestInputStream("partial body");
  // The source yields at most 4 bytes per read and fails with a time-out from its second read
  // (index 1), so exactly one 4-byte chunk goes out before the error.
  source->maxPerRead = 4;
  source->failFromRead = 1;
  source->failure = TMV_ERROR_TIMEOUT;
  EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream(TMV_InputStreamReference(source)));
  EXPECT_EQ(TMV_SUCCESS, entity->SetTransferEncoding("chunked"));
  EXPECT_EQ(TMV_SUCCESS, request.SetEntity(entity));
  quorbel_test::TestOutputStream out;
  EXPECT_EQ(TMV_HttpClient::WriteRequest(out, request, true, false), TMV_ERROR_TIMEOUT);
  // The chunk that went out, and no last chunk after it.
  EXPECT_EQ(out.written.substr(out.written.size() - 13), "\r\n\r\n4\r\npart\r\n");
}

struct ReadCase {
  int line;
  std::string wire;
  // keepAlive and expectBody are passed to ReadResponse as they are. Rows that expect a failure
  // leave every field after result at its default.
  bool keepAlive;
  bool expectBody;
  TMV_Result result;
  int32_t status = 0;
  bool recycled = false;  // the connection went back to the pool at once
  bool hasEntity = false;
  const char* body = nullptr;  // read to the end
  bool recycledAfter = false;  // the connection went back once the body was read
};

const ReadCase kReadCases[] = {
    {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, true, TMV_SUCCESS, 200,
     false, true, "ok", true},
    {__LINE__, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", true, true,
     TMV_SUCCESS, 200, false, true, "ok", false},
    {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true, TMV_SUCCESS, 200,
     false, true, "ok", false},
    {__LINE__, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, true, TMV_SUCCESS, 200,
     false, true, "ok", false},
    {__LINE__, "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", true,
     true, TMV_SUCCESS, 200, false, true, "ok", true},
    // An empty body is complete at once.
    {__LINE__, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true,
     true, TMV_SUCCESS, 200, true, true, "", true},
    {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, false, TMV_SUCCESS, 200,
     true, false, "", false},
    {__LINE__, "HTTP/1.1 204 No Content\r\n\r\n", true, true, TMV_SUCCESS, 204, true, false, "",
     false},
    {__LINE__, "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", true, true, TMV_SUCCESS,
     304, true, false, "", false},
    // A head that announces no body but is followed by bytes: not reused.
    {__LINE__, "HTTP/1.1 204 No Content\r\n\r\nstray", true, true, TMV_SUCCESS, 204, false, false,
     "", false},
    {__LINE__, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true,
     true, TMV_SUCCESS, 200, false, true, "ok", true},
    // Length and chunks together: the chunks frame the body, and the
    // connection is not trusted again.
    {__LINE__,
     "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n"
     "0\r\n\r\n",
     true, true, TMV_SUCCESS, 200, false, true, "ok", false},
    {__LINE__, "HTTP/1.1 200 OK\r\n\r\nto the close", true, true, TMV_SUCCESS, 200, false, true,
     "to the close", false},
    {__LINE__, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nto close",
     true, true, TMV_SUCCESS, 200, false, true, "to close", false},
    {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", true, true,
     TMV_ERROR_INVALID_FORMAT},
    {__LINE__, "HTTP/1.1 200 OK\r\n", true, true, TMV_ERROR_END_OF_STREAM},
    {__LINE__, "", true, true, TMV_ERROR_END_OF_STREAM},
};

TEST(HttpClientReadResponse, decides_body_and_connection_from_the_head) {
  for (const ReadCase& row : kReadCases) {
    // fate records whether the test connection was recycled. The connection pointer is in and out:
    // ReadResponse sets it to null when the body stream takes the connection over.
    quorbel_test::ConnectionFate fate;
    TMV_HttpClient::Connection* connection = new quorbel_test::TestConnection(fate);
    TMV_InputStreamReference input(new TestInputStream(row.wire));
    TMV_HttpResponse* response = nullptr;
    TMV_Result result =
        TMV_HttpClient::ReadResponse(input, row.keepAlive, row.expectBody, response, connection);
    ASSERT_EQ(result, row.result) << "row at line " << row.line;
    if (TMV_Failed(result)) {
      EXPECT_EQ(response, nullptr);
      // On failure the connection stays with the caller, so the test deletes it.
      delete connection;
      continue;
    }
    EXPECT_EQ(response->GetStatusCode(), row.status) << "row at line " << row.line;
    EXPECT_EQ(fate.recycled, row.recycled) << "row at line " << row.line;
    EXPECT_EQ(response->GetEntity() != nullptr, row.hasEntity) << "row at line " << row.line;
    if (row.hasEntity) {
      EXPECT_EQ(connection, nullptr) << "the body stream owns it; row at line " << row.line;
      EXPECT_EQ(Drain(*response), row.body) << "row at line " << row.line;
      EXPECT_EQ(fate.recycled, row.recycledAfter) << "row at line " << row.line;
      // A length is stated only where it frames the body.
      if (response->GetEntity()->IsContentLengthKnown()) {
        EXPECT_EQ(response->GetEntity()->GetContentLength(), std::string(row.body).size())
            << "row at line " << row.line;
      }
      // The decoded coding is gone from the entity; others stay.
      EXPECT_FALSE(TMV_HttpTokenListContains(
          response->GetEntity()->GetTransferEncoding().GetChars(), "chunked"))
          << "row at line " << row.line;
    }
    delete response;
    // This pointer is null when the body stream took the connection, so only a connection that
    // ReadResponse left with the caller is deleted here.
    delete connection;
  }
}

TEST(HttpClientReadResponse, leaves_codings_before_chunked_on_the_entity) {
  TMV_InputStreamReference input(
      new TestInputStream("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n0\r\n\r\n"));
  TMV_HttpResponse* response = nullptr;
  // A null connection is accepted; there is then nothing to hand back to the pool.
  TMV_HttpClient::Connection* connection = nullptr;
  ASSERT_EQ(TMV_HttpClient::ReadResponse(input, true, true, response, connection), TMV_SUCCESS);
  // Only the decoded chunked coding is removed, matched regardless of case, so "gzip" remains.
  EXPECT_STREQ(response->GetEntity()->GetTransferEncoding().GetChars(), "gzip");
  delete response;
}

TEST(HttpClientReadResponse, gives_up_at_the_tenth_interim_response) {
  std::string wire;
  // Nine interim responses followed by the final one succeed. Adding a tenth interim response
  // before the final one makes ReadResponse fail with TMV_ERROR_HTTP_EXCHANGE_FAILED and a null
  // response.
  for (int i = 0; i < 9; ++i) wire += "HTTP/1.1 102 Processing\r\n\r\n";
  TMV_HttpResponse* response = nullptr;
  TMV_HttpClient::Connection* connection = nullptr;
  TMV_InputStreamReference nine(new TestInputStream(wire + kOk));
  ASSERT_EQ(TMV_HttpClient::ReadResponse(nine, true, true, response, connection), TMV_SUCCESS);
  delete response;
  TMV_InputStreamReference ten(new TestInputStream(wire + "HTTP/1.1 100 Continue\r\n\r\n" + kOk));
  EXPECT_EQ(TMV_HttpClient::ReadResponse(ten, true, true, response, connection),
            TMV_ERROR_HTTP_EXCHANGE_FAILED);
  EXPECT_EQ(response, nullptr);
}

// Hands out connections over the same two scripted streams.
class StreamConnector : public TMV_HttpClient::Connector {
 public:
  // Each Connect creates a new TestConnection over the same two streams, so the bytes written by
  // every attempt add up in sink.
  StreamConnector(const std::string& answer)
      : sink(new quorbel_test::TestOutputStream()),
        m_output(sink),
        m_input(new TestInputStream(answer)) {}
  TMV_Result Connect(const TMV_HttpUrl&, TMV_HttpClient&, const TMV_HttpProxyAddress*, bool,
                     TMV_HttpClient::Connection*& connection) override {
    connection = new quorbel_test::TestConnection(m_fate, m_input, m_output);
    return TMV_SUCCESS;
  }

  // Raw pointer kept for inspection. The reference in m_output keeps the stream alive, so sink is
  // valid only as long as the connector exists.
  quorbel_test::TestOutputStream* sink;  // owned by m_output

 private:
  quorbel_test::ConnectionFate m_fate;
  TMV_OutputStreamReference m_output;
  TMV_InputStreamReference m_input;
};

TEST(HttpClientSendRequest, a_request_leaves_in_one_write_and_a_failed_one_keeps_its_bytes) {
  struct Row {
    int line;
    int failFromRead;  // of the body source; -1: never
    TMV_Result result;
    std::string sent;
  };
  // The empty user agent keeps a User-Agent header out of this head; the default adds one, as the
  // keep-alive test further down shows.
  const std::string head = "POST /cb HTTP/1.1\r\nHost: 10.0.0.1\r\nContent-Length: 12\r\n\r\n";
  const Row rows[] = {
      {__LINE__, -1, TMV_SUCCESS, head + "partial body"},
      // What was written before the body failed still goes out, as it did
      // when every piece was written at once.
      {__LINE__, 1, TMV_ERROR_TIMEOUT, head + "part"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    StreamConnector connector("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    TMV_HttpClient client(&connector);
    EXPECT_EQ(TMV_SUCCESS, client.SetProxySelector(nullptr));
    EXPECT_EQ(TMV_SUCCESS, client.SetUserAgent(""));
    TMV_HttpRequest request("http://10.0.0.1/cb", "POST");
    auto* source = new TestInputStream("partial body");
    source->maxPerRead = 4;
    source->failFromRead = row.failFromRead;
    source->failure = TMV_ERROR_TIMEOUT;
    TMV_HttpEntity* entity = new TMV_HttpEntity();
    EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream(TMV_InputStreamReference(source)));
    entity->SetContentLength(12);
    EXPECT_EQ(TMV_SUCCESS, request.SetEntity(entity));
    TMV_HttpResponse* response = nullptr;
    EXPECT_EQ(client.SendRequest(request, response), row.result);
    delete response;
    EXPECT_EQ(connector.sink->written, row.sent);
    // Head and body reach the output stream in a single write. This holds even when the body
    // source fails partway: the 4 bytes read before the failure still go out with the head.
    EXPECT_EQ(connector.sink->writes, 1);
  }
}

// A peer that reads the request and never answers.
void NeverAnswers(PeerConnection& connection) {
  std::string head, body;
  connection.ReadRequest(head, body);
  // Holds the connection open until the client closes it. The client can then only stop through
  // its own time-out, the exchange deadline, an answer watch or Abort.
  connection.WaitForClose();
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorbel_test::InTestNetwork()) GTEST_SKIP() << "needs the private test network namespace";
    // Three 5-second limits. Tests that need a time-out to fire shorten the second value, which
    // bounds the wait for a silent server, and the kernel-queue test also shortens the third.
    EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(5000, 5000, 5000));
  }
  TMV_HttpClient client;
};

TEST_F(HttpClientTest, notify_with_keep_alive_reuses_its_connection) {
  ScriptedHttpPeer* peer = nullptr;
  ScriptedHttpPeer server(Answer(kOk, peer));
  peer = &server;
  for (int i = 0; i < 3; ++i) {
    auto request = Notify(Url(server));
    Outcome outcome = Send(client, *request);
    ASSERT_EQ(outcome.result, TMV_SUCCESS);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, "ok");
  }
  // All three exchanges used one connection, because each body was drained before the next send.
  EXPECT_EQ(server.GetConnectionCount(), 1);
  std::vector<std::string> requests = server.GetRecords();
  ASSERT_EQ(requests.size(), 3u);
  std::string port = std::to_string(server.GetPort());
  // After the caller's NT header, the client adds User-Agent, Host, Content-Length and
  // Content-Type, in that order.
  EXPECT_EQ(requests[0],
            "NOTIFY /cb HTTP/1.1\r\nNT: upnp:event\r\nUser-Agent: Tamsvik/1.1.3\r\n"
            "Host: 127.0.0.1:" +
                port +
                "\r\nContent-Length: 16\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n\r\n"
                "<e:propertyset/>");
}

TEST_F(HttpClientTest, keeps_a_connection_only_when_both_sides_allow_it) {
  struct Case {
    int line;
    const char* requestProtocol;
    const char* reply;
    const char* body;
    int connections;  // for two exchanges: 1 kept, 2 not kept
  };
  const Case cases[] = {
      // An HTTP/1.0 request says close and is never pooled.
      {__LINE__, "HTTP/1.0", kOk, "ok", 2},
      {__LINE__, "HTTP/1.1", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok",
       "ok", 2},
      {__LINE__, "HTTP/1.1",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", "ok", 1},
      {__LINE__, "HTTP/1.1", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", 2},
      {__LINE__, "HTTP/1.1",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n "
       "world\r\n0\r\nTrailer: 1\r\n\r\n",
       "hello world", 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.line);
    ScriptedHttpPeer* peer = nullptr;
    ScriptedHttpPeer server(Answer(row.reply, peer));
    peer = &server;
    for (int i = 0; i < 2; ++i) {
      auto request = Notify(Url(server), row.requestProtocol);
      Outcome outcome = Send(client, *request);
      ASSERT_EQ(outcome.result, TMV_SUCCESS);
      EXPECT_EQ(outcome.body, row.body);
    }
    EXPECT_EQ(server.GetConnectionCount(), row.connections);
    // Only the HTTP/1.0 request carries "Connection: close". An HTTP/1.1 request relies on
    // persistence being its default.
    const bool saysClose =
        server.GetRecords().at(0).find("\r\nConnection: close\r\n") != std::string::npos;
    EXPECT_EQ(saysClose, std::string(row.requestProtocol) == "HTTP/1.0");
  }
}

TEST_F(HttpClientTest, sends_a_body_of_unknown_length_chunked) {
  ScriptedHttpPeer* peer = nullptr;
  ScriptedHttpPeer server(Answer(kOk, peer));
  peer = &server;
  TMV_HttpRequest request(Url(server).c_str(), "POST");
  TMV_HttpEntity* entity = new TMV_HttpEntity();
  auto* source = new TestInputStream(std::vector<std::string>{"first ", "second"});
  // The source reports no size, so the client must send chunks. Each of the two 6-byte pieces
  // becomes one chunk, followed by the last chunk, and no Content-Length is written.
  source->sized = false;
  EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream(TMV_InputStreamReference(source)));
  EXPECT_EQ(TMV_SUCCESS, entity->SetTransferEncoding("chunked"));
  EXPECT_EQ(TMV_SUCCESS, request.SetEntity(entity));
  ASSERT_EQ(Send(client, request).result, TMV_SUCCESS);
  std::string raw = server.GetRecords().at(0);
  EXPECT_EQ(raw.find("Content-Length"), std::string::npos);
  EXPECT_NE(
      raw.find("\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst \r\n6\r\nsecond\r\n0\r\n\r\n"),
      std::string::npos);
}

TEST_F(HttpClientTest, reads_a_body_without_length_to_the_close_and_does_not_pool) {
  ScriptedHttpPeer server([](PeerConnection& connection) {
    std::string head, body;
    if (!connection.ReadRequest(head, body)) return;
    // This reply has neither a length nor chunks, so the body ends only when the script returns
    // and the connection closes. The second request therefore needs a new connection.
    connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end");
  });
  for (int i = 0; i < 2; ++i) {
    auto request = Notify(Url(server));
    Outcome outcome = Send(client, *request);
    ASSERT_EQ(outcome.result, TMV_SUCCESS);
    EXPECT_EQ(outcome.body, "until the end");
  }
  EXPECT_EQ(server.GetConnectionCount(), 2);
}

TEST_F(HttpClientTest, head_204_and_304_responses_have_no_body) {
  struct Case {
    const char* method;
    const char* reply;
  };
  // Content-Length 1000 on the HEAD and 304 replies must not be waited for. A client that waited
  // would stall and need a second connection.
  const Case cases[] = {
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"},
      {"GET", "HTTP/1.1 204 No Content\r\n\r\n"},
      {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 1000\r\n\r\n"},
  };
  for (const Case& row : cases) {
    ScriptedHttpPeer* peer = nullptr;
    ScriptedHttpPeer server(Answer(row.reply, peer));
    peer = &server;
    for (int i = 0; i < 2; ++i) {
      TMV_HttpRequest request(Url(server).c_str(), row.method);
      Outcome outcome = Send(client, request);
      ASSERT_EQ(outcome.result, TMV_SUCCESS) << row.reply;
      EXPECT_FALSE(outcome.hasEntity) << row.reply;
    }
    // The next response was read right after the head: no body was waited
    // for, and the connection served both.
    EXPECT_EQ(server.GetConnectionCount(), 1) << row.reply;
  }
}

TEST_F(HttpClientTest, skips_interim_responses_but_not_ten_in_a_row) {
  std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  ScriptedHttpPeer* peer = nullptr;
  // Two interim responses before the final one are skipped.
  ScriptedHttpPeer good(Answer(interim + interim + kOk, peer));
  peer = &good;
  auto request = Notify(Url(good));
  Outcome outcome = Send(client, *request);
  ASSERT_EQ(outcome.result, TMV_SUCCESS);
  EXPECT_EQ(outcome.status, 200);

  std::string ten;
  // Ten interim responses in a row fail, as in the ReadResponse test above.
  for (int i = 0; i < 10; ++i) ten += interim;
  ScriptedHttpPeer* other = nullptr;
  ScriptedHttpPeer stuck(Answer(ten + kOk, other));
  other = &stuck;
  auto again = Notify(Url(stuck));
  EXPECT_EQ(Send(client, *again).result, TMV_ERROR_HTTP_EXCHANGE_FAILED);
}

// Connection 0 answers one request, then, once the test says so, treats the
// next request as stale would: closes, resets, stays silent or answers
// half or with a lone CR. Every later connection answers every request.
enum class Stale { kClose, kResetAfterRequest, kSilent, kHalfAnswer, kCrAnswer };

// The script captures this, so go and peer must live in the same object. go is declared before
// peer, so it is initialized before the peer can run the script on any connection.
struct StaleServer {
  explicit StaleServer(Stale how)
      : peer([this, how](PeerConnection& connection) {
          std::string head, body, raw;
          if (connection.GetIndex() == 0) {
            if (!connection.ReadRequest(head, body, &raw)) return;
            // Bodies are recorded rather than whole requests, so a test can check that a resent
            // body arrived complete.
            peer.Record(body);
            connection.Send(kOk);
            // Connection 0 stays idle here while the client holds it in its pool, until the test
            // sets go.
            WaitUntil([this] { return go.load(); });
            if (how == Stale::kClose) return;
            if (!connection.ReadRequest(head, body, &raw)) return;
            if (how == Stale::kResetAfterRequest) connection.Reset();
            if (how == Stale::kHalfAnswer) connection.Send("HTTP/1.1 200");
            if (how == Stale::kCrAnswer) connection.Send("\r");
            if (how == Stale::kSilent) connection.WaitForClose();
            return;
          }
          while (connection.ReadRequest(head, body, &raw)) {
            peer.Record(body);
            connection.Send(kOk);
          }
        }) {}

  std::atomic<bool> go{false};
  ScriptedHttpPeer peer;
};

TEST_F(HttpClientTest, resends_on_a_new_connection_when_a_pooled_one_was_closed) {
  StaleServer server(Stale::kClose);
  auto first = Notify(Url(server.peer));
  ASSERT_EQ(Send(client, *first).result, TMV_SUCCESS);
  server.go = true;
  // The test waits until connection 0's script has returned and closed, so the pooled connection
  // is stale before the second send.
  ASSERT_TRUE(WaitUntil([&] { return server.peer.GetFinishedCount() == 1; }));

  auto second = Notify(Url(server.peer));
  Outcome outcome = Send(client, *second);
  ASSERT_EQ(outcome.result, TMV_SUCCESS);
  EXPECT_EQ(outcome.body, "ok");
  // The stale connection failed before any response byte arrived, so the client resent the request
  // on a second connection.
  EXPECT_EQ(server.peer.GetConnectionCount(), 2);
  // The body went out again from its start.
  std::vector<std::string> bodies = server.peer.GetRecords();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], "<e:propertyset/>");
}

TEST_F(HttpClientTest, resends_after_a_pooled_connection_is_reset) {
  StaleServer server(Stale::kResetAfterRequest);
  auto first = Notify(Url(server.peer));
  ASSERT_EQ(Send(client, *first).result, TMV_SUCCESS);
  server.go = true;
  auto second = Notify(Url(server.peer));
  Outcome outcome = Send(client, *second);
  ASSERT_EQ(outcome.result, TMV_SUCCESS);
  EXPECT_EQ(server.peer.GetConnectionCount(), 2);
  EXPECT_EQ(server.peer.GetRecords().back(), "<e:propertyset/>");
}

TEST_F(HttpClientTest, never_resends_after_a_time_out) {
  StaleServer server(Stale::kSilent);
  // A 300 ms read limit. The silent stale connection reaches it, and a time-out is not resent, so
  // the peer sees only one connection.
  EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(5000, 300, 5000));
  auto first = Notify(Url(server.peer));
  ASSERT_EQ(Send(client, *first).result, TMV_SUCCESS);
  server.go = true;
  auto second = Notify(Url(server.peer));
  EXPECT_EQ(Send(client, *second).result, TMV_ERROR_TIMEOUT);
  EXPECT_EQ(server.peer.GetConnectionCount(), 1);
}

TEST_F(HttpClientTest, never_resends_once_any_byte_of_a_response_arrived) {
  // Half a status line, or a lone CR that line reading drops.
  for (Stale how : {Stale::kHalfAnswer, Stale::kCrAnswer}) {
    StaleServer server(how);
    auto first = Notify(Url(server.peer));
    ASSERT_EQ(Send(client, *first).result, TMV_SUCCESS);
    server.go = true;
    auto second = Notify(Url(server.peer));
    // Any response byte, even a lone CR that line reading drops, means the response has begun. The
    // client then returns end of stream instead of resending.
    EXPECT_EQ(Send(client, *second).result, TMV_ERROR_END_OF_STREAM);
    EXPECT_EQ(server.peer.GetConnectionCount(), 1);
  }
}

TEST_F(HttpClientTest, never_resends_on_a_new_connection) {
  ScriptedHttpPeer server([](PeerConnection& connection) {
    std::string head, body;
    connection.ReadRequest(head, body);
  });
  auto request = Notify(Url(server));
  EXPECT_EQ(Send(client, *request).result, TMV_ERROR_END_OF_STREAM);
  // A fresh connection that closes without answering is not retried; resending applies only to a
  // connection taken from the pool.
  EXPECT_EQ(server.GetConnectionCount(), 1);
}

TEST_F(HttpClientTest, times_out_waiting_for_a_silent_server) {
  ScriptedHttpPeer server(NeverAnswers);
  EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(5000, 200, 5000));
  auto request = Notify(Url(server));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(client, *request).result, TMV_ERROR_TIMEOUT);
  // The limit is well below the 5-second connect and write limits, so only the 200 ms read limit
  // can explain an end this early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A server that stops reading holds the request's unsent bytes up; once
// the client gives up, they must not stay queued in the kernel for minutes.
TEST_F(HttpClientTest, a_request_given_up_on_leaves_nothing_queued_in_the_kernel) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  ScriptedHttpPeer server([&](PeerConnection&) {
    // Reads nothing until the test is done.
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
  });
  // A shared_ptr holding null still runs its deleter when destroyed. Declared after server, it is
  // destroyed first and releases the script even if an assertion returns early.
  std::shared_ptr<void> releaser(nullptr, [&](void*) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    released.notify_all();
  });
  // The third limit, 200 ms, bounds the write that blocks once the peer stops reading.
  EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(5000, 200, 200));
  auto request = Notify(Url(server));
  // Far more than both sides' buffers take.
  TMV_HttpEntity* entity = new TMV_HttpEntity();
  // A 16 MiB body (16 << 20 = 16,777,216 bytes).
  EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream(std::string(16 << 20, 'n').c_str()));
  EXPECT_EQ(TMV_SUCCESS, request->SetEntity(entity));
  EXPECT_EQ(Send(client, *request).result, TMV_ERROR_TIMEOUT);
  // The test polls the kernel until the send queue of the connection to the server's port holds
  // zero bytes. The peer never reads, so that queue cannot empty through delivery.
  EXPECT_TRUE(WaitUntil([&] {
    return quorbel_test::QueuedOnPort(server.GetPort(), quorbel_test::Direction::kSend,
                                      quorbel_test::PortOf::kRemote)
               .bytes == 0;
  }));
}

TEST_F(HttpClientTest, gives_up_a_watched_answer_that_does_not_begin) {
  ScriptedHttpPeer server(NeverAnswers);
  // Neither the I/O time-out nor a deadline ends the wait soon: the watch
  // alone does.
  EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(5000, 30000, 5000));
  // A watch that always reports the answer as due. givenUp counts how many times the client gives
  // up on it; the test expects exactly one.
  struct DueWatch : TMV_DeadlineStream::AnswerWatch {
    bool IsAnswerDue() override { return true; }
    void AnswerGivenUp() override { ++givenUp; }
    int givenUp = 0;
  } watch;
  client.SetAnswerWatch(&watch, 100);
  auto request = Notify(Url(server));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(client, *request).result, TMV_ERROR_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(watch.givenUp, 1);
  // Not sent again: the request went out whole.
  EXPECT_EQ(server.GetConnectionCount(), 1);
}

TEST_F(HttpClientTest, ends_an_exchange_at_its_deadline_however_steadily_bytes_come) {
  struct Case {
    int line;
    const char* head;  // sent at once after the request
    const char* drip;  // then sent every 20 ms, each well within the I/O time-out
  };
  const Case cases[] = {
      // A head that never ends.
      {__LINE__, "HTTP/1.1 200 OK\r\n", "X: y\r\n"},
      {__LINE__, "", "H"},
      // Bodies without end: chunked, and to the close.
      {__LINE__, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n"},
      {__LINE__, "HTTP/1.1 200 OK\r\n\r\n", "x"},
      // A body slower than its length.
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.line);
    ScriptedHttpPeer server([&row](PeerConnection& connection) {
      std::string head, body;
      if (!connection.ReadRequest(head, body) || !connection.Send(row.head)) return;
      // Bounded, so that a client that never gives up fails the test in
      // seconds instead of hanging it.
      for (int i = 0; i < 400 && connection.Send(row.drip); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    TMV_HttpClientConfig config;
    config.ioTimeoutMs = 5000;
    // A 400 ms deadline against a 5-second I/O limit. Every drip arrives well within the I/O
    // limit, so only the deadline can end the exchange.
    config.exchangeTimeoutMs = 400;
    EXPECT_EQ(TMV_SUCCESS, client.SetConfig(config));
    auto request = Notify(Url(server));
    auto start = std::chrono::steady_clock::now();
    TMV_HttpResponse* response = nullptr;
    TMV_Result result = client.SendRequest(*request, response);
    // For rows whose head completes, the deadline falls while the body is being read instead.
    if (TMV_Succeeded(result)) {
      // The head came in time; the body runs into the same deadline.
      TMV_InputStreamReference body;
      ASSERT_EQ(response->GetEntity()->GetInputStream(body), TMV_SUCCESS);
      char buffer[256];
      while (TMV_Succeeded(result)) result = body->Read(buffer, sizeof buffer);
      body.Release();
      delete response;
    }
    EXPECT_EQ(result, TMV_ERROR_TIMEOUT);
    // 4 seconds is ten times the deadline and half the peer's 8 seconds of dripping, so passing
    // shows the client ended the exchange itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
}

TEST(HttpClientConfig, a_client_left_at_its_defaults_bounds_the_whole_exchange) {
  // Else a peer trickling its answer holds the caller for ever.
  TMV_HttpClient client;
  // The default exchange deadline is 60000 ms.
  EXPECT_EQ(60000, client.GetConfig().exchangeTimeoutMs);
}

TEST_F(HttpClientTest, discards_a_small_body_and_keeps_the_connection) {
  const char* replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
      ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n"
       "0\r\n\r\n"),
      "HTTP/1.1 204 No Content\r\n\r\n",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    ScriptedHttpPeer* peer = nullptr;
    ScriptedHttpPeer server(Answer(reply, peer));
    peer = &server;
    for (int i = 0; i < 2; ++i) {
      auto request = Notify(Url(server));
      TMV_HttpResponse* response = nullptr;
      ASSERT_EQ(client.SendRequest(*request, response), TMV_SUCCESS);
      // With a cap of 10, a body of 10 bytes or fewer is read and dropped, and the entity loses
      // its stream. The connection goes back to the pool, so both exchanges share one connection.
      EXPECT_EQ(TMV_HttpClient::DiscardBody(*response, 10), TMV_SUCCESS);
      if (response->GetEntity() != nullptr) {
        EXPECT_FALSE(response->GetEntity()->HasInputStream());
      }
      delete response;
    }
    EXPECT_EQ(server.GetConnectionCount(), 1);
  }
}

TEST_F(HttpClientTest, stops_discarding_at_the_cap_and_closes) {
  const std::string big(200000, 'b');
  // Every reply carries more than 10 bytes of body: 200000 with a length, 200000 to the close, 11
  // with a length, and a 10-byte chunk followed by a 1-byte chunk.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + big,
      "HTTP/1.1 200 OK\r\n\r\n" + big,
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789x",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n1\r\nx\r\n",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply.substr(0, 40));
    std::atomic<bool> closed{false};
    ScriptedHttpPeer server([&](PeerConnection& connection) {
      std::string head, body;
      if (!connection.ReadRequest(head, body)) return;
      connection.Send(reply);
      // The result of WaitForClose is stored so the test can check that the peer saw the client
      // close.
      closed.store(connection.WaitForClose());
    });
    auto request = Notify(Url(server));
    TMV_HttpResponse* response = nullptr;
    ASSERT_EQ(client.SendRequest(*request, response), TMV_SUCCESS);
    // Past the cap, DiscardBody returns TMV_ERROR_OUT_OF_RANGE.
    EXPECT_EQ(TMV_HttpClient::DiscardBody(*response, 10), TMV_ERROR_OUT_OF_RANGE);
    // The connection is closed at once, not left for the response's owner.
    EXPECT_TRUE(WaitUntil([&] { return server.GetFinishedCount() == 1; }));
    EXPECT_TRUE(closed.load());
    delete response;
  }
}

TEST_F(HttpClientTest, abort_from_another_thread_ends_a_request_waiting_for_its_response) {
  ScriptedHttpPeer server(NeverAnswers);
  EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(30000, 30000, 30000));
  auto request = Notify(Url(server));
  std::thread aborter([&] {
    // The abort waits until the connection exists, plus 50 ms for the request to go out, so it
    // interrupts the wait for the response rather than the connect.
    WaitUntil([&] { return server.GetConnectionCount() == 1; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(TMV_SUCCESS, client.Abort());
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(client, *request).result, TMV_ERROR_CANCELLED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  aborter.join();
}

TEST_F(HttpClientTest, an_abort_before_the_request_is_honoured) {
  ScriptedHttpPeer* peer = nullptr;
  ScriptedHttpPeer server(Answer(kOk, peer));
  peer = &server;
  // An abort made before sending stays in force until ClearAbort, and no connection is attempted.
  EXPECT_EQ(TMV_SUCCESS, client.Abort());
  auto request = Notify(Url(server));
  EXPECT_EQ(Send(client, *request).result, TMV_ERROR_CANCELLED);
  EXPECT_EQ(server.GetConnectionCount(), 0);
  // Once the abort is cleared, the same request object succeeds.
  client.ClearAbort();
  EXPECT_EQ(Send(client, *request).result, TMV_SUCCESS);
}

TEST_F(HttpClientTest, abort_cuts_a_connect_short) {
  // A listener whose queue is full: the kernel drops further connection
  // requests, so a connect to it waits however often it runs.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  // filler takes the listener's queue, and the listener never accepts it, so the client's connect
  // stays pending.
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/cb";
  TMV_HttpRequest request(url.c_str(), "NOTIFY");
  EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(30000, 30000, 30000));
  std::thread aborter([&] {
    // The connection is tracked just before it connects.
    WaitUntil([&] {
      // The client's connection counts as tracked by the manager before the connect starts, which
      // gives the aborter something to cut short.
      return TMV_HttpConnectionManager::GetInstance()->GetTrackedConnectionCount(&client) == 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(TMV_SUCCESS, client.Abort());
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(client, request).result, TMV_ERROR_CANCELLED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  aborter.join();
  ::close(filler);
  ::close(listener);
}

TEST_F(HttpClientTest, refuses_https_before_connecting) {
  ScriptedHttpPeer* peer = nullptr;
  ScriptedHttpPeer server(Answer(kOk, peer));
  peer = &server;
  TMV_HttpRequest request(("https://127.0.0.1:" + std::to_string(server.GetPort()) + "/").c_str(),
                          "GET");
  // https is refused with TMV_ERROR_NOT_SUPPORTED before any connection, so the peer counts none.
  EXPECT_EQ(Send(client, request).result, TMV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(server.GetConnectionCount(), 0);
}

TEST_F(HttpClientTest, refuses_a_get_with_a_body) {
  // A GET carrying a body is refused before connecting, so no server is needed for this URL.
  TMV_HttpRequest request("http://127.0.0.1:9/", "GET");
  EXPECT_EQ(TMV_SUCCESS, request.SetEntity(new TMV_HttpEntity()));
  EXPECT_EQ(Send(client, request).result, TMV_ERROR_HTTP_BODY_NOT_ALLOWED);
}

TEST_F(HttpClientTest, writes_an_ipv6_host_in_brackets_and_fills_the_context) {
  ScriptedHttpPeer* peer = nullptr;
  ScriptedHttpPeer server(Answer(kOk, peer), true);
  peer = &server;
  std::string port = std::to_string(server.GetPort());
  TMV_HttpRequest request(("http://[::1]:" + port + "/cb").c_str(), "GET");
  TMV_HttpRequestContext context;
  TMV_HttpResponse* response = nullptr;
  ASSERT_EQ(client.SendRequest(request, response, &context), TMV_SUCCESS);
  delete response;
  EXPECT_NE(server.GetRecords().at(0).find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos);
  // The context reports both ends of the connection used. A nonzero local port shows the local
  // side was filled in too.
  EXPECT_EQ(context.GetRemoteAddress().GetPort(), server.GetPort());
  EXPECT_STREQ(context.GetRemoteAddress().GetIpAddress().ToString().GetChars(), "::1");
  EXPECT_NE(context.GetLocalAddress().GetPort(), 0);
}

// ---- Redirects ----

TEST_F(HttpClientTest, follows_relative_absolute_and_rooted_locations) {
  ScriptedHttpPeer* far = nullptr;
  ScriptedHttpPeer target(Answer(kOk, far));
  far = &target;
  std::string elsewhere = Url(target, "/final");
  ScriptedHttpPeer origin([&](PeerConnection& connection) {
    std::string head, body;
    while (connection.ReadRequest(head, body)) {
      std::string line = head.substr(0, head.find("\r\n"));
      std::string location;
      // The chain runs in three steps. "/a/b" gets the relative "c", which resolves against "/a/"
      // to "/a/c". That gets a rooted path whose query is kept. The last hop is an absolute URL on
      // the other peer's port.
      if (line == "GET /a/b HTTP/1.1") location = "c";
      if (line == "GET /a/c HTTP/1.1") location = "/rooted?q=1";
      if (line == "GET /rooted?q=1 HTTP/1.1") location = elsewhere;
      connection.Send("HTTP/1.1 302 Found\r\nLocation: " + location +
                      "\r\nContent-Length: 0\r\n\r\n");
    }
  });
  TMV_HttpRequest request(Url(origin, "/a/b").c_str(), "GET");
  Outcome outcome = Send(client, request);
  ASSERT_EQ(outcome.result, TMV_SUCCESS);
  EXPECT_EQ(outcome.status, 200);
  std::string raw = target.GetRecords().at(0);
  EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "GET /final HTTP/1.1");
  // The Host header follows the redirect to the new peer's port.
  EXPECT_NE(raw.find("\r\nHost: 127.0.0.1:" + std::to_string(target.GetPort()) + "\r\n"),
            std::string::npos);
}

TEST_F(HttpClientTest, sends_blanks_of_a_location_percent_encoded) {
  ScriptedHttpPeer* self = nullptr;
  ScriptedHttpPeer server([&self](PeerConnection& connection) {
    std::string head, body;
    while (connection.ReadRequest(head, body)) {
      self->Record(head.substr(0, head.find("\r\n")));
      if (head.rfind("GET /start ", 0) == 0) {
        // Sent raw, this would end the target and add a header.
        connection.Send(
            "HTTP/1.1 302 Found\r\nLocation: /x HTTP/1.1\tX-Injected: 1\r\n"
            "Content-Length: 0\r\n\r\n");
      } else {
        connection.Send(kOk);
      }
    }
  });
  self = &server;
  TMV_HttpRequest request(Url(server, "/start").c_str(), "GET");
  Outcome outcome = Send(client, request);
  ASSERT_EQ(outcome.result, TMV_SUCCESS);
  EXPECT_EQ(outcome.status, 200);
  std::vector<std::string> lines = server.GetRecords();
  ASSERT_EQ(lines.size(), 2u);
  // The blanks and the tab become %20 and %09, so the Location stays a single request target and
  // adds no header line.
  EXPECT_EQ(lines[1], "GET /x%20HTTP/1.1%09X-Injected:%201 HTTP/1.1");
}

TEST_F(HttpClientTest, returns_a_redirect_of_a_post_as_it_is) {
  ScriptedHttpPeer* peer = nullptr;
  ScriptedHttpPeer server(
      Answer("HTTP/1.1 302 Found\r\nLocation: /other\r\nContent-Length: 0\r\n\r\n", peer));
  peer = &server;
  auto request = Notify(Url(server));
  EXPECT_EQ(TMV_SUCCESS, request->SetMethod("POST"));
  Outcome outcome = Send(client, *request);
  ASSERT_EQ(outcome.result, TMV_SUCCESS);
  // The 302 to a POST is returned as it is, and only one request reaches the peer.
  EXPECT_EQ(outcome.status, 302);
  EXPECT_EQ(server.GetRecords().size(), 1u);
}

TEST_F(HttpClientTest, stops_following_past_the_redirect_limit) {
  ScriptedHttpPeer* peer = nullptr;
  ScriptedHttpPeer server(
      Answer("HTTP/1.1 301 Moved\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n", peer));
  peer = &server;
  TMV_HttpClientConfig config;
  config.redirectLimit = 2;
  EXPECT_EQ(TMV_SUCCESS, client.SetConfig(config));
  TMV_HttpRequest request(Url(server).c_str(), "GET");
  EXPECT_EQ(Send(client, request).result, TMV_ERROR_HTTP_TOO_MANY_REDIRECTS);
  // With a limit of 2, the first request and two follows reach the peer, giving 3 records, and the
  // third redirect fails with TMV_ERROR_HTTP_TOO_MANY_REDIRECTS.
  EXPECT_EQ(server.GetRecords().size(), 3u);

  config.redirectLimit = 0;
  EXPECT_EQ(TMV_SUCCESS, client.SetConfig(config));
  Outcome outcome = Send(client, request);
  ASSERT_EQ(outcome.result, TMV_SUCCESS);
  // With a limit of 0 no redirect is followed, and the 301 itself is returned.
  EXPECT_EQ(outcome.status, 301);
}

}  // namespace

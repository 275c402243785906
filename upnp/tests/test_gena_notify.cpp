/*
 * Tests GENA NOTIFY messages both as bytes on the wire and as read back by
 * FRW_EventNotification::Parse. A WireRecorder on a ScriptedHttpPeer keeps each request's raw
 * bytes. ParseRequestBytes turns bytes back into a TMV_HttpRequest through the runtime's
 * responder, and ParseNotify runs the control-point parser, collecting its result, the response
 * status and the parsed fields. The tests cover exact header order and body, SEQ counting and
 * wrap, the round trip of this server's own NOTIFY, captured NOTIFY files, and a table of header
 * cases that must be accepted or refused.
 */
#include "upnp/eventing/FRW_EventNotification.h"

// The header under test comes first, so it is seen to compile on its own.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpResponder.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/ScriptedHttpPeer.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/eventing/FRW_EventSubscriber.h"
#include "upnp/tests/support/GenaTestBed.h"

namespace {

using quorbel_test::Callback;
using quorbel_test::ContextOf;
using quorbel_test::GenaAnswer;
using quorbel_test::GenaTestBed;
using quorbel_test::PeerConnection;
using quorbel_test::ScriptedHttpPeer;
using quorbel_test::WaitUntil;

// Reads an HTTP request from its bytes as the runtime's server does, body
// included. Null when they are no request.
std::unique_ptr<TMV_HttpRequest> ParseRequestBytes(const std::string& bytes) {
  // The bytes are only wrapped, not copied into a new buffer. The output stream is a sink the
  // responder needs, and nothing here reads it.
  TMV_InputStreamReference input(new TMV_MemoryStream(bytes.data(), bytes.size()));
  TMV_OutputStreamReference output(new TMV_MemoryStream());
  TMV_HttpResponder responder(input, output);
  TMV_HttpRequest* request = nullptr;
  // Any bytes the responder cannot read as a request give null, which callers assert against.
  if (TMV_Failed(responder.ParseRequest(request))) return nullptr;
  // Ownership of the parsed request passes to the caller.
  return std::unique_ptr<TMV_HttpRequest>(request);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened gives an empty string.
  bytes << file.rdbuf();
  return bytes.str();
}

// A receiver that records each request's bytes as they came and answers
// 200 with no body on a connection it keeps.
class WireRecorder {
 public:
  WireRecorder()
      : m_peer([this](PeerConnection& connection) {
          std::string head, body, raw;
          while (connection.ReadRequest(head, body, &raw)) {
            // Recorded before answering, so the bytes are exactly as received, headers and body
            // together.
            m_peer.Record(raw);
            // A failed send ends this connection's loop.
            if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
          }
        }) {}

  std::string Url() const {
    // The /event path is what the first test expects on the request line.
    return "http://127.0.0.1:" + std::to_string(m_peer.GetPort()) + "/event";
  }
  uint16_t GetPort() const { return m_peer.GetPort(); }
  std::vector<std::string> Requests() { return m_peer.GetRecords(); }
  // Returns false if the count is not reached before WaitUntil gives up.
  bool WaitForCount(size_t count) {
    return WaitUntil([&] { return m_peer.GetRecords().size() >= count; });
  }

 private:
  ScriptedHttpPeer m_peer;
};

class GenaNotify : public ::testing::Test {
 protected:
  void SetUp() override { QUORBEL_REQUIRE_TEST_NETWORK(); }
};

TEST_F(GenaNotify, a_notify_carries_the_gena_headers_in_order_and_the_property_set) {
  WireRecorder recorder;
  GenaTestBed bed(quorbel_test::NewConnectionManagerEvents());
  const GenaAnswer answer =
      bed.Subscribe(Callback(recorder.Url()), ContextOf("127.0.0.1", "127.0.0.1"));
  ASSERT_EQ(TMV_SUCCESS, answer.result);
  ASSERT_TRUE(recorder.WaitForCount(1));

  // An empty value is written as the SOAP out-arguments write one.
  TMV_XmlElementNode scratch("scratch");
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::AppendTextChild(&scratch, "SourceProtocolInfo", ""));
  TMV_String emptyElement;
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::WriteToText(
                             scratch.GetChildren().GetFirstNode()->GetItem()->AsElementNode(),
                             emptyElement, false, 0));

  // The initial property set holds every evented variable, in declaration order, after an XML
  // declaration and CRLF.
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
      "<e:property>" +
      std::string(emptyElement.GetChars()) +
      "</e:property>"
      "<e:property><SinkProtocolInfo>http-get:*:audio/mpeg:*</SinkProtocolInfo></e:property>"
      "<e:property><CurrentConnectionIDs>0</CurrentConnectionIDs></e:property>"
      "</e:propertyset>";
  // The header order is checked byte for byte. SEQ is 0 for the initial event, and Content-Length
  // must equal the body size.
  const std::string expected =
      "NOTIFY /event HTTP/1.1\r\n"
      "NT: upnp:event\r\n"
      "NTS: upnp:propchange\r\n"
      "SID: " +
      answer.sid +
      "\r\n"
      "SEQ: 0\r\n"
      "User-Agent: Tamsvik/1.1.3\r\n"
      "Host: 127.0.0.1:" +
      std::to_string(recorder.GetPort()) +
      "\r\n"
      "Content-Length: " +
      std::to_string(body.size()) +
      "\r\n"
      "Content-Type: text/xml; charset=\"utf-8\"\r\n"
      "\r\n" +
      body;
  EXPECT_EQ(expected, recorder.Requests()[0]);

  // A change sends only what changed.
  ASSERT_EQ(TMV_SUCCESS, bed.Service().SetStateVariable("CurrentConnectionIDs", "0,1"));
  ASSERT_TRUE(recorder.WaitForCount(2));
  const std::string second = recorder.Requests()[1];
  // The first change after the initial event carries SEQ 1.
  EXPECT_NE(std::string::npos, second.find("\r\nSEQ: 1\r\n"));
  // Only CurrentConnectionIDs is sent, not the unchanged variables.
  EXPECT_NE(std::string::npos,
            second.find("<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
                        "<CurrentConnectionIDs>0,1</CurrentConnectionIDs></e:property>"
                        "</e:propertyset>"));
}

TEST_F(GenaNotify, seq_counts_from_zero_and_wraps_to_one) {
  WireRecorder recorder;
  GenaTestBed bed(quorbel_test::NewConnectionManagerEvents());
  const GenaAnswer answer =
      bed.Subscribe(Callback(recorder.Url()), ContextOf("127.0.0.1", "127.0.0.1"));
  ASSERT_EQ(TMV_SUCCESS, answer.result);
  ASSERT_TRUE(recorder.WaitForCount(1));
  int change = 0;
  // Each change waits for its own NOTIFY, so the count is change + 1 including the initial event.
  // A failing ASSERT returns only from the lambda.
  const auto next = [&] {
    ++change;
    ASSERT_EQ(TMV_SUCCESS, bed.Service().SetStateVariable("CurrentConnectionIDs",
                                                          std::to_string(change).c_str()));
    ASSERT_TRUE(recorder.WaitForCount(static_cast<size_t>(change) + 1));
  };
  next();
  next();
  bed.WithSubscriber(answer.sid, [](FRW_EventSubscriber& subscriber) {
    // SEQs 0, 1 and 2 have been sent, so the key holds the next one, 3.
    EXPECT_EQ(3u, subscriber.GetEventKey());
    // The largest 32-bit value, so the next NOTIFY uses it and the one after must wrap.
    subscriber.SetEventKey(4294967295u);
  });
  next();
  next();
  // These three send 4294967295, then 1 (the wrap skips 0, which only the initial event uses),
  // then 2.
  next();
  std::vector<std::string> seqs;
  for (const std::string& request : recorder.Requests()) {
    std::unique_ptr<TMV_HttpRequest> parsed = ParseRequestBytes(request);
    ASSERT_NE(nullptr, parsed);
    // The SEQ header is read from the parsed bytes, as a receiver would see it.
    seqs.push_back(parsed->GetHeaders().GetHeaderValue("SEQ")->GetChars());
  }
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "4294967295", "1", "2"}), seqs);
}

// ---- Reading NOTIFYs as a control point ----

struct ParsedNotify {
  TMV_Result result;
  // Filled from the response even when Parse fails.
  int status;
  std::string reason;
  std::string sid;
  // Stays 0 when no notification is returned, which the failing table rows rely on.
  uint32_t seq = 0;
  std::string body;
};

ParsedNotify ParseNotify(const TMV_HttpRequest& request) {
  // Preset to 200, so a status that is still 200 shows Parse did not replace it.
  TMV_HttpResponse response(200, "OK");
  FRW_EventNotification* notification = nullptr;
  ParsedNotify parsed;
  parsed.result = FRW_EventNotification::Parse(request, response, notification);
  parsed.status = response.GetStatusCode();
  parsed.reason = response.GetReasonPhrase().GetChars();
  // Owned here so the notification is freed on every path.
  std::unique_ptr<FRW_EventNotification> owned(notification);
  if (owned != nullptr) {
    parsed.sid = owned->GetSID().GetChars();
    parsed.seq = owned->GetEventKey();
    parsed.body = owned->GetXmlBody().GetChars();
  }
  return parsed;
}

TEST_F(GenaNotify, our_notify_reads_back_as_a_control_point_reads_it) {
  WireRecorder recorder;
  GenaTestBed bed(quorbel_test::NewRenderingControlEvents());
  const GenaAnswer answer =
      bed.Subscribe(Callback(recorder.Url()), ContextOf("127.0.0.1", "127.0.0.1"));
  ASSERT_EQ(TMV_SUCCESS, answer.result);
  ASSERT_TRUE(recorder.WaitForCount(1));
  const std::string raw = recorder.Requests()[0];
  std::unique_ptr<TMV_HttpRequest> request = ParseRequestBytes(raw);
  ASSERT_NE(nullptr, request);
  const ParsedNotify parsed = ParseNotify(*request);
  EXPECT_EQ(TMV_SUCCESS, parsed.result);
  EXPECT_EQ(200, parsed.status);
  EXPECT_EQ(answer.sid, parsed.sid);
  EXPECT_EQ(0u, parsed.seq);
  // The parsed body must equal every byte after the blank line that ends the headers.
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), parsed.body);
}

TEST_F(GenaNotify, captured_notifies_read_whole) {
  // QUORBEL_TESTDATA_DIR is set at build time.
  const std::string dir = std::string(QUORBEL_TESTDATA_DIR) + "/wire/gena";
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      // Only captured NOTIFY files, picked by "-notify-" in the name.
      if (name.find("-notify-") != std::string::npos) names.push_back(name);
    }
    closedir(listing);
  }
  // readdir gives no set order, so names are sorted to keep runs and traces stable.
  std::sort(names.begin(), names.end());
  // Stops a missing or empty directory from passing with no checks.
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(dir + "/" + name);
    std::unique_ptr<TMV_HttpRequest> request = ParseRequestBytes(bytes);
    ASSERT_NE(nullptr, request);
    const ParsedNotify parsed = ParseNotify(*request);
    EXPECT_EQ(TMV_SUCCESS, parsed.result);
    EXPECT_EQ(200, parsed.status);
    EXPECT_TRUE(parsed.sid.compare(0, 5, "uuid:") == 0) << parsed.sid;
    const std::string seq = request->GetHeaders().GetHeaderValue("SEQ")->GetChars();
    // Compares the header text with the parsed number's decimal form, so the captured SEQs must be
    // plain decimal.
    EXPECT_EQ(seq, std::to_string(parsed.seq));
    EXPECT_EQ(bytes.substr(bytes.find("\r\n\r\n") + 4), parsed.body);
    // Every captured body is expected to carry LastChange.
    EXPECT_NE(std::string::npos, parsed.body.find("LastChange"));
  }
}

TEST(GenaNotifyParse, a_notify_without_the_gena_headers_is_refused) {
  const std::string body = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"/>";
  struct Case {
    int line;
    std::string headers;
    bool withBody;
    TMV_Result result;
    int status;
    const char* reason;
    uint32_t seq;
  };
  const char* sid = "SID: uuid:1\r\n";
  const char* gena = "NT: upnp:event\r\nNTS: upnp:propchange\r\n";
  // Accepted rows: NT and NTS match case-insensitively, SEQ skips leading blanks and reads leading
  // digits (42abc gives 42), and -1 or x gives 0. A missing or empty SID, or a wrong NT or NTS
  // value, gives 412, while a missing NT or an empty NTS gives 400.
  const std::vector<Case> cases = {
      {__LINE__, std::string(sid) + gena + "SEQ: 7\r\n", true, TMV_SUCCESS, 200, "OK", 7},
      {__LINE__, std::string(sid) + "NT: UPNP:EVENT\r\nNTS: UPnP:PropChange\r\n", true, TMV_SUCCESS,
       200, "OK", 0},
      {__LINE__, std::string(sid) + gena + "SEQ:  \t42abc\r\n", true, TMV_SUCCESS, 200, "OK", 42},
      {__LINE__, std::string(sid) + gena + "SEQ: 4294967295\r\n", true, TMV_SUCCESS, 200, "OK",
       4294967295u},
      {__LINE__, std::string(sid) + gena + "SEQ: -1\r\n", true, TMV_SUCCESS, 200, "OK", 0},
      {__LINE__, std::string(sid) + gena + "SEQ: x\r\n", true, TMV_SUCCESS, 200, "OK", 0},
      {__LINE__, gena, true, TMV_FAILURE, 412, "Precondition Failed", 0},
      {__LINE__, std::string("SID: \r\n") + gena, true, TMV_FAILURE, 412, "Precondition Failed", 0},
      {__LINE__, std::string(sid) + "NTS: upnp:propchange\r\n", true, TMV_FAILURE, 400,
       "Bad request", 0},
      {__LINE__, std::string(sid) + "NT: upnp:event\r\nNTS: \r\n", true, TMV_FAILURE, 400,
       "Bad request", 0},
      {__LINE__, std::string(sid) + "NT: upnp:other\r\nNTS: upnp:propchange\r\n", true, TMV_FAILURE,
       412, "Precondition Failed", 0},
      {__LINE__, std::string(sid) + "NT: upnp:event\r\nNTS: ssdp:alive\r\n", true, TMV_FAILURE, 412,
       "Precondition Failed", 0},
      // No body is an empty one: the server gives every NOTIFY an entity.
      {__LINE__, std::string(sid) + gena, false, TMV_SUCCESS, 200, "OK", 0},
  };
  for (const Case& c : cases) {
    // The row's source line is printed, so a failing case can be found in the table.
    SCOPED_TRACE(testing::Message() << "row at line " << c.line);
    // Every row has a Host header, so the responder accepts it as a request.
    std::string bytes = "NOTIFY /event HTTP/1.1\r\nHost: 10.77.0.2:49152\r\n" + c.headers;
    if (c.withBody) {
      bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
      // A row without a body sends no Content-Length and just ends the headers.
      bytes += "\r\n";
    }
    std::unique_ptr<TMV_HttpRequest> request = ParseRequestBytes(bytes);
    ASSERT_NE(nullptr, request);
    const ParsedNotify parsed = ParseNotify(*request);
    EXPECT_EQ(c.result, parsed.result);
    EXPECT_EQ(c.status, parsed.status);
    EXPECT_EQ(c.reason, parsed.reason);
    // Parsed fields are compared only on rows that should succeed.
    if (TMV_Succeeded(c.result)) {
      EXPECT_EQ("uuid:1", parsed.sid);
      EXPECT_EQ(c.seq, parsed.seq);
      EXPECT_EQ(c.withBody ? body : "", parsed.body);
    }
  }

  // A request made without any entity has no body to read.
  TMV_HttpRequest bare("http://10.77.0.2:49152/event", "NOTIFY");
  ASSERT_EQ(TMV_SUCCESS, bare.GetHeaders().AddHeader("SID", "uuid:1"));
  ASSERT_EQ(TMV_SUCCESS, bare.GetHeaders().AddHeader("NT", "upnp:event"));
  ASSERT_EQ(TMV_SUCCESS, bare.GetHeaders().AddHeader("NTS", "upnp:propchange"));
  EXPECT_EQ(412, ParseNotify(bare).status);

  // A status set before is kept.
  std::unique_ptr<TMV_HttpRequest> request =
      ParseRequestBytes("NOTIFY /event HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_NE(nullptr, request);
  TMV_HttpResponse response(503, "Busy");
  FRW_EventNotification* notification = nullptr;
  EXPECT_EQ(TMV_FAILURE, FRW_EventNotification::Parse(*request, response, notification));
  EXPECT_EQ(nullptr, notification);
  EXPECT_EQ(503, response.GetStatusCode());
}

}  // namespace

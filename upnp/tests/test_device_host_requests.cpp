// The device host's answers to HTTP requests: routing by method and path,
// the description and SCPD documents, SOAP control. The header under test
// is FRW_DeviceHost.h; FRW_HttpRequestContext.h comes first as the one
// this part adds, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/tests/support/HttpText.h"
#include "runtime/tests/support/TestNetwork.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_HttpRequestContext.h"
#include "upnp/tests/support/DeviceServing.h"
#include "upnp/tests/support/HttpAnswers.h"
#include "upnp/tests/support/TestDevice.h"
#include "upnp/tests/support/WireFiles.h"

namespace {

using quorbel_test::Answer;
using quorbel_test::ChunkedBody;
using quorbel_test::DeviceServer;
using quorbel_test::kTestAvTransportType;
using quorbel_test::kTestRenderingControlType;
using quorbel_test::ReadWireFile;
using quorbel_test::Retarget;
using quorbel_test::ServiceUrl;
using quorbel_test::TestDevice;

// Every 200 answer's Content-Type must equal this text exactly, quotes included.
constexpr const char* kXmlType = "text/xml; charset=\"utf-8\"";
// This type is used both in SOAPAction and as the envelope's u: namespace.
constexpr const char* kAvt = "urn:schemas-upnp-org:service:AVTransport:1";

// The test device, whose Play also answers for the control tests: with
// InstanceID 718 it records that error and still returns 0; with 719 it
// records it and fails; with 501 it fails without recording one.
class ControlDevice : public TestDevice {
 public:
  // Each path calls TestDevice::OnAction exactly once, so Actions() grows by one whenever this
  // runs. The control test's reached column relies on that.
  TMV_Result OnAction(const TMV_Reference<FRW_Action>& action,
                      FRW_HttpRequestContext& context) override {
    // Overwritten on each action, so it describes the last action that reached here.
    m_sawRequest = context.GetRequest() != nullptr &&
                   context.GetRequest()->GetHeaders().GetHeader("Host") != nullptr &&
                   context.GetRemoteAddress().GetPort() != 0;
    TMV_String instance;
    // Without an InstanceID argument, the default Play handling runs.
    if (TMV_Succeeded(action->GetArgumentValue("InstanceID", instance))) {
      if (instance == "718") {
        // The error is recorded but success is returned. The test expects fault 718, so a recorded
        // error yields a fault whatever the result.
        EXPECT_EQ(TMV_SUCCESS, action->SetError(718, "Invalid InstanceID"));
        (void)TestDevice::OnAction(action, context);  // only to record it
        return TMV_SUCCESS;
      }
      if (instance == "719") {
        EXPECT_EQ(TMV_SUCCESS, action->SetError(719, "Resource not found"));
        (void)TestDevice::OnAction(action, context);  // only to record it
        return TMV_FAILURE;
      }
      if (instance == "501") {
        (void)TestDevice::OnAction(action, context);  // only to record it
        // No error is recorded. The control test expects fault 501 from the host for a failure
        // that names none.
        return TMV_FAILURE;
      }
    }
    return TestDevice::OnAction(action, context);
  }

  bool SawRequest() const { return m_sawRequest.load(); }

 private:
  // Written while a request is served and read by the test, hence atomic.
  std::atomic<bool> m_sawRequest{false};
};

class DeviceHostServing : public testing::Test {
 protected:
  // Requires the test network. The server is made per test around this fixture's device.
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_server.reset(new DeviceServer(m_device));
    ASSERT_TRUE(m_server->IsServing());
  }

  // Kind 's' yields the SCPD URL and 'c' the control URL, as the routing cases show.
  std::string Url(const char* type, char kind) const { return ServiceUrl(m_device, type, kind); }

  ControlDevice m_device;
  std::unique_ptr<DeviceServer> m_server;  // goes before the device
};

// No Content-Length is added unless headers supply one. GET and HEAD need none, and they end at
// the blank line.
std::string Request(const std::string& method, const std::string& target,
                    const std::string& headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// ---- Routing and documents ----

using DeviceHostRouting = DeviceHostServing;

TEST_F(DeviceHostRouting, each_method_and_path_gets_its_answer) {
  // The SCPD URL is upper-cased to show that service paths are matched without regard to case.
  std::string scpd = Url(kTestAvTransportType, 's');
  for (char& c : scpd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    int line;
    std::string request;
    int status;
    std::string reason;
    std::string bodyHas;  // empty: no body
  };
  // "/" with a query string still gives the description. PUT, lowercase get and OPTIONS give 405,
  // reason "Bad Request". POST to "/" gives 500. SUBSCRIBE to "/" gives 400.
  const Case cases[] = {
      {__LINE__, Request("GET", "/"), 200, "OK", "<deviceType>"},
      {__LINE__, Request("GET", "/?from=cache"), 200, "OK", "<deviceType>"},
      // Service URLs are compared without regard to letter case.
      {__LINE__, Request("GET", scpd), 200, "OK", "<scpd"},
      {__LINE__, Request("GET", Url(kTestRenderingControlType, 's')), 200, "OK", "SetVolume"},
      {__LINE__, Request("GET", "/description.xml"), 404, "Not Found", "<h1>Not Found</h1>"},
      {__LINE__, Request("GET", Url(kTestAvTransportType, 'c')), 404, "Not Found", "Not Found"},
      {__LINE__, Request("PUT", "/", "Content-Length: 0\r\n"), 405, "Bad Request", ""},
      // Methods are compared exactly.
      {__LINE__, Request("get", "/"), 405, "Bad Request", ""},
      {__LINE__, Request("OPTIONS", "/"), 405, "Bad Request", ""},
      {__LINE__, Request("POST", "/", "Content-Length: 0\r\n"), 500, "Bad Request", ""},
      {__LINE__, Request("SUBSCRIBE", "/", "NT: upnp:event\r\nCALLBACK: <http://127.0.0.1/>\r\n"),
       400, "Bad Request", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Answer answer;
    ASSERT_TRUE(m_server->Exchange(c.request, answer));
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.reason, answer.reason);
    ASSERT_FALSE(answer.headers.empty());
    // Server must be the first header on every answer, refusals included.
    EXPECT_EQ("Server", answer.headers[0].first);
    EXPECT_EQ(m_device.GetServerHeader().GetChars(), answer.headers[0].second);
    if (c.bodyHas.empty()) {
      // A case with no body text expected must say Content-Length 0.
      EXPECT_EQ("0", answer.Header("Content-Length"));
    } else {
      EXPECT_NE(std::string::npos, answer.body.find(c.bodyHas)) << answer.body;
    }
    if (c.status == 200) {
      EXPECT_EQ(kXmlType, answer.Header("Content-Type"));
    }
  }
}

TEST_F(DeviceHostRouting, a_head_gets_the_gets_head_without_the_body) {
  for (const std::string& target : {std::string("/"), Url(kTestAvTransportType, 's')}) {
    SCOPED_TRACE(target);
    Answer get;
    ASSERT_TRUE(m_server->Exchange(Request("GET", target), get));
    quorbel_test::RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_server->Port()));
    // HEAD and GET go in one send. Any body bytes after the HEAD's head would be read as the start
    // of the next answer and break its status line.
    ASSERT_TRUE(client.Send(Request("HEAD", target) + Request("GET", "/")));
    Answer head;
    ASSERT_TRUE(quorbel_test::ReadAnswer(client, head, true));
    EXPECT_EQ(200, head.status);
    EXPECT_EQ(get.Header("Content-Length"), head.Header("Content-Length"));
    EXPECT_EQ(get.Header("Content-Type"), head.Header("Content-Type"));
    // The next answer follows at once: the head came without body bytes.
    Answer next;
    ASSERT_TRUE(quorbel_test::ReadAnswer(client, next));
    EXPECT_EQ("HTTP/1.1 200 OK", next.statusLine);
  }
}

TEST_F(DeviceHostRouting, the_captured_document_requests_are_answered) {
  struct Case {
    const char* file;
    int status;
    const char* bodyHas;
  };
  const Case cases[] = {
      {"gupnp-get-description-request.http", 200, "urn:schemas-upnp-org:device:MediaRenderer:1"},
      {"node-get-description-request.http", 200, "urn:schemas-upnp-org:device:MediaRenderer:1"},
      {"node-connclose-get-description-request.http", 200, "<friendlyName>"},
      {"gupnp-get-scpd-avtransport-request.http", 200, "GetTransportInfo"},
      {"gupnp-get-scpd-renderingcontrol-request.http", 200, "SetVolume"},
      // The test device has no ConnectionManager.
      {"node-get-scpd-connectionmanager-request.http", 404, "Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Answer answer;
    // The captured requests are retargeted at this device before sending.
    ASSERT_TRUE(m_server->Exchange(Retarget(ReadWireFile("http", c.file), m_device), answer));
    EXPECT_EQ(c.status, answer.status);
    EXPECT_NE(std::string::npos, answer.body.find(c.bodyHas)) << answer.body;
  }
}

// ---- Control ----

std::string Envelope(const std::string& action, const std::string& arguments,
                     const std::string& ns = kAvt) {
  // Builds a SOAP envelope whose u: prefix is bound to ns, AVTransport:1 by default. Arguments are
  // inserted as raw XML.
  return "<?xml version=\"1.0\"?><s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         action + " xmlns:u=\"" + ns + "\">" + arguments + "</u:" + action +
         "></s:Body></s:Envelope>";
}

std::string Post(const std::string& target, const std::string& soapAction, const std::string& body,
                 bool chunked = false) {
  std::string head =
      "POST " + target +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n";
  // An empty soapAction omits the header entirely, which one refusal case uses.
  if (!soapAction.empty()) head += "SOAPAction: " + soapAction + "\r\n";
  // The chunked form carries the same body bytes, split by ChunkedBody, so sized and chunked
  // answers can be compared.
  if (chunked) return head + "Transfer-Encoding: chunked\r\n\r\n" + ChunkedBody(body, 1000);
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The UPnP error code of a fault body; 0 when it holds none.
int FaultCode(const std::string& body) {
  const size_t at = body.find("<errorCode>");
  // 11 is the length of "<errorCode>". atoi reads the digits after it and stops at '<', so
  // "<errorCode>401</errorCode>" gives 401.
  return at == std::string::npos ? 0 : std::atoi(body.c_str() + at + 11);
}

using DeviceHostControl = DeviceHostServing;

TEST_F(DeviceHostControl, each_control_request_gets_its_answer) {
  const std::string avt = Url(kTestAvTransportType, 'c');
  const std::string rcs = Url(kTestRenderingControlType, 'c');
  const std::string rcsType = kTestRenderingControlType;
  const std::string play = Envelope("Play", "<InstanceID>0</InstanceID><Speed>1</Speed>");
  const std::string quoted = std::string("\"") + kAvt + "#Play\"";
  const std::string volume = "<InstanceID>0</InstanceID><Channel>Master</Channel>";
  struct Case {
    int line;
    std::string target;
    std::string soapAction;
    std::string body;
    int status;
    std::string reason;
    // A fault of 0 works with FaultCode, which also returns 0 for a body without an errorCode.
    int fault;     // -1: no body; 0: a response; else the fault's code
    bool reached;  // whether OnAction ran
  };
  // A lowercase name after '#', an unquoted value and a doubled leading quote are all accepted.
  // Anything the host cannot read as this service's action gets 500 "Bad Request" with no body,
  // before OnAction. Faults carry a body.
  const Case cases[] = {
      {__LINE__, avt, quoted, play, 200, "OK", 0, true},
      // The service type before "#" is not compared.
      {__LINE__, avt, "\"" + rcsType + "#Play\"", play, 200, "OK", 0, true},
      {__LINE__, avt, "\"\"urn:whatever#Play\"", play, 200, "OK", 0, true},
      {__LINE__, avt, std::string(kAvt) + "#play", play, 200, "OK", 0, true},
      // An argument the action does not declare is skipped.
      {__LINE__, avt, quoted,
       Envelope("Play", "<InstanceID>0</InstanceID><Speed>1</Speed><Extra>x</Extra>"), 200, "OK", 0,
       true},
      // What cannot be read as this service's action: no body, no action.
      {__LINE__, avt, std::string("\"") + kAvt + "#Stop\"", play, 500, "Bad Request", -1, false},
      {__LINE__, avt, quoted,
       Envelope("Play", "<InstanceID>0</InstanceID>", "urn:schemas-upnp-org:service:AVTransport:2"),
       500, "Bad Request", -1, false},
      {__LINE__, avt, quoted, play.substr(0, play.size() - 20), 500, "Bad Request", -1, false},
      {__LINE__, avt, std::string("\"") + kAvt + "Play\"", play, 500, "Bad Request", -1, false},
      {__LINE__, avt, std::string("\"") + kAvt + "#Play#\"", play, 500, "Bad Request", -1, false},
      {__LINE__, avt, "", play, 500, "Bad Request", -1, false},
      {__LINE__, rcs, quoted, play, 500, "Bad Request", -1, false},
      {__LINE__, avt, quoted, "", 500, "Bad Request", -1, false},
      {__LINE__, avt, quoted,
       "<s:Body xmlns:s=\"urn:x\"><u:Play xmlns:u=\"" + std::string(kAvt) + "\"/></s:Body>", 500,
       "Bad Request", -1, false},
      // Faults, every one with 500.
      {__LINE__, avt, std::string("\"") + kAvt + "#Pause\"",
       Envelope("Pause", "<InstanceID>0</InstanceID>"), 500, "Internal Server Error", 401, false},
      {__LINE__, rcs, "\"" + rcsType + "#SetVolume\"", Envelope("SetVolume", volume, rcsType), 500,
       "Internal Server Error", 402, false},
      {__LINE__, rcs, "\"" + rcsType + "#SetVolume\"",
       Envelope("SetVolume",
                "<InstanceID>0</InstanceID><Channel>LF</Channel><DesiredVolume>5</DesiredVolume>",
                rcsType),
       500, "Internal Server Error", 701, false},
      {__LINE__, avt, quoted, Envelope("Play", "<InstanceID>718</InstanceID><Speed>1</Speed>"), 500,
       "Internal Server Error", 718, true},
      {__LINE__, avt, quoted, Envelope("Play", "<InstanceID>719</InstanceID><Speed>1</Speed>"), 500,
       "Internal Server Error", 719, true},
      {__LINE__, avt, quoted, Envelope("Play", "<InstanceID>501</InstanceID><Speed>1</Speed>"), 500,
       "Internal Server Error", 501, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t before = m_device.Actions().size();
    Answer answer;
    ASSERT_TRUE(m_server->Exchange(Post(c.target, c.soapAction, c.body), answer));
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.reason, answer.reason);
    // This counts recorded actions, so it holds only while each OnAction path records exactly
    // once.
    EXPECT_EQ(c.reached, m_device.Actions().size() == before + 1);
    if (c.fault < 0) {
      EXPECT_EQ("0", answer.Header("Content-Length"));
      EXPECT_FALSE(answer.Has("Content-Type"));
      continue;
    }
    EXPECT_EQ(c.fault, FaultCode(answer.body)) << answer.body;
    if (c.fault == 0) {
      EXPECT_NE(std::string::npos, answer.body.find("Response")) << answer.body;
    }
    EXPECT_EQ(kXmlType, answer.Header("Content-Type"));
    // The fault and response answers share this exact header order, with an empty Ext.
    EXPECT_EQ((std::vector<std::string>{"Server", "Ext", "Date", "Content-Length", "Content-Type"}),
              answer.Names());
    EXPECT_EQ("", answer.Header("Ext"));
  }
}

TEST_F(DeviceHostControl, the_captured_control_requests_are_answered) {
  struct Case {
    const char* file;
    // The -1 rows are answered 500 "Bad Request" and have no body to check.
    int fault;  // -1: no body (no such service here); 0: a response
    const char* bodyHas;
  };
  const Case cases[] = {
      {"gupnp-Play-request.http", 0, "<u:PlayResponse"},
      {"gupnp-GetTransportInfo-request.http", 0, "<CurrentTransportState>"},
      {"node-GetTransportInfo-request.http", 0, "<CurrentSpeed>1</CurrentSpeed>"},
      {"gupnp-GetVolume-request.http", 0, "<CurrentVolume>20</CurrentVolume>"},
      {"node-GetVolume-request.http", 0, "<CurrentVolume>"},
      // Actions the test device does not describe.
      {"node-Pause-request.http", 401, "Invalid Action"},
      {"gupnp-SetAVTransportURI-request.http", 401, "Invalid Action"},
      {"node-SetAVTransportURI-request.http", 401, "Invalid Action"},
      {"gupnp-Seek-request-bad-unit.http", 401, "Invalid Action"},
      {"gupnp-SetMute-request-1.http", 401, "Invalid Action"},
      {"node-SetMute-request-0.http", 401, "Invalid Action"},
      // The test device has no ConnectionManager.
      {"gupnp-GetProtocolInfo-request.http", -1, ""},
      {"node-PrepareForConnection-request.http", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Answer answer;
    ASSERT_TRUE(m_server->Exchange(Retarget(ReadWireFile("soap", c.file), m_device), answer));
    EXPECT_EQ(c.fault == 0 ? 200 : 500, answer.status);
    if (c.fault < 0) {
      EXPECT_EQ("Bad Request", answer.reason);
      continue;
    }
    EXPECT_EQ(c.fault, FaultCode(answer.body)) << answer.body;
    EXPECT_NE(std::string::npos, answer.body.find(c.bodyHas)) << answer.body;
  }
  // Checked once after the loop. It reflects the last captured request that reached OnAction.
  EXPECT_TRUE(m_device.SawRequest());
}

TEST_F(DeviceHostControl, a_chunked_body_is_answered_as_one_with_a_length) {
  const std::string avt = Url(kTestAvTransportType, 'c');
  const std::string quoted = std::string("\"") + kAvt + "#GetTransportInfo\"";
  // A small body, and one of nearly the 2 MiB a request body may have,
  // padded with a comment, which its parse skips without holding it.
  for (size_t padding : {size_t(0), size_t(2000000)}) {
    SCOPED_TRACE(padding);
    const std::string body = Envelope(
        "GetTransportInfo", "<InstanceID>0</InstanceID><!--" + std::string(padding, 'p') + "-->");
    ASSERT_LT(body.size(), 2097152u);
    Answer sized;
    Answer chunked;
    ASSERT_TRUE(m_server->Exchange(Post(avt, quoted, body), sized));
    ASSERT_TRUE(m_server->Exchange(Post(avt, quoted, body, true), chunked));
    EXPECT_EQ(200, chunked.status);
    // The chunked answer must match the sized one in its status line, header names and body,
    // Content-Length included.
    EXPECT_EQ(sized.statusLine, chunked.statusLine);
    EXPECT_EQ(sized.Names(), chunked.Names());
    EXPECT_EQ(sized.body, chunked.body);
    EXPECT_NE(std::string::npos, chunked.body.find("<CurrentTransportState>")) << chunked.body;
  }
}

TEST_F(DeviceHostControl, the_action_handler_gets_the_exchange_and_the_request) {
  Answer answer;
  ASSERT_TRUE(
      m_server->Exchange(Post(Url(kTestAvTransportType, 'c'), std::string("\"") + kAvt + "#Play\"",
                              Envelope("Play", "<InstanceID>0</InstanceID><Speed>1</Speed>")),
                         answer));
  EXPECT_EQ(200, answer.status);
  // OnAction saw a request with a Host header and a non-zero remote port.
  EXPECT_TRUE(m_device.SawRequest());
  EXPECT_EQ((std::vector<std::string>{"Play"}), m_device.Actions());
}

// Without a derived device's own OnAction every action is answered 401.
TEST(DeviceHostDefaults, the_default_action_handler_records_invalid_action_and_fails) {
  TestDevice device;
  ASSERT_EQ(TMV_SUCCESS, device.PrepareDevice());
  FRW_Service* service = nullptr;
  ASSERT_EQ(TMV_SUCCESS, device.FindServiceByType(kTestAvTransportType, service));
  TMV_Reference<FRW_Action> action(new FRW_Action(service->FindActionDesc("Play")));
  FRW_HttpRequestContext context(nullptr, nullptr, nullptr);
  EXPECT_EQ(TMV_FAILURE, device.FRW_DeviceHost::OnAction(action, context));
  EXPECT_EQ(401, action->GetErrorCode());
  EXPECT_STREQ("Invalid Action", action->GetError().GetChars());
}

}  // namespace

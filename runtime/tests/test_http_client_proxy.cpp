// The proxy choice is read from the environment once per process, at the
// first client, so this test must run in a process of its own (ctest runs
// every test case so).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/http/TMV_HttpClient.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpProxySelector.h"
#include "runtime/tests/support/ScriptedHttpPeer.h"
#include "runtime/tests/support/TestNetwork.h"

using quorbel_test::PeerConnection;
using quorbel_test::ScriptedHttpPeer;

namespace {

ScriptedHttpPeer::Script Recorder(ScriptedHttpPeer*& self) {
  return [&self](PeerConnection& connection) {
    std::string head, body, raw;
    while (connection.ReadRequest(head, body, &raw)) {
      self->Record(raw);
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  };
}

TMV_Result Send(TMV_HttpClient& client, const std::string& url) {
  TMV_HttpRequest request(url.c_str(), "GET");
  TMV_HttpResponse* response = nullptr;
  TMV_Result result = client.SendRequest(request, response);
  delete response;
  return result;
}

TEST(HttpClientProxy, takes_the_proxy_from_the_environment_and_never_pools_its_connections) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHttpPeer* proxySelf = nullptr;
  ScriptedHttpPeer proxy(Recorder(proxySelf));
  proxySelf = &proxy;
  ScriptedHttpPeer* directSelf = nullptr;
  ScriptedHttpPeer direct(Recorder(directSelf));
  directSelf = &direct;

  setenv("TAMSVIK_NET_CONFIG_PROXY_SELECTOR", "Env", 1);
  setenv("http_proxy", ("127.0.0.1:" + std::to_string(proxy.GetPort())).c_str(), 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  if (TMV_HttpProxySelector::GetDefault() == nullptr) {
    GTEST_SKIP() << "the proxy choice was made earlier in this process; the test needs a "
                    "process of its own, as ctest gives it";
  }
  TMV_HttpClient client;
  EXPECT_EQ(TMV_SUCCESS, client.SetTimeouts(5000, 5000, 5000));

  // 10.77.0.2 is not reached: the request goes to the proxy.
  ASSERT_EQ(Send(client, "http://10.77.0.2:8080/cb?x=1"), TMV_SUCCESS);
  ASSERT_EQ(Send(client, "http://10.77.0.2:8080/cb?x=1"), TMV_SUCCESS);
  std::vector<std::string> requests = proxy.GetRecords();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
            "GET http://10.77.0.2:8080/cb?x=1 HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nHost: 10.77.0.2:8080\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(proxy.GetConnectionCount(), 2);

  // A host on the no-proxy list is reached directly, with a path target.
  ASSERT_EQ(Send(client, "http://127.0.0.1:" + std::to_string(direct.GetPort()) + "/d"),
            TMV_SUCCESS);
  ASSERT_EQ(direct.GetRecords().size(), 1u);
  EXPECT_EQ(direct.GetRecords()[0].substr(0, direct.GetRecords()[0].find("\r\n")),
            "GET /d HTTP/1.1");

  // No TLS: an https URL fails before anything is sent.
  EXPECT_EQ(Send(client, "https://10.77.0.2/"), TMV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(proxy.GetConnectionCount(), 2);
}

}  // namespace

/*
 * Starts a renderer in the test network before each test and fetches its pages with raw HTTP GET
 * requests. One test checks each service's SCPD against a golden file on disk, byte for byte,
 * along with its status and content type. Another checks that the root description is well-formed
 * XML naming the device, the model, the three services in creation order and the DLNA class. A
 * third checks that dlna_set_device_info rewrites the device texts while the capability element
 * stays between the UDN and X_DLNADOC.
 */
#include "receiver/renderer/FRW_MediaRenderer.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "receiver/tests/support/RendererTesting.h"
#include "runtime/tests/support/TestNetwork.h"
#include "upnp/tests/support/XmlLint.h"

namespace {

using quorbel_test::Answer;
using quorbel_test::ServedRenderer;

// The golden comes from QUORBEL_TESTDATA_DIR/scpd/ in binary mode, so its line endings stay
// exactly as written. A missing file yields an empty string, which the caller's ASSERT_FALSE stops
// on before comparing.
std::string ReadGolden(const std::string& name) {
  std::ifstream file(std::string(QUORBEL_TESTDATA_DIR) + "/scpd/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class RendererDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_served.reset(new ServedRenderer(nullptr));
    // A renderer that failed to start serving ends the test here, before any GET could hang or
    // fail confusingly.
    ASSERT_TRUE(m_served->IsServing());
  }

  Answer Get(const std::string& path) {
    Answer answer;
    // The request carries only a Host header. A failed exchange is recorded as a non-fatal
    // failure, and the default-constructed Answer is returned, so the caller's status check also
    // fails.
    EXPECT_TRUE(m_served->Server().Exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                            answer));
    return answer;
  }

  // Made only inside the test network.
  std::unique_ptr<ServedRenderer> m_served;
};

// The goldens are written from the service tables, not captured from the
// code: what a controller fetches must match them byte for byte.
TEST_F(RendererDescription, served_scpds_equal_the_golden_documents) {
  const struct {
    const char* type;
    const char* golden;
  } cases[] = {
      {FRW_AV_TRANSPORT_TYPE, "AVTransport.xml"},
      {FRW_CONNECTION_MANAGER_TYPE, "ConnectionManager.xml"},
      {FRW_RENDERING_CONTROL_TYPE, "RenderingControl.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string golden = ReadGolden(c.golden);
    ASSERT_FALSE(golden.empty());
    // The 's' selects the service's SCPD URL from the renderer's description; the wire test passes
    // 'c' for the control URL.
    const Answer answer = Get(quorbel_test::ServiceUrl(m_served->Renderer(), c.type, 's'));
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("text/xml; charset=\"utf-8\"", answer.Header("Content-Type"));
    EXPECT_EQ(golden, answer.body);
  }
}

TEST_F(RendererDescription, description_names_the_three_services_and_the_model) {
  const Answer answer = Get("/");
  ASSERT_EQ(200, answer.status);
  const std::string& body = answer.body;
  EXPECT_TRUE(quorbel_test::XmlLintProblems(body).empty()) << body;
  for (const char* part : {
           "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>",
           "<friendlyName>Quorbel test</friendlyName>",
           "<modelDescription>Brackenmoor AV Media Renderer Device</modelDescription>",
           "<modelName>AV Renderer Device</modelName>",
           "<UDN>uuid:5f2a1c3e-7b4d-4e8f-9a10-00000000d001</UDN>",
           "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>",
           "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>",
           "<serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId>",
           ">DMR-1.50</dlna:X_DLNADOC>",
       }) {
    // Each missing fragment is reported on its own, with the fragment itself as the message.
    EXPECT_NE(std::string::npos, body.find(part)) << part;
  }
  // The services in the order created.
  EXPECT_LT(body.find("serviceId:AVTransport"), body.find("serviceId:ConnectionManager"));
  // The positions compared are first matches; all three ids were already required to be present by
  // the loop above.
  EXPECT_LT(body.find("serviceId:ConnectionManager"), body.find("serviceId:RenderingControl"));
}

// The capability sits right after "UDN" (no presentation URL), before the
// DLNA class, and keeps its place when the texts change.
TEST_F(RendererDescription, capability_element_follows_the_udn_and_precedes_x_dlnadoc) {
  ASSERT_EQ(0, dlna_set_device_info(m_served->Handle(), "Living room", "Maker", "http://maker/",
                                    "Desc", "Model", "7", "http://model/", "SN1"));
  const std::string body = Get("/").body;
  const char* order[] = {
      "<friendlyName>Living room</friendlyName>",
      "<manufacturer>Maker</manufacturer>",
      "<modelNumber>7</modelNumber>",
      "<serialNumber>SN1</serialNumber>",
      "<UDN>uuid:5f2a1c3e-7b4d-4e8f-9a10-00000000d001</UDN>",
      "<qq:X_QPlay_SoftwareCapability xmlns:qq=\"http://www.tencent.com\">QPlay:1"
      "</qq:X_QPlay_SoftwareCapability>",
      "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMR-1.50</dlna:X_DLNADOC>",
      "<serviceList>",
  };
  // Each fragment must start at or after the previous one: found + 1 turns the strict less-than
  // into at <= found. For example, if the friendly name is at 340, the manufacturer must be found
  // at 340 or later, or the check fails.
  size_t at = 0;
  for (const char* part : order) {
    const size_t found = body.find(part);
    // A missing fragment stops the test and prints the whole body, since later positions would
    // mean nothing.
    ASSERT_NE(std::string::npos, found) << part << "\n" << body;
    EXPECT_LT(at, found + 1) << part;
    at = found;
  }
  // An empty or null text keeps its field.
  ASSERT_EQ(0, dlna_set_device_info(m_served->Handle(), "", nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
  // Only the friendly name is checked here, and the earlier "Living room" text must still be in
  // the description.
  EXPECT_NE(std::string::npos, Get("/").body.find("<friendlyName>Living room</friendlyName>"));
}

}  // namespace

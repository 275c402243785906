// A control request as the network gives it to the test device's
// HandleControlRequest: the input's first line is the "SOAPAction" value,
// the rest the body. It goes to the RenderingControl service when the
// value names that service, else to AVTransport. Every request must be
// answered, and the answer must be one of the control answers: 200 with a
// SOAP response, 500 "Internal Server Error" with a SOAP fault, or 500
// "Bad Request" without a body; the action handler runs only for an
// action it then answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/http/FRW_HttpTools.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

struct Fixture {
  quorbel_test::TestDevice device;
  std::string avTransport;
  std::string renderingControl;
  TMV_HttpRequestContext context;

  Fixture() {
    Require(device.PrepareDevice() == TMV_SUCCESS);
    avTransport = ControlUrl(quorbel_test::kTestAvTransportType);
    renderingControl = ControlUrl(quorbel_test::kTestRenderingControlType);
    TMV_IpAddress host;
    TMV_IpAddress peer;
    Require(host.Parse("10.77.0.1") == TMV_SUCCESS && peer.Parse("10.77.0.2") == TMV_SUCCESS);
    const TMV_SocketAddress local(host, 49494);
    const TMV_SocketAddress remote(peer, 50216);
    context = TMV_HttpRequestContext(&local, &remote);
  }

  std::string ControlUrl(const char* type) {
    FRW_Service* service = nullptr;
    Require(device.FindServiceByType(type, service) == TMV_SUCCESS);
    return std::string("http://10.77.0.1:49494") + service->GetControlUrl(false).GetChars();
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& fixture = Shared();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string soapAction = input.substr(0, newline);
  const std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  // Header values cannot hold these; the connection task never passes one.
  if (soapAction.find_first_of(std::string("\r\0", 2)) != std::string::npos) return 0;

  const bool rendering = soapAction.find("RenderingControl") != std::string::npos;
  TMV_HttpRequest request((rendering ? fixture.renderingControl : fixture.avTransport).c_str(),
                          "POST");
  Require(request.GetHeaders().SetHeader("SOAPACTION", soapAction.c_str()) == TMV_SUCCESS);
  Require(FRW_HttpTools::SetBodyBytes(request, body.data(), body.size(), nullptr) == TMV_SUCCESS);
  TMV_HttpResponse response(200, "OK");
  Require(response.SetEntity(new TMV_HttpEntity()) == TMV_SUCCESS);

  // The record starts empty for every input, so it neither grows over a
  // long run nor costs more to read as the run goes on.
  fixture.device.ClearActions();
  Require(fixture.device.HandleControlRequest(request, fixture.context, response) == TMV_SUCCESS);
  const bool reached = !fixture.device.Actions().empty();

  TMV_String answer;
  const bool hasBody =
      TMV_Succeeded(FRW_HttpTools::GetBodyText(response, answer)) && !answer.IsEmpty();
  if (response.GetReasonPhrase() == "Bad Request") {
    Require(response.GetStatusCode() == 500 && !hasBody && !reached);
    return 0;
  }
  Require(hasBody);
  TMV_XmlElementNode* parsed = nullptr;
  Require(FRW_HttpTools::ParseXmlText(answer, parsed) == TMV_SUCCESS && parsed != nullptr);
  const std::unique_ptr<TMV_XmlElementNode> root(parsed);
  const bool fault = std::strstr(answer.GetChars(), "<errorCode>") != nullptr;
  if (response.GetStatusCode() == 200) {
    Require(response.GetReasonPhrase() == "OK" && !fault && reached);
  } else {
    Require(response.GetStatusCode() == 500 &&
            response.GetReasonPhrase() == "Internal Server Error" && fault);
  }
  return 0;
}

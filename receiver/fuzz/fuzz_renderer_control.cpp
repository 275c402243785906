// A control request as the network gives it to the media renderer, built
// by the facade with its delegate and callbacks that push state back the way
// the application does: the input's first line is the "SOAPAction" value,
// the rest the body. It goes to the service the value names (AVTransport
// when none). Every request must be answered with one of the control
// answers (200 with a SOAP response, 500 with a SOAP fault, or a bare 500
// "Bad Request"), and no URI but an empty or http(s) one without control
// bytes, of at most 8 KiB, may reach the player.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "receiver/facade/dlna_renderer.h"
#include "receiver/facade/dlna_renderer_internal.h"
#include "receiver/renderer/FRW_AVServiceDescriptions.h"
#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/http/FRW_HttpTools.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

dlna_renderer* g_handle = nullptr;

void CheckUri(const char* uri) {
  const size_t length = std::strlen(uri);
  Require(length <= 8192);
  if (length == 0) return;
  Require(strncasecmp(uri, "http://", 7) == 0 || strncasecmp(uri, "https://", 8) == 0);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    Require(c >= 0x20 && c != 0x7f);
  }
}

dlna_callbacks Callbacks() {
  dlna_callbacks callbacks{};
  callbacks.on_set_uri = [](void*, const char* uri, const char* metadata) {
    CheckUri(uri);
    Require(std::strlen(metadata) <= 65536);
    (void)dlna_set_uri(g_handle, uri, metadata);
    (void)dlna_set_transport_state(g_handle, uri[0] != '\0' ? "TRANSITIONING" : "STOPPED");
  };
  callbacks.on_play = [](void*) { (void)dlna_set_transport_state(g_handle, "PLAYING"); };
  callbacks.on_pause = [](void*) { (void)dlna_set_transport_state(g_handle, "PAUSED_PLAYBACK"); };
  callbacks.on_stop = [](void*) { (void)dlna_set_transport_state(g_handle, "STOPPED"); };
  callbacks.on_seek = [](void*, const char* unit, const char* target) {
    Require(unit != nullptr && target != nullptr);
    char position[32];
    dlna_format_time(dlna_parse_time(target), position, sizeof position);
    (void)dlna_set_position(g_handle, 1, position, nullptr);
  };
  callbacks.on_set_volume = [](void*, int32_t volume) { (void)dlna_set_volume(g_handle, volume); };
  callbacks.on_set_mute = [](void*, bool mute) { (void)dlna_set_mute(g_handle, mute ? 1 : 0); };
  callbacks.on_set_play_mode = [](void*, const char* mode) {
    (void)dlna_set_play_mode(g_handle, mode);
  };
  return callbacks;
}

struct Fixture {
  std::string urls[3];
  TMV_HttpRequestContext context;

  Fixture() {
    const dlna_callbacks callbacks = Callbacks();
    g_handle = dlna_create("fuzz", "5f2a1c3e-7b4d-4e8f-9a10-00000000f001", 49494, &callbacks);
    Require(g_handle != nullptr);
    Require(dlna_set_sink_protocol_info(g_handle, FRW_RECEIVER_SINK_PROTOCOL_INFO) == 0);
    g_handle->renderer->SetDelegate(g_handle->delegate);
    // The services without the HTTP server or SSDP: nothing here opens a
    // socket.
    Require(g_handle->renderer->PrepareDevice() == TMV_SUCCESS);
    const char* types[] = {FRW_AV_TRANSPORT_TYPE, FRW_CONNECTION_MANAGER_TYPE,
                           FRW_RENDERING_CONTROL_TYPE};
    for (int i = 0; i < 3; ++i) {
      FRW_Service* service = nullptr;
      Require(g_handle->renderer->FindServiceByType(types[i], service) == TMV_SUCCESS);
      urls[i] = std::string("http://10.77.0.1:49494") + service->GetControlUrl(false).GetChars();
    }
    TMV_IpAddress host;
    TMV_IpAddress peer;
    Require(host.Parse("10.77.0.1") == TMV_SUCCESS && peer.Parse("10.77.0.2") == TMV_SUCCESS);
    const TMV_SocketAddress local(host, 49494);
    const TMV_SocketAddress remote(peer, 50216);
    context = TMV_HttpRequestContext(&local, &remote);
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

  const std::string& url =
      soapAction.find("ConnectionManager") != std::string::npos  ? fixture.urls[1]
      : soapAction.find("RenderingControl") != std::string::npos ? fixture.urls[2]
                                                                 : fixture.urls[0];
  TMV_HttpRequest request(url.c_str(), "POST");
  Require(request.GetHeaders().SetHeader("SOAPACTION", soapAction.c_str()) == TMV_SUCCESS);
  Require(FRW_HttpTools::SetBodyBytes(request, body.data(), body.size(), nullptr) == TMV_SUCCESS);
  TMV_HttpResponse response(200, "OK");
  Require(response.SetEntity(new TMV_HttpEntity()) == TMV_SUCCESS);
  Require(g_handle->renderer->HandleControlRequest(request, fixture.context, response) ==
          TMV_SUCCESS);

  TMV_String answer;
  const bool hasBody =
      TMV_Succeeded(FRW_HttpTools::GetBodyText(response, answer)) && !answer.IsEmpty();
  if (response.GetReasonPhrase() == "Bad Request") {
    Require(response.GetStatusCode() == 500 && !hasBody);
    return 0;
  }
  Require(hasBody);
  TMV_XmlElementNode* parsed = nullptr;
  Require(FRW_HttpTools::ParseXmlText(answer, parsed) == TMV_SUCCESS && parsed != nullptr);
  const std::unique_ptr<TMV_XmlElementNode> root(parsed);
  const bool fault = std::strstr(answer.GetChars(), "<errorCode>") != nullptr;
  if (response.GetStatusCode() == 200) {
    Require(response.GetReasonPhrase() == "OK" && !fault);
  } else {
    Require(response.GetStatusCode() == 500 && fault);
  }
  return 0;
}

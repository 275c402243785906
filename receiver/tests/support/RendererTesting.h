// Test support for the receiver: callbacks that record what the controllers
// asked for, a renderer built by the facade and served over HTTP without
// being announced, and SOAP requests written as control points write them.
// Header-only, so that fuzz targets and benchmarks can use it too. Only for
// use inside the test network namespace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "receiver/facade/dlna_renderer.h"
#include "receiver/facade/dlna_renderer_internal.h"
#include "receiver/renderer/FRW_AVServiceDescriptions.h"
#include "receiver/tests/support/ElementText.h"
#include "upnp/tests/support/DeviceServing.h"

namespace quorbel_test {

// Every callback's call as one text ("play", "volume 57", "uri <u> <m>"),
// in the order they came. Any thread may record and read.
class CallRecord {
 public:
  CallRecord() {
    m_callbacks.user_data = this;
    m_callbacks.on_set_uri = [](void* self, const char* uri, const char* metadata) {
      Of(self).Add("uri " + std::string(uri) + " " + metadata);
    };
    m_callbacks.on_play = [](void* self) { Of(self).Add("play"); };
    m_callbacks.on_pause = [](void* self) { Of(self).Add("pause"); };
    m_callbacks.on_stop = [](void* self) { Of(self).Add("stop"); };
    m_callbacks.on_seek = [](void* self, const char* unit, const char* target) {
      Of(self).Add("seek " + std::string(unit) + " " + target);
    };
    m_callbacks.on_set_volume = [](void* self, int32_t volume) {
      Of(self).Add("volume " + std::to_string(volume));
    };
    m_callbacks.on_set_mute = [](void* self, bool mute) {
      Of(self).Add(mute ? "mute 1" : "mute 0");
    };
    m_callbacks.on_set_play_mode = [](void* self, const char* mode) {
      Of(self).Add("mode " + std::string(mode));
    };
    m_callbacks.on_next = [](void* self) { Of(self).Add("next"); };
    m_callbacks.on_previous = [](void* self) { Of(self).Add("previous"); };
  }
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

  const dlna_callbacks& Callbacks() const { return m_callbacks; }

  // The calls so far, joined by "|", and forgotten.
  std::string Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string joined;
    for (const std::string& call : m_calls) joined += (joined.empty() ? "" : "|") + call;
    m_calls.clear();
    return joined;
  }

  // Waits until a call has come, up to the limit; false when none did.
  bool WaitForCall(int limitMs = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                              [this] { return !m_calls.empty(); });
  }

 private:
  static CallRecord& Of(void* self) { return *static_cast<CallRecord*>(self); }
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    m_changed.notify_all();
  }

  dlna_callbacks m_callbacks{};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;  // guarded by m_mutex
};

// Callbacks that push the resulting state back through the facade at once,
// as the application does: a cast stops, play plays, pause pauses, and a
// volume or mute is taken as asked. Set the handle before the first action.
class PushingCallbacks {
 public:
  PushingCallbacks() {
    m_callbacks.user_data = this;
    m_callbacks.on_set_uri = [](void* self, const char* uri, const char* metadata) {
      dlna_renderer* handle = Of(self).m_handle.load();
      (void)dlna_set_uri(handle, uri, metadata);
      (void)dlna_set_transport_state(handle, "STOPPED");
    };
    m_callbacks.on_play = [](void* self) {
      (void)dlna_set_transport_state(Of(self).m_handle.load(), "PLAYING");
    };
    m_callbacks.on_pause = [](void* self) {
      (void)dlna_set_transport_state(Of(self).m_handle.load(), "PAUSED_PLAYBACK");
    };
    m_callbacks.on_stop = [](void* self) {
      (void)dlna_set_transport_state(Of(self).m_handle.load(), "STOPPED");
    };
    m_callbacks.on_set_volume = [](void* self, int32_t volume) {
      (void)dlna_set_volume(Of(self).m_handle.load(), volume);
    };
    m_callbacks.on_set_mute = [](void* self, bool mute) {
      (void)dlna_set_mute(Of(self).m_handle.load(), mute ? 1 : 0);
    };
  }
  PushingCallbacks(const PushingCallbacks&) = delete;
  PushingCallbacks& operator=(const PushingCallbacks&) = delete;

  const dlna_callbacks& Callbacks() const { return m_callbacks; }
  void SetHandle(dlna_renderer* handle) { m_handle.store(handle); }

 private:
  static PushingCallbacks& Of(void* self) { return *static_cast<PushingCallbacks*>(self); }

  dlna_callbacks m_callbacks{};
  std::atomic<dlna_renderer*> m_handle{nullptr};
};

// A renderer made by dlna_create, its delegate attached (or none), its
// services created and served on a random port of [::] without any SSDP:
// control requests reach it as in a started device, and suites that use it
// need not hold the SSDP port.
class ServedRenderer {
 public:
  explicit ServedRenderer(const dlna_callbacks* callbacks, const char* sink = nullptr)
      : m_handle(dlna_create("Quorbel test", kRendererUuid, 0, callbacks)) {
    if (m_handle == nullptr) return;
    if (sink != nullptr) (void)dlna_set_sink_protocol_info(m_handle, sink);
    Renderer().SetDelegate(m_handle->delegate);
    m_server.reset(new DeviceServer(Renderer()));
  }
  ~ServedRenderer() {
    m_server.reset();
    dlna_destroy(m_handle);
  }
  ServedRenderer(const ServedRenderer&) = delete;
  ServedRenderer& operator=(const ServedRenderer&) = delete;

  static constexpr const char* kRendererUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000d001";

  bool IsServing() const { return m_server != nullptr && m_server->IsServing(); }
  dlna_renderer* Handle() const { return m_handle; }
  FRW_MediaRenderer& Renderer() const { return *m_handle->renderer; }
  uint16_t Port() const { return m_server->Port(); }
  const DeviceServer& Server() const { return *m_server; }

 private:
  dlna_renderer* m_handle;
  std::unique_ptr<DeviceServer> m_server;
};

// The short names of the three services.
inline const char* ServiceTypeOf(const std::string& shortName) {
  if (shortName == "AVT") return FRW_AV_TRANSPORT_TYPE;
  if (shortName == "CM") return FRW_CONNECTION_MANAGER_TYPE;
  return FRW_RENDERING_CONTROL_TYPE;
}

// A control request as GUPnP writes it, to the path: the body's arguments
// are given as XML text ("<InstanceID>0</InstanceID>..."), already escaped.
inline std::string SoapRequestTo(const std::string& path, const char* serviceType,
                                 const std::string& action, const std::string& arguments,
                                 const std::string& host = "127.0.0.1") {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
      action + " xmlns:u=\"" + serviceType + "\">" + arguments + "</u:" + action +
      "></s:Body></s:Envelope>";
  return "POST " + path + " HTTP/1.1\r\nHost: " + host +
         "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + serviceType + "#" +
         action + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The same to the device's control URL of the service.
inline std::string SoapRequest(const FRW_DeviceHost& device, const char* serviceType,
                               const std::string& action, const std::string& arguments,
                               const std::string& host = "127.0.0.1") {
  return SoapRequestTo(ServiceUrl(device, serviceType, 'c'), serviceType, action, arguments, host);
}

// A service's control or event path ("control.xml", "event.xml") of a
// renderer with the UUID, as its services lay them out below "/".
inline std::string ServicePath(const std::string& uuid, const char* serviceType,
                               const std::string& leaf) {
  const std::string type = serviceType;
  const std::string name = type.find("AVTransport") != std::string::npos ? "AVTransport"
                           : type.find("ConnectionManager") != std::string::npos
                               ? "ConnectionManager"
                               : "RenderingControl";
  return "/" + name + "/" + uuid + "/" + leaf;
}

// One query to a renderer served on the port of 127.0.0.1, on a connection
// of its own; the answer's status is 0 when none came.
inline Answer Query(uint16_t port, const std::string& uuid, const char* serviceType,
                    const std::string& action, const std::string& arguments) {
  Answer answer;
  RawClient client;
  if (!client.Connect("127.0.0.1", port) ||
      !client.Send(SoapRequestTo(ServicePath(uuid, serviceType, "control.xml"), serviceType, action,
                                 arguments)) ||
      !ReadAnswer(client, answer)) {
    answer = Answer();
  }
  return answer;
}

// Subscribes the callback URL to a service's events of a renderer served on
// the port of 127.0.0.1; the SID, or empty when the subscription failed.
inline std::string Subscribe(uint16_t port, const std::string& uuid, const char* serviceType,
                             const std::string& callbackUrl) {
  Answer answer;
  RawClient client;
  const std::string request = "SUBSCRIBE " + ServicePath(uuid, serviceType, "event.xml") +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCALLBACK: <" + callbackUrl +
                              ">\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n";
  if (!client.Connect("127.0.0.1", port) || !client.Send(request) || !ReadAnswer(client, answer) ||
      answer.status != 200) {
    return std::string();
  }
  return answer.Header("SID");
}

}  // namespace quorbel_test

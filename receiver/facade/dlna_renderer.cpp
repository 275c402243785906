// The renderer facade: the handle's lifecycle and the state pushes.
#include "receiver/facade/dlna_renderer.h"

#include <cstdio>
#include <cstring>

#include "receiver/facade/dlna_delegate.h"
#include "receiver/facade/dlna_renderer_internal.h"
#include "receiver/renderer/FRW_AVServiceDescriptions.h"

namespace {

constexpr const char* kDefaultName = "quorbel";

// Deletes what the handle holds, in the order the parts depend on each
// other: the delegate is detached before it goes, the controller (whose
// list may hold the last reference to the renderer) goes last.
void FreeHandle(dlna_renderer* handle) {
  if (handle == nullptr) return;
  if (handle->renderer != nullptr) handle->renderer->SetDelegate(nullptr);
  if (handle->renderer_ref != nullptr) {
    delete handle->renderer_ref;
  } else {
    // The counted handle was never made: the renderer is still ours alone.
    delete handle->renderer;
  }
  delete handle->delegate;
  delete handle->upnp;
  delete handle;
}

// Sets and keeps one value; the device's answer is not the application's
// concern (a refused value leaves the variable as it was).
void Push(dlna_renderer* handle, const char* serviceType, const char* name, const char* value) {
  (void)handle->renderer->PushStateVariable(serviceType, name, value);
}

bool HasRenderer(const dlna_renderer* handle) {
  return handle != nullptr && handle->renderer != nullptr;
}

}  // namespace

// ---- Lifecycle ----

// Memory exhaustion throws from any step; whatever was built goes with it.
dlna_renderer* dlna_create(const char* name, const char* uuid, int32_t port,
                           const dlna_callbacks* callbacks) {
  dlna_renderer* handle = nullptr;
  try {
    handle = new dlna_renderer();
    handle->upnp = new FRW_UPnPController();
    if (callbacks != nullptr) handle->delegate = dlna_new_delegate(*callbacks);
    // A port above 65535 wraps, as the conversion to 16 bits does.
    const uint16_t httpPort = port >= 1 ? static_cast<uint16_t>(port) : 0;
    handle->renderer =
        new FRW_MediaRenderer(name != nullptr ? name : kDefaultName, false, uuid, httpPort, false);
    handle->renderer_ref = new TMV_Reference<FRW_DeviceHost>(handle->renderer);
  } catch (...) {
    FreeHandle(handle);
    return nullptr;
  }
  return handle;
}

void dlna_destroy(dlna_renderer* handle) {
  if (handle == nullptr) return;
  // A running device would still call the delegate from its connection
  // threads after it is deleted: stop first, whatever the caller did. A
  // stop also ends the wish to run, so the interface monitor cannot start
  // it again meanwhile; stopping a stopped controller is no failure here.
  if (handle->upnp != nullptr) (void)handle->upnp->Stop();
  FreeHandle(handle);
}

int32_t dlna_start(dlna_renderer* handle) {
  if (handle == nullptr || handle->upnp == nullptr || !HasRenderer(handle) ||
      handle->renderer_ref == nullptr) {
    return -1;
  }
  if (handle->delegate != nullptr) handle->renderer->SetDelegate(handle->delegate);
  // Started already: the device is running and refuses a second start.
  if (handle->upnp->IsStarted()) return -2;
  if (!handle->device_added) {
    if (TMV_Failed(handle->upnp->AddDevice(*handle->renderer_ref))) return -2;
    handle->device_added = true;
  }
  if (TMV_Failed(handle->upnp->Start())) return -3;
  return 0;
}

int32_t dlna_stop(dlna_renderer* handle) {
  if (handle == nullptr || handle->upnp == nullptr) return -1;
  // Stopping a stopped controller is no failure here.
  (void)handle->upnp->Stop();
  return 0;
}

int32_t dlna_restart(dlna_renderer* handle) {
  if (handle == nullptr || handle->upnp == nullptr) return -1;
  return TMV_Succeeded(handle->upnp->Restart()) ? 0 : -1;
}

// ---- Description ----

int32_t dlna_set_sink_protocol_info(dlna_renderer* handle, const char* protocol_info) {
  if (!HasRenderer(handle) || protocol_info == nullptr) return -1;
  return TMV_Succeeded(handle->renderer->SetSinkProtocolInfo(protocol_info)) ? 0 : -1;
}

int32_t dlna_set_device_info(dlna_renderer* handle, const char* friendly_name,
                             const char* manufacturer, const char* manufacturer_url,
                             const char* model_description, const char* model_name,
                             const char* model_number, const char* model_url,
                             const char* serial_number) {
  if (!HasRenderer(handle)) return -1;
  const TMV_Result result = handle->renderer->SetDescriptionFields(
      friendly_name, manufacturer, manufacturer_url, model_description, model_name, model_number,
      model_url, serial_number);
  return TMV_Succeeded(result) ? 0 : -1;
}

// ---- State pushes ----

int32_t dlna_set_position(dlna_renderer* handle, int32_t track, const char* relative_time,
                          const char* duration) {
  if (!HasRenderer(handle)) return -1;
  if (relative_time != nullptr) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", track < 1 ? 1 : track);
    Push(handle, FRW_AV_TRANSPORT_TYPE, "CurrentTrack", number);
    Push(handle, FRW_AV_TRANSPORT_TYPE, "RelativeTimePosition", relative_time);
    // One track is the whole medium: its position is the medium's too.
    // Left at its first value, the AbsTime that clients read before RelTime
    // would say 0 for the whole play.
    Push(handle, FRW_AV_TRANSPORT_TYPE, "AbsoluteTimePosition", relative_time);
  }
  if (duration != nullptr) {
    // One track is the whole medium.
    Push(handle, FRW_AV_TRANSPORT_TYPE, "CurrentTrackDuration", duration);
    Push(handle, FRW_AV_TRANSPORT_TYPE, "CurrentMediaDuration", duration);
  }
  return 0;
}

int32_t dlna_set_transport_state(dlna_renderer* handle, const char* state) {
  if (!HasRenderer(handle) || state == nullptr) return -1;
  Push(handle, FRW_AV_TRANSPORT_TYPE, "TransportState", state);
  Push(handle, FRW_AV_TRANSPORT_TYPE, "TransportStatus", "OK");
  return 0;
}

int32_t dlna_set_transport_status(dlna_renderer* handle, const char* status) {
  if (!HasRenderer(handle) || status == nullptr) return -1;
  Push(handle, FRW_AV_TRANSPORT_TYPE, "TransportStatus", status);
  return 0;
}

int32_t dlna_set_volume(dlna_renderer* handle, int32_t volume) {
  if (!HasRenderer(handle)) return -1;
  // At most seven characters, as the variable has always been written.
  char number[8];
  std::snprintf(number, sizeof number, "%d", volume);
  Push(handle, FRW_RENDERING_CONTROL_TYPE, "Volume", number);
  return 0;
}

int32_t dlna_set_mute(dlna_renderer* handle, int32_t mute) {
  if (!HasRenderer(handle)) return -1;
  Push(handle, FRW_RENDERING_CONTROL_TYPE, "Mute", mute != 0 ? "1" : "0");
  return 0;
}

// The cast is the one track: GetMediaInfo and GetPositionInfo then report
// it too, not only the transport URI.
int32_t dlna_set_uri(dlna_renderer* handle, const char* uri, const char* metadata) {
  if (!HasRenderer(handle)) return -1;
  if (uri != nullptr) {
    Push(handle, FRW_AV_TRANSPORT_TYPE, "AVTransportURI", uri);
    Push(handle, FRW_AV_TRANSPORT_TYPE, "CurrentTrackURI", uri);
    Push(handle, FRW_AV_TRANSPORT_TYPE, "NumberOfTracks", uri[0] != '\0' ? "1" : "0");
  }
  if (metadata != nullptr) {
    Push(handle, FRW_AV_TRANSPORT_TYPE, "AVTransportURIMetaData", metadata);
    Push(handle, FRW_AV_TRANSPORT_TYPE, "CurrentTrackMetaData", metadata);
  }
  return 0;
}

int32_t dlna_set_play_mode(dlna_renderer* handle, const char* mode) {
  if (!HasRenderer(handle) || mode == nullptr) return -1;
  Push(handle, FRW_AV_TRANSPORT_TYPE, "CurrentPlayMode", mode);
  return 0;
}

// ---- Queries ----

int32_t dlna_get_status(dlna_renderer* handle, char* buffer, size_t size) {
  if (buffer == nullptr || size < 1) return 0;
  const char* status = handle != nullptr && handle->upnp != nullptr ? "running" : "no renderer";
  size_t length = std::strlen(status);
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, status, length);
  buffer[length] = '\0';
  return static_cast<int32_t>(length);
}

uint16_t dlna_get_http_port(dlna_renderer* handle) {
  return HasRenderer(handle) ? handle->renderer->GetPort() : 0;
}

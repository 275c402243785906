// Services of a media renderer as far as eventing sees them: their state
// variables, how each is evented, and start values. Shared by the eventing
// tests, the eventing benchmark and the fuzz target; header-only.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StateVariable.h"

namespace quorbel_test {

constexpr const char* kAvtNamespace = "urn:schemas-upnp-org:metadata-1-0/AVT/";
constexpr const char* kRcsNamespace = "urn:schemas-upnp-org:metadata-1-0/RCS/";

struct EventedVariableSpec {
  const char* name;
  const char* dataType;
  bool sendsEvents;
  const char* start;  // the value before any subscription
  bool excluded;      // kept out of LastChange (the position variables)
};

// A service owning the variables of the specs, in their order, holding
// their start values. The model is built from fixed tables; a failure
// there is a broken test.
inline std::unique_ptr<FRW_Service> NewEventedService(
    const char* type, const char* name, const char* lastChangeNamespace,
    const std::vector<EventedVariableSpec>& specs) {
  std::unique_ptr<FRW_Service> service(
      new FRW_Service(nullptr, type, nullptr, name, lastChangeNamespace));
  for (const EventedVariableSpec& spec : specs) {
    FRW_StateVariable* variable = new FRW_StateVariable(service.get());
    if (TMV_Failed(service->AddStateVariable(variable))) abort();
    if (TMV_Failed(variable->SetName(spec.name)) ||
        TMV_Failed(variable->SetDataType(spec.dataType))) {
      abort();
    }
    variable->SetSendingEvents(spec.sendsEvents);
    if (spec.excluded) variable->ExcludeFromLastChange();
    if (TMV_Failed(variable->SetValue(spec.start))) abort();
  }
  return service;
}

inline std::unique_ptr<FRW_Service> NewAvTransportEvents() {
  return NewEventedService("urn:schemas-upnp-org:service:AVTransport:1", "AVTransport",
                           kAvtNamespace,
                           {
                               {"TransportState", "string", false, "NO_MEDIA_PRESENT", false},
                               {"TransportStatus", "string", false, "OK", false},
                               {"AVTransportURI", "string", false, "", false},
                               {"CurrentTrackURI", "string", false, "", false},
                               {"CurrentTrackDuration", "string", false, "0:00:00", false},
                               {"RelativeTimePosition", "string", false, "0:00:00", true},
                               {"LastChange", "string", true, "", false},
                               {"A_ARG_TYPE_InstanceID", "ui4", false, "0", false},
                           });
}

inline std::unique_ptr<FRW_Service> NewRenderingControlEvents() {
  std::unique_ptr<FRW_Service> service = NewEventedService(
      "urn:schemas-upnp-org:service:RenderingControl:1", "RenderingControl", kRcsNamespace,
      {
          {"Mute", "boolean", false, "0", false},
          {"Volume", "ui2", false, "50", false},
          {"LastChange", "string", true, "", false},
          {"A_ARG_TYPE_Channel", "string", false, "Master", false},
      });
  // As the renderer has them: the channel goes with each value.
  if (TMV_Failed(service->FindStateVariable("Volume")->SetExtraAttribute("Channel", "Master")) ||
      TMV_Failed(service->FindStateVariable("Mute")->SetExtraAttribute("Channel", "Master"))) {
    abort();
  }
  return service;
}

inline std::unique_ptr<FRW_Service> NewConnectionManagerEvents() {
  return NewEventedService(
      "urn:schemas-upnp-org:service:ConnectionManager:1", "ConnectionManager", nullptr,
      {
          {"SourceProtocolInfo", "string", true, "", false},
          {"SinkProtocolInfo", "string", true, "http-get:*:audio/mpeg:*", false},
          {"CurrentConnectionIDs", "string", true, "0", false},
          {"A_ARG_TYPE_ConnectionID", "i4", false, "0", false},
      });
}

// The context of a request that came from the peer to the local address.
inline TMV_HttpRequestContext ContextOf(const char* local, const char* remote,
                                        uint16_t remotePort = 50000) {
  TMV_IpAddress localAddress;
  TMV_IpAddress remoteAddress;
  if (TMV_Failed(localAddress.Parse(local)) || TMV_Failed(remoteAddress.Parse(remote))) abort();
  const TMV_SocketAddress localEnd(localAddress, 49494);
  const TMV_SocketAddress remoteEnd(remoteAddress, remotePort);
  return TMV_HttpRequestContext(&localEnd, &remoteEnd);
}

}  // namespace quorbel_test

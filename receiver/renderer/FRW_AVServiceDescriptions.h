// The AV services of the media renderer: their types, ids and URL names,
// the SCPD texts they are built from, and the protocol-info lists of the
// ConnectionManager's "SinkProtocolInfo". Constant data; any thread may read
// it.
#pragma once

constexpr const char* FRW_AV_TRANSPORT_TYPE = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr const char* FRW_AV_TRANSPORT_ID = "urn:upnp-org:serviceId:AVTransport";
constexpr const char* FRW_AV_TRANSPORT_NAME = "AVTransport";
constexpr const char* FRW_AV_TRANSPORT_LAST_CHANGE_NAMESPACE =
    "urn:schemas-upnp-org:metadata-1-0/AVT/";

constexpr const char* FRW_CONNECTION_MANAGER_TYPE =
    "urn:schemas-upnp-org:service:ConnectionManager:1";
constexpr const char* FRW_CONNECTION_MANAGER_ID = "urn:upnp-org:serviceId:ConnectionManager";
constexpr const char* FRW_CONNECTION_MANAGER_NAME = "ConnectionManager";

constexpr const char* FRW_RENDERING_CONTROL_TYPE =
    "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr const char* FRW_RENDERING_CONTROL_ID = "urn:upnp-org:serviceId:RenderingControl";
constexpr const char* FRW_RENDERING_CONTROL_NAME = "RenderingControl";
constexpr const char* FRW_RENDERING_CONTROL_LAST_CHANGE_NAMESPACE =
    "urn:schemas-upnp-org:metadata-1-0/RCS/";

// SCPD texts: AVTransport 15 actions and 30 state variables,
// ConnectionManager 3 and 10, RenderingControl 8 and 8 (there is no
// SetVolumeDB action).
extern const char* const FRW_AV_TRANSPORT_SCPD;
extern const char* const FRW_CONNECTION_MANAGER_SCPD;
extern const char* const FRW_RENDERING_CONTROL_SCPD;

// The sink list "SinkProtocolInfo" gets when none was set: 32 DLNA
// profiles.
extern const char* const FRW_BUILTIN_SINK_PROTOCOL_INFO;
// The receiver's own list, which the application sets at start-up: 15
// container types libmpv plays, then any.
extern const char* const FRW_RECEIVER_SINK_PROTOCOL_INFO;

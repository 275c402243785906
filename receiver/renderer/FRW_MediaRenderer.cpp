// The media renderer device: its services, their initial and kept values,
// its description element and its action dispatch.
#include "receiver/renderer/FRW_MediaRenderer.h"

#include <memory>

#include "receiver/renderer/FRW_AVServiceDescriptions.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StateVariable.h"

namespace {

// Given to SetDescriptionFields by the constructor as the model description and model name.
constexpr const char* kModelDescription = "Brackenmoor AV Media Renderer Device";
constexpr const char* kModelName = "AV Renderer Device";
// The device stack's own address. A name under ".invalid" can never lead a
// user to a page someone else owns.
constexpr const char* kModelUrl = "http://ferrowan.brackenmoor.invalid/";
// Announced through SetDlnaDocumentClass in the constructor.
constexpr const char* kDlnaDocumentClass = "DMR-1.50";

// The QPlay capability some phone apps look for before they cast. The
// namespace is its owner's identifier; nothing fetches it.
constexpr const char* kQPlayPrefix = "qq";
// Bound to kQPlayPrefix on the single element AddExtraElements builds, whose text is kQPlayText.
constexpr const char* kQPlayNamespace = "http://www.tencent.com";
constexpr const char* kQPlayTag = "X_QPlay_SoftwareCapability";
constexpr const char* kQPlayText = "QPlay:1";

// Fault codes and texts passed to SetError. Both instance checks share one text, but AVTransport
// answers 718 and RenderingControl 702.
constexpr int32_t kErrorNoSuchAction = 401;
constexpr const char* kErrorNoSuchActionText = "No Such Action.";
constexpr int32_t kErrorNextUriNotSupported = 701;
constexpr const char* kErrorNextUriNotSupportedText = "Next URI not supported";
constexpr int32_t kErrorAvTransportInstance = 718;
constexpr int32_t kErrorRenderingControlInstance = 702;
constexpr const char* kErrorInstanceText = "Not valid InstanceID";
constexpr int32_t kErrorNoSuchConnection = 706;
constexpr const char* kErrorNoSuchConnectionText = "No Such Connection.";

// LastChange carries at most one event per 0.2 s.
const TMV_TimeStamp kLastChangeRate = TMV_TimeStamp::FromMilliseconds(200);

// The handled actions in the order their names are compared.
struct HandledAction {
  const char* name;
  // Called on this by OnAction with the action unchanged; the handler's result is OnAction's
  // result.
  TMV_Result (FRW_MediaRenderer::*handler)(const TMV_Reference<FRW_Action>&);
};
// OnAction compares each name ignoring case and stops at the first match. Any action not listed,
// whatever its service, is answered from the state variables instead.
const HandledAction kHandledActions[] = {
    {"GetCurrentConnectionInfo", &FRW_MediaRenderer::OnGetCurrentConnectionInfo},
    {"Next", &FRW_MediaRenderer::OnNext},
    {"Pause", &FRW_MediaRenderer::OnPause},
    {"Play", &FRW_MediaRenderer::OnPlay},
    {"Previous", &FRW_MediaRenderer::OnPrevious},
    {"Seek", &FRW_MediaRenderer::OnSeek},
    {"Stop", &FRW_MediaRenderer::OnStop},
    {"SetNextAVTransportURI", &FRW_MediaRenderer::OnSetNextAVTransportURI},
    {"SetAVTransportURI", &FRW_MediaRenderer::OnSetAVTransportURI},
    {"SetPlayMode", &FRW_MediaRenderer::OnSetPlayMode},
    {"SetVolume", &FRW_MediaRenderer::OnSetVolume},
    {"SetVolumeDB", &FRW_MediaRenderer::OnSetVolumeDB},
    {"GetVolumeDBRange", &FRW_MediaRenderer::OnGetVolumeDBRange},
    {"SetMute", &FRW_MediaRenderer::OnSetMute},
};

// A name and the value it starts with.
struct InitialValue {
  // In SetConnectionManagerInitialValues the value may point into m_sinkProtocolInfo, so it must
  // outlive the SetValues call, which it does under m_keptLock.
  const char* name;
  const char* value;
};

// Sets each value; a value every variable accepts, so results are not
// looked at.
void SetValues(FRW_Service& service, const InitialValue* values, size_t count) {
  // Values are set in array order, so the later of two entries for the same name wins.
  for (size_t i = 0; i < count; ++i) {
    (void)service.SetStateVariable(values[i].name, values[i].value);
  }
}

}  // namespace

// Builds the device host at path "/" with the renderer type; no service exists until
// CreateServices runs.
FRW_MediaRenderer::FRW_MediaRenderer(const char* friendlyName, bool showIp, const char* uuid,
                                     uint16_t port, bool portRebind)
    : FRW_DeviceHost("/", uuid, FRW_MEDIA_RENDERER_TYPE, friendlyName, showIp, port, portRebind) {
  // Null keeps the manufacturer texts of the device data.
  (void)SetDescriptionFields(nullptr, nullptr, nullptr, kModelDescription, kModelName, nullptr,
                             kModelUrl, nullptr);  // always 0
  (void)SetDlnaDocumentClass(kDlnaDocumentClass);  // fails only when memory runs out, which throws
}

// Nothing is freed here by this class: each service belongs to the device once AddService accepts
// it, and the delegate pointer is only stored.
FRW_MediaRenderer::~FRW_MediaRenderer() = default;

// ---- Services ----

TMV_Result FRW_MediaRenderer::AddAvService(const char* type, const char* id, const char* name,
                                           const char* lastChangeNamespace, const char* scpd,
                                           FRW_Service*& added) {
  // The unique_ptr frees the service if ParseScpd or AddService fails, so a bad SCPD text leaks
  // nothing and adds nothing.
  std::unique_ptr<FRW_Service> service(new FRW_Service(this, type, id, name, lastChangeNamespace));
  TMV_Result result = service->ParseScpd(scpd);
  if (TMV_Succeeded(result)) result = AddService(service.get());
  if (TMV_Failed(result)) return result;
  // added is written only on success; on failure the caller's pointer keeps its old value.
  added = service.release();  // the device owns it now
  return TMV_SUCCESS;
}

// Order: the LastChange rate, then the first values, then the position exclusions, then the
// transport values.
void FRW_MediaRenderer::SetAvTransportInitialValues(FRW_Service& service) {
  // LastChange exists in the text, so the rate is taken.
  (void)service.SetStateVariableRate("LastChange", kLastChangeRate);
  static const InitialValue kBeforePositions[] = {
      {"A_ARG_TYPE_InstanceID", "0"},
      {"CurrentTransportActions", "Play,Pause,Stop,Seek,Next,Previous"},
      {"PossiblePlaybackStorageMedia", "NONE,NETWORK,HDD,CD-DA,UNKNOWN"},
      {"PossibleRecordStorageMedia", "NOT_IMPLEMENTED"},
      {"PossibleRecordQualityModes", "NOT_IMPLEMENTED"},
      {"NumberOfTracks", "0"},
      {"CurrentMediaDuration", "00:00:00"},
      {"AVTransportURI", ""},
      {"AVTransportURIMetaData", ""},
      {"NextAVTransportURI", "NOT_IMPLEMENTED"},
      {"NextAVTransportURIMetaData", "NOT_IMPLEMENTED"},
      {"PlaybackStorageMedium", "NONE"},
      {"RecordStorageMedium", "NOT_IMPLEMENTED"},
      {"RecordMediumWriteStatus", "NOT_IMPLEMENTED"},
      {"CurrentTrack", "0"},
      {"CurrentTrackDuration", "00:00:00"},
      {"CurrentTrackMetaData", ""},
      {"CurrentTrackURI", ""},
      {"RelativeTimePosition", "00:00:00"},
      {"AbsoluteTimePosition", "00:00:00"},
      {"RelativeCounterPosition", "2147483647"},
      {"AbsoluteCounterPosition", "2147483647"},
  };
  // Element count from sizeof; here 22 entries.
  SetValues(service, kBeforePositions, sizeof kBeforePositions / sizeof kBeforePositions[0]);
  // The position changes every second while playing: controllers ask for
  // it, an event per second to each of them would be noise.
  static const char* const kPositions[] = {"RelativeTimePosition", "AbsoluteTimePosition",
                                           "RelativeCounterPosition", "AbsoluteCounterPosition"};
  for (const char* name : kPositions) {
    // A name the SCPD text lacks gives null and is skipped.
    FRW_StateVariable* variable = service.FindStateVariable(name);
    if (variable != nullptr) variable->ExcludeFromLastChange();
  }
  static const InitialValue kAfterPositions[] = {
      {"TransportState", "NO_MEDIA_PRESENT"},
      {"TransportStatus", "OK"},
      {"TransportPlaySpeed", "1"},
      {"CurrentPlayMode", "NORMAL"},
      {"CurrentRecordQualityMode", "NOT_IMPLEMENTED"},
  };
  SetValues(service, kAfterPositions, sizeof kAfterPositions / sizeof kAfterPositions[0]);
}

void FRW_MediaRenderer::SetConnectionManagerInitialValues(FRW_Service& service) {
  // An empty kept text means the built-in list of DLNA profiles. Read while CreateServices holds
  // m_keptLock.
  const char* sink =
      m_sinkProtocolInfo.IsEmpty() ? FRW_BUILTIN_SINK_PROTOCOL_INFO : m_sinkProtocolInfo.GetChars();
  const InitialValue values[] = {
      {"CurrentConnectionIDs", "0"},
      {"SinkProtocolInfo", sink},
      {"SourceProtocolInfo", ""},
  };
  SetValues(service, values, sizeof values / sizeof values[0]);
}

// Volume starts at 100 and Mute at 0. Each of Mute, Volume and VolumeDB carries a Channel
// attribute of "Master".
void FRW_MediaRenderer::SetRenderingControlInitialValues(FRW_Service& service) {
  (void)service.SetStateVariableRate("LastChange", kLastChangeRate);
  // Each channel attribute names a variable of the text: always 0.
  (void)service.SetStateVariable("Mute", "0");
  (void)service.SetStateVariableAttribute("Mute", "Channel", "Master");
  (void)service.SetStateVariable("Volume", "100");
  (void)service.SetStateVariableAttribute("Volume", "Channel", "Master");
  (void)service.SetStateVariable("VolumeDB", "0");
  (void)service.SetStateVariableAttribute("VolumeDB", "Channel", "Master");
  (void)service.SetStateVariable("PresetNameList", "FactoryDefaults");
}

// m_keptLock is held for the whole build, so a concurrent PushStateVariable or SetSinkProtocolInfo
// waits until the kept values are applied. A failure returns at once; services added before it
// stay on the device.
TMV_Result FRW_MediaRenderer::CreateServices() {
  TMV_MutexLocker locker(m_keptLock);
  FRW_Service* service = nullptr;
  TMV_Result result =
      AddAvService(FRW_AV_TRANSPORT_TYPE, FRW_AV_TRANSPORT_ID, FRW_AV_TRANSPORT_NAME,
                   FRW_AV_TRANSPORT_LAST_CHANGE_NAMESPACE, FRW_AV_TRANSPORT_SCPD, service);
  if (TMV_Failed(result)) return result;
  SetAvTransportInitialValues(*service);

  // The ConnectionManager has no LastChange: its evented variables go out
  // directly.
  result = AddAvService(FRW_CONNECTION_MANAGER_TYPE, FRW_CONNECTION_MANAGER_ID,
                        FRW_CONNECTION_MANAGER_NAME, nullptr, FRW_CONNECTION_MANAGER_SCPD, service);
  if (TMV_Failed(result)) return result;
  SetConnectionManagerInitialValues(*service);

  result = AddAvService(FRW_RENDERING_CONTROL_TYPE, FRW_RENDERING_CONTROL_ID,
                        FRW_RENDERING_CONTROL_NAME, FRW_RENDERING_CONTROL_LAST_CHANGE_NAMESPACE,
                        FRW_RENDERING_CONTROL_SCPD, service);
  if (TMV_Failed(result)) return result;
  SetRenderingControlInitialValues(*service);

  // Runs after all three defaults, so kept values override them: a Volume of "40" pushed earlier
  // replaces the initial "100".
  ApplyKeptValues();
  return TMV_SUCCESS;
}

// ---- Kept values ----

void FRW_MediaRenderer::KeepValue(const char* serviceType, const char* name, const char* value) {
  // The caller holds m_keptLock. Both service type and name are matched ignoring case, so the list
  // keeps one entry per pair, holding the latest value.
  for (KeptValue& kept : m_keptValues) {
    if (kept.serviceType.Compare(serviceType, true) == 0 && kept.name.Compare(name, true) == 0) {
      kept.value = value;
      return;
    }
  }
  // Fails only when memory runs out, which throws.
  (void)m_keptValues.Add(KeptValue{serviceType, name, value});
}

// Applied in the order values were first kept; the caller holds m_keptLock.
void FRW_MediaRenderer::ApplyKeptValues() {
  for (const KeptValue& kept : m_keptValues) {
    // Each was accepted once by the same variable.
    (void)SetStateVariable(kept.serviceType.GetChars(), kept.name.GetChars(),
                           kept.value.GetChars());
  }
}

// A null argument returns before the lock is taken and keeps nothing.
TMV_Result FRW_MediaRenderer::PushStateVariable(const char* serviceType, const char* name,
                                                const char* value) {
  if (serviceType == nullptr || name == nullptr || value == nullptr) {
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  TMV_MutexLocker locker(m_keptLock);
  const TMV_Result result = SetStateVariable(serviceType, name, value);
  // A refused value would be refused again at every start and would hide
  // the last good one.
  if (TMV_Succeeded(result) || result == TMV_ERROR_NO_SUCH_ITEM) {
    // A value is kept when the set succeeds or returns TMV_ERROR_NO_SUCH_ITEM. In the second case
    // ApplyKeptValues sets it at the next CreateServices.
    KeepValue(serviceType, name, value);
  }
  return result;
}

// ---- Delegate and sink list ----

void FRW_MediaRenderer::SetDelegate(FRW_MediaRendererDelegate* delegate) {
  // Atomic: each handler loads the pointer once, so a single action sees a single delegate even
  // while this runs on another thread.
  m_delegate.store(delegate);
}

TMV_Result FRW_MediaRenderer::SetSinkProtocolInfo(const char* text) {
  TMV_MutexLocker locker(m_keptLock);
  // Null is stored as empty, which CreateServices turns into the built-in list. The sink text
  // lives here, not in m_keptValues.
  m_sinkProtocolInfo = text != nullptr ? text : "";
  // While the services are gone the next start takes the kept text.
  (void)SetStateVariable(FRW_CONNECTION_MANAGER_TYPE, "SinkProtocolInfo",
                         m_sinkProtocolInfo.GetChars());
  // Always succeeds, whether or not the running variable took the text.
  return TMV_SUCCESS;
}

TMV_String FRW_MediaRenderer::GetSinkProtocolInfo() const {
  TMV_MutexLocker locker(m_keptLock);
  // Returned as a copy taken under the lock, so the caller never reads the member while
  // SetSinkProtocolInfo writes it.
  return m_sinkProtocolInfo;
}

// ---- Description ----

TMV_Result FRW_MediaRenderer::AddExtraElements(TMV_XmlElementNode* parent) const {
  // A null parent adds nothing and still succeeds.
  if (parent == nullptr) return TMV_SUCCESS;
  // The unique_ptr frees the element if any step fails. Only when AddChild succeeds is ownership
  // released to the parent.
  std::unique_ptr<TMV_XmlElementNode> element(new TMV_XmlElementNode(kQPlayPrefix, kQPlayTag));
  TMV_Result result = element->SetNamespaceUri(kQPlayPrefix, kQPlayNamespace);
  if (TMV_Succeeded(result)) result = element->AddText(kQPlayText);
  if (TMV_Succeeded(result)) result = parent->AddChild(element.get());
  if (TMV_Succeeded(result)) (void)element.release();  // the parent owns it now
  return result;
}

// ---- Actions ----

TMV_Result FRW_MediaRenderer::OnAction(const TMV_Reference<FRW_Action>& action,
                                       FRW_HttpRequestContext& context) {
  (void)context;
  // A null action is refused without setting any SOAP fault.
  if (action.IsNull()) return TMV_ERROR_INVALID_PARAMETERS;
  const FRW_ActionDesc* desc = action->GetActionDesc();
  const TMV_String& name = desc->GetName();
  // ConnectionManager actions skip both instance checks that follow.
  const TMV_String& serviceType = desc->GetService()->GetServiceType();

  // Only instance "0" exists. SetError always gives 0.
  if (serviceType.Compare(FRW_AV_TRANSPORT_TYPE, true) == 0 &&
      TMV_Failed(action->VerifyArgumentValue("InstanceID", "0"))) {
    (void)action->SetError(kErrorAvTransportInstance, kErrorInstanceText);
    // For example, Play with InstanceID "1" gets fault 718 and never reaches its handler.
    return TMV_FAILURE;
  }
  if (serviceType.Compare(FRW_RENDERING_CONTROL_TYPE, true) == 0 &&
      TMV_Failed(action->VerifyArgumentValue("InstanceID", "0"))) {
    (void)action->SetError(kErrorRenderingControlInstance, kErrorInstanceText);
    return TMV_FAILURE;
  }

  // Linear scan of the table.
  for (const HandledAction& handled : kHandledActions) {
    if (name.Compare(handled.name, true) == 0) return (this->*handled.handler)(action);
  }
  // Every query answers the current values.
  if (TMV_Failed(action->SetArgumentsOutFromStateVariables())) {
    (void)action->SetError(kErrorNoSuchAction, kErrorNoSuchActionText);
    // Anything unmatched has its outputs filled from the state variables. If that fails, the
    // answer is fault 401.
    return TMV_FAILURE;
  }
  return TMV_SUCCESS;
}

// A delegate handles the action entirely. Without one, only ConnectionID "0" is accepted, and
// fixed values are answered, with ProtocolInfo taken from its state variable.
TMV_Result FRW_MediaRenderer::OnGetCurrentConnectionInfo(const TMV_Reference<FRW_Action>& action) {
  FRW_MediaRendererDelegate* delegate = m_delegate.load();
  if (delegate != nullptr) return delegate->OnGetCurrentConnectionInfo(action);
  if (TMV_Failed(action->VerifyArgumentValue("ConnectionID", "0"))) {
    (void)action->SetError(kErrorNoSuchConnection, kErrorNoSuchConnectionText);
    return TMV_FAILURE;
  }
  TMV_Result result = action->SetArgumentValue("RcsID", "0");
  if (TMV_Succeeded(result)) result = action->SetArgumentValue("AVTransportID", "0");
  if (TMV_Succeeded(result)) result = action->SetArgumentOutFromStateVariable("ProtocolInfo");
  if (TMV_Succeeded(result)) result = action->SetArgumentValue("PeerConnectionManager", "/");
  if (TMV_Succeeded(result)) result = action->SetArgumentValue("PeerConnectionID", "-1");
  if (TMV_Succeeded(result)) result = action->SetArgumentValue("Direction", "Input");
  if (TMV_Succeeded(result)) result = action->SetArgumentValue("Status", "Unknown");
  // A failure while filling outputs collapses to TMV_FAILURE without any SetError.
  return TMV_Succeeded(result) ? TMV_SUCCESS : TMV_FAILURE;
}

// Without a delegate, both arguments are read, then stored straight into the state variables; the
// application is not called.
TMV_Result FRW_MediaRenderer::OnSetAVTransportURI(const TMV_Reference<FRW_Action>& action) {
  FRW_MediaRendererDelegate* delegate = m_delegate.load();
  if (delegate != nullptr) return delegate->OnSetAVTransportURI(action);
  TMV_String uri;
  TMV_String metadata;
  TMV_Result result = action->GetArgumentValue("CurrentURI", uri);
  if (TMV_Succeeded(result)) result = action->GetArgumentValue("CurrentURIMetaData", metadata);
  if (TMV_Failed(result)) return result;
  result = SetStateVariable(FRW_AV_TRANSPORT_TYPE, "AVTransportURI", uri.GetChars());
  // TMV_ERROR_NO_SUCH_ITEM is passed up. Any other failure to set the URI is ignored, and the
  // metadata is still set.
  if (result == TMV_ERROR_NO_SUCH_ITEM) return result;
  // A value the variable refuses stays unset, as for any push.
  (void)SetStateVariable(FRW_AV_TRANSPORT_TYPE, "AVTransportURIMetaData", metadata.GetChars());
  return TMV_SUCCESS;
}

// Without a delegate, every request gets fault 701.
TMV_Result FRW_MediaRenderer::OnSetNextAVTransportURI(const TMV_Reference<FRW_Action>& action) {
  FRW_MediaRendererDelegate* delegate = m_delegate.load();
  if (delegate != nullptr) return delegate->OnSetNextAVTransportURI(action);
  (void)action->SetError(kErrorNextUriNotSupported, kErrorNextUriNotSupportedText);
  return TMV_FAILURE;
}

// The handlers that only a delegate can act on.
#define FRW_MEDIA_RENDERER_DELEGATED(Handler)                                           \
  TMV_Result FRW_MediaRenderer::Handler(const TMV_Reference<FRW_Action>& action) {      \
    FRW_MediaRendererDelegate* delegate = m_delegate.load();                            \
    return delegate != nullptr ? delegate->Handler(action) : TMV_ERROR_NOT_IMPLEMENTED; \
  }
// Without a delegate, each of these returns TMV_ERROR_NOT_IMPLEMENTED and sets no SOAP fault on
// the action.
FRW_MEDIA_RENDERER_DELEGATED(OnNext)
FRW_MEDIA_RENDERER_DELEGATED(OnPause)
FRW_MEDIA_RENDERER_DELEGATED(OnPlay)
FRW_MEDIA_RENDERER_DELEGATED(OnPrevious)
FRW_MEDIA_RENDERER_DELEGATED(OnSeek)
FRW_MEDIA_RENDERER_DELEGATED(OnStop)
FRW_MEDIA_RENDERER_DELEGATED(OnSetPlayMode)
FRW_MEDIA_RENDERER_DELEGATED(OnSetVolume)
FRW_MEDIA_RENDERER_DELEGATED(OnSetVolumeDB)
FRW_MEDIA_RENDERER_DELEGATED(OnGetVolumeDBRange)
FRW_MEDIA_RENDERER_DELEGATED(OnSetMute)
#undef FRW_MEDIA_RENDERER_DELEGATED

// The receiver's UPnP AV MediaRenderer:1 device: a device host with the
// AVTransport, ConnectionManager and RenderingControl services built from
// the SCPD texts of FRW_AVServiceDescriptions, a QPlay capability element in
// its description, an instance check on every AVTransport and
// RenderingControl action, fourteen actions handed to a delegate and every
// other action answered from the state variables.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_HttpRequestContext.h"

// The device type the renderer announces.
constexpr const char* FRW_MEDIA_RENDERER_TYPE = "urn:schemas-upnp-org:device:MediaRenderer:1";

// What the renderer hands the actions it acts on to. Each handler runs on
// the connection thread of the control request, several at a time, after
// the renderer has checked "InstanceID"; the SOAP answer is written once it
// returns: 0 for success, or a failure with the action's UPnP error set
// (without one the device stack answers 501 "Action Failed").
class FRW_MediaRendererDelegate {
 public:
  virtual ~FRW_MediaRendererDelegate() = default;
  virtual TMV_Result OnGetCurrentConnectionInfo(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnNext(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnPause(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnPlay(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnPrevious(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnSeek(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnStop(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnSetAVTransportURI(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnSetNextAVTransportURI(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnSetPlayMode(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnSetVolume(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnSetVolumeDB(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnGetVolumeDBRange(const TMV_Reference<FRW_Action>& action) = 0;
  virtual TMV_Result OnSetMute(const TMV_Reference<FRW_Action>& action) = 0;
};

// Threads: built, started and stopped like any device host (the controller's
// thread). OnAction and the handlers run on the connection threads, several
// at a time. SetDelegate, SetSinkProtocolInfo, GetSinkProtocolInfo and
// PushStateVariable may be called from any thread, also while a restart
// deletes and re-creates the services.
//
// Lock order: m_keptLock, then the services lock (FRW_DeviceData), then a
// service's own lock. CreateServices runs under m_keptLock, so a push never
// falls between the initial values and the kept ones. No lock of the
// renderer is held while a handler runs: the delegate's handlers push.
// The operations that take these locks, or run a handler, exclude the
// kept-values lock and the device data's services lock (a service's lock
// belongs to a service found inside and cannot be named here).
#define FRW_RENDERER_NO_LOCK_HELD TMV_EXCLUDES(m_keptLock, GetServicesLock())

class FRW_MediaRenderer : public FRW_DeviceHost {
 public:
  // Description path "/", the MediaRenderer type, the default lease; a null
  // or empty UUID draws a random one; port 0 lets the device choose. Sets
  // the model texts and the DLNA document class "DMR-1.50".
  FRW_MediaRenderer(const char* friendlyName, bool showIp, const char* uuid, uint16_t port,
                    bool portRebind);
  ~FRW_MediaRenderer() override;

  // Creates the three services from their SCPD texts with their initial
  // values, then applies the kept values. The first failure of a parse or
  // an add; services added before it stay (the device host releases them).
  TMV_Result CreateServices() override FRW_RENDERER_NO_LOCK_HELD;
  // Checks "InstanceID" ("0" only: 718 for AVTransport, 702 for
  // RenderingControl), then dispatches the fourteen handled actions by
  // name, letter case ignored; any other action gets its out-arguments from
  // the state variables (401 "No Such Action." when one cannot be set).
  TMV_Result OnAction(const TMV_Reference<FRW_Action>& action,
                      FRW_HttpRequestContext& context) override FRW_RENDERER_NO_LOCK_HELD;

  // The delegate is not owned: its owner detaches it (null) before it goes.
  void SetDelegate(FRW_MediaRendererDelegate* delegate);
  // Keeps the text (null as empty) for every start and, while the
  // ConnectionManager exists, sets its "SinkProtocolInfo" to it, also when
  // empty. An empty text gives the built-in list at the next start. 0.
  TMV_Result SetSinkProtocolInfo(const char* text) FRW_RENDERER_NO_LOCK_HELD;
  // The kept text; empty when never set.
  TMV_String GetSinkProtocolInfo() const TMV_EXCLUDES(m_keptLock);

  // Sets the state variable of the service type (FRW_DeviceHost::
  // SetStateVariable) and keeps the value, so that every later start applies
  // it again after the initial values: the application pushes a value only
  // when it changes, and a restart must not leave a controller looking at
  // initial values for good. A value the variable refuses is not kept. 0,
  // TMV_ERROR_NO_SUCH_ITEM while the services are gone (the value is then
  // only kept), or the variable's refusal.
  TMV_Result PushStateVariable(const char* serviceType, const char* name,
                               const char* value) FRW_RENDERER_NO_LOCK_HELD;

  // ---- The fourteen handled actions ----
  // With a delegate each calls the delegate's handler of the same name.
  // Without one: GetCurrentConnectionInfo answers for connection "0" only
  // (706), SetAVTransportURI stores the URI and its metadata, and
  // SetNextAVTransportURI fails with 701; the eleven others answer
  // TMV_ERROR_NOT_IMPLEMENTED (501 "Action Failed"). A delegate's handler
  // pushes, taking the renderer's locks: none may be held.
  virtual TMV_Result OnGetCurrentConnectionInfo(const TMV_Reference<FRW_Action>& action)
      FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnNext(const TMV_Reference<FRW_Action>& action) FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnPause(const TMV_Reference<FRW_Action>& action) FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnPlay(const TMV_Reference<FRW_Action>& action) FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnPrevious(const TMV_Reference<FRW_Action>& action) FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnSeek(const TMV_Reference<FRW_Action>& action) FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnStop(const TMV_Reference<FRW_Action>& action) FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnSetAVTransportURI(const TMV_Reference<FRW_Action>& action)
      FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnSetNextAVTransportURI(const TMV_Reference<FRW_Action>& action)
      FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnSetPlayMode(const TMV_Reference<FRW_Action>& action)
      FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnSetVolume(const TMV_Reference<FRW_Action>& action) FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnSetVolumeDB(const TMV_Reference<FRW_Action>& action)
      FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnGetVolumeDBRange(const TMV_Reference<FRW_Action>& action)
      FRW_RENDERER_NO_LOCK_HELD;
  virtual TMV_Result OnSetMute(const TMV_Reference<FRW_Action>& action) FRW_RENDERER_NO_LOCK_HELD;

 protected:
  // Appends "qq:X_QPlay_SoftwareCapability" with the text "QPlay:1" and its
  // own "qq" namespace declaration to the device element, right after
  // "presentationURL". 0 for a null parent.
  TMV_Result AddExtraElements(TMV_XmlElementNode* parent) const override;

 private:
  // One value a push assigned.
  struct KeptValue {
    TMV_String serviceType;
    TMV_String name;
    TMV_String value;
  };

  // Builds, reads and adds one service, handed out as added. The service is
  // deleted when its parse or add fails.
  TMV_Result AddAvService(const char* type, const char* id, const char* name,
                          const char* lastChangeNamespace, const char* scpd, FRW_Service*& added);
  // The initial values of each service, in the order the services are
  // created. Their results are not looked at: every value fits its variable.
  void SetAvTransportInitialValues(FRW_Service& service);
  void SetConnectionManagerInitialValues(FRW_Service& service) TMV_REQUIRES(m_keptLock);
  void SetRenderingControlInitialValues(FRW_Service& service);
  // Stores the value as the kept one of its variable.
  void KeepValue(const char* serviceType, const char* name, const char* value)
      TMV_REQUIRES(m_keptLock);
  // Sets every kept value on the services, in the order first pushed.
  void ApplyKeptValues() TMV_REQUIRES(m_keptLock);

  // Read by the connection threads; written by the facade's start and
  // destroy. Not owned.
  std::atomic<FRW_MediaRendererDelegate*> m_delegate{nullptr};

  // See the lock order above.
  mutable TMV_Mutex m_keptLock TMV_ACQUIRED_BEFORE(GetServicesLock());
  TMV_String m_sinkProtocolInfo TMV_GUARDED_BY(m_keptLock);  // empty: the built-in list
  TMV_List<KeptValue> m_keptValues TMV_GUARDED_BY(m_keptLock);
};

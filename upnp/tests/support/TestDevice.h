// A small media renderer for the device-host tests: a MediaRenderer:1
// device host with an AVTransport:1 and a RenderingControl:1 service read
// from short SCPDs, as far as the captured requests of testdata/wire use
// them (Play, GetTransportInfo, GetVolume, SetVolume, evented LastChange).
// Header-only, so that fuzz targets can use it without the test library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StateVariable.h"

namespace quorbel_test {

// The UUID the captured searches for a UUID ask for.
constexpr const char* kTestDeviceUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000a001";
constexpr const char* kTestDeviceType = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr const char* kTestAvTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr const char* kTestRenderingControlType = "urn:schemas-upnp-org:service:RenderingControl:1";

constexpr const char* kTestAvTransportScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <actionList>
    <action>
      <name>Play</name>
      <argumentList>
        <argument><name>InstanceID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>
        <argument><name>Speed</name><direction>in</direction><relatedStateVariable>TransportPlaySpeed</relatedStateVariable></argument>
      </argumentList>
    </action>
    <action>
      <name>GetTransportInfo</name>
      <argumentList>
        <argument><name>InstanceID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>
        <argument><name>CurrentTransportState</name><direction>out</direction><relatedStateVariable>TransportState</relatedStateVariable></argument>
        <argument><name>CurrentTransportStatus</name><direction>out</direction><relatedStateVariable>TransportStatus</relatedStateVariable></argument>
        <argument><name>CurrentSpeed</name><direction>out</direction><relatedStateVariable>TransportPlaySpeed</relatedStateVariable></argument>
      </argumentList>
    </action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="no">
      <name>TransportState</name><dataType>string</dataType><defaultValue>STOPPED</defaultValue>
      <allowedValueList><allowedValue>STOPPED</allowedValue><allowedValue>PLAYING</allowedValue><allowedValue>NO_MEDIA_PRESENT</allowedValue></allowedValueList>
    </stateVariable>
    <stateVariable sendEvents="no">
      <name>TransportStatus</name><dataType>string</dataType><defaultValue>OK</defaultValue>
      <allowedValueList><allowedValue>OK</allowedValue><allowedValue>ERROR_OCCURRED</allowedValue></allowedValueList>
    </stateVariable>
    <stateVariable sendEvents="no">
      <name>TransportPlaySpeed</name><dataType>string</dataType><defaultValue>1</defaultValue>
      <allowedValueList><allowedValue>1</allowedValue></allowedValueList>
    </stateVariable>
    <stateVariable sendEvents="yes"><name>LastChange</name><dataType>string</dataType></stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_InstanceID</name><dataType>ui4</dataType></stateVariable>
  </serviceStateTable>
</scpd>
)";

constexpr const char* kTestRenderingControlScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <actionList>
    <action>
      <name>GetVolume</name>
      <argumentList>
        <argument><name>InstanceID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>
        <argument><name>Channel</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Channel</relatedStateVariable></argument>
        <argument><name>CurrentVolume</name><direction>out</direction><relatedStateVariable>Volume</relatedStateVariable></argument>
      </argumentList>
    </action>
    <action>
      <name>SetVolume</name>
      <argumentList>
        <argument><name>InstanceID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>
        <argument><name>Channel</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Channel</relatedStateVariable></argument>
        <argument><name>DesiredVolume</name><direction>in</direction><relatedStateVariable>Volume</relatedStateVariable></argument>
      </argumentList>
    </action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="yes"><name>LastChange</name><dataType>string</dataType></stateVariable>
    <stateVariable sendEvents="no">
      <name>Volume</name><dataType>ui2</dataType><defaultValue>20</defaultValue>
      <allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step></allowedValueRange>
    </stateVariable>
    <stateVariable sendEvents="no">
      <name>A_ARG_TYPE_Channel</name><dataType>string</dataType>
      <allowedValueList><allowedValue>Master</allowedValue></allowedValueList>
    </stateVariable>
    <stateVariable sendEvents="no"><name>A_ARG_TYPE_InstanceID</name><dataType>ui4</dataType></stateVariable>
  </serviceStateTable>
</scpd>
)";

// Lingers in the exit of the answer thread it belongs to: thread-local
// destructors run as the thread exits, after its body has returned.
struct AnswerThreadExit {
  int lingerMs = 0;
  ~AnswerThreadExit() {
    if (lingerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
  }
};
inline thread_local AnswerThreadExit t_answerThreadExit;

// Threads: as any device host; the record of actions has a lock of its own.
class TestDevice : public FRW_DeviceHost {
 public:
  // port 0: a random port. A lease under 10 s gives the default.
  explicit TestDevice(uint16_t port = 0, TMV_TimeStamp lease = TMV_TimeStamp())
      : FRW_DeviceHost("/", kTestDeviceUuid, kTestDeviceType, "Quorbel test renderer", false, port,
                       false) {
    SetLeaseTime(lease, TMV_TimeStamp());
  }

  // Makes the next CreateServices fail after adding its first service.
  void FailNextServices() { m_failServices = true; }
  // How many times services were created.
  int ServiceCreations() const { return m_creations.load(); }

  TMV_Result CreateServices() override {
    ++m_creations;
    TMV_Result result =
        AddParsedService(kTestAvTransportType, "urn:upnp-org:serviceId:AVTransport", "AVTransport",
                         "urn:schemas-upnp-org:metadata-1-0/AVT/", kTestAvTransportScpd);
    if (TMV_Failed(result)) return result;
    if (m_failServices.exchange(false)) return TMV_FAILURE;
    return AddParsedService(kTestRenderingControlType, "urn:upnp-org:serviceId:RenderingControl",
                            "RenderingControl", "urn:schemas-upnp-org:metadata-1-0/RCS/",
                            kTestRenderingControlScpd);
  }

  // Play sets PLAYING, SetVolume the volume; GetTransportInfo and
  // GetVolume answer from the state variables. Every action is recorded.
  TMV_Result OnAction(const TMV_Reference<FRW_Action>& action,
                      FRW_HttpRequestContext& context) override {
    (void)context;
    FRW_ActionDesc* desc = action->GetActionDesc();
    const std::string name = desc->GetName().GetChars();
    {
      std::lock_guard<std::mutex> lock(m_actionsLock);
      m_actions.push_back(name);
    }
    FRW_Service* service = desc->GetService();
    if (name == "Play") return service->SetStateVariable("TransportState", "PLAYING");
    if (name == "SetVolume") {
      TMV_String volume;
      TMV_Result result = action->GetArgumentValue("DesiredVolume", volume);
      if (TMV_Succeeded(result)) result = service->SetStateVariable("Volume", volume.GetChars());
      return result;
    }
    return action->SetArgumentsOutFromStateVariables();
  }

  // Holds every answer pass before it sends, until released; the answer
  // tasks then stay pending. Release before stopping the device: its stop
  // waits for them.
  void HoldAnswers() {
    std::lock_guard<std::mutex> lock(m_holdLock);
    m_hold = true;
  }
  void ReleaseAnswers() {
    {
      std::lock_guard<std::mutex> lock(m_holdLock);
      m_hold = false;
    }
    m_holdChanged.notify_all();
  }
  // Answer passes that reached the sending.
  int AnswerPasses() const { return m_answerPasses.load(); }
  // Makes each answer thread that sends from now on linger that long in
  // its exit, after its answer is done and its task has left the manager:
  // as a loaded machine keeps threads that are ending. 0 for none.
  void LingerAnswerThreads(std::chrono::milliseconds linger) {
    m_lingerMs.store(static_cast<int>(linger.count()));
  }
  TMV_Result RespondToSearch(TMV_HttpResponse& response, TMV_UdpSocket& socket,
                             const char* searchTarget,
                             const TMV_SocketAddress* destination) override {
    {
      std::unique_lock<std::mutex> lock(m_holdLock);
      m_holdChanged.wait(lock, [this] { return !m_hold; });
    }
    ++m_answerPasses;
    t_answerThreadExit.lingerMs = m_lingerMs.load();
    return FRW_DeviceHost::RespondToSearch(response, socket, searchTarget, destination);
  }

  std::vector<std::string> Actions() const {
    std::lock_guard<std::mutex> lock(m_actionsLock);
    return m_actions;
  }
  // Forgets the actions recorded so far: a caller that sends requests
  // without end (a fuzzer) keeps the record from growing.
  void ClearActions() {
    std::lock_guard<std::mutex> lock(m_actionsLock);
    m_actions.clear();
  }

 private:
  TMV_Result AddParsedService(const char* type, const char* id, const char* name,
                              const char* lastChangeNamespace, const char* scpd) {
    std::unique_ptr<FRW_Service> service(
        new FRW_Service(this, type, id, name, lastChangeNamespace));
    TMV_Result result = service->ParseScpd(scpd);
    // The variables start at their SCPD defaults, as a renderer's do, so
    // that the Get actions have values to answer.
    for (FRW_StateVariable* variable : service->GetStateVariables()) {
      if (TMV_Failed(result) || variable->GetDefaultValue().IsEmpty()) continue;
      result = service->SetStateVariable(variable->GetName().GetChars(),
                                         variable->GetDefaultValue().GetChars());
    }
    if (TMV_Succeeded(result)) result = AddService(service.get());
    if (TMV_Succeeded(result)) service.release();
    return result;
  }

  std::mutex m_holdLock;
  std::condition_variable m_holdChanged;
  bool m_hold = false;  // guarded by m_holdLock
  std::atomic<int> m_answerPasses{0};
  std::atomic<int> m_lingerMs{0};
  std::atomic<bool> m_failServices{false};
  std::atomic<int> m_creations{0};
  mutable std::mutex m_actionsLock;
  std::vector<std::string> m_actions;  // guarded by m_actionsLock
};

}  // namespace quorbel_test

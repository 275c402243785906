#include "upnp/core/FRW_DeviceHost.h"

#include <cstring>
#include <memory>

#include "runtime/http/TMV_HttpFileRequestHandler.h"
#include "runtime/http/TMV_HttpStaticRequestHandler.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_System.h"
#include "runtime/text/TMV_NumberText.h"
#include "upnp/core/FRW_NetworkHelper.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/core/FRW_StackDefaults.h"
#include "upnp/http/FRW_HttpServer.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"
#include "upnp/ssdp/FRW_SsdpDeviceTasks.h"
#include "upnp/ssdp/FRW_SsdpInterfaceIterators.h"
#include "upnp/ssdp/FRW_SsdpSourceFilter.h"

namespace {

// The HTTP server's tasks: 99 connections and the accept task.
constexpr int32_t kHttpMaxClients = 100;
// The announce task starts up to this many milliseconds after Start, so
// devices starting together do not announce at one instant.
constexpr int32_t kAnnounceStartSpreadMs = 100;

TMV_HttpUrl MakeDescriptionUrl(const char* descriptionPath) {
  return TMV_HttpUrl("", 0, descriptionPath != nullptr ? descriptionPath : "/");
}

TMV_TimeStamp DefaultLease() { return *FRW_StackDefaults::GetInstance().GetDefaultDeviceLease(); }

}  // namespace

// ---- Construction ----

FRW_DeviceHost::FRW_DeviceHost(const char* descriptionPath, const char* uuid,
                               const char* deviceType, const char* friendlyName, bool showIp,
                               uint16_t port, bool portRebind)
    : FRW_DeviceData(MakeDescriptionUrl(descriptionPath), uuid, DefaultLease(), deviceType,
                     friendlyName),
      m_port(port),
      m_portRebind(portRebind),
      m_pendingLock(false) {
  if (showIp) {
    TMV_List<TMV_IpAddress> addresses;
    // Without an address the name stays as given.
    if (TMV_Succeeded(FRW_NetworkHelper::GetIPAddresses(addresses, false)) &&
        addresses.GetItemCount() != 0) {
      const TMV_String name =
          GetFriendlyName() + " (" + addresses.GetFirstNode()->GetItem().ToString() + ")";
      (void)SetFriendlyName(name.GetChars());  // fails only for null
    }
  }
}

FRW_DeviceHost::~FRW_DeviceHost() {
  m_httpServer.Release();
  // Stops and waits for the tasks, whose ends reach this device's pending
  // answers while they still exist.
  m_taskManager.Release();
}

void FRW_DeviceHost::SetBroadcast(bool broadcast) { m_broadcast = broadcast; }

void FRW_DeviceHost::SetByeByeFirst(bool byeByeFirst) { m_byeByeFirst = byeByeFirst; }

uint16_t FRW_DeviceHost::GetPort() const { return m_port; }

// ---- Lifecycle ----

TMV_Result FRW_DeviceHost::CreateIcons() { return TMV_SUCCESS; }

TMV_Result FRW_DeviceHost::PrepareDevice() {
  const TMV_Result result = CreateServices();
  if (TMV_Failed(result)) return result;
  return CreateIcons();
}

TMV_Result FRW_DeviceHost::StartHttpServer() {
  struct Attempt {
    bool ipv6;
    bool configuredPort;
  };
  // Dual stack first, so IPv6 peers are served too; a random port last.
  static const Attempt kAttempts[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  TMV_Result result = TMV_FAILURE;
  for (const Attempt& attempt : kAttempts) {
    const TMV_IpAddress address =
        attempt.ipv6 ? TMV_IpAddress(TMV_IpAddress::FAMILY_IPV6) : TMV_IpAddress::Any;
    const uint16_t port = attempt.configuredPort ? m_port : 0;
    const bool rebind = attempt.configuredPort ? m_portRebind : true;
    // Addresses are reused: after a restart the configured port's old
    // connections still linger in TIME_WAIT, and without reuse the device
    // would move to a random port.
    m_httpServer = new FRW_HttpServer(address, port, rebind, kHttpMaxClients, true);
    result = m_httpServer->Start();
    if (TMV_Succeeded(result)) return result;
    m_httpServer.Release();
  }
  return result;
}

TMV_Result FRW_DeviceHost::Start(FRW_SsdpListenTaskGroup& group) {
  if (m_started) return TMV_ERROR_INVALID_STATE;
  // Without a UUID (the random source failed) the device has no name on
  // the network.
  if (GetUuid().IsEmpty()) return TMV_ERROR_INVALID_STATE;
  m_taskManager = new FRW_TaskManager(0);

  TMV_Result result = StartHttpServer();
  if (TMV_Failed(result)) {
    m_taskManager.Release();
    return result;
  }
  m_port = m_httpServer->GetPort();
  SetDescriptionUrlPort(m_port);

  result = PrepareDevice();
  if (TMV_Failed(result)) {
    // Services made before the failure go too, or the next Start would
    // add them a second time.
    ReleaseStarted();
    return result;
  }

  result = m_httpServer->AddRequestHandler(new FRW_HttpRequestHandler(this), "/", true, true);
  if (TMV_Failed(result)) {
    ReleaseStarted();
    return result;
  }

  // The byebye goes out before the device joins the listeners: a search
  // answered first would show control points the device appear, leave at
  // the byebye, and come back with the alive.
  if (m_byeByeFirst) FRW_SsdpDeviceAnnounceTask::SendStartByeBye(this, m_broadcast);
  const TMV_TimeStamp firstDelay =
      TMV_TimeStamp::FromMilliseconds(TMV_System::GetRandomInteger() % kAnnounceStartSpreadMs);
  // A device whose announce task cannot start still answers searches.
  (void)m_taskManager->StartTask(
      new FRW_SsdpDeviceAnnounceTask(this, GetAnnounceRepeatInterval(GetLeaseTime()), m_byeByeFirst,
                                     m_broadcast),
      &firstDelay, true);

  for (FRW_SsdpListenTask* task : group.GetTasks()) {
    (void)task->AddListener(this);  // always 0 for a listener
  }
  m_started = true;
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceHost::Stop(FRW_SsdpListenTaskGroup& group) {
  if (!m_started) return TMV_ERROR_INVALID_STATE;
  m_started = false;
  // After this no OnSsdpPacket runs, so no answer task can start after
  // the tasks are stopped below.
  for (FRW_SsdpListenTask* task : group.GetTasks()) {
    // A task the device never joined has nothing to remove.
    (void)task->RemoveListener(this);
  }
  // Returns once every task has ended; always 0.
  (void)m_taskManager->StopAllTasks();
  // Fails only for a server not running, which then has nothing to stop.
  (void)m_httpServer->Stop();

  FRW_ChosenInterfaces interfaces;
  if (TMV_Succeeded(interfaces.List(true))) {
    const FRW_SsdpAnnounceInterfaceIterator byebye{this, FRW_SSDP_ANNOUNCE_TYPE_BYEBYE,
                                                   m_broadcast};
    for (const TMV_NetworkInterface* networkInterface : interfaces.Get()) {
      // A byebye that cannot go out is lost like any datagram.
      (void)byebye.Apply(*networkInterface);
    }
  }

  ReleaseStarted();
  return TMV_SUCCESS;
}

void FRW_DeviceHost::ReleaseStarted() {
  ReleaseContents();
  // The server's handler leads into this device: the server goes first.
  m_httpServer.Release();
  m_taskManager.Release();
}

TMV_TimeStamp FRW_DeviceHost::GetAnnounceRepeatInterval(TMV_TimeStamp lease) {
  const int64_t seconds = static_cast<int32_t>(lease.ToNanoseconds() / 1000000000);
  if (seconds == 0) return TMV_TimeStamp::FromSeconds(FRW_SSDP_DEFAULT_REPEAT_SECONDS);
  int64_t repeat = seconds / 2 - 10;
  if (repeat < seconds / 4) repeat = seconds / 4;
  if (repeat < 1) repeat = 1;
  return TMV_TimeStamp::FromSeconds(repeat);
}

// ---- Announcements and search answers ----

TMV_Result FRW_DeviceHost::Announce(FRW_DeviceData& device, TMV_HttpRequest& request,
                                    TMV_UdpSocket& socket, FRW_SsdpAnnounceType type,
                                    uint32_t scopeId, TMV_TimeStamp packetPause) {
  TMV_IpAddress address;
  TMV_Result result = address.ResolveName(request.GetUrl().GetHost().GetChars());
  if (TMV_Failed(result)) return result;
  if (scopeId != 0 && address.IsIpv6()) address.SetScopeId(scopeId);
  const TMV_SocketAddress destination(address, request.GetUrl().GetPort());

  TMV_HttpHeaderList& headers = request.GetHeaders();
  switch (type) {
    case FRW_SSDP_ANNOUNCE_TYPE_ALIVE:
      result = FRW_MessageHeaders::SetCacheControl(request, device.GetLeaseTime());
      if (TMV_Succeeded(result)) {
        result =
            headers.SetHeader(FRW_SSDP_HEADER_SERVER, device.GetServerHeader().GetChars(), false);
      }
      break;
    case FRW_SSDP_ANNOUNCE_TYPE_UPDATE:
      if (device.GetNextBootId() == 0) return TMV_ERROR_INTERNAL;
      result = headers.SetHeader(FRW_SSDP_HEADER_NEXTBOOTID,
                                 TMV_String::FromUnsignedInteger(device.GetNextBootId()).GetChars(),
                                 true);
      break;
    case FRW_SSDP_ANNOUNCE_TYPE_BYEBYE:
      break;
  }
  const char* nts = FRW_SsdpSender::GetNtsText(type);
  if (nts == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (TMV_Succeeded(result)) result = headers.SetHeader(FRW_SSDP_HEADER_NTS, nts, true);
  if (TMV_Failed(result)) return result;

  const bool pauses = type != FRW_SSDP_ANNOUNCE_TYPE_BYEBYE;
  const TMV_String udn = FRW_SSDP_UUID_PREFIX + device.GetUuid();
  auto send = [&](const TMV_String& usn, const TMV_String& nt) {
    // A lost packet is not reported; the others still go.
    (void)FRW_SsdpSender::SendSsdp(request, usn.GetChars(), nt.GetChars(), socket, true,
                                   &destination);
    if (pauses) (void)TMV_System::Sleep(packetPause);  // always 0
  };
  if (device.GetParentUuid().IsEmpty()) {
    send(udn + FRW_SSDP_ROOT_DEVICE_SUFFIX, FRW_SSDP_TARGET_ROOT_DEVICE);
  } else if (pauses) {
    // The pause of the root-device packet is kept for every device.
    (void)TMV_System::Sleep(packetPause);  // always 0
  }
  send(udn, udn);
  send(udn + "::" + device.GetType(), device.GetType());
  for (const FRW_Service* service : device.GetServices()) {
    send(udn + "::" + service->GetServiceType(), service->GetServiceType());
  }
  for (const FRW_DeviceDataReference& embedded : device.GetEmbeddedDevices()) {
    // An embedded device's failure does not stop its siblings'.
    (void)Announce(*embedded, request, socket, type, 0, packetPause);
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceHost::RespondToSearch(TMV_HttpResponse& response, TMV_UdpSocket& socket,
                                           const char* searchTarget,
                                           const TMV_SocketAddress* destination) {
  // Always 0.
  (void)SendSsdpSearchResponse(*this, response, socket, searchTarget, destination);
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceHost::SendSsdpSearchResponse(FRW_DeviceData& device,
                                                  TMV_HttpResponse& response, TMV_UdpSocket& socket,
                                                  const char* searchTarget,
                                                  const TMV_SocketAddress* destination) {
  if (searchTarget == nullptr) return TMV_SUCCESS;
  TMV_HttpHeaderList& headers = response.GetHeaders();
  TMV_Result result = headers.SetHeader(
      FRW_SSDP_HEADER_BOOTID, TMV_String::FromUnsignedInteger(device.GetBootId()).GetChars(), true);
  if (TMV_Succeeded(result) && device.GetConfigId() != 0) {
    result =
        headers.SetHeader(FRW_SSDP_HEADER_CONFIGID,
                          TMV_String::FromUnsignedInteger(device.GetConfigId()).GetChars(), true);
  }
  // Without its ids an answer would tell control points nothing true.
  if (TMV_Failed(result)) return TMV_SUCCESS;

  const TMV_String target(searchTarget);
  const bool all = target == FRW_SSDP_TARGET_ALL;
  const TMV_String udn = FRW_SSDP_UUID_PREFIX + device.GetUuid();
  auto answer = [&](const TMV_String& usn, const TMV_String& st) {
    // A lost answer is not reported; the others still go.
    (void)FRW_SsdpSender::SendSsdp(response, usn.GetChars(), st.GetChars(), socket, false,
                                   destination);
  };
  if ((all || target == FRW_SSDP_TARGET_ROOT_DEVICE) && device.GetParentUuid().IsEmpty()) {
    answer(udn + FRW_SSDP_ROOT_DEVICE_SUFFIX, FRW_SSDP_TARGET_ROOT_DEVICE);
  }
  if (all || target == udn) answer(udn, udn);
  if (all || target == device.GetType()) answer(udn + "::" + device.GetType(), device.GetType());
  for (const FRW_Service* service : device.GetServices()) {
    if (all || target == service->GetServiceType()) {
      answer(udn + "::" + service->GetServiceType(), service->GetServiceType());
    }
  }
  for (const FRW_DeviceDataReference& embedded : device.GetEmbeddedDevices()) {
    (void)SendSsdpSearchResponse(*embedded, response, socket, searchTarget, destination);
  }
  return TMV_SUCCESS;
}

bool FRW_DeviceHost::AnswersSearchTarget(const FRW_DeviceData& device,
                                         const TMV_String& searchTarget) {
  if (searchTarget == FRW_SSDP_TARGET_ALL) return true;
  if (searchTarget == FRW_SSDP_TARGET_ROOT_DEVICE && device.GetParentUuid().IsEmpty()) return true;
  // "uuid:" and the UUID, compared without building the text per datagram.
  if (searchTarget.StartsWith(FRW_SSDP_UUID_PREFIX) &&
      device.GetUuid() == searchTarget.GetChars() + std::strlen(FRW_SSDP_UUID_PREFIX)) {
    return true;
  }
  if (searchTarget == device.GetType()) return true;
  for (const FRW_Service* service : device.GetServices()) {
    if (searchTarget == service->GetServiceType()) return true;
  }
  for (const FRW_DeviceDataReference& embedded : device.GetEmbeddedDevices()) {
    if (AnswersSearchTarget(*embedded, searchTarget)) return true;
  }
  return false;
}

// ---- Searches ----

TMV_Result FRW_DeviceHost::OnSsdpPacket(TMV_HttpRequest& request,
                                        const TMV_HttpRequestContext& context) {
  // Announcements, this host's own looped back by the group included, are
  // not for a device.
  if (request.GetMethod() != FRW_SSDP_METHOD_SEARCH) return TMV_FAILURE;
  const TMV_HttpHeaderList& headers = request.GetHeaders();
  const TMV_String* searchTarget = headers.GetHeaderValue(FRW_SSDP_HEADER_ST);
  if (searchTarget == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  const TMV_String* man = headers.GetHeaderValue(FRW_SSDP_HEADER_MAN);
  if (request.GetUrl().ToRequestString(true) != FRW_SSDP_TARGET ||
      request.GetProtocol() != FRW_SSDP_PROTOCOL || man == nullptr ||
      man->Compare(FRW_SSDP_MAN_DISCOVER, true) != 0) {
    return TMV_FAILURE;
  }
  const TMV_String* mxText = headers.GetHeaderValue(FRW_SSDP_HEADER_MX);
  if (mxText == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  uint32_t mx = 0;
  TMV_Result result = TMV_ParseInteger32U(mxText->GetChars(), mx);
  if (TMV_Failed(result)) return result;

  const TMV_SocketAddress& requester = context.GetRemoteAddress();
  if (FRW_SsdpSourceFilter::IsNeverAnswered(requester)) return TMV_ERROR_PERMISSION_DENIED;
  if (m_taskManager.IsNull()) return TMV_ERROR_INVALID_STATE;
  // Checked before the interfaces are listed, so a flood past the limit
  // costs no listing per datagram. Threads of done answers that have
  // exited are joined without waiting, so a search their places keep out
  // finds room as soon as it may.
  PendingRoom room = GetPendingRoom(requester, searchTarget->GetChars());
  if (room == PendingRoom::kAfterExitedAnswers || room == PendingRoom::kAfterEndingAnswers) {
    if (m_taskManager->JoinExitedTasks() > 0) {
      room = GetPendingRoom(requester, searchTarget->GetChars());
    }
  }
  if (room == PendingRoom::kNone || room == PendingRoom::kAfterExitedAnswers) {
    return TMV_ERROR_WOULD_BLOCK;
  }
  // A host's control points search for gateways, media servers and more:
  // those searches must not spend the share its renderer search needs.
  if (!AnswersSearchTarget(*this, *searchTarget)) return TMV_ERROR_NO_SUCH_ITEM;
  {
    FRW_ChosenInterfaces interfaces;
    if (TMV_Failed(interfaces.List(true)) ||
        !FRW_SsdpSourceFilter::IsAnswerable(requester, interfaces.Get())) {
      return TMV_ERROR_PERMISSION_DENIED;
    }
  }
  uint64_t place = 0;
  result = ReservePendingSearch(requester, searchTarget->GetChars(), place);
  if (TMV_Failed(result)) return result;

  const TMV_TimeStamp delay = GetSearchDelay(mx, m_timings.maxSearchDelaySeconds,
                                             static_cast<uint32_t>(TMV_System::GetRandomInteger()));
  FRW_SsdpDeviceSearchResponseTask* task = new FRW_SsdpDeviceSearchResponseTask(
      this, requester, context.GetLocalAddress(), searchTarget->GetChars());
  task->HoldPendingPlace(place);
  // Deleted only once its thread has ended and been joined, so each answer
  // thread holds a place, in its address's share too, for its whole life.
  task->DeleteAfterThreadEnds();
  // The manager has no limit, so the start never waits for a place. A
  // task that cannot start has been deleted, giving its place back.
  return m_taskManager->StartTask(task, &delay, true);
}

TMV_TimeStamp FRW_DeviceHost::GetSearchDelay(uint32_t mx, uint32_t maxSeconds, uint32_t random) {
  const uint32_t span = mx < maxSeconds ? mx : maxSeconds;
  if (span == 0) return TMV_TimeStamp();
  return TMV_TimeStamp::FromSeconds(random % span);
}

FRW_DeviceHost::PendingRoom FRW_DeviceHost::GetPendingRoomLocked(const TMV_SocketAddress& requester,
                                                                 const char* searchTarget) const {
  int32_t held = 0;
  int32_t heldByAddress = 0;
  int32_t pending = 0;  // answers not done yet
  int32_t pendingByAddress = 0;
  for (const PendingSearch& search : m_pendingSearches) {
    // The address is compared without its scope id: a host that reaches
    // the device over two links gets one share, and two hosts that share
    // a link-local address on two links, which is rare, share one.
    const bool sameAddress = search.requester.GetIpAddress() == requester.GetIpAddress();
    ++held;
    if (sameAddress) ++heldByAddress;
    if (search.finished) continue;
    ++pending;
    if (sameAddress) ++pendingByAddress;
    // A repeated search is answered once: searchers send each search two
    // or three times. Once answered, a new search is answered again.
    if (search.requester == requester && search.searchTarget == searchTarget) {
      return PendingRoom::kNone;
    }
  }
  if (held < FRW_SSDP_MAX_PENDING_ANSWERS &&
      heldByAddress < FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER) {
    return PendingRoom::kFree;
  }
  if (pending >= FRW_SSDP_MAX_PENDING_ANSWERS ||
      pendingByAddress >= FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER) {
    return PendingRoom::kNone;
  }
  // Places of done answers free as soon as their threads end: a host that
  // was answered a moment ago must find its whole share then, and may
  // wait for its own answers' threads while its budget lasts. Other
  // addresses' answers, or a budget spent, never hold the listener: a
  // host searching from fresh ports would otherwise make it wait for each
  // of its searches.
  const int32_t doneByAddress = heldByAddress - pendingByAddress;
  if (held - doneByAddress < FRW_SSDP_MAX_PENDING_ANSWERS &&
      GetWaitBudgetLocked(requester.GetIpAddress(), TMV_Deadline::Now()).ToNanoseconds() > 0) {
    return PendingRoom::kAfterEndingAnswers;
  }
  return PendingRoom::kAfterExitedAnswers;
}

FRW_DeviceHost::PendingRoom FRW_DeviceHost::GetPendingRoom(const TMV_SocketAddress& requester,
                                                           const char* searchTarget) const {
  TMV_MutexLocker lock(m_pendingLock);
  return GetPendingRoomLocked(requester, searchTarget);
}

TMV_TimeStamp FRW_DeviceHost::GetWaitBudgetLocked(const TMV_IpAddress& address,
                                                  TMV_TimeStamp now) const {
  const TMV_TimeStamp budget = TMV_TimeStamp::FromMilliseconds(FRW_SSDP_ENDING_ANSWER_WAIT_MS);
  const TMV_TimeStamp window = TMV_TimeStamp::FromMilliseconds(FRW_SSDP_ENDING_ANSWER_WINDOW_MS);
  for (const AddressWaits& waits : m_addressWaits) {
    if (!(waits.address == address) || now - waits.windowStart >= window) continue;
    if (waits.spent >= budget) return TMV_TimeStamp();
    return budget - waits.spent;
  }
  return budget;
}

void FRW_DeviceHost::ChargeWaitLocked(const TMV_IpAddress& address, TMV_TimeStamp began,
                                      TMV_TimeStamp now) {
  const TMV_TimeStamp window = TMV_TimeStamp::FromMilliseconds(FRW_SSDP_ENDING_ANSWER_WINDOW_MS);
  AddressWaits* found = nullptr;
  TMV_List<AddressWaits>::Node* node = m_addressWaits.GetFirstNode();
  while (node != nullptr) {
    TMV_List<AddressWaits>::Node* const next = node->GetNext();
    AddressWaits& waits = node->GetItem();
    if (waits.address == address) {
      found = &waits;
    } else if (now - waits.windowStart >= window || !HoldsPlaceLocked(waits.address)) {
      // Other addresses' budgets are forgotten once their window is over,
      // or once they hold no place (only an address holding places
      // waits): so there are never more records than addresses holding
      // places, however many addresses a peer searches from.
      (void)m_addressWaits.Erase(node);  // a node of this list: always 0
    }
    node = next;
  }
  if (found == nullptr) {
    (void)m_addressWaits.Add(AddressWaits{address, now, TMV_TimeStamp()});
    found = &m_addressWaits.GetLastNode()->GetItem();
  } else if (now - found->windowStart >= window) {
    found->windowStart = now;
    found->spent = TMV_TimeStamp();
  }
  found->spent = found->spent + (now - began);
}

bool FRW_DeviceHost::HoldsPlaceLocked(const TMV_IpAddress& address) const {
  for (const PendingSearch& search : m_pendingSearches) {
    if (search.requester.GetIpAddress() == address) return true;
  }
  return false;
}

TMV_Result FRW_DeviceHost::ReservePendingSearch(const TMV_SocketAddress& requester,
                                                const char* searchTarget, uint64_t& place) {
  const TMV_IpAddress& address = requester.GetIpAddress();
  TMV_TimeStamp began;
  TMV_Deadline deadline;
  bool waiting = false;
  for (;;) {
    // Read before the look, so that a thread ending between the look and
    // the wait below is not missed.
    const int32_t seen = m_taskManager->GetChangeCount();
    {
      TMV_MutexLocker lock(m_pendingLock);
      const PendingRoom room = GetPendingRoomLocked(requester, searchTarget);
      if (room == PendingRoom::kFree) {
        place = ++m_nextPlace;
        // Always 0; memory exhaustion throws.
        (void)m_pendingSearches.Add(
            PendingSearch{place, requester, TMV_String(searchTarget), false});
        if (waiting) ChargeWaitLocked(address, began, TMV_Deadline::Now());
        return TMV_SUCCESS;
      }
      if (room != PendingRoom::kAfterEndingAnswers) {
        if (waiting) ChargeWaitLocked(address, began, TMV_Deadline::Now());
        return TMV_ERROR_WOULD_BLOCK;
      }
      if (!waiting) {
        // The budget is charged once the wait is over, so every look of
        // this wait finds it as it began.
        waiting = true;
        began = TMV_Deadline::Now();
        deadline = TMV_Deadline::After(GetWaitBudgetLocked(address, began));
      }
    }
    // The address's own answers, already sent, stand in the way: their
    // threads only leave the task manager, delete the exited tasks they
    // claimed there (the manager's and the pending-search lock, neither
    // held here) and return; joined here, they give their places back.
    // The budget bounds the wait on a loaded machine, where an ending
    // thread may wait a while for a core.
    const int32_t remainingMs = deadline.GetRemainingMilliseconds();
    // A time-out or a stop refuses the search; anything else looks again.
    if (remainingMs == 0 || TMV_Failed(m_taskManager->JoinEndedTasks(seen, remainingMs))) {
      TMV_MutexLocker lock(m_pendingLock);
      ChargeWaitLocked(address, began, TMV_Deadline::Now());
      return TMV_ERROR_WOULD_BLOCK;
    }
  }
}

void FRW_DeviceHost::FinishPendingSearch(uint64_t place) {
  TMV_MutexLocker lock(m_pendingLock);
  for (PendingSearch& pending : m_pendingSearches) {
    if (pending.place == place) pending.finished = true;
  }
}

void FRW_DeviceHost::EndPendingSearch(uint64_t place) {
  TMV_MutexLocker lock(m_pendingLock);
  for (TMV_List<PendingSearch>::Node* node = m_pendingSearches.GetFirstNode(); node != nullptr;
       node = node->GetNext()) {
    if (node->GetItem().place == place) {
      (void)m_pendingSearches.Erase(node);  // a node of this list: always 0
      return;
    }
  }
}

int32_t FRW_DeviceHost::GetPendingSearchCount() const {
  TMV_MutexLocker lock(m_pendingLock);
  int32_t pending = 0;
  for (const PendingSearch& search : m_pendingSearches) {
    if (!search.finished) ++pending;
  }
  return pending;
}

int32_t FRW_DeviceHost::GetHeldAnswerPlaceCount() const {
  TMV_MutexLocker lock(m_pendingLock);
  return m_pendingSearches.GetItemCount();
}

// ---- Icons ----

TMV_Result FRW_DeviceHost::AddIconFromFile(const FRW_DeviceIcon& icon, const char* fileRoot,
                                           const char* urlRoot) {
  if (fileRoot == nullptr || urlRoot == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (m_httpServer.IsNull()) return TMV_ERROR_INVALID_STATE;
  const TMV_String path = MakeAbsoluteUrl(icon.GetUrl().GetChars()).GetPath();
  if (!path.StartsWith(urlRoot)) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_Result result = AddIcon(icon);
  if (TMV_Failed(result)) return result;
  return m_httpServer->AddRequestHandler(new TMV_HttpFileRequestHandler(urlRoot, fileRoot),
                                         path.GetChars(), false, true);
}

TMV_Result FRW_DeviceHost::AddIconFromData(const FRW_DeviceIcon& icon, const void* data,
                                           uint32_t size, bool copy) {
  if (data == nullptr && size != 0) return TMV_ERROR_INVALID_PARAMETERS;
  if (m_httpServer.IsNull()) return TMV_ERROR_INVALID_STATE;
  const TMV_String path = MakeAbsoluteUrl(icon.GetUrl().GetChars()).GetPath();
  TMV_Result result = AddIcon(icon);
  if (TMV_Failed(result)) return result;
  return m_httpServer->AddRequestHandler(
      new TMV_HttpStaticRequestHandler(data, size, icon.GetMimeType().GetChars(), copy),
      path.GetChars(), false, true);
}

// ---- FRW_HttpRequestHandler ----

TMV_Result FRW_HttpRequestHandler::SetupResponse(TMV_HttpRequest& request,
                                                 const TMV_HttpRequestContext& context,
                                                 TMV_HttpResponse& response) {
  if (m_device == nullptr) return TMV_ERROR_INVALID_STATE;
  return m_device->SetupResponse(request, context, response);
}

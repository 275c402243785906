// A UPnP device that runs on the network: it owns the HTTP server through
// which its description, SCPDs, control and event URLs are served and the
// task manager of its announce and search-answer tasks, answers the SSDP
// searches the controller's listen tasks hand it, and announces itself.
// The media renderer derives from it. Request routing and the control and
// eventing requests are implemented in FRW_DeviceHostRequests.cpp.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/text/TMV_String.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_DeviceData.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/http/FRW_HttpExchangeHandler.h"
#include "upnp/ssdp/FRW_SsdpListenTask.h"
#include "upnp/ssdp/FRW_SsdpSender.h"

class FRW_HttpRequestContext;
class FRW_HttpServer;
class FRW_Service;
class FRW_SsdpListenTaskGroup;

// The device's IP modes: which families it announces and answers on.
enum : int32_t {
  FRW_IP_MODE_BOTH = 0,
  FRW_IP_MODE_IPV4_ONLY = 1,
  FRW_IP_MODE_IPV6_ONLY = 2,
};

// The times of discovery. Settable before Start, so that tests take
// milliseconds; the defaults are the system's.
struct FRW_DeviceHostTimings {
  // The pause after each alive or update packet.
  TMV_TimeStamp announcePacketPause = TMV_TimeStamp::FromMilliseconds(50);
  // Between the first byebye pass and the first alive pass.
  TMV_TimeStamp byeByePause = TMV_TimeStamp::FromMilliseconds(200);
  // An M-SEARCH with MX above 0 is answered after a random whole number of
  // seconds below min(MX, this).
  uint32_t maxSearchDelaySeconds = 5;
};

class FRW_DeviceHost : public FRW_DeviceData,
                       public FRW_SsdpPacketListener,
                       public FRW_HttpExchangeHandler {
 public:
  // The description URL has no host, port 0 and the given path; the lease
  // is the default device lease. With showIp the friendly name gets the
  // host's first address in brackets. port 0 asks for a random port;
  // portRebind lets a configured port that cannot be bound fall back to a
  // random one.
  //
  // Threads: Start, Stop and the setters run on the controller's thread (in
  // the system, under its lock); OnSsdpPacket on the listen tasks'
  // threads; the announce and search-answer tasks on their own; the HTTP
  // operations on the connection tasks' threads. Between Start and Stop
  // the device's data does not change.
  FRW_DeviceHost(const char* descriptionPath, const char* uuid, const char* deviceType,
                 const char* friendlyName, bool showIp, uint16_t port, bool portRebind);
  // Releases the HTTP server, then the task manager (which stops and waits
  // for the device's tasks), then the device data. A started device must
  // have been stopped: the listen tasks would otherwise still call it.
  ~FRW_DeviceHost() override;

  // ---- Settings, before Start ----

  // Announce by IPv4 broadcast instead of multicast; off by default.
  virtual void SetBroadcast(bool broadcast);
  // Send a byebye pass before the first alive pass; on by default.
  virtual void SetByeByeFirst(bool byeByeFirst);
  // The HTTP port asked for; after a Start the port bound.
  virtual uint16_t GetPort() const;

  void SetIpMode(int32_t ipMode) { m_ipMode = ipMode; }
  int32_t GetIpMode() const { return m_ipMode; }
  bool GetBroadcast() const { return m_broadcast; }
  bool GetByeByeFirst() const { return m_byeByeFirst; }
  void SetTimings(const FRW_DeviceHostTimings& timings) { m_timings = timings; }
  const FRW_DeviceHostTimings& GetTimings() const { return m_timings; }

  // ---- Discovery ----

  // One datagram a listen task received. Accepted only as an M-SEARCH with
  // an "ST" header, target "*", protocol "HTTP/1.1", MAN "ssdp:discover"
  // (in double quotes, letter case ignored) and an all-digit MX below
  // 2^32; then from a source that may be answered
  // (FRW_SsdpSourceFilter::IsAnswerable over the interfaces listed with
  // loopback); then only while fewer than FRW_SSDP_MAX_PENDING_ANSWERS
  // answer places are held, fewer than
  // FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER by the requester's address on
  // any port (its IPv6 scope id not compared), and no answer for the same
  // requester address, port and target is waiting or being sent. A place
  // is held from acceptance until its answer's thread has ended and been
  // joined, so the places bound the answer threads and an address's share
  // bounds its own. Threads of done answers that have exited are joined
  // first, without waiting. A search refused only for its own address's
  // places whose answers are done, their threads still ending, waits for
  // those threads and looks again, so an address just answered has its
  // whole share at once; but an address's searches keep the listener
  // waiting at most FRW_SSDP_ENDING_ANSWER_WAIT_MS in all within
  // FRW_SSDP_ENDING_ANSWER_WINDOW_MS, so a host searching from fresh
  // ports cannot make it wait for each of its searches, and a search
  // never waits for other addresses' answers. An accepted search
  // starts its answer task after a random whole number of seconds below
  // min(MX, 5) (at once for MX 0) and gives 0.
  // Drops: TMV_FAILURE for another method, target, protocol or MAN;
  // TMV_ERROR_INVALID_PARAMETERS without "ST" or for a missing or
  // non-digit MX; TMV_ERROR_OVERFLOW for an MX of 2^32 or more;
  // TMV_ERROR_PERMISSION_DENIED for a source not answered;
  // TMV_ERROR_WOULD_BLOCK while the places are full, the address holds
  // its share or the same one is pending; TMV_ERROR_NO_SUCH_ITEM for a
  // target no answer matches (it would hold a place, and its address's
  // share, for nothing); TMV_ERROR_INVALID_STATE while stopped. It runs
  // under the listen task's listener lock, so it never waits on the
  // network or for an answer still to be sent: its one wait is for the
  // ends of threads whose answers are done, which only leave the task
  // manager (deleting there the exited tasks they claimed) and return,
  // taking no lock it holds (the device's Stop waits for the listener lock
  // before it stops the tasks), within the address's budget above.
  TMV_Result OnSsdpPacket(TMV_HttpRequest& request, const TMV_HttpRequestContext& context) override
      TMV_EXCLUDES(m_pendingLock);
  // Sends this device's answers for the target through the socket
  // (SendSsdpSearchResponse). Always 0.
  virtual TMV_Result RespondToSearch(TMV_HttpResponse& response, TMV_UdpSocket& socket,
                                     const char* searchTarget,
                                     const TMV_SocketAddress* destination);

  // Sends the device's NOTIFY packets through the socket to the request
  // URL's host and port (the scope id put on an IPv6 address when not 0):
  // for a root device the "upnp:rootdevice" packet, then its UUID, its
  // type, each service's type, then each embedded device's packets
  // likewise. After each alive or update packet it sleeps the pause. An
  // update needs a next boot id: TMV_ERROR_INTERNAL, with nothing sent,
  // without one. A destination that does not parse is returned before
  // anything is sent; failed sends are not reported.
  static TMV_Result Announce(FRW_DeviceData& device, TMV_HttpRequest& request,
                             TMV_UdpSocket& socket, FRW_SsdpAnnounceType type, uint32_t scopeId,
                             TMV_TimeStamp packetPause = TMV_TimeStamp::FromMilliseconds(50));
  // Sends every answer of the device for the search target through the
  // socket, to the destination or (null) to the socket's peer: with
  // "BOOTID.UPNP.ORG" and, while not 0, "CONFIGID.UPNP.ORG". "ssdp:all"
  // matches every answer; otherwise the target must equal "upnp:rootdevice"
  // (root devices), "uuid:" and the UUID, the device type or a service type
  // exactly, letter case included. Embedded devices follow. Always 0.
  static TMV_Result SendSsdpSearchResponse(FRW_DeviceData& device, TMV_HttpResponse& response,
                                           TMV_UdpSocket& socket, const char* searchTarget,
                                           const TMV_SocketAddress* destination);
  // Whether SendSsdpSearchResponse sends the device or one of its
  // embedded devices any answer for the target.
  static bool AnswersSearchTarget(const FRW_DeviceData& device, const TMV_String& searchTarget);

  // The pause between two alive passes for a lease L (whole seconds):
  // max(L/2 - 10 s, L/4), at least 1 s; 30 s for L = 0. The 10 s margin of
  // L/2 - 10 alone leaves nothing of the short leases a device may have.
  static TMV_TimeStamp GetAnnounceRepeatInterval(TMV_TimeStamp lease);

  // The wait before answering a search: 0 for MX 0, otherwise the random
  // number modulo min(MX, maxSeconds) in whole seconds, so below both.
  static TMV_TimeStamp GetSearchDelay(uint32_t mx, uint32_t maxSeconds, uint32_t random);

  // The answers waiting or being sent.
  int32_t GetPendingSearchCount() const TMV_EXCLUDES(m_pendingLock);
  // The answer places held: those answers, and the done ones whose task
  // has not been deleted yet. A place frees only when its task is
  // deleted, after its thread has ended and been joined: by the task
  // manager when another of its tasks ends after this thread has exited,
  // by a search that needs the place (OnSsdpPacket joins the thread once
  // it has exited, or waits for it as its rule allows), or by the
  // device's Stop. So a done answer may hold its place
  // after its thread is gone, until one of those comes.
  int32_t GetHeldAnswerPlaceCount() const TMV_EXCLUDES(m_pendingLock);
  // Called by an answer task when its answer is done: the same search may
  // be taken again, while its place stays held. For the task only.
  void FinishPendingSearch(uint64_t place) TMV_EXCLUDES(m_pendingLock);
  // Called when an answer task is deleted, after its thread has ended and
  // been joined: its place frees. For the task only.
  void EndPendingSearch(uint64_t place) TMV_EXCLUDES(m_pendingLock);

  // ---- Icons ----

  // Adds the icon and registers a handler for its URL path on the running
  // HTTP server: files below the file root for paths below the URL root
  // (the icon's URL path must begin with it, else
  // TMV_ERROR_INVALID_PARAMETERS), or the bytes given (copied when asked).
  // TMV_ERROR_INVALID_STATE without a running server.
  virtual TMV_Result AddIconFromFile(const FRW_DeviceIcon& icon, const char* fileRoot,
                                     const char* urlRoot);
  virtual TMV_Result AddIconFromData(const FRW_DeviceIcon& icon, const void* data, uint32_t size,
                                     bool copy);

  // ---- Lifecycle ----

  // The derived device creates its services and adds them.
  virtual TMV_Result CreateServices() = 0;
  // Adds no icon here. 0.
  virtual TMV_Result CreateIcons();
  // CreateServices, then CreateIcons: the first failure.
  virtual TMV_Result PrepareDevice();
  // Starts the HTTP server (dual stack, then IPv4; the configured port, then
  // a random one in 1024..2047; reused addresses), takes its port into the
  // description URL, prepares the device, registers the request handler for
  // "/" and below, starts the announce task 0-99 ms later and registers
  // with every listen task of the group. TMV_ERROR_INVALID_STATE when
  // started or without UUID; the server's or the preparation's failure,
  // with everything made so far let go and the device stopped. Takes the
  // services lock (CreateServices adds the services under it).
  virtual TMV_Result Start(FRW_SsdpListenTaskGroup& group) TMV_EXCLUDES(GetServicesLock());
  // Leaves every listen task of the group, stops the device's tasks and
  // its HTTP server, sends one byebye pass over every interface (loopback
  // included), deletes the services and lets the server and the task
  // manager go. TMV_ERROR_INVALID_STATE when not started. Waits for the
  // connection tasks, whose actions may push (the services lock), and for
  // the search-answer tasks, whose ends take the pending-search lock.
  virtual TMV_Result Stop(FRW_SsdpListenTaskGroup& group)
      TMV_EXCLUDES(GetServicesLock(), m_pendingLock);
  bool IsStarted() const { return m_started; }

  // ---- State pushes (FRW_DeviceHostState.cpp) ----

  // Finds the first service of the type and sets its state variable, under
  // the services lock, so that a push from any thread never meets a service
  // a stop, start or restart is deleting. TMV_ERROR_NO_SUCH_ITEM while the
  // device has no such service (before its first start, while stopped);
  // else the service's answer. Never waits for tasks or the network.
  TMV_Result SetStateVariable(const char* serviceType, const char* name, const char* value)
      TMV_EXCLUDES(GetServicesLock());

  // ==== Request routing, control and eventing requests ====
  // Implemented in FRW_DeviceHostRequests.cpp. Each runs on the thread of
  // the connection task that read the request; several may run at once.
  // Each takes the request (its body, when present, already in memory),
  // the context with the local and remote addresses and a response with
  // status 200 "OK", and returns 0 to send the response as filled; a
  // failure makes the connection task answer 404 (TMV_ERROR_NO_SUCH_ITEM),
  // 403 (TMV_ERROR_PERMISSION_DENIED) or 500 (any other).

  // Sets "Server", then routes by method: POST to HandleControlRequest,
  // SUBSCRIBE and UNSUBSCRIBE to HandleEventRequest, GET and HEAD to
  // ServeScpd, ServeDescription or ServeOtherGet by path; any other method
  // 405 "Bad Request".
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override TMV_EXCLUDES(GetServicesLock());
  // One action of a control request. Records 401 "Invalid Action" and
  // returns TMV_FAILURE here; the derived device overrides it. An action
  // may push state (the services lock), so none is held.
  virtual TMV_Result OnAction(const TMV_Reference<FRW_Action>& action,
                              FRW_HttpRequestContext& context) TMV_EXCLUDES(GetServicesLock());
  // The description document as "text/xml; charset=\"utf-8\"".
  virtual TMV_Result ServeDescription(TMV_HttpRequest& request,
                                      const TMV_HttpRequestContext& context,
                                      TMV_HttpResponse& response);
  // The service's SCPD as "text/xml; charset=\"utf-8\"";
  // TMV_ERROR_INVALID_PARAMETERS without a service.
  virtual TMV_Result ServeScpd(FRW_Service* service, TMV_HttpRequest& request,
                               const TMV_HttpRequestContext& context, TMV_HttpResponse& response);
  // Any other path: TMV_ERROR_NO_SUCH_ITEM.
  virtual TMV_Result ServeOtherGet(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                                   TMV_HttpResponse& response);
  // A SOAP action: every outcome is an answer of its own. Always 0.
  virtual TMV_Result HandleControlRequest(TMV_HttpRequest& request,
                                          const TMV_HttpRequestContext& context,
                                          TMV_HttpResponse& response)
      TMV_EXCLUDES(GetServicesLock());
  // SUBSCRIBE and UNSUBSCRIBE. Always 0.
  virtual TMV_Result HandleEventRequest(TMV_HttpRequest& request,
                                        const TMV_HttpRequestContext& context,
                                        TMV_HttpResponse& response);
  // Once the 200 response to a new subscription has been written, or its
  // writing failed, lets the subscription's initial event go
  // (FRW_Service::ReleaseInitialEvent), so that it never reaches the
  // subscriber before the SID does.
  void ResponseWritten(const TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                       const TMV_HttpResponse& response, TMV_Result written) override;
  // ==== End of request routing ====

 protected:
  // The manager of the device's tasks while started (the services'
  // eventing starts its tasks in it); empty while stopped.
  const TMV_Reference<FRW_TaskManager>& GetTaskManager() const { return m_taskManager; }
  // The running HTTP server; empty while stopped.
  const TMV_Reference<FRW_HttpServer>& GetHttpServer() const { return m_httpServer; }

 private:
  // One answer place: its answer waiting or being sent, or done while the
  // thread that sent it has not yet been joined.
  struct PendingSearch {
    uint64_t place;
    TMV_SocketAddress requester;
    TMV_String searchTarget;
    bool finished;
  };
  // How long one address's searches have kept the listener waiting for
  // their answers' threads in the window that began at windowStart (on
  // the monotonic clock).
  struct AddressWaits {
    TMV_IpAddress address;
    TMV_TimeStamp windowStart;
    TMV_TimeStamp spent;
  };

  // Makes and starts the HTTP server, trying the addresses and ports in
  // order; the last failure when none starts.
  TMV_Result StartHttpServer();
  // Whether a new answer would find a place.
  enum class PendingRoom {
    kFree,
    // Full of answers not done, or the same answer is pending.
    kNone,
    // Places whose answers are done stand in the way, and the search may
    // not wait for their threads: only those that have exited already
    // make room.
    kAfterExitedAnswers,
    // The address's own done answers alone stand in the way, and its
    // wait budget is not spent: the search may wait for their threads.
    kAfterEndingAnswers,
  };
  // Takes a place for an answer and names it: 0, or TMV_ERROR_WOULD_BLOCK
  // when the places are full, the requester's address holds its share or
  // the same answer is pending. When only the address's own done answers
  // stand in the way, waits for their threads to be joined and their
  // places to free first, for what is left of the address's budget: an
  // address's searches keep the listener waiting at most
  // FRW_SSDP_ENDING_ANSWER_WAIT_MS in all within a window of
  // FRW_SSDP_ENDING_ANSWER_WINDOW_MS.
  TMV_Result ReservePendingSearch(const TMV_SocketAddress& requester, const char* searchTarget,
                                  uint64_t& place) TMV_EXCLUDES(m_pendingLock);
  // What is left of the address's wait budget at now; 0 once spent.
  TMV_TimeStamp GetWaitBudgetLocked(const TMV_IpAddress& address, TMV_TimeStamp now) const
      TMV_REQUIRES(m_pendingLock);
  // Charges the address's budget with a wait from began to now, in a new
  // window once the last one is over, and forgets the other addresses
  // whose window is over or that hold no place.
  void ChargeWaitLocked(const TMV_IpAddress& address, TMV_TimeStamp began, TMV_TimeStamp now)
      TMV_REQUIRES(m_pendingLock);
  // Whether the address holds any answer place.
  bool HoldsPlaceLocked(const TMV_IpAddress& address) const TMV_REQUIRES(m_pendingLock);
  // Whether a new answer would find a place, without taking one.
  PendingRoom GetPendingRoom(const TMV_SocketAddress& requester, const char* searchTarget) const
      TMV_EXCLUDES(m_pendingLock);
  // The same; caller must hold m_pendingLock.
  PendingRoom GetPendingRoomLocked(const TMV_SocketAddress& requester,
                                   const char* searchTarget) const TMV_REQUIRES(m_pendingLock);
  // Everything Start made, let go: used by Stop and by a failed Start.
  void ReleaseStarted();

  // Written by Start and Stop on the controller's thread. The listen
  // tasks, the device's tasks and the HTTP tasks read them only while the
  // device is registered or started: registering under the listen tasks'
  // locks, and starting the tasks, orders the writes before their reads.
  TMV_Reference<FRW_TaskManager> m_taskManager;  // thread-safe handle
  TMV_Reference<FRW_HttpServer> m_httpServer;    // thread-safe handle
  bool m_broadcast = false;                      // before Start
  uint16_t m_port;                               // asked for; after Start the bound port
  const bool m_portRebind;
  bool m_byeByeFirst = true;            // before Start
  bool m_started = false;               // the controller's thread only
  int32_t m_ipMode = FRW_IP_MODE_BOTH;  // before Start
  FRW_DeviceHostTimings m_timings;      // before Start

  // A leaf: nothing else is locked while it is held, and nothing is
  // waited for. Taken under a listen task's listener lock (OnSsdpPacket)
  // and by answer tasks' destructors on whichever thread deletes them.
  mutable TMV_Mutex m_pendingLock;
  TMV_List<PendingSearch> m_pendingSearches TMV_GUARDED_BY(m_pendingLock);
  // One per address that waited within a window and held places at the
  // last charge: only an address holding places waits, and each charge
  // forgets the others, so there are at most one more records than
  // places.
  TMV_List<AddressWaits> m_addressWaits TMV_GUARDED_BY(m_pendingLock);
  uint64_t m_nextPlace TMV_GUARDED_BY(m_pendingLock) = 0;
};

// The request handler Start registers on the HTTP server for "/" and
// below: it leads every request into the device's SetupResponse.
class FRW_HttpRequestHandler : public FRW_HttpExchangeHandler {
 public:
  // The device is not owned; it outlives the server that owns this
  // handler (Stop stops and lets the server go first).
  explicit FRW_HttpRequestHandler(FRW_HttpExchangeHandler* device) : m_device(device) {}
  ~FRW_HttpRequestHandler() override = default;

  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override;
  // Forwards to the device.
  void ResponseWritten(const TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                       const TMV_HttpResponse& response, TMV_Result written) override;

 private:
  FRW_HttpExchangeHandler* const m_device;  // not owned; see the constructor
};

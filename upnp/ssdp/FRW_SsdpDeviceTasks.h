// The tasks that carry a device's SSDP traffic: the announce task, which
// repeats the device's NOTIFY passes from Start to Stop, and the answer
// task, which answers one accepted M-SEARCH after its random delay. Both
// run in the device's task manager, started auto-destroying, so the
// device's Stop ends them.
#pragma once

#include <cstdint>

#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_String.h"
#include "upnp/core/FRW_ThreadTask.h"

class FRW_DeviceHost;

// Threads: built on the starting thread; DoRun on its own.
class FRW_SsdpDeviceAnnounceTask : public FRW_ThreadTask {
 public:
  // The device is not owned: its task manager, which stops this task,
  // goes before it. byeByeSent: the device sent its start-up byebye pass
  // (SendStartByeBye) just before starting this task.
  FRW_SsdpDeviceAnnounceTask(FRW_DeviceHost* device, TMV_TimeStamp repeatInterval, bool byeByeSent,
                             bool broadcast);

  // The start-up byebye: over the interfaces an alive pass takes, by
  // broadcast first when asked, then by multicast. The device sends it
  // from Start on the starting thread, before it joins the SSDP listeners,
  // so no search is answered before the byebye that would retract it.
  static void SendStartByeBye(FRW_DeviceHost* device, bool broadcast);

  // Each cycle takes the interfaces anew (without loopback; the loopback
  // ones when no other qualifies): the first cycle, after a start-up
  // byebye, waits the device's byebye pause; then an alive pass (by
  // broadcast first when asked, then by multicast); then the repeat
  // interval, counted from the end of the cycle. A failed listing sends
  // nothing that cycle. An abort ends every wait at once.
  void DoRun() override;

 private:
  FRW_DeviceHost* const m_device;  // not owned; see the constructor
  const TMV_TimeStamp m_repeatInterval;
  const bool m_byeByeSent;
  const bool m_broadcast;
};

// Threads: built on the listen task's thread; DoRun on its own; deleted,
// once its thread has ended and been joined, by the thread of a later task
// of the manager to end, by a search that needs its place
// (FRW_DeviceHost::OnSsdpPacket, on a listen task's thread) or by the
// manager's stop (or by the starting thread when the start fails).
class FRW_SsdpDeviceSearchResponseTask : public FRW_ThreadTask {
 public:
  // Copies all four. The device is not owned: its task manager, which
  // stops this task, goes before it.
  FRW_SsdpDeviceSearchResponseTask(FRW_DeviceHost* device, const TMV_SocketAddress& requester,
                                   const TMV_SocketAddress& localAddress, const char* searchTarget);
  // Gives back the device's answer place, when it holds one: the device
  // has the task deleted only once its thread has ended and been joined
  // (FRW_ThreadTask::DeleteAfterThreadEnds), so the place, in its
  // address's share too, is held for the thread's whole life.
  ~FRW_SsdpDeviceSearchResponseTask() override;

  // Marks the task as holding the device's answer place of that name,
  // taken by the caller (FRW_DeviceHost::OnSsdpPacket); before Start.
  void HoldPendingPlace(uint64_t place) {
    m_holdsPlace = true;
    m_place = place;
  }

  // Answers the search. A search that arrived on a socket bound to a
  // specific address is answered from a socket bound there (a group
  // address replaced by the routing's choice toward the requester), unless
  // the IP mode excludes its family; any other, and one whose socket
  // cannot be made, by a pass over the interfaces listed with loopback
  // (FRW_SsdpDeviceSearchResponseInterfaceIterator). Then tells the device
  // the answer is done, so the same search is taken again, and a search
  // this place alone keeps out waits for the thread's end.
  void DoRun() override;

 private:
  // The answer itself.
  void Answer();
  // Answers from a socket bound to the local address; false when no such
  // socket could be made, so the interface pass answers instead.
  bool AnswerFromLocalAddress();
  // Answers by the interface pass.
  void AnswerOnInterfaces();

  FRW_DeviceHost* const m_device;  // not owned; see the constructor
  const TMV_SocketAddress m_requester;
  const TMV_SocketAddress m_localAddress;
  const TMV_String m_searchTarget;
  bool m_holdsPlace = false;  // set before Start
  uint64_t m_place = 0;       // set before Start
};

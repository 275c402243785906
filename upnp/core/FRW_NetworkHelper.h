// Interface selection: which of the interfaces that are up UPnP uses. The
// controller joins its multicast groups on them, the device host announces
// over them and takes its addresses from them, and the interface monitor
// builds its signature from the same choice. The helper is stateless: any
// thread.
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/text/TMV_List.h"

// Answers whether an address equals the one it holds (family and bytes;
// the scope id is not compared).
class TMV_IpAddressFinder {
 public:
  explicit TMV_IpAddressFinder(const TMV_IpAddress& address) : m_address(address) {}
  virtual ~TMV_IpAddressFinder() = default;
  bool operator()(const TMV_IpAddress& address) const { return address == m_address; }

 private:
  TMV_IpAddress m_address;
};

class FRW_NetworkHelper {
 public:
  // Appends the chosen interfaces that are up to the list, in the order the
  // system lists them; the caller owns them and deletes them. withLoopback
  // lets loopback interfaces in beside the others; loopbackOnly chooses
  // only loopback interfaces. 0, or the listing's failure with nothing
  // appended.
  static TMV_Result ListInterfaces(TMV_List<TMV_NetworkInterface*>& interfaces, bool withLoopback,
                                   bool loopbackOnly);

  // The decision for one interface, in this order: it needs an address; it
  // needs multicast and must not be point-to-point (SSDP lives on multicast
  // groups, which a point-to-point link does not serve); loopback counts
  // only when a flag asks for it; any other interface is dropped with
  // loopbackOnly, or when its first address is 0.0.0.0 (IPv4 not yet
  // configured).
  static bool IsChosen(const TMV_NetworkInterface& networkInterface, bool withLoopback,
                       bool loopbackOnly);

  // Appends one address per chosen interface (with loopback ones when
  // includeLoopback; the loopback ones alone when none qualifies): the
  // primary address of its first entry, unless that is 0.0.0.0 or, without
  // includeLoopback, 127.0.0.1. With includeLoopback, 127.0.0.1 is
  // appended at the end when the list lacks it. The listing's failure.
  static TMV_Result GetIPAddresses(TMV_List<TMV_IpAddress>& addresses, bool includeLoopback);
};

// The interfaces UPnP uses for one pass, owned and deleted with the object.
// Every user falls back the same way: a host with nothing but loopback
// still announces, answers and joins there. One thread at a time.
class FRW_ChosenInterfaces {
 public:
  FRW_ChosenInterfaces() = default;
  ~FRW_ChosenInterfaces() { Clear(); }
  FRW_ChosenInterfaces(const FRW_ChosenInterfaces&) = delete;
  FRW_ChosenInterfaces& operator=(const FRW_ChosenInterfaces&) = delete;

  // Replaces the list with the chosen interfaces, loopback ones beside the
  // others when withLoopback; the loopback ones alone when none qualifies.
  // The listing's failure, with the list left empty.
  TMV_Result List(bool withLoopback);
  const TMV_List<TMV_NetworkInterface*>& Get() const { return m_interfaces; }

 private:
  void Clear();

  TMV_List<TMV_NetworkInterface*> m_interfaces;  // owned
};

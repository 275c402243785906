// The operating system's half of the interface list: getifaddrs and the
// interface index of a name. Any thread may call any operation; none keeps
// state.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class TMV_NetworkInterface;
struct ifaddrs;

class TMV_BsdNetworkInterfaces {
 public:
  // As TMV_NetworkInterface::GetNetworkInterfaces.
  static TMV_Result List(TMV_List<TMV_NetworkInterface*>& interfaces);

  // Appends the records of a getifaddrs list to the interfaces, as List
  // does after emptying them. Split out so the conversion can be checked on
  // lists no interface of the test machine has (point-to-point links, odd
  // address fields).
  static void AddEntries(const struct ifaddrs* entries,
                         TMV_List<TMV_NetworkInterface*>& interfaces);

  // The index of the interface with that name, or 0 when there is none.
  static uint32_t GetIndex(const char* name);
  // The name of the interface with that index, or the empty text when there
  // is none.
  static TMV_String GetName(uint32_t index);
};

// The fixed words of SSDP: groups and port, methods, header names, the
// texts of NTS, MAN and the search targets, and the bounds the device keeps
// on what it receives and answers.
#pragma once

#include <cstdint>

// ---- Addresses ----

constexpr uint16_t FRW_SSDP_PORT = 1900;
constexpr const char* FRW_SSDP_IPV4_GROUP = "239.255.255.250";
// The link-local group: announcements and the searches of the link.
constexpr const char* FRW_SSDP_IPV6_LINK_GROUP = "FF02::C";
// The site-local group, joined so that site-wide searches arrive too.
constexpr const char* FRW_SSDP_IPV6_SITE_GROUP = "FF05::C";
// "Host" of every announcement, by family.
constexpr const char* FRW_SSDP_IPV4_HOST = "239.255.255.250:1900";
constexpr const char* FRW_SSDP_IPV6_HOST = "[FF02::C]:1900";

// ---- Messages ----

constexpr const char* FRW_SSDP_METHOD_NOTIFY = "NOTIFY";
constexpr const char* FRW_SSDP_METHOD_SEARCH = "M-SEARCH";
constexpr const char* FRW_SSDP_TARGET = "*";
constexpr const char* FRW_SSDP_PROTOCOL = "HTTP/1.1";

constexpr const char* FRW_SSDP_HEADER_HOST = "Host";
constexpr const char* FRW_SSDP_HEADER_LOCATION = "Location";
constexpr const char* FRW_SSDP_HEADER_CACHE_CONTROL = "Cache-Control";
constexpr const char* FRW_SSDP_HEADER_SERVER = "Server";
constexpr const char* FRW_SSDP_HEADER_EXT = "EXT";
constexpr const char* FRW_SSDP_HEADER_NTS = "NTS";
constexpr const char* FRW_SSDP_HEADER_NT = "NT";
constexpr const char* FRW_SSDP_HEADER_ST = "ST";
constexpr const char* FRW_SSDP_HEADER_USN = "USN";
constexpr const char* FRW_SSDP_HEADER_MAN = "MAN";
constexpr const char* FRW_SSDP_HEADER_MX = "MX";
constexpr const char* FRW_SSDP_HEADER_DATE = "Date";
constexpr const char* FRW_SSDP_HEADER_BOOTID = "BOOTID.UPNP.ORG";
constexpr const char* FRW_SSDP_HEADER_CONFIGID = "CONFIGID.UPNP.ORG";
constexpr const char* FRW_SSDP_HEADER_NEXTBOOTID = "NEXTBOOTID.UPNP.ORG";

constexpr const char* FRW_SSDP_NTS_BYEBYE = "ssdp:byebye";
constexpr const char* FRW_SSDP_NTS_ALIVE = "ssdp:alive";
constexpr const char* FRW_SSDP_NTS_UPDATE = "ssdp:update";
// The MAN of an M-SEARCH, double quotes included.
constexpr const char* FRW_SSDP_MAN_DISCOVER = "\"ssdp:discover\"";

constexpr const char* FRW_SSDP_TARGET_ALL = "ssdp:all";
constexpr const char* FRW_SSDP_TARGET_ROOT_DEVICE = "upnp:rootdevice";
constexpr const char* FRW_SSDP_UUID_PREFIX = "uuid:";
constexpr const char* FRW_SSDP_ROOT_DEVICE_SUFFIX = "::upnp:rootdevice";

// ---- Bounds ----

// What a listen task reads of one datagram; the rest of a longer one is
// lost. SSDP messages are far shorter.
constexpr uint32_t FRW_SSDP_MAX_DATAGRAM = 2000;
// Answer places one device holds at once. A place is held from a search's
// acceptance until its answer thread has ended and been joined, so this
// bounds the answer threads too. Each answer waits up to 4 s on a thread
// of its own, so without a bound a flood of M-SEARCHes with MX 5 would
// hold threads by the thousand.
constexpr int32_t FRW_SSDP_MAX_PENDING_ANSWERS = 32;
// Of those, the places one requester address may hold, whatever its source
// ports, its answers waiting, being sent or done with their threads still
// ending. A search from a fresh port counts as a new searcher, so one host
// sending searches from new ports would otherwise hold every place and
// every answer thread, and leave the other control points unanswered; a
// quarter leaves the rest to other hosts unless a peer floods from more
// than four addresses.
constexpr int32_t FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER = 8;
// A search refused only for its own address's places whose answers are
// done waits for their threads to end (they only leave the task manager),
// then looks again. Such a thread ends within moments when it has a core,
// but on a loaded machine it may wait a while for one, and a host that
// searches from fresh ports always has such places: so an address's
// searches may keep the listener waiting at most this long in all within
// each window below, and are dropped once that is spent. The listener
// then falls no further behind than its socket's receive buffer holds.
constexpr int32_t FRW_SSDP_ENDING_ANSWER_WAIT_MS = 100;
constexpr int32_t FRW_SSDP_ENDING_ANSWER_WINDOW_MS = 1000;
// The receive buffer each SSDP socket asks for, so that it rides out the
// listener's waits and scheduling gaps under a flood: Linux keeps twice
// this, 2 MiB per socket, which holds some 2,500 small datagrams (each
// costs the kernel about 830 bytes, not its length), a quarter of a
// second at 10,000 a second. Asked past the system's cap
// (net.core.rmem_max) when the process may (CAP_NET_ADMIN); otherwise
// the cap bounds it, 208 KiB by default, twice that kept, some 500
// datagrams, until an administrator raises it. The memory is only taken
// while datagrams wait to be read.
constexpr uint32_t FRW_SSDP_RECEIVE_BUFFER = 1024 * 1024;
// An M-SEARCH is answered after a random whole number of seconds below
// min(MX, this).
constexpr uint32_t FRW_SSDP_MAX_SEARCH_DELAY_SECONDS = 5;
// Connecting a UDP socket only fixes its peer, but the call takes a bound.
constexpr int32_t FRW_SSDP_CONNECT_TIMEOUT_MS = 5000;
// The repeat interval of the announcements for a lease of 0.
constexpr int64_t FRW_SSDP_DEFAULT_REPEAT_SECONDS = 30;

// What the system holds for a server's TCP connections, read from
// /proc/net/tcp and tcp6: this network namespace's sockets only, those no
// process holds any more (orphans) included. Only for use inside the test
// network namespace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace quorbel_test {

// The bytes the system holds on the sockets whose local (or remote) port is
// the given one, in one direction: unsent or unacknowledged (the tx_queue
// column), or received and not yet read (rx_queue); how many sockets hold
// some, and the most one holds.
struct KernelQueue {
  uint64_t bytes = 0;
  int sockets = 0;
  uint64_t most = 0;
  // The sockets that have sent their end, it or bytes before it not yet
  // acknowledged (FIN-WAIT-1, CLOSING, LAST-ACK), held by a process or
  // not.
  int endSent = 0;
};

enum class Direction { kSend, kReceive };
// Which end of a socket the port names.
enum class PortOf { kLocal, kRemote };

inline KernelQueue QueuedOnPort(uint16_t port, Direction direction = Direction::kSend,
                                PortOf end = PortOf::kLocal) {
  KernelQueue queue;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(file);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      // sl local_address rem_address st tx_queue:rx_queue ..., in hex.
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const std::string& named = end == PortOf::kLocal ? local : remote;
      const size_t colon = named.rfind(':');
      if (colon == std::string::npos || std::stoul(named.substr(colon + 1), nullptr, 16) != port) {
        continue;
      }
      const size_t split = queues.find(':');
      const uint64_t held = std::stoull(
          direction == Direction::kSend ? queues.substr(0, split) : queues.substr(split + 1),
          nullptr, 16);
      // The kernel's state numbers: 4 FIN-WAIT-1, 9 LAST-ACK, 11 CLOSING.
      const unsigned long number = std::stoul(state, nullptr, 16);
      if (number == 4 || number == 9 || number == 11) ++queue.endSent;
      queue.bytes += held;
      queue.most = std::max(queue.most, held);
      if (held > 0) ++queue.sockets;
    }
  }
  return queue;
}

}  // namespace quorbel_test

// The whole receiver as its users meet it: the real quorbel program (null
// outputs) with a known UUID and port, its process id for the thread and
// descriptor counts, and commands run in the peer namespace where the
// control points live. Header-only; every helper runs inside
// scripts/in-test-netns.
#pragma once

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "receiver/tests/support/ReceiverProcess.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"

namespace quorbel_test {

constexpr const char* kWholeUuid = "5a1e0d17-0000-4000-8000-00000000a017";
constexpr int kWholePort = 39317;

// The program with null outputs and -v; its log and process id in the
// scratch directory. A shell writes its own id and then becomes the program.
class WholeReceiver {
 public:
  explicit WholeReceiver(const std::string& scratch, std::vector<std::string> extra = {})
      : m_pid_file(scratch + "/quorbel.pid"),
        m_process(Arguments(scratch + "/quorbel.pid", std::move(extra)), scratch + "/quorbel.log") {
  }

  // The base URL over IPv4 once the program says it is ready, else empty.
  std::string WaitReady() {
    if (!m_process.WaitForOutput("ready: ")) return std::string();
    return "http://10.77.0.1:" + std::to_string(kWholePort);
  }
  ChildProcess& process() { return m_process; }
  std::string log() const { return m_process.output(); }
  int pid() const { return std::atoi(ReadWholeFile(m_pid_file).c_str()); }

  // Threads of the program, from /proc; -1 when it cannot be read.
  int Threads() const {
    std::string status = ReadWholeFile("/proc/" + std::to_string(pid()) + "/status");
    size_t at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
  }
  // Resident memory in KiB; -1 when it cannot be read.
  long ResidentKib() const {
    std::string status = ReadWholeFile("/proc/" + std::to_string(pid()) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
  }
  // Open descriptors; -1 when they cannot be listed.
  int Descriptors() const {
    DIR* dir = opendir(("/proc/" + std::to_string(pid()) + "/fd").c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
  }

  // SIGTERM and the exit code (-1 when it did not exit).
  int Stop() {
    m_process.Signal(SIGTERM);
    return m_process.WaitForExit();
  }

 private:
  static std::vector<std::string> Arguments(const std::string& pid_file,
                                            std::vector<std::string> extra) {
    std::vector<std::string> all{"/bin/sh",
                                 "-c",
                                 "echo $$ > '" + pid_file + "' && exec \"$@\"",
                                 "sh",
                                 QUORBEL_PROGRAM_PATH,
                                 "--vo",
                                 "null",
                                 "--ao",
                                 "null",
                                 "-v",
                                 "--uuid",
                                 kWholeUuid,
                                 "--port",
                                 std::to_string(kWholePort)};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  std::string m_pid_file;
  ChildProcess m_process;
};

// A shell command line run in the peer namespace.
inline std::string PeerShell(const std::string& command) {
  return "nsenter --net=" + TestPeerNamespace() + " " + command;
}

// The argument vector of a program run in the peer namespace.
inline std::vector<std::string> PeerArguments(std::vector<std::string> command) {
  std::vector<std::string> all{"/usr/bin/nsenter", "--net=" + TestPeerNamespace()};
  all.insert(all.end(), command.begin(), command.end());
  return all;
}

// The link-local IPv6 address of an interface in this namespace, written
// with colons, or empty.
inline std::string LinkLocalOf(const std::string& name) {
  for (const KernelIpv6& entry : KernelIpv6Of(name)) {
    if (entry.address.rfind("fe80", 0) != 0) continue;
    std::string text;
    for (size_t i = 0; i < 32; i += 4) {
      if (i != 0) text += ':';
      text += entry.address.substr(i, 4);
    }
    return text;
  }
  return std::string();
}

}  // namespace quorbel_test

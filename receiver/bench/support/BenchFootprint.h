// What the receiver benchmarks read of a process: its resident memory,
// threads and descriptors, once or settled over about a second; and a bare
// libmpv client with the receiver's options to set the program's idle
// footprint beside. Header-only.
#pragma once

#include <dirent.h>
#include <mpv/client.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "receiver/app/ReceiverPlayback.h"
#include "receiver/bench/support/BenchProcess.h"

namespace quorbel_bench {

struct Footprint {
  long rss_kib = -1;
  long threads = -1;
  long fds = -1;
};

inline Footprint FootprintOf(pid_t pid) {
  Footprint f;
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmRSS:");
  if (at != std::string::npos) f.rss_kib = std::atol(status.c_str() + at + 6);
  at = status.find("Threads:");
  if (at != std::string::npos) f.threads = std::atol(status.c_str() + at + 8);
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir != nullptr) {
    f.fds = 0;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++f.fds;
    }
    closedir(dir);
  }
  return f;
}

// The fewest threads and descriptors over about a second, with the last
// resident memory: read at one instant, a connection's thread and socket
// on their way out or an SSDP announcement's socket count by chance.
inline Footprint SettledFootprint(pid_t pid) {
  Footprint fewest = FootprintOf(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Footprint now = FootprintOf(pid);
    fewest.rss_kib = now.rss_kib;
    fewest.threads = std::min(fewest.threads, now.threads);
    fewest.fds = std::min(fewest.fds, now.fds);
  }
  return fewest;
}

inline std::string Describe(const Footprint& f) {
  return std::to_string(f.rss_kib / 1024) + " MB, " + std::to_string(f.threads) + " threads, " +
         std::to_string(f.fds) + " fds";
}

// A benchmark program whose first argument is this runs as the bare libmpv
// client instead (RunBareLibmpvClient), until it is ended.
constexpr const char kBareLibmpvArgument[] = "--bare-libmpv";

// libmpv with the options the receiver sets (null outputs), initialised and
// idle: says "ready" on standard output, then waits for events until a
// signal ends it.
inline int RunBareLibmpvClient() {
  audio_output = "null";
  video_output = "null";
  mpv_handle* handle = mpv_create();
  if (handle == nullptr) return 1;
  configure_player(handle);
  if (mpv_initialize(handle) < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) (void)mpv_wait_event(handle, -1);  // only the signal ends it
}

// Starts this program as the bare libmpv client (behind the prefix, e.g.
// taskset), and reads its footprint once it has idled as long as the
// receiver's idle figure waits; every figure -1 when it did not start.
inline Footprint BareLibmpvIdleFootprint(const std::string& dir,
                                         std::vector<std::string> argv = {}) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return Footprint();
  argv.push_back(std::string(self, static_cast<size_t>(length)));
  argv.push_back(kBareLibmpvArgument);
  Child client(argv, dir + "/bare-libmpv.log");
  if (!WaitFor([&] { return client.output().find("ready") != std::string::npos; })) {
    return Footprint();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return SettledFootprint(client.pid());
}

}  // namespace quorbel_bench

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
#include <cstring>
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

// libmpv with the options the receiver sets (null outputs), initialised;
// null when it cannot be made.
inline mpv_handle* MakeBareLibmpv() {
  audio_output = "null";
  video_output = "null";
  mpv_handle* handle = mpv_create();
  if (handle == nullptr) return nullptr;
  configure_player(handle);
  if (mpv_initialize(handle) < 0) {
    mpv_terminate_destroy(handle);
    return nullptr;
  }
  return handle;
}

// That libmpv idle: says "ready" on standard output, then waits for events
// until a signal ends it.
inline int RunBareLibmpvClient() {
  mpv_handle* handle = MakeBareLibmpv();
  if (handle == nullptr) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) (void)mpv_wait_event(handle, -1);  // only the signal ends it
}

// A benchmark program whose first argument is this runs as a bare libmpv
// client that plays one URL in cycles instead (RunBareLibmpvCycles).
constexpr const char kBareLibmpvCyclesArgument[] = "--bare-libmpv-cycles";

// The same client, but each load replaces the file playing, as a cast does
// when nothing stopped the one before; it stops only at the marks.
constexpr const char kBareLibmpvReplacesArgument[] = "--bare-libmpv-replaces";

// That libmpv through play/stop cycles of the URL, as the receiver goes
// through a cast, Play and Stop: load, wait until playback begins, stop,
// wait for the end of the file (without stop_each, the stop comes only at
// the marks). After each mark (a running count of cycles) it idles 2 s and
// prints "rss_kib N played P" with its resident memory and the cycles that
// played so far; then it exits.
inline int RunBareLibmpvCycles(const char* url, const std::vector<int>& marks,
                               bool stop_each = true) {
  mpv_handle* handle = MakeBareLibmpv();
  if (handle == nullptr) return 1;
  auto wait_for = [&](mpv_event_id wanted) {
    for (;;) {
      mpv_event* event = mpv_wait_event(handle, 5.0);
      if (event->event_id == wanted) return true;
      if (event->event_id == MPV_EVENT_NONE) return false;
    }
  };
  int cycles = 0;
  int played = 0;
  for (int mark : marks) {
    for (; cycles < mark; ++cycles) {
      const char* load[] = {"loadfile", url, "replace", nullptr};
      const char* stop[] = {"stop", nullptr};
      if (mpv_command(handle, load) >= 0 && wait_for(MPV_EVENT_PLAYBACK_RESTART)) ++played;
      // A cycle that did not play is counted above; its stop only clears
      // the way for the next load.
      if (stop_each && mpv_command(handle, stop) >= 0) (void)wait_for(MPV_EVENT_END_FILE);
    }
    const char* stop[] = {"stop", nullptr};
    if (!stop_each && cycles > 0 && mpv_command(handle, stop) >= 0) {
      (void)wait_for(MPV_EVENT_END_FILE);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("rss_kib %ld played %d\n", FootprintOf(getpid()).rss_kib, played);
    std::fflush(stdout);
  }
  mpv_terminate_destroy(handle);
  return 0;
}

// What such a client showed: its resident memory after each mark, and how
// many cycles played in all.
struct BareCycles {
  std::vector<long> rss_kib;
  int played = 0;
};

// Runs this program as that client (behind the prefix); rss_kib is empty
// when it did not get through every mark within the limit.
inline BareCycles BareLibmpvCycleFootprints(const std::string& dir, const std::string& url,
                                            const std::vector<int>& marks,
                                            std::vector<std::string> argv = {},
                                            int limit_ms = 120000, bool stop_each = true) {
  BareCycles result;
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return result;
  argv.push_back(std::string(self, static_cast<size_t>(length)));
  argv.push_back(stop_each ? kBareLibmpvCyclesArgument : kBareLibmpvReplacesArgument);
  argv.push_back(url);
  for (int mark : marks) argv.push_back(std::to_string(mark));
  Child client(argv, dir + "/bare-libmpv-cycles.log");
  auto read = [&] {
    result.rss_kib.clear();
    std::string text = client.output();
    for (size_t at = text.find("rss_kib "); at != std::string::npos;
         at = text.find("rss_kib ", at + 1)) {
      char* end = nullptr;
      result.rss_kib.push_back(std::strtol(text.c_str() + at + 8, &end, 10));
      result.played = std::atoi(end + std::strlen(" played "));
    }
    return result.rss_kib.size() == marks.size();
  };
  if (!WaitFor(read, limit_ms)) result.rss_kib.clear();
  return result;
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

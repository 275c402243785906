// What the test process holds now, as the kernel lists it: to see that
// threads and descriptors a test made are gone again.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace quorbel_test {

// The entries of a directory, "." and ".." not counted; -1 when it cannot
// be read.
inline int CountEntries(const char* directory) {
  int count = 0;
  DIR* dir = opendir(directory);
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The process's threads. A thread just joined may stay listed a moment
// longer: compare with a wait on the condition, not once.
inline int CountThreads() { return CountEntries("/proc/self/task"); }

// The threads listed in a /proc task directory (a process's) that have not
// begun to exit: a thread once joined has, though the kernel may list it a
// moment longer. Read from each thread's flags (PF_EXITING, set as the
// thread enters its exit); -1 when the directory cannot be read.
inline int CountLiveThreadsIn(const std::string& taskDirectory) {
  int count = 0;
  DIR* dir = opendir(taskDirectory.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = taskDirectory + "/" + entry->d_name + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) continue;  // gone meanwhile
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // The name is in parentheses and may hold any byte; the fields after
    // the last ")" are state, ppid, pgrp, session, tty, tpgid, flags.
    const char* after = read ? std::strrchr(line, ')') : nullptr;
    unsigned long flags = 0;
    if (after == nullptr || std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) != 1) {
      ++count;  // unreadable: counted, so the bound is never too kind
      continue;
    }
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    if ((flags & kExiting) == 0) ++count;
  }
  closedir(dir);
  return count;
}

// This process's threads that have not begun to exit.
inline int CountLiveThreads() { return CountLiveThreadsIn("/proc/self/task"); }

// Samples the live threads of a task directory (CountLiveThreadsIn) about
// every millisecond, on a thread of its own (one more of this process),
// until stopped, keeping the most seen in each phase of the test. A
// sample shows threads past a bound only when taken while they are, so
// it looks often; what it never sees it cannot rule out.
class LiveThreadSampler {
 public:
  explicit LiveThreadSampler(const std::string& taskDirectory)
      : m_thread([this, taskDirectory] {
          while (m_sampling.load()) {
            std::atomic<int>& most = m_most[m_phase.load()];
            most = std::max(most.load(), CountLiveThreadsIn(taskDirectory));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~LiveThreadSampler() { Stop(); }
  LiveThreadSampler(const LiveThreadSampler&) = delete;
  LiveThreadSampler& operator=(const LiveThreadSampler&) = delete;

  // Samples from now on count in the phase (0 or 1; 0 at first).
  void SetPhase(int phase) { m_phase = phase; }
  void Stop() {
    m_sampling = false;
    if (m_thread.joinable()) m_thread.join();
  }
  // The most threads seen in the phase.
  int Most(int phase) const { return m_most[phase].load(); }

 private:
  std::atomic<bool> m_sampling{true};
  std::atomic<int> m_phase{0};
  std::atomic<int> m_most[2] = {{0}, {0}};
  std::thread m_thread;  // last: it starts once the rest is made
};

// The process's open descriptors.
inline int CountDescriptors() { return CountEntries("/proc/self/fd"); }

}  // namespace quorbel_test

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
#include <vector>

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

// Whether the thread whose /proc stat file this is has not begun to exit
// (PF_EXITING, set as a thread enters its exit, is clear): a thread once
// joined has, though the kernel may list it a moment longer. An
// unreadable file counts as live, so a bound is never too kind; one gone
// meanwhile does not.
inline bool IsThreadLive(const std::string& statPath) {
  FILE* file = std::fopen(statPath.c_str(), "r");
  if (file == nullptr) return false;  // gone meanwhile
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  // The name is in parentheses and may hold any byte; the fields after
  // the last ")" are state, ppid, pgrp, session, tty, tpgid, flags.
  const char* after = read ? std::strrchr(line, ')') : nullptr;
  unsigned long flags = 0;
  if (after == nullptr || std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) != 1) {
    return true;
  }
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return (flags & kExiting) == 0;
}

// The threads listed in a /proc task directory (a process's) that have not
// begun to exit, all of them at one moment; -1 when the directory cannot
// be read. The listing is read whole before any thread is looked at: a
// thread looked at as it is listed could exit and be replaced by one
// listed later in the same read, and both would count. Read this way,
// each thread counted was listed before the first look and still live at
// its own, so all were live together between the two.
inline int CountLiveThreadsIn(const std::string& taskDirectory) {
  std::vector<std::string> listed;
  DIR* dir = opendir(taskDirectory.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') listed.push_back(entry->d_name);
  }
  closedir(dir);
  int count = 0;
  for (const std::string& thread : listed) {
    if (IsThreadLive(taskDirectory + "/" + thread + "/stat")) ++count;
  }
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

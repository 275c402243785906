// What the test process holds now, as the kernel lists it: to see that
// threads and descriptors a test made are gone again.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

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

// The process's threads that have not begun to exit: a thread once joined
// has, though the kernel may list it a moment longer. Read from each
// thread's flags (PF_EXITING, set as the thread enters its exit).
inline int CountLiveThreads() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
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

// The process's open descriptors.
inline int CountDescriptors() { return CountEntries("/proc/self/fd"); }

}  // namespace quorbel_test

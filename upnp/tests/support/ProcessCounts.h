// What the test process holds now, as the kernel lists it: to see that
// threads and descriptors a test made are gone again.
#pragma once

#include <dirent.h>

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

// The process's open descriptors.
inline int CountDescriptors() { return CountEntries("/proc/self/fd"); }

}  // namespace quorbel_test

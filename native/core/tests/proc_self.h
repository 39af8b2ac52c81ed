// Figures of this process from /proc/self, for tests that check memory and
// descriptors stay flat over many calls.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace engine::testing {

// Resident memory in kB; -1 when it cannot be read.
inline long residentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// The descriptors open now (the one that lists them included).
inline int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace engine::testing

// Figures of this process from /proc/self, for tests that check memory and
// descriptors stay flat over many calls.
#pragma once

#include <gtest/gtest.h>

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

// Runs call(i) for i in [0, warm) to settle, then for i in [warm, warm +
// rounds), and expects the second run to close every descriptor it opened
// and to grow the resident memory by less than 2 MB. AddressSanitizer keeps
// freed memory in quarantine, so the resident size says nothing there; its
// leak check at exit covers that build.
template <class F>
void expectFlatOver(int warm, int rounds, F&& call) {
  for (int i = 0; i < warm; ++i) call(i);
  const long before = residentKb();
  const int descriptors = openDescriptors();
  for (int i = warm; i < warm + rounds; ++i) call(i);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(residentKb() - before, 2048);
#endif
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace engine::testing

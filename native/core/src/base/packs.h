// Validation of pack index files before libgit2 uses them. libgit2 1.5
// computes the expected size of an index from its object count in 32-bit
// arithmetic: a fan-out table claiming 0xffffffff objects wraps, passes, and
// the next object read runs off the mapped file. Git refuses such a file;
// this check does the same sums in 64 bits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"

namespace engine {

// Checks the header, fan-out table and size of one index file (version 1
// or 2); the error names the file and what is wrong, in Git's words.
Result<void> validatePackIndex(const std::filesystem::path& idxFile);

// The objects directory and those its alternates lend, followed as libgit2
// follows them (alternates of alternates too, five levels deep), each once.
// An alternates file that is there but cannot be read (a FIFO, a device, too
// big) is an error: libgit2 would block on it or fail later.
Result<std::vector<std::filesystem::path>> objectDirectories(const std::filesystem::path& objectsDir);

// Remembers which index files of one objects directory passed, by path, size
// and modification time, so that each file is read once however many calls
// use the repository. Thread-safe; the lock is held for map access only.
class PackIndexCheck {
 public:
  // Validates every objects/pack/*.idx below objectsDir and the directories
  // its alternates lend, not seen before.
  Result<void> validate(const std::filesystem::path& objectsDir);

 private:
  Result<void> validateDir(const std::filesystem::path& objectsDir);

  struct Stamp {
    off_t size;
    std::int64_t mtimeNs;
    bool operator==(const Stamp&) const = default;
  };
  std::mutex lock_;
  std::map<std::string, Stamp> passed_;
};

}  // namespace engine

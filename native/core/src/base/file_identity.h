// What identifies one version of a file without reading it: device, inode,
// size and modification time to the nanosecond. Git replaces the files it
// rewrites (index, packed-refs, commit-graph) by renaming a new file into
// place, so any rewrite changes the inode as well; an edit in place changes
// the size or the time. State kept between calls is checked against the
// identity of the files it was read from on every call.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace engine {

struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = -1;  // -1: the file is absent or could not be inspected
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
  bool exists() const { return size >= 0; }
};

inline FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The identity of path after following links; absent when stat fails.
inline FileIdentity fileIdentity(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileIdentity{};
  return identityOf(st);
}

}  // namespace engine

/*
 * Low-level pack file helpers: exact reads at an offset, the base offset of an offset delta, and
 * the index files of an objects directory.
 */
#include "base/pack_format.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace engine {

bool readExactly(int fd, unsigned char* out, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    // Retries after a signal; a zero return (end of file) or any other error gives false, with out
    // possibly partly filled.
    ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<std::uint64_t> offsetDeltaBase(const unsigned char* bytes, std::size_t n, std::size_t i,
                                             std::uint64_t at) {
  if (i >= n) return std::nullopt;
  std::uint64_t back = bytes[i] & 0x7f;
  while ((bytes[i] & 0x80) != 0) {
    if (++i >= n || back > (UINT64_MAX >> 8)) return std::nullopt;
    // Each continuation byte adds one before shifting: bytes 0x81 0x00 give (1 + 1) << 7 = 256.
    // The check above keeps the shift from overflowing.
    back = ((back + 1) << 7) | (bytes[i] & 0x7f);
  }
  if (back == 0 || back > at) return std::nullopt;  // libgit2 refuses these itself
  return at - back;
}

std::vector<std::filesystem::path> packIndexFiles(const std::filesystem::path& objectsDir) {
  const std::filesystem::path packDir = objectsDir / "pack";
  std::vector<std::filesystem::path> indexes;
  if (DIR* dir = ::opendir(packDir.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name.ends_with(".idx") && name.front() != '.') indexes.push_back(packDir / name);
    }
    ::closedir(dir);
  }
  // Sorted by path, so packs come in name order rather than directory order. A missing pack
  // directory gives an empty list.
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

}  // namespace engine

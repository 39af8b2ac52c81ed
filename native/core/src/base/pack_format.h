// Small pieces of git's pack and index formats shared by the readers of
// base/: big-endian numbers, whole reads at an offset, the offset of an
// offset delta's base, and the index files of an objects directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace engine {

inline std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// Reads exactly n bytes at `at`; false on an error or an early end.
bool readExactly(int fd, unsigned char* out, std::size_t n, std::uint64_t at);

// The base of the offset delta whose entry starts at `at`: the distance back
// is encoded from bytes[i] on (n bytes in all). Nothing when the encoding
// runs past n, overflows, or points at or before the pack's start.
std::optional<std::uint64_t> offsetDeltaBase(const unsigned char* bytes, std::size_t n, std::size_t i,
                                             std::uint64_t at);

// objectsDir/pack/*.idx (not hidden files), in name order.
std::vector<std::filesystem::path> packIndexFiles(const std::filesystem::path& objectsDir);

}  // namespace engine

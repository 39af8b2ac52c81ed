// Reading and editing commit-graph files in tests: damage that git's own
// checks would not notice, to see that the engine does not trust it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace engine::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::permissions(p, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
inline std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}
inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}
// The file offset of a chunk, from the table after the header.
inline std::size_t chunkAt(const std::string& file, std::string_view id) {
  for (std::size_t e = 8; e + 12 <= file.size(); e += 12)
    if (file.compare(e, 4, id) == 0) return std::size_t(be32(file, e + 4)) << 32 | be32(file, e + 8);
  return 0;
}

// Calls edit(offset of the record) for every commit record of the CDAT
// chunk (36 bytes: tree, two parent positions, level and time).
template <class F>
void forEachCommitRecord(std::string& file, F&& edit) {
  const std::size_t cdat = chunkAt(file, "CDAT");
  const std::uint32_t commits = be32(file, chunkAt(file, "OIDF") + 4 * 255);
  for (std::size_t r = 0; r < commits; ++r) edit(cdat + r * 36, commits);
}

// Every committer time one second later.
inline void shiftCommitTimes(std::string& file) {
  forEachCommitRecord(file, [&](std::size_t at, std::uint32_t) { put32(file, at + 32, be32(file, at + 32) + 1); });
}

// Every first parent another commit of the file.
inline void shiftFirstParents(std::string& file) {
  forEachCommitRecord(file, [&](std::size_t at, std::uint32_t commits) {
    if (be32(file, at + 20) < commits) put32(file, at + 20, (be32(file, at + 20) + 1) % commits);
  });
}

// Calls check() once with each damage above done to the file, then puts the
// file back as it was.
template <class F>
void withEachDisagreeingGraph(const std::filesystem::path& file, F&& check) {
  const std::string good = readFile(file);
  for (auto damage : {shiftCommitTimes, shiftFirstParents}) {
    std::string damaged = good;
    damage(damaged);
    writeFile(file, damaged);
    check();
  }
  writeFile(file, good);
}

}  // namespace engine::testing

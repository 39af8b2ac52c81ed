/*
 * Validates pack index files before libgit2 maps them, and finds which objects directories to
 * validate. objectDirectories follows info/alternates from a repository's objects directory.
 * PackIndexCheck::validate stats each directory's index files and passes on only those whose path,
 * size or modification time it has not yet recorded. validatePackIndex then checks each such
 * file's header and fan-out table, and compares its size with the size its object count implies,
 * all in 64-bit sums.
 */
#include "base/packs.h"

#include "base/pack_format.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/pack_format.h"
#include "base/text.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHashSize = 20;
constexpr std::uint64_t kFanoutBytes = 256 * 4;
constexpr unsigned char kV2Magic[4] = {0xff, 't', 'O', 'c'};

EngineError badIndex(const fs::path& file, std::string_view what) {
  return EngineError(ErrorKind::Git, "pack index '" + lossyUtf8(file.native()) + "': " + std::string(what));
}

}  // namespace

Result<void> validatePackIndex(const fs::path& file) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG test below then refuses it.
  FileDescriptor d(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (d.fd < 0) {
    if (errno == ENOENT) return {};  // removed by a concurrent repack
    return std::unexpected(badIndex(file, std::strerror(errno)));
  }
  struct stat st;
  if (::fstat(d.fd, &st) != 0) return std::unexpected(badIndex(file, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(badIndex(file, "not a regular file"));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The smallest valid file is a version 1 index with no objects: the fan-out table plus two
  // 20-byte checksums, 1064 bytes.
  if (size < kFanoutBytes + 2 * kHashSize) return std::unexpected(badIndex(file, "index file is too small"));

  // Reads the 8 version-2 header bytes and the fan-out table at once. A version 1 table starts at
  // 0, and 1064 bytes or more guarantee that the 1032-byte read fits.
  std::array<unsigned char, 8 + kFanoutBytes> head{};
  if (!readExactly(d.fd, head.data(), head.size(), 0)) return std::unexpected(badIndex(file, "could not be read"));
  const bool v2 = std::memcmp(head.data(), kV2Magic, 4) == 0;
  const unsigned char* fanout = head.data();
  if (v2) {
    std::uint32_t version = be32(head.data() + 4);
    if (version != 2)
      return std::unexpected(badIndex(file, "version " + std::to_string(version) + " is not supported"));
    fanout += 8;
  }
  std::uint32_t previous = 0;
  // Entry i counts the objects whose first id byte is at most i, so counts may never fall; the
  // last one is the object count.
  for (int i = 0; i < 256; ++i) {
    std::uint32_t n = be32(fanout + 4 * i);
    if (n < previous) return std::unexpected(badIndex(file, "non-monotonic index"));
    previous = n;
  }
  const std::uint64_t objects = previous;
  if (!v2) {
    // Version 1 has a 4-byte offset and a 20-byte id per object, so 3 objects need exactly 1024 +
    // 3*24 + 40 = 1136 bytes.
    if (size != kFanoutBytes + objects * (kHashSize + 4) + 2 * kHashSize)
      return std::unexpected(badIndex(file, "wrong index v1 file size"));
    return {};
  }
  // Version 2: ids, CRCs and 32-bit offsets per object, then up to one
  // 64-bit offset for every object but the first.
  const std::uint64_t minSize = 8 + kFanoutBytes + objects * (kHashSize + 4 + 4) + 2 * kHashSize;
  // With 3 objects, minSize is 8 + 1024 + 3*28 + 40 = 1156 and maxSize is 1156 + 16 = 1172. Even
  // 0xffffffff objects give products near 1.2e11, well inside 64 bits.
  const std::uint64_t maxSize = minSize + (objects > 0 ? (objects - 1) * 8 : 0);
  if (size < minSize || size > maxSize) return std::unexpected(badIndex(file, "wrong index v2 file size"));
  return {};
}

namespace {

constexpr int kMaxAlternateDepth = 5;

// Lists dir, then depth first the directories its alternates name. A directory already listed is
// skipped, which also ends cycles; one at depth 5 is listed but its alternates are not read.
Result<void> collectObjectDirectories(const fs::path& dir, int depth, std::vector<fs::path>& out) {
  for (const fs::path& known : out)
    if (known == dir) return {};
  out.push_back(dir);
  if (depth >= kMaxAlternateDepth) return {};
  auto text = readRegularFile(dir / "info" / "alternates", kSmallFileCap);
  if (!text) return std::unexpected(text.error());
  if (!*text) return {};
  std::string_view rest = **text;
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    // libgit2 does not unquote a quoted line: it names no directory.
    if (line.empty() || line.front() == '#' || line.front() == '"') continue;
    // A relative entry resolves against dir, the objects directory that holds this alternates
    // file.
    fs::path alt{std::string(line)};
    if (auto r = collectObjectDirectories(alt.is_absolute() ? alt : dir / alt, depth + 1, out); !r) return r;
  }
  return {};
}

}  // namespace

Result<std::vector<fs::path>> objectDirectories(const fs::path& objectsDir) {
  std::vector<fs::path> dirs;
  if (auto r = collectObjectDirectories(objectsDir, 0, dirs); !r) return std::unexpected(r.error());
  return dirs;
}

Result<void> PackIndexCheck::validate(const fs::path& objectsDir) {
  auto dirs = objectDirectories(objectsDir);
  if (!dirs) return std::unexpected(dirs.error());
  for (const fs::path& dir : *dirs)
    if (auto r = validateDir(dir); !r) return r;
  return {};
}

Result<void> PackIndexCheck::validateDir(const fs::path& objectsDir) {
  // No pack directory: no packs (or none libgit2 could read either).
  std::vector<std::pair<std::string, Stamp>> found;
  for (const fs::path& index : packIndexFiles(objectsDir)) {
    struct stat st;
    if (::stat(index.c_str(), &st) != 0) continue;
    found.emplace_back(index.native(), Stamp{st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  std::vector<std::pair<std::string, Stamp>> fresh;
  {
    std::lock_guard guard(lock_);
    for (auto& [path, stamp] : found)
      if (auto it = passed_.find(path); it == passed_.end() || !(it->second == stamp)) fresh.emplace_back(path, stamp);
  }
  // Read outside the lock: other calls on the repository need not wait.
  for (auto& [path, stamp] : fresh) {
    // A failing file is not recorded, so the next call reads it again; the fresh files after it
    // are left for that call.
    if (auto valid = validatePackIndex(path); !valid) return valid;
    std::lock_guard guard(lock_);
    passed_[path] = stamp;
  }
  return {};
}

}  // namespace engine

#include "worktree/index_file.h"

#include <cstring>

namespace engine {

namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;
constexpr std::uint16_t kFlagValid = 0x8000;
constexpr std::uint16_t kFlagExtended = 0x4000;
constexpr std::uint16_t kExtSkipWorktree = 1 << 14;
constexpr std::uint16_t kExtIntentToAdd = 1 << 13;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Git's offset varint (index version 4); false when it runs off the end or
// overflows.
bool readVarint(const unsigned char*& p, const unsigned char* end, std::size_t& out) {
  if (p >= end) return false;
  unsigned char c = *p++;
  std::size_t value = c & 127;
  while (c & 128) {
    if (p >= end || value > (std::size_t(-1) >> 8)) return false;
    c = *p++;
    value = ((value + 1) << 7) + (c & 127);
  }
  out = value;
  return true;
}

// The root record of the cache-tree extension: "<path>\0<entries> <subtrees>\n"
// then the tree id when entries is not negative. The root's path is empty.
std::optional<git_oid> rootOfCacheTree(const unsigned char* p, const unsigned char* end) {
  if (p >= end || *p != '\0') return std::nullopt;
  ++p;
  const unsigned char* eol = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (eol == nullptr || *p == '-') return std::nullopt;  // "-1": not valid
  if (static_cast<std::size_t>(end - (eol + 1)) < kHashSize) return std::nullopt;
  git_oid id;
  std::memcpy(id.id, eol + 1, kHashSize);
  return id;
}

}  // namespace

std::optional<IndexFile> parseIndexFile(std::string_view bytes) {
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 + kHashSize || std::memcmp(base, "DIRC", 4) != 0) return std::nullopt;
  const std::uint32_t version = be32(base + 4);
  if (version < 2 || version > 4) return std::nullopt;
  const std::uint32_t count = be32(base + 8);
  const unsigned char* p = base + 12;
  const unsigned char* end = base + bytes.size() - kHashSize;  // the checksum
  // Every record takes at least 63 bytes: a count beyond that is a lie, and
  // must not size an allocation.
  if (count > static_cast<std::size_t>(end - p) / 63) return std::nullopt;

  IndexFile out;
  out.records.reserve(count);
  std::string previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* start = p;
    if (end - p < 62) return std::nullopt;
    IndexRecord r;
    r.ctimeSec = be32(p);
    r.ctimeNsec = be32(p + 4);
    r.mtimeSec = be32(p + 8);
    r.mtimeNsec = be32(p + 12);
    r.dev = be32(p + 16);
    r.ino = be32(p + 20);
    r.mode = be32(p + 24);
    r.uid = be32(p + 28);
    r.gid = be32(p + 32);
    r.size = be32(p + 36);
    std::memcpy(r.id.id, p + 40, kHashSize);
    const std::uint16_t flags = be16(p + 60);
    p += 62;
    r.assumeValid = (flags & kFlagValid) != 0;
    r.stage = (flags >> 12) & 3;
    if (flags & kFlagExtended) {
      if (version < 3 || end - p < 2) return std::nullopt;
      const std::uint16_t extended = be16(p);
      p += 2;
      r.skipWorktree = (extended & kExtSkipWorktree) != 0;
      r.intentToAdd = (extended & kExtIntentToAdd) != 0;
    }
    if (version == 4) {
      std::size_t strip = 0;
      if (!readVarint(p, end, strip) || strip > previous.size()) return std::nullopt;
      const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
      if (nul == nullptr) return std::nullopt;
      r.path.assign(previous, 0, previous.size() - strip);
      r.path.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(nul - p));
      p = nul + 1;
      previous = r.path;
    } else {
      const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
      if (nul == nullptr) return std::nullopt;
      r.path.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(nul - p));
      // Records are padded with NULs to a multiple of eight bytes.
      const std::size_t length = static_cast<std::size_t>(nul - start);
      const std::size_t padded = (length + 8) & ~std::size_t{7};
      if (padded > static_cast<std::size_t>(end - start)) return std::nullopt;
      p = start + padded;
    }
    if (r.path.empty() || (!out.records.empty() && r.path < out.records.back().path)) return std::nullopt;
    if (r.stage != 0) out.hasConflicts = true;
    if (r.intentToAdd) out.hasIntentToAdd = true;
    out.records.push_back(std::move(r));
  }

  while (end - p >= 8) {
    const unsigned char* signature = p;
    const std::uint32_t size = be32(p + 4);
    p += 8;
    if (size > static_cast<std::size_t>(end - p)) return std::nullopt;
    if (std::memcmp(signature, "TREE", 4) == 0) {
      out.rootTree = rootOfCacheTree(p, p + size);
    } else if (std::memcmp(signature, "link", 4) == 0 || std::memcmp(signature, "sdir", 4) == 0) {
      return std::nullopt;  // a split or sparse index: entries live elsewhere
    } else if (signature[0] >= 'A' && signature[0] <= 'Z') {
      // Optional extensions (upper-case first letter) may be passed over.
    } else {
      return std::nullopt;  // a required extension this reader does not know
    }
    p += size;
  }
  if (p != end) return std::nullopt;
  return out;
}

}  // namespace engine

#include "base/delta_chains.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/files.h"
#include "base/pack_format.h"
#include "base/packs.h"
#include "base/text.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHash = 20;
constexpr std::uint64_t kFanout = 256 * 4;
// Known chain depths kept per pack before the table starts afresh.
constexpr std::size_t kDepthCacheEntries = std::size_t{1} << 20;
// Above this many packs, descriptors are closed after every check.
constexpr std::size_t kPacksKeptOpen = 32;
// Git follows alternates this deep.

enum : int { kOfsDelta = 6, kRefDelta = 7 };

// What the header of one pack entry says about its base.
struct EntryHeader {
  int type = 0;
  std::uint64_t baseOffset = 0;  // OFS_DELTA
  git_oid baseId{};              // REF_DELTA
};

// One mapped index file. Every handle of a repository has a guard of its
// own, and a burst of calls opens several handles: they share one mapping per
// file (keyed by device, inode, size and modification time, so a file
// replaced under the same name is mapped afresh), as libgit2 shares its own.
class MappedIndex {
 public:
  MappedIndex(const unsigned char* data, std::uint64_t size) : data_(data), size_(size) {}
  ~MappedIndex() { ::munmap(const_cast<unsigned char*>(data_), size_); }
  MappedIndex(const MappedIndex&) = delete;
  MappedIndex& operator=(const MappedIndex&) = delete;
  const unsigned char* data() const { return data_; }
  std::uint64_t size() const { return size_; }

  // The mapping of the open index file fd; null when it cannot be mapped.
  static std::shared_ptr<const MappedIndex> of(int fd, const struct stat& st) {
    const Key key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    std::lock_guard lock(tableLock());
    auto& table = mappings();
    if (auto found = table.find(key); found != table.end())
      if (auto live = found->second.lock()) return live;
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return nullptr;
    auto mapped = std::make_shared<const MappedIndex>(static_cast<const unsigned char*>(map),
                                                      static_cast<std::uint64_t>(st.st_size));
    // Entries of files no longer mapped go when the next file is mapped.
    std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
    table[key] = mapped;
    return mapped;
  }

 private:
  using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
  static std::mutex& tableLock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<Key, std::weak_ptr<const MappedIndex>>& mappings() {
    static auto* table = new std::map<Key, std::weak_ptr<const MappedIndex>>();  // never destroyed: used at exit
    return *table;
  }

  const unsigned char* data_;
  std::uint64_t size_;
};

// One pack and its index. The index is mapped, as libgit2 maps it (git
// writes index files once and renames them into place); entry headers are
// read from the pack with pread.
class Pack {
 public:
  explicit Pack(std::string idxPath) : idxPath_(std::move(idxPath)) {}
  ~Pack() { unmap(); }
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;

  std::optional<std::uint64_t> find(const git_oid& id) {
    if (!open()) return std::nullopt;
    std::uint32_t lo = id.id[0] == 0 ? 0 : fanout(id.id[0] - 1), hi = fanout(id.id[0]);
    while (lo < hi) {
      std::uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(idx_ + idPosition(mid), id.id, kHash);
      if (c == 0) return offsetOf(mid);
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }

  std::optional<EntryHeader> header(std::uint64_t offset) {
    if (!open()) return std::nullopt;
    unsigned char buf[64] = {};
    ssize_t got = ::pread(pack_->fd, buf, sizeof buf, static_cast<off_t>(offset));
    if (got <= 0) return std::nullopt;
    std::size_t n = static_cast<std::size_t>(got), i = 0;
    EntryHeader h;
    h.type = (buf[0] >> 4) & 7;
    while (i < n && (buf[i] & 0x80) != 0) ++i;  // the size's continuation bytes
    if (++i > n) return std::nullopt;
    if (h.type == kOfsDelta) {
      auto base = offsetDeltaBase(buf, n, i, offset);
      if (!base) return std::nullopt;
      h.baseOffset = *base;
    } else if (h.type == kRefDelta) {
      if (i + kHash > n) return std::nullopt;
      std::memcpy(h.baseId.id, buf + i, kHash);
    }
    return h;
  }

  std::unordered_map<std::uint64_t, std::uint16_t>& depths() { return depths_; }
  void close() {
    unmap();
    pack_.reset();
  }

 private:
  bool open() {
    if (idx_ != nullptr && pack_) return true;
    if (failed_) return false;
    failed_ = true;  // until proven otherwise; the index was checked when the repository was opened
    auto idx = openRegular(idxPath_);
    auto pack = openRegular(idxPath_.substr(0, idxPath_.size() - 4) + ".pack");
    struct stat st;
    if (!idx || !pack || ::fstat(idx->fd, &st) != 0 || st.st_size < static_cast<off_t>(8 + kFanout)) return false;
    mapped_ = MappedIndex::of(idx->fd, st);
    if (!mapped_) return false;
    idx_ = mapped_->data();
    idxSize_ = mapped_->size();
    v2_ = idx_[0] == 0xff && idx_[1] == 't' && idx_[2] == 'O' && idx_[3] == 'c';
    count_ = fanout(255);
    // The sizes the lookups below rely on (validatePackIndex checked them
    // too, but the file may have been replaced since).
    const std::uint64_t need = v2_ ? 8 + kFanout + std::uint64_t{count_} * (kHash + 8) : kFanout + std::uint64_t{count_} * 24;
    if (idxSize_ < need) {
      unmap();
      return false;
    }
    pack_ = std::move(pack);
    failed_ = false;
    return true;
  }

  void unmap() {
    mapped_.reset();
    idx_ = nullptr;
  }

  static std::unique_ptr<FileDescriptor> openRegular(const std::string& path) {
    OpenedForReading opened = openForReading(path.c_str(), O_RDONLY | O_CLOEXEC, false);
    if (opened.fd < 0) return nullptr;
    return std::make_unique<FileDescriptor>(opened.fd);
  }

  std::uint32_t fanout(int i) const { return be32(idx_ + (v2_ ? 8 : 0) + 4 * i); }

  std::uint64_t idPosition(std::uint32_t i) const {
    return v2_ ? 8 + kFanout + std::uint64_t{i} * kHash : kFanout + std::uint64_t{i} * 24 + 4;
  }

  std::optional<std::uint64_t> offsetOf(std::uint32_t i) const {
    if (!v2_) return be32(idx_ + kFanout + std::uint64_t{i} * 24);
    const std::uint64_t small = 8 + kFanout + std::uint64_t{count_} * (kHash + 4);
    std::uint32_t v = be32(idx_ + small + std::uint64_t{i} * 4);
    if ((v & 0x80000000u) == 0) return v;
    const std::uint64_t large = small + std::uint64_t{count_} * 4 + std::uint64_t{v & 0x7fffffffu} * 8;
    if (large + 8 > idxSize_) return std::nullopt;
    return std::uint64_t{be32(idx_ + large)} << 32 | be32(idx_ + large + 4);
  }

  std::string idxPath_;
  std::shared_ptr<const MappedIndex> mapped_;
  const unsigned char* idx_ = nullptr;
  std::uint64_t idxSize_ = 0;
  std::unique_ptr<FileDescriptor> pack_;
  bool v2_ = false;
  bool failed_ = false;
  std::uint32_t count_ = 0;
  std::unordered_map<std::uint64_t, std::uint16_t> depths_;
};

// The packs of one repository and of its alternates, found again when an
// object is in none of those known (a fetch or a repack added one).
class ChainGuard {
 public:
  explicit ChainGuard(std::vector<fs::path> objectsDirs) : objectsDirs_(std::move(objectsDirs)) { rescan(); }

  // 0, or -1 with libgit2's error set when id's chain cycles or is too deep.
  int check(const git_oid& id) {
    int rc = checkKnown(id);
    if (rc == 1 && rescan()) rc = checkKnown(id);
    if (packs_.size() > kPacksKeptOpen)
      for (auto& p : packs_) p->close();
    return rc < 0 ? rc : 0;
  }

 private:
  // 0 when found and sound, 1 when in no known pack, -1 on a bad chain.
  int checkKnown(const git_oid& id) {
    bool found = false;
    for (auto& pack : packs_) {
      auto offset = pack->find(id);
      if (!offset) continue;
      found = true;
      if (!walk(*pack, *offset)) {
        std::string message = "the delta chain of object " + hex(id) + " cycles or is longer than " +
                              std::to_string(kMaxDeltaDepth) + " deltas";
        git_error_set_str(GIT_ERROR_ODB, message.c_str());
        return -1;
      }
    }
    return found ? 0 : 1;
  }

  static std::string hex(const git_oid& id) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
  }

  // Follows the chain from offset to its base; false when it has more than
  // kMaxDeltaDepth deltas. A header that cannot be read ends the walk: libgit2
  // reports that itself when it reads the entry.
  static bool walk(Pack& pack, std::uint64_t offset) {
    auto& known = pack.depths();
    std::vector<std::uint64_t> chain;
    std::size_t below = 0;
    std::uint64_t at = offset;
    for (;;) {
      if (auto hit = known.find(at); hit != known.end()) {
        below = hit->second;
        break;
      }
      auto h = pack.header(at);
      if (!h || (h->type != kOfsDelta && h->type != kRefDelta)) break;
      chain.push_back(at);
      if (chain.size() > kMaxDeltaDepth) return false;
      if (h->type == kOfsDelta) {
        at = h->baseOffset;
      } else if (auto base = pack.find(h->baseId)) {
        at = *base;
      } else {
        break;  // a base outside this pack: libgit2 refuses it itself
      }
    }
    if (chain.size() + below > kMaxDeltaDepth) return false;
    if (known.size() + chain.size() > kDepthCacheEntries) known.clear();
    for (std::size_t i = 0; i < chain.size(); ++i)
      known[chain[i]] = static_cast<std::uint16_t>(chain.size() - i + below);
    return true;
  }

  // Adds packs not seen before; whether any was added.
  bool rescan() {
    bool added = false;
    for (const fs::path& objects : objectsDirs_) {
      for (const fs::path& index : packIndexFiles(objects)) {
        if (!seen_.insert(index.native()).second) continue;
        packs_.push_back(std::make_unique<Pack>(index.native()));
        added = true;
      }
    }
    return added;
  }

  std::vector<fs::path> objectsDirs_;
  std::set<std::string> seen_;
  std::vector<std::unique_ptr<Pack>> packs_;
};

// A backend in front of one of libgit2's: reads check the chain first.
struct GuardBackend {
  git_odb_backend parent;  // first: libgit2 passes &parent back to us
  git_odb_backend* inner;
  git_odb* owner;  // keeps inner alive
  std::shared_ptr<ChainGuard> guard;  // none for loose objects

  int check(const git_oid& id) { return guard ? guard->check(id) : 0; }

  static GuardBackend* of(git_odb_backend* b) { return reinterpret_cast<GuardBackend*>(b); }

  static int read(void** data, size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    GuardBackend* self = of(b);
    if (int rc = self->check(*id); rc < 0) return rc;
    return self->inner->read(data, len, type, self->inner, id);
  }
  static int readHeader(size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    GuardBackend* self = of(b);
    if (int rc = self->check(*id); rc < 0) return rc;
    return self->inner->read_header(len, type, self->inner, id);
  }
  static int readPrefix(git_oid* out, void** data, size_t* len, git_object_t* type, git_odb_backend* b,
                        const git_oid* prefix, size_t n) {
    GuardBackend* self = of(b);
    // Resolve the prefix first, then check the object it names.
    git_oid full;
    if (self->inner->exists_prefix != nullptr) {
      int rc = self->inner->exists_prefix(&full, self->inner, prefix, n);
      if (rc < 0) return rc;
      if (int bad = self->check(full); bad < 0) return bad;
    }
    return self->inner->read_prefix(out, data, len, type, self->inner, prefix, n);
  }
  static int exists(git_odb_backend* b, const git_oid* id) { return of(b)->inner->exists(of(b)->inner, id); }
  static int existsPrefix(git_oid* out, git_odb_backend* b, const git_oid* prefix, size_t n) {
    return of(b)->inner->exists_prefix(out, of(b)->inner, prefix, n);
  }
  static int refresh(git_odb_backend* b) { return of(b)->inner->refresh(of(b)->inner); }
  static int forEach(git_odb_backend* b, git_odb_foreach_cb cb, void* payload) {
    return of(b)->inner->foreach(of(b)->inner, cb, payload);
  }
  static int freshen(git_odb_backend* b, const git_oid* id) { return of(b)->inner->freshen(of(b)->inner, id); }
  static void release(git_odb_backend* b) {
    GuardBackend* self = of(b);
    git_odb_free(self->owner);
    delete self;
  }
};

// Reading entry points only: the engine writes no objects.
git_odb_backend* guarded(git_odb_backend* inner, git_odb* owner, std::shared_ptr<ChainGuard> guard) {
  auto* g = new GuardBackend{};
  git_odb_init_backend(&g->parent, GIT_ODB_BACKEND_VERSION);
  g->inner = inner;
  g->owner = owner;
  g->guard = std::move(guard);
  if (inner->read) g->parent.read = &GuardBackend::read;
  if (inner->read_header) g->parent.read_header = &GuardBackend::readHeader;
  if (inner->read_prefix) g->parent.read_prefix = &GuardBackend::readPrefix;
  if (inner->exists) g->parent.exists = &GuardBackend::exists;
  if (inner->exists_prefix) g->parent.exists_prefix = &GuardBackend::existsPrefix;
  if (inner->refresh) g->parent.refresh = &GuardBackend::refresh;
  if (inner->foreach) g->parent.foreach = &GuardBackend::forEach;
  if (inner->freshen) g->parent.freshen = &GuardBackend::freshen;
  g->parent.free = &GuardBackend::release;
  return &g->parent;
}

Result<void> gitFailure(std::string_view what) {
  const git_error* e = git_error_last();
  std::string cause = e != nullptr && e->message != nullptr ? e->message : "unknown error";
  git_error_clear();
  return fail(ErrorKind::Git, std::string(what) + ": " + cause);
}

}  // namespace

Result<void> guardDeltaChains(git_repository* repo) {
  // An alternates file that cannot be read is refused here, before libgit2
  // meets it: libgit2 1.5 leaks on that failure.
  auto objectsDirs = objectDirectories(fs::path(git_repository_commondir(repo)) / "objects");
  if (!objectsDirs)
    return fail(ErrorKind::Git, "Could not read the object database: " + objectsDirs.error().message);
  git_odb* original = nullptr;
  if (git_repository_odb(&original, repo) < 0) return gitFailure("Could not read the object database");
  const std::size_t count = git_odb_num_backends(original);
  git_odb* fresh = nullptr;
  if (git_odb_new(&fresh) < 0) {
    git_odb_free(original);
    return gitFailure("Could not read the object database");
  }
  auto guard = std::make_shared<ChainGuard>(std::move(*objectsDirs));
  for (std::size_t i = 0; i < count; ++i) {
    git_odb_backend* inner = nullptr;
    git_odb* owner = nullptr;
    if (git_odb_get_backend(&inner, original, i) < 0 || git_repository_odb(&owner, repo) < 0) {
      git_odb_free(fresh);
      git_odb_free(original);
      return gitFailure("Could not read the object database");
    }
    // Loose objects are whole objects; only pack backends (the ones that
    // take packs) see delta chains. Every backend is wrapped all the same:
    // the original database owns and frees them, and each wrapper keeps it.
    git_odb_backend* added = guarded(inner, owner, inner->writepack != nullptr ? guard : nullptr);
    // The order libgit2 sorted them in (highest priority first) is kept.
    if (git_odb_add_backend(fresh, added, static_cast<int>(count - i)) < 0) {
      added->free(added);
      git_odb_free(fresh);
      git_odb_free(original);
      return gitFailure("Could not read the object database");
    }
  }
  int rc = git_repository_set_odb(repo, fresh);
  git_odb_free(fresh);
  git_odb_free(original);
  if (rc < 0) return gitFailure("Could not read the object database");
  return {};
}

}  // namespace engine

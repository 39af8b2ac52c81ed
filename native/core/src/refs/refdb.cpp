#include "refs/refdb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <utility>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/file_identity.h"
#include "base/files.h"
#include "base/repository.h"
#include "base/text.h"
#include "objects/commit.h"
#include "base/tree_watch.h"
#include "refs/packed_refs.h"

namespace engine {

namespace {

constexpr std::string_view kPerWorktreePrefixes[] = {"refs/bisect/", "refs/worktree/", "refs/rewritten/"};
// Git stops following symbolic references after five steps.
constexpr int kMaxSymrefDepth = 5;
// Directories linked into themselves must not recurse forever.
constexpr std::size_t kMaxDirectoryDepth = 64;

bool isPerWorktree(std::string_view name) {
  return std::any_of(std::begin(kPerWorktreePrefixes), std::end(kPerWorktreePrefixes),
                     [&](std::string_view p) { return name.starts_with(p); });
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A loose reference as read from its file.
struct Loose {
  std::string_view name;
  std::string_view symbolicTarget;
  git_oid target{};
  enum class Kind : unsigned char { Direct, Symbolic, Broken } kind = Kind::Broken;
};

// Decodes a loose reference file the way Git does: "ref:" and a target
// name, or an id followed by nothing or white space. A symbolic target is
// left in `symbolic` for the caller to keep.
void parseLooseContents(std::string_view text, Loose& out, std::string& symbolic) {
  // Git reads the file as a C string and trims trailing white space.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.starts_with("ref:")) {
    text.remove_prefix(4);
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    if (!isValidRefName(text)) {
      out.kind = Loose::Kind::Broken;
      return;
    }
    symbolic.assign(text);
    out.kind = Loose::Kind::Symbolic;
    return;
  }
  if (!parseHexPrefix(text, out.target) || (text.size() > GIT_OID_HEXSZ && !isSpace(text[GIT_OID_HEXSZ])) ||
      isNullId(out.target)) {
    out.kind = Loose::Kind::Broken;
    return;
  }
  out.kind = Loose::Kind::Direct;
}

// Above this many files the reads are shared with a second thread: opening
// a file costs a few microseconds of kernel time, and stores with thousands
// of loose references exist.
constexpr std::size_t kParallelReadThreshold = 512;

// Bounds on the loose tree: links can make a directory its own descendant
// (refs/heads/l1 -> .), and a handful of links can make the tree look
// exponentially large without a cycle.
constexpr std::size_t kMaxDirectories = 1 << 16;
constexpr std::size_t kMaxLooseFileBytes = 1 << 16;

// A loose reference file is small by nature; anything else there (a link to
// a device, a FIFO, a huge file) is a store that cannot be read.
bool isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// Collects the loose references below one directory of the store. The
// directories are read one at a time and closed before descending, so that
// the scan holds two descriptors whatever the shape of the tree; files and
// subdirectories are opened relative to the start directory. Any failure other than an
// entry vanishing under a concurrent writer makes the scan fail: a listing
// that silently lacked references would be wrong.
class LooseReader {
 public:
  LooseReader(std::deque<std::string>& names, std::vector<Loose>& out) : names_(names), out_(out) {}

  // Watches every directory the scan reads (before reading it), so that
  // any later change in the loose tree raises an event there.
  void watchWith(TreeWatch* watch) { watch_ = watch; }
  // False when the watch cannot vouch for what was read: a link was
  // followed (its target's changes raise no event here).
  bool watchable() const { return !unwatchable_.load(std::memory_order_relaxed); }

  // Scans gitDir/start (a name ending in '/'); `keep` decides for each
  // subdirectory name whether to descend.
  template <class Keep>
  void scan(const std::filesystem::path& gitDir, std::string_view start, const Keep& keep) {
    if (failed()) return;
    int fd = ::open((gitDir / std::string(start)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (!isMissing(errno)) setError("could not open " + std::string(start), errno);
      else if (watch_ != nullptr) watchNearest(gitDir, start);
      return;
    }
    Root& root = roots_.emplace_back(Root{fd, start.size()});
    std::string name(start);
    std::vector<DirId> path;
    readDir(root, ::dup(fd), name, path, keep);
  }

  // Starts reading the files found by scan; a large store gets a helper
  // thread, and the caller may do other work until finishReading.
  void startReading() {
    if (files_.size() < kParallelReadThreshold || failed()) return;
    try {
      helper_.emplace([this] {
        try {
          pull();
        } catch (...) {  // nothing may leave a thread: finishReading throws it again
          helperFailure_ = std::current_exception();
        }
      });
    } catch (...) {  // no thread to be had: finishReading reads everything
    }
  }

  // Reads whatever is left, waits for the helper and closes the start
  // directories; the first failure of the whole scan, if any.
  Result<void> finishReading() {
    if (!failed()) pull();
    if (helper_) {
      helper_->join();
      helper_.reset();
    }
    closeRoots();
    // Memory running out on the helper ends the call as it would here.
    if (helperFailure_) std::rethrow_exception(std::exchange(helperFailure_, nullptr));
    if (failed()) return std::unexpected(*error_);
    for (FileJob& job : files_) {
      if (job.err != 0) return fail(ErrorKind::Git, "could not read " + std::string(out_[job.index].name) + ": " + std::strerror(job.err));
      if (job.notRegular) return fail(ErrorKind::Git, "'" + lossyUtf8(out_[job.index].name) + "' is not a regular file");
      if (out_[job.index].kind == Loose::Kind::Symbolic) out_[job.index].symbolicTarget = names_.emplace_back(job.symbolic);
    }
    files_.clear();
    return {};
  }

  ~LooseReader() {
    if (helper_) helper_->join();
    closeRoots();
  }

 private:
  struct Root {
    int fd;
    std::size_t prefix;  // length of the start name; file names are relative to it
  };
  struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId&) const = default;
  };
  struct FileJob {
    int rootFd;
    std::string_view relative;  // a view into the entry's full name, which ends in a NUL
    std::size_t index;          // into out_
    std::string symbolic;
    int err = 0;
    bool notRegular = false;
  };

  bool failed() const { return error_.has_value(); }
  void setError(std::string what, int err) {
    if (!error_) error_.emplace(ErrorKind::Git, std::move(what) + ": " + std::strerror(err));
  }

  template <class Keep>
  void readDir(const Root& root, int dirFd, std::string& name, std::vector<DirId>& path, const Keep& keep) {
    if (dirFd < 0) return setError("could not open " + name, errno);
    struct stat self;
    if (::fstat(dirFd, &self) != 0) {
      setError("could not open " + name, errno);
      ::close(dirFd);
      return;
    }
    // A directory already on the way down is a link loop: Git would list
    // the same references again under ever longer names until the system's
    // limit on links stops it; they are left out here.
    DirId id{self.st_dev, self.st_ino};
    if (std::find(path.begin(), path.end(), id) != path.end()) {
      ::close(dirFd);
      return;
    }
    if (watch_ != nullptr) watch_->add(dirFd);
    if (++directories_ > kMaxDirectories) {
      ::close(dirFd);
      if (!error_) error_.emplace(ErrorKind::Git, "the loose reference tree has more than " + std::to_string(kMaxDirectories) + " directories");
      return;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
      setError("could not read " + name, errno);
      ::close(dirFd);
      return;
    }
    const std::size_t base = name.size();
    std::vector<std::string> subdirs;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      std::string_view entry = e->d_name;
      // Git passes over hidden entries (also "." and "..") and lock files.
      if (entry.empty() || entry.front() == '.' || entry.ends_with(".lock")) continue;
      name.resize(base);
      name.append(entry);
      unsigned char type = e->d_type;
      if (type == DT_LNK) {
        unwatchable_.store(true, std::memory_order_relaxed);
        if (readLink(::dirfd(dir), e->d_name, name)) continue;
        type = DT_UNKNOWN;  // followed below, as Git follows it
      }
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) {
          if (isMissing(errno) || errno == ELOOP) continue;  // gone, dangling or a link loop of its own
          setError("could not read " + name, errno);
          break;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
      if (type == DT_DIR) {
        if (keep(std::string_view(name + "/"))) subdirs.emplace_back(entry);
      } else {
        // Read later, all together; a FIFO or device is reported there.
        if (add(name)) files_.push_back(FileJob{root.fd, out_.back().name.substr(root.prefix), out_.size() - 1, {}});
      }
      errno = 0;
    }
    if (errno != 0 && !failed()) setError("could not read " + name.substr(0, base), errno);
    name.resize(base);
    ::closedir(dir);
    if (path.size() >= kMaxDirectoryDepth) {
      if (!subdirs.empty() && !error_) error_.emplace(ErrorKind::Git, "the loose reference tree is nested too deep at " + name);
      return;
    }
    path.push_back(id);
    for (const std::string& sub : subdirs) {
      if (failed()) break;
      name.append(sub).push_back('/');
      // Opened from the start directory: no descriptor is held per level.
      std::string relative = name.substr(root.prefix);
      int subFd = ::openat(root.fd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (subFd >= 0 || !(isMissing(errno) || errno == ELOOP)) readDir(root, subFd, name, path, keep);
      name.resize(base);
    }
    path.pop_back();
  }

  // A new entry, broken until its contents are read; false when Git would
  // not accept the name (the entry then stays broken).
  bool add(std::string_view name) {
    Loose& l = out_.emplace_back();
    l.name = names_.emplace_back(name);
    return isValidRefName(l.name);
  }

  // Takes jobs in small batches until none are left; each job touches only
  // itself and its own entry.
  void pull() {
    constexpr std::size_t kBatch = 16;
    for (;;) {
      std::size_t begin = next_.fetch_add(kBatch, std::memory_order_relaxed);
      if (begin >= files_.size()) return;
      std::size_t end = std::min(begin + kBatch, files_.size());
      for (std::size_t i = begin; i < end; ++i) readJob(files_[i]);
    }
  }

  void readJob(FileJob& job) {
    FileDescriptor fd(::openat(job.rootFd, job.relative.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.fd < 0) {
      if (!isMissing(errno)) job.err = errno;  // deleted meanwhile: as if never there
      return;
    }
    if (watch_ != nullptr) {
      struct stat st;
      // A file with other names too (hard links, as `cp -al` makes) may be
      // edited in place through one of them, which raises no event in the
      // watched directory: the file itself is watched then.
      if (::fstat(fd.fd, &st) != 0) unwatchable_.store(true, std::memory_order_relaxed);
      else if (st.st_nlink > 1) watch_->addFile(fd.fd);
    }
    auto bytes = readRegularDescriptor(fd.fd, out_[job.index].name, kMaxLooseFileBytes);
    if (!bytes) {
      job.notRegular = true;
      return;
    }
    parseLooseContents(*bytes, out_[job.index], job.symbolic);
  }

  // Old repositories store symbolic references as links to "refs/...";
  // true when the link was one of those (otherwise it is followed).
  bool readLink(int dirFd, const char* entry, std::string_view name) {
    char target[4096];
    ssize_t n = ::readlinkat(dirFd, entry, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
    std::string_view text(target, static_cast<std::size_t>(n));
    if (!text.starts_with("refs/") || !isValidRefName(text)) return false;
    if (!add(name)) return true;
    Loose& l = out_.back();
    l.symbolicTarget = names_.emplace_back(text);
    l.kind = Loose::Kind::Symbolic;
    return true;
  }

  // A start directory that does not exist: its coming into being is an
  // event in the nearest directory above it that does (gitDir at worst).
  void watchNearest(const std::filesystem::path& gitDir, std::string_view start) {
    std::string_view dir = start;
    for (;;) {
      dir.remove_suffix(1);  // the '/' ending the name
      std::size_t slash = dir.rfind('/');
      dir = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash + 1);
      const std::filesystem::path above = dir.empty() ? gitDir : gitDir / std::string(dir);
      FileDescriptor fd(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.fd >= 0) {
        watch_->add(fd.fd);
        return;
      }
      if (!isMissing(errno) || dir.empty()) break;
    }
    unwatchable_.store(true, std::memory_order_relaxed);
  }

  void closeRoots() {
    for (Root& r : roots_) ::close(r.fd);
    roots_.clear();
  }

  std::deque<std::string>& names_;
  std::vector<Loose>& out_;
  std::deque<Root> roots_;
  std::vector<FileJob> files_;
  std::size_t directories_ = 0;
  std::optional<EngineError> error_;
  std::atomic<std::size_t> next_{0};
  std::optional<std::thread> helper_;
  std::exception_ptr helperFailure_;
  TreeWatch* watch_ = nullptr;
  std::atomic<bool> unwatchable_{false};
};

// Finds the loose references below gitDir/start (a directory name ending in
// '/'); the common directory holds everything but the per-worktree ones.
void scanLooseTree(LooseReader& reader, const std::filesystem::path& gitDir, std::string_view start,
                   bool perWorktree) {
  reader.scan(gitDir, start, [perWorktree](std::string_view dir) { return perWorktree || !isPerWorktree(dir); });
}

constexpr std::array<unsigned char, 256> kRefNameDisposition = [] {
  // 0: ordinary, 1: component end, 2: '.', 3: '{', 4: never allowed.
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 4;
  t[0x7f] = 4;
  for (unsigned char c : {' ', '~', '^', ':', '?', '[', '\\', '*'}) t[c] = 4;
  t['/'] = 1;
  t['.'] = 2;
  t['{'] = 3;
  return t;
}();

}  // namespace

bool isValidRefName(std::string_view name) {
  if (name.empty() || name == "@") return false;
  std::size_t start = 0;
  char last = '\0';
  for (std::size_t i = 0; i <= name.size(); ++i) {
    unsigned char ch = i < name.size() ? static_cast<unsigned char>(name[i]) : '/';
    switch (kRefNameDisposition[ch]) {
      case 1: {
        std::string_view component = name.substr(start, i - start);
        if (component.empty() || component.front() == '.' || component.ends_with(".lock")) return false;
        start = i + 1;
        last = '\0';
        continue;
      }
      case 2:
        if (last == '.') return false;
        break;
      case 3:
        if (last == '@') return false;
        break;
      case 4:
        return false;
      default:
        break;
    }
    last = static_cast<char>(ch);
  }
  return name.back() != '.';
}

struct RefSnapshot::Storage {
  std::shared_ptr<const PackedRefsCopy> packed;
  std::deque<std::string> names;
};

RefSnapshot::RefSnapshot() = default;
RefSnapshot::~RefSnapshot() = default;
RefSnapshot::RefSnapshot(RefSnapshot&&) noexcept = default;
RefSnapshot& RefSnapshot::operator=(RefSnapshot&&) noexcept = default;

Result<RefSnapshot> RefSnapshot::read(git_repository* repo) { return read(repo, nullptr, nullptr); }

Result<RefSnapshot> RefSnapshot::read(git_repository* repo, RepositoryEntry* entry, Reading* reading) {
  std::shared_ptr<PackedRefsState> keptState;
  if (entry != nullptr) keptState = entry->state<PackedRefsState>(EntrySlot::PackedRefs);
  PackedRefsState* kept = keptState.get();
  const char* gitPath = git_repository_path(repo);
  const char* commonPath = git_repository_commondir(repo);
  if (gitPath == nullptr) return fail(ErrorKind::Git, "the repository has no git directory");
  std::filesystem::path gitDir(gitPath);
  std::filesystem::path commonDir(commonPath != nullptr ? commonPath : gitPath);

  RefSnapshot snapshot;
  snapshot.storage_ = std::make_unique<Storage>();
  Storage& storage = *snapshot.storage_;

  // The loose files are read (on a large store partly by a helper thread)
  // while packed-refs is read and parsed here.
  std::vector<Loose> loose;
  LooseReader reader(storage.names, loose);
  if (reading != nullptr) reader.watchWith(reading->watch);
  bool linked = gitDir.lexically_normal() != commonDir.lexically_normal();
  scanLooseTree(reader, commonDir, "refs/", !linked);
  if (linked)
    for (std::string_view prefix : kPerWorktreePrefixes) scanLooseTree(reader, gitDir, prefix, true);
  reader.startReading();

  if (reading != nullptr) reading->packed = fileIdentity(commonDir / "packed-refs");
  auto packedCopy = readPacked(commonDir, kept);
  if (!packedCopy) return std::unexpected(packedCopy.error());
  storage.packed = std::move(*packedCopy);
  const std::vector<PackedRecord>& packed = storage.packed->records;

  if (auto looseRead = reader.finishReading(); !looseRead) return std::unexpected(looseRead.error());
  if (reading != nullptr) reading->watchable = reading->watch != nullptr && reader.watchable();
  std::sort(loose.begin(), loose.end(), [](const Loose& a, const Loose& b) { return a.name < b.name; });

  // Merge by name; a loose file, also a broken one, hides the packed entry.
  auto& refs = snapshot.refs_;
  refs.reserve(packed.size() + loose.size());
  std::size_t i = 0, j = 0;
  auto addPacked = [&](const PackedRecord& p) {
    if (!refs.empty() && refs.back().name == p.name) return;  // duplicate line
    StoredRef r;
    r.name = p.name;
    r.target = p.target;
    r.peeled = p.peeled;
    r.peel = p.peel;
    refs.push_back(r);
  };
  auto addLoose = [&](const Loose& l) {
    if (l.kind == Loose::Kind::Broken) return;
    StoredRef r;
    r.name = l.name;
    r.symbolic = l.kind == Loose::Kind::Symbolic;
    r.symbolicTarget = l.symbolicTarget;
    r.target = l.target;
    refs.push_back(r);
  };
  while (i < packed.size() || j < loose.size()) {
    if (j == loose.size() || (i < packed.size() && packed[i].name < loose[j].name)) {
      addPacked(packed[i++]);
      continue;
    }
    while (i < packed.size() && packed[i].name == loose[j].name) ++i;
    addLoose(loose[j++]);
  }
  return snapshot;
}

std::span<const StoredRef> RefSnapshot::withPrefix(std::string_view prefix) const {
  auto first = std::partition_point(refs_.begin(), refs_.end(), [&](const StoredRef& r) { return r.name < prefix; });
  auto last = std::partition_point(first, refs_.end(), [&](const StoredRef& r) { return r.name.starts_with(prefix); });
  return std::span<const StoredRef>(first, last);
}

const StoredRef* RefSnapshot::find(std::string_view name) const {
  auto it = std::partition_point(refs_.begin(), refs_.end(), [&](const StoredRef& r) { return r.name < name; });
  return it != refs_.end() && it->name == name ? &*it : nullptr;
}

const StoredRef* RefSnapshot::resolve(const StoredRef& ref) const {
  const StoredRef* at = &ref;
  for (int depth = 0; depth <= kMaxSymrefDepth; ++depth) {
    if (!at->symbolic) return at;
    at = find(at->symbolicTarget);
    if (at == nullptr) return nullptr;
  }
  return nullptr;
}

namespace {

// Whether any loose entry (also a broken one) lies below commonDir/prefix;
// nothing when that cannot be read.
std::optional<bool> looseReferencesBelow(const std::filesystem::path& commonDir, std::string_view prefix) {
  std::deque<std::string> names;
  std::vector<Loose> loose;
  LooseReader reader(names, loose);
  scanLooseTree(reader, commonDir, prefix, true);
  if (!reader.finishReading()) return std::nullopt;
  return !loose.empty();
}

}  // namespace

bool hasStoredReferences(git_repository* repo, std::string_view prefix, RepositoryEntry* entry) {
  const char* commonPath = git_repository_commondir(repo);
  if (commonPath == nullptr) return false;
  std::filesystem::path commonDir(commonPath);
  auto loose = looseReferencesBelow(commonDir, prefix);
  if (!loose) return false;
  if (*loose) return true;
  // The kept copy holds the file's text as read; a file it could not parse
  // is not kept, and is searched as text.
  if (entry != nullptr)
    if (auto copy = readPacked(commonDir, entry->state<PackedRefsState>(EntrySlot::PackedRefs).get()))
      return packedTextHasPrefix((*copy)->bytes, prefix);
  std::string bytes;
  if (!readPackedFile(commonDir, bytes)) return false;
  return packedTextHasPrefix(bytes, prefix);
}

}  // namespace engine

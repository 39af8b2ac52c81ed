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
#include <filesystem>
#include <optional>
#include <thread>

#include "history/commit.h"

namespace engine {

namespace {

constexpr std::string_view kPerWorktreePrefixes[] = {"refs/bisect/", "refs/worktree/", "refs/rewritten/"};
// Git stops following symbolic references after five steps.
constexpr int kMaxSymrefDepth = 5;
// Directories linked into themselves must not recurse forever.
constexpr int kMaxDirectoryDepth = 64;

bool isPerWorktree(std::string_view name) {
  return std::any_of(std::begin(kPerWorktreePrefixes), std::end(kPerWorktreePrefixes),
                     [&](std::string_view p) { return name.starts_with(p); });
}

// 40 hexadecimal digits at the start of text.
bool parseHexPrefix(std::string_view text, git_oid& out) {
  return text.size() >= GIT_OID_HEXSZ && parseObjectId(text.substr(0, GIT_OID_HEXSZ), out);
}

bool isNullId(const git_oid& id) {
  return std::all_of(std::begin(id.id), std::end(id.id), [](unsigned char b) { return b == 0; });
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads a whole file into out, growing it in large steps; false on any
// failure. `expected` is a size hint (from fstat, or a loose file's size).
bool readAll(int fd, std::string& out, std::size_t expected) {
  out.clear();
  std::size_t used = 0;
  out.resize(std::max<std::size_t>(expected + 1, 256));
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A loose reference is one short line: a read that did not fill the
    // buffer has reached the end of a regular file.
    if (expected == 0 && used < out.size()) break;
  }
  out.resize(used);
  return true;
}

struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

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

// Collects the loose references below one directory. `name` is the full
// name of the directory with a trailing slash; `keep` decides for each
// subdirectory name whether to descend.
class LooseReader {
 public:
  LooseReader(std::deque<std::string>& names, std::vector<Loose>& out) : names_(names), out_(out) {}

  template <class Keep>
  void readDir(int dirFd, std::string& name, int depth, const Keep& keep) {
    if (depth > kMaxDirectoryDepth) {
      ::close(dirFd);
      return;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
      ::close(dirFd);
      return;
    }
    const std::size_t base = name.size();
    while (dirent* e = ::readdir(dir)) {
      std::string_view entry = e->d_name;
      // Git passes over hidden entries (also "." and "..") and lock files.
      if (entry.empty() || entry.front() == '.' || entry.ends_with(".lock")) continue;
      name.resize(base);
      name.append(entry);
      unsigned char type = e->d_type;
      if (type == DT_LNK) {
        if (readLink(::dirfd(dir), e->d_name, name)) continue;
        type = DT_UNKNOWN;  // followed below, as Git follows it
      }
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        name.push_back('/');
        if (!keep(std::string_view(name))) continue;
        int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) readDir(sub, name, depth + 1, keep);
      } else if (type == DT_REG) {
        // Read later, all together; the directory stays open until then.
        if (add(name)) files_.push_back(FileJob{::dirfd(dir), out_.back().name.substr(base), out_.size() - 1, {}});
      }
    }
    name.resize(base);
    openDirs_.push_back(dir);
  }

  // Starts reading the files found by readDir; a large store gets a
  // helper thread, and the caller may do other work until finishReading.
  void startReading() {
    if (files_.size() < kParallelReadThreshold) return;
    try {
      helper_.emplace([this] { pull(); });
    } catch (...) {  // no thread to be had: finishReading reads everything
    }
  }

  // Reads whatever is left, waits for the helper and closes the directories.
  void finishReading() {
    pull();
    if (helper_) {
      helper_->join();
      helper_.reset();
    }
    for (FileJob& job : files_)
      if (out_[job.index].kind == Loose::Kind::Symbolic) out_[job.index].symbolicTarget = names_.emplace_back(job.symbolic);
    files_.clear();
    for (DIR* dir : openDirs_) ::closedir(dir);
    openDirs_.clear();
  }

  ~LooseReader() {
    if (helper_) helper_->join();
    for (DIR* dir : openDirs_) ::closedir(dir);
  }

 private:
  struct FileJob {
    int dirFd;
    std::string_view leaf;  // a view into the entry's full name, which ends in a NUL
    std::size_t index;      // into out_
    std::string symbolic;
  };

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
    std::string buffer;
    for (;;) {
      std::size_t begin = next_.fetch_add(kBatch, std::memory_order_relaxed);
      if (begin >= files_.size()) return;
      std::size_t end = std::min(begin + kBatch, files_.size());
      for (std::size_t i = begin; i < end; ++i) {
        FileJob& job = files_[i];
        FileDescriptor fd(::openat(job.dirFd, job.leaf.data(), O_RDONLY | O_CLOEXEC));
        if (fd.fd < 0 || !readAll(fd.fd, buffer, 0)) continue;
        parseLooseContents(buffer, out_[job.index], job.symbolic);
      }
    }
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

  std::deque<std::string>& names_;
  std::vector<Loose>& out_;
  std::vector<FileJob> files_;
  std::vector<DIR*> openDirs_;
  std::atomic<std::size_t> next_{0};
  std::optional<std::thread> helper_;
};

// Finds the loose references below gitDir/start (a directory name ending in
// '/'); the common directory holds everything but the per-worktree ones.
void scanLooseTree(LooseReader& reader, const std::filesystem::path& gitDir, std::string_view start,
                   bool perWorktree) {
  int fd = ::open((gitDir / std::string(start)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string name(start);
  reader.readDir(fd, name, 0, [perWorktree](std::string_view dir) { return perWorktree || !isPerWorktree(dir); });
}

struct Packed {
  std::string_view name;
  git_oid target{};
  git_oid peeled{};
  StoredRef::Peel peel = StoredRef::Peel::Unknown;
};

enum class PeelTraits { None, Tags, Full };

// Reads packed-refs into `bytes`; false when it exists but cannot be read.
bool readPackedFile(const std::filesystem::path& commonDir, std::string& bytes, std::string& error) {
  FileDescriptor fd(::open((commonDir / "packed-refs").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  std::size_t size = ::fstat(fd.fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096;
  if (!readAll(fd.fd, bytes, size)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// Records are "<id> <name>" lines, each optionally followed by "^<id>", the
// fully peeled id; the header's traits say which references have their
// peeled id recorded. Lines that fit neither form are passed over.
std::vector<Packed> parsePacked(std::string_view text) {
  std::vector<Packed> out;
  PeelTraits traits = PeelTraits::None;
  if (text.starts_with("# pack-refs with:")) {
    std::size_t eol = text.find('\n');
    std::string_view header = text.substr(0, eol);
    std::string padded(1, ' ');
    padded.append(header.substr(17));
    padded.push_back(' ');
    if (padded.find(" fully-peeled ") != std::string::npos) traits = PeelTraits::Full;
    else if (padded.find(" peeled ") != std::string::npos) traits = PeelTraits::Tags;
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  }
  out.reserve(text.size() / 64);
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.starts_with('^')) {
      git_oid peeled;
      if (!out.empty() && line.size() == GIT_OID_HEXSZ + 1 && parseHexPrefix(line.substr(1), peeled)) {
        out.back().peeled = peeled;
        out.back().peel = StoredRef::Peel::Recorded;
      }
      continue;
    }
    Packed p;
    if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ' || !parseHexPrefix(line, p.target)) continue;
    p.name = line.substr(GIT_OID_HEXSZ + 1);
    if (!isValidRefName(p.name) || isNullId(p.target)) continue;
    if (traits == PeelTraits::Full || (traits == PeelTraits::Tags && p.name.starts_with("refs/tags/")))
      p.peel = StoredRef::Peel::NotATag;
    out.push_back(p);
  }
  return out;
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
  std::string packed;
  std::deque<std::string> names;
};

RefSnapshot::RefSnapshot() = default;
RefSnapshot::~RefSnapshot() = default;
RefSnapshot::RefSnapshot(RefSnapshot&&) noexcept = default;
RefSnapshot& RefSnapshot::operator=(RefSnapshot&&) noexcept = default;

Result<RefSnapshot> RefSnapshot::read(git_repository* repo) {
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
  bool linked = gitDir.lexically_normal() != commonDir.lexically_normal();
  scanLooseTree(reader, commonDir, "refs/", !linked);
  if (linked)
    for (std::string_view prefix : kPerWorktreePrefixes) scanLooseTree(reader, gitDir, prefix, true);
  reader.startReading();

  std::string error;
  if (!readPackedFile(commonDir, storage.packed, error))
    return fail(ErrorKind::Io, "could not read " + (commonDir / "packed-refs").string() + ": " + error);
  std::vector<Packed> packed = parsePacked(storage.packed);
  auto packedByName = [](const Packed& a, const Packed& b) { return a.name < b.name; };
  if (!std::is_sorted(packed.begin(), packed.end(), packedByName))
    std::stable_sort(packed.begin(), packed.end(), packedByName);

  reader.finishReading();
  std::sort(loose.begin(), loose.end(), [](const Loose& a, const Loose& b) { return a.name < b.name; });

  // Merge by name; a loose file, also a broken one, hides the packed entry.
  auto& refs = snapshot.refs_;
  refs.reserve(packed.size() + loose.size());
  std::size_t i = 0, j = 0;
  auto addPacked = [&](const Packed& p) {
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

bool hasStoredReferences(git_repository* repo, std::string_view prefix) {
  const char* commonPath = git_repository_commondir(repo);
  if (commonPath == nullptr) return false;
  std::filesystem::path commonDir(commonPath);

  std::deque<std::string> names;
  std::vector<Loose> loose;
  {
    LooseReader reader(names, loose);
    scanLooseTree(reader, commonDir, prefix, true);
  }
  if (!loose.empty()) return true;

  std::string bytes, error;
  if (!readPackedFile(commonDir, bytes, error)) return false;
  // A record line is "<40 hex> <name>": look for the prefix right after an
  // id at the start of a line.
  std::string needle(1, ' ');
  needle.append(prefix);
  std::string_view text(bytes);
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (at == GIT_OID_HEXSZ || (at > GIT_OID_HEXSZ && text[at - GIT_OID_HEXSZ - 1] == '\n')) return true;
  }
  return false;
}

}  // namespace engine

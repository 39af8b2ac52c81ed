#include "worktree/workdir_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "base/cancel.h"
#include "base/files.h"
#include "base/git.h"
#include "base/repository.h"
#include "base/text.h"
#include "worktree/index_file.h"
#include "base/tree_watch.h"

namespace engine {

namespace {

constexpr std::string_view kContext = "Could not read the working tree status";
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Below this many entries one thread is quicker than starting more. Like
// git's preloading of the index, more threads than cores: the work is
// system calls on cached metadata, and a busy machine shares its cores by
// thread.
constexpr std::size_t kEntriesPerThread = 4096;
constexpr unsigned kMaxThreads = 8;

bool isGone(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

EngineError pathError(std::string_view path, std::string_view verb, int err) {
  return EngineError(ErrorKind::Git, std::string(kContext) + ": could not " + std::string(verb) + " '" +
                                         lossyUtf8(path) + "': " + std::strerror(err));
}

std::pair<std::string_view, std::string_view> splitPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The open directories from the root down to the last one asked for. Index
// order keeps the entries of a directory together (apart from its
// subdirectories), so each directory is opened about once per thread.
class DirChain {
 public:
  DirChain(int rootFd, TreeWatch* watch) : rootFd_(rootFd), watch_(watch) {}
  ~DirChain() {
    for (auto& [length, fd] : stack_) ::close(fd);
  }
  DirChain(const DirChain&) = delete;
  DirChain& operator=(const DirChain&) = delete;

  // The directory's descriptor, or -errno.
  int open(std::string_view dir) {
    if (failedErr_ != 0 && dir.starts_with(failed_) && (dir.size() == failed_.size() || dir[failed_.size()] == '/'))
      return -failedErr_;
    failedErr_ = 0;
    while (!stack_.empty() && !contains(stack_.back().first, dir)) {
      ::close(stack_.back().second);
      stack_.pop_back();
    }
    std::size_t done = stack_.empty() ? 0 : stack_.back().first;
    path_.assign(dir.substr(0, done));
    while (done < dir.size()) {
      std::size_t start = done == 0 ? 0 : done + 1;
      std::size_t end = dir.find('/', start);
      if (end == std::string_view::npos) end = dir.size();
      std::string component(dir.substr(start, end - start));
      int parent = stack_.empty() ? rootFd_ : stack_.back().second;
      int fd = ::openat(parent, component.c_str(), kDirFlags);
      if (fd < 0) {
        failedErr_ = errno;
        failed_.assign(dir.substr(0, end));
        return -failedErr_;
      }
      if (watch_ != nullptr) watch_->add(fd);
      stack_.emplace_back(end, fd);
      path_.assign(dir.substr(0, end));
      done = end;
    }
    return stack_.empty() ? rootFd_ : stack_.back().second;
  }

 private:
  // Whether the open directory made of the first `length` bytes of path_
  // is dir or one of its parents.
  bool contains(std::size_t length, std::string_view dir) const {
    return dir.size() >= length && (dir.size() == length || dir[length] == '/') &&
           std::string_view(path_).substr(0, length) == dir.substr(0, length);
  }

  int rootFd_;
  TreeWatch* watch_;
  std::vector<std::pair<std::size_t, int>> stack_;  // (prefix length in path_, descriptor)
  std::string path_;                                // the deepest open directory
  std::string failed_;
  int failedErr_ = 0;
};

enum class Verdict : std::uint8_t { None, Modified, Deleted, Present, Hash, Submodule, Error };

struct Outcome {
  Verdict verdict = Verdict::None;
  int err = 0;
};

// Git's ie_match_stat on stat data that lstat gave for a file the index
// holds as a regular file or a link.
Verdict compareStat(const IndexRecord& r, const struct stat& st, const StatRules& rules, const FileIdentity& indexFile) {
  const std::uint32_t type = r.mode & S_IFMT;
  if (type == S_IFREG) {
    if (!S_ISREG(st.st_mode)) return Verdict::Modified;
    if (rules.trustExecutableBit && ((r.mode ^ st.st_mode) & 0100) != 0) return Verdict::Modified;
  } else if (type == S_IFLNK) {
    if (!S_ISLNK(st.st_mode) && (rules.hasSymlinks || !S_ISREG(st.st_mode))) return Verdict::Modified;
  } else {
    return Verdict::Modified;
  }
  bool changed = r.mtimeSec != st.st_mtim.tv_sec;
  if (rules.checkStatFully) {
    changed = changed || r.mtimeNsec != static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    if (rules.trustCtime)
      changed = changed || r.ctimeSec != st.st_ctim.tv_sec || r.ctimeNsec != static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    changed = changed || r.uid != static_cast<std::uint32_t>(st.st_uid) || r.gid != static_cast<std::uint32_t>(st.st_gid) ||
              r.ino != static_cast<std::uint32_t>(st.st_ino);
  }
  const bool sizeChanged = r.size != static_cast<std::uint32_t>(st.st_size);
  if (!changed && !sizeChanged) {
    // Racily clean: written in the same instant as the index (or after it),
    // so a later edit may have kept every stat field.
    const std::int64_t indexSec = indexFile.mtimeNs / 1000000000;
    return r.mtimeSec >= indexSec ? Verdict::Hash : Verdict::None;
  }
  // A size the index recorded as 0 may be Git's mark of a racy entry.
  if (sizeChanged && r.size != 0) return Verdict::Modified;
  return Verdict::Hash;
}

// Whether the directory name inside dirFd holds a repository of its own
// (a .git directory or file), as Git's check for nested repositories asks.
bool holdsRepository(int dirFd, std::string_view name) {
  FileDescriptor dir(::openat(dirFd, std::string(name).c_str(), kDirFlags));
  struct stat st;
  return dir.fd >= 0 && ::fstatat(dir.fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

Outcome classify(const IndexRecord& r, DirChain& chain, const WorkdirScan& scan) {
  if (r.stage != 0) return {};
  if (r.skipWorktree || r.assumeValid) return {};
  auto [dir, name] = splitPath(r.path);
  int dirFd = chain.open(dir);
  if (dirFd < 0) {
    if (isGone(-dirFd)) return {Verdict::Deleted, 0};
    return {Verdict::Error, -dirFd};
  }
  struct stat st;
  std::string leaf(name);
  if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (isGone(errno)) return {Verdict::Deleted, 0};
    return {Verdict::Error, errno};
  }
  if (r.intentToAdd) return {Verdict::Present, 0};
  if ((r.mode & S_IFMT) == (GIT_FILEMODE_COMMIT & S_IFMT))
    return {S_ISDIR(st.st_mode) ? Verdict::Submodule : Verdict::Modified, 0};
  if (S_ISDIR(st.st_mode)) {
    // A directory where a file was: gone, unless it is a repository (Git's
    // check_removed), which is a change of type.
    return {holdsRepository(dirFd, name) ? Verdict::Modified : Verdict::Deleted, 0};
  }
  return {compareStat(r, st, scan.rules, scan.index->identity), 0};
}

// A range cut short by a cancel leaves its outcomes unset: the caller checks
// for the cancel after every range is done and answers nothing.
void classifyRange(const WorkdirScan& scan, int rootFd, std::size_t from, std::size_t to, std::vector<Outcome>& out,
                   const CancelToken* cancel) {
  try {
    CancelScope scope(cancel);
    DirChain chain(rootFd, scan.watch);
    const auto& records = scan.index->records;
    for (std::size_t i = from; i < to; ++i) {
      if (callCancelled()) return;
      out[i] = classify(records[i], chain, scan);
    }
  } catch (...) {  // nothing may leave a thread
    if (from < to) out[from] = Outcome{Verdict::Error, ENOMEM};
  }
}

// The blob id of what lstat found at path now: the file's contents through
// the content filters, or the link's target. Deleted or Modified when the
// path stopped being what the index holds in the meantime.
struct Hashed {
  Verdict verdict = Verdict::None;  // None: compare id
  git_oid id{};
};

Result<Hashed> hashPath(const WorkdirScan& scan, int rootFd, const IndexRecord& r) {
  auto [dir, name] = splitPath(r.path);
  FileDescriptor dirFd(openDirBeneath(rootFd, dir, kDirFlags));
  if (dirFd.fd < 0) {
    if (isGone(-dirFd.fd)) return Hashed{Verdict::Deleted};
    return std::unexpected(pathError(r.path, "open", -dirFd.fd));
  }
  std::string leaf(name);
  struct stat st;
  if (::fstatat(dirFd.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (isGone(errno)) return Hashed{Verdict::Deleted};
    return std::unexpected(pathError(r.path, "inspect", errno));
  }
  Hashed out;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
    ssize_t n = ::readlinkat(dirFd.fd, leaf.c_str(), target.data(), target.size());
    if (n < 0) {
      if (isGone(errno) || errno == EINVAL) return Hashed{errno == EINVAL ? Verdict::Modified : Verdict::Deleted};
      return std::unexpected(pathError(r.path, "read the link", errno));
    }
    if (static_cast<std::size_t>(n) == target.size()) return Hashed{Verdict::Modified};  // grew meanwhile
    if (git_odb_hash(&out.id, target.data(), static_cast<std::size_t>(n), GIT_OBJECT_BLOB) < 0)
      return std::unexpected(gitError(kContext, -1));
    return out;
  }
  FileDescriptor file(::openat(dirFd.fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Hashed{Verdict::Deleted};
    if (errno == ELOOP || errno == ENXIO) return Hashed{Verdict::Modified};  // now a link, or a socket
    return std::unexpected(pathError(r.path, "open", errno));
  }
  if (::fstat(file.fd, &st) != 0) return std::unexpected(pathError(r.path, "inspect", errno));
  if (!S_ISREG(st.st_mode)) return Hashed{Verdict::Modified};
  // The index keeps 32 bits of the size: beyond 4 GiB the blob's own size
  // settles most cases without reading the file.
  if (static_cast<std::uint64_t>(st.st_size) > 0xffffffffu) {
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, scan.repo) == 0) {
      git::Odb owned(odb);
      std::size_t length = 0;
      git_object_t type;
      if (git_odb_read_header(&length, &type, odb, &r.id) == 0 && length != static_cast<std::uint64_t>(st.st_size))
        return Hashed{Verdict::Modified};
    }
    git_error_clear();
  }
  auto bytes = readRegularDescriptor(file.fd, lossyUtf8(r.path), std::numeric_limits<std::size_t>::max() - 1);
  if (!bytes) return fail(ErrorKind::Git, std::string(kContext) + ": " + bytes.error().message);

  git_filter_list* rawFilters = nullptr;
  int rc = git_filter_list_load(&rawFilters, scan.repo, nullptr, r.path.c_str(), GIT_FILTER_TO_ODB,
                                GIT_FILTER_ALLOW_UNSAFE);
  if (rc < 0) return std::unexpected(gitError(std::string(kContext) + ": " + lossyUtf8(r.path), rc));
  if (rawFilters == nullptr) {
    if (git_odb_hash(&out.id, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) < 0)
      return std::unexpected(gitError(kContext, -1));
    return out;
  }
  std::unique_ptr<git_filter_list, void (*)(git_filter_list*)> filters(rawFilters, git_filter_list_free);
  git::Buf filtered;
  rc = git_filter_list_apply_to_buffer(&filtered.buf, filters.get(), bytes->data(), bytes->size());
  if (rc < 0) return std::unexpected(gitError(std::string(kContext) + ": " + lossyUtf8(r.path), rc));
  if (git_odb_hash(&out.id, filtered.buf.ptr, filtered.buf.size, GIT_OBJECT_BLOB) < 0)
    return std::unexpected(gitError(kContext, -1));
  return out;
}

// Git's ce_compare_gitlink: a submodule that is not checked out (no
// repository there, or no HEAD) is unchanged; one whose HEAD differs from
// the recorded commit is modified, and so is one with changes of its own.
WorkdirChange compareSubmodule(const WorkdirScan& scan, const IndexRecord& r, bool& checkedOut) {
  std::filesystem::path path = scan.root / r.path;
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return WorkdirChange::None;
  }
  git::Repository sub(raw);
  git_oid head;
  if (git_reference_name_to_id(&head, sub.get(), "HEAD") < 0) {
    git_error_clear();
    return WorkdirChange::None;
  }
  checkedOut = true;
  if (!git_oid_equal(&head, &r.id)) return WorkdirChange::Modified;
  // Its own changes, untracked files included; its submodules are not
  // looked into (the configuration lookups that would take are costly).
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* rawList = nullptr;
  if (git_status_list_new(&rawList, sub.get(), &opts) < 0) {
    git_error_clear();
    return WorkdirChange::Modified;  // unreadable: not what was recorded
  }
  git::StatusList list(rawList);
  return git_status_list_entrycount(list.get()) > 0 ? WorkdirChange::Modified : WorkdirChange::None;
}

}  // namespace

int openDirBeneath(int rootFd, std::string_view dir, int flags) {
  int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -errno;
  std::size_t start = 0;
  while (start < dir.size()) {
    std::size_t end = dir.find('/', start);
    if (end == std::string_view::npos) end = dir.size();
    std::string component(dir.substr(start, end - start));
    int next = ::openat(fd, component.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ::close(fd);
    if (next < 0) return -err;
    fd = next;
    start = end + 1;
  }
  return fd;
}

std::size_t IndexSnapshot::lowerBound(std::string_view path) const {
  auto it = std::lower_bound(records.begin(), records.end(), path,
                             [](const IndexRecord& r, std::string_view p) { return std::string_view(r.path) < p; });
  return static_cast<std::size_t>(it - records.begin());
}

const IndexRecord* IndexSnapshot::find(std::string_view path) const {
  std::size_t i = lowerBound(path);
  return i < records.size() && records[i].path == path ? &records[i] : nullptr;
}

bool IndexSnapshot::hasUnder(std::string_view prefix) const {
  std::size_t i = lowerBound(prefix);
  return i < records.size() && std::string_view(records[i].path).starts_with(prefix);
}

std::shared_ptr<const IndexSnapshot> snapshotIndex(git_index* index, const FileIdentity& identity) {
  auto snapshot = std::make_shared<IndexSnapshot>();
  snapshot->identity = identity;
  std::size_t n = git_index_entrycount(index);
  snapshot->records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e == nullptr) continue;
    IndexRecord r;
    r.path = e->path;
    r.id = e->id;
    r.mode = e->mode;
    r.stage = static_cast<std::uint32_t>(git_index_entry_stage(e));
    r.ctimeSec = e->ctime.seconds;
    r.ctimeNsec = e->ctime.nanoseconds;
    r.mtimeSec = e->mtime.seconds;
    r.mtimeNsec = e->mtime.nanoseconds;
    r.dev = e->dev;
    r.ino = e->ino;
    r.uid = e->uid;
    r.gid = e->gid;
    r.size = e->file_size;
    r.intentToAdd = (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
    r.skipWorktree = (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
    r.assumeValid = (e->flags & GIT_INDEX_ENTRY_VALID) != 0;
    if (r.stage != 0) snapshot->hasConflicts = true;
    snapshot->records.push_back(std::move(r));
  }
  // libgit2 keeps its entries in this order already; the searches above
  // rely on it, so it is made certain.
  auto byPath = [](const IndexRecord& a, const IndexRecord& b) { return a.path < b.path; };
  if (!std::is_sorted(snapshot->records.begin(), snapshot->records.end(), byPath))
    std::stable_sort(snapshot->records.begin(), snapshot->records.end(), byPath);
  return snapshot;
}

std::shared_ptr<const IndexSnapshot> snapshotIndexFile(std::string_view bytes, const FileIdentity& identity) {
  auto parsed = parseIndexFile(bytes);
  if (!parsed) return nullptr;
  auto snapshot = std::make_shared<IndexSnapshot>();
  snapshot->identity = identity;
  snapshot->records = std::move(parsed->records);
  snapshot->hasConflicts = parsed->hasConflicts;
  snapshot->rootTree = parsed->rootTree;
  return snapshot;
}

Result<WorkdirResult> scanWorkdir(const WorkdirScan& scan) {
  const auto& records = scan.index->records;
  FileDescriptor root(::open(scan.root.c_str(), kDirFlags & ~O_NOFOLLOW));
  if (root.fd < 0) return std::unexpected(pathError(pathText(scan.root), "open", errno));
  if (scan.watch != nullptr) scan.watch->add(root.fd);

  std::vector<Outcome> outcomes(records.size());
  unsigned threads = static_cast<unsigned>(std::min<std::size_t>(records.size() / kEntriesPerThread + 1, kMaxThreads));
  threads = std::max(1u, std::min(threads, 4 * std::max(1u, std::thread::hardware_concurrency())));
  {
    std::vector<std::jthread> helpers;
    std::size_t step = (records.size() + threads - 1) / threads;
    const CancelToken* cancel = currentCancelToken();
    for (unsigned t = 1; t < threads; ++t) {
      std::size_t from = std::min(records.size(), t * step), to = std::min(records.size(), from + step);
      helpers.emplace_back([&, from, to] { classifyRange(scan, root.fd, from, to, outcomes, cancel); });
    }
    classifyRange(scan, root.fd, 0, std::min(records.size(), step), outcomes, cancel);
  }
  if (callCancelled()) return cancelledError();

  WorkdirResult result;
  result.changes.assign(records.size(), WorkdirChange::None);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const IndexRecord& r = records[i];
    const Outcome& o = outcomes[i];
    switch (o.verdict) {
      case Verdict::None:
        break;
      case Verdict::Modified:
        result.changes[i] = WorkdirChange::Modified;
        break;
      case Verdict::Deleted:
        result.changes[i] = WorkdirChange::Deleted;
        break;
      case Verdict::Present:
        result.changes[i] = WorkdirChange::Added;
        break;
      case Verdict::Error:
        return std::unexpected(pathError(r.path, "inspect", o.err));
      case Verdict::Submodule:
        result.changes[i] = compareSubmodule(scan, r, result.submoduleCheckedOut);
        break;
      case Verdict::Hash: {
        auto hashed = hashPath(scan, root.fd, r);
        if (!hashed) return std::unexpected(hashed.error());
        if (hashed->verdict == Verdict::Deleted) result.changes[i] = WorkdirChange::Deleted;
        else if (hashed->verdict == Verdict::Modified || !git_oid_equal(&hashed->id, &r.id))
          result.changes[i] = WorkdirChange::Modified;
        break;
      }
    }
  }
  return result;
}

}  // namespace engine

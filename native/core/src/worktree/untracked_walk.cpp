#include "worktree/untracked_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/repository.h"
#include "base/text.h"
#include "base/tree_watch.h"

namespace engine {

namespace {

constexpr std::string_view kContext = "Could not read the working tree status";

enum class Kind : std::uint8_t { File, Directory, Other };

struct DirEntry {
  std::string name;
  Kind kind;
};

EngineError pathError(std::string_view path, std::string_view verb, int err) {
  return EngineError(ErrorKind::Git, std::string(kContext) + ": could not " + std::string(verb) + " '" +
                                         lossyUtf8(path) + "': " + std::strerror(err));
}

Kind kindOf(int parentFd, const char* name, unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? Kind::File : Kind::Other;
  }
  if (type == DT_DIR) return Kind::Directory;
  return type == DT_REG || type == DT_LNK ? Kind::File : Kind::Other;
}

// Deeper directories than this end the walk with an error instead of
// exhausting the thread's stack (git's own limit on tree depth is lower).
constexpr int kMaxDepth = 4096;

class Walker {
 public:
  explicit Walker(const UntrackedWalk& walk) : walk_(walk), records_(walk.index->records) {}

  Result<void> run() {
    int root = ::open(walk_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return std::unexpected(pathError(pathText(walk_.root), "open", errno));
    return walkTracked(root, "", 0, records_.size());
  }

  std::vector<std::string> found;

 private:
  // Counts the directories open on the way down while it lives.
  struct Deeper {
    explicit Deeper(int& depth) : depth_(depth) { ++depth_; }
    ~Deeper() { --depth_; }
    int& depth_;
  };
  Result<void> checkDepth(std::string_view rel) const {
    if (depth_ <= kMaxDepth) return {};
    return fail(ErrorKind::Git, std::string(kContext) + ": '" + lossyUtf8(rel.substr(0, 200)) +
                                    "...' is nested more than " + std::to_string(kMaxDepth) + " directories deep");
  }
  int depth_ = 0;

  // Reads the directory open as fd (which stays open), watching it first so
  // that a change after the read is seen. A directory gone meanwhile is
  // empty.
  Result<std::vector<DirEntry>> read(int fd, std::string_view rel) {
    if (walk_.watch != nullptr) walk_.watch->add(fd);
    int readFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = readFd < 0 ? nullptr : ::fdopendir(readFd);
    if (dir == nullptr) {
      int err = errno;
      if (readFd >= 0) ::close(readFd);
      return std::unexpected(pathError(rel, "read the directory", err));
    }
    std::vector<DirEntry> out;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      std::string_view name(e->d_name);
      if (name == "." || name == ".." || name == ".git") continue;
      out.push_back(DirEntry{std::string(name), kindOf(::dirfd(dir), e->d_name, e->d_type)});
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0 && err != ENOENT) return std::unexpected(pathError(rel, "read the directory", err));
    return out;
  }

  // -errno when the child is gone or not a directory any more.
  static int openChild(int parentFd, const std::string& name) {
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }

  Result<bool> ignored(const std::string& rel) {
    int ignoredFlag = 0;
    int rc = git_ignore_path_is_ignored(&ignoredFlag, walk_.repo, rel.c_str());
    if (rc < 0) return std::unexpected(gitError(std::string(kContext) + ": " + lossyUtf8(rel), rc));
    return ignoredFlag != 0;
  }

  // The records in [lo, hi) whose paths start with prefix.
  std::pair<std::size_t, std::size_t> rangeUnder(std::string_view prefix, std::size_t lo, std::size_t hi) const {
    auto begin = records_.begin() + static_cast<std::ptrdiff_t>(lo), end = records_.begin() + static_cast<std::ptrdiff_t>(hi);
    auto first = std::lower_bound(begin, end, prefix,
                                  [](const IndexRecord& r, std::string_view p) { return std::string_view(r.path) < p; });
    auto last = std::partition_point(first, end, [&](const IndexRecord& r) { return std::string_view(r.path).starts_with(prefix); });
    return {static_cast<std::size_t>(first - records_.begin()), static_cast<std::size_t>(last - records_.begin())};
  }

  const IndexRecord* exact(std::string_view path, std::size_t lo, std::size_t hi) const {
    auto begin = records_.begin() + static_cast<std::ptrdiff_t>(lo), end = records_.begin() + static_cast<std::ptrdiff_t>(hi);
    auto it = std::lower_bound(begin, end, path,
                               [](const IndexRecord& r, std::string_view p) { return std::string_view(r.path) < p; });
    return it != end && it->path == path ? &*it : nullptr;
  }

  // A directory that holds tracked paths (records [lo, hi) lie below rel).
  // Takes fd over.
  Result<void> walkTracked(int fd, const std::string& rel, std::size_t lo, std::size_t hi) {
    FileDescriptor owner(fd);
    Deeper deeper(depth_);
    if (auto deep = checkDepth(rel); !deep) return deep;
    const int self = fd;
    auto entries = read(fd, rel);
    if (!entries) return std::unexpected(entries.error());
    for (const DirEntry& e : *entries) {
      std::string path = rel + e.name;
      const IndexRecord* tracked = exact(path, lo, hi);
      if (e.kind == Kind::File) {
        if (tracked != nullptr) continue;
        auto ign = ignored(path);
        if (!ign) return std::unexpected(ign.error());
        if (!*ign) found.push_back(path);
      } else if (e.kind == Kind::Directory) {
        std::string dir = path + '/';
        if (tracked != nullptr) {
          // A directory where the index has a file or a submodule: the path
          // shows as deleted or changed. Git lists the files inside it in
          // "all" mode only, and never looks into a submodule.
          if (!walk_.listAll || (tracked->mode & S_IFMT) == (GIT_FILEMODE_COMMIT & S_IFMT)) continue;
          int child = openChild(self, e.name);
          if (child < 0) continue;
          if (auto done = untrackedDir(child, dir); !done) return done;
          continue;
        }
        auto [subLo, subHi] = rangeUnder(dir, lo, hi);
        int child = openChild(self, e.name);
        if (child < 0) continue;  // gone, or no longer a directory
        Result<void> done = subLo < subHi ? walkTracked(child, dir, subLo, subHi) : untrackedDir(child, dir);
        if (!done) return done;
      }
    }
    return {};
  }

  // A directory with nothing tracked below it, shown as Git shows it.
  // Takes fd over.
  Result<void> untrackedDir(int fd, const std::string& dir) {
    FileDescriptor owner(fd);
    auto ign = ignored(dir);
    if (!ign) return std::unexpected(ign.error());
    if (*ign) return {};
    if (holdsRepository(fd)) {
      found.push_back(dir);
      return {};
    }
    if (walk_.listAll) return listAll(fd, dir);
    auto content = hasContent(fd, dir);
    if (!content) return std::unexpected(content.error());
    if (*content) found.push_back(dir);
    return {};
  }

  // Whether an untracked directory holds anything Git would show; fd
  // stays open.
  Result<bool> hasContent(int fd, const std::string& dir) {
    const int self = fd;
    Deeper deeper(depth_);
    if (auto deep = checkDepth(dir); !deep) return std::unexpected(deep.error());
    auto entries = read(fd, dir);
    if (!entries) return std::unexpected(entries.error());
    for (const DirEntry& e : *entries) {
      std::string path = dir + e.name;
      if (e.kind == Kind::File) {
        auto ign = ignored(path);
        if (!ign) return std::unexpected(ign.error());
        if (!*ign) return true;
      } else if (e.kind == Kind::Directory) {
        std::string sub = path + '/';
        auto ign = ignored(sub);
        if (!ign) return std::unexpected(ign.error());
        if (*ign) continue;
        int child = openChild(self, e.name);
        if (child < 0) continue;
        FileDescriptor childOwner(child);
        if (holdsRepository(child)) return true;
        auto inner = hasContent(child, sub);
        if (!inner) return inner;
        if (*inner) return true;
      }
    }
    return false;
  }

  // fd stays open.
  Result<void> listAll(int fd, const std::string& dir) {
    const int self = fd;
    Deeper deeper(depth_);
    if (auto deep = checkDepth(dir); !deep) return deep;
    auto entries = read(fd, dir);
    if (!entries) return std::unexpected(entries.error());
    for (const DirEntry& e : *entries) {
      std::string path = dir + e.name;
      if (e.kind == Kind::File) {
        auto ign = ignored(path);
        if (!ign) return std::unexpected(ign.error());
        if (!*ign) found.push_back(path);
      } else if (e.kind == Kind::Directory) {
        int child = openChild(self, e.name);
        if (child < 0) continue;
        auto done = untrackedDir(child, path + '/');
        if (!done) return done;
      }
    }
    return {};
  }

  static bool holdsRepository(int fd) {
    struct stat st;
    return ::fstatat(fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
  }

  const UntrackedWalk& walk_;
  const std::vector<IndexRecord>& records_;
};

}  // namespace

Result<std::vector<std::string>> findUntracked(const UntrackedWalk& walk) {
  Walker walker(walk);
  if (auto done = walker.run(); !done) return std::unexpected(done.error());
  std::sort(walker.found.begin(), walker.found.end());
  return std::move(walker.found);
}

}  // namespace engine

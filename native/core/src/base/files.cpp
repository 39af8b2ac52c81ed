#include "base/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "base/text.h"

namespace engine {

namespace {

std::string quoted(std::string_view what) {
  std::string out(1, '\'');
  out.append(what).push_back('\'');
  return out;
}

EngineError notRegular(std::string_view what) {
  return EngineError(ErrorKind::Git, quoted(what) + " is not a regular file");
}

EngineError ioFailure(std::string_view what, std::string_view verb, int err) {
  return EngineError(ErrorKind::Git, "could not " + std::string(verb) + " " + quoted(what) + ": " + std::strerror(err));
}

bool isMissing(int err) { return err == ENOENT || err == ENOTDIR; }

bool isDevNull(const struct stat& st) {
  struct stat null;
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

// The files git reads from the working tree without following a link.
bool isWorkTreeMetaName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base == ".gitattributes" || base == ".gitignore" || base == ".mailmap";
}

// Whether a directory at or above the file's directory holds ".git": the file
// is then in a working tree. A user's ~/.gitignore named by core.excludesFile
// is not, and is followed as git follows it.
bool insideWorkTree(std::string_view path) {
  std::string dir(path.substr(0, path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/')));
  if (dir.empty() && !path.starts_with('/')) dir = ".";
  for (;;) {
    struct stat st;
    if (::lstat((dir.empty() ? std::string("/.git") : dir + "/.git").c_str(), &st) == 0) return true;
    std::size_t slash = dir.rfind('/');
    if (dir.empty() || dir == "." || slash == std::string::npos) return false;
    dir.resize(slash);
  }
}

}  // namespace

extern "C" int __real_open(const char* path, int flags, ...);

OpenedForReading openForReading(const char* path, int flags, bool allowOther) {
  OpenedForReading out;
  const bool meta = path != nullptr && isWorkTreeMetaName(path) && insideWorkTree(path);
  if (meta) flags |= O_NOFOLLOW;
  out.fd = __real_open(path, flags | O_NONBLOCK | O_NOCTTY);
  if (out.fd < 0) {
    out.error = meta && errno == ELOOP ? ENOENT : errno;
    return out;
  }
  struct stat st;
  bool accepted = ::fstat(out.fd, &st) == 0 &&
                  (S_ISREG(st.st_mode) || (allowOther && (S_ISDIR(st.st_mode) || isDevNull(st))));
  if (accepted && meta && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kWorkTreeMetaCap) {
    ::close(out.fd);
    out.fd = -1;
    out.error = EFBIG;
    return out;
  }
  if (!accepted) {
    ::close(out.fd);
    out.fd = -1;
    out.notRegular = true;
    // libgit2 words EINVAL as "invalid path for filesystem"; this reads
    // "could not open '<path>': Operation not supported".
    out.error = ENOTSUP;
    return out;
  }
  // Regular files and directories do not block; drop the flag the caller
  // did not ask for.
  if ((flags & O_NONBLOCK) == 0) ::fcntl(out.fd, F_SETFL, ::fcntl(out.fd, F_GETFL) & ~O_NONBLOCK);
  return out;
}

// Every open() of the objects linked with -Wl,--wrap=open (libgit2's archive
// and the engine; see engine_libgit2 in CMakeLists.txt) lands here. Opens for
// writing (lock files, the index) pass through; opens for reading go through
// openForReading, so libgit2 never blocks on a FIFO, reads a device or follows
// a working tree's attribute file out of the tree.
extern "C" int __wrap_open(const char* path, int flags, ...) {
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode_t mode = va_arg(args, mode_t);
    va_end(args);
    return __real_open(path, flags, mode);
  }
  if ((flags & O_ACCMODE) != O_RDONLY) return __real_open(path, flags);
  OpenedForReading opened = openForReading(path, flags, true);
  if (opened.fd < 0) errno = opened.error;
  return opened.fd;
}

Result<std::string> readRegularDescriptor(int fd, std::string_view what, std::size_t cap) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(ioFailure(what, "inspect", errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(what));
  // The size is a hint only (the file may change while it is read); the cap
  // bounds both the allocation and the bytes read.
  std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::string out;
  out.resize(std::min(hint, cap) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (out.size() > cap) break;
      out.resize(std::min(out.size() * 2, cap + 1));
    }
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ioFailure(what, "read", errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > cap)
    return fail(ErrorKind::Git, quoted(what) + " is larger than " + std::to_string(cap) + " bytes");
  out.resize(used);
  return out;
}

FileDescriptor::~FileDescriptor() {
  if (fd >= 0) ::close(fd);
}

FileCopy::FileCopy(const std::filesystem::path& path, std::size_t cap) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return;
  struct stat before, after;
  if (::fstat(file.fd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_size <= 0) return;
  auto bytes = readRegularDescriptor(file.fd, path.native(), cap);
  if (!bytes || ::fstat(file.fd, &after) != 0) return;
  identity_ = identityOf(after);
  if (identity_ != identityOf(before) || bytes->size() != static_cast<std::uint64_t>(after.st_size)) return;
  bytes_ = std::move(*bytes);
}

bool isRegularFile(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool presentAndNoLink(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

bool pathExists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::optional<std::string>> readRegularFile(const std::filesystem::path& path, std::size_t cap) {
  std::string what = lossyUtf8(path.native());
  OpenedForReading opened = openForReading(path.c_str(), O_RDONLY | O_CLOEXEC, false);
  if (opened.notRegular) return std::unexpected(notRegular(what));
  FileDescriptor file(opened.fd);
  if (file.fd < 0) {
    if (isMissing(opened.error)) return std::optional<std::string>();
    return std::unexpected(ioFailure(what, "open", opened.error));
  }
  auto bytes = readRegularDescriptor(file.fd, what, cap);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

bool isNullDevice(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && isDevNull(st);
}

Result<void> requireRegularOrAbsent(const std::filesystem::path& path, bool allowNull) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (isMissing(errno) || errno == ELOOP) {
      // A dangling link is as absent for libgit2; a link loop fails its open
      // at once, without blocking.
      return {};
    }
    return std::unexpected(ioFailure(lossyUtf8(path.native()), "inspect", errno));
  }
  if (S_ISREG(st.st_mode) || (allowNull && isDevNull(st))) return {};
  return std::unexpected(notRegular(lossyUtf8(path.native())));
}

}  // namespace engine

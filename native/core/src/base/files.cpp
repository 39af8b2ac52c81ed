#include "base/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

}  // namespace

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

bool pathExists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::optional<std::string>> readRegularFile(const std::filesystem::path& path, std::size_t cap) {
  std::string what = lossyUtf8(path.native());
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) {
    if (isMissing(errno)) return std::optional<std::string>();
    return std::unexpected(ioFailure(what, "open", errno));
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

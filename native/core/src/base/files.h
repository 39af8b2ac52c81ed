// Files the engine reads itself, outside libgit2: every one may be a link to a
// device, a FIFO or something huge in a crafted or broken repository. Opening
// never blocks, only regular files are read, and every read has a cap, so
// that such a file is an error instead of a hang or an allocation without
// bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/file_identity.h"

namespace engine {

// Caps for the files the engine reads. Most are small by nature; packed-refs
// and the stash reflog grow with the repository.
inline constexpr std::size_t kLargeFileCap = std::size_t{256} << 20;  // packed-refs, shallow, reflogs
inline constexpr std::size_t kConfigFileCap = std::size_t{64} << 20;  // config, .gitmodules
inline constexpr std::size_t kSmallFileCap = std::size_t{1} << 20;    // HEAD, loose refs, commondir

// Owns a file descriptor and closes it on every way out.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
};

// How a file opened for reading turned out: a descriptor, or an errno, or
// the refusal of something that is not a regular file.
struct OpenedForReading {
  int fd = -1;
  int error = 0;            // errno of a failed open
  bool notRegular = false;  // opened, but a FIFO, a socket or a device: closed again
};

// The one way files are opened for reading, by the engine and (through
// __wrap_open, see files.cpp) by libgit2: without blocking (O_NONBLOCK, so a
// FIFO never waits for a writer), then refused unless a regular file, or a
// directory or the null device when allowOther is set. A .gitattributes,
// .gitignore or .mailmap inside a working tree that is a symbolic link reads
// as absent (ENOENT), as in git, and one above kWorkTreeMetaCap is refused.
OpenedForReading openForReading(const char* path, int flags, bool allowOther);

// Git ignores attribute files above this size; the engine refuses them.
inline constexpr std::size_t kWorkTreeMetaCap = std::size_t{100} << 20;

// The whole file at path, or nothing when it does not exist (ENOENT or a
// non-directory on the way). Anything that is not a regular file, a file
// above cap bytes and any I/O failure are errors of kind Git naming the path.
Result<std::optional<std::string>> readRegularFile(const std::filesystem::path& path, std::size_t cap);

// Reads an already opened descriptor the same way (fstat must say regular
// file); `what` names it in errors. The descriptor stays open.
Result<std::string> readRegularDescriptor(int fd, std::string_view what, std::size_t cap);

// A private copy of a whole regular file, read rather than mapped: a mapped
// file that another process truncates in place kills the reader with SIGBUS
// on its next access. Opened without blocking (a FIFO in the file's place
// must not hold the call); empty when the file is absent, not regular, empty,
// above the cap, or changed while it was read. `identity()` is the file's
// identity when the copy was taken.
class FileCopy {
 public:
  FileCopy(const std::filesystem::path& path, std::size_t cap);
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  const unsigned char* data() const {
    return bytes_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(bytes_.data());
  }
  std::uint64_t size() const { return bytes_.size(); }
  const FileIdentity& identity() const { return identity_; }

 private:
  std::string bytes_;
  FileIdentity identity_;
};

// Whether path (after following links) is a regular file; any failure of the
// lookup counts as no.
bool isRegularFile(const std::filesystem::path& path);

// Whether something is at path after following links: a dangling link and
// any failure of the lookup count as absent.
bool pathExists(const std::filesystem::path& path);

// Whether something other than a symbolic link is at path (the last
// component is not followed); any failure of the lookup counts as absent.
bool presentAndNoLink(const std::filesystem::path& path);

// Whether path (after following links) is the null device, which Git reads
// as an empty file and users point their global configuration at.
bool isNullDevice(const std::filesystem::path& path);

// Succeeds when path is absent or (after following links) a regular file:
// what libgit2 may then read without blocking. A character device is
// accepted only when allowNull is set and it is /dev/null, which users link
// their global files to.
Result<void> requireRegularOrAbsent(const std::filesystem::path& path, bool allowNull = false);

}  // namespace engine

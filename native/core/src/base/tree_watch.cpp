#include "base/tree_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace engine {

namespace {

// Everything that changes what a status sees in a directory: contents,
// modes and times, entries coming, going and moving, the directory itself
// going away.
constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A single file: its contents, modes and times, and its own removal.
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

// Whether inotify sees every write to files under path: not on network and
// user-space file systems, where another machine (or the host of a virtual
// machine) writes without the local kernel knowing.
bool watchSeesAllWrites(const std::filesystem::path& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return false;
  constexpr unsigned long kRemote[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE, virtiofs included (sshfs, shares from a host)
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x47504653,  // GPFS
      0x0BD00BD0,  // Lustre
  };
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  return std::none_of(std::begin(kRemote), std::end(kRemote), [&](unsigned long t) { return t == type; });
}

TreeWatch::TreeWatch(const std::filesystem::path& tree)
    : fd_(watchSeesAllWrites(tree) ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1) {}

TreeWatch::~TreeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void TreeWatch::add(int dirFd) { watch(dirFd, kMask); }

void TreeWatch::addFile(int fileFd) { watch(fileFd, kFileMask); }

void TreeWatch::watch(int fd, std::uint32_t mask) {
  if (fd_ < 0) {
    failures_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The descriptor's own entry names exactly what was opened, whatever has
  // been renamed or linked on the way since.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::inotify_add_watch(fd_, self.c_str(), mask) < 0) failures_.fetch_add(1, std::memory_order_relaxed);
}

bool TreeWatch::drain() {
  if (fd_ < 0) return true;
  bool any = false;
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      any = true;  // every event counts, IN_Q_OVERFLOW and IN_IGNORED too
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;  // EAGAIN: the queue is empty
  }
}

}  // namespace engine

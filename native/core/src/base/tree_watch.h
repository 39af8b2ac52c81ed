// A watch on the directories of one work tree (inotify), read only when a
// call asks: it tells whether anything in a watched directory changed since
// the last look, so that a status with nothing changed needs no scan. It
// owns one descriptor; no thread reads it in the background.
//
// The kernel queues an event before the writing call returns, so a change
// that finished before a look is seen by that look. Writes through a shared
// mapping raise no event; such edits are seen at the next full scan.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace engine {

// Whether inotify sees every write to files under path: not on network and
// user-space file systems, where another machine (or the host of a virtual
// machine) writes without the local kernel knowing.
bool watchSeesAllWrites(const std::filesystem::path& path);

class TreeWatch {
 public:
  // A watch over files under `tree`: unusable from the start where inotify
  // does not see every write there (watchSeesAllWrites). A watch that cannot
  // be made is unusable() too, never an error.
  explicit TreeWatch(const std::filesystem::path& tree);
  ~TreeWatch();
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  // Watches the directory open as dirFd (any descriptor of it, also
  // O_PATH); thread-safe. A directory that cannot be watched (the user's
  // watch limit, say) counts as a failure.
  void add(int dirFd);
  // Watches one file (by its inode, whatever name it is written through):
  // for a file with several names, whose in-place edits through another
  // name raise no event in the watched directory.
  void addFile(int fileFd);
  // Reads every queued event; true when there was any (or the queue
  // overflowed). Called under the owner's lock.
  bool drain();
  // How many add() calls failed so far: a scan during which this grew did
  // not watch everything it read.
  std::uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }
  bool usable() const { return fd_ >= 0; }

 private:
  void watch(int fd, std::uint32_t mask);
  int fd_ = -1;
  std::atomic<std::uint64_t> failures_{0};
};

}  // namespace engine

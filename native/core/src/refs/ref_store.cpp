// The reference snapshot an open repository keeps between calls, and the
// watch that says when it must be read again.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/file_identity.h"
#include "base/repository.h"
#include "refs/refdb.h"
#include "base/tree_watch.h"

namespace engine {

namespace {

// The snapshot an open repository keeps (its RefStore slot) with the watch
// on the loose directories it was read from and packed-refs' identity then.
// The watch belongs to the snapshot: each full read sets up a fresh one, so
// that only the directories of the current tree are watched.
struct RefStoreState {
  std::mutex lock;
  std::unique_ptr<TreeWatch> watch;
  std::shared_ptr<const RefSnapshot> snapshot;
  FileIdentity packed;
  std::uint64_t fullReads = 0;
};

std::atomic<std::uint64_t> snapshotGenerations{0};

}  // namespace

Result<std::shared_ptr<const RefSnapshot>> RefSnapshot::read(RepositoryView& view) {
  auto state = view.entry().state<RefStoreState>(EntrySlot::RefStore);
  const std::filesystem::path packedFile = view.entry().commonDir() / "packed-refs";
  bool watched = true;
  {
    std::lock_guard guard(state->lock);
    if (state->snapshot) {
      // Any event at all (also an overflow) drops the snapshot: the loose
      // tree is read again, and watched afresh.
      if (state->watch->drain()) {
        state->snapshot.reset();
        state->watch.reset();
      } else if (fileIdentity(packedFile) == state->packed) {
        return state->snapshot;
      }
    }
    // Setting up the watch costs about as much as the read itself: the
    // first read of an open repository (all that a command-line run makes)
    // goes without, and a repository asked again is watched from its second
    // read on.
    watched = ++state->fullReads > 1;
  }
  if (!watched) {
    auto read = RefSnapshot::read(view.repo(), &view.entry(), nullptr);
    if (!read) return std::unexpected(read.error());
    return std::make_shared<RefSnapshot>(std::move(*read));
  }

  // Unusable where the file system does not report every write.
  auto watch = std::make_unique<TreeWatch>(packedFile.parent_path());
  Reading reading;
  if (watch->usable()) reading.watch = watch.get();
  auto read = RefSnapshot::read(view.repo(), &view.entry(), &reading);
  if (!read) return std::unexpected(read.error());
  auto snapshot = std::make_shared<RefSnapshot>(std::move(*read));
  // Kept only when the watch covers everything read and nothing changed
  // while it was read; a change after this drain is an event for the next
  // call.
  if (reading.watchable && watch->usable() && watch->failures() == 0) {
    std::lock_guard guard(state->lock);
    if (!watch->drain()) {
      snapshot->generation_ = snapshotGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
      state->snapshot = snapshot;
      state->watch = std::move(watch);
      state->packed = reading.packed;
    }
  }
  return snapshot;
}

std::uint64_t fullReferenceReads(RepositoryEntry& entry) {
  auto state = entry.state<RefStoreState>(EntrySlot::RefStore);
  std::lock_guard guard(state->lock);
  return state->fullReads;
}

}  // namespace engine

// The process-wide registry of open repositories, keyed by the path through
// which the caller named each one, and the per-call view operations read from.
#pragma once

#include <git2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/file_identity.h"
#include "base/git.h"
#include "base/packs.h"

namespace engine {

// What an open repository keeps between calls, one slot per kind of state.
// Each slot holds one type, made on first use; its owner area checks it
// against the files it was read from on every call.
enum class EntrySlot : std::uint8_t { CommitGraph, Status, PackedRefs, RefStore, RefListing, GraphTips, GraphRows, Count };

// One open repository. Immutable after construction apart from the handle
// pool, which has its own small lock held only to push or pop a handle, and
// the state slots, whose lock is held only to find a slot.
// Shared by reference counting between the registry and calls in flight.
class RepositoryEntry {
 public:
  RepositoryEntry(git::Repository first, std::filesystem::path root, std::filesystem::path gitDir,
                  std::filesystem::path openPath, bool bare);
  ~RepositoryEntry();
  RepositoryEntry(const RepositoryEntry&) = delete;
  RepositoryEntry& operator=(const RepositoryEntry&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& gitDir() const { return gitDir_; }
  // The directory shared by linked worktrees (the git directory otherwise).
  const std::filesystem::path& commonDir() const { return commonDir_; }
  bool bare() const { return bare_; }
  // The root as text, invalid UTF-8 replaced by U+FFFD.
  std::string rootText() const;

  // libgit2 repositories are not thread-safe: each view borrows a handle of
  // its own, opened afresh when the pool is empty, and gives it back.
  // A handle carries the pack generation it was opened in (see checkFiles).
  Result<git::Repository> acquire(std::uint64_t& generation);
  void release(git::Repository repo, std::uint64_t generation);

  // The state kept in slot, made empty on first use. T must be the slot's
  // one type and does its own locking.
  template <class T>
  std::shared_ptr<T> state(EntrySlot slot) {
    std::lock_guard guard(stateLock_);
    auto& held = states_[static_cast<std::size_t>(slot)];
    if (!held) held = std::make_shared<T>();
    return std::static_pointer_cast<T>(held);
  }

  // Checks the files libgit2 reads by itself (HEAD, index, config,
  // packed-refs: regular or absent) and validates pack indexes not seen
  // before; a Git error when one would block, crash or swamp libgit2.
  // A pack directory that changed since the last call starts a new pack
  // generation: the pooled handles are dropped, so that packs deleted by a
  // repack or gc are closed and new ones are seen.
  Result<void> checkFiles();

 private:
  std::filesystem::path root_;
  std::filesystem::path gitDir_;
  std::filesystem::path openPath_;
  std::filesystem::path commonDir_;
  bool bare_;
  PackIndexCheck packs_;
  std::mutex poolLock_;
  std::vector<git::Repository> pool_;
  FileIdentity packDir_;         // guarded by poolLock_
  std::uint64_t generation_ = 0;  // guarded by poolLock_
  std::mutex stateLock_;
  std::shared_ptr<void> states_[static_cast<std::size_t>(EntrySlot::Count)];
};

using EntryRef = std::shared_ptr<RepositoryEntry>;

// What one operation reads a repository through; lives for one call and is
// used by one thread only.
class RepositoryView {
 public:
  static Result<RepositoryView> make(EntryRef entry);
  RepositoryView(RepositoryView&& other) noexcept = default;
  RepositoryView& operator=(RepositoryView&&) = delete;
  ~RepositoryView();

  git_repository* repo() const { return repo_.get(); }
  const RepositoryEntry& entry() const { return *entry_; }
  RepositoryEntry& entry() { return *entry_; }
  const EntryRef& entryRef() const { return entry_; }
  // The object database, opened once per view.
  Result<git_odb*> odb();
  // Where refs/replace.h keeps whether any reference under refs/replace/
  // exists: read once per view, since the graph, its commit-graph file and
  // the details all ask.
  std::optional<bool>& replaceRefsMemo() const { return replaceRefs_; }

 private:
  RepositoryView(EntryRef entry, git::Repository repo, std::uint64_t generation)
      : entry_(std::move(entry)), repo_(std::move(repo)), generation_(generation) {}
  EntryRef entry_;
  git::Repository repo_;  // borrowed from the entry's pool, given back at the end
  std::uint64_t generation_ = 0;
  git::Odb odb_;
  mutable std::optional<bool> replaceRefs_;
};

Result<RepositoryView> repositoryView(const EntryRef& entry);

// Runs fn with a view of entry made for this call; a view that cannot be
// made is fn's failure.
template <class Fn>
auto withView(const EntryRef& entry, Fn&& fn) -> decltype(fn(std::declval<RepositoryView&>())) {
  auto view = repositoryView(entry);
  if (!view) return std::unexpected(view.error());
  return fn(*view);
}

// Discovers and validates the repository at or above path; touches no registry.
Result<EntryRef> openRepositoryAt(std::string_view path);

// Path keys compare by their components: repeated and trailing separators and
// "." segments after the first do not matter; ".." and links are kept as is.
std::string normalisePathKey(std::string_view path);
// The registry's key for a path: normalised, and a relative path first made
// absolute against the working directory of the moment.
std::string registryKey(std::string_view path);

class RepositoryRegistry {
 public:
  static RepositoryRegistry& instance();

  Result<EntryRef> getOrOpen(std::string_view path);
  // openRepositoryAt on path, then getOrOpen on the root that it found.
  Result<EntryRef> getOrOpenByRoot(std::string_view path);
  void close(std::string_view path);
  void closeAll();
  std::size_t count();

 private:
  std::mutex lock_;
  std::unordered_map<std::string, EntryRef> entries_;
};

// Path bytes as text with invalid UTF-8 replaced by U+FFFD.
std::string pathText(const std::filesystem::path& p);

}  // namespace engine

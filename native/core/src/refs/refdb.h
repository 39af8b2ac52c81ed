// A snapshot of the files reference store (packed-refs plus loose files under
// refs/), read straight from the files. libgit2's iterator costs several
// times more on large stores: it copies and re-sorts its packed cache and
// builds a git_reference per item; the listing needs only names and ids.
//
// A snapshot is built by one thread and read-only afterwards; it owns the
// bytes all its views point into. An open repository keeps its last one and
// hands it out again while nothing in the store changed: an inotify watch on
// the loose directories, kept with the snapshot, says whether any entry
// there was written, created, deleted or renamed since, and packed-refs is
// checked by file identity. HEAD is not part of the store.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/file_identity.h"

namespace engine {

class RepositoryEntry;
class RepositoryView;
class TreeWatch;

struct StoredRef {
  std::string_view name;             // full name, raw bytes
  std::string_view symbolicTarget;   // the name a symbolic reference points at
  git_oid target{};                  // a direct reference's id
  git_oid peeled{};                  // valid when peel is Recorded
  bool symbolic = false;
  // What packed-refs says about peeling this reference: nothing (loose, or a
  // file without the traits), its fully peeled id, or that it is no tag.
  enum class Peel : unsigned char { Unknown, Recorded, NotATag } peel = Peel::Unknown;
};

class RefSnapshot {
 public:
  // Reads the store of repo: the common directory for shared references,
  // the repository's own git directory for the per-worktree ones. A missing
  // packed-refs or refs/ is an empty part; unreadable or malformed single
  // references are left out, as Git leaves out broken ones.
  static Result<RefSnapshot> read(git_repository* repo);
  // The store of an open repository: its kept snapshot while nothing
  // changed, else a new one (kept in turn when nothing changed while it was
  // read and every directory read is watched). packed-refs is parsed once
  // per version of the file (the PackedRefs slot).
  static Result<std::shared_ptr<const RefSnapshot>> read(RepositoryView& view);

  RefSnapshot();
  ~RefSnapshot();
  RefSnapshot(RefSnapshot&&) noexcept;
  RefSnapshot& operator=(RefSnapshot&&) noexcept;

  // Every reference, ascending by full name in byte order, each name once.
  std::span<const StoredRef> all() const { return refs_; }
  // The references whose names start with prefix, in the same order.
  std::span<const StoredRef> withPrefix(std::string_view prefix) const;
  const StoredRef* find(std::string_view name) const;
  // The direct reference a reference finally names, following symbolic
  // references within this snapshot (at most five steps, as Git does); null
  // when the chain dangles or is too long.
  const StoredRef* resolve(const StoredRef& ref) const;

  // Nonzero for a snapshot an open repository keeps: the same number means
  // the same store, so what is derived from one (the listing, the peeled
  // tips) may be kept with this number. 0 for one read without keeping.
  std::uint64_t generation() const { return generation_; }

 private:
  struct Storage;
  // What one full read reports for keeping its snapshot: the watch it set
  // up, whether that watch saw every file read, and packed-refs as it was
  // before.
  struct Reading {
    TreeWatch* watch = nullptr;
    bool watchable = false;
    FileIdentity packed;
  };
  // entry, when given, keeps the parsed packed-refs (its PackedRefs slot).
  static Result<RefSnapshot> read(git_repository* repo, RepositoryEntry* entry, Reading* reading);
  std::vector<StoredRef> refs_;
  std::unique_ptr<Storage> storage_;
  std::uint64_t generation_ = 0;
};

// How many snapshots an open repository has read in full (not handed out
// again); for tests of the keeping.
std::uint64_t fullReferenceReads(RepositoryEntry& entry);

// Whether the store holds any reference (also a broken one) under prefix, a
// directory prefix ending in '/'. Cheaper than a snapshot: it reads only that
// directory and scans packed-refs.
// With an entry, the packed-refs text the open repository keeps is searched.
bool hasStoredReferences(git_repository* repo, std::string_view prefix, RepositoryEntry* entry = nullptr);

// Git's rules for a reference name (check_refname_format with one-level
// names allowed).
bool isValidRefName(std::string_view name);

}  // namespace engine

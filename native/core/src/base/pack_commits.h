// The commits of a repository's pack files, read straight from the packs on
// several threads: for work over the whole history when no commit-graph file
// says where the commits are, so that a walk need not read them one by one
// before it knows their parents.
//
// Only commits stored whole are found (a commit stored as a delta, one in a
// pack that does not match its index, or one that does not inflate cleanly is
// left out); callers read whatever they miss through the object database as
// usual, which also reports what is wrong with such an object. Loose objects
// are not read here either.
#pragma once

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Called on worker threads, never twice at once with the same worker index.
// bytes is the commit's inflated content, valid for the call only.
using PackedCommitVisitor = std::function<void(unsigned worker, const git_oid& id, std::string_view bytes)>;

struct PackScanCounts {
  std::uint64_t packs = 0;    // packs read (a pack that does not match its index is not)
  std::uint64_t objects = 0;  // entries whose headers were read
  std::uint64_t commits = 0;  // commits passed to the visitor
};

// Visits the commits stored whole in objects/pack/*.pack of each directory,
// on up to `workers` threads (worker 0 is the calling thread), and adds to
// deltaCommits the ids of the commits stored as deltas (git deltifies some
// commits; the caller reads those through the object database, which
// applies deltas). Within a pack the scan stops after a long run of entries
// without a commit: git writes the commits of a pack first. Stops early,
// with what it visited so far, when the call is cancelled (the caller
// checks).
PackScanCounts scanPackedCommits(std::span<const std::filesystem::path> objectsDirs, unsigned workers,
                                 const PackedCommitVisitor& visit, std::vector<git_oid>& deltaCommits);

// Single commits straight from the packs, for reads scattered over a
// history (the tips of thousands of references) where the object database
// would take its locks and check delta chains for objects stored whole.
// Thread-safe: reads share nothing but the mapped indexes.
class PackedCommitReader {
 public:
  explicit PackedCommitReader(std::span<const std::filesystem::path> objectsDirs);
  ~PackedCommitReader();
  PackedCommitReader(const PackedCommitReader&) = delete;
  PackedCommitReader& operator=(const PackedCommitReader&) = delete;

  // The inflated commit into out when id is a commit stored whole in one
  // of the packs; false otherwise (not there, a delta, another type, a
  // damaged entry): the caller reads it through the object database.
  bool read(const git_oid& id, std::string& out) const;
  // Whether id is a commit stored whole in one of the packs (its entry
  // header says so; nothing is inflated).
  bool isCommit(const git_oid& id) const;

 private:
  // The first n bytes (fewer at the end of a pack) of id's entry in the
  // first pack holding it, its offset and that pack; null when none does.
  const unsigned char* entry(const git_oid& id, unsigned char* buffer, std::size_t& n, std::uint64_t& at,
                             const void*& where) const;

  struct Packs;
  std::unique_ptr<Packs> packs_;
};

}  // namespace engine

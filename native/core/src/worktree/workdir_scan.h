// The working tree against the index, done by the engine itself: libgit2's
// pass looks up the submodule configuration for every gitlink on every call
// (and loses memory doing so when one is not initialised), fails the whole
// call when a file vanishes before it is hashed, and compares sizes in 32
// bits. This pass follows Git's rules instead (ie_match_stat, the racy
// timestamp rule, check_removed), looks at every path without following a
// symbolic link on the way, and spreads the lstat calls over threads.
#pragma once

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/file_identity.h"

namespace engine {

class TreeWatch;

// One index entry as the scan needs it (libgit2's entry, copied so that
// threads can read it while libgit2's index is not touched).
struct IndexRecord {
  std::string path;
  git_oid id{};
  std::uint32_t mode = 0;
  std::uint32_t stage = 0;
  std::int64_t ctimeSec = 0, mtimeSec = 0;
  std::uint32_t ctimeNsec = 0, mtimeNsec = 0;
  std::uint32_t dev = 0, ino = 0, uid = 0, gid = 0;
  std::uint32_t size = 0;  // the low 32 bits, as the index keeps it
  bool intentToAdd = false;
  bool skipWorktree = false;
  bool assumeValid = false;
};

// The index read once per version of the file; shared by the calls that see
// that version.
struct IndexSnapshot {
  FileIdentity identity;         // of the index file before it was read
  std::vector<IndexRecord> records;  // by path (bytes), then stage
  bool hasConflicts = false;
  // The tree the whole index stands for, when its cache-tree says so.
  std::optional<git_oid> rootTree;
  // Index of the first record at or after path, by path bytes.
  std::size_t lowerBound(std::string_view path) const;
  const IndexRecord* find(std::string_view path) const;
  // Whether any record's path starts with prefix (a directory ending in '/').
  bool hasUnder(std::string_view prefix) const;
};

// Copies the entries of index (already read fresh by the caller).
std::shared_ptr<const IndexSnapshot> snapshotIndex(git_index* index, const FileIdentity& identity);
// The index from the bytes of its file; null when our reader leaves the
// file to libgit2 (see index_file.h).
std::shared_ptr<const IndexSnapshot> snapshotIndexFile(std::string_view bytes, const FileIdentity& identity);

// The settings that decide whether a file's stat data still matches.
struct StatRules {
  bool trustExecutableBit = true;  // core.fileMode
  bool trustCtime = true;          // core.trustCtime
  bool checkStatFully = true;      // core.checkStat=default (minimal: times and size only)
  bool hasSymlinks = true;         // core.symlinks
};

// Added: an intent-to-add entry whose file is there.
enum class WorkdirChange : std::uint8_t { None, Modified, Deleted, Added };

struct WorkdirResult {
  // Parallel to the snapshot's records: the change of each stage-0 record
  // (None for the others).
  std::vector<WorkdirChange> changes;
  // A checked-out submodule was compared; its insides are not watched.
  bool submoduleCheckedOut = false;
};

struct WorkdirScan {
  git_repository* repo = nullptr;  // for content filters and submodules
  std::filesystem::path root;
  const IndexSnapshot* index = nullptr;
  StatRules rules;
  TreeWatch* watch = nullptr;  // directories opened are watched when set
};

// Compares every stage-0 record with the working tree. A path that is gone
// at any point (also between its lstat and its hashing) is Deleted; any
// other failure is an error naming the path with the system's text.
Result<WorkdirResult> scanWorkdir(const WorkdirScan& scan);

// Opens the directory dir (relative, "" for the root, no trailing '/') below
// rootFd one component at a time without following links; -errno on
// failure. The caller closes the descriptor.
int openDirBeneath(int rootFd, std::string_view dir, int flags);

}  // namespace engine

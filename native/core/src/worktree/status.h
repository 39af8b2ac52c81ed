// The working tree's status: what the index changed against HEAD, what the
// working tree changed against the index, untracked and conflicted paths.
// Collected by a full scan, or given again from the repository's kept state
// when a watch on its work tree saw nothing change and the index, HEAD and
// configuration are the same files as then; reduced in one pass.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "worktree/changes.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

// The parameters of the request methods served here.
struct UntrackedParams { bool includeUntracked = false; };

// Same numbering as FileChangeType.
enum class StatusKind : std::uint8_t { Added, Modified, Deleted, Renamed, Untracked };

struct PathStatus {
  std::optional<std::string> oldPath;
  std::optional<StatusKind> staged;
  std::optional<StatusKind> unstaged;
  bool untracked = false;
  bool conflicted = false;
};

// Keyed by path text; std::string orders by unsigned bytes.
using WorkingTreeStatus = std::map<std::string, PathStatus>;

struct StatusEntry {
  std::string path;
  std::optional<std::string> oldPath;
  std::optional<StatusKind> staged;
  std::optional<StatusKind> unstaged;
  bool untracked = false;
  bool conflicted = false;
};

// listMode: the uncommitted change list's own staged rename detection
// (similarity 50, limit 1000, no copies, empty files left out) instead of the
// repository's rename settings. A bare repository gives an empty map.
Result<WorkingTreeStatus> collectWorkingTreeStatus(RepositoryView& view, bool includeUntracked, bool listMode);

Result<std::vector<StatusEntry>> status(RepositoryView& view);
Result<std::uint32_t> countUncommittedChanges(RepositoryView& view, const UntrackedParams& params);
Result<std::vector<FileChange>> uncommittedFileChanges(RepositoryView& view);
Result<CommitDetails> loadUncommittedDetails(RepositoryView& view);

// How many full scans of the work tree status made for this repository: a
// call answered from the state kept between calls adds none (for tests).
std::uint64_t fullStatusScans(RepositoryEntry& entry);

// The reductions on an already collected status (exposed for tests).
std::uint32_t countOf(const WorkingTreeStatus& status);
std::vector<FileChange> fileChangesOf(const WorkingTreeStatus& status);

}  // namespace engine

namespace engine::json {

template <>
struct EnumNames<StatusKind> {
  static constexpr std::array<std::pair<StatusKind, std::string_view>, 5> values = {{
      {StatusKind::Added, "added"},
      {StatusKind::Modified, "modified"},
      {StatusKind::Deleted, "deleted"},
      {StatusKind::Renamed, "renamed"},
      {StatusKind::Untracked, "untracked"},
  }};
};

ENGINE_RECORD(StatusEntry, field("path", &StatusEntry::path), field("oldPath", &StatusEntry::oldPath),
              field("staged", &StatusEntry::staged), field("unstaged", &StatusEntry::unstaged),
              field("untracked", &StatusEntry::untracked), field("conflicted", &StatusEntry::conflicted));

ENGINE_RECORD(UntrackedParams, field("includeUntracked", &UntrackedParams::includeUntracked));
}  // namespace engine::json

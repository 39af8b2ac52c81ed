// Git's index file read by the engine itself, for the common case of a
// status: libgit2 takes several times as long to load a large index, and
// the cache-tree extension (which libgit2 does not expose) says at once
// whether the index holds exactly HEAD's tree, so that nothing staged needs
// a tree comparison. Versions 2 to 4; a file with anything this reader does
// not follow (a split index, a sparse index, an unknown version, a record
// that runs off the end) is left to libgit2.
#pragma once

#include <git2.h>

#include <optional>
#include <string_view>

#include "worktree/workdir_scan.h"

namespace engine {

struct IndexFile {
  std::vector<IndexRecord> records;  // in file order (by path, then stage)
  bool hasConflicts = false;
  bool hasIntentToAdd = false;
  // The tree the whole index stands for, when the cache-tree extension
  // records it as valid.
  std::optional<git_oid> rootTree;
};

std::optional<IndexFile> parseIndexFile(std::string_view bytes);

}  // namespace engine

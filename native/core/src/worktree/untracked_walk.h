// The untracked paths of a working tree, found as Git finds them (dir.c):
// every directory holding tracked paths is read; a directory without any is
// shown once with its slash when it holds a file that is not ignored (or
// is a repository of its own), or listed file by file in "all" mode.
// Ignored paths are passed over and never shown. ".git" entries, special
// files and everything below an ignored directory are never looked at, and
// no symbolic link is followed.
#pragma once

#include <git2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "worktree/workdir_scan.h"

namespace engine {

struct UntrackedWalk {
  git_repository* repo = nullptr;  // its ignore rules decide what is ignored
  std::filesystem::path root;
  const IndexSnapshot* index = nullptr;
  bool listAll = false;  // status.showUntrackedFiles=all
  TreeWatch* watch = nullptr;
};

// The untracked paths, directories with their trailing '/'.
Result<std::vector<std::string>> findUntracked(const UntrackedWalk& walk);

}  // namespace engine

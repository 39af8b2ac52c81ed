// One file of one commit, against the commit's first parent, as unified
// diff text in git's layout (without git's index line and without function
// context after the hunk ranges).
#pragma once

#include <string>

#include "diff/files.h"
#include "base/errors.h"
#include "base/repository.h"

namespace engine {

// The empty text when the file is not among the commit's changes.
Result<std::string> loadCommitFileDiff(RepositoryView& view, const CommitFileParams& params);

}  // namespace engine

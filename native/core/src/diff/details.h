// Commit details and file lists: what a commit, a stash or a pair of
// revisions (or a revision and the working tree) changed.
#pragma once

#include <string_view>
#include <vector>

#include "history/commit_text.h"  // CommitParams
#include "history/graph.h"
#include "base/json.h"
#include "base/errors.h"
#include "base/repository.h"
#include "worktree/changes.h"

namespace engine {

// The parameters of the request methods served here.
struct StashParams { std::string hash; GitCommitStash stash; };
struct TwoRevisionsParams { std::string from; std::string to; };

// The commit's metadata with an empty file list.
Result<CommitDetails> readCommitDetails(RepositoryView& view, std::string_view revision);

// Folds one change into a list: a change to a path already listed merges
// into that entry, anything else is appended.
void mergeFileChange(std::vector<FileChange>& list, const FileChange& change);

Result<CommitDetails> loadCommitDetails(RepositoryView& view, const CommitParams& params);
Result<CommitDetails> loadStashDetails(RepositoryView& view, const StashParams& params);

// `to` empty or "*" compares `from` with the working tree.
Result<std::vector<FileChange>> compareCommits(RepositoryView& view, const TwoRevisionsParams& params);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(StashParams, field("hash", &StashParams::hash), field("stash", &StashParams::stash));
ENGINE_RECORD(TwoRevisionsParams, field("from", &TwoRevisionsParams::from), field("to", &TwoRevisionsParams::to));
}  // namespace engine::json

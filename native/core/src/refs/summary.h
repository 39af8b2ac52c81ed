// The repository summary: the reference listing, current branch, remotes and
// stashes in one answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"
#include "refs/refs.h"
#include "refs/stash.h"

namespace engine {

// The repository summary: branches, current branch, remotes, stashes, tags.
struct RepoInfo {
  std::vector<std::string> branches;
  std::optional<std::string> head;
  std::vector<std::string> remotes;
  std::vector<StashEntry> stashes;
  std::vector<std::string> tags;
  std::optional<std::string> error;
};

// Stashes are listed when options.showStashes is set.
Result<RepoInfo> loadRepoInfo(RepositoryView& view, const RefOptionsPayload& options);

// The branches, tags and remote-tracking branches of the listing alone.
Result<RefData> loadRefData(RepositoryView& view, const RefOptionsPayload& options);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(RepoInfo, field("branches", &RepoInfo::branches), field("head", &RepoInfo::head),
              field("remotes", &RepoInfo::remotes), field("stashes", &RepoInfo::stashes),
              field("tags", &RepoInfo::tags), field("error", &RepoInfo::error));
}  // namespace engine::json

// The graph as the caller draws it: the selected commits plus the
// uncommitted-changes row, stash rows above their bases, and the branches,
// tags and remote-tracking branches attached to their commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "history/commit_record.h"
#include "history/log.h"
#include "base/repository.h"

namespace engine {

struct CommitsAnswer {
  std::vector<CommitRecord> commits;
  std::optional<std::string> head;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> branches;
  bool moreCommitsAvailable = false;
  std::optional<std::string> error;  // always null: failures are engine errors
};

Result<CommitsAnswer> loadGraph(RepositoryView& view, const LogOptions& options);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(CommitsAnswer, field("commits", &CommitsAnswer::commits), field("head", &CommitsAnswer::head),
              field("tags", &CommitsAnswer::tags), fieldOmittedWhenNull("branches", &CommitsAnswer::branches),
              field("moreCommitsAvailable", &CommitsAnswer::moreCommitsAvailable),
              field("error", &CommitsAnswer::error));

}  // namespace engine::json

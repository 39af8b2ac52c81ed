// The graph as the caller draws it: the selected commits plus the
// uncommitted-changes row, stash rows above their bases, and the branches,
// tags and remote-tracking branches attached to their commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "objects/commit.h"
#include "base/errors.h"
#include "base/json.h"
#include "history/log.h"
#include "base/repository.h"

namespace engine {

// A stash as the graph shows it and as the stash details name it.
struct GitCommitStash {
  std::string selector;
  std::string baseHash;
  std::optional<std::string> untrackedFilesHash;
};

struct CommitTag {
  std::string name;
  bool annotated = false;
};

struct CommitRemote {
  std::string name;
  std::optional<std::string> remote;
};

struct CommitRecord {
  std::string hash;
  std::vector<std::string> parents;
  std::string author;
  std::string email;
  std::int64_t date = 0;
  std::string message;
  std::vector<std::string> heads;
  std::vector<CommitTag> tags;
  std::vector<CommitRemote> remotes;
  std::optional<GitCommitStash> stash;
};

struct CommitsAnswer {
  std::vector<CommitRecord> commits;
  std::optional<std::string> head;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> branches;
  bool moreCommitsAvailable = false;
  std::optional<std::string> error;  // always null: failures are engine errors
};

CommitRecord toCommitRecord(WalkedCommit commit);

Result<CommitsAnswer> loadGraph(RepositoryView& view, const LogOptions& options);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(GitCommitStash, field("selector", &GitCommitStash::selector),
              field("baseHash", &GitCommitStash::baseHash),
              field("untrackedFilesHash", &GitCommitStash::untrackedFilesHash));

ENGINE_RECORD(CommitTag, field("name", &CommitTag::name), field("annotated", &CommitTag::annotated));
ENGINE_RECORD(CommitRemote, field("name", &CommitRemote::name), field("remote", &CommitRemote::remote));
ENGINE_RECORD(CommitRecord, field("hash", &CommitRecord::hash), field("parents", &CommitRecord::parents),
              field("author", &CommitRecord::author), field("email", &CommitRecord::email),
              field("date", &CommitRecord::date), field("message", &CommitRecord::message),
              field("heads", &CommitRecord::heads), field("tags", &CommitRecord::tags),
              field("remotes", &CommitRecord::remotes), field("stash", &CommitRecord::stash));
ENGINE_RECORD(CommitsAnswer, field("commits", &CommitsAnswer::commits), field("head", &CommitsAnswer::head),
              field("tags", &CommitsAnswer::tags), fieldOmittedWhenNull("branches", &CommitsAnswer::branches),
              field("moreCommitsAvailable", &CommitsAnswer::moreCommitsAvailable),
              field("error", &CommitsAnswer::error));

}  // namespace engine::json

// One row of the commit graph, from the walk to the JSON writer. Ids stay
// binary all the way (the walk orders by them, the graph places stashes and
// references by them) and become hex digits only as the answer is written.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/oid_json.h"
#include "objects/commit.h"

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

// A row's id: a commit's, or none for the uncommitted-changes row, which is
// written "*".
struct RowId {
  git_oid id{};
  bool uncommitted = false;
};

struct CommitRecord {
  RowId hash;
  std::vector<git_oid> parents;
  std::string author;
  std::string email;
  std::int64_t date = 0;        // the committer time
  std::int64_t authorTime = 0;  // orders an author-date walk; not written
  std::string message;
  std::vector<std::string> heads;
  std::vector<CommitTag> tags;
  std::vector<CommitRemote> remotes;
  std::optional<GitCommitStash> stash;
};

// Room that the walks leave after their rows for what the graph adds (the
// uncommitted-changes row, stash rows), so that a whole history's rows are
// not moved to a larger array for them.
constexpr std::size_t kSpareGraphRows = 64;

// The row of a walked commit: no parents at the shallow boundary; a
// signature that cannot be split gives an empty name and e-mail and time 0,
// as git log shows it, so that one odd commit never takes the graph down.
CommitRecord commitRecordOf(const CommitObject& commit, const ShallowSet& shallow);

}  // namespace engine

namespace engine::json {

template <>
struct WrittenAs<RowId> {
  static void write(Writer& w, const RowId& row) {
    if (row.uncommitted) w.String("*", 1);
    else WrittenAs<git_oid>::write(w, row.id);
  }
};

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

}  // namespace engine::json

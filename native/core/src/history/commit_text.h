// Commit text by revision: the one-line subject, whole messages, and short
// summaries with author and date, as the detail views of the caller ask.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

// The parameters of the request methods served here.
struct HashesParams { std::vector<std::string> hashes; };
struct CommitParams { std::string hash; };

struct CommitSummary {
  std::string hash;
  std::string author;
  std::string email;
  std::int64_t date = 0;
  std::string message;
};

// Keyed by commit id in hex; std::map keeps the keys in byte order.
using CommitBodies = std::map<std::string, std::string>;
using CommitSummaries = std::map<std::string, CommitSummary>;

Result<std::string> loadCommitSubject(RepositoryView& view, const CommitParams& params);
Result<CommitBodies> loadCommitBodies(RepositoryView& view, const HashesParams& params);
Result<CommitSummaries> loadCommitSummaries(RepositoryView& view, const HashesParams& params);

// Text split at Unicode white space, empty pieces dropped, joined with one
// space.
std::string collapseWhiteSpace(std::string_view text);

}  // namespace engine

namespace engine::json {

ENGINE_RECORD(CommitSummary, field("hash", &CommitSummary::hash), field("author", &CommitSummary::author),
              field("email", &CommitSummary::email), field("date", &CommitSummary::date),
              field("message", &CommitSummary::message));

ENGINE_RECORD(HashesParams, field("hashes", &HashesParams::hashes));
ENGINE_RECORD(CommitParams, field("hash", &CommitParams::hash));
}  // namespace engine::json

// Summaries of whole history: who committed on the current branch, commits
// per author (through the mailmap), when in the week authors commit, and how
// many commits the graph lists before a given one.
//
// The walks are reachability walks. The commits are usually decoded from
// the packs up front on all threads (history/commit_table.h) and walked in
// memory; with a commit-graph file and packs large for their commits, the
// structure comes from the file and decoding authors is spread over a few
// threads of the call, each reading through a view of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

// The parameters of the request methods served here.
struct CountBeforeParams {
  std::optional<std::vector<std::string>> branches;
  std::string hash;
  bool showRemoteBranches = false;
  bool includeReflogs = false;
};

struct AuthorEntry {
  std::string name;
  std::string email;
};

struct AuthorStat {
  std::string name;
  std::string email;
  std::uint64_t commits = 0;
};

struct HeatmapCell {
  std::uint32_t weekday = 0;  // 0 is Sunday
  std::uint32_t hour = 0;
  std::uint64_t count = 0;
};

Result<std::vector<AuthorEntry>> authors(RepositoryView& view);
Result<std::vector<AuthorStat>> authorStats(RepositoryView& view);
Result<std::vector<HeatmapCell>> activityHeatmap(RepositoryView& view);
Result<std::uint32_t> countCommitsBefore(RepositoryView& view, const CountBeforeParams& params);

// The heatmap cell of a time in seconds at a time-zone offset in seconds
// east of UTC (weekday * 24 + hour), or -1 when the local time overflows.
int heatmapSlot(std::int64_t seconds, std::int64_t offset);

}  // namespace engine

namespace engine::json {

ENGINE_RECORD(AuthorEntry, field("name", &AuthorEntry::name), field("email", &AuthorEntry::email));
ENGINE_RECORD(AuthorStat, field("name", &AuthorStat::name), field("email", &AuthorStat::email),
              field("commits", &AuthorStat::commits));
ENGINE_RECORD(HeatmapCell, field("weekday", &HeatmapCell::weekday), field("hour", &HeatmapCell::hour),
              field("count", &HeatmapCell::count));

ENGINE_RECORD(CountBeforeParams, field("branches", &CountBeforeParams::branches),
              field("hash", &CountBeforeParams::hash),
              field("showRemoteBranches", &CountBeforeParams::showRemoteBranches),
              field("includeReflogs", &CountBeforeParams::includeReflogs));
}  // namespace engine::json

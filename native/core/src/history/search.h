// The history search: commit messages matched against a regular expression
// typed by a person, newest committer time first, at most 100 hits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

// The parameters of the request methods served here.
struct SearchParams { std::string query; };

struct SearchHit {
  std::string hash;
  std::string author;
  std::int64_t date = 0;
  std::string message;
};

inline constexpr std::size_t kMaxSearchHits = 100;

// The pattern is compiled caseless, multi-line, UTF and UCP, and matched
// with limits: a pattern that backtracks catastrophically fails the search
// with InvalidArgument instead of holding the thread.
Result<std::vector<SearchHit>> searchHistory(RepositoryView& view, const SearchParams& params);

}  // namespace engine

namespace engine::json {

ENGINE_RECORD(SearchHit, field("hash", &SearchHit::hash), field("author", &SearchHit::author),
              field("date", &SearchHit::date), field("message", &SearchHit::message));

ENGINE_RECORD(SearchParams, field("query", &SearchParams::query));
}  // namespace engine::json

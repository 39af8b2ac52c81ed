// Helpers shared by the log, walk and graph tests: commits at chosen times
// and authors, and the engine's walk in git log's line format.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commit_rows.h"
#include "fixture.h"
#include "history/log.h"
#include "history/log_walk.h"
#include "base/repository.h"

namespace engine::testing {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(trimmed(line));
  return out;
}

// Commits everything in the work tree with the given committer and author
// times (seconds) and author name; returns the new id.
inline std::string commitAt(TempRepo& repo, const std::string& message, long long committerTime,
                            long long authorTime = -1, const std::string& author = "A U Thor") {
  if (authorTime < 0) authorTime = committerTime;
  repo.sh("git add -A && GIT_AUTHOR_NAME='" + author + "' GIT_AUTHOR_DATE='@" + std::to_string(authorTime) +
          " +0000' GIT_COMMITTER_DATE='@" + std::to_string(committerTime) +
          " +0000' git commit -q --allow-empty -m '" + message + "'");
  return trimmed(repo.sh("git rev-parse HEAD"));
}

// A merge of `branch` into the current branch at a fixed time.
inline std::string mergeAt(TempRepo& repo, const std::string& branch, const std::string& message, long long time,
                           const std::string& extra = "") {
  repo.sh("GIT_AUTHOR_DATE='@" + std::to_string(time) + " +0000' GIT_COMMITTER_DATE='@" + std::to_string(time) +
          " +0000' git merge -q --no-ff " + extra + " -m '" + message + "' " + branch);
  return trimmed(repo.sh("git rev-parse HEAD"));
}

inline std::string hashAndParents(const CommitRecord& c) {
  std::string s = hexOf(c.hash);
  for (const auto& p : hexOf(c.parents)) s += " " + p;
  return s;
}

// The engine's selection for explicit branches, as "hash parent..." lines.
inline std::vector<std::string> engineLog(const EntryRef& entry, LogOptions options) {
  auto view = repositoryView(entry);
  EXPECT_TRUE(view.has_value());
  if (!view) return {};
  auto selected = selectGraphCommits(*view, options, RefListing{}, {});
  EXPECT_TRUE(selected.has_value()) << (selected ? "" : selected.error().render());
  std::vector<std::string> out;
  if (selected)
    for (const auto& c : selected->commits) out.push_back(hashAndParents(c));
  return out;
}

inline LogOptions branchOptions(std::vector<std::string> branches, std::uint32_t maxCommits = 10000) {
  LogOptions o;
  o.branches = std::move(branches);
  o.maxCommits = maxCommits;
  return o;
}

}  // namespace engine::testing

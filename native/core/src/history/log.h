// What the caller asks of the commit graph: the two option records, how the
// reduced one becomes the full one and the reference listing's options, and
// the checks that refuse a graph request the engine cannot answer exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "refs/refs.h"
#include "base/repository.h"

namespace engine {

// The order of the graph's rows. Date sorts by committer time and AuthorDate by author time,
// newest first, and no collected commit comes before its children; Topo ignores times and takes
// the most recently readied commit first.
enum class CommitOrdering : std::uint8_t { Date, AuthorDate, Topo };

struct LogOptions {
  std::optional<std::vector<std::string>> branches;
  // An absent or empty list means no author filter. Otherwise a commit is kept when its
  // lower-cased "name <email>" contains any entry followed by " <".
  std::optional<std::vector<std::string>> authors;
  // The walk is asked for one more commit than this, and a surplus row signals that there are
  // more. With 300, a 301st row is dropped and moreCommitsAvailable is set; with 0 no row is
  // returned, but one is walked to tell whether any exists.
  std::uint32_t maxCommits = 0;
  bool showTags = true;
  bool showRemoteBranches = false;
  bool showRemoteHeads = false;
  bool deferRemoteRefs = false;
  bool includeCommitsMentionedByReflogs = false;
  // The walk follows only first parents, but path-filter parent rewriting still sees all parents.
  bool onlyFollowFirstParent = false;
  CommitOrdering commitOrdering = CommitOrdering::Date;
  std::vector<std::string> remotes;
  std::vector<std::string> hideRemotes;
  // Commits of these refs that the walk missed are inserted before the first row with an older
  // committer time; unreadable ones are left out.
  std::optional<std::vector<std::string>> gerritRefs;
  bool gerritShowChangeRefs = false;
  // Empty strings are dropped. With any path left, a commit is kept only when some path differs
  // from each parent it is compared with.
  std::vector<std::string> filterPaths;
  bool deferUncommittedChanges = false;
  bool showUncommittedChanges = false;
  bool showUntrackedFiles = false;
  bool showCommitsOnlyReferencedByTags = false;
  bool useMailmap = false;
};

// The reduced form taken by the "graph", "info" and "refs" request methods.
struct GraphOptions {
  std::optional<std::vector<std::string>> branches;
  std::optional<std::vector<std::string>> authors;
  // The defaults differ from LogOptions': 300 commits, and remote branches shown.
  std::uint32_t maxCommits = 300;
  bool showTags = true;
  bool showRemoteBranches = true;
  bool firstParentOnly = false;
  CommitOrdering ordering = CommitOrdering::Date;
  std::vector<std::string> hideRemotes;
  std::vector<std::string> paths;
};

// remoteNames: the repository's remote names, sorted by bytes.
LogOptions logOptionsFromGraph(const GraphOptions& graph, std::vector<std::string> remoteNames);
RefOptionsPayload refOptionsFromGraph(const GraphOptions& graph);
RefOptionsPayload refOptionsFromLog(const LogOptions& options);

// The refusals of the graph, in their order; nothing when the request can be
// answered. Failures inside the checks never refuse.
std::optional<EngineError> graphRefusal(RepositoryView& view, const LogOptions& options);

}  // namespace engine

namespace engine::json {

template <>
struct EnumNames<CommitOrdering> {
  // The names that the JSON form uses for the orderings.
  static constexpr std::array<std::pair<CommitOrdering, std::string_view>, 3> values = {{
      {CommitOrdering::Date, "date"},
      {CommitOrdering::AuthorDate, "author-date"},
      {CommitOrdering::Topo, "topo"},
  }};
};

// Pairs each member with its JSON key.
ENGINE_DEFAULTED_RECORD(LogOptions, field("branches", &LogOptions::branches), field("authors", &LogOptions::authors),
                        field("maxCommits", &LogOptions::maxCommits), field("showTags", &LogOptions::showTags),
                        field("showRemoteBranches", &LogOptions::showRemoteBranches),
                        field("showRemoteHeads", &LogOptions::showRemoteHeads),
                        field("deferRemoteRefs", &LogOptions::deferRemoteRefs),
                        field("includeCommitsMentionedByReflogs", &LogOptions::includeCommitsMentionedByReflogs),
                        field("onlyFollowFirstParent", &LogOptions::onlyFollowFirstParent),
                        field("commitOrdering", &LogOptions::commitOrdering), field("remotes", &LogOptions::remotes),
                        field("hideRemotes", &LogOptions::hideRemotes), field("gerritRefs", &LogOptions::gerritRefs),
                        field("gerritShowChangeRefs", &LogOptions::gerritShowChangeRefs),
                        field("filterPaths", &LogOptions::filterPaths),
                        field("deferUncommittedChanges", &LogOptions::deferUncommittedChanges),
                        field("showUncommittedChanges", &LogOptions::showUncommittedChanges),
                        field("showUntrackedFiles", &LogOptions::showUntrackedFiles),
                        field("showCommitsOnlyReferencedByTags", &LogOptions::showCommitsOnlyReferencedByTags),
                        field("useMailmap", &LogOptions::useMailmap));

// Three JSON keys of the reduced form differ from the full one's: firstParentOnly, ordering and
// paths.
ENGINE_DEFAULTED_RECORD(GraphOptions, field("branches", &GraphOptions::branches),
                        field("authors", &GraphOptions::authors), field("maxCommits", &GraphOptions::maxCommits),
                        field("showTags", &GraphOptions::showTags),
                        field("showRemoteBranches", &GraphOptions::showRemoteBranches),
                        field("firstParentOnly", &GraphOptions::firstParentOnly),
                        field("ordering", &GraphOptions::ordering), field("hideRemotes", &GraphOptions::hideRemotes),
                        field("paths", &GraphOptions::paths));

}  // namespace engine::json

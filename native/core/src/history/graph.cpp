#include "history/graph.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "objects/commit.h"
#include "history/log_walk.h"
#include "base/oid_map.h"
#include "base/parallel.h"
#include "refs/refs.h"
#include "refs/stash.h"
#include "worktree/status.h"

namespace engine {

namespace {

// The first row of each commit id (the uncommitted-changes row has none).
FlatOidMap<std::size_t> indexRows(const std::vector<CommitRecord>& rows) {
  FlatOidMap<std::size_t> index(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].hash.uncommitted) continue;
    auto [slot, inserted] = index.tryEmplace(rows[i].hash.id);
    if (inserted) *slot = i;
  }
  return index;
}

std::int64_t nowSeconds() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// Whether the graph shows the uncommitted-changes row above HEAD's row.
bool wantsUncommittedRow(const LogOptions& options, const RefListing& listing) {
  return options.showUncommittedChanges && !options.deferUncommittedChanges && listing.refData.head.has_value();
}

// The uncommitted changes counted, when asked for, on a view of their own.
using UncommittedCount = std::optional<Result<std::uint32_t>>;
UncommittedCount countUncommitted(const RepositoryView& view, const LogOptions& options) {
  auto own = RepositoryView::make(view.entryRef());
  if (!own) return std::nullopt;  // counted on the calling thread afterwards
  return countUncommittedChanges(*own, UntrackedParams{options.showUntrackedFiles});
}

// The selection, and the uncommitted changes counted beside the walk on a
// thread of the call: on a repository opened afresh the status scan takes
// about as long as the walk. The count is used only when HEAD's row is
// shown (its error too).
Result<GraphSelection> selectWithUncommitted(RepositoryView& view, const LogOptions& options,
                                             const RefListing& listing, const std::vector<StashEntry>& stashes,
                                             UncommittedCount& count) {
  if (!wantsUncommittedRow(options, listing)) return selectGraphCommits(view, options, listing, stashes);
  std::optional<Result<GraphSelection>> selected;
  runShares(2, [&](unsigned worker) {
    if (worker == 0) selected = selectGraphCommits(view, options, listing, stashes);
    else count = countUncommitted(view, options);
  });
  return std::move(*selected);
}

Result<void> addUncommittedRow(RepositoryView& view, const LogOptions& options, const RefListing& listing,
                               UncommittedCount& counted, std::vector<CommitRecord>& rows) {
  if (!wantsUncommittedRow(options, listing)) return {};
  git_oid head;
  if (!parseObjectId(*listing.refData.head, head)) return {};
  auto isHead = [&](const CommitRecord& r) { return !r.hash.uncommitted && git_oid_equal(&r.hash.id, &head); };
  if (std::none_of(rows.begin(), rows.end(), isHead)) return {};
  auto count = counted ? std::move(*counted) : countUncommittedChanges(view, UntrackedParams{options.showUntrackedFiles});
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return {};
  CommitRecord row;
  row.hash.uncommitted = true;
  row.parents = {head};
  row.author.assign(1, '*');
  row.date = nowSeconds();
  row.message = "Uncommitted Changes (" + std::to_string(*count) + ")";
  rows.insert(rows.begin(), std::move(row));
  return {};
}

GitCommitStash stashRef(const StashEntry& s) { return GitCommitStash{s.selector, s.baseHash, s.untrackedFilesHash}; }

// Where a stash row goes: in front of the row of `position`.
struct PlacedStash {
  std::size_t position;
  const StashEntry* stash;
  git_oid id;
  git_oid base;
};

CommitRecord stashRow(const PlacedStash& placed) {
  const StashEntry& s = *placed.stash;
  CommitRecord row;
  row.hash.id = placed.id;
  row.parents = {placed.base};
  row.author = s.author;
  row.email = s.email;
  row.date = s.date;
  row.message = s.message;
  row.stash = stashRef(s);
  return row;
}

void addStashRows(const std::vector<StashEntry>& stashes, std::vector<CommitRecord>& rows) {
  if (stashes.empty()) return;
  FlatOidMap<std::size_t> index = indexRows(rows);
  std::vector<PlacedStash> placed;
  for (const StashEntry& s : stashes) {
    // The listing writes both ids from binary ones: they always parse.
    git_oid id, base;
    if (!parseObjectId(s.hash, id) || !parseObjectId(s.baseHash, base)) continue;
    if (const std::size_t* own = index.find(id)) {
      rows[*own].stash = stashRef(s);
      continue;
    }
    if (const std::size_t* at = index.find(base)) placed.push_back(PlacedStash{*at, &s, id, base});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const PlacedStash& a, const PlacedStash& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.stash->date > b.stash->date;
  });
  if (placed.empty()) return;
  // One merge pass from the back, in place: each stash row goes in front of
  // its base row, stashes of the same base in the sorted order. Inserting
  // rows one by one would move the rows below for each stash, and a merged
  // copy would hold a whole history's rows twice.
  const std::size_t n = rows.size();
  rows.resize(n + placed.size());
  std::size_t out = rows.size();
  std::size_t left = placed.size();
  for (std::size_t i = n; i-- > 0 && left > 0;) {
    if (--out != i) rows[out] = std::move(rows[i]);
    for (; left > 0 && placed[left - 1].position == i; --left) rows[--out] = stashRow(placed[left - 1]);
  }
}

void attachReferences(const LogOptions& options, const RefData& refs, std::vector<CommitRecord>& rows) {
  // Thousands of references against a few hundred rows: look them up by
  // binary id (the listing carries it) rather than by hashing their texts.
  FlatOidMap<std::size_t> index = indexRows(rows);
  for (const auto& h : refs.heads)
    if (const std::size_t* at = index.find(h.id)) rows[*at].heads.push_back(h.name);
  if (options.showTags)
    for (const auto& t : refs.tags)
      if (const std::size_t* at = index.find(t.id)) rows[*at].tags.push_back(CommitTag{t.name, t.annotated});
  for (const auto& r : refs.remotes) {
    const std::size_t* at = index.find(r.id);
    if (at == nullptr) continue;
    std::optional<std::string> remote;
    for (const auto& name : options.remotes) {
      if (r.name.size() > name.size() && r.name.compare(0, name.size(), name) == 0 && r.name[name.size()] == '/') {
        remote = name;
        break;
      }
    }
    rows[*at].remotes.push_back(CommitRemote{r.name, std::move(remote)});
  }
}

std::vector<std::string> tagNames(const RefData& refs) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  const std::string* previous = nullptr;
  for (const auto& t : refs.tags) {
    // An annotated tag's two entries come together: no need to hash twice.
    if (previous != nullptr && *previous == t.name) continue;
    previous = &t.name;
    if (seen.insert(t.name).second) names.push_back(t.name);
  }
  return names;
}

}  // namespace

Result<CommitsAnswer> loadGraph(RepositoryView& view, const LogOptions& options) {
  if (auto refusal = graphRefusal(view, options)) return std::unexpected(std::move(*refusal));

  auto kept = keptReferenceListing(view, refOptionsFromLog(options));
  if (!kept) return std::unexpected(kept.error());
  const RefListing* listing = kept->get();
  auto listed = listStashes(view);
  if (!listed) return std::unexpected(listed.error());
  std::vector<StashEntry> stashes = std::move(*listed);

  CommitsAnswer answer;
  answer.head = listing->refData.head;
  answer.branches = listing->branches;

  UncommittedCount counted;
  auto selected = selectWithUncommitted(view, options, *listing, stashes, counted);
  if (!selected) return std::unexpected(selected.error());
  if (selected->noTips) return answer;

  std::vector<CommitRecord> rows = std::move(selected->commits);
  rows.reserve(rows.size() + stashes.size() + 1);

  if (auto added = addUncommittedRow(view, options, *listing, counted, rows); !added)
    return std::unexpected(added.error());
  addStashRows(stashes, rows);
  attachReferences(options, listing->refData, rows);

  answer.commits = std::move(rows);
  answer.tags = tagNames(listing->refData);
  answer.moreCommitsAvailable = selected->moreCommitsAvailable;
  return answer;
}

}  // namespace engine

#include "history/log_walk.h"

#include <algorithm>

#include "base/cancel.h"
#include "base/git.h"
#include "base/oid_map.h"
#include "history/commit_graph.h"
#include "history/date_queue.h"
#include "history/log_filters.h"
#include "history/log_order.h"
#include "history/planned_walk.h"
#include "history/tips.h"

namespace engine {

namespace {

constexpr std::string_view kWalkContext = "Could not walk the commit graph";

// In filter mode the walk may have to look far for enough matches; this
// bounds the work of one request.
constexpr std::uint64_t kFilterModeCap = 250000;
// Without filters the ordering step gets more commits than it returns, so
// that late-arriving children of skewed clocks still sort above parents.
constexpr std::uint64_t kMinimumCollected = 256;

std::unexpected<EngineError> wrapped(std::string_view context, const EngineError& cause) {
  return fail(ErrorKind::Git, std::string(context) + ": " + cause.message);
}

// What a walk collects: the rows of the accepted commits, in walk order.
using Collection = std::vector<CommitRecord>;

// The general walk: commits newest first from the queue, filtered, until the
// cap; without filters the cap leaves room for the ordering step.
// queueTimes, when given, holds each tip's graphQueueTime (-1: unknown).
Result<Collection> generalWalk(RepositoryView& view, std::span<const git_oid> tips, std::span<git::OdbObject> preread,
                               std::span<const std::int64_t> queueTimes, const WalkParams& params,
                               const ShallowSet& shallow, const CommitGraph* graph) {
  const bool filterMode = params.authors.has_value() || !params.filterPaths.empty();
  const std::uint64_t cap = filterMode ? kFilterModeCap : std::max<std::uint64_t>(2 * params.limit, kMinimumCollected);

  auto odb = view.odb();
  if (!odb) return wrapped(kWalkContext, odb.error());
  DateQueue queue(*odb, graph, std::min<std::uint64_t>(cap, 4096) + tips.size(), !params.filterPaths.empty());
  for (std::size_t i = 0; i < tips.size(); ++i) {
    if (i < queueTimes.size() && queueTimes[i] >= 0 && params.filterPaths.empty()) queue.pushAt(tips[i], queueTimes[i]);
    else queue.push(tips[i], i < preread.size() ? std::move(preread[i]) : git::OdbObject());
  }
  WalkFilter filter(view, params.authors, params.filterPaths, params.firstParent, shallow, queue.trees());

  Collection out;
  std::uint64_t produced = 0;
  while (produced < cap) {
    if (callCancelled()) return cancelledError();
    std::optional<CommitObject> c = queue.pop();
    if (!c) break;
    ++produced;
    // Queued first: the path test then finds the parents' trees known.
    if (produced < cap)
      for (const git_oid& p : parentsOf(*c, shallow, params.firstParent)) queue.push(p, nullptr);
    auto accepted = filter.accepts(*c);
    if (!accepted) return std::unexpected(accepted.error());
    if (!*accepted) continue;
    out.push_back(commitRecordOf(*c, shallow));
    if (filterMode && out.size() >= params.limit) break;
  }
  filter.rewrite(out);
  return out;
}

// The whole history reachable from the tips, emitted newest author time
// first once all children are out.
Result<Collection> authorDateTraversal(RepositoryView& view, std::span<const git_oid> tips, const WalkParams& params,
                                       const ShallowSet& shallow) {
  const std::uint64_t cap = std::max<std::uint64_t>(2 * params.limit, kMinimumCollected);
  // Per commit: its key once read, and how many of its children were seen.
  struct Node {
    std::int64_t key = 0;
    std::uint32_t indegree = 0;
    bool keyed = false;
    bool emitted = false;
  };
  FlatOidMap<Node> nodes(4096);
  std::vector<git_oid> stack;

  auto visit = [&](const CommitObject& c) {
    Node* n = nodes.tryEmplace(c.id).first;
    n->keyed = true;
    n->key = lenientSignature(c.author).time;
    for (const git_oid& p : parentsOf(c, shallow, params.firstParent)) {
      ++nodes.tryEmplace(p).first->indegree;
      stack.push_back(p);
    }
  };
  for (const git_oid& tip : tips) {
    auto c = readCommit(view, tip);
    if (!c) return wrapped(kWalkContext, c.error());
    visit(*c);
  }
  while (!stack.empty()) {
    if (callCancelled()) return cancelledError();
    git_oid id = stack.back();
    stack.pop_back();
    if (const Node* n = nodes.find(id); n && n->keyed) continue;
    auto c = readCommit(view, id);
    if (!c) {
      git_error_clear();
      continue;
    }
    visit(*c);
  }

  struct Ready {
    std::int64_t key;
    std::uint64_t seq;
    git_oid id;
  };
  auto lower = [](const Ready& a, const Ready& b) { return a.key != b.key ? a.key < b.key : a.seq > b.seq; };
  std::vector<Ready> queue;
  std::uint64_t seq = 0;
  auto push = [&](std::int64_t k, const git_oid& id) {
    queue.push_back(Ready{k, seq++, id});
    std::push_heap(queue.begin(), queue.end(), lower);
  };
  for (const git_oid& tip : tips) {
    const Node* n = nodes.find(tip);
    if (n && n->indegree != 0) continue;
    push(n && n->keyed ? n->key : 0, tip);
  }

  Collection out;
  while (out.size() < cap && !queue.empty()) {
    if (callCancelled()) return cancelledError();
    std::pop_heap(queue.begin(), queue.end(), lower);
    git_oid id = queue.back().id;
    queue.pop_back();
    Node* n = nodes.find(id);
    if (!n || n->emitted || !n->keyed) continue;
    n->keyed = false;
    n->emitted = true;
    auto c = readCommit(view, id);
    if (!c) {
      git_error_clear();
      continue;
    }
    out.push_back(commitRecordOf(*c, shallow));
    for (const git_oid& p : parentsOf(*c, shallow, params.firstParent)) {
      Node* pn = nodes.find(p);
      if (!pn) continue;
      std::uint32_t before = pn->indegree;
      if (before > 0) pn->indegree = before - 1;
      if (before < 2 && pn->keyed) push(pn->key, p);
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

WalkParams walkParamsFrom(const LogOptions& options) {
  WalkParams p;
  for (const auto& path : options.filterPaths)
    if (!path.empty()) p.filterPaths.push_back(path);
  if (options.authors && !options.authors->empty()) p.authors = options.authors;
  p.limit = static_cast<std::uint64_t>(options.maxCommits) + 1;
  p.firstParent = options.onlyFollowFirstParent;
  p.ordering = options.commitOrdering;
  return p;
}

namespace {

Result<std::vector<CommitRecord>> walkFrom(RepositoryView& view, std::span<const git_oid> tips,
                                           std::span<git::OdbObject> preread, const WalkParams& params,
                                           const CommitGraph* graph, std::span<const std::int64_t> queueTimes = {}) {
  if (tips.empty() || params.limit == 0) return std::vector<CommitRecord>{};
  auto shallowRead = readShallowSet(view);
  if (!shallowRead) return std::unexpected(shallowRead.error());
  const ShallowSet& shallow = *shallowRead;
  const bool filterMode = params.authors.has_value() || !params.filterPaths.empty();
  if (!filterMode && graph != nullptr && params.ordering != CommitOrdering::AuthorDate) {
    PlannedWalkParams planned{params.limit, std::max<std::uint64_t>(2 * params.limit, kMinimumCollected),
                              params.firstParent, params.ordering};
    if (auto rows = plannedWalk(view, *graph, tips, preread, queueTimes, planned, shallow)) {
      if (!*rows) return std::unexpected(rows->error());
      return std::move(**rows);
    }
  }
  auto collected = !filterMode && params.ordering == CommitOrdering::AuthorDate
                       ? authorDateTraversal(view, tips, params, shallow)
                       : generalWalk(view, tips, preread, queueTimes, params, shallow, graph);
  if (!collected) return std::unexpected(collected.error());
  return orderAndCut(*collected, params.ordering, params.limit);
}

}  // namespace

Result<std::vector<CommitRecord>> walkCommits(RepositoryView& view, std::span<const git_oid> tips,
                                              const WalkParams& params) {
  auto graph = CommitGraph::load(view);
  return walkFrom(view, tips, {}, params, graph.get());
}

namespace {

// Gerrit's change commits that the walk did not reach, each placed before
// the first row with an older committer time. A change tip that cannot be
// read is left out.
Result<void> addGerritCommits(RepositoryView& view, const std::vector<std::string>& refs,
                              std::vector<CommitRecord>& commits) {
  std::vector<git_oid> gerrit = resolveTips(view, refs);
  if (gerrit.empty()) return {};
  auto shallowRead = readShallowSet(view);
  if (!shallowRead) return std::unexpected(shallowRead.error());
  const ShallowSet& shallow = *shallowRead;
  FlatOidSet present(commits.size() + gerrit.size());
  for (const auto& c : commits) present.insert(c.hash.id);
  for (const git_oid& id : gerrit) {
    if (present.contains(id)) continue;
    auto c = readCommit(view, id);
    if (!c) {
      git_error_clear();
      continue;
    }
    CommitRecord record = commitRecordOf(*c, shallow);
    auto at = std::find_if(commits.begin(), commits.end(), [&](const CommitRecord& r) { return r.date < record.date; });
    commits.insert(at, std::move(record));
    present.insert(id);
  }
  return {};
}

}  // namespace

namespace {

// The ids of the tip texts when every one is a full id (listing entries and
// stash bases are; HEAD stands for the listing's HEAD commit); nothing when
// any is a name, whose meaning the store decides.
std::optional<std::vector<git_oid>> tipIds(std::span<const TipText> texts, const RefListing& listing) {
  std::vector<git_oid> ids;
  ids.reserve(texts.size());
  for (const TipText& t : texts) {
    git_oid id;
    if (t.id != nullptr) id = *t.id;
    else if (t.text == "HEAD" && listing.refData.head && parseObjectId(*listing.refData.head, id)) {
    } else if (!parseObjectId(t.text, id)) return std::nullopt;
    ids.push_back(id);
  }
  return ids;
}

// The walk's starting points: kept from an earlier call with the same tips
// (then with their queue times, which spares thousands of graph lookups),
// else resolved and kept for the next call.
struct Seeds {
  std::vector<git_oid> tips;
  std::vector<git::OdbObject> preread;
  std::shared_ptr<const GraphTips> kept;
  std::span<const git_oid> ids() const { return kept ? std::span<const git_oid>(kept->tips) : tips; }
};

Result<Seeds> graphSeeds(RepositoryView& view, std::span<const TipText> texts, const RefListing& listing,
                         const std::shared_ptr<const CommitGraph>& graph) {
  Seeds out;
  auto asked = tipIds(texts, listing);
  if (asked && (out.kept = keptGraphTips(view.entry(), *asked, graph.get()))) return out;
  std::size_t skipped = 0;
  // The walk takes over the objects that resolving the tips read.
  auto resolved = resolveTipObjects(view, texts, graph.get(), &skipped);
  if (!resolved) return std::unexpected(resolved.error());
  out.tips.reserve(resolved->size());
  out.preread.reserve(resolved->size());
  for (ResolvedTip& tip : *resolved) {
    out.tips.push_back(tip.id);
    out.preread.push_back(std::move(tip.object));
  }
  if (asked && skipped == 0) {
    auto keep = std::make_shared<GraphTips>();
    keep->asked = std::move(*asked);
    keep->graph = graph;
    keep->tips = out.tips;
    keep->queueTimes.reserve(out.tips.size());
    for (const git_oid& id : out.tips) {
      auto pos = graph ? graph->find(id) : std::nullopt;
      keep->queueTimes.push_back(pos ? graphQueueTime(*graph, *pos) : -1);
    }
    keepGraphTips(view.entry(), std::move(keep));
  }
  return out;
}

}  // namespace

Result<GraphSelection> selectGraphCommits(RepositoryView& view, const LogOptions& options,
                                          const RefListing& listing, const std::vector<StashEntry>& stashes) {
  GraphSelection out;
  auto graph = CommitGraph::load(view);
  auto seeds = graphSeeds(view, graphTips(options, listing, stashes), listing, graph);
  if (!seeds) return std::unexpected(seeds.error());
  if (seeds->ids().empty()) {
    out.noTips = true;
    return out;
  }
  std::span<const std::int64_t> queueTimes;
  if (seeds->kept) queueTimes = seeds->kept->queueTimes;

  auto walked = walkFrom(view, seeds->ids(), seeds->preread, walkParamsFrom(options), graph.get(), queueTimes);
  if (!walked) return std::unexpected(walked.error());
  out.commits = std::move(*walked);
  if (out.commits.size() > options.maxCommits) {
    out.commits.pop_back();
    out.moreCommitsAvailable = true;
  }
  if (options.gerritRefs)
    if (auto added = addGerritCommits(view, *options.gerritRefs, out.commits); !added)
      return std::unexpected(added.error());
  return out;
}

}  // namespace engine

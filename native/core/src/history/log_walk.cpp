#include "history/log_walk.h"

#include <algorithm>

#include "base/cancel.h"
#include "base/git.h"
#include "base/oid_map.h"
#include "history/commit_graph.h"
#include "history/date_queue.h"
#include "history/log_filters.h"
#include "history/log_order.h"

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
Result<Collection> generalWalk(RepositoryView& view, std::span<const git_oid> tips, std::span<git::OdbObject> preread,
                               const WalkParams& params, const ShallowSet& shallow, const CommitGraph* graph) {
  const bool filterMode = params.authors.has_value() || !params.filterPaths.empty();
  const std::uint64_t cap = filterMode ? kFilterModeCap : std::max<std::uint64_t>(2 * params.limit, kMinimumCollected);

  auto odb = view.odb();
  if (!odb) return wrapped(kWalkContext, odb.error());
  DateQueue queue(*odb, graph, std::min<std::uint64_t>(cap, 4096) + tips.size(), !params.filterPaths.empty());
  for (std::size_t i = 0; i < tips.size(); ++i)
    queue.push(tips[i], i < preread.size() ? std::move(preread[i]) : git::OdbObject());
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
                                           const CommitGraph* graph) {
  if (tips.empty() || params.limit == 0) return std::vector<CommitRecord>{};
  auto shallowRead = readShallowSet(view);
  if (!shallowRead) return std::unexpected(shallowRead.error());
  const ShallowSet& shallow = *shallowRead;
  const bool filterMode = params.authors.has_value() || !params.filterPaths.empty();
  auto collected = !filterMode && params.ordering == CommitOrdering::AuthorDate
                       ? authorDateTraversal(view, tips, params, shallow)
                       : generalWalk(view, tips, preread, params, shallow, graph);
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

Result<GraphSelection> selectGraphCommits(RepositoryView& view, const LogOptions& options,
                                          const RefListing& listing, const std::vector<StashEntry>& stashes) {
  GraphSelection out;
  auto graph = CommitGraph::load(view);
  auto tipObjects = resolveTipObjects(view, graphTips(options, listing, stashes), graph.get());
  if (!tipObjects) return std::unexpected(tipObjects.error());
  if (tipObjects->empty()) {
    out.noTips = true;
    return out;
  }
  // The walk takes over the objects that resolving the tips read.
  std::vector<git_oid> tips;
  std::vector<git::OdbObject> preread;
  tips.reserve(tipObjects->size());
  preread.reserve(tipObjects->size());
  for (ResolvedTip& tip : *tipObjects) {
    tips.push_back(tip.id);
    preread.push_back(std::move(tip.object));
  }
  tipObjects->clear();

  auto walked = walkFrom(view, tips, preread, walkParamsFrom(options), graph.get());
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

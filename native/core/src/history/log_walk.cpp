#include "history/log_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "base/git.h"
#include "base/cancel.h"
#include "history/commit_graph.h"
#include "history/log_filters.h"
#include "base/oid_map.h"
#include "base/text.h"
#include "history/log_order.h"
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
// Committer times in the commit-graph file are 34 bits wide.
constexpr std::int64_t kGraphTimeCeiling = (std::int64_t{1} << 34) - 1;

std::unexpected<EngineError> wrapped(std::string_view context, const EngineError& cause) {
  return fail(ErrorKind::Git, std::string(context) + ": " + cause.message);
}

std::int64_t signatureTime(const std::optional<std::string_view>& header) {
  if (!header) return 0;
  auto sig = parseSignature(*header);
  return sig ? sig->time : 0;
}

// The committer header as parseCommitBytes finds it (the first one), without
// parsing the rest: the walk needs only the time of most commits it queues.
std::optional<std::string_view> committerHeader(std::string_view bytes) {
  constexpr std::string_view key = "committer";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t eol = bytes.find('\n', pos);
    std::size_t end = eol == std::string_view::npos ? bytes.size() : eol;
    std::string_view line = bytes.substr(pos, end - pos);
    if (line.empty()) break;
    if (line.starts_with(key) && (line.size() == key.size() || line[key.size()] == ' '))
      return line.size() == key.size() ? std::string_view() : line.substr(key.size() + 1);
    pos = eol == std::string_view::npos ? bytes.size() : eol + 1;
  }
  return std::nullopt;
}

std::string_view objectBytes(const git::OdbObject& o) {
  return std::string_view(static_cast<const char*>(git_odb_object_data(o.get())), git_odb_object_size(o.get()));
}

// A tip and, when resolving it meant reading the commit anyway, the object
// read, which the walk then takes over instead of reading it again.
struct ResolvedTip {
  git_oid id;
  git::OdbObject object;
};

// Tip texts are mostly full ids of commits taken from the reference listing:
// one read of the object answers whether it is a commit and gives the walk
// its bytes. The rest (tags, names) go through full resolution. An object
// that is there but cannot be read is an error, not a missing tip.
Result<std::optional<ResolvedTip>> resolveTip(RepositoryView& view, std::string_view text, const git_oid* parsed,
                                              const CommitGraph* graph) {
  if (parsed != nullptr) {
    const git_oid& id = *parsed;
    // A commit the graph file holds is known without inflating it; the walk
    // reads it only if it ever reaches it.
    if (graph != nullptr && graph->find(id)) return ResolvedTip{id, nullptr};
    if (auto odb = view.odb()) {
      git_odb_object* raw = nullptr;
      if (int rc = git_odb_read(&raw, *odb, &id); rc == 0) {
        git::OdbObject object(raw);
        if (git_odb_object_type(raw) == GIT_OBJECT_COMMIT) return std::optional(ResolvedTip{id, std::move(object)});
      } else if (rc != GIT_ENOTFOUND) {
        return std::unexpected(gitError("Could not read the commit " + git::oidHex(id), rc));
      }
      git_error_clear();
    }
  }
  auto resolved = resolveCommit(view, text);
  if (!resolved) {
    git_error_clear();
    return std::optional<ResolvedTip>();
  }
  return std::optional(ResolvedTip{*resolved, nullptr});
}

// One tip text; listing entries carry their id already, which spares
// copying and parsing thousands of texts.
struct TipText {
  std::string_view text;
  const git_oid* id = nullptr;
};

Result<std::vector<ResolvedTip>> resolveTipObjects(RepositoryView& view, std::span<const TipText> texts,
                                                   const CommitGraph* graph = nullptr, std::size_t* skipped = nullptr) {
  // Full ids are compared as ids: two spellings of one id resolve alike.
  std::unordered_set<std::string_view> seenNames;
  FlatOidSet seenHex(texts.size());
  FlatOidSet seenIds(texts.size());
  std::vector<ResolvedTip> tips;
  tips.reserve(texts.size());
  for (const TipText& text : texts) {
    git_oid hex;
    const bool isHex = text.id != nullptr ? (hex = *text.id, true) : parseObjectId(text.text, hex);
    if (isHex ? !seenHex.insert(hex) : !seenNames.insert(text.text).second) continue;
    auto tip = resolveTip(view, text.text, isHex ? &hex : nullptr, graph);
    if (!tip) return std::unexpected(tip.error());
    if (*tip && seenIds.insert((*tip)->id)) tips.push_back(std::move(**tip));
    else if (!*tip && skipped != nullptr) ++*skipped;
  }
  return tips;
}

std::vector<TipText> tipTextsOf(std::span<const std::string> texts) {
  std::vector<TipText> tips;
  tips.reserve(texts.size());
  for (const std::string& t : texts) tips.push_back(TipText{t});
  return tips;
}

// The tip texts in the order they are tried (see graphTipTexts); views into the
// arguments.
std::vector<TipText> graphTips(const LogOptions& options, const RefListing& listing,
                              const std::vector<StashEntry>& stashes) {
  static constexpr std::string_view kHead = "HEAD";
  std::vector<TipText> tips;
  const RefData& refs = listing.refData;
  tips.reserve(refs.heads.size() + refs.tags.size() + refs.remotes.size() + stashes.size() + 1);
  if (options.branches) {
    for (const auto& b : *options.branches) tips.push_back(TipText{b});
  } else {
    for (const auto& h : refs.heads) tips.push_back(TipText{h.hash, &h.id});
    if (options.showTags && options.showCommitsOnlyReferencedByTags)
      for (const auto& t : refs.tags) tips.push_back(TipText{t.hash, &t.id});
    if (options.showRemoteBranches)
      for (const auto& r : refs.remotes)
        if (r.name.find("/changes/") == std::string::npos) tips.push_back(TipText{r.hash, &r.id});
    tips.push_back(TipText{kHead});
  }
  for (const auto& s : stashes) tips.push_back(TipText{s.baseHash});
  if (options.gerritRefs)
    for (const auto& g : *options.gerritRefs) tips.push_back(TipText{g});
  return tips;
}

// ---------------------------------------------------------------------------
// What a walk collects: the records plus their ids and parent ids, which the
// ordering step works on without touching text.

struct Collection {
  std::vector<WalkedCommit> records;
  std::vector<git_oid> ids;
  std::vector<std::uint32_t> parentStart{0};
  std::vector<git_oid> parentIds;

  void add(WalkedCommit record, const git_oid& id, std::span<const git_oid> parents) {
    records.push_back(std::move(record));
    ids.push_back(id);
    parentIds.insert(parentIds.end(), parents.begin(), parents.end());
    parentStart.push_back(static_cast<std::uint32_t>(parentIds.size()));
  }
  std::size_t size() const { return records.size(); }
};

// The time the queue orders a commit by, from the graph file: -1 when the
// file cannot hold it as the object says it (0, or the all-ones value that
// negative and overflowing times are truncated to).
std::int64_t graphQueueTime(const CommitGraph& graph, CommitGraph::Position pos) {
  std::int64_t time = graph.commitTimeAt(pos);
  return time <= 0 || time >= kGraphTimeCeiling ? -1 : time;
}

Result<void> append(Collection& out, const CommitObject& c, const ShallowSet& shallow) {
  auto record = buildWalkedCommit(c, shallow);
  if (!record) return std::unexpected(record.error());
  std::span<const git_oid> all = parentsOf(c, shallow, false);
  out.add(std::move(*record), c.id, all);
  return {};
}

// The general walk's queue: newest committer time first, each commit once;
// ties leave in the order they were queued, as `git log --date-order` does.
// The heap holds small entries; the commits wait in slots that are reused
// once taken, so the store never outgrows the walk's frontier. Queued
// commits wait undecoded: most tips of a large store are never taken, and
// only their committer time is needed to queue them.
class DateQueue {
 public:
  DateQueue(git_odb* odb, const CommitGraph* graph, std::size_t expected, bool keepTrees)
      : odb_(odb), graph_(graph), queued_(expected), keepTrees_(keepTrees) {}

  // Queues a commit once at a time known already (graphQueueTime's).
  void pushAt(const git_oid& id, std::int64_t time) {
    if (queued_.insert(id)) place(id, nullptr, time);
  }

  // Queues a commit once; `raw` is its object when the caller read it.
  void push(const git_oid& id, git::OdbObject raw) {
    if (!queued_.insert(id)) return;
    if (!raw && queueFromGraph(id)) return;
    // A missing commit, or another object, is left out; the walk goes on
    // around it.
    if (!raw && !(raw = readObject(id))) return;
    if (git_odb_object_type(raw.get()) != GIT_OBJECT_COMMIT) return;
    std::int64_t time;
    if (keepTrees_) {
      CommitObject c;
      if (!parseCommitBytes(objectBytes(raw), c)) return;
      *trees_.tryEmplace(id).first = c.tree;
      time = signatureTime(c.committer);
    } else {
      time = signatureTime(committerHeader(objectBytes(raw)));
    }
    place(id, std::move(raw), time);
  }

  // The newest queued commit, decoded; nothing when the queue is empty. A
  // commit that cannot be read or parsed is skipped.
  std::optional<CommitObject> pop() {
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), lower);
      std::uint32_t slot = heap_.back().slot;
      heap_.pop_back();
      CommitObject c;
      c.id = slots_[slot].id;
      c.raw = std::move(slots_[slot].raw);
      freeSlots_.push_back(slot);
      if (!c.raw && !(c.raw = readObject(c.id))) continue;
      if (git_odb_object_type(c.raw.get()) != GIT_OBJECT_COMMIT) continue;
      if (parseCommitBytes(objectBytes(c.raw), c)) return c;
    }
    return std::nullopt;
  }

  // The trees of queued commits, known under a path filter only.
  const FlatOidMap<git_oid>& trees() const { return trees_; }

 private:
  struct Queued {
    std::int64_t time;
    std::uint64_t seq;
    std::uint32_t slot;
  };
  struct Waiting {
    git_oid id;
    git::OdbObject raw;
  };
  static bool lower(const Queued& a, const Queued& b) { return a.time != b.time ? a.time < b.time : a.seq > b.seq; }

  // With the graph file, a queued commit waits unread: most of the frontier
  // is never taken. Its time is the file's where the file holds it.
  bool queueFromGraph(const git_oid& id) {
    if (graph_ == nullptr) return false;
    auto pos = graph_->find(id);
    if (!pos) return false;
    std::int64_t time = graphQueueTime(*graph_, *pos);
    if (time < 0) return false;
    if (keepTrees_) *trees_.tryEmplace(id).first = graph_->treeAt(*pos);
    place(id, nullptr, time);
    return true;
  }

  git::OdbObject readObject(const git_oid& id) {
    git_odb_object* read = nullptr;
    if (git_odb_read(&read, odb_, &id) < 0) {
      git_error_clear();
      return nullptr;
    }
    return git::OdbObject(read);
  }

  void place(const git_oid& id, git::OdbObject raw, std::int64_t time) {
    std::uint32_t slot;
    if (!freeSlots_.empty()) {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
      slots_[slot] = Waiting{id, std::move(raw)};
    } else {
      slot = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(Waiting{id, std::move(raw)});
    }
    heap_.push_back(Queued{time, seq_++, slot});
    std::push_heap(heap_.begin(), heap_.end(), lower);
  }

  git_odb* odb_;
  const CommitGraph* graph_;
  FlatOidSet queued_;
  bool keepTrees_;
  FlatOidMap<git_oid> trees_;
  std::vector<Queued> heap_;
  std::vector<Waiting> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::uint64_t seq_ = 0;
};

// The author and path filters of the general walk. Under a path filter it
// records every visited commit with its parents for parent rewriting.
class WalkFilter {
 public:
  WalkFilter(RepositoryView& view, const WalkParams& params, const ShallowSet& shallow,
             const FlatOidMap<git_oid>& trees)
      : shallow_(shallow) {
    if (params.authors) authors_.emplace(*params.authors);
    if (!params.filterPaths.empty()) paths_.emplace(view, shallow, params.filterPaths, params.firstParent, trees);
  }

  bool active() const { return authors_ || paths_; }

  Result<bool> accepts(const CommitObject& c) {
    bool accepted = true;
    if (authors_) {
      auto match = authors_->matches(c);
      if (!match) return std::unexpected(match.error());
      accepted = *match;
    }
    if (paths_) {
      std::span<const git_oid> all = parentsOf(c, shallow_, false);
      visited_.push_back(VisitedCommit{c.id, std::vector<git_oid>(all.begin(), all.end())});
      if (accepted) {
        auto changed = paths_->accepts(c);
        if (!changed) return std::unexpected(changed.error());
        accepted = *changed;
      }
    }
    return accepted;
  }

  // Under a path filter, each accepted commit's parents become its nearest
  // accepted ancestors.
  void rewrite(Collection& out) const {
    if (!paths_) return;
    auto rewritten = rewriteParents(visited_, out.ids);
    std::vector<git_oid> flat;
    std::vector<std::uint32_t> start{0};
    for (std::size_t i = 0; i < rewritten.size(); ++i) {
      auto& parents = out.records[i].parents;
      parents.clear();
      for (const git_oid& p : rewritten[i]) {
        parents.push_back(git::oidHex(p));
        flat.push_back(p);
      }
      start.push_back(static_cast<std::uint32_t>(flat.size()));
    }
    out.parentIds = std::move(flat);
    out.parentStart = std::move(start);
  }

 private:
  const ShallowSet& shallow_;
  std::optional<AuthorFilter> authors_;
  std::optional<PathFilter> paths_;
  std::vector<VisitedCommit> visited_;
};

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
  WalkFilter filter(view, params, shallow, queue.trees());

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
    if (auto added = append(out, *c, shallow); !added) return std::unexpected(added.error());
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
    n->key = signatureTime(c.author);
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
    if (auto added = append(out, *c, shallow); !added) return std::unexpected(added.error());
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

std::vector<WalkedCommit> orderAndCut(Collection& c, CommitOrdering ordering, std::uint64_t limit) {
  const std::size_t n = c.size();
  FlatOidMap<std::uint32_t> position(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [slot, inserted] = position.tryEmplace(c.ids[i]);
    if (inserted) *slot = static_cast<std::uint32_t>(i);
  }

  std::vector<std::int64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i)
    keys[i] = ordering == CommitOrdering::AuthorDate ? c.records[i].authorTime : c.records[i].committerTime;

  std::vector<std::uint32_t> parentStart{0};
  std::vector<std::uint32_t> parentIndex;
  parentStart.reserve(n + 1);
  parentIndex.reserve(c.parentIds.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint32_t j = c.parentStart[i]; j < c.parentStart[i + 1]; ++j) {
      if (const std::uint32_t* at = position.find(c.parentIds[j])) parentIndex.push_back(*at);
    }
    parentStart.push_back(static_cast<std::uint32_t>(parentIndex.size()));
  }

  std::vector<std::uint32_t> order = orderCollected(keys, parentStart, parentIndex, ordering, limit);
  std::vector<WalkedCommit> out;
  out.reserve(order.size());
  for (std::uint32_t i : order) out.push_back(std::move(c.records[i]));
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

Result<std::vector<WalkedCommit>> walkFrom(RepositoryView& view, std::span<const git_oid> tips,
                                           std::span<git::OdbObject> preread, const WalkParams& params,
                                           const CommitGraph* graph, std::span<const std::int64_t> queueTimes = {}) {
  if (tips.empty() || params.limit == 0) return std::vector<WalkedCommit>{};
  auto shallowRead = readShallowSet(view);
  if (!shallowRead) return std::unexpected(shallowRead.error());
  const ShallowSet& shallow = *shallowRead;
  const bool filterMode = params.authors.has_value() || !params.filterPaths.empty();
  auto collected = !filterMode && params.ordering == CommitOrdering::AuthorDate
                       ? authorDateTraversal(view, tips, params, shallow)
                       : generalWalk(view, tips, preread, queueTimes, params, shallow, graph);
  if (!collected) return std::unexpected(collected.error());
  return orderAndCut(*collected, params.ordering, params.limit);
}

}  // namespace

Result<std::vector<WalkedCommit>> walkCommits(RepositoryView& view, std::span<const git_oid> tips,
                                              const WalkParams& params) {
  auto graph = CommitGraph::load(view);
  return walkFrom(view, tips, {}, params, graph.get());
}

std::vector<std::string> graphTipTexts(const LogOptions& options, const RefListing& listing,
                                       const std::vector<StashEntry>& stashes) {
  std::vector<std::string> texts;
  for (const TipText& tip : graphTips(options, listing, stashes)) texts.emplace_back(tip.text);
  return texts;
}

std::vector<git_oid> resolveTips(RepositoryView& view, std::span<const std::string> texts) {
  std::vector<git_oid> ids;
  auto resolved = resolveTipObjects(view, tipTextsOf(texts));
  // Gerrit's change tips are extras: one that cannot be read is left out.
  if (resolved)
    for (const ResolvedTip& tip : *resolved) ids.push_back(tip.id);
  return ids;
}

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

  if (options.gerritRefs) {
    std::vector<git_oid> gerrit = resolveTips(view, *options.gerritRefs);
    if (!gerrit.empty()) {
      auto shallowRead = readShallowSet(view);
      if (!shallowRead) return std::unexpected(shallowRead.error());
      const ShallowSet& shallow = *shallowRead;
      std::unordered_set<std::string> present;
      for (const auto& c : out.commits) present.insert(c.hash);
      for (const git_oid& id : gerrit) {
        std::string hex = git::oidHex(id);
        if (present.contains(hex)) continue;
        auto c = readCommit(view, id);
        if (!c) {
          git_error_clear();
          continue;
        }
        auto record = buildWalkedCommit(*c, shallow);
        if (!record) return std::unexpected(record.error());
        auto at = std::find_if(out.commits.begin(), out.commits.end(),
                               [&](const WalkedCommit& w) { return w.committerTime < record->committerTime; });
        out.commits.insert(at, std::move(*record));
        present.insert(std::move(hex));
      }
    }
  }
  return out;
}

}  // namespace engine

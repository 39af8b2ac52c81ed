#include "history/planned_walk.h"

#include <algorithm>
#include <memory>

#include "base/cancel.h"
#include "base/oid_map.h"
#include "base/parallel.h"
#include "history/commit_graph.h"
#include "history/commit_table.h"
#include "history/date_queue.h"
#include "history/log_order.h"
#include "history/parallel_read.h"
#include "history/row_cache.h"

namespace engine {

namespace {

// Fewer rows to read than this are read on the calling thread through the
// object database: mapping the pack indexes for the threads costs more.
constexpr std::size_t kParallelRows = 1024;

// A commit the plan took: its key and parents from the graph file, or from
// its object when the walk had to read it (a commit the file does not hold).
struct Planned {
  git_oid id;
  std::int64_t time = 0;
  std::uint32_t parentStart = 0;  // into Plan::parents
  std::uint32_t parentEnd = 0;
  std::unique_ptr<CommitObject> commit;
};

struct Plan {
  std::vector<Planned> commits;
  std::vector<git_oid> parents;  // of every planned commit, shallow boundary applied

  std::span<const git_oid> parentsOf(const Planned& p) const {
    return std::span<const git_oid>(parents).subspan(p.parentStart, p.parentEnd - p.parentStart);
  }
};

// Takes p's parents from the graph file; false when the file cannot give
// them or its time is not the commit's (the caller reads the object).
bool plannedFromGraph(const CommitGraph& graph, Planned& p, Plan& plan, std::vector<std::uint32_t>& positions) {
  auto pos = graph.find(p.id);
  if (!pos) return false;
  std::int64_t time = graphQueueTime(graph, *pos);
  positions.clear();
  if (time < 0 || !graph.parentsAt(*pos, positions)) return false;
  p.time = time;
  for (std::uint32_t q : positions) plan.parents.push_back(graph.idAt(q));
  return true;
}

// The date queue's walk, as the commit-by-commit walk takes it, without
// reading the commits that the file holds: up to `cap` commits.
Result<Plan> makePlan(git_odb* odb, const CommitGraph& graph, std::span<const git_oid> tips,
                      std::span<git::OdbObject> preread, std::span<const std::int64_t> queueTimes,
                      const PlannedWalkParams& params, const ShallowSet& shallow) {
  DateQueue queue(odb, &graph, std::min<std::uint64_t>(params.cap, 4096) + tips.size(), false);
  for (std::size_t i = 0; i < tips.size(); ++i) {
    if (i < queueTimes.size() && queueTimes[i] >= 0) queue.pushAt(tips[i], queueTimes[i]);
    else queue.push(tips[i], i < preread.size() ? std::move(preread[i]) : git::OdbObject());
  }
  Plan plan;
  // Sized by what the file lists, not by the rows asked for (any number).
  plan.commits.reserve(std::min<std::uint64_t>(params.cap, std::uint64_t{graph.size()} + tips.size()));
  std::vector<std::uint32_t> positions;
  while (plan.commits.size() < params.cap) {
    if (callCancelled()) return cancelledError();
    auto taken = queue.take();
    if (!taken) break;
    Planned p{taken->id};
    p.parentStart = static_cast<std::uint32_t>(plan.parents.size());
    if (taken->raw || !plannedFromGraph(graph, p, plan, positions)) {
      plan.parents.resize(p.parentStart);
      auto c = commitOfObject(p.id, taken->raw ? std::move(taken->raw) : queue.readObject(p.id));
      if (!c) continue;  // skipped, as the commit-by-commit walk skips it
      p.time = committerTimeOf(*c);
      plan.parents.insert(plan.parents.end(), c->parents.begin(), c->parents.end());
      p.commit = std::make_unique<CommitObject>(std::move(*c));
    }
    if (!shallow.empty() && shallow.contains(p.id)) plan.parents.resize(p.parentStart);
    p.parentEnd = static_cast<std::uint32_t>(plan.parents.size());
    std::span<const git_oid> parents = plan.parentsOf(p);
    if (params.firstParent && parents.size() > 1) parents = parents.first(1);
    plan.commits.push_back(std::move(p));
    if (plan.commits.size() < params.cap)
      for (const git_oid& parent : parents) queue.push(parent, nullptr);
  }
  return plan;
}

// The ordering step over the plan: positions of the rows, in output order.
std::vector<std::uint32_t> planOrder(const Plan& plan, const PlannedWalkParams& params) {
  return orderByParents(
      plan.commits.size(), [&](std::size_t i) { return plan.commits[i].id; },
      [&](std::size_t i) { return plan.commits[i].time; },
      [&](std::size_t i) { return plan.parentsOf(plan.commits[i]); }, params.ordering, params.limit);
}

// Whether a row agrees with what the plan took from the file.
bool agrees(const Plan& plan, const Planned& p, const CommitRecord& row) {
  std::span<const git_oid> planned = plan.parentsOf(p);
  return row.date == p.time &&
         std::equal(row.parents.begin(), row.parents.end(), planned.begin(), planned.end(),
                    [](const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b); });
}

// The row of a planned commit once read; false when the object disagrees
// with what the plan took from the file.
bool rowOf(const Plan& plan, const Planned& p, const CommitObject& c, const ShallowSet& shallow, CommitRecord& row) {
  row = commitRecordOf(c, shallow);
  return agrees(plan, p, row);
}

enum class RowState : std::uint8_t { Kept, Done, Unread, Disagrees };

// Reads the rows straight from the packs on several threads; rows that are
// not stored whole there are left Unread for the object database.
void readRowsInParallel(RepositoryView& view, const Plan& plan, std::span<const std::uint32_t> order,
                        const ShallowSet& shallow, std::vector<CommitRecord>& rows, std::vector<RowState>& state) {
  std::unique_ptr<PackedCommitReader> packs = packedCommitReader(view);
  const unsigned workers = readerThreads();
  // Runs of neighbouring rows to each thread: they lie close together in
  // the packs, so that one read of the pack serves a run.
  constexpr std::size_t kRun = 256;
  runShares(workers, [&](unsigned worker) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k % kRun == 0 && (k / kRun) % workers != worker) {
        k += kRun - 1;
        continue;
      }
      if (k % kRun == 0 && callCancelled()) return;
      if (state[k] != RowState::Unread) continue;
      const Planned& p = plan.commits[order[k]];
      std::optional<CommitObject> read;
      if (!p.commit && !(read = readPackedCommit(*packs, p.id))) {
        state[k] = RowState::Unread;
        continue;
      }
      state[k] = rowOf(plan, p, p.commit ? *p.commit : *read, shallow, rows[k]) ? RowState::Done : RowState::Disagrees;
    }
  });
}

// The rows the repository keeps, checked against the plan like rows read;
// false when one disagrees.
bool takeKeptRows(RowCache& cache, const Plan& plan, std::span<const std::uint32_t> order,
                  std::vector<CommitRecord>& rows, std::vector<RowState>& state) {
  std::vector<git_oid> ids;
  ids.reserve(order.size());
  for (std::uint32_t i : order) ids.push_back(plan.commits[i].id);
  std::vector<RowCache::Row> kept = cache.find(ids);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (!kept[k]) continue;
    if (!agrees(plan, plan.commits[order[k]], *kept[k])) return false;
    rows[k] = *kept[k];
    state[k] = RowState::Kept;
  }
  return true;
}

// Keeps the rows read for this page, unless the page is too long to keep
// or long and asked for the first time.
void keepReadRows(RowCache& cache, const std::vector<CommitRecord>& rows, const std::vector<RowState>& state) {
  if (rows.empty() || rows.size() > RowCache::kGenerationRows) return;
  if (rows.size() > RowCache::kKeptAtOnce &&
      !cache.askedAgain(rows.front().hash.id, rows.back().hash.id, rows.size()))
    return;
  std::vector<RowCache::Row> read;
  for (std::size_t k = 0; k < rows.size(); ++k)
    if (state[k] == RowState::Done) read.push_back(std::make_shared<const CommitRecord>(rows[k]));
  cache.keep(read);
}

}  // namespace

std::optional<Result<std::vector<CommitRecord>>> plannedWalk(RepositoryView& view, const CommitGraph& graph,
                                                             std::span<const git_oid> tips,
                                                             std::span<git::OdbObject> preread,
                                                             std::span<const std::int64_t> queueTimes,
                                                             const PlannedWalkParams& params,
                                                             const ShallowSet& shallow) {
  auto odb = view.odb();
  if (!odb) return std::nullopt;  // the commit-by-commit walk reports it
  auto plan = makePlan(*odb, graph, tips, preread, queueTimes, params, shallow);
  if (!plan) return std::unexpected(plan.error());
  std::vector<std::uint32_t> order = planOrder(*plan, params);

  std::vector<CommitRecord> rows;
  rows.reserve(order.size() + kSpareGraphRows);
  rows.resize(order.size());
  std::vector<RowState> state(order.size(), RowState::Unread);
  auto cache = rowCacheOf(view.entry());
  if (!takeKeptRows(*cache, *plan, order, rows, state)) return std::nullopt;
  const auto unread = static_cast<std::size_t>(std::count(state.begin(), state.end(), RowState::Unread));
  if (unread >= kParallelRows) readRowsInParallel(view, *plan, order, shallow, rows, state);
  if (callCancelled()) return cancelledError();
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (state[k] == RowState::Disagrees) return std::nullopt;
    if (state[k] != RowState::Unread) continue;
    const Planned& p = plan->commits[order[k]];
    if (p.commit) {
      if (!rowOf(*plan, p, *p.commit, shallow, rows[k])) return std::nullopt;
    } else {
      auto c = readCommit(view, p.id);
      if (!c) {
        git_error_clear();
        return std::nullopt;
      }
      if (!rowOf(*plan, p, *c, shallow, rows[k])) return std::nullopt;
    }
    state[k] = RowState::Done;
  }
  keepReadRows(*cache, rows, state);
  return rows;
}

}  // namespace engine

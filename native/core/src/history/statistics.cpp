#include "history/statistics.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "base/encoding.h"
#include "base/git.h"
#include "base/cancel.h"
#include "objects/commit.h"
#include "history/commit_graph.h"
#include "history/commit_table.h"
#include "history/mailmap.h"
#include "history/parallel_read.h"
#include "history/reach.h"
#include "history/table_walks.h"
#include "history/tips.h"

namespace engine {

namespace {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Commits per raw author identity: "encoding\nname\nemail" as the bytes of
// the commit say (header values never hold a line feed). Mapping and
// decoding wait until the end, once per identity instead of once per commit.
class IdentityTally {
 public:
  void add(const CommitObject& commit) {
    if (Counted* counted = counter(commit)) ++counted->count;
  }

  // For commits decoded ahead of the walk (a CommitTable): the identity as
  // a number, counted by addSummary once the walk reaches the commit.
  std::uint32_t summarize(const CommitObject& commit) {
    Counted* counted = counter(commit);
    if (counted == nullptr) return kNoIdentity;
    if (counted->number == kNoIdentity) {
      counted->number = static_cast<std::uint32_t>(interned_.size());
      interned_.push_back(counted);
    }
    return counted->number;
  }
  void addSummary(std::uint32_t summary) {
    if (summary != kNoIdentity) ++interned_[summary]->count;
  }

  // Calls f(encoding, name, email, count) for every identity counted.
  template <class F>
  void forEach(F&& f) const {
    for (const auto& [key, counted] : counts_) {
      const std::uint64_t count = counted.count;
      if (count == 0) continue;  // summarized, never reached
      std::string_view k(key);
      std::size_t a = k.find('\n');
      std::size_t b = k.find('\n', a + 1);
      f(k.substr(0, a), k.substr(a + 1, b - a - 1), k.substr(b + 1), count);
    }
  }

 private:
  static constexpr std::uint32_t kNoIdentity = 0xffffffffu;

  // An identity's count, and its number once summarize gave it one.
  struct Counted {
    std::uint64_t count = 0;
    std::uint32_t number = kNoIdentity;
  };

  // The count of the commit's identity (created at 0), or null when the
  // author cannot be decoded: such a commit is skipped.
  Counted* counter(const CommitObject& commit) {
    if (!commit.author) return nullptr;
    auto author = parseSignature(*commit.author);
    if (!author) return nullptr;
    key_.clear();
    if (commit.encoding) key_.append(*commit.encoding);
    key_.append(1, '\n').append(author->name).append(1, '\n').append(author->email);
    auto it = counts_.find(std::string_view(key_));
    if (it == counts_.end()) it = counts_.emplace(key_, Counted{}).first;
    return &it->second;  // elements of an unordered_map never move
  }

  std::unordered_map<std::string, Counted, StringHash, std::equal_to<>> counts_;
  std::vector<Counted*> interned_;
  std::string key_;
};

using PairCounts = std::map<std::pair<std::string, std::string>, std::uint64_t>;

// The shallow boundary, which a walk through the commit-graph file never
// needs: git does not use the file in a shallow repository.
Result<ShallowSet> shallowUnlessGraph(const RepositoryView& view, const std::shared_ptr<const CommitGraph>& graph) {
  if (graph) return ShallowSet{};
  return readShallowSet(view);
}

// Where a tally starts: given what says, without reading objects, which ids
// are commits (empty: nothing does).
using TipsOf = std::function<Result<std::vector<git_oid>>(const KnownCommit&)>;

// Whole history without a commit-graph file: the packed commits are decoded
// on all threads first (each thread summarizing into its own tally), then
// walked in memory; the walk reads the rest itself and counts them at once.
// The table also tells which references name commits.
template <class Tally>
Result<std::vector<Tally>> tallyFromTable(RepositoryView& view, const TipsOf& tipsOf, bool skipMerges) {
  const unsigned workers = readerThreads();
  std::vector<Tally> tallies(workers);
  auto table = CommitTable::build(view, workers, [&](unsigned w, const CommitObject& c) {
    return tallies[w].summarize(c);
  });
  if (!table) return std::unexpected(table.error());
  auto tips = tipsOf([&](const git_oid& id) { return table->find(id) != CommitTable::kAbsent; });
  if (!tips) return std::unexpected(tips.error());
  auto shallow = readShallowSet(view);
  if (!shallow) return std::unexpected(shallow.error());
  TableReachWalk walk(view, *table, std::move(*shallow));
  auto walked = walk.walk(*tips, [&](const TableReachWalk::Visit& v) {
    if (skipMerges && v.parentCount > 1) return;
    if (v.commit != nullptr) tallies[0].add(*v.commit);
    else tallies[table->workerOf(v.index)].addSummary(table->summary(v.index));
  });
  if (!walked) return std::unexpected(walked.error());
  return tallies;
}

// Whole history from tips: commits the walk reads itself are counted at
// once, the ones the commit-graph answered are read afterwards on several
// threads. Each thread has its own tally; they are merged in index order.
template <class Tally>
Result<std::vector<Tally>> tallyReachable(RepositoryView& view, const TipsOf& tipsOf, bool skipMerges,
                                          const std::shared_ptr<const CommitGraph>& graph) {
  if (!graph || packsWorthScanning(view, graph->size())) return tallyFromTable<Tally>(view, tipsOf, skipMerges);
  auto tips = tipsOf({});
  if (!tips) return std::unexpected(tips.error());
  const unsigned workers = readerThreads();
  std::vector<Tally> tallies(workers);
  std::vector<git_oid> deferred;
  auto shallow = shallowUnlessGraph(view, graph);
  if (!shallow) return std::unexpected(shallow.error());
  ReachWalk walk(view, graph, std::move(*shallow));
  auto walked = walk.walk(*tips, [&](const ReachWalk::Visit& v) {
    if (skipMerges && v.parentCount > 1) return;
    if (v.commit != nullptr) tallies[0].add(*v.commit);
    else deferred.push_back(walk.idOf(v));
  });
  if (!walked) return std::unexpected(walked.error());
  // Walk order, newest history first, is close to the order in which packs
  // store commits, and delta chains are then read base before target.
  readCommitsInParallel(view, deferred, workers,
                        [&](unsigned w, const CommitObject& c) { tallies[w].add(c); });
  if (callCancelled()) return cancelledError();
  return tallies;
}

// Identities are mapped on their raw bytes, then decoded: a mailmap applies
// to what the commit says, whatever its encoding.
PairCounts decodedPairs(const std::vector<IdentityTally>& tallies, const Mailmap* mailmap) {
  PairCounts pairs;
  for (const IdentityTally& tally : tallies) {
    tally.forEach([&](std::string_view encoding, std::string_view name, std::string_view email, std::uint64_t n) {
      if (mailmap != nullptr) std::tie(name, email) = mailmap->map(name, email);
      pairs[{decodeWithLabel(encoding, name), decodeWithLabel(encoding, email)}] += n;
    });
  }
  return pairs;
}

class HeatmapTally {
 public:
  void add(const CommitObject& commit);
  // The cell + 1 (0: none), counted by addSummary once the walk reaches it.
  std::uint32_t summarize(const CommitObject& commit);
  void addSummary(std::uint32_t summary) {
    if (summary != 0) ++cells_[summary - 1];
  }
  const std::array<std::uint64_t, 7 * 24>& cells() const { return cells_; }

 private:
  std::array<std::uint64_t, 7 * 24> cells_{};
};

// The seconds and offset of a signature's time field ("<email> 123 +0100"),
// or nothing when the seconds do not parse. A missing or malformed offset
// counts as UTC.
std::optional<std::pair<std::int64_t, std::int64_t>> signatureTimeAndOffset(std::string_view value) {
  std::size_t close = value.rfind('>');
  if (close == std::string_view::npos || value.find('<') == std::string_view::npos) return std::nullopt;
  std::size_t pos = close + 1;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  bool negative = pos < value.size() && value[pos] == '-';
  if (negative) ++pos;
  std::size_t digits = pos;
  std::int64_t seconds = 0;
  for (; pos < value.size() && value[pos] >= '0' && value[pos] <= '9'; ++pos) {
    if (__builtin_mul_overflow(seconds, 10, &seconds) || __builtin_add_overflow(seconds, value[pos] - '0', &seconds))
      return std::nullopt;
  }
  if (pos == digits || (pos < value.size() && value[pos] != ' ')) return std::nullopt;
  if (negative) seconds = -seconds;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  std::string_view tz = value.substr(pos);
  std::int64_t offset = 0;
  if (tz.size() >= 5 && (tz[0] == '+' || tz[0] == '-') &&
      std::all_of(tz.begin() + 1, tz.begin() + 5, [](char c) { return c >= '0' && c <= '9'; })) {
    int hours = (tz[1] - '0') * 10 + (tz[2] - '0');
    int minutes = (tz[3] - '0') * 10 + (tz[4] - '0');
    offset = (tz[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  return std::make_pair(seconds, offset);
}

std::uint32_t HeatmapTally::summarize(const CommitObject& commit) {
  if (!commit.author) return 0;
  auto time = signatureTimeAndOffset(*commit.author);
  if (!time) return 0;
  int slot = heatmapSlot(time->first, time->second);
  return slot >= 0 ? static_cast<std::uint32_t>(slot) + 1 : 0;
}

void HeatmapTally::add(const CommitObject& commit) { addSummary(summarize(commit)); }

std::uint32_t clampCount(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// countCommitsBefore's two walks over the packed commits decoded up front.
Result<std::uint32_t> countWithTable(RepositoryView& view, const CommitTable& table, const git_oid& target,
                                     std::span<const git_oid> tips, ShallowSet shallow) {
  TableReachWalk walk(view, table, std::move(shallow));
  auto marked = walk.walk(std::span(&target, 1), [](const TableReachWalk::Visit&) {});
  if (!marked) return std::unexpected(marked.error());
  std::uint64_t count = 0;
  auto counted = walk.walk(tips, [&](const TableReachWalk::Visit&) { ++count; });
  if (!counted) return std::unexpected(counted.error());
  return clampCount(count);
}

std::unexpected<EngineError> noCommits() { return fail(ErrorKind::NotFound, "The repository has no commits"); }

}  // namespace

int heatmapSlot(std::int64_t seconds, std::int64_t offset) {
  std::int64_t t;
  if (__builtin_add_overflow(seconds, offset, &t)) return -1;
  constexpr std::int64_t kDay = 86400;
  std::int64_t day = t / kDay;
  if (t % kDay < 0) --day;
  std::int64_t secondOfDay = t - day * kDay;
  std::int64_t weekday = ((day % 7) + 4 + 7) % 7;
  return static_cast<int>(weekday * 24 + secondOfDay / 3600);
}

Result<std::vector<AuthorEntry>> authors(RepositoryView& view) {
  auto head = resolveCommit(view, "HEAD");
  if (!head) {
    git_error_clear();
    return noCommits();
  }
  auto graph = CommitGraph::load(view);
  auto tallies = tallyReachable<IdentityTally>(
      view, [&](const KnownCommit&) -> Result<std::vector<git_oid>> { return std::vector<git_oid>{*head}; }, false, graph);
  if (!tallies) return std::unexpected(tallies.error());
  PairCounts pairs = decodedPairs(*tallies, nullptr);

  std::vector<std::pair<const std::pair<std::string, std::string>*, std::uint64_t>> ranked;
  for (const auto& [pair, n] : pairs) ranked.emplace_back(&pair, n);
  // Count descending, then name and e-mail ascending: the first entry of a
  // name is its most used e-mail (the smaller on a tie).
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return *a.first < *b.first;
  });
  std::map<std::string, std::string> kept;
  for (const auto& [pair, n] : ranked) kept.try_emplace(pair->first, pair->second);
  std::vector<AuthorEntry> out;
  out.reserve(kept.size());
  for (auto& [name, email] : kept) out.push_back(AuthorEntry{name, email});
  return out;
}

Result<std::vector<AuthorStat>> authorStats(RepositoryView& view) {
  auto graph = CommitGraph::load(view);
  Mailmap mailmap = loadMailmap(view);
  auto tallies = tallyReachable<IdentityTally>(
      view, [&](const KnownCommit& known) { return historyTips(view, graph.get(), known); }, true, graph);
  if (!tallies) return std::unexpected(tallies.error());
  PairCounts pairs = decodedPairs(*tallies, &mailmap);
  std::vector<AuthorStat> out;
  out.reserve(pairs.size());
  for (auto& [pair, n] : pairs) out.push_back(AuthorStat{pair.first, pair.second, n});
  // A stable sort of the map's (name, e-mail) order: the e-mail settles what
  // the order leaves open, so that the answer never depends on the threads.
  std::stable_sort(out.begin(), out.end(), [](const AuthorStat& a, const AuthorStat& b) {
    if (a.commits != b.commits) return a.commits > b.commits;
    return a.name < b.name;
  });
  return out;
}

Result<std::vector<HeatmapCell>> activityHeatmap(RepositoryView& view) {
  auto graph = CommitGraph::load(view);
  auto tallies = tallyReachable<HeatmapTally>(
      view, [&](const KnownCommit& known) { return historyTips(view, graph.get(), known); }, true, graph);
  if (!tallies) return std::unexpected(tallies.error());
  std::array<std::uint64_t, 7 * 24> cells{};
  for (const HeatmapTally& t : *tallies)
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] += t.cells()[i];
  std::vector<HeatmapCell> out;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i] > 0)
      out.push_back(HeatmapCell{static_cast<std::uint32_t>(i / 24), static_cast<std::uint32_t>(i % 24), cells[i]});
  return out;
}

Result<std::uint32_t> countCommitsBefore(RepositoryView& view, const CountBeforeParams& params) {
  if (params.includeReflogs)
    return fail(ErrorKind::Unsupported, "Commits mentioned by reflogs are not counted by the engine");
  if (params.branches) {
    if (params.branches->empty())
      return fail(ErrorKind::Unsupported, "An empty branch list counts from HEAD; the engine does not guess that");
    for (const std::string& b : *params.branches)
      if (b.size() > 6 && b.starts_with("--glob="))
        return fail(ErrorKind::Unsupported, "Custom branch glob patterns are not resolved by the engine");
  }
  auto target = resolveCommit(view, params.hash);
  if (!target) return std::unexpected(target.error());

  auto graph = CommitGraph::load(view);
  // Without a commit-graph file the packed commits are read first; the
  // table then also tells which references name commits.
  std::optional<CommitTable> table;
  KnownCommit known;
  if (!graph) {
    auto built = CommitTable::build(view, readerThreads(), [](unsigned, const CommitObject&) { return 0u; });
    if (!built) return std::unexpected(built.error());
    table = std::move(*built);
    known = [&](const git_oid& id) { return table->find(id) != CommitTable::kAbsent; };
  }
  std::vector<git_oid> tips;
  if (params.branches) {
    for (const std::string& b : *params.branches) {
      auto tip = resolveCommit(view, b);
      if (!tip) return std::unexpected(tip.error());
      tips.push_back(*tip);
    }
  } else {
    auto collected = collectTips(view, true, params.showRemoteBranches, graph.get(), known);
    if (!collected) return std::unexpected(collected.error());
    tips = std::move(*collected);
  }

  if (graph) {
    std::vector<CommitGraph::Position> positions;
    auto targetPos = graph->find(*target);
    for (const git_oid& tip : tips)
      if (auto pos = graph->find(tip)) positions.push_back(*pos);
    if (targetPos && positions.size() == tips.size())
      if (auto counted = countByLevels(*graph, positions, *targetPos))
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(*counted, std::numeric_limits<std::uint32_t>::max()));
  }
  // The target's ancestry is marked first; the second walk stops at marked
  // commits, whose ancestors are all marked too, and counts what it finds.
  auto shallow = shallowUnlessGraph(view, graph);
  if (!shallow) return std::unexpected(shallow.error());
  if (table) return countWithTable(view, *table, *target, tips, std::move(*shallow));
  ReachWalk walk(view, graph, std::move(*shallow));
  auto marked = walk.walk(std::span(&*target, 1), [](const ReachWalk::Visit&) {});
  if (!marked) return std::unexpected(marked.error());
  std::uint64_t count = 0;
  auto counted = walk.walk(tips, [&](const ReachWalk::Visit&) { ++count; });
  if (!counted) return std::unexpected(counted.error());
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace engine

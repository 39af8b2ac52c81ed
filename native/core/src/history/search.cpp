#include "history/search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/git.h"
#include "base/cancel.h"
#include "base/match_budget.h"
#include "base/oid_map.h"
#include "objects/commit.h"
#include "history/commit_graph.h"
#include "history/commit_table.h"
#include "history/parallel_read.h"
#include "history/search_walk.h"
#include "history/table_walks.h"
#include "history/tips.h"
#include "refs/replace.h"

namespace engine {

namespace {

// Limits of one match. A message is matched in well under a million steps by
// any sensible pattern; the limits only stop runaway backtracking.
constexpr std::uint32_t kMatchLimit = 2'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;     // interpreter only
constexpr std::uint32_t kHeapLimitKiB = 20'000;   // interpreter only
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;
// Matching time of one whole search; the step limits above do not bound it.
constexpr std::chrono::milliseconds kSearchBudget{5000};

// Commits examined together: the first batch small (hits near the tips come
// back without waiting for more), later ones larger; from kParallelBatch on
// a batch is spread over the reader threads.
constexpr std::size_t kFirstBatch = 64;
constexpr std::size_t kLargestBatch = 8192;
constexpr std::size_t kParallelBatch = 1024;
// Commits a search without a commit-graph file reads one by one before it
// reads the whole history from the packs instead.
constexpr std::size_t kWalkBeforeTable = 2048;
// Or after this many, when fewer than one in sixteen was a hit: the hundred
// hits are far away.
constexpr std::size_t kWalkBeforeSparse = 256;

template <class T, void (*Free)(T*)>
struct PcreDeleter {
  void operator()(T* p) const noexcept { if (p) Free(p); }
};
using Code = std::unique_ptr<pcre2_code, PcreDeleter<pcre2_code, pcre2_code_free>>;
using MatchData = std::unique_ptr<pcre2_match_data, PcreDeleter<pcre2_match_data, pcre2_match_data_free>>;
using MatchContext =
    std::unique_ptr<pcre2_match_context, PcreDeleter<pcre2_match_context, pcre2_match_context_free>>;
using JitStack = std::unique_ptr<pcre2_jit_stack, PcreDeleter<pcre2_jit_stack, pcre2_jit_stack_free>>;

std::string pcreMessage(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::unexpected<EngineError> invalidQuery(const std::string& cause) {
  return fail(ErrorKind::InvalidArgument, "Invalid search query: " + cause);
}

// One compiled query with its match state; belongs to one call.
class Matcher {
 public:
  static Result<Matcher> compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                            PCRE2_CASELESS | PCRE2_MULTILINE | PCRE2_UTF | PCRE2_UCP | kBudgetCompileOptions, &error,
                            &offset, nullptr));
    if (!code) return invalidQuery(pcreMessage(error) + " at offset " + std::to_string(offset));
    Matcher m;
    // Without JIT (unsupported platform or no executable memory) the
    // interpreter runs under the same limits.
    m.jit_ = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    m.context_.reset(pcre2_match_context_create(nullptr));
    m.data_.reset(pcre2_match_data_create(1, nullptr));
    if (!m.context_ || !m.data_) return fail(ErrorKind::Git, "Could not prepare the search: out of memory");
    pcre2_set_match_limit(m.context_.get(), kMatchLimit);
    pcre2_set_depth_limit(m.context_.get(), kDepthLimit);
    pcre2_set_heap_limit(m.context_.get(), kHeapLimitKiB);
    m.budget_ = std::make_unique<MatchBudget>(kSearchBudget);
    m.budget_->attach(m.context_.get());
    if (m.jit_) {
      m.stack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
      if (m.stack_) pcre2_jit_stack_assign(m.context_.get(), nullptr, m.stack_.get());
    }
    m.code_ = std::move(code);
    return m;
  }

  // Whether the pattern matches anywhere in text; a hit limit is an error.
  Result<bool> matches(std::string_view text) {
    int rc = budget_->match(code_.get(), text, 0, 0, data_.get(), context_.get());
    if (rc >= 0) return true;
    if (budget_->exhausted()) return invalidQuery("the pattern is too expensive to match (" + budget_->describe() + ")");
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
      return invalidQuery("the pattern is too expensive to match (" + pcreMessage(rc) + ")");
    return invalidQuery(pcreMessage(rc));
  }

 private:
  Code code_;
  MatchContext context_;
  MatchData data_;
  JitStack stack_;
  std::unique_ptr<MatchBudget> budget_;  // the context points at it
  bool jit_ = false;
};

Result<SearchHit> hitOf(const CommitObject& commit) {
  std::optional<SignatureParts> author = commit.author ? parseSignature(*commit.author) : std::nullopt;
  if (!author)
    return fail(ErrorKind::Git, std::string("Could not decode the commit author: ") +
                                    (commit.author ? "the author line has no <e-mail> part"
                                                   : "the commit has no author line"));
  SearchHit hit;
  hit.hash = git::oidHex(commit.id);
  hit.author = decodeCommitText(commit, author->name);
  hit.date = author->time;
  hit.message = decodeCommitText(commit, commitSummary(commit.message));
  return hit;
}

// A hit, no hit (also for a commit that cannot be read), or the error that
// ends the search.
using Examined = Result<std::optional<SearchHit>>;

Examined examine(Matcher& matcher, const CommitObject& commit) {
  std::string message = decodeCommitText(commit, commit.message);
  auto matched = matcher.matches(message);
  if (!matched) return std::unexpected(matched.error());
  if (!*matched) return std::nullopt;
  auto hit = hitOf(commit);
  if (!hit) return std::unexpected(hit.error());
  return std::move(*hit);
}

// The commits of one batch examined in walk order's slots; on several
// threads when many are still to be read (the walk read those it could not
// find in the commit-graph file), each thread with a matcher of its own.
Result<void> examineBatch(RepositoryView& view, std::span<SearchWalk::Step> batch, std::vector<Matcher>& matchers,
                          std::string_view query, std::vector<Examined>& out) {
  out.assign(batch.size(), std::nullopt);
  // Matching alone is cheap next to reading: threads only for many reads.
  std::size_t unread = 0;
  for (const SearchWalk::Step& step : batch) unread += step.commit == nullptr;
  unsigned workers = unread < kParallelBatch ? 1 : readerThreads();
  while (matchers.size() < workers) {
    auto m = Matcher::compile(query);
    if (!m) return std::unexpected(m.error());
    matchers.push_back(std::move(*m));
  }
  std::vector<git_oid> ids(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) ids[i] = batch[i].id;
  forEachInParallel(view, ids, workers, [&](unsigned w, RepositoryView& v, std::size_t i) {
    if (batch[i].commit) {
      out[i] = examine(matchers[w], *batch[i].commit);
      return;
    }
    // As in the walk: a missing commit is nothing, one that is there but
    // cannot be read fails the search.
    auto commit = readCommitIfPresent(v, ids[i]);
    if (!commit) out[i] = std::unexpected(commit.error());
    else if (*commit) out[i] = examine(matchers[w], **commit);
  });
  return {};
}

// A repository may have thousands of tips, each read before the walk can
// order them: those the graph lacks are read on the reader threads first,
// then queued in their order.
void queueTips(RepositoryView& view, const CommitGraph* graph, const PackedCommitReader* packs,
               std::span<const git_oid> tips, SearchWalk& walk) {
  // Tips the packs hold whole need no view of the repository to be read.
  std::vector<std::unique_ptr<CommitObject>> read =
      packs && tips.size() >= kParallelBatch ? readPackedCommits(*packs, tips, readerThreads())
                                             : std::vector<std::unique_ptr<CommitObject>>(tips.size());
  std::size_t unread = 0;
  for (std::size_t i = 0; i < tips.size(); ++i) unread += !read[i] && !(graph && graph->find(tips[i]));
  if (unread >= kParallelBatch)
    forEachInParallel(view, tips, readerThreads(), [&](unsigned, RepositoryView& v, std::size_t i) {
      if (read[i] || (graph && graph->find(tips[i]))) return;
      if (auto commit = readCommitUncached(v, tips[i])) read[i] = std::make_unique<CommitObject>(std::move(*commit));
      else git_error_clear();
    });
  for (std::size_t i = 0; i < tips.size(); ++i) walk.push(tips[i], std::move(read[i]));
}

// What a worker thread found in a packed commit's message.
enum : std::uint32_t { kNoMatch = 0, kMatch = 1, kLookAgain = 2 };

// The search without a commit-graph file: every packed commit is decoded and
// matched on all threads first (history/commit_table.h), then the walk runs
// in memory and takes the hits in its order. A hit, or a commit whose match
// failed, is read and examined again on this thread, so that its hit or its
// error is exactly the one-thread answer.
Result<std::vector<SearchHit>> searchWithTable(RepositoryView& view, std::string_view query,
                                               std::span<const git_oid> tips) {
  auto shallow = readShallowSet(view);
  if (!shallow) return std::unexpected(shallow.error());
  const unsigned workers = readerThreads();
  std::vector<Matcher> matchers;
  while (matchers.size() < workers) {
    auto m = Matcher::compile(query);
    if (!m) return std::unexpected(m.error());
    matchers.push_back(std::move(*m));
  }
  auto table = CommitTable::build(view, workers, [&](unsigned w, const CommitObject& c) -> std::uint32_t {
    auto matched = matchers[w].matches(decodeCommitText(c, c.message));
    if (!matched) return kLookAgain;
    return *matched ? kMatch : kNoMatch;
  });
  if (!table) return std::unexpected(table.error());

  TableSearchWalk walk(view, *table, std::move(*shallow));
  for (const git_oid& tip : tips) walk.push(tip);
  std::vector<SearchHit> hits;
  TableSearchWalk::Step step;
  while (hits.size() < kMaxSearchHits && walk.next(step)) {
    if (callCancelled()) return cancelledError();
    std::unique_ptr<CommitObject> read;
    if (step.index != CommitTable::kAbsent) {
      if (table->summary(step.index) == kNoMatch) continue;
      auto commit = readCommitUncached(view, step.id);
      if (!commit) return std::unexpected(commit.error());
      read = std::make_unique<CommitObject>(std::move(*commit));
    }
    Examined e = examine(matchers[0], read ? *read : *step.commit);
    if (!e) return std::unexpected(e.error());
    if (*e) hits.push_back(std::move(**e));
  }
  if (walk.failure()) return std::unexpected(*walk.failure());
  return hits;
}

}  // namespace

Result<std::vector<SearchHit>> searchHistory(RepositoryView& view, const SearchParams& params) {
  std::string_view query = params.query;
  auto matcher = Matcher::compile(query);
  if (!matcher) return std::unexpected(matcher.error());
  if (auto refused = refuseReplaceRefs(view); !refused) return std::unexpected(refused.error());

  auto graph = CommitGraph::load(view);
  // Without a commit-graph file the walk reads commits one by one: fine for
  // hits near the tips (tips and commits then come straight from the packs),
  // too slow for a search through the whole history, which goes to the
  // table after the first few thousand commits.
  std::unique_ptr<PackedCommitReader> packs = graph ? nullptr : packedCommitReader(view);
  KnownCommit packedCommit;
  if (packs) packedCommit = [&](const git_oid& id) { return packs->isCommit(id); };
  auto collected = collectTips(view, true, true, graph.get(), packedCommit);
  if (!collected && collected.error().kind != ErrorKind::NotFound) return std::unexpected(collected.error());
  std::vector<git_oid> tips = collected ? std::move(*collected) : std::vector<git_oid>{};
  git_error_clear();
  addStashTip(view, tips);
  std::vector<SearchHit> hits;
  if (tips.empty()) return hits;

  auto odb = view.odb();
  if (!odb) return fail(ErrorKind::Git, "Could not walk the commit graph: " + odb.error().message);
  auto shallow = readShallowSet(view);
  if (!shallow) return std::unexpected(shallow.error());
  SearchWalk walk(view, graph, std::move(*shallow));
  walk.readThrough(packs.get());
  queueTips(view, graph.get(), packs.get(), tips, walk);
  // With a commit-graph file too, the packs read up front beat the commits
  // read one by one, unless the packs are large for their commits.
  const bool tableLater = !graph || packsWorthScanning(view, graph->size());
  std::size_t walked = 0;

  // Commits the walk read itself (no commit-graph file, or one that lacks
  // them) are matched at once, as the walk reaches them. The others go into
  // batches: small ones first, so that hits near the tips come back at once,
  // growing ones after, for whole-history searches.
  std::vector<Matcher> matchers;
  matchers.push_back(std::move(*matcher));
  std::vector<SearchWalk::Step> batch;
  std::vector<Examined> examined;
  auto take = [&](Examined& e) -> Result<void> {
    if (!e) return std::unexpected(e.error());
    if (*e) hits.push_back(std::move(**e));
    return {};
  };
  bool more = true;
  for (std::size_t size = kFirstBatch; more && hits.size() < kMaxSearchHits;
       size = std::min(size * 4, kLargestBatch)) {
    batch.clear();
    std::size_t unread = 0;
    SearchWalk::Step step;
    while (unread < size && hits.size() < kMaxSearchHits && (more = walk.next(step))) {
      if (callCancelled()) return cancelledError();
      if (tableLater && (++walked > kWalkBeforeTable || (walked > kWalkBeforeSparse && hits.size() * 16 < walked)))
        return searchWithTable(view, query, tips);
      if (batch.empty() && step.commit) {
        Examined e = examine(matchers[0], *step.commit);
        if (auto taken = take(e); !taken) return std::unexpected(taken.error());
        continue;
      }
      unread += step.commit == nullptr;
      batch.push_back(std::move(step));
    }
    if (batch.empty()) continue;
    if (auto done = examineBatch(view, batch, matchers, query, examined); !done) return std::unexpected(done.error());
    if (callCancelled()) return cancelledError();  // a batch cut short is not an answer
    for (std::size_t i = 0; i < examined.size() && hits.size() < kMaxSearchHits; ++i)
      if (auto taken = take(examined[i]); !taken) return std::unexpected(taken.error());
  }
  if (walk.failure()) return std::unexpected(*walk.failure());
  return hits;
}

}  // namespace engine

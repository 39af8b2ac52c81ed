#include "history/search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/git.h"
#include "base/match_budget.h"
#include "base/oid_map.h"
#include "history/commit.h"
#include "history/tips.h"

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

std::string_view objectBytes(const git::OdbObject& o) {
  return std::string_view(static_cast<const char*>(git_odb_object_data(o.get())), git_odb_object_size(o.get()));
}

// Newest committer time first, each commit once; equal times leave in the
// order they were queued, as git log does.
class DateWalk {
 public:
  DateWalk(git_odb* odb, ShallowSet shallow) : odb_(odb), shallow_(std::move(shallow)), queued_(1024) {}

  void push(const git_oid& id) {
    if (!queued_.insert(id)) return;
    auto commit = std::make_unique<CommitObject>();
    git_odb_object* raw = nullptr;
    if (int rc = git_odb_read(&raw, odb_, &id); rc < 0) {
      // A missing commit is left out (a shallow or partial history); one
      // that is there but cannot be read ends the search with an error.
      if (rc != GIT_ENOTFOUND && !failure_) failure_ = gitError("Could not read the commit " + git::oidHex(id), rc);
      git_error_clear();
      return;
    }
    commit->raw.reset(raw);
    commit->id = id;
    if (git_odb_object_type(raw) != GIT_OBJECT_COMMIT || !parseCommitBytes(objectBytes(commit->raw), *commit)) return;
    std::int64_t time = 0;
    if (commit->committer)
      if (auto sig = parseSignature(*commit->committer)) time = sig->time;
    heap_.push_back(Entry{time, seq_++, std::move(commit)});
    std::push_heap(heap_.begin(), heap_.end(), later);
  }

  // The first commit that could not be read, if any.
  const std::optional<EngineError>& failure() const { return failure_; }

  // The next commit, its parents queued; null at the end or after a failure.
  std::unique_ptr<CommitObject> next() {
    if (heap_.empty() || failure_) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    std::unique_ptr<CommitObject> commit = std::move(heap_.back().commit);
    heap_.pop_back();
    for (const git_oid& p : commitParents(*commit, shallow_)) push(p);
    return commit;
  }

 private:
  struct Entry {
    std::int64_t time;
    std::uint64_t seq;
    std::unique_ptr<CommitObject> commit;
  };
  static bool later(const Entry& a, const Entry& b) { return a.time != b.time ? a.time < b.time : a.seq > b.seq; }

  git_odb* odb_;
  ShallowSet shallow_;
  FlatOidSet queued_;
  std::vector<Entry> heap_;
  std::uint64_t seq_ = 0;
  std::optional<EngineError> failure_;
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

}  // namespace

Result<std::vector<SearchHit>> searchHistory(RepositoryView& view, std::string_view query) {
  auto matcher = Matcher::compile(query);
  if (!matcher) return std::unexpected(matcher.error());
  if (auto refused = refuseReplaceRefs(view); !refused) return std::unexpected(refused.error());

  auto collected = collectTips(view, true, true);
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
  DateWalk walk(*odb, std::move(*shallow));
  for (const git_oid& tip : tips) walk.push(tip);
  while (hits.size() < kMaxSearchHits) {
    std::unique_ptr<CommitObject> commit = walk.next();
    if (!commit) break;
    std::string message = decodeCommitText(*commit, commit->message);
    auto matched = matcher->matches(message);
    if (!matched) return std::unexpected(matched.error());
    if (!*matched) continue;
    auto hit = hitOf(*commit);
    if (!hit) return std::unexpected(hit.error());
    hits.push_back(std::move(*hit));
  }
  if (walk.failure()) return std::unexpected(*walk.failure());
  return hits;
}

}  // namespace engine

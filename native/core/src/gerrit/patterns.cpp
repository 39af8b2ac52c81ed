#include "gerrit/patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <atomic>

#include "base/match_budget.h"

namespace engine {

namespace {

constexpr std::size_t kPatternCount = static_cast<std::size_t>(GerritPattern::Count);

// Written exactly as Gerrit's messages are interpreted; the order matches
// GerritPattern.
constexpr std::array<std::string_view, kPatternCount> kPatternTexts = {
    R"(^Patch-set:\s*(\d+)\s*$)",
    R"(^Status:\s*(new|merged|abandoned)\s*$)",
    R"((?m)^Commit:\s*([0-9a-f]{4,40})\s*$)",
    R"(^Work-in-progress:\s*(true|false)\s*$)",
    R"(^Uploaded patch set (\d+)\.)",
    R"(^Patch Set (\d+):)",
    R"(^Change has been successfully (?:merged|cherry-picked|pushed)(?:\s+as\s+[0-9a-f]{4,40})?\s+by\s+(.+?)(?:\s*<[^>]*>)?\s*$)",
    R"((?m)^Label: ([A-Za-z0-9-]+)\s*=\s*([+-]?\d+)\s*$)",
    R"(^Patch Set \d+:.*?\b([A-Za-z][A-Za-z0-9-]*)\s*([+-]\d)\b)",
    R"(^Create change)",
    R"(^Start Work In Progress|^Uploaded patch set \d+ \(WIP\))",
    R"(^Uploaded patch set \d+)",
    R"(^Change has been successfully (merged|cherry-picked|pushed))",
    R"(^Abandoned$)",
    R"(Restore Ready for Review|^Remove WIP|^Ready for review change)",
    R"(^Restore)",
    R"(Restore(d)?$)",
    R"(^Restored$)",
    R"(^Unabor)",
    R"(^Rebase)",
    R"(^Patch Set \d+: Rebase)",
    R"(^Uploaded patch set)",
    R"((?m)^Submitted-by:\s*([^<]+?)(?:\s*<[^>]*>)?\s*$)",
};

// Generous for the short lines these patterns see, and a bound on the lazy
// quantifiers of MergedBy and SubjectVote on a hostile long line.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
// Matching time of one matcher (one call's rule set); the limits above count
// steps, and some steps are scans of the whole text.
constexpr std::chrono::milliseconds kRuleSetBudget{2000};

std::atomic<std::size_t> gCompilations{0};

// In these two, a lazy name is followed by an optional <address> that must
// end the line: on a line with many '<' and no '>', every extension of the
// name scans to the end again. PCRE2 makes that scan possessive and then does
// not count it against the match limit, so the work grows with the square of
// the line (minutes for a line of a megabyte). Without auto-possessification,
// and in the interpreter rather than the JIT (which does not count the steps
// of a character repeat either), each step counts and the limit ends the
// match, as no match. Neither option changes which texts match.
bool countsEveryStep(GerritPattern pattern) {
  return pattern == GerritPattern::MergedBy || pattern == GerritPattern::SubmittedBy;
}

// Process-wide and never freed: worker threads may still be matching while
// the process exits.
struct CompiledPatterns {
  std::array<pcre2_code*, kPatternCount> code{};
  pcre2_match_context* context = nullptr;
  bool ready = true;
};

CompiledPatterns compileAll() {
  CompiledPatterns out;
  for (std::size_t i = 0; i < kPatternCount; ++i) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::string_view text = kPatternTexts[i];
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | kBudgetCompileOptions;
    if (countsEveryStep(static_cast<GerritPattern>(i))) options |= PCRE2_NO_AUTO_POSSESS;
    out.code[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error, &offset,
                                nullptr);
    gCompilations.fetch_add(1, std::memory_order_relaxed);
    if (out.code[i] == nullptr) {
      out.ready = false;
      continue;
    }
    if (!countsEveryStep(static_cast<GerritPattern>(i)))
      pcre2_jit_compile(out.code[i], PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is unavailable
  }
  out.context = pcre2_match_context_create(nullptr);
  if (out.context == nullptr) {
    out.ready = false;
  } else {
    pcre2_set_match_limit(out.context, kMatchLimit);
    pcre2_set_depth_limit(out.context, kDepthLimit);
  }
  return out;
}

const CompiledPatterns& compiled() {
  static const CompiledPatterns patterns = compileAll();
  return patterns;
}

// Enough ovector pairs for the whole match and the two groups any pattern has.
constexpr std::uint32_t kOvectorPairs = 3;

}  // namespace

struct PatternMatcher::MatchData {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;  // the shared limits, with this budget
  MatchBudget budget{kRuleSetBudget};
};

bool gerritPatternsReady() { return compiled().ready; }

std::size_t gerritPatternCompilations() { return gCompilations.load(std::memory_order_relaxed); }

PatternMatcher::PatternMatcher() : data_(new MatchData) {
  data_->data = pcre2_match_data_create(kOvectorPairs, nullptr);
  if (compiled().context != nullptr) data_->context = pcre2_match_context_copy(compiled().context);
  if (data_->context != nullptr) data_->budget.attach(data_->context);
}

PatternMatcher::~PatternMatcher() {
  pcre2_match_data_free(data_->data);
  pcre2_match_context_free(data_->context);
  delete data_;
}

std::optional<PatternGroups> PatternMatcher::find(GerritPattern pattern, std::string_view text, std::size_t offset) {
  const CompiledPatterns& patterns = compiled();
  pcre2_code* code = patterns.code[static_cast<std::size_t>(pattern)];
  if (code == nullptr || data_->data == nullptr || data_->context == nullptr || offset > text.size())
    return std::nullopt;
  int rc = data_->budget.match(code, text, offset, PCRE2_NO_UTF_CHECK, data_->data, data_->context);
  // No match, a limit or the budget reached, or (rc 0) an ovector too small.
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_->data);
  lastStart_ = ovector[0];
  lastEnd_ = ovector[1];
  auto group = [&](int n) -> std::string_view {
    if (n >= rc || ovector[2 * n] == PCRE2_UNSET) return {};
    return text.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]);
  };
  return PatternGroups{group(1), group(2)};
}

}  // namespace engine

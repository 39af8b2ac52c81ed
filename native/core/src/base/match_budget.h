// A time budget for regular-expression matching. PCRE2's match, depth and
// heap limits count backtracking steps, not work: a pattern like
// (a{1000}){1000} scans a long text again from every start position in steps
// the limits never see, and runs for minutes. Patterns compiled with
// kBudgetCompileOptions call back at every item of the pattern (in the JIT
// too); the callback ends the match once the matching time of the whole call
// (a search, a rule set) passes its budget. Between two callbacks PCRE2 does
// at most one item's work, a scan of the text at worst.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace engine {

inline constexpr std::uint32_t kBudgetCompileOptions = PCRE2_AUTO_CALLOUT;

// The budget of one call; used by one thread.
class MatchBudget {
 public:
  explicit MatchBudget(std::chrono::milliseconds total) : total_(total) {}
  MatchBudget(const MatchBudget&) = delete;
  MatchBudget& operator=(const MatchBudget&) = delete;

  // Makes matches through context (compiled with kBudgetCompileOptions)
  // count against this budget. The context must not outlive the budget.
  void attach(pcre2_match_context* context);

  // pcre2_match under the budget: its result, PCRE2_ERROR_CALLOUT when the
  // budget ran out (exhausted() then says so).
  int match(const pcre2_code* code, std::string_view text, std::size_t offset, std::uint32_t options,
            pcre2_match_data* data, pcre2_match_context* context);

  bool exhausted() const { return exhausted_; }
  // "the pattern is too expensive to match (…)" cause text.
  std::string describe() const;

 private:
  static int onCallout(pcre2_callout_block* block, void* self);

  std::chrono::nanoseconds total_;
  std::chrono::nanoseconds spent_{0};
  std::chrono::steady_clock::time_point started_{};
  std::uint32_t ticks_ = 0;
  bool exhausted_ = false;
};

}  // namespace engine

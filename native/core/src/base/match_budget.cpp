#include "base/match_budget.h"

namespace engine {

namespace {
// The clock is read once in this many callbacks: a callback is a few
// nanoseconds, a clock read some tens.
constexpr std::uint32_t kTicksPerClockRead = 256;
}  // namespace

void MatchBudget::attach(pcre2_match_context* context) { pcre2_set_callout(context, &MatchBudget::onCallout, this); }

int MatchBudget::onCallout(pcre2_callout_block*, void* data) {
  auto* self = static_cast<MatchBudget*>(data);
  if (++self->ticks_ % kTicksPerClockRead != 0) return 0;
  if (self->spent_ + (std::chrono::steady_clock::now() - self->started_) <= self->total_) return 0;
  self->exhausted_ = true;
  return PCRE2_ERROR_CALLOUT;  // negative: ends the match with this code
}

int MatchBudget::match(const pcre2_code* code, std::string_view text, std::size_t offset, std::uint32_t options,
                       pcre2_match_data* data, pcre2_match_context* context) {
  if (exhausted_) return PCRE2_ERROR_CALLOUT;
  started_ = std::chrono::steady_clock::now();
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, options, data, context);
  spent_ += std::chrono::steady_clock::now() - started_;
  if (spent_ > total_) exhausted_ = true;
  return rc;
}

std::string MatchBudget::describe() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(total_).count();
  return "matching took more than its budget of " + std::to_string(ms / 1000) + "." +
         std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace engine

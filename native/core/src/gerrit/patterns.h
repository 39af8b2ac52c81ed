// The text patterns that interpret NoteDb meta commit messages, and a
// per-call matcher over them.
//
// The patterns are compiled once per process, on first use (a function-local
// static: once-only initialisation), with PCRE2_UTF and PCRE2_UCP so that \d,
// \s and \b are Unicode-aware, and JIT-compiled where the platform allows
// (apart from the two whose every step must count against the match limit,
// see patterns.cpp).
// After that they are only read, so any number of threads share them. Match
// data is not shareable: each thread works through its own PatternMatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

// One entry per pattern, in the order of the table in patterns.cpp.
enum class GerritPattern : std::uint8_t {
  PatchSetFooter,         // ^Patch-set:\s*(\d+)\s*$
  StatusFooter,           // ^Status:\s*(new|merged|abandoned)\s*$
  CommitFooter,           // (?m)^Commit:\s*([0-9a-f]{4,40})\s*$
  WipFooter,              // ^Work-in-progress:\s*(true|false)\s*$
  UploadedNumbered,       // ^Uploaded patch set (\d+)\.
  PatchSetSubject,        // ^Patch Set (\d+):
  MergedBy,               // ^Change has been successfully ... by (.+?) ...
  LabelFooter,            // (?m)^Label: ([A-Za-z0-9-]+)\s*=\s*([+-]?\d+)\s*$
  SubjectVote,            // ^Patch Set \d+:.*?\b([A-Za-z][A-Za-z0-9-]*)\s*([+-]\d)\b
  CreateChange,           // ^Create change
  StartWip,               // ^Start Work In Progress|^Uploaded patch set \d+ \(WIP\)
  UploadedPatchSet,       // ^Uploaded patch set \d+
  MergedSubject,          // ^Change has been successfully (merged|cherry-picked|pushed)
  Abandoned,              // ^Abandoned$
  ReadyForReview,         // Restore Ready for Review|^Remove WIP|^Ready for review change
  RestorePrefix,          // ^Restore
  RestoredSuffix,         // Restore(d)?$
  RestoredExact,          // ^Restored$
  Unabor,                 // ^Unabor
  Rebase,                 // ^Rebase
  PatchSetRebase,         // ^Patch Set \d+: Rebase
  UploadedPrefix,         // ^Uploaded patch set
  SubmittedBy,            // (?m)^Submitted-by:\s*([^<]+?)(?:\s*<[^>]*>)?\s*$
  Count
};

// Whether every pattern compiled; compiles them on the first call.
bool gerritPatternsReady();

// How many pattern compilations this process has run (one per pattern, once).
std::size_t gerritPatternCompilations();

// Capture groups of one match, as views into the searched text; a group that
// did not take part is empty.
struct PatternGroups {
  std::string_view group1;
  std::string_view group2;
};

// Matches the shared patterns against text; owns the match data of one
// thread. Text must be well-formed UTF-8 (it is not checked again). A match
// that runs into PCRE2's match limit, or past the matcher's time budget
// (base/match_budget.h, for all its matches together), counts as no match, so
// that no message can keep a thread busy.
class PatternMatcher {
 public:
  PatternMatcher();
  ~PatternMatcher();
  PatternMatcher(const PatternMatcher&) = delete;
  PatternMatcher& operator=(const PatternMatcher&) = delete;

  bool matches(GerritPattern pattern, std::string_view text) { return find(pattern, text, 0).has_value(); }
  // The groups of the first match at or after offset, if any.
  std::optional<PatternGroups> find(GerritPattern pattern, std::string_view text, std::size_t offset = 0);
  // Every non-overlapping match, left to right.
  template <class F>
  void forEach(GerritPattern pattern, std::string_view text, F&& onMatch) {
    std::size_t offset = 0;
    while (offset <= text.size()) {
      auto groups = find(pattern, text, offset);
      if (!groups) return;
      onMatch(*groups);
      std::size_t end = lastEnd_;
      // None of the patterns can match the empty text; this only guards
      // against looping forever should one ever do so.
      offset = end > lastStart_ ? end : end + 1;
      while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
    }
  }

 private:
  struct MatchData;
  MatchData* data_;
  std::size_t lastStart_ = 0;
  std::size_t lastEnd_ = 0;
};

}  // namespace engine

// Line diffs and the hunk writer. Invariant: applying the written hunks to
// the old text gives the new text (checked when both are UTF-8, which the
// writer copies unchanged), and every hunk's counts match its body.
#include <charconv>

#include "base/text.h"
#include "diff/hunks.h"
#include "diff/line_diff.h"
#include "fuzz_support.h"

namespace {

using Lines = std::vector<std::string_view>;

// Traps so the fuzzer records the input as a crash; every failed check in this file ends here
// rather than returning.
[[noreturn]] void broken() { __builtin_trap(); }

// "-a[,b]" or "+c[,d]": start and count.
void parseRange(std::string_view& s, std::size_t& start, std::size_t& count) {
  // from_chars fails on an empty or non-digit prefix, so a header without a number traps; on
  // success the digits read are dropped from s.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), start);
  if (ec != std::errc()) broken();
  s.remove_prefix(static_cast<std::size_t>(p - s.data()));
  // A range without ",count" stands for one line, so "-5" gives start 5 and count 1.
  count = 1;
  if (!s.empty() && s.front() == ',') {
    s.remove_prefix(1);
    auto [q, ec2] = std::from_chars(s.data(), s.data() + s.size(), count);
    if (ec2 != std::errc()) broken();
    s.remove_prefix(static_cast<std::size_t>(q - s.data()));
  }
}

// Replays the patch on the old lines to rebuild the new text, checking each header against the
// lines copied or written so far and each body against its counts.
std::string applyHunks(const Lines& old, std::string_view patch) {
  std::string out;
  std::size_t cursor = 0, outLines = 0;
  Lines rows = engine::diff::splitLines(patch);
  std::size_t i = 0;
  while (i < rows.size()) {
    std::string_view header = rows[i++];
    if (!header.starts_with("@@ -")) broken();
    header.remove_prefix(4);
    std::size_t oldStart, oldCount, newStart, newCount;
    parseRange(header, oldStart, oldCount);
    if (!header.starts_with(" +")) broken();
    header.remove_prefix(2);
    parseRange(header, newStart, newCount);
    if (header != " @@\n") broken();
    // A zero-count range names the line before the hunk, otherwise its first line, so "-3,0" and
    // "-4,2" both mean three old lines precede the hunk.
    std::size_t from = oldCount == 0 ? oldStart : oldStart - 1;
    if (from < cursor || from > old.size()) broken();
    // Old lines between hunks are copied unchanged and count as output lines.
    for (; cursor < from; ++cursor, ++outLines) out += old[cursor];
    // The new start must agree with the output so far: after 3 copied lines, "+4,2" passes and
    // "+5,2" traps.
    if ((newCount == 0 ? newStart : newStart - 1) != outLines) broken();
    std::size_t seenOld = 0, seenNew = 0;
    while (i < rows.size() && !rows[i].starts_with("@@ -")) {
      std::string_view row = rows[i++];
      std::string line(row.substr(1));
      // The marker belongs to the row before it: that row must end in a newline, which is dropped
      // before comparing or writing.
      if (i < rows.size() && rows[i] == "\\ No newline at end of file\n") {
        ++i;
        if (line.empty() || line.back() != '\n') broken();
        line.pop_back();
      }
      // Context rows count on both sides, '-' rows only on the old side, '+' rows only on the new
      // side; any other first byte traps.
      switch (row.front()) {
        case ' ':
        case '-':
          if (cursor >= old.size() || old[cursor] != line) broken();
          ++cursor;
          ++seenOld;
          if (row.front() == '-') break;
          [[fallthrough]];
        case '+':
          out += line;
          ++outLines;
          ++seenNew;
          break;
        default:
          broken();
      }
    }
    if (seenOld != oldCount || seenNew != newCount) broken();
  }
  // Old lines after the last hunk are copied unchanged.
  for (; cursor < old.size(); ++cursor) out += old[cursor];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // quadratic algorithms: keep each run short
  auto parts = engine::fuzz::split(engine::fuzz::asText(data, size), '\0', 2);
  // Input without a NUL yields one part; resize adds an empty second part, so the old text is
  // diffed against empty text.
  parts.resize(2);
  Lines oldLines = engine::diff::splitLines(parts[0]), newLines = engine::diff::splitLines(parts[1]);
  // Round trips are checked only when both texts are UTF-8; other inputs still run every diff and
  // the writer.
  bool text = engine::isValidUtf8(parts[0]) && engine::isValidUtf8(parts[1]);
  for (auto algorithm : {engine::diff::DiffAlgorithm::Myers, engine::diff::DiffAlgorithm::Minimal,
                         engine::diff::DiffAlgorithm::Histogram}) {
    for (bool compact : {true, false}) {
      auto blocks = engine::diff::diffLines(oldLines, newLines, algorithm, compact);
      std::string patch;
      engine::diff::writeHunks(patch, oldLines, newLines, blocks);
      // Each of the six algorithm and compaction pairs must give hunks that replay to exactly the
      // new text.
      if (text && applyHunks(oldLines, patch) != std::string(parts[1])) broken();
    }
  }
  return 0;
}

/*
 * Turns change blocks into unified diff hunk text. HunkWriter keeps one open hunk: add either
 * extends it or closes it and starts a new one, and close appends trailing context, writes the
 * header and then the body. Blocks are expected in ascending old-side order without overlap, since
 * the gap `b.oldBegin - lastEnd_` is unsigned. Positions are 0-based and converted to 1-based only
 * in the header.
 */
#include "diff/hunks.h"

#include <algorithm>

#include "base/text.h"

namespace engine::diff {

namespace {

constexpr std::size_t kContext = 3;

// A count of 1 prints just the start, so (5,1) gives "5" and (5,4) gives "5,4".
std::string hunkRange(std::size_t start, std::size_t count) {
  if (count == 0) return "0,0";
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + "," + std::to_string(count);
}

void appendLine(std::string& out, char prefix, std::string_view line) {
  out += prefix;
  if (isValidUtf8(line)) out.append(line);
  else out += lossyUtf8(line);
  // Every line without a final "\n" gets the marker, including an empty one.
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

class HunkWriter {
 public:
  HunkWriter(std::string& out, std::span<const std::string_view> oldLines, std::span<const std::string_view> newLines)
      : out_(out), old_(oldLines), new_(newLines) {}

  void add(const ChangeBlock& b) {
    if (open_ && b.oldBegin - lastEnd_ > 2 * kContext) close();
    std::size_t from;
    if (!open_) {
      open_ = true;
      oldStart_ = b.oldBegin >= kContext ? b.oldBegin - kContext : 0;
      newStart_ = b.newBegin >= kContext ? b.newBegin - kContext : 0;
      oldCount_ = newCount_ = 0;
      body_.clear();
      from = oldStart_;
    } else {
      from = lastEnd_;
    }
    for (std::size_t i = from; i < b.oldBegin; ++i) appendLine(body_, ' ', old_[i]);
    // Context lines are taken from the old side and counted on both sides, since they are
    // unchanged.
    std::size_t context = b.oldBegin - from;
    for (std::size_t i = b.oldBegin; i < b.oldEnd; ++i) appendLine(body_, '-', old_[i]);
    for (std::size_t i = b.newBegin; i < b.newEnd; ++i) appendLine(body_, '+', new_[i]);
    oldCount_ += context + (b.oldEnd - b.oldBegin);
    newCount_ += context + (b.newEnd - b.newBegin);
    lastEnd_ = b.oldEnd;
  }

  void close() {
    if (!open_) return;
    open_ = false;
    // A hunk with no lines at all writes nothing, not even a header.
    if (oldCount_ == 0 && newCount_ == 0) return;
    // Trailing context stops at the end of the old file.
    std::size_t end = std::min(lastEnd_ + kContext, old_.size());
    for (std::size_t i = lastEnd_; i < end; ++i) appendLine(body_, ' ', old_[i]);
    oldCount_ += end - lastEnd_;
    newCount_ += end - lastEnd_;
    out_ += "@@ -" + hunkRange(oldStart_ + 1, oldCount_) + " +" + hunkRange(newStart_ + 1, newCount_) + " @@\n";
    out_ += body_;
  }

 private:
  std::string& out_;
  std::span<const std::string_view> old_, new_;
  bool open_ = false;
  std::size_t oldStart_ = 0, newStart_ = 0, oldCount_ = 0, newCount_ = 0, lastEnd_ = 0;
  std::string body_;
};

}  // namespace

void writeHunks(std::string& out, std::span<const std::string_view> oldLines,
                std::span<const std::string_view> newLines, std::span<const ChangeBlock> blocks) {
  HunkWriter writer(out, oldLines, newLines);
  for (const ChangeBlock& b : blocks) writer.add(b);
  writer.close();
}

}  // namespace engine::diff

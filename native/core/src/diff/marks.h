// Per-line "changed" marks of one side of a line diff, with a guard slot
// before the first line and after the last (always unchanged) so that scans
// over runs of changed lines need no bounds checks.
#pragma once

#include <cstddef>
#include <vector>

namespace engine::diff {

class ChangeMarks {
 public:
  explicit ChangeMarks(std::size_t lines) : marks_(lines + 2, 0), size_(lines) {}
  std::size_t size() const { return size_; }
  // Valid for -1 <= i <= size().
  char& operator[](std::ptrdiff_t i) { return marks_[static_cast<std::size_t>(i + 1)]; }
  char operator[](std::ptrdiff_t i) const { return marks_[static_cast<std::size_t>(i + 1)]; }
  char* data() { return marks_.data() + 1; }

 private:
  std::vector<char> marks_;
  std::size_t size_;
};

}  // namespace engine::diff

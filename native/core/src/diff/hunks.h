// The unified diff hunk writer: change blocks with 3 lines of context,
// blocks at most 6 unchanged lines apart sharing a hunk.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "diff/line_diff.h"

namespace engine::diff {

// Appends "@@ -a,b +c,d @@" hunks (no function context) to out. Line bytes
// are written as text with invalid UTF-8 replaced by U+FFFD; a line without
// a final "\n" is followed by the no-newline marker.
void writeHunks(std::string& out, std::span<const std::string_view> oldLines,
                std::span<const std::string_view> newLines, std::span<const ChangeBlock> blocks);

}  // namespace engine::diff

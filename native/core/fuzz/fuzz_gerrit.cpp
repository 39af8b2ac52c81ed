// The Gerrit rules: meta commit messages (cut at 0x01 bytes, newest first)
// summarised into a change.
#include "base/text.h"
#include "fuzz_support.h"
#include "gerrit/meta_summary.h"
#include "gerrit/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = engine::fuzz::asText(data, size);
  // Messages reach the rules as UTF-8 text.
  std::string valid = engine::lossyUtf8(text);
  std::vector<engine::MetaCommit> commits;
  std::int64_t time = 1'600'000'000;
  for (std::string_view part : engine::fuzz::split(valid, '\x01', 64))
    commits.push_back(engine::MetaCommit{"Gerrit Code Review", std::string(part), time--});
  engine::PatternMatcher matcher;
  for (const engine::MetaCommit& c : commits) (void)engine::metaUpdate(c, matcher);
  (void)engine::summariseChange(12345, commits, matcher);
  return 0;
}

// The raw commit and tag decoders and what reads their parts.
#include "fuzz_support.h"
#include "history/commit_record.h"
#include "objects/commit.h"
#include "refs/tags.h"

// The same bytes go to both the commit decoder and the tag decoder; the readers of a decoded
// object's parts run only when its decoding succeeds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = engine::fuzz::asText(data, size);
  engine::CommitObject commit;
  if (engine::parseCommitBytes(bytes, commit)) {
    (void)engine::commitParents(commit, engine::ShallowSet{});
    (void)engine::decodeCommitText(commit, commit.message);
    (void)engine::commitSummary(commit.message);
    // The author is optional and parsed only when present, while the committer always goes to the
    // lenient reader.
    if (commit.author) (void)engine::parseSignature(*commit.author);
    (void)engine::lenientSignature(commit.committer);
    (void)engine::commitRecordOf(commit, engine::ShallowSet{});
  }
  engine::TagObject tag;
  if (engine::parseTagBytes(bytes, tag)) {
    (void)engine::normaliseTagMessage(tag.message);
    // The tagger is likewise parsed only when the tag has one.
    if (tag.tagger) (void)engine::parseSignature(*tag.tagger);
  }
  return 0;
}

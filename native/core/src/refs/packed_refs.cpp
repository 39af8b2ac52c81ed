#include "refs/packed_refs.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"
#include "objects/commit.h"

namespace engine {

namespace {

enum class PeelTraits { None, Tags, Full };

}  // namespace

bool parseHexPrefix(std::string_view text, git_oid& out) {
  return text.size() >= GIT_OID_HEXSZ && parseObjectId(text.substr(0, GIT_OID_HEXSZ), out);
}

bool isNullId(const git_oid& id) {
  return std::all_of(std::begin(id.id), std::end(id.id), [](unsigned char b) { return b == 0; });
}

Result<void> readPackedFile(const std::filesystem::path& commonDir, std::string& bytes) {
  auto read = readRegularFile(commonDir / "packed-refs", kLargeFileCap);
  if (!read) return std::unexpected(read.error());
  bytes = *read ? std::move(**read) : std::string();
  return {};
}

// Records are "<id> <name>" lines, each optionally followed by "^<id>", the
// fully peeled id; the header's traits say which references have their
// peeled id recorded. Like Git, any other line (garbage, a NUL, a stray
// peel line, a last line without its end) makes the whole file unreadable:
// a listing built from part of it would silently lack references. Records
// with names Git refuses are passed over, as Git ignores broken names.
Result<std::vector<PackedRecord>> parsePacked(std::string_view text) {
  std::vector<PackedRecord> out;
  PeelTraits traits = PeelTraits::None;
  auto unexpected = [](std::string_view what, std::string_view line) {
    return fail(ErrorKind::Git, std::string(what) + " in packed-refs: " + lossyUtf8(line.substr(0, 80)));
  };
  if (text.starts_with("# pack-refs with:")) {
    std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return unexpected("unterminated line", text);
    std::string_view header = text.substr(0, eol);
    std::string padded(1, ' ');
    padded.append(header.substr(17));
    padded.push_back(' ');
    if (padded.find(" fully-peeled ") != std::string::npos) traits = PeelTraits::Full;
    else if (padded.find(" peeled ") != std::string::npos) traits = PeelTraits::Tags;
    text.remove_prefix(eol + 1);
  }
  out.reserve(text.size() / 64);
  bool afterRecord = false;  // a peel line may follow a record only
  bool keptLast = false;     // ... and belongs to it when it was kept
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return unexpected("unterminated line", text);
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    if (line.find('\0') != std::string_view::npos) return unexpected("unexpected line", line);
    if (line.starts_with('^')) {
      git_oid peeled;
      if (!afterRecord || line.size() != GIT_OID_HEXSZ + 1 || !parseHexPrefix(line.substr(1), peeled))
        return unexpected("unexpected line", line);
      afterRecord = false;
      if (keptLast) {
        out.back().peeled = peeled;
        out.back().peel = StoredRef::Peel::Recorded;
      }
      continue;
    }
    PackedRecord p;
    if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ' || !parseHexPrefix(line, p.target))
      return unexpected("unexpected line", line);
    p.name = line.substr(GIT_OID_HEXSZ + 1);
    afterRecord = true;
    keptLast = isValidRefName(p.name) && !isNullId(p.target);
    if (!keptLast) continue;
    if (traits == PeelTraits::Full || (traits == PeelTraits::Tags && p.name.starts_with("refs/tags/")))
      p.peel = StoredRef::Peel::NotATag;
    out.push_back(p);
  }
  return out;
}

Result<std::shared_ptr<const PackedRefsCopy>> readPacked(const std::filesystem::path& commonDir, PackedRefsState* kept) {
  const std::filesystem::path file = commonDir / "packed-refs";
  const FileIdentity before = kept != nullptr ? fileIdentity(file) : FileIdentity{};
  if (kept != nullptr) {
    std::lock_guard guard(kept->lock);
    if (kept->copy && kept->identity == before) return kept->copy;
  }
  auto copy = std::make_shared<PackedRefsCopy>();
  if (auto packedRead = readPackedFile(commonDir, copy->bytes); !packedRead) return std::unexpected(packedRead.error());
  auto parsed = parsePacked(copy->bytes);
  if (!parsed) return std::unexpected(parsed.error());
  copy->records = std::move(*parsed);
  auto packedByName = [](const PackedRecord& a, const PackedRecord& b) { return a.name < b.name; };
  if (!std::is_sorted(copy->records.begin(), copy->records.end(), packedByName))
    std::stable_sort(copy->records.begin(), copy->records.end(), packedByName);
  // Kept only when the file did not change while it was read.
  if (kept != nullptr && fileIdentity(file) == before) {
    std::lock_guard guard(kept->lock);
    kept->identity = before;
    kept->copy = copy;
  }
  return copy;
}

// A record line is "<40 hex> <name>": looks for the prefix right after an id
// at the start of a line.
bool packedTextHasPrefix(std::string_view text, std::string_view prefix) {
  std::string needle(1, ' ');
  needle.append(prefix);
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (at == GIT_OID_HEXSZ || (at > GIT_OID_HEXSZ && text[at - GIT_OID_HEXSZ - 1] == '\n')) return true;
  }
  return false;
}

}  // namespace engine

#include "history/commit_text.h"

#include "base/git.h"
#include "history/commit.h"

namespace engine {

namespace {

// The length of the UTF-8 white space character at the start of text (the
// Unicode White_Space property), or 0. The text is valid UTF-8.
std::size_t whiteSpaceAt(std::string_view t) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && t.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (t.size() < 3) return 0;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80) {
    const unsigned char d = b(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Unicode white space removed at both ends.
std::string_view trimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = whiteSpaceAt(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  // Scan forward for the last non-space character: UTF-8 is not cheaply
  // read backwards for multi-byte spaces.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = whiteSpaceAt(text.substr(i));
    if (n == 0) {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return text.substr(0, end);
}

Result<CommitObject> readResolved(RepositoryView& view, std::string_view revision) {
  auto id = resolveCommit(view, revision);
  if (!id) return std::unexpected(id.error());
  return withContext("Could not read the commit", readCommit(view, *id));
}

}  // namespace

std::string collapseWhiteSpace(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = whiteSpaceAt(text.substr(i)); n != 0) {
      pendingSpace = !out.empty();
      i += n;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += text[i++];
  }
  return out;
}

Result<std::string> loadCommitSubject(RepositoryView& view, std::string_view revision) {
  auto commit = readResolved(view, revision);
  if (!commit) return std::unexpected(commit.error());
  return collapseWhiteSpace(decodeCommitText(*commit, commitSummary(commit->message)));
}

Result<CommitBodies> loadCommitBodies(RepositoryView& view, std::span<const std::string> revisions) {
  CommitBodies bodies;
  for (const std::string& revision : revisions) {
    auto commit = readResolved(view, revision);
    if (!commit) return std::unexpected(commit.error());
    std::string text = decodeCommitText(*commit, commit->message);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    bodies[git::oidHex(commit->id)] = std::move(text);
  }
  return bodies;
}

Result<CommitSummaries> loadCommitSummaries(RepositoryView& view, std::span<const std::string> revisions) {
  CommitSummaries summaries;
  for (const std::string& revision : revisions) {
    auto commit = readResolved(view, revision);
    if (!commit) return std::unexpected(commit.error());
    std::optional<SignatureParts> author = commit->author ? parseSignature(*commit->author) : std::nullopt;
    if (!author)
      return fail(ErrorKind::Git, std::string("Could not decode the commit author: ") +
                                      (commit->author ? "the author line has no <e-mail> part"
                                                      : "the commit has no author line"));
    CommitSummary summary;
    summary.hash = git::oidHex(commit->id);
    summary.author = decodeCommitText(*commit, author->name);
    summary.email = decodeCommitText(*commit, author->email);
    summary.date = author->time;
    summary.message = std::string(trimWhiteSpace(decodeCommitText(*commit, commit->message)));
    summaries[summary.hash] = std::move(summary);
  }
  return summaries;
}

}  // namespace engine

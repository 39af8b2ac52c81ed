/*
 * Resolves revisions to commits and returns their text in three shapes: a one-line subject with
 * white space collapsed, whole messages without one trailing newline, or summaries with author,
 * e-mail, author time and trimmed message. Every loader reads through readResolved, so a revision
 * that does not resolve or cannot be read stops the whole request with that error. Bodies and
 * summaries are keyed by the commit's hex id, so two revisions naming one commit leave a single
 * entry.
 */
#include "history/commit_text.h"

#include "base/git.h"
#include "base/text.h"
#include "objects/commit.h"

namespace engine {

namespace {

// Resolution errors pass through unchanged; only a failed read gets the extra context.
Result<CommitObject> readResolved(RepositoryView& view, std::string_view revision) {
  auto id = resolveCommit(view, revision);
  if (!id) return std::unexpected(id.error());
  return withContext("Could not read the commit", readCommit(view, *id));
}

}  // namespace

std::string collapseWhiteSpace(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  // Leading spaces are dropped because pendingSpace is set only once out holds text, and trailing
  // ones never appear because a space is written only before a later non-space: "  a \t b " gives
  // "a b".
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = unicodeSpaceAt(text.substr(i)); n != 0) {
      pendingSpace = !out.empty();
      i += n;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    // A non-space character is copied one byte at a time.
    out += text[i++];
  }
  return out;
}

Result<std::string> loadCommitSubject(RepositoryView& view, const CommitParams& params) {
  auto commit = readResolved(view, params.hash);
  if (!commit) return std::unexpected(commit.error());
  // The summary line is taken from the raw message and decoded before its white space is
  // collapsed.
  return collapseWhiteSpace(decodeCommitText(*commit, commitSummary(commit->message)));
}

Result<CommitBodies> loadCommitBodies(RepositoryView& view, const HashesParams& params) {
  CommitBodies bodies;
  for (const std::string& revision : params.hashes) {
    auto commit = readResolved(view, revision);
    if (!commit) return std::unexpected(commit.error());
    std::string text = decodeCommitText(*commit, commit->message);
    // Only one newline goes: "fix\n\n" becomes "fix\n".
    if (!text.empty() && text.back() == '\n') text.pop_back();
    bodies[git::oidHex(commit->id)] = std::move(text);
  }
  return bodies;
}

Result<CommitSummaries> loadCommitSummaries(RepositoryView& view, const HashesParams& params) {
  CommitSummaries summaries;
  for (const std::string& revision : params.hashes) {
    auto commit = readResolved(view, revision);
    if (!commit) return std::unexpected(commit.error());
    // A missing author line and one that parseSignature rejects both fail the request, each with
    // its own message.
    std::optional<SignatureParts> author = commit->author ? parseSignature(*commit->author) : std::nullopt;
    if (!author)
      return fail(ErrorKind::Git, std::string("Could not decode the commit author: ") +
                                      (commit->author ? "the author line has no <e-mail> part"
                                                      : "the commit has no author line"));
    CommitSummary summary;
    summary.hash = git::oidHex(commit->id);
    summary.author = decodeCommitText(*commit, author->name);
    summary.email = decodeCommitText(*commit, author->email);
    // The date is the author's time, not the committer's.
    summary.date = author->time;
    summary.message = std::string(trimUnicodeSpace(decodeCommitText(*commit, commit->message)));
    summaries[summary.hash] = std::move(summary);
  }
  return summaries;
}

}  // namespace engine

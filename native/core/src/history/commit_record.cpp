/*
 * Builds one graph row from a walked commit: it splits the author and committer signatures
 * leniently, takes the author's name and e-mail and the message summary as decoded text, and takes
 * the parents through the shallow set.
 */
#include "history/commit_record.h"

namespace engine {

CommitRecord commitRecordOf(const CommitObject& commit, const ShallowSet& shallow) {
  const SignatureParts author = lenientSignature(commit.author);
  const SignatureParts committer = lenientSignature(commit.committer);

  CommitRecord row;
  row.hash.id = commit.id;
  row.parents = commitParents(commit, shallow);
  row.author = decodeCommitText(commit, author.name);
  row.email = decodeCommitText(commit, author.email);
  row.message = decodeOwnedCommitText(commit, commitSummary(commit.message));
  // The row's written date is the committer's time, while the author's time only feeds the
  // ordering of an author-date walk.
  row.date = committer.time;
  row.authorTime = author.time;
  return row;
}

}  // namespace engine

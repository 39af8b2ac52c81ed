// Commit objects as the engine reads them: raw objects from the object
// database decoded by our own lenient parser (libgit2's commit parser rejects
// signatures and times that Git accepts and ignores the encoding header),
// revision resolution, parents with the shallow boundary, commit text
// decoding and the one-line summary.
#pragma once

#include <git2.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/errors.h"
#include "base/git.h"
#include "base/repository.h"

namespace engine {

struct OidHash {
  std::size_t operator()(const git_oid& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);  // object ids are uniformly distributed
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b); }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEqual>;

// Commit ids that the repository records as shallow boundaries (the shallow
// file); empty when there is none. A file that is there but cannot be read
// (not a regular file, too large, an I/O failure) is a Git error.
using ShallowSet = OidSet;
Result<ShallowSet> readShallowSet(const RepositoryView& view);

// A signature header value split into its parts; views into the raw object.
struct SignatureParts {
  std::string_view name;
  std::string_view email;
  std::int64_t time = 0;  // seconds; 0 when the time field does not parse
};

// Parses exactly 40 hexadecimal digits (either case) into an object id.
bool parseObjectId(std::string_view hex, git_oid& out);

// Walks the headers of a raw commit or tag object ("key value" lines up to
// the first empty line), calling onHeader(key, value) with the first line of
// each value; continuation lines (starting with a space) are passed over.
// Returns the message: everything after the empty line, empty when there is
// none.
template <class F>
std::string_view scanObjectHeaders(std::string_view bytes, F&& onHeader) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t eol = bytes.find('\n', pos);
    std::size_t end = eol == std::string_view::npos ? bytes.size() : eol;
    std::size_t next = eol == std::string_view::npos ? bytes.size() : eol + 1;
    std::string_view line = bytes.substr(pos, end - pos);
    if (line.empty()) return bytes.substr(next);
    if (line.front() != ' ') {
      std::size_t space = line.find(' ');
      if (space == std::string_view::npos) onHeader(line, std::string_view());
      else onHeader(line.substr(0, space), line.substr(space + 1));
    }
    pos = next;
  }
  return {};
}

// Parses "Name <email> time tz". Fails (nullopt) only when there is no
// "<...>" part; a bad time gives 0.
std::optional<SignatureParts> parseSignature(std::string_view value);

// A signature as git log shows it: a missing header or one without its
// "<...>" part gives an empty name and e-mail and time 0.
SignatureParts lenientSignature(const std::optional<std::string_view>& header);

// A commit object decoded leniently. Every view points into `raw`, which the
// object owns.
struct CommitObject {
  git_oid id{};
  git::OdbObject raw;
  git_oid tree{};
  std::vector<git_oid> parents;              // in header order, duplicates kept
  std::optional<std::string_view> author;    // raw header values
  std::optional<std::string_view> committer;
  std::optional<std::string_view> encoding;  // untrimmed header value
  bool hasSignatureHeader = false;           // gpgsig or gpgsig-sha256
  std::string_view message;                  // everything after the headers
  // Owns the bytes instead of `raw` when they came straight from a backend
  // of the object database (readCommitUncached).
  std::shared_ptr<const void> backendBytes;
};

// Reads and decodes a commit by id. A missing object or one of another type
// is an error of kind Git carrying libgit2's text (callers add their context
// or skip the commit).
Result<CommitObject> readCommit(RepositoryView& view, const git_oid& id);

// readCommit straight from the object database's backends, for walks that
// read every commit once: no object cache (a whole history only churns it,
// and past its size every insertion evicts) and no hash check of the bytes
// (git reads commits without one too). Falls back to readCommit, and to its
// error, when no backend gives a commit.
Result<CommitObject> readCommitUncached(RepositoryView& view, const git_oid& id);

// readCommitUncached for the history walks: nothing when the object is not
// there (a shallow or partial history), its error when it is there but
// cannot be read, so that a walk never answers with that commit left out.
Result<std::optional<CommitObject>> readCommitIfPresent(RepositoryView& view, const git_oid& id);

// A commit object read already, decoded; nothing when it is missing, of
// another type or does not parse (walks skip such a commit).
std::optional<CommitObject> commitOfObject(const git_oid& id, git::OdbObject raw);

// Parses raw commit bytes (used by readCommit; exposed for tests).
bool parseCommitBytes(std::string_view bytes, CommitObject& out);

// The committer time as git log orders by it: 0 when the header is missing
// or its time does not parse.
std::int64_t committerTimeOf(const CommitObject& commit);

// Parent ids in header order; none for a commit in the shallow set.
std::vector<git_oid> commitParents(const CommitObject& commit, const ShallowSet& shallow);

// Text of commit bytes by the commit's encoding header (WHATWG labels);
// UTF-8 with U+FFFD replacement when there is none or it is unknown.
std::string decodeCommitText(const CommitObject& commit, std::string_view bytes);

// decodeCommitText of bytes the caller owns already: moved through when no
// conversion is needed, which is the common case in walks.
std::string decodeOwnedCommitText(const CommitObject& commit, std::string&& bytes);

// The subject of a message: the first paragraph on one line (works on bytes).
std::string commitSummary(std::string_view message);

// Revision text to commit id ("Could not resolve '{}': {}", "'{}' is not a
// commit: {}", both NotFound).
Result<git_oid> resolveCommit(RepositoryView& view, std::string_view revision);

}  // namespace engine

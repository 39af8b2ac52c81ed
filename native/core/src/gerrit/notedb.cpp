#include "gerrit/notedb.h"

#include <git2.h>

#include "base/git.h"
#include "base/cancel.h"
#include "base/text.h"
#include "objects/commit.h"

namespace engine {

namespace {

// The id the meta reference names directly or through symbolic references;
// nothing when the reference does not exist.
Result<std::optional<git_oid>> lookUpMetaRef(git_repository* repo, const std::string& name) {
  // libgit2 takes C strings: a name with a NUL byte would silently name
  // another reference.
  if (name.find('\0') != std::string::npos)
    return fail(ErrorKind::Git, "Could not read the NoteDb meta ref: the reference name contains a NUL byte");
  git_reference* raw = nullptr;
  int rc = git_reference_lookup(&raw, repo, name.c_str());
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return std::optional<git_oid>();
  }
  if (rc < 0) return std::unexpected(gitError("Could not read the NoteDb meta ref", rc));
  git::Reference ref(raw);
  git_reference* resolvedRaw = nullptr;
  rc = git_reference_resolve(&resolvedRaw, ref.get());
  if (rc < 0) return std::unexpected(gitError("Could not resolve the NoteDb meta ref", rc));
  git::Reference resolved(resolvedRaw);
  const git_oid* target = git_reference_target(resolved.get());
  if (target == nullptr) return fail(ErrorKind::Git, "Could not resolve the NoteDb meta ref: it names no object");
  return std::optional<git_oid>(*target);
}

// A meta reference is expected to name a commit; one that names a tag is
// followed to the tagged commit. Another object, or one that cannot be read,
// is left for the chain walk, which ends there.
Result<git_oid> peelToCommit(RepositoryView& view, git_odb* odb, const git_oid& id) {
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb, &id) < 0 || type != GIT_OBJECT_TAG) {
    git_error_clear();
    return id;
  }
  git_object* raw = nullptr;
  if (int rc = git_object_lookup(&raw, view.repo(), &id, GIT_OBJECT_TAG); rc < 0)
    return std::unexpected(gitError("Could not resolve the NoteDb meta ref", rc));
  git::Object tag(raw);
  git_object* peeledRaw = nullptr;
  if (int rc = git_object_peel(&peeledRaw, tag.get(), GIT_OBJECT_COMMIT); rc < 0)
    return std::unexpected(gitError("Could not resolve the NoteDb meta ref", rc));
  git::Object peeled(peeledRaw);
  return *git_object_id(peeled.get());
}

Result<MetaCommit> toMetaCommit(const CommitObject& commit) {
  constexpr std::string_view context = "Could not decode the meta commit committer: ";
  if (!commit.committer)
    return fail(ErrorKind::Git, std::string(context) + "the commit " + git::oidHex(commit.id) + " has no committer");
  auto signature = parseSignature(*commit.committer);
  if (!signature)
    return fail(ErrorKind::Git,
                std::string(context) + "the committer line of " + git::oidHex(commit.id) + " has no <e-mail> part");
  return MetaCommit{lossyUtf8(signature->name), lossyUtf8(commit.message), signature->time};
}

// The first-parent chain from tip, newest first. A commit that cannot be read
// ends the chain there.
Result<std::vector<MetaCommit>> readMetaChain(RepositoryView& view, const git_oid& tip) {
  std::vector<MetaCommit> chain;
  OidSet seen;  // object ids are content hashes, so only a corrupt store could close a loop
  git_oid id = tip;
  while (seen.insert(id).second) {
    if (callCancelled()) return cancelledError();
    auto commit = readCommit(view, id);
    if (!commit) {
      git_error_clear();
      break;
    }
    auto meta = toMetaCommit(*commit);
    if (!meta) return std::unexpected(meta.error());
    chain.push_back(std::move(*meta));
    if (commit->parents.empty()) break;
    id = commit->parents.front();
  }
  return chain;
}

// The summary of one change whose number is at least 1.
Result<std::optional<GerritMeta>> readChange(RepositoryView& view, const GerritMetasParams& params,
                                             std::int64_t change, PatternMatcher& matcher) {
  auto tip = lookUpMetaRef(view.repo(), metaRefName(params.remote, change));
  if (!tip) return std::unexpected(tip.error());
  if (!*tip) return std::optional<GerritMeta>();

  auto odb = withContext("Could not read the NoteDb meta ref", view.odb());
  if (!odb) return std::unexpected(odb.error());
  auto start = peelToCommit(view, *odb, **tip);
  if (!start) return std::unexpected(start.error());
  auto chain = readMetaChain(view, *start);
  if (!chain) return std::unexpected(chain.error());

  auto meta = summariseChange(change, *chain, matcher);
  if (meta && params.urlBase) meta->url = *params.urlBase + std::to_string(change);
  return meta;
}

}  // namespace

std::string metaRefName(std::string_view remote, std::int64_t change) {
  std::int64_t shard = change % 100;
  std::string name = "refs/remotes/";
  name.append(remote);
  name += "/changes/";
  if (shard < 10) name += '0';
  name += std::to_string(shard);
  name += '/';
  name += std::to_string(change);
  name += "/meta";
  return name;
}

Result<std::vector<std::optional<GerritMeta>>> parseGerritMetas(RepositoryView& view,
                                                               const GerritMetasParams& params) {
  if (!gerritPatternsReady()) return fail(ErrorKind::Git, "Could not compile the Gerrit message patterns");
  PatternMatcher matcher;
  std::vector<std::optional<GerritMeta>> out;
  out.reserve(params.changes.size());
  for (std::int64_t change : params.changes) {
    if (change < 1) {
      out.emplace_back();
      continue;
    }
    auto meta = readChange(view, params, change, matcher);
    if (!meta) return std::unexpected(meta.error());
    out.push_back(std::move(*meta));
  }
  return out;
}

}  // namespace engine

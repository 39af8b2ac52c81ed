// References: the listing the graph draws (branches, tags, remote-tracking
// branches, HEAD), the current branch and its upstream, tag details and the
// repository summary.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"
#include "refs/stash.h"

namespace engine {

struct RefOptionsPayload {
  bool showRemoteBranches = true;
  bool showRemoteHeads = false;
  std::vector<std::string> hideRemotes;
  bool showChangeRefs = false;
  bool showStashes = true;
};

// `id` is `hash` in binary, filled by listReferences for the engine's own
// lookups; it is not part of the JSON form.
struct NamedRef {
  std::string hash;
  std::string name;
  git_oid id{};
};

struct TagRef {
  std::string hash;
  std::string name;
  bool annotated = false;
  git_oid id{};
};

struct RefData {
  std::optional<std::string> head;
  std::vector<NamedRef> heads;
  std::vector<TagRef> tags;
  std::vector<NamedRef> remotes;
};

struct RefListing {
  RefData refData;
  std::vector<std::string> branches;
  std::optional<std::string> branchHead;
  std::vector<std::string> tagNames;
};

// One pass over the reference store: heads, tags (annotated ones peeled),
// remote-tracking branches, HEAD and the current branch. Each namespace comes
// in ascending byte order of full names, loose and packed references merged.
Result<RefListing> listReferences(RepositoryView& view, const RefOptionsPayload& options);

// The same listing, shared: an open repository keeps the listings it built
// and hands one out again while the store, HEAD and the options are the
// same. Read-only; copying it is for callers that need to change it.
Result<std::shared_ptr<const RefListing>> keptReferenceListing(RepositoryView& view, const RefOptionsPayload& options);

// The short name of the branch HEAD names (also an unborn one); nothing when
// HEAD is detached or unreadable.
std::optional<std::string> currentBranchName(RepositoryView& view);

// "remote/branch" (or the branch alone for a local upstream) from
// branch.<current>.remote and branch.<current>.merge; nothing when either is
// unset or there is no current branch.
std::optional<std::string> currentBranchUpstream(RepositoryView& view);


}  // namespace engine

namespace engine::json {
ENGINE_DEFAULTED_RECORD(RefOptionsPayload, field("showRemoteBranches", &RefOptionsPayload::showRemoteBranches),
                        field("showRemoteHeads", &RefOptionsPayload::showRemoteHeads),
                        field("hideRemotes", &RefOptionsPayload::hideRemotes),
                        field("showChangeRefs", &RefOptionsPayload::showChangeRefs),
                        field("showStashes", &RefOptionsPayload::showStashes));
ENGINE_RECORD(NamedRef, field("hash", &NamedRef::hash), field("name", &NamedRef::name));
ENGINE_RECORD(TagRef, field("hash", &TagRef::hash), field("name", &TagRef::name),
              field("annotated", &TagRef::annotated));
ENGINE_RECORD(RefData, field("head", &RefData::head), field("heads", &RefData::heads),
              field("tags", &RefData::tags), field("remotes", &RefData::remotes));
ENGINE_RECORD(RefListing, field("refData", &RefListing::refData), field("branches", &RefListing::branches),
              field("branchHead", &RefListing::branchHead), field("tagNames", &RefListing::tagNames));
}  // namespace engine::json

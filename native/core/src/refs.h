// References: the listing the graph draws (branches, tags, remote-tracking
// branches, HEAD), the current branch and its upstream, tag details and the
// repository summary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "json.h"
#include "repository.h"

namespace engine {

struct RefOptionsPayload {
  bool showRemoteBranches = true;
  bool showRemoteHeads = false;
  // Each entry hides remote-tracking names of the form "<entry>/...": "origin" hides "origin/main"
  // but not "originx/main".
  std::vector<std::string> hideRemotes;
  bool showChangeRefs = false;
  bool showStashes = true;
};

struct NamedRef {
  std::string hash;
  std::string name;
};

struct TagRef {
  std::string hash;
  std::string name;
  // False for the tag object's own id; true for the extra entry, same name, holding the object an
  // annotated tag peels to.
  bool annotated = false;
};

struct RefData {
  // HEAD's object peeled through tags, as hex; empty when HEAD cannot be resolved or peeled.
  std::optional<std::string> head;
  std::vector<NamedRef> heads;
  std::vector<TagRef> tags;
  std::vector<NamedRef> remotes;
};

struct RefListing {
  RefData refData;
  // Local short names, then "remotes/<remote>/<branch>" entries; the current branch is moved to
  // the front, or inserted there when absent.
  std::vector<std::string> branches;
  std::optional<std::string> branchHead;
  // Local tag names only, sorted bytewise; remote tags appear only in refData.tags.
  std::vector<std::string> tagNames;
};

Result<RefListing> listReferences(RepositoryView& view, const RefOptionsPayload& options);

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

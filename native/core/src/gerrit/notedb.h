// Review state of Gerrit changes from the NoteDb meta references fetched
// into a remote's namespace (refs/remotes/<remote>/changes/NN/C/meta).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/errors.h"
#include "base/repository.h"
#include "gerrit/meta_summary.h"

namespace engine {

// The parameters of the request methods served here.
struct GerritMetasParams {
  std::string remote;
  std::vector<std::int64_t> changes;
  std::optional<std::string> urlBase;
};

// "refs/remotes/{remote}/changes/{change % 100, two digits}/{change}/meta";
// change must be at least 1.
std::string metaRefName(std::string_view remote, std::int64_t change);

// One element per requested change, in the order asked: its summary, or
// nothing when the number is below 1, the meta reference is missing or the
// chain yields no summary. Only a failure to read or resolve a meta
// reference, or a chain commit without a usable committer, fails the call.
Result<std::vector<std::optional<GerritMeta>>> parseGerritMetas(RepositoryView& view,
                                                               const GerritMetasParams& params);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(GerritMetasParams, field("remote", &GerritMetasParams::remote),
              field("changes", &GerritMetasParams::changes), field("urlBase", &GerritMetasParams::urlBase));
}  // namespace engine::json

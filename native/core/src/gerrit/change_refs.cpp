#include "gerrit/change_refs.h"

#include "base/git.h"
#include "base/text.h"
#include "refs/refdb.h"

namespace engine {

// The snapshot answers a plain byte prefix, in the order asked for; a glob
// iterator would read the remote name's *, ? and [ as wildcards.
Result<std::vector<ChangeRef>> listChangeRefs(RepositoryView& view, const RemoteParams& params) {
  auto snapshot = withContext("Could not read references", RefSnapshot::read(view));
  if (!snapshot) return std::unexpected(snapshot.error());
  std::string prefix = "refs/remotes/" + params.remote + "/changes/";
  std::vector<ChangeRef> out;
  for (const StoredRef& ref : (*snapshot)->withPrefix(prefix)) {
    if (ref.symbolic) continue;
    out.emplace_back(lossyUtf8(ref.name), git::oidHex(ref.target));
  }
  return out;
}

}  // namespace engine

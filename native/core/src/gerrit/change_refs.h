// The Gerrit change references (patch sets and meta) fetched from one remote.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/errors.h"
#include "base/repository.h"
#include "worktree/config.h"  // RemoteParams

namespace engine {

// (full reference name, the id it points at directly in hexadecimal); JSON:
// a two-element array.
using ChangeRef = std::pair<std::string, std::string>;

// Every direct reference under refs/remotes/<remote>/changes/, ascending by
// full name in byte order; symbolic ones are left out. The remote name is
// taken as given, never as a pattern.
Result<std::vector<ChangeRef>> listChangeRefs(RepositoryView& view, const RemoteParams& params);

}  // namespace engine

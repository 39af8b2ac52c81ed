// Replacement objects (git replace): the engine does not apply them, so the
// readers that would have to ask whether any are stored and refuse or take
// the slow path.
#pragma once

#include "base/errors.h"
#include "base/repository.h"

namespace engine {

// Whether any reference under refs/replace/ exists; read once per view.
bool hasReplaceRefs(const RepositoryView& view);

// The same, through a view of its own.
bool hasReplaceRefs(const EntryRef& entry);

// The refusal of operations that would have to apply replacement objects:
// an Unsupported error when the repository has replace refs.
Result<void> refuseReplaceRefs(const RepositoryView& view);

}  // namespace engine

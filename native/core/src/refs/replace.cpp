#include "refs/replace.h"

#include "refs/refdb.h"

namespace engine {

bool hasReplaceRefs(const RepositoryView& view) {
  std::optional<bool>& memo = view.replaceRefsMemo();
  if (!memo) memo = hasStoredReferences(view.repo(), "refs/replace/");
  return *memo;
}

bool hasReplaceRefs(const EntryRef& entry) {
  auto view = repositoryView(entry);
  return view && hasReplaceRefs(*view);
}

Result<void> refuseReplaceRefs(const RepositoryView& view) {
  if (hasReplaceRefs(view))
    return fail(ErrorKind::Unsupported, "The engine does not apply replacement objects (git replace)");
  return {};
}

}  // namespace engine

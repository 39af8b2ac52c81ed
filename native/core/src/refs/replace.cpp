#include "refs/replace.h"

#include "refs/refdb.h"

namespace engine {

bool hasReplaceRefs(const RepositoryView& view) {
  std::optional<bool>& memo = view.replaceRefsMemo();
  // The entry is shared, not the view's own: the packed-refs copy it keeps
  // is what spares reading the whole file on every graph call.
  if (!memo) memo = hasStoredReferences(view.repo(), "refs/replace/", view.entryRef().get());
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

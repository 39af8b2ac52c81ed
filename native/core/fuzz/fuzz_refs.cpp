// The reference store reader: packed-refs and loose reference files, as the
// input's parts cut at NUL bytes.
#include <git2.h>

#include "fuzz_support.h"
#include "refs/refdb.h"

// Each input rewrites packed-refs and two loose reference files in the scratch repository, then
// reads them back through a reference snapshot and the name checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The repository is opened once per process and reused by every run; if it cannot be opened the
  // process aborts.
  static git_repository* repo = [] {
    git_libgit2_init();
    git_repository* r = nullptr;
    if (git_repository_open(&r, engine::fuzz::scratchRepository().c_str()) < 0) std::abort();
    return r;
  }();
  static const std::filesystem::path gitDir = std::filesystem::path(engine::fuzz::scratchRepository()) / ".git";
  // Up to three NUL-separated parts; resize fills missing ones with empty text, so those files are
  // written empty.
  auto parts = engine::fuzz::split(engine::fuzz::asText(data, size), '\0', 3);
  parts.resize(3);
  engine::fuzz::writeFile(gitDir / "packed-refs", parts[0]);
  engine::fuzz::writeFile(gitDir / "refs/heads/loose", parts[1]);
  engine::fuzz::writeFile(gitDir / "refs/tags/loose", parts[2]);
  auto snapshot = engine::RefSnapshot::read(repo);
  if (snapshot) {
    for (const engine::StoredRef& ref : snapshot->all()) {
      // Only symbolic references are resolved, and every listed reference is looked up again by
      // its own name.
      if (ref.symbolic) (void)snapshot->resolve(ref);
      (void)snapshot->find(ref.name);
    }
    (void)snapshot->withPrefix("refs/heads/");
  }
  (void)engine::hasStoredReferences(repo, "refs/tags/");
  (void)engine::isValidRefName(parts[0]);
  return 0;
}

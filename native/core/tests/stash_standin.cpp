// Test-only stand-in for the stash list while stash.cpp is not on this
// branch yet; it compiles to nothing as soon as stash.cpp exists.
#if !__has_include("stash.cpp")
#include "stash.h"

namespace engine {
__attribute__((weak)) std::vector<StashEntry> listStashes(RepositoryView&) { return {}; }
}  // namespace engine
#endif

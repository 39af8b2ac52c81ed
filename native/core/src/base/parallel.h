// Work of one call spread over a few threads.
#pragma once

#include <functional>

namespace engine {

// The number of threads worth using for one call's work here.
unsigned parallelWorkers();

// Runs share(worker) once for every worker index below `workers`: index 0
// on the calling thread, the others on threads of their own that carry the
// call's cancel token. A thread that cannot be made leaves its share to the
// calling thread, which runs it after the others have ended, so every share
// runs exactly once and no two shares of the same index overlap. An
// exception from a share on another thread (memory running out) is thrown
// again on the calling thread once every share has ended, where the call's
// own guard answers it.
void runShares(unsigned workers, const std::function<void(unsigned worker)>& share);

}  // namespace engine

// The host module's machinery: registration of the exported functions from a
// table of operation rows, and the one road every call takes (convert the
// arguments, run the engine call, settle). Every exported function is the
// same callback; the row it serves is its callback data. Asynchronous calls
// run on the blocking pool, in the lane that their cost (api/cost.h) asks
// for, and settle on the JavaScript thread of the environment that made
// them. A call can be cancelled through an AbortSignal passed after its
// declared arguments. No C++ exception leaves any Node-API callback of this
// module, and no operation is named here: what a row needs is a flag of the
// row.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <span>

#include "api/operations.h"
#include "convert.h"

namespace engine::host {

using api::Mode;
using api::Operation;

// Registers the exported rows (in table order) on exports, attaches this
// environment to the process's blocking pool and registers the environment
// clean-up hook. The rows must outlive the module (they are static tables).
// Returns nullptr with a JavaScript exception pending on failure.
napi_value defineModule(napi_env env, napi_value exports, std::span<const Operation> rows) noexcept;

// What the process-wide host state looks like, for tests.
struct HostStats {
  std::size_t environments = 0;   // live environments that loaded this module
  std::size_t poolsCreated = 0;   // blocking pools created so far in the process
  bool poolRunning = false;
  std::size_t poolThreads = 0;    // threads of the current pool
};
HostStats hostStats();

}  // namespace engine::host

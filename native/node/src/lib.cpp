// The engine module: every exported row of the engine's operation table
// becomes a function on the module's exports, in the table's order.
#include "api/operations.h"
#include "host.h"

NAPI_MODULE_INIT() { return engine::host::defineModule(env, exports, engine::api::operations()); }

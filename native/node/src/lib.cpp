// The engine's exported functions. Each row names the function, its
// arguments, whether it answers at once or with a promise, how its result
// reaches JavaScript, and the engine call behind it; host.cpp does the rest.
// Rows are kept in the published order of the module's functions.
#include "engine.h"
#include "host.h"

namespace engine::host {
namespace {

constexpr Param kRepoPath{"repoPath", ArgKind::String};

constexpr Export kExports[] = {
    {"request", "request", {kRepoPath, {"requestJson", ArgKind::String}}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::request(textArg(a, 0), textArg(a, 1))); }},
    {"repoRoot", "repo_root", {kRepoPath}, Mode::Async, ResultKind::String,
     [](const Args& a) { return value(api::repoRoot(textArg(a, 0))); }},
    {"engineVersion", "engine_version", {}, Mode::Sync, ResultKind::String,
     [](const Args&) { return value(api::engineVersion()); }},
    {"openRepository", "open_repository", {kRepoPath}, Mode::Async, ResultKind::String,
     [](const Args& a) { return value(api::openRepository(textArg(a, 0))); }},
    {"closeRepository", "close_repository", {kRepoPath}, Mode::Sync, ResultKind::Nothing,
     [](const Args& a) { api::closeRepository(textArg(a, 0)); return nothing(); }},
    {"openRepositoryCount", "open_repository_count", {}, Mode::Sync, ResultKind::Count,
     [](const Args&) { return value(api::openRepositoryCount()); }},
    {"closeAllRepositories", "close_all_repositories", {}, Mode::Sync, ResultKind::Nothing,
     [](const Args&) { api::closeAllRepositories(); return nothing(); }},
};

}  // namespace
}  // namespace engine::host

NAPI_MODULE_INIT() { return engine::host::defineModule<engine::host::kExports>(env, exports); }

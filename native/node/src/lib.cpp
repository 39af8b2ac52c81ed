// The engine's exported functions. Each row names the function, its
// arguments, whether it answers at once or with a promise, how its result
// reaches JavaScript, and the engine call behind it; host.cpp does the rest.
// Rows are kept in the published order of the module's functions.
#include "api/engine.h"
#include "host.h"

namespace engine::host {
namespace {

constexpr Param kRepoPath{"repoPath", ArgKind::String};

constexpr Export kExports[] = {
    {"request", "request", {kRepoPath, {"requestJson", ArgKind::String}}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::request(textArg(a, 0), textArg(a, 1))); }},
    {"loadRefs", "load_refs", {kRepoPath, {"options", ArgKind::String}}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::loadRefs(textArg(a, 0), textArg(a, 1))); }},
    {"repoRoot", "repo_root", {kRepoPath}, Mode::Async, ResultKind::String,
     [](const Args& a) { return value(api::repoRoot(textArg(a, 0))); }},
    {"remoteUrl", "remote_url", {kRepoPath, {"remote", ArgKind::String}}, Mode::Async, ResultKind::OptionalString,
     [](const Args& a) { return value(api::remoteUrl(textArg(a, 0), textArg(a, 1))); }},
    {"submodules", "submodules", {kRepoPath}, Mode::Async, ResultKind::StringArray,
     [](const Args& a) { return value(api::submodules(textArg(a, 0))); }},
    {"configList", "config_list", {kRepoPath, {"local", ArgKind::Boolean}}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::configList(textArg(a, 0), flagArg(a, 1))); }},
    {"loadCommits", "load_commits", {kRepoPath, {"options", ArgKind::String}}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::loadCommits(textArg(a, 0), textArg(a, 1))); }},
    {"loadConfig", "load_config", {kRepoPath}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::loadConfig(textArg(a, 0))); }},
    {"loadStashes", "load_stashes", {kRepoPath}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::loadStashes(textArg(a, 0))); }},
    {"remoteNames", "remote_names", {kRepoPath}, Mode::Async, ResultKind::StringArray,
     [](const Args& a) { return value(api::remoteNames(textArg(a, 0))); }},
    {"loadRepoInfo", "load_repo_info", {kRepoPath, {"options", ArgKind::String}}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::loadRepoInfo(textArg(a, 0), textArg(a, 1))); }},
    {"engineVersion", "engine_version", {}, Mode::Sync, ResultKind::String,
     [](const Args&) { return value(api::engineVersion()); }},
    {"openRepository", "open_repository", {kRepoPath}, Mode::Async, ResultKind::String,
     [](const Args& a) { return value(api::openRepository(textArg(a, 0))); }},
    {"closeRepository", "close_repository", {kRepoPath}, Mode::Sync, ResultKind::Nothing,
     [](const Args& a) { api::closeRepository(textArg(a, 0)); return nothing(); }},
    {"loadTagDetails", "load_tag_details", {kRepoPath, {"tagName", ArgKind::String}}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::loadTagDetails(textArg(a, 0), textArg(a, 1))); }},
    {"currentBranchName", "current_branch_name", {kRepoPath}, Mode::Async, ResultKind::OptionalString,
     [](const Args& a) { return value(api::currentBranchName(textArg(a, 0))); }},
    {"openRepositoryCount", "open_repository_count", {}, Mode::Sync, ResultKind::Count,
     [](const Args&) { return value(api::openRepositoryCount()); }},
    {"closeAllRepositories", "close_all_repositories", {}, Mode::Sync, ResultKind::Nothing,
     [](const Args&) { api::closeAllRepositories(); return nothing(); }},
    {"currentBranchUpstream", "current_branch_upstream", {kRepoPath}, Mode::Async, ResultKind::OptionalString,
     [](const Args& a) { return value(api::currentBranchUpstream(textArg(a, 0))); }},
    {"loadUncommittedDetails", "load_uncommitted_details", {kRepoPath}, Mode::Async, ResultKind::Json,
     [](const Args& a) { return value(api::loadUncommittedDetails(textArg(a, 0))); }},
    {"countUncommittedChanges", "count_uncommitted_changes", {kRepoPath, {"includeUntracked", ArgKind::Boolean}}, Mode::Async, ResultKind::Count,
     [](const Args& a) { return value(api::countUncommittedChanges(textArg(a, 0), flagArg(a, 1))); }},
};

}  // namespace
}  // namespace engine::host

NAPI_MODULE_INIT() { return engine::host::defineModule<engine::host::kExports>(env, exports); }

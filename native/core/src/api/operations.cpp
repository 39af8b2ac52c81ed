#include "api/operations.h"

#include <algorithm>
#include <cctype>

#include "api/cost.h"
#include "api/params.h"
#include "api/rows.h"
#include "diff/details.h"
#include "diff/files.h"
#include "diff/line_counts.h"
#include "diff/unified.h"
#include "gerrit/change_refs.h"
#include "gerrit/notedb.h"
#include "history/commit_text.h"
#include "history/graph.h"
#include "history/log.h"
#include "history/search.h"
#include "history/statistics.h"
#include "refs/refs.h"
#include "refs/stash.h"
#include "refs/summary.h"
#include "refs/tags.h"
#include "worktree/config.h"
#include "worktree/status.h"

namespace engine::api {
// The answer of the "open" method.
struct OpenAnswer {
  std::string root;
};
}  // namespace engine::api

namespace engine::json {
ENGINE_RECORD(api::OpenAnswer, field("root", &api::OpenAnswer::root));
}

namespace engine::api {

namespace {

// ---------------------------------------------------------------------------
// The registry functions, which the table cannot derive: they answer without
// a repository, or differently as a function and as a method.

std::string_view argText(const Args& args, std::size_t i) { return std::get<std::string>(args[i]); }
RepositoryRegistry& registry() { return RepositoryRegistry::instance(); }

Result<Answer> requestCall(const Args& args) {
  return Answer(std::in_place_type<std::string>, dispatchRequest(argText(args, 0), argText(args, 1)));
}

Result<Answer> engineVersionCall(const Args&) { return Answer(std::in_place_type<std::string>, kEngineVersion); }
Result<std::string> engineVersionRun(const MethodCall&) { return json::toJson(kEngineVersion); }

Result<Answer> openRepositoryCall(const Args& args) {
  auto entry = registry().getOrOpen(argText(args, 0));
  if (!entry) return std::unexpected(entry.error());
  return Answer(std::in_place_type<std::string>, (*entry)->rootText());
}

Result<std::string> openRun(const MethodCall& call) {
  return json::toSortedJson(OpenAnswer{call.entry->rootText()});
}

Result<Answer> closeRepositoryCall(const Args& args) {
  registry().close(argText(args, 0));
  return Answer();
}
Result<std::string> closeRun(const MethodCall& call) {
  registry().close(call.path);
  return std::string("null");
}

Result<Answer> closeAllCall(const Args&) {
  registry().closeAll();
  return Answer();
}
Result<std::string> closeAllRun(const MethodCall&) {
  registry().closeAll();
  return std::string("null");
}

Result<Answer> openCountCall(const Args&) {
  return Answer(std::in_place_type<std::uint32_t>, static_cast<std::uint32_t>(registry().count()));
}
Result<std::string> openCountRun(const MethodCall&) {
  return json::toJson(static_cast<std::uint64_t>(registry().count()));
}

// The root of the repository at the path, without the registry.
Result<std::string> rootOf(std::string_view path) {
  auto entry = openRepositoryAt(path);
  if (!entry) return std::unexpected(entry.error());
  return (*entry)->rootText();
}
Result<Answer> repoRootCall(const Args& args) {
  auto root = rootOf(argText(args, 0));
  if (!root) return std::unexpected(root.error());
  return Answer(std::in_place_type<std::string>, std::move(*root));
}
Result<std::string> repoRootRun(const MethodCall& call) {
  auto root = rootOf(call.path);
  if (!root) return std::unexpected(root.error());
  return json::toJson(*root);
}

constexpr ArgInfo kRepoPathOnly[] = {rows::kRepoPathArg};
constexpr ArgInfo kRequestArgs[] = {rows::kRepoPathArg, {"requestJson", ArgKind::String}};

// A hand-written row.
constexpr Operation registryRow(std::string_view name, bool exported, bool method, bool methodOpens, Mode mode,
                                std::span<const ArgInfo> args, ResultKind result, ExportCall call,
                                MethodRun run) {
  return Operation{name, exported, method, methodOpens, mode, args, {}, result, Cost::Interactive, call, run};
}

// `request` answers engine failures in its text, and costs what the method
// that its envelope names costs.
constexpr Operation requestRow() {
  Operation row = registryRow("request", true, false, false, Mode::Async, kRequestArgs, ResultKind::Json, requestCall,
                              nullptr);
  row.decide = envelopeCost;
  row.errorsAsValues = true;
  return row;
}

// ---------------------------------------------------------------------------
// Area functions whose signatures predate the table, adapted to take their
// parameter records.

Result<RefData> loadRefs(RepositoryView& view, const RefOptionsPayload& options) {
  auto listing = listReferences(view, options);
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->refData);
}

Result<RepoInfo> loadRepoInfo(RepositoryView& view, const RefOptionsPayload& options) {
  return engine::loadRepoInfo(view, options, options.showStashes);
}

Result<TagDetails> loadTagDetails(RepositoryView& view, const TagParams& params) {
  return engine::loadTagDetails(view, params.tagName);
}

Result<std::optional<std::string>> remoteUrl(RepositoryView& view, const RemoteParams& params) {
  return engine::remoteUrl(view, params.remote);
}

Result<std::map<std::string, std::string>> configList(const RepositoryEntry& entry, const ConfigListParams& params) {
  return engine::configList(entry, params.local);
}

Result<std::uint32_t> countUncommittedChanges(RepositoryView& view, const UntrackedParams& params) {
  return engine::countUncommittedChanges(view, params.includeUntracked);
}

Result<std::vector<SearchHit>> searchHistory(RepositoryView& view, const SearchParams& params) {
  return engine::searchHistory(view, params.query);
}

Result<std::string> loadCommitSubject(RepositoryView& view, const CommitParams& params) {
  return engine::loadCommitSubject(view, params.hash);
}

Result<CommitBodies> loadCommitBodies(RepositoryView& view, const HashesParams& params) {
  return engine::loadCommitBodies(view, params.hashes);
}

Result<CommitSummaries> loadCommitSummaries(RepositoryView& view, const HashesParams& params) {
  return engine::loadCommitSummaries(view, params.hashes);
}

// The reduced-options methods answer about the repository the call names.
Result<CommitsAnswer> graph(RepositoryView& view, const GraphOptions& options) {
  return loadGraph(view, logOptionsFromGraph(options, remoteNames(view)));
}

Result<RefListing> refs(RepositoryView& view, const GraphOptions& options) {
  return listReferences(view, refOptionsFromGraph(options));
}

Result<RepoInfo> info(RepositoryView& view, const GraphOptions& options) {
  return engine::loadRepoInfo(view, refOptionsFromGraph(options), true);
}

// ---------------------------------------------------------------------------
// The table. Exported functions first, in their published order; then the
// request methods that have no exported function.

using enum ResultKind;

constexpr Operation kOperations[] = {
    requestRow(),
    operation<&authors, Json>("authors", Cost::Background),
    operation<&loadRefs, Json, Shape::Record>("loadRefs"),
    registryRow("repoRoot", true, true, false, Mode::Async, kRepoPathOnly, String, repoRootCall, repoRootRun),
    operation<&remoteUrl, OptionalString>("remoteUrl"),
    operation<&submodules, StringArray>("submodules"),
    operation<&configList, Json>("configList"),
    operation<&loadGraph, Json, Shape::Record>("loadCommits", graphPageCost),
    operation<&loadConfig, Json>("loadConfig"),
    operation<&authorStats, Json>("authorStats", Cost::Background),
    operation<&listStashes, Json>("loadStashes"),
    operation<&remoteNames, StringArray>("remoteNames"),
    operation<&loadRepoInfo, Json, Shape::Record>("loadRepoInfo"),
    registryRow("engineVersion", true, true, false, Mode::Sync, {}, String, engineVersionCall, engineVersionRun),
    registryRow("openRepository", true, false, true, Mode::Async, kRepoPathOnly, String, openRepositoryCall, nullptr),
    operation<&searchHistory, Json>("searchHistory", Cost::Background),
    registryRow("closeRepository", true, false, true, Mode::Sync, kRepoPathOnly, Nothing, closeRepositoryCall,
                nullptr),
    operation<&compareCommits, Json>("compareCommits"),
    operation<&loadLineCounts, Json, Shape::Fields, 0b100>("loadLineCounts"),
    operation<&activityHeatmap, Json>("activityHeatmap", Cost::Background),
    operation<&listChangeRefs, Json>("listChangeRefs"),
    operation<&loadCommitFile, Json>("loadCommitFile"),
    operation<&loadTagDetails, Json>("loadTagDetails"),
    operation<&loadCommitBodies, Json>("loadCommitBodies"),
    operation<&loadCommitDetails, Json>("loadCommitDetails"),
    operation<&loadStashDetails, Json, Shape::Fields, 0b10>("loadStashDetails"),
    operation<&parseGerritMetas, Json>("parseGerritMetas", Cost::Background),
    operation<&currentBranchName, OptionalString>("currentBranchName"),
    operation<&loadCommitSubject, String>("loadCommitSubject"),
    operation<&countCommitsBefore, Count>("countCommitsBefore", Cost::Background),
    registryRow("openRepositoryCount", true, false, false, Mode::Sync, {}, Count, openCountCall, nullptr),
    registryRow("closeAllRepositories", true, false, false, Mode::Sync, {}, Nothing, closeAllCall, nullptr),
    operation<&loadCommitFileDiff, String>("loadCommitFileDiff"),
    operation<&loadCommitSummaries, Json>("loadCommitSummaries"),
    operation<&currentBranchUpstream, OptionalString>("currentBranchUpstream"),
    operation<&loadUncommittedDetails, Json>("loadUncommittedDetails"),
    operation<&newPathOfRenamedFile, OptionalString>("newPathOfRenamedFile"),
    operation<&countUncommittedChanges, Count>("countUncommittedChanges"),

    // Request methods only.
    registryRow("open", false, true, true, Mode::Async, {}, Json, nullptr, openRun),
    registryRow("close", false, true, true, Mode::Async, {}, Json, nullptr, closeRun),
    registryRow("closeAll", false, true, false, Mode::Async, {}, Json, nullptr, closeAllRun),
    registryRow("openCount", false, true, false, Mode::Async, {}, Json, nullptr, openCountRun),
    methodOnly<&info>("info"),
    methodOnly<&refs>("refs"),
    methodOnly<&graph>("graph", graphMethodCost),
    methodOnly<&status>("status"),
    methodOnly<&fileBytes>("fileBytes"),
};

const char* argKindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::String: return "string";
    case ArgKind::OptionalString: return "string?";
    case ArgKind::Boolean: return "boolean";
    case ArgKind::StringArray: return "string[]";
    case ArgKind::OptionalStringArray: return "string[]?";
    case ArgKind::IntegerArray: return "integer[]";
    case ArgKind::JsonText: return "json";
  }
  return "";
}

const char* resultKindName(ResultKind kind) {
  switch (kind) {
    case ResultKind::String: return "string";
    case ResultKind::Json: return "json";
    case ResultKind::OptionalString: return "string?";
    case ResultKind::StringArray: return "string[]";
    case ResultKind::Count: return "count";
    case ResultKind::Nothing: return "nothing";
  }
  return "";
}

void writeArgs(json::Writer& w, const char* key, std::span<const ArgInfo> args) {
  w.Key(key);
  w.StartArray();
  for (const ArgInfo& arg : args) {
    w.StartObject();
    w.Key("name");
    w.String(arg.name.data(), static_cast<rapidjson::SizeType>(arg.name.size()));
    w.Key("type");
    w.String(argKindName(arg.kind));
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

std::span<const Operation> operations() { return kOperations; }

const Operation* findExport(std::string_view name) {
  for (const Operation& op : kOperations)
    if (op.exported && op.name == name) return &op;
  return nullptr;
}

const Operation* findMethod(std::string_view name) {
  for (const Operation& op : kOperations)
    if (op.method && op.name == name) return &op;
  return nullptr;
}

Result<Answer> callExport(std::string_view name, const Args& args) {
  const Operation* op = findExport(name);
  if (op == nullptr) return fail(ErrorKind::InvalidArgument, "no exported function " + std::string(name));
  return op->call(args);
}

std::string snakeCase(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

std::string describeOperations() {
  rapidjson::StringBuffer buffer;
  json::Writer w(buffer);
  w.StartArray();
  for (const Operation& op : kOperations) {
    w.StartObject();
    w.Key("name");
    w.String(op.name.data(), static_cast<rapidjson::SizeType>(op.name.size()));
    w.Key("exported");
    w.Bool(op.exported);
    w.Key("method");
    w.Bool(op.method);
    w.Key("mode");
    w.String(op.mode == Mode::Sync ? "sync" : "async");
    writeArgs(w, "args", op.args);
    writeArgs(w, "params", op.params);
    w.Key("result");
    w.String(resultKindName(op.result));
    w.Key("cost");
    w.String(op.decide != nullptr ? "by-params" : op.cost == Cost::Background ? "background" : "interactive");
    w.EndObject();
  }
  w.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace engine::api

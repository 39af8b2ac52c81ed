/*
 * Gathers every operation the engine offers into one constant table and answers the lookups made
 * on it. Rows for area functions come from operation, optionsOperation and methodOnly in
 * api/rows.h. The registry functions are written by hand, because they answer without a repository
 * or answer differently as an export and as a method. findExport, findMethod and callExport scan
 * the table by name, and describeOperations writes each row out as JSON in table order. Every
 * operation reaches the repositories through the one RepositoryRegistry instance, so the open,
 * close and count calls all work on the same set of paths.
 */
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
#include "history/reduced_options.h"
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
  // The root text of the opened repository's entry, as rootText answers it.
  std::string root;
};
}  // namespace engine::api

namespace engine::json {
// Registers OpenAnswer as a JSON record with the single member "root", so openRun's toSortedJson
// writes {"root": "..."}.
ENGINE_RECORD(api::OpenAnswer, field("root", &api::OpenAnswer::root));
}

namespace engine::api {

namespace {

// The package's version (package.json's "version"), which the build defines.
constexpr std::string_view kEngineVersion = ENGINE_VERSION;

// ---------------------------------------------------------------------------
// The registry functions, which the table cannot derive: they answer without
// a repository, or differently as a function and as a method.

std::string_view argText(const Args& args, std::size_t i) { return std::get<std::string>(args[i]); }
// The process-wide registry; exported functions and request methods open, close and count through
// this same instance.
RepositoryRegistry& registry() { return RepositoryRegistry::instance(); }

// The arguments follow kRequestArgs: args[0] is the repository path and args[1] the envelope text.
// The dispatcher's text becomes the answer as it is, so engine failures arrive inside the text
// rather than as an error; this is what the row's errorsAsValues declares.
Result<Answer> requestCall(const Args& args) {
  return Answer(std::in_place_type<std::string>, dispatchRequest(argText(args, 0), argText(args, 1)));
}

// The export answers the bare version string, while the method below answers JSON text, a quoted
// string, because every request method answers JSON.
Result<Answer> engineVersionCall(const Args&) { return Answer(std::in_place_type<std::string>, kEngineVersion); }
Result<std::string> engineVersionRun(const MethodCall&) { return json::toJson(kEngineVersion); }

// getOrOpen keeps the repository under the given path, so later calls with that path reuse the
// entry. A failure to open is passed on unchanged.
Result<Answer> openRepositoryCall(const Args& args) {
  auto entry = registry().getOrOpen(argText(args, 0));
  if (!entry) return std::unexpected(entry.error());
  return Answer(std::in_place_type<std::string>, (*entry)->rootText());
}

// methodOpens keeps its default of true on the "open" row, so the dispatcher has already opened
// and registered the entry before this runs; the method only reports the root.
Result<std::string> openRun(const MethodCall& call) {
  return json::toSortedJson(OpenAnswer{call.entry->rootText()});
}

// The row's result is Nothing, so the empty Answer reaches JavaScript as undefined; the method
// version answers the JSON literal null instead.
Result<Answer> closeRepositoryCall(const Args& args) {
  registry().close(argText(args, 0));
  return Answer();
}
Result<std::string> closeRun(const MethodCall& call) {
  registry().close(call.path);
  return std::string("null");
}

// closeAll needs no path, so it ignores its arguments; its method row sets methodOpens false so no
// repository is opened first.
Result<Answer> closeAllCall(const Args&) {
  registry().closeAll();
  return Answer();
}
Result<std::string> closeAllRun(const MethodCall&) {
  registry().closeAll();
  return std::string("null");
}

// Count results carry an unsigned 32-bit value, so the registry's count is cast to std::uint32_t
// here; the method writes it as a 64-bit JSON number.
Result<Answer> openCountCall(const Args&) {
  return Answer(std::in_place_type<std::uint32_t>, static_cast<std::uint32_t>(registry().count()));
}
Result<std::string> openCountRun(const MethodCall&) {
  return json::toJson(static_cast<std::uint64_t>(registry().count()));
}

// The root of the repository at the path, without the registry.
Result<std::string> rootOf(std::string_view path) {
  // openRepositoryAt is called directly rather than through registry(), so repoRoot resolves the
  // root without adding a path to the registry.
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

// Argument lists for the hand-written rows; the area-function rows get theirs from rows::kArgs.
constexpr ArgInfo kRepoPathOnly[] = {rows::kRepoPathArg};
constexpr ArgInfo kRequestArgs[] = {rows::kRepoPathArg, {"requestJson", ArgKind::String, "string"}};

// ---------------------------------------------------------------------------
// The table. Exported functions first, in their published order; then the
// request methods that have no exported function.

using enum ResultKind;
using enum Cost;

// Order matters: findExport and findMethod return the first row whose name matches, and exported
// rows come first in their published order. A single row serves both as the export and as the
// method when both flags are set. The "request" row has method false, so an envelope cannot name
// "request" itself. The rows after "Request methods only" have exported false and are reached only
// through an envelope.
constexpr Operation kOperations[] = {
    // `request` answers engine failures in its text, and costs what the
    // method that its envelope names costs.
    Operation{.name = "request", .method = false, .methodOpens = false, .args = kRequestArgs, .result = Json,
              .call = requestCall, .decide = envelopeCost, .errorsAsValues = true,
              .answer = "RequestAnswer<RequestMethod>",
              .doc = "Answers a JSON request envelope (see `RequestEnvelope`); engine failures are answered as "
                     "{\"error\": \"Kind: message\"}, never rejected."},
    operation<&authors>("authors", {.cost = Background, .answer = "AuthorEntry[]",
        .doc = "Authors on the current branch. Rejects with NotFound (\"The repository has no commits\"), Git."}),
    optionsOperation<&loadRefData>("loadRefs", {.answer = "RefData",
        .doc = "The branches, tags and remote-tracking branches. Rejects with InvalidArgument, Git."}),
    Operation{.name = "repoRoot", .methodOpens = false, .args = kRepoPathOnly, .result = String,
              .call = repoRootCall, .run = repoRootRun,
              .doc = "The root of the repository at or above the path (the git directory for a bare one), "
                     "without registering it."},
    operation<&remoteUrl>("remoteUrl", {
        .doc = "The fetch URL of a remote, or null. Rejects with InvalidArgument for an empty name."}),
    operation<&submodules>("submodules", {
        .doc = "Absolute paths of the checked-out submodules. Rejects with Git when .gitmodules is malformed."}),
    operation<&configList>("configList", {.answer = "ConfigListAnswer",
        .doc = "Every key of the repository's own (local true) or the global configuration file. "
               "Rejects with Io, Git, Unsupported."}),
    optionsOperation<&loadGraph>("loadCommits", {.decide = graphPageCost, .answer = "CommitsAnswer",
        .doc = "The commit graph (maxCommits defaults to 0). Rejects with InvalidArgument, Unsupported, Git."}),
    operation<&loadConfig>("loadConfig", {.answer = "RepoConfig", .doc = "The configuration values."}),
    operation<&authorStats>("authorStats", {.cost = Background, .answer = "AuthorStat[]",
        .doc = "Commits per author. Rejects with NotFound, Git."}),
    operation<&listStashes>("loadStashes", {.answer = "StashEntry[]", .doc = "The stashes, newest first."}),
    operation<&remoteNames>("remoteNames", {.doc = "The configured remote names, sorted."}),
    optionsOperation<&loadRepoInfo>("loadRepoInfo", {.answer = "RepoInfo",
        .doc = "The repository summary. Rejects with InvalidArgument, Git."}),
    Operation{.name = "engineVersion", .methodOpens = false, .mode = Mode::Sync, .result = String,
              .call = engineVersionCall, .run = engineVersionRun,
              .doc = "The engine's version (the package's), at once, without touching a repository."},
    Operation{.name = "openRepository", .method = false, .args = kRepoPathOnly, .result = String,
              .call = openRepositoryCall,
              .doc = "Opens the repository at or above the path, keeps it under that path, resolves with its root."},
    operation<&searchHistory>("searchHistory", {.cost = Background, .answer = "SearchHit[]",
        .doc = "Commits whose message matches a case-insensitive, multi-line regular expression. "
               "Rejects with InvalidArgument, Unsupported, Git."}),
    Operation{.name = "closeRepository", .method = false, .mode = Mode::Sync, .args = kRepoPathOnly,
              .result = Nothing, .call = closeRepositoryCall,
              .doc = "Forgets the repository opened under this path; calls in flight finish normally."},
    operation<&compareCommits>("compareCommits", {.answer = "FileChange[]",
        .doc = "The files changed from one revision to another (\"\" or \"*\" for the working tree). "
               "Rejects with NotFound, Git."}),
    operation<&loadLineCounts, "paths">("loadLineCounts", {.answer = "LineCountsAnswer",
        .doc = "Lines added and removed per requested path. Rejects with InvalidArgument, NotFound, Git."}),
    operation<&activityHeatmap>("activityHeatmap", {.cost = Background, .answer = "HeatmapCell[]",
        .doc = "Commits per weekday and hour. Rejects with NotFound, Git."}),
    operation<&listChangeRefs>("listChangeRefs", {.answer = "ChangeRef[]",
        .doc = "The Gerrit change references fetched from a remote. Rejects with Git."}),
    operation<&loadCommitFile>("loadCommitFile", {.answer = "FileContents",
        .doc = "A file at a commit. Rejects with NotFound, Git."}),
    operation<&loadTagDetails>("loadTagDetails", {.answer = "TagDetails",
        .doc = "The details of a tag named by its short name. Rejects with InvalidArgument, NotFound, Git."}),
    operation<&loadCommitBodies>("loadCommitBodies", {.answer = "CommitBodies",
        .doc = "The whole message of each commit. Rejects with NotFound, Git."}),
    operation<&loadCommitDetails>("loadCommitDetails", {.answer = "CommitDetails",
        .doc = "What a commit is and changed. Rejects with NotFound, Unsupported, Git."}),
    operation<&loadStashDetails, "stash">("loadStashDetails", {.answer = "CommitDetails",
        .doc = "What a stash changed. Rejects with InvalidArgument, NotFound, Git."}),
    operation<&parseGerritMetas>("parseGerritMetas", {.cost = Background, .answer = "Array<GerritMeta | null>",
        .doc = "The review state of Gerrit changes, one element per change number. Rejects with Git."}),
    operation<&currentBranchName>("currentBranchName", {
        .doc = "The checked-out branch's short name (also when unborn), or null when detached."}),
    operation<&loadCommitSubject>("loadCommitSubject", {
        .doc = "The subject of a commit, as plain text. Rejects with NotFound, Git."}),
    operation<&countCommitsBefore>("countCommitsBefore", {.cost = Background,
        .doc = "How many commits the graph lists before a commit. "
               "Rejects with Unsupported (reflogs, [] branches, --glob=), NotFound, Git."}),
    Operation{.name = "openRepositoryCount", .method = false, .methodOpens = false, .mode = Mode::Sync,
              .result = Count, .call = openCountCall, .doc = "The number of paths under which a repository is open."},
    Operation{.name = "closeAllRepositories", .method = false, .methodOpens = false, .mode = Mode::Sync,
              .result = Nothing, .call = closeAllCall, .doc = "Forgets every open repository."},
    operation<&loadCommitFileDiff>("loadCommitFileDiff", {
        .doc = "Unified diff text of one file of a commit against its first parent (\"\" when the commit did not "
               "change it). Rejects with NotFound, Git."}),
    operation<&loadCommitSummaries>("loadCommitSummaries", {.answer = "CommitSummaries",
        .doc = "The author, date and message of each commit. Rejects with NotFound, Git."}),
    operation<&currentBranchUpstream>("currentBranchUpstream", {
        .doc = "The upstream of the current branch (\"origin/main\", or a local branch name), or null."}),
    operation<&loadUncommittedDetails>("loadUncommittedDetails", {.answer = "CommitDetails",
        .doc = "What the working tree changed (hash \"*\"). Rejects with Git."}),
    operation<&newPathOfRenamedFile>("newPathOfRenamedFile", {
        .doc = "Where a file of an old commit lives now, or null when it was never renamed. Rejects with NotFound, Git."}),
    operation<&countUncommittedChanges>("countUncommittedChanges", {
        .doc = "How many rows the uncommitted-changes list has (untracked files counted when asked). Rejects with Git."}),

    // Request methods only.
    Operation{.name = "open", .exported = false, .run = openRun, .answer = "{ root: string }",
              .doc = "Opens and keeps the repository; answers its root."},
    Operation{.name = "close", .exported = false, .run = closeRun, .answer = "null",
              .doc = "Forgets the repository opened under this path."},
    Operation{.name = "closeAll", .exported = false, .methodOpens = false, .run = closeAllRun, .answer = "null",
              .doc = "Forgets every open repository (no repository needed)."},
    Operation{.name = "openCount", .exported = false, .methodOpens = false, .run = openCountRun, .answer = "number",
              .doc = "The number of open paths (no repository needed)."},
    methodOnly<&loadRepoInfoFromReduced>("info", {.answer = "RepoInfo", .doc = "`RepoInfo` with stashes."}),
    methodOnly<&listReferencesFromReduced>("refs", {.answer = "RefListing", .doc = "The complete reference listing."}),
    methodOnly<&loadGraphFromReduced>("graph", {.decide = graphMethodCost, .answer = "CommitsAnswer",
        .doc = "The commit graph with the uncommitted row (untracked files counted), tag-only commits and the "
               "repository's remotes."}),
    methodOnly<&status>("status", {.answer = "StatusEntry[]", .doc = "The working-tree status."}),
    methodOnly<&fileBytes>("fileBytes", {.answer = "FileBytesAnswer",
        .doc = "A file's bytes in Base64 (\":index\" for the staged file), or null."}),
};

// Gives the "type" string that writeArgs writes for each argument. The final empty string is
// reached only for a value outside the listed enumerators.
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

// Gives the "result" string that describeOperations writes; as above, the empty string covers only
// values outside the enum.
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

// The declared type of the parsed answer: the row's, or the plain value's.
std::string_view answerType(const Operation& op) {
  // An explicit answer wins, so "authors" declares "AuthorEntry[]". Otherwise the type comes from
  // the result kind: "openRepositoryCount" has no answer and result Count, so it declares
  // "number". A Json row without an answer declares "unknown".
  if (!op.answer.empty()) return op.answer;
  switch (op.result) {
    case ResultKind::String: return "string";
    case ResultKind::OptionalString: return "string | null";
    case ResultKind::StringArray: return "string[]";
    case ResultKind::Count: return "number";
    case ResultKind::Nothing: return "void";
    case ResultKind::Json: return "unknown";
  }
  return "unknown";
}

// The length is passed explicitly because a std::string_view need not end in a null character.
void writeText(json::Writer& w, const char* key, std::string_view text) {
  w.Key(key);
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Writes one {"name","type","declared","optional"} object per argument. An empty span writes [],
// as for the methodOnly rows, whose args are cleared.
void writeArgs(json::Writer& w, const char* key, std::span<const ArgInfo> args) {
  w.Key(key);
  w.StartArray();
  for (const ArgInfo& arg : args) {
    w.StartObject();
    w.Key("name");
    w.String(arg.name.data(), static_cast<rapidjson::SizeType>(arg.name.size()));
    w.Key("type");
    w.String(argKindName(arg.kind));
    w.Key("declared");
    w.String(arg.declared.data(), static_cast<rapidjson::SizeType>(arg.declared.size()));
    w.Key("optional");
    w.Bool(arg.optional);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

std::span<const Operation> operations() { return kOperations; }

// A linear scan over the table. Request-only rows such as "open" have exported false and are
// skipped, so looking them up answers null.
const Operation* findExport(std::string_view name) {
  for (const Operation& op : kOperations)
    if (op.exported && op.name == name) return &op;
  return nullptr;
}

// Rows with method false, such as "request", "openRepository" and "openRepositoryCount", are
// skipped, so an envelope naming them finds nothing here.
const Operation* findMethod(std::string_view name) {
  for (const Operation& op : kOperations)
    if (op.method && op.name == name) return &op;
  return nullptr;
}

// The args must already match the row's argument list in count and kind, because op->call reads
// them by index.
Result<Answer> callExport(std::string_view name, const Args& args) {
  const Operation* op = findExport(name);
  // An unknown name, or one that only a request method has, fails with InvalidArgument rather than
  // being called.
  if (op == nullptr) return fail(ErrorKind::InvalidArgument, "no exported function " + std::string(name));
  return op->call(args);
}

// Each uppercase letter becomes '_' followed by its lowercase form; all other characters are
// copied. For example, "loadLineCounts" becomes "load_line_counts", and a leading capital gives a
// leading underscore ("Foo" becomes "_foo").
std::string snakeCase(std::string_view name) {
  std::string out;
  for (char c : name) {
    // The cast to unsigned char keeps std::isupper and std::tolower defined for characters with
    // the high bit set.
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// Writes one object per row in table order; the members follow the order listed in operations.h,
// which index.js and scripts/generate-surface.js read.
std::string describeOperations() {
  json::TextOutput out;
  json::Writer w(out);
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
    // Only Mode::Sync is written as "sync"; every other mode is written as "async".
    w.String(op.mode == Mode::Sync ? "sync" : "async");
    writeArgs(w, "args", op.args);
    writeArgs(w, "params", op.params);
    w.Key("result");
    w.String(resultKindName(op.result));
    w.Key("cost");
    // A cost rule takes precedence over the fixed cost. "loadCommits" (graphPageCost) and
    // "request" (envelopeCost) therefore report "by-params", even though their cost field is
    // Interactive.
    w.String(op.decide != nullptr ? "by-params" : op.cost == Cost::Background ? "background" : "interactive");
    w.Key("paramsType");
    // The hand-written rows leave paramsType empty, so it is written as JSON null rather than as
    // an empty string.
    if (op.paramsType.empty()) w.Null();
    else w.String(op.paramsType.data(), static_cast<rapidjson::SizeType>(op.paramsType.size()));
    // The declared answer comes from answerType, so an empty answer field still produces a type
    // name rather than an empty string.
    writeText(w, "answer", answerType(op));
    w.Key("wholeRecord");
    w.Bool(op.wholeRecord);
    w.Key("errorsAsValues");
    w.Bool(op.errorsAsValues);
    writeText(w, "doc", op.doc);
    w.EndObject();
  }
  w.EndArray();
  // Moves the accumulated text out of the output buffer as the function's result.
  return std::move(out).take();
}

}  // namespace engine::api

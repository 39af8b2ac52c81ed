// The operation table: every operation the engine offers, declared once.
//
// A row names the area function behind an operation and says how it is
// reached: as an exported Node.js function (its arguments are the fields of
// the function's parameter record, in order, or one JSON text), as a request
// method, or both; how the result reaches JavaScript; and what a call costs
// (api/cost.h), so that the host can keep interactive calls from waiting
// behind background work. The host module registers its exports from the
// rows, the dispatcher finds request methods in them, and the build writes
// them out as operations.json for the command line's help and for tests.
//
// Adding an operation: write the area function
//   Result<T> name(RepositoryView&, const SomeParams&)   (or without params),
// add one row to the table in operations.cpp, and declare any new record in
// index.d.ts; scripts/generate-surface.js writes the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors.h"
#include "base/json.h"

namespace engine::api {

// How the exported function takes one argument, as converted on the
// JavaScript thread. JsonText arguments arrive as strings and are decoded on
// the blocking thread.
enum class ArgKind {
  String,               // a string only
  OptionalString,       // undefined or null (absent), or a string
  Boolean,              // true or false only
  StringArray,          // an array of strings
  OptionalStringArray,  // undefined or null (absent), or an array of strings
  IntegerArray,         // an array of integers (within 64 bits), each read as a signed 64-bit integer
  JsonText,             // a string holding JSON text
};

struct ArgInfo {
  std::string_view name;
  ArgKind kind;
  std::string_view declared = {};  // its TypeScript type as the parsed layer takes it
  bool optional = false;           // absent is allowed (an optional field, or the options record)
};

// How an exported function's result reaches JavaScript.
enum class ResultKind {
  String,          // a JavaScript string
  Json,            // a JavaScript string holding JSON text
  OptionalString,  // a string or null
  StringArray,     // an array of strings
  Count,           // a number made from an unsigned 32-bit integer
  Nothing,         // undefined
};

enum class Mode { Sync, Async };

// Interactive: a graph page, a listing, a single object, the status, one
// diff; the user waits for it. Background: a walk over the whole history
// that can take seconds.
enum class Cost { Interactive, Background };

// Decides the cost of a call from the JSON value of its parameters (see
// api/cost.h).
using CostRule = Cost (*)(const json::Value& params);

// One converted argument (absent optional arguments are std::monostate) and
// the plain value an exported function answers with.
using Arg = std::variant<std::monostate, std::string, bool, std::vector<std::string>, std::vector<std::int64_t>>;
using Args = std::vector<Arg>;
using Answer = std::variant<std::monostate, std::string, std::optional<std::string>, std::vector<std::string>,
                            std::uint32_t>;

// The parameter record of operations that take none.
struct NoParams {};

// The exported function: converted arguments in, plain value out.
using ExportCall = Result<Answer> (*)(const Args&);
// The request method: repository path and the envelope's params (a JSON
// value, null when absent) in, answer text with members sorted by name out.
struct MethodCall;
using MethodRun = Result<std::string> (*)(const MethodCall&);

struct Operation {
  std::string_view name;          // camelCase, shared by the export and the method
  bool exported = true;           // registered on the module's exports
  bool method = true;             // reachable through `request`
  bool methodOpens = true;        // the dispatcher opens the repository before running the method
  Mode mode = Mode::Async;
  std::span<const ArgInfo> args;  // the exported function's arguments, in order
  std::span<const ArgInfo> params;  // the request method's parameter record fields
  ResultKind result = ResultKind::Json;
  Cost cost = Cost::Interactive;  // when `decide` is null
  ExportCall call = nullptr;
  MethodRun run = nullptr;
  CostRule decide = nullptr;      // the cost by the call's parameters, for rows whose cost depends on them
  bool errorsAsValues = false;    // engine failures are part of the answer: the promise resolves with them
  // What the declarations and the documentation say, written out by
  // describeOperations and generated into index.d.ts and docs/api.md.
  std::string_view paramsType = {};  // the parameter record's name; empty: none
  std::string_view answer = {};      // the declared type of the parsed answer; empty: from `result`
  std::string_view doc = {};         // one comment for the native and the parsed declaration
  bool wholeRecord = false;          // the exported function takes the record as one JSON text, "options"
};

// Every row, exported functions in their published order first.
std::span<const Operation> operations();

// The row of an exported function or of a request method, or null.
const Operation* findExport(std::string_view name);
const Operation* findMethod(std::string_view name);

// Runs an exported function's engine call by name, as the host does on a
// blocking thread (for tests and tools); unknown names are InvalidArgument.
Result<Answer> callExport(std::string_view name, const Args& args);

// "loadCommits" -> "load_commits": the name in registration failure messages.
std::string snakeCase(std::string_view name);

// The table as JSON text: [{"name", "exported", "method", "mode", "args":
// [{"name", "type", "declared", "optional"}], "params": (the same), "result",
// "cost", "paramsType", "answer", "wholeRecord", "errorsAsValues", "doc"}]:
// build/operations.json, from which index.js derives its lists and
// scripts/generate-surface.js writes the declarations and tables.
std::string describeOperations();

}  // namespace engine::api

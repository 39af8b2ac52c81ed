// A test-only module over the same host machinery as the engine module. Its
// functions echo their converted arguments, produce each result kind and each
// kind of failure, and hold work on a blocking thread until released, so that
// the node:test suites can reach what no engine function does yet.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/cancel.h"
#include "base/json.h"
#include "host.h"
#include "pool.h"
#include "probe_values.h"

namespace engine::host {
namespace {

// Serializes the converted argument back to JSON text, so a test can compare what the host
// delivered with what it passed; every row using it declares a Json result.
template <class T>
Result<Value> echo(const T& v) {
  return value(json::toJson(v));
}

// Matches the name against kindName of each of the seven listed kinds and fails with the first
// match; a name matching none, such as "Nope", falls back to ErrorKind::Git with the same message.
Result<Value> failWith(const std::string& kind, const std::string& message) {
  for (auto k : {ErrorKind::NotARepository, ErrorKind::NotFound, ErrorKind::InvalidArgument, ErrorKind::Git,
                 ErrorKind::Io, ErrorKind::Cancelled, ErrorKind::Unsupported})
    if (kindName(k) == kind) return fail(k, message);
  return fail(ErrorKind::Git, message);
}

// Work waiting on the gate occupies its blocking thread until the gate opens;
// shared by every environment of the process.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  // Read and written only under the lock; waiters block while it is false.
  bool open = false;
  // Calls currently blocked at the gate, so a test can wait until its work has really arrived
  // before opening.
  std::uint32_t waiting = 0;
  // Calls that have got through since the process started; it is never reset, so tests compare it
  // before and after.
  std::uint32_t passed = 0;
};

// Allocated once and never freed, so no static destructor runs on it while a blocking thread may
// still be waiting at process exit.
Gate& gate() {
  static Gate* g = new Gate();
  return *g;
}

// Registers itself and waits in one locked section, so gateWaiting never misses a call that is
// about to block. The predicate form rechecks open after every wakeup, and a call arriving while
// the gate is open passes straight through. The counters move together under the lock, so waiting
// plus passed counts every call that arrived.
Result<Value> waitAtGate(const std::string& label) {
  Gate& g = gate();
  std::unique_lock guard(g.lock);
  ++g.waiting;
  g.changed.notify_all();
  g.changed.wait(guard, [&] { return g.open; });
  --g.waiting;
  ++g.passed;
  return value(label);
}

// Opening wakes every waiter; closing affects only later arrivals, because calls already woken
// have left the wait.
void setGate(bool open) {
  Gate& g = gate();
  std::lock_guard guard(g.lock);
  g.open = open;
  g.changed.notify_all();
}

// One accessor for both counters, read under the lock so the value matches a consistent gate
// state.
std::uint32_t gateCount(bool waiting) {
  Gate& g = gate();
  std::lock_guard guard(g.lock);
  return waiting ? g.waiting : g.passed;
}

// Background work that runs until its call is cancelled, as a long engine
// loop does; counts the calls that started, so that a test sees which ran.
std::atomic<std::uint32_t> spinsStarted{0};

// Counted before the loop, so a test sees a call that started even if it was cancelled at once. It
// polls the call's cancellation every millisecond and otherwise never finishes; the only answer is
// the cancelled error.
Result<Value> spin() {
  ++spinsStarted;
  while (!callCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return cancelledError();
}

// The cost rule of `decidedSpin`: its JSON text says the lane.
api::Cost laneFromText(const json::Value& params) {
  // Only an object whose "background" member is the boolean true selects Background;
  // {"background":true} gives Background, while {"background":"yes"}, a missing member or a
  // non-object gives Interactive.
  auto m = params.IsObject() ? params.FindMember("background") : params.MemberEnd();
  bool background = params.IsObject() && m != params.MemberEnd() && m->value.IsBool() && m->value.GetBool();
  return background ? api::Cost::Background : api::Cost::Interactive;
}

// Built by hand: every part is a number from to_string or a true/false literal, so the text needs
// no escaping.
Result<Value> statsJson() {
  HostStats s = hostStats();
  return value("{\"environments\":" + std::to_string(s.environments) +
               ",\"poolsCreated\":" + std::to_string(s.poolsCreated) +
               ",\"poolRunning\":" + (s.poolRunning ? "true" : "false") +
               ",\"poolThreads\":" + std::to_string(s.poolThreads) +
               ",\"backgroundLimit\":" + std::to_string(BlockingPool::defaultBackgroundLimit()) + "}");
}

using K = ArgKind;
using R = ResultKind;

// Each table gives the names and kinds the host converts before the call; the accessors read by
// index and kind, so a row's lambda must read its arguments in exactly this order. Single integers
// are passed as one-element IntegerArray lists.
constexpr ArgInfo kEchoStringArgs[] = {{"value", K::String}};
constexpr ArgInfo kEchoOptionalStringArgs[] = {{"value", K::OptionalString}};
constexpr ArgInfo kEchoBooleanArgs[] = {{"value", K::Boolean}};
constexpr ArgInfo kEchoStringArrayArgs[] = {{"value", K::StringArray}};
constexpr ArgInfo kEchoOptionalStringArrayArgs[] = {{"value", K::OptionalStringArray}};
constexpr ArgInfo kEchoIntegerArrayArgs[] = {{"value", K::IntegerArray}};
constexpr ArgInfo kEchoMixedArgs[] = {{"text", K::String}, {"flag", K::Boolean}, {"numbers", K::IntegerArray}, {"names", K::OptionalStringArray}};
constexpr ArgInfo kEchoStringNowArgs[] = {{"value", K::String}};
constexpr ArgInfo kTextResultArgs[] = {{"value", K::String}};
constexpr ArgInfo kOptionalTextResultArgs[] = {{"value", K::OptionalString}};
constexpr ArgInfo kListResultArgs[] = {{"value", K::StringArray}};
constexpr ArgInfo kCountResultArgs[] = {{"value", K::IntegerArray}};
constexpr ArgInfo kCountNowArgs[] = {{"value", K::IntegerArray}};
constexpr ArgInfo kSizeArgs[] = {{"bytes", K::IntegerArray}};

// An answer of the given size, as a row named like the engine's `request`
// (which answers its failures instead of rejecting) and as any other row.
Result<Value> answerOfSize(const Args& a) {
  // Reads the first element as the length; [3] gives "xxx".
  return value(std::string(static_cast<std::size_t>(integerListArg(a, 0).at(0)), 'x'));
}
constexpr ArgInfo kFailWithArgs[] = {{"kind", K::String}, {"message", K::String}};
constexpr ArgInfo kFailNowArgs[] = {{"kind", K::String}, {"message", K::String}};
constexpr ArgInfo kThrowInWorkArgs[] = {{"message", K::String}};
constexpr ArgInfo kWaitAtGateArgs[] = {{"label", K::String}};
constexpr ArgInfo kDecidedSpinArgs[] = {{"label", K::String}, {"options", K::JsonText}};

// Every probe row shares the same fixed flags and differs only in name, mode, arguments, result
// kind, call and cost, which defaults to the interactive lane.
constexpr Operation probeRow(std::string_view name, std::span<const ArgInfo> args, Mode mode, ResultKind result,
                             api::ExportCall call, api::Cost cost = api::Cost::Interactive) {
  return Operation{name, true, false, false, mode, args, {}, result, cost, call, nullptr};
}

// An async string row whose lane is chosen per call by laneFromText from its JSON text argument,
// in place of the fixed cost.
constexpr Operation decidedRow(std::string_view name, std::span<const ArgInfo> args, api::ExportCall call) {
  Operation row = probeRow(name, args, Mode::Async, ResultKind::String, call);
  row.decide = laneFromText;
  return row;
}

// Answers its size argument as an error answer would be, like the engine's
// `request`: failures resolve as values.
constexpr Operation errorsAsValuesRow(std::string_view name, std::span<const ArgInfo> args, api::ExportCall call) {
  // The same work as an ordinary Json row, with only errorsAsValues set, so tests can compare both
  // ways of answering one call.
  Operation row = probeRow(name, args, Mode::Async, ResultKind::Json, call);
  row.errorsAsValues = true;
  return row;
}

// Sync twins (echoStringNow, countNow, failNow) run the same work as their async rows on the other
// path. throwInWork and throwUnknownInWork throw a standard and a non-standard exception;
// mismatchedResult answers a string under a Count row. The spin rows differ only in lane, and take
// a label they ignore.
constexpr Operation kProbeExports[] = {
    probeRow("echoString", kEchoStringArgs, Mode::Async, R::Json,
             [](const Args& a) { return echo(textArg(a, 0)); }),
    probeRow("echoOptionalString", kEchoOptionalStringArgs, Mode::Async, R::Json,
             [](const Args& a) { return echo(optionalTextArg(a, 0)); }),
    probeRow("echoBoolean", kEchoBooleanArgs, Mode::Async, R::Json,
             [](const Args& a) { return echo(flagArg(a, 0)); }),
    probeRow("echoStringArray", kEchoStringArrayArgs, Mode::Async, R::Json,
             [](const Args& a) { return echo(textListArg(a, 0)); }),
    probeRow("echoOptionalStringArray", kEchoOptionalStringArrayArgs, Mode::Async, R::Json,
             [](const Args& a) { return echo(optionalTextListArg(a, 0)); }),
    probeRow("echoIntegerArray", kEchoIntegerArrayArgs, Mode::Async, R::Json,
             [](const Args& a) { return echo(integerListArg(a, 0)); }),
    probeRow("echoMixed", kEchoMixedArgs, Mode::Async, R::Json,
             [](const Args& a) {
       // Built as an array in declared argument order, so one call shows how each of the four
       // kinds converted.
       return value("[" + json::toJson(textArg(a, 0)) + "," + json::toJson(flagArg(a, 1)) + "," +
       json::toJson(integerListArg(a, 2)) + "," + json::toJson(optionalTextListArg(a, 3)) + "]");
       }),
    probeRow("echoStringNow", kEchoStringNowArgs, Mode::Sync, R::Json,
             [](const Args& a) { return echo(textArg(a, 0)); }),
    probeRow("textResult", kTextResultArgs, Mode::Async, R::String,
             [](const Args& a) { return value(textArg(a, 0)); }),
    probeRow("optionalTextResult", kOptionalTextResultArgs, Mode::Async, R::OptionalString,
             [](const Args& a) { return value(optionalTextArg(a, 0)); }),
    probeRow("listResult", kListResultArgs, Mode::Async, R::StringArray,
             [](const Args& a) { return value(textListArg(a, 0)); }),
    probeRow("countResult", kCountResultArgs, Mode::Async, R::Count,
             [](const Args& a) { return value(static_cast<std::uint32_t>(integerListArg(a, 0).at(0))); }),
    probeRow("nothingResult", {}, Mode::Async, R::Nothing,
             [](const Args&) { return nothing(); }),
    probeRow("countNow", kCountNowArgs, Mode::Sync, R::Count,
             [](const Args& a) { return value(static_cast<std::uint32_t>(integerListArg(a, 0).at(0))); }),
    probeRow("failWith", kFailWithArgs, Mode::Async, R::Json,
             [](const Args& a) { return failWith(textArg(a, 0), textArg(a, 1)); }),
    probeRow("failNow", kFailNowArgs, Mode::Sync, R::Json,
             [](const Args& a) { return failWith(textArg(a, 0), textArg(a, 1)); }),
    probeRow("throwInWork", kThrowInWorkArgs, Mode::Async, R::Json,
             [](const Args& a) -> Result<Value> { throw std::runtime_error(textArg(a, 0)); }),
    probeRow("throwUnknownInWork", {}, Mode::Async, R::Json,
             [](const Args&) -> Result<Value> { throw 42; }),
    probeRow("mismatchedResult", {}, Mode::Async, R::Count,
             [](const Args&) { return value(std::string("not a count")); }),
    probeRow("waitAtGate", kWaitAtGateArgs, Mode::Async, R::String,
             [](const Args& a) { return waitAtGate(textArg(a, 0)); }),
    probeRow("openGate", {}, Mode::Sync, R::Nothing,
             [](const Args&) { setGate(true); return nothing(); }),
    probeRow("closeGate", {}, Mode::Sync, R::Nothing,
             [](const Args&) { setGate(false); return nothing(); }),
    probeRow("gateWaiting", {}, Mode::Sync, R::Count,
             [](const Args&) { return value(gateCount(true)); }),
    probeRow("gatePassed", {}, Mode::Sync, R::Count,
             [](const Args&) { return value(gateCount(false)); }),
    errorsAsValuesRow("answerOrErrorOfSize", kSizeArgs, answerOfSize),
    probeRow("textOfSize", kSizeArgs, Mode::Async, R::String, answerOfSize),
    probeRow("hostStats", {}, Mode::Sync, R::Json,
             [](const Args&) { return statsJson(); }),
    probeRow("spin", kWaitAtGateArgs, Mode::Async, R::String,
             [](const Args&) { return spin(); }, api::Cost::Background),
    probeRow("interactiveSpin", kWaitAtGateArgs, Mode::Async, R::String,
             [](const Args&) { return spin(); }),
    probeRow("spinsStarted", {}, Mode::Sync, R::Count,
             [](const Args&) { return value(spinsStarted.load()); }),
    decidedRow("decidedSpin", kDecidedSpinArgs, [](const Args&) { return spin(); }),
};

}  // namespace

// Exposes the table to the module definition below.
std::span<const Operation> probeRows() { return kProbeExports; }

}  // namespace engine::host

// env and exports are supplied by the macro; each row of the table becomes a function on exports.
NAPI_MODULE_INIT() { return engine::host::defineModule(env, exports, engine::host::probeRows()); }

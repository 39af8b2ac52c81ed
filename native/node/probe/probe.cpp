// A test-only module over the same host machinery as the engine module. Its
// functions echo their converted arguments, produce each result kind and each
// kind of failure, and hold work on a blocking thread until released, so that
// the node:test suites can reach what no engine function does yet.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "host.h"
#include "base/json.h"

namespace engine::host {
namespace {

template <class T>
Result<Value> echo(const T& v) {
  return value(json::toJson(v));
}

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
  bool open = false;
  std::uint32_t waiting = 0;
  std::uint32_t passed = 0;
};

Gate& gate() {
  static Gate* g = new Gate();
  return *g;
}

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

void setGate(bool open) {
  Gate& g = gate();
  std::lock_guard guard(g.lock);
  g.open = open;
  g.changed.notify_all();
}

std::uint32_t gateCount(bool waiting) {
  Gate& g = gate();
  std::lock_guard guard(g.lock);
  return waiting ? g.waiting : g.passed;
}

Result<Value> statsJson() {
  HostStats s = hostStats();
  return value("{\"environments\":" + std::to_string(s.environments) +
               ",\"poolsCreated\":" + std::to_string(s.poolsCreated) +
               ",\"poolRunning\":" + (s.poolRunning ? "true" : "false") +
               ",\"poolThreads\":" + std::to_string(s.poolThreads) + "}");
}

using K = ArgKind;
using R = ResultKind;

constexpr Export kProbeExports[] = {
    {"echoString", "echo_string", {{"value", K::String}}, Mode::Async, R::Json,
     [](const Args& a) { return echo(textArg(a, 0)); }},
    {"echoOptionalString", "echo_optional_string", {{"value", K::OptionalString}}, Mode::Async, R::Json,
     [](const Args& a) { return echo(optionalTextArg(a, 0)); }},
    {"echoBoolean", "echo_boolean", {{"value", K::Boolean}}, Mode::Async, R::Json,
     [](const Args& a) { return echo(flagArg(a, 0)); }},
    {"echoStringArray", "echo_string_array", {{"value", K::StringArray}}, Mode::Async, R::Json,
     [](const Args& a) { return echo(textListArg(a, 0)); }},
    {"echoOptionalStringArray", "echo_optional_string_array", {{"value", K::OptionalStringArray}}, Mode::Async,
     R::Json, [](const Args& a) { return echo(optionalTextListArg(a, 0)); }},
    {"echoIntegerArray", "echo_integer_array", {{"value", K::IntegerArray}}, Mode::Async, R::Json,
     [](const Args& a) { return echo(integerListArg(a, 0)); }},
    {"echoMixed", "echo_mixed",
     {{"text", K::String}, {"flag", K::Boolean}, {"numbers", K::IntegerArray}, {"names", K::OptionalStringArray}},
     Mode::Async, R::Json,
     [](const Args& a) {
       return value("[" + json::toJson(textArg(a, 0)) + "," + json::toJson(flagArg(a, 1)) + "," +
                    json::toJson(integerListArg(a, 2)) + "," + json::toJson(optionalTextListArg(a, 3)) + "]");
     }},
    {"echoStringNow", "echo_string_now", {{"value", K::String}}, Mode::Sync, R::Json,
     [](const Args& a) { return echo(textArg(a, 0)); }},

    {"textResult", "text_result", {{"value", K::String}}, Mode::Async, R::String,
     [](const Args& a) { return value(textArg(a, 0)); }},
    {"optionalTextResult", "optional_text_result", {{"value", K::OptionalString}}, Mode::Async, R::OptionalString,
     [](const Args& a) { return value(optionalTextArg(a, 0)); }},
    {"listResult", "list_result", {{"value", K::StringArray}}, Mode::Async, R::StringArray,
     [](const Args& a) { return value(textListArg(a, 0)); }},
    {"countResult", "count_result", {{"value", K::IntegerArray}}, Mode::Async, R::Count,
     [](const Args& a) { return value(static_cast<std::uint32_t>(integerListArg(a, 0).at(0))); }},
    {"nothingResult", "nothing_result", {}, Mode::Async, R::Nothing, [](const Args&) { return nothing(); }},
    {"countNow", "count_now", {{"value", K::IntegerArray}}, Mode::Sync, R::Count,
     [](const Args& a) { return value(static_cast<std::uint32_t>(integerListArg(a, 0).at(0))); }},

    {"failWith", "fail_with", {{"kind", K::String}, {"message", K::String}}, Mode::Async, R::Json,
     [](const Args& a) { return failWith(textArg(a, 0), textArg(a, 1)); }},
    {"failNow", "fail_now", {{"kind", K::String}, {"message", K::String}}, Mode::Sync, R::Json,
     [](const Args& a) { return failWith(textArg(a, 0), textArg(a, 1)); }},
    {"throwInWork", "throw_in_work", {{"message", K::String}}, Mode::Async, R::Json,
     [](const Args& a) -> Result<Value> { throw std::runtime_error(textArg(a, 0)); }},
    {"throwUnknownInWork", "throw_unknown_in_work", {}, Mode::Async, R::Json,
     [](const Args&) -> Result<Value> { throw 42; }},
    {"mismatchedResult", "mismatched_result", {}, Mode::Async, R::Count,
     [](const Args&) { return value(std::string("not a count")); }},

    {"waitAtGate", "wait_at_gate", {{"label", K::String}}, Mode::Async, R::String,
     [](const Args& a) { return waitAtGate(textArg(a, 0)); }},
    {"openGate", "open_gate", {}, Mode::Sync, R::Nothing, [](const Args&) { setGate(true); return nothing(); }},
    {"closeGate", "close_gate", {}, Mode::Sync, R::Nothing, [](const Args&) { setGate(false); return nothing(); }},
    {"gateWaiting", "gate_waiting", {}, Mode::Sync, R::Count, [](const Args&) { return value(gateCount(true)); }},
    {"gatePassed", "gate_passed", {}, Mode::Sync, R::Count, [](const Args&) { return value(gateCount(false)); }},
    {"hostStats", "host_stats", {}, Mode::Sync, R::Json, [](const Args&) { return statsJson(); }},
};

}  // namespace
}  // namespace engine::host

NAPI_MODULE_INIT() { return engine::host::defineModule<engine::host::kProbeExports>(env, exports); }

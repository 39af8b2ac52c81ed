#include "api/cost.h"

#include <string>
#include <variant>

#include "api/dispatch.h"
#include "history/log.h"

namespace engine::api {

namespace {

// A page is interactive when the walk stops near its cap: a bounded page,
// newest first by committer date or in topological order, with no author or
// path filter (a filter may walk the whole history to fill the page). Author
// date order reads the whole history before the first row.
Cost pageCost(std::uint32_t maxCommits, bool filtered, CommitOrdering ordering) {
  if (maxCommits > kInteractivePageLimit || filtered || ordering == CommitOrdering::AuthorDate)
    return Cost::Background;
  return Cost::Interactive;
}

}  // namespace

Cost graphPageCost(const json::Value& value) {
  auto options = json::decodeRecord<LogOptions>(value);
  if (!options) return Cost::Interactive;
  return pageCost(options->maxCommits, options->authors.has_value() || !options->filterPaths.empty(),
                  options->commitOrdering);
}

Cost graphMethodCost(const json::Value& value) {
  auto options = json::decodeRecord<GraphOptions>(value);
  if (!options) return Cost::Interactive;
  return pageCost(options->maxCommits, options->authors.has_value() || !options->paths.empty(), options->ordering);
}

// The method the dispatcher would run, read the way the dispatcher reads it.
Cost envelopeCost(const json::Value& value) {
  Envelope envelope = readEnvelope(value);
  const Operation* method = findMethod(envelope.method);
  if (method == nullptr) return Cost::Interactive;  // answered at once with an error
  if (method->decide == nullptr) return method->cost;
  // Absent or null params decode as an empty object, as the dispatcher does.
  json::Document empty(rapidjson::kObjectType);
  bool given = envelope.params != nullptr && !envelope.params->IsNull();
  return method->decide(given ? *envelope.params : static_cast<const json::Value&>(empty));
}

Cost callCost(const Operation& row, const Args& args) {
  if (row.decide == nullptr) return row.cost;
  const std::string* text = args.size() > 1 ? std::get_if<std::string>(&args[1]) : nullptr;
  if (text == nullptr) return Cost::Interactive;
  auto doc = json::parse(*text);
  if (!doc) return Cost::Interactive;
  return row.decide(*doc);
}

}  // namespace engine::api

// What a call costs, decided in one place from the operation and its decoded
// parameters. Interactive calls (a graph page, references, status, details,
// one diff, one file) must answer while the user waits; background calls
// (searches, statistics, heatmaps, counts, filtered or whole-history walks,
// Gerrit chains, very large pages) may take seconds. The host runs the two
// on separate threads so that an interactive call never waits behind
// background work.
#pragma once

#include "api/operations.h"
#include "base/json.h"

namespace engine::api {

// The cost of one call of row with its converted arguments. Rows whose cost
// depends on their parameters decide it from the JSON value of their JSON
// text argument (the options record, or the envelope of `request`, whose
// method then decides from its params). Text that does not decode makes the
// call interactive: it fails at once.
Cost callCost(const Operation& row, const Args& args);

// The rules of the rows that decide by their parameters.
Cost graphPageCost(const json::Value& logOptions);
Cost graphMethodCost(const json::Value& graphOptions);
Cost envelopeCost(const json::Value& envelope);

// Pages above this many commits are background work.
inline constexpr std::uint32_t kInteractivePageLimit = 5000;

}  // namespace engine::api

// The review state of one Gerrit change from the commits of its NoteDb meta
// chain: each commit's message read as one update (patch set, status, votes,
// work in progress), and the updates folded into a summary. Pure text work;
// reading the chain is notedb.cpp's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "gerrit/patterns.h"

namespace engine {

struct GerritLabel {
  std::string name;
  std::int32_t value = 0;
};

struct GerritEvent {
  std::string type;            // comment, vote, created, wip, patchset, merged, abandoned, ready, restored
  std::uint32_t patchset = 0;  // never 0 in an answer
  std::string reviewer;
  std::optional<std::vector<GerritLabel>> labels;  // only on votes
  std::int64_t timestamp = 0;
  std::string raw;      // the subject, trimmed
  std::string rawFull;  // the whole message
};

struct GerritMeta {
  std::int64_t change = 0;
  std::uint32_t patchset = 0;
  std::int32_t codeReview = 0;
  std::int32_t verified = 0;
  std::string status;
  bool wip = false;
  std::string headHash;
  std::vector<GerritEvent> events;  // newest first
  std::optional<std::string> url;
};

// One commit of a meta chain, as text.
struct MetaCommit {
  std::string committerName;
  std::string message;
  std::int64_t committerTime = 0;
};

// What one meta commit says about its change.
struct MetaUpdate {
  GerritEvent event;
  std::optional<std::string> status;
  std::optional<bool> wip;
  std::optional<std::string> patchSetCommit;
};

// The update a meta commit describes; nothing when it names no patch set.
std::optional<MetaUpdate> metaUpdate(const MetaCommit& commit, PatternMatcher& matcher);

// The summary of a change from its meta commits, newest first; nothing when
// there are no commits or no commit of the latest patch set can be found.
// url is left unset.
std::optional<GerritMeta> summariseChange(std::int64_t change, const std::vector<MetaCommit>& commits,
                                          PatternMatcher& matcher);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(GerritLabel, field("name", &GerritLabel::name), field("value", &GerritLabel::value));
ENGINE_RECORD(GerritEvent, field("type", &GerritEvent::type), field("patchset", &GerritEvent::patchset),
              field("reviewer", &GerritEvent::reviewer), fieldOmittedWhenNull("labels", &GerritEvent::labels),
              field("timestamp", &GerritEvent::timestamp), field("raw", &GerritEvent::raw),
              field("rawFull", &GerritEvent::rawFull));
ENGINE_RECORD(GerritMeta, field("change", &GerritMeta::change), field("patchset", &GerritMeta::patchset),
              field("codeReview", &GerritMeta::codeReview), field("verified", &GerritMeta::verified),
              field("status", &GerritMeta::status), field("wip", &GerritMeta::wip),
              field("headHash", &GerritMeta::headHash), field("events", &GerritMeta::events),
              field("url", &GerritMeta::url));
}  // namespace engine::json

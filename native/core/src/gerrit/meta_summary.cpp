/*
 * Reads the review state of one Gerrit change out of the messages of its meta commits. metaUpdate
 * turns one message into an update: it splits the message into lines, takes the trimmed first line
 * as the subject, reads the footers, lets a patch set number in the subject override the footer's,
 * gathers labels and classifies the event. A commit that ends up with no patch set number is
 * dropped. summariseChange folds the updates in the given order (newest first, per the header):
 * the highest patch set, its commit, the first status and work-in-progress flag seen, and the
 * strongest votes. One PatternMatcher is passed through every call, so its time budget covers all
 * of them together.
 */
#include "gerrit/meta_summary.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "base/text.h"

namespace engine {

namespace {

using P = GerritPattern;

// Lines split at LF, one CR before each LF dropped.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) {
      // Text that ends in LF yields a final empty line, and empty text yields one empty line, so
      // lines.front() in metaUpdate always exists.
      lines.push_back(text.substr(pos));
      return lines;
    }
    // A CR is dropped only when the line holds at least one byte before the LF: "a\r\nb" gives "a"
    // and "b".
    std::size_t end = eol > pos && text[eol - 1] == '\r' ? eol - 1 : eol;
    lines.push_back(text.substr(pos, end - pos));
    pos = eol + 1;
  }
}

// A captured decimal number: ASCII digits with an optional leading + (or -
// where T is signed). Anything else, including a value too wide for T (or a
// Unicode digit that \d accepted), reads as 0.
template <class T>
T readNumber(std::string_view text) {
  // from_chars takes a leading '-' for signed T but never a '+', so the '+' is stripped here; the
  // digit check keeps "+-3" from reading as -3.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  }
  T value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing bytes ("12a") or a value out of range for T ("99999999999" as int32) give 0.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

struct ParsedMessage {
  std::vector<std::string_view> lines;
  std::string_view subject;
};

// Footer lines in order, a later match replacing an earlier one.
void readFooters(const ParsedMessage& message, PatternMatcher& m, MetaUpdate& update, std::uint32_t& patchset) {
  for (std::string_view line : message.lines) {
    std::string_view trimmed = trimUnicodeSpace(line);
    if (trimmed.empty()) continue;
    // A footer that reads as 0 leaves patchset at 0, and the update is dropped later unless the
    // subject or classify supplies a number.
    if (auto g = m.find(P::PatchSetFooter, trimmed)) patchset = readNumber<std::uint32_t>(g->group1);
    if (auto g = m.find(P::StatusFooter, trimmed)) update.status = std::string(g->group1);
    if (auto g = m.find(P::CommitFooter, trimmed)) update.patchSetCommit = std::string(g->group1);
    // wip stays unset unless a footer names it, so a later "false" is kept as false rather than as
    // absent.
    if (auto g = m.find(P::WipFooter, trimmed)) update.wip = g->group1 == "true";
  }
}

std::optional<std::string> mergedBy(const ParsedMessage& message, PatternMatcher& m) {
  for (std::string_view line : message.lines) {
    // Unlike the footers, the first MergedBy line wins.
    if (auto g = m.find(P::MergedBy, trimUnicodeSpace(line))) return std::string(trimUnicodeSpace(g->group1));
  }
  return std::nullopt;
}

std::vector<GerritLabel> readLabels(std::string_view message, std::string_view subject, PatternMatcher& m) {
  std::vector<GerritLabel> labels;
  // The whole message is searched, not line by line; LabelFooter's (?m) lets ^ match at each line
  // start.
  m.forEach(P::LabelFooter, message, [&](const PatternGroups& g) {
    labels.push_back({std::string(g.group1), readNumber<std::int32_t>(g.group2)});
  });
  // A subject vote such as "Patch Set 2: Code-Review+2" is added only when no footer already named
  // that label.
  if (auto g = m.find(P::SubjectVote, subject)) {
    bool known = false;
    for (const GerritLabel& label : labels) known = known || label.name == g->group1;
    if (!known) labels.push_back({std::string(g->group1), readNumber<std::int32_t>(g->group2)});
  }
  return labels;
}

// The event type by the first rule that applies; adjusts status,
// work-in-progress and patch set as the rule says.
void classify(std::string_view subject, PatternMatcher& m, MetaUpdate& update, std::uint32_t& patchset) {
  GerritEvent& event = update.event;
  auto statusIs = [&](std::string_view s) { return update.status && *update.status == s; };
  // Any label makes the event a vote before any subject rule is tried, so a "Create change"
  // carrying a Label footer is a vote.
  if (event.labels) {
    event.type = "vote";
  } else if (m.matches(P::CreateChange, subject)) {
    event.type = "created";
    // Forcing 1 here lets a creation whose message names no number survive the patchset check in
    // metaUpdate.
    patchset = 1;
  } else if (m.matches(P::StartWip, subject)) {
    event.type = "wip";
    update.wip = true;
  } else if (m.matches(P::UploadedPatchSet, subject)) {
    event.type = "patchset";
  } else if (m.matches(P::MergedSubject, subject) || statusIs("merged")) {
    event.type = "merged";
    update.status = "merged";
  } else if (m.matches(P::Abandoned, subject) || statusIs("abandoned")) {
    event.type = "abandoned";
    update.status = "abandoned";
  } else if (m.matches(P::ReadyForReview, subject)) {
    event.type = "ready";
    update.wip = false;
    if (m.matches(P::RestorePrefix, subject)) update.status = "new";
  } else if (m.matches(P::RestoredSuffix, subject) || m.matches(P::RestoredExact, subject)) {
    event.type = "restored";
    update.status = "new";
  } else if (statusIs("new") && m.matches(P::Unabor, subject)) {
    event.type = "restored";
  } else if (update.wip == true) {
    event.type = "wip";
  } else if (m.matches(P::Rebase, subject) || m.matches(P::PatchSetRebase, subject) ||
             m.matches(P::UploadedPrefix, subject)) {
    event.type = "patchset";
  }
}

// Of the labels named `name` on votes, newest first: the value of the largest
// magnitude, the newest winning ties; 0 when there is none.
std::int32_t strongestVote(const std::vector<MetaUpdate>& updates, std::string_view name) {
  std::int32_t best = 0;
  // Starting at -1 lets a 0 vote be taken; the strict > keeps the newest of equal magnitudes: +2
  // newer than -2 gives +2.
  std::int64_t bestMagnitude = -1;
  for (const MetaUpdate& update : updates) {
    if (update.event.type != "vote" || !update.event.labels) continue;
    for (const GerritLabel& label : *update.event.labels) {
      // Widening first keeps the absolute value of INT32_MIN from overflowing.
      std::int64_t magnitude = std::llabs(static_cast<long long>(label.value));
      if (label.name == name && magnitude > bestMagnitude) {
        best = label.value;
        bestMagnitude = magnitude;
      }
    }
  }
  return best;
}

// The commit of the latest patch set: from the updates (newest first, the
// first one naming a commit for that number), else the first Commit: footer
// anywhere in the chain.
std::optional<std::string> headHash(const std::vector<MetaUpdate>& updates, std::uint32_t latest,
                                    const std::vector<MetaCommit>& commits, PatternMatcher& m) {
  for (const MetaUpdate& update : updates)
    if (update.event.patchset == latest && update.patchSetCommit) return *update.patchSetCommit;
  // CommitFooter's (?m) finds a Commit: line anywhere in a whole message.
  for (const MetaCommit& commit : commits)
    if (auto g = m.find(P::CommitFooter, commit.message)) return std::string(g->group1);
  return std::nullopt;
}

}  // namespace

std::optional<MetaUpdate> metaUpdate(const MetaCommit& commit, PatternMatcher& m) {
  ParsedMessage message;
  message.lines = splitLines(commit.message);
  message.subject = trimUnicodeSpace(message.lines.front());

  MetaUpdate update;
  GerritEvent& event = update.event;
  event.type = "comment";
  event.reviewer = commit.committerName;
  event.timestamp = commit.committerTime;

  std::uint32_t patchset = 0;
  readFooters(message, m, update, patchset);
  // A number in the subject replaces one read from a Patch-set footer.
  if (auto g = m.find(P::PatchSetSubject, message.subject)) patchset = readNumber<std::uint32_t>(g->group1);
  else if (auto u = m.find(P::UploadedNumbered, message.subject)) patchset = readNumber<std::uint32_t>(u->group1);

  std::optional<std::string> merger = mergedBy(message, m);
  std::vector<GerritLabel> labels = readLabels(commit.message, message.subject, m);
  if (!labels.empty()) event.labels = std::move(labels);
  classify(message.subject, m, update, patchset);

  // This check comes after classify because a creation sets the number there.
  if (patchset == 0) return std::nullopt;
  event.patchset = patchset;
  if (merger) {
    event.reviewer = std::move(*merger);
  } else if (event.type == "merged") {
    // Submitted-by is consulted only for merged events and only when no MergedBy line named
    // someone.
    if (auto g = m.find(P::SubmittedBy, commit.message)) event.reviewer = std::string(trimUnicodeSpace(g->group1));
  }
  event.raw = std::string(message.subject);
  event.rawFull = commit.message;
  return update;
}

std::optional<GerritMeta> summariseChange(std::int64_t change, const std::vector<MetaCommit>& commits,
                                          PatternMatcher& m) {
  if (commits.empty()) return std::nullopt;
  std::vector<MetaUpdate> updates;
  updates.reserve(commits.size());
  for (const MetaCommit& commit : commits)
    if (auto update = metaUpdate(commit, m)) updates.push_back(std::move(*update));

  GerritMeta meta;
  meta.change = change;
  // meta.patchset starts at 0 and takes the largest number seen.
  for (const MetaUpdate& update : updates) meta.patchset = std::max(meta.patchset, update.event.patchset);

  auto hash = headHash(updates, meta.patchset, commits, m);
  if (!hash) return std::nullopt;
  meta.headHash = std::move(*hash);

  meta.status = "new";
  // The first update that names a status is the newest one; with none, the change stays "new".
  for (const MetaUpdate& update : updates)
    if (update.status) { meta.status = *update.status; break; }
  for (const MetaUpdate& update : updates)
    if (update.wip) { meta.wip = *update.wip; break; }
  meta.codeReview = strongestVote(updates, "Code-Review");
  meta.verified = strongestVote(updates, "Verified");

  meta.events.reserve(updates.size());
  // Events are moved out of updates, which are not read again after this.
  for (MetaUpdate& update : updates) meta.events.push_back(std::move(update.event));
  return meta;
}

}  // namespace engine

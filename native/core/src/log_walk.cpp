/*
 * Turns tip texts into commit ids, walks the history reachable from them, optionally keeps only
 * commits matching an author pattern or changing given paths, then orders and truncates the
 * result. resolveTipObjects removes repeated tips and keeps any commit object it had to read, so
 * generalWalk can queue it without reading it again. walkFrom uses authorDateTraversal for
 * unfiltered author-date ordering and generalWalk otherwise. Both fill a Collection whose flat
 * parent arrays orderAndCut converts to positions for orderCollected. Under a path filter,
 * generalWalk replaces each accepted commit's parents with its nearest accepted ancestors through
 * rewriteParents. selectGraphCommits asks for one commit more than maxCommits to learn whether
 * more exist, then adds gerrit ref commits the walk did not return.
 */
#include "log_walk.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "git.h"
#include "oid_map.h"
#include "text.h"

namespace engine {

namespace {

constexpr std::string_view kWalkContext = "Could not walk the commit graph";
constexpr std::string_view kTreeContext = "Could not read the commit tree";
constexpr std::string_view kAuthorContext = "Could not decode the commit author";

// In filter mode the walk may have to look far for enough matches; this
// bounds the work of one request.
constexpr std::uint64_t kFilterModeCap = 250000;
// Without filters the ordering step gets more commits than it returns, so
// that late-arriving children of skewed clocks still sort above parents.
constexpr std::uint64_t kMinimumCollected = 256;

// Only the cause's message survives: whatever kind the cause had, the result is a Git error
// reading "<context>: <cause message>".
std::unexpected<EngineError> wrapped(std::string_view context, const EngineError& cause) {
  return fail(ErrorKind::Git, std::string(context) + ": " + cause.message);
}

// Yields 0 both for an absent header and for one parseSignature rejects, so such commits count as
// the oldest in every time-keyed queue below.
std::int64_t signatureTime(const std::optional<std::string_view>& header) {
  if (!header) return 0;
  auto sig = parseSignature(*header);
  return sig ? sig->time : 0;
}

// commitParents without a copy: the walk reads the parents of every commit.
std::span<const git_oid> parentsOf(const CommitObject& c, const ShallowSet& shallow, bool firstParent) {
  // A commit listed as shallow is treated as parentless, so walks stop at the shallow boundary.
  // The empty() test skips the lookup in ordinary repositories.
  if (!shallow.empty() && shallow.contains(c.id)) return {};
  std::span<const git_oid> all(c.parents);
  if (firstParent && all.size() > 1) return all.first(1);
  return all;
}

// The committer header as parseCommitBytes finds it (the first one), without
// parsing the rest: the walk needs only the time of most commits it queues.
std::optional<std::string_view> committerHeader(std::string_view bytes) {
  // Scans header lines only, stopping at the blank line before the message, so a "committer" line
  // in the message body is never taken. The key must be followed by a space or end the line:
  // "committer A <a> 5 +0000" gives "A <a> 5 +0000", a line that is exactly "committer" gives an
  // empty view, and "committerx ..." is not matched.
  constexpr std::string_view key = "committer";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t eol = bytes.find('\n', pos);
    std::size_t end = eol == std::string_view::npos ? bytes.size() : eol;
    std::string_view line = bytes.substr(pos, end - pos);
    if (line.empty()) break;
    if (line.starts_with(key) && (line.size() == key.size() || line[key.size()] == ' '))
      return line.size() == key.size() ? std::string_view() : line.substr(key.size() + 1);
    pos = eol == std::string_view::npos ? bytes.size() : eol + 1;
  }
  return std::nullopt;
}

// The view points into the object's own buffer and is valid only while that object is alive.
std::string_view objectBytes(const git::OdbObject& o) {
  return std::string_view(static_cast<const char*>(git_odb_object_data(o.get())), git_odb_object_size(o.get()));
}

// A tip and, when resolving it meant reading the commit anyway, the object
// read, which the walk then takes over instead of reading it again.
struct ResolvedTip {
  git_oid id;
  // Null when the tip was resolved by name; the walk then reads the commit itself.
  git::OdbObject object;
};

// Tip texts are mostly full ids of commits taken from the reference listing:
// one read of the object answers whether it is a commit and gives the walk
// its bytes. The rest (tags, names) go through full resolution.
std::optional<ResolvedTip> resolveTip(RepositoryView& view, std::string_view text, const git_oid* parsed) {
  // Fast path for full ids: one read both checks the type and supplies the bytes. A failed read or
  // a non-commit object, such as an annotated tag, falls through to resolveCommit on the text.
  if (parsed != nullptr) {
    const git_oid& id = *parsed;
    if (auto odb = view.odb()) {
      git_odb_object* raw = nullptr;
      if (git_odb_read(&raw, *odb, &id) == 0) {
        git::OdbObject object(raw);
        if (git_odb_object_type(raw) == GIT_OBJECT_COMMIT) return ResolvedTip{id, std::move(object)};
      }
      git_error_clear();
    }
  }
  auto resolved = resolveCommit(view, text);
  // A tip that does not resolve is dropped rather than failing the whole request.
  if (!resolved) {
    git_error_clear();
    return std::nullopt;
  }
  return ResolvedTip{*resolved, nullptr};
}

// One tip text; listing entries carry their id already, which spares
// copying and parsing thousands of texts.
struct TipSpec {
  std::string_view text;
  // Points into the listing entry it came from, which must outlive the spec.
  const git_oid* id = nullptr;
};

// Repeats are dropped at three levels, keeping the first occurrence in order: the same full id
// (seenHex), the same name text (seenNames), and the same resolved commit (seenIds). For example,
// a branch head and HEAD on one commit give a single tip. seenNames holds views into the specs'
// texts.
std::vector<ResolvedTip> resolveTipObjects(RepositoryView& view, std::span<const TipSpec> specs) {
  // Full ids are compared as ids: two spellings of one id resolve alike.
  std::unordered_set<std::string_view> seenNames;
  FlatOidSet seenHex(specs.size());
  FlatOidSet seenIds(specs.size());
  std::vector<ResolvedTip> tips;
  tips.reserve(specs.size());
  for (const TipSpec& spec : specs) {
    git_oid hex;
    // The comma expression copies a listing id when one is given; otherwise the text is parsed as
    // a full id.
    const bool isHex = spec.id != nullptr ? (hex = *spec.id, true) : parseObjectId(spec.text, hex);
    // Repeats are skipped before resolution, so they cost no object read.
    if (isHex ? !seenHex.insert(hex) : !seenNames.insert(spec.text).second) continue;
    auto tip = resolveTip(view, spec.text, isHex ? &hex : nullptr);
    // Two different texts that name one commit keep only the first.
    if (tip && seenIds.insert(tip->id)) tips.push_back(std::move(*tip));
  }
  return tips;
}

// The specs are views into texts, which must outlive them.
std::vector<TipSpec> specsOf(std::span<const std::string> texts) {
  std::vector<TipSpec> specs;
  specs.reserve(texts.size());
  for (const std::string& t : texts) specs.push_back(TipSpec{t});
  return specs;
}

// The tips in the order they are tried (see graphTipTexts); views into the
// arguments.
std::vector<TipSpec> graphTipSpecs(const LogOptions& options, const RefListing& listing,
                                   const std::vector<StashEntry>& stashes) {
  static constexpr std::string_view kHead = "HEAD";
  std::vector<TipSpec> specs;
  const RefData& refs = listing.refData;
  // The +1 is for HEAD. gerritRefs are not counted, so the vector may grow past this reservation.
  specs.reserve(refs.heads.size() + refs.tags.size() + refs.remotes.size() + stashes.size() + 1);
  // Explicit branches replace the heads, tags, remotes and HEAD altogether. Stash bases and gerrit
  // refs are added in both cases.
  if (options.branches) {
    for (const auto& b : *options.branches) specs.push_back(TipSpec{b});
  } else {
    for (const auto& h : refs.heads) specs.push_back(TipSpec{h.hash, &h.id});
    if (options.showTags && options.showCommitsOnlyReferencedByTags)
      for (const auto& t : refs.tags) specs.push_back(TipSpec{t.hash, &t.id});
    if (options.showRemoteBranches)
      for (const auto& r : refs.remotes)
        if (r.name.find("/changes/") == std::string::npos) specs.push_back(TipSpec{r.hash, &r.id});
    // HEAD comes after the branch heads. Because a repeated commit is dropped, it adds a tip only
    // when its commit is not already among them.
    specs.push_back(TipSpec{kHead});
  }
  // A stash contributes its base commit, not the stash commit itself.
  for (const auto& s : stashes) specs.push_back(TipSpec{s.baseHash});
  if (options.gerritRefs)
    for (const auto& g : *options.gerritRefs) specs.push_back(TipSpec{g});
  return specs;
}

// ---------------------------------------------------------------------------
// Filters

class AuthorFilter {
 public:
  // Each needle is the lowercased pattern followed by " <", so a match must end where the name
  // meets the email. "ann" matches "Jo Ann <j@x>" (text "jo ann <j@x>") but not "Annie <a@x>".
  explicit AuthorFilter(const std::vector<std::string>& authors) {
    for (const auto& a : authors) needles_.push_back(lowerCaseText(lossyUtf8(a)) + " <");
  }

  // A missing or malformed author is an error that stops the walk, not a non-match.
  Result<bool> matches(const CommitObject& c) const {
    if (!c.author) return fail(ErrorKind::Git, std::string(kAuthorContext) + ": the commit has no author");
    auto sig = parseSignature(*c.author);
    if (!sig) return fail(ErrorKind::Git, std::string(kAuthorContext) + ": the author signature is malformed");
    std::string text = lossyUtf8(sig->name);
    text += " <";
    text += lossyUtf8(sig->email);
    text += '>';
    // Both the needles and the text are lowercased by the same function, so the comparison ignores
    // case.
    text = lowerCaseText(text);
    for (const auto& needle : needles_)
      if (text.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::vector<std::string> needles_;
};

// A tree read raw from the object database. Entries are scanned in place:
// a path test looks up a handful of names, so parsing every entry of every
// tree (as git_tree_lookup does) would cost more than the lookups.
struct RawTree {
  git::OdbObject object;
  // A view into object's data, kept valid by holding object in the same struct.
  std::string_view bytes;
};

struct RawEntry {
  std::uint32_t mode = 0;
  git_oid id{};
  // The mask picks the file-type bits of the mode; 040000 marks a directory entry.
  bool isTree() const { return (mode & 0170000) == 0040000; }
};

// Fails when the object database is unavailable, when the read fails, or when the id names
// something other than a tree, such as a blob found at a path.
Result<RawTree> readTree(RepositoryView& view, const git_oid& id) {
  auto odb = view.odb();
  if (!odb) return wrapped(kTreeContext, odb.error());
  git_odb_object* raw = nullptr;
  int rc = git_odb_read(&raw, *odb, &id);
  if (rc < 0) return std::unexpected(gitError(kTreeContext, rc));
  git::OdbObject object(raw);
  if (git_odb_object_type(raw) != GIT_OBJECT_TREE)
    return fail(ErrorKind::Git, std::string(kTreeContext) + ": the object " + git::oidHex(id) + " is not a tree");
  std::string_view bytes(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
  return RawTree{std::move(object), bytes};
}

// Entries are "<octal mode> <name>\0<20-byte id>"; a malformed tail ends
// the scan.
std::optional<RawEntry> findEntry(std::string_view tree, std::string_view name) {
  // A linear scan with exact name comparison; the mode is parsed only for the matching entry. For
  // "100644 a.txt\0" plus 20 id bytes, a lookup of "a.txt" gives mode 0100644. A malformed entry
  // ends the scan and is reported like an absent name.
  std::size_t i = 0;
  while (i < tree.size()) {
    std::size_t space = tree.find(' ', i);
    if (space == std::string_view::npos) return std::nullopt;
    std::size_t nul = tree.find('\0', space + 1);
    // The entry's 20-byte id must lie wholly inside the buffer before it is compared or copied.
    if (nul == std::string_view::npos || nul + 1 + GIT_OID_RAWSZ > tree.size()) return std::nullopt;
    if (tree.substr(space + 1, nul - space - 1) == name) {
      RawEntry e;
      for (std::size_t j = i; j < space; ++j) {
        char ch = tree[j];
        // A non-octal digit in the mode makes the entry count as not found.
        if (ch < '0' || ch > '7') return std::nullopt;
        e.mode = e.mode * 8 + static_cast<std::uint32_t>(ch - '0');
      }
      std::memcpy(e.id.id, tree.data() + nul + 1, GIT_OID_RAWSZ);
      return e;
    }
    i = nul + 1 + GIT_OID_RAWSZ;
  }
  return std::nullopt;
}

// Empty segments are dropped: "/a//b/" gives {"a","b"}, and "" or "/" gives none. Tracing "a/b":
// i=0, j=1 adds "a"; i=2, j=3 adds "b"; i=4 leaves the loop.
std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> components;
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) components.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return components;
}

// One filter path, split, between a commit tree and a parent tree (or none).
Result<bool> componentsChanged(RepositoryView& view, const git_oid& treeId, const RawTree& tree,
                               const git_oid* parentId, const RawTree* parentTree,
                               const std::vector<std::string>& components) {
  // No components means the whole tree: changed when there is no parent or the tree ids differ.
  if (components.empty()) return parentId == nullptr || !git_oid_equal(&treeId, parentId);
  // No tree entry has a NUL in its name: such a path is missing on both
  // sides.
  for (const auto& c : components)
    if (c.find('\0') != std::string::npos) return false;

  // ownA and ownB keep the current subtrees alive because a and b are views into their bytes.
  std::optional<RawTree> ownA, ownB;
  std::string_view a = tree.bytes;
  std::optional<std::string_view> b;
  if (parentTree) b = parentTree->bytes;
  // Becomes false once the commit side no longer has the path, so later levels look up the parent
  // side only.
  bool haveA = true;
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::optional<RawEntry> ea = haveA ? findEntry(a, components[i]) : std::nullopt;
    std::optional<RawEntry> eb = b ? findEntry(*b, components[i]) : std::nullopt;
    // Absent on both sides: unchanged.
    if (!ea && !eb) return false;
    // Equal mode and id at any level mean everything below is equal too, so deeper levels need no
    // reads.
    if (ea && eb && ea->mode == eb->mode && git_oid_equal(&ea->id, &eb->id)) return false;
    // At the last component, any remaining difference counts: added, removed, or changed in mode
    // or content.
    if (i + 1 == components.size()) return true;

    // Read both subtrees before the old ones (which the entries came from)
    // are let go.
    std::optional<RawTree> nextA, nextB;
    // Only directory entries are descended into. A blob on one side makes that side absent for
    // deeper components: with filter "a/b", a file "a" in the parent and a directory "a" holding
    // "b" in the commit count as changed.
    if (ea && ea->isTree()) {
      auto sub = readTree(view, ea->id);
      if (!sub) return std::unexpected(sub.error());
      nextA = std::move(*sub);
    }
    if (eb && eb->isTree()) {
      auto sub = readTree(view, eb->id);
      if (!sub) return std::unexpected(sub.error());
      nextB = std::move(*sub);
    }
    ownA = std::move(nextA);
    ownB = std::move(nextB);
    haveA = ownA.has_value();
    if (haveA) a = ownA->bytes;
    b = ownB ? std::optional<std::string_view>(ownB->bytes) : std::nullopt;
  }
  return false;
}

// Holds references to the view, the shallow set and generalWalk's tree map, so it must not outlive
// them. The tree map keeps growing as the walk queues more commits.
class PathFilter {
 public:
  // knownTrees: the trees of the commits that the walk has read already, so
  // that comparing with a parent rarely needs the parent read again.
  PathFilter(RepositoryView& view, const ShallowSet& shallow, const std::vector<std::string>& paths, bool firstParent,
             const FlatOidMap<git_oid>& knownTrees)
      : view_(view), shallow_(shallow), firstParent_(firstParent), knownTrees_(knownTrees) {
    // Each path is split into components once, not once per commit.
    for (const auto& p : paths) paths_.push_back(pathComponents(p));
  }

  // Accepted when the paths changed relative to every parent examined.
  Result<bool> accepts(const CommitObject& c) {
    // A commit must differ from every parent examined. A merge whose paths equal those of any
    // single parent is rejected, even if they differ from the other parents.
    auto tree = readTree(view_, c.tree);
    if (!tree) return std::unexpected(tree.error());
    std::span<const git_oid> parents = parentsOf(c, shallow_, firstParent_);
    // A root or shallow commit is compared with no tree at all, so it is accepted when any filter
    // path exists in it.
    if (parents.empty()) return changed(c.tree, *tree, nullptr, nullptr);
    for (const git_oid& p : parents) {
      std::optional<git_oid> parentTreeId;
      // The parent's tree comes from the walk's map when known, otherwise from reading the parent.
      // A parent that cannot be read is compared as if there were no parent.
      if (const git_oid* known = knownTrees_.find(p)) {
        parentTreeId = *known;
      } else if (auto parent = readCommit(view_, p)) {
        parentTreeId = parent->tree;
      } else {
        git_error_clear();
      }
      // Identical trees: no path can differ.
      if (parentTreeId && git_oid_equal(&*parentTreeId, &c.tree)) return false;
      std::optional<RawTree> parentTree;
      if (parentTreeId) {
        // An unreadable parent tree is likewise treated as no parent rather than as an error.
        if (auto read = readTree(view_, *parentTreeId)) parentTree = std::move(*read);
        else git_error_clear();
      }
      auto differs = parentTree ? changed(c.tree, *tree, &*parentTreeId, &*parentTree) : changed(c.tree, *tree, nullptr, nullptr);
      // Errors pass through; a false result for any parent rejects the commit at once.
      if (!differs) return differs;
      if (!*differs) return false;
    }
    return true;
  }

 private:
  // True as soon as any filter path differs; the first error stops the loop and is returned.
  Result<bool> changed(const git_oid& treeId, const RawTree& tree, const git_oid* parentId, const RawTree* parentTree) {
    for (const auto& components : paths_) {
      auto differs = componentsChanged(view_, treeId, tree, parentId, parentTree, components);
      if (!differs || *differs) return differs;
    }
    return false;
  }

  RepositoryView& view_;
  const ShallowSet& shallow_;
  std::vector<std::vector<std::string>> paths_;
  bool firstParent_;
  const FlatOidMap<git_oid>& knownTrees_;
};

// ---------------------------------------------------------------------------
// What a walk collects: the records plus their ids and parent ids, which the
// ordering step works on without touching text.

struct Collection {
  // Parallel arrays: records[i] and ids[i] describe one commit, whose parents are
  // parentIds[parentStart[i]] up to parentIds[parentStart[i+1]].
  std::vector<WalkedCommit> records;
  std::vector<git_oid> ids;
  // Starts at {0}, so it always has one entry more than records. Commits with 2 and then 1 parents
  // give {0,2,3}.
  std::vector<std::uint32_t> parentStart{0};
  std::vector<git_oid> parentIds;

  // Appending the record, the id and the new end offset together keeps the arrays parallel.
  void add(WalkedCommit record, const git_oid& id, std::span<const git_oid> parents) {
    records.push_back(std::move(record));
    ids.push_back(id);
    parentIds.insert(parentIds.end(), parents.begin(), parents.end());
    parentStart.push_back(static_cast<std::uint32_t>(parentIds.size()));
  }
  std::size_t size() const { return records.size(); }
};

// All parents are stored even in first-parent mode; orderAndCut ignores parents that were not
// collected.
Result<void> append(Collection& out, const CommitObject& c, const ShallowSet& shallow) {
  auto record = buildWalkedCommit(c, shallow);
  if (!record) return std::unexpected(record.error());
  std::span<const git_oid> all = parentsOf(c, shallow, false);
  out.add(std::move(*record), c.id, all);
  return {};
}

// The general walk: newest committer time first, each commit once; ties
// leave in the order they were queued, as `git log --date-order` does.
Result<Collection> generalWalk(RepositoryView& view, std::span<const git_oid> tips, std::span<git::OdbObject> preread,
                               const WalkParams& params, const ShallowSet& shallow) {
  const bool filterMode = params.authors.has_value() || !params.filterPaths.empty();
  // Without filters the walk collects twice the limit but at least 256: a limit of 101 gives 256,
  // and 1001 gives 2002.
  const std::uint64_t cap = filterMode ? kFilterModeCap : std::max<std::uint64_t>(2 * params.limit, kMinimumCollected);

  // The heap holds small entries; the commits wait in slots that are
  // reused once taken, so the store never outgrows the walk's frontier.
  struct Queued {
    std::int64_t time;
    std::uint64_t seq;
    std::uint32_t slot;
  };
  // A max-heap on committer time; at equal times the smaller seq, queued earlier, comes out first.
  auto lower = [](const Queued& a, const Queued& b) {
    return a.time != b.time ? a.time < b.time : a.seq > b.seq;
  };
  std::vector<Queued> queue;
  // Queued commits wait undecoded: most tips of a large store are never
  // taken, and only their committer time is needed to queue them.
  struct Waiting {
    git_oid id;
    git::OdbObject raw;
  };
  std::vector<Waiting> slots;
  std::vector<std::uint32_t> freeSlots;
  // Only an initial size: min(cap, 4096) plus one per tip.
  FlatOidSet queued(std::min<std::uint64_t>(cap, 4096) + tips.size());
  FlatOidMap<git_oid> trees;  // filled under a path filter only
  const bool keepTrees = !params.filterPaths.empty();
  std::uint64_t seq = 0;
  git_odb* odb = nullptr;
  // Each id is marked in queued before it is read, so a missing, non-commit or malformed object is
  // tried once and never again. With a path filter the commit is fully parsed to record its tree
  // in trees; otherwise only the committer header is read.
  auto enqueue = [&](const git_oid& id, git::OdbObject raw) {
    if (!queued.insert(id)) return;
    // A missing commit, or another object, is left out; the walk goes on
    // around it.
    if (!raw) {
      git_odb_object* read = nullptr;
      if (git_odb_read(&read, odb, &id) < 0) {
        git_error_clear();
        return;
      }
      raw.reset(read);
    }
    if (git_odb_object_type(raw.get()) != GIT_OBJECT_COMMIT) return;
    std::int64_t time;
    if (keepTrees) {
      CommitObject c;
      if (!parseCommitBytes(objectBytes(raw), c)) return;
      *trees.tryEmplace(id).first = c.tree;
      time = signatureTime(c.committer);
    } else {
      time = signatureTime(committerHeader(objectBytes(raw)));
    }
    std::uint32_t slot;
    // Freed slots are reused first, so slots grows only as far as the largest number of commits
    // waiting at once.
    if (!freeSlots.empty()) {
      slot = freeSlots.back();
      freeSlots.pop_back();
      slots[slot] = Waiting{id, std::move(raw)};
    } else {
      slot = static_cast<std::uint32_t>(slots.size());
      slots.push_back(Waiting{id, std::move(raw)});
    }
    // seq rises with each push, which makes equal times leave first-in, first-out.
    queue.push_back(Queued{time, seq++, slot});
    std::push_heap(queue.begin(), queue.end(), lower);
  };

  // odb must be set before the first enqueue call, which reads through it.
  auto odbHandle = view.odb();
  if (!odbHandle) return wrapped(kWalkContext, odbHandle.error());
  odb = *odbHandle;
  // preread is parallel to tips; tips beyond its length are read by enqueue.
  for (std::size_t i = 0; i < tips.size(); ++i)
    enqueue(tips[i], i < preread.size() ? std::move(preread[i]) : git::OdbObject());

  std::optional<AuthorFilter> authors;
  if (params.authors) authors.emplace(*params.authors);
  std::optional<PathFilter> paths;
  if (!params.filterPaths.empty()) paths.emplace(view, shallow, params.filterPaths, params.firstParent, trees);

  Collection out;
  std::vector<VisitedCommit> visited;
  std::uint64_t produced = 0;
  // Stops when nothing is queued or when cap commits have been parsed.
  while (!queue.empty() && produced < cap) {
    std::pop_heap(queue.begin(), queue.end(), lower);
    std::uint32_t slot = queue.back().slot;
    queue.pop_back();
    CommitObject c;
    c.id = slots[slot].id;
    // The raw object moves into c, which keeps the bytes alive while parsing; the slot is free for
    // reuse at once.
    c.raw = std::move(slots[slot].raw);
    freeSlots.push_back(slot);
    // A malformed commit is left out as if it had never been queued.
    if (!parseCommitBytes(objectBytes(c.raw), c)) continue;
    // Counts each parsed commit, accepted or not, so in filter mode the cap bounds the work rather
    // than the matches. Once cap is reached, parents are no longer queued.
    ++produced;
    // Queued first: the path test then finds the parents' trees known.
    if (produced < cap)
      for (const git_oid& p : parentsOf(c, shallow, params.firstParent)) enqueue(p, nullptr);

    // The author test runs first; the costlier path test runs only when the author matched.
    bool accepted = true;
    if (filterMode) {
      if (authors) {
        auto match = authors->matches(c);
        if (!match) return std::unexpected(match.error());
        accepted = *match;
      }
      if (paths) {
        std::span<const git_oid> all = parentsOf(c, shallow, false);
        // Every walked commit is recorded with all its parents, in walk order, for rewriteParents.
        visited.push_back(VisitedCommit{c.id, std::vector<git_oid>(all.begin(), all.end())});
        if (accepted) {
          auto changed = paths->accepts(c);
          if (!changed) return std::unexpected(changed.error());
          accepted = *changed;
        }
      }
    }
    if (accepted) {
      if (auto added = append(out, c, shallow); !added) return std::unexpected(added.error());
      // Filter mode stops at limit matches. Without filters the walk runs on to cap, so
      // orderAndCut can place late children of skewed clocks.
      if (filterMode && out.size() >= params.limit) break;
    }
  }

  // Each accepted commit's parents become its nearest accepted ancestors. Both the hex list in the
  // record and the flat id arrays are rebuilt, keeping the two in step.
  if (paths) {
    auto rewritten = rewriteParents(visited, out.ids);
    std::vector<git_oid> flat;
    std::vector<std::uint32_t> start{0};
    for (std::size_t i = 0; i < rewritten.size(); ++i) {
      auto& parents = out.records[i].parents;
      parents.clear();
      for (const git_oid& p : rewritten[i]) {
        parents.push_back(git::oidHex(p));
        flat.push_back(p);
      }
      start.push_back(static_cast<std::uint32_t>(flat.size()));
    }
    out.parentIds = std::move(flat);
    out.parentStart = std::move(start);
  }
  return out;
}

// The whole history reachable from the tips, emitted newest author time
// first once all children are out.
Result<Collection> authorDateTraversal(RepositoryView& view, std::span<const git_oid> tips, const WalkParams& params,
                                       const ShallowSet& shallow) {
  // Two phases: read every reachable commit, which is not capped, counting how many children point
  // at each parent; then emit in descending author time with Kahn's method. The cap bounds only
  // the emission: a limit of 101 emits at most 256.
  const std::uint64_t cap = std::max<std::uint64_t>(2 * params.limit, kMinimumCollected);
  // Per commit: its key once read, and how many of its children were seen.
  struct Node {
    std::int64_t key = 0;
    std::uint32_t indegree = 0;
    bool keyed = false;
    bool emitted = false;
  };
  FlatOidMap<Node> nodes(4096);
  std::vector<git_oid> stack;

  auto visit = [&](const CommitObject& c) {
    // keyed marks a commit read in phase one. A parent gains one count from each child that is
    // read.
    Node* n = nodes.tryEmplace(c.id).first;
    n->keyed = true;
    n->key = signatureTime(c.author);
    for (const git_oid& p : parentsOf(c, shallow, params.firstParent)) {
      ++nodes.tryEmplace(p).first->indegree;
      stack.push_back(p);
    }
  };
  for (const git_oid& tip : tips) {
    auto c = readCommit(view, tip);
    // A tip that cannot be read is an error, whereas an unreadable ancestor is skipped.
    if (!c) return wrapped(kWalkContext, c.error());
    visit(*c);
  }
  while (!stack.empty()) {
    git_oid id = stack.back();
    stack.pop_back();
    // Already read: each commit is read at most once in phase one.
    if (const Node* n = nodes.find(id); n && n->keyed) continue;
    auto c = readCommit(view, id);
    if (!c) {
      git_error_clear();
      continue;
    }
    visit(*c);
  }

  struct Ready {
    std::int64_t key;
    std::uint64_t seq;
    git_oid id;
  };
  // Highest key first; equal keys leave in push order.
  auto lower = [](const Ready& a, const Ready& b) { return a.key != b.key ? a.key < b.key : a.seq > b.seq; };
  std::vector<Ready> queue;
  std::uint64_t seq = 0;
  auto push = [&](std::int64_t k, const git_oid& id) {
    queue.push_back(Ready{k, seq++, id});
    std::push_heap(queue.begin(), queue.end(), lower);
  };
  // A tip that is also another tip's ancestor waits until its children are out.
  for (const git_oid& tip : tips) {
    const Node* n = nodes.find(tip);
    if (n && n->indegree != 0) continue;
    push(n && n->keyed ? n->key : 0, tip);
  }

  Collection out;
  while (out.size() < cap && !queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), lower);
    git_oid id = queue.back().id;
    queue.pop_back();
    Node* n = nodes.find(id);
    // Skips ids that were never read, were emitted already, or were pushed twice; clearing keyed
    // makes a second copy in the heap skip.
    if (!n || n->emitted || !n->keyed) continue;
    n->keyed = false;
    n->emitted = true;
    // Read again here, because phase one does not keep the objects.
    auto c = readCommit(view, id);
    if (!c) {
      git_error_clear();
      continue;
    }
    if (auto added = append(out, *c, shallow); !added) return std::unexpected(added.error());
    for (const git_oid& p : parentsOf(*c, shallow, params.firstParent)) {
      Node* pn = nodes.find(p);
      if (!pn) continue;
      std::uint32_t before = pn->indegree;
      if (before > 0) pn->indegree = before - 1;
      // The parent is pushed when this child was the last one it waited for. With two children,
      // the first emission takes the count from 2 to 1, and the second from 1 to 0, pushing it. An
      // unread parent is never pushed.
      if (before < 2 && pn->keyed) push(pn->key, p);
    }
  }
  return out;
}

// Ids are mapped to positions, the first occurrence winning. Parents outside the collection are
// dropped. Keys are author times for AuthorDate and committer times otherwise. The chosen records
// are moved out, leaving c with moved-from records.
std::vector<WalkedCommit> orderAndCut(Collection& c, CommitOrdering ordering, std::uint64_t limit) {
  const std::size_t n = c.size();
  FlatOidMap<std::uint32_t> position(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [slot, inserted] = position.tryEmplace(c.ids[i]);
    if (inserted) *slot = static_cast<std::uint32_t>(i);
  }

  std::vector<std::int64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i)
    keys[i] = ordering == CommitOrdering::AuthorDate ? c.records[i].authorTime : c.records[i].committerTime;

  std::vector<std::uint32_t> parentStart{0};
  std::vector<std::uint32_t> parentIndex;
  parentStart.reserve(n + 1);
  parentIndex.reserve(c.parentIds.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint32_t j = c.parentStart[i]; j < c.parentStart[i + 1]; ++j) {
      if (const std::uint32_t* at = position.find(c.parentIds[j])) parentIndex.push_back(*at);
    }
    parentStart.push_back(static_cast<std::uint32_t>(parentIndex.size()));
  }

  std::vector<std::uint32_t> order = orderCollected(keys, parentStart, parentIndex, ordering, limit);
  std::vector<WalkedCommit> out;
  out.reserve(order.size());
  for (std::uint32_t i : order) out.push_back(std::move(c.records[i]));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string lowerCaseText(std::string_view text) {
  // ASCII text is lowercased byte by byte. Other text goes through ICU's root-locale lowercasing,
  // which may change the UTF-8 length.
  bool ascii = std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Single-path variant of the filter test. Unlike PathFilter, an unreadable parent tree is an error
// here.
Result<bool> pathChanged(RepositoryView& view, const git_oid& tree, const git_oid* parentTree, std::string_view path) {
  auto own = readTree(view, tree);
  if (!own) return std::unexpected(own.error());
  std::optional<RawTree> parent;
  if (parentTree) {
    auto read = readTree(view, *parentTree);
    if (!read) return std::unexpected(read.error());
    parent = std::move(*read);
  }
  return componentsChanged(view, tree, *own, parent ? parentTree : nullptr, parent ? &*parent : nullptr,
                           pathComponents(path));
}

// Kahn's algorithm over positions: a commit comes out only after all its collected children. With
// keys, the highest key leaves first and ties leave in push order. Topo ignores keys, and because
// the larger seq wins, the heap acts as a stack and follows one line of descent before another.
std::vector<std::uint32_t> orderCollected(std::span<const std::int64_t> keys,
                                          std::span<const std::uint32_t> parentStart,
                                          std::span<const std::uint32_t> parentIndex, CommitOrdering ordering,
                                          std::uint64_t limit) {
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> indegree(n, 0);
  // Counts how many collected children point at each position.
  for (std::uint32_t p : parentIndex) ++indegree[p];

  struct Item {
    std::int64_t key;
    std::uint64_t seq;
    std::uint32_t pos;
  };
  const bool topo = ordering == CommitOrdering::Topo;
  auto lower = [topo](const Item& a, const Item& b) {
    if (topo) return a.seq < b.seq;
    return a.key != b.key ? a.key < b.key : a.seq > b.seq;
  };
  std::vector<Item> heap;
  std::uint64_t seq = 0;
  auto push = [&](std::uint32_t pos) {
    heap.push_back(Item{topo ? 0 : keys[pos], seq++, pos});
    std::push_heap(heap.begin(), heap.end(), lower);
  };

  std::vector<std::uint32_t> roots;
  for (std::uint32_t i = 0; i < n; ++i)
    if (indegree[i] == 0) roots.push_back(i);
  // Under the stack order the last root pushed leaves first, so reversing makes roots leave in
  // collection order: [0,1,2] is pushed as 2,1,0 and 0 leaves first.
  if (topo) std::reverse(roots.begin(), roots.end());
  for (std::uint32_t r : roots) push(r);

  std::vector<std::uint32_t> out;
  out.reserve(std::min<std::uint64_t>(n, limit));
  // At most limit positions are returned, even when more are ready.
  while (!heap.empty() && out.size() < limit) {
    std::pop_heap(heap.begin(), heap.end(), lower);
    std::uint32_t pos = heap.back().pos;
    heap.pop_back();
    out.push_back(pos);
    for (std::uint32_t j = parentStart[pos]; j < parentStart[pos + 1]; ++j) {
      std::uint32_t p = parentIndex[j];
      if (indegree[p] > 0 && --indegree[p] == 0) push(p);
    }
  }
  return out;
}

// Works in reverse walk order, so a parent walked after its child already has its list when the
// child is processed. An accepted parent is kept, and a hidden parent passes on its own rewritten
// list. For C→B→A with C and A accepted: A gets [], B gets [A], and C, through the hidden B, gets
// [A].
std::vector<std::vector<git_oid>> rewriteParents(std::span<const VisitedCommit> visited,
                                                 std::span<const git_oid> accepted) {
  FlatOidSet shown(accepted.size());
  for (const git_oid& id : accepted) shown.insert(id);
  FlatOidMap<std::vector<git_oid>> rewritten(visited.size());
  // A linear check is enough, since parent lists are short.
  auto appendOnce = [](std::vector<git_oid>& list, const git_oid& id) {
    for (const git_oid& have : list)
      if (git_oid_equal(&have, &id)) return;
    list.push_back(id);
  };
  for (auto it = visited.rbegin(); it != visited.rend(); ++it) {
    std::vector<git_oid> parents;
    for (const git_oid& p : it->parents) {
      if (shown.contains(p)) {
        appendOnce(parents, p);
      } else if (const auto* r = rewritten.find(p)) {
        for (const git_oid& q : *r) appendOnce(parents, q);
      }
    }
    *rewritten.tryEmplace(it->id).first = std::move(parents);
  }
  std::vector<std::vector<git_oid>> out;
  out.reserve(accepted.size());
  for (const git_oid& id : accepted) {
    const auto* r = rewritten.find(id);
    // An accepted id missing from visited gets no parents.
    out.push_back(r ? *r : std::vector<git_oid>{});
  }
  return out;
}

// Empty filter paths and an empty author list impose no filter. limit is maxCommits + 1, so a
// surplus commit shows that more exist: maxCommits 100 gives limit 101.
WalkParams walkParamsFrom(const LogOptions& options) {
  WalkParams p;
  for (const auto& path : options.filterPaths)
    if (!path.empty()) p.filterPaths.push_back(path);
  if (options.authors && !options.authors->empty()) p.authors = options.authors;
  p.limit = static_cast<std::uint64_t>(options.maxCommits) + 1;
  p.firstParent = options.onlyFollowFirstParent;
  p.ordering = options.commitOrdering;
  return p;
}

namespace {

Result<std::vector<WalkedCommit>> walkFrom(RepositoryView& view, std::span<const git_oid> tips,
                                           std::span<git::OdbObject> preread, const WalkParams& params) {
  // No tips or a zero limit yields an empty list without reading the shallow set.
  if (tips.empty() || params.limit == 0) return std::vector<WalkedCommit>{};
  ShallowSet shallow = readShallowSet(view);
  const bool filterMode = params.authors.has_value() || !params.filterPaths.empty();
  // Any filter forces generalWalk; orderAndCut then applies the requested ordering to what it
  // collected.
  auto collected = !filterMode && params.ordering == CommitOrdering::AuthorDate
                       ? authorDateTraversal(view, tips, params, shallow)
                       : generalWalk(view, tips, preread, params, shallow);
  if (!collected) return std::unexpected(collected.error());
  return orderAndCut(*collected, params.ordering, params.limit);
}

}  // namespace

Result<std::vector<WalkedCommit>> walkCommits(RepositoryView& view, std::span<const git_oid> tips,
                                              const WalkParams& params) {
  // No preread objects: every tip is read by the walk.
  return walkFrom(view, tips, {}, params);
}

// Texts are copied, because the specs are only views into the options, listing and stashes.
std::vector<std::string> graphTipTexts(const LogOptions& options, const RefListing& listing,
                                       const std::vector<StashEntry>& stashes) {
  std::vector<std::string> texts;
  for (const TipSpec& spec : graphTipSpecs(options, listing, stashes)) texts.emplace_back(spec.text);
  return texts;
}

// Ids come out in first-seen order, with repeats and unresolvable texts left out.
std::vector<git_oid> resolveTips(RepositoryView& view, std::span<const std::string> texts) {
  std::vector<git_oid> ids;
  for (const ResolvedTip& tip : resolveTipObjects(view, specsOf(texts))) ids.push_back(tip.id);
  return ids;
}

Result<GraphSelection> selectGraphCommits(RepositoryView& view, const LogOptions& options,
                                          const RefListing& listing, const std::vector<StashEntry>& stashes) {
  GraphSelection out;
  std::vector<ResolvedTip> resolved = resolveTipObjects(view, graphTipSpecs(options, listing, stashes));
  // noTips is set when no tip resolves at all; no walk is attempted.
  if (resolved.empty()) {
    out.noTips = true;
    return out;
  }
  std::vector<git_oid> tips;
  std::vector<git::OdbObject> preread;
  tips.reserve(resolved.size());
  preread.reserve(resolved.size());
  // Splits the resolved tips into parallel ids and preread objects; the objects are moved, not
  // read again.
  for (ResolvedTip& tip : resolved) {
    tips.push_back(tip.id);
    preread.push_back(std::move(tip.object));
  }
  resolved.clear();

  auto walked = walkFrom(view, tips, preread, walkParamsFrom(options));
  if (!walked) return std::unexpected(walked.error());
  out.commits = std::move(*walked);
  // The surplus commit beyond maxCommits is dropped and only reported as moreCommitsAvailable.
  if (out.commits.size() > options.maxCommits) {
    out.commits.pop_back();
    out.moreCommitsAvailable = true;
  }

  // Gerrit ref commits the walk did not return are added. Each goes before the first commit with
  // an older committer time, so a list sorted by descending committer time stays sorted; equal
  // times are placed after. These additions can take the list past maxCommits.
  if (options.gerritRefs) {
    std::vector<git_oid> gerrit = resolveTips(view, *options.gerritRefs);
    if (!gerrit.empty()) {
      ShallowSet shallow = readShallowSet(view);
      std::unordered_set<std::string> present;
      for (const auto& c : out.commits) present.insert(c.hash);
      for (const git_oid& id : gerrit) {
        std::string hex = git::oidHex(id);
        if (present.contains(hex)) continue;
        auto c = readCommit(view, id);
        if (!c) {
          git_error_clear();
          continue;
        }
        auto record = buildWalkedCommit(*c, shallow);
        if (!record) return std::unexpected(record.error());
        auto at = std::find_if(out.commits.begin(), out.commits.end(),
                               [&](const WalkedCommit& w) { return w.committerTime < record->committerTime; });
        out.commits.insert(at, std::move(*record));
        present.insert(std::move(hex));
      }
    }
  }
  return out;
}

}  // namespace engine

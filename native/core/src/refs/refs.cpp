#include "refs/refs.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "objects/commit.h"
#include "worktree/config.h"
#include "refs/refdb.h"
#include "base/text.h"

namespace engine {

namespace {

constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kTagsPrefix = "refs/tags/";
constexpr std::string_view kRemotesPrefix = "refs/remotes/";

// Tags of tags are legal; a chain this long is not, and a corrupt store must
// not keep the peeler busy.
constexpr int kMaxTagDepth = 64;

// Peels object ids through tag objects by reading the object database
// directly: a header read answers "is this a tag?" without parsing commits,
// and only tag objects are read in full (they are small).
class Peeler {
 public:
  explicit Peeler(git_odb* odb) : odb_(odb) {}

  // False once an object on the way was missing or unreadable: an answer
  // built from such a peel may change when the object arrives, and is not
  // kept.
  bool complete() const { return complete_; }

  // The first object that is not a tag, starting at id; nothing when an
  // object on the way is missing or unreadable.
  std::optional<git_oid> peel(git_oid id) const {
    if (odb_ == nullptr) return incomplete();
    for (int depth = 0; depth <= kMaxTagDepth; ++depth) {
      std::size_t size = 0;
      git_object_t type = GIT_OBJECT_INVALID;
      if (git_odb_read_header(&size, &type, odb_, &id) < 0) return none();
      if (type != GIT_OBJECT_TAG) return id;
      git_odb_object* raw = nullptr;
      if (git_odb_read(&raw, odb_, &id) < 0) return none();
      git::OdbObject tag(raw);
      if (!tagTarget(tag.get(), id)) return std::nullopt;
    }
    return std::nullopt;
  }

  bool isCommit(const git_oid& id) const {
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (odb_ == nullptr) return incomplete().has_value();
    if (git_odb_read_header(&size, &type, odb_, &id) < 0) return none().has_value();
    return type == GIT_OBJECT_COMMIT;
  }

  // A direct reference's final object. packed-refs records it for tags,
  // which saves reading the tag objects (Git takes the recorded id as it
  // is, and so do we); `trustNotATag` also takes its word that a reference
  // is no tag, where the answer is the same whether or not the object
  // exists.
  std::optional<git_oid> peel(const StoredRef& direct, bool trustNotATag) const {
    if (direct.peel == StoredRef::Peel::Recorded) return direct.peeled;
    if (direct.peel == StoredRef::Peel::NotATag && trustNotATag) return direct.target;
    return peel(direct.target);
  }

 private:
  std::optional<git_oid> none() const {
    git_error_clear();
    complete_ = false;
    return std::nullopt;
  }
  std::optional<git_oid> incomplete() const {
    complete_ = false;
    return std::nullopt;
  }

  // A tag object starts with "object <hex>\n".
  static bool tagTarget(git_odb_object* tag, git_oid& out) {
    std::string_view data(static_cast<const char*>(git_odb_object_data(tag)), git_odb_object_size(tag));
    constexpr std::string_view field = "object ";
    if (!data.starts_with(field) || data.size() < field.size() + GIT_OID_HEXSZ) return false;
    return parseObjectId(data.substr(field.size(), GIT_OID_HEXSZ), out);
  }

  git_odb* odb_;
  mutable bool complete_ = true;
};

std::string hex(const git_oid& id) { return git::oidHex(id); }

// The full name HEAD names when it is symbolic (also when unborn), as bytes.
std::optional<std::string> headTargetName(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git::Reference head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  const char* target = git_reference_symbolic_target(head.get());
  // Git opens a repository whose HEAD names "refs/heads/../../config" but
  // resolves nothing through it; neither do we.
  if (target == nullptr || !isValidRefName(target)) return std::nullopt;
  return std::string(target);
}

// The current branch's short name as bytes.
std::optional<std::string> currentBranchBytes(git_repository* repo) {
  auto target = headTargetName(repo);
  if (!target || !target->starts_with(kHeadsPrefix)) return std::nullopt;
  return target->substr(kHeadsPrefix.size());
}

// The id HEAD resolves to, before peeling; nothing when it does not
// resolve (unborn, dangling).
std::optional<git_oid> headId(git_repository* repo) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

std::optional<std::string> headCommit(const std::optional<git_oid>& id, const Peeler& peeler) {
  if (!id) return std::nullopt;
  auto peeled = peeler.peel(*id);
  if (!peeled || !peeler.isCommit(*peeled)) return std::nullopt;  // HEAD holding a tree id has no commit
  return hex(*peeled);
}

// Everything a listing is built from apart from the store itself.
struct ListingInputs {
  std::optional<std::string> headTarget;  // the name HEAD names, when symbolic
  std::optional<git_oid> head;            // HEAD's id before peeling
};

RefListing buildListing(const RefSnapshot& refs, const Peeler& peeler, const RefOptionsPayload& options,
                        const ListingInputs& inputs) {
  const RefSnapshot* snapshot = &refs;
  RefListing out;
  RefData& data = out.refData;
  data.head = headCommit(inputs.head, peeler);
  if (inputs.headTarget && inputs.headTarget->starts_with(kHeadsPrefix))
    out.branchHead = lossyUtf8(inputs.headTarget->substr(kHeadsPrefix.size()));

  // Local branches.
  std::span<const StoredRef> heads = snapshot->withPrefix(kHeadsPrefix);
  data.heads.reserve(heads.size());
  out.branches.reserve(heads.size());
  for (const StoredRef& ref : heads) {
    if (ref.symbolic) continue;
    std::string name = lossyUtf8(ref.name.substr(kHeadsPrefix.size()));
    data.heads.push_back(NamedRef{hex(ref.target), name, ref.target});
    out.branches.push_back(std::move(name));
  }

  // Tags: each annotated tag as the tag object, then the object it tags.
  for (const StoredRef& ref : snapshot->withPrefix(kTagsPrefix)) {
    if (ref.symbolic) continue;
    std::string name = lossyUtf8(ref.name.substr(kTagsPrefix.size()));
    data.tags.push_back(TagRef{hex(ref.target), name, false, ref.target});
    out.tagNames.push_back(name);
    auto peeled = peeler.peel(ref, true);
    if (peeled && !git_oid_equal(&*peeled, &ref.target)) data.tags.push_back(TagRef{hex(*peeled), std::move(name), true, *peeled});
  }

  if (options.showRemoteBranches) {
    struct PendingTag {
      std::size_t index;
      const StoredRef* ref;
    };
    std::vector<PendingTag> pending;
    // Symbolic references are resolved within the snapshot, then peeled.
    auto peelAny = [&](const StoredRef& ref) -> std::optional<git_oid> {
      const StoredRef* direct = snapshot->resolve(ref);
      if (direct == nullptr) return std::nullopt;
      return peeler.peel(*direct, direct == &ref);
    };

    for (const StoredRef& ref : snapshot->withPrefix(kRemotesPrefix)) {
      std::string_view full = ref.name;
      if (full.size() <= 12) continue;
      std::string shortName = lossyUtf8(full.substr(kRemotesPrefix.size()));

      bool hidden = std::any_of(options.hideRemotes.begin(), options.hideRemotes.end(), [&](const std::string& r) {
        return shortName.size() > r.size() && shortName.starts_with(r) && shortName[r.size()] == '/';
      });
      if (hidden) continue;
      if (!options.showRemoteHeads && shortName.ends_with("/HEAD")) continue;

      git_oid id;
      if (!ref.symbolic) {
        id = ref.target;
      } else {
        if (!options.showRemoteHeads) continue;
        auto peeled = peelAny(ref);
        if (!peeled) continue;
        id = *peeled;
      }
      std::string hash = hex(id);

      // origin/tags/x is a tag fetched into the remote's namespace.
      if (std::size_t slash = shortName.find('/'); slash != std::string::npos) {
        std::string_view rest = std::string_view(shortName).substr(slash + 1);
        if (rest.starts_with("tags/")) {
          std::string name = shortName.substr(0, slash) + "/" + std::string(rest.substr(5));
          pending.push_back(PendingTag{data.tags.size(), &ref});
          data.tags.push_back(TagRef{std::move(hash), std::move(name), false, id});
          continue;
        }
      }

      if (shortName.find("/changes/") != std::string::npos) {
        if (!options.showChangeRefs || shortName.ends_with("/meta")) continue;
        data.remotes.push_back(NamedRef{std::move(hash), std::move(shortName), id});
        continue;
      }

      out.branches.push_back("remotes/" + shortName);
      data.remotes.push_back(NamedRef{std::move(hash), std::move(shortName), id});
    }

    for (const PendingTag& tag : pending) {
      auto peeled = peelAny(*tag.ref);
      if (!peeled) continue;
      std::string peeledHex = hex(*peeled);
      if (peeledHex != data.tags[tag.index].hash)
        data.tags.push_back(TagRef{std::move(peeledHex), data.tags[tag.index].name, true, *peeled});
    }
  }

  if (out.branchHead) {
    auto& branches = out.branches;
    auto it = std::find(branches.begin(), branches.end(), *out.branchHead);
    if (it == branches.end()) branches.insert(branches.begin(), *out.branchHead);
    else std::rotate(branches.begin(), it, it + 1);
  }
  // Already in order unless U+FFFD replacements moved a name.
  if (!std::is_sorted(out.tagNames.begin(), out.tagNames.end()))
    std::stable_sort(out.tagNames.begin(), out.tagNames.end());
  return out;
}

// The listings an open repository keeps (its RefListing slot), each with
// what it was built from: the store's generation, the options and HEAD.
// Objects never change once written, so a listing whose every peel found
// its objects is the same for the same inputs. A few are kept, since the
// graph and the reference listing ask with different options.
struct RefListingState {
  struct Kept {
    std::uint64_t generation = 0;
    RefOptionsPayload options;
    ListingInputs inputs;
    std::shared_ptr<const RefListing> listing;
  };
  static constexpr std::size_t kKept = 4;
  std::mutex lock;
  std::deque<Kept> kept;  // most recent first
};

bool sameOptions(const RefOptionsPayload& a, const RefOptionsPayload& b) {
  return a.showRemoteBranches == b.showRemoteBranches && a.showRemoteHeads == b.showRemoteHeads &&
         a.hideRemotes == b.hideRemotes && a.showChangeRefs == b.showChangeRefs;
}

bool sameInputs(const ListingInputs& a, const ListingInputs& b) {
  if (a.headTarget != b.headTarget || a.head.has_value() != b.head.has_value()) return false;
  return !a.head || git_oid_equal(&*a.head, &*b.head);
}

}  // namespace

Result<std::shared_ptr<const RefListing>> keptReferenceListing(RepositoryView& view, const RefOptionsPayload& options) {
  git_repository* repo = view.repo();
  auto snapshot = withContext("Could not read references", RefSnapshot::read(view));
  if (!snapshot) return std::unexpected(snapshot.error());
  const RefSnapshot& refs = **snapshot;
  // HEAD lives outside the store: read on every call.
  ListingInputs inputs{headTargetName(repo), headId(repo)};

  auto state = view.entry().state<RefListingState>(EntrySlot::RefListing);
  const std::uint64_t generation = refs.generation();
  if (generation != 0) {
    std::lock_guard guard(state->lock);
    for (const auto& k : state->kept)
      if (k.generation == generation && sameOptions(k.options, options) && sameInputs(k.inputs, inputs))
        return k.listing;
  }

  auto odb = view.odb();
  Peeler peeler(odb ? *odb : nullptr);
  if (!odb) git_error_clear();
  auto listing = std::make_shared<const RefListing>(buildListing(refs, peeler, options, inputs));
  if (generation != 0 && peeler.complete()) {
    std::lock_guard guard(state->lock);
    // Listings of older generations can never be asked for again.
    std::erase_if(state->kept, [&](const RefListingState::Kept& k) { return k.generation != generation; });
    state->kept.push_front(RefListingState::Kept{generation, options, inputs, listing});
    if (state->kept.size() > RefListingState::kKept) state->kept.pop_back();
  }
  return listing;
}

Result<RefListing> listReferences(RepositoryView& view, const RefOptionsPayload& options) {
  auto kept = keptReferenceListing(view, options);
  if (!kept) return std::unexpected(kept.error());
  return RefListing(**kept);
}

std::optional<std::string> currentBranchName(RepositoryView& view) {
  auto branch = currentBranchBytes(view.repo());
  if (!branch) return std::nullopt;
  return lossyUtf8(*branch);
}

std::optional<std::string> currentBranchUpstream(RepositoryView& view) {
  // The configuration keys are looked up with the branch name's own bytes:
  // a name that is not valid UTF-8 is still the subsection Git wrote.
  auto branch = currentBranchBytes(view.repo());
  if (!branch) return std::nullopt;
  git::Config config = effectiveConfig(view);
  auto remote = configValue(config.get(), "branch." + *branch + ".remote");
  auto merge = configValue(config.get(), "branch." + *branch + ".merge");
  if (!remote || !merge) return std::nullopt;
  std::string_view m = *merge;
  if (m.starts_with(kHeadsPrefix)) m.remove_prefix(kHeadsPrefix.size());
  if (*remote == ".") return lossyUtf8(m);
  return lossyUtf8(*remote + "/" + std::string(m));
}

}  // namespace engine

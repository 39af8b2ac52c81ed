#include "refs/refs.h"

#include <algorithm>
#include <cstring>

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

  // The first object that is not a tag, starting at id; nothing when an
  // object on the way is missing or unreadable.
  std::optional<git_oid> peel(git_oid id) const {
    if (odb_ == nullptr) return std::nullopt;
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
    if (odb_ == nullptr || git_odb_read_header(&size, &type, odb_, &id) < 0) return none().has_value();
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
  static std::optional<git_oid> none() {
    git_error_clear();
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

std::optional<std::string> headCommit(git_repository* repo, const Peeler& peeler) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") < 0) {
    git_error_clear();
    return std::nullopt;
  }
  auto peeled = peeler.peel(id);
  if (!peeled || !peeler.isCommit(*peeled)) return std::nullopt;  // HEAD holding a tree id has no commit
  return hex(*peeled);
}

}  // namespace

Result<RefListing> listReferences(RepositoryView& view, const RefOptionsPayload& options) {
  git_repository* repo = view.repo();
  auto snapshot = withContext("Could not read references", RefSnapshot::read(view));
  if (!snapshot) return std::unexpected(snapshot.error());

  auto odb = view.odb();
  Peeler peeler(odb ? *odb : nullptr);
  if (!odb) git_error_clear();

  RefListing out;
  RefData& data = out.refData;
  data.head = headCommit(repo, peeler);
  if (auto branch = currentBranchBytes(repo)) out.branchHead = lossyUtf8(*branch);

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

#include "refs.h"

#include <algorithm>
#include <cstring>

#include "config.h"
#include "text.h"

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

  // A direct reference's final object. packed-refs records it for annotated
  // tags, which saves reading the tag objects.
  std::optional<git_oid> peel(const git_reference* direct) const {
    if (const git_oid* packed = git_reference_target_peel(direct)) {
      if (odb_ != nullptr && git_odb_exists(odb_, packed)) return *packed;
    }
    const git_oid* target = git_reference_target(direct);
    if (target == nullptr) return std::nullopt;
    return peel(*target);
  }

  // Any reference: symbolic ones are resolved first.
  std::optional<git_oid> peelReference(git_reference* ref) const {
    if (git_reference_type(ref) == GIT_REFERENCE_DIRECT) return peel(static_cast<const git_reference*>(ref));
    git_reference* raw = nullptr;
    if (git_reference_resolve(&raw, ref) < 0) return none();
    git::Reference resolved(raw);
    return peel(static_cast<const git_reference*>(resolved.get()));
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
    return git_oid_fromstrn(&out, data.data() + field.size(), GIT_OID_HEXSZ) == 0;
  }

  git_odb* odb_;
};

// The references of the three namespaces the listing reads, each sorted by
// full name as bytes (libgit2 yields loose references before packed ones).
struct Namespaces {
  std::vector<git::Reference> heads;
  std::vector<git::Reference> tags;
  std::vector<git::Reference> remotes;
};

// One pass over the whole store: every glob iterator copies and re-sorts
// libgit2's whole packed-refs cache, so three of them cost about twice as
// much as one with the filtering done here. Items that fail to load are
// left out.
Result<Namespaces> readNamespaces(git_repository* repo, bool withRemotes) {
  git_reference_iterator* rawIt = nullptr;
  int rc = git_reference_iterator_new(&rawIt, repo);
  if (rc < 0) return std::unexpected(gitError("Could not read branches", rc));
  git::ReferenceIterator it(rawIt);

  Namespaces out;
  // An iterator that keeps failing in place must not spin forever.
  int failuresInARow = 0;
  for (;;) {
    git_reference* raw = nullptr;
    rc = git_reference_next(&raw, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      git_error_clear();
      if (++failuresInARow > 64) break;
      continue;
    }
    failuresInARow = 0;
    git::Reference ref(raw);
    std::string_view name = git_reference_name(raw);
    if (name.starts_with(kHeadsPrefix)) out.heads.push_back(std::move(ref));
    else if (name.starts_with(kTagsPrefix)) out.tags.push_back(std::move(ref));
    else if (withRemotes && name.starts_with(kRemotesPrefix)) out.remotes.push_back(std::move(ref));
  }
  auto byName = [](const git::Reference& a, const git::Reference& b) {
    return std::strcmp(git_reference_name(a.get()), git_reference_name(b.get())) < 0;
  };
  // After a gc everything comes from packed-refs, already in order.
  for (auto* refs : {&out.heads, &out.tags, &out.remotes})
    if (!std::is_sorted(refs->begin(), refs->end(), byName)) std::sort(refs->begin(), refs->end(), byName);
  return out;
}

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
  if (target == nullptr) return std::nullopt;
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
  if (!peeled) return std::nullopt;
  return hex(*peeled);
}

}  // namespace

Result<RefListing> listReferences(RepositoryView& view, const RefOptionsPayload& options) {
  git_repository* repo = view.repo();
  git_refdb* rawRefdb = nullptr;
  if (int rc = git_repository_refdb(&rawRefdb, repo); rc < 0) return std::unexpected(gitError("Could not read references", rc));
  git::Refdb refdb(rawRefdb);

  auto odb = view.odb();
  Peeler peeler(odb ? *odb : nullptr);
  if (!odb) git_error_clear();

  RefListing out;
  RefData& data = out.refData;
  data.head = headCommit(repo, peeler);
  if (auto branch = currentBranchBytes(repo)) out.branchHead = lossyUtf8(*branch);

  auto namespaces = readNamespaces(repo, options.showRemoteBranches);
  if (!namespaces) return std::unexpected(namespaces.error());

  // Local branches.
  for (const git::Reference& ref : namespaces->heads) {
    std::string_view full = git_reference_name(ref.get());
    if (!full.starts_with(kHeadsPrefix) || git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
    std::string name = lossyUtf8(full.substr(kHeadsPrefix.size()));
    data.heads.push_back(NamedRef{hex(*git_reference_target(ref.get())), name});
    out.branches.push_back(std::move(name));
  }

  // Tags: each annotated tag as the tag object, then the object it tags.
  for (const git::Reference& ref : namespaces->tags) {
    std::string_view full = git_reference_name(ref.get());
    if (!full.starts_with(kTagsPrefix) || git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
    std::string name = lossyUtf8(full.substr(kTagsPrefix.size()));
    const git_oid& target = *git_reference_target(ref.get());
    data.tags.push_back(TagRef{hex(target), name, false});
    out.tagNames.push_back(name);
    auto peeled = peeler.peel(static_cast<const git_reference*>(ref.get()));
    if (peeled && !git_oid_equal(&*peeled, &target)) data.tags.push_back(TagRef{hex(*peeled), std::move(name), true});
  }

  if (options.showRemoteBranches) {
    struct PendingTag {
      std::size_t index;
      git_reference* ref;
    };
    std::vector<PendingTag> pending;

    for (const git::Reference& ref : namespaces->remotes) {
      std::string_view full = git_reference_name(ref.get());
      if (full.size() <= 12 || !full.starts_with(kRemotesPrefix)) continue;
      std::string shortName = lossyUtf8(full.substr(kRemotesPrefix.size()));

      bool hidden = std::any_of(options.hideRemotes.begin(), options.hideRemotes.end(), [&](const std::string& r) {
        return shortName.size() > r.size() && shortName.starts_with(r) && shortName[r.size()] == '/';
      });
      if (hidden) continue;
      if (!options.showRemoteHeads && shortName.ends_with("/HEAD")) continue;

      git_oid id;
      if (git_reference_type(ref.get()) == GIT_REFERENCE_DIRECT) {
        id = *git_reference_target(ref.get());
      } else {
        if (!options.showRemoteHeads) continue;
        auto peeled = peeler.peelReference(ref.get());
        if (!peeled) continue;
        id = *peeled;
      }
      std::string hash = hex(id);

      // origin/tags/x is a tag fetched into the remote's namespace.
      if (std::size_t slash = shortName.find('/'); slash != std::string::npos) {
        std::string_view rest = std::string_view(shortName).substr(slash + 1);
        if (rest.starts_with("tags/")) {
          std::string name = shortName.substr(0, slash) + "/" + std::string(rest.substr(5));
          pending.push_back(PendingTag{data.tags.size(), ref.get()});
          data.tags.push_back(TagRef{std::move(hash), std::move(name), false});
          continue;
        }
      }

      if (shortName.find("/changes/") != std::string::npos) {
        if (!options.showChangeRefs || shortName.ends_with("/meta")) continue;
        data.remotes.push_back(NamedRef{std::move(hash), std::move(shortName)});
        continue;
      }

      out.branches.push_back("remotes/" + shortName);
      data.remotes.push_back(NamedRef{std::move(hash), std::move(shortName)});
    }

    for (const PendingTag& tag : pending) {
      auto peeled = peeler.peelReference(tag.ref);
      if (!peeled) continue;
      std::string peeledHex = hex(*peeled);
      if (peeledHex != data.tags[tag.index].hash)
        data.tags.push_back(TagRef{std::move(peeledHex), data.tags[tag.index].name, true});
    }
  }

  if (out.branchHead) {
    auto& branches = out.branches;
    auto it = std::find(branches.begin(), branches.end(), *out.branchHead);
    if (it == branches.end()) branches.insert(branches.begin(), *out.branchHead);
    else std::rotate(branches.begin(), it, it + 1);
  }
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

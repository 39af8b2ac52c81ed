#include "worktree/status.h"

#include <sys/stat.h>

#include <git2.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/cancel.h"
#include "base/file_identity.h"
#include "base/git.h"
#include "base/repo_files.h"
#include "base/tree_shape.h"
#include "objects/commit.h"
#include "base/text.h"
#include "base/files.h"
#include "worktree/index_file.h"
#include "base/tree_watch.h"
#include "worktree/untracked_walk.h"
#include "worktree/workdir_scan.h"

namespace engine {

namespace {

constexpr std::string_view kStatusContext = "Could not read the working tree status";
constexpr const char* kEmptyBlobHex = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
constexpr const char* kEmptyTreeHex = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
// Two million files take some 150 MB of index.
constexpr std::size_t kIndexFileCap = std::size_t{1} << 31;

enum class Setting { Unset, Off, On };

// A boolean configuration value; a missing or non-boolean one is unset.
Setting boolSetting(git_config* cfg, const char* name) {
  int value = 0;
  if (git_config_get_bool(&value, cfg, name) < 0) {
    git_error_clear();
    return Setting::Unset;
  }
  return value ? Setting::On : Setting::Off;
}

enum class UntrackedMode { No, Normal, All };

// libgit2 does not read status.showUntrackedFiles itself. Besides Git's three
// words, later Git versions take booleans (false = no, true = normal); any
// other value leaves Git's default.
UntrackedMode untrackedMode(git_config* cfg) {
  git::Buf value;
  if (git_config_get_string_buf(&value.buf, cfg, "status.showuntrackedfiles") < 0) {
    git_error_clear();
    return UntrackedMode::Normal;
  }
  std::string_view v = value.view();
  if (v == "no") return UntrackedMode::No;
  if (v == "all") return UntrackedMode::All;
  if (v == "normal") return UntrackedMode::Normal;
  int asBool = 0;
  if (git_config_parse_bool(&asBool, std::string(v).c_str()) == 0) return asBool ? UntrackedMode::Normal : UntrackedMode::No;
  git_error_clear();
  return UntrackedMode::Normal;
}

// What an open repository keeps for status between calls (its Status
// slot): the watch on its work tree, the index as last read, the last tree
// whose shape passed, and the answers of the last scans. An answer is given
// again only while no watched directory saw an event and its stamp (the
// index, HEAD, the configuration and the ignore and attribute files outside
// the work tree) is unchanged.
struct StatusState {
  struct Answer {
    std::string stamp;
    WorkingTreeStatus status;
  };
  std::mutex lock;
  std::unique_ptr<TreeWatch> watch;
  std::uint64_t epoch = 0;  // grows whenever the watch saw events
  std::uint64_t scans = 0;
  std::shared_ptr<const IndexSnapshot> index;
  std::optional<git_oid> shapeChecked;
  std::map<int, Answer> answers;  // by the call's kind
};

struct StatusSettings {
  bool listMode = false;
  bool renames = false;
  UntrackedMode untracked = UntrackedMode::No;
  StatRules rules;
};

StatusSettings readSettings(git_config* cfg, bool includeUntracked, bool listMode) {
  StatusSettings out;
  out.listMode = listMode;
  if (!listMode) {
    Setting renames = boolSetting(cfg, "status.renames");
    if (renames == Setting::Unset) renames = boolSetting(cfg, "diff.renames");
    out.renames = renames != Setting::Off;
  }
  if (includeUntracked) out.untracked = untrackedMode(cfg);
  out.rules.trustExecutableBit = boolSetting(cfg, "core.filemode") != Setting::Off;
  out.rules.trustCtime = boolSetting(cfg, "core.trustctime") != Setting::Off;
  out.rules.hasSymlinks = boolSetting(cfg, "core.symlinks") != Setting::Off;
  git::Buf checkStat;
  if (git_config_get_string_buf(&checkStat.buf, cfg, "core.checkstat") == 0)
    out.rules.checkStatFully = checkStat.view() != "minimal";
  git_error_clear();
  return out;
}

void appendIdentity(std::string& out, const std::filesystem::path& path) {
  FileIdentity id = fileIdentity(path);
  out += std::to_string(id.dev) + ':' + std::to_string(id.ino) + ':' + std::to_string(id.size) + ':' +
         std::to_string(id.mtimeNs) + ';';
}

// A configured path as Git expands it ("~/" is the home directory).
std::filesystem::path configuredPath(git_config* cfg, const char* name) {
  git::Buf value;
  if (git_config_get_path(&value.buf, cfg, name) < 0) {
    git_error_clear();
    return {};
  }
  return std::filesystem::path(std::string(value.view()));
}

// The files below the user's configuration directory (XDG_CONFIG_HOME, or
// ~/.config) that Git reads by default.
std::filesystem::path xdgFile(const char* name) {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
    return std::filesystem::path(xdg) / "git" / name;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home) / ".config" / "git" / name;
  return {};
}

// Everything an answer depends on that the work tree's watch does not see.
std::string answerStamp(RepositoryView& view, git_config* cfg, const StatusSettings& settings,
                        const std::optional<git_oid>& head, const FileIdentity& indexFile) {
  std::string out = head ? git::oidHex(*head) : std::string("unborn");
  out += '|' + std::to_string(indexFile.dev) + ':' + std::to_string(indexFile.ino) + ':' +
         std::to_string(indexFile.size) + ':' + std::to_string(indexFile.mtimeNs) + '|';
  // Every configuration entry: rename, ignore, filter and stat settings all
  // live there, and comparing them all is cheaper than choosing.
  git_config_iterator* rawIt = nullptr;
  if (git_config_iterator_new(&rawIt, cfg) == 0) {
    git::ConfigIterator it(rawIt);
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, it.get()) == 0) {
      out += entry->name;
      out += '=';
      out += entry->value != nullptr ? entry->value : "";
      out += '\n';
    }
  }
  git_error_clear();
  const auto& gitDir = view.entry().gitDir();
  const auto& commonDir = view.entry().commonDir();
  for (const auto& path : {gitDir / "info" / "exclude", commonDir / "info" / "exclude", gitDir / "info" / "attributes",
                           commonDir / "info" / "attributes", configuredPath(cfg, "core.excludesfile"),
                           configuredPath(cfg, "core.attributesfile"), xdgFile("ignore"), xdgFile("attributes")})
    if (!path.empty()) appendIdentity(out, path);
  out += settings.renames ? 'R' : '-';
  out += settings.listMode ? 'L' : '-';
  return out;
}

void recordIndexChange(WorkingTreeStatus& out, const git_diff_delta& d) {
  switch (d.status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_COPIED:  // only with diff.renames=copies; the destination is new in the index
      out[lossyUtf8(d.new_file.path)].staged = StatusKind::Added;
      break;
    case GIT_DELTA_DELETED:
      out[lossyUtf8(d.old_file.path)].staged = StatusKind::Deleted;
      break;
    case GIT_DELTA_MODIFIED:
    case GIT_DELTA_TYPECHANGE:
      out[lossyUtf8(d.new_file.path)].staged = StatusKind::Modified;
      break;
    case GIT_DELTA_RENAMED: {
      PathStatus& e = out[lossyUtf8(d.new_file.path)];
      e.staged = StatusKind::Renamed;
      e.oldPath = lossyUtf8(d.old_file.path);
      break;
    }
    default:  // conflicts are taken from the working-tree side
      break;
  }
}

// Staged renames for the uncommitted change list, found with fixed settings
// whatever the configuration says. libgit2 pairs two empty files as an exact
// rename; empty files are left out here. An empty blob scores nothing against
// any other content, so dropping its pairs changes no other pair.
Result<void> applyListRenames(git_repository* repo, git_tree* headTree, git_index* index, WorkingTreeStatus& out) {
  if (headTree == nullptr) return {};  // unborn HEAD: everything in the index is an addition

  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* rawDiff = nullptr;
  int rc = git_diff_tree_to_index(&rawDiff, repo, headTree, index, &opts);
  if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
  git::Diff diff(rawDiff);

  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  find.flags = GIT_DIFF_FIND_RENAMES;
  find.rename_threshold = 50;
  find.rename_limit = 1000;
  rc = git_diff_find_similar(diff.get(), &find);
  if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));

  git_oid emptyBlob;
  git_oid_fromstr(&emptyBlob, kEmptyBlobHex);
  std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (d->status != GIT_DELTA_RENAMED) continue;
    if (git_oid_equal(&d->old_file.id, &emptyBlob) || git_oid_equal(&d->new_file.id, &emptyBlob)) continue;
    std::string from = lossyUtf8(d->old_file.path);
    if (auto it = out.find(from); it != out.end() && it->second.staged == StatusKind::Deleted) {
      PathStatus& src = it->second;
      src.staged.reset();
      if (!src.oldPath && !src.unstaged && !src.untracked && !src.conflicted) out.erase(it);
    }
    PathStatus& dst = out[lossyUtf8(d->new_file.path)];
    dst.staged = StatusKind::Renamed;
    dst.oldPath = std::move(from);
  }
  return {};
}

// The tree of the HEAD commit as our own commit reader finds it: libgit2's
// commit parser refuses commits that Git shows (a signature without its
// e-mail, for one), and status would then fail with "cannot be peeled".
// A HEAD that resolves to nothing (unborn, or naming an invalid reference
// name) compares against the empty tree, as git status does ("No commits
// yet"). The tree's shape is checked before libgit2 walks it.
Result<git::Tree> headTree(RepositoryView& view, const std::optional<git_oid>& headId, StatusState& state) {
  int rc = 0;
  if (!headId) {
    git_oid empty;
    git_oid_fromstr(&empty, kEmptyTreeHex);
    git_tree* raw = nullptr;
    rc = git_tree_lookup(&raw, view.repo(), &empty);
    if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
    return git::Tree(raw);
  }
  auto commit = readCommit(view, *headId);
  if (!commit) return fail(ErrorKind::Git, std::string(kStatusContext) + ": HEAD: " + commit.error().message);
  // Objects do not change: a tree checked once stays sound.
  bool checked = false;
  {
    std::lock_guard guard(state.lock);
    checked = state.shapeChecked && git_oid_equal(&*state.shapeChecked, &commit->tree);
  }
  if (!checked) {
    if (auto shape = checkTreeShape(view, commit->tree); !shape)
      return fail(ErrorKind::Git, std::string(kStatusContext) + ": " + shape.error().message);
    std::lock_guard guard(state.lock);
    state.shapeChecked = commit->tree;
  }
  git_tree* raw = nullptr;
  rc = git_tree_lookup(&raw, view.repo(), &commit->tree);
  if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
  return git::Tree(raw);
}

// The staged entries of a status list made with GIT_STATUS_SHOW_INDEX_ONLY.
void recordStaged(git_status_list* list, const IndexSnapshot& snapshot, WorkingTreeStatus& out) {
  std::size_t n = git_status_list_entrycount(list);
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list, i);
    if (e == nullptr || e->head_to_index == nullptr || (e->status & GIT_STATUS_CONFLICTED)) continue;
    const git_diff_delta& staged = *e->head_to_index;
    // libgit2 takes an intent-to-add entry for a staged empty blob; Git
    // takes the path as absent from the index: nothing staged for a new
    // path, a staged deletion for one that HEAD has.
    if (staged.status == GIT_DELTA_ADDED || staged.status == GIT_DELTA_MODIFIED || staged.status == GIT_DELTA_TYPECHANGE) {
      const IndexRecord* record = snapshot.find(staged.new_file.path);
      if (record != nullptr && record->intentToAdd) {
        if (staged.status != GIT_DELTA_ADDED) out[lossyUtf8(staged.new_file.path)].staged = StatusKind::Deleted;
        continue;
      }
    }
    recordIndexChange(out, staged);
  }
}

// The root tree of HEAD's commit; none for an unborn HEAD.
Result<std::optional<git_oid>> treeOfHead(RepositoryView& view, const std::optional<git_oid>& headId) {
  if (!headId) return std::optional<git_oid>();
  auto commit = readCommit(view, *headId);
  if (!commit) return fail(ErrorKind::Git, std::string(kStatusContext) + ": HEAD: " + commit.error().message);
  return std::optional<git_oid>(commit->tree);
}

struct Scanned {
  WorkingTreeStatus status;
  bool cacheable = true;
};

// One full look at the index and the work tree.
Result<Scanned> scanStatus(RepositoryView& view, const StatusSettings& settings, const std::optional<git_oid>& headId,
                           const FileIdentity& indexFile, std::shared_ptr<const IndexSnapshot> kept,
                           StatusState& state) {
  Scanned out;
  git_repository* repo = view.repo();
  // Ignore and attribute files are read afresh: libgit2 trusts a cached
  // file whose size and time did not change, which two writes within one
  // tick of the file system's clock keep.
  if (git_attr_cache_flush(repo) < 0) git_error_clear();

  // The index: the copy kept for this version of the file, or our own read
  // of it, or (for what our reader leaves) libgit2's.
  const std::filesystem::path indexPath = view.entry().gitDir() / "index";
  std::shared_ptr<const IndexSnapshot> snapshot = std::move(kept);
  if (!snapshot) {
    auto bytes = readRegularFile(indexPath, kIndexFileCap);
    if (!bytes) return fail(ErrorKind::Git, std::string(kStatusContext) + ": " + bytes.error().message);
    if (*bytes) snapshot = snapshotIndexFile(**bytes, indexFile);
  }
  git::Index index;  // libgit2's, read only when needed
  auto libgit2Index = [&]() -> Result<git_index*> {
    if (!index) {
      git_index* rawIndex = nullptr;
      int rc = git_repository_index(&rawIndex, repo);
      if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
      index.reset(rawIndex);
      rc = git_index_read(index.get(), 0);  // again only when the file changed
      if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
    }
    return index.get();
  };
  if (!snapshot) {
    auto libgit2 = libgit2Index();
    if (!libgit2) return std::unexpected(libgit2.error());
    snapshot = snapshotIndex(*libgit2, indexFile);
  }

  // Nothing is staged when the index records HEAD's tree as its own (the
  // cache-tree extension, which git keeps valid through commits and
  // checkouts); otherwise libgit2 compares the tree with the index, which
  // reads no work tree and no submodule configuration.
  auto headTreeId = treeOfHead(view, headId);
  if (!headTreeId) return std::unexpected(headTreeId.error());
  const bool nothingStaged = snapshot->rootTree && *headTreeId && git_oid_equal(&*snapshot->rootTree, &**headTreeId) &&
                             !snapshot->hasConflicts;
  std::optional<git::Tree> baseline;
  if (!nothingStaged) {
    auto tree = headTree(view, headId, state);
    if (!tree) return std::unexpected(tree.error());
    baseline = std::move(*tree);
    auto libgit2 = libgit2Index();
    if (!libgit2) return std::unexpected(libgit2.error());
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_ONLY;
    opts.flags = GIT_STATUS_OPT_SORT_CASE_SENSITIVELY;
    opts.baseline = baseline->get();
    if (settings.renames) opts.flags |= GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
    git_status_list* rawList = nullptr;
    int rc = git_status_list_new(&rawList, repo, &opts);
    if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
    git::StatusList list(rawList);
    recordStaged(list.get(), *snapshot, out.status);
  }
  // The index was rewritten meanwhile (libgit2 may have read another
  // version): this answer is for this call only.
  if (fileIdentity(indexPath) != indexFile) out.cacheable = false;
  if (out.cacheable) {
    std::lock_guard guard(state.lock);
    state.index = snapshot;
  }

  // The untracked walk runs beside the pass over the index, on a handle of
  // its own (libgit2 handles are not shared between threads; the walk
  // needs one for the ignore rules only).
  TreeWatch* watch = state.watch.get();
  std::optional<Result<std::vector<std::string>>> untracked;
  std::jthread walker;
  if (settings.untracked != UntrackedMode::No) {
    walker = std::jthread([&, listAll = settings.untracked == UntrackedMode::All] {
      try {
        std::uint64_t generation = 0;
        auto handle = view.entry().acquire(generation);
        if (!handle) {
          untracked = std::unexpected(handle.error());
          return;
        }
        if (git_attr_cache_flush(handle->get()) < 0) git_error_clear();
        UntrackedWalk walk{handle->get(), view.entry().root(), snapshot.get(), listAll, watch};
        untracked = findUntracked(walk);
        view.entry().release(std::move(*handle), generation);
      } catch (...) {  // nothing may leave a thread
        untracked = fail(ErrorKind::Git, std::string(kStatusContext) + ": out of memory");
      }
    });
  }

  // The working tree against the index, by our own pass.
  WorkdirScan scan{repo, view.entry().root(), snapshot.get(), settings.rules, watch};
  auto workdir = scanWorkdir(scan);
  if (walker.joinable()) walker.join();
  if (!workdir) return std::unexpected(workdir.error());
  if (workdir->submoduleCheckedOut) out.cacheable = false;  // its insides are not watched
  const auto& records = snapshot->records;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (callCancelled()) return cancelledError();
    const IndexRecord& r = records[i];
    if (r.stage != 0) {
      PathStatus& entry = out.status[lossyUtf8(r.path)];
      entry = PathStatus{};
      entry.unstaged = StatusKind::Modified;
      entry.conflicted = true;
      continue;
    }
    switch (workdir->changes[i]) {
      case WorkdirChange::None:
        break;
      case WorkdirChange::Modified:
        out.status[lossyUtf8(r.path)].unstaged = StatusKind::Modified;
        break;
      case WorkdirChange::Deleted:
        out.status[lossyUtf8(r.path)].unstaged = StatusKind::Deleted;
        break;
      case WorkdirChange::Added:
        out.status[lossyUtf8(r.path)].unstaged = StatusKind::Added;
        break;
    }
  }

  if (untracked) {
    if (!*untracked) return std::unexpected(untracked->error());
    for (const std::string& path : **untracked) {
      PathStatus& e = out.status[lossyUtf8(path)];
      e.unstaged = StatusKind::Untracked;
      e.untracked = true;
    }
  }

  if (settings.listMode && baseline) {
    if (auto renamed = applyListRenames(repo, baseline->get(), index.get(), out.status); !renamed)
      return std::unexpected(renamed.error());
  }
  return out;
}

}  // namespace

Result<WorkingTreeStatus> collectWorkingTreeStatus(RepositoryView& view, bool includeUntracked, bool listMode) {
  WorkingTreeStatus out;
  git_repository* repo = view.repo();
  if (git_repository_is_bare(repo) || view.entry().bare()) return out;
  // libgit2 reads the index, the exclude files and the configuration with
  // blocking reads of any size.
  if (auto files = checkConfigurationFiles(view.entry().gitDir(), view.entry().commonDir()); !files)
    return fail(ErrorKind::Git, std::string(kStatusContext) + ": " + files.error().message);

  git_config* rawCfg = nullptr;
  int rc = git_repository_config_snapshot(&rawCfg, repo);
  if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
  git::Config cfg(rawCfg);
  StatusSettings settings = readSettings(cfg.get(), includeUntracked, listMode);

  std::optional<git_oid> headId;
  git_oid head;
  if (git_reference_name_to_id(&head, repo, "HEAD") == 0) headId = head;
  else git_error_clear();

  auto state = view.entry().state<StatusState>(EntrySlot::Status);
  // Everything the answer depends on outside the watched directories.
  const FileIdentity indexFile = fileIdentity(view.entry().gitDir() / "index");
  const std::string stamp = answerStamp(view, cfg.get(), settings, headId, indexFile);
  const int key = (includeUntracked ? 1 : 0) | (listMode ? 2 : 0);
  std::uint64_t epoch = 0, failures = 0;
  std::shared_ptr<const IndexSnapshot> kept;
  {
    std::lock_guard guard(state->lock);
    if (!state->watch) state->watch = std::make_unique<TreeWatch>(view.entry().root());
    if (state->watch->drain()) {
      ++state->epoch;
      state->answers.clear();
    }
    if (auto it = state->answers.find(key); it != state->answers.end() && it->second.stamp == stamp)
      return it->second.status;
    epoch = state->epoch;
    failures = state->watch->failures();
    if (state->index && state->index->identity == indexFile && indexFile.exists()) kept = state->index;
    ++state->scans;
  }

  auto scanned = scanStatus(view, settings, headId, indexFile, kept, *state);
  if (!scanned) return std::unexpected(scanned.error());

  std::lock_guard guard(state->lock);
  if (state->watch->drain()) {
    ++state->epoch;
    state->answers.clear();
  }
  // Kept only when nothing moved during the scan and every directory read
  // is watched: then the next call with the same stamp gets the same answer.
  if (scanned->cacheable && epoch == state->epoch && failures == state->watch->failures() && state->watch->usable())
    state->answers[key] = StatusState::Answer{stamp, scanned->status};
  return std::move(scanned->status);
}

std::uint64_t fullStatusScans(RepositoryEntry& entry) {
  auto state = entry.state<StatusState>(EntrySlot::Status);
  std::lock_guard guard(state->lock);
  return state->scans;
}

std::uint32_t countOf(const WorkingTreeStatus& status) {
  std::size_t count = status.size();
  for (const auto& [path, e] : status)
    if (e.staged == StatusKind::Deleted && e.untracked) ++count;
  return static_cast<std::uint32_t>(count);
}

std::vector<FileChange> fileChangesOf(const WorkingTreeStatus& status) {
  std::vector<FileChange> out;
  out.reserve(status.size());
  for (const auto& [path, e] : status) {
    const std::string& oldPath = e.oldPath ? *e.oldPath : path;
    if (e.staged == StatusKind::Deleted && e.untracked)
      out.push_back(FileChange{path, path, FileChangeType::Deleted, std::nullopt, std::nullopt});
    if (e.untracked) {
      out.push_back(FileChange{oldPath, path, FileChangeType::Untracked, std::nullopt, std::nullopt});
    } else if (e.staged) {
      FileChangeType type = e.unstaged == StatusKind::Deleted ? FileChangeType::Deleted
                                                                : static_cast<FileChangeType>(*e.staged);
      out.push_back(FileChange{oldPath, path, type, std::nullopt, std::nullopt});
    } else if (e.unstaged) {
      out.push_back(FileChange{oldPath, path, static_cast<FileChangeType>(*e.unstaged), std::nullopt, std::nullopt});
    }
  }
  return out;
}

Result<std::vector<StatusEntry>> status(RepositoryView& view) {
  auto collected = collectWorkingTreeStatus(view, true, false);
  if (!collected) return std::unexpected(collected.error());
  std::vector<StatusEntry> out;
  out.reserve(collected->size());
  for (auto& [path, e] : *collected)
    out.push_back(StatusEntry{path, std::move(e.oldPath), e.staged, e.unstaged, e.untracked, e.conflicted});
  return out;
}

Result<std::uint32_t> countUncommittedChanges(RepositoryView& view, const UntrackedParams& params) {
  auto collected = collectWorkingTreeStatus(view, params.includeUntracked, false);
  if (!collected) return std::unexpected(collected.error());
  return countOf(*collected);
}

Result<std::vector<FileChange>> uncommittedFileChanges(RepositoryView& view) {
  auto collected = collectWorkingTreeStatus(view, true, true);
  if (!collected) return std::unexpected(collected.error());
  return fileChangesOf(*collected);
}

Result<CommitDetails> loadUncommittedDetails(RepositoryView& view) {
  auto changes = uncommittedFileChanges(view);
  if (!changes) return std::unexpected(changes.error());
  CommitDetails details;
  details.hash = "*";
  details.fileChanges = std::move(*changes);
  return details;
}

}  // namespace engine

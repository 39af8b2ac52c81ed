#include "worktree/status.h"

#include <sys/stat.h>

#include <git2.h>

#include "base/git.h"
#include "base/repo_files.h"
#include "base/tree_shape.h"
#include "history/commit.h"
#include "base/text.h"

namespace engine {

namespace {

constexpr std::string_view kStatusContext = "Could not read the working tree status";
constexpr const char* kEmptyBlobHex = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
constexpr const char* kEmptyTreeHex = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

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

bool isIntentToAdd(git_index* index, const char* path) {
  if (index == nullptr) return false;
  const git_index_entry* entry = git_index_get_bypath(index, path, 0);
  return entry != nullptr && (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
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

// libgit2 passes over FIFOs, sockets and devices in the working tree, so a
// tracked file replaced by one looks deleted; git reports it modified.
bool isSpecialFile(const char* workdir, const char* path) {
  struct stat st;
  if (workdir == nullptr || path == nullptr) return false;
  std::string full = std::string(workdir) + path;
  return ::lstat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
}

void recordWorkdirChange(WorkingTreeStatus& out, const git_diff_delta& d, const char* workdir) {
  switch (d.status) {
    case GIT_DELTA_DELETED:
      out[lossyUtf8(d.old_file.path)].unstaged =
          isSpecialFile(workdir, d.old_file.path) ? StatusKind::Modified : StatusKind::Deleted;
      break;
    case GIT_DELTA_ADDED:
      out[lossyUtf8(d.new_file.path)].unstaged = StatusKind::Added;
      break;
    case GIT_DELTA_MODIFIED:
    case GIT_DELTA_TYPECHANGE:
      out[lossyUtf8(d.new_file.path)].unstaged = StatusKind::Modified;
      break;
    case GIT_DELTA_RENAMED:
      out[lossyUtf8(d.new_file.path)].unstaged = StatusKind::Renamed;
      break;
    case GIT_DELTA_UNTRACKED: {
      // Directories (wholly untracked ones and nested repositories) come
      // with their slash; files have the file mode.
      std::string path = lossyUtf8(d.new_file.path);
      if (d.new_file.mode == GIT_FILEMODE_TREE || d.new_file.mode == GIT_FILEMODE_COMMIT) {
        if (path.empty() || path.back() != '/') path += '/';
      }
      PathStatus& e = out[path];
      e.unstaged = StatusKind::Untracked;
      e.untracked = true;
      break;
    }
    default:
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
Result<git::Tree> headTree(RepositoryView& view) {
  git_oid head;
  int rc = git_reference_name_to_id(&head, view.repo(), "HEAD");
  if (rc < 0) {
    git_error_clear();
    git_oid empty;
    git_oid_fromstr(&empty, kEmptyTreeHex);
    git_tree* raw = nullptr;
    rc = git_tree_lookup(&raw, view.repo(), &empty);
    if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
    return git::Tree(raw);
  }
  auto commit = readCommit(view, head);
  if (!commit) return fail(ErrorKind::Git, std::string(kStatusContext) + ": HEAD: " + commit.error().message);
  if (auto shape = checkTreeShape(view, commit->tree); !shape)
    return fail(ErrorKind::Git, std::string(kStatusContext) + ": " + shape.error().message);
  git_tree* raw = nullptr;
  rc = git_tree_lookup(&raw, view.repo(), &commit->tree);
  if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
  return git::Tree(raw);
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
  auto baseline = headTree(view);
  if (!baseline) return std::unexpected(baseline.error());

  git_config* rawCfg = nullptr;
  int rc = git_repository_config_snapshot(&rawCfg, repo);
  if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
  git::Config cfg(rawCfg);

  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_SORT_CASE_SENSITIVELY;
  opts.baseline = baseline->get();
  if (!listMode) {
    Setting renames = boolSetting(cfg.get(), "status.renames");
    if (renames == Setting::Unset) renames = boolSetting(cfg.get(), "diff.renames");
    if (renames != Setting::Off) opts.flags |= GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  }
  if (includeUntracked) {
    UntrackedMode mode = untrackedMode(cfg.get());
    if (mode != UntrackedMode::No) opts.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED;
    if (mode == UntrackedMode::All) opts.flags |= GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  }

  git_status_list* rawList = nullptr;
  rc = git_status_list_new(&rawList, repo, &opts);
  if (rc < 0) return std::unexpected(gitError(kStatusContext, rc));
  git::StatusList list(rawList);

  git_index* rawIndex = nullptr;
  if (git_repository_index(&rawIndex, repo) < 0) git_error_clear();
  git::Index index(rawIndex);

  std::size_t n = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (e == nullptr) continue;
    const git_diff_delta* staged = e->head_to_index;
    const git_diff_delta* unstaged = e->index_to_workdir;

    if (e->status & GIT_STATUS_CONFLICTED) {
      const git_diff_delta* d = unstaged ? unstaged : staged;
      if (d == nullptr) continue;
      PathStatus& entry = out[lossyUtf8(d->new_file.path ? d->new_file.path : d->old_file.path)];
      entry.unstaged = StatusKind::Modified;
      entry.conflicted = true;
      continue;
    }

    // libgit2 reports an intent-to-add entry as staged (an empty blob added)
    // and modified in the working tree; Git shows it as added in the working
    // tree and nothing staged.
    if (staged && staged->status == GIT_DELTA_ADDED && isIntentToAdd(index.get(), staged->new_file.path)) {
      bool removed = unstaged && unstaged->status == GIT_DELTA_DELETED;
      out[lossyUtf8(staged->new_file.path)].unstaged = removed ? StatusKind::Deleted : StatusKind::Added;
      continue;
    }

    if (staged) recordIndexChange(out, *staged);
    if (unstaged) recordWorkdirChange(out, *unstaged, git_repository_workdir(repo));
  }

  if (listMode && index) {
    if (auto renamed = applyListRenames(repo, baseline->get(), index.get(), out); !renamed) return std::unexpected(renamed.error());
  }
  return out;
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

Result<std::uint32_t> countUncommittedChanges(RepositoryView& view, bool includeUntracked) {
  auto collected = collectWorkingTreeStatus(view, includeUntracked, false);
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

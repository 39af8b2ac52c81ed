#include "base/repository.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/delta_chains.h"
#include "base/files.h"
#include "base/repo_files.h"
#include "base/text.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// Object cache of each view; libgit2 1.5 only has a process-wide limit, so
// this is set once for the process.
constexpr ssize_t kObjectCacheBytes = 33554432;

void initLibgit2() {
  static const bool done = [] {
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, kObjectCacheBytes);
    // Git itself does not rehash objects on every read; libgit2 does by
    // default, which costs a SHA-1 of every commit and tree a walk reads.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    return true;
  }();
  (void)done;
}

bool isRegularFile(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isReftableDir(const fs::path& dir) {
  return isRegularFile(dir / "refs") || isRegularFile(dir / "refs" / "heads") ||
         isRegularFile(dir / "reftable" / "tables.list");
}

std::string trimmed(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// The common directory named by gitDir/commondir, when there is a usable one.
// A commondir that is there but cannot be read (a FIFO, a device, too big)
// is an error: libgit2 would block on it or read it without bound.
Result<std::optional<fs::path>> commonDir(const fs::path& gitDir) {
  if (auto regular = requireRegularOrAbsent(gitDir / "commondir"); !regular) return std::unexpected(regular.error());
  auto bytes = readRegularFile(gitDir / "commondir", kSmallFileCap);
  // One that cannot be opened (permissions) is passed over like a missing one.
  if (!bytes || !*bytes || !isValidUtf8(**bytes)) return std::optional<fs::path>();
  std::string t = trimmed(**bytes);
  if (t.empty()) return std::optional<fs::path>();
  if (t.front() == '/') return std::optional<fs::path>(fs::path(t));
  return std::optional<fs::path>(gitDir / t);
}

EngineError openingError(const EngineError& cause) {
  return EngineError(ErrorKind::Git, "Could not open the repository: " + cause.message);
}

fs::path withoutTrailingSlash(const char* p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

Result<git::Repository> openHandle(const fs::path& openPath, bool bare) {
  git_repository* repo = nullptr;
  // A bare repository is opened as bare whatever libgit2 would make of a
  // missing core.bare (see isBareForGit).
  unsigned flags = GIT_REPOSITORY_OPEN_NO_SEARCH | (bare ? GIT_REPOSITORY_OPEN_BARE : 0);
  int rc = git_repository_open_ext(&repo, openPath.c_str(), flags, nullptr);
  if (rc < 0) return fail(ErrorKind::Git, "Could not open the repository: " + lastGitErrorText(rc));
  git::Repository handle(repo);
  if (auto guarded = guardDeltaChains(repo); !guarded) return std::unexpected(guarded.error());
  return handle;
}

}  // namespace

std::string pathText(const fs::path& p) { return lossyUtf8(p.native()); }

// ---------------------------------------------------------------------------
// RepositoryEntry

RepositoryEntry::RepositoryEntry(git::Repository first, fs::path root, fs::path gitDir, fs::path openPath,
                                 bool bare)
    : root_(std::move(root)), gitDir_(std::move(gitDir)), openPath_(std::move(openPath)), bare_(bare) {
  const char* common = git_repository_commondir(first.get());
  commonDir_ = common != nullptr ? withoutTrailingSlash(common) : gitDir_;
  packDir_ = fileIdentity(commonDir_ / "objects" / "pack");
  pool_.push_back(std::move(first));
}

Result<void> RepositoryEntry::checkFiles() {
  auto checked = checkRepositoryFiles(gitDir_, commonDir_);
  if (checked) checked = packs_.validate(commonDir_ / "objects");
  if (!checked) return std::unexpected(openingError(checked.error()));
  // A handle keeps every pack it has used open and mapped, also after a
  // repack deleted it; libgit2 closes them only with the handle.
  FileIdentity packDir = fileIdentity(commonDir_ / "objects" / "pack");
  std::vector<git::Repository> stale;
  {
    std::lock_guard guard(poolLock_);
    if (packDir != packDir_) {
      packDir_ = packDir;
      ++generation_;
      stale.swap(pool_);
    }
  }
  return {};  // `stale` closes its handles outside the lock
}

RepositoryEntry::~RepositoryEntry() = default;

std::string RepositoryEntry::rootText() const { return pathText(root_); }

Result<git::Repository> RepositoryEntry::acquire(std::uint64_t& generation) {
  {
    std::lock_guard guard(poolLock_);
    generation = generation_;
    if (!pool_.empty()) {
      git::Repository r = std::move(pool_.back());
      pool_.pop_back();
      return r;
    }
  }
  return openHandle(openPath_, bare_);
}

void RepositoryEntry::release(git::Repository repo, std::uint64_t generation) {
  if (!repo) return;
  std::lock_guard guard(poolLock_);
  // Keep a handful of idle handles; more only pile up after a burst of calls.
  // A handle from an older pack generation may hold deleted packs open.
  // (`repo` is freed after the lock is let go.)
  if (pool_.size() < 8 && generation == generation_) pool_.push_back(std::move(repo));
}

// ---------------------------------------------------------------------------
// RepositoryView

Result<RepositoryView> RepositoryView::make(EntryRef entry) {
  // Files can be swapped after opening; the checks are a few stats and a
  // directory read, pack indexes are read once each.
  if (auto checked = entry->checkFiles(); !checked) return std::unexpected(checked.error());
  std::uint64_t generation = 0;
  auto repo = entry->acquire(generation);
  if (!repo) return std::unexpected(repo.error());
  return RepositoryView(std::move(entry), std::move(*repo), generation);
}

RepositoryView::~RepositoryView() {
  odb_.reset();
  if (entry_ && repo_) entry_->release(std::move(repo_), generation_);
}

Result<git_odb*> RepositoryView::odb() {
  if (!odb_) {
    git_odb* odb = nullptr;
    int rc = git_repository_odb(&odb, repo_.get());
    if (rc < 0) return std::unexpected(gitError("Could not read the object database", rc));
    odb_.reset(odb);
  }
  return odb_.get();
}

Result<RepositoryView> repositoryView(const EntryRef& entry) { return RepositoryView::make(entry); }

// ---------------------------------------------------------------------------
// Opening

namespace {

EngineError notARepository(std::string_view path, std::string_view cause) {
  return EngineError(ErrorKind::NotARepository, pathText(std::string(path)) + ": " + std::string(cause));
}

// Git takes a directory that is itself a repository (not the .git of a
// working tree) as bare when core.bare is unset, for instance when the
// config file is missing; libgit2 1.5 then takes the parent directory as the
// working tree.
bool isBareForGit(git_repository* repo, const fs::path& gitDir) {
  if (git_repository_is_bare(repo)) return true;
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || git_repository_is_worktree(repo)) return false;
  if (gitDir.filename() == ".git") return false;
  // A working tree whose .git (directory or file) leads here is not bare;
  // core.worktree or core.bare settings also decide against the default.
  struct stat st;
  if (::lstat((withoutTrailingSlash(workdir) / ".git").c_str(), &st) == 0) return false;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return false;
  }
  git::Config config(raw);
  int value = 0;
  git_buf buf = GIT_BUF_INIT;
  bool set = git_config_get_bool(&value, config.get(), "core.bare") == 0 ||
             git_config_get_string_buf(&buf, config.get(), "core.worktree") == 0;
  git_buf_dispose(&buf);
  git_error_clear();
  return !set;
}

// The files libgit2 reads by itself, checked before it reads them, and the
// HEAD that Git requires of a repository.
Result<void> checkBeforeUse(std::string_view path, const fs::path& gitDir, const fs::path& common) {
  if (auto reason = invalidHeadReason(gitDir)) return std::unexpected(notARepository(path, "not a git repository (" + *reason + ")"));
  auto checked = checkRepositoryFiles(gitDir, common);
  if (checked) checked = checkConfigurationFiles(gitDir, common);
  return withContext("Could not open the repository", std::move(checked));
}

}  // namespace

Result<EntryRef> openRepositoryAt(std::string_view path) {
  // No system call takes a longer path, and discovery would copy it once for
  // every directory it tries.
  constexpr std::size_t kPathMax = 4096;
  if (path.size() >= kPathMax)
    return fail(ErrorKind::NotARepository, pathText(std::string(path.substr(0, 64))) + "...: the path is too long");
  initLibgit2();
  std::string pathString(path);
  if (pathString.find('\0') != std::string::npos) return std::unexpected(notARepository(path, "the path contains a NUL byte"));

  // Found first without opening, so that the files libgit2 reads at opening
  // can be checked before it reads them.
  git::Buf found;
  int rc = git_repository_discover(&found.buf, pathString.c_str(), 0, nullptr);
  if (rc < 0) return std::unexpected(notARepository(path, lastGitErrorText(rc)));
  fs::path foundDir = withoutTrailingSlash(std::string(found.view()).c_str());
  auto foundCommon = commonDir(foundDir);
  if (!foundCommon) return std::unexpected(openingError(foundCommon.error()));
  if (auto checked = checkBeforeUse(path, foundDir, foundCommon->value_or(foundDir)); !checked)
    return std::unexpected(checked.error());

  git_repository* raw = nullptr;
  rc = git_repository_open_ext(&raw, pathString.c_str(), 0, nullptr);
  if (rc < 0) return std::unexpected(notARepository(path, lastGitErrorText(rc)));
  git::Repository repo(raw);
  if (auto guarded = guardDeltaChains(raw); !guarded) return std::unexpected(guarded.error());
  fs::path gitDir = withoutTrailingSlash(git_repository_path(raw));
  bool bare = isBareForGit(raw, gitDir);
  fs::path root = bare ? gitDir : withoutTrailingSlash(git_repository_workdir(raw));

  auto common = commonDir(gitDir);
  if (!common) return std::unexpected(openingError(common.error()));
  bool reftable = isReftableDir(gitDir) || (*common && isReftableDir(**common));
  if (reftable)
    return fail(ErrorKind::Unsupported,
                pathText(gitDir) + " stores its refs in the reftable format, which this engine cannot read");

  if (bare && !git_repository_is_bare(raw)) {
    auto reopened = openHandle(gitDir, true);
    if (!reopened) return std::unexpected(reopened.error());
    repo = std::move(*reopened);
  }
  fs::path openPath = bare ? gitDir : root;
  auto entry = std::make_shared<RepositoryEntry>(std::move(repo), std::move(root), std::move(gitDir),
                                                 std::move(openPath), bare);
  if (auto packs = entry->checkFiles(); !packs) return std::unexpected(packs.error());
  return entry;
}

// ---------------------------------------------------------------------------
// Registry

std::string normalisePathKey(std::string_view path) {
  // Components joined by single separators; "." dropped after the first.
  std::string out;
  bool absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0, n = path.size();
  bool first = true;
  if (absolute) out = "/";
  while (i < n) {
    while (i < n && path[i] == '/') ++i;
    if (i >= n) break;
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = n;
    std::string_view comp = path.substr(i, j - i);
    i = j;
    bool isFirst = first && !absolute;
    first = false;
    if (comp == "." && !isFirst) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(comp);
  }
  return out;
}

std::string registryKey(std::string_view path) {
  // A relative path means whatever the working directory is at the call: the
  // same text after a chdir can name another repository.
  if (path.empty() || path.front() == '/') return normalisePathKey(path);
  std::string absolute;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    absolute = cwd;
    std::free(cwd);
  }
  absolute.push_back('/');
  absolute.append(path);
  return normalisePathKey(absolute);
}

RepositoryRegistry& RepositoryRegistry::instance() {
  static RepositoryRegistry* registry = new RepositoryRegistry();  // lives for the process
  return *registry;
}

Result<EntryRef> RepositoryRegistry::getOrOpen(std::string_view path) {
  std::string key = registryKey(path);
  {
    std::lock_guard guard(lock_);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  }
  auto opened = openRepositoryAt(path);
  if (!opened) return opened;
  std::lock_guard guard(lock_);
  auto [it, inserted] = entries_.try_emplace(key, *opened);
  return it->second;  // the first inserter wins
}

Result<EntryRef> RepositoryRegistry::getOrOpenByRoot(std::string_view path) {
  auto fresh = openRepositoryAt(path);
  if (!fresh) return fresh;
  return getOrOpen((*fresh)->root().native());
}

void RepositoryRegistry::close(std::string_view path) {
  std::string key = registryKey(path);
  EntryRef dropped;
  {
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    dropped = std::move(it->second);
    entries_.erase(it);
  }
  // `dropped` releases the repository outside the lock.
}

void RepositoryRegistry::closeAll() {
  std::unordered_map<std::string, EntryRef> dropped;
  {
    std::lock_guard guard(lock_);
    dropped.swap(entries_);
  }
}

std::size_t RepositoryRegistry::count() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace engine

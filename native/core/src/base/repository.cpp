#include "base/repository.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "refs/refdb.h"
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
std::optional<fs::path> commonDir(const fs::path& gitDir) {
  std::ifstream in(gitDir / "commondir", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  if (!isValidUtf8(text)) return std::nullopt;
  std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  if (t.front() == '/') return fs::path(t);
  return gitDir / t;
}

fs::path withoutTrailingSlash(const char* p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

Result<git::Repository> openHandle(const fs::path& openPath) {
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, openPath.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) return fail(ErrorKind::Git, "Could not open the repository: " + lastGitErrorText(rc));
  return git::Repository(repo);
}

}  // namespace

std::string pathText(const fs::path& p) { return lossyUtf8(p.native()); }

// ---------------------------------------------------------------------------
// RepositoryEntry

RepositoryEntry::RepositoryEntry(git::Repository first, fs::path root, fs::path gitDir, fs::path openPath,
                                 bool bare)
    : root_(std::move(root)), gitDir_(std::move(gitDir)), openPath_(std::move(openPath)), bare_(bare) {
  pool_.push_back(std::move(first));
}

RepositoryEntry::~RepositoryEntry() = default;

std::string RepositoryEntry::rootText() const { return pathText(root_); }

Result<git::Repository> RepositoryEntry::acquire() {
  {
    std::lock_guard guard(poolLock_);
    if (!pool_.empty()) {
      git::Repository r = std::move(pool_.back());
      pool_.pop_back();
      return r;
    }
  }
  return openHandle(openPath_);
}

void RepositoryEntry::release(git::Repository repo) {
  if (!repo) return;
  std::lock_guard guard(poolLock_);
  // Keep a handful of idle handles; more only pile up after a burst of calls.
  if (pool_.size() < 8) pool_.push_back(std::move(repo));
}

// ---------------------------------------------------------------------------
// RepositoryView

Result<RepositoryView> RepositoryView::make(EntryRef entry) {
  auto repo = entry->acquire();
  if (!repo) return std::unexpected(repo.error());
  return RepositoryView(std::move(entry), std::move(*repo));
}

RepositoryView::~RepositoryView() {
  odb_.reset();
  if (entry_ && repo_) entry_->release(std::move(repo_));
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

Result<EntryRef> openRepositoryAt(std::string_view path) {
  // No system call takes a longer path, and discovery would copy it once for
  // every directory it tries.
  constexpr std::size_t kPathMax = 4096;
  if (path.size() >= kPathMax)
    return fail(ErrorKind::NotARepository, pathText(std::string(path.substr(0, 64))) + "...: the path is too long");
  initLibgit2();
  std::string pathString(path);
  git_repository* raw = nullptr;
  int rc = pathString.find('\0') != std::string::npos
               ? GIT_ENOTFOUND
               : git_repository_open_ext(&raw, pathString.c_str(), 0, nullptr);
  if (rc < 0) {
    std::string cause = pathString.find('\0') != std::string::npos ? "the path contains a NUL byte"
                                                                     : lastGitErrorText(rc);
    return fail(ErrorKind::NotARepository, pathText(pathString) + ": " + cause);
  }
  git::Repository repo(raw);
  fs::path gitDir = withoutTrailingSlash(git_repository_path(raw));
  const char* workdir = git_repository_workdir(raw);
  bool bare = workdir == nullptr;
  fs::path root = bare ? gitDir : withoutTrailingSlash(workdir);

  bool reftable = isReftableDir(gitDir);
  if (!reftable) {
    if (auto common = commonDir(gitDir)) reftable = isReftableDir(*common);
  }
  if (reftable)
    return fail(ErrorKind::Unsupported,
                pathText(gitDir) + " stores its refs in the reftable format, which this engine cannot read");

  fs::path openPath = bare ? gitDir : root;
  return std::make_shared<RepositoryEntry>(std::move(repo), std::move(root), std::move(gitDir),
                                           std::move(openPath), bare);
}

bool hasReplaceRefs(const EntryRef& entry) {
  auto view = repositoryView(entry);
  if (!view) return false;
  return hasStoredReferences(view->repo(), "refs/replace/");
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

RepositoryRegistry& RepositoryRegistry::instance() {
  static RepositoryRegistry* registry = new RepositoryRegistry();  // lives for the process
  return *registry;
}

Result<EntryRef> RepositoryRegistry::getOrOpen(std::string_view path) {
  std::string key = normalisePathKey(path);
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
  std::string key = normalisePathKey(path);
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

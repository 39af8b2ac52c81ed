// Configuration: the file parser and configList against git config --list,
// locating the global file by Git's rules, the effective configuration
// (loadConfig, remoteNames, remoteUrl) and the submodule list.
#include <gtest/gtest.h>

#include <map>

#include "worktree/config.h"
#include "exports.h"
#include "env_guard.h"
#include "fixture.h"
#include "base/text.h"

using namespace engine;
using engine::testing::ScopedConfigSearchPath;
using engine::testing::ScopedEnv;
using engine::testing::TempRepo;
namespace fs = std::filesystem;

namespace {

using ConfigMap = std::map<std::string, std::string>;

// git config --list --null: "key\nvalue\0" or "key\0" for a key without value.
// Keeps the last value of each key, leaves valueless keys out.
ConfigMap gitConfigList(TempRepo& repo, const std::string& file) {
  // With --null each record ends with NUL, and a newline separates key from value, so values that
  // contain newlines stay intact.
  std::string out = repo.sh("git config --list --null --file " + file);
  ConfigMap map;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\0', pos);
    // A final record without a terminating NUL still runs to the end of the output.
    if (end == std::string::npos) end = out.size();
    std::string record = out.substr(pos, end - pos);
    pos = end + 1;
    std::size_t nl = record.find('\n');
    // A record without a newline is a key with no value and is skipped. A repeated key overwrites
    // the earlier value, so the last value wins. Both sides go through lossyUtf8, so they compare
    // as UTF-8 text.
    if (nl != std::string::npos) map[lossyUtf8(record.substr(0, nl))] = lossyUtf8(record.substr(nl + 1));
  }
  return map;
}

// configList on the global file, pointed at `file` through GIT_CONFIG_GLOBAL.
Result<ConfigMap> globalList(TempRepo& repo, const fs::path& file) {
  // ScopedEnv restores GIT_CONFIG_GLOBAL on return, after configList has read the file.
  // ConfigListParams{false} lists the global file, while true lists the local one.
  ScopedEnv env;
  env.set("GIT_CONFIG_GLOBAL", file.string());
  auto entry = repo.open();
  return configList(*entry, ConfigListParams{false});
}

// Keeps the entry alive next to the view built from it. If repositoryView fails, a non-fatal
// failure is recorded and view stays empty, and operator* must then not be used.
struct ViewOf {
  EntryRef entry;
  std::optional<RepositoryView> view;
  explicit ViewOf(TempRepo& repo) : entry(repo.open()) {
    auto v = repositoryView(entry);
    EXPECT_TRUE(v);
    if (v) view.emplace(std::move(*v));
  }
  RepositoryView& operator*() { return *view; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Parsing and listing one file

// Every text is read by git and by the engine; the listings must agree.
TEST(ConfigFile, ListingMatchesGit) {
  // Texts covering case folding of sections and keys, subsections with quotes and escapes,
  // repeated keys and sections, continuation lines, inline comments, a BOM with CR line ends, a
  // key before any section, invalid UTF-8 and text ending without a newline.
  const char* texts[] = {
      "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://example.com/r.git\n",
      "[Core]\nBare = true\n[Branch \"Feature\"]\n\tRemote = origin\n",
      "[a]\nk = 1\nk = 2\n[b]\nk = x\n[a]\nk = 3\n",
      "[a.B.c]\nk=v\n[a \"X.Y\"]\nk=w\n[a.b \"C\"]\nk=z\n",
      "[a \"q\\\"uo\\\\te\\x\"]\nk=v\n",
      "[a]\nk = \"  spaced  \" tail  \nm = x\\\n  continued\nn = \"in \\\" quote\" ; comment\n",
      "[a]\nk = \\t\\n\\b\\\\ \\\"\no = a # comment\np = \"a;b#c\"\nq =\nr = \"\"\n",
      "[a] k = same line\n[b]#comment\nflag\nk-2 = dashed\n",
      "\xEF\xBB\xBF[bom]\r\nk = crlf\r\nm = lone\rcr\n",
      "top = before any section\n[ \"x\"]\nk = v\n",
      "[a]\nk = invalid \xFF utf8\n[s \"\xC3\xA9t\xE9\"]\nk=v\n",
      "[a]\nk = value at end without newline",
      "[a]\nk = backslash at end \\",
      "; only a comment\n\n   # another\n",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // A fresh repository per text, so files from one case cannot affect another.
    TempRepo repo;
    repo.write("f", text);
    auto ours = globalList(repo, repo.dir() / "f");
    ASSERT_TRUE(ours) << ours.error().render();
    EXPECT_EQ(*ours, gitConfigList(repo, "f"));
  }
}

// Texts that git refuses: the engine refuses them too, naming the same line.
TEST(ConfigFile, MalformedLikeGit) {
  const char* texts[] = {
      "[a]\nk = \"unterminated\n",
      "[a]\nk = bad \\q escape\n",
      "[a]\nbare # comment without =\n",
      "[a]\n1key = v\n",
      "[a]\nk_1 = v\n",
      "[]\nk=v\n",
      "[a_b]\nk=v\n",
      "[a \"x\" ]\nk=v\n",
      "[a \"x\"]]\nk=v\n",
      "[a \"x\nk=v\n",
      "[a]\nk=v\n[b\n",
      "[a]\n\xC3\xA9 = v\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TempRepo repo;
    repo.write("f", text);
    // shAllowFail because git exits non-zero on these texts; 2>&1 captures its error message.
    std::string gitSays = repo.shAllowFail("(git config --list --file f 2>&1)");
    std::size_t at = gitSays.find("bad config line ");
    ASSERT_NE(at, std::string::npos) << gitSays;
    std::string line = gitSays.substr(at + 16, gitSays.find(' ', at + 16) - at - 16);

    auto ours = globalList(repo, repo.dir() / "f");
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error().kind, ErrorKind::Git);
    // The engine names the absolute path of the file, where git names the relative "f" it was
    // given.
    EXPECT_EQ(ours.error().message,
              "Could not read the configuration: bad config line " + line + " in file " + (repo.dir() / "f").string());
  }
}

TEST(ConfigFile, IncludeDirectivesAreRefused) {
  // include and includeIf sections, in any letter case and even with no path key, make the whole
  // listing fail as Unsupported.
  const char* texts[] = {
      "[user]\nname = x\n[include]\npath = other\n",
      "[includeIf \"gitdir:~/work/\"]\npath = work.inc\n",
      "[IncludeIF \"onbranch:main\"]\npath = x\n",
      "[INCLUDE]\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TempRepo repo;
    repo.write("f", text);
    auto ours = globalList(repo, repo.dir() / "f");
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(ours.error().message, "The configuration file contains include directives");
  }
}

TEST(ConfigFile, MissingOrUnreadable) {
  TempRepo repo;
  // A missing file and an empty one (/dev/null) both list as empty. A directory in place of the
  // file is an error of kind Git.
  auto missing = globalList(repo, repo.dir() / "absent");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  auto empty = globalList(repo, "/dev/null");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  fs::create_directories(repo.dir() / "dir");
  auto directory = globalList(repo, repo.dir() / "dir");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ErrorKind::Git);
  EXPECT_TRUE(directory.error().message.starts_with("Could not read the configuration: ")) << directory.error().message;
}

TEST(ConfigList, LocalFileAndLinkedWorktree) {
  TempRepo repo;
  repo.commit("one");
  // Section and variable names are lowered but the subsection keeps its case, as
  // "branch.Feature.remote" shows; core.editor gets two values and the last, "ed", is the one
  // listed.
  repo.sh("git config Branch.Feature.remote origin && git config core.editor vi && git config --add core.editor ed");
  auto entry = repo.open();
  auto local = configList(*entry, ConfigListParams{true});
  ASSERT_TRUE(local) << local.error().render();
  EXPECT_EQ(*local, gitConfigList(repo, ".git/config"));
  EXPECT_EQ(local->at("branch.Feature.remote"), "origin");
  EXPECT_EQ(local->at("core.editor"), "ed");

  repo.sh("git worktree add -q linked");
  auto linked = openRepositoryAt((repo.dir() / "linked").string());
  ASSERT_TRUE(linked);
  // Opened through the linked worktree, the local listing is empty.
  auto worktreeList = configList(**linked, ConfigListParams{true});
  ASSERT_TRUE(worktreeList) << worktreeList.error().render();
  EXPECT_TRUE(worktreeList->empty());

  // Through the request method: members sorted, `local` passed on.
  std::string answer = exported::request(repo.path(), R"({"method":"configList","params":{"local":true}})");
  EXPECT_NE(answer.find(R"("branch.Feature.remote":"origin")"), std::string::npos) << answer;
  // closeAllRepositories drops the handles pooled by the exported calls before the next test runs.
  exported::closeAllRepositories();
}

// ---------------------------------------------------------------------------
// Finding the global file

TEST(LocateConfigFile, GlobalRules) {
  TempRepo repo;
  auto entry = repo.open();
  fs::path home = repo.dir() / "home";
  fs::path other = repo.dir() / "other";
  fs::path xdg = repo.dir() / "xdg";

  struct Case {
    const char* what;
    std::optional<std::string> gitConfigGlobal, homeVar, userProfile, xdgConfigHome;
    bool dotfile, xdgFile;  // which candidate files exist in `home`
    std::optional<fs::path> expected;  // nothing: the Io failure
  };
  // Order shown by the cases: a non-empty GIT_CONFIG_GLOBAL wins. Otherwise ~/.gitconfig is used
  // if it exists. Otherwise the path is $XDG_CONFIG_HOME/git/config when that variable is
  // non-empty, else $HOME/.config/git/config. USERPROFILE stands in for a HOME that is unset or
  // not UTF-8, and with neither there is an Io error.
  const Case cases[] = {
      {"GIT_CONFIG_GLOBAL wins", "/some/where", home.string(), {}, {}, true, true, fs::path("/some/where")},
      {"empty GIT_CONFIG_GLOBAL is ignored", "", home.string(), {}, {}, true, false, home / ".gitconfig"},
      {"XDG fallback under HOME", {}, home.string(), {}, {}, false, false, home / ".config/git/config"},
      {"XDG_CONFIG_HOME", {}, home.string(), {}, xdg.string(), false, false, xdg / "git/config"},
      {"empty XDG_CONFIG_HOME", {}, home.string(), {}, "", false, false, home / ".config/git/config"},
      {"dotfile beats the XDG file", {}, home.string(), {}, {}, true, true, home / ".gitconfig"},
      {"USERPROFILE without HOME", {}, {}, other.string(), {}, false, false, other / ".config/git/config"},
      {"HOME that is not UTF-8 counts as unset", {}, "/bad\xFFhome", other.string(), {}, false, false,
       other / ".config/git/config"},
      {"neither", {}, {}, {}, {}, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // home is rebuilt for each case, so the candidate files from earlier cases do not change which
    // one exists.
    fs::remove_all(home);
    fs::create_directories(home / ".config/git");
    if (c.dotfile) repo.write("home/.gitconfig", "");
    if (c.xdgFile) repo.write("home/.config/git/config", "");
    ScopedEnv env;
    // An empty optional leaves the variable unset for this case, which the "neither" case relies
    // on.
    env.set("GIT_CONFIG_GLOBAL", c.gitConfigGlobal);
    env.set("HOME", c.homeVar);
    env.set("USERPROFILE", c.userProfile);
    env.set("XDG_CONFIG_HOME", c.xdgConfigHome);
    auto found = locateConfigFile(*entry, ConfigScope::Global);
    if (c.expected) {
      ASSERT_TRUE(found) << found.error().render();
      // lexically_normal removes differences in how the two sides join path components.
      EXPECT_EQ(found->lexically_normal(), c.expected->lexically_normal());
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().kind, ErrorKind::Io);
      EXPECT_EQ(found.error().message, "Neither HOME nor USERPROFILE is set");
      auto list = configList(*entry, ConfigListParams{false});
      ASSERT_FALSE(list);
      // configList passes the same failure on, rendered with its kind as the prefix.
      EXPECT_EQ(list.error().render(), "Io: Neither HOME nor USERPROFILE is set");
    }
  }
  auto local = locateConfigFile(*entry, ConfigScope::Local);
  ASSERT_TRUE(local);
  // The local file is the repository's git dir plus "config".
  EXPECT_EQ(*local, entry->gitDir() / "config");
}

// ---------------------------------------------------------------------------
// Effective configuration

TEST(EffectiveConfig, LoadConfigRemoteNamesAndUrls) {
  TempRepo home(false);
  home.write(".gitconfig",
             "[user]\n\tname = Global Name\n\temail = global@example.com\n"
             "[remote \"upstream\"]\n\turl = https://example.com/upstream.git\n");
  // The global .gitconfig lives in a separate home directory, which ScopedConfigSearchPath makes
  // the configuration search use.
  ScopedConfigSearchPath isolated(home.dir());

  TempRepo repo;
  repo.sh("git config remote.origin.url https://example.com/origin.git");
  repo.sh("git config remote.origin.pushurl ssh://example.com/origin.git");
  repo.sh("git config user.email first@example.com && git config --add user.email last@example.com");
  repo.sh("git config remote.pushOnly.pushurl ssh://example.com/p.git && git config remote.pushdefault origin");
  repo.sh("git config diff.tool meld");
  // A second section for origin further down, holding only a fetch line.
  repo.sh("printf '[remote \"origin\"]\\n\\tfetch = +refs/heads/*:refs/remotes/origin/*\\n' >>.git/config");
  repo.sh("git config remote.multi.url first && git config --add remote.multi.url second");
  repo.sh("git config remote.nourl.fetch x");

  ViewOf view(repo);
  // Remotes come in first-seen order: the global upstream first, then the local ones in file
  // order. origin's second section merges into its existing entry, multi keeps its last url, and a
  // remote with only fetch or only pushurl is still listed.
  RepoConfig config = loadConfig(*view);
  std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>> remotes;
  for (const auto& r : config.remotes) remotes.emplace_back(r.name, r.url, r.pushUrl);
  decltype(remotes) expected{
      {"upstream", "https://example.com/upstream.git", std::nullopt},
      {"origin", "https://example.com/origin.git", "ssh://example.com/origin.git"},
      {"pushOnly", std::nullopt, "ssh://example.com/p.git"},
      {"multi", "second", std::nullopt},
      {"nourl", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(remotes, expected);
  EXPECT_EQ(config.userName, "Global Name");
  EXPECT_EQ(config.userEmail, "last@example.com");
  EXPECT_EQ(config.pushDefault, "origin");
  EXPECT_EQ(config.diffTool, "meld");
  EXPECT_EQ(config.diffGuiTool, std::nullopt);

  // remoteNames is sorted by name, unlike the first-seen order of loadConfig.
  EXPECT_EQ(remoteNames(*view), (std::vector<std::string>{"multi", "nourl", "origin", "pushOnly", "upstream"}));

  struct UrlCase {
    const char* name;
    std::optional<std::string> url;
  };
  const UrlCase urls[] = {{"origin", "https://example.com/origin.git"},
                          {"upstream", "https://example.com/upstream.git"},
                          {"multi", "second"},
                          {"nourl", std::nullopt},
                          {"pushOnly", std::nullopt},
                          {"unknown", std::nullopt}};
  for (const UrlCase& c : urls) {
    SCOPED_TRACE(c.name);
    // remoteUrl returns the fetch url only, so pushOnly has none. An unknown name gives an empty
    // optional, not an error.
    auto url = remoteUrl(*view, RemoteParams{c.name});
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, c.url);
  }
  EXPECT_EQ(repo.sh("git config --get remote.multi.url"), "second\n");
  auto empty = remoteUrl(*view, RemoteParams{""});
  ASSERT_FALSE(empty);
  // An empty remote name is an InvalidArgument, rendered as "(empty)".
  EXPECT_EQ(empty.error().render(), "InvalidArgument: Invalid remote name was provided: (empty)");

  // Changes on disk are seen by the next call on the same (pooled) handle.
  repo.sh("git config remote.origin.url changed");
  // Two calls in a row check that the pooled handle does not keep a stale answer.
  EXPECT_EQ(exported::remoteUrl(repo.path(), "origin").value_or(std::nullopt), "changed");
  EXPECT_EQ(exported::remoteUrl(repo.path(), "origin").value_or(std::nullopt), "changed");
  repo.sh("git config remote.origin.url again");
  EXPECT_EQ(exported::remoteUrl(repo.path(), "origin").value_or(std::nullopt), "again");
  EXPECT_EQ(exported::request(repo.path(), R"({"method":"remoteUrl","params":{"remote":""}})"),
            R"x({"error":"InvalidArgument: Invalid remote name was provided: (empty)"})x");
  exported::closeAllRepositories();
}

TEST(EffectiveConfig, NothingConfigured) {
  TempRepo home(false);
  ScopedConfigSearchPath isolated(home.dir());
  TempRepo repo;
  auto json = exported::loadConfig(repo.path());
  ASSERT_TRUE(json) << json.error().render();
  // With nothing configured, remotes is an empty array and every other field is null.
  EXPECT_EQ(*json, R"({"remotes":[],"userName":null,"userEmail":null,"pushDefault":null,"diffTool":null,)"
                   R"("diffGuiTool":null})");
  auto names = exported::remoteNames(repo.path());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  exported::closeAllRepositories();
}

// ---------------------------------------------------------------------------
// Submodules

TEST(Submodules, CheckedOutDirectoriesInsideTheTree) {
  TempRepo outside(false);
  // A directory holding a .git outside the repository, reached through a ../ path, an absolute
  // path and the linkout symlink.
  fs::create_directories(outside.dir() / ".git");
  TempRepo repo;
  for (const char* dir : {"libs/ok/.git", "libs/real/.git", "libs/ok2/.git", "libs/absent"})
    fs::create_directories(repo.dir() / dir);
  repo.write("libs/file-module/.git", "gitdir: ../../.git/modules/x\n");
  fs::create_directory_symlink(repo.dir() / "libs/real", repo.dir() / "linkin");
  fs::create_directory_symlink(outside.dir(), repo.dir() / "linkout");
  std::string escape = "../" + outside.dir().filename().string();

  // Listed entries have a path that, after resolving links, lies inside the tree but is not the
  // root, and that holds a .git directory or file. Missing, pathless, escaping, root and repeated
  // paths are dropped, a second path key replaces the first, and sections other than submodule are
  // ignored.
  repo.write(".gitmodules",
             "[submodule \"ok\"]\n\tpath = libs/ok\n\turl = x\n"
             "[submodule \"absent\"]\n\tpath = libs/absent\n"
             "[submodule \"missing\"]\n\tpath = libs/missing\n"
             "[submodule \"nopath\"]\n\turl = y\n"
             "[submodule \"dotdot\"]\n\tpath = " + escape + "\n"
             "[submodule \"absolute\"]\n\tpath = " + outside.path() + "\n"
             "[submodule \"linkout\"]\n\tpath = linkout\n"
             "[submodule \"linkin\"]\n\tpath = linkin\n"
             "[submodule \"again\"]\n\tpath = libs/ok/\n"
             "[submodule \"inner-dotdot\"]\n\tpath = libs/../libs/ok2\n"
             "[submodule \"root\"]\n\tpath = .\n"
             "[submodule \"repeated\"]\n\tpath = libs/absent\n\tpath = libs/file-module\n"
             "[other \"x\"]\n\tpath = libs/real\n");
  auto entry = repo.open();
  auto list = submodules(*entry);
  ASSERT_TRUE(list) << list.error().render();
  // Results are canonical paths, so the expected ones are built from the canonical root.
  fs::path root = fs::canonical(repo.dir());
  std::vector<std::string> expected{(root / "libs/ok").string(), (root / "libs/real").string(),
                                    (root / "libs/ok2").string(), (root / "libs/file-module").string()};
  // Results are in .gitmodules order, and linkin appears as its target libs/real.
  EXPECT_EQ(*list, expected);

  auto viaApi = exported::submodules(repo.path());
  ASSERT_TRUE(viaApi);
  EXPECT_EQ(*viaApi, expected);
  exported::closeAllRepositories();
}

TEST(Submodules, NoFileBareAndMalformed) {
  TempRepo plain;
  auto entry = plain.open();
  auto none = submodules(*entry);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  TempRepo bare(false);
  bare.sh("git init -q --bare");
  bare.write(".gitmodules", "[submodule \"x\"]\n\tpath = x\n");
  fs::create_directories(bare.dir() / "x/.git");
  // A bare repository lists nothing, even with a .gitmodules and a matching directory in place.
  auto bareList = submodules(*bare.open());
  ASSERT_TRUE(bareList);
  EXPECT_TRUE(bareList->empty());

  plain.write(".gitmodules", "[submodule \"x\"\n");
  auto bad = submodules(*entry);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Git);
  // A malformed .gitmodules is a Git error naming the line and the file under the work tree root.
  EXPECT_EQ(bad.error().message,
            "Could not read .gitmodules: bad config line 1 in file " + (entry->root() / ".gitmodules").string());
}

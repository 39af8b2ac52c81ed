// Gerrit change refs and NoteDb review state, on meta chains written with
// git commit-tree in the shapes Gerrit writes, stored where a fetch puts
// them (refs/remotes/<remote>/changes/NN/C/meta beside the patch sets).
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/json.h"
#include "fixture.h"
#include "gerrit/change_refs.h"
#include "gerrit/notedb.h"
#include "gerrit/patterns.h"

using namespace engine;
using engine::testing::TempRepo;
using engine::testing::trimmed;

namespace {

// Forty-character placeholder ids used as Commit: footer values. No object with these ids is
// written to the repository.
const std::string H1(40, '1');
const std::string H2(40, '2');
const std::string H3(40, '3');
// Default committer of every meta commit, and the expected reviewer of the newest event when no
// message names anyone else.
constexpr const char* kGerrit = "Gerrit Code Review";

// One meta commit to write: its full message and the committer name stamped on it.
struct Step {
  std::string message;
  std::string committer = kGerrit;
};

// Messages as Gerrit's NoteDb writes them.
std::string created(const std::string& commit, const std::string& extraFooters = "") {
  // First commit of a chain: patch set 1 with a fixed Change-id and status new. The given commit
  // serves as both the Commit: and the Groups: value, and extraFooters are appended after those
  // footers.
  return "Create change\n\nUploaded patch set 1.\n\nPatch-set: 1\nChange-id: I8473b95934b5732ac55d26311a706c9c2bde9940\n"
         "Subject: Fix the parser\nBranch: refs/heads/main\nStatus: new\nTopic: \nCommit: " + commit +
         "\nGroups: " + commit + "\n" + extraFooters;
}
// Puts one vote both in the body and in a footer. For example, vote(1, "Code-Review", "+2") gives
// the body line Patch Set 1: Code-Review+2 and the footer Label: Code-Review=+2.
std::string vote(int ps, const std::string& label, const std::string& value) {
  return "Update patch set " + std::to_string(ps) + "\n\nPatch Set " + std::to_string(ps) + ": " + label + value +
         "\n\nPatch-set: " + std::to_string(ps) + "\nLabel: " + label + "=" + value + "\n";
}
// A new patch set upload whose Commit: footer names the given id.
std::string uploaded(int ps, const std::string& commit) {
  return "Uploaded patch set " + std::to_string(ps) + ".\n\nPatch-set: " + std::to_string(ps) + "\nCommit: " + commit +
         "\n";
}

// Same single-quote escaping as the fixture's quote, needed here because committer names can
// contain quotes.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes the chain (oldest first) with git commit-tree, one minute apart
// from `start`, and points ref at its tip. Returns the ids, oldest first.
std::vector<std::string> writeChain(TempRepo& repo, const std::string& ref, const std::vector<Step>& steps,
                                    long long start = 1600000000) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The message goes through a file read with -F, so newlines and quotes reach git unchanged.
    // The file sits inside .git, so it is never part of the work tree.
    repo.write(".git/meta-message", steps[i].message);
    // Every commit after the first takes the previous one as its only parent, which gives a linear
    // chain.
    std::string parent = ids.empty() ? "" : " -p " + ids.back();
    // Committer dates step by 60 seconds: with the default start, the third step is dated
    // 1600000120. The author name and date come from the fixture environment.
    ids.push_back(trimmed(repo.sh("GIT_COMMITTER_NAME=" + shellQuote(steps[i].committer) + " GIT_COMMITTER_DATE='" +
                                  std::to_string(start + 60 * static_cast<long long>(i)) +
                                  " +0000' git commit-tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904" + parent +
                                  " -F .git/meta-message")));
  }
  // Only the tip gets a ref; older commits are reached through parents. Steps must be non-empty,
  // because ids.back() is read here.
  repo.sh("git update-ref " + ref + " " + ids.back());
  return ids;
}

TempRepo& withEmptyTree(TempRepo& repo) {
  // Stores in the object database the tree hashed from empty input and returns the same repository
  // so the call can be nested.
  repo.sh("git hash-object -w -t tree /dev/null >/dev/null");
  return repo;
}

Result<std::vector<std::optional<GerritMeta>>> parse(TempRepo& repo, GerritMetasParams params) {
  // Opens the repository anew on each call, so refs written since the previous call are seen. A
  // view error is passed through as the result's error.
  auto view = repositoryView(repo.open());
  if (!view) return std::unexpected(view.error());
  return parseGerritMetas(*view, params);
}

std::string eventsText(const GerritMeta& meta) {
  std::string out;
  // Joins events in the order the engine returns them, as type:patchset separated by spaces, for
  // example vote:2 created:1.
  for (const auto& e : meta.events) out += (out.empty() ? "" : " ") + e.type + ":" + std::to_string(e.patchset);
  return out;
}

std::string metaRef(std::int64_t change) { return metaRefName("origin", change); }

}  // namespace

// Some refs are packed and one is then written loose beside them, so the listing must merge packed
// and loose refs. A symbolic ref and a non-change branch of the same remote must be left out.
TEST(ChangeRefs, ListsOneRemoteInByteOrderWithoutSymbolicRefs) {
  TempRepo repo;
  std::string c1 = repo.commit("one");
  std::string c2 = repo.commit("two");
  repo.sh("git update-ref refs/remotes/origin/changes/45/12345/2 " + c2 +
          " && git update-ref refs/remotes/origin/changes/45/12345/1 " + c1 +
          " && git update-ref refs/remotes/origin/changes/45/12345/meta " + c2 +
          " && git update-ref refs/remotes/origin/changes/07/7/1 " + c1 + " && git pack-refs --all" +
          " && git update-ref refs/remotes/origin/changes/07/7/2 " + c2 +  // loose beside packed
          " && git update-ref refs/remotes/origin2/changes/45/12345/1 " + c1 +
          " && git update-ref refs/remotes/origin/main " + c1 +
          " && git symbolic-ref refs/remotes/origin/changes/45/12345/current refs/remotes/origin/changes/45/12345/2");
  // One entry is shared by every list call, while each call takes its own view of it.
  auto entry = repo.open();
  auto list = [&](std::string remote) {
    auto view = repositoryView(entry);
    auto refs = listChangeRefs(*view, RemoteParams{std::move(remote)});
    EXPECT_TRUE(refs.has_value()) << refs.error().render();
    return refs ? *refs : std::vector<ChangeRef>{};
  };

  // git lists the symbolic one too (resolved): leave it out of the oracle.
  std::vector<ChangeRef> expected;
  // Git's own listing serves as the expected answer. %(symref) is empty for each ref that is not
  // symbolic, so only real refs are kept.
  std::istringstream git(repo.sh("git for-each-ref --format='%(refname) %(objectname) %(symref)' refs/remotes/origin/changes/"));
  for (std::string line; std::getline(git, line);) {
    std::istringstream fields(line);
    std::string name, id, symref;
    fields >> name >> id >> symref;
    if (symref.empty()) expected.emplace_back(name, id);
  }
  // Five refs remain: three under 45/12345 (meta included) and two under 07/7. For-each-ref sorts
  // by refname, so the equality below also checks that 07/7 comes before 45/12345.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(list("origin"), expected);
  // A ChangeRef serializes as a [name, id] pair, and origin2 holds exactly one.
  EXPECT_EQ(json::toJson(list("origin2")),
            "[[\"refs/remotes/origin2/changes/45/12345/1\",\"" + c1 + "\"]]");
  // Taken as given: a prefix of a name, a glob character or nothing match nothing.
  for (const char* remote : {"", "orig", "*", "origin*", "nothing"}) EXPECT_TRUE(list(remote).empty()) << remote;
}

TEST(NoteDb, MetaRefNames) {
  // The shard is the last two digits of the number, zero-padded: 7 gives 07 and 100 gives 00. The
  // remote name is inserted as given, slashes included.
  EXPECT_EQ(metaRefName("origin", 7), "refs/remotes/origin/changes/07/7/meta");
  EXPECT_EQ(metaRefName("origin", 12345), "refs/remotes/origin/changes/45/12345/meta");
  EXPECT_EQ(metaRefName("up/stream", 100), "refs/remotes/up/stream/changes/00/100/meta");
}

// The rules of reading one chain, one change per case, all answered by one
// call. A chain is written oldest first.
TEST(NoteDb, SummaryOfEachChain) {
  // Expected summary of one chain. The defaults describe a new change with no votes, and isNull
  // marks the chain that yields no summary at all.
  struct Case {
    const char* name;
    std::vector<Step> chain;
    bool isNull = false;
    std::uint32_t patchset = 0;
    std::string status = "new";
    bool wip = false;
    std::int32_t codeReview = 0, verified = 0;
    std::string headHash;
    std::string events;           // newest first, "type:patchset"
    std::string newestReviewer = kGerrit;
  };
  // Rules the cases pin down. A stronger vote beats a weaker one in either order, and between
  // equal magnitudes the newest wins. Status comes from the newest commit that has a patch set.
  // Create change always counts as patch set 1. Numbers too wide for their field read as 0. A
  // Label: with text after the value is no vote. The head is the Commit: of the newest commit
  // naming the latest patch set.
  const std::vector<Case> cases = {
      {"vote from Label: footer on 'Update patch set'",
       {{created(H1)}, {"Update patch set 2\n\nPatch-set: 2\nLabel: Code-Review=+2\n"}},
       false, 2, "new", false, 2, 0, H1, "vote:2 created:1"},
      {"'Uploaded patch set 3.' with its Commit: is the head",
       {{created(H1)}, {uploaded(3, H3)}}, false, 3, "new", false, 0, 0, H3, "patchset:3 created:1"},
      {"vote in the subject without Label: footers", {{created(H1)}, {"Patch Set 1: Verified+1\n"}},
       false, 1, "new", false, 0, 1, H1, "vote:1 created:1"},
      {"newest Status: wins", {{created(H1)}, {"Update patch set 1\n\nPatch-set: 1\nStatus: merged\n"}},
       false, 1, "merged", false, 0, 0, H1, "merged:1 created:1"},
      {"-2 newer beats +2 older", {{created(H1)}, {vote(1, "Code-Review", "+2")}, {vote(1, "Code-Review", "-2")}},
       false, 1, "new", false, -2, 0, H1, "vote:1 vote:1 created:1"},
      {"-2 older beats +1 newer", {{created(H1)}, {vote(1, "Code-Review", "-2")}, {vote(1, "Code-Review", "+1")}},
       false, 1, "new", false, -2, 0, H1, "vote:1 vote:1 created:1"},
      {"equal magnitudes: the newest wins",
       {{created(H1)}, {vote(1, "Verified", "-1")}, {vote(1, "Code-Review", "-2")}, {vote(1, "Verified", "+1")},
        {vote(1, "Code-Review", "+2")}},
       false, 1, "new", false, 2, 1, H1, "vote:1 vote:1 vote:1 vote:1 created:1"},
      {"a commit without patch set gives no event and its Status: is ignored",
       {{created(H1)}, {"Update change\n\nStatus: abandoned\n"}}, false, 1, "new", false, 0, 0, H1, "created:1"},
      {"no update and no Commit: anywhere", {{"Update change\n\nStatus: new\n"}}, true},
      {"no update, but a Commit: footer", {{"Update change\n\nCommit: " + H2 + "\n"}},
       false, 0, "new", false, 0, 0, H2, ""},
      {"merged by a name with an address",
       {{created(H1)},
        {"Update patch set 1\n\nChange has been successfully merged by J\xC3\xB6rg M\xC3\xBCller <jm@example.com>\n\n"
         "Patch-set: 1\nStatus: merged\n"}},
       false, 1, "merged", false, 0, 0, H1, "merged:1 created:1", "J\xC3\xB6rg M\xC3\xBCller"},
      {"merged with Submitted-by:",
       {{created(H1)}, {"Update patch set 1\n\nPatch-set: 1\nStatus: merged\nSubmitted-by: Ola Nordmann <ola@example.com>\n"}},
       false, 1, "merged", false, 0, 0, H1, "merged:1 created:1", "Ola Nordmann"},
      {"work in progress from a footer",
       {{created(H1, "Work-in-progress: true\n")}, {"Update patch set 1\n\nPatch-set: 1\nWork-in-progress: true\n"}},
       false, 1, "new", true, 0, 0, H1, "wip:1 created:1"},
      {"ready for review",
       {{created(H1, "Work-in-progress: true\n")}, {"Ready for review change\n\nPatch-set: 1\nWork-in-progress: false\n"}},
       false, 1, "new", false, 0, 0, H1, "ready:1 created:1"},
      {"started work in progress", {{created(H1)}, {"Start Work In Progress\n\nPatch-set: 1\n"}},
       false, 1, "new", true, 0, 0, H1, "wip:1 created:1"},
      {"abandoned", {{created(H1)}, {"Abandoned\n\nPatch-set: 1\nStatus: abandoned\n"}},
       false, 1, "abandoned", false, 0, 0, H1, "abandoned:1 created:1"},
      {"abandoned, then restored",
       {{created(H1)}, {"Abandoned\n\nPatch-set: 1\nStatus: abandoned\n"}, {"Restored\n\nPatch-set: 1\nStatus: new\n"}},
       false, 1, "new", false, 0, 0, H1, "restored:1 abandoned:1 created:1"},
      {"Create change is patch set 1 whatever the footer says", {{"Create change\n\nPatch-set: 5\nCommit: " + H1 + "\n"}},
       false, 1, "new", false, 0, 0, H1, "created:1"},
      {"numbers too wide read as 0",
       {{created(H1)}, {"Update patch set 1\n\nPatch-set: 1\nLabel: Code-Review=+2147483648\n"},
        {"Update\n\nPatch-set: 4294967296\nStatus: merged\n"}},
       false, 1, "new", false, 0, 0, H1, "vote:1 created:1"},
      {"Unicode-aware \\s and \\d: a no-break space separates, an Arabic-Indic digit reads 0",
       {{created(H1)}, {"Update patch set 2\n\nPatch-set:\xC2\xA0" "2\nLabel: Code-Review=+1\n"},
        {"Update\n\nPatch-set: \xD9\xA3\nStatus: abandoned\n"}},
       false, 2, "new", false, 1, 0, H1, "vote:2 created:1"},
      {"rebased patch set", {{created(H1)}, {"Rebased\n\nPatch-set: 2\nCommit: " + H2 + "\n"}},
       false, 2, "new", false, 0, 0, H2, "patchset:2 created:1"},
      {"comment without votes, by a reviewer with a non-ASCII name",
       {{created(H1)}, {"Update patch set 1\n\nPatch Set 1:\n\n(1 comment)\n\nPatch-set: 1\n", "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E"}},
       false, 1, "new", false, 0, 0, H1, "comment:1 created:1", "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E"},
      {"head from the newest commit naming the latest patch set",
       {{created(H1)}, {uploaded(2, H2)}, {"Update patch set 2\n\nPatch-set: 2\nCommit: " + H3 + "\n"},
        {"Update patch set 2\n\nPatch-set: 2\n"}},
       false, 2, "new", false, 0, 0, H3, "comment:2 comment:2 patchset:2 created:1"},
      {"CR LF line ends", {{created(H1)}, {"Update patch set 1\r\n\r\nPatch-set: 1\r\nLabel: Verified=-1\r\n"}},
       false, 1, "new", false, 0, -1, H1, "vote:1 created:1"},
      {"a label with an account after the value is not a vote",
       {{created(H1)}, {"Update patch set 1\n\nPatch-set: 1\nLabel: Code-Review=+2 Other <1@uuid>\n"}},
       false, 1, "new", false, 0, 0, H1, "comment:1 created:1"},
  };

  // All chains live in one repository under distinct change numbers, so one call answers every
  // case.
  TempRepo repo;
  withEmptyTree(repo);
  // No URL base is given, so every summary's url must stay empty.
  GerritMetasParams params{"origin", {}, std::nullopt};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The change number is the case index plus one, so case 0 lives at
    // refs/remotes/origin/changes/01/1/meta.
    std::int64_t change = static_cast<std::int64_t>(i) + 1;
    writeChain(repo, metaRef(change), cases[i].chain);
    params.changes.push_back(change);
  }
  auto metas = parse(repo, params);
  ASSERT_TRUE(metas.has_value()) << metas.error().render();
  // One answer comes back per requested number, in request order.
  ASSERT_EQ(metas->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto& meta = (*metas)[i];
    SCOPED_TRACE(c.name);
    // Only the chain with neither a patch set update nor a Commit: footer yields null.
    if (c.isNull) {
      EXPECT_FALSE(meta.has_value());
      continue;
    }
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->change, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(meta->patchset, c.patchset);
    EXPECT_EQ(meta->status, c.status);
    EXPECT_EQ(meta->wip, c.wip);
    EXPECT_EQ(meta->codeReview, c.codeReview);
    EXPECT_EQ(meta->verified, c.verified);
    EXPECT_EQ(meta->headHash, c.headHash);
    EXPECT_EQ(eventsText(*meta), c.events);
    // The newest event's reviewer is its committer, unless the message names a merger or a
    // Submitted-by: person.
    if (!meta->events.empty()) {
      EXPECT_EQ(meta->events.front().reviewer, c.newestReviewer);
    }
    EXPECT_FALSE(meta->url.has_value());
    // Labels are present on vote events and on no other type.
    for (const auto& e : meta->events) EXPECT_EQ(e.labels.has_value(), e.type == "vote");
  }
}

// One realistic change end to end, as the caller receives it.
TEST(NoteDb, AnswerJsonInRequestOrder) {
  TempRepo repo;
  withEmptyTree(repo);
  std::string c1 = repo.commit("patch set 1");
  std::string c2 = repo.commit("patch set 2");
  // Patch set refs beside the meta ref, as a fetch of change refs leaves them.
  repo.sh("git update-ref refs/remotes/origin/changes/45/12345/1 " + c1 +
          " && git update-ref refs/remotes/origin/changes/45/12345/2 " + c2);
  // Five meta commits dated 1600000000 through 1600000240. The merge is the last at 1600000240 and
  // the vote before it falls at 1600000180, the timestamps the JSON below expects.
  writeChain(repo, metaRef(12345),
             {{created(c1)},
              {vote(1, "Verified", "+1"), "Build Bot"},
              {"Create patch set 2\n\nUploaded patch set 2: Patch Set 1 was rebased.\n\nPatch-set: 2\nSubject: Fix the parser\n"
               "Commit: " + c2 + "\nGroups: " + c1 + "\n"},
              {vote(2, "Code-Review", "+2"), "Ana Lima"},
              {"Update patch set 2\n\nChange has been successfully merged by Ana Lima <ana@example.com>\n\n"
               "Patch-set: 2\nStatus: merged\nSubmission-id: 12345-1600000240\n"}});
  // A one-commit chain for change 7, started at an earlier time.
  writeChain(repo, metaRef(7), {{created(c1)}}, 1500000000);

  // Numbers 0, 99 and -5 have no chain or are below 1, so each answers null in its own position.
  // The URL base gets the change number appended.
  auto metas = parse(repo, {"origin", {12345, 0, 99, 7, -5}, std::string("https://review.example.com/c/")});
  ASSERT_TRUE(metas.has_value()) << metas.error().render();
  std::string text = json::toJson(*metas);
  std::string merged =
      "Update patch set 2\n\nChange has been successfully merged by Ana Lima <ana@example.com>\n\n"
      "Patch-set: 2\nStatus: merged\nSubmission-id: 12345-1600000240\n";
  // Builds the expected rawFull by escaping only newlines, the one character in this message the
  // test expects to be escaped.
  std::string escaped;
  for (char ch : merged) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  // Events come newest first. Raw is the subject line, rawFull the whole message and timestamp the
  // committer date.
  EXPECT_TRUE(text.starts_with("[{\"change\":12345,\"patchset\":2,\"codeReview\":2,\"verified\":1,\"status\":\"merged\","
                               "\"wip\":false,\"headHash\":\"" + c2 + "\",\"events\":[{\"type\":\"merged\",\"patchset\":2,"
                               "\"reviewer\":\"Ana Lima\",\"timestamp\":1600000240,\"raw\":\"Update patch set 2\","
                               "\"rawFull\":\"" + escaped + "\"},{\"type\":\"vote\",\"patchset\":2,\"reviewer\":\"Ana Lima\","
                               "\"labels\":[{\"name\":\"Code-Review\",\"value\":2}],\"timestamp\":1600000180,"))
      << text;
  // The two nulls for 0 and 99 sit between change 12345 and change 7, following the request order.
  EXPECT_NE(text.find("\"url\":\"https://review.example.com/c/12345\"},null,null,{\"change\":7,"), std::string::npos);
  // The trailing null answers -5.
  EXPECT_TRUE(text.ends_with("\"url\":\"https://review.example.com/c/7\"},null]")) << text;
  // The realistic upload subject "Create patch set 2" is none of the typed
  // subjects: it reads as a comment on patch set 2.
  EXPECT_EQ(eventsText(*(*metas)[0]), "merged:2 vote:2 comment:2 vote:1 created:1");

  auto bare = parse(repo, {"origin", {7}, std::nullopt});
  ASSERT_TRUE(bare.has_value());
  // Without a URL base, url is written as null rather than left out.
  EXPECT_TRUE(json::toJson(*bare).ends_with("\"url\":null}]"));
}

TEST(NoteDb, BrokenChainsAndReferences) {
  TempRepo repo;
  withEmptyTree(repo);
  // Numbers below 1 read nothing: not even the invalid name is looked up.
  auto none = parse(repo, {"not a valid remote", {0, -5}, std::nullopt});
  ASSERT_TRUE(none.has_value());
  // The invalid remote name causes no error, because nothing is looked up.
  EXPECT_EQ(json::toJson(*none), "[null,null]");

  // The chain ends at a commit that cannot be read.
  auto ids = writeChain(repo, metaRef(1), {{created(H1)}, {vote(1, "Code-Review", "-1")}, {uploaded(2, H2)}});
  // Deleting the loose object of the middle (vote) commit cuts the chain. Only the tip is read,
  // and the call still succeeds.
  repo.sh("rm .git/objects/" + ids[1].substr(0, 2) + "/" + ids[1].substr(2));
  // A meta ref naming a missing object, and one naming an annotated tag.
  repo.sh("mkdir -p .git/refs/remotes/origin/changes/02/2 && printf '%s\\n' " + ids[1] +
          " > .git/refs/remotes/origin/changes/02/2/meta");
  // Change 3's meta ref points at an annotated tag of the tip. The tag is peeled to that commit,
  // whose parent is unreadable, so again only patchset:2 is found.
  repo.sh("git tag -a -m tagged metatag " + ids[2] + " && git update-ref " + metaRef(3) + " $(git rev-parse metatag)");
  auto metas = parse(repo, {"origin", {1, 2, 3, 4}, std::nullopt});
  ASSERT_TRUE(metas.has_value()) << metas.error().render();
  ASSERT_TRUE((*metas)[0].has_value());
  EXPECT_EQ(eventsText(*(*metas)[0]), "patchset:2");
  EXPECT_EQ((*metas)[0]->headHash, H2);
  EXPECT_FALSE((*metas)[1].has_value());
  ASSERT_TRUE((*metas)[2].has_value());
  EXPECT_EQ(eventsText(*(*metas)[2]), "patchset:2");
  // Change 4 has no ref at all, so it answers null.
  EXPECT_FALSE((*metas)[3].has_value());

  struct Failure {
    const char* setup;
    const char* message;
  };
  // Unlike unreadable objects, these setups fail the whole call with a Git error even though
  // change 1 beside them is readable. They are a dangling symbolic ref, a ref file holding no id,
  // a commit without a committer line and a committer without an email. The --literally flag lets
  // git store such malformed commits.
  const Failure failures[] = {
      {"git symbolic-ref refs/remotes/origin/changes/05/5/meta refs/heads/nowhere",
       "Git: Could not resolve the NoteDb meta ref: "},
      {"printf 'not an id\\n' > .git/refs/remotes/origin/changes/05/5/meta", "Git: Could not read the NoteDb meta ref: "},
      {"git update-ref refs/remotes/origin/changes/05/5/meta $(printf 'tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\\n"
       "author A <a@example.com> 1 +0000\\n\\nCreate change\\n' | git hash-object -t commit -w --literally --stdin)",
       "Git: Could not decode the meta commit committer: "},
      {"git update-ref refs/remotes/origin/changes/05/5/meta $(printf 'tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\\n"
       "author A <a@example.com> 1 +0000\\ncommitter Gerrit 1 +0000\\n\\nCreate change\\n' | "
       "git hash-object -t commit -w --literally --stdin)",
       "Git: Could not decode the meta commit committer: "},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.setup);
    // Each setup starts from an emptied changes/05/5 directory, so one case's ref cannot leak into
    // the next.
    repo.sh("rm -rf .git/refs/remotes/origin/changes/05 && mkdir -p .git/refs/remotes/origin/changes/05/5 && " +
            std::string(f.setup));
    auto failed = parse(repo, {"origin", {1, 5}, std::nullopt});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ErrorKind::Git);
    EXPECT_TRUE(failed.error().render().starts_with(f.message)) << failed.error().render();
  }
  // The remote name is 8 bytes with an embedded NUL after origin, so the ref name built from it is
  // invalid and reported as a read failure.
  auto invalid = parse(repo, {std::string("origin\0x", 8), {1}, std::nullopt});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().render().starts_with("Git: Could not read the NoteDb meta ref: "));
}

// 10,000 numbers, nearly all without meta refs, answered one for one in order.
TEST(NoteDb, ManyChangesInOrder) {
  TempRepo repo;
  withEmptyTree(repo);
  for (std::int64_t change : {1, 5000, 10000}) writeChain(repo, metaRef(change), {{created(H1)}});
  // Packing moves the three refs into packed-refs, and 7777 is then added as a loose ref to change
  // 1's tip, so lookups must consult both stores.
  repo.sh("git pack-refs --all && git update-ref " + metaRef(7777) + " $(git rev-parse " + metaRef(1) + ")");
  GerritMetasParams params{"origin", {}, std::nullopt};
  // The numbers are requested in descending order, so the answers must follow the request and not
  // the numeric order.
  for (std::int64_t change = 10000; change >= 1; --change) params.changes.push_back(change);
  auto metas = parse(repo, params);
  ASSERT_TRUE(metas.has_value()) << metas.error().render();
  ASSERT_EQ(metas->size(), 10000u);
  for (std::size_t i = 0; i < metas->size(); ++i) {
    std::int64_t change = params.changes[i];
    bool present = change == 1 || change == 5000 || change == 10000 || change == 7777;
    ASSERT_EQ((*metas)[i].has_value(), present) << change;
    if (present) {
      EXPECT_EQ((*metas)[i]->change, change);
    }
  }
}

// Threads share the patterns; each call has its own view and match data.
// However many calls and threads, each pattern is compiled once.
TEST(NoteDb, PatternsCompiledOncePerProcess) {
  TempRepo repo;
  withEmptyTree(repo);
  writeChain(repo, metaRef(12345), {{created(H1)}, {vote(1, "Code-Review", "+2")}, {uploaded(2, H2)}});
  auto entry = repo.open();
  // The same change twice in one request, so each call parses the chain twice.
  GerritMetasParams params{"origin", {12345, 12345}, std::nullopt};
  auto once = [&] {
    auto view = repositoryView(entry);
    auto metas = parseGerritMetas(*view, params);
    return metas ? json::toJson(*metas) : metas.error().render();
  };
  std::string expected = once();
  ASSERT_TRUE(expected.starts_with("[{\"change\":12345")) << expected;
  std::vector<std::string> answers(4);
  std::vector<std::thread> threads;
  // Four threads run 20 calls each on one shared entry, and each answer must equal the
  // single-threaded one.
  for (std::size_t t = 0; t < answers.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) answers[t] = once();
    });
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, expected);
  EXPECT_TRUE(gerritPatternsReady());
  // After every call, the compilation count equals the number of patterns, so none was compiled
  // twice.
  EXPECT_EQ(gerritPatternCompilations(), static_cast<std::size_t>(GerritPattern::Count));
}

// Lines built to make the lazy name patterns backtrack over every '<' end at
// the match limit (as no match) instead of taking time that grows with the
// square of the line.
TEST(NoteDb, HostileLinesEndAtTheMatchLimit) {
  TempRepo repo;
  withEmptyTree(repo);
  std::string merged = "Change has been successfully merged by ";
  std::string submitted;
  // 50,000 repetitions of x < give a 150,000-character merged-by line with no closing >.
  for (int i = 0; i < 50000; ++i) merged += "x <";
  // 20,000 Submitted-by lines whose addresses never close.
  for (int i = 0; i < 20000; ++i) submitted += "Submitted-by: a <b\n";
  writeChain(repo, metaRef(1),
             {{"Update patch set 1\n\n" + merged + "\n\nPatch-set: 1\nStatus: merged\nCommit: " + H1 + "\n" + submitted}});
  auto metas = parse(repo, {"origin", {1}, std::nullopt});
  ASSERT_TRUE(metas.has_value()) << metas.error().render();
  ASSERT_TRUE((*metas)[0].has_value());
  // Neither line is taken as naming a merger: the only event stays merged:1, with the committer as
  // reviewer.
  EXPECT_EQ(eventsText(*(*metas)[0]), "merged:1");
  EXPECT_EQ((*metas)[0]->events.front().reviewer, kGerrit);
}

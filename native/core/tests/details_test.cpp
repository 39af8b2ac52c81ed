// Commit details, the working-tree and stash comparisons, file contents and
// bytes, and the single-read limit.
#include <gtest/gtest.h>

#include "diff/blob.h"
#include "diff/details.h"
#include "diff/files.h"
#include "diff/line_counts.h"
#include "diff/tree_diff.h"
#include "diff/unified.h"
#include "log_fixture.h"

using namespace engine;
using namespace engine::testing;

namespace {

// Each call opens the repository again. The tests take a new view after each change they make with
// git.
RepositoryView viewOf(TempRepo& repo) {
  auto v = repositoryView(repo.open());
  EXPECT_TRUE(v);
  return std::move(*v);
}

std::vector<std::string> listText(const std::vector<FileChange>& changes) {
  std::vector<std::string> out;
  // The JSON of a change type is a quoted letter, so substr(1, 1) takes the letter. For example,
  // an Added change of x gives "A x x".
  for (const FileChange& c : changes) out.push_back(json::toJson(c.type).substr(1, 1) + " " + c.oldFilePath + " " + c.newFilePath);
  return out;
}

// Writes a raw commit object and returns its id.
std::string rawCommit(TempRepo& repo, const std::string& tree, const std::string& headers, const std::string& message) {
  // A commit object is its headers, a blank line, then the message. Any header text can be passed
  // this way, including malformed fields.
  repo.write(".raw-commit", "tree " + tree + "\n" + headers + "\n" + message);
  // --literally skips git's checks so that malformed commits can be stored. The temporary file is
  // removed so it is never left behind as untracked.
  return trimmed(repo.sh("git hash-object -t commit -w --literally .raw-commit && rm .raw-commit"));
}

}  // namespace

TEST(CommitDetails, SignatureEncodingAndBody) {
  TempRepo repo;
  repo.write("f", "x\n");
  std::string base = repo.commit("base");
  std::string tree = trimmed(repo.sh("git rev-parse HEAD^{tree}"));
  const std::string people = "author A <a@x> 1600000000 +0200\ncommitter C <c@x> 1600000100 -0100\n";
  // A commit with a gpgsig header. The expectations show it yields a signature whose status is
  // "E", with an empty key and signer.
  std::string signed_ = rawCommit(repo, tree, people + "gpgsig -----BEGIN PGP SIGNATURE-----\n abc\n -----END PGP SIGNATURE-----\n", "signed\n");
  // With only a gpgsig-sha256 header, the details carry no signature at all.
  std::string sha256 = rawCommit(repo, tree, people + "gpgsig-sha256 -----BEGIN PGP SIGNATURE-----\n -----END PGP SIGNATURE-----\n", "x\n");
  // The ISO-8859-1 encoding header makes the author and body convert to UTF-8. The committer time
  // "notatime" cannot be parsed and reads as 0.
  std::string latin = rawCommit(repo, tree,
                                "author J\xe9r\xf4me <j@x> 1600000000 +0000\ncommitter C <c@x> notatime +0000\n"
                                "encoding ISO-8859-1\n", "caf\xe9\n");
  // An unknown encoding label leaves the 0xE9 byte undecodable, and it becomes U+FFFD (EF BF BD).
  std::string unknown = rawCommit(repo, tree, people + "encoding no-such-label\n", "caf\xe9\n");
  // Leading blank lines and indentation before the subject are dropped, and trailing newlines are
  // trimmed.
  std::string body = rawCommit(repo, tree, people, "\n\n   indented subject\n\nbody line\n\n\n");
  auto v = viewOf(repo);

  auto s = readCommitDetails(v, signed_);
  ASSERT_TRUE(s) << s.error().render();
  EXPECT_EQ(json::toJson(s->signature), R"({"key":"","signer":"","status":"E"})");
  EXPECT_EQ(s->authorDate, 1600000000);
  EXPECT_EQ(s->committerDate, 1600000100);
  EXPECT_EQ(s->body, "signed");
  EXPECT_TRUE(s->parents.empty());
  EXPECT_FALSE(readCommitDetails(v, sha256)->signature.has_value());

  auto l = readCommitDetails(v, latin);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->author, "J\xc3\xa9r\xc3\xb4me");
  EXPECT_EQ(l->body, "caf\xc3\xa9");
  EXPECT_EQ(l->committerDate, 0);
  EXPECT_EQ(readCommitDetails(v, unknown)->body, "caf\xef\xbf\xbd");
  EXPECT_EQ(readCommitDetails(v, body)->body, "indented subject\n\nbody line");

  // The base commit's details list f as added, with null additions and deletions. Line counts are
  // not part of the details.
  auto d = loadCommitDetails(v, CommitParams{base});
  ASSERT_TRUE(d);
  EXPECT_EQ(json::toJson(*d).find(R"("signature":null,"body":"base","fileChanges":[{"oldFilePath":"f","newFilePath":"f","type":"A","additions":null,"deletions":null}])") != std::string::npos, true)
      << json::toJson(*d);

  auto missing = loadCommitDetails(v, CommitParams{"nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

  // A replace ref, even one mapping base to itself, makes details of an unrelated commit fail. Its
  // mere presence is refused.
  repo.sh("git update-ref refs/replace/" + base + " " + base);
  auto v2 = viewOf(repo);
  auto refused = loadCommitDetails(v2, CommitParams{signed_});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().render(), "Unsupported: The engine does not apply replacement objects (git replace)");
}

TEST(CommitDetails, MergeFileChangeTable) {
  using T = FileChangeType;
  // The order matches the rows and columns of the table below.
  const T types[] = {T::Added, T::Modified, T::Deleted, T::Renamed, T::Untracked};
  // Rows: entry type A M D R U; columns: incoming A M D R U ("+" marks an appended change).
  const char* expected[5][5] = {
      {"A", "A", "D", "A", "A"},
      {"A", "M", "D", "R", "U"},
      {"M", "M", "D", "M", "D+"},
      {"R", "R", "D", "R", "R"},
      {"A", "M", "D", "R", "U"},
  };
  // Every cell starts with the same existing change, from "old" with counts 3 and 4. Each cell
  // must keep oldFilePath "old" and drop the counts. For example, an existing Deleted with an
  // incoming Added becomes Modified. With an incoming Untracked, it stays Deleted and the change
  // is appended.
  for (int e = 0; e < 5; ++e) {
    for (int i = 0; i < 5; ++i) {
      std::vector<FileChange> list = {{"old", "p", types[e], 3, 4}};
      mergeFileChange(list, FileChange{"other", "p", types[i], {}, {}});
      std::string got = json::toJson(list[0].type).substr(1, 1) + (list.size() == 2 ? "+" : "");
      EXPECT_EQ(got, expected[e][i]) << e << "," << i;
      EXPECT_EQ(list[0].oldFilePath, "old");
      EXPECT_FALSE(list[0].additions.has_value());
    }
  }
  // Merging into an empty list just adds the change.
  std::vector<FileChange> list;
  mergeFileChange(list, FileChange{"a", "a", T::Added, {}, {}});
  EXPECT_EQ(list.size(), 1u);
}

TEST(CommitDetails, CompareWithWorkingTreeAndRevisions) {
  TempRepo repo;
  repo.write("keep", "k\n");
  std::string first = repo.commit("first");
  repo.write("x", "one\ntwo\nthree\n");
  std::string second = repo.commit("second");
  auto v = viewOf(repo);
  // The working tree is clean, so comparing "second" against "*" finds no change.
  EXPECT_TRUE(compareCommits(v, TwoRevisionsParams{second, "*"})->empty());
  EXPECT_EQ(listText(*compareCommits(v, TwoRevisionsParams{first, second})), std::vector<std::string>{"A x x"});

  // The range added x and the index renames it: the addition turns into a
  // deletion of x and y comes in as an addition.
  repo.sh("git mv x y");
  auto v2 = viewOf(repo);
  // Against "", the staged rename shows as D x and A y. These are relative to "first", where x did
  // not exist.
  EXPECT_EQ(listText(*compareCommits(v2, TwoRevisionsParams{first, ""})), (std::vector<std::string>{"D x x", "A y y"}));
  RenamedFileParams renamed{first, "keep"};
  // keep was never renamed, so no new path is found.
  EXPECT_FALSE(newPathOfRenamedFile(v2, renamed)->has_value());
  repo.commit("rename");
  auto v3 = viewOf(repo);
  // After the rename commit, x as of "second" is followed to y.
  EXPECT_EQ(*newPathOfRenamedFile(v3, RenamedFileParams{second, "x"}), std::optional<std::string>("y"));

  // An unborn branch: only the uncommitted changes.
  repo.sh("git checkout -q --orphan fresh && git rm -q --cached -r . && git add keep");
  auto v4 = viewOf(repo);
  EXPECT_EQ(listText(*compareCommits(v4, TwoRevisionsParams{first, "*"})), (std::vector<std::string>{"A keep keep", "U y y"}));
  // An unknown starting revision fails as NotFound, even with no commit on the branch.
  auto bad = compareCommits(v4, TwoRevisionsParams{"no-such", "*"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::NotFound);
}

TEST(CommitDetails, StashWithUntrackedFiles) {
  TempRepo repo;
  repo.write("f", "1\n");
  std::string base = repo.commit("base");
  repo.write("f", "2\n");
  repo.write("new.txt", "u\n");
  // -u stores new.txt in a third parent of the stash commit, which is the stash@{0}^3 read below.
  repo.sh("git stash push -q -u -m wip");
  std::string stash = trimmed(repo.sh("git rev-parse stash@{0}"));
  std::string untracked = trimmed(repo.sh("git rev-parse stash@{0}^3"));
  auto v = viewOf(repo);
  StashParams params{stash, GitCommitStash{"stash@{0}", base, untracked}};
  auto details = loadStashDetails(v, params);
  ASSERT_TRUE(details) << details.error().render();
  EXPECT_EQ(details->parents.size(), 3u);
  EXPECT_EQ(listText(details->fileChanges), (std::vector<std::string>{"M f f", "U new.txt new.txt"}));
  // A hash that is not in the repository makes the untracked part drop out, and the result still
  // succeeds with only the tracked change.
  params.stash.untrackedFilesHash = "0000000000000000000000000000000000000001";
  EXPECT_EQ(listText(loadStashDetails(v, params)->fileChanges), std::vector<std::string>{"M f f"});
}

TEST(CommitFiles, ContentsBinaryDecisionAndMissingPaths) {
  TempRepo repo;
  repo.write("text.txt", "h\xc3\xa9llo\n");
  // The NUL is the 8000th byte in nul7999 and the 8001st in nul8000. The expectations put the
  // binary check within the first 8000 bytes.
  std::string nul7999(7999, 'a'), nul8000(8000, 'a');
  nul7999 += std::string(1, '\0');
  nul8000 += std::string(1, '\0');
  repo.write("nul7999", nul7999);
  repo.write("nul8000", nul8000);
  repo.write("latin", "caf\xe9\n");
  repo.write("dir/inner", "i\n");
  repo.write("empty", "");
  repo.sh("ln -s text.txt link && git add -A && "
          "git update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,sub");
  repo.sh("git commit -q -m files");
  auto v = viewOf(repo);
  auto file = [&](const std::string& path) { return loadCommitFile(v, CommitFileParams{"HEAD", path}); };
  EXPECT_EQ(json::toJson(*file("text.txt")), "{\"contents\":\"h\xc3\xa9llo\\n\",\"binary\":false}");
  EXPECT_EQ(json::toJson(*file("nul7999")), R"({"contents":null,"binary":true})");
  EXPECT_FALSE(file("nul8000")->binary);
  // A lone 0xE9 byte is not valid UTF-8, so the file counts as binary.
  EXPECT_TRUE(file("latin")->binary);
  EXPECT_EQ(*file("sub")->contents, "Subproject commit 1111111111111111111111111111111111111111\n");
  // A committed link answers its text, as git show HEAD:link does.
  EXPECT_EQ(*file("link")->contents, trimmed(repo.sh("git show HEAD:link")));
  EXPECT_EQ(*file("link")->contents, "text.txt");
  // Every malformed or absent path fails with the same NotFound message quoting the path as given.
  // This covers a directory, an empty path, "..", a leading "/", a "." component, double or
  // trailing slashes, and a path below a file.
  for (const char* path : {"dir", "missing", "", "../etc/passwd", "/text.txt", "dir/inner/x", "dir/", "dir//inner",
                           "./text.txt", "text.txt/"}) {
    auto r = file(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().render(), "NotFound: '" + std::string(path) + "' is not in commit HEAD");
  }
  EXPECT_EQ(file("dir/inner")->contents, "i\n");

  auto bytes = [&](const std::string& rev, const std::string& path) {
    auto r = fileBytes(v, FileBytesParams{rev, path});
    EXPECT_TRUE(r) << r.error().render();
    return r ? json::toJson(*r) : "";
  };
  EXPECT_EQ(bytes("HEAD", "empty"), R"({"bytes":""})");
  EXPECT_EQ(bytes("HEAD", "text.txt"), R"({"bytes":"aMOpbGxvCg=="})");
  // Base64 of the 8 bytes "text.txt".
  EXPECT_EQ(bytes("HEAD", "link"), R"({"bytes":"dGV4dC50eHQ="})");  // the link text, as git cat-file shows it
  repo.write("worktree-only", "w\n");
  // :index reads the staged blob. A file only in the working tree has none, so bytes is null
  // rather than an error.
  EXPECT_EQ(bytes(":index", "worktree-only"), R"({"bytes":null})");
  EXPECT_EQ(bytes(":index", "text.txt"), R"({"bytes":"aMOpbGxvCg=="})");
  // Padding examples: 2 input bytes give one '=' and 1 byte gives two.
  EXPECT_EQ(base64Encode("ab"), "YWI=");
  EXPECT_EQ(base64Encode("a"), "YQ==");
}

TEST(CommitFiles, IndexBytesOfAConflictAreOurs) {
  TempRepo repo;
  repo.write("c", "base\n");
  repo.commit("base");
  repo.sh("git checkout -q -b other");
  repo.write("c", "theirs\n");
  repo.commit("theirs");
  repo.sh("git checkout -q main");
  repo.write("c", "ours\n");
  repo.commit("ours");
  // The merge conflicts on c and exits non-zero, which is allowed here. It leaves c at stages 1 to
  // 3 in the index.
  repo.shAllowFail("git merge -q other");
  auto v = viewOf(repo);
  // With c conflicted, :index answers stage 2, the "ours" side.
  auto r = fileBytes(v, FileBytesParams{":index", "c"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->bytes, base64Encode("ours\n"));
}

TEST(CommitFiles, SingleReadLimitComesFromTheHeader) {
  TempRepo repo;
  // 104857600 is exactly 100 MiB, at the limit, and the next blob is one byte over.
  std::string at = trimmed(repo.sh("head -c 104857600 /dev/zero | git hash-object -w --stdin"));
  std::string over = trimmed(repo.sh("head -c 104857601 /dev/zero | git hash-object -w --stdin"));
  auto v = viewOf(repo);
  git_oid id;
  git_oid_fromstr(&id, at.c_str());
  auto read = readBlobLimited(v, id);
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(read->view().size(), 104857600u);
  git_oid_fromstr(&id, over.c_str());
  auto refused = readBlobLimited(v, id);
  ASSERT_FALSE(refused);
  // The refusal quotes the size from the object's header.
  EXPECT_EQ(refused.error().render(), "Git: the blob is 104857601 bytes, above the 100 MiB limit of a single file read");
}

TEST(CommitFiles, LineCountsOnlyForWantedChangedPaths) {
  TempRepo repo;
  repo.write("a", "1\n2\n");
  repo.write("b", "x\n");
  repo.commit("one");
  repo.write("a", "1\nthree\n");
  repo.write("b", "y\n");
  repo.commit("two");
  auto v = viewOf(repo);
  // With no paths wanted, the result is empty even though the revision does not resolve.
  EXPECT_TRUE(loadLineCounts(v, LineCountsParams{std::nullopt, "not-a-revision", {}})->empty());
  // a changed from "2" to "three", giving 1 addition and 1 deletion. "unchanged" is not changed in
  // HEAD, so it is left out of the result.
  auto counts = loadLineCounts(v, LineCountsParams{std::nullopt, "HEAD", {"a", "unchanged"}});
  ASSERT_TRUE(counts);
  EXPECT_EQ(json::toJson(*counts), R"({"a":{"additions":1,"deletions":1}})");
  // With a path wanted, the bad revision is looked up and fails as NotFound.
  auto bad = loadLineCounts(v, LineCountsParams{std::nullopt, "not-a-revision", {"a"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::NotFound);
}

TEST(CommitFiles, PathsThatAreNotUtf8AreFollowedToTheirContent) {
  TempRepo repo;
  // The 0xE9 byte makes the path not valid UTF-8.
  repo.write("caf\xe9.txt", "one\n");
  repo.commit("one");
  repo.write("caf\xe9.txt", "two\n");
  std::string head = repo.commit("two");
  auto v = viewOf(repo);
  auto changes = commitFileChanges(v, head);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 1u);
  // The listed path shows the byte as U+FFFD.
  EXPECT_EQ((*changes)[0].newFilePath, "caf\xef\xbf\xbd.txt");
  // The file diff accepts that replaced path and still finds the original entry's content.
  auto text = loadCommitFileDiff(v, CommitFileParams{head, (*changes)[0].newFilePath});
  ASSERT_TRUE(text) << text.error().render();
  EXPECT_EQ(*text, "diff --git a/caf\xef\xbf\xbd.txt b/caf\xef\xbf\xbd.txt\n--- a/caf\xef\xbf\xbd.txt\n"
                   "+++ b/caf\xef\xbf\xbd.txt\n@@ -1 +1 @@\n-one\n+two\n");
}

// Special files and crafted objects, each at one place in a small repository,
// with the calls that read that place: every call ends within seconds with
// git's answer or a clear error. Calls go through the request envelope, as
// an editor makes them; a call that does not end stops the test binary
// rather than hanging the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "api/dispatch.h"
#include "fixture.h"

using namespace engine;
using namespace engine::testing;
namespace fs = std::filesystem;

namespace {

// Writes pack files by hand: entries that git would never write.
//   craft.py cycle <id> <base-id> [<id> <base-id>...]  REF_DELTA entries
//   craft.py chain <id> <deltas>                       a blob under a chain of OFS_DELTAs
// The index lists the named ids; their loose objects are removed.
//   craft.py deep <depth> <blob-id>                    loose trees d/d/.../f, prints the root
constexpr const char* kCraftPy = R"PY(
import hashlib, os, struct, sys, zlib
def header(kind, size):
    out = []; c = (kind << 4) | (size & 15); size >>= 4
    while size:
        out.append(c | 0x80); c = size & 127; size >>= 7
    out.append(c); return bytes(out)
def varint(n):
    out = []
    while True:
        c = n & 127; n >>= 7
        if n: out.append(c | 128)
        else: out.append(c); return bytes(out)
def ofs(back):
    out = [back & 127]; back >>= 7
    while back:
        back -= 1; out.insert(0, 128 | (back & 127)); back >>= 7
    return bytes(out)
def loose(kind, data):
    raw = kind + b' ' + str(len(data)).encode() + b'\0' + data
    oid = hashlib.sha1(raw).hexdigest(); path = '.git/objects/%s/%s' % (oid[:2], oid[2:])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if not os.path.exists(path): open(path, 'wb').write(zlib.compress(raw))
    return bytes.fromhex(oid)
if sys.argv[1] == 'deep':
    oid = loose(b'tree', b'100644 f\0' + bytes.fromhex(sys.argv[3]))
    for _ in range(int(sys.argv[2])): oid = loose(b'tree', b'40000 d\0' + oid)
    print(oid.hex()); sys.exit(0)
delta = varint(1) + varint(1) + bytes([1]) + b'x'
body = bytearray(); listed = []
mode = sys.argv[1]
if mode == 'cycle':
    pairs = list(zip(sys.argv[2::2], sys.argv[3::2]))
    for oid, base in pairs:
        listed.append((bytes.fromhex(oid), len(body) + 12))
        body += header(7, len(delta)) + bytes.fromhex(base) + zlib.compress(delta)
else:
    oid, n = sys.argv[2], int(sys.argv[3])
    last = 12; body += header(3, 1) + zlib.compress(b'x')
    for _ in range(n):
        here = len(body) + 12
        body += header(6, len(delta)) + ofs(here - last) + zlib.compress(delta); last = here
    listed.append((bytes.fromhex(oid), last))
# The header counts the indexed entries only, as readers check.
pack = b'PACK' + struct.pack('>II', 2, len(listed)) + bytes(body)
pack += hashlib.sha1(pack).digest()
listed.sort()
idx = b'\xfftOc' + struct.pack('>I', 2)
for i in range(256): idx += struct.pack('>I', sum(1 for o, _ in listed if o[0] <= i))
for o, _ in listed: idx += o
for o, _ in listed: idx += struct.pack('>I', 0)
for _, at in listed: idx += struct.pack('>I', at)
idx += pack[-20:]; idx += hashlib.sha1(idx).digest()
name = '.git/objects/pack/pack-' + pack[-20:].hex()
os.makedirs('.git/objects/pack', exist_ok=True)
open(name + '.pack', 'wb').write(pack); open(name + '.idx', 'wb').write(idx)
for o, _ in listed:
    loose = '.git/objects/%s/%s' % (o.hex()[:2], o.hex()[2:])
    if os.path.exists(loose): os.remove(loose)
)PY";

// Two commits on main: "first" adds a.txt and dir/b.txt, and "second" changes only a.txt, so
// HEAD~1 to HEAD always has one modified file. craft.py is written after the commits, into the
// repository root, because the script uses paths relative to .git; cases then run it through r.sh.
void buildBase(TempRepo& repo) {
  repo.write("a.txt", "one\n");
  repo.write("dir/b.txt", "two\n");
  repo.commit("first", 0);
  repo.write("a.txt", "one\nmore\n");
  repo.commit("second", 60);
  repo.sh("git branch feature");
  std::ofstream(repo.dir() / "craft.py") << kCraftPy;
}

// Resolves any revision text, including rev:path forms such as HEAD:a.txt, which give a blob id,
// and strips the trailing newline.
std::string rev(TempRepo& r, const std::string& what) { return trimmed(r.sh("git rev-parse " + what)); }

// Commits a tree `depth` directories deep (d/d/.../d/f) on top of main.
void commitDeepTree(TempRepo& r, int depth) {
  // The deep mode builds loose trees from the bottom up. The innermost tree holds f, pointing at
  // a.txt's blob, and each of `depth` wrappers holds one entry d. The script prints the root
  // tree's id.
  std::string tree = trimmed(r.sh("python3 craft.py deep " + std::to_string(depth) + " " + rev(r, "HEAD:a.txt")));
  // update-ref moves main without touching the index or working tree, so head~1 in the deep cases
  // is the "second" commit.
  r.sh("git update-ref refs/heads/main $(git commit-tree " + tree + " -p HEAD -m deep)");
}

// Any existing file is removed first, because mkfifo fails on a path that exists. The parent is
// created because a loose object's fan-out directory or a ref directory may not exist yet.
void mkfifoAt(const fs::path& p) {
  fs::remove(p);
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

// The existing path is removed first, because create_symlink refuses to overwrite.
void linkAt(const fs::path& p, const fs::path& target) {
  fs::remove(p);
  fs::create_symlink(target, p);
}

// Replaces the loose object file at objects/<first two hex digits>/<rest> with a FIFO, so whoever
// opens it to read would block.
void looseObjectIsFifo(TempRepo& r, const std::string& id) {
  mkfifoAt(r.dir() / ".git/objects" / id.substr(0, 2) / id.substr(2));
}

// One call: the request, and a text its answer must contain. A leading '='
// asks for the whole answer instead.
struct Call {
  // Sent as-is to api::dispatchRequest, as JSON text.
  std::string request;
  // Matched as a substring of the answer. With a leading '=', the rest must equal the whole
  // answer. An empty string matches any answer, so the call only has to end.
  std::string expected;
};

// breakIt runs on a freshly built base repository. calls runs after it, so the request texts can
// use ids read from the broken repository.
struct Case {
  std::string name;
  // Damages the base repository so that it holds the special file or crafted object of the case.
  std::function<void(TempRepo&)> breakIt;
  std::function<std::vector<Call>(TempRepo&)> calls;
};

// Builds the envelope by plain concatenation, so params must already be valid JSON. For example,
// request("status", "{}") gives {"method":"status","params":{}}.
std::string request(const std::string& method, const std::string& params) {
  return R"({"method":")" + method + R"(","params":)" + params + "}";
}

// Expected for delta cycles and for chains past the depth bound. The chain cases show where that
// bound falls: 4000 deltas succeed and 5000 fail.
const std::string kDeltaError = "cycles or is longer than 4095 deltas";
// Expected when a loose object is not a regular file.
const std::string kNotRegular = "Operation not supported";

// Every calls lambda captures by value ([=]), because the request strings and helper lambdas below
// are locals of this function, which has returned before any calls lambda runs.
std::vector<Case> cases() {
  // Limited to 20 commits. Listing the graph has to read the head commit.
  const std::string graph = request("loadCommits", R"({"maxCommits":20})");
  // Counts changes including untracked files. The FIFO cases compare it exactly, with a leading
  // '='.
  const std::string status = request("countUncommittedChanges", R"({"includeUntracked":true})");
  auto details = [](const std::string& hash) { return request("loadCommitDetails", R"({"hash":")" + hash + R"("})"); };
  auto file = [](const std::string& hash, const std::string& path) {
    return request("loadCommitFile", R"({"commitHash":")" + hash + R"(","file":")" + path + R"("})");
  };
  auto fileDiff = [](const std::string& hash, const std::string& path) {
    return request("loadCommitFileDiff", R"({"commitHash":")" + hash + R"(","file":")" + path + R"("})");
  };
  auto compare = [](const std::string& from, const std::string& to) {
    return request("compareCommits", R"({"from":")" + from + R"(","to":")" + to + R"("})");
  };
  auto lineCounts = [](const std::string& to) {
    return request("loadLineCounts", R"({"to":")" + to + R"(","paths":["a.txt"]})");
  };
  // The query matches the "second" commit message, so the search must read commit objects.
  const std::string search = request("searchHistory", R"({"query":"second"})");
  return {
      // Delta chains that never reach a base.
      {"a commit stored as a REF_DELTA on itself",
       [](TempRepo& r) {
         // The head commit gets a REF_DELTA entry whose base is itself. craft.py deletes the loose
         // copy, so the pack is the only place it can be read from.
         std::string head = rev(r, "HEAD");
         r.sh("python3 craft.py cycle " + head + " " + head);
       },
       [=](TempRepo& r) {
         // rev-parse of the branch name resolves only the ref, so it works even though the commit
         // object can no longer be read.
         std::string head = rev(r, "main");
         // The graph, the details and the search all need the head commit's own object, so each
         // must report the cycle.
         return std::vector<Call>{{graph, kDeltaError}, {details(head), kDeltaError}, {search, kDeltaError}};
       }},
      {"two blobs stored as REF_DELTAs on each other",
       [](TempRepo& r) {
         // Each blob is listed as a delta on the other, so resolving either one loops back to
         // where it started.
         std::string a = rev(r, "HEAD:a.txt"), b = rev(r, "HEAD:dir/b.txt");
         r.sh("python3 craft.py cycle " + a + " " + b + " " + b + " " + a);
       },
       [=](TempRepo& r) {
         std::string head = rev(r, "HEAD");
         // The expectations split the calls. Details and compare list a.txt's change from tree ids
         // alone and succeed. The file, file diff and line counts need a.txt's bytes, so they fail
         // with the delta error.
         return std::vector<Call>{{file(head, "a.txt"), kDeltaError},
                                  {fileDiff(head, "a.txt"), kDeltaError},
                                  {details(head), "\"additions\""},
                                  {compare(head + "~1", head), "a.txt"},
                                  {lineCounts(head), kDeltaError}};
       }},
      {"a blob under 5000 deltas",
       [](TempRepo& r) { r.sh("python3 craft.py chain " + rev(r, "HEAD:a.txt") + " 5000"); },
       [=](TempRepo& r) { return std::vector<Call>{{file(rev(r, "HEAD"), "a.txt"), kDeltaError}}; }},
      {"a blob under 4000 deltas (git writes chains this deep)",
       [](TempRepo& r) { r.sh("python3 craft.py chain " + rev(r, "HEAD:a.txt") + " 4000"); },
       [=](TempRepo& r) { return std::vector<Call>{{file(rev(r, "HEAD"), "a.txt"), "\"x\""}}; }},
      // Trees nested deeper than git's core.maxTreeDepth, and just below it.
      {"a file 5000 directories deep", [](TempRepo& r) { commitDeepTree(r, 5000); },
       [=](TempRepo& r) {
         std::string head = rev(r, "main");
         const std::string deep = "trees are nested deeper than 4096 levels";
         // Each of the four calls must walk the tree down to its deepest level, and each must
         // refuse rather than recurse without end.
         return std::vector<Call>{{details(head), deep},
                                  {compare(head + "~1", head), deep},
                                  {lineCounts(head), deep},
                                  {request("newPathOfRenamedFile", R"({"commitHash":")" + head + R"(","oldFilePath":"a.txt"})"), deep}};
       }},
      {"a file 4000 directories deep", [](TempRepo& r) { commitDeepTree(r, 4000); },
       [=](TempRepo& r) {
         std::string head = rev(r, "main");
         // Builds "d/" 4000 times plus "f", the exact path commitDeepTree placed. It is compared
         // as text inside the JSON answer.
         std::string path;
         for (int i = 0; i < 4000; ++i) path += "d/";
         // The deep f is a.txt's blob from "second", "one\nmore\n". In the JSON answer the newline
         // is escaped, hence "one\\nmore".
         return std::vector<Call>{{compare(head + "~1", head), path + "f"}, {file(head, path + "f"), "one\\nmore"}};
       }},
      // FIFOs where libgit2 reads: opened without blocking, refused.
      {".gitattributes of a directory is a FIFO", [](TempRepo& r) { mkfifoAt(r.dir() / "dir/.gitattributes"); },
       [=](TempRepo& r) {
         // Changes a file under the directory whose .gitattributes is a FIFO, so both status and
         // the diff have to look up attributes there.
         r.write("dir/b.txt", "changed\n");
         // The FIFO reads as no attributes (git hangs on it).
         return std::vector<Call>{{status, "=2"}, {fileDiff(rev(r, "HEAD"), "dir/b.txt"), ""}};
       }},
      {".gitignore is a FIFO", [](TempRepo& r) { mkfifoAt(r.dir() / ".gitignore"); },
       [=](TempRepo&) { return std::vector<Call>{{status, "=1"}}; }},
      {".mailmap is a FIFO", [](TempRepo& r) { mkfifoAt(r.dir() / ".mailmap"); },
       [=](TempRepo&) { return std::vector<Call>{{request("authorStats", "{}"), "A U Thor"}}; }},
      {"multi-pack-index is a FIFO",
       [](TempRepo& r) {
         // Packs every object and drops the loose copies, so the FIFO multi-pack-index sits beside
         // a real pack, and commits can still be read through the pack.
         r.sh("git repack -adq");
         mkfifoAt(r.dir() / ".git/objects/pack/multi-pack-index");
       },
       [=](TempRepo&) { return std::vector<Call>{{graph, "\"second\""}}; }},
      {"the alternates file of an alternate is a FIFO",
       [](TempRepo& r) {
         // A bare alternate holding main's history. The main repository is repacked before its
         // alternates file is written, so it still has its own pack.
         r.sh("git init -q --bare alt.git && git --git-dir=alt.git fetch -q . main && git repack -adq");
         // Points this repository at the alternate's object directory. The alternate's own
         // alternates file, made below, is the FIFO.
         r.write(".git/objects/info/alternates", (r.dir() / "alt.git/objects").string() + "\n");
         mkfifoAt(r.dir() / "alt.git/objects/info/alternates");
       },
       [=](TempRepo&) { return std::vector<Call>{{graph, "alternates' is not a regular file"}}; }},
      {"a loose reference read by name is a FIFO",
       [](TempRepo& r) {
         std::string id = rev(r, "HEAD");
         mkfifoAt(r.dir() / ".git/refs/tags/t1");
         (void)id;
       },
       [=](TempRepo&) { return std::vector<Call>{{details("t1"), "NotFound"}}; }},
      {"FETCH_HEAD is a FIFO", [](TempRepo& r) { mkfifoAt(r.dir() / ".git/FETCH_HEAD"); },
       [=](TempRepo&) { return std::vector<Call>{{details("FETCH_HEAD"), "NotFound"}}; }},
      {"a loose commit is a FIFO", [](TempRepo& r) { looseObjectIsFifo(r, rev(r, "HEAD")); },
       [=](TempRepo&) { return std::vector<Call>{{graph, kNotRegular}}; }},
      // Attribute and ignore files of the working tree that are links are
      // absent, as in git, wherever they point.
      {".gitattributes links to a file outside the tree",
       [](TempRepo& r) {
         // The target would mark a.txt binary. The diff expectation, a "+more" line, shows the
         // linked attributes were not applied.
         r.write(".home/attrs", "*.txt binary\n");
         linkAt(r.dir() / ".gitattributes", r.dir() / ".home/attrs");
       },
       [=](TempRepo& r) { return std::vector<Call>{{fileDiff(rev(r, "HEAD"), "a.txt"), "+more"}}; }},
      {".gitignore links to a file outside the tree",
       [](TempRepo& r) {
         r.write(".home/ignores", "*\n");
         linkAt(r.dir() / ".gitignore", r.dir() / ".home/ignores");
         // An untracked file that the linked "*" pattern would hide if the link were followed.
         r.write("untracked.txt", "u\n");
       },
       // git: ".gitignore" and "untracked.txt" untracked (.home is ignored by neither)
       [=](TempRepo& r) {
         // The expected count comes from git itself. stoi drops the padding that wc may print.
         std::string n = std::to_string(std::stoi(trimmed(r.sh("git status --porcelain -uall 2>/dev/null | wc -l"))));
         return std::vector<Call>{{status, "=" + n}};
       }},
      {".mailmap links to a file outside the tree",
       [](TempRepo& r) {
         // Maps the fixture author's address to another name. The answer must still show the
         // unmapped name.
         r.write(".home/mm", "Mapped Name <author@example.com>\n");
         linkAt(r.dir() / ".mailmap", r.dir() / ".home/mm");
       },
       [=](TempRepo& r) {
         // git log --use-mailmap ignores the link (and says so).
         EXPECT_EQ(trimmed(r.sh("git log -1 --use-mailmap --format=%aN 2>/dev/null")), "A U Thor");
         return std::vector<Call>{{request("authorStats", "{}"), "A U Thor"}};
       }},
      // The smaller wrong answers.
      {"a tracked file replaced by a FIFO", [](TempRepo& r) { mkfifoAt(r.dir() / "a.txt"); },
       [=](TempRepo& r) {
         // git: " M a.txt"
         EXPECT_NE(r.sh("git status --porcelain").find(" M a.txt\n"), std::string::npos);
         // The FIFO replacing a tracked file counts as an unstaged modification of a.txt with
         // nothing staged, as git's " M a.txt" says.
         return std::vector<Call>{{request("status", "{}"), R"("path":"a.txt","staged":null,"unstaged":"modified")"}};
       }},
      {"a committed symbolic link",
       [](TempRepo& r) {
         // Commits a link whose target text is "a.txt".
         r.sh("ln -s a.txt link && git add link && git commit -q -m link");
       },
       [=](TempRepo& r) {
         // The whole answer is checked. The link's contents are its target text, not a.txt's
         // contents.
         return std::vector<Call>{{file(rev(r, "HEAD"), "link"), "=" + std::string(R"({"binary":false,"contents":"a.txt"})")}};
       }},
      {"a tree entry named '..'",
       [](TempRepo& r) {
         std::string blob = rev(r, "HEAD:a.txt");
         // git mktree accepts an entry named "..", which a normal commit could not create. Both
         // entries point at a.txt's blob.
         std::string tree = trimmed(r.sh("printf '100644 blob " + blob + "\\t..\\n100644 blob " + blob +
                                         "\\ta.txt\\n' | git mktree"));
         r.sh("git update-ref refs/heads/main $(git commit-tree " + tree + " -p HEAD -m dots)");
       },
       [=](TempRepo& r) {
         std::string head = rev(r, "main");
         const std::string refused = "has an entry named '..', which is not a valid path component";
         // Both calls must read the tree with the ".." entry and refuse it by name.
         return std::vector<Call>{{details(head), refused}, {compare(head + "~1", head), refused}};
       }},
      {"Gerrit change numbers that are not integers", [](TempRepo&) {},
       [=](TempRepo&) {
         std::vector<Call> calls;
         // Each value must be refused, including 1e308, which has no fraction but is written with
         // an exponent, and -0.5.
         for (const char* n : {"1.5", "1.9999", "1e308", "-0.5"})
           calls.push_back({request("parseGerritMetas", std::string(R"({"remote":"origin","changes":[)") + n + "]}"),
                            R"({"error":"InvalidArgument: )"});
         return calls;
       }},
      // Patterns whose matching work the step limits do not bound.
      {"a search for (a{1000}){1000} in long messages",
       [](TempRepo& r) {
         // Ten empty commits, each with a message of 100000 'a' bytes, so the nested repetition
         // has long input to work on.
         r.sh("for i in 1 2 3 4 5 6 7 8 9 10; do git commit -q --allow-empty -m \"$(head -c 100000 /dev/zero | tr '\\0' a)\"; done");
       },
       [=](TempRepo&) {
         // The engine must stop at its own 5.0 s budget, well inside the 20 s bound that
         // callWithin gives.
         return std::vector<Call>{{request("searchHistory", R"({"query":"(a{1000}){1000}"})"),
                                   "Invalid search query: the pattern is too expensive to match (matching took more "
                                   "than its budget of 5.0 s)"}};
       }},
  };
}

// Runs one request with a time bound; a hang ends the test binary.
std::string callWithin(const std::string& path, const std::string& text, std::chrono::seconds bound) {
  // The lambda captures path and text by reference. That holds because the caller's strings
  // outlive the wait, and on timeout the process ends before returning.
  auto answer = std::async(std::launch::async, [&] { return api::dispatchRequest(path, text); });
  // The future returned by std::async blocks in its destructor until the task ends. Returning
  // after a timeout would therefore hang, so the process is ended instead.
  if (answer.wait_for(bound) != std::future_status::ready) {
    std::fprintf(stderr, "call did not end within %llds: %s\n", static_cast<long long>(bound.count()), text.c_str());
    // _Exit ends at once without running destructors or atexit handlers, so neither the stuck
    // thread nor the future can block the exit.
    std::_Exit(3);
  }
  return answer.get();
}

TEST(Crafted, TableOfSpecialFilesAndObjects) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fresh repository, so breakage from one case never reaches the next.
    TempRepo repo;
    buildBase(repo);
    c.breakIt(repo);
    for (const Call& call : c.calls(repo)) {
      SCOPED_TRACE(call.request);
      // Every call has the same 20 s bound. Crossing it ends the binary with exit code 3.
      std::string got = callWithin(repo.path(), call.request, std::chrono::seconds(20));
      // A leading '=' means an exact match of the text after it. Anything else is a substring
      // check, and the answer is printed on failure.
      if (call.expected.starts_with('='))
        EXPECT_EQ(got, call.expected.substr(1));
      else
        EXPECT_NE(got.find(call.expected), std::string::npos) << got;
    }
    // Closes the cached repositories opened through dispatch while this case's TempRepo still
    // exists, before it is destroyed at the end of the iteration.
    RepositoryRegistry::instance().closeAll();
  }
}

// A tracked file grown to 4 GiB + 17 bytes: its size wraps to the 17 bytes
// the index holds, and git reports it modified (" M t"; asking git here
// would hash all 4 GiB). Status compares 64-bit sizes and settles it from the
// blob's size without reading the file. Sparse file: no disk is used.
TEST(Crafted, TrackedFileOfFourGibibytesIsModified) {
  TempRepo repo;
  // 17 bytes, the same size that the grown file's size wraps to below.
  repo.write("t", "0123456789abcdef\n");
  repo.commit("t", 0);
  // The sleep gives the file a later mtime than the index entry, so status cannot take it as
  // unchanged from the timestamps. 4 × 1024³ + 17 = 4294967313, and mod 2³² that is 17, which
  // equals the size the index holds.
  repo.sh("sleep 1 && truncate -s $((4 * 1024 * 1024 * 1024 + 17)) t");
  EXPECT_EQ(callWithin(repo.path(), request("countUncommittedChanges", R"({"includeUntracked":false})"),
                       std::chrono::seconds(20)),
            "1");
}

}  // namespace

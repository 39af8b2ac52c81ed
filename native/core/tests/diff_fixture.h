// A history that exercises every kind of change the diff operations meet,
// and the engine's and git's answers for it in comparable forms.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace engine::testing {

inline constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Text of n numbered lines with a prefix.
inline std::string numbered(const std::string& prefix, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

// Builds the history; returns its commits oldest first.
inline std::vector<std::string> buildDiffHistory(TempRepo& repo) {
  std::vector<std::string> commits;
  repo.write("a.txt", numbered("line ", 20));
  repo.write("empty1", "");
  repo.write("bin.dat", std::string("\x01\x02\0\x03 binary", 12));
  repo.write("script.sh", "echo hi\n");
  repo.write("dir/x.txt", numbered("x ", 12));
  repo.write("gone.txt", numbered("g ", 10));
  repo.write("link-me", "target text\n");
  repo.write("far.txt", numbered("far ", 10));
  repo.write("bad.txt", "ok\nbad \xff\xfe here\nend\n");
  // Files renamed later with about half of their lines kept: around the
  // 50 % bar, where the similarity measure decides.
  auto similarLines = [](int k, bool moved) {
    std::string out;
    int shared = (40 * k + 50) / 100;
    for (int i = 0; i < 40; ++i)
      out += (!moved || i < shared) ? "common line " + std::to_string(k) + " number " + std::to_string(i) + " with padding\n"
                                    : "brand new line " + std::to_string(k) + " number " + std::to_string(i) + " other words\n";
    return out;
  };
  for (int k : {46, 48, 50, 52, 54}) repo.write("sim" + std::to_string(k) + ".txt", similarLines(k, false));
  commits.push_back(repo.commit("root"));

  // Edits, a rename above 50 %, an empty-file rename, a mode change, a
  // binary edit, a lost final newline, invalid UTF-8.
  std::string a = numbered("line ", 20);
  a.replace(a.find("line 2\n"), 7, "line two\n");
  a += "line 21\nline 22\n";
  repo.write("a.txt", a);
  repo.sh("git mv dir/x.txt dir/y.txt && rm empty1 && : > empty2 && chmod +x script.sh");
  std::string y = numbered("x ", 12);
  y.replace(y.find("x 5\n"), 4, "x five\n");
  repo.write("dir/y.txt", y);
  repo.write("bin.dat", std::string("\x01\x02\0\x04 binary!", 13));
  std::string g = numbered("g ", 10);
  repo.write("gone.txt", g.substr(0, g.size() - 1));
  repo.write("bad.txt", "ok\nbad \xc3\x28 there\nend\n");
  commits.push_back(repo.commit("edits"));

  // A rename below 50 % (a deletion and an addition), a file turned into a
  // link, a deletion, blank-line sliders.
  repo.sh("git rm -q far.txt && rm link-me && ln -s a.txt link-me");
  std::string far = numbered("far ", 10);
  repo.write("near.txt", far.substr(0, 24) + numbered("new ", 10));
  repo.write("slide.c", "int a() {\n  x();\n}\n\nint b() {\n  y();\n}\n");
  repo.sh("git rm -q gone.txt");
  for (int k : {46, 48, 50, 52, 54}) {
    repo.sh("git rm -q sim" + std::to_string(k) + ".txt");
    repo.write("moved/sim" + std::to_string(k) + "-new.txt", similarLines(k, true));
  }
  commits.push_back(repo.commit("renames below the bar"));

  // Past this point the index holds a submodule whose directory is not in
  // the working tree, so commits name their paths instead of adding all.
  auto commitPaths = [&](const std::string& paths, const std::string& message) {
    repo.sh("git add " + paths + " && git commit -q -m '" + message + "'");
    commits.push_back(trimmed(repo.sh("git rev-parse HEAD")));
  };
  repo.sh("git update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,sub");
  repo.write("slide.c", "int a() {\n  x();\n}\n\nint c() {\n  z();\n}\n\nint b() {\n  y();\n}\n");
  commitPaths("slide.c", "submodule and slider");

  repo.sh("git update-index --cacheinfo 160000,2222222222222222222222222222222222222222,sub");
  repo.write("exec-only", "x\n");
  commitPaths("exec-only", "submodule moved");

  // A merge: only the first parent counts.
  repo.sh("git checkout -q -b side HEAD~1");
  repo.write("side.txt", "from the side\n");
  commitPaths("side.txt", "side");
  repo.sh("git checkout -q main && git merge -q --no-ff -m merge side");
  commits.push_back(trimmed(repo.sh("git rev-parse HEAD")));
  return commits;
}

// "<parent or empty tree> <commit>" for git's two-point commands.
inline std::string gitRange(TempRepo& repo, const std::string& commit) {
  std::string parent = trimmed(repo.shAllowFail("git rev-parse -q --verify " + commit + "^"));
  return (parent.empty() ? std::string(kEmptyTree) : parent) + " " + commit;
}

}  // namespace engine::testing

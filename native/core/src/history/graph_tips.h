// The tips a graph walk starts from: their texts in the order they are tried
// (branches, or the listing's heads, tags, remote-tracking branches and HEAD;
// then stash bases and Gerrit refs) and their resolution to commits, each
// commit once.
#pragma once

#include <git2.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/git.h"
#include "base/repository.h"
#include "history/log.h"
#include "refs/refs.h"
#include "refs/stash.h"

namespace engine {

class CommitGraph;

// One tip text; listing entries carry their id already, which spares
// copying and parsing thousands of texts.
struct TipText {
  std::string_view text;
  const git_oid* id = nullptr;
};

// A tip and, when resolving it meant reading the commit anyway, the object
// read, which the walk then takes over instead of reading it again.
struct ResolvedTip {
  git_oid id;
  git::OdbObject object;
};

// The tip texts in the order they are tried; views into the arguments.
std::vector<TipText> graphTips(const LogOptions& options, const RefListing& listing,
                               const std::vector<StashEntry>& stashes);

// Each distinct text resolved once, in order; a text that names no commit is
// skipped and every commit id is kept once. With the commit-graph file, a
// commit it holds is not read here. `skipped`, when given, counts the texts
// that named no commit.
Result<std::vector<ResolvedTip>> resolveTipObjects(RepositoryView& view, std::span<const TipText> texts,
                                                   const CommitGraph* graph = nullptr, std::size_t* skipped = nullptr);

// graphTips as owned texts.
std::vector<std::string> graphTipTexts(const LogOptions& options, const RefListing& listing,
                                       const std::vector<StashEntry>& stashes);

// resolveTipObjects for plain texts, ids only; nothing when a tip cannot be
// read.
std::vector<git_oid> resolveTips(RepositoryView& view, std::span<const std::string> texts);

}  // namespace engine

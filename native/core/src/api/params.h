// The parameter records of the request methods, for code of api/: each
// record is declared with the area function that takes it; this header only
// gathers them.
#pragma once

#include "diff/details.h"
#include "diff/files.h"
#include "diff/line_counts.h"
#include "gerrit/change_refs.h"
#include "gerrit/notedb.h"
#include "history/commit_text.h"
#include "history/graph.h"
#include "history/search.h"
#include "history/statistics.h"
#include "refs/tags.h"
#include "worktree/config.h"
#include "worktree/status.h"

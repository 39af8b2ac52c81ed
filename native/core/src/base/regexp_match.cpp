// libgit2 1.5's git_regexp_match (util/regexp.c, PCRE2 back end) returns
// before freeing its match data whenever the subject does not match. It runs
// for every non-matching commit of a ":/text" or "^{/text}" revision and for
// every configuration entry a pattern-filtered config iterator skips (the
// submodule lookups among them), so a long-lived process loses memory on
// each such call. Every object linked with the engine's libgit2 target calls
// this corrected copy instead (-Wl,--wrap=git_regexp_match, see
// engine_libgit2 in CMakeLists.txt); it answers exactly as the original does.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <git2/errors.h>

#include <cstring>

extern "C" {

void git_error_set_oom(void);

// libgit2 declares git_regexp as pcre2_code* when built on PCRE2, which both
// the system archive and the prebuilt module's libgit2 are.
int __wrap_git_regexp_match(pcre2_code* const* regexp, const char* subject) {
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  if (data == nullptr) {
    git_error_set_oom();
    return -1;
  }
  int rc = pcre2_match(*regexp, reinterpret_cast<PCRE2_SPTR>(subject), std::strlen(subject), 0, 0, data,
                       nullptr);
  pcre2_match_data_free(data);
  if (rc < 0) return rc == PCRE2_ERROR_NOMATCH ? GIT_ENOTFOUND : GIT_EINVALIDSPEC;
  return 0;
}

}  // extern "C"

// Debian's libgit2.a is built for executables: two objects in it reach data
// of other libraries (libc's `stdout`, GSSAPI's GSS_C_NT_HOSTBASED_SERVICE)
// by PC-relative references, which a shared object cannot hold. The module
// defines hidden variables of those names, filled at load time with the
// libraries' own values, so the archive links into the module. Built only
// with the system archive (see engine_libgit2 in CMakeLists.txt).
#include <dlfcn.h>

extern "C" {
__attribute__((visibility("hidden"))) void* stdout = nullptr;
__attribute__((visibility("hidden"))) void* GSS_C_NT_HOSTBASED_SERVICE = nullptr;
}

namespace {

void copyFrom(const char* name, void*& local) {
  void* theirs = ::dlsym(RTLD_DEFAULT, name);
  if (theirs != nullptr) local = *static_cast<void**>(theirs);
}

__attribute__((constructor)) void shareLibraryData() {
  copyFrom("stdout", stdout);
  copyFrom("GSS_C_NT_HOSTBASED_SERVICE", GSS_C_NT_HOSTBASED_SERVICE);
}

}  // namespace

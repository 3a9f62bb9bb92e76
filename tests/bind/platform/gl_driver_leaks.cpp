// Mesa's software driver keeps a few allocations past the context's end. They
// are the driver's own, so the leak checker is told to pass over them; the
// driver is pinned in memory so that its frames can be told apart from ours.
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libEGL_mesa.so\nleak:libgallium\n";
}

namespace {
const bool kPinned = [] {
  dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  return true;
}();
}  // namespace

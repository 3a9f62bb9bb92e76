#pragma once
// Shared libraries opened when first called, so that a library most games
// never use (video decoding) costs nothing at start-up.
//
// The engine is not linked against such a library. Each function it calls is
// defined under the library's own name with VEXA_LAZY_FORWARD, which opens
// the library at the first call (dlopen), looks the real function up once
// and forwards to it. When the library cannot be opened (logged once), the
// function answers with the library's own failure value (null, an error
// code, or nothing), so the feature fails and the engine goes on.

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "vexa.log.h"

namespace vexa::lazy {

struct Library {
  const char* soname;  // the version the engine was built against
  std::mutex lock{};
  bool tried = false;
  void* handle = nullptr;
  char error[512] = {};  // why the open failed (the loader's own words)
};

// The library's handle, opened at the first call; null when it cannot be
// opened (logged once, the reason kept for error_of).
inline void* open(Library& library) {
  std::lock_guard<std::mutex> hold(library.lock);
  if (library.tried) return library.handle;
  library.tried = true;
  library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
  if (!library.handle) {
    const char* why = dlerror();
    std::snprintf(library.error, sizeof(library.error), "%s", why ? why : "unknown error");
    vexa::log::error("vexa / libraries / `{}` could not be loaded: {}\n", library.soname, library.error);
  }
  return library.handle;
}

// Why the library could not be opened; empty while it opens (or was never
// tried).
inline std::string error_of(Library& library) {
  std::lock_guard<std::mutex> hold(library.lock);
  return library.handle ? std::string() : std::string(library.error);
}

// The name the library is opened under.
inline std::string soname_of(Library& library) {
  std::lock_guard<std::mutex> hold(library.lock);
  return library.soname;
}

// For tests: the library is opened under `soname` at the next call, as if
// never opened. Functions already looked up keep working (nothing is ever
// closed); the others follow the new outcome.
inline void rename(Library& library, const char* soname) {
  std::lock_guard<std::mutex> hold(library.lock);
  library.soname = soname;
  library.tried = false;
  library.handle = nullptr;
  library.error[0] = 0;
}

// The real function `name`, looked up once (from any thread); null when the
// library or the function is missing.
template <typename Fn>
Fn resolve(Library& library, const char* name, std::atomic<Fn>& slot) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (fn) return fn;
  void* handle = open(library);
  if (!handle) return nullptr;
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    vexa::log::error("vexa / libraries / `{}` is missing from `{}`\n", name, soname_of(library));
    return nullptr;
  }
  fn = reinterpret_cast<Fn>(symbol);
  slot.store(fn, std::memory_order_release);
  return fn;
}

}  // namespace vexa::lazy

// Defines `name` (declared by the library's header, which the compiler checks
// the parameter list `params` against) forwarding `args` to the real one;
// `failed` is the answer without the library.
// The pointer's type is spelled from `ret` and `params` rather than taken
// from the declaration, whose attributes (malloc, alloc_size) a template
// argument would drop.
#define VEXA_LAZY_FORWARD(library, ret, name, params, args, failed)    \
  extern "C" ret name params {                                         \
    using Real = ret(*) params;                                        \
    static std::atomic<Real> real{nullptr};                            \
    if (const Real fn = vexa::lazy::resolve<Real>(library, #name, real)) \
      return fn args;                                                  \
    return failed;                                                     \
  }

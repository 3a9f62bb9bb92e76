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
#include <mutex>

#include "vexa.log.h"

namespace vexa::lazy {

struct Library {
  const char* soname;  // the version the engine was built against
  std::once_flag opened{};
  void* handle = nullptr;
};

inline void* open(Library& library) {
  std::call_once(library.opened, [&library] {
    library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) {
      const char* why = dlerror();
      vexa::log::error("vexa / libraries / `{}` could not be loaded: {}\n", library.soname,
                       why ? why : "unknown error");
    }
  });
  return library.handle;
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
    vexa::log::error("vexa / libraries / `{}` is missing from `{}`\n", name, library.soname);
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

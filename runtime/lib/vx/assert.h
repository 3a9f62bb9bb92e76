#pragma once
// Engine assertions. They stay in every build: an internal invariant that does
// not hold reports the expression, source file and line and stops the process.

namespace vexa {
// Prints "[debug assert] file:line: ..." in one of its four forms to standard error.
void debug_assert(const char* file, unsigned line, const char* expression, const char* message);
}  // namespace vexa

namespace vx {
[[noreturn]] void assert_fail(const char* expression, const char* file, unsigned line);
}

#define VX_ASSERT(expr) \
  ((expr) ? (void)0 : ::vx::assert_fail(#expr, __FILE__, __LINE__))

// Assertion with a message: prints the debug-assert line first, then stops.
#define VX_ASSERT_MSG(expr, msg)                                   \
  ((expr) ? (void)0                                                \
          : (::vexa::debug_assert(__FILE__, __LINE__, #expr, msg), \
             ::vx::assert_fail(#expr, __FILE__, __LINE__)))

#pragma once
// Engine assertions. They stay in every build: an internal invariant that does
// not hold prints one debug-assert line (source file, line, expression and the
// message when there is one) to standard error and stops the process.

namespace vexa {
// Prints "[debug assert] file:line: ..." in one of its four forms to standard
// error: "Assertion '<expression>' failed[ - <message>]." or, for an empty
// expression, "Unreachable code reached[ - <message>].".
void debug_assert(const char* file, unsigned line, const char* expression, const char* message);
}  // namespace vexa

namespace vx {
// Prints the debug-assert line for `expression` and aborts.
[[noreturn]] void assert_fail(const char* expression, const char* file, unsigned line);
// The same with a message (may be null).
[[noreturn]] void assert_fail(const char* expression, const char* file, unsigned line, const char* message);
}  // namespace vx

#define VX_ASSERT(expr) \
  ((expr) ? (void)0 : ::vx::assert_fail(#expr, __FILE__, __LINE__))

// Assertion with a message: "Assertion '<expr>' failed - <msg>."
#define VX_ASSERT_MSG(expr, msg) \
  ((expr) ? (void)0 : ::vx::assert_fail(#expr, __FILE__, __LINE__, msg))

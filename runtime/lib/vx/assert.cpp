/*
 * Formats assertion reports to standard error; both assert_fail overloads pass through
 * debug_assert and then end the process, while debug_assert called directly prints and returns to
 * its caller.
 */
#include "vx/assert.h"

#include <cstdio>
#include <cstdlib>

namespace vexa {
void debug_assert(const char* file, unsigned line, const char* expression, const char* message) {
  // The null test comes first, so a null expression is handled like an empty one.
  const bool has_expr = expression && expression[0];
  if (!file) file = "?";
  if (has_expr && message)
    std::fprintf(stderr, "[debug assert] %s:%u: Assertion '%s' failed - %s.\n", file, line, expression, message);
  else if (has_expr)
    std::fprintf(stderr, "[debug assert] %s:%u: Assertion '%s' failed.\n", file, line, expression);
  else if (message)
    std::fprintf(stderr, "[debug assert] %s:%u: Unreachable code reached - %s.\n", file, line, message);
  else
    std::fprintf(stderr, "[debug assert] %s:%u: Unreachable code reached.\n", file, line);
}
}  // namespace vexa

namespace vx {
void assert_fail(const char* expression, const char* file, unsigned line) {
  assert_fail(expression, file, line, nullptr);
}

void assert_fail(const char* expression, const char* file, unsigned line, const char* message) {
  vexa::debug_assert(file, line, expression, message);
  // abort is not required to flush open streams, so the report is pushed out first.
  std::fflush(stderr);
  std::abort();
}
}  // namespace vx

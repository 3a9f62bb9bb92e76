#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bind/vexa.runtime.sdl.rw.h"
#include "io/vexa.strings.h"
#include "vx/assert.h"

namespace {

// Runs `fail` in a child process and returns everything it wrote to standard
// error; `aborted` tells whether the child ended by SIGABRT.
template <typename F>
std::string stderr_of(F fail, bool* aborted) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "<pipe failed>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    fail();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  *aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
  return out;
}

// The text after the "file:line: " part of a debug-assert line, and whether
// that part names `source`.
std::string after_location(const std::string& line, const std::string& source) {
  const std::string head = "[debug assert] ";
  if (line.rfind(head, 0) != 0) return "<no prefix> " + line;
  const auto at = line.find(source + ":", head.size());
  if (at == std::string::npos) return "<wrong source> " + line;
  const auto colon = line.find(": ", at + source.size() + 1);
  if (colon == std::string::npos) return "<no line> " + line;
  return line.substr(colon + 2);
}

}  // namespace

// Each failing assertion prints exactly one debug-assert line, then aborts.
TEST(Assertions, PrintOneDebugAssertLineAndAbort) {
  struct Case {
    void (*fail)();
    const char* source;
    const char* rest;
  };
  static int zero = 0;
  const Case cases[] = {
      {[] { VX_ASSERT(zero == 1); }, "assertions_test.cpp", "Assertion 'zero == 1' failed.\n"},
      {[] { VX_ASSERT_MSG(zero == 1, "needs one"); }, "assertions_test.cpp",
       "Assertion 'zero == 1' failed - needs one.\n"},
      {[] { vx::assert_fail("", "unreachable.cpp", 3); }, "unreachable.cpp", "Unreachable code reached.\n"},
      {[] { std::free(vexa::strings::path_join(nullptr, "x")); }, "vexa.strings.cpp",
       "Assertion 'dir' failed - dir.\n"},
      {[] { std::free(vexa::strings::path_join("x", nullptr)); }, "vexa.strings.cpp",
       "Assertion 'file' failed - file.\n"},
      {[] { vexa::runtime::sdl::rw_close(nullptr); }, "vexa.runtime.sdl.rw.cpp", "Assertion 'src' failed - src.\n"},
  };
  for (const auto& c : cases) {
    bool aborted = false;
    const std::string err = stderr_of(c.fail, &aborted);
    EXPECT_TRUE(aborted) << err;
    EXPECT_EQ(after_location(err, c.source), c.rest) << err;
  }
}

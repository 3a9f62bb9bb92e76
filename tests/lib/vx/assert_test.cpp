/*
 * Checks the exact stderr text of debug_assert, with and without an expression and a message, and
 * that a failed VX_ASSERT ends the process.
 */
#include <gtest/gtest.h>

#include "vx/assert.h"

TEST(DebugAssert, PrintsFourForms) {
  struct Case { const char* expr; const char* msg; const char* want; };
  const Case cases[] = {
      {"a == b", "bad", "[debug assert] f.cpp:7: Assertion 'a == b' failed - bad.\n"},
      {"a == b", nullptr, "[debug assert] f.cpp:7: Assertion 'a == b' failed.\n"},
      {"", "bad", "[debug assert] f.cpp:7: Unreachable code reached - bad.\n"},
      {"", nullptr, "[debug assert] f.cpp:7: Unreachable code reached.\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    // This call returns after printing, so all four rows run in one process without a death test.
    vexa::debug_assert("f.cpp", 7, c.expr, c.msg);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want);
  }
}

TEST(DebugAssert, AssertStopsTheProcess) {
  EXPECT_DEATH(VX_ASSERT(1 == 2), "Assertion '1 == 2' failed");
}

// Programs run through the embedding interface, checked by their output.

#include <string>
#include <vector>

#include "vm_run_support.h"

namespace {

using vm_run::VmRun;

struct ProgramCase {
  const char* name;
  const char* source;
  const char* expected;
};

const ProgramCase kPrograms[] = {
    {"print", "Sys.print(\"hi\")", "hi\n"},
    {"arith", "Sys.print(1 + 2 * 3)", "7\n"},
};

class Programs : public VmRun {};

TEST_F(Programs, TableOfProgramsPrintsExpectedOutput) {
  for (const ProgramCase& program : kPrograms) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(output(program.source), program.expected);
  }
}

}  // namespace

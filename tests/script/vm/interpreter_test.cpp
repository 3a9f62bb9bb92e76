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
    // A function made in a fiber that then failed still reads and writes the
    // variables it shares with it, after the error was caught and collected.
    {"closure of a failed fiber",
     "var get = null\nvar set = null\nvar f = Fiber.new {\n  var x = \"kept\"\n  get = Fn.new { x }\n"
     "  set = Fn.new {|v| x = v }\n  Fiber.abort(\"e\")\n}\nf.try()\nf = null\nSys.gc()\n"
     "Sys.print(get.call())\nset.call(\"changed\")\nSys.print(get.call())",
     "kept\nchanged\n"},
};

class Programs : public VmRun {};

TEST_F(Programs, TableOfProgramsPrintsExpectedOutput) {
  for (const ProgramCase& program : kPrograms) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(output(program.source), program.expected);
  }
}

// An uncaught error is reported at the innermost frame of a named module;
// one that a script passes on from a fiber it caught it from is reported
// where it happened, then along the frames that passed it on. A new error,
// even with the same text, is reported where it was raised.
TEST_F(Programs, ErrorsAreReportedWhereTheyHappened) {
  struct ErrorCase {
    const char* name;
    const char* source;
    const char* errors;
  };
  const ErrorCase cases[] = {
      {"passed on",
       "var f = Fiber.new {\n  null.foo()\n}\nvar e = f.try()\nFiber.abort(e)\n",
       "error: Null does not implement 'foo()'. (main:2)\n  at new(_) block argument (main:2)\n"
       "  at (script) (main:5)\n"},
      {"passed on twice",
       "class A {\n  static fail() { Fiber.abort(\"deep\") }\n}\n"
       "var outer = Fiber.new {\n  var inner = Fiber.new { A.fail() }\n  Fiber.abort(inner.try())\n}\n"
       "Fiber.abort(outer.try())\n",
       "error: deep (main:2)\n  at fail() (main:2)\n  at new(_) block argument (main:5)\n  at (script) (main:8)\n"},
      {"the same literal raised again",
       "class K {\n  static k() { Fiber.abort(\"same\") }\n}\nvar f = Fiber.new { K.k() }\nf.try()\nK.k()\n",
       "error: same (main:2)\n  at k() (main:2)\n  at (script) (main:6)\n"},
      {"a new error with its text",
       "var f = Fiber.new {\n  null.foo()\n}\nvar e = f.try()\nFiber.abort(\"%(e)\")\n",
       "error: Null does not implement 'foo()'. (main:5)\n  at (script) (main:5)\n"},
      {"another error after a caught one",
       "var f = Fiber.new {\n  null.foo()\n}\nf.try()\nnull.bar()\n",
       "error: Null does not implement 'bar()'. (main:5)\n  at (script) (main:5)\n"},
      {"inside the core module's own code",
       "var x = 1\nSys.importModule(\"missing\")\n",
       "error: Could not load module 'missing'. (main:2)\n  at (script) (main:2)\n"},
      {"passed on from an import",
       "var f = Fiber.new { Sys.importModule(\"broken\") }\nvar e = f.try()\nFiber.abort(e)\n",
       "error: Null does not implement 'foo()'. (broken:3)\n  at (script) (broken:3)\n"
       "  at new(_) block argument (main:1)\n  at (script) (main:3)\n"},
  };
  capture.modules["broken"] = "var a = 1\nvar b = null\nb.foo()\n";
  for (const ErrorCase& c : cases) {
    capture.errors.clear();
    EXPECT_EQ(run(c.source, c.name), WREN_RESULT_RUNTIME_ERROR) << c.name;
    std::string errors = capture.errors;
    // The module is named after the case; the table names it main.
    for (size_t at; (at = errors.find(std::string("(") + c.name + ":")) != std::string::npos;)
      errors.replace(at + 1, std::string(c.name).size(), "main");
    EXPECT_EQ(errors, c.errors) << c.name;
  }
}

}  // namespace

// Programs run through the embedding interface, checked by their output.

#include <cstdlib>
#include <string>
#include <vector>

#include "vm_run_support.h"

namespace {

using vm_run::VmRun;

using namespace std::string_literals;

struct ProgramCase {
  const char* name;
  const char* source;
  std::string expected;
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
    // The same for a fiber an error only passes through (it called the
    // fiber that failed), for one that catches an error and raises it
    // again, and for a fiber left suspended: each is collected before the
    // function runs, and the allocations after the collection reuse its
    // memory.
    {"closure of a fiber an error passes through",
     "var cb = null\nvar b = Fiber.new { null.foo() }\nvar a = Fiber.new {\n  var x = \"level one\"\n"
     "  cb = Fn.new { x }\n  b.call()\n}\na.try()\na = null\nb = null\nSys.gc()\n"
     "var junk = []\nfor (i in 0...1000) junk.add(i * 2 + 0.5)\nSys.print(\"callback reads: %(cb.call())\")",
     "callback reads: level one\n"},
    {"closure of a fiber that passes a caught error on",
     "var cb = null\nvar b = Fiber.new { null.foo() }\nvar p = Fiber.new {\n  var x = \"level one\"\n"
     "  cb = Fn.new { x }\n  Fiber.abort(b.try())\n}\np.try()\np = null\nb = null\n"
     "Fiber.new { Fiber.abort(\"another\") }.try()\nSys.gc()\n"
     "var junk = []\nfor (i in 0...1000) junk.add(i * 2 + 0.5)\nSys.print(\"callback reads: %(cb.call())\")",
     "callback reads: level one\n"},
    {"closures in every fiber of a failed chain",
     "var fns = []\nvar c = Fiber.new {\n  var z = \"three\"\n  fns.add(Fn.new { z })\n  Fiber.abort(\"deep\")\n}\n"
     "var b = Fiber.new {\n  var y = \"two\"\n  fns.add(Fn.new { y })\n  c.call()\n}\n"
     "var a = Fiber.new {\n  var x = \"one\"\n  fns.add(Fn.new { x })\n  b.call()\n}\n"
     "var e = a.try()\na = b = c = null\nSys.gc()\n"
     "var junk = []\nfor (i in 0...1000) junk.add(i * 2 + 0.5)\n"
     "Sys.print(fns.map {|f| f.call() }.join(\" \") + \" \" + e)",
     "one two three deep\n"},
    {"closure of a suspended fiber",
     "var cb = null\nvar f = Fiber.new {\n  var x = \"level one\"\n  cb = Fn.new { x }\n  Fiber.yield()\n}\n"
     "f.call()\nf = null\nSys.gc()\n"
     "var junk = []\nfor (i in 0...1000) junk.add(i * 2 + 0.5)\nSys.print(\"callback reads: %(cb.call())\")",
     "callback reads: level one\n"},
    // Strings with zero bytes are written whole by every output method.
    {"zero bytes",
     "Sys.print(\"a\\0b|after\")\nSys.write(\"c\\0d|\")\nSys.print()\nSys.printAll([\"e\\0f\", 1])\n"
     "Sys.writeAll([\"g\\0h\", \"|\\n\"])",
     "a\0b|after\nc\0d|\ne\0f1\ng\0h|\n"s},
};

class Programs : public VmRun {};

TEST_F(Programs, TableOfProgramsPrintsExpectedOutput) {
  for (const ProgramCase& program : kPrograms) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(output(program.source, program.name), program.expected);
  }
}

// An uncaught error is reported at the innermost frame of a named module;
// one that a script passes on from a fiber it caught it from is reported
// where it happened, then along the frames that passed it on. A new error,
// even with the same text or the same object, is reported where it was
// raised. A case may first run another program in the same module (an
// earlier run, as an earlier frame of a game).
TEST_F(Programs, ErrorsAreReportedWhereTheyHappened) {
  struct ErrorCase {
    const char* name;
    const char* source;
    const char* errors;
    const char* earlier = nullptr;
  };
  const ErrorCase cases[] = {
      {"passed on by another fiber",
       "var f = Fiber.new {\n  null.foo()\n}\nvar e = f.try()\nvar g = Fiber.new { Fiber.abort(e) }\n"
       "var again = g.try()\nFiber.abort(again)\n",
       "error: Null does not implement 'foo()'. (main:2)\n  at new(_) block argument (main:2)\n"
       "  at (script) (main:7)\n"},
      {"passed on through called fibers",
       "var c = Fiber.new {\n  null.foo()\n}\nvar b = Fiber.new { c.call() }\nvar a = Fiber.new { b.call() }\n"
       "Fiber.abort(a.try())\n",
       "error: Null does not implement 'foo()'. (main:2)\n  at new(_) block argument (main:2)\n"
       "  at (script) (main:6)\n"},
      {"a module-level value caught in an earlier run",
       "\n\nFiber.abort(NotFound)\n",
       "error: not found (main:3)\n  at (script) (main:3)\n",
       "var NotFound = \"not found\"\nclass Finder {\n  static find() { Fiber.abort(NotFound) }\n}\n"
       "var e = Fiber.new { Finder.find() }.try()\n"},
      {"an object raised afresh in a later run",
       "\n\nFiber.abort(Box)\n",
       "error: [error object] ((none):-1)\n  at (script) (main:3)\n",
       "class Box {}\nFiber.new { Fiber.abort(Box) }.try()\n"},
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
    if (c.earlier != nullptr) {
      EXPECT_EQ(run(c.earlier, c.name), WREN_RESULT_SUCCESS) << c.name;
    }
    capture.errors.clear();
    EXPECT_EQ(run(c.source, c.name), WREN_RESULT_RUNTIME_ERROR) << c.name;
    std::string errors = capture.errors;
    // The module is named after the case; the table names it main.
    for (size_t at; (at = errors.find(std::string("(") + c.name + ":")) != std::string::npos;)
      errors.replace(at + 1, std::string(c.name).size(), "main");
    EXPECT_EQ(errors, c.errors) << c.name;
  }
}

// A failed fiber keeps nothing alive that the script has let go: a list of
// 2,000,000 elements (16 MB) held by a function running in a fiber that
// failed, in a fiber the error passed through, or in one that passed a
// caught error on, or by a local of that last one, is collected once the
// script drops those fibers. While the script still holds the failed fiber,
// it holds the list, and the count shows it (last: the list stays).
TEST_F(Programs, FailedFibersKeepNothingTheScriptDropped) {
  struct MemoryCase {
    const char* name;
    const char* source;
    bool held;
  };
  const MemoryCase cases[] = {
      {"failed fiber",
       "var f = Fiber.new {\n  var big = List.filled(2000000, 1)\n  Fn.new {\n    big.count\n"
       "    Fiber.abort(\"x\")\n  }.call()\n}\nf.try()\nf = null\n",
       false},
      {"passed through",
       "var b = Fiber.new { null.foo() }\nvar a = Fiber.new {\n  var big = List.filled(2000000, 1)\n"
       "  Fn.new {\n    big.count\n    b.call()\n  }.call()\n}\na.try()\na = null\nb = null\n",
       false},
      {"passed on by a function",
       "var b = Fiber.new { null.foo() }\nvar p = Fiber.new {\n  var big = List.filled(2000000, 1)\n"
       "  Fn.new {\n    big.count\n    Fiber.abort(b.try())\n  }.call()\n}\np.try()\np = null\nb = null\n",
       false},
      {"passed on with a local",
       "var b = Fiber.new { null.foo() }\nvar p = Fiber.new {\n  var big = List.filled(2000000, 1)\n"
       "  Fiber.abort(b.try())\n}\np.try()\np = null\nb = null\n",
       false},
      {"failed fiber still held",
       "var f = Fiber.new {\n  var big = List.filled(2000000, 1)\n  Fn.new {\n    big.count\n"
       "    Fiber.abort(\"x\")\n  }.call()\n}\nf.try()\n",
       true},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string printed =
        output(std::string(c.source) + "Sys.gc()\nSys.print(Sys.gcBytesAllocated())\n", c.name);
    const double live = std::atof(printed.c_str());
    if (c.held) {
      EXPECT_GT(live, 16e6) << printed;
    } else {
      EXPECT_LT(live, 4e6) << printed;
    }
  }
}

}  // namespace

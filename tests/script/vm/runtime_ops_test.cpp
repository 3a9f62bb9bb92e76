// Native String builders, byte search, the reserved instruction and stack
// growth under open upvalues.

#include <cmath>
#include <string>

#include "script/vm/wren_opcodes.h"
#include "script/vm/wren_runtime.h"
#include "vm_run_support.h"

namespace {

using vm_run::VmRun;

// A Wren expression and the text Sys.print prints for it.
struct PrintedCase {
  const char* expression;
  std::string printed;
};

class RuntimeOps : public VmRun {
 protected:
  std::string text(Value value) { return std::string(AS_CSTRING(value), AS_STRING(value)->length); }
  Value str(const std::string& bytes) { return wrenNewStringLength(vm, bytes.data(), bytes.size()); }
  // Each case's expression, printed by a script, prints its text.
  void expect_printed(std::initializer_list<PrintedCase> cases) {
    for (const PrintedCase& c : cases) {
      SCOPED_TRACE(c.expression);
      EXPECT_EQ(output(std::string("Sys.print(") + c.expression + ")\n"), c.printed + "\n");
    }
  }
};

TEST_F(RuntimeOps, NumberText) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-0.0, "0"},
      {3, "3"},
      {-12, "-12"},
      {1e15, "1000000000000000"},
      {9223372036854775808.0, "9223372036854775808"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {1e20, "1e+20"},
      {-1e20, "-1e+20"},
      {2.5e-8, "2.5e-08"},
      {NAN, "nan"},
      {INFINITY, "infinity"},
      {-INFINITY, "-infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text(wrenNumToString(vm, c.value)), c.text);
  }
}

TEST_F(RuntimeOps, ByteSearch) {
  struct Case {
    std::string haystack;
    std::string needle;
    uint32_t start;
    uint32_t found;
  } cases[] = {
      {"hello", "", 2, 2},
      {"hello", "lo", 0, 3},
      {"hello", "l", 3, 3},
      {"hello", "hello!", 0, UINT32_MAX},
      {"hello", "o", 5, UINT32_MAX},
      {"abcabcabd", "abd", 0, 6},
      {std::string("a\xff") + "b\xff" + "c", "\xff" "c", 0, 3},
      {std::string("\xff\xff\xff"), "x", 0, UINT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.haystack + " / " + c.needle);
    Value haystack = str(c.haystack);
    wrenPushRoot(vm, AS_OBJ(haystack));
    Value needle = str(c.needle);
    EXPECT_EQ(wrenStringFind(AS_STRING(haystack), AS_STRING(needle), c.start), c.found);
    wrenPopRoot(vm);
  }
}

TEST_F(RuntimeOps, RangeOfAStringWritesEveryByteItCounts) {
  // 0xE9 announces a three-byte sequence that does not decode; its bytes
  // are copied, continuation positions add nothing, valid code points are
  // re-encoded.
  Value source = str(std::string("\xe9") + "ab\xc3\xa9");
  wrenPushRoot(vm, AS_OBJ(source));
  Value whole = wrenNewStringFromRange(vm, AS_STRING(source), 0, 5, 1);
  EXPECT_EQ(text(whole), std::string("\xe9" "ab" "a" "b" "\xc3\xa9"));
  EXPECT_EQ(AS_STRING(whole)->length, 7u);
  EXPECT_EQ(AS_STRING(whole)->hash, wrenHashStringBytes(AS_CSTRING(whole), 7));

  // A truncated sequence at the end is clipped to the bytes that exist.
  Value tail = str("a\xe9");
  Value piece = wrenNewStringFromRange(vm, AS_STRING(tail), 1, 1, 1);
  EXPECT_EQ(text(piece), "\xe9");
  wrenPopRoot(vm);
}

TEST_F(RuntimeOps, CodePointAndByteStrings) {
  EXPECT_EQ(text(wrenStringFromCodePoint(vm, 0x20ac)), "\xe2\x82\xac");
  EXPECT_EQ(text(wrenStringFromByte(vm, 0xff)), "\xff");
  Value source = str("a\xe2\x82\xac");
  EXPECT_EQ(text(wrenStringCodePointAt(vm, AS_STRING(source), 1)), "\xe2\x82\xac");
  EXPECT_EQ(text(wrenStringCodePointAt(vm, AS_STRING(source), 2)), "\x82");
}

TEST_F(RuntimeOps, ReservedInstructionIsSteppedOverWithItsOperands) {
  ObjModule* module = nullptr;
  ASSERT_EQ(run("var x = 1"), WREN_RESULT_SUCCESS);
  Value name = wrenNewString(vm, "main");
  module = AS_MODULE(wrenMapGet(vm->modules, name));

  ObjFn* fn = wrenNewFunction(vm, module, 2);
  wrenPushRoot(vm, &fn->obj);
  uint8_t code[] = {CODE_RESERVED_77, 1, 2, 3, 4, 5, 6, CODE_TRUE, CODE_RETURN, CODE_END};
  for (uint8_t byte : code) ByteBufferWrite(vm, &fn->code, byte);
  IntBufferFill(vm, &fn->debug->sourceLines, 1, sizeof(code));
  wrenFunctionBindName(vm, fn, "reserved", 8);
  ObjClosure* closure = wrenNewClosure(vm, fn);
  wrenPopRoot(vm);
  wrenPushRoot(vm, &closure->obj);
  ObjFiber* fiber = wrenNewFiber(vm, closure);
  wrenPopRoot(vm);

  EXPECT_EQ(wrenRunInterpreter(vm, fiber), WREN_RESULT_SUCCESS);
  EXPECT_EQ(fiber->stack[0], TRUE_VAL);
}

TEST_F(RuntimeOps, StackGrowthMovesOpenUpvaluesAndFrames) {
  // Each level holds a closure over its own local while deeper calls grow
  // the stack; the closures must still see their own variables.
  EXPECT_EQ(output("var readers = []\n"
                   "var dive = null\n"
                   "dive = Fn.new {|n|\n"
                   "  var local = n * 2\n"
                   "  readers.add(Fn.new { local })\n"
                   "  if (n > 0) dive.call(n - 1)\n"
                   "  local = local + 1\n"
                   "}\n"
                   "dive.call(300)\n"
                   "Sys.print(readers[0].call())\n"
                   "Sys.print(readers[300].call())\n"),
            "601\n1\n");
}

TEST_F(RuntimeOps, ExtraFunctionArgumentsAreDropped) {
  // The local after the parameter must not see the extra argument.
  EXPECT_EQ(output("var f = Fn.new {|a|\n"
                   "  var b = 5\n"
                   "  return a + b\n"
                   "}\n"
                   "Sys.print(f.call(1, 100, 1000))\n"),
            "6\n");
}

TEST_F(RuntimeOps, FiberCallCyclesAreRefused) {
  EXPECT_EQ(output("var main = Fiber.current\n"
                   "var a = null\n"
                   "var b = Fiber.new { a.call() }\n"
                   "a = Fiber.new { b.call() }\n"
                   "var t = Fiber.new { a.call() }\n"
                   "Sys.print(t.try())\n"),
            "Fiber has already been called.\n");
}

// Whether a fiber may be called depends on the chain of callers of the
// running fiber, on every way into and out of a fiber.
TEST_F(RuntimeOps, FiberCallRefusalFollowsTheRunningChain) {
  struct Case {
    const char* name;
    const char* source;
    const char* output;
  } cases[] = {
      {"a fiber calling itself", "var f = null\nf = Fiber.new { f.call() }\nSys.print(Fiber.new { f.call() }.try())\n",
       "Fiber has already been called.\n"},
      {"a returned fiber is no longer in the chain",
       "var inner = Fiber.new {|n| Fiber.yield(n + 1) }\n"
       "var outer = Fiber.new { inner.call(1) }\n"
       "Sys.print(outer.call())\n"
       // outer returned and inner yielded: both left the chain.
       "Sys.print(inner.call(5))\n"
       "Sys.print(outer.isDone)\n",
       "2\n5\ntrue\n"},
      {"a yielded fiber can be called again",
       "var f = Fiber.new {\n  Fiber.yield(1)\n  Fiber.yield(2)\n  return 3\n}\n"
       "Sys.print([f.call(), f.call(), f.call()])\n",
       "[1, 2, 3]\n"},
      {"a transfer leaves the old chain",
       // x is started by a transfer (no caller) and waits on y; y transfers
       // to z, which is not in x's chain, so z may call x.
       "var x = null\nvar y = null\nvar z = null\n"
       "x = Fiber.new {\n  Sys.print(\"x got %(y.call())\")\n  return \"x done\"\n}\n"
       "y = Fiber.new { z.transfer() }\n"
       "z = Fiber.new {\n  Sys.print(\"z calls x\")\n  Sys.print(x.call(\"hi\"))\n}\n"
       "x.transfer()\n",
       "z calls x\nx got hi\nx done\n"},
      {"a transfer into a waiting fiber brings back its chain",
       // bottom (started by a transfer, so without a caller) waits on mid;
       // mid leaves for other and is transferred back into: bottom is in
       // mid's chain again and may not be called.
       "var bottom = null\nvar mid = null\nvar other = null\n"
       "bottom = Fiber.new { mid.call() }\n"
       "mid = Fiber.new {\n  other.transfer()\n  Sys.print(Fiber.new { bottom.call() }.try())\n}\n"
       "other = Fiber.new { mid.transfer() }\n"
       "bottom.transfer()\n",
       "Fiber has already been called.\n"},
      {"a caught error leaves the catcher in the chain",
       "var f = null\n"
       "f = Fiber.new {\n"
       "  var bad = Fiber.new { Fiber.abort(\"boom\") }\n"
       "  Sys.print(bad.try())\n"
       "  Sys.print(Fiber.new { f.call() }.try())\n"
       "  return \"f done\"\n"
       "}\n"
       "Sys.print(f.call())\n"
       "Sys.print(f.isDone)\n",
       "boom\nFiber has already been called.\nf done\ntrue\n"},
      {"a failed chain is left by every fiber in it",
       "var inner = Fiber.new { Fiber.abort(\"deep\") }\n"
       "var middle = Fiber.new { inner.call() }\n"
       "var outer = Fiber.new { middle.call() }\n"
       "Sys.print(outer.try())\n"
       "Sys.print(middle.error)\n"
       "var again = Fiber.new { \"again\" }\n"
       "Sys.print(again.call())\n",
       "deep\ndeep\nagain\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A module of its own for each program.
    const std::string module = "chain" + std::to_string(index++);
    capture.output.clear();
    capture.errors.clear();
    EXPECT_EQ(run(c.source, module.c_str()), WREN_RESULT_SUCCESS) << capture.errors;
    EXPECT_EQ(capture.output, c.output);
  }
}

TEST_F(RuntimeOps, LongFiberChainsRun) {
  // Each fiber calls the next one; the chain is as deep as the count.
  EXPECT_EQ(output("var n = 20000\n"
                   "var next = Fiber.new { 0 }\n"
                   "for (i in 1..n) {\n"
                   "  var callee = next\n"
                   "  next = Fiber.new { callee.call() + 1 }\n"
                   "}\n"
                   "Sys.print(next.call())\n"),
            "20000\n");
}

TEST_F(RuntimeOps, ReturningToAFinishedCallerEndsTheRun) {
  // b was called by a, then transferred back to a, which finished; when b
  // is resumed later and finishes, its caller has no code left, and the run
  // ends there instead of returning into it.
  EXPECT_EQ(run("var a = null\n"
                "var b = Fiber.new {\n"
                "  a.transfer()\n"
                "  Sys.print(\"b resumed\")\n"
                "}\n"
                "a = Fiber.new { b.call() }\n"
                "a.call()\n"
                "Sys.print(\"main\")\n"
                "b.transfer()\n"
                "Sys.print(\"not reached\")\n"),
            WREN_RESULT_SUCCESS);
  EXPECT_EQ(capture.output, "main\nb resumed\n");
}

}  // namespace

namespace {

TEST_F(RuntimeOps, StepBudgetEndsEndlessLoopsAndRecursion) {
  vm->stepBudget = 1000;
  EXPECT_EQ(run("while (true) {}"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(capture.errors, "error: Step budget exhausted. (main:1)\n  at (script) (main:1)\n");
  // Once spent it stays spent: no further call runs.
  capture.errors.clear();
  EXPECT_EQ(run("Sys.print(1)"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(capture.output, "");

  // A `try` fiber catches the error of endless recursion.
  vm->stepBudget = 1000;
  EXPECT_EQ(run("var f = null\nf = Fn.new { f.call() }\nvar r = Fiber.new { f.call() }.try()"),
            WREN_RESULT_SUCCESS);
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "main", "r", 0);
  EXPECT_STREQ(wrenGetSlotString(vm, 0), "Step budget exhausted.");
}

// `text * count` and `replace(from, to)`: their results, errors included.
TEST_F(RuntimeOps, RepeatAndReplaceResults) {
  expect_printed({
      {"\"ab\" * 3", "ababab"},
      {"\"ab\" * 1", "ab"},
      {"\"ab\" * 0", ""},
      {"\"ab\" * -0", ""},
      {"\"ab\" * 3.0", "ababab"},
      {"\"\" * 5", ""},
      {"\"\\u00e9x\" * 2", "\xc3\xa9x\xc3\xa9x"},
      {"(\"abc\" * 1000).count", "3000"},
      {"{\"abab\": 7}[\"ab\" * 2]", "7"},
      {"Fiber.new { \"ab\" * -1 }.try()", "Count must be a non-negative integer."},
      {"Fiber.new { \"ab\" * 1.5 }.try()", "Count must be a non-negative integer."},
      {"Fiber.new { \"ab\" * \"3\" }.try()", "Count must be a non-negative integer."},
      {"Fiber.new { \"ab\" * (0/0) }.try()", "Count must be a non-negative integer."},
      {"Fiber.new { \"ab\" * (1/0) }.try()", "Count must be a non-negative integer."},
      {"Fiber.new { \"ab\" * 1e300 }.try()", "Out of memory."},

      {"\"aXbXc\".replace(\"X\", \"--\")", "a--b--c"},
      {"\"aaa\".replace(\"aa\", \"b\")", "ba"},
      {"\"aaaa\".replace(\"aa\", \"b\")", "bb"},
      {"\"abc\".replace(\"x\", \"y\")", "abc"},
      {"\"abc\".replace(\"abc\", \"\")", ""},
      {"\"abcabc\".replace(\"c\", \"\")", "abab"},
      {"\"\".replace(\"a\", \"b\")", ""},
      {"\"ab\".replace(\"abc\", \"x\")", "ab"},
      {"\"xaxbx\".replace(\"x\", \"yy\")", "yyayybyy"},
      {"\"caf\\u00e9 caf\\u00e9\".replace(\"\\u00e9\", \"e\")", "cafe cafe"},
      {"\"a.b.c\".replace(\".\", \"\\u20ac\")", "a\xe2\x82\xac" "b\xe2\x82\xac" "c"},
      {"{\"b-b\": 7}[\"a-a\".replace(\"a\", \"b\")]", "7"},
      {"Fiber.new { \"a\".replace(\"\", \"b\") }.try()", "From must be a non-empty string."},
      {"Fiber.new { \"a\".replace(1, \"b\") }.try()", "From must be a non-empty string."},
      {"Fiber.new { \"a\".replace(1, 2) }.try()", "From must be a non-empty string."},
      {"Fiber.new { \"a\".replace(\"a\", 1) }.try()", "To must be a string."},
      {"Fiber.new { \"a\".replace(\"\", 1) }.try()", "From must be a non-empty string."},
  });
}

// The bytes between occurrences are copied as they are, whether or not they
// are UTF-8.
TEST_F(RuntimeOps, ReplaceKeepsTheBytesBetweenOccurrences) {
  expect_printed({
      {"\"\\xe9ab\".replace(\"b\", \"c\")", "\xe9" "ac"},
      {"\"\\u00e9\".replace(\"\\xc3\", \"x\")", "x\xa9"},
      {"\"a\\xffb\\xff\".replace(\"b\", \"\")", "a\xff\xff"},
      {"\"\\xc0\\x80-\".replace(\"-\", \"+\")", "\xc0\x80+"},
      {"\"\\xe9\" * 3", "\xe9\xe9\xe9"},
  });
}

// A number too small for the smallest subnormal reads as the nearest double
// (a subnormal, or 0 with its sign), in a literal and in Num.fromString alike;
// only a number past the largest double is too large.
TEST_F(RuntimeOps, NumbersBelowTheNormalRangeReadAsTheNearestDouble) {
  struct Case {
    const char* text;
    double value;     // what it reads as
    bool too_large;   // refused instead
    bool literal;     // also written as a literal (hexadecimal exponents are not)
  } cases[] = {
      {"5e-324", 5e-324, false, true},
      {"1e-310", 1e-310, false, true},
      {"1e-400", 0.0, false, true},
      {"2.2250738585072014e-308", 2.2250738585072014e-308, false, true},
      {"1e308", 1e308, false, true},
      {"1e309", 0, true, true},
      {"-1e-400", -0.0, false, true},
      {"0.000001e-399", 0.0, false, true},
      {"123456e-330", 0.0, false, true},
      {"1e-99999999999999999999", 0.0, false, true},
      {"0.1e310", 0, true, true},
      {"100000e-329", 0.0, false, true},
      {"0x1p-1100", 0.0, false, false},
      {"-0x1p-1100", -0.0, false, false},
      {"0x1p1100", 0, true, false},
  };
  int modules = 0;
  // A module of its own for each script, whose variables are new.
  const auto module = [&] {
    static std::string name;
    name = "case" + std::to_string(modules++);
    return name.c_str();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The value, and whether it is negative (1 / -0 is -infinity).
    const std::string expected = text(wrenNumToString(vm, c.value)) + " " + (std::signbit(c.value) ? "true" : "false");
    const std::string parsed = "Num.fromString(\"" + std::string(c.text) + "\")";
    const std::string from_string = "var x = Fiber.new { " + parsed + " }.try()\nSys.print(\"%(x) %(1 / x < 0)\")\n";
    if (c.too_large) {
      EXPECT_EQ(output("Sys.print(Fiber.new { " + parsed + " }.try())\n"), "Number literal is too large.\n");
    } else {
      EXPECT_EQ(output(from_string, module()), expected + "\n");
    }
    if (!c.literal) continue;
    capture.output.clear();
    capture.errors.clear();
    const WrenInterpretResult result =
        run("var x = " + std::string(c.text) + "\nSys.print(\"%(x) %(1 / x < 0)\")\n", module());
    if (c.too_large) {
      EXPECT_EQ(result, WREN_RESULT_COMPILE_ERROR);
      EXPECT_NE(capture.errors.find("Number literal was too large"), std::string::npos) << capture.errors;
    } else {
      EXPECT_EQ(result, WREN_RESULT_SUCCESS) << capture.errors;
      EXPECT_EQ(capture.output, expected + "\n");
    }
  }
}

}  // namespace

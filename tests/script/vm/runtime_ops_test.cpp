// Native String builders, byte search, the reserved instruction and stack
// growth under open upvalues.

#include <cmath>
#include <string>

#include "script/vm/wren_opcodes.h"
#include "script/vm/wren_runtime.h"
#include "vm_run_support.h"

namespace {

using vm_run::VmRun;

class RuntimeOps : public VmRun {
 protected:
  std::string text(Value value) { return std::string(AS_CSTRING(value), AS_STRING(value)->length); }
  Value str(const std::string& bytes) { return wrenNewStringLength(vm, bytes.data(), bytes.size()); }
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

}  // namespace

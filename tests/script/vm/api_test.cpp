// The embedding interface: slots, handles, call handles, foreign methods and
// classes, stack growth during a foreign call, errors and imports.

#include <cstring>
#include <string>

#include "script/vm/wren_runtime.h"
#include "vm_run_support.h"

namespace {

using vm_run::VmRun;

// Adds no configuration of its own. Fixtures further down override adjust when their tests need
// host callbacks or other heap settings.
class Api : public VmRun {};

// The count starts at zero, so a host must ask for slots before it uses them. Asking for 1 after 3
// leaves 3: the argument is a minimum, not a new size.
TEST_F(Api, SlotCountIsZeroWithoutApiStackAndEnsureNeverShrinks) {
  EXPECT_EQ(wrenGetSlotCount(vm), 0);
  wrenEnsureSlots(vm, 3);
  EXPECT_EQ(wrenGetSlotCount(vm), 3);
  wrenEnsureSlots(vm, 1);
  EXPECT_EQ(wrenGetSlotCount(vm), 3);
}

TEST_F(Api, SlotsRoundTripEveryKind) {
  // Eight slots cover indexes 0 to 7, one for each kind written below.
  wrenEnsureSlots(vm, 8);
  wrenSetSlotBool(vm, 0, true);
  wrenSetSlotDouble(vm, 1, 2.5);
  wrenSetSlotString(vm, 2, "text");
  // The length is passed because the text holds a zero byte. Measured as a C string it would end
  // after "a".
  wrenSetSlotBytes(vm, 3, "a\0b", 3);
  wrenSetSlotNull(vm, 4);
  wrenSetSlotNewList(vm, 5);
  wrenSetSlotNewMap(vm, 6);
  // Makes a result of kind 1 around the value in slot 2, which is why the checks at the end expect
  // a String inside it.
  wrenSetSlotNewResult(vm, 7, 1, 2);

  EXPECT_EQ(wrenGetSlotType(vm, 0), WREN_TYPE_BOOL);
  EXPECT_TRUE(wrenGetSlotBool(vm, 0));
  EXPECT_EQ(wrenGetSlotType(vm, 1), WREN_TYPE_NUM);
  EXPECT_EQ(wrenGetSlotDouble(vm, 1), 2.5);
  EXPECT_EQ(wrenGetSlotType(vm, 2), WREN_TYPE_STRING);
  EXPECT_STREQ(wrenGetSlotString(vm, 2), "text");
  size_t length = 0;
  const char* bytes = wrenGetSlotBytes(vm, 3, &length);
  EXPECT_EQ(length, 3u);
  // Both sides are built with a length of 3, since a plain C string comparison would stop at the
  // zero byte and miss the "b".
  EXPECT_EQ(std::string(bytes, 3), std::string("a\0b", 3));
  EXPECT_EQ(wrenGetSlotType(vm, 4), WREN_TYPE_NULL);
  EXPECT_EQ(wrenGetSlotType(vm, 5), WREN_TYPE_LIST);
  EXPECT_EQ(wrenGetSlotType(vm, 6), WREN_TYPE_MAP);
  // Results and Options are of no kind the interface names.
  EXPECT_EQ(wrenGetSlotType(vm, 7), WREN_TYPE_UNKNOWN);
  Value result = wrenGetSlotValue(vm, 7);
  // Stops the test here if the value is of another kind, because AS_RESULT below would then read
  // the wrong object layout.
  ASSERT_TRUE(IS_RESULT(result));
  EXPECT_EQ(AS_RESULT(result)->kind, 1);
  EXPECT_TRUE(IS_STRING(AS_RESULT(result)->value));
}

TEST_F(Api, ListAndMapSlots) {
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (int i = 1; i <= 3; i++) {
    // Slot 1 is reused for each number. The list holds the values themselves, so overwriting the
    // slot later does not change earlier elements.
    wrenSetSlotDouble(vm, 1, i);
    wrenInsertInList(vm, 0, -1, 1);  // appends
  }
  wrenSetSlotDouble(vm, 1, 9);
  // For insertion, -1 is the position after the end. With three elements that is 3, so -2 is
  // position 2 and the 9 lands between 2 and 3.
  wrenInsertInList(vm, 0, -2, 1);  // before the last element
  EXPECT_EQ(wrenGetListCount(vm, 0), 4);
  double expected[] = {1, 2, 9, 3};
  for (int i = 0; i < 4; i++) {
    wrenGetListElement(vm, 0, i, 2);
    EXPECT_EQ(wrenGetSlotDouble(vm, 2), expected[i]);
  }
  // For reading, -1 is the last element rather than the position after it, so this gives index 3
  // of the four elements.
  wrenGetListElement(vm, 0, -1, 2);
  EXPECT_EQ(wrenGetSlotDouble(vm, 2), 3);

  wrenSetSlotNewMap(vm, 0);
  wrenSetSlotString(vm, 1, "key");
  wrenSetSlotDouble(vm, 2, 7);
  wrenSetMapValue(vm, 0, 1, 2);
  // The count is read from the map object itself, to compare it again after the refused insertion.
  EXPECT_EQ(AS_MAP(wrenGetSlotValue(vm, 0))->count, 1u);

  // A List is no key: the map is unchanged and the fiber holds the error.
  wrenSetSlotNewList(vm, 3);
  // Slot 3 is the key and slot 2 the value, which is still the valid number 7, so only the key can
  // be the reason for the refusal.
  wrenSetMapValue(vm, 0, 3, 2);
  EXPECT_EQ(AS_MAP(wrenGetSlotValue(vm, 0))->count, 1u);
  ASSERT_TRUE(IS_STRING(vm->fiber->error));
  EXPECT_STREQ(AS_CSTRING(vm->fiber->error), "Key must be a value type.");
}

TEST_F(Api, CallHandlesCallMethodsOfEveryShape) {
  // Leaves Calc and items as variables of the module "main", where the wrenGetVariable calls below
  // look them up.
  ASSERT_EQ(run("class Calc {\n"
                "  static add(a, b) { a + b }\n"
                "  static name { \"calc\" }\n"
                "}\n"
                "var items = [1, 2, 3]\n"),
            WREN_RESULT_SUCCESS);

  // The signature has one underscore for each argument. The receiver goes into slot 0, the
  // arguments follow from slot 1, and the result comes back in slot 0, here 2 + 40 = 42.
  WrenHandle* add = wrenMakeCallHandle(vm, "add(_,_)");
  wrenEnsureSlots(vm, 3);
  wrenGetVariable(vm, "main", "Calc", 0);
  wrenSetSlotDouble(vm, 1, 2);
  wrenSetSlotDouble(vm, 2, 40);
  ASSERT_EQ(wrenCall(vm, add), WREN_RESULT_SUCCESS);
  EXPECT_EQ(wrenGetSlotDouble(vm, 0), 42);

  // A getter has no parentheses in its signature and takes no arguments, so one slot for the
  // receiver is enough.
  WrenHandle* name = wrenMakeCallHandle(vm, "name");
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "main", "Calc", 0);
  ASSERT_EQ(wrenCall(vm, name), WREN_RESULT_SUCCESS);
  EXPECT_STREQ(wrenGetSlotString(vm, 0), "calc");

  // The subscript setter takes two arguments.
  WrenHandle* setter = wrenMakeCallHandle(vm, "[_]=(_)");
  wrenEnsureSlots(vm, 3);
  wrenGetVariable(vm, "main", "items", 0);
  // The handle keeps hold of the list while the setter call below replaces slot 0 with its result.
  // The toString call then uses it to reach the same list.
  WrenHandle* items = wrenGetSlotHandle(vm, 0);
  wrenSetSlotDouble(vm, 1, 1);
  wrenSetSlotString(vm, 2, "two");
  ASSERT_EQ(wrenCall(vm, setter), WREN_RESULT_SUCCESS);
  // A subscript setter evaluates to the assigned value, so slot 0 now holds the String and no
  // longer the list.
  EXPECT_STREQ(wrenGetSlotString(vm, 0), "two");

  WrenHandle* toString = wrenMakeCallHandle(vm, "toString");
  wrenEnsureSlots(vm, 1);
  wrenSetSlotHandle(vm, 0, items);
  ASSERT_EQ(wrenCall(vm, toString), WREN_RESULT_SUCCESS);
  // Index 1 was replaced through the first call, which shows that the handle refers to the list
  // itself and not to a copy.
  EXPECT_STREQ(wrenGetSlotString(vm, 0), "[1, two, 3]");

  // Call handles and value handles are released the same way. Once all five are gone the VM's
  // handle list must be empty, which catches one that was not unlinked.
  for (WrenHandle* handle : {add, name, setter, items, toString}) wrenReleaseHandle(vm, handle);
  EXPECT_EQ(vm->handles, nullptr);
}

// A failed call leaves nothing to read in slot 0. The host has to check the result of wrenCall
// before it touches a slot.
TEST_F(Api, RuntimeErrorInCallLeavesNoSlots) {
  ASSERT_EQ(run("class Bad {\n  static go() { Fiber.abort(\"no\") }\n}\n"), WREN_RESULT_SUCCESS);
  WrenHandle* go = wrenMakeCallHandle(vm, "go()");
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "main", "Bad", 0);
  EXPECT_EQ(wrenCall(vm, go), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(wrenGetSlotCount(vm), 0);
  // The trace holds the method's own frame and no line for the host that made the call.
  EXPECT_EQ(capture.errors, "error: no (main:2)\n  at go() (main:2)\n");
  wrenReleaseHandle(vm, go);

  // The host can make slots again.
  wrenEnsureSlots(vm, 2);
  EXPECT_EQ(wrenGetSlotCount(vm), 2);
}

// The first source lacks a name and fails before anything runs, the second fails while running.
// The third shows that the same VM still works after both.
TEST_F(Api, InterpretReportsCompileAndRuntimeErrors) {
  EXPECT_EQ(run("var = 1"), WREN_RESULT_COMPILE_ERROR);
  EXPECT_EQ(run("Fiber.abort(\"x\")"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(run("Sys.print(1)"), WREN_RESULT_SUCCESS);
}

TEST_F(Api, AModuleVariableHoldingANumberIsDefinedForLaterRunsOfTheModule) {
  // A later run of the same module that defines the variable again is refused
  // whatever the variable holds (a number too, however large), while a
  // variable used before its definition within one run is still defined by it.
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {
      {"var A = 1e300", "var A = 2"},
      {"var a = -1e300", "var a = 2"},
      {"var A = 7", "class A {}"},
      {"var b = \"text\"", "var b = 1"},
  };
  for (const Case& c : cases) {
    // Each case needs a new VM. Names such as A appear in several cases, and one left from the
    // case before would make the first run fail.
    TearDown();
    SetUp();
    ASSERT_EQ(run(c.first), WREN_RESULT_SUCCESS) << c.first;
    // Leaves only the messages of the second run to be searched.
    capture.errors.clear();
    EXPECT_EQ(run(c.second), WREN_RESULT_COMPILE_ERROR) << c.second;
    EXPECT_NE(capture.errors.find("Module variable is already defined."), std::string::npos) << capture.errors;
  }
  TearDown();
  SetUp();
  // The body of B.f names C before C is defined. That early use must not count as a definition,
  // and the call happens only after both classes exist.
  EXPECT_EQ(output("class B { static f() { C.g() } }\nclass C { static g() { Sys.print(\"g\") } }\nB.f()\n"), "g\n");
  // X stays in the module after this run, so the next one can read it: 3 + 1 gives 4.
  ASSERT_EQ(run("var X = 3"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(output("Sys.print(X + 1)"), "4\n");
}

// ---------------------------------------------------------------------------
// Foreign methods and classes.

int finalized = 0;

// Lives inside the foreign object's own bytes: pointAllocate fills them, pointSum reads them and
// pointFinalize sees them last.
struct Point {
  double x;
  double y;
};

// The class is in slot 0 on entry and is replaced there by the new object. The constructor's
// arguments stay in slots 1 and 2, so they can be read afterwards.
void pointAllocate(WrenVM* vm) {
  Point* point = (Point*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(Point));
  point->x = wrenGetSlotDouble(vm, 1);
  point->y = wrenGetSlotDouble(vm, 2);
}

// Receives only the object's bytes, not the VM. The 3 comes from Point.new(3, 4) and shows that
// the contents are still intact when the finalizer runs.
void pointFinalize(void* data) {
  finalized++;
  EXPECT_EQ(((Point*)data)->x, 3);
}

void pointSum(WrenVM* vm) {
  Point* point = (Point*)wrenGetSlotForeign(vm, 0);
  // The sum is computed before the call writes slot 0, so the receiver may be replaced by the
  // result.
  wrenSetSlotDouble(vm, 0, point->x + point->y);
}

// Grows the fiber's stack far beyond its size while holding slots into it.
void growStack(WrenVM* vm) {
  // Kept in a local variable so that slot 1 can be compared with it after the stack has grown.
  double argument = wrenGetSlotDouble(vm, 1);
  wrenEnsureSlots(vm, 3000);
  EXPECT_EQ(wrenGetSlotDouble(vm, 1), argument);
  EXPECT_EQ(wrenGetSlotType(vm, 0), WREN_TYPE_UNKNOWN);  // the class
  // Uses the last of the 3000 slots, so the whole requested range has to be usable. With the
  // argument 37 the result is 37 + 5 = 42.
  wrenSetSlotDouble(vm, 2999, 5);
  wrenSetSlotDouble(vm, 0, argument + wrenGetSlotDouble(vm, 2999));
}

void abortWithText(WrenVM* vm) {
  // The value in the given slot becomes the fiber's error, which is what try() returns to the
  // script.
  wrenSetSlotString(vm, 0, "foreign failure");
  wrenAbortFiber(vm, 0);
}

void makeList(WrenVM* vm) {
  // The script passes no arguments to list(), so the slot that carries the element has to be
  // requested here.
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotString(vm, 1, "a");
  wrenInsertInList(vm, 0, -1, 1);
}

// A String of `length` bytes "abc...zab..." written in place by the host.
void filledString(WrenVM* vm) {
  const size_t length = (size_t)wrenGetSlotDouble(vm, 1);
  char* bytes = wrenSetSlotNewBytes(vm, 0, length);
  // Leaves the function before the writes below if no buffer was made.
  ASSERT_NE(bytes, nullptr);
  // The terminator lies just past the bytes the host fills, so the loop must stop before it. For a
  // length of 0 the loop writes nothing.
  EXPECT_EQ(bytes[length], '\0');
  for (size_t i = 0; i < length; i++) bytes[i] = (char)('a' + i % 26);
}

// A null result tells the VM that the method does not exist. Getters arrive without parentheses,
// as in "sum", and isStatic separates static methods from instance methods.
WrenForeignMethodFn bindMethod(WrenVM*, const char* module, const char* className, bool isStatic,
                               const char* signature) {
  if (std::strcmp(module, "main") != 0) return nullptr;
  if (std::strcmp(className, "Point") == 0 && !isStatic && std::strcmp(signature, "sum") == 0) return pointSum;
  if (std::strcmp(className, "Host") == 0 && isStatic) {
    if (std::strcmp(signature, "grow(_)") == 0) return growStack;
    if (std::strcmp(signature, "fail()") == 0) return abortWithText;
    if (std::strcmp(signature, "list()") == 0) return makeList;
    if (std::strcmp(signature, "filled(_)") == 0) return filledString;
  }
  return nullptr;
}

// Other classes get a pair of null callbacks.
WrenForeignClassMethods bindClass(WrenVM*, const char* module, const char* className) {
  WrenForeignClassMethods methods{nullptr, nullptr};
  if (std::strcmp(className, "Point") == 0) {
    methods.allocate = pointAllocate;
    methods.finalize = pointFinalize;
  }
  return methods;
}

class Foreign : public VmRun {
 protected:
  void adjust(WrenConfiguration* config) override {
    config->bindForeignMethodFn = bindMethod;
    config->bindForeignClassFn = bindClass;
  }
};

TEST_F(Foreign, ForeignClassAllocatesCallsAndFinalizes) {
  // The counter is global and outlives a test, so it is reset before the exact count below.
  finalized = 0;
  // Setting p to null drops the last reference to the point, and Sys.gc() then collects it during
  // the run, before the VM is torn down.
  EXPECT_EQ(output("foreign class Point {\n"
                   "  construct new(x, y) {}\n"
                   "  foreign sum\n"
                   "}\n"
                   "var p = Point.new(3, 4)\n"
                   "Sys.print(p.sum)\n"
                   "Sys.print(p is Point)\n"
                   "Sys.print(Point.methods.contains(\"foreign sum\"))\n"
                   "p = null\n"
                   "Sys.gc()\n"),
            "7\ntrue\ntrue\n");
  EXPECT_EQ(finalized, 1);
}

TEST_F(Foreign, ForeignMethodsGrowTheStackAbortAndBuildValues) {
  // Host.grow runs below about fifty nested calls, so the enlarged stack must still serve those
  // frames while 42 is passed back through them.
  EXPECT_EQ(output("class Host {\n"
                   "  foreign static grow(value)\n"
                   "  foreign static fail()\n"
                   "  foreign static list()\n"
                   "}\n"
                   "var deep = null\n"
                   "deep = Fn.new {|n| n == 0 ? Host.grow(37) : deep.call(n - 1) }\n"
                   "Sys.print(deep.call(50))\n"
                   "Sys.print(Fiber.new { Host.fail() }.try())\n"
                   "Sys.print(Host.list())\n"),
            "42\nforeign failure\n[a]\n");
}

// Strings that the host fills in place, short and long, equal and key maps
// as the same text made by a script (hashed when made, or on first use) does.
TEST_F(Foreign, HostFilledStringsCompareAndKeyMapsAsScriptMadeOnes) {
  // Keys are made by the script and looked up with host-filled Strings, in lengths that include 0
  // and the neighbours 255 and 256. "other" has 1000 bytes like the longest key and differs only
  // in the last, so it must not match. Assigning through a host-filled key replaces the entry, and
  // the count stays at 5.
  EXPECT_EQ(output("class Host {\n"
                   "  foreign static filled(length)\n"
                   "}\n"
                   "var made = Fn.new {|n| (0...n).map {|i| String.fromByte(97 + i % 26) }.join() }\n"
                   "var m = {}\n"
                   "for (n in [0, 3, 255, 256, 1000]) m[made.call(n)] = n\n"
                   "for (n in [0, 3, 255, 256, 1000]) {\n"
                   "  var s = Host.filled(n)\n"
                   "  Sys.print([m[s], s.bytes.count, s == made.call(n), made.call(n) == s, m.containsKey(s)])\n"
                   "}\n"
                   "var other = Host.filled(999) + \"x\"\n"
                   "Sys.print([m.containsKey(other), other == made.call(1000), m.count])\n"
                   "m[Host.filled(1000)] = \"again\"\n"
                   "Sys.print([m[made.call(1000)], m.count])\n"),
            "[0, 0, true, true, true]\n"
            "[3, 3, true, true, true]\n"
            "[255, 255, true, true, true]\n"
            "[256, 256, true, true, true]\n"
            "[1000, 1000, true, true, true]\n"
            "[false, false, 5]\n"
            "[again, 5]\n");
}

TEST_F(Api, NewBytesPastTheLongestStringAreRefused) {
  wrenEnsureSlots(vm, 1);
  // Puts a number in the slot first, so the refused request below can be seen to replace it with
  // null.
  wrenSetSlotDouble(vm, 0, 1);
  EXPECT_EQ(wrenSetSlotNewBytes(vm, 0, WREN_MAX_STRING_LENGTH + 1), nullptr);
  EXPECT_EQ(wrenGetSlotType(vm, 0), WREN_TYPE_NULL);
  char* bytes = wrenSetSlotNewBytes(vm, 0, 2);
  ASSERT_NE(bytes, nullptr);
  // Only the two letters are copied. The terminator is already in place, so the slot can be read
  // as a C string.
  std::memcpy(bytes, "ok", 2);
  EXPECT_STREQ(wrenGetSlotString(vm, 0), "ok");
}

// bindMethod returns null for absent(), and the run fails while the class is being defined,
// although the script never calls the method.
TEST_F(Foreign, MissingForeignMethodIsARuntimeError) {
  EXPECT_EQ(run("class Host {\n  foreign static absent()\n}\n"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(capture.errors,
            "error: Could not find foreign method 'absent()' for class Host metaclass in module 'main'. (main:2)\n"
            "  at (script) (main:2)\n");
}

// ---------------------------------------------------------------------------
// Imports through the host.

class Imports : public VmRun {
 protected:
  void adjust(WrenConfiguration* config) override { config->resolveModuleFn = resolve; }

  // Null refuses the import, returning the name itself keeps it, and a new text replaces it.
  static const char* resolve(WrenVM* vm, const char* importer, const char* name) {
    if (std::strcmp(name, "unresolvable") == 0) return nullptr;
    if (std::strcmp(name, "alias") != 0) return name;
    // A new text, allocated through the VM's allocator, which frees it.
    char* text = (char*)wrenReallocate(vm, nullptr, 0, 7, nullptr);
    // Seven bytes are the six letters of "target" and the terminator, the same size as was
    // allocated.
    std::memcpy(text, "target", 7);
    return text;
  }
};

TEST_F(Imports, ModulesLoadOnceAndFailedImportsAreRetried) {
  capture.modules["target"] = "Sys.print(\"target runs\")\nvar value = 1\n";
  capture.modules["bad"] = "var =";
  // "alias" resolves to "target", so both imports mean one module. Its body prints once and the
  // host is asked for its source once.
  EXPECT_EQ(output("import \"alias\" for value\n"
                   "import \"target\"\n"
                   "Sys.print(value)\n"),
            "target runs\n1\n");
  EXPECT_EQ(capture.loads, 1);

  EXPECT_EQ(run("import \"bad\""), WREN_RESULT_RUNTIME_ERROR);
  // A module that failed to compile is not kept as loaded, so this import asks the host again: one
  // load before plus two here makes three.
  EXPECT_EQ(run("import \"bad\""), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(capture.loads, 3);  // asked again after the failure
  capture.modules["bad"] = "var fixed = 2";
  EXPECT_EQ(output("import \"bad\" for fixed\nSys.print(fixed)"), "2\n");

  // The failed imports above have added their own messages, which would spoil the exact comparison
  // below.
  capture.errors.clear();
  EXPECT_EQ(run("import \"unresolvable\""), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(capture.errors,
            "error: Could not resolve module 'unresolvable' imported from 'main'. (main:1)\n"
            "  at (script) (main:1)\n");
}

// ---------------------------------------------------------------------------
// Collection under stress: a collection before every allocation.

class Stress : public VmRun {
 protected:
  // With no starting allowance, no minimum and no growth, the limit for the next collection never
  // gets ahead of the memory in use.
  void adjust(WrenConfiguration* config) override {
    config->initialHeapSize = 0;
    config->minHeapSize = 0;
    config->heapGrowthPercent = 0;
  }
};

TEST_F(Stress, ProgramsSurviveACollectionAtEveryAllocation) {
  // A tree of depth 6 has 2^7 - 1 = 127 nodes, each adding 1 to check. While the second child is
  // built, the first is held only by the running call, so a collection must find it there. The
  // other lines do the same for map entries, fibers, sequences and split Strings.
  EXPECT_EQ(output("class Node {\n"
                   "  construct new(l, r) {\n"
                   "    _l = l\n"
                   "    _r = r\n"
                   "  }\n"
                   "  check { _l == null ? 1 : 1 + _l.check + _r.check }\n"
                   "}\n"
                   "var tree = null\n"
                   "tree = Fn.new {|d| d == 0 ? Node.new(null, null) : Node.new(tree.call(d - 1), tree.call(d - 1)) }\n"
                   "Sys.print(tree.call(6).check)\n"
                   "var m = {}\n"
                   "for (i in 0...50) m[\"k%(i)\"] = [i, i.toString]\n"
                   "Sys.print(m[\"k49\"])\n"
                   "var f = Fiber.new {|x| Fiber.yield(x + \"!\") }\n"
                   "Sys.print(f.call(\"hey\"))\n"
                   "Sys.print((1..5).map {|n| n * n }.where {|n| n > 4 }.toList)\n"
                   "Sys.print(\"a,b,c\".split(\",\").join(\"+\"))\n"),
            "127\n[49, 49]\nhey!\n[9, 16, 25]\na+b+c\n");
}

// ---------------------------------------------------------------------------
// Freeing a VM whose last fiber stopped inside a module, with a memory hook.

int& freeEventCount() {
  static int count = -1;  // negative: not counting
  return count;
}

// Ignores other memory events, and also frees that happen while the counter is negative, such as
// those made while the script runs.
void countFrees(WrenVM*, int event, const char* text, double, void*) {
  if (event == WREN_MEMORY_FREE && freeEventCount() >= 0) {
    freeEventCount()++;
    // The location text of a free during teardown names no frame.
    EXPECT_EQ(std::strchr(text, ' '), nullptr) << text;
  }
}

class FreeWithHook : public VmRun {
 protected:
  void adjust(WrenConfiguration* config) override { config->memoryHookFn = countFrees; }
};

TEST_F(FreeWithHook, FreeingTheVmReportsFreesWithoutReadingFreedFibers) {
  // A finished run leaves its fiber as the VM's current fiber; the fiber and
  // its frames are freed with every other object.
  EXPECT_EQ(run("class A {\n  static go() { Fiber.new { [1, 2].map {|x| x } }.call() }\n}\nA.go()\n"),
            WREN_RESULT_SUCCESS);
  // The test needs a current fiber left behind, as otherwise freeing the VM would not reach the
  // case.
  ASSERT_NE(vm->fiber, nullptr);
  freeEventCount() = 0;  // counts (and checks) from here on
  wrenFreeVM(vm);
  // vm belongs to the fixture, and the VM it pointed to no longer exists when the fixture is torn
  // down.
  vm = nullptr;
  // A large count proves that the hook was really called, since its own check would pass unnoticed
  // if it never ran.
  EXPECT_GT(freeEventCount(), 100);
  // The counter is static and outlives this test, so counting is switched off again.
  freeEventCount() = -1;
}

}  // namespace

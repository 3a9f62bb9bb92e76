// The VM under memory pressure and its hooks while scripts run: allocations
// the allocator refuses, memory events while call frames grow, and the
// clock scripts read.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "script/vm/wren_runtime.h"
#include "vm_run_support.h"
#include "vm_test_support.h"

using vm_run::VmRun;

namespace {

// An allocator that refuses any block that would take the bytes it holds past
// a budget. Each block carries its size in a header in front of it.
struct Budget {
  size_t limit = 0;
  size_t held = 0;
  int refusals = 0;
};

struct alignas(16) BlockHeader {
  size_t size;
};

void* budgetedReallocate(void* memory, size_t newSize, void* userData) {
  Budget* budget = static_cast<Budget*>(userData);
  BlockHeader* old = memory != nullptr ? static_cast<BlockHeader*>(memory) - 1 : nullptr;
  size_t oldSize = old != nullptr ? old->size : 0;
  if (newSize == 0) {
    budget->held -= oldSize;
    std::free(old);
    return nullptr;
  }
  if (budget->held - oldSize + newSize > budget->limit) {
    budget->refusals++;
    return nullptr;
  }
  BlockHeader* block = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + newSize));
  if (block == nullptr) return nullptr;
  budget->held = budget->held - oldSize + newSize;
  block->size = newSize;
  return block + 1;
}

// 16 MiB for the scripts, beside the reserve the VM holds back.
constexpr size_t kScriptBudget = (16u << 20) + WREN_MEMORY_RESERVE;

class OutOfMemory : public VmRun {
 protected:
  void adjust(WrenConfiguration* config) override {
    budget.limit = kScriptBudget;
    config->reallocateFn = budgetedReallocate;
    config->userData = &budget;
  }

  Budget budget;
};

TEST_F(OutOfMemory, RefusedGrowthIsARuntimeErrorOfTheScript) {
  struct Case {
    const char* what;
    const char* source;
    int line;  // of the refused operation
  };
  const Case cases[] = {
      {"List.filled", "var list = List.filled(5e8, 0)\nSys.print(list.count)\n", 1},
      {"list growth", "var list = []\nwhile (true) list.add(list.count)\n", 2},
      {"list insert", "var list = []\nwhile (true) list.insert(list.count, 1)\n", 2},
      {"string growth", "var s = \"x\"\nwhile (true) s = s + s\n", 2},
      {"string join", "var s = \"x\"\nwhile (true) s = [s, s].join()\n", 2},
      {"range of a string", "var s = \"x\"\nwhile (s.count < 4000000) s = s + s\nvar u = s[0..-1]\n"
                            "var v = s[1..-1]\nvar w = s[2..-1]\n", 5},
      {"string interpolation", "var s = \"x\"\nwhile (true) s = \"%(s)-%(s)\"\n", 2},
      {"map growth", "var m = {}\nvar i = 0\nwhile (true) {\n  m[i] = i\n  i = i + 1\n}\n", 4},
      {"fiber stack growth",
       "class Deep {\n  static down(n) {\n"
       "    var a = n\n    var b = a\n    var c = b\n    var d = c\n    var e = d\n    var f = e\n"
       "    var g = f\n    var h = g\n    var i = h\n    var j = i\n    var k = j\n    var l = k\n"
       "    return Deep.down(n + 1) + a + b + c + d + e + f + g + h + i + j + k + l\n  }\n}\n"
       "Deep.down(0)\n", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) {
      // Each case on a new VM, with the whole budget.
      TearDown();
      budget = Budget{};
      capture = vm_run::Capture{};
      SetUp();
    }
    EXPECT_EQ(run(c.source), WREN_RESULT_RUNTIME_ERROR);
    EXPECT_GT(budget.refusals, 0);
    EXPECT_EQ(capture.errors.substr(0, capture.errors.find('\n')),
              "error: Out of memory. (main:" + std::to_string(c.line) + ")");

    // The VM carries on: the refused blocks were never taken.
    wrenCollectGarbage(vm);
    EXPECT_EQ(output("Sys.print(\"still running\")\n"), "still running\n");
  }
}

TEST_F(OutOfMemory, TryCatchesTheErrorAndTheFiberGoesOn) {
  std::string out = output(
      "var fiber = Fiber.new { List.filled(5e8, 0) }\n"
      "Sys.print(fiber.try())\n"
      "var m = {}\n"
      "var grow = Fiber.new {\n  var i = 0\n  while (true) {\n    m[i] = i\n    i = i + 1\n  }\n}\n"
      "Sys.print(grow.try())\n"
      "Sys.print(m.count > 0)\n"
      "var last = m.count - 1\n"
      "Sys.print(m[last] == last)\n"
      "Sys.print(m.keys.count == m.count)\n");
  EXPECT_EQ(out, "Out of memory.\nOut of memory.\ntrue\ntrue\ntrue\n");
}

TEST_F(OutOfMemory, RefusedMapGrowthLeavesTheMapWhole) {
  ObjMap* map = wrenNewMap(vm);
  wrenPushRoot(vm, &map->obj);
  for (int i = 0; i < 16; i++) ASSERT_TRUE(wrenMapTrySet(vm, map, NUM_VAL(i), NUM_VAL(i * 10)));
  ASSERT_EQ(map->entryCount, map->entryCapacity);  // the entries are full
  ASSERT_LT(17u, map->capacity * 3 / 4);           // the table is not

  // Nothing left to give, also after the full collection a refusal starts:
  // a seventeenth key would need more entries.
  wrenCollectGarbageFull(vm);
  budget.limit = budget.held;
  EXPECT_FALSE(wrenMapTrySet(vm, map, NUM_VAL(16), NUM_VAL(160)));
  EXPECT_EQ(map->count, 16u);
  EXPECT_TRUE(IS_UNDEFINED(wrenMapGet(map, NUM_VAL(16))));
  // Replacing the value of a key needs no memory.
  EXPECT_TRUE(wrenMapTrySet(vm, map, NUM_VAL(3), NUM_VAL(33)));
  EXPECT_EQ(wrenMapGet(map, NUM_VAL(3)), NUM_VAL(33));

  budget.limit = kScriptBudget;
  EXPECT_TRUE(wrenMapTrySet(vm, map, NUM_VAL(16), NUM_VAL(160)));
  EXPECT_EQ(map->count, 17u);
  ASSERT_EQ(map->entryCount, 17u);
  for (int i = 0; i < 17; i++) {
    EXPECT_EQ(wrenMapEntryKey(map, i), NUM_VAL(i));
    EXPECT_EQ(wrenMapGet(map, NUM_VAL(i)), NUM_VAL(i == 3 ? 33 : i * 10));
  }
  wrenPopRoot(vm);
}

TEST_F(OutOfMemory, WithNoFiberToTakeTheErrorTheProcessEndsWithTheMessage) {
  // A block the caller needs at once (here a plain wrenReallocate).
  EXPECT_DEATH(wrenReallocate(vm, nullptr, 0, (size_t)1 << 40, "test"), "Out of memory\\.");
  // A refusal the VM would report to the running fiber, with none running.
  EXPECT_DEATH(
      {
        vm->fiber = nullptr;
        wrenOutOfMemory(vm);
      },
      "Out of memory\\.");
}

// An error callback whose report needs memory it cannot have.
void reportOrThrow(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message) {
  if (std::string(message) == "Out of memory.") throw std::bad_alloc();
  vm_run::reportError(vm, type, module, line, message);
}

// The last resort ends the process with exit code 1 and the message on
// standard error, also when the host cannot report it.
TEST_F(OutOfMemory, TheProcessEndsWithExitCodeOne) {
  vm->config.errorFn = reportOrThrow;
  EXPECT_EXIT(wrenReallocate(vm, nullptr, 0, (size_t)1 << 40, "test"), ::testing::ExitedWithCode(1),
              "Out of memory\\.");
  vm->config.errorFn = vm_run::reportError;
  EXPECT_EXIT(wrenReallocate(vm, nullptr, 0, (size_t)1 << 40, "test"), ::testing::ExitedWithCode(1),
              "Out of memory\\.");
}

TEST_F(OutOfMemory, ACollectionWhoseWorkListCannotGrowStillCompletes) {
  ASSERT_EQ(run("var Keep = []\n"
                "for (i in 1..2000) Keep.add([i, \"item %(i)\", {i: [i]}])\n"
                "var junk = null\n"
                "for (i in 1..2000) junk = [i, \"garbage %(i)\"]\n"),
            WREN_RESULT_SUCCESS);
  // The collector's work list starts small and grows while the core module
  // is traced; with nothing left to give it, the collection goes on without.
  ASSERT_EQ(vm->grayCapacity, 4);
  budget.limit = budget.held;
  wrenCollectGarbageFull(vm);
  EXPECT_EQ(vm->grayCapacity, 4);
  const uint64_t live = vm->bytesAllocated;
  const size_t held = budget.held;

  // A collection whose work list may grow finds the same live bytes and
  // nothing more to free: the first one kept all that was reachable and
  // freed all that was not.
  budget.limit = kScriptBudget;
  wrenCollectGarbageFull(vm);
  EXPECT_GT(vm->grayCapacity, 4);
  EXPECT_EQ(vm->bytesAllocated, live);
  EXPECT_EQ(budget.held, held + (size_t)(vm->grayCapacity - 4) * sizeof(Obj*));
  EXPECT_EQ(output("var sum = 0\n"
                   "for (entry in Keep) sum = sum + entry[0] + entry[2][entry[0]][0]\n"
                   "Sys.print(\"%(Keep.count) %(Keep[1999][1]) %(sum)\")\n"),
            "2000 item 2000 4002000\n");
}

// Blocks the VM needs at once (here instances): the first one refused is
// granted after the VM's reserve goes back, and the script fails at its next
// step; the host still has room to report it.
TEST_F(OutOfMemory, ARefusedObjectFailsTheScriptAndTheReserveComesBack) {
  ASSERT_NE(vm->reserve, nullptr);
  const char* source =
      "class Node {\n"
      "  construct new(next) { _next = next }\n"
      "}\n"
      "var head = null\n"
      "while (true) head = Node.new(head)\n";
  EXPECT_EQ(run(source), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_GT(budget.refusals, 0);
  // The next step is the call of the constructor's body (line 2), made by
  // Node.new on line 5.
  EXPECT_EQ(capture.errors.substr(0, capture.errors.find('\n')), "error: Out of memory. (main:2)");
  EXPECT_NE(capture.errors.find("(main:5)"), std::string::npos) << capture.errors;
  EXPECT_EQ(vm->reserve, nullptr);
  EXPECT_FALSE(vm->outOfMemory);

  // Once the nodes are unreachable a collection frees them and the VM takes
  // its reserve again; a `try` fiber then catches the next refusal.
  EXPECT_EQ(output("head = null\n"), "");
  wrenCollectGarbage(vm);
  EXPECT_NE(vm->reserve, nullptr);
  EXPECT_EQ(output("var fill = Fiber.new {\n"
                   "  while (true) head = Node.new(head)\n"
                   "}\n"
                   "Sys.print(fill.try())\n"
                   "head = null\n"
                   "Sys.print(\"still running\")\n"),
            "Out of memory.\nstill running\n");
}

// A refusal while no script runs (the compiler's blocks) fails the next run.
TEST_F(OutOfMemory, ARefusalOutsideAScriptFailsTheNextRun) {
  ASSERT_NE(vm->reserve, nullptr);
  // Nothing left to give, also after the full collection a refusal starts.
  wrenCollectGarbageFull(vm);
  budget.limit = budget.held;
  // The compiler's blocks for a new module are granted from the reserve; the
  // module's first call fails.
  EXPECT_EQ(run("var b = [1, 2, 3]\nSys.print(b)\n"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(vm->reserve, nullptr);
  EXPECT_EQ(capture.output, "");
  EXPECT_EQ(capture.errors.substr(0, capture.errors.find('\n')), "error: Out of memory. (main:2)");
}

TEST_F(OutOfMemory, RefusedTryReallocateLeavesTheCountAndTheBlock) {
  void* block = wrenReallocate(vm, nullptr, 0, 64, "test");
  ASSERT_NE(block, nullptr);
  std::memset(block, 7, 64);
  // Below the collection threshold and past it: the refused block starts a
  // full collection before it is asked for again, and the collection's
  // recount stands, without the block (a second collection finds the same).
  for (uint64_t next : {UINT64_MAX, (uint64_t)0}) {
    SCOPED_TRACE(next);
    vm->nextGC = next;
    EXPECT_EQ(wrenTryReallocate(vm, block, 64, (size_t)1 << 40, "test"), nullptr);
    const uint64_t counted = vm->bytesAllocated;
    EXPECT_LT(counted, (uint64_t)1 << 40);
    wrenCollectGarbageFull(vm);
    EXPECT_EQ(vm->bytesAllocated, counted);
  }
  // The old block is still whole and can be freed.
  for (int i = 0; i < 64; i++) EXPECT_EQ(static_cast<unsigned char*>(block)[i], 7);
  wrenReallocate(vm, block, 64, 0, "test");
}

// Garbage that no collection has freed yet, and no collection due: a block
// the allocator refuses is granted once a full collection has freed the
// garbage, and the script never hears of the refusal.
TEST_F(OutOfMemory, ARefusedBlockIsGrantedAfterAFullCollection) {
  struct Case {
    const char* what;
    const char* source;
    const char* printed;
  };
  const Case cases[] = {
      // The compiler's blocks and the list the script makes, which the VM
      // needs at once.
      {"blocks needed at once", "var a = [1, 2, 3]\nSys.print(a)\n", "[1, 2, 3]\n"},
      // A block whose size the script chooses.
      {"a block the script sizes", "var b = List.filled(200000, 1)\nSys.print(b.count)\n", "200000\n"},
      // A String a foreign call would make the same way: a long one.
      {"a long String", "var s = \"ab\" * 500000\nSys.print(s.count)\n", "1000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) {
      TearDown();
      budget = Budget{};
      capture = vm_run::Capture{};
      SetUp();
    }
    ASSERT_EQ(run("var junk = []\nfor (i in 1..100000) junk.add([i])\njunk = null\n"), WREN_RESULT_SUCCESS);
    ASSERT_NE(vm->reserve, nullptr);
    // Nothing more can be had without freeing, and no collection is due.
    vm->nextGC = UINT64_MAX;
    budget.limit = budget.held;
    budget.refusals = 0;
    EXPECT_EQ(output(c.source), c.printed);
    EXPECT_GT(budget.refusals, 0);
    EXPECT_EQ(capture.errors, "");
    // The reserve was never given back.
    EXPECT_NE(vm->reserve, nullptr);
    EXPECT_FALSE(vm->outOfMemory);
  }
}

// A script that catches "Out of memory.", drops what it made and runs out
// again, three times: each round fails the same way and the process goes on,
// the reserve taken again after each.
TEST_F(OutOfMemory, EveryCaughtRefusalLeavesTheReserveForTheNext) {
  struct Case {
    const char* what;
    const char* fill;  // the body of the fiber that runs out
  };
  const Case cases[] = {
      {"lists of a String and a number", "while (true) keep.add([round, \"item %(keep.count)\"])"},
      {"objects the VM needs at once", "while (true) keep = Node.new(keep)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) {
      TearDown();
      budget = Budget{};
      capture = vm_run::Capture{};
      SetUp();
    }
    // Fewer collections on the way up; the same refusals at the top.
    vm->config.heapGrowthPercent = 100;
    const std::string source = std::string(
                                   "class Node {\n"
                                   "  construct new(next) { _next = next }\n"
                                   "}\n"
                                   "var keep = null\n"
                                   "for (round in 1..3) {\n"
                                   "  keep = []\n"
                                   "  var error = Fiber.new {\n    ") +
                               c.fill +
                               "\n  }.try()\n"
                               "  keep = null\n"
                               "  Sys.print(\"round %(round): %(error)\")\n"
                               "}\n";
    EXPECT_EQ(output(source), "round 1: Out of memory.\nround 2: Out of memory.\nround 3: Out of memory.\n");
    wrenCollectGarbage(vm);
    EXPECT_NE(vm->reserve, nullptr);
  }
}

// Foreign methods that hand the script a new String, and one whose own
// memory runs out (it throws std::bad_alloc), as does the output of a print.
const size_t kLongText = 32u << 20;  // more than the whole budget

void setLongBytes(WrenVM* vm) {
  const std::string text(kLongText, 'x');
  wrenSetSlotBytes(vm, 0, text.data(), text.size());
}

void setLongString(WrenVM* vm) {
  const std::string text(kLongText, 'x');
  wrenSetSlotString(vm, 0, text.c_str());
}

void setLongNewBytes(WrenVM* vm) {
  char* bytes = wrenSetSlotNewBytes(vm, 0, kLongText);
  if (bytes != nullptr) std::memset(bytes, 'x', kLongText);
}

void throwBadAlloc(WrenVM* vm) {
  // A temporary root the method would have popped.
  wrenPushRoot(vm, AS_OBJ(wrenGetSlotValue(vm, 0)));
  throw std::bad_alloc();
}

WrenForeignMethodFn bindLongValues(WrenVM*, const char*, const char*, bool, const char* signature) {
  const std::string name = signature;
  if (name == "bytes()") return setLongBytes;
  if (name == "string()") return setLongString;
  if (name == "newBytes()") return setLongNewBytes;
  if (name == "throws()") return throwBadAlloc;
  return nullptr;
}

// Output that needs memory the host cannot have.
void writeOrThrow(WrenVM* vm, const char* text, size_t length, bool lineEnd) {
  if (std::string(text, length) == "no room") throw std::bad_alloc();
  vm_run::writeText(vm, text, length, lineEnd);
}

class OutOfMemoryInForeignCalls : public OutOfMemory {
 protected:
  void adjust(WrenConfiguration* config) override {
    OutOfMemory::adjust(config);
    config->bindForeignMethodFn = bindLongValues;
    config->writeFn = writeOrThrow;
  }
};

TEST_F(OutOfMemoryInForeignCalls, FailTheCallWithOutOfMemory) {
  ASSERT_EQ(run("class Long {\n"
                "  foreign static bytes()\n"
                "  foreign static string()\n"
                "  foreign static newBytes()\n"
                "  foreign static throws()\n"
                "}\n"),
            WREN_RESULT_SUCCESS);
  for (const char* call : {"Long.bytes()", "Long.string()", "Long.newBytes()", "Long.throws()",
                           "Sys.print(\"no room\")"}) {
    SCOPED_TRACE(call);
    budget.refusals = 0;
    EXPECT_EQ(output(std::string("Sys.print(Fiber.new { ") + call +
                     " }.try())\n"
                     "Sys.print(\"still running\")\n"),
              "Out of memory.\nstill running\n");
    if (std::string(call).find("Long.") == 0 && std::string(call) != "Long.throws()") {
      EXPECT_GT(budget.refusals, 0);
    }
    EXPECT_EQ(vm->numTempRoots, 0);
    EXPECT_NE(vm->reserve, nullptr);
  }
  // With no script running the slot holds null, and the next run fails.
  wrenEnsureSlots(vm, 1);
  setLongBytes(vm);
  EXPECT_EQ(wrenGetSlotType(vm, 0), WREN_TYPE_NULL);
  capture.errors.clear();
  EXPECT_EQ(run("Sys.print(\"not printed\")\n"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(capture.errors.substr(0, capture.errors.find('\n')), "error: Out of memory. (main:1)");
  EXPECT_EQ(output("Sys.print(\"still running\")\n"), "still running\n");
}

// Memory events while a script runs deep enough to move its fiber's frames.
struct LocationLog {
  std::vector<std::string> callFrameLocations;
  int events = 0;
};

LocationLog*& locationLog() {
  static LocationLog* log = nullptr;
  return log;
}

void recordLocation(WrenVM*, int event, const char* text, double, void*) {
  locationLog()->events++;
  if (event == WREN_MEMORY_ALLOCATE && std::string(text).rfind("[CallFrame]", 0) == 0) {
    locationLog()->callFrameLocations.push_back(text);
  }
}

class ProfilerHook : public VmRun {
 protected:
  void adjust(WrenConfiguration* config) override {
    locationLog() = &log;
    config->memoryHookFn = recordLocation;
    // Every growth moves the block, so that every growth is reported: a
    // block the heap resizes in place is not (nothing moved).
    config->reallocateFn = vm_test::movingReallocate;
  }
  void TearDown() override {
    VmRun::TearDown();
    locationLog() = nullptr;
  }

  LocationLog log;
};

TEST_F(ProfilerHook, FrameGrowthIsReportedFromTheCallingFrame) {
  std::string out = output(
      "class Walk {\n"
      "  static down(n) {\n"
      "    if (n == 0) return 0\n"
      "    return Walk.down(n - 1) + 1\n"
      "  }\n"
      "}\n"
      "Sys.print(Walk.down(100))\n");
  EXPECT_EQ(out, "100\n");
  // 4 frames at first, doubled to 8, 16, 32, 64 and 128: each growth is
  // reported from the call on line 4 (the frames array had not moved yet).
  ASSERT_GE(log.callFrameLocations.size(), 5u);
  for (const std::string& location : log.callFrameLocations) {
    EXPECT_EQ(location, "[CallFrame] [main line 4] in down(_)");
  }
}

TEST_F(ProfilerHook, FiberFramesGrowInsideCalledFibers) {
  std::string out = output(
      "var depth = Fn.new {|n|\n"
      "  var f = null\n"
      "  f = Fn.new {|k| k == 0 ? 0 : f.call(k - 1) + 1 }\n"
      "  return f.call(n)\n"
      "}\n"
      "var fibers = (1..20).map {|i| Fiber.new { depth.call(i * 5) } }.toList\n"
      "var total = 0\n"
      "for (fiber in fibers) total = total + fiber.call()\n"
      "Sys.print(total)\n");
  EXPECT_EQ(out, "1050\n");
  EXPECT_FALSE(log.callFrameLocations.empty());
  EXPECT_GT(log.events, 0);
}

// Sys.clock is wall time: it moves on while the process sleeps.
class Clock : public VmRun {};

TEST_F(Clock, AdvancesAcrossASleep) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run("var before = Sys.clock\n"), WREN_RESULT_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));

  std::string out = output("Sys.print(Sys.clock - before)\nSys.print(before >= 0)\n");
  double around = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t lineEnd = out.find('\n');
  ASSERT_NE(lineEnd, std::string::npos);
  double elapsed = std::strtod(out.substr(0, lineEnd).c_str(), nullptr);
  // At least the sleep, and at most the time taken around both scripts.
  EXPECT_GE(elapsed, 0.050);
  EXPECT_LE(elapsed, around);
  EXPECT_EQ(out.substr(lineEnd + 1), "true\n");
}

}  // namespace

// The tagged allocator, memory events and the mark-and-sweep collector.

#include <cstdlib>
#include <regex>

#include "script/vm/wren_opcodes.h"
#include "vm_test_support.h"

using vm_test::VmTest;
using vm_test::movingReallocate;

namespace {

// Drives the allocator and the collector directly and reads the outcome from the VM's counters,
// its object list and recorded hook calls. recordMemory() appends to the list behind
// memoryEvents() and countCollect() raises the number behind collectRequests(). Both are static
// and outlive a test, so the fixture empties them when it configures a VM. Building objects also
// records events, so tests that look at particular ones clear the list again just before the
// operation.
struct MemoryEvent {
  int event;
  std::string text;
  double amount;
  void* pointer;
};

std::vector<MemoryEvent>& memoryEvents() {
  static std::vector<MemoryEvent> events;
  return events;
}

void recordMemory(WrenVM*, int event, const char* text, double amount, void* pointer) {
  // The text is copied into a std::string, so a recorded event does not depend on the caller's
  // buffer after the hook returns.
  memoryEvents().push_back({event, text, amount, pointer});
}

// Returns a reference, so the hook can raise the count and the fixture can set it back to 0.
int& collectRequests() {
  static int count = 0;
  return count;
}

void countCollect(WrenVM*) { collectRequests()++; }

// Compares addresses and does not read target, so it can be asked about an object that was already
// freed. Ask before allocating again: a new object at the same address would count as found.
bool inObjectList(WrenVM* vm, Obj* target) {
  for (Obj* obj = vm->first; obj != nullptr; obj = obj->next) {
    if (obj == target) return true;
  }
  return false;
}

class GcTest : public VmTest {
 protected:
  void configure(WrenConfiguration* config) override {
    memoryEvents().clear();
    collectRequests() = 0;
    config->memoryHookFn = recordMemory;
  }
};

TEST_F(GcTest, ConfigurationDefaults) {
  WrenConfiguration config;
  // Fills the struct with a non-zero pattern first, so a field that wrenInitConfiguration does not
  // set fails its check instead of being null by chance.
  std::memset(&config, 0xab, sizeof(config));
  wrenInitConfiguration(&config);
  EXPECT_NE(config.reallocateFn, nullptr);
  EXPECT_EQ(config.resolveModuleFn, nullptr);
  EXPECT_EQ(config.loadModuleFn, nullptr);
  EXPECT_EQ(config.bindForeignMethodFn, nullptr);
  EXPECT_EQ(config.bindForeignClassFn, nullptr);
  EXPECT_EQ(config.writeFn, nullptr);
  EXPECT_EQ(config.errorFn, nullptr);
  EXPECT_EQ(config.memoryHookFn, nullptr);
  EXPECT_EQ(config.collectHookFn, nullptr);
  EXPECT_EQ(config.initialHeapSize, 16777216u);
  EXPECT_EQ(config.minHeapSize, 1048576u);
  EXPECT_EQ(config.heapGrowthPercent, 8);
  EXPECT_EQ(config.userData, nullptr);

  // A new VM starts with the initial heap size as its first threshold.
  EXPECT_EQ(vm->nextGC, 16777216u);
}

TEST_F(GcTest, CollectsOnlyWhenAnAllocationPassesTheThreshold) {
  vm->config.collectHookFn = countCollect;
  // The counters are set by hand to make the limit exact: 1000 + 100 = 1100 does not pass 1100,
  // but one byte more does. The hook only counts, so no real collection changes the two numbers in
  // between.
  vm->bytesAllocated = 1000;
  vm->nextGC = 1100;

  // Exactly at the threshold: no collection.
  void* a = wrenReallocate(vm, nullptr, 0, 100, "test");
  EXPECT_EQ(vm->bytesAllocated, 1100u);
  EXPECT_EQ(collectRequests(), 0);

  // One byte more: a collection, before the block is allocated.
  void* b = wrenReallocate(vm, nullptr, 0, 1, "test");
  EXPECT_EQ(collectRequests(), 1);

  // Frees never collect, even above the threshold, and do not lower the count.
  uint64_t before = vm->bytesAllocated;
  // A new size of 0 frees the block. The old size is given as 0 too, so there is nothing to
  // subtract from the count.
  wrenReallocate(vm, a, 0, 0, "test");
  wrenReallocate(vm, b, 0, 0, "test");
  EXPECT_EQ(collectRequests(), 1);
  EXPECT_EQ(vm->bytesAllocated, before);
}

TEST_F(GcTest, CollectRequestUsesTheHookOrTheFullCollection) {
  vm->config.collectHookFn = countCollect;
  wrenCollectGarbage(vm);
  EXPECT_EQ(collectRequests(), 1);

  vm->config.collectHookFn = nullptr;
  memoryEvents().clear();
  wrenCollectGarbage(vm);
  // The count stays at 1 because the second request goes to the full collection, which shows up as
  // a begin event instead.
  EXPECT_EQ(collectRequests(), 1);
  ASSERT_FALSE(memoryEvents().empty());
  EXPECT_EQ(memoryEvents().front().event, WREN_MEMORY_GC_BEGIN);
}

TEST_F(GcTest, ThresholdIsLivePlusGrowthOrTheMinimum) {
  // Small heap: the minimum applies.
  wrenCollectGarbageFull(vm);
  EXPECT_LT(vm->bytesAllocated, 1048576u);
  EXPECT_EQ(vm->nextGC, 1048576u);

  // About 10 MB live: live + live * 8 / 100.
  ObjList* list = wrenNewList(vm, 1250000);
  // The marker reads each element of a list, so the slots need valid values before the next
  // collection. Nothing is allocated in this loop, which is why the list can be rooted after it.
  for (int i = 0; i < list->elements.count; i++) list->elements.data[i] = NULL_VAL;
  wrenPushRoot(vm, &list->obj);
  wrenCollectGarbageFull(vm);
  uint64_t live = vm->bytesAllocated;
  EXPECT_GE(live, 10000000u);
  EXPECT_LT(live, 10100000u);
  // The growth uses integer arithmetic: 10,000,000 live bytes would give 10,000,000 + 800,000 =
  // 10,800,000, far above the minimum.
  EXPECT_EQ(vm->nextGC, live + live * 8 / 100);
  wrenPopRoot(vm);

  vm->config.heapGrowthPercent = 50;
  // With the list unrooted the live size is small again. Even 50 percent on top stays below
  // 1048576, so the minimum decides.
  wrenCollectGarbageFull(vm);
  EXPECT_EQ(vm->nextGC, 1048576u);
}

TEST_F(GcTest, FullCollectionReportsBeginReportEnd) {
  Value garbage = wrenNewString(vm, "garbage");
  (void)garbage;
  memoryEvents().clear();
  wrenCollectGarbageFull(vm);

  std::vector<int> gcEvents;
  for (const MemoryEvent& e : memoryEvents()) {
    // This filter relies on the numbering of the events: the three collection events lie at or
    // above WREN_MEMORY_GC_REPORT, and allocate and free lie below it.
    if (e.event >= WREN_MEMORY_GC_REPORT) gcEvents.push_back(e.event);
  }
  ASSERT_EQ(gcEvents, (std::vector<int>{WREN_MEMORY_GC_BEGIN, WREN_MEMORY_GC_REPORT, WREN_MEMORY_GC_END}));
  EXPECT_EQ(memoryEvents().front().event, WREN_MEMORY_GC_BEGIN);
  EXPECT_EQ(memoryEvents().front().text, "GC");
  EXPECT_EQ(memoryEvents().back().event, WREN_MEMORY_GC_END);
  EXPECT_EQ(memoryEvents().back().text, "GC");

  // The unreachable string was freed between begin and report.
  bool freedBetween = false;
  // Leaves out the begin event at index 0 and the report and end at the back. The bound is written
  // as i + 2 < size because size - 2 would wrap around for a shorter list.
  for (size_t i = 1; i + 2 < memoryEvents().size(); i++) {
    if (memoryEvents()[i].event == WREN_MEMORY_FREE) freedBetween = true;
  }
  EXPECT_TRUE(freedBetween);

  const MemoryEvent& report = memoryEvents()[memoryEvents().size() - 2];
  // regex_match has to cover the whole text, for example "GC - 0.125ms - from 0.040MB => 0.039MB".
  EXPECT_TRUE(std::regex_match(report.text, std::regex(R"(GC - \d+\.\d{3}ms - from \d+\.\d{3}MB => \d+\.\d{3}MB)")))
      << report.text;
  EXPECT_EQ(report.pointer, nullptr);
}

TEST_F(GcTest, NoMemoryEventsWithoutAHook) {
  vm->config.memoryHookFn = nullptr;
  memoryEvents().clear();
  wrenNewString(vm, "x");
  wrenCollectGarbageFull(vm);
  EXPECT_TRUE(memoryEvents().empty());
}

TEST_F(GcTest, AllocationAndFreeEventsCarryTagAndSizes) {
  memoryEvents().clear();
  void* block = wrenReallocate(vm, nullptr, 0, 24, "Thing");
  ASSERT_EQ(memoryEvents().size(), 1u);
  EXPECT_EQ(memoryEvents()[0].event, WREN_MEMORY_ALLOCATE);
  EXPECT_EQ(memoryEvents()[0].text, "[Thing]");
  EXPECT_EQ(memoryEvents()[0].amount, 24.0);
  EXPECT_EQ(memoryEvents()[0].pointer, block);

  wrenReallocate(vm, block, 0, 0, "deallocate");
  ASSERT_EQ(memoryEvents().size(), 2u);
  EXPECT_EQ(memoryEvents()[1].event, WREN_MEMORY_FREE);
  EXPECT_EQ(memoryEvents()[1].text, "[deallocate]");
  // The amount is the new size minus the old size as passed in, here 0 - 0. A free called this way
  // does not tell how large the block was.
  EXPECT_EQ(memoryEvents()[1].amount, 0.0);
  EXPECT_EQ(memoryEvents()[1].pointer, block);
}

TEST_F(GcTest, UntaggedReallocationsAreReportedWithAFixedText) {
  memoryEvents().clear();
  void* block = wrenReallocate(vm, nullptr, 0, 8, nullptr);
  ASSERT_EQ(memoryEvents().size(), 1u);
  EXPECT_EQ(memoryEvents()[0].text, "[untagged]");
  wrenReallocate(vm, block, 0, 0, nullptr);
  EXPECT_EQ(memoryEvents()[1].text, "[untagged]");
}

TEST_F(GcTest, InstanceAllocationsAreTaggedWithTheClassName) {
  Value name = wrenNewString(vm, "Player");
  // The class allocation may collect, so the name is rooted until the class refers to it.
  wrenPushRoot(vm, AS_OBJ(name));
  ObjClass* player = wrenNewSingleClass(vm, 1, AS_STRING(name), nullptr);
  wrenPopRoot(vm);
  memoryEvents().clear();
  wrenNewInstance(vm, player);
  ASSERT_FALSE(memoryEvents().empty());
  // rfind with position 0 tests for a prefix, so text after the tag does not matter.
  EXPECT_EQ(memoryEvents()[0].text.rfind("[Player]", 0), 0u) << memoryEvents()[0].text;
}

TEST_F(GcTest, MovedBlocksReportFreeThenAllocation) {
  WrenReallocateFn original = vm->config.reallocateFn;
  vm->config.reallocateFn = movingReallocate;
  void* block = wrenReallocate(vm, nullptr, 0, 16, "Grow");
  memoryEvents().clear();
  void* moved = wrenReallocate(vm, block, 16, 64, "Grow");
  ASSERT_EQ(memoryEvents().size(), 2u);
  EXPECT_EQ(memoryEvents()[0].event, WREN_MEMORY_FREE);
  EXPECT_EQ(memoryEvents()[0].amount, 16.0);
  EXPECT_EQ(memoryEvents()[0].pointer, block);
  EXPECT_EQ(memoryEvents()[1].event, WREN_MEMORY_ALLOCATE);
  // The allocation event carries the growth, 64 - 16 = 48, and not the new size. With the 16 of
  // the free event the two amounts add up to 64.
  EXPECT_EQ(memoryEvents()[1].amount, 48.0);
  EXPECT_EQ(memoryEvents()[1].pointer, moved);
  // The block has to be freed while the allocator that made it is still installed. Swapping these
  // two lines would hand it to a different one.
  wrenReallocate(vm, moved, 0, 0, "deallocate");
  vm->config.reallocateFn = original;
}

// A reallocation that resizes in place while the block has room.
alignas(16) unsigned char inPlaceArena[256];
// Gives the same arena for a non-zero size without checking it. Requests must stay within 256
// bytes, and one block at most may be in use while this is installed.
void* inPlaceReallocate(void* memory, size_t newSize, void*) {
  if (newSize == 0) return nullptr;
  return inPlaceArena;
}

TEST_F(GcTest, BlocksResizedInPlaceReportNothing) {
  WrenReallocateFn original = vm->config.reallocateFn;
  vm->config.reallocateFn = inPlaceReallocate;
  void* block = wrenReallocate(vm, nullptr, 0, 16, "Grow");
  memoryEvents().clear();
  void* same = wrenReallocate(vm, block, 16, 64, "Grow");
  EXPECT_EQ(same, block);
  EXPECT_TRUE(memoryEvents().empty());
  // The arena is static, so the block needs no free. The original function has to be back before
  // the VM frees its own memory, which came from there.
  vm->config.reallocateFn = original;
}

TEST_F(GcTest, LocationNamesTheInnermostFrameOfANamedModule) {
  ObjModule* named = newModule("game/player");
  ObjFn* fn = wrenNewFunction(vm, named, 1);
  wrenPushRoot(vm, &fn->obj);
  wrenFunctionBindName(vm, fn, "update()", 8);
  for (int line : {3, 3, 4, 4}) {
    ByteBufferWrite(vm, &fn->code, CODE_NULL);
    IntBufferWrite(vm, &fn->debug->sourceLines, line);
  }
  ObjClosure* closure = wrenNewClosure(vm, fn);
  wrenPushRoot(vm, &closure->obj);

  // A core-module function (no name) on top is passed over.
  ObjModule* core = wrenNewModule(vm, nullptr);
  wrenPushRoot(vm, &core->obj);
  ObjFn* coreFn = wrenNewFunction(vm, core, 1);
  wrenPushRoot(vm, &coreFn->obj);
  ByteBufferWrite(vm, &coreFn->code, CODE_NULL);
  IntBufferWrite(vm, &coreFn->debug->sourceLines, 99);
  ObjClosure* coreClosure = wrenNewClosure(vm, coreFn);
  wrenPushRoot(vm, &coreClosure->obj);

  ObjFiber* fiber = ALLOCATE(vm, ObjFiber, "Fiber");
  // ALLOCATE gives raw memory. Zeroing it makes the fields not set below null or 0 for code that
  // later walks or frees the fiber.
  std::memset(fiber, 0, sizeof(*fiber));
  wrenInitObj(vm, &fiber->obj, OBJ_FIBER, nullptr);
  fiber->frames = ALLOCATE_ARRAY(vm, CallFrame, 2, "Fiber.frames");
  fiber->frameCapacity = 2;
  fiber->numFrames = 2;
  fiber->frames[0] = {fn->code.data + 3, closure, nullptr};
  fiber->frames[1] = {coreFn->code.data + 1, coreClosure, nullptr};
  fiber->error = NULL_VAL;
  vm->fiber = fiber;

  memoryEvents().clear();
  wrenNewString(vm, "x");
  ASSERT_FALSE(memoryEvents().empty());
  EXPECT_EQ(memoryEvents()[0].text, "[String] [game/player line 4] in update()");

  // The hand-built fiber is detached before the roots are dropped, so later allocations no longer
  // look at its frames.
  vm->fiber = nullptr;
  for (int i = 0; i < 4; i++) wrenPopRoot(vm);
}

TEST_F(GcTest, TemporaryRootsKeepObjectsAlive) {
  Value kept = wrenNewString(vm, "kept");
  Value lost = wrenNewString(vm, "lost");
  // Neither string is referenced by anything else, so this root is the one difference between
  // them.
  wrenPushRoot(vm, AS_OBJ(kept));
  wrenCollectGarbageFull(vm);
  EXPECT_TRUE(inObjectList(vm, AS_OBJ(kept)));
  EXPECT_FALSE(inObjectList(vm, AS_OBJ(lost)));
  EXPECT_FALSE(AS_OBJ(kept)->isDark);  // marks are cleared by the sweep

  wrenPopRoot(vm);
  wrenCollectGarbageFull(vm);
  EXPECT_FALSE(inObjectList(vm, AS_OBJ(kept)));
}

TEST_F(GcTest, SweepKeepsHeadAndTailRight) {
  // Collects first so that the objects left are live ones. liveTail then has to outlast the next
  // collection too.
  wrenCollectGarbageFull(vm);
  Obj* liveTail = vm->last;
  ASSERT_NE(liveTail, nullptr);
  wrenNewString(vm, "a");
  wrenNewString(vm, "b");
  EXPECT_NE(vm->last, liveTail);
  wrenCollectGarbageFull(vm);
  // The list was liveTail, a, b. When both strings are freed, last has to move back and liveTail's
  // next has to become null, or the next object would be linked to freed memory.
  EXPECT_EQ(vm->last, liveTail);
  EXPECT_EQ(vm->last->next, nullptr);

  // A new object after the sweep goes to the tail again.
  Value c = wrenNewString(vm, "c");
  EXPECT_EQ(vm->last, AS_OBJ(c));
  EXPECT_EQ(liveTail->next, AS_OBJ(c));
}

TEST_F(GcTest, ReachableGraphSurvivesAndIsRecounted) {
  ObjModule* m = newModule("graph");
  ObjList* list = wrenNewList(vm, 0);
  wrenDefineVariable(vm, m, "items", 5, OBJ_VAL(list), nullptr);
  Value element = wrenNewString(vm, "element");
  wrenListInsert(vm, list, element, 0);
  ObjMap* map = wrenNewMap(vm);
  wrenListInsert(vm, list, OBJ_VAL(map), 1);
  Value key = wrenNewString(vm, "key");
  // The key is not in the map yet, and making the result object allocates. Both key and value stay
  // rooted through wrenMapSet, which may allocate as well.
  wrenPushRoot(vm, AS_OBJ(key));
  Value value = wrenNewResult(vm, 0, wrenNewString(vm, "inner"));
  wrenPushRoot(vm, AS_OBJ(value));
  wrenMapSet(vm, map, key, value);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  // This string hangs on the longest path, from module to list to map to result, so it survives
  // only if the marker follows each of these types.
  Obj* inner = AS_OBJ(AS_RESULT(value)->value);

  wrenCollectGarbageFull(vm);
  for (Obj* obj : {&m->obj, &list->obj, AS_OBJ(element), &map->obj, AS_OBJ(key), AS_OBJ(value), inner}) {
    EXPECT_TRUE(inObjectList(vm, obj));
  }
  // A collection counts the live bytes anew while marking, so the figure must cover at least the
  // three objects named below.
  uint64_t live = vm->bytesAllocated;
  EXPECT_GE(live, sizeof(ObjList) + sizeof(ObjMap) + sizeof(ObjModule));

  // Dropping the variable makes the whole graph garbage.
  m->variables.data[m->variables.count - 1] = NULL_VAL;
  wrenCollectGarbageFull(vm);
  for (Obj* obj : {&list->obj, &map->obj}) EXPECT_FALSE(inObjectList(vm, obj));
  EXPECT_LT(vm->bytesAllocated, live);
}

// The finalizer gets the data pointer and nothing else, so it reports through these globals, and
// the test resets the count before use.
int finalized = 0;
uint8_t finalizedFirstByte = 0;
void finalizeThing(void* data) {
  finalized++;
  finalizedFirstByte = *(uint8_t*)data;
}

TEST_F(GcTest, ForeignObjectsAreFinalizedWhileTheirClassStillExists) {
  finalized = 0;
  // The collector finds a finalizer under this method name, so the symbol has to be spelled
  // exactly so, with its length of 10.
  int symbol = wrenSymbolTableEnsure(vm, &vm->methodNames, "<finalize>", 10);
  Value name = wrenNewString(vm, "Thing");
  wrenPushRoot(vm, AS_OBJ(name));
  // A field count of -1 marks the class as foreign.
  ObjClass* thing = wrenNewSingleClass(vm, -1, AS_STRING(name), nullptr);
  wrenPopRoot(vm);
  Method finalizer;
  finalizer.type = METHOD_FOREIGN;
  finalizer.as.finalizer = finalizeThing;
  wrenBindMethod(vm, thing, symbol, finalizer);

  ObjForeign* foreign = wrenNewForeign(vm, thing, 4);
  foreign->data[0] = 42;

  // Class and object die together; the class is older.
  wrenCollectGarbageFull(vm);
  EXPECT_EQ(finalized, 1);
  // Reading 42 shows that the object's data was still intact when the finalizer ran.
  EXPECT_EQ(finalizedFirstByte, 42);
}

}  // namespace

// Compiles and runs arbitrary bytes as a Wren program on a full VM (core
// module, meta and random modules, a loader that answers two module names).
// Whatever the input, the VM must not crash, hang or leak: runs are bounded
// by a step budget and a cap on the bytes the VM may hold. Odd first bytes
// also collect garbage at every allocation.
//
// Building the core module costs far more than most inputs take to run, so
// one VM serves every input: after each run it is put back into the state it
// had right after it was made (only the core module loaded, the core's
// variables and method names as they were, everything else collected), and
// every input starts from that same state.
//
// The collection at every allocation frees everything the input made and no
// longer reaches; the core's own objects, all alive for good, are not traced
// again each time (tracing the core classes' method tables is what made
// these runs slow). See collectInputObjects.

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/vm/wren_compiler.h"
#include "script/vm/wren_vm.h"

namespace {

const uint64_t kStepBudget = 50000;
// The bytes the VM may hold (the core module takes about 150 KiB of them).
// An input that fills memory on purpose works in proportion to the cap (a
// string doubled up to it is then copied and counted whole): a small cap
// keeps such an input to a fraction of a second.
const size_t kMemoryCap = 4u << 20;

// Every block the VM holds is linked in a list, so that a run abandoned
// part-way can be cleaned up completely: the VM is freed as usual and
// whatever it still held mid-operation is freed after.
struct alignas(16) Header {
  Header* prev;
  Header* next;
  size_t size;
};

Header* blocks = nullptr;
size_t heldBytes = 0;
std::jmp_buf abandon;

void unlink(Header* block) {
  if (block->prev != nullptr) block->prev->next = block->next;
  if (block->next != nullptr) block->next->prev = block->prev;
  if (blocks == block) blocks = block->next;
}

void link(Header* block) {
  block->prev = nullptr;
  block->next = blocks;
  if (blocks != nullptr) blocks->prev = block;
  blocks = block;
}

// Refuses any block that would take the VM past the cap. The VM turns a
// refused block of a size the script chose into the runtime error "Out of
// memory."; any other refusal is met from the VM's reserve (the script then
// fails the same way) or, with the reserve gone, ends in
// wrenOutOfMemoryAbort, which the error callback below turns into an
// abandoned run.
void* cappedReallocate(void* memory, size_t newSize, void*) {
  Header* old = memory != nullptr ? (Header*)memory - 1 : nullptr;
  size_t oldSize = old != nullptr ? old->size : 0;
  if (newSize == 0) {
    if (old != nullptr) {
      unlink(old);
      heldBytes -= oldSize;
      std::free(old);
    }
    return nullptr;
  }
  if (heldBytes - oldSize + newSize > kMemoryCap) return nullptr;
  if (old != nullptr) unlink(old);
  Header* block = (Header*)std::realloc(old, sizeof(Header) + newSize);
  if (block == nullptr) std::abort();
  link(block);
  heldBytes = heldBytes - oldSize + newSize;
  block->size = newSize;
  return block + 1;
}

void freeLeftovers() {
  while (blocks != nullptr) {
    Header* next = blocks->next;
    std::free(blocks);
    blocks = next;
  }
  heldBytes = 0;
}

void ignoreWrite(WrenVM*, const char*, size_t, bool) {}

// The VM reports a refusal it cannot hand to a script (right before it would
// end the process) as "Out of memory." without module or line; the run is
// abandoned there. A script's own uncaught "Out of memory." may look the
// same when the failing frame is core code; abandoning that run too is
// harmless.
void onError(WrenVM*, WrenErrorType type, const char* module, int line, const char* message) {
  if (type == WREN_ERROR_RUNTIME && module == nullptr && line == -1 && std::strcmp(message, "Out of memory.") == 0) {
    std::longjmp(abandon, 1);
  }
}

WrenLoadModuleResult loadModule(WrenVM*, const char* name) {
  WrenLoadModuleResult result{nullptr, nullptr, nullptr};
  if (std::strcmp(name, "a") == 0) result.source = "var x = 1\nclass A {\n  static f(n) { n * 2 }\n}\n";
  if (std::strcmp(name, "b") == 0) result.source = "import \"a\" for A\nvar y = A.f(3)\n";
  return result;
}

// The VM shared by the inputs, and what a reset puts back.
struct Shared {
  WrenVM* vm = nullptr;
  WrenConfiguration config;
  ObjModule* core = nullptr;
  std::vector<Value> coreVariables;  // static fields of core classes live here
  int coreVariableNames = 0;
  int methodNames = 0;
  int finalizeSymbol = 0;
  ObjModule* lastModule = nullptr;
  // The newest object that existed after the reset: it and every object
  // before it in the VM's list are the core's.
  Obj* lastCoreObject = nullptr;
};

Shared shared;

// Back to the state right after the VM was made. Everything an input created
// is unreachable afterwards and the full collection frees it; the threshold
// of the next collection is the initial one again.
void resetVm() {
  WrenVM* vm = shared.vm;
  vm->fiber = nullptr;
  vm->apiStack = nullptr;
  vm->config = shared.config;
  vm->stepBudget = 0;
  // A refusal the input's run left unreported does not fail the next input.
  vm->outOfMemory = false;

  wrenMapClear(vm, vm->modules);
  wrenPushRoot(vm, &shared.core->obj);
  wrenMapSet(vm, vm->modules, NULL_VAL, OBJ_VAL(shared.core));
  wrenPopRoot(vm);
  for (size_t i = 0; i < shared.coreVariables.size(); i++) shared.core->variables.data[i] = shared.coreVariables[i];

  // Names added by the input; no surviving object refers to them.
  vm->methodNames.count = shared.methodNames;
  vm->finalizeSymbol = shared.finalizeSymbol;
  vm->lastModule = shared.lastModule;

  wrenCollectGarbageFull(vm);
  vm->nextGC = vm->config.initialHeapSize;
  shared.lastCoreObject = vm->last;
}

// Marks or unmarks the core's objects (the VM's list up to the last core
// object).
void markCore(WrenVM* vm, bool dark) {
  for (Obj* obj = vm->first; obj != nullptr; obj = obj->next) {
    obj->isDark = dark;
    if (obj == shared.lastCoreObject) break;
  }
}

// The collection of the stress runs, installed as the VM's collect hook. The
// core's objects stay alive whatever an input does: for the whole run they
// stay marked (markCore) and are not traced. Of the core's objects only the
// module map, the core module's variables (static fields of core classes,
// and whatever code compiled into the core module defines) and the method
// names can come to refer to an input's objects; those contents are traced
// as roots, with the VM's other roots. Then every unmarked object after the
// core's is unlinked and freed, as the VM's full collection does.
void collectInputObjects(WrenVM* vm) {
  ObjMap* modules = vm->modules;
  for (uint32_t i = 0; i < modules->entryCount; i++) {
    if (!wrenMapEntryPresent(modules, i)) continue;
    wrenGrayValue(vm, wrenMapEntryKey(modules, i));
    wrenGrayValue(vm, modules->values[i]);
  }
  // Code compiled into the core module at run time (Meta.eval through a
  // call stub has no calling module) adds core variables.
  ObjModule* core = shared.core;
  wrenGrayBuffer(vm, &core->variables);
  for (int i = shared.coreVariableNames; i < core->variableNames.count; i++) {
    wrenGrayObj(vm, &core->variableNames.data[i]->obj);
  }
  for (int i = 0; i < vm->numTempRoots; i++) wrenGrayObj(vm, vm->tempRoots[i]);
  wrenGrayObj(vm, (Obj*)vm->fiber);
  for (WrenHandle* handle = vm->handles; handle != nullptr; handle = handle->next) wrenGrayValue(vm, handle->value);
  if (vm->compiler != nullptr) wrenMarkCompiler(vm, vm->compiler);
  for (int i = shared.methodNames; i < vm->methodNames.count; i++) {
    wrenGrayObj(vm, &vm->methodNames.data[i]->obj);
  }
  wrenBlackenObjects(vm);

  wrenSweepAfter(vm, shared.lastCoreObject);
}

void makeVm() {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.reallocateFn = cappedReallocate;
  config.writeFn = ignoreWrite;
  config.errorFn = onError;
  config.loadModuleFn = loadModule;

  WrenVM* vm = wrenNewVM(&config);
  shared.vm = vm;
  shared.config = vm->config;
  shared.core = AS_MODULE(wrenMapGet(vm->modules, NULL_VAL));
  shared.coreVariables.assign(shared.core->variables.data,
                              shared.core->variables.data + shared.core->variables.count);
  shared.coreVariableNames = shared.core->variableNames.count;
  shared.methodNames = vm->methodNames.count;
  shared.finalizeSymbol = vm->finalizeSymbol;
  shared.lastModule = vm->lastModule;
  // The first input starts from the same collected state as every later one.
  resetVm();
}

// After an abandoned run the VM's state is not trusted: it is freed with
// whatever it held, and the next input gets a new one.
void dropVm() {
  wrenFreeVM(shared.vm);
  freeLeftovers();
  shared = Shared{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);
  bool stress = size > 0 && (data[0] & 1) != 0;

  if (setjmp(abandon) != 0) {
    dropVm();
    return 0;
  }
  if (shared.vm == nullptr) makeVm();

  WrenVM* vm = shared.vm;
  vm->stepBudget = stress ? kStepBudget / 20 : kStepBudget;
  if (stress) {
    // From here on, a collection before every allocation.
    markCore(vm, true);
    vm->config.collectHookFn = collectInputObjects;
    vm->nextGC = 0;
  }
  wrenInterpret(vm, "fuzz", source.c_str());
  if (vm->numTempRoots != 0 || vm->compiler != nullptr ||
      shared.core->variables.count != (int)shared.coreVariables.size()) {
    // Not a state a reset can undo.
    dropVm();
    return 0;
  }
  // The full collection of the reset starts from unmarked objects.
  if (stress) markCore(vm, false);
  resetVm();
  return 0;
}

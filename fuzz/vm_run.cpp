// Compiles and runs arbitrary bytes as a Wren program on a full VM (core
// module, meta and random modules, a loader that answers two module names).
// Whatever the input, the VM must not crash, hang or leak: runs are bounded
// by a step budget and a cap on the bytes the VM may hold. Odd first bytes
// also collect garbage at every allocation.

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/vm/wren_vm.h"

namespace {

const uint64_t kStepBudget = 50000;
const size_t kMemoryCap = 32u << 20;

// Every block the VM holds is linked in a list, so that a run abandoned
// part-way (past the memory cap) can be cleaned up completely: the VM is
// freed as usual and whatever it still held mid-operation is freed after.
struct alignas(16) Header {
  Header* prev;
  Header* next;
  size_t size;
};

Header* blocks = nullptr;
size_t heldBytes = 0;
bool overCap = false;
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
  if (!overCap && heldBytes - oldSize + newSize > kMemoryCap) {
    overCap = true;
    std::longjmp(abandon, 1);
  }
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

void ignoreWrite(WrenVM*, const char*, bool) {}
void ignoreError(WrenVM*, WrenErrorType, const char*, int, const char*) {}

WrenLoadModuleResult loadModule(WrenVM*, const char* name) {
  WrenLoadModuleResult result{nullptr, nullptr, nullptr};
  if (std::strcmp(name, "a") == 0) result.source = "var x = 1\nclass A {\n  static f(n) { n * 2 }\n}\n";
  if (std::strcmp(name, "b") == 0) result.source = "import \"a\" for A\nvar y = A.f(3)\n";
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);

  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.reallocateFn = cappedReallocate;
  config.writeFn = ignoreWrite;
  config.errorFn = ignoreError;
  config.loadModuleFn = loadModule;
  bool stress = size > 0 && (data[0] & 1) != 0;

  overCap = false;
  WrenVM* vm = wrenNewVM(&config);
  vm->stepBudget = stress ? kStepBudget / 20 : kStepBudget;
  if (stress) {
    // From here on, a collection before every allocation.
    vm->config.minHeapSize = 0;
    vm->config.heapGrowthPercent = 0;
    vm->nextGC = 0;
  }

  if (setjmp(abandon) == 0) {
    wrenInterpret(vm, "fuzz", source.c_str());
  }
  wrenFreeVM(vm);
  freeLeftovers();
  return 0;
}

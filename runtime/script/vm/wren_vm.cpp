// The VM record, the tagged allocator with its memory events, the
// stop-the-world collector and the module-variable rules.

#include "script/vm/wren_vm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "script/vm/wren_compiler.h"
#include "vexa.number.h"
#include "vx/assert.h"
#include "vx/pages.h"

// Text used in memory events for the reallocations that carry no tag.
static const char* const kUntagged = "untagged";

static const double kMegabyte = 1048576.0;

static void* defaultReallocate(void* memory, size_t newSize, void* userData) {
  return vx::pages::resize_block(memory, newSize);
}

// Resizes a block as the configured reallocate does. Small blocks come from
// the VM's pool while that reallocate is the default one; a block of the pool
// stays there while its size class fits and otherwise moves (to the pool or
// the configured allocator), keeping its contents.
static void* resizeBlock(WrenVM* vm, void* memory, size_t newSize) {
  WrenPool* pool = &vm->pool;
  const bool pooled = memory != nullptr && wrenPoolOwns(pool, memory);
  if (!pooled) {
    if (memory == nullptr && newSize - 1 < kWrenPoolMaxBlock && vm->config.reallocateFn == defaultReallocate) {
      void* block = wrenPoolAllocate(pool, newSize);
      if (block != nullptr) return block;
    }
    return vm->config.reallocateFn(memory, newSize, vm->config.userData);
  }
  if (newSize == 0) {
    wrenPoolRelease(pool, memory);
    return nullptr;
  }
  const size_t have = wrenPoolBlockSize(pool, memory);
  if (newSize <= have && newSize + 16 > have) return memory;
  void* moved = nullptr;
  if (newSize <= kWrenPoolMaxBlock && vm->config.reallocateFn == defaultReallocate) {
    moved = wrenPoolAllocate(pool, newSize);
  }
  if (moved == nullptr) moved = vm->config.reallocateFn(nullptr, newSize, vm->config.userData);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, memory, have < newSize ? have : newSize);
  wrenPoolRelease(pool, memory);
  return moved;
}

// Gives every piece of the reserve back to the configured allocator.
static void releaseReserve(WrenVM* vm) {
  while (vm->reserve != nullptr) {
    void* next = *(void**)vm->reserve;
    vm->config.reallocateFn(vm->reserve, 0, vm->config.userData);
    vm->reserve = next;
  }
}

void wrenInitConfiguration(WrenConfiguration* config) {
  config->reallocateFn = defaultReallocate;
  config->resolveModuleFn = nullptr;
  config->loadModuleFn = nullptr;
  config->bindForeignMethodFn = nullptr;
  config->bindForeignClassFn = nullptr;
  config->writeFn = nullptr;
  config->errorFn = nullptr;
  config->memoryHookFn = nullptr;
  config->collectHookFn = nullptr;
  config->initialHeapSize = 1024 * 1024 * 16;
  config->minHeapSize = 1024 * 1024;
  config->heapGrowthPercent = 8;
  config->userData = nullptr;
}

WrenVM* wrenNewVMRecord(WrenConfiguration* config) {
  WrenReallocateFn reallocate = defaultReallocate;
  void* userData = nullptr;
  if (config != nullptr) {
    userData = config->userData;
    if (config->reallocateFn != nullptr) reallocate = config->reallocateFn;
  }

  WrenVM* vm = (WrenVM*)reallocate(nullptr, sizeof(WrenVM), userData);
  std::memset(vm, 0, sizeof(WrenVM));

  if (config != nullptr) {
    std::memcpy(&vm->config, config, sizeof(WrenConfiguration));
  } else {
    wrenInitConfiguration(&vm->config);
  }
  vm->config.reallocateFn = reallocate;

  vm->grayCount = 0;
  vm->grayCapacity = 4;
  vm->gray = (Obj**)reallocate(nullptr, (size_t)vm->grayCapacity * sizeof(Obj*), vm->config.userData);
  vm->nextGC = vm->config.initialHeapSize;
  vm->first = nullptr;
  vm->last = nullptr;
  vm->finalizeSymbol = WREN_SYMBOL_UNKNOWN;
  vm->caughtError.error = NULL_VAL;

  wrenSymbolTableInit(&vm->methodNames);
  wrenRefillReserve(vm);
  vm->modules = wrenNewMap(vm);
  return vm;
}

void wrenFreeVM(WrenVM* vm) {
  if (vm == nullptr) return;

  // Memory events for the frees below must not look at the running fiber's
  // frames: the fiber and its closures are among the objects being freed.
  vm->fiber = nullptr;

  // Finalizers must not look up their symbol among names being freed.
  vm->finalizeSymbol = wrenSymbolTableFind(&vm->methodNames, "<finalize>", 10);

  // Nothing is a root any more; free every object in one pass. Classes and
  // foreign objects wait and then go newest first, so that a foreign
  // object's finalizer still finds its class.
  Obj* deferred = nullptr;
  Obj* obj = vm->first;
  while (obj != nullptr) {
    Obj* next = obj->next;
    if (obj->type == OBJ_CLASS || obj->type == OBJ_FOREIGN) {
      obj->next = deferred;
      deferred = obj;
    } else {
      wrenFreeObj(vm, obj);
    }
    obj = next;
  }
  while (deferred != nullptr) {
    Obj* next = deferred->next;
    wrenFreeObj(vm, deferred);
    deferred = next;
  }
  vm->first = nullptr;
  vm->last = nullptr;

  while (vm->handles != nullptr) {
    WrenHandle* next = vm->handles->next;
    DEALLOCATE(vm, vm->handles);
    vm->handles = next;
  }

  vm->gray = (Obj**)vm->config.reallocateFn(vm->gray, 0, vm->config.userData);
  vm->caughtError.text = (char*)vm->config.reallocateFn(vm->caughtError.text, 0, vm->config.userData);
  releaseReserve(vm);
  wrenSymbolTableClear(vm, &vm->methodNames);
  wrenPoolDestroy(&vm->pool);

  WrenReallocateFn reallocate = vm->config.reallocateFn;
  void* userData = vm->config.userData;
  reallocate(vm, 0, userData);
}

// "[tag]" or, when the running fiber is inside a named module,
// "[tag] [module line N] in function".
static void formatLocation(WrenVM* vm, const char* tag, char* out, size_t size) {
  if (tag == nullptr) tag = kUntagged;

  ObjFiber* fiber = vm->fiber;
  if (fiber != nullptr && fiber->frames != nullptr) {
    for (int i = fiber->numFrames - 1; i >= 0; i--) {
      CallFrame* frame = &fiber->frames[i];
      if (frame->closure == nullptr) continue;
      ObjFn* fn = frame->closure->fn;
      if (fn->module == nullptr || fn->module->name == nullptr) continue;

      int line = -1;
      if (fn->debug != nullptr && fn->debug->sourceLines.count > 0) {
        long offset = (long)(frame->ip - fn->code.data) - 1;
        if (offset < 0) offset = 0;
        if (offset >= fn->debug->sourceLines.count) offset = fn->debug->sourceLines.count - 1;
        line = fn->debug->sourceLines.data[offset];
      }
      const char* fnName = fn->debug != nullptr && fn->debug->name != nullptr ? fn->debug->name : "";
      std::snprintf(out, size, "[%s] [%s line %d] in %s", tag, fn->module->name->value, line, fnName);
      return;
    }
  }
  std::snprintf(out, size, "[%s]", tag);
}

static void* reallocateReported(WrenVM* vm, void* memory, size_t oldSize, size_t newSize, const char* tag);

// The configured allocator's answer for the block, reported to the memory
// hook when there is one. Counts nothing.
static inline void* resizeWithHook(WrenVM* vm, void* memory, size_t oldSize, size_t newSize, const char* tag) {
  return vm->config.memoryHookFn != nullptr ? reallocateReported(vm, memory, oldSize, newSize, tag)
                                            : resizeBlock(vm, memory, newSize);
}

// A block the allocator refused: everything unreachable is freed by a full
// collection (through the collect hook, which ends a collection under way
// first) and the block is asked for again. The collection takes the reserve
// again when it was given back and the script has heard of it. Counted when
// granted; nullptr when refused again, or when the refusal came from inside
// such a collection.
static __attribute__((noinline)) void* collectAndRetry(WrenVM* vm, void* memory, size_t oldSize, size_t newSize,
                                                       const char* tag) {
  if (vm->collectFully) return nullptr;
  vm->collectFully = true;
  if (vm->config.collectHookFn != nullptr) {
    vm->config.collectHookFn(vm);
  } else {
    wrenCollectGarbageFull(vm);
  }
  vm->collectFully = false;
  void* result = resizeWithHook(vm, memory, oldSize, newSize, tag);
  if (result != nullptr) vm->bytesAllocated += (uint64_t)newSize - (uint64_t)oldSize;
  return result;
}

void* wrenTryReallocate(WrenVM* vm, void* memory, size_t oldSize, size_t newSize, const char* tag) {
  uint64_t delta = (uint64_t)newSize - (uint64_t)oldSize;
  vm->bytesAllocated += delta;
  uint64_t counted = vm->bytesAllocated;

  // Collect before allocating, never on a free.
  if (newSize > 0 && vm->bytesAllocated > vm->nextGC) {
    if (vm->config.collectHookFn != nullptr) {
      vm->config.collectHookFn(vm);
    } else {
      wrenCollectGarbageFull(vm);
    }
  }

  void* result = resizeWithHook(vm, memory, oldSize, newSize, tag);
  if (__builtin_expect(result == nullptr && newSize > 0, 0)) {
    // Refused: nothing was allocated and the old block is untouched. The
    // block leaves the count again, unless a collection has recounted the
    // live bytes (without it) in the meantime.
    if (vm->bytesAllocated == counted) vm->bytesAllocated -= delta;
    result = collectAndRetry(vm, memory, oldSize, newSize, tag);
  }
  return result;
}

// A block the caller needs at once was refused, also after a full
// collection: the reserve goes back to the allocator and the block is asked
// for again. The running script then fails at its next step (outOfMemory,
// set first so that no collection takes the reserve again before the script
// has heard of it). With no reserve left, or when even that is not enough,
// the process ends.
static __attribute__((noinline)) void* reallocateFromReserve(WrenVM* vm, void* memory, size_t oldSize,
                                                             size_t newSize, const char* tag) {
  if (vm->reserve == nullptr) wrenOutOfMemoryAbort(vm);
  releaseReserve(vm);
  vm->outOfMemory = true;
  void* result = resizeWithHook(vm, memory, oldSize, newSize, tag);
  if (result == nullptr) wrenOutOfMemoryAbort(vm);
  vm->bytesAllocated += (uint64_t)newSize - (uint64_t)oldSize;
  return result;
}

void* wrenReallocate(WrenVM* vm, void* memory, size_t oldSize, size_t newSize, const char* tag) {
  void* result = wrenTryReallocate(vm, memory, oldSize, newSize, tag);
  if (__builtin_expect(result == nullptr && newSize > 0, 0)) {
    result = reallocateFromReserve(vm, memory, oldSize, newSize, tag);
  }
  return result;
}

void wrenRefillReserve(WrenVM* vm) {
  if (vm->reserve != nullptr || vm->outOfMemory) return;
  // In pieces small enough for the C heap to serve from blocks it holds
  // freed: a collection gives the script's garbage back to the heap, not to
  // the system, and one large block would need new address space. All the
  // pieces or none.
  for (size_t taken = 0; taken < WREN_MEMORY_RESERVE; taken += WREN_MEMORY_RESERVE_PIECE) {
    void* piece = vm->config.reallocateFn(nullptr, WREN_MEMORY_RESERVE_PIECE, vm->config.userData);
    if (piece == nullptr) {
      releaseReserve(vm);
      return;
    }
    *(void**)piece = vm->reserve;
    vm->reserve = piece;
  }
}

bool wrenOutOfMemory(WrenVM* vm) {
  if (vm->fiber == nullptr) wrenOutOfMemoryAbort(vm);
  vm->fiber->error = wrenNewStringLength(vm, "Out of memory.", 14);
  // The script hears of the refusal through this error; a block granted
  // from the reserve on the way (the message itself) needs no second one,
  // which would also fail the fiber that catches this one.
  vm->outOfMemory = false;
  return false;
}

void wrenOutOfMemoryAbort(WrenVM* vm) {
  // Past this point the VM's state cannot be trusted; the host hears why
  // before the process ends. A host whose report needs memory it cannot
  // have throws: the fixed line below is then the whole report.
  if (vm->config.errorFn != nullptr) {
    try {
      vm->config.errorFn(vm, WREN_ERROR_RUNTIME, nullptr, -1, "Out of memory.");
    } catch (...) {
    }
  }
  std::fputs("Out of memory.\n", stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(1);
}

// wrenTryReallocate with a memory hook: reports each block allocated, moved
// or freed. The location text is built before the block is resized: the
// block may be the running fiber's frame array, which the text reads and
// which the caller repoints only after this returns.
static __attribute__((noinline)) void* reallocateReported(WrenVM* vm, void* memory, size_t oldSize,
                                                          size_t newSize, const char* tag) {
  char location[512];
  formatLocation(vm, tag, location, sizeof(location));

  void* result = resizeBlock(vm, memory, newSize);
  if (result == nullptr && newSize > 0) return nullptr;

  WrenMemoryHookFn hook = vm->config.memoryHookFn;
  if (memory == nullptr && oldSize == 0 && newSize > 0) {
    hook(vm, WREN_MEMORY_ALLOCATE, location, (double)(uint64_t)(newSize - oldSize), result);
  } else if (memory != nullptr && oldSize == 0 && newSize == 0) {
    hook(vm, WREN_MEMORY_FREE, location, 0.0, memory);
  } else if (result != memory) {
    hook(vm, WREN_MEMORY_FREE, location, (double)oldSize, memory);
    hook(vm, WREN_MEMORY_ALLOCATE, location, (double)(uint64_t)(newSize - oldSize), result);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Roots.

void wrenPushRoot(WrenVM* vm, Obj* obj) {
  VX_ASSERT_MSG(obj != nullptr, "Cannot root null.");
  VX_ASSERT_MSG(vm->numTempRoots < WREN_MAX_TEMP_ROOTS, "Too many temporary roots.");
  vm->tempRoots[vm->numTempRoots++] = obj;
}

void wrenPopRoot(WrenVM* vm) {
  VX_ASSERT_MSG(vm->numTempRoots > 0, "No temporary roots to release.");
  vm->numTempRoots--;
}

// ---------------------------------------------------------------------------
// Marking.

// Doubles the work list; false when the allocator refuses, and then the
// rest of this mark does not ask again.
static bool growGray(WrenVM* vm) {
  if (vm->grayRefused) return false;
  Obj** gray = (Obj**)vm->config.reallocateFn(vm->gray, (size_t)vm->grayCapacity * 2 * sizeof(Obj*),
                                              vm->config.userData);
  if (gray == nullptr) {
    vm->grayRefused = true;
    return false;
  }
  vm->gray = gray;
  vm->grayCapacity *= 2;
  return true;
}

void wrenGrayObj(WrenVM* vm, Obj* obj) {
  if (obj == nullptr) return;
  if (obj->isDark) return;

  if (vm->grayCount >= vm->grayCapacity && !growGray(vm)) {
    // A collection cannot stop half-way: the object is marked and its
    // references are traced later, by a pass over the object list.
    obj->isDark = WREN_DARK_UNTRACED;
    vm->grayOverflow = true;
    return;
  }
  obj->isDark = WREN_DARK;
  vm->gray[vm->grayCount++] = obj;
}

void wrenGrayValue(WrenVM* vm, Value value) {
  if (!IS_OBJ(value)) return;
  wrenGrayObj(vm, AS_OBJ(value));
}

void wrenGrayBuffer(WrenVM* vm, ValueBuffer* buffer) {
  for (int i = 0; i < buffer->count; i++) wrenGrayValue(vm, buffer->data[i]);
}

static void blackenClass(WrenVM* vm, ObjClass* classObj) {
  wrenGrayObj(vm, (Obj*)classObj->obj.classObj);
  wrenGrayObj(vm, (Obj*)classObj->superclass);
  for (int i = 0; i < classObj->methods.count; i++) {
    if (classObj->methods.data[i].type == METHOD_BLOCK) {
      wrenGrayObj(vm, (Obj*)classObj->methods.data[i].as.closure);
    }
  }
  wrenGrayObj(vm, (Obj*)classObj->name);
  if (!IS_NULL(classObj->attributes)) wrenGrayValue(vm, classObj->attributes);

  vm->bytesAllocated += sizeof(ObjClass);
  vm->bytesAllocated += (uint64_t)classObj->methods.capacity * sizeof(Method);
}

static void blackenClosure(WrenVM* vm, ObjClosure* closure) {
  wrenGrayObj(vm, (Obj*)closure->fn);
  for (int i = 0; i < closure->fn->numUpvalues; i++) wrenGrayObj(vm, (Obj*)closure->upvalues[i]);

  vm->bytesAllocated += sizeof(ObjClosure);
  vm->bytesAllocated += sizeof(ObjUpvalue*) * (uint64_t)closure->fn->numUpvalues;
}

static void blackenFiber(WrenVM* vm, ObjFiber* fiber) {
  for (int i = 0; i < fiber->numFrames; i++) wrenGrayObj(vm, (Obj*)fiber->frames[i].closure);
  for (Value* slot = fiber->stack; slot < fiber->stackTop; slot++) wrenGrayValue(vm, *slot);
  for (ObjUpvalue* upvalue = fiber->openUpvalues; upvalue != nullptr; upvalue = upvalue->next) {
    wrenGrayObj(vm, (Obj*)upvalue);
  }
  wrenGrayObj(vm, (Obj*)fiber->caller);
  wrenGrayValue(vm, fiber->error);

  vm->bytesAllocated += sizeof(ObjFiber);
  vm->bytesAllocated += (uint64_t)fiber->frameCapacity * sizeof(CallFrame);
  vm->bytesAllocated += (uint64_t)fiber->stackCapacity * sizeof(Value);
}

static void blackenFn(WrenVM* vm, ObjFn* fn) {
  wrenGrayBuffer(vm, &fn->constants);

  vm->bytesAllocated += sizeof(ObjFn);
  vm->bytesAllocated += (uint64_t)fn->code.capacity;
  vm->bytesAllocated += sizeof(Value) * (uint64_t)fn->constants.capacity;
  // The line table holds one int per code byte.
  vm->bytesAllocated += sizeof(int) * (uint64_t)fn->code.capacity;
}

static void blackenInstance(WrenVM* vm, ObjInstance* instance) {
  wrenGrayObj(vm, (Obj*)instance->obj.classObj);
  int numFields = instance->obj.classObj->numFields;
  for (int i = 0; i < numFields; i++) wrenGrayValue(vm, instance->fields[i]);

  vm->bytesAllocated += sizeof(ObjInstance);
  vm->bytesAllocated += sizeof(Value) * (uint64_t)(numFields < 0 ? 0 : numFields);
}

static void blackenList(WrenVM* vm, ObjList* list) {
  wrenGrayBuffer(vm, &list->elements);

  vm->bytesAllocated += sizeof(ObjList);
  vm->bytesAllocated += sizeof(Value) * (uint64_t)list->elements.capacity;
}

static void blackenMap(WrenVM* vm, ObjMap* map) {
  // Holes hold no object: their keys are undefined, their values hole marks.
  // A run's keys are numbers.
  const uint32_t marked = map->holdsObjects ? map->entryCount : 0;
  if (!map->isRun) {
    for (uint32_t i = 0; i < marked; i++) wrenGrayValue(vm, map->keys[i]);
  }
  for (uint32_t i = 0; i < marked; i++) wrenGrayValue(vm, map->values[i]);

  vm->bytesAllocated += sizeof(ObjMap);
  vm->bytesAllocated += sizeof(uint32_t) * (uint64_t)map->capacity;
  vm->bytesAllocated += sizeof(Value) * (uint64_t)map->entryCapacity * (map->keys != nullptr ? 2u : 1u);
}

static void blackenModule(WrenVM* vm, ObjModule* module) {
  for (int i = 0; i < module->variables.count; i++) wrenGrayValue(vm, module->variables.data[i]);
  wrenBlackenSymbolTable(vm, &module->variableNames);
  wrenGrayObj(vm, (Obj*)module->name);

  vm->bytesAllocated += sizeof(ObjModule);
}

static void blackenObject(WrenVM* vm, Obj* obj) {
  switch (obj->type) {
    case OBJ_CLASS:
      blackenClass(vm, (ObjClass*)obj);
      break;
    case OBJ_CLOSURE:
      blackenClosure(vm, (ObjClosure*)obj);
      break;
    case OBJ_FIBER:
      blackenFiber(vm, (ObjFiber*)obj);
      break;
    case OBJ_FN:
      blackenFn(vm, (ObjFn*)obj);
      break;
    case OBJ_FOREIGN:
      break;
    case OBJ_INSTANCE:
      blackenInstance(vm, (ObjInstance*)obj);
      break;
    case OBJ_LIST:
      blackenList(vm, (ObjList*)obj);
      break;
    case OBJ_MAP:
      blackenMap(vm, (ObjMap*)obj);
      break;
    case OBJ_MODULE:
      blackenModule(vm, (ObjModule*)obj);
      break;
    case OBJ_RANGE:
      vm->bytesAllocated += sizeof(ObjRange);
      break;
    case OBJ_RESULT:
      wrenGrayValue(vm, ((ObjResult*)obj)->value);
      vm->bytesAllocated += sizeof(ObjResult);
      break;
    case OBJ_OPTION:
      wrenGrayValue(vm, ((ObjOption*)obj)->value);
      vm->bytesAllocated += sizeof(ObjOption);
      break;
    case OBJ_STRING:
      vm->bytesAllocated += sizeof(ObjString) + ((ObjString*)obj)->length + 1;
      break;
    case OBJ_UPVALUE:
      wrenGrayValue(vm, ((ObjUpvalue*)obj)->closed);
      vm->bytesAllocated += sizeof(ObjUpvalue);
      break;
  }
}

void wrenBlackenObjects(WrenVM* vm) {
  for (;;) {
    while (vm->grayCount > 0) {
      Obj* obj = vm->gray[--vm->grayCount];
      blackenObject(vm, obj);
    }
    if (!vm->grayOverflow) return;
    // Objects marked while the work list was full: each is traced now, and
    // what it queues right after it; what still finds the list full waits
    // for the next pass.
    vm->grayOverflow = false;
    for (Obj* obj = vm->first; obj != nullptr; obj = obj->next) {
      if (obj->isDark != WREN_DARK_UNTRACED) continue;
      obj->isDark = WREN_DARK;
      blackenObject(vm, obj);
      while (vm->grayCount > 0) {
        Obj* queued = vm->gray[--vm->grayCount];
        blackenObject(vm, queued);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Freeing.

void wrenFreeObj(WrenVM* vm, Obj* obj) {
  // The caught error's record holds its value without keeping it alive.
  if (vm->caughtError.error == OBJ_VAL(obj)) vm->caughtError.error = NULL_VAL;
  switch (obj->type) {
    case OBJ_CLASS:
      MethodBufferClear(vm, &((ObjClass*)obj)->methods);
      break;
    case OBJ_FIBER: {
      ObjFiber* fiber = (ObjFiber*)obj;
      DEALLOCATE(vm, fiber->frames);
      DEALLOCATE(vm, fiber->stack);
      break;
    }
    case OBJ_FN: {
      ObjFn* fn = (ObjFn*)obj;
      ValueBufferClear(vm, &fn->constants);
      ByteBufferClear(vm, &fn->code);
      if (fn->debug != nullptr) {
        IntBufferClear(vm, &fn->debug->sourceLines);
        DEALLOCATE(vm, fn->debug->name);
        DEALLOCATE(vm, fn->debug);
      }
      break;
    }
    case OBJ_FOREIGN:
      wrenFinalizeForeign(vm, (ObjForeign*)obj);
      break;
    case OBJ_LIST:
      ValueBufferClear(vm, &((ObjList*)obj)->elements);
      break;
    case OBJ_MAP: {
      ObjMap* map = (ObjMap*)obj;
      DEALLOCATE(vm, map->slots);
      DEALLOCATE(vm, map->keys);
      DEALLOCATE(vm, map->values);
      break;
    }
    case OBJ_MODULE: {
      ObjModule* module = (ObjModule*)obj;
      wrenSymbolTableClear(vm, &module->variableNames);
      ValueBufferClear(vm, &module->variables);
      IntBufferClear(vm, &module->pendingVariables);
      break;
    }
    default:
      break;
  }
  DEALLOCATE(vm, obj);
}

// ---------------------------------------------------------------------------
// Collection.

void wrenGrayRoots(WrenVM* vm) {
  // A new mark may ask for a larger work list again.
  vm->grayRefused = false;
  wrenGrayObj(vm, (Obj*)vm->modules);
  for (int i = 0; i < vm->numTempRoots; i++) wrenGrayObj(vm, vm->tempRoots[i]);
  wrenGrayObj(vm, (Obj*)vm->fiber);
  for (WrenHandle* handle = vm->handles; handle != nullptr; handle = handle->next) {
    wrenGrayValue(vm, handle->value);
  }
  if (vm->compiler != nullptr) wrenMarkCompiler(vm, vm->compiler);
  wrenBlackenSymbolTable(vm, &vm->methodNames);
  for (ObjClosure* closure : vm->mapSequenceMethods) {
    if (closure != nullptr) wrenGrayObj(vm, (Obj*)closure);
  }
}

// Sweep: unlinks every unmarked object after `previous` (from the first
// when null), keeping first and last right, frees it and clears the marks
// of the survivors. Dead classes and foreign objects are chained newest
// first and freed after the pass in that order, so that a foreign object is
// finalized while its class (always older) still exists.
void wrenSweepAfter(WrenVM* vm, Obj* previous) {
  Obj* deferred = nullptr;
  Obj* obj = previous == nullptr ? vm->first : previous->next;
  while (obj != nullptr) {
    Obj* next = obj->next;
    if (obj->isDark) {
      obj->isDark = 0;
      previous = obj;
    } else {
      if (previous == nullptr) {
        vm->first = next;
      } else {
        previous->next = next;
      }
      if (vm->last == obj) vm->last = previous;
      if (obj->type == OBJ_CLASS || obj->type == OBJ_FOREIGN) {
        obj->next = deferred;
        deferred = obj;
      } else {
        wrenFreeObj(vm, obj);
      }
    }
    obj = next;
  }
  while (deferred != nullptr) {
    Obj* next = deferred->next;
    wrenFreeObj(vm, deferred);
    deferred = next;
  }
}

void wrenCollectGarbageFull(WrenVM* vm) {
  WrenMemoryHookFn hook = vm->config.memoryHookFn;
  if (hook != nullptr) hook(vm, WREN_MEMORY_GC_BEGIN, "GC", (double)vm->bytesAllocated / kMegabyte, nullptr);

  uint64_t before = vm->bytesAllocated;
  clock_t startTime = std::clock();

  // Blackening recounts the live bytes.
  vm->bytesAllocated = 0;

  wrenGrayRoots(vm);
  wrenBlackenObjects(vm);

  wrenSweepAfter(vm, nullptr);
  wrenPoolSortFree(&vm->pool);

  uint64_t live = vm->bytesAllocated;
  vm->nextGC = live + live * (uint64_t)vm->config.heapGrowthPercent / 100;
  if (vm->nextGC < vm->config.minHeapSize) vm->nextGC = vm->config.minHeapSize;
  wrenRefillReserve(vm);

  clock_t endTime = std::clock();
  if (hook != nullptr) {
    double elapsedMs = (double)((long long)(endTime - startTime) * 1000 / CLOCKS_PER_SEC);
    double beforeMb = (double)before / kMegabyte;
    double afterMb = (double)live / kMegabyte;
    char report[128];
    std::snprintf(report, sizeof(report), "GC - %.3fms - from %.3fMB => %.3fMB", elapsedMs, beforeMb, afterMb);
    hook(vm, WREN_MEMORY_GC_REPORT, report, beforeMb - afterMb, nullptr);
    hook(vm, WREN_MEMORY_GC_END, "GC", afterMb, nullptr);
  }
}

void wrenCollectGarbage(WrenVM* vm) {
  if (vm->config.collectHookFn != nullptr) {
    vm->config.collectHookFn(vm);
  } else {
    wrenCollectGarbageFull(vm);
  }
}

// ---------------------------------------------------------------------------
// Module variables.

int wrenDeclareVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, int line) {
  if (module->variables.count == MAX_MODULE_VARS) return -2;

  // Implicitly defined variables hold the line of first use.
  ValueBufferWrite(vm, &module->variables, NUM_VAL(line));
  const int symbol = wrenSymbolTableAdd(vm, &module->variableNames, name, length);
  IntBufferWrite(vm, &module->pendingVariables, symbol);
  return symbol;
}

// Removes `symbol` from the module's declared-but-undefined variables; false
// when it is not among them.
static bool takePendingVariable(ObjModule* module, int symbol) {
  IntBuffer* pending = &module->pendingVariables;
  for (int i = 0; i < pending->count; i++) {
    if (pending->data[i] != symbol) continue;
    pending->data[i] = pending->data[pending->count - 1];
    pending->count--;
    return true;
  }
  return false;
}

int wrenDefineVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, Value value, int* line) {
  if (module->variables.count == MAX_MODULE_VARS) return -2;

  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));

  int symbol = wrenSymbolTableFind(&module->variableNames, name, length);
  if (symbol == -1) {
    symbol = wrenSymbolTableAdd(vm, &module->variableNames, name, length);
    ValueBufferWrite(vm, &module->variables, value);
  } else if (IS_NUM(module->variables.data[symbol]) && takePendingVariable(module, symbol)) {
    // Declared by an earlier use; this is the definition. (A variable that
    // merely holds a number, from an earlier run of the module, is defined
    // already.)
    if (line != nullptr) *line = (int)vexa::clamp_to_integer(AS_NUM(module->variables.data[symbol]), 0, INT32_MAX, 0);
    module->variables.data[symbol] = value;

    // A lower-case name used before its definition is an error: it could
    // not be a forward reference to a class.
    if (length > 0 && name[0] >= 'a' && name[0] <= 'z') symbol = -3;
  } else {
    symbol = -1;
  }

  if (IS_OBJ(value)) wrenPopRoot(vm);
  return symbol;
}

Value wrenFindVariable(WrenVM* vm, ObjModule* module, const char* name) {
  int symbol = wrenSymbolTableFind(&module->variableNames, name, std::strlen(name));
  if (symbol == -1) return UNDEFINED_VAL;
  return module->variables.data[symbol];
}

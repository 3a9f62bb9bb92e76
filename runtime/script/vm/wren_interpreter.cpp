// The bytecode interpreter: fibers, call frames, stack growth, upvalues,
// quickening of compiled code, method dispatch, runtime errors with their
// walk to a `try` fiber, and the stack-trace report.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "script/vm/wren_compiler.h"
#include "script/vm/wren_opcodes.h"
#include "script/vm/wren_runtime.h"

// ---------------------------------------------------------------------------
// Fibers.

ObjFiber* wrenNewFiber(WrenVM* vm, ObjClosure* closure) {
  if (closure != nullptr) wrenPushRoot(vm, &closure->obj);

  CallFrame* frames = ALLOCATE_ARRAY(vm, CallFrame, 4, "Fiber.frames");

  int stackCapacity = closure == nullptr ? 1 : wrenPowerOf2Ceil(closure->fn->maxSlots + 1);
  Value* stack = ALLOCATE_ARRAY(vm, Value, stackCapacity, "Fiber.stack");

  ObjFiber* fiber = ALLOCATE(vm, ObjFiber, "Fiber");
  wrenInitObj(vm, &fiber->obj, OBJ_FIBER, vm->fiberClass);
  fiber->stack = stack;
  fiber->stackTop = stack;
  fiber->stackCapacity = stackCapacity;
  fiber->frames = frames;
  fiber->frameCapacity = 4;
  fiber->numFrames = 0;
  fiber->openUpvalues = nullptr;
  fiber->caller = nullptr;
  fiber->inCallChain = false;
  fiber->error = NULL_VAL;
  fiber->state = FIBER_OTHER;

  if (closure != nullptr) {
    CallFrame* frame = &fiber->frames[fiber->numFrames++];
    frame->ip = closure->fn->code.data;
    frame->closure = closure;
    frame->stackStart = fiber->stackTop;
    *fiber->stackTop++ = OBJ_VAL(closure);
    wrenPopRoot(vm);
  }
  return fiber;
}

bool wrenEnsureStack(WrenVM* vm, ObjFiber* fiber, int needed) {
  if (fiber->stackCapacity >= needed) return true;

  int capacity = wrenPowerOf2Ceil(needed);
  Value* oldStack = fiber->stack;
  Value* stack = (Value*)wrenTryReallocate(vm, fiber->stack, sizeof(Value) * (size_t)fiber->stackCapacity,
                                           sizeof(Value) * (size_t)capacity, nullptr);
  if (stack == nullptr) return false;
  fiber->stack = stack;
  fiber->stackCapacity = capacity;

  if (fiber->stack == oldStack) return true;

  // Move every pointer into the old stack by the same distance. Pointer
  // arithmetic across blocks is done on integers.
  intptr_t offset = (intptr_t)((uintptr_t)fiber->stack - (uintptr_t)oldStack);
  auto moved = [offset](Value* pointer) { return (Value*)((uintptr_t)pointer + (uintptr_t)offset); };

  if (vm->apiStack != nullptr && (uintptr_t)vm->apiStack >= (uintptr_t)oldStack &&
      (uintptr_t)vm->apiStack <= (uintptr_t)fiber->stackTop) {
    vm->apiStack = moved(vm->apiStack);
  }
  for (int i = 0; i < fiber->numFrames; i++) {
    fiber->frames[i].stackStart = moved(fiber->frames[i].stackStart);
  }
  for (ObjUpvalue* upvalue = fiber->openUpvalues; upvalue != nullptr; upvalue = upvalue->next) {
    upvalue->value = moved(upvalue->value);
  }
  fiber->stackTop = moved(fiber->stackTop);
  return true;
}

bool wrenPushCallFrame(WrenVM* vm, ObjFiber* fiber, ObjClosure* closure, Value* stackStart) {
  if (fiber->numFrames >= WREN_MAX_FRAMES ||
      (fiber->stackTop - fiber->stack) + closure->fn->maxSlots > WREN_MAX_STACK_SLOTS) {
    fiber->error = wrenNewString(vm, "Stack overflow.");
    return false;
  }
  if (fiber->numFrames >= fiber->frameCapacity) {
    int capacity = fiber->frameCapacity * 2;
    CallFrame* frames = (CallFrame*)wrenTryReallocate(
        vm, fiber->frames, sizeof(CallFrame) * (size_t)fiber->frameCapacity, sizeof(CallFrame) * (size_t)capacity,
        "CallFrame");
    if (frames == nullptr) {
      fiber->error = wrenNewStringLength(vm, "Out of memory.", 14);
      vm->outOfMemory = false;  // heard through this error (wrenOutOfMemory)
      return false;
    }
    fiber->frames = frames;
    fiber->frameCapacity = capacity;
  }

  ptrdiff_t startIndex = stackStart - fiber->stack;
  int height = (int)(fiber->stackTop - fiber->stack);
  if (!wrenEnsureStack(vm, fiber, height + closure->fn->maxSlots)) {
    fiber->error = wrenNewStringLength(vm, "Out of memory.", 14);
    vm->outOfMemory = false;  // heard through this error (wrenOutOfMemory)
    return false;
  }

  CallFrame* frame = &fiber->frames[fiber->numFrames++];
  frame->stackStart = fiber->stack + startIndex;
  frame->closure = closure;
  frame->ip = closure->fn->code.data;
  return true;
}

// ---------------------------------------------------------------------------
// Upvalues.

static ObjUpvalue* captureUpvalue(WrenVM* vm, ObjFiber* fiber, Value* local) {
  ObjUpvalue* prevUpvalue = nullptr;
  ObjUpvalue* upvalue = fiber->openUpvalues;
  while (upvalue != nullptr && upvalue->value > local) {
    prevUpvalue = upvalue;
    upvalue = upvalue->next;
  }
  if (upvalue != nullptr && upvalue->value == local) return upvalue;

  ObjUpvalue* createdUpvalue = wrenNewUpvalue(vm, local);
  // Open, it keeps the fiber whose stack holds the slot alive.
  createdUpvalue->closed = OBJ_VAL(fiber);
  if (prevUpvalue == nullptr) {
    fiber->openUpvalues = createdUpvalue;
  } else {
    prevUpvalue->next = createdUpvalue;
  }
  createdUpvalue->next = upvalue;
  return createdUpvalue;
}

static void closeUpvalues(ObjFiber* fiber, Value* last) {
  while (fiber->openUpvalues != nullptr && fiber->openUpvalues->value >= last) {
    ObjUpvalue* upvalue = fiber->openUpvalues;
    upvalue->closed = *upvalue->value;
    upvalue->value = &upvalue->closed;
    fiber->openUpvalues = upvalue->next;
  }
}

// ---------------------------------------------------------------------------
// Stack trace.

int wrenFrameLine(const CallFrame* frame) {
  ObjFn* fn = frame->closure->fn;
  if (fn->debug == nullptr || fn->debug->sourceLines.count == 0) return -1;
  long offset = (long)(frame->ip - fn->code.data) - 1;
  if (offset < 0) offset = 0;
  if (offset >= fn->debug->sourceLines.count) offset = fn->debug->sourceLines.count - 1;
  return fn->debug->sourceLines.data[offset];
}

// Error places. An error is reported where it was first raised. When a
// `try` catches an error object, the VM keeps the place where it was raised
// with it (vm->caughtError): the frames of named modules of the fiber that
// raised it, as text, so that nothing of the failed fibers stays alive for
// it. Raising that very object again later in the same run, from any fiber,
// passes it on: the report starts at the kept place and goes on with the
// frames that raised it again, and a `try` that catches it again keeps the
// same place. Every other raise is a new error at its own place: another
// value, a number or other value that is not an object, a literal of the
// aborting function (Fiber.abort), and a value raised in a later run, such
// as a module-level error value caught in one frame of a game and raised
// afresh in a later one.

static bool appendErrorText(WrenVM* vm, const char* text, size_t length) {
  auto& kept = vm->caughtError;
  if (kept.size + length + 1 > kept.capacity) {
    size_t capacity = kept.capacity == 0 ? 256 : kept.capacity;
    while (capacity < kept.size + length + 1) capacity *= 2;
    char* grown = (char*)vm->config.reallocateFn(kept.text, capacity, vm->config.userData);
    if (grown == nullptr) return false;
    kept.text = grown;
    kept.capacity = capacity;
  }
  std::memcpy(kept.text + kept.size, text, length);
  kept.text[kept.size + length] = '\0';
  kept.size += length + 1;
  return true;
}

// Keeps the place of `fiber`'s error, which a `try` caught.
static void keepErrorPlace(WrenVM* vm, ObjFiber* fiber) {
  vm->caughtError.error = NULL_VAL;
  vm->caughtError.size = 0;
  if (!IS_OBJ(fiber->error)) return;
  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    const CallFrame* frame = &fiber->frames[i];
    const ObjFn* fn = frame->closure->fn;
    if (fn->module == nullptr || fn->module->name == nullptr) continue;
    char line[16];
    const int digits = std::snprintf(line, sizeof(line), "%d", wrenFrameLine(frame));
    const char* name = fn->debug != nullptr && fn->debug->name != nullptr ? fn->debug->name : "";
    if (!appendErrorText(vm, line, (size_t)digits) ||
        !appendErrorText(vm, fn->module->name->value, fn->module->name->length) ||
        !appendErrorText(vm, name, std::strlen(name))) {
      vm->caughtError.size = 0;
      return;
    }
  }
  vm->caughtError.error = fiber->error;
}

// Whether `error` is the caught error raised again (passed on).
static bool isCaughtError(WrenVM* vm, Value error) { return IS_OBJ(error) && error == vm->caughtError.error; }

// The kept frames as stack-trace lines, innermost first.
static void printKeptFrames(WrenVM* vm) {
  const char* at = vm->caughtError.text;
  const char* end = at + vm->caughtError.size;
  while (at < end) {
    const char* line = at;
    const char* module = line + std::strlen(line) + 1;
    const char* name = module + std::strlen(module) + 1;
    at = name + std::strlen(name) + 1;
    vm->config.errorFn(vm, WREN_ERROR_STACK_TRACE, module, std::atoi(line), name);
  }
}

static void printFrames(WrenVM* vm, ObjFiber* fiber) {
  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    CallFrame* frame = &fiber->frames[i];
    ObjFn* fn = frame->closure->fn;
    if (fn->module == nullptr || fn->module->name == nullptr) continue;
    const char* name = fn->debug != nullptr && fn->debug->name != nullptr ? fn->debug->name : "";
    vm->config.errorFn(vm, WREN_ERROR_STACK_TRACE, fn->module->name->value, wrenFrameLine(frame), name);
  }
}

void wrenDebugPrintStackTrace(WrenVM* vm, bool skipErrorLine) {
  WrenErrorFn errorFn = vm->config.errorFn;
  if (errorFn == nullptr) return;
  ObjFiber* fiber = vm->fiber;
  if (fiber == nullptr) return;

  const bool passedOn = !skipErrorLine && isCaughtError(vm, fiber->error);
  if (!skipErrorLine) {
    if (IS_STRING(fiber->error)) {
      // The place is the innermost frame of a named module (the core
      // module's own methods, an import or a list's join, have no file), or
      // the place kept for an error passed on.
      const char* module = nullptr;
      int line = -1;
      if (passedOn) {
        if (vm->caughtError.size > 0) {
          const char* text = vm->caughtError.text;
          line = std::atoi(text);
          module = text + std::strlen(text) + 1;
        }
      } else {
        for (int i = fiber->numFrames - 1; i >= 0; i--) {
          CallFrame* frame = &fiber->frames[i];
          ObjFn* fn = frame->closure->fn;
          if (fn->module == nullptr || fn->module->name == nullptr) continue;
          module = fn->module->name->value;
          line = wrenFrameLine(frame);
          break;
        }
      }
      errorFn(vm, WREN_ERROR_RUNTIME, module, line, AS_CSTRING(fiber->error));
    } else {
      errorFn(vm, WREN_ERROR_RUNTIME, nullptr, -1, "[error object]");
    }
  }

  if (passedOn) printKeptFrames(vm);
  printFrames(vm, fiber);
}

// Walks from the failing fiber along its callers to a `try` fiber. Returns
// with the VM running the fiber that catches the error, or with no fiber
// when nothing catches it (the report is sent then). Every fiber the error
// fails never runs again: its open upvalues are closed, so that closures
// made in it keep the values they share with it, and its stack is let go;
// its frames stay for the report.
static void runtimeError(WrenVM* vm) {
  ObjFiber* raising = vm->fiber;
  Value error = raising->error;
  ObjFiber* current = raising;
  while (current != nullptr) {
    current->error = error;
    // A failed fiber leaves the chain; a catching caller stays in it.
    current->inCallChain = false;
    closeUpvalues(current, current->stack);
    current->stackTop = current->stack;
    ObjFiber* caller = current->caller;
    current->caller = nullptr;
    if (current->state == FIBER_TRY && caller != nullptr) {
      if (!isCaughtError(vm, error)) keepErrorPlace(vm, raising);
      caller->stackTop[-1] = error;
      vm->fiber = caller;
      return;
    }
    current = caller;
  }

  wrenDebugPrintStackTrace(vm, false);
  vm->fiber = nullptr;
  vm->apiStack = nullptr;
}

static void methodNotFound(WrenVM* vm, ObjClass* classObj, int symbol) {
  vm->fiber->error = wrenStringFormat(vm, "@ does not implement '$'.", OBJ_VAL(classObj->name),
                                      vm->methodNames.data[symbol]->value);
}

// Foreign method lookup: the host first, then the VM's own modules.
static WrenForeignMethodFn findForeignMethod(WrenVM* vm, const char* moduleName, const char* className,
                                             bool isStatic, const char* signature) {
  WrenForeignMethodFn method = nullptr;
  if (vm->config.bindForeignMethodFn != nullptr) {
    method = vm->config.bindForeignMethodFn(vm, moduleName, className, isStatic, signature);
  }
  if (method == nullptr && moduleName != nullptr) {
    if (std::strcmp(moduleName, "meta") == 0) {
      method = wrenMetaBindForeignMethod(vm, className, isStatic, signature);
    } else if (std::strcmp(moduleName, "random") == 0) {
      method = wrenRandomBindForeignMethod(vm, className, isStatic, signature);
    }
  }
  return method;
}

static void bindMethod(WrenVM* vm, bool isStatic, int symbol, ObjModule* module, ObjClass* classObj,
                       Value methodValue) {
  ObjClass* target = isStatic ? classObj->obj.classObj : classObj;

  Method method;
  if (IS_STRING(methodValue)) {
    const char* moduleName = module->name != nullptr ? module->name->value : nullptr;
    method.type = METHOD_FOREIGN;
    method.as.foreign = findForeignMethod(vm, moduleName, classObj->name->value, isStatic, AS_CSTRING(methodValue));
    if (method.as.foreign == nullptr) {
      vm->fiber->error = wrenStringFormat(vm, "Could not find foreign method '@' for class $ in module '$'.",
                                          methodValue, target->name->value, moduleName != nullptr ? moduleName : "");
      return;
    }
  } else {
    method.type = METHOD_BLOCK;
    method.as.closure = AS_CLOSURE(methodValue);
    wrenBindMethodCode(target, method.as.closure->fn);
  }
  wrenBindMethod(vm, target, symbol, method);
}

// Runs a foreign method (or allocator) on the slots at `apiStack`. A method
// whose own memory runs out (the host's containers throw std::bad_alloc)
// fails as the VM's own refusals do: slot 0 holds null, the temporary roots
// it pushed are dropped and the fiber fails with "Out of memory.".
static void runForeign(WrenVM* vm, ObjFiber* fiber, WrenForeignMethodFn foreign) {
  const int roots = vm->numTempRoots;
  try {
    foreign(vm);
  } catch (const std::bad_alloc&) {
    vm->numTempRoots = roots;
    vm->apiStack[0] = NULL_VAL;
    fiber->error = wrenNewStringLength(vm, "Out of memory.", 14);
    vm->outOfMemory = false;  // heard through this error (wrenOutOfMemory)
  }
}

static void callForeign(WrenVM* vm, ObjFiber* fiber, WrenForeignMethodFn foreign, int numArgs) {
  vm->apiStack = fiber->stackTop - numArgs;
  runForeign(vm, fiber, foreign);
  // Slot 0 is the result.
  fiber->stackTop = vm->apiStack + 1;
  vm->apiStack = nullptr;
}

static void createForeign(WrenVM* vm, ObjFiber* fiber, Value* stack) {
  ObjClass* classObj = AS_CLASS(stack[0]);
  int symbol = wrenSymbolTableFind(&vm->methodNames, "<allocate>", 10);
  if (symbol == -1 || symbol >= classObj->methods.count || classObj->methods.data[symbol].type != METHOD_FOREIGN ||
      classObj->methods.data[symbol].as.foreign == nullptr) {
    // The host bound no allocator for this class.
    fiber->error = wrenStringFormat(vm, "Foreign class '@' has no allocator.", OBJ_VAL(classObj->name));
    return;
  }

  vm->apiStack = stack;
  runForeign(vm, fiber, classObj->methods.data[symbol].as.foreign);
  vm->apiStack = nullptr;
}

// Whether the run loop must call takeStep before a step: a step budget is
// set, or a refused block is waiting to fail the script.
#define STEP_CHECKED(vm) WREN_UNLIKELY((vm)->stepBudget != 0 || (vm)->outOfMemory)

// Fails the script with "Out of memory." when a block the VM needed was
// granted only from the reserve, and counts one step against the VM's
// budget. Returns false, with the error set, in the first case and once the
// budget is spent (it then stays spent).
static bool takeStep(WrenVM* vm, ObjFiber* fiber) {
  if (vm->outOfMemory) {
    vm->outOfMemory = false;
    fiber->error = wrenNewStringLength(vm, "Out of memory.", 14);
    return false;
  }
  if (vm->stepBudget == 0) return true;
  if (vm->stepBudget == 1) {
    fiber->error = wrenNewString(vm, "Step budget exhausted.");
    return false;
  }
  vm->stepBudget--;
  return true;
}

// ---------------------------------------------------------------------------
// The run loop.

#define WREN_LIKELY(x) __builtin_expect(!!(x), 1)
#define WREN_UNLIKELY(x) __builtin_expect(!!(x), 0)

// A big-endian 16-bit operand.
static inline uint16_t readShortAt(const uint8_t* at) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint16_t value;
  std::memcpy(&value, at, sizeof(value));
  return __builtin_bswap16(value);
#else
  return (uint16_t)((at[0] << 8) | at[1]);
#endif
}

// The remainder with the sign of the dividend. Positive whole numbers below
// 2^53 take the integer remainder, which is exact and equal to fmod's.
static inline double numMod(double a, double b) {
  if (a > 0 && b > 0 && a < 4294967296.0 && b < 4294967296.0) {
    // 32-bit division is the cheap one.
    uint32_t ia = (uint32_t)a;
    uint32_t ib = (uint32_t)b;
    if ((double)ia == a && (double)ib == b) return (double)(ia % ib);
  } else if (a > 0 && b > 0 && a < 9007199254740992.0 && b < 9007199254740992.0) {
    int64_t ia = (int64_t)a;
    int64_t ib = (int64_t)b;
    if ((double)ia == a && (double)ib == b) return (double)(ia % ib);
  }
  return std::fmod(a, b);
}

// Range iterate(_) for a number or null iterator, as the core primitive
// computes it.
static inline Value rangeIterate(const ObjRange* range, Value iterator) {
  if (range->from == range->to && !range->isInclusive) return FALSE_VAL;
  if (IS_NULL(iterator)) return NUM_VAL(range->from);
  double value = AS_NUM(iterator);
  if (range->from < range->to) {
    value++;
    if (value > range->to) return FALSE_VAL;
  } else {
    value--;
    if (value < range->to) return FALSE_VAL;
  }
  if (!range->isInclusive && value == range->to) return FALSE_VAL;
  return NUM_VAL(value);
}

// List iterate(_) for a null iterator or a whole-number index inside the
// list; UNDEFINED_VAL for every other iterator, which the core primitive
// handles (and may refuse).
static inline Value listIterate(const ObjList* list, Value iterator) {
  if (IS_NULL(iterator)) return list->elements.count == 0 ? FALSE_VAL : NUM_VAL(0);
  if (!IS_NUM(iterator)) return UNDEFINED_VAL;
  double index = AS_NUM(iterator);
  if (!(index >= 0 && index < list->elements.count)) return UNDEFINED_VAL;
  if (index != (double)(int32_t)index) return UNDEFINED_VAL;
  return index >= list->elements.count - 1 ? FALSE_VAL : NUM_VAL(index + 1);
}

// The step of a loop over a map's keys or values (a MapKeySequence or
// MapValueSequence, not a subclass): the next slot and its key or value, as
// the sequence's iterate(_) and iteratorValue(_) give them. UNDEFINED_VAL
// when the sequence holds no map, the map's table has changes waiting (the
// methods bring it in step, which may allocate) or the iterator is not null
// or a whole number inside the table: the methods handle those.
static inline Value mapSequenceIterate(Obj* sequence, bool keys, Value iterator, Value* element) {
  const Value held = ((ObjInstance*)sequence)->fields[0];
  if (!IS_MAP(held)) return UNDEFINED_VAL;
  const ObjMap* map = AS_MAP(held);
  if (wrenMapTableWaits(map)) return UNDEFINED_VAL;
  uint32_t from = 0;
  if (!IS_NULL(iterator)) {
    if (!IS_NUM(iterator)) return UNDEFINED_VAL;
    const double at = AS_NUM(iterator);
    if (!(at >= 0 && at < map->capacity) || at != (double)(uint32_t)at) return UNDEFINED_VAL;
    from = (uint32_t)at + 1;
  }
  if (map->count == 0) return FALSE_VAL;
  const Value next = wrenMapIterateFrom(map, from);
  if (IS_NUM(next)) {
    const uint32_t entry = wrenMapSlotEntry(map, (uint32_t)AS_NUM(next));
    *element = keys ? wrenMapEntryKey(map, entry) : map->values[entry];
  }
  return next;
}

// A whole-number index inside the list, or -1.
static inline int32_t listWholeIndex(const ObjList* list, Value index) {
  if (!IS_NUM(index)) return -1;
  double at = AS_NUM(index);
  if (!(at >= 0 && at < list->elements.count)) return -1;
  int32_t whole = (int32_t)at;
  return at == (double)whole ? whole : -1;
}

// The element at a whole-number index inside the list, or UNDEFINED_VAL.
static inline Value listElementAt(const ObjList* list, Value index) {
  const int32_t at = listWholeIndex(list, index);
  return at >= 0 ? list->elements.data[at] : UNDEFINED_VAL;
}

static_assert(QUICK_CALL_1_ADD - QUICK_CALL_1_METHOD == WREN_INLINE_NUM_PLUS &&
                  QUICK_CALL_1_NEQ - QUICK_CALL_1_METHOD == WREN_INLINE_NUM_NEQ &&
                  QUICK_CALL_1_ITERATE - QUICK_CALL_1_METHOD == WREN_INLINE_ITERATE &&
                  QUICK_CALL_1_LIST_ADD_CORE - QUICK_CALL_1_METHOD == WREN_INLINE_LIST_ADD_CORE &&
                  QUICK_CALL_1_SUBSCRIPT - QUICK_CALL_1_METHOD == WREN_INLINE_SUBSCRIPT &&
                  QUICK_CALL_1_MAP_REMOVE - QUICK_CALL_1_METHOD == WREN_INLINE_MAP_REMOVE,
              "the quickened one-argument calls follow the inline operations");
static_assert(QUICK_CONSTANT_NEQ - QUICK_CONSTANT_ADD == WREN_INLINE_NUM_NEQ - WREN_INLINE_NUM_PLUS,
              "the quickened constant operands follow the number operations");

// The symbol of the one-argument call at `at`, or -1.
static int call1SymbolAt(ObjFn* fn, int at) {
  if (at + 2 >= fn->code.count || wrenBaseCode(fn->code.data[at]) != CODE_CALL_1) return -1;
  return readShortAt(fn->code.data + at + 1);
}

static uint8_t inlineOpOf(WrenVM* vm, int symbol) {
  return symbol >= 0 && symbol < 256 ? vm->inlineOps[symbol] : (uint8_t)WREN_INLINE_NONE;
}

void wrenQuickenFunction(WrenVM* vm, ObjFn* fn) {
  uint8_t* code = fn->code.data;
  int count = fn->code.count;
  int ip = 0;
  while (ip < count) {
    uint8_t byte = code[ip];
    Code instruction = wrenBaseCode(byte);
    if (instruction == CODE_END || instruction == CODE_COUNT) return;
    int length = 1 + wrenGetByteCountForArguments(code, fn->constants.data, ip);
    if (ip + length > count) return;

    if (byte == CODE_CALL_1) {
      uint8_t op = inlineOpOf(vm, readShortAt(code + ip + 1));
      if (op > WREN_INLINE_MAP_REMOVE) op = WREN_INLINE_NONE;  // not a one-argument operation
      code[ip] = (uint8_t)(QUICK_CALL_1_METHOD + op);
    } else if (byte == CODE_CALL_2) {
      if (inlineOpOf(vm, readShortAt(code + ip + 1)) == WREN_INLINE_SUBSCRIPT_SETTER) {
        code[ip] = (uint8_t)QUICK_CALL_2_SUBSCRIPT_SETTER;
      }
    } else if (byte == CODE_CONSTANT) {
      // A number constant as the right operand of a number operator.
      Value constant = fn->constants.data[readShortAt(code + ip + 1)];
      uint8_t op = inlineOpOf(vm, call1SymbolAt(fn, ip + 3));
      if (IS_NUM(constant) && op >= WREN_INLINE_NUM_PLUS && op <= WREN_INLINE_NUM_NEQ) {
        code[ip] = (uint8_t)(QUICK_CONSTANT_ADD + (op - WREN_INLINE_NUM_PLUS));
      }
    } else if (byte >= CODE_LOAD_LOCAL_0 && byte <= CODE_LOAD_LOCAL_8 && ip + 15 <= count) {
      // The head of a `for` loop over the sequence in local a with its
      // iterator in local b:
      //   0 LOAD_LOCAL_a  1 LOAD_LOCAL_b  2 CALL_1 iterate(_)  5 STORE_LOCAL b
      //   7 JUMP_IF exit  10 LOAD_LOCAL_a  11 LOAD_LOCAL_b  12 CALL_1 iteratorValue(_)
      const uint8_t* at = code + ip;
      uint8_t b = at[1];
      if (b >= CODE_LOAD_LOCAL_0 && b <= CODE_LOAD_LOCAL_8 && at[5] == CODE_STORE_LOCAL &&
          at[6] == b - CODE_LOAD_LOCAL_0 && at[7] == CODE_JUMP_IF && at[10] == byte && at[11] == b &&
          inlineOpOf(vm, call1SymbolAt(fn, ip + 2)) == WREN_INLINE_ITERATE &&
          inlineOpOf(vm, call1SymbolAt(fn, ip + 12)) == WREN_INLINE_ITERATOR_VALUE) {
        code[ip] = (uint8_t)(QUICK_FOR_IN_0 + (byte - CODE_LOAD_LOCAL_0));
      }
    }
    ip += length;
  }
}

static WrenInterpretResult runInterpreter(WrenVM* vm, ObjFiber* fiber);

WrenInterpretResult wrenRunInterpreter(WrenVM* vm, ObjFiber* fiber) {
  vm->fiber = fiber;
  fiber->state = FIBER_ROOT;
  wrenMarkCallChain(fiber, true);
  WrenInterpretResult result = runInterpreter(vm, fiber);
  // An error caught in this run and raised in a later one is a new error.
  vm->caughtError.error = NULL_VAL;
  // The next run starts a chain of its own: whatever still waits here stays
  // callable as it would be from outside this run.
  if (vm->fiber != nullptr) wrenMarkCallChain(vm->fiber, false);
  return result;
}

static WrenInterpretResult runInterpreter(WrenVM* vm, ObjFiber* fiber) {

  // The running frame's state lives in locals while instructions run. The
  // frame is always the fiber's top one. The stack top (sp) is written back
  // to the fiber (SYNC) and the instruction pointer to the frame
  // (STORE_FRAME) before anything that reads them: calls out, allocations
  // (the collector scans up to the fiber's top and memory events name the
  // current line) and fiber switches.
  CallFrame* frame;
  Value* stackStart;
  uint8_t* ip;
  ObjFn* fn;
  Value* sp;

#define PUSH(value) (*sp++ = (value))
#define POP() (*(--sp))
#define DROP() (sp--)
#define PEEK() (*(sp - 1))
#define PEEK2() (*(sp - 2))
#define SYNC() (fiber->stackTop = sp)
#define READ_BYTE() (*ip++)
#define READ_SHORT() (ip += 2, readShortAt(ip - 2))
#define STORE_FRAME() (frame->ip = ip, fiber->stackTop = sp)
#define LOAD_FRAME()                                  \
  do {                                                \
    frame = &fiber->frames[fiber->numFrames - 1];     \
    stackStart = frame->stackStart;                   \
    ip = frame->ip;                                   \
    fn = frame->closure->fn;                          \
    sp = fiber->stackTop;                             \
  } while (false)
#define RUNTIME_ERROR()                                  \
  do {                                                   \
    STORE_FRAME();                                       \
    runtimeError(vm);                                    \
    if (vm->fiber == nullptr) return WREN_RESULT_RUNTIME_ERROR; \
    fiber = vm->fiber;                                   \
    if (fiber->numFrames == 0) return WREN_RESULT_RUNTIME_ERROR; \
    LOAD_FRAME();                                        \
    DISPATCH();                                          \
  } while (false)

  // Raises the running fiber's error when the fiber's own top is already
  // current (after a call out).
#define RAISE_ERROR()                                    \
  do {                                                   \
    runtimeError(vm);                                    \
    if (vm->fiber == nullptr) return WREN_RESULT_RUNTIME_ERROR; \
    fiber = vm->fiber;                                   \
    if (fiber->numFrames == 0) return WREN_RESULT_RUNTIME_ERROR; \
    LOAD_FRAME();                                        \
    DISPATCH();                                          \
  } while (false)

  static void* const dispatchTable[] = {
#define WREN_OPCODE_LABEL(name, effect, operands) &&code_##name,
      WREN_OPCODES(WREN_OPCODE_LABEL)
#undef WREN_OPCODE_LABEL
#define WREN_QUICK_LABEL(name, base) &&code_##name,
      WREN_QUICK_OPCODES(WREN_QUICK_LABEL)
#undef WREN_QUICK_LABEL
  };
  static_assert(sizeof(dispatchTable) / sizeof(dispatchTable[0]) == QUICK_END_, "one label per code");
#define DISPATCH() goto* dispatchTable[*ip++]

  Value* args;

  LOAD_FRAME();
  DISPATCH();

code_LOAD_LOCAL_0:
  PUSH(stackStart[0]);
  DISPATCH();
code_LOAD_LOCAL_1:
  PUSH(stackStart[1]);
  DISPATCH();
code_LOAD_LOCAL_2:
  PUSH(stackStart[2]);
  DISPATCH();
code_LOAD_LOCAL_3:
  PUSH(stackStart[3]);
  DISPATCH();
code_LOAD_LOCAL_4:
  PUSH(stackStart[4]);
  DISPATCH();
code_LOAD_LOCAL_5:
  PUSH(stackStart[5]);
  DISPATCH();
code_LOAD_LOCAL_6:
  PUSH(stackStart[6]);
  DISPATCH();
code_LOAD_LOCAL_7:
  PUSH(stackStart[7]);
  DISPATCH();
code_LOAD_LOCAL_8:
  PUSH(stackStart[8]);
  DISPATCH();

code_LOAD_LOCAL:
  PUSH(stackStart[READ_BYTE()]);
  DISPATCH();

code_LOAD_FIELD_THIS: {
  uint8_t field = READ_BYTE();
  PUSH(AS_INSTANCE(stackStart[0])->fields[field]);
  DISPATCH();
}

code_POP:
  DROP();
  DISPATCH();

code_NULL:
  PUSH(NULL_VAL);
  DISPATCH();

code_FALSE:
  PUSH(FALSE_VAL);
  DISPATCH();

code_TRUE:
  PUSH(TRUE_VAL);
  DISPATCH();

code_STORE_LOCAL:
  stackStart[READ_BYTE()] = PEEK();
  // A store that only feeds a POP (an assignment statement) drops the value
  // here.
  if (*ip == CODE_POP) {
    ip++;
    DROP();
  }
  DISPATCH();

code_CONSTANT:
  PUSH(fn->constants.data[READ_SHORT()]);
  DISPATCH();

  // A number constant as the right operand of a number operator: with a
  // number on the left the operator runs here and its call is skipped;
  // otherwise the constant is pushed and the call runs.
#define CONSTANT_ARITHMETIC(name, expression)                  \
  code_CONSTANT_##name: {                                      \
    Value constant = fn->constants.data[READ_SHORT()];         \
    Value left = sp[-1];                                       \
    if (WREN_LIKELY(IS_NUM(left))) {                           \
      double a = AS_NUM(left);                                 \
      double b = AS_NUM(constant);                             \
      sp[-1] = NUM_VAL(expression);                            \
      ip += 3;                                                 \
      DISPATCH();                                              \
    }                                                          \
    PUSH(constant);                                            \
    DISPATCH();                                                \
  }
  // A comparison that a JUMP_IF consumes right away branches directly.
#define CONSTANT_COMPARISON(name, op)                          \
  code_CONSTANT_##name: {                                      \
    Value constant = fn->constants.data[READ_SHORT()];         \
    Value left = sp[-1];                                       \
    if (WREN_LIKELY(IS_NUM(left))) {                           \
      bool holds = AS_NUM(left) op AS_NUM(constant);           \
      ip += 3;                                                 \
      if (*ip == CODE_JUMP_IF) {                               \
        uint16_t offset = readShortAt(ip + 1);                 \
        ip += 3;                                               \
        sp--;                                                  \
        if (!holds) ip += offset;                              \
        DISPATCH();                                            \
      }                                                        \
      sp[-1] = BOOL_VAL(holds);                                \
      DISPATCH();                                              \
    }                                                          \
    PUSH(constant);                                            \
    DISPATCH();                                                \
  }

  // The Num operators with an inline form, each with how it computes.
#define NUM_OPERATORS(ARITHMETIC, COMPARISON) \
  ARITHMETIC(ADD, a + b)                      \
  ARITHMETIC(SUBTRACT, a - b)                 \
  ARITHMETIC(MULTIPLY, a * b)                 \
  ARITHMETIC(DIVIDE, a / b)                   \
  ARITHMETIC(MOD, numMod(a, b))               \
  COMPARISON(LT, <)                           \
  COMPARISON(GT, >)                           \
  COMPARISON(LTE, <=)                         \
  COMPARISON(GTE, >=)                         \
  COMPARISON(EQ, ==)                          \
  COMPARISON(NEQ, !=)

  NUM_OPERATORS(CONSTANT_ARITHMETIC, CONSTANT_COMPARISON)
#undef CONSTANT_ARITHMETIC
#undef CONSTANT_COMPARISON

  // The head of a `for` loop over a Range, or over a List with a whole-number
  // iterator: iterate, store the iterator, leave the loop when it is false,
  // push the element. Anything else runs the original instructions.
code_FOR_IN_0:
code_FOR_IN_1:
code_FOR_IN_2:
code_FOR_IN_3:
code_FOR_IN_4:
code_FOR_IN_5:
code_FOR_IN_6:
code_FOR_IN_7:
code_FOR_IN_8: {
  uint8_t* start = ip - 1;
  Value sequence = stackStart[start[0] - QUICK_FOR_IN_0];
  if (IS_OBJ(sequence)) {
    int iteratorSlot = start[6];
    Value iterator = stackStart[iteratorSlot];
    Obj* obj = AS_OBJ(sequence);
    Value next = UNDEFINED_VAL;
    Value element = NULL_VAL;
    if (obj->type == OBJ_RANGE) {
      if (IS_NUM(iterator) || IS_NULL(iterator)) {
        next = rangeIterate((ObjRange*)obj, iterator);
        element = next;
      }
    } else if (obj->type == OBJ_LIST) {
      ObjList* list = (ObjList*)obj;
      next = listIterate(list, iterator);
      if (IS_NUM(next)) element = list->elements.data[(int32_t)AS_NUM(next)];
    } else if (obj->type == OBJ_INSTANCE &&
               (obj->classObj == vm->mapKeySequenceClass || obj->classObj == vm->mapValueSequenceClass)) {
      next = mapSequenceIterate(obj, obj->classObj == vm->mapKeySequenceClass, iterator, &element);
    }
    if (!IS_UNDEFINED(next)) {
      stackStart[iteratorSlot] = next;
      if (IS_FALSE(next)) {
        ip = start + 10 + readShortAt(start + 8);
        DISPATCH();
      }
      PUSH(element);
      ip = start + 15;
      DISPATCH();
    }
  }
  PUSH(sequence);
  DISPATCH();
}

  {
    int numArgs;
    int symbol;
    ObjClass* classObj;
    Method* method;

  code_CALL_1: {
    // Only code that was never quickened (call stubs) gets here: it takes
    // the quickened path of its symbol.
    static void* const call1Targets[] = {
        &&code_CALL_1_METHOD,   &&code_CALL_1_ADD,      &&code_CALL_1_SUBTRACT,       &&code_CALL_1_MULTIPLY,
        &&code_CALL_1_DIVIDE,   &&code_CALL_1_MOD,      &&code_CALL_1_LT,             &&code_CALL_1_GT,
        &&code_CALL_1_LTE,      &&code_CALL_1_GTE,      &&code_CALL_1_EQ,             &&code_CALL_1_NEQ,
        &&code_CALL_1_ITERATE,  &&code_CALL_1_ITERATOR_VALUE, &&code_CALL_1_LIST_ADD, &&code_CALL_1_LIST_ADD_CORE,
        &&code_CALL_1_SUBSCRIPT, &&code_CALL_1_MAP_REMOVE, &&code_CALL_1_METHOD,
    };
    static_assert(sizeof(call1Targets) / sizeof(call1Targets[0]) == WREN_INLINE_SUBSCRIPT_SETTER + 1,
                  "one target per inline operation");
    goto* call1Targets[inlineOpOf(vm, readShortAt(ip))];
  }

    // Ends a one-argument call run inline: its answer takes the receiver's
    // place and the call's operand is stepped over.
#define ANSWER_CALL_1(value) \
  do {                       \
    sp[-2] = (value);        \
    sp--;                    \
    ip += 2;                 \
    DISPATCH();              \
  } while (false)

  code_CALL_1_METHOD:
    symbol = READ_SHORT();
    numArgs = 2;
    args = sp - 2;
    classObj = wrenGetClassInline(vm, args[0]);
    goto completeCall;

    // Core number operators on two numbers run here; any other operands
    // call the method.
#define CALL_1_ARITHMETIC(name, expression)                    \
  code_CALL_1_##name: {                                        \
    Value left = sp[-2];                                       \
    Value right = sp[-1];                                      \
    if (WREN_LIKELY(IS_NUM(left) && IS_NUM(right))) {          \
      double a = AS_NUM(left);                                 \
      double b = AS_NUM(right);                                \
      ANSWER_CALL_1(NUM_VAL(expression));                      \
    }                                                          \
    goto code_CALL_1_METHOD;                                   \
  }
#define CALL_1_COMPARISON(name, op)                            \
  code_CALL_1_##name: {                                        \
    Value left = sp[-2];                                       \
    Value right = sp[-1];                                      \
    if (WREN_LIKELY(IS_NUM(left) && IS_NUM(right))) {          \
      bool holds = AS_NUM(left) op AS_NUM(right);              \
      ip += 2;                                                 \
      if (*ip == CODE_JUMP_IF) {                               \
        uint16_t offset = readShortAt(ip + 1);                 \
        ip += 3;                                               \
        sp -= 2;                                               \
        if (!holds) ip += offset;                              \
        DISPATCH();                                            \
      }                                                        \
      sp[-2] = BOOL_VAL(holds);                                \
      sp--;                                                    \
      DISPATCH();                                              \
    }                                                          \
    goto code_CALL_1_METHOD;                                   \
  }

    NUM_OPERATORS(CALL_1_ARITHMETIC, CALL_1_COMPARISON)
#undef NUM_OPERATORS
#undef CALL_1_ARITHMETIC
#undef CALL_1_COMPARISON

  code_CALL_1_ITERATE: {
    Value receiver = sp[-2];
    if (IS_OBJ(receiver)) {
      Value iterator = sp[-1];
      Obj* obj = AS_OBJ(receiver);
      Value next = UNDEFINED_VAL;
      if (obj->type == OBJ_RANGE) {
        if (IS_NUM(iterator) || IS_NULL(iterator)) next = rangeIterate((ObjRange*)obj, iterator);
      } else if (obj->type == OBJ_LIST) {
        next = listIterate((ObjList*)obj, iterator);
      }
      if (!IS_UNDEFINED(next)) ANSWER_CALL_1(next);
    }
    goto code_CALL_1_METHOD;
  }

  code_CALL_1_ITERATOR_VALUE: {
    Value receiver = sp[-2];
    if (IS_OBJ(receiver)) {
      Obj* obj = AS_OBJ(receiver);
      Value element = UNDEFINED_VAL;
      if (obj->type == OBJ_RANGE) {
        element = sp[-1];
      } else if (obj->type == OBJ_LIST) {
        element = listElementAt((ObjList*)obj, sp[-1]);
      }
      if (!IS_UNDEFINED(element)) ANSWER_CALL_1(element);
    }
    goto code_CALL_1_METHOD;
  }

    // Appending to a list with room left needs no allocation. add(_)
    // answers the element, addCore_(_) the list.
  code_CALL_1_LIST_ADD:
  code_CALL_1_LIST_ADD_CORE: {
    Value receiver = sp[-2];
    if (IS_OBJ(receiver) && AS_OBJ(receiver)->type == OBJ_LIST) {
      ValueBuffer* elements = &((ObjList*)AS_OBJ(receiver))->elements;
      if (elements->count < elements->capacity) {
        elements->data[elements->count++] = sp[-1];
        if (ip[-1] == QUICK_CALL_1_LIST_ADD) sp[-2] = sp[-1];
        sp--;
        ip += 2;
        DISPATCH();
      }
    }
    goto code_CALL_1_METHOD;
  }

    // Reading a Map or a List at a number: a map answers null for a key it
    // does not hold; a list element needs a whole index inside the list
    // (anything else, negative indices included, goes to the method).
  code_CALL_1_SUBSCRIPT: {
    Value receiver = sp[-2];
    Value key = sp[-1];
    if (IS_OBJ(receiver) && IS_NUM(key)) {
      Obj* obj = AS_OBJ(receiver);
      Value element = UNDEFINED_VAL;
      if (obj->type == OBJ_MAP) {
        element = wrenMapGet((ObjMap*)obj, key);
        if (IS_UNDEFINED(element)) element = NULL_VAL;
      } else if (obj->type == OBJ_LIST) {
        element = listElementAt((ObjList*)obj, key);
      }
      if (!IS_UNDEFINED(element)) ANSWER_CALL_1(element);
    }
    goto code_CALL_1_METHOD;
  }

    // Removing a number key from a Map; the call answers the removed value
    // or null. Squeezing the entries or shrinking the table reallocates, so
    // the stack is in step first.
  code_CALL_1_MAP_REMOVE: {
    Value receiver = sp[-2];
    Value key = sp[-1];
    if (IS_OBJ(receiver) && IS_NUM(key) && AS_OBJ(receiver)->type == OBJ_MAP) {
      STORE_FRAME();
      ANSWER_CALL_1(wrenMapRemoveKey(vm, (ObjMap*)AS_OBJ(receiver), key));
    }
    goto code_CALL_1_METHOD;
  }

    // Storing into a Map or a List at a number; the call answers the value.
    // A map that must grow may collect, so the stack is in step first; a
    // refused growth goes to the method, which reports it.
  code_CALL_2_SUBSCRIPT_SETTER: {
    Value receiver = sp[-3];
    Value key = sp[-2];
    if (IS_OBJ(receiver) && IS_NUM(key)) {
      Obj* obj = AS_OBJ(receiver);
      bool stored = false;
      if (obj->type == OBJ_MAP) {
        stored = wrenMapSetInRun((ObjMap*)obj, key, sp[-1]);
        if (!stored) {
          STORE_FRAME();
          stored = wrenMapTrySet(vm, (ObjMap*)obj, key, sp[-1]);
        }
      } else if (obj->type == OBJ_LIST) {
        ObjList* list = (ObjList*)obj;
        const int32_t at = listWholeIndex(list, key);
        if (at >= 0) {
          list->elements.data[at] = sp[-1];
          stored = true;
        }
      }
      if (stored) {
        sp[-3] = sp[-1];
        sp -= 2;
        ip += 2;
        DISPATCH();
      }
    }
    symbol = READ_SHORT();
    numArgs = 3;
    args = sp - 3;
    classObj = wrenGetClassInline(vm, args[0]);
    goto completeCall;
  }

  code_CALL_0:
  code_CALL_2:
  code_CALL_3:
  code_CALL_4:
  code_CALL_5:
  code_CALL_6:
  code_CALL_7:
  code_CALL_8:
  code_CALL_9:
  code_CALL_10:
  code_CALL_11:
  code_CALL_12:
  code_CALL_13:
  code_CALL_14:
  code_CALL_15:
  code_CALL_16:
    numArgs = ip[-1] - CODE_CALL_0 + 1;
    symbol = READ_SHORT();
    args = sp - numArgs;
    classObj = wrenGetClassInline(vm, args[0]);
    goto completeCall;

  code_SUPER_0:
  code_SUPER_1:
  code_SUPER_2:
  code_SUPER_3:
  code_SUPER_4:
  code_SUPER_5:
  code_SUPER_6:
  code_SUPER_7:
  code_SUPER_8:
  code_SUPER_9:
  code_SUPER_10:
  code_SUPER_11:
  code_SUPER_12:
  code_SUPER_13:
  code_SUPER_14:
  code_SUPER_15:
  code_SUPER_16:
    numArgs = ip[-1] - CODE_SUPER_0 + 1;
    symbol = READ_SHORT();
    args = sp - numArgs;
    {
      Value superclass = fn->constants.data[READ_SHORT()];
      classObj = IS_CLASS(superclass) ? AS_CLASS(superclass) : nullptr;
    }
    goto completeCall;

  completeCall:
    if (WREN_UNLIKELY(classObj == nullptr || symbol >= classObj->methods.count ||
                      (method = &classObj->methods.data[symbol])->type == METHOD_NONE)) {
      STORE_FRAME();
      if (classObj == nullptr) {
        fiber->error = wrenStringFormat(vm, "Value does not implement '$'.", vm->methodNames.data[symbol]->value);
      } else {
        methodNotFound(vm, classObj, symbol);
      }
      RUNTIME_ERROR();
    }

    // Calls of methods written in Wren come first: they are the common case.
    if (WREN_LIKELY(method->type == METHOD_BLOCK)) {
      frame->ip = ip;
      if (STEP_CHECKED(vm)) {
        SYNC();
        if (!takeStep(vm, fiber)) RUNTIME_ERROR();
      }
      ObjClosure* closure = method->as.closure;
      ObjFn* callee = closure->fn;
      if (WREN_LIKELY(fiber->numFrames < fiber->frameCapacity &&
                      (sp - fiber->stack) + callee->maxSlots <= fiber->stackCapacity)) {
        // Room for the frame and its slots: no growth, no reallocation.
        frame = &fiber->frames[fiber->numFrames++];
        ip = callee->code.data;
        frame->ip = ip;
        frame->closure = closure;
        frame->stackStart = args;
        stackStart = args;
        fn = callee;
        DISPATCH();
      }
      SYNC();
      if (!wrenPushCallFrame(vm, fiber, closure, args)) RUNTIME_ERROR();
      LOAD_FRAME();
      DISPATCH();
    }

    switch (method->type) {
      case METHOD_PRIMITIVE:
        STORE_FRAME();
        if (method->as.primitive(vm, args)) {
          sp -= numArgs - 1;
        } else {
          if (vm->fiber == nullptr) return WREN_RESULT_SUCCESS;
          fiber = vm->fiber;
          if (wrenHasError(fiber)) RAISE_ERROR();
          // A fiber switched to must still have code to run.
          if (fiber->numFrames == 0) return WREN_RESULT_SUCCESS;
          LOAD_FRAME();
        }
        break;

      case METHOD_FUNCTION_CALL:
        STORE_FRAME();
        if (STEP_CHECKED(vm) && !takeStep(vm, fiber)) RUNTIME_ERROR();
        if (numArgs - 1 < AS_CLOSURE(args[0])->fn->arity) {
          fiber->error = wrenNewString(vm, "Function expects more arguments.");
          RUNTIME_ERROR();
        }
        method->as.primitive(vm, args);
        if (wrenHasError(fiber)) RAISE_ERROR();
        LOAD_FRAME();
        break;

      case METHOD_FOREIGN:
        STORE_FRAME();
        callForeign(vm, fiber, method->as.foreign, numArgs);
        if (wrenHasError(fiber)) RAISE_ERROR();
        LOAD_FRAME();
        break;

      case METHOD_BLOCK:  // handled above
      case METHOD_NONE:
        break;
    }
    DISPATCH();
  }

code_LOAD_UPVALUE:
  PUSH(*frame->closure->upvalues[READ_BYTE()]->value);
  DISPATCH();

code_STORE_UPVALUE:
  *frame->closure->upvalues[READ_BYTE()]->value = PEEK();
  DISPATCH();

code_LOAD_MODULE_VAR:
  PUSH(fn->module->variables.data[READ_SHORT()]);
  DISPATCH();

code_STORE_MODULE_VAR:
  fn->module->variables.data[READ_SHORT()] = PEEK();
  if (*ip == CODE_POP) {
    ip++;
    DROP();
  }
  DISPATCH();

code_STORE_FIELD_THIS: {
  uint8_t field = READ_BYTE();
  AS_INSTANCE(stackStart[0])->fields[field] = PEEK();
  DISPATCH();
}

code_LOAD_FIELD: {
  uint8_t field = READ_BYTE();
  Value receiver = POP();
  PUSH(AS_INSTANCE(receiver)->fields[field]);
  DISPATCH();
}

code_STORE_FIELD: {
  uint8_t field = READ_BYTE();
  Value receiver = POP();
  AS_INSTANCE(receiver)->fields[field] = PEEK();
  DISPATCH();
}

code_JUMP: {
  uint16_t offset = READ_SHORT();
  ip += offset;
  DISPATCH();
}

code_LOOP: {
  uint16_t offset = READ_SHORT();
  ip -= offset;
  if (STEP_CHECKED(vm)) {
    STORE_FRAME();
    if (!takeStep(vm, fiber)) RUNTIME_ERROR();
  }
  DISPATCH();
}

code_JUMP_IF: {
  uint16_t offset = READ_SHORT();
  Value condition = POP();
  if (IS_FALSY(condition)) ip += offset;
  DISPATCH();
}

code_AND: {
  uint16_t offset = READ_SHORT();
  if (IS_FALSY(PEEK())) {
    ip += offset;
  } else {
    DROP();
  }
  DISPATCH();
}

code_OR: {
  uint16_t offset = READ_SHORT();
  if (IS_FALSY(PEEK())) {
    DROP();
  } else {
    ip += offset;
  }
  DISPATCH();
}

code_CLOSE_UPVALUE:
  closeUpvalues(fiber, sp - 1);
  DROP();
  DISPATCH();

code_RETURN: {
  Value result = sp[-1];
  if (fiber->openUpvalues != nullptr) closeUpvalues(fiber, stackStart);

  if (WREN_LIKELY(fiber->numFrames > 1)) {
    // Back to the calling frame of the same fiber, the one below this.
    fiber->numFrames--;
    stackStart[0] = result;
    sp = stackStart + 1;
    frame--;
    stackStart = frame->stackStart;
    ip = frame->ip;
    fn = frame->closure->fn;
    DISPATCH();
  }
  fiber->numFrames = 0;
  fiber->inCallChain = false;

  // The fiber is done: back to its caller, or out of the run loop.
  if (fiber->caller == nullptr) {
    fiber->stack[0] = result;
    fiber->stackTop = fiber->stack + 1;
    return WREN_RESULT_SUCCESS;
  }
  ObjFiber* resumingFiber = fiber->caller;
  fiber->stackTop = sp - 1;
  fiber->caller = nullptr;
  fiber = resumingFiber;
  vm->fiber = resumingFiber;
  fiber->stackTop[-1] = result;
  if (fiber->numFrames == 0) return WREN_RESULT_SUCCESS;
  LOAD_FRAME();
  DISPATCH();
}

code_CONSTRUCT:
  STORE_FRAME();
  stackStart[0] = wrenNewInstance(vm, AS_CLASS(stackStart[0]));
  DISPATCH();

code_FOREIGN_CONSTRUCT:
  STORE_FRAME();
  createForeign(vm, fiber, stackStart);
  if (wrenHasError(fiber)) RAISE_ERROR();
  LOAD_FRAME();
  DISPATCH();

code_CLOSURE: {
  ObjFn* function = AS_FN(fn->constants.data[READ_SHORT()]);
  STORE_FRAME();
  ObjClosure* closure = wrenNewClosure(vm, function);
  PUSH(OBJ_VAL(closure));
  // The closure is on the stack before its upvalues are allocated.
  SYNC();

  for (int i = 0; i < function->numUpvalues; i++) {
    uint8_t isLocal = READ_BYTE();
    uint8_t index = READ_BYTE();
    if (isLocal) {
      closure->upvalues[i] = captureUpvalue(vm, fiber, frame->stackStart + index);
    } else {
      closure->upvalues[i] = frame->closure->upvalues[index];
    }
  }
  DISPATCH();
}

code_CLASS:
code_FOREIGN_CLASS: {
  bool isForeign = ip[-1] == CODE_FOREIGN_CLASS;
  int numFields = isForeign ? -1 : READ_BYTE();
  STORE_FRAME();
  Value name = PEEK2();
  Value superclass = PEEK();
  ObjClass* classObj = wrenCreateClass(vm, AS_STRING(name), superclass, numFields, isForeign, fn->module);
  if (classObj == nullptr) RUNTIME_ERROR();
  DROP();
  sp[-1] = OBJ_VAL(classObj);
  DISPATCH();
}

code_END_CLASS: {
  ObjClass* classObj = AS_CLASS(PEEK());
  classObj->attributes = PEEK2();
  DROP();
  DROP();
  DISPATCH();
}

code_METHOD_INSTANCE:
code_METHOD_STATIC: {
  bool isStatic = ip[-1] == CODE_METHOD_STATIC;
  uint16_t symbol = READ_SHORT();
  STORE_FRAME();
  ObjClass* classObj = AS_CLASS(PEEK());
  Value method = PEEK2();
  bindMethod(vm, isStatic, symbol, fn->module, classObj, method);
  if (wrenHasError(fiber)) RUNTIME_ERROR();
  DROP();
  DROP();
  DISPATCH();
}

code_END_MODULE:
  vm->lastModule = fn->module;
  PUSH(NULL_VAL);
  DISPATCH();

code_IMPORT_MODULE: {
  Value name = fn->constants.data[READ_SHORT()];
  STORE_FRAME();
  Value result = wrenImportModule(vm, name);
  if (wrenHasError(fiber)) RUNTIME_ERROR();
  PUSH(result);
  SYNC();
  if (IS_CLOSURE(result)) {
    if (!wrenPushCallFrame(vm, fiber, AS_CLOSURE(result), fiber->stackTop - 1)) RUNTIME_ERROR();
    LOAD_FRAME();
  } else if (IS_MODULE(result)) {
    vm->lastModule = AS_MODULE(result);
  }
  DISPATCH();
}

code_IMPORT_VARIABLE: {
  Value variable = fn->constants.data[READ_SHORT()];
  STORE_FRAME();
  ObjModule* module = vm->lastModule;
  Value result = UNDEFINED_VAL;
  if (module != nullptr) result = wrenFindVariable(vm, module, AS_CSTRING(variable));
  if (IS_UNDEFINED(result)) {
    Value moduleName = module != nullptr && module->name != nullptr ? OBJ_VAL(module->name) : NULL_VAL;
    if (IS_NULL(moduleName)) {
      fiber->error = wrenStringFormat(vm, "Could not find a variable named '@' in module '$'.", variable, "");
    } else {
      fiber->error =
          wrenStringFormat(vm, "Could not find a variable named '@' in module '@'.", variable, moduleName);
    }
    RUNTIME_ERROR();
  }
  PUSH(result);
  DISPATCH();
}

code_RESERVED_77:
  ip += 6;
  DISPATCH();

code_END:
  // Never reached: every function ends with RETURN before END.
  return WREN_RESULT_RUNTIME_ERROR;

#undef PUSH
#undef POP
#undef DROP
#undef PEEK
#undef PEEK2
#undef SYNC
#undef RAISE_ERROR
#undef READ_BYTE
#undef READ_SHORT
#undef STORE_FRAME
#undef LOAD_FRAME
#undef RUNTIME_ERROR
#undef DISPATCH
}

// ---------------------------------------------------------------------------
// Call stubs.

ObjClosure* wrenMakeCallStub(WrenVM* vm, const char* signature, size_t length, int* numParamsOut) {
  int numParams = 0;
  if (length > 0 && signature[length - 1] == ')') {
    for (size_t i = length - 1; i > 0 && signature[i] != '('; i--) {
      if (signature[i] == '_') numParams++;
    }
  }
  if (length > 0 && signature[0] == '[') {
    for (size_t i = 0; i < length && signature[i] != ']'; i++) {
      if (signature[i] == '_') numParams++;
    }
  }
  if (numParams > MAX_PARAMETERS) numParams = MAX_PARAMETERS;
  if (numParamsOut != nullptr) *numParamsOut = numParams;

  int method = wrenSymbolTableEnsure(vm, &vm->methodNames, signature, length);

  ObjFn* fn = wrenNewFunction(vm, nullptr, numParams + 1);
  wrenPushRoot(vm, &fn->obj);
  ObjClosure* closure = wrenNewClosure(vm, fn);
  wrenPushRoot(vm, &closure->obj);

  ByteBufferWrite(vm, &fn->code, (uint8_t)(CODE_CALL_0 + numParams));
  ByteBufferWrite(vm, &fn->code, (uint8_t)((method >> 8) & 0xff));
  ByteBufferWrite(vm, &fn->code, (uint8_t)(method & 0xff));
  ByteBufferWrite(vm, &fn->code, CODE_RETURN);
  ByteBufferWrite(vm, &fn->code, CODE_END);
  IntBufferFill(vm, &fn->debug->sourceLines, 0, 5);
  wrenFunctionBindName(vm, fn, signature, (int)length);

  wrenPopRoot(vm);
  wrenPopRoot(vm);
  return closure;
}

// The bytecode interpreter: fibers, call frames, stack growth, upvalues,
// method dispatch, runtime errors with their walk to a `try` fiber, and the
// stack-trace report.

#include <cmath>
#include <cstdio>
#include <cstring>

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

void wrenEnsureStack(WrenVM* vm, ObjFiber* fiber, int needed) {
  if (fiber->stackCapacity >= needed) return;

  int capacity = wrenPowerOf2Ceil(needed);
  Value* oldStack = fiber->stack;
  fiber->stack = (Value*)wrenReallocate(vm, fiber->stack, sizeof(Value) * (size_t)fiber->stackCapacity,
                                        sizeof(Value) * (size_t)capacity, nullptr);
  fiber->stackCapacity = capacity;

  if (fiber->stack == oldStack) return;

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
}

void wrenPushCallFrame(WrenVM* vm, ObjFiber* fiber, ObjClosure* closure, Value* stackStart) {
  if (fiber->numFrames >= fiber->frameCapacity) {
    int capacity = fiber->frameCapacity * 2;
    fiber->frames = (CallFrame*)wrenReallocate(vm, fiber->frames, sizeof(CallFrame) * (size_t)fiber->frameCapacity,
                                               sizeof(CallFrame) * (size_t)capacity, "CallFrame");
    fiber->frameCapacity = capacity;
  }

  ptrdiff_t startIndex = stackStart - fiber->stack;
  int height = (int)(fiber->stackTop - fiber->stack);
  wrenEnsureStack(vm, fiber, height + closure->fn->maxSlots);

  CallFrame* frame = &fiber->frames[fiber->numFrames++];
  frame->stackStart = fiber->stack + startIndex;
  frame->closure = closure;
  frame->ip = closure->fn->code.data;
}

// ---------------------------------------------------------------------------
// Upvalues.

static ObjUpvalue* captureUpvalue(WrenVM* vm, ObjFiber* fiber, Value* local) {
  if (fiber->openUpvalues == nullptr) {
    fiber->openUpvalues = wrenNewUpvalue(vm, local);
    return fiber->openUpvalues;
  }

  ObjUpvalue* prevUpvalue = nullptr;
  ObjUpvalue* upvalue = fiber->openUpvalues;
  while (upvalue != nullptr && upvalue->value > local) {
    prevUpvalue = upvalue;
    upvalue = upvalue->next;
  }
  if (upvalue != nullptr && upvalue->value == local) return upvalue;

  ObjUpvalue* createdUpvalue = wrenNewUpvalue(vm, local);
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

void wrenDebugPrintStackTrace(WrenVM* vm, bool skipErrorLine) {
  WrenErrorFn errorFn = vm->config.errorFn;
  if (errorFn == nullptr) return;
  ObjFiber* fiber = vm->fiber;
  if (fiber == nullptr) return;

  if (!skipErrorLine) {
    if (IS_STRING(fiber->error)) {
      const char* module = nullptr;
      int line = -1;
      if (fiber->numFrames > 0) {
        CallFrame* top = &fiber->frames[fiber->numFrames - 1];
        ObjFn* fn = top->closure->fn;
        if (fn->module != nullptr && fn->module->name != nullptr) {
          module = fn->module->name->value;
          line = wrenFrameLine(top);
        }
      }
      errorFn(vm, WREN_ERROR_RUNTIME, module, line, AS_CSTRING(fiber->error));
    } else {
      errorFn(vm, WREN_ERROR_RUNTIME, nullptr, -1, "[error object]");
    }
  }

  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    CallFrame* frame = &fiber->frames[i];
    ObjFn* fn = frame->closure->fn;
    if (fn->module == nullptr || fn->module->name == nullptr) continue;
    const char* name = fn->debug != nullptr && fn->debug->name != nullptr ? fn->debug->name : "";
    errorFn(vm, WREN_ERROR_STACK_TRACE, fn->module->name->value, wrenFrameLine(frame), name);
  }
}

// Walks from the failing fiber along its callers to a `try` fiber. Returns
// with the VM running the fiber that catches the error, or with no fiber
// when nothing catches it (the report is sent then).
static void runtimeError(WrenVM* vm) {
  Value error = vm->fiber->error;
  ObjFiber* current = vm->fiber;
  while (current != nullptr) {
    current->error = error;
    if (current->state == FIBER_TRY && current->caller != nullptr) {
      current->caller->stackTop[-1] = error;
      vm->fiber = current->caller;
      return;
    }
    ObjFiber* caller = current->caller;
    current->caller = nullptr;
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

static void callForeign(WrenVM* vm, ObjFiber* fiber, WrenForeignMethodFn foreign, int numArgs) {
  vm->apiStack = fiber->stackTop - numArgs;
  foreign(vm);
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
  classObj->methods.data[symbol].as.foreign(vm);
  vm->apiStack = nullptr;
}

// Counts one step against the VM's budget. Returns false, with the error
// set, once the budget is spent; it then stays spent.
static bool takeStep(WrenVM* vm, ObjFiber* fiber) {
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

WrenInterpretResult wrenRunInterpreter(WrenVM* vm, ObjFiber* fiber) {
  vm->fiber = fiber;
  fiber->state = FIBER_ROOT;

  CallFrame* frame;
  Value* stackStart;
  uint8_t* ip;
  ObjFn* fn;
  // The stack top lives in a local while instructions run; it is written
  // back to the fiber (SYNC) before anything that reads the fiber's stack:
  // calls out, allocations (the collector scans up to the fiber's top) and
  // fiber switches.
  Value* sp;

#define PUSH(value) (*sp++ = (value))
#define POP() (*(--sp))
#define DROP() (sp--)
#define PEEK() (*(sp - 1))
#define PEEK2() (*(sp - 2))
#define SYNC() (fiber->stackTop = sp)
#define READ_BYTE() (*ip++)
#define READ_SHORT() (ip += 2, (uint16_t)((ip[-2] << 8) | ip[-1]))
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

  static void* dispatchTable[] = {
#define WREN_OPCODE_LABEL(name, effect, operands) &&code_##name,
      WREN_OPCODES(WREN_OPCODE_LABEL)
#undef WREN_OPCODE_LABEL
  };
#define DISPATCH() goto* dispatchTable[instruction = (Code)READ_BYTE()]

  // Shared by the call instructions and the fused number comparisons.
  bool condition;
  Value* args;

  LOAD_FRAME();
  Code instruction;
  DISPATCH();

code_LOAD_LOCAL_0:
code_LOAD_LOCAL_1:
code_LOAD_LOCAL_2:
code_LOAD_LOCAL_3:
code_LOAD_LOCAL_4:
code_LOAD_LOCAL_5:
code_LOAD_LOCAL_6:
code_LOAD_LOCAL_7:
code_LOAD_LOCAL_8:
  PUSH(stackStart[instruction - CODE_LOAD_LOCAL_0]);
  // The right operand of a one-argument call (`a + b`) goes straight on.
  if (*ip == CODE_CALL_1) {
    ip++;
    goto code_CALL_1;
  }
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

code_CONSTANT: {
  Value constant = fn->constants.data[READ_SHORT()];
  if (*ip == CODE_CALL_1) {
    // A number operator with a constant right operand (`n - 1`, `i < 10`)
    // runs here; any other one-argument call goes straight on.
    int callSymbol = (ip[1] << 8) | ip[2];
    if (callSymbol < 256 && IS_NUM(constant) && IS_NUM(sp[-1])) {
      double a = AS_NUM(sp[-1]);
      double b = AS_NUM(constant);
      switch (vm->inlineOps[callSymbol]) {
        case WREN_INLINE_NUM_PLUS: ip += 3; sp[-1] = NUM_VAL(a + b); DISPATCH();
        case WREN_INLINE_NUM_MINUS: ip += 3; sp[-1] = NUM_VAL(a - b); DISPATCH();
        case WREN_INLINE_NUM_MULTIPLY: ip += 3; sp[-1] = NUM_VAL(a * b); DISPATCH();
        case WREN_INLINE_NUM_DIVIDE: ip += 3; sp[-1] = NUM_VAL(a / b); DISPATCH();
        case WREN_INLINE_NUM_MOD: ip += 3; sp[-1] = NUM_VAL(numMod(a, b)); DISPATCH();
        case WREN_INLINE_NUM_LT: condition = a < b; goto comparedWithConstant;
        case WREN_INLINE_NUM_GT: condition = a > b; goto comparedWithConstant;
        case WREN_INLINE_NUM_LTE: condition = a <= b; goto comparedWithConstant;
        case WREN_INLINE_NUM_GTE: condition = a >= b; goto comparedWithConstant;
        case WREN_INLINE_NUM_EQ: condition = a == b; goto comparedWithConstant;
        case WREN_INLINE_NUM_NEQ: condition = a != b; goto comparedWithConstant;
        default: break;
      }
    }
    PUSH(constant);
    ip++;
    goto code_CALL_1;
  }
  PUSH(constant);
  DISPATCH();

comparedWithConstant:
  // The operand stays where the constant would have been pushed: the
  // comparison ends as a two-operand one does.
  ip += 3;
  args = sp - 1;
  sp++;
  goto compared;
}

  {
    int numArgs;
    int symbol;
    ObjClass* classObj;
    Method* method;

  code_CALL_1:
    symbol = READ_SHORT();
    args = sp - 2;
    // Core number operators and range and list iteration run inline, without
    // the method lookup.
    if (symbol < 256 && vm->inlineOps[symbol] >= WREN_INLINE_LIST_ADD) {
      // Appending to a list with room left needs no allocation.
      Value receiver = args[0];
      if (IS_OBJ(receiver) && AS_OBJ(receiver)->type == OBJ_LIST) {
        ValueBuffer* elements = &((ObjList*)AS_OBJ(receiver))->elements;
        if (elements->count < elements->capacity) {
          elements->data[elements->count++] = args[1];
          if (vm->inlineOps[symbol] == WREN_INLINE_LIST_ADD) args[0] = args[1];
          sp--;
          DISPATCH();
        }
      }
    } else if (symbol < 256 && IS_NUM(args[1])) {
      uint8_t op = vm->inlineOps[symbol];
      Value receiver = args[0];
      if (op == WREN_INLINE_NONE) {
        // A method call.
      } else if (IS_NUM(receiver)) {
        double a = AS_NUM(receiver);
        double b = AS_NUM(args[1]);
        switch (op) {
          case WREN_INLINE_NUM_PLUS: args[0] = NUM_VAL(a + b); sp--; DISPATCH();
          case WREN_INLINE_NUM_MINUS: args[0] = NUM_VAL(a - b); sp--; DISPATCH();
          case WREN_INLINE_NUM_MULTIPLY: args[0] = NUM_VAL(a * b); sp--; DISPATCH();
          case WREN_INLINE_NUM_DIVIDE: args[0] = NUM_VAL(a / b); sp--; DISPATCH();
          case WREN_INLINE_NUM_MOD: args[0] = NUM_VAL(numMod(a, b)); sp--; DISPATCH();
          case WREN_INLINE_NUM_LT: condition = a < b; goto compared;
          case WREN_INLINE_NUM_GT: condition = a > b; goto compared;
          case WREN_INLINE_NUM_LTE: condition = a <= b; goto compared;
          case WREN_INLINE_NUM_GTE: condition = a >= b; goto compared;
          case WREN_INLINE_NUM_EQ: condition = a == b; goto compared;
          case WREN_INLINE_NUM_NEQ: condition = a != b; goto compared;
          default: break;
        }
      } else if (IS_OBJ(receiver)) {
        Obj* obj = AS_OBJ(receiver);
        double index = AS_NUM(args[1]);
        if (obj->type == OBJ_RANGE) {
          if (op == WREN_INLINE_ITERATOR_VALUE) {
            args[0] = args[1];
            sp--;
            DISPATCH();
          }
          if (op == WREN_INLINE_ITERATE) {
            ObjRange* range = (ObjRange*)obj;
            Value next;
            if (range->from == range->to && !range->isInclusive) {
              next = FALSE_VAL;
            } else if (range->from < range->to) {
              index++;
              next = index > range->to ? FALSE_VAL : NUM_VAL(index);
            } else {
              index--;
              next = index < range->to ? FALSE_VAL : NUM_VAL(index);
            }
            if (!range->isInclusive && !IS_FALSE(next) && index == range->to) next = FALSE_VAL;
            args[0] = next;
            sp--;
            DISPATCH();
          }
        } else if (obj->type == OBJ_LIST) {
          ObjList* list = (ObjList*)obj;
          if (op == WREN_INLINE_ITERATOR_VALUE) {
            if (index >= 0 && index < list->elements.count && index == (double)(int64_t)index) {
              args[0] = list->elements.data[(int64_t)index];
              sp--;
              DISPATCH();
            }
          } else if (op == WREN_INLINE_ITERATE) {
            if (index == (double)(int64_t)index) {
              args[0] = index < 0 || index >= list->elements.count - 1 ? FALSE_VAL : NUM_VAL(index + 1);
              sp--;
              DISPATCH();
            }
          }
        }
      }
    }
    numArgs = 2;
    classObj = wrenGetClassInline(vm, args[0]);
    goto completeCall;

  compared:
    // A comparison that a JUMP_IF consumes right away branches directly.
    if (*ip == CODE_JUMP_IF) {
      uint16_t offset = (uint16_t)((ip[1] << 8) | ip[2]);
      ip += 3;
      sp -= 2;
      if (!condition) ip += offset;
      DISPATCH();
    }
    args[0] = BOOL_VAL(condition);
    sp--;
    DISPATCH();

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
    numArgs = instruction - CODE_CALL_0 + 1;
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
    numArgs = instruction - CODE_SUPER_0 + 1;
    symbol = READ_SHORT();
    args = sp - numArgs;
    {
      Value superclass = fn->constants.data[READ_SHORT()];
      classObj = IS_CLASS(superclass) ? AS_CLASS(superclass) : nullptr;
    }
    goto completeCall;

  completeCall:
    if (classObj == nullptr || symbol >= classObj->methods.count ||
        (method = &classObj->methods.data[symbol])->type == METHOD_NONE) {
      STORE_FRAME();
      if (classObj == nullptr) {
        fiber->error = wrenStringFormat(vm, "Value does not implement '$'.", vm->methodNames.data[symbol]->value);
      } else {
        methodNotFound(vm, classObj, symbol);
      }
      RUNTIME_ERROR();
    }

    // Calls of methods written in Wren come first: they are the common case.
    if (method->type == METHOD_BLOCK) {
      STORE_FRAME();
      if (vm->stepBudget != 0 && !takeStep(vm, fiber)) RUNTIME_ERROR();
      ObjClosure* closure = method->as.closure;
      ObjFn* callee = closure->fn;
      if (fiber->numFrames < fiber->frameCapacity && (sp - fiber->stack) + callee->maxSlots <= fiber->stackCapacity) {
        // Room for the frame and its slots: no growth, no reallocation.
        frame = &fiber->frames[fiber->numFrames++];
        frame->stackStart = args;
        frame->closure = closure;
        ip = callee->code.data;
        frame->ip = ip;
        stackStart = args;
        fn = callee;
      } else {
        wrenPushCallFrame(vm, fiber, closure, args);
        LOAD_FRAME();
      }
      DISPATCH();
    }

    switch (method->type) {
      case METHOD_PRIMITIVE:
        // Arithmetic and comparisons of two numbers run inline.
        if (numArgs == 2 && IS_NUM(args[0]) && IS_NUM(args[1])) {
          Primitive primitive = method->as.primitive;
          double a = AS_NUM(args[0]);
          double b = AS_NUM(args[1]);
          Value result;
          if (primitive == wrenNumPlus) {
            result = NUM_VAL(a + b);
          } else if (primitive == wrenNumMinus) {
            result = NUM_VAL(a - b);
          } else if (primitive == wrenNumLt) {
            result = BOOL_VAL(a < b);
          } else if (primitive == wrenNumMultiply) {
            result = NUM_VAL(a * b);
          } else if (primitive == wrenNumGt) {
            result = BOOL_VAL(a > b);
          } else if (primitive == wrenNumEqEq) {
            result = BOOL_VAL(a == b);
          } else if (primitive == wrenNumLte) {
            result = BOOL_VAL(a <= b);
          } else if (primitive == wrenNumGte) {
            result = BOOL_VAL(a >= b);
          } else if (primitive == wrenNumDivide) {
            result = NUM_VAL(a / b);
          } else if (primitive == wrenNumBangEq) {
            result = BOOL_VAL(a != b);
          } else if (primitive == wrenNumMod) {
            result = NUM_VAL(numMod(a, b));
          } else {
            goto callPrimitive;
          }
          args[0] = result;
          sp--;
          DISPATCH();
        }
        // Iteration over ranges and lists with a numeric iterator.
        if (numArgs == 2 && IS_NUM(args[1]) && IS_OBJ(args[0])) {
          Primitive primitive = method->as.primitive;
          if (primitive == wrenRangeIteratorValue) {
            args[0] = args[1];
            sp--;
            DISPATCH();
          }
          if (primitive == wrenListIteratorValue) {
            ObjList* list = AS_LIST(args[0]);
            double index = AS_NUM(args[1]);
            if (index >= 0 && index < list->elements.count && index == (double)(int64_t)index) {
              args[0] = list->elements.data[(int64_t)index];
              sp--;
              DISPATCH();
            }
          } else if (primitive == wrenListIterate) {
            ObjList* list = AS_LIST(args[0]);
            double index = AS_NUM(args[1]);
            if (index == (double)(int64_t)index) {
              args[0] = index < 0 || index >= list->elements.count - 1 ? FALSE_VAL : NUM_VAL(index + 1);
              sp--;
              DISPATCH();
            }
          } else if (primitive == wrenRangeIterate) {
            ObjRange* range = AS_RANGE(args[0]);
            double iterator = AS_NUM(args[1]);
            Value next;
            if (range->from == range->to && !range->isInclusive) {
              next = FALSE_VAL;
            } else if (range->from < range->to) {
              iterator++;
              next = iterator > range->to ? FALSE_VAL : NUM_VAL(iterator);
            } else {
              iterator--;
              next = iterator < range->to ? FALSE_VAL : NUM_VAL(iterator);
            }
            if (!range->isInclusive && !IS_FALSE(next) && iterator == range->to) next = FALSE_VAL;
            args[0] = next;
            sp--;
            DISPATCH();
          }
        }
      callPrimitive:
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
        if (vm->stepBudget != 0 && !takeStep(vm, fiber)) RUNTIME_ERROR();
        if (numArgs - 1 < AS_CLOSURE(args[0])->fn->arity) {
          fiber->error = wrenNewString(vm, "Function expects more arguments.");
          RUNTIME_ERROR();
        }
        method->as.primitive(vm, args);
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
  if (vm->stepBudget != 0) {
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
  Value result = POP();
  fiber->numFrames--;
  if (fiber->openUpvalues != nullptr) closeUpvalues(fiber, stackStart);

  if (fiber->numFrames > 0) {
    // Back to the calling frame of the same fiber.
    stackStart[0] = result;
    sp = stackStart + 1;
    frame = &fiber->frames[fiber->numFrames - 1];
    stackStart = frame->stackStart;
    ip = frame->ip;
    fn = frame->closure->fn;
    DISPATCH();
  }

  // The fiber is done: back to its caller, or out of the run loop.
  if (fiber->caller == nullptr) {
    fiber->stack[0] = result;
    fiber->stackTop = fiber->stack + 1;
    return WREN_RESULT_SUCCESS;
  }
  ObjFiber* resumingFiber = fiber->caller;
  fiber->stackTop = sp;
  fiber->caller = nullptr;
  fiber = resumingFiber;
  vm->fiber = resumingFiber;
  fiber->stackTop[-1] = result;
  if (fiber->numFrames == 0) return WREN_RESULT_SUCCESS;
  LOAD_FRAME();
  DISPATCH();
}

code_CONSTRUCT:
  SYNC();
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
  SYNC();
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
  bool isForeign = instruction == CODE_FOREIGN_CLASS;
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
  uint16_t symbol = READ_SHORT();
  STORE_FRAME();
  ObjClass* classObj = AS_CLASS(PEEK());
  Value method = PEEK2();
  bindMethod(vm, instruction == CODE_METHOD_STATIC, symbol, fn->module, classObj, method);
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
    wrenPushCallFrame(vm, fiber, AS_CLOSURE(result), fiber->stackTop - 1);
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

// The core module: its bootstrap and the primitives of Object, Class, Bool,
// Null, Fn, Fiber, Sys, Num, String, Range, List, Map, Result and Option.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "script/vm/wren_opcodes.h"
#include "script/vm/wren_runtime.h"
#include "vexa.number.h"
#include "vx/assert.h"

// Builds the core module a VM starts with and holds the native methods behind its classes.
// wrenInitializeCore makes Object and Class by hand, interprets the Wren text held here to declare
// the rest, then binds C++ primitives onto those classes by signature. A primitive finds its
// receiver in args[0] and its arguments after it; it returns true with the result in args[0], or
// false when it set the fiber's error or changed which fiber or frame runs next. Binding has to
// finish before the inline table is filled, and the table before functions are quickened, since
// both steps read what came before them.
static const char* const coreSource =
#include "script/vm/wren_core_source.inc"
    ;

// ---------------------------------------------------------------------------
// Calling convention helpers.

#define DEF_PRIMITIVE(name) static bool prim_##name(WrenVM* vm, Value* args)

// The result overwrites the receiver in args[0], the slot the interpreter reads after a true
// return. The value expression is evaluated before the store, so it may itself read args[0]. The
// do/while wrapper makes the macro a single statement, which lets it stand as the body of an if
// without braces.
#define RETURN_VAL(value) \
  do {                    \
    args[0] = (value);    \
    return true;          \
  } while (false)

#define RETURN_OBJ(obj) RETURN_VAL(OBJ_VAL(obj))
#define RETURN_BOOL(value) RETURN_VAL(BOOL_VAL(value))
#define RETURN_FALSE RETURN_VAL(FALSE_VAL)
#define RETURN_NULL RETURN_VAL(NULL_VAL)
#define RETURN_NUM(value) RETURN_VAL(NUM_VAL(value))
#define RETURN_TRUE RETURN_VAL(TRUE_VAL)

// The length comes from sizeof, so msg has to be a string literal: a char pointer would compile
// but give the size of the pointer. Returning false with the fiber's error set is what separates a
// failure from a false return that merely switched fiber or pushed a frame.
#define RETURN_ERROR(msg)                                                 \
  do {                                                                    \
    vm->fiber->error = wrenNewStringLength(vm, msg, sizeof(msg) - 1);     \
    return false;                                                         \
  } while (false)

// For messages with parts filled in at run time. In wrenStringFormat a $ takes a C string and an @
// takes a Value holding a string, so the arguments must match the markers in kind and order.
#define RETURN_ERROR_FMT(...)                            \
  do {                                                   \
    vm->fiber->error = wrenStringFormat(vm, __VA_ARGS__); \
    return false;                                        \
  } while (false)

// Shared by the checks below. The format holds one $, which is replaced by the argument's name, so
// "$ must be a number." with "Subscript" becomes "Subscript must be a number."
static void setError(WrenVM* vm, const char* format, const char* name) {
  vm->fiber->error = wrenStringFormat(vm, format, name);
}

// ---------------------------------------------------------------------------
// Argument checks.

static bool validateFn(WrenVM* vm, Value arg, const char* argName) {
  // Like the other boolean checks here, this reports through the fiber's error and its return
  // value together. A primitive that gets false must itself return false at once, without touching
  // args[0].
  if (IS_CLOSURE(arg)) return true;
  setError(vm, "$ must be a function.", argName);
  return false;
}

static bool validateNum(WrenVM* vm, Value arg, const char* argName) {
  if (IS_NUM(arg)) return true;
  setError(vm, "$ must be a number.", argName);
  return false;
}

static bool validateIntValue(WrenVM* vm, double value, const char* argName) {
  // NaN fails this test because it is unequal to itself, so it is reported as not an integer.
  // Infinity passes, as its truncation is itself; callers that go on to cast the value therefore
  // need a range check first.
  if (std::trunc(value) == value) return true;
  setError(vm, "$ must be an integer.", argName);
  return false;
}

static bool validateInt(WrenVM* vm, Value arg, const char* argName) {
  // The number check has to come first: AS_NUM on a value of another type would read bits that are
  // not a double.
  if (!validateNum(vm, arg, argName)) return false;
  return validateIntValue(vm, AS_NUM(arg), argName);
}

static bool validateString(WrenVM* vm, Value arg, const char* argName) {
  if (IS_STRING(arg)) return true;
  setError(vm, "$ must be a string.", argName);
  return false;
}

static bool validateKey(WrenVM* vm, Value arg) {
  // Only these kinds may be map keys; a list, a map, a fiber or an ordinary instance is refused.
  // The map primitives that take a key from a script call this before they reach the hash table,
  // so the table code does not have to deal with other kinds.
  if (IS_BOOL(arg) || IS_CLASS(arg) || IS_NULL(arg) || IS_NUM(arg) || IS_RANGE(arg) || IS_STRING(arg)) {
    return true;
  }
  vm->fiber->error = wrenNewString(vm, "Key must be a value type.");
  return false;
}

// Resolves a script index against count and returns UINT32_MAX, with the error set, when it does
// not fit. The sentinel cannot clash with a real index, because an accepted index is below count
// and so at most UINT32_MAX - 1. With count 5, index -1 becomes 4, while -6 becomes -1 and 5 stays
// 5, and both of those are out of bounds.
static uint32_t validateIndexNumber(WrenVM* vm, double value, uint32_t count, const char* argName) {
  if (!validateIntValue(vm, value, argName)) return UINT32_MAX;
  // Negative indexes count back from the end. The addition is done in double, so it cannot wrap
  // the way unsigned arithmetic would.
  if (value < 0) value += count;
  // The comparison happens before the cast, since converting a double outside the range of
  // uint32_t is undefined. Infinity, which passed the integer check, is stopped here.
  if (value >= 0 && value < count) return (uint32_t)value;
  setError(vm, "$ out of bounds.", argName);
  return UINT32_MAX;
}

static uint32_t validateIndex(WrenVM* vm, Value arg, uint32_t count, const char* argName) {
  if (!validateNum(vm, arg, argName)) return UINT32_MAX;
  return validateIndexNumber(vm, AS_NUM(arg), count, argName);
}

// Turns a Range subscript into start, count (written to *length) and step.
static uint32_t calculateRange(WrenVM* vm, ObjRange* range, uint32_t* length, int* step) {
  *step = 0;

  // An empty range at the very end is allowed.
  if (range->from == *length && range->to == (range->isInclusive ? -1.0 : (double)*length)) {
    *length = 0;
    // The returned start is only a placeholder, as the count is now 0. With a length of 3, both
    // 3..-1 and 3...3 end here. Without this case the next check would reject 3 as a start, and
    // taking everything after the last element would be an error instead of an empty result.
    return 0;
  }

  // On entry *length is the size of the sequence; it is overwritten with the number of selected
  // elements only on the successful paths. Callers therefore pass a copy of the count and test the
  // result against UINT32_MAX before using it.
  uint32_t from = validateIndexNumber(vm, range->from, *length, "Range start");
  if (from == UINT32_MAX) return UINT32_MAX;

  // The end is not sent through validateIndexNumber because an exclusive end may equal the length,
  // which that check would refuse. It is brought into range by hand and tested further down, once
  // exclusiveness has been applied.
  double value = range->to;
  if (!validateIntValue(vm, value, "Range end")) return UINT32_MAX;
  if (value < 0) value += *length;

  if (!range->isInclusive) {
    // An exclusive range that starts where it ends selects nothing. This must be settled before
    // the end is moved by one, because the adjustment below would turn the empty range into a
    // non-empty one.
    if (value == from) {
      *length = 0;
      return from;
    }
    // Turns the exclusive end into the last element included, moving it one step towards the
    // start. For a length of 5, 1...4 gets the end 3 and selects 1, 2, 3, while 4...1 gets the end
    // 2 and selects 4, 3, 2.
    value += value >= from ? -1 : 1;
  }

  if (value < 0 || value >= *length) {
    vm->fiber->error = wrenNewString(vm, "Range end out of bounds.");
    return UINT32_MAX;
  }

  // Both ends are now valid and inclusive. For a length of 5, 1..-1 has become 1 and 4, giving
  // count 4 and step 1; 3..1 gives count 3 and step -1. When both ends are the same the step is
  // -1, which has no effect as the count is 1.
  uint32_t to = (uint32_t)value;
  *length = (from > to ? from - to : to - from) + 1;
  *step = from < to ? 1 : -1;
  return from;
}

// ---------------------------------------------------------------------------
// Object and Class.

DEF_PRIMITIVE(object_not) { RETURN_FALSE; }
// The default equality that classes inherit from Object. What counts as equal is decided by
// wrenValuesEqual, the same function object_same uses.
DEF_PRIMITIVE(object_eqeq) { RETURN_BOOL(wrenValuesEqual(args[0], args[1])); }
DEF_PRIMITIVE(object_bangeq) { RETURN_BOOL(!wrenValuesEqual(args[0], args[1])); }

// Walks from the value's class up the superclass links until it meets the class on the right. The
// walk starts at the class itself, so a value is an instance of its own class, and it ends with
// false after the class that has no superclass.
DEF_PRIMITIVE(object_is) {
  if (!IS_CLASS(args[1])) RETURN_ERROR("Right operand must be a class.");
  ObjClass* classObj = wrenGetClass(vm, args[0]);
  ObjClass* baseClass = AS_CLASS(args[1]);
  while (classObj != nullptr) {
    if (baseClass == classObj) RETURN_TRUE;
    classObj = classObj->superclass;
  }
  RETURN_FALSE;
}

DEF_PRIMITIVE(object_toString) {
  ObjClass* classObj = wrenGetClass(vm, args[0]);
  RETURN_VAL(wrenStringFormat(vm, "instance of @", OBJ_VAL(classObj->name)));
}

DEF_PRIMITIVE(object_type) { RETURN_OBJ(wrenGetClass(vm, args[0])); }

// Bound on Object's metaclass, so the two values to compare are args[1] and args[2] and the
// receiver is not used. It compares them directly, which means that an ==(_) defined by their
// class is not run.
DEF_PRIMITIVE(object_same) { RETURN_BOOL(wrenValuesEqual(args[1], args[2])); }

DEF_PRIMITIVE(class_name) { RETURN_OBJ(AS_CLASS(args[0])->name); }

// A class without a superclass, as Object is, answers null.
DEF_PRIMITIVE(class_supertype) {
  ObjClass* classObj = AS_CLASS(args[0]);
  if (classObj->superclass == nullptr) RETURN_NULL;
  RETURN_OBJ(classObj->superclass);
}

DEF_PRIMITIVE(class_attributes) { RETURN_VAL(AS_CLASS(args[0])->attributes); }

// Appends one readable signature per method in the class's table. The table is indexed by method
// symbol, so it has holes of type METHOD_NONE, and the same index i finds the name in
// vm->methodNames. A static foreign method comes out as "foreign static " followed by its
// signature.
static void appendMethodNames(WrenVM* vm, ObjList* list, ObjClass* classObj, bool isStatic) {
  for (int i = 0; i < classObj->methods.count; i++) {
    Method* method = &classObj->methods.data[i];
    if (method->type == METHOD_NONE) continue;
    if (i >= vm->methodNames.count) continue;
    ObjString* signature = vm->methodNames.data[i];
    char buffer[MAX_METHOD_SIGNATURE + 32];
    int length = std::snprintf(buffer, sizeof(buffer), isStatic ? "%sstatic %.*s" : "%s%.*s",
                               method->type == METHOD_FOREIGN ? "foreign " : "", (int)signature->length,
                               signature->value);
    if (length < 0) continue;
    // snprintf returns the length the full text would have had, not what it wrote. Clamping to the
    // buffer size less the terminator keeps the string creation below from reading past the buffer
    // when the text was cut.
    if ((size_t)length >= sizeof(buffer)) length = (int)sizeof(buffer) - 1;
    Value name = wrenNewStringLength(vm, buffer, (size_t)length);
    // The new string is referenced only by a C++ local at this point. Growing the list can start a
    // garbage collection, so the string is rooted until the list holds it.
    wrenPushRoot(vm, AS_OBJ(name));
    ValueBufferWrite(vm, &list->elements, name);
    wrenPopRoot(vm);
  }
}

// Static methods live on the metaclass, reached through obj.classObj, and come first in the list;
// the class's own table follows. The list stays rooted throughout because creating the names
// allocates.
DEF_PRIMITIVE(class_methods) {
  ObjClass* classObj = AS_CLASS(args[0]);
  ObjList* list = wrenNewList(vm, 0);
  wrenPushRoot(vm, &list->obj);
  if (classObj->obj.classObj != nullptr) appendMethodNames(vm, list, classObj->obj.classObj, true);
  appendMethodNames(vm, list, classObj, false);
  wrenPopRoot(vm);
  RETURN_OBJ(list);
}

// ---------------------------------------------------------------------------
// Bool and Null.

DEF_PRIMITIVE(bool_toString) { RETURN_VAL(wrenNewString(vm, AS_BOOL(args[0]) ? "true" : "false")); }
DEF_PRIMITIVE(bool_not) { RETURN_BOOL(!AS_BOOL(args[0])); }
DEF_PRIMITIVE(null_not) { RETURN_TRUE; }
DEF_PRIMITIVE(null_toString) { RETURN_VAL(wrenNewString(vm, "null")); }

// ---------------------------------------------------------------------------
// Fiber.

DEF_PRIMITIVE(fiber_new) {
  if (!validateFn(vm, args[1], "Argument")) return false;
  ObjClosure* closure = AS_CLOSURE(args[1]);
  // A fiber can be handed at most one value when it is started, so a function with more parameters
  // could not have them filled. runFiber relies on this limit: it pushes a value for arity 1 and
  // nothing otherwise.
  if (closure->fn->arity > 1) RETURN_ERROR("Function cannot take more than one parameter.");
  RETURN_OBJ(wrenNewFiber(vm, closure));
}

DEF_PRIMITIVE(fiber_abort) {
  // The value is stored before the null test, and that is harmless: a null error means the fiber
  // has none. With another value the false return at the end makes the interpreter treat the call
  // as a failure of this fiber.
  vm->fiber->error = args[1];
  // Aborting with null is not an error: the call returns null.
  if (IS_NULL(args[1])) RETURN_NULL;
  // A literal of the aborting function is a new error raised here, even when
  // it is the error a `try` caught (the same function failed before): its
  // report starts here, not where the caught one happened.
  ObjFiber* fiber = vm->fiber;
  if (IS_OBJ(args[1]) && args[1] == vm->caughtError.error && fiber->numFrames > 0) {
    const ObjFn* fn = fiber->frames[fiber->numFrames - 1].closure->fn;
    for (int i = 0; i < fn->constants.count; i++) {
      if (wrenValuesSame(fn->constants.data[i], args[1])) {
        vm->caughtError.error = NULL_VAL;
        break;
      }
    }
  }
  return false;
}

DEF_PRIMITIVE(fiber_current) { RETURN_OBJ(vm->fiber); }

DEF_PRIMITIVE(fiber_suspend) {
  // Nothing runs until the host resumes a fiber, which starts a new chain.
  wrenMarkCallChain(vm->fiber, false);
  // The false return makes the interpreter look at vm->fiber again, and null there means there is
  // nothing to run. The host's API stack is dropped along with the fiber.
  vm->fiber = nullptr;
  vm->apiStack = nullptr;
  return false;
}

// Switches to `fiber` for call, transfer and try.
static bool runFiber(WrenVM* vm, ObjFiber* fiber, Value* args, bool isCall, bool hasValue, const char* verb) {
  // A fiber that failed cannot be continued. The checks up to the frame count come before a change
  // to either fiber, so a refused switch leaves the links and stacks as they were, with only the
  // running fiber's error set. The verb goes into the message, as in "Cannot call a finished
  // fiber."
  if (wrenHasError(fiber)) RETURN_ERROR_FMT("Cannot $ an aborted fiber.", verb);

  if (isCall) {
    // A caller link means that the fiber is already waiting to return to somebody. Setting a
    // second one would lose the first, and that caller would not be resumed.
    if (fiber->caller != nullptr) RETURN_ERROR("Fiber has already been called.");
    if (fiber->state == FIBER_ROOT) RETURN_ERROR("Cannot call root fiber.");
    // A fiber already in the chain of callers (the running one included)
    // would turn the chain into a cycle.
    if (fiber->inCallChain) RETURN_ERROR("Fiber has already been called.");
  }

  // A fiber with no frames left has run to its end, so there is no place at which to continue it.
  if (fiber->numFrames == 0) RETURN_ERROR_FMT("Cannot $ a finished fiber.", verb);

  if (isCall) {
    // The link lets the target hand control back: yieldFiber reads it to find which fiber to
    // resume. The inCallChain flag set beside it is what makes a cycle detectable without walking
    // the chain.
    fiber->caller = vm->fiber;
    fiber->inCallChain = true;
  } else {
    // A transfer leaves the running chain for the target's own.
    wrenMarkCallChain(vm->fiber, false);
    wrenMarkCallChain(fiber, true);
  }

  // The value argument's slot is dropped; the receiver's slot receives the
  // result later.
  if (hasValue) vm->fiber->stackTop--;

  // The slot was dropped just above by lowering stackTop, but its contents are untouched, so
  // args[1] can still be read here. It has to be taken before something else is pushed on that
  // stack.
  Value value = hasValue ? args[1] : NULL_VAL;
  CallFrame* first = &fiber->frames[0];
  // Recognises a fiber that was created but not yet run: it has a single frame whose instruction
  // pointer still stands at the first byte of its function. Such a fiber has no pending call
  // waiting for a result, so the value must not be written over its top slot.
  if (fiber->numFrames == 1 && first->ip == first->closure->fn->code.data) {
    // Never run: the value becomes the function's parameter.
    if (first->closure->fn->arity == 1) {
      if (!wrenEnsureStack(vm, fiber, (int)(fiber->stackTop - fiber->stack) + 1)) {
        // Nothing switched: undo the link and the dropped value slot.
        if (isCall) fiber->caller = nullptr;
        if (hasValue) vm->fiber->stackTop++;
        return wrenOutOfMemory(vm);
      }
      *fiber->stackTop++ = value;
    }
  } else {
    // Resuming: the value is the result of its pending yield or transfer.
    fiber->stackTop[-1] = value;
  }

  // From here on the interpreter works on the target. The function returns false after a
  // successful switch as well as after an error, so a caller that needs to know which it was has
  // to look at the error of vm->fiber.
  vm->fiber = fiber;
  return false;
}

// The call, transfer and try forms share runFiber and differ in two flags: whether the running
// fiber becomes the target's caller, and whether a value was passed. The last argument is the verb
// used in its error messages.
DEF_PRIMITIVE(fiber_call) { return runFiber(vm, AS_FIBER(args[0]), args, true, false, "call"); }
DEF_PRIMITIVE(fiber_call1) { return runFiber(vm, AS_FIBER(args[0]), args, true, true, "call"); }

DEF_PRIMITIVE(fiber_error) { RETURN_VAL(AS_FIBER(args[0])->error); }

// Done covers both ways of ending: the last frame has returned, or the fiber stopped with an
// error.
DEF_PRIMITIVE(fiber_isDone) {
  ObjFiber* runFiber = AS_FIBER(args[0]);
  RETURN_BOOL(runFiber->numFrames == 0 || wrenHasError(runFiber));
}

DEF_PRIMITIVE(fiber_transfer) { return runFiber(vm, AS_FIBER(args[0]), args, false, false, "transfer to"); }
DEF_PRIMITIVE(fiber_transfer1) { return runFiber(vm, AS_FIBER(args[0]), args, false, true, "transfer to"); }

// After the switch vm->fiber is the target, so the error set here belongs to the target and is
// raised there instead of in the fiber that made the call. args still points into the stack of the
// calling fiber, which is why the value can be read after the switch.
DEF_PRIMITIVE(fiber_transferError) {
  runFiber(vm, AS_FIBER(args[0]), args, false, true, "transfer to");
  vm->fiber->error = args[1];
  return false;
}

DEF_PRIMITIVE(fiber_try) {
  runFiber(vm, AS_FIBER(args[0]), args, true, false, "try");
  // After a successful switch vm->fiber is the target, and it is the target that gets the try
  // mark. If the switch was refused, vm->fiber is still the running fiber with its error set, and
  // the test keeps that one from being marked.
  if (!wrenHasError(vm->fiber)) vm->fiber->state = FIBER_TRY;
  return false;
}

DEF_PRIMITIVE(fiber_try1) {
  runFiber(vm, AS_FIBER(args[0]), args, true, true, "try");
  if (!wrenHasError(vm->fiber)) vm->fiber->state = FIBER_TRY;
  return false;
}

// Suspends the running fiber and goes back to its caller. Clearing the caller and the chain flag
// is what allows the fiber to be called again, as runFiber refuses one that has either. The state
// is reset too, so a try mark lasts for one run and the next plain call does not inherit it.
static bool yieldFiber(WrenVM* vm, Value* args, bool hasValue) {
  ObjFiber* current = vm->fiber;
  // The caller may be null, for instance when the host started the fiber. vm->fiber is then null,
  // and the false return leaves the interpreter with nothing to run.
  vm->fiber = current->caller;
  current->caller = nullptr;
  current->inCallChain = false;
  current->state = FIBER_OTHER;

  // The value's slot is dropped so that the call's result lands in the
  // receiver's slot when the fiber resumes.
  if (hasValue) current->stackTop--;

  // The top slot of the caller is the receiver slot that runFiber left in place for the result, so
  // this makes the yielded value the result of its call. A yield without a value gives null.
  if (vm->fiber != nullptr) vm->fiber->stackTop[-1] = hasValue ? args[1] : NULL_VAL;
  return false;
}

DEF_PRIMITIVE(fiber_yield) { return yieldFiber(vm, args, false); }
DEF_PRIMITIVE(fiber_yield1) { return yieldFiber(vm, args, true); }

// ---------------------------------------------------------------------------
// Fn.

DEF_PRIMITIVE(fn_new) {
  if (!validateFn(vm, args[1], "Argument")) return false;
  RETURN_VAL(args[1]);
}

DEF_PRIMITIVE(fn_arity) { RETURN_NUM(AS_CLOSURE(args[0])->fn->arity); }

// The `call` forms: the interpreter has checked the arity. Extra arguments
// are dropped so that the function's locals start where it expects them.
static bool callFunction(WrenVM* vm, Value* args) {
  // The frame starts at args, so the closure itself sits in slot 0 and the parameters follow. If a
  // function of arity 1 is called with three arguments, stackTop becomes args + 2: the closure and
  // the first argument stay, and the other two are cut off.
  ObjClosure* closure = AS_CLOSURE(args[0]);
  ObjFiber* fiber = vm->fiber;
  fiber->stackTop = args + closure->fn->arity + 1;
  wrenPushCallFrame(vm, fiber, closure, args);
  return false;
}

DEF_PRIMITIVE(fn_toString) { RETURN_VAL(wrenNewString(vm, "<fn>")); }

// ---------------------------------------------------------------------------
// Num.

// Whether the number written in [begin, end) (digits with an optional point
// and exponent, hexadecimal digits with a binary `p` exponent when `hex`) is
// below 1 in magnitude. Only asked of a number that does not fit a double, so
// it tells an underflow from an overflow.
static bool numberTextBelowOne(const char* begin, const char* end, bool hex) {
  // The digit test depends on the base, and that is what finds the end of the digits. In decimal
  // an 'e' has the value 14, which is not below 10, so it stops the scan as the exponent mark; in
  // hexadecimal it is a digit and the scan goes on to the 'p'.
  const int base = hex ? 16 : 10;
  const auto digitValue = [base](char c) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
  };
  bool found = false, afterPoint = false;
  long long integerDigits = 0, leadingFractionZeros = 0;
  const char* at = begin;
  for (; at < end; at++) {
    if (*at == '.') {
      afterPoint = true;
      continue;
    }
    const int v = digitValue(*at);
    if (v < 0) break;
    // Leading zeros before the point are not counted, so 007.5 has one integer digit. After the
    // point, zeros are counted until the first other digit. If a non-zero integer digit was seen,
    // the fraction has no influence on the place.
    if (!afterPoint) {
      if (found || v != 0) {
        found = true;
        integerDigits++;
      }
    } else if (!found) {
      if (v != 0) found = true;
      else leadingFractionZeros++;
    }
  }
  // The place of the first non-zero digit: 0 for the units, negative after
  // the point, in digits of the base.
  const long long place = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  // The exponent, held within a range far past any double's.
  long long exponent = 0;
  if (at < end && (hex ? (*at == 'p' || *at == 'P') : (*at == 'e' || *at == 'E'))) {
    at++;
    bool negative = false;
    if (at < end && (*at == '-' || *at == '+')) negative = *at++ == '-';
    for (; at < end && *at >= '0' && *at <= '9'; at++) {
      // The cap keeps the accumulator from overflowing on a very long exponent. Further digits are
      // still consumed but ignored; by then the value is so large that the sign of the final sum
      // no longer depends on them.
      if (exponent < 1000000000LL) exponent = exponent * 10 + (*at - '0');
    }
    // For 1e-400 the place is 0 and the exponent -400, so the sum is negative and the number is
    // below 1. For 0.0025e400 the two zeros after the point give place -3, the sum is 397, and the
    // number is above 1.
    if (negative) exponent = -exponent;
  }
  // A hexadecimal digit's place counts four binary places.
  return (hex ? place * 4 : place) + exponent < 0;
}

// Text that is not a number gives null, while a number too large for a double raises an error.
// Blanks are allowed at both ends, and the sign is read by hand because std::from_chars takes no
// leading plus and the sign has to come before the 0x prefix.
DEF_PRIMITIVE(num_fromString) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[1]);
  if (string->length == 0) RETURN_NULL;

  const char* begin = string->value;
  const char* end = string->value + string->length;
  while (begin < end && (*begin == ' ' || (*begin >= '\t' && *begin <= '\r'))) begin++;

  bool negative = false;
  const char* digits = begin;
  if (digits < end && (*digits == '-' || *digits == '+')) {
    negative = *digits == '-';
    digits++;
  }
  // std::from_chars accepts a minus of its own. Without this test "--5" would have one sign
  // removed here and the other one there, and would read as a number.
  if (digits < end && *digits == '-') RETURN_NULL;

  double number = 0;
  std::from_chars_result result;
  // At least one character must follow the prefix. A bare "0x" is parsed as decimal instead, which
  // reads the 0, leaves the x behind and so ends as null.
  const bool hex = end - digits > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  // std::from_chars expects hexadecimal text without its prefix, so the prefix is skipped here.
  // The same start is used later to examine an out-of-range number.
  const char* first = hex ? digits + 2 : digits;
  if (hex) {
    result = std::from_chars(first, end, number, std::chars_format::hex);
  } else {
    result = std::from_chars(first, end, number, std::chars_format::general);
  }
  if (result.ptr == digits || (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
    RETURN_NULL;
  }
  // Out of range is either side: a number too small for the smallest
  // subnormal reads as 0 (its sign kept below); only one past the largest
  // double is too large.
  if (result.ec == std::errc::result_out_of_range) {
    if (!numberTextBelowOne(first, result.ptr, hex)) RETURN_ERROR("Number literal is too large.");
    number = 0;
  }

  // After the trailing blanks the text must be used up. This is why "12 " reads as 12 but "12abc"
  // gives null and not 12.
  const char* rest = result.ptr;
  while (rest < end && (*rest == ' ' || (*rest >= '\t' && *rest <= '\r'))) rest++;
  if (rest < end) RETURN_NULL;

  // The sign is applied last, also to zero, so "-0" and an underflow such as "-1e-400" give
  // negative zero.
  RETURN_NUM(negative ? -number : number);
}

DEF_PRIMITIVE(num_infinity) { RETURN_NUM(INFINITY); }
// The bit pattern of a quiet NaN is given directly as a Value, so the result has the same bits on
// each call and does not depend on how a calculation happens to produce its NaN.
DEF_PRIMITIVE(num_nan) { RETURN_VAL((Value)0x7ff8000000000000ull); }
DEF_PRIMITIVE(num_pi) { RETURN_NUM(3.14159265358979323846264338327950288); }
DEF_PRIMITIVE(num_tau) { RETURN_NUM(6.28318530717958647692528676655900577); }
DEF_PRIMITIVE(num_largest) { RETURN_NUM(1.7976931348623157e308); }
// This is the smallest normal double. Subnormal numbers are smaller still and can also occur as
// values.
DEF_PRIMITIVE(num_smallest) { RETURN_NUM(2.2250738585072014e-308); }
// The largest integer below which, itself included, integers are exactly representable in a
// double: 2 to the power 53, less 1.
DEF_PRIMITIVE(num_maxSafeInteger) { RETURN_NUM(9007199254740991.0); }
DEF_PRIMITIVE(num_minSafeInteger) { RETURN_NUM(-9007199254740991.0); }

// Makes a binary operator. Only the right operand is checked, because the method is bound on Num
// and the receiver is therefore a number. The type argument picks RETURN_NUM or RETURN_BOOL.
// Division follows IEEE rules, so dividing by zero gives an infinity or NaN and no error.
#define DEF_NUM_INFIX(name, op, type)                                  \
  DEF_PRIMITIVE(num_##name) {                                          \
    if (!validateNum(vm, args[1], "Right operand")) return false;      \
    RETURN_##type(AS_NUM(args[0]) op AS_NUM(args[1]));                 \
  }

DEF_NUM_INFIX(minus, -, NUM)
DEF_NUM_INFIX(plus, +, NUM)
DEF_NUM_INFIX(multiply, *, NUM)
DEF_NUM_INFIX(divide, /, NUM)
DEF_NUM_INFIX(lt, <, BOOL)
DEF_NUM_INFIX(gt, >, BOOL)
DEF_NUM_INFIX(lte, <=, BOOL)
DEF_NUM_INFIX(gte, >=, BOOL)

// A number as a signed 64-bit integer (saturating; NaN gives 0) whose low
// 32 bits are taken as an unsigned value.
static uint32_t toBits32(double value) {
  // NaN and values outside the range of int64_t are handled separately because casting them to an
  // integer is undefined in C++. The limit in the next test cannot be represented exactly and
  // rounds up to 2 to the power 63, so what reaches the plain cast fits.
  if (std::isnan(value)) return 0;
  int64_t integer;
  if (value >= 9223372036854775807.0) {
    integer = INT64_MAX;
  } else if (value <= -9223372036854775808.0) {
    integer = INT64_MIN;
  } else {
    integer = (int64_t)value;
  }
  // Going through the unsigned type keeps the low 32 bits in two's complement: -1 becomes
  // 4294967295 and 4294967301 becomes 5. A fraction was already cut towards zero by the cast
  // above.
  return (uint32_t)(uint64_t)integer;
}

// Both operands go through toBits32 and the result is read back as unsigned, so bitwise results
// lie between 0 and 4294967295. For example, -1 | 0 gives 4294967295, not -1.
#define DEF_NUM_BITWISE(name, op)                                           \
  DEF_PRIMITIVE(num_bitwise##name) {                                        \
    if (!validateNum(vm, args[1], "Right operand")) return false;           \
    uint32_t left = toBits32(AS_NUM(args[0]));                              \
    uint32_t right = toBits32(AS_NUM(args[1]));                             \
    RETURN_NUM((double)(uint32_t)(left op right));                          \
  }

DEF_NUM_BITWISE(And, &)
DEF_NUM_BITWISE(Or, |)
DEF_NUM_BITWISE(Xor, ^)

DEF_PRIMITIVE(num_bitwiseLeftShift) {
  if (!validateNum(vm, args[1], "Right operand")) return false;
  uint32_t left = toBits32(AS_NUM(args[0]));
  // The shift count is reduced to 0 through 31, since shifting a 32-bit value by 32 or more is
  // undefined in C++. A shift by 33 therefore acts as a shift by 1, and 1 << 33 gives 2.
  uint32_t right = toBits32(AS_NUM(args[1])) & 31;
  RETURN_NUM((double)(uint32_t)(left << right));
}

DEF_PRIMITIVE(num_bitwiseRightShift) {
  if (!validateNum(vm, args[1], "Right operand")) return false;
  // The left side is unsigned, so zeros are shifted in from the top and the sign is not kept: -1
  // >> 28 gives 15.
  uint32_t left = toBits32(AS_NUM(args[0]));
  uint32_t right = toBits32(AS_NUM(args[1])) & 31;
  RETURN_NUM((double)(uint32_t)(left >> right));
}

// Makes a method that takes no argument from a function of one double. Passing a bare minus as fn
// also works, since it expands to -(value), and that is how negate is defined. Nothing is checked:
// a value outside a function's domain, such as the square root of -1, gives NaN.
#define DEF_NUM_FN(name, fn) \
  DEF_PRIMITIVE(num_##name) { RETURN_NUM(fn(AS_NUM(args[0]))); }

DEF_NUM_FN(abs, std::fabs)
DEF_NUM_FN(acos, std::acos)
DEF_NUM_FN(asin, std::asin)
DEF_NUM_FN(atan, std::atan)
DEF_NUM_FN(cbrt, std::cbrt)
DEF_NUM_FN(ceil, std::ceil)
DEF_NUM_FN(cos, std::cos)
DEF_NUM_FN(floor, std::floor)
DEF_NUM_FN(negate, -)
DEF_NUM_FN(round, std::round)
DEF_NUM_FN(sin, std::sin)
DEF_NUM_FN(sqrt, std::sqrt)
DEF_NUM_FN(tan, std::tan)
DEF_NUM_FN(log, std::log)
DEF_NUM_FN(log2, std::log2)
DEF_NUM_FN(exp, std::exp)

DEF_PRIMITIVE(num_min) {
  if (!validateNum(vm, args[1], "Other value")) return false;
  double value = AS_NUM(args[0]);
  double other = AS_NUM(args[1]);
  // A comparison with NaN is false, so when either side is NaN the argument is returned. num_max
  // behaves the same way.
  RETURN_NUM(value < other ? value : other);
}

DEF_PRIMITIVE(num_max) {
  if (!validateNum(vm, args[1], "Other value")) return false;
  double value = AS_NUM(args[0]);
  double other = AS_NUM(args[1]);
  RETURN_NUM(value > other ? value : other);
}

DEF_PRIMITIVE(num_clamp) {
  if (!validateNum(vm, args[1], "Min value")) return false;
  if (!validateNum(vm, args[2], "Max value")) return false;
  double value = AS_NUM(args[0]);
  double min = AS_NUM(args[1]);
  double max = AS_NUM(args[2]);
  // The lower bound is tested first, so it wins when the bounds are the wrong way round and the
  // value lies below it: 5.clamp(10, 0) gives 10. A NaN receiver fails both tests and is returned
  // as it is.
  RETURN_NUM(value < min ? min : (max < value ? max : value));
}

DEF_PRIMITIVE(num_mod) {
  if (!validateNum(vm, args[1], "Right operand")) return false;
  // fmod gives the result the sign of the receiver, so -5 % 3 is -2, not 1.
  RETURN_NUM(std::fmod(AS_NUM(args[0]), AS_NUM(args[1])));
}

DEF_PRIMITIVE(num_bitwiseNot) { RETURN_NUM((double)(uint32_t)~toBits32(AS_NUM(args[0]))); }

DEF_PRIMITIVE(num_dotDot) {
  if (!validateNum(vm, args[1], "Right hand side of range")) return false;
  RETURN_VAL(wrenNewRange(vm, AS_NUM(args[0]), AS_NUM(args[1]), true));
}

DEF_PRIMITIVE(num_dotDotDot) {
  if (!validateNum(vm, args[1], "Right hand side of range")) return false;
  RETURN_VAL(wrenNewRange(vm, AS_NUM(args[0]), AS_NUM(args[1]), false));
}

// The receiver is the y coordinate and the argument is x, in the order of std::atan2. It is bound
// as atan(_), next to the atan that takes no argument.
DEF_PRIMITIVE(num_atan2) {
  if (!validateNum(vm, args[1], "x value")) return false;
  RETURN_NUM(std::atan2(AS_NUM(args[0]), AS_NUM(args[1])));
}

DEF_PRIMITIVE(num_pow) {
  if (!validateNum(vm, args[1], "Power value")) return false;
  RETURN_NUM(std::pow(AS_NUM(args[0]), AS_NUM(args[1])));
}

// The fraction keeps the sign of the number: -3.75 gives -0.75. num_truncate uses the same split
// and returns the other part, -3.
DEF_PRIMITIVE(num_fraction) {
  double integer;
  RETURN_NUM(std::modf(AS_NUM(args[0]), &integer));
}

DEF_PRIMITIVE(num_isInfinity) { RETURN_BOOL(std::isinf(AS_NUM(args[0]))); }
DEF_PRIMITIVE(num_isNan) { RETURN_BOOL(std::isnan(AS_NUM(args[0]))); }

DEF_PRIMITIVE(num_isInteger) {
  double value = AS_NUM(args[0]);
  // Infinity has to be excluded by hand, because it equals its own truncation and would otherwise
  // count as an integer.
  if (std::isnan(value) || std::isinf(value)) RETURN_FALSE;
  RETURN_BOOL(std::trunc(value) == value);
}

DEF_PRIMITIVE(num_sign) {
  double value = AS_NUM(args[0]);
  if (value > 0) RETURN_NUM(1);
  if (value < 0) RETURN_NUM(-1);
  // Reached by zero of either sign and also by NaN, which fails both comparisons above.
  RETURN_NUM(0);
}

DEF_PRIMITIVE(num_toString) { RETURN_VAL(wrenNumToString(vm, AS_NUM(args[0]))); }

DEF_PRIMITIVE(num_truncate) {
  double integer;
  std::modf(AS_NUM(args[0]), &integer);
  RETURN_NUM(integer);
}

// Comparing with something that is not a number gives false instead of an error, unlike the
// ordering operators. NaN is unequal to itself here, following the comparison of doubles.
DEF_PRIMITIVE(num_eqeq) {
  if (!IS_NUM(args[1])) RETURN_FALSE;
  RETURN_BOOL(AS_NUM(args[0]) == AS_NUM(args[1]));
}

DEF_PRIMITIVE(num_bangeq) {
  if (!IS_NUM(args[1])) RETURN_TRUE;
  RETURN_BOOL(AS_NUM(args[0]) != AS_NUM(args[1]));
}

// The arithmetic and comparison primitives the interpreter runs inline when
// both operands are numbers; bound under these names so that it can
// recognise them.
bool wrenNumPlus(WrenVM* vm, Value* args) { return prim_num_plus(vm, args); }
bool wrenNumMinus(WrenVM* vm, Value* args) { return prim_num_minus(vm, args); }
bool wrenNumMultiply(WrenVM* vm, Value* args) { return prim_num_multiply(vm, args); }
bool wrenNumDivide(WrenVM* vm, Value* args) { return prim_num_divide(vm, args); }
bool wrenNumLt(WrenVM* vm, Value* args) { return prim_num_lt(vm, args); }
bool wrenNumGt(WrenVM* vm, Value* args) { return prim_num_gt(vm, args); }
bool wrenNumLte(WrenVM* vm, Value* args) { return prim_num_lte(vm, args); }
bool wrenNumGte(WrenVM* vm, Value* args) { return prim_num_gte(vm, args); }
bool wrenNumEqEq(WrenVM* vm, Value* args) { return prim_num_eqeq(vm, args); }
bool wrenNumBangEq(WrenVM* vm, Value* args) { return prim_num_bangeq(vm, args); }

// ---------------------------------------------------------------------------
// String.

DEF_PRIMITIVE(string_fromCodePoint) {
  if (!validateInt(vm, args[1], "Code point")) return false;
  double codePoint = AS_NUM(args[1]);
  // The range is tested while the value is still a double, so the cast to int below cannot be out
  // of range, even for infinity.
  if (codePoint < 0) RETURN_ERROR("Code point cannot be negative.");
  if (codePoint > 0x10ffff) RETURN_ERROR("Code point cannot be greater than 0x10ffff.");
  RETURN_VAL(wrenStringFromCodePoint(vm, (int)codePoint));
}

DEF_PRIMITIVE(string_fromByte) {
  if (!validateInt(vm, args[1], "Byte")) return false;
  double byte = AS_NUM(args[1]);
  if (byte < 0) RETURN_ERROR("Byte cannot be negative.");
  if (byte > 0xff) RETURN_ERROR("Byte cannot be greater than 0xff.");
  RETURN_VAL(wrenStringFromByte(vm, (uint8_t)byte));
}

DEF_PRIMITIVE(string_plus) {
  if (!validateString(vm, args[1], "Right operand")) return false;
  const ObjString* left = AS_STRING(args[0]);
  const ObjString* right = AS_STRING(args[1]);
  // The sum is taken in size_t because the lengths are 32-bit and could wrap. A refused allocation
  // leaves both operands alone and becomes a script error.
  ObjString* result = wrenTryAllocateString(vm, (size_t)left->length + right->length);
  if (result == nullptr) return wrenOutOfMemory(vm);
  std::memcpy(result->value, left->value, left->length);
  std::memcpy(result->value + left->length, right->value, right->length);
  // The hash is computed from the finished bytes, so it has to come after both copies. Changing
  // the bytes afterwards would leave a stale hash.
  wrenStringInitHash(result);
  RETURN_OBJ(result);
}

// A number selects the code point at that byte index, and a range selects a part of the string.
// Indexes count bytes, not characters, and negative ones count from the end.
DEF_PRIMITIVE(string_subscript) {
  ObjString* string = AS_STRING(args[0]);
  if (IS_NUM(args[1])) {
    uint32_t index = validateIndex(vm, args[1], string->length, "Subscript");
    if (index == UINT32_MAX) return false;
    RETURN_VAL(wrenStringCodePointAt(vm, string, index));
  }
  if (!IS_RANGE(args[1])) RETURN_ERROR("Subscript must be a number or a range.");

  int step;
  uint32_t count = string->length;
  uint32_t start = calculateRange(vm, AS_RANGE(args[1]), &count, &step);
  if (start == UINT32_MAX) return false;
  Value result = wrenNewStringFromRange(vm, string, (int)start, count, step);
  // An undefined value is how wrenNewStringFromRange reports that the memory was refused. It must
  // not reach the script as a result.
  if (IS_UNDEFINED(result)) return wrenOutOfMemory(vm);
  RETURN_VAL(result);
}

DEF_PRIMITIVE(string_byteAt) {
  ObjString* string = AS_STRING(args[0]);
  uint32_t index = validateIndex(vm, args[1], string->length, "Index");
  if (index == UINT32_MAX) return false;
  // The cast to uint8_t makes bytes from 0x80 up read as 128 through 255. Where char is signed
  // they would otherwise come out negative.
  RETURN_NUM((uint8_t)string->value[index]);
}

DEF_PRIMITIVE(string_byteCount) { RETURN_NUM(AS_STRING(args[0])->length); }

DEF_PRIMITIVE(string_codePointAt) {
  ObjString* string = AS_STRING(args[0]);
  uint32_t index = validateIndex(vm, args[1], string->length, "Index");
  if (index == UINT32_MAX) return false;
  const uint8_t* bytes = (const uint8_t*)string->value;
  // A byte of the form 10xxxxxx lies inside a code point and does not start one, so the answer is
  // -1. In a string holding the bytes 61 c3 a9, index 1 gives the code point of the last two bytes
  // and index 2 gives -1.
  if ((bytes[index] & 0xc0) == 0x80) RETURN_NUM(-1);
  RETURN_NUM(wrenUtf8Decode(bytes + index, string->length - index));
}

DEF_PRIMITIVE(string_contains) {
  if (!validateString(vm, args[1], "Argument")) return false;
  RETURN_BOOL(wrenStringFind(AS_STRING(args[0]), AS_STRING(args[1]), 0) != UINT32_MAX);
}

DEF_PRIMITIVE(string_endsWith) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[0]);
  ObjString* search = AS_STRING(args[1]);
  // This test must come first: the lengths are unsigned, so the subtraction below would wrap if
  // the searched text were longer. An empty text compares zero bytes and matches.
  if (search->length > string->length) RETURN_FALSE;
  RETURN_BOOL(std::memcmp(string->value + string->length - search->length, search->value, search->length) == 0);
}

DEF_PRIMITIVE(string_indexOf1) {
  if (!validateString(vm, args[1], "Argument")) return false;
  uint32_t index = wrenStringFind(AS_STRING(args[0]), AS_STRING(args[1]), 0);
  RETURN_NUM(index == UINT32_MAX ? -1 : (double)index);
}

DEF_PRIMITIVE(string_indexOf2) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[0]);
  // The start must name an existing byte or count back from the end, so a start equal to the
  // length is an error. On an empty string no start is valid.
  uint32_t start = validateIndex(vm, args[2], string->length, "Start");
  if (start == UINT32_MAX) return false;
  uint32_t index = wrenStringFind(string, AS_STRING(args[1]), start);
  RETURN_NUM(index == UINT32_MAX ? -1 : (double)index);
}

// Follows the iteration protocol shared by the sequences here: null asks for the first position, a
// number asks for the one after it, and false ends the loop. Positions are byte indexes of code
// point starts. For the bytes 61 c3 a9 62 the steps are 0, 1, 3 and then false.
DEF_PRIMITIVE(string_iterate) {
  ObjString* string = AS_STRING(args[0]);
  if (IS_NULL(args[1])) {
    if (string->length == 0) RETURN_FALSE;
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator")) return false;
  double value = AS_NUM(args[1]);
  if (value < 0) RETURN_FALSE;
  if (value >= string->length) RETURN_FALSE;
  uint32_t index = (uint32_t)value;
  // Skip the continuation bytes of the current code point.
  do {
    index++;
    if (index >= string->length) RETURN_FALSE;
  } while ((string->value[index] & 0xc0) == 0x80);
  RETURN_NUM(index);
}

// The number of steps iterate(_) takes over the string: every byte that is
// not a UTF-8 continuation byte starts one, and so does the first byte.
DEF_PRIMITIVE(string_count) {
  ObjString* string = AS_STRING(args[0]);
  if (string->length == 0) RETURN_NUM(0);
  uint32_t count = 1;
  // The first byte is counted before the loop without being looked at, because iterate(_) starts
  // at 0 whatever that byte is. The bytes 61 c3 a9 62 give 3.
  for (uint32_t i = 1; i < string->length; i++) {
    if ((string->value[i] & 0xc0) != 0x80) count++;
  }
  RETURN_NUM(count);
}

DEF_PRIMITIVE(string_iterateByte) {
  ObjString* string = AS_STRING(args[0]);
  if (IS_NULL(args[1])) {
    if (string->length == 0) RETURN_FALSE;
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator")) return false;
  double value = AS_NUM(args[1]);
  if (value < 0) RETURN_FALSE;
  // Stops when the next position would lie past the last byte. This steps through single bytes,
  // continuation bytes included, where string_iterate skips them.
  if (value + 1 >= string->length) RETURN_FALSE;
  RETURN_NUM(value + 1);
}

DEF_PRIMITIVE(string_iteratorValue) {
  ObjString* string = AS_STRING(args[0]);
  uint32_t index = validateIndex(vm, args[1], string->length, "Iterator");
  if (index == UINT32_MAX) return false;
  RETURN_VAL(wrenStringCodePointAt(vm, string, index));
}

DEF_PRIMITIVE(string_startsWith) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[0]);
  ObjString* search = AS_STRING(args[1]);
  if (search->length > string->length) RETURN_FALSE;
  RETURN_BOOL(std::memcmp(string->value, search->value, search->length) == 0);
}

DEF_PRIMITIVE(string_toString) { RETURN_VAL(args[0]); }

// `text * count`: the text repeated, built in one block.
DEF_PRIMITIVE(string_times) {
  ObjString* string = AS_STRING(args[0]);
  // An argument that is not a number is turned into -1, so that one test covers a wrong type, a
  // fraction, a negative count, NaN and infinity with the same message.
  const double count = IS_NUM(args[1]) ? AS_NUM(args[1]) : -1.0;
  if (!std::isfinite(count) || std::trunc(count) != count || count < 0) {
    RETURN_ERROR("Count must be a non-negative integer.");
  }
  int64_t times = 0;
  // Repeating an empty string gives an empty string however large the count is, so the limit on
  // the count is not applied. For other strings a count above UINT32_MAX is reported as out of
  // memory, since the result could not be built.
  if (string->length == 0) {
    times = 0;
  } else if (vexa::to_integer(count, 0, UINT32_MAX, times) != vexa::IntegerCheck::ok) {
    return wrenOutOfMemory(vm);
  }
  ObjString* result = wrenStringRepeat(vm, string, (uint32_t)times);
  if (result == nullptr) return wrenOutOfMemory(vm);
  RETURN_OBJ(result);
}

// replace(from, to): every occurrence replaced, built in one block.
DEF_PRIMITIVE(string_replace) {
  // An empty search text is refused, as there would be no definite place at which to replace it.
  if (!IS_STRING(args[1]) || AS_STRING(args[1])->length == 0) RETURN_ERROR("From must be a non-empty string.");
  if (!IS_STRING(args[2])) RETURN_ERROR("To must be a string.");
  ObjString* result = wrenStringReplace(vm, AS_STRING(args[0]), AS_STRING(args[1]), AS_STRING(args[2]));
  if (result == nullptr) return wrenOutOfMemory(vm);
  RETURN_OBJ(result);
}

// ---------------------------------------------------------------------------
// Range.

DEF_PRIMITIVE(range_from) { RETURN_NUM(AS_RANGE(args[0])->from); }
DEF_PRIMITIVE(range_to) { RETURN_NUM(AS_RANGE(args[0])->to); }

DEF_PRIMITIVE(range_min) {
  ObjRange* range = AS_RANGE(args[0]);
  RETURN_NUM(std::fmin(range->from, range->to));
}

DEF_PRIMITIVE(range_max) {
  ObjRange* range = AS_RANGE(args[0]);
  RETURN_NUM(std::fmax(range->from, range->to));
}

DEF_PRIMITIVE(range_isInclusive) { RETURN_BOOL(AS_RANGE(args[0])->isInclusive); }

// Steps by 1 towards the end, upwards or downwards, and gives the numbers themselves as iterators.
// For 1..3 the steps are 1, 2, 3 and false; for 1...3 they are 1, 2 and false. The bounds need not
// be integers: 0..2.5 gives 0, 1 and 2.
DEF_PRIMITIVE(range_iterate) {
  ObjRange* range = AS_RANGE(args[0]);
  // An exclusive range with equal ends is empty and has to be caught before the start is handed
  // out. An inclusive one gives its single value and then ends in the descending branch below.
  if (range->from == range->to && !range->isInclusive) RETURN_FALSE;
  if (IS_NULL(args[1])) RETURN_NUM(range->from);
  if (!validateNum(vm, args[1], "Iterator")) return false;

  double iterator = AS_NUM(args[1]);
  if (range->from < range->to) {
    iterator++;
    if (iterator > range->to) RETURN_FALSE;
  } else {
    iterator--;
    if (iterator < range->to) RETURN_FALSE;
  }
  // Leaves out the end of an exclusive range when a step lands exactly on it. If the steps pass
  // over the end, the bound tests above have already stopped the loop.
  if (!range->isInclusive && iterator == range->to) RETURN_FALSE;
  RETURN_NUM(iterator);
}

DEF_PRIMITIVE(range_iteratorValue) { RETURN_VAL(args[1]); }

DEF_PRIMITIVE(range_toString) {
  ObjRange* range = AS_RANGE(args[0]);
  Value from = wrenNumToString(vm, range->from);
  // The first string must be rooted before the second is created, as that allocation could
  // otherwise collect it. The second is rooted for the same reason while the format call allocates
  // the result.
  wrenPushRoot(vm, AS_OBJ(from));
  Value to = wrenNumToString(vm, range->to);
  wrenPushRoot(vm, AS_OBJ(to));
  Value result = wrenStringFormat(vm, "@$@", from, range->isInclusive ? ".." : "...", to);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  RETURN_VAL(result);
}

// ---------------------------------------------------------------------------
// List.

DEF_PRIMITIVE(list_filled) {
  if (!validateInt(vm, args[1], "Size")) return false;
  if (AS_NUM(args[1]) < 0) RETURN_ERROR("Size cannot be negative.");
  // Keeps the size within int, the type of the list's count, and bounds the cast to uint32_t that
  // follows.
  if (AS_NUM(args[1]) > 0x7fffffff) RETURN_ERROR("Size out of bounds.");
  uint32_t size = (uint32_t)AS_NUM(args[1]);
  ObjList* list = wrenTryNewList(vm, size);
  if (list == nullptr) return wrenOutOfMemory(vm);
  // The same value goes into each slot. If it is an object such as a list, the slots share that
  // one object, and a change made through one of them shows in the others.
  for (uint32_t i = 0; i < size; i++) list->elements.data[i] = args[2];
  RETURN_OBJ(list);
}

DEF_PRIMITIVE(list_new) { RETURN_OBJ(wrenNewList(vm, 0)); }

DEF_PRIMITIVE(list_subscript) {
  ObjList* list = AS_LIST(args[0]);
  if (IS_NUM(args[1])) {
    uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Subscript");
    if (index == UINT32_MAX) return false;
    RETURN_VAL(list->elements.data[index]);
  }
  if (!IS_RANGE(args[1])) RETURN_ERROR("Subscript must be a number or a range.");

  int step;
  uint32_t count = (uint32_t)list->elements.count;
  uint32_t start = calculateRange(vm, AS_RANGE(args[1]), &count, &step);
  if (start == UINT32_MAX) return false;

  // A range builds a new list that holds the selected values in the order of the range. Writing to
  // its slots does not affect the receiver.
  ObjList* result = wrenTryNewList(vm, count);
  if (result == nullptr) return wrenOutOfMemory(vm);
  for (uint32_t i = 0; i < count; i++) {
    // The offset is computed as a signed 64-bit number, so a step of -1 moves down instead of
    // wrapping. With start 3 the elements come from 3, 2, 1.
    result->elements.data[i] = list->elements.data[start + (int64_t)i * step];
  }
  RETURN_OBJ(result);
}

DEF_PRIMITIVE(list_subscriptSetter) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Subscript");
  if (index == UINT32_MAX) return false;
  list->elements.data[index] = args[2];
  // Returns the stored value, so that an assignment used as an expression has the value that was
  // assigned.
  RETURN_VAL(args[2]);
}

// Appends to a list. An empty list starts with room for a few elements:
// most lists built one element at a time (string interpolation among them)
// then need a single allocation.
// False, with the list unchanged, when its growth is refused.
static bool listAppend(WrenVM* vm, ObjList* list, Value value) {
  ValueBuffer* elements = &list->elements;
  if (elements->capacity == 0) {
    const int initialCapacity = 4;
    elements->data = ALLOCATE_ARRAY(vm, Value, initialCapacity, "List.elements");
    elements->capacity = initialCapacity;
  }
  // Makes sure of one free slot before the write and the new count. After the first allocation
  // above the room is already there, so the growth happens from the fifth element on.
  if (!ValueBufferReserve(vm, elements, 1)) return false;
  elements->data[elements->count++] = value;
  return true;
}

DEF_PRIMITIVE(list_add) {
  if (!listAppend(vm, AS_LIST(args[0]), args[1])) return wrenOutOfMemory(vm);
  // Returns the added element, while list_addCore below returns the list. With the list left in
  // slot 0, further elements can be added to it directly.
  RETURN_VAL(args[1]);
}

DEF_PRIMITIVE(list_addCore) {
  if (!listAppend(vm, AS_LIST(args[0]), args[1])) return wrenOutOfMemory(vm);
  RETURN_VAL(args[0]);
}

// These give the list primitives the addresses that are both bound to List and compared in the
// inline table of wrenInitializeCore.
bool wrenListAdd(WrenVM* vm, Value* args) { return prim_list_add(vm, args); }
bool wrenListAddCore(WrenVM* vm, Value* args) { return prim_list_addCore(vm, args); }
bool wrenListSubscript(WrenVM* vm, Value* args) { return prim_list_subscript(vm, args); }
bool wrenListSubscriptSetter(WrenVM* vm, Value* args) { return prim_list_subscriptSetter(vm, args); }

DEF_PRIMITIVE(list_clear) {
  ValueBufferClear(vm, &AS_LIST(args[0])->elements);
  RETURN_NULL;
}

DEF_PRIMITIVE(list_count) { RETURN_NUM(AS_LIST(args[0])->elements.count); }

DEF_PRIMITIVE(list_insert) {
  ObjList* list = AS_LIST(args[0]);
  // The limit is one more than the count, so an index equal to the count appends. Negative indexes
  // are resolved against the larger number too: with 3 elements, -1 becomes 3 and inserts at the
  // end.
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count + 1, "Index");
  if (index == UINT32_MAX) return false;
  if (!wrenListInsert(vm, list, args[2], index)) return wrenOutOfMemory(vm);
  RETURN_VAL(args[2]);
}

DEF_PRIMITIVE(list_iterate) {
  ObjList* list = AS_LIST(args[0]);
  if (IS_NULL(args[1])) {
    if (list->elements.count == 0) RETURN_FALSE;
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator")) return false;
  double index = AS_NUM(args[1]);
  // The count is read again at each step, so elements appended during a loop are visited as well.
  // The count is signed, so for an empty list the limit is -1 and the test ends the loop instead
  // of wrapping.
  if (index < 0 || index >= list->elements.count - 1) RETURN_FALSE;
  RETURN_NUM(index + 1);
}

DEF_PRIMITIVE(list_iteratorValue) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Iterator");
  if (index == UINT32_MAX) return false;
  RETURN_VAL(list->elements.data[index]);
}

DEF_PRIMITIVE(list_removeAt) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Index");
  if (index == UINT32_MAX) return false;
  RETURN_VAL(wrenListRemoveAt(vm, list, index));
}

DEF_PRIMITIVE(list_removeValue) {
  ObjList* list = AS_LIST(args[0]);
  int index = wrenListIndexOf(vm, list, args[1]);
  // A value that is not in the list is no error and gives null. When something was removed, the
  // removed element is returned.
  if (index == -1) RETURN_NULL;
  RETURN_VAL(wrenListRemoveAt(vm, list, (uint32_t)index));
}

// join() and join(sep) of a List whose elements are all Strings, numbers,
// bools or null (classes whose toString no script can change), with a String
// separator, are built natively; string interpolation compiles into join().
// Anything else runs the inherited Sequence method instead, which also
// reports the errors.
// `numArgs` is 1 for join() and 2 for join(sep); `separator` is the String
// separator of join(sep), or nullptr when the separator is not a String.
static bool joinList(WrenVM* vm, Value* args, int numArgs, const ObjString* separator) {
  // Works in two passes over the list: the first adds up the exact length and finds out whether
  // the elements are of the simple kinds, and the second copies the texts into one block of that
  // size. Both must treat an element alike, or the copy would not fill the block exactly.
  ObjList* list = AS_LIST(args[0]);
  size_t length = 0;
  char number[32];
  // The text of the first number element is kept for the copy pass (a
  // string interpolation usually has one).
  char firstNumber[32];
  // An index of -1 means that no number was met. The copy pass compares it with i, so the number
  // formatted in the first pass is copied from firstNumber, and later numbers are formatted a
  // second time.
  int firstNumberIndex = -1;
  int firstNumberLength = 0;
  for (int i = 0; i < list->elements.count; i++) {
    Value element = list->elements.data[i];
    if (IS_STRING(element)) {
      length += AS_STRING(element)->length;
    } else if (IS_NUM(element)) {
      if (firstNumberIndex < 0) {
        firstNumberIndex = i;
        firstNumberLength = wrenFormatNumber(AS_NUM(element), firstNumber);
        length += (size_t)firstNumberLength;
      } else {
        length += (size_t)wrenFormatNumber(AS_NUM(element), number);
      }
    } else if (IS_BOOL(element)) {
      length += AS_BOOL(element) ? 4 : 5;
    } else if (IS_NULL(element)) {
      length += 4;
    } else {
      // SIZE_MAX marks an element that has to be turned into text by script code. The scan stops,
      // as the whole join is then left to the Wren method.
      length = SIZE_MAX;
      break;
    }
  }
  if (length == SIZE_MAX || (numArgs == 2 && separator == nullptr)) {
    const char* signature = numArgs == 1 ? "join()" : "join(_)";
    // Fall back to the Sequence method in a frame of its own.
    Value sequence = wrenFindVariable(vm, AS_MODULE(wrenMapGet(vm->modules, NULL_VAL)), "Sequence");
    int symbol = wrenSymbolTableFind(&vm->methodNames, signature, std::strlen(signature));
    ObjClass* sequenceClass = AS_CLASS(sequence);
    Method* method = &sequenceClass->methods.data[symbol];
    // Sets the stack to the receiver and the arguments of the call, so the frame pushed next sees
    // them as its own slots. The method's result then arrives where this primitive's result would
    // have been, which is why false is returned here.
    vm->fiber->stackTop = args + numArgs;
    wrenPushCallFrame(vm, vm->fiber, method->as.closure, args);
    return false;
  }
  // Separators stand between elements, so there is one fewer than the elements. The test for more
  // than one also keeps an empty list from producing a count of -1. For ["x=", 5, true] with ", "
  // the length is 2 + 1 + 4 and then 2 * 2, which makes 11.
  if (separator != nullptr && list->elements.count > 1) {
    length += (size_t)separator->length * (size_t)(list->elements.count - 1);
  }

  ObjString* result = wrenTryAllocateString(vm, length);
  if (result == nullptr) return wrenOutOfMemory(vm);
  char* to = result->value;
  for (int i = 0; i < list->elements.count; i++) {
    if (i > 0 && separator != nullptr) {
      std::memcpy(to, separator->value, separator->length);
      to += separator->length;
    }
    Value element = list->elements.data[i];
    if (IS_STRING(element)) {
      std::memcpy(to, AS_STRING(element)->value, AS_STRING(element)->length);
      to += AS_STRING(element)->length;
    } else if (i == firstNumberIndex) {
      std::memcpy(to, firstNumber, (size_t)firstNumberLength);
      to += firstNumberLength;
    } else if (IS_NUM(element)) {
      int n = wrenFormatNumber(AS_NUM(element), number);
      std::memcpy(to, number, (size_t)n);
      to += n;
    } else if (IS_BOOL(element)) {
      const char* text = AS_BOOL(element) ? "true" : "false";
      std::memcpy(to, text, std::strlen(text));
      to += std::strlen(text);
    } else {
      std::memcpy(to, "null", 4);
      to += 4;
    }
  }
  result->value[length] = '\0';
  // The hash is taken after the last byte is in place. Nothing between the allocation and the
  // store into args[0] allocates again, so the result needs no root.
  wrenStringInitHash(result);
  args[0] = OBJ_VAL(result);
  return true;
}

DEF_PRIMITIVE(list_join) { return joinList(vm, args, 1, nullptr); }

// A separator that is not a String is passed on as nullptr. joinList tells this apart from join()
// by its numArgs of 2 and takes the Wren method.
DEF_PRIMITIVE(list_joinWith) { return joinList(vm, args, 2, IS_STRING(args[1]) ? AS_STRING(args[1]) : nullptr); }

DEF_PRIMITIVE(list_indexOf) { RETURN_NUM(wrenListIndexOf(vm, AS_LIST(args[0]), args[1])); }

DEF_PRIMITIVE(list_swap) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t indexA = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Index 0");
  if (indexA == UINT32_MAX) return false;
  // Both indexes are checked before the list is touched, so an error in the second one leaves the
  // elements in their old order.
  uint32_t indexB = validateIndex(vm, args[2], (uint32_t)list->elements.count, "Index 1");
  if (indexB == UINT32_MAX) return false;
  Value a = list->elements.data[indexA];
  list->elements.data[indexA] = list->elements.data[indexB];
  list->elements.data[indexB] = a;
  RETURN_NULL;
}

// Defines a getter and a setter for one fixed position, used for the list properties such as x and
// y. The position has to exist already: the setter overwrites an element and does not extend the
// list. #index puts the number into the message, as in "Subscript [2] out of bounds."
#define DEF_LIST_ACCESSOR(index)                                                         \
  DEF_PRIMITIVE(list_get##index) {                                                       \
    ObjList* list = AS_LIST(args[0]);                                                    \
    if (list->elements.count < (index) + 1) RETURN_ERROR("Subscript [" #index "] out of bounds."); \
    RETURN_VAL(list->elements.data[index]);                                              \
  }                                                                                      \
  DEF_PRIMITIVE(list_set##index) {                                                       \
    ObjList* list = AS_LIST(args[0]);                                                    \
    if (list->elements.count < (index) + 1) RETURN_ERROR("Subscript [" #index "] out of bounds."); \
    list->elements.data[index] = args[1];                                                \
    RETURN_VAL(args[1]);                                                                 \
  }

DEF_LIST_ACCESSOR(0)
DEF_LIST_ACCESSOR(1)
DEF_LIST_ACCESSOR(2)
DEF_LIST_ACCESSOR(3)

// ---------------------------------------------------------------------------
// Map.

DEF_PRIMITIVE(map_new) { RETURN_OBJ(wrenNewMap(vm)); }

DEF_PRIMITIVE(map_subscript) {
  if (!validateKey(vm, args[1])) return false;
  Value value = wrenMapGet(AS_MAP(args[0]), args[1]);
  // A missing key reads as null, so a key that is stored with the value null looks the same here.
  // map_containsKey tells the two apart, because it tests for undefined.
  if (IS_UNDEFINED(value)) RETURN_NULL;
  RETURN_VAL(value);
}

DEF_PRIMITIVE(map_subscriptSetter) {
  if (!validateKey(vm, args[1])) return false;
  if (!wrenMapTrySet(vm, AS_MAP(args[0]), args[1], args[2])) return wrenOutOfMemory(vm);
  RETURN_VAL(args[2]);
}

// Like the list wrappers, these are the addresses the inline table expects to find bound on Map.
bool wrenMapSubscript(WrenVM* vm, Value* args) { return prim_map_subscript(vm, args); }
bool wrenMapSubscriptSetter(WrenVM* vm, Value* args) { return prim_map_subscriptSetter(vm, args); }

DEF_PRIMITIVE(map_addCore) {
  if (!validateKey(vm, args[1])) return false;
  if (!wrenMapTrySet(vm, AS_MAP(args[0]), args[1], args[2])) return wrenOutOfMemory(vm);
  // Differs from the subscript setter in what it returns: the map stays in slot 0, so more entries
  // can be added to it in turn.
  RETURN_VAL(args[0]);
}

DEF_PRIMITIVE(map_clear) {
  wrenMapClear(vm, AS_MAP(args[0]));
  RETURN_NULL;
}

DEF_PRIMITIVE(map_containsKey) {
  if (!validateKey(vm, args[1])) return false;
  RETURN_BOOL(!IS_UNDEFINED(wrenMapGet(AS_MAP(args[0]), args[1])));
}

DEF_PRIMITIVE(map_count) { RETURN_NUM(AS_MAP(args[0])->count); }

DEF_PRIMITIVE(map_orderedKeys) {
  ObjMap* map = AS_MAP(args[0]);
  ObjList* list = wrenTryNewList(vm, map->count);
  if (list == nullptr) return wrenOutOfMemory(vm);
  int kept = 0;
  for (uint32_t i = 0; i < map->entryCount; i++) {
    // Entries that are not present are skipped, so kept can fall behind i. The list was sized by
    // map->count, which therefore has to equal the number of present entries. The keys come in
    // entry order, whereas map_iterate goes by table slot.
    if (wrenMapEntryPresent(map, i)) list->elements.data[kept++] = wrenMapEntryKey(map, i);
  }
  RETURN_OBJ(list);
}

DEF_PRIMITIVE(map_remove) {
  if (!validateKey(vm, args[1])) return false;
  RETURN_VAL(wrenMapRemoveKey(vm, AS_MAP(args[0]), args[1]));
}

bool wrenMapRemove(WrenVM* vm, Value* args) { return prim_map_remove(vm, args); }

DEF_PRIMITIVE(map_iterate) {
  ObjMap* map = AS_MAP(args[0]);
  if (map->count == 0) RETURN_FALSE;
  // Iteration walks the table's slots: they must hold every key.
  wrenMapSyncTable(vm, map);

  uint32_t index = 0;
  if (!IS_NULL(args[1])) {
    if (!validateInt(vm, args[1], "Iterator")) return false;
    double value = AS_NUM(args[1]);
    // An iterator is a slot number. One outside the table ends the loop instead of raising an
    // error, and the search for the next key begins one slot further on.
    if (value < 0 || value >= map->capacity) RETURN_FALSE;
    index = (uint32_t)value + 1;
  }

  RETURN_VAL(wrenMapIterateFrom(map, index));
}

// The entry behind the slot an iterator names, or UINT32_MAX with the
// fiber's error set.
static uint32_t mapIteratorEntry(WrenVM* vm, Value* args) {
  ObjMap* map = AS_MAP(args[0]);
  wrenMapSyncTable(vm, map);
  uint32_t index = validateIndex(vm, args[1], map->capacity, "Iterator");
  if (index == UINT32_MAX) return UINT32_MAX;
  // A number can lie within the table and still name a slot that has no entry behind it. That is
  // reported as an invalid iterator, so the key and value primitives read only from an entry that
  // was found.
  const uint32_t entry = wrenMapSlotEntry(map, index);
  if (entry == UINT32_MAX) vm->fiber->error = wrenNewString(vm, "Invalid map iterator.");
  return entry;
}

DEF_PRIMITIVE(map_keyIteratorValue) {
  const uint32_t entry = mapIteratorEntry(vm, args);
  if (entry == UINT32_MAX) return false;
  RETURN_VAL(wrenMapEntryKey(AS_MAP(args[0]), entry));
}

DEF_PRIMITIVE(map_valueIteratorValue) {
  const uint32_t entry = mapIteratorEntry(vm, args);
  if (entry == UINT32_MAX) return false;
  RETURN_VAL(AS_MAP(args[0])->values[entry]);
}

// The key and value sequences of a map walk it in a loop: `for (k in
// map.keys)` asks the sequence for iterate(_) and iteratorValue(_) at every
// step. Natives answer for the sequence's map at once, saving the two calls
// of the core's Wren bodies, which only pass the question on to the map.
// A sequence that holds something else (a subclass that set no map, say)
// runs those bodies as before, in a frame of their own.
static bool mapSequenceStep(WrenVM* vm, Value* args, int method, Primitive mapPrimitive) {
  // The first field of the sequence instance holds the map it walks. The method number picks the
  // saved Wren body, counting the key sequence's iterate and iteratorValue as 0 and 1 and those of
  // the value sequence as 2 and 3.
  const Value held = AS_INSTANCE(args[0])->fields[0];
  if (!IS_MAP(held)) {
    vm->fiber->stackTop = args + 2;
    wrenPushCallFrame(vm, vm->fiber, vm->mapSequenceMethods[method], args);
    return false;
  }
  // Puts the map in the receiver's slot and leaves the iterator in args[1], which is the layout
  // the map primitive expects. Its result overwrites the same slot.
  args[0] = held;
  return mapPrimitive(vm, args);
}

DEF_PRIMITIVE(mapKeySequence_iterate) { return mapSequenceStep(vm, args, 0, prim_map_iterate); }
DEF_PRIMITIVE(mapKeySequence_iteratorValue) { return mapSequenceStep(vm, args, 1, prim_map_keyIteratorValue); }
DEF_PRIMITIVE(mapValueSequence_iterate) { return mapSequenceStep(vm, args, 2, prim_map_iterate); }
DEF_PRIMITIVE(mapValueSequence_iteratorValue) { return mapSequenceStep(vm, args, 3, prim_map_valueIteratorValue); }

// ---------------------------------------------------------------------------
// Result and Option.

static int toKind(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return (int)value;
}

DEF_PRIMITIVE(result_new) {
  if (!IS_NUM(args[1])) RETURN_ERROR("Kind must be Result.Ok or Result.Err to be valid");
  RETURN_VAL(wrenNewResult(vm, toKind(AS_NUM(args[1])), args[2]));
}

DEF_PRIMITIVE(result_ok) { RETURN_VAL(wrenNewResult(vm, RESULT_OK, args[1])); }
DEF_PRIMITIVE(result_err) { RETURN_VAL(wrenNewResult(vm, RESULT_ERR, args[1])); }
DEF_PRIMITIVE(result_kind) { RETURN_NUM(AS_RESULT(args[0])->kind); }
DEF_PRIMITIVE(result_value) { RETURN_VAL(AS_RESULT(args[0])->value); }

DEF_PRIMITIVE(option_new) {
  if (!IS_NUM(args[1])) RETURN_ERROR("Kind must be Option.Some or Option.None to be valid");
  RETURN_VAL(wrenNewOption(vm, toKind(AS_NUM(args[1])), args[2]));
}

DEF_PRIMITIVE(option_some) { RETURN_VAL(wrenNewOption(vm, OPTION_SOME, args[1])); }
DEF_PRIMITIVE(option_none) { RETURN_VAL(wrenNewOption(vm, OPTION_NONE, NULL_VAL)); }
DEF_PRIMITIVE(option_kind) { RETURN_NUM(AS_OPTION(args[0])->kind); }
DEF_PRIMITIVE(option_value) { RETURN_VAL(AS_OPTION(args[0])->value); }

// ---------------------------------------------------------------------------
// Sys.

// Wall time on a monotonic clock, so that a game that sleeps or waits sees
// time pass (processor time would stand still) and a change of the system
// clock does not move it. Taken when the program's statics are initialised,
// which is the start of the process as far as scripts can tell.
static const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

DEF_PRIMITIVE(sys_clock) {
  // A duration of double with the default period counts seconds, fractions included.
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - kProcessStart;
  RETURN_NUM(elapsed.count());
}

DEF_PRIMITIVE(sys_gc) {
  wrenCollectGarbage(vm);
  RETURN_NULL;
}

DEF_PRIMITIVE(sys_gcBytesAllocated) { RETURN_NUM((double)vm->bytesAllocated); }

static bool validateModuleVariableNames(WrenVM* vm, Value* args) {
  return validateString(vm, args[1], "Module") && validateString(vm, args[2], "Variable");
}

DEF_PRIMITIVE(sys_hasModuleVariable) {
  if (!validateModuleVariableNames(vm, args)) return false;
  Value result = wrenHasModuleVariable(vm, args[1], args[2]);
  // The module functions report a failure through the fiber's error, not through their result, so
  // the error must be tested before the result is used. The primitives below follow the same
  // pattern.
  if (wrenHasError(vm->fiber)) return false;
  RETURN_VAL(result);
}

DEF_PRIMITIVE(sys_getModuleVariable) {
  if (!validateModuleVariableNames(vm, args)) return false;
  Value result = wrenGetModuleVariable(vm, args[1], args[2]);
  if (wrenHasError(vm->fiber)) return false;
  RETURN_VAL(result);
}

DEF_PRIMITIVE(sys_setModuleVariable) {
  if (!validateModuleVariableNames(vm, args)) return false;
  Value result = wrenSetModuleVariable(vm, args[1], args[2], args[3]);
  if (wrenHasError(vm->fiber)) return false;
  RETURN_VAL(result);
}

DEF_PRIMITIVE(sys_defineModuleVariable) {
  if (!validateModuleVariableNames(vm, args)) return false;
  Value result = wrenDefineModuleVariable(vm, args[1], args[2], args[3]);
  if (wrenHasError(vm->fiber)) return false;
  RETURN_VAL(result);
}

DEF_PRIMITIVE(sys_importModule) {
  if (!validateString(vm, args[1], "Module")) return false;
  Value result = wrenImportModule(vm, args[1]);
  if (wrenHasError(vm->fiber)) return false;
  // A closure is handed to the script, which can then run it. Other results are hidden behind
  // null.
  if (IS_CLOSURE(result)) RETURN_VAL(result);
  RETURN_NULL;
}

DEF_PRIMITIVE(sys_unloadModule) {
  if (!validateString(vm, args[1], "Module")) return false;
  Value removed = wrenMapRemoveKey(vm, vm->modules, args[1]);
  if (IS_NULL(removed)) RETURN_NULL;
  // lastModule may be the very module just taken out of the map. Clearing it keeps the VM from
  // holding on to a module that is no longer registered.
  if (vm->lastModule != nullptr && IS_OBJ(removed) && (Obj*)vm->lastModule == AS_OBJ(removed)) {
    vm->lastModule = nullptr;
  }
  // A module has no class, so scripts get true rather than the module.
  RETURN_TRUE;
}

DEF_PRIMITIVE(sys_makeCallHandle) {
  if (!validateString(vm, args[1], "Signature")) return false;
  ObjString* signature = AS_STRING(args[1]);
  RETURN_OBJ(wrenMakeCallStub(vm, signature->value, signature->length, nullptr));
}

// Calls `stub` with a receiver and two arguments. The stub is checked first:
// a call stub (a closure without module) taking at most two arguments.
static bool callStub(WrenVM* vm, Value* args, Value stubValue, Value receiver, Value a, Value b) {
  if (!IS_CLOSURE(stubValue) || AS_CLOSURE(stubValue)->fn->module != nullptr ||
      AS_CLOSURE(stubValue)->fn->code.count < 1) {
    RETURN_ERROR("Handle must be a call handle.");
  }
  ObjClosure* stub = AS_CLOSURE(stubValue);
  // A stub's first instruction is the call itself, and the CALL opcodes are numbered by argument
  // count from CODE_CALL_0, so the difference is the number of arguments. Another first
  // instruction gives a number outside 0 through 2 and is refused.
  int numParams = stub->fn->code.data[0] - CODE_CALL_0;
  if (numParams < 0 || numParams > 2) RETURN_ERROR("Call handle must take at most two arguments.");

  // The values move down over Sys and the handle; the method's result then
  // lands in slot 0 of this call.
  ObjFiber* fiber = vm->fiber;
  // The receiver and arguments were passed in by value, so overwriting args does not disturb them.
  // With one parameter stackTop becomes args + 2, and the value in args[2] lies above the top and
  // is ignored.
  args[0] = receiver;
  args[1] = a;
  args[2] = b;
  fiber->stackTop = args + numParams + 1;
  // A stub made for `call` is referenced from nowhere until its frame
  // exists.
  wrenPushRoot(vm, &stub->obj);
  wrenPushCallFrame(vm, fiber, stub, args);
  wrenPopRoot(vm);
  return false;
}

// The script's order is handle, receiver and two arguments. sys_call below takes the receiver
// first and the signature second, so the two pass different slots to callStub.
DEF_PRIMITIVE(sys_callHandle) { return callStub(vm, args, args[1], args[2], args[3], args[4]); }

DEF_PRIMITIVE(sys_call) {
  if (!validateString(vm, args[2], "Signature")) return false;
  ObjString* signature = AS_STRING(args[2]);
  ObjClosure* stub = wrenMakeCallStub(vm, signature->value, signature->length, nullptr);
  return callStub(vm, args, OBJ_VAL(stub), args[1], args[3], args[4]);
}

// A host whose output needs memory it cannot have throws std::bad_alloc:
// the print fails with "Out of memory." as a foreign call would.
static bool writeText(WrenVM* vm, Value* args, bool lineEnd) {
  // Without a write callback, or with a value that is not a string, nothing is written and the
  // call still succeeds. The argument is returned in both cases, so printing can be used inside an
  // expression.
  if (vm->config.writeFn != nullptr && IS_STRING(args[1])) {
    try {
      vm->config.writeFn(vm, AS_CSTRING(args[1]), AS_STRING(args[1])->length, lineEnd);
    } catch (const std::bad_alloc&) {
      return wrenOutOfMemory(vm);
    }
  }
  RETURN_VAL(args[1]);
}

DEF_PRIMITIVE(sys_writeString) { return writeText(vm, args, false); }
DEF_PRIMITIVE(sys_printString) { return writeText(vm, args, true); }

DEF_PRIMITIVE(sys_printStackTrace) {
  wrenDebugPrintStackTrace(vm, true);
  RETURN_NULL;
}

// Excludes the frames a script writer would not recognise: call stubs have no module, and the core
// module was created without a name.
static bool isNamedFrame(const CallFrame* frame) {
  ObjFn* fn = frame->closure->fn;
  return fn->module != nullptr && fn->module->name != nullptr;
}

// Builds a list of maps with the keys module, method and line, starting at the innermost frame.
// Only the frames of the running fiber are included, not those of the fibers that called it.
DEF_PRIMITIVE(sys_stackTrace) {
  ObjFiber* fiber = vm->fiber;
  ObjList* list = wrenNewList(vm, 0);
  wrenPushRoot(vm, &list->obj);
  Value moduleKey = wrenNewString(vm, "module");
  // The list and the three keys are used throughout the loop, which allocates at each frame. They
  // stay rooted until the end, and the four pops after the loop match these four pushes.
  wrenPushRoot(vm, AS_OBJ(moduleKey));
  Value methodKey = wrenNewString(vm, "method");
  wrenPushRoot(vm, AS_OBJ(methodKey));
  Value lineKey = wrenNewString(vm, "line");
  wrenPushRoot(vm, AS_OBJ(lineKey));

  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    CallFrame* frame = &fiber->frames[i];
    if (!isNamedFrame(frame)) continue;
    ObjFn* fn = frame->closure->fn;

    ObjMap* map = wrenNewMap(vm);
    wrenPushRoot(vm, &map->obj);
    ValueBufferWrite(vm, &list->elements, OBJ_VAL(map));
    // The map can be released here because the rooted list now refers to it. The entries added
    // afterwards are reached through the list.
    wrenPopRoot(vm);
    wrenMapSet(vm, map, moduleKey, OBJ_VAL(fn->module->name));
    // Debug information or the name in it may be absent; the method is then given as an empty
    // string, so the key is there for each listed frame.
    const char* name = fn->debug != nullptr && fn->debug->name != nullptr ? fn->debug->name : "";
    Value method = wrenNewString(vm, name);
    wrenPushRoot(vm, AS_OBJ(method));
    wrenMapSet(vm, map, methodKey, method);
    wrenPopRoot(vm);
    wrenMapSet(vm, map, lineKey, NUM_VAL(wrenFrameLine(frame)));
  }

  wrenPopRoot(vm);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  RETURN_OBJ(list);
}

DEF_PRIMITIVE(sys_stackCaller) {
  ObjFiber* fiber = vm->fiber;
  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    CallFrame* frame = &fiber->frames[i];
    if (!isNamedFrame(frame)) continue;
    char buffer[4096];
    int length = std::snprintf(buffer, sizeof(buffer), "[%s line %d]", frame->closure->fn->module->name->value,
                               wrenFrameLine(frame));
    if (length < 0) RETURN_NULL;
    if ((size_t)length >= sizeof(buffer)) length = (int)sizeof(buffer) - 1;
    RETURN_VAL(wrenNewStringLength(vm, buffer, (size_t)length));
  }
  RETURN_NULL;
}

// Iteration primitives the interpreter runs inline for numeric iterators.
bool wrenNumMod(WrenVM* vm, Value* args) { return prim_num_mod(vm, args); }
bool wrenRangeIterate(WrenVM* vm, Value* args) { return prim_range_iterate(vm, args); }
bool wrenRangeIteratorValue(WrenVM* vm, Value* args) { return prim_range_iteratorValue(vm, args); }
bool wrenListIterate(WrenVM* vm, Value* args) { return prim_list_iterate(vm, args); }
bool wrenListIteratorValue(WrenVM* vm, Value* args) { return prim_list_iteratorValue(vm, args); }

// ---------------------------------------------------------------------------
// Bootstrap.

static void bindPrimitive(WrenVM* vm, ObjClass* classObj, const char* signature, Primitive function,
                          MethodType type = METHOD_PRIMITIVE) {
  // The signature is turned into a symbol, which is created if it is not known yet, and the
  // primitive goes into the class's table under that symbol. Binding a signature the class already
  // has replaces the earlier method.
  int symbol = wrenSymbolTableEnsure(vm, &vm->methodNames, signature, std::strlen(signature));
  Method method;
  method.type = type;
  method.as.primitive = function;
  wrenBindMethod(vm, classObj, symbol, method);
}

// Both macros use the local variable vm of the function they appear in. STATIC binds on the
// metaclass, so the class must have one by then, which holds for the classes declared in the core
// source.
#define PRIMITIVE(cls, name, function) bindPrimitive(vm, cls, name, prim_##function)
#define STATIC(cls, name, function) bindPrimitive(vm, (cls)->obj.classObj, name, prim_##function)

// Used for the classes that must exist before Wren source can declare others. It makes a bare
// class without fields and leaves its superclass and metaclass to the caller. The name is rooted
// while the class and the module variable are created.
static ObjClass* defineClass(WrenVM* vm, ObjModule* module, const char* name) {
  Value nameString = wrenNewString(vm, name);
  wrenPushRoot(vm, AS_OBJ(nameString));
  ObjClass* classObj = wrenNewSingleClass(vm, 0, AS_STRING(nameString), module);
  wrenDefineVariable(vm, module, name, std::strlen(name), OBJ_VAL(classObj), nullptr);
  wrenPopRoot(vm);
  return classObj;
}

static ObjClass* coreClass(WrenVM* vm, ObjModule* module, const char* name) {
  Value value = wrenFindVariable(vm, module, name);
  return IS_CLASS(value) ? AS_CLASS(value) : nullptr;
}

// Sets up the VM in a fixed order: the core module, the three classes made by hand, the core
// source, the primitives, the inline table, and last a pass over the objects that were created
// before their classes were known. Script code that uses a primitive can rely on it only once its
// binding below has been reached.
void wrenInitializeCore(WrenVM* vm) {
  ObjModule* coreModule = wrenNewModule(vm, nullptr);
  wrenPushRoot(vm, &coreModule->obj);
  // The core module is filed under the key null, as it has no name. joinList finds it again by
  // that key when it needs Sequence.
  wrenMapSet(vm, vm->modules, NULL_VAL, OBJ_VAL(coreModule));
  wrenPopRoot(vm);

  vm->objectClass = defineClass(vm, coreModule, "Object");
  PRIMITIVE(vm->objectClass, "!", object_not);
  PRIMITIVE(vm->objectClass, "==(_)", object_eqeq);
  PRIMITIVE(vm->objectClass, "!=(_)", object_bangeq);
  PRIMITIVE(vm->objectClass, "is(_)", object_is);
  PRIMITIVE(vm->objectClass, "toString", object_toString);
  PRIMITIVE(vm->objectClass, "type", object_type);

  vm->classClass = defineClass(vm, coreModule, "Class");
  wrenBindSuperclass(vm, vm->classClass, vm->objectClass);
  PRIMITIVE(vm->classClass, "name", class_name);
  PRIMITIVE(vm->classClass, "toString", class_name);
  PRIMITIVE(vm->classClass, "supertype", class_supertype);
  PRIMITIVE(vm->classClass, "attributes", class_attributes);
  PRIMITIVE(vm->classClass, "methods", class_methods);

  ObjClass* objectMetaclass = defineClass(vm, coreModule, "Object metaclass");
  // Closes the loop of classes. Object's class is its metaclass, the metaclass's class is Class,
  // and Class is its own class. The metaclass inherits from Class, so methods such as name and
  // supertype also work on Object itself.
  vm->objectClass->obj.classObj = objectMetaclass;
  objectMetaclass->obj.classObj = vm->classClass;
  vm->classClass->obj.classObj = vm->classClass;
  wrenBindSuperclass(vm, objectMetaclass, vm->classClass);
  PRIMITIVE(objectMetaclass, "same(_,_)", object_same);

  // The rest of the core classes are declared in Wren.
  wrenInterpret(vm, nullptr, coreSource);

  // From here on the classes already exist, and each is looked up by name in the core module. The
  // VM keeps the pointer so that values of that type can be given their class.
  vm->boolClass = coreClass(vm, coreModule, "Bool");
  PRIMITIVE(vm->boolClass, "toString", bool_toString);
  PRIMITIVE(vm->boolClass, "!", bool_not);

  vm->fiberClass = coreClass(vm, coreModule, "Fiber");
  STATIC(vm->fiberClass, "new(_)", fiber_new);
  STATIC(vm->fiberClass, "abort(_)", fiber_abort);
  STATIC(vm->fiberClass, "current", fiber_current);
  STATIC(vm->fiberClass, "suspend()", fiber_suspend);
  STATIC(vm->fiberClass, "yield()", fiber_yield);
  STATIC(vm->fiberClass, "yield(_)", fiber_yield1);
  PRIMITIVE(vm->fiberClass, "call()", fiber_call);
  PRIMITIVE(vm->fiberClass, "call(_)", fiber_call1);
  PRIMITIVE(vm->fiberClass, "error", fiber_error);
  PRIMITIVE(vm->fiberClass, "isDone", fiber_isDone);
  PRIMITIVE(vm->fiberClass, "transfer()", fiber_transfer);
  PRIMITIVE(vm->fiberClass, "transfer(_)", fiber_transfer1);
  PRIMITIVE(vm->fiberClass, "transferError(_)", fiber_transferError);
  PRIMITIVE(vm->fiberClass, "try()", fiber_try);
  PRIMITIVE(vm->fiberClass, "try(_)", fiber_try1);

  vm->fnClass = coreClass(vm, coreModule, "Fn");
  STATIC(vm->fnClass, "new(_)", fn_new);
  PRIMITIVE(vm->fnClass, "arity", fn_arity);
  static const char* const callSignatures[] = {
      "call()",
      "call(_)",
      "call(_,_)",
      "call(_,_,_)",
      "call(_,_,_,_)",
      "call(_,_,_,_,_)",
      "call(_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)",
      "call(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)",
  };
  // These cover 0 through 16 arguments and share one function. The special method type tells the
  // interpreter to check the arity first, which callFunction depends on.
  for (const char* signature : callSignatures) {
    bindPrimitive(vm, vm->fnClass, signature, callFunction, METHOD_FUNCTION_CALL);
  }
  PRIMITIVE(vm->fnClass, "toString", fn_toString);

  vm->nullClass = coreClass(vm, coreModule, "Null");
  PRIMITIVE(vm->nullClass, "!", null_not);
  PRIMITIVE(vm->nullClass, "toString", null_toString);

  vm->numClass = coreClass(vm, coreModule, "Num");
  STATIC(vm->numClass, "fromString(_)", num_fromString);
  STATIC(vm->numClass, "infinity", num_infinity);
  STATIC(vm->numClass, "nan", num_nan);
  STATIC(vm->numClass, "pi", num_pi);
  STATIC(vm->numClass, "tau", num_tau);
  STATIC(vm->numClass, "largest", num_largest);
  STATIC(vm->numClass, "smallest", num_smallest);
  STATIC(vm->numClass, "maxSafeInteger", num_maxSafeInteger);
  STATIC(vm->numClass, "minSafeInteger", num_minSafeInteger);
  // The wrenNum functions are bound here instead of the prim_ ones behind them. The inline table
  // at the end compares function addresses, so binding with PRIMITIVE would behave the same in
  // scripts but keep the operator from running inline.
  bindPrimitive(vm, vm->numClass, "-(_)", wrenNumMinus);
  bindPrimitive(vm, vm->numClass, "+(_)", wrenNumPlus);
  bindPrimitive(vm, vm->numClass, "*(_)", wrenNumMultiply);
  bindPrimitive(vm, vm->numClass, "/(_)", wrenNumDivide);
  bindPrimitive(vm, vm->numClass, "<(_)", wrenNumLt);
  bindPrimitive(vm, vm->numClass, ">(_)", wrenNumGt);
  bindPrimitive(vm, vm->numClass, "<=(_)", wrenNumLte);
  bindPrimitive(vm, vm->numClass, ">=(_)", wrenNumGte);
  PRIMITIVE(vm->numClass, "&(_)", num_bitwiseAnd);
  PRIMITIVE(vm->numClass, "|(_)", num_bitwiseOr);
  PRIMITIVE(vm->numClass, "^(_)", num_bitwiseXor);
  PRIMITIVE(vm->numClass, "<<(_)", num_bitwiseLeftShift);
  PRIMITIVE(vm->numClass, ">>(_)", num_bitwiseRightShift);
  PRIMITIVE(vm->numClass, "abs", num_abs);
  PRIMITIVE(vm->numClass, "acos", num_acos);
  PRIMITIVE(vm->numClass, "asin", num_asin);
  PRIMITIVE(vm->numClass, "atan", num_atan);
  PRIMITIVE(vm->numClass, "cbrt", num_cbrt);
  PRIMITIVE(vm->numClass, "ceil", num_ceil);
  PRIMITIVE(vm->numClass, "cos", num_cos);
  PRIMITIVE(vm->numClass, "floor", num_floor);
  PRIMITIVE(vm->numClass, "-", num_negate);
  PRIMITIVE(vm->numClass, "round", num_round);
  PRIMITIVE(vm->numClass, "min(_)", num_min);
  PRIMITIVE(vm->numClass, "max(_)", num_max);
  PRIMITIVE(vm->numClass, "clamp(_,_)", num_clamp);
  PRIMITIVE(vm->numClass, "sin", num_sin);
  PRIMITIVE(vm->numClass, "sqrt", num_sqrt);
  PRIMITIVE(vm->numClass, "tan", num_tan);
  PRIMITIVE(vm->numClass, "log", num_log);
  PRIMITIVE(vm->numClass, "log2", num_log2);
  PRIMITIVE(vm->numClass, "exp", num_exp);
  bindPrimitive(vm, vm->numClass, "%(_)", wrenNumMod);
  PRIMITIVE(vm->numClass, "~", num_bitwiseNot);
  PRIMITIVE(vm->numClass, "..(_)", num_dotDot);
  PRIMITIVE(vm->numClass, "...(_)", num_dotDotDot);
  PRIMITIVE(vm->numClass, "atan(_)", num_atan2);
  PRIMITIVE(vm->numClass, "pow(_)", num_pow);
  PRIMITIVE(vm->numClass, "fraction", num_fraction);
  PRIMITIVE(vm->numClass, "isInfinity", num_isInfinity);
  PRIMITIVE(vm->numClass, "isNan", num_isNan);
  PRIMITIVE(vm->numClass, "isInteger", num_isInteger);
  PRIMITIVE(vm->numClass, "sign", num_sign);
  PRIMITIVE(vm->numClass, "toString", num_toString);
  PRIMITIVE(vm->numClass, "truncate", num_truncate);
  bindPrimitive(vm, vm->numClass, "==(_)", wrenNumEqEq);
  bindPrimitive(vm, vm->numClass, "!=(_)", wrenNumBangEq);

  vm->stringClass = coreClass(vm, coreModule, "String");
  STATIC(vm->stringClass, "fromCodePoint(_)", string_fromCodePoint);
  STATIC(vm->stringClass, "fromByte(_)", string_fromByte);
  PRIMITIVE(vm->stringClass, "+(_)", string_plus);
  PRIMITIVE(vm->stringClass, "[_]", string_subscript);
  PRIMITIVE(vm->stringClass, "byteAt_(_)", string_byteAt);
  PRIMITIVE(vm->stringClass, "byteCount_", string_byteCount);
  PRIMITIVE(vm->stringClass, "codePointAt_(_)", string_codePointAt);
  PRIMITIVE(vm->stringClass, "contains(_)", string_contains);
  PRIMITIVE(vm->stringClass, "count", string_count);
  PRIMITIVE(vm->stringClass, "endsWith(_)", string_endsWith);
  PRIMITIVE(vm->stringClass, "indexOf(_)", string_indexOf1);
  PRIMITIVE(vm->stringClass, "indexOf(_,_)", string_indexOf2);
  PRIMITIVE(vm->stringClass, "iterate(_)", string_iterate);
  PRIMITIVE(vm->stringClass, "iterateByte_(_)", string_iterateByte);
  PRIMITIVE(vm->stringClass, "iteratorValue(_)", string_iteratorValue);
  PRIMITIVE(vm->stringClass, "startsWith(_)", string_startsWith);
  PRIMITIVE(vm->stringClass, "toString", string_toString);
  PRIMITIVE(vm->stringClass, "*(_)", string_times);
  PRIMITIVE(vm->stringClass, "replace(_,_)", string_replace);

  vm->listClass = coreClass(vm, coreModule, "List");
  STATIC(vm->listClass, "filled(_,_)", list_filled);
  STATIC(vm->listClass, "new()", list_new);
  // As with the numbers, the named wrappers are bound so that the inline table recognises them.
  // The remaining list methods are not in that table and use the prim_ functions directly.
  bindPrimitive(vm, vm->listClass, "[_]", wrenListSubscript);
  bindPrimitive(vm, vm->listClass, "[_]=(_)", wrenListSubscriptSetter);
  bindPrimitive(vm, vm->listClass, "add(_)", wrenListAdd);
  bindPrimitive(vm, vm->listClass, "addCore_(_)", wrenListAddCore);
  PRIMITIVE(vm->listClass, "clear()", list_clear);
  PRIMITIVE(vm->listClass, "count", list_count);
  PRIMITIVE(vm->listClass, "insert(_,_)", list_insert);
  bindPrimitive(vm, vm->listClass, "iterate(_)", wrenListIterate);
  bindPrimitive(vm, vm->listClass, "iteratorValue(_)", wrenListIteratorValue);
  PRIMITIVE(vm->listClass, "removeAt(_)", list_removeAt);
  PRIMITIVE(vm->listClass, "remove(_)", list_removeValue);
  PRIMITIVE(vm->listClass, "indexOf(_)", list_indexOf);
  PRIMITIVE(vm->listClass, "swap(_,_)", list_swap);
  // Gives the first four elements names, two for each position: x and r are element 0, y and g
  // element 1, z and b element 2, w and a element 3.
  PRIMITIVE(vm->listClass, "x", list_get0);
  PRIMITIVE(vm->listClass, "x=(_)", list_set0);
  PRIMITIVE(vm->listClass, "r", list_get0);
  PRIMITIVE(vm->listClass, "r=(_)", list_set0);
  PRIMITIVE(vm->listClass, "y", list_get1);
  PRIMITIVE(vm->listClass, "y=(_)", list_set1);
  PRIMITIVE(vm->listClass, "g", list_get1);
  PRIMITIVE(vm->listClass, "g=(_)", list_set1);
  PRIMITIVE(vm->listClass, "z", list_get2);
  PRIMITIVE(vm->listClass, "z=(_)", list_set2);
  PRIMITIVE(vm->listClass, "b", list_get2);
  PRIMITIVE(vm->listClass, "b=(_)", list_set2);
  PRIMITIVE(vm->listClass, "w", list_get3);
  PRIMITIVE(vm->listClass, "w=(_)", list_set3);
  PRIMITIVE(vm->listClass, "a", list_get3);
  PRIMITIVE(vm->listClass, "a=(_)", list_set3);
  PRIMITIVE(vm->listClass, "join()", list_join);
  PRIMITIVE(vm->listClass, "join(_)", list_joinWith);

  vm->mapClass = coreClass(vm, coreModule, "Map");
  STATIC(vm->mapClass, "new()", map_new);
  bindPrimitive(vm, vm->mapClass, "[_]", wrenMapSubscript);
  bindPrimitive(vm, vm->mapClass, "[_]=(_)", wrenMapSubscriptSetter);
  PRIMITIVE(vm->mapClass, "addCore_(_,_)", map_addCore);
  PRIMITIVE(vm->mapClass, "clear()", map_clear);
  PRIMITIVE(vm->mapClass, "containsKey(_)", map_containsKey);
  PRIMITIVE(vm->mapClass, "count", map_count);
  PRIMITIVE(vm->mapClass, "orderedKeys", map_orderedKeys);
  bindPrimitive(vm, vm->mapClass, "remove(_)", wrenMapRemove);
  PRIMITIVE(vm->mapClass, "iterate(_)", map_iterate);
  PRIMITIVE(vm->mapClass, "keyIteratorValue_(_)", map_keyIteratorValue);
  PRIMITIVE(vm->mapClass, "valueIteratorValue_(_)", map_valueIteratorValue);

  // The map sequences answer their steps natively; their Wren bodies stay
  // with the VM for sequences that hold no map.
  const char* const mapSequenceNames[] = {"MapKeySequence", "MapValueSequence"};
  const char* const mapSequenceSteps[] = {"iterate(_)", "iteratorValue(_)"};
  // Saves the closures of the Wren bodies in the order mapSequenceStep counts them, so
  // iteratorValue of MapValueSequence lands at 1 * 2 + 1, which is 3. This must run before the
  // natives are bound under the same signatures below, because after that the bodies are no longer
  // in the class's table.
  for (int c = 0; c < 2; c++) {
    ObjClass* sequence = coreClass(vm, coreModule, mapSequenceNames[c]);
    for (int s = 0; s < 2; s++) {
      const int symbol = wrenSymbolTableFind(&vm->methodNames, mapSequenceSteps[s], std::strlen(mapSequenceSteps[s]));
      VX_ASSERT(symbol >= 0 && symbol < sequence->methods.count &&
                sequence->methods.data[symbol].type == METHOD_BLOCK);
      vm->mapSequenceMethods[c * 2 + s] = sequence->methods.data[symbol].as.closure;
    }
  }
  vm->mapKeySequenceClass = coreClass(vm, coreModule, "MapKeySequence");
  vm->mapValueSequenceClass = coreClass(vm, coreModule, "MapValueSequence");
  PRIMITIVE(vm->mapKeySequenceClass, "iterate(_)", mapKeySequence_iterate);
  PRIMITIVE(vm->mapKeySequenceClass, "iteratorValue(_)", mapKeySequence_iteratorValue);
  PRIMITIVE(vm->mapValueSequenceClass, "iterate(_)", mapValueSequence_iterate);
  PRIMITIVE(vm->mapValueSequenceClass, "iteratorValue(_)", mapValueSequence_iteratorValue);

  vm->rangeClass = coreClass(vm, coreModule, "Range");
  PRIMITIVE(vm->rangeClass, "from", range_from);
  PRIMITIVE(vm->rangeClass, "to", range_to);
  PRIMITIVE(vm->rangeClass, "min", range_min);
  PRIMITIVE(vm->rangeClass, "max", range_max);
  PRIMITIVE(vm->rangeClass, "isInclusive", range_isInclusive);
  bindPrimitive(vm, vm->rangeClass, "iterate(_)", wrenRangeIterate);
  bindPrimitive(vm, vm->rangeClass, "iteratorValue(_)", wrenRangeIteratorValue);
  PRIMITIVE(vm->rangeClass, "toString", range_toString);

  vm->resultClass = coreClass(vm, coreModule, "Result");
  STATIC(vm->resultClass, "new(_,_)", result_new);
  STATIC(vm->resultClass, "ok(_)", result_ok);
  STATIC(vm->resultClass, "err(_)", result_err);
  PRIMITIVE(vm->resultClass, "kind", result_kind);
  PRIMITIVE(vm->resultClass, "value", result_value);

  vm->optionClass = coreClass(vm, coreModule, "Option");
  STATIC(vm->optionClass, "new(_,_)", option_new);
  STATIC(vm->optionClass, "some(_)", option_some);
  STATIC(vm->optionClass, "none()", option_none);
  PRIMITIVE(vm->optionClass, "kind", option_kind);
  PRIMITIVE(vm->optionClass, "value", option_value);

  // Sys has no instances the VM would have to give a class to, so its class is kept in a local
  // variable and not in the VM.
  ObjClass* sysClass = coreClass(vm, coreModule, "Sys");
  STATIC(sysClass, "clock", sys_clock);
  STATIC(sysClass, "gc()", sys_gc);
  STATIC(sysClass, "gcBytesAllocated()", sys_gcBytesAllocated);
  STATIC(sysClass, "hasModuleVariable(_,_)", sys_hasModuleVariable);
  STATIC(sysClass, "getModuleVariable(_,_)", sys_getModuleVariable);
  STATIC(sysClass, "setModuleVariable(_,_,_)", sys_setModuleVariable);
  STATIC(sysClass, "defineModuleVariable(_,_,_)", sys_defineModuleVariable);
  STATIC(sysClass, "importModule_(_)", sys_importModule);
  STATIC(sysClass, "unloadModule_(_)", sys_unloadModule);
  STATIC(sysClass, "makeCallHandle(_)", sys_makeCallHandle);
  STATIC(sysClass, "callHandle(_,_,_,_)", sys_callHandle);
  STATIC(sysClass, "call(_,_,_,_)", sys_call);
  STATIC(sysClass, "writeString_(_)", sys_writeString);
  STATIC(sysClass, "printString_(_)", sys_printString);
  STATIC(sysClass, "printStackTrace()", sys_printStackTrace);
  STATIC(sysClass, "stackTrace()", sys_stackTrace);
  STATIC(sysClass, "stackCaller()", sys_stackCaller);

  // Symbols of the one-argument core primitives the interpreter runs inline.
  struct InlineOp {
    const char* signature;
    ObjClass* classObj;
    Primitive primitive;
    uint8_t op;
  };
  const InlineOp inlineOps[] = {
      {"+(_)", vm->numClass, wrenNumPlus, WREN_INLINE_NUM_PLUS},
      {"-(_)", vm->numClass, wrenNumMinus, WREN_INLINE_NUM_MINUS},
      {"*(_)", vm->numClass, wrenNumMultiply, WREN_INLINE_NUM_MULTIPLY},
      {"/(_)", vm->numClass, wrenNumDivide, WREN_INLINE_NUM_DIVIDE},
      {"%(_)", vm->numClass, wrenNumMod, WREN_INLINE_NUM_MOD},
      {"<(_)", vm->numClass, wrenNumLt, WREN_INLINE_NUM_LT},
      {">(_)", vm->numClass, wrenNumGt, WREN_INLINE_NUM_GT},
      {"<=(_)", vm->numClass, wrenNumLte, WREN_INLINE_NUM_LTE},
      {">=(_)", vm->numClass, wrenNumGte, WREN_INLINE_NUM_GTE},
      {"==(_)", vm->numClass, wrenNumEqEq, WREN_INLINE_NUM_EQ},
      {"!=(_)", vm->numClass, wrenNumBangEq, WREN_INLINE_NUM_NEQ},
      {"iterate(_)", vm->rangeClass, wrenRangeIterate, WREN_INLINE_ITERATE},
      {"iterate(_)", vm->listClass, wrenListIterate, WREN_INLINE_ITERATE},
      {"iteratorValue(_)", vm->rangeClass, wrenRangeIteratorValue, WREN_INLINE_ITERATOR_VALUE},
      {"iteratorValue(_)", vm->listClass, wrenListIteratorValue, WREN_INLINE_ITERATOR_VALUE},
      {"add(_)", vm->listClass, wrenListAdd, WREN_INLINE_LIST_ADD},
      {"addCore_(_)", vm->listClass, wrenListAddCore, WREN_INLINE_LIST_ADD_CORE},
      {"[_]", vm->mapClass, wrenMapSubscript, WREN_INLINE_SUBSCRIPT},
      {"[_]", vm->listClass, wrenListSubscript, WREN_INLINE_SUBSCRIPT},
      {"remove(_)", vm->mapClass, wrenMapRemove, WREN_INLINE_MAP_REMOVE},
      {"[_]=(_)", vm->mapClass, wrenMapSubscriptSetter, WREN_INLINE_SUBSCRIPT_SETTER},
      {"[_]=(_)", vm->listClass, wrenListSubscriptSetter, WREN_INLINE_SUBSCRIPT_SETTER},
  };
  // A symbol runs inline only when every class listed for it still has the
  // expected primitive.
  bool refused[256] = {};
  // Entries that share a signature also share an operation, so it does not matter which of them
  // writes it last. Once one class fails the test, refused keeps the symbol switched off even if a
  // later class passes: a symbol like [_] stands for both Map and List, and the interpreter looks
  // it up by symbol alone.
  for (const InlineOp& entry : inlineOps) {
    int symbol = wrenSymbolTableFind(&vm->methodNames, entry.signature, std::strlen(entry.signature));
    // The table covers the first 256 symbols. A signature with a higher symbol is left out and
    // goes through the ordinary method call.
    if (symbol < 0 || symbol >= 256) continue;
    // A class's method table may be shorter than the symbol number, which means that the class has
    // no such method. The length test comes first so that nothing past the end is read.
    const Method* method =
        symbol < entry.classObj->methods.count ? &entry.classObj->methods.data[symbol] : nullptr;
    if (method == nullptr || method->type != METHOD_PRIMITIVE || method->as.primitive != entry.primitive) {
      refused[symbol] = true;
    }
    vm->inlineOps[symbol] = refused[symbol] ? (uint8_t)WREN_INLINE_NONE : entry.op;
  }
  // Marks the table as complete. It has to be set before the core's own functions are quickened at
  // the end.
  vm->inlineOpsReady = true;

  // Strings made before String existed get their class now, and so do the
  // functions, closures and fibers made while the core source ran.
  for (Obj* obj = vm->first; obj != nullptr; obj = obj->next) {
    if (obj->type == OBJ_STRING) obj->classObj = vm->stringClass;
    // Objects that already have a class keep it; only those created before their class was known
    // are filled in. Strings are the exception and are set above without this test.
    if (obj->classObj != nullptr) continue;
    if (obj->type == OBJ_CLOSURE || obj->type == OBJ_FN) obj->classObj = vm->fnClass;
    if (obj->type == OBJ_FIBER) obj->classObj = vm->fiberClass;
    if (obj->type == OBJ_LIST) obj->classObj = vm->listClass;
    if (obj->type == OBJ_MAP) obj->classObj = vm->mapClass;
  }

  // The core's own functions were compiled before the inline table existed.
  // Call stubs (no module) keep their plain CALL instruction.
  for (Obj* obj = vm->first; obj != nullptr; obj = obj->next) {
    if (obj->type == OBJ_FN && ((ObjFn*)obj)->module != nullptr) wrenQuickenFunction(vm, (ObjFn*)obj);
  }
}

// The embedding interface: creating the VM, running source, call handles,
// variables and the slot window through which the host exchanges values
// with scripts.

#include <cstring>

#include "script/vm/wren_runtime.h"

// Serves the host side of the VM: it creates a VM, starts scripts, calls back into them and trades
// values through slots. The slot functions work on the window at vm->apiStack, a pointer into the
// current fiber's stack that wrenEnsureSlots opens and widens; they index it without a bounds
// check, so the host must reserve room first. wrenInterpret closes the window, while wrenCall
// closes it for the run and reopens it afterwards at the bottom of the stack. Handles stay on a
// doubly linked list at vm->handles until wrenReleaseHandle takes them off.
WrenVM* wrenNewVM(WrenConfiguration* configuration) {
  WrenVM* vm = wrenNewVMRecord(configuration);
  wrenInitializeCore(vm);
  return vm;
}

WrenInterpretResult wrenInterpret(WrenVM* vm, const char* module, const char* source) {
  ObjClosure* closure = wrenCompileSource(vm, module, source, false, true);
  if (closure == nullptr) return WREN_RESULT_COMPILE_ERROR;

  // Making the fiber allocates and may collect, and until the fiber exists nothing else refers to
  // the closure.
  wrenPushRoot(vm, &closure->obj);
  ObjFiber* fiber = wrenNewFiber(vm, closure);
  wrenPopRoot(vm);
  vm->apiStack = nullptr;

  return wrenRunInterpreter(vm, fiber);
}

// Builds a stub closure for the signature and keeps it in a handle, so that wrenCall can repeat
// the same call without building it again. The host owns the handle and gives it back through
// wrenReleaseHandle.
WrenHandle* wrenMakeCallHandle(WrenVM* vm, const char* signature) {
  ObjClosure* closure = wrenMakeCallStub(vm, signature, std::strlen(signature), nullptr);
  wrenPushRoot(vm, &closure->obj);
  WrenHandle* handle = ALLOCATE(vm, WrenHandle, "WrenHandle");
  handle->value = OBJ_VAL(closure);
  // New handles go in at the head, so only the old head needs its prev changed.
  handle->prev = nullptr;
  handle->next = vm->handles;
  if (vm->handles != nullptr) vm->handles->prev = handle;
  vm->handles = handle;
  wrenPopRoot(vm);
  return handle;
}

// Expects the receiver in slot 0 and the arguments after it, put there through the slot functions;
// wrenEnsureSlots also sees to it that vm->fiber exists. The handle must hold a closure, so one
// made from a slot with another kind of value is refused. The handle is not consumed and can be
// used again.
WrenInterpretResult wrenCall(WrenVM* vm, WrenHandle* method) {
  if (method == nullptr || !IS_CLOSURE(method->value) || vm->fiber == nullptr) {
    return WREN_RESULT_RUNTIME_ERROR;
  }
  // A fiber with frames is running: the call comes from inside one of its
  // foreign methods and would reset that fiber's stack under it. Refused, and
  // the running script fails instead.
  if (vm->fiber->numFrames > 0) {
    if (!wrenHasError(vm->fiber)) {
      vm->fiber->error = wrenNewStringLength(vm, "Cannot call into the VM from inside a foreign method.", 53);
    }
    return WREN_RESULT_RUNTIME_ERROR;
  }
  ObjClosure* closure = AS_CLOSURE(method->value);
  ObjFiber* fiber = vm->fiber;

  vm->apiStack = nullptr;

  // Receiver and arguments are in slots 0 to n; extra slots are dropped.
  fiber->stackTop = fiber->stack + closure->fn->maxSlots;
  if (!wrenPushCallFrame(vm, fiber, closure, fiber->stackTop)) return WREN_RESULT_RUNTIME_ERROR;

  WrenInterpretResult result = wrenRunInterpreter(vm, fiber);

  // Reopens the window at the bottom of the stack so that the host can read what the call left
  // there; without a fiber it stays closed.
  if (vm->fiber != nullptr) vm->apiStack = vm->fiber->stack;
  return result;
}

void wrenReleaseHandle(WrenVM* vm, WrenHandle* handle) {
  if (handle == nullptr) return;
  if (vm->handles == handle) vm->handles = handle->next;
  if (handle->prev != nullptr) handle->prev->next = handle->next;
  if (handle->next != nullptr) handle->next->prev = handle->prev;
  handle->prev = nullptr;
  handle->next = nullptr;
  handle->value = NULL_VAL;
  DEALLOCATE(vm, handle);
}

// A missing module and an unknown variable both give null, so the host cannot tell them from a
// variable that holds null.
void wrenGetVariable(WrenVM* vm, const char* module, const char* name, int slot) {
  Value moduleName = wrenStringFormat(vm, "$", module);
  wrenPushRoot(vm, AS_OBJ(moduleName));
  ObjModule* moduleObj = wrenGetModule(vm, moduleName);
  wrenPopRoot(vm);
  if (moduleObj == nullptr) {
    vm->apiStack[slot] = NULL_VAL;
    return;
  }
  Value value = wrenFindVariable(vm, moduleObj, name);
  vm->apiStack[slot] = IS_UNDEFINED(value) ? NULL_VAL : value;
}

// ---------------------------------------------------------------------------
// Slots.

int wrenGetSlotCount(WrenVM* vm) {
  if (vm->apiStack == nullptr) return 0;
  return (int)(vm->fiber->stackTop - vm->apiStack);
}

// Opens a window when none is open, on a fiber that has no closure, then widens it to at least
// numSlots; it never narrows one. The width counts from the window, but the stack is sized from
// its base: a window that starts 5 slots up and wants 4 slots needs 9.
void wrenEnsureSlots(WrenVM* vm, int numSlots) {
  if (vm->apiStack == nullptr) {
    vm->fiber = wrenNewFiber(vm, nullptr);
    vm->apiStack = vm->fiber->stack;
  }

  int currentSize = (int)(vm->fiber->stackTop - vm->apiStack);
  if (currentSize >= numSlots) return;

  int needed = (int)(vm->apiStack - vm->fiber->stack) + numSlots;
  // The caller stores into the slots at once: no room is fatal.
  if (!wrenEnsureStack(vm, vm->fiber, needed)) wrenOutOfMemoryAbort(vm);
  // Computed after the growth, since a grown stack may lie at another address.
  Value* top = vm->apiStack + numSlots;
  // New slots hold null so that the collector never reads stale values.
  for (Value* slot = vm->fiber->stackTop; slot < top; slot++) *slot = NULL_VAL;
  vm->fiber->stackTop = top;
}

WrenType wrenGetSlotType(WrenVM* vm, int slot) {
  Value value = vm->apiStack[slot];
  if (IS_BOOL(value)) return WREN_TYPE_BOOL;
  if (IS_NUM(value)) return WREN_TYPE_NUM;
  if (IS_FOREIGN(value)) return WREN_TYPE_FOREIGN;
  if (IS_LIST(value)) return WREN_TYPE_LIST;
  if (IS_MAP(value)) return WREN_TYPE_MAP;
  if (IS_NULL(value)) return WREN_TYPE_NULL;
  if (IS_STRING(value)) return WREN_TYPE_STRING;
  // Closures, classes and ranges end up here; wrenGetSlotFnArity tells closures apart.
  return WREN_TYPE_UNKNOWN;
}

int wrenGetSlotFnArity(WrenVM* vm, int slot) {
  Value value = vm->apiStack[slot];
  return IS_CLOSURE(value) ? AS_CLOSURE(value)->fn->arity : -1;
}

bool wrenGetSlotBool(WrenVM* vm, int slot) { return AS_BOOL(vm->apiStack[slot]); }

// The pointer leads into the String itself, not to a copy, so it is good only while that String
// lives. The slot must hold a String: nothing here checks.
const char* wrenGetSlotBytes(WrenVM* vm, int slot, size_t* length) {
  ObjString* string = AS_STRING(vm->apiStack[slot]);
  if (length != nullptr) *length = string->length;
  return string->value;
}

double wrenGetSlotDouble(WrenVM* vm, int slot) { return AS_NUM(vm->apiStack[slot]); }

void* wrenGetSlotForeign(WrenVM* vm, int slot) { return AS_FOREIGN(vm->apiStack[slot])->data; }

void* wrenGetSlotForeignOf(WrenVM* vm, int slot, WrenForeignMethodFn allocate) {
  Value value = vm->apiStack[slot];
  if (allocate == nullptr || !IS_FOREIGN(value)) return nullptr;
  ObjClass* classObj = AS_OBJ(value)->classObj;
  // A foreign class cannot be inherited from, so the object's own class holds
  // the allocator that made it.
  int symbol = wrenSymbolTableFind(&vm->methodNames, "<allocate>", 10);
  // The method table is indexed by symbol and may be shorter than the VM's list of names.
  if (classObj == nullptr || symbol < 0 || symbol >= classObj->methods.count) return nullptr;
  const Method& method = classObj->methods.data[symbol];
  if (method.type != METHOD_FOREIGN || method.as.foreign != allocate) return nullptr;
  return AS_FOREIGN(value)->data;
}

const char* wrenGetSlotString(WrenVM* vm, int slot) { return AS_CSTRING(vm->apiStack[slot]); }

WrenHandle* wrenGetSlotHandle(WrenVM* vm, int slot) {
  Value value = vm->apiStack[slot];
  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
  WrenHandle* handle = ALLOCATE(vm, WrenHandle, "WrenHandle");
  handle->value = value;
  handle->prev = nullptr;
  handle->next = vm->handles;
  if (vm->handles != nullptr) vm->handles->prev = handle;
  vm->handles = handle;
  if (IS_OBJ(value)) wrenPopRoot(vm);
  return handle;
}

Value wrenGetSlotValue(WrenVM* vm, int slot) { return vm->apiStack[slot]; }

void wrenSetSlotValue(WrenVM* vm, int slot, Value value) { vm->apiStack[slot] = value; }

void wrenSetSlotBool(WrenVM* vm, int slot, bool value) { vm->apiStack[slot] = BOOL_VAL(value); }

// A String longer than the VM's 32-bit length field is refused rather than
// made with a cut length.
static bool stringFits(WrenVM* vm, int slot, size_t length) {
  if (length <= WREN_MAX_STRING_LENGTH) return true;
  vm->apiStack[slot] = NULL_VAL;
  // The error needs a running script to land in. With none, the null in the slot is the only sign
  // of the refusal.
  if (vm->fiber != nullptr && vm->fiber->numFrames > 0) {
    vm->fiber->error = wrenNewStringLength(vm, "String too long.", 16);
  }
  return false;
}

// A String the allocator refused (also after a full collection): the slot
// holds null and the foreign call fails with "Out of memory.", as the VM's
// own refusals do; with no script running, the next run fails so.
static void refuseString(WrenVM* vm, int slot) {
  vm->apiStack[slot] = NULL_VAL;
  if (vm->fiber != nullptr && vm->fiber->numFrames > 0) {
    wrenOutOfMemory(vm);
  } else {
    vm->outOfMemory = true;
  }
}

void wrenSetSlotBytes(WrenVM* vm, int slot, const char* bytes, size_t length) {
  if (!stringFits(vm, slot, length)) return;
  ObjString* string = wrenTryAllocateString(vm, length);
  if (string == nullptr) {
    refuseString(vm, slot);
    return;
  }
  if (length > 0 && bytes != nullptr) std::memcpy(string->value, bytes, length);
  wrenStringInitHash(string);
  vm->apiStack[slot] = OBJ_VAL(string);
}

// The caller must fill all the bytes through the returned pointer before the String is used.
// nullptr means refused, and the slot then holds null.
char* wrenSetSlotNewBytes(WrenVM* vm, int slot, size_t length) {
  if (!stringFits(vm, slot, length)) return nullptr;
  ObjString* string = wrenTryAllocateString(vm, length);
  if (string == nullptr) {
    refuseString(vm, slot);
    return nullptr;
  }
  // The bytes are not there yet: the hash waits for the String's first use.
  string->hash = 0;
  vm->apiStack[slot] = OBJ_VAL(string);
  return string->value;
}

void wrenSetSlotDouble(WrenVM* vm, int slot, double value) { vm->apiStack[slot] = OUTSIDE_NUM_VAL(value); }

void* wrenSetSlotNewForeign(WrenVM* vm, int slot, int classSlot, size_t size) {
  // The class is read before the slot is written, so both numbers may name the same slot.
  ObjClass* classObj = AS_CLASS(vm->apiStack[classSlot]);
  ObjForeign* foreign = wrenNewForeign(vm, classObj, size);
  vm->apiStack[slot] = OBJ_VAL(foreign);
  return foreign->data;
}

void wrenSetSlotNewList(WrenVM* vm, int slot) {
  ObjList* list = wrenNewList(vm, 0);
  vm->apiStack[slot] = OBJ_VAL(list);
}

void wrenSetSlotNewMap(WrenVM* vm, int slot) {
  ObjMap* map = wrenNewMap(vm);
  vm->apiStack[slot] = OBJ_VAL(map);
}

void wrenSetSlotNull(WrenVM* vm, int slot) { vm->apiStack[slot] = NULL_VAL; }

void wrenSetSlotNewResult(WrenVM* vm, int slot, int kind, int valueSlot) {
  Value result = wrenNewResult(vm, kind, vm->apiStack[valueSlot]);
  vm->apiStack[slot] = result;
}

void wrenSetSlotString(WrenVM* vm, int slot, const char* text) { wrenSetSlotBytes(vm, slot, text, std::strlen(text)); }

void wrenSetSlotHandle(WrenVM* vm, int slot, WrenHandle* handle) { vm->apiStack[slot] = handle->value; }

int wrenGetListCount(WrenVM* vm, int slot) { return AS_LIST(vm->apiStack[slot])->elements.count; }

void wrenGetListElement(WrenVM* vm, int listSlot, int index, int elementSlot) {
  ObjList* list = AS_LIST(vm->apiStack[listSlot]);
  // An index out of range comes back as UINT32_MAX and reads as null, not as an error.
  uint32_t position = validateIndexValue((uint32_t)list->elements.count, index);
  vm->apiStack[elementSlot] = position == UINT32_MAX ? NULL_VAL : list->elements.data[position];
}

void wrenInsertInList(WrenVM* vm, int listSlot, int index, int elementSlot) {
  ObjList* list = AS_LIST(vm->apiStack[listSlot]);
  // Negative positions count from the end, starting past the last element: with 3 elements, -1
  // becomes 3 and appends, -4 becomes 0, and -5 stays negative and is ignored.
  if (index < 0) index = list->elements.count + 1 + index;
  if (index < 0 || index > list->elements.count) return;
  if (!wrenListInsert(vm, list, vm->apiStack[elementSlot], (uint32_t)index)) wrenOutOfMemory(vm);
}

static bool isValueKey(Value key) {
  return IS_BOOL(key) || IS_CLASS(key) || IS_NULL(key) || IS_NUM(key) || IS_RANGE(key) || IS_STRING(key);
}

void wrenSetMapValue(WrenVM* vm, int mapSlot, int keySlot, int valueSlot) {
  Value key = vm->apiStack[keySlot];
  if (!isValueKey(key)) {
    vm->fiber->error = wrenNewString(vm, "Key must be a value type.");
    return;
  }
  if (!wrenMapTrySet(vm, AS_MAP(vm->apiStack[mapSlot]), key, vm->apiStack[valueSlot])) wrenOutOfMemory(vm);
}

// Only records the error: control returns to the native caller as usual.
void wrenAbortFiber(WrenVM* vm, int slot) { vm->fiber->error = vm->apiStack[slot]; }

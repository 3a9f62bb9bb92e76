#pragma once
// Public interface of the engine's Wren virtual machine: the configuration the
// host fills in, the callback types, and the embedding functions through which
// the host creates the VM, runs source text and exchanges values with scripts
// through numbered slots.
//
// This header is light on purpose: it does not expose the VM's internal
// records. Code that needs them includes "script/vm/wren_vm.h".

#include <cstddef>
#include <cstdint>

typedef struct WrenVM WrenVM;
typedef struct WrenHandle WrenHandle;

// Allocation, resizing and freeing of every block the VM uses. A new size of 0
// frees the block and returns nullptr; otherwise returns a block of the new
// size that holds the old contents.
typedef void* (*WrenReallocateFn)(void* memory, size_t newSize, void* userData);

// A method implemented by the host.
typedef void (*WrenForeignMethodFn)(WrenVM* vm);

// Frees the host data of a foreign object when the object is collected.
typedef void (*WrenFinalizerFn)(void* data);

// Resolves an imported module name relative to the importing module. Returns
// the canonical name (allocated with the VM's reallocate, freed by the VM) or
// nullptr when the name cannot be resolved.
typedef const char* (*WrenResolveModuleFn)(WrenVM* vm, const char* importer, const char* name);

struct WrenLoadModuleResult;

// Called after the VM has compiled a module the host loaded, so that the host
// can free the source text.
typedef void (*WrenLoadModuleCompleteFn)(WrenVM* vm, const char* name, struct WrenLoadModuleResult result);

struct WrenLoadModuleResult {
  const char* source;
  WrenLoadModuleCompleteFn onComplete;
  void* userData;
};

typedef struct WrenLoadModuleResult (*WrenLoadModuleFn)(WrenVM* vm, const char* name);

typedef WrenForeignMethodFn (*WrenBindForeignMethodFn)(WrenVM* vm, const char* module, const char* className,
                                                      bool isStatic, const char* signature);

// Script output: `length` bytes of `text` (a String may hold zero bytes).
// `lineEnd` tells whether the text is a printed line.
typedef void (*WrenWriteFn)(WrenVM* vm, const char* text, size_t length, bool lineEnd);

typedef enum {
  WREN_ERROR_COMPILE = 0,
  WREN_ERROR_RUNTIME = 1,
  WREN_ERROR_STACK_TRACE = 2,
} WrenErrorType;

typedef void (*WrenErrorFn)(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message);

// Memory events reported to the memory hook.
typedef enum {
  WREN_MEMORY_ALLOCATE = 2,   // a block was allocated or moved (text: location)
  WREN_MEMORY_FREE = 3,       // a block was freed or moved away from (text: location)
  WREN_MEMORY_GC_REPORT = 4,  // end of a full collection, with the report text
  WREN_MEMORY_GC_BEGIN = 5,   // start of a full collection
  WREN_MEMORY_GC_END = 6,     // end of a full collection
} WrenMemoryEvent;

typedef void (*WrenMemoryHookFn)(WrenVM* vm, int event, const char* text, double amount, void* pointer);

// Replaces the VM's own full collection when the allocation threshold is
// passed or a script asks for a collection.
typedef void (*WrenCollectHookFn)(WrenVM* vm);

typedef struct {
  WrenForeignMethodFn allocate;
  WrenFinalizerFn finalize;
} WrenForeignClassMethods;

typedef WrenForeignClassMethods (*WrenBindForeignClassFn)(WrenVM* vm, const char* module, const char* className);

typedef struct {
  WrenReallocateFn reallocateFn;
  WrenResolveModuleFn resolveModuleFn;
  WrenLoadModuleFn loadModuleFn;
  WrenBindForeignMethodFn bindForeignMethodFn;
  WrenBindForeignClassFn bindForeignClassFn;
  WrenWriteFn writeFn;
  WrenErrorFn errorFn;
  WrenMemoryHookFn memoryHookFn;
  WrenCollectHookFn collectHookFn;
  uint64_t initialHeapSize;
  uint64_t minHeapSize;
  int32_t heapGrowthPercent;
  void* userData;
} WrenConfiguration;

typedef enum {
  WREN_RESULT_SUCCESS = 0,
  WREN_RESULT_COMPILE_ERROR = 1,
  WREN_RESULT_RUNTIME_ERROR = 2,
} WrenInterpretResult;

typedef enum {
  WREN_TYPE_BOOL = 0,
  WREN_TYPE_NUM = 1,
  WREN_TYPE_FOREIGN = 2,
  WREN_TYPE_LIST = 3,
  WREN_TYPE_MAP = 4,
  WREN_TYPE_NULL = 5,
  WREN_TYPE_STRING = 6,
  WREN_TYPE_UNKNOWN = 7,
} WrenType;

// Writes the default configuration: the process heap, no callbacks, a 16 MiB
// first threshold, a 1 MiB minimum heap and 8 percent growth.
void wrenInitConfiguration(WrenConfiguration* configuration);

// A collection request: the collect hook when configured, else a full
// stop-the-world collection.
void wrenCollectGarbage(WrenVM* vm);

// ---------------------------------------------------------------------------
// Embedding interface.
//
// Values cross the boundary through numbered slots, a window of the running
// fiber's stack. Inside a foreign method slot 0 holds the receiver and slots
// 1..n the arguments; whatever slot 0 holds when the method returns is its
// result. Outside a foreign method the host makes slots with wrenEnsureSlots,
// puts the receiver in slot 0 and the arguments after it, and runs wrenCall;
// the result is then in slot 0.
//
// The getters do not check a slot's kind and no slot index or list index is
// checked against a bound: ask wrenGetSlotType first wherever the kind may
// vary, and keep slot numbers below wrenGetSlotCount.

// Creates a VM with its core module. A null configuration means the defaults
// of wrenInitConfiguration.
WrenVM* wrenNewVM(WrenConfiguration* configuration);
// Frees every object, the handles, the method names and the VM record. The
// engine keeps its VM for the whole process; tests and tools free theirs.
void wrenFreeVM(WrenVM* vm);
// Compiles `source` into the named module (created on first use with the
// core classes and a variable `This` holding its name; a null name means the
// core module) and runs it on a new fiber. Compile errors and uncaught
// runtime errors go to the error callback.
WrenInterpretResult wrenInterpret(WrenVM* vm, const char* module, const char* source);
// A handle to a stub that calls the method of this signature ("update(_)",
// "[_]=(_)", "count") on the receiver in slot 0 with the arguments after it.
WrenHandle* wrenMakeCallHandle(WrenVM* vm, const char* signature);
// Runs a call handle on the slots. On success slot 0 holds the result. After
// a runtime error there are no slots until the next wrenEnsureSlots.
WrenInterpretResult wrenCall(WrenVM* vm, WrenHandle* method);
// Releases a handle from wrenGetSlotHandle or wrenMakeCallHandle; its value
// may then be collected.
void wrenReleaseHandle(WrenVM* vm, WrenHandle* handle);
// Stores a module variable's value in the slot (null when the module or the
// variable does not exist).
void wrenGetVariable(WrenVM* vm, const char* module, const char* name, int slot);

// Slots in the window; 0 when there is none.
int wrenGetSlotCount(WrenVM* vm);
// Makes at least numSlots slots (new slots hold null); never shrinks. Slots
// keep their values when the stack grows.
void wrenEnsureSlots(WrenVM* vm, int numSlots);
// The kind of a slot's value; Results, Options, instances, classes,
// functions, fibers and ranges are WREN_TYPE_UNKNOWN.
WrenType wrenGetSlotType(WrenVM* vm, int slot);
// The number of parameters of the function (`Fn`) in a slot; -1 for any other
// value. A function may be called with more arguments than it has
// parameters (the rest are dropped), never with fewer.
int wrenGetSlotFnArity(WrenVM* vm, int slot);
bool wrenGetSlotBool(WrenVM* vm, int slot);
// A String's bytes (zero-terminated) and their length.
const char* wrenGetSlotBytes(WrenVM* vm, int slot, size_t* length);
double wrenGetSlotDouble(WrenVM* vm, int slot);
// The data of a foreign object.
void* wrenGetSlotForeign(WrenVM* vm, int slot);
// The data of a foreign object whose class was given `allocate` as its
// allocator; null for any other value. The allocator fixes the data's layout,
// so a binding that reads a receiver or argument through this never reads an
// object of another foreign class as its own, whatever its class is named.
void* wrenGetSlotForeignOf(WrenVM* vm, int slot, WrenForeignMethodFn allocate);
const char* wrenGetSlotString(WrenVM* vm, int slot);
// A handle that keeps the slot's value alive until released.
WrenHandle* wrenGetSlotHandle(WrenVM* vm, int slot);
void wrenSetSlotBool(WrenVM* vm, int slot, bool value);
// The longest String the VM holds, in bytes.
#define WREN_MAX_STRING_LENGTH ((size_t)0xFFFFFFFEu)
// A new String of `length` bytes (which may include zero bytes). A length past
// WREN_MAX_STRING_LENGTH makes no String: the slot holds null and, while a
// script runs, its fiber fails with "String too long.". A String the
// allocator refuses (also after a full collection) leaves null in the slot
// too, and fails the running fiber with "Out of memory." (the next run when
// no script runs).
void wrenSetSlotBytes(WrenVM* vm, int slot, const char* bytes, size_t length);
// A new String of `length` bytes that the host fills in place (a file read
// straight into it, with no buffer between): returns where its bytes go, to
// be written before the VM runs again (their values start unset; the
// terminating zero is written). A length past WREN_MAX_STRING_LENGTH or a
// block the allocator refuses fails as wrenSetSlotBytes does: nullptr then,
// and the slot holds null.
char* wrenSetSlotNewBytes(WrenVM* vm, int slot, size_t length);
void wrenSetSlotDouble(WrenVM* vm, int slot, double value);
// A new foreign object of the class held in classSlot with `size` zeroed
// bytes of data; returns the data. Allocators call it with slot 0 for both.
void* wrenSetSlotNewForeign(WrenVM* vm, int slot, int classSlot, size_t size);
void wrenSetSlotNewList(WrenVM* vm, int slot);
void wrenSetSlotNewMap(WrenVM* vm, int slot);
void wrenSetSlotNull(WrenVM* vm, int slot);
// A new Result of the kind (0 ok, 1 error) holding the value in valueSlot.
void wrenSetSlotNewResult(WrenVM* vm, int slot, int kind, int valueSlot);
// A new String copied from zero-terminated text (limited and failing as
// wrenSetSlotBytes).
void wrenSetSlotString(WrenVM* vm, int slot, const char* text);
void wrenSetSlotHandle(WrenVM* vm, int slot, WrenHandle* handle);
int wrenGetListCount(WrenVM* vm, int slot);
// Copies a list element into elementSlot; a negative index counts from the
// end (null when the index lies outside the list).
void wrenGetListElement(WrenVM* vm, int listSlot, int index, int elementSlot);
// Inserts the element at the index; a negative index counts from the end,
// so -1 appends. An index outside the list inserts nothing.
void wrenInsertInList(WrenVM* vm, int listSlot, int index, int elementSlot);
// Stores a map entry. A key must be a bool, null, number, class, range or
// String; any other key stores nothing and sets the running fiber's error
// "Key must be a value type.".
void wrenSetMapValue(WrenVM* vm, int mapSlot, int keySlot, int valueSlot);
// Makes the slot's value the running fiber's error: when the foreign method
// returns, it is raised as a runtime error (which a `try` fiber can catch).
void wrenAbortFiber(WrenVM* vm, int slot);

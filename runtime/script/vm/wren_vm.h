#pragma once
// The VM record, its allocator and garbage collector, temporary roots and the
// declaration and definition of module variables.
//
// Files of the VM:
//   wren.h           public types and the embedding interface
//   wren_common.h    limits
//   wren_utils.*     typed buffers, symbol tables, UTF-8 and index helpers
//   wren_value.*     values, object records, object creation, classes, lists,
//                    maps, equality, hashing, message formatting
//   wren_vm.*        this record, wrenReallocate, the collector, module
//                    variables
//   wren_pool.*      the allocator of small blocks behind wrenReallocate
//   wren_opcodes.h   the instruction set
//   wren_lexer.*     tokens
//   wren_compiler.*  the compiler and method-code binding
//   wren_debug.*     bytecode listings
//   wren_runtime.h   internal operations shared by the files below
//   wren_interpreter.cpp  fibers, frames, stack growth, upvalues, quickening,
//                    dispatch, runtime errors and the stack-trace report,
//                    call stubs
//   wren_strings.cpp number text, String builders, byte search, class
//                    creation with its inheritance checks
//   wren_modules.cpp module registry, imports, module-variable operations
//   wren_api.cpp     the embedding functions of wren.h
//   wren_core.cpp    core bootstrap and primitives; its Wren part is
//                    wren_core_source.inc
//   wren_opt_meta.cpp, wren_opt_random.cpp  the optional modules

#include "script/vm/wren.h"
#include "script/vm/wren_common.h"
#include "script/vm/wren_pool.h"
#include "script/vm/wren_utils.h"
#include "script/vm/wren_value.h"

typedef struct Compiler Compiler;

// A value held by the host across calls; a collector root until released.
struct WrenHandle {
  Value value;
  WrenHandle* prev;
  WrenHandle* next;
};

struct WrenVM {
  ObjClass* boolClass;
  ObjClass* classClass;
  ObjClass* fiberClass;
  ObjClass* fnClass;
  ObjClass* listClass;
  ObjClass* mapClass;
  // The core's own Wren bodies of iterate(_) and iteratorValue(_) of
  // MapKeySequence and MapValueSequence (in that order), whose places in
  // the classes natives took: they still run for a sequence that holds
  // something other than a Map.
  ObjClosure* mapSequenceMethods[4];
  ObjClass* mapKeySequenceClass;
  ObjClass* mapValueSequenceClass;
  ObjClass* nullClass;
  ObjClass* numClass;
  ObjClass* objectClass;
  ObjClass* rangeClass;
  ObjClass* resultClass;
  ObjClass* optionClass;
  ObjClass* stringClass;

  // The running fiber, or nullptr.
  ObjFiber* fiber;

  // Module name (null for the core module) -> ObjModule.
  ObjMap* modules;

  // The module whose top-level code most recently finished. Not a root.
  ObjModule* lastModule;

  // Bytes counted live after the last collection plus everything allocated
  // since, and the threshold that starts the next collection.
  uint64_t bytesAllocated;
  uint64_t nextGC;

  // Every object, oldest first; new objects are appended at the tail.
  Obj* first;
  Obj* last;

  // The collector's work list, allocated with the configured reallocate
  // directly (not counted). When it cannot grow, the mark goes on without
  // it: an object that finds it full is marked WREN_DARK_UNTRACED and
  // grayOverflow set; grayRefused keeps the mark from asking again.
  Obj** gray;
  int grayCount;
  int grayCapacity;
  bool grayOverflow;
  bool grayRefused;

  // WREN_MEMORY_RESERVE bytes of the configured reallocate, taken when the VM
  // is made and given back when a block the VM needs at once is refused, so
  // that the script can be failed with "Out of memory." and the host still
  // has room to report it and shut down. Pieces of WREN_MEMORY_RESERVE_PIECE
  // bytes, each holding the next one's address in its first bytes. nullptr
  // while given back (taken again by wrenRefillReserve) or when it could not
  // be had.
  void* reserve;

  // Objects kept alive while native code builds them; a stack.
  Obj* tempRoots[WREN_MAX_TEMP_ROOTS];
  int numTempRoots;

  // Newest handle first.
  WrenHandle* handles;

  // First slot of the embedding API's slot window, or nullptr.
  Value* apiStack;

  WrenConfiguration config;

  // The compiler in progress, or nullptr.
  Compiler* compiler;

  // Every method signature; a method's symbol is its index here.
  SymbolTable methodNames;

  // Steps (loop iterations and method calls) a run may still take before it
  // fails with a runtime error; 0 means no limit. Bounded harnesses such as
  // fuzz targets set it; the engine leaves it at 0.
  uint64_t stepBudget;

  // Set when a block the VM needed at once was granted only after the
  // reserve went back: the running script fails with "Out of memory." at its
  // next step (a call or a loop's jump back), the next script run when none
  // is running.
  bool outOfMemory;

  // Set while the VM asks for a full collection because a block was refused:
  // the collect hook then ends any collection under way and collects the
  // whole heap before it returns. It also keeps a refusal inside that
  // collection from asking again.
  bool collectFully;

  // For each method symbol below 256, the core primitive the interpreter
  // runs inline when a one-argument call meets the operand types it handles
  // (a WrenInlineOp; WREN_INLINE_NONE when there is none). Filled once the
  // core classes are bound; built-in classes never change their methods.
  uint8_t inlineOps[256];

  // Set once inlineOps is filled: from then on every compiled function is
  // quickened when its compiler ends (wrenQuickenFunction).
  bool inlineOpsReady;

  // Where the last error a `try` caught in this run was first raised, kept
  // with the error as text so that nothing of the fibers it failed stays
  // alive for it (see the error places in wren_interpreter.cpp). `error` is
  // not a root: the record is dropped when the collector frees that value,
  // and when the run returns to the host. `text` holds, for each frame of a
  // named module from the innermost outwards, its line in decimal digits,
  // its module's name and its function's name, each ending with a zero
  // byte; `size` bytes of it are used. It is allocated with the configured
  // reallocate directly (not counted); when it cannot grow, the error keeps
  // no place.
  struct {
    Value error;
    char* text;
    size_t size;
    size_t capacity;
  } caughtError;

  // The symbol of "<finalize>" once it exists; WREN_SYMBOL_UNKNOWN before.
  // Freeing the VM settles it (to -1 when absent) before the method names
  // are freed.
  int finalizeSymbol;

  // Small blocks, while the configured reallocate is the default one (blocks
  // of another allocator never enter it). Last: the fields the interpreter
  // reads on every step keep their places.
  WrenPool pool;
};

#define WREN_SYMBOL_UNKNOWN (-2)

enum WrenInlineOp : uint8_t {
  WREN_INLINE_NONE = 0,
  WREN_INLINE_NUM_PLUS,
  WREN_INLINE_NUM_MINUS,
  WREN_INLINE_NUM_MULTIPLY,
  WREN_INLINE_NUM_DIVIDE,
  WREN_INLINE_NUM_MOD,
  WREN_INLINE_NUM_LT,
  WREN_INLINE_NUM_GT,
  WREN_INLINE_NUM_LTE,
  WREN_INLINE_NUM_GTE,
  WREN_INLINE_NUM_EQ,
  WREN_INLINE_NUM_NEQ,
  WREN_INLINE_ITERATE,         // Range or List iterate(_)
  WREN_INLINE_ITERATOR_VALUE,  // Range or List iteratorValue(_)
  WREN_INLINE_LIST_ADD,        // List add(_) with room left
  WREN_INLINE_LIST_ADD_CORE,   // List addCore_(_) with room left
  WREN_INLINE_SUBSCRIPT,       // Map or List [_] with a number key
  WREN_INLINE_MAP_REMOVE,      // Map remove(_) with a number key
  WREN_INLINE_SUBSCRIPT_SETTER,  // Map or List [_]=(_) with a number key (a two-argument call)
};

// The only allocator of the VM. A new size of 0 frees. `tag` names what the
// block is for and may be nullptr. Callers store into the block at once: when
// the configured allocator refuses it even after a full collection, the
// reserve goes back and the block is asked for again, and the running script
// fails at its next step (outOfMemory); without a reserve, or when that is
// refused too, the process ends (wrenOutOfMemoryAbort).
void* wrenReallocate(WrenVM* vm, void* memory, size_t oldSize, size_t newSize, const char* tag);

// wrenReallocate for blocks whose size a script chooses (list elements, map
// entries, long strings, a fiber's stack and frames). A refused block is
// asked for again after a full collection (through the collect hook, with
// collectFully set); refused again, it returns nullptr, leaving the old block
// as it was and the block out of the count of allocated bytes, and the caller
// fails with wrenOutOfMemory.
void* wrenTryReallocate(WrenVM* vm, void* memory, size_t oldSize, size_t newSize, const char* tag);

// Sets the running fiber's error to "Out of memory." and returns false; the
// script hears of a refusal pending in outOfMemory through it too. With no
// running fiber to take the error the process ends as in
// wrenOutOfMemoryAbort.
bool wrenOutOfMemory(WrenVM* vm);

// Hands "Out of memory." to the error callback (runtime error, no module,
// line -1), writes it to stderr and ends the process with exit code 1. A
// callback that cannot report for want of memory (it throws) does not keep
// the process from ending so.
[[noreturn]] void wrenOutOfMemoryAbort(WrenVM* vm);

// Takes the reserve again after it was given back, once the refusal has
// reached the script (outOfMemory is clear); nothing when it is held or the
// allocator still refuses it. The full collection calls it at its end (also
// the one a refused block starts, so the reserve is back before a caught
// refusal can be followed by another), the host's incremental collection
// when a cycle ends.
void wrenRefillReserve(WrenVM* vm);

#define ALLOCATE(vm, type, tag) ((type*)wrenReallocate(vm, nullptr, 0, sizeof(type), tag))
#define ALLOCATE_FLEX(vm, mainType, arrayType, count, tag) \
  ((mainType*)wrenReallocate(vm, nullptr, 0, sizeof(mainType) + sizeof(arrayType) * (count), tag))
#define ALLOCATE_ARRAY(vm, type, count, tag) \
  ((type*)wrenReallocate(vm, nullptr, 0, sizeof(type) * (count), tag))
#define DEALLOCATE(vm, pointer) wrenReallocate(vm, pointer, 0, 0, "deallocate")

// Creates a VM record with its configuration (the defaults when none is
// given), an empty object list, the gray stack, the method-name table and the
// module map. The core module is not built here.
WrenVM* wrenNewVMRecord(WrenConfiguration* configuration);


// The stop-the-world mark and sweep.
void wrenCollectGarbageFull(WrenVM* vm);
// Frees every unmarked object after `previous` (all of them when null) and
// clears the marks of the rest; classes and foreign objects go last, newest
// first.
void wrenSweepAfter(WrenVM* vm, Obj* previous);

// Collector pieces, also used by the host's incremental collection.
void wrenGrayObj(WrenVM* vm, Obj* obj);
void wrenGrayValue(WrenVM* vm, Value value);
void wrenGrayBuffer(WrenVM* vm, ValueBuffer* buffer);
void wrenBlackenObjects(WrenVM* vm);
void wrenFreeObj(WrenVM* vm, Obj* obj);
// Grays the roots in collection order (module map, temporary roots, running
// fiber, handles, compiler in progress, method names).
void wrenGrayRoots(WrenVM* vm);

// Temporary roots: at most WREN_MAX_TEMP_ROOTS, removed newest first.
void wrenPushRoot(WrenVM* vm, Obj* obj);
void wrenPopRoot(WrenVM* vm);

// The class of a value.
inline ObjClass* wrenGetClassInline(WrenVM* vm, Value value) {
  if (IS_NUM(value)) return vm->numClass;
  if (IS_OBJ(value)) return AS_OBJ(value)->classObj;
  switch (value & 0x7) {
    case TAG_FALSE:
    case TAG_TRUE:
      return vm->boolClass;
    case TAG_NAN:
      return vm->numClass;
    case TAG_NULL:
      return vm->nullClass;
    default:
      return nullptr;  // undefined has no class
  }
}

ObjClass* wrenGetClass(WrenVM* vm, Value value);

// Module variables.
//
// Declares a variable used before its definition; its value is the line of
// first use. Returns the symbol, or -2 when the module is full.
int wrenDeclareVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, int line);

// Defines a variable. Returns the symbol; -1 when it is already defined; -2
// when the module is full; -3 when a lower-case variable was used before this
// definition (its line of first use goes to *line).
int wrenDefineVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, Value value, int* line);

// Value of an existing variable by name, or UNDEFINED_VAL.
Value wrenFindVariable(WrenVM* vm, ObjModule* module, const char* name);

// Raw slot access for the host (defined with the embedding interface).
Value wrenGetSlotValue(WrenVM* vm, int slot);
void wrenSetSlotValue(WrenVM* vm, int slot, Value value);

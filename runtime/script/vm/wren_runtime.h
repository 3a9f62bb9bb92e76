#pragma once
// Internal operations of the VM shared by the interpreter, the module
// registry, the embedding interface and the core library: fibers and call
// frames, the interpreter entry, modules and imports, and the native String
// builders.

#include "script/vm/wren_vm.h"

// ---------------------------------------------------------------------------
// Fibers and frames.

// A new fiber; with a closure, one frame for it whose slot 0 holds it.
ObjFiber* wrenNewFiber(WrenVM* vm, ObjClosure* closure);

// Grows the fiber's stack to at least `needed` slots, moving every pointer
// into it (frames, open upvalues, the API stack, the top). False, with the
// stack unchanged, when the larger stack is refused (wrenTryReallocate).
bool wrenEnsureStack(WrenVM* vm, ObjFiber* fiber, int needed);

// Pushes a frame for `closure` whose slot 0 is `stackStart`, growing frames
// and stack as needed. Past WREN_MAX_FRAMES or WREN_MAX_STACK_SLOTS nothing
// is pushed: the fiber's error is set to "Stack overflow." and false returned;
// the same with "Out of memory." when the growth is refused.
bool wrenPushCallFrame(WrenVM* vm, ObjFiber* fiber, ObjClosure* closure, Value* stackStart);

inline bool wrenHasError(const ObjFiber* fiber) { return !IS_NULL(fiber->error); }

// Writes the quickened forms of wren_opcodes.h over the function's code
// where they apply. Needs vm->inlineOps; skips bytes already quickened.
void wrenQuickenFunction(WrenVM* vm, ObjFn* fn);

// Runs the fiber until it finishes, suspends or fails.
WrenInterpretResult wrenRunInterpreter(WrenVM* vm, ObjFiber* fiber);

// Reports the running fiber's error and frames through the error callback.
void wrenDebugPrintStackTrace(WrenVM* vm, bool skipErrorLine);

// The source line of a frame's current instruction, or -1.
int wrenFrameLine(const CallFrame* frame);

// The call stub of a signature: a closure whose code calls that method on
// its slots and returns the result. Sets *numParams when given.
ObjClosure* wrenMakeCallStub(WrenVM* vm, const char* signature, size_t length, int* numParams);

// ---------------------------------------------------------------------------
// Class creation for the CLASS and FOREIGN_CLASS instructions. The name and
// the superclass are in stackTop[-2] and stackTop[-1]. Returns the class or
// nullptr with the fiber's error set.
ObjClass* wrenCreateClass(WrenVM* vm, ObjString* name, Value superclass, int numFields, bool isForeign,
                          ObjModule* module);

// ---------------------------------------------------------------------------
// Modules.

ObjClosure* wrenCompileInModule(WrenVM* vm, Value name, const char* source, bool isExpression, bool printErrors);
ObjClosure* wrenCompileSource(WrenVM* vm, const char* module, const char* source, bool isExpression,
                              bool printErrors);
Value wrenImportModule(WrenVM* vm, Value name);
ObjModule* wrenGetModule(WrenVM* vm, Value name);

Value wrenHasModuleVariable(WrenVM* vm, Value module, Value variable);
Value wrenGetModuleVariable(WrenVM* vm, Value module, Value variable);
Value wrenSetModuleVariable(WrenVM* vm, Value module, Value variable, Value value);
Value wrenDefineModuleVariable(WrenVM* vm, Value module, Value variable, Value value);

// ---------------------------------------------------------------------------
// Strings.

Value wrenNumToString(WrenVM* vm, double value);
// A new String of `length` bytes for the caller to fill (the terminating
// zero is written; once the bytes are in, the caller sets the hash with
// wrenStringInitHash), or nullptr when the block is refused or the length
// does not fit a String. For texts a script makes as long as it likes
// (concatenation, join, ranges of a String).
ObjString* wrenTryAllocateString(WrenVM* vm, size_t length);
// Writes the number's text into `buffer` (at least 32 bytes); returns its length.
int wrenFormatNumber(double value, char* buffer);
Value wrenStringFromCodePoint(WrenVM* vm, int value);
Value wrenStringFromByte(WrenVM* vm, uint8_t value);
Value wrenStringCodePointAt(WrenVM* vm, ObjString* string, uint32_t index);
// The code points of `source` at start, start + step, ... (count of them) as
// a new String; UNDEFINED_VAL when the String's block is refused.
Value wrenNewStringFromRange(WrenVM* vm, ObjString* source, int start, uint32_t count, int step);
uint32_t wrenStringFind(ObjString* haystack, ObjString* needle, uint32_t start);
// The text repeated `count` times, as a new String; nullptr when the result
// does not fit a String or its block is refused.
ObjString* wrenStringRepeat(WrenVM* vm, ObjString* string, uint32_t count);
// A new String with every occurrence of `from` (not empty) replaced by `to`,
// found left to right without overlap; the bytes between occurrences are
// copied as they are. nullptr when the result does not fit a String or its
// block is refused.
ObjString* wrenStringReplace(WrenVM* vm, ObjString* string, ObjString* from, ObjString* to);

// ---------------------------------------------------------------------------
// Core library and the optional modules.

void wrenInitializeCore(WrenVM* vm);

// Num primitives that the interpreter runs inline for two numbers.
bool wrenNumPlus(WrenVM* vm, Value* args);
bool wrenNumMinus(WrenVM* vm, Value* args);
bool wrenNumMultiply(WrenVM* vm, Value* args);
bool wrenNumDivide(WrenVM* vm, Value* args);
bool wrenNumLt(WrenVM* vm, Value* args);
bool wrenNumGt(WrenVM* vm, Value* args);
bool wrenNumLte(WrenVM* vm, Value* args);
bool wrenNumGte(WrenVM* vm, Value* args);
bool wrenNumEqEq(WrenVM* vm, Value* args);
bool wrenNumBangEq(WrenVM* vm, Value* args);
bool wrenNumMod(WrenVM* vm, Value* args);
bool wrenListAdd(WrenVM* vm, Value* args);
bool wrenListAddCore(WrenVM* vm, Value* args);
bool wrenListSubscript(WrenVM* vm, Value* args);
bool wrenListSubscriptSetter(WrenVM* vm, Value* args);
bool wrenMapSubscript(WrenVM* vm, Value* args);
bool wrenMapSubscriptSetter(WrenVM* vm, Value* args);
bool wrenMapRemove(WrenVM* vm, Value* args);
bool wrenRangeIterate(WrenVM* vm, Value* args);
bool wrenRangeIteratorValue(WrenVM* vm, Value* args);
bool wrenListIterate(WrenVM* vm, Value* args);
bool wrenListIteratorValue(WrenVM* vm, Value* args);

// Source texts of the optional modules.
extern const char* const wrenMetaSource;
extern const char* const wrenRandomSource;

WrenForeignMethodFn wrenMetaBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                              const char* signature);
WrenForeignMethodFn wrenRandomBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                                const char* signature);
WrenForeignClassMethods wrenRandomBindForeignClass(WrenVM* vm, const char* module, const char* className);

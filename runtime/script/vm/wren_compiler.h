#pragma once
// The single-pass compiler from Wren source to bytecode.

#include "script/vm/wren_value.h"

typedef struct Compiler Compiler;

// Compiles a module body (or one expression when isExpression is set) into a
// function of `module`. Returns nullptr when any error was reported; errors
// go to the VM's error callback when printErrors is set.
ObjFn* wrenCompile(WrenVM* vm, ObjModule* module, const char* source, bool isExpression, bool printErrors);

// Marks what the compilers in progress hold.
void wrenMarkCompiler(WrenVM* vm, Compiler* compiler);

// Prepares a method's bytecode for its class: field operands are shifted by
// the superclass's field count and super calls get the superclass.
void wrenBindMethodCode(ObjClass* classObj, ObjFn* fn);

// Number of operand bytes that follow the instruction at `ip` in `fn`'s code
// (CLOSURE depends on the function it names).
int wrenGetByteCountForArguments(const uint8_t* bytecode, const Value* constants, int ip);

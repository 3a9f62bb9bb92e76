#pragma once
// Bytecode listings for tests and debugging.

#include <string>

#include "script/vm/wren_value.h"

// Text of one instruction at `offset` (without a line break), e.g.
// "CALL_1 12 '+(_)'" or "JUMP_IF 5 -> 21". Returns the offset of the next
// instruction, or -1 at the end of the code.
int wrenDisassembleInstruction(WrenVM* vm, ObjFn* fn, int offset, std::string* out);

// The whole function, one instruction per line. With `withOffsets` each line
// starts with the byte offset and the source line ("0004  [ 2] ..."). Nested
// functions named by CLOSURE are listed after it, indented.
std::string wrenDisassemble(WrenVM* vm, ObjFn* fn, bool withOffsets);

// A short text of a constant: numbers, strings in quotes, functions by name.
std::string wrenDescribeValue(Value value);

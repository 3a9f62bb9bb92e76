#pragma once
// Limits shared by the VM's compiler, interpreter and core library.

// Module variables of one module. Symbols fit the 16-bit operand of
// LOAD_MODULE_VAR and STORE_MODULE_VAR.
#define MAX_MODULE_VARS 65536

// Parameters of a method or function, and arguments of a call.
#define MAX_PARAMETERS 16

// Bytes of a method's name.
#define MAX_METHOD_NAME 64

// Longest signature text: name, "(", 16 "_" joined by ",", ")" and, for a
// subscript setter, "=(_)".
#define MAX_METHOD_SIGNATURE (MAX_METHOD_NAME + (MAX_PARAMETERS * 2) + 16)

// Bytes of a local or module variable's name.
#define MAX_VARIABLE_NAME 64

// Fields of one class, including inherited ones.
#define MAX_FIELDS 255

// Locals in scope in one function (slot 0 included) and upvalues of one
// function.
#define MAX_LOCALS 256
#define MAX_UPVALUES 256

// Entries of one function's constant table.
#define MAX_CONSTANTS (1 << 16)

// Distance of a jump or loop operand.
#define MAX_JUMP 65535

// Method symbols that fit the 16-bit operand of calls and method definitions.
#define MAX_METHOD_SYMBOLS 65536

// Call frames one fiber may hold and stack slots it may use. A call past
// either is the runtime error "Stack overflow." instead of growth until
// memory runs out (unbounded recursion in a script).
#define WREN_MAX_FRAMES (1 << 18)
#define WREN_MAX_STACK_SLOTS (1 << 24)

// Temporary GC roots held at one time.
#define WREN_MAX_TEMP_ROOTS 8

// Bytes the VM holds back from its allocator, to give back when a block it
// needs at once is refused (wrenReallocate).
#define WREN_MEMORY_RESERVE ((size_t)8 << 20)
// The reserve is held in pieces of this size (wrenRefillReserve).
#define WREN_MEMORY_RESERVE_PIECE ((size_t)1 << 20)

// Nesting of string interpolation.
#define MAX_INTERPOLATION_NESTING 8

// Size of the buffer compile error texts are formatted into; longer texts are
// cut at this size.
#define ERROR_MESSAGE_SIZE 1024

// Guard against native stack exhaustion while compiling deeply nested code:
// every nested expression and statement counts 1, every nested function
// NESTING_COST_FUNCTION (a compiler record is large).
#define MAX_NESTING_DEPTH 1024
#define NESTING_COST_FUNCTION 16

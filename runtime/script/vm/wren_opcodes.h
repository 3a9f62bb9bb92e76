#pragma once
// The instruction set: OPCODE(name, stack effect, operand bytes). The stack
// effect is what the compiler adds to its slot count when emitting the
// instruction. CLOSURE has 2 operand bytes plus 2 per upvalue of the function
// it names; the table gives its fixed part.
//
// Multi-byte operands are big-endian.

#define WREN_OPCODES(OPCODE)        \
  OPCODE(CONSTANT, 1, 2)            \
  OPCODE(NULL, 1, 0)                \
  OPCODE(FALSE, 1, 0)               \
  OPCODE(TRUE, 1, 0)                \
  OPCODE(LOAD_LOCAL_0, 1, 0)        \
  OPCODE(LOAD_LOCAL_1, 1, 0)        \
  OPCODE(LOAD_LOCAL_2, 1, 0)        \
  OPCODE(LOAD_LOCAL_3, 1, 0)        \
  OPCODE(LOAD_LOCAL_4, 1, 0)        \
  OPCODE(LOAD_LOCAL_5, 1, 0)        \
  OPCODE(LOAD_LOCAL_6, 1, 0)        \
  OPCODE(LOAD_LOCAL_7, 1, 0)        \
  OPCODE(LOAD_LOCAL_8, 1, 0)        \
  OPCODE(LOAD_LOCAL, 1, 1)          \
  OPCODE(STORE_LOCAL, 0, 1)         \
  OPCODE(LOAD_UPVALUE, 1, 1)        \
  OPCODE(STORE_UPVALUE, 0, 1)       \
  OPCODE(LOAD_MODULE_VAR, 1, 2)     \
  OPCODE(STORE_MODULE_VAR, 0, 2)    \
  OPCODE(LOAD_FIELD_THIS, 1, 1)     \
  OPCODE(STORE_FIELD_THIS, 0, 1)    \
  OPCODE(LOAD_FIELD, 0, 1)          \
  OPCODE(STORE_FIELD, -1, 1)        \
  OPCODE(POP, -1, 0)                \
  OPCODE(CALL_0, 0, 2)              \
  OPCODE(CALL_1, -1, 2)             \
  OPCODE(CALL_2, -2, 2)             \
  OPCODE(CALL_3, -3, 2)             \
  OPCODE(CALL_4, -4, 2)             \
  OPCODE(CALL_5, -5, 2)             \
  OPCODE(CALL_6, -6, 2)             \
  OPCODE(CALL_7, -7, 2)             \
  OPCODE(CALL_8, -8, 2)             \
  OPCODE(CALL_9, -9, 2)             \
  OPCODE(CALL_10, -10, 2)           \
  OPCODE(CALL_11, -11, 2)           \
  OPCODE(CALL_12, -12, 2)           \
  OPCODE(CALL_13, -13, 2)           \
  OPCODE(CALL_14, -14, 2)           \
  OPCODE(CALL_15, -15, 2)           \
  OPCODE(CALL_16, -16, 2)           \
  OPCODE(SUPER_0, 0, 4)             \
  OPCODE(SUPER_1, -1, 4)            \
  OPCODE(SUPER_2, -2, 4)            \
  OPCODE(SUPER_3, -3, 4)            \
  OPCODE(SUPER_4, -4, 4)            \
  OPCODE(SUPER_5, -5, 4)            \
  OPCODE(SUPER_6, -6, 4)            \
  OPCODE(SUPER_7, -7, 4)            \
  OPCODE(SUPER_8, -8, 4)            \
  OPCODE(SUPER_9, -9, 4)            \
  OPCODE(SUPER_10, -10, 4)          \
  OPCODE(SUPER_11, -11, 4)          \
  OPCODE(SUPER_12, -12, 4)          \
  OPCODE(SUPER_13, -13, 4)          \
  OPCODE(SUPER_14, -14, 4)          \
  OPCODE(SUPER_15, -15, 4)          \
  OPCODE(SUPER_16, -16, 4)          \
  OPCODE(JUMP, 0, 2)                \
  OPCODE(LOOP, 0, 2)                \
  OPCODE(JUMP_IF, -1, 2)            \
  OPCODE(AND, -1, 2)                \
  OPCODE(OR, -1, 2)                 \
  OPCODE(CLOSE_UPVALUE, -1, 0)      \
  OPCODE(RETURN, 0, 0)              \
  OPCODE(CLOSURE, 1, 2)             \
  OPCODE(CONSTRUCT, 0, 0)           \
  OPCODE(FOREIGN_CONSTRUCT, 0, 0)   \
  OPCODE(CLASS, -1, 1)              \
  OPCODE(END_CLASS, -2, 0)          \
  OPCODE(FOREIGN_CLASS, -1, 0)      \
  OPCODE(METHOD_INSTANCE, -2, 2)    \
  OPCODE(METHOD_STATIC, -2, 2)      \
  OPCODE(END_MODULE, 1, 0)          \
  OPCODE(IMPORT_MODULE, 1, 2)       \
  OPCODE(IMPORT_VARIABLE, 1, 2)     \
  OPCODE(END, 0, 0)                 \
  OPCODE(RESERVED_77, 1, 6)

typedef enum {
#define WREN_OPCODE_ENUM(name, effect, operands) CODE_##name,
  WREN_OPCODES(WREN_OPCODE_ENUM)
#undef WREN_OPCODE_ENUM
  CODE_COUNT
} Code;

static_assert(CODE_END == 76, "END is instruction 76");
static_assert(CODE_COUNT == 78, "the instruction set has 78 entries");

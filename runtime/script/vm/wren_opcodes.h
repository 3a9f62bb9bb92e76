#pragma once
// The instruction set: OPCODE(name, stack effect, operand bytes). The stack
// effect is what the compiler adds to its slot count when emitting the
// instruction. CLOSURE has 2 operand bytes plus 2 per upvalue of the function
// it names; the table gives its fixed part.
//
// Multi-byte operands are big-endian.

#include <cstdint>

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

// Specialised forms the VM writes over the opcode byte of compiled code once
// the core classes are bound (wrenQuickenFunction). QUICK(name, base): each
// keeps the operand bytes and length of its base instruction, and does what
// the base instruction does whenever its fast path does not apply, so a jump
// may still land on any instruction. Listings show the base instruction.
//
//   CALL_1_<op>     a one-argument call whose symbol is a core operator,
//                   iteration method, subscript or Map removal the
//                   interpreter runs inline for the operand types it knows;
//                   CALL_1_METHOD when there is none.
//   CONSTANT_<op>   a number constant that is the right operand of the
//                   one-argument number operator call right after it.
//   FOR_IN_<n>      the LOAD_LOCAL_<n> that starts the iterate /
//                   iteratorValue sequence of a `for` loop.
//   CALL_2_SUBSCRIPT_SETTER
//                   a `[_]=(_)` call, run inline on a Map or List with a
//                   number key.
#define WREN_QUICK_OPCODES(QUICK)              \
  QUICK(CALL_1_METHOD, CALL_1)                 \
  QUICK(CALL_1_ADD, CALL_1)                    \
  QUICK(CALL_1_SUBTRACT, CALL_1)               \
  QUICK(CALL_1_MULTIPLY, CALL_1)               \
  QUICK(CALL_1_DIVIDE, CALL_1)                 \
  QUICK(CALL_1_MOD, CALL_1)                    \
  QUICK(CALL_1_LT, CALL_1)                     \
  QUICK(CALL_1_GT, CALL_1)                     \
  QUICK(CALL_1_LTE, CALL_1)                    \
  QUICK(CALL_1_GTE, CALL_1)                    \
  QUICK(CALL_1_EQ, CALL_1)                     \
  QUICK(CALL_1_NEQ, CALL_1)                    \
  QUICK(CALL_1_ITERATE, CALL_1)                \
  QUICK(CALL_1_ITERATOR_VALUE, CALL_1)         \
  QUICK(CALL_1_LIST_ADD, CALL_1)               \
  QUICK(CALL_1_LIST_ADD_CORE, CALL_1)          \
  QUICK(CALL_1_SUBSCRIPT, CALL_1)              \
  QUICK(CALL_1_MAP_REMOVE, CALL_1)             \
  QUICK(CONSTANT_ADD, CONSTANT)                \
  QUICK(CONSTANT_SUBTRACT, CONSTANT)           \
  QUICK(CONSTANT_MULTIPLY, CONSTANT)           \
  QUICK(CONSTANT_DIVIDE, CONSTANT)             \
  QUICK(CONSTANT_MOD, CONSTANT)                \
  QUICK(CONSTANT_LT, CONSTANT)                 \
  QUICK(CONSTANT_GT, CONSTANT)                 \
  QUICK(CONSTANT_LTE, CONSTANT)                \
  QUICK(CONSTANT_GTE, CONSTANT)                \
  QUICK(CONSTANT_EQ, CONSTANT)                 \
  QUICK(CONSTANT_NEQ, CONSTANT)                \
  QUICK(FOR_IN_0, LOAD_LOCAL_0)                \
  QUICK(FOR_IN_1, LOAD_LOCAL_1)                \
  QUICK(FOR_IN_2, LOAD_LOCAL_2)                \
  QUICK(FOR_IN_3, LOAD_LOCAL_3)                \
  QUICK(FOR_IN_4, LOAD_LOCAL_4)                \
  QUICK(FOR_IN_5, LOAD_LOCAL_5)                \
  QUICK(FOR_IN_6, LOAD_LOCAL_6)                \
  QUICK(FOR_IN_7, LOAD_LOCAL_7)                \
  QUICK(FOR_IN_8, LOAD_LOCAL_8)                \
  QUICK(CALL_2_SUBSCRIPT_SETTER, CALL_2)

typedef enum {
  QUICK_FIRST_ = CODE_COUNT - 1,
#define WREN_QUICK_ENUM(name, base) QUICK_##name,
  WREN_QUICK_OPCODES(WREN_QUICK_ENUM)
#undef WREN_QUICK_ENUM
  QUICK_END_
} QuickCode;

static_assert(QUICK_END_ <= 256, "quickened instructions fit in a byte");

// The instruction a code byte stands for: itself, or the base of a
// quickened form. Bytes past every form map to CODE_COUNT.
inline Code wrenBaseCode(uint8_t byte) {
  static constexpr uint8_t bases[] = {
#define WREN_QUICK_BASE(name, base) (uint8_t)CODE_##base,
      WREN_QUICK_OPCODES(WREN_QUICK_BASE)
#undef WREN_QUICK_BASE
  };
  if (byte < CODE_COUNT) return (Code)byte;
  if (byte < QUICK_END_) return (Code)bases[byte - CODE_COUNT];
  return CODE_COUNT;
}

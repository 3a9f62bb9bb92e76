// Bytecode listings.

#include "script/vm/wren_debug.h"

#include <cstdio>

#include "script/vm/wren_compiler.h"
#include "script/vm/wren_opcodes.h"
#include "script/vm/wren_vm.h"

// Turns compiled bytecode and single values into readable text. wrenDisassemble starts a walk in
// which disassembleInto asks wrenDisassembleInstruction for one instruction at a time and moves on
// to the offset it returns. The operand widths counted there must therefore match those the
// interpreter reads, or operand bytes would be listed as opcodes. Small helpers turn operand
// indexes into names or constants and give "?" for an index out of range. The name table comes
// from the same WREN_OPCODES list as the interpreter's dispatch table, so it is indexed by opcode.
static const char* const opcodeNames[] = {
#define WREN_OPCODE_NAME(name, effect, operands) #name,
    WREN_OPCODES(WREN_OPCODE_NAME)
#undef WREN_OPCODE_NAME
};

std::string wrenDescribeValue(Value value) {
  char buffer[64];
  if (IS_NUM(value)) {
    // Fourteen significant digits hide rounding noise: 0.1 + 0.2 prints as 0.3. Two constants that
    // differ only beyond that look alike.
    std::snprintf(buffer, sizeof(buffer), "%.14g", AS_NUM(value));
    return buffer;
  }
  if (IS_NULL(value)) return "null";
  if (value == TRUE_VAL) return "true";
  if (value == FALSE_VAL) return "false";
  if (IS_UNDEFINED(value)) return "undefined";
  if (IS_STRING(value)) {
    ObjString* string = AS_STRING(value);
    // Built from the stored length, so a string with a zero byte inside is shown whole.
    return "'" + std::string(string->value, string->length) + "'";
  }
  if (IS_FN(value)) {
    ObjFn* fn = AS_FN(value);
    const char* name = fn->debug != nullptr && fn->debug->name != nullptr ? fn->debug->name : "";
    return std::string("<fn ") + name + ">";
  }
  if (IS_CLASS(value)) {
    ObjClass* classObj = AS_CLASS(value);
    return std::string("<class ") + (classObj->name != nullptr ? classObj->name->value : "") + ">";
  }
  // Other objects, such as lists or maps, show only their type number.
  std::snprintf(buffer, sizeof(buffer), "<object %u>", (unsigned)AS_OBJ(value)->type);
  return buffer;
}

static std::string constantText(ObjFn* fn, int index) {
  if (index < 0 || index >= fn->constants.count) return "?";
  return wrenDescribeValue(fn->constants.data[index]);
}

static std::string methodName(WrenVM* vm, int symbol) {
  if (symbol < 0 || symbol >= vm->methodNames.count) return "?";
  ObjString* name = vm->methodNames.data[symbol];
  return "'" + std::string(name->value, name->length) + "'";
}

// Call stubs have no module, hence the null test.
static std::string moduleVariableName(ObjFn* fn, int index) {
  if (fn->module == nullptr || index < 0 || index >= fn->module->variableNames.count) return "?";
  ObjString* name = fn->module->variableNames.data[index];
  return "'" + std::string(name->value, name->length) + "'";
}

int wrenDisassembleInstruction(WrenVM* vm, ObjFn* fn, int offset, std::string* out) {
  if (offset < 0 || offset >= fn->code.count) return -1;

  const uint8_t* code = fn->code.data;
  // wrenQuickenFunction overwrites some opcodes in place; mapping back to the base code lists
  // quickened code under its original names.
  Code instruction = wrenBaseCode(code[offset]);
  if (instruction >= CODE_COUNT) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "<bad opcode %d>", (int)code[offset]);
    *out += buffer;
    // Stepping a single byte keeps the caller's walk moving past a byte that is no opcode.
    return offset + 1;
  }

  // Operand bytes past the end read as 0, so a cut-off instruction still prints.
  auto byteArg = [&](int at) { return at < fn->code.count ? (int)code[at] : 0; };
  // The high byte comes first: bytes 1 and 44 give 300.
  auto shortArg = [&](int at) { return (byteArg(at) << 8) | byteArg(at + 1); };
  auto number = [](int n) { return std::to_string(n); };

  *out += opcodeNames[instruction];
  int next = offset + 1;

  switch (instruction) {
    case CODE_CONSTANT:
    case CODE_IMPORT_MODULE:
    case CODE_IMPORT_VARIABLE: {
      int constant = shortArg(offset + 1);
      *out += " " + number(constant) + " " + constantText(fn, constant);
      next += 2;
      break;
    }
    case CODE_LOAD_LOCAL:
    case CODE_STORE_LOCAL:
    case CODE_LOAD_UPVALUE:
    case CODE_STORE_UPVALUE:
    case CODE_LOAD_FIELD_THIS:
    case CODE_STORE_FIELD_THIS:
    case CODE_LOAD_FIELD:
    case CODE_STORE_FIELD:
    case CODE_CLASS:
      *out += " " + number(byteArg(offset + 1));
      next += 1;
      break;
    case CODE_LOAD_MODULE_VAR:
    case CODE_STORE_MODULE_VAR: {
      int variable = shortArg(offset + 1);
      *out += " " + number(variable) + " " + moduleVariableName(fn, variable);
      next += 2;
      break;
    }
    case CODE_METHOD_INSTANCE:
    case CODE_METHOD_STATIC: {
      int symbol = shortArg(offset + 1);
      *out += " " + number(symbol) + " " + methodName(vm, symbol);
      next += 2;
      break;
    }
    case CODE_JUMP:
    case CODE_JUMP_IF:
    case CODE_AND:
    case CODE_OR: {
      // The distance counts from the end of this three-byte instruction: at offset 13, a distance
      // of 5 leads to 21.
      int distance = shortArg(offset + 1);
      *out += " " + number(distance) + " -> " + number(offset + 3 + distance);
      next += 2;
      break;
    }
    case CODE_LOOP: {
      // Loops jump backwards from the same point: at offset 40, a distance of 30 leads to 13.
      int distance = shortArg(offset + 1);
      *out += " " + number(distance) + " -> " + number(offset + 3 - distance);
      next += 2;
      break;
    }
    case CODE_CLOSURE: {
      int constant = shortArg(offset + 1);
      *out += " " + number(constant) + " " + constantText(fn, constant);
      next += 2;
      // The instruction's length depends on the function it loads: two more bytes follow per
      // upvalue, so two upvalues make seven bytes in all.
      if (constant < fn->constants.count && IS_FN(fn->constants.data[constant])) {
        ObjFn* loaded = AS_FN(fn->constants.data[constant]);
        for (int i = 0; i < loaded->numUpvalues; i++) {
          // A nonzero first byte captures a slot of the enclosing frame, zero shares an upvalue of
          // the enclosing closure.
          int isLocal = byteArg(next);
          int index = byteArg(next + 1);
          *out += std::string(i == 0 ? " " : ", ") + (isLocal ? "local " : "upvalue ") + number(index);
          next += 2;
        }
      }
      break;
    }
    case CODE_RESERVED_77:
      // The interpreter skips the same six bytes.
      next += 6;
      break;
    default:
      // The argument count is part of the opcode, so it takes no operand. Codes outside both
      // ranges print just their name.
      if (instruction >= CODE_CALL_0 && instruction <= CODE_CALL_16) {
        int symbol = shortArg(offset + 1);
        *out += " " + number(symbol) + " " + methodName(vm, symbol);
        next += 2;
      } else if (instruction >= CODE_SUPER_0 && instruction <= CODE_SUPER_16) {
        int symbol = shortArg(offset + 1);
        // SUPER carries a second operand, the constant index of the superclass.
        int constant = shortArg(offset + 3);
        *out += " " + number(symbol) + " " + methodName(vm, symbol) + " " + number(constant);
        next += 4;
      }
      break;
  }
  return next;
}

static void disassembleInto(WrenVM* vm, ObjFn* fn, bool withOffsets, const std::string& indent, std::string* out) {
  int offset = 0;
  while (offset >= 0 && offset < fn->code.count) {
    std::string text;
    int next = wrenDisassembleInstruction(vm, fn, offset, &text);
    *out += indent;
    if (withOffsets) {
      char prefix[32];
      // sourceLines is indexed by byte offset, not by instruction; -1 stands for an offset without
      // an entry.
      int line = offset < fn->debug->sourceLines.count ? fn->debug->sourceLines.data[offset] : -1;
      std::snprintf(prefix, sizeof(prefix), "%04d  [%2d] ", offset, line);
      *out += prefix;
    }
    *out += text;
    *out += "\n";

    // Comparing the raw byte is enough, since quickening leaves CLOSURE as it is.
    if ((Code)fn->code.data[offset] == CODE_CLOSURE) {
      int constant = (fn->code.data[offset + 1] << 8) | fn->code.data[offset + 2];
      if (constant < fn->constants.count && IS_FN(fn->constants.data[constant])) {
        // The nested listing counts its offsets from 0 again, two spaces deeper per level.
        disassembleInto(vm, AS_FN(fn->constants.data[constant]), withOffsets, indent + "  ", out);
      }
    }
    offset = next;
  }
}

std::string wrenDisassemble(WrenVM* vm, ObjFn* fn, bool withOffsets) {
  std::string out;
  disassembleInto(vm, fn, withOffsets, "", &out);
  return out;
}

// The single-pass compiler: grammar rules emit bytecode as they parse, with
// no syntax tree in between.

#include "script/vm/wren_compiler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "script/vm/wren_lexer.h"
#include "script/vm/wren_opcodes.h"
#include "script/vm/wren_runtime.h"

// Turns source text into bytecode in one pass, with a chain of Compiler records for the functions
// now open and one Parser shared by them. wrenCompile sets up the outermost record and reads
// definitions; these lead through statement and parsePrecedence, which picks handlers from the
// rules table by token kind, to the emit functions. Nested functions run between beginFunction and
// endCompiler or abandonCompiler, and a finished one goes into its parent's constants.
// vm->compiler names the innermost open record, so that the collector can reach the whole chain.
// An error does not stop parsing, but endCompiler then returns nullptr.
typedef struct {
  const char* name;  // into the source
  int length;
  int depth;  // -1 for slot 0
  bool isUpvalue;
} Local;

// Says where a captured variable is found when the closure is made: with isLocal set, index is a
// local slot of the directly enclosing function, otherwise it is an index into that function's own
// upvalues.
typedef struct {
  bool isLocal;
  int index;
} CompilerUpvalue;

// The loops being compiled form a list, innermost first, each record living in the native frame of
// the statement that parses it. start is one less than the offset of the first instruction,
// exitJump is the operand of the conditional jump out, body is the first offset that endLoop scans
// for breaks, and locals deeper than scopeDepth are discarded by a break or continue.
typedef struct sLoop {
  int start;
  int exitJump;
  int body;
  int scopeDepth;
  struct sLoop* enclosing;
} Loop;

typedef enum {
  SIG_METHOD,
  SIG_GETTER,
  SIG_SETTER,
  SIG_SUBSCRIPT,
  SIG_SUBSCRIPT_SETTER,
  SIG_INITIALIZER,
} SignatureType;

// The name points into the source or to static text and need not be terminated, so it must be used
// together with length. The arity counts the value of a setter as well: the setter of a subscript
// with two indices has arity 3.
typedef struct {
  const char* name;
  int length;
  SignatureType type;
  int arity;
} Signature;

// What is known about the class whose body is being read. fields numbers the class's own fields
// from 0; the superclass's fields are added later by wrenBindMethodCode. methods and staticMethods
// hold signature symbols and serve to find duplicates. signature points at a record in the native
// frame of method and is null between methods.
typedef struct {
  ObjString* name;
  ObjMap* classAttributes;
  ObjMap* methodAttributes;
  SymbolTable fields;
  IntBuffer methods;
  IntBuffer staticMethods;
  bool isForeign;
  bool inStatic;
  Signature* signature;
} ClassInfo;

// The state of one function while it is compiled. scopeDepth is -1 at module level, where
// declarations make module variables, and 0 or more where they make locals. numLocals gives the
// slot of the next local, while numSlots is the running stack height that sets maxSlots.
// suppressEmit belongs to this record alone: a function nested in a suppressed expression gets its
// own record, which emits into its own code.
struct Compiler {
  Parser* parser;
  struct Compiler* parent;
  Local locals[MAX_LOCALS];
  int numLocals;
  CompilerUpvalue upvalues[MAX_UPVALUES];
  int scopeDepth;
  int numSlots;
  Loop* loop;
  ClassInfo* enclosingClass;
  ObjFn* fn;
  ObjMap* constants;
  bool isInitializer;
  bool suppressEmit;
  int numAttributes;
  ObjMap* attributes;

  // The name of a class whose definition has started but whose ClassInfo is
  // not set up yet (while its superclass is parsed); kept alive here.
  ObjString* pendingClassName;
};

typedef enum { SCOPE_LOCAL, SCOPE_UPVALUE, SCOPE_MODULE } Scope;

typedef struct {
  int index;
  Scope scope;
} Variable;

// Ordered from loosest to tightest; parsePrecedence compares these as numbers, so the order is the
// grammar. Adding 1 to a level gives the next tighter one, which unaryOp and infixOp rely on.
typedef enum {
  PREC_NONE,
  PREC_LOWEST,
  PREC_ASSIGNMENT,
  PREC_CONDITIONAL,
  PREC_LOGICAL_OR,
  PREC_LOGICAL_AND,
  PREC_EQUALITY,
  PREC_IS,
  PREC_COMPARISON,
  PREC_BITWISE_OR,
  PREC_BITWISE_XOR,
  PREC_BITWISE_AND,
  PREC_BITWISE_SHIFT,
  PREC_RANGE,
  PREC_TERM,
  PREC_FACTOR,
  PREC_UNARY,
  PREC_CALL,
  PREC_PRIMARY,
} Precedence;

typedef void (*GrammarFn)(Compiler*, bool canAssign);
typedef void (*SignatureFn)(Compiler* compiler, Signature* signature);

// prefix handles the token at the start of an expression, infix handles it after a complete left
// operand, and method handles a method definition that starts with it. precedence applies to the
// infix use only, so a token without one has PREC_NONE.
typedef struct {
  GrammarFn prefix;
  GrammarFn infix;
  SignatureFn method;
  Precedence precedence;
  const char* name;
} GrammarRule;

// This table and the next are expanded from WREN_OPCODES and indexed by opcode, so they keep step
// with its order.
static const int stackEffects[] = {
#define WREN_OPCODE_EFFECT(name, effect, operands) effect,
    WREN_OPCODES(WREN_OPCODE_EFFECT)
#undef WREN_OPCODE_EFFECT
};

static const int operandBytes[] = {
#define WREN_OPCODE_OPERANDS(name, effect, operands) operands,
    WREN_OPCODES(WREN_OPCODE_OPERANDS)
#undef WREN_OPCODE_OPERANDS
};

// ---------------------------------------------------------------------------
// Errors.

static void printError(Parser* parser, int line, const char* label, const char* format, va_list args) {
  wrenParserReportError(parser, line, label, format, args);
}

static void error(Compiler* compiler, const char* format, ...) {
  Token* token = &compiler->parser->previous;

  // The lexer has reported its own errors already.
  if (token->type == TOKEN_ERROR) return;

  // Room for the longest form: 10 bytes for the opening text and quote, 64 of the token, 4 for the
  // three dots and closing quote, and 1 for the terminator, 79 in all.
  char label[10 + MAX_VARIABLE_NAME + 4 + 1];
  if (token->type == TOKEN_LINE) {
    std::snprintf(label, sizeof(label), "Error at newline");
  } else if (token->type == TOKEN_EOF) {
    std::snprintf(label, sizeof(label), "Error at end of file");
  } else if (token->length <= MAX_VARIABLE_NAME) {
    std::snprintf(label, sizeof(label), "Error at '%.*s'", token->length, token->start);
  } else {
    std::snprintf(label, sizeof(label), "Error at '%.*s...'", MAX_VARIABLE_NAME, token->start);
  }

  va_list args;
  va_start(args, format);
  printError(compiler->parser, token->line, label, format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Tokens.

static TokenType peek(Compiler* compiler) { return compiler->parser->current.type; }

// The parser holds three tokens, previous, current and next, so this is as far ahead as a rule can
// look.
static TokenType peekNext(Compiler* compiler) { return compiler->parser->next.type; }

static void nextToken(Compiler* compiler) { wrenParserAdvance(compiler->parser); }

static bool match(Compiler* compiler, TokenType expected) {
  if (peek(compiler) != expected) return false;
  nextToken(compiler);
  return true;
}

// Advances in every case, also on a mismatch, so the parser makes progress and previous may then
// be a token of another kind. A caller that uses previous afterwards must allow for that, as
// matchAttribute does with isKey.
static void consume(Compiler* compiler, TokenType expected, const char* errorMessage) {
  nextToken(compiler);
  if (compiler->parser->previous.type != expected) {
    error(compiler, errorMessage);
    // A single stray token costs one error.
    if (compiler->parser->current.type == expected) nextToken(compiler);
  }
}

static bool matchLine(Compiler* compiler) {
  if (!match(compiler, TOKEN_LINE)) return false;
  while (match(compiler, TOKEN_LINE)) continue;
  return true;
}

static void ignoreNewlines(Compiler* compiler) { matchLine(compiler); }

static void consumeLine(Compiler* compiler, const char* errorMessage) {
  consume(compiler, TOKEN_LINE, errorMessage);
  ignoreNewlines(compiler);
}

// Lets a chain of calls go on in the next line. The newline is dropped only if a dot follows
// directly, so a second newline token in between still ends the expression.
static void allowLineBeforeDot(Compiler* compiler) {
  if (peek(compiler) == TOKEN_LINE && peekNext(compiler) == TOKEN_DOT) nextToken(compiler);
}

// ---------------------------------------------------------------------------
// Nesting guard.

// Counts one more level of nesting. Past the limit, reports the error once,
// stops printing further errors and skips the rest of the source, so that
// every rule then unwinds at the end of the file.
static bool enterNesting(Compiler* compiler, int cost) {
  Parser* parser = compiler->parser;
  // The cost is added even when the answer is false, so a caller must call leaveNesting on both
  // paths. A block argument in an expression statement, for example, adds 1 for the statement, 1
  // for the expression and 16 for the function.
  parser->depth += cost;
  if (parser->depth <= MAX_NESTING_DEPTH) return true;

  if (parser->printErrors || !parser->hasError) {
    error(compiler, "Code is nested too deeply.");
    parser->hasError = true;
    parser->printErrors = false;
  }
  while (parser->current.type != TOKEN_EOF) wrenParserAdvance(parser);
  return false;
}

static void leaveNesting(Compiler* compiler, int cost) { compiler->parser->depth -= cost; }

// ---------------------------------------------------------------------------
// Emission.

static int emitByte(Compiler* compiler, int byte) {
  // Suppressed emission must leave the code as it was. The returned offset then lies past the last
  // byte and names nothing that was emitted, so it must not be written to; patchJump and
  // classDefinition check suppressEmit for this reason.
  if (compiler->suppressEmit) return compiler->fn->code.count;

  WrenVM* vm = compiler->parser->vm;
  ByteBufferWrite(vm, &compiler->fn->code, (uint8_t)byte);
  // The line of every code byte, for runtime errors.
  IntBufferWrite(vm, &compiler->fn->debug->sourceLines, compiler->parser->previous.line);
  return compiler->fn->code.count - 1;
}

static void emitOp(Compiler* compiler, Code instruction) {
  emitByte(compiler, instruction);
  if (compiler->suppressEmit) return;

  // numSlots adds up the effects in the order of emission, without following jumps, and its
  // highest value becomes maxSlots.
  compiler->numSlots += stackEffects[instruction];
  if (compiler->numSlots > compiler->fn->maxSlots) compiler->fn->maxSlots = compiler->numSlots;
}

static void emitShort(Compiler* compiler, int arg) {
  emitByte(compiler, (arg >> 8) & 0xff);
  emitByte(compiler, arg & 0xff);
}

// Returns the offset of the operand, which classDefinition uses to patch the field count.
static int emitByteArg(Compiler* compiler, Code instruction, int arg) {
  emitOp(compiler, instruction);
  return emitByte(compiler, arg);
}

static void emitShortArg(Compiler* compiler, Code instruction, int arg) {
  emitOp(compiler, instruction);
  emitShort(compiler, arg);
}

// Emits a jump with a placeholder distance; returns the placeholder's offset.
static int emitJump(Compiler* compiler, Code instruction) {
  emitOp(compiler, instruction);
  emitByte(compiler, 0xff);
  // The second byte's offset minus 1 is that of the first, which is what patchJump expects.
  return emitByte(compiler, 0xff) - 1;
}

static void patchJump(Compiler* compiler, int offset) {
  if (compiler->suppressEmit) return;

  // The distance counts from the byte after the two-byte operand: with the operand at 10 and 20
  // bytes emitted it is 8, and 12 + 8 lands on 20. A distance that does not fit is reported and
  // written cut, in code that endCompiler will not give out.
  int jump = compiler->fn->code.count - offset - 2;
  if (jump > MAX_JUMP) error(compiler, "Too much code to jump over.");

  compiler->fn->code.data[offset] = (uint8_t)((jump >> 8) & 0xff);
  compiler->fn->code.data[offset + 1] = (uint8_t)(jump & 0xff);
}

static int addConstant(Compiler* compiler, Value constant) {
  // Returns -1 and leaves the table alone; emitShort then writes 0xffff as a placeholder, in code
  // that will not be given out.
  if (compiler->parser->hasError) return -1;
  // A default value of a class-body declaration leaves no trace.
  if (compiler->suppressEmit) return -1;

  WrenVM* vm = compiler->parser->vm;
  if (compiler->constants != nullptr) {
    // constants maps each value to its index, so equal constants share one entry. For a value that
    // is not there yet the lookup yields something other than a number, and the test fails.
    Value existing = wrenMapGet(compiler->constants, constant);
    if (IS_NUM(existing)) return (int)AS_NUM(existing);
  }

  if (compiler->fn->constants.count < MAX_CONSTANTS) {
    // The value may be known only to the caller, and growing the buffer may collect; once it is in
    // the table, the function keeps it.
    if (IS_OBJ(constant)) wrenPushRoot(vm, AS_OBJ(constant));
    ValueBufferWrite(vm, &compiler->fn->constants, constant);
    if (IS_OBJ(constant)) wrenPopRoot(vm);

    if (compiler->constants == nullptr) compiler->constants = wrenNewMap(vm);
    wrenMapSet(vm, compiler->constants, constant, NUM_VAL(compiler->fn->constants.count - 1));
  } else {
    error(compiler, "A function may only contain %d unique constants.", MAX_CONSTANTS);
  }
  return compiler->fn->constants.count - 1;
}

static void emitConstant(Compiler* compiler, Value value) {
  int constant = addConstant(compiler, value);
  emitShortArg(compiler, CODE_CONSTANT, constant);
}

// ---------------------------------------------------------------------------
// Compilers.

static void initCompiler(Compiler* compiler, Parser* parser, Compiler* parent, bool isMethod) {
  compiler->parser = parser;
  compiler->parent = parent;
  // The pointers must be set before vm->compiler names this record: the two allocations at the end
  // may collect, and wrenMarkCompiler then reads them all.
  compiler->loop = nullptr;
  compiler->enclosingClass = nullptr;
  compiler->isInitializer = false;
  compiler->suppressEmit = false;
  compiler->fn = nullptr;
  compiler->constants = nullptr;
  compiler->attributes = nullptr;
  compiler->numAttributes = 0;
  compiler->pendingClassName = nullptr;

  // Reachable by the collector before anything below allocates.
  parser->vm->compiler = compiler;

  // Slot 0 is always taken: by the receiver in a method, by an entry without a name elsewhere. A
  // lookup of "this" in a function literal therefore finds no local and goes on to the enclosing
  // method, where it becomes an upvalue.
  compiler->numLocals = 1;
  compiler->numSlots = compiler->numLocals;
  if (isMethod) {
    compiler->locals[0].name = "this";
    compiler->locals[0].length = 4;
  } else {
    compiler->locals[0].name = nullptr;
    compiler->locals[0].length = 0;
  }
  // Depth -1 lies below every scope that can be popped, so discarding the locals of a scope or a
  // loop body does not reach slot 0.
  compiler->locals[0].depth = -1;
  compiler->locals[0].isUpvalue = false;

  // Only the outermost function works at module level; in a nested one even the top scope holds
  // locals.
  compiler->scopeDepth = parent == nullptr ? -1 : 0;

  compiler->attributes = wrenNewMap(parser->vm);
  compiler->fn = wrenNewFunction(parser->vm, parser->module, compiler->numLocals);
}

// Ends a function: appends END, names it and, for a nested function, emits
// CLOSURE for it into the parent. Returns nullptr after an error.
static ObjFn* endCompiler(Compiler* compiler, const char* debugName, int debugNameLength) {
  WrenVM* vm = compiler->parser->vm;
  // Gives back what beginFunction, or wrenCompile for the outermost function, added.
  leaveNesting(compiler, NESTING_COST_FUNCTION);

  if (compiler->parser->hasError) {
    vm->compiler = compiler->parent;
    return nullptr;
  }

  emitOp(compiler, CODE_END);
  wrenFunctionBindName(vm, compiler->fn, debugName, debugNameLength);
  if (vm->inlineOpsReady) wrenQuickenFunction(vm, compiler->fn);

  Compiler* parent = compiler->parent;
  // When the parent suppresses emission, the function was parsed only for its errors and is
  // dropped.
  if (parent != nullptr && !parent->suppressEmit) {
    int constant = addConstant(parent, OBJ_VAL(compiler->fn));
    emitShortArg(parent, CODE_CLOSURE, constant);
    // Two bytes per upvalue follow the constant index, which wrenGetByteCountForArguments counts
    // on to step over the instruction: with 3 upvalues it has 2 + 6 = 8 operand bytes.
    for (int i = 0; i < compiler->fn->numUpvalues; i++) {
      emitByte(parent, compiler->upvalues[i].isLocal ? 1 : 0);
      emitByte(parent, compiler->upvalues[i].index);
    }
  }

  // Only now may the chain let go of the function: until it is in the parent's constants, this
  // record is what keeps it alive. The outermost function is in no table, so the caller must root
  // it before allocating.
  vm->compiler = parent;
  return compiler->fn;
}

// Starts a nested function compiler; false when nesting is too deep (the
// compiler is then not started).
static bool beginFunction(Compiler* compiler, Compiler* parent, bool isMethod) {
  if (!enterNesting(parent, NESTING_COST_FUNCTION)) {
    leaveNesting(parent, NESTING_COST_FUNCTION);
    return false;
  }
  initCompiler(compiler, parent->parser, parent, isMethod);
  return true;
}

// Drops a nested compiler without ending its function.
static void abandonCompiler(Compiler* compiler) {
  // Used for foreign methods, where the record served only to take in the parameters.
  leaveNesting(compiler, NESTING_COST_FUNCTION);
  compiler->parser->vm->compiler = compiler->parent;
}

// ---------------------------------------------------------------------------
// Variables.

static int addLocal(Compiler* compiler, const char* name, int length) {
  // Adds without a check: callers make sure that there is room and, where it matters, that the
  // name is new in its scope. The index is also the stack slot, so the value must already be on
  // the stack at that position or be pushed next.
  Local* local = &compiler->locals[compiler->numLocals];
  local->name = name;
  local->length = length;
  local->depth = compiler->scopeDepth;
  local->isUpvalue = false;
  return compiler->numLocals++;
}

// Declares a variable named by `token` (the previous token when null) in the
// current scope. Returns its slot or module symbol.
static int declareVariable(Compiler* compiler, Token* token) {
  if (token == nullptr) token = &compiler->parser->previous;

  if (token->length > MAX_VARIABLE_NAME) {
    error(compiler, "Variable name cannot be longer than %d characters.", MAX_VARIABLE_NAME);
  }

  if (compiler->scopeDepth == -1) {
    int line = -1;
    int symbol = wrenDefineVariable(compiler->parser->vm, compiler->parser->module, token->start,
                                    (size_t)token->length, NULL_VAL, &line);
    // Each negative result is a failure with its own message. It is also returned as the symbol
    // and may reach an operand, which is acceptable because no function is given out after an
    // error.
    if (symbol == -1) {
      error(compiler, "Module variable is already defined.");
    } else if (symbol == -2) {
      error(compiler, "Too many module variables defined.");
    } else if (symbol == -3) {
      error(compiler, "Variable '%.*s' referenced before this definition (first use at line %d).", token->length,
            token->start, line);
    }
    return symbol;
  }

  for (int i = compiler->numLocals - 1; i >= 0; i--) {
    Local* local = &compiler->locals[i];
    // Locals are stored in the order of declaration, so the first one of an outer scope ends the
    // search. Hiding an outer local is therefore allowed.
    if (local->depth < compiler->scopeDepth) break;
    if (local->length == token->length && std::memcmp(local->name, token->start, (size_t)token->length) == 0) {
      error(compiler, "Variable is already declared in this scope.");
      return i;
    }
  }

  if (compiler->numLocals == MAX_LOCALS) {
    error(compiler, "Cannot declare more than %d variables in one scope.", MAX_LOCALS);
    return -1;
  }

  return addLocal(compiler, token->start, token->length);
}

static int declareNamedVariable(Compiler* compiler) {
  consume(compiler, TOKEN_NAME, "Expect variable name.");
  return declareVariable(compiler, nullptr);
}

static void defineVariable(Compiler* compiler, int symbol) {
  // Locals need nothing: the value is already in their slot.
  if (compiler->scopeDepth >= 0) return;

  // STORE_MODULE_VAR leaves the value on the stack, hence the POP.
  emitShortArg(compiler, CODE_STORE_MODULE_VAR, symbol);
  emitOp(compiler, CODE_POP);
}

static void pushScope(Compiler* compiler) { compiler->scopeDepth++; }

// Emits the bytes that discard the locals at `depth` or deeper (closing the
// captured ones) and returns how many there are.
static int discardLocals(Compiler* compiler, int depth) {
  int local = compiler->numLocals - 1;
  // The locals are only read here, not removed: a break emits these bytes while the code after it
  // still sees the locals. popScope is the one that lowers numLocals and numSlots.
  while (local >= 0 && compiler->locals[local].depth >= depth) {
    // Bytes only: the caller does the slot bookkeeping.
    if (compiler->locals[local].isUpvalue) {
      emitByte(compiler, CODE_CLOSE_UPVALUE);
    } else {
      emitByte(compiler, CODE_POP);
    }
    local--;
  }
  return compiler->numLocals - local - 1;
}

static void popScope(Compiler* compiler) {
  int popped = discardLocals(compiler, compiler->scopeDepth);
  compiler->numLocals -= popped;
  compiler->numSlots -= popped;
  compiler->scopeDepth--;
}

static int resolveLocal(Compiler* compiler, const char* name, int length) {
  // Searched from the newest, so an inner local hides an outer one of the same name.
  for (int i = compiler->numLocals - 1; i >= 0; i--) {
    if (compiler->locals[i].length == length &&
        (length == 0 || std::memcmp(name, compiler->locals[i].name, (size_t)length) == 0)) {
      return i;
    }
  }
  return -1;
}

static int addUpvalue(Compiler* compiler, bool isLocal, int index) {
  // A variable captured twice in one function uses one upvalue, so both uses share it.
  for (int i = 0; i < compiler->fn->numUpvalues; i++) {
    CompilerUpvalue* upvalue = &compiler->upvalues[i];
    if (upvalue->index == index && upvalue->isLocal == isLocal) return i;
  }

  // The upvalue table is fixed-size and CLOSURE indexes it with one byte.
  if (compiler->fn->numUpvalues == MAX_UPVALUES) {
    error(compiler, "Cannot capture more than %d variables in one function.", MAX_UPVALUES);
    return 0;
  }

  compiler->upvalues[compiler->fn->numUpvalues].isLocal = isLocal;
  compiler->upvalues[compiler->fn->numUpvalues].index = index;
  return compiler->fn->numUpvalues++;
}

// Finds a variable of an enclosing function and captures it through every
// function in between. Returns the upvalue index or -1.
static int findUpvalue(Compiler* compiler, const char* name, int length) {
  // The outermost function has nothing around it; module variables are looked up separately, after
  // this has failed.
  if (compiler->parent == nullptr) return -1;

  // Methods do not close over the variables around their class, except the
  // hidden locals of static fields.
  if (length > 0 && name[0] != '_' && compiler->parent->enclosingClass != nullptr) return -1;

  int local = resolveLocal(compiler->parent, name, length);
  if (local != -1) {
    // Marks the variable so that leaving its scope emits CLOSE_UPVALUE in place of POP.
    compiler->parent->locals[local].isUpvalue = true;
    return addUpvalue(compiler, true, local);
  }

  // The recursion captures from the outside in. For a variable two functions out, the middle
  // function captures a local and this one captures the middle function's upvalue, so making a
  // closure needs only its direct parent.
  int upvalue = findUpvalue(compiler->parent, name, length);
  if (upvalue != -1) return addUpvalue(compiler, false, upvalue);

  return -1;
}

static Variable resolveNonmodule(Compiler* compiler, const char* name, int length) {
  Variable variable;
  variable.scope = SCOPE_LOCAL;
  variable.index = resolveLocal(compiler, name, length);
  if (variable.index != -1) return variable;

  variable.scope = SCOPE_UPVALUE;
  variable.index = findUpvalue(compiler, name, length);
  return variable;
}

static Variable resolveName(Compiler* compiler, const char* name, int length) {
  Variable variable = resolveNonmodule(compiler, name, length);
  if (variable.index != -1) return variable;

  variable.scope = SCOPE_MODULE;
  variable.index = wrenSymbolTableFind(&compiler->parser->module->variableNames, name, (size_t)length);
  return variable;
}

static void loadLocal(Compiler* compiler, int slot) {
  // The opcodes for slots 0 to 8 must be consecutive, as the slot is added to the first.
  if (slot <= 8) {
    emitOp(compiler, (Code)(CODE_LOAD_LOCAL_0 + slot));
    return;
  }
  emitByteArg(compiler, CODE_LOAD_LOCAL, slot);
}

static void loadVariable(Compiler* compiler, Variable variable) {
  // Only reachable after an error or in code that never runs (a default
  // value's function literal): keep the stack balanced.
  if (variable.index < 0) {
    emitOp(compiler, CODE_NULL);
    return;
  }

  switch (variable.scope) {
    case SCOPE_LOCAL:
      loadLocal(compiler, variable.index);
      break;
    case SCOPE_UPVALUE:
      emitByteArg(compiler, CODE_LOAD_UPVALUE, variable.index);
      break;
    case SCOPE_MODULE:
      emitShortArg(compiler, CODE_LOAD_MODULE_VAR, variable.index);
      break;
  }
}

// Resolved like any other name, so inside a function literal it becomes an upvalue that leads to
// the method's slot 0.
static void loadThis(Compiler* compiler) { loadVariable(compiler, resolveNonmodule(compiler, "this", 4)); }

// Loads one of the core module's variables, which every module starts with.
static void loadCoreVariable(Compiler* compiler, const char* name) {
  ObjModule* module = compiler->parser->module;
  size_t length = std::strlen(name);
  int symbol = wrenSymbolTableFind(&module->variableNames, name, length);
  if (symbol == -1) {
    // A module made without the core variables: treat it as a use of a
    // variable that must still be defined.
    symbol = wrenDeclareVariable(compiler->parser->vm, module, name, length, compiler->parser->previous.line);
    if (symbol == -2) {
      error(compiler, "Too many module variables defined.");
      symbol = -1;
    }
  }
  loadVariable(compiler, Variable{symbol, SCOPE_MODULE});
}

// ---------------------------------------------------------------------------
// Signatures.

static void signatureParameterList(char name[], int* length, int numParams, char leftBracket, char rightBracket) {
  name[(*length)++] = leftBracket;
  // Capped so that a signature with too many parameters still fits the caller's buffer.
  for (int i = 0; i < numParams && i < MAX_PARAMETERS; i++) {
    if (i > 0) name[(*length)++] = ',';
    name[(*length)++] = '_';
  }
  name[(*length)++] = rightBracket;
}

// Writes the text of a signature, e.g. "foo(_,_)", "[_]=(_)", "init new(_)".
static void signatureToString(Signature* signature, char name[MAX_METHOD_SIGNATURE], int* length) {
  *length = 0;

  // The prefix keeps a constructor's initializer apart from an ordinary method of the same name,
  // as the blank cannot be part of a name.
  if (signature->type == SIG_INITIALIZER) {
    std::memcpy(name, "init ", 5);
    *length = 5;
  }

  // The longest text is that of an initializer: 5 bytes of prefix, 64 of name, 33 for a list of 16
  // parameters and 1 for the terminator make 103 of the 112 bytes.
  std::memcpy(name + *length, signature->name, (size_t)signature->length);
  *length += signature->length;

  switch (signature->type) {
    case SIG_METHOD:
    case SIG_INITIALIZER:
      signatureParameterList(name, length, signature->arity, '(', ')');
      break;
    case SIG_GETTER:
      break;
    case SIG_SETTER:
      name[(*length)++] = '=';
      signatureParameterList(name, length, 1, '(', ')');
      break;
    case SIG_SUBSCRIPT:
      signatureParameterList(name, length, signature->arity, '[', ']');
      break;
    case SIG_SUBSCRIPT_SETTER:
      // The arity includes the assigned value, which goes into the round brackets: arity 3 gives
      // "[_,_]=(_)".
      signatureParameterList(name, length, signature->arity - 1, '[', ']');
      name[(*length)++] = '=';
      signatureParameterList(name, length, 1, '(', ')');
      break;
  }
  name[*length] = '\0';
}

// The symbol of a method signature text in the VM's method names.
static int methodSymbol(Compiler* compiler, const char* name, int length) {
  int symbol = wrenSymbolTableEnsure(compiler->parser->vm, &compiler->parser->vm->methodNames, name, (size_t)length);
  // Calls and method definitions carry the symbol in a 16-bit operand.
  if (symbol >= MAX_METHOD_SYMBOLS) {
    error(compiler, "Cannot use more than %d distinct method signatures.", MAX_METHOD_SYMBOLS);
  }
  return symbol;
}

static int signatureSymbol(Compiler* compiler, Signature* signature) {
  char name[MAX_METHOD_SIGNATURE];
  int length = 0;
  signatureToString(signature, name, &length);
  return methodSymbol(compiler, name, length);
}

static Signature signatureFromToken(Compiler* compiler, SignatureType type) {
  Signature signature;
  Token* token = &compiler->parser->previous;
  signature.name = token->start;
  signature.length = token->length;
  signature.type = type;
  signature.arity = 0;

  if (signature.length > MAX_METHOD_NAME) {
    error(compiler, "Method names cannot be longer than %d characters.", MAX_METHOD_NAME);
    // Cut so that the text still fits the buffers of MAX_METHOD_SIGNATURE bytes.
    signature.length = MAX_METHOD_NAME;
  }
  return signature;
}

static void validateNumParameters(Compiler* compiler, int numArgs) {
  // Tested for equality, as callers pass a count that grows by one: the error comes once, at the
  // 17th, and not again for the 18th.
  if (numArgs == MAX_PARAMETERS + 1) {
    error(compiler, "Methods cannot have more than %d parameters.", MAX_PARAMETERS);
  }
}

static void callSignature(Compiler* compiler, Code instruction, Signature* signature) {
  int symbol = signatureSymbol(compiler, signature);
  // The arity picks the opcode, for example CODE_CALL_0 + 2 for two arguments, and is capped to
  // stay in the family.
  int arity = signature->arity > MAX_PARAMETERS ? MAX_PARAMETERS : signature->arity;
  emitShortArg(compiler, (Code)(instruction + arity), symbol);

  // The second operand takes bytes 3 and 4 after the opcode, where wrenBindMethodCode looks for
  // it. Super calls of one function share the constant, because addConstant finds the null it
  // added before; they all need the same superclass.
  if (instruction == CODE_SUPER_0) {
    // The superclass goes here when the method is bound to its class.
    emitShort(compiler, addConstant(compiler, NULL_VAL));
  }
}

static void callMethod(Compiler* compiler, int numArgs, const char* name) {
  int symbol = methodSymbol(compiler, name, (int)std::strlen(name));
  emitShortArg(compiler, (Code)(CODE_CALL_0 + numArgs), symbol);
}

// ---------------------------------------------------------------------------
// Grammar.

static const GrammarRule* getRule(TokenType type);
static void expression(Compiler* compiler);
static void statement(Compiler* compiler);
static void definition(Compiler* compiler);
static void parsePrecedence(Compiler* compiler, Precedence precedence);

// Walks outward, so it also finds the class from function literals inside a method.
static ClassInfo* getEnclosingClass(Compiler* compiler) {
  while (compiler != nullptr) {
    if (compiler->enclosingClass != nullptr) return compiler->enclosingClass;
    compiler = compiler->parent;
  }
  return nullptr;
}

// Returns the record of the function that holds the class body: static fields are hidden locals of
// that function.
static Compiler* getEnclosingClassCompiler(Compiler* compiler) {
  while (compiler != nullptr) {
    if (compiler->enclosingClass != nullptr) return compiler;
    compiler = compiler->parent;
  }
  return nullptr;
}

// The language additions: ": Name" or ": Name<Name>" after a name. Parsed and
// dropped.
static void typeAnnotation(Compiler* compiler) {
  if (!match(compiler, TOKEN_COLON)) return;
  consume(compiler, TOKEN_NAME, "Expect annotation after ':'.");
  if (match(compiler, TOKEN_LT)) {
    consume(compiler, TOKEN_NAME, "Expect annotation after '<'.");
    consume(compiler, TOKEN_GT, "Expect '>' after annotation.");
  }
}

// Parses a "{ ... }" body after its "{". Returns true when it was a single
// expression whose value is left on the stack.
static bool finishBlock(Compiler* compiler) {
  if (match(compiler, TOKEN_RIGHT_BRACE)) return false;

  // Whether a newline follows the brace decides the form: on the same line the body is one
  // expression and yields its value, otherwise it is a list of definitions and yields none.
  if (!matchLine(compiler)) {
    expression(compiler);
    consume(compiler, TOKEN_RIGHT_BRACE, "Expect '}' at end of block.");
    return true;
  }

  if (match(compiler, TOKEN_RIGHT_BRACE)) return false;

  do {
    definition(compiler);
    // Each definition needs its newline, the last one too. The end of the file also stops the
    // loop, so an unclosed block ends with the error about its brace.
    consumeLine(compiler, "Expect newline after statement.");
  } while (peek(compiler) != TOKEN_RIGHT_BRACE && peek(compiler) != TOKEN_EOF);

  consume(compiler, TOKEN_RIGHT_BRACE, "Expect '}' at end of block.");
  return false;
}

// A function or method body, ending with its RETURN.
static void finishBody(Compiler* compiler) {
  bool isExpressionBody = finishBlock(compiler);

  if (compiler->isInitializer) {
    // Constructors return the instance.
    if (isExpressionBody) emitOp(compiler, CODE_POP);
    emitOp(compiler, CODE_LOAD_LOCAL_0);
  } else if (!isExpressionBody) {
    emitOp(compiler, CODE_NULL);
  }
  emitOp(compiler, CODE_RETURN);
}

// Expects the opening bracket to have been read and leaves the closing one, so the same loop
// serves methods, subscripts and function literals. Each parameter is declared as a local in
// order, so the first gets slot 1, behind the receiver or unnamed entry.
static void finishParameterList(Compiler* compiler, Signature* signature) {
  do {
    ignoreNewlines(compiler);
    validateNumParameters(compiler, ++signature->arity);
    declareNamedVariable(compiler);
    typeAnnotation(compiler);
  } while (match(compiler, TOKEN_COMMA));
}

static void finishArgumentList(Compiler* compiler, Signature* signature) {
  do {
    ignoreNewlines(compiler);
    validateNumParameters(compiler, ++signature->arity);
    expression(compiler);
  } while (match(compiler, TOKEN_COMMA));
  ignoreNewlines(compiler);
}

// A function literal passed as the last argument, after its "{". Kept out of
// methodCall so that the large compiler record is on the native stack only
// while a block argument is compiled, not at every nested call.
__attribute__((noinline)) static void blockArgument(Compiler* compiler, Signature* called) {
  Compiler fnCompiler;
  if (!beginFunction(&fnCompiler, compiler, false)) return;

  // A block has no signature of its own; this one only counts its parameters.
  Signature fnSignature = {"", 0, SIG_METHOD, 0};
  if (match(&fnCompiler, TOKEN_PIPE)) {
    finishParameterList(&fnCompiler, &fnSignature);
    consume(&fnCompiler, TOKEN_PIPE, "Expect '|' after function parameters.");
  }
  fnCompiler.fn->arity = fnSignature.arity;

  finishBody(&fnCompiler);

  // The block is named after the call it belongs to, for example "each(_) block argument". The 16
  // extra bytes hold the 15 of the suffix and the terminator.
  char blockName[MAX_METHOD_SIGNATURE + 16];
  int blockLength = 0;
  signatureToString(called, blockName, &blockLength);
  std::memcpy(blockName + blockLength, " block argument", 16);
  endCompiler(&fnCompiler, blockName, blockLength + 15);
}

// Compiles an argument list and block argument, then the call.
static void methodCall(Compiler* compiler, Code instruction, Signature* signature) {
  // The given signature lends its name and, for an unnamed super call, its kind; the argument
  // count starts again from 0. Without brackets or a block the call stays a getter.
  Signature called = {signature->name, signature->length, SIG_GETTER, 0};

  if (match(compiler, TOKEN_LEFT_PAREN)) {
    called.type = SIG_METHOD;
    ignoreNewlines(compiler);
    if (peek(compiler) != TOKEN_RIGHT_PAREN) finishArgumentList(compiler, &called);
    consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after arguments.");
  }

  // The block counts as one more argument: foo(1) with a block is called as "foo(_,_)", and foo
  // with only a block as "foo(_)".
  if (match(compiler, TOKEN_LEFT_BRACE)) {
    called.type = SIG_METHOD;
    called.arity++;
    blockArgument(compiler, &called);
  }

  // An unnamed super call inside a constructor calls the superclass's
  // initializer.
  if (signature->type == SIG_INITIALIZER) {
    if (called.type != SIG_METHOD) error(compiler, "A superclass constructor must have an argument list.");
    called.type = SIG_INITIALIZER;
  }

  callSignature(compiler, instruction, &called);
}

// A call or setter named by the previous token.
static void namedCall(Compiler* compiler, bool canAssign, Code instruction) {
  Signature signature = signatureFromToken(compiler, SIG_GETTER);

  // Where assignment is not allowed, the = is left unread, and the name is compiled as a plain
  // call in front of it.
  if (canAssign && match(compiler, TOKEN_EQ)) {
    ignoreNewlines(compiler);
    signature.type = SIG_SETTER;
    signature.arity = 1;
    expression(compiler);
    callSignature(compiler, instruction, &signature);
  } else {
    methodCall(compiler, instruction, &signature);
    allowLineBeforeDot(compiler);
  }
}

static void grouping(Compiler* compiler, bool canAssign) {
  expression(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after expression.");
}

static void list(Compiler* compiler, bool canAssign) {
  loadCoreVariable(compiler, "List");
  callMethod(compiler, 0, "new()");

  do {
    ignoreNewlines(compiler);
    // A trailing comma is allowed.
    if (peek(compiler) == TOKEN_RIGHT_BRACKET) break;
    expression(compiler);
    // addCore_ leaves the list on the stack, so the elements follow each other without loading it
    // again.
    callMethod(compiler, 1, "addCore_(_)");
  } while (match(compiler, TOKEN_COMMA));

  ignoreNewlines(compiler);
  consume(compiler, TOKEN_RIGHT_BRACKET, "Expect ']' after list elements.");
}

static void map(Compiler* compiler, bool canAssign) {
  loadCoreVariable(compiler, "Map");
  callMethod(compiler, 0, "new()");

  do {
    ignoreNewlines(compiler);
    if (peek(compiler) == TOKEN_RIGHT_BRACE) break;
    // A key takes no infix operator looser than a call, so a sum used as a key needs brackets. The
    // colon has no precedence and ends the key.
    parsePrecedence(compiler, PREC_UNARY);
    consume(compiler, TOKEN_COLON, "Expect ':' after map key.");
    ignoreNewlines(compiler);
    expression(compiler);
    callMethod(compiler, 2, "addCore_(_,_)");
  } while (match(compiler, TOKEN_COMMA));

  ignoreNewlines(compiler);
  consume(compiler, TOKEN_RIGHT_BRACE, "Expect '}' after map entries.");
}

static void unaryOp(Compiler* compiler, bool canAssign) {
  const GrammarRule* rule = getRule(compiler->parser->previous.type);
  ignoreNewlines(compiler);
  // One level tighter than unary, so the operand takes its calls and subscripts with it: -a.b
  // negates a.b. The operator itself is then a call without arguments on that value.
  parsePrecedence(compiler, (Precedence)(PREC_UNARY + 1));
  callMethod(compiler, 0, rule->name);
}

static void boolean(Compiler* compiler, bool canAssign) {
  emitOp(compiler, compiler->parser->previous.type == TOKEN_FALSE ? CODE_FALSE : CODE_TRUE);
}

static void field(Compiler* compiler, bool canAssign) {
  // Placeholder number so that parsing goes on after an error.
  int field = MAX_FIELDS;

  ClassInfo* enclosingClass = getEnclosingClass(compiler);
  if (enclosingClass == nullptr) {
    error(compiler, "Cannot reference a field outside of a class definition.");
  } else if (enclosingClass->isForeign) {
    error(compiler, "Cannot define fields in a foreign class.");
  } else if (enclosingClass->inStatic) {
    error(compiler, "Cannot use an instance field in a static method.");
  } else if (compiler->suppressEmit) {
    // A default value of a class-body declaration creates no field.
    Token* token = &compiler->parser->previous;
    int existing = wrenSymbolTableFind(&enclosingClass->fields, token->start, (size_t)token->length);
    if (existing != -1) field = existing;
  } else {
    Token* token = &compiler->parser->previous;
    // The first use of a field, read or write, creates it; there is no earlier declaration to
    // check against.
    field = wrenSymbolTableEnsure(compiler->parser->vm, &enclosingClass->fields, token->start, (size_t)token->length);
    if (field >= MAX_FIELDS) error(compiler, "A class can only have %d fields.", MAX_FIELDS);
  }

  bool isLoad = true;
  if (canAssign && match(compiler, TOKEN_EQ)) {
    isLoad = false;
    expression(compiler);
  }

  // The direct parent of a method holds the class body, so this is true only in the method itself.
  // In a function literal inside it slot 0 is not the receiver, and "this" has to be loaded first.
  if (compiler->parent != nullptr && compiler->parent->enclosingClass == enclosingClass) {
    // Directly inside a method: the receiver is in slot 0.
    emitByteArg(compiler, isLoad ? CODE_LOAD_FIELD_THIS : CODE_STORE_FIELD_THIS, field);
  } else {
    loadThis(compiler);
    emitByteArg(compiler, isLoad ? CODE_LOAD_FIELD : CODE_STORE_FIELD, field);
  }

  allowLineBeforeDot(compiler);
}

// A variable reference or assignment.
static void bareName(Compiler* compiler, bool canAssign, Variable variable) {
  if (canAssign && match(compiler, TOKEN_EQ)) {
    expression(compiler);

    if (variable.index < 0) return;  // after an error
    switch (variable.scope) {
      case SCOPE_LOCAL:
        emitByteArg(compiler, CODE_STORE_LOCAL, variable.index);
        break;
      case SCOPE_UPVALUE:
        emitByteArg(compiler, CODE_STORE_UPVALUE, variable.index);
        break;
      case SCOPE_MODULE:
        emitShortArg(compiler, CODE_STORE_MODULE_VAR, variable.index);
        break;
    }
    return;
  }

  loadVariable(compiler, variable);
  allowLineBeforeDot(compiler);
}

static void staticField(Compiler* compiler, bool canAssign) {
  Compiler* classCompiler = getEnclosingClassCompiler(compiler);
  if (classCompiler == nullptr) {
    error(compiler, "Cannot use a static field outside of a class definition.");
    return;
  }

  Token* token = &compiler->parser->previous;
  const char* name = token->start;
  int length = token->length;

  // The first use, in whichever method it stands, declares the field as a local of the function
  // that holds the class body.
  if (resolveLocal(classCompiler, name, length) == -1) {
    if (classCompiler->suppressEmit) {
      // A default value of a class-body declaration: declaring the hidden
      // local here would need a NULL that cannot be emitted. Nothing is
      // created.
      if (canAssign && match(compiler, TOKEN_EQ)) {
        expression(compiler);
      } else {
        emitOp(compiler, CODE_NULL);
      }
      return;
    }

    // The declaration and its NULL go into the outer function while a method is still open. The
    // instruction that makes the method's closure is emitted later, so the local is in place
    // before that closure captures it.
    int symbol = declareVariable(classCompiler, nullptr);
    // Its initial value.
    emitOp(classCompiler, CODE_NULL);
    defineVariable(classCompiler, symbol);
  }

  // Resolve from here: methods reach it as an upvalue.
  Variable variable = resolveName(compiler, name, length);
  bareName(compiler, canAssign, variable);
}

static bool isLocalName(const char* name) { return name[0] >= 'a' && name[0] <= 'z'; }

static void name(Compiler* compiler, bool canAssign) {
  Token* token = &compiler->parser->previous;

  // Locals and captured variables come first. After them a lower-case name inside a class is a
  // call on "this", even if a module variable has that name; other names are looked up in the
  // module.
  Variable variable = resolveNonmodule(compiler, token->start, token->length);
  if (variable.index != -1) {
    bareName(compiler, canAssign, variable);
    return;
  }

  // An undeclared lower-case name inside a class is a call on this.
  if (isLocalName(token->start) && getEnclosingClass(compiler) != nullptr) {
    loadThis(compiler);
    namedCall(compiler, canAssign, CODE_CALL_0);
    return;
  }

  variable.scope = SCOPE_MODULE;
  variable.index = wrenSymbolTableFind(&compiler->parser->module->variableNames, token->start, (size_t)token->length);
  if (variable.index == -1) {
    // Declared by use; it must be defined later in the module.
    variable.index = wrenDeclareVariable(compiler->parser->vm, compiler->parser->module, token->start,
                                         (size_t)token->length, token->line);
    if (variable.index == -2) {
      error(compiler, "Too many module variables defined.");
      variable.index = -1;
    }
  }

  bareName(compiler, canAssign, variable);
}

static void null(Compiler* compiler, bool canAssign) { emitOp(compiler, CODE_NULL); }

static void literal(Compiler* compiler, bool canAssign) { emitConstant(compiler, compiler->parser->previous.value); }

static void stringInterpolation(Compiler* compiler, bool canAssign) {
  // The parts are collected in a list and joined.
  loadCoreVariable(compiler, "List");
  callMethod(compiler, 0, "new()");

  do {
    // Each INTERPOLATION token carries the text before its expression. For a string with one
    // inserted value the list gets text, value, text, so 3 elements: the loop runs once per value,
    // and the closing STRING token adds the last piece.
    literal(compiler, false);
    callMethod(compiler, 1, "addCore_(_)");

    ignoreNewlines(compiler);
    expression(compiler);
    callMethod(compiler, 1, "addCore_(_)");

    ignoreNewlines(compiler);
  } while (match(compiler, TOKEN_INTERPOLATION));

  consume(compiler, TOKEN_STRING, "Expect end of string interpolation.");
  literal(compiler, false);
  callMethod(compiler, 1, "addCore_(_)");

  callMethod(compiler, 0, "join()");
}

static void super_(Compiler* compiler, bool canAssign) {
  ClassInfo* enclosingClass = getEnclosingClass(compiler);
  if (enclosingClass == nullptr) error(compiler, "Cannot use 'super' outside of a method.");

  // The receiver of a super call is still "this"; only the class in which the method is found
  // differs.
  loadThis(compiler);

  if (match(compiler, TOKEN_DOT)) {
    consume(compiler, TOKEN_NAME, "Expect method name after 'super.'.");
    namedCall(compiler, canAssign, CODE_SUPER_0);
  } else if (enclosingClass != nullptr) {
    if (enclosingClass->signature == nullptr) {
      // In a class body outside any method (a default value).
      error(compiler, "Cannot use 'super' outside of a method.");
      return;
    }
    // The enclosing method's own name and kind.
    methodCall(compiler, CODE_SUPER_0, enclosingClass->signature);
  }
}

static void this_(Compiler* compiler, bool canAssign) {
  if (getEnclosingClass(compiler) == nullptr) {
    error(compiler, "Cannot use 'this' outside of a method.");
    return;
  }
  loadThis(compiler);
}

static void subscript(Compiler* compiler, bool canAssign) {
  Signature signature = {"", 0, SIG_SUBSCRIPT, 0};

  finishArgumentList(compiler, &signature);
  consume(compiler, TOKEN_RIGHT_BRACKET, "Expect ']' after arguments.");

  allowLineBeforeDot(compiler);

  if (canAssign && match(compiler, TOKEN_EQ)) {
    signature.type = SIG_SUBSCRIPT_SETTER;
    // The assigned value counts as an argument, so a[1] = 2 calls "[_]=(_)" with arity 2.
    validateNumParameters(compiler, ++signature.arity);
    expression(compiler);
  }

  callSignature(compiler, CODE_CALL_0, &signature);
}

static void call(Compiler* compiler, bool canAssign) {
  ignoreNewlines(compiler);
  consume(compiler, TOKEN_NAME, "Expect method name after '.'.");
  namedCall(compiler, canAssign, CODE_CALL_0);
}

static void and_(Compiler* compiler, bool canAssign) {
  ignoreNewlines(compiler);
  // Skip the right operand when the left is false or null.
  int jump = emitJump(compiler, CODE_AND);
  // Parsing the right side at its own level makes a chain group to the right, so in a && b && c a
  // false a jumps over b and c at once.
  parsePrecedence(compiler, PREC_LOGICAL_AND);
  patchJump(compiler, jump);
}

static void or_(Compiler* compiler, bool canAssign) {
  ignoreNewlines(compiler);
  int jump = emitJump(compiler, CODE_OR);
  parsePrecedence(compiler, PREC_LOGICAL_OR);
  patchJump(compiler, jump);
}

static void conditional(Compiler* compiler, bool canAssign) {
  ignoreNewlines(compiler);

  int ifJump = emitJump(compiler, CODE_JUMP_IF);
  parsePrecedence(compiler, PREC_CONDITIONAL);

  consume(compiler, TOKEN_COLON, "Expect ':' after then branch of conditional operator.");
  ignoreNewlines(compiler);

  // Emitted before ifJump is patched, so a failed condition lands after this jump, at the else
  // branch.
  int elseJump = emitJump(compiler, CODE_JUMP);
  patchJump(compiler, ifJump);
  // The else branch is parsed at the level of the question mark itself, which lets conditionals
  // chain: a ? b : c ? d : e groups as a ? b : (c ? d : e).
  parsePrecedence(compiler, PREC_ASSIGNMENT);
  patchJump(compiler, elseJump);
}

static void infixOp(Compiler* compiler, bool canAssign) {
  // The rule must be fetched first: parsing the right operand moves previous on to other tokens.
  const GrammarRule* rule = getRule(compiler->parser->previous.type);

  ignoreNewlines(compiler);
  // Left-associative.
  parsePrecedence(compiler, (Precedence)(rule->precedence + 1));

  Signature signature = {rule->name, (int)std::strlen(rule->name), SIG_METHOD, 1};
  callSignature(compiler, CODE_CALL_0, &signature);
}

// Signature rules of method definitions.

static void infixSignature(Compiler* compiler, Signature* signature) {
  signature->type = SIG_METHOD;
  signature->arity = 1;
  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after operator name.");
  declareNamedVariable(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameter name.");
}

static void unarySignature(Compiler* compiler, Signature* signature) { signature->type = SIG_GETTER; }

static void mixedSignature(Compiler* compiler, Signature* signature) {
  // Without a parameter the definition is the prefix form of the operator, with one it is the
  // infix form.
  signature->type = SIG_GETTER;
  if (match(compiler, TOKEN_LEFT_PAREN)) {
    signature->type = SIG_METHOD;
    signature->arity = 1;
    declareNamedVariable(compiler);
    consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameter name.");
  }
}

// "=(value)" after a name or subscript makes a setter.
static bool maybeSetter(Compiler* compiler, Signature* signature) {
  if (!match(compiler, TOKEN_EQ)) return false;

  // The kind set by the caller decides: subscriptSignature has set SIG_SUBSCRIPT and
  // namedSignature SIG_GETTER. A subscript with two indices thus ends with arity 3, a named setter
  // with 1.
  signature->type = signature->type == SIG_SUBSCRIPT ? SIG_SUBSCRIPT_SETTER : SIG_SETTER;

  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after '='.");
  declareNamedVariable(compiler);
  typeAnnotation(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameter name.");

  signature->arity++;
  return true;
}

static void subscriptSignature(Compiler* compiler, Signature* signature) {
  signature->type = SIG_SUBSCRIPT;
  // The name is the "[" token; a subscript has none.
  signature->length = 0;

  finishParameterList(compiler, signature);
  consume(compiler, TOKEN_RIGHT_BRACKET, "Expect ']' after parameters.");

  maybeSetter(compiler, signature);
}

static void parameterList(Compiler* compiler, Signature* signature) {
  if (!match(compiler, TOKEN_LEFT_PAREN)) return;

  signature->type = SIG_METHOD;
  ignoreNewlines(compiler);
  if (match(compiler, TOKEN_RIGHT_PAREN)) return;

  finishParameterList(compiler, signature);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameters.");
}

static void namedSignature(Compiler* compiler, Signature* signature) {
  signature->type = SIG_GETTER;
  if (maybeSetter(compiler, signature)) return;
  parameterList(compiler, signature);
}

static void constructorSignature(Compiler* compiler, Signature* signature) {
  // The signature that method passes in was made from the "construct" keyword; it is replaced
  // below by one made from the name that follows.
  consume(compiler, TOKEN_NAME, "Expect constructor name after 'construct'.");

  *signature = signatureFromToken(compiler, SIG_INITIALIZER);

  if (match(compiler, TOKEN_EQ)) error(compiler, "A constructor cannot be a setter.");

  if (!match(compiler, TOKEN_LEFT_PAREN)) {
    error(compiler, "A constructor cannot be a getter.");
    return;
  }

  if (match(compiler, TOKEN_RIGHT_PAREN)) return;

  ignoreNewlines(compiler);
  finishParameterList(compiler, signature);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameters.");
}

#define UNUSED {nullptr, nullptr, nullptr, PREC_NONE, nullptr}
#define PREFIX(fn) {fn, nullptr, nullptr, PREC_NONE, nullptr}
#define INFIX(prec, fn) {nullptr, fn, nullptr, prec, nullptr}
#define INFIX_OPERATOR(prec, name) {nullptr, infixOp, infixSignature, prec, name}
#define PREFIX_OPERATOR(name) {unaryOp, nullptr, unarySignature, PREC_NONE, name}
#define OPERATOR(name) {unaryOp, infixOp, mixedSignature, PREC_TERM, name}

// Indexed by TokenType, so the entries must stand in the order of that enumeration; the assertion
// below checks only their number.
static const GrammarRule rules[] = {
    /* TOKEN_LEFT_PAREN    */ PREFIX(grouping),
    /* TOKEN_RIGHT_PAREN   */ UNUSED,
    /* TOKEN_LEFT_BRACKET  */ {list, subscript, subscriptSignature, PREC_CALL, nullptr},
    /* TOKEN_RIGHT_BRACKET */ UNUSED,
    /* TOKEN_LEFT_BRACE    */ PREFIX(map),
    /* TOKEN_RIGHT_BRACE   */ UNUSED,
    /* TOKEN_COLON         */ UNUSED,
    /* TOKEN_DOT           */ INFIX(PREC_CALL, call),
    /* TOKEN_DOTDOT        */ INFIX_OPERATOR(PREC_RANGE, ".."),
    /* TOKEN_DOTDOTDOT     */ INFIX_OPERATOR(PREC_RANGE, "..."),
    /* TOKEN_COMMA         */ UNUSED,
    /* TOKEN_STAR          */ INFIX_OPERATOR(PREC_FACTOR, "*"),
    /* TOKEN_SLASH         */ INFIX_OPERATOR(PREC_FACTOR, "/"),
    /* TOKEN_PERCENT       */ INFIX_OPERATOR(PREC_FACTOR, "%"),
    /* TOKEN_HASH          */ UNUSED,
    /* TOKEN_PLUS          */ INFIX_OPERATOR(PREC_TERM, "+"),
    /* TOKEN_MINUS         */ OPERATOR("-"),
    /* TOKEN_LTLT          */ INFIX_OPERATOR(PREC_BITWISE_SHIFT, "<<"),
    /* TOKEN_GTGT          */ INFIX_OPERATOR(PREC_BITWISE_SHIFT, ">>"),
    /* TOKEN_PIPE          */ INFIX_OPERATOR(PREC_BITWISE_OR, "|"),
    /* TOKEN_PIPEPIPE      */ INFIX(PREC_LOGICAL_OR, or_),
    /* TOKEN_CARET         */ INFIX_OPERATOR(PREC_BITWISE_XOR, "^"),
    /* TOKEN_AMP           */ INFIX_OPERATOR(PREC_BITWISE_AND, "&"),
    /* TOKEN_AMPAMP        */ INFIX(PREC_LOGICAL_AND, and_),
    /* TOKEN_BANG          */ PREFIX_OPERATOR("!"),
    /* TOKEN_TILDE         */ PREFIX_OPERATOR("~"),
    /* TOKEN_QUESTION      */ INFIX(PREC_ASSIGNMENT, conditional),
    /* TOKEN_EQ            */ UNUSED,
    /* TOKEN_LT            */ INFIX_OPERATOR(PREC_COMPARISON, "<"),
    /* TOKEN_GT            */ INFIX_OPERATOR(PREC_COMPARISON, ">"),
    /* TOKEN_LTEQ          */ INFIX_OPERATOR(PREC_COMPARISON, "<="),
    /* TOKEN_GTEQ          */ INFIX_OPERATOR(PREC_COMPARISON, ">="),
    /* TOKEN_EQEQ          */ INFIX_OPERATOR(PREC_EQUALITY, "=="),
    /* TOKEN_BANGEQ        */ INFIX_OPERATOR(PREC_EQUALITY, "!="),
    /* TOKEN_BREAK         */ UNUSED,
    /* TOKEN_CONTINUE      */ UNUSED,
    /* TOKEN_CLASS         */ UNUSED,
    /* TOKEN_CONSTRUCT     */ {nullptr, nullptr, constructorSignature, PREC_NONE, nullptr},
    /* TOKEN_ELSE          */ UNUSED,
    /* TOKEN_FALSE         */ PREFIX(boolean),
    /* TOKEN_FOR           */ UNUSED,
    /* TOKEN_FOREIGN       */ UNUSED,
    /* TOKEN_IF            */ UNUSED,
    /* TOKEN_IMPORT        */ UNUSED,
    /* TOKEN_AS            */ UNUSED,
    /* TOKEN_IN            */ UNUSED,
    /* TOKEN_IS            */ INFIX_OPERATOR(PREC_IS, "is"),
    /* TOKEN_NULL          */ PREFIX(null),
    /* TOKEN_RETURN        */ UNUSED,
    /* TOKEN_STATIC        */ UNUSED,
    /* TOKEN_SUPER         */ PREFIX(super_),
    /* TOKEN_THIS          */ PREFIX(this_),
    /* TOKEN_TRUE          */ PREFIX(boolean),
    /* TOKEN_VAR           */ UNUSED,
    /* TOKEN_WHILE         */ UNUSED,
    /* TOKEN_FIELD         */ PREFIX(field),
    /* TOKEN_STATIC_FIELD  */ PREFIX(staticField),
    /* TOKEN_NAME          */ {name, nullptr, namedSignature, PREC_NONE, nullptr},
    /* TOKEN_NUMBER        */ PREFIX(literal),
    /* TOKEN_STRING        */ PREFIX(literal),
    /* TOKEN_INTERPOLATION */ PREFIX(stringInterpolation),
    /* TOKEN_LINE          */ UNUSED,
    /* TOKEN_ERROR         */ UNUSED,
    /* TOKEN_EOF           */ UNUSED,
};

static_assert(sizeof(rules) / sizeof(rules[0]) == TOKEN_COUNT, "one grammar rule per token kind");

static const GrammarRule* getRule(TokenType type) { return &rules[type]; }

static void parsePrecedence(Compiler* compiler, Precedence precedence) {
  if (!enterNesting(compiler, 1)) {
    leaveNesting(compiler, 1);
    return;
  }

  nextToken(compiler);
  GrammarFn prefix = rules[compiler->parser->previous.type].prefix;

  if (prefix == nullptr) {
    error(compiler, "Expected expression.");
    leaveNesting(compiler, 1);
    return;
  }

  // Only the lowest precedences may assign: "a + b = c" does not.
  bool canAssign = precedence <= PREC_CONDITIONAL;
  prefix(compiler, canAssign);

  // precedence is the loosest level this call may take. The right side of a plus is parsed one
  // level above PREC_TERM, so it takes in a following * but leaves a following + to the caller.
  // Tokens without an infix use have PREC_NONE and end the loop.
  while (precedence <= rules[compiler->parser->current.type].precedence) {
    nextToken(compiler);
    GrammarFn infix = rules[compiler->parser->previous.type].infix;
    if (infix == nullptr) break;
    infix(compiler, canAssign);
  }

  leaveNesting(compiler, 1);
}

static void expression(Compiler* compiler) { parsePrecedence(compiler, PREC_LOWEST); }

// ---------------------------------------------------------------------------
// Instruction walking.

int wrenGetByteCountForArguments(const uint8_t* bytecode, const Value* constants, int ip) {
  Code instruction = wrenBaseCode(bytecode[ip]);
  if (instruction >= CODE_COUNT) return 0;
  if (instruction == CODE_CLOSURE) {
    // Operands are stored high byte first, as emitShort writes them.
    int constant = (bytecode[ip + 1] << 8) | bytecode[ip + 2];
    ObjFn* loadedFn = AS_FN(constants[constant]);
    // The function's index plus an is-local flag and an index per upvalue.
    return 2 + (loadedFn->numUpvalues * 2);
  }
  return operandBytes[instruction];
}

// Like wrenGetByteCountForArguments, tolerating the placeholder operands of
// code compiled after an error.
static int operandCount(ObjFn* fn, int ip) {
  if ((Code)fn->code.data[ip] == CODE_CLOSURE) {
    // After an error the constant index may be the placeholder 0xffff, so it is checked before it
    // is followed.
    if (ip + 2 >= fn->code.count) return 0;
    int constant = (fn->code.data[ip + 1] << 8) | fn->code.data[ip + 2];
    if (constant >= fn->constants.count || !IS_FN(fn->constants.data[constant])) return 2;
  }
  return wrenGetByteCountForArguments(fn->code.data, fn->constants.data, ip);
}

// ---------------------------------------------------------------------------
// Loops.

static void startLoop(Compiler* compiler, Loop* loop) {
  loop->enclosing = compiler->loop;
  // One less than the next offset, to suit the sum in emitLoop: with the first instruction at 10,
  // start is 9, and a LOOP emitted at 30 gets 30 - 9 + 2 = 23, which from the end of its operand
  // at 33 leads back to 10.
  loop->start = compiler->fn->code.count - 1;
  loop->scopeDepth = compiler->scopeDepth;
  compiler->loop = loop;
}

static void testExitLoop(Compiler* compiler) { compiler->loop->exitJump = emitJump(compiler, CODE_JUMP_IF); }

static void loopBody(Compiler* compiler) {
  // The condition holds no break of this loop, so the scan in endLoop starts behind it.
  compiler->loop->body = compiler->fn->code.count;
  statement(compiler);
}

// Jumps back to the start of the innermost loop; returns the distance, which
// the caller checks.
static int emitLoop(Compiler* compiler) {
  // Counting the LOOP's own operand, it lands on the first instruction.
  int offset = compiler->fn->code.count - compiler->loop->start + 2;
  emitShortArg(compiler, CODE_LOOP, offset);
  return offset;
}

static void endLoop(Compiler* compiler) {
  int loopOffset = emitLoop(compiler);
  // The same distance that patchJump works out, kept so that one long loop does not give two
  // errors.
  int exitDistance = compiler->fn->code.count - compiler->loop->exitJump - 2;
  patchJump(compiler, compiler->loop->exitJump);

  // The exit jump reports a body that is too long; a condition and body that
  // are too long together would make the 16-bit backward distance wrap.
  if (loopOffset > MAX_JUMP && exitDistance <= MAX_JUMP) error(compiler, "Loop body too large.");

  // Every END placeholder in the body is a break: turn it into a jump to here.
  ObjFn* fn = compiler->fn;
  int i = compiler->loop->body;
  while (i < fn->code.count) {
    // The scan moves by whole instructions, so an operand byte equal to CODE_END is not taken for
    // one. Inner loops are finished first and have turned their own breaks into jumps, so the
    // placeholders found here belong to this loop.
    if (fn->code.data[i] == CODE_END) {
      fn->code.data[i] = CODE_JUMP;
      patchJump(compiler, i + 1);
      i += 3;
    } else {
      i += 1 + operandCount(fn, i);
    }
  }

  compiler->loop = compiler->loop->enclosing;
}

static void forStatement(Compiler* compiler) {
  // The hidden locals and the loop variable live in their own scope.
  pushScope(compiler);

  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after 'for'.");
  consume(compiler, TOKEN_NAME, "Expect for loop variable name.");

  const char* name = compiler->parser->previous.start;
  int length = compiler->parser->previous.length;

  typeAnnotation(compiler);

  consume(compiler, TOKEN_IN, "Expect 'in' after loop variable.");
  ignoreNewlines(compiler);

  // The sequence is parsed before the loop variable is declared, so the same name in it means an
  // outer variable. Its value stays on the stack and becomes the first hidden local.
  expression(compiler);

  // Two free slots are needed: with 254 locals there is room, with 255 there is not.
  if (compiler->numLocals + 2 > MAX_LOCALS) {
    error(compiler,
          "Cannot declare more than %d variables in one scope. (Not enough space for for-loops internal variables)",
          MAX_LOCALS);
    popScope(compiler);
    return;
  }
  // The trailing blanks keep these apart from any user name.
  int seqSlot = addLocal(compiler, "seq ", 4);

  // The iterator starts as null, and the pushed value is the slot of the local added next.
  null(compiler, false);
  int iterSlot = addLocal(compiler, "iter ", 5);

  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after loop expression.");
  ignoreNewlines(compiler);

  Loop loop;
  startLoop(compiler, &loop);

  loadLocal(compiler, seqSlot);
  loadLocal(compiler, iterSlot);
  callMethod(compiler, 1, "iterate(_)");
  // The stored value also stays on the stack and is what the exit test looks at, so a false or
  // null iterator ends the loop.
  emitByteArg(compiler, CODE_STORE_LOCAL, iterSlot);

  testExitLoop(compiler);

  loadLocal(compiler, seqSlot);
  loadLocal(compiler, iterSlot);
  callMethod(compiler, 1, "iteratorValue(_)");

  // A fresh variable per iteration, so closures capture each value. The
  // hidden locals may have taken the last slots.
  pushScope(compiler);
  if (compiler->numLocals == MAX_LOCALS) {
    error(compiler, "Cannot declare more than %d variables in one scope.", MAX_LOCALS);
  } else {
    addLocal(compiler, name, length);
  }

  loopBody(compiler);

  // Ends the loop variable's scope before the jump back is emitted, so that each pass starts with
  // the same stack height.
  popScope(compiler);

  endLoop(compiler);

  popScope(compiler);
}

static void ifStatement(Compiler* compiler) {
  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after 'if'.");
  expression(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after if condition.");
  ignoreNewlines(compiler);

  // Taken when the condition fails.
  int ifJump = emitJump(compiler, CODE_JUMP_IF);

  statement(compiler);

  if (match(compiler, TOKEN_ELSE)) {
    // Ends the first branch by jumping over the second, and must be emitted before ifJump is
    // patched, which is to land behind it.
    int elseJump = emitJump(compiler, CODE_JUMP);
    patchJump(compiler, ifJump);

    statement(compiler);

    patchJump(compiler, elseJump);
  } else {
    patchJump(compiler, ifJump);
  }
}

static void whileStatement(Compiler* compiler) {
  Loop loop;
  // Started before the condition is compiled, because every pass has to test it again.
  startLoop(compiler, &loop);

  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after 'while'.");
  expression(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after while condition.");
  ignoreNewlines(compiler);

  testExitLoop(compiler);
  loopBody(compiler);
  endLoop(compiler);
}

static void statement(Compiler* compiler) {
  if (!enterNesting(compiler, 1)) {
    leaveNesting(compiler, 1);
    return;
  }

  if (match(compiler, TOKEN_BREAK)) {
    if (compiler->loop == nullptr) {
      error(compiler, "Cannot use 'break' outside of a loop.");
    } else {
      // Discard the loop body's locals, then a placeholder patched to a
      // jump when the loop ends.
      discardLocals(compiler, compiler->loop->scopeDepth + 1);
      // The opcode END marks the place for the scan in endLoop; the two placeholder bytes give it
      // the size of the jump it becomes.
      emitJump(compiler, CODE_END);
    }
  } else if (match(compiler, TOKEN_CONTINUE)) {
    if (compiler->loop == nullptr) {
      error(compiler, "Cannot use 'continue' outside of a loop.");
    } else {
      // In a for loop this drops the loop variable but keeps the two hidden locals, which lie at
      // scopeDepth itself and are needed by the next pass.
      discardLocals(compiler, compiler->loop->scopeDepth + 1);
      if (emitLoop(compiler) > MAX_JUMP) error(compiler, "Loop body too large.");
    }
  } else if (match(compiler, TOKEN_FOR)) {
    forStatement(compiler);
  } else if (match(compiler, TOKEN_IF)) {
    ifStatement(compiler);
  } else if (match(compiler, TOKEN_RETURN)) {
    // Only a newline makes the return an empty one; anything else is parsed as its value.
    if (peek(compiler) == TOKEN_LINE) {
      // Constructors return the instance.
      emitOp(compiler, compiler->isInitializer ? CODE_LOAD_LOCAL_0 : CODE_NULL);
    } else {
      if (compiler->isInitializer) error(compiler, "A constructor cannot return a value.");
      expression(compiler);
    }
    emitOp(compiler, CODE_RETURN);
  } else if (match(compiler, TOKEN_WHILE)) {
    whileStatement(compiler);
  } else if (match(compiler, TOKEN_LEFT_BRACE)) {
    pushScope(compiler);
    if (finishBlock(compiler)) {
      // The value of a single-expression block is not used.
      emitOp(compiler, CODE_POP);
    }
    popScope(compiler);
  } else {
    expression(compiler);
    emitOp(compiler, CODE_POP);
  }

  leaveNesting(compiler, 1);
}

// ---------------------------------------------------------------------------
// Attributes.

static void addToGroup(Compiler* compiler, Value group, Value key, Value value) {
  WrenVM* vm = compiler->parser->vm;
  // The group and key are rooted by the caller; the value is a token's.

  Value groupMapValue = wrenMapGet(compiler->attributes, group);
  // The storage has three levels: group, key and a list of values. A line such as #!a = 1 goes to
  // the null group under the key a, and a further #!a = 2 extends the same list to 1 and 2.
  if (IS_UNDEFINED(groupMapValue)) {
    groupMapValue = OBJ_VAL(wrenNewMap(vm));
    wrenPushRoot(vm, AS_OBJ(groupMapValue));
    wrenMapSet(vm, compiler->attributes, group, groupMapValue);
    wrenPopRoot(vm);
  }

  ObjMap* groupMap = AS_MAP(groupMapValue);
  wrenPushRoot(vm, &groupMap->obj);

  // Repeated keys keep every value, in order.
  Value existing = wrenMapGet(groupMap, key);
  ObjList* items;
  if (IS_UNDEFINED(existing)) {
    items = wrenNewList(vm, 0);
    wrenPushRoot(vm, &items->obj);
    wrenMapSet(vm, groupMap, key, OBJ_VAL(items));
    wrenPopRoot(vm);
  } else {
    items = AS_LIST(existing);
  }
  ValueBufferWrite(vm, &items->elements, value);

  wrenPopRoot(vm);  // groupMap
}

static void addAttribute(Compiler* compiler, Value group, Value key, Value value) {
  addToGroup(compiler, group, key, value);
}

static Value consumeLiteral(Compiler* compiler, const char* message) {
  if (match(compiler, TOKEN_FALSE)) return FALSE_VAL;
  if (match(compiler, TOKEN_TRUE)) return TRUE_VAL;
  if (match(compiler, TOKEN_NUMBER)) return compiler->parser->previous.value;
  if (match(compiler, TOKEN_STRING)) return compiler->parser->previous.value;
  // A bare name counts as its text, so the attribute gets a String and no variable is looked up.
  if (match(compiler, TOKEN_NAME)) return compiler->parser->previous.value;

  error(compiler, message);
  // Steps over the unexpected token so that parsing moves on.
  nextToken(compiler);
  return NULL_VAL;
}

static const char* const kAttributeValueMessage = "Expect a Bool, Num, String or Identifier literal for an attribute value.";

// Parses one attribute line when "#" starts it. Only runtime attributes
// ("#!") are stored, in the compiler's attributes map.
static bool matchAttribute(Compiler* compiler) {
  if (!match(compiler, TOKEN_HASH)) return false;

  WrenVM* vm = compiler->parser->vm;
  // Counts plain attributes too, though only runtime ones are stored, so that disallowAttributes
  // can reject either kind in front of something else.
  compiler->numAttributes++;
  bool runtimeAccess = match(compiler, TOKEN_BANG);

  if (match(compiler, TOKEN_NAME)) {
    Value group = compiler->parser->previous.value;
    // The parser keeps only the values of its three tokens alive, and reading on pushes this one
    // out of them.
    if (IS_OBJ(group)) wrenPushRoot(vm, AS_OBJ(group));

    TokenType ahead = peek(compiler);
    // Alone or with a value, the name is a key without a group; with brackets after it, it names a
    // group of keys.
    if (ahead == TOKEN_EQ || ahead == TOKEN_LINE) {
      Value value = NULL_VAL;
      if (match(compiler, TOKEN_EQ)) value = consumeLiteral(compiler, kAttributeValueMessage);
      if (runtimeAccess) addAttribute(compiler, NULL_VAL, group, value);
    } else if (match(compiler, TOKEN_LEFT_PAREN)) {
      ignoreNewlines(compiler);
      if (match(compiler, TOKEN_RIGHT_PAREN)) {
        error(compiler, "Expected attributes in group, group cannot be empty.");
      } else {
        while (peek(compiler) != TOKEN_RIGHT_PAREN) {
          consume(compiler, TOKEN_NAME, "Expect name for attribute key.");
          // After an error the token is not a name and has no String value.
          bool isKey = compiler->parser->previous.type == TOKEN_NAME;
          Value key = compiler->parser->previous.value;
          if (IS_OBJ(key)) wrenPushRoot(vm, AS_OBJ(key));

          Value value = NULL_VAL;
          if (match(compiler, TOKEN_EQ)) value = consumeLiteral(compiler, kAttributeValueMessage);
          if (runtimeAccess && isKey) addAttribute(compiler, group, key, value);

          if (IS_OBJ(key)) wrenPopRoot(vm);

          ignoreNewlines(compiler);
          if (!match(compiler, TOKEN_COMMA)) break;
          ignoreNewlines(compiler);
        }
        consume(compiler, TOKEN_RIGHT_PAREN, "Expected ')' after grouped attributes.");
      }
    } else {
      error(compiler, "Expect an equal, newline or grouping after an attribute key.");
    }

    if (IS_OBJ(group)) wrenPopRoot(vm);
  } else {
    error(compiler, "Expect an attribute definition after #.");
  }

  consumeLine(compiler, "Expect newline after attribute.");
  return true;
}

static void clearAttributes(Compiler* compiler) {
  wrenMapClear(compiler->parser->vm, compiler->attributes);
  compiler->numAttributes = 0;
}

static void disallowAttributes(Compiler* compiler) {
  if (compiler->numAttributes > 0) {
    error(compiler, "Attributes can only specified before a class or a method");
    // Cleared after the report, so that they do not attach to the next class.
    clearAttributes(compiler);
  }
}

// Copies the collected map (group -> key -> list) into a new map.
static ObjMap* copyAttributes(Compiler* compiler) {
  WrenVM* vm = compiler->parser->vm;
  ObjMap* copy = wrenNewMap(vm);
  wrenPushRoot(vm, &copy->obj);
  ObjMap* source = compiler->attributes;
  // Removed entries leave holes, hence the test. Only the outer map is new: the group maps are
  // shared with the source, and clearing the source's outer map afterwards does not touch them.
  for (uint32_t i = 0; i < source->entryCount; i++) {
    if (!wrenMapEntryPresent(source, i)) continue;
    wrenMapSet(vm, copy, wrenMapEntryKey(source, i), source->values[i]);
  }
  wrenPopRoot(vm);
  return copy;
}

static void copyMethodAttributes(Compiler* compiler, bool isForeign, bool isStatic, const char* fullSignature,
                                 int length) {
  ClassInfo* classInfo = compiler->enclosingClass;

  // Attributes that are not runtime ones leave only their count, which must still be reset before
  // the next method.
  if (compiler->attributes->count == 0) {
    compiler->numAttributes = 0;
    return;
  }

  WrenVM* vm = compiler->parser->vm;

  // The key: "foreign ", "static " and the signature.
  char key[MAX_METHOD_SIGNATURE + 16];
  // Both prefixes together take 15 bytes, so the 16 extra ones are enough; a foreign static method
  // gives "foreign static foo(_)".
  int keyLength = 0;
  if (isForeign) {
    std::memcpy(key, "foreign ", 8);
    keyLength += 8;
  }
  if (isStatic) {
    std::memcpy(key + keyLength, "static ", 7);
    keyLength += 7;
  }
  std::memcpy(key + keyLength, fullSignature, (size_t)length);
  keyLength += length;

  if (classInfo->methodAttributes == nullptr) classInfo->methodAttributes = wrenNewMap(vm);

  ObjMap* methodAttributes = copyAttributes(compiler);
  wrenPushRoot(vm, &methodAttributes->obj);
  Value keyString = wrenNewStringLength(vm, key, (size_t)keyLength);
  wrenPushRoot(vm, AS_OBJ(keyString));
  wrenMapSet(vm, classInfo->methodAttributes, keyString, OBJ_VAL(methodAttributes));
  wrenPopRoot(vm);
  wrenPopRoot(vm);

  clearAttributes(compiler);
}

// Emits code that builds a map group -> (map key -> list of values).
static void emitAttributes(Compiler* compiler, ObjMap* attributes) {
  loadCoreVariable(compiler, "Map");
  callMethod(compiler, 0, "new()");

  for (uint32_t g = 0; g < attributes->entryCount; g++) {
    if (!wrenMapEntryPresent(attributes, g)) continue;
    Value group = wrenMapEntryKey(attributes, g);
    ObjMap* groupMap = AS_MAP(wrenMapGet(attributes, group));

    // The group and its new map lie above the outer map when "addCore_(_,_)" takes them, and the
    // outer map is left for the next entry. The same pattern repeats one level down with each key
    // and its list.
    emitConstant(compiler, group);

    loadCoreVariable(compiler, "Map");
    callMethod(compiler, 0, "new()");

    for (uint32_t k = 0; k < groupMap->entryCount; k++) {
      if (!wrenMapEntryPresent(groupMap, k)) continue;
      Value key = wrenMapEntryKey(groupMap, k);
      ObjList* items = AS_LIST(wrenMapGet(groupMap, key));

      emitConstant(compiler, key);

      loadCoreVariable(compiler, "List");
      callMethod(compiler, 0, "new()");
      for (int v = 0; v < items->elements.count; v++) {
        emitConstant(compiler, items->elements.data[v]);
        callMethod(compiler, 1, "addCore_(_)");
      }

      callMethod(compiler, 2, "addCore_(_,_)");
    }

    callMethod(compiler, 2, "addCore_(_,_)");
  }
}

static void emitAttributeMethods(Compiler* compiler, ObjMap* attributes) {
  loadCoreVariable(compiler, "Map");
  callMethod(compiler, 0, "new()");

  for (uint32_t i = 0; i < attributes->entryCount; i++) {
    if (!wrenMapEntryPresent(attributes, i)) continue;
    Value method = wrenMapEntryKey(attributes, i);
    emitConstant(compiler, method);
    emitAttributes(compiler, AS_MAP(wrenMapGet(attributes, method)));
    callMethod(compiler, 2, "addCore_(_,_)");
  }
}

// Hands a class's runtime attributes to ClassAttributes.
static void emitClassAttributes(Compiler* compiler, ClassInfo* classInfo, Variable classVariable) {
  loadCoreVariable(compiler, "ClassAttributes");

  if (classInfo->classAttributes != nullptr) {
    emitAttributes(compiler, classInfo->classAttributes);
  } else {
    null(compiler, false);
  }

  if (classInfo->methodAttributes != nullptr) {
    emitAttributeMethods(compiler, classInfo->methodAttributes);
  } else {
    null(compiler, false);
  }

  callMethod(compiler, 2, "new(_,_)");

  // END_CLASS finds the class on top of the stack, with the attributes object below it.
  loadVariable(compiler, classVariable);
  emitOp(compiler, CODE_END_CLASS);
}

// ---------------------------------------------------------------------------
// Classes and methods.

static int declareMethod(Compiler* compiler, Signature* signature, const char* name, int length) {
  int symbol = signatureSymbol(compiler, signature);

  ClassInfo* classInfo = compiler->enclosingClass;
  // Static and instance methods are kept apart, so a class may have one of each with the same
  // signature.
  IntBuffer* methods = classInfo->inStatic ? &classInfo->staticMethods : &classInfo->methods;
  for (int i = 0; i < methods->count; i++) {
    if (methods->data[i] == symbol) {
      const char* staticPrefix = classInfo->inStatic ? "static " : "";
      error(compiler, "Class %s already defines a %smethod '%s'.", classInfo->name->value, staticPrefix, name);
      break;
    }
  }

  IntBufferWrite(compiler->parser->vm, methods, symbol);
  return symbol;
}

static void defineMethod(Compiler* compiler, Variable classVariable, bool isStatic, int methodSymbol) {
  // The method itself must already be on the stack: the closure emitted by endCompiler, or the
  // signature string of a foreign method. The class goes on top of it.
  loadVariable(compiler, classVariable);
  emitShortArg(compiler, isStatic ? CODE_METHOD_STATIC : CODE_METHOD_INSTANCE, methodSymbol);
}

// The static method that makes an instance and runs the initializer on it.
static void createConstructor(Compiler* compiler, Signature* signature, int initializerSymbol) {
  Compiler methodCompiler;
  if (!beginFunction(&methodCompiler, compiler, true)) return;

  emitOp(&methodCompiler, compiler->enclosingClass->isForeign ? CODE_FOREIGN_CONSTRUCT : CODE_CONSTRUCT);

  int arity = signature->arity > MAX_PARAMETERS ? MAX_PARAMETERS : signature->arity;
  // The arguments of the static call are already in their slots, so nothing is loaded before the
  // initializer is called.
  emitShortArg(&methodCompiler, (Code)(CODE_CALL_0 + arity), initializerSymbol);

  emitOp(&methodCompiler, CODE_RETURN);

  endCompiler(&methodCompiler, "", 0);
}

// Compiles one method definition. Returns false when the current token does
// not start one.
static bool method(Compiler* compiler, Variable classVariable) {
  while (matchAttribute(compiler)) continue;

  bool isForeign = match(compiler, TOKEN_FOREIGN);
  bool isStatic = match(compiler, TOKEN_STATIC);
  // Set before the body is parsed, as field uses it to refuse instance fields in a static method.
  compiler->enclosingClass->inStatic = isStatic;

  // The rule is chosen by the current token; nextToken then makes that token the previous one,
  // from which signatureFromToken takes the name.
  SignatureFn signatureFn = rules[compiler->parser->current.type].method;
  nextToken(compiler);

  if (signatureFn == nullptr) {
    error(compiler, "Expect method definition.");
    return false;
  }

  Signature signature = signatureFromToken(compiler, SIG_GETTER);
  compiler->enclosingClass->signature = &signature;

  Compiler methodCompiler;
  if (!beginFunction(&methodCompiler, compiler, true)) {
    compiler->enclosingClass->signature = nullptr;
    return false;
  }

  // Parameters become locals of the method.
  signatureFn(&methodCompiler, &signature);

  // Known only after the signature rule has run; finishBody and the return statement depend on it.
  methodCompiler.isInitializer = signature.type == SIG_INITIALIZER;

  if (isStatic && signature.type == SIG_INITIALIZER) error(compiler, "A constructor cannot be static.");

  char fullSignature[MAX_METHOD_SIGNATURE];
  int length = 0;
  signatureToString(&signature, fullSignature, &length);

  copyMethodAttributes(compiler, isForeign, isStatic, fullSignature, length);

  // Return type.
  typeAnnotation(compiler);

  // For a constructor this is the symbol of the text with "init ", which names the instance method
  // that createConstructor calls on the new object.
  int methodSymbol = declareMethod(compiler, &signature, fullSignature, length);

  if (isForeign) {
    // The signature names the native function bound when the class is made.
    emitConstant(compiler, wrenNewStringLength(compiler->parser->vm, fullSignature, (size_t)length));
    abandonCompiler(&methodCompiler);
  } else {
    ignoreNewlines(compiler);
    consume(compiler, TOKEN_LEFT_BRACE, "Expect '{' to begin method body.");
    finishBody(&methodCompiler);
    endCompiler(&methodCompiler, fullSignature, length);
  }

  defineMethod(compiler, classVariable, isStatic, methodSymbol);

  if (signature.type == SIG_INITIALIZER) {
    // 'construct new(a)' also defines the static 'new(_)'.
    signature.type = SIG_METHOD;
    int constructorSymbol = signatureSymbol(compiler, &signature);

    createConstructor(compiler, &signature, methodSymbol);
    defineMethod(compiler, classVariable, true, constructorSymbol);
  }

  // signature is a local of this call, so the pointer must not outlive it. The null also tells
  // super_ that no method is open.
  compiler->enclosingClass->signature = nullptr;
  return true;
}

// Attribute lines at the top of a class body or after a field declaration.
// Lines followed by a field declaration are dropped; lines followed by a
// method stay collected and become that method's attributes.
static void classBodyAttributes(Compiler* compiler) {
  while (matchAttribute(compiler)) continue;
  if (peek(compiler) == TOKEN_VAR) clearAttributes(compiler);
}

// Field declarations with default values at the top of a class body: checked
// and dropped. The default is parsed with emission suppressed.
static void classFieldDeclarations(Compiler* compiler) {
  classBodyAttributes(compiler);

  while (match(compiler, TOKEN_VAR)) {
    consume(compiler, TOKEN_NAME, "Expect field name after var in a class.");
    typeAnnotation(compiler);
    ignoreNewlines(compiler);
    consume(compiler, TOKEN_EQ, "Expect default value to be assigned to a field in a class.");
    ignoreNewlines(compiler);

    // The flag covers this record only. Errors in the default value are still reported, but it
    // adds no code, constant or field.
    compiler->suppressEmit = true;
    expression(compiler);
    compiler->suppressEmit = false;

    ignoreNewlines(compiler);
    classBodyAttributes(compiler);
  }
}

static void classDefinition(Compiler* compiler, bool isForeign) {
  WrenVM* vm = compiler->parser->vm;

  Variable classVariable;
  classVariable.scope = compiler->scopeDepth == -1 ? SCOPE_MODULE : SCOPE_LOCAL;
  // Declared before the superclass and the body are read, so that methods can refer to their own
  // class.
  classVariable.index = declareNamedVariable(compiler);

  Value classNameString =
      wrenNewStringLength(vm, compiler->parser->previous.start, (size_t)compiler->parser->previous.length);
  ObjString* className = AS_STRING(classNameString);
  compiler->pendingClassName = className;

  // The name stays on the stack below the superclass, and the class instruction then finds both
  // there.
  emitConstant(compiler, classNameString);

  // The superclass.
  if (match(compiler, TOKEN_IS)) {
    // At call level the superclass may be a name, a member or a call, but an infix operator needs
    // brackets.
    parsePrecedence(compiler, PREC_CALL);
  } else {
    loadCoreVariable(compiler, "Object");
  }

  // The field count is patched when the body is done.
  int numFieldsInstruction = -1;
  if (isForeign) {
    emitOp(compiler, CODE_FOREIGN_CLASS);
  } else {
    numFieldsInstruction = emitByteArg(compiler, CODE_CLASS, 255);
  }

  // Comes before the body because a class at module level leaves the stack here; each method
  // definition then loads it again through classVariable.
  defineVariable(compiler, classVariable.index);

  // Static fields become locals of this scope.
  pushScope(compiler);

  ClassInfo classInfo;
  classInfo.isForeign = isForeign;
  classInfo.inStatic = false;
  classInfo.signature = nullptr;
  classInfo.name = className;
  classInfo.classAttributes = nullptr;
  classInfo.methodAttributes = nullptr;
  wrenSymbolTableInit(&classInfo.fields);
  IntBufferInit(&classInfo.methods);
  IntBufferInit(&classInfo.staticMethods);
  // From here the collector reaches the name and attributes through classInfo, so its members had
  // to be set up first. pendingClassName is dropped only afterwards, which leaves no gap.
  compiler->enclosingClass = &classInfo;
  compiler->pendingClassName = nullptr;

  // Taken before the body is read, because the same map then collects the attributes of the
  // methods.
  if (compiler->attributes->count > 0) classInfo.classAttributes = copyAttributes(compiler);
  clearAttributes(compiler);

  ignoreNewlines(compiler);
  consume(compiler, TOKEN_LEFT_BRACE, "Expect '{' after class declaration.");
  matchLine(compiler);

  classFieldDeclarations(compiler);

  while (!match(compiler, TOKEN_RIGHT_BRACE)) {
    // A false result means that no method starts here or that nesting is too deep. The error is
    // already reported, and leaving the loop avoids repeating it for each token that follows.
    if (!method(compiler, classVariable)) break;

    // No newline is needed after the last definition.
    if (match(compiler, TOKEN_RIGHT_BRACE)) break;

    consumeLine(compiler, "Expect newline after definition in class.");
  }

  // Attribute lines left over with no method after them attach to nothing.
  clearAttributes(compiler);

  if (classInfo.methodAttributes != nullptr || classInfo.classAttributes != nullptr) {
    emitClassAttributes(compiler, &classInfo, classVariable);
  }

  // The placeholder exists only if CLASS was really emitted. The count covers the class's own
  // fields, without those of the superclass.
  if (!isForeign && numFieldsInstruction >= 0 && !compiler->suppressEmit) {
    compiler->fn->code.data[numFieldsInstruction] = (uint8_t)classInfo.fields.count;
  }

  // classInfo itself lies on the native stack, but the memory of its three buffers does not, so
  // they are cleared before the record lets go of it.
  wrenSymbolTableClear(vm, &classInfo.fields);
  IntBufferClear(vm, &classInfo.methods);
  IntBufferClear(vm, &classInfo.staticMethods);
  compiler->enclosingClass = nullptr;
  popScope(compiler);
}

static void import(Compiler* compiler) {
  ignoreNewlines(compiler);
  consume(compiler, TOKEN_STRING, "Expect a string after 'import'.");
  // Added at once, while the parser still holds the String as its previous token.
  int moduleConstant = addConstant(compiler, compiler->parser->previous.value);

  // The module's result is not used.
  emitShortArg(compiler, CODE_IMPORT_MODULE, moduleConstant);
  emitOp(compiler, CODE_POP);

  if (!match(compiler, TOKEN_FOR)) return;

  do {
    ignoreNewlines(compiler);

    consume(compiler, TOKEN_NAME, "Expect variable name.");
    // A copy, since reading a name after "as" would replace previous.
    Token sourceVariableToken = compiler->parser->previous;
    int sourceVariableConstant = addConstant(compiler, sourceVariableToken.value);

    int slot;
    if (match(compiler, TOKEN_AS)) {
      slot = declareNamedVariable(compiler);
    } else {
      slot = declareVariable(compiler, &sourceVariableToken);
    }

    emitShortArg(compiler, CODE_IMPORT_VARIABLE, sourceVariableConstant);
    defineVariable(compiler, slot);
  } while (match(compiler, TOKEN_COMMA));
}

static void variableDefinition(Compiler* compiler) {
  consume(compiler, TOKEN_NAME, "Expect variable name.");
  // A copy, because the name is needed again after the initializer has been read.
  Token nameToken = compiler->parser->previous;

  typeAnnotation(compiler);

  if (match(compiler, TOKEN_EQ)) {
    ignoreNewlines(compiler);
    // In an inner scope, var a = a reads the outer a, as the new one does not exist yet.
    expression(compiler);
  } else {
    null(compiler, false);
  }

  // Declared only now: a local is not in scope in its own initializer.
  int symbol = declareVariable(compiler, &nameToken);
  defineVariable(compiler, symbol);
}

static void definition(Compiler* compiler) {
  while (matchAttribute(compiler)) continue;

  if (match(compiler, TOKEN_CLASS)) {
    classDefinition(compiler, false);
    return;
  }
  if (match(compiler, TOKEN_FOREIGN)) {
    consume(compiler, TOKEN_CLASS, "Expect 'class' after 'foreign'.");
    classDefinition(compiler, true);
    return;
  }

  // Only the two class forms above use the attributes just read; in front of anything else they
  // are an error.
  disallowAttributes(compiler);

  if (match(compiler, TOKEN_IMPORT)) {
    import(compiler);
  } else if (match(compiler, TOKEN_VAR)) {
    variableDefinition(compiler);
  } else {
    statement(compiler);
  }
}

// ---------------------------------------------------------------------------
// Entry points.

ObjFn* wrenCompile(WrenVM* vm, ObjModule* module, const char* source, bool isExpression, bool printErrors) {
  // Saved and put back at the end, as a compile may start while another record is current.
  Compiler* previousCompiler = vm->compiler;

  Parser parser;
  wrenParserInit(&parser, vm, module, source, printErrors);

  // Variables that were there before are not looked at again; the check at the end covers only
  // those this source added.
  int numExistingVariables = module->variables.count;

  Compiler compiler;
  // No beginFunction runs for the outermost function, so its cost is added here to balance the
  // leaveNesting in endCompiler.
  parser.depth += NESTING_COST_FUNCTION;
  initCompiler(&compiler, &parser, nullptr, false);
  ignoreNewlines(&compiler);

  if (isExpression) {
    expression(&compiler);
    consume(&compiler, TOKEN_EOF, "Expect end of expression.");
  } else {
    while (!match(&compiler, TOKEN_EOF)) {
      definition(&compiler);

      // A definition ends with a newline or the end of the file.
      if (!matchLine(&compiler)) {
        // Succeeds quietly when the last line has no newline; otherwise something stands behind a
        // finished definition, and compiling stops there.
        consume(&compiler, TOKEN_EOF, "Expect end of file.");
        break;
      }
    }
    emitOp(&compiler, CODE_END_MODULE);
  }

  emitOp(&compiler, CODE_RETURN);

  // Variables used but never defined still hold the line of first use.
  for (int i = numExistingVariables; i < module->variables.count; i++) {
    // A use before the definition stores its line number as the value, while a definition stores
    // null, so a number left now means that no definition came.
    if (IS_NUM(module->variables.data[i])) {
      ObjString* variableName = module->variableNames.data[i];
      // error takes its text and line from the previous token, so that token is made to look like
      // the first use. This has to happen before endCompiler, which decides by the error flag
      // whether a function comes out.
      parser.previous.type = TOKEN_NAME;
      parser.previous.start = variableName->value;
      parser.previous.length = (int)variableName->length;
      parser.previous.line = (int)AS_NUM(module->variables.data[i]);
      error(&compiler, "Variable is used but not defined.");
    }
  }

  ObjFn* fn = endCompiler(&compiler, "(script)", 8);
  vm->compiler = previousCompiler;
  return fn;
}

void wrenMarkCompiler(WrenVM* vm, Compiler* compiler) {
  Parser* parser = compiler->parser;
  // All records of the chain share one parser, so its tokens are marked once. Their values may be
  // Strings that no constant table holds yet.
  wrenGrayValue(vm, parser->current.value);
  wrenGrayValue(vm, parser->previous.value);
  wrenGrayValue(vm, parser->next.value);
  wrenGrayObj(vm, (Obj*)parser->module);

  do {
    wrenGrayObj(vm, (Obj*)compiler->fn);
    wrenGrayObj(vm, (Obj*)compiler->constants);
    wrenGrayObj(vm, (Obj*)compiler->attributes);
    wrenGrayObj(vm, (Obj*)compiler->pendingClassName);

    // The name, the attribute maps and the field names need marking; the method lists hold plain
    // numbers.
    if (compiler->enclosingClass != nullptr) {
      wrenBlackenSymbolTable(vm, &compiler->enclosingClass->fields);
      wrenGrayObj(vm, (Obj*)compiler->enclosingClass->name);
      wrenGrayObj(vm, (Obj*)compiler->enclosingClass->methodAttributes);
      wrenGrayObj(vm, (Obj*)compiler->enclosingClass->classAttributes);
    }

    compiler = compiler->parent;
  } while (compiler != nullptr);
}

void wrenBindMethodCode(ObjClass* classObj, ObjFn* fn) {
  // Completes the code of a method once its superclass is known. It steps from instruction to
  // instruction and goes into nested functions, since a function literal in the method can use the
  // same fields and super calls.
  int ip = 0;
  while (ip < fn->code.count) {
    Code instruction = (Code)fn->code.data[ip];
    switch (instruction) {
      // Field operands are changed in place: with 3 fields in the superclass, the class's own
      // field 1 becomes 4. A second pass over the same code would add the 3 again.
      case CODE_LOAD_FIELD:
      case CODE_STORE_FIELD:
      case CODE_LOAD_FIELD_THIS:
      case CODE_STORE_FIELD_THIS:
        // Fields of the superclasses come first.
        fn->code.data[ip + 1] = (uint8_t)(fn->code.data[ip + 1] + classObj->superclass->numFields);
        break;

      case CODE_SUPER_0:
      case CODE_SUPER_1:
      case CODE_SUPER_2:
      case CODE_SUPER_3:
      case CODE_SUPER_4:
      case CODE_SUPER_5:
      case CODE_SUPER_6:
      case CODE_SUPER_7:
      case CODE_SUPER_8:
      case CODE_SUPER_9:
      case CODE_SUPER_10:
      case CODE_SUPER_11:
      case CODE_SUPER_12:
      case CODE_SUPER_13:
      case CODE_SUPER_14:
      case CODE_SUPER_15:
      case CODE_SUPER_16: {
        int constant = (fn->code.data[ip + 3] << 8) | fn->code.data[ip + 4];
        fn->constants.data[constant] = OBJ_VAL(classObj->superclass);
        break;
      }

      case CODE_CLOSURE: {
        int constant = (fn->code.data[ip + 1] << 8) | fn->code.data[ip + 2];
        wrenBindMethodCode(classObj, AS_FN(fn->constants.data[constant]));
        break;
      }

      // endCompiler closes each function with END, and endLoop has turned the placeholders of
      // breaks into jumps, so the first END met is the end of the code.
      case CODE_END:
        return;

      default:
        break;
    }
    ip += 1 + wrenGetByteCountForArguments(fn->code.data, fn->constants.data, ip);
  }
}

// Compiled bytecode of representative constructs, read through the
// disassembler.

#include "script/vm/wren_opcodes.h"
#include "vm_test_support.h"

using vm_test::reportedErrors;
using vm_test::VmTest;

namespace {

// Compiles small scripts and compares the disassembler's text with expected instructions, or the
// first reported error with an expected message. code() and errorOf() drop the module and clear
// the error list, so a source starts with its own module variables. The VM and its method symbols
// live on between two calls, so tests that expect low symbol numbers from a further source call
// resetVm() first. The core names Object, List, Map and ClassAttributes hold module variables 0 to
// 3, which is why a script's own names start at 4. Tests that inspect the function object set
// module and call compile() directly.
class CompilerTest : public VmTest {
 protected:
  // The listing of a fresh module's code.
  std::string code(const std::string& source) {
    // A kept module would still hold the names of the previous source, and its variable numbers
    // would go on from there instead of from 4.
    module = nullptr;
    reportedErrors().clear();
    std::string text = listing(source);
    // EXPECT and not ASSERT: a fatal assertion needs a function that returns void, and this one
    // has to hand back the listing. The source is printed because many tests pass several through
    // here.
    EXPECT_TRUE(reportedErrors().empty()) << source << "\n" << (reportedErrors().empty() ? "" : firstError());
    return text;
  }

  // The first error's message with its label, or "".
  std::string errorOf(const std::string& source) {
    module = nullptr;
    reportedErrors().clear();
    // The returned function is ignored, as only the error list matters here. A source that
    // compiles without errors therefore gives "", which some tests use to check that a construct
    // is accepted.
    compile(source);
    return firstError();
  }
};

// The three instructions expected here are the tail of a module's listing, which is why the longer
// expectations in the tests below end with them too. Blank lines and comments add nothing.
TEST_F(CompilerTest, EmptyModule) {
  EXPECT_EQ(code(""), "END_MODULE\nRETURN\nEND\n");
  EXPECT_EQ(code("\n\n// only a comment\n"), "END_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, FunctionRecordsNameLinesAndSlots) {
  // The module is created here and not left to compile(), so that the function's module pointer
  // can be compared with a known object.
  module = newModule();
  ObjFn* fn = compile("var a = 1\n\nvar b = [a, a]");
  ASSERT_NE(fn, nullptr);
  EXPECT_STREQ(fn->debug->name, "(script)");
  EXPECT_EQ(fn->module, module);
  // There is one line entry for each byte of code, operands included, so a byte offset can index
  // sourceLines directly.
  EXPECT_EQ(fn->debug->sourceLines.count, fn->code.count);
  EXPECT_EQ(fn->debug->sourceLines.data[0], 1);
  EXPECT_EQ(fn->debug->sourceLines.data[fn->code.count - 1], 3);
  // List, the list, one element: three slots above slot 0.
  EXPECT_EQ(fn->maxSlots, 3);
  EXPECT_EQ(fn->code.data[fn->code.count - 1], CODE_END);
}

// Constants are matched by value: both 's' literals use index 0 and both 2s use index 1, so four
// initialisers need two constants.
TEST_F(CompilerTest, EqualConstantsAreShared) {
  EXPECT_EQ(code("var a = \"s\"\nvar b = \"s\"\nvar c = 2\nvar d = 2"),
            "CONSTANT 0 's'\nSTORE_MODULE_VAR 4 'a'\nPOP\n"
            "CONSTANT 0 's'\nSTORE_MODULE_VAR 5 'b'\nPOP\n"
            "CONSTANT 1 2\nSTORE_MODULE_VAR 6 'c'\nPOP\n"
            "CONSTANT 1 2\nSTORE_MODULE_VAR 7 'd'\nPOP\n"
            "END_MODULE\nRETURN\nEND\n");
}

// Later gets number 4 because the initialiser is compiled before a is defined, which leaves 5 for
// a. The class statement then stores into the existing 4 instead of adding a third variable.
TEST_F(CompilerTest, ForwardReferenceToACapitalisedName) {
  // Used at line 1, defined at line 2: one variable.
  EXPECT_EQ(code("var a = Later\nclass Later {}"),
            "LOAD_MODULE_VAR 4 'Later'\nSTORE_MODULE_VAR 5 'a'\nPOP\n"
            "CONSTANT 0 'Later'\nLOAD_MODULE_VAR 0 'Object'\nCLASS 0\nSTORE_MODULE_VAR 4 'Later'\nPOP\n"
            "END_MODULE\nRETURN\nEND\n");
}

// Operands are pushed before their operator is called, so the order of the CALL lines shows the
// grouping. In 1 - 2 - 3 the first '-(_)' comes before the constant 3, which makes it (1 - 2) - 3.
// In 1 | 2 ^ 3 & 4 << 5 the five constants come first and the calls run from the tightest
// operator, <<, out to |.
TEST_F(CompilerTest, Precedence) {
  struct Case {
    const char* source;
    const char* code;
  } cases[] = {
      {"1 + 2 * 3", "CONSTANT 0 1\nCONSTANT 1 2\nCONSTANT 2 3\nCALL_1 0 '*(_)'\nCALL_1 1 '+(_)'\n"},
      {"1 * 2 + 3", "CONSTANT 0 1\nCONSTANT 1 2\nCALL_1 0 '*(_)'\nCONSTANT 2 3\nCALL_1 1 '+(_)'\n"},
      // The call binds tighter than the unary minus.
      {"-1.abs", "CONSTANT 0 1\nCALL_0 0 'abs'\nCALL_0 1 '-'\n"},
      {"!true == false", "TRUE\nCALL_0 0 '!'\nFALSE\nCALL_1 1 '==(_)'\n"},
      {"1 - 2 - 3", "CONSTANT 0 1\nCONSTANT 1 2\nCALL_1 0 '-(_)'\nCONSTANT 2 3\nCALL_1 0 '-(_)'\n"},
      {"1..2", "CONSTANT 0 1\nCONSTANT 1 2\nCALL_1 0 '..(_)'\n"},
      {"1 < 2 == true", "CONSTANT 0 1\nCONSTANT 1 2\nCALL_1 0 '<(_)'\nTRUE\nCALL_1 1 '==(_)'\n"},
      {"1 | 2 ^ 3 & 4 << 5", "CONSTANT 0 1\nCONSTANT 1 2\nCONSTANT 2 3\nCONSTANT 3 4\nCONSTANT 4 5\n"
                             "CALL_1 0 '<<(_)'\nCALL_1 1 '&(_)'\nCALL_1 2 '^(_)'\nCALL_1 3 '|(_)'\n"},
      {"1 is 2", "CONSTANT 0 1\nCONSTANT 1 2\nCALL_1 0 'is(_)'\n"},
      {"~1 % 2", "CONSTANT 0 1\nCALL_0 0 '~'\nCONSTANT 1 2\nCALL_1 1 '%(_)'\n"},
  };
  for (const Case& c : cases) {
    // Symbols are numbered in order of first use in the VM. Without a reset, 'abs' in the third
    // case would be 2, after '*(_)' and '+(_)', and not 0.
    resetVm();
    // The cases list the expression alone. The POP added here drops its value, as for an
    // expression used as a statement.
    EXPECT_EQ(code(c.source), std::string(c.code) + "POP\nEND_MODULE\nRETURN\nEND\n") << c.source;
  }
}

TEST_F(CompilerTest, ConditionalNestsInTheElseBranch) {
  // A jump distance counts from the end of the three-byte jump. The first JUMP_IF sits at 1 to 3,
  // so 4 + 6 = 10 is the else branch. The JUMP at 7 to 9 goes to 10 + 13 = 23, past the whole
  // nested conditional, where both branches meet at one POP.
  EXPECT_EQ(code("true ? 1 : false ? 2 : 3"),
            "TRUE\nJUMP_IF 6 -> 10\nCONSTANT 0 1\nJUMP 13 -> 23\n"
            "FALSE\nJUMP_IF 6 -> 20\nCONSTANT 1 2\nJUMP 3 -> 23\nCONSTANT 2 3\n"
            "POP\nEND_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, LogicalOperatorsJumpOverTheRightOperand) {
  // AND and OR also take three bytes: AND at 1 to 3 skips the one-byte FALSE and lands at 5, on
  // the OR. The result of the && is thus the left operand of the ||, and there is one value left
  // for the final POP.
  EXPECT_EQ(code("true && false || null"),
            "TRUE\nAND 1 -> 5\nFALSE\nOR 1 -> 9\nNULL\nPOP\nEND_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, AssignmentIsRightAssociativeAndOnlyAtLowPrecedence) {
  // A declaration without an initialiser stores null. In the chain the constant is loaded once: a
  // store leaves its value on the stack, so the store to b feeds the store to a, and one POP ends
  // the statement.
  EXPECT_EQ(code("var a\nvar b\na = b = 1"),
            "NULL\nSTORE_MODULE_VAR 4 'a'\nPOP\nNULL\nSTORE_MODULE_VAR 5 'b'\nPOP\n"
            "CONSTANT 0 1\nSTORE_MODULE_VAR 5 'b'\nSTORE_MODULE_VAR 4 'a'\nPOP\nEND_MODULE\nRETURN\nEND\n");
  // The right operand of + is parsed at a higher precedence than assignment, so b does not take
  // the '='. The statement ends after b and the '=' is left over where the file should end.
  EXPECT_EQ(errorOf("var a\nvar b\na + b = 1"), "Error at '=': Expect end of file.");
}

TEST_F(CompilerTest, CallChainsContinueOnTheNextLine) {
  // A newline normally ends a statement, but not when the next line starts with a dot. The two
  // names also show that 'foo()' and the getter 'bar' are different signatures.
  EXPECT_EQ(code("var a = 1\na\n  .foo()\n  .bar"),
            "CONSTANT 0 1\nSTORE_MODULE_VAR 4 'a'\nPOP\n"
            "LOAD_MODULE_VAR 4 'a'\nCALL_0 0 'foo()'\nCALL_0 1 'bar'\nPOP\nEND_MODULE\nRETURN\nEND\n");
}

// The digit in CALL_n counts the arguments without the receiver. A setter's value is one of them:
// 1[2, 3] = 4 has two subscripts and a value, hence CALL_3.
TEST_F(CompilerTest, CallSignatures) {
  struct Case {
    const char* source;
    const char* call;
  } cases[] = {
      {"1.foo", "CALL_0 0 'foo'"},
      {"1.foo()", "CALL_0 0 'foo()'"},
      {"1.foo(2, 3)", "CALL_2 0 'foo(_,_)'"},
      {"1.foo = 2", "CALL_1 0 'foo=(_)'"},
      {"1[2]", "CALL_1 0 '[_]'"},
      {"1[2, 3] = 4", "CALL_3 0 '[_,_]=(_)'"},
  };
  for (const Case& c : cases) {
    resetVm();
    std::string text = code(c.source);
    EXPECT_NE(text.find(c.call), std::string::npos) << c.source << "\n" << text;
  }
}

TEST_F(CompilerTest, ListAndMapLiterals) {
  // The trailing comma adds no element. There is no POP between the addCore_ calls, so the result
  // of one call has to be the collection that the next one adds to.
  EXPECT_EQ(code("[1, 2, ]"),
            "LOAD_MODULE_VAR 1 'List'\nCALL_0 0 'new()'\nCONSTANT 0 1\nCALL_1 1 'addCore_(_)'\n"
            "CONSTANT 1 2\nCALL_1 1 'addCore_(_)'\nPOP\nEND_MODULE\nRETURN\nEND\n");
  // The list above has already taken symbol 1 for 'addCore_(_)'. Without a reset the map's
  // 'addCore_(_,_)' further down would become 2.
  resetVm();
  EXPECT_EQ(code("var m = {}"), "LOAD_MODULE_VAR 2 'Map'\nCALL_0 0 'new()'\nSTORE_MODULE_VAR 4 'm'\nPOP\n"
                                "END_MODULE\nRETURN\nEND\n");
  resetVm();
  EXPECT_EQ(code("var m = {\n  1: 2,\n  3: 4\n}"),
            "LOAD_MODULE_VAR 2 'Map'\nCALL_0 0 'new()'\nCONSTANT 0 1\nCONSTANT 1 2\nCALL_2 1 'addCore_(_,_)'\n"
            "CONSTANT 2 3\nCONSTANT 3 4\nCALL_2 1 'addCore_(_,_)'\nSTORE_MODULE_VAR 4 'm'\nPOP\n"
            "END_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, StringInterpolationJoinsItsParts) {
  // The text pieces and the embedded expression are added to a list in source order, and join() on
  // that list makes the string. The number 1 goes in as it is, with no conversion call before the
  // join.
  EXPECT_EQ(code("\"x%(1)y\""),
            "LOAD_MODULE_VAR 1 'List'\nCALL_0 0 'new()'\nCONSTANT 0 'x'\nCALL_1 1 'addCore_(_)'\n"
            "CONSTANT 1 1\nCALL_1 1 'addCore_(_)'\nCONSTANT 2 'y'\nCALL_1 1 'addCore_(_)'\nCALL_0 2 'join()'\n"
            "POP\nEND_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, IfElse) {
  // The JUMP_IF at 1 to 3 goes to 4 + 7 = 11, the else part. The then part ends with a JUMP from
  // 11 + 4 to 15, so that it skips the else part. Each branch pops its own value, and nothing is
  // left on the stack where they meet.
  EXPECT_EQ(code("if (true) 1 else 2"),
            "TRUE\nJUMP_IF 7 -> 11\nCONSTANT 0 1\nPOP\nJUMP 4 -> 15\nCONSTANT 1 2\nPOP\n"
            "END_MODULE\nRETURN\nEND\n");
  // The then-statement may be on the next line.
  resetVm();
  // With no else there is no JUMP after the then part, so the distance shrinks from 7 to 4: a
  // CONSTANT of three bytes and a POP.
  EXPECT_EQ(code("if (true)\n  1"), "TRUE\nJUMP_IF 4 -> 8\nCONSTANT 0 1\nPOP\nEND_MODULE\nRETURN\nEND\n");
  // An else on the line after the block is not part of the if.
  EXPECT_EQ(errorOf("if (true) {\n  1\n}\nelse {\n  2\n}"), "Error at 'else': Expected expression.");
}

TEST_F(CompilerTest, WhileWithBreakAndContinue) {
  // LOOP counts backwards from its own end: the continue at 15 to 17 gives 18 - 18 = 0 and the
  // loop's own LOOP gives 21 - 21 = 0. Both return to the condition, not to the body. The break
  // jumps forward to 21, the same place the failed condition goes to.
  EXPECT_EQ(code("while (true) {\n  if (false) break\n  if (null) continue\n}"),
            "TRUE\nJUMP_IF 17 -> 21\n"
            "FALSE\nJUMP_IF 3 -> 11\nJUMP 10 -> 21\n"
            "NULL\nJUMP_IF 3 -> 18\nLOOP 18 -> 0\n"
            "LOOP 21 -> 0\n"
            "END_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, ForLoopIteratesWithHiddenLocals) {
  // Slot 1 holds the sequence and slot 2 the iterator, which starts as null. The result of
  // iterate(_) is stored in slot 2 and also tested by JUMP_IF. The result of iteratorValue(_)
  // stays on the stack as i in slot 3, and y is simply the next slot. A pass pops y and i before
  // the LOOP, while the two hidden locals go after the loop ends.
  EXPECT_EQ(code("for (i in 1..3) {\n  var y = i\n}"),
            "CONSTANT 0 1\nCONSTANT 1 3\nCALL_1 0 '..(_)'\nNULL\n"
            "LOAD_LOCAL_1\nLOAD_LOCAL_2\nCALL_1 1 'iterate(_)'\nSTORE_LOCAL 2\nJUMP_IF 11 -> 31\n"
            "LOAD_LOCAL_1\nLOAD_LOCAL_2\nCALL_1 2 'iteratorValue(_)'\n"
            "LOAD_LOCAL_3\nPOP\nPOP\nLOOP 21 -> 10\nPOP\nPOP\nEND_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, BreakLeavesOnlyTheInnermostLoopAndDropsItsLocals) {
  std::string text = code("while (true) {\n  var a = 1\n  for (i in a) {\n    var b = 2\n    break\n  }\n}");
  // The break pops b and i and jumps to the end of the for loop, whose hidden
  // locals and a are then popped before the while's LOOP.
  EXPECT_NE(text.find("CONSTANT 1 2\nPOP\nPOP\nJUMP 5 -> "), std::string::npos) << text;
  EXPECT_NE(text.find("POP\nPOP\nLOOP"), std::string::npos) << text;
  EXPECT_EQ(text.find("END\nEND"), std::string::npos) << text;
}

TEST_F(CompilerTest, BlockScopesPopTheirLocals) {
  // A local needs no store instruction: the value its initialiser leaves on the stack is the
  // variable. Leaving the scope therefore takes one POP for each local.
  EXPECT_EQ(code("{\n  var a = 1\n  var b = 2\n}"),
            "CONSTANT 0 1\nCONSTANT 1 2\nPOP\nPOP\nEND_MODULE\nRETURN\nEND\n");
  // A brace at the start of a statement opens a block, not a map literal. The POP here drops the
  // value of the expression statement, as no local is declared.
  EXPECT_EQ(code("{ 1 }"), "CONSTANT 0 1\nPOP\nEND_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, ClosuresCaptureThroughEveryFunctionInBetween) {
  // The middle block does not use x itself but has to capture it for the inner one: it takes local
  // 1 of the outer block, and the inner block takes upvalue 0 of the middle one. The
  // single-expression block returns its value, while the blocks with statements on their own lines
  // return null.
  EXPECT_EQ(code("var F = 1\nF.call {\n  var x = 1\n  F.call {\n    F.call { x }\n  }\n}"),
            "CONSTANT 0 1\nSTORE_MODULE_VAR 4 'F'\nPOP\nLOAD_MODULE_VAR 4 'F'\n"
            "CLOSURE 1 <fn call(_) block argument>\n"
            "  CONSTANT 0 1\n  LOAD_MODULE_VAR 4 'F'\n"
            "  CLOSURE 1 <fn call(_) block argument> local 1\n"
            "    LOAD_MODULE_VAR 4 'F'\n"
            "    CLOSURE 0 <fn call(_) block argument> upvalue 0\n"
            "      LOAD_UPVALUE 0\n      RETURN\n      END\n"
            "    CALL_1 0 'call(_)'\n    POP\n    NULL\n    RETURN\n    END\n"
            "  CALL_1 0 'call(_)'\n  POP\n  NULL\n  RETURN\n  END\n"
            "CALL_1 0 'call(_)'\nPOP\nEND_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, BlockArgumentsHaveArityAndADebugName) {
  module = newModule();
  ObjFn* fn = compile("var list = 1\nlist.map {|x, y| x }");
  ASSERT_NE(fn, nullptr);
  ObjFn* block = nullptr;
  // A nested function is stored among the constants of the function that encloses it, so the block
  // is found by type and not by a fixed index.
  for (int i = 0; i < fn->constants.count; i++) {
    if (IS_FN(fn->constants.data[i])) block = AS_FN(fn->constants.data[i]);
  }
  ASSERT_NE(block, nullptr);
  // The name is built from the signature of the call the block is passed to. The block itself
  // counts as an argument there, hence map(_) although no parentheses are written.
  EXPECT_STREQ(block->debug->name, "map(_) block argument");
  EXPECT_EQ(block->arity, 2);
}

TEST_F(CompilerTest, ClassWithConstructorFieldsAndMethods) {
  // A constructor becomes two methods: the instance method 'init new(_)', which runs the body and
  // returns this, and the static 'new(_)', which creates the object with CONSTRUCT and passes the
  // same arguments on. The operand of CLASS is the field count, 1 for _x. The class is stored in
  // its variable before the methods are defined, so each definition can load it from there.
  EXPECT_EQ(code("class A {\n  construct new(x) { _x = x }\n  x { _x }\n  static make() { A.new(1) }\n}"),
            "CONSTANT 0 'A'\nLOAD_MODULE_VAR 0 'Object'\nCLASS 1\nSTORE_MODULE_VAR 4 'A'\nPOP\n"
            "CLOSURE 1 <fn init new(_)>\n"
            "  LOAD_LOCAL_1\n  STORE_FIELD_THIS 0\n  POP\n  LOAD_LOCAL_0\n  RETURN\n  END\n"
            "LOAD_MODULE_VAR 4 'A'\nMETHOD_INSTANCE 0 'init new(_)'\n"
            "CLOSURE 2 <fn >\n  CONSTRUCT\n  CALL_1 0 'init new(_)'\n  RETURN\n  END\n"
            "LOAD_MODULE_VAR 4 'A'\nMETHOD_STATIC 1 'new(_)'\n"
            "CLOSURE 3 <fn x>\n  LOAD_FIELD_THIS 0\n  RETURN\n  END\n"
            "LOAD_MODULE_VAR 4 'A'\nMETHOD_INSTANCE 2 'x'\n"
            "CLOSURE 4 <fn make()>\n  LOAD_MODULE_VAR 4 'A'\n  CONSTANT 0 1\n  CALL_1 1 'new(_)'\n  RETURN\n  END\n"
            "LOAD_MODULE_VAR 4 'A'\nMETHOD_STATIC 3 'make()'\n"
            "END_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, ForeignClassesAndMethods) {
  // FOREIGN_CLASS has no field count, and FOREIGN_CONSTRUCT takes the place of CONSTRUCT. A
  // foreign method has no body to close over, so its signature is loaded as a string constant
  // where other methods have a CLOSURE. The ': Num' leaves no trace in the code.
  EXPECT_EQ(code("foreign class P {\n  construct new() {}\n  foreign static pid(proc) : Num\n}"),
            "CONSTANT 0 'P'\nLOAD_MODULE_VAR 0 'Object'\nFOREIGN_CLASS\nSTORE_MODULE_VAR 4 'P'\nPOP\n"
            "CLOSURE 1 <fn init new()>\n  LOAD_LOCAL_0\n  RETURN\n  END\n"
            "LOAD_MODULE_VAR 4 'P'\nMETHOD_INSTANCE 0 'init new()'\n"
            "CLOSURE 2 <fn >\n  FOREIGN_CONSTRUCT\n  CALL_0 0 'init new()'\n  RETURN\n  END\n"
            "LOAD_MODULE_VAR 4 'P'\nMETHOD_STATIC 1 'new()'\n"
            "CONSTANT 3 'pid(_)'\nLOAD_MODULE_VAR 4 'P'\nMETHOD_STATIC 2 'pid(_)'\n"
            "END_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, MethodSignatureKinds) {
  std::string text = code(
      "class A {\n  foo(a, b) {}\n  bar {}\n  baz=(v) {}\n  [i] {}\n  [i, j]=(v) {}\n  +(o) {}\n  - {}\n"
      "  -(o) {}\n  ! {}\n  ~ {}\n  is(o) {}\n  ..(o) {}\n}");
  // The quotes are part of the search text. Without them "-" would also match '-(_)' and the
  // prefix form would not be tested separately.
  for (const char* signature : {"'foo(_,_)'", "'bar'", "'baz=(_)'", "'[_]'", "'[_,_]=(_)'", "'+(_)'", "'-'",
                                "'-(_)'", "'!'", "'~'", "'is(_)'", "'..(_)'"}) {
    EXPECT_NE(text.find(signature), std::string::npos) << signature << "\n" << text;
  }
}

TEST_F(CompilerTest, StaticAndInstanceMethodsMayShareASignature) {
  // An empty result means that no duplicate was reported: a static and an instance method are
  // counted apart even when their signatures are equal.
  EXPECT_EQ(errorOf("class A {\n  foo() {}\n  static foo() {}\n}"), "");
}

TEST_F(CompilerTest, ImplicitThisCallsAndFieldsInNestedFunctions) {
  std::string text = code("var F = 1\nclass A {\n  foo { bar }\n  baz { F.call { _x } }\n}");
  // The search stops before the symbol number of bar, which depends on what was interned earlier.
  // LOAD_LOCAL_0 is this, the receiver that the bare name gets inside a method.
  EXPECT_NE(text.find("CLOSURE 2 <fn foo>\n  LOAD_LOCAL_0\n  CALL_0 "), std::string::npos) << text;
  // this reaches the block as an upvalue, then LOAD_FIELD.
  EXPECT_NE(text.find("local 0\n    LOAD_UPVALUE 0\n    LOAD_FIELD 0\n"), std::string::npos) << text;
  // At module level the same lower-case name is a module variable.
  EXPECT_EQ(errorOf("bar"), "Error at 'bar': Variable is used but not defined.");
}

TEST_F(CompilerTest, StaticFieldsAreLocalsOfTheClassBody) {
  // The class body keeps one hidden local for __count, set to null once although two methods use
  // it, and both methods capture it as local 1. CLOSE_UPVALUE at the end of the body moves the
  // variable off the stack so that the methods can go on sharing it. CLASS 0 shows that it does
  // not count as an instance field.
  EXPECT_EQ(code("class A {\n  static count { __count }\n  static inc() { __count = 1 }\n}"),
            "CONSTANT 0 'A'\nLOAD_MODULE_VAR 0 'Object'\nCLASS 0\nSTORE_MODULE_VAR 4 'A'\nPOP\n"
            "NULL\n"
            "CLOSURE 1 <fn count> local 1\n  LOAD_UPVALUE 0\n  RETURN\n  END\n"
            "LOAD_MODULE_VAR 4 'A'\nMETHOD_STATIC 0 'count'\n"
            "CLOSURE 2 <fn inc()> local 1\n  CONSTANT 0 1\n  STORE_UPVALUE 0\n  RETURN\n  END\n"
            "LOAD_MODULE_VAR 4 'A'\nMETHOD_STATIC 1 'inc()'\n"
            "CLOSE_UPVALUE\nEND_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, SuperCallsCarryASuperclassConstant) {
  std::string text = code("class A {}\nclass B is A {\n  construct new(a) { super(a) }\n  bar() { super.bar(1) }\n}");
  // super(a) calls the superclass's initialiser of the same name, not its static 'new(_)', because
  // the object already exists. The last operand is the index of a constant reserved for the
  // superclass.
  EXPECT_NE(text.find("LOAD_LOCAL_0\n  LOAD_LOCAL_1\n  SUPER_1 0 'init new(_)' 0\n"), std::string::npos) << text;
  // The reserved constant is 1 here, as the argument 1 already takes index 0 in this method.
  EXPECT_NE(text.find("SUPER_1 3 'bar(_)' 1\n"), std::string::npos) << text;
  // The superclass expression replaces Object.
  EXPECT_NE(text.find("CONSTANT 1 'B'\nLOAD_MODULE_VAR 4 'A'\nCLASS 0\n"), std::string::npos) << text;
}

TEST_F(CompilerTest, BindingMethodCodeShiftsFieldsAndFillsSuper) {
  module = newModule();
  // Fn is not among the core names of this module, so the class at the end gives the capitalised
  // forward reference a definition.
  ObjFn* fn = compile("class B {\n  foo() { super.foo(_a) }\n  bar { Fn.new { _b = 1 } }\n}\nclass Fn {}");
  ASSERT_NE(fn, nullptr);
  ObjFn* foo = nullptr;
  ObjFn* bar = nullptr;
  for (int i = 0; i < fn->constants.count; i++) {
    if (!IS_FN(fn->constants.data[i])) continue;
    ObjFn* method = AS_FN(fn->constants.data[i]);
    // The names are signatures, so the method reads "foo()" with parentheses and the getter "bar"
    // without.
    if (std::strcmp(method->debug->name, "foo()") == 0) foo = method;
    if (std::strcmp(method->debug->name, "bar") == 0) bar = method;
  }
  ASSERT_NE(foo, nullptr);
  ASSERT_NE(bar, nullptr);

  Value superName = wrenNewString(vm, "Base");
  // Creating a class allocates and may start a collection. The name is rooted until the class
  // exists, and then base is rooted while the subclass is built.
  wrenPushRoot(vm, AS_OBJ(superName));
  ObjClass* base = wrenNewSingleClass(vm, 3, AS_STRING(superName), module);
  wrenPushRoot(vm, &base->obj);
  Value name = wrenNewString(vm, "B");
  ObjClass* subclass = wrenNewSingleClass(vm, 2, AS_STRING(name), module);
  // Binding takes both the field shift and the superclass value from this link, so it has to be
  // set before wrenBindMethodCode runs.
  subclass->superclass = base;

  // Binding changes the function's own bytecode and constants in place, so the checks below look
  // at foo and bar again and not at a result.
  wrenBindMethodCode(subclass, foo);
  wrenBindMethodCode(subclass, bar);
  wrenPopRoot(vm);
  wrenPopRoot(vm);

  std::string fooText = wrenDisassemble(vm, foo, false);
  // Base has 3 fields, so _a moves from field 0 of B's own numbering to 0 + 3 = 3.
  EXPECT_NE(fooText.find("LOAD_FIELD_THIS 3\n"), std::string::npos) << fooText;
  // The bytes of foo are LOAD_LOCAL_0 at 0, LOAD_FIELD_THIS with its field at 1 and 2, and SUPER_1
  // at 3. Its symbol is at 4 and 5 and its superclass constant at 6 and 7, high byte first.
  int superConstant = (foo->code.data[6] << 8) | foo->code.data[7];
  ASSERT_EQ(foo->code.data[3], CODE_SUPER_1);
  EXPECT_EQ(foo->constants.data[superConstant], OBJ_VAL(base));

  // The nested function is bound too: _b is field 1, shifted by 3.
  std::string barText = wrenDisassemble(vm, bar, false);
  EXPECT_NE(barText.find("STORE_FIELD 4\n"), std::string::npos) << barText;
}

TEST_F(CompilerTest, ImportsDeclareTheListedNames) {
  // IMPORT_VARIABLE uses the name in the other module and the store uses the local one, so 'B' is
  // fetched but C is defined. Without an alias both are the same, as with D.
  EXPECT_EQ(code("import \"m\" for B as C, D"),
            "IMPORT_MODULE 0 'm'\nPOP\nIMPORT_VARIABLE 1 'B'\nSTORE_MODULE_VAR 4 'C'\nPOP\n"
            "IMPORT_VARIABLE 2 'D'\nSTORE_MODULE_VAR 5 'D'\nPOP\nEND_MODULE\nRETURN\nEND\n");
  resetVm();
  EXPECT_EQ(code("import \"m\""), "IMPORT_MODULE 0 'm'\nPOP\nEND_MODULE\nRETURN\nEND\n");
  resetVm();
  // Inside a block X is a local, so there is no store: the imported value stays in its slot until
  // the last POP ends the scope.
  EXPECT_EQ(code("{\n  import \"m\" for X\n}"), "IMPORT_MODULE 0 'm'\nPOP\nIMPORT_VARIABLE 1 'X'\nPOP\n"
                                                  "END_MODULE\nRETURN\nEND\n");
}

TEST_F(CompilerTest, RuntimeAttributesAreHandedToClassAttributes) {
  // A runtime attribute on the second method.
  std::string text = code("class A {\n  foo() {}\n  #!tag = 1\n  bar() {}\n}");
  // The NULL stands where the class's own attribute map would be, as only a method has attributes.
  // The map for the methods follows it.
  EXPECT_NE(text.find("LOAD_MODULE_VAR 3 'ClassAttributes'\nNULL\nLOAD_MODULE_VAR 2 'Map'\nCALL_0 "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("'bar()'\nLOAD_MODULE_VAR 2 'Map'"), std::string::npos) << text;
  // 'new(_,_)' takes the class map and the method map. Its result is left under the class, and
  // END_CLASS uses up both, since no POP follows before END_MODULE.
  EXPECT_NE(text.find("'new(_,_)'\nLOAD_MODULE_VAR 4 'A'\nEND_CLASS\nEND_MODULE"), std::string::npos) << text;

  // Attributes that are not runtime attributes are dropped.
  std::string plain = code("#doc = \"x\"\nclass A {\n  #hidden\n  foo() {}\n}");
  EXPECT_EQ(plain.find("ClassAttributes"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("END_CLASS"), std::string::npos) << plain;
}

TEST_F(CompilerTest, ClassAttributeMapsAsCode) {
  // The class map goes from group to key to a list of values, with null as the group of ungrouped
  // keys. The two 'addCore_(_,_)' calls in a row first put the list into the group's map and then
  // that map into the class map. 'foo()' is symbol 0, so 'new()' is 1 here, and constants 0 and 1
  // are the class name and the method.
  std::string text = code("#!key = true\n#!group(a = \"s\", a = 2, b)\nclass A {\n  foo() {}\n}");
  // Class map: the ungrouped key, then the group with a holding two values.
  EXPECT_NE(text.find("LOAD_MODULE_VAR 3 'ClassAttributes'\nLOAD_MODULE_VAR 2 'Map'\nCALL_0 1 'new()'\n"
                      "CONSTANT 2 null\nLOAD_MODULE_VAR 2 'Map'\nCALL_0 1 'new()'\nCONSTANT 3 'key'\n"
                      "LOAD_MODULE_VAR 1 'List'\nCALL_0 1 'new()'\nCONSTANT 4 true\nCALL_1 2 'addCore_(_)'\n"
                      "CALL_2 3 'addCore_(_,_)'\nCALL_2 3 'addCore_(_,_)'\nCONSTANT 5 'group'\n"),
            std::string::npos)
      << text;
  // A repeated key does not replace the earlier value: "s" and 2 both go into the list of a, in
  // source order.
  EXPECT_NE(text.find("CONSTANT 7 's'\nCALL_1 2 'addCore_(_)'\nCONSTANT 8 2\nCALL_1 2 'addCore_(_)'\n"),
            std::string::npos)
      << text;
  // No method attributes.
  EXPECT_NE(text.find("CALL_2 3 'addCore_(_,_)'\nNULL\nCALL_2 4 'new(_,_)'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("END_CLASS"), std::string::npos) << text;
}

TEST_F(CompilerTest, AttributesBeforeTheFirstMethodAttachToIt) {
  std::string text = code("class A {\n  #!first\n  foo() {}\n}");
  // The map directly after the signature shows that the attribute went to the method and not to
  // the class.
  EXPECT_NE(text.find("'foo()'\nLOAD_MODULE_VAR 2 'Map'"), std::string::npos) << text;
  EXPECT_NE(text.find("END_CLASS"), std::string::npos) << text;

  // Lines followed by a field declaration attach to nothing and are no error.
  std::string dropped = code("class A {\n  #!tag\n  var speed = 1\n  foo() {}\n}");
  EXPECT_EQ(dropped.find("END_CLASS"), std::string::npos) << dropped;
  EXPECT_EQ(errorOf("class A {\n  #!tag\n  var speed = 1\n  #!other\n  var size = 2\n}"), "");
}

TEST_F(CompilerTest, AttributeBeforeAVarStatementIsAnError) {
  // The only newline in the source ends the attribute's line, so the error names that token and
  // not the var after it.
  EXPECT_EQ(errorOf("#!x\nvar a = 1"), "Error at newline: Attributes can only specified before a class or a method");
}

// Language additions ---------------------------------------------------------

TEST_F(CompilerTest, TypeAnnotationsCompileToTheSameCode) {
  struct Case {
    const char* annotated;
    const char* plain;
  } cases[] = {
      {"class A {\n  foo(a: List<Num>, b: Map) : Num { a.count }\n}", "class A {\n  foo(a, b) { a.count }\n}"},
      {"var x: Num = 0", "var x = 0"},
      {"var l = [1]\nfor (item: String in l) {\n  item\n}", "var l = [1]\nfor (item in l) {\n  item\n}"},
      {"var f = Fn.new {|a: Num, b| a }\nclass Fn {}", "var f = Fn.new {|a, b| a }\nclass Fn {}"},
      {"class A {\n  value=(v: Num) { _v = v }\n  [i: Num] { i }\n  [i: Num]=(v: Fn) { v }\n"
       "  construct new(x: Num) {}\n  count : Num { 1 }\n  foreign static plot(id: String) : Num\n}",
       "class A {\n  value=(v) { _v = v }\n  [i] { i }\n  [i]=(v) { v }\n  construct new(x) {}\n  count { 1 }\n"
       "  foreign static plot(id)\n}"},
  };
  for (const Case& c : cases) {
    std::string annotated = code(c.annotated);
    // Two sources that both failed to compile could give equal empty listings, so the comparison
    // below needs a listing with something in it.
    EXPECT_FALSE(annotated.empty()) << c.annotated;
    EXPECT_EQ(annotated, code(c.plain)) << c.annotated;
  }
}

TEST_F(CompilerTest, ClassBodyDeclarationsEmitNothing) {
  const char* plain = "var F = 1\nclass A {\n  speed { _speed }\n}";
  // The defaults cover &&, a conditional, a block, a static field and a field, which would
  // normally emit jumps, a closure, a hidden local or a larger field count. The extra lines do not
  // matter, as the listing has no line numbers.
  const char* declared =
      "var F = 1\nclass A {\n  var speed: Num = 10\n  var flag = F && A\n  var pick = F ? A : F\n"
      "  var fn = F.call {|x| x + 1 }\n  var s = __hidden\n  var f = _other\n\n  speed { _speed }\n}";
  // Declared first: method symbols interned by the defaults (call(_), +(_))
  // are VM-wide and then shared by both compilations.
  std::string withDeclarations = code(declared);
  std::string expected = code(plain);
  EXPECT_EQ(withDeclarations, expected);
  // No field is created: the class still has one field.
  EXPECT_NE(expected.find("CLASS 1\n"), std::string::npos) << expected;
}

TEST_F(CompilerTest, ClassBodyDeclarationsAcceptNewlinesAroundTheEquals) {
  EXPECT_EQ(errorOf("class A {\n  var speed\n    =\n    10\n  foo() {}\n}"), "");
}

TEST_F(CompilerTest, CompilesUnderConstantCollection) {
  // Collect at every allocation: everything under construction must be
  // reachable from the compiler, the parser's tokens or temporary roots.
  const std::string source =
      "import \"io\" for File as F, Path\n"
      "#!doc = \"class\"\n"
      "class Base {\n  construct new(a: Num) { _a = a }\n  a { _a }\n}\n"
      "class Thing is Base {\n  #!group(key = 1, other = \"v\")\n  var speed: Num = 1 + 2\n"
      "  construct new(a) { super(a) }\n  static count { __count }\n"
      "  run(list: List<Num>) {\n    var total = 0\n    for (x in list) {\n      total = total + x * 2\n"
      "      if (total > 10) break\n    }\n    var f = F.call {|y| \"%(y) and %(total)\" }\n"
      "    return f.call(total) ? [1, 2, 3] : {\"k\": Path}\n  }\n}\n"
      "var t = Thing.new(3)\nwhile (t.run([1, 2])) {\n  t = null\n}\n";

  // The reference listing comes from the fixture's first VM with its ordinary heap limits. Both
  // VMs start with no script compiled, so their symbol numbers can be compared.
  std::string normal = code(source);
  ASSERT_FALSE(normal.empty());

  wrenFreeVM(vm);
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  // The hook is set again by hand because this VM is not built by the fixture. Without it, code()
  // would not see errors from the second compile.
  config.errorFn = vm_test::captureError;
  // The first threshold is the initial heap size, so 0 makes the first allocation pass it. After a
  // collection the next one is live + live * 0 / 100 = live, with no minimum to raise it, so the
  // next allocation passes it again.
  config.initialHeapSize = 0;
  config.minHeapSize = 0;
  config.heapGrowthPercent = 0;
  vm = wrenNewVMRecord(&config);
  // The old module belonged to the VM that was just freed, so its pointer must not be used again.
  module = nullptr;

  EXPECT_EQ(code(source), normal);
}

}  // namespace

// Compile errors: every message with its label and line, and the limits.

#include "vm_test_support.h"

using vm_test::reportedErrors;
using vm_test::VmTest;

namespace {

// Most tests compare one source with the text from firstErrorOf. Those that need a prepared module
// or other compile flags call wrenCompile directly.
class CompileErrorTest : public VmTest {
 protected:
  // "line: label: message" of the first error, or "" when it compiles.
  std::string firstErrorOf(const std::string& source) {
    // The list is shared between compilations, so an old entry would otherwise be taken for the
    // first error of this source.
    reportedErrors().clear();
    // Drops the module of the previous source. Many sources define the same names, such as a and
    // A, and would be refused as already defined if they shared a module.
    module = nullptr;
    ObjFn* fn = compile(source);
    // The function and the reports are checked against each other: no report requires a function,
    // and a report requires null. An empty result therefore also proves that the source compiled.
    if (reportedErrors().empty()) {
      EXPECT_NE(fn, nullptr) << source;
      return "";
    }
    EXPECT_EQ(fn, nullptr) << source;
    // Only the first error is compared, because one mistake can lead to further reports.
    return errorTexts().front();
  }
};

// An empty error text marks a source that must compile.
struct ErrorCase {
  const char* source;
  const char* error;
};

TEST_F(CompileErrorTest, ExpressionErrors) {
  // The label names the token where parsing could not go on, which is often the one after the
  // mistake. "1 +" is reported at the end of the file, and "1 = 2" at '=', since 1 is already a
  // complete expression there.
  const ErrorCase cases[] = {
      {"1 +", "1: Error at end of file: Expected expression."},
      {"(1", "1: Error at end of file: Expect ')' after expression."},
      {"[1, 2", "1: Error at end of file: Expect ']' after list elements."},
      {"var m = {1: 2", "1: Error at end of file: Expect '}' after map entries."},
      {"var m = {1 + 2: 3}", "1: Error at '+': Expect ':' after map key."},
      {"1.", "1: Error at end of file: Expect method name after '.'."},
      {"this", "1: Error at 'this': Cannot use 'this' outside of a method."},
      {"_x", "1: Error at '_x': Cannot reference a field outside of a class definition."},
      {"__x", "1: Error at '__x': Cannot use a static field outside of a class definition."},
      {"super.foo", "1: Error at 'super': Cannot use 'super' outside of a method."},
      {"class A {\n  foo { super. }\n}", "2: Error at '}': Expect method name after 'super.'."},
      {"class A {\n  construct new() { super }\n}", "2: Error at 'super': A superclass constructor must have an argument list."},
      {"true ? 1 2", "1: Error at '2': Expect ':' after then branch of conditional operator."},
      {"\"a%(1 2)\"", "1: Error at '2': Expect end of string interpolation."},
      {"1.foo(2", "1: Error at end of file: Expect ')' after arguments."},
      {"[1][2", "1: Error at end of file: Expect ']' after arguments."},
      {"1.foo {|a", "1: Error at end of file: Expect '|' after function parameters."},
      {"1.foo {|1| 2 }", "1: Error at '1': Expect variable name."},
      {"class A {\n  static foo { _x }\n}", "2: Error at '_x': Cannot use an instance field in a static method."},
      {"foreign class A {\n  foo { _x }\n}", "2: Error at '_x': Cannot define fields in a foreign class."},
      {"1 = 2", "1: Error at '=': Expect end of file."},
      {"x", "1: Error at 'x': Variable is used but not defined."},
  };
  // The source is printed with a failure because the loop gives no other hint of which row it was.
  for (const ErrorCase& c : cases) EXPECT_EQ(firstErrorOf(c.source), c.error) << c.source;
}

TEST_F(CompileErrorTest, StatementAndDefinitionErrors) {
  // A block on one line holds a single expression, so "{ 1 2 }" asks for '}', while the same text
  // on its own line asks for a newline. For the same reason 'return' is itself the error in a
  // one-line function, but in a longer one only its missing value is. The last row compiles, to
  // show that the check can also pass.
  const ErrorCase cases[] = {
      {"foreign var x", "1: Error at 'var': Expect 'class' after 'foreign'."},
      {"#x\nvar y = 1", "1: Error at newline: Attributes can only specified before a class or a method"},
      {"var 1", "1: Error at '1': Expect variable name."},
      {"import foo", "1: Error at 'foo': Expect a string after 'import'."},
      {"import \"m\" for 1", "1: Error at '1': Expect variable name."},
      {"import \"m\" for A as 2", "1: Error at '2': Expect variable name."},
      {"break", "1: Error at 'break': Cannot use 'break' outside of a loop."},
      {"continue", "1: Error at 'continue': Cannot use 'continue' outside of a loop."},
      {"if true", "1: Error at 'true': Expect '(' after 'if'."},
      {"if (true", "1: Error at end of file: Expect ')' after if condition."},
      {"while true", "1: Error at 'true': Expect '(' after 'while'."},
      {"while (true", "1: Error at end of file: Expect ')' after while condition."},
      {"for i in x", "1: Error at 'i': Expect '(' after 'for'."},
      {"for (1 in x)", "1: Error at '1': Expect for loop variable name."},
      {"for (i of x)", "1: Error at 'of': Expect 'in' after loop variable."},
      {"for (i in [1] {}", "1: Error at '{': Expect ')' after loop expression."},
      {"class A {\n  construct new() {\n    return 1\n  }\n}", "3: Error at 'return': A constructor cannot return a value."},
      {"var f = Fn.new { return }", "1: Error at 'return': Expected expression."},
      {"var f = Fn.new {\n  return }", "2: Error at '}': Expected expression."},
      {"{\n  1", "2: Error at end of file: Expect newline after statement."},
      {"{ 1 2 }", "1: Error at '2': Expect '}' at end of block."},
      {"{\n  1 2\n}", "2: Error at '2': Expect newline after statement."},
      {"var a = 1 var b = 2", "1: Error at 'var': Expect end of file."},
      {"1 + 2", ""},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(firstErrorOf(c.source), c.error) << c.source;
}

TEST_F(CompileErrorTest, ClassAndMethodErrors) {
  // A method's full signature is known only after its parameter list, so duplicates are labelled
  // with ')'. Instance and static methods have separate messages. Constructors written as setters
  // or getters are caught earlier, at '=' or at the name.
  const ErrorCase cases[] = {
      {"class 1 {}", "1: Error at '1': Expect variable name."},
      {"class A", "1: Error at end of file: Expect '{' after class declaration."},
      {"class A {\n  foo() {} bar() {}\n}", "2: Error at 'bar': Expect newline after definition in class."},
      {"class A {\n  1\n}", "2: Error at '1': Expect method definition."},
      {"class A {\n  static construct new() {}\n}", "2: Error at ')': A constructor cannot be static."},
      {"class A {\n  foo() {}\n  foo() {}\n}", "3: Error at ')': Class A already defines a method 'foo()'."},
      {"class A {\n  static foo() {}\n  static foo() {}\n}", "3: Error at ')': Class A already defines a static method 'foo()'."},
      {"class A {\n  foo()\n}", "3: Error at '}': Expect '{' to begin method body."},
      {"class A {\n  construct () {}\n}", "2: Error at '(': Expect constructor name after 'construct'."},
      {"class A {\n  construct new=(v) {}\n}", "2: Error at '=': A constructor cannot be a setter."},
      {"class A {\n  construct new {}\n}", "2: Error at 'new': A constructor cannot be a getter."},
      {"class A {\n  foo(a {}\n}", "2: Error at '{': Expect ')' after parameters."},
      {"class A {\n  foo=v {}\n}", "2: Error at 'v': Expect '(' after '='."},
      {"class A {\n  foo=(v {}\n}", "2: Error at '{': Expect ')' after parameter name."},
      {"class A {\n  + other {}\n}", "2: Error at 'other': Expect '(' after operator name."},
      {"class A {\n  +(other: Num) {}\n}", "2: Error at ':': Expect ')' after parameter name."},
      {"class A {\n  [a {}\n}", "2: Error at '{': Expect ']' after parameters."},
      {"class A {\n  foo() {}\n  var x = 1\n}", "3: Error at 'var': Expect method definition."},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(firstErrorOf(c.source), c.error) << c.source;
}

TEST_F(CompileErrorTest, AttributeErrors) {
  // Some errors carry the token before the mistake: "#key 1" is labelled 'key', and "#key = [" is
  // labelled '='. The last row combines marked, grouped, valued and bare keys and must compile.
  const ErrorCase cases[] = {
      {"#1\nclass A {}", "1: Error at '#': Expect an attribute definition after #."},
      {"#group()\nclass A {}", "1: Error at ')': Expected attributes in group, group cannot be empty."},
      {"#group(1)\nclass A {}", "1: Error at '1': Expect name for attribute key."},
      {"#!group( = 1)\nclass A {}", "1: Error at '=': Expect name for attribute key."},
      {"#group(a b)\nclass A {}", "1: Error at 'b': Expected ')' after grouped attributes."},
      {"#key 1\nclass A {}", "1: Error at 'key': Expect an equal, newline or grouping after an attribute key."},
      {"#key = [\nclass A {}", "1: Error at '=': Expect a Bool, Num, String or Identifier literal for an attribute value."},
      {"#key = 1 2\nclass A {}", "1: Error at '2': Expect newline after attribute."},
      {"#!a = true\n#b = \"s\"\n#c(d = 1, e = name, f)\nclass A {}", ""},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(firstErrorOf(c.source), c.error) << c.source;
}

TEST_F(CompileErrorTest, VariableErrors) {
  // An inner block may reuse a name, but the same scope may not. A lowercase name used before its
  // definition is refused, while a capitalized one may be defined later in the module and is an
  // error only if that never happens. Redefinitions are labelled with the initializer, which has
  // been parsed before the variable is declared.
  const ErrorCase cases[] = {
      {"var a = 1\nvar a = 2", "2: Error at '2': Module variable is already defined."},
      {"{\n  var a = 1\n  var a = 2\n}", "3: Error at '2': Variable is already declared in this scope."},
      {"{\n  var a = 1\n  {\n    var a = 2\n  }\n}", ""},
      {"var b = a\nvar a = 1", "2: Error at '1': Variable 'a' referenced before this definition (first use at line 1)."},
      {"var b = A\nclass A {}", ""},
      {"var b = A\n\n", "1: Error at 'A': Variable is used but not defined."},
      {"var x: = 1", "1: Error at '=': Expect annotation after ':'."},
      {"var n: null = 1", "1: Error at 'null': Expect annotation after ':'."},
      {"var n: List<null> = 1", "1: Error at 'null': Expect annotation after '<'."},
      {"var m: Map<String, Num> = {}", "1: Error at ',': Expect '>' after annotation."},
      {"var l: List<List<Num>> = 1", "1: Error at '<': Expect '>' after annotation."},
      {"class A {\n  var _speed = 10\n}", "2: Error at '_speed': Expect field name after var in a class."},
      {"class A {\n  var speed\n}", "3: Error at '}': Expect default value to be assigned to a field in a class."},
      {"class A {\n  var size = Missing\n}", "2: Error at 'Missing': Variable is used but not defined."},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(firstErrorOf(c.source), c.error) << c.source;
}

TEST_F(CompileErrorTest, BrokenAttributeKeysStoreNothing) {
  // A missing key once reached the attribute map as an empty-looking entry,
  // whose list the collector then freed while it was still filled.
  collectAlways();
  // The attribute group has no key before '=', and a field definition follows it, so compilation
  // goes on to allocate more after the mistake.
  EXPECT_EQ(firstErrorOf("class A {\n  #!x( = 1\n  var s = 1\n}"), "2: Error at '=': Expect name for attribute key.");
  // Valid keys stand on both sides of the missing one, so entries stored before the error are
  // covered as well.
  EXPECT_EQ(firstErrorOf("#!g(a = 1, = 2, b)\nclass A {}"), "1: Error at '=': Expect name for attribute key.");
}

TEST_F(CompileErrorTest, ExpressionModeRequiresEndOfExpression) {
  reportedErrors().clear();
  module = newModule("expr");
  // The fourth argument selects expression mode and the fifth turns on error reports. "1 + 2" is
  // used up as one expression, while "1 2" leaves the 2 over, which this mode refuses.
  EXPECT_NE(wrenCompile(vm, module, "1 + 2", true, true), nullptr);
  EXPECT_EQ(wrenCompile(vm, module, "1 2", true, true), nullptr);
  ASSERT_FALSE(reportedErrors().empty());
  // The message stored in a report has no line number in front, unlike the text that firstErrorOf
  // returns.
  EXPECT_EQ(reportedErrors()[0].message, "Error at '2': Expect end of expression.");
}

TEST_F(CompileErrorTest, LabelsForNewlineEndOfFileAndLongTokens) {
  EXPECT_EQ(firstErrorOf("(\n"), "1: Error at newline: Expected expression.");
  // A token of 70 bytes is shown as its first 64 bytes and three dots.
  std::string longName(70, 'q');
  // The name is also over the 64-character limit for methods, which is what raises an error that
  // shows the shortened token.
  EXPECT_EQ(firstErrorOf("class A {\n  " + longName + "() {}\n}"),
            "2: Error at '" + std::string(64, 'q') + "...': Method names cannot be longer than 64 characters.");
}

TEST_F(CompileErrorTest, ErrorsCarryModuleNameAndCompileKind) {
  reportedErrors().clear();
  module = newModule("game/player");
  // The module is created here with a known name, so that the report can be checked for it.
  wrenCompile(vm, module, "1 +", false, true);
  ASSERT_EQ(reportedErrors().size(), 1u);
  EXPECT_EQ(reportedErrors()[0].module, "game/player");
  EXPECT_EQ(reportedErrors()[0].type, (int)WREN_ERROR_COMPILE);

  // Without printing, nothing is sent but the result is still discarded.
  reportedErrors().clear();
  // A caller that turns reports off has only the null result to tell it that compilation failed.
  EXPECT_EQ(wrenCompile(vm, module, "1 +", false, false), nullptr);
  EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(CompileErrorTest, LexicalErrorsAreNotReportedTwice) {
  reportedErrors().clear();
  module = nullptr;
  // The character is refused while the text is split into tokens, so its message has no "at"
  // label.
  EXPECT_EQ(compile("var a = $"), nullptr);
  ASSERT_GE(reportedErrors().size(), 1u);
  EXPECT_EQ(reportedErrors()[0].message, "Error: Invalid character '$'.");
  // Further errors may follow, but none may name the same character again. The loop starts at 1
  // because entry 0 is the lexical error itself.
  for (size_t i = 1; i < reportedErrors().size(); i++) {
    EXPECT_EQ(reportedErrors()[i].message.find("Error at '$'"), std::string::npos);
  }
}

// Limits ---------------------------------------------------------------------

TEST_F(CompileErrorTest, LocalsLimit) {
  std::string source = "{\n";
  // Slot 0 is taken before the first variable, so 255 variables fill all 256 slots.
  for (int i = 0; i < 255; i++) source += "  var v" + std::to_string(i) + " = 0\n";
  EXPECT_EQ(firstErrorOf(source + "}"), "");
  // The variable is declared after its initializer, which labels the error.
  EXPECT_EQ(firstErrorOf(source + "  var extra = 0\n}"),
            "257: Error at '0': Cannot declare more than 256 variables in one scope.");
}

TEST_F(CompileErrorTest, ForLoopNeedsRoomForItsHiddenLocals) {
  // Builds a block with the given number of variables and then a loop. The loop stands on line
  // variables + 2, which gives the line numbers expected below.
  auto block = [](int variables) {
    std::string source = "{\n";
    for (int i = 0; i < variables; i++) source += "  var v" + std::to_string(i) + " = 0\n";
    return source + "  for (i in v0) {}\n}";
  };
  // Slot 0, the variables, two hidden locals and the loop variable.
  EXPECT_EQ(firstErrorOf(block(252)), "");
  // No slot left for the loop variable itself.
  EXPECT_EQ(firstErrorOf(block(253)), "255: Error at ')': Cannot declare more than 256 variables in one scope.");
  // 1 + 254 + 2 makes 257, so the hidden locals themselves do not fit. This is noticed at the
  // sequence 'v0', before the ')' that labels the case above.
  EXPECT_EQ(firstErrorOf(block(254)),
            "256: Error at 'v0': Cannot declare more than 256 variables in one scope. (Not enough space for "
            "for-loops internal variables)");
}

TEST_F(CompileErrorTest, UpvaluesLimit) {
  // The innermost function captures 255 + 2 variables of its two enclosing
  // functions.
  std::string source = "var F = null\nF.call {\n";
  // One function cannot supply enough variables: with slot 0 taken, 255 is the most it can
  // declare. The remaining ones, b0 and b1, come from the function inside it.
  for (int i = 0; i < 255; i++) source += "  var a" + std::to_string(i) + " = 0\n";
  source += "  F.call {\n    var b0 = 0\n    var b1 = 0\n    F.call {\n";
  // Each name is mentioned once, and each is a different variable, so these lines use up 255
  // captures.
  for (int i = 0; i < 255; i++) source += "      a" + std::to_string(i) + "\n";
  // b0 is capture number 256, the last that fits. In the other source b1 is number 257.
  std::string fits = source + "      b0\n    }\n  }\n}";
  std::string over = source + "      b0\n      b1\n    }\n  }\n}";
  EXPECT_EQ(firstErrorOf(fits), "");
  std::string error = firstErrorOf(over);
  // Only part of the text is searched for, so the test does not depend on the line number in this
  // long source.
  EXPECT_NE(error.find("Error at 'b1': Cannot capture more than 256 variables in one function."), std::string::npos)
      << error;
}

TEST_F(CompileErrorTest, ConstantsLimit) {
  std::string source = "[";
  // The numbers must all differ, because equal constants are counted once. The loop gives 0 to
  // 65534, which is 65535 values.
  for (int i = 0; i < 65535; i++) source += std::to_string(i) + ",";
  // The List constant-free code uses no other constants: 65536 fit.
  EXPECT_EQ(firstErrorOf(source + "65535]"), "");
  // 65535 is the 65536th distinct value and still fits, so the error is labelled with the number
  // after it.
  EXPECT_EQ(firstErrorOf(source + "65535, 65536]"), "1: Error at '65536': A function may only contain 65536 unique constants.");
}

// Gives an expression with as many additions as asked for, so a test can choose the size of the
// compiled code. The name a must be defined by the source that uses it.
std::string longCondition(int terms) {
  std::string condition = "a";
  for (int i = 0; i < terms; i++) condition += " + a";
  return condition;
}

TEST_F(CompileErrorTest, ForwardJumpLimit) {
  // Each "+ a" emits six bytes.
  std::string body = longCondition(11000);
  // At six bytes each, 11000 additions take 66000 bytes. The distance is known only once the body
  // has been compiled, so the error is labelled with the closing brace.
  EXPECT_EQ(firstErrorOf("var a = 1\nwhile (a) {\n  " + body + "\n}"),
            "4: Error at '}': Too much code to jump over.");
  EXPECT_EQ(firstErrorOf("var a = 1\nif (a) {\n  " + body + "\n}"), "4: Error at '}': Too much code to jump over.");
  // 10000 additions take 60000 bytes and fit. The two sizes lie on either side of the limit
  // without fixing its exact byte.
  EXPECT_EQ(firstErrorOf("var a = 1\nwhile (a) {\n  " + longCondition(10000) + "\n}"), "");
}

TEST_F(CompileErrorTest, BackwardLoopLimit) {
  // The exit jump only spans the body; the condition makes the loop too long.
  EXPECT_EQ(firstErrorOf("var a = 1\nwhile (" + longCondition(11000) + ") {}"),
            "2: Error at '}': Loop body too large.");
  // The same 60000 bytes fit when they are in the condition, so the error above comes from the
  // length and not from the form of the loop.
  EXPECT_EQ(firstErrorOf("var a = 1\nwhile (" + longCondition(10000) + ") {}"), "");
}

TEST_F(CompileErrorTest, ParameterAndArgumentLimits) {
  // Numbers the names, as in "p0, p1, p2", because parameters that share a name would fail for a
  // different reason.
  auto list = [](const char* prefix, int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += std::string(i > 0 ? ", " : "") + prefix + std::to_string(i);
    return text;
  };
  std::string ones16;
  // Arguments, unlike parameters, may repeat, so sixteen equal numbers will do.
  for (int i = 0; i < 16; i++) ones16 += std::string(i > 0 ? ", " : "") + "1";
  // The count is checked when the next argument or parameter starts.
  EXPECT_EQ(firstErrorOf("var a = 1\na.f(" + ones16 + ")"), "");
  // The label is the comma, the last token read before the seventeenth argument.
  EXPECT_EQ(firstErrorOf("var a = 1\na.f(" + ones16 + ", 1)"),
            "2: Error at ',': Methods cannot have more than 16 parameters.");
  EXPECT_EQ(firstErrorOf("class A {\n  f(" + list("p", 16) + ") {}\n}"), "");
  EXPECT_EQ(firstErrorOf("class A {\n  f(" + list("p", 17) + ") {}\n}"),
            "2: Error at ',': Methods cannot have more than 16 parameters.");
  // Function parameters share the limit and the message of methods.
  EXPECT_EQ(firstErrorOf("var F = 1\nF.call {|" + list("p", 17) + "| 1 }"),
            "2: Error at ',': Methods cannot have more than 16 parameters.");
  // A subscript of 17 arguments, and a subscript setter of 16 plus its value.
  std::string indexes16 = ones16;
  EXPECT_EQ(firstErrorOf("var a = 1\na[" + indexes16 + ", 1]"),
            "2: Error at ',': Methods cannot have more than 16 parameters.");
  // The assigned value counts as one more argument: 16 + 1 = 17. This is known as soon as '=' is
  // read, and the same subscript without an assignment compiles below.
  EXPECT_EQ(firstErrorOf("var a = 1\na[" + indexes16 + "] = 2"),
            "2: Error at '=': Methods cannot have more than 16 parameters.");
  EXPECT_EQ(firstErrorOf("var a = 1\na[" + indexes16 + "]"), "");
}

TEST_F(CompileErrorTest, NameLengthLimits) {
  // The two names lie on either side of the limit. The label for the longer one shows its first 64
  // letters, which is why name64 appears in the expected text.
  std::string name64(64, 'm');
  std::string name65(65, 'm');
  EXPECT_EQ(firstErrorOf("class A {\n  " + name64 + "() {}\n}"), "");
  EXPECT_EQ(firstErrorOf("class A {\n  " + name65 + "() {}\n}"),
            "2: Error at '" + name64 + "...': Method names cannot be longer than 64 characters.");
  EXPECT_EQ(firstErrorOf("var " + name64 + " = 1"), "");
  // Declared after the initializer, which labels the error.
  EXPECT_EQ(firstErrorOf("var " + name65 + " = 1"), "1: Error at '1': Variable name cannot be longer than 64 characters.");
}

TEST_F(CompileErrorTest, FieldsLimit) {
  std::string fields;
  // Each new underscore name used in a method adds a field to the class, so different names are
  // needed to fill it.
  for (int i = 0; i < 255; i++) fields += "    _f" + std::to_string(i) + " = 1\n";
  EXPECT_EQ(firstErrorOf("class A {\n  foo() {\n" + fields + "  }\n}"), "");
  EXPECT_EQ(firstErrorOf("class A {\n  foo() {\n" + fields + "    _last = 1\n  }\n}"),
            "258: Error at '_last': A class can only have 255 fields.");
}

TEST_F(CompileErrorTest, ModuleVariablesLimit) {
  // The test keeps one module for both compilations and calls wrenCompile itself, because
  // firstErrorOf would drop the filled module.
  module = newModule("full");
  Value name = wrenNewString(vm, "filler");
  // Counts from what the module already holds, so the fill ends exactly at the limit.
  int missing = MAX_MODULE_VARS - module->variables.count;
  ValueBufferFill(vm, &module->variables, NULL_VAL, missing);
  // Values and names are matched by index, so both buffers must grow by the same number. All the
  // added names can be the same text, as they are only there to take up room.
  StringBufferFill(vm, &module->variableNames, AS_STRING(name), missing);
  reportedErrors().clear();
  EXPECT_EQ(wrenCompile(vm, module, "var x = 1", false, true), nullptr);
  ASSERT_FALSE(reportedErrors().empty());
  EXPECT_EQ(reportedErrors()[0].message, "Error at '1': Too many module variables defined.");

  reportedErrors().clear();
  // An unknown capitalized name also takes up a variable, since it might be defined further down.
  // In a full module the mere use is therefore already an error.
  EXPECT_EQ(wrenCompile(vm, module, "Undeclared", false, true), nullptr);
  ASSERT_FALSE(reportedErrors().empty());
  EXPECT_EQ(reportedErrors()[0].message, "Error at 'Undeclared': Too many module variables defined.");
}

TEST_F(CompileErrorTest, MethodSymbolsLimit) {
  Value name = wrenNewString(vm, "filler");
  // Method names belong to the VM and not to a module, so the filled table still applies when
  // firstErrorOf starts a new module.
  StringBufferFill(vm, &vm->methodNames, AS_STRING(name), MAX_METHOD_SYMBOLS - vm->methodNames.count);
  // "filler" is already in the table, so calling it needs no new entry and still compiles.
  EXPECT_EQ(firstErrorOf("var a = 1\na.filler"), "");
  EXPECT_EQ(firstErrorOf("var a = 1\na.another()"),
            "2: Error at ')': Cannot use more than 65536 distinct method signatures.");
  // Defining a method needs an entry for its signature just as calling one does.
  EXPECT_EQ(firstErrorOf("class A {\n  fresh() {}\n}"),
            "2: Error at ')': Cannot use more than 65536 distinct method signatures.");
}

TEST_F(CompileErrorTest, DeepNestingIsAnErrorNotACrash) {
  std::string deep(100000, '(');
  std::string error = firstErrorOf(deep);
  EXPECT_NE(error.find("Code is nested too deeply."), std::string::npos) << error;
  // The parser must stop after the first report. Otherwise each open parenthesis could add its own
  // message on the way out.
  EXPECT_EQ(reportedErrors().size(), 1u);

  std::string blocks;
  // Nested functions get their own check, as each one starts another function inside the one being
  // compiled.
  for (int i = 0; i < 5000; i++) blocks += "F.call {\n";
  EXPECT_NE(firstErrorOf("var F = 1\n" + blocks).find("Code is nested too deeply."), std::string::npos);

  // Every recursive rule counts: calls, subscripts, blocks, conditionals,
  // assignments, unary operators and classes with methods.
  for (const char* unit : {"1.f(", "a[", "{\n", "if (1) ", "true ? 1 : ", "x = ", "-", "class A {\n  f() {\n"}) {
    std::string source;
    // The pieces are never closed, so the depth limit has to be reached before the end of the
    // text, where a different error would come first.
    for (int i = 0; i < 20000; i++) source += unit;
    EXPECT_NE(firstErrorOf(source).find("Code is nested too deeply."), std::string::npos) << unit;
  }

  // Ordinary nesting compiles.
  std::string nested = "var a = " + std::string(200, '(') + "1" + std::string(200, ')');
  // 200 levels must still compile, which keeps the limit from being set so low that it gets in the
  // way of normal code.
  EXPECT_EQ(firstErrorOf(nested), "");
}

}  // namespace

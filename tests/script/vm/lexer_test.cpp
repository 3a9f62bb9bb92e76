// The lexer's tokens, values, line numbers and errors.

#include <cstdio>

#include "vm_test_support.h"

using vm_test::reportedErrors;
using vm_test::VmTest;

namespace {

// Each test feeds source text to a parser and compares what the tokens look like. wrenParserInit
// already lexes ahead, so `current` holds the first token before any advance, and errors in the
// first tokens are raised during init. The three helpers each build a fresh Parser but share one
// module named "lex", created on first use within a test.
class LexerTest : public VmTest {
 protected:
  // Tokens up to and including EOF, e.g. "NAME:a DOT NUMBER=1 STRING'x'".
  std::string lex(const std::string& source) {
    if (module == nullptr) module = newModule("lex");
    Parser parser;
    wrenParserInit(&parser, vm, module, source.c_str(), true);
    std::string out;
    // The bound makes a lexer that never reaches EOF fail the comparison instead of hanging the
    // test. The token is described before the EOF check, so EOF itself is part of the result.
    for (int guard = 0; guard < 10000; guard++) {
      if (!out.empty()) out += " ";
      out += describe(parser.current);
      if (parser.current.type == TOKEN_EOF) break;
      wrenParserAdvance(&parser);
    }
    // Read only after the loop, so it covers errors from init as well as from every advance.
    hadError = parser.hasError;
    return out;
  }

  // The tokens' line numbers.
  std::vector<int> lines(const std::string& source) {
    if (module == nullptr) module = newModule("lex");
    Parser parser;
    wrenParserInit(&parser, vm, module, source.c_str(), true);
    std::vector<int> result;
    // Same walk as in lex(), so the entry for EOF is included: a source with one token yields two
    // line numbers.
    for (int guard = 0; guard < 10000; guard++) {
      result.push_back(parser.current.line);
      if (parser.current.type == TOKEN_EOF) break;
      wrenParserAdvance(&parser);
    }
    return result;
  }

  // Only names and fields are spelled from the source text, numbers and strings from the token's
  // parsed value; other tokens give just their type name, so "( )" becomes "LEFT_PAREN
  // RIGHT_PAREN".
  static std::string describe(const Token& token) {
    std::string text = wrenTokenTypeName(token.type);
    switch (token.type) {
      case TOKEN_NAME:
      case TOKEN_FIELD:
      case TOKEN_STATIC_FIELD:
        return text + ":" + std::string(token.start, (size_t)token.length);
      case TOKEN_NUMBER: {
        char buffer[64];
        // Seventeen significant digits tell any two doubles apart, so rounding shows:
        // 0x7FFFFFFFFFFFFFFF prints as 9.2233720368547758e+18, which is 2 to the 63rd.
        std::snprintf(buffer, sizeof(buffer), "=%.17g", AS_NUM(token.value));
        return text + buffer;
      }
      case TOKEN_STRING:
      case TOKEN_INTERPOLATION: {
        ObjString* string = AS_STRING(token.value);
        // The explicit length keeps zero bytes that came from escapes; building from the pointer
        // alone would stop at the first one.
        return text + "'" + std::string(string->value, string->length) + "'";
      }
      default:
        return text;
    }
  }

  // The bytes of the single string literal in a source.
  std::string stringValue(const std::string& source) {
    if (module == nullptr) module = newModule("lex");
    Parser parser;
    wrenParserInit(&parser, vm, module, source.c_str(), true);
    EXPECT_EQ(parser.current.type, TOKEN_STRING) << source;
    // EXPECT_EQ does not leave the function, so this return keeps AS_STRING from being applied to
    // a token that holds no string.
    if (parser.current.type != TOKEN_STRING) return "";
    ObjString* string = AS_STRING(parser.current.value);
    return std::string(string->value, string->length);
  }

  // Overwritten by each lex() call. lines() and stringValue() leave it alone, so tests using those
  // look at reportedErrors() instead.
  bool hadError = false;
};

// Sources that must lex without error. Several rows pin down where a token ends: a dot joins a
// number only when a digit follows ("1.abs" is three tokens before EOF), the hex prefix needs a
// lowercase x, and "<<=" splits into LTLT and EQ. A "#!" line is skipped only at the very start
// and only when a slash follows.
TEST_F(LexerTest, TokenTable) {
  struct Case {
    const char* source;
    const char* tokens;
  } cases[] = {
      {"", "EOF"},
      {"a.b", "NAME:a DOT NAME:b EOF"},
      {"1.5", "NUMBER=1.5 EOF"},
      {"1.\n", "NUMBER=1 DOT LINE EOF"},
      {"1..2", "NUMBER=1 DOTDOT NUMBER=2 EOF"},
      {"1...2", "NUMBER=1 DOTDOTDOT NUMBER=2 EOF"},
      {"1.abs", "NUMBER=1 DOT NAME:abs EOF"},
      {"0xff", "NUMBER=255 EOF"},
      {"0XFF", "NUMBER=0 NAME:XFF EOF"},
      {"0x7FFFFFFFFFFFFFFF", "NUMBER=9.2233720368547758e+18 EOF"},
      {"1e+3 2E2 5e-1", "NUMBER=1000 NUMBER=200 NUMBER=0.5 EOF"},
      {"007", "NUMBER=7 EOF"},
      {"-1", "MINUS NUMBER=1 EOF"},
      {"_a __a _ classy class", "FIELD:_a STATIC_FIELD:__a FIELD:_ NAME:classy CLASS EOF"},
      {"a1_b2", "NAME:a1_b2 EOF"},
      {"( ) [ ] { } : , * / % # + - ~ ? ^",
       "LEFT_PAREN RIGHT_PAREN LEFT_BRACKET RIGHT_BRACKET LEFT_BRACE RIGHT_BRACE COLON COMMA STAR SLASH PERCENT "
       "HASH PLUS MINUS TILDE QUESTION CARET EOF"},
      {"<< >> | || & && ! != = == < <= > >=",
       "LTLT GTGT PIPE PIPEPIPE AMP AMPAMP BANG BANGEQ EQ EQEQ LT LTEQ GT GTEQ EOF"},
      {"<<= >>=", "LTLT EQ GTGT EQ EOF"},
      {"break continue class construct else false for foreign if import as in is null return static super "
       "this true var while",
       "BREAK CONTINUE CLASS CONSTRUCT ELSE FALSE FOR FOREIGN IF IMPORT AS IN IS NULL RETURN STATIC SUPER THIS "
       "TRUE VAR WHILE EOF"},
      {"iff whilex Null", "NAME:iff NAME:whilex NAME:Null EOF"},
      {"a // comment\nb", "NAME:a LINE NAME:b EOF"},
      {"a /* x /* y */ z */ b", "NAME:a NAME:b EOF"},
      {"a\n\nb", "NAME:a LINE LINE NAME:b EOF"},
      {"a \t\r b", "NAME:a NAME:b EOF"},
      {"\"a%(b)c\"", "INTERPOLATION'a' NAME:b STRING'c' EOF"},
      {"\"%(f(1))x\"", "INTERPOLATION'' NAME:f LEFT_PAREN NUMBER=1 RIGHT_PAREN STRING'x' EOF"},
      {"\"a%(\"b%(c)\")d\"", "INTERPOLATION'a' INTERPOLATION'b' NAME:c STRING'' STRING'd' EOF"},
      {"#!/usr/bin/env wren\nx", "LINE NAME:x EOF"},
      {"x\n#!/bin", "NAME:x LINE HASH BANG SLASH NAME:bin EOF"},
      {"#!x", "HASH BANG NAME:x EOF"},
      {"\xEF\xBB\xBFvar", "VAR EOF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lex(c.source), c.tokens) << c.source;
    EXPECT_FALSE(hadError) << c.source;
  }
  // Nothing clears the reports between rows, so this checks the whole table at once.
  EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(LexerTest, LineNumbers) {
  // The LINE token belongs to the line it ends; comments still count lines.
  EXPECT_EQ(lines("a\n\nb"), (std::vector<int>{1, 1, 2, 3, 3}));
  EXPECT_EQ(lines("/*\n\n*/x"), (std::vector<int>{3, 3}));
  EXPECT_EQ(lines("\"a\nb\" c"), (std::vector<int>{2, 2, 2}));
}

TEST_F(LexerTest, StringEscapes) {
  struct Case {
    const char* source;
    std::string bytes;
  } cases[] = {
      {R"("\"\\\%")", "\"\\%"},
      {R"("\0")", std::string("\0", 1)},
      {R"("\a\b\e\f\n\r\t\v")", "\a\b\x1b\f\n\r\t\v"},
      {R"("\x41\x7a")", "Az"},
      {R"("\u00e9")", "\xc3\xa9"},
      {R"("\u20AC")", "\xe2\x82\xac"},
      {R"("\U0001F600")", "\xf0\x9f\x98\x80"},
      {"\"a\r\nb\"", "a\nb"},
      {"\"\xc3\xa9\"", "\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(stringValue(c.source), c.bytes) << c.source;
  EXPECT_TRUE(reportedErrors().empty());
}

// Escapes and interpolation are not processed here: %(x) and the backslash followed by n stay as
// plain text, and a lone quote does not end the string. Indentation of the remaining lines is
// kept.
TEST_F(LexerTest, RawStrings) {
  // A blank first line and a last line of indentation are dropped.
  EXPECT_EQ(stringValue("\"\"\"\n  one\n    two \"%(x)\\n\n  \"\"\""), "  one\n    two \"%(x)\\n");
  EXPECT_EQ(stringValue("\"\"\"abc\"\"\""), "abc");
  EXPECT_EQ(stringValue("\"\"\"a\r\nb\"\"\""), "a\nb");
  EXPECT_EQ(stringValue("\"\"\"x\n  y\"\"\""), "x\n  y");
  EXPECT_EQ(stringValue("\"\"\"\n\"\"\""), "");
  EXPECT_TRUE(reportedErrors().empty());
}

// Lexing goes on after an error, so each row also fixes the tokens that follow it. Only the first
// report is compared: "@ ` \" gives three ERROR tokens, but the row names just the message for
// '@'.
TEST_F(LexerTest, ErrorsTable) {
  struct Case {
    const char* source;
    const char* tokens;
    const char* message;
    int line;
  } cases[] = {
      {"1e", "NUMBER=1 EOF", "Error: Unterminated scientific notation.", 1},
      {"1e+x", "NUMBER=1 NAME:x EOF", "Error: Unterminated scientific notation.", 1},
      {"0x8000000000000000", "NUMBER=0 EOF", "Error: Number literal was too large (4).", 1},
      {"1e400", "NUMBER=0 EOF", "Error: Number literal was too large (4).", 1},
      {"/* a /* b */", "EOF", "Error: Unterminated block comment.", 1},
      {"x\n/* open", "NAME:x LINE EOF", "Error: Unterminated block comment.", 2},
      {"$", "ERROR EOF", "Error: Invalid character '$'.", 1},
      {"a;b", "NAME:a ERROR NAME:b EOF", "Error: Invalid character ';'.", 1},
      {"'", "ERROR EOF", "Error: Invalid character '''.", 1},
      {"@ ` \\", "ERROR ERROR ERROR EOF", "Error: Invalid character '@'.", 1},
      {"\x01", "ERROR EOF", "Error: Invalid byte 0x1.", 1},
      {"\xc3\xa9", "ERROR ERROR EOF", "Error: Invalid byte 0xc3.", 1},
      {"\x7f", "ERROR EOF", "Error: Invalid byte 0x7f.", 1},
      {"\"abc", "STRING'abc' EOF", "Error: Unterminated string.", 1},
      {"\"\"\"abc\n", "STRING'abc' EOF", "Error: Unterminated raw string.", 2},
      {"\"a%b\"", "INTERPOLATION'a' STRING'' EOF", "Error: Expect '(' after '%'.", 1},
      {R"("\q")", "STRING'' EOF", "Error: Invalid escape character 'q'.", 1},
      {R"("\x4")", "STRING'\x04' EOF", "Error: Incomplete byte escape sequence.", 1},
      {R"("\xZZ")", "STRING'\0ZZ' EOF", "Error: Invalid byte escape sequence.", 1},
      {R"("\u")", "STRING'\0' EOF", "Error: Incomplete Unicode escape sequence.", 1},
      {R"("\u12G4")", "STRING'\x12G4' EOF", "Error: Invalid Unicode escape sequence.", 1},
      {"\"\\", "STRING'' EOF", "Error: Unterminated string.", 1},
  };
  for (const Case& c : cases) {
    // Without this, index 0 below would still be the report of an earlier row.
    reportedErrors().clear();
    std::string tokens = lex(c.source);
    // Copying from a C string stops at the first zero byte, so the two rows that contain one would
    // be cut to "STRING'". They are rebuilt below with explicit lengths; 15 counts "STRING'" (7),
    // the zero byte, "ZZ", the closing quote, the space and "EOF".
    std::string expected(c.tokens);
    // Zero bytes in the expectations are written as \0 inside a C string.
    if (std::string(c.source) == R"("\xZZ")") expected = std::string("STRING'\0ZZ' EOF", 15);
    if (std::string(c.source) == R"("\u")") expected = std::string("STRING'\0' EOF", 13);
    EXPECT_EQ(tokens, expected) << c.source;
    EXPECT_TRUE(hadError) << c.source;
    // An assertion rather than an expectation, because indexing an empty list below would be
    // undefined; a failure ends the whole test, remaining rows included.
    ASSERT_FALSE(reportedErrors().empty()) << c.source;
    EXPECT_EQ(reportedErrors()[0].message, c.message) << c.source;
    EXPECT_EQ(reportedErrors()[0].line, c.line) << c.source;
    EXPECT_EQ(reportedErrors()[0].module, "lex");
    EXPECT_EQ(reportedErrors()[0].type, (int)WREN_ERROR_COMPILE);
  }
}

// The largest Unicode code point is 0x10FFFF, so 0x110000 is one past it. The escape contributes
// no bytes and no error, leaving the characters on both sides.
TEST_F(LexerTest, EscapeAboveUnicodeRangeAddsNothing) {
  EXPECT_EQ(stringValue(R"("a\U00110000b")"), "ab");
  EXPECT_TRUE(reportedErrors().empty());
}

// Builds "%( nested n times around a 1, then closes each level. Eight levels pass and nine fail,
// which fixes the limit from both sides.
TEST_F(LexerTest, InterpolationNestsEightLevels) {
  std::string eight;
  for (int i = 0; i < 8; i++) eight += "\"%(";
  eight += "1";
  for (int i = 0; i < 8; i++) eight += ")\"";
  lex(eight);
  EXPECT_FALSE(hadError);

  std::string nine;
  for (int i = 0; i < 9; i++) nine += "\"%(";
  nine += "1";
  for (int i = 0; i < 9; i++) nine += ")\"";
  reportedErrors().clear();
  lex(nine);
  EXPECT_TRUE(hadError);
  ASSERT_FALSE(reportedErrors().empty());
  EXPECT_EQ(reportedErrors()[0].message, "Error: Interpolation may only nest 8 levels deep.");
}

// With the last argument false, an error still sets hasError but does not reach the reports. Init
// alone is enough to lex the "$".
TEST_F(LexerTest, ErrorsAreNotSentWhenPrintingIsOff) {
  module = newModule("quiet");
  Parser parser;
  wrenParserInit(&parser, vm, module, "$", false);
  EXPECT_TRUE(parser.hasError);
  EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(LexerTest, UnnamedModuleIsReportedAsUnknown) {
  module = wrenNewModule(vm, nullptr);
  // The new module is held only by a local variable, which the collector does not see. Rooting it
  // keeps it alive if an allocation during lexing starts a collection; the push must be matched by
  // the pop below.
  wrenPushRoot(vm, &module->obj);
  Parser parser;
  wrenParserInit(&parser, vm, module, "$", true);
  wrenPopRoot(vm);
  ASSERT_EQ(reportedErrors().size(), 1u);
  EXPECT_EQ(reportedErrors()[0].module, "<unknown>");
}

TEST_F(LexerTest, EndOfSourceRepeatsAfterEof) {
  module = newModule("eof");
  Parser parser;
  wrenParserInit(&parser, vm, module, "x", true);
  EXPECT_EQ(parser.current.type, TOKEN_NAME);
  EXPECT_EQ(parser.next.type, TOKEN_EOF);
  // The first advance moves EOF into `current` and the second into `previous`; the third runs past
  // the end once more, and all three slots must still read EOF.
  for (int i = 0; i < 3; i++) wrenParserAdvance(&parser);
  EXPECT_EQ(parser.previous.type, TOKEN_EOF);
  EXPECT_EQ(parser.current.type, TOKEN_EOF);
  EXPECT_EQ(parser.next.type, TOKEN_EOF);
}

}  // namespace

#pragma once
// The lexer: turns Wren source bytes into tokens for the single-pass
// compiler, two tokens ahead (`current` and `next`), building the values of
// number, string and name tokens as it scans.

#include <cstdarg>

#include "script/vm/wren_common.h"
#include "script/vm/wren_value.h"

typedef enum {
  TOKEN_LEFT_PAREN,
  TOKEN_RIGHT_PAREN,
  TOKEN_LEFT_BRACKET,
  TOKEN_RIGHT_BRACKET,
  TOKEN_LEFT_BRACE,
  TOKEN_RIGHT_BRACE,
  TOKEN_COLON,
  TOKEN_DOT,
  TOKEN_DOTDOT,
  TOKEN_DOTDOTDOT,
  TOKEN_COMMA,
  TOKEN_STAR,
  TOKEN_SLASH,
  TOKEN_PERCENT,
  TOKEN_HASH,
  TOKEN_PLUS,
  TOKEN_MINUS,
  TOKEN_LTLT,
  TOKEN_GTGT,
  TOKEN_PIPE,
  TOKEN_PIPEPIPE,
  TOKEN_CARET,
  TOKEN_AMP,
  TOKEN_AMPAMP,
  TOKEN_BANG,
  TOKEN_TILDE,
  TOKEN_QUESTION,
  TOKEN_EQ,
  TOKEN_LT,
  TOKEN_GT,
  TOKEN_LTEQ,
  TOKEN_GTEQ,
  TOKEN_EQEQ,
  TOKEN_BANGEQ,

  TOKEN_BREAK,
  TOKEN_CONTINUE,
  TOKEN_CLASS,
  TOKEN_CONSTRUCT,
  TOKEN_ELSE,
  TOKEN_FALSE,
  TOKEN_FOR,
  TOKEN_FOREIGN,
  TOKEN_IF,
  TOKEN_IMPORT,
  TOKEN_AS,
  TOKEN_IN,
  TOKEN_IS,
  TOKEN_NULL,
  TOKEN_RETURN,
  TOKEN_STATIC,
  TOKEN_SUPER,
  TOKEN_THIS,
  TOKEN_TRUE,
  TOKEN_VAR,
  TOKEN_WHILE,

  TOKEN_FIELD,
  TOKEN_STATIC_FIELD,
  TOKEN_NAME,
  TOKEN_NUMBER,

  // A string literal, or the last part of an interpolated one.
  TOKEN_STRING,
  // A string part that ends at an interpolation.
  TOKEN_INTERPOLATION,

  TOKEN_LINE,
  TOKEN_ERROR,
  TOKEN_EOF,

  TOKEN_COUNT
} TokenType;

static_assert(TOKEN_EOF == 63, "the token kinds number 64");

typedef struct {
  TokenType type;
  const char* start;  // into the source
  int length;
  int line;
  Value value;  // number, string, interpolation part or name
} Token;

typedef struct Parser {
  WrenVM* vm;
  ObjModule* module;
  const char* source;
  const char* tokenStart;
  const char* currentChar;
  int currentLine;

  Token next;
  Token current;
  Token previous;

  // Per open interpolation, the number of unmatched "(".
  int parens[MAX_INTERPOLATION_NESTING];
  int numParens;

  bool printErrors;
  bool hasError;

  // Nesting of the compilation in progress (see MAX_NESTING_DEPTH).
  int depth;
} Parser;

// Fills the parser for a source (skipping a UTF-8 byte-order mark) and
// advances twice, so that `current` and `next` hold the first two tokens.
void wrenParserInit(Parser* parser, WrenVM* vm, ObjModule* module, const char* source, bool printErrors);

// previous <- current <- next, then scans one new token into next (unless
// current is EOF).
void wrenParserAdvance(Parser* parser);

// Reports an error: sets hasError and, when errors are printed and the VM has
// an error callback, sends "<label>: <message>" with the line.
void wrenParserReportError(Parser* parser, int line, const char* label, const char* format, va_list args);

// Name of a token kind, for diagnostics and tests ("LEFT_PAREN", "EOF", ...).
const char* wrenTokenTypeName(TokenType type);

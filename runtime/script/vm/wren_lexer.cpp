// The lexer. It reads raw bytes (only ASCII bytes have meaning outside string
// literals) and never reads past the zero byte that ends the source.

#include "script/vm/wren_lexer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/vm/wren_vm.h"

// Scans source bytes into tokens on demand: each wrenParserAdvance shifts a three-token window
// and, until the end, calls nextToken for one more. nextToken chooses a scanner from the first
// byte; the scanner moves currentChar past the lexeme, and makeToken then records the span from
// tokenStart, so it has to come last. An interpolated string becomes several tokens, and a stack
// of parenthesis counts in the Parser tells when to return to the literal. Errors set hasError and
// scanning carries on, so one pass can report several. wrenParserInit has to run first, as it
// primes the window.
typedef struct {
  const char* identifier;
  size_t length;
  TokenType tokenType;
} Keyword;

// Searched in order by readName. Each length must equal that of its text, because it is compared
// first and then used as the byte count; a wrong one would stop the keyword from matching.
static const Keyword keywords[] = {
    {"break", 5, TOKEN_BREAK},     {"continue", 8, TOKEN_CONTINUE}, {"class", 5, TOKEN_CLASS},
    {"construct", 9, TOKEN_CONSTRUCT}, {"else", 4, TOKEN_ELSE},     {"false", 5, TOKEN_FALSE},
    {"for", 3, TOKEN_FOR},         {"foreign", 7, TOKEN_FOREIGN},   {"if", 2, TOKEN_IF},
    {"import", 6, TOKEN_IMPORT},   {"as", 2, TOKEN_AS},             {"in", 2, TOKEN_IN},
    {"is", 2, TOKEN_IS},           {"null", 4, TOKEN_NULL},         {"return", 6, TOKEN_RETURN},
    {"static", 6, TOKEN_STATIC},   {"super", 5, TOKEN_SUPER},       {"this", 4, TOKEN_THIS},
    {"true", 4, TOKEN_TRUE},       {"var", 3, TOKEN_VAR},           {"while", 5, TOKEN_WHILE},
};

// Records the error before either early return, so hasError is set even when nothing is printed.
// The label and the formatted text share one fixed buffer, and text that does not fit is cut off.
// The caller still owns args and ends it, as lexError does.
void wrenParserReportError(Parser* parser, int line, const char* label, const char* format, va_list args) {
  parser->hasError = true;
  if (!parser->printErrors) return;
  if (parser->vm->config.errorFn == nullptr) return;

  char message[ERROR_MESSAGE_SIZE];
  int length = std::snprintf(message, sizeof(message), "%s: ", label);
  if (length < 0) length = 0;
  // snprintf returns the length the whole label would need, which can exceed the buffer. Without
  // this test the size left would wrap around as an unsigned number.
  if ((size_t)length < sizeof(message)) {
    std::vsnprintf(message + length, sizeof(message) - (size_t)length, format, args);
  }

  const char* module = parser->module != nullptr && parser->module->name != nullptr
                           ? parser->module->name->value
                           : "<unknown>";
  parser->vm->config.errorFn(parser->vm, WREN_ERROR_COMPILE, module, line, message);
}

static void lexError(Parser* parser, const char* format, ...) {
  va_list args;
  va_start(args, format);
  wrenParserReportError(parser, parser->currentLine, "Error", format, args);
  va_end(args);
}

// Plain range tests keep the result independent of the locale and leave bytes above 127 out of
// names. Digits are left out too, so a name cannot start with one; readName accepts them from the
// second byte on.
static bool isName(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

static char peekChar(Parser* parser) { return *parser->currentChar; }

// The test keeps the lookahead inside the source: when the current byte is the final zero, the
// byte after it is out of bounds.
static char peekNextChar(Parser* parser) {
  if (peekChar(parser) == '\0') return '\0';
  return parser->currentChar[1];
}

// Consumes one byte; at the end of the source returns the zero byte without
// moving.
static char nextChar(Parser* parser) {
  char c = peekChar(parser);
  if (c == '\0') return c;
  // The position moves forward here alone, together with the line count. Code that advanced
  // currentChar itself could step over a newline and leave later tokens with the wrong line.
  parser->currentChar++;
  if (c == '\n') parser->currentLine++;
  return c;
}

static bool matchChar(Parser* parser, char c) {
  if (peekChar(parser) != c) return false;
  nextChar(parser);
  return true;
}

static void makeToken(Parser* parser, TokenType type) {
  parser->next.type = type;
  parser->next.start = parser->tokenStart;
  parser->next.length = (int)(parser->currentChar - parser->tokenStart);
  parser->next.line = parser->currentLine;
  // A newline token belongs to the line it ends.
  if (type == TOKEN_LINE) parser->next.line--;
}

// The bad byte is already consumed, so the next scan moves on, but the token has length 0 and
// covers no text. The caller reports the message itself.
static void makeErrorToken(Parser* parser) {
  parser->next.type = TOKEN_ERROR;
  parser->next.start = parser->tokenStart;
  parser->next.length = 0;
  parser->next.line = parser->currentLine;
}

static void twoCharToken(Parser* parser, char c, TokenType two, TokenType one) {
  // The match is evaluated before makeToken runs, so the second character is inside the measured
  // length: "==" gives 2, "=" followed by something else gives 1.
  makeToken(parser, matchChar(parser, c) ? two : one);
}

// Stops in front of the newline, which nextToken then turns into a TOKEN_LINE; consuming it here
// would join the line with the next one.
static void skipLineComment(Parser* parser) {
  while (peekChar(parser) != '\n' && peekChar(parser) != '\0') nextChar(parser);
}

static void skipBlockComment(Parser* parser) {
  // Starts at 1 because the caller has consumed the opening marker. Each inner opening adds one
  // and each closing takes one away, so with one nested comment the count runs 1, 2, 1, 0.
  int nesting = 1;
  while (nesting > 0) {
    // The zero byte stays unread, so after the error the loop in nextToken ends and yields EOF.
    if (peekChar(parser) == '\0') {
      lexError(parser, "Unterminated block comment.");
      return;
    }
    if (peekChar(parser) == '/' && peekNextChar(parser) == '*') {
      nextChar(parser);
      nextChar(parser);
      nesting++;
      continue;
    }
    if (peekChar(parser) == '*' && peekNextChar(parser) == '/') {
      nextChar(parser);
      nextChar(parser);
      nesting--;
      continue;
    }
    nextChar(parser);
  }
}

// Consumes one hex digit and returns its value, or returns -1 and consumes
// nothing.
static int readHexDigit(Parser* parser) {
  char c = peekChar(parser);
  int value;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    // For example 'c' gives 2 + 10 = 12.
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else {
    return -1;
  }
  nextChar(parser);
  return value;
}

static void makeNumber(Parser* parser, bool isHex) {
  // The conversion functions set errno on a range error but do not clear it on success, so a stale
  // ERANGE would reject a good literal.
  errno = 0;
  // The copy ends where the scanner stopped, so the conversion cannot read on into the source that
  // follows.
  std::string text(parser->tokenStart, (size_t)(parser->currentChar - parser->tokenStart));
  if (isHex) {
    // Base 16 accepts the leading "0x", so the token text is passed whole: "0xff" gives 255. Above
    // 2^53 the conversion to double may round.
    parser->next.value = NUM_VAL((double)std::strtoll(text.c_str(), nullptr, 16));
  } else {
    parser->next.value = NUM_VAL(std::strtod(text.c_str(), nullptr));
  }

  // strtod reports ERANGE for an underflow too, and then gives the nearest
  // double (a subnormal, or 0): only a value past the largest double is too
  // large. A hexadecimal literal past 64 bits always is.
  if (errno == ERANGE && (isHex || std::fabs(AS_NUM(parser->next.value)) == HUGE_VAL)) {
    lexError(parser, "Number literal was too large (%d).", 4);
    // The token stays a number with a usable value, so parsing can go on after the error.
    parser->next.value = NUM_VAL(0);
  }
  makeToken(parser, TOKEN_NUMBER);
}

// The digit values are thrown away here; the loop just finds the end of the literal, and
// makeNumber converts the text again.
static void readHexNumber(Parser* parser) {
  // The "x".
  nextChar(parser);
  while (readHexDigit(parser) != -1) continue;
  makeNumber(parser, true);
}

// The first digit is already consumed. A leading minus is a token of its own, so no sign is
// handled here.
static void readNumber(Parser* parser) {
  while (isDigit(peekChar(parser))) nextChar(parser);

  // A fractional part only when a digit follows the dot, so that "1..2" and
  // "1.abs" stay a range and a call.
  if (peekChar(parser) == '.' && isDigit(peekNextChar(parser))) {
    nextChar(parser);
    while (isDigit(peekChar(parser))) nextChar(parser);
  }

  if (matchChar(parser, 'e') || matchChar(parser, 'E')) {
    // Accepts at most one sign. A minus is tried when there is no plus, and its absence is fine,
    // so that result is ignored.
    if (!matchChar(parser, '+')) matchChar(parser, '-');
    // The error does not stop the token: "1e" is reported and still yields a number token with the
    // value 1.
    if (!isDigit(peekChar(parser))) lexError(parser, "Unterminated scientific notation.");
    while (isDigit(peekChar(parser))) nextChar(parser);
  }

  makeNumber(parser, false);
}

// Reads the longest run of name characters before looking for a keyword, so "forest" stays a name
// although it begins with "for". The type passed in stands unless a keyword matches.
static void readName(Parser* parser, TokenType type, char firstChar) {
  while (isName(peekChar(parser)) || isDigit(peekChar(parser))) nextChar(parser);

  size_t length = (size_t)(parser->currentChar - parser->tokenStart);
  for (const Keyword& keyword : keywords) {
    if (length == keyword.length && std::memcmp(parser->tokenStart, keyword.identifier, length) == 0) {
      type = keyword.tokenType;
      break;
    }
  }

  // Keywords get a string value as well, not just names and fields.
  parser->next.value = wrenNewStringLength(parser->vm, parser->tokenStart, length);
  makeToken(parser, type);
}

// On a bad or missing digit it reports the error, stops, and returns what the digits read so far
// add up to.
static int readHexEscape(Parser* parser, int digits, const char* description) {
  int value = 0;
  for (int i = 0; i < digits; i++) {
    // The quote is looked at but not consumed, so readString still sees it as the end of the
    // literal.
    if (peekChar(parser) == '"' || peekChar(parser) == '\0') {
      lexError(parser, "Incomplete %s escape sequence.", description);
      break;
    }
    int digit = readHexDigit(parser);
    if (digit == -1) {
      lexError(parser, "Invalid %s escape sequence.", description);
      break;
    }
    // Multiplying by 16 leaves the low four bits clear for the new digit: for "41" the value goes
    // 0, 4, 65.
    value = (value * 16) | digit;
  }
  return value;
}

static void readUnicodeEscape(Parser* parser, ByteBuffer* string, int length) {
  int value = readHexEscape(parser, length, "Unicode");
  int numBytes = wrenUtf8EncodeNumBytes(value);
  // A length of 0 means there is no encoding for the value, and then nothing is appended.
  if (numBytes != 0) {
    // Makes room first and then encodes over it. With 3 bytes in the buffer and 2 to add, the
    // count becomes 5 and the encoding starts at 5 - 2 = 3.
    ByteBufferFill(parser->vm, string, 0, numBytes);
    wrenUtf8Encode(value, string->data + string->count - numBytes);
  }
}

static void finishString(Parser* parser, ByteBuffer* string, TokenType type, size_t offset, size_t count) {
  // The value is built before the buffer is cleared, because it reads the buffer's bytes. An empty
  // result uses a literal instead, so that data is not touched when nothing was written.
  parser->next.value =
      wrenNewStringLength(parser->vm, count > 0 ? (const char*)string->data + offset : "", count);
  ByteBufferClear(parser->vm, string);
  makeToken(parser, type);
}

// The first quote was consumed by nextToken. Backslashes and percent signs have no special meaning
// here and are kept as text.
static void readRawString(Parser* parser) {
  ByteBuffer string;
  ByteBufferInit(&string);

  // The second and third opening quotes.
  nextChar(parser);
  nextChar(parser);

  for (;;) {
    char c = peekChar(parser);
    if (c == '\0') {
      lexError(parser, "Unterminated raw string.");
      break;
    }
    nextChar(parser);
    // Dropping carriage returns makes a CRLF source give the same string as an LF one.
    if (c == '\r') continue;
    // One or two quotes in a row are content; the first run of three ends the literal.
    if (c == '"' && peekChar(parser) == '"' && peekNextChar(parser) == '"') {
      nextChar(parser);
      nextChar(parser);
      break;
    }
    ByteBufferWrite(parser->vm, &string, (uint8_t)c);
  }

  // Drop a blank first line and a last line of indentation only.
  int start = 0;
  int end = string.count;
  int firstNewline = -1;
  int lastNewline = -1;
  for (int i = 0; i < string.count; i++) {
    if (string.data[i] == '\n') {
      if (firstNewline == -1) firstNewline = i;
      lastNewline = i;
    }
  }
  auto onlyBlanks = [&](int from, int to) {
    for (int i = from; i < to; i++) {
      if (string.data[i] != ' ' && string.data[i] != '\t') return false;
    }
    return true;
  };
  // For the body "\n  abc\n  " the first newline is at 0 and the last at 6, so start is 1, end is
  // 6 and the result is "  abc". The indentation of the remaining lines is kept.
  if (firstNewline != -1 && onlyBlanks(0, firstNewline)) start = firstNewline + 1;
  if (lastNewline != -1 && onlyBlanks(lastNewline + 1, string.count)) end = lastNewline;
  // With a single newline and only blanks around it, both rules apply to the same newline: the
  // body "\n" gives start 1 and end 0, which has to become an empty string.
  if (end < start) end = start;

  finishString(parser, &string, TOKEN_STRING, (size_t)start, (size_t)(end - start));
}

// Entered after an opening quote and also after the ")" that closes an interpolation, so it scans
// one part of a literal. A part that stops at "%(" becomes TOKEN_INTERPOLATION, and the part that
// reaches the quote becomes TOKEN_STRING.
static void readString(Parser* parser) {
  ByteBuffer string;
  ByteBufferInit(&string);
  TokenType type = TOKEN_STRING;

  for (;;) {
    char c = peekChar(parser);
    if (c == '\0') {
      // The end is not consumed: EOF follows.
      lexError(parser, "Unterminated string.");
      break;
    }
    nextChar(parser);
    if (c == '"') break;
    if (c == '\r') continue;

    if (c == '%') {
      if (parser->numParens < MAX_INTERPOLATION_NESTING) {
        if (peekChar(parser) != '(') lexError(parser, "Expect '(' after '%%'.");
        nextChar(parser);
        // The "(" was consumed just above and does not pass through nextToken, so the count starts
        // at 1. In "a %(b(1)) c" it goes 1, 2, 1, 0, and at 0 the text " c" is read as the last
        // part.
        parser->parens[parser->numParens++] = 1;
        type = TOKEN_INTERPOLATION;
        break;
      }
      lexError(parser, "Interpolation may only nest %d levels deep.", MAX_INTERPOLATION_NESTING);
      // The percent sign stays as text.
      ByteBufferWrite(parser->vm, &string, (uint8_t)c);
      continue;
    }

    if (c == '\\') {
      char escape = peekChar(parser);
      // The zero byte is not consumed, so the next turn of the loop finds it and reports the error
      // once.
      if (escape == '\0') continue;  // reported as an unterminated string
      nextChar(parser);
      switch (escape) {
        case '"': ByteBufferWrite(parser->vm, &string, '"'); break;
        case '\\': ByteBufferWrite(parser->vm, &string, '\\'); break;
        case '%': ByteBufferWrite(parser->vm, &string, '%'); break;
        // A zero byte can be part of a string, since finishString passes on the buffer's count and
        // does not look for a terminator.
        case '0': ByteBufferWrite(parser->vm, &string, '\0'); break;
        case 'a': ByteBufferWrite(parser->vm, &string, '\a'); break;
        case 'b': ByteBufferWrite(parser->vm, &string, '\b'); break;
        case 'e': ByteBufferWrite(parser->vm, &string, '\33'); break;
        case 'f': ByteBufferWrite(parser->vm, &string, '\f'); break;
        case 'n': ByteBufferWrite(parser->vm, &string, '\n'); break;
        case 'r': ByteBufferWrite(parser->vm, &string, '\r'); break;
        case 't': ByteBufferWrite(parser->vm, &string, '\t'); break;
        case 'v': ByteBufferWrite(parser->vm, &string, '\v'); break;
        case 'x':
          // One byte is written even after a faulty escape, made from the digits that were read.
          ByteBufferWrite(parser->vm, &string, (uint8_t)readHexEscape(parser, 2, "byte"));
          break;
        case 'u': readUnicodeEscape(parser, &string, 4); break;
        case 'U': readUnicodeEscape(parser, &string, 8); break;
        default: lexError(parser, "Invalid escape character '%c'.", escape); break;
      }
      continue;
    }

    ByteBufferWrite(parser->vm, &string, (uint8_t)c);
  }

  finishString(parser, &string, type, 0, (size_t)string.count);
}

// Scans the next token into parser->next.
static void nextToken(Parser* parser) {
  parser->next.type = TOKEN_ERROR;
  parser->next.start = parser->currentChar;
  parser->next.length = 0;
  parser->next.line = parser->currentLine;
  // Operators and other plain tokens set no value, so without this reset they would carry the one
  // of the token before.
  parser->next.value = UNDEFINED_VAL;

  // Only blanks and comments come round again; the other cases return with a token.
  while (peekChar(parser) != '\0') {
    // Set again on each turn, so skipped blanks and comments do not count towards the token's
    // length.
    parser->tokenStart = parser->currentChar;
    char c = nextChar(parser);
    switch (c) {
      case '(':
        // Parentheses are counted only inside an interpolation, and only for the innermost one.
        if (parser->numParens > 0) parser->parens[parser->numParens - 1]++;
        makeToken(parser, TOKEN_LEFT_PAREN);
        return;
      case ')':
        // The ")" that closes an interpolation resumes the string literal.
        if (parser->numParens > 0 && --parser->parens[parser->numParens - 1] == 0) {
          // The level is removed before the string resumes, because readString may meet another
          // "%(" and push a new level in the same slot.
          parser->numParens--;
          readString(parser);
          return;
        }
        makeToken(parser, TOKEN_RIGHT_PAREN);
        return;
      case '[': makeToken(parser, TOKEN_LEFT_BRACKET); return;
      case ']': makeToken(parser, TOKEN_RIGHT_BRACKET); return;
      case '{': makeToken(parser, TOKEN_LEFT_BRACE); return;
      case '}': makeToken(parser, TOKEN_RIGHT_BRACE); return;
      case ':': makeToken(parser, TOKEN_COLON); return;
      case ',': makeToken(parser, TOKEN_COMMA); return;
      case '*': makeToken(parser, TOKEN_STAR); return;
      case '%': makeToken(parser, TOKEN_PERCENT); return;
      case '^': makeToken(parser, TOKEN_CARET); return;
      case '+': makeToken(parser, TOKEN_PLUS); return;
      case '-': makeToken(parser, TOKEN_MINUS); return;
      case '~': makeToken(parser, TOKEN_TILDE); return;
      case '?': makeToken(parser, TOKEN_QUESTION); return;
      case '|': twoCharToken(parser, '|', TOKEN_PIPEPIPE, TOKEN_PIPE); return;
      case '&': twoCharToken(parser, '&', TOKEN_AMPAMP, TOKEN_AMP); return;
      case '=': twoCharToken(parser, '=', TOKEN_EQEQ, TOKEN_EQ); return;
      case '!': twoCharToken(parser, '=', TOKEN_BANGEQ, TOKEN_BANG); return;
      case '.':
        if (matchChar(parser, '.')) {
          twoCharToken(parser, '.', TOKEN_DOTDOTDOT, TOKEN_DOTDOT);
          return;
        }
        makeToken(parser, TOKEN_DOT);
        return;
      case '/':
        if (matchChar(parser, '/')) {
          skipLineComment(parser);
          // Leaves the switch, not the loop, so scanning continues with the newline.
          break;
        }
        if (matchChar(parser, '*')) {
          skipBlockComment(parser);
          break;
        }
        makeToken(parser, TOKEN_SLASH);
        return;
      case '<':
        if (matchChar(parser, '<')) {
          makeToken(parser, TOKEN_LTLT);
        } else {
          twoCharToken(parser, '=', TOKEN_LTEQ, TOKEN_LT);
        }
        return;
      case '>':
        if (matchChar(parser, '>')) {
          makeToken(parser, TOKEN_GTGT);
        } else {
          twoCharToken(parser, '=', TOKEN_GTEQ, TOKEN_GT);
        }
        return;
      case '\n':
        makeToken(parser, TOKEN_LINE);
        return;
      case ' ':
      case '\r':
      case '\t':
        while (peekChar(parser) == ' ' || peekChar(parser) == '\r' || peekChar(parser) == '\t') {
          nextChar(parser);
        }
        break;
      case '"':
        // Two more quotes are needed for a raw string. An empty literal has just one more, so it
        // goes to readString, which ends at once.
        if (peekChar(parser) == '"' && peekNextChar(parser) == '"') {
          readRawString(parser);
          return;
        }
        readString(parser);
        return;
      case '#':
        // An interpreter line on the first line is a comment.
        if (parser->currentLine == 1 && peekChar(parser) == '!' && peekNextChar(parser) == '/') {
          skipLineComment(parser);
          break;
        }
        makeToken(parser, TOKEN_HASH);
        return;
      case '_':
        // One leading underscore marks a field and two mark a static field, as in "_x" and "__x".
        readName(parser, peekChar(parser) == '_' ? TOKEN_STATIC_FIELD : TOKEN_FIELD, c);
        return;
      case '0':
        // Only a lower-case "x" starts a hexadecimal literal; "0X1F" scans as the number 0
        // followed by the name X1F.
        if (peekChar(parser) == 'x') {
          readHexNumber(parser);
          return;
        }
        readNumber(parser);
        return;
      default:
        if (isName(c)) {
          readName(parser, TOKEN_NAME, c);
        } else if (isDigit(c)) {
          readNumber(parser);
        } else {
          if (c == '$' || c == '\'' || c == ';' || c == '@' || c == '\\' || c == '`') {
            lexError(parser, "Invalid character '%c'.", c);
          } else {
            // The cast to uint8_t matters where char is signed: without it the byte 0xC3 would be
            // printed as 0xffffffc3.
            lexError(parser, "Invalid byte 0x%x.", (unsigned)(uint8_t)c);
          }
          makeErrorToken(parser);
        }
        return;
    }
  }

  // End of source.
  parser->tokenStart = parser->currentChar;
  makeToken(parser, TOKEN_EOF);
}

void wrenParserAdvance(Parser* parser) {
  // The order matters: current has to be saved before next overwrites it.
  parser->previous = parser->current;
  parser->current = parser->next;

  // Nothing is lexed after the end; next keeps the EOF token.
  if (parser->current.type == TOKEN_EOF) return;
  nextToken(parser);
}

void wrenParserInit(Parser* parser, WrenVM* vm, ObjModule* module, const char* source, bool printErrors) {
  // Skip a UTF-8 byte-order mark.
  if (std::strncmp(source, "\xEF\xBB\xBF", 3) == 0) source += 3;

  parser->vm = vm;
  parser->module = module;
  parser->source = source;
  parser->tokenStart = source;
  parser->currentChar = source;
  parser->currentLine = 1;
  parser->numParens = 0;
  parser->printErrors = printErrors;
  parser->hasError = false;
  parser->depth = 0;

  // This placeholder must not be EOF, or the first wrenParserAdvance would return before scanning
  // anything.
  parser->next.type = TOKEN_ERROR;
  parser->next.start = source;
  parser->next.length = 0;
  parser->next.line = 0;
  parser->next.value = UNDEFINED_VAL;
  parser->current = parser->next;
  parser->previous = parser->next;

  // Moves the placeholder into current and scans the first token into next. The second call below
  // brings that token into current.
  wrenParserAdvance(parser);

  // No compiler marks the tokens yet: keep the first token's value alive
  // while the second is scanned.
  Value first = parser->next.value;
  // Scanning the second token may allocate a string and so start a collection. Tokens without an
  // object value need no root, and the pop below tests the same saved value, so the two stay
  // paired.
  if (IS_OBJ(first)) wrenPushRoot(vm, AS_OBJ(first));
  wrenParserAdvance(parser);
  if (IS_OBJ(first)) wrenPopRoot(vm);
}

const char* wrenTokenTypeName(TokenType type) {
  // Indexed by the token kind, so the order must follow the enum. The assertion checks the number
  // of names, not their order.
  static const char* const names[] = {
      "LEFT_PAREN", "RIGHT_PAREN", "LEFT_BRACKET", "RIGHT_BRACKET", "LEFT_BRACE", "RIGHT_BRACE",
      "COLON", "DOT", "DOTDOT", "DOTDOTDOT", "COMMA", "STAR", "SLASH", "PERCENT", "HASH", "PLUS",
      "MINUS", "LTLT", "GTGT", "PIPE", "PIPEPIPE", "CARET", "AMP", "AMPAMP", "BANG", "TILDE",
      "QUESTION", "EQ", "LT", "GT", "LTEQ", "GTEQ", "EQEQ", "BANGEQ", "BREAK", "CONTINUE", "CLASS",
      "CONSTRUCT", "ELSE", "FALSE", "FOR", "FOREIGN", "IF", "IMPORT", "AS", "IN", "IS", "NULL",
      "RETURN", "STATIC", "SUPER", "THIS", "TRUE", "VAR", "WHILE", "FIELD", "STATIC_FIELD", "NAME",
      "NUMBER", "STRING", "INTERPOLATION", "LINE", "ERROR", "EOF",
  };
  static_assert(sizeof(names) / sizeof(names[0]) == TOKEN_COUNT, "one name per token kind");
  // Values outside the enum, TOKEN_COUNT included, give "?" and do not index past the table.
  if ((int)type < 0 || type >= TOKEN_COUNT) return "?";
  return names[type];
}

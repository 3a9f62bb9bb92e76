// Reader of the `vx` text format: the tree reader, the tokenizer that gives
// syntax nodes and error positions, node access.

#include "vx.h"

#include "vx/memory.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vexa {
namespace {

inline ID32 fnv1a32(const char* p, u64 n) { return hash32(p, (size_t)n); }

// Brackets nested deeper than this are rejected: both passes recurse per level,
// and a text of a million `[` must not exhaust the stack.
constexpr int kMaxDepth = 512;
// Syntax nodes per document; keeps the node array's byte size within what an
// allocation request can name.
constexpr u32 kMaxSyntaxNodes = 0xFFFFFFFFu / sizeof(VXASTNode) / 2;

constexpr i32 kEof = -2;

inline bool is_ws(i32 c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

inline VXTokenType tok(i32 c) { return (VXTokenType)(i16)c; }

// Bytes of the code point at p (`available` >= 1 bytes from p on): a
// well-formed UTF-8 sequence (no overlong form, no surrogate, nothing above
// U+10FFFF) is one code point of its 2 to 4 bytes; any other byte, ASCII or
// not, is one of its own. So an ASCII byte (a line end, a quote, a
// delimiter) is always a code point of its own and never part of another,
// whatever bytes an editor left before it.
inline u32 utf8_length(const u8* p, u64 available) {
  const u8 b = p[0];
  if (b < 0xC2) return 1;  // ASCII, a continuation byte, or C0/C1 (overlong only)
  if (b < 0xE0) return available >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 1;
  if (b < 0xF0) {
    if (available < 3) return 1;
    // E0 needs A0.. (no overlong form), ED ..9F (no surrogate).
    const u8 lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 ? 3 : 1;
  }
  if (b < 0xF5) {
    if (available < 4) return 1;
    // F0 needs 90.. (no overlong form), F4 ..8F (nothing above U+10FFFF).
    const u8 lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4 : 1;
  }
  return 1;
}

// Where a text ends: after `size` bytes or at its first NUL (a NUL is never
// part of a longer code point).
u64 text_end(const char* text, u64 size) {
  if (size == 0) return 0;
  const void* nul = std::memchr(text, 0, (size_t)size);
  return nul ? (u64)((const char*)nul - text) : size;
}

// Whether a comment (or a line) ends at byte p: a line feed, or a carriage
// return that no line feed follows (text with CR-only line ends).
inline bool line_end_at(const char* text, u64 p, u64 end) {
  return text[p] == '\n' || (text[p] == '\r' && (p + 1 >= end || text[p + 1] != '\n'));
}

// Position of the line end that ends a comment from p on (see line_end_at),
// or `end`. Both readers end comments here.
u64 comment_end(const char* text, u64 p, u64 end) {
  const char* lf = (const char*)std::memchr(text + p, '\n', (size_t)(end - p));
  const u64 stop = lf ? (u64)(lf - text) : end;
  // A carriage return before it ends the line first, unless it is the one
  // right before the line feed (a CRLF line end).
  const u64 cr_limit = lf && stop > p && text[stop - 1] == '\r' ? stop - 1 : stop;
  const char* cr = cr_limit > p ? (const char*)std::memchr(text + p, '\r', (size_t)(cr_limit - p)) : nullptr;
  return cr ? (u64)(cr - text) : stop;
}

// The bytes of a UTF-8 byte-order mark at the start of a text: 3, or 0
// without one. Editors write the mark; it is no part of the first key, so
// both readers of a document start after it (offsets still count from the
// text's first byte, and the first token is still in column 1).
u64 byte_order_mark(const char* text, u64 end) {
  return end >= 3 && (u8)text[0] == 0xEF && (u8)text[1] == 0xBB && (u8)text[2] == 0xBF ? 3 : 0;
}

// Bump allocator over chunks taken from a backing allocator; deallocate does
// nothing and everything goes back when it is destroyed.
class Arena final : public vx::Allocator {
 public:
  explicit Arena(vx::Allocator& backing) : _backing(&backing) {}
  ~Arena() override {
    void* chunk = _chunks;
    while (chunk) {
      void* next = *(void**)chunk;
      _backing->deallocate(chunk);
      chunk = next;
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* allocate(u32 size, u32 align, const char*, const char*, u32) override {
    const uintptr_t p = vx::align_forward(_cursor, align);
    if (_cursor && p + size <= _end && p + size >= p) {
      _cursor = p + size;
      return (void*)p;
    }
    return refill(size, align);
  }
  void deallocate(void*) override {}
  u32 allocated_size(void*) override { return vx::kNotTracked; }
  u32 usable_size(void*) override { return vx::kNotTracked; }
  u32 total_allocated() override { return vx::kNotTracked; }

 private:
  // Takes a chunk from the backing allocator: a block of its own for a large
  // request (the current chunk stays in use), else the next, larger chunk.
  [[gnu::noinline]] void* refill(u32 size, u32 align) {
    const u64 need = (u64)size + align + 16;
    const bool own = need > _next / 4;
    const u64 chunk_size = own ? need : _next;
    if (chunk_size > 0xFFFFFFFFull) return nullptr;
    u8* chunk = (u8*)_backing->allocate((u32)chunk_size, 16, __FILE__, "parse_value", __LINE__);
    if (!chunk) return nullptr;
    *(void**)chunk = _chunks;
    _chunks = chunk;
    prefault(chunk, chunk_size);
    const uintptr_t p = vx::align_forward((uintptr_t)chunk + 16, align);
    if (!own) {
      if (_next < kMaxChunk) _next *= 2;
      _cursor = p + size;
      _end = (uintptr_t)chunk + chunk_size;
    }
    return (void*)p;
  }

  // A large chunk is about to be filled: ask the kernel for all its pages in
  // one call rather than taking one page fault per page as it fills (several
  // times faster for a fresh mapping). Memory the heap hands out again is
  // already in place (its first page tells) and is left alone. Only a hint;
  // failure changes nothing.
  static void prefault(u8* chunk, u64 size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (size < kPrefaultSize) return;
    const uintptr_t first = ((uintptr_t)chunk + 4095) & ~(uintptr_t)4095;
    const uintptr_t last = ((uintptr_t)chunk + size) & ~(uintptr_t)4095;
    if (last <= first) return;
    unsigned char resident = 0;
    if (mincore((void*)first, 4096, &resident) == 0 && (resident & 1)) return;
    madvise((void*)first, last - first, MADV_POPULATE_WRITE);
#else
    (void)chunk;
    (void)size;
#endif
  }

  static constexpr u64 kPrefaultSize = 64u << 10;
  static constexpr u64 kMaxChunk = 256u << 10;
  vx::Allocator* _backing;
  void* _chunks = nullptr;
  uintptr_t _cursor = 0;
  uintptr_t _end = 0;
  u64 _next = 4096;
};

// Walks the text code point by code point, appends one syntax node per token
// (whitespace runs and comments included) and records every problem with the
// line and column where it was noticed, going on to the end whatever it
// meets. It serves syntax() and names the errors of a text the tree reader
// refused.
struct Tokenizer {
  const char* text;
  u64 end;  // byte offset where the text ends (length or the first NUL)
  vx::Array<VXASTNode>& ast;
  vx::Array<VXError>& errors;

  u64 off = 0;   // byte offset of the current code point
  i64 line = 1;
  i64 col = 1;
  i32 cur = kEof;  // the current code point, kEof at the end
  u32 cur_len = 0; // its byte length, 0 at the end
  int depth = 0;
  bool halted = false;

  Tokenizer(const char* t, u64 e, vx::Array<VXASTNode>& a, vx::Array<VXError>& er)
      : text(t), end(e), ast(a), errors(er) {
    load();
  }

  // Decodes the code point at byte offset p (never reading at or past `end`):
  // a well-formed sequence gives its value, any other byte its own value.
  i32 decode(u64 p, u32* len) const {
    if (p >= end) {
      *len = 0;
      return kEof;
    }
    const u8* b = (const u8*)text + p;
    if (b[0] < 0x80) {
      *len = 1;
      return b[0];
    }
    const u32 n = utf8_length(b, end - p);
    *len = n;
    switch (n) {
      case 2: return (i32)(b[0] & 0x1F) << 6 | (b[1] & 0x3F);
      case 3: return (i32)(b[0] & 0x0F) << 12 | (i32)(b[1] & 0x3F) << 6 | (b[2] & 0x3F);
      case 4: return (i32)(b[0] & 0x07) << 18 | (i32)(b[1] & 0x3F) << 12 | (i32)(b[2] & 0x3F) << 6 | (b[3] & 0x3F);
      default: return b[0];
    }
  }

  void load() { cur = decode(off, &cur_len); }
  bool at_end() const { return off >= end; }
  // The code point k positions after the current one (k >= 1).
  i32 ahead(int k) const {
    u64 p = off + cur_len;
    u32 len = 0;
    i32 c = decode(p, &len);
    for (int i = 1; i < k && c != kEof; ++i) {
      p += len;
      c = decode(p, &len);
    }
    return c;
  }
  void consume() {
    if (off >= end) return;
    off += cur_len;
    ++col;
    load();
  }

  // Consumes single-byte characters while `keep` accepts them, then loads the
  // code point that stopped the run (same effect as consume() per character).
  template <typename Keep>
  void consume_ascii_while(Keep keep) {
    u64 p = off;
    while (p < end) {
      const u8 b = (u8)text[p];
      if (b >= 0x80 || !keep(b)) break;
      ++p;
    }
    if (p != off) {
      col += (i64)(p - off);
      off = p;
      load();
    }
  }

  void error(VXErrorType type, i32 expected, i32 alt = (i32)VXTokenType::unknown) {
    VXError e;
    e.type = type;
    e.expected = tok(expected);
    e.expected_alt = tok(alt);
    e.line = line;
    e.column = col;
    vx::array::push_back(errors, e);
  }

  // Stops tokenizing: every loop below ends at the end of the input.
  void halt() {
    halted = true;
    off = end;
    load();
  }

  u32 append(VXASTNodeType type, i32 token, u64 start, u64 length, i64 at_line, i64 at_col) {
    if (ast.size >= kMaxSyntaxNodes) {
      if (!halted) {
        error(VXErrorType::unexpected, cur);
        halt();
      }
      return 0xFFFFFFFFu;
    }
    if (ast.size == ast.capacity) vx::array::grow(ast);
    VXASTNode& n = ast.data[ast.size++];
    n.type = type;
    n.token = tok(token);
    n.flag = 0;
    n.offset = (i64)start;
    n.length = (i64)length;
    n.extent = type == VXASTNodeType::whitespace ? (i64)length : -1;
    n.line = at_line;
    n.column = at_col;
    n.hash = fnv1a32(text + start, length);
    n.text = text + start;
    return ast.size - 1;
  }

  bool trivia_ahead() const {
    if (at_end()) return false;
    if (is_ws(cur)) return true;
    return cur == '/' && off + 1 < end && text[off + 1] == '/';
  }

  void whitespace() {
    if (!is_ws(cur)) {
      error(VXErrorType::expected_whitespace, cur);
      return;
    }
    const i32 c = cur;
    const u64 start = off;
    const i64 l = line, k = col;
    u64 p = off;
    while (p < end && (u8)text[p] == (u8)c) ++p;
    const u64 n = p - start;
    off = p;
    if (c == '\n') {
      line += (i64)n;
      col = 1;
    } else if (c == '\r') {
      // Carriage returns end lines as well (text with CR-only line ends);
      // the one right before a line feed is part of that line end.
      const bool lf_follows = p < end && text[p] == '\n';
      const i64 ends = (i64)n - (lf_follows ? 1 : 0);
      if (ends > 0) {
        line += ends;
        col = lf_follows ? 2 : 1;
      } else {
        col += (i64)n;
      }
    } else {
      col += (i64)n;
    }
    load();
    append(VXASTNodeType::whitespace, c, start, n, l, k);
  }

  void comment() {
    if (!(cur == '/' && ahead(1) == '/')) {
      error(VXErrorType::expected_comment, cur);
      return;
    }
    const u64 start = off;
    const i64 l = line, k = col;
    consume();
    consume();
    while (!at_end() && !line_end_at(text, off, end)) consume();
    append(VXASTNodeType::comment, '/', start, off - start, l, k);
  }

  void skip_trivia() {
    while (trivia_ahead()) {
      if (is_ws(cur))
        whitespace();
      else
        comment();
    }
  }

  bool enter(i32 bracket) {
    if (depth >= kMaxDepth) {
      error(VXErrorType::unexpected, bracket);
      halt();
      return false;
    }
    ++depth;
    return true;
  }

  void document() {
    off = byte_order_mark(text, end);
    load();
    skip_trivia();
    if (cur == '[')
      list(false);
    else if (cur == '{')
      node();
    else
      pairs(kEof);
    skip_trivia();
  }

  void close_extent(u32 open_index, u64 open_offset) {
    if (open_index < ast.size) ast.data[open_index].extent = (i64)(off - open_offset);
  }

  void node() {
    if (!enter('{')) return;
    const u64 open_offset = off;
    const u32 open = append(VXASTNodeType::node_pin, '{', off, cur_len, line, col);
    consume();
    skip_trivia();
    pairs('}');
    if (cur != '}') error(VXErrorType::expected_token, '}');
    append(VXASTNodeType::node_pin, cur, off, cur_len, line, col);
    consume();
    close_extent(open, open_offset);
    --depth;
  }

  void list(bool bang) {
    if (!enter('[')) return;
    const u64 open_offset = off;
    const u32 open = append(VXASTNodeType::list_pin, '[', off, cur_len, line, col);
    consume();
    for (;;) {
      skip_trivia();
      if (at_end()) {
        error(VXErrorType::expected_token, ']');
        break;
      }
      if (cur == ']') break;
      const u64 before = off;
      value();
      if (off == before && cur != ',' && !at_end()) {
        // A character that can neither start a value nor close the list
        // (`:`, `=`, `}`, a lone `/`): report it and step over it.
        error(VXErrorType::unexpected, cur);
        consume();
      }
      skip_trivia();
      if (cur == ',') separator();
    }
    append(VXASTNodeType::list_pin, cur, off, cur_len, line, col);
    consume();
    if (open < ast.size) ast.data[open].flag = bang ? 1u : 0u;
    close_extent(open, open_offset);
    --depth;
  }

  void pairs(i32 terminator) {
    while (!at_end() && cur != terminator) {
      key();
      skip_trivia();
      if (at_end()) {
        // A key with nothing after it: it has no separator and no value.
        error(VXErrorType::expected_token, '=', ':');
        break;
      }
      if (cur != ':' && cur != '=') error(VXErrorType::expected_token, '=', ':');
      separator();
      skip_trivia();
      value();
      skip_trivia();
      if (cur == ',') separator();
      skip_trivia();
    }
  }

  void separator() {
    if (cur == ',' || cur == ':' || cur == '=')
      append(VXASTNodeType::separator, cur, off, cur_len, line, col);
    else
      error(VXErrorType::expected_separator, cur);
    consume();
  }

  void key() {
    if (cur == ',' || cur == ':' || cur == '=') {
      error(VXErrorType::expected_key, cur);
      consume();
      return;
    }
    if (at_end()) {
      error(VXErrorType::unexpected, kEof);
      return;
    }
    if (cur == '"') {
      consume();
      const u64 start = off;
      const i64 l = line, k = col;
      while (!at_end() && cur != '"') {
        consume_ascii_while([](u8 b) { return b != '"'; });
        if (!at_end() && cur != '"') consume();
      }
      if (at_end()) error(VXErrorType::unexpected, kEof);
      if (cur != '"') error(VXErrorType::expected_token, '"');
      const u64 length = off - start;
      consume();
      append(VXASTNodeType::key, '"', start, length, l, k);
      return;
    }
    const u64 start = off;
    const i64 l = line, k = col;
    while (!at_end()) {
      const i32 c = cur;
      if (c == ':' || c == '=') break;
      if (c == '"') {
        error(VXErrorType::unexpected, '"');
        break;
      }
      if (c < 0x80 && !is_ws(c)) {
        consume_ascii_while([](u8 b) { return b != ':' && b != '=' && b != '"' && !is_ws(b); });
        continue;
      }
      if (is_ws(c)) {
        // Whitespace ends the key when only whitespace stands between it and
        // the end, a separator or a comment; otherwise the whole run belongs
        // to the key.
        u64 q = off;
        while (q < end && is_ws((u8)text[q])) ++q;
        if (q >= end || text[q] == ':' || text[q] == '=') break;
        if (text[q] == '/' && q + 1 < end && text[q + 1] == '/') break;
        while (off < q) consume();
        continue;
      }
      consume();
    }
    append(VXASTNodeType::key, (i32)VXTokenType::unknown, start, off - start, l, k);
  }

  static bool ends_bare_value(i32 c) {
    switch (c) {
      case '\t': case '\n': case '\r': case ' ': case '"': case ',': case '/': case ':':
      case '=': case '[': case ']': case '{': case '}':
        return true;
      default:
        return false;
    }
  }

  void value() {
    const i32 c = cur;
    if (c == '!' && ahead(1) == '[') {
      consume();
      list(true);
      return;
    }
    if (c == '"') {
      string();
      return;
    }
    if (c == '[') {
      list(false);
      return;
    }
    if (c == '{') {
      node();
      return;
    }
    if ((c == '.' || c == '!') && ahead(1) == c && ahead(2) == c) {
      const u64 start = off;
      const i64 l = line, k = col;
      consume();
      consume();
      consume();
      append(VXASTNodeType::value, c, start, off - start, l, k);
      return;
    }
    const u64 start = off;
    const i64 l = line, k = col;
    while (!at_end() && !ends_bare_value(cur)) {
      consume_ascii_while([](u8 b) { return !ends_bare_value(b); });
      if (!at_end() && !ends_bare_value(cur)) consume();
    }
    append(VXASTNodeType::value, (i32)VXTokenType::unknown, start, off - start, l, k);
  }

  void string() {
    const i64 l = line, k = col;
    consume();
    if (cur == '"' && ahead(1) == '"') {
      consume();
      consume();
      const u64 start = off;
      for (;;) {
        if (at_end()) {
          error(VXErrorType::unexpected, kEof);
          break;
        }
        if (cur == '"' && ahead(1) == '"' && ahead(2) == '"') break;
        consume();
      }
      const u64 length = off - start;
      for (int i = 0; i < 3; ++i) {
        if (cur != '"') error(VXErrorType::expected_token, '"');
        consume();
      }
      append(VXASTNodeType::value, '"', start, length, l, k);
      return;
    }
    const u64 start = off;
    while (!at_end() && cur != '"') {
      consume_ascii_while([](u8 b) { return b != '"'; });
      if (!at_end() && cur != '"') consume();
    }
    if (at_end()) error(VXErrorType::unexpected, kEof);
    if (cur != '"') error(VXErrorType::expected_token, '"');
    const u64 length = off - start;
    consume();
    append(VXASTNodeType::value, '"', start, length, l, k);
  }
};

static_assert(sizeof(VXNode) == 16, "a tree node is 16 bytes: the tree stays small");

// Copies a short run of bytes without a call: most keys' values and every
// node's children are a few dozen bytes.
inline void copy_bytes(void* to, const void* from, size_t n) {
  char* d = (char*)to;
  const char* s = (const char*)from;
  if (n >= 8 && n <= 16) {
    u64 a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    u32 a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    std::memcpy(d, s, n);
  }
}

// Byte classes of the tree reader.
enum : u8 {
  kWhitespace = 1,  // tab, line feed, carriage return, space
  kEndsBare = 2,    // ends a bare value: whitespace, quote , / : = [ ] { }
};

constexpr struct ByteClasses {
  u8 of[256] = {};
  constexpr ByteClasses() {
    for (const char c : {'\t', '\n', '\r', ' '}) of[(u8)c] = kWhitespace | kEndsBare;
    for (const char c : {'"', ',', '/', ':', '=', '[', ']', '{', '}'}) of[(u8)c] = kEndsBare;
  }
} kClasses;

// Powers of ten that a double holds exactly.
constexpr f64 kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Decimal number text: an optional `-`, digits with at most one `.`, an
// optional exponent (`e`/`E`, optional sign, digits). Any number of digits is
// read, so a large number written in full (up to the 309 digits of the
// largest double) reads back. The result is the double nearest to the decimal
// value, as a standard decimal parser gives it: a value beyond the largest
// double reads as infinity and one below the smallest as zero (with the
// text's sign). Values of at most 16 digits whose digits and power of ten a
// double holds exactly are computed directly; the others go through
// from_chars, which rounds correctly over all the digits and never depends on
// the locale.
//
// Reads the longest decimal number text at p (before `end`) and returns
// where it stops, or null when the text there is not one (no digit, an
// exponent without digits). Whatever follows is for the caller to judge.
const char* read_decimal(const char* const p, const char* const end, f64* out) {
  const char* s = p;
  const bool negative = s < end && *s == '-';
  if (negative) ++s;
  // The significant digits; the value is mantissa * 10^exponent. Past 19
  // digits it wraps, and only texts of at most 16 digits use it.
  u64 mantissa = 0;
  i64 exponent = 0;
  // Leading zeros of the integer part are not significant.
  const char* const int_start = s;
  while (s < end && *s == '0') ++s;
  const char* const int_first = s;
  while (s < end && (u8)(*s - '0') < 10) mantissa = mantissa * 10 + (u64)(*s++ - '0');
  i64 significant = s - int_first;
  i64 digits = s - int_start;
  if (s < end && *s == '.') {
    const char* const frac_start = ++s;
    // Without a significant digit yet, zeros after the point are not one either.
    if (significant == 0)
      while (s < end && *s == '0') ++s;
    const char* const frac_first = s;
    while (s < end && (u8)(*s - '0') < 10) mantissa = mantissa * 10 + (u64)(*s++ - '0');
    significant += s - frac_first;
    digits += s - frac_start;
    exponent = -(s - frac_start);
  }
  if (digits == 0) return nullptr;
  if (s < end && (*s == 'e' || *s == 'E')) {
    ++s;
    bool minus = false;
    if (s < end && (*s == '-' || *s == '+')) minus = *s++ == '-';
    const char* const exp_first = s;
    i64 e = 0;
    for (; s < end && (u8)(*s - '0') < 10; ++s)
      if (e < 1000000) e = e * 10 + (*s - '0');  // saturates far beyond any double
    if (s == exp_first) return nullptr;
    exponent += minus ? -e : e;
  }
  f64 v;
  if (significant == 0) {
    v = 0;
  } else if (significant <= 16 && mantissa <= (1ull << 53) && exponent >= -22 && exponent <= 22) {
    // Both operands are exact, so one rounding gives the nearest double.
    v = (f64)mantissa;
    v = exponent < 0 ? v / kExactPowers[-exponent] : v * kExactPowers[exponent];
  } else {
    const char* from = negative ? p + 1 : p;
    const std::from_chars_result r = std::from_chars(from, s, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // The value is about 10^(exponent + significant - 1): a positive power
      // overflowed, a negative one underflowed.
      v = exponent + significant > 0 ? __builtin_inf() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != s) {
      return nullptr;
    }
  }
  *out = negative ? -v : v;
  return s;
}

// A whole text that is a decimal number.
bool parse_decimal(const char* p, u64 n, f64* out) {
  f64 v;
  if (read_decimal(p, p + n, &v) != p + n) return false;
  *out = v;
  return true;
}

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool starts_with(const char* p, u64 n, const char* word, u64 wn) {
  return n >= wn && std::memcmp(p, word, wn) == 0;
}

// Hexadecimal: digits after `0x` up to the first other byte, within the
// value's text; no digit at all reads 0, beyond the i64 range reads null.
void interpret_hex(VXNode& v, const char* p, u64 len) {
  i64 h = 0;
  v.value_type = VXValueType::number;
  if (is_hex_digit(p[2])) {
    const std::from_chars_result r = std::from_chars(p + 2, p + len, h, 16);
    if (r.ec == std::errc::result_out_of_range) {
      v.value_type = VXValueType::null;
      return;
    }
  }
  v.number = (f64)h;
}

// Reads a value's text: a keyword by its prefix, a hexadecimal or a decimal
// number, or null.
void interpret_bare(VXNode& v, const char* p, u64 len) {
  v.type = VXNodeType::value;
  // Keywords begin with one of these; anything else can only be a number.
  const char c = len ? p[0] : 0;
  if (c != 'n' && c != '.' && c != 't' && c != 'f' && c != '!') {
    if (len >= 4 && c == '0' && p[1] == 'x') {
      interpret_hex(v, p, len);
    } else if (parse_decimal(p, len, &v.number)) {
      v.value_type = VXValueType::number;
    } else {
      v.number = 0;
      v.value_type = VXValueType::null;
    }
    return;
  }
  if (starts_with(p, len, "null", 4) || starts_with(p, len, "...", 3)) {
    v.value_type = VXValueType::null;
  } else if (starts_with(p, len, "true", 4)) {
    v.value_type = VXValueType::boolean;
    v.boolean = 1;
  } else if (starts_with(p, len, "false", 5)) {
    v.value_type = VXValueType::boolean;
    v.boolean = 0;
  } else if (starts_with(p, len, "!!!", 3)) {
    v.value_type = VXValueType::none;
  } else {
    f64 d = 0;
    if (parse_decimal(p, len, &d)) {
      v.value_type = VXValueType::number;
      v.number = d;
    } else {
      v.value_type = VXValueType::null;
    }
  }
}

// Nodes with more keys than this get a hash index after their keys; smaller
// ones are searched from the last key back.
constexpr u32 kLinearKeys = 16;

// Slots of a node's key index: a power of two, at least twice the keys.
inline u64 index_capacity(u32 count) {
  u64 c = 32;
  while (c < (u64)count * 2) c *= 2;
  return c;
}

// Values or keys waiting on the reader's stacks at once; beyond this a stack
// would outgrow what one allocation can hold, and the text is refused.
constexpr u32 kMaxWaiting = 0xFFFFFFFFu / 16;

// Makes room for one more element on a reader stack; false when it is full.
template <typename T>
bool make_room(vx::Array<T>& a) {
  if (a.size < a.capacity) return true;
  if (a.capacity >= kMaxWaiting) return false;
  const u64 n = (u64)a.capacity * 2 + 8;
  vx::array::set_capacity(a, n < kMaxWaiting ? (u32)n : kMaxWaiting);
  return true;
}

// Spreads a key hash over the slots (the FNV-1a bits are poorly mixed).
inline u32 index_slot(ID32 hash, u32 mask) {
  u32 h = hash;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h & mask;
}

// Builds the tree straight from the bytes. It accepts exactly the texts the
// tokenizer reads without an error and gives the tree those tokens describe;
// at the first fault it stops, and the document asks the tokenizer for the
// errors and their positions. Children of the nodes and lists being read wait
// on two stacks (values, keys) and move into one arena block when their
// bracket closes, so every node's children end up side by side.
struct Reader {
  const char* t;
  u64 e;
  Arena& arena;
  vx::Array<VXNode> values;
  vx::Array<VXKey> keys;
  int depth = 0;
  u64 stop = 0;  // where the fault was met

  Reader(const char* text, u64 end, Arena& a)
      : t(text), e(end), arena(a), values(vx::memory::default_allocator()), keys(vx::memory::default_allocator()) {}

  bool fail(u64 at) {
    stop = at;
    return false;
  }

  // Every delimiter of the format is an ASCII byte, and an ASCII byte is
  // always a code point of its own (see utf8_length): the reader finds the
  // ends of keys, values, strings and comments byte by byte, and stops
  // exactly where the tokenizer, stepping code point by code point, does.

  // Skips whitespace and `//` comments.
  u64 skip(u64 p) const {
    for (;;) {
      while (p < e && (kClasses.of[(u8)t[p]] & kWhitespace)) ++p;
      if (p + 1 < e && t[p] == '/' && t[p + 1] == '/') {
        p = comment_end(t, p + 2, e);
        continue;
      }
      return p;
    }
  }

  // Position of the next quote, or the end. Text is looked at sixteen bytes
  // at a time: a chunk with no quote is passed over whole.
  u64 find_quote(u64 p) const {
    while (p + 16 <= e) {
      bool stop = false;
      for (u32 k = 0; k < 16; ++k) stop |= t[p + k] == '"';
      if (stop) break;
      p += 16;
    }
    while (p < e && t[p] != '"') ++p;
    return p;
  }

  // Moves the children read since `first_value` / `first_key` into one arena
  // block and makes `into` their node or list.
  bool close(VXNode& into, VXNodeType type, u32 first_value, u32 first_key, u64 at) {
    const u32 count = values.size - first_value;
    into.type = type;
    into.length = count;
    into.items = nullptr;
    if (count) {
      const bool node = type == VXNodeType::node;
      const u64 slots = node && count > kLinearKeys ? index_capacity(count) : 0;
      const u64 bytes = (u64)count * sizeof(VXNode) + (node ? (u64)count * sizeof(VXKey) + (u64)slots * 4 : 0);
      if (bytes > 0xFFFF0000ull) return fail(at);
      char* block = (char*)arena.allocate((u32)bytes, alignof(VXNode), __FILE__, "parse_value", __LINE__);
      if (!block) return fail(at);
      // Children and keys are 16 bytes each: short nodes copy them one by one.
      static_assert(sizeof(VXNode) == 16 && sizeof(VXKey) == 16);
      if (count <= 8) {
        for (u32 i = 0; i < count; ++i) std::memcpy(block + 16 * i, values.data + first_value + i, 16);
      } else {
        std::memcpy(block, values.data + first_value, (size_t)count * sizeof(VXNode));
      }
      if (node) {
        VXKey* k = (VXKey*)(block + (size_t)count * sizeof(VXNode));
        if (count <= 8) {
          for (u32 i = 0; i < count; ++i) std::memcpy(k + i, keys.data + first_key + i, 16);
        } else {
          std::memcpy(k, keys.data + first_key, (size_t)count * sizeof(VXKey));
        }
        if (slots) {
          // Slot value: position + 1, 0 for a free slot; a repeated key takes
          // over its earlier slot, so lookups find the later pair.
          u32* index = (u32*)(k + count);
          std::memset(index, 0, (size_t)slots * 4);
          const u32 mask = (u32)(slots - 1);
          for (u32 i = 0; i < count; ++i) VXNode::hash_of(k[i]);
          for (u32 i = 0; i < count; ++i) {
            u32 s = index_slot(k[i].hash, mask);
            while (index[s] && k[index[s] - 1].hash != k[i].hash) s = (s + 1) & mask;
            index[s] = i + 1;
          }
        }
      }
      into.items = (const VXNode*)block;
    }
    values.size = first_value;
    keys.size = first_key;
    return true;
  }

  bool enter(u64 at) {
    if (depth >= kMaxDepth) return fail(at);
    ++depth;
    return true;
  }

  // The readers below take the position where they start and return the one
  // just past what they read, or kFail at a fault.
  static constexpr u64 kFail = ~0ull;

  // A node's `{` at p.
  u64 node(u64 p, VXNode& into) {
    if (!enter(p)) return kFail;
    const u32 first_value = values.size, first_key = keys.size;
    p = pairs(skip(p + 1), '}');
    if (p == kFail) return kFail;
    if (p >= e || t[p] != '}') return fail(p), kFail;
    ++p;
    --depth;
    return close(into, VXNodeType::node, first_value, first_key, p) ? p : kFail;
  }

  // A list's `[` at p.
  u64 list(u64 p, VXNode& into, bool bang) {
    if (!enter(p)) return kFail;
    const u32 first_value = values.size;
    ++p;
    for (;;) {
      p = skip(p);
      if (p >= e) return fail(p), kFail;
      if (t[p] == ']') break;
      const u64 before = p;
      p = value(p);
      if (p == kFail) return kFail;
      // A character that can neither start a value nor close the list.
      if (p == before && t[p] != ',') return fail(p), kFail;
      p = skip(p);
      if (p < e && t[p] == ',') ++p;
    }
    ++p;
    --depth;
    if (!close(into, VXNodeType::list, first_value, keys.size, p)) return kFail;
    into.some = bang ? 1 : 0;
    return p;
  }

  // Pairs up to `terminator` (a byte, or -1 for the end of the text).
  u64 pairs(u64 p, int terminator) {
    while (p < e && (int)(u8)t[p] != terminator) {
      p = key(p);
      if (p == kFail) return kFail;
      p = skip(p);
      if (p >= e || (t[p] != ':' && t[p] != '=')) return fail(p), kFail;
      p = value(skip(p + 1));
      if (p == kFail) return kFail;
      p = skip(p);
      if (p < e && t[p] == ',') p = skip(p + 1);
    }
    return p;
  }

  u64 key(u64 p) {
    const char c = t[p];
    if (c == ',' || c == ':' || c == '=') return fail(p), kFail;
    u64 start, length;
    if (c == '"') {
      start = p + 1;
      p = find_quote(start);
      if (p >= e) return fail(p), kFail;
      length = p - start;
      ++p;
    } else {
      // A bare key runs to a separator; whitespace belongs to it unless only
      // whitespace stands between it and the end, a separator or a comment.
      start = p;
      while (p < e) {
        const u8 b = (u8)t[p];
        if (b == ':' || b == '=') break;
        if (b == '"') return fail(p), kFail;
        if (kClasses.of[b] & kWhitespace) {
          u64 q = p;
          while (q < e && (kClasses.of[(u8)t[q]] & kWhitespace)) ++q;
          if (q >= e || t[q] == ':' || t[q] == '=') break;
          if (t[q] == '/' && q + 1 < e && t[q + 1] == '/') break;
          p = q;
          continue;
        }
        ++p;
      }
      length = p - start;
    }
    if (length > 0xFFFFFFFFull) return fail(start), kFail;
    if (!make_room(keys)) return fail(start), kFail;
    keys.data[keys.size++] = VXKey{t + start, (u32)length, 0};
    return p;
  }

  // A new value at the top of the stack, to be filled in place; value() has
  // made room for it (a container's children come and go above that room).
  VXNode& new_value() {
    VXNode& v = values.data[values.size++];
    v = VXNode();
    return v;
  }

  u64 value(u64 p) {
    if (!make_room(values)) return fail(p), kFail;
    if (p >= e) {
      VXNode& v = new_value();
      v.type = VXNodeType::value;
      v.value_type = VXValueType::null;
      return p;
    }
    const char c = t[p];
    if (c == '"') return string(p);
    if (c == '{' || c == '[' || (c == '!' && p + 1 < e && t[p + 1] == '[')) {
      // The children go onto the stack first; the container follows them
      // once they have moved into the arena.
      VXNode v;
      if (c == '{')
        p = node(p, v);
      else if (c == '[')
        p = list(p, v, false);
      else
        p = list(p + 1, v, true);
      if (p == kFail) return kFail;
      new_value() = v;
      return p;
    }
    if ((c == '.' || c == '!') && p + 2 < e && t[p + 1] == c && t[p + 2] == c) {
      interpret_bare(new_value(), t + p, 3);
      return p + 3;
    }
    if ((u8)(c - '0') < 10 || c == '-') {
      // Most bare values are numbers: read one straight away when it ends
      // where the bare value ends; anything else takes the general path.
      f64 number;
      const char* stop = read_decimal(t + p, t + e, &number);
      if (stop && (stop == t + e || (kClasses.of[(u8)*stop] & kEndsBare))) {
        VXNode& v = new_value();
        v.type = VXNodeType::value;
        v.value_type = VXValueType::number;
        v.number = number;
        return (u64)(stop - t);
      }
    }
    const u64 start = p;
    while (p < e && !(kClasses.of[(u8)t[p]] & kEndsBare)) ++p;
    interpret_bare(new_value(), t + start, p - start);
    return p;
  }

  // A string value; its opening quote at p.
  u64 string(u64 p) {
    const u64 open = p;
    ++p;
    u64 start, length;
    if (p + 1 < e && t[p] == '"' && t[p + 1] == '"') {
      // Triple quotes: the text runs to the next three quotes in a row.
      start = p + 2;
      p = start;
      for (;;) {
        p = find_quote(p);
        if (p + 3 > e) return fail(open), kFail;
        if (t[p + 1] == '"' && t[p + 2] == '"') break;
        ++p;
      }
      length = p - start;
      p += 3;
    } else {
      start = p;
      p = find_quote(p);
      if (p >= e) return fail(open), kFail;
      length = p - start;
      ++p;
    }
    if (length >= 0xFFFFFFFFull) return fail(open), kFail;
    char* copy = (char*)arena.allocate((u32)length + 1, 1, __FILE__, "parse_value", __LINE__);
    if (!copy) return fail(open), kFail;
    copy_bytes(copy, t + start, length);
    copy[length] = 0;
    VXNode& v = new_value();
    v.type = VXNodeType::value;
    v.value_type = VXValueType::string;
    v.string = copy;
    v.length = (u32)length;
    return p;
  }

  // The whole text: a list, a node, or pairs up to the end. Whatever follows
  // a root list or node is not read.
  bool document(VXNode& root) {
    const u64 p = skip(byte_order_mark(t, e));
    if (p < e && t[p] == '[') return list(p, root, false) != kFail;
    if (p < e && t[p] == '{') return node(p, root) != kFail;
    const u64 end_of_pairs = pairs(p, -1);
    return end_of_pairs != kFail && close(root, VXNodeType::node, 0, 0, end_of_pairs);
  }
};

}  // namespace

const VXASTNode& vx_sentinel() {
  static const VXASTNode sentinel = {VXASTNodeType::none, VXTokenType::unknown, 0, -1, -1, -1, -1, -1, 0,
                                     nullptr};
  return sentinel;
}

const VXNode& vx_empty_node() {
  static const VXNode node{};
  return node;
}

bool VXNode::get_boolean() const {
  VX_ASSERT(is_value());
  VX_ASSERT(value_type == VXValueType::boolean);
  return boolean != 0;
}

f64 VXNode::get_number() const {
  VX_ASSERT(is_value());
  VX_ASSERT(value_type == VXValueType::number);
  return number;
}

const char* VXNode::get_string() const {
  VX_ASSERT(is_value());
  VX_ASSERT(value_type == VXValueType::string);
  return string;
}

const VXNode& VXNode::child(u32 index) const {
  VX_ASSERT(is_node() || is_list());
  VX_ASSERT(index < length);
  return items[index];
}

const VXNode& VXNode::get(ID32 hash) const {
  VX_ASSERT(is_node());
  const VXKey* k = keys();
  if (length <= kLinearKeys) {
    for (u32 i = length; i-- > 0;)
      if (hash_of(k[i]) == hash) return items[i];
    return vx_empty_node();
  }
  const u32* index = (const u32*)(k + length);
  const u32 mask = index_capacity(length) - 1;
  for (u32 s = index_slot(hash, mask); index[s]; s = (s + 1) & mask)
    if (k[index[s] - 1].hash == hash) return items[index[s] - 1];
  return vx_empty_node();
}

const VXNode& VXNode::get(const char* key) const {
  VX_ASSERT(is_node());
  VX_ASSERT(key != nullptr);
  return get(fnv1a32(key, std::strlen(key)));
}

const char* VXNode::key_text(u32 index, int* key_length) const {
  VX_ASSERT(is_node() && index < length);
  const VXKey& k = keys()[index];
  if (key_length) *key_length = (int)k.length;
  return k.text;
}

ID32 VXNode::key_hash(u32 index) const {
  VX_ASSERT(is_node() && index < length);
  return hash_of(keys()[index]);
}

u64 vx_invalid_utf8(const char* text, u64 length) {
  const u8* b = (const u8*)text;
  u64 p = 0;
  while (p < length) {
    // Runs of ASCII go eight bytes at a time.
    while (p + 8 <= length) {
      u64 word;
      std::memcpy(&word, b + p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= length) break;
    if (b[p] < 0x80) {
      ++p;
      continue;
    }
    const u32 n = utf8_length(b + p, length - p);
    if (n == 1) return p;
    p += n;
  }
  return length;
}

void vx_locate(const char* text, u64 length, u64 offset, i64* line, i64* column) {
  i64 l = 1, c = 1;
  if (text) {
    const u64 stop = offset < length ? offset : length;
    // As in the readers, the first character after a byte-order mark is in column 1.
    const u64 mark = byte_order_mark(text, length);
    for (u64 p = stop >= mark ? mark : 0; p < stop;) {
      if (line_end_at(text, p, length)) {
        ++l;
        c = 1;
        ++p;
        continue;
      }
      p += (u8)text[p] < 0x80 ? 1 : utf8_length((const u8*)text + p, length - p);
      ++c;
    }
  }
  if (line) *line = l;
  if (column) *column = c;
}

void vx_tokenize(const char* text, u64 length, vx::Array<VXASTNode>& ast, vx::Array<VXError>& errors) {
  static const char kNothing = 0;
  if (!text) text = &kNothing;
  Tokenizer t(text, text_end(text, length), ast, errors);
  t.document();
}

VXDocument::VXDocument(ID32 name, const char* input, u64 size)
    : length(size),
      errors(vx::memory::default_allocator()),
      _syntax(vx::memory::default_allocator()) {
  (void)name;
  static const char kNothing = 0;
  text = input ? input : &kNothing;  // no text reads like the empty text
  end = text_end(text, size);
  vx::Allocator& backing = vx::memory::default_allocator();
  void* mem = backing.allocate(sizeof(Arena), alignof(Arena), __FILE__, "vx_parse", __LINE__);
  u64 stop = 0;
  if (mem) {
    Arena* a = new (mem) Arena(backing);
    arena = a;
    Reader r(text, end, *a);
    if (r.document(root)) return;
    stop = r.stop;
  }
  // The text is faulty (or memory ran out): no tree, and the tokenizer names
  // every problem with its position.
  drop_tree();
  vx_tokenize(text, end, _syntax, errors);
  _has_syntax = true;
  if (errors.size == 0) {
    // The tokenizer saw nothing wrong, so the reader stopped for want of
    // memory: report the token where it stopped.
    const VXASTNode* at = &vx_sentinel();
    for (u32 i = 0; i < _syntax.size; ++i)
      if ((u64)_syntax.data[i].offset + (u64)_syntax.data[i].length >= stop) {
        at = &_syntax.data[i];
        break;
      }
    VXError e;
    e.type = VXErrorType::unexpected;
    e.expected = at->token;
    e.expected_alt = VXTokenType::unknown;
    e.line = at->line < 1 ? 1 : at->line;
    e.column = at->column < 1 ? 1 : at->column;
    vx::array::push_back(errors, e);
  }
}

VXDocument::~VXDocument() { release(); }

void VXDocument::drop_tree() {
  root = VXNode();
  if (arena) {
    vx::Allocator& backing = vx::memory::default_allocator();
    arena->~Allocator();
    backing.deallocate(arena);
    arena = nullptr;
  }
}

void VXDocument::release() {
  drop_tree();
  vx::array::set_capacity(_syntax, 0);
  vx::array::set_capacity(errors, 0);
  // The text may go away after this: syntax() has nothing left to read.
  _has_syntax = false;
  text = nullptr;
  end = 0;
}

const vx::Array<VXASTNode>& VXDocument::syntax() const {
  if (!_has_syntax && text) {
    vx::Array<VXError> ignored(vx::memory::default_allocator());
    vx_tokenize(text, end, _syntax, ignored);
    _has_syntax = true;
  }
  return _syntax;
}

const char* vx_token_name(VXTokenType token) {
  switch ((i32)token) {
    case '\t': return "tab";
    case '\n': return "new line";
    case '\r': return "new line (cr)";
    case ' ': return "space";
    case '!': return "'!'";
    case '"': return "'\"'";
    case ',': return "','";
    case '.': return "'.'";
    case '/': return "comment";
    case ':': return "':'";
    case '=': return "'='";
    case '[': return "'['";
    case ']': return "']'";
    case '{': return "'{'";
    case '}': return "'}'";
    case -2: return "end of file";
    case -1: return "error";
    default: return "unknown";
  }
}

u32 vx_format_error(const char* source, const VXError& e, char* out, u32 capacity) {
  if (!out || capacity == 0) return 0;
  const char* src = source ? source : "";
  const long long l = (long long)e.line, c = (long long)e.column;
  const int kind = (int)e.type;
  int n;
  switch (e.type) {
    case VXErrorType::expected_token:
      if (e.expected_alt != VXTokenType::unknown)
        n = std::snprintf(out, capacity, "%s line %lld:%lld Expected token %s or %s! (error %d)", src, l, c,
                          vx_token_name(e.expected), vx_token_name(e.expected_alt), kind);
      else
        n = std::snprintf(out, capacity, "%s line %lld:%lld Expected token %s! (error %d)", src, l, c,
                          vx_token_name(e.expected), kind);
      break;
    case VXErrorType::unexpected:
      n = std::snprintf(out, capacity, "%s line %lld:%lld Unexpected %s! (error %d)", src, l, c,
                        vx_token_name(e.expected), kind);
      break;
    case VXErrorType::expected_whitespace:
      n = std::snprintf(out, capacity, "%s line %lld:%lld Expected whitespace here! (error %d)", src, l, c, kind);
      break;
    case VXErrorType::expected_comment:
      n = std::snprintf(out, capacity, "%s line %lld:%lld Expected a comment here! (error %d)", src, l, c, kind);
      break;
    case VXErrorType::expected_separator:
      n = std::snprintf(out, capacity, "%s line %lld:%lld Expected a separator here! (error %d)", src, l, c, kind);
      break;
    case VXErrorType::expected_key:
      n = std::snprintf(out, capacity, "%s line %lld:%lld Expected a key here! (error %d)", src, l, c, kind);
      break;
    case VXErrorType::unexpected_eof:
      n = std::snprintf(out, capacity, "%s line %lld:%lld Unexpected end of file! (error %d)", src, l, c, kind);
      break;
    default:
      n = std::snprintf(out, capacity, "%s line %lld:%lld Unknown error! (error %d)", src, l, c, kind);
      break;
  }
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  return (u32)n < capacity ? (u32)n : capacity - 1;
}

}  // namespace vexa

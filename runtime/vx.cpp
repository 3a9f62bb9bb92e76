// Reader of the `vx` text format: tokenizer, tree builder, node access.

#include "vx.h"

#include "vx/memory.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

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

// Bytes of the sequence a lead byte starts.
inline u32 seq_len(u8 b) {
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 1;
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
    uintptr_t p = vx::align_forward(_cursor, align);
    if (!_cursor || p + size > _end || p + size < p) {
      const u64 need = (u64)size + align + 16;
      u64 chunk_size = need > _next ? need : _next;
      if (_next < kMaxChunk) _next *= 2;
      if (chunk_size > 0xFFFFFFFFull) return nullptr;
      u8* chunk = (u8*)_backing->allocate((u32)chunk_size, 16, __FILE__, "parse_value", __LINE__);
      if (!chunk) return nullptr;
      *(void**)chunk = _chunks;
      _chunks = chunk;
      _cursor = (uintptr_t)chunk + 16;
      _end = (uintptr_t)chunk + chunk_size;
      p = vx::align_forward(_cursor, align);
    }
    _cursor = p + size;
    return (void*)p;
  }
  void deallocate(void*) override {}
  u32 allocated_size(void*) override { return vx::kNotTracked; }
  u32 usable_size(void*) override { return vx::kNotTracked; }
  u32 total_allocated() override { return vx::kNotTracked; }

 private:
  static constexpr u64 kMaxChunk = 1u << 20;
  vx::Allocator* _backing;
  void* _chunks = nullptr;
  uintptr_t _cursor = 0;
  uintptr_t _end = 0;
  u64 _next = 4096;
};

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

  // Decodes the code point at byte offset p (never reading at or past `end`).
  i32 decode(u64 p, u32* len) const {
    if (p >= end) {
      *len = 0;
      return kEof;
    }
    const u8 b = (u8)text[p];
    if (b < 0x80) {
      *len = 1;
      return b;
    }
    u32 n = seq_len(b);
    if (n > end - p) n = (u32)(end - p);
    *len = n;
    i32 v;
    switch (seq_len(b)) {
      case 2: v = b & 0x1F; break;
      case 3: v = b & 0x0F; break;
      case 4: v = b & 0x07; break;
      default: return b;
    }
    for (u32 i = 1; i < n; ++i) v = (v << 6) | ((u8)text[p + i] & 0x3F);
    // An overlong or cut-off sequence never stands for an ASCII character:
    // a delimiter or a blank is only ever its own single byte.
    return v < 0x80 ? 0xFFFD : v;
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
    while (!at_end() && cur != '\n') consume();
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

// Decimal number text: an optional `-`, digits with at most one `.`, at most
// 17 significant digits, an optional exponent (`e`/`E`, optional sign,
// digits). Converted with from_chars, which never depends on the locale.
bool parse_decimal(const char* p, u64 n, f64* out) {
  if (n == 0) return false;
  u64 i = 0;
  if (p[0] == '-') ++i;
  bool dot = false;
  int mantissa_digits = 0;
  int significant = 0;
  bool nonzero = false;
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++mantissa_digits;
    if (c != '0') nonzero = true;
    if (nonzero && ++significant > 17) return false;
  }
  if (mantissa_digits == 0) return false;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < n && (p[i] == '-' || p[i] == '+')) ++i;
    u64 digits = 0;
    for (; i < n; ++i) {
      if (p[i] < '0' || p[i] > '9') return false;
      ++digits;
    }
    if (digits == 0) return false;
  }
  if (i != n) return false;
  f64 v = 0;
  const std::from_chars_result r = std::from_chars(p, p + n, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != p + n) return false;
  *out = v;
  return true;
}

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool starts_with(const char* p, u64 n, const char* word, u64 wn) {
  return n >= wn && std::memcmp(p, word, wn) == 0;
}

struct Builder {
  const vx::Array<VXASTNode>& ast;
  vx::Array<VXError>& errors;
  i64 cursor = -1;
  bool failed = false;
  i64 ahead_of = -2;  // the cursor for which `ahead` was found
  i64 ahead = 0;      // index of the first significant node after it, or ast.size

  i64 significant_after_cursor() {
    if (ahead_of != cursor) {
      i64 i = cursor + 1;
      while (i < (i64)ast.size &&
             (ast.data[i].type == VXASTNodeType::whitespace || ast.data[i].type == VXASTNodeType::comment))
        ++i;
      ahead = i;
      ahead_of = cursor;
    }
    return ahead;
  }
  const VXASTNode& peek() {
    const i64 i = significant_after_cursor();
    return i < (i64)ast.size ? ast.data[i] : vx_sentinel();
  }
  void next() { cursor = significant_after_cursor(); }

  // A syntax node where the structure does not allow it. The tokenizer reports
  // every such text itself; this keeps a malformed stream from going further.
  bool fail(const VXASTNode& at) {
    if (!failed) {
      VXError e;
      e.type = VXErrorType::unexpected;
      e.expected = at.token;
      e.expected_alt = VXTokenType::unknown;
      e.line = at.line;
      e.column = at.column;
      vx::array::push_back(errors, e);
    }
    failed = true;
    return false;
  }

  static bool is(const VXASTNode& n, VXASTNodeType type, VXTokenType token) {
    return n.type == type && n.token == token;
  }

  bool node(VXNode& into) {
    const VXASTNode& open = peek();
    if (!is(open, VXASTNodeType::node_pin, VXTokenType::open_node)) return fail(open);
    next();
    into.type = VXNodeType::node;
    into.ast_index = cursor;
    if (!pairs(into)) return false;
    const VXASTNode& close = peek();
    if (!is(close, VXASTNodeType::node_pin, VXTokenType::close_node)) return fail(close);
    next();
    return true;
  }

  bool list(VXNode& into) {
    const VXASTNode& open = peek();
    if (!is(open, VXASTNodeType::list_pin, VXTokenType::open_list)) return fail(open);
    next();
    into.type = VXNodeType::list;
    into.ast_index = cursor;
    into.some = ast.data[cursor].flag;
    for (;;) {
      const VXASTNode& n = peek();
      if (is(n, VXASTNodeType::list_pin, VXTokenType::close_list)) break;
      if (n.type == VXASTNodeType::none) return fail(n);
      if (!value(into)) return false;
    }
    next();
    return true;
  }

  bool pairs(VXNode& into) {
    into.type = VXNodeType::node;
    for (;;) {
      const VXASTNode& k = peek();
      if (k.type != VXASTNodeType::key) break;
      next();
      vx::array::push_back(into.keys, cursor);
      vx::hash::set(into.key_map, (u64)k.hash, into.keys.size - 1);
      const VXASTNode& sep = peek();
      if (sep.type != VXASTNodeType::separator) return fail(sep);
      next();
      if (!value(into)) return false;
    }
    return true;
  }

  bool value(VXNode& parent) {
    const VXASTNode& n = peek();
    if (n.type != VXASTNodeType::value && n.type != VXASTNodeType::node_pin &&
        n.type != VXASTNodeType::list_pin)
      return fail(n);
    vx::Allocator& a = *parent.allocator;
    void* mem = a.allocate(sizeof(VXNode), alignof(VXNode), __FILE__, "parse_value", __LINE__);
    if (!mem) return fail(n);
    VXNode* child = new (mem) VXNode(a, parent.ast);
    vx::array::push_back(parent.children, child);
    bool ok = true;
    if (n.type == VXASTNodeType::node_pin) {
      ok = node(*child);
    } else if (n.type == VXASTNodeType::list_pin) {
      ok = list(*child);
    } else {
      next();
      child->type = VXNodeType::value;
      child->ast_index = cursor;
      ok = interpret(*child, ast.data[cursor]);
    }
    if (!ok) return false;
    if (peek().type == VXASTNodeType::separator) next();
    return true;
  }

  bool interpret(VXNode& v, const VXASTNode& n) {
    const char* p = n.text;
    const u64 len = (u64)n.length;
    if (n.token == VXTokenType::quote) {
      if (len >= 0xFFFFFFFFull) return fail(n);
      char* copy = (char*)v.allocator->allocate((u32)len + 1, 1, __FILE__, "parse_value", __LINE__);
      if (!copy) return fail(n);
      if (len) std::memcpy(copy, p, len);
      copy[len] = 0;
      v.value_type = VXValueType::string;
      v.string = copy;
      v.length = len;
      return true;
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
    } else if (len >= 4 && p[0] == '0' && p[1] == 'x') {
      // Hexadecimal: digits after `0x` up to the first other byte, within the
      // node's text; no digit at all reads 0, beyond the i64 range reads null.
      i64 h = 0;
      v.value_type = VXValueType::number;
      if (is_hex_digit(p[2])) {
        const std::from_chars_result r = std::from_chars(p + 2, p + len, h, 16);
        if (r.ec == std::errc::result_out_of_range) {
          v.value_type = VXValueType::null;
          return true;
        }
      }
      v.number = (f64)h;
    } else {
      f64 d = 0;
      if (parse_decimal(p, len, &d)) {
        v.value_type = VXValueType::number;
        v.number = d;
      } else {
        v.value_type = VXValueType::null;
      }
    }
    return true;
  }
};

}  // namespace

const VXASTNode& vx_sentinel() {
  static const VXASTNode sentinel = {VXASTNodeType::none, VXTokenType::unknown, 0, -1, -1, -1, -1, -1, 0,
                                     nullptr};
  return sentinel;
}

const VXNode& vx_empty_node() {
  // Never destroyed: it may be handed out until the very end of the process.
  alignas(VXNode) static unsigned char storage[sizeof(VXNode)];
  static const VXNode* node = new (storage) VXNode();
  return *node;
}

VXNode::VXNode(vx::Allocator& owner, const vx::Array<VXASTNode>* syntax)
    : ast(syntax),
      keys(owner),
      key_map(owner),
      children(owner),
      allocator(&owner) {}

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
  VX_ASSERT(index < children.size);
  return *children.data[index];
}

const VXNode& VXNode::get(ID32 hash) const {
  VX_ASSERT(is_node());
  const u32 pos = vx::hash::get(key_map, (u64)hash, 0xFFFFFFFFu);
  if (pos >= children.size) return vx_empty_node();
  return *children.data[pos];
}

const VXNode& VXNode::get(const char* key) const {
  VX_ASSERT(is_node());
  VX_ASSERT(key != nullptr);
  return get(fnv1a32(key, std::strlen(key)));
}

const char* VXNode::key_text(u32 index, int* key_length) const {
  VX_ASSERT(index < keys.size && ast != nullptr);
  const VXASTNode& k = ast->data[keys.data[index]];
  if (key_length) *key_length = (int)k.length;
  return k.text;
}

ID32 VXNode::key_hash(u32 index) const {
  VX_ASSERT(index < keys.size && ast != nullptr);
  return ast->data[keys.data[index]].hash;
}

void VXNode::release(bool self) {
  if (type == VXNodeType::node || type == VXNodeType::list) {
    for (u32 i = 0; i < children.size; ++i) children.data[i]->release(true);
    vx::array::clear(children);
  }
  if (value_type == VXValueType::string && string) {
    allocator->deallocate(string);
    string = nullptr;
    length = 0;
  }
  if (self) {
    vx::Allocator* owner = allocator;
    this->~VXNode();
    owner->deallocate(this);
  }
}

VXDocument::VXDocument(ID32 name, const char* text, u64 size)
    : length(size),
      root(vx::memory::default_allocator(), &ast),
      ast(vx::memory::default_allocator()),
      errors(vx::memory::default_allocator()) {
  (void)name;
  // The tree lives in the document's own arena.
  vx::Allocator& backing = vx::memory::default_allocator();
  void* mem = backing.allocate(sizeof(Arena), alignof(Arena), __FILE__, "vx_parse", __LINE__);
  if (mem) {
    arena = new (mem) Arena(backing);
    root.allocator = arena;
    root.keys.allocator = arena;
    root.children.allocator = arena;
    root.key_map._buckets.allocator = arena;
    root.key_map._entries.allocator = arena;
  }
  static const char kNothing = 0;
  if (!text) text = &kNothing;  // no text reads like the empty text
  // The text ends at `size` bytes or at a NUL met at a code point boundary.
  u64 end = 0;
  while (end < size && text[end] != 0) end += seq_len((u8)text[end]);
  if (end > size) end = size;

  // Room for about one syntax node per two bytes up front: typical text
  // needs fewer, so the array rarely has to be copied while it grows, and
  // the part never written is never touched.
  const u64 estimate = end / 2 + 16;
  vx::array::reserve(ast, (u32)(estimate < kMaxSyntaxNodes ? estimate : kMaxSyntaxNodes));
  Tokenizer t(text, end, ast, errors);
  t.document();

  if (errors.size != 0) return;
  Builder b{ast, errors};
  const VXASTNode& first = b.peek();
  bool ok;
  if (first.type == VXASTNodeType::list_pin) {
    ok = b.list(root);
  } else if (first.type == VXASTNodeType::node_pin) {
    ok = b.node(root);
  } else {
    root.ast_index = -1;
    ok = b.pairs(root);
    if (ok && b.peek().type != VXASTNodeType::none) ok = b.fail(b.peek());
  }
  if (!ok) {
    root.release(false);
    vx::array::set_capacity(root.keys, 0);
    vx::hash::clear(root.key_map);
    root.type = VXNodeType::empty;
    root.ast_index = -1;
    root.some = 0;
  }
}

VXDocument::~VXDocument() { release(); }

void VXDocument::release() {
  // Everything below the root came from the arena, which goes back whole;
  // only without one does the tree have to be walked.
  if (arena)
    vx::array::clear(root.children);
  else
    root.release(false);
  vx::array::set_capacity(root.keys, 0);
  vx::array::set_capacity(root.children, 0);
  vx::array::set_capacity(root.key_map._buckets, 0);
  vx::array::set_capacity(root.key_map._entries, 0);
  root.type = VXNodeType::empty;
  root.ast_index = -1;
  root.some = 0;
  vx::array::set_capacity(ast, 0);
  vx::array::set_capacity(errors, 0);
  if (arena) {
    vx::Allocator& backing = vx::memory::default_allocator();
    arena->~Allocator();
    backing.deallocate(arena);
    arena = nullptr;
    root.allocator = &backing;
    root.keys.allocator = &backing;
    root.children.allocator = &backing;
    root.key_map._buckets.allocator = &backing;
    root.key_map._entries.allocator = &backing;
  }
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

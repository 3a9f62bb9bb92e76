// Fuzz target: the `vx` reader on arbitrary bytes. Parsing must never crash,
// read outside the input or hang, and its results must hold together: every
// syntax node lies inside the input, a document without errors has a tree,
// and a document with errors has none. The tree reader and the tokenizer must
// agree: the reader accepts a text exactly when the tokenizer finds no error,
// and its tree is the one the tokenizer's syntax nodes describe. Bytes that
// are not UTF-8 never join a comment to the line after it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "vx.h"
#include "vx/memory.h"

namespace {

const uint8_t* g_input = nullptr;
size_t g_input_size = 0;

// Stops at a broken promise, naming the line of the check and the input.
void check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "vx_reader: check at line %d failed on %zu bytes:\n", line, g_input_size);
  for (size_t i = 0; i < g_input_size; ++i) {
    const uint8_t c = g_input[i];
    if (c >= 32 && c < 127 && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X", c);
  }
  std::fputc('\n', stderr);
  std::abort();
}

// Visits every node and value the way callers read them.
u64 walk(const vexa::VXNode& n, int depth) {
  check(depth < 10000);
  u64 seen = 1;
  if (n.is_node()) {
    n.each([&](int, const char* key, int key_length, vexa::ID32 hash, const vexa::VXNode& v) {
      check(key != nullptr && key_length >= 0);
      check(vexa::hash32(key, (size_t)key_length) == hash);
      check(n.get(hash).type != vexa::VXNodeType::empty);
      seen += walk(v, depth + 1);
    });
  } else if (n.is_list()) {
    n.each([&](int, const vexa::VXNode& v) { seen += walk(v, depth + 1); });
  } else if (n.is_string()) {
    check(std::strlen(n.get_string()) <= n.length);
  } else if (n.is_number()) {
    seen += n.get_number() == n.get_number() ? 0 : 1;
  } else if (n.is_boolean()) {
    seen += n.get_boolean();
  }
  return seen;
}

// Canonical text of a tree: keys and strings with their lengths, numbers in
// hexadecimal floating point, so equal texts mean equal trees.
void dump(const vexa::VXNode& n, std::string& out) {
  char b[64];
  if (n.is_node()) {
    out += '{';
    n.each([&](int, const char* key, int key_length, vexa::ID32, const vexa::VXNode& v) {
      std::snprintf(b, sizeof b, "%d:", key_length);
      out += b;
      out.append(key, (size_t)key_length);
      out += '=';
      dump(v, out);
      out += ',';
    });
    out += '}';
  } else if (n.is_list()) {
    out += n.some ? "![" : "[";
    n.each([&](int, const vexa::VXNode& v) {
      dump(v, out);
      out += ',';
    });
    out += ']';
  } else if (n.is_string()) {
    std::snprintf(b, sizeof b, "s%u:", (unsigned)n.length);
    out += b;
    out.append(n.get_string(), n.length);
  } else if (n.is_number()) {
    std::snprintf(b, sizeof b, "%a", n.get_number());
    out += b;
  } else if (n.is_boolean()) {
    out += n.get_boolean() ? "true" : "false";
  } else if (n.is_none()) {
    out += "none";
  } else {
    out += n.is_null() ? "null" : "?";
  }
}

// The tree that a stream of syntax nodes describes, in the form of dump():
// pairs are key, separator, value; each value may be followed by one
// separator; whitespace and comments are passed over. A bare value's meaning
// is read by parsing it alone inside brackets.
struct SyntaxTree {
  const vx::Array<vexa::VXASTNode>& ast;
  u32 i = 0;

  const vexa::VXASTNode* peek() {
    while (i < ast.size && (ast[i].type == vexa::VXASTNodeType::whitespace ||
                            ast[i].type == vexa::VXASTNodeType::comment))
      ++i;
    return i < ast.size ? &ast[i] : nullptr;
  }
  bool is(vexa::VXASTNodeType type, vexa::VXTokenType token) {
    const vexa::VXASTNode* n = peek();
    return n && n->type == type && n->token == token;
  }
  bool node(std::string& out) {
    if (!is(vexa::VXASTNodeType::node_pin, vexa::VXTokenType::open_node)) return false;
    ++i;
    out += '{';
    if (!pairs(out) || !is(vexa::VXASTNodeType::node_pin, vexa::VXTokenType::close_node)) return false;
    ++i;
    out += '}';
    return true;
  }
  bool list(std::string& out) {
    if (!is(vexa::VXASTNodeType::list_pin, vexa::VXTokenType::open_list)) return false;
    out += peek()->flag ? "![" : "[";
    ++i;
    while (!is(vexa::VXASTNodeType::list_pin, vexa::VXTokenType::close_list)) {
      if (!peek() || !value(out)) return false;
      out += ',';
    }
    ++i;
    out += ']';
    return true;
  }
  bool pairs(std::string& out) {
    while (peek() && peek()->type == vexa::VXASTNodeType::key) {
      const vexa::VXASTNode& k = *peek();
      ++i;
      char b[32];
      std::snprintf(b, sizeof b, "%d:", (int)k.length);
      out += b;
      out.append(k.text, (size_t)k.length);
      out += '=';
      if (!peek() || peek()->type != vexa::VXASTNodeType::separator) return false;
      ++i;
      if (!value(out)) return false;
      out += ',';
    }
    return true;
  }
  bool value(std::string& out) {
    const vexa::VXASTNode* n = peek();
    if (!n) return false;
    if (n->type == vexa::VXASTNodeType::node_pin) {
      if (!node(out)) return false;
    } else if (n->type == vexa::VXASTNodeType::list_pin) {
      if (!list(out)) return false;
    } else if (n->type == vexa::VXASTNodeType::value) {
      ++i;
      if (n->token == vexa::VXTokenType::quote) {
        char b[32];
        std::snprintf(b, sizeof b, "s%u:", (unsigned)n->length);
        out += b;
        out.append(n->text, (size_t)n->length);
      } else {
        const std::string alone = "[" + std::string(n->text, (size_t)n->length) + "]";
        vexa::VXDocument d = vexa::vx_parse(0, alone.data(), alone.size());
        check(d.ok() && d.root.is_list() && d.root.size() <= 1);
        if (d.root.size() == 1) {
          check(d.root.child(0).is_value());
          dump(d.root.child(0), out);
        } else {
          out += "null";
        }
      }
    } else {
      return false;
    }
    if (peek() && peek()->type == vexa::VXASTNodeType::separator) ++i;
    return true;
  }
  bool document(std::string& out) {
    const vexa::VXASTNode* first = peek();
    if (first && first->type == vexa::VXASTNodeType::list_pin) return list(out);
    if (first && first->type == vexa::VXASTNodeType::node_pin) return node(out);
    out += '{';
    if (!pairs(out) || peek()) return false;
    out += '}';
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
  g_input = data;
  g_input_size = size;
  vexa::VXDocument doc = vexa::vx_parse(0, (const char*)data, size);
  for (u32 i = 0; i < doc.syntax().size; ++i) {
    const vexa::VXASTNode& a = doc.syntax()[i];
    check(a.offset >= 0 && a.length >= 0 && (u64)(a.offset + a.length) <= size);
    check(a.line >= 1 && a.column >= 1);
    check(a.hash == vexa::hash32((const char*)data + a.offset, (size_t)a.length));
    if (a.type == vexa::VXASTNodeType::comment) {
      // A comment ends at its line end, whatever bytes it holds: it holds no
      // line feed, and a carriage return only as the first half of a CRLF.
      for (i64 k = 0; k < a.length; ++k) {
        const uint8_t c = data[a.offset + k];
        check(c != '\n');
        if (c == '\r') check(k + 1 == a.length && (size_t)(a.offset + k + 1) < size && data[a.offset + k + 1] == '\n');
      }
    }
  }
  vx::Array<vexa::VXASTNode> tokens(vx::memory::default_allocator());
  vx::Array<vexa::VXError> token_errors(vx::memory::default_allocator());
  vexa::vx_tokenize((const char*)data, size, tokens, token_errors);
  check(tokens.size == doc.syntax().size);
  if (doc.ok()) {
    check(!doc.root.is_empty());
    walk(doc.root, 0);
    check(token_errors.size == 0);
    std::string tree, described;
    dump(doc.root, tree);
    check(SyntaxTree{tokens}.document(described));
    check(tree == described);
  } else {
    check(token_errors.size == doc.errors.size);
    for (u32 i = 0; i < doc.errors.size; ++i) {
      const vexa::VXError& a = token_errors[i];
      const vexa::VXError& b = doc.errors[i];
      check(a.type == b.type && a.expected == b.expected && a.expected_alt == b.expected_alt &&
            a.line == b.line && a.column == b.column);
    }
    check(doc.root.is_empty());
    char message[4096];
    for (u32 i = 0; i < doc.errors.size; ++i) {
      const u32 n = vexa::vx_format_error("fuzz.vx", doc.errors[i], message, sizeof message);
      check(n < sizeof message && message[n] == 0);
    }
  }
  return 0;
}

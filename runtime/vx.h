#pragma once
// Reader of `vx`, the engine's text data format (settings files, block schemas
// and instances, asset lists and meta files, text that scripts parse).
//
// vx_parse turns UTF-8 bytes into a VXDocument in one pass that builds the
// tree directly: nodes (key/value maps), lists and values. Each node's pairs or
// elements sit side by side in one block of the document's arena, so the tree
// costs a few dozen bytes per value and no allocation of its own per token.
// Only when the text is faulty does the reader walk it a second time with the
// tokenizer, which records every problem as a VXError with its line and column.
// The reader never throws and never logs; callers inspect `errors`.
//
// The text is UTF-8, but bytes that are not (a Latin-1 letter an editor
// saved, a cut sequence) are read as themselves: a byte that begins no
// well-formed sequence is a character of its own. So a line end, a quote or
// a delimiter always ends what stands before it, strings and keys keep their
// bytes exactly, and a comment ends at its line end whatever it holds. A
// line ends at a line feed, a CRLF pair or a carriage return alone.
//
//   vexa::VXDocument doc = vexa::vx_parse(vexa::id32("settings.vx"), text, length);
//   if (vx::array::empty(doc.errors)) {
//     const vexa::VXNode& window = doc.root.get("window");
//     if (window.get("width").is_number()) ...
//   }
//
// The syntax nodes of a text (one fixed-size record per token, whitespace runs
// and comments included, with line and column) are made on demand by
// vx_tokenize or VXDocument::syntax(). Keys handed to `each` and syntax nodes
// point into the input text, so the text must outlive the document; only
// string values are copied.

#include "vx/array.h"
#include "vx/assert.h"
#include "vx/hash.h"
#include "vx/types.h"
#include "vexa.types.h"

#include <type_traits>

namespace vexa {

// Kind of a syntax node.
enum class VXASTNodeType : u8 {
  none = 0,        // the sentinel returned when looking past the last syntax node
  whitespace = 1,  // a run of one whitespace character repeated
  comment = 2,     // `//` up to, not including, the next line feed
  node_pin = 3,    // `{` or `}`
  list_pin = 4,    // `[` or `]`
  key = 5,         // a bare or quoted key
  separator = 6,   // `,`, `:` or `=`
  value = 7,       // a string, a bare value, "..." or "!!!"
};

// The character of a token (the first of a longer one). Any code point can be
// held (truncated to 16 bits); the named ones are those the grammar uses.
enum class VXTokenType : i16 {
  tab = 9,
  new_line = 10,
  carriage_return = 13,
  space = 32,
  bang = 33,
  quote = 34,
  comma = 44,
  dot = 46,
  comment = 47,
  colon = 58,
  equals = 61,
  open_list = 91,
  close_list = 93,
  open_node = 123,
  close_node = 125,
  error = -1,
  eof = -2,
  unknown = -3,  // also the token of bare keys and bare values
};

struct VXASTNode {
  VXASTNodeType type;
  VXTokenType token;
  u32 flag;      // 1 on the `[` of a list written `![`, else 0
  i64 offset;    // byte offset of the node's text from the start of the input
  i64 length;    // byte length of the text
  i64 extent;    // `{`/`[`: bytes up to just past the closing bracket; whitespace: length; else -1
  i64 line;      // 1-based
  i64 column;    // 1-based, in code points
  ID32 hash;     // FNV-1a 32 of the text bytes
  const char* text;  // into the input, not terminated
};

enum class VXErrorType : u8 {
  unknown = 0,
  expected_token = 1,       // `expected` (and `expected_alt`) is missing
  unexpected = 2,           // `expected` holds the character (or eof) that cannot stand here
  expected_whitespace = 3,
  expected_comment = 4,
  expected_separator = 5,   // the character after a key is not `,`, `:` or `=`
  expected_key = 6,         // a key starts with `,`, `:` or `=`
  unexpected_eof = 7,
};

struct VXError {
  VXErrorType type;
  VXTokenType expected;
  VXTokenType expected_alt;  // unknown (-3) when there is only one
  i64 line;
  i64 column;
};

enum class VXNodeType : u8 { empty = 0, node = 1, list = 2, value = 3 };

enum class VXValueType : u8 { unset = 0, null = 1, none = 2, boolean = 3, number = 4, string = 5 };

// A key of a node: its text inside the input (not terminated), its byte
// length and its FNV-1a 32 hash (the key's ID32). The hash is worked out when
// a lookup or a walk first needs it (0 until then; see VXNode::key_hash).
struct VXKey {
  const char* text;
  u32 length;
  ID32 hash;
};

// One node of a parsed document: a node (pairs in text order), a list or a
// value. A node or a list points at its children, which lie side by side in
// the document's arena (a node's keys right after them); a node is a plain
// view into its document and stays valid as long as the document does.
struct VXNode {
  VXNodeType type = VXNodeType::empty;
  VXValueType value_type = VXValueType::unset;
  u8 boolean = 0;
  u8 some = 0;      // 1 for a list written `![...]` (an option holding the list)
  u32 length = 0;   // string value: byte length of the copy; node or list: pairs or elements
  // One of these, by the kind: read the one that the kind names.
  union {
    f64 number = 0;        // number value (0 for the empty node)
    char* string;          // string value: NUL-terminated copy
    const VXNode* items;   // node or list: the children
  };

  bool is_node() const { return type == VXNodeType::node; }
  bool is_list() const { return type == VXNodeType::list; }
  bool is_value() const { return type == VXNodeType::value; }
  bool is_empty() const { return type == VXNodeType::empty; }
  bool is_null() const { return is_value() && value_type == VXValueType::null; }
  bool is_none() const { return is_value() && value_type == VXValueType::none; }
  bool is_boolean() const { return is_value() && value_type == VXValueType::boolean; }
  bool is_number() const { return is_value() && value_type == VXValueType::number; }
  bool is_string() const { return is_value() && value_type == VXValueType::string; }

  // Value getters; misuse is an assertion.
  bool get_boolean() const;
  f64 get_number() const;
  const char* get_string() const;

  // Number of pairs of a node or elements of a list (0 for anything else).
  u32 size() const { return is_node() || is_list() ? length : 0; }
  // The value of pair / element `index`.
  const VXNode& child(u32 index) const;
  // The value under a key (by its FNV-1a 32 hash); the shared empty node when
  // the key is missing. With a repeated key, the later value.
  const VXNode& get(const char* key) const;
  const VXNode& get(ID32 key_hash) const;
  // The key text of pair `index` (not terminated) and its byte length.
  const char* key_text(u32 index, int* key_length) const;
  ID32 key_hash(u32 index) const;

  // Over a node: f(int index, const char* key, int key_length, ID32 key_hash, const VXNode& value)
  // in key order (both pairs of a repeated key). Over a list: f(int index, const VXNode& value).
  template <typename F>
  void each(F&& f) const {
    if constexpr (std::is_invocable_v<F&, int, const char*, int, ID32, const VXNode&>) {
      VX_ASSERT(is_node());
      const VXKey* k = keys();
      for (u32 i = 0; i < length; ++i) f((int)i, k[i].text, (int)k[i].length, hash_of(k[i]), items[i]);
    } else {
      VX_ASSERT(is_list());
      for (u32 i = 0; i < length; ++i) f((int)i, items[i]);
    }
  }
  // Over a node: f(int index, const char* key, int key_length, ID32 key_hash);
  // the callable fetches the value with child(index).
  template <typename F>
  void each_key(F&& f) const {
    VX_ASSERT(is_node());
    const VXKey* k = keys();
    for (u32 i = 0; i < length; ++i) f((int)i, k[i].text, (int)k[i].length, hash_of(k[i]));
  }

  // A node's keys, one per child, stored right after the children.
  const VXKey* keys() const {
    return reinterpret_cast<const VXKey*>(reinterpret_cast<const char*>(items) + sizeof(VXNode) * length);
  }
  // A key's hash. Reading does not hash keys that nobody looks up; the first
  // lookup or walk that needs one stores it in the document (which is why a
  // document is used by one thread at a time).
  static ID32 hash_of(const VXKey& k) {
    if (k.hash == 0) const_cast<VXKey&>(k).hash = hash32(k.text, k.length);
    return k.hash;
  }
};

struct VXDocument {
  u64 length = 0;                   // the input's byte length as given
  VXNode root;                      // a built tree only when `errors` is empty
  vx::Array<VXError> errors;
  const char* text = nullptr;       // the input, not owned
  u64 end = 0;                      // where the text ends: `length` or the first NUL
  // The tree's nodes, keys and string copies come from this allocator, which
  // the document owns: it hands out memory from chunks and gives it all back
  // at once when the document is released.
  vx::Allocator* arena = nullptr;

  // Parses `text` (`length` bytes, or up to the first NUL). A UTF-8
  // byte-order mark at its start, which editors write, is no part of the
  // first key: it is skipped. `name` is the ID32 of the source name; nothing
  // in the result depends on it.
  VXDocument(ID32 name, const char* text, u64 length);
  // Releases everything (see release()).
  ~VXDocument();
  VXDocument(const VXDocument&) = delete;
  VXDocument& operator=(const VXDocument&) = delete;

  bool ok() const { return errors.size == 0; }
  // Frees the tree, the syntax nodes and the errors and lets go of the text;
  // the root becomes empty. Safe to call more than once.
  void release();
  // The syntax nodes of the text, made by the tokenizer on the first call and
  // kept until release() (none after it); the input text must still be alive.
  const vx::Array<VXASTNode>& syntax() const;

 private:
  // Frees the tree and its arena; the root becomes empty.
  void drop_tree();

  mutable vx::Array<VXASTNode> _syntax;
  mutable bool _has_syntax = false;
};

// Parses a text; the document is built in place where the caller keeps it.
inline VXDocument vx_parse(ID32 name, const char* text, u64 length) {
  return VXDocument(name, text, length);
}

// Appends the syntax nodes of a text to `ast` (every token, in text order) and
// its problems to `errors`, with their lines and columns. The text ends at
// `length` bytes or at the first NUL; a UTF-8 byte-order mark at its start is
// skipped, as VXDocument skips it (offsets still count from the first byte).
void vx_tokenize(const char* text, u64 length, vx::Array<VXASTNode>& ast, vx::Array<VXError>& errors);

// The offset of the first byte of `text` that begins no well-formed UTF-8
// sequence (a stray or overlong byte, a surrogate, a code point above
// U+10FFFF, a sequence cut short), or `length` when the text is UTF-8 whole.
u64 vx_invalid_utf8(const char* text, u64 length);

// The line and column (1-based) of byte `offset` of a text of `length`
// bytes, as an editor shows them and the tokenizer counts them between
// tokens: a line feed, a CRLF pair or a lone carriage return ends a line,
// and columns count characters as the reader steps them (after a byte-order
// mark at the start, the first character is in column 1).
void vx_locate(const char* text, u64 length, u64 offset, i64* line, i64* column);

// The sentinel syntax node (type none) and the shared empty node.
const VXASTNode& vx_sentinel();
const VXNode& vx_empty_node();

// Name of a token in error messages ("'{'", "new line", "end of file", ...).
const char* vx_token_name(VXTokenType token);
// Formats one error as "<source> line L:C <message> (error K)" into `out`
// (truncated to `capacity` - 1 bytes, always terminated); returns the length.
u32 vx_format_error(const char* source, const VXError& error, char* out, u32 capacity);

}  // namespace vexa

// Fuzz target: the `vx` reader on arbitrary bytes. Parsing must never crash,
// read outside the input or hang, and its results must hold together: every
// syntax node lies inside the input, a document without errors has a tree,
// and a document with errors has none.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vx.h"
#include "vx/memory.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
  vexa::VXDocument doc = vexa::vx_parse(0, (const char*)data, size);
  for (u32 i = 0; i < doc.syntax().size; ++i) {
    const vexa::VXASTNode& a = doc.syntax()[i];
    check(a.offset >= 0 && a.length >= 0 && (u64)(a.offset + a.length) <= size);
    check(a.line >= 1 && a.column >= 1);
    check(a.hash == vexa::hash32((const char*)data + a.offset, (size_t)a.length));
  }
  if (doc.ok()) {
    check(!doc.root.is_empty());
    walk(doc.root, 0);
  } else {
    check(doc.root.is_empty());
    char message[4096];
    for (u32 i = 0; i < doc.errors.size; ++i) {
      const u32 n = vexa::vx_format_error("fuzz.vx", doc.errors[i], message, sizeof message);
      check(n < sizeof message && message[n] == 0);
    }
  }
  return 0;
}

// Shader libraries: parsing of `EMSLMETA` files into library records, lookup
// of functions by language and of types by name, and the renderer's library
// map (define, undefine, dispatch). The parser checks every count and length
// against the file's end and refuses a damaged file whole.

#include "render/vexa.render.shader_library.h"

#include <cstring>
#include <new>

#include "render/vexa.render.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::render {

namespace {

// Passed as the label of each allocation made directly in this file, next to `__FILE__` and
// `__LINE__`.
constexpr const char* kTag = "define_emsl_library";

// Allocates and default-constructs a record. Its `vx::Array` and `vx::Hash` members hold no
// allocator of ours yet, so the readers assign them one built on the parser's allocator before the
// first insert.
template <typename T>
T* make(vx::Allocator& a) {
  void* p = a.allocate(sizeof(T), alignof(T), __FILE__, kTag, __LINE__);
  return new (p) T();
}

// Runs the destructor, then returns the memory. The records hold their texts and child records as
// raw pointers, which no destructor follows, so each `free_` function below releases those first
// and calls this last.
template <typename T>
void unmake(vx::Allocator& a, T* p) {
  if (!p) return;
  p->~T();
  a.deallocate(p);
}

// Cursor over the file with a sticky failure flag: nothing sets `ok` back to true, so one failed
// read condemns the whole parse. Texts returned by `string` belong to the caller, who must store
// them in a record or free them.
struct Parser {
  vx::Allocator& a;
  ByteReader r;
  bool ok = true;

  // Assigns and returns false in one step, so that a reader can write `return fail()` or
  // `r.read(x) || fail()`.
  bool fail() { return ok = false; }

  // A count read as signed: 0 or less is none. More items than the bytes left
  // could hold (each takes at least `min_size` bytes) marks the file damaged.
  bool count(u32& out, u32 min_size) {
    i32 n = 0;
    if (!r.read(n)) return fail();
    out = n > 0 ? (u32)n : 0;
    // The product is taken in 64 bits because it could wrap in 32: 0x20000000 items of 8 bytes
    // would come out as 0 and pass. With 40 bytes left and `min_size` 8, a count of 5 passes and 6
    // (48 bytes) fails.
    if ((u64)out * min_size > r.remaining()) return fail();
    return true;
  }
  bool word(u32& out) { return r.read(out) || fail(); }
  char* string(u32* length = nullptr) {
    u32 n = 0;
    if (!r.read(n)) return fail(), nullptr;
    char* text = r.string(a, n, 4);
    if (!text) return fail(), nullptr;
    if (length) *length = n;
    return text;
  }
  // Null means either "no text" (a zero length word, which is consumed) or a failed read, so
  // callers must look at `ok` to tell the two apart. The length is only peeked at, since `string`
  // reads the same word again.
  char* optional_string() {
    u32 n = 0;
    if (!r.peek(n)) return fail(), nullptr;
    if (n == 0) {
      r.skip(4);
      return nullptr;
    }
    return string();
  }
};

// Walks `size` entries, not the count the file announced, so a list that broke off halfway is
// released correctly. The reset leaves an empty list behind.
void free_attributes(vx::Allocator& a, ShaderAttributes& list) {
  for (u32 i = 0; i < list.size; ++i) {
    a.deallocate(list.data[i].key);
    a.deallocate(list.data[i].value);
  }
  a.deallocate(list.data);
  list = ShaderAttributes{};
}

// Reads a counted list of attributes into `out` (which then owns them, also
// when the list is damaged and false is returned).
bool read_attributes(Parser& p, ShaderAttributes& out) {
  u32 n = 0;
  // An attribute takes at least 8 bytes: the length words of its key and its value.
  if (!p.count(n, 8)) return false;
  if (n == 0) return true;
  out.data = (ShaderAttribute*)p.a.allocate(n * (u32)sizeof(ShaderAttribute), 8, __FILE__, kTag, __LINE__);
  for (u32 i = 0; i < n; ++i) {
    ShaderAttribute at;
    at.key = p.string();
    if (!at.key) return false;
    at.value = p.optional_string();
    // Stored before `ok` is tested: when the value is damaged, the key already read still belongs
    // to the list and is freed with it.
    out.data[out.size++] = at;
    if (!p.ok) return false;
  }
  return true;
}

void free_members(vx::Allocator& a, vx::Array<ShaderTypeMember>* list) {
  if (!list) return;
  for (ShaderTypeMember& m : *list) {
    a.deallocate(m.name);
    a.deallocate(m.type);
    free_attributes(a, m.attributes);
  }
  unmake(a, list);
}

// Also takes a half-read type: lists are reached through the `members` map, so a list has to be in
// the map before anything is read into it.
void free_type(vx::Allocator& a, ShaderType* type) {
  if (!type) return;
  a.deallocate(type->name);
  free_attributes(a, type->attributes);
  for (auto& e : type->members._entries) free_members(a, e.value);
  unmake(a, type);
}

void free_fields(vx::Allocator& a, vx::Array<ShaderField>* list) {
  if (!list) return;
  for (ShaderField& f : *list) {
    a.deallocate(f.type);
    a.deallocate(f.mapped_name);
    a.deallocate(f.aux_text);
    a.deallocate(f.name);
    a.deallocate(f.location_name);
  }
  unmake(a, list);
}

// Frees the fields through the map in the same way as `free_type`, and so works on a block that
// `read_block` gave up on.
void free_block(vx::Allocator& a, ShaderInputBlock* block) {
  if (!block) return;
  a.deallocate(block->name);
  a.deallocate(block->type);
  for (auto& e : block->fields._entries) free_fields(a, e.value);
  unmake(a, block);
}

void free_function(vx::Allocator& a, ShaderFunction* fn) {
  if (!fn) return;
  for (ShaderInputBlock* b : fn->blocks) free_block(a, b);
  a.deallocate(fn->source);
  unmake(a, fn);
}

void free_backend(vx::Allocator& a, ShaderBackend* backend) {
  if (!backend) return;
  for (auto& e : backend->functions._entries) free_function(a, e.value);
  unmake(a, backend);
}

// Reads name, attributes, then members grouped by kind. On damage it frees what it has built and
// returns null, so the caller has nothing to clean up for this type.
ShaderType* read_type(Parser& p) {
  auto* type = make<ShaderType>(p.a);
  type->members = vx::Hash<vx::Array<ShaderTypeMember>*>(p.a);
  type->name = p.string();
  u32 kinds = 0;
  // The `||` chain is also the reading order: each call moves the cursor, so the operands can't be
  // swapped.
  if (!type->name || !read_attributes(p, type->attributes) || !p.count(kinds, 8)) return free_type(p.a, type), nullptr;
  for (u32 k = 0; k < kinds; ++k) {
    u32 kind = 0, members = 0;
    // A member takes at least 16 bytes: two text lengths, its count word and its attribute count.
    if (!p.word(kind) || !p.count(members, 16)) return free_type(p.a, type), nullptr;
    // A kind that turns up twice in the file goes on filling its first list instead of replacing
    // it, which would lose the earlier members.
    vx::Array<ShaderTypeMember>* list = vx::hash::get(type->members, kind, nullptr);
    if (!list) {
      list = make<vx::Array<ShaderTypeMember>>(p.a);
      *list = vx::Array<ShaderTypeMember>(p.a);
      vx::hash::set(type->members, kind, list);
    }
    for (u32 m = 0; m < members; ++m) {
      // The member joins the list before it is read, so that one free path
      // releases what a damaged member holds.
      vx::array::push_back(*list, ShaderTypeMember{});
      // Taken after the push, which may move the array's storage. It stays good for this pass
      // because nothing else is pushed until the next one.
      ShaderTypeMember& member = list->data[list->size - 1];
      member.name = p.string();
      member.type = member.name ? p.string() : nullptr;
      const bool good = member.type && p.word(member.count) && read_attributes(p, member.attributes);
      if (!good) return free_type(p.a, type), nullptr;
    }
  }
  return type;
}

// Reads one input block; `library` is the id of the library being parsed and is stored in the
// block. The type text comes before the name in the file. Returns null, with the block freed, on
// damage.
ShaderInputBlock* read_block(Parser& p, ID32 library) {
  auto* block = make<ShaderInputBlock>(p.a);
  block->fields = vx::Hash<vx::Array<ShaderField>*>(p.a);
  block->library = library;
  u32 type_length = 0, name_length = 0, kinds = 0;
  block->type = p.string(&type_length);
  block->name = block->type ? p.string(&name_length) : nullptr;
  if (!block->name || !p.word(block->is_buffer) || !p.word(block->slot) || !p.count(kinds, 8))
    return free_block(p.a, block), nullptr;
  // Both ids are hashed over the length read from the file, and only once both texts are known to
  // be there.
  block->type_id = vexa::id32(block->type, type_length);
  block->name_id = vexa::id32(block->name, name_length);
  for (u32 k = 0; k < kinds; ++k) {
    u32 kind = 0, fields = 0;
    // A field takes at least 28 bytes: two words and the length words of five texts.
    if (!p.word(kind) || !p.count(fields, 28)) return free_block(p.a, block), nullptr;
    vx::Array<ShaderField>* list = vx::hash::get(block->fields, kind, nullptr);
    if (!list) {
      list = make<vx::Array<ShaderField>>(p.a);
      *list = vx::Array<ShaderField>(p.a);
      vx::hash::set(block->fields, kind, list);
    }
    for (u32 f = 0; f < fields; ++f) {
      ShaderField field;
      u32 name_len = 0;
      // Each step runs only if the one before it succeeded, so after a failure the remaining texts
      // stay null.
      bool good = p.word(field.count) && p.word(field.value);
      if (good) good = (field.type = p.string()) != nullptr;
      if (good) good = (field.mapped_name = p.string()) != nullptr;
      if (good) good = (field.aux_text = p.string()) != nullptr;
      if (good) good = (field.name = p.string(&name_len)) != nullptr;
      if (good) good = (field.location_name = p.string()) != nullptr;
      if (field.name) field.name_id = vexa::id32(field.name, name_len);
      // Pushed even when damaged, so that `free_block` finds the texts this field already holds.
      vx::array::push_back(*list, field);
      if (!good) return free_block(p.a, block), nullptr;
    }
  }
  return block;
}

// Reads name, input blocks and source text, in that order. Only the hash of the name is kept, so
// its text is freed straight away.
ShaderFunction* read_function(Parser& p, ID32 library) {
  auto* fn = make<ShaderFunction>(p.a);
  fn->blocks = vx::Array<ShaderInputBlock*>(p.a);
  u32 name_length = 0, blocks = 0;
  char* name = p.string(&name_length);
  if (!name) return free_function(p.a, fn), nullptr;
  fn->name = vexa::id32(name, name_length);
  p.a.deallocate(name);
  // A block takes at least 20 bytes: two text lengths, `is_buffer`, `slot` and the count of kinds.
  if (!p.count(blocks, 20)) return free_function(p.a, fn), nullptr;
  for (u32 b = 0; b < blocks; ++b) {
    ShaderInputBlock* block = read_block(p, library);
    if (!block) return free_function(p.a, fn), nullptr;
    vx::array::push_back(fn->blocks, block);
  }
  fn->source = p.string(&fn->source_length);
  if (!fn->source) return free_function(p.a, fn), nullptr;
  return fn;
}

}  // namespace

void free_shader_library(vx::Allocator& a, ShaderLibrary* library) {
  if (!library) return;
  for (auto& e : library->backends._entries) free_backend(a, e.value);
  for (ShaderType* t : library->types) free_type(a, t);
  unmake(a, library);
}

ShaderLibrary* parse_shader_library(vx::Allocator& a, ID32 id, const u8* bytes, u64 length) {
  // The length is tested first so that `memcmp` never reads past a short buffer. A file with the
  // magic and nothing after it is refused as well.
  if (!bytes || length <= 8 || std::memcmp(bytes, "EMSLMETA", 8) != 0) {
    vexa::log::error("vexa / render / shader library `{}` has no `EMSLMETA` magic\n", vexa::names::get_or_unknown(id));
    return nullptr;
  }
  Parser p{a, ByteReader(bytes, length)};
  p.r.skip(8);
  auto* lib = make<ShaderLibrary>(a);
  lib->id = id;
  lib->backends = vx::Hash<ShaderBackend*>(a);
  lib->types = vx::Array<ShaderType*>(a);
  u32 types = 0, backends = 0;
  // A type takes at least 12 bytes: its name length, attribute count and kind count. `good` gates
  // each later stage, so reading stops at the first damage and a single exit below cleans up.
  bool good = p.count(types, 12);
  for (u32 t = 0; good && t < types; ++t) {
    ShaderType* type = read_type(p);
    if (!type) good = false;
    else vx::array::push_back(lib->types, type);
  }
  good = good && p.count(backends, 8);
  for (u32 b = 0; good && b < backends; ++b) {
    u32 language = 0, functions = 0;
    if (!p.word(language) || !p.count(functions, 12)) {
      good = false;
      break;
    }
    ShaderBackend* backend = vx::hash::get(lib->backends, language, nullptr);
    if (backend) {
      // A later backend of the same language replaces the earlier one.
      free_backend(a, backend);
      vx::hash::remove(lib->backends, language);
    }
    backend = make<ShaderBackend>(a);
    backend->backend = language;
    backend->functions = vx::Hash<ShaderFunction*>(a);
    // In the map before its functions are read, so that `free_shader_library` also releases a
    // backend that breaks off halfway.
    vx::hash::set(lib->backends, language, backend);
    for (u32 f = 0; good && f < functions; ++f) {
      ShaderFunction* fn = read_function(p, id);
      if (!fn) {
        good = false;
        break;
      }
      // Of two functions with the same name id in one backend the later wins. The earlier is freed
      // here because `set` overwrites the last pointer to it.
      if (ShaderFunction* old = vx::hash::get(backend->functions, fn->name, nullptr)) free_function(a, old);
      vx::hash::set(backend->functions, fn->name, fn);
    }
  }
  // Bytes left over after the last backend are not counted as damage.
  if (!good) {
    vexa::log::error("vexa / render / shader library `{}` is damaged (a count or length runs past its {} bytes); "
                     "it was not defined\n",
                     vexa::names::get_or_unknown(id), length);
    free_shader_library(a, lib);
    return nullptr;
  }
  return lib;
}

// The record returned belongs to the library and goes away when that is undefined or redefined.
const ShaderFunction* shader_library_function(const ShaderLibrary* library, ID32 language, ID32 function) {
  if (!library) return nullptr;
  const ShaderBackend* backend = vx::hash::get(library->backends, language, nullptr);
  if (!backend) return nullptr;
  return vx::hash::get(backend->functions, function, nullptr);
}

// Hashes each type name on every call, in file order; types are not deduplicated, so the first
// match wins.
const ShaderType* shader_library_type(const ShaderLibrary* library, ID32 type) {
  if (!library) return nullptr;
  for (const ShaderType* t : library->types)
    if (hash32(t->name) == type) return t;
  return nullptr;
}

// Refuses an id in use before parsing, since storing over it would drop the old library without
// freeing it. A parse failure has already been logged by `parse_shader_library`.
bool define_emsl_library(Render* render, ID32 id, const u8* bytes, u64 length) {
  if (vx::hash::has(render->_libs, id)) {
    vexa::log::error("vexa / render / shader library `{}` is already defined\n", vexa::names::get_or_unknown(id));
    return false;
  }
  ShaderLibrary* lib = parse_shader_library(*render->allocator, id, bytes, length);
  if (!lib) return false;
  vx::hash::set(render->_libs, id, lib);
  vexa::log::info("vexa / render / shader library `{}`: {} types, {} languages\n", vexa::names::get_or_unknown(id),
                  lib->types.size, vx::hash::size(lib->backends));
  return true;
}

bool redefine_emsl_library(Render* render, ID32 id, const u8* bytes, u64 length) {
  // Read first: a library that cannot be read leaves the defined one in place,
  // so that the materials on it go on drawing.
  ShaderLibrary* lib = parse_shader_library(*render->allocator, id, bytes, length);
  if (!lib) {
    vexa::log::error("vexa / render / shader library `{}` was not replaced: the new one cannot be read\n",
                     vexa::names::get_or_unknown(id));
    return false;
  }
  // An id that was not defined yet is accepted too and simply defined. Otherwise pointers into the
  // old library, from `get_library` or the lookups above, end here.
  if (ShaderLibrary* old = vx::hash::get(render->_libs, id, nullptr)) free_shader_library(*render->allocator, old);
  vx::hash::set(render->_libs, id, lib);
  vexa::log::info("vexa / render / shader library `{}`: {} types, {} languages\n", vexa::names::get_or_unknown(id),
                  lib->types.size, vx::hash::size(lib->backends));
  return true;
}

bool undefine_library(Render* render, ID32 id) {
  ShaderLibrary* lib = vx::hash::get(render->_libs, id, nullptr);
  if (!lib) {
    vexa::log::error("vexa / render / shader library `{}` is not defined\n", vexa::names::get_or_unknown(id));
    return false;
  }
  // Taken out of the map before it is freed, so that the map does not hold a dead pointer.
  vx::hash::remove(render->_libs, id);
  free_shader_library(*render->allocator, lib);
  return true;
}

// Logs nothing for an unknown id; callers such as `dispatch` report it in their own words.
ShaderLibrary* get_library(Render* render, ID32 id) { return vx::hash::get(render->_libs, id, nullptr); }

// Resolves only the library; the function id goes to the device as it is, and the device's result
// is returned.
bool dispatch(Render* render, ID32 library, ID32 function, u32 x, u32 y, u32 z) {
  ShaderLibrary* lib = get_library(render, library);
  if (!lib) {
    vexa::log::error("vexa / render / dispatch / shader library `{}` is not defined\n",
                     vexa::names::get_or_unknown(library));
    return false;
  }
  return render->device->compute_dispatch(lib, function, x, y, z);
}

}  // namespace vexa::render

// Compiled blocks: the binary form of a live block and its two readers.
//
// Layout (little-endian, no alignment): magic "VAVORIRO", u32 type source,
// u32 local type, u32 N, N user handles, u32 F, F × {u32 id, u32 type,
// u32 is_array}, then per field, per instance one value record. Texts are a
// u64 length, the bytes and zero padding to a multiple of 4 counted from the
// length.
//
// The readers first walk the whole record over a copy of the cursor without
// touching any block (check_block). Only data that passes is applied, so a
// refused input leaves every block as it was, and the apply pass can step
// over records with nowhere to go by their extent.

#include <cstring>

#include "io/vexa.io.h"
#include "vexa.blocks.internal.h"
#include "vexa.bytereader.h"
#include "vexa.names.h"

namespace vexa::blocks {

using detail::position_ptr;
using detail::position_view;

namespace {

constexpr u8 kMagic[8] = {'V', 'A', 'V', 'O', 'R', 'I', 'R', 'O'};
constexpr u32 kElementIdLength = 6;

bool is_block_type(BlockFieldType t) { return t == BlockFieldType::object || t == BlockFieldType::ref; }
bool is_text_type(BlockFieldType t) {
  return t == BlockFieldType::string || t == BlockFieldType::option || t == BlockFieldType::asset ||
         t == BlockFieldType::ID32;
}
// Bytes a text of `length` takes after its length field. Kept in 64 bits: a
// length near 2^32 read from a file must not wrap to a small step.
u64 padded(u64 length) { return (length + 3) & ~u64(3); }

// ---------------------------------------------------------------------------
// Writing

// Appends with geometric growth (a plain append reserves the exact size,
// which would make writing a large block quadratic).
void put_bytes(vx::Array<u8>& out, const void* bytes, u32 n) {
  if (out.size + n > out.capacity) vx::array::grow(out, out.size + n);
  std::memcpy(out.data + out.size, bytes, n);
  out.size += n;
}
template <typename T>
void put(vx::Array<u8>& out, const T& v) {
  put_bytes(out, &v, (u32)sizeof(T));
}
void put_text(vx::Array<u8>& out, const char* text, u32 length) {
  put(out, (u64)length);
  if (length) put_bytes(out, text, length);
  static const u8 zeros[4] = {0, 0, 0, 0};
  const u32 pad = (u32)(padded(length) - length);
  if (pad) put_bytes(out, zeros, pad);
}

struct Compiler {
  vx::Array<u8>& out;
  vx::Array<BlockStruct> path;  // blocks being written, outermost first
  bool trace;
  bool ok = true;
};

bool compile_block(Compiler& c, const BlockStructData* data, int depth);

// u32 present, then the nested block whole. A handle that is not alive, that
// is already being written further up or that nests too deep is written as
// absent, with an error.
void put_nested(Compiler& c, BlockStruct handle, int depth) {
  BlocksState* s = state();
  if (handle == 0) {
    put(c.out, 0u);
    return;
  }
  bool write = s && s->blocks.valid(handle) && depth + 1 <= kMaxNestedDepth;
  for (u32 i = 0; write && i < c.path.size; ++i)
    if (c.path[i] == handle) write = false;
  if (!write) {
    vexa::log::error("vexa / blocks / compile / nested block {:#x} is not alive, nests too deep or refers back to "
                     "a block being written; written as absent\n",
                     handle);
    put(c.out, 0u);
    return;
  }
  put(c.out, 1u);
  compile_block(c, s->blocks.get(handle), depth + 1);
}

void put_value(Compiler& c, BlockFieldType type, const u8* value) {
  if (!is_text_type(type)) {
    put_bytes(c.out, value, type_size(type));
    return;
  }
  ID32 id = 0;
  std::memcpy(&id, value, 4);
  u32 length = 0;
  const char* text = id ? vexa::names::get(id, &length) : nullptr;
  put_text(c.out, text ? text : "", text ? length : 0);
}

// Modified state of an array field at a position: 1 the array changed, 2 an
// element changed, 0 nothing.
int array_modified(const BlockStructData* data, u32 field, u32 position) {
  const BlockField& f = data->fields[field];
  if (is_block_type(data->field_type[field]))
    return field_get_modified(data->handle, data->instances._handles[position], (int)field);
  const FSView* view = position_view(f, position);
  if (view->changed) return 1;
  for (u32 i = 0; i < vx::array::size(*view->modified); ++i)
    if ((*view->modified)[i]) return 2;
  return 0;
}

void put_array_edit(Compiler& c, const BlockStructData* data, u32 field, u32 position, int depth) {
  const BlockField& f = data->fields[field];
  const BlockFieldType type = data->field_type[field];
  FSView* view = position_view(f, position);
  const char* name = vexa::names::get_or_unknown(data->field_id[field]);
  const u32 count = (u32)FSView_count(view);
  put(c.out, count);
  put(c.out, view->cleared);
  put(c.out, vx::array::size(*view->removed));
  for (u32 i = 0; i < vx::array::size(*view->removed); ++i) put_text(c.out, (*view->removed)[i].id, kElementIdLength);
  vx::TempAllocator<1024> temp;
  vx::Array<u32> written(temp);
  for (u32 i = 0; i < count; ++i) {
    int m = (*view->modified)[i] ? 1 : 0;
    if (!m && is_block_type(type))
      m = field_get_element_modified(data->handle, data->instances._handles[position], (int)field, (int)i);
    if (m) vx::array::push_back(written, i);
  }
  const u32 written_count = written.size;
  if (c.trace)
    vexa::log::trace("write array  `{}` `{}` count `{}`/`{}` cleared `{}` \n", field, name, written_count, count,
                     view->cleared);
  put(c.out, written_count);
  const u64 es = view->element_size;
  for (u32 k = 0; k < written_count; ++k) {
    const u32 i = written[k];
    const ElementId id = FSView_get_element_id(view, (int)i);
    const int order = FSView_get_element_order(view, (int)i);
    if (c.trace)
      vexa::log::trace("   write element from index `{}`/`{}` order `{}` id `{}`\n", i, written_count, order,
                       std::string_view(id.id, ::strnlen(id.id, kElementIdLength)));
    put_text(c.out, id.id, kElementIdLength);
    put(c.out, order);
    const u8* value = FSView_get(view, (int)i, es);
    if (is_block_type(type)) {
      BlockStruct nested = 0;
      if (value) std::memcpy(&nested, value, 4);
      put_nested(c, nested, depth);
    } else {
      u8 zero[kMaxValueSize] = {};
      put_bytes(c.out, value ? value : zero, (u32)es);
    }
  }
}

bool compile_block(Compiler& c, const BlockStructData* data, int depth) {
  vx::array::push_back(c.path, data->handle);
  put_bytes(c.out, kMagic, 8);
  put(c.out, data->type.source);
  put(c.out, data->type.type);
  // A block type has no local type (0): only the block type is named then.
  if (data->type.type == 0) {
    vexa::log::info("vexa / blocks / compiling block `{}`\n", vexa::names::get_or_unknown(data->type.source));
  } else {
    vexa::log::info("vexa / blocks / compiling block `{}` local type `{}`\n",
                    vexa::names::get_or_unknown(data->type.source), vexa::names::get_or_unknown(data->type.type));
  }
  const u32 n = data->instances.count();
  put(c.out, n);
  for (u32 d = 1; d <= n; ++d) put(c.out, data->instances._items[d].handle);
  const u32 fields = vx::array::size(data->field_id);
  put(c.out, fields);
  for (u32 j = 0; j < fields; ++j) {
    put(c.out, data->field_id[j]);
    put(c.out, (u32)data->field_type[j]);
    put(c.out, data->fields[j].is_array ? 1u : 0u);
  }
  for (u32 j = 0; j < fields; ++j) {
    const BlockField& f = data->fields[j];
    const BlockFieldType type = data->field_type[j];
    const char* name = c.trace ? vexa::names::get_or_unknown(data->field_id[j]) : "";
    // Positions beyond a column that was not sized for its instances are
    // written as unchanged.
    const u32 sized = f.field->size < f.modified->size ? f.field->size : f.modified->size;
    const bool element_ok =
        !f.is_array || sized == 0 ||
        position_view(f, 0)->element_size == (is_block_type(type) ? 4u : type_size(type));
    for (u32 p = 1; p <= n; ++p) {
      if (p >= sized || !element_ok) {
        put(c.out, 0u);
        continue;
      }
      if (c.trace)
        vexa::log::trace("   - field `{}` type `{}` array `{}` instance `{}` modified `{}` \n", name, (u32)type,
                         f.is_array ? 1 : 0, p,
                         field_get_modified(data->handle, data->instances._handles[p], (int)j));
      if (!f.is_array && is_block_type(type)) {
        BlockStruct nested = 0;
        std::memcpy(&nested, position_ptr(f, p), 4);
        put_nested(c, nested, depth);
      } else if (!f.is_array) {
        const u32 m = (*f.modified)[p] ? 1u : 0u;
        if (c.trace) vexa::log::trace("should write primitive field `{}` `{}` = `{}`\n", j, name, m);
        put(c.out, m);
        if (m) put_value(c, type, position_ptr(f, p));
      } else {
        const u32 m = array_modified(data, j, p) != 0 ? 1u : 0u;
        if (c.trace) vexa::log::trace("should write array field `{}` `{}` = `{}`\n", j, name, m);
        put(c.out, m);
        if (m) put_array_edit(c, data, j, p, depth);
      }
    }
    if (!element_ok)
      vexa::log::error("vexa / blocks / compile / array field `{}` has an element size that does not suit its type; "
                       "written as unchanged\n",
                       vexa::names::get_or_unknown(data->field_id[j]));
  }
  c.path.size -= 1;
  return c.ok;
}

// ---------------------------------------------------------------------------
// Checking: walks a compiled block without changing anything. True, with the
// cursor just past the block, when every item lies within the buffer and
// every flag, type and id length is one the writer produces.

struct FileField {
  ID32 id;
  BlockFieldType type;
  u32 is_array;
};

bool check_text(ByteReader& r, u64 min_length) {
  u64 length = 0;
  if (!r.read(length) || length > 0xFFFFFFFFull || length < min_length) return false;
  return r.skip(padded(length));
}

bool read_flag(ByteReader& r, u32& flag) { return r.read(flag) && flag <= 1; }

bool check_block(ByteReader& r, int depth);

bool check_record(ByteReader& r, const FileField& f, int depth) {
  u32 flag = 0;
  if (!read_flag(r, flag)) return false;
  if (!flag) return true;
  if (!f.is_array) {
    if (is_block_type(f.type)) return check_block(r, depth + 1);
    if (is_text_type(f.type)) return check_text(r, 0);
    return r.skip(type_size(f.type));
  }
  u32 count = 0, cleared = 0, removed = 0, elements = 0;
  if (!r.read(count) || !read_flag(r, cleared) || !r.read(removed)) return false;
  for (u32 i = 0; i < removed; ++i)
    if (!check_text(r, kElementIdLength)) return false;
  if (!r.read(elements)) return false;
  for (u32 i = 0; i < elements; ++i) {
    u32 order = 0;
    if (!check_text(r, kElementIdLength) || !r.read(order)) return false;
    if (is_block_type(f.type)) {
      u32 present = 0;
      if (!read_flag(r, present)) return false;
      if (present && !check_block(r, depth + 1)) return false;
    } else if (!r.skip(type_size(f.type))) {
      return false;
    }
  }
  return true;
}

// Reads the header up to and including the field table.
bool read_header(ByteReader& r, BlockTypePair& type, u32& n, u64& handles_at, vx::Array<FileField>& fields) {
  u8 magic[8];
  if (!r.bytes(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return false;
  u32 count = 0, field_count = 0;
  if (!r.read(type.source) || !r.read(type.type) || !r.read(count)) return false;
  if (count > kMaxInstances) return false;
  handles_at = r.offset;
  if (!r.skip((u64)count * 4) || !r.read(field_count)) return false;
  if (!r.has((u64)field_count * 12)) return false;
  vx::array::resize(fields, field_count);
  for (u32 i = 0; i < field_count; ++i) {
    u32 t = 0;
    r.read(fields[i].id);
    r.read(t);
    r.read(fields[i].is_array);
    fields[i].type = (BlockFieldType)t;
    if (!type_is_valid(fields[i].type) || fields[i].is_array > 1) return false;
  }
  n = count;
  return true;
}

bool check_block(ByteReader& r, int depth) {
  if (depth > kMaxNestedDepth) return false;
  vx::TempAllocator<4096> temp;
  vx::Array<FileField> fields(temp);
  BlockTypePair type{};
  u32 n = 0;
  u64 handles_at = 0;
  if (!read_header(r, type, n, handles_at, fields)) return false;
  for (u32 i = 0; i < fields.size; ++i)
    for (u32 k = 0; k < n; ++k)
      if (!check_record(r, fields[i], depth)) return false;
  return true;
}

// Steps over data already checked.
void skip_block(ByteReader& r, int depth) { check_block(r, depth); }
void skip_record(ByteReader& r, const FileField& f, int depth) { check_record(r, f, depth); }

// ---------------------------------------------------------------------------
// Applying checked data

// Maps each file field to the first block field, not yet taken, with the same
// id, type and array flag; -1 for none.
void match_fields(const BlockStructData* data, const vx::Array<FileField>& fields, vx::Array<int>& map) {
  vx::array::resize(map, fields.size);
  for (u32 i = 0; i < fields.size; ++i) map[i] = -1;
  for (u32 j = 0; j < vx::array::size(data->field_id); ++j) {
    for (u32 i = 0; i < fields.size; ++i) {
      if (map[i] >= 0) continue;
      if (fields[i].id == data->field_id[j] && fields[i].type == data->field_type[j] &&
          (fields[i].is_array != 0) == data->fields[j].is_array) {
        map[i] = (int)j;
        break;
      }
    }
  }
}

ElementId read_element_id(ByteReader& r) {
  u64 length = 0;
  r.read(length);
  ElementId id{};
  r.bytes(id.id, kElementIdLength);
  id.id[6] = 0;
  r.skip(padded(length) - kElementIdLength);
  return id;
}

// The last text read and its id: data repeats the same names over many
// instances, and this spares the registry lookup.
struct TextCache {
  const char* text = nullptr;
  u64 length = 0;
  ID32 id = 0;
};

ID32 read_text_id(ByteReader& r, BlockFieldType type, TextCache& cache) {
  u64 length = 0;
  r.read(length);
  const char* text = (const char*)r.cursor();
  // Never hash bytes the buffer does not hold.
  if (!r.skip(padded(length))) return 0;
  // Length 0 is how the writer stores an id it has no text for (0 above all).
  // An option's empty name is a real option id, so it reads back as that.
  if (length == 0) return type == BlockFieldType::option ? vexa::id32("", 0) : 0;
  if (length == cache.length && std::memcmp(text, cache.text, length) == 0) return cache.id;
  cache = TextCache{text, length, vexa::id32(text, (u32)length)};
  return cache.id;
}

BlockInstance first_instance(BlockStruct block, u32) {
  return instance_count(block) > 0 ? get_instance_at(block, 0) : 0;
}

struct ReadContext {
  bool onto;
  bool trace;
  TextCache text{};
};

BlockStruct read_block(ReadContext& c, ByteReader& r, int depth);
bool read_block_onto(ReadContext& c, BlockStructData* into, ByteReader& r, const InstanceMapFn& map, int depth);

// Position of an instance in a block, or 0 when it has none there.
u32 position_of(const BlockStructData* data, BlockInstance instance) {
  return data->instances.valid(instance) ? data->instances.dense_index(instance) : 0;
}

// The first element whose id matches in its 6 characters; -1 for none.
int find_element(const FSView* view, const ElementId& id) {
  if (id.id[0] == 0) return -1;
  const u32 n = vx::array::size(*view->element_id);
  for (u32 i = 0; i < n; ++i)
    if (std::memcmp((*view->element_id)[i].id, id.id, kElementIdLength) == 0) return (int)i;
  return -1;
}

// The array edit of one array field at one instance. The view is changed in
// place, with the change events the block operations send ("array.clear",
// "array.remove", "array.add"); an element the data names but the array does
// not hold is appended as field_array_add does, then given the data's id.
void apply_array_edit(ReadContext& c, BlockStructData* data, BlockInstance instance, u32 field, ByteReader& r,
                      int depth) {
  const BlockStruct block = data->handle;
  const BlockFieldType type = data->field_type[field];
  const char* name = c.trace ? vexa::names::get_or_unknown(data->field_id[field]) : "";
  auto view_now = [&]() { return position_view(data->fields[field], position_of(data, instance)); };
  auto notify = [&](ID32 kind, int index) {
    if (data->listeners.count() != 0) emit(kind, block, instance, (int)field, index);
  };
  // An element of an array of `object` lets go of the block it held when it
  // takes another or goes; a block read for it is made for it.
  auto held_at = [&](int at) {
    BlockStruct held = 0;
    if (const u8* v = FSView_get(view_now(), at, 4)) std::memcpy(&held, v, 4);
    return held;
  };
  auto set_element = [&](int at, BlockStruct next) {
    const BlockStruct held = held_at(at);
    FSView_set(view_now(), at, &next, 4);
    if (type != BlockFieldType::object || held == next) return;
    detail::adopt(next);
    detail::let_go(held);
  };
  u32 count = 0, cleared = 0, removed = 0, elements = 0;
  r.read(count);
  r.read(cleared);
  view_now()->cleared = cleared;
  if (cleared) {
    detail::let_go_position(data, field, position_of(data, instance));
    FSView_clear(view_now());
    notify(kEventArrayClear, -1);
  }
  r.read(removed);
  for (u32 i = 0; i < removed; ++i) {
    const ElementId id = read_element_id(r);
    FSView* view = view_now();
    const int at = find_element(view, id);
    const BlockStruct held = at >= 0 && type == BlockFieldType::object ? held_at(at) : 0;
    if (at >= 0 && FSView_remove(view, at, view->element_size)) {
      detail::let_go(held);
      notify(kEventArrayRemove, at);
    }
    if (!c.onto) vx::array::push_back(*view_now()->removed, id);
  }
  r.read(elements);
  if (c.trace) {
    if (c.onto)
      vexa::log::trace("read array onto  `{}` `{}` count `{}`/`{}` cleared `{}`\n", field, name, elements, count,
                       cleared);
    else
      vexa::log::trace("read array  `{}` `{}` count `{}`/`{}` cleared `{}`\n", field, name, elements,
                       cleared ? 0u : count, cleared);
  }
  const u32 es = is_block_type(type) ? 4u : type_size(type);
  for (u32 e = 0; e < elements; ++e) {
    const ElementId id = read_element_id(r);
    const std::string_view id_text(id.id, c.trace ? ::strnlen(id.id, kElementIdLength) : 0);
    if (c.trace && !c.onto) vexa::log::trace("reading element `{}` of `{}` with id `{}`\n", e, elements, id_text);
    int p = find_element(view_now(), id);
    if (p < 0) {
      FSView* view = view_now();
      p = (int)FSView_count(view);
      if (is_block_type(type)) {
        // Makes the element's nested block.
        field_array_add(block, instance, (int)field);
      } else {
        const BlockFieldValue zero = default_for_type(type);
        if (FSView_add_with_id(view, zero.value, view->element_size, id)) {
          FSView_set_modified(view, p, 1);
          notify(kEventArrayAdd, p);
        }
      }
      if ((int)FSView_count(view_now()) == p + 1)
        FSView_set_element_id(view_now(), p, id);
      else
        p = -1;
    }
    i32 order = 0;
    r.read(order);
    if (is_block_type(type)) {
      u32 present = 0;
      r.read(present);
      if (p < 0) {
        if (present) skip_block(r, depth + 1);
        continue;
      }
      if (present) {
        const BlockStruct held = held_at(p);
        BlocksState* s = state();
        if (c.onto && s->blocks.valid(held))
          read_block_onto(c, s->blocks.get(held), r, first_instance, depth + 1);
        else
          set_element(p, read_block(c, r, depth + 1));
      } else if (!c.onto) {
        set_element(p, 0);
      }
    } else {
      if (p < 0 || !r.has(es)) {
        r.skip(es);
        continue;
      }
      FSView_set(view_now(), p, r.cursor(), es);
      r.skip(es);
    }
    if (c.trace && c.onto) vexa::log::trace("loading order for {} index {} as {}\n", id_text, p, order);
    FSView* view = view_now();
    FSView_set_element_order(view, p, order);
    FSView_set_modified(view, p, 1);
  }
  view_now()->changed = 0;
}

// One value record of a matched field at a live instance.
void read_record(ReadContext& c, BlockStructData* data, BlockInstance instance, u32 field, ByteReader& r,
                 int depth) {
  const BlockFieldType type = data->field_type[field];
  const bool is_array = data->fields[field].is_array;
  u32 flag = 0;
  r.read(flag);
  if (!is_array && is_block_type(type)) {
    BlockStruct held = 0;
    std::memcpy(&held, position_ptr(data->fields[field], position_of(data, instance)), 4);
    // The value lets go of the block it held when it takes the one read or
    // made for it.
    const auto hold = [&](BlockStruct next) {
      std::memcpy(position_ptr(data->fields[field], position_of(data, instance)), &next, 4);
      if (type != BlockFieldType::object || held == next) return;
      detail::adopt(next);
      detail::let_go(held);
    };
    if (!flag) {
      if (!c.onto) hold(0);
      return;
    }
    if (!c.onto) {
      hold(read_block(c, r, depth + 1));
      return;
    }
    BlocksState* s = state();
    if (!s->blocks.valid(held)) {
      BlockStructData* made = instantiate_type_key(data->field_type_key[field]);
      if (!made) {
        skip_block(r, depth + 1);
        return;
      }
      add_instance(made, 0);
      hold(made->handle);
      held = made->handle;
    }
    read_block_onto(c, s->blocks.get(held), r, first_instance, depth + 1);
    return;
  }
  if (!is_array) {
    if (c.trace)
      vexa::log::trace(c.onto ? fmt::runtime("should read onto primitive field `{}` `{}` = `{}`\n")
                              : fmt::runtime("should read primitive field `{}` `{}` = `{}`\n"),
                       field, vexa::names::get_or_unknown(data->field_id[field]), flag != 0);
    if (!flag) return;
    BlockField& f = data->fields[field];
    const u32 position = position_of(data, instance);
    if (is_text_type(type)) {
      const ID32 id = read_text_id(r, type, c.text);
      std::memcpy(position_ptr(f, position), &id, 4);
    } else {
      // A scalar column's element size is its type's size.
      r.bytes(position_ptr(f, position), f.field->_element_size);
    }
    // A value read is a value set: compiling the block again writes it.
    (*f.modified)[position] = 1;
    return;
  }
  if (c.trace)
    vexa::log::trace(c.onto ? fmt::runtime("should read onto array field `{}` `{}` = `{}`\n")
                            : fmt::runtime("should read array field `{}` `{}` = `{}`\n"),
                     field, vexa::names::get_or_unknown(data->field_id[field]), flag != 0);
  if (flag) apply_array_edit(c, data, instance, field, r, depth);
}

BlockStruct read_block(ReadContext& outer, ByteReader& r, int depth) {
  ReadContext c{false, outer.trace};
  const u64 start = r.offset;
  vx::TempAllocator<4096> temp;
  vx::Array<FileField> fields(temp);
  vx::Array<int> map(temp);
  BlockTypePair type{};
  u32 n = 0;
  u64 handles_at = 0;
  read_header(r, type, n, handles_at, fields);
  BlockStructData* data = instantiate_type_key(type_key(type));
  if (!data) {
    r.offset = start;
    skip_block(r, depth);
    return 0;
  }
  ByteReader handles(r.data, r.length);
  handles.offset = handles_at;
  // The data gives the instance count: size the instance pool, the columns
  // and the array views' storage once for all of them.
  detail::reserve_bulk(data, n);
  for (u32 k = 0; k < n; ++k) {
    u32 user = 0;
    handles.read(user);
    add_instance_no_resize(data, user);
  }
  match_fields(data, fields, map);
  resize_instances(data, (int)n);
  for (u32 i = 0; i < fields.size; ++i) {
    for (u32 k = 0; k < n; ++k) {
      if (map[i] < 0) {
        skip_record(r, fields[i], depth);
        continue;
      }
      read_record(c, data, data->instances._handles[k + 1], (u32)map[i], r, depth);
    }
  }
  return data->handle;
}

bool read_block_onto(ReadContext& outer, BlockStructData* into, ByteReader& r, const InstanceMapFn& map_fn,
                     int depth) {
  ReadContext c{true, outer.trace};
  const u64 start = r.offset;
  vx::TempAllocator<4096> temp;
  vx::Array<FileField> fields(temp);
  vx::Array<int> map(temp);
  vx::Array<u32> users(temp);
  BlockTypePair type{};
  u32 n = 0;
  u64 handles_at = 0;
  read_header(r, type, n, handles_at, fields);
  if (type.source != into->type.source || type.type != into->type.type) {
    r.offset = start;
    skip_block(r, depth);
    return false;
  }
  ByteReader handles(r.data, r.length);
  handles.offset = handles_at;
  vx::array::resize(users, n);
  for (u32 k = 0; k < n; ++k) handles.read(users[k]);
  match_fields(into, fields, map);
  const BlockStruct block = into->handle;
  for (u32 i = 0; i < fields.size; ++i) {
    for (u32 k = 0; k < n; ++k) {
      const int field = map[i];
      BlockInstance instance = 0;
      if (field >= 0 && map_fn) instance = map_fn(block, users[k]);
      // The mapping may have changed blocks; take the record again.
      BlocksState* s = state();
      if (field < 0 || instance == 0 || !s || !s->blocks.valid(block) || !into->instances.valid(instance) ||
          position_of(into, instance) >= into->fields[(u32)field].field->size) {
        skip_record(r, fields[i], depth);
        continue;
      }
      if (c.trace) vexa::log::trace("parse onto block `{}` instance `{}` field `{}`\n", block, instance, field);
      read_record(c, into, instance, (u32)field, r, depth);
    }
  }
  return true;
}

[[gnu::cold]] void log_refused(const char* function, const ByteReader& r) {
  vexa::log::error("vexa / blocks / {} / refusing data that is not a whole compiled block (at byte {} of {})\n",
                   function, r.offset, r.length);
}

}  // namespace

// ---------------------------------------------------------------------------

bool compile(const BlockStructData* data, vx::Array<u8>& out) {
  VEXA_BLOCKS_CHECK(data != nullptr && state() != nullptr, false);
  vx::TempAllocator<256> temp;
  Compiler c{out, vx::Array<BlockStruct>(temp), vexa::log::enabled(vexa::log::Level::trace)};
  const u32 before = out.size;
  if (!compile_block(c, data, 0)) {
    out.size = before;
    return false;
  }
  return true;
}

u8* compile_to_bytes(BlockStruct block, u64* size) {
  if (size) *size = 0;
  BlockStructData* data = get_data(block);
  if (!data) return nullptr;
  vx::Allocator& a = vx::memory::default_allocator();
  vx::Array<u8> bytes(a);
  if (!compile(data, bytes) || bytes.size == 0) return nullptr;
  u8* copy = (u8*)a.allocate(bytes.size, 8, "runtime/vexa.blocks.compiled", "compile_to_bytes", __LINE__);
  if (!copy) return nullptr;
  std::memcpy(copy, bytes.data, bytes.size);
  if (size) *size = bytes.size;
  return copy;
}

bool compile_to_file(BlockStruct block, const char* path) {
  BlockStructData* data = get_data(block);
  if (!data || !path) return false;
  vx::Array<u8> bytes(vx::memory::default_scratch_allocator());
  if (!compile(data, bytes)) return false;
  return vexa::io::write_file(path, bytes.data, bytes.size);
}

BlockStruct read_compiled(ByteReader* reader) {
  detail::Operation operation;
  if (!reader || !state()) return 0;
  ByteReader probe = *reader;
  if (!check_block(probe, 0)) {
    log_refused("read_compiled", probe);
    return 0;
  }
  ReadContext c{false, vexa::log::enabled(vexa::log::Level::trace)};
  return read_block(c, *reader, 0);
}

BlockStruct parse(const void* bytes, u64 length) {
  ByteReader reader(bytes, length);
  return read_compiled(&reader);
}

bool parse_onto(BlockStruct into, ByteReader* reader, InstanceMapFn map) {
  detail::Operation operation;
  BlockStructData* data = get_data(into);
  if (!data || !reader) return false;
  ByteReader probe = *reader;
  if (!check_block(probe, 0)) {
    log_refused("parse_onto", probe);
    return false;
  }
  ReadContext c{true, vexa::log::enabled(vexa::log::Level::trace)};
  return read_block_onto(c, data, *reader, map, 0);
}

}  // namespace vexa::blocks

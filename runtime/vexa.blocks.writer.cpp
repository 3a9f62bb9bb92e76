// The block text writer: a live block as `vx` text that the instance reader
// reads back.
//
//   block = {
//     type = "enemy"
//     instances = [
//       {
//         health = 10
//         tags = [
//           { id="a1B2c3" value="boss" }
//         ] //tags
//       } //instance 0
//     ] //instances
//   }
//
// Every field of every instance is written, modified or not. Numbers are
// written in their shortest form that reads back to the same value; integers
// beyond what a double holds exactly, and infinities and NaN, are written as
// quoted text, which the reader accepts for those types. Strings holding a
// double quote are written triple-quoted; a text that no quoting can carry
// (one holding three quotes in a row, or ending in a quote) makes the writer
// refuse the block, as does a field or type name the name registry does not
// hold.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "vexa.blocks.internal.h"
#include "vexa.names.h"
#include "vexa.unique.h"

namespace vexa::blocks {

using detail::position_ptr;
using detail::position_view;

namespace {

using Out = vx::Array<char>;

// Appends with geometric growth (a plain append reserves the exact size,
// which would make writing a large block quadratic).
void put(Out& out, std::string_view text) {
  // Counts in these arrays are 32-bit, so the length is narrowed once here and used for both the
  // room check and the new size.
  const u32 n = (u32)text.size();
  if (out.size + n > out.capacity) vx::array::grow(out, out.size + n);
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(out.data + out.size, text.data(), n);
  out.size += n;
}
void blanks(Out& out, int n) {
  // The guard comes before the cast because a negative count would turn into a huge unsigned one:
  // -1 would ask for 4294967295 blanks.
  if (n > 0) vx::string_stream::repeat(out, (u32)n, ' ');
}

// State handed down through one writing run. The functions append to `out` as they go and never
// take text back, so after a refusal the output holds a partial text and `ok` is what tells the
// caller to discard it.
struct Writer {
  Out& out;
  // This is the current chain of nesting, not a list of everything written. A block that two
  // sibling fields refer to is therefore written in full twice, while one that leads back to
  // itself is caught.
  vx::Array<BlockStruct> path;  // blocks being written, outermost first
  // Goes from true to false once and is not set back. The loops over instances, fields and
  // elements test it, so writing winds down soon after a refusal.
  bool ok = true;
};

// Records the failure without unwinding: the caller still returns normally and may append a little
// more text. Only the first reason is logged, since later ones would concern a block already given
// up.
[[gnu::cold]] void refuse(Writer& w, std::string_view why) {
  if (w.ok) vexa::log::error("vexa / blocks / compile_to_vx / {}; the block is not written\n", why);
  w.ok = false;
}

// A quoted text: "..." or, when it holds a double quote, """...""".
void put_string(Writer& w, std::string_view text) {
  // An empty text also takes this branch and becomes "", which is why the call to back() further
  // down always has a character to look at.
  if (text.find('"') == std::string_view::npos) {
    put(w.out, "\"");
    put(w.out, text);
    put(w.out, "\"");
    return;
  }
  // A closing quote in the text would merge with the delimiter: `say "hi"` would end in four
  // quotes in a row, and the reader could not tell where the text stops. `a "b" c` passes both
  // tests and is written triple-quoted.
  if (text.find("\"\"\"") != std::string_view::npos || text.back() == '"') {
    refuse(w, "a text holds a double quote where no quoting can carry it");
    return;
  }
  put(w.out, "\"\"\"");
  put(w.out, text);
  put(w.out, "\"\"\"");
}

// A key: bare when it reads back bare, quoted otherwise.
void put_name(Writer& w, ID32 id) {
  u32 length = 0;
  const char* text = vexa::names::get(id, &length);
  if (!text) {
    refuse(w, "a field or type name is not in the name registry");
    return;
  }
  const std::string_view name(text, length);
  // An empty name would leave nothing before the equals sign, so it starts out as not bare and
  // ends in the refusal below.
  bool bare = length > 0;
  // These characters are blanks or have a meaning in the text form, so a bare key holding one
  // would be split or misread. For example `health` stays bare, while `max speed` is written
  // within quotes.
  for (char c : name)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == '=' || c == '"' || c == ',' ||
        c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '!')
      bare = false;
  if (bare) {
    put(w.out, name);
  } else if (name.find('"') != std::string_view::npos || length == 0) {
    // Keys have no triple-quoted form here, unlike values in put_string, so a double quote
    // anywhere in the name refuses the block.
    refuse(w, "a field name cannot be written as a key");
  } else {
    put(w.out, "\"");
    put(w.out, name);
    put(w.out, "\"");
  }
}

constexpr f64 kExactIntegerLimit = 9007199254740992.0;  // 2^53

void put_chars(Out& out, const char* first, const char* last) { put(out, std::string_view(first, (size_t)(last - first))); }

// The digits start at buf + 1 so that an opening quote can be put in front without moving them.
// The longest 64-bit value takes 20 characters with its sign, which leaves room for both quotes in
// the 32 bytes.
void put_signed(Out& out, i64 v) {
  char buf[32];
  const auto r = std::to_chars(buf + 1, buf + sizeof buf, v);
  // Both limits are included, as 2^53 itself is exact in a double. 9007199254740992 is written
  // bare, 9007199254740993 is the first positive value to be quoted.
  const bool exact = v >= -(i64)kExactIntegerLimit && v <= (i64)kExactIntegerLimit;
  if (exact) {
    put_chars(out, buf + 1, r.ptr);
    return;
  }
  buf[0] = '"';
  *r.ptr = '"';
  put_chars(out, buf, r.ptr + 1);
}

// Same layout as put_signed, with only an upper limit to test. The largest value,
// 18446744073709551615, has 20 digits and also fits with its quotes.
void put_unsigned(Out& out, u64 v) {
  char buf[32];
  const auto r = std::to_chars(buf + 1, buf + sizeof buf, v);
  if (v <= (u64)kExactIntegerLimit) {
    put_chars(out, buf + 1, r.ptr);
    return;
  }
  buf[0] = '"';
  *r.ptr = '"';
  put_chars(out, buf, r.ptr + 1);
}

// Writes the values that have no numeric literal and tells the caller whether it did so. The sign
// and payload of a NaN are not kept; the sign of an infinity is.
bool put_special(Out& out, f64 v) {
  if (std::isnan(v)) {
    put(out, "\"nan\"");
    return true;
  }
  if (std::isinf(v)) {
    put(out, v > 0 ? "\"inf\"" : "\"-inf\"");
    return true;
  }
  return false;
}

void put_f64(Out& out, f64 v) {
  if (put_special(out, v)) return;
  char buf[32];
  // Without a precision argument, to_chars gives the shortest text that parses back to the same
  // double, so 0.1 comes out as 0.1 and not as a long run of digits.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  put_chars(out, buf, r.ptr);
}

// The shortest text of the float; when reading it as a double and rounding
// to single precision would not give the float back, the double's text.
void put_f32(Out& out, f32 v) {
  if (put_special(out, v)) return;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // Repeats the route described above: text to double, then double to float. Rounding twice can
  // land on a neighbouring float even though the text is right when parsed directly as a float.
  f64 back = 0;
  std::from_chars(buf, r.ptr, back);
  const f32 narrowed = (f32)back;
  // Comparing the bytes rather than the values keeps -0 and 0 apart, which == would treat as
  // equal.
  if (std::memcmp(&v, &narrowed, 4) == 0) {
    put_chars(out, buf, r.ptr);
    return;
  }
  // Widening a float to a double is exact, so the double's text narrows back to the very same
  // float, at the price of more digits.
  put_f64(out, (f64)v);
}

// Picks the number format at compile time. 8-bit integers are widened first, so they come out as
// digits and not as characters.
template <typename T>
void put_component(Out& out, T v) {
  if constexpr (std::is_same_v<T, f32>)
    put_f32(out, v);
  else if constexpr (std::is_same_v<T, f64>)
    put_f64(out, v);
  else if constexpr (std::is_signed_v<T>)
    put_signed(out, (i64)v);
  else
    put_unsigned(out, (u64)v);
}

// Writes N packed components separated by single blanks, such as [1 0.5 2]. Each is copied out
// with memcpy because the bytes need not be aligned for T.
template <typename T, int N>
void put_vec(Out& out, const u8* bytes) {
  put(out, "[");
  for (int i = 0; i < N; ++i) {
    T v;
    std::memcpy(&v, bytes + sizeof(T) * i, sizeof(T));
    if (i) put(out, " ");
    put_component(out, v);
  }
  put(out, "]");
}

// Declared ahead because values, instances and blocks call each other: a value can hold a nested
// block, whose instances hold values again.
void write_block_at(Writer& w, const BlockStructData* data, int a, bool in_place, int depth);
void write_instance_at(Writer& w, const BlockStructData* data, u32 position, const char* comment, int n, int depth);

// The record of a nested block that can be written, or null (logged when the
// handle names no live block, refers back or nests too deep).
const BlockStructData* nested_block(Writer& w, BlockStruct handle, int depth) {
  BlocksState* s = state();
  // A zero handle is an ordinary empty reference, so it gives null without a log line.
  if (!handle || !s) return nullptr;
  // The outermost block has depth 0 and each nesting adds one. A block at depth kMaxNestedDepth
  // can still be written, but the blocks nested in it become null.
  bool ok = s->blocks.valid(handle) && depth < kMaxNestedDepth;
  for (u32 i = 0; ok && i < w.path.size; ++i)
    if (w.path[i] == handle) ok = false;
  if (!ok) {
    // Logged but not refused: the rest of the document is still written and the run can succeed.
    vexa::log::error("vexa / blocks / compile_to_vx / nested block {:#x} is not alive, nests too deep or refers back "
                     "to a block being written; written as null\n",
                     handle);
    return nullptr;
  }
  return s->blocks.get(handle);
}

// Writes a hashed id as the text it stands for. Unlike a key in put_name, an id missing from the
// registry does not refuse the block; a placeholder is written in its place.
void put_id_text(Writer& w, ID32 id, bool null_when_unknown) {
  if (id == 0) {
    put(w.out, "null");
    return;
  }
  u32 length = 0;
  const char* text = vexa::names::get(id, &length);
  if (!text) {
    put(w.out, null_when_unknown ? "null" : "\"null\"");
    return;
  }
  put_string(w, std::string_view(text, length));
}

// Writes one value at the current output position, with no line feed after it; the caller ends the
// line. `m` is the indent level, in steps of two blanks, that a nested block or instance uses for
// its closing brace. `key` matters only for object fields, and `field_name` serves only log lines
// and the closing comment of a nested instance.
void write_value_at(Writer& w, const BlockFieldValue& value, const char* field_name, int m, u64 key, int depth) {
  Out& out = w.out;
  const u8* b = value.value;
  // Copies as many bytes as the argument's type has; the argument's own value is only a
  // placeholder to name that type.
  auto as = [b](auto v) {
    std::memcpy(&v, b, sizeof v);
    return v;
  };
  switch (value.type) {
    // Booleans are held as 32 bits, and any nonzero value counts as true.
    case BlockFieldType::boolean: put(out, as(u32{}) ? "true" : "false"); return;
    case BlockFieldType::int8: put_signed(out, as(i8{})); return;
    case BlockFieldType::int16: put_signed(out, as(i16{})); return;
    case BlockFieldType::int32: put_signed(out, as(i32{})); return;
    case BlockFieldType::uint8: put_unsigned(out, as(u8{})); return;
    case BlockFieldType::uint16: put_unsigned(out, as(u16{})); return;
    case BlockFieldType::uint32: put_unsigned(out, as(u32{})); return;
    case BlockFieldType::int64: put_signed(out, as(i64{})); return;
    case BlockFieldType::uint64: put_unsigned(out, as(u64{})); return;
    case BlockFieldType::float32: put_f32(out, as(f32{})); return;
    case BlockFieldType::float64:
    case BlockFieldType::number: put_f64(out, as(f64{})); return;
    case BlockFieldType::string:
    case BlockFieldType::option:
    case BlockFieldType::ID32: put_id_text(w, as(u32{}), false); return;
    case BlockFieldType::asset: put_id_text(w, as(u32{}), false); return;
    case BlockFieldType::id64:
      // The text form of an id64 is the text it was hashed from, which is not
      // kept anywhere.
      if (as(u64{}) != 0)
        vexa::log::warn("vexa / blocks / compile_to_vx / an id64 value of field `{}` has no text form; written as "
                        "null\n",
                        field_name ? field_name : "");
      put(out, "null");
      return;
    case BlockFieldType::uuid: {
      const vexa::unique::UUID u = as(vexa::unique::UUID{});
      if (vexa::unique::is_zero(u)) {
        put(out, "null");
        return;
      }
      const vexa::unique::UUIDText text = vexa::unique::uuid_to_string(u);
      put(out, "\"");
      put(out, std::string_view(text.text, 36));
      put(out, "\"");
      return;
    }
    case BlockFieldType::link: {
      const u32 handle = as(u32{});
      BlocksState* s = state();
      // A link to an address that no longer exists is written as null, without a log line.
      if (!handle || !s || !s->addresses.valid(handle)) {
        put(out, "null");
        return;
      }
      put(out, "[\n");
      const u32 count = address_depth(handle);
      for (u32 i = 0; i < count; ++i) {
        blanks(out, m + 1);
        const vexa::unique::UUIDText text = vexa::unique::uuid_to_string(address_get_uuid(handle, (int)i));
        put(out, "\"");
        put(out, std::string_view(text.text, 36));
        put(out, "\"\n");
      }
      blanks(out, m);
      put(out, "\n]");
      return;
    }
    case BlockFieldType::object:
    case BlockFieldType::ref: {
      const BlockStructData* nested = nested_block(w, as(u32{}), depth);
      if (!nested) {
        put(out, "null");
        return;
      }
      // A key with any of its upper 32 bits set selects the single-instance form: only the nested
      // block's first instance is written, without the type and instances wrapper. Smaller keys,
      // and ref fields with any key, get the whole nested block.
      if (value.type == BlockFieldType::object && key >= (1ull << 32)) {
        // Tested before the handle is pushed, so this early return has no path entry to take back.
        if (nested->instances.count() == 0) {
          vexa::log::error("vexa / blocks / compile_to_vx / nested block {:#x} has no instance; written as null\n",
                           nested->handle);
          put(out, "null");
          return;
        }
        // The handle has to be on the path before descending, or a field inside that refers back
        // to this block would recurse until the depth limit. It is removed again right afterwards
        // so that siblings may refer to the same block.
        vx::array::push_back(w.path, nested->handle);
        // Positions count from 1, so this is the first instance.
        write_instance_at(w, nested, 1, field_name, m, depth + 1);
        w.path.size -= 1;
        return;
      }
      vx::array::push_back(w.path, nested->handle);
      write_block_at(w, nested, m, true, depth + 1);
      w.path.size -= 1;
      return;
    }
    case BlockFieldType::i8vec2: put_vec<i8, 2>(out, b); return;
    case BlockFieldType::i8vec3: put_vec<i8, 3>(out, b); return;
    case BlockFieldType::i8vec4: put_vec<i8, 4>(out, b); return;
    case BlockFieldType::u8vec2: put_vec<u8, 2>(out, b); return;
    case BlockFieldType::u8vec3: put_vec<u8, 3>(out, b); return;
    case BlockFieldType::u8vec4: put_vec<u8, 4>(out, b); return;
    case BlockFieldType::i16vec2: put_vec<i16, 2>(out, b); return;
    case BlockFieldType::i16vec3: put_vec<i16, 3>(out, b); return;
    case BlockFieldType::i16vec4: put_vec<i16, 4>(out, b); return;
    case BlockFieldType::u16vec2: put_vec<u16, 2>(out, b); return;
    case BlockFieldType::u16vec3: put_vec<u16, 3>(out, b); return;
    case BlockFieldType::u16vec4: put_vec<u16, 4>(out, b); return;
    // Boolean vectors share the 32-bit integer layout, so their components are written as numbers
    // and not as true or false.
    case BlockFieldType::i32vec2:
    case BlockFieldType::bvec2: put_vec<i32, 2>(out, b); return;
    case BlockFieldType::i32vec3:
    case BlockFieldType::bvec3: put_vec<i32, 3>(out, b); return;
    case BlockFieldType::i32vec4:
    case BlockFieldType::bvec4: put_vec<i32, 4>(out, b); return;
    case BlockFieldType::u32vec2: put_vec<u32, 2>(out, b); return;
    case BlockFieldType::u32vec3: put_vec<u32, 3>(out, b); return;
    case BlockFieldType::u32vec4: put_vec<u32, 4>(out, b); return;
    case BlockFieldType::i64vec2: put_vec<i64, 2>(out, b); return;
    case BlockFieldType::i64vec3: put_vec<i64, 3>(out, b); return;
    case BlockFieldType::i64vec4: put_vec<i64, 4>(out, b); return;
    case BlockFieldType::u64vec2: put_vec<u64, 2>(out, b); return;
    case BlockFieldType::u64vec3: put_vec<u64, 3>(out, b); return;
    case BlockFieldType::u64vec4: put_vec<u64, 4>(out, b); return;
    case BlockFieldType::float2:
    case BlockFieldType::f32vec2: put_vec<f32, 2>(out, b); return;
    case BlockFieldType::float3:
    case BlockFieldType::f32vec3: put_vec<f32, 3>(out, b); return;
    case BlockFieldType::float4:
    case BlockFieldType::f32vec4:
    case BlockFieldType::color: put_vec<f32, 4>(out, b); return;
    case BlockFieldType::f64vec2: put_vec<f64, 2>(out, b); return;
    case BlockFieldType::f64vec3: put_vec<f64, 3>(out, b); return;
    case BlockFieldType::f64vec4: put_vec<f64, 4>(out, b); return;
  }
  // Reached when the type matches none of the cases. Writing null keeps the entry well formed
  // after its key.
  put(out, "null");
}

// Writes one instance from its opening to its closing brace. The opening brace stands where the
// output is, so the caller does the indenting and ends the line. With n = 2, as for a top-level
// block's instances, fields start at column 6, array elements at column 8 and the closing brace at
// column 4.
void write_instance_at(Writer& w, const BlockStructData* data, u32 position, const char* comment, int n, int depth) {
  Out& out = w.out;
  put(out, "{\n");
  for (u32 j = 0; j < vx::array::size(data->fields) && w.ok; ++j) {
    const BlockField& f = data->fields[j];
    const BlockFieldType type = data->field_type[j];
    const u64 key = data->field_type_key[j];
    const char* name = vexa::names::get_or_unknown(data->field_id[j]);
    blanks(out, 2 * n + 2);
    put_name(w, data->field_id[j]);
    put(out, " = ");
    BlockFieldValue value;
    value.type = type;
    if (position >= f.field->size) {
      // A column not sized for its instances: the field's default.
      put(out, "null\n");
      continue;
    }
    if (!f.is_array) {
      std::memcpy(value.value, position_ptr(f, position), type_size(type));
      write_value_at(w, value, name, n + 1, key, depth);
      put(out, "\n");
      continue;
    }
    // An array field's column holds a view per instance, and the elements are fetched through that
    // view.
    FSView* view = position_view(f, position);
    const u32 count = (u32)FSView_count(view);
    if (count == 0) {
      put(out, "[]\n");
      continue;
    }
    put(out, "[\n");
    const u64 es = view->element_size;
    for (u32 i = 0; i < count && w.ok; ++i) {
      blanks(out, 2 * n + 4);
      put(out, "{ id=");
      const ElementId id = FSView_get_element_id(view, (int)i);
      put_string(w, std::string_view(id.id, 6));
      put(out, " value=");
      // The buffer is shared by all elements, so it is cleared first: an element without data is
      // then written as zero or null instead of repeating the one before it.
      std::memset(value.value, 0, sizeof value.value);
      if (const u8* v = FSView_get(view, (int)i, es)) std::memcpy(value.value, v, es);
      // No comment after a nested node here: it would run to the end of the
      // line and swallow the brace that closes the element entry.
      write_value_at(w, value, nullptr, n + 2, key, depth);
      put(out, " }\n");
    }
    blanks(out, 2 * n + 2);
    put(out, "] //");
    put(out, name);
    put(out, "\n");
  }
  blanks(out, 2 * n);
  put(out, "}");
  if (comment) {
    put(out, " //");
    put(out, comment);
  }
}

// The block text with block indent a. In place (as a value), the opening
// brace stands where the output is and no line feed follows the closing one.
void write_block_at(Writer& w, const BlockStructData* data, int a, bool in_place, int depth) {
  Out& out = w.out;
  if (!in_place) blanks(out, 2 * a);
  put(out, "{\n");
  blanks(out, 2 * a + 2);
  put(out, "type = ");
  u32 length = 0;
  const char* type = vexa::names::get(data->type.source, &length);
  // A missing type name is refused rather than written as null, and the instance loop below is
  // then skipped.
  if (!type)
    refuse(w, "the block type's name is not in the name registry");
  else
    put_string(w, std::string_view(type, length));
  put(out, "\n");
  blanks(out, 2 * a + 2);
  put(out, "instances = [");
  const u32 n = data->instances.count();
  // With no instances the list closes on the same line.
  if (n) put(out, "\n");
  for (u32 i = 0; i < n && w.ok; ++i) {
    blanks(out, 2 * a + 4);
    // Instances sit two levels deeper than the block, which matches the 2 * a + 4 blanks just
    // written. The position is i + 1, while the comment after the brace counts from 0.
    write_instance_at(w, data, i + 1, nullptr, a + 2, depth);
    vx::string_stream::printf(out, " //instance %u\n", i);
  }
  blanks(out, 2 * a + 2);
  put(out, "] //instances\n");
  blanks(out, 2 * a);
  put(out, "}");
  if (!in_place) put(out, "\n");
}

// "block = " and the block text; false (logged) when it cannot be written.
bool write_document(const BlockStructData* data, Out& out) {
  vx::TempAllocator<256> temp;
  // The path array draws on `temp`, which is declared first so that it outlives the writer.
  Writer w{out, vx::Array<BlockStruct>(temp)};
  // The outermost block goes on the path too, so a field that refers back to it is written as
  // null.
  vx::array::push_back(w.path, data->handle);
  put(out, "block = ");
  write_block_at(w, data, 0, false, 0);
  return w.ok;
}

}  // namespace

// Appends the bare block, without "block = ", and ends it with a line feed. On false, `out` may
// already hold part of the text.
bool write_block_vx(const BlockStructData* data, vx::Array<char>& out, int indent) {
  VEXA_BLOCKS_CHECK(data != nullptr && indent >= 0, false);
  vx::TempAllocator<256> temp;
  Writer w{out, vx::Array<BlockStruct>(temp)};
  vx::array::push_back(w.path, data->handle);
  write_block_at(w, data, indent, false, 0);
  return w.ok;
}

bool write_instance_vx(const BlockStructData* data, BlockInstance instance, vx::Array<char>& out, const char* comment,
                       int indent) {
  VEXA_BLOCKS_CHECK(data != nullptr && indent >= 0, false);
  const int position = instance_position(data, instance);
  // An instance that is not in the block fails before anything is appended, and without a log
  // line.
  if (position < 0) return false;
  vx::TempAllocator<256> temp;
  Writer w{out, vx::Array<BlockStruct>(temp)};
  vx::array::push_back(w.path, data->handle);
  write_instance_at(w, data, (u32)position, comment, indent, 0);
  return w.ok;
}

bool write_value_vx(const BlockFieldValue& value, vx::Array<char>& out, const char* field_name, int indent,
                    u64 type_key) {
  VEXA_BLOCKS_CHECK(indent >= 0, false);
  vx::TempAllocator<256> temp;
  Writer w{out, vx::Array<BlockStruct>(temp)};
  // The path starts empty, as no enclosing block is known here. Cycles below the value are still
  // caught, since each nested block is pushed before its fields are written.
  write_value_at(w, value, field_name, indent, type_key, 0);
  return w.ok;
}

// Returns a NUL-terminated copy from malloc, which the caller owns and releases with free. Null
// means the block is not alive, was refused or memory ran out.
char* compile_to_vx(BlockStruct block) {
  BlockStructData* data = get_data(block);
  if (!data) return nullptr;
  Out out(vx::memory::default_allocator());
  if (!write_document(data, out)) return nullptr;
  char* text = (char*)std::malloc((size_t)out.size + 1);
  if (!text) return nullptr;
  if (out.size) std::memcpy(text, out.data, out.size);
  text[out.size] = 0;
  return text;
}

bool compile_to_vx_file(BlockStruct block, const char* path) {
  BlockStructData* data = get_data(block);
  if (!data || !path) return false;
  Out out(vx::memory::default_scratch_allocator());
  // The whole text is built before the file is touched, so a refused block leaves an existing file
  // as it was.
  if (!write_document(data, out)) return false;
  return vexa::io::write_file(path, out.data, out.size);
}

}  // namespace vexa::blocks

// Values of block fields read from `vx` text: defaults in schemas and values
// in instance text.

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "vexa.blocks.internal.h"
#include "vexa.blocks.vx.h"
#include "vexa.names.h"
#include "vexa.unique.h"

namespace vexa::blocks {

namespace {

// One number of a value: a `vx` number, or the quoted text the block writer
// uses where a number has no exact form (integers beyond 2^53 as decimal
// digits, infinities and NaN as "inf", "-inf" and "nan").
template <typename T>
bool read_component(const VXNode& node, T& out) {
  if (node.is_number()) {
    out = convert_number<T>(node.number);
    return true;
  }
  // A node of any other kind is refused before `out` is written, which lets the callers report
  // failure without having touched the block value.
  if (!node.is_string()) return false;
  const char* first = node.string;
  const char* last = node.string + node.length;
  // What quoted text may hold depends on T. A floating-point T takes exactly the three names, so a
  // quoted "1.5" is refused; a 64-bit integer takes decimal digits; a narrower integer takes no
  // text at all, since a plain number already holds it exactly.
  if constexpr (std::is_floating_point_v<T>) {
    const std::string_view text(first, node.length);
    if (text == "inf") out = std::numeric_limits<T>::infinity();
    else if (text == "-inf") out = -std::numeric_limits<T>::infinity();
    else if (text == "nan") out = std::numeric_limits<T>::quiet_NaN();
    else return false;
    return true;
  } else if constexpr (sizeof(T) == 8) {
    T v{};
    // from_chars skips no spaces and takes no plus sign, and it reports a number too large for T
    // as an error instead of wrapping it. The test on r.ptr refuses trailing characters: "12a"
    // parses as 12 but stops one short of `last`. Parsing into `v` keeps `out` unchanged on
    // failure.
    const auto r = std::from_chars(first, last, v, 10);
    if (r.ec != std::errc() || r.ptr != last || node.length == 0) return false;
    out = v;
    return true;
  } else {
    return false;
  }
}

// The list must have exactly N items, so a three-component field refuses [1, 2]. Components are
// gathered in a local array and copied in one go, so a bad third item does not leave the first two
// in `value`. The copy covers N * sizeof(T) bytes, for example 3 for i8vec3, and the bytes after
// them keep what the caller put there.
template <typename T, int N>
bool read_vec(const VXNode& node, BlockFieldValue& value) {
  if (!node.is_list() || node.size() != (u32)N) return false;
  T v[N];
  for (int i = 0; i < N; ++i)
    if (!read_component<T>(node.child((u32)i), v[i])) return false;
  std::memcpy(value.value, v, sizeof v);
  return true;
}

// The single-value counterpart of read_vec: it writes sizeof(T) bytes at the start of the value
// and leaves the rest, and nothing is written on refusal.
template <typename T>
bool read_number(const VXNode& node, BlockFieldValue& value) {
  T v{};
  if (!read_component<T>(node, v)) return false;
  std::memcpy(value.value, &v, sizeof v);
  return true;
}

// A UUID from its text: 36 characters, or an empty text / null for none.
bool read_uuid(const VXNode& node, vexa::unique::UUID& out) {
  // Cleared first, so null and empty text succeed with the zero UUID and need no further work.
  out = {};
  if (node.is_null()) return true;
  if (!node.is_string()) return false;
  if (node.length == 0) return true;
  if (node.length != 36) return false;
  out = vexa::unique::uuid_from_string(std::string_view(node.string, node.length));
  return true;
}

}  // namespace

// The caller sets `value.type`, which picks the case and is not changed here. False means the node
// does not fit that type, and the bytes of `value` are then still the caller's. get_default and
// get_default_for_array build on this by filling in the type's default before the call.
bool get_value(const VXNode& node, BlockFieldValue& value) {
  switch (value.type) {
    case BlockFieldType::boolean: {
      if (!node.is_boolean()) return false;
      // A boolean takes four bytes, the same form field_set_bool writes and the boolean getter
      // reads back as u32.
      const u32 b = node.boolean ? 1u : 0u;
      std::memcpy(value.value, &b, 4);
      return true;
    }
    case BlockFieldType::int8: return read_number<i8>(node, value);
    case BlockFieldType::uint8: return read_number<u8>(node, value);
    case BlockFieldType::int16: return read_number<i16>(node, value);
    case BlockFieldType::uint16: return read_number<u16>(node, value);
    case BlockFieldType::int32: return read_number<i32>(node, value);
    case BlockFieldType::uint32: return read_number<u32>(node, value);
    case BlockFieldType::int64: return read_number<i64>(node, value);
    case BlockFieldType::uint64: return read_number<u64>(node, value);
    case BlockFieldType::float32: return read_number<f32>(node, value);
    case BlockFieldType::float64:
    case BlockFieldType::number: return read_number<f64>(node, value);
    case BlockFieldType::string:
    case BlockFieldType::ID32:
    case BlockFieldType::asset: {
      // These three types are all stored as a 32-bit id of the text. Null and empty text both give
      // 0, and numbers, booleans and lists are refused.
      ID32 id = 0;
      if (node.is_string()) {
        if (node.length) id = vexa::id32(node.string, (u32)node.length);
      } else if (!node.is_null()) {
        return false;
      }
      std::memcpy(value.value, &id, 4);
      return true;
    }
    case BlockFieldType::option: {
      // Null is how the block writer writes an option that holds no id.
      if (node.is_null()) {
        std::memset(value.value, 0, 4);
        return true;
      }
      if (!node.is_string()) return false;
      const ID32 id = vexa::id32(node.string, (u32)node.length);
      std::memcpy(value.value, &id, 4);
      return true;
    }
    case BlockFieldType::id64: {
      ID64 id = 0;
      if (node.is_string()) {
        if (node.length) id = vexa::id64(node.string, node.length);
      } else if (!node.is_null()) {
        return false;
      }
      std::memcpy(value.value, &id, 8);
      return true;
    }
    case BlockFieldType::uuid: {
      vexa::unique::UUID u;
      if (!read_uuid(node, u)) return false;
      std::memcpy(value.value, &u, 16);
      return true;
    }
    case BlockFieldType::link: {
      // A link is written as a list of UUIDs and stored as the handle make_address returns for
      // them. Null keeps handle 0, meaning no address.
      u32 handle = 0;
      if (!node.is_null()) {
        // The depth limit is tested before the loop, so an overlong list is refused without
        // reading an element or making an address.
        if (!node.is_list() || node.size() > kMaxAddressDepth) return false;
        vx::TempAllocator<256> temp(vx::memory::default_scratch_allocator());
        vx::Array<vexa::unique::UUID> uuids(temp);
        for (u32 i = 0; i < node.size(); ++i) {
          const VXNode& element = node.child(i);
          vexa::unique::UUID u;
          // Null needs its own test because read_uuid accepts it as "none", which is fine for a
          // uuid field but not for a step of an address.
          if (element.is_null() || !read_uuid(element, u)) return false;
          vx::array::push_back(uuids, u);
        }
        handle = make_address(uuids);
        // Handle 0 already stands for a null link, so a 0 from make_address has to be reported as
        // failure or the two could not be told apart.
        if (!handle) return false;
      }
      std::memcpy(value.value, &handle, 4);
      return true;
    }
    case BlockFieldType::ref:
    case BlockFieldType::object: {
      // The node is not looked at: whatever the text holds, the field starts with block handle 0
      // and the call succeeds.
      const u32 zero = 0;
      std::memcpy(value.value, &zero, 4);
      return true;
    }
    case BlockFieldType::i8vec2: return read_vec<i8, 2>(node, value);
    case BlockFieldType::i8vec3: return read_vec<i8, 3>(node, value);
    case BlockFieldType::i8vec4: return read_vec<i8, 4>(node, value);
    case BlockFieldType::u8vec2: return read_vec<u8, 2>(node, value);
    case BlockFieldType::u8vec3: return read_vec<u8, 3>(node, value);
    case BlockFieldType::u8vec4: return read_vec<u8, 4>(node, value);
    case BlockFieldType::i16vec2: return read_vec<i16, 2>(node, value);
    case BlockFieldType::i16vec3: return read_vec<i16, 3>(node, value);
    case BlockFieldType::i16vec4: return read_vec<i16, 4>(node, value);
    case BlockFieldType::u16vec2: return read_vec<u16, 2>(node, value);
    case BlockFieldType::u16vec3: return read_vec<u16, 3>(node, value);
    case BlockFieldType::u16vec4: return read_vec<u16, 4>(node, value);
    // Boolean vectors are stored as i32 components, so their lists hold numbers such as [1, 0];
    // read_component refuses a `true` inside them.
    case BlockFieldType::i32vec2:
    case BlockFieldType::bvec2: return read_vec<i32, 2>(node, value);
    case BlockFieldType::i32vec3:
    case BlockFieldType::bvec3: return read_vec<i32, 3>(node, value);
    case BlockFieldType::i32vec4:
    case BlockFieldType::bvec4: return read_vec<i32, 4>(node, value);
    case BlockFieldType::u32vec2: return read_vec<u32, 2>(node, value);
    case BlockFieldType::u32vec3: return read_vec<u32, 3>(node, value);
    case BlockFieldType::u32vec4: return read_vec<u32, 4>(node, value);
    case BlockFieldType::i64vec2: return read_vec<i64, 2>(node, value);
    case BlockFieldType::i64vec3: return read_vec<i64, 3>(node, value);
    case BlockFieldType::i64vec4: return read_vec<i64, 4>(node, value);
    case BlockFieldType::u64vec2: return read_vec<u64, 2>(node, value);
    case BlockFieldType::u64vec3: return read_vec<u64, 3>(node, value);
    case BlockFieldType::u64vec4: return read_vec<u64, 4>(node, value);
    case BlockFieldType::float2:
    case BlockFieldType::f32vec2: return read_vec<f32, 2>(node, value);
    case BlockFieldType::float3:
    case BlockFieldType::f32vec3: return read_vec<f32, 3>(node, value);
    case BlockFieldType::float4:
    case BlockFieldType::f32vec4:
    case BlockFieldType::color: return read_vec<f32, 4>(node, value);
    case BlockFieldType::f64vec2: return read_vec<f64, 2>(node, value);
    case BlockFieldType::f64vec3: return read_vec<f64, 3>(node, value);
    case BlockFieldType::f64vec4: return read_vec<f64, 4>(node, value);
  }
  // Not a field type: the bytes stay as they were.
  return true;
}

// Appends the field's first position, the one that instance 0 reads as the defaults. A nonzero
// `count` marks an array field and goes to get_default_for_array. An empty `def` keeps the type's
// own default.
bool get_default(const VXNode& def, BlockFieldType type, BlockField& field, int count) {
  if (count != 0) return get_default_for_array(def, def, type, field, count);
  BlockFieldValue value = default_for_type(type);
  if (!def.is_empty() && !get_value(def, value)) return false;
  // Reached only after the value was accepted. `modified` and `field` gain one entry each and must
  // stay the same length, because resolve_field checks a position against both.
  vx::array::push_back(*field.modified, (u8)0);
  vx::fsarray::set_capacity(*field.field, 1);
  vx::fsarray::push(*field.field, value.value, type_size(type));
  field.refresh();
  return true;
}

// Builds the same first position for an array field, where the position holds an FSView and the
// elements live inside that view. An empty `def` is accepted and gives an array without elements;
// anything else must be a list.
bool get_default_for_array(const VXNode&, const VXNode& def, BlockFieldType type, BlockField& field, int count) {
  if (!def.is_empty() && !def.is_list()) return false;
  const u32 size = type_size(type);
  // Read every element first, so a refused default leaves nothing behind.
  vx::TempAllocator<512> temp(vx::memory::default_scratch_allocator());
  vx::Array<BlockFieldValue> values(temp);
  if (def.is_list()) {
    for (u32 i = 0; i < def.size(); ++i) {
      // Each element starts from the type's default, so bytes that get_value does not write, such
      // as those after a one-byte integer, are defined as well.
      BlockFieldValue value = default_for_type(type);
      if (!get_value(def.child(i), value)) {
        // Addresses made for earlier elements stay in the pool; they are
        // freed with it.
        return false;
      }
      vx::array::push_back(values, value);
    }
  }
  vx::array::push_back(*field.modified, (u8)0);
  vx::fsarray::set_capacity(*field.field, 1);
  vx::fsarray::resize(*field.field, 1);
  // The position is raw storage that is about to be used as an FSView, so it is zeroed before
  // FSView_init sets it up. Elements can be added only after that.
  std::memset(field.field->data, 0, field.field->_element_size);
  FSView* view = reinterpret_cast<FSView*>(field.field->data);
  FSView_init(view, (u64)count, size);
  for (u32 i = 0; i < values.size; ++i) FSView_add(view, values[i].value, size);
  field.refresh();
  return true;
}

}  // namespace vexa::blocks

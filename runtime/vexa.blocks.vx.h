#pragma once
// Readers of block data written in `vx` text: field definitions and default
// values. Kept apart from vexa.blocks.h because it pulls in glm and the text
// reader.

#include <cmath>
#include <limits>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "vexa.blocks.h"
#include "vx.h"

namespace vexa::blocks {

// Reads one field node into a definition record; false (logged) when the field
// is refused, in which case the record is unchanged.
bool get_field_from_vx(const VXNode& field, BlockStructData* def);

// Fills position 0 of a field's value store with its default. A count of 0 is
// a scalar field; any other count is the inline room of an array field.
// False when `def` is not of a kind that suits the type; nothing is added then.
bool get_default(const VXNode& def, BlockFieldType type, BlockField& field, int count);
bool get_default_for_array(const VXNode& unused, const VXNode& def, BlockFieldType type, BlockField& field, int count);

// Reads one value of `value.type` into its value bytes. False, with the bytes
// as they were, when the node is not of the kind the type needs.
bool get_value(const VXNode& node, BlockFieldValue& value);

// Instance text. A `block` node: `type` (a block type name) and `instances`
// (a list of instance nodes, each mapping field names to values).
// A new block of the node's type holding its instances; 0 on failure.
BlockStruct create_from_vx(const VXNode& block);
// Adds one instance per element of the node's `instances`; false when the
// node has no list of instances or the block is not alive.
bool append_from_vx(BlockStruct block, const VXNode& node);
// Reads an instance node's keys into the fields of one instance; every value
// is written with field_set.
void parse_fields_vx(BlockStructData* data, BlockInstance instance, const VXNode& node);

// Conversion of a `vx` number (a double) to a stored component: integers are
// truncated toward zero through a signed 32-bit integer (8, 16 and 32-bit
// signed components keep its low bits) or, for unsigned 32-bit and 64-bit
// components, through a signed 64-bit integer; unsigned 64-bit values from 2^63
// up keep their top bit. Values beyond the intermediate range saturate and NaN
// gives 0. Floats are rounded to single precision.
template <typename T>
T convert_number(f64 d) {
  if constexpr (std::is_floating_point_v<T>) {
    if constexpr (sizeof(T) == 4) {
      if (d > (f64)std::numeric_limits<f32>::max()) return std::numeric_limits<f32>::infinity();
      if (d < -(f64)std::numeric_limits<f32>::max()) return -std::numeric_limits<f32>::infinity();
    }
    return (T)d;
  } else {
    if (std::isnan(d)) return T(0);
    const f64 t = std::trunc(d);
    if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>)) {
      i32 v = t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : (i32)t;
      return (T)(u32)v;
    } else if constexpr (std::is_signed_v<T> || sizeof(T) == 4) {
      i64 v = t >= 9223372036854775807.0 ? INT64_MAX : t <= -9223372036854775808.0 ? INT64_MIN : (i64)t;
      return (T)(u64)v;
    } else {
      constexpr f64 k2p63 = 9223372036854775808.0;
      if (t < k2p63) {
        i64 v = t <= -k2p63 ? INT64_MIN : (i64)t;
        return (T)(u64)v;
      }
      if (t >= 2.0 * k2p63) return std::numeric_limits<u64>::max();
      return (T)((u64)(i64)(t - k2p63) | (1ull << 63));
    }
  }
}

// Reads a list of exactly N numbers into a vector of N components of type T;
// all zeros (and *ok false) when the node is not such a list.
template <typename T, int N>
glm::vec<N, T> get_vec(const VXNode& node, bool* ok = nullptr) {
  glm::vec<N, T> out(T(0));
  if (ok) *ok = false;
  if (!node.is_list() || node.size() != (u32)N) return out;
  for (int i = 0; i < N; ++i)
    if (!node.child((u32)i).is_number()) return out;
  for (int i = 0; i < N; ++i) out[i] = convert_number<T>(node.child((u32)i).number);
  if (ok) *ok = true;
  return out;
}

}  // namespace vexa::blocks

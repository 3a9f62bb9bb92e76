#pragma once
// Shared engine types: 32- and 64-bit name ids (FNV-1a hashes) and UUIDs.
//
// vexa::hash32 is the pure FNV-1a 32 hash and is constexpr, so ids known at
// build time are written as constants:
//   constexpr vexa::ID32 kBoolean = vexa::hash32("boolean");

#include <string_view>

#include "vx/types.h"

namespace vexa {

using ID32 = u32;
using ID64 = u64;

inline constexpr u32 kFnv32Offset = 0x811C9DC5u;
inline constexpr u32 kFnv32Prime = 0x01000193u;
inline constexpr u64 kFnv64Offset = 0xCBF29CE484222325ull;
inline constexpr u64 kFnv64Prime = 0x100000001B3ull;

// FNV-1a 32 of `length` bytes of text.
constexpr ID32 hash32(const char* text, size_t length) {
  u32 h = kFnv32Offset;
  for (size_t i = 0; i < length; ++i) {
    h ^= (u8)text[i];
    h *= kFnv32Prime;
  }
  return h;
}
constexpr ID32 hash32(std::string_view text) { return hash32(text.data(), text.size()); }
// FNV-1a 32 of a NUL-terminated text (null hashes like the empty text).
constexpr ID32 hash32(const char* text) {
  u32 h = kFnv32Offset;
  if (text)
    for (; *text; ++text) {
      h ^= (u8)*text;
      h *= kFnv32Prime;
    }
  return h;
}

// FNV-1a 64 of `length` bytes of text.
constexpr ID64 hash64(const char* bytes, size_t length) {
  u64 h = kFnv64Offset;
  for (size_t i = 0; i < length; ++i) {
    h ^= (u8)bytes[i];
    h *= kFnv64Prime;
  }
  return h;
}
constexpr ID64 hash64(std::string_view text) { return hash64(text.data(), text.size()); }

// FNV-1a 64 of a byte sequence. Composite keys hash the concatenated bytes of
// their parts (integers little-endian, a pair of ids first id first).
inline ID64 id64(const void* bytes, size_t length) {
  return hash64(static_cast<const char*>(bytes), length);
}

namespace unique {
// 128-bit identifier; the all-zero UUID means none.
struct UUID {
  u64 first = 0;
  u64 second = 0;
  friend constexpr bool operator==(const UUID&, const UUID&) = default;
};
inline constexpr bool is_zero(const UUID& u) { return u.first == 0 && u.second == 0; }
}  // namespace unique

}  // namespace vexa

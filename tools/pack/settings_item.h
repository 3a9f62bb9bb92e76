#pragma once
// Writer of the binary settings item (`VOVIDUDE`), the form in which the
// entry parcel and settings assets carry settings:
//   "VOVIDUDE", i32 entry count, then entries back to back, each
//   u32 key (ID32), u32 type, value:
//     1 bool    u32 (0 or 1)                       12 bytes
//     2 number  f64                                16 bytes
//     3 string  u32 length, bytes, zero padding to a multiple of 4
//     4 float2 / 5 float3 / 6 float4: 2, 3 or 4 f64
// Entries are written in the order they were added; a reader applies them in
// that order, so a later entry for the same key wins.

#include "tools/pack/vexa.pack.h"

#include <cstdint>
#include <string_view>

namespace vexa::pack {

class SettingsItemWriter {
 public:
  // Keys by their dotted name (hashed with FNV-1a 32) or by an id.
  void add_bool(std::string_view key, bool value) { add_bool(key_id(key), value); }
  void add_number(std::string_view key, double value) { add_number(key_id(key), value); }
  void add_string(std::string_view key, std::string_view value) { add_string(key_id(key), value); }
  void add_float2(std::string_view key, double x, double y) { add_float2(key_id(key), x, y); }
  void add_float3(std::string_view key, double x, double y, double z) { add_float3(key_id(key), x, y, z); }
  void add_float4(std::string_view key, double x, double y, double z, double w) {
    add_float4(key_id(key), x, y, z, w);
  }

  void add_bool(uint32_t key, bool value);
  void add_number(uint32_t key, double value);
  void add_string(uint32_t key, std::string_view value);
  void add_float2(uint32_t key, double x, double y);
  void add_float3(uint32_t key, double x, double y, double z);
  void add_float4(uint32_t key, double x, double y, double z, double w);

  int32_t count() const { return _count; }
  // The whole item: magic, count, entries.
  Bytes finish() const;

  static uint32_t key_id(std::string_view key);

 private:
  void head(uint32_t key, uint32_t type);
  ByteWriter _entries;
  int32_t _count = 0;
};

}  // namespace vexa::pack

// Writer of the binary settings item.

#include "tools/pack/settings_item.h"

namespace vexa::pack {

uint32_t SettingsItemWriter::key_id(std::string_view key) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

void SettingsItemWriter::head(uint32_t key, uint32_t type) {
  _entries.u32(key);
  _entries.u32(type);
  ++_count;
}

void SettingsItemWriter::add_bool(uint32_t key, bool value) {
  head(key, 1);
  _entries.u32(value ? 1u : 0u);
}

void SettingsItemWriter::add_number(uint32_t key, double value) {
  head(key, 2);
  _entries.f64(value);
}

void SettingsItemWriter::add_string(uint32_t key, std::string_view value) {
  head(key, 3);
  _entries.u32((uint32_t)value.size());
  _entries.raw(value);
  // Entries start at multiples of 4 from the item's start; the 12-byte
  // header keeps that true of the entries' own offsets.
  _entries.pad_to(4);
}

void SettingsItemWriter::add_float2(uint32_t key, double x, double y) {
  head(key, 4);
  _entries.f64(x);
  _entries.f64(y);
}

void SettingsItemWriter::add_float3(uint32_t key, double x, double y, double z) {
  head(key, 5);
  _entries.f64(x);
  _entries.f64(y);
  _entries.f64(z);
}

void SettingsItemWriter::add_float4(uint32_t key, double x, double y, double z, double w) {
  head(key, 6);
  _entries.f64(x);
  _entries.f64(y);
  _entries.f64(z);
  _entries.f64(w);
}

Bytes SettingsItemWriter::finish() const {
  ByteWriter w;
  w.raw("VOVIDUDE");
  w.i32(_count);
  w.raw(_entries.bytes);
  return w.bytes;
}

}  // namespace vexa::pack

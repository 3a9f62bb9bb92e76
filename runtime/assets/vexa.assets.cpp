#include "assets/vexa.assets.h"

#include <cstring>

#include "assets/vexa.assets.pad.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vx/hash.h"

namespace vexa::assets {

namespace {

struct State {
  bool created = false;
  vx::Hash<Blob>* scripts = nullptr;
  vx::Hash<Blob>* bytes = nullptr;
  vx::Hash<Blob>* settings = nullptr;
};
State g_state;

vx::Allocator& alloc() { return vx::memory::default_allocator(); }

void free_table(vx::Hash<Blob>*& table) {
  if (!table) return;
  for (auto& e : table->_entries) alloc().deallocate(e.value.data);
  table->~Hash<Blob>();
  alloc().deallocate(table);
  table = nullptr;
}

vx::Hash<Blob>* make_table() {
  void* p = alloc().allocate(sizeof(vx::Hash<Blob>), alignof(vx::Hash<Blob>), __FILE__, "init", __LINE__);
  return new (p) vx::Hash<Blob>(alloc());
}

// Stores a copy of a payload under the item id, replacing an earlier one.
// Scripts are unscrambled and NUL-terminated.
void store(vx::Hash<Blob>& table, const ParcelItem& item, const uint8_t* parcel, bool script) {
  const uint64_t n = item.length + (script ? 1 : 0);
  if (n > 0xFFFFFFFFull) {
    vexa::log::error("vexa / assets / item {} is too large ({} bytes)\n", item.id, item.length);
    return;
  }
  auto* copy = static_cast<uint8_t*>(alloc().allocate(static_cast<uint32_t>(n ? n : 1), 8, __FILE__, "parcel_add_items", __LINE__));
  if (item.length) std::memcpy(copy, parcel + item.offset, item.length);
  if (script) {
    parcel_scramble(copy, item.length);
    copy[item.length] = 0;
  }
  const Blob old = vx::hash::get(table, item.id, Blob{});
  alloc().deallocate(old.data);
  vx::hash::set(table, item.id, Blob{n, copy});
}

// Reads a u32-length scrambled text padded to 4 into a new NUL-terminated text.
char* read_scrambled(ByteReader& reader, vx::Allocator& allocator, uint32_t* out_length) {
  uint32_t length = 0;
  if (!reader.read(length)) return nullptr;
  char* text = reader.string(allocator, length, 4);
  if (!text) return nullptr;
  parcel_scramble(reinterpret_cast<uint8_t*>(text), length);
  if (out_length) *out_length = length;
  return text;
}

// Fixed order in which item types are added: settings first, then what later
// types depend on (images and materials before atlases, and so on).
constexpr int16_t kAddOrder[] = {11, 8, 3, 4, 19, 5, 6, 2, 21, 1, 20, 18, 13, 14, 17, 12, 7, 10, 16};

}  // namespace

void init() {
  if (g_state.created) return;
  g_state.created = true;
  g_state.scripts = make_table();
  g_state.bytes = make_table();
  g_state.settings = make_table();
}

bool initialized() { return g_state.created; }

bool parcel_read_items(ByteReader& reader, vx::Array<ParcelItem>& items) {
  uint32_t names = 0;
  if (!reader.read(names)) {
    vexa::log::error("vexa / assets / parcel / the name table is truncated\n");
    return false;
  }
  for (uint32_t i = 0; i < names; ++i) {
    uint32_t id = 0, length = 0;
    vx::TempAllocator<4096> temp(vx::memory::default_scratch_allocator());
    if (!reader.read(id)) {
      vexa::log::error("vexa / assets / parcel / the name table is truncated at name {}\n", i);
      return false;
    }
    char* text = read_scrambled(reader, temp, &length);
    if (!text) {
      vexa::log::error("vexa / assets / parcel / the name table is truncated at name {}\n", i);
      return false;
    }
    vexa::names::add(id, text, length);
  }
  uint32_t count = 0;
  if (!reader.skip(8) || !reader.read(count)) {
    vexa::log::error("vexa / assets / parcel / the item table is truncated\n");
    return false;
  }
  if (!reader.has(uint64_t(count) * 28)) {
    vexa::log::error("vexa / assets / parcel / the item table of {} items is truncated\n", count);
    return false;
  }
  vx::array::reserve(items, vx::array::size(items) + count);
  for (uint32_t i = 0; i < count; ++i) {
    ParcelItem item;
    int16_t type = 0;
    reader.read(item.id);
    reader.read(type);
    reader.skip(2);
    reader.read(item.length);
    reader.read(item.offset);
    item.type = type;
    if (item.offset > reader.length || item.length > reader.length - item.offset) {
      vexa::log::error("vexa / assets / parcel / item {} lies outside the parcel (offset {}, length {})\n", item.id,
                       item.offset, item.length);
      return false;
    }
    vx::array::push_back(items, item);
  }
  return true;
}

bool parcel_read_string_pair(ParcelStringPair& header, vx::Allocator& allocator, ByteReader& reader,
                             vx::Array<ParcelItem>& items) {
  header = ParcelStringPair{};
  header.entry_script = read_scrambled(reader, allocator, nullptr);
  header.renderer_script = header.entry_script ? read_scrambled(reader, allocator, nullptr) : nullptr;
  if (!header.entry_script || !header.renderer_script || !reader.read(header.settings_id)) {
    vexa::log::error("vexa / assets / parcel / the entry header is truncated\n");
    allocator.deallocate(header.entry_script);
    allocator.deallocate(header.renderer_script);
    header = ParcelStringPair{};
    return false;
  }
  header.entry_id = vexa::hash32(header.entry_script);
  header.renderer_id = vexa::hash32(header.renderer_script);
  return parcel_read_items(reader, items);
}

bool load_release_parcel(ByteReader& reader) {
  char magic[8] = {};
  if (!reader.bytes(magic, 8) || std::memcmp(magic, "VEXAPRCR", 8) != 0) {
    vexa::log::error("vexa / assets / the release parcel is not a release parcel (expected `VEXAPRCR`)\n");
    return false;
  }
  uint64_t cache_length = 0, types = 0;
  if (!reader.read(cache_length) || !reader.skip(cache_length) || !reader.skip((4 - cache_length % 4) % 4) ||
      !reader.read(types)) {
    vexa::log::error("vexa / assets / the release parcel is truncated\n");
    return false;
  }
  vexa::log::debug("vexa / assets / release parcel with {} types\n", types);
  return true;
}

void load_parcel_items(const vx::Array<ParcelItem>& items, const ParcelStringPair& header, const uint8_t* bytes,
                       uint64_t length) {
  if (!g_state.created) init();
  bool settings_skipped = false;
  for (int16_t type : kAddOrder) {
    for (const ParcelItem& item : items) {
      if (item.type != type) continue;
      if (item.offset > length || item.length > length - item.offset) continue;
      switch (type) {
        case kAssetSettings:
          // The settings item start-up applied is not added again.
          if (!settings_skipped && header.settings_id != 0 && item.id == header.settings_id) {
            settings_skipped = true;
            break;
          }
          store(*g_state.settings, item, bytes, false);
          break;
        case kAssetScript:
          store(*g_state.scripts, item, bytes, true);
          break;
        case kAssetBytes:
        case kAssetModifier:
          store(*g_state.bytes, item, bytes, false);
          break;
        default:
          vexa::log::debug("vexa / assets / item {} of type {} has no loader yet\n", item.id, type);
          break;
      }
    }
  }
}

void unload_all() {
  free_table(g_state.scripts);
  free_table(g_state.bytes);
  free_table(g_state.settings);
  g_state = State{};
}

namespace {
Blob lookup(vx::Hash<Blob>* table, uint64_t id) { return table ? vx::hash::get(*table, id, Blob{}) : Blob{}; }
bool contains(vx::Hash<Blob>* table, uint64_t id) { return table && vx::hash::has(*table, id); }
}  // namespace

bool has_script(uint64_t id) { return contains(g_state.scripts, id); }
Blob get_script(uint64_t id) { return lookup(g_state.scripts, id); }
bool has_bytes(uint64_t id) { return contains(g_state.bytes, id); }
Blob get_bytes(uint64_t id) { return lookup(g_state.bytes, id); }
bool has_settings(uint64_t id) { return contains(g_state.settings, id); }
Blob get_settings(uint64_t id) { return lookup(g_state.settings, id); }

}  // namespace vexa::assets

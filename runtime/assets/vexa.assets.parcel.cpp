// Asset parcels (`VEXA`) and the start-up parcel's header and items: the name
// table, the item table, grouping by type and adding the groups to the store
// in the fixed type order.

#include <cstring>

#include "assets/vexa.assets.internal.h"
#include "assets/vexa.assets.pad.h"
#include "assets/vexa.assets.render.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::assets {

namespace {

vx::Allocator& alloc() { return vx::memory::default_allocator(); }

// Covers the id, type, two skipped bytes, length and offset that parcel_read_items takes per item.
// The size check multiplies by it (3 items need 84 bytes), so it has to change together with those
// reads.
constexpr uint64_t kItemSize = 28;

// Reads a u32-length scrambled text padded to 4 into a new NUL-terminated,
// unscrambled text. Null (cursor unchanged) when it runs past the end.
char* read_scrambled(ByteReader& reader, vx::Allocator& allocator, uint32_t* out_length) {
  const uint64_t start = reader.offset;
  uint32_t length = 0;
  if (!reader.read(length)) return nullptr;
  char* text = reader.string(allocator, length, 4);
  if (!text) {
    reader.offset = start;
    return nullptr;
  }
  // The pad starts anew at the first byte of each text, wherever the text lies in the parcel. Just
  // `length` bytes are changed, which leaves the terminating zero intact.
  parcel_scramble(reinterpret_cast<uint8_t*>(text), length);
  if (out_length) *out_length = length;
  return text;
}

// Walks the name table without recording anything; false when it runs past the end.
bool skip_names(ByteReader& reader, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, length = 0;
    if (!reader.read(id) || !reader.read(length)) return false;
    // Rounds up to the padding of 4: length 5 skips 8 bytes, and so does length 8. The 64-bit sum
    // keeps a length near the 32-bit limit from wrapping to a small skip.
    if (!reader.skip(((uint64_t)length + 3) / 4 * 4)) return false;
  }
  return true;
}

// Whether the bytes are a start-up parcel: `VEXA`, the u64 length of the
// release parcel it embeds, and that release parcel's magic `VEXAPRCR`.
// Read as an asset parcel, its first name would be about 1.1 GB long (the
// letters `VEXA`), so no asset parcel of a sensible size looks like one.
bool startup_parcel(const uint8_t* bytes, uint64_t length) {
  // 20 is the 4-byte magic, the 8-byte length and the 8-byte inner magic. Testing it first keeps
  // the comparison inside the buffer and `length - 12` below from wrapping. A 100-byte buffer
  // accepts a stated release length from 8 to 88.
  if (length < 20 || std::memcmp(bytes + 12, "VEXAPRCR", 8) != 0) return false;
  uint64_t release = 0;
  std::memcpy(&release, bytes + 4, 8);
  return release >= 8 && release <= length - 12;
}

}  // namespace

// Expects the cursor at the name count. The first pass only checks; the second rewinds and takes
// over names and items, since a name already recorded would stay behind if a later item turned out
// bad. Success leaves the cursor after the item table, and earlier contents of `items` are kept.
bool parcel_read_items(ByteReader& reader, vx::Array<ParcelItem>& items) {
  // The whole table is checked before any name is recorded or item appended.
  uint32_t names = 0;
  if (!reader.read(names)) {
    vexa::log::error("vexa / assets / parcel / the name table is truncated\n");
    return false;
  }
  const uint64_t names_at = reader.offset;
  if (!skip_names(reader, names)) {
    vexa::log::error("vexa / assets / parcel / the name table of {} names runs past the end of the parcel\n", names);
    return false;
  }
  uint32_t count = 0;
  if (!reader.skip(8) || !reader.read(count)) {
    vexa::log::error("vexa / assets / parcel / the item table is truncated\n");
    return false;
  }
  // One check for the whole table, so the single reads in both item loops below need no test of
  // their own.
  if (!reader.has(uint64_t(count) * kItemSize)) {
    vexa::log::error("vexa / assets / parcel / the item table of {} items is truncated\n", count);
    return false;
  }
  const uint64_t items_at = reader.offset;
  for (uint32_t i = 0; i < count; ++i) {
    ParcelItem item;
    reader.read(item.id);
    reader.read(item.type);
    reader.skip(2);
    reader.read(item.length);
    reader.read(item.offset);
    // Testing the offset first keeps the subtraction from wrapping, which a sum of offset and
    // length could do. In a parcel of 100 bytes, offset 90 with length 10 passes and with length
    // 11 fails.
    if (item.offset > reader.length || item.length > reader.length - item.offset) {
      vexa::log::error("vexa / assets / parcel / item {} lies outside the parcel (offset {}, length {})\n", item.id,
                       item.offset, item.length);
      return false;
    }
  }

  // Checked: record the names, then append the items.
  reader.offset = names_at;
  for (uint32_t i = 0; i < names; ++i) {
    uint32_t id = 0, length = 0;
    reader.read(id);
    // The text lives only for this turn of the loop. Its id is the one written in the parcel and
    // is not computed from the text.
    vx::TempAllocator<4096> temp(vx::memory::default_scratch_allocator());
    char* text = read_scrambled(reader, temp, &length);
    if (text) vexa::names::add(id, text, length);
  }
  reader.offset = items_at;
  vx::array::reserve(items, vx::array::size(items) + count);
  for (uint32_t i = 0; i < count; ++i) {
    ParcelItem item;
    reader.read(item.id);
    reader.read(item.type);
    reader.skip(2);
    reader.read(item.length);
    reader.read(item.offset);
    vx::array::push_back(items, item);
  }
  return true;
}

// Reads two script texts, the settings id and then the name and item tables. On success the
// header's texts stay allocated from `allocator` and pass to the caller; on failure they are given
// back here and the header stays as reset.
bool parcel_read_string_pair(ParcelStringPair& header, vx::Allocator& allocator, ByteReader& reader,
                             vx::Array<ParcelItem>& items) {
  header = ParcelStringPair{};
  uint32_t first_length = 0, second_length = 0;
  char* first = read_scrambled(reader, allocator, &first_length);
  char* second = first ? read_scrambled(reader, allocator, &second_length) : nullptr;
  uint32_t settings_id = 0;
  if (!first || !second || !reader.read(settings_id) || !parcel_read_items(reader, items)) {
    vexa::log::error("vexa / assets / parcel / the entry header is truncated or corrupt\n");
    allocator.deallocate(first);
    allocator.deallocate(second);
    return false;
  }
  header.entry_script = first;
  header.renderer_script = second;
  // Up to the first NUL, like the texts the script host receives.
  header.entry_id = vexa::hash32(first);
  header.renderer_id = vexa::hash32(second);
  header.settings_id = settings_id;
  return true;
}

void parcel_items_by_type(vx::Allocator& allocator, const vx::Array<ParcelItem>& items, ParcelGroups& groups) {
  for (const ParcelItem& item : items) {
    // The signed type is widened with its sign, so -1 becomes the key with all 64 bits set. A
    // lookup in the groups has to form its key the same way.
    const uint64_t key = (uint64_t)(int64_t)item.type;
    vx::Array<ParcelItem>* group = vx::hash::get(groups, key, nullptr);
    if (!group) {
      void* p = allocator.allocate(sizeof(vx::Array<ParcelItem>), alignof(vx::Array<ParcelItem>), __FILE__,
                                   "parcel_items_by_type", __LINE__);
      group = new (p) vx::Array<ParcelItem>(allocator);
      vx::hash::set(groups, key, group);
    }
    vx::array::push_back(*group, item);
  }
}

void parcel_free_groups(ParcelGroups& groups) {
  for (auto& e : groups._entries) {
    vx::Array<ParcelItem>* group = e.value;
    // Has to be read before the destructor ends the array's life. The array's own block came from
    // it too, as parcel_items_by_type uses one allocator for both.
    vx::Allocator* a = group->allocator;
    group->~Array<ParcelItem>();
    a->deallocate(group);
  }
  vx::hash::clear(groups);
}

void parcel_add_items(vx::Allocator& allocator, const uint8_t* parcel, uint64_t length, const ParcelGroups& groups) {
  (void)allocator;
  if (!state().live) {
    vexa::log::error("vexa / assets / parcel / items added while the asset store is not live\n");
    return;
  }
  // This list, not the parcel, decides the order between types; within a type, items keep the
  // order of their group. An item whose type is not in the list is passed over without a message.
  for (int16_t type : kParcelAddOrder) {
    const vx::Array<ParcelItem>* group = vx::hash::get(groups, (uint64_t)(int64_t)type, nullptr);
    if (!group) continue;
    for (const ParcelItem& item : *group) {
      // Checked again because the buffer arrives here apart from the items. One bad item is
      // skipped and the rest still go in.
      if (!parcel || item.offset > length || item.length > length - item.offset) {
        vexa::log::error("vexa / assets / parcel / item {} lies outside the parcel (offset {}, length {})\n",
                         item.id, item.offset, item.length);
        continue;
      }
      const uint8_t* payload = parcel + item.offset;
      const ID32 id = (ID32)item.id;
      switch (type) {
        case kAssetSettings: add_settings(id, payload, item.length); break;
        case kAssetRenderPipeline: render_load_render_pipeline(id, payload, item.length); break;
        case kAssetShaders: add_shaders(id, payload, item.length); break;
        case kAssetImage: add_image(id, payload, item.length); break;
        case kAssetMaterialInput: render_define_material_input_block(id, payload, item.length); break;
        case kAssetMaterialBasis: render_load_material_basis(id, payload, item.length); break;
        case kAssetMaterial: add_material(id, payload, item.length); break;
        case kAssetScript:
          // The copy is unscrambled while the parcel's own bytes stay unchanged. A 10-byte script
          // is held with length 11 because of its added zero, where a plain bytes item keeps 10.
          store_copy(kTableScript, item.id, payload, item.length, true, true, "parcel_add_items");
          break;
        case kAssetAtlas: add_atlas(id, payload, item.length); break;
        case kAssetBytes: store_copy(kTableBytes, item.id, payload, item.length, false, false, "parcel_add_items"); break;
        case kAssetPhysics: add_physics(id, payload, item.length); break;
        case kAssetModifier:
          store_copy(kTableModifier, item.id, payload, item.length, false, false, "parcel_add_items");
          break;
        case kAssetAnim: add_anim(id, payload, item.length); break;
        case kAssetMesh: add_mesh(id, payload, item.length); break;
        case kAssetTiles: add_tiles(id, payload, item.length); break;
        case kAssetPrototype: add_prototype(id, payload, item.length); break;
        case kAssetScene: add_scene(id, payload, item.length); break;
        case kAssetInput: add_input(id, payload, item.length); break;
        case kAssetUi: add_ui(id, payload, item.length); break;
        default: break;
      }
    }
  }
}

// True means that the tables were readable and the groups were handed on, not that each item was
// accepted.
bool load_parcel(const void* bytes, uint64_t length) {
  if (bytes == nullptr) {
    report(__FILE__, __LINE__, "bytes", "The data for the parcel being parsed was null!");
    return false;
  }
  if (length < 4 || std::strncmp(static_cast<const char*>(bytes), "VEXA", 4) != 0) {
    report(__FILE__, __LINE__, "strncmp(&bytes[0], \"VEXA\", 4) == 0",
           "The data does not contain a valid vexa asset (header mismatch, expected `VEXA`)");
    return false;
  }
  if (!state().live) {
    vexa::log::error("vexa / assets / parcel / load_parcel called while the asset store is not live\n");
    return false;
  }
  // Both kinds of parcel begin with `VEXA`, so the magic test above lets this one through.
  if (startup_parcel(static_cast<const uint8_t*>(bytes), length)) {
    vexa::log::error("vexa / assets / parcel / the parcel is a start-up parcel (entry.parcel), which load_parcel "
                     "does not take; nothing was added\n");
    return false;
  }
  ByteReader reader(bytes, length);
  // Passes the magic. Item offsets still count from the start of the buffer, magic included.
  reader.offset = 4;
  vx::Array<ParcelItem> items(alloc());
  if (!parcel_read_items(reader, items)) {
    vexa::log::error("vexa / assets / parcel / the parcel is corrupt; nothing was added\n");
    return false;
  }
  ParcelGroups groups(alloc());
  parcel_items_by_type(alloc(), items, groups);
  parcel_add_items(alloc(), static_cast<const uint8_t*>(bytes), length, groups);
  parcel_free_groups(groups);
  return true;
}

void load_parcel_items(const vx::Array<ParcelItem>& items, const ParcelStringPair& header, const uint8_t* bytes,
                       uint64_t length) {
  ParcelGroups groups(alloc());
  parcel_items_by_type(alloc(), items, groups);
  // The settings item start-up has applied is not added to the settings table.
  vx::Array<ParcelItem>* settings = vx::hash::get(groups, (uint64_t)kAssetSettings, nullptr);
  if (settings && header.settings_id != 0) {
    for (uint32_t i = 0; i < settings->size; ++i) {
      if (settings->data[i].id != header.settings_id) continue;
      // Overwrites the match with the last item and then shortens the group, so the order can
      // change: ids 5, 7, 9 without 5 become 9, 7. Only the first match is taken out.
      settings->data[i] = settings->data[settings->size - 1];
      vx::array::pop_back(*settings);
      break;
    }
  }
  parcel_add_items(alloc(), bytes, length, groups);
  parcel_free_groups(groups);
}

}  // namespace vexa::assets

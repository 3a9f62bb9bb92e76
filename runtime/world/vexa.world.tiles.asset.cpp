// The `REZODARE` tile map asset: a little-endian record of a grid size, the
// map's sources (id and material asset), its visuals with typed values, and
// its tiles with every attribute and tag. The record carries no length or
// checksum of its own, so it is read twice: a check that walks every count
// and length against the bytes there are (and the materials against the
// loaded assets), then, only when the whole record holds, the build. A
// damaged record makes nothing.

#include <cstring>

#include "assets/vexa.assets.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"
#include "world/vexa.world.tiles.h"

namespace vexa::world {

namespace {

constexpr u64 kSourceSize = 8;
constexpr u64 kVisualMinSize = 12;
constexpr u64 kValueMinSize = 12;
constexpr u64 kTileMinSize = 60;
// Tiles one map can hold (its pool's handles).
constexpr i64 kMaxTiles = (1 << 21) - 2;

// A count of the record: a negative one means none; one that asks for more
// entries than the bytes left could hold is refused.
bool read_count(ByteReader& r, u64 min_entry_size, i64 limit, u32& out, const char* what) {
  i32 n = 0;
  if (!r.read(n)) {
    log::error("world / tiles / load / the record ends before its count of {}\n", what);
    return false;
  }
  if (n <= 0) {
    out = 0;
    return true;
  }
  if ((u64)n > r.remaining() / min_entry_size || (i64)n > limit) {
    log::error("world / tiles / load / {} {} cannot fit the {} bytes left of the record\n", n, what, r.remaining());
    return false;
  }
  out = (u32)n;
  return true;
}

// The record's payload size of a value type; 0 for a type that has none known.
u32 payload_size(u8 type) {
  switch (type) {
    case kTileValueBool: case kTileValueNumber: case kTileValueId: return 4;
    case kTileValueRaw: case kTileValueFloat2: return 8;
    case kTileValueFloat3: return 12;
    case kTileValueFloat4: return 16;
    default: return 0;
  }
}

struct RecordTile {
  i16 x, y;
  f32 depth;
  u32 visual;
  f32 angle;
  u32 flip_x, flip_y;
  f32 offset[2];
  f32 size[2];
  f32 color[4];
};
static_assert(sizeof(RecordTile) == 56);

// Walks a record. Without `build` it only checks; with it, the record (checked
// before) is made into the entity's map.
class Reader {
 public:
  Reader(const u8* bytes, u64 length) : r_(bytes, length) {}

  bool run(WorldData* data, u32 entity, bool check_materials) {
    const bool build = data != nullptr;
    const Entity e{build ? data->handle : 0, entity};
    char magic[8];
    if (!r_.bytes(magic, 8) || std::strncmp(magic, "REZODARE", 8) != 0) {
      report(__FILE__, __LINE__, "strncmp(&bytes[0], \"REZODARE\", 8) == 0", "not a tile map record");
      return false;
    }
    f32 grid[2];
    if (!r_.read(grid)) return short_record("grid size");
    if (build) map_ = create_tilemap(*data, entity, grid[0], grid[1]);

    vx::Allocator& scratch = vx::memory::default_scratch_allocator();
    vx::Hash<u32> seen_sources(scratch), seen_visuals(scratch);
    u32 count = 0;
    if (!read_count(r_, kSourceSize, INT32_MAX, count, "sources")) return false;
    for (u32 i = 0; i < count; ++i) {
      u32 source_and_material[2];
      r_.read(source_and_material);
      const u32 source = source_and_material[0], material_asset = source_and_material[1];
      if (!build) {
        if (source == 0) {
          report(__FILE__, __LINE__, "source_id != 0", "a tile source of the record has no id");
          return false;
        }
        if (vx::hash::has(seen_sources, source)) {
          report(__FILE__, __LINE__, "!vx::hash::has(map.sources, source.id)", "a tile source is defined twice");
          return false;
        }
        vx::hash::set(seen_sources, source, 1u);
        if (check_materials && (!assets::has_material(material_asset) || !assets::get_material(material_asset))) {
          report(__FILE__, __LINE__, "material != 0", "tilemap source referenced a missing material");
          return false;
        }
        continue;
      }
      if (!tiles_define_source(e, source, assets::get_material(material_asset))) return false;
    }

    if (!read_count(r_, kVisualMinSize, INT32_MAX, count, "visuals")) return false;
    for (u32 i = 0; i < count; ++i) {
      u32 head[2];
      if (!r_.read(head)) return short_record("visual");
      u32 values = 0;
      if (!read_count(r_, kValueMinSize, INT32_MAX, values, "values")) return false;
      vx::TempAllocator<4096> temp(scratch);
      runtime::Args args(temp);
      for (u32 k = 0; k < values; ++k)
        if (!read_value(build ? &args : nullptr)) return false;
      if (!build) {
        if (vx::hash::has(seen_visuals, head[0])) {
          report(__FILE__, __LINE__, "!vx::hash::has(map.visuals, vis->id)", "a tile visual is defined twice");
          return false;
        }
        vx::hash::set(seen_visuals, head[0], 1u);
        continue;
      }
      const bool ok = tiles_define_visual(e, head[1], head[0], args);
      args.destroy();
      if (!ok) return false;
    }

    if (!read_count(r_, kTileMinSize, kMaxTiles, count, "tiles")) return false;
    for (u32 i = 0; i < count; ++i) {
      RecordTile t;
      if (!r_.read(t)) return short_record("tile");
      u32 tags = 0;
      if (!read_count(r_, 4, INT32_MAX, tags, "tags")) return false;
      if (!build) {
        r_.skip((u64)tags * 4);
        continue;
      }
      const u32 h = tile_create(e, t.x, t.y, t.depth, t.visual);
      if (!h) return false;
      for (u32 k = 0; k < tags; ++k) {
        u32 tag = 0;
        r_.read(tag);
        tile_add_tag(e, h, tag);
      }
      tile_set_angle(e, h, t.angle);
      tile_set_flip(e, h, t.flip_x != 0, t.flip_y != 0);
      tile_set_offset(e, h, t.offset[0], t.offset[1]);
      tile_set_size(e, h, t.size[0], t.size[1]);
      tile_set_color(e, h, t.color[0], t.color[1], t.color[2], t.color[3]);
    }
    return true;
  }

  TileMap* map() const { return map_; }

 private:
  bool short_record(const char* what) {
    log::error("world / tiles / load / the record ends inside a {} (at byte {} of {})\n", what, r_.offset, r_.length);
    return false;
  }

  // One value: key, type field (lowest byte the type), payload. Set into args
  // when given.
  bool read_value(runtime::Args* args) {
    u32 key = 0;
    u8 type_field[8];
    if (!r_.read(key) || !r_.read(type_field)) return short_record("value");
    const u8 type = type_field[0];
    if (type == kTileValueString) {
      u32 length = 0;
      if (!r_.read(length)) return short_record("string value");
      const u64 padded = ((u64)length + 3) / 4 * 4;
      if (!r_.has(padded)) return short_record("string value");
      if (args) args->set(key, type, length, r_.cursor());
      r_.skip(padded);
      return true;
    }
    const u32 size = payload_size(type);
    if (!size) {
      log::error(":todo: unhandled value type: {}\n", (int)(i8)type);
      report(__FILE__, __LINE__, "false", "a tile visual value of an unknown type: the record cannot be read further");
      return false;
    }
    u8 payload[16];
    if (!r_.bytes(payload, size)) return short_record("value");
    if (!args) return true;
    if (type == kTileValueBool) {
      u32 v;
      std::memcpy(&v, payload, 4);
      const u8 b = v ? 1 : 0;
      args->set(key, type, 1, &b);
    } else if (type == kTileValueNumber) {
      f32 v;
      std::memcpy(&v, payload, 4);
      const f64 d = v;
      args->set(key, type, 8, &d);
    } else {
      args->set(key, type, size, payload);
    }
    return true;
  }

  ByteReader r_;
  TileMap* map_ = nullptr;
};

// The asset's bytes, checked whole (materials included); null when refused.
const assets::AssetBytes* checked_asset(ID32 asset_id, assets::AssetBytes& out) {
  // A map or a script may name an asset the game never loaded.
  if (!assets::has_tiles(asset_id)) {
    report(__FILE__, __LINE__, "assets::has_tiles(asset_id)", "the tile map asset is not loaded");
    return nullptr;
  }
  out = assets::get_tiles(asset_id);
  if (!out.bytes) {
    report(__FILE__, __LINE__, "bytes", "the tile map asset has no bytes");
    return nullptr;
  }
  Reader check(out.bytes, out.length);
  return check.run(nullptr, 0, true) ? &out : nullptr;
}

// Builds the entity's map from checked bytes.
bool build(WorldData& data, u32 entity, ID32 asset_id, const assets::AssetBytes& bytes) {
  Reader reader(bytes.bytes, bytes.length);
  const bool ok = reader.run(&data, entity, false);
  TileMap* map = reader.map();
  if (!map) return false;
  map->asset_id = asset_id;
  tiles_commit(data, *map);
  if (data.transforms.has(entity)) {
    Mat4 m;
    data.transforms.get_world_matrix(&m, entity);
    tiles_set_transform(data, entity, m);
  }
  return ok;
}

}  // namespace

bool tiles_check_record(const u8* bytes, u64 length) {
  Reader check(bytes, length);
  return check.run(nullptr, 0, false);
}

bool tiles_load_asset(WorldData& data, u32 entity, ID32 asset_id) {
  // A second record would leave the first one unreachable.
  if (vx::hash::get(data._tiles.map_handles, entity, 0u) != 0) {
    report(__FILE__, __LINE__, "!world._tiles.has(on.entity)", "only one tilemap can be attached to an entity");
    return false;
  }
  assets::AssetBytes bytes;
  if (!checked_asset(asset_id, bytes)) return false;
  return build(data, entity, asset_id, bytes);
}

bool tiles_create_from_asset(const Entity& e, ID32 asset_id) {
  WorldData* data = world_lookup(e.world);
  if (!data) return false;
  if (data->_tiles.has(e.id)) {
    report(__FILE__, __LINE__, "!world._tiles.has(on.entity)", "only one tilemap can be attached to an entity");
    return false;
  }
  assets::AssetBytes bytes;
  if (!checked_asset(asset_id, bytes)) return false;
  modifiers_attach_uuid(kTilesModifier, e.id, unique::make_uuid());
  return build(*data, e.id, asset_id, bytes);
}

bool tiles_set_asset(const Entity& e, ID32 asset_id) {
  WorldData* data = world_lookup(e.world);
  if (!data) return false;
  if (!data->_tiles.has(e.id)) {
    report(__FILE__, __LINE__, "world._tiles.has(on.entity)", "no tilemap attached to entity");
    return false;
  }
  // A record that does not read leaves the entity's map as it was.
  assets::AssetBytes bytes;
  if (!checked_asset(asset_id, bytes)) return false;
  remove_tilemap(*data, e.id);
  return build(*data, e.id, asset_id, bytes);
}

}  // namespace vexa::world

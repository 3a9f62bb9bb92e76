// Layered scene and prototype assets: the modifier data and override
// sections, the prototype spawner and the layered scene loader.

#include "world/vexa.world.layered.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "assets/vexa.assets.h"
#include "assets/vexa.assets.pad.h"
#include "vexa.block.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vexa.unique.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.blocks.h"

namespace vexa::world {

using unique::UUID;

namespace {

inline constexpr ID32 kFontAssetType = hash32("vexa: type/font.asset");
inline constexpr f64 kDegreesToRadians = 0.017453292519943295;

// A checked reader over one asset's bytes: every read is checked against the
// bytes left, and the first refusal is logged once with what was being read.
struct In {
  ByteReader& r;
  bool ok = true;

  bool fail(const char* what) {
    if (ok) vexa::log::error("world / layered / load / {} at byte {}; refused\n", what, r.offset);
    ok = false;
    return false;
  }
  template <typename T>
  bool get(T& out, const char* what) {
    return ok && (r.read(out) || fail(what));
  }
  // A count of items of at least min_item bytes each, refused when the bytes
  // left cannot hold that many.
  bool count(u32& out, u64 min_item, const char* what) {
    if (!get(out, what)) return false;
    if ((u64)out * min_item > r.remaining()) return fail(what);
    return true;
  }
  bool bytes(const u8*& out, u64 n, const char* what) {
    if (!ok || !r.has(n)) return fail(what);
    out = r.cursor();
    r.skip(n);
    return true;
  }
  // A 36-byte UUID text; zero when it does not parse. `empty`: first byte 0.
  bool uuid(UUID& out, const char* what, bool* empty = nullptr) {
    const u8* p = nullptr;
    if (!bytes(p, kUuidTextLength, what)) return false;
    if (empty) *empty = p[0] == 0;
    out = p[0] ? unique::uuid_from_string(std::string_view((const char*)p, kUuidTextLength)) : UUID{};
    return true;
  }
  // u32 length, the bytes, padding to 4.
  bool string(const u8*& out, u32& length, const char* what) {
    if (!get(length, what)) return false;
    const u64 step = ((u64)length + 3) & ~u64(3);
    if (!r.has(step)) return fail(what);
    out = r.cursor();
    r.skip(step);
    return true;
  }
  bool floats(f32* out, u32 n, const char* what) {
    for (u32 i = 0; i < n; ++i)
      if (!get(out[i], what)) return false;
    return true;
  }
  bool ids(vx::Array<ID32>& out, const char* what) {
    u32 c = 0;
    if (!count(c, 4, what)) return false;
    vx::array::resize(out, c);
    for (u32 i = 0; i < c; ++i)
      if (!get(out.data[i], what)) return false;
    return true;
  }
};

vx::Allocator& scratch() { return vx::memory::default_scratch_allocator(); }
// A spawn's short-lived lists, from the store heap: a block freed a moment
// ago comes back from its size class still in the cache (the scratch ring's
// next bytes have long left it), without a call into the C heap.
vx::Allocator& spawn_temp() { return detail::g_universe->heap; }
// The working arrays of a load, as large as its entity or instance count:
// the store heap's pages, which its stores take over once the load is done.
vx::Allocator& load_memory() { return detail::g_universe->heap; }

// glm's quaternion from Euler angles, in degrees.
Quat quat_from_degrees(f64 x, f64 y, f64 z) {
  const f64 hx = x * kDegreesToRadians * 0.5, hy = y * kDegreesToRadians * 0.5, hz = z * kDegreesToRadians * 0.5;
  const f64 cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy), cz = std::cos(hz),
            sz = std::sin(hz);
  return Quat{(f32)(sx * cy * cz - cx * sy * sz), (f32)(cx * sy * cz + sx * cy * sz),
              (f32)(cx * cy * sz - sx * sy * cz), (f32)(cx * cy * cz + sx * sy * sz)};
}

bool both_halves(const UUID& u) { return u.first != 0 && u.second != 0; }

// Queues the link of e to the target UUID: resolved now through the
// instance's map when it names one of its entities, else later by UUID.
void queue_link(WorldData& data, u32 e, const UUID& target, const vx::Hash<u32>& map) {
  if (!both_halves(target)) return;
  const u32 found = vx::hash::get(map, uuid_hash(target), 0u);
  data.transforms.add_pending_link(
      PendingLink{TransformSource::user, e, found ? UUID{} : target, found, 0});
}

// Whether a material asset is loaded, so that its renderer material can be
// taken; when it is not, the refusal is logged with `none` (no material
// named) or `missing` (one the game never loaded).
bool material_loaded(ID32 material, const char* none, const char* missing) {
  if (assets::has_material(material)) return true;
  report(__FILE__, __LINE__, "assets::has_material(material)", material ? missing : none);
  return false;
}

// Text attribute runs {i32 first; i32 count; u32 id; value by id}.
bool text_runs(In& in, const Entity* e) {
  u32 a = 0;
  if (!in.count(a, 12, "text attribute runs")) return false;
  for (u32 i = 0; i < a; ++i) {
    i32 first = 0, n = 0;
    ID32 id = 0;
    if (!in.get(first, "text run") || !in.get(n, "text run") || !in.get(id, "text run")) return false;
    if (id == hash32("size")) {
      f32 size = 0;
      if (!in.get(size, "text run size")) return false;
      if (e) text_set_attr_size(*e, first, n, size);
    } else if (id == hash32("font")) {
      ID32 font = 0;
      if (!in.get(font, "text run font")) return false;
      if (e) text_set_attr_font(*e, first, n, assets::get_handle(kFontAssetType, font));
    } else if (id == hash32("color")) {
      f32 c[4];
      if (!in.floats(c, 4, "text run colour")) return false;
      if (e) text_set_attr_color(*e, first, n, c);
    }
  }
  return true;
}

// Values entries {u32 key; u8 type, 3 padding; u32 size; bytes; padding}, set on e.
bool values_entries(In& in, WorldData& data, u32 e) {
  u32 c = 0;
  if (!in.count(c, 12, "values entries")) return false;
  if (vx::Array<ValueEntry>* record = e ? data.values.record(e) : nullptr)
    vx::array::reserve(*record, record->size + c);
  for (u32 i = 0; i < c; ++i) {
    ID32 key = 0;
    u32 type = 0;
    const u8* bytes = nullptr;
    u32 size = 0;
    if (!in.get(key, "value key") || !in.get(type, "value type") || !in.string(bytes, size, "value bytes"))
      return false;
    if (e) data.values.set(e, key, (u8)(type & 0xff), size ? bytes : nullptr, (i32)size);
  }
  return true;
}

// The instance data of one built-in kind for one entity. *recorded is set when
// the module's record was made with `uuid` as its registry instance UUID.
bool builtin_instance(In& in, WorldData& data, ID32 kind, u32 e, const vx::Hash<u32>& map, const UUID& uuid,
                      bool* recorded) {
  const Entity ent{data.handle, e};
  *recorded = false;
  if (kind == kLayeredTiles) {
    ID32 id = 0;
    if (!in.get(id, "tiles asset")) return false;
    // Tile map records are kept by their id, whether the map came as an item of
    // the game's parcel or as an artifact of a release parcel type.
    tiles_create_from_asset(ent, id);
  } else if (kind == kLayeredTransform) {
    UUID link;
    f64 v[9];
    if (!in.uuid(link, "transform link")) return false;
    for (f64& x : v)
      if (!in.get(x, "transform values")) return false;
    queue_link(data, e, link, map);
    *recorded = data.transforms.create(nullptr, e, Vec3{(f32)v[0], (f32)v[1], (f32)v[2]},
                                       quat_from_degrees(v[3], v[4], v[5]), Vec3{(f32)v[6], (f32)v[7], (f32)v[8]},
                                       &uuid);
  } else if (kind == kLayeredAnim) {
    vx::Array<ID32> ids(scratch());
    if (!in.ids(ids, "anim list")) return false;
    if (!anim_has(ent)) create_anim(ent);
    anim_set_autoplay(ent, ids.data, ids.size);
  } else if (kind == kLayeredText) {
    f32 size = 0, bounds[4], color[4];
    ID32 font = 0, material = 0;
    u32 align = 0, vertical = 0, length = 0;
    const u8* text = nullptr;
    if (!in.get(size, "text size") || !in.get(font, "text font") || !in.get(align, "text align") ||
        !in.get(vertical, "text align") || !in.floats(bounds, 4, "text bounds") ||
        !in.floats(color, 4, "text colour") || !in.get(material, "text material") ||
        !in.string(text, length, "text"))
      return false;
    // A refused text makes no record; its runs are still read, so the group
    // reads on to its next instance.
    if (!material_loaded(material, "the text names no material", "the text's material asset is not loaded"))
      return text_runs(in, nullptr);
    text_create(ent, assets::get_material(material), size, assets::get_handle(kFontAssetType, font), color);
    text_set_align_and_vertical(ent, (u8)align, (u8)vertical);
    text_set_bounds(ent, bounds);
    text_set_text_buffer(ent, (const char*)text, length);
    if (!text_runs(in, &ent)) return false;
    text_commit(ent);
  } else if (kind == kLayeredMesh) {
    ID32 material = 0, mesh = 0;
    i32 mode = 0;
    if (!in.get(material, "mesh material") || !in.get(mesh, "mesh asset") || !in.get(mode, "mesh mode"))
      return false;
    // A mesh may be without a default material (its elements draw with their
    // own); one that names a material the game lacks is refused.
    if (material && !material_loaded(material, "", "the mesh's material asset is not loaded")) return true;
    mesh_create(ent, material ? assets::get_material(material) : 0u, mesh);
    if (mode > 0) mesh_set_instanced(ent, true, mode);
  } else if (kind == kLayeredValues) {
    if (!data.values.has(e)) *recorded = data.values.create(e, &uuid);
    if (!values_entries(in, data, e)) return false;
  } else if (kind == kLayeredTags) {
    // The count is checked against the bytes left, so every id can be read.
    u32 c = 0;
    if (!in.count(c, 4, "tags")) return false;
    if (!data.tags.has(e)) *recorded = data.tags.create(e, &uuid);
    if (vx::Array<ID32>* list = vx::hash::get(data.tags.by_entity, e, nullptr))
      vx::array::reserve(*list, list->size + c);
    for (u32 i = 0; i < c; ++i) {
      ID32 t = 0;
      if (!in.get(t, "tags")) return false;
      data.tags.add(e, t);
    }
  } else if (kind == kLayeredSprite) {
    ID32 material = 0;
    f32 w = 0, h = 0, color[4], uv[4], skew[2], origin[2];
    u32 fh = 0, fv = 0;
    if (!in.get(material, "sprite material") || !in.get(w, "sprite size") || !in.get(h, "sprite size") ||
        !in.get(fh, "sprite flip") || !in.get(fv, "sprite flip") || !in.floats(color, 4, "sprite colour") ||
        !in.floats(uv, 4, "sprite uv") || !in.floats(skew, 2, "sprite skew") || !in.floats(origin, 2, "sprite origin"))
      return false;
    if (!material_loaded(material, "the sprite names no material", "the sprite's material asset is not loaded"))
      return true;
    sprite_create(ent, assets::get_material(material), w, h);
    sprite_set_flip_h(ent, fh == 1);
    sprite_set_flip_v(ent, fv == 1);
    sprite_set_color(ent, color[0], color[1], color[2], color[3]);
    sprite_set_uv(ent, uv[0], uv[1], uv[2], uv[3]);
    sprite_set_skew(ent, skew[0], skew[1]);
    sprite_set_origin(ent, origin[0], origin[1]);
  }
  return true;
}

// Whether the module of a built-in kind holds a record for e. A record its
// module refused (an asset that is not loaded, a full pool) takes no instance
// UUID: the registry names only records that exist, and the entity's
// destruction, which asks each module, takes every name it holds.
bool builtin_has_record(WorldData& data, ID32 kind, u32 e) {
  const Entity ent{data.handle, e};
  if (kind == kLayeredTiles) return tiles_has(ent);
  if (kind == kLayeredTransform) return data.transforms.has(e);
  if (kind == kLayeredAnim) return anim_has(ent);
  if (kind == kLayeredText) return text_has(ent);
  if (kind == kLayeredMesh) return mesh_has(ent);
  if (kind == kLayeredValues) return data.values.has(e);
  if (kind == kLayeredTags) return data.tags.has(e);
  return kind == kLayeredSprite && sprite_has(ent);
}

bool is_builtin(ID32 kind) {
  return kind == kLayeredTiles || kind == kLayeredTransform || kind == kLayeredAnim || kind == kLayeredText ||
         kind == kLayeredMesh || kind == kLayeredValues || kind == kLayeredTags || kind == kLayeredSprite;
}

char* copy_text(const u8* bytes, u32 length, bool scrambled) {
  char* text = (char*)vx::memory::default_allocator().allocate(length + 1, 1, __FILE__, "scene_load", __LINE__);
  if (length) std::memcpy(text, bytes, length);
  if (scrambled) assets::parcel_scramble((u8*)text, length);
  text[length] = 0;
  return text;
}

// The group of a user modifier type: its marker, text, definition and the k
// instances' values into the type's data block. `def_end` (null: none kept)
// keeps where the definition ends in these bytes once it has read cleanly
// (0 until then): a group read again from the same bytes, as every spawn of
// a planned prototype reads it, steps over the definition instead of
// defining a block from it again.
bool user_group(In& in, WorldData& data, ID32 kind, const vx::Array<u32>& es,
                vx::Array<LayeredLoadResult>& results, u64* def_end) {
  ID32 marker = 0;
  if (!in.get(marker, "user modifier marker")) return false;
  if (marker != kUserModifierMarker) return in.fail("unknown modifier marker type");
  const u8* text = nullptr;
  u32 length = 0;
  if (!in.string(text, length, "user modifier text")) return false;
  if (def_end && *def_end > in.r.offset && *def_end <= in.r.length) {
    in.r.offset = *def_end;
  } else {
    const u32 def = block::create();
    const bool defined = def && block::define_from_bytes(def, in.r);
    if (def) block::destroy(def);
    if (!defined) return in.fail("user modifier definition");
    if (def_end) *def_end = in.r.offset;
  }
  const ModifierBlocks b = modifier_get_or_create_blocks(data, kind);
  if (!b.wrld || !b.live || !b.data || b.world != data.handle) return in.fail("user modifier type without its blocks");
  const u32 first = block::get_count(b.data);
  vx::Array<u32> slots(scratch());
  if (!block::read_instances(b.data, (int)es.size, slots, in.r)) return in.fail("user modifier instances");
  for (u32 i = 0; i < slots.size && i < es.size; ++i) block::set_handle(b.data, slots.data[i], es.data[i]);
  vx::array::push_back(results, LayeredLoadResult{data.handle, b.data, copy_text(text, length, true), first,
                                                  block::get_count(b.data)});
  return true;
}

// The field value's size must be the size the field holds; a value of
// another size is logged and passed over (the reader moves on by its size).
bool size_is(In&, u32 size, u32 expected, ID32 field) {
  if (size == expected) return true;
  vexa::log::error("world / layered / override / field `{}` holds {} bytes where {} belong; passed over\n",
                   names::get_or_unknown(field), size, expected);
  return false;
}

// One override field on e (0: the entity is not part of the instance; the
// value is only stepped over). The value is read from its own bytes, so no
// field reads past its size; a value that does not read as its field is
// passed over. False with in.ok cleared only when the section cannot go on.
bool override_field(In& in, WorldData& data, ID32 kind, u32 e, ID32 field, const u8* value, u32 size,
                    const vx::Hash<u32>& map) {
  const Entity ent{data.handle, e};
  ByteReader vr(value, size);
  In v{vr};
  auto f32s = [&](u32 n, f32* out) { return size_is(in, size, n * 4, field) && v.floats(out, n, "field"); };
  auto one_u32 = [&](u32& out) { return size_is(in, size, 4, field) && v.get(out, "field"); };
  auto three_f64 = [&](f64* out) {
    return size_is(in, size, 24, field) && v.get(out[0], "field") && v.get(out[1], "field") && v.get(out[2], "field");
  };
  if (kind == kLayeredTiles) {
    u32 id = 0;
    if (field != hash32("source")) return true;
    if (!one_u32(id)) return false;
    if (e) tiles_set_asset(ent, id);
  } else if (kind == kLayeredTransform) {
    f64 x[3];
    if (field == hash32("pos")) {
      if (!three_f64(x)) return false;
      if (e) data.transforms.set_pos(e, (f32)x[0], (f32)x[1], (f32)x[2], TransformSource::user);
    } else if (field == hash32("rotation")) {
      if (!three_f64(x)) return false;
      if (e) data.transforms.set_euler(e, x[0] * kDegreesToRadians, x[1] * kDegreesToRadians,
                                       x[2] * kDegreesToRadians, TransformSource::user);
    } else if (field == hash32("scale")) {
      if (!three_f64(x)) return false;
      if (e) data.transforms.set_scale(e, x[0], x[1], x[2], TransformSource::user);
    } else if (field == hash32("link")) {
      UUID target;
      if (!size_is(in, size, kUuidTextLength, field) || !v.uuid(target, "link")) return false;
      if (e) queue_link(data, e, target, map);
    }
  } else if (kind == kLayeredAnim) {
    if (field != hash32("play")) return true;
    vx::Array<ID32> ids(scratch());
    if (!v.ids(ids, "play list") || vr.remaining() != 0) return size_is(in, size, 4 + ids.size * 4, field);
    // Each listed animation starts now, in order, and the list becomes the
    // entity's auto-play list, counted as started (it is not started a
    // second time at the next tick).
    if (e && anim_has(ent)) anim_play_as_autoplay(ent, ids.data, ids.size);
  } else if (kind == kLayeredText) {
    f32 x[4];
    u32 u = 0;
    if (field == hash32("text")) {
      u32 length = 0;
      if (!v.get(length, "text") || (u64)length + 4 != size) return size_is(in, size, 4 + length, field);
      if (e) text_set_text_buffer(ent, (const char*)value + 4, length);
    } else if (field == hash32("material")) {
      if (!one_u32(u)) return false;
      // A material that is not loaded is passed over: the text keeps its own.
      if (e && material_loaded(u, "the text names no material", "the text's material asset is not loaded"))
        text_set_material(ent, assets::get_material(u));
    } else if (field == hash32("attr")) {
      if (!text_runs(v, e ? &ent : nullptr) || vr.remaining() != 0) {
        vexa::log::error("world / layered / override / text runs do not fill their {} bytes; passed over\n", size);
        return false;
      }
    } else if (field == hash32("size")) {
      if (!f32s(1, x)) return false;
      if (e) text_set_size(ent, x[0]);
    } else if (field == hash32("font")) {
      if (!one_u32(u)) return false;
      if (e) text_set_font(ent, assets::get_handle(kFontAssetType, u));
    } else if (field == hash32("bounds")) {
      if (!f32s(4, x)) return false;
      if (e) text_set_bounds(ent, x);
    } else if (field == hash32("color")) {
      if (!f32s(4, x)) return false;
      if (e) text_set_color(ent, x);
    } else if (field == hash32("align") || field == hash32("align_vertical")) {
      if (!size_is(in, size, 1, field)) return false;
      if (e && field == hash32("align")) text_set_align(ent, value[0]);
      if (e && field == hash32("align_vertical")) text_set_align_vertical(ent, value[0]);
    }
    if (e && text_has(ent)) text_commit(ent);
  } else if (kind == kLayeredMesh) {
    u32 u = 0;
    if (field == hash32("material")) {
      if (!one_u32(u)) return false;
      // None clears the default material; one that is not loaded is passed over.
      if (e && (!u || material_loaded(u, "", "the mesh's material asset is not loaded")))
        mesh_set_default_material(ent, u ? assets::get_material(u) : 0u);
    } else if (field == hash32("instanced")) {
      if (!one_u32(u)) return false;
      if (e && (i32)u > 0) mesh_set_instanced(ent, true, (i32)u);
    } else if (field == hash32("source")) {
      if (!one_u32(u)) return false;
      if (e) mesh_set_asset(ent, u);
    }
  } else if (kind == kLayeredValues) {
    if (e && data.values.has(e)) data.values.clear(e);
    if (!values_entries(v, data, e && data.values.has(e) ? e : 0) || vr.remaining() != 0) {
      vexa::log::error("world / layered / override / values do not fill their {} bytes; passed over\n", size);
      return false;
    }
  } else if (kind == kLayeredTags) {
    if (field != hash32("tags")) return true;
    vx::Array<ID32> tags(scratch());
    if (!v.ids(tags, "tags") || vr.remaining() != 0) return size_is(in, size, 4 + tags.size * 4, field);
    if (e && data.tags.has(e)) {
      tags_clear(ent);
      for (const ID32 t : tags) data.tags.add(e, t);
    }
  } else if (kind == kLayeredSprite) {
    f32 x[4];
    u32 u = 0;
    if (field == hash32("width") || field == hash32("height")) {
      if (!f32s(1, x)) return false;
      if (e && field == hash32("width")) sprite_set_width(ent, x[0]);
      if (e && field == hash32("height")) sprite_set_height(ent, x[0]);
    } else if (field == hash32("material")) {
      if (!one_u32(u)) return false;
      if (e && material_loaded(u, "the sprite names no material", "the sprite's material asset is not loaded"))
        sprite_set_material(ent, assets::get_material(u));
    } else if (field == hash32("origin") || field == hash32("skew")) {
      if (!f32s(2, x)) return false;
      if (e && field == hash32("origin")) sprite_set_origin(ent, x[0], x[1]);
      if (e && field == hash32("skew")) sprite_set_skew(ent, x[0], x[1]);
    } else if (field == hash32("color") || field == hash32("uv")) {
      if (!f32s(4, x)) return false;
      if (e && field == hash32("color")) sprite_set_color(ent, x[0], x[1], x[2], x[3]);
      if (e && field == hash32("uv")) sprite_set_uv(ent, x[0], x[1], x[2], x[3]);
    } else if (field == hash32("flip_h") || field == hash32("flip_v")) {
      if (!one_u32(u)) return false;
      if (e && field == hash32("flip_h")) sprite_set_flip_h(ent, u == 1);
      if (e && field == hash32("flip_v")) sprite_set_flip_v(ent, u == 1);
    }
  } else {
    // A user modifier: the raw bytes go into the field of e's instance, only
    // when they are exactly the field's size.
    const ModifierBlocks b = modifier_get_or_create_blocks(data, kind);
    if (!b.data || b.type != kind) return in.fail("user modifier override without the type's blocks");
    const block::BlockData* d = block::get_data(b.data);
    i32 f = -1;
    for (u32 i = 0; d && i < d->keys.size; ++i)
      if (d->keys.data[i] == field) f = (i32)i;
    if (f < 0) return true;
    if (!size_is(in, size, block::element_size(d->types.data[f]), field)) return false;
    if (e) block::set_value(b.data, e, field, value);
  }
  return in.ok;
}

// Room in the registry and the kind's store for a group of k instances.
void reserve_group(WorldData& data, ID32 kind, u32 k) {
  modifiers_reserve_type(kind, k);
  if (kind == kLayeredTransform) {
    data.transforms.reserve_records(k);
    vx::hash::reserve(data.transforms.handles, data.transforms.handles._entries.size + k);
    vx::Array<TransformChange>& changes = data.transforms.changes;
    if (changes.capacity < changes.size + k) vx::array::grow(changes, changes.size + k);
  }
  else if (kind == kLayeredValues) data.values.reserve(k);
  else if (kind == kLayeredTags) data.tags.reserve(k);
}

// Sizes the registry and the module stores once for a modifier data section
// (a walk over its group headers that reads nothing past the bytes), so that
// attaching its instances grows nothing step by step. A section that does not
// walk cleanly reserves what was counted; reading it refuses it later.
void reserve_section(WorldData& data, ByteReader reader, u32 entity_count) {
  u32 groups = 0, total = 0;
  if (!reader.read(groups)) return;
  for (u32 g = 0; g < groups; ++g) {
    ID32 kind = 0;
    u32 reserved = 0, k = 0, size = 0;
    if (!reader.read(kind) || !reader.read(reserved) || !reader.read(k) ||
        (u64)k * (kUuidTextLength + 8) > reader.remaining() || !reader.skip((u64)k * (kUuidTextLength + 8)) ||
        !reader.read(size) || !reader.skip(size))
      break;
    total += k;
    reserve_group(data, kind, k);
  }
  modifiers_reserve(total, total < entity_count ? total : entity_count);
}

}  // namespace

void layered_results_free(vx::Array<LayeredLoadResult>& results) {
  for (LayeredLoadResult& r : results)
    if (r.text) vx::memory::default_allocator().deallocate(r.text);
  vx::array::clear(results);
}

namespace {

// One group of a modifier data section, the reader at its kind; `uuids` and
// `es` are the caller's scratch lists. Leaves the reader after the group.
bool apply_group(WorldData& data, ByteReader& reader, const vx::Array<u32>& entities, const vx::Hash<u32>& uuid_map,
                 vx::Array<LayeredLoadResult>& results, vx::Array<UUID>* clones, vx::Array<UUID>& uuids,
                 vx::Array<u32>& es, u64* user_def_end = nullptr) {
  In in{reader};
  ID32 kind = 0;
  u32 reserved = 0, k = 0;
  if (!in.get(kind, "modifier kind") || !in.get(reserved, "modifier group") ||
      !in.count(k, kUuidTextLength + 8, "modifier instances"))
    return false;
  vx::array::resize(uuids, k);
  vx::array::resize(es, k);
  for (u32 i = 0; i < k; ++i) {
    bool empty = false;
    if (!in.uuid(uuids.data[i], "modifier instance UUID", &empty)) return false;
    // An empty slot gives a fresh UUID; a text that does not parse gives the
    // zero UUID, which a clone pairs with its fresh one.
    if (empty) uuids.data[i] = unique::make_uuid();
    if (clones) {
      vx::array::push_back(*clones, uuids.data[i]);
      uuids.data[i] = unique::make_uuid();
      vx::array::push_back(*clones, uuids.data[i]);
    } else if (is_zero(uuids.data[i])) {
      // Without a clone, an instance of the zero UUID would have none in
      // the registry (which takes no zero UUID): it gets a fresh one.
      uuids.data[i] = unique::make_uuid();
    }
  }
  if (!reader.skip((u64)k * 4)) return in.fail("modifier group");
  for (u32 i = 0; i < k; ++i) {
    u32 index = 0;
    if (!in.get(index, "entity index")) return false;
    if (index >= entities.size) {
      vexa::log::error("world / layered / load / invalid entity index {} in type `{}` ({} entities); refused\n",
                       index, names::get_or_unknown(kind), entities.size);
      return false;
    }
    es.data[i] = entities.data[index];
  }
  u32 size = 0;
  if (!in.get(size, "instance data size")) return false;
  if (!reader.has(size)) return in.fail("instance data past the end");
  const u64 start = reader.offset;
  // The group's data is read through its own window, so it cannot read
  // into the next group.
  ByteReader window(reader.cursor(), size);
  In group{window};
  bool ok = true;
  // Each instance's stored UUID replaces the one its module drew at once:
  // that one is still the last of the registry's lists then, so replacing
  // it moves nothing.
  if (is_builtin(kind)) {
    for (u32 i = 0; i < k && ok; ++i) {
      bool recorded = false;
      ok = builtin_instance(group, data, kind, es.data[i], uuid_map, uuids.data[i], &recorded);
      if (ok && !recorded && builtin_has_record(data, kind, es.data[i]))
        modifiers_set_uuid(kind, es.data[i], uuids.data[i]);
    }
  } else {
    ok = user_group(group, data, kind, es, results, user_def_end);
    for (u32 i = 0; ok && i < k; ++i) modifiers_set_uuid(kind, es.data[i], uuids.data[i]);
  }
  if (!ok || !group.ok) return in.fail("modifier group data");
  if (window.offset != size) {
    vexa::log::error("world / layered / load / read mismatch in group `{}`: {} of {} bytes read; refused\n",
                     names::get_or_unknown(kind), window.offset, size);
    return false;
  }
  reader.offset = start + size;
  return true;
}

}  // namespace

bool apply_modifier_data(WorldData& data, ByteReader& reader, const vx::Array<u32>& entities,
                         const vx::Hash<u32>& uuid_map, vx::Array<LayeredLoadResult>& results,
                         vx::Array<UUID>* clones) {
  reserve_section(data, reader, entities.size);
  In in{reader};
  u32 groups = 0;
  if (!in.count(groups, 16, "modifier groups")) return false;
  vx::Array<UUID> uuids(load_memory());
  vx::Array<u32> es(load_memory());
  for (u32 g = 0; g < groups; ++g)
    if (!apply_group(data, reader, entities, uuid_map, results, clones, uuids, es)) return false;
  return true;
}

bool apply_overrides(WorldData& data, ByteReader& reader, const vx::Hash<u32>& uuid_map) {
  const bool debug = vexa::log::enabled(vexa::log::Level::debug);
  In in{reader};
  u32 groups = 0;
  if (!in.count(groups, 8, "override groups")) return false;
  for (u32 g = 0; g < groups; ++g) {
    ID32 kind = 0;
    u32 entries = 0;
    if (!in.get(kind, "override kind") || !in.count(entries, kUuidTextLength + 4, "override entries")) return false;
    for (u32 i = 0; i < entries; ++i) {
      UUID ref;
      u32 fields = 0;
      if (!in.uuid(ref, "override UUID") || !in.count(fields, 8, "override fields")) return false;
      const u32 e = vx::hash::get(uuid_map, uuid_hash(ref), 0u);
      // The UUID's text and the names are only made for a log line that is written.
      if (debug) {
        vexa::log::debug(" - on entity `{}` {} ref `{}` : applying `{}` fields on overridden type `{}`\n",
                         e ? names::get_or_unknown(entity_get_name(Entity{data.handle, e})) : "", e,
                         unique::uuid_to_string(ref).c_str(), fields, names::get_or_unknown(kind));
      }
      if (!e && vexa::log::enabled(vexa::log::Level::info))
        vexa::log::info("failed to apply override for `{}`, entity not found\n", unique::uuid_to_string(ref).c_str());
      for (u32 f = 0; f < fields; ++f) {
        ID32 field = 0;
        u32 size = 0;
        const u8* value = nullptr;
        if (!in.get(field, "override field") || !in.get(size, "override field size") ||
            !in.bytes(value, size, "override field value"))
          return false;
        if (debug) vexa::log::debug("   - apply field `{}` size {}\n", names::get_or_unknown(field), size);
        // The reader moves on by the field's size, whatever the field made
        // of its value.
        override_field(in, data, kind, e, field, value, size, uuid_map);
        if (!in.ok) return false;
      }
    }
  }
  return true;
}

// --- spawn plans ------------------------------------------------------------------
// Spawning reads a prototype's entity list and modifier data section once per
// world into a plan (checked as it is read), and makes each instance from the
// plan: no UUID text is parsed, no rotation worked out and no list read again.
// Groups of the kinds a plan holds (transform, tags, values) are kept read;
// any other group is applied from the bytes at each spawn as before. Bytes
// that do not read cleanly make no plan: the spawn reads them as they are,
// which refuses them with its message.

// One instance of a group the plan holds.
struct SpawnPlanInstance {
  u32 entity;  // index in the prototype's entity list
  UUID uuid;   // stored instance UUID; zero: a fresh one at each spawn
  UUID link;   // transform: the link target in the file
  Vec3 pos;
  Quat rotation;
  Vec3 scale;
  u32 first;  // tags: ids[first..]; values: values[first..]
  u32 count;
};

struct SpawnPlanValue {
  ID32 key;
  u8 type;
  u32 size;
  u32 offset;  // of the value's bytes in the plan's copy of the asset
};

struct SpawnPlanGroup {
  ID32 kind;
  bool held;    // its instances are in the plan; else read from the bytes
  u64 offset;   // the group's first byte in the asset
  u32 first;    // held: instances[first..]
  u32 count;    // the group's instance count
  // A user type's group: where its definition ends in the group's data, once
  // a spawn has read it cleanly (0 until then); later spawns step over it.
  mutable u64 def_end;
};

struct SpawnPlan {
  explicit SpawnPlan(vx::Allocator& a)
      : bytes(a), refs(a), ref_hashes(a), names(a), groups(a), instances(a), ids(a), values(a) {}
  vx::Array<u8> bytes;  // the asset's bytes the plan was read from
  bool usable = false;  // false: they do not read cleanly
  vx::Array<UUID> refs;  // each entity's UUID in the file
  vx::Array<u64> ref_hashes;
  vx::Array<ID32> names;
  vx::Array<SpawnPlanGroup> groups;
  vx::Array<SpawnPlanInstance> instances;
  vx::Array<ID32> ids;
  vx::Array<SpawnPlanValue> values;
  u64 rest = 0;  // where the nested instance list starts
};

void spawn_plan_free(vx::Allocator& a, SpawnPlan* plan) {
  if (!plan) return;
  plan->~SpawnPlan();
  a.deallocate(plan);
}

namespace {

// A 36-byte UUID text at the reader, zero when its first byte is 0 or it does
// not parse (as In::uuid reads it).
bool plan_uuid(ByteReader& r, UUID& out) {
  if (!r.has(kUuidTextLength)) return false;
  const u8* p = r.cursor();
  out = p[0] ? unique::uuid_from_string(std::string_view((const char*)p, kUuidTextLength)) : UUID{};
  r.skip(kUuidTextLength);
  return true;
}

// The data of one instance of a held kind, read as builtin_instance reads it.
bool plan_instance(SpawnPlan& p, ByteReader& w, ID32 kind, SpawnPlanInstance& inst) {
  if (kind == kLayeredTransform) {
    f64 v[9];
    if (!plan_uuid(w, inst.link)) return false;
    for (f64& x : v)
      if (!w.read(x)) return false;
    inst.pos = Vec3{(f32)v[0], (f32)v[1], (f32)v[2]};
    inst.rotation = quat_from_degrees(v[3], v[4], v[5]);
    inst.scale = Vec3{(f32)v[6], (f32)v[7], (f32)v[8]};
    return true;
  }
  u32 c = 0;
  if (kind == kLayeredTags) {
    if (!w.read(c) || (u64)c * 4 > w.remaining()) return false;
    inst.first = p.ids.size;
    inst.count = c;
    for (u32 i = 0; i < c; ++i) {
      ID32 id = 0;
      if (!w.read(id)) return false;
      vx::array::push_back(p.ids, id);
    }
    return true;
  }
  // values: {u32 key; u32 type; u32 size; bytes padded to 4}
  if (!w.read(c) || (u64)c * 12 > w.remaining()) return false;
  inst.first = p.values.size;
  inst.count = c;
  for (u32 i = 0; i < c; ++i) {
    SpawnPlanValue v{};
    u32 type = 0;
    if (!w.read(v.key) || !w.read(type) || !w.read(v.size)) return false;
    const u64 step = ((u64)v.size + 3) & ~u64(3);
    if (!w.has(step)) return false;
    v.type = (u8)(type & 0xff);
    v.offset = (u32)(w.cursor() - p.bytes.data);
    w.skip(step);
    vx::array::push_back(p.values, v);
  }
  return true;
}

// Reads the plan's bytes (magic checked by the caller); leaves it unusable
// when anything does not read cleanly.
void plan_read(SpawnPlan& p) {
  ByteReader r(p.bytes.data, p.bytes.size);
  r.skip(8);
  u32 n = 0;
  if (!r.read(n) || (u64)n * (kUuidTextLength + 4) > r.remaining()) return;
  vx::array::resize(p.refs, n);
  vx::array::resize(p.ref_hashes, n);
  vx::array::resize(p.names, n);
  for (u32 i = 0; i < n; ++i) {
    if (!plan_uuid(r, p.refs.data[i])) return;
    p.ref_hashes.data[i] = uuid_hash(p.refs.data[i]);
  }
  for (u32 i = 0; i < n; ++i)
    if (!r.read(p.names.data[i])) return;
  u32 groups = 0;
  if (!r.read(groups) || (u64)groups * 16 > r.remaining()) return;
  for (u32 g = 0; g < groups; ++g) {
    SpawnPlanGroup group{};
    group.offset = r.offset;
    u32 reserved = 0, k = 0;
    if (!r.read(group.kind) || !r.read(reserved) || !r.read(k) || (u64)k * (kUuidTextLength + 8) > r.remaining())
      return;
    group.held = group.kind == kLayeredTransform || group.kind == kLayeredTags || group.kind == kLayeredValues;
    group.first = p.instances.size;
    group.count = k;
    if (group.held) vx::array::resize(p.instances, p.instances.size + k);
    for (u32 i = 0; i < k; ++i) {
      UUID u;
      if (!plan_uuid(r, u)) return;
      if (group.held) p.instances.data[group.first + i] = SpawnPlanInstance{0, u, {}, {}, {}, {}, 0, 0};
    }
    if (!r.skip((u64)k * 4)) return;
    for (u32 i = 0; i < k; ++i) {
      u32 index = 0;
      if (!r.read(index) || index >= n) return;
      if (group.held) p.instances.data[group.first + i].entity = index;
    }
    u32 size = 0;
    if (!r.read(size) || !r.has(size)) return;
    if (group.held) {
      ByteReader w(r.cursor(), size);
      for (u32 i = 0; i < k; ++i)
        if (!plan_instance(p, w, group.kind, p.instances.data[group.first + i])) return;
      if (w.offset != size) return;
    }
    r.skip(size);
    vx::array::push_back(p.groups, group);
  }
  p.rest = r.offset;
  p.usable = true;
}

// The world's plan for the prototype's bytes (made or remade when they are
// not the bytes it was read from); null when the bytes do not read cleanly.
const SpawnPlan* plan_for(WorldData& data, ID32 prototype, const assets::AssetBytes& bytes) {
  Prototypes& s = data.prototypes;
  SpawnPlan* plan = vx::hash::get(s.plans, prototype, nullptr);
  if (plan && (plan->bytes.size != bytes.length || std::memcmp(plan->bytes.data, bytes.bytes, bytes.length) != 0)) {
    spawn_plan_free(*s.allocator, plan);
    vx::hash::remove(s.plans, prototype);
    plan = nullptr;
  }
  if (!plan) {
    if (bytes.length > 0xFFFFFFF0u) return nullptr;
    void* mem = s.allocator->allocate(sizeof(SpawnPlan), alignof(SpawnPlan), __FILE__, "spawn_plan", __LINE__);
    if (!mem) return nullptr;
    plan = new (mem) SpawnPlan(*s.allocator);
    vx::array::resize(plan->bytes, (u32)bytes.length);
    std::memcpy(plan->bytes.data, bytes.bytes, bytes.length);
    plan_read(*plan);
    vx::hash::set(s.plans, prototype, plan);
  }
  return plan->usable ? plan : nullptr;
}

// The modifier data section of a planned prototype for this spawn's entities,
// as apply_modifier_data applies it.
bool apply_plan_section(WorldData& data, const SpawnPlan& p, const vx::Array<u32>& entities,
                        const vx::Hash<u32>& map, vx::Array<LayeredLoadResult>& results) {
  u32 total = 0;
  for (const SpawnPlanGroup& g : p.groups) {
    reserve_group(data, g.kind, g.count);
    total += g.count;
  }
  modifiers_reserve(total, total < entities.size ? total : entities.size);
  vx::Array<UUID> uuids(spawn_temp());
  vx::Array<u32> es(spawn_temp());
  for (const SpawnPlanGroup& g : p.groups) {
    if (!g.held) {
      ByteReader r(p.bytes.data, p.bytes.size);
      r.offset = g.offset;
      if (!apply_group(data, r, entities, map, results, nullptr, uuids, es, &g.def_end)) return false;
      continue;
    }
    for (u32 i = 0; i < g.count; ++i) {
      const SpawnPlanInstance& inst = p.instances.data[g.first + i];
      const u32 e = entities.data[inst.entity];
      const UUID uuid = is_zero(inst.uuid) ? unique::make_uuid() : inst.uuid;
      bool recorded = false;
      if (g.kind == kLayeredTransform) {
        queue_link(data, e, inst.link, map);
        recorded = data.transforms.create(nullptr, e, inst.pos, inst.rotation, inst.scale, &uuid);
      } else if (g.kind == kLayeredTags) {
        if (!data.tags.has(e)) recorded = data.tags.create(e, &uuid);
        for (u32 t = 0; t < inst.count; ++t) data.tags.add(e, p.ids.data[inst.first + t]);
      } else {
        if (!data.values.has(e)) recorded = data.values.create(e, &uuid);
        if (vx::Array<ValueEntry>* record = data.values.record(e)) vx::array::reserve(*record, record->size + inst.count);
        for (u32 v = 0; v < inst.count; ++v) {
          const SpawnPlanValue& value = p.values.data[inst.first + v];
          data.values.set(e, value.key, value.type, value.size ? p.bytes.data + value.offset : nullptr,
                          (i32)value.size);
        }
      }
      if (!recorded && builtin_has_record(data, g.kind, e)) modifiers_set_uuid(g.kind, e, uuid);
    }
  }
  return true;
}

// What one spawn or one scene load may still create: the setting's count at
// the start, less every entity list the spawner and the loader make.
struct Budget {
  u64 left = kMaxCreatedEntitiesDefault;
  u64 limit = kMaxCreatedEntitiesDefault;
};

Budget make_budget() {
  const u64 limit =
      (u64)settings::get_integer(kMaxCreatedEntitiesSetting, (i64)kMaxCreatedEntitiesDefault, 0, (i64)1 << 32);
  return Budget{limit, limit};
}

// Takes n entities from the budget; false (logged) when they would pass it.
bool take(Budget& budget, u64 n, const char* what, ID32 id) {
  if (n <= budget.left) {
    budget.left -= n;
    return true;
  }
  vexa::log::error("vexa / prototype / create / `{}` {} would make more than {} entities in one spawn or scene load "
                   "(setting `engine.world.max_created_entities`); refused\n",
                   names::get_or_unknown(id), what, budget.limit);
  return false;
}

// The instance's own entities and modifier data from the plan.
bool spawn_planned(WorldData& data, const SpawnPlan& p, const Entity& root, const vx::Array<u32>& tree,
                   vx::Array<u32>& entities, vx::Array<UUID>& refs, vx::Hash<u32>& map,
                   vx::Array<LayeredLoadResult>& results, Budget& budget, ID32 prototype) {
  const u32 n = p.names.size;
  if (!take(budget, n, "spawned", prototype)) return false;
  vx::Array<UUID> fresh(spawn_temp());
  vx::array::resize(fresh, n);
  for (u32 i = 0; i < n; ++i) fresh.data[i] = unique::make_uuid();
  if (!create_entities_with_uuids(data, entities, fresh, p.names)) return false;
  vx::hash::reserve(map, map._entries.size + n);
  for (u32 i = 0; i < n; ++i) vx::hash::set(map, p.ref_hashes.data[i], entities.data[i]);
  prototype_set_trees(data, entities.data, n, tree);
  vx::array::append(refs, p.refs);
  prototype_set_entities(root, entities);
  prototype_set_refs(root, refs);
  return apply_plan_section(data, p, entities, map, results);
}

}  // namespace

namespace {

// The spawner with its nesting depth.
u32 spawn(WorldData& data, ID32 prototype, u32 root, const vx::Array<u32>& tree, vx::Array<u32>& entities_out,
          vx::Array<UUID>& refs_out, vx::Hash<u32>& map, vx::Array<LayeredLoadResult>& results, Budget& budget) {
  static const char kBlanks[] = "                              ";  // 30
  const u32 depth = tree.size;
  const char* indent = kBlanks + 30 - (2 * depth < 30 ? 2 * depth : 30);
  const Entity r{data.handle, root};
  const bool debug = vexa::log::enabled(vexa::log::Level::debug);
  if (debug)
    vexa::log::debug("{}prototype / spawn / - `{}` as `{}`\n", indent, names::get_or_unknown(prototype),
                     names::get_or_unknown(entity_get_name(r)));
  if (depth >= kMaxPrototypeDepth) {
    vexa::log::error("vexa / prototype / create / `{}` nests deeper than {} instances; refused\n",
                     names::get_or_unknown(prototype), kMaxPrototypeDepth);
    return 0;
  }
  if (!data.transforms.has(root)) {
    vexa::log::warn("vexa / prototype / create / WARNING: found a prototype entity with no transform! attaching "
                    "one ... entity {} = `{}`\n",
                    root, names::get_or_unknown(entity_get_name(r)));
    data.transforms.create(nullptr, root, Vec3{}, Quat{}, Vec3{1, 1, 1});
  }
  if (vx::hash::has(data.prototypes.instances, root)) {
    vexa::log::error("vexa / prototype / create / entity {} carries an instance already; refused\n", root);
    return 0;
  }
  create_prototype(r);
  prototype_set_type(r, prototype);
  vx::Array<u32> tree2(spawn_temp());
  vx::array::append(tree2, tree);
  vx::array::push_back(tree2, root);
  prototype_set_tree(r, tree2);

  const assets::AssetBytes bytes = assets::initialized() && assets::has_prototype(prototype)
                                       ? assets::get_prototype(prototype)
                                       : assets::AssetBytes{};
  if (!bytes.bytes || bytes.length < 12 || std::memcmp(bytes.bytes, kPrototypeMagic, 8) != 0) {
    vexa::log::error("vexa / prototype / create / no layered prototype `{}`; refused\n",
                     names::get_or_unknown(prototype));
    return 0;
  }
  ByteReader reader(bytes.bytes, bytes.length);
  reader.skip(8);
  In in{reader};
  vx::Array<UUID> refs(spawn_temp());
  vx::Array<u32> entities(spawn_temp());
  if (const SpawnPlan* plan = plan_for(data, prototype, bytes)) {
    if (!spawn_planned(data, *plan, r, tree2, entities, refs, map, results, budget, prototype)) return 0;
    reader.offset = plan->rest;
  } else {
    u32 n = 0;
    if (!in.count(n, kUuidTextLength + 4, "prototype entities") || !take(budget, n, "spawned", prototype)) return 0;
    vx::Array<UUID> fresh(spawn_temp());
    vx::Array<ID32> names(spawn_temp());
    vx::array::resize(refs, n);
    vx::array::resize(fresh, n);
    vx::array::resize(names, n);
    for (u32 i = 0; i < n; ++i) {
      if (!in.uuid(refs.data[i], "prototype entity UUID")) return 0;
      fresh.data[i] = unique::make_uuid();
    }
    for (u32 i = 0; i < n; ++i)
      if (!in.get(names.data[i], "prototype entity name")) return 0;
    if (!create_entities_with_uuids(data, entities, fresh, names)) return 0;
    vx::hash::reserve(map, map._entries.size + n);
    for (u32 i = 0; i < n; ++i) vx::hash::set(map, uuid_hash(refs.data[i]), entities.data[i]);
    prototype_set_trees(data, entities.data, n, tree2);
    // The instance's own entities are recorded at once, so that a refusal
    // further on still destroys them with the root.
    prototype_set_entities(r, entities);
    prototype_set_refs(r, refs);
    if (!apply_modifier_data(data, reader, entities, map, results, nullptr)) return 0;
  }
  // The root takes every entity of the instance as a child: its lists are
  // sized once for all of them.
  if (TransformData* rt = data.transforms.get(root)) {
    vx::array::reserve(rt->children, rt->children.size + entities.size);
    vx::array::reserve(rt->child_records, rt->child_records.size + entities.size);
  }
  for (const u32 e : entities)
    if (data.transforms.has(e)) data.transforms.link(e, root, false, TransformSource::user);
  const u32 own = entities.size;
  u32 nested = 0;
  if (!in.count(nested, 16, "nested instances")) return 0;
  for (u32 i = 0; i < nested; ++i) {
    u32 index = 0, reserved = 0;
    ID32 name = 0, type = 0;
    if (!in.get(index, "nested instance") || !in.get(name, "nested instance") || !in.get(type, "nested instance") ||
        !in.get(reserved, "nested instance"))
      return 0;
    if (index >= own) {
      vexa::log::error("vexa / prototype / create / nested instance index {} past the {} entities of `{}`; refused\n",
                       index, own, names::get_or_unknown(prototype));
      return 0;
    }
    const u32 e = entities.data[index];
    if (debug)
      vexa::log::debug("spawned prototype ID is `{}` for entity `{}`\n",
                       names::get_or_unknown(entity_get_name(Entity{data.handle, e})), e);
    const bool spawned = spawn(data, type, e, tree2, entities, refs, map, results, budget) != 0;
    prototype_set_entities(r, entities);
    prototype_set_refs(r, refs);
    if (!spawned) return 0;
    if (debug)
      vexa::log::debug("{}prototype / overrides / loading overrides for type `{}` on `{}`\n", indent,
                       names::get_or_unknown(type), names::get_or_unknown(name));
    if (!apply_overrides(data, reader, map)) return 0;
  }
  vx::array::append(entities_out, entities);
  vx::array::append(refs_out, refs);
  return root;
}

}  // namespace

u32 spawn_prototype_instance(World w, ID32 prototype, u32 root, const vx::Array<u32>& tree, vx::Array<u32>& entities,
                             vx::Array<UUID>& refs, vx::Hash<u32>& uuid_map, vx::Array<LayeredLoadResult>& results) {
  WorldData* data = world_lookup(w);
  if (!data || !entity_valid(root) || entity_get_world(root) != w) return 0;
  Budget budget = make_budget();
  return spawn(*data, prototype, root, tree, entities, refs, uuid_map, results, budget);
}

u32 prototype_spawn(World w, ID32 prototype, ID32 name, const f32 position[3], const f32 rotation_degrees[3],
                    const f32 scale[3], vx::Array<LayeredLoadResult>& results) {
  WorldData* data = world_lookup(w);
  if (!data) return 0;
  const u32 root = create_entity_with_uuid(*data, name, unique::make_uuid());
  if (!root) return 0;
  data->transforms.create(nullptr, root, Vec3{position[0], position[1], position[2]},
                          quat_from_degrees(rotation_degrees[0], rotation_degrees[1], rotation_degrees[2]),
                          Vec3{scale[0], scale[1], scale[2]});
  vx::Array<u32> tree(spawn_temp()), entities(spawn_temp());
  vx::Array<UUID> refs(spawn_temp());
  vx::Hash<u32> map(spawn_temp());
  Budget budget = make_budget();
  if (!spawn(*data, prototype, root, tree, entities, refs, map, results, budget)) {
    // The root takes what was made of the instance with it.
    destroy_entity_now(Entity{w, root});
    return 0;
  }
  for (const u32 e : entities)
    if (data->transforms.has(e)) transform_sync(Entity{w, e});
  transform_sync(Entity{w, root});
  return root;
}

bool scene_load(World w, ID32 id, vx::Array<LayeredLoadResult>& results, vx::Array<UUID>* clones) {
  WorldData* data = world_lookup(w);
  if (!data) return false;
  if (scene_index(w, id) != -1) {
    report(__FILE__, __LINE__, "scene_index(w, id) == -1", "the scene is loaded in the world already");
    return false;
  }
  const assets::AssetBytes bytes =
      assets::initialized() && assets::has_scene(id) ? assets::get_scene(id) : assets::AssetBytes{};
  if (!bytes.bytes || bytes.length < 12 || std::memcmp(bytes.bytes, kSceneMagic, 8) != 0) {
    vexa::log::error("world / scene / load / no layered scene `{}`; refused\n", names::get_or_unknown(id));
    return false;
  }
  Scene* scene = scene_make(*data, id, "scene_load");
  ByteReader reader(bytes.bytes, bytes.length);
  reader.skip(8);
  In in{reader};
  // A refused load queues every entity it made (prototype roots take their
  // instances with them) and drops the scene record.
  vx::Array<u32> entities(load_memory());
  auto refuse = [&]() {
    for (const u32 e : entities)
      destroy_queue_add(*data, e);
    destroy_scene(w, id);
    return false;
  };
  u32 t = 0;
  const u8* text = nullptr;
  if (!in.get(t, "scene text") || !in.bytes(text, ((u64)t + 3) & ~u64(3), "scene text")) return refuse();
  if (t >= 1) vx::array::push_back(results, LayeredLoadResult{w, 0, copy_text(text, t, true), 0, 0});
  u32 n = 0;
  if (!in.count(n, kUuidTextLength + 4, "scene entities")) return refuse();
  vx::Array<UUID> uuids(load_memory());
  vx::Array<ID32> names(load_memory());
  vx::array::resize(uuids, n);
  vx::array::resize(names, n);
  for (u32 i = 0; i < n; ++i) {
    if (!in.uuid(uuids.data[i], "scene entity UUID")) return refuse();
    if (clones) {
      vx::array::push_back(*clones, uuids.data[i]);
      uuids.data[i] = unique::make_uuid();
      vx::array::push_back(*clones, uuids.data[i]);
    }
  }
  for (u32 i = 0; i < n; ++i)
    if (!in.get(names.data[i], "scene entity name")) return refuse();
  Budget budget = make_budget();
  if (!take(budget, n, "loaded", id)) return refuse();
  if (!create_entities_with_uuids(*data, entities, uuids, names)) return refuse();
  u32 layers = 0, position = 0;
  if (!in.count(layers, 8, "scene layers")) return refuse();
  // Every entity of the scene is listed in at most one of its layers.
  vx::hash::reserve(scene->entity_layers, scene->entity_layers._entries.size + n);
  for (u32 l = 0; l < layers; ++l) {
    ID32 layer_id = 0;
    u32 count = 0;
    if (!in.get(layer_id, "layer") || !in.get(count, "layer") || count > n - position ||
        vx::hash::has(scene->layers, layer_id)) {
      vexa::log::error("world / scene / load / layer {} of `{}` is malformed, repeated or counts past the {} "
                       "entities; refused\n",
                       l, names::get_or_unknown(id), n);
      in.ok = false;
      break;
    }
    Layer* layer = layer_make(*data, *scene, layer_id, "scene_load");
    vx::array::reserve(layer->entities, layer->entities.size + count);
    for (u32 i = 0; i < count; ++i) {
      const u32 e = entities.data[position++];
      vx::hash::set(scene->entity_layers, e, layer_id);
      vx::array::push_back(layer->entities, e);
    }
  }
  if (!in.ok) return refuse();
  vx::Hash<u32> empty(scratch());
  if (!apply_modifier_data(*data, reader, entities, empty, results, clones)) return refuse();
  u32 instances = 0;
  bool ok = in.count(instances, 16, "prototype instances");
  for (u32 i = 0; ok && i < instances; ++i) {
    u32 index = 0;
    ID32 name = 0, type = 0, layer_id = 0;
    if (!in.get(index, "prototype instance") || !in.get(name, "prototype instance") ||
        !in.get(type, "prototype instance") || !in.get(layer_id, "prototype instance")) {
      ok = false;
      break;
    }
    Layer* layer = vx::hash::get(scene->layers, layer_id, nullptr);
    if (index >= n || !layer) {
      vexa::log::error("world / scene / load / prototype instance {} of `{}` names entity {} of {} or a layer the "
                       "scene lacks; refused\n",
                       i, names::get_or_unknown(id), index, n);
      ok = false;
      break;
    }
    vx::Array<u32> tree(scratch()), spawned(scratch());
    vx::Array<UUID> refs(scratch());
    vx::Hash<u32> map(scratch());
    const u32 root = entities.data[index];
    if (!spawn(*data, type, root, tree, spawned, refs, map, results, budget)) {
      ok = false;
      break;
    }
    for (const u32 e : spawned) {
      if (vx::hash::get(scene->entity_layers, e, (ID32)0)) continue;
      vx::hash::set(scene->entity_layers, e, layer_id);
      vx::array::push_back(layer->entities, e);
    }
    vexa::log::debug("scene / spawned `{}` / loading overrides on `{}`\n", names::get_or_unknown(type),
                     names::get_or_unknown(name));
    ok = apply_overrides(*data, reader, map);
  }
  if (!ok) return refuse();
  sync_transforms(*data);
  return true;
}

bool load_scene(World w, ID32 scene, vx::Array<LayeredLoadResult>& results) {
  return scene_load(w, scene, results, nullptr);
}

bool load_scene_as_clone(World w, ID32 scene, vx::Array<LayeredLoadResult>& results, vx::Array<UUID>& clones) {
  return scene_load(w, scene, results, &clones);
}

}  // namespace vexa::world

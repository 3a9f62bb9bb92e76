// The built-in modifier kinds (mesh, values, anim, tiles, tags, sprite and
// text; transform lives with the transform links): attach makes the module
// record from a data-block instance, changed carries a field change into it,
// detach destroys it.

#include "world/vexa.world.kinds.h"

#include <cstring>

#include "assets/vexa.assets.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.blocks.h"

namespace vexa::world {

namespace {

// Connects data-block instances to the world's module records for seven modifier kinds, with
// transform registered alongside them. Registration gives each kind an attach, a detach and a
// changed callback; attach and detach receive a set of instances, changed receives one instance
// and a field index. Attach walks the set through each_instance, reads the fields by hashed name
// through Fields and creates the record, which the later callbacks look for before they touch it.
// Changed reads the current field values from the block again, since the event carries no value.
// Attach skips the pre pass, while detach logs in both passes and destroys only in the main one.
constexpr ID32 kFontAssetType = hash32("vexa: type/font.asset");

// A block instance's fields, read by name; an absent field gives the default.
struct Fields {
  // Both are handles passed by value, so a Fields is cheap to build on the spot; it must not be
  // used once its instance has gone from the block.
  blocks::BlockStruct block;
  blocks::BlockInstance instance;

  // Negative when the block has no field of that name; each reader below tests for this before it
  // touches the instance.
  int index(ID32 name) const { return blocks::field_index(block, name); }
  // An absent field reads as 0, so callers can't tell it from a field that holds 0. The element
  // index matters for array fields only.
  ID32 id(ID32 name, int element = 0) const {
    const int f = index(name);
    return f < 0 ? 0 : blocks::field_get_id32(block, instance, f, element);
  }
  bool flag(ID32 name) const {
    const int f = index(name);
    return f >= 0 && blocks::field_get_bool(block, instance, f);
  }
  // Any numeric field type, as f64.
  f64 number(ID32 name, f64 fallback) const {
    // Looks the field up once and converts by its stored type, so an int32 width of 3 comes back
    // as 3.0. A field of a type outside the cases, such as a bool, gives the fallback just as an
    // absent field does.
    const int f = index(name);
    if (f < 0) return fallback;
    const blocks::BlockFieldValue v = blocks::field_get(block, instance, f);
    switch (v.type) {
      // The value arrives as a pointer to raw bytes; memcpy reads it without assuming alignment or
      // breaking the aliasing rules. The byte count must match the case's type.
      case blocks::BlockFieldType::float32: { f32 x; std::memcpy(&x, v.value, 4); return x; }
      case blocks::BlockFieldType::number:
      case blocks::BlockFieldType::float64: { f64 x; std::memcpy(&x, v.value, 8); return x; }
      case blocks::BlockFieldType::int32: { i32 x; std::memcpy(&x, v.value, 4); return x; }
      default: return fallback;
    }
  }
  blocks::Vec2 vec2(ID32 name, blocks::Vec2 fallback) const {
    const int f = index(name);
    return f < 0 ? fallback : blocks::field_get_vec2(block, instance, f);
  }
  blocks::Vec4 vec4(ID32 name, blocks::Vec4 fallback) const {
    const int f = index(name);
    return f < 0 ? fallback : blocks::field_get_vec4(block, instance, f);
  }
  // The elements of an array of ID32.
  void ids(ID32 name, vx::Array<ID32>& out) const {
    // Appends to out without clearing it, so callers pass a fresh array. An absent field counts as
    // zero elements and leaves out as it was.
    const int f = index(name);
    const int n = f < 0 ? 0 : blocks::field_array_count(block, instance, f);
    for (int k = 0; k < n; ++k) vx::array::push_back(out, blocks::field_get_id32(block, instance, f, k));
  }
};

vx::Allocator& scratch() { return vx::memory::default_scratch_allocator(); }

const char* name_text(ID32 id) { return names::get_or_unknown(id); }

// The renderer material of a material asset; 0 when the store lacks it.
u32 material_of(ID32 id) { return assets::has_material(id) ? assets::get_material(id) : 0; }

// Each instance of the set with its entity; entities that are gone are passed over.
template <typename F>
void each_instance(World w, blocks::BlockStruct block, u32 instances, F&& f) {
  // A kind whose block does not exist has no instances to visit, so the callback never runs.
  if (!block) return;
  const u32 n = set::count(instances);
  for (u32 k = 0; k < n; ++k) {
    const blocks::BlockInstance i = set::get(instances, k);
    // The set holds instance ids taken earlier; one may have left the block since, and its handle
    // must not be read then.
    if (!blocks::has_instance(block, i)) continue;
    const u32 e = blocks::get_handle(block, i);
    // The instance's handle is the entity id. An entity that is valid but belongs to another world
    // is skipped too, since the callback builds its Entity with w.
    if (!entity_valid(e) || entity_get_world(e) != w) continue;
    f(Entity{w, e}, Fields{block, i});
  }
}

// The detach of every kind but transform: the record goes in the main pass;
// both passes log.
template <typename Has, typename Destroy>
void detach_with(World w, bool pre, blocks::BlockStruct block, u32 instances, const char* what, Has has,
                 Destroy destroy) {
  // The has and destroy functions are passed in by each kind, so the checks and the log line are
  // the same for all seven.
  if (!block) return;
  const u32 n = set::count(instances);
  for (u32 k = 0; k < n; ++k) {
    const blocks::BlockInstance i = set::get(instances, k);
    // Id 0 stands for an instance that is no longer in the block. Such an entry destroys nothing,
    // but is still logged, as `<unknown>` with id 0.
    const u32 id = blocks::has_instance(block, i) ? blocks::get_handle(block, i) : 0;
    const Entity e{w, id};
    const bool alive = id && entity_valid(id) && entity_get_world(id) == w;
    // The has test is needed because attach can end without a record, for example when
    // sprite_create refuses, and because the record may be gone already.
    if (!pre && alive && has(e)) destroy(e);
    vexa::log::info("{} detached a {} from `{}` (`{}`) in world `{}` (`{}`)\n", pre ? "- pre " : "- ", what,
                    alive ? name_text(entity_get_name(e)) : "<unknown>", id, name_text(world_get_id(w)), w);
  }
}

// The changed event's instance as Fields with its entity; false when either is gone.
bool changed_target(World w, blocks::BlockStruct block, blocks::BlockInstance i, Entity& e) {
  // Writes e only when it returns true, so callers must test the result before using e. They then
  // check for the kind's own record, which this function knows nothing about.
  if (!block || !blocks::has_instance(block, i)) return false;
  const u32 id = blocks::get_handle(block, i);
  if (!entity_valid(id) || entity_get_world(id) != w) return false;
  e = Entity{w, id};
  return true;
}

// A material id the asset store holds, else the fallback (with one warn line).
ID32 material_or_fallback(ID32 material, const char* kind) {
  // The fallback id is returned without a check that it is loaded itself; material_of then turns
  // it into 0 if the store lacks it.
  if (assets::has_material(material)) return material;
  vexa::log::warn("{} missing material! `{}` - reverting to default material\n", kind, name_text(material));
  return kFallbackMaterial;
}

ID32 font_or_fallback(ID32 font) {
  // Tests for a runtime handle rather than for a stored asset, because text_create and
  // text_set_font take the handle.
  if (assets::get_handle(kFontAssetType, font) != 0) return font;
  vexa::log::warn("text missing font! `{}` - reverting to default font\n", name_text(font));
  return kFallbackFont;
}

// --- mesh ---------------------------------------------------------------------------

bool mesh_ready(ID32 mesh, ID32 material) { return assets::has_mesh(mesh) && assets::has_material(material); }

// Creates a full mesh record only when both assets are loaded, otherwise an empty one. The empty
// record matters: mesh_changed ignores entities without a record, so it is what lets a later field
// change fill the mesh in.
void mesh_attach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  if (pre) return;
  each_instance(w, block, instances, [&](const Entity& e, const Fields& f) {
    const ID32 mesh = f.id(hash32("mesh")), material = f.id(hash32("material"));
    if (mesh_ready(mesh, material)) mesh_create(e, material_of(material), mesh);
    else mesh_create_empty(e);
    vexa::log::info("attached mesh to `{}` in world `{}` with mesh asset `{}` default material `{}`\n", e.id, w,
                    name_text(mesh), name_text(material));
  });
}

void mesh_detach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  detach_with(w, pre, block, instances, "mesh", mesh_has, mesh_destroy);
}

// Ignores which field changed and rebuilds from both, because the mesh is set only as a ready
// pair. If a change names a mesh that is not loaded, the record stays cleared instead of showing
// the old mesh.
void mesh_changed(World w, ID32, blocks::BlockStruct block, blocks::BlockInstance i, i32, i32, bool) {
  Entity e;
  if (!changed_target(w, block, i, e) || !mesh_has(e)) return;
  const Fields f{block, i};
  const ID32 mesh = f.id(hash32("mesh")), material = f.id(hash32("material"));
  // Must come before the readiness test, so that a pair that is not ready leaves nothing of the
  // former mesh behind.
  mesh_clear(e);
  if (!mesh_ready(mesh, material)) return;
  mesh_set_default_material(e, material_of(material));
  mesh_set_asset(e, mesh);
}

// --- values -------------------------------------------------------------------------

// Sets each element of `values` (structs of name, kind and one value per kind); returns the element count.
int values_fill(const Entity& e, const Fields& f) {
  // Each element is a nested block struct whose data sits in its first instance. An element
  // without one is skipped but still counted: three elements with one empty set two values and
  // return 3.
  const int field = f.index(hash32("values"));
  const int n = field < 0 ? 0 : blocks::field_array_count(f.block, f.instance, field);
  for (int k = 0; k < n; ++k) {
    const blocks::BlockStruct element = blocks::field_get_object(f.block, f.instance, field, k);
    if (!blocks::valid(element) || blocks::instance_count(element) == 0) continue;
    const Fields v{element, blocks::get_instance_at(element, 0)};
    const ID32 name = v.id(hash32("name"));
    // The kind is the hash of a type name, and the value is read from the element's field of that
    // same name. An unknown kind sets nothing.
    switch (v.id(hash32("kind"))) {
      case hash32("boolean"): values_set_bool(e, name, v.flag(hash32("boolean"))); break;
      case hash32("number"): values_set_number(e, name, v.number(hash32("number"), 0)); break;
      case hash32("string"): {
        u32 length = 0;
        // The string field holds an id, and the text comes from the name table. An id without text
        // there sets an empty string of length 0, so the value still exists under its name.
        const char* text = names::get(v.id(hash32("string")), &length);
        values_set_string(e, name, text ? text : "", text ? (i32)length : 0);
        break;
      }
      case hash32("float2"): {
        const blocks::Vec2 x = v.vec2(hash32("float2"), {});
        values_set_float2(e, name, x.x, x.y);
        break;
      }
      case hash32("float3"): {
        // Fields has no reader for three floats, so the lookup and the zero default are written
        // out here.
        const int fi = v.index(hash32("float3"));
        const blocks::Vec3 x = fi < 0 ? blocks::Vec3{} : blocks::field_get_vec3(element, v.instance, fi);
        values_set_float3(e, name, x.x, x.y, x.z);
        break;
      }
      case hash32("float4"):
      case hash32("color"): {
        // Both kinds are stored as four floats; the kind's hash doubles as the field name, so
        // `color` reads the color field and `float4` the float4 field.
        const ID32 which = v.id(hash32("kind"));
        const blocks::Vec4 x = v.vec4(which, {});
        values_set_float4(e, name, x.x, x.y, x.z, x.w);
        break;
      }
      default: break;
    }
  }
  return n;
}

void values_attach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  if (pre) return;
  each_instance(w, block, instances, [&](const Entity& e, const Fields& f) {
    create_values(e);
    // Checks for the record instead of a result from create_values; without a record nothing is
    // filled and the log shows 0 values.
    const int n = values_has(e) ? values_fill(e, f) : 0;
    vexa::log::info("attached values to `{}` in world `{}` with `{}` values\n", e.id, w, n);
  });
}

void values_detach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  detach_with(w, pre, block, instances, "values", values_has, destroy_values);
}

void values_changed(World w, ID32, blocks::BlockStruct block, blocks::BlockInstance i, i32, i32, bool) {
  Entity e;
  if (!changed_target(w, block, i, e) || !values_has(e)) return;
  // The whole list is set again whichever field changed. Without the removal, a value whose
  // element was deleted or renamed would stay on the entity under its old name.
  values_remove_all(e);
  values_fill(e, Fields{block, i});
}

// --- anim ---------------------------------------------------------------------------

// The `play` list's loaded animations; the element count in *all.
void anim_list(const Fields& f, vx::Array<ID32>& out, u32* all) {
  // Keeps the list's order and drops ids that are not loaded. With three ids listed and two
  // loaded, out gets two and *all gets 3, which is the number the attach log shows. Pass null for
  // all when the count is not wanted.
  vx::Array<ID32> play(scratch());
  f.ids(hash32("play"), play);
  for (const ID32 id : play)
    if (assets::has_anim(id)) vx::array::push_back(out, id);
  if (all) *all = play.size;
}

void anim_attach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  if (pre) return;
  each_instance(w, block, instances, [&](const Entity& e, const Fields& f) {
    // A refused record ends this entity's attach before the list is read, with no log line; the
    // walk goes on to the next instance.
    if (!create_anim(e)) return;
    vx::Array<ID32> list(scratch());
    u32 all = 0;
    anim_list(f, list, &all);
    anim_set_autoplay(e, list.data, list.size);
    vexa::log::info("attached anim to `{}` in world `{}` with `{}` auto play items\n", e.id, w, all);
  });
}

void anim_detach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  detach_with(w, pre, block, instances, "anim", anim_has, destroy_anim);
}

void anim_changed(World w, ID32, blocks::BlockStruct block, blocks::BlockInstance i, i32 field, i32, bool) {
  Entity e;
  // Only the play list feeds this module, so a change to another field leaves the running autoplay
  // alone.
  if (blocks::field_name(block, field) != hash32("play") || !changed_target(w, block, i, e) || !anim_has(e)) return;
  // Stops what the old list started before the new list is handed over; an empty new list
  // therefore leaves the entity with no autoplay items.
  anim_stop_autoplay(e);
  vx::Array<ID32> list(scratch());
  anim_list(Fields{block, i}, list, nullptr);
  anim_set_autoplay(e, list.data, list.size);
}

// --- tiles --------------------------------------------------------------------------

void tiles_attach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  if (pre) return;
  each_instance(w, block, instances, [&](const Entity& e, const Fields& f) {
    const ID32 tiles = f.id(hash32("tiles"));
    // Tile map records are kept by their id (see the layered loader).
    tiles_create_from_asset(e, tiles);
    vexa::log::info("attached tiles to `{}` in world `{}` with asset `{}`\n", e.id, w, name_text(tiles));
  });
}

void tiles_detach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  detach_with(w, pre, block, instances, "tiles", tiles_has, tiles_destroy);
}

void tiles_changed(World w, ID32, blocks::BlockStruct block, blocks::BlockInstance i, i32 field, i32, bool) {
  Entity e;
  // A change to another field must not set the same asset again, so the name is compared first.
  if (blocks::field_name(block, field) != hash32("tiles") || !changed_target(w, block, i, e) || !tiles_has(e)) return;
  tiles_set_asset(e, Fields{block, i}.id(hash32("tiles")));
}

// --- tags ---------------------------------------------------------------------------

void tags_fill(const Entity& e, const Fields& f, u32* count) {
  // Adds to the tags already on the entity and clears nothing; a caller that wants an exact match
  // clears first. The count is the number of listed elements, repeats included.
  vx::Array<ID32> tags(scratch());
  f.ids(hash32("tags"), tags);
  for (const ID32 t : tags) tags_add(e, t);
  if (count) *count = tags.size;
}

void tags_attach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  if (pre) return;
  each_instance(w, block, instances, [&](const Entity& e, const Fields& f) {
    if (!create_tags(e)) return;
    u32 n = 0;
    tags_fill(e, f, &n);
    vexa::log::info("attached tags to `{}` in world `{}` with `{}` tags\n", e.id, w, n);
  });
}

void tags_detach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  detach_with(w, pre, block, instances, "tags", tags_has, destroy_tags);
}

void tags_changed(World w, ID32, blocks::BlockStruct block, blocks::BlockInstance i, i32 field, i32, bool) {
  Entity e;
  if (blocks::field_name(block, field) != hash32("tags") || !changed_target(w, block, i, e) || !tags_has(e)) return;
  // Without the clear, a tag taken out of the list would stay on the entity, as tags_fill only
  // adds.
  tags_clear(e);
  tags_fill(e, Fields{block, i}, nullptr);
}

// --- sprite -------------------------------------------------------------------------

void sprite_attach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  if (pre) return;
  each_instance(w, block, instances, [&](const Entity& e, const Fields& f) {
    // Resolved before the record is made, so a missing material still gives a sprite, drawn with
    // the fallback. The log line below names the resolved material, not the one the instance asked
    // for.
    const ID32 material = material_or_fallback(f.id(hash32("material")), "sprite");
    // These defaults describe a plain sprite: size 1 by 1, white, the full 0 to 1 uv range, no
    // skew and no flip. sprite_changed repeats them, and the two places must stay equal, or a
    // field would mean one thing at attach and another after a change.
    const f64 width = f.number(hash32("width"), 1), height = f.number(hash32("height"), 1);
    const blocks::Vec4 c = f.vec4(hash32("color"), {1, 1, 1, 1}), uv = f.vec4(hash32("uv"), {0, 0, 1, 1});
    const blocks::Vec2 skew = f.vec2(hash32("skew"), {0, 0});
    const bool fx = f.flag(hash32("flip_x")), fy = f.flag(hash32("flip_y"));
    // The setters below need the record, so a refused create leaves this entity without a sprite
    // and without a log line.
    if (!sprite_create(e, material_of(material), (f32)width, (f32)height)) return;
    sprite_set_color(e, c.x, c.y, c.z, c.w);
    sprite_set_uv(e, uv.x, uv.y, uv.z, uv.w);
    sprite_set_skew(e, skew.x, skew.y);
    sprite_set_flip_h(e, fx);
    sprite_set_flip_v(e, fy);
    vexa::log::info("attached a sprite to `{}` in world `{}` with size `{}x{}` material `{}` color "
                    "[`{}`,`{}`,`{}`,`{}`] uv [`{}`,`{}`,`{}`,`{}`] skew [`{}`,`{}`] flip [`{}`,`{}`] \n",
                    e.id, w, width, height, name_text(material), c.x, c.y, c.z, c.w, uv.x, uv.y, uv.z, uv.w, skew.x,
                    skew.y, fx, fy);
  });
}

void sprite_detach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  detach_with(w, pre, block, instances, "sprite", sprite_has, sprite_destroy);
}

void sprite_changed(World w, ID32, blocks::BlockStruct block, blocks::BlockInstance i, i32 field, i32, bool) {
  Entity e;
  if (!changed_target(w, block, i, e) || !sprite_has(e)) return;
  const Fields f{block, i};
  // Applies just the field that changed, unlike mesh and values, which rebuild. A field name
  // without a case is ignored.
  switch (blocks::field_name(block, field)) {
    case hash32("color"): {
      const blocks::Vec4 c = f.vec4(hash32("color"), {1, 1, 1, 1});
      sprite_set_color(e, c.x, c.y, c.z, c.w);
      break;
    }
    case hash32("uv"): {
      const blocks::Vec4 uv = f.vec4(hash32("uv"), {0, 0, 1, 1});
      sprite_set_uv(e, uv.x, uv.y, uv.z, uv.w);
      break;
    }
    case hash32("skew"): {
      const blocks::Vec2 s = f.vec2(hash32("skew"), {0, 0});
      sprite_set_skew(e, s.x, s.y);
      break;
    }
    case hash32("width"): sprite_set_width(e, (f32)f.number(hash32("width"), 1)); break;
    case hash32("height"): sprite_set_height(e, (f32)f.number(hash32("height"), 1)); break;
    case hash32("flip_x"): sprite_set_flip_h(e, f.flag(hash32("flip_x"))); break;
    case hash32("flip_y"): sprite_set_flip_v(e, f.flag(hash32("flip_y"))); break;
    case hash32("material"):
      // Takes the same fallback path as attach, so a change to an unloaded material replaces the
      // current one with the default and logs a warning.
      sprite_set_material(e, material_of(material_or_fallback(f.id(hash32("material")), "sprite")));
      break;
    default: break;
  }
}

// --- text ---------------------------------------------------------------------------

u8 alignment(ID32 name) {
  switch (name) {
    case hash32("left"): return 0;
    case hash32("center"): return 1;
    case hash32("right"): return 2;
    case hash32("top"): return 3;
    case hash32("bottom"): return 4;
    default: return 0;
  }
}

// The id is looked up in the name table; an id without text sets an empty buffer of length 0
// instead of passing null on. It does not commit, so the caller must call text_commit afterwards.
void set_text_of(const Entity& e, ID32 id) {
  u32 length = 0;
  const char* text = names::get(id, &length);
  text_set_text_buffer(e, text ? text : "", text ? length : 0);
}

void text_attach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  if (pre) return;
  each_instance(w, block, instances, [&](const Entity& e, const Fields& f) {
    const ID32 material = material_or_fallback(f.id(hash32("material")), "text");
    const ID32 font = font_or_fallback(f.id(hash32("font")));
    const f64 size = f.number(hash32("size"), 16);
    const blocks::Vec4 c = f.vec4(hash32("color"), {1, 1, 1, 1}), b = f.vec4(hash32("bounds"), {0, 0, 0, 0});
    // The module takes colour and bounds as arrays of four floats, so the vectors are unpacked in
    // x, y, z, w order.
    const f32 color[4] = {c.x, c.y, c.z, c.w}, bounds[4] = {b.x, b.y, b.z, b.w};
    const ID32 align = f.id(hash32("align")), vertical = f.id(hash32("vertical")), text = f.id(hash32("text"));
    // Size, material, font and colour go in at creation; alignment, bounds and the text itself
    // need the record and follow it.
    if (!text_create(e, material_of(material), size, assets::get_handle(kFontAssetType, font), color)) return;
    text_set_align(e, alignment(align));
    text_set_align_vertical(e, alignment(vertical));
    text_set_bounds(e, bounds);
    set_text_of(e, text);
    // Comes once, after all the setters, so the text is committed with its alignment, bounds and
    // buffer together.
    text_commit(e);
    // Only the log uses this placeholder; the record itself got an empty text from set_text_of.
    const char* shown = names::get(text);
    vexa::log::info("attached a text to `{}` in world `{}` with text `{}` size `{}` material `{}` font `{}` align "
                    "`{}` vertical `{}` color [`{}`,`{}`,`{}`,`{}`] bounds [`{}`,`{}`,`{}`,`{}`]\n",
                    e.id, w, shown ? shown : " <MISSING.STRING>", size, name_text(material), name_text(font),
                    name_text(align), name_text(vertical), c.x, c.y, c.z, c.w, b.x, b.y, b.z, b.w);
  });
}

void text_detach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  detach_with(w, pre, block, instances, "text", text_has, text_destroy);
}

void text_changed(World w, ID32, blocks::BlockStruct block, blocks::BlockInstance i, i32 field, i32, bool) {
  Entity e;
  if (!changed_target(w, block, i, e) || !text_has(e)) return;
  const Fields f{block, i};
  // Each handled case only stages its change and breaks out to the shared commit at the end. A new
  // case must break as well, not return, or its change would stay uncommitted.
  switch (blocks::field_name(block, field)) {
    case hash32("size"): text_set_size(e, f.number(hash32("size"), 16)); break;
    case hash32("font"):
      text_set_font(e, assets::get_handle(kFontAssetType, font_or_fallback(f.id(hash32("font")))));
      break;
    case hash32("bounds"): {
      const blocks::Vec4 b = f.vec4(hash32("bounds"), {0, 0, 0, 0});
      const f32 bounds[4] = {b.x, b.y, b.z, b.w};
      text_set_bounds(e, bounds);
      break;
    }
    case hash32("color"): {
      const blocks::Vec4 c = f.vec4(hash32("color"), {1, 1, 1, 1});
      const f32 color[4] = {c.x, c.y, c.z, c.w};
      text_set_color(e, color);
      break;
    }
    case hash32("align"): text_set_align(e, alignment(f.id(hash32("align")))); break;
    case hash32("vertical"): text_set_align_vertical(e, alignment(f.id(hash32("vertical")))); break;
    case hash32("text"): set_text_of(e, f.id(hash32("text"))); break;
    case hash32("material"):
      text_set_material(e, material_of(material_or_fallback(f.id(hash32("material")), "text")));
      break;
    // Returns instead of breaking, so a field the text does not use causes no commit.
    default: return;
  }
  text_commit(e);
}

// Attach and detach have the same type, so the compiler won't catch the two being swapped at a
// call. The casts are moves written without the utility header, handing each callback on as an
// rvalue.
void register_kind(ID32 type, ModifierSetFn attach, ModifierSetFn detach, ModifierChangedFn changed) {
  on_modifier_attach(type, static_cast<ModifierSetFn&&>(attach));
  on_modifier_detach(type, static_cast<ModifierSetFn&&>(detach));
  on_modifier_changed(type, static_cast<ModifierChangedFn&&>(changed));
}

}  // namespace

void modifier_kinds_register() {
  register_kind(kMeshKind, mesh_attach, mesh_detach, mesh_changed);
  register_kind(kValuesKind, values_attach, values_detach, values_changed);
  register_kind(kAnimKind, anim_attach, anim_detach, anim_changed);
  register_kind(kTilesKind, tiles_attach, tiles_detach, tiles_changed);
  register_kind(kTagsKind, tags_attach, tags_detach, tags_changed);
  // Transform keeps its place in the order but registers through its own function, as its
  // callbacks are not defined among the ones above.
  transform_kind_register();
  register_kind(kSpriteKind, sprite_attach, sprite_detach, sprite_changed);
  register_kind(kTextKind, text_attach, text_detach, text_changed);
}

}  // namespace vexa::world

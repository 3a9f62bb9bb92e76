// The track-type registry, the list of the engine's track types, and the
// material track, which drives one component of a material input.

#include <cstring>
#include <new>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.blocks.h"

namespace vexa::world {

namespace {

// Read afresh on each call and may be null, so both users, material_input and apply_material, test
// the result before touching a material.
render::Render* renderer() { return runtime::game::render; }

// The sprite module's tracks take their updates as (value, track) pairs.
template <typename Track, void (*apply)(WorldData&, const SpriteTrackUpdate*, u32), typename Update>
void sprite_apply(WorldData& world, const Update* updates, u32 count) {
  // Lives only for this call, so the pointer given to `apply` is good only until it returns.
  vx::Array<SpriteTrackUpdate> batch(vx::memory::default_scratch_allocator());
  vx::array::resize(batch, count);
  // Needs just `value` and `data` from the record, which is why one template serves both
  // AnimUpdate and AnimValue. The order flips here: value first, track second.
  for (u32 i = 0; i < count; ++i) batch.data[i] = SpriteTrackUpdate{updates[i].value, updates[i].data};
  apply(world, batch.data, count);
}

void* parse_sprite_image(WorldData& w, ByteReader& r, vx::Allocator& a, u32 entity, vx::Array<AnimKey>& keys) {
  return anim_track_parse_sprite_image(w, r, a, entity, keys);
}
void stop_sprite_image(WorldData& w, u32 entity, void* data) {
  sprite_image_track_stop(w, entity, (SpriteImageTrack*)data);
}
void free_sprite_image(WorldData&, vx::Allocator& a, u32, void* data) {
  sprite_image_track_free(a, (SpriteImageTrack*)data);
}
void* parse_sprite_value(WorldData& w, ByteReader& r, vx::Allocator& a, u32 entity, vx::Array<AnimKey>& keys) {
  return anim_track_parse_sprite(w, r, a, entity, keys);
}
void stop_sprite_value(WorldData& w, u32 entity, void* data) {
  sprite_value_track_stop(w, entity, (SpriteValueTrack*)data);
}

// The transform module's track takes its updates as (track, value, delta).
void* parse_transform(WorldData& w, ByteReader& r, vx::Allocator& a, u32 entity, vx::Array<AnimKey>& keys) {
  return anim_track_parse_transform(w, r, a, entity, keys);
}
// Unlike the sprite adapter this also reads `delta`, so a record type used with it must carry
// value, data and delta.
template <typename Update>
void apply_transform(WorldData& w, const Update* updates, u32 count) {
  vx::Array<TransformTrackUpdate> batch(vx::memory::default_scratch_allocator());
  vx::array::resize(batch, count);
  for (u32 i = 0; i < count; ++i)
    batch.data[i] = TransformTrackUpdate{(const TransformTrack*)updates[i].data, updates[i].value, updates[i].delta};
  anim_track_apply_transform(w, batch.data, count);
}
void free_transform(WorldData&, vx::Allocator& a, u32, void* data) {
  anim_track_free_transform(a, (TransformTrack*)data);
}

// Which component of an input of `type` a channel names; -1 for none.
i32 material_component(render::MaterialInputType type, ID32 channel) {
  using T = render::MaterialInputType;
  // A float1 ignores the channel and gives 0 whatever the name. The long colour names count only
  // for float4: "green" gives 1 there but -1 on a float2, where "g" gives 1. Two names hashing
  // alike within one switch would fail to compile.
  switch (type) {
    case T::float1: return 0;
    case T::float2:
      switch (channel) {
        case hash32("x"): case hash32("r"): return 0;
        case hash32("y"): case hash32("g"): return 1;
        default: return -1;
      }
    case T::float4:
      switch (channel) {
        case hash32("x"): case hash32("r"): case hash32("red"): return 0;
        case hash32("y"): case hash32("g"): case hash32("green"): return 1;
        case hash32("z"): case hash32("b"): case hash32("blue"): return 2;
        case hash32("w"): case hash32("a"): case hash32("alpha"): return 3;
        default: return -1;
      }
    default: return -1;
  }
}

// The named input of a live material, null (reported) otherwise.
render::MaterialInput* material_input(u32 material, ID32 input) {
  // Parsing and retargeting come through here, so a bad material or input name is reported once at
  // that point; apply_material makes its own checks and skips silently.
  render::Render* r = renderer();
  if (!r || !render::valid_material(r, material)) {
    report(__FILE__, __LINE__, "vexa::render::valid_material(runtime::game::render, material)",
           "material track on a material that is not live");
    return nullptr;
  }
  render::MaterialInput* in = render::material_get_input(r, material, input);
  if (!in) report(__FILE__, __LINE__, "anim->input != nullptr", "the material has no input of that name");
  return in;
}

}  // namespace

// --- the registry -------------------------------------------------------------------

bool anim_register_track_type(ID32 type, const AnimTrackType& entry) {
  // Needs a live universe and an entry with a parse function; the other slots may be null.
  // anim_register_track_types ignores the result, so calling it before the universe exists
  // registers nothing and gives no sign of it.
  Universe* u = universe();
  if (!u || !entry.parse) return false;
  vx::hash::set(u->track_types, type, entry);
  return true;
}

// The result points into the table's own entry array, so do not hold it across a later
// registration, which may move the entries.
const AnimTrackType* anim_find_track_type(ID32 type) {
  Universe* u = universe();
  if (!u) return nullptr;
  const u32 i = vx::hash::detail::find(u->track_types, type).entry;
  return i == vx::Hash<AnimTrackType>::END ? nullptr : &u->track_types._entries.data[i].value;
}

// Every track type of the engine, one entry each.
void anim_register_track_types() {
  // Each is handed its values in the short form; `apply` serves callers that
  // hold whole update records.
  anim_register_track_type(kAnimMaterialTrack, {anim_track_parse_material, anim_track_apply_material, nullptr,
                                                anim_track_free, anim_track_set_material,
                                                anim_track_apply_material_values});
  // The initialisers are positional: parse, apply for full updates, stop, free, set, apply for
  // short values. A null marks a slot the type does not provide, here the set.
  anim_register_track_type(kAnimSpriteTrack,
                           {parse_sprite_image, sprite_apply<SpriteImageTrack, sprite_image_track_apply, AnimUpdate>,
                            stop_sprite_image, free_sprite_image, nullptr,
                            sprite_apply<SpriteImageTrack, sprite_image_track_apply, AnimValue>});
  // Image tracks have a free of their own, while value tracks share the plain anim_track_free with
  // the material track.
  anim_register_track_type(kAnimSpriteValueTrack,
                           {parse_sprite_value, sprite_apply<SpriteValueTrack, sprite_value_track_apply, AnimUpdate>,
                            stop_sprite_value, anim_track_free, nullptr,
                            sprite_apply<SpriteValueTrack, sprite_value_track_apply, AnimValue>});
  anim_register_track_type(kAnimTransformTrack, {parse_transform, apply_transform<AnimUpdate>, nullptr, free_transform,
                                                 nullptr, apply_transform<AnimValue>});
}

// --- the material track ---------------------------------------------------------------

void* anim_track_parse_material(WorldData& world, ByteReader& reader, vx::Allocator& allocator, u32 entity,
                                vx::Array<AnimKey>& keys) {
  (void)world, (void)entity, (void)keys;
  u32 asset = 0;
  ID32 input = 0, channel = 0;
  // The fields must be read in this order, asset, input, channel; the first failed read ends the
  // chain and no track is made.
  if (!(reader.read(asset) && reader.read(input) && reader.read(channel))) {
    vexa::log::error("anim / FAIL / material track payload is short\n");
    return nullptr;
  }
  if (!assets::has_material(asset)) {
    vexa::log::error("anim / FAIL / material track names material `{}`, which is not loaded\n", asset);
    return nullptr;
  }
  const u32 material = assets::get_material(asset);
  // Only the input is checked at parse time. The channel is stored as read and turned into a
  // component on each apply, by the type the input has then.
  if (!material_input(material, input)) return nullptr;
  // The block comes from the caller's allocator, and anim_track_free must be given the same one.
  // That function runs no destructor, so MaterialTrack must not gain members that need one.
  void* mem = allocator.allocate(sizeof(MaterialTrack), alignof(MaterialTrack), __FILE__, "anim_track_parse_material",
                                 __LINE__);
  return new (mem) MaterialTrack{material, input, channel};
}

namespace {
// The material track's apply, for updates and for values alike.
template <typename Update>
void apply_material(const Update* updates, u32 count) {
  render::Render* r = renderer();
  if (!r) return;
  for (u32 i = 0; i < count; ++i) {
    const MaterialTrack* t = (const MaterialTrack*)updates[i].data;
    // The material may have been destroyed while its track played.
    if (!t || !render::valid_material(r, t->material)) continue;
    // Looked up by name every time rather than cached, because anim_track_set_material can point
    // the track at another material between applies.
    render::MaterialInput* in = render::material_get_input(r, t->material, t->input);
    if (!in || !in->data) continue;
    const i32 c = material_component(in->type, t->channel);
    // The component must fit whole inside the element: index 1 needs 4 * 2 = 8 bytes, index 3
    // needs 16. An unknown channel, -1, writes nothing.
    if (c >= 0 && (i32)sizeof(f32) * (c + 1) <= in->element_size) {
      const f32 v = (f32)updates[i].value;
      // Only this component's four bytes change, so separate tracks on "x" and "y" of one input
      // add up instead of overwriting each other.
      std::memcpy(in->data + c * sizeof(f32), &v, sizeof v);
    }
    // The whole element is sent, including components set by other tracks; an input without a
    // buffer keeps the value in `data` alone.
    if (in->buffer) render::input_buffer_set_field(r, in->buffer, in->name, in->data, (u32)in->element_size, 0);
  }
}
}  // namespace

void anim_track_apply_material(WorldData& world, const AnimUpdate* updates, u32 count) {
  (void)world;
  apply_material(updates, count);
}

void anim_track_apply_material_values(WorldData& world, const AnimValue* values, u32 count) {
  (void)world;
  apply_material(values, count);
}

void anim_track_set_material(WorldData& world, u32 entity, void* data, ID32 channel, const void* value) {
  (void)world, (void)entity;
  // `channel` here names the property of the track being set, not the component in t->channel;
  // anything but "material" is ignored.
  if (channel != hash32("material") || !data || !value) return;
  MaterialTrack* t = (MaterialTrack*)data;
  u32 material = 0;
  // `value` is untyped and must point to at least four readable bytes holding a material handle;
  // copying avoids assuming its alignment.
  std::memcpy(&material, value, sizeof material);
  // The new material must be live and have an input of the same name, otherwise the track stays on
  // its old one.
  if (material_input(material, t->input)) t->material = material;
}

void anim_track_free(WorldData& world, vx::Allocator& allocator, u32 entity, void* data) {
  (void)world, (void)entity;
  if (data) allocator.deallocate(data);
}

}  // namespace vexa::world

#pragma once
// The sprite module: a flat textured rectangle per entity, two triangles drawn
// with a material and placed by the entity's world transform. Each world keeps
// its sprites in one store (`Sprites`, a WorldData member); every sprite owns
// one geometry with three vertex buffers (positions, colours, texture
// coordinates) that sits in the world's render set from create to destroy.
// The geometry also keeps a copy of its six vertices, so that the render
// layers draw the sprites of one material side by side as one draw.
//   vexa.world.sprite.cpp        the store, create / destroy, the setters and
//                                the vertex, texture-coordinate and bounds data
//   vexa.world.sprite.tracks.cpp the flip-book and value animation tracks
// Every operation but the creates and sprite_has refuses (reported, empty
// result) an entity without a sprite; a create refuses an entity that has one.

#include "parray.h"
#include "vexa.bytereader.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.anim.h"
#include "world/vexa.world.entity_slots.h"

namespace vexa::world {

struct Entity;
struct WorldData;
struct Mat4;

struct SpriteData {
  u32 visible = 1;
  u32 geometry = 0;
  u32 material = 0;
  u32 atlas = 0;
  ID32 atlas_image = 0;
  u32 pos_buffer = 0;
  u32 color_buffer = 0;
  u32 uv_buffer = 0;
  f32 color[4] = {1, 1, 1, 1};
  f32 uv[4] = {0, 0, 1, 1};
  f32 origin[2] = {0.5f, 0.5f};
  f32 skew[2] = {0, 0};
  f32 size[2] = {0, 0};
  u8 flip_h = 0;
  u8 flip_v = 0;
  // The geometry create made, which sits in the render set and which destroy
  // releases with the buffers; `geometry` names another one after
  // sprite_set_geometry, which stays its maker's.
  u32 made_geometry = 0;
};

inline constexpr ID32 kSpriteModifier = hash32("vexa: modifier/sprite");
// The setting that rounds the quad's offsets to whole units (default true).
inline constexpr ID32 kSpriteRoundSetting = 0xae72875e;
inline constexpr ID32 kSpriteBoundsInput = hash32("sprite.bounds");
inline constexpr ID32 kSpriteUvBoundsInput = hash32("sprite.uv_bounds");
inline constexpr ID32 kSpriteSkewInput = hash32("sprite.skew");
inline constexpr ID32 kSpriteRotatedInput = hash32("sprite.rotated");

struct Sprites {
  void init(vx::Allocator& allocator);
  // Frees the map and pool (destroy releases each sprite first).
  void destroy_store();
  vx::Hash<u32> handles;  // entity -> record handle
  parray<SpriteData> records;
  vx::Allocator* allocator = nullptr;
  // The record handle and geometry of each sprite by entity index, beside
  // the hash: the transform sync hands a sprite its matrix from these two
  // arrays, without reading the record, and asks the hash only when they miss.
  struct Slot {
    u32 record;
    u32 geometry;
  };
  EntitySlots<Slot> slots;
  // The handle of e's record, 0 when none.
  u32 handle_of(u32 e) const {
    const u32 h = slots.get(e, Slot{0, 0}).record;
    return h ? h : vx::hash::get(handles, e, 0u);
  }
  // The record handle and geometry of e's sprite; record 0 when e has none.
  Slot slot_of(u32 e) {
    const Slot s = slots.get(e, Slot{0, 0});
    if (s.record) return s;
    const u32 h = vx::hash::get(handles, e, 0u);
    return h ? Slot{h, records.get(h).geometry} : Slot{0, 0};
  }
};

u32 sprite_create(const Entity& e, u32 material, f32 width, f32 height);
u32 sprite_create_from_atlas(const Entity& e, u32 atlas, ID32 image);
void sprite_destroy(const Entity& e);
bool sprite_has(const Entity& e);
// The record (null when none); callers read it only.
const SpriteData* sprite_get(const Entity& e);
void sprite_set_transform(const Entity& e, const Mat4& m);
void sprite_set_transform(WorldData& data, u32 entity, const Mat4& m);
void sprite_set_size(const Entity& e, f32 width, f32 height);
void sprite_set_width(const Entity& e, f32 width);
void sprite_set_height(const Entity& e, f32 height);
bool sprite_get_size(const Entity& e, f32 out[2]);
void sprite_set_origin(const Entity& e, f32 x, f32 y);
bool sprite_get_origin(const Entity& e, f32 out[2]);
void sprite_set_skew(const Entity& e, f32 x, f32 y);
bool sprite_get_skew(const Entity& e, f32 out[2]);
void sprite_set_uv(const Entity& e, f32 left, f32 top, f32 right, f32 bottom);
bool sprite_get_uv(const Entity& e, f32 out[4]);
void sprite_set_flip_h(const Entity& e, bool flip);
void sprite_set_flip_v(const Entity& e, bool flip);
bool sprite_get_flip_h(const Entity& e);
bool sprite_get_flip_v(const Entity& e);
void sprite_set_color(const Entity& e, f32 r, f32 g, f32 b, f32 a);
bool sprite_get_color(const Entity& e, f32 out[4]);
void sprite_set_alpha(const Entity& e, f32 a);
f32 sprite_get_alpha(const Entity& e);
void sprite_set_material(const Entity& e, u32 material);
u32 sprite_get_material(const Entity& e);
void sprite_set_geometry(const Entity& e, u32 geometry);
u32 sprite_get_geometry(const Entity& e);
bool sprite_contains(const Entity& e, f32 x, f32 y);

// --- animation tracks (vexa.world.sprite.tracks.cpp) ---------------------------

inline constexpr ID32 kAnimSpriteTrack = hash32("vexa: anim/sprite");
// The value track's type id, as compiled animations name it.
inline constexpr ID32 kAnimSpriteValueTrack = 0x2a7d62b1;

struct SpriteFrame {
  i32 from;
  i32 to;
  f64 duration;
};

struct SpriteImageTrack {
  u32 entity;
  u8 kind;  // 1 grid, 2 image list
  ID32 input;
  u32 track_material;
  u32 saved_material;
  f32 columns;
  f32 rows;
  f32 saved_uv[4];
  u32 saved_image;
  f32 saved_size[2];
  vx::Array<u32> images;
  vx::Array<SpriteFrame> frames;
};

struct SpriteValueTrack {
  u32 entity;
  ID32 channel;
  f64 saved_value;
};

// One update that the animation module hands to a track's apply.
struct SpriteTrackUpdate {
  f64 value;
  void* track;
};

// Parse reads the payload at the reader; null (reported) when the entity has
// no sprite or the payload is short. The flip-book parse rewrites `keys` from
// its frame entries.
SpriteImageTrack* anim_track_parse_sprite_image(WorldData& data, ByteReader& reader, vx::Allocator& allocator,
                                                u32 entity, vx::Array<AnimKey>& keys);
SpriteValueTrack* anim_track_parse_sprite(WorldData& data, ByteReader& reader, vx::Allocator& allocator,
                                          u32 entity, vx::Array<AnimKey>& keys);
void sprite_image_track_apply(WorldData& data, const SpriteTrackUpdate* updates, u32 count);
void sprite_image_track_stop(WorldData& data, u32 entity, SpriteImageTrack* track);
void sprite_image_track_free(vx::Allocator& allocator, SpriteImageTrack* track);
void sprite_value_track_apply(WorldData& data, const SpriteTrackUpdate* updates, u32 count);
void sprite_value_track_stop(WorldData& data, u32 entity, SpriteValueTrack* track);
void sprite_value_track_free(vx::Allocator& allocator, SpriteValueTrack* track);
// The rectangle that grid frame f shows of an image of iw x ih pixels.
void sprite_grid_rect(i32 frame, f32 columns, f32 rows, f32 iw, f32 ih, f32 out[4]);

}  // namespace vexa::world

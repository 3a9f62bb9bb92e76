// The sprite animation tracks: the flip-book (image lists and grid cells)
// and the value track that drives one numeric property of a sprite.

#include <cmath>
#include <new>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"
#include "world/vexa.world.sprite.h"

namespace vexa::world {

namespace {

// The payload's kind value picks how a frame number is shown: kGrid moves the sprite's uv
// rectangle over one image, kImageList swaps the image on the material input.
enum : u8 { kGrid = 1, kImageList = 2 };

// Can be null, so callers test the result before they make any render call.
render::Render* renderer() { return runtime::game::render; }

bool read_frames(ByteReader& reader, vx::Array<SpriteFrame>& frames) {
  i32 count = 0;
  // The size test comes before the reserve, so a count larger than the payload can hold never
  // turns into a huge allocation. It also covers the whole loop below, which is why the single
  // reads there are not tested. Each entry takes 16 bytes.
  if (!reader.read(count) || count < 0 || !reader.has((u64)count * 16)) return false;
  vx::array::reserve(frames, (u32)count);
  for (i32 i = 0; i < count; ++i) {
    SpriteFrame f;
    reader.read(f.from);
    reader.read(f.to);
    reader.read(f.duration);
    vx::array::push_back(frames, f);
  }
  return true;
}

// Frame numbers are whole, so their keys are stepped: a number holds until the next key instead of
// blending into it.
AnimKey step_key(f64 time, f64 value) {
  AnimKey k{};
  k.time = time;
  k.value = value;
  k.interp = kAnimStep;
  return k;
}

// The keys of a flip-book: each entry counts from `from` to `to` (a `to` of 0
// shows `from` alone), one frame per duration; the last frame holds.
void make_keys(const vx::Array<SpriteFrame>& frames, vx::Array<AnimKey>& keys) {
  // The caller's array is refilled from scratch, so keys from an earlier use do not mix in.
  vx::array::clear(keys);
  f64 s = 0;
  for (const SpriteFrame& f : frames) {
    // The difference is taken in 64 bits, so two far-apart ends do not overflow. Its sign gives
    // the direction: from 5 to 3 gives d = -2 and n = 2, hence the frames 5, 4, 3.
    const i64 d = f.to == 0 ? 0 : (i64)f.to - (i64)f.from;
    const i64 n = d < 0 ? -d : d;
    for (i64 j = 0; j <= n; ++j) {
      vx::array::push_back(keys, step_key(s, (f64)(d >= 0 ? f.from + j : f.from - j)));
      // The time runs on across entries, so each entry starts where the one before it ended.
      s += f.duration;
    }
  }
  // The closing key gives the last frame its full duration. From 3 to 5 at 0.1 s makes 3 at 0, 4
  // at 0.1 and 5 at 0.2, then 5 again at 0.3. The key is copied out first because push_back may
  // move the array it sits in.
  if (keys.size) {
    AnimKey last = keys.data[keys.size - 1];
    last.time = s;
    vx::array::push_back(keys, last);
  }
}

// Tracks store only the entity id; the world half of the handle comes from the world being
// updated.
Entity entity_of(WorldData& data, u32 id) { return Entity{data.handle, id}; }

// The value a channel has now (1 for a channel the track does not know).
f64 channel_value(const SpriteData& s, ID32 channel) {
  switch (channel) {
    // The paired uv channels report their left or top edge, the same edge apply_channel moves, so
    // writing this value back restores the rectangle.
    case hash32("uv.left"): case hash32("uv.horizontal"): return s.uv[0];
    case hash32("uv.top"): case hash32("uv.vertical"): return s.uv[1];
    case hash32("uv.right"): return s.uv[2];
    case hash32("uv.bottom"): return s.uv[3];
    case hash32("width"): return s.size[0];
    case hash32("height"): return s.size[1];
    case hash32("color.r"): return s.color[0];
    case hash32("color.g"): return s.color[1];
    case hash32("color.b"): return s.color[2];
    case hash32("color.a"): return s.color[3];
    case hash32("origin.x"): return s.origin[0];
    case hash32("origin.y"): return s.origin[1];
    case hash32("skew.x"): return s.skew[0];
    case hash32("skew.y"): return s.skew[1];
    case hash32("flip.h"): return s.flip_h ? 1.0 : 0.0;
    case hash32("flip.v"): return s.flip_v ? 1.0 : 0.0;
    default: return 1.0;
  }
}

// Writes one channel through the sprite's setters. The uv cases break out to the shared
// sprite_set_uv at the end; the other cases call their own setter and return. An unknown channel
// changes nothing.
void apply_channel(const Entity& e, ID32 channel, f64 value) {
  const SpriteData* s = sprite_get(e);
  if (!s) return;  // the sprite of a playing track is gone: nothing to drive
  const f32 v = (f32)value;
  // The uv and color setters take all four components, so the current ones are copied and a single
  // one is replaced.
  f32 uv[4] = {s->uv[0], s->uv[1], s->uv[2], s->uv[3]};
  f32 c[4] = {s->color[0], s->color[1], s->color[2], s->color[3]};
  switch (channel) {
    case hash32("uv.left"): uv[0] = v; break;
    case hash32("uv.top"): uv[1] = v; break;
    case hash32("uv.right"): uv[2] = v; break;
    case hash32("uv.bottom"): uv[3] = v; break;
    // Slides the rectangle and keeps its width, so the right edge has to be computed before the
    // left one is overwritten. With left 0.25, right 0.5 and v = 0.5, right becomes 0.75 and left
    // 0.5.
    case hash32("uv.horizontal"): uv[2] = uv[2] - uv[0] + v, uv[0] = v; break;
    case hash32("uv.vertical"): uv[3] = uv[3] - uv[1] + v, uv[1] = v; break;
    case hash32("width"): sprite_set_width(e, v); return;
    case hash32("height"): sprite_set_height(e, v); return;
    case hash32("color.r"): c[0] = v; sprite_set_color(e, c[0], c[1], c[2], c[3]); return;
    case hash32("color.g"): c[1] = v; sprite_set_color(e, c[0], c[1], c[2], c[3]); return;
    case hash32("color.b"): c[2] = v; sprite_set_color(e, c[0], c[1], c[2], c[3]); return;
    case hash32("color.a"): sprite_set_alpha(e, v); return;
    case hash32("origin.x"): sprite_set_origin(e, v, s->origin[1]); return;
    case hash32("origin.y"): sprite_set_origin(e, s->origin[0], v); return;
    case hash32("skew.x"): sprite_set_skew(e, v, s->skew[1]); return;
    case hash32("skew.y"): sprite_set_skew(e, s->skew[0], v); return;
    // Any nonzero value flips, matching the 1 and 0 that channel_value reports; a NaN fails both
    // comparisons and counts as not flipped.
    case hash32("flip.h"): sprite_set_flip_h(e, value < 0 || value > 0); return;
    case hash32("flip.v"): sprite_set_flip_v(e, value < 0 || value > 0); return;
    default: return;
  }
  sprite_set_uv(e, uv[0], uv[1], uv[2], uv[3]);
}

}  // namespace

// Turns a frame number counted from 1, row by row, into a uv rectangle (left, top, right, bottom).
// Frame 6 in 4 columns and 2 rows of a 256 x 128 image: k = 5, row 1, col 1, cells of 64 x 64, so
// the result is 0.25, 0.5, 0.5, 1. The columns, rows and image size are divisors and must be above
// zero, which sprite_image_track_apply checks first.
void sprite_grid_rect(i32 frame, f32 columns, f32 rows, f32 iw, f32 ih, f32 out[4]) {
  const f32 cw = iw * (1.0f / columns), ch = ih / rows;
  const f32 k = (f32)(frame - 1);
  const f32 row = std::floor(k * (1.0f / columns));
  const f32 col = (f32)std::fmod((f64)k, (f64)columns);
  const f32 left = col * (1.0f / iw) * cw;
  const f32 step = (1.0f / ih) * ch;
  const f32 top = row * step;
  out[0] = left;
  out[1] = top;
  out[2] = (1.0f / iw) * cw + left;
  out[3] = top + step;
}

// Builds a flip-book track and its keys from the payload, and records the sprite's present look
// for sprite_image_track_stop. The payload holds kind, input and material, then the grid size or
// the image ids, then the frames, and must be read in that order. Returns null on a sprite-less
// entity or a short payload; otherwise the caller releases the track with sprite_image_track_free.
SpriteImageTrack* anim_track_parse_sprite_image(WorldData& data, ByteReader& reader, vx::Allocator& allocator,
                                                u32 entity, vx::Array<AnimKey>& keys) {
  const Entity e = entity_of(data, entity);
  const SpriteData* s = sprite_get(e);
  if (!s) {
    report(__FILE__, __LINE__, "vexa::world::sprite_has(on)", "sprite track on an entity without a sprite");
    return nullptr;
  }
  void* mem = allocator.allocate(sizeof(SpriteImageTrack), alignof(SpriteImageTrack), __FILE__,
                                 "anim_track_parse_sprite_image", __LINE__);
  SpriteImageTrack* t = new (mem) SpriteImageTrack{entity, 0, 0, 0, 0, 0, 0, {0, 0, 1, 1}, 0, {0, 0},
                                                   vx::Array<u32>(allocator), vx::Array<SpriteFrame>(allocator)};
  u32 kind = 0, material = 0;
  bool ok = reader.read(kind) && reader.read(t->input) && reader.read(material);
  t->kind = (u8)kind;
  // Both start as the sprite's own material, so a payload with material 0, or one that is not
  // found, animates the material the sprite already has.
  t->track_material = t->saved_material = s->material;
  if (ok && material) {
    if (assets::has_material(material)) {
      t->track_material = assets::get_material(material);
    } else {
      vexa::log::warn("vexa / world / sprite / animation referencing material that wasn't found: {}\n",
                      names::get_or_unknown(material));
    }
  }
  if (ok && t->kind == kGrid) {
    ok = reader.read(t->columns) && reader.read(t->rows);
    // A grid changes the uv rectangle, so that is what gets saved; an image list saves the input
    // image and the size instead.
    std::memcpy(t->saved_uv, s->uv, sizeof t->saved_uv);
  } else if (ok && t->kind == kImageList) {
    i32 n = 0;
    ok = reader.read(n) && n >= 0 && reader.has((u64)n * 4);
    if (ok) {
      vx::array::reserve(t->images, (u32)n);
      for (i32 i = 0; i < n; ++i) {
        u32 id = 0;
        reader.read(id);
        vx::array::push_back(t->images, id);
      }
      // Without a renderer saved_image stays 0, which tells the stop function that there is no
      // image to put back.
      if (render::Render* r = renderer()) t->saved_image = render::material_get_input_image(r, s->material, t->input);
      std::memcpy(t->saved_size, s->size, sizeof t->saved_size);
    }
  }
  ok = ok && read_frames(reader, t->frames);
  if (!ok) {
    vexa::log::error("vexa / world / sprite / flip-book track payload is short\n");
    // The track is already constructed here, so it goes through the full free, which also destroys
    // whatever its arrays have taken in so far.
    sprite_image_track_free(allocator, t);
    return nullptr;
  }
  if (t->frames.size) make_keys(t->frames, keys);
  return t;
}

// Shows the current frame of each updated track. Entries without a track, an entity or a sprite
// are skipped one by one, so one dead entry does not hold up the rest.
void sprite_image_track_apply(WorldData& data, const SpriteTrackUpdate* updates, u32 count) {
  render::Render* r = renderer();
  if (!r) return;
  for (u32 i = 0; i < count; ++i) {
    const SpriteImageTrack* t = (const SpriteImageTrack*)updates[i].track;
    if (!t || t->entity == 0) continue;
    const Entity e = entity_of(data, t->entity);
    const SpriteData* s = sprite_get(e);
    if (!s) continue;  // the sprite went while its animation played
    // Rounds up to a whole frame: 2.3 shows frame 3, while the whole numbers from make_keys stay
    // as they are.
    const f64 v = std::ceil(updates[i].value);
    // Converting a double outside the i32 range is undefined, so such values are dropped first.
    // The test is written in the negative so that NaN, which fails both comparisons, is dropped
    // too.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) continue;
    const i32 f = (i32)v;
    // The material goes on before the image or uv work below, which acts on track_material. The
    // comparison avoids setting it again on each update.
    if (s->material != t->track_material) sprite_set_material(e, t->track_material);
    if (t->kind == kImageList) {
      // No image, or a frame before the first: nothing to show for it.
      if (t->images.size == 0 || f < 0) continue;
      // List frames count from 0 and wrap around: with 3 images, frame 4 shows image 1.
      const ID32 id = t->images.data[(u32)f % t->images.size];
      if (!assets::has_image(id)) continue;
      if (const u32 image = assets::get_image(id)) render::material_set_input_image(r, t->track_material, t->input, image);
    } else if (t->kind == kGrid) {
      // Without columns, rows or an image there is no cell to show.
      if (!(t->columns > 0 && t->rows > 0)) continue;
      // The image is looked up on each update, so the cell follows whatever image the material
      // holds at that time.
      const u32 image = render::material_get_input_image(r, t->track_material, t->input);
      if (!image) continue;
      const render::ImageSize size = render::image_get_size(r, image);
      f32 rect[4];
      if (size.width <= 0 || size.height <= 0) continue;
      sprite_grid_rect(f, t->columns, t->rows, (f32)size.width, (f32)size.height, rect);
      sprite_set_uv(e, rect[0], rect[1], rect[2], rect[3]);
    }
  }
}

// Puts back what the parse saved. The material comes first; the image then goes to the saved
// material, which may be the very one the track was changing.
void sprite_image_track_stop(WorldData& data, u32 entity, SpriteImageTrack* t) {
  (void)entity;
  if (!t) return;
  const Entity e = entity_of(data, t->entity);
  if (!sprite_has(e)) return;
  sprite_set_material(e, t->saved_material);
  if (t->kind == kImageList) {
    if (render::Render* r = renderer(); r && t->saved_image)
      render::material_set_input_image(r, t->saved_material, t->input, t->saved_image);
    sprite_set_size(e, t->saved_size[0], t->saved_size[1]);
  } else if (t->kind == kGrid) {
    sprite_set_uv(e, t->saved_uv[0], t->saved_uv[1], t->saved_uv[2], t->saved_uv[3]);
  }
}

void sprite_image_track_free(vx::Allocator& allocator, SpriteImageTrack* t) {
  if (!t) return;
  // The track was made with placement new, so its destructor is called by hand to release the two
  // arrays before the memory goes back.
  t->~SpriteImageTrack();
  allocator.deallocate(t);
}

// The payload is just the channel id, and no keys are made here. The value the channel has now is
// kept so that sprite_value_track_stop can write it back.
SpriteValueTrack* anim_track_parse_sprite(WorldData& data, ByteReader& reader, vx::Allocator& allocator, u32 entity,
                                          vx::Array<AnimKey>& keys) {
  (void)keys;
  const SpriteData* s = sprite_get(entity_of(data, entity));
  if (!s) {
    report(__FILE__, __LINE__, "vexa::world::sprite_has(on)", "sprite track on an entity without a sprite");
    return nullptr;
  }
  ID32 channel = 0;
  // The read comes before the allocation, so a short payload leaves nothing to free.
  if (!reader.read(channel)) {
    vexa::log::error("vexa / world / sprite / value track payload is short\n");
    return nullptr;
  }
  void* mem = allocator.allocate(sizeof(SpriteValueTrack), alignof(SpriteValueTrack), __FILE__,
                                 "anim_track_parse_sprite", __LINE__);
  return new (mem) SpriteValueTrack{entity, channel, channel_value(*s, channel)};
}

void sprite_value_track_apply(WorldData& data, const SpriteTrackUpdate* updates, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const SpriteValueTrack* t = (const SpriteValueTrack*)updates[i].track;
    if (!t || t->entity == 0) continue;
    apply_channel(entity_of(data, t->entity), t->channel, updates[i].value);
  }
}

// Restoring is an ordinary channel write; for an unknown channel the saved 1 goes nowhere, since
// apply_channel ignores it.
void sprite_value_track_stop(WorldData& data, u32 entity, SpriteValueTrack* t) {
  (void)entity;
  if (t && t->entity) apply_channel(entity_of(data, t->entity), t->channel, t->saved_value);
}

void sprite_value_track_free(vx::Allocator& allocator, SpriteValueTrack* t) {
  // The track holds only plain numbers, so no destructor call is needed here.
  if (t) allocator.deallocate(t);
}

}  // namespace vexa::world

/*
 * Keeps one textured quad per entity and carries changes of its record over to vertex buffers, the
 * geometry's own vertex copy and material inputs. A create checks the entity, makes a geometry,
 * fills a SpriteData and passes it to finish_create, which uploads the data and registers the
 * record; release undoes this. A setter typically finds the record, changes a field and calls the
 * rebuild functions whose data derive from it. The pool holds the record, the hash maps the entity
 * to its handle, and the slots repeat handle and geometry for the per-frame transform path, so
 * code that changes either must keep the three in step.
 */
#include "world/vexa.world.sprite.h"

#include <cmath>
#include <cstring>

#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "vexa.settings.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// Can be null, so callers test it before they touch the geometry or the device.
render::Render* renderer() { return runtime::game::render; }

struct Quad {
  f32 x0, x1, y0, y1;
  f32 ox, oy;          // offset of the quad within its frame
  f32 fx, fy, fw, fh;  // the frame
};

// A zero atlas or image means the sprite is not from an atlas, the same test that quad_of makes;
// such a sprite is never rotated.
bool atlas_rotated(render::Render* r, const SpriteData& s) {
  return s.atlas && s.atlas_image && render::atlas_rect_get_rotated(r, s.atlas, s.atlas_image);
}

// Places the quad relative to the entity's origin, y up. Without an atlas the frame is the
// sprite's size: 100 x 50 at origin (0.5, 0.5) gives ox 50 and oy 25, so x runs from -50 to 50 and
// y from -25 to 25. In an atlas the origin refers to the whole frame and fx, fy shift the image
// inside it: frame (10, 4, 64, 32) with a 40 x 20 image gives ox 22 and oy 12, so x runs from -22
// to 18 and y from -8 to 12.
Quad quad_of(render::Render* r, const SpriteData& s) {
  Quad q;
  if (s.atlas && s.atlas_image) {
    f32 frame[4];
    render::atlas_rect_get_frame(r, s.atlas, s.atlas_image, frame);
    q.fx = frame[0], q.fy = frame[1], q.fw = frame[2], q.fh = frame[3];
  } else {
    q.fx = 0, q.fy = 0, q.fw = s.size[0], q.fh = s.size[1];
  }
  q.ox = s.origin[0] * q.fw - q.fx;
  // The origin's y counts up from the bottom and fy down from the top; 1 - y brings both to the
  // same direction.
  q.oy = (f32)((1.0 - (f64)s.origin[1]) * (f64)q.fh - (f64)q.fy);
  // Only the offsets are rounded, so the quad keeps its exact size. A width of 5 at origin 0.5 has
  // ox 2.5, which rounds away from zero to 3, and x runs from -3 to 2.
  if (settings::get_bool(kSpriteRoundSetting, true)) {
    q.ox = std::round(q.ox);
    q.oy = std::round(q.oy);
  }
  q.x0 = -q.ox;
  q.x1 = s.size[0] - q.ox;
  q.y0 = q.oy - s.size[1];
  q.y1 = q.oy;
  return q;
}

// Writes one value into a material input of that name, when the material has
// one of the value's element size. An array input takes the value as its
// first element.
template <typename T>
void write_input(render::Render* r, u32 material, ID32 name, const T& value) {
  render::MaterialInput* in = render::material_get_input(r, material, name);
  // A material need not have the input; the value is then dropped without a report.
  if (!in) return;
  // Only the sizes are compared, so T must match the input byte for byte: 16 for F4, 8 for F2, 4
  // for the rotated flag.
  if ((u32)in->element_size != sizeof(T)) {
    report(__FILE__, __LINE__, "input->element_size == sizeof(T)", "sprite material input of another size");
    return;
  }
  std::memcpy(in->data, &value, sizeof(T));
  // The copy in in->data is written first because the upload reads from it.
  if (in->buffer) render::input_buffer_set_field(r, in->buffer, in->name, in->data, (u32)sizeof(T), 0);
}

struct F4 {
  f32 v[4];
};
struct F2 {
  f32 v[2];
};

void rebuild_positions(render::Render* r, const SpriteData& s) {
  const Quad q = quad_of(r, s);
  // Two triangles of x, y, z, w: top left, bottom left, top right, then top right, bottom left,
  // bottom right. rebuild_uvs lists its corners in the same order, so the two tables must change
  // together.
  const f32 pos[24] = {q.x0, q.y1, 0, 1, q.x0, q.y0, 0, 1, q.x1, q.y1, 0, 1,
                       q.x1, q.y1, 0, 1, q.x0, q.y0, 0, 1, q.x1, q.y0, 0, 1};
  r->device->vertex_buffer_replace(s.pos_buffer, pos, sizeof pos);
  // Stream 0 is positions, 1 colours and 2 texture coordinates, the same numbers make_buffers
  // binds the buffers to. The buffer and the geometry's copy are written from one array so that
  // they agree.
  render::geometry_set_quad_stream(r, s.geometry, 0, pos, 24);
  const f32 center[3] = {q.fw * 0.5f - q.ox, q.oy - q.fh * 0.5f, 0};
  const f32 extents[3] = {q.fw * 0.5f, q.fh * 0.5f, 0};
  render::geometry_set_aabb(r, s.geometry, center, extents);
}

void upload_bounds(render::Render* r, const SpriteData& s) {
  const Quad q = quad_of(r, s);
  F4 b{{q.x0, q.y0, q.x1, q.y1}};
  // A flip is passed on as exchanged corners: 100 x 50, centred and flipped in h, is sent as (50,
  // -25, -50, 25).
  if (s.flip_h) std::swap(b.v[0], b.v[2]);
  if (s.flip_v) std::swap(b.v[1], b.v[3]);
  write_input(r, s.material, kSpriteBoundsInput, b);
  // Widened to u32 because write_input refuses a value whose size differs from the input's
  // element.
  const u32 rotated = atlas_rotated(r, s) ? 1u : 0u;
  write_input(r, s.material, kSpriteRotatedInput, rotated);
}

void rebuild_uvs(render::Render* r, const SpriteData& s) {
  // The swaps work on copies. The record keeps the unflipped coordinates, so sprite_get_uv returns
  // what was set and flipping twice restores the picture.
  f32 ul = s.uv[0], ur = s.uv[2], vt = s.uv[1], vb = s.uv[3];
  if (s.flip_h) std::swap(ul, ur);
  if (s.flip_v) std::swap(vt, vb);
  f32 uv[12];
  if (atlas_rotated(r, s)) {
    // The image lies a quarter turn round in the atlas: going down the quad's left edge moves u
    // from ur to ul, and going right along its top edge moves v from vt to vb.
    const f32 t[12] = {ur, vt, ul, vt, ur, vb, ur, vb, ul, vt, ul, vb};
    std::memcpy(uv, t, sizeof uv);
  } else {
    const f32 t[12] = {ul, vt, ul, vb, ur, vt, ur, vt, ul, vb, ur, vb};
    std::memcpy(uv, t, sizeof uv);
  }
  r->device->vertex_buffer_replace(s.uv_buffer, uv, sizeof uv);
  render::geometry_set_quad_stream(r, s.geometry, 2, uv, 12);
  write_input(r, s.material, kSpriteUvBoundsInput, F4{{ul, vt, ur, vb}});
}

void rebuild_colors(render::Render* r, const SpriteData& s) {
  f32 c[24];
  // The colour is uniform, so all six vertices get the same four floats.
  for (u32 i = 0; i < 6; ++i) std::memcpy(c + i * 4, s.color, sizeof s.color);
  r->device->vertex_buffer_replace(s.color_buffer, c, sizeof c);
  render::geometry_set_quad_stream(r, s.geometry, 1, c, 24);
}

// The buffers have to exist and be bound before the rebuild functions fill them; their handles are
// written into s, where release later finds them.
void make_buffers(render::Render* r, SpriteData& s) {
  r->device->create_vertex_buffer_empty(&s.pos_buffer);
  r->device->create_vertex_buffer_empty(&s.color_buffer);
  r->device->create_vertex_buffer_empty(&s.uv_buffer);
  render::geometry_set_vertex_buffer(r, s.geometry, 0, s.pos_buffer);
  render::geometry_set_vertex_buffer(r, s.geometry, 1, s.color_buffer);
  render::geometry_set_vertex_buffer(r, s.geometry, 2, s.uv_buffer);
  rebuild_positions(r, s);
  rebuild_uvs(r, s);
  rebuild_colors(r, s);
  upload_bounds(r, s);
}

// The sprite of an entity, null (reported) when it has none: writes to an
// entity without a sprite must not land in the pool's placeholder record.
SpriteData* find(const Entity& e, WorldData** out_data = nullptr) {
  WorldData* data = world_lookup(e.world);
  if (!data) return nullptr;
  const u32 h = vx::hash::get(data->sprites.handles, e.id, 0u);
  if (!h) {
    report(__FILE__, __LINE__, "vexa::world::sprite_has(on)", "the entity has no sprite");
    return nullptr;
  }
  if (out_data) *out_data = data;
  return &data->sprites.records.get(h);
}

// Common steps of both creates: refuses an entity that has a sprite already
// (a second sprite would leave the first one's geometry, buffers and render
// set entry unreachable).
WorldData* begin_create(const Entity& e, render::Render** out_r) {
  WorldData* data = world_lookup(e.world);
  render::Render* r = renderer();
  // Refusal comes before anything is made, and out_r is set only on success.
  if (!data || !r) return nullptr;
  if (vx::hash::has(data->sprites.handles, e.id)) {
    report(__FILE__, __LINE__, "!vexa::world::sprite_has(on)", "the entity has a sprite already");
    return nullptr;
  }
  *out_r = r;
  return data;
}

// Runs after the geometry exists. s is a local of the create, so made_geometry and the buffer
// handles must be in it before records.add takes it.
u32 finish_create(WorldData& data, render::Render* r, const Entity& e, SpriteData& s) {
  modifiers_attach_uuid(kSpriteModifier, e.id, unique::make_uuid());
  s.made_geometry = s.geometry;
  make_buffers(r, s);
  world_render_set_add(e.world, s.geometry, e.id);
  const u32 h = data.sprites.records.add(s);
  vx::hash::set(data.sprites.handles, e.id, h);
  data.sprites.slots.set(e.id, Sprites::Slot{h, s.geometry});
  entity_mark(e.id, kEntityHasSprite);
  // An entity that already has a transform gets its matrix now. This has to follow the hash and
  // slot writes, since sprite_set_transform finds the geometry through them.
  if (data.transforms.has(e.id)) {
    Mat4 m;
    data.transforms.get_world_matrix(&m, e.id);
    sprite_set_transform(data, e.id, m);
  }
  return h;
}

void release(WorldData& data, render::Render* r, u32 entity, u32 handle) {
  modifiers_detach_uuid(kSpriteModifier, entity, modifiers_get_uuid(kSpriteModifier, entity), true);
  // s refers into the pool, so the record is removed last, after its handles have been used.
  SpriteData& s = data.sprites.records.get(handle);
  // Without a renderer the graphics objects are skipped, but the entity is still unregistered.
  if (r) {
    // The geometry the sprite made, not one that set_geometry handed it.
    if (s.visible) world_render_set_remove(data.handle, s.made_geometry, entity);
    render::destroy_geometry(r, s.made_geometry);
    r->device->destroy_vertex_buffer(s.pos_buffer);
    r->device->destroy_vertex_buffer(s.color_buffer);
    r->device->destroy_vertex_buffer(s.uv_buffer);
  }
  vx::hash::remove(data.sprites.handles, entity);
  data.sprites.slots.remove(entity);
  data.sprites.records.remove(handle);
}

}  // namespace

void Sprites::init(vx::Allocator& a) {
  allocator = &a;
  handles = vx::Hash<u32>(a);
  records.init(a, SpriteData{});
  slots.init(a);
}

void Sprites::destroy_store() {
  records.destroy();
  vx::hash::clear(handles);
  slots.release();
}

u32 sprite_create(const Entity& e, u32 material, f32 width, f32 height) {
  render::Render* r = nullptr;
  WorldData* data = begin_create(e, &r);
  if (!data) return 0;
  // Three vertex streams and six vertices. The geometry is made before finish_create registers
  // anything, so a failure here leaves the entity without a sprite.
  const u32 geometry = render::create_geometry(r, 3, material, 6);
  if (!geometry) return 0;
  SpriteData s;
  s.material = material;
  s.size[0] = width;
  s.size[1] = height;
  s.geometry = geometry;
  return finish_create(*data, r, e, s);
}

u32 sprite_create_from_atlas(const Entity& e, u32 atlas, ID32 image) {
  render::Render* r = nullptr;
  WorldData* data = begin_create(e, &r);
  if (!data) return 0;
  if (!render::valid_atlas(r, atlas) || !render::atlas_rect_exists(r, atlas, image)) {
    report(__FILE__, __LINE__, "atlas_rect_exists(atlas, image)", "the atlas has no such image");
    return 0;
  }
  const u32 material = render::atlas_get_material(r, atlas);
  f32 size[2], rect[4];
  render::atlas_get_size(r, atlas, size);
  render::atlas_rect_get_rect(r, atlas, image, rect);
  const bool rotated = render::atlas_rect_get_rotated(r, atlas, image);
  const u32 geometry = render::create_geometry(r, 3, material, 6);
  if (!geometry) return 0;
  SpriteData s;
  s.material = material;
  s.atlas = atlas;
  s.atlas_image = image;
  s.geometry = geometry;
  // The rectangle is measured as it lies in the atlas, so a rotated image swaps its sides: a 32 x
  // 16 rectangle makes a 16 x 32 sprite.
  s.size[0] = rotated ? rect[3] : rect[2];
  s.size[1] = rotated ? rect[2] : rect[3];
  // Here size is the atlas's, not the sprite's. In a 256 x 128 atlas the rectangle (64, 32, 32,
  // 16) gives uv (0.25, 0.25, 0.375, 0.375); these stay unswapped for a rotated image, as
  // rebuild_uvs does the turning.
  const f32 iw = 1.0f / size[0], ih = 1.0f / size[1];
  s.uv[0] = rect[0] * iw;
  s.uv[1] = rect[1] * ih;
  s.uv[2] = (rect[0] + rect[2]) * iw;
  s.uv[3] = (rect[1] + rect[3]) * ih;
  return finish_create(*data, r, e, s);
}

void sprite_destroy(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  const u32 h = vx::hash::get(data->sprites.handles, e.id, 0u);
  if (!h) {
    // With no record there is nothing to free, but a modifier UUID attached to the entity is still
    // detached.
    modifiers_detach_uuid(kSpriteModifier, e.id, modifiers_get_uuid(kSpriteModifier, e.id), true);
    return;
  }
  release(*data, renderer(), e.id, h);
}

bool sprite_has(const Entity& e) {
  WorldData* data = world_find(e.world);
  return data && vx::hash::has(data->sprites.handles, e.id);
}

const SpriteData* sprite_get(const Entity& e) {
  WorldData* data = world_find(e.world);
  if (!data) return nullptr;
  const u32 h = vx::hash::get(data->sprites.handles, e.id, 0u);
  return h ? &data->sprites.records.get(h) : nullptr;
}

void sprite_set_transform(WorldData& data, u32 entity, const Mat4& m) {
  render::Render* r = renderer();
  if (!r) return;
  // The common case, once per moved sprite in a frame: the slot's geometry,
  // live. Otherwise the record's geometry, through the logged setter.
  const Sprites::Slot fast = data.sprites.slots.get(entity, Sprites::Slot{0, 0});
  if (fast.record && render::geometry_put_world_matrix(r, fast.geometry, m.m)) return;
  // slot_of also asks the hash, so a sprite whose slot is empty is still found.
  const Sprites::Slot s = data.sprites.slot_of(entity);
  if (!s.record) return;
  render::geometry_set_world_matrix(r, s.geometry, m.m);
}

void sprite_set_transform(const Entity& e, const Mat4& m) {
  WorldData* data = nullptr;
  if (find(e, &data)) sprite_set_transform(*data, e.id, m);
}

// Texture coordinates do not depend on the size, so only positions and bounds are renewed. Without
// an atlas the quad grows about its origin: from 100 to 200 wide at 0.5, x goes from -50..50 to
// -100..100.
void sprite_set_size(const Entity& e, f32 width, f32 height) {
  SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return;
  s->size[0] = width;
  s->size[1] = height;
  rebuild_positions(r, *s);
  upload_bounds(r, *s);
}

void sprite_set_width(const Entity& e, f32 width) {
  // sprite_get supplies the side that stays. It does not report a missing sprite, so the else
  // branch calls find just for its report.
  if (const SpriteData* s = sprite_get(e)) sprite_set_size(e, width, s->size[1]);
  else find(e);
}

void sprite_set_height(const Entity& e, f32 height) {
  if (const SpriteData* s = sprite_get(e)) sprite_set_size(e, s->size[0], height);
  else find(e);
}

// On false, out is left untouched; the other getters that fill an array do the same.
bool sprite_get_size(const Entity& e, f32 out[2]) {
  const SpriteData* s = find(e);
  if (!s) return false;
  std::memcpy(out, s->size, sizeof s->size);
  return true;
}

// The origin is a fraction of the frame, counted from the bottom left: (0, 0) on a 100 x 50 sprite
// without an atlas puts x at 0..100 and y at 0..50.
void sprite_set_origin(const Entity& e, f32 x, f32 y) {
  SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return;
  s->origin[0] = x;
  s->origin[1] = y;
  rebuild_positions(r, *s);
}

bool sprite_get_origin(const Entity& e, f32 out[2]) {
  const SpriteData* s = find(e);
  if (!s) return false;
  std::memcpy(out, s->origin, sizeof s->origin);
  return true;
}

void sprite_set_skew(const Entity& e, f32 x, f32 y) {
  SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return;
  s->skew[0] = x;
  s->skew[1] = y;
  // The skew reaches only the material, not the vertices. The record keeps it so that
  // sprite_set_material can hand it to the next material.
  write_input(r, s->material, kSpriteSkewInput, F2{{x, y}});
}

bool sprite_get_skew(const Entity& e, f32 out[2]) {
  const SpriteData* s = find(e);
  if (!s) return false;
  std::memcpy(out, s->skew, sizeof s->skew);
  return true;
}

void sprite_set_uv(const Entity& e, f32 left, f32 top, f32 right, f32 bottom) {
  SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return;
  s->uv[0] = left, s->uv[1] = top, s->uv[2] = right, s->uv[3] = bottom;
  rebuild_uvs(r, *s);
  upload_bounds(r, *s);
}

bool sprite_get_uv(const Entity& e, f32 out[4]) {
  const SpriteData* s = find(e);
  if (!s) return false;
  std::memcpy(out, s->uv, sizeof s->uv);
  return true;
}

namespace {
void set_flip(const Entity& e, bool flip, bool horizontal) {
  SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return;
  u8& flag = horizontal ? s->flip_h : s->flip_v;
  // An unchanged flag returns before the buffer and inputs are written again.
  if (flag == (u8)flip) return;
  flag = (u8)flip;
  rebuild_uvs(r, *s);
  upload_bounds(r, *s);
}
}  // namespace

void sprite_set_flip_h(const Entity& e, bool flip) { set_flip(e, flip, true); }
void sprite_set_flip_v(const Entity& e, bool flip) { set_flip(e, flip, false); }

bool sprite_get_flip_h(const Entity& e) {
  const SpriteData* s = find(e);
  return s && s->flip_h;
}

bool sprite_get_flip_v(const Entity& e) {
  const SpriteData* s = find(e);
  return s && s->flip_v;
}

void sprite_set_color(const Entity& e, f32 r_, f32 g, f32 b, f32 a) {
  SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return;
  s->color[0] = r_, s->color[1] = g, s->color[2] = b, s->color[3] = a;
  rebuild_colors(r, *s);
}

bool sprite_get_color(const Entity& e, f32 out[4]) {
  const SpriteData* s = find(e);
  if (!s) return false;
  std::memcpy(out, s->color, sizeof s->color);
  return true;
}

void sprite_set_alpha(const Entity& e, f32 a) {
  SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return;
  s->color[3] = a;
  rebuild_colors(r, *s);
}

// 0 stands both for a fully transparent sprite and for none; sprite_has tells them apart.
f32 sprite_get_alpha(const Entity& e) {
  const SpriteData* s = find(e);
  return s ? s->color[3] : 0.0f;
}

void sprite_set_material(const Entity& e, u32 material) {
  SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return;
  // A refused material returns before the record changes, so the record still names the one in
  // use.
  if (!render::geometry_set_material(r, s->geometry, material)) return;
  // Must precede upload_bounds, which writes to the material named in the record.
  s->material = material;
  write_input(r, material, kSpriteSkewInput, F2{{s->skew[0], s->skew[1]}});
  write_input(r, material, kSpriteUvBoundsInput, F4{{s->uv[0], s->uv[1], s->uv[2], s->uv[3]}});
  upload_bounds(r, *s);
}

u32 sprite_get_material(const Entity& e) {
  const SpriteData* s = find(e);
  return s ? s->material : 0;
}

// Redirects later matrices and vertex copies to another geometry. made_geometry stays as it was,
// so release still frees the one the create made.
void sprite_set_geometry(const Entity& e, u32 geometry) {
  WorldData* data = nullptr;
  SpriteData* s = find(e, &data);
  if (!s) return;
  s->geometry = geometry;
  // The slot has to change too, because sprite_set_transform takes the geometry from there without
  // reading the record.
  data->sprites.slots.set(e.id, Sprites::Slot{data->sprites.handle_of(e.id), geometry});
}

u32 sprite_get_geometry(const Entity& e) {
  const SpriteData* s = find(e);
  return s ? s->geometry : 0;
}

// x and y are world coordinates. A ray along z is tested against the geometry's oriented box, and
// the distance of the hit is discarded.
bool sprite_contains(const Entity& e, f32 x, f32 y) {
  const SpriteData* s = find(e);
  render::Render* r = renderer();
  if (!s || !r) return false;
  f32 m[16];
  render::geometry_get_world_matrix(r, s->geometry, m);
  const f32 cz = m[10], cw = m[11], tz = m[14];
  // The ray starts one z axis length before the sprite and points towards it: with tz 5 and cz 2
  // it starts at z 3 and runs in +z, with cz -2 it starts at 7 and runs in -z.
  const f32 origin[3] = {x, y, tz - cz};
  const f32 length = std::sqrt(cz * cz + cw * cw);
  // A zero z axis would divide by zero, so the ray then runs in +z from the sprite's own plane.
  const f32 direction[3] = {0, 0, length > 0 ? cz / length : 1.0f};
  f32 distance = 0;
  return render::geometry_obb_intersect_ray(r, s->geometry, origin, direction, &distance);
}

}  // namespace vexa::world

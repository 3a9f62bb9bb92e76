// Text objects: creation and destruction, their presentation settings, user
// attributes, and the queries over the last layout (extents, character boxes,
// hit test). Laying a text out lives in vexa.render.text_layout.cpp.

#include <cstdlib>
#include <cstring>

#include "render/vexa.render.text.h"
#include "vexa.log.h"

namespace vexa::render {

namespace {

// The live text of a handle; a stale handle is logged and gives null, so
// every operation returns at once (getters give their zero value).
Text* record(Render* render, u32 text, const char* what = "use") {
  // `what` is the verb of the log message: `destroy_text` passes "destroy", the other callers here
  // leave "use".
  RenderAssets& pools = asset_pools(render);
  // The order matters: 0 is the "no text" handle, and `get` is asked only about a handle the pool
  // calls valid. A slot holding null counts as stale too.
  if (text == 0 || !pools.texts.valid(text) || !pools.texts.get(text)) {
    vexa::log::error("vexa / render / text / cannot {} text {:#x}: no such text\n", what, text);
    return nullptr;
  }
  return pools.texts.get(text);
}

// Setters: `t->field = value` when the text is live.
#define VEXA_TEXT_SET(expr)              \
  if (Text* t = record(render, text)) { \
    expr;                               \
  }
// Getters: the field of a live text, else `zero`.
#define VEXA_TEXT_GET(field, zero)                     \
  {                                                     \
    const Text* t = record(render, text);               \
    return t ? t->field : zero;                         \
  }

}  // namespace

// Builds the text's geometry when it has none and its material is live, and
// gives it what the text draws: buffers, count, world matrix, box and set.
// A text made with no material (or a stale one) lays out without drawing
// until a live material is set.
void text_attach_geometry(Render* render, Text& text) {
  // Called from `create_text` and again from `text_set_material`, so a text that already has a
  // geometry must pass through untouched.
  if (text.geometry || !valid_material(render, text.material)) return;
  // The 3 matches the three entries of `buffers` bound in the loop below. Buffers that don't exist
  // yet are left unbound.
  text.geometry = create_geometry(render, 3, text.material, text.draw_count);
  if (!text.geometry) return;
  for (u32 b = 0; b < 3; ++b)
    if (text.buffers[b]) geometry_set_vertex_buffer(render, text.geometry, b, text.buffers[b]);
  geometry_set_world_matrix(render, text.geometry, text.world);
  geometry_set_aabb(render, text.geometry, text.box_center, text.box_half);
  // A set that refuses the geometry is forgotten, so a non-zero `set` on a text with a geometry
  // means membership, which `destroy_text` and `text_set_set` rely on.
  if (text.set && !set_add(render, text.set, text.geometry)) text.set = 0;
}

// Hands the drawn vertex count to the geometry.
void text_sync_count(Render* render, const Text& text) {
  // Does nothing while there is no geometry; `text_attach_geometry` passes `draw_count` along when
  // it makes one.
  if (text.geometry) geometry_set_vert_count(render, text.geometry, text.draw_count);
}

// Returns the new handle, or 0 when a pool is full. The material may be 0 or stale: the text is
// created all the same and gets its geometry later.
u32 create_text(Render* render, u32 material, f64 size, u32 font, const f32 color[4], u32 set) {
  // Room is needed in both pools, as a text normally brings a geometry with it. Checking before
  // the allocation means there is nothing to undo.
  if (!pool_has_room(asset_pools(render).texts.can_add() && render->_geo.can_add(), "text")) return 0;
  vx::Allocator& a = *render->allocator;
  auto* text = new (a.allocate(sizeof(Text), alignof(Text), __FILE__, "create_text", __LINE__)) Text();
  text->size = size;
  text->font = font;
  std::memcpy(text->color, color, sizeof(text->color));
  text->material = material;
  text->set = set;
  // The arrays need the renderer's allocator before anything can be pushed to them.
  text->codepoints = vx::Array<u32>(a);
  text->line_breaks = vx::Array<u8>(a);
  text->attributes = vx::Array<TextAttribute>(a);
  text->user_attributes = vx::Array<TextAttribute>(a);
  text->boxes = vx::Array<TextCharBox>(a);
  text->vertex_positions = vx::Array<f32>(a);
  text->vertex_colors = vx::Array<f32>(a);
  text->vertex_uvs = vx::Array<f32>(a);
  // Comes after the fields are filled, because it reads the material, set and draw count from the
  // text.
  text_attach_geometry(render, *text);
  return asset_pools(render).texts.add(text);
}

// Releases the string, the vertex buffers and the geometry, then the record, and gives up the
// handle last. The material, font, style and set are only referred to by handle and stay alive.
void destroy_text(Render* render, u32 handle) {
  Text* text = record(render, handle, "destroy");
  if (!text) return;
  vx::Allocator& a = *render->allocator;
  if (text->string) a.deallocate(text->string);
  for (u32& b : text->buffers)
    if (b) render->device->destroy_vertex_buffer(b), b = 0;
  for (u32& b : text->extra_buffers)
    if (b) render->device->destroy_vertex_buffer(b), b = 0;
  // The geometry is checked again because its handle may have gone stale on its own. It leaves its
  // set while the handle is still live, so the set is not left with a destroyed geometry.
  if (text->geometry && valid_geometry(render, text->geometry)) {
    if (text->set) set_remove(render, text->set, text->geometry);
    destroy_geometry(render, text->geometry);
  }
  text->geometry = 0;
  text->~Text();
  a.deallocate(text);
  asset_pools(render).texts.remove(handle);
}

// The quiet test: unlike `get_text` and the setters, it logs nothing for a stale handle.
bool valid_text(Render* render, u32 text) { return text && asset_pools(render).texts.valid(text); }
Text* get_text(Render* render, u32 text) { return record(render, text); }

void text_set_material(Render* render, u32 text, u32 material) {
  Text* t = record(render, text);
  if (!t) return;
  // Stored before the branch, because `text_attach_geometry` takes the material from the text. If
  // that material is not live either, the text keeps it and still has no geometry.
  t->material = material;
  if (t->geometry) geometry_set_material(render, t->geometry, material);
  else text_attach_geometry(render, *t);
}
u32 text_get_material(Render* render, u32 text) { VEXA_TEXT_GET(material, 0) }
// Only stores the value, like the color, style, state and font setters below; the vertices already
// built don't change here.
void text_set_size(Render* render, u32 text, f64 size) { VEXA_TEXT_SET(t->size = size) }
f64 text_get_size(Render* render, u32 text) { VEXA_TEXT_GET(size, 0) }
// 0 also for a live text that has not had a live material yet.
u32 text_get_geometry(Render* render, u32 text) { VEXA_TEXT_GET(geometry, 0) }
void text_set_color(Render* render, u32 text, const f32 color[4]) {
  VEXA_TEXT_SET(std::memcpy(t->color, color, sizeof(t->color)))
}
// Writes all four values in every case, zeros for a stale handle, so the caller never reads an
// unset `out`.
void text_get_color(Render* render, u32 text, f32 out[4]) {
  const Text* t = record(render, text);
  for (int k = 0; k < 4; ++k) out[k] = t ? t->color[k] : 0.0f;
}
void text_set_style(Render* render, u32 text, u32 style) { VEXA_TEXT_SET(t->style = style) }
u32 text_get_style(Render* render, u32 text) { VEXA_TEXT_GET(style, 0) }
void text_set_state(Render* render, u32 text, ID32 state) { VEXA_TEXT_SET(t->state = state) }
void text_set_font(Render* render, u32 text, u32 font) { VEXA_TEXT_SET(t->font = font) }
u32 text_get_font(Render* render, u32 text) { VEXA_TEXT_GET(font, 0) }

// The pointer is the text's own string, not a copy, and ends with `destroy_text` at the latest. It
// is null, with a length of 0, for a stale handle or a text that has no string.
const char* text_get_text(Render* render, u32 text, i32* out_length) {
  const Text* t = record(render, text);
  if (out_length) *out_length = t && t->string ? t->bytes : 0;
  return t ? t->string : nullptr;
}

void text_set_max_visible(Render* render, u32 text, i32 n) {
  Text* t = record(render, text);
  if (!t) return;
  // -1 means all glyphs; anything lower is taken as 0 and hides the text.
  t->max_visible = n < -1 ? 0 : n;
  const i32 drawn = (t->max_visible == -1 || t->glyph_count < t->max_visible) ? t->glyph_count : t->max_visible;
  // Six vertices per glyph. With 10 glyphs a limit of 4 draws 24 vertices, while -1 or a limit of
  // 25 draws 60. Only the count changes, so raising the limit again needs no new layout.
  t->draw_count = 6u * (u32)drawn;
  text_sync_count(render, *t);
}
// A stale handle gives -1, the same value as "all glyphs visible".
i32 text_get_max_visible(Render* render, u32 text) { VEXA_TEXT_GET(max_visible, -1) }

void text_set_set(Render* render, u32 text, u32 set) {
  Text* t = record(render, text);
  if (!t) return;
  if (!t->geometry) {
    t->set = set;  // joined when the geometry is made
    return;
  }
  // The old set is left before the new one is joined; passing 0 just takes the text out of its
  // set.
  if (t->set) set_remove(render, t->set, t->geometry);
  // A set that refuses the geometry (stale handle) leaves the text in none.
  t->set = set && set_add(render, set, t->geometry) ? set : 0;
}

// Replaces the whole matrix, so a rotation or scale set earlier is lost. The translation sits in
// elements 12 to 14, where `text_contains` reads it.
void text_set_pos(Render* render, u32 text, f32 x, f32 y, f32 z) {
  const f32 m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  text_set_world_matrix(render, text, m);
}

void text_set_world_matrix(Render* render, u32 text, const f32 matrix[16]) {
  Text* t = record(render, text);
  if (!t) return;
  // The text keeps its own copy so that a geometry made later starts with the right matrix.
  std::memcpy(t->world, matrix, sizeof(t->world));
  if (t->geometry) geometry_set_world_matrix(render, t->geometry, matrix);
}

void text_set_align(Render* render, u32 text, u8 horizontal, u8 vertical) {
  VEXA_TEXT_SET(t->align = horizontal; t->align_vertical = vertical)
}
void text_set_align_horizontal(Render* render, u32 text, u8 align) { VEXA_TEXT_SET(t->align = align) }
u8 text_get_align_horizontal(Render* render, u32 text) { VEXA_TEXT_GET(align, 0) }
void text_set_align_vertical(Render* render, u32 text, u8 align) { VEXA_TEXT_SET(t->align_vertical = align) }
u8 text_get_align_vertical(Render* render, u32 text) { VEXA_TEXT_GET(align_vertical, 0) }
void text_set_bounds(Render* render, u32 text, const f32 bounds[4]) {
  VEXA_TEXT_SET(std::memcpy(t->bounds, bounds, sizeof(t->bounds)))
}
void text_get_bounds(Render* render, u32 text, f32 out[4]) {
  const Text* t = record(render, text);
  for (int k = 0; k < 4; ++k) out[k] = t ? t->bounds[k] : 0.0f;
}

// Drops what the `text_set_attr_` calls added; the separate `attributes` list is left alone.
void text_attr_clear(Render* render, u32 text) { VEXA_TEXT_SET(vx::array::set_capacity(t->user_attributes, 0)) }

// Appends without checking the range or looking for an earlier attribute on it, so repeated calls
// pile up until `text_attr_clear`. The same holds for color and size below.
void text_set_attr_font(Render* render, u32 text, i32 start, i32 length, u32 font) {
  TextAttribute a;
  a.start = start, a.length = length, a.kind = kAttrFont, a.key = hash32("font"), a.font = font;
  VEXA_TEXT_SET(vx::array::push_back(t->user_attributes, a))
}

void text_set_attr_color(Render* render, u32 text, i32 start, i32 length, const f32 rgba[4]) {
  TextAttribute a;
  a.start = start, a.length = length, a.kind = kAttrColor, a.key = hash32("color");
  std::memcpy(a.rgba, rgba, sizeof(a.rgba));
  VEXA_TEXT_SET(vx::array::push_back(t->user_attributes, a))
}

void text_set_attr_size(Render* render, u32 text, i32 start, i32 length, f64 size) {
  TextAttribute a;
  // The value goes in `number`, and the key is what marks it as a size.
  a.start = start, a.length = length, a.kind = kAttrNumber, a.key = hash32("size"), a.number = size;
  VEXA_TEXT_SET(vx::array::push_back(t->user_attributes, a))
}

// Gives x, y, width and height of a run of codepoints, from the boxes of the last layout. `out` is
// zeroed first, so a stale handle or a bad range yields an empty box.
void text_get_extents(Render* render, u32 text, i32 start, i32 count, f32 out[4]) {
  const Text* t = record(render, text);
  out[0] = out[1] = out[2] = out[3] = 0;
  if (!t) return;
  // The whole text takes the stored extents and not the union of its boxes, so asking for the full
  // count explicitly goes the other way and need not give the same numbers.
  if (start == 0 && count == -1) {
    std::memcpy(out, t->extents, 4 * sizeof(f32));
    return;
  }
  // -1 means up to the end: from start 3 in a text of 10 codepoints that is 7.
  if (count == -1) count = t->codepoint_count - start;
  out[0] = out[1] = out[2] = out[3] = 0;
  // A range outside the codepoints (or an empty one) measures nothing.
  if (count <= 0 || t->boxes.size == 0 || start < 0 || (i64)start + count > (i64)t->boxes.size) return;
  f32 x0 = t->boxes[(u32)start].x0, y0 = t->boxes[(u32)start].y0;
  f32 x1 = t->boxes[(u32)start].x1, y1 = t->boxes[(u32)start].y1;
  // Grows the first box to take in the others. Boxes spanning x 2 to 6 and 5 to 9 give x 2 and
  // width 7.
  for (i32 i = start + 1; i < start + count; ++i) {
    const TextCharBox& b = t->boxes[(u32)i];
    x0 = b.x0 < x0 ? b.x0 : x0, y0 = b.y0 < y0 ? b.y0 : y0;
    x1 = b.x1 > x1 ? b.x1 : x1, y1 = b.y1 > y1 ? b.y1 : y1;
  }
  out[0] = x0, out[1] = y0, out[2] = x1 - x0, out[3] = y1 - y0;
}

void text_get_character_bounds(Render* render, u32 text, i32 index, f32 out[4]) {
  const Text* t = record(render, text);
  out[0] = out[1] = out[2] = out[3] = 0;
  // The negative test comes before the cast to unsigned, and both limits must hold before `boxes`
  // is indexed.
  if (!t || index < 0 || index >= t->codepoint_count || (u32)index >= t->boxes.size) return;
  const TextCharBox& b = t->boxes[(u32)index];
  out[0] = b.x0, out[1] = b.y0, out[2] = b.x1 - b.x0, out[3] = b.y1 - b.y0;
}

// Hit test against the extents of the last layout, moved by the text's position; `x` and `y` are
// in the same space as that translation.
bool text_contains(Render* render, u32 text, f32 x, f32 y) {
  const Text* t = record(render, text);
  if (!t) return false;
  // Only the translation counts: rotation and scale are ignored. The
  // geometry's matrix is the one drawn, so it wins over the text's copy.
  f32 world[16];
  std::memcpy(world, t->world, sizeof world);
  if (t->geometry && valid_geometry(render, t->geometry)) geometry_get_world_matrix(render, t->geometry, world);
  const f32 tx = world[12], ty = world[13];
  const f32* e = t->extents;
  // Extents are x, y, width, height, and the edges count as inside. At position (100, 200) with
  // extents {0, -10, 50, 12} the box runs from 100 to 150 in x and from 190 to 202 in y.
  return tx + e[0] <= x && x <= tx + e[0] + e[2] && ty + e[1] <= y && y <= ty + e[1] + e[3];
}

}  // namespace vexa::render

// Draw contexts: the pool, creation with the three materials and the two
// geometries, commit (upload the streams, show what was drawn, hide and pool
// what the previous commit showed), clear and destroy.
#include "render/vexa.draw.h"
#include "render/vexa.draw.internal.h"

#include <cstring>
#include <new>
#include <utility>

#include "parray.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"
#include "vexa.log.h"

namespace vexa::render::draw {

namespace {

parray<Context*>* g_pool = nullptr;

constexpr u8 kTriangles = 3;
constexpr u8 kIndex32 = 2;
// The font material's per-page values (one u32 per page slot).
constexpr ID32 kFontPageValues = 0xc2430f58u;

Context* lookup(u32 handle, const char* what) {
  Context* ctx = get(handle);
  if (!ctx) vexa::log::error("vexa / render / draw / {}: invalid draw context {:#x}\n", what, handle);
  return ctx;
}

void init_arrays(Context& c, vx::Allocator& a) {
  for (vx::Array<u32>* list : {&c.texts, &c.texts_shown, &c.external_texts, &c.external_texts_shown, &c.images,
                               &c.images_shown, &c.free_images, &c.indices_3d})
    *list = vx::Array<u32>(a);
  c.free_texts = vx::Array<u64>(a);
  c.texts_extra = vx::Array<TextExtra>(a);
  c.external_texts_extra = vx::Array<TextExtra>(a);
  c.extra_scratch = vx::Array<f32>(a);
  c.batches = vx::Array<ImageBatch*>(a);
  c.text_batches = vx::Array<TextBatch*>(a);
  c.text_batches_shown = vx::Array<u32>(a);
  c.free_text_batches = vx::Array<u32>(a);
  c.segments = vx::Array<Segment>(a);
  c.held_texts = vx::Array<u64>(a);
  for (vx::Array<u32>* list : {&c.held_images, &c.held_text_batches, &c.held_shape_batches})
    *list = vx::Array<u32>(a);
  for (vx::Array<BufferSet>* list :
       {&c.held_shape_buffers, &c.spare_shape_buffers, &c.held_line_buffers, &c.spare_line_buffers})
    *list = vx::Array<BufferSet>(a);
  c.shape_batches = vx::Array<ShapeBatch*>(a);
  c.shape_batches_shown = vx::Array<u32>(a);
  c.free_shape_batches = vx::Array<u32>(a);
  for (vx::Array<f32>* s : {&c.positions, &c.colors, &c.uvs, &c.extras, &c.positions_3d, &c.next_3d,
                            &c.previous_3d, &c.colors_3d})
    *s = vx::Array<f32>(a);
}

void free_record(Context* ctx) {
  vx::Allocator& a = *ctx->allocator;
  ctx->~Context();
  a.deallocate(ctx);
}

// Destroys the context's own renderer objects (not its pooled texts and quads).
void destroy_own_objects(Context& c) {
  Render* r = c.render;
  Backend* device = r->device;
  if (c.geometry) destroy_geometry(r, c.geometry);
  if (c.geometry_3d) destroy_geometry(r, c.geometry_3d);
  for (u32 m : {c.material_solid, c.material_flat, c.material_font, c.material_3d})
    if (m) destroy_material(r, m);
  for (u32 vb : c.vertex_buffers)
    if (vb) device->destroy_vertex_buffer(vb);
  for (u32 vb : c.vertex_buffers_3d)
    if (vb) device->destroy_vertex_buffer(vb);
  if (c.index_buffer_3d) device->destroy_index_buffer(c.index_buffer_3d);
  c.geometry = c.geometry_3d = c.material_solid = c.material_flat = c.material_font = c.material_3d =
      c.index_buffer_3d = 0;
}

// Writes `bytes` of data into a vertex buffer: in place while they fit what
// the buffer holds, else the buffer is replaced and holds them from then on.
// A frame's streams mostly keep their size, so the buffers settle at the
// largest frame's size and are never reallocated again.
void upload(Backend* device, u32 buffer, u32& held, const void* data, u32 bytes) {
  if (bytes == 0) return;
  if (bytes <= held) {
    device->vertex_buffer_update(buffer, data, bytes, 0, 0);
    return;
  }
  device->vertex_buffer_replace(buffer, data, bytes);
  held = bytes;
}

void upload_indices(Backend* device, u32 buffer, u32& held, const void* data, u32 bytes) {
  if (bytes == 0) return;
  if (bytes <= held) {
    device->index_buffer_update(buffer, data, 0, bytes, 0);
    return;
  }
  device->index_buffer_replace(buffer, data, bytes);
  held = bytes;
}

void upload(Backend* device, u32 buffer, u32& held, const vx::Array<f32>& data) {
  upload(device, buffer, held, data.data, data.size * (u32)sizeof(f32));
}

// Text streams above this many floats (and their buffers above as many
// floats' bytes) give back what a frame of far fewer glyphs does not need: a
// frame of hundreds of short texts stays below it, one text of a hundred
// thousand glyphs does not.
constexpr u32 kTextStreamKeep = 1u << 18;

// As upload, for the streams of the text batches, whose size follows what a
// frame draws: a buffer that has held more than four times the data (and more
// than the keep) for vx::array::kShrinkAfterFarUses commits in a row is
// replaced by one of the data's size, so that one frame of very long texts
// does not hold its memory for good, while frames alternating long and short
// texts keep the buffer rather than replacing it every commit. `far_uses`
// counts those commits, beside the buffer.
void upload_text_stream(Backend* device, u32 buffer, u32& held, u32& far_uses, const vx::Array<f32>& data) {
  const u32 bytes = data.size * (u32)sizeof(f32);
  const bool far = bytes > 0 && held > kTextStreamKeep * (u32)sizeof(f32) && held / 4 > bytes;
  far_uses = far ? far_uses + 1 : 0;
  if (far && far_uses >= vx::array::kShrinkAfterFarUses) {
    far_uses = 0;
    device->vertex_buffer_replace(buffer, data.data, bytes);
    held = bytes;
    return;
  }
  upload(device, buffer, held, data);
}

// Empties a text stream after its upload, giving back storage far past what
// this frame used once that has lasted (see kTextStreamKeep and
// vx::array::shrink_past).
void clear_text_stream(vx::Array<f32>& stream, u32& far_uses) {
  const u32 used = stream.size;
  vx::array::clear(stream);
  vx::array::shrink_past(stream, used, kTextStreamKeep, far_uses);
}

// True when every colour of `n` floats (r, g, b, a per vertex) has alpha 1.
bool all_opaque(const f32* c, u32 n) {
  bool opaque = true;
  for (u32 i = 3; i < n; i += 4) opaque &= c[i] == 1.0f;
  return opaque;
}
bool all_opaque(const vx::Array<f32>& colors) { return all_opaque(colors.data, colors.size); }

// True when the three colours of every triangle of `n` floats (r, g, b, a
// per vertex, three vertices per triangle) are equal; vertices past the last
// whole triangle draw nothing and are not looked at.
bool one_colour_per_triangle(const f32* c, u32 n) {
  const u32 end = n - n % 12;
  bool same = true;
  for (u32 i = 0; i < end && same; i += 12)
    for (u32 k = 0; k < 4; ++k) same &= c[i + k] == c[i + 4 + k] && c[i + k] == c[i + 8 + k];
  return same;
}

// Draws the shapes of `n` colour floats with the flat variant of the solid
// material when every triangle is of one colour (the same pixels, cheaper to
// fill), else with the solid material. A material the game gave the
// context's geometry is kept, and a shape batch draws with it too.
void choose_solid_material(Context& c, u32 geometry, const f32* colors, u32 n) {
  Render* r = c.render;
  const u32 current = geometry_get_material(r, geometry);
  const u32 given = geometry_get_material(r, c.geometry);
  if (given != c.material_solid && (given != c.material_flat || !c.material_flat)) {
    if (current != given) geometry_set_material(r, geometry, given);
    return;
  }
  u32 want = c.material_solid;
  if (c.flat_available && one_colour_per_triangle(colors, n)) {
    if (!c.material_flat && r->_materials.can_add()) c.material_flat = create_material(r, kFlatSolidBasis);
    if (c.material_flat) want = c.material_flat;
  }
  if (want != current) geometry_set_material(r, geometry, want);
}

// Marks a geometry opaque or not (see Geometry::opaque).
void set_opaque(Render* r, u32 geometry, bool opaque) {
  if (Geometry* g = get_geometry(r, geometry)) g->opaque = opaque ? 1 : 0;
}

// Whether an image batch draws opaque fragments only: the engine's image
// basis (texel times tint) over an image whose alphas are all 1, every tint
// with alpha 1.
bool image_batch_opaque(Render* r, const ImageBatch& b) {
  if (!valid_material(r, b.material)) return false;
  const Material* m = r->_materials.get(b.material);
  if (!m || !r->_bases.valid(m->basis) || r->_bases.get(m->basis)->id != hash32("vexa: material_basis/image"))
    return false;
  return all_opaque(b.colors) && image_opaque(r, material_get_input_image(r, b.material, hash32("image.image")));
}

void clear_batch_streams(ImageBatch& b) {
  vx::array::clear(b.positions);
  vx::array::clear(b.colors);
  vx::array::clear(b.uvs);
  vx::array::clear(b.extras);
}

// Turns the texts pooled from `from` on around, so that the next frame takes
// them back in the order they were drawn: a frame that draws the same texts
// as the last one then gets each text back with the layout it already holds.
void pool_in_drawing_order(Context& c, u32 from) {
  u64* first = c.free_texts.data + from;
  u64* last = c.free_texts.data + c.free_texts.size;
  while (first < last && first < --last) std::swap(*first++, *last);
}

// Puts a geometry into a sort group (0: none) standing at the context's origin.
void set_geometry_group(Context& c, u32 geometry, u32 group) {
  Geometry* g = geometry ? get_geometry(c.render, geometry) : nullptr;
  if (!g) return;
  g->sort_group = group;
  for (int i = 0; i < 3; ++i) g->sort_pos[i] = c.world[12 + i];
}

void set_text_group(Context& c, u32 text, u32 group) {
  if (const Text* t = valid_text(c.render, text) ? get_text(c.render, text) : nullptr)
    set_geometry_group(c, t->geometry, group);
}

// Puts everything the context shows into its sort group, at its origin.
void group_shown(Context& c) {
  if (!c.sort_group) return;
  set_geometry_group(c, c.geometry, c.sort_group);
  set_geometry_group(c, c.geometry_3d, c.sort_group);
  for (u32 t : c.texts_shown) set_text_group(c, t, c.sort_group);
  for (u32 t : c.external_texts_shown) set_text_group(c, t, c.sort_group);
  for (u32 i : c.text_batches_shown) set_geometry_group(c, c.text_batches[i]->geometry, c.sort_group);
  for (u32 i : c.images_shown) set_geometry_group(c, c.batches[i]->geometry, c.sort_group);
  for (u32 i : c.shape_batches_shown) set_geometry_group(c, c.shape_batches[i]->geometry, c.sort_group);
}

// Hides a text the context showed: out of its set and of the sort group (a
// text its owner passed in may be shown elsewhere next).
void hide_text(Context& c, u32 t) {
  text_set_set(c.render, t, 0);
  if (c.sort_group) set_text_group(c, t, 0);
}

// Moves the entries of `from` to the end of `to` and empties `from`.
template <typename T>
void move_all(vx::Array<T>& from, vx::Array<T>& to) {
  push_values(to, from.data, from.size);
  vx::array::clear(from);
}

// What was held back is free again.
void free_held(Context& c) {
  move_all(c.held_texts, c.free_texts);
  move_all(c.held_images, c.free_images);
  move_all(c.held_text_batches, c.free_text_batches);
  move_all(c.held_shape_batches, c.free_shape_batches);
  move_all(c.held_shape_buffers, c.spare_shape_buffers);
  move_all(c.held_line_buffers, c.spare_line_buffers);
}

// What was held back for a replay of the frame queue that has passed is free again.
void release_held(Context& c) {
  if (c.render->replays != c.held_replays) free_held(c);
}

// Holds back the buffers of an own geometry (four vertex buffers, and the
// index buffer when `index` is given) and gives the geometry spare ones, or
// new ones when there is no spare; a new buffer holds nothing yet, so the next
// upload replaces it.
void hold_buffers(Context& c, u32 geometry, u32 buffers[4], u32 bytes[4], u32* index, u32* index_bytes,
                  vx::Array<BufferSet>& held, vx::Array<BufferSet>& spare) {
  Render* r = c.render;
  BufferSet old;
  for (u32 k = 0; k < 4; ++k) old.buffers[k] = buffers[k], old.bytes[k] = bytes[k];
  if (index) old.index = *index, old.index_bytes = *index_bytes;
  BufferSet next;
  if (spare.size > 0) {
    next = vx::array::back(spare);
    vx::array::pop_back(spare);
  } else {
    static const u8 kZeros[16] = {};
    for (u32 k = 0; k < 4; ++k) r->device->create_vertex_buffer(&next.buffers[k], kZeros, 16);
    if (index) r->device->create_index_buffer(&next.index, kZeros, 8);
  }
  vx::array::push_back(held, old);
  for (u32 k = 0; k < 4; ++k) {
    buffers[k] = next.buffers[k], bytes[k] = next.bytes[k];
    geometry_set_vertex_buffer(r, geometry, k, buffers[k]);
  }
  if (index) {
    *index = next.index, *index_bytes = next.index_bytes;
    if (Geometry* g = get_geometry(r, geometry)) g->index_buffer = next.index;
  }
}

// Destroys the buffers of a list of buffer sets and empties it.
void destroy_buffer_sets(Context& c, vx::Array<BufferSet>& list) {
  Backend* device = c.render->device;
  for (const BufferSet& b : list) {
    for (u32 vb : b.buffers)
      if (vb) device->destroy_vertex_buffer(vb);
    if (b.index) device->destroy_index_buffer(b.index);
  }
  vx::array::clear(list);
}

// Hides and pools what the last commit showed; both geometries draw nothing
// until the next upload. What a submission since that commit may still read
// is held back instead of pooled (see Context::held_replays).
void recycle_texts(Context& c) {
  Render* r = c.render;
  release_held(c);
  const bool read = queue_reads_since(r, QueueMark{c.shown_replays, c.shown_submits});
  if (read) {
    c.held_replays = r->replays;
    const Geometry* g = get_geometry(r, c.geometry);
    if (g && g->count > 0)
      hold_buffers(c, c.geometry, c.vertex_buffers, c.buffer_bytes, nullptr, nullptr, c.held_shape_buffers,
                   c.spare_shape_buffers);
    const Geometry* g3 = get_geometry(r, c.geometry_3d);
    if (g3 && g3->count > 0)
      hold_buffers(c, c.geometry_3d, c.vertex_buffers_3d, c.buffer_bytes_3d, &c.index_buffer_3d, &c.index_bytes_3d,
                   c.held_line_buffers, c.spare_line_buffers);
  }
  geometry_set_vert_count(r, c.geometry, 0);
  geometry_set_vert_count(r, c.geometry_3d, 0);
  for (u32 t : c.texts_shown) {
    const u64 entry = (u64)text_get_material(r, t) | ((u64)t << 32);
    hide_text(c, t);
    vx::array::push_back(read ? c.held_texts : c.free_texts, entry);
  }
  vx::array::clear(c.texts_shown);
  for (u32 t : c.external_texts_shown)
    if (valid_text(r, t)) hide_text(c, t);
  vx::array::clear(c.external_texts_shown);
  for (u32 i : c.images_shown) {
    set_remove(r, c.set, c.batches[i]->geometry);
    vx::array::push_back(read ? c.held_images : c.free_images, i);
  }
  vx::array::clear(c.images_shown);
  for (u32 i : c.text_batches_shown) {
    set_remove(r, c.set, c.text_batches[i]->geometry);
    vx::array::push_back(read ? c.held_text_batches : c.free_text_batches, i);
  }
  vx::array::clear(c.text_batches_shown);
  for (u32 i : c.shape_batches_shown) {
    set_remove(r, c.set, c.shape_batches[i]->geometry);
    vx::array::push_back(read ? c.held_shape_batches : c.free_shape_batches, i);
  }
  vx::array::clear(c.shape_batches_shown);
}

// Notes where the frame queue stands as the context shows its drawing.
void mark_shown(Context& c) {
  c.shown_replays = c.render->replays;
  c.shown_submits = c.render->submits;
}

void reset_streams(Context& c) {
  c.vertex_base_3d = 0;
  vx::array::clear(c.indices_3d);
  for (vx::Array<f32>* s : {&c.positions, &c.colors, &c.uvs, &c.extras, &c.positions_3d, &c.next_3d,
                            &c.previous_3d, &c.colors_3d})
    vx::array::clear(*s);
  vx::array::clear(c.external_texts);
  vx::array::clear(c.texts);
  vx::array::clear(c.external_texts_extra);
  vx::array::clear(c.texts_extra);
  vx::array::clear(c.images);
  vx::array::clear(c.segments);
  c.open_kind = kDrawnNone;
  c.images_open = 0;
}

// Destroys every text batch with its material, geometry and buffers.
void release_text_batches(Context& c) {
  Render* r = c.render;
  for (TextBatch* b : c.text_batches) {
    if (valid_geometry(r, b->geometry)) {
      set_remove(r, c.set, b->geometry);
      destroy_geometry(r, b->geometry);
    }
    if (b->material && valid_material(r, b->material)) destroy_material(r, b->material);
    for (u32 vb : b->vertex_buffers)
      if (vb) r->device->destroy_vertex_buffer(vb);
    b->~TextBatch();
    c.allocator->deallocate(b);
  }
  vx::array::clear(c.text_batches);
  vx::array::clear(c.text_batches_shown);
  vx::array::clear(c.free_text_batches);
}

// Destroys every shape batch with its geometry and buffers.
void release_shape_batches(Context& c) {
  release_batch_records(c, c.shape_batches);
  vx::array::clear(c.shape_batches_shown);
  vx::array::clear(c.free_shape_batches);
}

// Whether a pooled text can be drawn by the batch of the font it was laid out
// with: drawable, and every glyph of one font (whatever markup or text style
// chose it), so that its page slots are that font's.
bool batchable(const Text& t) { return t.geometry && t.draw_count > 0 && t.layout_font != 0; }

// Binds the font's page in `slot` to a material of the one-page basis, with
// the page values a text of that font alone would give its material.
bool bind_page(Render* r, u32 material, u32 font, i32 slot) {
  const Font* f = get_font(r, font);
  if (!f || slot < 0 || (u32)slot >= f->pages.size) return false;
  if (!material_set_input_image(r, material, hash32("font.page"), f->pages[(u32)slot].image)) return false;
  // The input is filled whole from the list, so the list is at least as long as the input.
  u32 want = kTextMaxPageImages;
  if (const MaterialInput* in = material_get_input(r, material, kFontPageValues))
    if (in->element_size == 4 && in->count > want) want = in->count;
  vx::TempAllocator<256> temp;
  vx::Array<u32> values(temp);
  for (u32 i = 0; i < want; ++i) vx::array::push_back(values, i < f->pages.size ? f->page_value : 0u);
  return material_set_input_bytes(r, material, kFontPageValues, values.data, 4, false);
}

// The batch of `font` (and page slot, -1 for all) for this commit: one
// already filled by this commit, a pooled one (of that font and slot when
// there is one), or a new one; a batch of every slot draws with a clone of
// `material` (whose inputs hold the font's pages), a batch of one slot with a
// material of the one-page basis bound to that page. Null when none can be made.
TextBatch* text_batch(Context& c, vx::Array<u32>& filled, u32 font, i32 page, u32 material) {
  for (u32 i : filled)
    if (c.text_batches[i]->font == font && c.text_batches[i]->page == page) return c.text_batches[i];
  Render* r = c.render;
  u32 index = ~0u;
  for (u32 k = 0; k < c.free_text_batches.size && index == ~0u; ++k) {
    const TextBatch& b = *c.text_batches[c.free_text_batches[k]];
    if (b.font == font && b.page == page) {
      index = c.free_text_batches[k];
      c.free_text_batches[k] = vx::array::back(c.free_text_batches);
      vx::array::pop_back(c.free_text_batches);
    }
  }
  // A pooled batch of the same kind (one slot or all) drawing another font or slot.
  for (u32 k = 0; k < c.free_text_batches.size && index == ~0u; ++k) {
    TextBatch& b = *c.text_batches[c.free_text_batches[k]];
    if ((b.page < 0) != (page < 0)) continue;
    u32 m = b.material;
    if (page >= 0) {
      if (!bind_page(r, m, font, page)) return nullptr;
    } else {
      m = material_clone(r, material);
      if (!m) return nullptr;
      if (valid_material(r, b.material)) destroy_material(r, b.material);
      b.material = m;
      geometry_set_material(r, b.geometry, m);
    }
    b.font = font;
    b.page = page;
    index = c.free_text_batches[k];
    c.free_text_batches[k] = vx::array::back(c.free_text_batches);
    vx::array::pop_back(c.free_text_batches);
  }
  if (index == ~0u) {
    u32 m = 0;
    if (page >= 0) {
      m = create_material(r, c.page_basis);
      if (m && !bind_page(r, m, font, page)) {
        destroy_material(r, m);
        m = 0;
      }
    } else {
      m = material_clone(r, material);
    }
    if (!m) return nullptr;
    const u32 geometry = create_geometry(r, kTriangles, m, 0);
    if (!geometry) {
      destroy_material(r, m);
      return nullptr;
    }
    vx::Allocator& a = *c.allocator;
    auto* b = new (a.allocate(sizeof(TextBatch), alignof(TextBatch), __FILE__, "create", __LINE__)) TextBatch();
    b->font = font;
    b->page = page;
    b->material = m;
    b->geometry = geometry;
    b->positions = vx::Array<f32>(a);
    b->colors = vx::Array<f32>(a);
    b->uvs = vx::Array<f32>(a);
    b->extras_a = vx::Array<f32>(a);
    b->extras_b = vx::Array<f32>(a);
    static const u8 kZeros[16] = {};
    for (u32 slot = 0; slot < 3; ++slot) {
      r->device->create_vertex_buffer(&b->vertex_buffers[slot], kZeros, 16);
      geometry_set_vertex_buffer(r, geometry, slot, b->vertex_buffers[slot]);
    }
    index = c.text_batches.size;
    vx::array::push_back(c.text_batches, b);
  }
  vx::array::push_back(filled, index);
  return c.text_batches[index];
}

// Appends `n` values of `v` (`width` each) to the stream.
void push_repeated(vx::Array<f32>& out, const f32* v, u32 width, u32 n) {
  ensure_room(out, n * width);
  f32* p = out.data + out.size;
  for (u32 i = 0; i < n; ++i)
    for (u32 k = 0; k < width; ++k) *p++ = v[k];
  out.size += n * width;
}

// Appends vertices [from, from + n) of the text to the batch, placed by its
// world matrix (the batch draws with the identity), with the text's extra
// values when the context's texts carry them.
void append_vertices(TextBatch& b, const Text& t, u32 from, u32 n, const TextExtra* extra) {
  const u32 at = b.positions.size;
  ensure_room(b.positions, n * 4);
  push_values(b.colors, t.vertex_colors.data + from * 4, n * 4);
  push_values(b.uvs, t.vertex_uvs.data + from * 2, n * 2);
  const f32* m = t.world;
  f32* out = b.positions.data + at;
  for (u32 v = 0; v < n; ++v) {
    const f32* p = t.vertex_positions.data + (from + v) * 4;
    out[v * 4 + 0] = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
    out[v * 4 + 1] = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    out[v * 4 + 2] = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
    out[v * 4 + 3] = p[3];
  }
  b.positions.size += n * 4;
  if (extra) {
    push_repeated(b.extras_a, extra->a, 4, n);
    push_repeated(b.extras_b, extra->b, 2, n);
  }
}

// Batches a pooled text's glyphs: into its font's batch, or, with the
// one-page basis, each triangle into the batch of its page slot. Triangles
// on a slot that holds no page (which the font shader discards) are left
// out. False when no batch could be had for the text (nothing appended).
bool batch_text(Context& c, vx::Array<u32>& filled, const Text& t, const TextExtra* extra) {
  if (!c.page_basis) {
    TextBatch* b = text_batch(c, filled, t.layout_font, -1, t.material);
    if (!b) return false;
    append_vertices(*b, t, 0, t.draw_count, extra);
    return true;
  }
  const Font* f = get_font(c.render, t.layout_font);
  if (!f) return false;
  const u32 pages = f->page_value == 0 ? 0 : (f->pages.size < kTextMaxPageImages ? f->pages.size : kTextMaxPageImages);
  const u32 n = t.draw_count - t.draw_count % 3;
  auto slot_at = [&](u32 v) -> u32 {
    const f32 w = t.vertex_positions.data[v * 4 + 3];
    return w >= 0 && w < (f32)pages ? (u32)w : ~0u;  // ~0u: left out
  };
  // Every batch the text needs first, so that a text either goes whole into
  // its batches or is drawn by its own geometry.
  TextBatch* by_slot[kTextMaxPageImages] = {};
  for (u32 v = 0; v < n; v += 3) {
    const u32 slot = slot_at(v);
    if (slot == ~0u || by_slot[slot]) continue;
    by_slot[slot] = text_batch(c, filled, t.layout_font, (i32)slot, t.material);
    if (!by_slot[slot]) return false;
  }
  // Runs of triangles on one slot go in one append.
  u32 run_from = 0, run_slot = ~0u;
  for (u32 v = 0; v <= n; v += 3) {
    const u32 slot = v < n ? slot_at(v) : ~0u;
    if (v > 0 && v < n && slot == run_slot) continue;
    if (run_slot != ~0u && v > run_from) append_vertices(*by_slot[run_slot], t, run_from, v - run_from, extra);
    run_from = v;
    run_slot = slot;
  }
  return true;
}

// The extra values of entry `k` of a text list (zeros past the recorded ones).
const TextExtra* extra_of(const vx::Array<TextExtra>& extras, u32 k) {
  static const TextExtra kNone;
  return k < extras.size ? &extras.data[k] : &kNone;
}

// Writes the extra values into every vertex of a text drawn by its own
// geometry: into the text's extra buffers (made at the first call and handed
// to its geometry in slots 3 and 4, destroyed with the text), in place while
// they fit.
void upload_text_extras(Context& c, Text& t, const TextExtra* extra) {
  Render* r = c.render;
  if (!t.geometry || !extra) return;
  const u32 n = t.draw_count;
  for (u32 s = 0; s < 2; ++s) {
    vx::array::clear(c.extra_scratch);
    push_repeated(c.extra_scratch, s == 0 ? extra->a : extra->b, s == 0 ? 4 : 2, n);
    const u32 bytes = c.extra_scratch.size * (u32)sizeof(f32);
    if (!t.extra_buffers[s]) {
      r->device->create_vertex_buffer(&t.extra_buffers[s], c.extra_scratch.data, bytes);
      t.extra_bytes[s] = bytes;
    } else {
      upload(r->device, t.extra_buffers[s], t.extra_bytes[s], c.extra_scratch.data, bytes);
    }
    geometry_set_vertex_buffer(r, t.geometry, 3 + s, t.extra_buffers[s]);
  }
}

// Destroys every image quad batch with its geometry and buffers.
void release_batches(Context& c) {
  release_batch_records(c, c.batches);
  vx::array::clear(c.images);
  vx::array::clear(c.images_shown);
  vx::array::clear(c.free_images);
}

}  // namespace

void init() {
  if (g_pool) return;
  vx::Allocator& a = vx::memory::default_allocator();
  g_pool = new (a.allocate(sizeof(parray<Context*>), alignof(parray<Context*>), __FILE__, "init", __LINE__))
      parray<Context*>();
  g_pool->init(a, nullptr);
}

void shutdown() {
  if (!g_pool) return;
  // Each context is destroyed whole, its pooled texts and image quads too, so
  // that nothing of immediate drawing outlives the pool.
  while (g_pool->size() > 1) destroy(g_pool->_handles[g_pool->size() - 1]);
  g_pool->destroy();
  vx::Allocator& a = vx::memory::default_allocator();
  g_pool->~parray<Context*>();
  a.deallocate(g_pool);
  g_pool = nullptr;
}

bool initialized() { return g_pool != nullptr; }

bool valid(u32 context) { return g_pool && context && g_pool->valid(context) && g_pool->get(context); }

Context* get(u32 context) { return valid(context) ? g_pool->get(context) : nullptr; }

u32 create(Render* render, u32 set, ID32 solid_basis, ID32 font_basis, ID32 line_basis) {
  if (!g_pool || !render) {
    vexa::log::error("vexa / render / draw / create: immediate drawing is not initialised\n");
    return 0;
  }
  // A context makes three materials, two geometries and a few buffers.
  if (!pool_has_room(g_pool->can_add() && render->_materials.can_add() && render->_geo.can_add(), "draw context"))
    return 0;
  vx::Allocator& a = vx::memory::default_allocator();
  auto* ctx = new (a.allocate(sizeof(Context), alignof(Context), __FILE__, "create", __LINE__)) Context();
  ctx->render = render;
  ctx->allocator = &a;
  ctx->set = set;
  init_arrays(*ctx, a);
  Backend* device = render->device;
  static const u8 kZeros[16] = {};

  ctx->material_solid = create_material(render, solid_basis);
  ctx->solid_plain = solid_basis == hash32("vexa: material_basis/solid");
  ctx->flat_available = ctx->solid_plain && has_material_basis(render, kFlatSolidBasis);
  ctx->material_font = create_material(render, font_basis);
  // Text batches of one page each read one texture per fragment, where the
  // font basis's shader picks among its eight pages per fragment.
  if (font_basis == hash32("vexa: material_basis/font") && has_material_basis(render, kFontPageBasis))
    ctx->page_basis = kFontPageBasis;
  device->create_index_buffer(&ctx->index_buffer_3d, kZeros, 8);
  ctx->material_3d = create_material(render, line_basis);
  if (ctx->material_solid && ctx->material_font && ctx->material_3d) {
    ctx->geometry_3d =
        create_geometry_indexed(render, kTriangles, ctx->material_3d, 0, kIndex32, ctx->index_buffer_3d);
    ctx->geometry = create_geometry(render, kTriangles, ctx->material_solid, 0);
  }
  if (!ctx->geometry || !ctx->geometry_3d) {
    // create_material has logged which basis is missing.
    vexa::log::error("vexa / render / draw / create: the context's materials could not be made\n");
    destroy_own_objects(*ctx);
    free_record(ctx);
    return 0;
  }
  for (u32 slot = 0; slot < 4; ++slot) {
    device->create_vertex_buffer(&ctx->vertex_buffers_3d[slot], kZeros, 16);
    geometry_set_vertex_buffer(render, ctx->geometry_3d, slot, ctx->vertex_buffers_3d[slot]);
  }
  set_add(render, set, ctx->geometry_3d);
  for (u32 slot = 0; slot < 4; ++slot) {
    device->create_vertex_buffer(&ctx->vertex_buffers[slot], kZeros, 16);
    geometry_set_vertex_buffer(render, ctx->geometry, slot, ctx->vertex_buffers[slot]);
  }
  set_add(render, set, ctx->geometry);
  return g_pool->add(ctx);
}

u32 create_default(Render* render, u32 set) {
  return create(render, set, hash32("vexa: material_basis/solid"), hash32("vexa: material_basis/font"), kLineBasis);
}

void destroy(u32 context) {
  Context* ctx = lookup(context, "destroy");
  if (!ctx) return;
  Context& c = *ctx;
  Render* r = c.render;
  recycle_texts(c);
  free_held(c);
  for (u32 t : c.external_texts)
    if (valid_text(r, t)) text_set_set(r, t, 0);
  for (u32 t : c.texts) {
    destroy_material(r, text_get_material(r, t));
    destroy_text(r, t);
  }
  reset_streams(c);
  release_batches(c);
  release_text_batches(c);
  release_shape_batches(c);
  for (u64 entry : c.free_texts) {
    const u32 material = (u32)entry, t = (u32)(entry >> 32);
    if (valid_material(r, material)) destroy_material(r, material);
    if (valid_text(r, t)) destroy_text(r, t);
  }
  vx::array::clear(c.free_texts);
  set_remove(r, c.set, c.geometry);
  set_remove(r, c.set, c.geometry_3d);
  destroy_buffer_sets(c, c.spare_shape_buffers);
  destroy_buffer_sets(c, c.spare_line_buffers);
  destroy_own_objects(c);
  free_record(ctx);
  g_pool->remove(context);
}

void clear(u32 context) {
  Context* ctx = lookup(context, "clear");
  if (!ctx) return;
  Context& c = *ctx;
  Render* r = c.render;
  recycle_texts(c);
  for (u32 t : c.external_texts)
    if (valid_text(r, t)) text_set_set(r, t, 0);
  const u32 pooled_from = c.free_texts.size;
  for (u32 t : c.texts) {
    vx::array::push_back(c.free_texts, (u64)text_get_material(r, t) | ((u64)t << 32));
    text_set_set(r, t, 0);
  }
  pool_in_drawing_order(c, pooled_from);
  for (u32 i : c.images) {
    clear_batch_streams(*c.batches[i]);
    vx::array::push_back(c.free_images, i);
  }
  reset_streams(c);
  mark_shown(c);
}

namespace {

// Uploads the shape vertices [from, to) into a geometry's four buffers and
// draws it with them.
void show_shapes(Context& c, u32 geometry, u32 buffers[4], u32 bytes[4], u32 from, u32 to) {
  Render* r = c.render;
  Backend* device = r->device;
  const u32 count = to - from;
  geometry_set_vert_count(r, geometry, count);
  const u32 vec4 = 4 * (u32)sizeof(f32);
  upload(device, buffers[0], bytes[0], c.positions.data + from * 4, count * vec4);
  upload(device, buffers[1], bytes[1], c.colors.data + from * 4, count * vec4);
  // The uv buffers hold zeros only: one is written when it must hold more.
  if (2 * count * (u32)sizeof(f32) > bytes[2]) {
    if (c.uvs.size < 2 * count) vx::array::resize(c.uvs, 2 * count);
    std::memset(c.uvs.data, 0, c.uvs.size * sizeof(f32));
    upload(device, buffers[2], bytes[2], c.uvs.data, 2 * count * (u32)sizeof(f32));
  }
  upload(device, buffers[3], bytes[3], c.extras.data + from * 4, count * vec4);
  set_opaque(r, geometry, c.solid_plain && all_opaque(c.colors.data + from * 4, count * 4));
  choose_solid_material(c, geometry, c.colors.data + from * 4, count * 4);
}

// A pooled shape batch, or a new one (null when none can be made), shown by
// this commit at the context's world matrix.
ShapeBatch* shape_batch(Context& c) {
  Render* r = c.render;
  u32 index = 0;
  if (c.free_shape_batches.size > 0) {
    index = vx::array::back(c.free_shape_batches);
    vx::array::pop_back(c.free_shape_batches);
  } else {
    index = c.shape_batches.size;
    if (!new_batch(c, c.shape_batches, c.material_solid)) return nullptr;
  }
  ShapeBatch* b = c.shape_batches[index];
  geometry_set_world_matrix(r, b->geometry, c.world);
  vx::array::push_back(c.shape_batches_shown, index);
  return b;
}

// Shows the caller texts [from, to) of the list.
void show_caller_texts(Context& c, u32 from, u32 to) {
  Render* r = c.render;
  for (u32 k = from; k < to; ++k) {
    const u32 t = c.external_texts[k];
    if (!valid_text(r, t)) continue;
    text_set_set(r, t, c.set);
    if (c.text_extras)
      if (Text* record = get_text(r, t)) upload_text_extras(c, *record, extra_of(c.external_texts_extra, k));
  }
}

// Shows the pooled texts [from, to) of the list: those of one font go into
// batches of their font (listed in `filled`, filled by these texts alone)
// and straight back to the pool; the others are shown by their own geometry
// until the next commit.
void show_pooled_texts(Context& c, u32 from, u32 to, vx::Array<u32>& filled) {
  Render* r = c.render;
  for (u32 k = from; k < to; ++k) {
    const u32 t = c.texts[k];
    Text* record = get_text(r, t);
    const TextExtra* extra = c.text_extras ? extra_of(c.texts_extra, k) : nullptr;
    const bool batched = record && batchable(*record) &&
                         record->vertex_positions.size >= record->draw_count * 4 &&
                         batch_text(c, filled, *record, extra);
    if (!batched) {
      if (record) {
        text_upload(r, *record);
        if (extra) upload_text_extras(c, *record, extra);
      }
      text_set_set(r, t, c.set);
      vx::array::push_back(c.texts_shown, t);
      continue;
    }
    vx::array::push_back(c.free_texts, (u64)record->material | ((u64)t << 32));
  }
  Backend* device = r->device;
  for (u32 i : filled) {
    TextBatch& b = *c.text_batches[i];
    geometry_set_vert_count(r, b.geometry, b.positions.size / 4);
    upload_text_stream(device, b.vertex_buffers[0], b.buffer_bytes[0], b.buffer_far_uses[0], b.positions);
    upload_text_stream(device, b.vertex_buffers[1], b.buffer_bytes[1], b.buffer_far_uses[1], b.colors);
    upload_text_stream(device, b.vertex_buffers[2], b.buffer_bytes[2], b.buffer_far_uses[2], b.uvs);
    if (c.text_extras) {
      // Every text appended carries its values; the streams are still
      // padded to the vertex count so that the shader never reads past them.
      const u32 count = b.positions.size / 4;
      static const f32 kNone[4] = {0, 0, 0, 0};
      if (b.extras_a.size < count * 4) push_repeated(b.extras_a, kNone, 4, count - b.extras_a.size / 4);
      if (b.extras_b.size < count * 2) push_repeated(b.extras_b, kNone, 2, count - b.extras_b.size / 2);
      for (u32 slot = 3; slot < 5; ++slot)
        if (!b.vertex_buffers[slot]) {
          static const u8 kZeros[16] = {};
          device->create_vertex_buffer(&b.vertex_buffers[slot], kZeros, 16);
          geometry_set_vertex_buffer(r, b.geometry, slot, b.vertex_buffers[slot]);
        }
      upload_text_stream(device, b.vertex_buffers[3], b.buffer_bytes[3], b.buffer_far_uses[3], b.extras_a);
      upload_text_stream(device, b.vertex_buffers[4], b.buffer_bytes[4], b.buffer_far_uses[4], b.extras_b);
    }
    vx::Array<f32>* streams[5] = {&b.positions, &b.colors, &b.uvs, &b.extras_a, &b.extras_b};
    for (u32 k = 0; k < 5; ++k) clear_text_stream(*streams[k], b.stream_far_uses[k]);
    set_add(r, c.set, b.geometry);
    vx::array::push_back(c.text_batches_shown, i);
  }
}

// Shows the image quad batches [from, to) of the list.
void show_images(Context& c, u32 from, u32 to) {
  Render* r = c.render;
  Backend* device = r->device;
  for (u32 k = from; k < to; ++k) {
    ImageBatch& b = *c.batches[c.images[k]];
    geometry_set_vert_count(r, b.geometry, b.positions.size / 4);
    upload(device, b.vertex_buffers[0], b.buffer_bytes[0], b.positions);
    upload(device, b.vertex_buffers[1], b.buffer_bytes[1], b.colors);
    upload(device, b.vertex_buffers[2], b.buffer_bytes[2], b.uvs);
    upload(device, b.vertex_buffers[3], b.buffer_bytes[3], b.extras);
    set_opaque(r, b.geometry, image_batch_opaque(r, b));
    clear_batch_streams(b);
    set_add(r, c.set, b.geometry);
  }
}

// Shows the segments of a grouped context's drawing in turn. What no
// segment holds (drawn before the context was grouped) follows, kind by kind.
void show_segments(Context& c) {
  close_segment(c);
  for (u8 kind : {kDrawnShapes, kDrawnCallerTexts, kDrawnTexts, kDrawnImages})
    vx::array::push_back(c.segments, Segment{kind, drawn_size(c, kind)});
  u32 start[kDrawnKinds] = {0, 0, 0, 0, 0};
  bool first = true;
  vx::TempAllocator<256> temp;
  vx::Array<u32> filled(temp);
  for (const Segment& s : c.segments) {
    const u32 from = start[s.kind], to = s.end;
    if (to <= from) continue;
    start[s.kind] = to;
    if (s.kind == kDrawnShapes) {
      // The context's own geometry stands before everything a commit shows.
      if (first) {
        show_shapes(c, c.geometry, c.vertex_buffers, c.buffer_bytes, from, to);
      } else if (ShapeBatch* b = shape_batch(c)) {
        show_shapes(c, b->geometry, b->vertex_buffers, b->buffer_bytes, from, to);
        set_add(c.render, c.set, b->geometry);
      }
    } else if (s.kind == kDrawnCallerTexts) {
      show_caller_texts(c, from, to);
    } else if (s.kind == kDrawnTexts) {
      vx::array::clear(filled);
      show_pooled_texts(c, from, to, filled);
    } else if (s.kind == kDrawnImages) {
      show_images(c, from, to);
    }
    first = false;
  }
}

}  // namespace

void commit(u32 context) {
  Context* ctx = lookup(context, "commit");
  if (!ctx) return;
  Context& c = *ctx;
  Render* r = c.render;
  Backend* device = r->device;
  recycle_texts(c);
  if (c.indices_3d.size > 0) {
    geometry_set_vert_count(r, c.geometry_3d, c.indices_3d.size);
    upload_indices(device, c.index_buffer_3d, c.index_bytes_3d, c.indices_3d.data,
                   c.indices_3d.size * (u32)sizeof(u32));
    upload(device, c.vertex_buffers_3d[0], c.buffer_bytes_3d[0], c.positions_3d);
    upload(device, c.vertex_buffers_3d[1], c.buffer_bytes_3d[1], c.next_3d);
    upload(device, c.vertex_buffers_3d[2], c.buffer_bytes_3d[2], c.previous_3d);
    upload(device, c.vertex_buffers_3d[3], c.buffer_bytes_3d[3], c.colors_3d);
  }
  vx::array::clear(c.texts_shown);
  const u32 pooled_from = c.free_texts.size;
  if (c.sort_group) {
    show_segments(c);
  } else {
    if (c.positions.size > 0) show_shapes(c, c.geometry, c.vertex_buffers, c.buffer_bytes, 0, c.positions.size / 4);
    show_caller_texts(c, 0, c.external_texts.size);
    vx::TempAllocator<256> temp;
    vx::Array<u32> filled(temp);
    show_pooled_texts(c, 0, c.texts.size, filled);
    show_images(c, 0, c.images.size);
  }
  assign(c.external_texts_shown, c.external_texts);
  pool_in_drawing_order(c, pooled_from);
  // Batches this commit did not fill hold nothing until they are taken again.
  for (u32 i : c.free_text_batches) {
    TextBatch& b = *c.text_batches[i];
    vx::Array<f32>* streams[5] = {&b.positions, &b.colors, &b.uvs, &b.extras_a, &b.extras_b};
    for (u32 k = 0; k < 5; ++k) vx::array::shrink_past(*streams[k], 0, kTextStreamKeep, b.stream_far_uses[k]);
  }
  clear_text_stream(c.extra_scratch, c.extra_scratch_far_uses);
  assign(c.images_shown, c.images);
  reset_streams(c);
  group_shown(c);
  mark_shown(c);
}

void set_world_matrix(u32 context, const f32 world[16]) {
  Context* ctx = lookup(context, "set_world_matrix");
  if (!ctx) return;
  std::memcpy(ctx->world, world, sizeof ctx->world);
  geometry_set_world_matrix(ctx->render, ctx->geometry, world);
  geometry_set_world_matrix(ctx->render, ctx->geometry_3d, world);
  for (u32 i : ctx->shape_batches_shown) geometry_set_world_matrix(ctx->render, ctx->shape_batches[i]->geometry, world);
  group_shown(*ctx);
}

void set_sort_group(u32 context, bool grouped) {
  Context* ctx = lookup(context, "set_sort_group");
  if (!ctx) return;
  Context& c = *ctx;
  if (grouped) {
    c.sort_group = context;
    group_shown(c);
    return;
  }
  if (!c.sort_group) return;
  // Out of the group: everything shown sorts on its own again.
  c.sort_group = 0;
  set_geometry_group(c, c.geometry, 0);
  set_geometry_group(c, c.geometry_3d, 0);
  for (u32 t : c.texts_shown) set_text_group(c, t, 0);
  for (u32 t : c.external_texts_shown) set_text_group(c, t, 0);
  for (u32 i : c.text_batches_shown) set_geometry_group(c, c.text_batches[i]->geometry, 0);
  for (u32 i : c.images_shown) set_geometry_group(c, c.batches[i]->geometry, 0);
  for (u32 i : c.shape_batches_shown) set_geometry_group(c, c.shape_batches[i]->geometry, 0);
}

u32 get_geometry(u32 context) {
  Context* ctx = lookup(context, "get_geometry");
  return ctx ? ctx->geometry : 0;
}

u32 get_solid_material(u32 context) {
  Context* ctx = lookup(context, "get_solid_material");
  return ctx ? ctx->material_solid : 0;
}

u32 get_font_material(u32 context) {
  Context* ctx = lookup(context, "get_font_material");
  return ctx ? ctx->material_font : 0;
}

void get_materials(u32 context, vx::Array<u32>& out) {
  Context* ctx = lookup(context, "get_materials");
  if (!ctx) return;
  Context& c = *ctx;
  Render* r = c.render;
  const u32 total = c.texts.size + c.texts_shown.size + c.external_texts.size + c.external_texts_shown.size +
                    c.text_batches_shown.size + c.images.size + c.images_shown.size;
  if (out.capacity < total) vx::array::reserve(out, total);
  for (const vx::Array<u32>* list : {&c.texts, &c.texts_shown, &c.external_texts, &c.external_texts_shown})
    for (u32 t : *list)
      if (valid_text(r, t)) vx::array::push_back(out, text_get_material(r, t));
  for (u32 i : c.text_batches_shown)
    if (valid_material(r, c.text_batches[i]->material)) vx::array::push_back(out, c.text_batches[i]->material);
  for (const vx::Array<u32>* list : {&c.images, &c.images_shown})
    for (u32 i : *list)
      if (valid_geometry(r, c.batches[i]->geometry))
        vx::array::push_back(out, geometry_get_material(r, c.batches[i]->geometry));
}

namespace {

bool has_drawn(const Context& c) {
  return c.positions.size > 0 || c.indices_3d.size > 0 || c.texts.size > 0 || c.external_texts.size > 0 ||
         c.images.size > 0;
}

// Moves a stream out of the context, leaving it an empty one of its allocator.
template <typename T>
void take_stream(vx::Array<T>& from, vx::Array<T>& to, vx::Allocator& a) {
  to = std::move(from);
  from = vx::Array<T>(a);
}

// `a` becomes a's values followed by b's; b is left empty. The larger
// storage of the two is kept, so that a stream keeps the room it grew to.
template <typename T>
void join(vx::Array<T>& a, vx::Array<T>& b) {
  if (b.size == 0) return;
  if (a.size == 0) {
    a = std::move(b);
    return;
  }
  if (b.capacity > a.capacity) {
    ensure_room(b, a.size);
    std::memmove((void*)(b.data + a.size), (const void*)b.data, (size_t)b.size * sizeof(T));
    std::memcpy((void*)b.data, (const void*)a.data, (size_t)a.size * sizeof(T));
    b.size += a.size;
    a = std::move(b);
    return;
  }
  push_values(a, b.data, b.size);
  vx::array::clear(b);
}

// The extras of a text list, one entry per text (zeros for texts given none).
void pad_extras(vx::Array<TextExtra>& extras, u32 count) {
  const TextExtra none;
  while (extras.size < count) vx::array::push_back(extras, none);
}

void clear_aside(Aside& aside) {
  for (vx::Array<f32>* s : {&aside.positions, &aside.colors, &aside.extras, &aside.positions_3d, &aside.next_3d,
                            &aside.previous_3d, &aside.colors_3d})
    vx::array::clear(*s);
  for (vx::Array<u32>* s : {&aside.indices_3d, &aside.texts, &aside.external_texts, &aside.images})
    vx::array::clear(*s);
  vx::array::clear(aside.texts_extra);
  vx::array::clear(aside.external_texts_extra);
  vx::array::clear(aside.segments);
  aside.vertices_3d = 0;
  aside.held = false;
}

}  // namespace

void set_aside(u32 context, Aside& aside) {
  Context* ctx = lookup(context, "set_aside");
  if (!ctx || aside.held || !has_drawn(*ctx)) return;
  Context& c = *ctx;
  vx::Allocator& a = *c.allocator;
  aside.held = true;
  aside.render = c.render;
  close_segment(c);
  take_stream(c.segments, aside.segments, a);
  c.images_open = 0;
  take_stream(c.positions, aside.positions, a);
  take_stream(c.colors, aside.colors, a);
  take_stream(c.extras, aside.extras, a);
  take_stream(c.indices_3d, aside.indices_3d, a);
  take_stream(c.positions_3d, aside.positions_3d, a);
  take_stream(c.next_3d, aside.next_3d, a);
  take_stream(c.previous_3d, aside.previous_3d, a);
  take_stream(c.colors_3d, aside.colors_3d, a);
  aside.vertices_3d = c.vertex_base_3d;
  c.vertex_base_3d = 0;
  take_stream(c.texts, aside.texts, a);
  take_stream(c.texts_extra, aside.texts_extra, a);
  take_stream(c.external_texts, aside.external_texts, a);
  take_stream(c.external_texts_extra, aside.external_texts_extra, a);
  take_stream(c.images, aside.images, a);
}

void put_back(u32 context, Aside& aside) {
  if (!aside.held) return;
  Context* ctx = get(context);
  if (!ctx) {
    // The context went with its pooled texts; these were out of its lists.
    Render* r = aside.render;
    for (u32 t : aside.texts)
      if (r && valid_text(r, t)) {
        destroy_material(r, text_get_material(r, t));
        destroy_text(r, t);
      }
    clear_aside(aside);
    return;
  }
  Context& c = *ctx;
  // The segments set aside follow those drawn in the meantime, each moved
  // past what its kind's list holds by now.
  close_segment(c);
  u32 base[kDrawnKinds] = {0, 0, 0, 0, 0};
  for (u8 kind = 1; kind < kDrawnKinds; ++kind) base[kind] = drawn_size(c, kind);
  const bool shapes_fit = (u64)c.positions.size + aside.positions.size <= kMaxStreamFloats;
  for (const Segment& s : aside.segments)
    if (s.kind != kDrawnShapes || shapes_fit) vx::array::push_back(c.segments, Segment{s.kind, s.end + base[s.kind]});
  if (shapes_fit) {
    join(c.positions, aside.positions);
    join(c.colors, aside.colors);
    join(c.extras, aside.extras);
  } else {
    vexa::log::error("vexa / render / draw / put_back: the shapes set aside exceed what one commit holds, dropped\n");
  }
  if (c.vertex_base_3d + aside.vertices_3d <= kMaxVertices3D) {
    const u32 base = (u32)c.vertex_base_3d;
    for (u32& i : aside.indices_3d) i += base;
    join(c.indices_3d, aside.indices_3d);
    join(c.positions_3d, aside.positions_3d);
    join(c.next_3d, aside.next_3d);
    join(c.previous_3d, aside.previous_3d);
    join(c.colors_3d, aside.colors_3d);
    c.vertex_base_3d += aside.vertices_3d;
  } else {
    vexa::log::error("vexa / render / draw / put_back: the 3D lines set aside exceed what one commit holds, dropped\n");
  }
  // The extras stay one entry per text: the texts drawn in the meantime get
  // theirs (zeros when given none) before those set aside follow.
  if (c.text_extras) {
    pad_extras(c.texts_extra, c.texts.size);
    pad_extras(c.external_texts_extra, c.external_texts.size);
  }
  join(c.texts, aside.texts);
  join(c.texts_extra, aside.texts_extra);
  join(c.external_texts, aside.external_texts);
  join(c.external_texts_extra, aside.external_texts_extra);
  join(c.images, aside.images);
  clear_aside(aside);
}

}  // namespace vexa::render::draw

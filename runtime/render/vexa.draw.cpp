// Draw contexts: the pool, creation with the three materials and the two
// geometries, commit (upload the streams, show what was drawn, hide and pool
// what the previous commit showed), clear and destroy.
#include "render/vexa.draw.h"
#include "render/vexa.draw.internal.h"

#include <cstring>
#include <new>

#include "parray.h"
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "vexa.log.h"

namespace vexa::render::draw {

namespace {

parray<Context*>* g_pool = nullptr;

constexpr u8 kTriangles = 3;
constexpr u8 kIndex32 = 2;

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
  for (u32 m : {c.material_solid, c.material_font, c.material_3d})
    if (m) destroy_material(r, m);
  for (u32 vb : c.vertex_buffers)
    if (vb) device->destroy_vertex_buffer(vb);
  for (u32 vb : c.vertex_buffers_3d)
    if (vb) device->destroy_vertex_buffer(vb);
  if (c.index_buffer_3d) device->destroy_index_buffer(c.index_buffer_3d);
  c.geometry = c.geometry_3d = c.material_solid = c.material_font = c.material_3d = c.index_buffer_3d = 0;
}

// Hides and pools what the last commit showed; both geometries draw nothing
// until the next upload.
void recycle_texts(Context& c) {
  Render* r = c.render;
  geometry_set_vert_count(r, c.geometry, 0);
  geometry_set_vert_count(r, c.geometry_3d, 0);
  for (u32 t : c.texts_shown) {
    const u64 entry = (u64)text_get_material(r, t) | ((u64)t << 32);
    text_set_set(r, t, 0);
    vx::array::push_back(c.free_texts, entry);
  }
  vx::array::clear(c.texts_shown);
  for (u32 t : c.external_texts_shown)
    if (valid_text(r, t)) text_set_set(r, t, 0);
  vx::array::clear(c.external_texts_shown);
  for (u32 g : c.images_shown) {
    set_remove(r, c.set, g);
    vx::array::push_back(c.free_images, g);
  }
  vx::array::clear(c.images_shown);
}

void reset_streams(Context& c) {
  c.vertex_base_3d = 0;
  vx::array::clear(c.indices_3d);
  for (vx::Array<f32>* s : {&c.positions, &c.colors, &c.uvs, &c.extras, &c.positions_3d, &c.next_3d,
                            &c.previous_3d, &c.colors_3d})
    vx::array::clear(*s);
  vx::array::clear(c.external_texts);
  vx::array::clear(c.texts);
  vx::array::clear(c.images);
}

void release_images(Context& c, const vx::Array<u32>& list) {
  Render* r = c.render;
  for (u32 g : list) {
    if (!valid_geometry(r, g)) continue;
    set_remove(r, c.set, g);
    for (u32 slot = 0; slot < 4; ++slot) {
      const u32 vb = geometry_get_vertex_buffer(r, g, slot);
      if (vb) r->device->destroy_vertex_buffer(vb);
    }
    destroy_geometry(r, g);
  }
}

void replace(Backend* device, u32 buffer, const vx::Array<f32>& data) {
  device->vertex_buffer_replace(buffer, data.data, data.size * (u32)sizeof(f32));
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
  ctx->material_font = create_material(render, font_basis);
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
  for (u32 t : c.external_texts)
    if (valid_text(r, t)) text_set_set(r, t, 0);
  for (u32 t : c.texts) {
    destroy_material(r, text_get_material(r, t));
    destroy_text(r, t);
  }
  release_images(c, c.images);
  reset_streams(c);
  release_images(c, c.images_shown);
  release_images(c, c.free_images);
  for (u64 entry : c.free_texts) {
    const u32 material = (u32)entry, t = (u32)(entry >> 32);
    if (valid_material(r, material)) destroy_material(r, material);
    if (valid_text(r, t)) destroy_text(r, t);
  }
  vx::array::clear(c.free_texts);
  set_remove(r, c.set, c.geometry);
  set_remove(r, c.set, c.geometry_3d);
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
  for (u32 t : c.texts) {
    vx::array::push_back(c.free_texts, (u64)text_get_material(r, t) | ((u64)t << 32));
    text_set_set(r, t, 0);
  }
  for (u32 g : c.images) {
    set_remove(r, c.set, g);
    vx::array::push_back(c.free_images, g);
  }
  reset_streams(c);
}

void commit(u32 context) {
  Context* ctx = lookup(context, "commit");
  if (!ctx) return;
  Context& c = *ctx;
  Render* r = c.render;
  Backend* device = r->device;
  recycle_texts(c);
  if (c.positions.size > 0) {
    const u32 count = c.positions.size / 4;
    geometry_set_vert_count(r, c.geometry, count);
    replace(device, c.vertex_buffers[0], c.positions);
    replace(device, c.vertex_buffers[1], c.colors);
    vx::array::resize(c.uvs, 2 * count);
    std::memset(c.uvs.data, 0, c.uvs.size * sizeof(f32));
    replace(device, c.vertex_buffers[2], c.uvs);
    replace(device, c.vertex_buffers[3], c.extras);
  }
  if (c.indices_3d.size > 0) {
    geometry_set_vert_count(r, c.geometry_3d, c.indices_3d.size);
    device->index_buffer_replace(c.index_buffer_3d, c.indices_3d.data, c.indices_3d.size * (u32)sizeof(u32));
    replace(device, c.vertex_buffers_3d[0], c.positions_3d);
    replace(device, c.vertex_buffers_3d[1], c.next_3d);
    replace(device, c.vertex_buffers_3d[2], c.previous_3d);
    replace(device, c.vertex_buffers_3d[3], c.colors_3d);
  }
  for (u32 t : c.external_texts)
    if (valid_text(r, t)) text_set_set(r, t, c.set);
  assign(c.external_texts_shown, c.external_texts);
  for (u32 t : c.texts) text_set_set(r, t, c.set);
  assign(c.texts_shown, c.texts);
  for (u32 g : c.images) set_add(r, c.set, g);
  assign(c.images_shown, c.images);
  reset_streams(c);
}

void set_world_matrix(u32 context, const f32 world[16]) {
  Context* ctx = lookup(context, "set_world_matrix");
  if (!ctx) return;
  std::memcpy(ctx->world, world, sizeof ctx->world);
  geometry_set_world_matrix(ctx->render, ctx->geometry, world);
  geometry_set_world_matrix(ctx->render, ctx->geometry_3d, world);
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
                    c.images.size + c.images_shown.size;
  if (out.capacity < total) vx::array::reserve(out, total);
  for (const vx::Array<u32>* list : {&c.texts, &c.texts_shown, &c.external_texts, &c.external_texts_shown})
    for (u32 t : *list)
      if (valid_text(r, t)) vx::array::push_back(out, text_get_material(r, t));
  for (const vx::Array<u32>* list : {&c.images, &c.images_shown})
    for (u32 g : *list)
      if (valid_geometry(r, g)) vx::array::push_back(out, geometry_get_material(r, g));
}

}  // namespace vexa::render::draw

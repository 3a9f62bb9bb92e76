// Renderer lifecycle and frame submission: creation on a device, the ready
// step that makes the engine constant buffers, the per-frame replay of the
// frame queue with the flip of the double-buffered constants, submission of
// sets through paths, and destruction of everything the renderer owns.

#include "render/vexa.render.h"
#include "render/vexa.render.blocks.h"
#include "render/vexa.render.store.h"

#include <cstring>
#include <new>

#include "render/vexa.draw.h"
#include "render/vexa.instancer.h"

#include "bind/vexa.runtime.sdl.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"

namespace vexa::render {

namespace {

constexpr ID32 kPlotLayer = hash32("render.layer.frame");
constexpr ID32 kPlotGeo = hash32("render.geo.frame");
constexpr ID32 kPlotBasis = hash32("render.basis.frame");
constexpr ID32 kPlotMats = hash32("render.mats.frame");
constexpr ID32 kPlotTick = hash32("render.tick");
constexpr ID32 kSettingDevice = hash32("engine.render.device");
constexpr ID32 kDeviceOpenGL = hash32("opengl");
// Elements per per-draw constant buffer.
constexpr ID32 kSettingDrawElements = 0x9b7c3cc6u;
constexpr ID32 kEngineLibrary = hash32("vexa: shaders");

// One triangle that covers the whole screen, its corners reaching past the edge to 3. The uvs
// follow u = (x + 1) / 2 and v = (1 - y) / 2, so the visible corner (1, 1) gets uv (1, 0) and v
// runs downwards.
const f32 kFullscreenPositions[6] = {-1, -1, 3, -1, -1, 3};
const f32 kFullscreenUvs[6] = {0, 1, 2, 1, 0, -1};

// The size is written through the device's own drawable record and then copied to screen_size, so
// both agree. Without a drawable the old screen size stays.
void refresh_screen_size(Render* render) {
  if (!render->drawable) return;
  vexa::runtime::sdl::drawable_size(&render->drawable->width, &render->drawable->height);
  render->screen_size = *render->drawable;
}

// Each input is released before the storage, since setting the capacity to 0 drops only the
// array's memory.
void free_inputs(vx::Allocator& a, vx::Array<MaterialInput>& inputs) {
  for (MaterialInput& input : inputs) free_material_input(a, input);
  vx::array::set_capacity(inputs, 0);
}

}  // namespace

// Builds the renderer's containers and the queue, but no engine constant buffers, path or set:
// those come from ready. The containers must be set up before the hooks and loaders at the end are
// installed, since these can then start filling them.
Render* create(Backend* device) {
  VX_ASSERT(device != nullptr);
  vexa::plot::define(kPlotLayer, 1, 60);
  vexa::plot::define(kPlotGeo, 1, 60);
  vexa::plot::define(kPlotBasis, 1, 60);
  vexa::plot::define(kPlotMats, 1, 60);
  vexa::plot::define(kPlotTick, 0, 20);

  vx::Allocator& a = vx::memory::default_allocator();
  // Made with plain new, unlike the records in the pools, so destroy ends with a plain delete.
  auto* render = new Render();
  render->device = device;
  render->allocator = &a;
  render->images = vx::Array<u32>(a);
  render->opaque_images = vx::Array<u32>(a);
  render->_libs = vx::Hash<ShaderLibrary*>(a);
  render->_vertex_formats = vx::Hash<VertexFormat>(a);
  render->_sampler_states = vx::Hash<SamplerState>(a);
  render->_samplers = vx::Hash<u32>(a);
  render->_resources = vx::Hash<u32>(a);
  render->_basis_ids = vx::Hash<u32>(a);
  render->_mat_block_ids = vx::Hash<u32>(a);
  render->_materials.init(a, nullptr);
  render->_bases.init(a, nullptr);
  render->_mat_blocks.init(a, nullptr);
  render->_depth_stencil_states = vx::Hash<DepthStencilState>(a);
  render->engine_bindings = vx::Array<InputBufferSlice>(a);
  render->_computes = vx::Hash<Compute*>(a);
  render->_geo.init(a, nullptr);
  render->geometry_blocks = new BlockPool(a);
  render->quad_blocks = new BlockPool(a);
  render->_sets.init(a, nullptr);
  render->_paths.init(a, nullptr);
  render->gathered = vx::Array<u32>(a);
  render->set_walk = vx::Array<u32>(a);
  render->draw_data = vx::Array<DrawData>(a);
  for (vx::Array<f32>& merged : render->merged) merged = vx::Array<f32>(a);
  render->merged_stamps = vx::Array<MergedStamp>(a);
  render->merged_dirty = vx::Array<u8>(a);
  for (vx::Array<f32>& points : render->points) points = vx::Array<f32>(a);
  render->point_stamps = vx::Array<PointStamp>(a);
  render->geo_stamps = vx::Array<MergedStamp>(a);
  render->quad_groups = vx::Array<QuadGroup>(a);
  render->quad_members = vx::Array<QuadMember>(a);
  render->open_quad_groups = vx::Hash<u32>(a);
  render->depth_cleared = vx::Array<u32>(a);

  render->queue = device->create_queue();
  render->drawable = device->get_drawable_size();
  refresh_screen_size(render);
  vx::hash::set(render->_resources, hash32("screen"), render->screen_handle);
  device->create_vertex_buffer(&render->fullscreen_positions, kFullscreenPositions, sizeof kFullscreenPositions);
  device->create_vertex_buffer(&render->fullscreen_uvs, kFullscreenUvs, sizeof kFullscreenUvs);
  // The names are put in the name registry, because code that looks them up by hash32 alone would
  // leave messages with no text to show.
  for (const char* name : {"screen", "view.target_region", "view.target_region_size", "view.resolution",
                           "view.world", "view.proj", "view.view", "view.mvp", "view", "draw", "frame"})
    vexa::id32(name);
  install_asset_hooks(render);
  register_compute_loader(render);
  instancer::init(render);
  return render;
}

// Does its work once, after create. The made_ready flag it sets also tells frame_submit that there
// are pools to rewind and a parity to flip.
void ready(Render* render) {
  if (!render) return;
  // Only the OpenGL device draws: every other device (the null one, or an
  // unknown name that gave the null device) gets no engine constant buffers.
  const char* device = vexa::settings::get_string(kSettingDevice, "opengl");
  if (hash32(device) != kDeviceOpenGL) return;
  if (render->made_ready) {
    vexa::log::warn("vexa / render / ready was already done, ignored\n");
    return;
  }
  render->made_ready = true;
  render->default_path = create_path(render);
  render->default_set = create_set(render);
  // The debug draw context; immediate drawing is initialised before the
  // renderer becomes ready (a renderer used without it has none).
  if (draw::initialized()) render->debug_draw = draw::create_default(render, render->default_set);
  RenderLayerDesc debug;
  // The debug layer goes into the default path, where frame_submit draws the default set with the
  // screen as the view's target.
  debug.name = vexa::id32("vexa.debug");
  debug.sort = kSortByState;
  debug.targets.color[0].target = hash32("target");
  debug.targets.color[0].load_action = 1;
  debug.targets.color[0].store_action = 1;
  path_add_render_layer(render, render->default_path, vexa::id32("default"), debug, nullptr, nullptr);
  // One entry for each engine block: draw 0, view 1, frame 2. They are cleared here, and only the
  // frame entry is filled in this function.
  vx::array::resize(render->engine_bindings, 3);
  for (InputBufferSlice& s : render->engine_bindings) s = InputBufferSlice{};
  i32 draws = vexa::settings::get_int(kSettingDrawElements, 256);
  // A setting below 2, zero and negative values included, is raised to 2, which also keeps the
  // cast to u32 below from wrapping.
  if (draws < 2) draws = 2;
  const ID32 draw_type = vexa::id32("Draw"), view_type = vexa::id32("View"), frame_type = vexa::id32("Frame");
  // Draw and view constants get one pool per parity, so the frame being recorded doesn't overwrite
  // the constants of the one before.
  for (int i = 0; i < 2; ++i) {
    render->draw_pools[i] =
        input_buffer_pool_create(render, kEngineLibrary, draw_type, vexa::id32("draw"), (u32)draws, 0);
    render->view_pools[i] = input_buffer_pool_create(render, kEngineLibrary, view_type, vexa::id32("view"), 8, 1);
  }
  // Frame constants need no second pool: a single buffer holds two elements, and parity picks the
  // element.
  render->frame_pool = input_buffer_pool_create(render, kEngineLibrary, frame_type, vexa::id32("frame"), 2, 2);
  render->engine_bindings[2] = InputBufferSlice{render->frame_pool->buffers[0], 2, (u32)render->parity};
}

// Ends a frame in a fixed order: debug drawing is recorded last, merged quads are uploaded, the
// queue is replayed, and only then are the quads reset and the constant pools rewound. Resetting
// or rewinding earlier would take away data the queued commands still read.
void frame_submit(Render* render) {
  if (!render) return;
  const f64 t0 = vexa::runtime::time_now();
  refresh_screen_size(render);
  if (render->debug_draw != 0) {
    // The debug drawing is in window units: x from 0 to w and y from 0 to h
    // map to -1 to 1, z from -2000 to 2000.
    int w = 0, h = 0;
    vexa::runtime::sdl::window_size(&w, &h);
    // A window that reports no size falls back to the drawable size, and then to 1 by 1, so the
    // divisions below never divide by zero.
    if (w <= 0 || h <= 0) w = render->screen_size.width, h = render->screen_size.height;
    if (w <= 0 || h <= 0) w = h = 1;
    RenderView view;
    // Stored column by column, with the translation in the last four values. In a window 800 wide
    // the x scale is 0.0025, so x = 400 gives 400 * 0.0025 - 1 = 0, the centre.
    const f32 proj[16] = {2.0f / (f32)w, 0, 0, 0, 0, 2.0f / (f32)h, 0, 0, 0, 0, -0.0005f, 0, -1, -1, -0.0f, 1};
    std::memcpy(view.proj, proj, sizeof proj);
    std::memcpy(view.view_proj, proj, sizeof proj);
    view.target = hash32("screen");
    // The immediate drawing has to be committed to the default set before draw_set walks that set,
    // or it would miss this frame.
    draw::commit(render->debug_draw);
    draw_set(render, render->queue, render->default_set, render->default_path, view);
  }
  upload_merged_quads(render);
  // Once the window's display is lost nothing more is drawn: the frame's
  // commands are dropped (the context's drawable is gone with the display).
  if (vexa::runtime::sdl::display_lost())
    discard(render->queue);
  else
    replay(render->queue);
  reset_merged_quads(render);
  // Counted on the display-lost path as well, since the queue is emptied either way and older
  // queue marks must stop matching.
  ++render->replays;
  render->depth_cleared.size = 0;
  vexa::plot::add(kPlotTick, (vexa::runtime::time_now() - t0) * 1000.0);
  if (render->made_ready) {
    // The pools of the parity just replayed are rewound before the flip, so they start from
    // element 0 when their turn comes again two frames on.
    for (InputBufferPool* pool : {render->draw_pools[render->parity], render->view_pools[render->parity]}) {
      if (!pool) continue;
      pool->next_element = 0;
      pool->current = 0;
    }
    render->parity = (render->parity + 1) % 2;
    // The frame binding has to follow parity: after a frame at parity 0 it points at element 1,
    // and after the next at element 0 again.
    render->engine_bindings[2].element = (u32)render->parity;
  }
  for (u64& c : render->queue->counters) c = 0;
}

// Only records into the frame queue; nothing is drawn until frame_submit. The counter goes up even
// if the set turns out to record no commands, which is enough for queue_reads_since.
void submit(Render* render, u32 set, u32 path, const RenderView& view) {
  if (!render) return;
  ++render->submits;
  draw_set(render, render->queue, set, path, view);
}

// A snapshot of both counters, to be compared later by queue_reads_since.
QueueMark queue_mark(const Render* render) {
  return render ? QueueMark{render->replays, render->submits} : QueueMark{};
}

// True when something was submitted after the mark and the queue has not been replayed since. With
// a mark of 5 replays and 2 submits, a third submit makes it true and the next frame_submit makes
// it false. It doesn't tell which set was submitted, so it can be true for an unrelated one.
bool queue_reads_since(const Render* render, const QueueMark& mark) {
  return render && render->replays == mark.replays && render->submits != mark.submits;
}

// Draws at once through a queue of its own, leaving the frame queue and both counters alone.
// Merged quads are uploaded but not reset, since commands waiting in the frame queue may still
// need them; frame_submit does the reset.
void submit_now(Render* render, u32 set, u32 path, const RenderView& view) {
  if (!render) return;
  Queue* q = render->device->create_queue();
  if (!q) return;
  draw_set(render, q, set, path, view);
  upload_merged_quads(render);
  if (vexa::runtime::sdl::display_lost())
    discard(q);
  else
    replay(q);
  render->device->destroy_queue(q);
}

// Hands the condition back unchanged, so a caller can test and report in one expression.
bool pool_has_room(bool room, const char* kind) {
  if (!room)
    vexa::log::error("vexa / render / no {} can be made: its handle pool is full ({} handles)\n", kind,
                     parray<u32>::max_items);
  return room;
}

ImageDesc image_get_desc(Render* render, u32 image) {
  if (!render || !render->device) return ImageDesc{};
  return render->device->image_get_desc(image);
}

// The order matters: hooks and loaders go first so that no asset callback reaches a half-destroyed
// renderer, then the objects that refer to others, then what they refer to, and the handle pools
// last.
void destroy(Render* render) {
  if (!render) return;
  // Normally gone with the draw-context pool, which shuts down first.
  if (draw::valid(render->debug_draw)) draw::destroy(render->debug_draw);
  render->debug_draw = 0;
  instancer::shutdown();
  remove_asset_hooks(render);
  unregister_compute_loader(render);
  Backend* device = render->device;
  vx::Allocator& a = *render->allocator;
  device->destroy_queue(render->queue);
  render->queue = nullptr;
  for (u32& buffer : render->merged_buffers)
    if (buffer && device->valid_vertex_buffer(buffer)) device->destroy_vertex_buffer(buffer);
  for (u32& buffer : render->point_buffers)
    if (buffer && device->valid_vertex_buffer(buffer)) device->destroy_vertex_buffer(buffer);
  if (render->merged_indices && device->valid_index_buffer(render->merged_indices))
    device->destroy_index_buffer(render->merged_indices);
  // Texts, atlases and fonts go while the images and materials they may refer to still exist.
  destroy_asset_pools(render);
  for (u32 image : render->images) device->destroy_image(image);

  // Materials first: they refer to bases and blocks by handle only.
  while (render->_materials.count() > 0) destroy_material(render, render->_materials._handles[1]);
  while (render->_bases.count() > 0) {
    // Slot 0 is never a live record, so the first live one sits at index 1. The loop takes that
    // one again and again until the count is 0.
    const u32 handle = render->_bases._handles[1];
    MaterialBasis* basis = render->_bases.get(handle);
    undefine_material(render, basis->id);
    // Undefining goes by id, and the id may by now lead to a newer basis. Checking the handle
    // afterwards shows whether this record is still there; freeing it here also makes sure the
    // loop ends.
    if (render->_bases.valid(handle)) {
      // A basis whose id was redefined later is no longer in the id map.
      free_inputs(a, basis->inputs);
      basis->~MaterialBasis();
      a.deallocate(basis);
      render->_bases.remove(handle);
    }
  }
  // The records are freed without being taken out of the pool, so from here until the pool's own
  // destroy no block handle may be looked up.
  for (u32 i = 1; i < render->_mat_blocks.size(); ++i) {
    MaterialInputBlock* block = render->_mat_blocks._items[i];
    device->destroy_input_buffer(block->buffer);
    free_inputs(a, block->inputs);
    block->~MaterialInputBlock();
    a.deallocate(block);
  }
  // Computes keep block handles and buffers only as numbers and freeing them looks neither up, so
  // they can go after the blocks.
  destroy_all_computes(render);
  destroy_all_geometry(render);
  // The records are gone: their blocks with them (quad copies after the records that held them).
  delete render->geometry_blocks;
  delete render->quad_blocks;
  render->geometry_blocks = render->quad_blocks = nullptr;
  destroy_all_sets(render);
  destroy_all_paths(render);
  for (InputBufferPool*& pool : render->draw_pools) input_buffer_pool_destroy(render, pool), pool = nullptr;
  for (InputBufferPool*& pool : render->view_pools) input_buffer_pool_destroy(render, pool), pool = nullptr;
  input_buffer_pool_destroy(render, render->frame_pool);
  render->frame_pool = nullptr;
  // Libraries outlive the materials, computes and constant pools that were made from them.
  for (auto& e : render->_libs._entries) free_shader_library(a, e.value);
  vx::hash::clear(render->_libs);

  device->destroy_vertex_buffer(render->fullscreen_positions);
  device->destroy_vertex_buffer(render->fullscreen_uvs);
  render->_materials.destroy();
  render->_bases.destroy();
  render->_mat_blocks.destroy();
  render->_geo.destroy();
  render->_sets.destroy();
  render->_paths.destroy();
  delete render;
}

}  // namespace vexa::render

// Render paths and their layers. A path is an ordered list of render, pass and
// compute layers; drawing a set through it (draw_set) runs each layer's
// executor, which records one command buffer into the queue:
//   render layer   sorted draws of its items with material state, vertex
//                  buffers, per-draw constants and stencil references
//   pass layer     one full-screen triangle with one material
//   compute layer  one dispatch of a named compute
// Also here: resolving a layer's targets into a pass description, the per-view
// and per-draw constants, and encode_material_state. Render and pass layers
// record nothing (logged once) when the engine constant buffers were not made;
// the null device, which draws nothing by design, makes none and is not told.
// A render layer whose basis tests depth against a depth buffer that no pass
// cleared in the frame is logged once.

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"

namespace vexa::render {

namespace {

constexpr ID32 kTargetName = hash32("target");
constexpr ID32 kPlotLayer = hash32("render.layer.frame");
constexpr ID32 kPlotGeo = hash32("render.geo.frame");
constexpr ID32 kPlotBasis = hash32("render.basis.frame");
constexpr ID32 kPlotMats = hash32("render.mats.frame");

// A stencil reference of 511 means "unset"; the device applies it as 0.
inline u32 applied_ref(u32 r) { return r == kStencilUnset ? 0 : r; }

RenderPath* live(Render* render, u32 path, const char* what) {
  if (render && render->_paths.valid(path)) {
    RenderPath* p = render->_paths.get(path);
    if (p) return p;
  }
  vexa::log::error("vexa / render / path / {}: invalid render path {}\n", what, path);
  return nullptr;
}

void free_layer(Render* render, Layer* layer) {
  render->allocator->deallocate(layer->desc);
  layer->~Layer();
  render->allocator->deallocate(layer);
}

template <typename Desc>
u32 add_layer(Render* render, u32 path, ID32 id, ID32 kind, const Desc& desc, LayerExecutor executor, ID32 name,
              const char* tag) {
  RenderPath* p = live(render, path, tag);
  if (!p) return ~0u;
  vx::Allocator& a = *render->allocator;
  void* lp = a.allocate(sizeof(Layer), alignof(Layer), __FILE__, tag, __LINE__);
  auto* layer = new (lp) Layer();
  layer->include = vx::Array<ID32>(a);
  layer->exclude = vx::Array<ID32>(a);
  layer->items = vx::Array<DrawItem>(a);
  layer->keys = vx::Array<SortEntry>(a);
  layer->sorted = vx::Array<DrawItem>(a);
  layer->id = id;
  layer->kind = kind;
  layer->executor = executor;
  layer->name = name;
  void* dp = a.allocate(sizeof(Desc), alignof(Desc), __FILE__, tag, __LINE__);
  std::memcpy(dp, &desc, sizeof(Desc));
  layer->desc = dp;
  vx::array::push_back(p->layers, layer);
  return p->layers.size - 1;
}

// Whether the engine constant buffers exist for this frame's parity; logged once when not.
bool constants_ready(Render* render) {
  const i32 parity = render->parity;
  const bool ok = render->engine_bindings.size == 3 && render->draw_pools[parity] && render->view_pools[parity] &&
                  render->draw_pools[parity]->buffers.size > 0 && render->draw_pools[parity]->buffers[0] != 0 &&
                  render->view_pools[parity]->buffers.size > 0 && render->view_pools[parity]->buffers[0] != 0;
  if (!ok && !render->warned_no_constants) {
    render->warned_no_constants = true;
    // The null device itself (devices built on it, such as a recording one,
    // stand for a real device and are told).
    if (render->device && typeid(*render->device) == typeid(BackendNone)) return ok;
    vexa::log::warn("vexa / render / the engine constant buffers were not made: render and pass layers record nothing\n");
  }
  return ok;
}

void mat_copy(f32 out[16], const glm::mat4& m) { std::memcpy(out, glm::value_ptr(m), 64); }

void bind_view_constants(Render* render, const RenderView& view, const f32 region[4]) {
  const f32 resolution[2] = {(f32)render->screen_size.width, (f32)render->screen_size.height};
  const ViewConstants vc = make_view_constants(view, resolution, region);
  render->engine_bindings[1] = input_buffer_pool_next(render, render->view_pools[render->parity], &vc, sizeof vc);
}

void bind_draw_constants(Render* render, const DrawConstants& dc) {
  render->engine_bindings[0] = input_buffer_pool_next(render, render->draw_pools[render->parity], &dc, sizeof dc);
}

// Binds a material's input buffers and the image inputs that no buffer holds
// (font pages, a quad's image): each draw of the material needs both.
void bind_material_inputs(CommandBuffer* cb, const Material& m) {
  if (m.input_buffers.size) record_set_input_buffers(cb, m.input_buffers.data, m.input_buffers.size);
  if (m.sampled_images == 0) return;
  ImageInputEntry entries[kMaterialInputs];
  u32 count = 0;
  for (const MaterialInput& in : m.inputs)
    if (in.type == MaterialInputType::image && in.buffer == 0 && in.data && count < kMaterialInputs)
      entries[count++] = ImageInputEntry{in.name, in.count ? in.count : 1u, reinterpret_cast<const ImageBinding*>(in.data)};
  if (count) record_set_image_inputs(cb, entries, count);
}

// A live material with a live basis, or null (logged).
Material* layer_material(Render* render, u32 material, ID32 layer_id) {
  if (render->_materials.valid(material)) {
    Material* m = render->_materials.get(material);
    if (m && render->_bases.valid(m->basis)) return m;
  }
  vexa::log::error("vexa / render / layer `{}`: material {} (or its basis) is not live, the layer is skipped\n",
                   vexa::names::get_or_unknown(layer_id), material);
  return nullptr;
}

// The attribute slots of a render state's vertex format that take a vertex
// buffer (a type set and a buffer index of at least 0), in slot order.
struct ActiveSlots {
  u32 count = 0;
  u8 slot[kVertexSlots];
  u32 buffer_index[kVertexSlots];
  // What element i of the slot's buffer reads: bytes up to i x stride + end.
  u64 end[kVertexSlots];
  u64 stride[kVertexSlots];
  bool per_instance[kVertexSlots];
};

// Bytes one attribute of a vertex attribute type (1 to 21) reads: 1 to 4
// unsigned bytes, ints, unsigned ints, floats or doubles, or a 4-float vector.
u32 attribute_bytes(u8 type) {
  if (type == 0 || type > 21) return 0;
  if (type == 21) return 16;
  const u32 components = (u32)(type - 1) % 4 + 1;
  return components * (type <= 4 ? 1u : type <= 16 ? 4u : 8u);
}

void list_active_slots(const RenderStateDesc* state, ActiveSlots& out) {
  out.count = 0;
  if (!state) return;
  for (u32 s = 0; s < kVertexSlots; ++s) {
    const VertexAttribute& attr = state->vertex_format.attributes[s];
    if (attr.type == 0 || attr.buffer_index < 0) continue;
    const u32 n = out.count;
    out.slot[n] = (u8)s;
    out.buffer_index[n] = (u32)attr.buffer_index;
    const u64 bytes = attribute_bytes(attr.type);
    const i32 stride = state->vertex_format.strides[s];
    out.end[n] = (u64)(attr.offset > 0 ? attr.offset : 0) + bytes;
    out.stride[n] = stride > 0 ? (u64)stride : bytes;  // a stride of 0 means tightly packed
    out.per_instance[n] = attr.step == 1;
    out.count += 1;
  }
}

// Whether `count` elements of a slot fit in a buffer of `size` bytes.
bool elements_fit(const ActiveSlots& active, u32 a, u64 count, u64 size) {
  return count == 0 || (count - 1 < size && (count - 1) * active.stride[a] + active.end[a] <= size);
}

u32 index_bytes(u8 index_type) { return index_type == 1 ? 2u : index_type == 2 ? 4u : 1u; }

}  // namespace

// --- paths -------------------------------------------------------------------------------

u32 create_path(Render* render) {
  if (!render || !pool_has_room(render->_paths.can_add(), "render path")) return 0;
  vx::Allocator& a = *render->allocator;
  void* p = a.allocate(sizeof(RenderPath), alignof(RenderPath), __FILE__, "create_path", __LINE__);
  auto* path = new (p) RenderPath();
  path->layers = vx::Array<Layer*>(a);
  return render->_paths.add(path);
}

void destroy_path(Render* render, u32 path) {
  RenderPath* p = live(render, path, "destroy_path");
  if (!p) return;
  for (Layer* layer : p->layers) free_layer(render, layer);
  p->~RenderPath();
  render->allocator->deallocate(p);
  render->_paths.remove(path);
}

bool valid_path(Render* render, u32 path) { return render && render->_paths.valid(path); }

u32 path_add_render_layer(Render* render, u32 path, ID32 id, const RenderLayerDesc& desc,
                          const vx::Array<ID32>* include, const vx::Array<ID32>* exclude) {
  const u32 index =
      add_layer(render, path, id, kLayerRender, desc, execute_render_layer, desc.name, "path_add_render_layer");
  if (index == ~0u) return index;
  Layer* layer = render->_paths.get(path)->layers[index];
  if (include) vx::array::copy(layer->include, *include);
  if (exclude) vx::array::copy(layer->exclude, *exclude);
  return index;
}

u32 path_add_pass_layer(Render* render, u32 path, ID32 id, const PassLayerDesc& desc) {
  return add_layer(render, path, id, kLayerPass, desc, execute_pass_layer, desc.name, "path_add_pass_layer");
}

u32 path_add_compute_layer(Render* render, u32 path, ID32 id, const ComputeLayerDesc& desc) {
  ComputeLayerDesc copy = desc;
  if (copy.override_count > kMaxComputeOverrides) copy.override_count = kMaxComputeOverrides;
  return add_layer(render, path, id, kLayerCompute, copy, execute_compute_layer, 0, "path_add_compute_layer");
}

u32 path_remove(Render* render, u32 path, ID32 id) {
  RenderPath* p = live(render, path, "path_remove");
  if (!p) return 0;
  for (u32 i = 0; i < p->layers.size; ++i)
    if (p->layers[i]->id == id) {
      free_layer(render, p->layers[i]);
      std::memmove(p->layers.data + i, p->layers.data + i + 1, (p->layers.size - i - 1) * sizeof(Layer*));
      p->layers.size -= 1;
      break;
    }
  return p->layers.size;
}

void path_update(Render* render, u32 path, ID32 id, const RenderLayerDesc& desc) {
  RenderPath* p = live(render, path, "path_update");
  if (!p) return;
  for (Layer* layer : p->layers)
    if (layer->id == id) {
      if (layer->kind != kLayerRender) return;
      std::memcpy(layer->desc, &desc, sizeof desc);
      layer->name = desc.name;
      return;
    }
}

void destroy_all_paths(Render* render) {
  for (u32 i = 1; i < render->_paths.size(); ++i) {
    if (RenderPath* p = render->_paths._items[i]) {
      for (Layer* layer : p->layers) free_layer(render, layer);
      p->~RenderPath();
      render->allocator->deallocate(p);
    }
    render->_paths._items[i] = nullptr;
  }
}

// --- targets and constants -----------------------------------------------------------------

PassDescription layer_pass_description(Render* render, ID32 name, const LayerTargets& t, const RenderView& view,
                                       f32 out_region[4]) {
  auto resolve = [&](ID32 target) -> u32 {
    if (target == kTargetName) target = view.target;
    return target ? vx::hash::get(render->_resources, target, 0u) : 0u;
  };
  PassDescription pd;
  for (int i = 0; i < 4; ++i) {
    const LayerColorTarget& c = t.color[i];
    ColorAttachment& out = pd.color[i];
    out.image = resolve(c.target);
    std::memcpy(out.clear, c.clear, sizeof out.clear);
    out.load_action = c.load_action;
    out.store_action = c.store_action;
    out.level = c.level;
    out.layer = c.layer;
    out.reserved = c.reserved;
  }
  pd.depth.image = resolve(t.depth.target);
  pd.depth.clear = t.depth.clear;
  pd.depth.load_action = t.depth.load_action;
  pd.depth.store_action = t.depth.store_action;
  pd.depth.level = t.depth.level;
  pd.depth.layer = t.depth.layer;
  pd.depth.reserved = t.depth.reserved;
  pd.stencil.image = resolve(t.stencil.target);
  pd.stencil.clear = t.stencil.clear;
  pd.stencil.load_action = t.stencil.load_action;
  pd.stencil.store_action = t.stencil.store_action;
  pd.stencil.level = t.stencil.level;
  pd.stencil.layer = t.stencil.layer;
  pd.stencil.reserved = t.stencil.reserved;
  std::memcpy(pd.viewport, view.rect, sizeof pd.viewport);
  pd.name = name;

  const u32 image = pd.color[0].image ? pd.color[0].image : (pd.depth.image ? pd.depth.image : pd.stencil.image);
  f32 w, h;
  if (image == render->screen_handle) {
    w = (f32)render->screen_size.width, h = (f32)render->screen_size.height;
  } else {
    const ImageSize size = render->device->image_get_size(image);
    w = (f32)size.width, h = (f32)size.height;
  }
  out_region[0] = view.rect[0] * w;
  out_region[1] = view.rect[1] * h;
  out_region[2] = view.rect[2] * w;
  out_region[3] = view.rect[3] * h;
  return pd;
}

namespace {

constexpr ID32 kNoName = hash32("");

// Why the attachment named `name`, resolved to `image`, cannot serve as a
// colour (kind 0; `first` for attachment 0), depth (1) or stencil (2)
// attachment; null when it can, or when it names nothing.
const char* attachment_problem(Render* render, ID32 name, u32 image, int kind, bool first) {
  if (name == 0 || name == kNoName) return nullptr;
  if (image == 0) return "no image has that name";
  if (image == render->screen_handle)
    return kind == 0 && first ? nullptr : "the window serves only as the first colour attachment";
  if (!render->device->valid_image(image)) return "its image was destroyed";
  const u32 f = (u32)render->device->image_get_desc(image).format;
  const bool depth = f == 30 || f == 31 || f == 33 || f == 34, stencil = f >= 32 && f <= 34;
  if (kind == 0 && (depth || stencil)) return "its image is of a depth or stencil pixel format";
  if (kind == 1 && !depth) return "its image is not of a depth pixel format (30, 31, 33 or 34)";
  if (kind == 2 && !stencil) return "its image is not of a stencil pixel format (32, 33 or 34)";
  return nullptr;
}

}  // namespace

bool pass_attachments_serve(Render* render, Layer& layer, const LayerTargets& t, const RenderView& view,
                            const PassDescription& pd) {
  const char* problem = nullptr;
  ID32 name = 0;
  const char* what = nullptr;
  static const char* const kColours[4] = {"colour attachment 0", "colour attachment 1", "colour attachment 2",
                                          "colour attachment 3"};
  for (int i = 0; i < 4 && !problem; ++i)
    if ((problem = attachment_problem(render, t.color[i].target, pd.color[i].image, 0, i == 0)))
      name = t.color[i].target, what = kColours[i];
  const bool depth = !problem && (problem = attachment_problem(render, t.depth.target, pd.depth.image, 1, false));
  if (depth) name = t.depth.target, what = "depth";
  if (!problem && (problem = attachment_problem(render, t.stencil.target, pd.stencil.image, 2, false)))
    name = t.stencil.target, what = "stencil";
  if (!problem) return true;
  if (!layer.refusal_logged) {
    layer.refusal_logged = true;
    const std::string via =
        name == kTargetName ? std::string(" (`") + vexa::names::get_or_unknown(view.target) + "`)" : std::string();
    vexa::log::error("vexa / render / pass `{}` attaches `{}`{} as {}: {}; the pass is skipped{}\n",
                     vexa::names::get_or_unknown(layer.name), vexa::names::get_or_unknown(name), via, what, problem,
                     depth ? " (an empty depth name uses the target's own depth buffer)" : "");
  }
  return false;
}

ViewConstants make_view_constants(const RenderView& view, const f32 resolution[2], const f32 region[4]) {
  ViewConstants vc{};
  const glm::mat4 proj = glm::make_mat4(view.proj);
  const glm::mat4 v = glm::make_mat4(view.view);
  const glm::mat4 view_inverse = glm::inverse(v);
  mat_copy(vc.proj, proj);
  mat_copy(vc.proj_inverse, glm::inverse(proj));
  mat_copy(vc.view, v);
  mat_copy(vc.view_inverse, view_inverse);
  std::memcpy(vc.camera_position, vc.view_inverse + 12, sizeof vc.camera_position);
  std::memcpy(vc.rect, view.rect, sizeof vc.rect);
  std::memcpy(vc.target_region, region, sizeof vc.target_region);
  const f32* p = view.proj;
  if (p[15] != 1.0f) {
    const f32 tan_half_y = 1.0f / p[5];
    vc.fov[1] = 2.0f * std::atan(tan_half_y);
    vc.fov[0] = region[3] != 0 ? 2.0f * std::atan(tan_half_y * region[2] / region[3]) : 0.0f;
  }
  vc.near_far[0] = p[14] / (p[10] - 1.0f);
  vc.near_far[1] = p[14] / (p[10] + 1.0f);
  vc.resolution[0] = resolution[0];
  vc.resolution[1] = resolution[1];
  return vc;
}

DrawConstants make_draw_constants(const f32 view_proj[16], const f32 world[16], u32 instanced) {
  DrawConstants dc{};
  const glm::mat4 w = glm::make_mat4(world);
  mat_copy(dc.mvp, glm::make_mat4(view_proj) * w);
  std::memcpy(dc.world, world, sizeof dc.world);
  mat_copy(dc.normal, glm::mat4(glm::transpose(glm::inverse(glm::mat3(w)))));
  dc.instanced = instanced;
  return dc;
}

const RenderStateDesc* encode_material_state(Render* render, CommandBuffer* cb, const MaterialBasis& basis,
                                             u32 out_refs[2]) {
  record_set_cull_mode(cb, basis.cull);
  record_set_front_face(cb, basis.front_face);
  const RenderStateDesc* state = render->device->get_render_state(basis.render_state);
  record_set_render_state(cb, basis.render_state);
  DepthStencilState dss = vx::hash::get(render->_depth_stencil_states, basis.id, DepthStencilState{});
  dss.stencil_back.reference = applied_ref(dss.stencil_back.reference);
  dss.stencil_front.reference = applied_ref(dss.stencil_front.reference);
  record_set_depth_stencil_state(cb, dss);
  out_refs[0] = dss.stencil_back.reference;
  out_refs[1] = dss.stencil_front.reference;
  return state;
}

// --- merged quads ----------------------------------------------------------------------

namespace {

// Whether a material of the merging basis shears its quads: the shear applies
// in each quad's own space, so such quads are drawn one by one.
bool quad_material_skewed(Render* render, u32 material) {
  const MaterialInput* in = material_get_input(render, material, kMergedQuadSkewInput);
  if (!in || !in->data || in->element_size < (i32)(2 * sizeof(f32))) return false;
  f32 skew[2];
  std::memcpy(skew, in->data, sizeof skew);
  return skew[0] != 0.0f || skew[1] != 0.0f;
}

// Whether every attribute of the state reads one of a quad's three streams.
bool reads_quad_streams_only(const ActiveSlots& active) {
  for (u32 a = 0; a < active.count; ++a)
    if (active.buffer_index[a] >= 3 || active.per_instance[a]) return false;
  return true;
}

// Whether the draw record b draws like a, so that both can be one draw.
bool merges_with(const DrawData& a, const DrawData& b) {
  return b.mergeable == 1 && b.material == a.material && b.basis == a.basis && b.primitive == a.primitive &&
         b.stencil_refs[0] == a.stencil_refs[0] && b.stencil_refs[1] == a.stencil_refs[1];
}

// The floats one merged quad takes in each stream: four vertices of four
// position, four colour and two texture-coordinate floats.
constexpr u32 kQuadFloats[3] = {16, 16, 8};
// Where in a six-vertex quad the four merged vertices come from.
constexpr u32 kQuadSource[4] = {0, 1, 2, 5};

// Notes what was written of merged quad q since the last upload.
inline void mark_dirty(Render* render, u32 q, u8 what) {
  render->merged_dirty.data[q] |= what;
  if (q < render->merged_dirty_first) render->merged_dirty_first = q;
  if (q + 1 > render->merged_dirty_end) render->merged_dirty_end = q + 1;
}

// Writes the positions of merged quad q, taken into world space by its world matrix.
inline void write_quad_positions(Render* render, u32 q, const f32 world[16], const f32* quad) {
  const f32* w = world;
  f32* out = render->merged[0].data + (u64)q * kQuadFloats[0];
  for (u32 v = 0; v < 4; ++v) {
    const f32* in = quad + kQuadSource[v] * 4;
    const f32 x = in[0], y = in[1], z = in[2], h = in[3];
    out[v * 4 + 0] = w[0] * x + w[4] * y + w[8] * z + w[12] * h;
    out[v * 4 + 1] = w[1] * x + w[5] * y + w[9] * z + w[13] * h;
    out[v * 4 + 2] = w[2] * x + w[6] * y + w[10] * z + w[14] * h;
    out[v * 4 + 3] = w[3] * x + w[7] * y + w[11] * z + w[15] * h;
  }
  mark_dirty(render, q, kMergedDirtyPositions);
}

inline void write_quad(Render* render, u32 q, const f32 world[16], const f32* quad) {
  write_quad_positions(render, q, world, quad);
  f32* colors = render->merged[1].data + (u64)q * kQuadFloats[1];
  std::memcpy(colors, quad + 24, 12 * sizeof(f32));
  std::memcpy(colors + 12, quad + 24 + 5 * 4, 4 * sizeof(f32));
  f32* uvs = render->merged[2].data + (u64)q * kQuadFloats[2];
  std::memcpy(uvs, quad + 48, 6 * sizeof(f32));
  std::memcpy(uvs + 6, quad + 48 + 5 * 2, 2 * sizeof(f32));
  mark_dirty(render, q, kMergedDirtyAll);
}

// Writes a geometry's quad as merged quad q unless that place already holds
// the same vertices: the streams keep their contents between frames, and a
// quad that did not change since it was written there keeps its colours and
// texture coordinates, and its positions too when its world matrix did not
// change either.
inline void write_quad_once(Render* render, u32 q, const Geometry& g, u32 handle) {
  MergedStamp& s = render->merged_stamps.data[q];
  const MergedStamp& now = render->geo_stamps.data[parray<Geometry*>::index_of(handle)];
  if (s.quad != now.quad) {
    write_quad(render, q, g.world, g.quad.data);
    s = now;
  } else if (s.world != now.world) {
    write_quad_positions(render, q, g.world, g.quad.data);
    s.world = now.world;
  }
}

// Makes room for `quads` more quads in the merged streams and returns the
// first; the stamps of what the streams held are dropped when their storage
// moves (everything is then written, and uploaded, again).
u32 grow_merged(Render* render, u32 quads) {
  const u32 at = render->merged[0].size / kQuadFloats[0];
  bool moved = false;
  for (u32 i = 0; i < 3; ++i) {
    vx::Array<f32>& a = render->merged[i];
    const u32 size = a.size + quads * kQuadFloats[i];
    moved = moved || size > a.capacity;
    vx::array::resize(a, size);
  }
  vx::Array<MergedStamp>& stamps = render->merged_stamps;
  const u32 known = stamps.size;
  if (moved) {
    for (u32 i = 0; i < known; ++i) stamps.data[i] = MergedStamp{};
  }
  const u32 need = at + quads;
  if (need > known) {
    vx::array::resize(stamps, need);
    for (u32 i = known; i < need; ++i) stamps.data[i] = MergedStamp{};
  }
  // The point streams keep the same indices (a quad slot holds a quad or a point).
  bool points_moved = false;
  for (u32 i = 0; i < 3; ++i) {
    vx::Array<f32>& a = render->points[i];
    const u32 size = need * kPointFloats;
    points_moved = points_moved || size > a.capacity;
    vx::array::resize(a, size);
  }
  vx::Array<PointStamp>& point_stamps = render->point_stamps;
  const u32 points_known = point_stamps.size;
  if (points_moved)
    for (u32 i = 0; i < points_known; ++i) point_stamps.data[i] = PointStamp{};
  if (need > points_known) {
    vx::array::resize(point_stamps, need);
    for (u32 i = points_known; i < need; ++i) point_stamps.data[i] = PointStamp{};
  }
  vx::Array<u8>& dirty = render->merged_dirty;
  if (need > dirty.size) {
    const u32 had = dirty.size;
    vx::array::resize(dirty, need);
    std::memset(dirty.data + had, 0, need - had);
  }
  return at;
}

// Appends one quad to the frame's merged streams.
void append_quad(Render* render, const f32 world[16], const f32* quad) {
  const u32 at = grow_merged(render, 1);
  write_quad(render, at, world, quad);
  render->merged_stamps.data[at] = MergedStamp{};
}

// The shared index buffer of the merged quads (made empty on first use; its
// indices are written at upload, when the frame's quad count is known).
u32 merged_index_buffer(Render* render) {
  Backend* device = render->device;
  if (!device->valid_index_buffer(render->merged_indices)) device->create_index_buffer(&render->merged_indices, nullptr, 0);
  return render->merged_indices;
}

// Binds three vertex streams (`buffers`, made empty on first use) to the
// slots of the current state that read them, with the view-projection, the
// engine's input buffers and the draw's stencil references: what a draw of
// merged quads and a draw of points share.
void bind_stream_draw(Render* render, Queue* queue, CommandBuffer* cb, const ActiveSlots& active, const DrawData& g,
                      const f32 view_proj[16], const u32 refs[2], u32 buffers[3]) {
  Backend* device = render->device;
  for (u32 i = 0; i < 3; ++i)
    if (!device->valid_vertex_buffer(buffers[i])) device->create_vertex_buffer_empty(&buffers[i]);
  for (u32 a = 0; a < active.count; ++a) {
    if (active.buffer_index[a] >= 3) continue;
    const u32 vb = buffers[active.buffer_index[a]];
    record(cb, CommandKind::set_vertex_buffer, SetVertexBufferPayload{vb, 0, active.slot[a]});
    queue->counters[kCountVertexBuffer] += 1;
  }
  static constexpr f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bind_draw_constants(render, make_draw_constants(view_proj, kIdentity, 0));
  record_set_input_buffers(cb, render->engine_bindings.data, render->engine_bindings.size);
  u32 back = refs[0], front = refs[1];
  if (g.stencil_refs[0] != kStencilUnset) back = g.stencil_refs[0];
  if (g.stencil_refs[1] != kStencilUnset) front = g.stencil_refs[1];
  record_set_stencil_reference(cb, applied_ref(front), applied_ref(back));
}

// Binds the merged streams to the slots of the current state and records
// one draw of `quads` merged quads from quad `first` on.
void record_merged_draw(Render* render, Queue* queue, CommandBuffer* cb, const ActiveSlots& active, const DrawData& g,
                        const f32 view_proj[16], const u32 refs[2], u32 first, u32 quads) {
  bind_stream_draw(render, queue, cb, active, g, view_proj, refs, render->merged_buffers);
  record_draw_indexed(cb, (Primitive)g.primitive, (u64)quads * kMergedQuadIndices, 2, merged_index_buffer(render),
                      (u64)first * kMergedQuadIndices * sizeof(u32), 1);
}

// Binds the point streams to the slots of the point basis's state and
// records one draw of `count` points from point `first` on, through the
// view's viewport widened for points (`region`: the view's pixels in the
// target), then sets the view's own viewport back.
void record_point_draw(Render* render, Queue* queue, CommandBuffer* cb, const ActiveSlots& active, const DrawData& g,
                       const f32 view_proj[16], const u32 refs[2], const f32 region[4], u32 first, u32 count) {
  bind_stream_draw(render, queue, cb, active, g, view_proj, refs, render->point_buffers);
  f32 wide[4];
  point_viewport(region, wide);
  record_set_viewport(cb, wide[0], wide[1], wide[2], wide[3]);
  record_draw(cb, Primitive::points, first, count, 1);
  record_set_viewport(cb, std::trunc(region[0]), std::trunc(region[1]), std::trunc(region[2]), std::trunc(region[3]));
}

// The basis a render layer swaps a geometry's basis for (by the layer's
// basis_layer), or 0 when it keeps the geometry's own.
u32 swapped_basis(Render* render, const MaterialBasis& basis, ID32 basis_layer) {
  if (basis_layer == 0) return 0;
  for (const LayerBasis& lb : basis.layer_bases) {
    if (lb.layer != basis_layer) continue;
    const u32 h = vx::hash::get(render->_basis_ids, lb.basis, 0u);
    if (h == 0 || !render->_bases.valid(h)) continue;
    return h;
  }
  return 0;
}

}  // namespace

bool layer_merges_quads(Render* render, const Layer& layer, u32 material, const MaterialBasis& basis) {
  if (layer.kind != kLayerRender || basis.id != kMergedQuadBasis) return false;
  const RenderLayerDesc& desc = *static_cast<const RenderLayerDesc*>(layer.desc);
  if (desc.material != 0 || swapped_basis(render, basis, desc.basis_layer) != 0) return false;
  if (!render->_materials.valid(material) || !render->_materials.get(material)) return false;
  ActiveSlots active;
  list_active_slots(render->device->get_render_state(basis.render_state), active);
  return reads_quad_streams_only(active) && !quad_material_skewed(render, material);
}

namespace {

// The point view of each layer that has a quad group, found once per layer.
struct LayerPointViews {
  static constexpr u32 kLayers = 64;
  PointView views[kLayers];
  u64 known = 0;
};

// How the layer of group q shows world units, for its points; not ok where
// points cannot draw the group's picture: points turned off, no point basis,
// a device without points, a merging basis that culls faces (a mirrored quad
// would be dropped, its point drawn), a view that is not a screen-aligned
// orthographic one.
const PointView& group_point_view(Render* render, const QuadGroup& q, const RenderView& view, Layer* const* layers,
                                  u32 layer_count, LayerPointViews& lv) {
  static const PointView kNone;
  if (q.layer >= LayerPointViews::kLayers || q.layer >= layer_count || !q.lead) return kNone;
  PointView& pv = lv.views[q.layer];
  if (lv.known >> q.layer & 1) return pv;
  lv.known |= 1ull << q.layer;
  pv = PointView{};
  if (!render->point_sprites) return pv;
  const u32 basis = vx::hash::get(render->_basis_ids, kPointSpriteBasis, 0u);
  if (basis == 0 || !render->_bases.valid(basis) || !render->_bases.valid(q.lead->basis)) return pv;
  if (render->_bases.get(q.lead->basis)->cull != 0) return pv;
  const Layer& layer = *layers[q.layer];
  if (layer.kind != kLayerRender) return pv;
  const RenderLayerDesc& desc = *static_cast<const RenderLayerDesc*>(layer.desc);
  f32 region[4];
  const PassDescription pass = layer_pass_description(render, desc.name, desc.targets, view, region);
  // Points cover the samples of a multisampled target unlike the quads' triangles.
  for (const ColorAttachment& c : pass.color)
    if (c.image && c.image != render->screen_handle && render->device->image_get_desc(c.image).samples > 1) return pv;
  pv = point_view(view.view_proj, region, render->device->max_point_size());
  return pv;
}

}  // namespace

void write_quad_groups(Render* render, DrawData* copies, const RenderView& view, Layer* const* layers,
                       u32 layer_count) {
  vx::Array<QuadGroup>& groups = render->quad_groups;
  u32 quads = 0;
  for (QuadGroup& q : groups)
    if (q.quads >= 2) quads += q.quads;
  if (quads == 0) return;
  u32 at = grow_merged(render, quads);
  // Each group takes the next stretch of the streams; its members follow
  // one another there in gathering order. A group whose view allows points
  // is written as points until a member's quad makes none.
  LayerPointViews point_views;
  for (QuadGroup& q : groups) {
    if (q.quads < 2) continue;
    q.first = at;
    at += q.quads;
    const PointView& pv = group_point_view(render, q, view, layers, layer_count, point_views);
    // A group whose first quad makes no point is written as quads from the start.
    q.points = pv.ok && write_point(render, q.first, *q.lead, q.lead_handle, pv);
    q.tried_points = q.points;
    q.white = q.points && render->point_stamps.data[q.first].white;
    if (!q.points) write_quad_once(render, q.first, *q.lead, q.lead_handle);
    q.written = 1;
  }
  const QuadMember* members = render->quad_members.data;
  const u32 count = render->quad_members.size;
  bool lost_points = false;  // a point group met a quad that makes no point
  for (u32 i = 0; i < count; ++i) {
    // The records and their quad copies are read some members ahead: the
    // record's line that holds the copy's address first, then the positions
    // (colours and texture coordinates are read only when they changed).
    if (i + 16 < count) {
      const Geometry* record = members[i + 16].geometry;
      __builtin_prefetch(record);
      __builtin_prefetch(&record->quad);
    }
    if (i + 8 < count) {
      const Geometry* ahead = members[i + 8].geometry;
      __builtin_prefetch(ahead->quad.data);
      __builtin_prefetch(ahead->quad.data + 16);
    }
    QuadGroup& q = groups.data[members[i].group];
    const u32 slot = q.first + q.written;
    q.written += 1;
    if (q.points) {
      if (write_point(render, slot, *members[i].geometry, members[i].handle, point_views.views[q.layer])) {
        q.white = q.white && render->point_stamps.data[slot].white;
        continue;
      }
      q.points = false;
      lost_points = true;
    }
    if (!q.tried_points) write_quad_once(render, slot, *members[i].geometry, members[i].handle);
  }
  // Groups that turned out to hold a quad that makes no point are drawn as
  // quads: all their members are written again, as quads.
  if (lost_points) {
    for (QuadGroup& q : groups) {
      if (q.quads < 2 || !q.tried_points || q.points) continue;
      write_quad_once(render, q.first, *q.lead, q.lead_handle);
      q.written = 1;
    }
    for (u32 i = 0; i < count; ++i) {
      QuadGroup& q = groups.data[members[i].group];
      if (!q.tried_points || q.points) continue;
      write_quad_once(render, q.first + q.written, *members[i].geometry, members[i].handle);
      q.written += 1;
    }
  }
  for (QuadGroup& q : groups) {
    if (q.quads < 2) continue;
    DrawData& d = copies[q.copy];
    d.mergeable = !q.points ? kDrawQuadGroup : q.white ? kDrawWhitePointGroup : kDrawPointGroup;
    d.count = q.points ? (u64)q.quads : (u64)q.quads * kMergedQuadIndices;
    d.inline_slots[0] = q.first;
  }
}

namespace {

// Clean quads between two written stretches up to which both go up as one
// range (fewer, larger uploads).
constexpr u32 kDirtyGap = 16;

// Uploads the stretches of merged stream i whose quads carry one of the bits
// `what` in [first, end), as few ranges as kDirtyGap allows.
// `marked` of the stream's `count` elements carry one of the bits.
void upload_dirty(Render* render, u32 buffer, const f32* data, u32 floats, u32 count, u32 marked, u8 what, u32 first,
                  u32 end) {
  const u8* dirty = render->merged_dirty.data;
  const u32 bytes = floats * (u32)sizeof(f32);
  // Most of the stream written (every sprite moved): the whole stream goes up
  // as new storage, which the device need not wait on while it still draws
  // the previous frame from the old one; a part written into storage in use
  // would wait for that.
  if ((u64)marked * 2 >= count) {
    render->device->vertex_buffer_replace(buffer, data, count * bytes);
    return;
  }
  u32 q = first;
  while (q < end) {
    while (q < end && !(dirty[q] & what)) ++q;
    if (q == end) break;
    const u32 from = q;
    u32 to = q + 1;  // past the last marked quad of the range
    for (q = to; q < end && q - to <= kDirtyGap; ++q)
      if (dirty[q] & what) to = q + 1;
    render->device->vertex_buffer_update(buffer, data, (to - from) * bytes, from * bytes, from * bytes);
    q = to;
  }
}

// Gives the shared index buffer room for at least `quads` quads: quad n's
// vertices 4n to 4n + 3 as the triangles (0, 1, 2) and (2, 1, 3).
void fill_merged_indices(Render* render, u32 quads) {
  Backend* device = render->device;
  const u32 ib = merged_index_buffer(render);
  if (!device->valid_index_buffer(ib)) return;
  const u32 quad_bytes = kMergedQuadIndices * (u32)sizeof(u32);
  const u32 have = device->index_buffer_get_size(ib) / quad_bytes;
  if (have >= quads) return;
  u32 room = have * 2 > quads ? have * 2 : quads;
  if (room < 256) room = 256;
  vx::Array<u32> indices(*render->allocator);
  vx::array::resize(indices, room * kMergedQuadIndices);
  static constexpr u32 kPattern[kMergedQuadIndices] = {0, 1, 2, 2, 1, 3};
  for (u32 n = 0; n < room; ++n)
    for (u32 k = 0; k < kMergedQuadIndices; ++k) indices.data[n * kMergedQuadIndices + k] = n * 4 + kPattern[k];
  device->index_buffer_replace(ib, indices.data, room * quad_bytes);
}

}  // namespace

void upload_merged_quads(Render* render) {
  if (!render || render->merged[0].size == 0) return;
  Backend* device = render->device;
  const u32 quads = render->merged[0].size / kQuadFloats[0];
  fill_merged_indices(render, quads);
  const u32 first = render->merged_dirty_first;
  const u32 end = render->merged_dirty_end < quads ? render->merged_dirty_end : quads;
  // How many quads each stream has to take: quad positions, the rest of the
  // quads, point positions, the rest of the points.
  constexpr u8 kStreamBits[4] = {kMergedDirtyPositions | kMergedDirtyAll, kMergedDirtyAll,
                                 kMergedDirtyPointPositions | kMergedDirtyPointAll, kMergedDirtyPointAll};
  u32 marked[4] = {0, 0, 0, 0};
  if (device->valid_vertex_buffer(render->merged_buffers[0]) || device->valid_vertex_buffer(render->point_buffers[0]))
    for (u32 k = first; k < end; ++k) {
      const u8 b = render->merged_dirty.data[k];
      for (u32 s = 0; s < 4; ++s) marked[s] += (b & kStreamBits[s]) != 0;
    }
  for (u32 i = 0; i < 3; ++i) {
    if (!device->valid_vertex_buffer(render->merged_buffers[i]))
      device->create_vertex_buffer_empty(&render->merged_buffers[i]);
    const u32 vb = render->merged_buffers[i];
    if (!device->valid_vertex_buffer(vb)) continue;  // a device that keeps no buffers
    const u32 size = render->merged[i].size * (u32)sizeof(f32);
    // A buffer too small for this frame's quads takes them all; else only
    // what was written since the last upload goes up, the rest being there.
    if (device->vertex_buffer_get_size(vb) < size) device->vertex_buffer_replace(vb, render->merged[i].data, size);
    else if (first < end)
      upload_dirty(render, vb, render->merged[i].data, kQuadFloats[i], quads, marked[i == 0 ? 0 : 1],
                   kStreamBits[i == 0 ? 0 : 1], first, end);
  }
  // The point streams likewise, once a group was drawn as points.
  for (u32 i = 0; i < 3 && render->points[0].size; ++i) {
    // Made by the first point draw recorded (none: no group was ever drawn as points).
    const u32 vb = render->point_buffers[i];
    if (!device->valid_vertex_buffer(vb)) continue;
    const u32 size = render->points[i].size * (u32)sizeof(f32);
    if (device->vertex_buffer_get_size(vb) < size) device->vertex_buffer_replace(vb, render->points[i].data, size);
    else if (first < end)
      upload_dirty(render, vb, render->points[i].data, kPointFloats, quads, marked[i == 0 ? 2 : 3],
                   kStreamBits[i == 0 ? 2 : 3], first, end);
  }
  if (render->merged_dirty_first < render->merged_dirty_end)
    std::memset(render->merged_dirty.data + render->merged_dirty_first, 0,
                render->merged_dirty_end - render->merged_dirty_first);
  render->merged_dirty_first = ~0u;
  render->merged_dirty_end = 0;
}

void reset_merged_quads(Render* render) {
  if (!render) return;
  for (vx::Array<f32>& a : render->merged) a.size = 0;
  for (vx::Array<f32>& a : render->points) a.size = 0;
}

// --- executors -----------------------------------------------------------------------------

namespace {

// Whether the depth buffer the pass draws with was cleared in this frame, by
// this pass (noted for the passes after it) or by one before it.
bool depth_cleared_this_frame(Render* render, const PassDescription& pass) {
  const u32 buffer = pass.depth.image ? pass.depth.image : pass.color[0].image;
  for (const u32 cleared : render->depth_cleared)
    if (cleared == buffer) return true;
  if (pass.depth.load_action != 2) return false;
  vx::array::push_back(render->depth_cleared, buffer);
  return true;
}

// A basis that tests depth, drawn with a depth buffer that no pass cleared in
// the frame, compares with the depths earlier frames left there: once a view
// stands still, its nearer-wins tests fail everywhere and it shows nothing.
// Said once per layer.
void note_stale_depth(Render* render, Layer& layer, const MaterialBasis& basis) {
  if (layer.stale_depth_logged) return;
  const DepthStencilState dss = vx::hash::get(render->_depth_stencil_states, basis.id, DepthStencilState{});
  if (!dss.depth_test || dss.depth_compare == 7) return;
  layer.stale_depth_logged = true;
  vexa::log::warn("vexa / render / pass `{}` draws `{}` with a depth test, but no pass cleared its depth buffer "
                  "this frame: the test compares with the depths earlier frames left there (a pass clears it with "
                  "Render.depth(\"\", 1, Render.clear))\n",
                  vexa::names::get_or_unknown(layer.name), vexa::names::get_or_unknown(basis.id));
}

}  // namespace

void execute_render_layer(Render* render, Queue* queue, Layer* layer, const RenderView& view) {
  const RenderLayerDesc& desc = *static_cast<const RenderLayerDesc*>(layer->desc);
  vexa::plot::add(kPlotLayer, 1);
  Material* override_material = nullptr;
  f32 region[4];
  const PassDescription pass = layer_pass_description(render, desc.name, desc.targets, view, region);
  if (!pass_attachments_serve(render, *layer, desc.targets, view, pass) || !constants_ready(render) ||
      (desc.material != 0 && !(override_material = layer_material(render, desc.material, layer->id)))) {
    layer->items.size = 0;
    return;
  }
  // The items are drawn through the sorted keys, without moving them.
  const SortEntry* order = sort_order(*layer, desc.sort) ? layer->keys.data : nullptr;
  CommandBuffer* cb = create_command_buffer(queue);
  // Room for the usual six commands per item at once: growing the list in the
  // arena would leave every outgrown copy behind until the arena is rewound.
  vx::array::reserve(cb->commands, 16 + 6 * layer->items.size);
  record_reset_state(cb);
  RenderEncoder* encoder = create_render_encoder(cb, pass);
  u32 refs[2] = {0, 0};
  bind_view_constants(render, view, region);
  const bool stale_depth = !depth_cleared_this_frame(render, pass);

  const RenderStateDesc* state = nullptr;
  u32 current_basis = 0;
  if (override_material) {
    const MaterialBasis& basis = *render->_bases.get(override_material->basis);
    state = encode_material_state(render, cb, basis, refs);
    if (stale_depth) note_stale_depth(render, *layer, basis);
    for (int i = 0; i < 2; ++i)
      if (override_material->stencil_refs[i] != kStencilUnset) refs[i] = override_material->stencil_refs[i];
    bind_material_inputs(cb, *override_material);
    current_basis = override_material->basis;
  }
  vexa::plot::add(kPlotGeo, (f64)layer->items.size);

  Backend* device = render->device;
  u64 basis_changes = 0, materials = 0;
  // Consecutive items mostly share material, basis and vertex buffers (sorted by
  // state): the last lookups are kept so that each is made once per run.
  u32 material_handle = 0, basis_of_geometry = 0, checked_vb = 0, checked_vb_size = 0;
  u32 past_buffers = 0;  // draws whose counts read past their buffers, skipped
  const Material* m = nullptr;
  const MaterialBasis* geometry_basis = nullptr;
  // The attribute slots of the current render state that take a vertex buffer,
  // listed when the state changes rather than scanned at every draw.
  ActiveSlots active;
  list_active_slots(state, active);
  DrawData scratch;
  const DrawData* copies = render->draw_data.data;
  const u32 copy_count = render->draw_data.size;
  const DrawItem* items = layer->items.data;
  const u32 item_count = layer->items.size;
  // With sorted keys, each key's `lo` holds its item's copy index, so that the
  // draw loop reads the keys in order and fetches no item except one without a copy.
  for (u32 n = 0; n < item_count; ++n) {
    // The copies are visited out of memory order: fetch them some draws ahead.
    if (n + 12 < item_count) {
      const u32 ahead = order ? order[n + 12].lo : items[n + 12].data;
      if (ahead < copy_count) {
        __builtin_prefetch(reinterpret_cast<const char*>(copies + ahead));
        __builtin_prefetch(reinterpret_cast<const char*>(copies + ahead) + 64);
      }
    }
    const u32 copy = order ? order[n].lo : items[n].data;
    const DrawData* g;
    if (copy < copy_count) {
      g = copies + copy;
    } else {
      // An item made outside draw_set's gathering: read the record itself.
      const DrawItem& item = items[order ? order[n].index : n];
      if (!render->_geo.valid(item.geometry)) continue;
      const Geometry* record = render->_geo.get(item.geometry);
      if (!record) continue;
      copy_draw_data(*record, scratch);
      g = &scratch;
    }
    if (g->material == 0 || g->instance_count == 0) continue;
    if (g->material != material_handle) {
      if (!render->_materials.valid(g->material)) continue;
      material_handle = g->material;
      m = render->_materials.get(material_handle);
    }
    if (g->basis != basis_of_geometry) {
      if (!render->_bases.valid(g->basis)) continue;
      basis_of_geometry = g->basis;
      geometry_basis = render->_bases.get(basis_of_geometry);
    }
    u32 basis_handle = basis_of_geometry;
    const MaterialBasis* basis = geometry_basis;
    if (const u32 h = swapped_basis(render, *basis, desc.basis_layer)) {
      basis_handle = h;
      basis = render->_bases.get(h);
    }
    // A group of quads drawn as point sprites, with the point basis's state
    // (the white one's for white points, where the base data has it).
    const bool point_group =
        copy < copy_count && (g->mergeable == kDrawPointGroup || g->mergeable == kDrawWhitePointGroup);
    if (point_group) {
      u32 h = 0;
      if (g->mergeable == kDrawWhitePointGroup) h = vx::hash::get(render->_basis_ids, kWhitePointSpriteBasis, 0u);
      if (h == 0 || !render->_bases.valid(h)) h = vx::hash::get(render->_basis_ids, kPointSpriteBasis, 0u);
      if (h == 0 || !render->_bases.valid(h)) continue;
      basis_handle = h;
      basis = render->_bases.get(h);
    }
    if (!override_material && basis_handle != current_basis) {
      state = encode_material_state(render, cb, *basis, refs);
      if (stale_depth) note_stale_depth(render, *layer, *basis);
      list_active_slots(state, active);
      ++basis_changes;
      current_basis = basis_handle;
    }
    ++materials;
    for (int i = 0; i < 2; ++i)
      if (m->stencil_refs[i] != kStencilUnset) refs[i] = m->stencil_refs[i];
    bind_material_inputs(cb, *m);
    if (point_group) {
      record_point_draw(render, queue, cb, active, *g, view.view_proj, refs, region, g->inline_slots[0],
                        (u32)g->count);
      checked_vb = 0;
      continue;
    }
    // A group of quads that draw_set merged (only where layer_merges_quads
    // allowed it): one draw of their vertices, already in world space.
    if (copy < copy_count && g->mergeable == kDrawQuadGroup) {
      record_merged_draw(render, queue, cb, active, *g, view.view_proj, refs, g->inline_slots[0],
                         (u32)(g->count / kMergedQuadIndices));
      checked_vb = 0;
      continue;
    }
    // A run of quads that the sort put side by side, of one material of the
    // merging basis: one draw of their vertices taken into world space.
    if (copy < copy_count && g->mergeable == 1 && !override_material && basis_handle == basis_of_geometry &&
        basis->id == kMergedQuadBasis && reads_quad_streams_only(active) &&
        !quad_material_skewed(render, g->material)) {
      u32 end = n + 1;
      while (end < item_count) {
        const u32 next = order ? order[end].lo : items[end].data;
        if (next >= copy_count || !merges_with(*g, copies[next])) break;
        ++end;
      }
      if (end - n >= 2) {
        const u32 first = render->merged[0].size / kQuadFloats[0];
        for (u32 k = n; k < end; ++k) {
          const DrawItem& item = items[order ? order[k].index : k];
          const Geometry* source = render->_geo.get(item.geometry);
          append_quad(render, copies[order ? order[k].lo : items[k].data].world, source->quad.data);
        }
        // The buffers exist from the first merge on; the replay reads them
        // once the frame's merged vertices were uploaded.
        record_merged_draw(render, queue, cb, active, *g, view.view_proj, refs, first, end - n);
        checked_vb = 0;
        n = end - 1;
        continue;
      }
    }
    const u32 slots = g->slot_count;
    if (slots == 0) continue;
    const u32* buffers = g->slots ? g->slots : g->inline_slots;
    // The counts a draw reads must fit the buffers it reads them from: vertices
    // (of a draw without indices) and instances in every bound buffer that
    // steps by them, indices in the index buffer.
    bool fits = true;
    for (u32 a = 0; a < active.count; ++a) {
      const u32 index = active.buffer_index[a];
      if (index >= slots) continue;
      const u32 vb = buffers[index];
      // An empty or released slot binds nothing; a buffer checked for the
      // previous binding is still live (nothing releases buffers meanwhile).
      if (vb != checked_vb) {
        if (!device->valid_vertex_buffer(vb)) continue;
        checked_vb = vb;
        checked_vb_size = device->vertex_buffer_get_size(vb);
      }
      if (active.per_instance[a]) fits = fits && elements_fit(active, a, g->instance_count, checked_vb_size);
      else if (g->index_type == 0) fits = fits && elements_fit(active, a, g->count, checked_vb_size);
      record(cb, CommandKind::set_vertex_buffer, SetVertexBufferPayload{vb, 0, active.slot[a]});
      queue->counters[kCountVertexBuffer] += 1;
    }
    if (g->index_type != 0 && device->valid_index_buffer(g->index_buffer))
      fits = fits && (u64)g->count * index_bytes(g->index_type) <= device->index_buffer_get_size(g->index_buffer);
    if (!fits) {
      ++past_buffers;
      continue;
    }
    bind_draw_constants(render, make_draw_constants(view.view_proj, g->world, g->instanced));
    record_set_input_buffers(cb, render->engine_bindings.data, render->engine_bindings.size);
    u32 back = refs[0], front = refs[1];
    if (g->stencil_refs[0] != kStencilUnset) back = g->stencil_refs[0];
    if (g->stencil_refs[1] != kStencilUnset) front = g->stencil_refs[1];
    record_set_stencil_reference(cb, applied_ref(front), applied_ref(back));
    // An index buffer destroyed while its geometry still draws: nothing is drawn.
    if (g->index_type != 0 && !device->valid_index_buffer(g->index_buffer)) continue;
    // Opaque as its owner marked it only when drawn with its own material and basis.
    const bool opaque = g->opaque != 0 && !override_material && basis_handle == basis_of_geometry;
    if (g->index_type != 0)
      record_draw_indexed(cb, (Primitive)g->primitive, g->count, g->index_type, g->index_buffer, 0, g->instance_count,
                          opaque);
    else
      record_draw(cb, (Primitive)g->primitive, 0, g->count, g->instance_count, opaque);
  }
  if (past_buffers)
    vexa::log::error("vexa / render / layer `{}`: {} draws count more vertices, indices or instances than their "
                     "buffers hold, skipped\n",
                     vexa::names::get_or_unknown(layer->id), past_buffers);
  if (basis_changes) vexa::plot::add(kPlotBasis, (f64)basis_changes);
  if (materials) vexa::plot::add(kPlotMats, (f64)materials);
  end(encoder);
  commit(cb);
  layer->items.size = 0;
}

void execute_pass_layer(Render* render, Queue* queue, Layer* layer, const RenderView& view) {
  const PassLayerDesc& desc = *static_cast<const PassLayerDesc*>(layer->desc);
  f32 region[4];
  const PassDescription pass = layer_pass_description(render, desc.name, desc.targets, view, region);
  if (!pass_attachments_serve(render, *layer, desc.targets, view, pass) || !constants_ready(render)) return;
  Material* m = layer_material(render, desc.material, layer->id);
  if (!m) return;
  CommandBuffer* cb = create_command_buffer(queue);
  record_reset_state(cb);
  RenderEncoder* encoder = create_render_encoder(cb, pass);
  u32 refs[2];
  encode_material_state(render, cb, *render->_bases.get(m->basis), refs);
  for (int i = 0; i < 2; ++i)
    if (m->stencil_refs[i] != kStencilUnset) refs[i] = m->stencil_refs[i];
  bind_material_inputs(cb, *m);
  record_set_stencil_reference(cb, applied_ref(refs[1]), applied_ref(refs[0]));
  // A device that keeps no buffers (the null device) has no full-screen
  // triangle to bind; the pass records the rest all the same.
  Backend* device = render->device;
  if (device->valid_vertex_buffer(render->fullscreen_positions))
    record_set_vertex_buffer(cb, render->fullscreen_positions, 0, 0);
  if (device->valid_vertex_buffer(render->fullscreen_uvs)) record_set_vertex_buffer(cb, render->fullscreen_uvs, 0, 1);
  bind_view_constants(render, view, region);
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  DrawConstants dc = make_draw_constants(view.view_proj, identity, 0);
  bind_draw_constants(render, dc);
  record_set_input_buffers(cb, render->engine_bindings.data, render->engine_bindings.size);
  record_draw(cb, Primitive::triangles, 0, 3, 1);
  end(encoder);
  commit(cb);
}

void execute_compute_layer(Render* render, Queue* queue, Layer* layer, const RenderView&) {
  const ComputeLayerDesc& desc = *static_cast<const ComputeLayerDesc*>(layer->desc);
  CommandBuffer* cb = create_command_buffer(queue);
  record_reset_state(cb);
  ComputeEncoder* encoder = create_compute_encoder(cb, desc.label);
  Compute* compute = get_compute(render, desc.compute);
  if (!compute) {
    // The buffer stays uncommitted: nothing of this layer is replayed.
    vexa::log::error("missing compute by id `{}`, was it defined?\n", vexa::names::get_or_unknown(desc.compute));
    return;
  }
  record_set_compute_state(cb, compute->state);
  record_set_input_buffers(cb, render->engine_bindings.data, render->engine_bindings.size);
  const u32 overrides = desc.override_count < kMaxComputeOverrides ? desc.override_count : kMaxComputeOverrides;
  for (u32 o = 0; o < overrides; ++o) {
    const ComputeInputOverride& ov = desc.overrides[o];
    for (u32 j = 0; j < compute->binding_info.size; ++j) {
      const ComputeBindingInfo& info = compute->binding_info[j];
      if (info.type == ov.type && info.word == ov.word && info.name == ov.name) compute->bindings[j].buffer = ov.buffer;
    }
  }
  if (compute->bindings.size) record_set_input_buffers(cb, compute->bindings.data, compute->bindings.size);
  record_dispatch(cb, desc.groups_x, desc.groups_y, desc.groups_z);
  end(encoder);
  commit(cb);
}

}  // namespace vexa::render

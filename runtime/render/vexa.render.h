#pragma once
// The renderer: one `Render` state per process that owns the device's frame
// queue, every render object's pool and name map, and the engine constant
// buffers. Operations are free functions taking the `Render` first, on the
// main thread. What lives where:
//   vexa.render.cpp                  lifecycle and frame submission (create, ready, destroy,
//                                    frame_submit, submit, submit_now)
//   vexa.render.backend.h            backend interface, command records, recording, replay
//   vexa.render.backend.none.*       the null backend
//   vexa.render.resources.cpp        named resources, vertex formats, sampler states, `VEXARNDR`
//   vexa.render.shader_library.*     shader libraries (`EMSLMETA`)
//   vexa.render.material_inputs.cpp  material inputs, input buffers and pools, input blocks (`VEXAMATb`)
//   vexa.render.material_bases.cpp   material bases (`VEXAMATB`)
//   vexa.render.materials.cpp        materials and material instances (`VEXAMATI`)
//   vexa.render.assets.cpp           the functions the asset store calls with compiled render items
// Misuse that scripts or data can cause (a stale handle, a name defined twice,
// a damaged file) is logged and reported by the return value.

#include "parray.h"
#include "render/vexa.render.backend.h"
#include "render/vexa.render.shader_library.h"
#include "render/vexa.render.types.h"
#include "vexa.bytereader.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::render {

// Elements and binding of a ring of input buffers that hands out one element per request.
struct InputBufferPool {
  vx::Array<u32> buffers;
  u32 capacity = 0;
  u32 next_element = 0;
  u32 current = 0;
  u32 binding = 0;
  ID32 library = 0;
  ID32 type = 0;
  ID32 input_name = 0;
};

struct MaterialInputBlock {
  ID32 id = 0;
  ID32 type = 0;
  ID32 library = 0;
  ID32 input_name = 0;
  u32 buffer = 0;
  vx::Array<MaterialInput> inputs;
};

struct InputBufferInfo {
  u32 shared = 0;
  ID32 block_type = 0;
  ID32 library = 0;
  ID32 block_name = 0;
};

struct MaterialBasis {
  u32 idx = 0;
  ID32 id = 0;
  u32 render_state = 0;
  ID32 vertex_format = 0;
  ShaderFunctionRef vertex;
  ShaderFunctionRef fragment;
  ShaderFunctionRef geometry;
  u32 polygon_offset = 0;
  f32 offset_units = 0;
  f32 offset_factor = 0;
  u8 depth_test = 0;
  u8 depth_write = 0;
  u8 depth_compare = 7;
  BlendState blend;
  f32 blend_constant[4] = {0, 0, 0, 0};
  u8 cull = 0;
  u8 front_face = 0;
  vx::Array<ID32> layers;
  vx::Array<u32> shared_blocks;
  vx::Array<LayerBasis> layer_bases;
  vx::Array<MaterialInput> inputs;
  vx::Array<InputBufferSlice> input_buffers;
  vx::Array<InputBufferInfo> input_buffer_info;
  vx::Hash<ID32> field_blocks;  // input field name -> block type
};

struct Material {
  u32 source_id = 0;
  u32 basis = 0;
  u32 stencil_refs[2] = {kStencilUnset, kStencilUnset};
  vx::Array<MaterialInput> inputs;
  vx::Array<InputBufferSlice> input_buffers;
  vx::Array<InputBufferInfo> input_buffer_info;
};

// The camera and target of one submission.
struct RenderView {
  f32 proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 view_proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ID32 target = 0;
  f32 rect[4] = {0, 0, 1, 1};
};

struct Render {
  Backend* device = nullptr;
  vx::Allocator* allocator = nullptr;
  Queue* queue = nullptr;
  vx::Array<u32> images;
  vx::Hash<ShaderLibrary*> _libs;
  vx::Hash<VertexFormat> _vertex_formats;
  vx::Hash<SamplerState> _sampler_states;
  vx::Hash<u32> _samplers;
  vx::Hash<u32> _resources;
  vx::Hash<u32> _basis_ids;
  vx::Hash<u32> _mat_block_ids;
  parray<Material*> _materials;
  parray<MaterialBasis*> _bases;
  parray<MaterialInputBlock*> _mat_blocks;
  struct RenderAssets* assets = nullptr;  // atlases, fonts, styles, texts (vexa.render.store.h)
  vx::Hash<DepthStencilState> _depth_stencil_states;
  u32 default_set = 0;
  u32 default_path = 0;
  u32 debug_draw = 0;

  // Frame state.
  DrawableSize* drawable = nullptr;  // the device's record
  DrawableSize screen_size;
  u32 screen_handle = 1;
  u32 fullscreen_positions = 0;
  u32 fullscreen_uvs = 0;
  bool made_ready = false;
  vx::Array<InputBufferSlice> engine_bindings;  // empty until ready
  InputBufferPool* draw_pools[2] = {nullptr, nullptr};
  InputBufferPool* view_pools[2] = {nullptr, nullptr};
  InputBufferPool* frame_pool = nullptr;
  i32 parity = 0;
  f32 frame_time = 0;
  i32 frame_index = 0;
};
// Older name of the renderer state, kept for the platform layer.
using Renderer = Render;

// --- lifecycle and frame submission ---------------------------------------------

Render* create(Backend* device);
void ready(Render* render);
void destroy(Render* render);
void frame_submit(Render* render);
// Draws a render set through a render path into the frame queue (replayed at the next frame submission).
void submit(Render* render, u32 set, u32 path, const RenderView& view);
// The same into a queue of its own, replayed before returning.
void submit_now(Render* render, u32 set, u32 path, const RenderView& view);
// Records the drawing of a set through a path into a queue.
void draw_set(Render* render, Queue* queue, u32 set, u32 path, const RenderView& view);
// The description of a device image (the default description for an unknown one).
ImageDesc image_get_desc(Render* render, u32 image);

// --- named resources, vertex formats, sampler states ----------------------------

bool define_resource(Render* render, ID32 name, u32 image);
u32 resource_get_image(Render* render, ID32 name);
bool undefine_resource(Render* render, ID32 name);
bool define_vertex_format(Render* render, ID32 name, const VertexFormat& format);
bool undefine_vertex_format(Render* render, ID32 name);
bool define_sampler_state(Render* render, ID32 name, const SamplerState& state);
bool undefine_sampler_state(Render* render, ID32 name);
u32 get_sampler(Render* render, ID32 name);
// Defines every vertex format and sampler state of a `VEXARNDR` file; a
// damaged file is refused whole (nothing defined) and false is returned.
bool load_render_pipeline(Render* render, ID32 id, const u8* bytes, u64 length);

// --- shader libraries -------------------------------------------------------------

bool define_emsl_library(Render* render, ID32 id, const u8* bytes, u64 length);
bool undefine_library(Render* render, ID32 id);
ShaderLibrary* get_library(Render* render, ID32 id);
bool dispatch(Render* render, ID32 library, ID32 function, u32 x, u32 y, u32 z);

// --- material inputs, input buffers, input blocks --------------------------------

u32 create_input_buffer(Render* render, ID32 library, ID32 type, ID32 input_name, u32 count);
void input_buffer_set_field(Render* render, u32 buffer, ID32 field, const void* value, u32 element);
void input_buffer_write(Render* render, u32 buffer, const void* bytes, u32 size, i32 element);
// A pool of buffers of `capacity` elements, with its first buffer made at once.
InputBufferPool* input_buffer_pool_create(Render* render, ID32 library, ID32 type, ID32 input_name, u32 capacity,
                                          u32 binding);
void input_buffer_pool_destroy(Render* render, InputBufferPool* pool);
InputBufferSlice input_buffer_pool_next(Render* render, InputBufferPool* pool, const void* bytes, u32 size);
// Reads one input at the reader; false (nothing allocated, `input` unchanged
// apart from what was read) for a truncated input or a type outside 1..14.
bool read_material_input(Render* render, vx::Allocator& allocator, ByteReader& reader, MaterialInput& input);
void free_material_input(vx::Allocator& allocator, MaterialInput& input);
bool define_material_input_block(Render* render, ID32 id, const u8* bytes, u64 length);
u32 get_material_input_block(Render* render, ID32 id);
MaterialInput* material_input_block_get_input(Render* render, u32 block, ID32 name);

// --- material bases ---------------------------------------------------------------

// Reads a `VEXAMATB` file into `desc` (its inputs' data from the renderer's
// allocator; free with free_material_desc); false for a damaged file.
bool read_material_basis(Render* render, const u8* bytes, u64 length, MaterialBasisDesc& desc);
bool load_material_basis(Render* render, ID32 id, const u8* bytes, u64 length);
bool define_material(Render* render, ID32 id, const MaterialBasisDesc& desc);
MaterialBasisDesc copy_material_desc(vx::Allocator& allocator, const MaterialBasisDesc& desc);
void free_material_desc(vx::Allocator& allocator, MaterialBasisDesc& desc);
bool has_material_basis(Render* render, ID32 id);
u32 get_material_basis(Render* render, ID32 id);
bool undefine_material(Render* render, ID32 id);
bool reload_render_state(Render* render, u32 state);
// Rebuilds the render state of every basis whose vertex, fragment or geometry library is `library`.
void reload_render_states_using(Render* render, ID32 library);

// --- materials --------------------------------------------------------------------

u32 create_material(Render* render, ID32 basis_id);
u32 create_material_from_basis(Render* render, u32 basis);
u32 material_clone(Render* render, u32 material);
bool valid_material(Render* render, u32 material);
bool destroy_material(Render* render, u32 material);
MaterialInput* material_get_input(Render* render, u32 material, ID32 name);
// Copies the elements into the input (element size must match) and its buffer.
bool material_set_input_bytes(Render* render, u32 material, ID32 name, const void* elements, u32 element_size,
                              bool silent);
template <typename T>
bool material_set_input(Render* render, u32 material, ID32 name, const T* elements, bool silent = false) {
  return material_set_input_bytes(render, material, name, elements, u32(sizeof(T)), silent);
}
bool material_set_input_image(Render* render, u32 material, ID32 name, u32 image);
u32 material_get_input_image(Render* render, u32 material, ID32 name);
void material_report_missing_input(Render* render, u32 material, ID32 name);
bool material_set_stencil_references(Render* render, u32 material, u32 first, u32 second);
bool material_set_source_id(Render* render, u32 material, u32 id);
u32 material_get_source_id(Render* render, u32 material);
u32 load_material_instance(Render* render, const u8* bytes, u64 length);

// --- asset store hooks -------------------------------------------------------------

// Hands the asset store the renderer's loaders for compiled render items.
void install_asset_hooks(Render* render);
void remove_asset_hooks(Render* render);

}  // namespace vexa::render

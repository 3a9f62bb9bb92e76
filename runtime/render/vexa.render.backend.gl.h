#pragma once
// The OpenGL device: owns every GL object the renderer creates through the
// backend interface (buffers, input buffers, images, samplers, render and
// compute states, programs, framebuffers), keeps a small cache of GL state so
// that redundant calls are skipped, installs the OpenGL command handlers and
// routes GL debug output into the log. Its operations live in files by
// concern: vexa.render.gl.device.cpp (life, queues, debug output),
// .gl.buffers.cpp, .gl.images.cpp, .gl.programs.cpp, .gl.handlers.cpp and
// .gl.passes.cpp; vexa.render.gl.internal.h holds their shared records.
// No GL header is included here.

#include "parray.h"
#include "render/vexa.render.backend.h"
#include "vx/hash.h"

namespace vexa::render {

struct GLInputBuffer;
struct GLProgram;
struct GLStateRecord;

// One image: its GL texture, its stream ring of pixel-unpack buffers and the
// description it was made from.
struct GLImage {
  u32 texture = 0;
  u32 stream_buffers[8] = {};
  u32 stream_index = 0;
  ImageDesc desc;
  u8 redefined = 0;  // set by create and redefine; read and cleared by the framebuffer key
};

// The textures a cached framebuffer attaches (four colours, depth, stencil),
// so that destroying or redefining one of them drops the framebuffer.
struct GLFramebufferUse {
  u64 hash = 0;  // its key in `framebuffers`
  u32 textures[6] = {};
};

// What the vertex-buffer command last gave one attribute location.
struct GLAttributePointer {
  u32 buffer = 0xFFFFFFFFu;  // GL buffer name; all bits set = not known
  u32 format = 0;            // components, GL type and normalisation
  i32 stride = 0;
  i64 offset = 0;
  u32 divisor = 0;
};
inline constexpr u32 kGLAttributeLocations = 64;
// Texture units the device tracks; image inputs past them are not bound.
inline constexpr u32 kGLTextureUnits = 48;

// GL values that the handlers set only when they change. GL state is never read back.
struct GLStateCache {
  u32 bound_framebuffer = 0;
  u32 bound_renderbuffer = 0;
  DrawableSize target_size;
  i32 scissor_rect[4] = {0, 0, 0, 0};
  i32 viewport_rect[4] = {0, 0, 0, 0};
  u32 bound_program = 0;
  // Buffer bindings and attribute pointers, valid within one replay: every
  // replay starts with them unknown, since buffer operations and other GL code
  // between replays bind, unbind and delete buffers.
  u32 array_buffer = 0xFFFFFFFFu;
  u32 element_buffer = 0xFFFFFFFFu;
  GLAttributePointer pointers[kGLAttributeLocations];
  // Texture units that image inputs bound since the last state command: the
  // target bound (0 = none) and whether the unit's image binding was set too.
  // The next state command unbinds all of them, whichever program bound them.
  u32 unit_targets[kGLTextureUnits] = {};
  u8 unit_images[kGLTextureUnits] = {};
};
// Forgets the buffer bindings and attribute pointers (start of a replay).
inline void gl_forget_buffer_state(GLStateCache& cache) {
  cache.array_buffer = cache.element_buffer = 0xFFFFFFFFu;
  for (GLAttributePointer& p : cache.pointers) p = GLAttributePointer{};
}

// Requires a current context with loaded entry points for every call but construction.
class BackendGL final : public Backend {
 public:
  BackendGL();
  ~BackendGL() override;

  void init() override;
  void shutdown() override;
  void end_frame() override {}
  Queue* create_queue() override;
  void destroy_queue(Queue* queue) override;
  void queue_begin(Queue*) override { gl_forget_buffer_state(cache); }
  void queue_end(Queue*) override {}
  void create_input_buffer(u32* out, const ShaderType& type, ID32 input_name, u32 count) override;
  void destroy_input_buffer(u32 buffer) override;
  void input_buffer_set_field(u32 buffer, ID32 field, const void* value, u32 size, u32 element) override;
  void input_buffer_write(u32 buffer, const void* bytes, u32 size, i32 element) override;
  void create_vertex_buffer(u32* out, const void* data, u32 size) override;
  void create_vertex_buffer_empty(u32* out) override;
  bool valid_vertex_buffer(u32 buffer) override;
  void destroy_vertex_buffer(u32 buffer) override;
  u32 vertex_buffer_get_size(u32 buffer) override;
  void vertex_buffer_get_data(u32 buffer, void* out, u32 size, u32 offset) override;
  void vertex_buffer_replace(u32 buffer, const void* data, u32 size) override;
  void vertex_buffer_update(u32 buffer, const void* data, u32 size, u32 data_offset, u32 offset) override;
  void create_index_buffer(u32* out, const void* data, u32 size) override;
  void destroy_index_buffer(u32 buffer) override;
  bool valid_index_buffer(u32 buffer) override;
  u32 index_buffer_get_size(u32 buffer) override;
  void index_buffer_get_data(u32 buffer, void* out, u32 size, u32 offset) override;
  void index_buffer_replace(u32 buffer, const void* data, u32 size) override;
  void index_buffer_update(u32 buffer, const void* data, u32 data_offset, u32 size, u32 offset) override;
  DrawableSize* get_drawable_size() override { return &drawable_size; }
  u32 create_image(const ImageDesc& desc) override;
  void destroy_image(u32 image) override;
  bool valid_image(u32 image) override;
  u8* image_get_bytes(u32 image, u32* out_size) override;
  ImageSize image_get_size(u32 image) override;
  ImageDesc image_get_desc(u32 image) override;
  void image_generate_mipmaps(u32 image) override;
  void image_redefine(u32 image, const ImageDesc& desc) override;
  void image_update(u32 image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer, const void* pixels,
                    u32 size) override;
  const RenderStateDesc* get_render_state(u32 state) override;
  void create_render_state(u32* inout, const RenderStateDesc& desc, const ShaderLibrary* vertex,
                           const ShaderLibrary* fragment, const ShaderLibrary* geometry) override;
  void create_compute_state(u32* out, ShaderFunctionRef function, const ShaderLibrary* library) override;
  DepthStencilState create_depth_stencil_state(const DepthStencilState& state) override { return state; }
  void create_sampler(u32* out, const SamplerState& state) override;
  bool compute_dispatch(const ShaderLibrary* library, ID32 function, u32 x, u32 y, u32 z) override;
  f32 max_point_size() override { return point_size_max; }

  vx::Allocator* allocator;
  // The driver's largest program-sized point, read at init (0 on a
  // multisampled window, where the renderer draws no points).
  f32 point_size_max = 0;
  PassDescription current_pass;
  RenderStateDesc current_render_state;
  u32 current_state = 0;
  GLProgram* current_program = nullptr;
  DepthStencilState current_depth_stencil;
  parray<u32> buffers;
  // Byte size of each vertex and index buffer, by the sparse index of its
  // handle: what a draw may read, known without asking the driver.
  vx::Array<u32> buffer_sizes;
  parray<u32> samplers;
  parray<GLImage> images;
  vx::Hash<GLProgram*> programs;
  vx::Hash<u64> framebuffers;  // key hash -> framebuffer name (low) | depth renderbuffer name (high)
  vx::Array<GLFramebufferUse> framebuffer_uses;  // one per cached framebuffer
  // False while a pass whose attachments are gone is skipped: its draws do nothing.
  bool pass_drawable = true;
  parray<GLInputBuffer*> input_buffers;
  parray<GLStateRecord*> states;
  u32 default_framebuffer = 0;
  u32 default_renderbuffer = 0;
  DrawableSize drawable_size;
  GLStateCache cache;

 private:
  void free_records();
};

// The GL debug message callback, with GL's signature (enums passed as u32).
void gl_debug_callback(u32 source, u32 type, u32 id, u32 severity, i32 length, const char* message,
                       const void* user);

}  // namespace vexa::render

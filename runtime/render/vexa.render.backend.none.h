#pragma once
// The null backend: renders nothing. Commands are accepted and replay as
// nothing; vertex buffers, index buffers, render states and samplers get
// handle 0. Images and input buffers are kept in memory (handles from the
// backend's own pools) so that what is given to them can be read back:
// pixels through image_get_bytes, input values through input_buffer_read.

#include "parray.h"
#include "render/vexa.render.backend.h"

namespace vexa::render {

class BackendNone : public Backend {
 public:
  BackendNone();
  ~BackendNone() override;

  void init() override;
  void shutdown() override {}
  void end_frame() override { ++frames_ended; }
  Queue* create_queue() override;
  void destroy_queue(Queue* queue) override;
  void queue_begin(Queue*) override {}
  void queue_end(Queue*) override {}
  void create_input_buffer(u32* out, const ShaderType& type, ID32 input_name, u32 count) override;
  void destroy_input_buffer(u32 buffer) override;
  void input_buffer_set_field(u32 buffer, ID32 field, const void* value, u32 size, u32 element) override;
  void input_buffer_write(u32 buffer, const void* bytes, u32 size, i32 element) override;
  void create_vertex_buffer(u32* out, const void*, u32) override { if (out) *out = 0; }
  void create_vertex_buffer_empty(u32* out) override { if (out) *out = 0; }
  bool valid_vertex_buffer(u32) override { return false; }
  void destroy_vertex_buffer(u32) override {}
  u32 vertex_buffer_get_size(u32) override { return 0; }
  void vertex_buffer_get_data(u32, void*, u32, u32) override {}
  void vertex_buffer_replace(u32, const void*, u32) override {}
  void vertex_buffer_update(u32, const void*, u32, u32, u32) override {}
  void create_index_buffer(u32* out, const void*, u32) override { if (out) *out = 0; }
  void destroy_index_buffer(u32) override {}
  bool valid_index_buffer(u32) override { return false; }
  u32 index_buffer_get_size(u32) override { return 0; }
  void index_buffer_get_data(u32, void*, u32, u32) override {}
  void index_buffer_replace(u32, const void*, u32) override {}
  void index_buffer_update(u32, const void*, u32, u32, u32) override {}
  DrawableSize* get_drawable_size() override { return &drawable_size_; }
  u32 create_image(const ImageDesc& desc) override;
  void destroy_image(u32 image) override;
  bool valid_image(u32 image) override;
  u8* image_get_bytes(u32 image, u32* out_size) override;
  ImageSize image_get_size(u32 image) override;
  ImageDesc image_get_desc(u32 image) override;
  void image_generate_mipmaps(u32) override {}
  void image_redefine(u32 image, const ImageDesc& desc) override;
  void image_update(u32 image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer, const void* pixels,
                    u32 size) override;
  const RenderStateDesc* get_render_state(u32 state) override;
  void create_render_state(u32* inout, const RenderStateDesc&, const ShaderLibrary*, const ShaderLibrary*,
                           const ShaderLibrary*) override {
    if (inout) *inout = 0;
  }
  void create_compute_state(u32* out, ShaderFunctionRef, const ShaderLibrary*) override { if (out) *out = 0; }
  DepthStencilState create_depth_stencil_state(const DepthStencilState& state) override { return state; }
  void create_sampler(u32* out, const SamplerState&) override { if (out) *out = 0; }
  bool compute_dispatch(const ShaderLibrary*, ID32, u32, u32, u32) override { return false; }
  // Draws nothing, so any point is drawn alike; the size of a common device's.
  f32 max_point_size() override { return 256.0f; }

  // Reads `size` bytes of one field of one element back; false for an unknown
  // buffer or field, or a size other than the field's.
  bool input_buffer_read(u32 buffer, ID32 field, u32 element, void* out, u32 size);
  // The buffer's bytes (elements back to back) and their count, null when unknown.
  const u8* input_buffer_bytes(u32 buffer, u32* size);

  u64 frames_ended = 0;

  struct Field {
    ID32 name;
    u32 offset;
    u32 size;
  };
  struct InputBuffer {
    vx::Array<Field>* fields;
    u32 stride;
    u32 count;
    u8* data;
  };
  struct Image {
    ImageDesc desc;
    u8* pixels;
    u32 size;
  };

 protected:
  vx::Allocator* allocator_;
  DrawableSize drawable_size_;
  parray<InputBuffer> input_buffers_;
  parray<Image> images_;
};

}  // namespace vexa::render

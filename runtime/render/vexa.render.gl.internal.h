#pragma once
// Records and helpers shared by the OpenGL device's files (not for the rest
// of the engine): input-buffer records and the block layout, program and
// state records, the image type and format tables, attribute locations, the
// framebuffer key and the command handlers.

#include <epoxy/gl.h>

#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.shader_library.h"

namespace vexa::render {

// --- input buffers ------------------------------------------------------------

struct GLInputField {
  ID32 member = 0;
  ID32 full_name = 0;
  u32 type = 0;  // MaterialInputType; 0 when the member's type has no place in a block
  i32 offset = 0;
  i32 unused = -1;
  i32 count = 0;
};

struct GLInputImage {
  ID32 full_name = 0;
  i32 count = 0;
  i32 bytes = 0;
  ImageBinding* values = nullptr;
};

struct GLInputBuffer {
  u32 gl_name = 0xFFFFFFFFu;
  u32 handle = 0;
  i32 count = 0;
  i32 stride = 0;
  i32 size = 0;
  u32 storage = 0;
  vx::Array<GLInputField> fields;
  vx::Array<GLInputImage> image_inputs;
};

// One member of a block to lay out: its type text and array length.
struct BlockMember {
  const char* type = nullptr;
  u32 count = 0;
};

// Where a member lands: its type (0 when it takes no space) and byte offset.
struct BlockPlacement {
  u32 type = 0;
  i32 offset = 0;
};

// The engine's block layout: places `count` members in order, writing their
// placements, and returns the element size (the laid-out bytes rounded up to
// 16). Pure: no GL and no log; a member whose type has no place in a block
// gets type 0 and no space.
i32 gl_block_layout(const BlockMember* members, u32 count, BlockPlacement* out);
// `size` rounded up to a GL offset alignment (`size` itself for alignment 0).
i32 gl_block_stride(i32 size, i32 alignment);
// Base alignment, size and array element stride of a block type (0s for none).
struct BlockTypeInfo {
  i32 alignment = 0;
  i32 size = 0;
  i32 array_stride = 0;
};
BlockTypeInfo gl_block_type_info(u32 type);
// The MaterialInputType of a block member's type text; 0 when it has none in a block.
u32 gl_block_type_of(const char* text);

// --- programs and states ------------------------------------------------------

struct GLProgram {
  u32 program = 0;
  u32 compute_shader = 0;
  u32 vertex_shader = 0;
  u32 fragment_shader = 0;
  u32 geometry_shader = 0;
  vx::Hash<u32> uniform_locations;  // FNV-1a 32 of a field name -> location (-1 = none)
  vx::Hash<u64> bound_images;       // input name -> target (low) | unit (high)
  vx::Hash<u32> named_images;       // FNV-1a 64 of (name, index) -> image handle
};

struct GLStateRecord {
  GLProgram* program = nullptr;
  RenderStateDesc desc;
};

GLProgram* gl_new_program(BackendGL& device, const char* tag);
void gl_free_program(BackendGL& device, GLProgram* program);
void gl_bind_program_images(BackendGL& device, ID32 name, i32 location, u32 count, const ImageBinding* entries);
// Unbinds every texture unit image inputs bound (texture, sampler and image
// binding), whichever program bound it, and empties the current program's
// unit table: the state commands and reset start each draw from known units.
void gl_release_units(BackendGL& device);
void gl_unbind_image_unit(u32 unit);

// --- vertex attributes --------------------------------------------------------

// Attribute locations are handed only to used slots: a 4x4 matrix slot takes
// four, any other used slot one, an empty slot none. The program binds its
// attribute names, the render-state command enables its arrays and the
// vertex-buffer command points them all by these two functions.
u32 gl_attribute_location(const VertexFormat& format, u32 slot);
u32 gl_attribute_location_count(const VertexFormat& format);

// --- images -------------------------------------------------------------------

struct GLFormat {
  GLenum internal_format;
  GLenum pixel_format;
  GLenum pixel_type;
  i32 bytes;  // bytes per pixel of a transfer; 0 for the entries that are not formats
};
// Entry of an image format (1..56); the entry of 0 for a value outside them.
const GLFormat& gl_format(u32 format);
bool gl_format_valid(u32 format);
GLenum gl_image_target(ImageType type);
u32 gl_create_texture(const ImageDesc& desc);
u64 gl_image_byte_size(const ImageDesc& desc);
i32 gl_full_chain_levels(i32 width, i32 height);

// --- render passes ------------------------------------------------------------

struct FramebufferKey {
  u32 words[24] = {};
  GLenum draw_buffers[4] = {};
  u8 cube[4] = {};
  u8 multisample[4] = {};
  i32 samples = 1;  // sample count of colour attachment 0
};
// Builds the key of a pass; reads and clears the colour images' `redefined`
// flags and returns whether any was set.
bool gl_framebuffer_key(BackendGL& device, const PassDescription& pass, FramebufferKey& key);
u64 gl_framebuffer_hash(const FramebufferKey& key);
// Deletes every cached framebuffer that attaches the texture (about to be
// deleted or replaced), with its depth renderbuffer.
void gl_drop_framebuffers_of(BackendGL& device, u32 texture);

// --- command handlers ---------------------------------------------------------

void gl_cmd_memory_barrier(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_compute_state(Backend*, CommandBuffer*, const void*);
void gl_cmd_dispatch(Backend*, CommandBuffer*, const void*);
void gl_cmd_draw(Backend*, CommandBuffer*, const void*);
void gl_cmd_draw_indexed(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_cull_mode(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_front_face(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_blend_color(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_depth_stencil_state(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_render_state(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_images(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_image_inputs(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_scissor(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_viewport(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_vertex_buffer(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_input_buffer(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_input_buffers(Backend*, CommandBuffer*, const void*);
void gl_cmd_begin_render_pass(Backend*, CommandBuffer*, const void*);
void gl_cmd_end_render_pass(Backend*, CommandBuffer*, const void*);
void gl_cmd_set_stencil_reference(Backend*, CommandBuffer*, const void*);
void gl_cmd_reset_state(Backend*, CommandBuffer*, const void*);
void gl_cmd_commit(Backend*, CommandBuffer*, const void*);

inline BackendGL& gl_device(Backend* device) { return *static_cast<BackendGL*>(device); }

// FNV-1a 64 over raw bytes.
inline u64 gl_fnv64(const void* bytes, u32 length, u64 h = kFnv64Offset) {
  const u8* p = static_cast<const u8*>(bytes);
  for (u32 i = 0; i < length; ++i) h = (h ^ p[i]) * kFnv64Prime;
  return h;
}

}  // namespace vexa::render

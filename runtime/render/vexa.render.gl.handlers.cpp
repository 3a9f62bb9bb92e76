// The OpenGL command handlers (every kind but the two render-pass ones, which
// live with the framebuffer cache): compute, draws, fixed-function state,
// render states with their vertex attribute arrays, vertex and input buffers,
// images, scissor and viewport, stencil reference, reset and commit. Program,
// viewport and scissor calls are skipped when the cached value matches, and
// within one replay so are buffer bindings and attribute pointers that would
// not change; everything else is set by every command that carries it.

#include <cstring>

#include "render/vexa.render.gl.internal.h"
#include "vexa.names.h"
#include "vexa.plot.h"

namespace vexa::render {

namespace {

GLenum primitive_mode(u8 p) {
  switch (p) {
    case 0: return GL_POINTS;
    case 1: return GL_LINES;
    case 2: return GL_LINE_STRIP;
    case 3: return GL_TRIANGLES;
    case 4: return GL_TRIANGLE_STRIP;
    default: VX_ASSERT_MSG(false, "false"); return GL_TRIANGLES;
  }
}

// Relies on GL numbering its eight comparisons in a row from GL_NEVER, 0x0200: 1 gives GL_LESS, 3
// GL_LEQUAL and 7 GL_ALWAYS.
GLenum compare_function(u8 c) {
  VX_ASSERT_MSG(c <= 7, "false");
  return GL_NEVER + c;
}

GLenum stencil_op(u8 op) {
  static const GLenum ops[8] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  VX_ASSERT_MSG(op <= 7, "false");
  return ops[op & 7];
}

GLenum blend_equation(u8 op) {
  static const GLenum ops[5] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
  VX_ASSERT_MSG(op <= 4, "false");
  return ops[op <= 4 ? op : 0];
}

GLenum blend_factor(u8 f) {
  // blend_skippable compares against positions in this table (1, 4 and 5), so reordering it would
  // silently change which draws skip blending. A factor past 14 is read as GL_ZERO.
  static const GLenum factors[15] = {
      GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR,
      GL_ONE_MINUS_DST_COLOR, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
      GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA};
  VX_ASSERT_MSG(f <= 14, "false");
  return factors[f <= 14 ? f : 0];
}

// Component count, GL type and normalisation of a vertex attribute type (1..21).
struct AttributeFormat {
  GLint components;
  GLenum type;
  GLboolean normalized;
};
AttributeFormat attribute_format(u8 t) {
  VX_ASSERT_MSG(t >= 1 && t <= 21, "false");
  if (t == 21) return {4, GL_FLOAT, GL_FALSE};
  // Types run in groups of four, one group per component type, with the component count rising
  // inside each: 7 is (7 - 1) % 4 + 1 = 3 components of GL_INT. 21 stands apart as a matrix,
  // described by one column. Only the byte group is normalised, so 255 arrives as 1.0.
  const GLint n = (GLint)((t - 1) % 4) + 1;
  if (t <= 4) return {n, GL_UNSIGNED_BYTE, GL_TRUE};
  if (t <= 8) return {n, GL_INT, GL_FALSE};
  if (t <= 12) return {n, GL_UNSIGNED_INT, GL_FALSE};
  if (t <= 16) return {n, GL_FLOAT, GL_FALSE};
  return {n, GL_DOUBLE, GL_FALSE};
}

void use_program(BackendGL& d, u32 program) {
  if (program != d.cache.bound_program) {
    glUseProgram(program);
    d.cache.bound_program = program;
  }
}

// GL sets comparison, reference and mask in one call, so changing the reference alone still takes
// the compare function and mask of the current depth-stencil state.
void apply_stencil_face(GLenum face, const StencilFace& s, u32 reference) {
  glStencilFuncSeparate(face, compare_function(s.compare), (GLint)(reference == kStencilUnset ? 0 : reference),
                        s.compare_mask);
}

void set_rect(BackendGL& d, const RectPayload& r, i32* cached, void (*apply)(GLint, GLint, GLsizei, GLsizei)) {
  const i32 x = (i32)r.x, y = (i32)r.y, w = (i32)r.width, h = (i32)r.height;
  // Payload rectangles count y from the top of the target, GL from the bottom: with a target 720
  // high, y 100 and height 200 become 720 - (100 + 200) = 420. The flipped rectangle is what is
  // cached, so the same payload on a target of another height is sent again.
  const i32 rect[4] = {x, d.cache.target_size.height - (y + h), w, h};
  if (rect[0] == cached[0] && rect[1] == cached[1] && rect[2] == cached[2] && rect[3] == cached[3]) return;
  for (int i = 0; i < 4; ++i) cached[i] = rect[i];
  apply(rect[0], rect[1], rect[2], rect[3]);
}

void bind_input_buffer(BackendGL& d, const GLInputBuffer& b, u32 binding, u32 element) {
  // A name or binding of 0xFFFFFFFF means there is no GL buffer to bind, and only the image inputs
  // are handled. Storage buffers are bound whole, ignoring element; uniform buffers expose one
  // element, so element 3 with a stride of 256 starts at byte 768. GL wants that offset to be a
  // multiple of its uniform alignment, which the stride has to guarantee. An element past the
  // count leaves the earlier binding in place.
  if (b.gl_name != 0xFFFFFFFFu && binding != 0xFFFFFFFFu) {
    if (b.storage)
      glBindBufferRange(GL_SHADER_STORAGE_BUFFER, binding, b.gl_name, 0, (GLsizeiptr)b.count * b.stride);
    else if (element < (u32)b.count)
      glBindBufferRange(GL_UNIFORM_BUFFER, binding, b.gl_name, (GLintptr)element * b.stride, b.size);
  }
  if (!d.current_program) return;
  for (const GLInputImage& image : b.image_inputs) {
    // A name the program lacks comes back as 0xFFFFFFFF, which is -1 as an i32, the location GL
    // uses for no uniform.
    const i32 location =
        (i32)vx::hash::get(d.current_program->uniform_locations, image.full_name, 0xFFFFFFFFu);
    gl_bind_program_images(d, image.full_name, location, image.count ? (u32)image.count : 1, image.values);
  }
}

void bind_array_buffer(BackendGL& d, u32 name) {
  // The cache is right only while binds of this target go through here; a direct glBindBuffer
  // would leave it stale and a later bind could be skipped wrongly.
  if (d.cache.array_buffer == name) return;
  glBindBuffer(GL_ARRAY_BUFFER, name);
  d.cache.array_buffer = name;
}

void bind_element_buffer(BackendGL& d, u32 name) {
  if (d.cache.element_buffer == name) return;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
  d.cache.element_buffer = name;
}

// Whether a draw whose fragments all have alpha 1 can go without the current
// blending: source alpha over (colour SRC_ALPHA / ONE_MINUS_SRC_ALPHA, alpha
// ONE / ONE_MINUS_SRC_ALPHA, both added) then writes the source unchanged.
// Skipping it spares the rasteriser reading and mixing every covered sample.
bool blend_skippable(const BackendGL& d, bool opaque) {
  const BlendState& b = d.current_render_state.blend;
  // The codes are positions in blend_equation and blend_factor: 0 adds, 1 is GL_ONE, 4
  // GL_SRC_ALPHA, 5 GL_ONE_MINUS_SRC_ALPHA. Requiring b.blend lets the draws turn GL_BLEND back on
  // afterwards without asking what it was.
  return opaque && b.blend && b.color_op == 0 && b.alpha_op == 0 && b.color_src == 4 && b.color_dst == 5 &&
         b.alpha_src == 1 && b.alpha_dst == 5;
}

// set_rect needs a plain function pointer, which the GL entry points, with their own calling
// convention and loader, do not reliably give.
void scissor(GLint x, GLint y, GLsizei w, GLsizei h) { glScissor(x, y, w, h); }
void viewport(GLint x, GLint y, GLsizei w, GLsizei h) { glViewport(x, y, w, h); }

}  // namespace

void gl_cmd_memory_barrier(Backend*, CommandBuffer*, const void*) { glMemoryBarrier(GL_ALL_BARRIER_BITS); }

void gl_cmd_set_compute_state(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const SetComputeStatePayload*>(payload);
  VX_ASSERT(d.states.valid(p.state));
  GLStateRecord* record = d.states.get(p.state);
  VX_ASSERT_MSG(record->program != nullptr, "current_program != nullptr");
  // The units go while current_program still names the outgoing program. The incoming program's
  // bound_images is then emptied, so no binding from an earlier use is taken as still in place.
  gl_release_units(d);
  d.current_state = p.state;
  d.current_program = record->program;
  vx::hash::clear(d.current_program->bound_images);
  use_program(d, d.current_program->program);
}

void gl_cmd_dispatch(Backend* device, CommandBuffer*, const void* payload) {
  const auto& p = *static_cast<const DispatchPayload*>(payload);
  if (gl_device(device).cache.bound_program == 0) return;  // no usable compute program
  glDispatchCompute(p.x, p.y, p.z);
}

void gl_cmd_draw(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const DrawPayload*>(payload);
  const i64 count = (i64)p.count;
  // A draw is dropped without an error when it has no vertices, when the bound program is 0 or
  // when pass_drawable is false; the buffer bindings are still cleared.
  if (count > 0 && d.cache.bound_program != 0 && d.pass_drawable) {
    const bool unblended = blend_skippable(d, p.opaque != 0);
    if (unblended) glDisable(GL_BLEND);
    glDrawArraysInstanced(primitive_mode(p.primitive), (GLint)p.first, (GLsizei)count, (GLsizei)p.instances);
    if (unblended) glEnable(GL_BLEND);
  }
  // Attribute pointers remember their own buffer, so clearing the array buffer binding does not
  // disturb them.
  bind_array_buffer(d, 0);
  bind_element_buffer(d, 0);
}

void gl_cmd_draw_indexed(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const DrawIndexedPayload*>(payload);
  // An index buffer destroyed after the draw was recorded: nothing is drawn.
  const bool live = p.index_buffer != 0 && d.buffers.valid(p.index_buffer);
  // A dead handle binds 0, and the draw is then skipped, because GL would otherwise read the
  // offset as a client memory pointer.
  bind_element_buffer(d, live ? d.buffers.get(p.index_buffer) : 0);
  const GLenum type = p.index_type == 1 ? GL_UNSIGNED_SHORT : p.index_type == 2 ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE;
  if (live && d.cache.bound_program != 0 && d.pass_drawable) {
    const bool unblended = blend_skippable(d, p.opaque != 0);
    if (unblended) glDisable(GL_BLEND);
    // With an element buffer bound, GL takes this pointer as a byte offset: starting at index 6 of
    // 16-bit indices is offset 12.
    glDrawElementsInstanced(primitive_mode(p.primitive), (GLsizei)p.count, type,
                            reinterpret_cast<const void*>((uintptr_t)p.offset), (GLsizei)p.instances);
    if (unblended) glEnable(GL_BLEND);
  }
  bind_element_buffer(d, 0);
}

void gl_cmd_set_cull_mode(Backend*, CommandBuffer*, const void* payload) {
  const u8 mode = static_cast<const CullModePayload*>(payload)->mode;
  if (mode == 0) {
    glDisable(GL_CULL_FACE);
    return;
  }
  glEnable(GL_CULL_FACE);
  glCullFace(mode == 1 ? GL_FRONT : GL_BACK);
}

void gl_cmd_set_front_face(Backend*, CommandBuffer*, const void* payload) {
  glFrontFace(static_cast<const FrontFacePayload*>(payload)->winding == 0 ? GL_CW : GL_CCW);
}

void gl_cmd_set_blend_color(Backend*, CommandBuffer*, const void* payload) {
  const auto& p = *static_cast<const BlendColorPayload*>(payload);
  glBlendColor(p.r, p.g, p.b, p.a);
}

void gl_cmd_set_depth_stencil_state(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  // The payload is the DepthStencilState itself. A copy is kept because
  // gl_cmd_set_stencil_reference later needs its compare functions and masks.
  std::memcpy(&d.current_depth_stencil, payload, sizeof(DepthStencilState));
  const DepthStencilState& s = d.current_depth_stencil;
  if (s.polygon_offset != 0) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(s.offset_factor, s.offset_units);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  if (s.depth_test) glEnable(GL_DEPTH_TEST);
  else glDisable(GL_DEPTH_TEST);
  glDepthFunc(compare_function(s.depth_compare));
  // GL writes no depth while the depth test is off, so a state that wants writes without a test
  // has to enable it with compare 7, GL_ALWAYS.
  glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE);
  if (s.stencil_test) glEnable(GL_STENCIL_TEST);
  else glDisable(GL_STENCIL_TEST);
  const GLenum faces[2] = {GL_BACK, GL_FRONT};
  const StencilFace* sides[2] = {&s.stencil_back, &s.stencil_front};
  for (int i = 0; i < 2; ++i) {
    const StencilFace& f = *sides[i];
    apply_stencil_face(faces[i], f, f.reference);
    glStencilMaskSeparate(faces[i], f.write_mask);
    glStencilOpSeparate(faces[i], stencil_op(f.fail_op), stencil_op(f.depth_fail_op), stencil_op(f.pass_op));
  }
}

void gl_cmd_set_render_state(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const u32 handle = static_cast<const SetRenderStatePayload*>(payload)->state;
  VX_ASSERT(d.states.valid(handle));
  GLStateRecord* record = d.states.get(handle);
  // The old count has to be read before the vertex format is overwritten below. Locations 0 to
  // count - 1 are kept enabled: going from 3 to 5 enables 3 and 4, going back disables them.
  const u32 n_old = gl_attribute_location_count(d.current_render_state.vertex_format);
  const u32 n_new = gl_attribute_location_count(record->desc.vertex_format);
  gl_release_units(d);
  // Only what replay reads is copied: the basis definition (kilobytes) is stored for the record alone.
  d.current_render_state.vertex_format = record->desc.vertex_format;
  d.current_render_state.vertex = record->desc.vertex;
  d.current_render_state.fragment = record->desc.fragment;
  d.current_render_state.geometry = record->desc.geometry;
  d.current_render_state.blend = record->desc.blend;
  VX_ASSERT_MSG(record->program != nullptr, "current_program != nullptr");
  d.current_program = record->program;
  vx::hash::clear(d.current_program->bound_images);
  use_program(d, d.current_program->program);
  for (u32 l = n_new; l < n_old; ++l) glDisableVertexAttribArray(l);
  for (u32 l = n_old; l < n_new; ++l) glEnableVertexAttribArray(l);
  const BlendState& b = record->desc.blend;
  if (b.blend) {
    glEnable(GL_BLEND);
    glBlendEquationSeparate(blend_equation(b.color_op), blend_equation(b.alpha_op));
    glBlendFuncSeparate(blend_factor(b.color_src), blend_factor(b.color_dst), blend_factor(b.alpha_src),
                        blend_factor(b.alpha_dst));
  } else {
    glDisable(GL_BLEND);
  }
  // Bit 3 is red and bit 0 alpha: 8 writes red alone, 14 writes red, green and blue. 0 and 15 are
  // just spelled out and would give the same by the general form.
  const u8 m = b.color_mask;
  if (m == 0) glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  else if (m == 15) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  else glColorMask((m >> 3) & 1, (m >> 2) & 1, (m >> 1) & 1, m & 1);
}

void gl_cmd_set_images(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const SetImagesPayload*>(payload);
  if (!d.current_program) return;
  for (u32 i = 0; i < p.count; ++i) {
    // Nothing is bound here: the handle is only filed in the program under a hash of name and
    // array index. Two u32 words have no padding, so equal pairs hash equally.
    const u32 words[2] = {p.name, i};
    vx::hash::set(d.current_program->named_images, gl_fnv64(words, sizeof words), p.images[i]);
  }
}

void gl_cmd_set_scissor(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  set_rect(d, *static_cast<const RectPayload*>(payload), d.cache.scissor_rect, scissor);
}

void gl_cmd_set_viewport(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  set_rect(d, *static_cast<const RectPayload*>(payload), d.cache.viewport_rect, viewport);
}

void gl_cmd_set_vertex_buffer(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const SetVertexBufferPayload*>(payload);
  if (p.buffer == 0 || !d.buffers.valid(p.buffer) || p.slot >= kVertexSlots) return;
  // The vertex format comes from the current render state, so that state must be set before its
  // vertex buffers.
  const VertexAttribute& a = d.current_render_state.vertex_format.attributes[p.slot];
  if (a.type == 0) return;  // the slot holds no attribute
  const GLuint location = gl_attribute_location(d.current_render_state.vertex_format, p.slot);
  const GLuint name = d.buffers.get(p.buffer);
  const AttributeFormat f = attribute_format(a.type);
  const GLsizei stride = d.current_render_state.vertex_format.strides[p.slot];
  const GLuint divisor = a.step == 1 ? 1 : 0;
  // Packs the format into one comparable word: four normalised unsigned bytes give 4 | 0x1401 << 8
  // | 1 << 28 = 0x10140104.
  const u32 format = (u32)f.components | ((u32)f.type << 8) | ((u32)f.normalized << 28);
  const u32 columns = a.type == 21 ? 4 : 1;
  for (u32 c = 0; c < columns; ++c) {
    // Each matrix column is four floats, 16 bytes, so the columns start 0, 16, 32 and 48 bytes in.
    const i64 offset = (i64)a.offset + p.offset + (i64)c * 16;
    // A location already pointing at the same bytes the same way is left as it is.
    GLAttributePointer* cached = location + c < kGLAttributeLocations ? &d.cache.pointers[location + c] : nullptr;
    if (cached && cached->buffer == name && cached->format == format && cached->stride == stride &&
        cached->offset == offset && cached->divisor == divisor)
      continue;
    // glVertexAttribPointer captures the array buffer bound at that moment, so the bind must come
    // first.
    bind_array_buffer(d, name);
    glVertexAttribPointer(location + c, f.components, f.type, f.normalized, stride,
                          reinterpret_cast<const void*>((uintptr_t)offset));
    glVertexAttribDivisor(location + c, divisor);
    if (cached) *cached = GLAttributePointer{name, format, stride, offset, divisor};
  }
}

void gl_cmd_set_input_buffer(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const SetInputBufferPayload*>(payload);
  if (p.buffer == 0 || !d.input_buffers.valid(p.buffer)) return;
  bind_input_buffer(d, *d.input_buffers.get(p.buffer), p.binding, p.element);
}

void gl_cmd_set_input_buffers(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const SetInputBuffersPayload*>(payload);
  for (u32 i = 0; i < p.count; ++i) {
    const InputBufferSlice& e = p.entries[i];
    // A stale entry is passed over and the remaining ones are still bound.
    if (e.buffer == 0 || !d.input_buffers.valid(e.buffer)) continue;
    bind_input_buffer(d, *d.input_buffers.get(e.buffer), e.binding, e.element);
  }
}

void gl_cmd_set_image_inputs(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const SetImageInputsPayload*>(payload);
  if (!d.current_program) return;
  for (u32 i = 0; i < p.count; ++i) {
    const ImageInputEntry& e = p.entries[i];
    const i32 location = (i32)vx::hash::get(d.current_program->uniform_locations, e.name, 0xFFFFFFFFu);
    gl_bind_program_images(d, e.name, location, e.count, e.values);
  }
}

void gl_cmd_set_stencil_reference(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  const auto& p = *static_cast<const StencilReferencePayload*>(payload);
  // 511 marks a reference never set, here as in the depth-stencil state: it applies as 0.
  apply_stencil_face(GL_BACK, d.current_depth_stencil.stencil_back, p.back);
  // The references go to GL only; current_depth_stencil keeps those of the last state.
  apply_stencil_face(GL_FRONT, d.current_depth_stencil.stencil_front, p.front);
}

void gl_cmd_reset_state(Backend* device, CommandBuffer*, const void*) {
  BackendGL& d = gl_device(device);
  gl_release_units(d);
  // Draws and dispatches test bound_program, so they do nothing until a state command binds a
  // program again.
  if (d.cache.bound_program != 0) {
    glUseProgram(0);
    d.cache.bound_program = 0;
  }
  // Depth and colour masks also apply to glClear, so a mask left by the last state would hold back
  // a later clear.
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glActiveTexture(GL_TEXTURE0);
  glPolygonOffset(0, 0);
  glDisable(GL_POLYGON_OFFSET_FILL);
}

void gl_cmd_commit(Backend* device, CommandBuffer*, const void*) {
  BackendGL& d = gl_device(device);
  vexa::plot::add(vexa::id32("render.vb.total"), (f64)d.buffers.count());
  vexa::plot::add(vexa::id32("render.image.total"), (f64)d.images.count());
}

}  // namespace vexa::render

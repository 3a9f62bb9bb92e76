// OpenGL buffers: vertex and index buffers (one pool of GL buffer names) and
// input buffers, the uniform or storage blocks of shader-library types laid
// out by the engine's block rules, with the image members of the same input.
// Every operation that binds a buffer target binds it back to 0 before it
// returns, so command replay never inherits a binding from here.

#include <vector>
#include <cstring>
#include <string>

#include "render/vexa.render.gl.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"

namespace vexa::render {

namespace {

constexpr ID32 kBufferKey = hash32("buffer");

// The step need not be a power of two, and 0 means no rounding: 20 to 16 gives 32, and 32 stays
// 32.
u32 round_up(u32 v, u32 to) { return to ? (v + to - 1) / to * to : v; }

void log_bad_block_type(u32 type) {
  vexa::log::error("vexa / render / backend / error / gl / invalid material type for a block input offset! {}\n",
                   type);
}

// Joins input and member with a dot, so member "color" of input "light" is found under the id of
// "light.color". input_buffer_set_field compares against this id.
ID32 full_name_of(const char* input, u32 input_length, const char* member) {
  std::string text(input, input_length);
  text += '.';
  text += member;
  return vexa::id32(text.c_str(), (u32)text.size());
}

void set_buffer_size(BackendGL& d, u32 handle, u32 size) {
  const u32 index = parray<u32>::index_of(handle);
  if (index >= d.buffer_sizes.size) vx::array::resize(d.buffer_sizes, index + 1);
  d.buffer_sizes[index] = size;
}

// False (logged, `out` set to 0) when the buffer pool has no handle left.
bool buffer_room(BackendGL& d, u32* out) {
  if (d.buffers.can_add()) return true;
  vexa::log::error("vexa / render / backend / error / gl / no buffer can be made: the buffer pool is full\n");
  if (out) *out = 0;
  return false;
}

// Hands out a pool handle, not the GL name. The room test comes first so that a full pool leaves
// no GL buffer behind. Null data reserves the bytes with undefined content.
void create_buffer(BackendGL& d, u32* out, GLenum target, const void* data, u32 size, const char* plot) {
  if (!buffer_room(d, out)) return;
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(target, name);
  glBufferData(target, (GLsizeiptr)size, data, GL_DYNAMIC_DRAW);
  glBindBuffer(target, 0);
  vexa::plot::add(vexa::id32(plot), 1);
  const u32 handle = d.buffers.add(name);
  set_buffer_size(d, handle, size);
  if (out) *out = handle;
}

void destroy_buffer(BackendGL& d, u32 handle) {
  if (handle == 0 || !d.buffers.valid(handle)) return;
  const GLuint name = d.buffers.get(handle);
  glDeleteBuffers(1, &name);
  d.buffers.remove(handle);
}

u32 buffer_size(BackendGL& d, u32 handle) {
  if (handle == 0 || !d.buffers.valid(handle)) return 0;
  const u32 index = parray<u32>::index_of(handle);
  return index < d.buffer_sizes.size ? d.buffer_sizes[index] : 0;
}

// The handle is not tested here, so it must be live, and offset + size must lie within the buffer,
// or GL reports an error and copies nothing.
void buffer_get_data(BackendGL& d, u32 handle, GLenum target, void* out, u32 size, u32 offset) {
  glBindBuffer(target, d.buffers.get(handle));
  glGetBufferSubData(target, (GLintptr)offset, (GLsizeiptr)size, out);
  glBindBuffer(target, 0);
}

void buffer_replace(BackendGL& d, u32 handle, GLenum target, const void* data, u32 size) {
  if (d.buffers.valid(handle)) set_buffer_size(d, handle, size);
  glBindBuffer(target, d.buffers.get(handle));
  // Null data first lets the driver give the buffer new storage while queued draws keep reading
  // the old; the second call can then fill it without waiting for them.
  glBufferData(target, (GLsizeiptr)size, nullptr, GL_DYNAMIC_DRAW);
  glBufferData(target, (GLsizeiptr)size, data, GL_DYNAMIC_DRAW);
  glBindBuffer(target, 0);
}

// data_offset counts in the source, offset in the buffer. The storage keeps its size, so offset +
// size must fit what was last allocated; buffer_replace is the way to grow it.
void buffer_update(BackendGL& d, u32 handle, GLenum target, const void* data, u32 data_offset, u32 size,
                   u32 offset) {
  glBindBuffer(target, d.buffers.get(handle));
  glBufferSubData(target, (GLintptr)offset, (GLsizeiptr)size, static_cast<const u8*>(data) + data_offset);
  glBindBuffer(target, 0);
}

GLenum block_target(const GLInputBuffer& b) { return b.storage ? GL_SHADER_STORAGE_BUFFER : GL_UNIFORM_BUFFER; }

const f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// --- block layout ---------------------------------------------------------------

u32 gl_block_type_of(const char* text) {
  if (!text) return 0;
  // The codes run in threes, for one, two and four components, and gl_block_type_info computes
  // sizes from that order, so a type added in between breaks its arithmetic. 0 stands for an
  // unknown type.
  switch (hash32(text)) {
    case hash32("bool"): return 1;
    case hash32("bool2"): return 2;
    case hash32("bool4"): return 3;
    case hash32("int"): return 4;
    case hash32("int2"): return 5;
    case hash32("int4"): return 6;
    case hash32("uint"): return 7;
    case hash32("uint2"): return 8;
    case hash32("uint4"): return 9;
    case hash32("float"): return 10;
    case hash32("float2"): return 11;
    case hash32("float4"): return 12;
    case hash32("mat4"): return 13;
    default: return 0;
  }
}

BlockTypeInfo gl_block_type_info(u32 type) {
  if (type == 13) return {16, 64, 64};
  if (type >= 1 && type <= 12) {
    // For float2, type 11, (11 - 1) % 3 = 1 and 4 << 1 = 8 bytes. The array stride of 16 holds for
    // 4-byte elements too, as in std140.
    const i32 size = 4 << ((type - 1) % 3);  // 4, 8, 16
    return {size, size, 16};
  }
  return {};
}

// Places the members in order and returns the block size. A count above 0 is an array, even a
// count of 1. For float, float[3], float2: the float goes to 0, the array is pushed from 4 to 16
// and takes 3 * 16 = 48, the float2 goes to 64, and the end, 72, is rounded up to 80.
i32 gl_block_layout(const BlockMember* members, u32 count, BlockPlacement* out) {
  u32 offset = 0;
  for (u32 i = 0; i < count; ++i) {
    const u32 type = gl_block_type_of(members[i].type);
    const BlockTypeInfo info = gl_block_type_info(type);
    // An unknown type takes no room and gets type 0, which the input buffer methods test before
    // they write a field.
    if (type == 0) {
      out[i] = {0, (i32)offset};
      continue;
    }
    offset = round_up(offset, (u32)info.alignment);
    if (members[i].count > 0) offset = round_up(offset, 16);
    out[i] = {type, (i32)offset};
    offset += members[i].count > 0 ? members[i].count * (u32)info.array_stride : (u32)info.size;
  }
  return (i32)round_up(offset, 16);
}

// An 80-byte block under an alignment of 256 takes 256 bytes per element, so that an element can
// be bound by its offset, which GL wants to be a multiple of the alignment.
i32 gl_block_stride(i32 size, i32 alignment) {
  return alignment > 0 ? (i32)round_up((u32)size, (u32)alignment) : size;
}

// --- vertex and index buffers ---------------------------------------------------

void BackendGL::create_vertex_buffer(u32* out, const void* data, u32 size) {
  create_buffer(*this, out, GL_ARRAY_BUFFER, data, size, "render.vb.frame");
}

// No storage is made yet, so the size is 0 and vertex_buffer_replace must run before
// vertex_buffer_update can write anything.
void BackendGL::create_vertex_buffer_empty(u32* out) {
  if (!buffer_room(*this, out)) return;
  GLuint name = 0;
  glGenBuffers(1, &name);
  vexa::plot::add(vexa::id32("render.vb.frame"), 1);
  const u32 handle = buffers.add(name);
  set_buffer_size(*this, handle, 0);
  if (out) *out = handle;
}

bool BackendGL::valid_vertex_buffer(u32 buffer) { return buffer != 0 && buffers.valid(buffer); }
bool BackendGL::valid_index_buffer(u32 buffer) { return buffer != 0 && buffers.valid(buffer); }
void BackendGL::destroy_vertex_buffer(u32 buffer) { destroy_buffer(*this, buffer); }
void BackendGL::destroy_index_buffer(u32 buffer) { destroy_buffer(*this, buffer); }
u32 BackendGL::vertex_buffer_get_size(u32 buffer) { return buffer_size(*this, buffer); }
u32 BackendGL::index_buffer_get_size(u32 buffer) { return buffer_size(*this, buffer); }

void BackendGL::vertex_buffer_get_data(u32 buffer, void* out, u32 size, u32 offset) {
  buffer_get_data(*this, buffer, GL_ARRAY_BUFFER, out, size, offset);
}
void BackendGL::index_buffer_get_data(u32 buffer, void* out, u32 size, u32 offset) {
  buffer_get_data(*this, buffer, GL_ELEMENT_ARRAY_BUFFER, out, size, offset);
}
void BackendGL::vertex_buffer_replace(u32 buffer, const void* data, u32 size) {
  buffer_replace(*this, buffer, GL_ARRAY_BUFFER, data, size);
}
void BackendGL::index_buffer_replace(u32 buffer, const void* data, u32 size) {
  buffer_replace(*this, buffer, GL_ELEMENT_ARRAY_BUFFER, data, size);
}
// size comes before data_offset here and after it in index_buffer_update; both are u32, so swapped
// arguments still compile.
void BackendGL::vertex_buffer_update(u32 buffer, const void* data, u32 size, u32 data_offset, u32 offset) {
  buffer_update(*this, buffer, GL_ARRAY_BUFFER, data, data_offset, size, offset);
}
void BackendGL::index_buffer_update(u32 buffer, const void* data, u32 data_offset, u32 size, u32 offset) {
  buffer_update(*this, buffer, GL_ELEMENT_ARRAY_BUFFER, data, data_offset, size, offset);
}

// In GL the element array binding belongs to the bound vertex array object, so binding 0
// afterwards leaves that object with no index buffer until one is bound again.
void BackendGL::create_index_buffer(u32* out, const void* data, u32 size) {
  create_buffer(*this, out, GL_ELEMENT_ARRAY_BUFFER, data, size, "render.ib.frame");
}

// --- input buffers --------------------------------------------------------------

void BackendGL::create_input_buffer(u32* out, const ShaderType& type, ID32 input_name, u32 count) {
  if (out) *out = 0;
  if (!input_buffers.can_add()) {
    vexa::log::error("vexa / render / backend / error / gl / no input buffer can be made: the pool is full\n");
    return;
  }
  u32 input_length = 0;
  const char* input_text = vexa::names::get(input_name, &input_length);
  const char* type_name = type.name ? type.name : "";
  if (!input_text) {
    vexa::log::error(
        "vexa / render / backend / error / input buffer create failed, missing input name string? `{}`\n",
        type_name);
    return;
  }
  bool storage = false;
  for (const ShaderAttribute& a : type.attributes)
    if (a.key && hash32(a.key) == kBufferKey) storage = true;
  GLint alignment = 256;
  glGetIntegerv(storage ? GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT : GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  vexa::log::trace("vexa / render / backend / input buffer create `{}`\n", type_name);

  void* p = allocator->allocate(sizeof(GLInputBuffer), alignof(GLInputBuffer), __FILE__, "create_input_buffer",
                                __LINE__);
  auto* b = new (p) GLInputBuffer();
  b->fields = vx::Array<GLInputField>(*allocator);
  b->image_inputs = vx::Array<GLInputImage>(*allocator);
  b->count = (i32)count;
  b->storage = storage ? 1 : 0;
  // Undoes the record and its image arrays. It is called before a GL name is generated and before
  // the pool has the record, so it touches neither; from then on destroy_input_buffer does the
  // work.
  auto discard = [&] {
    for (GLInputImage& image : b->image_inputs) allocator->deallocate(image.values);
    b->~GLInputBuffer();
    allocator->deallocate(b);
  };

  // Image members have no place in the block. Their bindings stay in CPU memory, zeroed, 12 bytes
  // apiece: a count of 4 takes 48, and a count of 0 is a single binding.
  for (ID32 kind : {kKindImageAndSampler, kKindImageStorage}) {
    vx::Array<ShaderTypeMember>* members = vx::hash::get(type.members, kind, nullptr);
    if (!members) continue;
    for (const ShaderTypeMember& m : *members) {
      GLInputImage image;
      image.full_name = full_name_of(input_text, input_length, m.name ? m.name : "");
      image.count = (i32)m.count;
      image.bytes = 12 * (m.count ? (i32)m.count : 1);
      image.values = static_cast<ImageBinding*>(
          allocator->allocate((u32)image.bytes, 4, __FILE__, "create_input_buffer", __LINE__));
      std::memset((void*)image.values, 0, (size_t)image.bytes);
      vx::array::push_back(b->image_inputs, image);
    }
  }

  // A type without uniform members skips the GL buffer but still gets a handle for its images.
  vx::Array<ShaderTypeMember>* uniforms = vx::hash::get(type.members, kKindUniform, nullptr);
  if (uniforms) {
    vx::Array<BlockMember> members(*allocator);
    vx::Array<BlockPlacement> placed(*allocator);
    for (const ShaderTypeMember& m : *uniforms) vx::array::push_back(members, BlockMember{m.type, m.count});
    vx::array::resize(placed, members.size);
    b->size = gl_block_layout(members.data, members.size, placed.data);
    for (u32 i = 0; i < uniforms->size; ++i) {
      const ShaderTypeMember& m = (*uniforms)[i];
      if (placed[i].type == 0) {
        // Once for matching the type and once for sizing it.
        const u32 reported = (u32)material_input_type_from_name(hash32(m.type ? m.type : ""));
        log_bad_block_type(reported);
        log_bad_block_type(reported);
      }
      // A field of unknown type is kept with type 0, so that input_buffer_set_field finds it and
      // logs the bad type, not a missing field.
      GLInputField f;
      f.member = vexa::id32(m.name ? m.name : "");
      f.full_name = full_name_of(input_text, input_length, m.name ? m.name : "");
      f.type = placed[i].type;
      f.offset = placed[i].offset;
      f.count = (i32)m.count;
      vx::array::push_back(b->fields, f);
      vexa::log::trace(" - field `{}` in buffer @ {}\n", m.name ? m.name : "", f.offset);
    }
    if (b->size == 0) {
      discard();
      return;
    }
    b->stride = gl_block_stride(b->size, alignment > 0 ? alignment : 0);
    // Multiplied in 64 bits so that a large count cannot wrap: stride 256 and 8388608 elements
    // make 2147483648, one above the limit.
    const u64 total = (u64)b->stride * count;
    if (total > 0x7FFFFFFFull) {
      vexa::log::error("vexa / render / backend / error / gl / input buffer `{}` of {} elements is too large\n",
                       type_name, count);
      discard();
      return;
    }
    const GLenum target = block_target(*b);
    GLuint name = 0;
    glGenBuffers(1, &name);
    b->gl_name = name;
    glBindBuffer(target, name);
    glBufferData(target, (GLsizeiptr)total, nullptr, GL_DYNAMIC_DRAW);
    // Defaults: zero everywhere, the identity for matrices; bytes between fields stay unwritten.
    static const u8 kZero[64] = {};
    // A value's place is element * stride + offset + index * array stride: element 2, stride 256,
    // offset 16 and index 3 give 512 + 16 + 48 = 576.
    for (u32 e = 0; e < count; ++e)
      for (const GLInputField& f : b->fields) {
        if (f.type == 0) continue;
        const BlockTypeInfo info = gl_block_type_info(f.type);
        const u32 n = f.count > 0 ? (u32)f.count : 1;
        for (u32 j = 0; j < n; ++j)
          glBufferSubData(target, (GLintptr)((u64)e * b->stride + f.offset + (u64)j * info.array_stride),
                          info.size, f.type == 13 ? (const void*)kIdentity : (const void*)kZero);
      }
    vexa::log::trace(" - create {} {} size = {} full size = {}, total = {}, count = {}\n",
                     b->storage ? "SSBO" : "UBO", type_name, b->size, b->stride, total, count);
    glBindBuffer(target, 0);
  }
  b->handle = input_buffers.add(b);
  if (out) *out = b->handle;
}

void BackendGL::destroy_input_buffer(u32 buffer) {
  if (buffer == 0 || !input_buffers.valid(buffer)) return;
  GLInputBuffer* b = input_buffers.get(buffer);
  // gl_name 0xFFFFFFFF marks an input without a GL buffer.
  if (b->gl_name != 0xFFFFFFFFu) {
    const GLuint name = b->gl_name;
    glDeleteBuffers(1, &name);
  }
  input_buffers.remove(buffer);
  for (GLInputImage& image : b->image_inputs) allocator->deallocate(image.values);
  b->~GLInputBuffer();
  allocator->deallocate(b);
}

// The field is given by the id of its dotted full name. Uniform fields are searched first, then
// images; element matters for the uniform fields alone.
void BackendGL::input_buffer_set_field(u32 buffer, ID32 field, const void* value, u32 size, u32 element) {
  if (buffer == 0 || !input_buffers.valid(buffer) || !value) return;
  GLInputBuffer* b = input_buffers.get(buffer);
  for (const GLInputField& f : b->fields) {
    if (f.full_name != field) continue;
    if (f.type == 0) {
      log_bad_block_type(0);
      return;
    }
    if (element >= (u32)b->count || b->gl_name == 0xFFFFFFFFu) return;  // outside the buffer
    const BlockTypeInfo info = gl_block_type_info(f.type);
    const GLenum target = block_target(*b);
    const u32 n = f.count > 0 ? (u32)f.count : 1;
    // A value shorter than the field is written zero-filled to the field's size.
    const u64 total = (u64)n * info.size;
    std::vector<u8> padded;
    const u8* from = static_cast<const u8*>(value);
    // A float4[2] given 20 bytes gets 12 zero bytes at its end, which keeps the upload loop from
    // reading past the caller's data. Bytes beyond the field's size are ignored.
    if (size < total) {
      padded.assign((size_t)total, 0);
      std::memcpy(padded.data(), value, size);
      from = padded.data();
    }
    glBindBuffer(target, b->gl_name);
    // The source is packed, the block is not: three floats at source bytes 0, 4 and 8 go to 0, 16
    // and 32 from the field's start, hence one upload per entry.
    for (u32 j = 0; j < n; ++j)
      glBufferSubData(target, (GLintptr)(f.offset + (u64)element * b->stride + (u64)j * info.array_stride),
                      info.size, from + (u64)j * info.size);
    glBindBuffer(target, 0);
    return;
  }
  for (GLInputImage& image : b->image_inputs)
    if (image.full_name == field) {
      // A short value clears the rest: 12 bytes for an image array of 4 set the first binding and
      // zero the other 36 bytes. Nothing goes to GL here.
      const u64 n = size < (u64)image.bytes ? size : (u64)image.bytes;
      std::memcpy(image.values, value, (size_t)n);
      std::memset(reinterpret_cast<u8*>(image.values) + n, 0, (size_t)((u64)image.bytes - n));
      return;
    }
  const char* text = vexa::names::get(field);
  vexa::log::trace(
      "vexa / render / backend / input buffer failed to set field `{}`, can't find that field. in buffer = {}\n",
      text ? text : "<unknown>", buffer);
}

// Takes raw bytes already laid out as gl_block_layout places them. A negative element writes from
// the start and may run over several elements, whose blocks must then lie a stride apart.
void BackendGL::input_buffer_write(u32 buffer, const void* bytes, u32 size, i32 element) {
  if (buffer == 0 || !input_buffers.valid(buffer) || !bytes) return;
  GLInputBuffer* b = input_buffers.get(buffer);
  if (b->gl_name == 0xFFFFFFFFu) return;
  const u64 total = (u64)b->stride * (u64)b->count;
  u64 at = 0;
  u64 n = size;
  if (element >= 0) {
    at = (u64)element * b->stride;
    // A write to one element ends at its block size: with size 80 and stride 256, 100 bytes for
    // element 2 write 80 at byte 512 and leave the padding alone.
    if (n > (u64)b->size) n = (u64)b->size;
  }
  // Writes stay inside the buffer's storage.
  if (at >= total) return;
  if (n > total - at) n = total - at;
  const GLenum target = block_target(*b);
  glBindBuffer(target, b->gl_name);
  glBufferSubData(target, (GLintptr)at, (GLsizeiptr)n, bytes);
  glBindBuffer(target, 0);
}

}  // namespace vexa::render

// Vertex, index and input buffers of the OpenGL device, read back from GL.

#include "tests/render_gl/gl_fixture.h"

namespace gl_test {
namespace {

// Drives the device's buffer calls through handles and checks the results against bytes fetched
// back from GL. Each test calls start() first, since GL and the device must exist before a buffer
// can be made. For input buffers, type() describes a shader type as text, make_type() turns it
// into a ShaderType through a library, and the device lays a buffer out from it; contents() then
// fetches every element and f32_at() picks single floats out of those bytes.
class Buffers : public GLTest {
 protected:
  // A type `name` with the given members of kind `kind`.
  static vexa::pack::ShaderTypeText type(const char* name, std::vector<vexa::pack::ShaderTypeMemberText> members,
                                         bool storage = false, const char* kind = "Uniform") {
    vexa::pack::ShaderTypeText t;
    t.name = name;
    // The `buffer` attribute is what makes the device create a storage buffer; without it the
    // block is a uniform buffer.
    if (storage) t.attributes.push_back({"buffer", ""});
    t.kinds.push_back({hash32(kind), std::move(members)});
    return t;
  }
  // Null when the library could not be made. The returned type belongs to the library, so the
  // caller does not free it.
  const ShaderType* make_type(vexa::pack::ShaderTypeText t) {
    vexa::pack::ShaderLibraryText text;
    text.types.push_back(std::move(t));
    const ShaderLibrary* lib = library("types", text);
    return lib ? lib->types[0] : nullptr;
  }
  // Reads all elements, including the padding between them, so element e starts at e * stride.
  // Needs a real GL buffer, which an image-only input buffer does not have.
  std::vector<uint8_t> contents(const GLInputBuffer& b) {
    std::vector<uint8_t> bytes((size_t)b.stride * b.count);
    const GLenum target = b.storage ? GL_SHADER_STORAGE_BUFFER : GL_UNIFORM_BUFFER;
    glBindBuffer(target, b.gl_name);
    glGetBufferSubData(target, 0, (GLsizeiptr)bytes.size(), bytes.data());
    glBindBuffer(target, 0);
    return bytes;
  }
  static float f32_at(const std::vector<uint8_t>& b, size_t offset) {
    // Copied rather than cast, because the byte vector gives no promise of float alignment.
    float v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
  }
};

TEST_F(Buffers, VertexAndIndexBuffersShareOnePoolAndReadBack) {
  BackendGL& d = start();
  const float data[4] = {1, 2, 3, 4};
  u32 vb = 0, ib = 0, empty = 0;
  d.create_vertex_buffer(&vb, data, sizeof data);
  const uint16_t indices[3] = {0, 1, 2};
  d.create_index_buffer(&ib, indices, sizeof indices);
  d.create_vertex_buffer_empty(&empty);
  // The handles are crossed on purpose: with one pool, the vertex check accepts an index buffer's
  // handle and the other way round.
  EXPECT_TRUE(d.valid_vertex_buffer(ib));
  EXPECT_TRUE(d.valid_index_buffer(vb));
  EXPECT_FALSE(d.valid_vertex_buffer(0));
  EXPECT_EQ(d.vertex_buffer_get_size(vb), 16u);
  EXPECT_EQ(d.index_buffer_get_size(ib), 6u);
  // The empty vertex buffer counts too, so two vertex creates and one index create are plotted.
  EXPECT_EQ(vexa::plot::latest(hash32("render.vb.frame")), 2.0);
  EXPECT_EQ(vexa::plot::latest(hash32("render.ib.frame")), 1.0);

  const float more[3] = {7, 8, 9};
  d.vertex_buffer_update(vb, more, 8, 4, 4);  // two floats from more[1], at byte 4
  float back[4] = {};
  d.vertex_buffer_get_data(vb, back, 16, 0);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 8);
  EXPECT_EQ(back[2], 9);
  EXPECT_EQ(back[3], 4);
  const uint16_t other[2] = {5, 6};
  d.index_buffer_update(ib, other, 2, 2, 4);  // one index from other[1], at byte 4
  uint16_t ib_back[3] = {};
  d.index_buffer_get_data(ib, ib_back, 6, 0);
  EXPECT_EQ(ib_back[2], 6);

  // Replace may grow a buffer: this one was created empty and takes 8 floats, 32 bytes, so the
  // last float is at byte 28.
  const float bigger[8] = {1, 1, 1, 1, 1, 1, 1, 5};
  d.vertex_buffer_replace(empty, bigger, sizeof bigger);
  EXPECT_EQ(d.vertex_buffer_get_size(empty), 32u);
  float last = 0;
  d.vertex_buffer_get_data(empty, &last, 4, 28);
  EXPECT_EQ(last, 5);
  // Operations leave nothing bound.
  GLint bound = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);

  d.destroy_vertex_buffer(vb);
  EXPECT_FALSE(d.valid_vertex_buffer(vb));
  d.destroy_vertex_buffer(vb);  // a dead handle does nothing
  d.destroy_index_buffer(ib);
}

TEST_F(Buffers, InputBufferLaysOutStartsAtDefaultsAndSetsFields) {
  BackendGL& d = start();
  const ShaderType* t =
      make_type(type("Mat", {{"a", "float", 0, {}}, {"b", "float4", 0, {}}, {"c", "float2", 3, {}}, {"d", "mat4", 0, {}}}));
  ASSERT_NE(t, nullptr);
  u32 handle = 0;
  d.create_input_buffer(&handle, *t, id("mat"), 3);
  ASSERT_NE(handle, 0u);
  const GLInputBuffer& b = *d.input_buffers.get(handle);
  GLint alignment = 0;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  // `a` is at 0, `b` aligns to 16, `c` starts at 32 and its three entries take 16 bytes each, so
  // `d` starts at 80 and its 64 bytes end at 144.
  EXPECT_EQ(b.size, 144);
  EXPECT_EQ(b.stride, gl_block_stride(144, alignment));
  EXPECT_EQ(b.storage, 0u);
  ASSERT_EQ(b.fields.size, 4u);
  EXPECT_EQ(b.fields[2].offset, 32);
  EXPECT_EQ(b.fields[3].offset, 80);
  EXPECT_EQ(b.fields[3].full_name, hash32("mat.d"));

  // Zero everywhere but the identity matrices.
  std::vector<uint8_t> bytes = contents(b);
  for (int e = 0; e < 3; ++e) {
    const size_t base = (size_t)e * b.stride;
    EXPECT_EQ(f32_at(bytes, base + 0), 0.0f);
    // Bytes 80 and 140 are the first and last diagonal entries of `d`; byte 84 is off the
    // diagonal.
    EXPECT_EQ(f32_at(bytes, base + 80), 1.0f);
    EXPECT_EQ(f32_at(bytes, base + 84), 0.0f);
    EXPECT_EQ(f32_at(bytes, base + 80 + 60), 1.0f);
  }

  // A float2 array of 3 reads 24 packed bytes and writes them 16 apart.
  const float c[6] = {1, 2, 3, 4, 5, 6};
  d.input_buffer_set_field(handle, hash32("mat.c"), c, sizeof c, 1);
  bytes = contents(b);
  const size_t e1 = (size_t)b.stride;
  EXPECT_EQ(f32_at(bytes, e1 + 32), 1.0f);
  EXPECT_EQ(f32_at(bytes, e1 + 36), 2.0f);
  EXPECT_EQ(f32_at(bytes, e1 + 48), 3.0f);
  EXPECT_EQ(f32_at(bytes, e1 + 64), 5.0f);
  EXPECT_EQ(f32_at(bytes, 32), 0.0f);  // element 0 untouched

  // An element outside the buffer and an unknown name change nothing.
  d.input_buffer_set_field(handle, hash32("mat.c"), c, sizeof c, 3);
  d.input_buffer_set_field(handle, hash32("mat.nothing"), c, sizeof c, 0);
  EXPECT_EQ(contents(b), bytes);

  // A raw write of an element is cut to the element's size.
  std::vector<float> raw(250, 9.0f);
  d.input_buffer_write(handle, raw.data(), 1000, 2);
  bytes = contents(b);
  EXPECT_EQ(f32_at(bytes, 2 * (size_t)b.stride), 9.0f);
  EXPECT_EQ(f32_at(bytes, 2 * (size_t)b.stride + 140), 9.0f);
  // Byte 144 is padding only when the stride is larger. At a stride of exactly 144 this read would
  // run past the end of `bytes`, as element 2 is the last.
  if (b.stride > 144) {
    EXPECT_EQ(f32_at(bytes, 2 * (size_t)b.stride + 144), 0.0f);
  }
  // Element 1 still holds its earlier value, so the write to element 2 did not spill backwards.
  EXPECT_EQ(f32_at(bytes, (size_t)b.stride + 32), 1.0f);
  // A write from the start may not pass the buffer's end.
  std::vector<float> huge(4096, 3.0f);
  // Index -1 addresses the whole buffer from its start instead of one element.
  d.input_buffer_write(handle, huge.data(), 16384, -1);
  EXPECT_EQ(contents(b).size(), bytes.size());
  d.destroy_input_buffer(handle);
  EXPECT_FALSE(d.input_buffers.valid(handle));
}

TEST_F(Buffers, StorageImageOnlyAndFailingInputBuffers) {
  BackendGL& d = start();
  u32 ssbo = 0;
  d.create_input_buffer(&ssbo, *make_type(type("Out", {{"v", "uint4", 0, {}}}, true)), id("out"), 4);
  ASSERT_NE(ssbo, 0u);
  EXPECT_EQ(d.input_buffers.get(ssbo)->storage, 1u);
  GLint alignment = 0;
  glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &alignment);
  EXPECT_EQ(d.input_buffers.get(ssbo)->stride, gl_block_stride(16, alignment));

  u32 images = 0;
  d.create_input_buffer(&images, *make_type(type("Tex", {{"tex", "image2D", 2, {}}}, false, "ImageAndSampler")),
                        id("tex"), 1);
  ASSERT_NE(images, 0u);
  const GLInputBuffer& ib = *d.input_buffers.get(images);
  // A type with only images needs no GL buffer, and this value marks that; the bindings are kept
  // on the CPU in `image_inputs`.
  EXPECT_EQ(ib.gl_name, 0xFFFFFFFFu);
  ASSERT_EQ(ib.image_inputs.size, 1u);
  // Two array entries of 12 bytes each.
  EXPECT_EQ(ib.image_inputs[0].bytes, 24);
  const ImageBinding values[2] = {{5, 6, 1}, {7, 8, 1}};
  d.input_buffer_set_field(images, hash32("tex.tex"), values, sizeof values, 0);
  EXPECT_EQ(ib.image_inputs[0].values[1].image, 7u);

  // Starts nonzero so that the 0 below proves the failed create wrote the handle.
  u32 failed = 123;
  d.create_input_buffer(&failed, *make_type(type("Mat", {{"a", "float", 0, {}}})), hash32("never registered"), 1);
  EXPECT_EQ(failed, 0u);
  EXPECT_TRUE(logged("input buffer create failed, missing input name string? `Mat`"));
  failed = 123;
  // A float3 member is refused in a block, which fails the whole create; the message is expected
  // twice for this single call.
  d.create_input_buffer(&failed, *make_type(type("Bad", {{"a", "float3", 0, {}}})), id("bad"), 1);
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(count_logged("invalid material type for a block input offset! 0"), 2);
  d.destroy_input_buffer(ssbo);
  // `images` is left for shutdown to release.
}

}  // namespace
}  // namespace gl_test

// Material inputs and input buffers: input types, reading one compiled input,
// input buffers laid out from shader-library types, the rotating pools that
// hand out per-draw constants, and material input blocks (`VEXAMATb`).

#include <cstring>
#include <new>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::render {

// Maps the hash of a shader type's name to its input type. All seven image names, arrays and
// `imageStorage` included, fall into the single `image` type, so the dimension is lost here. A
// name outside the list, such as `float3`, gives `none`.
MaterialInputType material_input_type_from_name(ID32 type_name) {
  switch (type_name) {
    case hash32("bool"): return MaterialInputType::bool1;
    case hash32("bool2"): return MaterialInputType::bool2;
    case hash32("bool4"): return MaterialInputType::bool4;
    case hash32("int"): return MaterialInputType::int1;
    case hash32("int2"): return MaterialInputType::int2;
    case hash32("int4"): return MaterialInputType::int4;
    case hash32("uint"): return MaterialInputType::uint1;
    case hash32("uint2"): return MaterialInputType::uint2;
    case hash32("uint4"): return MaterialInputType::uint4;
    case hash32("float"): return MaterialInputType::float1;
    case hash32("float2"): return MaterialInputType::float2;
    case hash32("float4"): return MaterialInputType::float4;
    case hash32("mat4"): return MaterialInputType::mat4;
    case hash32("image1D"): case hash32("image2D"): case hash32("image3D"): case hash32("imageCube"):
    case hash32("image1DArray"): case hash32("image2DArray"): case hash32("imageStorage"):
      return MaterialInputType::image;
    default: return MaterialInputType::none;
  }
}

// Returns 0 for an unknown library, an input name with no registered string or a type the library
// lacks, logging which one failed. Callers such as `create_material_from_basis` store the result
// in a slice, where 0 stands for no buffer.
u32 create_input_buffer(Render* render, ID32 library, ID32 type, ID32 input_name, u32 count) {
  const ShaderLibrary* lib = get_library(render, library);
  if (!lib) {
    vexa::log::error("render / create_input_buffer / failed to find library requested!\n");
    return 0;
  }
  if (!vexa::names::get(input_name)) {
    vexa::log::error("render / create_input_buffer / failed to find input_name string for requested input buffer!\n");
    return 0;
  }
  const ShaderType* t = shader_library_type(lib, type);
  if (!t) {
    vexa::log::error("render / create_input_buffer / failed to find requested type name `{}` in library `{}`!\n",
                     vexa::names::get_or_unknown(type), vexa::names::get_or_unknown(library));
    return 0;
  }
  u32 buffer = 0;
  render->device->create_input_buffer(&buffer, *t, input_name, count);
  return buffer;
}

// A count of 0 marks a single value, not an empty one, so it still takes one element: element size
// 16 gives 16 bytes for count 0 or 1, and 48 for count 3. The cast comes before the multiplication
// so that the product is formed in 64 bits.
u64 material_input_bytes(const MaterialInput& input) {
  return (u64)input.element_size * (input.count ? input.count : 1);
}

void input_buffer_set_field(Render* render, u32 buffer, ID32 field, const void* value, u32 size, u32 element) {
  render->device->input_buffer_set_field(buffer, field, value, size, element);
}

void input_buffer_write(Render* render, u32 buffer, const void* bytes, u32 size, i32 element) {
  render->device->input_buffer_write(buffer, bytes, size, element);
}

// The library, type and input name are kept in the pool because `input_buffer_pool_next` needs
// them again whenever it has to add another buffer of the same layout.
InputBufferPool* input_buffer_pool_create(Render* render, ID32 library, ID32 type, ID32 input_name, u32 capacity,
                                          u32 binding) {
  vx::Allocator& a = *render->allocator;
  void* p = a.allocate(sizeof(InputBufferPool), alignof(InputBufferPool), __FILE__, "make_constants", __LINE__);
  auto* pool = new (p) InputBufferPool();
  pool->buffers = vx::Array<u32>(a);
  // Since the last element of a buffer is held back, a capacity of 1 would leave nothing to hand
  // out. The minimum of 2 gives one usable element per buffer.
  pool->capacity = capacity < 2 ? 2 : capacity;
  pool->binding = binding;
  pool->library = library;
  pool->type = type;
  pool->input_name = input_name;
  // The first buffer is made up front, because `input_buffer_pool_next` asserts that the list is
  // not empty and starts by indexing it.
  vx::array::push_back(pool->buffers, create_input_buffer(render, library, type, input_name, pool->capacity));
  return pool;
}

// Accepts null. The device buffers go first, while the pool's list of them still exists; then the
// destructor is called by hand, matching the placement new in `input_buffer_pool_create`.
void input_buffer_pool_destroy(Render* render, InputBufferPool* pool) {
  if (!pool) return;
  for (u32 buffer : pool->buffers) render->device->destroy_input_buffer(buffer);
  pool->~InputBufferPool();
  render->allocator->deallocate(pool);
}

// Writes the bytes into the next free element and returns where they went, so the caller gets a
// slice that is already filled. The element number belongs with the buffer: the same number comes
// up again in the next buffer.
InputBufferSlice input_buffer_pool_next(Render* render, InputBufferPool* pool, const void* bytes, u32 size) {
  VX_ASSERT_MSG(pool->buffers.size > 0, "buffer_count > 0");
  u32 element = pool->next_element;
  // With capacity 4, elements 0, 1 and 2 are handed out; at 3 the test 3 + 1 >= 4 holds, so the
  // pool moves to element 0 of the next buffer. A new buffer is created only when `current` has
  // passed the ones already held.
  if (element + 1 >= pool->capacity) {
    // The last element of each buffer is never handed out.
    pool->next_element = 0;
    element = 0;
    pool->current += 1;
    if (pool->current >= pool->buffers.size)
      vx::array::push_back(pool->buffers,
                           create_input_buffer(render, pool->library, pool->type, pool->input_name, pool->capacity));
  }
  const u32 buffer = pool->buffers[pool->current];
  render->device->input_buffer_write(buffer, bytes, size, (i32)element);
  pool->next_element = element + 1;
  return InputBufferSlice{buffer, pool->binding, element};
}

// Inputs hold raw pointers that their array does not free, so each owner calls this on its inputs
// before letting the array go. The allocator must be the one that supplied the data.
void free_material_input(vx::Allocator& a, MaterialInput& input) {
  a.deallocate(input.data);
  input.data = nullptr;
}

// On failure the reader is put back to where the input began and `input` is left untouched, so the
// caller has nothing to free for it. On success the caller owns `input.data`.
bool read_material_input(Render* render, vx::Allocator& a, ByteReader& r, MaterialInput& input) {
  const u64 start = r.offset;
  u32 name = 0, type = 0, count = 0;
  if (!r.read(name) || !r.read(type) || !r.read(count)) {
    r.offset = start;
    return false;
  }
  const i32 size = material_input_type_size((MaterialInputType)type);
  if (size == 0) {
    vexa::log::error("vexa / render / material input `{}` has the unknown type {}\n",
                     vexa::names::get_or_unknown(name), type);
    r.offset = start;
    return false;
  }
  const u64 elements = count ? count : 1;
  const u64 bytes = (u64)size * elements;
  // The product is 64-bit, so a huge count cannot wrap round and pass: 4 bytes times 0xFFFFFFFF
  // stays 17179869180 and is refused. The upper limit also keeps the cast to u32 in the allocation
  // below lossless.
  if (bytes > r.remaining() || bytes > 0x7FFFFFFFu) {
    r.offset = start;
    return false;
  }
  u8* data = (u8*)a.allocate((u32)bytes, 8, __FILE__, "read_material_input", __LINE__);
  if (!data) {
    r.offset = start;
    return false;
  }
  // Images are stored in the file as three words per element: the bind value, a sampler id and an
  // image id. The ids are turned into handles here, so the stored bytes differ from the file's,
  // unlike the plain copy used for other types.
  if ((MaterialInputType)type == MaterialInputType::image) {
    for (u64 e = 0; e < elements; ++e) {
      u32 words[3] = {};
      for (u32& w : words) r.read(w);
      ImageBinding binding{0, 0, words[0]};
      // Without a render there is nothing to look the sampler up in, so it stays 0.
      binding.sampler = render ? get_sampler(render, words[1]) : 0;
      // An image id of 0 means no image was named and is not an error. An id that is not loaded is
      // logged and leaves the image at 0, but the input still counts as read.
      if (words[2] != 0) {
        if (vexa::assets::has_image(words[2])) {
          binding.image = vexa::assets::get_image(words[2]);
        } else {
          vexa::log::error("vexa / render / material input `{}` names the image {} that is not loaded\n",
                           vexa::names::get_or_unknown(name), words[2]);
        }
      }
      std::memcpy(data + e * sizeof(ImageBinding), &binding, sizeof binding);
    }
  } else {
    r.bytes(data, bytes);
  }
  input.name = name;
  input.type = (MaterialInputType)type;
  input.element_size = size;
  input.count = count;
  input.data = data;
  return true;
}

// Parses the whole block before building anything, so damage at a later input leaves no
// half-defined block behind. The layout is the magic, three length-prefixed names, a signed count,
// then the inputs.
bool define_material_input_block(Render* render, ID32 id, const u8* bytes, u64 length) {
  // The length is tested before the comparison, which reads 8 bytes.
  if (!bytes || length < 8 || std::memcmp(bytes, "VEXAMATb", 8) != 0) {
    vexa::log::error("vexa / render / material input block `{}` has no `VEXAMATb` magic\n",
                     vexa::names::get_or_unknown(id));
    return false;
  }
  vx::Allocator& a = *render->allocator;
  ByteReader r(bytes, length);
  r.skip(8);
  ID32 names[3] = {};
  for (ID32& n : names) {
    u32 len = 0;
    char* text = r.read(len) ? r.string(a, len, 4) : nullptr;
    if (!text) {
      vexa::log::error("vexa / render / material input block `{}` is damaged: a name runs past its end\n",
                       vexa::names::get_or_unknown(id));
      return false;
    }
    // Only the hash is kept, so the text is released at once. The order matters: the names become
    // the block's type, library and input name below.
    n = vexa::id32(text, len);
    a.deallocate(text);
  }
  i32 count = 0;
  if (!r.read(count)) {
    vexa::log::error("vexa / render / material input block `{}` is damaged: no input count\n",
                     vexa::names::get_or_unknown(id));
    return false;
  }
  vx::Array<MaterialInput> inputs(a);
  // The count is signed, so a negative one runs no iterations and the block is defined with no
  // inputs.
  for (i32 i = 0; i < count; ++i) {
    MaterialInput input{};
    if (!read_material_input(render, a, r, input)) {
      vexa::log::error("vexa / render / material input block `{}` is damaged at input {} of {}; it was not defined\n",
                       vexa::names::get_or_unknown(id), i, count);
      for (MaterialInput& in : inputs) free_material_input(a, in);
      return false;
    }
    // The test comes after the read, so surplus inputs are still parsed and damage among them
    // still rejects the block.
    if (inputs.size == kMaterialInputs) {
      vexa::log::error("vexa / render / material input block `{}` has more than {} inputs; the rest are dropped\n",
                       vexa::names::get_or_unknown(id), kMaterialInputs);
      free_material_input(a, input);
      continue;
    }
    vx::array::push_back(inputs, input);
  }
  // Checked before the block and its buffer are made, so that a full pool leaves only the inputs
  // to release.
  if (!pool_has_room(render->_mat_blocks.can_add(), "material input block")) {
    for (MaterialInput& input : inputs) free_material_input(a, input);
    return false;
  }
  void* p = a.allocate(sizeof(MaterialInputBlock), alignof(MaterialInputBlock), __FILE__,
                       "define_material_input_block", __LINE__);
  auto* block = new (p) MaterialInputBlock();
  block->id = id;
  block->type = names[0];
  block->library = names[1];
  block->input_name = names[2];
  // The array is moved, not copied, so the data pointers pass to the block and have a single
  // owner.
  block->inputs = static_cast<vx::Array<MaterialInput>&&>(inputs);
  block->buffer = create_input_buffer(render, block->library, block->type, block->input_name, 1);
  // The buffer was made with one element, so every field goes to element 0.
  for (const MaterialInput& in : block->inputs) input_buffer_set_field(render, block->buffer, in.name, in.data, (u32)material_input_bytes(in), 0);
  const u32 handle = render->_mat_blocks.add(block);
  vx::hash::set(render->_mat_block_ids, id, handle);
  vexa::log::info("vexa / render / material input block `{}`: {} inputs\n", vexa::names::get_or_unknown(id),
                  block->inputs.size);
  return true;
}

// Gives 0 when the id was never defined.
u32 get_material_input_block(Render* render, ID32 id) { return vx::hash::get(render->_mat_block_ids, id, 0u); }

// Returns a pointer into the block's own array, or null for a stale handle or an unknown name,
// without logging either. The first match wins if a name occurs twice.
MaterialInput* material_input_block_get_input(Render* render, u32 block, ID32 name) {
  if (!render->_mat_blocks.valid(block)) return nullptr;
  MaterialInputBlock* b = render->_mat_blocks.get(block);
  for (MaterialInput& in : b->inputs)
    if (in.name == name) return &in;
  return nullptr;
}

}  // namespace vexa::render

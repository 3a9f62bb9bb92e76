// Materials and material instances: a material is a basis plus its own copy
// of every basis input and its own input buffers for the blocks no shared
// block serves. Made from a basis, cloned, fed values and images, loaded from
// `VEXAMATI` files and destroyed. A stale handle is logged and refused.

#include <cstring>
#include <new>

#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::render {

namespace {

// Shared gate for the functions that take a material handle: it gives the pointer or logs `what`
// with the handle and returns null. A null render is refused as well, so callers need only test
// the result.
Material* live(Render* render, u32 material, const char* what) {
  if (render && render->_materials.valid(material)) return render->_materials.get(material);
  vexa::log::error("vexa / render / material / {}: {} is not a live material\n", what, material);
  return nullptr;
}


// The buffer that holds an input's field: the block type the basis maps the
// name to, then the first input buffer of that type.
u32 input_buffer_of(const MaterialBasis* basis, const Material* mat, ID32 name) {
  const ID32 type = vx::hash::get(basis->field_blocks, name, 0u);
  if (!type) return 0;
  for (u32 i = 0; i < mat->input_buffer_info.size; ++i)
    if (mat->input_buffer_info[i].block_type == type) return mat->input_buffers[i].buffer;
  return 0;
}

// The format string is chosen at run time, hence `fmt::runtime`. Its placeholders are filled in
// the order buffer, shared flag, input name, type, library.
void log_buffer(const char* text, u32 buffer, const InputBufferInfo& info) {
  vexa::log::trace(fmt::runtime(text), buffer, info.shared, vexa::names::get_or_unknown(info.block_name),
                   vexa::names::get_or_unknown(info.block_type), vexa::names::get_or_unknown(info.library));
}

}  // namespace

// Copies the basis's buffer lists first, then its inputs, because each input looks up its buffer
// in the finished list. Returns 0 if the basis is not live or the pool is full, both tested before
// anything is allocated.
u32 create_material_from_basis(Render* render, u32 basis_handle) {
  if (basis_handle == 0 || !render->_bases.valid(basis_handle)) {
    vexa::log::error("vexa / render / material / no basis {} to make a material from\n", basis_handle);
    return 0;
  }
  if (!pool_has_room(render->_materials.can_add(), "material")) return 0;
  const MaterialBasis* basis = render->_bases.get(basis_handle);
  vx::Allocator& a = *render->allocator;
  void* p = a.allocate(sizeof(Material), alignof(Material), __FILE__, "create_material_from_basis", __LINE__);
  auto* mat = new (p) Material();
  mat->basis = basis_handle;
  mat->inputs = vx::Array<MaterialInput>(a);
  mat->input_buffers = vx::Array<InputBufferSlice>(a);
  mat->input_buffer_info = vx::Array<InputBufferInfo>(a);
  vx::array::copy(mat->input_buffers, basis->input_buffers);
  vx::array::copy(mat->input_buffer_info, basis->input_buffer_info);
  for (u32 i = 0; i < mat->input_buffers.size; ++i) {
    InputBufferSlice& slice = mat->input_buffers[i];
    const InputBufferInfo& info = mat->input_buffer_info[i];
    // Shared slots keep the handle copied from the basis. A slot that is not shared and still 0
    // gets a buffer made for this material, with one element.
    if (!info.shared && slice.buffer == 0)
      slice.buffer = create_input_buffer(render, info.library, info.block_type, info.block_name, 1);
    log_buffer("found input buffer on material `{}` shared? `{}` input `{}` type `{}` lib `{}`\n", slice.buffer, info);
  }
  for (const MaterialInput& def : basis->inputs) {
    // This copies the struct, pointer included, so until the next allocation `in.data` still
    // points at the basis's bytes. The material needs its own, since setting a value overwrites
    // them and destroying the material frees them.
    MaterialInput in = def;
    const u64 n = material_input_bytes(def);
    in.data = (u8*)a.allocate((u32)n, 8, __FILE__, "create_material_from_basis", __LINE__);
    std::memcpy(in.data, def.data, n);
    in.buffer = input_buffer_of(basis, mat, in.name);
    // An input with a buffer has its default uploaded right away. `sampled_images` counts only
    // image inputs that have no buffer, and counts an image array as one.
    if (in.buffer) input_buffer_set_field(render, in.buffer, in.name, in.data, (u32)material_input_bytes(in), 0);
    else if (in.type == MaterialInputType::image) ++mat->sampled_images;
    vx::array::push_back(mat->inputs, in);
  }
  return render->_materials.add(mat);
}

// Same as `create_material_from_basis`, but starts from the basis id; a lookup result of 0 means
// the id is not defined.
u32 create_material(Render* render, ID32 basis_id) {
  const u32 basis = get_material_basis(render, basis_id);
  if (!basis) {
    vexa::log::error("vexa / render / material / basis `{}` is not defined\n", vexa::names::get_or_unknown(basis_id));
    return 0;
  }
  return create_material_from_basis(render, basis);
}

// Builds a fresh material from the same basis, then overwrites its defaults with the source's
// current values. The copy therefore has its own input data, and changing one material's stored
// bytes leaves the other's alone.
u32 material_clone(Render* render, u32 material) {
  const Material* src = live(render, material, "clone");
  if (!src) return 0;
  const u32 copy = create_material_from_basis(render, src->basis);
  if (!copy) return 0;
  src = render->_materials.get(material);  // the pool may have grown
  Material* dst = render->_materials.get(copy);
  dst->source_id = src->source_id;
  // Inputs are paired by index, not by name. That works because both lists were filled from the
  // same basis in the same order.
  for (u32 i = 0; i < dst->inputs.size && i < src->inputs.size; ++i) {
    MaterialInput& in = dst->inputs[i];
    const u64 n = material_input_bytes(in);
    const u64 m = material_input_bytes(src->inputs[i]);
    // Copies the smaller of the two sizes, so neither allocation is overrun if they ever differ.
    std::memcpy(in.data, src->inputs[i].data, n < m ? n : m);
    // Creation already uploaded the basis default, so the copied value has to be sent again.
    if (in.buffer) input_buffer_set_field(render, in.buffer, in.name, in.data, (u32)material_input_bytes(in), 0);
  }
  return copy;
}

bool valid_material(Render* render, u32 material) { return render && render->_materials.valid(material); }

// The handle is removed last, after the buffers, the input data and the object itself have gone.
// Pointers from `material_get_input` are dead after this call.
bool destroy_material(Render* render, u32 material) {
  Material* mat = live(render, material, "destroy");
  if (!mat) return false;
  for (u32 i = 0; i < mat->input_buffers.size; ++i) {
    const InputBufferInfo& info = mat->input_buffer_info[i];
    // Shared buffers are not the material's to destroy; other users may still hold them.
    if (info.shared) continue;
    log_buffer("destroy input buffer on material `{}` shared? `{}` input `{}` type `{}` lib `{}`\n",
               mat->input_buffers[i].buffer, info);
    render->device->destroy_input_buffer(mat->input_buffers[i].buffer);
  }
  vx::Allocator& a = *render->allocator;
  for (MaterialInput& in : mat->inputs) free_material_input(a, in);
  mat->~Material();
  a.deallocate(mat);
  render->_materials.remove(material);
  return true;
}

// Returns a pointer to the material's own input, or null. A stale handle is logged, while an
// unknown name is not, which leaves the caller to decide whether that is worth reporting. Writing
// through the pointer changes only the stored bytes; the buffer needs an `input_buffer_set_field`
// call too.
MaterialInput* material_get_input(Render* render, u32 material, ID32 name) {
  Material* mat = live(render, material, "get input");
  if (!mat) return nullptr;
  for (MaterialInput& in : mat->inputs)
    if (in.name == name) return &in;
  return nullptr;
}

// Works for a stale handle as well: the basis id then stays 0 and the message is still written.
void material_report_missing_input(Render* render, u32 material, ID32 name) {
  ID32 basis_id = 0;
  if (render->_materials.valid(material)) {
    const u32 basis = render->_materials.get(material)->basis;
    if (render->_bases.valid(basis)) basis_id = render->_bases.get(basis)->id;
  }
  vexa::log::error("tried to set missing input `{}` ({}) in mat {} of type `{}` ({})\n",
                   vexa::names::get_or_unknown(name), name, material, vexa::names::get_or_unknown(basis_id), basis_id);
}

// Replaces the whole input, not one element, so `elements` must cover all of it: an input of 3
// elements of 16 bytes reads 48 bytes. `element_size` is compared with the size of a single
// element. `silent` hides only the report of a missing name; a stale handle or a wrong size is
// still logged.
bool material_set_input_bytes(Render* render, u32 material, ID32 name, const void* elements, u32 element_size,
                              bool silent) {
  if (!live(render, material, "set input")) return false;
  MaterialInput* in = material_get_input(render, material, name);
  if (!in) {
    if (!silent) material_report_missing_input(render, material, name);
    return false;
  }
  if (!elements || (u32)in->element_size != element_size) {
    vexa::log::error("vexa / render / material / input `{}` holds elements of {} bytes, not {}\n",
                     vexa::names::get_or_unknown(name), in->element_size, element_size);
    return false;
  }
  std::memcpy(in->data, elements, material_input_bytes(*in));
  // The stored bytes and the buffer are kept in step: after each change the full value is
  // uploaded, provided the input lives in a buffer.
  if (in->buffer) input_buffer_set_field(render, in->buffer, in->name, in->data, (u32)material_input_bytes(*in), 0);
  return true;
}

// Sets the first element only; the others in an image array keep their bindings, as does the
// element's sampler. Image 0 is refused, so this cannot be used to clear an input. A missing name
// returns false without a message.
bool material_set_input_image(Render* render, u32 material, ID32 name, u32 image) {
  if (!live(render, material, "set input image")) return false;
  if (image == 0) {
    vexa::log::error("vexa / render / material / input `{}` cannot take image 0\n", vexa::names::get_or_unknown(name));
    return false;
  }
  MaterialInput* in = material_get_input(render, material, name);
  if (!in) return false;
  if (in->type != MaterialInputType::image) {
    vexa::log::error("vexa / render / material / input `{}` is not an image input\n", vexa::names::get_or_unknown(name));
    return false;
  }
  ImageBinding* element = reinterpret_cast<ImageBinding*>(in->data);
  element->image = image;
  // An element bound 0 is one the device skips; an element given an image is
  // meant to be sampled, so it is bound from now on (a bind value from the
  // basis default or the file stays).
  if (element->bind == 0) element->bind = 1;
  if (in->buffer) input_buffer_set_field(render, in->buffer, in->name, in->data, (u32)material_input_bytes(*in), 0);
  return true;
}

// Reads the first element's image. The handle is tested with `valid_material` first, so a stale
// one gives 0 without the log line that `live` would write.
u32 material_get_input_image(Render* render, u32 material, ID32 name) {
  if (!valid_material(render, material)) return 0;
  const MaterialInput* in = material_get_input(render, material, name);
  if (!in || in->type != MaterialInputType::image) return 0;
  return reinterpret_cast<const ImageBinding*>(in->data)->image;
}

bool material_set_stencil_references(Render* render, u32 material, u32 first, u32 second) {
  Material* mat = live(render, material, "set stencil references");
  if (!mat) return false;
  mat->stencil_refs[0] = first;
  mat->stencil_refs[1] = second;
  return true;
}

bool material_set_source_id(Render* render, u32 material, u32 id) {
  Material* mat = live(render, material, "set source id");
  if (!mat) return false;
  mat->source_id = id;
  return true;
}

// A result of 0 can mean either a stale handle, which is logged, or a material whose source id is
// 0.
u32 material_get_source_id(Render* render, u32 material) {
  Material* mat = live(render, material, "get source id");
  return mat ? mat->source_id : 0;
}

u32 load_material_instance(Render* render, const u8* bytes, u64 length) {
  // 28 is the fixed header: 8 bytes of magic and five 4-byte fields. With that much present the
  // five reads below cannot run out of data, so their results are not tested.
  if (!bytes || length < 28 || std::memcmp(bytes, "VEXAMATI", 8) != 0) {
    vexa::log::error("vexa / render / material instance has no `VEXAMATI` magic or is truncated\n");
    return 0;
  }
  ByteReader r(bytes, length);
  r.skip(8);
  u32 basis_id = 0, source_id = 0, first = 0, second = 0;
  i32 count = 0;
  r.read(basis_id);
  r.read(source_id);
  r.read(first);
  r.read(second);
  r.read(count);
  // Read every value first: a damaged file makes no material.
  vx::Allocator& a = *render->allocator;
  vx::Array<MaterialInput> values(a);
  // Releases the bytes behind every value read so far. Each return after the first successful read
  // has to go through it, because the array does not free them itself.
  auto drop = [&] {
    for (MaterialInput& v : values) free_material_input(a, v);
  };
  for (i32 i = 0; i < count; ++i) {
    MaterialInput v{};
    if (!read_material_input(render, a, r, v)) {
      vexa::log::error("vexa / render / material instance {} is damaged at value {} of {}; no material was made\n",
                       source_id, i, count);
      drop();
      return 0;
    }
    vx::array::push_back(values, v);
  }
  // Creation fills all inputs with the basis defaults, so an input the file does not mention keeps
  // its default.
  const u32 material = create_material(render, basis_id);
  if (!material) {
    drop();
    return 0;
  }
  Material* mat = render->_materials.get(material);
  mat->stencil_refs[0] = first;
  mat->stencil_refs[1] = second;
  mat->source_id = source_id;
  for (const MaterialInput& v : values) {
    MaterialInput* in = material_get_input(render, material, v.name);
    // A value whose name the basis no longer has, or never had, is skipped without a message; only
    // a type mismatch is logged. Neither stops the load.
    if (!in) continue;
    if (in->type != v.type) {
      vexa::log::error("vexa / render / material instance {}: value `{}` does not match the input's type; ignored\n",
                       source_id, vexa::names::get_or_unknown(v.name));
      continue;
    }
    const u64 have = material_input_bytes(*in), given = material_input_bytes(v);
    // Lengths may differ even when types match. If the input holds 4 elements of 16 bytes and the
    // file gives 2, the first 32 bytes are replaced and the other 32 keep the default; surplus
    // elements in the file are ignored.
    std::memcpy(in->data, v.data, have < given ? have : given);
    if (in->buffer) input_buffer_set_field(render, in->buffer, in->name, in->data, (u32)material_input_bytes(*in), 0);
  }
  // The values were copied into the material's own storage, so the file's copies can go.
  drop();
  return material;
}

}  // namespace vexa::render

// "vexa: render": the `Material` class (material bases defined from a flat
// description list, materials made, cloned and given input values) and the
// `MaterialInputBlock` class (named shared input sets with their own input
// buffer). Description lists are checked against the counts they announce
// before anything is read, and input values are read completely before any
// of them is stored, so a wrong element leaves the input as it was.
#include <cstdio>
#include <cstring>

#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::script::render {

namespace {

namespace r = vexa::render;
using vexa::ID32;
using r::MaterialInputType;

// As in the image bindings, these texts serve both the strict handle reader and the liveness
// checks that follow it.
constexpr const char* kBadMaterial = "invalid material";
constexpr const char* kBadBlock = "invalid material input block";
constexpr int64_t kU32Max = 0xFFFFFFFFll;

// Elements one value of a type takes in a definition list (0 outside 1..14).
uint32_t definition_elements(MaterialInputType type) {
  // These numbers must equal the count of `next()` calls that `read_definition_input` makes per
  // value, as its bounds check relies on them. An image takes three elements (bind value, image,
  // sampler name), a mat4 a single Floats, and an int4 input of 3 values 12 elements.
  switch (type) {
    case MaterialInputType::bool1: case MaterialInputType::int1: case MaterialInputType::uint1:
    case MaterialInputType::float1: case MaterialInputType::mat4: return 1;
    case MaterialInputType::bool2: case MaterialInputType::int2: case MaterialInputType::uint2:
    case MaterialInputType::float2: return 2;
    case MaterialInputType::image: return 3;
    case MaterialInputType::bool4: case MaterialInputType::int4: case MaterialInputType::uint4:
    case MaterialInputType::float4: return 4;
    default: return 0;
  }
}

// Components of a vector type and how each is stored.
enum class Component { boolean, integer, unsigned_integer, real };
// For the vector types the result must agree with `definition_elements`. A mat4 or an image gives
// 0 here, so callers handle those two types before they ask for components.
uint32_t components(MaterialInputType type, Component& kind) {
  switch (type) {
    case MaterialInputType::bool1: kind = Component::boolean; return 1;
    case MaterialInputType::bool2: kind = Component::boolean; return 2;
    case MaterialInputType::bool4: kind = Component::boolean; return 4;
    case MaterialInputType::int1: kind = Component::integer; return 1;
    case MaterialInputType::int2: kind = Component::integer; return 2;
    case MaterialInputType::int4: kind = Component::integer; return 4;
    case MaterialInputType::uint1: kind = Component::unsigned_integer; return 1;
    case MaterialInputType::uint2: kind = Component::unsigned_integer; return 2;
    case MaterialInputType::uint4: kind = Component::unsigned_integer; return 4;
    case MaterialInputType::float1: kind = Component::real; return 1;
    case MaterialInputType::float2: kind = Component::real; return 2;
    case MaterialInputType::float4: kind = Component::real; return 4;
    default: kind = Component::real; return 0;
  }
}

// Every kind takes exactly four bytes, booleans included, which are stored as a 32-bit 0 or 1.
// `memcpy` is used because `at` points into raw bytes that hold no typed object yet.
void store_component(Component kind, Value v, uint8_t* at) {
  switch (kind) {
    case Component::boolean: {
      const uint32_t b = is_true(v) ? 1 : 0;
      std::memcpy(at, &b, 4);
      break;
    }
    case Component::integer: {
      const int32_t i = (int32_t)int_of(v, INT32_MIN, INT32_MAX);
      std::memcpy(at, &i, 4);
      break;
    }
    case Component::unsigned_integer: {
      const uint32_t u = u32_of(v);
      std::memcpy(at, &u, 4);
      break;
    }
    case Component::real: {
      const float f = f32_of(v);
      std::memcpy(at, &f, 4);
      break;
    }
  }
}

// --- definitions ----------------------------------------------------------------------------

constexpr uint32_t kFixedElements = 46;

// A cursor over the elements of a definition list. `e` points into the list's own storage, so the
// list must neither grow nor be collected while the reader is in use.
struct DescReader {
  WrenVM* vm;
  Render* render;
  const Value* e;
  uint32_t count;
  uint32_t at = 0;
  // Tells whether n more elements remain and aborts the fiber if not. With 50 elements and `at` at
  // 46, a need of 4 passes and a need of 5 fails. The cursor does not move.
  bool need(uint32_t n) {
    if (at + n <= count) return true;
    abort_fiberf(vm, "the material definition ends at element %u, its counts need more", count);
    return false;
  }
  // Takes one element without a bounds check. A successful `need`, or the check on an input's
  // announced values, has to cover every call.
  Value next() { return e[at++]; }
};

// A value that is no string, or an empty one, becomes id 0, so a definition can leave a stage out.
ID32 stage_id(Value v) {
  if (!IS_STRING(v) || AS_STRING(v)->length == 0) return 0;
  return name_id(v);
}

// One input of a definition into `input` (data from the renderer's allocator).
bool read_definition_input(DescReader& in, r::MaterialInput& input) {
  // Name, type and count make up the fixed head of an input; its values follow directly.
  if (!in.need(3)) return false;
  input.name = name_id(in.next());
  const int64_t type = int_of(in.next(), 0, 255);
  // A type outside 1 to 14 becomes `none`, for which `definition_elements` gives 0, and the method
  // then returns before it allocates anything.
  input.type = (type >= 1 && type <= 14) ? (MaterialInputType)type : MaterialInputType::none;
  input.count = u32_of(in.next());
  input.element_size = r::material_input_type_size(input.type);
  const uint32_t per_value = definition_elements(input.type);
  if (per_value == 0) return true;  // an unknown type reads no values
  // A count of 0 means a single value that is not an array, so one value is still read.
  // `input.count` keeps its 0, which is what is_input_array later tests.
  const uint64_t values = input.count ? input.count : 1;
  // The sum is done in 64 bits because the count comes from the script and could wrap a 32-bit
  // product. Three int2 values starting at element 49 need 49 + 6 = 55 elements. Testing this
  // before the allocation keeps a short list from asking for a huge block.
  if ((uint64_t)in.at + values * per_value > in.count) {
    abort_fiberf(in.vm, "material input `%s` announces %llu values, the definition holds fewer",
                 vexa::names::get_or_unknown(input.name), (unsigned long long)values);
    return false;
  }
  vx::Allocator& a = *in.render->allocator;
  const uint64_t bytes = values * (uint64_t)input.element_size;
  // The allocator is given a 32-bit size, so a larger total must be refused before the cast below
  // would cut it.
  if (bytes > 0xFFFFFFFFull) {
    abort_fiberf(in.vm, "material input `%s` is too large", vexa::names::get_or_unknown(input.name));
    return false;
  }
  // The block is owned by `input` from here on. `material_define` gives it back through
  // `free_material_desc`, also when a later input fails.
  input.data = static_cast<uint8_t*>(a.allocate((uint32_t)bytes, 16, __FILE__, "material input", __LINE__));
  std::memset(input.data, 0, (size_t)bytes);
  for (uint64_t k = 0; k < values; ++k) {
    uint8_t* at = input.data + k * (uint64_t)input.element_size;
    if (input.type == MaterialInputType::mat4) {
      FloatsView m{};
      const Value v = in.next();
      // A value that is no Floats of 16 leaves the identity.
      static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      // The identity is written first and replaced only if the element is a Floats of 16 or more,
      // of which the first 16 count. `set_material_input` is stricter and aborts on the same
      // value.
      std::memcpy(at, kIdentity, 64);
      in.vm->apiStack[0] = v;  // the Floats reader works on slots; slot 0 is ours until the result
      if (floats_view(in.vm, 0, m) && m.size >= 16) std::memcpy(at, m.data, 64);
    } else if (input.type == MaterialInputType::image) {
      // The list gives bind value, image and sampler name in this order, while the struct has its
      // own layout. `set_material_input` patches the stored bytes with the image at offset 0 and
      // the bind value at offset 8, so a change of `ImageBinding` must be followed there.
      r::ImageBinding binding;
      binding.bind = (uint32_t)int_of(in.next(), INT32_MIN, INT32_MAX);
      binding.image = u32_of(in.next());
      binding.sampler = r::get_sampler(in.render, name_id(in.next()));
      std::memcpy(at, &binding, sizeof binding);
    } else {
      Component kind;
      const uint32_t n = components(input.type, kind);
      // Components are packed four bytes apart, so an int4 fills offsets 0, 4, 8 and 12 of its
      // element.
      for (uint32_t c = 0; c < n; ++c) store_component(kind, in.next(), at + 4 * c);
    }
  }
  return true;
}

// Slot 1 holds the name and slot 2 the list. The first 46 elements are read by index; then the
// cursor takes the parts of varying length in a fixed order: layers, inputs, shared blocks, layer
// variants. Whoever builds the list must keep that order, as nothing in it marks where a part
// begins.
void material_define(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  ObjList* list = list_at_least(vm, 2, kFixedElements, "a material definition");
  if (!list) return;
  // The list stays reachable through slot 2 while it is read.
  DescReader in{vm, render, list->elements.data, (uint32_t)list->elements.count};
  const Value* e = in.e;
  r::MaterialBasisDesc desc;
  // Indexes 0 to 45 need no further checks, because `list_at_least` already demanded that many
  // elements.
  desc.vertex_format = name_id(e[0]);
  desc.vertex = {stage_id(e[1]), stage_id(e[2])};
  desc.fragment = {stage_id(e[3]), stage_id(e[4])};
  desc.geometry = {stage_id(e[5]), stage_id(e[6])};
  r::DepthStencilState& ds = desc.depth_stencil;
  ds.polygon_offset = is_true(e[7]) ? 1 : 0;
  ds.offset_units = f32_of(e[8]);
  ds.offset_factor = f32_of(e[9]);
  ds.depth_test = is_true(e[10]);
  ds.depth_write = is_true(e[11]);
  ds.depth_compare = byte_of(e[12]);
  ds.stencil_test = is_true(e[13]);
  // Reads the seven elements of one stencil face from index `s` on: 14 to 20 for the back, 21 to
  // 27 for the front, which leaves 28 as the next field.
  auto face = [&](uint32_t s, r::StencilFace& f) {
    f.fail_op = byte_of(e[s]);
    f.depth_fail_op = byte_of(e[s + 1]);
    f.pass_op = byte_of(e[s + 2]);
    f.compare = byte_of(e[s + 3]);
    f.compare_mask = u32_of(e[s + 4]);
    f.write_mask = u32_of(e[s + 5]);
    f.reference = u32_of(e[s + 6]);
    // `kStencilUnset` is a marker and not a usable reference, so a definition that carries this
    // value gets 0 instead.
    if (f.reference == r::kStencilUnset) f.reference = 0;
  };
  face(14, ds.stencil_back);
  face(21, ds.stencil_front);
  desc.color_mask = byte_of(e[28]);
  desc.blend = is_true(e[29]);
  desc.alpha_op = byte_of(e[30]);
  desc.color_op = byte_of(e[31]);
  // Mind the order of these four: colour source, alpha source, alpha destination, colour
  // destination. The two colour factors are not next to each other.
  desc.color_src = byte_of(e[32]);
  desc.alpha_src = byte_of(e[33]);
  desc.alpha_dst = byte_of(e[34]);
  desc.color_dst = byte_of(e[35]);
  for (int i = 0; i < 4; ++i) desc.blend_constant[i] = f32_of(e[36 + i]);
  desc.cull = byte_of(e[40]);
  desc.front_face = byte_of(e[41]);
  const uint32_t layers = byte_of(e[42]);
  const uint32_t inputs = byte_of(e[43]);
  const uint32_t blocks = byte_of(e[44]);
  const uint32_t variants = byte_of(e[45]);
  // The loops below index the arrays of `desc` with no check of their own, so the counts have to
  // be held to the limits first.
  if (layers > r::kMaxLayers || inputs > r::kMaterialInputs || blocks > r::kMaxSharedBlocks ||
      variants > r::kMaxLayerBases) {
    abort_fiberf(vm, "a material definition holds at most %u layers, %u inputs, %u blocks and %u variants",
                 r::kMaxLayers, r::kMaterialInputs, r::kMaxSharedBlocks, r::kMaxLayerBases);
    return;
  }
  in.at = kFixedElements;
  // Returning directly is fine up to this point, since no input has allocated its data yet. After
  // the input loop every path has to reach `free_material_desc`.
  if (!in.need(layers)) return;
  for (uint32_t i = 0; i < layers; ++i) desc.layers[i] = hashed_id(in.next());
  desc.layer_count = layers;
  // The values of a mat4 input are read through slot 0; the receiver there is put back after.
  const Value receiver = vm->apiStack[0];
  bool ok = true;
  for (uint32_t i = 0; i < inputs && ok; ++i) {
    ok = read_definition_input(in, desc.inputs[i]);
    // The input is counted even if reading it failed, so that data it had already allocated is
    // covered by the clean-up.
    desc.input_count = i + 1;
  }
  // Slot 0 is restored after success and failure alike, before any later step can depend on the
  // receiver.
  vm->apiStack[0] = receiver;
  // `ok` is tested first so that a failed input does not cause a second abort. Each variant takes
  // two elements, a layer and a basis: 2 blocks and 3 variants need 2 + 6 = 8.
  if (ok && in.need(blocks + 2 * variants)) {
    for (uint32_t i = 0; i < blocks; ++i)
      desc.shared_blocks[i] = r::get_material_input_block(render, hashed_id(in.next()));
    // The blocks were resolved to handles just now; the definition does not keep their names.
    desc.shared_block_count = blocks;
    for (uint32_t i = 0; i < variants; ++i) {
      desc.layer_bases[i].layer = name_id(in.next());
      desc.layer_bases[i].basis = name_id(in.next());
    }
    desc.layer_basis_count = variants;
    // An enumeration out of range is the script's mistake; what else the
    // renderer refuses (a missing library or function) it logs, without
    // failing the script.
    r::BasisFieldProblem bad;
    if (!r::material_desc_enums_valid(desc, &bad))
      abort_fiberf(vm, "a material definition's `%s` is %u, not 0 to %u", bad.field, bad.value, bad.largest);
    else
      r::define_material(render, slot_name_id(vm, 1), desc);
  }
  // Reached after success, a failed input, a list that ends early and an enumeration out of range,
  // so the input data of `desc` is released in all four cases.
  r::free_material_desc(*render->allocator, desc);
}

void material_undefine(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const ID32 id = slot_hashed_id(vm, 1);
  // Undefining a basis that does not exist is a script error, unlike destroying an atlas twice,
  // which passes silently.
  if (!r::has_material_basis(render, id)) {
    const Value v = vm->apiStack[1];
    abort_fiberf(vm, "the material basis `%s` is not defined", IS_STRING(v) ? AS_STRING(v)->value : "");
    return;
  }
  r::undefine_material(render, id);
}

// --- input values ------------------------------------------------------------------------------

}  // namespace

// Sets an input's values from the List in slot 3; false after an abort, the
// input then unchanged. `write_buffer` also writes the input's own buffer.
bool set_material_input(WrenVM* vm, Render* render, r::MaterialInput& input, bool write_buffer) {
  // A count of 0 still wants one value, so `wanted` is at least 1.
  const uint32_t wanted = input.count ? input.count : 1;
  ObjList* list = list_of(vm, 3);
  const uint32_t got = list ? (uint32_t)list->elements.count : 0;
  // A missing List counts as 0 values and fails here, which is why `list` can be used below
  // without a null test. Values beyond `wanted` are ignored.
  if (got < wanted) {
    vexa::log::error("material input `{}` is expecting at least {} values, but got {} instead?\n",
                     vexa::names::get_or_unknown(input.name), wanted, got);
    abort_fiber(vm, "set input value mismatch");
    return false;
  }
  // All offsets below are multiples of `element_size`, and the writes depend on the type. The two
  // must agree, and there must be storage, before anything is copied.
  if (input.element_size != r::material_input_type_size(input.type) || input.element_size == 0 || !input.data) {
    abort_fiberf(vm, "material input `%s` holds values of %d bytes, not of its type",
                 vexa::names::get_or_unknown(input.name), input.element_size);
    return false;
  }
  const uint64_t bytes = (uint64_t)wanted * (uint64_t)input.element_size;
  vx::Array<uint8_t> values(*render->allocator);
  vx::array::resize(values, (uint32_t)bytes);
  // The scratch copy starts from the current bytes, not from zeros, because an image element is
  // only partly overwritten and its sampler has to survive.
  std::memcpy(values.data, input.data, (size_t)bytes);
  for (uint32_t k = 0; k < wanted; ++k) {
    const Value v = list->elements.data[k];
    uint8_t* at = values.data + (uint64_t)k * (uint64_t)input.element_size;
    if (input.type == MaterialInputType::mat4) {
      FloatsView m{};
      // The callers' arguments end at slot 3, so slot 4 has to be made before it can lend its
      // place to the Floats reader. Growing the stack may move it; `vm->apiStack` is therefore
      // read again afterwards.
      wrenEnsureSlots(vm, 5);
      vm->apiStack[4] = v;
      if (!floats_view(vm, 4, m) || m.size < 16) {
        abort_fiber(vm, "expected a Floats of 16 floats!");
        return false;
      }
      std::memcpy(at, m.data, 64);
    } else if (input.type == MaterialInputType::image) {
      const uint32_t image = u32_of(v);
      std::memcpy(at, &image, 4);  // the image; its sampler and integer stay
      // An element given an image is one the device binds (as with the
      // renderer's image setter): a bind value of 0 becomes 1.
      uint32_t bind = 0;
      std::memcpy(&bind, at + 8, 4);
      // Example: image 7 set on an element with bind value 0 stores bind value 1. Setting image 0
      // leaves the bind value alone, and so does any bind value that is already non-zero.
      if (image != 0 && bind == 0) {
        bind = 1;
        std::memcpy(at + 8, &bind, 4);
      }
    } else {
      Component kind;
      const uint32_t n = components(input.type, kind);
      // A one-component type takes the bare value from the list. Wider types expect a nested list
      // per value, so a float2 array of 3 is a list of three lists.
      if (n == 1) {
        store_component(kind, v, at);
        continue;
      }
      if (!IS_LIST(v)) {
        abort_fiber(vm, "expected a list!");
        return false;
      }
      const ObjList* items = AS_LIST(v);
      // Surplus items are allowed and ignored; only a list that is too short is refused.
      if ((uint32_t)items->elements.count < n) {
        vexa::log::error("expected at least {} items in list, got {}\n", n, items->elements.count);
        abort_fiber(vm, "expected a list with the right amount!");
        return false;
      }
      for (uint32_t c = 0; c < n; ++c) store_component(kind, items->elements.data[c], at + 4 * c);
    }
  }
  // The live input changes only here, after every value has been read. An abort in the loop leaves
  // just the scratch copy, which its destructor releases.
  std::memcpy(input.data, values.data, (size_t)bytes);
  // Block inputs come in with `write_buffer` false, as `block_set` writes to the buffer of the
  // block and not to one of the input.
  if (write_buffer && input.buffer)
    r::input_buffer_set_field(render, input.buffer, input.name, input.data, (uint32_t)bytes, 0);
  return true;
}

namespace {

// A material argument: tag 6 or 0. `live` refuses 0 and dead materials; otherwise
// 0 passes and only a dead non-zero material is refused.
HandleRead read_material(WrenVM* vm, Render* render, int slot, bool live) {
  HandleRead h = read_handle_strict_or_0(vm, slot, HandleTag::mat, kBadMaterial);
  // Handle 0 passes when `live` is false, so those callers must deal with material 0 themselves,
  // mostly by way of `material_input`.
  if (h.ok && (live || h.handle != 0) && !r::valid_material(render, h.handle)) {
    abort_fiber(vm, kBadMaterial);
    h.ok = false;
  }
  return h;
}

void material_create(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const ID32 id = slot_hashed_id(vm, 1);
  // The basis is checked first so that the script is told which name is missing, instead of only
  // that no material could be made.
  if (!r::has_material_basis(render, id)) {
    const Value v = vm->apiStack[1];
    abort_fiberf(vm, "cannot find material basis with id `%s`", IS_STRING(v) ? AS_STRING(v)->value : "");
    return;
  }
  set_made_handle_slot(vm, HandleTag::mat, r::create_material(render, id), "a material");
}

void material_destroy(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead m = read_material(vm, render, 1, true);
  if (!m.ok) return;
  r::destroy_material(render, m.handle);
}

void material_valid(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // `read_material` is not used here because it aborts on a dead material, and that is the very
  // case this query has to answer with false.
  const HandleRead m = read_handle_strict_or_0(vm, 1, HandleTag::mat, kBadMaterial);
  if (!m.ok) return;
  wrenSetSlotBool(vm, 0, r::valid_material(render, m.handle));
}

void material_clone(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // The strict reader is used directly so that a dead material, or 0, is reported with the message
  // that belongs to clone.
  const HandleRead m = read_handle_strict_or_0(vm, 1, HandleTag::mat, kBadMaterial);
  if (!m.ok) return;
  if (!r::valid_material(render, m.handle)) {
    abort_fiber(vm, "invalid material passed to clone");
    return;
  }
  set_made_handle_slot(vm, HandleTag::mat, r::material_clone(render, m.handle), "a material");
}

// The input of a live material (null for material 0 or no such input).
r::MaterialInput* material_input(Render* render, uint32_t material, ID32 name) {
  // The pointer leads to the material's own input, not to a copy. `material_set_input` changes the
  // material through it.
  return material ? r::material_get_input(render, material, name) : nullptr;
}

void material_set_input(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead m = read_material(vm, render, 1, false);
  if (!m.ok) return;
  r::MaterialInput* input = material_input(render, m.handle, slot_name_id(vm, 2));
  // Material 0 or a name the material lacks is passed over without an error. `block_set` logs the
  // same situation.
  if (!input) return;
  set_material_input(vm, render, *input, true);
}

void material_has_input(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead m = read_material(vm, render, 1, false);
  if (!m.ok) return;
  wrenSetSlotBool(vm, 0, material_input(render, m.handle, slot_hashed_id(vm, 2)) != nullptr);
}

void material_is_input_array(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead m = read_material(vm, render, 1, false);
  if (!m.ok) return;
  const r::MaterialInput* input = material_input(render, m.handle, slot_hashed_id(vm, 2));
  // Material 0 ends here as well, since `material_input` returns null for it.
  if (!input) {
    abort_fiber(vm, "input not found in material");
    return;
  }
  // An array of length 1 has count 1 and answers true; only a count of 0 marks a single value.
  wrenSetSlotBool(vm, 0, input->count != 0);
}

void material_get_input_image(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead m = read_material(vm, render, 1, false);
  if (!m.ok) return;
  // For material 0 the renderer is not asked and the script gets image handle 0.
  const uint32_t image = m.handle ? r::material_get_input_image(render, m.handle, slot_hashed_id(vm, 2)) : 0;
  set_handle_slot(vm, 0, HandleTag::image, image);
}

void material_get_source_id(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead m = read_material(vm, render, 1, true);
  if (!m.ok) return;
  wrenSetSlotDouble(vm, 0, r::material_get_source_id(render, m.handle));
}

void material_set_source_id(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead m = read_material(vm, render, 1, true);
  if (!m.ok) return;
  // The script sets the source id as a name and gets it back from get_source_id as a number.
  r::material_set_source_id(render, m.handle, slot_name_id(vm, 2));
}

void material_set_stencil_references(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead m = read_material(vm, render, 1, true);
  if (!m.ok) return;
  int64_t first = 0, second = 0;
  // Both references are checked before the renderer is called, so a bad second value does not
  // leave the first one changed.
  if (!slot_int(vm, 2, 0, kU32Max, "stencil reference", first) ||
      !slot_int(vm, 3, 0, kU32Max, "stencil reference", second))
    return;
  r::material_set_stencil_references(render, m.handle, (u32)first, (u32)second);
}

// As in the other tables, the underscores give the number of arguments: set_input_ takes three, so
// `set_material_input` finds its List in slot 3. The set_ entry of `kBlock` has to keep the same
// layout, because it shares that function.
const MethodEntry kMaterial[] = {
    {"define_(_,_)", material_define},
    {"undefine(_)", material_undefine},
    {"create(_)", material_create},
    {"destroy(_)", material_destroy},
    {"valid(_)", material_valid},
    {"clone(_)", material_clone},
    {"set_input_(_,_,_)", material_set_input},
    {"has_input(_,_)", material_has_input},
    {"is_input_array(_,_)", material_is_input_array},
    {"get_input_image(_,_)", material_get_input_image},
    {"get_source_id(_)", material_get_source_id},
    {"set_source_id(_,_)", material_set_source_id},
    {"set_stencil_references(_,_,_)", material_set_stencil_references},
};

// --- material input blocks ------------------------------------------------------------------

HandleRead read_block(WrenVM* vm, Render* render, int slot, bool live) {
  HandleRead h = read_handle_strict_or_0(vm, slot, HandleTag::mat_block, kBadBlock);
  // The same rule as in `read_material`: 0 passes unless `live` is set, and a dead non-zero block
  // is refused either way.
  if (h.ok && (live || h.handle != 0) && !render->_mat_blocks.valid(h.handle)) {
    abort_fiber(vm, kBadBlock);
    h.ok = false;
  }
  return h;
}

r::MaterialInput* block_input(Render* render, uint32_t block, ID32 name) {
  // Block 0 gives null, so a non-null result also proves to the caller that its handle is not 0.
  return block ? r::material_input_block_get_input(render, block, name) : nullptr;
}

void block_create(WrenVM* vm) {
  // Blocks come from compiled block files; the texts are only recorded.
  for (int slot = 1; slot <= 3; ++slot) slot_name_id(vm, slot);
}

void block_get_defined(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const uint32_t block = r::get_material_input_block(render, slot_name_id(vm, 1));
  // An unknown name yields a script null and not a handle of 0, so a script can test the result
  // directly.
  if (block) {
    set_handle_slot(vm, 0, HandleTag::mat_block, block);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

void block_has_input(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_block(vm, render, 1, false);
  if (!b.ok) return;
  wrenSetSlotBool(vm, 0, block_input(render, b.handle, slot_hashed_id(vm, 2)) != nullptr);
}

void block_is_input_array(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_block(vm, render, 1, false);
  if (!b.ok) return;
  const r::MaterialInput* input = block_input(render, b.handle, slot_hashed_id(vm, 2));
  // Block 0 and an unknown name both arrive here as a null input and get the same message.
  if (!input) {
    abort_fiber(vm, "input not found in material block");
    return;
  }
  wrenSetSlotBool(vm, 0, input->count != 0);
}

void block_set(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_block(vm, render, 1, false);
  if (!b.ok) return;
  const ID32 name = slot_name_id(vm, 2);
  // This is recorded as a log line without an abort when it fails, so a script keeps running after
  // setting an input the block does not have.
  r::MaterialInput* input = block_input(render, b.handle, name);
  if (!input) {
    vexa::log::error("vexa / render / material input block / set failed to find input named `{}`\n",
                     vexa::names::get_or_unknown(name));
    return;
  }
  // The values are stored in the block's input first and then sent to its buffer. After an abort
  // nothing is sent, so input and buffer stay in step.
  if (!set_material_input(vm, render, *input, false)) return;
  // The handle is known to be alive from `read_block` and non-zero because an input was found, so
  // the block can be dereferenced without a test.
  const r::MaterialInputBlock* block = render->_mat_blocks.get(b.handle);
  // The whole input is written from offset 0, even if the script changed a single element of an
  // array.
  r::input_buffer_set_field(render, block->buffer, input->name, input->data,
                            (uint32_t)r::material_input_bytes(*input), 0);
}

void block_set_floats(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // `live` is true here because the block is dereferenced below without the input lookup that
  // would catch handle 0.
  const HandleRead b = read_block(vm, render, 1, true);
  if (!b.ok) return;
  FloatsView data{};
  if (!floats_view(vm, 3, data)) {
    abort_fiber(vm, "set_floats expects a Floats");
    return;
  }
  // The backend takes no more than the field holds and zero-fills a shorter value.
  const r::MaterialInputBlock* block = render->_mat_blocks.get(b.handle);
  // The size is in bytes, four per float, so 16 floats are passed as 64. The data goes straight to
  // the buffer; the values kept in the block's `MaterialInput` are not updated.
  r::input_buffer_set_field(render, block->buffer, slot_hashed_id(vm, 2), data.data, data.size * 4u, 0);
}

void block_set_bytes(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead b = read_block(vm, render, 1, true);
  if (!b.ok) return;
  BytesView data{};
  if (!bytes_view(vm, 3, data)) {
    abort_fiber(vm, "set_bytes expects a Bytes");
    return;
  }
  const r::MaterialInputBlock* block = render->_mat_blocks.get(b.handle);
  // A length beyond 32 bits is capped and not cut, since a cast alone would turn 0x100000004 bytes
  // into 4.
  const uint32_t size = data.length > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)data.length;
  // As in `block_set_floats`, only the buffer is written, and no type or element count is checked
  // against the input here.
  r::input_buffer_set_field(render, block->buffer, slot_hashed_id(vm, 2), data.data, size, 0);
}

// The set_ entry goes through the checked, typed path of `set_material_input`, while set_floats
// and set_bytes hand raw data to the buffer.
const MethodEntry kBlock[] = {
    {"create(_,_,_,_)", block_create},
    {"get_defined(_)", block_get_defined},
    {"has_input(_,_)", block_has_input},
    {"is_input_array(_,_)", block_is_input_array},
    {"set_(_,_,_)", block_set},
    {"set_floats(_,_,_)", block_set_floats},
    {"set_bytes(_,_,_)", block_set_bytes},
};

}  // namespace

// The lookup compares against the signatures in the table, so a script-side declaration must match
// an entry exactly, trailing underscores included.
WrenForeignMethodFn bind_material(const char* signature) {
  return find_method(kMaterial, (int)(sizeof kMaterial / sizeof kMaterial[0]), signature);
}

WrenForeignMethodFn bind_material_input_block(const char* signature) {
  return find_method(kBlock, (int)(sizeof kBlock / sizeof kBlock[0]), signature);
}

}  // namespace vexa::script::render

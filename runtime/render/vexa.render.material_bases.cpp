// Material bases: reading `VEXAMATB` files into descriptions, defining a basis
// from a description (its inputs from the shader functions' input blocks,
// defaults, input-buffer bindings, render state and depth-stencil state),
// undefining it, and rebuilding render states when a library is reloaded.
// A basis whose library, language, functions, vertex format or shared blocks
// are missing is not defined at all.

#include <cstring>
#include <new>

#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.settings.h"

namespace vexa::render {

namespace {

constexpr ID32 kTypeDraw = hash32("Draw");
constexpr ID32 kTypeView = hash32("View");
constexpr ID32 kTypeFrame = hash32("Frame");
// define_material counts upward from this number: the first buffer block of a basis that is not an
// engine block gets binding 3, the next one 4.
constexpr u32 kFirstMaterialBinding = 3;

// Both passes over the blocks in define_material skip these types, so they add no inputs to a
// basis and take no material binding.
bool engine_block(ID32 type) { return type == kTypeDraw || type == kTypeView || type == kTypeFrame; }

// The result is used as a format string at run time with the block's type as its one argument, so
// each message must keep exactly one pair of braces.
const char* kind_message(ID32 kind) {
  switch (kind) {
    case kKindUniform: return " - get Uniforms {}\n";
    case kKindImage: return " - get Image {}\n";
    case kKindImageAndSampler: return " - get ImageAndSampler {}\n";
    default: return " - get ImageStorage {}\n";
  }
}

// The device has the last word: with `dx12` or `vulkan` the backend setting is overridden, and it
// counts only for other devices. The settings are read anew for each basis, and the result is the
// key into a library's backends.
ID32 shader_language() {
  ID32 language = hash32(vexa::settings::get_string(hash32("engine.render.shaders.backend"), "glsl.330"));
  const ID32 device = hash32(vexa::settings::get_string(hash32("engine.render.device"), "opengl"));
  if (device == hash32("dx12")) language = kLanguageHlsl50;
  if (device == hash32("vulkan")) language = kLanguageGlsl450Vulkan;
  return language;
}

// The low byte of a u32 count, read as signed: 0 or less is none.
u32 byte_count(u32 word) {
  // A word of 0x105 gives 5, while 0xFF reads as -1 and gives 0. No list can therefore be longer
  // than 127 entries.
  const i8 n = (i8)(u8)(word & 0xFFu);
  return n > 0 ? (u32)n : 0;
}

// Always returns false, so a loader can log and leave in one statement.
bool refuse_file(ID32 id, const char* why) {
  vexa::log::error("vexa / render / material basis `{}` is damaged: {}; it was not defined\n",
                   vexa::names::get_or_unknown(id), why);
  return false;
}

// Turns one shader field into an input with its own zeroed memory. A field that fails a check is
// logged and left out, and the basis is still defined without it.
void add_input(Render* render, MaterialBasis* basis, ID32 basis_id, const ShaderField& field) {
  vx::Allocator& a = *render->allocator;
  const MaterialInputType type = material_input_type_from_name(hash32(field.type));
  const i32 size = material_input_type_size(type);
  if (size == 0) {
    vexa::log::error("vexa / render / material / input `{}` of basis `{}` has the unknown type `{}`; it is skipped\n",
                     field.name, vexa::names::get_or_unknown(basis_id), field.type);
    return;
  }
  // Names are compared across all blocks and both stages, so the first field met wins, and vertex
  // blocks are walked first. The warning comes even when the two types agree.
  for (const MaterialInput& in : basis->inputs)
    if (in.name == field.name_id) {
      vexa::log::warn(
          "vexa / render / material / duplicate input name when defining `{}`. The input name `{}` appears twice, "
          "only the first is valid. This can happens e.g when a vertex shader references an input field that the "
          "fragment stage references under another input type.\n",
          vexa::names::get_or_unknown(basis_id), field.name);
      return;
    }
  // The capacity is tested after the duplicate check, so a repeated name in a full basis is
  // reported as a repeat and not as an overflow.
  if (basis->inputs.size >= kMaterialInputs) {
    vexa::log::error("vexa / render / material / basis `{}` has more than {} inputs; `{}` is dropped\n",
                     vexa::names::get_or_unknown(basis_id), kMaterialInputs, field.name);
    return;
  }
  // A count of 0 stands for a single value and takes the memory of one element. The stored input
  // keeps the 0.
  const u32 elements = field.count ? field.count : 1;
  // The limit is 16 MiB and is inclusive: 262144 matrices of 64 bytes just fit, one more is
  // refused. The product is taken in 64 bits, so the 32-bit one in the allocation below cannot
  // wrap.
  if ((u64)size * elements > (16u << 20)) {
    vexa::log::error("vexa / render / material / input `{}` of basis `{}` is too large; it is skipped\n", field.name,
                     vexa::names::get_or_unknown(basis_id));
    return;
  }
  u8* data = (u8*)a.allocate((u32)size * elements, 8, __FILE__, "operator()", __LINE__);
  std::memset(data, 0, (size_t)size * elements);
  // Matrices start as identity instead of zero. Each takes 64 bytes, and floats 0, 5, 10 and 15
  // are its diagonal; element 1 starts at byte 64.
  if (type == MaterialInputType::mat4)
    for (u32 e = 0; e < elements; ++e) {
      f32* m = (f32*)(data + (u64)e * 64);
      m[0] = m[5] = m[10] = m[15] = 1.0f;
    }
  // The basis owns `data` from here on, and free_basis gives it back.
  vx::array::push_back(basis->inputs, MaterialInput{field.name_id, 0, type, size, field.count, data});
  vexa::log::debug(" - add material input {}\n", field.name);
}

void free_basis(Render* render, MaterialBasis* basis) {
  vx::Allocator& a = *render->allocator;
  // The input data is released one by one before the destructor runs, since the pointers are lost
  // with the array. The pool and the id table still name the basis here; undefine_material clears
  // them.
  for (MaterialInput& in : basis->inputs) free_material_input(a, in);
  basis->~MaterialBasis();
  a.deallocate(basis);
}

}  // namespace

// The struct copy at first shares the data pointers of the source, then each non-null one is
// replaced by an allocation of its own. The result must be released with free_material_desc on the
// same allocator. The input count must not exceed kMaterialInputs.
MaterialBasisDesc copy_material_desc(vx::Allocator& a, const MaterialBasisDesc& desc) {
  MaterialBasisDesc copy = desc;
  for (u32 i = 0; i < copy.input_count; ++i) {
    MaterialInput& in = copy.inputs[i];
    if (!in.data) continue;
    // The size follows the rule of add_input: a count of 0 still holds one element.
    const u32 n = (u32)in.element_size * (in.count ? in.count : 1);
    u8* data = (u8*)a.allocate(n, 8, __FILE__, "copy_material_desc", __LINE__);
    std::memcpy(data, desc.inputs[i].data, n);
    in.data = data;
  }
  return copy;
}

void free_material_desc(vx::Allocator& a, MaterialBasisDesc& desc) {
  for (u32 i = 0; i < desc.input_count && i < kMaterialInputs; ++i) free_material_input(a, desc.inputs[i]);
  // With the count at 0, a second call on the same description frees nothing.
  desc.input_count = 0;
}

// On success the description owns its input data, and the caller has to call free_material_desc.
// On failure the inputs stored so far are already released. `desc` is overwritten at the start, so
// it must not own any data when it is passed in.
bool read_material_basis(Render* render, const u8* bytes, u64 length, MaterialBasisDesc& desc) {
  desc = MaterialBasisDesc{};
  // 192 bytes are the magic and 46 words of 4 bytes, so the loop that fills `w` cannot run short.
  // The lists after them are checked read by read.
  if (!bytes || length < 192 || std::memcmp(bytes, "VEXAMATB", 8) != 0) return false;
  vx::Allocator& a = *render->allocator;
  ByteReader r(bytes, length);
  r.skip(8);
  u32 w[46] = {};
  for (u32& v : w) r.read(v);  // the fixed part: 184 bytes after the magic
  // Copies the bits rather than converting the number: the word 0x3F800000 becomes 1.0.
  auto f32_of = [](u32 v) { f32 f; std::memcpy(&f, &v, 4); return f; };
  desc.vertex_format = w[0];
  desc.vertex = {w[1], w[2]};
  desc.fragment = {w[3], w[4]};
  desc.geometry = {w[5], w[6]};
  DepthStencilState& ds = desc.depth_stencil;
  ds.polygon_offset = w[7];
  ds.offset_units = f32_of(w[8]);
  ds.offset_factor = f32_of(w[9]);
  ds.depth_test = (u8)w[10];
  ds.depth_write = (u8)w[11];
  ds.depth_compare = (u8)w[12];
  ds.stencil_test = (u8)w[13];
  // The file stores the back face first, in words 14 to 20, then the front face in words 21 to 27.
  // Each has seven words, the first four of them cut to a byte.
  StencilFace* faces[2] = {&ds.stencil_back, &ds.stencil_front};
  for (int f = 0; f < 2; ++f) {
    const u32* s = &w[14 + f * 7];
    *faces[f] = StencilFace{(u8)s[0], (u8)s[1], (u8)s[2], (u8)s[3], s[4], s[5], s[6]};
  }
  desc.color_mask = (u8)w[28];
  desc.blend = (u8)w[29];
  desc.alpha_op = (u8)w[30];
  desc.color_op = (u8)w[31];
  // The factors stand in the file as color source, alpha source, alpha destination, color
  // destination. This differs from the order in BlendState, so neither can be copied over the
  // other as a block.
  desc.color_src = (u8)w[32];
  desc.alpha_src = (u8)w[33];
  desc.alpha_dst = (u8)w[34];
  desc.color_dst = (u8)w[35];
  for (int i = 0; i < 4; ++i) desc.blend_constant[i] = f32_of(w[36 + i]);
  desc.cull = (u8)w[40];
  desc.front_face = (u8)w[41];
  // The last four fixed words hold the lengths of the lists that follow, in this same order.
  const u32 layers = byte_count(w[42]), inputs = byte_count(w[43]), blocks = byte_count(w[44]),
            overrides = byte_count(w[45]);

  bool clamped = false;
  // Entries past the capacity are still read, because the next list starts only after the last of
  // them. This holds for all four lists.
  for (u32 i = 0; i < layers; ++i) {
    u32 layer = 0;
    // Nothing needs freeing here: the inputs, which are the part that owns memory, come after the
    // layers.
    if (!r.read(layer)) return false;
    if (i < kMaxLayers) desc.layers[desc.layer_count++] = layer;
    else clamped = true;
  }
  for (u32 i = 0; i < inputs; ++i) {
    MaterialInput in{};
    if (!read_material_input(render, a, r, in)) {
      free_material_desc(a, desc);
      return false;
    }
    // An input that does not fit has been read with its data, so it is freed at once instead of
    // being stored.
    if (desc.input_count < kMaterialInputs) desc.inputs[desc.input_count++] = in;
    else free_material_input(a, in), clamped = true;
  }
  for (u32 i = 0; i < blocks; ++i) {
    u32 block_id = 0;
    if (!r.read(block_id)) {
      free_material_desc(a, desc);
      return false;
    }
    if (desc.shared_block_count < kMaxSharedBlocks)
      desc.shared_blocks[desc.shared_block_count++] = get_material_input_block(render, block_id);
    else clamped = true;
  }
  // Each override is a pair of words, the layer and then the basis to use for it.
  for (u32 i = 0; i < overrides; ++i) {
    LayerBasis lb{};
    if (!r.read(lb.layer) || !r.read(lb.basis)) {
      free_material_desc(a, desc);
      return false;
    }
    if (desc.layer_basis_count < kMaxLayerBases) desc.layer_bases[desc.layer_basis_count++] = lb;
    else clamped = true;
  }
  // A list that was too long does not fail the file: it is cut, reported once for all lists
  // together, and the description is still good to use.
  if (clamped)
    vexa::log::error("vexa / render / material basis lists longer than {} layers, {} inputs, {} blocks or {} layer "
                     "overrides are cut to those sizes\n",
                     kMaxLayers, kMaterialInputs, kMaxSharedBlocks, kMaxLayerBases);
  return true;
}

bool load_material_basis(Render* render, ID32 id, const u8* bytes, u64 length) {
  MaterialBasisDesc desc;
  // The magic is tested here as well so that the log can tell a wrong file from a short one. A
  // file with the right magic but fewer than 192 bytes gets the second message.
  if (!bytes || length < 8 || std::memcmp(bytes, "VEXAMATB", 8) != 0)
    return refuse_file(id, "missing bytes or no `VEXAMATB` magic");
  if (!read_material_basis(render, bytes, length, desc)) return refuse_file(id, "a record runs past its end");
  const bool ok = define_material(render, id, desc);
  // define_material copies the default values into the basis's own memory, so the description's
  // data is released whether or not the basis was defined.
  free_material_desc(*render->allocator, desc);
  return ok;
}

// Stops at the first value past its range and describes it in `out`, which may be null when the
// caller wants only the answer. The table order decides which of several bad fields is named, and
// the names are literals that outlive the call.
bool material_desc_enums_valid(const MaterialBasisDesc& desc, BasisFieldProblem* out) {
  // These are the largest accepted values, not counts: a compare of 7 passes and 8 is refused.
  constexpr u32 kCompare = 7, kStencilOp = 7, kBlendOp = 4, kBlendFactor = 14, kCull = 2, kFrontFace = 1;
  const DepthStencilState& ds = desc.depth_stencil;
  const struct {
    const char* field;
    u8 value;
    u32 largest;
  } fields[] = {
      {"depth_compare", ds.depth_compare, kCompare},
      {"stencil_back.fail_op", ds.stencil_back.fail_op, kStencilOp},
      {"stencil_back.depth_fail_op", ds.stencil_back.depth_fail_op, kStencilOp},
      {"stencil_back.pass_op", ds.stencil_back.pass_op, kStencilOp},
      {"stencil_back.compare", ds.stencil_back.compare, kCompare},
      {"stencil_front.fail_op", ds.stencil_front.fail_op, kStencilOp},
      {"stencil_front.depth_fail_op", ds.stencil_front.depth_fail_op, kStencilOp},
      {"stencil_front.pass_op", ds.stencil_front.pass_op, kStencilOp},
      {"stencil_front.compare", ds.stencil_front.compare, kCompare},
      {"alpha_op", desc.alpha_op, kBlendOp},
      {"color_op", desc.color_op, kBlendOp},
      {"color_src", desc.color_src, kBlendFactor},
      {"alpha_src", desc.alpha_src, kBlendFactor},
      {"alpha_dst", desc.alpha_dst, kBlendFactor},
      {"color_dst", desc.color_dst, kBlendFactor},
      {"cull", desc.cull, kCull},
      {"front_face", desc.front_face, kFrontFace},
  };
  for (const auto& f : fields) {
    if (f.value <= f.largest) continue;
    if (out) *out = BasisFieldProblem{f.field, f.value, f.largest};
    return false;
  }
  return true;
}

// Works in three stages: check everything the description names, collect the distinct input
// blocks, then build and register the basis. All refusals lie in the first two stages, before the
// first allocation, so they return without any cleanup. The description stays the caller's.
bool define_material(Render* render, ID32 id, const MaterialBasisDesc& desc) {
  const char* id_text = vexa::names::get_or_unknown(id);
  if (id == 0) {
    vexa::log::error("vexa / render / material / a basis needs a name\n");
    return false;
  }
  // The replay maps each enumeration through a table: a value past it is refused here.
  BasisFieldProblem bad;
  if (!material_desc_enums_valid(desc, &bad)) {
    vexa::log::error("vexa / render / material / basis `{}` has `{}` = {}, which is not 0 to {}; it was not defined\n",
                     id_text, bad.field, bad.value, bad.largest);
    return false;
  }
  // An existing basis is never replaced: undefine_material has to come first.
  if (has_material_basis(render, id)) {
    vexa::log::error("vexa / render / material / basis `{}` is already defined\n", id_text);
    return false;
  }
  // Everything the basis needs must exist before anything is made.
  const ShaderLibrary* libs[3] = {nullptr, nullptr, nullptr};
  const ShaderFunctionRef refs[3] = {desc.vertex, desc.fragment, desc.geometry};
  for (int i = 0; i < 3; ++i) {
    // Library 0 means the stage is not given. For the geometry stage this is allowed; a vertex or
    // fragment stage without a library is refused in the next loop, where it has no backend.
    if (refs[i].library == 0) continue;
    libs[i] = get_library(render, refs[i].library);
    if (!libs[i]) {
      vexa::log::error("vexa / render / material / basis `{}` needs the shader library `{}`, which is not defined\n",
                       id_text, vexa::names::get_or_unknown(refs[i].library));
      return false;
    }
  }
  const ID32 language = shader_language();
  const char* stage_names[2] = {"vertex", "fragment"};
  const ShaderFunction* fns[2] = {nullptr, nullptr};
  // Only the vertex and fragment functions are looked up here, in the backend of the current
  // language. Of the geometry stage, only the library has been checked.
  for (int i = 0; i < 2; ++i) {
    const ShaderBackend* backend = libs[i] ? vx::hash::get(libs[i]->backends, language, nullptr) : nullptr;
    if (!backend) {
      vexa::log::error("failed to find backend `{}`, in library `{}`!\n", vexa::names::get_or_unknown(language),
                       vexa::names::get_or_unknown(refs[i].library));
      return false;
    }
    fns[i] = vx::hash::get(backend->functions, refs[i].function, nullptr);
    if (!fns[i]) {
      vexa::log::error("failed to find {} function `{}`, in library `{}` for backend `{}`!\n", stage_names[i],
                       vexa::names::get_or_unknown(refs[i].function), vexa::names::get_or_unknown(refs[i].library),
                       vexa::names::get_or_unknown(language));
      return false;
    }
  }
  // This check matters for the lookup further down, which would otherwise quietly hand the device
  // an empty VertexFormat.
  if (!vx::hash::has(render->_vertex_formats, desc.vertex_format)) {
    vexa::log::error("vexa / render / material / basis `{}` needs the vertex format `{}`, which is not defined\n",
                     id_text, vexa::names::get_or_unknown(desc.vertex_format));
    return false;
  }
  // The same limited count serves the check and the later copy, so each handle that reaches the
  // basis has been checked.
  const u32 shared_count = desc.shared_block_count < kMaxSharedBlocks ? desc.shared_block_count : kMaxSharedBlocks;
  for (u32 i = 0; i < shared_count; ++i)
    if (!render->_mat_blocks.valid(desc.shared_blocks[i])) {
      vexa::log::error("vexa / render / material / basis `{}` shares the input block {}, which does not exist\n",
                       id_text, desc.shared_blocks[i]);
      return false;
    }

  // Unique input blocks of both stages, by type.
  ShaderInputBlock* all_inputs[kMaterialInputs];
  // Blocks are told apart by type: if both stages read the same block it counts once, and the
  // vertex stage's entry is the one kept. The list order set here also decides the order of inputs
  // and the binding numbers.
  u32 unique = 0;
  vexa::log::debug("get uniques\n");
  for (const ShaderFunction* fn : fns)
    for (ShaderInputBlock* block : fn->blocks) {
      vexa::log::debug("  - check input {}\n", block->type);
      bool seen = false;
      for (u32 k = 0; k < unique && !seen; ++k) seen = all_inputs[k]->type_id == block->type_id;
      if (seen) {
        vexa::log::debug("  - SKIPPED unique input {}\n", block->type);
        continue;
      }
      if (unique == kMaterialInputs) {
        vexa::log::error("vexa / render / material / basis `{}` reads more than {} input blocks\n", id_text,
                         kMaterialInputs);
        return false;
      }
      vexa::log::debug("  - found unique input {}\n", block->type);
      // The pointers are borrowed from the shader functions and used only during this call.
      all_inputs[unique++] = block;
    }

  vx::Allocator& a = *render->allocator;
  void* p = a.allocate(sizeof(MaterialBasis), alignof(MaterialBasis), __FILE__, "define_material", __LINE__);
  auto* basis = new (p) MaterialBasis();
  basis->id = id;
  basis->vertex_format = desc.vertex_format;
  basis->vertex = desc.vertex;
  basis->fragment = desc.fragment;
  basis->geometry = desc.geometry;
  basis->polygon_offset = desc.depth_stencil.polygon_offset;
  basis->offset_units = desc.depth_stencil.offset_units;
  basis->offset_factor = desc.depth_stencil.offset_factor;
  basis->depth_test = desc.depth_stencil.depth_test;
  basis->depth_write = desc.depth_stencil.depth_write;
  basis->depth_compare = desc.depth_stencil.depth_compare;
  // The values are matched by position, with the alpha factor ahead of the color factor in each
  // pair, so the order here has to follow BlendState's fields.
  basis->blend = BlendState{desc.color_mask, desc.blend, desc.alpha_op, desc.color_op,
                            desc.alpha_src, desc.color_src, desc.alpha_dst, desc.color_dst};
  std::memcpy(basis->blend_constant, desc.blend_constant, sizeof basis->blend_constant);
  basis->cull = desc.cull;
  basis->front_face = desc.front_face;
  basis->layers = vx::Array<ID32>(a);
  basis->shared_blocks = vx::Array<u32>(a);
  basis->layer_bases = vx::Array<LayerBasis>(a);
  basis->inputs = vx::Array<MaterialInput>(a);
  basis->input_buffers = vx::Array<InputBufferSlice>(a);
  basis->input_buffer_info = vx::Array<InputBufferInfo>(a);
  basis->field_blocks = vx::Hash<ID32>(a);
  vx::array::append(basis->layers, desc.layers, desc.layer_count < kMaxLayers ? desc.layer_count : kMaxLayers);
  vx::array::append(basis->shared_blocks, desc.shared_blocks, shared_count);
  vx::array::append(basis->layer_bases, desc.layer_bases,
                    desc.layer_basis_count < kMaxLayerBases ? desc.layer_basis_count : kMaxLayerBases);

  // Finds the first shared block of a type, or null. The handles were checked before the basis was
  // made, so the block is used without another test.
  auto shared_block_of = [&](ID32 type) -> MaterialInputBlock* {
    for (u32 s : basis->shared_blocks) {
      MaterialInputBlock* b = render->_mat_blocks.get(s);
      if (b->type == type) return b;
    }
    return nullptr;
  };

  for (u32 k = 0; k < unique; ++k) {
    const ShaderInputBlock* block = all_inputs[k];
    vexa::log::debug("Get Input Info `{}`\n", block->type);
    // Fields of an engine block or of a shared block do not become inputs of this basis. All other
    // blocks go on, including those that are not buffers.
    if (engine_block(block->type_id) || shared_block_of(block->type_id)) continue;
    vexa::log::debug(" - still got `{}`\n", block->type);
    for (ID32 kind : kInputKinds) {
      vexa::log::debug(fmt::runtime(kind_message(kind)), block->type);
      const vx::Array<ShaderField>* fields = vx::hash::get(block->fields, kind, nullptr);
      if (fields)
        for (const ShaderField& field : *fields) add_input(render, basis, id, field);
    }
    vexa::log::debug(" - done inputs {}\n", block->type);
  }

  const u32 input_count = desc.input_count < kMaterialInputs ? desc.input_count : kMaterialInputs;
  for (u32 i = 0; i < input_count; ++i) {
    // A default takes effect only where an input has both its name and its type. One that matches
    // nothing is passed over without a message.
    const MaterialInput& def = desc.inputs[i];
    vexa::log::debug(" - found default material input {}\n", vexa::names::get_or_unknown(def.name));
    for (MaterialInput& in : basis->inputs)
      if (in.name == def.name && in.type == def.type && def.data) {
        // Copy no more than either side holds.
        const u64 have = (u64)in.element_size * (in.count ? in.count : 1);
        const u64 given = (u64)def.element_size * (def.count ? def.count : 1);
        // If the input holds 2 elements of 16 bytes and the default 4, 32 of the 64 bytes are
        // copied. In the opposite case the rest of the input keeps the zeros, or identity
        // matrices, from add_input.
        std::memcpy(in.data, def.data, have < given ? have : given);
        vexa::log::debug(" - loading default material input {}\n", vexa::names::get_or_unknown(def.name));
      }
  }

  // A second pass over the same list numbers the buffers. Only buffer blocks that are not engine
  // blocks advance the number, so `Draw`, buffer A, non-buffer B and shared buffer C give A
  // binding 3 and C binding 4.
  u32 binding = kFirstMaterialBinding;
  for (u32 k = 0; k < unique; ++k) {
    const ShaderInputBlock* block = all_inputs[k];
    if (!block->is_buffer || engine_block(block->type_id)) continue;
    vexa::log::debug("input buffer binding front end {} {} = {} \n", block->type, block->name ? block->name : "<none>",
                     binding);
    InputBufferSlice slice{0, binding, 0};
    InputBufferInfo info{0, block->type_id, block->library, block->name_id};
    if (MaterialInputBlock* shared = shared_block_of(block->type_id)) {
      // A shared block brings its existing buffer and still uses up a binding. For a block of the
      // basis's own, the slice's buffer stays 0 here.
      slice.buffer = shared->buffer;
      info.shared = 1;
    } else {
      vexa::log::debug("Cache Input Buffer Info `{}`\n", block->type);
      for (ID32 kind : kInputKinds) {
        vexa::log::debug(fmt::runtime(kind_message(kind)), block->type);
        const vx::Array<ShaderField>* fields = vx::hash::get(block->fields, kind, nullptr);
        if (!fields) continue;
        for (const ShaderField& field : *fields) {
          // Records which block each field belongs to, for the basis's own blocks only. If two
          // blocks have a field of the same name, the later block is the one recorded.
          vx::hash::set(basis->field_blocks, field.name_id, block->type_id);
          vexa::log::debug(" - mapped type `{}` -> `{}` and name `{}` -> `{}`\n", field.name, block->type, field.name,
                           field.mapped_name);
        }
      }
    }
    // The two arrays run in parallel: entry i of each describes the same buffer, so they must grow
    // together.
    vx::array::push_back(basis->input_buffers, slice);
    vx::array::push_back(basis->input_buffer_info, info);
    ++binding;
  }

  RenderStateDesc state{};
  state.vertex_format = vx::hash::get(render->_vertex_formats, desc.vertex_format, VertexFormat{});
  state.vertex = desc.vertex;
  state.fragment = desc.fragment;
  state.geometry = desc.geometry;
  state.basis = desc;
  state.blend = basis->blend;
  render->device->create_render_state(&basis->render_state, state, libs[0], libs[1], libs[2]);
  // Depth-stencil states are kept in a table under the basis's id rather than in the basis itself.
  vx::hash::set(render->_depth_stencil_states, id, render->device->create_depth_stencil_state(desc.depth_stencil));

  const u32 handle = render->_bases.add(basis);
  basis->idx = render->_bases.dense_index(handle);
  // The basis can be found by its id only from this point on, when its states and lists are
  // complete.
  vx::hash::set(render->_basis_ids, id, handle);
  vexa::log::info("vexa / render / material basis `{}`: {} inputs, {} input buffers\n", id_text, basis->inputs.size,
                  basis->input_buffers.size);
  return true;
}

// A handle of 0 stands for no basis here and in get_material_basis, which returns it for an
// unknown id.
bool has_material_basis(Render* render, ID32 id) { return vx::hash::get(render->_basis_ids, id, 0u) != 0; }

u32 get_material_basis(Render* render, ID32 id) { return vx::hash::get(render->_basis_ids, id, 0u); }

bool undefine_material(Render* render, ID32 id) {
  const u32 handle = vx::hash::get(render->_basis_ids, id, 0u);
  if (!handle || !render->_bases.valid(handle)) {
    vexa::log::error("vexa / render / material / basis `{}` is not defined\n", vexa::names::get_or_unknown(id));
    return false;
  }
  // The basis is fetched and freed while its handle is still valid, then the handle and the id are
  // dropped. Afterwards the id may be defined again.
  free_basis(render, render->_bases.get(handle));
  render->_bases.remove(handle);
  vx::hash::remove(render->_basis_ids, id);
  return true;
}

bool reload_render_state(Render* render, u32 state) {
  const RenderStateDesc* stored = render->device->get_render_state(state);
  if (!stored) return false;
  // Works on a copy, because `stored` points at the device's own record and the call below builds
  // that same state again.
  const RenderStateDesc desc = *stored;
  const ShaderLibrary* libs[3] = {nullptr, nullptr, nullptr};
  const ShaderFunctionRef refs[3] = {desc.vertex, desc.fragment, desc.geometry};
  for (int i = 0; i < 3; ++i) {
    if (refs[i].library == 0) continue;
    // Libraries are looked up again by id, which is how a reloaded one takes the place of the old.
    // If one is missing, the function returns before the device is asked to change anything.
    libs[i] = get_library(render, refs[i].library);
    if (!libs[i]) {
      vexa::log::error("vexa / render / material / render state {} needs the shader library `{}`, which is not "
                       "defined; it keeps its programs\n",
                       state, vexa::names::get_or_unknown(refs[i].library));
      return false;
    }
  }
  // The device gets the existing handle in a local variable, and nothing is written back to the
  // basis. The rebuilt state therefore has to stay under the same number.
  u32 handle = state;
  render->device->create_render_state(&handle, desc, libs[0], libs[1], libs[2]);
  return true;
}

void reload_render_states_using(Render* render, ID32 library) {
  // The walk goes straight over the pool's dense items and starts at 1, so item 0 is not read.
  for (u32 i = 1; i < render->_bases.size(); ++i) {
    const MaterialBasis* b = render->_bases._items[i];
    // A basis is rebuilt once even when several of its stages use the library. The extra test for
    // geometry keeps a basis without that stage from matching on 0. A rebuild that fails is
    // logged, and the loop goes on to the next basis.
    if (b->vertex.library == library || b->fragment.library == library ||
        (b->geometry.library != 0 && b->geometry.library == library))
      reload_render_state(render, b->render_state);
  }
}

}  // namespace vexa::render

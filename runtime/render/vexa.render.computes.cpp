// Compute programs: a named compute function of a shader library, compiled for
// the active shader language into a device compute state, with the input
// buffers its buffer inputs read (from the given material input blocks, or
// left 0 for a compute layer to fill). Computes are defined from compute
// assets by the loader registered with the asset store, or directly by id,
// and compute layers dispatch them by id.

#include <new>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.settings.h"

namespace vexa::render {

namespace {

// Draw, View and Frame are engine blocks: define_compute collects them as inputs of a function but
// makes no binding for them.
constexpr ID32 kTypeDraw = hash32("Draw");
constexpr ID32 kTypeView = hash32("View");
constexpr ID32 kTypeFrame = hash32("Frame");
// Bindings 0 to 2 are left to the engine's constant buffers (ready puts the frame buffer at 2), so
// a compute's own buffers are numbered from 3 up.
constexpr u32 kFirstComputeBinding = 3;
constexpr ID32 kComputeAssetType = hash32("vexa: type/compute.asset");

// The renderer the registered loader defines computes in (none after its destruction).
Render* g_loader_render = nullptr;

// The backend setting picks the language, but a device setting of dx12 or vulkan overrides it:
// with vulkan the result is glsl.450.vulkan whatever the backend setting says. Other device names
// leave the setting's choice.
ID32 shader_language() {
  // Recorded in the name registry so that messages can show the language.
  ID32 language = vexa::id32(vexa::settings::get_string(hash32("engine.render.shaders.backend"), "glsl.330"));
  const char* device = vexa::settings::get_string(hash32("engine.render.device"), "");
  if (device && *device) {
    if (hash32(device) == hash32("dx12")) language = vexa::id32("hlsl.50");
    if (hash32(device) == hash32("vulkan")) language = vexa::id32("glsl.450.vulkan");
  }
  return language;
}

// Compute records are built by placement new in the renderer's allocator, so the destructor is
// called by hand and the memory goes back to that same allocator. The input buffers in the
// bindings belong to material blocks and are not touched.
void free_compute(Render* render, Compute* c) {
  c->~Compute();
  render->allocator->deallocate(c);
}

// An id-valued field of the asset's settings, the fallback when absent, unset (0) or of another kind.
ID32 id_field(vexa::blocks::BlockStruct block, vexa::blocks::BlockInstance instance, ID32 name, int index,
              ID32 fallback) {
  using vexa::blocks::BlockFieldType;
  const int f = vexa::blocks::field_index(block, name);
  if (f < 0) return fallback;
  const BlockFieldType t = vexa::blocks::field_type(block, f);
  if (t != BlockFieldType::ID32 && t != BlockFieldType::string && t != BlockFieldType::option &&
      t != BlockFieldType::asset)
    return fallback;
  // An index past the end counts as absent: in an array of 2, index 2 gives the fallback, and so
  // does index 0 in an empty array.
  if (vexa::blocks::field_is_array(block, f) && vexa::blocks::field_array_count(block, instance, f) <= index)
    return fallback;
  const ID32 value = vexa::blocks::field_get_id32(block, instance, f, index);
  return value ? value : fallback;  // an unset id names nothing
}

}  // namespace

// Every check comes before the first allocation, so a false return leaves the renderer as it was,
// with nothing to undo.
bool define_compute(Render* render, ID32 id, const ComputeDesc& desc, const vx::Array<u32>& blocks) {
  if (!render) return false;
  const char* id_text = vexa::names::get_or_unknown(id);
  // A second definition is refused, not swapped in, so pointers handed out by get_compute stay
  // good. To replace a compute, undefine it first.
  if (vx::hash::has(render->_computes, id)) {
    vexa::log::error("vexa / render / compute / `{}` is already defined\n", id_text);
    return false;
  }
  const ShaderLibrary* lib = get_library(render, desc.library);
  if (!lib) {
    vexa::log::error("vexa / render / compute / `{}` needs the shader library `{}`, which is not defined\n", id_text,
                     vexa::names::get_or_unknown(desc.library));
    return false;
  }
  const ID32 language = shader_language();
  const ShaderBackend* backend = vx::hash::get(lib->backends, language, nullptr);
  if (!backend) {
    vexa::log::error("failed to find backend `{}`, in library `{}`!\n", vexa::names::get_or_unknown(language),
                     vexa::names::get_or_unknown(desc.library));
    return false;
  }
  const ShaderFunction* fn = vx::hash::get(backend->functions, desc.function, nullptr);
  if (!fn) {
    vexa::log::error("failed to find vertex function `{}`, in library `{}` for backend `{}`!\n",
                     vexa::names::get_or_unknown(desc.function), vexa::names::get_or_unknown(desc.library),
                     vexa::names::get_or_unknown(language));
    return false;
  }
  // Each input type once, in the function's order.
  const ShaderInputBlock* inputs[kMaterialInputs];
  u32 unique = 0;
  for (const ShaderInputBlock* block : fn->blocks) {
    bool seen = false;
    // Inputs are compared by type only, so when two blocks share a type the first one supplies the
    // slot and name.
    for (u32 k = 0; k < unique && !seen; ++k) seen = inputs[k]->type_id == block->type_id;
    if (seen) continue;
    // Tested before the write, so the fixed array can't overrun. Exactly kMaterialInputs distinct
    // types still pass, and repeats were skipped above without counting.
    if (unique == kMaterialInputs) {
      vexa::log::error("vexa / render / compute / `{}` reads more than {} input blocks\n", id_text, kMaterialInputs);
      return false;
    }
    inputs[unique++] = block;
  }
  // The binding loop below uses the result of get(b) without a check, so a dead handle has to be
  // caught here.
  for (u32 b : blocks)
    if (!render->_mat_blocks.valid(b)) {
      vexa::log::error("vexa / render / compute / `{}` is given the input block {}, which does not exist\n", id_text,
                       b);
      return false;
    }

  vx::Allocator& a = *render->allocator;
  void* p = a.allocate(sizeof(Compute), alignof(Compute), __FILE__, "define_compute", __LINE__);
  auto* c = new (p) Compute();
  c->library = desc.library;
  c->function = desc.function;
  c->blocks = vx::Array<u32>(a);
  c->bindings = vx::Array<InputBufferSlice>(a);
  c->binding_info = vx::Array<ComputeBindingInfo>(a);
  vx::array::copy(c->blocks, blocks);
  u32 binding = kFirstComputeBinding;
  for (u32 k = 0; k < unique; ++k) {
    const ShaderInputBlock* in = inputs[k];
    // A skipped input uses up no number. A function that reads View, a buffer, a non-buffer input
    // and a second buffer gets bindings 3 and 4 for its two buffers.
    if (!in->is_buffer || in->type_id == kTypeDraw || in->type_id == kTypeView || in->type_id == kTypeFrame) continue;
    InputBufferSlice slice{0, binding++, 0};
    ComputeBindingInfo info{0, in->type_id, in->slot, in->name_id};
    for (u32 b : c->blocks) {
      const MaterialInputBlock* block = render->_mat_blocks.get(b);
      // The first given block of the matching type wins. With no match the buffer stays 0 and
      // shared stays 0, which marks the slot as one for a compute layer to fill.
      if (block->type == in->type_id) {
        slice.buffer = block->buffer;
        info.shared = 1;
        break;
      }
    }
    vx::array::push_back(c->bindings, slice);
    vx::array::push_back(c->binding_info, info);
  }
  render->device->create_compute_state(&c->state, ShaderFunctionRef{desc.library, desc.function}, lib);
  vx::hash::set(render->_computes, id, c);
  return true;
}

// The record is freed here, so a pointer got earlier from get_compute must not be used afterwards.
bool undefine_compute(Render* render, ID32 id) {
  if (!render || !vx::hash::has(render->_computes, id)) {
    vexa::log::error("vexa / render / compute / cannot undefine `{}`: it is not defined\n",
                     vexa::names::get_or_unknown(id));
    return false;
  }
  free_compute(render, vx::hash::get(render->_computes, id, nullptr));
  vx::hash::remove(render->_computes, id);
  return true;
}

Compute* get_compute(Render* render, ID32 id) {
  return render ? vx::hash::get(render->_computes, id, nullptr) : nullptr;
}

void compute_loader(Render* render, ID32 type, const vx::Array<ID32>& asset_ids) {
  define_computes_from_block(render, vexa::assets::get_block(type), asset_ids);
}

// An asset without a settings instance is still defined, from the function `compute` of the
// library `vexa: shaders` and with no input blocks.
void define_computes_from_block(Render* render, u32 block, const vx::Array<ID32>& asset_ids) {
  if (!render) return;
  const bool block_ok = block != 0 && vexa::blocks::valid(block);
  vx::Array<u32> found(vx::memory::default_scratch_allocator());
  for (ID32 asset : asset_ids) {
    // Only the size is reset, so one scratch array serves all the assets. That works because
    // define_compute copies the handles into the record.
    found.size = 0;
    ComputeDesc desc{vexa::id32("vexa: shaders"), vexa::id32("compute")};
    const vexa::blocks::BlockInstance instance = block_ok ? vexa::blocks::get_instance(block, asset) : 0;
    if (instance != 0) {
      desc.library = id_field(block, instance, hash32("library"), 0, desc.library);
      desc.function = id_field(block, instance, hash32("function"), 0, desc.function);
      const int f = vexa::blocks::field_index(block, hash32("blocks"));
      // A missing field gives -1, so the loop below doesn't run and the compute gets no blocks.
      const int n = f >= 0 ? vexa::blocks::field_array_count(block, instance, f) : -1;
      for (int i = 0; i < n; ++i) {
        const ID32 block_id = id_field(block, instance, hash32("blocks"), i, 0);
        const u32 handle = block_id ? vx::hash::get(render->_mat_block_ids, block_id, 0u) : 0u;
        // A bad block name is reported and left out, but the compute is still defined; an input
        // that needed that block then keeps buffer 0.
        if (!handle) {
          vexa::log::error("vexa / render / compute / loading compute `{}` with block inputs that weren't valid/found!\n",
                           vexa::names::get_or_unknown(asset));
          continue;
        }
        vx::array::push_back(found, handle);
      }
    }
    define_compute(render, asset, desc, found);
  }
}

// The callback captures nothing and finds its renderer through g_loader_render, so the renderer
// registered last receives the computes of later loads.
void register_compute_loader(Render* render) {
  g_loader_render = render;
  render->asset_loaders[3] = vexa::assets::register_loader(kComputeAssetType, [](ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>&) {
    compute_loader(g_loader_render, type, asset_ids);
  });
}

void unregister_compute_loader(Render* render) {
  // Cleared only when it still names this renderer, so destroying an older one doesn't cut off a
  // newer one. A callback that runs with null defines nothing.
  if (g_loader_render == render) g_loader_render = nullptr;
  vexa::assets::unregister_loader(render->asset_loaders[3]);
  render->asset_loaders[3] = 0;
}

// The map holds bare pointers, so the records are freed first and the stale entries dropped
// straight after, with no lookup in between.
void destroy_all_computes(Render* render) {
  for (auto& e : render->_computes._entries) free_compute(render, e.value);
  vx::hash::clear(render->_computes);
}

}  // namespace vexa::render

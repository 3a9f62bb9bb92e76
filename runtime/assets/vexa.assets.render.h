#pragma once
// What the asset store asks of the renderer. The renderer installs its
// functions with set_render_hooks when it starts; until then (and for any
// function left null) the defaults build nothing and return handle 0, so the
// store records handle 0 for images, materials and atlases. An installed
// renderer that answers 0 has refused the item: the store then keeps what it
// held under the id (nothing, for a first add).
//
// Every function receives the payload's bytes and their length; the bytes
// are read during the call and never kept.

#include <cstdint>

#include "vexa.types.h"

namespace vexa::assets {

struct RenderHooks {
  // Compiled image (`VEXAIMAG`) -> image handle.
  uint32_t (*load_image)(const uint8_t* bytes, uint64_t length, ID32 id) = nullptr;
  // Rereads a compiled image into an existing image.
  void (*reload_image)(uint32_t image, const uint8_t* bytes, uint64_t length, ID32 id) = nullptr;
  // Compiled material instance (`VEXAMATI`) -> material handle.
  uint32_t (*load_material_instance)(const uint8_t* bytes, uint64_t length) = nullptr;
  // Material basis (`VEXAMATB`), defined under the id.
  void (*load_material_basis)(ID32 id, const uint8_t* bytes, uint64_t length) = nullptr;
  // Material input block (`VEXAMATb`).
  void (*define_material_input_block)(ID32 id, const uint8_t* bytes, uint64_t length) = nullptr;
  // Render pipeline (`VEXARNDR`).
  void (*load_render_pipeline)(ID32 id, const uint8_t* bytes, uint64_t length) = nullptr;
  // Compiled atlas (`VEXAATLS`) -> atlas handle; its material and image must
  // already be in the store.
  uint32_t (*load_atlas)(const uint8_t* bytes, uint64_t length) = nullptr;
  // Shader library metadata (`EMSLMETA`), registered under the library id.
  void (*define_emsl_library)(ID32 library, const uint8_t* bytes, uint64_t length) = nullptr;
  void (*undefine_library)(ID32 library) = nullptr;
  // Replaces a defined library with a new one; a library the renderer cannot
  // read is refused (false) and the defined one stays. The default undefines,
  // then defines.
  bool (*redefine_emsl_library)(ID32 library, const uint8_t* bytes, uint64_t length) = nullptr;
  // Rebuilds every render state whose vertex, fragment or geometry stage uses the library.
  void (*reload_render_states_using)(ID32 library) = nullptr;
  void (*destroy_image)(uint32_t image) = nullptr;
  void (*destroy_material)(uint32_t material) = nullptr;
  void (*destroy_atlas)(uint32_t atlas) = nullptr;
  // Whether a material basis is defined under the id; undefines it.
  bool (*has_material_basis)(ID32 id) = nullptr;
  void (*undefine_material_basis)(ID32 id) = nullptr;
};

// Installs the renderer's functions (copied); null members keep the defaults.
void set_render_hooks(const RenderHooks& hooks);
// Back to the defaults that build nothing.
void reset_render_hooks();

// The renderer-only items (render data, material bases, material input
// blocks): handed to the installed renderer under the id, never kept in the
// store. The renderer logs and refuses what it cannot read.
void render_load_render_pipeline(ID32 id, const uint8_t* bytes, uint64_t length);
void render_load_material_basis(ID32 id, const uint8_t* bytes, uint64_t length);
void render_define_material_input_block(ID32 id, const uint8_t* bytes, uint64_t length);
// Whether the renderer holds a material basis under the id (false with no
// renderer); undefining one that is not there changes nothing.
bool render_has_material_basis(ID32 id);
void render_undefine_material_basis(ID32 id);

}  // namespace vexa::assets

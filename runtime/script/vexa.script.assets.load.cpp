// Loading per asset type in `vexa: assets`. Each asset type is described once
// (its words in messages and the store or renderer calls it uses); the load,
// unload and has methods of most types are one template over that
// description, and the types that differ (images, shader libraries and meshes
// with their reload forms, bytes with their kind word, settings that are
// applied) have bindings of their own.
//
// Every binding reads and checks all of its arguments before it changes
// anything: an argument of the wrong kind, an id whose ID32 is 0, a file that
// cannot be read or is empty, a reload of what is not loaded and a get of what
// is not loaded abort the calling fiber and leave the store and the renderer
// as they were.
#include "script/vexa.script.assets.load.h"

#include <cstdlib>
#include <cstring>

#include "assets/vexa.assets.h"
#include "assets/vexa.assets.render.h"
#include "io/vexa.io.h"
#include "script/vexa.script.h"
#include "script/vexa.script.handles.h"
#include "script/vexa.script.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"
#include "vexa.settings.sources.h"
#include "vx/memory.h"

namespace vexa::script::assets {

namespace {

namespace store = vexa::assets;

// One asset type as the load, unload and has methods see it.
struct AssetType {
  const char* method;   // the methods' name stem: "load_<method>", "has_<method>"
  const char* word;     // the type in the loading line
  const char* failure;  // the type in the failure message
  bool id_in_line;      // the loading line ends with the id as a number
  // Exactly one of these takes the file's bytes: the store's add or the
  // renderer's reader.
  bool (*add)(ID32, const void*, uint64_t);
  void (*define)(ID32, const uint8_t*, uint64_t);
  void (*remove)(ID32);
  bool (*has)(ID32);
};

constexpr AssetType kShaders{"shader_library", "shaders", "shaders", false, store::add_shaders, nullptr,
                             store::remove_shaders, store::has_shaders};
constexpr AssetType kImage{"image", "image", "image", false, store::add_image, nullptr, store::remove_image,
                           store::has_image};
constexpr AssetType kRenderData{"render_pipeline", "render data", "render pipeline", false, nullptr,
                                store::render_load_render_pipeline, nullptr, nullptr};
constexpr AssetType kBasis{"material_basis", "basis", "material basis", true, nullptr,
                           store::render_load_material_basis, store::render_undefine_material_basis,
                           store::render_has_material_basis};
constexpr AssetType kMaterialInput{"material_input", "material input", "material input", true, nullptr,
                                   store::render_define_material_input_block, nullptr, nullptr};
constexpr AssetType kMaterial{"material", "material", "material", false, store::add_material, nullptr,
                              store::remove_material, store::has_material};
constexpr AssetType kBytes{"bytes", "bytes", "bytes", false, store::add_bytes, nullptr, store::remove_bytes,
                           store::has_bytes};
constexpr AssetType kSettings{"settings", "settings", "settings", false, store::add_settings, nullptr,
                              store::remove_settings, store::has_settings};
constexpr AssetType kPhysics{"physics", "physics", "physics", false, store::add_physics, nullptr,
                             store::remove_physics, store::has_physics};
constexpr AssetType kAtlas{"atlas", "atlas", "atlas", false, store::add_atlas, nullptr, store::remove_atlas,
                           store::has_atlas};
constexpr AssetType kPrototype{"prototype", "prototype", "prototype", false, store::add_prototype, nullptr,
                               store::remove_prototype, store::has_prototype};
constexpr AssetType kScene{"scene", "scene", "scene", false, store::add_scene, nullptr, store::remove_scene,
                           store::has_scene};
constexpr AssetType kInput{"input", "input", "input", false, store::add_input, nullptr, store::remove_input,
                           store::has_input};
constexpr AssetType kAnim{"anim", "anim", "anim", false, store::add_anim, nullptr, store::remove_anim,
                          store::has_anim};
constexpr AssetType kMesh{"mesh", "mesh", "mesh", false, store::add_mesh, nullptr, store::remove_mesh,
                          store::has_mesh};
constexpr AssetType kTiles{"tiles", "tiles", "tiles", false, store::add_tiles, nullptr, store::remove_tiles,
                           store::has_tiles};
constexpr AssetType kUi{"ui", "ui", "ui", false, store::add_ui, nullptr, store::remove_ui, store::has_ui};
constexpr AssetType kModifier{"modifier", "modifier", "modifier", false, store::add_modifier, nullptr,
                              store::remove_modifier, store::has_modifier};

// --- argument readers -------------------------------------------------------

// The text of a String argument; null, with the fiber aborted, for any other value.
const char* text_arg(WrenVM* vm, int slot, const char* prefix, const char* method, const char* what) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_STRING) return wrenGetSlotString(vm, slot);
  abort_fiberf(vm, "Assets.%s%s expects %s as a String", prefix, method, what);
  return nullptr;
}

bool flag_arg(WrenVM* vm, int slot, const char* method, bool& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_BOOL) {
    abort_fiberf(vm, "Assets.load_%s expects reload as a Bool", method);
    return false;
  }
  out = wrenGetSlotBool(vm, slot);
  return true;
}

// The asset id of an unload, has or get: the FNV-1a 32 of the text, without
// recording it (only loads record names). 0 when slot 1 is not a String (the
// fiber is then aborted).
bool query_id(WrenVM* vm, const char* prefix, const char* method, ID32& id, const char** text = nullptr) {
  const char* t = text_arg(vm, 1, prefix, method, "the asset id");
  if (!t) return false;
  id = vexa::hash32(t);
  if (text) *text = t;
  return true;
}

// A whole file read for a load; the buffer goes back to the process heap.
struct LoadFile {
  const char* text = nullptr;  // the asset id as the script gave it
  ID32 id = 0;
  char* bytes = nullptr;
  std::size_t length = 0;
  LoadFile() = default;
  LoadFile(const LoadFile&) = delete;
  LoadFile& operator=(const LoadFile&) = delete;
  ~LoadFile() { std::free(bytes); }
};

// Records the id's name and reads the file at `path`. False, with the fiber
// aborted and nothing read, for an id whose ID32 is 0, a file that cannot be
// read, or (unless `allow_empty`) an empty file.
bool read_load_file(WrenVM* vm, const char* text, const char* path, const char* kind, bool allow_empty,
                    LoadFile& file) {
  file.text = text;
  file.id = vexa::id32(text);
  if (file.id == 0) {
    abort_fiberf(vm, "vexa / assets / cannot load %s `%s`: its asset id is 0", kind, text);
    return false;
  }
  // A path that names no file is refused before the read, which would log
  // its own failure: the fiber's error is the one report of it.
  if (vexa::io::exists(path) && !vexa::io::is_directory(path)) file.bytes = vexa::io::read_file(path, &file.length);
  if (!file.bytes) {
    abort_fiberf(vm, "vexa / assets / failed to load %s `%s` at path `%s`", kind, text, path);
    return false;
  }
  if (file.length == 0 && !allow_empty) {
    abort_fiberf(vm, "vexa / assets / cannot load %s `%s`: the file at path `%s` is empty", kind, text, path);
    return false;
  }
  return true;
}

void log_loading(const AssetType& type, const LoadFile& file) {
  if (type.id_in_line)
    vexa::log::debug("  vexa / assets / loading / {} `{}` {}\n", type.word, file.text, file.id);
  else
    vexa::log::debug("  vexa / assets / loading / {} `{}`\n", type.word, file.text);
}

void hand_over(const AssetType& type, const LoadFile& file) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.bytes);
  if (type.add)
    type.add(file.id, bytes, file.length);
  else
    type.define(file.id, bytes, file.length);
}

// --- the common forms -------------------------------------------------------

// "load_<type>(_,_)": id, path.
template <const AssetType& T>
void load(WrenVM* vm) {
  const char* text = text_arg(vm, 1, "load_", T.method, "the asset id");
  const char* path = text ? text_arg(vm, 2, "load_", T.method, "the path") : nullptr;
  if (!path) return;
  LoadFile file;
  if (!read_load_file(vm, text, path, T.failure, false, file)) return;
  log_loading(T, file);
  hand_over(T, file);
}

template <const AssetType& T>
void unload(WrenVM* vm) {
  ID32 id = 0;
  if (!query_id(vm, "unload_", T.method, id)) return;
  // No load accepts id 0, so there is nothing to remove under it.
  if (id != 0) T.remove(id);
}

// Inputs are unloaded by "unload_input_(_)", and its messages say so.
void unload_input(WrenVM* vm) {
  ID32 id = 0;
  if (!query_id(vm, "unload_", "input_", id)) return;
  if (id != 0) store::remove_input(id);
}

template <const AssetType& T>
void has(WrenVM* vm) {
  ID32 id = 0;
  if (!query_id(vm, "has_", T.method, id)) return;
  wrenSetSlotBool(vm, 0, id != 0 && T.has(id));
}

// Reads "load_<type>(_,_,_)": id, path, reload. False when the fiber was aborted.
bool reload_args(WrenVM* vm, const AssetType& type, bool& reload, LoadFile& file) {
  const char* text = text_arg(vm, 1, "load_", type.method, "the asset id");
  const char* path = text ? text_arg(vm, 2, "load_", type.method, "the path") : nullptr;
  if (!path || !flag_arg(vm, 3, type.method, reload)) return false;
  return read_load_file(vm, text, path, type.failure, false, file);
}

// --- the types that differ --------------------------------------------------

void load_image(WrenVM* vm) {
  bool reload = false;
  LoadFile file;
  if (!reload_args(vm, kImage, reload, file)) return;
  if (!reload) {
    log_loading(kImage, file);
    store::add_image(file.id, file.bytes, file.length);
    return;
  }
  if (!store::has_image(file.id)) {
    abort_fiber(vm, "cannot reload an image that isn't loaded. use has_image first");
    return;
  }
  vexa::log::info("  vexa / assets / reloading / image `{}`\n", file.text);
  // The image is read into the renderer image it already has: its handle stays.
  if (store::reload_image(file.id, file.bytes, file.length)) emit_asset_reload(file.id, file.text, "image");
}

void load_shader_library(WrenVM* vm) {
  bool reload = false;
  LoadFile file;
  if (!reload_args(vm, kShaders, reload, file)) return;
  if (!reload) {
    log_loading(kShaders, file);
    store::add_shaders(file.id, file.bytes, file.length);
    return;
  }
  if (!store::has_shaders(file.id)) {
    abort_fiber(vm, "cannot reload a shader library that isn't loaded. use has_shaders first");
    return;
  }
  vexa::log::info("  vexa / assets / reloading / shaders `{}`\n", file.text);
  store::reload_shaders(file.id, file.bytes, file.length);
}

void load_mesh(WrenVM* vm) {
  bool reload = false;
  LoadFile file;
  if (!reload_args(vm, kMesh, reload, file)) return;
  if (!reload) {
    log_loading(kMesh, file);
    store::add_mesh(file.id, file.bytes, file.length);
    return;
  }
  vexa::log::info("  vexa / assets / reloading / mesh `{}`\n", file.text);
  // A mesh that was never loaded is simply loaded.
  store::remove_mesh(file.id);
  if (store::add_mesh(file.id, file.bytes, file.length)) emit_asset_reload(file.id, file.text, "mesh");
}

// "load_bytes(_,_,_)": id, path, and the kind word that names the content in
// the messages. An empty file is accepted.
void load_bytes(WrenVM* vm) {
  const char* text = text_arg(vm, 1, "load_", "bytes", "the asset id");
  const char* path = text ? text_arg(vm, 2, "load_", "bytes", "the path") : nullptr;
  const char* kind = path ? text_arg(vm, 3, "load_", "bytes", "the kind word") : nullptr;
  if (!kind) return;
  LoadFile file;
  if (!read_load_file(vm, text, path, kind, true, file)) return;
  vexa::log::debug("  vexa / assets / loading / {} `{}`\n", kind, file.text);
  store::add_bytes(file.id, file.bytes, file.length);
}

void apply_settings(ID32 id, const char* text, const void* bytes, uint64_t length) {
  if (vexa::settings::apply_bytes(id, bytes, length))
    vexa::log::info("vexa / assets / settings / applied `{}`\n", text);
  else
    vexa::log::error("vexa / assets / settings / `{}` was not applied whole\n", text);
}

// "load_settings(_,_)": id and a path, or null to apply again a settings
// asset that is loaded already (by a parcel or an earlier load).
void load_settings(WrenVM* vm) {
  const char* text = text_arg(vm, 1, "load_", "settings", "the asset id");
  if (!text) return;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) {
    const ID32 id = vexa::id32(text);
    if (id == 0 || !store::has_settings(id)) {
      abort_fiberf(vm, "cannot find requested bytes `%s`, was it loaded by a parcel?", text);
      return;
    }
    const store::AssetBytes bytes = store::get_settings(id);
    apply_settings(id, text, bytes.bytes, bytes.length);
    return;
  }
  const char* path = text_arg(vm, 2, "load_", "settings", "the path or null");
  if (!path) return;
  LoadFile file;
  if (!read_load_file(vm, text, path, "settings", false, file)) return;
  store::add_settings(file.id, file.bytes, file.length);
  apply_settings(file.id, file.text, file.bytes, file.length);
}

// --- gets -------------------------------------------------------------------

// The id of a get whose asset is loaded; false, with the fiber aborted by
// `missing` (formatted with the id text), when it is not.
bool loaded_id(WrenVM* vm, const char* method, bool (*has_fn)(ID32), const char* missing, ID32& id) {
  const char* text = nullptr;
  if (!query_id(vm, "get_", method, id, &text)) return false;
  if (id != 0 && has_fn(id)) return true;
  abort_fiberf(vm, missing, text);
  return false;
}

void get_image(WrenVM* vm) {
  ID32 id = 0;
  if (!loaded_id(vm, "image", store::has_image, "cannot find requested image `%s`, was it loaded by a parcel?", id))
    return;
  set_handle_slot(vm, 0, HandleTag::image, store::get_image(id));
}

void get_material(WrenVM* vm) {
  ID32 id = 0;
  if (!loaded_id(vm, "material", store::has_material,
                 "cannot find requested material instance `%s`, was it loaded by a parcel?", id))
    return;
  set_handle_slot(vm, 0, HandleTag::mat, store::get_material(id));
}

void get_atlas(WrenVM* vm) {
  ID32 id = 0;
  if (!loaded_id(vm, "atlas", store::has_atlas, "cannot find requested atlas instance `%s`, was it loaded by a parcel?",
                 id))
    return;
  set_handle_slot(vm, 0, HandleTag::atlas, store::get_atlas(id));
}

void set_bytes_slot(WrenVM* vm, const store::AssetBytes& bytes) {
  wrenSetSlotBytes(vm, 0, reinterpret_cast<const char*>(bytes.bytes), (size_t)bytes.length);
}

void get_bytes(WrenVM* vm) {
  ID32 id = 0;
  if (!loaded_id(vm, "bytes", store::has_bytes, "cannot find requested bytes `%s`, was it loaded by a parcel?", id))
    return;
  set_bytes_slot(vm, store::get_bytes(id));
}

void get_input(WrenVM* vm) {
  ID32 id = 0;
  if (!loaded_id(vm, "input", store::has_input, "cannot find requested input `%s`, was it loaded by a parcel?", id))
    return;
  set_bytes_slot(vm, store::get_input(id));
}

// --- the table ----------------------------------------------------------------

struct Binding {
  const char* signature;
  WrenForeignMethodFn fn;
};

constexpr Binding kBindings[] = {
    {"load_shader_library(_,_,_)", load_shader_library},
    {"unload_shader_library(_)", unload<kShaders>},
    {"has_shader_library(_)", has<kShaders>},
    {"load_image(_,_,_)", load_image},
    {"unload_image(_)", unload<kImage>},
    {"has_image(_)", has<kImage>},
    {"get_image(_)", get_image},
    {"load_render_pipeline(_,_)", load<kRenderData>},
    {"load_material_basis(_,_)", load<kBasis>},
    {"unload_material_basis(_)", unload<kBasis>},
    {"has_material_basis(_)", has<kBasis>},
    {"load_material_input(_,_)", load<kMaterialInput>},
    {"load_material(_,_)", load<kMaterial>},
    {"unload_material(_)", unload<kMaterial>},
    {"has_material(_)", has<kMaterial>},
    {"get_material(_)", get_material},
    {"load_bytes(_,_,_)", load_bytes},
    {"unload_bytes(_)", unload<kBytes>},
    {"has_bytes(_)", has<kBytes>},
    {"get_bytes(_)", get_bytes},
    {"load_settings(_,_)", load_settings},
    {"unload_settings(_)", unload<kSettings>},
    {"has_settings(_)", has<kSettings>},
    {"load_physics(_,_)", load<kPhysics>},
    {"unload_physics(_)", unload<kPhysics>},
    {"has_physics(_)", has<kPhysics>},
    {"load_atlas(_,_)", load<kAtlas>},
    {"unload_atlas(_)", unload<kAtlas>},
    {"has_atlas(_)", has<kAtlas>},
    {"get_atlas(_)", get_atlas},
    {"load_prototype(_,_)", load<kPrototype>},
    {"unload_prototype(_)", unload<kPrototype>},
    {"has_prototype(_)", has<kPrototype>},
    {"load_scene(_,_)", load<kScene>},
    {"unload_scene(_)", unload<kScene>},
    {"has_scene(_)", has<kScene>},
    {"load_input(_,_)", load<kInput>},
    {"unload_input_(_)", unload_input},
    {"has_input(_)", has<kInput>},
    {"get_input(_)", get_input},
    {"load_anim(_,_)", load<kAnim>},
    {"unload_anim(_)", unload<kAnim>},
    {"has_anim(_)", has<kAnim>},
    {"load_mesh(_,_,_)", load_mesh},
    {"unload_mesh(_)", unload<kMesh>},
    {"has_mesh(_)", has<kMesh>},
    {"load_tiles(_,_)", load<kTiles>},
    {"unload_tiles(_)", unload<kTiles>},
    {"has_tiles(_)", has<kTiles>},
    {"load_ui(_,_)", load<kUi>},
    {"unload_ui(_)", unload<kUi>},
    {"has_ui(_)", has<kUi>},
    {"load_modifier(_,_)", load<kModifier>},
    {"unload_modifier(_)", unload<kModifier>},
    {"has_modifier(_)", has<kModifier>},
};

}  // namespace

WrenForeignMethodFn bind_load_method(const char* signature) {
  for (const Binding& b : kBindings)
    if (std::strcmp(b.signature, signature) == 0) return b.fn;
  return nullptr;
}

void emit_asset_reload(ID32 id, const char* text, const char* type_word) {
  vx::TempAllocator<4096> temp;
  vexa::runtime::Args args(temp);
  args.set_id32(vexa::id32("id"), id);
  args.set_string(vexa::id32("asset"), text);
  args.set_id32(vexa::id32("asset_type"), vexa::id32(type_word));
  vexa::runtime::emit(vexa::id32("engine.assets.reload"), args);
}

}  // namespace vexa::script::assets

// The loaded-asset store: sixteen tables keyed by the asset's ID32 (widened to
// 64 bits), twelve holding owned byte copies and four holding what the
// renderer made of the bytes.

#include <cstring>
#include <new>

#include "assets/vexa.assets.internal.h"
#include "assets/vexa.assets.pad.h"
#include "assets/vexa.assets.render.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vx/assert.h"

namespace vexa::assets {

namespace {

// Holds the loaded assets in tables found by id. Byte assets are copied into memory the store
// owns, while images, materials, atlases and shader libraries go to the renderer through g_render
// and leave only a 32-bit value in a handle table. init must run before an add succeeds, and
// unload_all returns g_state to its blank state, after which init can run again. The hooks live
// outside g_state, so they survive an unload. Adding over a present id replaces what was there,
// and a refused add leaves the earlier asset in place.
State g_state;

vx::Allocator& alloc() { return vx::memory::default_allocator(); }

// T must take the allocator in its constructor, as the hash tables do. Whatever comes from here
// goes back through release, which pairs the explicit destructor call with the same allocator.
template <typename T>
T* make(const char* tag) {
  void* p = alloc().allocate(sizeof(T), alignof(T), __FILE__, tag, __LINE__);
  return new (p) T(alloc());
}

template <typename T>
void release(T*& p) {
  // Null is accepted and the caller's pointer is cleared, so releasing the same pointer twice does
  // nothing the second time. Only the container goes: byte copies and renderer objects that its
  // entries refer to must be freed beforehand.
  if (!p) return;
  p->~T();
  alloc().deallocate(p);
  p = nullptr;
}

// --- renderer hooks: the defaults build nothing --------------------------------

uint32_t no_load_image(const uint8_t*, uint64_t, ID32) { return 0; }
void no_reload_image(uint32_t, const uint8_t*, uint64_t, ID32) {}
uint32_t no_load_material(const uint8_t*, uint64_t) { return 0; }
void no_define(ID32, const uint8_t*, uint64_t) {}
uint32_t no_load_atlas(const uint8_t*, uint64_t) { return 0; }
void no_id(ID32) {}
void no_handle(uint32_t) {}
bool no_basis(ID32) { return false; }

// Declared ahead of its body because the three depend on each other in a ring: g_render is
// initialised from default_hooks, default_hooks takes the address of undefine_then_define, and
// that function calls through g_render.
RenderHooks default_hooks();
RenderHooks g_render = default_hooks();

// Fallback for a renderer that supplies no redefine hook. It calls through g_render rather than
// the no-op functions, so an installed undefine and define pair is still used. The define hook
// reports no result, so this answers true in every case, and the earlier library is gone before
// the new one is defined.
bool undefine_then_define(ID32 id, const uint8_t* b, uint64_t n) {
  g_render.undefine_library(id);
  g_render.define_emsl_library(id, b, n);
  return true;
}

RenderHooks default_hooks() {
  RenderHooks h;
  h.load_image = no_load_image;
  h.reload_image = no_reload_image;
  h.load_material_instance = no_load_material;
  h.load_material_basis = no_define;
  h.define_material_input_block = no_define;
  h.load_render_pipeline = no_define;
  h.load_atlas = no_load_atlas;
  h.define_emsl_library = no_define;
  h.undefine_library = no_id;
  h.redefine_emsl_library = undefine_then_define;
  h.reload_render_states_using = no_id;
  h.destroy_image = no_handle;
  h.destroy_material = no_handle;
  h.destroy_atlas = no_handle;
  h.has_material_basis = no_basis;
  h.undefine_material_basis = no_id;
  return h;
}


bool live_or_log(const char* what) {
  if (g_state.live) return true;
  vexa::log::error("vexa / assets / `{}` called while the asset store is not live\n", what);
  return false;
}

// Largest payload a single allocation can hold (one byte kept for a NUL).
constexpr uint64_t kMaxCopy = 0xFFFFFFF0ull;

// Resetting the record to zero length and null bytes after the free means a second call on the
// same record finds nothing to free.
void free_copy(AssetBytes& a) {
  if (a.bytes) alloc().deallocate(a.bytes);
  a = AssetBytes{};
}

}  // namespace

State& state() { return g_state; }

// Message may be null, as in get_image, where the expression alone says what failed; the log line
// then gets an empty text instead.
void report(const char* file, unsigned line, const char* expression, const char* message) {
  vexa::debug_assert(file, line, expression, message);
  vexa::log::error("vexa / assets / refused: `{}` failed - {}\n", expression, message ? message : "");
}

// Replaces the whole set instead of merging it with the hooks installed before: a null member goes
// back to the default even if an earlier call had set it. No member of g_render is therefore null,
// and the callers in this file call hooks without testing them. The add functions also compare a
// hook with its default to tell whether a renderer is installed.
void set_render_hooks(const RenderHooks& hooks) {
  const RenderHooks d = default_hooks();
  g_render.load_image = hooks.load_image ? hooks.load_image : d.load_image;
  g_render.reload_image = hooks.reload_image ? hooks.reload_image : d.reload_image;
  g_render.load_material_instance = hooks.load_material_instance ? hooks.load_material_instance : d.load_material_instance;
  g_render.load_material_basis = hooks.load_material_basis ? hooks.load_material_basis : d.load_material_basis;
  g_render.define_material_input_block =
      hooks.define_material_input_block ? hooks.define_material_input_block : d.define_material_input_block;
  g_render.load_render_pipeline = hooks.load_render_pipeline ? hooks.load_render_pipeline : d.load_render_pipeline;
  g_render.load_atlas = hooks.load_atlas ? hooks.load_atlas : d.load_atlas;
  g_render.define_emsl_library = hooks.define_emsl_library ? hooks.define_emsl_library : d.define_emsl_library;
  g_render.undefine_library = hooks.undefine_library ? hooks.undefine_library : d.undefine_library;
  g_render.redefine_emsl_library = hooks.redefine_emsl_library ? hooks.redefine_emsl_library : d.redefine_emsl_library;
  g_render.reload_render_states_using =
      hooks.reload_render_states_using ? hooks.reload_render_states_using : d.reload_render_states_using;
  g_render.destroy_image = hooks.destroy_image ? hooks.destroy_image : d.destroy_image;
  g_render.destroy_material = hooks.destroy_material ? hooks.destroy_material : d.destroy_material;
  g_render.destroy_atlas = hooks.destroy_atlas ? hooks.destroy_atlas : d.destroy_atlas;
  g_render.has_material_basis = hooks.has_material_basis ? hooks.has_material_basis : d.has_material_basis;
  g_render.undefine_material_basis =
      hooks.undefine_material_basis ? hooks.undefine_material_basis : d.undefine_material_basis;
}

void reset_render_hooks() { g_render = default_hooks(); }

// Renderer calls for the item types the store does not record (the parcel
// reader's and the script loaders').
void render_load_material_basis(ID32 id, const uint8_t* b, uint64_t n) { g_render.load_material_basis(id, b, n); }
void render_define_material_input_block(ID32 id, const uint8_t* b, uint64_t n) {
  g_render.define_material_input_block(id, b, n);
}
void render_load_render_pipeline(ID32 id, const uint8_t* b, uint64_t n) { g_render.load_render_pipeline(id, b, n); }
// With the default hook the answer is false for every id.
bool render_has_material_basis(ID32 id) { return g_render.has_material_basis(id); }
void render_undefine_material_basis(ID32 id) { g_render.undefine_material_basis(id); }

// --- life ---------------------------------------------------------------------

void init() {
  // A second call while live keeps the loaded assets; starting over needs unload_all first.
  if (g_state.live) return;
  g_state = State{};
  // One index runs over both kinds of table, with the byte tables first. With twelve byte tables,
  // t = 11 is the last of them and t = 13 becomes handle_tables[1].
  for (int t = 0; t < kTableCount; ++t) {
    if (t < kByteTableCount)
      g_state.byte_tables[t] = make<AssetTable>("init");
    else
      g_state.handle_tables[t - kByteTableCount] = make<HandleTable>("init");
  }
  {
    // The pools are built by hand because parray is default-constructed and then given its
    // allocator through init, which does not fit make. The null passed to init matches the loops
    // over these pools, which start at index 1 and leave entry 0 alone.
    void* p = alloc().allocate(sizeof(parray<DBData*>), alignof(parray<DBData*>), __FILE__, "init", __LINE__);
    g_state.databases = new (p) parray<DBData*>();
    g_state.databases->init(alloc(), nullptr);
  }
  g_state.blocks = make<vx::Hash<uint32_t>>("init");
  g_state.handles = make<vx::Hash<uint32_t>>("init");
  g_state.paths = make<vx::Hash<uint32_t>>("init");
  g_state.artifacts = make<vx::Hash<Artifact>>("init");
  {
    void* p = alloc().allocate(sizeof(parray<Loader*>), alignof(parray<Loader*>), __FILE__, "init", __LINE__);
    g_state.loaders = new (p) parray<Loader*>();
    g_state.loaders->init(alloc(), nullptr);
  }
  // Set last, so the store counts as live only once every table and pool exists.
  g_state.live = true;
}

bool initialized() { return g_state.live; }

// Takes the store down from the outside in: renderer objects, then byte copies, then the tables
// that recorded them, then databases, indexes and loaders. Each table is still needed to find what
// it refers to, so none may be released before its entries are dealt with.
void unload_all() {
  if (!g_state.live) return;
  // Atlases refer to a material and an image, so they go first.
  for (auto& e : handle_table(kTableAtlas)._entries) g_render.destroy_atlas(e.value);
  for (auto& e : handle_table(kTableImage)._entries) g_render.destroy_image(e.value);
  for (auto& e : handle_table(kTableMaterial)._entries) g_render.destroy_material(e.value);
  // For shader libraries the table value is the id itself, as add_shaders stores it, so it can be
  // passed where an id is expected.
  for (auto& e : handle_table(kTableShaders)._entries) g_render.undefine_library((ID32)e.value);
  constexpr Table kByteOrder[] = {kTableScript, kTableBytes, kTableSettings, kTablePhysics, kTablePrototype, kTableScene,
                                  kTableInput, kTableAnim, kTableMesh, kTableTiles, kTableUi, kTableModifier};
  // Releasing a table does not free the copies its entries point to, so they go first. Items
  // stored with zero length have no copy and are passed over.
  for (Table t : kByteOrder)
    for (auto& e : byte_table(t)._entries)
      if (e.value.length != 0 && e.value.bytes != nullptr) free_copy(e.value);
  for (int t = 0; t < kTableCount; ++t) {
    if (t < kByteTableCount)
      release(g_state.byte_tables[t]);
    else
      release(g_state.handle_tables[t - kByteTableCount]);
  }
  // Must come before the pool is destroyed, since the databases are reached through its entries.
  db_destroy_all();
  g_state.databases->destroy();
  g_state.databases->~parray<DBData*>();
  alloc().deallocate(g_state.databases);
  g_state.databases = nullptr;
  release(g_state.blocks);
  release(g_state.handles);
  release(g_state.paths);
  release(g_state.artifacts);
  // Loaders are owned through plain pointers in the pool, so each is destroyed by hand before the
  // pool's own memory goes.
  for (u32 d = 1; d < g_state.loaders->size(); ++d) {
    Loader* l = g_state.loaders->_items[d];
    l->~Loader();
    alloc().deallocate(l);
  }
  g_state.loaders->destroy();
  g_state.loaders->~parray<Loader*>();
  alloc().deallocate(g_state.loaders);
  // Clears live, the default database handle and every remaining pointer in one step, which is the
  // state init starts from.
  g_state = State{};
}

// --- byte tables ----------------------------------------------------------------

bool store_copy(Table t, uint64_t id, const uint8_t* bytes, uint64_t length, bool nul, bool unscramble,
                const char* tag) {
  if (!live_or_log(tag)) return false;
  // The bound leaves room for the added NUL and keeps the cast to u32 below exact: the largest
  // request is 0xFFFFFFF0 + 1 = 0xFFFFFFF1 bytes, which still fits in 32 bits.
  if (length > kMaxCopy) {
    vexa::log::error("vexa / assets / {}: asset {} of {} bytes is too large\n", tag, id, length);
    return false;
  }
  // The stored length counts the NUL: 10 bytes with nul set are recorded as 11. An empty payload
  // without nul gives n = 0, so nothing is allocated and the entry holds null bytes with length 0;
  // with nul set it becomes a one-byte copy holding just the terminator.
  const uint64_t n = length + (nul ? 1 : 0);
  uint8_t* copy = nullptr;
  if (n) {
    copy = static_cast<uint8_t*>(alloc().allocate((u32)n, 8, __FILE__, tag, __LINE__));
    if (!copy) {
      vexa::log::error("vexa / assets / {}: out of memory for asset {}\n", tag, id);
      return false;
    }
    if (length) std::memcpy(copy, bytes, length);
    // Runs on the store's copy, leaving the caller's bytes as they were, and before the NUL is
    // written, so the terminator is not altered.
    if (unscramble) parcel_scramble(copy, length);
    if (nul) copy[length] = 0;
  }
  // The table is touched only now, when the new copy is complete. A failed allocation above
  // therefore leaves the earlier asset under this id, and the source bytes may even lie inside the
  // copy about to be freed.
  AssetTable& table = byte_table(t);
  // An add over a present id releases the earlier copy first.
  const uint32_t at = vx::hash::detail::find_index(table, id);
  if (at != AssetTable::END) free_copy(table._entries.data[at].value);
  vx::hash::set(table, id, AssetBytes{n, copy});
  return true;
}

namespace {

// Checks run in the order id, length, pointer, and the first that fails decides the message. The
// texts come from the caller so that each asset type reports in its own words.
bool add_byte_type(Table t, ID32 id, const void* bytes, uint64_t length, const char* tag, const char* bad_id,
                   const char* zero, const char* null_data) {
  VEXA_ASSETS_REQUIRE(id != 0, bad_id, false);
  VEXA_ASSETS_REQUIRE(length != 0, zero, false);
  VEXA_ASSETS_REQUIRE(bytes != nullptr, null_data, false);
  return store_copy(t, id, static_cast<const uint8_t*>(bytes), length, false, false, tag);
}

// An id that is not present is ignored without a message; only id 0 and a store that is not live
// are reported.
void remove_byte_type(Table t, ID32 id, const char* bad_id) {
  VEXA_ASSETS_REQUIRE(id != 0, bad_id);
  if (!live_or_log("remove")) return;
  AssetTable& table = byte_table(t);
  const uint32_t at = vx::hash::detail::find_index(table, (uint64_t)id);
  if (at == AssetTable::END) return;
  // The copy is freed through the entry before the entry is removed, because afterwards nothing
  // would point to it.
  free_copy(table._entries.data[at].value);
  vx::hash::remove(table, (uint64_t)id);
}

bool has_in(Table t, ID32 id) {
  if (!g_state.live) return false;
  // Relies on the byte tables coming before the handle tables in Table, as init does when it makes
  // them.
  if (t < kByteTableCount) return vx::hash::has(byte_table(t), (uint64_t)id);
  return vx::hash::has(handle_table(t), (uint64_t)id);
}

// `has_expr` is the has-check as the assertion line names it ("has_scene(id)").
AssetBytes get_byte_type(Table t, ID32 id, const char* tag, const char* has_expr, const char* missing,
                         const char* invalid) {
  vexa::log::trace("{} - {}\n", tag, id);
  if (!has_in(t, id)) {
    // Calls report directly so that the log names the public check, such as has_scene(id), instead
    // of the internal has_in(t, id) a reader of the log would not recognise.
    report(__FILE__, __LINE__, has_expr, missing);
    return AssetBytes{};
  }
  const AssetBytes asset = vx::hash::get(byte_table(t), (uint64_t)id, AssetBytes{});
  // An empty item (a parcel's bytes item of an empty file) has no copy.
  VEXA_ASSETS_REQUIRE(asset.bytes != nullptr || asset.length == 0, invalid, AssetBytes{});
  // Returned by value, but bytes still points into the store's own copy. It stays valid until the
  // id is added again or removed, or until unload_all, and the caller must not free it.
  return asset;
}

}  // namespace

// Written out instead of using add_byte_type because a zero length is treated differently here: it
// returns false without a report, though a null pointer is still reported first.
bool add_bytes(ID32 id, const void* bytes, uint64_t length) {
  VEXA_ASSETS_REQUIRE(id != 0, "Cannot add bytes with an invalid id", false);
  VEXA_ASSETS_REQUIRE(bytes != nullptr, "Cannot add a bytes with null data", false);
  if (length == 0) return false;
  return store_copy(kTableBytes, id, static_cast<const uint8_t*>(bytes), length, false, false, "add_bytes");
}

// Generates the remove, has and get functions that all byte types share. It is separate from
// VEXA_BYTE_TYPE so that types with an add function of their own, bytes and modifier, can use it
// without getting a second one.
#define VEXA_BYTE_TYPE_COMMON(name, table)                                                                  \
  void remove_##name(ID32 id) { remove_byte_type(table, id, "Invalid " #name " id passed to `remove_" #name "`"); } \
  bool has_##name(ID32 id) { return has_in(table, id); }                                                    \
  AssetBytes get_##name(ID32 id) {                                                                          \
    return get_byte_type(table, id, "get_" #name, "has_" #name "(id)",                                      \
                         "get_" #name " cannot find an asset with the requested id. Use has_" #name " first.", \
                         "bytes is invalid in get_" #name "?");                                             \
  }

// For example, VEXA_BYTE_TYPE(mesh, kTableMesh) defines add_mesh, remove_mesh, has_mesh and
// get_mesh, with the name also pasted into the log tags and messages.
#define VEXA_BYTE_TYPE(name, table)                                                                   \
  bool add_##name(ID32 id, const void* bytes, uint64_t length) {                                      \
    return add_byte_type(table, id, bytes, length, "add_" #name, "Cannot add " #name " with an invalid id", \
                         "Cannot add a zero length bytes", "Cannot add a bytes with null data");      \
  }                                                                                                   \
  VEXA_BYTE_TYPE_COMMON(name, table)

VEXA_BYTE_TYPE_COMMON(bytes, kTableBytes)
VEXA_BYTE_TYPE(settings, kTableSettings)
VEXA_BYTE_TYPE(physics, kTablePhysics)
VEXA_BYTE_TYPE(prototype, kTablePrototype)
VEXA_BYTE_TYPE(scene, kTableScene)
VEXA_BYTE_TYPE(input, kTableInput)
VEXA_BYTE_TYPE(anim, kTableAnim)
VEXA_BYTE_TYPE(mesh, kTableMesh)
VEXA_BYTE_TYPE(tiles, kTableTiles)
VEXA_BYTE_TYPE(ui, kTableUi)

bool add_modifier(ID32 id, const void* bytes, uint64_t length) {
  // Differs from the macro's add function only in its messages, which name the modifier.
  return add_byte_type(kTableModifier, id, bytes, length, "add_modifier", "Cannot add modifier with an invalid id",
                       "Cannot add a zero length modifier", "Cannot add a modifier with null data");
}
VEXA_BYTE_TYPE_COMMON(modifier, kTableModifier)

#undef VEXA_BYTE_TYPE
#undef VEXA_BYTE_TYPE_COMMON

bool has_script(ID32 id) { return has_in(kTableScript, id); }
// Scripts have a getter and a has-check here but no add or remove function.
AssetBytes get_script(ID32 id) {
  return get_byte_type(kTableScript, id, "get_script", "has_script(id)",
                       "get_script cannot find an asset with the requested id. Use has_script first.",
                       "bytes is invalid in get_script?");
}

// --- renderer tables -------------------------------------------------------------

namespace {

// Records a renderer handle, releasing the object an earlier add made (unless
// the renderer handed back that same object, which must then stay alive).
void record_handle(Table t, ID32 id, uint32_t handle) {
  // Called after the new object has been built, so both objects exist for a moment. Example: id 5
  // holds handle 7 and the new load answers 9, so 7 is destroyed and 9 recorded; had it answered 7
  // again, nothing would be destroyed.
  HandleTable& table = handle_table(t);
  const uint32_t at = vx::hash::detail::find_index(table, (uint64_t)id);
  if (at != HandleTable::END && table._entries.data[at].value != handle) {
    const uint32_t old = table._entries.data[at].value;
    switch (t) {
      case kTableImage: g_render.destroy_image(old); break;
      case kTableMaterial: g_render.destroy_material(old); break;
      case kTableAtlas: g_render.destroy_atlas(old); break;
      default: break;
    }
  }
  vx::hash::set(table, (uint64_t)id, handle);
}

// Whether the renderer refused an item: an installed renderer answered handle
// 0 (the defaults, with no renderer, answer 0 for everything and are kept).
// The store then keeps what it held under the id and the add fails.
bool refused(uint32_t handle, bool renderer_installed, const char* kind, ID32 id) {
  // Handle 0 counts as a refusal only with an installed hook, which the caller finds out by
  // comparing the hook with its default. Without a renderer the item is recorded with handle 0, so
  // the has-check answers true for it.
  if (handle != 0 || !renderer_installed) return false;
  vexa::log::error("vexa / assets / the renderer refused {} `{}`: nothing was added\n", kind,
                   vexa::names::get_or_unknown(id));
  return true;
}

// The renderer object is destroyed while the entry still exists, then the entry goes. Images,
// materials and atlases are destroyed by their handle, a shader library by its id. An absent id,
// or a store that is not live, is ignored.
void remove_handle(Table t, ID32 id) {
  if (!g_state.live) return;
  HandleTable& table = handle_table(t);
  const uint32_t at = vx::hash::detail::find_index(table, (uint64_t)id);
  if (at == HandleTable::END) return;
  const uint32_t h = table._entries.data[at].value;
  switch (t) {
    case kTableImage: g_render.destroy_image(h); break;
    case kTableMaterial: g_render.destroy_material(h); break;
    case kTableAtlas: g_render.destroy_atlas(h); break;
    case kTableShaders: g_render.undefine_library(id); break;
    default: break;
  }
  vx::hash::remove(table, (uint64_t)id);
}

}  // namespace

bool add_image(ID32 id, const void* bytes, uint64_t length) {
  VEXA_ASSETS_REQUIRE(id != 0, "Cannot add image with an invalid id", false);
  VEXA_ASSETS_REQUIRE(length != 0, "Cannot add a zero length image", false);
  VEXA_ASSETS_REQUIRE(bytes != nullptr, "Cannot add a image with null data", false);
  if (!live_or_log("add_image")) return false;
  // Built first, so that the earlier image lives until its successor exists.
  const uint32_t h = g_render.load_image(static_cast<const uint8_t*>(bytes), length, id);
  if (refused(h, g_render.load_image != no_load_image, "image", id)) return false;
  record_handle(kTableImage, id, h);
  return true;
}

void remove_image(ID32 id) {
  VEXA_ASSETS_REQUIRE(id != 0, "Invalid image id passed to `remove_image`");
  remove_handle(kTableImage, id);
}
bool has_image(ID32 id) { return has_in(kTableImage, id); }
uint32_t get_image(ID32 id) {
  vexa::log::trace("get_image - {} ({})\n", vexa::names::get_or_unknown(id), id);
  VEXA_ASSETS_REQUIRE(has_image(id), nullptr, 0u);
  // Can be 0 for a present image that was added without a renderer. get_material and get_atlas
  // instead report such a record as invalid.
  return vx::hash::get(handle_table(kTableImage), (uint64_t)id, 0u);
}

bool reload_image(ID32 id, const void* bytes, uint64_t length) {
  VEXA_ASSETS_REQUIRE(has_image(id), "cannot reload an image that isn't loaded. use has_image first", false);
  VEXA_ASSETS_REQUIRE(length != 0, "Cannot add a zero length image", false);
  VEXA_ASSETS_REQUIRE(bytes != nullptr, "Cannot add a image with null data", false);
  const uint32_t h = vx::hash::get(handle_table(kTableImage), (uint64_t)id, 0u);
  // The renderer reloads into the existing handle, so the table needs no update and handles given
  // out earlier keep their value. A record with handle 0 has no object to reload, and the call
  // still returns true.
  if (h != 0) g_render.reload_image(h, static_cast<const uint8_t*>(bytes), length, id);
  return true;
}

bool add_material(ID32 id, const void* bytes, uint64_t length) {
  VEXA_ASSETS_REQUIRE(id != 0, "Cannot add material with an invalid id", false);
  VEXA_ASSETS_REQUIRE(length != 0, "Cannot add a zero length material", false);
  VEXA_ASSETS_REQUIRE(bytes != nullptr, "Cannot add a material with null data", false);
  if (!live_or_log("add_material")) return false;
  const uint32_t h = g_render.load_material_instance(static_cast<const uint8_t*>(bytes), length);
  if (refused(h, g_render.load_material_instance != no_load_material, "material", id)) return false;
  record_handle(kTableMaterial, id, h);
  return true;
}

void remove_material(ID32 id) {
  VEXA_ASSETS_REQUIRE(id != 0, "Invalid material id passed to `remove_material`");
  remove_handle(kTableMaterial, id);
}
bool has_material(ID32 id) { return has_in(kTableMaterial, id); }
uint32_t get_material(ID32 id) {
  vexa::log::trace("get_material - {} ({})\n", vexa::names::get_or_unknown(id), id);
  VEXA_ASSETS_REQUIRE(has_material(id), nullptr, 0u);
  const uint32_t mat = vx::hash::get(handle_table(kTableMaterial), (uint64_t)id, 0u);
  // A material added with no renderer installed is present with handle 0; it passes the has-check
  // above and is reported here.
  VEXA_ASSETS_REQUIRE(mat != 0, "material is invalid in get_material?", 0u);
  return mat;
}

bool add_atlas(ID32 id, const void* bytes, uint64_t length) {
  VEXA_ASSETS_REQUIRE(id != 0, "Cannot add atlas with an invalid id", false);
  VEXA_ASSETS_REQUIRE(length != 0, "Cannot add a zero length bytes", false);
  VEXA_ASSETS_REQUIRE(bytes != nullptr, "Cannot add a bytes with null data", false);
  if (!live_or_log("add_atlas")) return false;
  const uint32_t h = g_render.load_atlas(static_cast<const uint8_t*>(bytes), length);
  // Checked before record_handle, so a refusal leaves an atlas already loaded under this id both
  // recorded and alive.
  if (refused(h, g_render.load_atlas != no_load_atlas, "atlas", id)) return false;
  record_handle(kTableAtlas, id, h);
  return true;
}

void remove_atlas(ID32 id) {
  VEXA_ASSETS_REQUIRE(id != 0, "Invalid atlas id passed to `remove_atlas`");
  remove_handle(kTableAtlas, id);
}
bool has_atlas(ID32 id) { return has_in(kTableAtlas, id); }
uint32_t get_atlas(ID32 id) {
  vexa::log::trace("get_atlas - {} ({})\n", vexa::names::get_or_unknown(id), id);
  VEXA_ASSETS_REQUIRE(has_atlas(id), nullptr, 0u);
  const uint32_t atlas = vx::hash::get(handle_table(kTableAtlas), (uint64_t)id, 0u);
  VEXA_ASSETS_REQUIRE(atlas != 0, "atlas is invalid in get_atlas?", 0u);
  return atlas;
}

bool add_shaders(ID32 id, const void* bytes, uint64_t length) {
  VEXA_ASSETS_REQUIRE(id != 0, "Cannot add shader library with an invalid id", false);
  VEXA_ASSETS_REQUIRE(length != 0, "Cannot add a zero length shader library", false);
  VEXA_ASSETS_REQUIRE(bytes != nullptr, "Cannot add a shader library with null data", false);
  if (!live_or_log("add_shaders")) return false;
  // A library defined again under the same id replaces the earlier one,
  // which stays when the renderer refuses the new one.
  if (vx::hash::has(handle_table(kTableShaders), (uint64_t)id))
    return g_render.redefine_emsl_library(id, static_cast<const uint8_t*>(bytes), length);
  // First definition of this id. The table is written only here, since the redefine path above
  // finds an entry that already holds the right value.
  g_render.define_emsl_library(id, static_cast<const uint8_t*>(bytes), length);
  // Stores the id as its own value, because the renderer returns no handle for a library.
  // unload_all reads it back to undefine the library.
  vx::hash::set(handle_table(kTableShaders), (uint64_t)id, (uint32_t)id);
  return true;
}

void remove_shaders(ID32 id) { remove_handle(kTableShaders, id); }
bool has_shaders(ID32 id) { return has_in(kTableShaders, id); }

bool reload_shaders(ID32 id, const void* bytes, uint64_t length) {
  VEXA_ASSETS_REQUIRE(has_shaders(id), "cannot reload a shader library that isn't loaded. use has_shaders first",
                      false);
  VEXA_ASSETS_REQUIRE(length != 0, "Cannot add a zero length shader library", false);
  VEXA_ASSETS_REQUIRE(bytes != nullptr, "Cannot add a shader library with null data", false);
  // A damaged library is refused and the loaded one keeps drawing.
  if (!g_render.redefine_emsl_library(id, static_cast<const uint8_t*>(bytes), length)) return false;
  // Comes after the redefinition has succeeded, so that the render states using this library are
  // reloaded from the new code; a refused library returns above and leaves them untouched.
  g_render.reload_render_states_using(id);
  return true;
}

}  // namespace vexa::assets

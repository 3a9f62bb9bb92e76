// The UI store and the life of a UI: creating a UI on an entity (its record,
// its render setup, its root control), destroying it with
// every control it holds, the UI-level settings and queries.

#include <new>

#include "bind/vexa.runtime.sdl.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "vexa.localization.h"
#include "vexa.names.h"
#include "vexa.unique.h"
#include "world/vexa.world.ui.internal.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::world {

using namespace ui_detail;

// An id of 0 means that no name was set, so it gets a fixed text and the name table isn't asked.
// The result can go straight into a message.
const char* ui_detail::id_name(ID32 id) {
  if (id == 0) return "<unknown>";
  return names::get_or_unknown(id);
}

namespace {

// The counterpart of the placement new in create_ui: the destructor has to be called by hand
// before the memory goes back to the default allocator. The layout context lives inside the
// record, so it is destroyed first.
void free_ui_record(UIData* ui) {
  lay_destroy_context(&ui->layout_context);
  ui->~UIData();
  vx::memory::default_allocator().deallocate(ui);
}

// Frees every control of a UI: records, pool slots and map entries (the id
// entry only while it still names that control). No events are queued: the
// UI goes with them.
void free_ui_controls(UIStore& store, UIData& ui) {
  vx::Allocator& a = vx::memory::default_allocator();
  for (u32 control : ui.controls) {
    if (!store.controls.valid(control)) continue;
    ControlData* c = store.controls.get(control);
    // Two controls may have been given the same id while the map names only one. If the entry
    // holds control 9 and control 5 is being freed, the entry stays, so lookups still reach 9.
    if (c->id && vx::hash::get(store.id_control, c->id, 0) == control) vx::hash::remove(store.id_control, c->id);
    vx::hash::remove(store.control_ui, control);
    store.controls.remove(control);
    control_free(a, c);
  }
  // The handles in these lists are dead now. Emptying the lists and zeroing the focus, capture and
  // mark keeps the teardown steps that follow from looking up freed controls.
  ui.controls.size = 0;
  ui.top_level.size = 0;
  ui.inside.size = 0;
  ui.focused = ui.captured = ui.marked = 0;
}

void free_layout_override(UILayoutOverride* o) {
  lay_destroy_context(&o->context);
  o->~UILayoutOverride();
  vx::memory::default_allocator().deallocate(o);
}

// Removes a UI with everything it owns from the store and its world.
void destroy_ui(UIStore& store, UIData* ui, WorldData* world) {
  // The record is freed last because the steps before it still read its handle and entity. A null
  // world skips the world's UI list, as when the whole store is torn down.
  free_ui_controls(store, *ui);
  ui_free_render(*ui);
  ui_free_base_render(*ui);
  if (world) remove_swap(world->ui.uis, ui->handle);
  if (vx::hash::get(store.entity_ui, ui->entity, 0) == ui->handle) vx::hash::remove(store.entity_ui, ui->entity);
  store.uis.remove(ui->handle);
  free_ui_record(ui);
}

}  // namespace

// Null while there is no universe, so callers test the result before using it.
UIStore* ui_store() {
  Universe* u = detail::g_universe;
  return u ? &u->ui : nullptr;
}

void ui_store_init(UIStore& store, vx::Allocator& a) {
  store.uis.init(a, nullptr);
  store.controls.init(a, nullptr);
  store.control_ui = vx::Hash<u32>(a);
  store.entity_ui = vx::Hash<u32>(a);
  store.id_control = vx::Hash<u32>(a);
  store.listeners.init(a, nullptr);
  store.batch_storage = vx::Array<UIEvent>(a);
}

// Each pass destroys the UI at index 1 until the count reaches 0, which relies on the pool keeping
// its live items packed from that index. UIs go before the pools and maps, since destroy_ui still
// uses them.
void ui_store_destroy(UIStore& store) {
  while (store.uis.count() > 0) destroy_ui(store, store.uis._items[1], nullptr);
  ui_text_release_orphaned_texts();
  vx::Allocator& a = vx::memory::default_allocator();
  // The pool holds only pointers, so each listener is destroyed and deallocated here before the
  // pool itself goes. Counting starts at 1, as with the UIs above.
  for (u32 d = 1; d < store.listeners.size(); ++d) {
    UIListener* l = store.listeners._items[d];
    l->~UIListener();
    a.deallocate(l);
  }
  store.listeners.destroy();
  store.uis.destroy();
  store.controls.destroy();
  vx::hash::clear(store.control_ui);
  vx::hash::clear(store.entity_ui);
  vx::hash::clear(store.id_control);
  vx::array::set_capacity(store.batch_storage, 0);
}

void ui_world_init(WorldData& data) {
  data.ui.uis = vx::Array<u32>(*data.allocator);
  data.ui.layout_overrides = vx::Hash<UILayoutOverride*>(*data.allocator);
}

// Releases only the overrides and the handle list. The UIs themselves belong to the store and are
// destroyed by ui_reset_world or ui_store_destroy.
void ui_world_free(WorldData& data) {
  // The map owns these records through plain pointers, so clearing it first would leak them.
  for (u32 i = 0; i < data.ui.layout_overrides._entries.size; ++i)
    free_layout_override(data.ui.layout_overrides._entries.data[i].value);
  vx::hash::clear(data.ui.layout_overrides);
  vx::array::set_capacity(data.ui.uis, 0);
}

// Handle 0 stands for no UI, and a handle whose UI has been destroyed also gives null.
UIData* ui_get_by_handle(u32 handle) {
  UIStore* store = ui_store();
  if (!store || handle == 0 || !store->uis.valid(handle)) return nullptr;
  return store->uis.get(handle);
}

// An entity without an entry yields handle 0, which becomes null. Pass quiet when a missing UI is
// a normal answer, as ui_has does; otherwise it is reported.
UIData* ui_get(u32 entity, bool quiet) {
  UIStore* store = ui_store();
  UIData* ui = store ? ui_get_by_handle(vx::hash::get(store->entity_ui, entity, 0)) : nullptr;
  if (!ui && !quiet) report(__FILE__, __LINE__, "ctx", "the entity has no UI");
  return ui;
}

bool ui_has(u32 entity) { return ui_get(entity, true) != nullptr; }

u32 get_control_ui(u32 control) {
  UIStore* store = ui_store();
  return store ? vx::hash::get(store->control_ui, control, 0) : 0;
}

// Returns the new UI's handle, or 0 on failure. All checks come before the first change, so an
// early return leaves nothing to undo. Camera 0 is accepted and means that none is set.
u32 create_ui(u32 entity, const f32 pos[3], const f32 size[2], u32 camera) {
  UIStore* store = ui_store();
  if (!store) return 0;
  if (!entity_valid(entity)) {
    report(__FILE__, __LINE__, "entity_valid(entity)", "cannot create a UI on an entity that is not valid");
    return 0;
  }
  // A second UI would orphan the first (the entity map can name one only).
  if (ui_has(entity)) {
    report(__FILE__, __LINE__, "!ui_has(entity)", "the entity has a UI already");
    return 0;
  }
  WorldData* world = world_lookup(entity_get_world(entity));
  if (!world) return 0;
  if (camera != 0 && !world->_cameras.has(camera)) {
    report(__FILE__, __LINE__, "world._cameras.has(camera)", "the camera entity has no camera in the UI's world");
    return 0;
  }
  // A UI takes a UI record and its root control.
  if (!pool_has_room(store->uis.can_add(), "UI") || !pool_has_room(store->controls.can_add(), "control")) return 0;
  modifiers_attach_uuid(kUIModifier, entity, unique::make_uuid());

  vx::Allocator& a = vx::memory::default_allocator();
  void* mem = a.allocate(sizeof(UIData), alignof(UIData), __FILE__, "create_ui", __LINE__);
  UIData* ui = new (mem) UIData();
  ui->entity = entity;
  ui->world = world->handle;
  ui->camera = camera;
  ui->language = loc::get_language();
  for (int i = 0; i < 3; ++i) ui->pos[i] = pos[i];
  ui->size[0] = size[0], ui->size[1] = size[1];
  lay_init_context(&ui->layout_context);
  ui->image_materials = vx::Array<u32>(a);
  ui->shown_image_materials = vx::Array<u32>(a);
  ui->free_image_materials = vx::Array<u32>(a);
  ui->held_image_materials = vx::Array<u32>(a);
  ui->drawn = vx::Array<UIDrawn>(a);
  ui->frame_texts = vx::Array<u64>(a);
  ui->controls = vx::Array<u32>(a);
  ui->top_level = vx::Array<u32>(a);
  ui->inside = vx::Array<u32>(a);
  ui->events = vx::Array<UIEvent>(a);
  ui->cancelled = vx::Array<UIEventId>(a);
  // The UI must be in the pool and the entity map before the root control is made, because
  // ui_create_control gets only the entity and has to find the UI from it.
  ui->handle = store->uis.add(ui);
  vx::hash::set(store->entity_ui, entity, ui->handle);
  entity_mark(entity, kEntityHasUI);
  vx::array::push_back(world->ui.uis, ui->handle);

  ui_rebuild_render(*ui);

  ui->root = ui_create_control(entity);
  // Bounds are relative to the UI, so its position isn't included: a size of 800 by 600 gives 0,
  // 0, 800, 600.
  const f32 bounds[4] = {0, 0, size[0], size[1]};
  control_set_bounds(ui->root, bounds);
  control_set_id(ui->root, hash32("debug_vis"));
  return ui->handle;
}

void ui_destroy(u32 entity) {
  UIStore* store = ui_store();
  UIData* ui = ui_get(entity);
  if (!store || !ui) return;
  const UUID uuid = modifiers_get_uuid(kUIModifier, entity);
  if (!unique::is_zero(uuid)) modifiers_detach_uuid(kUIModifier, entity, uuid, true);
  // Overrides are kept per entity in the world, not in the UI record, so destroy_ui wouldn't
  // remove this one.
  ui_detach_layout_override(entity);
  destroy_ui(*store, ui, world_find(ui->world));
}

void ui_reset_world(WorldData& data) {
  UIStore* store = ui_store();
  if (!store) return;
  while (data.ui.uis.size) {
    // destroy_ui takes the handle out of this same list, so the size is read afresh on each pass.
    // A stale handle is dropped by hand, or the loop would never end.
    const u32 handle = data.ui.uis.data[data.ui.uis.size - 1];
    UIData* ui = ui_get_by_handle(handle);
    if (!ui) {
      --data.ui.uis.size;
      continue;
    }
    destroy_ui(*store, ui, &data);
  }
}

void ui_detach_layout_override(u32 entity) {
  const UUID uuid = modifiers_get_uuid(kUILayoutOverrideModifier, entity);
  if (!unique::is_zero(uuid)) modifiers_detach_uuid(kUILayoutOverrideModifier, entity, uuid, true);
  WorldData* world = world_find(entity_get_world(entity));
  if (!world) return;
  if (UILayoutOverride* o = vx::hash::get(world->ui.layout_overrides, entity, nullptr)) {
    // The entry goes before the record is freed, so the map never holds a dangling pointer.
    vx::hash::remove(world->ui.layout_overrides, entity);
    free_layout_override(o);
  }
}

void ui_set_material_basis(u32 entity, ID32 a, ID32 b) {
  UIData* ui = ui_get(entity);
  // The pair is compared in order, and an unchanged one returns early to spare a rebuild of the
  // render setup.
  if (!ui || (ui->material_basis[0] == a && ui->material_basis[1] == b)) return;
  ui->material_basis[0] = a;
  ui->material_basis[1] = b;
  ui_rebuild_render(*ui);
}

void ui_set_layout_mode(u32 entity, u8 mode) {
  if (UIData* ui = ui_get(entity)) ui->layout = mode;
}

void ui_set_debug_mode(u32 entity, u8 mode) {
  if (UIData* ui = ui_get(entity)) ui->debug = mode;
}

void ui_set_render_mode(u32 entity, i32 mode) {
  UIData* ui = ui_get(entity);
  if (!ui || ui->render_mode == mode) return;
  ui->render_mode = mode;
  ui_rebuild_render(*ui);
}

void ui_set_camera(u32 entity, u32 camera) {
  if (UIData* ui = ui_get(entity)) ui->camera = camera;
}

void ui_set_bounds(u32 entity, const f32 pos[3], const f32 size[2]) {
  UIData* ui = ui_get(entity);
  if (!ui) return;
  for (int i = 0; i < 3; ++i) ui->pos[i] = pos[i];
  ui->size[0] = size[0], ui->size[1] = size[1];
  render::Render* r = renderer();
  // Without a renderer the new position and size are still kept in the record.
  if (!r) return;
  f64 ratio = runtime::sdl::drawable_ratio();
  if (ratio <= 0) ratio = 1;
  auto redefine = [&](u32 image, f64 scale) {
    if (!image || !render::valid_image(r, image)) return;
    render::ImageDesc desc = render::image_get_desc(r, image);
    // The scaled size is cut to whole pixels and held at 1 or more. With a scale of 3, a width of
    // 400 gives 1200, while 0.2 gives 0.6, cut to 0 and raised to 1.
    desc.width = (i32)(size[0] * scale) > 0 ? (i32)(size[0] * scale) : 1;
    desc.height = (i32)(size[1] * scale) > 0 ? (i32)(size[1] * scale) : 1;
    render::image_redefine(r, image, desc);
  };
  if (ui->render_mode == kUIRenderModeImage) redefine(ui->target_image, 2 * ratio);
}

void ui_set_transform(u32 entity, const f32 world[16]) {
  UIData* ui = ui_get(entity);
  if (!ui) return;
  // The matrix is stored even when there is no valid draw context to receive it.
  std::memcpy(ui->world_matrix, world, sizeof ui->world_matrix);
  // In image mode the UI has a separate context for its target image, so the matrix must go to
  // that one.
  const u32 context = ui->render_mode == kUIRenderModeImage ? ui->target_draw_context : ui->draw_context;
  if (context && render::draw::valid(context)) render::draw::set_world_matrix(context, world);
}

// Counts top-level controls only, not those nested in them. A missing UI is reported and counts as
// 0.
i32 ui_get_control_count(u32 entity) {
  UIData* ui = ui_get(entity);
  return ui ? (i32)ui->top_level.size : 0;
}

u32 ui_get_control(u32 entity, i32 index) {
  UIData* ui = ui_get(entity);
  if (!ui) return 0;
  // Valid indices run from 0 to the count less one: with 3 top-level controls, 2 is accepted and 3
  // is reported and returns 0.
  if (index < 0 || (u32)index >= ui->top_level.size) {
    report(__FILE__, __LINE__, "index >= 0 && index < max", "index out of range for get_control");
    return 0;
  }
  return ui->top_level.data[index];
}

}  // namespace vexa::world

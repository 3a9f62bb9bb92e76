#pragma once
// The world UI: canvases of controls attached to entities, laid out, fed with
// input, queueing UI events and drawn through draw contexts, each drawing
// cut to the clip rectangle of its control.
//   vexa.world.ui.cpp           the UI store, creating and destroying UIs,
//                               UI-level settings and queries
//   vexa.world.ui.controls.cpp  control records, the control tree, bounds,
//                               flags, ids, visibility and hit tests
//   vexa.world.ui.events.cpp    UI events, listeners, cancellation, dispatch
//   vexa.world.ui.order.cpp     order refresh, commit and the layout pass
//   vexa.world.ui.input.cpp     the input pass, focus, capture, mark, Tab
//   vexa.world.ui.drag.cpp      drag and drop
//   vexa.world.ui.render.cpp    the render frame, clip rectangles, the
//                               drawing operations and the debug overlay
//   vexa.world.ui.layout.h      the layout solver (self-contained)
// Every operation that takes a UI takes the UI's entity, every operation that
// takes a control the control's handle. A handle or entity that names no live
// UI or control is reported and the call does nothing (or answers a neutral
// value): scripts and data can reach these calls, so they never end the
// process. Main thread only.

#include <functional>

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.ui.layout.h"

namespace vexa::render::draw {
struct Aside;
}

namespace vexa::world {

struct WorldData;
struct UIData;
struct ControlData;
struct Mat4;

// Event ids: the UI's tick serial in the high 32 bits, the queue length when
// the id was taken in the low 32 bits. 64 bits wide so that ids never repeat
// (a 32-bit id would come round again after 65536 ticks).
using UIEventId = u64;

// Payloads of the events the engine queues, by event type.
struct UIPointerPayload {  // "press", "release"
  f32 x, y;
  i32 button;
};
struct UIMovePayload {  // "move"
  f32 x, y, dx, dy;
};
struct UIScrollPayload {  // "scroll"
  f32 x, y;
};
struct UIKeyPayload {  // "key"
  i32 keycode;
  u16 scancode;
  i32 modifiers;
  u8 down;
  u8 repeat;
};
// "text": the text is copied into the event (the frame's input list is reset
// at the end of the frame, long before listeners are done with the event).
inline constexpr u32 kUITextBytes = 32;
struct UITextPayload {
  char text[kUITextBytes];
  i64 start;
  i64 length;
  u8 kind;
};
// "change", "commit": value kinds 0 none, 1 text, 2 number, 3 bool. The texts
// belong to the control kind that queued the event.
struct UIChangePayload {
  u8 kind;
  f64 number;
  const char* text;
  const char* text2;
  u8 value;
};
struct UIDragPayload {  // "drag"
  ID32 phase;
  ID32 tag;
  u64 payload;
  f32 start[2];
  f32 pos[2];
};

union UIEventPayload {
  UIPointerPayload pointer;
  UIMovePayload move;
  UIScrollPayload scroll;
  UIKeyPayload key;
  UITextPayload text;
  UIChangePayload change;
  UIDragPayload drag;
  u8 bytes[64];
};

struct UIEvent {
  UIEventId id;
  ID32 type;
  u32 control;  // 0: for every control
  UIEventPayload payload;
};

// The event names the engine queues.
namespace ui_event {
inline constexpr ID32 press = hash32("press");
inline constexpr ID32 release = hash32("release");
inline constexpr ID32 move = hash32("move");
inline constexpr ID32 key = hash32("key");
inline constexpr ID32 text = hash32("text");
inline constexpr ID32 scroll = hash32("scroll");
inline constexpr ID32 enter = hash32("enter");
inline constexpr ID32 exit = hash32("exit");
inline constexpr ID32 focus = hash32("focus");
inline constexpr ID32 unfocus = hash32("unfocus");
inline constexpr ID32 capture = hash32("capture");
inline constexpr ID32 uncapture = hash32("uncapture");
inline constexpr ID32 change = hash32("change");
inline constexpr ID32 commit = hash32("commit");
inline constexpr ID32 destroy = hash32("destroy");
inline constexpr ID32 language = hash32("language");
inline constexpr ID32 drag = hash32("drag");
inline constexpr ID32 drag_start = hash32("drag.start");
inline constexpr ID32 drag_move = hash32("drag.move");
inline constexpr ID32 drag_end = hash32("drag.end");
inline constexpr ID32 drag_drop = hash32("drag.drop");
}  // namespace ui_event

// Control callbacks. The records are valid only during the call.
using ControlDrawFn = std::function<void(UIData& ui, ControlData& control)>;
using ControlProcessFn = std::function<void(UIData& ui, ControlData& control, const vx::Array<UIEvent>& batch)>;
using ControlBoundsFn = std::function<void(UIData& ui, ControlData& control, f32 dx, f32 dy, f32 dw, f32 dh)>;
// Frees a control kind's record (strings, text objects) with the control.
using ControlKindFreeFn = void (*)(ControlData& control);

// A UI event listener: (UI entity, event).
using UIListenerFn = std::function<void(u32 entity, const UIEvent& event)>;
struct UIListener {
  UIListenerFn callback;
};

// Size flags and the fit bits of contain.
inline constexpr u32 kControlHFit = 0x20000;
inline constexpr u32 kControlVFit = 0x10000;

// The most levels of controls a UI tree holds, a top-level control being
// level 1. Layout, order, drawing, hit tests and destruction walk the tree
// level by level on the call stack; a child that would make the tree deeper
// is refused, so that no tree a script or an asset builds can overflow it.
inline constexpr u32 kControlMaxLevels = 256;

inline constexpr ID32 kControlKindPlain = hash32("vexa: ui/control");

struct ControlData {
  u32 ui = 0;  // the UI's entity
  // The UI's handle in the store, the same as the control-to-UI map's entry
  // (a control never changes UI), kept with the record so that resolving a
  // live control's UI needs no map lookup.
  u32 ui_handle = 0;
  u32 handle = 0;
  u32 parent = 0;
  ID32 id = 0;
  ID32 type = kControlKindPlain;
  u8 visible = 1;
  u8 disabled = 0;
  u8 clip = 0;
  u8 allow_input = 0;
  u8 allow_keys = 0;
  u8 allow_tab = 0;
  u8 allow_drag = 0;
  u8 input_inside = 0;
  u8 input_pressed = 0;
  u32 dragging = 0;
  ID32 drag_tag = 0;
  f32 drag_start[2] = {0, 0};
  f64 drag_time = 0;
  u64 droppable_payload = 0;
  i32 clip_group = 0;
  i32 group = 0;
  i32 depth = 0;
  i32 nodes = 0;
  f32 depth_offset = 0;
  f32 rect[4] = {0, 0, 64, 64};
  i32 system_cursor = 0;
  f32 margin[4] = {0, 0, 0, 0};
  f32 min[2] = {0, 0};
  f32 max[2] = {32767, 32767};
  i32 contain = -1;
  i32 behave = -1;
  u32 size_flags = 0;
  i32 skip_children = 0;
  i32 fixed_height = 0;
  // The control kind's own part: a record that the kind allocates and frees
  // through kind_free (called by control_free), so kinds add their state
  // without changing this record.
  void* kind_data = nullptr;
  ControlKindFreeFn kind_free = nullptr;
  // The kind whose record kind_data holds. The kind id (type) is the
  // control's to change (a script may give any control any kind id); the
  // kind accessors go by this instead, so that no record is ever read as
  // another kind's.
  ID32 record_kind = 0;
  ControlDrawFn render_fn;
  ControlDrawFn update_fn;
  ControlDrawFn events_fn;
  ControlProcessFn process_fn;
  ControlBoundsFn bounds_fn;
  vx::Array<ID32> droppable_tags;
  vx::Array<u32> children;      // public children, in drawing order
  vx::Array<u32> all_children;  // internal ones included
};

// The layout override of an entity: a solver context and two lists of its own.
struct UILayoutOverride {
  lay_context context;
  vx::Array<u32> items;
  vx::Array<u32> controls;
};

inline constexpr ID32 kUIModifier = hash32("vexa: modifier/ui");
inline constexpr ID32 kUILayoutOverrideModifier = 0xa475605du;
inline constexpr i32 kUIRenderModeImage = 1;
inline constexpr i32 kUIRenderModeWorld = 2;

// What was drawn into a control of a UI outside the walk for one frame: shown
// after the control's own drawing, or after its subtree's when drawn at a
// depth at or above the subtree's (see ui_draw_depth_of).
struct UIDrawn {
  u32 control = 0;
  u8 above_subtree = 0;
  u64 frame = 0;
  render::draw::Aside* aside = nullptr;
};

struct UIData {
  u32 handle = 0;
  u32 entity = 0;
  u32 world = 0;
  ID32 input_node = hash32("any");
  ID32 material_basis[2] = {hash32("vexa: material_basis/ui_solid"), hash32("vexa: material_basis/ui_font")};
  ID32 language = 0;
  u32 camera = 0;
  u32 draw_context = 0;
  u32 base_draw_context = 0;
  u32 root = 0;
  u8 layout = 0;
  u8 debug = 0;
  i32 render_mode = kUIRenderModeWorld;
  // Render state of the image target: its set and path, resource id and
  // image, the sprite material and the draw context that shows it.
  u32 target_set = 0, target_path = 0;
  ID32 target_resource = 0;
  u32 sprite_material = 0;
  u32 target_image = 0;
  u32 target_draw_context = 0;
  f32 frame_rect[4] = {0, 0, 0, 0};
  // While the walk draws a control: that control, and the clip rectangle
  // (left, top, right, bottom in canvas units) of what it draws.
  u32 clip_control = 0;
  f32 clip_rect[4] = {0, 0, 0, 0};
  // Set by a walk, cleared by the commit that shows it.
  u8 walked = 0;
  // True while the walk draws.
  u8 walking = 0;
  // What was drawn into the UI outside its walk (by the scripts, by the input
  // pass), per control: set aside as it is drawn, for the frame it shows in
  // (the frame it was drawn in, or the next one when a walk of that frame
  // came before it), and shown by a copy at its control's place in each walk
  // of that frame, so that every view of a world rendered more than once in
  // a frame shows it; given back once its frame has passed.
  vx::Array<UIDrawn> drawn;
  // The last frame a walk of the UI began in.
  u64 walk_frame = ~0ull;
  // Image materials drawn since the last commit, shown by the last commit,
  // and free for the next image.
  vx::Array<u32> image_materials;
  vx::Array<u32> shown_image_materials;
  vx::Array<u32> free_image_materials;
  // Image materials a later commit took out of view while a submission of
  // the frame queue may still draw them (see render::QueueMark): free again
  // once the queue's replay numbered `held_replays` has passed. The marks of
  // the queue at the last commit.
  vx::Array<u32> held_image_materials;
  u64 held_replays = 0;
  u64 shown_replays = 0;
  u64 shown_submits = 0;
  vx::Array<u64> frame_texts;  // text in the low 32 bits; bit 32: passed in by its owner
  u32 focused = 0, captured = 0, marked = 0;
  f32 world_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 pos[3] = {0, 0, 0};
  f32 size[2] = {0, 0};
  f32 mouse[4] = {0, 0, 0, 0};  // x, y, dx, dy in canvas units
  i32 node_count = 0;
  f32 depth_scale = 1.0f;
  u32 tick = 1;  // tick serial, raised by every input pass; never 0
  i32 commit_requests = 0;
  i32 layout_requests = 0;
  i32 drop_highlight = 0;
  lay_context layout_context{};
  vx::Array<u32> controls;   // every control of the UI
  vx::Array<u32> top_level;  // parentless controls, in drawing order
  vx::Array<u32> inside;     // controls the mouse is inside
  vx::Array<UIEvent> events;
  vx::Array<UIEventId> cancelled;
};

// The UI store, a member of the universe.
struct UIStore {
  parray<UIData*> uis;
  parray<ControlData*> controls;
  vx::Hash<u32> control_ui;  // control -> UI handle
  vx::Hash<u32> entity_ui;   // entity -> UI handle
  vx::Hash<u32> id_control;  // control id -> control
  parray<UIListener*> listeners;
  // The ghost rectangle of drags, shared by every UI.
  f32 ghost[4] = {0, 0, 0, 0};
  // Set while the last dispatch left events queued for a later frame.
  bool events_held = false;
  // The storage of a dispatch's batch, kept from one batch to the next so
  // that dispatching allocates nothing once it has grown (empty while a
  // dispatch holds it).
  vx::Array<UIEvent> batch_storage;
};

// The world's part: its UIs and the layout-override map.
struct WorldUI {
  vx::Array<u32> uis;
  vx::Hash<UILayoutOverride*> layout_overrides;  // entity -> override
};

// --- store and lifecycle (vexa.world.ui.cpp) ------------------------------------

void ui_store_init(UIStore& store, vx::Allocator& allocator);
// Frees every UI left, the listeners and the store's pools.
void ui_store_destroy(UIStore& store);
void ui_world_init(WorldData& data);
void ui_world_free(WorldData& data);
// The store of the live universe, or null.
UIStore* ui_store();

// A UI on the entity; 0 (reported) when the entity is not valid, already has
// a UI, or the camera entity is given and has no camera in the entity's world.
u32 create_ui(u32 entity, const f32 pos[3], const f32 size[2], u32 camera);
void ui_destroy(u32 entity);
// Frees every UI of a world with its controls (world teardown).
void ui_reset_world(WorldData& data);
bool ui_has(u32 entity);
u32 get_control_ui(u32 control);
// The UI of an entity / of a UI handle; null (reported unless quiet) when none.
UIData* ui_get(u32 entity, bool quiet = false);
UIData* ui_get_by_handle(u32 handle);
void ui_set_material_basis(u32 entity, ID32 a, ID32 b);
void ui_set_layout_mode(u32 entity, u8 mode);
void ui_set_debug_mode(u32 entity, u8 mode);
void ui_set_render_mode(u32 entity, i32 mode);
void ui_set_camera(u32 entity, u32 camera);
void ui_set_bounds(u32 entity, const f32 pos[3], const f32 size[2]);
void ui_set_transform(u32 entity, const f32 world[16]);
i32 ui_get_control_count(u32 entity);
// The top-level control at the index; 0 (reported) outside 0..count-1.
u32 ui_get_control(u32 entity, i32 index);
void ui_detach_layout_override(u32 entity);
// Attaches a layout override to an entity with a UI: its layout pass is
// skipped while the override lasts.
void ui_attach_layout_override(u32 entity);

// --- controls (vexa.world.ui.controls.cpp) --------------------------------------

u32 ui_create_control(u32 entity);
// A control of a kind, by the kind's id: the kinds that need more than a
// plain control are made by their creators; every other id is a plain control.
u32 ui_create_control_of_type(u32 entity, ID32 kind);
void control_destroy(u32 control);
void control_destroy_children(u32 control);
void control_clear(u32 control, u8 operation);
void control_children_apply(ControlData& control, u8 operation);
// Adds child under parent; false (reported) for controls of different UIs,
// for a child that is the parent or one of its ancestors, for a child whose
// subtree would reach below kControlMaxLevels, or a stale handle.
bool control_child_add(u32 parent, u32 child, bool internal);
// The levels the tree would have at child's deepest descendant were child
// put under parent (parent's level plus the height of child's subtree);
// 0 for a stale handle.
u32 control_levels_under(u32 parent, u32 child);
// Makes child top-level; false (reported, nothing changed) when parent is not
// child's parent.
bool control_child_remove(u32 parent, u32 child);
void control_detach_from_parent(u32 parent, u32 child);
void ui_bring_to_front(u32 control);
i32 control_child_count(u32 control);
i32 control_child_index(u32 control, u32 child);
u32 control_child_get(u32 control, i32 index);
u32 control_child_at_point(u32 control, f32 x, f32 y);
u32 ui_control_at_point(u32 entity, f32 x, f32 y);
u32 controls_hit_test(const vx::Array<u32>& list, f32 x, f32 y);
void ui_mouse_to_canvas(u32 entity, f32 x, f32 y, f32 out[3]);
void ui_screen_to_canvas(UIData& ui, f32 x, f32 y, i32 out[3]);
// The other way: a canvas point to window pixels (y down). Without a camera
// the canvas is the window; through a camera the point goes through the UI's
// placement in the world and the camera's projection over the window.
void ui_canvas_to_screen(UIData& ui, f32 x, f32 y, f32 out[2]);
void control_set_bounds(u32 control, const f32 rect[4]);
void control_set_bounds_abs(u32 control, const f32 rect[4]);
void control_store_bounds_abs(UIData& ui, ControlData& c, const f32 rect[4]);
void control_set_pos(u32 control, f32 x, f32 y);
void control_set_pos_abs(u32 control, f32 x, f32 y);
void control_offset_descendants(UIData& ui, ControlData& c, i32 dx, i32 dy);
void control_set_size(u32 control, f32 width, f32 height);
void control_get_bounds(u32 control, f32 out[4]);
void control_get_bounds_abs(u32 control, f32 out[4]);
bool control_contains(u32 control, f32 x, f32 y);
void control_set_margin(u32 control, const f32 margin[4]);
void control_get_margin(u32 control, f32 out[4]);
void control_set_limits(u32 control, const f32 min[2], const f32 max[2]);
// Flags outside the solver's masks (plus the fit bits for contain) are
// refused with a logged error.
void control_set_behave(u32 control, i32 behave);
void control_set_contain(u32 control, i32 contain);
i32 control_get_behave(u32 control);
i32 control_get_contain(u32 control);
void control_set_visible(u32 control, bool visible);
void control_set_disabled(u32 control, bool disabled);
void control_set_clip(u32 control, bool clip);
void control_set_allow_input(u32 control, bool allow);
void control_set_allow_keys(u32 control, bool allow);
void control_set_allow_tab(u32 control, bool allow);
void control_set_allow_drag(u32 control, bool allow, ID32 tag);
void control_set_system_cursor(u32 control, i32 cursor);
void control_set_droppable_tags(u32 control, const ID32* tags, u32 count);
void control_get_droppable_tags(u32 control, vx::Array<ID32>& out);
void control_set_droppable_payload(u32 control, u64 payload);
u64 control_get_droppable_payload(u32 control);
void control_set_depth_offset(u32 control, f32 offset);
f32 control_get_depth_offset(u32 control);
bool control_get_visible(u32 control);
bool control_get_disabled(u32 control);
bool control_get_clip(u32 control);
bool control_get_allow_input(u32 control);
bool control_get_allow_keys(u32 control);
bool control_get_allow_tab(u32 control);
bool control_get_input_inside(u32 control);
bool control_get_input_pressed(u32 control);
f32 control_get_depth(u32 control);
i32 control_get_nodes(u32 control);
ID32 control_get_type(u32 control);
ID32 control_get_id(u32 control);
u32 control_get_parent(u32 control);
u32 control_get_ui(u32 control);
void control_set_type(u32 control, ID32 type);
void control_set_id(u32 control, ID32 id);
u32 control_get_by_id(ID32 id);
bool control_exists(ID32 id);
bool control_valid(u32 control);
// The record of a live control; null (reported unless quiet) otherwise.
ControlData* get_control_data(u32 control, bool quiet = false);
void control_set_render_fn(u32 control, ControlDrawFn fn);
void control_set_update_fn(u32 control, ControlDrawFn fn);
void control_set_events_fn(u32 control, ControlDrawFn fn);
void control_set_process_fn(u32 control, ControlProcessFn fn);
void control_set_bounds_fn(u32 control, ControlBoundsFn fn);
bool control_can_see(u32 control);
bool control_can_see_area(u32 control, const f32 rect[4]);
bool control_can_see_point(u32 control, f32 x, f32 y);
bool ui_can_see_rect(UIData& ui, ControlData& c, const f32 rect[4]);
void ui_log_control(const char* text, u32 control);
void control_free(vx::Allocator& allocator, ControlData* c);
// Whether the control takes mouse input / keys (allowed and not disabled).
inline bool control_takes_input(const ControlData& c) { return c.allow_input && !c.disabled; }
inline bool control_takes_keys(const ControlData& c) { return c.allow_keys && !c.disabled; }

// --- events (vexa.world.ui.events.cpp) ------------------------------------------

// Queues an event of the type for a live control; 0 (nothing queued) otherwise.
UIEventId ui_emit(u32 control, ID32 type);
void ui_emit_change(UIData& ui, ControlData& control);
UIEventId ui_event_make_id(u32 entity);
UIEventId ui_next_event_id(const UIData& ui);
void ui_event_cancel(u32 entity, UIEventId id);
bool ui_event_cancelled(u32 entity, UIEventId id);
bool ui_event_cancelled(const UIData& ui, UIEventId id);
u32 ui_listen(UIListenerFn callback);
// Appends an event to the UI's queue (the id as given).
void ui_queue_event(UIData& ui, const UIEvent& event);
// Queues an event without payload under its own id.
void ui_queue_simple(UIData& ui, ID32 type, u32 control);
// Once per frame: process callbacks and listeners until every queue is empty.
void ui_dispatch_events();
void control_process_events(UIData& ui, u32 control, const vx::Array<UIEvent>& batch);
// Events the dispatcher hands out per frame; what is still queued then waits
// for the next frame.
inline constexpr u32 kUIDispatchEvents = 10000;

// --- order and layout (vexa.world.ui.order.cpp) ---------------------------------

void ui_commit(u32 entity);
void ui_commit_now(u32 entity);
void ui_refresh_order(UIData& ui);
i32 control_refresh_order(ControlData& c, i32& counter, i32 clip_group, i32 group);
void ui_layout(UIData& ui);

// --- input, focus, capture (vexa.world.ui.input.cpp) ----------------------------

void ui_world_input(WorldData& world);
void ui_on_mouse_move(UIData& ui, f32 x, f32 y, f32 dx, f32 dy, bool synthetic);
void control_on_press(UIData& ui, ControlData& c, u8 button, f32 x, f32 y, UIEventId id);
void control_on_release(UIData& ui, ControlData& c, u8 button, f32 x, f32 y, UIEventId id);
void control_on_move(UIData& ui, ControlData& c, f32 x, f32 y, f32 dx, f32 dy, UIEventId id);
void control_on_key_down(UIData& ui, ControlData& c, i32 keycode, u16 scancode, i32 modifiers, u8 repeat,
                         UIEventId id);
void control_on_key_up(UIData& ui, ControlData& c, i32 keycode, u16 scancode, i32 modifiers, UIEventId id);
void control_on_text(UIData& ui, ControlData& c, const char* text, i64 start, i64 length, u8 kind, UIEventId id);
void control_on_scroll(UIData& ui, ControlData& c, f32 x, f32 y, UIEventId id);
void ui_set_inside(UIData& ui, u32 control, bool inside);
void controls_at_point(const vx::Array<u32>& list, f32 x, f32 y, vx::Array<u32>& out);
void ui_sort_controls(vx::Array<u32>& list);
void ui_focus(u32 control);
void ui_unfocus(u32 control);
void ui_focus_invalidate(u32 entity);
void ui_capture(u32 control);
void ui_uncapture(u32 control);
void ui_mark(u32 control);
void ui_unmark(u32 control);
u32 ui_get_focused(u32 entity);
u32 ui_get_captured(u32 entity);
u32 ui_get_marked(u32 entity);
bool ui_any_focused();
ID32 ui_get_input_node(u32 entity);
void ui_set_input_node(u32 entity, ID32 node);
void ui_focus_next(UIData& ui, u32 control, i32 direction);
void control_press(u32 control, bool down);
void control_enter(u32 control, bool inside);
// Focus, capture and mark lost by a control being hidden or disabled and by
// its descendants.
void control_apply_state(UIData& ui, ControlData& c);

// --- drag and drop (vexa.world.ui.drag.cpp) -------------------------------------

void ui_drag_on_press(UIData& ui, ControlData& c, f32 x, f32 y, UIEventId id);
// Ends a drag on release; true when the control was dragging (no "release").
bool ui_drag_on_release(UIData& ui, ControlData& c, f32 x, f32 y, UIEventId id);
void ui_drag_on_move(UIData& ui, f32 x, f32 y, UIEventId id);
u32 ui_find_drop_target(UIData& ui, f32 x, f32 y, ID32 tag);
void ui_drag_display(UIData& ui);

// --- rendering (vexa.world.ui.render.cpp) ---------------------------------------

void ui_world_render(WorldData& world, vx::Array<u32>& out);
void ui_render_control(UIData& ui, ControlData& c, vx::Array<u32>& out);
void ui_render_commit(u32 world);
void ui_render_world_uis(WorldData& world);
void ui_render_reset(u32 world);
void ui_rebuild_render(UIData& ui);
void ui_free_render(UIData& ui);
// Destroys the base draw context, which lives as long as the UI.
void ui_free_base_render(UIData& ui);
f32 ui_draw_depth_of(u32 control, i32 layer);
// The frame rectangle (left, top, right, bottom) narrowed to a control's
// rect (x, y, width, height); an empty result keeps its left and top edges.
void ui_narrow_frame(const f32 frame[4], const f32 rect[4], f32 out[4]);
// The clip rectangle (left, top, right, bottom in canvas units) of what a
// control draws: the frame rectangle the walk gives the nearest clipping
// control at or above it (that control's rect narrowed by the rects of all
// the controls above it, from the canvas down), or a rectangle wider than any
// canvas when no control there clips. A clipping control thus cuts what it
// and its subtree draw, and nothing else.
void control_clip_rect(const UIData& ui, const ControlData& c, f32 out[4]);
// The vertex callback of the drawing operations: writes the clip rectangle
// of the drawing's control, in the UI draw context's units (y up from the
// canvas's bottom edge: left, bottom, right, top), into every vertex.
void ui_mask_uv(f32 out[4], void* user, const f32* x, const f32* y, const f32* z);

}  // namespace vexa::world

namespace vexa::render::draw {
struct Style;
}

namespace vexa::world {

// Drawing in canvas coordinates (y down), cut to the control's clip rectangle.
void ui_draw_quad(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 color[4]);
void ui_draw_rect(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const render::draw::Style& style);
void ui_draw_rect_detailed(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 radii[4],
                           const f32 smoothness[4], const render::draw::Style& style);
void ui_draw_quad_detailed(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 radii[4],
                           const f32 smoothness[4], const f32 color[4]);
void ui_draw_circle(u32 control, const f32 centre[3], f32 rx, f32 ry, f32 start, f32 end, i32 segments,
                    const f32 color[4]);
void ui_draw_ring(u32 control, const f32 centre[3], f32 rx, f32 ry, f32 start, f32 end, i32 segments,
                  const render::draw::Style& style);
void ui_draw_line(u32 control, const f32 from[3], const f32 to[3], const render::draw::Style& style);
void ui_draw_path(u32 control, const f32* points, u32 count, const render::draw::Style& style, bool closed);
void ui_draw_path_impl(UIData& ui, ControlData& c, const f32* points, u32 count, const render::draw::Style& style,
                       bool closed);
void ui_draw_image(u32 control, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const f32 color[4], const f32 uv[4],
                   u32 image, u32 flags);
void ui_draw_image_impl(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle,
                        const f32 color[4], const f32 uv[4], u32 image, u32 flags);
// An image quad drawn with the caller's own material (an image control given
// a material), cut to the control's clip rectangle as the others are.
void ui_draw_material_impl(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle,
                           const f32 color[4], const f32 uv[4], u32 material);
u32 ui_draw_text(u32 control, const f32 rect[4], f32 z, const char* text, f32 size, u32 font, const f32 color[4],
                 u8 align, u8 valign, i32 visible, ID32 state, i32 style, u32 existing);
u32 ui_draw_text_impl(UIData& ui, const ControlData& c, const f32 rect[4], f32 z, const char* text, f32 size,
                      u32 font, const f32 color[4], u8 align, u8 valign, i32 visible, ID32 state, i32 style,
                      u32 existing);
// Lays the caller's text `existing` out as ui_draw_text_impl would draw it in
// `rect`, without drawing it (a control's own text measured outside the walk).
void ui_lay_out_text_impl(UIData& ui, const f32 rect[4], const char* text, f32 size, u32 font, const f32 color[4],
                          u8 align, u8 valign, i32 visible, ID32 state, i32 style, u32 existing);

}  // namespace vexa::world

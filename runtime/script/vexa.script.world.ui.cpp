// Class `UI` of "vexa: world": a UI on an entity (a canvas of controls seen
// through a camera): creating and destroying it, its camera, modes and
// bounds, commits, focus, capture and the marked control, event ids and
// cancelling, the script listener of every UI event, script events, spawning
// UI assets, the UI frame of a world, taking a control's drawing or event
// handling over from the engine, and drawing into a control's UI.
//
// Every method that names a UI takes its entity; an entity without a UI is
// refused ("Entity doesn't have a UI attached?") before the world UI is
// asked, except by `has` and `create`.
#include <cmath>
#include <memory>

#include "render/vexa.render.builders.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "script/vexa.script.draw.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.ui.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "vx/memory.h"
#include "world/vexa.world.camera.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::script::world {

namespace w = vexa::world;
using ui::ui_number;

namespace {

// Shared by both UI readers below, so a script gets the same text whichever entity check its
// method uses.
constexpr const char* kNoUI = "Entity doesn't have a UI attached?";

// --- event ids -------------------------------------------------------------------------

// The world UI's event ids are 64 bits (tick serial above, queue index
// below) so that they never repeat. A script number holds 53 bits exactly:
// scripts get the low 21 bits of the serial above the 32-bit index, and a
// number read back is completed with the UI's current serial (ids are only
// meaningful during the frame that queued them, far inside 2^21 ticks).
constexpr u64 kSerialBits = 21;
// The low 21 bits set, 0x1FFFFF. Both conversions below must use this same mask, or a number
// handed out would not come back as the id it came from.
constexpr u64 kSerialMask = (1ull << kSerialBits) - 1;

// Drops the serial bits above the low 21 and keeps the whole queue index. Serial 2097155 (2^21 +
// 3) with index 7 gives serial 3, so the script sees 3 * 2^32 + 7 = 12884901895. The largest
// result is 2^53 - 1, which a double still holds exactly.
double script_event_id(w::UIEventId id) {
  const u64 serial = (id >> 32) & kSerialMask;
  return (double)((serial << 32) | (id & 0xFFFFFFFFull));
}

// The reverse of script_event_id: takes the upper serial bits from the UI's tick and the low 21
// from the number. It needs the UI whose event it was, since another UI's tick could supply
// different upper bits.
w::UIEventId engine_event_id(const w::UIData& ui, u64 number) {
  const u64 serial_low = (number >> 32) & kSerialMask;
  const u64 current = ui.tick;
  u64 serial = (current & ~kSerialMask) | serial_low;
  // An event cannot be newer than the current tick, so a larger result means the low bits wrapped
  // since it was queued. With tick 2097153 and an event of serial 2097151, the joined value is
  // 4194303; taking off 2^21 gives 2097151 again. The second test keeps the subtraction from going
  // below zero during the first 2^21 ticks.
  if (serial > current && serial >= (1ull << kSerialBits)) serial -= 1ull << kSerialBits;
  return (serial << 32) | (number & 0xFFFFFFFFull);
}

// An event id argument: a whole number from 0 to 2^53.
bool event_id_arg(WrenVM* vm, int slot, u64& out) {
  // The bounds are whole numbers that a double represents exactly, so the cast to u64 neither
  // loses digits nor meets a negative value.
  int64_t v = 0;
  if (!args::integer(vm, slot, 0, (int64_t)1 << 53, "event id", v)) return false;
  out = (u64)v;
  return true;
}

// --- readers ---------------------------------------------------------------------------

// The entity of slot 1 carrying a UI (the lenient entity read, then the UI).
bool ui_arg(WrenVM* vm, u32& entity) {
  // A false result means the method must return at once: `entity` is then not to be used, and slot
  // 0 must not be taken for an answer.
  if (!entity_tag_arg(vm, 1, entity)) return false;
  if (!w::ui_has(entity)) {
    abort_fiber(vm, kNoUI);
    return false;
  }
  return true;
}

// The entity check of slot 1 ("entity"), then the UI.
bool checked_ui_arg(WrenVM* vm, u32& entity) {
  // Reads a full Entity, world included, but hands on just the id, because the world UI is keyed
  // by the entity id alone.
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::ui_has(e.id)) {
    abort_fiber(vm, kNoUI);
    return false;
  }
  entity = e.id;
  return true;
}

// A canvas size: above 0 and at most the canvas range.
bool canvas_size(WrenVM* vm, int slot, const char* message, float& out) {
  // `out` is written before the range tests, so a caller may use it only after a true result.
  if (!args::number(vm, slot, "canvas size", out)) return false;
  // Written as a negated comparison so that NaN, for which each comparison is false, is refused
  // together with 0 and negative sizes. The upper bound below is written the same way, and
  // infinity fails there.
  if (!(out > 0)) {
    abort_fiber(vm, message);
    return false;
  }
  if (!(out <= w::kUIAssetMaxCoordinate)) {
    abort_fiber(vm, "a UI canvas may be at most 1000000 units wide and high");
    return false;
  }
  return true;
}

// For positions: the list a script receives has exactly three numbers.
void set_control_list3(WrenVM* vm, const float v[3]) { render::set_list_result(vm, v, 3); }

// --- the UI ----------------------------------------------------------------------------

void ui_create(WrenVM* vm) {
  // Slots are 1 entity, 2 x, 3 y, 4 width, 5 height, 6 z, 7 camera. The arguments are read first,
  // then entity, camera, worlds and camera component are checked, and create_ui runs last, so a
  // refused call has changed nothing in the world UI.
  u32 entity_bits = 0, camera = 0;
  if (!entity_tag_arg(vm, 1, entity_bits)) return;
  // z sits in slot 6, behind the size, but is stored as the third component of the position.
  float pos[3], size[2];
  if (!ui_number(vm, 2, "x", pos[0]) || !ui_number(vm, 3, "y", pos[1]) || !args::number(vm, 4, "width", size[0]) ||
      !args::number(vm, 5, "height", size[1]) || !ui_number(vm, 6, "z", pos[2]))
    return;
  if (!entity_tag_arg(vm, 7, camera)) return;
  // Width and height were read above as plain numbers; this second read applies the range. A wrong
  // type in a later argument is therefore reported before a size that is out of range.
  if (!canvas_size(vm, 4, "width for a UI canvas must be bigger than 0", size[0]) ||
      !canvas_size(vm, 5, "height for a UI canvas must be bigger than 0", size[1]))
    return;
  // The same slot 1 is read again through the full entity check, which also yields the entity's
  // world, needed for the comparison with the camera's world.
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  // Must come before the world lookup, so that a dead camera gets its own message instead of being
  // reported as a camera in another world.
  if (!w::entity_handle_alive(camera)) {
    abort_fiberf(vm, kDeadEntity, camera, "camera (required for a UI)");
    return;
  }
  // World 0 stands for "none" here: it results when there is no universe, and it is refused below
  // even before the two worlds are compared. The message then uses name 0 for the camera and its
  // world rather than asking for names in a world that does not exist.
  const w::World camera_world = w::universe() ? w::universe()->entities.world_of(camera) : 0;
  if (camera_world == 0 || camera_world != e.world) {
    abort_fiberf(vm,
                 "Camera entity `%s` is not in the same world as the UI entity `%s`!\n> [Error] The camera is in a "
                 "world named `%s`, and the ui is in a world named `%s`",
                 name_text(camera_world ? w::entity_get_name(w::Entity{camera_world, camera}) : 0),
                 name_text(w::entity_get_name(e)), name_text(camera_world ? w::world_get_id(camera_world) : 0),
                 name_text(w::world_get_id(e.world)));
    return;
  }
  // Being alive in the right world is not enough: the entity must also have a camera in that
  // world's camera store.
  w::WorldData* data = w::world_find(e.world);
  if (!data || !data->_cameras.has(camera)) {
    abort_fiberf(vm, "entity `%s` has no camera attached? expected one!",
                 name_text(w::entity_get_name(w::Entity{e.world, camera})));
    return;
  }
  // One UI per entity: a second would orphan the first.
  if (w::ui_has(e.id)) {
    abort_fiberf(vm, "entity `%u` has a UI already", e.id);
    return;
  }
  // The last refusal comes from the world UI itself; a false result is turned into an aborted
  // fiber so that the script does not go on without its UI.
  if (!w::create_ui(e.id, pos, size, camera)) abort_fiberf(vm, "a UI could not be made for entity `%u`", e.id);
}

void ui_destroy(WrenVM* vm) {
  u32 e;
  if (ui_arg(vm, e)) w::ui_destroy(e);
}

// Uses the entity read alone, not ui_arg, because a missing UI is an answer here (false) and not
// an error.
void ui_has(WrenVM* vm) {
  u32 e;
  if (entity_tag_arg(vm, 1, e)) wrenSetSlotBool(vm, 0, w::ui_has(e));
}

// Turns a world UI function that takes just an entity id into a script method, with the UI check
// in front. The method table instantiates it for commit, commit_now and focus_invalidate, which
// answer nothing of their own.
template <void (*Op)(u32)>
void ui_entity_op(WrenVM* vm) {
  u32 e;
  if (ui_arg(vm, e)) Op(e);
}

void ui_event_cancel(WrenVM* vm) {
  u32 e;
  u64 id = 0;
  if (!ui_arg(vm, e) || !event_id_arg(vm, 2, id)) return;
  // The UI's data is needed for its tick, which completes the shortened id. Without data there is
  // no event to name and the call does nothing.
  if (const w::UIData* ui = w::ui_get(e, true)) w::ui_event_cancel(e, engine_event_id(*ui, id));
}

void ui_event_cancelled(WrenVM* vm) {
  u32 e;
  u64 id = 0;
  if (!checked_ui_arg(vm, e) || !event_id_arg(vm, 2, id)) return;
  const w::UIData* ui = w::ui_get(e, true);
  // The null test comes first, since engine_event_id dereferences the UI. A UI without data
  // answers false.
  wrenSetSlotBool(vm, 0, ui && w::ui_event_cancelled(e, engine_event_id(*ui, id)));
}

void ui_event_make_id(WrenVM* vm) {
  u32 e;
  // The new id goes out in the shortened script form, the form that event_cancel and
  // event_cancelled expect back.
  if (ui_arg(vm, e)) wrenSetSlotDouble(vm, 0, script_event_id(w::ui_event_make_id(e)));
}

void ui_set_camera(WrenVM* vm) {
  u32 e, camera;
  if (!ui_arg(vm, e) || !entity_tag_arg(vm, 2, camera)) return;
  // The input pass projects through the camera of the UI's own world.
  if (camera != 0) {
    // The world is taken from the UI's own data, not from the camera, so a valid camera of another
    // world is refused here just as it is in create.
    const w::UIData* ui = w::ui_get(e, true);
    w::WorldData* data = ui ? w::world_find(ui->world) : nullptr;
    if (!data || !data->_cameras.has(camera)) {
      abort_fiberf(vm, "entity `%u` has no camera in the UI's world", camera);
      return;
    }
  }
  w::ui_set_camera(e, camera);
}

void ui_set_render_mode(WrenVM* vm) {
  u32 e;
  int32_t mode = 0;
  if (!ui_arg(vm, e) || !args::int32(vm, 2, "render mode", mode)) return;
  // The choice below treats whatever is not 1 as the world mode, so without this test a mistaken 2
  // would quietly draw into the world.
  if (mode != 0 && mode != 1) {
    abort_fiber(vm, "render mode must be 0 (drawn into the world) or 1 (drawn into an image)");
    return;
  }
  w::ui_set_render_mode(e, mode == 1 ? w::kUIRenderModeImage : w::kUIRenderModeWorld);
}

// Shared by the layout and debug modes, which the engine takes as one byte each.
template <void (*Set)(u32, u8)>
void ui_set_mode_byte(WrenVM* vm) {
  u32 e;
  int64_t mode = 0;
  // Accepts signed and unsigned 32-bit numbers and keeps the low 8 bits: 3 stays 3, 255 stays 255,
  // and -1 becomes 255. The detour through u64 makes the masking of a negative number well
  // defined.
  if (ui_arg(vm, e) && args::integer(vm, 2, INT32_MIN, UINT32_MAX, "mode", mode)) Set(e, (u8)((u64)mode & 0xFFu));
}

void ui_set_material_basis(WrenVM* vm) {
  u32 e;
  vexa::ID32 a = 0, b = 0;
  // Both names are read before the setter runs, so a bad second name leaves the old pair in place.
  // The `true` asks name_arg to record the name.
  if (!checked_ui_arg(vm, e) || !name_arg(vm, 2, "material basis", true, a) ||
      !name_arg(vm, 3, "material basis", true, b))
    return;
  w::ui_set_material_basis(e, a, b);
}

void ui_set_bounds(WrenVM* vm) {
  // Takes the same order as create (x, y, width, height, z) and the same size limits, so a UI
  // cannot be resized to something that create would refuse. The new bounds are applied together,
  // after the last argument has passed.
  u32 e;
  float pos[3], size[2];
  if (!ui_arg(vm, e) || !ui_number(vm, 2, "x", pos[0]) || !ui_number(vm, 3, "y", pos[1]) ||
      !canvas_size(vm, 4, "width for a UI canvas must be bigger than 0", size[0]) ||
      !canvas_size(vm, 5, "height for a UI canvas must be bigger than 0", size[1]) || !ui_number(vm, 6, "z", pos[2]))
    return;
  w::ui_set_bounds(e, pos, size);
}

void ui_get_pos(WrenVM* vm) {
  u32 e;
  if (!ui_arg(vm, e)) return;
  // Answers x, y and z in one list, the three values that create and set_bounds take in separate
  // slots.
  if (const w::UIData* ui = w::ui_get(e, true)) set_control_list3(vm, ui->pos);
}

void ui_get_size(WrenVM* vm) {
  u32 e;
  if (!ui_arg(vm, e)) return;
  if (const w::UIData* ui = w::ui_get(e, true)) render::set_list_result(vm, ui->size, 2);
}

void ui_get_input_node(WrenVM* vm) {
  u32 e;
  // The node is a 32-bit name id, which a double holds exactly, so the number can be compared with
  // other name ids in scripts.
  if (ui_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::ui_get_input_node(e));
}

void ui_set_input_node(WrenVM* vm) {
  u32 e;
  vexa::ID32 node = 0;
  if (ui_arg(vm, e) && name_arg(vm, 2, "input node", true, node)) w::ui_set_input_node(e, node);
}

// Takes no entity and so needs no UI check: the question is about the world UI as a whole.
void ui_any_focused(WrenVM* vm) { wrenSetSlotBool(vm, 0, w::ui_any_focused()); }

void ui_get_focused(WrenVM* vm) {
  u32 e;
  if (checked_ui_arg(vm, e)) ui::set_control_or_null(vm, w::ui_get_focused(e));
}

// Shared by the captured and the marked control; null tells the script that there is none.
template <u32 (*Get)(u32)>
void ui_get_control_of(WrenVM* vm) {
  u32 e;
  if (ui_arg(vm, e)) ui::set_control_or_null(vm, Get(e));
}

void ui_get_control_count(WrenVM* vm) {
  u32 e;
  if (ui_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::ui_get_control_count(e));
}

void ui_get_control(WrenVM* vm) {
  u32 e;
  int32_t index = 0;
  if (!ui_arg(vm, e) || !args::int32(vm, 2, "index", index)) return;
  // Checked here against the current count: with 3 controls, 0 to 2 pass and 3 or -1 abort. The
  // count can change between calls, so a script loop should not rely on an old one.
  if (index < 0 || index >= w::ui_get_control_count(e)) {
    abort_fiber(vm, "index out of range for get_control! must be >= 0 and < get_control_count");
    return;
  }
  // Unlike the focused, captured and marked getters, this one answers 0 and not null when there is
  // no control.
  ui::set_control_or_0(vm, w::ui_get_control(e, index));
}

// The counterpart of ui_entity_op for methods that act on one control. Slot 1 holds a control
// handle here, not the UI's entity, so there is no separate UI check.
template <void (*Op)(u32)>
void ui_control_op(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) Op(c);
}

void ui_control_at_point(WrenVM* vm) {
  u32 e;
  float p[2];
  if (ui_arg(vm, e) && ui_number(vm, 2, "x", p[0]) && ui_number(vm, 3, "y", p[1]))
    ui::set_control_or_null(vm, w::ui_control_at_point(e, p[0], p[1]));
}

void ui_mouse_to_canvas(WrenVM* vm) {
  u32 e;
  // Two coordinates go in and three come out, so the script receives a list of three numbers.
  float p[2], out[3];
  if (!ui_arg(vm, e) || !ui_number(vm, 2, "x", p[0]) || !ui_number(vm, 3, "y", p[1])) return;
  w::ui_mouse_to_canvas(e, p[0], p[1], out);
  set_control_list3(vm, out);
}

void ui_spawn(WrenVM* vm) {
  vexa::ID32 asset = 0;
  u32 parent;
  const char* prefix = nullptr;
  uint32_t length = 0;
  if (!name_arg(vm, 1, "UI asset", true, asset) || !control_from_slot(vm, 2, parent) ||
      !args::string(vm, 3, "name prefix", prefix, length))
    return;
  // A refused asset is logged by the reader and leaves nothing behind.
  if (!w::ui_spawn(asset, parent, prefix))
    abort_fiberf(vm, "the UI asset `%s` could not be spawned (the log says why)", name_text(asset));
}

template <void (*Op)(u32)>
void ui_world_op(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) Op(world);
}

void ui_unset_render(WrenVM* vm) {
  u32 c;
  // A null function takes the engine's drawing off this control. The unset methods for events and
  // processing below do the same for their own function, each leaving the other two in place.
  if (control_from_slot(vm, 1, c)) w::control_set_render_fn(c, nullptr);
}

void ui_unset_events(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) w::control_set_events_fn(c, nullptr);
}

void ui_unset_process(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) w::control_set_process_fn(c, nullptr);
}

void ui_emit(WrenVM* vm) {
  u32 c;
  int64_t type = 0;
  // An event type is a 32-bit id that a script may hold as a signed or an unsigned number. The
  // casts below keep its low 32 bits, so -1 and 4294967295 name the same type.
  if (!control_from_slot(vm, 1, c) || !args::integer(vm, 2, INT32_MIN, UINT32_MAX, "event type", type)) return;
  // The answer is the emitted event's id in script form, ready for event_cancelled on the same UI.
  wrenSetSlotDouble(vm, 0, script_event_id(w::ui_emit(c, (vexa::ID32)(u32)(u64)type)));
}

// --- the listener ----------------------------------------------------------------------

// What the world UI's listener calls: the script callback's number, set
// once it exists. The handles belong to the callback record; a delivery
// whose record is gone (the VM that made it was shut down) is dropped.
struct ListenTarget {
  // Stays 0 until create_callback has succeeded; deliver reads 0 as "not ready" and drops the
  // event.
  uint32_t callback = 0;
  // Kept to tell whether the callback record still belongs to this listener, even if its number
  // has come to stand for another.
  uint32_t listener = 0;
  WrenVM* vm = nullptr;
  // Both handles belong to `vm` and may be used with that VM only, which is why deliver checks the
  // record and the VM before touching them.
  WrenHandle* fn = nullptr;
  WrenHandle* call = nullptr;
};

// The append helpers share a fixed layout: slot 5 holds the list being filled and slot 6 carries
// the value, with index -1 meaning the end. The caller must have ensured 7 slots and put a list in
// slot 5, and must keep nothing of its own in slot 6.
void append_num(WrenVM* vm, double v) {
  wrenSetSlotDouble(vm, 6, v);
  wrenInsertInList(vm, 5, -1, 6);
}
void append_bool(WrenVM* vm, bool v) {
  wrenSetSlotBool(vm, 6, v);
  wrenInsertInList(vm, 5, -1, 6);
}
// Fills a position that has no value, so that the entries of a list keep their places.
void append_null(WrenVM* vm) {
  wrenSetSlotNull(vm, 6);
  wrenInsertInList(vm, 5, -1, 6);
}
void append_text(WrenVM* vm, const char* text) {
  if (text) {
    wrenSetSlotString(vm, 6, text);
  } else {
    wrenSetSlotNull(vm, 6);
  }
  wrenInsertInList(vm, 5, -1, 6);
}

// The event's data List in slot 5, by its type.
void event_data(WrenVM* vm, const w::UIEvent& e) {
  namespace ev = w::ui_event;
  // A type that matches no branch leaves this list empty, so a listener gets a List for each
  // event, though possibly one without entries.
  wrenSetSlotNewList(vm, 5);
  const w::UIEventPayload& p = e.payload;
  if (e.type == ev::press || e.type == ev::release) {
    append_num(vm, p.pointer.x);
    append_num(vm, p.pointer.y);
    append_num(vm, p.pointer.button);
  } else if (e.type == ev::move) {
    append_num(vm, p.move.x);
    append_num(vm, p.move.y);
    append_num(vm, p.move.dx);
    append_num(vm, p.move.dy);
  } else if (e.type == vexa::hash32("bounds")) {
    // Reads four numbers in a row starting at move.x, so the bounds event depends on the layout of
    // that payload member; reordering its fields would change what scripts receive.
    for (int i = 0; i < 4; ++i) append_num(vm, (&p.move.x)[i]);
  } else if (e.type == ev::scroll) {
    append_num(vm, p.scroll.x);
    append_num(vm, p.scroll.y);
  } else if (e.type == ev::key) {
    append_num(vm, p.key.keycode);
    append_num(vm, p.key.scancode);
    append_num(vm, p.key.modifiers);
    // `down` reaches the script as a Bool, while the other key fields are numbers.
    append_bool(vm, p.key.down != 0);
    append_num(vm, p.key.repeat);
  } else if (e.type == ev::text) {
    // The text is copied so that a terminator can be forced into the last byte without changing
    // the const event. A text that fills the whole array therefore loses its final byte instead of
    // being read past its end.
    char text[w::kUITextBytes];
    std::memcpy(text, p.text.text, sizeof text);
    text[sizeof text - 1] = 0;
    append_text(vm, text);
    append_num(vm, (double)p.text.start);
    append_num(vm, (double)p.text.length);
    append_num(vm, p.text.kind);
  } else if (e.type == ev::drag) {
    append_num(vm, p.drag.phase);
    append_num(vm, p.drag.tag);
    append_num(vm, (double)p.drag.payload);
    append_num(vm, p.drag.start[0]);
    append_num(vm, p.drag.start[1]);
    append_num(vm, p.drag.pos[0]);
    append_num(vm, p.drag.pos[1]);
  } else if (e.type == ev::change || e.type == ev::commit) {
    // Kinds 0 to 3 each give two entries, so a listener can index both without checking the
    // length: a number 5 arrives as [5, null], a true as [true, null]. Another kind leaves the
    // list empty.
    switch (p.change.kind) {
      case 0:
        append_null(vm);
        append_null(vm);
        break;
      case 1:
        // A missing first text becomes "", so that a text change still delivers a String; a
        // missing second text stays null.
        append_text(vm, p.change.text ? p.change.text : "");
        append_text(vm, p.change.text2);
        break;
      case 2:
        append_num(vm, p.change.number);
        append_null(vm);
        break;
      case 3:
        append_bool(vm, p.change.value != 0);
        append_null(vm);
        break;
      default:
        break;
    }
  }
}

// Runs for each event the world UI reports to this listener. It lays out the call as slot 0 the
// function, then entity, control, event type, event id and data in slots 1 to 5, the five
// arguments the call handle names.
void deliver(const ListenTarget& target, u32 entity, const w::UIEvent& e) {
  // The record is checked first because it owns the handles: once it is gone, or its number
  // belongs to another listener, neither `fn` nor `call` may be used.
  if (target.callback == 0 || callback_get_listener(target.callback) != target.listener) return;
  // The stored VM pointer is compared with the current VM before it is passed on, so a pointer to
  // a VM that has been replaced is not used.
  if (target.vm != get_vm() || !may_call(target.vm, "UI listener")) return;
  WrenVM* vm = target.vm;
  // Seven slots: the function, five arguments, and slot 6 as the working slot of the append
  // helpers.
  wrenEnsureSlots(vm, 7);
  wrenSetSlotHandle(vm, 0, target.fn);
  set_handle_slot(vm, 1, HandleTag::entity, entity);
  set_handle_slot(vm, 2, HandleTag::control, e.control);
  wrenSetSlotDouble(vm, 3, (double)e.type);
  wrenSetSlotDouble(vm, 4, script_event_id(e.id));
  // Comes after the other arguments are in place and touches slots 5 and 6 alone, so it does not
  // disturb them.
  event_data(vm, e);
  wrenCall(vm, target.call);
}

void ui_listen(WrenVM* vm) {
  // Plain values (numbers, Strings, Lists, Maps, Bools, null) cannot be
  // called: refused here rather than failing at every event.
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_UNKNOWN) {
    abort_fiber(vm, "UI.internal_listen_ expects a function to call");
    return;
  }
  // Five parameters: entity, control, event type, event id and the data List. The number must
  // match both the signature of the call handle and the slots filled in deliver.
  if (!args::listener_arity(vm, 1, 5, "UI.listen")) return;
  // Tested before the handles are made, so this refusal has nothing to release.
  if (!w::ui_store()) {
    abort_fiber(vm, "the world UI is not running");
    return;
  }
  // Shared, because the lambda is registered before the callback number exists: both see the same
  // record, so the number stored afterwards reaches the registered listener.
  auto target = std::make_shared<ListenTarget>();
  target->vm = vm;
  target->fn = wrenGetSlotHandle(vm, 1);
  target->call = wrenMakeCallHandle(vm, "call(_,_,_,_,_)");
  // The listener must be registered first, since create_callback needs its number. An event
  // arriving between the two steps finds callback 0 and is dropped.
  target->listener = w::ui_listen([target](u32 entity, const w::UIEvent& e) { deliver(*target, entity, e); });
  // If registration gave no number, no callback is made, and both failures end in the branch
  // below. On success the record takes over the two handles.
  target->callback = target->listener ? create_callback(vm, target->fn, target->call, target->listener) : 0;
  if (target->callback == 0) {
    // The engine's listener stays registered (nothing removes one) but
    // finds no record and delivers nothing.
    wrenReleaseHandle(vm, target->fn);
    wrenReleaseHandle(vm, target->call);
    // The registered lambda still holds this target, so the released handles are cleared rather
    // than left dangling.
    target->fn = target->call = nullptr;
    abort_fiber(vm, "no more script callbacks can be made");
    return;
  }
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)target->callback);
}

// --- the world's UI frame --------------------------------------------------------------

void ui_render_commit(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) w::ui_render_commit(world);
}

void ui_render_reset(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) w::ui_render_reset(world);
}

// --- drawing ---------------------------------------------------------------------------

// The control of slot 1 and `n` numbers from slot 2 on.
bool draw_numbers(WrenVM* vm, u32& c, float* out, int n) {
  // Names for the error messages, in slot order. There are six, so `n` may be at most 6. The
  // numbers fill slots 2 to n + 1, which puts a caller's next argument in slot 7 for n = 5 and in
  // slot 8 for n = 6.
  static const char* const kNames[] = {"x", "y", "depth", "w", "h", "angle"};
  if (!control_from_slot(vm, 1, c)) return false;
  for (int i = 0; i < n; ++i)
    if (!args::number(vm, 2 + i, kNames[i], out[i])) return false;
  return true;
}

void draw_depth_of(WrenVM* vm) {
  u32 c;
  int32_t offset = 0;
  if (control_from_slot(vm, 1, c) && args::int32(vm, 2, "offset", offset))
    wrenSetSlotDouble(vm, 0, (double)w::ui_draw_depth_of(c, offset));
}

void draw_text(WrenVM* vm) {
  u32 c, font;
  float v[5], size, color[4];
  const char* text = nullptr;
  uint32_t length = 0;
  u8 align = 0, valign = 0;
  // After the five numbers come text (7), size (8), font (9), colour (10) and the two alignments
  // (11 and 12). The length is checked before the text is drawn.
  if (!draw_numbers(vm, c, v, 5) || !args::string(vm, 7, "text", text, length) || !args::text_length(vm, length) ||
      !args::number(vm, 8, "size", size) || !ui::font_arg(vm, 9, font) || !ui::color_arg(vm, 10, color) ||
      !ui::align_arg(vm, 11, align) || !ui::align_arg(vm, 12, valign))
    return;
  // x, y, depth, w, h: the rect is (x, y, w, h) at the depth.
  const float rect[4] = {v[0], v[1], v[3], v[4]};
  const u32 t = w::ui_draw_text(c, rect, v[2], text, size, font, color, align, valign, -1, 0, 0, 0);
  // A text that could not be made answers the plain number 0, so a script can test the result
  // before using it as a handle.
  if (t) {
    set_handle_slot(vm, 0, HandleTag::text, t);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

void draw_image(WrenVM* vm) {
  u32 c;
  float v[6], color[4], uv[4];
  // color_arg serves here as a reader of four floats, so the uv rectangle is passed in the same
  // form as a colour. The corner radii and smoothing values of the detailed shapes below are read
  // the same way.
  if (!draw_numbers(vm, c, v, 6) || !ui::color_arg(vm, 8, color) || !ui::color_arg(vm, 9, uv)) return;
  // Catches a missing image (null, or the number 0) with a message naming the method, before the
  // strict handle read looks at the tag.
  if (wrenGetSlotType(vm, 10) != WREN_TYPE_NUM || wrenGetSlotDouble(vm, 10) == 0) {
    abort_fiber(vm, "invalid image passed into UI.draw_image!");
    return;
  }
  const HandleRead image = read_handle_strict(vm, 10, HandleTag::image, "invalid image");
  if (!image.ok) return;
  vexa::render::Render* r = vexa::runtime::game::render;
  // A handle with the right tag may still name an image that no longer exists, so the renderer is
  // asked as well. Without a renderer no image can be valid, and the short circuit keeps
  // valid_image from getting a null one.
  if (image.handle == 0 || !r || !vexa::render::valid_image(r, image.handle)) {
    abort_fiber(vm, "invalid image passed into UI.draw_image!");
    return;
  }
  int64_t flags = 0;
  if (!args::integer(vm, 11, 0, UINT32_MAX, "flags", flags)) return;
  w::ui_draw_image(c, v[0], v[1], v[2], v[3], v[4], v[5], color, uv, image.handle, (u32)flags);
}

void draw_quad(WrenVM* vm) {
  u32 c;
  float v[6], color[4];
  if (draw_numbers(vm, c, v, 6) && ui::color_arg(vm, 8, color))
    w::ui_draw_quad(c, v[0], v[1], v[2], v[3], v[4], v[5], color);
}

void draw_quad_detailed(WrenVM* vm) {
  u32 c;
  float v[6], radii[4], smooth[4], color[4];
  // Radii come in slot 8 and smoothing in slot 9, which moves the colour to slot 10; the plain
  // quad has its colour in slot 8.
  if (draw_numbers(vm, c, v, 6) && ui::color_arg(vm, 8, radii) && ui::color_arg(vm, 9, smooth) &&
      ui::color_arg(vm, 10, color))
    w::ui_draw_quad_detailed(c, v[0], v[1], v[2], v[3], v[4], v[5], radii, smooth, color);
}

void draw_rect(WrenVM* vm) {
  u32 c;
  float v[6];
  vexa::render::draw::Style style;
  // Takes a style list in the slot where draw_quad takes a colour. The shape is drawn only if the
  // whole list could be read.
  if (draw_numbers(vm, c, v, 6) && draw::style_from_list(vm, 8, style))
    w::ui_draw_rect(c, v[0], v[1], v[2], v[3], v[4], v[5], style);
}

void draw_rect_detailed(WrenVM* vm) {
  u32 c;
  float v[6], radii[4], smooth[4];
  vexa::render::draw::Style style;
  if (draw_numbers(vm, c, v, 6) && ui::color_arg(vm, 8, radii) && ui::color_arg(vm, 9, smooth) &&
      draw::style_from_list(vm, 10, style))
    w::ui_draw_rect_detailed(c, v[0], v[1], v[2], v[3], v[4], v[5], radii, smooth, style);
}

// x, y, depth, radius x, radius y, start, end, segments.
bool arc_args(WrenVM* vm, u32& c, float v[7], int32_t& segments) {
  // Seven numbers fill slots 2 to 8 and the segment count slot 9, so both callers find their
  // colour or style in slot 10.
  static const char* const kNames[] = {"x", "y", "depth", "radius x", "radius y", "start angle", "end angle"};
  if (!control_from_slot(vm, 1, c)) return false;
  for (int i = 0; i < 7; ++i)
    if (!args::number(vm, 2 + i, kNames[i], v[i])) return false;
  return args::int32(vm, 9, "segments", segments);
}

void draw_circle(WrenVM* vm) {
  u32 c;
  float v[7], color[4];
  int32_t segments = 0;
  if (!arc_args(vm, c, v, segments) || !ui::color_arg(vm, 10, color)) return;
  // The first three values, x, y and depth, form the centre; the two radii and the two angles
  // follow as separate arguments.
  const float centre[3] = {v[0], v[1], v[2]};
  w::ui_draw_circle(c, centre, v[3], v[4], v[5], v[6], segments, color);
}

void draw_ring(WrenVM* vm) {
  u32 c;
  float v[7];
  int32_t segments = 0;
  vexa::render::draw::Style style;
  if (!arc_args(vm, c, v, segments) || !draw::style_from_list(vm, 10, style)) return;
  const float centre[3] = {v[0], v[1], v[2]};
  w::ui_draw_ring(c, centre, v[3], v[4], v[5], v[6], segments, style);
}

void draw_line(WrenVM* vm) {
  u32 c;
  float v[5];
  static const char* const kNames[] = {"x0", "y0", "x1", "y1", "depth"};
  vexa::render::draw::Style style;
  if (!control_from_slot(vm, 1, c)) return;
  for (int i = 0; i < 5; ++i)
    if (!args::number(vm, 2 + i, kNames[i], v[i])) return;
  if (!draw::style_from_list(vm, 7, style)) return;
  // Both ends share the one depth of slot 6: the numbers 0, 0, 10, 5, 2 give a line from (0, 0, 2)
  // to (10, 5, 2).
  const float from[3] = {v[0], v[1], v[4]}, to[3] = {v[2], v[3], v[4]};
  w::ui_draw_line(c, from, to, style);
}

void draw_path(WrenVM* vm) {
  u32 c;
  if (!control_from_slot(vm, 1, c)) return;
  // Reads the VM's values directly, which lets the nested lists be walked without copying each
  // point into slots. The list stays in slot 2, and so stays reachable, while it is read.
  const Value v = vm->apiStack[2];
  if (!IS_LIST(v)) {
    abort_fiber(vm, "a path must be a List of points");
    return;
  }
  const ObjList* list = AS_LIST(v);
  vx::Array<f32> points(vx::memory::default_scratch_allocator());
  // Three floats are stored for each point, whether or not the script gave a z.
  vx::array::reserve(points, (u32)list->elements.count * 3);
  for (int i = 0; i < list->elements.count; ++i) {
    const Value p = list->elements.data[i];
    // A point that is not a List becomes null here and shares the error below with points that are
    // too short or hold something other than numbers. Entries past the third are ignored.
    const ObjList* point = IS_LIST(p) ? AS_LIST(p) : nullptr;
    if (!point || point->elements.count < 2 || !IS_NUM(point->elements.data[0]) ||
        !IS_NUM(point->elements.data[1]) || (point->elements.count > 2 && !IS_NUM(point->elements.data[2]))) {
      abort_fiberf(vm, "path point %d must be a list of at least 2 numbers (x,y,?z)", i);
      return;
    }
    vx::array::push_back(points, (f32)AS_NUM(point->elements.data[0]));
    vx::array::push_back(points, (f32)AS_NUM(point->elements.data[1]));
    // A missing z becomes 0, so [[1, 2], [3, 4, 5]] is stored as 1, 2, 0, 3, 4, 5.
    vx::array::push_back(points, point->elements.count > 2 ? (f32)AS_NUM(point->elements.data[2]) : 0.0f);
  }
  vexa::render::draw::Style style;
  if (!draw::style_from_list(vm, 3, style)) return;
  // The array holds three floats per point, so its size divided by 3 is the point count: 6 floats
  // make 2 points. An empty list reaches this call with a count of 0.
  w::ui_draw_path(c, points.data, points.size / 3, style, ui::truthy(vm, 4));
}

}  // namespace

// Pairs each script signature with its binding. The number of underscores is the number of
// arguments, which arrive in slots 1 upwards: create has seven and reads up to slot 7. A binding
// that reads another slot needs a signature to match.
const MethodEntry kUIMethods[] = {
    {"create(_,_,_,_,_,_,_)", ui_create},
    {"destroy(_)", ui_destroy},
    {"has(_)", ui_has},
    {"commit(_)", ui_entity_op<w::ui_commit>},
    {"commit_now(_)", ui_entity_op<w::ui_commit_now>},
    {"event_cancel(_,_)", ui_event_cancel},
    {"event_cancelled(_,_)", ui_event_cancelled},
    {"event_make_id(_)", ui_event_make_id},
    {"set_camera(_,_)", ui_set_camera},
    {"set_render_mode(_,_)", ui_set_render_mode},
    {"set_layout_mode(_,_)", ui_set_mode_byte<w::ui_set_layout_mode>},
    {"set_debug_mode(_,_)", ui_set_mode_byte<w::ui_set_debug_mode>},
    {"set_material_basis(_,_,_)", ui_set_material_basis},
    {"set_bounds(_,_,_,_,_,_)", ui_set_bounds},
    {"get_pos(_)", ui_get_pos},
    {"get_size(_)", ui_get_size},
    {"focus_invalidate(_)", ui_entity_op<w::ui_focus_invalidate>},
    {"get_input_node(_)", ui_get_input_node},
    {"set_input_node(_,_)", ui_set_input_node},
    {"any_focused()", ui_any_focused},
    {"get_focused(_)", ui_get_focused},
    {"get_captured(_)", ui_get_control_of<w::ui_get_captured>},
    {"get_marked(_)", ui_get_control_of<w::ui_get_marked>},
    {"get_control_count(_)", ui_get_control_count},
    {"get_control(_,_)", ui_get_control},
    {"focus(_)", ui_control_op<w::ui_focus>},
    {"unfocus(_)", ui_control_op<w::ui_unfocus>},
    {"mark(_)", ui_control_op<w::ui_mark>},
    {"unmark(_)", ui_control_op<w::ui_unmark>},
    {"capture(_)", ui_control_op<w::ui_capture>},
    {"uncapture(_)", ui_control_op<w::ui_uncapture>},
    {"bring_to_front(_)", ui_control_op<w::ui_bring_to_front>},
    {"control_at_point(_,_,_)", ui_control_at_point},
    {"mouse_to_canvas(_,_,_)", ui_mouse_to_canvas},
    {"spawn_(_,_,_)", ui_spawn},
    {"internal_ui_render_commit_(_)", ui_render_commit},
    {"internal_ui_render_reset_(_)", ui_render_reset},
    {"internal_control_unset_render_(_)", ui_unset_render},
    {"internal_control_unset_events_(_)", ui_unset_events},
    {"internal_control_unset_process_(_)", ui_unset_process},
    {"internal_listen_(_)", ui_listen},
    {"internal_emit_(_,_)", ui_emit},
    {"draw_depth_of(_,_)", draw_depth_of},
    {"draw_text(_,_,_,_,_,_,_,_,_,_,_,_)", draw_text},
    {"draw_image(_,_,_,_,_,_,_,_,_,_,_)", draw_image},
    {"draw_quad(_,_,_,_,_,_,_,_)", draw_quad},
    {"draw_quad_detailed(_,_,_,_,_,_,_,_,_,_)", draw_quad_detailed},
    {"draw_rect_(_,_,_,_,_,_,_,_)", draw_rect},
    {"draw_rect_detailed_(_,_,_,_,_,_,_,_,_,_)", draw_rect_detailed},
    {"draw_circle(_,_,_,_,_,_,_,_,_,_)", draw_circle},
    {"draw_ring_(_,_,_,_,_,_,_,_,_,_)", draw_ring},
    {"draw_line_(_,_,_,_,_,_,_)", draw_line},
    {"draw_path_(_,_,_,_)", draw_path},
};
// Computed from the array, so adding or removing an entry needs no second change.
const int kUIMethodCount = (int)(sizeof(kUIMethods) / sizeof(kUIMethods[0]));

// `World.render_ui_(_)`: the world's UI frame, answering the visible controls
// that the engine does not draw itself (the script draws them).
void world_render_ui(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  w::WorldData* data = w::world_lookup(world);
  if (!data) return;
  // Scratch memory, sufficient because the ids are copied into a script list before the method
  // returns.
  vx::Array<u32> controls(vx::memory::default_scratch_allocator());
  w::ui_world_render(*data, controls);
  // Wren leaves the elements of a list made with a size uninitialised, and nothing refers to the
  // list until it is stored in slot 0. The loop must therefore fill each element, and nothing
  // between here and that store may allocate from the VM, or a collection could free the list or
  // read unset values.
  ObjList* list = wrenNewList(vm, controls.size);
  for (u32 i = 0; i < controls.size; ++i)
    list->elements.data[i] = OUTSIDE_NUM_VAL(tagged_handle(HandleTag::control, controls.data[i]));
  // Slot 0 is the method's return value; storing the list there also makes it reachable for the
  // garbage collector.
  vm->apiStack[0] = OBJ_VAL(list);
}

}  // namespace vexa::script::world

/*
 * Collects keyboard, text, mouse, touch and gamepad input and answers questions about it. The
 * intake functions append a record to the event list and, for devices that can be polled, update
 * lists of what is held, pressed or released. The queries only read that state, until reset_frame,
 * registered as a tick at init, clears what belongs to one frame and keeps held buttons, axes and
 * the mouse position. A separate ordered list of nodes carries channel masks, and walking it from
 * the front decides which channels reach a given node. Everything lives in one heap object between
 * init and destroy; outside that span intake is ignored and queries give neutral answers.
 */
#include "input/vexa.input.h"

#include <cstring>
#include <new>

#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/memory.h"

namespace vexa::input {

namespace {

// Arrays take their allocator at construction, hence the long initialiser list. The held lists
// outlive a frame, while the pressed and released lists, the events and the device names are
// emptied by reset_frame.
struct State {
  explicit State(vx::Allocator& a)
      : events(a),
        keys_held(a), keys_pressed(a), keys_released(a),
        scans_held(a), scans_pressed(a), scans_released(a),
        mouse_held(a), mouse_pressed(a), mouse_released(a),
        pads_held(a), pads_pressed(a), pads_released(a),
        gamepads(a), nodes(a), device_names(a) {}

  vx::Array<InputEvent> events;
  vx::Array<i32> keys_held, keys_pressed, keys_released;
  vx::Array<u16> scans_held, scans_pressed, scans_released;
  vx::Array<u8> mouse_held, mouse_pressed, mouse_released;
  vx::Array<GamepadButton> pads_held, pads_pressed, pads_released;
  // Grows on the first axis event of a higher gamepad index, so its size says nothing about how
  // many gamepads are connected.
  vx::Array<GamepadState> gamepads;
  vx::Array<InputNode> nodes;
  // Copies of the device names that this frame's records point at.
  vx::Array<char*> device_names;

  i32 mouse_x = 0, mouse_y = 0;
  i32 mouse_x_rel = 0, mouse_y_rel = 0;
  i32 wheel_x = 0, wheel_y = 0;
  // Raised when a node is inserted or undefined and lowered by reset_frame; changing the masks of
  // an existing node does not raise it.
  bool nodes_changed = false;
  u32 id_all = 0, id_any = 0;
  u32 reset_tick = 0;
};

// Null before init and after destroy. Public functions test it themselves or through a helper;
// append and the list helpers' callers rely on that test having been made.
State* s = nullptr;

// Stand behind the references that events() and nodes() return while there is no state, so callers
// can loop over them without a check.
const vx::Array<InputEvent> kNoEvents;
const vx::Array<InputNode> kNoNodes;

// --- list helpers: press appends, add appends once, drop removes every copy ---

template <typename T>
bool same(const T& a, const T& b) {
  return a == b;
}
// A button counts as the same only on the same gamepad: button 3 of gamepad 0 and button 3 of
// gamepad 1 are separate entries.
template <>
bool same(const GamepadButton& a, const GamepadButton& b) {
  return a.gamepad == b.gamepad && a.button == b.button;
}

template <typename T>
bool contains(const vx::Array<T>& list, const T& value) {
  for (u32 i = 0; i < list.size; ++i)
    if (same(list.data[i], value)) return true;
  return false;
}

template <typename T>
void press(vx::Array<T>& list, const T& value) {
  vx::array::push_back(list, value);
}

template <typename T>
void add(vx::Array<T>& list, const T& value) {
  if (!contains(list, value)) vx::array::push_back(list, value);
}

template <typename T>
void drop(vx::Array<T>& list, const T& value) {
  // Compacts in place and keeps the order of the rest: dropping 4 from {4, 7, 4, 9} moves 7 and 9
  // to the front and sets the size to 2.
  u32 kept = 0;
  for (u32 i = 0; i < list.size; ++i)
    if (!same(list.data[i], value)) list.data[kept++] = list.data[i];
  list.size = kept;
}

InputEvent make_event(InputEventType type, f64 time) {
  InputEvent e;
  // Clears the fields that are not set below, such as keycode, coordinates and wheel values, so a
  // record never carries leftover stack bytes.
  std::memset(&e, 0, sizeof(e));
  e.type = (i8)type;
  e.time = time;
  e.window = 0;
  e.repeat = 0;
  e.text[0] = '\0';
  e.text_start = -1;
  e.text_length = -1;
  e.text_kind = kTextNone;
  // Index fields start at -1 because 0 is a real index; a reader can tell gamepad 0 from a record
  // that has no gamepad.
  e.mouse_button = -1;
  e.touch_id = -1;
  e.gamepad = -1;
  e.gamepad_button = -1;
  e.gamepad_axis = -1;
  e.value = 0.0;
  e.device_event = 0;
  e.device_name = nullptr;
  return e;
}

void append(const InputEvent& e) { vx::array::push_back(s->events, e); }

// Length of the longest prefix of text, at most max bytes, that does not end
// inside a UTF-8 sequence.
u32 utf8_fit(const char* text, u32 length, u32 max) {
  if (length <= max) return length;
  // For the bytes 61 C3 A9 and a max of 2, text[2] is the continuation byte A9, so n steps back to
  // 1; text[1] is C3, a start byte, and only the 61 is kept.
  u32 n = max;
  // Step back over continuation bytes so the cut lands on a character start.
  while (n > 0 && ((u8)text[n] & 0xC0) == 0x80) --n;
  return n;
}

// The names were allocated one by one from the default allocator and must go back to it. Event
// records may still point at them, so this runs only when the records are being dropped as well.
void free_device_names() {
  vx::Allocator& a = vx::memory::default_allocator();
  for (u32 i = 0; i < s->device_names.size; ++i) a.deallocate(s->device_names.data[i]);
  vx::array::clear(s->device_names);
}

bool gamepad_in_range(u32 gamepad) {
  if (gamepad < kMaxGamepads) return true;
  vexa::log::error("vexa / input / gamepad index {} is outside of the valid range\n", gamepad);
  return false;
}

bool axis_in_range(u32 axis) {
  if (axis < kMaxGamepadAxes) return true;
  vexa::log::error("vexa / input / axis index {} is outside of the valid range\n", axis);
  return false;
}

// --- nodes ---

i32 node_index(u32 id) {
  // This test covers the callers too: without state they get -1 and return before touching s.
  if (!s) return -1;
  for (u32 i = 0; i < s->nodes.size; ++i)
    if (s->nodes.data[i].node == id) return (i32)i;
  return -1;
}

// Keeps the low 16 bits of the three masks, the width in which channels_state computes.
InputNode cut(const InputNode& node) {
  InputNode n = node;
  n.at = (u16)(node.at & 0xFFFFu);
  n.plus = (u16)(node.plus & 0xFFFFu);
  n.minus = (u16)(node.minus & 0xFFFFu);
  return n;
}

// Inserts at index, moving later entries back by one place.
void insert_node(u32 index, const InputNode& node) {
  vx::Array<InputNode>& list = s->nodes;
  const u32 old_size = list.size;
  // The resize comes first because it may move the storage; list.data is read again after it.
  vx::array::resize(list, old_size + 1);
  // The regions overlap, so memmove is required. With 5 entries and index 2 it moves 3 entries;
  // when adding at the end it moves none.
  std::memmove((void*)&list.data[index + 1], (const void*)&list.data[index],
               (size_t)(old_size - index) * sizeof(InputNode));
  list.data[index] = cut(node);
  s->nodes_changed = true;
}

// Guards the mask setters. Only `any` is refused here; the masks of `all` may be changed, although
// the node itself cannot be undefined.
bool node_masks_mutable(u32 id) {
  if (id != s->id_any) return true;
  vexa::log::error("vexa / input / the `any` node is immutable!\n");
  return false;
}

}  // namespace

void init() {
  if (s) return;
  vx::Allocator& a = vx::memory::default_allocator();
  // Raw memory with placement new, which is why destroy calls the destructor by hand before giving
  // the memory back.
  void* memory = VX_ALLOCATE(a, sizeof(State), alignof(State));
  s = new (memory) State(a);

  vx::array::set_capacity(s->events, 16);
  for (auto* list : {&s->keys_held, &s->keys_pressed, &s->keys_released}) vx::array::set_capacity(*list, 8);
  for (auto* list : {&s->scans_held, &s->scans_pressed, &s->scans_released}) vx::array::set_capacity(*list, 8);
  for (auto* list : {&s->mouse_held, &s->mouse_pressed, &s->mouse_released}) vx::array::set_capacity(*list, 8);
  for (auto* list : {&s->pads_held, &s->pads_pressed, &s->pads_released}) vx::array::set_capacity(*list, 8);
  vx::array::set_capacity(s->gamepads, 16);
  vx::array::set_capacity(s->nodes, 8);

  s->id_all = vexa::id32("all");
  s->id_any = vexa::id32("any");
  // `all` keeps index 0 for good: no define function inserts in front of it and undefine_node
  // refuses it.
  vx::array::push_back(s->nodes, InputNode{s->id_all, 0, 0xFFFF, 0, 0});
  vx::array::push_back(s->nodes, InputNode{s->id_any, 0, 0xFFFF, 0, 0});
  s->nodes_changed = true;

  // The tick passes a time that reset_frame has no use for, so a lambda drops it. The id is kept
  // for destroy to remove the tick.
  s->reset_tick = vexa::runtime::tick_add_after(vexa::runtime::section::end, [](f64) { reset_frame(); }, 0.0f);
}

void destroy() {
  if (!s) return;
  if (s->reset_tick) vexa::runtime::tick_remove(s->reset_tick);
  // Must come before the destructor, since it walks the list stored in the state.
  free_device_names();
  vx::Allocator& a = vx::memory::default_allocator();
  s->~State();
  a.deallocate(s);
  s = nullptr;
}

void reset_frame() {
  if (!s) return;
  vx::array::clear(s->events);
  vx::array::clear(s->keys_pressed);
  vx::array::clear(s->keys_released);
  vx::array::clear(s->scans_pressed);
  vx::array::clear(s->scans_released);
  vx::array::clear(s->mouse_pressed);
  vx::array::clear(s->mouse_released);
  vx::array::clear(s->pads_pressed);
  vx::array::clear(s->pads_released);
  s->wheel_x = s->wheel_y = 0;
  s->mouse_x_rel = s->mouse_y_rel = 0;
  s->nodes_changed = false;
  // Follows the clearing of the events, whose device_name pointers refer to these copies.
  free_device_names();
}

// --- intake ---

void key_down(i32 keycode, u16 scancode, bool repeat, u32 modifiers, f64 time, i32 window) {
  if (!s) return;
  // Auto-repeat leaves the polled state alone, so a key held down counts as pressed only for the
  // first event, while each repeat still adds a record.
  if (!repeat) {
    press(s->keys_pressed, keycode);
    press(s->scans_pressed, scancode);
    add(s->keys_held, keycode);
    add(s->scans_held, scancode);
  }
  InputEvent e = make_event(InputEventType::key_down, time);
  e.window = (i64)window;
  e.repeat = repeat ? 1 : 0;
  e.keycode = keycode;
  e.scancode = (i16)scancode;
  e.modifiers = modifiers;
  append(e);
}

void key_up(i32 keycode, u16 scancode, u32 modifiers, f64 time, i32 window) {
  if (!s) return;
  // The release is noted even if the key was not in the held list, and a key pressed and released
  // within one frame shows up in both per-frame lists.
  press(s->keys_released, keycode);
  press(s->scans_released, scancode);
  drop(s->keys_held, keycode);
  drop(s->scans_held, scancode);
  InputEvent e = make_event(InputEventType::key_up, time);
  e.window = (i64)window;
  e.keycode = keycode;
  e.scancode = (i16)scancode;
  e.modifiers = modifiers;
  append(e);
}

void text_event(const char* text, i32 start, i32 length, u8 kind, f64 time, i32 window) {
  if (!s) return;
  InputEvent e = make_event(InputEventType::text, time);
  e.window = (i64)window;
  if (text) {
    const u32 text_length = (u32)std::strlen(text);
    // One byte is kept back for the terminator. A null text skips this block and leaves the empty
    // string from make_event.
    const u32 n = utf8_fit(text, text_length, kInputEventTextLength - 1);
    if (n != text_length)
      vexa::log::warn("vexa / input / uh oh, text input event with more than the expected amount ({} bytes), cut to {}\n",
                      text_length, n);
    std::memcpy(e.text, text, n);
    e.text[n] = '\0';
  }
  e.text_start = (i64)start;
  e.text_length = (i64)length;
  e.text_kind = (i8)kind;
  append(e);
}

// Adds the record for both button directions. It does not test s, so its callers must have done
// so.
static void mouse_button_event(InputEventType type, i32 x, i32 y, u8 button, f64 time, i32 window) {
  InputEvent e = make_event(type, time);
  e.window = (i64)window;
  e.mouse_button = (i8)button;
  e.mouse_x = (i16)x;
  e.mouse_y = (i16)y;
  append(e);
}

void mouse_down(i32 x, i32 y, u8 button, f64 time, i32 window) {
  if (!s) return;
  press(s->mouse_pressed, button);
  // A repeated press without a release adds a second copy; mouse_up's drop removes every copy, so
  // one release is enough to clear the button.
  press(s->mouse_held, button);
  s->mouse_x = x;
  s->mouse_y = y;
  mouse_button_event(InputEventType::mouse_down, x, y, button, time, window);
}

void mouse_up(i32 x, i32 y, u8 button, f64 time, i32 window) {
  if (!s) return;
  press(s->mouse_released, button);
  drop(s->mouse_held, button);
  s->mouse_x = x;
  s->mouse_y = y;
  mouse_button_event(InputEventType::mouse_up, x, y, button, time, window);
}

void mouse_move(i32 x, i32 y, i32 x_rel, i32 y_rel, f64 time, i32 window) {
  if (!s) return;
  s->mouse_x = x;
  s->mouse_y = y;
  // Holds the motion of the latest move event, not a sum; the event list has each step of the
  // frame.
  s->mouse_x_rel = x_rel;
  s->mouse_y_rel = y_rel;
  InputEvent e = make_event(InputEventType::mouse_move, time);
  e.window = (i64)window;
  e.mouse_x = (i16)x;
  e.mouse_y = (i16)y;
  e.mouse_x_rel = (i16)x_rel;
  e.mouse_y_rel = (i16)y_rel;
  append(e);
}

void mouse_wheel(f64 x, f64 y, f64 time, i32 window) {
  if (!s) return;
  InputEvent e = make_event(InputEventType::mouse_wheel, time);
  e.window = (i64)window;
  // The record keeps the fractional amounts, while the polled wheel state below holds whole steps:
  // 0.5 becomes 0 and -1.75 becomes -1.
  e.wheel_x = x;
  e.wheel_y = y;
  append(e);
  // Truncation toward zero; values beyond the int range saturate.
  auto to_int = [](f64 v) -> i32 {
    // Only NaN differs from itself. It and values out of range are caught first because converting
    // them to an integer is undefined in C++.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return (i32)-2147483647 - 1;
    return (i32)v;
  };
  s->wheel_x = to_int(x);
  s->wheel_y = to_int(y);
}

// Touches have no polled state, so the event list is the only place where they appear. The state
// test here serves all three public touch functions.
static void touch_event(InputEventType type, f64 x, f64 y, f64 x_rel, f64 y_rel, i64 finger, f64 time) {
  if (!s) return;
  InputEvent e = make_event(type, time);
  e.touch_id = finger;
  e.touch_x = x;
  e.touch_y = y;
  e.touch_x_rel = x_rel;
  e.touch_y_rel = y_rel;
  append(e);
}

void touch_down(f64 x, f64 y, f64 x_rel, f64 y_rel, i64 finger, f64 time) {
  touch_event(InputEventType::touch_down, x, y, x_rel, y_rel, finger, time);
}
void touch_up(f64 x, f64 y, f64 x_rel, f64 y_rel, i64 finger, f64 time) {
  touch_event(InputEventType::touch_up, x, y, x_rel, y_rel, finger, time);
}
void touch_move(f64 x, f64 y, f64 x_rel, f64 y_rel, i64 finger, f64 time) {
  touch_event(InputEventType::touch_move, x, y, x_rel, y_rel, finger, time);
}

void gamepad_axis(u8 gamepad, u8 axis, f64 value, f64 time) {
  if (!s) return;
  // Checked before the index is used to size the gamepad list and to write into the axes.
  if (!gamepad_in_range(gamepad) || !axis_in_range(axis)) return;
  if (s->gamepads.size <= gamepad) {
    const u32 old_size = s->gamepads.size;
    vx::array::resize(s->gamepads, (u32)gamepad + 1);
    // Entries new to the list start with all axes at zero. If gamepad 3 reports while the size is
    // 1, the list grows to 4 and entries 1 to 3 are cleared.
    std::memset((void*)&s->gamepads.data[old_size], 0, (size_t)(gamepad + 1 - old_size) * sizeof(GamepadState));
  }
  s->gamepads.data[gamepad].axes[axis] = value;
  InputEvent e = make_event(InputEventType::gamepad_axis, time);
  e.gamepad = (i8)gamepad;
  e.gamepad_axis = (i8)axis;
  e.value = value;
  append(e);
}

void gamepad_down(u8 gamepad, u8 button, f64 value, f64 time) {
  if (!s) return;
  press(s->pads_pressed, GamepadButton{gamepad, button});
  press(s->pads_held, GamepadButton{gamepad, button});
  InputEvent e = make_event(InputEventType::gamepad_down, time);
  e.gamepad = (i8)gamepad;
  e.gamepad_button = (i8)button;
  e.value = value;
  append(e);
}

void gamepad_up(u8 gamepad, u8 button, f64 value, f64 time) {
  if (!s) return;
  press(s->pads_released, GamepadButton{gamepad, button});
  // Matches on gamepad and button together, so the same button held on another gamepad stays held.
  drop(s->pads_held, GamepadButton{gamepad, button});
  InputEvent e = make_event(InputEventType::gamepad_up, time);
  e.gamepad = (i8)gamepad;
  e.gamepad_button = (i8)button;
  e.value = value;
  append(e);
}

void gamepad_device(u8 gamepad, const char* name, u8 event, f64 time) {
  if (!s) return;
  InputEvent e = make_event(InputEventType::gamepad_device, time);
  e.gamepad = (i8)gamepad;
  e.device_event = (i8)event;
  if (name) {
    // The device (and SDL's text with it) may be closed before the scripts read
    // the record, so the record points at a copy that lives until the reset.
    const size_t n = std::strlen(name);
    // One extra byte takes the terminator, which the memcpy below copies along. Readers must not
    // keep device_name past reset_frame.
    char* copy = (char*)VX_ALLOCATE(vx::memory::default_allocator(), (u32)n + 1, 1);
    std::memcpy(copy, name, n + 1);
    vx::array::push_back(s->device_names, copy);
    e.device_name = copy;
  }
  append(e);
}

// --- queries ---

const vx::Array<InputEvent>& events() { return s ? s->events : kNoEvents; }

// The state queries are linear searches through short lists. A null state answers false before the
// list is touched.
bool key_state_down(i32 keycode) { return s && contains(s->keys_held, keycode); }
bool key_state_pressed(i32 keycode) { return s && contains(s->keys_pressed, keycode); }
bool key_state_released(i32 keycode) { return s && contains(s->keys_released, keycode); }
bool scan_state_down(u16 scancode) { return s && contains(s->scans_held, scancode); }
bool scan_state_pressed(u16 scancode) { return s && contains(s->scans_pressed, scancode); }
bool scan_state_released(u16 scancode) { return s && contains(s->scans_released, scancode); }
bool mouse_state_down(u8 button) { return s && contains(s->mouse_held, button); }
bool mouse_state_pressed(u8 button) { return s && contains(s->mouse_pressed, button); }
bool mouse_state_released(u8 button) { return s && contains(s->mouse_released, button); }
bool gamepad_state_down(u8 gamepad, u8 button) {
  return s && contains(s->pads_held, GamepadButton{gamepad, button});
}
bool gamepad_state_pressed(u8 gamepad, u8 button) {
  return s && contains(s->pads_pressed, GamepadButton{gamepad, button});
}
bool gamepad_state_released(u8 gamepad, u8 button) {
  return s && contains(s->pads_released, GamepadButton{gamepad, button});
}

f64 gamepad_state_axis(u8 gamepad, u8 axis) {
  if (!s || gamepad >= kMaxGamepads || axis >= kMaxGamepadAxes) return 0.0;
  // An index within the limit may still lie past the list's end when that gamepad has sent no axis
  // event; it reads as centred. Unlike the intake, this query logs nothing.
  if (gamepad >= s->gamepads.size) return 0.0;
  return s->gamepads.data[gamepad].axes[axis];
}

void mouse_state_wheel(i32* x, i32* y) {
  if (x) *x = s ? s->wheel_x : 0;
  if (y) *y = s ? s->wheel_y : 0;
}

i32 mouse_x() { return s ? s->mouse_x : 0; }
i32 mouse_y() { return s ? s->mouse_y : 0; }
i32 mouse_x_rel() { return s ? s->mouse_x_rel : 0; }
i32 mouse_y_rel() { return s ? s->mouse_y_rel : 0; }
// Replaces the relative motion until the next move event or the end-of-frame reset; records
// already in the event list keep their own values.
void set_mouse_x_rel(i32 value) {
  if (s) s->mouse_x_rel = value;
}
void set_mouse_y_rel(i32 value) {
  if (s) s->mouse_y_rel = value;
}

// --- nodes ---

void define_node_back(const InputNode& node) {
  if (!s) return;
  insert_node(s->nodes.size, node);
}

// The list always has at least two entries, as `all` and `any` cannot be undefined, so index 2 is
// never past its end.
void define_node_front(const InputNode& node) {
  if (!s) return;
  // Right after `any`, which stays at index 1.
  insert_node(2, node);
}

void define_node_after(u32 other, const InputNode& node) {
  if (!s) return;
  // Id 0 is treated as a missing argument and gets its own message.
  if (other == 0) {
    vexa::log::error("vexa / input / the `other` node is required\n");
    return;
  }
  const i32 index = node_index(other);
  if (index < 0) {
    vexa::log::error("vexa / input / node `{}` to add after doesn't exist\n", vexa::names::get_or_unknown(other));
    return;
  }
  // Nothing goes in front of `any`: adding after `all` lands between the two.
  insert_node((u32)index + 1, node);
}

void define_node_before(u32 other, const InputNode& node) {
  if (!s) return;
  if (other == s->id_all) {
    vexa::log::error("vexa / input / no nodes can exist before `all`\n");
    return;
  }
  if (other == s->id_any) {
    vexa::log::error("vexa / input / no nodes can exist before `any`\n");
    return;
  }
  const i32 index = node_index(other);
  if (index < 0) {
    vexa::log::error("vexa / input / node `{}` to add before doesn't exist\n", vexa::names::get_or_unknown(other));
    return;
  }
  // Taking the index of `other` pushes it back one place: before a node at index 3, the new node
  // gets 3 and `other` moves to 4.
  insert_node((u32)index, node);
}

void undefine_node(u32 id) {
  if (!s) return;
  s->nodes_changed = true;
  if (id == s->id_all) {
    vexa::log::error("vexa / input / the `all` node is immutable and cannot be undefined\n");
    return;
  }
  if (id == s->id_any) {
    vexa::log::error("vexa / input / the `any` node is immutable and cannot be undefined\n");
    return;
  }
  const i32 index = node_index(id);
  if (index < 0) return;
  vx::Array<InputNode>& list = s->nodes;
  // Closes the gap and keeps the order, on which channels_state depends. With 5 entries and index
  // 2 it moves the last 2.
  std::memmove((void*)&list.data[index], (const void*)&list.data[index + 1],
               (size_t)(list.size - (u32)index - 1) * sizeof(InputNode));
  --list.size;
}

bool node_defined(u32 id) { return node_index(id) >= 0; }

void channels_set(u32 id, u32 at, u32 plus, u32 minus) {
  if (!s || !node_masks_mutable(id)) return;
  // Inserting does not look for an existing node with the same id, so the loop goes on after a
  // match and sets the masks of each one.
  for (InputNode& n : s->nodes) {
    if (n.node != id) continue;
    n.at = (u16)at;
    n.plus = (u16)plus;
    n.minus = (u16)minus;
  }
}

void channels_add(u32 id, u32 plus, u32 minus) {
  if (!s || !node_masks_mutable(id)) return;
  for (InputNode& n : s->nodes) {
    if (n.node != id) continue;
    // Only turns bits on: plus 0x0004 with 0x0001 added becomes 0x0005. The `at` mask can be
    // changed only through channels_set.
    n.plus = (u16)(n.plus | (u16)plus);
    n.minus = (u16)(n.minus | (u16)minus);
  }
}

void channels_remove(u32 id, u32 plus, u32 minus) {
  if (!s || !node_masks_mutable(id)) return;
  for (InputNode& n : s->nodes) {
    if (n.node != id) continue;
    // Clears just the given bits: plus 0x0005 with 0x0001 removed becomes 0x0004, and bits that
    // were not set stay clear.
    n.plus = (u16)(n.plus & (u16)~plus);
    n.minus = (u16)(n.minus & (u16)~minus);
  }
}

u16 channels_at(u32 id) {
  const i32 i = node_index(id);
  // An unknown node reads as 0, the same as an empty mask; node_defined tells the two apart.
  return i < 0 ? 0 : s->nodes.data[i].at;
}
u16 channels_plus_at(u32 id) {
  const i32 i = node_index(id);
  return i < 0 ? 0 : s->nodes.data[i].plus;
}
u16 channels_minus_at(u32 id) {
  const i32 i = node_index(id);
  return i < 0 ? 0 : s->nodes.data[i].minus;
}

// Gives the channels open at a node. The walk starts with all 16 open; a node's plus applies to
// itself and those after it, its minus only to those after it. If A has minus 0x0003 and B behind
// it has plus 0x0001, with no other masks set, A sees 0xFFFF and B sees 0xFFFD. For an unknown id
// the result is what remains after the last node.
u16 channels_state(u32 id) {
  u16 state = 0xFFFF;
  if (!s) return state;
  for (const InputNode& n : s->nodes) {
    state = (u16)(state | n.plus);
    if (n.node == id) return state;
    state = (u16)(state & (u16)~n.minus);
  }
  return state;
}

bool channels_active(u32 id) {
  const i32 i = node_index(id);
  if (i < 0) return false;
  // One shared bit is enough. A node whose `at` mask is 0 is never active, whatever the nodes in
  // front of it do.
  return (channels_state(id) & s->nodes.data[i].at) != 0;
}

// Tests the caller's channels in place of the node's own `at` mask; only their low 16 bits count.
bool channels_active_in(u32 channels, u32 id) { return ((u16)channels & channels_state(id)) != 0; }

const vx::Array<InputNode>& nodes() { return s ? s->nodes : kNoNodes; }
bool nodes_changed() { return s && s->nodes_changed; }

}  // namespace vexa::input

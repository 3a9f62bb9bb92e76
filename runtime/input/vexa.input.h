#pragma once
// Input state: what the keyboard, mouse, touch screen and gamepads did during
// the current frame. The platform event pump turns each SDL event into one
// intake call here; every call updates the held / pressed / released lists and
// appends one fixed-size InputEvent record to the frame's event list. The
// per-frame parts are reset at the very end of the frame (section `end`, list
// `after`).
//
// The same module keeps the input node chain: named nodes carrying 16-bit
// channel masks through which layers of a game share input.
//
// Main thread only, no locks.

#include "vx/array.h"
#include "vx/types.h"

namespace vexa::input {

// Bytes of an InputEvent's text field, terminator included.
inline constexpr u32 kInputEventTextLength = 32;
// Gamepad indices and axis indices both run from 0 to 31.
inline constexpr u32 kMaxGamepads = 32;
inline constexpr u32 kMaxGamepadAxes = 32;

enum class InputEventType : i8 {
  key_down = 1,
  key_up = 2,
  text = 3,
  mouse_down = 4,
  mouse_up = 5,
  mouse_move = 6,
  mouse_wheel = 7,
  touch_down = 8,
  touch_up = 9,
  touch_move = 10,
  gamepad_axis = 11,
  gamepad_down = 12,
  gamepad_up = 13,
  gamepad_device = 14,
};

// Modifier bits of key events.
enum ModState : u32 {
  kModLeftShift = 1u << 0,
  kModRightShift = 1u << 1,
  kModLeftCtrl = 1u << 2,
  kModRightCtrl = 1u << 3,
  kModLeftAlt = 1u << 4,
  kModRightAlt = 1u << 5,
  kModLeftGui = 1u << 6,
  kModRightGui = 1u << 7,
  kModNumLock = 1u << 8,
  kModCapsLock = 1u << 9,
  kModMode = 1u << 10,
};

// SDL's key modifier bits to ModState: bits 0 and 1 stay, bits 6 to 14 move
// down by four, scroll lock (bit 15) is dropped.
inline u32 mod_state_from_sdl(u16 sdl_mod) {
  return (u32)(sdl_mod & 0x0003u) | ((u32)(sdl_mod & 0x7FC0u) >> 4);
}

// Text kinds of a text event.
enum TextKind : i8 { kTextNone = 0, kTextEditing = 1, kTextInput = 2 };
// Device events of a gamepad_device record.
enum DeviceEvent : u8 { kDeviceAdded = 1, kDeviceRemoved = 2, kDeviceRemapped = 3 };

// One input event of the frame. Readers treat the 8-bit fields as signed, so an
// unset 8-bit field (255) reads as -1.
struct InputEvent {
  i8 type;        // InputEventType
  f64 time;        // seconds since SDL start
  i64 window;      // SDL window id, 0 when none
  u8 repeat;       // key auto-repeat
  i32 keycode;     // SDL keycode
  i16 scancode;    // SDL scancode
  u32 modifiers;   // ModState bits
  char text[kInputEventTextLength];  // NUL-terminated UTF-8
  i64 text_start;  // cursor start of composition text, -1 when unset
  i64 text_length; // selection length of composition text, -1 when unset
  i8 text_kind;    // TextKind
  i8 mouse_button; // -1 when unset
  i16 mouse_x;
  i16 mouse_y;
  i16 mouse_x_rel;
  i16 mouse_y_rel;
  f64 wheel_x;
  f64 wheel_y;
  i64 touch_id;    // SDL finger id, -1 when unset
  f64 touch_x;     // SDL normalized position
  f64 touch_y;
  f64 touch_x_rel;
  f64 touch_y_rel;
  i8 gamepad;      // gamepad index, -1 when unset
  i8 gamepad_button;
  i8 gamepad_axis;
  f64 value;       // axis value; 1.0 for a button press, 0.0 for a release
  i8 device_event; // DeviceEvent, 0 when unset
  // Name of the device of a gamepad_device record, or null. The text is owned
  // by the input state and stays valid until the frame reset.
  const char* device_name;
};

// The latest value of each axis of one gamepad.
struct GamepadState {
  f64 axes[kMaxGamepadAxes];
};

// A (gamepad, button) pair of the gamepad button lists.
struct GamepadButton {
  u8 gamepad;
  u8 button;
};

// One entry of the input node chain.
struct InputNode {
  u32 node;   // ID32 of the node's name
  u8 value;   // supplied by the definer, never read by the engine
  u16 at;     // channels this node listens to
  u16 plus;   // channels opened for this node and every later node
  u16 minus;  // channels closed for every later node
};

// Creates every list and the node chain, and adds the frame reset to section
// `end`, list `after`.
void init();
// Removes the frame reset and frees every list.
void destroy();
// The per-frame reset: events, pressed and released lists, wheel and relative
// motion, and the nodes-changed flag. Held lists, mouse position and axis values
// stay.
void reset_frame();

// Intake; each call appends one record. Times are seconds.
void key_down(i32 keycode, u16 scancode, bool repeat, u32 modifiers, f64 time, i32 window);
void key_up(i32 keycode, u16 scancode, u32 modifiers, f64 time, i32 window);
// kind: 1 editing (composition), 2 committed input. Text of 32 bytes or more is
// cut at a character boundary to fit the record.
void text_event(const char* text, i32 start, i32 length, u8 kind, f64 time, i32 window);
void mouse_down(i32 x, i32 y, u8 button, f64 time, i32 window);
void mouse_up(i32 x, i32 y, u8 button, f64 time, i32 window);
void mouse_move(i32 x, i32 y, i32 x_rel, i32 y_rel, f64 time, i32 window);
void mouse_wheel(f64 x, f64 y, f64 time, i32 window);
void touch_down(f64 x, f64 y, f64 x_rel, f64 y_rel, i64 finger, f64 time);
void touch_up(f64 x, f64 y, f64 x_rel, f64 y_rel, i64 finger, f64 time);
void touch_move(f64 x, f64 y, f64 x_rel, f64 y_rel, i64 finger, f64 time);
// Gamepad indices of 32 or more are refused with an error line (nothing is
// recorded) for axes; button pairs are recorded as given.
void gamepad_axis(u8 gamepad, u8 axis, f64 value, f64 time);
void gamepad_down(u8 gamepad, u8 button, f64 value, f64 time);
void gamepad_up(u8 gamepad, u8 button, f64 value, f64 time);
// The name is copied; null gives a record without a name.
void gamepad_device(u8 gamepad, const char* name, u8 event, f64 time);

// Queries.
const vx::Array<InputEvent>& events();
bool key_state_down(i32 keycode);
bool key_state_pressed(i32 keycode);
bool key_state_released(i32 keycode);
bool scan_state_down(u16 scancode);
bool scan_state_pressed(u16 scancode);
bool scan_state_released(u16 scancode);
bool mouse_state_down(u8 button);
bool mouse_state_pressed(u8 button);
bool mouse_state_released(u8 button);
bool gamepad_state_down(u8 gamepad, u8 button);
bool gamepad_state_pressed(u8 gamepad, u8 button);
bool gamepad_state_released(u8 gamepad, u8 button);
// The latest value of the axis; 0 for an axis that never reported and for
// indices outside 0 to 31.
f64 gamepad_state_axis(u8 gamepad, u8 axis);
void mouse_state_wheel(i32* x, i32* y);
i32 mouse_x();
i32 mouse_y();
i32 mouse_x_rel();
i32 mouse_y_rel();
void set_mouse_x_rel(i32 value);
void set_mouse_y_rel(i32 value);

// Node chain. The chain always starts with `all` and `any`; nothing is put
// before either, `any`'s masks never change and neither can be undefined.
// Masks passed in are cut to 16 bits.
void define_node_back(const InputNode& node);
void define_node_front(const InputNode& node);
// Refused with an error line when `other` is not in the chain or is 0.
void define_node_after(u32 other, const InputNode& node);
// Refused with an error line when `other` is not in the chain, is `all` or `any`.
void define_node_before(u32 other, const InputNode& node);
void undefine_node(u32 id);
bool node_defined(u32 id);
void channels_set(u32 id, u32 at, u32 plus, u32 minus);
void channels_add(u32 id, u32 plus, u32 minus);
void channels_remove(u32 id, u32 plus, u32 minus);
u16 channels_at(u32 id);
u16 channels_plus_at(u32 id);
u16 channels_minus_at(u32 id);
u16 channels_state(u32 id);
bool channels_active(u32 id);
bool channels_active_in(u32 channels, u32 id);
const vx::Array<InputNode>& nodes();
bool nodes_changed();

}  // namespace vexa::input

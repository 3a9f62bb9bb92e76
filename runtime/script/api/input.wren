// vexa: input — the frame's input for game scripts: keys, scan codes, mouse
// buttons, position and wheel, gamepad buttons and axes, touches, entered text,
// the raw events of the frame, and the input node chain with its channels.
//
// Each frame the engine writes the frame's input events into one list that
// this module registered, 8 events of 29 values at a time, and calls
// `internal_events()` per batch; `Input` turns them into InputEvent objects
// that stay readable until the end of the frame. The held / pressed / released
// queries answer from the engine's own input state. Codes are SDL2's key codes,
// scan codes, mouse buttons and game-controller buttons and axes; `Key`,
// `Scan`, `Mouse`, `Pad` and `Axis` name the common ones.
//
//   import "vexa: input" for Input, Key, Mouse, Pad, Axis, InputEvent
//
//   class Game {
//     static ready() {
//       Input.node_back("ui", 0, 1, 0, 0)     // ui listens to channel 1
//       Input.node_back("game", 0, 1, 0, 0)   // so does game, after ui
//       return Game.new()
//     }
//     construct new() {}
//     tick(delta) {
//       if (Input.key_pressed(Key.space)) Sys.print("jump")
//       if (Input.mouse_down(Mouse.left)) Sys.print("drag at %(Input.mouse_x), %(Input.mouse_y)")
//       var steer = Input.gamepad_axis(0, Axis.left_x)
//       if (Input.text != "") Sys.print("typed %(Input.text)")
//       for (event in Input.events) {
//         if (event.kind == InputEvent.key_down && !event.repeat) Sys.print("key %(event.key)")
//       }
//       // An open menu closes channel 1 for the nodes after ui:
//       //   Input.channels_add("ui", 0, 1), and channels_remove("ui", 0, 1) on closing.
//       if (!Input.channels_active("game")) return
//     }
//     destroy() {}
//   }

// One input event of the current frame.
class InputEvent {
  static key_down { 1 }
  static key_up { 2 }
  static text { 3 }
  static mouse_down { 4 }
  static mouse_up { 5 }
  static mouse_move { 6 }
  static mouse_wheel { 7 }
  static touch_down { 8 }
  static touch_up { 9 }
  static touch_move { 10 }
  static gamepad_axis { 11 }
  static gamepad_down { 12 }
  static gamepad_up { 13 }
  static gamepad_device { 14 }

  // The 29 values of one event, copied out of the engine's list.
  construct new_(values) { _v = values }

  kind { _v[0] }
  time { _v[1] }
  window { _v[2] }
  repeat { _v[3] }
  key { _v[4] }
  scan { _v[5] }
  modifiers { _v[6] }
  // The text of a text event; null when empty.
  text { _v[7] }
  text_start { _v[8] }
  text_length { _v[9] }
  // 1 while composing, 2 for entered text.
  text_kind { _v[10] }
  button { _v[11] }
  x { _v[12] }
  y { _v[13] }
  dx { _v[14] }
  dy { _v[15] }
  wheel_x { _v[16] }
  wheel_y { _v[17] }
  finger { _v[18] }
  touch_x { _v[19] }
  touch_y { _v[20] }
  touch_dx { _v[21] }
  touch_dy { _v[22] }
  gamepad { _v[23] }
  gamepad_button { _v[24] }
  gamepad_axis { _v[25] }
  value { _v[26] }
  // 1 added, 2 removed, 3 remapped.
  device_change { _v[27] }
  device_name { _v[28] }

  toString { "InputEvent(kind %(kind))" }
}

// Common SDL2 key codes; letters and digits are their lower-case characters.
class Key {
  static code(character) { character.codePoints[0] }
  static a { 97 }
  static d { 100 }
  static s { 115 }
  static w { 119 }
  static backspace { 8 }
  static tab { 9 }
  static enter { 13 }
  static escape { 27 }
  static space { 32 }
  static delete { 127 }
  static f1 { 1073741882 }
  static right { 1073741903 }
  static left { 1073741904 }
  static down { 1073741905 }
  static up { 1073741906 }
  static left_ctrl { 1073742048 }
  static left_shift { 1073742049 }
  static left_alt { 1073742050 }
  static right_ctrl { 1073742052 }
  static right_shift { 1073742053 }
  static right_alt { 1073742054 }
}

// Common SDL2 scan codes (positions on the keyboard, whatever the layout).
class Scan {
  static a { 4 }
  static d { 7 }
  static s { 22 }
  static w { 26 }
  static enter { 40 }
  static escape { 41 }
  static space { 44 }
  static right { 79 }
  static left { 80 }
  static down { 81 }
  static up { 82 }
}

class Mouse {
  static left { 1 }
  static middle { 2 }
  static right { 3 }
  static x1 { 4 }
  static x2 { 5 }
}

// SDL2 game-controller buttons.
class Pad {
  static a { 0 }
  static b { 1 }
  static x { 2 }
  static y { 3 }
  static back { 4 }
  static guide { 5 }
  static start { 6 }
  static left_stick { 7 }
  static right_stick { 8 }
  static left_shoulder { 9 }
  static right_shoulder { 10 }
  static up { 11 }
  static down { 12 }
  static left { 13 }
  static right { 14 }
}

// SDL2 game-controller axes.
class Axis {
  static left_x { 0 }
  static left_y { 1 }
  static right_x { 2 }
  static right_y { 3 }
  static left_trigger { 4 }
  static right_trigger { 5 }
}

class Input {
  // --- engine methods -------------------------------------------------------
  foreign static key_state_down(key)
  foreign static key_state_pressed(key)
  foreign static key_state_released(key)
  foreign static scan_state_down(scan)
  foreign static scan_state_pressed(scan)
  foreign static scan_state_released(scan)
  foreign static mouse_state_down(button)
  foreign static mouse_state_pressed(button)
  foreign static mouse_state_released(button)
  foreign static mouse_state_wheel()
  foreign static mouse_x()
  foreign static mouse_y()
  foreign static mouse_x_rel()
  foreign static mouse_y_rel()
  // The engine's cursor numbers: 0 and 1 arrow, 2 hand, 3 forbidden, 4 text
  // beam, 5 wait, 6 arrow with wait, 7 crosshair, 8 move, 9 to 12 resize
  // (nwse, nesw, we, ns).
  foreign static set_mouse_system_cursor(cursor)
  foreign static set_mouse_cursor(image, hot_x, hot_y)
  foreign static set_mouse_pos(x, y)
  foreign static set_mouse_visible(visible)
  // Relative mouse mode: the cursor is hidden and motion keeps coming.
  foreign static set_mouse_capture(capture)
  foreign static get_mouse_capture()
  foreign static gamepad_state_down(pad, button)
  foreign static gamepad_state_pressed(pad, button)
  foreign static gamepad_state_released(pad, button)
  foreign static gamepad_state_axis(pad, axis)
  foreign static define_node_front(id, kind, at, plus, minus)
  foreign static define_node_back(id, kind, at, plus, minus)
  foreign static define_node_after(other, id, kind, at, plus, minus)
  foreign static define_node_before(other, id, kind, at, plus, minus)
  foreign static undefine_node(id)
  foreign static node_defined(id)
  foreign static channels_active(id)
  foreign static channels_active(id, channels)
  foreign static channels_state(id)
  foreign static channels_at(id)
  foreign static channels_plus_at(id)
  foreign static channels_minus_at(id)
  foreign static channels_set(id, at, plus, minus)
  foreign static channels_add(id, plus, minus)
  foreign static channels_remove(id, plus, minus)
  foreign static set_events(list)

  // --- state queries --------------------------------------------------------
  static key_down(key) { key_state_down(key) }
  static key_pressed(key) { key_state_pressed(key) }
  static key_released(key) { key_state_released(key) }
  static scan_down(scan) { scan_state_down(scan) }
  static scan_pressed(scan) { scan_state_pressed(scan) }
  static scan_released(scan) { scan_state_released(scan) }
  static mouse_down(button) { mouse_state_down(button) }
  static mouse_pressed(button) { mouse_state_pressed(button) }
  static mouse_released(button) { mouse_state_released(button) }
  // Window position of the mouse, and its motion during this frame.
  static mouse_x { mouse_x() }
  static mouse_y { mouse_y() }
  static mouse_dx { mouse_x_rel() }
  static mouse_dy { mouse_y_rel() }
  // The wheel of this frame's last wheel event as whole numbers, [x, y]; y is
  // negative when the wheel turns away from the user.
  static wheel { mouse_state_wheel() }
  static gamepad_down(pad, button) { gamepad_state_down(pad, button) }
  static gamepad_pressed(pad, button) { gamepad_state_pressed(pad, button) }
  static gamepad_released(pad, button) { gamepad_state_released(pad, button) }
  // From -1 to 1; 0 for an axis that never moved.
  static gamepad_axis(pad, axis) { gamepad_state_axis(pad, axis) }
  // Connected gamepads: index -> device name.
  static gamepads { __pads }

  // The events of this frame, oldest first.
  static events { __frame }
  // The text entered this frame (composition in progress not included).
  static text { __text }
  // Text being composed, or null.
  static composition { __composition }
  // Fingers on the touch surface: finger id -> [x, y] from 0 to 1.
  static touches { __touches }

  // --- the node chain -------------------------------------------------------
  // Ids (ID32 numbers) of the chain's nodes in order, `all` and `any` first.
  static nodes { __nodes }
  static node_front(id, kind, at, plus, minus) { define_node_front(id, kind, at, plus, minus) }
  static node_back(id, kind, at, plus, minus) { define_node_back(id, kind, at, plus, minus) }
  static node_after(other, id, kind, at, plus, minus) { define_node_after(other, id, kind, at, plus, minus) }
  static node_before(other, id, kind, at, plus, minus) { define_node_before(other, id, kind, at, plus, minus) }
  static node_remove(id) { undefine_node(id) }

  // --- per-frame methods the engine calls ------------------------------------
  static init_() {
    __list = List.filled(233, 0)
    __frame = []
    __text = ""
    __composition = null
    __touches = {}
    __pads = {}
    __nodes = []
    set_events(__list)
  }

  static internal_events() {
    var count = __list[0]
    for (k in 0...count) {
      var first = 1 + 29 * k
      var event = InputEvent.new_(__list[first...first + 29])
      __frame.add(event)
      take_(event)
    }
  }

  // Per event: the state this class keeps across events and frames.
  static take_(event) {
    var kind = event.kind
    if (kind == InputEvent.text) {
      if (event.text_kind == 2) {
        __composition = null
        if (event.text != null) __text = __text + event.text
      } else if (event.text_kind == 1) {
        __composition = event.text
      }
    } else if (kind == InputEvent.touch_down || kind == InputEvent.touch_move) {
      __touches[event.finger] = [event.touch_x, event.touch_y]
    } else if (kind == InputEvent.touch_up) {
      __touches.remove(event.finger)
    } else if (kind == InputEvent.gamepad_device) {
      if (event.device_change == 2) {
        __pads.remove(event.gamepad)
      } else {
        __pads[event.gamepad] = event.device_name
      }
    }
  }

  static tick_pre() {}
  static tick() {}

  static internal_graph_updated(ids) { __nodes = ids }

  static tick_post() {
    __frame = []
    __text = ""
  }
}

Input.init_()

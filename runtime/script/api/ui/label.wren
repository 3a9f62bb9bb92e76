// vexa: ui/label — a text, or a localized text with up to 16 arguments,
// that can reveal its glyphs one by one, scroll when it overflows and size
// itself to its text. A label does not clip. Over a control that clips (a
// panel, a window, a button, a text entry) a label is drawn only as that
// control's child: made at the root, its part over such a control is cut away.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/control" for Control
//   import "vexa: ui/panel" for UIPanel
//   import "vexa: ui/label" for UILabel
//
//   var world = World.create("labels")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var back = UIPanel.create(menu)
//   Control.set_bounds(back, 20, 20, 240, 80)
//   var title = UILabel.create(menu)                 // text size 14
//   Control.child_add(back, title, false)            // shown over the panel: its child
//   UILabel.set_text(title, "Settings")
//   UILabel.set_color(title, [1, 1, 1, 1])
//   UILabel.set_auto_size(title, 1)                  // its width follows the text
//   UILabel.get_text(title)                          // "Settings"
class UILabel {
  foreign static create(entity)
  foreign static set_text(control, text)
  foreign static get_text(control)
  foreign static get_render_text(control)
  foreign static get_text_extents(control, first, count)
  foreign static set_font(control, font)
  foreign static get_font(control)
  foreign static set_color(control, color)
  foreign static get_color(control)
  foreign static set_color_hover(control, color)
  foreign static get_color_hover(control)
  foreign static set_text_size(control, size)
  foreign static get_text_size(control)
  foreign static set_align(control, align)
  foreign static get_align(control)
  foreign static set_align_vertical(control, align)
  foreign static get_align_vertical(control)
  foreign static set_overflow_scroll(control, mode, speed, first_delay, second_delay)
  foreign static set_loc(control, space, key)
  foreign static set_loc_with_args(control, space, key, args)
  foreign static set_max_visible(control, count)
  foreign static get_max_visible(control)
  foreign static set_auto_size(control, mode)
  foreign static set_text_style(control, style)
  foreign static get_text_style(control)
}

// vexa: ui/text — a one-line text entry edited from the keyboard while it
// has the focus; Enter queues "commit" with its text, every edit "change".
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/text" for UIText
//
//   var world = World.create("texts")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var name = UIText.create(menu)
//   UIText.set_text(name, "Player")
//   UIText.select_all(name)                          // the caret at the end: 6
//   UIText.get_text(name)                            // "Player"
class UIText {
  foreign static create(entity)
  foreign static set_text(control, text)
  foreign static get_text(control)
  foreign static set_font(control, font)
  foreign static get_font(control)
  foreign static set_color(control, color)
  foreign static get_color(control)
  foreign static set_text_size(control, size)
  foreign static get_text_size(control)
  foreign static set_align(control, align)
  foreign static get_align(control)
  foreign static set_align_vertical(control, align)
  foreign static get_align_vertical(control)
  foreign static select_all(control)
  foreign static invalidate(control, text)
}

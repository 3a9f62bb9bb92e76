// vexa: ui/button — a button with a text: its text, font, text colour, size
// and alignment. A click reaches the UI listener as "press" and "release"
// (UI.listen of "vexa: world"); tree and geometry are `Control`'s.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/button" for UIButton
//
//   var world = World.create("buttons")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var play = UIButton.create(menu)                 // 96 x 32, white text of size 14
//   UIButton.set_text(play, "Play")
//   UIButton.set_color(play, [1, 0.9, 0.2, 1])
//   UIButton.set_text_size(play, 18)
//   UI.commit(menu)                                  // new controls take their place in the next frame
//   UIButton.get_text(play)                          // "Play"
class UIButton {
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
  foreign static get_render_text(control)
}

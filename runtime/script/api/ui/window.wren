// vexa: ui/window — a panel with a title bar that can be moved, resized,
// collapsed and closed. Its "change" events carry 0 closed, 2 collapsed,
// 3 expanded, 4 moved by its title bar.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/window" for UIWindow
//
//   var world = World.create("windows")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var options = UIWindow.create(menu)
//   UIWindow.set_text(options, "Options")
//   UIWindow.set_resizable(options, false)
//   UIWindow.set_collapsed(options, true)            // queues "change" with 2
//   UIWindow.get_collapsed(options)                  // true
class UIWindow {
  foreign static create(entity)
  foreign static set_text(control, title)
  foreign static set_text_size(control, size)
  foreign static set_text_color(control, color)
  foreign static set_title_size(control, height)
  foreign static set_resizable(control, on)
  foreign static get_resizable(control)
  foreign static set_bring_to_front(control, on)
  foreign static get_bring_to_front(control)
  foreign static set_closable(control, on)
  foreign static get_closable(control)
  foreign static set_collapsible(control, on)
  foreign static get_collapsible(control)
  foreign static set_draggable(control, on)
  foreign static get_draggable(control)
  foreign static set_collapsed(control, collapsed)
  foreign static get_collapsed(control)
  foreign static close(control)
}

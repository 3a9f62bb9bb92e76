// vexa: ui/scroll — a view onto a larger content area moved by two scroll
// offsets (vertical first in the two-value setters). Items are the public
// children of its content.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/scroll" for UIScroll
//   import "vexa: ui/control" for Control
//
//   var world = World.create("scrolls")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var view = UIScroll.create(menu)                 // 200 x 200
//   var tall = Control.create(menu)
//   Control.set_size(tall, 200, 800)
//   UIScroll.add(view, tall)
//   UIScroll.set_percent(view, 1, 0)                 // to the bottom, left edge kept
//   UIScroll.count(view)                             // 1
class UIScroll {
  foreign static create(entity)
  foreign static add(control, item)
  foreign static remove(control, item)
  foreign static clear(control, operation)
  foreign static refresh(control)
  foreign static set_percent(control, vertical, horizontal)
  foreign static set_percent_v(control, fraction)
  foreign static set_percent_h(control, fraction)
  foreign static get_percent_v(control)
  foreign static get_percent_h(control)
  foreign static set_scroll(control, vertical, horizontal)
  foreign static set_scroll_v(control, offset)
  foreign static set_scroll_h(control, offset)
  foreign static get_scroll_v(control)
  foreign static get_scroll_h(control)
  foreign static can_scroll_v(control)
  foreign static can_scroll_h(control)
  foreign static count(control)
  foreign static get(control, index)
  foreign static index(control, item)
}

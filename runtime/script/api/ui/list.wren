// vexa: ui/list — items stacked in a column inside an inner scroll view;
// the scroll methods act on that view.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/list" for UIList
//   import "vexa: ui/label" for UILabel
//
//   var world = World.create("lists")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var saves = UIList.create(menu)
//   UIList.set_flex_width(saves, true)               // the column spans the list's width
//   for (name in ["one", "two", "three"]) {
//     var row = UILabel.create(menu)
//     UILabel.set_text(row, name)
//     UIList.add(saves, row)
//   }
//   UIList.count(saves)                              // 3
class UIList {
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
  foreign static set_flex_width(control, flex)
}

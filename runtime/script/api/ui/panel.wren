// vexa: ui/panel — a filled rectangle that clips its children and takes
// input: fill colour, border (none while its width is 0) and rounded corners.
// Where a panel lies only the controls inside it are drawn over it: a label
// or a bar meant to show on a panel is made its child (Control.child_add).
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/panel" for UIPanel
//
//   var world = World.create("panels")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var back = UIPanel.create(menu)
//   UIPanel.set_color(back, [0.1, 0.1, 0.12, 0.9])
//   UIPanel.set_border(back, 2, [1, 1, 1, 1])
//   UIPanel.set_radius(back, [8, 8, 8, 8], [1, 1, 1, 1])   // corner radii, then smoothness
class UIPanel {
  foreign static create(entity)
  foreign static set_color(control, color)
  foreign static get_color(control)
  foreign static set_border(control, width, color)
  foreign static set_radius(control, radii, smoothness)
}

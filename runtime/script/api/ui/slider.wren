// vexa: ui/slider — a value between a minimum and a maximum, rounded to a
// step when the step is above 0 (a step of 0 or below: no stepping). Every
// change of the value queues "change" with the new value.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/slider" for UISlider
//
//   var world = World.create("sliders")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var volume = UISlider.create(menu)               // 128 x 10, value 1 in [0, 1]
//   UISlider.set_step(volume, 0.25)
//   UISlider.set_value(volume, 0.6)                  // stored as 0.5
//   UISlider.get_value(volume)                       // 0.5
class UISlider {
  foreign static create(entity)
  foreign static set_value(control, value)
  foreign static get_value(control)
  foreign static set_step(control, step)
  foreign static get_step(control)
  foreign static set_min(control, min)
  foreign static get_min(control)
  foreign static set_max(control, max)
  foreign static get_max(control)
  foreign static set_inverted(control, inverted)
  foreign static get_inverted(control)
}

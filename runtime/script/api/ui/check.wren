// vexa: ui/check — a tick box. A click toggles it and queues "change" with
// its new state; setting the state from a script queues nothing.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/check" for UICheck
//
//   var world = World.create("checks")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var sound = UICheck.create(menu)                 // 16 x 16, unticked
//   UICheck.set_state(sound, true)
//   UICheck.get_state(sound)                         // true
class UICheck {
  foreign static create(entity)
  foreign static set_state(control, state)
  foreign static get_state(control)
}

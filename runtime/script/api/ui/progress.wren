// vexa: ui/progress — a bar filled to a fraction between 0 and 1.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/progress" for UIProgress
//
//   var world = World.create("progresss")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var loading = UIProgress.create(menu)            // 128 x 8, half full
//   UIProgress.set_progress(loading, 1.5)
//   UIProgress.get_progress(loading)                 // 1: clamped to [0, 1]
class UIProgress {
  foreign static create(entity)
  foreign static set_progress(control, value)
  foreign static get_progress(control)
}

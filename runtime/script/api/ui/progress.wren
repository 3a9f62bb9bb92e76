// vexa: ui/progress — a bar filled to a fraction between 0 and 1. A bar
// does not clip. Over a control that clips (a panel, a window, a button, a
// text entry) a bar is drawn only as that control's child: made at the root,
// its part over such a control is cut away.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/control" for Control
//   import "vexa: ui/panel" for UIPanel
//   import "vexa: ui/progress" for UIProgress
//
//   var world = World.create("progresss")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var back = UIPanel.create(menu)
//   Control.set_bounds(back, 20, 20, 240, 40)
//   var loading = UIProgress.create(menu)            // 128 x 8, half full
//   Control.child_add(back, loading, false)          // shown over the panel: its child
//   UIProgress.set_progress(loading, 1.5)
//   UIProgress.get_progress(loading)                 // 1: clamped to [0, 1]
class UIProgress {
  foreign static create(entity)
  foreign static set_progress(control, value)
  foreign static get_progress(control)
}

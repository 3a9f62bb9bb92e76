// vexa: ui/image — an image (or a material) drawn in a control, with a tint,
// a texture rectangle and a rotation. Images are handles of "vexa: render".
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/image" for UIImage
//
//   var world = World.create("images")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)      // a 640 x 360 canvas seen by the camera
//   var icon = UIImage.create(menu)                  // 16 x 16, white tint
//   UIImage.set_color(icon, [1, 0.5, 0.5, 1])
//   UIImage.set_uv(icon, 0, 0, 0.5, 0.5)
//   UIImage.set_angle(icon, 45)
//   UIImage.get_image(icon)                          // 0 until set_image
class UIImage {
  foreign static create(entity)
  foreign static set_image(control, image, flags)
  foreign static get_image(control)
  foreign static set_material(control, material)
  foreign static set_uv(control, x0, y0, x1, y1)
  foreign static set_color(control, color)
  foreign static get_color(control)
  foreign static set_angle(control, angle)
}

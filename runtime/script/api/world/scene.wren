// vexa: world/scene — scene instances: a loaded scene asset becomes a new
// context (its entities with their modifiers) in a world.
//
//   import "vexa: world/scene" for Scene
//
//   var made = Scene.create_(world, scene_asset)   // the number the asset system gives
//   var root = made["scene_root"]
//   // made["modifiers"]: [[type text, first instance index, count], ...]
class Scene {
  foreign static create_(world, scene)
}

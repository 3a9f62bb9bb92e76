// vexa: world/scene — scene instances: a loaded scene asset becomes a new
// context (its entities with their modifiers) in a world.
//
// Imported as `import "vexa: world/scene" for Scene`; with a scene asset
// loaded (the number the asset system gives):
//   Scene.create_(world, scene_asset)   // answers a Map: made["scene_root"] is the new root,
//   // made["modifiers"]: [[type text, first instance index, count], ...]
class Scene {
  foreign static create_(world, scene)
}

// vexa: world/scene — scenes of a world: scene records with named layers that
// group entities, layered scene assets loaded by id (also as a clone, with
// fresh UUIDs), and scene instances made from a loaded scene asset. Scenes and
// layers are named by texts; entities are numbers (tagged handles).
//
//   import "vexa: world/scene" for Scene, Layer
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity
//
//   var world = World.create("level")
//   Scene.create(world, "town")
//   Layer.create(world, "town", "props")
//   var crate = Entity.create(world, "crate")
//   Layer.entity_add(world, "town", "props", crate)
//   var props = Layer.entity_list(world, "town", "props")   // [crate]
//   var all = Scene.entity_list(world, "town")              // every layer's entities, layer by layer
//   var layers = Layer.get_list(world, "town")              // layer ids (numbers), in order
//   Layer.destroy(world, "town", "props")                   // its entities go at the next frame
//   Scene.destroy(world, "town")
//   // a packed layered scene asset is loaded by its id, as itself or as a clone
//   var load = Fn.new {|id| Scene.load(world, id) }   // load.call("scenes/town")
//   // answers [[world, text, data block, instances before, instances after], ...]
//   var clone = Fn.new {|id| Scene.load_as_clone(world, id) }
//   // answers [load report, [stored UUID, clone UUID, ...]]
//   var unload = Fn.new {|id| Scene.unload(world, id) }   // queues the scene's entities
// With a scene asset loaded (the number the asset system gives):
//   Scene.create_(world, scene_asset)   // answers a Map: made["scene_root"] is the new root,
//   // made["modifiers"]: [[type text, first instance index, count], ...]
class Scene {
  static load(world, id) { load_(world, id) }
  static load_as_clone(world, id) { load_as_clone_(world, id) }
  static unload(world, id) { unload_(world, id) }

  foreign static create_(world, scene)
  foreign static create(world, id)
  foreign static destroy(world, id)
  foreign static exists(world, id)
  // A Set of the world's scene ids, the script's to destroy.
  foreign static get_list(world)
  foreign static entity_list(world, id)
  // Takes an entity out of the scene's layers; the entity stays.
  foreign static entity_forget(world, id, entity)
  foreign static set_id(world, id, new_id)
  foreign static load_(world, id)
  foreign static load_as_clone_(world, id)
  foreign static unload_(world, id)
}

// Named groups of a scene's entities. `entity_add` moves an entity out of the
// scene's other layers; `entity_set` answers a Set, the script's to destroy.
class Layer {
  foreign static create(world, scene, layer)
  foreign static destroy(world, scene, layer)
  foreign static exists(world, scene, layer)
  foreign static get_list(world, scene)
  foreign static set_id(world, scene, layer, new_id)
  foreign static entity_list(world, scene, layer)
  foreign static entity_set(world, scene, layer)
  foreign static entity_add(world, scene, layer, entity)
  foreign static entity_remove(world, scene, layer, entity)
}

// vexa: world/prototype — prototype instances: a layered prototype asset
// spawned by its id on a new root entity (nested prototypes too), the
// instance recorded on that root, and a loaded prototype asset made a new
// context (its entities with their modifiers) in a world.
//
//   import "vexa: world/prototype" for Prototype
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity
//
//   var world = World.create("level")
//   var loose = Entity.create(world)
//   Prototype.has(loose)        // false: no instance is recorded on it
//   Prototype.get_tree(loose)   // null: it was not spawned
//   // a packed prototype asset is spawned by its id; position, rotation (degrees
//   // about x, y, z) and scale are Lists [x, y, z] or null
//   var spawn = Fn.new {|id| Prototype.spawn(world, id, "door", [0, 0, 5], null, null) }
//   // spawn.call("prototypes/door") answers [root, load report]
//   // Prototype.entity_list(root) and Prototype.refs_list(root): its entities and their UUIDs in the asset
//   // Prototype.get_ref(root, uuid), Prototype.get_named(root, "hinge"), Prototype.get_root(entity)
// With a prototype asset loaded (the number the asset system gives):
//   Prototype.create_(world, prototype_asset)   // answers a Map: made["prototype_root"] is the new root
class Prototype {
  static spawn(world, id, name, position, rotation, scale) { spawn_(world, id, name, position, rotation, scale) }

  foreign static create_(world, prototype)
  foreign static spawn_(world, id, name, position, rotation, scale)
  foreign static has(entity)
  foreign static get_type(entity)
  // The outermost instance root around an entity; null when it was not spawned.
  foreign static get_root(entity)
  // The instance roots around an entity, outermost first; null when it was not spawned.
  foreign static get_tree(entity)
  foreign static has_tree(entity)
  foreign static get_named(root, name)
  foreign static get_named_all(root, name)
  foreign static entity_list(root)
  foreign static refs_list(root)
  foreign static get_ref(root, uuid)
  foreign static get_ref_of(root, entity)
}

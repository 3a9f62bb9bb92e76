// vexa: world/prototype — prototype instances: a loaded prototype asset
// becomes a new context (its entities with their modifiers) in a world.
//
//   import "vexa: world/prototype" for Prototype
//
//   var made = Prototype.create_(world, prototype_asset)
//   var root = made["prototype_root"]
class Prototype {
  foreign static create_(world, prototype)
}

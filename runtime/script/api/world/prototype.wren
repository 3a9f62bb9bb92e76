// vexa: world/prototype — prototype instances: a loaded prototype asset
// becomes a new context (its entities with their modifiers) in a world.
//
// Imported as `import "vexa: world/prototype" for Prototype`; with a prototype
// asset loaded (the number the asset system gives):
//   Prototype.create_(world, prototype_asset)   // answers a Map: made["prototype_root"] is the new root
class Prototype {
  foreign static create_(world, prototype)
}

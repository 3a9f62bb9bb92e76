// vexa: world/modifier — the modifier types an entity has, from the modifier
// registry.
//
//   import "vexa: world/modifier" for Modifier
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity
//
//   var entity = Entity.create(World.create("level"))
//   if (Modifier.has("vexa: modifier/camera", entity)) Sys.print("a camera")
//   var types = Modifier.get_attached(entity)   // a Set of type ids, the script's to destroy
class Modifier {
  foreign static get_attached(entity)
  foreign static has(type, entity)
}

// vexa: world/modifier — the modifier types an entity has, from the modifier
// registry.
//
//   import "vexa: world/modifier" for Modifier
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity
//
//   var entity = Entity.create(World.create("level"))
//   var types = Modifier.get_attached(entity)   // a Set of type ids, the script's to destroy
// Once a game's modifier data gives the type a block schema (a type without
// one is refused, with a log line):
//   Modifier.create_("game: modifier/door", entity)
//   // answers {"modifiers": [["game: modifier/door", first instance index, 1]]}
//   if (Modifier.has("game: modifier/door", entity)) Sys.print("a door")
//   Modifier.destroy_("game: modifier/door", entity)  // removes nothing, answers {"modifiers": []}:
//   // the instance goes when the detach notification runs (World.internal_detach)
class Modifier {
  foreign static get_attached(entity)
  foreign static get_modifier_id(world, block)
  foreign static create_(type, entity)
  foreign static destroy_(type, entity)
  foreign static has(type, entity)
}

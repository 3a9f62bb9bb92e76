// vexa: assets — asset lookups of the running game.
class Assets {
  // Whether the loaded parcels hold an input asset of that name.
  foreign static has_input(name)
  // Applies an input asset to the engine's input nodes.
  foreign static load_input(name)
}

// Texts of name ids: the engine records every name it hashes.
class Strings {
  foreign static get(id)
}

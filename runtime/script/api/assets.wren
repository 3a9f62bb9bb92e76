// vexa: assets — asset lookups of the running game.
class Assets {
  // Applies an input asset to the engine's input nodes.
  foreign static load_input(name)

  // Loading per type
  // Each load reads a compiled file and adds it under the asset id (a load
  // over an id that is loaded replaces it); unload removes it, has tells
  // whether it is loaded, and get (where there is one) answers it and aborts
  // the fiber when it is not loaded. A file that cannot be read aborts the
  // fiber and changes nothing.

  // Shader libraries; reload redefines the library and rebuilds what uses it.
  foreign static load_shader_library(id, path, reload)
  foreign static unload_shader_library(id)
  foreign static has_shader_library(id)

  // Images; reload reads the file into the same image (its handle stays) and
  // emits `engine.assets.reload`.
  foreign static load_image(id, path, reload)
  foreign static unload_image(id)
  foreign static has_image(id)
  foreign static get_image(id)

  // Render data, material bases and material input blocks go to the renderer.
  foreign static load_render_pipeline(id, path)
  foreign static load_material_basis(id, path)
  foreign static unload_material_basis(id)
  foreign static has_material_basis(id)
  foreign static load_material_input(id, path)

  foreign static load_material(id, path)
  foreign static unload_material(id)
  foreign static has_material(id)
  foreign static get_material(id)

  // `kind` names the content in messages; get_bytes answers a String of the bytes.
  foreign static load_bytes(id, path, kind)
  foreign static unload_bytes(id)
  foreign static has_bytes(id)
  foreign static get_bytes(id)

  // Loads and applies a settings asset; with a null path, applies again the
  // one loaded already under the id.
  foreign static load_settings(id, path)
  foreign static unload_settings(id)
  foreign static has_settings(id)

  foreign static load_physics(id, path)
  foreign static unload_physics(id)
  foreign static has_physics(id)

  foreign static load_atlas(id, path)
  foreign static unload_atlas(id)
  foreign static has_atlas(id)
  foreign static get_atlas(id)

  foreign static load_prototype(id, path)
  foreign static unload_prototype(id)
  foreign static has_prototype(id)

  foreign static load_scene(id, path)
  foreign static unload_scene(id)
  foreign static has_scene(id)

  foreign static load_input(id, path)
  foreign static unload_input_(id)
  // Whether an input asset of that name is loaded (by a parcel or a load).
  foreign static has_input(id)
  foreign static get_input(id)

  foreign static load_anim(id, path)
  foreign static unload_anim(id)
  foreign static has_anim(id)

  // Meshes; reload replaces the mesh (or loads it when it was never loaded)
  // and emits `engine.assets.reload`.
  foreign static load_mesh(id, path, reload)
  foreign static unload_mesh(id)
  foreign static has_mesh(id)

  foreign static load_tiles(id, path)
  foreign static unload_tiles(id)
  foreign static has_tiles(id)

  foreign static load_ui(id, path)
  foreign static unload_ui(id)
  foreign static has_ui(id)

  foreign static load_modifier(id, path)
  foreign static unload_modifier(id)
  foreign static has_modifier(id)
}

// Texts of name ids: the engine records every name it hashes.
class Strings {
  foreign static get(id)
}

// vexa: assets — asset databases, tags and asset information, parcels,
// artifacts, runtime handles and the font compiler; and `Strings`, the texts
// of name ids.
//
//   import "vexa: assets" for Assets
//   import "vexa/io" for IO
//
//   // A project keeps its assets under a root folder and its asset lists in
//   // vexa.project/, in the working folder.
//   for (folder in ["game", "game/assets", "vexa.project"]) {
//     if (!IO.exists(folder)) IO.make_directory(folder)
//   }
//   var db = Assets.db_init()
//   Assets.db_add_ignore(db, ["*.psd", "temp/*"])
//   Assets.db_add_root(db, "game/assets", "", "vexa.project/assets.times.vx")
//   for (info in Assets.modified(db, "images", "png")) {
//     Sys.print(info["asset"])               // id asset path ext subtype prefix meta_uuid
//     Assets.unmodified(db, "images", info["asset"])
//   }
//   Assets.db_commit(db)                     // the project asset list: moved and missing assets
//   Assets.db_commit_post(db)                // the times files
//
// A database is a number (0 means none). Asset names, tags, types and queries
// are Strings. An information Map is null when a lookup finds nothing. Calls
// with a database that does not exist, or arguments of the wrong kind, abort
// the calling fiber.
class Assets {
  // Databases.
  foreign static db_init()
  foreign static db_default()
  foreign static db_default_set(db)
  foreign static db_compile(db)
  foreign static db_parse(bytes)
  foreign static db_commit(db)
  foreign static db_commit_post(db)
  foreign static db_add_item(db, root, path, is_folder)
  foreign static db_remove_item(db, asset)
  foreign static db_add_root(db, root, prefix, times_path)
  foreign static db_add_ignore(db, patterns)

  // Lists of information Maps.
  foreign static list(db)
  foreign static list(db, ext)
  foreign static list(db, ext, subtype)
  foreign static list(db, ext, subtype, path)
  foreign static list_folders(db, prefix, match_path)

  // Tags.
  foreign static db_get_tags(db, asset)
  foreign static db_get_tagged(db, tag)
  foreign static db_get_tagged_from_list(db, tags)
  foreign static db_add_tags(db, asset, tags)
  foreign static db_remove_tags(db, asset, tags)

  // Lookups: an information Map or null.
  foreign static db_asset_from_path(db, path)
  foreign static db_asset_from_id(db, asset)
  foreign static db_asset_from_uuid(db, uuid)

  // Needs-compile bookkeeping per query.
  foreign static modify(db, query, asset)
  foreign static unmodified(db, query, asset)
  foreign static modified(db, query)
  foreign static modified(db, query, ext)
  foreign static modified(db, query, ext, subtype)
  foreign static modified(db, query, ext, subtype, path)

  // Parcels, artifacts, runtime handles, blocks and scripts.
  foreign static dev_load_parcel(path)
  // True when the parcel's items were added; false (logged) when the file
  // cannot be read or holds no valid parcel.
  foreign static load_parcel(path)
  foreign static get_data(type, asset)
  foreign static get_handle(type, asset)
  foreign static set_handle(type, asset, handle)
  foreign static get_block(type)
  foreign static get_script(module)

  // Fonts: each job is [input, output, page_size, glyph_size, pixel_range,
  // [[first, last], ...] code points, [[first, last], ...] glyph indices].
  // Answers one Bool per job.
  foreign static compile_fonts(jobs, verbose, debug)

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
  // Records `text` as the name of `id` unless the id has one; answers the id.
  foreign static add_(id, text)
  // The recorded name of `id`, or null.
  foreign static get(id)
}

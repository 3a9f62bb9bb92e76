// vexa: world — entities, their cameras and the modifier registry. Entities
// are numbers (tagged handles); an entity that is destroyed (or of another
// kind) aborts the calling fiber, except in `valid` and `valid_handle`.
//
//   import "vexa: world" for World, Entity, Camera, Modifiers, Values, Tags, Clock, Block, Tiles, Tile
//
//   var world = World.create("level")
//   var player = Entity.create(world, "player")
//   Entity.note_add(player, "hero")
//   var uuid = Entity.get_uuid(player)              // Entity.get(uuid) == player
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)                          // the world's first camera is its default
//   Camera.perspective(camera, 60, 16 / 9, 0.1, 1000)
//   Camera.look_at(camera, [0, 5, 10], [0, 0, 0], [0, 1, 0])
//   var screen = Camera.world_point_to_screen(camera, 0, 0, 0)   // [x, y, depth]
//   Modifiers.has("vexa: modifier/camera", camera)               // true
//   Entity.destroy(player)                         // gone at the start of the next frame
import "vexa: world/world" for World

class Entity {
  foreign static create(world)
  foreign static create(world, name)
  foreign static destroy(entity)
  foreign static get(uuid)
  foreign static get_uuid(entity)
  foreign static set_uuid(entity, uuid)
  foreign static get_folder(entity)
  // The scene or prototype instance (context) an entity was loaded into: its
  // asset id text, its root, the root of the outermost context, the instance
  // UUID, the kind (0 none, 1 scene, 2 prototype) and UUID addresses.
  foreign static get_context_id(entity)
  foreign static get_context_origin(entity)
  foreign static get_context_instance_uuid(entity)
  foreign static get_context_type(entity)
  foreign static get_context(entity)
  foreign static get_context_address(entity, root)
  foreign static get_origin_address(entity)
  foreign static init_into_context(entity, root)
  foreign static set_folder(entity, folder)
  foreign static get_name(entity)
  foreign static set_name(entity, name)
  foreign static get_named(world, name)
  foreign static get_named_all(world, name)
  foreign static get_world(entity)
  foreign static valid(entity)
  foreign static valid_handle(entity)
  // The entity an address (a List of UUID texts) names below a context root; 0 when none.
  foreign static get_addressed(root, address)
  foreign static note_add(entity, note)
  foreign static note_remove(entity, note)
  foreign static note_has(entity, note)
}

// A camera is named by its entity. Matrices are `Floats` of 16 column-major
// floats (module "vexa: bytes"); froxelize sorts spheres [entity, radius,
// kind 1-3, value, 6 result slots] into a grid of cells over the frustum.
// get_projection gives 0 for an orthographic projection, 1 for a perspective one.
class Camera {
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static get_default(world)
  foreign static set_default(world, entity)
  foreign static perspective(entity, fov, aspect, near, far)
  foreign static set3D(entity, fov, aspect, near, far)
  foreign static ortho(entity, left, top, right, bottom, near, far)
  foreign static set2D(entity, x, y, width, height, near, far)
  foreign static set_zoom2D(entity, zoom)
  foreign static get_zoom2D(entity)
  foreign static set_fov_vertical(entity, degrees)
  foreign static get_fov_vertical(entity)
  foreign static get_projection(entity)
  foreign static get_near(entity)
  foreign static get_far(entity)
  foreign static get_aspect(entity)
  foreign static get_frustum(entity)
  foreign static look_at(entity, eye, target, up)
  foreign static screen_point_to_world(entity, x, y)
  foreign static world_point_to_screen(entity, x, y, z)
  foreign static world_point_to_view(entity, x, y, z, result)
  foreign static view_point_to_world(entity, x, y, z)
  foreign static world_point_to_clip(entity, x, y, z)
  foreign static clip_point_to_world(entity, x, y, z)
  foreign static get_view_matrix(entity, floats)
  foreign static get_projection_matrix(entity, floats)
  foreign static set_view_matrix(entity, floats)
  foreign static set_projection_matrix(entity, floats)
  foreign static get_view_projection_matrix(entity, floats)
  foreign static cull(entity, set)
  foreign static froxelize(entity, grid_size, entries, grid, items)
}

// The modifier registry: every modifier instance is a (type, entity, UUID)
// record. Types are names ("vexa: modifier/camera"); UUIDs are their text.
class Modifiers {
  foreign static attach_uuid(type, entity, uuid)
  foreign static detach_uuid(type, entity, uuid)
  foreign static set_uuid(type, entity, uuid)
  foreign static get_uuid(type, entity)
  foreign static has(type, entity)
  foreign static get_attached(entity)
  foreign static get_attached_types(entity)
  foreign static get_entities(type)
  foreign static get_instances(type)
  foreign static get_module(uuid)
  foreign static get_entity(uuid)
  // The "world", "data" or "runtime" Block of a modifier type in a world; null for another selector.
  foreign static get_or_create_block(world, type, selector)
}

// Named, typed values on an entity. Keys are texts; a getter answers its
// default when the key is absent or holds a value of another kind.
//
//   Values.create(e)
//   Values.set_number(e, "hp", 10)
//   Values.get_number(e, "hp", 0)            // 10
//   Values.set_float3(e, "spawn", 1, 2, 3)
//   Values.get_float3(e, "spawn", [0, 0, 0]) // [1, 2, 3]
//   Values.get_type(e, "hp")                 // 2: 1 bool, 2 number, 3 string, 4-6 float2-4
class Values {
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static has_key(entity, key)
  foreign static get_type(entity, key)
  foreign static get_keys(entity)
  foreign static remove_key(entity, key)
  foreign static set_bool(entity, key, value)
  foreign static set_number(entity, key, value)
  foreign static set_string(entity, key, value, unused)
  foreign static set_float2(entity, key, x, y)
  foreign static set_float3(entity, key, x, y, z)
  foreign static set_float4(entity, key, x, y, z, w)
  foreign static get_bool(entity, key, fallback)
  foreign static get_number(entity, key, fallback)
  foreign static get_string(entity, key, fallback)
  foreign static get_float2(entity, key, fallback)
  foreign static get_float3(entity, key, fallback)
  foreign static get_float4(entity, key, fallback)
}

// Tags on entities, and the entities of a tag in a world.
//
//   Tags.create(e)
//   Tags.add(e, "enemy")
//   Tags.has_tag(e, "enemy")     // true
//   Tags.list(world, "enemy")    // [e]
class Tags {
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static add(entity, tag)
  foreign static remove(entity, tag)
  foreign static list(entity)
  foreign static list(world, tag)
  foreign static has(entity)
  foreign static has_tag(entity, tag)
}

// Clocks of a world: time that advances by rate × the world's tick delta
// while the clock runs (animation intervals can follow one).
//
//   var slow = Clock.create(world, 0.5, false)   // rate 0.5, not paused
//   Clock.time(world, slow)
class Clock {
  foreign static create(world, rate, paused)
  foreign static time(world, clock)
}

// Typed tables: fields (key, type, default) and slots (rows), a slot tied to
// an entity if wanted. Field types: boolean, number, float64, float32, float2,
// float3, float4, color, id32, asset, id64.
//
//   var b = Block.create()
//   Block.add(b, "speed", "number", 2)
//   var s = Block.add(b)
//   Block.set_handle(b, s, entity)
//   Block.set(b, "speed", s, 5)
//   Block.get(b, "speed", s)        // 5
//   Block.get_default(b, "speed")   // 2
class Block {
  foreign static create()
  foreign static destroy(block)
  foreign static destroy(block, slot)
  foreign static destroy_slots(block, slots)
  foreign static set_type(block, type)
  foreign static get_type(block)
  foreign static add(block, key, type, fallback)
  foreign static add(block)
  foreign static get_count(block)
  foreign static valid_slot(block, slot)
  foreign static get_slot(block, entity)
  foreign static get_slot_at(block, index)
  foreign static set_handle(block, slot, entity)
  foreign static get_handle(block, slot)
  foreign static set(block, key, slot, value)
  foreign static get(block, key, slot)
  foreign static get_default(block, key)
  foreign static filter_handles(block, entities, order)
  foreign static append(block, source)
  foreign static append_meta(block, source)
}

// An entity's tilemap: a grid cell size, sources (a material each), visuals
// (a named look of a source with typed values) and the commit that rebuilds
// the vertex data. Methods other than create and has need a tilemap.
//
//   Tiles.create(map, 16, 16)
//   Tiles.define_source(map, "ground", material)
//   Tiles.define_visual(map, "ground", "grass", {"size": [16, 16], "uv": [0, 0, 0.5, 0.5]})
//   Tile.create(map, 3, 4, 0, "grass")
//   Tiles.commit(map)
class Tiles {
  foreign static create(entity, width, height)
  foreign static create(entity, asset)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static commit(entity)
  foreign static clear(entity)
  foreign static define_source(entity, source, material)
  foreign static undefine_source(entity, source)
  foreign static define_visual(entity, source, visual, values)
  foreign static undefine_visual(entity, source, visual)
  foreign static has_source(entity, source)
  foreign static has_visual(entity, visual)
  foreign static set_grid_size(entity, width, height)
  foreign static get_grid_size(entity)
  foreign static set_asset(entity, asset)
  foreign static set_asset_id(entity, asset)
  foreign static get_asset_id(entity)
}

// Single tiles of an entity's tilemap: a grid coordinate, a depth, a visual,
// their look, tags and typed values. Queries append to the List given and
// answer it (ascending by y, then x).
//
//   var t = Tile.create(map, 2, 5, 0, "grass")
//   Tile.set(map, t, "hp", 3)
//   Tile.get(map, t, "hp", 0)            // 3
//   Tile.get_all_with_tag(map, "wall", [])
class Tile {
  foreign static create(entity, x, y, depth, visual)
  foreign static destroy(entity, tile)
  foreign static destroy_at(entity, x, y, depth)
  foreign static get_at(entity, x, y, depth)
  foreign static exists_at(entity, x, y, depth)
  foreign static get_all_at(entity, x, y, list)
  foreign static get_all(entity, list)
  foreign static get_all_at_depth(entity, depth, list)
  foreign static get_all_with_tag(entity, tag, list)
  foreign static get_all_with_visual(entity, visual, list)
  foreign static add_tag(entity, tile, tag)
  foreign static remove_tag(entity, tile, tag)
  foreign static has_tag(entity, tile, tag)
  foreign static get_tags(entity, tile)
  foreign static clear_tags(entity, tile)
  foreign static set(entity, tile, key, value)
  foreign static get(entity, tile, key, fallback)
  foreign static set_visual(entity, tile, visual)
  foreign static get_visual(entity, tile)
  foreign static set_color(entity, tile, color)
  foreign static get_color(entity, tile)
  foreign static set_coord(entity, tile, x, y)
  foreign static set_flip(entity, tile, x, y)
  foreign static set_offset(entity, tile, x, y)
  foreign static set_size(entity, tile, x, y)
  foreign static reset_size(entity, tile)
  foreign static set_depth(entity, tile, depth)
  foreign static get_depth(entity, tile)
  foreign static set_offset_x(entity, tile, x)
  foreign static get_offset_x(entity, tile)
  foreign static set_offset_y(entity, tile, y)
  foreign static get_offset_y(entity, tile)
  foreign static set_size_x(entity, tile, x)
  foreign static get_size_x(entity, tile)
  foreign static set_size_y(entity, tile, y)
  foreign static get_size_y(entity, tile)
  foreign static set_angle(entity, tile, degrees)
  foreign static get_angle(entity, tile)
  foreign static set_flip_x(entity, tile, flip)
  foreign static get_flip_x(entity, tile)
  foreign static set_flip_y(entity, tile, flip)
  foreign static get_flip_y(entity, tile)
  foreign static get_coord_x(entity, tile)
  foreign static get_coord_y(entity, tile)
}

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
//   // x and y in window points from the top left, y down (as the mouse's);
//   // NaN while the camera has no view yet: `look_at` sets one at once, a
//   // camera placed by its transform has one from the world's first tick
//   Modifiers.has("vexa: modifier/camera", camera)               // true
//   Entity.destroy(player)                         // gone at the start of the next frame
import "vexa: world/world" for World
import "vexa/io" for IO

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
  // Aborts for numbers that are not finite and for a view that would not be
  // (the eye on the target, up along the line of sight); the view stays.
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
//   Clock.create(world, 0.5, false)   // answers `slow`: rate 0.5, not paused
//   Clock.time(world, slow)
class Clock {
  foreign static create(world, rate, paused)
  foreign static time(world, clock)
}

// Typed tables: fields (key, type, default) and slots (rows), a slot tied to
// an entity if wanted. Field types: boolean, number, float64, float32, float2,
// float3, float4, color, id32, asset, id64.
//
//   Block.create()   // answers `b`
//   Block.add(b, "speed", "number", 2)
//   Block.add(b)   // answers `s`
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
//   Tile.create(map, 2, 5, 0, "grass")   // answers `t`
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

// An entity's place in its world: position, rotation and scale relative to an
// optional parent. Positions in world units; rotations as quaternions
// [x, y, z, w], Euler angles in radians, or angle-axis and 2D angles in
// degrees. Other modules (sprites, bodies, cameras) and listeners hear of a
// change at the next sync or world tick.
//
//   Transform.create(player)
//   Transform.set_pos(player, 10, 0, 0)
//   Transform.link(sword, player, true)             // sits on the player
//   Transform.set_angle2D(player, 90)
//   Transform.get_pos_world(sword)                  // [10, 0, 0]
//   Transform.listen(player, Fn.new {|e| Sys.print("moved") })   // answers `id`: at the next tick-queue pass
//   Transform.unlisten(player, id)
//   Transform.listen_all(world, Fn.new {|set| Sys.print(Set.count(set)) })   // answers `all`: read the set, never destroy it
class Transform {
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static listen_all(world, fn)
  foreign static unlisten_all(world, callback)
  foreign static listen(entity, fn)
  foreign static unlisten(entity, callback)
  foreign static sync(entity)
  foreign static sync_world(world)
  foreign static sync_block(entity, flags)
  foreign static link(entity, parent, reset_local)
  foreign static unlink(entity, reset_local)
  foreign static get_link(entity)
  foreign static get_linked(entity)
  foreign static look_at(entity, target, up)
  foreign static look_at_and_move(entity, position, target, up)
  foreign static set_snap(entity, x, y, z)
  foreign static set_pos(entity, x, y, z)
  foreign static set_pos_world(entity, x, y, z)
  foreign static set_pos(entity, x, y)
  foreign static set_pos_world(entity, x, y)
  foreign static set_pos_x(entity, x)
  foreign static set_pos_y(entity, y)
  foreign static set_depth2D(entity, z)
  foreign static set_pos_z(entity, z)
  foreign static set_pos_x_world(entity, x)
  foreign static set_pos_y_world(entity, y)
  foreign static set_depth2D_world(entity, z)
  foreign static set_pos_z_world(entity, z)
  foreign static set_scale(entity, x, y, z)
  foreign static set_scale(entity, x, y)
  foreign static set_angle_axis(entity, degrees, x, y, z)
  foreign static set_angle_axis_world(entity, degrees, x, y, z)
  foreign static set_euler(entity, x, y, z)
  foreign static set_euler_x(entity, x)
  foreign static set_euler_y(entity, y)
  foreign static set_euler_z(entity, z)
  foreign static set_euler_x_world(entity, x)
  foreign static set_euler_y_world(entity, y)
  foreign static set_euler_z_world(entity, z)
  foreign static set_euler_world(entity, x, y, z)
  foreign static translate(entity, dx, dy, dz)
  foreign static translate(entity, dx, dy)
  foreign static rotate2D(entity, degrees)
  foreign static rotate_around(entity, px, py, pz, ax, ay, az, degrees)
  foreign static rotate_around_world(entity, px, py, pz, ax, ay, az, degrees)
  foreign static rotate_angle_axis(entity, degrees, x, y, z)
  foreign static rotate_angle_axis_world(entity, degrees, x, y, z)
  foreign static rotate_euler(entity, x, y, z)
  foreign static rotate_euler_world(entity, x, y, z)
  foreign static rotate_angle_axis_slerp(entity, axis, degrees)
  foreign static rotate_angle_axis_slerp_world(entity, axis, degrees)
  foreign static set_rotation_slerp_angle_axis(entity, axis, a, b, t)
  foreign static set_rotation_slerp_angle_axis_world(entity, axis, a, b, t)
  foreign static set_rotation_slerp(entity, from, to, t)
  foreign static set_rotation_slerp_world(entity, from, to, t)
  foreign static set_rotation(entity, x, y, z, w)
  foreign static set_rotation_world(entity, x, y, z, w)
  foreign static set_angle2D(entity, degrees)
  foreign static set_angle2D_world(entity, degrees)
  foreign static get_angle2D(entity)
  foreign static get_angle2D_world(entity)
  foreign static get_pos(entity)
  foreign static get_pos_x(entity)
  foreign static get_pos_y(entity)
  foreign static get_depth2D(entity)
  foreign static get_pos_z(entity)
  foreign static get_depth2D_world(entity)
  foreign static get_pos_z_world(entity)
  foreign static get_pos_x_world(entity)
  foreign static get_pos_y_world(entity)
  foreign static get_pos_world(entity)
  foreign static get_pos_world_unsnapped(entity)
  foreign static get_world_matrix(entity, floats)
  foreign static get_rotation(entity)
  foreign static get_rotation_world(entity)
  foreign static get_rotation_matrix(entity, floats)
  foreign static get_euler(entity)
  foreign static get_euler_world(entity)
  foreign static get_euler_x(entity)
  foreign static get_euler_y(entity)
  foreign static get_euler_z(entity)
  foreign static get_euler_x_world(entity)
  foreign static get_euler_y_world(entity)
  foreign static get_euler_z_world(entity)
  foreign static get_scale(entity)
  foreign static get_scale_world(entity)
  foreign static get_scale_x(entity)
  foreign static get_scale_y(entity)
  foreign static get_scale_z(entity)
  foreign static get_scale_x_world(entity)
  foreign static get_scale_y_world(entity)
  foreign static get_scale_z_world(entity)
  foreign static get_right(entity)
  foreign static get_forward(entity)
  foreign static get_up(entity)
  foreign static transform_by(entity, other)
  foreign static scale_by(entity, amount, origin)
  foreign static rotate_euler_by(entity, angles, origin)
  foreign static world_vector_to_local(entity, x, y, z)
  foreign static local_vector_to_world(entity, x, y, z)
  foreign static world_dir_to_local(entity, x, y, z)
  foreign static local_dir_to_world(entity, x, y, z)
  foreign static world_point_to_local(entity, x, y, z)
  foreign static local_point_to_world(entity, x, y, z)
}

// A textured quad on an entity, placed by its transform. Sizes in world
// units, colours 0 to 1, uv [x0, y0, x1, y1] in texture coordinates.
//
//   Sprite.create(player, material, 32, 48)         // or Sprite.create(player, atlas, "hero_idle")
//   Sprite.set_color(player, 1, 0.5, 0.5, 1)
//   Sprite.set_flip_h(player, true)
//   Sprite.contains(player, mouse_x, mouse_y)        // a point in world units
class Sprite {
  foreign static create(entity, material, width, height)
  foreign static create(entity, atlas, image)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static set_material(entity, material)
  foreign static get_material(entity)
  foreign static set_geometry(entity, geometry)
  foreign static get_geometry(entity)
  foreign static set_origin(entity, x, y)
  foreign static get_origin(entity)
  foreign static set_size(entity, width, height)
  foreign static get_size(entity)
  foreign static set_width(entity, width)
  foreign static get_width(entity)
  foreign static set_height(entity, height)
  foreign static get_height(entity)
  foreign static set_skew(entity, x, y)
  foreign static get_skew(entity)
  foreign static set_flip_h(entity, flip)
  foreign static get_flip_h(entity)
  foreign static set_flip_v(entity, flip)
  foreign static get_flip_v(entity)
  foreign static set_alpha(entity, alpha)
  foreign static get_alpha(entity)
  foreign static set_color(entity, r, g, b, a)
  foreign static get_color(entity)
  foreign static set_uv(entity, x0, y0, x1, y1)
  foreign static get_uv(entity)
  foreign static contains(entity, x, y)
}

// Timing intervals of a world: the position (0 to 1) of a clock's time (or
// the world's, clock 0) over a duration, with a rate, a start and end inside
// the duration, and a play count (below 1: for ever).
//
//   AnimInterval.create(world, 2, 1)   // answers `blink`: two seconds, forward
//   AnimInterval.set_play_count(world, blink, 0)     // loop
//   AnimInterval.set_now(world, blink, 0)            // from now
//   AnimInterval.time(world, blink)   // answers `t`: every frame: 0 .. 1
class AnimInterval {
  foreign static create(world, duration, rate)
  foreign static time(world, interval)
  foreign static set_time(world, interval, origin)
  foreign static set_now(world, interval, offset)
  foreign static get_now(world, interval)
  foreign static set_play_count(world, interval, count)
  foreign static get_play_count(world, interval)
  foreign static set_clock(world, interval, clock)
  foreign static get_clock(world, interval)
  foreign static set_rate(world, interval, rate)
  foreign static get_rate(world, interval)
  foreign static set_duration(world, interval, duration)
  foreign static get_duration(world, interval)
  foreign static set_start(world, interval, start)
  foreign static get_start(world, interval)
  foreign static set_end(world, interval, end)
  foreign static get_end(world, interval)
}

// An entity's animations: `create` gives it an anim record, `play` starts a
// compiled animation asset (a tagged anim handle), the rest adjust or stop
// what plays. Events arrive at the function given to `on_event` after the
// animation pass: (entity, anim, t, value, track type, track id, event id),
// the event id being "start", "tick", "complete" or a marker's (as ID32 numbers).
//
//   Anim.create(door)
//   Anim.play(door, "anims/door_open", 0)   // answers `opening`
//   Anim.set_rate(door, opening, 2)
//   Anim.on_event(door, opening, Fn.new {|e, a, t, v, type, track, id| Sys.print(id) })
//   Anim.stop(door, opening, true)
class Anim {
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static play(entity, asset, offset)
  foreign static play_only(entity, asset, offset)
  foreign static get_active_anims(entity)
  foreign static valid(entity, anim)
  foreign static get_source_id(entity, anim)
  foreign static get_state(entity, anim)
  foreign static stop(entity, anim, run_track_stops)
  foreign static stop_all(entity, run_track_stops)
  foreign static has_track(entity, anim, track)
  foreign static track_set(entity, anim, track, channel, value)
  foreign static track_set_range(entity, anim, track, from, to)
  foreign static track_get_range(entity, anim, track)
  foreign static set_play_count(entity, anim, count)
  foreign static get_play_count(entity, anim)
  foreign static set_rate(entity, anim, rate)
  foreign static get_rate(entity, anim)
  foreign static set_start(entity, anim, start)
  foreign static get_start(entity, anim)
  foreign static set_end(entity, anim, end)
  foreign static get_end(entity, anim)
  foreign static get_duration(entity, anim)
  foreign static set_interval_time(entity, anim, position)
  foreign static get_interval_time(entity, anim)
  foreign static on_event(entity, anim, fn)
  foreign static create_track(a, b, c, d)
  foreign static track_set_channel_(a, b, c, d, e, f, g)
}

// A text on an entity, placed by its transform. Fonts are plain font
// handles; colours [r, g, b, a]; bounds and extents [x, y, w, h]; glyph
// ranges (first, count), a count of -1 running to the last glyph.
//
//   Text.create(label, material, 24, font, [1, 1, 1, 1])
//   Text.set_attr(label, 0, 5, "color", [1, 0, 0, 1])       // from the next set_text_buffer on
//   Text.set_text_buffer(label, "Score: 0")                 // "Score" red
//   Text.commit(label)
//   Text.set_loc_with_args(label, "ui", "score", ["12"])   // "Score: {0}" -> "Score: 12"
//   Text.get_extents(label, 0, -1)                          // the whole text's rectangle
class Text {
  foreign static create(entity, material, size, font, color)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static set_size(entity, size)
  foreign static get_size(entity)
  foreign static set_style(entity, style)
  foreign static get_style(entity)
  foreign static set_max_visible(entity, count)
  foreign static get_max_visible(entity)
  foreign static set_font(entity, font)
  foreign static get_font(entity)
  foreign static set_color(entity, color)
  foreign static get_color(entity)
  foreign static set_text_buffer(entity, text)
  foreign static set_loc(entity, space, key)
  foreign static set_loc_with_args(entity, space, key, args)
  foreign static get_text(entity)
  foreign static commit(entity)
  foreign static attr_clear(entity)
  foreign static set_attr(entity, first, count, name, value)
  foreign static set_align(entity, horizontal, vertical)
  foreign static set_align(entity, horizontal)
  foreign static get_align(entity)
  foreign static set_align_vertical(entity, vertical)
  foreign static get_align_vertical(entity)
  foreign static set_bounds(entity, x, y, w, h)
  foreign static get_bounds(entity)
  foreign static get_render_text(entity)
  foreign static get_geometry(entity)
  foreign static get_extents(entity, first, count)
  foreign static contains(entity, x, y)
}

// A 3D mesh on an entity from a compiled mesh asset: up to eight levels (one
// active), each a list of element geometries; instancing by group or by the
// world's automatic cells; ray tests against its oriented box.
//
//   Mesh.create(rock, material, "meshes/rock")
//   Mesh.level_set_active(rock, 1, true)            // the far version, hiding the near one
//   Mesh.set_instanced(rock, true)
//   Mesh.obb_intersect_ray(rock, 0, 10, 0, 0, -1, 0)   // answers `hit`: a distance or null
class Mesh {
  foreign static create(entity)
  foreign static create(entity, material, asset)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static clear(entity)
  foreign static set_asset(entity, asset)
  foreign static get_source_id(entity)
  foreign static set_default_material(entity, material)
  foreign static get_default_material(entity)
  foreign static level_get_count(entity)
  foreign static level_get_element_count(entity, level)
  foreign static level_set_enabled(entity, level, enabled)
  foreign static level_get_enabled(entity, level)
  foreign static level_set_active(entity, level, hide_previous)
  foreign static level_get_active(entity)
  foreign static set_instanced(entity, instanced)
  foreign static get_instanced(entity)
  foreign static set_instanced_group(entity, group)
  foreign static get_instanced_group(entity)
  foreign static set_instanced_auto_units(world, units)
  foreign static get_instanced_auto_units(world)
  foreign static get_geometry(entity, level, element)
  foreign static obb_intersect_ray(entity, ox, oy, oz, dx, dy, dz)
}

// A 2D rigid body on an entity that has a transform; the world's tick moves
// the transform with it. Offsets, sizes and velocities in world units (the
// physics holds them at 0.01 of that; angular velocities too), box angles in
// degrees; torques reach the physics times 10, angular impulses times 0.01,
// and inertia is answered as the physics holds it. Sizes must be finite and
// not negative, offsets, velocities and pushes finite. Types 0 static,
// 1 dynamic, 2 kinematic. The last argument of a push wakes the body, and a
// new velocity wakes it too.
//
//   Transform.create(ball)
//   Body2D.create(ball)                               // dynamic, mass 1, no colliders yet
//   Body2D.create_collider_circle(ball, [0, 0], 8)
//   Body2D.apply_impulse_linear(ball, 0, 50, 0, 0, true)
//   Physics2D.set_gravity(world, 0, -980)
class Body2D {
  foreign static create(entity)
  foreign static has(entity)
  foreign static create_collider_box(entity, offset, size, degrees)
  foreign static create_collider_circle(entity, offset, radius)
  foreign static set_sleeping_allowed(entity, allowed)
  foreign static get_sleeping_allowed(entity)
  foreign static set_sleeping(entity, sleeping)
  foreign static get_sleeping(entity)
  foreign static set_active(entity, active)
  foreign static get_active(entity)
  foreign static set_type(entity, type)
  foreign static get_type(entity)
  foreign static get_center(entity)
  foreign static get_mass(entity)
  foreign static get_inertia(entity)
  foreign static set_velocity_linear(entity, x, y)
  foreign static get_velocity_linear(entity)
  foreign static set_velocity_angular(entity, velocity)
  foreign static get_velocity_angular(entity)
  foreign static set_damping_linear(entity, damping)
  foreign static get_damping_linear(entity)
  foreign static set_damping_angular(entity, damping)
  foreign static get_damping_angular(entity)
  foreign static apply_force(entity, fx, fy, px, py, wake)
  foreign static apply_force(entity, fx, fy, wake)
  foreign static apply_torque(entity, torque, wake)
  foreign static apply_impulse_linear(entity, ix, iy, px, py, wake)
  foreign static apply_impulse_angular(entity, impulse, wake)
}

class Physics2D {
  foreign static set_gravity(world, x, y)
}

// A UI on an entity: a canvas of controls (the "vexa: ui/..." modules) seen
// through a camera, laid out, fed with input by `World.tick` and drawn by
// `World.render`. Every UI event reaches the listeners once a frame as
// (UI entity, control, event type, event id, data List); the type is the
// `IO.hash_32` of its name ("press", "release", "change", "commit", ...).
// Event ids are valid within the frame of their event. Controls that a
// script makes or adds to a parent are drawn, clipped and laid out in their
// place only after `UI.commit` (applied before the UI's next drawing) or
// `UI.commit_now`: a script commits once it has built or changed its
// controls. `UI.set_bounds` requests no commit and leaves the canvas's root
// control at its old size.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera, UI
//   import "vexa: ui/button" for UIButton
//   import "vexa/io" for IO
//
//   var world = World.create("menu")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   var menu = Entity.create(world, "menu")
//   UI.create(menu, 0, 0, 640, 360, 0, camera)
//   var play = UIButton.create(menu)
//   UIButton.set_text(play, "Play")
//   UI.commit(menu)                                  // the new button is ordered and laid out in the next frame
//   UI.listen(Fn.new {|ui, control, type, id, data|
//     if (control == play && type == IO.hash_32("release")) Sys.print("play at %(data[0]), %(data[1])")
//   })
//   UI.emit(play, "release")                         // a script event: its data List is [0, 0, 0]
//   UI.get_control_count(menu)                       // 2: the canvas root and the button
class UI {
  static listen(fn) { internal_listen_(fn) }
  static emit(control, name) { internal_emit_(control, IO.hash_32(name)) }
  static spawn(asset, parent, prefix) { spawn_(asset, parent, prefix) }
  static draw_rect(control, x, y, depth, w, h, angle, style) { draw_rect_(control, x, y, depth, w, h, angle, style) }
  static draw_rect_detailed(control, x, y, depth, w, h, angle, radii, smoothness, style) {
    draw_rect_detailed_(control, x, y, depth, w, h, angle, radii, smoothness, style)
  }
  static draw_ring(control, x, y, depth, rx, ry, start, end, segments, style) {
    draw_ring_(control, x, y, depth, rx, ry, start, end, segments, style)
  }
  static draw_line(control, x0, y0, x1, y1, depth, style) { draw_line_(control, x0, y0, x1, y1, depth, style) }
  static draw_path(control, points, style, closed) { draw_path_(control, points, style, closed) }

  foreign static create(entity, x, y, width, height, z, camera)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static commit(entity)
  foreign static commit_now(entity)
  foreign static event_cancel(entity, id)
  foreign static event_cancelled(entity, id)
  foreign static event_make_id(entity)
  foreign static set_camera(entity, camera)
  foreign static set_render_mode(entity, mode)
  foreign static set_layout_mode(entity, mode)
  foreign static set_debug_mode(entity, mode)
  foreign static set_material_basis(entity, solid, font)
  foreign static set_bounds(entity, x, y, width, height, z)
  foreign static get_pos(entity)
  foreign static get_size(entity)
  foreign static focus_invalidate(entity)
  foreign static get_input_node(entity)
  foreign static set_input_node(entity, node)
  foreign static any_focused()
  foreign static get_focused(entity)
  foreign static get_captured(entity)
  foreign static get_marked(entity)
  foreign static get_control_count(entity)
  foreign static get_control(entity, index)
  foreign static focus(control)
  foreign static unfocus(control)
  foreign static mark(control)
  foreign static unmark(control)
  foreign static capture(control)
  foreign static uncapture(control)
  foreign static bring_to_front(control)
  foreign static control_at_point(entity, x, y)
  foreign static mouse_to_canvas(entity, x, y)
  foreign static spawn_(asset, parent, prefix)
  foreign static internal_ui_render_commit_(world)
  foreign static internal_ui_render_reset_(world)
  foreign static internal_control_unset_render_(control)
  foreign static internal_control_unset_events_(control)
  foreign static internal_control_unset_process_(control)
  foreign static internal_listen_(fn)
  foreign static internal_emit_(control, type)
  // Drawing into a control's UI (canvas space, y down), at a depth from
  // draw_depth_of (1: just above the control, -1: above its whole subtree).
  foreign static draw_depth_of(control, offset)
  foreign static draw_text(control, x, y, depth, w, h, text, size, font, color, align, align_vertical)
  foreign static draw_image(control, x, y, depth, w, h, angle, color, uv, image, flags)
  foreign static draw_quad(control, x, y, depth, w, h, angle, color)
  foreign static draw_quad_detailed(control, x, y, depth, w, h, angle, radii, smoothness, color)
  foreign static draw_rect_(control, x, y, depth, w, h, angle, style)
  foreign static draw_rect_detailed_(control, x, y, depth, w, h, angle, radii, smoothness, style)
  foreign static draw_circle(control, x, y, depth, rx, ry, start, end, segments, color)
  foreign static draw_ring_(control, x, y, depth, rx, ry, start, end, segments, style)
  foreign static draw_line_(control, x0, y0, x1, y1, depth, style)
  foreign static draw_path_(control, points, style, closed)
}

// A 3D rigid body on an entity that has a transform (or a static terrain
// from an image's pixels); the world's tick moves the transform with it.
// Engine units, unscaled; box rotations are Euler angles in degrees, mesh
// rotations in radians; types 0 static, 1 dynamic, 2 kinematic; mesh kinds
// 0 triangle mesh, 1 convex hull (2, concave, is not made: a warning and an
// error). Sizes must be finite and not negative, offsets, velocities and
// pushes finite. Collider, mesh, channel ("static",
// "trigger", "ghost") and physics asset names are Strings. The last
// argument of a push wakes the body.
// `on` calls a function after the step that saw a contact (kind 1: overlaps,
// kind 2: collisions) with (body, other, its collider, other's collider,
// phase 1 begin / 3 stay / 2 end, point on the contact's first body, point
// on its second, normal on the second, distance) and answers a number for
// `off` (false, and that listener kept, for another body's number); calls
// still queued when the listener, its body or its world goes are dropped.
// Contacts are reported only in a world made while the setting
// `engine.physics.filters` is on (off by default; in settings.vx:
// engine = { physics = { filters = true } }): in any other world no
// listener is called, and the first one added logs that it hears nothing.
//
//   Transform.create(crate)
//   Body3D.create(crate)                                 // dynamic, mass 1, no colliders yet
//   Body3D.create_collider_box(crate, [0, 0, 0], [1, 1, 1], [0, 45, 0], "colliders/wood")
//   Body3D.apply_impulse_linear(crate, 0, 5, 0, 0, 0, 0, true)
//   listener = Body3D.on(crate, 2, Fn.new {|body, other, mine, theirs, phase, a, b, normal, distance|
//     if (phase == 1) Sys.print("the crate hit %(other)")
//   })
//   Body3D.off(crate, listener)                          // true
class Body3D {
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static create_heightfield(entity, image)
  foreign static create_collider_box(entity, offset, size, degrees, collider_asset)
  foreign static create_collider_sphere(entity, offset, radius, collider_asset)
  foreign static create_collider_cylinder(entity, offset, half_extents, collider_asset)
  foreign static create_collider_capsule(entity, offset, radius, height, collider_asset)
  foreign static create_collider_mesh(entity, offset, radians, kind, mesh_asset, level, collider_asset)
  foreign static set_rotation_allowed(entity, factors)
  foreign static get_rotation_allowed(entity)
  foreign static set_sleeping_allowed(entity, allowed)
  foreign static get_sleeping_allowed(entity)
  foreign static set_sleeping(entity, sleeping)
  foreign static get_sleeping(entity)
  foreign static set_active(entity, active)
  foreign static get_active(entity)
  foreign static set_type(entity, type)
  foreign static get_type(entity)
  foreign static on(entity, kind, fn)
  foreign static off(entity, listener)
  foreign static set_channel(entity, channel)
  foreign static set_physics_asset(entity, physics_asset)
  foreign static get_aabb(entity)
  foreign static get_center(entity)
  foreign static get_mass(entity)
  foreign static get_inertia(entity)
  foreign static set_velocity_linear(entity, x, y, z)
  foreign static get_velocity_linear(entity)
  foreign static set_velocity_angular(entity, x, y, z)
  foreign static get_velocity_angular(entity)
  foreign static set_damping_linear(entity, damping)
  foreign static get_damping_linear(entity)
  foreign static set_damping_angular(entity, damping)
  foreign static get_damping_angular(entity)
  foreign static apply_force(entity, fx, fy, fz, px, py, pz, wake)
  foreign static apply_force(entity, fx, fy, fz, wake)
  foreign static apply_torque(entity, tx, ty, tz, wake)
  foreign static apply_impulse_linear(entity, ix, iy, iz, px, py, pz, wake)
  foreign static apply_impulse_angular(entity, ix, iy, iz, wake)
}

// Questions to a world's 3D physics, answered at once against the bodies
// where the last step left them: null when nothing is found, else a List of
// [entity, normal, point, fraction] per hit for rays and sweeps (in the
// physics' order, not nearest first; a sweep moves the first collider of the
// entity's body, unrotated, and can hit that body too), or [entity, direction
// from the centre, body position, distance / radius (sphere) or / half the
// box's diagonal (box)] per touching body.
//
//   import "vexa: world" for World, Physics3D
//
//   var world = World.create("level")
//   Physics3D.set_gravity(world, 0, -9.8, 0)
//   var hits = Physics3D.cast_ray(world, [0, 10, 0], [0, -10, 0])   // null: nothing there yet
//   if (hits != null) for (hit in hits) Sys.print("hit %(hit[0]) at %(hit[2])")
//   var near = Physics3D.query_sphere(world, [0, 0, 0], 2)
//   var inside = Physics3D.query_box(world, [0, 0, 0], [4, 4, 4])
class Physics3D {
  foreign static set_debug_draw(world, on)
  foreign static set_gravity(world, x, y, z)
  foreign static cast_ray(world, from, to)
  foreign static cast_shape(entity, from, to)
  foreign static query_sphere(world, centre, radius)
  foreign static query_box(world, centre, size)
}

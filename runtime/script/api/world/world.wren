// vexa: world/world — whole worlds: creating, finding, naming, tagging and
// destroying them, their clock, ticking and rendering them, their render set
// and entities, scheduled functions, phases and entity listeners. A world is
// a number (a tagged handle); a world that is gone aborts every method but
// `valid`.
//
//   import "vexa: world/world" for World
//   import "vexa: world" for Entity, Camera
//   import "vexa: render" for Render
//
//   var path = Render.create_path()   // its render layers as `vexa: render` shows
//   var delta = 1 / 60                // a frame's time, as `tick(delta)` receives it
//   var world = World.create("level")
//   var camera = Entity.create(world, "camera")
//   Camera.create(camera)
//   World.schedule(world, 0.5, 3, Fn.new { Sys.print("three times, half a second apart") })
//   World.entity_on_create(world, Fn.new {|w, set| Sys.print("entities made") })  // set: the script's to destroy
//   // every frame
//   World.tick(world, delta)
//   World.render(world, camera, path, "screen", null)     // null: the whole target
//   // at the end
//   World.destroy(world)
class World {
  static create(name) { create_(name) }
  static destroy(world) { destroy_(world) }
  static tick(world, delta) { tick_(world, delta) }
  static disable(world, disabled, entities) { disable_(world, disabled, entities) }
  static disable(world, disabled) { disable_(world, disabled) }
  static render(world, camera, path, target, viewport) { render_(world, camera, path, target, viewport) }
  static render_world(world, camera, path, set, target, viewport) {
    return render_world_(world, camera, path, set, target, viewport)
  }

  foreign static schedule(world, delay, repeat, fn)
  foreign static unschedule(world, item)
  foreign static get_delta(world)
  foreign static tick_(world, delta)
  foreign static render_(world, camera, path, target, viewport)
  foreign static render_world_(world, camera, path, set, target, viewport)
  // The world's UI frame alone: answers the visible controls the engine does not draw (the script draws them).
  foreign static render_ui_(world)
  foreign static create_(name)
  foreign static destroy_(world)
  foreign static exists(name)
  foreign static valid(world)
  foreign static clear(world)
  foreign static get(name)
  foreign static get_default()
  foreign static set_default(world)
  foreign static get_id(world)
  foreign static set_id(world, name)
  foreign static set_rate(world, rate)
  foreign static get_rate(world)
  foreign static time(world)
  foreign static set_time(world, time)
  foreign static tag_add(world, tag)
  foreign static tag_remove(world, tag)
  foreign static tag_has(world, tag)
  foreign static render_set(world)
  foreign static render_set_add(world, geometry, entity)
  foreign static render_set_remove(world, geometry, entity)
  foreign static render_get_entity(world, geometry)
  foreign static render_get_entity_set(entity)
  foreign static list(world)
  foreign static list_ids(world)
  foreign static get_phases(world)
  foreign static get_phase_modifiers(world, phase, selector)
  foreign static entity_on_create(world, fn)
  foreign static entity_on_destroy(world, fn)
  // The data block of a modifier type in the world (a plain number, made on first use).
  foreign static get_modifier_block(world, type)
  // Hides (true) or shows again (false) the meshes of the listed entities, or of every entity.
  foreign static disable_(world, disabled, entities)
  foreign static disable_(world, disabled)
  // The notifications of a script modifier type: attach and detach (twice each,
  // first with true, then false) of a Set of its data block's instances (the
  // second detach removes them), and a tick with the world's delta.
  foreign static internal_attach(world, pre, type, instances)
  foreign static internal_detach(world, pre, type, instances)
  foreign static internal_tick(world, type, delta)
}

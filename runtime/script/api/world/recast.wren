// vexa: world/recast — navigation meshes (the class of the module "recast"): one mesh at a time, loaded from a nav set file
// (written by the packer from a level's walkable triangles). Points are
// Lists [x, y, z]; a query without a mesh answers null.
//
//   import "vexa: world/recast" for Recast
//   import "vexa: world/world" for World
//
//   var world = World.create("level")
//   // a game loads its nav set once; false (and a logged error) when it cannot be read
//   var load = Fn.new {|file| Recast.load_nav(file) }   // load.call("level.navset")
//   var path = Recast.get_path([0, 0, 0], [20, 0, 5], [2, 4, 2])   // [[x, y, z], ...] or null
//   var ground = Recast.nearest_point([3, 10, 3], [2, 20, 2])       // [x, y, z] or null
//   var hit = Recast.raycast([0, 0, 0], [50, 0, 0])                 // where a wall stops it, or null
//   Recast.render(world)        // the mesh's polygons drawn into the world, for debugging
//   Recast.render_clear()
class Recast {
  foreign static load_nav(path)
  foreign static nearest_point(point, half_extents)
  foreign static get_path(start, end, half_extents)
  foreign static raycast(start, end)
  foreign static render(world)
  foreign static render_clear()
}

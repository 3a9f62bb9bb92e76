// vexa: world/recast — navigation meshes (the class of the module "recast"): one mesh at a time, loaded from a nav set file
// (written from a level's walkable triangles by the packing library's
// write_navigation_set, not by vexa-pack: examples/navigation/README.md
// builds a program that calls it). Points are Lists [x, y, z], y up, each
// coordinate a number from -1e8 to 1e8 (any other stops the fiber with
// "navigation coordinates must be numbers from -1e8 to 1e8"; a point that is
// not a List of three stops it with "navigation points must be Lists
// [x, y, z]"); a 2D game's point (x, y) is [x, 0, y], and an answer p is the
// 2D point (p[0], p[2]).
// A query without a mesh answers null.
//
//   import "vexa: world/recast" for Recast
//   import "vexa: world/world" for World
//
//   var world = World.create("level")
//   // a game loads its nav set once; false when it cannot be read or is not a nav set (nothing is logged)
//   var load = Fn.new {|file| Recast.load_nav(file) }   // load.call("level.navset")
//   // [[x, y, z], ...]: points at most 2 units apart (2048 at most) from the start to the end, or, when
//   // the end cannot be reached, to the point nearest it that can be; null when no polygon lies in the
//   // search box (half size [2, 4, 2]) around the start or the end
//   var path = Recast.get_path([0, 0, 0], [20, 0, 5], [2, 4, 2])
//   var ground = Recast.nearest_point([3, 10, 3], [2, 20, 2])       // [x, y, z] or null
//   var hit = Recast.raycast([0, 0, 0], [50, 0, 0])                 // where a wall stops it, or null
//   // the mesh's polygons drawn into the world where they lie, in x and z, for debugging: a 2D
//   // camera sees them edge on, a line along y = 0
//   Recast.render(world)
//   Recast.render_clear()
class Recast {
  foreign static load_nav(path)
  foreign static nearest_point(point, half_extents)
  foreign static get_path(start, end, half_extents)
  foreign static raycast(start, end)
  foreign static render(world)
  foreign static render_clear()
}

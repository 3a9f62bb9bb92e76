// vexa: shape2D — free-standing 2D collision shapes and rays. A shape is a
// convex polygon of 3 to 8 vertices or a circle, placed by a position, a
// rotation in degrees and a scale; a ray is a start and an end point with a
// kind (Ray2D.segment, Ray2D.half_line or Ray2D.line). Shapes and rays are
// numbers (handles); 0 means none. Points and sizes are [x, y] lists. Test
// them against each other with "vexa: sat2D".
//
//   import "vexa: shape2D" for Shape2D, Ray2D
//
//   var box = Shape2D.create_rect([0, 0], 0, [1, 1], [2, 2], true)
//   var ball = Shape2D.create_circle([3, 0], 0, [1, 1], 0.5)
//   Shape2D.set_pos(ball, [1.5, 0])
//   Sys.print(Shape2D.get_verts(box))       // world vertices, clockwise
//   var ray = Ray2D.create([-5, 0], [5, 0], Ray2D.segment)
//   Shape2D.destroy(ball)
//   Ray2D.destroy(ray)
//
// A circle's radius follows the x scale. Vertex lists keep their order; the
// built-in makers wind clockwise with y up. Shapes and rays live until they
// are destroyed (or the engine stops); making one when the pool has no handle
// left is a script error.
class Shape2D {
  static poly { 0 }
  static circle { 1 }

  foreign static create_poly(pos, rotation, scale, vertices)
  // A regular polygon of `sides` (3 to 8; more make an octagon, fewer give 0).
  foreign static create_ngon(pos, rotation, scale, sides, radius)
  // Corner at pos, or centred on it.
  foreign static create_rect(pos, rotation, scale, size, centred)
  foreign static create_circle(pos, rotation, scale, radius)
  foreign static destroy(shape)
  foreign static set_pos(shape, pos)
  foreign static set_rotation(shape, degrees)
  foreign static set_scale(shape, scale)
  // Shape2D.poly or Shape2D.circle.
  foreign static get_type(shape)
  foreign static get_pos(shape)
  // Writes the width and height of the shape's extent into elements 0 and 1
  // of `into` (at least two elements) and answers it.
  foreign static get_bounds(shape, into)
  foreign static get_rotation(shape)
  foreign static get_scale(shape)
  // [[x, y], ...] in world space; [] for a circle.
  foreign static get_verts(shape)
  // The scaled radius of a circle.
  foreign static get_radius(shape)
}

class Ray2D {
  // Bounded by start and end.
  static segment { 0 }
  // From start through end without bound.
  static half_line { 1 }
  // Unbounded both ways.
  static line { 2 }

  foreign static create(start, end, type)
  foreign static destroy(ray)
  foreign static set(ray, start, end, type)
  foreign static set_start(ray, start)
  foreign static set_end(ray, end)
  foreign static set_type(ray, type)
  foreign static get_start(ray)
  foreign static get_end(ray)
  foreign static get_type(ray)
}

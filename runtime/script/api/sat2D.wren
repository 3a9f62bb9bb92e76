// vexa: sat2D — overlap, containment, ray and sweep tests over the shapes and
// rays of "vexa: shape2D".
//
//   import "vexa: shape2D" for Shape2D, Ray2D
//   import "vexa: sat2D" for SAT2D
//
//   var player = Shape2D.create_circle([0.8, 0], 0, [1, 1], 0.5)
//   var wall = Shape2D.create_rect([1, -1], 0, [1, 1], [1, 2], false)
//   var hit = SAT2D.collide_shape(player, wall)
//   // [player, wall, overlap, separation x, separation y, normal x, normal y];
//   // a miss answers an overlap of 0 (a circle tested against a polygon
//   // answers its depth with a minus sign, the polygon against the circle a
//   // plain one), so a hit is an overlap other than 0
//   if (hit[2] != 0) {
//     if (hit[2] >= 0) Fiber.abort("a circle against a polygon answers a negative overlap")
//     var pos = Shape2D.get_pos(player)
//     Shape2D.set_pos(player, [pos[0] + hit[3], pos[1] + hit[4]])   // moved out of the wall
//   }
//
// Result lists, one per test (a miss shows zeros; the single tests always
// answer a list, the plural ones one list per hit in input order):
//   collision:      [shape1, shape2, overlap, sep x, sep y, normal x, normal y]
//                   the separation moves shape1 out of shape2; the overlap
//                   is negative for a circle tested against a polygon
//   sweep:          [hit, shape1, shape2, enter, exit, enter normal x, y,
//                    exit normal x, y]; times in units of the displacement,
//                   -1 and -1 for a miss
//   ray hit:        [ray, shape, enter t, exit t, [enter normal], [exit normal]]
//                   point = ray start + t * (ray end - ray start)
//   ray crossing:   [ray1, ray2, t1, t2]
class SAT2D {
  foreign static collide_shape(shape, other)
  foreign static collide_shapes(shape, others)
  foreign static contains(shape, point)
  // `shape` moves by `displacement` ([x, y]); `other` stands still.
  foreign static sweep_shape(shape, other, displacement)
  foreign static raycast_ray(ray, other)
  foreign static raycast_rays(ray, others)
  foreign static raycast_shape(ray, shape)
  foreign static raycast_shapes(ray, shapes)
}

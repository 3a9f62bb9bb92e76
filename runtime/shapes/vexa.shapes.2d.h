#pragma once
// The 2D shape store: free-standing collision shapes (convex polygons of up to
// eight vertices, circles) placed by position, rotation and scale, and rays.
// Every setter refreshes a polygon's world vertices at once, so the tests of
// vexa.sat.2d read ready-made vertex arrays. Handles are parray handles; 0
// means none. Main thread only.
//
// Handle 0, a stale handle or a handle of the wrong kind never reaches a
// record: getters answer the blank values (position (0, 0), scale (1, 1),
// rotation 0, no vertices, radius 0), setters change nothing, and get_shape /
// get_ray give null. Shapes and rays live until destroyed or shutdown.
#include "vx/array.h"
#include "vx/types.h"

namespace vexa::shapes {

struct Vec2 {
  f32 x = 0.0f;
  f32 y = 0.0f;
};

enum class Shape2DType : u8 { poly = 0, circle = 1 };
enum class Ray2DType : u8 { segment = 0, half_line = 1, line = 2 };

inline constexpr i32 kMaxShape2DVertices = 8;

// `world` entries past `count` repeat world[0] (when count >= 1), so the
// tests may read all eight without looking at the count.
struct PolyData {
  i32 count = 0;
  Vec2 local[kMaxShape2DVertices];
  Vec2 world[kMaxShape2DVertices];
};

inline void pad_world(PolyData& p) {
  for (i32 i = p.count > 0 ? p.count : kMaxShape2DVertices; i < kMaxShape2DVertices; ++i) p.world[i] = p.world[0];
}

struct CircleData {
  f32 radius = 0.0f;
  f32 scaled_radius = 0.0f;
};

struct Shape2D {
  u32 handle = 0;
  u32 data_size = 0;
  void* data = nullptr;
  Vec2 pos{};
  Vec2 scale{1.0f, 1.0f};
  f32 rotation = 0.0f;  // radians
  Shape2DType type = Shape2DType::poly;
};

struct Ray2D {
  u32 handle = 0;
  Vec2 start{};
  Vec2 end{};
  u8 type = 0;  // Ray2DType, stored as passed
};

// Polygon or circle data of a record; null for another kind or no data.
inline PolyData* poly_data(const Shape2D& s) {
  return s.type == Shape2DType::poly && s.data ? static_cast<PolyData*>(s.data) : nullptr;
}
inline CircleData* circle_data(const Shape2D& s) {
  return s.type == Shape2DType::circle && s.data ? static_cast<CircleData*>(s.data) : nullptr;
}

void init();
void shutdown();
bool initialized();

// Makers; rotation in degrees. create_poly keeps at most eight vertices;
// create_ngon answers 0 for fewer than three sides.
u32 create_poly(Vec2 pos, f32 rotation, Vec2 scale, const Vec2* verts, u32 count);
u32 create_poly(Vec2 pos, f32 rotation, Vec2 scale, const vx::Array<Vec2>& verts);
u32 create_ngon(Vec2 pos, f32 rotation, Vec2 scale, i32 sides, f32 radius);
u32 create_rect(Vec2 pos, f32 rotation, Vec2 scale, Vec2 size, bool centred);
u32 create_circle(Vec2 pos, f32 rotation, Vec2 scale, f32 radius);
void destroy_shape(u32 handle);
// Whether a maker can add another shape (or ray): false before init and once
// the pool has no handle left to give, when the makers answer 0.
bool can_create_shape();
bool can_create_ray();

// The live record of a shape handle; null for 0, stale or foreign handles.
const Shape2D* get_shape(u32 handle);
bool shape_alive(u32 handle);
u32 shape_count();

Shape2DType shape_get_type(u32 handle);
void shape_set_pos(u32 handle, Vec2 pos);
void shape_set_rotation(u32 handle, f32 degrees);
void shape_set_scale(u32 handle, Vec2 scale);
Vec2 shape_get_pos(u32 handle);
Vec2 shape_get_scale(u32 handle);
f32 shape_get_rotation(u32 handle);
// Width and height of the axis-aligned box around the shape.
Vec2 shape_get_bounds(u32 handle);
// Appends a polygon's world vertices; a circle appends nothing.
void shape_get_verts(u32 handle, vx::Array<Vec2>& out);
// The scaled radius of a circle; 0 for anything else.
f32 shape_get_radius(u32 handle);

u32 create_ray(Vec2 start, Vec2 end, u8 type);
// Frees a ray; 0 or a stale handle changes nothing.
void destroy_ray(u32 handle);
u32 ray_count();
const Ray2D* get_ray(u32 handle);
bool ray_alive(u32 handle);
void ray_set(u32 handle, Vec2 start, Vec2 end, u8 type);
void ray_set_start(u32 handle, Vec2 start);
void ray_set_end(u32 handle, Vec2 end);
void ray_set_type(u32 handle, u8 type);
Vec2 ray_get_start(u32 handle);
Vec2 ray_get_end(u32 handle);
u8 ray_get_type(u32 handle);

}  // namespace vexa::shapes

#pragma once
// Separating-axis questions about the shapes and rays of the 2D shape store:
// overlap with the push that separates two shapes, point containment, ray
// entry and exit, ray crossings, and sweeps of a moving shape against a still
// one. Stateless; results come back by value or are appended (hits only) to
// caller arrays. A handle that names no live record (0 included) is none:
// single tests answer the miss record, list tests skip it.
#include "shapes/vexa.shapes.2d.h"
#include "vx/array.h"

namespace vexa::shapes::sat {

struct Result {
  f32 overlap = 0.0f;
  Vec2 separation{};  // moves shape1 out of shape2
  Vec2 normal{};      // unit direction of separation
  f32 other_overlap = 0.0f;
  Vec2 other_separation{};
  Vec2 other_normal{};
  u32 shape1 = 0;
  u32 shape2 = 0;
  u8 hit = 0;
};

// A ray against a shape (start/end are ray parameters) or a sweep (start/end
// are times in units of the displacement).
struct RayResult {
  f32 start = 0.0f;
  f32 end = 0.0f;
  Vec2 start_normal{};
  Vec2 end_normal{};
  u32 handle1 = 0;
  u32 handle2 = 0;
  u8 hit = 0;
};

struct RayRayResult {
  f32 t1 = 0.0f;
  f32 t2 = 0.0f;
  u32 ray1 = 0;
  u32 ray2 = 0;
  u8 hit = 0;
};

Result collide_shape(u32 a, u32 b);
void collide_shapes(u32 shape, const u32* others, u32 count, vx::Array<Result>& out);
bool contains(u32 shape, Vec2 point);
RayResult sweep_shape(u32 a, u32 b, Vec2 displacement);
RayResult raycast_shape(u32 ray, u32 shape);
void raycast_shapes(u32 ray, const u32* shapes, u32 count, vx::Array<RayResult>& out);
RayRayResult raycast_ray(u32 a, u32 b);
void raycast_rays(u32 ray, const u32* rays, u32 count, vx::Array<RayRayResult>& out);

// Inner tests on records. `flip` swaps the roles the dispatcher gave.
Result poly_axes(const Shape2D& p, const Shape2D& q, bool flip);
Result poly_vs_poly(const Shape2D& a, const Shape2D& b, bool flip);
Result circle_vs_poly(const Shape2D& circle, const Shape2D& poly, bool flip);
RayRayResult ray_vs_ray(const Ray2D& a, const Ray2D& b);
RayResult ray_vs_circle(const Ray2D& ray, Vec2 centre, f32 radius);
RayResult ray_vs_poly(const Ray2D& ray, const PolyData& poly);
RayResult sweep_poly_axes(const Shape2D& p, const Shape2D& q, Vec2 displacement, bool flip);
RayResult sweep_poly_poly(const Shape2D& a, const Shape2D& b, Vec2 displacement, bool flip);
void offset_poly(const PolyData& poly, f32 radius, PolyData& out);
RayResult sweep_circle_poly(const Shape2D& circle, const Shape2D& poly, Vec2 displacement, bool flip);
RayResult sweep_circle_circle(const Shape2D& a, const Shape2D& b, Vec2 displacement, bool flip);
bool shape_contains(const Shape2D& shape, Vec2 point);

}  // namespace vexa::shapes::sat

// 3D colliders: primitive shapes, mesh shapes (a static triangle mesh with
// internal-edge information, or convex pieces; concave meshes are refused)
// built from a mesh's triangles, the collider asset
// (`VOVIDUDE` with `collider.*` keys), and static height-field bodies read
// from an image's pixels.

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "world/vexa.world.phys.internal.h"

namespace vexa::world {

namespace detail_phys {
// Both helpers are used by read_collider_settings: this one must leave the reader at the first key
// and set the entry count.
bool open_settings_item(ByteReader& r, u32& count, const char* kind, ID32 asset);
// A true result must leave the reader past the unknown value, because the loop goes straight on to
// the next key.
bool unknown_key(ByteReader& r, u32 key, u32 type, const char* kind, ID32 asset);
}  // namespace detail_phys

// Declares `b` in the calling function and returns `fallback` when the entity has no body. It
// expands to several statements, so it can't sit under an if without braces, and it fits once in a
// scope. The file and line passed on are those of the caller.
#define VEXA_BODY3D(m, entity, fallback)                  \
  Body3D* b = find_body3D(m, entity, __FILE__, __LINE__); \
  if (!b) return fallback

// --- the collider asset -----------------------------------------------------------------

bool read_collider_settings(const u8* bytes, u64 length, ID32 asset, ColliderSettings& out) {
  // Starting from the defaults means a key that is absent keeps its default value. After a false
  // return `out` may hold some of the values already read.
  out = ColliderSettings{};
  ByteReader r(bytes, length);
  u32 count = 0;
  if (!detail_phys::open_settings_item(r, count, "collider", asset)) return false;
  // Two kinds of failure are kept apart: an unexpected key only turns the result false and reading
  // goes on, while data that can't be followed any further returns at once.
  bool ok = true;
  for (u32 i = 0; i < count; ++i) {
    u32 key = 0, type = 0;
    if (!r.read(key) || !r.read(type)) return false;
    f32* number = nullptr;
    ID32* mode = nullptr;
    switch (key) {
      case hash32("collider.friction"): number = &out.friction; break;
      case hash32("collider.friction_rolling"): number = &out.friction_rolling; break;
      case hash32("collider.bounciness"): number = &out.bounciness; break;
      case hash32("collider.friction_mode"): mode = &out.friction_mode; break;
      case hash32("collider.bounciness_mode"): mode = &out.bounciness_mode; break;
      default: break;
    }
    // A numeric field needs type 2, read as an f64, and a mode needs type 3, a length followed by
    // text. An unknown key gives 0 and takes the same path as a known key of the wrong type.
    const u32 expected = number ? 2u : mode ? 3u : 0u;
    if (!expected || type != expected) {
      ok = false;
      if (!detail_phys::unknown_key(r, key, type, "collider", asset)) return false;
      continue;
    }
    if (number) {
      f64 v = 0;
      if (!r.read(v)) return false;
      *number = (f32)v;
      continue;
    }
    u32 n = 0;
    if (!r.read(n)) return false;
    // Text is padded to a multiple of 4 bytes: a length of 7 takes 8 bytes, 8 takes 8 and 9 takes
    // 12. The sum is done in 64 bits so that a length near the u32 limit can't wrap to a small
    // number and pass the check below.
    const u64 padded = ((u64)n + 3) / 4 * 4;
    if (!r.has(padded)) return false;
    *mode = hash32(reinterpret_cast<const char*>(r.cursor()), n);
    // The hash covers the n text bytes only, but the padding must be skipped as well, or the next
    // key would be read from the middle of it.
    r.skip(padded);
  }
  return ok;
}

ColliderSettings collider_settings_of(ID32 asset) {
  ColliderSettings s;
  if (!assets::has_physics(asset)) {
    // Logged as a missing body asset is; 0 names no asset (the defaults).
    if (asset != 0)
      vexa::log::warn("vexa / physics / 3D / warning: missing physics asset: {}\n", names::get_or_unknown(asset));
    return s;
  }
  const assets::AssetBytes bytes = assets::get_physics(asset);
  if (!bytes.bytes) {
    report(__FILE__, __LINE__, "settings.bytes", "the collider asset has no bytes");
    return s;
  }
  // The result isn't looked at: values read before a failure stay in force, and the remaining
  // fields keep their defaults.
  read_collider_settings(bytes.bytes, bytes.length, asset, s);
  return s;
}

// --- primitive colliders ---------------------------------------------------------------

namespace {

// Adds the shape to the body's compound, rebuilds the body and makes the
// collider record; returns its handle.
u32 attach(Physics3D& m, Body3D& b, btCollisionShape* shape, const btTransform& local, u8 kind, ID32 asset,
           ColliderRecord* c = nullptr) {
  // The child goes into the compound before the rebuild so that the rebuilt body includes it. A
  // caller that has already made a record, as the mesh collider does, passes it as `c`; otherwise
  // one is made here.
  shape->setUserIndex((int)b.entity);
  b.shape->addChildShape(local, shape);
  rebuild_body3D(m, b);
  if (!c) c = make_record<ColliderRecord>(*m.allocator, "create_collider");
  c->entity = b.entity;
  c->kind = kind;
  c->shape = shape;
  c->settings = collider_settings_of(asset);
  c->handle = b.colliders.add(c);
  // This pointer is how the contact code gets from a Bullet shape back to its collider settings
  // and handle.
  shape->setUserPointer(c);
  return c->handle;
}

btTransform at(const f32 offset[3]) { return btTransform(btQuaternion::getIdentity(), bt(offset)); }

}  // namespace

u32 body3D_create_collider_box(Physics3D& m, u32 entity, const f32 offset[3], const f32 size[3],
                               const f32 rotation[3], ID32 collider_asset) {
  VEXA_BODY3D(m, entity, 0);
  // Bullet's box takes half extents while `size` is the full edge length: a size of 2 becomes 1 on
  // each side of the centre.
  auto* shape = new btBoxShape(btVector3(size[0], size[1], size[2]) * 0.5f);
  return attach(m, *b, shape, btTransform(rotation_of(rotation), bt(offset)), kColliderBox, collider_asset);
}

u32 body3D_create_collider_sphere(Physics3D& m, u32 entity, const f32 offset[3], f32 radius, ID32 collider_asset) {
  VEXA_BODY3D(m, entity, 0);
  return attach(m, *b, new btSphereShape(radius), at(offset), kColliderSphere, collider_asset);
}

u32 body3D_create_collider_cylinder(Physics3D& m, u32 entity, const f32 offset[3], const f32 half_extents[3],
                                    ID32 collider_asset) {
  VEXA_BODY3D(m, entity, 0);
  // Unlike the box, the sizes here are already halves. The cylinder's axis is z, so
  // half_extents[2] is half its length.
  return attach(m, *b, new btCylinderShapeZ(bt(half_extents)), at(offset), kColliderCylinder, collider_asset);
}

u32 body3D_create_collider_capsule(Physics3D& m, u32 entity, const f32 offset[3], f32 radius, f32 height,
                                   ID32 collider_asset) {
  VEXA_BODY3D(m, entity, 0);
  // Bullet measures a capsule's height between the centres of its two end spheres, along y. A
  // radius of 0.5 and a height of 1 give a shape 2 units tall.
  return attach(m, *b, new btCapsuleShape(radius, height), at(offset), kColliderCapsule, collider_asset);
}

// --- mesh colliders -----------------------------------------------------------------------

namespace {

// vertex() and add_triangles() depend on this test: they read the positions as three floats at one
// of two strides, and take the elements in groups of three.
bool usable(const ColliderMeshElement& e) {
  return e.primitive == 3 && (e.position_format == 15 || e.position_format == 16) && e.positions;
}

// Format 16 has a stride of 16 bytes and format 15 one of 12, so vertex 2 starts at byte 32 or 24.
// A fourth float is ignored. The copy is needed because a byte pointer promises no float
// alignment.
btVector3 vertex(const ColliderMeshElement& e, u32 i) {
  f32 v[3];
  std::memcpy(v, e.positions + (u64)i * (e.position_format == 16 ? 16 : 12), sizeof v);
  return btVector3(v[0], v[1], v[2]);
}

// Index format 1 reads 16-bit indices and 2 reads 32-bit ones. Otherwise the position in the list
// is itself the vertex number. No bounds are tested here, so element_sound must have passed first.
u32 index_at(const ColliderMeshElement& e, u32 i) {
  if (e.index_format == 1) {
    u16 v;
    std::memcpy(&v, e.indices + (u64)i * 2, 2);
    return v;
  }
  if (e.index_format == 2) {
    u32 v;
    std::memcpy(&v, e.indices + (u64)i * 4, 4);
    return v;
  }
  return i;
}

// Whether every index of the element names one of its vertices (and the
// index list exists when the format says it does).
bool element_sound(const ColliderMeshElement& e) {
  if (e.index_format > 2 || (e.index_format != 0 && !e.indices)) return false;
  // Without an index list position i is vertex i, so it is enough to compare the counts: 6
  // positions over 4 vertices are refused.
  if (e.index_format == 0) return e.count <= e.vertex_count;
  for (u32 i = 0; i < e.count; ++i)
    if (index_at(e, i) >= e.vertex_count) return false;
  return true;
}

// Leftover indices that don't fill a triangle are dropped: a count of 7 gives the triangles
// starting at 0 and 3, and index 6 is not used.
void add_triangles(btTriangleMesh& mesh, const ColliderMeshElement& e) {
  for (u32 i = 0; i + 2 < e.count; i += 3)
    mesh.addTriangle(vertex(e, index_at(e, i)), vertex(e, index_at(e, i + 1)), vertex(e, index_at(e, i + 2)));
}

void skip_log(const ColliderMesh& mesh, u32 element, i32 level) {
  vexa::log::info(
      "vexa / physics / mesh collider / skipping element {} of mesh {} level {} because it's position attribute "
      "(0) isn't float3 or float4\n",
      element, names::get_or_unknown(mesh.name), level);
}

}  // namespace

u32 body3D_create_collider_mesh(Physics3D& m, u32 entity, const f32 offset[3], const f32 rotation[3], u8 mesh_type,
                                const ColliderMesh& mesh, i32 level, ID32 collider_asset) {
  VEXA_BODY3D(m, entity, 0);
  // These two mismatches only warn; the collider is still made.
  if ((mesh_type == 1 || mesh_type == 2) && b->type == kBodyStatic)
    vexa::log::warn("vexa / world / physics 3D / attaching a dynamic mesh to a static body! will not behave as expected.\n");
  if (mesh_type == 0 && b->type == kBodyDynamic)
    vexa::log::warn("vexa / world / physics 3D / attaching a static mesh to a dynamic body! will not behave as expected.\n");
  if (mesh_type == 2) {
    vexa::log::warn("vexa / world / physics 3D / WARNING: unimplemented: concave mesh collider type.\n");
    report(__FILE__, __LINE__, "shape", "concave mesh colliders are not made");
    return 0;
  }
  if (mesh_type > 2) {
    report(__FILE__, __LINE__, "shape", "unknown mesh collider type");
    return 0;
  }
  // The order of the tests matters: the level is known to be non-negative before the cast, and
  // below a level count that fits the arrays before element_counts is read with it.
  if (level < 0 || (u32)level >= mesh.level_count || mesh.level_count > kColliderMeshMaxLevels ||
      mesh.element_counts[level] > kColliderMeshMaxElements) {
    report(__FILE__, __LINE__, "level < levels.count", "mesh level out of range.");
    return 0;
  }
  const u32 elements = mesh.element_counts[level];
  // All usable elements are checked before anything is allocated, so a refusal has nothing to
  // release. Unusable ones are left out because the build loops skip them without reading their
  // vertices.
  for (u32 i = 0; i < elements; ++i) {
    const ColliderMeshElement& e = mesh.elements[level][i];
    if (usable(e) && !element_sound(e)) {
      report(__FILE__, __LINE__, "index < vertex_count", "a mesh element's index names no vertex");
      return 0;
    }
  }
  Vec3 scale{1, 1, 1};
  // The scale is read from the entity's transform at creation, and stays 1 on each axis when the
  // world or the transform isn't found.
  if (WorldData* data = world_find(m.world); data && data->transforms.has(entity))
    scale = data->transforms.get_scale(entity);
  const btVector3 scaling(scale.x, scale.y, scale.z);
  ColliderRecord* c = make_record<ColliderRecord>(*m.allocator, mesh_type == 1 ? "convert_convex_mesh"
                                                                                : "convert_static_mesh");
  // Bullet's compound doesn't own its children, and a convex shape doesn't own its triangle mesh.
  // The record keeps both pointers so that they aren't lost.
  c->parts = vx::Array<btCollisionShape*>(*m.allocator);
  c->part_meshes = vx::Array<btStridingMeshInterface*>(*m.allocator);
  btCollisionShape* shape = nullptr;
  if (mesh_type == 1) {
    auto* compound = new btCompoundShape(true);
    for (u32 i = 0; i < elements; ++i) {
      const ColliderMeshElement& e = mesh.elements[level][i];
      if (!usable(e)) {
        // Only elements with primitive 3 are logged when skipped; others are passed over silently.
        if (e.primitive == 3) skip_log(mesh, i, level);
        continue;
      }
      // The triangles go in before the convex shape is made, because its constructor measures the
      // bounds from them. Each usable element becomes a convex piece of its own.
      auto* part_mesh = new btTriangleMesh(true, true);
      add_triangles(*part_mesh, e);
      auto* part = new btConvexTriangleMeshShape(part_mesh, true);
      part->setLocalScaling(scaling);
      compound->addChildShape(btTransform::getIdentity(), part);
      vx::array::push_back(c->parts, (btCollisionShape*)part);
      vx::array::push_back(c->part_meshes, (btStridingMeshInterface*)part_mesh);
    }
    shape = compound;
  } else {
    // All usable elements are merged into one triangle mesh, so that a single tree covers the
    // whole level.
    auto* triangles = new btTriangleMesh(true, true);
    for (u32 i = 0; i < elements; ++i) {
      const ColliderMeshElement& e = mesh.elements[level][i];
      if (!usable(e)) {
        if (e.primitive == 3) skip_log(mesh, i, level);
        continue;
      }
      add_triangles(*triangles, e);
    }
    c->mesh = triangles;
    if (triangles->getNumTriangles() == 0) {
      // Bullet cannot build a tree over nothing: an empty level gives an
      // empty compound instead.
      shape = new btCompoundShape(true);
    } else {
      auto* bvh = new btBvhTriangleMeshShape(triangles, true, true);
      // The scale must be set before the edge information is generated, since the edges are worked
      // out from the scaled triangles. The shape only points to the map, so the record holds it.
      bvh->setLocalScaling(scaling);
      c->info_map = new btTriangleInfoMap();
      btGenerateInternalEdgeInfo(bvh, c->info_map);
      shape = bvh;
    }
  }
  return attach(m, *b, shape, btTransform(rotation_of(rotation), bt(offset)), kColliderMesh, collider_asset, c);
}

// --- height fields -------------------------------------------------------------------------

bool create_heightfield_from_pixels(Physics3D& m, u32 entity, const u8* pixels, u64 size, u32 width, u32 height) {
  if (!m.record) return false;
  if (vx::hash::has(m.bodies, entity)) {
    report(__FILE__, __LINE__, "data == nullptr", "An entity cannot have more than one 3D body attached!");
    return false;
  }
  // Every tenth pixel becomes a sample: a width of 256 gives 25 columns, the last one at pixel
  // 240.
  const u32 w = (u32)std::floor(width * 0.1);
  const u32 h = (u32)std::floor(height * 0.1);
  // The spacing divides by the columns less one: fewer than two columns (or
  // rows) make no terrain.
  if (w < 2 || h < 2) {
    report(__FILE__, __LINE__, "width >= 20 && height >= 20", "a height field needs an image of 20 x 20 pixels or more");
    return false;
  }
  // Four bytes are expected for each pixel, and the product is taken in 64 bits so that large
  // images can't wrap it.
  if (!pixels || size < (u64)width * height * 4) {
    report(__FILE__, __LINE__, "pixels", "the height field image's pixels cannot be read");
    return false;
  }
  // The columns always span 1000 units: 26 of them leave 25 gaps of 40. Rows use the same spacing,
  // so the depth follows from their number.
  const f64 spacing = 1000.0 / (w - 1);
  const f32 s = (f32)spacing;
  vx::Allocator& a = vx::memory::default_allocator();
  // Bullet's height field keeps a pointer to these samples and makes no copy, so they must outlive
  // the terrain shape. They come from the default allocator, not from the module's own.
  f32* heights = (f32*)a.allocate(sizeof(f32) * w * h, alignof(f32), __FILE__, "create_heightfield", __LINE__);
  for (u32 i = 0; i < h; ++i)
    for (u32 j = 0; j < w; ++j) {
      const u64 pixel = (u64)i * 10 * width + (u64)j * 10;
      // The pixel's first byte maps 0 to -185.725 and 255 to about 59.4072. Dividing by s cancels
      // the scaling set on the shape below: with s = 10, byte 0 is stored as -18.5725 and scaled
      // back to -185.725.
      heights[i * w + j] = (f32)((pixels[pixel * 4] * 0.9613028 - 185.725) / s);
    }
  Body3D* b = new_body3D(m, entity, kBodyStatic, kDefaultBodyAsset, "create_heightfield");
  // The bounds are the unscaled ends of the height range, and axis 1 makes y point up. Bullet
  // centres the shape on the middle of these bounds.
  auto* terrain = new btHeightfieldTerrainShape((int)w, (int)h, heights, -185.725f, 59.4072f, 1, false);
  terrain->setLocalScaling(btVector3(s, s, s));
  terrain->setUserIndex((int)entity);
  b->terrain = terrain;
  b->heights = heights;
  vexa::log::info("terrain scalars {}\n", s);
  // The middle of the bounds is about -63.1589, and Bullet's centring raises the terrain by that
  // much times s. This offset takes it back down. No collider record is made, so the contact code
  // finds none for the terrain.
  b->shape->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, s * -63.158905f, 0)), terrain);
  build_body3D(m, *b);
  return true;
}

bool create_heightfield(Physics3D& m, u32 entity, u32 image) {
  render::Render* r = runtime::game::render;
  if (!r || !r->device) {
    report(__FILE__, __LINE__, "render", "a height field needs the renderer to read its image");
    return false;
  }
  const render::ImageSize size = r->device->image_get_size(image);
  u32 bytes_size = 0;
  u8* pixels = r->device->image_get_bytes(image, &bytes_size);
  // Both sizes are tested before they are cast to unsigned. Null pixels go on with a size of 0 and
  // are refused by the callee.
  const bool ok = size.width > 0 && size.height > 0 &&
                  create_heightfield_from_pixels(m, entity, pixels, pixels ? bytes_size : 0, (u32)size.width,
                                                 (u32)size.height);
  // The devices copy the pixels with malloc.
  std::free(pixels);
  // Only the missing image is reported here, as the callee was not reached in that case.
  if (!ok && (size.width <= 0 || size.height <= 0))
    report(__FILE__, __LINE__, "image", "the height field image does not exist");
  return ok;
}

}  // namespace vexa::world

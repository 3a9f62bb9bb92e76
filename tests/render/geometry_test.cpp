// Geometry objects: defaults, create, clone, vertex-buffer slots, layer lists,
// world corners, the ray test, and refusal of a missing material or a stale handle.

#include <array>
#include <vector>

#include "tests/render/draw_fixture.h"

namespace render_test {
namespace {

using namespace vexa::render;

// Checks the geometry calls through the u32 handles that callers hold. SetUp starts the renderer,
// defines a basis and makes one material, which the tests pass to create_geometry because a
// geometry without a live material is refused. Setters then change the object behind a handle, and
// results are read back through getters or straight from the Geometry that get_geometry returns.
// Refusals show up as a zero or false return, as text found by logged, and as state that stays as
// it was.
class GeometryTest : public DrawTest {
 protected:
  // The base SetUp and start_ready run first, since create_material needs render_. Handle 0 means
  // refused, so the last check stops the test before it works with no material.
  void SetUp() override {
    DrawTest::SetUp();
    start_ready();
    define_basis("basis");
    material_ = create_material(render_, id("basis"));
    ASSERT_NE(material_, 0u);
  }
  u32 material_ = 0;
};

TEST_F(GeometryTest, NewGeometryHasTheDefaults) {
  const u32 g = create_geometry(render_, 3, material_, 6);
  ASSERT_TRUE(valid_geometry(render_, g));
  const Geometry* geo = get_geometry(render_, g);
  // The translation sits in elements 12 to 14, which the matrices in later tests rely on.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(geo->world, identity, sizeof identity), 0);
  float box[6];
  geometry_get_aabb(render_, g, box);
  for (float f : box) EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(geometry_get_instance_count(render_, g), 1u);
  EXPECT_EQ(geo->instanced, 0u);
  EXPECT_EQ(geo->stencil_refs[0], 511u);
  EXPECT_EQ(geo->stencil_refs[1], 511u);
  // Adding the three sizes lets one check cover three lists: an entry in one of them makes the sum
  // nonzero.
  EXPECT_EQ(geo->vertex_buffers.size + geo->layers_include.size + geo->layers_exclude.size, 0u);
  EXPECT_EQ(geo->basis, render_->_materials.get(material_)->basis);
  EXPECT_EQ(geometry_get_vert_count(render_, g), 6u);
  EXPECT_EQ(geometry_get_index_buffer(render_, g), 0u);
}

TEST_F(GeometryTest, MaterialZeroOrStaleIsRefused) {
  EXPECT_EQ(create_geometry(render_, 3, 0, 3), 0u);
  EXPECT_TRUE(logged("a geometry needs a live material"));
  // A clone that is destroyed at once gives a handle that is nonzero but stale, so this refusal is
  // more than a check for 0.
  const u32 dead = material_clone(render_, material_);
  ASSERT_TRUE(destroy_material(render_, dead));
  EXPECT_EQ(create_geometry_indexed(render_, 3, dead, 3, 1, 0), 0u);
  const u32 g = create_geometry(render_, 3, material_, 3);
  // A refused change must leave the old material in place rather than clear it.
  EXPECT_FALSE(geometry_set_material(render_, g, 0));
  EXPECT_EQ(geometry_get_material(render_, g), material_);
  // The refused creations took no place in the pool: the one geometry counted here is g.
  EXPECT_EQ(render_->_geo.count(), 1u);
}

// A geometry holds a basis value of its own, so setting a material has to fetch it again;
// otherwise it would still point at the basis of the old material.
TEST_F(GeometryTest, SetMaterialRereadsTheBasis) {
  define_basis("other");
  const u32 other = create_material(render_, id("other"));
  const u32 g = create_geometry(render_, 3, material_, 3);
  ASSERT_TRUE(geometry_set_material(render_, g, other));
  EXPECT_EQ(get_geometry(render_, g)->basis, get_material_basis(render_, id("other")));
}

TEST_F(GeometryTest, InstanceCountSetsInstancedAndCloneResetsIt) {
  const u32 g = create_geometry(render_, 3, material_, 3);
  // Setting a count flags the geometry as instanced even when the count is 0: the flag tells that
  // a count was set, not that it is above 1.
  geometry_set_instance_count(render_, g, 0);
  EXPECT_EQ(get_geometry(render_, g)->instanced, 1u);
  geometry_set_instance_count(render_, g, 5);
  geometry_set_stencil_references(render_, g, 3, 4);
  geometry_layer_include_add(render_, g, id("a"));
  const u32 vb = vertex_buffer();
  geometry_set_vertex_buffer(render_, g, 2, vb);
  const u32 c = geometry_clone(render_, g);
  ASSERT_NE(c, g);
  // The clone takes over the count, stencil references, layers and buffer slots, but not the flag:
  // it has 5 instances and instanced 0.
  const Geometry* clone = get_geometry(render_, c);
  EXPECT_EQ(clone->instance_count, 5u);
  EXPECT_EQ(clone->instanced, 0u);
  EXPECT_EQ(clone->stencil_refs[0], 3u);
  EXPECT_EQ(clone->stencil_refs[1], 4u);
  ASSERT_EQ(clone->layers_include.size, 1u);
  EXPECT_EQ(geometry_get_vertex_buffer(render_, c, 2), vb);
  // The clone's lists are its own.
  geometry_layer_include_remove(render_, g, id("a"));
  // Had both geometries shared one array, removing the id from g would have emptied this list too.
  EXPECT_EQ(get_geometry(render_, c)->layers_include.size, 1u);
}

// Setting slot n leaves the list n + 1 long. Slot 3 on an empty list gives four entries, with
// zeros in slots 0 to 2. Setting slot 1 afterwards cuts the list to two, so the buffer in slot 3
// is dropped.
TEST_F(GeometryTest, VertexBufferSlotsGrowWithZerosAndCut) {
  const u32 g = create_geometry(render_, 3, material_, 3);
  const u32 vb = vertex_buffer(), vb2 = vertex_buffer();
  ASSERT_TRUE(geometry_set_vertex_buffer(render_, g, 3, vb));
  // This pointer is read again after later calls, so the Geometry has to stay at its address while
  // its slot list grows and shrinks.
  const Geometry* geo = get_geometry(render_, g);
  ASSERT_EQ(geo->vertex_buffers.size, 4u);
  EXPECT_EQ(std::vector<u32>(geo->vertex_buffers.data, geo->vertex_buffers.data + 4),
            (std::vector<u32>{0, 0, 0, vb}));
  ASSERT_TRUE(geometry_set_vertex_buffer(render_, g, 1, vb2));
  EXPECT_EQ(std::vector<u32>(geo->vertex_buffers.data, geo->vertex_buffers.data + geo->vertex_buffers.size),
            (std::vector<u32>{0, vb2}));
  // Slot 2 was cut away and slot 99 never existed; reading past the end answers 0.
  EXPECT_EQ(geometry_get_vertex_buffer(render_, g, 2), 0u);
  EXPECT_EQ(geometry_get_vertex_buffer(render_, g, 99), 0u);
  // A buffer the device does not know is refused and the slots stay.
  EXPECT_FALSE(geometry_set_vertex_buffer(render_, g, 0, 12345));
  EXPECT_EQ(geo->vertex_buffers.size, 2u);
  EXPECT_TRUE(logged("invalid vertex buffer 12345"));
  // Buffer 0 clears a slot.
  EXPECT_TRUE(geometry_set_vertex_buffer(render_, g, 1, 0));
  EXPECT_EQ(geometry_get_vertex_buffer(render_, g, 1), 0u);
}

// Both geometries get the same buffer and differ in the argument before it. With index type 0 the
// getter answers 0 although a buffer was passed; with 1 it answers ib.
TEST_F(GeometryTest, IndexBufferIsReadBackOnlyWithAnIndexType) {
  u32 ib = 0;
  const uint16_t idx[3] = {0, 1, 2};
  device_->create_index_buffer(&ib, idx, sizeof idx);
  EXPECT_EQ(geometry_get_index_buffer(render_, create_geometry_indexed(render_, 3, material_, 3, 0, ib)), 0u);
  EXPECT_EQ(geometry_get_index_buffer(render_, create_geometry_indexed(render_, 3, material_, 3, 1, ib)), ib);
}

// The second "a" is ignored, so the list is a, b, c. Removing "a" moves the last entry, c, into
// its place, which gives c, b: callers can't rely on the order after a removal.
TEST_F(GeometryTest, LayerListsKeepEachIdOnceAndRemoveBySwap) {
  const u32 g = create_geometry(render_, 3, material_, 3);
  for (const char* n : {"a", "b", "a", "c"}) geometry_layer_include_add(render_, g, id(n));
  const Geometry* geo = get_geometry(render_, g);
  ASSERT_EQ(geo->layers_include.size, 3u);
  geometry_layer_include_remove(render_, g, id("a"));
  EXPECT_EQ(std::vector<ID32>(geo->layers_include.data, geo->layers_include.data + 2),
            (std::vector<ID32>{id("c"), id("b")}));
  // Removing an id that is not in the list changes nothing.
  geometry_layer_include_remove(render_, g, id("zzz"));
  EXPECT_EQ(geo->layers_include.size, 2u);
  geometry_layer_exclude_add(render_, g, id("x"));
  geometry_layer_exclude_add(render_, g, id("x"));
  EXPECT_EQ(geo->layers_exclude.size, 1u);
}

TEST_F(GeometryTest, WorldCornersInTheirOrder) {
  const u32 g = create_geometry(render_, 3, material_, 3);
  const float c[3] = {0, 0, 0}, e[3] = {1, 2, 3};
  geometry_set_aabb(render_, g, c, e);
  vx::Array<f32> out(vx::memory::default_allocator());
  vx::array::push_back(out, 42.0f);  // not cleared first
  geometry_get_world_obb(render_, g, out);
  // After the 42 come eight corners of three floats: four at z = 3, then four at z = -3. Both
  // rings go through (-1, -2), (1, -2), (1, 2), (-1, 2) in x and y.
  const std::vector<f32> want = {42, -1, -2, 3, 1, -2, 3, 1, 2, 3, -1, 2, 3,
                                 -1, -2, -3, 1, -2, -3, 1, 2, -3, -1, 2, -3};
  EXPECT_EQ(std::vector<f32>(out.data, out.data + out.size), want);
  // Translated and scaled: M * (p, 1).
  const float m[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  geometry_set_world_matrix(render_, g, m);
  // The call appends, so without this reset out[0] would still be 42.
  out.size = 0;
  geometry_get_world_obb(render_, g, out);
  // The first corner's x is 2 * -1 + 10 = 8 and the second's 2 * 1 + 10 = 12.
  EXPECT_EQ(out[0], 8.0f);
  EXPECT_EQ(out[3], 12.0f);
}

// Many world matrices in one call: each geometry takes its own, in order (a
// geometry named twice keeps the later one), a stale handle is refused as one
// set alone would refuse it, and every geometry set gets a new world stamp.
TEST_F(GeometryTest, WorldMatricesOfManyGeometriesInOrder) {
  std::vector<u32> geometries;
  for (int i = 0; i < 40; ++i) geometries.push_back(create_geometry(render_, 3, material_, 3));
  // The destroyed handle stays in the list, so the call meets it in the middle and must still
  // serve the entries after it.
  const u32 gone = geometries[17];
  destroy_geometry(render_, gone);
  geometries.push_back(geometries[5]);
  // The vector gets its full size before pointers into it are taken; growing it later would leave
  // them dangling.
  std::vector<std::array<float, 16>> worlds(geometries.size());
  std::vector<const float*> pointers;
  for (size_t i = 0; i < worlds.size(); ++i) {
    worlds[i] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, (float)i, (float)i * 2, 3, 1};
    pointers.push_back(worlds[i].data());
  }
  const u64 stamp = render_->stamp;
  geometry_set_world_matrices(render_, geometries.data(), pointers.data(), (u32)geometries.size());
  EXPECT_TRUE(logged("geometry_set_world_matrix: invalid geometry"));
  for (size_t i = 0; i < 40; ++i) {
    if (i == 17) continue;
    float m[16];
    geometry_get_world_matrix(render_, geometries[i], m);
    // Entry 40 names geometry 5 again, so its translation must be (40, 80, 3), not (5, 10, 3).
    const size_t from = i == 5 ? 40 : i;
    EXPECT_EQ(std::memcmp(m, worlds[from].data(), sizeof m), 0) << "geometry " << i;
    // Stamps are stored by pool slot, so index_of takes the slot out of the handle.
    EXPECT_GT(render_->geo_stamps[vexa::parray<Geometry*>::index_of(geometries[i])].world, stamp);
  }
}

TEST_F(GeometryTest, RayTestTable) {
  const u32 g = create_geometry(render_, 3, material_, 3);
  const float c[3] = {0, 0, 0}, e[3] = {1, 2, 3};
  geometry_set_aabb(render_, g, c, e);
  struct Case {
    float o[3], d[3];
    bool hit;
    float distance;
  };
  const Case cases[] = {
      {{0, 0, -10}, {0, 0, 1}, true, 7},    // enters the near face
      {{0, 0, 0}, {0, 0, 1}, true, 3},      // from inside: the face behind the origin
      {{0, 0, -10}, {0, 0, -1}, false, 0},  // pointing away
      {{5, 0, -10}, {0, 0, 1}, false, 0},   // parallel, outside the x slab
      {{0, 0, -10}, {0, 0, 5}, true, 7},    // the direction is normalised
  };
  for (const Case& k : cases) {
    // Starting at -1 shows that a miss writes 0 to the distance instead of leaving it alone.
    float d = -1;
    EXPECT_EQ(geometry_obb_intersect_ray(render_, g, k.o, k.d, &d), k.hit);
    EXPECT_NEAR(d, k.distance, 1e-5);
  }
  // Moved by (0, 0, 20): the ray from (0, 0, -10) now enters at z = 17.
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 20, 1};
  geometry_set_world_matrix(render_, g, m);
  float d = 0;
  const float o[3] = {0, 0, -10}, dir[3] = {0, 0, 1};
  EXPECT_TRUE(geometry_obb_intersect_ray(render_, g, o, dir, &d));
  // The box now spans z from 17 to 23, and 17 - (-10) = 27.
  EXPECT_NEAR(d, 27.0f, 1e-4);
  // A box with all extents 0 is never hit.
  const float zero[3] = {0, 0, 0};
  geometry_set_aabb(render_, g, zero, zero);
  // The ray still runs through the box's centre at z = 20, so the miss comes from the extents
  // alone.
  EXPECT_FALSE(geometry_obb_intersect_ray(render_, g, o, dir, &d));
  EXPECT_EQ(d, 0.0f);
}

TEST_F(GeometryTest, StaleHandlesAreLoggedAndChangeNothing) {
  const u32 g = create_geometry(render_, 3, material_, 3);
  destroy_geometry(render_, g);
  EXPECT_FALSE(valid_geometry(render_, g));
  // Earlier lines are dropped, so the message found below comes from the calls on the stale
  // handle.
  log_lines().clear();
  geometry_set_vert_count(render_, g, 4);
  geometry_set_instance_count(render_, g, 4);
  EXPECT_EQ(geometry_get_vert_count(render_, g), 0u);
  EXPECT_FALSE(geometry_set_vertex_buffer(render_, g, 0, vertex_buffer()));
  EXPECT_EQ(geometry_clone(render_, g), 0u);
  destroy_geometry(render_, g);
  float d = 5;
  const float o[3] = {0, 0, 0};
  EXPECT_FALSE(geometry_obb_intersect_ray(render_, g, o, o, &d));
  EXPECT_TRUE(logged("invalid geometry"));
  EXPECT_EQ(render_->_geo.count(), 0u);
}

// The geometries are left alive with a layer list each, so destroying the renderer has to free the
// objects and their lists.
TEST_F(GeometryTest, DestroyingTheRendererFreesLiveGeometry) {
  for (int i = 0; i < 10; ++i) {
    const u32 g = triangle(material_);
    geometry_layer_include_add(render_, g, id("x"));
  }
  // TearDown checks that every byte went back.
}

}  // namespace
}  // namespace render_test

// 3D mesh colliders made from mesh assets: a glTF quad packed at test time
// into a mesh asset and loaded, a body that falls onto the collider and
// rests on it (and one beside it that falls past), and the refusals: a
// missing asset, a damaged one, a level it does not have, no body.

#include <cmath>
#include <fstream>

#include "assets/vexa.assets.h"
#include "tests/support/gltf_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/world_physics/physics_fixture.h"
#include "tools/pack/mesh_formats.h"

namespace physics_test {
namespace {

class MeshColliderAssetTest : public PhysicsTest {
 protected:
  void TearDown() override {
    vexa::assets::unload_all();
    PhysicsTest::TearDown();
  }
  // The fixture's quad (x 0..2, y 0..1 at z 0, moved by the node's offset)
  // packed from a `.gltf` with its buffer beside it, as vexa-pack does.
  vexa::pack::Bytes packed_quad(const vexa::test::GltfQuad& quad) {
    vexa::test::TempFolder folder("mesh-collider");
    EXPECT_TRUE(folder.ok());
    const std::vector<uint8_t> bin = vexa::test::gltf_quad_buffer(quad);
    std::ofstream(folder.file("quad.bin"), std::ios::binary)
        .write((const char*)bin.data(), (std::streamsize)bin.size());
    const std::string json = vexa::test::gltf_quad_json(quad, "quad.bin");
    vexa::pack::Bytes out;
    std::string error;
    EXPECT_TRUE(vexa::pack::gltf_to_mesh(vexa::pack::Bytes(json.begin(), json.end()), false, folder.path().string(),
                                         out, error))
        << error;
    return out;
  }
  u32 ball(float x, float y, float z) {
    const u32 e = entity_at(x, y, z);
    EXPECT_TRUE(create_body(p3(), e, kBodyDynamic, kDefaultBodyAsset));
    const f32 zero[3] = {0, 0, 0};
    EXPECT_NE(body3D_create_collider_sphere(p3(), e, zero, 0.5f, 0), 0u);
    return e;
  }
  f32 y(u32 e) { return bt3(e)->getWorldTransform().getOrigin().y(); }
};

TEST_F(MeshColliderAssetTest, BodyFallsOntoAStaticMeshFromAnAssetAndRests) {
  vexa::test::GltfQuad quad;
  quad.offset[0] = -1;  // the quad spans x -1..1
  const vexa::pack::Bytes mesh = packed_quad(quad);
  ASSERT_FALSE(mesh.empty());
  ASSERT_TRUE(vexa::assets::add_mesh(id("floor"), mesh.data(), mesh.size()));

  // Laid flat: a quarter turn about x takes the quad's y to z (z 0..1).
  const u32 g = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p3(), g, kBodyStatic, kDefaultBodyAsset));
  const f32 zero[3] = {0, 0, 0}, flat[3] = {(f32)M_PI_2, 0, 0};
  ASSERT_NE(body3D_create_collider_mesh(p3(), g, zero, flat, 0, id("floor"), 0, 0), 0u);

  const u32 on = ball(0, 2, 0.5f);
  const u32 beside = ball(4, 2, 0.5f);  // outside the quad's x range
  ticks(120);
  EXPECT_NEAR(y(on), 0.5, 0.05);
  EXPECT_NEAR(bt3(on)->getLinearVelocity().length(), 0, 0.05);
  EXPECT_LT(y(beside), -1);
  // The entity's transform follows its body.
  EXPECT_NEAR(data().transforms.get(on)->pos.y, 0.5, 0.05);
}

TEST_F(MeshColliderAssetTest, MissingDamagedAndOutOfRangeMeshesAreRefused) {
  const vexa::pack::Bytes mesh = packed_quad({});
  ASSERT_FALSE(mesh.empty());
  ASSERT_TRUE(vexa::assets::add_mesh(id("quad"), mesh.data(), mesh.size()));
  vexa::pack::Bytes cut(mesh.begin(), mesh.end() - 8);
  ASSERT_TRUE(vexa::assets::add_mesh(id("cut"), cut.data(), cut.size()));
  vexa::pack::Bytes magic = mesh;
  magic[0] = 'X';
  ASSERT_TRUE(vexa::assets::add_mesh(id("magic"), magic.data(), magic.size()));

  const u32 g = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p3(), g, kBodyStatic, kDefaultBodyAsset));
  const u32 bodiless = entity_at(5, 0, 0);
  struct Case {
    const char* what;
    u32 entity;
    ID32 asset;
    i32 level;
    const char* logged;
  };
  const Case cases[] = {
      {"not loaded", g, id("no such mesh"), 0, "mesh asset not found"},
      {"cut short", g, id("cut"), 0, "mesh_check"},
      {"wrong magic", g, id("magic"), 0, "mesh_check"},
      {"level past the last", g, id("quad"), 1, "mesh level out of range."},
      {"negative level", g, id("quad"), -1, "mesh level out of range."},
      {"no body", bodiless, id("quad"), 0, "doesn't appear to have a Body3D"},
  };
  const f32 zero[3] = {0, 0, 0};
  for (const Case& c : cases) {
    const u32 before = log_count(c.logged);
    EXPECT_EQ(body3D_create_collider_mesh(p3(), c.entity, zero, zero, 0, c.asset, c.level, 0), 0u) << c.what;
    EXPECT_GT(log_count(c.logged), before) << c.what;
  }
  EXPECT_EQ(static_cast<btCompoundShape*>(bt3(g)->getCollisionShape())->getNumChildShapes(), 0);
  EXPECT_FALSE(body_has(p3(), bodiless));
  // A concave mesh of a sound asset is refused with its warning.
  const u32 concave = log_count("WARNING: unimplemented: concave mesh collider type.");
  EXPECT_EQ(body3D_create_collider_mesh(p3(), g, zero, zero, 2, id("quad"), 0, 0), 0u);
  EXPECT_EQ(log_count("WARNING: unimplemented: concave mesh collider type."), concave + 1);
  // The sound asset is still taken afterwards.
  EXPECT_NE(body3D_create_collider_mesh(p3(), g, zero, zero, 0, id("quad"), 0, 0), 0u);
  EXPECT_EQ(static_cast<btCompoundShape*>(bt3(g)->getCollisionShape())->getNumChildShapes(), 1);
}

}  // namespace
}  // namespace physics_test

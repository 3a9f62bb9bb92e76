// Meshes: the asset readers against hand-written assets (levels, materials,
// indices, slots, layouts and centres) and damaged ones (refused whole,
// nothing created); the modifier's placement in the render set and the
// instancer, levels, batch keys and auto groups, disabling, the release of
// geometries with their buffers, the one identity buffer, refusals, asset
// reloads, and glTF files packed into meshes that load into geometries.

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include "assets/vexa.assets.h"
#include "render/vexa.instancer.h"
#include "tests/support/gltf_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/world/world_fixture.h"
#include "tools/pack/mesh_formats.h"
#include "tools/pack/render_formats.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"

namespace world_test {
namespace {

using vexa::hash32;
using vexa::pack::Bytes;
using vexa::pack::MeshBufferText;
using vexa::pack::MeshElementText;
using vexa::pack::MeshLevelText;
namespace inst = vexa::render::instancer;

// Copies the floats' raw bytes in the machine's own order, four per value, so the nine values of a
// triangle's positions become 36 bytes.
Bytes floats(std::vector<float> v) {
  Bytes b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// One unindexed triangle with its positions in slot 0. Centre and half extents are written as
// given and not derived from the vertices, so a test can put the box anywhere: cx = 3 gives a box
// from 2.5 to 3.5 in x while the triangle stays at the origin.
MeshElementText element(double cx = 0, double cy = 0, double cz = 0) {
  MeshElementText e;
  e.count = 3;
  e.buffers.push_back(MeshBufferText{15, 0, floats({0, 0, 0, 1, 0, 0, 0, 1, 0})});
  e.centre[0] = cx, e.centre[1] = cy, e.centre[2] = cz;
  e.half_extents[0] = e.half_extents[1] = e.half_extents[2] = 0.5;
  return e;
}

// A mesh of `levels` levels of `elements` plain elements each.
Bytes plain_mesh(int levels, int elements) {
  // Every level gets the same elements, and element e has its centre at x = e, so the elements of
  // one level differ in their bytes. Zero levels or elements give an empty list, and counts beyond
  // the reader's limits are passed on for the refusal tests.
  std::vector<MeshLevelText> out(levels);
  for (auto& l : out)
    for (int e = 0; e < elements; ++e) l.elements.push_back(element(e, 0, 0));
  return vexa::pack::write_mesh(out);
}

// Gives each test a world, a material to fall back on and the asset hooks, with short helpers to
// add assets and count what is placed. The counts are totals over the whole world or device, so a
// test compares them with a baseline or knows all the meshes it made.
class MeshTest : public WorldTest {
 protected:
  // The base runs first because render_ is used right after it. The asset system is global to the
  // process and may still be up from an earlier test, so it is initialized only when it is not.
  // The material needs its basis defined before it.
  void SetUp() override {
    WorldTest::SetUp();
    if (!vexa::assets::initialized()) vexa::assets::init();
    vexa::render::install_asset_hooks(render_);
    w_ = create_world(id("w"));
    define_basis("plain");
    material_ = vexa::render::create_material(render_, id("plain"));
    ASSERT_NE(material_, 0u);
  }
  // The reverse of the set-up: assets are unloaded while the hooks are still installed, and the
  // hooks come off before the base takes its turn with the state they were given.
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::render::remove_asset_hooks(render_);
    WorldTest::TearDown();
  }

  // ASSERT_TRUE returns from this helper only. When adding fails the test is marked failed but
  // runs on, so later expectations may fail as a consequence.
  void add_asset(ID32 asset, const Bytes& bytes) { ASSERT_TRUE(vexa::assets::add_mesh(asset, bytes.data(), bytes.size())); }
  Entity entity() { return Entity{w_, create_entity(w_)}; }
  // Makes an entity without a transform and attaches the mesh with the default material. EXPECT is
  // used because a function that returns a value cannot hold an ASSERT; the entity comes back even
  // when the creation failed.
  Entity mesh(ID32 asset) {
    const Entity e = entity();
    EXPECT_TRUE(mesh_create(e, material_, asset));
    return e;
  }
  // Dereferences the lookup without a test, so it may be called only while w_ is alive. A test
  // that destroys w_ must not use this or the helpers built on it afterwards.
  WorldData& data() { return *world_find(w_); }
  // Counts the geometries of all meshes in the world's render set. Instanced geometries are not
  // among them, since they are held by the instancer instead.
  u32 set_count() { return (u32)vexa::render::set_get_count(render_, world_get_render_set(w_)); }
  bool in_set(u32 geometry) {
    Out<u32> all;
    vexa::render::set_get_geometry(render_, world_get_render_set(w_), all);
    for (u32 g : all) if (g == geometry) return true;
    return false;
  }
  // The instancer pointer is tested first, so a world without an instancer answers false. True
  // means that the geometry is registered with a container, which is separate from being in the
  // render set.
  bool instanced(u32 geometry) { return inst::get(data()._meshes.instancer) && vx::hash::has(inst::get(data()._meshes.instancer)->geometries, geometry); }
  // Vertex and index buffers are added together, so a leaked buffer of either kind shows up
  // against a count taken earlier.
  size_t live_buffers() const { return device_->vertex_buffers.size() + device_->index_buffers.size(); }

  World w_ = 0;
  u32 material_ = 0;
};

// --- readers ------------------------------------------------------------------------

TEST_F(MeshTest, ReadsLevelsMaterialsIndicesAndSlots) {
  // A material asset for the element that names one.
  const Bytes mat = vexa::pack::write_material_instance(id("plain"), 0, 0, 0, {});
  // The asset has to be added before get_material can turn its id into a render material; the 0
  // tested below is the value for no material.
  ASSERT_TRUE(vexa::assets::add_material(id("red"), mat.data(), mat.size()));
  const u32 red = vexa::assets::get_material(id("red"));
  ASSERT_NE(red, 0u);

  std::vector<MeshLevelText> levels(2);
  MeshElementText indexed = element();
  indexed.material = id("red");
  // Index type 2 takes four bytes an index: the count of 9 needs exactly the 36 bytes given here.
  // The zero values are fine because the reader is tested for sizes, not for what is drawn.
  indexed.index_type = 2;
  indexed.count = 9;
  indexed.indices.assign(36, 0);
  levels[0].value = 7;
  levels[0].elements.push_back(indexed);
  MeshElementText slot12 = element();
  // The file brings its own 64 bytes for slot 12, so the test can tell replacing a buffer in that
  // slot from merely filling an empty one.
  slot12.buffers.push_back(MeshBufferText{16, 12, Bytes(64, 1)});
  levels[0].elements.push_back(slot12);
  MeshElementText bare = element();
  // An element without any vertex buffer is still valid, and it has to receive the identity buffer
  // in slot 12 like the others.
  bare.buffers.clear();
  levels[1].elements.push_back(bare);
  const Bytes bytes = vexa::pack::write_mesh(levels);

  MeshData m;
  vexa::ByteReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(mesh_read_geometry(render_, reader, material_, m));
  // The reader must stop exactly at the end, with no bytes left over or skipped. This catches an
  // element whose size is miscounted even when the values read from it look right.
  EXPECT_EQ(reader.offset, bytes.size());
  EXPECT_EQ(m.default_material, material_);
  ASSERT_EQ(m.level_count, 2);
  EXPECT_EQ(m.levels[0].level_value, 7);
  // Fetched once to compare with: the geometries must hold this same buffer id, not copies with
  // equal contents.
  const u32 identity = mesh_identity_buffer(render_);
  const vexa::render::Geometry* g0 = vexa::render::get_geometry(render_, m.levels[0].elements[0].geometry);
  ASSERT_NE(g0, nullptr);
  EXPECT_EQ(g0->material, red);
  EXPECT_EQ(g0->index_type, 2);
  EXPECT_EQ(g0->count, 9u);
  // The fake device keeps each buffer's size in bytes under its id, so 36 is nine indices of four
  // bytes.
  EXPECT_EQ(device_->index_buffers[g0->index_buffer], 36u);
  const vexa::render::Geometry* g1 = vexa::render::get_geometry(render_, m.levels[0].elements[1].geometry);
  // This element names no material, so it falls back to the default that was handed to the reader.
  EXPECT_EQ(g1->material, material_);
  // The file's buffer for slot 12 is replaced by the identity buffer.
  EXPECT_EQ(vexa::render::geometry_get_vertex_buffer(render_, m.levels[0].elements[1].geometry, 12), identity);
  EXPECT_EQ(vexa::render::geometry_get_vertex_buffer(render_, m.levels[1].elements[0].geometry, 12), identity);

  // The layout: the element after the indexed one starts right after its 36 bytes.
  MeshMeta meta;
  // A second reader starts again at offset 0, since the first one has been moved to the end. This
  // pass fills in only the description of the levels and creates no geometries.
  vexa::ByteReader layout(bytes.data(), bytes.size());
  ASSERT_TRUE(mesh_read_levels(layout, meta));
  const MeshMetaElement& e0 = meta.levels[0].elements[0];
  EXPECT_EQ(e0.index_bytes, 36);
  // Offsets count from the start of the asset. The sum is 48, so the indices lie in bytes 48 to
  // 83, and with 16 more bytes before it the first buffer's data starts at 100.
  EXPECT_EQ(e0.index_offset, 8u + 4 + 8 + 24u + 4);
  EXPECT_EQ(e0.buffers[0].data_offset, e0.index_offset + 36 + 4 + 12);
  // The layout reports the buffer as the file has it, with slot 12 and 64 bytes. Replacing it by
  // the identity buffer happens only where geometries are made.
  EXPECT_EQ(meta.levels[0].elements[1].buffers[1].slot, 12);
  EXPECT_EQ(meta.levels[0].elements[1].buffers[1].byte_count, 64);

  // No mesh owns these geometries, because the reader was called directly, so the test has to
  // destroy them itself.
  for (int l = 0; l < 2; ++l)
    for (int e = 0; e < m.levels[l].element_count; ++e)
      vexa::render::destroy_geometry(render_, m.levels[l].elements[e].geometry);
}

// The mean is taken per axis over the centres of a level's elements. The maximum is per axis too
// but never falls below 0, and levels or whole assets without elements are valid input.
TEST_F(MeshTest, LevelCentresAndEmptyAssets) {
  std::vector<MeshLevelText> levels(3);
  levels[0].elements = {element(1, 2, 3), element(3, -2, 5)};
  levels[1].elements = {element(-1, -1, -1)};
  const Bytes bytes = vexa::pack::write_mesh(levels);  // level 2 has no elements
  MeshMeta meta;
  vexa::ByteReader r(bytes.data(), bytes.size());
  ASSERT_TRUE(mesh_read_levels(r, meta));
  // Per axis: (1 + 3) / 2 = 2, (2 - 2) / 2 = 0 and (3 + 5) / 2 = 4.
  EXPECT_EQ(std::vector<float>(meta.levels[0].centre_mean, meta.levels[0].centre_mean + 3), (std::vector<float>{2, 0, 4}));
  // The maximum mixes the elements: 3 and 5 come from the second centre, 2 from the first.
  EXPECT_EQ(std::vector<float>(meta.levels[0].centre_max, meta.levels[0].centre_max + 3), (std::vector<float>{3, 2, 5}));
  // The only centre of this level is (-1, -1, -1), yet the result is 0 on each axis, so 0 acts as
  // the floor of the maximum.
  EXPECT_EQ(std::vector<float>(meta.levels[1].centre_max, meta.levels[1].centre_max + 3), (std::vector<float>{0, 0, 0}));
  // No elements: a centre of 0, not a NaN.
  EXPECT_EQ(std::vector<float>(meta.levels[2].centre_mean, meta.levels[2].centre_mean + 3), (std::vector<float>{0, 0, 0}));

  const Bytes empty = vexa::pack::write_mesh({});
  MeshData m;
  // Cleared first, so the value expected below can only have been set by the read, which stores
  // the default material even when there are no levels.
  m.default_material = 0;
  vexa::ByteReader e(empty.data(), empty.size());
  ASSERT_TRUE(mesh_read_geometry(render_, e, material_, m));
  EXPECT_EQ(m.level_count, 0);
  EXPECT_EQ(m.default_material, material_);
}

// Each damaged asset goes through the plain check, the level reader, the geometry reader and
// mesh_create, and all four have to refuse it. Geometries and buffers are counted after each case,
// so a partial load is caught in the case that causes it.
TEST_F(MeshTest, DamagedAssetsAreRefusedWholeWithNothingCreated) {
  // Applies the damage to the description before it is written, for faults the writer passes
  // through as given. Two elements let a case damage the second one while the first stays sound.
  auto with = [](auto change) {
    std::vector<MeshLevelText> levels(1);
    levels[0].elements = {element(), element()};
    change(levels);
    return vexa::pack::write_mesh(levels);
  };
  // Overwrites four bytes of a finished asset, for damage that cannot be described to the writer.
  // The bytes are taken by value, so the sound asset is left alone. In this one-level asset offset
  // 0 is the magic and offset 16 the element count.
  auto patched = [](Bytes b, size_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  const Bytes good = plain_mesh(1, 2);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"foreign magic", patched(good, 0, 0x41414141)},
      {"nine levels", plain_mesh(9, 1)},
      {"33 elements", plain_mesh(1, 33)},
      {"negative element count", patched(good, 16, -1)},
      {"element count beyond the bytes", patched(good, 16, 3)},
      {"primitive 7", with([](auto& l) { l[0].elements[1].primitive = 7; })},
      {"index type 3", with([](auto& l) { l[0].elements[0].index_type = 3; })},
      {"more indices than data", with([](auto& l) {
         // Index type 1 takes two bytes an index, so four indices need 8 bytes and only 6 are
         // there.
         l[0].elements[0].index_type = 1;
         l[0].elements[0].count = 4;
         l[0].elements[0].indices.assign(6, 0);
       })},
      {"nine buffers", with([](auto& l) {
         // Slots 1 to 8 join the buffer already in slot 0. All nine are in valid and different
         // slots, so only their number is wrong.
         for (u32 s = 1; s < 9; ++s) l[0].elements[0].buffers.push_back(MeshBufferText{15, s, Bytes(12, 0)});
       })},
      {"slot 16", with([](auto& l) { l[0].elements[1].buffers[0].slot = 16; })},
      {"two buffers in one slot", with([](auto& l) { l[0].elements[0].buffers.push_back(MeshBufferText{15, 0, Bytes(12, 0)}); })},
      {"NaN centre", with([](auto& l) { l[0].elements[1].centre[1] = NAN; })},
      {"negative count", with([](auto& l) { l[0].elements[0].count = -3; })},
  };
  // Every cut of a sound asset but the whole is damaged too.
  for (size_t n = 0; n < good.size(); ++n) cases.push_back({"cut", Bytes(good.begin(), good.begin() + (long)n)});

  // Both baselines are taken before the loop and are not renewed in it, so anything a case leaves
  // behind also fails the cases after it.
  const u32 geometries = render_->_geo.count();
  const size_t buffers = live_buffers();
  ID32 asset = id("damaged");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(c.bytes.size()) + " bytes)");
    // The check has to agree with the readers; an asset it let through would be refused only
    // later, at the load.
    EXPECT_FALSE(mesh_check(c.bytes.data(), c.bytes.size()));
    MeshMeta meta;
    vexa::ByteReader r1(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(mesh_read_levels(r1, meta));
    // A refused read must end with no levels, even if the damage is in the last element and the
    // ones before it were read well.
    EXPECT_EQ(meta.level_count, 0);
    MeshData m;
    // A new reader, because the failed read above may have left the first one anywhere in the
    // bytes.
    vexa::ByteReader r2(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(mesh_read_geometry(render_, r2, material_, m));
    EXPECT_EQ(m.level_count, 0);
    // The cut of length 0 has been through the check and both readers by now; only the asset and
    // mesh steps are left out for it.
    if (c.bytes.empty()) continue;
    // The result is not tested, because the asset may be refused here or when it is loaded. Either
    // way the mesh_create below has to fail.
    vexa::assets::add_mesh(asset, c.bytes.data(), c.bytes.size());
    const Entity e = entity();
    EXPECT_FALSE(mesh_create(e, material_, asset));
    EXPECT_FALSE(mesh_has(e));
    // The cases that damage the second element matter most here: building while reading would
    // already have made the first element's geometry and buffers.
    EXPECT_EQ(render_->_geo.count(), geometries);
    EXPECT_EQ(live_buffers(), buffers);
  }
  // The counterpart to the refusals: the asset that was cut and patched is itself accepted, so the
  // cuts and patches are what made the others fail.
  EXPECT_TRUE(mesh_check(good.data(), good.size()));
}

// --- the modifier --------------------------------------------------------------------

TEST_F(MeshTest, CreatePlacesLevelZeroAndLevelsSwitch) {
  // Two levels of two elements: each shown level adds 2 to the set count, which the totals below
  // rely on.
  add_asset(id("two"), plain_mesh(2, 2));
  const Entity e = mesh(id("two"));
  ASSERT_TRUE(mesh_has(e));
  EXPECT_EQ(mesh_level_get_count(e), 2);
  EXPECT_TRUE(mesh_level_get_enabled(e, 0));
  EXPECT_FALSE(mesh_level_get_enabled(e, 1));
  EXPECT_EQ(mesh_level_get_active(e), 0);
  EXPECT_TRUE(in_set(mesh_get_geometry(e, 0, 0)) && in_set(mesh_get_geometry(e, 0, 1)));
  EXPECT_FALSE(in_set(mesh_get_geometry(e, 1, 0)));
  // The render side finds its way back from a geometry to the entity that owns it, for later
  // elements as well as for the first.
  EXPECT_EQ(world_render_get_entity(w_, mesh_get_geometry(e, 0, 1)), e.id);
  Out<UUID> attached;
  modifiers_get_attached(e.id, attached);
  EXPECT_EQ(attached.size, 1u);

  // With true the previously active level is hidden as the new one is shown, so the total stays at
  // 2.
  mesh_level_set_active(e, 1, true);
  EXPECT_FALSE(in_set(mesh_get_geometry(e, 0, 0)));
  EXPECT_TRUE(in_set(mesh_get_geometry(e, 1, 0)) && in_set(mesh_get_geometry(e, 1, 1)));
  // Switching to the level that is already active, with hiding asked for, must leave that level
  // shown and placed once.
  mesh_level_set_active(e, 1, true);
  EXPECT_EQ(set_count(), 2u);
  // With false the previous level stays, so levels 0 and 1 are both shown: 2 + 2 = 4.
  mesh_level_set_active(e, 0, false);
  EXPECT_EQ(set_count(), 4u);
  // A level index equal to the count is outside the range for every level operation.
  EXPECT_EQ(mesh_level_get_element_count(e, 2), 0);
  EXPECT_FALSE(mesh_level_get_enabled(e, 2));
  mesh_level_set_enabled(e, 2, true);
  // Here the 2 is an element index, one past the two elements of level 0. The answer is 0, the id
  // for no geometry.
  EXPECT_EQ(mesh_get_geometry(e, 0, 2), 0u);
  EXPECT_EQ(set_count(), 4u);
  // Only the show step of a switch tests the new level: switching to it
  // hides the previous level and makes it active, showing nothing.
  mesh_level_set_active(e, 2, true);
  EXPECT_EQ(mesh_level_get_active(e), 2);
  EXPECT_FALSE(mesh_level_get_enabled(e, 0));
  // Only level 0 was hidden, as the active level. Level 1 is still enabled from the switch that
  // kept it, and its two geometries are the ones left.
  EXPECT_EQ(set_count(), 2u);
  EXPECT_TRUE(in_set(mesh_get_geometry(e, 1, 0)) && in_set(mesh_get_geometry(e, 1, 1)));
  const f32 origin[3] = {0, 0, 5}, down[3] = {0, 0, -1};
  f32 distance = -1;
  // The ray test goes by the active level, not by what is drawn: level 1 is still in the set, but
  // the active index 2 has no boxes to hit.
  EXPECT_FALSE(mesh_obb_intersect_ray(e, origin, down, &distance));
  // From there, hiding the previous level finds nothing to hide.
  mesh_level_set_active(e, 0, true);
  EXPECT_EQ(mesh_level_get_active(e), 0);
  // Level 0 is shown again and level 1 was never hidden, so the total is back at 2 + 2.
  EXPECT_EQ(set_count(), 4u);
  EXPECT_TRUE(mesh_obb_intersect_ray(e, origin, down, &distance));
}

// Fixed values pin the hashes of batch keys and groups, so a change to how they are computed fails
// here. The rest follows two instanced meshes through moves inside one cell and then a move out of
// it.
TEST_F(MeshTest, BatchKeysAndAutoGroupsMatchTheirHashes) {
  EXPECT_EQ(mesh_batch_key(42, 0, 0), 0x409a61124f57855full);
  EXPECT_EQ(mesh_batch_key(42, 1, 3), 0x81a4ee00ee327eadull);
  const float a[3] = {15, -0.5f, 0}, zero[3] = {0, 0, 0}, negative_zero[3] = {-0.0f, 0, 0};
  EXPECT_EQ(mesh_auto_group(a, 10), 0xf957bc65u);
  // 0 and -0 compare equal as floats, yet their groups differ: the hash keeps the sign of a zero.
  EXPECT_NE(mesh_auto_group(zero, 10), mesh_auto_group(negative_zero, 10));

  // An instanced mesh in auto mode takes the group of its cell when it moves.
  add_asset(42, plain_mesh(1, 1));
  // The cell size has to equal the 10 given to mesh_auto_group above, or the group of the moved
  // mesh could not be compared with that value.
  mesh_set_instanced_auto_units(w_, 10);
  const Entity e = mesh(42);
  transform_create(nullptr, e, {0, 0, 0}, {}, {1, 1, 1});
  mesh_set_instanced(e, true, 1);
  // Setting the position does not regroup by itself; the tick below carries the move to the mesh,
  // its group and its instance.
  data().transforms.set_pos_world(e.id, 15, -0.5f, 0, TransformSource::user);
  world_tick(w_, 1.0 / 60);
  EXPECT_EQ(mesh_get_instanced_group(e), 0xf957bc65u);
  inst::Container* c = vx::hash::get(inst::get(data()._meshes.instancer)->geometries, mesh_get_geometry(e, 0, 0), nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->group, 0xf957bc65u);
  EXPECT_EQ(c->key, mesh_batch_key(42, 0, 0));
  // Element 12 of a matrix is its translation in x, so this shows that the instance was moved and
  // not only regrouped.
  EXPECT_EQ(c->matrices[0].m[12], 15.0f);
  // Every update regroups, also into the group the mesh is in already: the
  // moved mesh's instance leaves the container and joins it again last.
  const Entity f = mesh(42);
  transform_create(nullptr, f, {16, -0.5f, 0}, {}, {1, 1, 1});
  mesh_set_instanced(f, true, 1);
  world_tick(w_, 1.0 / 60);
  const u32 ge = mesh_get_geometry(e, 0, 0), gf = mesh_get_geometry(f, 0, 0);
  // At 10 units a cell, x = 15 and x = 16 with the same y and z fall into one cell. The asset,
  // level and element agree as well, so both meshes share a container.
  ASSERT_EQ(vx::hash::get(inst::get(data()._meshes.instancer)->geometries, gf, nullptr), c);
  ASSERT_EQ(c->list.size, 2u);
  EXPECT_EQ(c->list[0], ge);
  EXPECT_EQ(c->list[1], gf);
  // Moving from 15 to 17 stays inside the cell. The container cannot run empty while e leaves and
  // rejoins, as f stays in it, so the test can go on using c.
  data().transforms.set_pos_world(e.id, 17, -0.5f, 0, TransformSource::user);
  world_tick(w_, 1.0 / 60);
  EXPECT_EQ(mesh_get_instanced_group(e), 0xf957bc65u);
  ASSERT_EQ(c->list.size, 2u);
  EXPECT_EQ(c->list[0], gf);
  EXPECT_EQ(c->list[1], ge);
  // The matrices run parallel to the list, so they have to change places together with it: e's 17
  // is now at index 1 and f's 16 at index 0.
  EXPECT_EQ(c->matrices[1].m[12], 17.0f);
  EXPECT_EQ(c->matrices[0].m[12], 16.0f);
  // Another mode keeps the group.
  mesh_set_instanced(e, true, 0);
  // x = 35 lies in another cell, so a mesh still in auto mode would get a new group here.
  data().transforms.set_pos_world(e.id, 35, 0, 0, TransformSource::user);
  world_tick(w_, 1.0 / 60);
  EXPECT_EQ(mesh_get_instanced_group(e), 0xf957bc65u);
}

// Two meshes of one asset end up in one container. The test follows that container while one
// member changes its mode, the first is destroyed and the last leaves it.
TEST_F(MeshTest, InstancingMovesGeometryAndInstancesShareOneDraw) {
  add_asset(id("m"), plain_mesh(1, 1));
  const Entity a = mesh(id("m")), b = mesh(id("m"));
  const u32 ga = mesh_get_geometry(a, 0, 0), gb = mesh_get_geometry(b, 0, 0);
  mesh_set_instanced(a, true, 1);
  mesh_set_instanced(b, true, 1);
  EXPECT_FALSE(in_set(ga));
  EXPECT_TRUE(instanced(ga) && instanced(gb));
  inst::Container* c = vx::hash::get(inst::get(data()._meshes.instancer)->geometries, ga, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->list.size, 2u);
  // A second call with true changes only the mode.
  mesh_set_instanced(a, true, 5);
  // _items gives the record index for an entity, and 0, the placeholder record, for an unknown
  // one. The placeholder's mode is 1, so a failed lookup could not pass for the 5.
  EXPECT_EQ(data()._meshes.records.get(vx::hash::get(data()._meshes._items, a.id, 0u)).instance_mode, 5);
  // A second registration would have made the list 3 long.
  EXPECT_EQ(c->list.size, 2u);
  // The drawn clone reads the buffers of a live member: destroying the first
  // member (whose buffers go with it) points the clone at the survivor's.
  const u32 gb_positions = vexa::render::geometry_get_vertex_buffer(render_, gb, 0);
  mesh_destroy(a);
  EXPECT_EQ(c->list.size, 1u);
  EXPECT_EQ(vexa::render::geometry_get_vertex_buffer(render_, c->geometry, 0), gb_positions);
  EXPECT_TRUE(device_->valid_vertex_buffer(gb_positions));
  // The way back: the geometry leaves the instancer and returns to the render set, because its
  // level is enabled.
  mesh_set_instanced(b, false, 1);
  EXPECT_TRUE(in_set(gb));
  EXPECT_FALSE(instanced(gb));
  // The group of a mesh that is not instanced is only stored.
  mesh_set_instanced_group(b, 9);
  EXPECT_EQ(mesh_get_instanced_group(b), 9u);
  EXPECT_TRUE(in_set(gb));
}

// Disabling takes the shown levels out and enabling puts them back; a load
// places level 0 and an instancing switch moves the enabled levels whatever
// `visible` says, and nothing is ever placed twice.
TEST_F(MeshTest, DisablingHidesShownLevelsWhileLoadsAndInstancingPlaceAnyway) {
  // The shapes differ so that the totals tell the models apart: m has one geometry in each of two
  // levels, n has two in its only level.
  add_asset(id("m"), plain_mesh(2, 1));
  add_asset(id("n"), plain_mesh(1, 2));
  const Entity e = mesh(id("m"));
  const u32 ids[1] = {e.id};
  world_disable_entities(w_, true, ids, 1);
  EXPECT_EQ(set_count(), 0u);
  // Showing a level of a disabled mesh only sets the flag; enabling the mesh
  // again places that level's geometries.
  mesh_level_set_enabled(e, 1, true);
  // The flag has to be kept while the mesh is disabled, since enabling the mesh later reads it to
  // decide what to place.
  EXPECT_TRUE(mesh_level_get_enabled(e, 1));
  EXPECT_EQ(set_count(), 0u);
  world_disable_entities(w_, false, ids, 1);
  // Levels 0 and 1 are both enabled by now, with one geometry each.
  EXPECT_EQ(set_count(), 2u);
  world_disable_entities(w_, true, ids, 1);
  EXPECT_EQ(set_count(), 0u);
  // A new model of a disabled mesh: its level 0 goes into the render set.
  ASSERT_TRUE(mesh_set_asset(e, id("n")));
  const u32 g0 = mesh_get_geometry(e, 0, 0), g1 = mesh_get_geometry(e, 0, 1);
  EXPECT_EQ(set_count(), 2u);
  EXPECT_TRUE(in_set(g0) && in_set(g1));
  // Instancing moves the enabled levels' geometries, disabled or not.
  mesh_set_instanced(e, true, 1);
  EXPECT_TRUE(instanced(g0) && instanced(g1));
  EXPECT_EQ(set_count(), 0u);
  // Enabling must find the geometries in the instancer and leave them there. Placing them in the
  // render set as well would draw them twice.
  world_disable_all(w_, false);
  EXPECT_TRUE(instanced(g0) && instanced(g1));
  EXPECT_EQ(set_count(), 0u);
  world_disable_entities(w_, true, ids, 1);
  EXPECT_FALSE(instanced(g0) || instanced(g1));
  // Disabling has just taken the geometries out of the instancer. The switch still puts them into
  // the render set, because it goes by the level's flag.
  mesh_set_instanced(e, false, 1);
  EXPECT_EQ(set_count(), 2u);
  // Enabling finds them placed and places none twice.
  world_disable_entities(w_, false, ids, 1);
  EXPECT_EQ(set_count(), 2u);
  world_disable_entities(w_, true, ids, 1);
  EXPECT_EQ(set_count(), 0u);
  // Destroying a disabled mesh whose load placed it leaves no dead geometry
  // in the set.
  ASSERT_TRUE(mesh_set_asset(e, id("m")));
  EXPECT_EQ(set_count(), 1u);
  mesh_destroy(e);
  EXPECT_EQ(set_count(), 0u);
}

// Buffers belong to the geometry that uses them and go with it, on a clear as well as on the
// entity's destruction. The identity buffer is the exception: all worlds share it, and it lives as
// long as the last of them.
TEST_F(MeshTest, ReleaseDestroysBuffersWithTheirGeometryAndTheIdentityBufferIsMadeOnce) {
  std::vector<MeshLevelText> levels(1);
  levels[0].elements = {element(), element()};
  levels[0].elements[0].index_type = 1;
  levels[0].elements[0].indices.assign(6, 0);
  levels[0].elements[0].buffers.push_back(MeshBufferText{14, 1, floats({0, 0, 1, 0, 0, 1})});
  add_asset(id("m"), vexa::pack::write_mesh(levels));
  const u32 identity = mesh_identity_buffer(render_);
  const World w2 = create_world(id("w2")), w3 = create_world(id("w3"));
  EXPECT_EQ(mesh_identity_buffer(render_), identity);
  // Taken after the identity buffer and all three worlds exist, so the differences below come from
  // the mesh alone. Slot 12 adds nothing, because the geometries share one buffer there.
  const size_t buffers = live_buffers();
  const u32 geometries = render_->_geo.count();
  const Entity e = mesh(id("m"));
  EXPECT_EQ(live_buffers(), buffers + 4);  // 3 vertex buffers and 1 index buffer
  // Clearing releases the model but leaves the modifier on the entity: the mesh_set_asset further
  // down succeeds, which it would not for an entity without a mesh.
  mesh_clear(e);
  EXPECT_EQ(live_buffers(), buffers);
  EXPECT_EQ(render_->_geo.count(), geometries);
  EXPECT_EQ(mesh_level_get_count(e), 0);
  EXPECT_EQ(mesh_get_source_id(e), 0u);
  ASSERT_TRUE(mesh_set_asset(e, id("m")));
  destroy_entity(e);
  // The mesh and its buffers are looked at only after this step, since destroying an entity is
  // finished by the destruction frame.
  destruction_frame();
  EXPECT_FALSE(mesh_has(e));
  EXPECT_EQ(live_buffers(), buffers);
  EXPECT_EQ(render_->_geo.count(), geometries);
  destroy_world(w2);
  destroy_world(w3);
  EXPECT_TRUE(device_->valid_vertex_buffer(identity));
  // After this w_ names no world, so only the device can still be asked.
  destroy_world(w_);
  // The last world takes it along.
  EXPECT_FALSE(device_->valid_vertex_buffer(identity));
}

// Calls on an entity without a mesh must change nothing, and a second create must not replace or
// duplicate the mesh that is there.
TEST_F(MeshTest, EntitiesWithoutAMeshAndSecondCreatesAreRefused) {
  add_asset(id("m"), plain_mesh(1, 1));
  const Entity none = entity();
  mesh_set_default_material(none, 77);
  mesh_set_instanced(none, true, 3);
  mesh_set_instanced_group(none, 5);
  mesh_set_transform(none, Mat4{});
  EXPECT_EQ(mesh_get_default_material(none), 0u);
  // The placeholder record keeps its creation values.
  const MeshData& placeholder = data()._meshes.records._items[0];
  EXPECT_EQ(placeholder.default_material, 0u);
  EXPECT_EQ(placeholder.instanced, 0u);
  EXPECT_EQ(placeholder.instance_mode, 1);
  EXPECT_EQ(placeholder.instance_group, 0u);
  EXPECT_FALSE(mesh_set_asset(none, id("m")));
  // An unknown asset makes the whole creation fail, and no empty modifier stays on the entity.
  EXPECT_FALSE(mesh_create(none, material_, id("missing")));
  EXPECT_FALSE(mesh_has(none));

  const Entity e = mesh(id("m"));
  const u32 geometries = render_->_geo.count();
  EXPECT_FALSE(mesh_create(e, material_, id("m")));
  // Creating an empty mesh over an existing one must not clear it, so the level count is still 1
  // afterwards.
  mesh_create_empty(e);
  EXPECT_EQ(render_->_geo.count(), geometries);
  EXPECT_EQ(mesh_level_get_count(e), 1);
  Out<UUID> attached;
  modifiers_get_attached(e.id, attached);
  EXPECT_EQ(attached.size, 1u);
}

// Reloading is driven by an event that names an asset id and its type, and both have to match.
// Three meshes tell the cases apart: one plain and one instanced on the reloaded asset, and one on
// another asset.
TEST_F(MeshTest, ReloadSwapsTheModelsOfThatAssetOnly) {
  add_asset(42, plain_mesh(1, 1));
  add_asset(43, plain_mesh(1, 1));
  const Entity a = mesh(42), b = mesh(42), other = mesh(43);
  // Mode 0 differs from the mode 1 expected after the reload, so the test can see that the mode is
  // set anew and not kept.
  mesh_set_instanced(b, true, 0);
  const u32 other_geometry = mesh_get_geometry(other, 0, 0);
  // The asset is exchanged without a word to the meshes. They keep the geometries they have until
  // the event arrives.
  vexa::assets::remove_mesh(42);
  add_asset(42, plain_mesh(1, 3));
  vx::TempAllocator<1024> temp;
  {
    vexa::runtime::Args args(temp);
    args.set_id32(vexa::id32("id"), 42);
    // The id matches but the type does not, so the mesh keeps its single element although the new
    // asset has three.
    args.set_id32(vexa::id32("asset_type"), vexa::id32("image"));
    vexa::runtime::emit(vexa::id32("engine.assets.reload"), args, true);
  }
  EXPECT_EQ(mesh_level_get_element_count(a, 0), 1);
  {
    vexa::runtime::Args args(temp);
    args.set_id32(vexa::id32("id"), 42);
    args.set_string(vexa::id32("asset"), "42");
    args.set_id32(vexa::id32("asset_type"), vexa::id32("mesh"));
    vexa::runtime::emit(vexa::id32("engine.assets.reload"), args, true);
  }
  EXPECT_EQ(mesh_level_get_element_count(a, 0), 3);
  EXPECT_EQ(mesh_level_get_element_count(b, 0), 3);
  EXPECT_EQ(mesh_get_source_id(a), 42u);
  EXPECT_TRUE(in_set(mesh_get_geometry(a, 0, 2)));
  // An instanced mesh stays instanced, in mode 1.
  EXPECT_TRUE(mesh_get_instanced(b));
  EXPECT_TRUE(instanced(mesh_get_geometry(b, 0, 2)));
  EXPECT_EQ(data()._meshes.records.get(vx::hash::get(data()._meshes._items, b.id, 0u)).instance_mode, 1);
  EXPECT_EQ(mesh_get_geometry(other, 0, 0), other_geometry);
  // Three geometries of a and one of other. The three of b are in the instancer and do not count
  // here.
  EXPECT_EQ(set_count(), 4u);
}

// A transform that exists before the mesh is taken over at creation, without a tick; later moves
// arrive with the tick. Both are read back from the geometry.
TEST_F(MeshTest, TransformsReachGeometriesAndTheRayTest) {
  add_asset(id("m"), plain_mesh(1, 1));
  const Entity e = entity();
  transform_create(nullptr, e, {5, 0, 0}, {}, {1, 1, 1});
  ASSERT_TRUE(mesh_create(e, material_, id("m")));
  float m[16];
  vexa::render::geometry_get_world_matrix(render_, mesh_get_geometry(e, 0, 0), m);
  EXPECT_EQ(m[12], 5.0f);
  const float origin[3] = {5, 0, -10}, direction[3] = {0, 0, 1}, miss[3] = {50, 0, -10};
  float distance = 0;
  EXPECT_TRUE(mesh_obb_intersect_ray(e, origin, direction, &distance));
  // The box is centred at z = 0 with a half extent of 0.5, so its near face is at -0.5, and from
  // -10 that is 9.5. The triangle itself lies at z = 0 and would give 10.
  EXPECT_NEAR(distance, 9.5f, 1e-4);
  EXPECT_FALSE(mesh_obb_intersect_ray(e, miss, direction, &distance));
  data().transforms.set_pos_world(e.id, 7, 0, 0, TransformSource::user);
  world_tick(w_, 1.0 / 60);
  vexa::render::geometry_get_world_matrix(render_, mesh_get_geometry(e, 0, 0), m);
  EXPECT_EQ(m[12], 7.0f);
}

// A level that is not drawn while its entity moves follows the entity all the
// same: showing it again, by each of the ways a level comes back, draws its
// instance where the entity is, and the ray test finds it there. Three
// one-triangle meshes at x 0, 10 and 20, the last two instanced, all moved by
// 100 while the middle one's level 0 is not drawn.
TEST_F(MeshTest, ALevelShownAfterAMoveIsDrawnWhereItsEntityIs) {
  add_asset(id("m"), plain_mesh(2, 1));
  // One way to take level 0 out of drawing and to bring it back. The lambdas capture nothing, so
  // they convert to plain function pointers; the world is passed along for the way that needs it.
  struct Way {
    const char* name;
    void (*hide)(const Entity&, World);
    void (*show)(const Entity&, World);
  };
  const Way ways[] = {
      {"level_set_enabled", [](const Entity& e, World) { mesh_level_set_enabled(e, 0, false); },
       [](const Entity& e, World) { mesh_level_set_enabled(e, 0, true); }},
      {"level_set_active", [](const Entity& e, World) { mesh_level_set_active(e, 1, true); },
       [](const Entity& e, World) { mesh_level_set_active(e, 0, true); }},
      {"world_disable_entities",
       [](const Entity& e, World w) {
         const u32 ids[1] = {e.id};
         world_disable_entities(w, true, ids, 1);
       },
       [](const Entity& e, World w) {
         const u32 ids[1] = {e.id};
         world_disable_entities(w, false, ids, 1);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Entity meshes[3];
    for (int i = 0; i < 3; ++i) {
      meshes[i] = entity();
      transform_create(nullptr, meshes[i], {10.0f * (f32)i, 0, 0}, {}, {1, 1, 1});
      ASSERT_TRUE(mesh_create(meshes[i], material_, id("m")));
      // The first mesh stays in the render set and the other two share a container, so the hidden
      // one has a neighbour whose instance must not be mistaken for its own.
      if (i > 0) mesh_set_instanced(meshes[i], true, 0);
    }
    const Entity b = meshes[1];
    way.hide(b, w_);
    for (int i = 0; i < 3; ++i)
      data().transforms.set_pos_world(meshes[i].id, 10.0f * (f32)i + 100, 0, 0, TransformSource::user);
    world_tick(w_, 1.0 / 60);
    way.show(b, w_);
    const u32 g = mesh_get_geometry(b, 0, 0);
    ASSERT_TRUE(instanced(g));
    const inst::Container* c = vx::hash::get(inst::get(data()._meshes.instancer)->geometries, g, nullptr);
    ASSERT_NE(c, nullptr);
    // An instance's place in the container can change when members leave and rejoin. The matrix is
    // therefore found through the geometry's item, which holds the current index.
    const u32 item = vx::hash::get(c->items_by_geometry, g, 0u);
    EXPECT_EQ(c->matrices[c->items.get(item).index].m[12], 110.0f);
    const float at_new[3] = {110, 0, -10}, at_old[3] = {10, 0, -10}, direction[3] = {0, 0, 1};
    float distance = 0;
    // The ray test must use the moved box too: it hits at x = 110 and no longer at the old x = 10.
    EXPECT_TRUE(mesh_obb_intersect_ray(b, at_new, direction, &distance));
    EXPECT_FALSE(mesh_obb_intersect_ray(b, at_old, direction, &distance));
    // The hidden level 1 of every mesh follows its entity too.
    for (int i = 0; i < 3; ++i) {
      float m[16];
      vexa::render::geometry_get_world_matrix(render_, mesh_get_geometry(meshes[i], 1, 0), m);
      EXPECT_EQ(m[12], 10.0f * (f32)i + 100) << i;
    }
    // Each way starts without meshes from the one before, whose instances would otherwise share
    // the container.
    for (const Entity& e : meshes) mesh_destroy(e);
  }
}

// --- glTF ------------------------------------------------------------------------------

TEST_F(MeshTest, GltfFilesPackIntoMeshesThatLoadIntoGeometries) {
  vexa::test::TempFolder folder("mesh-gltf");
  vexa::test::GltfQuad quad;
  // An offset of 10 in x makes it visible whether the node's translation reached the positions and
  // the box.
  quad.offset[0] = 10;
  const std::vector<uint8_t> bin = vexa::test::gltf_quad_buffer(quad);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the packer opens it.
  std::ofstream(folder.file("quad.bin"), std::ios::binary).write((const char*)bin.data(), (std::streamsize)bin.size());
  const std::string json = vexa::test::gltf_quad_json(quad, "quad.bin");
  struct Case {
    const char* what;
    Bytes file;
    bool binary;
  };
  const std::vector<uint8_t> glb = vexa::test::gltf_quad_glb(quad);
  const std::vector<Case> cases = {{"gltf", Bytes(json.begin(), json.end()), false}, {"glb", Bytes(glb.begin(), glb.end()), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes mesh_bytes;
    std::string error;
    // The folder is where the buffer named in the JSON is looked up; on failure the reason is
    // printed with the assertion.
    ASSERT_TRUE(vexa::pack::gltf_to_mesh(c.file, c.binary, folder.path().string(), mesh_bytes, error)) << error;
    const ID32 asset = id(c.what);
    add_asset(asset, mesh_bytes);
    const Entity e = mesh(asset);
    ASSERT_EQ(mesh_level_get_count(e), 1);
    ASSERT_EQ(mesh_level_get_element_count(e, 0), 1);
    const u32 g = mesh_get_geometry(e, 0, 0);
    const vexa::render::Geometry* geometry = vexa::render::get_geometry(render_, g);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->primitive, 3);
    EXPECT_EQ(geometry->index_type, 1);
    EXPECT_EQ(geometry->count, 6u);
    EXPECT_EQ(geometry->material, material_);
    EXPECT_TRUE(in_set(g));
    float box[6];
    vexa::render::geometry_get_aabb(render_, g, box);
    // The box is its centre followed by its half extents: x runs from 10 to 12, giving 11 and 1, y
    // from 0 to 1, giving 0.5 and 0.5, and z is flat.
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{11, 0.5f, 0, 1, 0.5f, 0}));
    // Positions moved by the node's translation; normals and uvs in slots 1 and 2.
    std::vector<float> positions(12);
    device_->vertex_buffer_get_data(vexa::render::geometry_get_vertex_buffer(render_, g, 0), positions.data(), 48, 0);
    EXPECT_EQ(positions, (std::vector<float>{10, 0, 0, 12, 0, 0, 12, 1, 0, 10, 1, 0}));
    // Four vertices: 12 bytes each make 48 for the normals, and 8 bytes each make 32 for the uvs.
    EXPECT_EQ(device_->vertex_buffers[vexa::render::geometry_get_vertex_buffer(render_, g, 1)], 48u);
    EXPECT_EQ(device_->vertex_buffers[vexa::render::geometry_get_vertex_buffer(render_, g, 2)], 32u);
    std::vector<uint16_t> indices(6);
    // The size is asserted first, because the copy below reads 12 bytes whatever the buffer holds.
    ASSERT_EQ(device_->index_data[geometry->index_buffer].size(), 12u);
    std::memcpy(indices.data(), device_->index_data[geometry->index_buffer].data(), 12);
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 2}));
  }
}

// A glTF file of one primitive drawn from `vertices` (x, y pairs at z 0,
// each with the uv (x / 2, y)), optionally through 16-bit `indices`, under a
// node of the given scale; its buffer is written beside it.
std::string gltf_primitive_json(const std::vector<float>& vertices, const std::vector<uint16_t>& indices, int mode,
                                const char* scale, const std::string& folder) {
  const size_t n = vertices.size() / 2;
  std::vector<uint8_t> bin;
  auto put = [&](const void* p, size_t size) { bin.insert(bin.end(), (const uint8_t*)p, (const uint8_t*)p + size); };
  // The buffer holds all positions, then all uvs, then the indices, at offsets 0, 12n and 20n.
  // With four vertices that is 0, 48 and 80; the views in the JSON repeat these sums, so the order
  // here must not change alone.
  for (size_t i = 0; i < n; ++i) {
    const float xyz[3] = {vertices[2 * i], vertices[2 * i + 1], 0};
    put(xyz, sizeof xyz);
  }
  for (size_t i = 0; i < n; ++i) {
    const float uv[2] = {vertices[2 * i] / 2, vertices[2 * i + 1]};
    put(uv, sizeof uv);
  }
  // Without indices this adds nothing, and the JSON then leaves out the third accessor, its view
  // and the primitive's reference to it.
  put(indices.data(), indices.size() * 2);
  while (bin.size() % 4) bin.push_back(0);
  // The name is fixed, so a second call in the same folder overwrites the buffer. The JSON of one
  // call has to be packed before the next call is made.
  std::ofstream(folder + "/prim.bin", std::ios::binary).write((const char*)bin.data(), (std::streamsize)bin.size());
  const std::string nv = std::to_string(n);
  // Component type 5126 is a 32-bit float and 5123 an unsigned 16-bit integer in glTF, matching
  // the sizes written above. Byte lengths of the views leave out the padding; the buffer's own
  // length includes it.
  std::string json = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                     "\"nodes\":[{\"mesh\":0,\"scale\":" + std::string(scale) + "}],"
                     "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":1}," +
                     (indices.empty() ? std::string() : std::string("\"indices\":2,")) +
                     "\"mode\":" + std::to_string(mode) + "}]}],"
                     "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + nv + ",\"type\":\"VEC3\"},"
                     "{\"bufferView\":1,\"componentType\":5126,\"count\":" + nv + ",\"type\":\"VEC2\"}" +
                     (indices.empty() ? std::string()
                                      : ",{\"bufferView\":2,\"componentType\":5123,\"count\":" +
                                            std::to_string(indices.size()) + ",\"type\":\"SCALAR\"}") +
                     "],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(n * 12) +
                     "},{\"buffer\":0,\"byteOffset\":" + std::to_string(n * 12) + ",\"byteLength\":" +
                     std::to_string(n * 8) + "}" +
                     (indices.empty() ? std::string()
                                      : ",{\"buffer\":0,\"byteOffset\":" + std::to_string(n * 20) +
                                            ",\"byteLength\":" + std::to_string(indices.size() * 2) + "}") +
                     "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + ",\"uri\":\"prim.bin\"}]}";
  return json;
}

// A mirroring node (scale -1 in x) keeps every triangle facing the way it
// faced in the file, for triangle lists and strips, drawn in order or
// through indices; each vertex keeps its own attributes.
TEST_F(MeshTest, GltfMirroredTrianglesKeepTheirWinding) {
  vexa::test::TempFolder folder("mesh-mirror");
  // Two triangles, counter-clockwise in the file: (0,0) (2,0) (0,1) and
  // (0,1) (2,0) (2,1).
  const std::vector<float> list = {0, 0, 2, 0, 0, 1, 0, 1, 2, 0, 2, 1};
  // As a strip these four corners give the triangles 0 1 2 and 2 1 3, the same two as in the list,
  // so every case can expect two triangles.
  const std::vector<float> strip = {0, 0, 2, 0, 0, 1, 2, 1};
  struct Case {
    const char* what;
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    int mode;  // 4 triangles, 5 strip
    const char* scale;
  } cases[] = {
      {"list in order, mirrored", list, {}, 4, "[-1,1,1]"},
      {"strip in order, mirrored", strip, {}, 5, "[-1,1,1]"},
      {"list by index, mirrored", strip, {0, 1, 2, 2, 1, 3}, 4, "[-1,1,1]"},
      {"strip by index, mirrored", strip, {0, 1, 2, 3}, 5, "[-1,1,1]"},
      {"list in order, mirrored twice", list, {}, 4, "[-1,-1,1]"},
      {"strip in order, not mirrored", strip, {}, 5, "[1,1,1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string json = gltf_primitive_json(c.vertices, c.indices, c.mode, c.scale, folder.path().string());
    Bytes mesh_bytes;
    std::string error;
    ASSERT_TRUE(vexa::pack::gltf_to_mesh(Bytes(json.begin(), json.end()), false, folder.path().string(), mesh_bytes,
                                         error))
        << error;
    const ID32 asset = id(c.what);
    add_asset(asset, mesh_bytes);
    const u32 g = mesh_get_geometry(mesh(asset), 0, 0);
    const vexa::render::Geometry* geometry = vexa::render::get_geometry(render_, g);
    ASSERT_NE(geometry, nullptr);
    const u32 vb = vexa::render::geometry_get_vertex_buffer(render_, g, 0);
    const u32 uvb = vexa::render::geometry_get_vertex_buffer(render_, g, 2);
    // The count comes from the buffer, at 12 bytes a position, and not from the file, so the
    // import is free to reorder or repeat vertices.
    const u32 vertex_count = device_->vertex_buffers[vb] / 12;
    std::vector<float> pos(vertex_count * 3), uv(vertex_count * 2);
    device_->vertex_buffer_get_data(vb, pos.data(), vertex_count * 12, 0);
    device_->vertex_buffer_get_data(uvb, uv.data(), vertex_count * 8, 0);
    // Each vertex still carries its own uv (the node scales x by sx, y by sy).
    const float sx = c.scale[1] == '-' ? -1.0f : 1.0f;
    // Looks for a minus after a comma, which finds the y mirror in the scales used here. A
    // mirrored z would match as well, so such a case would need another test.
    const float sy = std::string(c.scale).find(",-1") != std::string::npos ? -1.0f : 1.0f;
    for (u32 v = 0; v < vertex_count; ++v) {
      // The file's uv is (x / 2, y) before scaling, and multiplying by the sign once more undoes
      // the mirror. The corner (2, 1) lands at x = -2 and must still have u = -2 * -1 / 2 = 1.
      EXPECT_EQ(uv[v * 2], pos[v * 3] * sx / 2) << v;
      EXPECT_EQ(uv[v * 2 + 1], pos[v * 3 + 1] * sy) << v;
    }
    // The drawn corner order, then every triangle's facing.
    std::vector<u32> order;
    if (c.indices.empty()) {
      // Without indices the vertices are drawn in the order in which they are stored.
      for (u32 i = 0; i < geometry->count; ++i) order.push_back(i);
    } else {
      std::vector<uint16_t> idx(geometry->count);
      ASSERT_EQ(device_->index_data[geometry->index_buffer].size(), geometry->count * 2u);
      std::memcpy(idx.data(), device_->index_data[geometry->index_buffer].data(), geometry->count * 2u);
      order.assign(idx.begin(), idx.end());
    }
    std::vector<std::array<u32, 3>> triangles;
    if (geometry->primitive == 3) {
      for (size_t i = 0; i + 2 < order.size(); i += 3) triangles.push_back({order[i], order[i + 1], order[i + 2]});
    } else {
      ASSERT_EQ(geometry->primitive, 4);
      // Every vertex from the third on closes a triangle, and in odd ones the first two corners
      // change places, as strips are drawn. The order 0 1 2 3 gives 0 1 2 and then 2 1 3.
      for (size_t i = 0; i + 2 < order.size(); ++i)
        triangles.push_back(i % 2 ? std::array<u32, 3>{order[i + 1], order[i], order[i + 2]}
                                  : std::array<u32, 3>{order[i], order[i + 1], order[i + 2]});
    }
    // The node's mirrors change the facing of what the file drew once per
    // mirrored axis; the import turns it back.
    int facing = 0;
    for (const auto& t : triangles) {
      const float* a = &pos[t[0] * 3];
      const float* b = &pos[t[1] * 3];
      const float* d = &pos[t[2] * 3];
      // Twice the signed area in the xy plane, positive for counter-clockwise. Mirrored, (0,0)
      // (-2,0) (0,1) gives -2 * 1 = -2; with two corners exchanged it is 2.
      const float area = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
      // A strip can be turned by drawing its first vertex twice: 0 0 1 2 3 gives one triangle
      // without area, then 1 0 2 and 1 2 3. Such a triangle has no facing and is not counted.
      if (area == 0) continue;  // a degenerate joint
      EXPECT_GT(area, 0.0f);
      ++facing;
    }
    // The number has to be checked too, since a triangle that was lost or flattened would
    // otherwise be skipped unnoticed.
    EXPECT_EQ(facing, 2);
  }
}

// Each refusal must return false, leave the output empty and give a message that contains the
// expected word, so a file refused for some other reason does not pass.
TEST_F(MeshTest, GltfFilesThatCannotBeReadAreRefusedWithTheReason) {
  vexa::test::TempFolder folder("mesh-gltf");
  std::filesystem::create_directories(folder.path() / "game");
  const vexa::test::GltfQuad plain;
  const std::vector<uint8_t> bin = vexa::test::gltf_quad_buffer(plain);
  // A complete, readable buffer one folder above the one given to the packer. Its refusal can then
  // only come from where it lies, not from a missing or short file.
  std::ofstream(folder.file("secret.bin"), std::ios::binary).write((const char*)bin.data(), (std::streamsize)bin.size());
  std::ofstream(folder.file("game/quad.bin"), std::ios::binary).write((const char*)bin.data(), (std::streamsize)bin.size());
  vexa::test::GltfQuad fan, far_index, draco;
  // Mode 6 is a triangle fan in glTF.
  fan.mode = 6;
  // The quad's four vertices are numbered 0 to 3, so 4 is the first index beyond them.
  far_index.last_index = 4;
  draco.extra_top_level = "\"extensionsRequired\":[\"KHR_draco_mesh_compression\"],\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],";
  struct Case {
    const char* what;
    std::string json;
    const char* reason;
  };
  const std::string outside = (folder.path() / "secret.bin").string();
  const std::vector<Case> cases = {
      {"a buffer beside the game folder", vexa::test::gltf_quad_json(plain, "../secret.bin"), "outside"},
      {"a buffer by absolute path", vexa::test::gltf_quad_json(plain, outside), "secret.bin"},
      {"a triangle fan", vexa::test::gltf_quad_json(fan, "quad.bin"), "fan"},
      {"an index beyond the vertices", "", "index names a vertex"},
      {"a required extension", vexa::test::gltf_quad_json(draco, "quad.bin"), "extension"},
      {"not glTF", "{\"hello\":1}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file, out;
    std::string error;
    // This case is picked out by its label, and its JSON in the table is empty because it is
    // packed from a binary file instead. The label has to be the same in both places.
    if (std::string(c.what) == "an index beyond the vertices") {
      const std::vector<uint8_t> glb = vexa::test::gltf_quad_glb(far_index);
      file.assign(glb.begin(), glb.end());
      EXPECT_FALSE(vexa::pack::gltf_to_mesh(file, true, (folder.path() / "game").string(), out, error));
    } else {
      file.assign(c.json.begin(), c.json.end());
      EXPECT_FALSE(vexa::pack::gltf_to_mesh(file, false, (folder.path() / "game").string(), out, error));
    }
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // Searching for an empty reason succeeds in any string, so for the last case this line is what
    // demands a message.
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace world_test

// The instancer: grouping into containers by group, source key and material,
// swap-remove of members, regrouping, bounds over the members' world boxes,
// uploads of instance matrices on refresh, the deferred refresh through the
// tick queue, and drawing a container as one instanced draw.

#include "render/vexa.instancer.h"
#include "tests/render/draw_fixture.h"
#include "vexa.runtime.tick.h"

namespace render_test {
namespace {

using namespace vexa::render;
namespace inst = vexa::render::instancer;

// Gives each test a ready renderer, two materials on the same basis and one instancer. The second
// material is a clone of the first, so two members can differ by material handle alone. The tests
// add members, look at the resulting container through container_of, and compare the device calls
// that a refresh leaves behind.
class InstancerTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    start_ready();
    define_basis("basis");
    material_ = create_material(render_, id("basis"));
    other_material_ = material_clone(render_, material_);
    instancer_ = inst::create();
    ASSERT_NE(instancer_, 0u);
  }
  // Makes a triangle at x whose local box is centred on the origin with half-size 1, so its world
  // box runs from x - 1 to x + 1 and the expected bounds can be worked out by hand. A material of
  // 0 selects material_.
  u32 member(float x, u32 material = 0) {
    const float at[3] = {x, 0, 0};
    const u32 g = triangle(material ? material : material_, at);
    const float c[3] = {0, 0, 0}, e[3] = {1, 1, 1};
    geometry_set_aabb(render_, g, c, e);
    return g;
  }
  // Returns null for a geometry that is not a member, which the removal test relies on.
  inst::Container* container_of(u32 g) {
    return vx::hash::get(inst::get(instancer_)->geometries, g, nullptr);
  }
  std::vector<u32> list(const inst::Container* c) { return std::vector<u32>(c->list.data, c->list.data + c->list.size); }
  // Picks the buffer replacements, in call order, out of all calls the device has recorded. Tests
  // that count only later uploads clear device_->calls first.
  std::vector<std::string> uploads() const {
    std::vector<std::string> out;
    for (const auto& c : device_->calls)
      if (c.rfind("vertex_buffer_replace", 0) == 0) out.push_back(c);
    return out;
  }
  u32 material_ = 0, other_material_ = 0, instancer_ = 0;
};

TEST_F(InstancerTest, SameGroupKeyAndMaterialShareOneContainer) {
  const u32 a = member(0), b = member(10);
  inst::add(instancer_, a, 77, 1);
  inst::add(instancer_, b, 77, 1);
  inst::add(instancer_, a, 77, 1);  // already a member
  inst::Container* c = container_of(a);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(container_of(b), c);
  EXPECT_EQ(list(c), (std::vector<u32>{a, b}));
  const Geometry* clone = get_geometry(render_, c->geometry);
  EXPECT_EQ(clone->instance_count, 2u);
  EXPECT_EQ(clone->instanced, 1u);
  EXPECT_EQ(geometry_get_vertex_buffer(render_, c->geometry, 12), c->buffer);
  // 64 bytes is 16 floats, room for one matrix although two members are in. The adds leave the
  // device buffer alone; the refresh replaces it with the full data.
  EXPECT_EQ(device_->vertex_buffers[c->buffer], 64u);  // made with one identity matrix
  EXPECT_EQ(clone->world[12], 0.0f);                    // the clone stays at the identity
  EXPECT_EQ(c->key_hash, inst::key_hash(77, material_));
  // Bounds: unit boxes at x = 0 and x = 10.
  EXPECT_EQ(clone->aabb_center[0], 5.0f);
  // The boxes span -1 to 1 and 9 to 11, so the union is -1 to 11: centre 5, half-size 6.
  EXPECT_EQ(clone->aabb_extents[0], 6.0f);
  EXPECT_EQ(clone->aabb_extents[1], 1.0f);
  // Marked by both adds: two 128-byte uploads on refresh, each holding both world matrices.
  inst::refresh(instancer_);
  const std::string upload = "vertex_buffer_replace " + std::to_string(c->buffer) + " 128";
  EXPECT_EQ(uploads(), (std::vector<std::string>{upload, upload}));
  float second[16];
  // The second member's matrix starts at byte 64, after the first one's 16 floats. Its element 12
  // is the x translation.
  std::memcpy(second, device_->vertex_data[c->buffer].data() + 64, 64);
  EXPECT_EQ(second[12], 10.0f);
  EXPECT_EQ(inst::get(instancer_)->dirty.size, 0u);
  EXPECT_EQ(c->dirty, 0u);
}

TEST_F(InstancerTest, OtherMaterialKeyOrGroupGivesOtherContainers) {
  const u32 a = member(0), b = member(1, other_material_), c = member(2), d = member(3);
  inst::add(instancer_, a, 1, 1);
  inst::add(instancer_, b, 1, 1);
  inst::add(instancer_, c, 2, 1);
  inst::add(instancer_, d, 1, 2);
  EXPECT_NE(container_of(a), container_of(b));
  EXPECT_NE(container_of(a), container_of(c));
  EXPECT_NE(container_of(a), container_of(d));
  // Members a, b and c are all in group 1 and differ by material or key, while d differs from a by
  // group alone. That makes four containers in two groups.
  EXPECT_EQ(vx::hash::size(inst::get(instancer_)->groups), 2u);
  // Each group's set is a child of the instancer's set: four clones are gathered.
  vx::Array<u32> all(vx::memory::default_allocator());
  set_get_geometry(render_, inst::get_set(instancer_), all);
  EXPECT_EQ(all.size, 4u);
}

TEST_F(InstancerTest, RemoveMovesTheLastMemberIntoThePlace) {
  const u32 a = member(0), b = member(1), c = member(2);
  for (u32 g : {a, b, c}) inst::add(instancer_, g, 5, 0);
  inst::Container* k = container_of(a);
  inst::remove(instancer_, a);
  // The list a, b, c becomes c, b: the last member fills the hole, so removal does not keep the
  // order of adding.
  EXPECT_EQ(list(k), (std::vector<u32>{c, b}));
  // The matrix has to move along with the member, or slot 0 would still draw a's position.
  EXPECT_EQ(k->matrices[0].m[12], 2.0f);
  EXPECT_EQ(get_geometry(render_, k->geometry)->instance_count, 2u);
  EXPECT_EQ(container_of(a), nullptr);
  // The moved member's item follows it: moving it now changes slot 0.
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1};
  inst::set_transform(instancer_, c, m);
  EXPECT_EQ(k->matrices[0].m[12], 7.0f);
  EXPECT_EQ(get_geometry(render_, c)->world[12], 7.0f);
  inst::remove(instancer_, a);  // not a member: nothing happens
  EXPECT_EQ(k->list.size, 2u);
}

TEST_F(InstancerTest, EmptyContainerStaysAndIsReused) {
  const u32 a = member(0), b = member(4);
  inst::add(instancer_, a, 9, 0);
  inst::Container* k = container_of(a);
  const u32 clone = k->geometry;
  inst::remove(instancer_, a);
  EXPECT_EQ(get_geometry(render_, clone)->instance_count, 0u);
  float box[6];
  geometry_get_aabb(render_, clone, box);
  for (float f : box) EXPECT_EQ(f, 0.0f);
  // An empty container is not uploaded and keeps its dirty flag.
  device_->calls.clear();
  inst::refresh(instancer_);
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(k->dirty, 1u);
  // Group, key and material match those of the emptied container, so the lookup finds it again and
  // no second clone is made.
  inst::add(instancer_, b, 9, 0);
  EXPECT_EQ(container_of(b), k);
  EXPECT_EQ(k->geometry, clone);
}

TEST_F(InstancerTest, SetGroupKeepsKeyAndMaterial) {
  const u32 a = member(0), b = member(1);
  inst::add(instancer_, a, 3, 1);
  inst::add(instancer_, b, 3, 2);
  // Only the group differed between a's container and b's, so after the move both members share
  // b's container.
  inst::set_group(instancer_, a, 2);
  EXPECT_EQ(container_of(a), container_of(b));
  EXPECT_EQ(container_of(a)->key, 3u);
  EXPECT_EQ(container_of(a)->material, material_);
  EXPECT_EQ(container_of(a)->group, 2u);
}

TEST_F(InstancerTest, AContainerMarkedTwiceIsUploadedTwice) {
  const u32 a = member(0);
  inst::add(instancer_, a, 1, 0);
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  // The add has already marked the container, so this second mark puts it in the dirty list again.
  inst::set_transform(instancer_, a, m);
  device_->calls.clear();
  inst::refresh(instancer_);
  EXPECT_EQ(uploads().size(), 2u);
  inst::refresh(instancer_);
  // The calls were not cleared in between, so a count still at 2 shows that the second refresh had
  // nothing left to upload.
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(InstancerTest, ContainerDrawsOnceWithAllInstances) {
  for (int i = 0; i < 5; ++i) inst::add(instancer_, member((float)i), 1, 0);
  submit_now(render_, inst::get_set(instancer_), render_path("default"), screen_view());
  ASSERT_EQ(device_->count(CommandKind::draw), 1u);
  // The five members reach the device as the instance count of the container's single clone.
  EXPECT_EQ(of(CommandKind::draw)[0]->as<DrawPayload>().instances, 5u);
}

TEST_F(InstancerTest, StaleHandlesAreLogged) {
  inst::add(instancer_, 424242, 1, 0);
  EXPECT_TRUE(logged("invalid geometry"));
  const u32 gone = inst::create();
  inst::destroy(gone);
  // Clears the earlier lines so that the check below can only match messages logged from here on.
  log_lines().clear();
  inst::add(gone, member(0), 1, 0);
  inst::refresh(gone);
  EXPECT_EQ(inst::get_set(gone), 0u);
  EXPECT_TRUE(logged("invalid instancer"));
}

TEST_F(InstancerTest, DestroyReleasesSetsClonesAndBuffers) {
  const u32 a = member(0), b = member(1, other_material_);
  inst::add(instancer_, a, 1, 0);
  inst::add(instancer_, b, 1, 3);
  const u32 set = inst::get_set(instancer_);
  // The handles must be read before the destroy, because container_of looks them up through the
  // instancer.
  const u32 clone = container_of(a)->geometry, buffer = container_of(a)->buffer;
  inst::destroy(instancer_);
  EXPECT_FALSE(valid_set(render_, set));
  EXPECT_FALSE(valid_geometry(render_, clone));
  EXPECT_EQ(device_->vertex_buffers.count(buffer), 0u);
  EXPECT_TRUE(valid_geometry(render_, a));  // members belong to their callers
  EXPECT_EQ(render_->_sets.count(), 1u);    // the default set
}

// Adds a running tick queue to the fixture. It starts after the instancer is made and is torn down
// before the base fixture.
class InstancerTickTest : public InstancerTest {
 protected:
  void SetUp() override {
    InstancerTest::SetUp();
    vexa::runtime::init_ticks();
  }
  void TearDown() override {
    vexa::runtime::destroy_ticks();
    InstancerTest::TearDown();
  }
};

TEST_F(InstancerTickTest, RefreshIsDeferredToTheTickQueueOncePending) {
  const u32 second = inst::create();
  const u32 a = member(0), b = member(1);
  inst::add(instancer_, a, 1, 0);
  EXPECT_TRUE(inst::refresh_pending());
  inst::add(second, b, 1, 0);  // a refresh is pending: nothing more is queued
  device_->calls.clear();
  vexa::runtime::run_sections(0);
  EXPECT_FALSE(inst::refresh_pending());
  EXPECT_EQ(uploads().size(), 1u);  // the first instancer only
  EXPECT_EQ(inst::get(second)->dirty.size, 1u);
  // A refresh queued for an instancer destroyed before it runs does nothing.
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  inst::remove(second, b);
  inst::add(second, b, 2, 0);
  inst::destroy(second);
  // The refresh pending here belongs to the destroyed instancer, so this change marks its
  // container but queues nothing for instancer_. That is why the next run uploads nothing.
  inst::set_transform(instancer_, a, m);
  device_->calls.clear();
  vexa::runtime::run_sections(0);
  EXPECT_TRUE(uploads().empty());
}

TEST_F(InstancerTest, MovesMakeTheBoxAgainOnceAtTheRefresh) {
  const u32 a = member(0), b = member(10);
  inst::add(instancer_, a, 4, 0);
  inst::add(instancer_, b, 4, 0);
  inst::Container* c = container_of(a);
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 20, 0, 0, 1};
  inst::set_transform(instancer_, b, m);
  // A move only flags the box as stale; the refresh computes it from the members.
  EXPECT_EQ(c->bounds_stale, 1u);
  inst::refresh(instancer_);
  EXPECT_EQ(c->bounds_stale, 0u);
  const Geometry* clone = get_geometry(render_, c->geometry);
  // Unit boxes at x = 0 and x = 20.
  EXPECT_EQ(clone->aabb_center[0], 10.0f);
  // The union runs from -1 to 21, which gives centre 10 and half-size 11.
  EXPECT_EQ(clone->aabb_extents[0], 11.0f);
  EXPECT_EQ(clone->aabb_extents[1], 1.0f);
}

TEST_F(InstancerTest, AddsGrowTheBoxAndRemovalsShrinkItAtTheRefresh) {
  const u32 a = member(0), b = member(10), c3 = member(-4);
  inst::add(instancer_, a, 4, 0);
  inst::add(instancer_, b, 4, 0);
  inst::add(instancer_, c3, 4, 0);
  inst::Container* c = container_of(a);
  const Geometry* clone = get_geometry(render_, c->geometry);
  // Unit boxes at x = -4, 0 and 10.
  EXPECT_EQ(clone->aabb_center[0], 3.0f);
  // The union runs from -5 to 11, and the adds have already widened the box without a refresh.
  EXPECT_EQ(clone->aabb_extents[0], 8.0f);
  inst::remove(instancer_, b);
  EXPECT_EQ(clone->aabb_extents[0], 8.0f);  // still covers the members
  inst::refresh(instancer_);
  EXPECT_EQ(clone->aabb_center[0], -2.0f);
  // Without b the union is -5 to 1, so the centre is -2 and the half-size 3.
  EXPECT_EQ(clone->aabb_extents[0], 3.0f);
}

}  // namespace
}  // namespace render_test

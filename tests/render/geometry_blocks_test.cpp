// Where geometry records and their quad copies live: the block pool hands out
// blocks in creation order and reuses released ones; geometries made,
// destroyed and made again in any order keep their own world matrices and
// quad copies; and draw_set still hands each geometry to exactly the layers
// that draw it when it remembers the layers of a basis between geometries.

#include <algorithm>
#include <map>
#include <random>

#include "tests/render/draw_fixture.h"

#include "render/vexa.render.blocks.h"

namespace render_test {
namespace {

using namespace vexa::render;

TEST(BlockPoolTest, BlocksComeInOrderAndReleasedOnesFirst) {
  vx::Allocator& backing = vx::memory::default_allocator();
  const u32 before = backing.total_allocated();
  {
    BlockPool pool(backing);
    std::vector<u8*> blocks;
    for (int i = 0; i < 200; ++i) {
      auto* p = static_cast<u8*>(pool.allocate(200, 16, __FILE__, "test", __LINE__));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % BlockPool::kBlockAlign, 0u);
      EXPECT_TRUE(pool.owns(p));
      std::memset(p, i & 0xFF, BlockPool::kBlockBytes);
      blocks.push_back(p);
    }
    EXPECT_EQ(pool.live(), 200u);
    EXPECT_EQ(pool.total_allocated(), 200u * BlockPool::kBlockBytes);
    // Within a chunk, each block follows the one before.
    for (int i = 1; i < 64; ++i) EXPECT_EQ(blocks[i], blocks[i - 1] + BlockPool::kBlockBytes) << i;
    // No block overlaps another: each still holds what was written into it.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(blocks[i][BlockPool::kBlockBytes - 1], (u8)(i & 0xFF)) << i;
    EXPECT_EQ(pool.allocated_size(blocks[5]), BlockPool::kBlockBytes);
    EXPECT_EQ(pool.usable_size(blocks[5]), BlockPool::kBlockBytes);
    // Released blocks come back, the last released first.
    pool.deallocate(blocks[7]);
    pool.deallocate(blocks[150]);
    EXPECT_EQ(pool.live(), 198u);
    EXPECT_EQ(pool.allocate(8, 8, __FILE__, "test", __LINE__), blocks[150]);
    EXPECT_EQ(pool.allocate(8, 8, __FILE__, "test", __LINE__), blocks[7]);
    pool.deallocate(nullptr);
    EXPECT_EQ(pool.live(), 200u);
  }
  // Destroying the pool gave every chunk back.
  EXPECT_EQ(backing.total_allocated(), before);
}

TEST(BlockPoolTest, LargerOrStricterRequestsGoToTheBackingAllocator) {
  vx::Allocator& backing = vx::memory::default_allocator();
  const u32 before = backing.total_allocated();
  {
    BlockPool pool(backing);
    struct Case {
      const char* what;
      u32 size, align;
      bool block;
    };
    const Case cases[] = {
        {"one byte", 1, 1, true},
        {"a whole block", BlockPool::kBlockBytes, BlockPool::kBlockAlign, true},
        {"one byte more than a block", BlockPool::kBlockBytes + 1, 8, false},
        {"a stricter alignment", 16, 2 * BlockPool::kBlockAlign, false},
    };
    for (const Case& c : cases) {
      void* p = pool.allocate(c.size, c.align, __FILE__, "test", __LINE__);
      ASSERT_NE(p, nullptr) << c.what;
      EXPECT_EQ((uintptr_t)p % c.align, 0u) << c.what;
      EXPECT_EQ(pool.owns(p), c.block) << c.what;
      EXPECT_EQ(pool.live(), c.block ? 1u : 0u) << c.what;
      if (!c.block) { EXPECT_GE(pool.usable_size(p), c.size) << c.what; }
      pool.deallocate(p);
      EXPECT_EQ(pool.live(), 0u) << c.what;
    }
  }
  // Everything the backing allocator served was handed back to it.
  EXPECT_EQ(backing.total_allocated(), before);
}

class GeometryBlocksTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    start_ready();
    define_basis("basis");
    material_ = create_material(render_, id("basis"));
    ASSERT_NE(material_, 0u);
  }
  // A geometry whose world matrix and quad copy are told apart by `key`.
  u32 make(u32 key) {
    const u32 g = create_geometry(render_, 3, material_, 6);
    EXPECT_NE(g, 0u);
    geometry_set_world_matrix(render_, g, matrix(key).data());
    const std::vector<f32> q = quad(key);
    geometry_set_quad_stream(render_, g, 0, q.data(), 24);
    geometry_set_quad_stream(render_, g, 1, q.data() + 24, 24);
    geometry_set_quad_stream(render_, g, 2, q.data() + 48, 12);
    return g;
  }
  static std::vector<f32> matrix(u32 key) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, (f32)key, (f32)key * 0.5f, -(f32)key, 1};
  }
  static std::vector<f32> quad(u32 key) {
    std::vector<f32> q(60);
    for (u32 i = 0; i < 60; ++i) q[i] = (f32)key * 100.0f + (f32)i;
    return q;
  }
  // Every live geometry of `live` still holds its own matrix and quad copy.
  void expect_intact(const std::map<u32, u32>& live) {
    for (const auto& [g, key] : live) {
      ASSERT_TRUE(valid_geometry(render_, g)) << key;
      f32 m[16];
      geometry_get_world_matrix(render_, g, m);
      EXPECT_EQ(std::vector<f32>(m, m + 16), matrix(key)) << key;
      const Geometry* record = get_geometry(render_, g);
      ASSERT_EQ(record->quad.size, 60u) << key;
      EXPECT_EQ(std::vector<f32>(record->quad.data, record->quad.data + 60), quad(key)) << key;
      EXPECT_EQ(record->material, material_) << key;
    }
    EXPECT_EQ(render_->geometry_blocks->live(), (u32)live.size());
    EXPECT_EQ(render_->quad_blocks->live(), (u32)live.size());
  }
  u32 material_ = 0;
};

TEST_F(GeometryBlocksTest, MadeDestroyedAndMadeAgainInAnyOrderKeepTheirOwnRecords) {
  std::mt19937 random(43);
  std::map<u32, u32> live;  // geometry -> key
  u32 next_key = 1;
  // Many geometries: several chunks of the pools.
  for (int i = 0; i < 5000; ++i) live[make(next_key)] = next_key, ++next_key;
  expect_intact(live);
  // Records made one after another lie one after another.
  std::vector<u32> order;
  for (const auto& [g, key] : live) order.push_back(g);
  std::sort(order.begin(), order.end(), [&](u32 a, u32 b) { return live[a] < live[b]; });
  EXPECT_EQ((const u8*)get_geometry(render_, order[1]) - (const u8*)get_geometry(render_, order[0]),
            (ptrdiff_t)BlockPool::kBlockBytes);
  // Rounds of destroying a random half, moving some, and making new ones in their places.
  for (int round = 0; round < 4; ++round) {
    std::vector<u32> handles;
    for (const auto& [g, key] : live) handles.push_back(g);
    std::shuffle(handles.begin(), handles.end(), random);
    for (size_t i = 0; i < handles.size() / 2; ++i) {
      destroy_geometry(render_, handles[i]);
      live.erase(handles[i]);
    }
    for (size_t i = handles.size() / 2; i < handles.size(); i += 7) {
      const u32 key = next_key++;
      geometry_set_world_matrix(render_, handles[i], matrix(key).data());
      const std::vector<f32> q = quad(key);
      for (u32 slot = 0; slot < 3; ++slot)
        geometry_set_quad_stream(render_, handles[i], slot, q.data() + slot * 24, slot == 2 ? 12 : 24);
      live[handles[i]] = key;
    }
    for (int i = 0; i < 1500 + round * 700; ++i) live[make(next_key)] = next_key, ++next_key;
    expect_intact(live);
  }
  // A clone takes a record of its own, and a copy of the matrix but no quad.
  const u32 source = live.begin()->first;
  const u32 clone = geometry_clone(render_, source);
  ASSERT_NE(clone, 0u);
  f32 m[16];
  geometry_get_world_matrix(render_, clone, m);
  EXPECT_EQ(std::vector<f32>(m, m + 16), matrix(live.begin()->second));
  EXPECT_EQ(get_geometry(render_, clone)->quad.size, 0u);
  EXPECT_EQ(render_->geometry_blocks->live(), (u32)live.size() + 1);
  destroy_geometry(render_, clone);
  for (const auto& [g, key] : live) destroy_geometry(render_, g);
  EXPECT_EQ(render_->geometry_blocks->live(), 0u);
  EXPECT_EQ(render_->quad_blocks->live(), 0u);
}

// The draws recorded inside each render pass, by the pass's name.
std::map<ID32, u32> blocks_draws_per_pass(const std::vector<RecordedCommand>& commands) {
  std::map<ID32, u32> draws;
  ID32 pass = 0;
  for (const RecordedCommand& c : commands) {
    if (c.kind == CommandKind::begin_render_pass) pass = c.as<PassDescription>().name;
    if (c.kind == CommandKind::draw) draws[pass] += 1;
  }
  return draws;
}

TEST_F(GeometryBlocksTest, EachGeometryIsDrawnByItsOwnLayersWhateverCameBefore) {
  define_basis("shadowed", std::vector<uint32_t>{id("shadow")});
  const u32 shadowed = create_material(render_, id("shadowed"));
  // Runs of one basis broken by geometries that name layers of their own.
  // `dropped`: the lists were filled and emptied again, which leaves the
  // basis to decide; `cloned`: the set lists a clone, which has the lists too.
  struct Item {
    u32 material;
    const char* include;
    const char* exclude;
    bool dropped;
    bool in_default, in_shadow;
    bool cloned = false;
  };
  const Item items[] = {
      {material_, nullptr, nullptr, false, true, false},  {material_, nullptr, nullptr, false, true, false},
      {shadowed, nullptr, nullptr, false, false, true},   {material_, nullptr, "default", false, false, false},
      {material_, nullptr, nullptr, false, true, false},  {shadowed, "default", nullptr, false, true, true},
      {shadowed, nullptr, nullptr, false, false, true},   {material_, "shadow", nullptr, false, true, true},
      {material_, nullptr, nullptr, false, true, false},  {shadowed, nullptr, "shadow", false, false, false},
      {shadowed, nullptr, nullptr, false, false, true},   {material_, "shadow", "default", true, true, false},
      {shadowed, "default", "shadow", true, false, true},  {material_, "shadow", nullptr, false, true, true, true},
      {material_, nullptr, "default", false, false, false, true},
  };
  u32 in_default = 0, in_shadow = 0;
  for (const Item& k : items) in_default += k.in_default, in_shadow += k.in_shadow;
  // Paths of few layers, and of more layers than draw_set tells apart by bits.
  // With 62 layers between them, "shadow" is the path's 64th layer, its last bit.
  for (u32 fillers : {0u, 62u, 70u}) {
    SCOPED_TRACE(fillers);
    const u32 set = create_set(render_);
    std::vector<u32> made;
    for (const Item& k : items) {
      u32 g = triangle(k.material);
      if (k.include) geometry_layer_include_add(render_, g, id(k.include));
      if (k.exclude) geometry_layer_exclude_add(render_, g, id(k.exclude));
      if (k.dropped) {
        geometry_layer_include_remove(render_, g, id(k.include));
        geometry_layer_exclude_remove(render_, g, id(k.exclude));
      }
      made.push_back(g);
      if (k.cloned) made.push_back(g = geometry_clone(render_, g));
      set_add(render_, set, g);
    }
    const u32 path = render_path("default");
    for (u32 i = 0; i < fillers; ++i) {
      RenderLayerDesc filler;
      filler.name = id("filler");
      filler.targets.color[0].target = hash32("target");
      path_add_render_layer(render_, path, id(("filler " + std::to_string(i)).c_str()), filler, nullptr, nullptr);
    }
    RenderLayerDesc shadow;
    shadow.name = id("shadow");
    shadow.targets.color[0].target = hash32("target");
    path_add_render_layer(render_, path, id("shadow"), shadow, nullptr, nullptr);
    device_->commands.clear();
    submit_now(render_, set, path, screen_view());
    std::map<ID32, u32> draws = blocks_draws_per_pass(device_->commands);
    EXPECT_EQ(draws[id("default")], in_default);
    EXPECT_EQ(draws[id("shadow")], in_shadow);
    EXPECT_EQ(draws[id("filler")], 0u);
    EXPECT_EQ(device_->count(CommandKind::begin_render_pass), 2u + fillers);
    for (u32 g : made) destroy_geometry(render_, g);
  }
}

}  // namespace
}  // namespace render_test

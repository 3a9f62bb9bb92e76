// Render sets: membership, child sets (dead children skipped, cycles refused),
// gathering, depth keys, the sort orders of a render layer and the rules that
// decide which render layers draw a geometry.

#include <algorithm>
#include <random>
#include <tuple>

#include "tests/render/draw_fixture.h"

#include "render/vexa.render.images.h"

namespace render_test {
namespace {

using namespace vexa::render;

class SetsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    start_ready();
    define_basis("basis");
    material_ = create_material(render_, id("basis"));
  }
  std::vector<u32> gathered(u32 set) {
    vx::Array<u32> out(vx::memory::default_allocator());
    set_get_geometry(render_, set, out);
    return std::vector<u32>(out.data, out.data + out.size);
  }
  u32 material_ = 0;
};

TEST_F(SetsTest, AddRemoveAndGatherDepthFirst) {
  const u32 a = triangle(material_), b = triangle(material_), c = triangle(material_);
  const u32 parent = create_set(render_), child = create_set(render_), grandchild = create_set(render_);
  set_add(render_, parent, a);
  set_add(render_, parent, b);
  set_add(render_, parent, a);
  set_add(render_, child, c);
  set_add(render_, grandchild, b);
  ASSERT_TRUE(set_add_set(render_, parent, child));
  ASSERT_TRUE(set_add_set(render_, child, grandchild));
  EXPECT_EQ(set_get_count(render_, parent), 3);
  EXPECT_EQ(gathered(parent), (std::vector<u32>{a, b, a, c, b}));
  set_remove(render_, parent, a);  // the first entry only
  EXPECT_EQ(gathered(parent), (std::vector<u32>{b, a, c, b}));
  set_remove(render_, parent, 12345);  // stale: nothing happens
  EXPECT_EQ(set_get_count(render_, parent), 2);
  // A stale geometry is refused by set_add.
  destroy_geometry(render_, c);
  EXPECT_FALSE(set_add(render_, parent, c));
}

// Removal from a set against a plain vector that removes the first occurrence:
// random additions (many duplicates) and removals (present, absent, stale
// geometry, stale set) in phases that grow the set and shrink it to nothing,
// so removal meets the holes it leaves, trailing holes and closing up. After
// every step the count and the gathered order (the set alone and as the child
// of a parent) match the model; every so often the set is drawn as well.
TEST_F(SetsTest, RemovalMatchesAVectorModel) {
  std::vector<u32> pool;
  for (int i = 0; i < 7; ++i) pool.push_back(triangle(material_));
  const u32 gone = triangle(material_);
  destroy_geometry(render_, gone);
  const u32 dead_set = create_set(render_);
  destroy_set(render_, dead_set);
  const u32 set = create_set(render_), parent = create_set(render_);
  set_add(render_, parent, pool[0]);
  ASSERT_TRUE(set_add_set(render_, parent, set));
  const u32 path = render_path("default");
  std::vector<u32> model;
  std::mt19937 rng(11);
  int draws_checked = 0;
  for (int step = 0; step < 4000; ++step) {
    // Phases of 500 steps: mostly adding, then mostly removing.
    const bool growing = (step / 500) % 2 == 0;
    const u32 roll = rng() % 100;
    const u32 g = pool[rng() % pool.size()];
    if (roll < (growing ? 65u : 20u)) {
      ASSERT_TRUE(set_add(render_, set, g));
      model.push_back(g);
    } else if (roll < 92) {
      // Mostly a geometry the set holds (the first, the newest or any).
      u32 target = g;
      if (!model.empty() && roll % 3 != 0) {
        const u32 pick = rng() % 3;
        target = pick == 0 ? model.front() : pick == 1 ? model.back() : model[rng() % model.size()];
      }
      set_remove(render_, set, target);
      const auto it = std::find(model.begin(), model.end(), target);
      if (it != model.end()) model.erase(it);
    } else if (roll < 96) {
      set_remove(render_, set, gone);  // a stale geometry changes nothing
    } else {
      set_remove(render_, dead_set, g);  // nor does a stale set
    }
    ASSERT_EQ(set_get_count(render_, set), (i32)model.size()) << "step " << step;
    ASSERT_EQ(gathered(set), model) << "step " << step;
    std::vector<u32> with_parent{pool[0]};
    with_parent.insert(with_parent.end(), model.begin(), model.end());
    ASSERT_EQ(gathered(parent), with_parent) << "step " << step;
    if (step % 97 == 0) {
      device_->commands.clear();
      submit_now(render_, set, path, screen_view());
      ASSERT_EQ(device_->count(CommandKind::draw), model.size()) << "step " << step;
      ++draws_checked;
    }
  }
  EXPECT_GT(draws_checked, 40);
  EXPECT_FALSE(logged("geometries that were destroyed"));
}

// Removal orders a world uses, with each geometry listed twice: the first
// entry goes, the rest keep their order, whichever end removal starts from.
TEST_F(SetsTest, RemovalOrdersKeepTheRestInOrder) {
  const u32 a = triangle(material_), b = triangle(material_), c = triangle(material_);
  struct Case {
    std::vector<u32> removes;
    std::vector<u32> left;
  };
  const Case cases[] = {
      {{c, b, a}, {a, b, c}},
      {{a, b, c}, {a, b, c}},
      {{c, c}, {a, b, a, b}},
      {{a, a, b, b, c, c}, {}},
      {{c, b, a, c, b, a}, {}},
      {{b, b, b}, {a, c, a, c}},
  };
  for (const Case& k : cases) {
    const u32 set = create_set(render_);
    for (u32 g : {a, b, c, a, b, c}) set_add(render_, set, g);
    for (u32 g : k.removes) set_remove(render_, set, g);
    EXPECT_EQ(gathered(set), k.left);
    EXPECT_EQ(set_get_count(render_, set), (i32)k.left.size());
    // Adding after removals appends at the end.
    set_add(render_, set, b);
    std::vector<u32> then = k.left;
    then.push_back(b);
    EXPECT_EQ(gathered(set), then);
    set_remove(render_, set, b);
    then.erase(std::find(then.begin(), then.end(), b));
    EXPECT_EQ(gathered(set), then);
    destroy_set(render_, set);
  }
}

TEST_F(SetsTest, DeadChildIsSkippedAndDrawingGoesOn) {
  const u32 a = triangle(material_), b = triangle(material_);
  const u32 parent = create_set(render_), child = create_set(render_);
  set_add(render_, parent, a);
  set_add(render_, child, b);
  set_add_set(render_, parent, child);
  destroy_set(render_, child);
  EXPECT_EQ(gathered(parent), (std::vector<u32>{a}));
  const u32 path = render_path("default");
  submit_now(render_, parent, path, screen_view());
  EXPECT_EQ(device_->count(CommandKind::draw), 1u);
  // Adding a dead child is refused.
  EXPECT_FALSE(set_add_set(render_, parent, child));
}

TEST_F(SetsTest, CyclesAreRefused) {
  const u32 a = create_set(render_), b = create_set(render_), c = create_set(render_);
  EXPECT_FALSE(set_add_set(render_, a, a));
  ASSERT_TRUE(set_add_set(render_, a, b));
  ASSERT_TRUE(set_add_set(render_, b, c));
  EXPECT_FALSE(set_add_set(render_, c, a));
  EXPECT_TRUE(logged("would make a cycle"));
  // A diamond is not a cycle; the set reached by both ways is gathered once.
  EXPECT_TRUE(set_add_set(render_, a, c));
  const u32 g = triangle(material_);
  set_add(render_, c, g);
  EXPECT_EQ(gathered(a), (std::vector<u32>{g}));
}

TEST_F(SetsTest, SetsReachedManyTimesAreVisitedOnce) {
  // A chain of 48 sets, each holding the one below twice: 2^47 ways down to
  // the last. Adding and gathering visit each set once, so both end at once
  // and every set's geometry is gathered once, top to bottom.
  constexpr int kDepth = 48;
  std::vector<u32> sets, geometry;
  for (int i = 0; i < kDepth; ++i) {
    sets.push_back(create_set(render_));
    geometry.push_back(triangle(material_));
    set_add(render_, sets.back(), geometry.back());
  }
  for (int i = kDepth - 1; i > 0; --i) {
    ASSERT_TRUE(set_add_set(render_, sets[i - 1], sets[i]));
    ASSERT_TRUE(set_add_set(render_, sets[i - 1], sets[i]));
  }
  EXPECT_EQ(gathered(sets[0]), geometry);
  // The cycle check walks the same graph: closing it is still refused.
  EXPECT_FALSE(set_add_set(render_, sets[kDepth - 1], sets[0]));
  // Drawing the chain draws each geometry once.
  submit_now(render_, sets[0], render_path("default"), screen_view());
  EXPECT_EQ(device_->count(CommandKind::draw), (size_t)kDepth);
  // A deep chain gathers without recursing: 100000 sets, one below the other.
  std::vector<u32> chain{create_set(render_)};
  const u32 g = triangle(material_);
  for (int i = 1; i < 100000; ++i) {
    chain.push_back(create_set(render_));
    ASSERT_TRUE(set_add_set(render_, chain[i - 1], chain[i]));
  }
  set_add(render_, chain.back(), g);
  EXPECT_EQ(gathered(chain[0]), (std::vector<u32>{g}));
}

TEST_F(SetsTest, StaleGeometryInASetIsSkippedWithALog) {
  const u32 a = triangle(material_), b = triangle(material_);
  const u32 set = create_set(render_);
  set_add(render_, set, a);
  set_add(render_, set, b);
  destroy_geometry(render_, a);
  submit_now(render_, set, render_path("default"), screen_view());
  EXPECT_EQ(device_->count(CommandKind::draw), 1u);
  EXPECT_TRUE(logged("geometries that were destroyed"));
  // Stale set and path handles are logged and record nothing.
  device_->commands.clear();
  submit_now(render_, 77, render_path("default"), screen_view());
  submit_now(render_, set, 77, screen_view());
  EXPECT_TRUE(device_->commands.empty());
}

// An indexed geometry whose index buffer was destroyed records no draw; the
// geometry beside it still draws.
TEST_F(SetsTest, AnIndexedGeometryWithoutItsIndexBufferDrawsNothing) {
  u32 ib = 0;
  const u16 indices[3] = {0, 1, 2};
  device_->create_index_buffer(&ib, indices, sizeof indices);
  const u32 indexed = vexa::render::create_geometry_indexed(render_, 3, material_, 3, 1, ib);
  vexa::render::geometry_set_vertex_buffer(render_, indexed, 0, vertex_buffer());
  const u32 set = create_set(render_);
  set_add(render_, set, indexed);
  set_add(render_, set, triangle(material_));
  submit_now(render_, set, render_path("default"), screen_view());
  EXPECT_EQ(device_->count(CommandKind::draw_indexed), 1u);
  device_->destroy_index_buffer(ib);
  device_->commands.clear();
  submit_now(render_, set, render_path("default"), screen_view());
  EXPECT_EQ(device_->count(CommandKind::draw_indexed), 0u);
  EXPECT_EQ(device_->count(CommandKind::draw), 1u);
}

// Destroying an image undefines the resources that name it (logged), so no
// pass is given a dead image; other resources stay.
TEST_F(SetsTest, DestroyingAnImageUndefinesItsResources) {
  const u32 image = vexa::render::create_image(render_, ImageDesc{});
  const u32 other = vexa::render::create_image(render_, ImageDesc{});
  ASSERT_TRUE(vexa::render::define_resource(render_, id("first"), image));
  ASSERT_TRUE(vexa::render::define_resource(render_, id("second"), image));
  ASSERT_TRUE(vexa::render::define_resource(render_, id("kept"), other));
  vexa::render::destroy_image(render_, image);
  EXPECT_EQ(vexa::render::resource_get_image(render_, id("first")), 0u);
  EXPECT_EQ(vexa::render::resource_get_image(render_, id("second")), 0u);
  EXPECT_EQ(vexa::render::resource_get_image(render_, id("kept")), other);
  EXPECT_EQ(vexa::render::resource_get_image(render_, hash32("screen")), 1u);
  EXPECT_TRUE(logged("resource `first` named an image that was destroyed"));
  EXPECT_TRUE(logged("resource `second` named an image that was destroyed"));
}

TEST_F(SetsTest, DepthKeyKeepsTheOrderOfDepths) {
  // Geometry in front of a camera looking down -z: nearer means a smaller key.
  const float depths[] = {-0.5f, -1.0f, -10.0f, -1000.0f, -1e30f};
  for (size_t i = 0; i + 1 < std::size(depths); ++i) EXPECT_LE(depth_key(depths[i]), depth_key(depths[i + 1]));
  EXPECT_LT(depth_key(-1.0f), depth_key(-1000.0f));
  EXPECT_GT(depth_key(1.0f), 0u);
  for (float d : {0.0f, -1.0f, 5.0f, -1e30f}) {
    EXPECT_EQ(depth_key(d) & ~0x3FF000ull, 0u);
  }
  EXPECT_LT(depth_key(1.0f), depth_key(-1.0f));
}

struct SortCase {
  u8 mode;
  std::vector<DrawItem> items;  // geometry field names the item
  std::vector<u32> order;
};

TEST_F(SetsTest, SortOrdersPerMode) {
  // {depth key, basis index, material, z, geometry}
  const std::vector<DrawItem> mixed = {
      {0x5000, 2, 7, 1.0f, 1}, {0x1000, 1, 9, -3.0f, 2}, {0x3000, 1, 8, 2.0f, 3},
      {0x2000, 1, 6, 2.0f, 4}, {0x3000, 0, 9, 0.5f, 5},
  };
  const SortCase cases[] = {
      // basis asc, material asc, depth desc
      {0, mixed, {5, 4, 3, 2, 1}},
      {9, mixed, {5, 4, 3, 2, 1}},  // above 4: by state
      // depth asc, basis asc, material asc
      {1, mixed, {2, 4, 5, 3, 1}},
      // z desc, then basis, material
      {2, mixed, {4, 3, 1, 5, 2}},
      // z asc
      {3, mixed, {2, 5, 1, 4, 3}},
      // unsorted
      {4, mixed, {1, 2, 3, 4, 5}},
      // by state: equal basis and material, larger depth key first
      {0, {{0x1000, 1, 1, 0, 1}, {0x9000, 1, 1, 0, 2}}, {2, 1}},
      // by depth: smaller key first
      {1, {{0x9000, 1, 1, 0, 1}, {0x1000, 1, 1, 0, 2}}, {2, 1}},
      // z equal or NaN goes on to the basis
      {3, {{0, 3, 1, 0.0f, 1}, {0, 1, 1, -0.0f, 2}}, {2, 1}},
  };
  for (const SortCase& k : cases) {
    Layer layer;
    layer.items = vx::Array<DrawItem>(vx::memory::default_allocator());
    layer.keys = vx::Array<SortEntry>(vx::memory::default_allocator());
    layer.sorted = vx::Array<DrawItem>(vx::memory::default_allocator());
    for (const DrawItem& it : k.items) vx::array::push_back(layer.items, it);
    sort_items(layer, k.mode);
    std::vector<u32> got;
    for (const DrawItem& it : layer.items) got.push_back(it.geometry);
    EXPECT_EQ(got, k.order) << "mode " << int(k.mode);
  }
}

TEST_F(SetsTest, LargeSortsFollowTheSameOrders) {
  // Many items take the radix path: the order of the compared fields must match a plain sort.
  std::vector<DrawItem> items;
  u32 seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (u32 i = 0; i < 3000; ++i)
    items.push_back({(u64)(next() % 1024) << 12, next() % 40, 0x200000u + next() % 300, 0, i});
  using Fields = std::tuple<u64, u64, u64>;
  struct Mode {
    u8 mode;
    Fields (*fields)(const DrawItem&);
  };
  const Mode modes[] = {
      {kSortByState, [](const DrawItem& d) { return Fields{d.basis_index, d.material, 0x3FF000 - d.depth_key}; }},
      {kSortByDepth, [](const DrawItem& d) { return Fields{d.depth_key, d.basis_index, d.material}; }},
  };
  for (const Mode& m : modes) {
    Layer layer;
    layer.items = vx::Array<DrawItem>(vx::memory::default_allocator());
    layer.keys = vx::Array<SortEntry>(vx::memory::default_allocator());
    layer.sorted = vx::Array<DrawItem>(vx::memory::default_allocator());
    for (const DrawItem& it : items) vx::array::push_back(layer.items, it);
    sort_items(layer, m.mode);
    std::vector<Fields> want, got;
    for (const DrawItem& it : items) want.push_back(m.fields(it));
    std::sort(want.begin(), want.end());
    std::vector<u32> ids;
    for (const DrawItem& it : layer.items) got.push_back(m.fields(it)), ids.push_back(it.geometry);
    EXPECT_EQ(got, want) << "mode " << int(m.mode);
    std::sort(ids.begin(), ids.end());
    for (u32 i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i);
  }
}

TEST_F(SetsTest, NaNDepthsDoNotBreakTheSort) {
  Layer layer;
  layer.items = vx::Array<DrawItem>(vx::memory::default_allocator());
  layer.keys = vx::Array<SortEntry>(vx::memory::default_allocator());
  layer.sorted = vx::Array<DrawItem>(vx::memory::default_allocator());
  for (u32 i = 0; i < 200; ++i)
    vx::array::push_back(layer.items, DrawItem{0, i % 3, 1, i % 2 ? NAN : (f32)i, i});
  sort_items(layer, kSortByZAscending);
  std::vector<u32> got;
  for (const DrawItem& it : layer.items) got.push_back(it.geometry);
  std::sort(got.begin(), got.end());
  for (u32 i = 0; i < 200; ++i) ASSERT_EQ(got[i], i);  // a permutation: nothing lost or repeated
}

// The items of a sort group stay together in their gathering order in every
// sort mode, whatever the direction, and at one z (or depth) come after the
// ungrouped items there; ungrouped items still sort by z, then basis.
TEST_F(SetsTest, SortGroupsKeepTheirGatheringOrder) {
  // Gathering order: geometry ids 0..5. Group 7 (ids 1, 3, 4) at z 2 with
  // bases that would reverse it; ungrouped items at z 1, 2 and 3.
  const DrawItem gathered[] = {
      {0, 2, 9, 2.0f, 0, 0, 0},  // ungrouped at z 2, basis 2
      {0, 5, 8, 2.0f, 1, 1, 7},  // the group's first
      {0, 1, 9, 3.0f, 2, 2, 0},  // ungrouped at z 3
      {0, 4, 7, 2.0f, 3, 3, 7},
      {0, 3, 6, 2.0f, 4, 4, 7},  // the group's last
      {0, 1, 9, 1.0f, 5, 5, 0},  // ungrouped at z 1
  };
  struct Case {
    u8 mode;
    std::vector<u32> order;
  };
  const Case cases[] = {
      {kSortByZAscending, {5, 0, 1, 3, 4, 2}},
      {kSortByZDescending, {2, 0, 1, 3, 4, 5}},
      {kSortByState, {2, 5, 0, 1, 3, 4}},  // basis 1, 1, 2, then the group
      {kSortByDepth, {2, 5, 0, 1, 3, 4}},  // one depth bucket: as by state
      {kSortUnsorted, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    Layer layer;
    layer.items = vx::Array<DrawItem>(vx::memory::default_allocator());
    layer.keys = vx::Array<SortEntry>(vx::memory::default_allocator());
    layer.sorted = vx::Array<DrawItem>(vx::memory::default_allocator());
    for (const DrawItem& it : gathered) vx::array::push_back(layer.items, it);
    sort_items(layer, c.mode);
    std::vector<u32> got;
    for (const DrawItem& it : layer.items) got.push_back(it.geometry);
    EXPECT_EQ(got, c.order);
  }
}

TEST_F(SetsTest, LayerSelectionRules) {
  struct Case {
    const char* what;
    std::vector<ID32> basis_layers, layer_include, layer_exclude, geo_include, geo_exclude;
    bool draws;
  };
  const ID32 L = id("L"), A = id("A"), B = id("B");
  const Case cases[] = {
      {"basis lists the layer", {L}, {}, {}, {}, {}, true},
      {"basis lists another layer", {A}, {}, {}, {}, {}, false},
      {"layer includes the basis's layer", {A}, {A}, {}, {}, {}, true},
      {"basis without layers", {}, {A}, {}, {}, {}, false},
      {"geometry includes the layer", {}, {}, {}, {L}, {}, true},
      {"geometry excludes the layer", {L}, {}, {}, {}, {L}, false},
      {"excluded beats included", {L}, {}, {}, {L}, {L}, false},
      {"layer excludes its own id", {L}, {}, {L}, {}, {}, false},
      {"own id excluded, include still counts", {L, A}, {A}, {L}, {}, {}, true},
      {"own id excluded, geometry include wins", {L}, {}, {L}, {L}, {}, true},
      {"included id excluded too", {A}, {A}, {A}, {}, {}, false},
      {"other basis layer", {B, A}, {A}, {}, {}, {}, true},
  };
  for (const Case& k : cases) {
    Layer layer;
    layer.id = L;
    layer.include = vx::Array<ID32>(vx::memory::default_allocator());
    layer.exclude = vx::Array<ID32>(vx::memory::default_allocator());
    for (ID32 x : k.layer_include) vx::array::push_back(layer.include, x);
    for (ID32 x : k.layer_exclude) vx::array::push_back(layer.exclude, x);
    MaterialBasis basis;
    basis.layers = vx::Array<ID32>(vx::memory::default_allocator());
    for (ID32 x : k.basis_layers) vx::array::push_back(basis.layers, x);
    Geometry g;
    g.layers_include = vx::Array<ID32>(vx::memory::default_allocator());
    g.layers_exclude = vx::Array<ID32>(vx::memory::default_allocator());
    for (ID32 x : k.geo_include) vx::array::push_back(g.layers_include, x);
    for (ID32 x : k.geo_exclude) vx::array::push_back(g.layers_exclude, x);
    EXPECT_EQ(layer_draws(layer, g, basis), k.draws) << k.what;
  }
}

TEST_F(SetsTest, DrawSetHandsItemsToTheLayersThatDrawThem) {
  define_basis("shadowed", std::vector<uint32_t>{id("shadow")});
  const u32 shadowed = create_material(render_, id("shadowed"));
  const u32 a = triangle(material_), b = triangle(shadowed), zero = triangle(material_), none = triangle(material_);
  geometry_set_vert_count(render_, zero, 0);           // no item at all
  geometry_set_instance_count(render_, none, 0);       // an item that is skipped
  geometry_layer_include_add(render_, b, id("default"));  // drawn in both layers
  const u32 set = create_set(render_), child = create_set(render_);
  for (u32 g : {a, b, zero, none}) set_add(render_, set, g);
  set_add(render_, child, a);  // a twice
  set_add_set(render_, set, child);
  const u32 path = render_path("default");
  RenderLayerDesc shadow;
  shadow.name = id("shadow");
  shadow.targets.color[0].target = hash32("target");
  path_add_render_layer(render_, path, id("shadow"), shadow, nullptr, nullptr);
  vexa::plot::define(hash32("render.geo.frame"), 1, 60);
  submit_now(render_, set, path, screen_view());
  // Layer "default": a, b, none, a (4 items, 3 draws); layer "shadow": b.
  EXPECT_EQ(device_->count(CommandKind::begin_render_pass), 2u);
  EXPECT_EQ(device_->count(CommandKind::draw), 4u);
  const auto passes = of(CommandKind::begin_render_pass);
  EXPECT_EQ(passes[0]->as<PassDescription>().name, id("default"));
  EXPECT_EQ(passes[1]->as<PassDescription>().name, id("shadow"));
  // Items are consumed by their layer.
  for (Layer* layer : render_->_paths.get(path)->layers) EXPECT_EQ(layer->items.size, 0u);
}

TEST_F(SetsTest, EmptySetStillRunsEveryLayer) {
  const u32 set = create_set(render_);
  submit_now(render_, set, render_path("default"), screen_view());
  EXPECT_EQ(kinds(), (std::vector<CommandKind>{CommandKind::reset_state, CommandKind::begin_render_pass,
                                               CommandKind::end_render_pass, CommandKind::commit}));
}

}  // namespace
}  // namespace render_test

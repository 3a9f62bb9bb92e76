// Tile maps: the store and its refusals, sources sharing geometry by
// material, tile indexes, tags, queries, attributes and values, the commit's
// vertex data and what it uploads (ranges after a removal, whole records
// after an addition), the tiles that must wait or move between geometries,
// and `REZODARE` records packed from a Tiled map and from the vx tile-map
// text, with the reader's refusals of damaged records.

#include <cfloat>
#include <cstring>

#include "assets/vexa.assets.h"
#include "render/vexa.render.builders.h"
#include "render/vexa.render.images.h"
#include "tests/world/world_fixture.h"
#include "tools/pack/render_formats.h"
#include "tools/pack/tile_maps.h"

namespace world_test {
namespace {

using vexa::hash32;
using Floats = std::vector<float>;
using render_test::Bytes;

// Builds a world with two materials of one basis plus one material asset, and gives the tests
// short ways to make a map, define visuals and read vertex data back. A typical test defines
// sources and visuals, creates tiles, calls tiles_commit and then compares what the device holds.
// Vertex contents are read from the device buffers, so they show what was really uploaded, while
// rec() opens the map's internal record for the indexes and tile locations.
class TilesTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
    define_basis("plain");
    mat_a_ = vexa::render::create_material(render_, id("plain"));
    // Both materials use the `plain` basis but are separate handles, which is what puts sources of
    // mat_a_ and mat_b_ into different geometries.
    mat_b_ = vexa::render::create_material(render_, id("plain"));
    ASSERT_NE(mat_a_, 0u);
    ASSERT_NE(mat_b_, 0u);
    // The hooks go in before the first asset is added, and TearDown removes them after unload_all,
    // so the loads and unloads of a test run with them in place. Keep that order.
    vexa::render::install_asset_hooks(render_);
    const Bytes m = vexa::pack::write_material_instance(id("plain"), 0, 0, 0, {});
    // This is the item that the Tiled map, the vx text and the hand-written record below name as
    // their source's material.
    ASSERT_TRUE(vexa::assets::add_material(id("tiles/ground"), m.data(), m.size()));
  }
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::render::remove_asset_hooks(render_);
    WorldTest::TearDown();
  }

  // Uses EXPECT rather than ASSERT because the helper returns a value, and a fatal assertion needs
  // a void function. A failed create therefore lets the test carry on with an entity that has no
  // map.
  Entity map(float gw = 32, float gh = 32) {
    const Entity e{w_, create_entity(w_)};
    EXPECT_TRUE(tiles_create(e, gw, gh));
    return e;
  }
  // A visual of source `source` with a float2 "size" and a float4 "uv".
  void visual(const Entity& e, const char* name, const char* source, float w, float h,
              std::vector<float> uv = {0, 0, 0.5f, 0.5f}) {
    vexa::runtime::Args a(vx::memory::default_allocator());
    a.set_float2(hash32("size"), w, h);
    // `uv` must hold four values in the order u0, v0, u1, v1; a shorter vector would be read past
    // its end.
    a.set_float4(hash32("uv"), uv[0], uv[1], uv[2], uv[3]);
    EXPECT_TRUE(tiles_define_visual(e, hash32(source), hash32(name), a));
  }
  // Goes from the entity id to the map handle and from there to the record. Nothing is checked on
  // the way, so call it just for an entity that has a map. Clearing or reloading gives the map a
  // new record, so fetch the reference again after either.
  TileMap& rec(const Entity& e) {
    WorldData* data = world_find(e.world);
    return *data->_tiles.maps.get(vx::hash::get(data->_tiles.map_handles, e.id, 0u));
  }
  // Returns 0 for a source that is not defined, so comparing two unknown sources would find them
  // equal.
  u32 geometry_of(const Entity& e, const char* source) {
    return vx::hash::get(rec(e).source_to_geometry, hash32(source), 0u);
  }
  u64 vert_count(u32 geo) { return vexa::render::geometry_get_vert_count(render_, geo); }
  // Reads a whole vertex buffer back as floats; the device reports its size in bytes, hence the
  // division by 4. Slot 0 holds positions with 4 floats a vertex, slot 1 colours with 4 and slot 2
  // uvs with 2, so one tile of 6 vertices takes 24, 24 and 12 floats.
  Floats buffer(u32 geo, u32 slot) {
    const u32 vb = vexa::render::geometry_get_vertex_buffer(render_, geo, slot);
    Floats out(device_->vertex_buffer_get_size(vb) / 4);
    device_->vertex_buffer_get_data(vb, out.data(), (u32)out.size() * 4, 0);
    return out;
  }
  // Counts whole-buffer uploads in the device's call log. `from` is the log's length noted before
  // the action under test; rfind with position 0 matches just entries that begin with the given
  // text.
  u32 replaces_since(size_t from) {
    u32 n = 0;
    for (size_t i = from; i < device_->calls.size(); ++i) n += device_->calls[i].rfind("vertex_buffer_replace", 0) == 0;
    return n;
  }
  // The modifier instance count of the tiles kind.
  u32 instances() {
    Out<vexa::unique::UUID> out;
    modifiers_get_instances(kTilesModifier, out);
    return out.size;
  }

  World w_ = 0;
  u32 mat_a_ = 0, mat_b_ = 0;
};

TEST_F(TilesTest, StoreCreatesRefusesASecondMapAndDestroys) {
  const Entity e = map(16, 8);
  float g[2];
  ASSERT_TRUE(tiles_get_grid_size(e, g));
  EXPECT_EQ(g[0], 16.0f);
  EXPECT_EQ(g[1], 8.0f);
  EXPECT_EQ(tiles_get_asset_id(e), 0u);
  tiles_set_asset_id(e, 7);
  EXPECT_EQ(tiles_get_asset_id(e), 7u);
  EXPECT_EQ(instances(), 1u);
  // The handle is kept to show that the refused create below leaves the first record in place:
  // same handle, grid width still 16 rather than 1, and no second modifier instance.
  const u32 handle = rec(e).handle;
  EXPECT_FALSE(tiles_create(e, 1, 1));
  EXPECT_EQ(rec(e).handle, handle);
  EXPECT_EQ(rec(e).grid_size[0], 16.0f);
  EXPECT_EQ(instances(), 1u);
  tiles_destroy(e);
  EXPECT_FALSE(tiles_has(e));
  EXPECT_EQ(instances(), 0u);
  tiles_destroy(e);  // nothing to end: nothing changes
  // With no map left the call reports false, so the result has to be tested before `g` is used.
  EXPECT_FALSE(tiles_get_grid_size(e, g));
}

// Clearing frees the map's sources, visuals and tiles and leaves an empty
// map of the same grid size in place: the attachment and its modifier
// instance stay, so every operation (a second source too) finds a map.
TEST_F(TilesTest, ClearLeavesAnEmptyMapAttached) {
  const Entity e = map(16, 8);
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  // The geometry and the record handle are noted before the clear, since afterwards the map no
  // longer knows the source to look them up by.
  const u32 geo = geometry_of(e, "s");
  const u32 old_handle = rec(e).handle;
  tiles_clear(e);
  EXPECT_TRUE(tiles_has(e));
  EXPECT_TRUE(vx::hash::has(world_find(w_)->_tiles.attached, e.id));
  EXPECT_NE(rec(e).handle, old_handle);
  EXPECT_EQ(rec(e).grid_size[0], 16.0f);
  EXPECT_EQ(rec(e).grid_size[1], 8.0f);
  EXPECT_EQ(vx::hash::size(rec(e).sources), 0u);
  EXPECT_EQ(instances(), 1u);
  EXPECT_FALSE(vexa::render::valid_geometry(render_, geo));
  // The link from geometry to entity must go together with the geometry, or a later lookup would
  // lead to an entity that no longer draws it.
  EXPECT_EQ(world_render_get_entity(w_, geo), 0u);
  // A name already defined is refused, so success here shows that the clear released `s`.
  EXPECT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  EXPECT_FALSE(tiles_create(e, 8, 8));  // still attached
  tiles_destroy(e);
  EXPECT_EQ(instances(), 0u);
  tiles_clear(e);  // refused: no map
  EXPECT_FALSE(tiles_has(e));
}

TEST_F(TilesTest, SourcesOfOneMaterialShareOneGeometry) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("a"), mat_a_));
  ASSERT_TRUE(tiles_define_source(e, hash32("b"), mat_a_));
  ASSERT_TRUE(tiles_define_source(e, hash32("c"), mat_b_));
  EXPECT_FALSE(tiles_define_source(e, hash32("c"), mat_b_));  // defined twice
  EXPECT_FALSE(tiles_define_source(e, 0, mat_b_));
  EXPECT_EQ(geometry_of(e, "a"), geometry_of(e, "b"));
  EXPECT_NE(geometry_of(e, "a"), geometry_of(e, "c"));
  // `a` and `b` refer to the very same vertex record, not to equal copies. Three sources over two
  // materials therefore leave two records.
  EXPECT_EQ(vx::hash::get(rec(e).source_to_verts, hash32("a"), (TileVerts*)nullptr),
            vx::hash::get(rec(e).source_to_verts, hash32("b"), (TileVerts*)nullptr));
  EXPECT_EQ(vx::hash::size(rec(e).geometry_to_verts), 2u);
  for (const char* s : {"a", "c"}) {
    const u32 geo = geometry_of(e, s);
    EXPECT_EQ(world_render_get_entity(w_, geo), e.id);
    // Defining a source already creates the geometry and its three buffers; it stays at 0 vertices
    // until a commit places tiles in it.
    EXPECT_EQ(vert_count(geo), 0u);
    for (u32 slot = 0; slot < 3; ++slot) EXPECT_NE(vexa::render::geometry_get_vertex_buffer(render_, geo, slot), 0u);
  }
  EXPECT_TRUE(tiles_has_source(e, hash32("a")));
  tiles_undefine_source(e, hash32("a"));
  EXPECT_FALSE(tiles_has_source(e, hash32("a")));
  // The map's destruction releases every geometry once, also one whose
  // sources were undefined, with its buffers.
  const size_t buffers = device_->vertex_buffers.size();
  tiles_destroy(e);
  // Two geometries with three buffers each make the 6 that disappear.
  EXPECT_EQ(device_->vertex_buffers.size(), buffers - 6);
}

// The worked example: cell 32 x 32, size 16 x 16, tile (2, 3).
TEST_F(TilesTest, TileTwoThreeLandsAtItsCellCentre) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  visual(e, "v", "s", 16, 16);
  const u32 t = tile_create(e, 2, 3, 0.25f, hash32("v"));
  ASSERT_NE(t, 0u);
  tiles_commit(e);
  const u32 geo = geometry_of(e, "s");
  // A tile is drawn as 6 vertices of 4 position floats each, which gives the 24 floats checked
  // below.
  ASSERT_EQ(vert_count(geo), 6u);
  const Floats pos = buffer(geo, 0);
  ASSERT_EQ(pos.size(), 24u);
  // The bounds start at opposite extremes so that the first vertex replaces both.
  float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
  for (u32 v = 0; v < 6; ++v) {
    for (u32 k = 0; k < 2; ++k) lo[k] = std::min(lo[k], pos[v * 4 + k]), hi[k] = std::max(hi[k], pos[v * 4 + k]);
    // The tile's depth becomes the z of its vertices, and w stays 1.
    EXPECT_EQ(pos[v * 4 + 2], 0.25f);
    EXPECT_EQ(pos[v * 4 + 3], 1.0f);
  }
  // The cell centre is (2.5 * 32, 3.5 * 32) = (80, 112). Taking off half the size of 16 gives the
  // lower corner (72, 104).
  EXPECT_EQ(lo[0], 72.0f);
  EXPECT_EQ(lo[1], 104.0f);
  EXPECT_EQ((lo[0] + hi[0]) / 2, 80.0f);
  EXPECT_EQ((lo[1] + hi[1]) / 2, 112.0f);
  float box[6];
  vexa::render::geometry_get_aabb(render_, geo, box);
  // A box is stored as its centre in elements 0 to 2 and its half extents in 3 to 5, so a tile 16
  // wide gives 8 in box[3].
  EXPECT_EQ(box[0], 80.0f);
  EXPECT_EQ(box[1], 112.0f);
  EXPECT_EQ(box[3], 8.0f);
  const Floats col = buffer(geo, 1);
  // A tile that was given no colour is opaque white, so all four channels of its vertices are 1.
  for (float c : col) EXPECT_EQ(c, 1.0f);
}

// A whole map committed at once: every tile's vertices, uvs and colours at
// the place its location names, built as the rectangle builders build them;
// tiles of another material in their own geometry; one upload per buffer;
// the exact box.
TEST_F(TilesTest, WholeMapCommitBuildsEveryTileAtItsPlace) {
  const Entity e = map(16, 16);
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  ASSERT_TRUE(tiles_define_source(e, hash32("t"), mat_b_));
  visual(e, "v0", "s", 16, 16, {0, 0, 0.5f, 0.5f});
  visual(e, "v1", "s", 8, 24, {0.5f, 0, 1, 0.5f});
  visual(e, "w", "t", 16, 16, {0, 0.5f, 0.5f, 1});
  constexpr i16 kSideCells = 12;
  std::vector<u32> made;
  for (i16 y = 0; y < kSideCells; ++y)
    for (i16 x = 0; x < kSideCells; ++x) {
      // Mixes the visuals so that neighbours differ in size and material: a coordinate sum
      // divisible by 5 takes `w`, other odd sums take `v1` and other even sums `v0`. Cells (0,0),
      // (1,0) and (2,0) get `w`, `v1` and `v0`.
      const char* v = (x + y) % 5 == 0 ? "w" : (x + y) % 2 ? "v1" : "v0";
      const u32 t = tile_create(e, x, y, 0.5f * (f32)(x % 3), hash32(v));
      ASSERT_NE(t, 0u);
      // Only some tiles are coloured, for example (1, 3) with product 3, so a colour written into
      // a neighbour's range would show.
      if ((x * y) % 7 == 3) tile_set_color(e, t, 0.25f, 0.5f, 0.75f, 1);
      if (x == 4) tile_set_flip(e, t, true, false);
      made.push_back(t);
    }
  // Noted after the tiles are made, so that just the uploads of the commit are counted.
  const size_t calls = device_->calls.size();
  tiles_commit(e);
  EXPECT_EQ(replaces_since(calls), 6u);  // three buffers of each geometry
  TileMap& m = rec(e);
  u32 counts[2] = {0, 0};
  const u32 geos[2] = {geometry_of(e, "s"), geometry_of(e, "t")};
  Floats pos[2], col[2], uvs[2];
  for (u32 g = 0; g < 2; ++g) pos[g] = buffer(geos[g], 0), col[g] = buffer(geos[g], 1), uvs[g] = buffer(geos[g], 2);
  float lo[2][3], hi[2][3];
  for (u32 g = 0; g < 2; ++g)
    for (u32 k = 0; k < 3; ++k) lo[g][k] = FLT_MAX, hi[g][k] = -FLT_MAX;
  for (u32 i = 0; i < made.size(); ++i) {
    const TileData& t = m.tiles.get(made[i]);
    // A location names the geometry and, for each buffer, a range whose start is in x and length
    // in y. Both count floats, not vertices or bytes, so they index straight into the arrays read
    // back above.
    const TileLoc loc = vx::hash::get(m.tile_to_loc, made[i], TileLoc{});
    ASSERT_TRUE(loc.valid) << i;
    // Whatever is not the first geometry is taken for the second here; the assertion that follows
    // catches a location that names neither.
    const u32 g = loc.geometry == geos[0] ? 0 : 1;
    ASSERT_EQ(loc.geometry, geos[g]);
    EXPECT_EQ(g, t.visual == hash32("w") ? 1u : 0u) << i;
    ++counts[g];
    const bool narrow = t.visual == hash32("v1");
    const float w = narrow ? 8 : 16, h = narrow ? 24 : 16;
    float uv[4] = {0, 0, 0.5f, 0.5f};
    if (narrow) uv[0] = 0.5f, uv[2] = 1;
    if (t.visual == hash32("w")) uv[1] = 0.5f, uv[3] = 1;
    // Mirroring exchanges the two u values before the corners are built, so positions are the same
    // for a mirrored tile and a plain one.
    if (t.flip_x) std::swap(uv[0], uv[2]);
    vx::Array<float> p(vx::memory::default_allocator()), c(vx::memory::default_allocator()),
        u(vx::memory::default_allocator());
    // Rebuilds the expected rectangle from its lower corner. The narrow tile at (1, 0) has its
    // centre at (24, 8) and measures 8 x 24, so its corner is (20, -4): a visual taller than the
    // cell reaches beyond it on both sides.
    vexa::render::geometry::push_rect(((float)t.x + 0.5f) * 16 - 0.5f * w, ((float)t.y + 0.5f) * 16 - 0.5f * h,
                                      t.depth, 1.0f, 0, w, h, p);
    vexa::render::geometry::push_rect_uvs(uv[0], uv[1], uv[2], uv[3], u);
    vexa::render::geometry::push_rect_colors(t.color[0], t.color[1], t.color[2], t.color[3], c);
    ASSERT_EQ((u32)loc.pos.y, p.size);
    EXPECT_EQ(Floats(pos[g].begin() + loc.pos.x, pos[g].begin() + loc.pos.x + loc.pos.y), Floats(p.data, p.data + p.size)) << i;
    EXPECT_EQ(Floats(uvs[g].begin() + loc.uvs.x, uvs[g].begin() + loc.uvs.x + loc.uvs.y), Floats(u.data, u.data + u.size)) << i;
    EXPECT_EQ(Floats(col[g].begin() + loc.col.x, col[g].begin() + loc.col.x + loc.col.y), Floats(c.data, c.data + c.size)) << i;
    // Gathers the bounds of x, y and z from the expected vertices, stepping 4 floats at a time and
    // leaving w out. They are kept apart for the two geometries, because each has its own box.
    for (u32 v = 0; v < p.size / 4; ++v)
      for (u32 k = 0; k < 3; ++k) lo[g][k] = std::min(lo[g][k], p.data[v * 4 + k]), hi[g][k] = std::max(hi[g][k], p.data[v * 4 + k]);
  }
  for (u32 g = 0; g < 2; ++g) {
    EXPECT_EQ(vert_count(geos[g]), counts[g] * 6u);
    // The buffer must be exactly as long as its tiles need, 24 floats each, with no spare room at
    // the end.
    EXPECT_EQ(pos[g].size(), counts[g] * 24u);
    float box[6];
    vexa::render::geometry_get_aabb(render_, geos[g], box);
    for (u32 k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(box[k], (lo[g][k] + hi[g][k]) / 2) << g << k;
      EXPECT_FLOAT_EQ(box[3 + k], (hi[g][k] - lo[g][k]) / 2) << g << k;
    }
  }
  EXPECT_EQ(counts[0] + counts[1], (u32)made.size());
}

// Every commit gives each touched geometry the exact box of its vertices:
// a tile moved far away and back in place leaves the box as it was.
TEST_F(TilesTest, BoxesAreExactAfterEveryCommit) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  visual(e, "v", "s", 16, 16);
  // This tile stays in column 0 and covers x from 8 to 24, which fixes the lower edge of the box
  // in all three steps.
  tile_create(e, 0, 0, 0, hash32("v"));
  // In column 1 the centre is at 48 and the tile covers 40 to 56, so both tiles together span 8 to
  // 56: centre 32, half extent 24.
  const u32 mover = tile_create(e, 1, 0, 0, hash32("v"));
  tiles_commit(e);
  const u32 geo = geometry_of(e, "s");
  struct Step {
    i16 x;          // the mover's column
    float centre_x, half_x;
  } steps[] = {
      {1, 32.0f, 24.0f},                      // 8 .. 56
      {100, (8.0f + 3224.0f) / 2, (3224.0f - 8.0f) / 2},  // 8 .. 100.5 * 32 + 8
      {1, 32.0f, 24.0f},                      // back: the box shrinks again
  };
  for (const Step& step : steps) {
    // The first step sets the column the tile already has, so the box must come out of that commit
    // unchanged.
    tile_set_coord(e, mover, step.x, 0);
    tiles_commit(e);
    float box[6];
    vexa::render::geometry_get_aabb(render_, geo, box);
    EXPECT_EQ(box[0], step.centre_x) << step.x;
    EXPECT_EQ(box[3], step.half_x) << step.x;
    // Both tiles stay in row 0 and are 16 high, so the half height is 8 whatever the mover does in
    // x.
    EXPECT_EQ(box[4], 8.0f) << step.x;
  }
}

// A new grid size rebuilds every tile where it stands and uploads the records.
TEST_F(TilesTest, GridSizeRebuildsEveryTile) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  visual(e, "v", "s", 16, 16);
  tile_create(e, 2, 3, 0, hash32("v"));
  tiles_commit(e);
  // No tiles_commit follows: the buffer read next already holds the new positions, because
  // changing the grid size rebuilds and uploads by itself.
  tiles_set_grid_size(e, 16, 8);
  const Floats pos = buffer(geometry_of(e, "s"), 0);
  ASSERT_EQ(pos.size(), 24u);
  float lo[2] = {FLT_MAX, FLT_MAX};
  for (u32 v = 0; v < 6; ++v)
    for (u32 k = 0; k < 2; ++k) lo[k] = std::min(lo[k], pos[v * 4 + k]);
  // Just the cell changes, not the tile's size of 16 x 16, so 8 is taken off on both axes: 2.5 *
  // 16 - 8 = 32 and 3.5 * 8 - 8 = 20.
  EXPECT_EQ(lo[0], 2.5f * 16 - 8);
  EXPECT_EQ(lo[1], 3.5f * 8 - 8);
  const Entity none{w_, create_entity(w_)};
  tiles_set_grid_size(none, 1, 1);  // refused: no map
  EXPECT_FALSE(tiles_has(none));
}

TEST_F(TilesTest, FlipsExchangeTheUvRectangle) {
  struct Case {
    bool fx, fy;
    // The rectangle expected after the flips: a flip in x swaps u0 with u1, and a flip in y swaps
    // v0 with v1. With both, (0, 0, 0.5, 0.5) becomes (0.5, 0.5, 0, 0).
    float u0, v0, u1, v1;
  };
  for (const Case& c : {Case{false, false, 0, 0, 0.5f, 0.5f}, Case{true, false, 0.5f, 0, 0, 0.5f},
                        Case{false, true, 0, 0.5f, 0.5f, 0}, Case{true, true, 0.5f, 0.5f, 0, 0}}) {
    // Each case uses a map on an entity of its own, so its geometry holds one tile and the whole
    // uv buffer can be compared.
    const Entity e = map();
    ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
    visual(e, "v", "s", 16, 16);
    const u32 t = tile_create(e, 0, 0, 0, hash32("v"));
    tile_set_flip(e, t, c.fx, c.fy);
    tiles_commit(e);
    vx::Array<float> expected(vx::memory::default_allocator());
    vexa::render::geometry::push_rect_uvs(c.u0, c.v0, c.u1, c.v1, expected);
    EXPECT_EQ(buffer(geometry_of(e, "s"), 2), Floats(expected.data, expected.data + expected.size))
        << c.fx << " " << c.fy;
  }
}

// A removal moves the last tile into the hole and sends only its ranges.
TEST_F(TilesTest, RemovalUploadsOnlyTheMovedRange) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  visual(e, "v", "s", 16, 16);
  // The commit gives `a`, `b` and `c` the ranges 0, 1 and 2 in this order, and the offsets checked
  // below rely on it.
  const u32 a = tile_create(e, 0, 0, 0, hash32("v"));
  const u32 b = tile_create(e, 1, 0, 0, hash32("v"));
  const u32 c = tile_create(e, 5, 0, 0, hash32("v"));
  tiles_commit(e);
  const u32 geo = geometry_of(e, "s");
  ASSERT_EQ(vert_count(geo), 18u);
  // A copy from before the removal; the vertices of `c` begin at float 2 * 24 = 48 in it.
  const Floats before = buffer(geo, 0);
  const size_t calls = device_->calls.size();
  device_->range_updates.clear();
  tile_destroy(e, a);
  tiles_commit(e);
  EXPECT_EQ(replaces_since(calls), 0u);
  ASSERT_EQ(device_->range_updates.size(), 3u);
  // Sizes are in bytes: 6 vertices * 4 floats * 4 bytes = 96 for positions and for colours, and 6
  // * 2 * 4 = 48 for uvs. The offset is 0 because the hole left by `a` is the first range.
  const u32 sizes[3] = {96, 96, 48};
  for (u32 slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(device_->range_updates[slot].buffer, vexa::render::geometry_get_vertex_buffer(render_, geo, slot));
    EXPECT_EQ(device_->range_updates[slot].offset, 0u);
    EXPECT_EQ(device_->range_updates[slot].size, sizes[slot]);
  }
  EXPECT_EQ(vert_count(geo), 12u);
  const Floats after = buffer(geo, 0);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 24, before.begin() + 48));  // c's vertices moved to range 0
  // The moved tile's location has to follow its vertices. A stale index would make the next change
  // to `c` write over another range.
  const TileLoc loc = vx::hash::get(rec(e).tile_to_loc, c, TileLoc{});
  EXPECT_EQ(loc.tile_idx, 0);
  EXPECT_EQ(loc.pos.x, 0);
  EXPECT_FALSE(vx::hash::has(rec(e).tile_to_loc, a));
  EXPECT_FALSE(rec(e).tiles.valid(a));
  // Removing the last range (b's) moves nothing and sends nothing.
  device_->range_updates.clear();
  // After the first removal `c` holds range 0 and `b` range 1, so `b` is now the last one and
  // leaves no hole to fill.
  tile_destroy(e, b);
  tile_destroy(e, b);  // queued twice, removed once
  tiles_commit(e);
  EXPECT_TRUE(device_->range_updates.empty());
  EXPECT_EQ(vert_count(geo), 6u);
}

// A commit that adds uploads every touched geometry whole and no range.
TEST_F(TilesTest, AdditionUploadsWholeRecords) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  visual(e, "v", "s", 16, 16);
  const u32 a = tile_create(e, 0, 0, 0, hash32("v"));
  tiles_commit(e);
  device_->range_updates.clear();
  const size_t calls = device_->calls.size();
  // A changed tile and a new one wait for the same commit. The whole upload brought on by the
  // addition must carry the colour too, in place of a range update.
  tile_set_color(e, a, 1, 0, 0, 1);
  tile_create(e, 1, 1, 0, hash32("v"));
  tiles_commit(e);
  EXPECT_TRUE(device_->range_updates.empty());
  EXPECT_EQ(replaces_since(calls), 3u);
  EXPECT_EQ(buffer(geometry_of(e, "s"), 1)[0], 1.0f);
  // Green is the telling channel: red was already 1 in the default white, while green has to drop
  // from 1 to 0.
  EXPECT_EQ(buffer(geometry_of(e, "s"), 1)[1], 0.0f);
  EXPECT_EQ(vert_count(geometry_of(e, "s")), 12u);
}

// A tile made where a destroyed one waits for the commit is a new tile that
// the commit keeps.
TEST_F(TilesTest, TileCreatedWhereOneWaitsForRemovalSurvivesTheCommit) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  visual(e, "v", "s", 16, 16);
  // Both visuals draw from the same source, so the old and the new tile differ just in handle and
  // visual and would share one geometry.
  visual(e, "w", "s", 16, 16);
  const u32 a = tile_create(e, 1, 1, 0, hash32("v"));
  tiles_commit(e);
  tile_destroy(e, a);
  // A destroyed tile leaves the lookups at once, though its vertices stay until the commit.
  EXPECT_EQ(tile_get_at(e, 1, 1, 0), 0u);
  EXPECT_FALSE(tile_exists_at(e, 1, 1, 0));
  Out<u32> all;
  tile_get_all(e, all);
  EXPECT_TRUE(all.vec().empty());
  // Creating on an occupied place returns the tile that stands there. The waiting tile must not
  // count as such, or the commit would remove what was just made.
  const u32 b = tile_create(e, 1, 1, 0, hash32("w"));
  EXPECT_NE(b, a);
  tiles_commit(e);
  EXPECT_EQ(tile_get_at(e, 1, 1, 0), b);
  EXPECT_EQ(tile_get_visual(e, b), hash32("w"));
  // Six vertices, not twelve: the old tile left in the same commit that brought the new one in.
  EXPECT_EQ(vert_count(geometry_of(e, "s")), 6u);
  Out<u32> at;
  tile_get_all_at(e, 1, 1, at);
  EXPECT_EQ(at.vec(), std::vector<u32>{b});
}

// A tile whose new visual draws with another material leaves the first
// geometry's vertex data for the second one.
TEST_F(TilesTest, TileWhoseVisualChangedMaterialMovesGeometry) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("a"), mat_a_));
  ASSERT_TRUE(tiles_define_source(e, hash32("b"), mat_b_));
  visual(e, "va", "a", 16, 16);
  visual(e, "vb", "b", 16, 16);
  const u32 t = tile_create(e, 0, 0, 0, hash32("va"));
  // This second tile stays behind in the first geometry, to show that the hole left by `t` gets
  // closed.
  const u32 u = tile_create(e, 1, 0, 0, hash32("va"));
  tiles_commit(e);
  const u32 ga = geometry_of(e, "a"), gb = geometry_of(e, "b");
  ASSERT_EQ(vert_count(ga), 12u);
  tile_set_visual(e, t, hash32("vb"));
  tiles_commit(e);
  EXPECT_EQ(vert_count(ga), 6u);
  EXPECT_EQ(vert_count(gb), 6u);
  EXPECT_EQ(vx::hash::get(rec(e).tile_to_loc, t, TileLoc{}).geometry, gb);
  // `t` held range 0, so its departure moves `u` from index 1 to 0, just as a removal would.
  EXPECT_EQ(vx::hash::get(rec(e).tile_to_loc, u, TileLoc{}).tile_idx, 0);
  // And its removal takes it out of the geometry it now lies in.
  tile_destroy(e, t);
  tiles_commit(e);
  EXPECT_EQ(vert_count(gb), 0u);
  EXPECT_EQ(vert_count(ga), 6u);
}

// Tiles whose visual or source is not defined have no vertices and wait:
// they appear once what they show is defined, and leave when it goes.
TEST_F(TilesTest, TilesOfUndefinedVisualsAndSourcesWait) {
  const Entity e = map();
  // A tile may name a visual that does not exist yet; it gets a handle and is remembered without
  // being drawn.
  const u32 t = tile_create(e, 0, 0, 0, hash32("later"));
  visual(e, "v", "s", 16, 16);  // its source comes later still
  const u32 u = tile_create(e, 1, 0, 0, hash32("v"));
  tiles_commit(e);
  EXPECT_FALSE(vx::hash::has(rec(e).tile_to_loc, t));
  EXPECT_FALSE(vx::hash::has(rec(e).tile_to_loc, u));
  // Nothing touches the tiles themselves here. Defining the source is enough for the next commit
  // to pick up `u`, while `t` goes on waiting for its visual, hence 6 vertices and not 12.
  ASSERT_TRUE(tiles_define_source(e, hash32("s"), mat_a_));
  tiles_commit(e);
  const u32 geo = geometry_of(e, "s");
  EXPECT_EQ(vert_count(geo), 6u);
  visual(e, "later", "s", 8, 8);
  tiles_commit(e);
  EXPECT_EQ(vert_count(geo), 12u);
  // Undefining the visual takes its tile out of the drawing at the commit.
  tiles_undefine_visual(e, 0, hash32("later"));
  tiles_commit(e);
  EXPECT_EQ(vert_count(geo), 6u);
  EXPECT_FALSE(vx::hash::has(rec(e).tile_to_loc, t));
  // So does undefining the source of the other.
  tiles_undefine_source(e, hash32("s"));
  tiles_commit(e);
  // The geometry outlives its source: it can still be asked for its vertex count, which is now 0.
  EXPECT_EQ(vert_count(geo), 0u);
  EXPECT_FALSE(vx::hash::has(rec(e).tile_to_loc, u));
}

TEST_F(TilesTest, IndexesTagsAndQueries) {
  const Entity e = map();
  const u32 a = tile_create(e, 3, 4, 0, hash32("A"));
  // Position and depth together identify a tile, so a second create at the same place hands back
  // the first handle and just replaces the visual.
  EXPECT_EQ(tile_create(e, 3, 4, 0, hash32("B")), a);
  EXPECT_EQ(tile_get_visual(e, a), hash32("B"));
  // The same cell at another depth is free, so this makes a separate tile.
  const u32 b = tile_create(e, 3, 4, 1, hash32("A"));
  EXPECT_EQ(tile_get_at(e, 3, 4, 1), b);
  Out<u32> at_depth;
  tile_get_all_at_depth(e, 1, at_depth);
  EXPECT_EQ(at_depth.vec(), std::vector<u32>{b});
  // The repeated call must not enter the tile in the depth 2 set twice.
  tile_set_depth(e, a, 2);
  tile_set_depth(e, a, 2);
  EXPECT_EQ(map_get_tiles_at_depth(rec(e), 2, false)->size, 1u);
  // The set of the old depth still exists once its last tile has left; it is empty, and the result
  // is used without a null check.
  EXPECT_EQ(map_get_tiles_at_depth(rec(e), 0, false)->size, 0u);
  // The two zeros compare equal as floats but give different keys, so tiles at 0.0 and -0.0 count
  // as lying at different depths.
  EXPECT_NE(tile_depth_key(0.0f), tile_depth_key(-0.0f));
  // Sorting: by y, then x.
  const Entity f = map();
  // Made out of order on purpose: sorted by y first, (0,0), (1,0), (-1,1), (0,1) gives r, p, s, q.
  // The visual 1 is a bare id that is not defined, which the indexes do not mind.
  const u32 p = tile_create(f, 1, 0, 0, 1), q = tile_create(f, 0, 1, 0, 1), r = tile_create(f, 0, 0, 0, 1),
            s = tile_create(f, -1, 1, 0, 1);
  Out<u32> all;
  tile_get_all(f, all);
  EXPECT_EQ(all.vec(), (std::vector<u32>{r, p, s, q}));
  // Tags.
  tile_add_tag(f, p, hash32("t"));
  tile_add_tag(f, p, hash32("t"));
  tile_add_tag(f, q, hash32("t"));
  Out<u32> tags;
  tile_list_tags(f, p, tags);
  EXPECT_EQ(tags.vec(), std::vector<u32>{hash32("t")});
  Out<u32> with;
  // The list already contains `q` before the query, and the result must still show it once and in
  // sorted place.
  vx::array::push_back(with, q);
  tile_get_all_with_tag(f, hash32("t"), with);
  EXPECT_EQ(with.vec(), (std::vector<u32>{p, q}));
  tile_remove_tag(f, p, hash32("t"));
  EXPECT_FALSE(tile_has_tag(f, p, hash32("t")));
  tile_clear_tags(f, q);
  Out<u32> none;
  tile_get_all_with_tag(f, hash32("t"), none);
  EXPECT_TRUE(none.vec().empty());
  tile_add_tag(f, s, hash32("gone"));
  tile_destroy(f, s);
  // The tags go as soon as the tile is destroyed, without waiting for the commit.
  EXPECT_FALSE(tile_has_tag(f, s, hash32("gone")));
  // A destroyed tile takes no new tag, value or visual-set entry: none would
  // be released with it.
  tile_add_tag(f, s, hash32("late"));
  tile_set_value_bool(f, s, hash32("late"), true);
  tile_set_visual(f, s, 2);
  EXPECT_FALSE(tile_has_tag(f, s, hash32("late")));
  EXPECT_EQ(tile_get_value_type(f, s, hash32("late")), 0u);
  Out<u32> late;
  tile_get_all_with_tag(f, hash32("late"), late);
  tile_get_all_with_visual(f, 2, late);
  EXPECT_TRUE(late.vec().empty());
  Out<u32> visual_tiles;
  tile_get_all_with_visual(f, 1, visual_tiles);
  EXPECT_EQ(visual_tiles.vec(), (std::vector<u32>{r, p, q}));
  tiles_commit(f);
  // The handle stays valid until the commit, which is the moment the removal is carried out.
  EXPECT_FALSE(rec(f).tiles.valid(s));
  EXPECT_EQ(map_get_tiles_at(rec(f), -1, 1, false)->size, 0u);
  // Stale handles are refused.
  EXPECT_EQ(tile_get_coord_x(f, s), 0);
  tile_set_offset(f, s, 1, 1);
  // A refused change must not queue the handle either, or the next commit would look up a tile
  // that is gone.
  EXPECT_EQ(rec(f).pending_update.size, 0u);
}

TEST_F(TilesTest, AttributesFollowTheVisualsSize) {
  const Entity e = map();
  visual(e, "v", "s", 48, 24);
  // Coordinates are signed; the negative column has to come back unchanged.
  const u32 t = tile_create(e, -5, 0, 0, hash32("v"));
  EXPECT_EQ(tile_get_coord_x(e, t), -5);
  float c[4];
  ASSERT_TRUE(tile_get_color(e, t, c));
  EXPECT_EQ(c[3], 1.0f);
  // The tile has no size of its own, so the answer comes from its visual, even though the source
  // `s` was not defined and nothing was committed.
  EXPECT_EQ(tile_get_size_x(e, t), 48.0f);
  // Each axis is stored separately, and just where it differs from the visual. 48 equals the
  // visual's width and stays unset, so it goes on following the visual; 30 differs from 24 and is
  // kept.
  tile_set_size(e, t, 48, 30);
  float stored[2];
  tile_get_stored_size(e, t, stored);
  EXPECT_EQ(stored[0], kTileSizeUnset);
  EXPECT_EQ(stored[1], 30.0f);
  EXPECT_EQ(tile_get_size_y(e, t), 30.0f);
  tile_reset_size(e, t);
  EXPECT_EQ(tile_get_size_y(e, t), 24.0f);
  tile_set_flip(e, t, true, false);
  EXPECT_TRUE(tile_get_flip_x(e, t));
  EXPECT_FALSE(tile_get_flip_y(e, t));
  // Values.
  EXPECT_EQ(tile_get_value_type(e, t, hash32("k")), 0u);
  tile_set_value_float3(e, t, hash32("k"), 1, 2, 3);
  // 7 is the type code of a float3, while 0, as above, means that the key holds no value.
  EXPECT_EQ(tile_get_value_type(e, t, hash32("k")), 7u);
  const float fb[2] = {9, 9};
  float out2[2];
  // Types are not converted on reading: asking for a float2 where a float3 is stored gives the
  // fallback.
  tile_get_value_float2(e, t, hash32("k"), fb, out2);
  EXPECT_EQ(out2[0], 9.0f);
  tile_set_value_number(e, t, hash32("k"), 2.5);
  // Setting a key replaces both its value and its type, so the number stored just before is gone
  // and reading one gives the fallback -1.
  tile_set_value_string(e, t, hash32("k"), "hello", 5);
  EXPECT_EQ(tile_get_value_number(e, t, hash32("k"), -1), -1.0);
  i32 length = 0;
  EXPECT_STREQ(tile_get_value_string(e, t, hash32("k"), "", &length), "hello");
  EXPECT_EQ(length, 5);
  // A mark to show that `length` is written just when a string is found; with the fallback it
  // keeps its 77.
  length = 77;
  EXPECT_STREQ(tile_get_value_string(e, t, hash32("none"), "dflt", &length), "dflt");
  EXPECT_EQ(length, 77);
  tile_destroy(e, t);
  EXPECT_EQ(tile_get_value_type(e, t, hash32("k")), 0u);
}

TEST_F(TilesTest, TransformReachesEveryGeometry) {
  const Entity e = map();
  ASSERT_TRUE(tiles_define_source(e, hash32("a"), mat_a_));
  ASSERT_TRUE(tiles_define_source(e, hash32("b"), mat_b_));
  Mat4 m;
  // Element 12 carries the x translation, and it must arrive in the geometries of both materials.
  m.m[12] = 5;
  tiles_set_transform(e, m);
  for (const char* s : {"a", "b"}) {
    float out[16];
    vexa::render::geometry_get_world_matrix(render_, geometry_of(e, s), out);
    EXPECT_EQ(out[12], 5.0f);
  }
  // The world's destruction of the entity ends its map.
  destroy_entity_now(e);
  EXPECT_FALSE(tiles_has(e));
}

// --- REZODARE records ------------------------------------------------------------------

// A small Tiled map: 3 x 2 cells of 16 x 16 over one tileset of 2 x 2 tiles,
// one tile mirrored, a tile property, and an object layer that is passed over.
const char* kTmj = R"({
  "type": "map", "orientation": "orthogonal", "infinite": false, "renderorder": "right-down",
  "width": 3, "height": 2, "tilewidth": 16, "tileheight": 16,
  "tilesets": [{
    "firstgid": 1, "name": "ground", "image": "ground.png", "imagewidth": 32, "imageheight": 32,
    "tilewidth": 16, "tileheight": 16, "columns": 2, "tilecount": 4, "margin": 0, "spacing": 0,
    "properties": [{"name": "material", "type": "string", "value": "tiles/ground"}],
    "tiles": [{"id": 3, "properties": [{"name": "solid", "type": "bool", "value": true}]}]
  }],
  "layers": [
    {"type": "tilelayer", "name": "floor", "width": 3, "height": 2, "x": 0, "y": 0, "opacity": 1,
     "visible": true, "data": [1, 2, 0, 4, 2147483649, 0]},
    {"type": "objectgroup", "name": "spawns", "objects": []}
  ]
})";

// Describes six tiles: the rock, two from "g.g", where the dot leaves a cell empty, and three from
// "ggg". The rock repeats the worked example with cell 32, size 16 and place (2, 3). The
// damaged-record test computes byte offsets into the packed form, so a second source or other
// leading data would shift them.
const char* kVxMap = R"(
grid = [32 32]
sources = { ground = "tiles/ground" }
visuals = {
  grass = { source = "ground" size = [16 16] uv = [0 0 0.5 0.5] solid = true name = "grass" }
  rock = { source = "ground" size = [16 16] uv = [0.5 0 1 0.5] }
}
tiles = [ { at = [2 3] visual = "rock" depth = 1 tags = ["big"] } ]
layers = [ { depth = 0 tags = ["floor"] legend = { g = "grass" } rows = ["g.g" "ggg"] } ]
)";

// Adds the way from text to a loaded map: the helpers pack a Tiled map or vx text into record
// bytes, add() stores these as a tiles asset, and the tests then create a map from it.
class TileAssetTest : public TilesTest {
 protected:
  bool add(const char* name, const Bytes& bytes) {
    return vexa::assets::add_tiles(id(name), bytes.data(), bytes.size());
  }
  // The callback handed to read_tmj always returns false, so the text has to be complete in
  // itself, with its tileset embedded.
  static Bytes pack_tmj(const char* text) {
    vexa::pack::TileMapText map;
    std::vector<vexa::pack::TilesetImage> images;
    std::string error;
    EXPECT_TRUE(vexa::pack::read_tmj(text, "level", [](const std::string&, std::string&) { return false; }, map,
                                     images, error))
        << error;
    EXPECT_TRUE(images.empty());  // the tileset names its own material item
    return vexa::pack::write_tile_map(map);
  }
  static Bytes pack_vx(const char* text) {
    vexa::pack::TileMapText map;
    std::string error;
    EXPECT_TRUE(vexa::pack::read_tile_map_vx(text, map, error)) << error;
    return vexa::pack::write_tile_map(map);
  }
};

TEST_F(TileAssetTest, TiledMapPacksAndLoads) {
  ASSERT_TRUE(add("level", pack_tmj(kTmj)));
  const Entity e{w_, create_entity(w_)};
  ASSERT_TRUE(tiles_create_from_asset(e, id("level")));
  EXPECT_EQ(tiles_get_asset_id(e), id("level"));
  EXPECT_EQ(instances(), 1u);
  float g[2];
  tiles_get_grid_size(e, g);
  EXPECT_EQ(g[0], 16.0f);
  Out<u32> all;
  tile_get_all(e, all);
  // Six cells less the two that hold 0, which stands for an empty cell.
  ASSERT_EQ(all.size, 4u);
  // Tiled's top row is the engine's row 1; gid 1 is tileset tile 0.
  const u32 top_left = tile_get_at(e, 0, 1, 0);
  ASSERT_NE(top_left, 0u);
  // Visuals from a Tiled map are named after the tileset and the tile's index in it, so gid 1 with
  // firstgid 1 becomes ground/0.
  EXPECT_EQ(tile_get_visual(e, top_left), hash32("ground/0"));
  // The fifth entry of the data, in the bottom row. 2147483649 is 0x80000001: gid 1 with the top
  // bit set, which Tiled uses for a horizontal flip.
  const u32 mirrored = tile_get_at(e, 1, 0, 0);
  ASSERT_NE(mirrored, 0u);
  EXPECT_TRUE(tile_get_flip_x(e, mirrored));
  // The name of the Tiled layer ends up as a tag on its tiles.
  EXPECT_TRUE(tile_has_tag(e, mirrored, hash32("floor")));
  EXPECT_EQ(tile_get_size_x(e, mirrored), 16.0f);
  float stored[2];
  tile_get_stored_size(e, mirrored, stored);
  EXPECT_EQ(stored[0], kTileSizeUnset);  // follows its visual
  const TileVisual* solid = vx::hash::get(rec(e).visuals, hash32("ground/3"), (TileVisual*)nullptr);
  ASSERT_NE(solid, nullptr);
  EXPECT_TRUE(solid->values.get_bool(hash32("solid"), false));
  const float* uv = (const float*)solid->values.find(hash32("uv"))->data;
  // Tile 3 lies in column 1, row 1 of the 2 x 2 tileset, so its rectangle starts at 16 / 32 = 0.5
  // on both axes.
  EXPECT_EQ(uv[0], 0.5f);
  EXPECT_EQ(uv[1], 0.5f);
  const u32 geo = geometry_of(e, "ground");
  // Four tiles of 6 vertices, present without a call to tiles_commit: creating from an asset
  // builds the vertex data itself.
  EXPECT_EQ(vert_count(geo), 24u);
  EXPECT_EQ(world_render_get_entity(w_, geo), e.id);
}

TEST_F(TileAssetTest, VxTextPacksAndLoadsWithTheWorkedExample) {
  ASSERT_TRUE(add("level", pack_vx(kVxMap)));
  const Entity e{w_, create_entity(w_)};
  Mat4 m;
  m.m[13] = 3;
  u32 th = 0;
  // The transform exists before the map does, so the geometry has to take it over while the map is
  // loaded; no later change would bring it there.
  ASSERT_TRUE(transform_create(&th, e, Vec3{0, 3, 0}, Quat{}, Vec3{1, 1, 1}));
  ASSERT_TRUE(tiles_create_from_asset(e, id("level")));
  Out<u32> all;
  tile_get_all(e, all);
  EXPECT_EQ(all.size, 6u);
  EXPECT_NE(tile_get_at(e, 0, 1, 0), 0u);  // "g.g" is the top row
  // The dot in "g.g" leaves this cell without a tile.
  EXPECT_EQ(tile_get_at(e, 1, 1, 0), 0u);
  const u32 rock = tile_get_at(e, 2, 3, 1);
  ASSERT_NE(rock, 0u);
  EXPECT_TRUE(tile_has_tag(e, rock, hash32("big")));
  // The rock is the record's first tile: its vertices are the first range.
  const u32 geo = geometry_of(e, "ground");
  const Floats pos = buffer(geo, 0);
  ASSERT_EQ(pos.size(), 6u * 24u);
  float lo[2] = {FLT_MAX, FLT_MAX};
  for (u32 v = 0; v < 6; ++v)
    for (u32 k = 0; k < 2; ++k) lo[k] = std::min(lo[k], pos[v * 4 + k]);
  EXPECT_EQ(lo[0], 72.0f);
  EXPECT_EQ(lo[1], 104.0f);
  float world[16];
  vexa::render::geometry_get_world_matrix(render_, geo, world);
  // The y translation of the entity's transform, found in the geometry although
  // tiles_set_transform was not called.
  EXPECT_EQ(world[13], 3.0f);
  // Reloading keeps the attachment and the instance, with a new record; a
  // bare load over the map is refused.
  const u32 handle = rec(e).handle;
  EXPECT_FALSE(tiles_load_asset(*world_find(w_), e.id, id("level")));
  EXPECT_EQ(rec(e).handle, handle);
  ASSERT_TRUE(tiles_set_asset(e, id("level")));
  EXPECT_NE(rec(e).handle, handle);
  EXPECT_EQ(instances(), 1u);
}

// The record's value encodings: a padded string, a number widened to f64,
// and a type field whose upper bytes are not read.
TEST_F(TileAssetTest, ValueEncodings) {
  vexa::pack::ByteWriter w;
  w.raw("REZODARE");
  // The record goes on with the cell size, the sources (a count, then name and material for each),
  // the visuals (a count, then name, source and values) and the tiles.
  w.f32(32), w.f32(32);
  w.i32(1), w.u32(hash32("s")), w.u32(id("tiles/ground"));
  w.i32(1), w.u32(hash32("v")), w.u32(hash32("s")), w.i32(3);
  // A string is type 3 with its length of 5, the bytes, then zeros up to the next multiple of 4.
  // The zeros need an explicit length because the literal would otherwise end at its first one.
  w.u32(hash32("name")), w.u64(3), w.u32(5), w.raw("hello"), w.raw("\0\0\0", 3);
  // The number takes 4 bytes in the record but is kept as an f64, hence the size of 8 expected
  // below; 0.5 survives the widening exactly.
  w.u32(hash32("weight")), w.u64(2), w.f32(0.5f);
  // Just the low byte, 6 for a float2, may decide the type. The set upper bytes would make the
  // value unknown if the whole field were compared.
  w.u32(hash32("size")), w.u64(0xffffff0000000006ull), w.f32(8), w.f32(4);
  w.i32(0);
  ASSERT_TRUE(add("level", w.bytes));
  const Entity e{w_, create_entity(w_)};
  ASSERT_TRUE(tiles_create_from_asset(e, id("level")));
  const TileVisual* v = vx::hash::get(rec(e).visuals, hash32("v"), (TileVisual*)nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->values.get_string(hash32("name"), ""), "hello");
  EXPECT_EQ(v->values.find(hash32("weight"))->size, 8u);
  EXPECT_EQ(v->values.get_number(hash32("weight"), 0), 0.5);
  EXPECT_EQ(v->values.find(hash32("size"))->type, 6u);
}

// Damaged records are refused whole: no map, no modifier instance; a reload
// with one keeps the map the entity had.
TEST_F(TileAssetTest, DamagedRecordsAreRefusedWhole) {
  const Bytes good = pack_vx(kVxMap);
  // Returns a copy of the good record with the four bytes at `at` replaced, so a case differs from
  // a loadable record in a single field.
  auto with_i32 = [&](size_t at, int32_t v) {
    Bytes b = good;
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  // Offsets: S at 16, the visual count at 28, the first visual's value count at 40.
  const size_t visual_count = 20 + 8, value_count = visual_count + 4 + 8;
  Bytes unknown_type = good;
  // After the value count come 4 bytes for the value's name and then its type, so the byte changed
  // is 40 + 4 + 4 = 48.
  unknown_type[value_count + 4 + 4] = 9;  // the first value's type byte
  Bytes missing_material = good;
  const uint32_t nothing = hash32("no such material");
  // The source's name takes bytes 20 to 23 and its material id 24 to 27. The record stays well
  // formed and just names a material that was not added.
  std::memcpy(&missing_material[24], &nothing, 4);
  std::vector<std::pair<const char*, Bytes>> cases = {
      {"wrong magic", Bytes(good.begin(), good.end())},
      {"unknown value type", unknown_type},
      {"source count past the end", with_i32(16, 1 << 28)},
      {"visual count past the end", with_i32(visual_count, 0x7fffffff)},
      {"value count past the end", with_i32(value_count, 1 << 20)},
      {"source id 0", with_i32(20, 0)},
      {"missing material", missing_material},
  };
  // The first case starts as a full copy and gets its wrong first byte here.
  cases[0].second[0] = 'X';
  // The cuts fall inside the magic (4), the grid size (12), the source count (18) and the visual
  // count (30), then in the middle and one byte before the end.
  for (size_t cut : {size_t(4), size_t(12), size_t(18), size_t(30), good.size() / 2, good.size() - 1})
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + (std::ptrdiff_t)cut)});
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // The check looks at the record's bytes alone, so the missing material is left out here; that
    // case is refused when the map is created.
    if (std::string(what) != "missing material") { EXPECT_FALSE(tiles_check_record(bytes.data(), bytes.size())); }
    // Adding damaged bytes as an asset succeeds. The refusal comes when a map is made from them,
    // and it must leave nothing attached to the entity.
    ASSERT_TRUE(add("bad", bytes));
    const Entity e{w_, create_entity(w_)};
    EXPECT_FALSE(tiles_create_from_asset(e, id("bad")));
    EXPECT_FALSE(tiles_has(e));
    EXPECT_EQ(instances(), 0u);
  }
  ASSERT_TRUE(add("good", good));
  const Entity e{w_, create_entity(w_)};
  ASSERT_TRUE(tiles_create_from_asset(e, id("good")));
  const u32 handle = rec(e).handle;
  ASSERT_TRUE(add("bad", unknown_type));
  // The new record has to be rejected before the old map is given up; the unchanged handle and
  // asset id show that it was.
  EXPECT_FALSE(tiles_set_asset(e, id("bad")));
  EXPECT_EQ(rec(e).handle, handle);
  EXPECT_EQ(tiles_get_asset_id(e), id("good"));
}

TEST_F(TileAssetTest, PackerRefusesWhatItCannotCarry) {
  struct Case {
    const char* what;
    std::string from, to;
  };
  const std::string base = kTmj;
  // Each case changes one spot of a map that otherwise packs. 536870913 is 2^29 + 1, gid 1 with
  // Tiled's diagonal flip bit; gid 99 lies beyond the four tiles of the tileset; the short data
  // has five entries for 3 x 2 cells.
  const std::vector<Case> cases = {
      {"isometric", "\"orthogonal\"", "\"isometric\""},
      {"infinite", "\"infinite\": false", "\"infinite\": true"},
      {"diagonal flip", "2147483649", "536870913"},
      {"unknown gid", "[1, 2, 0, 4,", "[1, 2, 0, 99,"},
      {"encoded data", "\"visible\": true,", "\"visible\": true, \"encoding\": \"base64\","},
      {"short data", "2147483649, 0]", "2147483649]"},
      {"image collection", "\"image\": \"ground.png\",", ""},
  };
  for (const Case& c : cases) {
    std::string text = base;
    const size_t at = text.find(c.from);
    // Guards against edits to kTmj: if the text to replace is no longer there, the case stops here
    // with its name, before replace() would throw on the bad position.
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    vexa::pack::TileMapText map;
    std::vector<vexa::pack::TilesetImage> images;
    std::string error;
    EXPECT_FALSE(vexa::pack::read_tmj(text, "level", [](const std::string&, std::string&) { return false; }, map,
                                      images, error))
        << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  vexa::pack::TileMapText map;
  std::string error;
  // The tile names a visual `b` that the text does not define, and the message has to quote that
  // name so the mistake can be found.
  EXPECT_FALSE(vexa::pack::read_tile_map_vx("visuals = { a = { source = \"s\" } } tiles = [ { at = [0 0] visual = \"b\" } ]",
                                            map, error));
  EXPECT_NE(error.find("`b`"), std::string::npos) << error;
}

}  // namespace
}  // namespace world_test

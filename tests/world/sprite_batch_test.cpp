// Sprites of one material (as an atlas's sprites share one) drawn together: the render layer merges the sorted
// run of a material's sprite quads into one draw of their vertices in world
// space (positions moved by each entity's transform, each sprite's own
// colours and texture coordinates), in the order the layer sorted them; a
// skewed material, a second material or a sprite's own geometry change keep
// the draws apart where they must be.

#include <cstring>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

using vexa::hash32;
using Floats = std::vector<float>;

class SpriteBatchTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    if (HasFatalFailure()) return;
    define_sprite_basis();
    if (HasFatalFailure()) return;
    material_ = vexa::render::create_material(render_, id("vexa: material_basis/sprite"));
    ASSERT_NE(material_, 0u);
    w_ = create_world(id("w"));
    camera_ = create_entity(w_);
    transform_create_default(nullptr, Entity{w_, camera_});
    camera_create(Entity{w_, camera_});
    ASSERT_TRUE(world_lookup(w_)->_cameras.set_ortho(camera_, 0, 200, 300, 0, -100, 100));
  }

  // A sprite of the shared material, 4 x 2 or 2 x 2 and showing one of two
  // texture rectangles (as two images of one atlas would).
  Entity sprite_at(float x, float y, bool wide = true) {
    const Entity e{w_, create_entity(w_)};
    transform_create(nullptr, e, {x, y, 0}, {}, {1, 1, 1});
    EXPECT_NE(sprite_create(e, material_, wide ? 4.0f : 2.0f, 2), 0u);
    if (wide) sprite_set_uv(e, 0, 0, 0.5f, 0.25f);
    else sprite_set_uv(e, 0.5f, 0, 0.75f, 0.25f);
    return e;
  }

  // Renders the world through the camera and replays the frame.
  void frame() {
    device_->commands.clear();
    world_tick(w_, 1.0 / 60);
    ASSERT_TRUE(world_render(w_, camera_, render_->default_path, hash32("screen"), nullptr));
    vexa::render::frame_submit(render_);
  }
  // A recorded draw, with or without indices: `first` is its first vertex,
  // or its first index in its 32-bit index buffer.
  struct Drawn {
    u64 first = 0, count = 0, instances = 0;
    bool indexed = false;
    u32 index_buffer = 0;
  };
  std::vector<Drawn> draws() {
    std::vector<Drawn> out;
    for (const auto& c : device_->commands) {
      Drawn d;
      if (c.kind == vexa::render::CommandKind::draw) {
        vexa::render::DrawPayload p;
        std::memcpy(&p, c.payload.data(), sizeof p);
        d.first = p.first, d.count = p.count, d.instances = p.instances;
      } else if (c.kind == vexa::render::CommandKind::draw_indexed) {
        vexa::render::DrawIndexedPayload p;
        std::memcpy(&p, c.payload.data(), sizeof p);
        EXPECT_EQ(p.index_type, 2u);
        EXPECT_EQ(p.offset % 4, 0u);
        d.first = p.offset / 4, d.count = p.count, d.instances = p.instances;
        d.indexed = true, d.index_buffer = p.index_buffer;
      } else {
        continue;
      }
      out.push_back(d);
    }
    return out;
  }
  // What a draw of the merged streams reads of stream 0, 1 or 2 (four,
  // four or two floats a vertex), vertex after vertex in drawing order.
  Floats drawn(u32 stream, const Drawn& d) {
    const Floats all = merged(stream);
    const u32 n = stream == 2 ? 2 : 4;
    std::vector<u32> vertices;
    if (d.indexed) {
      const std::vector<u8>& bytes = device_->index_data[d.index_buffer];
      EXPECT_LE((d.first + d.count) * 4, bytes.size());
      if ((d.first + d.count) * 4 > bytes.size()) return {};
      vertices.resize(d.count);
      std::memcpy(vertices.data(), bytes.data() + d.first * 4, d.count * 4);
    } else {
      for (u64 v = 0; v < d.count; ++v) vertices.push_back((u32)(d.first + v));
    }
    Floats out;
    for (u32 v : vertices) {
      EXPECT_LE((v + 1) * n, all.size());
      if ((v + 1) * n > all.size()) return {};
      out.insert(out.end(), all.begin() + v * n, all.begin() + (v + 1) * n);
    }
    return out;
  }
  Floats merged(u32 stream) {
    const std::vector<u8>& bytes = device_->vertex_data[render_->merged_buffers[stream]];
    Floats out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  Floats local(const Entity& e, u32 vb_of) {
    const SpriteData& s = *sprite_get(e);
    const u32 vb = vb_of == 0 ? s.pos_buffer : vb_of == 1 ? s.color_buffer : s.uv_buffer;
    Floats out(device_->vertex_buffer_get_size(vb) / 4);
    device_->vertex_buffer_get_data(vb, out.data(), (u32)out.size() * 4, 0);
    return out;
  }

  World w_ = 0;
  u32 camera_ = 0;
  u32 material_ = 0;
};

TEST_F(SpriteBatchTest, ManySpritesOfOneMaterialAreOneDrawInWorldSpace) {
  std::vector<Entity> sprites;
  for (u32 i = 0; i < 300; ++i) sprites.push_back(sprite_at((float)(i % 20) * 10, (float)(i / 20) * 7, i % 3 != 0));
  sprite_set_color(sprites[5], 1, 0, 0, 0.5f);
  sprite_set_flip_h(sprites[7], true);
  frame();
  const auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].first, 0u);
  EXPECT_EQ(d[0].count, 300u * 6);
  EXPECT_EQ(d[0].instances, 1u);
  // Four vertices a quad in the streams, drawn as six through the indices.
  EXPECT_TRUE(d[0].indexed);
  EXPECT_EQ(merged(0).size(), 300u * 16);
  EXPECT_EQ(merged(1).size(), 300u * 16);
  EXPECT_EQ(merged(2).size(), 300u * 8);
  const Floats pos = drawn(0, d[0]), col = drawn(1, d[0]), uv = drawn(2, d[0]);
  ASSERT_EQ(pos.size(), 300u * 24);
  ASSERT_EQ(col.size(), 300u * 24);
  ASSERT_EQ(uv.size(), 300u * 12);
  // Equal sort keys keep the order the sprites were made in: each sprite's
  // quad is its own vertices moved by its position.
  for (u32 i = 0; i < 300; ++i) {
    const Floats p = local(sprites[i], 0), c = local(sprites[i], 1), t = local(sprites[i], 2);
    for (u32 v = 0; v < 6; ++v) {
      EXPECT_FLOAT_EQ(pos[i * 24 + v * 4 + 0], p[v * 4 + 0] + (float)(i % 20) * 10) << i;
      EXPECT_FLOAT_EQ(pos[i * 24 + v * 4 + 1], p[v * 4 + 1] + (float)(i / 20) * 7) << i;
      EXPECT_FLOAT_EQ(pos[i * 24 + v * 4 + 2], 0) << i;
      EXPECT_FLOAT_EQ(pos[i * 24 + v * 4 + 3], 1) << i;
    }
    EXPECT_EQ(Floats(col.begin() + i * 24, col.begin() + i * 24 + 24), c) << i;
    EXPECT_EQ(Floats(uv.begin() + i * 12, uv.begin() + i * 12 + 12), t) << i;
  }
  EXPECT_EQ(Floats(col.begin() + 5 * 24, col.begin() + 5 * 24 + 4), (Floats{1, 0, 0, 0.5f}));
  // The flipped sprite starts at the right edge of its unflipped neighbour's rectangle.
  EXPECT_EQ(uv[7 * 12 + 0], uv[8 * 12 + 4]);
  EXPECT_EQ(uv[7 * 12 + 0], 0.5f);

  // A moved sprite lands at its new place in the next frame; the stream holds that frame only.
  world_lookup(w_)->transforms.set_pos_xy(sprites[0].id, 100, 50, TransformSource::user);
  frame();
  ASSERT_EQ(draws().size(), 1u);
  const Floats moved = drawn(0, draws()[0]), p0 = local(sprites[0], 0);
  ASSERT_EQ(moved.size(), 300u * 24);
  EXPECT_FLOAT_EQ(moved[0], p0[0] + 100);
  EXPECT_FLOAT_EQ(moved[1], p0[1] + 50);
}

TEST_F(SpriteBatchTest, DrawsStayApartWhereTheyMust) {
  struct Case {
    const char* what;
    // 0 none, 1 skew, 2 second material on some, 3 a lone sprite of a second
    // material, 4 a quad whose six vertices are not two triangles on one edge
    int change;
    size_t draws;
  };
  const Case cases[] = {
      {"one material", 0, 1},
      {"a skewed material shears each quad in its own space", 1, 4},
      {"two materials, each its own run", 2, 2},
      {"a lone quad of another material draws as itself", 3, 2},
      {"six vertices of their own cannot be four merged ones", 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entity> sprites;
    for (u32 i = 0; i < 4; ++i) sprites.push_back(sprite_at((float)i * 20, 10));
    const u32 other = vexa::render::create_material(render_, id("vexa: material_basis/sprite"));
    ASSERT_NE(other, 0u);
    if (c.change == 1) sprite_set_skew(sprites[0], 0.5f, 0);
    if (c.change == 2) sprite_set_material(sprites[1], other), sprite_set_material(sprites[3], other);
    if (c.change == 3) sprite_set_material(sprites[2], other);
    if (c.change == 4) {
      // Vertex 4 is not vertex 1: the third sprite's copy no longer draws as
      // two triangles on one edge, and its neighbours group around it.
      const float pos[24] = {0, 2, 0, 1, 0, 0, 0, 1, 4, 2, 0, 1, 4, 2, 0, 1, 1, 0, 0, 1, 4, 0, 0, 1};
      vexa::render::geometry_set_quad_stream(render_, sprite_get_geometry(sprites[2]), 0, pos, 24);
    }
    frame();
    const auto d = draws();
    EXPECT_EQ(d.size(), c.draws);
    u64 vertices = 0;
    for (const auto& p : d) vertices += p.count;
    EXPECT_EQ(vertices, 24u);
    if (c.change == 1) sprite_set_skew(sprites[0], 0, 0);
    for (const Entity& e : sprites) destroy_entity(e);
    destruction_frame();
    vexa::render::destroy_material(render_, other);
  }
}

}  // namespace
}  // namespace world_test

namespace world_test {
namespace {

class SpriteGroupTest : public SpriteBatchTest {
 protected:
  void set_sort(u8 mode) {
    vexa::render::RenderPath* path = render_->_paths.get(render_->default_path);
    ASSERT_FALSE(path->layers.size == 0);
    vexa::render::RenderLayerDesc desc = *static_cast<const vexa::render::RenderLayerDesc*>(path->layers[0]->desc);
    desc.sort = mode;
    vexa::render::path_update(render_, render_->default_path, path->layers[0]->id, desc);
  }
  // The merged positions of quad q (its first vertex's x, y, z).
  Floats corner(const Floats& pos, u32 q) { return {pos[q * 24], pos[q * 24 + 1], pos[q * 24 + 2]}; }
};

// Sprites A, B, then X (of the same material and sort key, but drawn apart:
// other stencil references, or not a six-vertex quad), then C, D, made in
// that order: the layer draws A and B together, X, then C and D together,
// whatever the sort mode that keeps equal keys in the order they were made.
TEST_F(SpriteGroupTest, AnItemBetweenLikeQuadsSplitsTheirGroup) {
  struct Case {
    const char* what;
    u8 sort;
    int apart;  // 0 stencil references, 1 three vertices
  };
  const Case cases[] = {
      {"by state, stencil", vexa::render::kSortByState, 0},
      {"by state, three vertices", vexa::render::kSortByState, 1},
      {"by depth, stencil", vexa::render::kSortByDepth, 0},
      {"by depth, three vertices", vexa::render::kSortByDepth, 1},
      {"unsorted, stencil", vexa::render::kSortUnsorted, 0},
      {"unsorted, three vertices", vexa::render::kSortUnsorted, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_sort(c.sort);
    std::vector<Entity> sprites;
    for (u32 i = 0; i < 5; ++i) sprites.push_back(sprite_at((float)i * 20, 10));
    const u32 x = sprite_get_geometry(sprites[2]);
    if (c.apart == 0) vexa::render::geometry_set_stencil_references(render_, x, 1, 1);
    else vexa::render::geometry_set_vert_count(render_, x, 3);
    frame();
    const auto d = draws();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].count, 12u);
    EXPECT_EQ(d[1].count, c.apart == 0 ? 6u : 3u);
    EXPECT_EQ(d[1].first, 0u);  // X's own buffers
    EXPECT_EQ(d[2].count, 12u);
    EXPECT_EQ(d[2].first, d[0].first + 12);
    const Floats ab = drawn(0, d[0]), cd = drawn(0, d[2]);
    ASSERT_EQ(ab.size(), 48u);
    ASSERT_EQ(cd.size(), 48u);
    const Floats p0 = local(sprites[0], 0);
    const float xs[4] = {0, 20, 60, 80};  // A, B, C, D
    for (u32 q = 0; q < 4; ++q) EXPECT_FLOAT_EQ((q < 2 ? ab : cd)[(q % 2) * 24], p0[0] + xs[q]) << q;
    for (const Entity& e : sprites) destroy_entity(e);
    destruction_frame();
  }
  set_sort(vexa::render::kSortByState);
}

// In the z orders every z is its own key: the quads of one material, sorted
// by z, still draw as one run in that order.
TEST_F(SpriteGroupTest, QuadsSortedByZDrawInZOrder) {
  const float zs[4] = {3, 1, 4, 2};
  std::vector<Entity> sprites;
  for (u32 i = 0; i < 4; ++i) {
    sprites.push_back(sprite_at((float)i * 20, 10));
    world_lookup(w_)->transforms.set_pos(sprites[i].id, (float)i * 20, 10, zs[i], TransformSource::user);
  }
  for (const u8 mode : {vexa::render::kSortByZAscending, vexa::render::kSortByZDescending}) {
    set_sort(mode);
    frame();
    const auto d = draws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].count, 24u);
    const Floats pos = drawn(0, d[0]);
    ASSERT_EQ(pos.size(), 96u);
    for (u32 q = 0; q < 4; ++q) {
      const float want = mode == vexa::render::kSortByZAscending ? (float)(q + 1) : (float)(4 - q);
      EXPECT_FLOAT_EQ(pos[q * 24 + 2], want) << q;
    }
  }
  set_sort(vexa::render::kSortByState);
}

// The merged streams keep their vertices between frames and rewrite a quad
// only where it changed: every change reaches the next frame's streams, and
// a quad taking another quad's place is written there in full.
TEST_F(SpriteGroupTest, MergedVerticesFollowEveryChange) {
  std::vector<Entity> sprites;
  for (u32 i = 0; i < 4; ++i) sprites.push_back(sprite_at((float)i * 20, 10));
  auto expect_streams = [&](const std::vector<Entity>& shown, const float* xs) {
    const auto d = draws();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].count, shown.size() * 6);
    const Floats pos = drawn(0, d[0]), col = drawn(1, d[0]), uv = drawn(2, d[0]);
    ASSERT_EQ(pos.size(), shown.size() * 24);
    for (u32 q = 0; q < shown.size(); ++q) {
      const Floats p = local(shown[q], 0), c = local(shown[q], 1), t = local(shown[q], 2);
      for (u32 v = 0; v < 6; ++v) {
        EXPECT_FLOAT_EQ(pos[(q * 6 + v) * 4], p[v * 4] + xs[q]) << q;
        EXPECT_FLOAT_EQ(pos[(q * 6 + v) * 4 + 1], p[v * 4 + 1] + 10) << q;
      }
      EXPECT_EQ(Floats(col.begin() + q * 24, col.begin() + q * 24 + 24), c) << q;
      EXPECT_EQ(Floats(uv.begin() + q * 12, uv.begin() + q * 12 + 12), t) << q;
    }
  };
  frame();
  const float x0[4] = {0, 20, 40, 60};
  expect_streams(sprites, x0);
  // Nothing changed: the same vertices again.
  frame();
  expect_streams(sprites, x0);
  // A colour, a texture rectangle, a flip and a move.
  sprite_set_color(sprites[1], 0, 1, 0, 1);
  sprite_set_uv(sprites[2], 0.25f, 0.5f, 0.75f, 1);
  sprite_set_flip_v(sprites[3], true);
  world_lookup(w_)->transforms.set_pos_xy(sprites[0].id, 5, 10, TransformSource::user);
  frame();
  const float x1[4] = {5, 20, 40, 60};
  expect_streams(sprites, x1);
  // The first sprite gone: each other one takes the place before its own.
  destroy_entity(sprites[0]);
  destruction_frame();
  const std::vector<Entity> rest(sprites.begin() + 1, sprites.end());
  frame();
  expect_streams(rest, x1 + 1);
}

// The device's merged buffers keep their contents between frames: a frame
// uploads only the quads written since the last upload (positions alone for
// a quad that only moved), near ranges as one, and the drawn vertices follow.
TEST_F(SpriteGroupTest, OnlyWrittenQuadsAreUploaded) {
  std::vector<Entity> sprites;
  for (u32 i = 0; i < 40; ++i) sprites.push_back(sprite_at((float)i * 5, 10));
  frame();
  struct Range {
    u32 stream, quad, quads;
    bool operator==(const Range& o) const { return stream == o.stream && quad == o.quad && quads == o.quads; }
  };
  struct Case {
    const char* what;
    std::vector<u32> moved, recoloured;
    std::vector<Range> uploads;  // quads counted from the group's first
  };
  const Case cases[] = {
      {"nothing changed", {}, {}, {}},
      {"one sprite moved: its positions", {7}, {}, {{0, 7, 1}}},
      {"one sprite recoloured: all its vertices", {}, {30}, {{0, 30, 1}, {1, 30, 1}, {2, 30, 1}}},
      {"two sprites far apart: two ranges", {2, 35}, {}, {{0, 2, 1}, {0, 35, 1}}},
      {"two sprites near each other: one range", {10, 12}, {}, {{0, 10, 3}}},
  };
  float x[40];
  for (u32 i = 0; i < 40; ++i) x[i] = (float)i * 5;
  float shift = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shift += 1;
    for (u32 i : c.moved) {
      x[i] += shift;
      world_lookup(w_)->transforms.set_pos_xy(sprites[i].id, x[i], 10, TransformSource::user);
    }
    for (u32 i : c.recoloured) sprite_set_color(sprites[i], 0.25f * shift, 1, 0, 1);
    device_->range_updates.clear();
    device_->calls.clear();
    frame();
    const auto d = draws();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_TRUE(d[0].indexed);
    const u32 first = (u32)(d[0].first / 6);
    const u32 bytes[3] = {64, 64, 32};
    std::vector<Range> got;
    for (const auto& u : device_->range_updates)
      for (u32 stream = 0; stream < 3; ++stream)
        if (u.buffer == render_->merged_buffers[stream]) {
          EXPECT_EQ(u.offset % bytes[stream], 0u);
          EXPECT_EQ(u.size % bytes[stream], 0u);
          got.push_back({stream, u.offset / bytes[stream] - first, u.size / bytes[stream]});
        }
    EXPECT_EQ(got, c.uploads);
    for (const std::string& call : device_->calls)
      for (u32 stream = 0; stream < 3; ++stream)
        EXPECT_NE(call.rfind("vertex_buffer_replace " + std::to_string(render_->merged_buffers[stream]) + " ", 0), 0u)
            << call;
    const Floats pos = drawn(0, d[0]), col = drawn(1, d[0]);
    ASSERT_EQ(pos.size(), 40u * 24);
    const Floats p0 = local(sprites[0], 0);
    for (u32 q = 0; q < 40; ++q) {
      EXPECT_FLOAT_EQ(pos[q * 24], p0[0] + x[q]) << q;
      EXPECT_EQ(Floats(col.begin() + q * 24, col.begin() + q * 24 + 24), local(sprites[q], 1)) << q;
    }
  }
}

}  // namespace
}  // namespace world_test

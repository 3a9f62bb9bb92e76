// Runs of like sprite quads in set drawing: a quad that draws like the one
// before it, with the same sort inputs, goes straight into that one's group.
// Whatever breaks a run (another material, stencil references, a depth or z
// of its own, a geometry naming layers, a quad that is not one, a destroyed
// sprite), the frame's draws and the vertices they read are the ones that
// looking every quad's layers and group up gives, in every sort mode.

#include <cstring>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

using vexa::hash32;

class SpriteRunTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    if (HasFatalFailure()) return;
    define_sprite_basis();
    if (HasFatalFailure()) return;
    for (u32& m : materials_) {
      m = vexa::render::create_material(render_, id("vexa: material_basis/sprite"));
      ASSERT_NE(m, 0u);
    }
    w_ = create_world(id("w"));
    camera_ = create_entity(w_);
    transform_create_default(nullptr, Entity{w_, camera_});
    camera_create(Entity{w_, camera_});
    ASSERT_TRUE(world_lookup(w_)->_cameras.set_ortho(camera_, 0, 200, 300, 0, -100, 100));
  }

  void set_sort(u8 mode) {
    vexa::render::RenderPath* path = render_->_paths.get(render_->default_path);
    ASSERT_FALSE(path->layers.size == 0);
    vexa::render::RenderLayerDesc desc = *static_cast<const vexa::render::RenderLayerDesc*>(path->layers[0]->desc);
    desc.sort = mode;
    vexa::render::path_update(render_, render_->default_path, path->layers[0]->id, desc);
  }

  // What a frame drew: every replayed command's kind, with the fields of
  // draws, vertex buffers and stencil references, and for each indexed draw
  // the floats of the three streams it reads.
  struct Drawing {
    std::vector<std::vector<u64>> commands;
    std::vector<std::vector<float>> streams;
    u32 draws = 0;
  };
  Drawing frame() {
    device_->commands.clear();
    world_tick(w_, 1.0 / 60);
    EXPECT_TRUE(world_render(w_, camera_, render_->default_path, hash32("screen"), nullptr));
    vexa::render::frame_submit(render_);
    Drawing out;
    using vexa::render::CommandKind;
    for (const auto& c : device_->commands) {
      std::vector<u64> fields{(u64)c.kind};
      if (c.kind == CommandKind::draw) {
        vexa::render::DrawPayload p;
        std::memcpy(&p, c.payload.data(), sizeof p);
        fields.insert(fields.end(), {p.primitive, p.first, p.count, p.instances});
        out.draws += 1;
      } else if (c.kind == CommandKind::set_vertex_buffer) {
        vexa::render::SetVertexBufferPayload p;
        std::memcpy(&p, c.payload.data(), sizeof p);
        fields.insert(fields.end(), {p.buffer, (u64)(i64)p.offset, p.slot});
      } else if (c.kind == CommandKind::set_stencil_reference) {
        vexa::render::StencilReferencePayload p;
        std::memcpy(&p, c.payload.data(), sizeof p);
        fields.insert(fields.end(), {p.front, p.back});
      }
      if (c.kind != CommandKind::draw_indexed) {
        out.commands.push_back(fields);
        continue;
      }
      out.draws += 1;
      vexa::render::DrawIndexedPayload p;
      std::memcpy(&p, c.payload.data(), sizeof p);
      fields.insert(fields.end(), {p.primitive, p.count, p.index_type, p.index_buffer, p.offset, p.instances});
      out.commands.push_back(fields);
      const std::vector<u8>& index_bytes = device_->index_data[p.index_buffer];
      if ((p.offset + p.count * 4) > index_bytes.size()) {
        ADD_FAILURE() << "a draw past its indices";
        continue;
      }
      for (u32 s = 0; s < 3; ++s) {
        const std::vector<u8>& vb = device_->vertex_data[render_->merged_buffers[s]];
        const u32 n = s == 2 ? 2 : 4;
        std::vector<float> floats;
        for (u64 k = 0; k < p.count; ++k) {
          u32 v;
          std::memcpy(&v, index_bytes.data() + p.offset + k * 4, 4);
          if ((u64)(v + 1) * n * 4 > vb.size()) {
            ADD_FAILURE() << "a vertex past its stream";
            break;
          }
          const size_t at = floats.size();
          floats.resize(at + n);
          std::memcpy(floats.data() + at, vb.data() + (u64)v * n * 4, n * 4);
        }
        out.streams.push_back(floats);
      }
    }
    return out;
  }

  World w_ = 0;
  u32 camera_ = 0;
  u32 materials_[2] = {0, 0};
};

TEST_F(SpriteRunTest, LikeQuadsJoinTheirGroupAsTheLookupsWouldHaveIt) {
  // What breaks the run at sprite i (the rest stay plain quads of material 0
  // at z 0.25): chosen by a fixed sequence, so that runs of every length occur.
  enum Break { kPlain, kMaterial, kStencil, kDepth, kZ, kLayerList, kNotQuad, kDestroyed, kBreaks };
  const u8 modes[] = {vexa::render::kSortByState, vexa::render::kSortByDepth, vexa::render::kSortByZAscending,
                      vexa::render::kSortByZDescending, vexa::render::kSortUnsorted};
  for (const u8 mode : modes) {
    SCOPED_TRACE((int)mode);
    set_sort(mode);
    std::vector<Entity> sprites, destroyed;
    u32 seed = 12345u + mode;
    for (u32 i = 0; i < 160; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const Break b = (seed >> 24) % 3 == 0 ? (Break)(1 + (seed >> 16) % (kBreaks - 1)) : kPlain;
      const Entity e{w_, create_entity(w_)};
      // z 0.3 shares the depth key of 0.25 but not its z.
      const float z = b == kDepth ? 50.0f : b == kZ ? 0.3f : 0.25f;
      ASSERT_TRUE(transform_create(nullptr, e, {(float)(i % 40) * 7, (float)(i / 40) * 9, z}, {}, {1, 1, 1}));
      ASSERT_NE(sprite_create(e, materials_[b == kMaterial ? 1 : 0], 4, 2), 0u);
      sprite_set_uv(e, 0.01f * (float)(i % 50), 0, 0.5f, 0.25f);
      sprite_set_color(e, 1, (float)(i % 7) / 7, 0, 1);
      const u32 g = sprite_get_geometry(e);
      if (b == kStencil) vexa::render::geometry_set_stencil_references(render_, g, 2, 2);
      if (b == kLayerList) vexa::render::geometry_layer_include_add(render_, g, hash32("default"));
      if (b == kNotQuad) vexa::render::geometry_set_vert_count(render_, g, 3);
      (b == kDestroyed ? destroyed : sprites).push_back(e);
    }
    for (const Entity& e : destroyed) destroy_entity(e);
    destruction_frame();

    render_->quad_runs = 1;
    const Drawing runs = frame();
    render_->quad_runs = 0;
    const Drawing lookups = frame();
    render_->quad_runs = 1;
    // Some groups and some draws of single items: the case is not trivial.
    EXPECT_GT(runs.draws, 4u);
    EXPECT_LT(runs.draws, 120u);
    EXPECT_EQ(runs.commands, lookups.commands);
    EXPECT_EQ(runs.streams, lookups.streams);

    // Moved sprites (a run's members keep joining while their sort inputs agree).
    Transforms& store = world_lookup(w_)->transforms;
    for (size_t i = 0; i < sprites.size(); i += 3)
      store.set_pos_xy(sprites[i].id, (double)i * 1.5, 100 - (double)i * 0.5, TransformSource::user);
    const Drawing moved_runs = frame();
    render_->quad_runs = 0;
    for (size_t i = 0; i < sprites.size(); i += 3)
      store.set_pos_xy(sprites[i].id, (double)i * 1.5, 100 - (double)i * 0.5, TransformSource::user);
    const Drawing moved_lookups = frame();
    render_->quad_runs = 1;
    EXPECT_EQ(moved_runs.commands, moved_lookups.commands);
    EXPECT_EQ(moved_runs.streams, moved_lookups.streams);
    EXPECT_NE(moved_runs.streams, runs.streams);

    for (const Entity& e : sprites) destroy_entity(e);
    destruction_frame();
  }
  set_sort(vexa::render::kSortByState);
}

}  // namespace
}  // namespace world_test

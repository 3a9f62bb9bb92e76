// Draw contexts on the recording backend: the vertex counts of every shape,
// what a commit uploads and shows, texts and image quads pooled across
// commits, drawing set aside and put back after later drawing, nothing left
// alive after destroy, 3D lines past 16-bit indices, bounded shapes for huge
// radii, and shapes that cannot be drawn skipped.

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "render/text_fixture.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.store.h"
#include "support/render_base_data.h"
#include "vexa.localization.h"

namespace render_test {
namespace {

namespace draw = vexa::render::draw;
namespace geo = vexa::render::geometry;
using geo::Point3;

draw::Style stroke(f32 width, draw::LineCap cap = draw::LineCap::butt, draw::LineJoin join = draw::LineJoin::bevel) {
  draw::Style s;
  s.width = width;
  s.cap = (u8)cap;
  s.join = (u8)join;
  return s;
}

const f32 kRed[4] = {1, 0, 0, 1};

class DrawContextTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vexa::test::load_base_render_data(render_));
    draw::init();
    set_ = vexa::render::create_set(render_);
    before_ = live();
    ctx_ = draw::create_default(render_, set_);
    ASSERT_NE(ctx_, 0u);
  }
  void TearDown() override {
    draw::shutdown();
    TextTest::TearDown();
  }

  struct Live {
    u32 materials, geometry, texts;
    size_t vertex_buffers, index_buffers;
    bool operator==(const Live&) const = default;
  };
  Live live() {
    return {render_->_materials.count(), render_->_geo.count(), vexa::render::asset_pools(render_).texts.count(),
            device_->vertex_buffers.size(), device_->index_buffers.size()};
  }
  draw::Context& c() { return *draw::get(ctx_); }
  u32 vertices() { return c().positions.size / 4; }
  std::vector<u32> set_geometry() {
    vx::Array<u32> out(vx::memory::default_allocator());
    vexa::render::set_get_geometry(render_, set_, out);
    return std::vector<u32>(out.data, out.data + out.size);
  }
  bool in_set(u32 geometry) {
    for (u32 g : set_geometry())
      if (g == geometry) return true;
    return false;
  }
  u32 draw_text(const char* s) {
    const f32 bounds[4] = {10, 20, 200, 40};
    return draw::text(ctx_, bounds, 0, s, 16, font_, kRed, 0, 0, -1, 0, 0, 0);
  }
  u32 image_material() { return vexa::render::create_material(render_, hash32("vexa: material_basis/solid")); }

  u32 set_ = 0;
  u32 ctx_ = 0;
  Live before_{};
};

TEST_F(DrawContextTest, ShapeVertexCounts) {
  const f32 zero4[4] = {0, 0, 0, 0};
  const f32 big4[4] = {100, 100, 100, 100};
  const f32 smooth4[4] = {1, 1, 1, 1};
  // The closed 9-point outline of a rectangle whose corners are cut at radius 0.
  const std::vector<Point3> cut = {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 10, 0},
                                   {10, 10, 0}, {0, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  const i32 cut_count = geo::path_vertex_count(cut.data(), 9, stroke(1), true);
  // Its zero-length steps are skipped: it strokes as the plain rectangle does.
  EXPECT_EQ(cut_count, 4 * 6 + 4 * 3);
  struct Case {
    const char* name;
    std::function<void(u32)> draw;
    u32 vertices;     // 2D vertices appended
    u32 vertices_3d;  // 3D vertices appended
    u32 indices_3d;
  } cases[] = {
      // Four sides of one quad each and four bevels of one triangle each.
      {"rect 10x10, width 1, bevel, butt", [&](u32 x) { draw::rect(x, 0, 0, 0, 10, 10, 0, stroke(1)); }, 36, 0, 0},
      {"rect turned 30 degrees", [&](u32 x) { draw::rect(x, 0, 0, 0, 10, 10, 30, stroke(1)); }, 36, 0, 0},
      {"quad", [&](u32 x) { draw::quad(x, 0, 0, 0, 10, 10, 0, kRed); }, 6, 0, 0},
      {"line, butt", [&](u32 x) { draw::line(x, {0, 0, 0}, {10, 0, 0}, stroke(2)); }, 6, 0, 0},
      {"line, round caps", [&](u32 x) { draw::line(x, {0, 0, 0}, {10, 0, 0}, stroke(2, draw::LineCap::round)); },
       6 + 2 * 18, 0, 0},
      {"circle 16, 0-360, smoothness 2", [&](u32 x) { draw::circle(x, {5, 5, 0}, 16, 16, 0, 360, 2, kRed); }, 27, 0, 0},
      {"circle 16, 0-90 pie", [&](u32 x) { draw::circle(x, {5, 5, 0}, 16, 16, 0, 90, 2, kRed); }, 27, 0, 0},
      {"ngon_solid 5 sides", [&](u32 x) { draw::ngon_solid(x, {0, 0, 0}, 4, 4, 5, 0, kRed); }, 18, 0, 0},
      {"ngon 4 sides, bevel", [&](u32 x) { draw::ngon(x, {0, 0, 0}, 4, 4, 4, 45, stroke(1)); }, 36, 0, 0},
      {"rect_detailed, radii and smoothness 0",
       [&](u32 x) { draw::rect_detailed(x, 0, 0, 0, 10, 10, 0, zero4, zero4, stroke(1)); }, (u32)cut_count, 0, 0},
      {"quad_detailed, radii and smoothness 0: 8 triangles",
       [&](u32 x) { draw::quad_detailed(x, 0, 0, 0, 10, 10, 0, zero4, zero4, kRed); }, 24, 0, 0},
      // Radius 100 is held to 5 (half the side): each corner an arc of
      // round(sqrt(5) * 1) = 2 segments, 3 points; 12 + 1 outline points.
      {"quad_detailed, radii above half the side",
       [&](u32 x) { draw::quad_detailed(x, 0, 0, 0, 10, 10, 0, big4, smooth4, kRed); }, 3 * 12, 0, 0},
      {"path3D of 3 points", [&](u32 x) {
         const Point3 p[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
         draw::path3D(x, p, 3, stroke(2), false);
       }, 0, 6, 12},
      {"path3D of 1 point draws nothing", [&](u32 x) {
         const Point3 p[1] = {{0, 0, 0}};
         draw::path3D(x, p, 1, stroke(2), false);
       }, 0, 0, 0},
      {"line3D", [&](u32 x) { draw::line3D(x, {0, 0, 0}, {0, 0, 5}, stroke(1)); }, 0, 4, 6},
      {"frustum: 18 points", [&](u32 x) {
         Point3 k[8];
         for (int i = 0; i < 8; ++i) k[i] = {(f32)(i & 1), (f32)((i >> 1) & 1), (f32)(i >> 2)};
         draw::frustum(x, k, stroke(1));
       }, 0, 36, 6 * (4 + 4 + 4)},
      {"ring3D full turn, 8 segments + closing point", [&](u32 x) { draw::ring3D(x, {0, 0, 0}, 16, 16, 0, 360, 2, stroke(1)); },
       0, 18, 6 * 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    draw::clear(ctx_);
    k.draw(ctx_);
    EXPECT_EQ(vertices(), k.vertices);
    EXPECT_EQ(c().colors.size, c().positions.size);
    EXPECT_EQ(c().extras.size, c().positions.size);
    EXPECT_EQ(c().positions_3d.size / 4, k.vertices_3d);
    EXPECT_EQ(c().colors_3d.size, c().positions_3d.size);
    EXPECT_EQ(c().indices_3d.size, k.indices_3d);
    EXPECT_EQ(c().vertex_base_3d, k.vertices_3d);
    for (u32 i = 3; i < c().positions.size; i += 4) ASSERT_EQ(c().positions[i], 1.0f);
  }
}

TEST_F(DrawContextTest, RingsCloseOnAFullTurnAndOpenOnAnArc) {
  for (const auto& [end, closed] : std::vector<std::pair<f32, bool>>{{360, true}, {180, false}}) {
    SCOPED_TRACE(end);
    vx::TempAllocator<4096> temp;
    vx::Array<Point3> arc(temp);
    geo::push_arc({0, 0, 0}, 16, 16, 0, end, 2, arc);
    const draw::Style st = stroke(2, draw::LineCap::square);
    draw::clear(ctx_);
    draw::ring(ctx_, {0, 0, 0}, 16, 16, 0, end, 2, st);
    EXPECT_EQ((i32)vertices(), geo::path_vertex_count(arc.data, (i32)arc.size, st, closed));
  }
}

TEST_F(DrawContextTest, ExtrasComeFromTheCallbackOrDefaults) {
  draw::quad(ctx_, 1, 2, 3, 10, 20, 0, kRed);
  for (u32 i = 0; i < 24; ++i) EXPECT_EQ(c().extras[i], 0.0f) << i;
  draw::clear(ctx_);
  auto copy_xy = +[](f32 out[4], void* user, const f32* x, const f32* y, const f32*) {
    ++*(int*)user;
    out[0] = *x, out[1] = *y, out[2] = 0, out[3] = 0;
  };
  int calls = 0;
  draw::quad(ctx_, 1, 2, 3, 10, 20, 0, kRed, &calls, copy_xy);
  EXPECT_EQ(calls, 6);
  for (u32 v = 0; v < 6; ++v) {
    EXPECT_EQ(c().extras[v * 4 + 0], c().positions[v * 4 + 0]);
    EXPECT_EQ(c().extras[v * 4 + 1], c().positions[v * 4 + 1]);
    EXPECT_EQ(c().positions[v * 4 + 2], 3.0f);
  }
  // Strokes default to (0, 0, 0, 1).
  draw::clear(ctx_);
  draw::line(ctx_, {0, 0, 0}, {10, 0, 0}, stroke(2));
  for (u32 v = 0; v < vertices(); ++v) {
    EXPECT_EQ(c().extras[v * 4 + 0], 0.0f);
    EXPECT_EQ(c().extras[v * 4 + 3], 1.0f);
  }
}

TEST_F(DrawContextTest, HugeRadiiWidthsAndSideCountsStayBounded) {
  // Two round caps of kMaxSegments triangles each and the segment itself.
  const u32 most = 2 * 3 * (geo::kMaxSegments + 1) + 6;
  struct Case {
    const char* name;
    std::function<void(u32)> draw;
  } cases[] = {
      {"circle of radius 1e30", [](u32 x) { draw::circle(x, {0, 0, 0}, 1e30f, 1e30f, 0, 360, 2, kRed); }},
      {"circle of infinite radius", [](u32 x) {
         draw::circle(x, {0, 0, 0}, INFINITY, 1, 0, 360, 1, kRed);
       }},
      {"huge smoothness", [](u32 x) { draw::circle(x, {0, 0, 0}, 100, 100, 0, 360, INT32_MAX, kRed); }},
      {"ngon of 2^31 - 1 sides", [](u32 x) { draw::ngon_solid(x, {0, 0, 0}, 5, 5, INT32_MAX, 0, kRed); }},
      {"line of width 1e30 with round caps",
       [](u32 x) { draw::line(x, {0, 0, 0}, {1, 0, 0}, stroke(1e30f, draw::LineCap::round)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    draw::clear(ctx_);
    k.draw(ctx_);
    EXPECT_GT(vertices(), 0u);
    EXPECT_LE(vertices(), most);
  }
  // A ring of radius 1e30 has kMaxSegments + 1 points to stroke.
  draw::clear(ctx_);
  draw::ring3D(ctx_, {0, 0, 0}, 1e30f, 1e30f, 0, 90, 2, stroke(1));
  EXPECT_EQ(c().positions_3d.size / 4, 2u * (geo::kMaxSegments + 1));
}

TEST_F(DrawContextTest, CommitUploadsWhatWasDrawnAndTheNextEmptyCommitShowsNothing) {
  // Right after create: nothing uploaded.
  device_->calls.clear();
  draw::commit(ctx_);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, c().geometry), 0u);
  for (const auto& call : device_->calls) EXPECT_EQ(call.rfind("vertex_buffer_replace", 0), std::string::npos) << call;

  draw::quad(ctx_, 0, 0, 0, 10, 10, 0, kRed);
  draw::commit(ctx_);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, c().geometry), 6u);
  EXPECT_EQ(device_->vertex_data[c().vertex_buffers[0]].size(), 6u * 16);
  EXPECT_EQ(device_->vertex_data[c().vertex_buffers[1]].size(), 6u * 16);
  const auto& uv = device_->vertex_data[c().vertex_buffers[2]];
  EXPECT_EQ(uv.size(), 6u * 8);
  for (u8 b : uv) EXPECT_EQ(b, 0);
  f32 first_color[4];
  std::memcpy(first_color, device_->vertex_data[c().vertex_buffers[1]].data(), 16);
  EXPECT_EQ(first_color[0], 1.0f);
  EXPECT_EQ(vertices(), 0u);  // the streams were reset, capacity kept
  EXPECT_GE(c().positions.capacity, 24u);
  EXPECT_TRUE(in_set(c().geometry));
  EXPECT_TRUE(in_set(c().geometry_3d));

  draw::commit(ctx_);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, c().geometry), 0u);
}

TEST_F(DrawContextTest, TextsOfOneFontShareOneDrawAndArePooledAtTheirCommit) {
  const u32 first = draw_text("one");
  ASSERT_NE(first, 0u);
  const u32 clone = vexa::render::text_get_material(render_, first);
  EXPECT_NE(clone, c().material_font);  // drawn with a clone of the font material
  const u32 second = draw_text("two");
  EXPECT_NE(second, first);
  const u32 text_geometry = vexa::render::text_get_geometry(render_, first);
  const vexa::render::Text* one = vexa::render::get_text(render_, first);
  const u32 glyphs = one->draw_count + vexa::render::get_text(render_, second)->draw_count;
  ASSERT_GT(glyphs, 0u);
  draw::commit(ctx_);
  // Both texts' glyphs are drawn by one geometry of their font; the texts
  // themselves are back in the pool at this commit.
  EXPECT_FALSE(in_set(text_geometry));
  ASSERT_EQ(c().text_batches_shown.size, 1u);
  const draw::TextBatch& batch = *c().text_batches[c().text_batches_shown[0]];
  EXPECT_TRUE(in_set(batch.geometry));
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, batch.geometry), glyphs);
  EXPECT_EQ(c().texts_shown.size, 0u);
  // Their own vertex buffers were never made: only the batch is uploaded.
  EXPECT_EQ(one->buffers[0], 0u);
  ASSERT_EQ(c().free_texts.size, 2u);
  // Pooled in reverse: the next frame takes them back in drawing order.
  EXPECT_EQ((u32)(c().free_texts[1] >> 32), first);
  EXPECT_EQ((u32)c().free_texts[1], clone);
  // The glyphs sit where the text's world matrix puts them (its bounds' corner).
  const auto& uploaded = device_->vertex_data[batch.vertex_buffers[0]];
  ASSERT_EQ(uploaded.size(), (size_t)glyphs * 16);
  f32 v0[4];
  std::memcpy(v0, uploaded.data(), sizeof v0);
  EXPECT_EQ(v0[0], one->vertex_positions[0] + 10.0f);
  EXPECT_EQ(v0[1], one->vertex_positions[1] + 20.0f);
  EXPECT_EQ(v0[3], one->vertex_positions[3]);  // the page slot
  vx::Array<u32> materials(vx::memory::default_allocator());
  draw::get_materials(ctx_, materials);
  ASSERT_EQ(materials.size, 1u);
  EXPECT_EQ(materials[0], batch.material);
  // The next frame's texts reuse the pooled ones: no new text appears, and
  // the next commit draws them through the same batch.
  const u32 texts = vexa::render::asset_pools(render_).texts.count();
  const u32 third = draw_text("three");
  EXPECT_TRUE(third == first || third == second);
  EXPECT_EQ(vexa::render::asset_pools(render_).texts.count(), texts);
  i32 length = 0;
  EXPECT_EQ(std::string(vexa::render::text_get_text(render_, third, &length)), "three");
  const u32 batch_geometry = batch.geometry;
  draw::commit(ctx_);
  ASSERT_EQ(c().text_batches_shown.size, 1u);
  EXPECT_EQ(c().text_batches[c().text_batches_shown[0]]->geometry, batch_geometry);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, batch_geometry),
            vexa::render::get_text(render_, third)->draw_count);
  // A commit with no text hides the batch.
  draw::commit(ctx_);
  EXPECT_FALSE(in_set(batch_geometry));
  // The text sits at the bounds' corner in the context's world.
  f32 world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
  draw::set_world_matrix(ctx_, world);
  const u32 moved = draw_text("four");
  f32 m[16];
  vexa::render::geometry_get_world_matrix(render_, vexa::render::text_get_geometry(render_, moved), m);
  EXPECT_EQ(m[12], 110.0f);
  EXPECT_EQ(m[13], 20.0f);
  vexa::render::geometry_get_world_matrix(render_, c().geometry, m);
  EXPECT_EQ(m[12], 100.0f);
}

// A pooled text drawn again from the same values keeps its layout (a mark
// left in its vertex data survives the next frame); any other value, markup,
// another language, or a change made through its handle since lays it out
// again, exactly as a new text drawn with those values is laid out.
TEST_F(DrawContextTest, TextsDrawnAgainKeepTheirLayoutOnlyWhenNothingChanged) {
  const auto& bytes = kCompiledDejaVu->bytes();
  const u32 other_font =
      vexa::render::create_font(render_, id("dejavu.other"), bytes.data(), bytes.size(), id("dejavu.face"));
  ASSERT_NE(other_font, 0u);
  const u32 other_set = vexa::render::create_set(render_);
  struct Values {
    const char* string = "label 12";
    f32 size = 16;
    u32 font = 0;
    f32 color[4] = {1, 0, 0, 1};
    f32 width = 200;
    u8 align = 0, valign = 0;
    i32 visible = -1;
  };
  const auto draw_into = [&](u32 ctx, const Values& v) {
    const f32 bounds[4] = {10, 20, v.width, 40};
    return draw::text(ctx, bounds, 0, v.string, v.size, v.font ? v.font : font_, v.color, v.align, v.valign,
                      v.visible, 0, 0, 0);
  };
  struct Case {
    const char* name;
    std::function<void(Values&)> change;       // the second frame's values
    std::function<void(u32)> touch;            // what is done through the handle between the frames
    const char* first_string = "label 12";     // the first frame's string
    bool kept;
  };
  const auto none = [](Values&) {};
  const auto no_touch = [](u32) {};
  const Case cases[] = {
      {"the same values", none, no_touch, "label 12", true},
      {"another string", [](Values& v) { v.string = "label 13"; }, no_touch, "label 12", false},
      {"a longer string", [](Values& v) { v.string = "label 123"; }, no_touch, "label 12", false},
      {"another size", [](Values& v) { v.size = 20; }, no_touch, "label 12", false},
      {"another colour", [](Values& v) { v.color[1] = 0.5f; }, no_touch, "label 12", false},
      {"another font", [&](Values& v) { v.font = other_font; }, no_touch, "label 12", false},
      {"another width", [](Values& v) { v.width = 100; }, no_touch, "label 12", false},
      {"another alignment", [](Values& v) { v.align = 1; }, no_touch, "label 12", false},
      {"another vertical alignment", [](Values& v) { v.valign = 1; }, no_touch, "label 12", false},
      {"fewer glyphs visible", [](Values& v) { v.visible = 3; }, no_touch, "label 12", false},
      {"the same markup", [](Values& v) { v.string = "**label** 12"; }, no_touch, "**label** 12", false},
      {"the same escaped string", [](Values& v) { v.string = "label \\12"; }, no_touch, "label \\12", false},
      {"another language", none, [](u32) { vexa::loc::set_language(hash32("fr")); }, "label 12", false},
      {"a size set through the handle", none, [&](u32 t) { vexa::render::text_set_size(render_, t, 30); },
       "label 12", false},
      {"the same string set again through the handle", none,
       [&](u32 t) { vexa::render::text_set_text_buffer(render_, t, "label 12", 8); }, "label 12", false},
      {"a colour range added through the handle", none,
       [&](u32 t) {
         const f32 green[4] = {0, 1, 0, 1};
         vexa::render::text_set_attr_color(render_, t, 0, 2, green);
         vexa::render::text_commit(render_, t);
       },
       "label 12", false},
  };
  constexpr f32 kMark = 12345.0f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    vexa::loc::set_language(0);
    Values first;
    first.string = k.first_string;
    const u32 t = draw_into(ctx_, first);
    ASSERT_NE(t, 0u);
    draw::commit(ctx_);
    vexa::render::Text* record = vexa::render::get_text(render_, t);
    ASSERT_GT(record->vertex_positions.size, 2u);
    record->vertex_positions[2] = kMark;  // the first vertex's z
    k.touch(t);
    Values second;
    k.change(second);
    EXPECT_EQ(draw_into(ctx_, second), t);  // the pooled text comes back
    record = vexa::render::get_text(render_, t);
    ASSERT_GT(record->vertex_positions.size, 2u);
    EXPECT_EQ(record->vertex_positions[2] == kMark, k.kept);
    if (!k.kept) {
      // Laid out as a text drawn with these values for the first time.
      const u32 fresh_ctx = draw::create_default(render_, other_set);
      ASSERT_NE(fresh_ctx, 0u);
      const u32 fresh = draw_into(fresh_ctx, second);
      ASSERT_NE(fresh, t);
      const vexa::render::Text* want = vexa::render::get_text(render_, fresh);
      EXPECT_EQ(record->draw_count, want->draw_count);
      EXPECT_EQ(record->glyph_count, want->glyph_count);
      const auto same = [](const vx::Array<f32>& a, const vx::Array<f32>& b) {
        return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size * sizeof(f32)) == 0);
      };
      EXPECT_TRUE(same(record->vertex_positions, want->vertex_positions));
      EXPECT_TRUE(same(record->vertex_colors, want->vertex_colors));
      EXPECT_TRUE(same(record->vertex_uvs, want->vertex_uvs));
      draw::destroy(fresh_ctx);
    }
    draw::commit(ctx_);
    draw::commit(ctx_);  // nothing drawn: the text stays pooled for the next case
  }
  vexa::loc::set_language(0);

  // Frames of several texts take them back in drawing order: each keeps its
  // layout, and only the one whose string changed is laid out again.
  draw::commit(ctx_);
  const char* const labels[] = {"one", "two", "three"};
  u32 handles[3];
  for (u32 i = 0; i < 3; ++i) {
    Values v;
    v.string = labels[i];
    handles[i] = draw_into(ctx_, v);
  }
  draw::commit(ctx_);
  for (const u32 h : handles) vexa::render::get_text(render_, h)->vertex_positions[2] = kMark;
  const char* const next[] = {"one", "2", "three"};
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(next[i]);
    Values v;
    v.string = next[i];
    EXPECT_EQ(draw_into(ctx_, v), handles[i]);
    EXPECT_EQ(vexa::render::get_text(render_, handles[i])->vertex_positions[2] == kMark, i != 1);
  }
  draw::commit(ctx_);
}

TEST_F(DrawContextTest, CallerTextsAreShownAndSkippedOnceDestroyed) {
  const f32 white[4] = {1, 1, 1, 1};
  const u32 mine = vexa::render::create_text(render_, image_material(), 16, font_, white, 0);
  const f32 bounds[4] = {0, 0, 50, 20};
  EXPECT_EQ(draw::text(ctx_, bounds, 0, "mine", 16, font_, kRed, 0, 0, -1, 0, 0, mine), mine);
  draw::commit(ctx_);
  EXPECT_TRUE(in_set(vexa::render::text_get_geometry(render_, mine)));
  vx::Array<u32> materials(vx::memory::default_allocator());
  draw::get_materials(ctx_, materials);
  EXPECT_EQ(materials.size, 1u);
  draw::text(ctx_, bounds, 0, "again", 16, font_, kRed, 0, 0, -1, 0, 0, mine);
  vexa::render::destroy_material(render_, vexa::render::text_get_material(render_, mine));
  vexa::render::destroy_text(render_, mine);
  draw::commit(ctx_);  // skips the destroyed text
  draw::commit(ctx_);
  // A text that is not live is refused.
  EXPECT_EQ(draw::text(ctx_, bounds, 0, "gone", 16, font_, kRed, 0, 0, -1, 0, 0, mine), 0u);
  EXPECT_TRUE(logged("is not live"));
}

TEST_F(DrawContextTest, ImageQuadsOfOneMaterialShareOneGeometryPerCommit) {
  const u32 material = image_material(), other = image_material();
  const f32 uv[4] = {0, 0, 1, 1};
  draw::image(ctx_, 0, 0, 0, 8, 8, 0, kRed, uv, material);
  draw::image(ctx_, 10, 0, 0, 8, 8, 0, kRed, uv, other);
  draw::image(ctx_, 20, 0, 0, 8, 8, 0, kRed, uv, material);
  // Two batches: one per material, the quads of each in drawing order.
  ASSERT_EQ(c().images.size, 2u);
  const draw::ImageBatch& first = *c().batches[c().images[0]];
  const draw::ImageBatch& second = *c().batches[c().images[1]];
  EXPECT_EQ(first.material, material);
  EXPECT_EQ(second.material, other);
  EXPECT_EQ(first.positions.size, 2u * 24);
  EXPECT_EQ(first.positions[24], 20.0f);  // the second quad's first vertex (x, y + height)
  const u32 a = first.geometry, b = second.geometry;
  EXPECT_FALSE(in_set(a));
  device_->calls.clear();
  draw::commit(ctx_);
  EXPECT_TRUE(in_set(a));
  EXPECT_TRUE(in_set(b));
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, a), 12u);
  EXPECT_EQ(vexa::render::geometry_get_material(render_, a), material);
  EXPECT_EQ(device_->vertex_data[first.vertex_buffers[0]].size(), 12u * 16);
  const auto& uvs = device_->vertex_data[first.vertex_buffers[2]];
  ASSERT_EQ(uvs.size(), 12u * 8);
  // The next commit hides both batches and pools them with their buffers.
  draw::commit(ctx_);
  EXPECT_FALSE(in_set(a));
  EXPECT_FALSE(in_set(b));
  EXPECT_EQ(c().free_images.size, 2u);
  // Reused: no new geometry or vertex buffer, the buffers written in place
  // (no replace) while the quads fit what they hold.
  const size_t buffers = device_->vertex_buffers.size();
  const u32 geometries = live().geometry;
  const f32 uv2[4] = {0.5f, 0.5f, 1, 1};
  draw::image(ctx_, 0, 0, 0, 4, 4, 0, kRed, uv2, other);
  device_->calls.clear();
  draw::commit(ctx_);
  EXPECT_EQ(device_->vertex_buffers.size(), buffers);
  EXPECT_EQ(live().geometry, geometries);
  for (const auto& call : device_->calls) EXPECT_EQ(call.rfind("vertex_buffer_replace", 0), std::string::npos) << call;
  ASSERT_EQ(c().images_shown.size, 1u);
  const draw::ImageBatch& reused = *c().batches[c().images_shown[0]];
  EXPECT_EQ(reused.material, other);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, reused.geometry), 6u);
  f32 u0;
  std::memcpy(&u0, device_->vertex_data[reused.vertex_buffers[2]].data(), 4);
  EXPECT_EQ(u0, 0.5f);
  // A quad drawn under another world matrix goes to a batch of its own.
  draw::image(ctx_, 0, 0, 0, 4, 4, 0, kRed, uv2, other);
  const f32 moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
  draw::set_world_matrix(ctx_, moved);
  draw::image(ctx_, 0, 0, 0, 4, 4, 0, kRed, uv2, other);
  EXPECT_EQ(c().images.size, 2u);
  // Without a live material the quad is skipped.
  draw::clear(ctx_);
  draw::image(ctx_, 0, 0, 0, 4, 4, 0, kRed, uv2, 0);
  EXPECT_EQ(c().images.size, 0u);
  EXPECT_FALSE(logged("image skipped"));
  const u32 gone = image_material();
  vexa::render::destroy_material(render_, gone);
  draw::image(ctx_, 0, 0, 0, 4, 4, 0, kRed, uv2, gone);
  EXPECT_EQ(c().images.size, 0u);
  EXPECT_TRUE(logged("image skipped"));
}

TEST_F(DrawContextTest, ClearHidesWhatWasShownAndPoolsWhatWasDrawn) {
  const u32 material = image_material();
  const f32 uv[4] = {0, 0, 1, 1};
  const u32 shown = draw_text("shown");
  draw::commit(ctx_);
  // The committed text was pooled at its commit: the next draw reuses it.
  const u32 drawn = draw_text("drawn");
  EXPECT_EQ(drawn, shown);
  draw::image(ctx_, 0, 0, 0, 8, 8, 0, kRed, uv, material);
  draw::quad(ctx_, 0, 0, 0, 1, 1, 0, kRed);
  draw::clear(ctx_);
  EXPECT_FALSE(in_set(vexa::render::text_get_geometry(render_, shown)));
  EXPECT_FALSE(in_set(vexa::render::text_get_geometry(render_, drawn)));
  EXPECT_EQ(c().free_texts.size, 1u);
  EXPECT_EQ(c().free_images.size, 1u);
  EXPECT_EQ(c().free_text_batches.size, 1u);
  EXPECT_EQ(vertices(), 0u);
  EXPECT_EQ(set_geometry().size(), 2u);  // the two shape geometries only
}

// A text joins the batch of the one font its layout drew with, whatever
// chose that font (the text's own, a text style, markup); a text drawn with
// two fonts is shown by its own geometry.
TEST_F(DrawContextTest, TextsBatchByTheOneFontTheirLayoutUsed) {
  const auto& bytes = kCompiledDejaVu->bytes();
  const u32 other = vexa::render::create_font(render_, id("dejavu2"), bytes.data(), bytes.size(), id("dejavu.face"));
  ASSERT_NE(other, 0u);
  vexa::assets::set_handle(vexa::render::kTypeFont, id("dejavu2"), other);
  vexa::render::FontStyle style;
  style.font_count = 1;
  style.fonts[0].font = other;
  const u32 other_style = vexa::render::create_font_style(render_, style);
  const u32 own_style = word_style();
  ASSERT_NE(other_style, 0u);
  ASSERT_NE(own_style, 0u);
  struct Case {
    const char* name;
    const char* string;
    u32 style;
    u32 batch_font;  // 0: the text's own geometry draws it
  };
  const Case cases[] = {
      {"plain", "plain", 0, font_},
      {"a style with the text's font", "styled", own_style, font_},
      {"a style with another font", "other", other_style, other},
      {"markup with another font", "[all](font=dejavu2)", 0, other},
      {"markup with a second font", "one [two](font=dejavu2)", 0, 0},
  };
  const f32 bounds[4] = {10, 20, 400, 40};
  const auto draw_case = [&](const Case& k) {
    return draw::text(ctx_, bounds, 0, k.string, 16, font_, kRed, 0, 0, -1, 0, (i32)k.style, 0);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const u32 t = draw_case(k);
    ASSERT_NE(t, 0u);
    const vexa::render::Text* record = vexa::render::get_text(render_, t);
    ASSERT_GT(record->draw_count, 0u);
    EXPECT_EQ(record->layout_font, k.batch_font);
    draw::commit(ctx_);
    if (k.batch_font != 0) {
      ASSERT_EQ(c().text_batches_shown.size, 1u);
      const draw::TextBatch& batch = *c().text_batches[c().text_batches_shown[0]];
      EXPECT_EQ(batch.font, k.batch_font);
      EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, batch.geometry), record->draw_count);
      EXPECT_EQ(c().texts_shown.size, 0u);
      EXPECT_FALSE(in_set(vexa::render::text_get_geometry(render_, t)));
    } else {
      EXPECT_EQ(c().text_batches_shown.size, 0u);
      ASSERT_EQ(c().texts_shown.size, 1u);
      EXPECT_EQ(c().texts_shown[0], t);
      EXPECT_TRUE(in_set(vexa::render::text_get_geometry(render_, t)));
    }
  }
  // All in one commit: one batch per font, the two-font text on its own.
  for (const Case& k : cases) draw_case(k);
  draw::commit(ctx_);
  EXPECT_EQ(c().text_batches_shown.size, 2u);
  EXPECT_EQ(c().texts_shown.size, 1u);
}

TEST_F(DrawContextTest, DestroyLeavesNoRendererObjectAlive) {
  const u32 material = image_material();
  const Live with_material = live();
  EXPECT_EQ(with_material.materials, before_.materials + 1 + 3);  // the context's three
  const f32 uv[4] = {0, 0, 1, 1};
  for (int frame = 0; frame < 3; ++frame) {
    draw_text("a");
    draw_text("b");
    draw::image(ctx_, 0, 0, 0, 8, 8, 0, kRed, uv, material);
    draw::quad(ctx_, 0, 0, 0, 1, 1, 0, kRed);
    draw::line3D(ctx_, {0, 0, 0}, {1, 1, 1}, stroke(1));
    draw::commit(ctx_);
  }
  draw_text("c");
  draw::destroy(ctx_);
  EXPECT_FALSE(draw::valid(ctx_));
  Live after = live();
  after.materials -= 1;  // the image material is the caller's
  EXPECT_EQ(after, before_);
  EXPECT_TRUE(vexa::render::valid_material(render_, material));
  EXPECT_EQ(set_geometry().size(), 0u);
  // A destroyed context is reported, not used.
  draw::commit(ctx_);
  draw::quad(ctx_, 0, 0, 0, 1, 1, 0, kRed);
  EXPECT_TRUE(logged("invalid draw context"));
}

// What a context drew before set_aside goes after what it draws until
// put_back, in every kind of drawing: shapes with their extra values, 3D
// lines (their indices moved past the lines drawn in between), pooled texts
// with their extra values, caller texts and image quads. A commit then
// shows all of it.
TEST_F(DrawContextTest, DrawingSetAsideGoesAfterWhatIsDrawnUntilItIsPutBack) {
  const u32 material = image_material(), other = image_material();
  const f32 uv[4] = {0, 0, 1, 1};
  const u32 mine = vexa::render::create_text(render_, image_material(), 16, font_, kRed, 0);
  ASSERT_NE(mine, 0u);
  const auto tag = [](f32 out[4], void* user, const f32*, const f32*, const f32*) {
    out[0] = out[1] = out[2] = out[3] = *(const f32*)user;
  };
  const f32 bounds[4] = {10, 20, 200, 40};
  u32 pooled[2] = {0, 0};
  // One round of everything, tagged `t`: one quad, one line, one pooled and
  // (in the first round) the caller's text, one image quad.
  const auto round = [&](f32 t, u32 image_material, bool caller_text) {
    f32 value = t;
    draw::quad(ctx_, t, 0, 0, 10, 10, 0, kRed, &value, tag);
    draw::line3D(ctx_, {t, 0, 0}, {t, 1, 0}, stroke(1));
    draw::TextExtra extra;
    extra.a[0] = t;
    pooled[(int)t - 1] = draw::text(ctx_, bounds, 0, "x", 16, font_, kRed, 0, 0, -1, 0, 0, 0, &extra);
    if (caller_text) draw::text(ctx_, bounds, 0, "y", 16, font_, kRed, 0, 0, -1, 0, 0, mine, &extra);
    draw::image(ctx_, t, 0, 0, 8, 8, 0, kRed, uv, image_material);
  };
  round(1, material, true);
  draw::Aside aside;
  draw::set_aside(ctx_, aside);
  ASSERT_TRUE(aside.held);
  EXPECT_EQ(c().positions.size + c().indices_3d.size + c().texts.size + c().external_texts.size + c().images.size, 0u);
  round(2, other, false);
  draw::put_back(ctx_, aside);
  EXPECT_FALSE(aside.held);
  // Shapes: the second round's quad, then the first's.
  ASSERT_EQ(vertices(), 12u);
  EXPECT_EQ(c().positions[0], 2.0f);
  EXPECT_EQ(c().positions[6 * 4], 1.0f);
  EXPECT_EQ(c().extras[0], 2.0f);
  EXPECT_EQ(c().extras[6 * 4], 1.0f);
  // Lines: four vertices each; the first round's indices follow the second's.
  ASSERT_EQ(c().positions_3d.size, 8u * 4);
  EXPECT_EQ(c().positions_3d[0], 2.0f);
  EXPECT_EQ(c().positions_3d[4 * 4], 1.0f);
  ASSERT_EQ(c().indices_3d.size, 12u);
  EXPECT_EQ(std::vector<u32>(c().indices_3d.data + 6, c().indices_3d.data + 12), (std::vector<u32>{4, 5, 6, 6, 5, 7}));
  EXPECT_EQ(c().vertex_base_3d, 8u);
  // Texts and their extras, in the same order; the caller's text keeps its extras.
  ASSERT_EQ(c().texts.size, 2u);
  EXPECT_EQ(c().texts[0], pooled[1]);
  EXPECT_EQ(c().texts[1], pooled[0]);
  ASSERT_EQ(c().texts_extra.size, 2u);
  EXPECT_EQ(c().texts_extra[0].a[0], 2.0f);
  EXPECT_EQ(c().texts_extra[1].a[0], 1.0f);
  ASSERT_EQ(c().external_texts.size, 1u);
  EXPECT_EQ(c().external_texts[0], mine);
  EXPECT_EQ(c().external_texts_extra[0].a[0], 1.0f);
  // Image quads: the second round's batch, then the first's.
  ASSERT_EQ(c().images.size, 2u);
  EXPECT_EQ(c().batches[c().images[0]]->material, other);
  EXPECT_EQ(c().batches[c().images[1]]->material, material);
  draw::commit(ctx_);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, c().geometry), 12u);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, c().geometry_3d), 12u);
  EXPECT_EQ(c().images_shown.size, 2u);
  EXPECT_EQ(c().external_texts_shown.size, 1u);
}

// A grouped context shows its drawing in the order it was drawn: shapes,
// texts and image quads interleaved as drawn, each run of shapes after the
// first drawn by a geometry of its own, each run of texts by batches of its
// own, and what was set aside after what was drawn in the meantime. A
// context that is not grouped keeps one geometry for all its shapes and one
// batch per font.
TEST_F(DrawContextTest, AGroupedContextShowsItsDrawingInDrawingOrder) {
  const u32 material = image_material();
  const f32 uv[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  // What the set draws, as the kinds of the context's geometries and the
  // colour of each shape geometry's first vertex.
  const auto shown = [&] {
    std::vector<std::string> out;
    for (u32 g : set_geometry()) {
      if (vexa::render::get_geometry(render_, g)->count == 0) continue;
      const auto in = [&](const auto& list, auto geometry_of) {
        for (u32 i : list)
          if (geometry_of(i) == g) return true;
        return false;
      };
      if (g == c().geometry || in(c().shape_batches_shown, [&](u32 i) { return c().shape_batches[i]->geometry; })) {
        const auto& colors = device_->vertex_data[vexa::render::get_geometry(render_, g)->vertex_buffers[1]];
        f32 first[4];
        std::memcpy(first, colors.data(), sizeof first);
        out.push_back(first[0] == 1 ? "red" : first[1] == 1 ? "green" : "blue");
      } else if (in(c().text_batches_shown, [&](u32 i) { return c().text_batches[i]->geometry; })) {
        out.push_back("text");
      } else if (in(c().images_shown, [&](u32 i) { return c().batches[i]->geometry; })) {
        out.push_back("image");
      }
    }
    return out;
  };
  const auto draw_all = [&] {
    draw::quad(ctx_, 0, 0, 0, 10, 10, 0, kRed);
    draw_text("a");
    draw::quad(ctx_, 0, 0, 0, 10, 10, 0, green);
    draw::image(ctx_, 0, 0, 0, 8, 8, 0, kRed, uv, material);
    draw_text("b");
    draw::quad(ctx_, 0, 0, 0, 10, 10, 0, blue);
  };
  draw_all();
  draw::commit(ctx_);
  EXPECT_EQ(shown(), (std::vector<std::string>{"red", "text", "image"})) << "not grouped: one geometry of shapes";
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, c().geometry), 18u);
  draw::set_sort_group(ctx_, true);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    draw_all();
    draw::commit(ctx_);
    EXPECT_EQ(shown(), (std::vector<std::string>{"red", "text", "green", "image", "text", "blue"}));
    EXPECT_EQ(c().shape_batches_shown.size, 2u);
    EXPECT_EQ(c().text_batches_shown.size, 2u);
  }
  // Drawing set aside goes after what is drawn in the meantime.
  draw::quad(ctx_, 0, 0, 0, 10, 10, 0, kRed);
  draw_text("c");
  draw::Aside aside;
  draw::set_aside(ctx_, aside);
  draw::quad(ctx_, 0, 0, 0, 10, 10, 0, green);
  draw::image(ctx_, 0, 0, 0, 8, 8, 0, kRed, uv, material);
  draw::put_back(ctx_, aside);
  draw::quad(ctx_, 0, 0, 0, 10, 10, 0, blue);
  draw::commit(ctx_);
  EXPECT_EQ(shown(), (std::vector<std::string>{"green", "image", "red", "text", "blue"}));
  // An empty commit shows nothing; destroying leaves nothing behind.
  draw::commit(ctx_);
  EXPECT_TRUE(shown().empty());
  draw::destroy(ctx_);
  Live after = live();
  after.materials -= 1;  // the image material is the caller's
  EXPECT_EQ(after, before_);
}

// Nothing drawn: nothing is set aside and putting back changes nothing. A
// context gone before its drawing is put back takes the pooled texts set
// aside with it: no renderer object is left behind.
TEST_F(DrawContextTest, NothingSetAsideAndAsideOfAContextThatIsGone) {
  draw::Aside empty;
  draw::set_aside(ctx_, empty);
  EXPECT_FALSE(empty.held);
  draw::quad(ctx_, 0, 0, 0, 1, 1, 0, kRed);
  draw::put_back(ctx_, empty);
  EXPECT_EQ(vertices(), 6u);
  draw::commit(ctx_);
  for (int i = 0; i < 3; ++i) draw_text("gone");
  draw::Aside aside;
  draw::set_aside(ctx_, aside);
  ASSERT_EQ(aside.texts.size, 3u);
  draw::destroy(ctx_);
  draw::put_back(ctx_, aside);
  EXPECT_FALSE(aside.held);
  EXPECT_EQ(live(), before_);
}

TEST_F(DrawContextTest, ShutdownReleasesEveryContext) {
  draw_text("x");
  draw::commit(ctx_);
  draw::create_default(render_, set_);
  draw::shutdown();
  EXPECT_FALSE(draw::initialized());
  EXPECT_EQ(live(), before_);
  draw::init();
}

TEST_F(DrawContextTest, ThreeDLinesIndexPast16Bits) {
  // 40,000 points: 80,000 vertices, more than 16-bit indices reach.
  std::vector<Point3> points(40000);
  for (size_t i = 0; i < points.size(); ++i) points[i] = {(f32)i, (f32)(i % 7), 0};
  draw::path3D(ctx_, points.data(), (u32)points.size(), stroke(1), false);
  const u32 expected = (40000 - 1) * 6;
  ASSERT_EQ(c().indices_3d.size, expected);
  EXPECT_EQ(c().indices_3d[expected - 1], 79999u);
  draw::line3D(ctx_, {0, 0, 0}, {1, 0, 0}, stroke(1));
  EXPECT_EQ(c().indices_3d[c().indices_3d.size - 1], 80003u);
  draw::commit(ctx_);
  const vexa::render::Geometry* g = vexa::render::get_geometry(render_, c().geometry_3d);
  EXPECT_EQ(g->index_type, 2u);
  EXPECT_EQ(g->count, (u64)expected + 6);
  EXPECT_EQ(device_->index_buffers.count(c().index_buffer_3d), 1u);
}

TEST_F(DrawContextTest, ClosedThreeDPathsTakeTheirOtherEndAsNeighbour) {
  const Point3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  draw::path3D(ctx_, p, 4, stroke(3), false);
  // The first point's previous point is p(n - 2); widths and miter limits ride along.
  EXPECT_EQ(c().previous_3d[0], 1.0f);
  EXPECT_EQ(c().previous_3d[1], 1.0f);
  EXPECT_EQ(c().previous_3d[3], 8.0f);
  EXPECT_EQ(c().next_3d[3], 3.0f);
  EXPECT_EQ(c().positions_3d[3], -1.0f);
  EXPECT_EQ(c().positions_3d[7], 1.0f);
  // The last point's next point is p1.
  EXPECT_EQ(c().next_3d[(2 * 3 + 1) * 4 + 0], 1.0f);
  EXPECT_EQ(c().next_3d[(2 * 3 + 1) * 4 + 1], 0.0f);
}

TEST_F(DrawContextTest, ShapesThatCannotBeStrokedAreSkipped) {
  const Point3 open_ends[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Point3 two[2] = {{0, 0, 0}, {1, 0, 0}};
  struct Case {
    const char* name;
    std::function<bool(u32)> draw;
  } cases[] = {
      {"one point", [&](u32 x) { return draw::path(x, two, 1, stroke(1), false); }},
      {"closed line", [&](u32 x) { return draw::path(x, two, 2, stroke(1), true); }},
      {"closed path whose ends differ", [&](u32 x) { return draw::path(x, open_ends, 4, stroke(1), true); }},
      {"full ring of one segment", [&](u32 x) {
         draw::ring(x, {0, 0, 0}, 1, 1, 0, 360, 1, stroke(1));
         return false;
       }},
      {"ring with no segment", [&](u32 x) {
         draw::ring(x, {0, 0, 0}, 0, 0, 0, 90, 1, stroke(1));
         return false;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    draw::clear(ctx_);
    EXPECT_FALSE(k.draw(ctx_));
    EXPECT_EQ(vertices(), 0u);
  }
  EXPECT_TRUE(draw::path(ctx_, open_ends, 4, stroke(1), false));
  EXPECT_GT(vertices(), 0u);
}

TEST_F(DrawContextTest, CreateWithAMissingBasisLeavesNothing) {
  const Live now = live();
  EXPECT_EQ(draw::create(render_, set_, hash32("no such basis"), hash32("vexa: material_basis/font"), draw::kLineBasis),
            0u);
  EXPECT_EQ(live(), now);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

TEST_F(DrawContextTest, TheDebugContextIsCommittedAndDrawnEveryFrame) {
  using K = vexa::render::CommandKind;
  vexa::render::ready(render_);
  const u32 debug = render_->debug_draw;
  ASSERT_TRUE(draw::valid(debug));
  draw::quad(debug, 0, 0, 0, 10, 10, 0, kRed);
  draw::line3D(debug, {0, 0, 0}, {5, 5, 0}, stroke(2));
  device_->commands.clear();
  vexa::render::frame_submit(render_);
  const draw::Context& d = *draw::get(debug);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, d.geometry), 6u);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, d.geometry_3d), 6u);
  EXPECT_EQ(device_->count(K::draw) + device_->count(K::draw_indexed), 2u);
  // The next frame draws nothing new: both geometries are empty and skipped.
  device_->commands.clear();
  vexa::render::frame_submit(render_);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, d.geometry), 0u);
  EXPECT_EQ(device_->count(K::draw) + device_->count(K::draw_indexed), 0u);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

TEST_F(DrawContextTest, QuadsAreTheBuildersRectangles) {
  for (const f32 angle : {0.0f, 30.0f, -135.0f, NAN}) {
    SCOPED_TRACE(angle);
    draw::clear(ctx_);
    draw::quad(ctx_, 3, 4, 5, 20, 10, angle, kRed);
    vx::Array<f32> expected(vx::memory::default_allocator());
    geo::push_rect(3, 4, 5, 1, angle, 20, 10, expected);
    ASSERT_EQ(c().positions.size, expected.size);
    for (u32 i = 0; i < expected.size; ++i) EXPECT_EQ(c().positions[i], expected[i]) << i;
    for (u32 i = 0; i < c().colors.size; ++i) EXPECT_EQ(c().colors[i], kRed[i % 4]) << i;
  }
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

TEST_F(DrawContextTest, CornersAreRoundedConcaveOrCut) {
  // Corner 0 (x, y) concave, corner 1 rounded, corner 2 cut straight at 4,
  // corner 3 square: round(sqrt(3)) = 2 segments, 3 points per arc.
  const f32 radii[4] = {-3, 3, 4, 0};
  const f32 smoothness[4] = {1, 1, 0, 0};
  draw::quad_detailed(ctx_, 0, 0, 0, 10, 10, 0, radii, smoothness, kRed);
  const u32 outline = 3 + 3 + 2 + 2 + 1;
  ASSERT_EQ(vertices(), 3 * (outline - 1));
  // Triangle i is (centre, p(i + 1), p(i)): p(i) is its third vertex.
  auto point = [&](u32 i) {
    const f32* v = c().positions.data + (i * 3 + 2) * 4;
    return std::pair<f32, f32>{v[0], v[1]};
  };
  auto distance = [](std::pair<f32, f32> p, f32 x, f32 y) { return std::hypot(p.first - x, p.second - y); };
  for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(distance(point(i), 0, 0), 3, 1e-4) << "concave " << i;
  for (u32 i = 3; i < 6; ++i) EXPECT_NEAR(distance(point(i), 7, 3), 3, 1e-4) << "rounded " << i;
  // Arcs start and end on the rectangle's edges.
  EXPECT_NEAR(point(0).first, 0, 1e-4);
  EXPECT_NEAR(point(0).second, 3, 1e-4);
  EXPECT_NEAR(point(2).first, 3, 1e-4);
  EXPECT_NEAR(point(2).second, 0, 1e-4);
  // The straight cut: (10, 6) then (6, 10); the square corner twice.
  EXPECT_NEAR(point(6).first, 10, 1e-4);
  EXPECT_NEAR(point(6).second, 6, 1e-4);
  EXPECT_NEAR(point(7).first, 6, 1e-4);
  EXPECT_NEAR(point(7).second, 10, 1e-4);
  EXPECT_EQ(point(8), point(9));
  EXPECT_EQ(point(8), (std::pair<f32, f32>{0, 10}));
  // The outline closes on its first point.
  const f32* last = c().positions.data + ((outline - 2) * 3 + 1) * 4;
  EXPECT_EQ(last[0], point(0).first);
  EXPECT_EQ(last[1], point(0).second);
}

// The outline of a rounded rectangle: a corner of radius 0 is its corner
// point whatever the smoothness, a rounded corner has round(sqrt(radius) *
// |smoothness|) segments and at least one, and every vertex is finite.
TEST_F(DrawContextTest, CornerOutlinesHaveEveryCornerAndFiniteVertices) {
  const struct {
    const char* what;
    f32 radii[4];
    f32 smoothness;
    u32 outline;  // points, the closing copy included
  } cases[] = {
      // round(sqrt(10)) = 3 segments, 4 points; three corner points; the copy.
      {"one rounded corner", {10, 0, 0, 0}, 1, 4 + 3 + 1},
      {"two rounded corners", {10, 10, 0, 0}, 1, 8 + 2 + 1},
      {"no rounded corner", {0, 0, 0, 0}, 1, 4 + 1},
      {"smoothness 0.5: 2 segments a corner", {10, 10, 10, 10}, 0.5f, 12 + 1},
      {"smoothness 0.1: still 1 segment a corner", {10, 10, 10, 10}, 0.1f, 8 + 1},
      {"smoothness -1 as 1", {10, 10, 10, 10}, -1, 16 + 1},
      {"smoothness 2: 6 segments a corner", {10, 0, 10, 0}, 2, 14 + 2 + 1},
      {"a concave corner beside square ones", {-10, 0, 0, 0}, 1, 4 + 3 + 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const f32 smooth[4] = {k.smoothness, k.smoothness, k.smoothness, k.smoothness};
    draw::clear(ctx_);
    draw::quad_detailed(ctx_, 0, 0, 0, 40, 30, 0, k.radii, smooth, kRed);
    EXPECT_EQ(vertices(), 3 * (k.outline - 1));
    for (u32 i = 0; i < c().positions.size; ++i) ASSERT_TRUE(std::isfinite(c().positions[i])) << i;
    // Triangle i is (centre, p(i + 1), p(i)): the square corners are outline points.
    for (int corner = 0; corner < 4; ++corner) {
      if (k.radii[corner] != 0) continue;
      const f32 x = corner == 1 || corner == 2 ? 40.0f : 0.0f, y = corner >= 2 ? 30.0f : 0.0f;
      bool found = false;
      for (u32 v = 2; v < vertices(); v += 3)
        found = found || (c().positions[v * 4] == x && c().positions[v * 4 + 1] == y);
      EXPECT_TRUE(found) << "corner " << corner;
    }
    draw::clear(ctx_);
    draw::rect_detailed(ctx_, 0, 0, 0, 40, 30, 0, k.radii, smooth, stroke(2));
    EXPECT_GT(vertices(), 0u);
    for (u32 i = 0; i < c().positions.size; ++i) ASSERT_TRUE(std::isfinite(c().positions[i])) << i;
  }
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// A commit marks the shapes' geometry opaque when every colour drawn into it
// has alpha 1 and the context draws them with the engine's solid basis (whose
// fragments are the vertex colours); the draw recorded for it says so.
TEST_F(DrawContextTest, CommitsOfOpaqueColoursMarkTheShapesOpaque) {
  const f32 blue[4] = {0, 0, 1, 1}, half[4] = {1, 1, 1, 0.5f}, past_one[4] = {1, 1, 1, 2};
  const f32 bright[4] = {2, -1, 0.5f, 1};
  const struct {
    const char* what;
    std::vector<const f32*> colors;
    u8 opaque;
  } cases[] = {
      {"opaque colours", {kRed, blue}, 1},
      {"colours past 0 to 1 with alpha 1", {kRed, bright}, 1},
      {"one translucent shape", {kRed, half, blue}, 0},
      {"alpha past 1", {past_one}, 0},
      {"opaque again after a translucent commit", {blue}, 1},
  };
  const vexa::render::Geometry* shapes = vexa::render::get_geometry(render_, c().geometry);
  ASSERT_NE(shapes, nullptr);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (const f32* color : k.colors) draw::quad(ctx_, 0, 0, 0, 10, 10, 0, color);
    draw::circle(ctx_, {5, 5, 0}, 3, 3, 0, 360, 8, k.colors[0]);
    draw::commit(ctx_);
    EXPECT_EQ(shapes->opaque, k.opaque);
  }

  // Another solid basis may write other alphas than its vertex colours'.
  const u32 other = draw::create(render_, set_, hash32("vexa: material_basis/ui_solid"),
                                 hash32("vexa: material_basis/font"), draw::kLineBasis);
  ASSERT_NE(other, 0u);
  draw::quad(other, 0, 0, 0, 10, 10, 0, kRed);
  draw::commit(other);
  EXPECT_EQ(vexa::render::get_geometry(render_, draw::get(other)->geometry)->opaque, 0);
  draw::destroy(other);

  // Drawn: the shapes' draw is recorded opaque, the 3D lines' is not.
  using K = vexa::render::CommandKind;
  vexa::render::ready(render_);
  const u32 debug = render_->debug_draw;
  ASSERT_TRUE(draw::valid(debug));
  draw::quad(debug, 0, 0, 0, 10, 10, 0, kRed);
  draw::line3D(debug, {0, 0, 0}, {5, 5, 0}, stroke(2));
  device_->commands.clear();
  vexa::render::frame_submit(render_);
  ASSERT_EQ(device_->count(K::draw), 1u);
  ASSERT_EQ(device_->count(K::draw_indexed), 1u);
  for (const auto& command : device_->commands) {
    if (command.kind == K::draw) { EXPECT_EQ(command.as<vexa::render::DrawPayload>().opaque, 1); }
    if (command.kind == K::draw_indexed) { EXPECT_EQ(command.as<vexa::render::DrawIndexedPayload>().opaque, 0); }
  }
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// An image quad batch is marked opaque at commit when it draws with the
// engine's image basis, its image is known opaque and every tint has alpha 1.
TEST_F(DrawContextTest, ImageBatchesOfOpaqueImagesAndTintsAreMarkedOpaque) {
  namespace r = vexa::render;
  const uint8_t solid_px[8] = {10, 20, 30, 255, 40, 50, 60, 255}, see_through_px[8] = {10, 20, 30, 255, 4, 5, 6, 9};
  const u32 solid_image = r::create_image_with_pixels(render_, solid_px, 8, 2, 1, 14, hash32("solid px"));
  const u32 see_through_image = r::create_image_with_pixels(render_, see_through_px, 8, 2, 1, 14, hash32("clear px"));
  ASSERT_NE(solid_image, 0u);
  ASSERT_NE(see_through_image, 0u);
  auto material_of = [&](const char* basis, u32 image) {
    const u32 m = r::create_material(render_, hash32(basis));
    EXPECT_NE(m, 0u);
    if (image) { EXPECT_TRUE(r::material_set_input_image(render_, m, hash32("image.image"), image)); }
    return m;
  };
  const u32 plain = material_of("vexa: material_basis/image", solid_image);
  const u32 of_see_through = material_of("vexa: material_basis/image", see_through_image);
  const u32 solid_basis = material_of("vexa: material_basis/solid", 0);
  const f32 white[4] = {1, 1, 1, 1}, half[4] = {1, 1, 1, 0.5f}, uv[4] = {0, 0, 1, 1};
  const struct {
    const char* what;
    u32 material;
    std::vector<const f32*> tints;
    u8 opaque;
  } cases[] = {
      {"opaque image, opaque tints", plain, {white, kRed}, 1},
      {"opaque image, one translucent tint", plain, {white, half}, 0},
      {"translucent image", of_see_through, {white}, 0},
      {"another basis", solid_basis, {white}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (const f32* tint : k.tints) draw::image(ctx_, 0, 0, 0, 8, 8, 0, tint, uv, k.material);
    draw::commit(ctx_);
    ASSERT_EQ(c().images_shown.size, 1u);
    const r::Geometry* batch = r::get_geometry(render_, c().batches[c().images_shown[0]]->geometry);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->opaque, k.opaque);
  }
  draw::commit(ctx_);
  for (u32 m : {plain, of_see_through, solid_basis}) r::destroy_material(render_, m);
  r::destroy_image(render_, solid_image);
  r::destroy_image(render_, see_through_image);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// The shapes of a commit draw with the flat variant of the solid basis when
// every triangle is of one colour (always so for the context's own shapes),
// and with the solid material as soon as one triangle mixes colours; the
// variant's material is made by the first commit that can use it and goes
// with the context. Another solid basis, or a material the game gave the
// shapes' geometry, is never swapped.
TEST_F(DrawContextTest, ShapesOfOneColourPerTriangleDrawWithTheFlatVariant) {
  namespace r = vexa::render;
  const u32 flat_basis = r::get_material_basis(render_, draw::kFlatSolidBasis);
  ASSERT_NE(flat_basis, 0u);
  const u32 solid = c().material_solid;
  EXPECT_EQ(c().material_flat, 0u);  // not made before a commit needs it
  auto basis_drawn = [&] { return r::geometry_get_material(render_, c().geometry); };
  const f32 blue[4] = {0, 0, 1, 1};
  const struct {
    const char* what;
    std::function<void()> draw;
    // The colour stream's float to change before the commit (-1: none), so
    // that one triangle gets two colours.
    int mixed_at;
    bool flat;
  } cases[] = {
      {"quads and a disc of their own colours", [&] {
         draw::quad(ctx_, 0, 0, 0, 10, 10, 0, kRed);
         draw::quad(ctx_, 5, 5, 0, 10, 10, 0.5f, blue);
         draw::circle(ctx_, {5, 5, 0}, 3, 3, 0, 360, 8, blue);
       }, -1, true},
      {"a stroked path", [&] {
         const Point3 p[3] = {{0, 0, 0}, {10, 20, 0}, {20, 0, 0}};
         draw::path(ctx_, p, 3, stroke(3, draw::LineCap::round, draw::LineJoin::round), false);
       }, -1, true},
      {"one triangle's second vertex another colour", [&] { draw::quad(ctx_, 0, 0, 0, 10, 10, 0, kRed); }, 4 + 1,
       false},
      {"the last triangle's last vertex another alpha", [&] {
         draw::quad(ctx_, 0, 0, 0, 10, 10, 0, kRed);
         draw::quad(ctx_, 0, 0, 0, 10, 10, 0, blue);
       }, 12 * 4 - 1, false},
      {"one colour again", [&] { draw::quad(ctx_, 0, 0, 0, 10, 10, 0, blue); }, -1, true},
  };
  u32 flat = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.draw();
    if (k.mixed_at >= 0) c().colors.data[k.mixed_at] += 0.25f;
    draw::commit(ctx_);
    if (k.flat) {
      ASSERT_NE(c().material_flat, 0u);
      if (flat == 0) flat = c().material_flat;
      EXPECT_EQ(c().material_flat, flat);  // one material for every commit
      EXPECT_EQ(basis_drawn(), flat);
      EXPECT_EQ(render_->_materials.get(flat)->basis, flat_basis);
    } else {
      EXPECT_EQ(basis_drawn(), solid);
    }
    EXPECT_EQ(draw::get_solid_material(ctx_), solid);
  }

  // A material the game set on the shapes' geometry stays.
  const u32 own = r::create_material(render_, hash32("vexa: material_basis/solid"));
  ASSERT_TRUE(r::geometry_set_material(render_, c().geometry, own));
  draw::quad(ctx_, 0, 0, 0, 10, 10, 0, kRed);
  draw::commit(ctx_);
  EXPECT_EQ(basis_drawn(), own);

  // Another solid basis has no flat variant.
  const u32 other = draw::create(render_, set_, hash32("vexa: material_basis/ui_solid"),
                                 hash32("vexa: material_basis/font"), draw::kLineBasis);
  ASSERT_NE(other, 0u);
  const u32 other_solid = draw::get_solid_material(other);
  draw::quad(other, 0, 0, 0, 10, 10, 0, kRed);
  draw::commit(other);
  EXPECT_EQ(r::geometry_get_material(render_, draw::get(other)->geometry), other_solid);
  EXPECT_EQ(draw::get(other)->material_flat, 0u);
  draw::destroy(other);

  // The variant's material goes with the context.
  const u32 materials = render_->_materials.count();
  draw::destroy(ctx_);
  EXPECT_FALSE(r::valid_material(render_, flat));
  EXPECT_LT(render_->_materials.count(), materials);
  r::destroy_material(render_, own);
}

}  // namespace
}  // namespace render_test

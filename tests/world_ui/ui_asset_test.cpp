// The UI asset: layouts written by the packing library from their text and
// spawned under a control (kinds, rects, properties, ids from the prefix,
// slider property order, alignment rules), and broken assets refused whole:
// truncation at every byte, unknown properties of every kind but panels and
// progress bars (which pass over the name alone), properties on kinds without
// any, bad alignments, nesting too deep.

#include "tests/world_ui/ui_fixture.h"
#include "tools/pack/ui_file.h"
#include "vexa.names.h"
#include "world/vexa.world.ui.kinds.h"

namespace ui_test {
namespace {

class Assets : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    parent_ = control(0, 0, 400, 300);
  }
  vexa::pack::Bytes compile(const std::string& text) {
    vexa::pack::Bytes out;
    std::string error;
    EXPECT_TRUE(vexa::pack::compile_ui_asset("test.vx", text, out, error)) << error;
    return out;
  }
  bool spawn(const vexa::pack::Bytes& b, const char* prefix = "menu") {
    return ui_spawn_bytes(b.data(), b.size(), parent_, prefix);
  }
  u32 find(const char* id_text) { return control_get_by_id(hash32(id_text)); }
  u32 parent_ = 0;
};

TEST_F(Assets, RoundTripThroughTheWriter) {
  const auto b = compile(R"(controls = [
    { name = "win" kind = "window" rect = [20 30 300 200] text = "Menu" closable = false
      children = [
        { name = "play" kind = "button" rect = [10 50 96 32] text = "Play" align_vertical = "left" text_size = 20 }
        { name = "title" kind = "label" rect = [10 10 200 20] text = "Hello" align_vertical = "left" }
        { name = "name" kind = "text" rect = [10 90 150 24] text = "abc" color = [1 0 0 1] }
        { name = "on" kind = "check" checked = true }
        { name = "bar" kind = "progress" progress = 1.5 }
        { name = "s1" kind = "slider" value = 2 max = 3 }
        { name = "s2" kind = "slider" max = 3 value = 2 }
        { name = "s3" kind = "slider" min = 0.5 max = 1 step = 0.25 value = 0.6 }
        { name = "box" kind = "panel" color = [0 1 0 0.5] }
        { name = "" kind = "scroll" }
        { kind = "list" children = [ { name = "deep" kind = "control" } ] }
      ] }
  ])");
  ASSERT_TRUE(spawn(b));
  const u32 win = find("menu > win");
  ASSERT_NE(win, 0u);
  EXPECT_EQ(control_get_type(win), ui_kind::window);
  EXPECT_EQ(control_get_parent(win), parent_);
  EXPECT_STREQ(ui_window_get_text(win), "Menu");
  EXPECT_FALSE(ui_window_get_closable(win));
  f32 r[4];
  control_get_bounds(win, r);
  EXPECT_EQ(r[0], 20.0f);
  EXPECT_EQ(r[2], 300.0f);
  const u32 play = find("menu > play");  // children use the prefix, not the parent's id
  ASSERT_NE(play, 0u);
  EXPECT_EQ(control_get_parent(play), win);
  EXPECT_STREQ(ui_button_get_text(play), "Play");
  EXPECT_EQ(ui_button_get_align_vertical(play), 1);  // left becomes centre for buttons
  EXPECT_EQ(ui_button_get_text_size(play), 20.0f);
  EXPECT_EQ(ui_label_get_align_vertical(find("menu > title")), 0);
  EXPECT_STREQ(ui_label_get_text(find("menu > title")), "Hello");
  EXPECT_STREQ(ui_text_get_text(find("menu > name")), "abc");
  EXPECT_TRUE(ui_check_get_state(find("menu > on")));
  EXPECT_EQ(ui_progress_get_progress(find("menu > bar")), 1.0f);
  EXPECT_EQ(ui_slider_get_value(find("menu > s1")), 1.0f);
  EXPECT_EQ(ui_slider_get_value(find("menu > s2")), 2.0f);
  EXPECT_EQ(ui_slider_get_value(find("menu > s3")), 0.5f);
  f32 c[4];
  ASSERT_TRUE(ui_panel_get_color(find("menu > box"), c));
  EXPECT_EQ(c[1], 1.0f);
  EXPECT_NE(find("menu > deep"), 0u);
  EXPECT_EQ(control_child_count(win), 11);
  EXPECT_STREQ(vexa::names::get(hash32("menu > play")), "menu > play");
  // An empty prefix: the name alone.
  ASSERT_TRUE(spawn(compile(R"(controls = [ { name = "solo" kind = "button" } ])"), ""));
  EXPECT_NE(find("solo"), 0u);
  // No controls: nothing spawned.
  const i32 before = control_child_count(parent_);
  ASSERT_TRUE(spawn(compile("controls = []")));
  EXPECT_EQ(control_child_count(parent_), before);
}

TEST_F(Assets, StringPadding) {
  const auto four = compile(R"(controls = [ { name = "abcd" kind = "control" } ])");
  const auto five = compile(R"(controls = [ { name = "abcde" kind = "control" } ])");
  EXPECT_EQ(five.size(), four.size() + 4);  // 5 bytes and 3 zero bytes
  EXPECT_EQ(four[12], 4);
  EXPECT_EQ(std::string(four.begin() + 16, four.begin() + 20), "abcd");
  EXPECT_EQ(std::string(four.begin() + 24, four.begin() + 33), "vexa: ui/");
  ASSERT_TRUE(spawn(five));
  EXPECT_NE(find("menu > abcde"), 0u);
}

TEST_F(Assets, WriterRefusesWhatTheEngineCannotRead) {
  const char* bad[] = {
      "controls = [ { kind = \"gizmo\" } ]",
      "controls = [ { kind = \"panel\" radius = 3 } ]",
      "controls = [ { kind = \"button\" align = \"middle\" } ]",
      "controls = [ { kind = \"slider\" value = \"x\" } ]",
      "controls = [ { kind = \"scroll\" text = \"x\" } ]",
      "controls = { }",
      "controls = [ { kind = \"panel\" rect = [0 0 1e9 1] } ]",
      "controls = [ { kind = ",
  };
  for (const char* text : bad) {
    vexa::pack::Bytes out;
    std::string error;
    EXPECT_FALSE(vexa::pack::compile_ui_asset("bad.vx", text, out, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

// The bytes of a UI asset written by hand: the header, then little-endian
// words and padded strings.
struct UIAssetBytes {
  vexa::pack::Bytes b = {'V', 'E', 'X', 'A', 'U', 'I', 'U', 'I', 1, 0, 0, 0};
  void u32_(u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
  }
  void str(const std::string& s) {
    u32_((u32)s.size());
    b.insert(b.end(), s.begin(), s.end());
    for (size_t i = 0; i < (4 - s.size() % 4) % 4; ++i) b.push_back(0);
  }
};

// A record by hand: one control of the kind with one property `name` of u32 value.
vexa::pack::Bytes by_hand(const char* kind, const char* property, u32 value, u32 depth = 1) {
  UIAssetBytes w;
  auto u32_ = [&](u32 v) { w.u32_(v); };
  auto str = [&](const std::string& s) { w.str(s); };
  for (u32 d = 0; d < depth; ++d) {
    str("");
    str(kind);
    for (int i = 0; i < 4; ++i) u32_(0x41000000);  // 8.0f
    u32_(0);
    u32_(property ? 1 : 0);
    if (property) {
      u32_(hash32(property));
      u32_(0);
      u32_(value);
    }
    u32_(d + 1 < depth ? 1 : 0);
  }
  return w.b;
}

TEST_F(Assets, BrokenAssetsAreRefusedWhole) {
  struct Case {
    const char* kind;
    const char* property;
    u32 depth;
  };
  const Case cases[] = {
      {"vexa: ui/button", "nope", 1},
      {"vexa: ui/label", "nope", 1},
      {"vexa: ui/text", "nope", 1},
      {"vexa: ui/window", "nope", 1},
      {"vexa: ui/check", "nope", 1},
      {"vexa: ui/image", "nope", 1},
      {"vexa: ui/slider", "nope", 1},
      {"vexa: ui/scroll", "text", 1},        // a kind without properties
      {"vexa: ui/control", "text", 1},
      {"vexa: ui/button", "align", 1},       // an alignment string that does not read
      {"vexa: ui/control", nullptr, kUIAssetMaxDepth + 1},
  };
  for (const Case& k : cases) {
    const i32 before = (i32)ui().controls.size;
    EXPECT_FALSE(spawn(by_hand(k.kind, k.property, 7, k.depth))) << k.kind << " " << (k.property ? k.property : "");
    EXPECT_EQ((i32)ui().controls.size, before) << k.kind;
  }
  // The same shapes with known properties read.
  EXPECT_TRUE(spawn(by_hand("vexa: ui/check", "checked", 1)));
  EXPECT_TRUE(spawn(by_hand("vexa: ui/control", nullptr, 0, kUIAssetMaxDepth)));
}

// A panel or progress bar passes over a property name it does not know
// without reading a value: the bytes after the name are the next property.
// Other kinds refuse the same record.
TEST_F(Assets, PanelsAndProgressBarsPassOverUnknownNames) {
  auto record = [](const char* kind, const char* known, std::vector<f64> values) {
    UIAssetBytes w;
    auto u32_ = [&](u32 v) { w.u32_(v); };
    auto str = [&](const std::string& s) { w.str(s); };
    str("thing");
    str(kind);
    for (int i = 0; i < 4; ++i) u32_(0x41000000);  // 8.0f
    u32_(0);
    u32_(2);
    u32_(hash32("radius"));  // unknown to every kind: no value follows
    u32_(0);
    u32_(hash32(known));
    u32_(0);
    for (f64 v : values) {
      u64 bits;
      std::memcpy(&bits, &v, 8);
      u32_((u32)bits);
      u32_((u32)(bits >> 32));
    }
    u32_(0);  // no children
    return w.b;
  };
  ASSERT_TRUE(spawn(record("vexa: ui/panel", "color", {0.25, 0.5, 0.75, 1})));
  f32 c[4];
  ASSERT_TRUE(ui_panel_get_color(find("menu > thing"), c));
  EXPECT_EQ(std::vector<f32>(c, c + 4), (std::vector<f32>{0.25f, 0.5f, 0.75f, 1}));
  ASSERT_TRUE(spawn(record("vexa: ui/progress", "progress", {0.25}), "bar"));
  EXPECT_EQ(ui_progress_get_progress(find("bar > thing")), 0.25f);
  const i32 before = (i32)ui().controls.size;
  EXPECT_FALSE(spawn(record("vexa: ui/button", "text_size", {20}), "button"));
  EXPECT_EQ((i32)ui().controls.size, before);
}

TEST_F(Assets, EveryTruncationIsRefused) {
  const auto b = compile(R"(controls = [
    { name = "w" kind = "window" text = "Menu" children = [
      { name = "b" kind = "button" text = "Go" color = [1 1 1 1] align = "right" }
      { name = "s" kind = "slider" value = 0.5 } ] } ])");
  ASSERT_TRUE(spawn(b));
  const i32 before = (i32)ui().controls.size;
  for (size_t n = 0; n < b.size(); ++n) {
    EXPECT_FALSE(ui_spawn_bytes(b.data(), n, parent_, "t")) << n;
    EXPECT_EQ((i32)ui().controls.size, before) << n;
  }
  // Rects that are not whole-pixel canvas coordinates.
  for (const u32 bits : {0x7fc00000u, 0x7f800000u, 0x61c7c1a1u /* about 4.6e20 */}) {
    vexa::pack::Bytes bad = b;
    std::memcpy(&bad[12 + 4 + 4 + 4 + 16], &bits, 4);  // the window's x
    EXPECT_FALSE(ui_spawn_bytes(bad.data(), bad.size(), parent_, "t"));
    EXPECT_EQ((i32)ui().controls.size, before);
  }
  // A parent that is no control, and an asset that is not loaded.
  EXPECT_FALSE(ui_spawn_bytes(b.data(), b.size(), 0, "t"));
  EXPECT_FALSE(ui_spawn(hash32("no such ui"), parent_, "t"));
}

}  // namespace
}  // namespace ui_test

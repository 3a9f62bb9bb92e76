#pragma once
// Shared set-up of the font and text tests: DejaVu Sans compiled once per
// test program into a folder of its own (removed at the end), and per test a
// renderer with that face and font loaded.

#include <cstdio>
#include <fstream>
#include <iterator>

#include "render/render_fixture.h"
#include "render/vexa.render.text.h"
#include "tools/pack/font_compiler.h"

namespace render_test {

inline const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The compiled font every text test uses: printable ASCII, 256-pixel pages,
// 32-pixel cells, range 4. Compiled on first use (so death-test children,
// which rerun the program for one test, make nothing) into a folder of its
// own that the environment removes at the end.
struct CompiledDejaVu : ::testing::Environment {
  const std::vector<uint8_t>& bytes() {
    if (bytes_.empty()) {
      std::string folder = (std::filesystem::temp_directory_path() / "vexa_font_test_XXXXXX").string();
      if (!mkdtemp(folder.data())) return bytes_;
      folder_ = folder;
      const std::string path = folder_ + "/dejavu.font";
      vexa::pack::FontCompileOptions options;
      options.page_size = 256, options.cell_size = 32, options.pixel_range = 4;
      if (vexa::pack::compile_font(kDejaVu, path, options, {{32, 126}}, {})) bytes_ = read_file(path);
    }
    return bytes_;
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    folder_.clear();
    bytes_.clear();
  }
  std::string folder_;
  std::vector<uint8_t> bytes_;
};
inline CompiledDejaVu* const kCompiledDejaVu =
    static_cast<CompiledDejaVu*>(::testing::AddGlobalTestEnvironment(new CompiledDejaVu));

class TextTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    start();
    face_bytes_ = read_file(kDejaVu);
    face_ = vexa::render::create_font_face(render_, id("dejavu.face"), face_bytes_.data(), face_bytes_.size());
    ASSERT_NE(face_, 0u);
    vexa::assets::set_handle(vexa::render::kTypeFontFace, id("dejavu.face"), face_);
    const auto& bytes = kCompiledDejaVu->bytes();
    ASSERT_FALSE(bytes.empty());
    font_ = vexa::render::create_font(render_, id("dejavu"), bytes.data(), bytes.size(), id("dejavu.face"));
    ASSERT_NE(font_, 0u);
  }

  // A text in the font at size 32, white, no material.
  u32 make_text(const std::string& s, f64 size = 32) {
    const f32 white[4] = {1, 1, 1, 1};
    const u32 t = vexa::render::create_text(render_, 0, size, font_, white, 0);
    set(t, s);
    return t;
  }
  void set(u32 t, const std::string& s) {
    vexa::render::text_set_text_buffer(render_, t, s.data(), (i32)s.size());
    vexa::render::text_commit(render_, t);
  }
  vexa::render::Text* text(u32 t) { return vexa::render::get_text(render_, t); }
  // The laid-out width of a string in the font at size 32.
  f32 width_of(const std::string& s) {
    f32 extents[4];
    vexa::render::text_get_extents(render_, make_text(s), 0, -1, extents);
    return extents[2];
  }
  // An empty text that wraps at words within bounds `width` wide.
  u32 wrapping_text(f32 width) {
    const u32 t = make_text("");
    vexa::render::text_set_style(render_, t, word_style());
    const f32 bounds[4] = {0, 0, width, 0};
    vexa::render::text_set_bounds(render_, t, bounds);
    return t;
  }
  // A style that wraps at words, with every size 32.
  u32 word_style() {
    vexa::render::FontStyle style;
    for (f32& s : style.sizes) s = 32;
    style.font_count = 1;
    style.fonts[0].font = font_;
    return vexa::render::create_font_style(render_, style);
  }

  std::vector<uint8_t> face_bytes_;
  std::vector<uint8_t> parcel_;  // a loaded release parcel must outlive the store's use of it
  u32 face_ = 0, font_ = 0;
};

}  // namespace render_test

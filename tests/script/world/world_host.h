#pragma once
// A script host with a running renderer (recording backend) and the world
// universe, for the world script modules. `world_script` runs a source with
// the world modules imported; `world_fails` runs a statement in a fiber and
// answers its error; `frame` runs one engine frame's sections (the world
// core's destruction pass, the tick queue with scheduled callbacks).
#include "render/vexa.render.text.h"
#include "script/render/render_host.h"
#include "tools/pack/image_font_formats.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "world/vexa.world.h"

namespace world_script_test {

using render_script_test::RenderHostTest;

class WorldHostTest : public RenderHostTest {
 protected:
  void SetUp() override {
    RenderHostTest::SetUp();
    vexa::block::init();   // the typed block store behind `Block`
    vexa::blocks::init();  // block schemas: the data blocks of modifier types
    universe_ = vexa::world::init();
    ASSERT_NE(universe_, nullptr);
  }

  void TearDown() override {
    // The worlds go first: their listeners hold script handles of the VM.
    if (universe_) vexa::world::shutdown(universe_);
    universe_ = nullptr;
    vexa::blocks::shutdown();
    vexa::block::shutdown();
    RenderHostTest::TearDown();
  }

  static constexpr const char* kWorldImports =
      "import \"vexa: world\" for World, Entity, Camera, Modifiers, Values, Tags, Clock, Block, Tiles, Tile\n"
      "import \"vexa: world/modifier\" for Modifier\n"
      "import \"vexa: world/scene\" for Scene\n"
      "import \"vexa: world/prototype\" for Prototype\n";

  std::string world_script(const std::string& source) { return script(std::string(kWorldImports) + source); }

  std::string world_fails(const std::string& setup, const std::string& statement) {
    return fails(std::string(kWorldImports) + setup, statement);
  }

  // Runs `source` as the module `name` (later sources import its variables).
  std::string module(const char* name, const std::string& source) {
    return run_ok(std::string(kImports) + kWorldImports + source, name);
  }

  void frame() { vexa::runtime::run_sections(1.0 / 60); }

  // A small compiled font without a face: the glyphs 'A' and 'B', 8 x 8, on
  // one page. Texts take it and hold their strings; without a face they
  // draw no glyphs.
  uint32_t make_small_font() {
    vexa::pack::FontFileData f;
    f.pixel_range = 4, f.line_height = 10, f.em_size = 8, f.cell_width = f.cell_height = 8;
    for (int c = 0; c < 2; ++c) {
      vexa::pack::FontGlyphRecord g;
      g.x = c * 8, g.y = 0, g.page = 0, g.glyph_index = (uint32_t)c, g.codepoint = 65 + c;
      g.width = g.height = 8, g.advance = 8;
      f.glyphs.push_back(g);
    }
    f.pages.push_back({16, 8, std::vector<uint8_t>(16 * 8 * 4, 255)});
    vexa::pack::Bytes bytes;
    EXPECT_TRUE(vexa::pack::write_font_bytes(f, bytes));
    return vexa::render::create_font(render_, vexa::hash32("fonts/test"), bytes.data(), bytes.size());
  }

  vexa::world::Universe* universe_ = nullptr;
};

}  // namespace world_script_test

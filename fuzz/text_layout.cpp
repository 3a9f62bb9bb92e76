// Fuzz target: arbitrary bytes as the string of a text object (markup,
// UTF-8, line breaks), laid out with a compiled DejaVu font, with word
// wrapping in narrow bounds for half of the inputs. Every box of a placed
// codepoint names a line, and the glyph count bounds the vertex data.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/render_fuzz.h"
#include "render/vexa.render.text.h"
#include "tools/pack/font_compiler.h"

namespace {

struct Fonts {
  // The stores exist before the device that allocates from them.
  struct Init {
    Init() { render_fuzz::init_once(); }
  } init;
  render_fuzz::SmallArenaDevice device;
  vexa::render::Render* render = nullptr;
  std::vector<uint8_t> face_bytes;
  uint32_t font = 0, style = 0;

  Fonts() {
    const char* ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::ifstream in(ttf, std::ios::binary);
    face_bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::string folder = (std::filesystem::temp_directory_path() / "vexa_fuzz_font_XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    vexa::pack::FontCompileOptions options;
    options.page_size = 128, options.cell_size = 16, options.pixel_range = 2;
    const std::string path = folder + "/f.font";
    if (!vexa::pack::compile_font(ttf, path, options, {{32, 126}, {160, 255}}, {})) std::abort();
    std::ifstream fin(path, std::ios::binary);
    const std::vector<uint8_t> compiled(std::istreambuf_iterator<char>(fin), {});
    std::filesystem::remove_all(folder);
    device.init();
    render = vexa::render::create(&device);
    const uint32_t face = vexa::render::create_font_face(render, 1, face_bytes.data(), face_bytes.size());
    vexa::assets::set_handle(vexa::render::kTypeFontFace, 1, face);
    font = vexa::render::create_font(render, 2, compiled.data(), compiled.size(), 1);
    vexa::render::FontStyle s;
    s.font_count = 1;
    s.fonts[0].font = font;
    style = vexa::render::create_font_style(render, s);
    if (!font || !style) std::abort();
  }
};

// The fonts every input is laid out with, made on first use.
Fonts& shared_fonts() {
  static Fonts made;
  return made;
}

}  // namespace

// Compiling the font takes seconds (far longer under the sanitizers on a
// busy machine): it is done here, before the first input, so that it never
// counts against an input's time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  shared_fonts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fonts& fonts = shared_fonts();
  vexa::render::Render* r = fonts.render;
  const float white[4] = {1, 1, 1, 1};
  const uint32_t t = vexa::render::create_text(r, 0, 20, fonts.font, white, 0);
  if (size > 0 && (data[0] & 1)) {
    vexa::render::text_set_style(r, t, fonts.style);
    const float bounds[4] = {0, 0, 60, 0};
    vexa::render::text_set_bounds(r, t, bounds);
    vexa::render::text_set_align(r, t, data[0] >> 1 & 3, data[0] >> 3 & 7);
  }
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  vexa::render::text_set_text_buffer(r, t, (const char*)bytes.data(), (int32_t)bytes.size());
  vexa::render::text_commit(r, t);
  const vexa::render::Text* text = vexa::render::get_text(r, t);
  if (text->boxes.size != (uint32_t)text->codepoint_count && text->bytes > 0) __builtin_trap();
  if (text->vertex_positions.size != (uint32_t)text->glyph_count * 24) __builtin_trap();
  float e[4];
  vexa::render::text_get_extents(r, t, 0, -1, e);
  vexa::render::text_get_extents(r, t, 1, -1, e);
  vexa::render::destroy_text(r, t);
  return 0;
}

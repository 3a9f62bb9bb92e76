// Text: laying out 10 KB of wrapped, marked-up text with the compiled DejaVu
// font (target under 2 ms), against a peer on the same text: one harfbuzz
// shaping call over its plain codepoints. Font compiling: the ASCII range of
// DejaVu Sans in 48-pixel cells on all cores (glyphs per second), against a
// peer on the same glyphs: FreeType's own single-channel distance-field
// renderer at 48 pixels, also spread over all cores.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "assets/vexa.assets.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.text.h"
#include "tools/pack/font_compiler.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.tasks.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace {

// Measures text layout and font compiling, each beside a peer library working from the same font
// file. The benchmarks share one World, built on the first call of world(): it starts the engine
// modules, compiles the font, loads it into a null-backend renderer and builds the marked-up
// string. The text benchmarks each create their own text object with make_text and destroy it at
// the end. The font benchmarks use only World's scratch folder or its running task system.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The constructor of this global runs before main, so the memory system is ready before the first
// benchmark builds World.
struct Memory {
  Memory() { vx::memory::init(64u << 20); }
} g_memory;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder for compiled fonts, removed at exit.
struct Scratch {
  std::string folder;
  Scratch() {
    folder = (std::filesystem::temp_directory_path() / "vexa_bench_text_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer.
    if (!mkdtemp(folder.data())) std::abort();
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

struct World {
  Scratch scratch;
  vexa::render::BackendNone device;
  vexa::render::Render* render = nullptr;
  // Kept for World's whole life because the HarfBuzz peer reads these bytes in place.
  std::vector<uint8_t> face_bytes;
  uint32_t font = 0, style = 0;
  std::string text;

  World() {
    vexa::log::set_level(vexa::log::Level::off);
    vexa::names::init();
    vexa::settings::init();
    vexa::plot::init();
    vexa::assets::init();
    vexa::runtime::init_tasks();
    vexa::pack::FontCompileOptions options;
    options.page_size = 512, options.cell_size = 32, options.pixel_range = 4;
    const std::string path = scratch.folder + "/dejavu.font";
    // Counting both ends, 32 to 126 is 95 characters, the figure used by the glyph rates below.
    if (!vexa::pack::compile_font(kDejaVu, path, options, {{32, 126}}, {})) std::abort();
    const std::vector<uint8_t> compiled = read_file(path);
    face_bytes = read_file(kDejaVu);
    device.init();
    render = vexa::render::create(&device);
    const uint32_t face = vexa::render::create_font_face(render, 1, face_bytes.data(), face_bytes.size());
    // The handle is stored under id 1 before create_font runs, whose last argument is that same 1.
    vexa::assets::set_handle(vexa::render::kTypeFontFace, 1, face);
    font = vexa::render::create_font(render, 2, compiled.data(), compiled.size(), 1);
    vexa::render::FontStyle s;
    s.font_count = 1;
    s.fonts[0].font = font;
    style = vexa::render::create_font_style(render, s);
    const char* pieces[] = {"The quick **brown** fox jumps over the *lazy* dog. ",
                            "[Colours](color=#ff8000) and [sizes](size=20) change within a line. ",
                            "Plain words wrap at the right edge of the box when they do not fit. "};
    // Whole pieces are appended, so markup is never cut. The three are 51, 68 and 68 bytes: 54
    // rounds give 10,098, and three more pieces take it through 10,149 and 10,217 to 10,285, the
    // first total past 10,240.
    for (int i = 0; text.size() < 10 * 1024; ++i) text += pieces[i % 3];
  }
};

World& world() {
  static World w;
  return w;
}

// Returns a text with its style, bounds and characters set but not committed, so callers decide
// whether layout is timed. The caller must destroy it.
uint32_t make_text(World& w) {
  const float white[4] = {1, 1, 1, 1};
  const uint32_t t = vexa::render::create_text(w.render, 0, 16, w.font, white, 0);
  vexa::render::text_set_style(w.render, t, w.style);
  const float bounds[4] = {0, 0, 600, 0};
  vexa::render::text_set_bounds(w.render, t, bounds);
  vexa::render::text_set_text_buffer(w.render, t, w.text.data(), (int32_t)w.text.size());
  return t;
}

void BM_Text_Layout10KB(benchmark::State& state) {
  World& w = world();
  const uint32_t t = make_text(w);
  // Only the commit is timed, since make_text has already set the characters.
  for (auto _ : state) vexa::render::text_commit(w.render, t);
  state.counters["glyphs"] = vexa::render::get_text(w.render, t)->glyph_count;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)w.text.size());
  vexa::render::destroy_text(w.render, t);
}
BENCHMARK(BM_Text_Layout10KB)->Unit(benchmark::kMillisecond);

// Sets the same characters again before each commit, so the gap to BM_Text_Layout10KB is the cost
// of setting the buffer.
void BM_Text_SetAndLayout10KB(benchmark::State& state) {
  World& w = world();
  const uint32_t t = make_text(w);
  for (auto _ : state) {
    vexa::render::text_set_text_buffer(w.render, t, w.text.data(), (int32_t)w.text.size());
    vexa::render::text_commit(w.render, t);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)w.text.size());
  vexa::render::destroy_text(w.render, t);
}
BENCHMARK(BM_Text_SetAndLayout10KB)->Unit(benchmark::kMillisecond);

// Peer: shaping the same plain codepoints in one harfbuzz call.
void BM_Peer_HarfBuzzShape10KB(benchmark::State& state) {
  World& w = world();
  const uint32_t t = make_text(w);
  // No commit comes before this, so the peer relies on text_set_text_buffer alone to fill the
  // codepoints.
  const vexa::render::Text* text = vexa::render::get_text(w.render, t);
  // Read-only mode with no destroy callback makes HarfBuzz use face_bytes without copying or
  // freeing them, so they must outlive the blob.
  hb_blob_t* blob = hb_blob_create((const char*)w.face_bytes.data(), (unsigned)w.face_bytes.size(),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  // HarfBuzz positions are integers in these units, so one em is 16 units here.
  hb_font_set_scale(font, 16, 16);
  hb_buffer_t* buffer = hb_buffer_create();
  for (auto _ : state) {
    // Shaping turns the buffer's characters into glyphs, so it must be emptied before codepoints
    // are added again. Clearing also resets direction and script, which is why both are set inside
    // the loop.
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_codepoints(buffer, text->codepoints.data, (int)text->codepoints.size, 0, -1);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
    hb_shape(font, buffer, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  vexa::render::destroy_text(w.render, t);
}
BENCHMARK(BM_Peer_HarfBuzzShape10KB)->Unit(benchmark::kMillisecond);

void BM_FontCompile_Ascii48(benchmark::State& state) {
  World& w = world();
  vexa::pack::FontCompileOptions options;
  options.page_size = 512, options.cell_size = 48, options.pixel_range = 4;
  // Each iteration writes to this same path, so the measured time includes producing the file.
  const std::string path = w.scratch.folder + "/ascii48.font";
  for (auto _ : state)
    if (!vexa::pack::compile_font(kDejaVu, path, options, {{32, 126}}, {})) state.SkipWithError("compile failed");
  // kIsRate divides the total by elapsed time: 10 iterations in 0.5 seconds give 950 / 0.5 = 1,900
  // glyphs per second.
  state.counters["glyphs_per_second"] =
      benchmark::Counter(95.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["threads"] = vexa::runtime::tasks_thread_count();
}
// Wall time is needed because the work is spread over threads, and the main thread's CPU time
// would leave out the workers' share.
BENCHMARK(BM_FontCompile_Ascii48)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: FreeType's distance-field renderer on the same 95 glyphs at 48 pixels,
// with one face per worker thread (a face is not shared between threads).
struct SdfFaces {
  FT_Library lib = nullptr;
  std::vector<FT_Face> faces;
};

// Handles the half-open range [start, end) of the 95 glyphs, index 0 being character 32 and index
// 94 character 126. A face has a single glyph slot that each load overwrites, hence the choice of
// face by thread.
void sdf_piece(uint32_t start, uint32_t end, uint32_t thread, void* user) {
  auto* f = (SdfFaces*)user;
  FT_Face face = f->faces[thread % f->faces.size()];
  for (uint32_t i = start; i < end; ++i) {
    if (FT_Load_Char(face, 32 + i, FT_LOAD_DEFAULT) != 0) continue;
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF);
    benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
  }
}

void BM_Peer_FreeTypeSdfAscii48(benchmark::State& state) {
  // Called for its side effect: it starts the task system that the thread count and parallel_for
  // below depend on.
  world();
  SdfFaces f;
  FT_Init_FreeType(&f.lib);
  for (uint32_t i = 0; i < vexa::runtime::tasks_thread_count(); ++i) {
    FT_Face face;
    // Faces are opened here on one thread, because creating faces from one FT_Library must not
    // happen concurrently.
    if (FT_New_Face(f.lib, kDejaVu, 0, &face) != 0) std::abort();
    // A width of 0 means the same as the height.
    FT_Set_Pixel_Sizes(face, 0, 48);
    f.faces.push_back(face);
  }
  for (auto _ : state) vexa::runtime::parallel_for(sdf_piece, 95, &f);
  state.counters["glyphs_per_second"] =
      benchmark::Counter(95.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
  // Faces go before the library, since FT_Done_FreeType also destroys any face still open and
  // would leave these pointers dangling.
  for (FT_Face face : f.faces) FT_Done_Face(face);
  FT_Done_FreeType(f.lib);
}
BENCHMARK(BM_Peer_FreeTypeSdfAscii48)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

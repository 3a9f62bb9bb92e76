// The font compiler: face opening, glyph selection and deduplication, page
// layout, parallel rendering of each page's glyph cells, and the write.

#include "tools/pack/font_compiler.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb_image_write.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "tools/pack/msdf.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.log.h"
#include "vexa.runtime.tasks.h"

namespace vexa::pack {

namespace {

// Carries the state of one compile through its stages: compile_font fills in the options and opens
// the face, take_glyph appends a record and an outline per accepted glyph, and deduplication
// compacts both before the pages are sized. `glyphs` and `outlines` run in parallel, so one slot
// number addresses both and also decides the glyph's page and cell. The vectors must keep their
// size once rendering starts, because jobs reach into them from several threads. Each job touches
// just its own record, outline and cell, so no lock is taken.
struct CompileData {
  std::string font_path, output_path;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  float line_height = 0, em_size = 0, pixel_range = 0;
  int32_t cell_width = 0, cell_height = 0, page_width = 0, page_height = 0;
  bool verbose = false, debug = false;
  std::vector<FontGlyphRecord> glyphs;
  std::vector<FontPageData> pages;
  std::vector<msdf::Shape> outlines;
  int32_t per_page = 0;

  // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the reverse
  // order would release the face twice. The null checks cover a compile that stopped before either
  // was opened.
  ~CompileData() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// One glyph to render. `slot` counts over the whole font, `first` is the slot that opens this
// page, and `count` is the number of glyphs on this page, used for progress only. `pixels` points
// to the start of the page, not to the cell.
struct GlyphJob {
  int32_t slot, count, first, page, page_width, across;
  uint8_t* pixels;
  CompileData* data;
};

// Gives the text of a codepoint for log messages. Zero, surrogates and values above 0x10FFFF give
// an empty string. Example: 0x20AC takes the three-byte branch and becomes E2 82 AC.
std::string codepoint_to_utf8(int32_t cp) {
  std::string s;
  if (cp >= 0 && cp < 128) {
    if (cp) s.push_back((char)cp);
  } else if (cp < 0) {
    s.push_back((char)(cp & 0xFF));
  } else if (cp < 0x800) {
    s.push_back((char)(0xC0 | (cp >> 6))), s.push_back((char)(0x80 | (cp & 0x3F)));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
  } else if (cp < 0x10000) {
    s.push_back((char)(0xE0 | (cp >> 12))), s.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back((char)(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    s.push_back((char)(0xF0 | (cp >> 18))), s.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back((char)(0x80 | ((cp >> 6) & 0x3F))), s.push_back((char)(0x80 | (cp & 0x3F)));
  }
  return s;
}

// More values than this (every Unicode codepoint) is a broken range list, refused before memory runs out.
constexpr int64_t kMaxRangeValues = 0x110000;

// Appends the values of the ranges in order, both ends included, so 0x20 to 0x7F adds 96.
// Overlapping ranges add a value twice; compile_font removes the duplicates later. When it returns
// false over a reversed range, `out` may already hold the values of earlier ranges.
bool expand_ranges(const std::vector<GlyphRange>& ranges, std::vector<int32_t>& out) {
  int64_t total = 0;
  for (const GlyphRange& r : ranges) {
    // Sizes are summed in 64 bits before anything is stored, so a huge range is refused without
    // allocating. Reversed ranges add nothing here and are reported by the second loop.
    if (r.last >= r.first) total += (int64_t)r.last - r.first + 1;
    if (total > kMaxRangeValues) {
      vexa::log::error("vexa / assets / font compiler / the ranges select more than {} glyphs\n", kMaxRangeValues);
      return false;
    }
  }
  for (const GlyphRange& r : ranges) {
    if (r.last < r.first) {
      vexa::log::error(
          "error: ranges must have a minimum of 1 character, and the end value must be larger or equal than the "
          "start\n");
      return false;
    }
    // The 64-bit counter lets a range that ends at the largest int32_t finish; a 32-bit one would
    // overflow on the last step.
    for (int64_t v = r.first; v <= r.last; ++v) out.push_back((int32_t)v);
  }
  return true;
}

// Loads the outline of one glyph and appends its record; false when it is left out.
bool take_glyph(CompileData& d, uint32_t glyph_index, int32_t codepoint) {
  // A codepoint of -1 marks a glyph chosen by its index, here and in the stored record.
  const bool by_index = codepoint == -1;
  // FT_LOAD_NO_SCALE leaves outline and metrics in font units, so no pixel size has to be set on
  // the face. The loaded glyph stays in the face's single glyph slot until the next load, which is
  // why the metrics are read below before returning.
  if (FT_Load_Glyph(d.face, glyph_index, FT_LOAD_NO_SCALE) != 0) {
    if (by_index) {
      vexa::log::warn("      - failed to load glyph, ignoring glyph index: {}\n", glyph_index);
    } else {
      vexa::log::warn("      - failed to load glyph, ignoring: {} 0x{:04}x ( {} )\n", codepoint, codepoint,
                      codepoint_to_utf8(codepoint));
    }
    return false;
  }
  msdf::Shape shape;
  if (!msdf::shape_from_face(d.face, shape) || !msdf::validate(shape)) {
    if (by_index) {
      vexa::log::warn("      - failed to validate glyph geometry, ignoring: {} \n", glyph_index);
    } else {
      vexa::log::warn("      - failed to validate glyph geometry, ignoring: {} 0x{:04}x ( {} )\n", codepoint,
                      codepoint, codepoint_to_utf8(codepoint));
    }
    return false;
  }
  msdf::normalize(shape);
  const FT_Glyph_Metrics& m = d.face->glyph->metrics;
  FontGlyphRecord g;
  g.codepoint = codepoint;
  g.glyph_index = glyph_index;
  // Metrics are font units divided by 64, the same unit as line_height and em_size. Width and
  // height round up to whole numbers: 1229 units are 19.2 and become 20. Bearings and advances
  // keep their fraction.
  g.width = (int32_t)std::ceil(m.width / 64.0);
  g.height = (int32_t)std::ceil(m.height / 64.0);
  g.bearing_x = (float)(m.horiBearingX / 64.0);
  g.bearing_y = (float)(m.horiBearingY / 64.0);
  g.advance = (float)(m.horiAdvance / 64.0);
  g.vert_bearing_x = (float)(m.vertBearingX / 64.0);
  g.vert_bearing_y = (float)(m.vertBearingY / 64.0);
  g.vert_advance = (float)(m.vertAdvance / 64.0);
  // Record and outline are appended together, after the last early return, so a rejected glyph
  // cannot shift one vector against the other.
  d.glyphs.push_back(g);
  d.outlines.push_back(std::move(shape));
  return true;
}

// Fits one outline into its cell, generates the field and copies it to the page. The record's x
// and y must be set beforehand, since the final copy reads them.
void render_glyph(CompileData& d, int32_t slot, uint8_t* page_pixels, int32_t page_width) {
  msdf::Shape& shape = d.outlines[(size_t)slot];
  FontGlyphRecord& g = d.glyphs[(size_t)slot];
  const int W = d.cell_width, H = d.cell_height;
  const double r = d.pixel_range;
  msdf::Bounds b = msdf::bounds(shape);
  // The frame open to the outline is the cell less the pixel range, which leaves half the range as
  // a margin on each side for the distance falloff. compile_font has checked that this is
  // positive.
  const double fx = W - r, fy = H - r;
  // A glyph without an outline, such as a space, has empty bounds; a unit box stands in so that
  // the divisions below are not by zero.
  if (b.l >= b.r || b.b >= b.t) b = {0, 0, 1, 1};
  const double dx = b.r - b.l, dy = b.t - b.b;
  double s;
  msdf::Vec2 t;
  // The tighter dimension sets the scale and the other is centred. With a 48 pixel cell and range
  // 4 the frame is 44: an outline 20 wide and 10 high gets s = 2.2 and a y shift of 5.
  if (fy * dx >= fx * dy) {
    s = fx / dx;
    t = {-b.l, 0.5 * (fy * dx / fx - dy) - b.b};
  } else {
    s = fy / dy;
    t = {0.5 * (fx * dy / fy - dx) - b.l, -b.b};
  }
  // Adds the margin in outline units, as the shift applies before the scale. In that example it is
  // 2 / 2.2 = 0.909, which puts the outline at pixels 2 to 46 across and 13 to 35 up.
  t.x += 0.5 * r / s, t.y += 0.5 * r / s;
  // Edge colours decide which channels an edge contributes to, so they must be assigned before the
  // field is generated.
  msdf::color_edges(shape, 3.0);
  std::vector<float> field;
  // The range is passed in outline units, hence the division by the scale: r pixels at s pixels
  // per unit.
  msdf::generate_mtsdf(shape, W, H, s, t, r / s, field);
  g.scale_x = g.scale_y = (float)s;
  std::vector<uint8_t> image((size_t)W * H * 4);
  for (int k = 0; k < H; ++k)
    for (int x = 0; x < W * 4; ++x) {
      // Rows are read last to first, turning the outline's upward y into the page's downward y. A
      // field value of 0.5 becomes 128, and 1.0 becomes 256 and is clamped to 255; clamping comes
      // before the cast because converting an out-of-range double is undefined.
      const double v = 256.0 * field[(size_t)(H - 1 - k) * W * 4 + x];
      image[(size_t)k * W * 4 + x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  if (d.debug) {
    const std::string folder = d.output_path + ".glyphs.debug";
    std::error_code ec;
    // Several tasks may get here at once; an existing folder is not an error, and the error code
    // keeps a failure from throwing inside a task.
    std::filesystem::create_directories(folder, ec);
    // Glyphs picked by index have no codepoint: they are named by glyph index.
    char name[64];
    if (g.codepoint == -1) std::snprintf(name, sizeof(name), "/index-%05u.png", g.glyph_index);
    else std::snprintf(name, sizeof(name), "/%04dx.png", g.codepoint);
    stbi_write_png((folder + name).c_str(), W, H, 4, image.data(), W * 4);
  }
  // Copies row by row because the page is wider than the cell. The size_t cast comes first so the
  // offset is computed in 64 bits on large pages.
  for (int k = 0; k < H; ++k)
    std::memcpy(page_pixels + ((size_t)(g.y + k) * page_width + g.x) * 4, &image[(size_t)k * W * 4], (size_t)W * 4);
}

// Runs jobs `start` up to but excluding `end`, as handed out by parallel_for.
void render_glyph_task(uint32_t start, uint32_t end, uint32_t, void* user) {
  auto* jobs = (GlyphJob*)user;
  for (uint32_t i = start; i < end; ++i) {
    const GlyphJob& job = jobs[i];
    CompileData& d = *job.data;
    // The position within the page gives the cell, filled left to right and then down. With 10
    // cells of 48 pixels across, slot 113 on a page starting at slot 100 has index 13: column 3,
    // row 1, so x = 144 and y = 48.
    const int32_t idx = job.slot - job.first;
    FontGlyphRecord& g = d.glyphs[(size_t)job.slot];
    g.page = job.page;
    g.x = (idx % job.across) * d.cell_width;
    g.y = (idx / job.across) * d.cell_height;
    render_glyph(d, job.slot, job.pixels, job.page_width);
    if (d.verbose || job.slot % 100 == 0) {
      const double progress = (double)((float)idx / (float)job.count) * 100.0;
      vexa::log::info(
          "vexa / assets / font compiler /       - page:`{}` progress `{}%` idx:`{}` total:`{}` codepoint:`{}` "
          "0x{:04x} ( `{}` ) glyph index:`{}`  @ `{},{}` `{}`\n",
          job.page, progress, idx, job.count, g.codepoint, g.codepoint, codepoint_to_utf8(g.codepoint),
          g.glyph_index, g.x, g.y, d.output_path);
    }
  }
}

}  // namespace

// Clears `pages` first and leaves it empty on failure. Example: 113 glyphs, page size 512 and cell
// size 48 give 10 cells across and 100 per page, so two pages: 512x512, then 512x128.
bool font_page_sizes(int64_t glyphs, int32_t page_size, int32_t cell_size, std::vector<FontPageData>& pages) {
  pages.clear();
  const int64_t across = cell_size > 0 && page_size > 0 ? page_size / cell_size : 0;
  const int64_t per_page = across * across;
  if (glyphs <= 0 || per_page == 0) {
    vexa::log::error("failed to generate pages, there appears to be none to generate!");
    return false;
  }
  const int64_t count = (int64_t)std::ceil((double)glyphs / (double)per_page);
  for (int64_t i = 0; i < count; ++i) {
    FontPageData page;
    page.width = (uint32_t)page_size;
    page.height = (uint32_t)page_size;
    if (i == count - 1) {
      // The last page holds what the full pages leave, from 1 to per_page glyphs. In the example
      // 13 glyphs need 2 rows, or 96 pixels, and the height doubles from 1 up to 128. When
      // page_size is not a power of two, this height can exceed it: 10 rows of 48 on a 500 pixel
      // page give 512.
      const int64_t m = glyphs - (count - 1) * per_page;
      const int64_t rows = (m + across - 1) / across;
      uint64_t h = 1;
      while (h < (uint64_t)(rows * cell_size)) h <<= 1;
      page.height = (uint32_t)h;
    }
    // Page byte lengths are 64-bit; a page must still fit one 32-bit upload.
    const uint64_t length = (uint64_t)page.width * page.height * 4;
    if (length > 0xFFFFFFFFull) {
      vexa::log::error("vexa / assets / font compiler / a {}x{} page is too large\n", page.width, page.height);
      pages.clear();
      return false;
    }
    pages.push_back(std::move(page));
  }
  return true;
}

bool compile_font(const std::string& font_path, const std::string& output_path, const FontCompileOptions& options,
                  const std::vector<GlyphRange>& codepoints, const std::vector<GlyphRange>& glyph_indices,
                  const std::vector<uint8_t>* face_bytes) {
  CompileData d;
  d.font_path = font_path, d.output_path = output_path;
  d.pixel_range = (float)options.pixel_range;
  d.cell_width = d.cell_height = options.cell_size;
  d.page_width = d.page_height = options.page_size;
  d.verbose = options.verbose, d.debug = options.debug;
  // render_glyph divides by the cell size less the range and scales outlines to it, so it must be
  // above zero.
  if (options.cell_size - options.pixel_range <= 0) {
    vexa::log::error("vexa / assets / font compiler / Cannot fit the specified pixel range.\n");
    return false;
  }
  if (FT_Init_FreeType(&d.library) != 0) {
    // Reset so that the destructor does not release a library that was not created; the face is
    // treated likewise below.
    d.library = nullptr;
    vexa::log::error("failed to initialize freetype?!\n");
    return false;
  }
  // FreeType reads memory faces in place: the bytes outlive the face, which
  // goes with `d` before this call returns.
  const FT_Error error =
      face_bytes ? FT_New_Memory_Face(d.library, face_bytes->data(), (FT_Long)face_bytes->size(), 0, &d.face)
                 : FT_New_Face(d.library, font_path.c_str(), 0, &d.face);
  if (error != 0) {
    d.face = nullptr;
    const char* reason = FT_Error_String(error);
    std::printf("failed to load font `%s`, reason: %s\n", font_path.c_str(), reason ? reason : "unknown error");
    vexa::log::error("Failed to load font file {}\n", font_path);
    return false;
  }
  // FT_Get_Char_Index looks up through the active charmap, so the Unicode one is selected before
  // any codepoint is resolved.
  FT_Select_Charmap(d.face, FT_ENCODING_UNICODE);
  d.line_height = (float)(d.face->height / 64.0);
  d.em_size = (float)(d.face->units_per_EM / 64.0);

  // A first index range of 0 to -1 selects every glyph of the face. The codepoint ranges and any
  // further index ranges are then not read, and the records carry codepoint -1. Anywhere else such
  // a range counts as reversed and is refused by expand_ranges.
  const bool every_index = !glyph_indices.empty() && glyph_indices[0].first == 0 && glyph_indices[0].last == -1;
  if (!every_index) {
    std::vector<int32_t> values;
    if (!expand_ranges(codepoints, values)) return false;
    if (codepoints.empty())
      vexa::log::warn(
          "vexa / assets / font / note that this font has no ranges (this might be ok!), a range like basic latin "
          "is, 0020-007F\n");
    // A codepoint the face lacks resolves to index 0, the face's missing-glyph entry, so several
    // of them collapse into one record during deduplication.
    for (int32_t cp : values) take_glyph(d, FT_Get_Char_Index(d.face, (FT_ULong)cp), cp);
  }
  std::vector<int32_t> indices;
  if (every_index) {
    for (FT_Long i = 0; i < d.face->num_glyphs; ++i) indices.push_back((int32_t)i);
  } else if (!expand_ranges(glyph_indices, indices)) {
    return false;
  }
  for (int32_t gi : indices) take_glyph(d, (uint32_t)gi, -1);

  // Keep the first record of each glyph index.
  const size_t before = d.glyphs.size();
  // Codepoint records were added before index records, so a glyph selected both ways keeps its
  // codepoint. The survivors move down in place: indices 5, 7, 5, 9 keep records 0, 1 and 3, and
  // record 3 moves to slot 2.
  std::unordered_set<uint32_t> seen;
  size_t kept = 0;
  for (size_t i = 0; i < d.glyphs.size(); ++i) {
    if (!seen.insert(d.glyphs[i].glyph_index).second) continue;
    if (kept != i) d.glyphs[kept] = d.glyphs[i], d.outlines[kept] = std::move(d.outlines[i]);
    ++kept;
  }
  d.glyphs.resize(kept);
  d.outlines.resize(kept);
  vexa::log::debug("vexa / assets / font compiler /   - deduped font glyphs {} -> {}\n", before, kept);
  vexa::log::info("vexa / assets / font compiler / requested {} glyphs from font `{}`\n", d.glyphs.size(), font_path);

  // Sizing needs the deduplicated count. A font with no glyphs left fails here, as does a cell
  // that does not fit the page, so the divisions by the cell size below have a positive divisor.
  if (!font_page_sizes((int64_t)d.glyphs.size(), d.page_width, d.cell_width, d.pages)) return false;
  const int32_t across = d.page_width / d.cell_width;
  d.per_page = across * (d.page_height / d.cell_height);
  vexa::log::info("vexa / assets / font compiler /   - {} valid glyphs with total pages: {}\n", d.glyphs.size(),
                  d.pages.size());
  for (size_t i = 0; i < d.pages.size(); ++i) {
    // Pixels are allocated before any job is made, because jobs hold raw pointers into them. Zero
    // filling leaves unused cells and page edges transparent.
    d.pages[i].pixels.assign((size_t)d.pages[i].width * d.pages[i].height * 4, 0);
    vexa::log::info("vexa / assets / font compiler /     - page {} {}x{}\n", i, d.pages[i].width, d.pages[i].height);
  }

  for (size_t i = 0; i < d.pages.size(); ++i) {
    FontPageData& page = d.pages[i];
    // The last page can be lower, so its capacity comes from its own height: 128 / 48 gives 2
    // rows, or 20 cells, of which the remaining 13 glyphs are used. On a full page the capacity is
    // the limit.
    const int32_t capacity = across * (int32_t)(page.height / (uint32_t)d.cell_height);
    const int32_t first = (int32_t)i * d.per_page;
    const int32_t count = std::min((int32_t)d.glyphs.size() - first, capacity);
    std::vector<GlyphJob> jobs;
    jobs.reserve((size_t)count);
    for (int32_t s = first; s < first + count; ++s)
      jobs.push_back({s, count, first, (int32_t)i, (int32_t)page.width, across, page.pixels.data(), &d});
    // `jobs` is freed at the end of this pass, so the tasks must be finished when parallel_for
    // returns.
    vexa::runtime::parallel_for(render_glyph_task, (uint32_t)jobs.size(), jobs.data());
  }

  FontFileData file;
  file.pixel_range = d.pixel_range;
  file.line_height = d.line_height;
  file.em_size = d.em_size;
  file.cell_width = d.cell_width;
  file.cell_height = d.cell_height;
  // Glyphs and pages are moved out only after the last page is rendered, since jobs read them
  // through `d`.
  file.glyphs = std::move(d.glyphs);
  file.pages = std::move(d.pages);
  if (!write_font_file(file, output_path)) return false;
  vexa::log::info("vexa / assets / font compiler / wrote `{}`\n", output_path);
  return true;
}

// `out` is non-empty only on success. A failed compile and a compiled file that cannot be read
// back both give `failed`; `no_folder` means that compilation was not attempted.
FontCompileResult compile_font_bytes(const std::string& font_path, const std::string& folder_pattern,
                                     const FontCompileOptions& options, const std::vector<GlyphRange>& codepoints,
                                     const std::vector<GlyphRange>& glyph_indices,
                                     const std::vector<uint8_t>* face_bytes, std::vector<uint8_t>& out) {
  out.clear();
  const std::string folder = make_temp_folder(folder_pattern);
  if (folder.empty()) return FontCompileResult::no_folder;
  const std::string compiled_path = folder + "/font.compiled";
  if (compile_font(font_path, compiled_path, options, codepoints, glyph_indices, face_bytes)) {
    std::string error;
    if (!read_file(compiled_path, out, error)) out.clear();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  // Dropped from the temporary paths only after removal, so a signal during the removal still
  // finds the folder registered.
  temp_path_drop(folder);
  return out.empty() ? FontCompileResult::failed : FontCompileResult::compiled;
}

// Converts the script types to the pack's own and refuses null paths, which could not become
// strings. No face bytes are passed, so the font is read from `input`.
bool compile_font_job(const char* input, const char* output, const vexa::script::assets::FontCompileOptions& options,
                      const vx::Array<vexa::script::assets::FontRange>& codepoints,
                      const vx::Array<vexa::script::assets::FontRange>& glyph_indices) {
  if (!input || !output) return false;
  FontCompileOptions o;
  o.page_size = options.page_size;
  o.cell_size = options.glyph_size;
  o.pixel_range = options.pixel_range;
  o.verbose = options.verbose;
  o.debug = options.debug;
  std::vector<GlyphRange> cp, gi;
  for (const auto& r : codepoints) cp.push_back({r.first, r.last});
  for (const auto& r : glyph_indices) gi.push_back({r.first, r.last});
  return compile_font(input, output, o, cp, gi);
}

}  // namespace vexa::pack

// The font compiler and its compiled font file: page arithmetic, glyph
// placement, the distance field of a real glyph, refusals that leave no
// file; the renderer's reading of compiled fonts, damaged ones refused whole.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstring>

#include "render/text_fixture.h"
#include "render/vexa.render.images.h"

namespace render_test {
namespace {

namespace pack = vexa::pack;
using vexa::render::Font;

struct TempFolder {
  TempFolder() {
    // mkdtemp replaces the six X characters in place and creates the folder, so it needs a
    // writable string, and f holds the real name afterwards.
    std::string f = (std::filesystem::temp_directory_path() / "vexa_fontc_test_XXXXXX").string();
    path = mkdtemp(f.data()) ? f : "";
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing, which inside a destructor
    // would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// A 512 page holds 512 / 48 = 10 cells across and 100 in all. Only the last page shrinks, and only
// in height, to the next power of two over its rows: 250 glyphs leave 50, which is 5 rows or 240
// pixels, so 256; 101 leave one row of 48, so 64.
TEST(FontPages, SizesFollowTheCellsInUse) {
  struct Case {
    int64_t glyphs;
    int32_t page, cell;
    std::vector<std::pair<uint32_t, uint32_t>> pages;
  } cases[] = {
      {250, 512, 48, {{512, 512}, {512, 512}, {512, 256}}},
      {200, 512, 48, {{512, 512}, {512, 512}}},
      {25, 512, 48, {{512, 256}}},
      {1, 512, 48, {{512, 64}}},
      {101, 512, 48, {{512, 512}, {512, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyphs);
    std::vector<pack::FontPageData> pages;
    ASSERT_TRUE(pack::font_page_sizes(c.glyphs, c.page, c.cell, pages));
    // The count must match before the loop, which indexes c.pages by the size of the other list.
    ASSERT_EQ(pages.size(), c.pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].width, c.pages[i].first);
      EXPECT_EQ(pages[i].height, c.pages[i].second);
    }
  }
}

// One vector serves all four calls and is never cleared in between, so the check at the end shows
// that no refusal left a page behind. In the last call 6,400,000,000 bytes would wrap to
// 2,105,032,704, which looks like a valid length.
TEST(FontPages, NothingToPlaceOrNoCellOrTooLargeIsRefused) {
  std::vector<pack::FontPageData> pages;
  EXPECT_FALSE(pack::font_page_sizes(0, 512, 48, pages));
  EXPECT_FALSE(pack::font_page_sizes(10, 32, 48, pages));  // the cell is larger than the page
  EXPECT_FALSE(pack::font_page_sizes(10, 512, 0, pages));
  // 40000 x 40000 x 4 bytes does not fit a 32-bit length (it wraps in 32-bit arithmetic).
  EXPECT_FALSE(pack::font_page_sizes(1, 40000, 40000, pages));
  EXPECT_TRUE(pages.empty());
}

TEST(FontFile, WriterLayoutIsExact) {
  pack::FontFileData f;
  f.pixel_range = 4, f.line_height = 36, f.em_size = 32, f.cell_width = f.cell_height = 8;
  f.glyphs.resize(3);
  f.glyphs[1].codepoint = 65;
  f.pages.push_back({16, 8, std::vector<uint8_t>(16 * 8 * 4, 7)});
  f.pages.push_back({16, 4, std::vector<uint8_t>(16 * 4 * 4, 9)});
  Bytes bytes;
  ASSERT_TRUE(pack::write_font_bytes(f, bytes));
  // A 44-byte header, 60 bytes per glyph, then for each page 16 bytes and its pixels: 44 + 180 +
  // 528 + 272 = 1024.
  EXPECT_EQ(bytes.size(), 44u + 60u * 3 + (16 + 16 * 8 * 4) + (16 + 16 * 4 * 4));
  // The sixth character is the digit zero, not the letter O; the damaged-font test below uses the
  // spelling with the letter as its wrong magic.
  EXPECT_EQ(0, std::memcmp(bytes.data(), "VEXAF0NT", 8));
  uint64_t glyph_bytes = 0;
  std::memcpy(&glyph_bytes, &bytes[32], 8);
  EXPECT_EQ(glyph_bytes, 180u);
  int32_t cp = 0;
  // Codepoints sit 16 bytes into a record, and the second record starts at 44 + 60 = 104, so this
  // reads at 120.
  std::memcpy(&cp, &bytes[44 + 60 + 16], 4);
  EXPECT_EQ(cp, 65);
  // Pixels that do not match the page size are refused.
  f.pages[1].pixels.pop_back();
  EXPECT_FALSE(pack::write_font_bytes(f, bytes));
}

class FontCompileTest : public RenderTest {};

// Both ends of a range count, so {65, 90} is 26 glyphs: 16 on the first page and 10 on the second.
// Glyph k = 21 is on page 1 as its sixth cell (21 % 16 = 5), at x = 16, y = 16.
TEST_F(FontCompileTest, GlyphsArePlacedCellByCellAcrossPages) {
  TempFolder dir;
  const std::string out = dir.path + "/f.font";
  pack::FontCompileOptions o;
  o.page_size = 64, o.cell_size = 16, o.pixel_range = 2;  // 4 across, 16 per page
  ASSERT_TRUE(pack::compile_font(kDejaVu, out, o, {{65, 90}}, {}));
  const std::vector<uint8_t> bytes = read_file(out);
  uint32_t glyphs = 0, pages = 0;
  std::memcpy(&glyphs, &bytes[20], 4);
  std::memcpy(&pages, &bytes[40], 4);
  ASSERT_EQ(glyphs, 26u);
  ASSERT_EQ(pages, 2u);
  for (uint32_t k = 0; k < glyphs; ++k) {
    pack::FontGlyphRecord g;
    std::memcpy(&g, &bytes[44 + 60 * k], 60);
    EXPECT_EQ(g.codepoint, (int32_t)(65 + k));
    EXPECT_EQ(g.page, (int32_t)(k / 16));
    EXPECT_EQ(g.x, (int32_t)((k % 16) % 4 * 16));
    EXPECT_EQ(g.y, (int32_t)((k % 16) / 4 * 16));
    EXPECT_GT(g.scale_x, 0.0f);
    EXPECT_EQ(g.scale_x, g.scale_y);
  }
  // The last page holds 10 glyphs in 3 rows: 48 rounded up to 64.
  uint64_t at = 44 + 60ull * glyphs;
  uint32_t w = 0, h = 0;
  std::memcpy(&w, &bytes[at], 4), std::memcpy(&h, &bytes[at + 4], 4);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 64u);
  // Steps over the first page, its 16-byte header and 16384 bytes of pixels, from offset 1604 to
  // 18004. The final size check then proves that nothing follows the second page.
  at += 16 + 64 * 64 * 4;
  std::memcpy(&w, &bytes[at], 4), std::memcpy(&h, &bytes[at + 4], 4);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 64u);
  EXPECT_EQ(bytes.size(), at + 16 + 64 * 64 * 4);
}

TEST_F(FontCompileTest, ProgressLinesNameTheCodepointInDecimalAndHex) {
  TempFolder dir;
  const std::string out = dir.path + "/f.font";
  pack::FontCompileOptions o;
  o.page_size = 64, o.cell_size = 16, o.pixel_range = 2;
  ASSERT_TRUE(pack::compile_font(kDejaVu, out, o, {{32, 32}}, {}));
  bool found = false;
  for (const std::string& line : log_lines())
    if (line.find("codepoint:`32` 0x0020 ( ` ` )") != std::string::npos) found = true;
  // The lines are joined only so that a failure prints the log that was really written.
  std::string all;
  for (const std::string& line : log_lines()) all += line;
  EXPECT_TRUE(found) << all;
}

// Four selections name two distinct glyphs. The codepoint selections come first, so the record of
// 'A' keeps codepoint 65, while a glyph reached only by index is stored with codepoint -1.
TEST_F(FontCompileTest, DuplicatesAndIndexSelectionsKeepTheFirstRecord) {
  TempFolder dir;
  const std::string out = dir.path + "/f.font";
  pack::FontCompileOptions o;
  o.page_size = 128, o.cell_size = 16, o.pixel_range = 2;
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &face), 0);
  const uint32_t a_index = FT_Get_Char_Index(face, 'A');
  // The index is a plain number and outlives the face. The face has to go first, because
  // FT_Done_FreeType also destroys the faces its library still owns.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  // 'A' by codepoint twice, then by glyph index, plus the index after it.
  ASSERT_TRUE(pack::compile_font(kDejaVu, out, o, {{65, 65}, {65, 65}},
                                 {{(int32_t)a_index, (int32_t)a_index + 1}}));
  const std::vector<uint8_t> bytes = read_file(out);
  uint32_t glyphs = 0;
  std::memcpy(&glyphs, &bytes[20], 4);
  ASSERT_EQ(glyphs, 2u);
  pack::FontGlyphRecord g0, g1;
  std::memcpy(&g0, &bytes[44], 60), std::memcpy(&g1, &bytes[104], 60);
  EXPECT_EQ(g0.codepoint, 65);
  EXPECT_EQ(g0.glyph_index, a_index);
  EXPECT_EQ(g1.codepoint, -1);
  EXPECT_EQ(g1.glyph_index, a_index + 1);
}

// Each message looked for here is different, so a line logged by one refusal cannot satisfy the
// check of another.
TEST_F(FontCompileTest, RefusedCompilesLeaveNoFile) {
  TempFolder dir;
  const std::string out = dir.path + "/f.font";
  pack::FontCompileOptions o;
  o.page_size = 64, o.cell_size = 8, o.pixel_range = 8;
  EXPECT_FALSE(pack::compile_font(kDejaVu, out, o, {{65, 66}}, {}));
  EXPECT_TRUE(logged("Cannot fit the specified pixel range."));
  // With a range of 8 in a cell of 8 no texel is left for the glyph. The smaller range clears that
  // obstacle, so that the later calls are refused for their own reasons.
  o.pixel_range = 2;
  EXPECT_FALSE(pack::compile_font(kDejaVu, out, o, {}, {}));  // nothing selected
  EXPECT_TRUE(logged("failed to generate pages, there appears to be none to generate!"));
  EXPECT_FALSE(pack::compile_font(kDejaVu, out, o, {{66, 65}}, {}));
  EXPECT_TRUE(logged("error: ranges must have a minimum of 1 character"));
  EXPECT_FALSE(pack::compile_font(kDejaVu, out, o, {{0, 0x7FFFFFFF}}, {}));  // refused before memory runs out
  EXPECT_TRUE(logged("the ranges select more than"));
  EXPECT_FALSE(pack::compile_font(dir.path + "/missing.ttf", out, o, {{65, 66}}, {}));
  EXPECT_TRUE(logged("Failed to load font file"));
  EXPECT_FALSE(pack::compile_font(kDejaVu, dir.path + "/no/such/folder/f.font", o, {{65, 66}}, {}));
  // The folder must be empty, not merely lack f.font, so a partial or temporary file left there by
  // any of the calls fails the test too.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST_F(FontCompileTest, DebugImagesAreNamedByCodepointOrGlyphIndex) {
  TempFolder dir;
  const std::string out = dir.path + "/f.font";
  pack::FontCompileOptions o;
  o.page_size = 64, o.cell_size = 16, o.pixel_range = 2, o.debug = true;
  ASSERT_TRUE(pack::compile_font(kDejaVu, out, o, {{65, 65}}, {{3, 5}}));
  const std::string debug = out + ".glyphs.debug";
  // The codepoint in the name is decimal, padded to four digits: 'A' is 0065x, not 0041x. Index
  // names have five digits, and the range {3, 5} includes both ends.
  EXPECT_TRUE(std::filesystem::exists(debug + "/0065x.png"));
  for (const char* name : {"/index-00003.png", "/index-00004.png", "/index-00005.png"})
    EXPECT_TRUE(std::filesystem::exists(debug + name)) << name;
}

// Reads one channel of a cell of the compiled DejaVu font at a point given in glyph units.
struct CellProbe {
  // Only a reference is kept, so the vector must outlive the probe and must not be resized while
  // texel pointers are in use.
  const std::vector<uint8_t>& bytes;
  pack::FontGlyphRecord g;
  uint64_t page_at = 0;
  uint32_t page_width = 0;
  double s = 0, tx = 0, ty = 0;
  int cell = 0;

  double l = 0, bottom = 0, r = 0, top = 0;  // the outline's box, glyph units

  CellProbe(const std::vector<uint8_t>& b, int32_t codepoint, int cell_size, double range) : bytes(b), cell(cell_size) {
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, kDejaVu, 0, &face);
    FT_Load_Glyph(face, FT_Get_Char_Index(face, (FT_ULong)codepoint), FT_LOAD_NO_SCALE);
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // FT_LOAD_NO_SCALE gives whole font units. Dividing by 64 brings them to glyph units, in which
    // an em of 2048 is 32.
    l = box.xMin / 64.0, bottom = box.yMin / 64.0, r = box.xMax / 64.0, top = box.yMax / 64.0;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    uint32_t count = 0;
    std::memcpy(&count, &b[20], 4);
    // If the codepoint is absent, g ends up holding the last record, so a test has to check
    // g.codepoint before trusting the probe.
    for (uint32_t k = 0; k < count; ++k) {
      std::memcpy(&g, &b[44 + 60 * k], 60);
      if (g.codepoint == codepoint) break;
    }
    page_at = 44 + 60ull * count;  // every test glyph here is on page 0
    std::memcpy(&page_width, &b[page_at], 4);
    // The cell's framing: the outline's box grown by half the range, centred.
    const double fx = cell - range, fy = cell - range, dx = r - l, dy = top - bottom;
    s = g.scale_x;
    // A box relatively wider than the free area fills it sideways and is centred vertically, a
    // taller one the other way round. With 44 free texels, dx = 20 and dy = 10, the area is 20
    // units high at that scale, so 5 units go below the glyph.
    if (fy * dx >= fx * dy) tx = -l, ty = 0.5 * (fy * dx / fx - dy) - bottom;
    else tx = 0.5 * (fx * dy / fy - dx) - l, ty = -bottom;
    // Half the range is a margin in texels, so it is divided by the scale to become glyph units
    // like tx and ty.
    tx += 0.5 * range / s, ty += 0.5 * range / s;
  }
  const uint8_t* texel(double gx, double gy) const {
    const int px = (int)std::floor(s * (gx + tx)), py = (int)std::floor(s * (gy + ty));
    // Glyph y grows upwards but rows are stored from the top, so in a cell of 48 py = 0 is row 47.
    const int row = cell - 1 - py;
    // Static, so that the pointer handed back for a point outside the cell stays valid after the
    // return.
    static const uint8_t outside[4] = {0, 0, 0, 0};
    EXPECT_TRUE(px >= 0 && px < cell && row >= 0 && row < cell) << gx << "," << gy << " -> " << px << "," << py;
    if (!(px >= 0 && px < cell && row >= 0 && row < cell)) return outside;
    return &bytes[page_at + 16 + ((uint64_t)(g.y + row) * page_width + g.x + px) * 4];
  }
  // For 200, 90 and 140 this is max(90, min(200, 140)) = 140.
  static int median(const uint8_t* t) { return std::max(std::min(t[0], t[1]), std::min(std::max(t[0], t[1]), t[2])); }
};

TEST_F(FontCompileTest, DistanceFieldOfARealGlyph) {
  TempFolder dir;
  const std::string out = dir.path + "/f.font";
  pack::FontCompileOptions o;
  o.page_size = 128, o.cell_size = 48, o.pixel_range = 4;
  ASSERT_TRUE(pack::compile_font(kDejaVu, out, o, {{76, 76}}, {}));  // 'L': a stem and a foot, all square corners
  const std::vector<uint8_t> bytes = read_file(out);
  const CellProbe L(bytes, 76, 48, 4);
  ASSERT_EQ(L.g.codepoint, 76);
  // DejaVu's 'L' is all straight edges: its control box is its outline's box.
  // The stem is about 4.6 glyph units wide, the foot about 3.6 high.
  const double left = L.l, bottom = L.bottom, top = L.top, right = L.r;
  // Offsets outside the box are given in texels because the margin around it is half the range, 2
  // texels; 1.5 texels out is therefore still inside the cell.
  const double px = 1.0 / L.s;  // one texel in glyph units
  // Inside the stem and inside the foot: alpha and the median above the edge value.
  for (auto p : {std::pair{left + 2.0, (top + bottom) * 0.5}, std::pair{(left + right) * 0.6, bottom + 1.5}}) {
    const uint8_t* t = L.texel(p.first, p.second);
    EXPECT_GT(t[3], 128) << p.first << "," << p.second;
    EXPECT_GT(CellProbe::median(t), 128);
  }
  // Outside: the empty corner right of the stem above the foot, and beyond the box.
  for (auto p : {std::pair{right - 2.0, top - 2.0}, std::pair{left - 1.5 * px, (top + bottom) * 0.5}}) {
    const uint8_t* t = L.texel(p.first, p.second);
    EXPECT_LT(t[3], 128) << p.first << "," << p.second;
    EXPECT_LT(CellProbe::median(t), 128);
  }
  // The sharp outer corners (bottom-left, top-left, bottom-right): just inside
  // the median says inside, diagonally just outside it says outside.
  for (auto c : {std::pair{left, bottom}, std::pair{left, top}, std::pair{right, bottom}}) {
    // sx and sy point from the corner into the glyph: for the top-left corner they are 1 and -1.
    // Adding them goes inside, subtracting them goes outside.
    const double sx = c.first == left ? 1 : -1, sy = c.second == bottom ? 1 : -1;
    const uint8_t* in = L.texel(c.first + sx * 0.7 * px, c.second + sy * 0.7 * px);
    const uint8_t* out_t = L.texel(c.first - sx * 0.9 * px, c.second - sy * 0.9 * px);
    EXPECT_GT(CellProbe::median(in), 128) << c.first << "," << c.second;
    EXPECT_LT(CellProbe::median(out_t), 128) << c.first << "," << c.second;
    // Diagonally outside a sharp corner the channels keep the corner: the
    // median is nearer the edge value than the rounded true distance.
    EXPECT_GE(CellProbe::median(out_t), out_t[3]);
  }
}

class FontReadTest : public TextTest {};

TEST_F(FontReadTest, CompiledFontReadsBackGlyphsAndPages) {
  Font* f = vexa::render::get_font(render_, font_);
  ASSERT_NE(f, nullptr);
  const auto& bytes = kCompiledDejaVu->bytes();
  EXPECT_EQ(f->glyphs.size, 95u);
  EXPECT_EQ(f->size, 2048.0f / 64.0f);
  EXPECT_EQ(f->padding, 32);
  EXPECT_EQ(f->face, face_);
  f32 range = 0;
  std::memcpy(&range, &bytes[8], 4);
  u32 range_bits = 0;
  std::memcpy(&range_bits, &range, 4);
  // page_value holds the raw bits of the float, not a converted number: a range of 4.0 would
  // appear as 0x40800000.
  EXPECT_EQ(f->page_value, range_bits);
  ASSERT_EQ(f->pages.size, 2u);  // 95 glyphs at 64 per page
  // -1 and 2 are the nearest indices on either side of the valid 0 and 1.
  EXPECT_EQ(vexa::render::font_get_page_image(render_, font_, -1), 0u);
  EXPECT_EQ(vexa::render::font_get_page_image(render_, font_, 2), 0u);
  const u32 image = vexa::render::font_get_page_image(render_, font_, 0);
  ASSERT_NE(image, 0u);
  u32 size = 0;
  u8* pixels = device_->image_get_bytes(image, &size);
  // The size has to match before memcmp, which reads that many bytes from both buffers. The pixels
  // belong to the caller, hence the free below.
  ASSERT_EQ(size, 256u * 256u * 4u);
  EXPECT_EQ(0, std::memcmp(pixels, &bytes[44 + 60 * 95 + 16], size));
  std::free(pixels);
  // Lookup by glyph index finds the record of that index.
  const vexa::render::FontGlyph& g = f->glyphs[vx::hash::get(f->by_glyph_index, f->glyphs[33].index, 0u)];
  // A missed lookup falls back to position 0, so the test uses record 33; with record 0 a miss
  // would go unnoticed.
  EXPECT_EQ(g.codepoint, f->glyphs[33].codepoint);
  EXPECT_FALSE(vexa::render::valid_font(render_, 0));
  EXPECT_TRUE(vexa::render::valid_font(render_, font_));
}

TEST_F(FontReadTest, DamagedFontsAreRefusedWhole) {
  const auto& good = kCompiledDejaVu->bytes();
  // Copies the good file and overwrites n bytes at offset, so each case differs from a readable
  // font in one field only.
  auto with = [&](size_t offset, const void* v, size_t n) {
    std::vector<uint8_t> b = good;
    std::memcpy(&b[offset], v, n);
    return b;
  };
  const int32_t big = 1 << 24, negative = -1, small_page = 8;
  const uint64_t huge = 1ull << 40;
  const size_t page0 = 44 + 60 * 95;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      {"glyph count beyond the item", with(20, &big, 4)},
      {"negative glyph count", with(20, &negative, 4)},
      {"glyph bytes not 60 per glyph", with(32, &huge, 8)},
      {"page count beyond the item", with(40, &big, 4)},
      {"page length not its size", with(page0, &small_page, 4)},
      {"page length beyond the item", with(page0 + 8, &huge, 8)},
      {"truncated pixels", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"wrong magic", with(0, "VEXAFONT", 8)},
  };
  // Some damage lies behind intact data, such as pixels cut short on the last page. Equal counts
  // afterwards show that images or a font entry made before the refusal did not stay.
  const u32 images = render_->images.size;
  const u32 fonts = vexa::render::asset_pools(render_).fonts.count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vexa::render::create_font(render_, id("bad"), c.bytes.data(), c.bytes.size()), 0u);
  }
  EXPECT_EQ(render_->images.size, images);
  EXPECT_EQ(vexa::render::asset_pools(render_).fonts.count(), fonts);
}

TEST_F(FontReadTest, StyleResolutionPrefersTheAssetStyle) {
  vexa::render::FontStyle a, b;
  a.baseline_pt = 1, b.baseline_pt = 2;
  const u32 ha = vexa::render::create_font_style(render_, a);
  const u32 hb = vexa::render::create_font_style(render_, b);
  vexa::assets::set_handle(vexa::render::kTypeTextStyle, id("style.b"), hb);
  vexa::render::FontStyle r;
  r.handle = 0;
  vexa::render::font_style_resolve(render_, ha, id("style.b"), r);
  EXPECT_EQ(r.handle, hb);
  EXPECT_EQ(r.baseline_pt, 2.0f);
  // r starts afresh before each call, so that b's values from the previous one cannot pass for a
  // result.
  r = vexa::render::FontStyle();
  r.handle = 0;
  vexa::render::font_style_resolve(render_, ha, id("not.loaded"), r);
  EXPECT_EQ(r.handle, ha);
  r = vexa::render::FontStyle();
  r.handle = 0;
  vexa::render::font_style_resolve(render_, 0, 0, r);
  EXPECT_EQ(r.handle, 0u);
  EXPECT_EQ(r.wrap, hash32("word"));
  EXPECT_EQ(r.sizes[vexa::render::kSizeHeader1], 32.0f);
}

}  // namespace
}  // namespace render_test

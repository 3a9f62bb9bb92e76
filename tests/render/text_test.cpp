// Text objects and their layout with the compiled DejaVu font: markup to
// attributes, colours, wrapping, alignment, the end of text, max_visible,
// boxes and hit tests, bounded UTF-8.

#include <charconv>
#include <cmath>
#include <cstring>
#include <regex>

#include <hb.h>

#include "render/text_fixture.h"
#include "render/vexa.render.store.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/render_base.h"
#include "io/vexa.random.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "tests/support/render_base_data.h"

namespace render_test {
namespace {

using vexa::render::Text;
using vexa::render::TextAttribute;

const TextAttribute* find_attr(Text* t, const char* key) {
  for (const TextAttribute& a : t->attributes)
    if (a.key == hash32(key)) return &a;
  return nullptr;
}

TEST_F(TextTest, NewTextDefaultsAndDrawsNothing) {
  const f32 white[4] = {1, 1, 1, 1};
  const u32 t = vexa::render::create_text(render_, 0, 16, font_, white, 0);
  EXPECT_EQ(vexa::render::text_get_max_visible(render_, t), -1);
  EXPECT_EQ(vexa::render::text_get_align_horizontal(render_, t), 0);
  EXPECT_EQ(vexa::render::text_get_align_vertical(render_, t), 4);
  EXPECT_EQ(text(t)->draw_count, 0u);
  i32 length = 5;
  EXPECT_EQ(vexa::render::text_get_text(render_, t, &length), nullptr);
  EXPECT_EQ(length, 0);
  set(t, "");
  EXPECT_EQ(text(t)->draw_count, 0u);
  vexa::render::destroy_text(render_, t);
  EXPECT_FALSE(vexa::render::valid_text(render_, t));
}

TEST_F(TextTest, MarkupBecomesAttributes) {
  const u32 t = make_text("**bold** and [red](color=#ff0000 size=12.7) # x");
  i32 length = 0;
  EXPECT_STREQ(vexa::render::text_get_text(render_, t, &length), "bold and red # x");
  const TextAttribute* bold = find_attr(text(t), "font.style");
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(bold->value, hash32("bold"));
  EXPECT_EQ(bold->start, 0);
  EXPECT_EQ(bold->length, 4);
  const TextAttribute* color = find_attr(text(t), "color");
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->kind, vexa::render::kAttrColor);
  EXPECT_EQ(color->start, 9);
  EXPECT_EQ(color->length, 3);
  EXPECT_FLOAT_EQ(color->rgba[0], 1.0f);
  EXPECT_FLOAT_EQ(color->rgba[1], 0.0f);
  const TextAttribute* size = find_attr(text(t), "size");
  ASSERT_NE(size, nullptr);
  EXPECT_DOUBLE_EQ(size->number, 12.7);
  // The red glyphs are drawn red; the size attribute lays "red" out at 12, smaller than the rest.
  const Text* tx = text(t);
  ASSERT_EQ(tx->glyph_count, 16);  // blanks have a glyph (an empty quad) in this font
  const f32* c = &tx->vertex_colors[(9 * 6) * 4];  // 'r'
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 0.0f);
  f32 red[4], bold_box[4];
  vexa::render::text_get_extents(render_, t, 9, 3, red);
  vexa::render::text_get_extents(render_, t, 0, 4, bold_box);
  EXPECT_LT(red[2], bold_box[2] * 0.5f);
}

TEST_F(TextTest, ColourValues) {
  struct Case {
    const char* text;
    bool ok;
    f32 rgba[4];
  } cases[] = {
      {"#ff000080", true, {1, 0, 0, 128 / 255.0f}},
      {"#00ff00", true, {0, 1, 0, 1}},
      {"#f00", true, {1, 0, 0, 1}},
      {"#f000", false, {}},
      {"#zzzzzz", false, {}},
      {"255,0,0", true, {255, 0, 0, 1}},
      {"0.5,0.25,1,0.5", true, {0.5f, 0.25f, 1, 0.5f}},
      {"rgb(1,2,3)", true, {1, 2, 3, 1}},
      {"red", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    f32 out[4] = {9, 9, 9, 9};
    ASSERT_EQ(vexa::render::text_parse_color(c.text, out), c.ok);
    if (!c.ok) continue;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], c.rgba[k], 1e-5f);
  }
}

TEST_F(TextTest, DecimalColoursAreFoundAsTheirPatternFindsThem) {
  // The colour pattern searched with the standard matcher, as a reference on
  // short texts; the renderer's own search must find the same colour.
  const std::regex pattern(
      "([+-]?[0-9]+(?:\\.[0-9]*)?),([+-]?[0-9]+(?:\\.[0-9]*)?),([+-]?[0-9]+(?:\\.[0-9]*)?)(?:,([+-]?[0-9]+(?:\\.[0-9]*)?))?",
      std::regex::ECMAScript);
  auto decimal = [](std::string t) {
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() ? (f32)v : 0.0f;
  };
  const char alphabet[] = "0123456789+-.,x";
  vexa::random::Well512State random;
  vexa::random::seed(random, 38);
  std::vector<std::string> texts = {"1,2,3",      "12.34.5,6,7", "+-1,2,3",   "1,2,3,4,5", "1.,2.,3.",
                                    "a1,2",       "1,2,,3,4,5",  "-0.5,+2,3", "9.9.9,1,1", ",1,2,3",
                                    "1,2,3,",     "1,2,3,x",     "1,2,3,-",   "--1,2,3",   "1..2,3,4,5"};
  for (int i = 0; i < 4000; ++i) {
    std::string t;
    const int length = 1 + (int)vexa::random::well512_below(random, 14);
    for (int k = 0; k < length; ++k) t += alphabet[vexa::random::well512_below(random, sizeof alphabet - 1)];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    std::cmatch m;
    const bool want = std::regex_search(t.c_str(), m, pattern);
    f32 out[4] = {9, 9, 9, 9};
    ASSERT_EQ(vexa::render::text_parse_color(t.c_str(), out), want);
    if (!want) continue;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], decimal(m[k + 1].str()));
    EXPECT_EQ(out[3], m[4].matched ? decimal(m[4].str()) : 1.0f);
  }
}

TEST_F(TextTest, LongColourValuesEndQuickly) {
  // 60,000 digits: the search reads them without recursing (a backtracking
  // matcher overflows the stack on them) and in linear time.
  const std::string digits(60000, '7');
  f32 out[4];
  ASSERT_TRUE(vexa::render::text_parse_color((digits + ",1,1").c_str(), out));
  EXPECT_EQ(out[0], 0.0f);  // out of range for a number: read as 0
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_FALSE(vexa::render::text_parse_color((digits + "," + digits + ".").c_str(), out));
  // The same value in a text's markup.
  const u32 t = make_text("[x](color=" + digits + ",0.5,1)");
  const TextAttribute* color = find_attr(text(t), "color");
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->rgba[1], 0.5f);
}

TEST_F(TextTest, LastCharacterBreakIsTheEndOfText) {
  const u32 t = make_text("abc");
  const Text* tx = text(t);
  ASSERT_EQ(tx->line_breaks.size, 3u);
  EXPECT_EQ(tx->line_breaks[2], vexa::render::kBreakMust);  // as the line breaker reports it
  for (const auto& b : tx->boxes) EXPECT_EQ(b.line, 0);
  const u32 two = make_text("abc\\nabc");
  f32 one_line[4], two_lines[4];
  vexa::render::text_get_extents(render_, t, 0, -1, one_line);
  vexa::render::text_get_extents(render_, two, 0, -1, two_lines);
  EXPECT_EQ(text(two)->boxes[4].line, 1);
  EXPECT_GT(two_lines[3], one_line[3] * 1.9f);
  EXPECT_FLOAT_EQ(two_lines[2], one_line[2]);
  // The second line's baseline lies the first line's height plus its gap below.
  const f32 dy = text(two)->boxes[0].y0 - text(two)->boxes[4].y0;
  EXPECT_NEAR(dy, one_line[3], 2.0f);
}

TEST_F(TextTest, WrapDropsTheSpaceAndKeepsLongWordsWhole) {
  const u32 probe = make_text("aaaa");
  f32 word[4];
  vexa::render::text_get_extents(render_, probe, 0, -1, word);
  const u32 t = make_text("");
  vexa::render::text_set_style(render_, t, word_style());
  const f32 bounds[4] = {0, 0, word[2] * 1.5f, 0};
  vexa::render::text_set_bounds(render_, t, bounds);
  set(t, "aaaa aaaa");
  const Text* tx = text(t);
  EXPECT_EQ(tx->glyph_count, 8);  // the space at the wrap is dropped
  EXPECT_EQ(tx->boxes[0].line, 0);
  EXPECT_EQ(tx->boxes[5].line, 1);
  EXPECT_EQ(tx->boxes[5].x0, tx->boxes[0].x0);  // the word starts the new line
  // The block is as wide as one word: the first line no longer counts the cut glyphs.
  f32 extents[4];
  vexa::render::text_get_extents(render_, t, 0, -1, extents);
  EXPECT_FLOAT_EQ(extents[2], word[2]);
  // A single word wider than the bounds stays whole on one line.
  set(t, "aaaaaaaaaaaaaaaaaaaa");
  for (const auto& b : text(t)->boxes) EXPECT_EQ(b.line, 0);
  // Without a style nothing wraps.
  vexa::render::text_set_style(render_, t, 0);
  set(t, "aaaa aaaa aaaa");
  for (const auto& b : text(t)->boxes) EXPECT_EQ(b.line, 0);
}

TEST_F(TextTest, WrapBackIntoAnEarlierRunLaysItsTailOutAgain) {
  const u32 probe = make_text("aaaa");
  f32 word[4];
  vexa::render::text_get_extents(render_, probe, 0, -1, word);
  const u32 t = make_text("");
  vexa::render::text_set_style(render_, t, word_style());
  const f32 bounds[4] = {0, 0, word[2] * 1.5f, 0};
  vexa::render::text_set_bounds(render_, t, bounds);
  // The break lies in the first run; the overflow happens in the second (another size).
  set(t, "aaaa a[aaaaaaaa](size=40)");
  const Text* tx = text(t);
  ASSERT_EQ(tx->codepoint_count, 14);
  EXPECT_EQ(tx->boxes[3].line, 0);
  EXPECT_EQ(tx->boxes[5].line, 1);
  EXPECT_EQ(tx->boxes[13].line, 1);
  EXPECT_EQ(tx->glyph_count, 13);
  f32 first_line[4];
  vexa::render::text_get_extents(render_, t, 0, 4, first_line);
  EXPECT_FLOAT_EQ(first_line[2], word[2]);
  // Boxes describe only where the glyphs ended: the moved 'a' starts its line.
  EXPECT_FLOAT_EQ(tx->boxes[5].x0, tx->boxes[0].x0);
}

TEST_F(TextTest, Alignment) {
  const u32 t = make_text("");
  vexa::render::text_set_align(render_, t, 1, 0);
  set(t, "abc");
  f32 e[4];
  vexa::render::text_get_extents(render_, t, 0, -1, e);
  EXPECT_FLOAT_EQ(e[0], -e[2] * 0.5f);
  const Text* tx = text(t);
  EXPECT_NEAR((tx->boxes[0].x0 + tx->boxes[2].x1) * 0.5f, 0.0f, 0.5f);  // centred on bounds x
  const f32 bounds[4] = {10, 0, 200, 0};
  vexa::render::text_set_bounds(render_, t, bounds);
  vexa::render::text_set_align(render_, t, 2, 0);
  set(t, "abc");
  EXPECT_NEAR(text(t)->boxes[2].x1, 210.0f, 0.01f);
  vexa::render::text_get_extents(render_, t, 0, -1, e);
  EXPECT_FLOAT_EQ(e[0] + e[2], 210.0f);  // the block ends where its line does
}

// The whole text measures where it is laid out, as its boxes do: from the
// bounds' corner, aligned within their width and by the vertical alignment.
// Its rectangle is the union of every codepoint's box, the hit test and the
// geometry's box hold the glyphs, and a point of the block laid out without
// the bounds is outside.
TEST_F(TextTest, WholeTextExtentsAreWhereItsBoxesAre) {
  const f32 bounds[4] = {10, 20, 200, 60};
  const u8 horizontal[] = {0, 1, 2, 7}, vertical[] = {0, 1, 3, 4, 9};
  for (const u8 h : horizontal)
    for (const u8 v : vertical) {
      SCOPED_TRACE("align " + std::to_string(h) + ", " + std::to_string(v));
      const u32 t = make_text("");
      vexa::render::text_set_bounds(render_, t, bounds);
      vexa::render::text_set_align(render_, t, h, v);
      set(t, "Wide line\nab");
      const Text* tx = text(t);
      ASSERT_EQ(tx->codepoint_count, 12);
      f32 whole[4], all[4];
      vexa::render::text_get_extents(render_, t, 0, -1, whole);
      vexa::render::text_get_extents(render_, t, 0, tx->codepoint_count, all);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(whole[k], all[k], 1e-3f) << k;
      // The block starts at the bounds' x for left alignment (and codes
      // that align nothing), is centred in their width or ends at its right.
      const f32 left = h == 1 ? bounds[0] + (bounds[2] - whole[2]) * 0.5f
                       : h == 2 ? bounds[0] + bounds[2] - whole[2]
                                : bounds[0];
      EXPECT_NEAR(whole[0], left, 1e-3f);
      const f32* centre = tx->box_center;
      const f32* half = tx->box_half;
      vexa::render::text_set_pos(render_, t, 100, 50, 0);
      for (i32 i = 0; i < tx->codepoint_count; ++i) {
        const vexa::render::TextCharBox& b = tx->boxes[(u32)i];
        const f32 cx = (b.x0 + b.x1) * 0.5f, cy = (b.y0 + b.y1) * 0.5f;
        EXPECT_TRUE(vexa::render::text_contains(render_, t, 100 + cx, 50 + cy)) << i;
        EXPECT_LE(std::fabs(cx - centre[0]), half[0] + 1e-3f) << i;
        EXPECT_LE(std::fabs(cy - centre[1]), half[1] + 1e-3f) << i;
      }
      // Where the block stood with the bounds at the translation and no
      // width to align in, nothing of this text is.
      const f32 shift = h == 1 ? -whole[2] * 0.5f : h == 2 ? -whole[2] : 0.0f;
      const f32 vy = whole[1] - bounds[1];
      EXPECT_FALSE(vexa::render::text_contains(render_, t, 100 + shift + 1, 50 + vy + 1));
      vexa::render::destroy_text(render_, t);
    }
}

TEST_F(TextTest, MaxVisibleLimitsTheDrawOnly) {
  const u32 t = make_text("abcdefghij");
  ASSERT_EQ(text(t)->glyph_count, 10);
  EXPECT_EQ(text(t)->draw_count, 60u);
  vexa::render::text_set_max_visible(render_, t, 3);
  EXPECT_EQ(text(t)->draw_count, 18u);
  vexa::render::text_set_max_visible(render_, t, 0);
  EXPECT_EQ(text(t)->draw_count, 0u);
  f32 e[4];
  vexa::render::text_get_extents(render_, t, 0, -1, e);
  EXPECT_GT(e[2], 0.0f);
  set(t, "abcdefghij");
  EXPECT_EQ(text(t)->draw_count, 0u);
  vexa::render::text_set_max_visible(render_, t, -1);
  EXPECT_EQ(text(t)->draw_count, 60u);
}

TEST_F(TextTest, BoxesExtentsAndContains) {
  const u32 t = make_text("hello");
  f32 all[4], part[4], none[4], c[4];
  vexa::render::text_get_extents(render_, t, 0, -1, all);
  vexa::render::text_get_extents(render_, t, 2, -1, part);
  vexa::render::text_get_extents(render_, t, 1, 0, none);
  vexa::render::text_get_character_bounds(render_, t, 4, c);
  EXPECT_GT(all[2], part[2]);
  EXPECT_EQ(none[2] + none[3], 0.0f);
  EXPECT_FLOAT_EQ(part[0] + part[2], c[0] + c[2]);  // both end at the last box
  vexa::render::text_set_pos(render_, t, 100, 50, 0);
  const f32* e = text(t)->extents;
  EXPECT_TRUE(vexa::render::text_contains(render_, t, 100 + e[0] + e[2], 50 + e[1] + e[3]));  // the corner is inside
  EXPECT_TRUE(vexa::render::text_contains(render_, t, 100 + e[0] + 1, 50 + e[1] + 1));
  EXPECT_FALSE(vexa::render::text_contains(render_, t, 100 + e[0] + e[2] + 0.5f, 50 + e[1] + 1));
  EXPECT_FALSE(vexa::render::text_contains(render_, t, 0, 0));
  // Ranges outside the text measure nothing instead of reading past the boxes.
  vexa::render::text_get_extents(render_, t, 3, 10, none);
  EXPECT_EQ(none[2], 0.0f);
}

TEST_F(TextTest, TruncatedUtf8IsDecodedWithinItsBytes) {
  struct Case {
    std::string bytes;
    std::vector<u32> codepoints;
  } cases[] = {
      {"ab\xE2\x82", {'a', 'b', 0xFFFD, 0xFFFD}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xC3", {0xFFFD}},
      {"\x80x", {0xFFFD, 'x'}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},
  };
  for (const Case& c : cases) {
    // The bytes are copied without a terminator so that a read past them is caught.
    std::vector<char> exact(c.bytes.begin(), c.bytes.end());
    vx::Array<u32> out(vx::memory::default_allocator());
    vexa::render::utf8_decode(exact.data(), (u32)exact.size(), out, nullptr);
    ASSERT_EQ(out.size, c.codepoints.size());
    for (u32 i = 0; i < out.size; ++i) EXPECT_EQ(out[i], c.codepoints[i]);
  }
  const u32 t = make_text("ok\xE2\x82");
  EXPECT_EQ(text(t)->codepoint_count, 4);
  EXPECT_EQ(text(t)->boxes.size, 4u);
  // Malformed sequences never reach the line breaker, which stops the program on some of them.
  set(t, std::string("[x](font=[\xff\xff\xff\xef\xff\xff" "DFMing("));
  EXPECT_EQ(text(t)->line_breaks.size, (u32)text(t)->codepoint_count);
  EXPECT_EQ(text(t)->codepoints[10], 0xFFFDu);
}

// The line breaker reads U+FFFF as the end of its text. A text holding it (a
// player's name, a chat line) lays out whole, and the noncharacter breaks as
// the other noncharacters do: the same text with U+FDD0 in its place gives
// the same statuses.
TEST_F(TextTest, UFFFFBreaksAsOtherNoncharacters) {
  using vexa::render::kBreakAllow, vexa::render::kBreakMust, vexa::render::kBreakNo;
  const std::string ffff = "\xEF\xBF\xBF", fdd0 = "\xEF\xB7\x90";
  struct Case {
    std::string text;
    std::vector<u8> breaks;
  } cases[] = {
      {"a" + ffff + "b", {kBreakNo, kBreakNo, kBreakMust}},
      {ffff, {kBreakMust}},
      {ffff + " " + ffff, {kBreakNo, kBreakAllow, kBreakMust}},
      {"a" + ffff + "\n" + ffff + ffff, {kBreakNo, kBreakNo, kBreakMust, kBreakNo, kBreakMust}},
      {ffff + "\xEF\xBF", {kBreakNo, kBreakNo, kBreakMust}},  // a cut sequence after it
  };
  const u32 t = make_text("");
  const u32 other = make_text("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set(t, c.text);
    const Text* tx = text(t);
    ASSERT_EQ(tx->codepoint_count, (i32)c.breaks.size());
    ASSERT_EQ(tx->line_breaks.size, (u32)c.breaks.size());
    for (u32 i = 0; i < tx->line_breaks.size; ++i) EXPECT_EQ(tx->line_breaks[i], c.breaks[i]) << i;
    std::string swapped = c.text;
    for (size_t at; (at = swapped.find(ffff)) != std::string::npos;) swapped.replace(at, 3, fdd0);
    set(other, swapped);
    ASSERT_EQ(text(other)->line_breaks.size, tx->line_breaks.size);
    for (u32 i = 0; i < tx->line_breaks.size; ++i) EXPECT_EQ(tx->line_breaks[i], text(other)->line_breaks[i]) << i;
  }
  // The letters around it are drawn on one line; the face has no glyph for it.
  set(t, "a" + ffff + "b");
  EXPECT_EQ(text(t)->glyph_count, 2);
  EXPECT_EQ(text(t)->boxes[0].line, 0);
  EXPECT_EQ(text(t)->boxes[2].line, 0);
}

// UTF-8 of a scalar value.
std::string utf8(u32 cp) {
  std::string out;
  if (cp < 0x80) {
    out += (char)cp;
  } else if (cp < 0x800) {
    out += (char)(0xC0 | cp >> 6), out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += (char)(0xE0 | cp >> 12), out += (char)(0x80 | (cp >> 6 & 0x3F)), out += (char)(0x80 | (cp & 0x3F));
  } else {
    out += (char)(0xF0 | cp >> 18), out += (char)(0x80 | (cp >> 12 & 0x3F));
    out += (char)(0x80 | (cp >> 6 & 0x3F)), out += (char)(0x80 | (cp & 0x3F));
  }
  return out;
}

// Every Unicode scalar value (U+0000 to U+10FFFF without the surrogates) lays
// out, each between letters, some before a space and some before bytes that
// are no UTF-8, many thousand to a string, with word wrapping in narrow
// bounds. Outside ASCII, where markup plays no part, the text decodes to
// exactly the values and replacement characters put in.
TEST_F(TextTest, EveryScalarValueLaysOut) {
  using vexa::render::kBreakAllow, vexa::render::kBreakIndeterminate, vexa::render::kBreakMust;
  using vexa::render::kBreakNo;
  // Bytes no UTF-8 sequence holds, with how many replacement characters each gives before a letter.
  const struct {
    const char* bytes;
    u32 replaced;
  } bad[] = {{"\xFF", 1}, {"\x80", 1}, {"\xC3", 1}, {"\xE2\x82", 2}, {"\xED\xA0\x80", 3}, {"\xF4\x90\x80\x80", 4}};
  // The compiled font holds ASCII only: the info line of each glyph it lacks
  // (hundreds of thousands here) is left out.
  struct QuietInfo {
    vexa::log::Level was = vexa::log::level();
    QuietInfo() { vexa::log::set_level(vexa::log::Level::warn); }
    ~QuietInfo() { vexa::log::set_level(was); }
  } quiet;
  const u32 t = make_text("");
  vexa::render::text_set_style(render_, t, word_style());
  const f32 bounds[4] = {0, 0, 300, 0};
  vexa::render::text_set_bounds(render_, t, bounds);
  u32 cp = 0, walked = 0, strings = 0;
  while (cp <= 0x10FFFF) {
    // ASCII alone in the first string (markup may take some of it); 8192 values in each after it.
    const u32 end = cp == 0 ? 0x80 : std::min<u32>(cp + 8192, 0x110000);
    std::string s;
    std::vector<u32> want;
    for (; cp < end; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      s += 'a', want.push_back('a');
      s += utf8(cp), want.push_back(cp);
      if (cp % 3 == 0) s += ' ', want.push_back(' ');
      if (cp % 5 == 0) {
        const auto& b = bad[cp / 5 % std::size(bad)];
        s += b.bytes;
        want.insert(want.end(), b.replaced, 0xFFFDu);
      }
      ++walked;
    }
    if (want.empty()) continue;
    s += 'b', want.push_back('b');
    SCOPED_TRACE(::testing::Message() << "string ending before U+" << std::hex << cp);
    set(t, s);
    const Text* tx = text(t);
    ++strings;
    ASSERT_GT(tx->codepoint_count, 0);
    const u32 n = (u32)tx->codepoint_count;
    ASSERT_EQ(tx->line_breaks.size, n);
    ASSERT_EQ(tx->boxes.size, n);
    ASSERT_EQ(tx->codepoints.size, n);
    EXPECT_EQ(tx->line_breaks[n - 1], kBreakMust);
    u32 odd = 0;
    for (u8 b : tx->line_breaks) odd += b != kBreakMust && b != kBreakAllow && b != kBreakNo && b != kBreakIndeterminate;
    EXPECT_EQ(odd, 0u);
    EXPECT_EQ(tx->vertex_positions.size, (u32)tx->glyph_count * 24);
    EXPECT_GT(tx->glyph_count, 0);  // at least the letters are drawn
    if (end > 0x80) {
      ASSERT_EQ(n, want.size());
      EXPECT_EQ(0, std::memcmp(tx->codepoints.data, want.data(), n * sizeof(u32)));
    }
  }
  EXPECT_EQ(walked, 0x110000u - 0x800u);
  EXPECT_EQ(strings, 1u + (0x110000u - 0x80u + 8191u) / 8192u);
}

// Every Unicode scalar value alone, and each after the one before it, gets
// its line-break statuses, in no language and in one whose tables differ
// (Japanese): the last one is the end of the text.
TEST_F(TextTest, EveryScalarValueAloneHasItsLineBreaks) {
  for (const char* language : {(const char*)nullptr, "ja"}) {
    SCOPED_TRACE(language ? language : "none");
    u32 walked = 0, last_must = 0;
    u32 previous = 'a';
    for (u32 cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      u8 alone = 0xFF, pair[2] = {0xFF, 0xFF};
      vexa::render::text_line_breaks(&cp, 1, language, &alone);
      const u32 two[2] = {previous, cp};
      vexa::render::text_line_breaks(two, 2, language, pair);
      last_must += alone == vexa::render::kBreakMust && pair[1] == vexa::render::kBreakMust;
      previous = cp;
      ++walked;
    }
    EXPECT_EQ(walked, 0x110000u - 0x800u);
    EXPECT_EQ(last_must, walked);
  }
}

// A string of regional indicators and other characters: each capital letter
// stands for the indicator of that letter (two make a flag: "FR" is France's),
// every other byte is itself.
std::string with_indicators(const std::string& pattern) {
  std::string out;
  for (char ch : pattern) out += ch >= 'A' && ch <= 'Z' ? utf8(0x1F1E6u + (u32)(ch - 'A')) : std::string(1, ch);
  return out;
}

// The line-break statuses of a text, one digit per codepoint.
std::string break_digits(const Text* t) {
  std::string out;
  for (u8 b : t->line_breaks) out += (char)('0' + b);
  return out;
}

// Regional indicators lay out alone, in pairs and between words, and break
// as their line-break class does: the halves of a flag never part, a break
// lies between two flags, and a flag breaks from letters beside it as an
// ideograph does (a flag after a word may start the next line).
TEST_F(TextTest, FlagsLayOutAndBreakAsWords) {
  const struct {
    const char* pattern;
    const char* statuses;
  } cases[] = {
      {"F", "0"},
      {"DE", "20"},
      {"player DE wins", "22222212212220"},
      {"DEF", "210"},  // a flag and a lone indicator
      {"aFb", "110"},
      {"DE DE", "22120"},
      {"A", "0"},
      {"Za", "10"},
      {"(DE)", "2220"},
  };
  const u32 t = make_text("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    set(t, with_indicators(c.pattern));
    EXPECT_EQ(break_digits(text(t)), c.statuses);
  }
  // Between the halves of a flag there is no break; the words around it are drawn.
  set(t, with_indicators("player DE wins"));
  EXPECT_EQ(text(t)->line_breaks[7], vexa::render::kBreakNo);
  EXPECT_GE(text(t)->glyph_count, 10);
  EXPECT_EQ(text(t)->boxes[13].line, 0);
}

// Where lines may break around flags, by the rules of regional indicators:
// they pair up from the start of each run, a pair never parts, a break lies
// between pairs and after a lone one, and a flag breaks from letters,
// numbers, ideographs, currency and percent signs and a dash beside it, but
// not from punctuation that holds on, nor across a space's other side.
TEST_F(TextTest, FlagsBreakBetweenPairsAndFromTheirNeighbours) {
  const std::string dash = "\xE2\x80\x94", ideograph = "\xE4\xB8\x80";
  const struct {
    std::string pattern;
    const char* statuses;
  } cases[] = {
      {"FR", "20"},
      {"FRDEIT", "212120"},           // a row of flags
      {"FRDEITESGBJP", "212121212120"},
      {"FRD", "210"},                 // an odd count: the last one is alone
      {"FRDEI", "21210"},
      {"wordFR", "222120"},           // a flag after a word
      {"FRword", "212220"},
      {"aFb", "110"},
      {"FR DE", "22120"},             // flags with spaces
      {"F DE", "2120"},
      {"F D", "210"},
      {"a FR b", "212210"},
      {"a  FR", "22120"},
      {"(FR)", "2220"},
      {"( FR", "2220"},
      {"FR!", "220"},
      {"FR, b", "22210"},
      {"1FR", "120"},
      {"FR1", "210"},
      {"$FR", "120"},
      {"FR%", "210"},
      {dash + "FR", "120"},
      {dash + " FR", "2120"},
      {ideograph + "FR" + ideograph, "1210"},
  };
  const u32 t = make_text("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    set(t, with_indicators(c.pattern));
    EXPECT_EQ(break_digits(text(t)), c.statuses);
  }
  // The same statuses in every language the breaker has tables for.
  for (const char* language : {"en", "de", "fr", "ja", "zh"}) {
    SCOPED_TRACE(language);
    const std::string s = with_indicators("a FRDEI b");
    vx::Array<u32> codepoints(vx::memory::default_allocator());
    vexa::render::utf8_decode(s.data(), (u32)s.size(), codepoints, nullptr);
    std::string got(codepoints.size, '?');
    vexa::render::text_line_breaks(codepoints.data, codepoints.size, language, (u8*)got.data());
    for (char& ch : got) ch = (char)('0' + ch);
    EXPECT_EQ(got, "212121210");
  }
}

// DejaVu Sans has no regional indicators. For the layout of flags the face
// shapes each indicator as the glyph of 'W', through a harfbuzz sub-font that
// answers for the indicators and asks the face for everything else, so that a
// flag takes the room of two letters.
class IndicatorsDrawnAsW {
 public:
  explicit IndicatorsDrawnAsW(vexa::render::FontFace* face) : face_(face), parent_(face->hb_font) {
    hb_font_t* sub = hb_font_create_sub_font(parent_);
    hb_font_funcs_t* funcs = hb_font_funcs_create();
    hb_font_funcs_set_nominal_glyph_func(funcs, &nominal, nullptr, nullptr);
    hb_font_set_funcs(sub, funcs, nullptr, nullptr);
    hb_font_funcs_destroy(funcs);
    face_->hb_font = sub;
  }
  ~IndicatorsDrawnAsW() {
    hb_font_destroy(face_->hb_font);
    face_->hb_font = parent_;
  }

 private:
  static hb_bool_t nominal(hb_font_t* font, void*, hb_codepoint_t u, hb_codepoint_t* glyph, void*) {
    if (u >= 0x1F1E6 && u <= 0x1F1FF) u = 'W';
    return hb_font_get_nominal_glyph(hb_font_get_parent(font), u, glyph);
  }
  vexa::render::FontFace* face_;
  hb_font_t* parent_;
};

// A row of flags in bounds two and a quarter flags wide wraps between flags,
// two flags a line, never between the halves of one, and every indicator is
// drawn; a flag after a word that fills the line starts the next line whole.
TEST_F(TextTest, FlagRowsWrapBetweenPairs) {
  IndicatorsDrawnAsW drawn(vexa::render::asset_pools(render_).faces.get(face_));
  const f32 flag = width_of(with_indicators("FR"));
  ASSERT_GT(flag, 0.0f);
  const u32 t = wrapping_text(flag * 2.25f);
  set(t, with_indicators("FRDEITESGBJP"));
  const Text* tx = text(t);
  ASSERT_EQ(tx->glyph_count, 12);
  // A flag is one cluster: its box is its first indicator's.
  for (u32 i = 0; i < 12; i += 2) EXPECT_EQ(tx->boxes[i].line, (i32)(i / 4)) << i;
  // Both halves of each flag are drawn on their flag's line (the top edge of
  // glyph g is its first vertex's y).
  auto top = [&](u32 g) { return tx->vertex_positions[g * 24 + 1]; };
  for (u32 g = 0; g < 12; ++g) EXPECT_EQ(top(g), top(g / 4 * 4)) << g;
  EXPECT_GT(top(0), top(4));
  EXPECT_GT(top(4), top(8));
  // The first flag of each line starts it.
  EXPECT_FLOAT_EQ(tx->boxes[4].x0, tx->boxes[0].x0);
  EXPECT_FLOAT_EQ(tx->boxes[8].x0, tx->boxes[0].x0);
  // A word as wide as the bounds allow, then a flag: the flag goes on whole.
  const u32 after_word = wrapping_text(width_of("wwww") + flag * 0.5f);
  set(after_word, with_indicators("wwwwFR"));
  tx = text(after_word);
  EXPECT_EQ(tx->glyph_count, 6);
  EXPECT_EQ(tx->boxes[3].line, 0);
  EXPECT_EQ(tx->boxes[4].line, 1);
  EXPECT_EQ(top(4), top(5));
  EXPECT_GT(top(3), top(4));
  EXPECT_FLOAT_EQ(tx->boxes[4].x0, tx->boxes[0].x0);
}

// A wrap at a break after something other than a space keeps it at the end
// of its line: the hyphen of "aaaa-aaaa" stays, the next word starts the
// next line; a space at a wrap is dropped.
TEST_F(TextTest, WrapKeepsABreakThatIsNoSpace) {
  const f32 first = width_of("aaaa-");
  const u32 t = wrapping_text(first * 1.5f);
  set(t, "aaaa-aaaa");
  const Text* tx = text(t);
  EXPECT_EQ(tx->glyph_count, 9);
  EXPECT_EQ(tx->boxes[4].line, 0);
  EXPECT_EQ(tx->boxes[5].line, 1);
  EXPECT_FLOAT_EQ(tx->boxes[5].x0, tx->boxes[0].x0);
  f32 line0[4];
  vexa::render::text_get_extents(render_, t, 0, 5, line0);
  EXPECT_FLOAT_EQ(line0[2], first);
  set(t, "aaaa aaaa");
  EXPECT_EQ(text(t)->glyph_count, 8);
}

// Every way a string reaches a text holds one limit: the longest string is
// taken; one byte more is refused with the reason logged, and leaves the
// text empty (a text reused for another string never keeps the one before).
TEST_F(TextTest, StringsOverTheLimitLeaveTheTextEmpty) {
  const u32 t = make_text("keep");
  const std::string longest(vexa::render::kTextMaxBytes, 'i');
  EXPECT_TRUE(vexa::render::text_set_text_buffer(render_, t, longest.data(), (i32)longest.size()));
  EXPECT_EQ(text(t)->bytes, (i32)vexa::render::kTextMaxBytes);
  set(t, "keep");
  const std::string longer = longest + "i";
  EXPECT_FALSE(vexa::render::text_set_text_buffer(render_, t, longer.data(), (i32)longer.size()));
  vexa::render::text_commit(render_, t);
  i32 length = -1;
  vexa::render::text_get_text(render_, t, &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(text(t)->codepoint_count, 0);
  EXPECT_EQ(text(t)->glyph_count, 0);
  EXPECT_TRUE(logged("vexa / render / text / a text takes at most 262144 bytes, got 262145: the text is left empty"));
}

// Attribute ranges at the ends of the 32-bit integers: a range covers the
// codepoints from its start for its length, counted modulo 2^32, and no sum
// overflows on the way (the sanitized build stops on one that does).
TEST_F(TextTest, AttributeRangesAtTheIntegerLimits) {
  const i32 lo = INT32_MIN, hi = INT32_MAX;
  struct Case {
    i32 start, length;
    const char* covered;  // '#' for each codepoint of "abcd" the range colours
  } cases[] = {
      {lo, 5, "...."}, {lo, hi, "...."}, {lo, lo, "...."}, {lo, -1, "####"}, {hi, hi, "...."}, {hi, lo, "...."},
      {-2, 4, "##.."}, {-1, lo, "####"}, {2, hi, "..##"}, {0, lo, "####"},  {1, 0, "...."},  {1, -1, ".###"},
  };
  const f32 red[4] = {1, 0, 0, 1};
  const u32 t = make_text("");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ", " << c.length);
    vexa::render::text_attr_clear(render_, t);
    vexa::render::text_set_attr_color(render_, t, c.start, c.length, red);
    set(t, "abcd");
    const Text* tx = text(t);
    ASSERT_EQ(tx->glyph_count, 4);
    for (u32 g = 0; g < 4; ++g) {
      const f32* rgba = &tx->vertex_colors[g * 24];
      EXPECT_EQ(rgba[1] == 0 ? '#' : '.', c.covered[g]) << g;
    }
  }
}

TEST_F(TextTest, StaleHandlesAreLoggedAndChangeNothing) {
  const u32 t = make_text("abc");
  vexa::render::destroy_text(render_, t);
  EXPECT_FALSE(vexa::render::valid_text(render_, t));
  vexa::render::text_set_size(render_, t, 20);
  vexa::render::text_set_text_buffer(render_, t, "x", 1);
  vexa::render::text_commit(render_, t);
  f32 e[4] = {1, 1, 1, 1};
  vexa::render::text_get_extents(render_, t, 0, -1, e);
  EXPECT_EQ(e[0] + e[1] + e[2] + e[3], 0.0f);
  EXPECT_FALSE(vexa::render::text_contains(render_, t, 0, 0));
  EXPECT_EQ(vexa::render::text_get_font(render_, t), 0u);
  vexa::render::destroy_text(render_, t);
  EXPECT_TRUE(logged("cannot destroy text"));
  EXPECT_TRUE(logged("no such text"));
  EXPECT_EQ(vexa::render::font_get_page_image(render_, font_ + 1, 0), 0u);
  EXPECT_TRUE(logged("no such font"));
}

TEST_F(TextTest, SizesThatAreNoPixelSizeDrawNothing) {
  const u32 t = make_text("");
  vexa::render::text_set_style(render_, t, word_style());
  for (const char* markup : {"a[b](size=nan)c", "a[b](size=inf)c", "a[b](size=-4)c", "a[b](size=0)c"}) {
    SCOPED_TRACE(markup);
    set(t, markup);
    EXPECT_EQ(text(t)->glyph_count, 2);
    EXPECT_EQ(text(t)->boxes[1].line, -1);
  }
  // A heading level far outside 1..4 is the smallest heading size.
  set(t, "[a](header=1e300)");
  EXPECT_EQ(text(t)->glyph_count, 1);
}

TEST_F(TextTest, StyleGivesBoldSizeAndColour) {
  vexa::render::FontStyle style;
  style.font_count = 1;
  style.fonts[0].font = font_;
  style.sizes[vexa::render::kSizeBold] = 40;
  style.sizes[vexa::render::kSizeNormal] = 20;
  const f32 gold[4] = {1, 0.8f, 0, 1};
  std::memcpy(style.colors[vexa::render::kColorBold], gold, 16);
  const f32 unset[4] = {-INFINITY, 0, 0, 1};
  const u32 t = vexa::render::create_text(render_, 0, 16, font_, unset, 0);
  vexa::render::text_set_style(render_, t, vexa::render::create_font_style(render_, style));
  set(t, "a **a**");
  const Text* tx = text(t);
  ASSERT_EQ(tx->glyph_count, 3);
  EXPECT_FLOAT_EQ(tx->vertex_colors[0], 1.0f);  // normal colour: white
  EXPECT_FLOAT_EQ(tx->vertex_colors[1], 1.0f);
  EXPECT_FLOAT_EQ(tx->vertex_colors[2 * 6 * 4 + 1], 0.8f);  // bold colour
  const f32 w_normal = tx->boxes[0].x1 - tx->boxes[0].x0, w_bold = tx->boxes[2].x1 - tx->boxes[2].x0;
  EXPECT_NEAR(w_bold / w_normal, 2.0f, 0.15f);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

class TextMaterialTest : public TextTest {
 protected:
  void load_base() {
    // The base render data, as every game's parcel carries it.
    ASSERT_TRUE(vexa::test::load_base_render_data(render_));
  }
  std::vector<u32> page_values(u32 material) {
    const vexa::render::MaterialInput* in = vexa::render::material_get_input(render_, material, 0xc2430f58u);
    if (!in) return {};
    return std::vector<u32>((const u32*)in->data, (const u32*)in->data + in->count);
  }
};

TEST_F(TextMaterialTest, FontPagesAreBoundToTheTextMaterial) {
  load_base();
  const u32 material = vexa::render::create_material(render_, hash32("vexa: material_basis/font"));
  ASSERT_NE(material, 0u);
  const f32 white[4] = {1, 1, 1, 1};
  const u32 t = vexa::render::create_text(render_, material, 32, font_, white, 0);
  set(t, "Hello");
  for (u32 page = 0; page < 2; ++page) {
    const std::string name = "font.page" + std::to_string(page);
    EXPECT_EQ(vexa::render::material_get_input_image(render_, material, id(name.c_str())),
              vexa::render::font_get_page_image(render_, font_, (i32)page));
  }
  const u32 value = vexa::render::get_font(render_, font_)->page_value;
  const std::vector<u32> values = page_values(material);
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[0], value);
  EXPECT_EQ(values[1], value);
  EXPECT_EQ(values[2], 0u);
  // The glyph quads name their page slot in the fourth position component.
  const Text* tx = text(t);
  for (i32 g = 0; g < tx->glyph_count; ++g) {
    const f32 slot = tx->vertex_positions[(u32)g * 24 + 3];
    EXPECT_TRUE(slot == 0.0f || slot == 1.0f);
  }
}

TEST_F(TextMaterialTest, OnlyTheFirstEightPagesAreBound) {
  load_base();
  // A font of ten 4x4 pages whose one glyph is DejaVu's 'A' (glyph 36) on page 9.
  vexa::pack::FontFileData f;
  f.pixel_range = 2, f.line_height = 36, f.em_size = 32, f.cell_width = f.cell_height = 4;
  vexa::pack::FontGlyphRecord g;
  g.x = g.y = 0, g.page = 9, g.glyph_index = 36, g.codepoint = 65, g.width = 20, g.height = 23;
  f.glyphs.push_back(g);
  for (int i = 0; i < 10; ++i) f.pages.push_back({4, 4, std::vector<uint8_t>(64, (uint8_t)i)});
  Bytes bytes;
  ASSERT_TRUE(vexa::pack::write_font_bytes(f, bytes));
  const u32 many = vexa::render::create_font(render_, id("many"), bytes.data(), bytes.size(), id("dejavu.face"));
  ASSERT_NE(many, 0u);
  const u32 material = vexa::render::create_material(render_, hash32("vexa: material_basis/font"));
  const f32 white[4] = {1, 1, 1, 1};
  const u32 t = vexa::render::create_text(render_, material, 32, many, white, 0);
  set(t, "A");
  ASSERT_EQ(text(t)->glyph_count, 1);
  EXPECT_EQ(text(t)->vertex_positions[3], 9.0f);
  EXPECT_EQ(vexa::render::material_get_input_image(render_, material, id("font.page7")),
            vexa::render::font_get_page_image(render_, many, 7));
  EXPECT_EQ(page_values(material).size(), 8u);
}

// The geometry a text draws through: made with the text, fed by its layout,
// moved between sets, and gone with the text.
class TextGeometryTest : public TextMaterialTest {
 protected:
  void SetUp() override {
    TextMaterialTest::SetUp();
    load_base();
    material_ = vexa::render::create_material(render_, hash32("vexa: material_basis/font"));
    ASSERT_NE(material_, 0u);
  }
  std::vector<u32> in_set(u32 set) {
    vx::Array<u32> out(vx::memory::default_allocator());
    vexa::render::set_get_geometry(render_, set, out);
    return std::vector<u32>(out.data, out.data + out.size);
  }
  u64 count(u32 t) {
    return vexa::render::geometry_get_vert_count(render_, vexa::render::text_get_geometry(render_, t));
  }
  u32 material_ = 0;
};

TEST_F(TextGeometryTest, LayoutFillsTheGeometry) {
  const u32 group = vexa::render::create_set(render_);
  const f32 white[4] = {1, 1, 1, 1};
  const u32 t = vexa::render::create_text(render_, material_, 32, font_, white, group);
  const u32 geo = vexa::render::text_get_geometry(render_, t);
  ASSERT_TRUE(vexa::render::valid_geometry(render_, geo));
  const vexa::render::Geometry* g = vexa::render::get_geometry(render_, geo);
  EXPECT_EQ(g->primitive, 3);
  EXPECT_EQ(g->material, material_);
  EXPECT_EQ(g->count, 0u);
  EXPECT_EQ(in_set(group), std::vector<u32>{geo});

  set(t, "Hello");
  ASSERT_EQ(text(t)->glyph_count, 5);
  EXPECT_EQ(count(t), 30u);
  for (u32 b = 0; b < 3; ++b) {
    EXPECT_NE(text(t)->buffers[b], 0u);
    EXPECT_EQ(vexa::render::geometry_get_vertex_buffer(render_, geo, b), text(t)->buffers[b]);
  }
  // The box is the text block: centre and half extents from the extents.
  f32 e[4], box[6];
  vexa::render::text_get_extents(render_, t, 0, -1, e);
  vexa::render::geometry_get_aabb(render_, geo, box);
  EXPECT_FLOAT_EQ(box[0], e[0] + e[2] * 0.5f);
  EXPECT_FLOAT_EQ(box[1], e[1] + e[3] * 0.5f);
  EXPECT_FLOAT_EQ(box[3], e[2] * 0.5f);
  EXPECT_FLOAT_EQ(box[4], e[3] * 0.5f);
  EXPECT_GT(box[3], 0.0f);

  // A second layout replaces the contents of the same buffers.
  const u32 first = text(t)->buffers[0];
  set(t, "Hello there");
  EXPECT_EQ(vexa::render::geometry_get_vertex_buffer(render_, geo, 0), first);
  EXPECT_EQ(count(t), 6u * (u64)text(t)->glyph_count);
}

TEST_F(TextGeometryTest, CountFollowsMaxVisibleAndNewStrings) {
  const f32 white[4] = {1, 1, 1, 1};
  const u32 t = vexa::render::create_text(render_, material_, 32, font_, white, 0);
  set(t, "abcdefghij");
  struct Case {
    i32 max_visible;
    u64 count;
  } cases[] = {{3, 18}, {0, 0}, {12, 60}, {-1, 60}, {10, 60}};
  for (const Case& c : cases) {
    vexa::render::text_set_max_visible(render_, t, c.max_visible);
    EXPECT_EQ(count(t), c.count) << c.max_visible;
  }
  vexa::render::text_set_max_visible(render_, t, 2);
  set(t, "abcdefghij");
  EXPECT_EQ(count(t), 12u);  // layout applies the same limit
  // A new string draws nothing until it is committed.
  vexa::render::text_set_text_buffer(render_, t, "xyz", 3);
  EXPECT_EQ(count(t), 0u);
  vexa::render::text_commit(render_, t);
  EXPECT_EQ(count(t), 12u);
}

TEST_F(TextGeometryTest, MatrixMaterialAndSetAreForwarded) {
  const u32 a = vexa::render::create_set(render_), b = vexa::render::create_set(render_);
  const f32 white[4] = {1, 1, 1, 1};
  const u32 t = vexa::render::create_text(render_, material_, 32, font_, white, a);
  const u32 geo = vexa::render::text_get_geometry(render_, t);
  set(t, "hit");

  vexa::render::text_set_pos(render_, t, 100, 50, 7);
  f32 m[16];
  vexa::render::geometry_get_world_matrix(render_, geo, m);
  EXPECT_EQ(m[12], 100.0f);
  EXPECT_EQ(m[13], 50.0f);
  EXPECT_EQ(m[14], 7.0f);
  // The hit test reads the matrix the geometry draws with.
  const f32* e = text(t)->extents;
  EXPECT_TRUE(vexa::render::text_contains(render_, t, 100 + e[0] + e[2], 50 + e[1] + e[3]));
  const f32 moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -300, -300, 0, 1};
  vexa::render::geometry_set_world_matrix(render_, geo, moved);
  EXPECT_FALSE(vexa::render::text_contains(render_, t, 100 + e[0] + 1, 50 + e[1] + 1));
  EXPECT_TRUE(vexa::render::text_contains(render_, t, -300 + e[0] + 1, -300 + e[1] + 1));

  const u32 other = vexa::render::create_material(render_, hash32("vexa: material_basis/font"));
  vexa::render::text_set_material(render_, t, other);
  EXPECT_EQ(vexa::render::text_get_material(render_, t), other);
  EXPECT_EQ(vexa::render::geometry_get_material(render_, geo), other);

  vexa::render::text_set_set(render_, t, b);
  EXPECT_TRUE(in_set(a).empty());
  EXPECT_EQ(in_set(b), std::vector<u32>{geo});
  vexa::render::text_set_set(render_, t, 0);
  EXPECT_TRUE(in_set(b).empty());
  EXPECT_EQ(text(t)->set, 0u);
  vexa::render::text_set_set(render_, t, a);
  EXPECT_EQ(in_set(a), std::vector<u32>{geo});
}

TEST_F(TextGeometryTest, DestroyRemovesGeometryAndBuffers) {
  const u32 group = vexa::render::create_set(render_);
  const f32 white[4] = {1, 1, 1, 1};
  const u32 keep = vexa::render::create_text(render_, material_, 32, font_, white, group);
  const u32 t = vexa::render::create_text(render_, material_, 32, font_, white, group);
  set(t, "gone");
  const u32 geo = vexa::render::text_get_geometry(render_, t);
  u32 buffers[3];
  std::memcpy(buffers, text(t)->buffers, sizeof buffers);
  for (u32 b : buffers) ASSERT_TRUE(device_->valid_vertex_buffer(b));
  vexa::render::destroy_text(render_, t);
  EXPECT_FALSE(vexa::render::valid_geometry(render_, geo));
  for (u32 b : buffers) EXPECT_FALSE(device_->valid_vertex_buffer(b));
  EXPECT_EQ(in_set(group), std::vector<u32>{vexa::render::text_get_geometry(render_, keep)});
}

TEST_F(TextGeometryTest, TextWithoutMaterialGetsItsGeometryWithOne) {
  // No live material: the text lays out but has nothing to draw through.
  const u32 group = vexa::render::create_set(render_);
  const f32 white[4] = {1, 1, 1, 1};
  const u32 t = vexa::render::create_text(render_, 0, 32, font_, white, group);
  EXPECT_EQ(vexa::render::text_get_geometry(render_, t), 0u);
  set(t, "late");
  vexa::render::text_set_pos(render_, t, 5, 6, 0);
  ASSERT_EQ(text(t)->glyph_count, 4);
  // Setting a material makes the geometry with everything laid out so far.
  vexa::render::text_set_material(render_, t, material_);
  const u32 geo = vexa::render::text_get_geometry(render_, t);
  ASSERT_TRUE(vexa::render::valid_geometry(render_, geo));
  EXPECT_EQ(count(t), 24u);
  EXPECT_EQ(vexa::render::geometry_get_vertex_buffer(render_, geo, 2), text(t)->buffers[2]);
  f32 m[16];
  vexa::render::geometry_get_world_matrix(render_, geo, m);
  EXPECT_EQ(m[12], 5.0f);
  EXPECT_EQ(in_set(group), std::vector<u32>{geo});
}

class FontLoaderTest : public TextTest {};

TEST_F(FontLoaderTest, ParcelArtifactsBecomeFacesAndFonts) {
  vexa::pack::ReleaseParcel parcel;
  parcel.types.push_back({"vexa: type/font.face.asset", {}, {{"sans", face_bytes_}}});
  parcel.types.push_back({"vexa: type/font.asset", {}, {{"sans", kCompiledDejaVu->bytes()}}});
  parcel_ = vexa::pack::write_release_parcel(parcel);
  vexa::ByteReader reader(parcel_.data(), parcel_.size());
  ASSERT_TRUE(vexa::assets::load_release_parcel(reader));
  const u32 face = vexa::assets::get_handle(vexa::render::kTypeFontFace, id("sans"));
  const u32 font = vexa::assets::get_handle(vexa::render::kTypeFont, id("sans"));
  ASSERT_NE(face, 0u);
  ASSERT_TRUE(vexa::render::valid_font(render_, font));
  const vexa::render::Font* f = vexa::render::get_font(render_, font);
  EXPECT_EQ(f->glyphs.size, 95u);
  // Without a settings block the shaping features keep their defaults and the
  // face is the one packed under the font's own name (as vexa-pack packs them).
  EXPECT_TRUE(f->shape_kerning);
  EXPECT_FALSE(f->shape_ligatures);
  EXPECT_EQ(f->face, face);
  // A font whose face is not loaded says so: its texts would draw nothing.
  parcel.types.clear();
  parcel.types.push_back({"vexa: type/font.asset", {}, {{"serif", kCompiledDejaVu->bytes()}}});
  parcel_ = vexa::pack::write_release_parcel(parcel);
  vexa::ByteReader second(parcel_.data(), parcel_.size());
  ASSERT_TRUE(vexa::assets::load_release_parcel(second));
  const u32 faceless = vexa::assets::get_handle(vexa::render::kTypeFont, id("serif"));
  ASSERT_TRUE(vexa::render::valid_font(render_, faceless));
  EXPECT_EQ(vexa::render::get_font(render_, faceless)->face, 0u);
  EXPECT_TRUE(logged("no font face"));
}

// The loaders read a font straight from the parcel; a face keeps bytes of its
// own (shaping reads them for as long as the face lives, and a parcel's
// buffer may go before it does).
TEST_F(FontLoaderTest, FacesKeepTheirOwnBytesWhenReadFromTheParcel) {
  vexa::pack::ReleaseParcel parcel;
  parcel.types.push_back({"vexa: type/font.face.asset", {}, {{"sans", face_bytes_}}});
  parcel.types.push_back({"vexa: type/font.asset", {}, {{"sans", kCompiledDejaVu->bytes()}}});
  parcel_ = vexa::pack::write_release_parcel(parcel);
  vexa::ByteReader reader(parcel_.data(), parcel_.size());
  ASSERT_TRUE(vexa::assets::load_release_parcel(reader));
  const u32 face = vexa::assets::get_handle(vexa::render::kTypeFontFace, id("sans"));
  ASSERT_NE(face, 0u);
  vexa::render::RenderAssets& pools = vexa::render::asset_pools(render_);
  const vexa::render::FontFace* record = pools.faces.get(face);
  ASSERT_EQ(record->length, face_bytes_.size());
  const char* bytes = record->bytes;
  const char* parcel_begin = (const char*)parcel_.data();
  EXPECT_TRUE(bytes + record->length <= parcel_begin || bytes >= parcel_begin + parcel_.size());
  EXPECT_EQ(std::memcmp(bytes, face_bytes_.data(), face_bytes_.size()), 0);
  const u32 font = vexa::assets::get_handle(vexa::render::kTypeFont, id("sans"));
  const vexa::render::Font* f = vexa::render::get_font(render_, font);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->glyphs.size, 95u);
  EXPECT_EQ(f->face, face);
  // The parcel's buffer gone (overwritten here), the face still shapes a text.
  std::fill(parcel_.begin(), parcel_.end(), 0);
  const f32 white[4] = {1, 1, 1, 1};
  const u32 t = vexa::render::create_text(render_, 0, 32, font, white, 0);
  set(t, "still");
  EXPECT_EQ(text(t)->glyph_count, 5);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

class FontSettingsTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    vexa::random::init();
    vexa::blocks::init();
  }
  void TearDown() override {
    vexa::blocks::shutdown();
    vexa::random::destroy();
    TextTest::TearDown();
  }
  static Bytes compiled(vexa::blocks::BlockStruct block) {
    uint64_t size = 0;
    uint8_t* bytes = vexa::blocks::compile_to_bytes(block, &size);
    Bytes out(bytes, bytes + size);
    vx::memory::default_allocator().deallocate(bytes);
    return out;
  }
  template <typename T>
  static void put(vexa::blocks::BlockStruct b, vexa::blocks::BlockInstance i, const char* field, T value, int index = 0) {
    ASSERT_TRUE(vexa::blocks::field_set(b, i, vexa::blocks::field_index(b, hash32(field)), index, &value, sizeof(T)))
        << field;
  }
};

TEST_F(FontSettingsTest, FontAndStyleBlocksGiveTheirFields) {
  const std::string font_schema =
      R"(block = { fields = [ { name = "face" type = "id32" } { name = "shape_ligatures" type = "boolean" } ] })";
  vexa::blocks::define_block(id("font.settings"), font_schema.c_str(), (int)font_schema.size());
  const vexa::blocks::BlockStruct font_block = vexa::blocks::create(id("font.settings"));
  const vexa::blocks::BlockInstance fi = vexa::blocks::add(font_block, id("sans"));
  put<ID32>(font_block, fi, "face", id("sans.face"));
  put<u32>(font_block, fi, "shape_ligatures", 1);

  const std::string style_schema = R"(block = { types = [
      { name = "entry" fields = [ { name = "tag" type = "id32" } { name = "font" type = "id32" } ] }
      { name = "sizes" fields = [ { name = "bold" type = "number" } ] } ]
    fields = [ { name = "fonts" type = "[.entry]" count = 1 } { name = "wrap" type = "id32" }
               { name = "letter_spacing_percent" type = "number" } { name = "sizes" type = ".sizes" } ] })";
  vexa::blocks::define_block(id("style.settings"), style_schema.c_str(), (int)style_schema.size());
  const vexa::blocks::BlockStruct style_block = vexa::blocks::create(id("style.settings"));
  const vexa::blocks::BlockInstance si = vexa::blocks::add(style_block, id("body"));
  put<ID32>(style_block, si, "wrap", id("none"));
  put<f64>(style_block, si, "letter_spacing_percent", 1.5);
  const int fonts_field = vexa::blocks::field_index(style_block, hash32("fonts"));
  while (vexa::blocks::field_array_count(style_block, si, fonts_field) < 1)
    vexa::blocks::field_array_add(style_block, si, fonts_field);
  const vexa::blocks::BlockStruct entry = vexa::blocks::field_get_object(style_block, si, fonts_field, 0);
  put<ID32>(entry, vexa::blocks::get_instance_at(entry, 0), "tag", id("bold"));
  put<ID32>(entry, vexa::blocks::get_instance_at(entry, 0), "font", id("sans"));
  const vexa::blocks::BlockStruct sizes =
      vexa::blocks::field_get_object(style_block, si, vexa::blocks::field_index(style_block, hash32("sizes")));
  put<f64>(sizes, vexa::blocks::get_instance_at(sizes, 0), "bold", 40.0);

  vexa::pack::ReleaseParcel parcel;
  parcel.types.push_back({"vexa: type/font.face.asset", {}, {{"sans.face", face_bytes_}}});
  parcel.types.push_back({"vexa: type/font.asset", compiled(font_block), {{"sans", kCompiledDejaVu->bytes()}}});
  parcel.types.push_back({"vexa: type/text.style.asset", compiled(style_block), {}});
  parcel_ = vexa::pack::write_release_parcel(parcel);
  vexa::ByteReader reader(parcel_.data(), parcel_.size());
  ASSERT_TRUE(vexa::assets::load_release_parcel(reader));

  const u32 font = vexa::assets::get_handle(vexa::render::kTypeFont, id("sans"));
  const vexa::render::Font* f = vexa::render::get_font(render_, font);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->face_asset, id("sans.face"));
  EXPECT_EQ(f->face, vexa::assets::get_handle(vexa::render::kTypeFontFace, id("sans.face")));
  EXPECT_NE(f->face, 0u);
  EXPECT_TRUE(f->shape_ligatures);
  EXPECT_TRUE(f->shape_kerning);  // absent: its default

  const u32 style = vexa::assets::get_handle(vexa::render::kTypeTextStyle, id("body"));
  vexa::render::FontStyle s;
  s.handle = 0;
  vexa::render::font_style_resolve(render_, style, 0, s);
  ASSERT_EQ(s.handle, style);
  EXPECT_EQ(s.wrap, id("none"));
  EXPECT_FLOAT_EQ(s.letter_spacing_percent, 1.5f);
  EXPECT_FLOAT_EQ(s.sizes[vexa::render::kSizeBold], 40.0f);
  EXPECT_FLOAT_EQ(s.sizes[vexa::render::kSizeNormal], 14.0f);
  ASSERT_EQ(s.font_count, 1);
  EXPECT_EQ(s.fonts[0].tag, id("bold"));
  EXPECT_EQ(s.fonts[0].font, font);
  EXPECT_EQ(s.fonts[0].language, 0u);
}

}  // namespace
}  // namespace render_test

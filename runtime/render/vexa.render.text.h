#pragma once
// Fonts and text: font faces (font files shaped with harfbuzz), compiled
// fonts (`VEXAF0NT`: glyph table and RGBA8 distance-field pages), font
// styles, and text objects with their markup, shaping, wrapping, alignment
// and glyph quads. What lives where:
//   vexa.render.fonts.cpp        faces, fonts, styles, their asset loaders, font_read, font_style_resolve
//   vexa.render.text.cpp         text objects: settings, attributes, extents, boxes, contains
//   vexa.render.text_layout.cpp  markup to attributes, UTF-8 decoding, line breaks, layout, page binding

#include "render/vexa.render.h"
#include "render/vexa.render.store.h"

struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;
struct FT_FaceRec_;

namespace vexa::render {

inline constexpr ID32 kTypeFontFace = hash32("vexa: type/font.face.asset");
inline constexpr ID32 kTypeFont = hash32("vexa: type/font.asset");
inline constexpr ID32 kTypeTextStyle = hash32("vexa: type/text.style.asset");
inline constexpr u32 kFontStyleMaxEntries = 16;
inline constexpr u32 kTextMaxPageImages = 8;
// The longest string, in bytes, that a text takes (text_set_text_buffer):
// laying out takes a few hundred bytes a glyph, so a text longer than any
// screen shows is refused rather than laid out.
inline constexpr u32 kTextMaxBytes = 256 * 1024;

struct FontFace {
  u32 handle = 0;
  ID32 asset = 0;
  char* bytes = nullptr;  // the face file, owned (the harfbuzz blob reads it in place)
  u64 length = 0;
  hb_blob_t* blob = nullptr;
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;
  FT_FaceRec_* ft_face = nullptr;
};

// One glyph of a compiled font; the same 60 bytes as in the file.
struct FontGlyph {
  i32 x = 0, y = 0;  // cell position on its page, pixels
  i32 page = -1;
  u32 index = 0;  // glyph index in the face
  u32 codepoint = 0;
  i32 width = 0, height = 0;  // glyph box, glyph units
  f32 uv_scale_x = 1, uv_scale_y = 1;
  f32 left = 0, top = 0;
  f32 unused[4] = {0, 0, 0, 0};
};
static_assert(sizeof(FontGlyph) == 60);

struct FontPage {
  i32 index = 0;
  i32 width = 0, height = 0;
  u32 image = 0;
};

struct Font {
  u32 handle = 0;
  ID32 asset = 0;
  ID32 face_asset = 0;
  bool shape_kerning = true;
  bool shape_ligatures = false;
  bool shape_ligatures_contextual = false;
  u32 face = 0;
  u32 page_value = 0;
  f32 size = 0;
  i32 padding = 0;
  vx::Array<FontGlyph> glyphs;
  vx::Hash<u32> by_glyph_index;
  vx::Array<FontPage> pages;
};

struct FontStyleEntry {
  ID32 tag = hash32("regular");
  ID32 language = 0;
  u32 font = 0;
};

enum FontStyleColor : u32 {
  kColorDisabled, kColorNormal, kColorHover, kColorPress, kColorBold, kColorBoldHover, kColorBoldPress,
  kColorItalic, kColorItalicHover, kColorItalicPress, kFontStyleColors
};
enum FontStyleSize : u32 {
  kSizeNormal, kSizeBold, kSizeItalic, kSizeHeader1, kSizeHeader2, kSizeHeader3, kSizeHeader4, kFontStyleSizes
};

struct FontStyle {
  u32 handle = 0;
  ID32 asset = 0;
  f32 letter_spacing_percent = 1;
  f32 baseline_pt = 0;
  f32 scale[2] = {1, 1};
  ID32 wrap = hash32("word");
  f32 colors[kFontStyleColors][4] = {
      {0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1}, {1, 0, 0.487f, 1}, {0, 0, 0, 1}, {1, 1, 1, 1},
      {1, 0, 0.487f, 1},        {0, 0, 0, 1}, {1, 1, 1, 1},      {1, 0, 0.487f, 1}, {0, 0, 0, 1}};
  f32 sizes[kFontStyleSizes] = {14, 14, 14, 32, 26, 22, 20};
  i32 font_count = 0;
  FontStyleEntry fonts[kFontStyleMaxEntries];
};

enum TextAttributeKind : u32 { kAttrFont = 1, kAttrNumber = 3, kAttrId = 4, kAttrColor = 5 };

struct TextAttribute {
  i32 start = 0;
  i32 length = 0;
  u32 kind = 0;
  ID32 key = 0;
  ID32 value = 0;
  f32 rgba[4] = {0, 0, 0, 0};
  f64 number = 0;
  u32 font = 0;
};

struct TextCharBox {
  f32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  i32 line = -1;
};

struct TextLine {
  f32 width = 0, ascender = 0, descender = 0, line_gap = 0;
};

struct TextGlyph {
  f32 x = 0, y = 0, w = 0, h = 0;
  f32 color[4] = {1, 1, 1, 1};
  f32 u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  f32 page = 0;
  i32 line = 0;
};

// Line-break status after a codepoint.
enum TextBreak : u8 { kBreakMust = 0, kBreakAllow = 1, kBreakNo = 2, kBreakIndeterminate = 4 };

// What a draw context last laid one of its pooled texts out from (see
// draw::text), with what that layout made: a pooled text drawn again from
// the same values, and not changed by anyone since, keeps its layout.
struct TextDrawKey {
  bool valid = false;
  u32 font = 0;
  f64 size = 0;
  f32 color[4] = {0, 0, 0, 0};
  ID32 state = 0;
  u32 style = 0;
  i32 max_visible = -1;
  f32 width = 0, height = 0;
  u8 align = 0, align_vertical = 0;
  ID32 language = 0;
  u32 material = 0;
  u32 draw_count = 0;
  i32 glyph_count = 0;
};

struct Text {
  f64 size = 0;
  u32 font = 0;
  f32 color[4] = {1, 1, 1, 1};
  u32 style = 0;
  u32 material = 0;
  u32 set = 0;
  u32 geometry = 0;
  u32 buffers[3] = {0, 0, 0};
  // Two more vertex buffers (slots 3 and 4) an owner may give the text's
  // geometry, and the bytes each holds; destroyed with the text.
  u32 extra_buffers[2] = {0, 0};
  u32 extra_bytes[2] = {0, 0};
  f32 bounds[4] = {0, 0, 0, 0};
  u8 align = 0;
  u8 align_vertical = 4;
  ID32 state = 0;
  char* string = nullptr;
  i32 bytes = 0;
  i32 codepoint_count = 0;
  i32 glyph_count = 0;
  i32 max_visible = -1;
  f32 extents[4] = {0, 0, 0, 0};
  vx::Array<u32> codepoints;
  vx::Array<u8> line_breaks;
  vx::Array<TextAttribute> attributes;
  vx::Array<TextAttribute> user_attributes;
  vx::Array<TextCharBox> boxes;
  // What the text's geometry draws: vertex count, world matrix (column-major,
  // translation in the fourth column) and box. Kept here as well so that a
  // geometry made later (a text created without a live material) starts from
  // them, and so that a text without a geometry still answers its queries.
  u32 draw_count = 0;
  f32 world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 box_center[3] = {0, 0, 0};
  f32 box_half[3] = {0, 0, 0};
  // Vertex data of the last layout (kept so that a device without vertex
  // buffers, and the tests, can read what was drawn): 6 vertices per glyph.
  vx::Array<f32> vertex_positions;  // 4 floats per vertex: x, y, z, page slot
  vx::Array<f32> vertex_colors;     // 4 floats per vertex
  vx::Array<f32> vertex_uvs;        // 2 floats per vertex
  // Layouts in a row that each of codepoints, line_breaks, boxes and the
  // three vertex arrays (in that order) has been far larger than the string
  // needed (see vx::array::shrink_past).
  u32 far_uses[6] = {0, 0, 0, 0, 0, 0};
  // The one font the last layout drew glyphs of (its pages fill the page
  // slots from 0, as for a text of that font alone); 0 when it drew with
  // several fonts or drew nothing.
  u32 layout_font = 0;
  TextDrawKey draw_key;
};

// --- fonts ---------------------------------------------------------------------------

// The asset loaders; registered with the asset store by install_asset_hooks.
void font_face_loader(Render* render, ID32 type, const vx::Array<ID32>& asset_ids);
void font_loader(Render* render, ID32 type, const vx::Array<ID32>& asset_ids);
void font_style_loader(Render* render, ID32 type, const vx::Array<ID32>& asset_ids);
// Builds a face from font-file bytes (copied); 0 when harfbuzz cannot read them.
u32 create_font_face(Render* render, ID32 asset, const void* bytes, u64 length);
// Builds a font from a `VEXAF0NT` item; 0 (nothing created) for a damaged one.
u32 create_font(Render* render, ID32 asset, const u8* bytes, u64 length, ID32 face_asset = 0);
// Reads the body of a compiled font (after the magic) into `font`; false for
// a damaged body (counts or lengths beyond the item): nothing is kept then.
bool font_read(Render* render, ByteReader& reader, ID32 asset, Font& font);
u32 create_font_style(Render* render, const FontStyle& style);
bool valid_font(Render* render, u32 font);
Font* get_font(Render* render, u32 font);
u32 font_get_page_image(Render* render, u32 font, i32 page);
void font_style_resolve(Render* render, u32 style, ID32 style_asset, FontStyle& record);

// --- text objects ----------------------------------------------------------------------

u32 create_text(Render* render, u32 material, f64 size, u32 font, const f32 color[4], u32 set);
void destroy_text(Render* render, u32 text);
bool valid_text(Render* render, u32 text);
Text* get_text(Render* render, u32 text);
void text_set_material(Render* render, u32 text, u32 material);
u32 text_get_material(Render* render, u32 text);
void text_set_size(Render* render, u32 text, f64 size);
f64 text_get_size(Render* render, u32 text);
u32 text_get_geometry(Render* render, u32 text);
void text_set_color(Render* render, u32 text, const f32 color[4]);
void text_get_color(Render* render, u32 text, f32 out[4]);
void text_set_style(Render* render, u32 text, u32 style);
u32 text_get_style(Render* render, u32 text);
void text_set_state(Render* render, u32 text, ID32 state);
void text_set_font(Render* render, u32 text, u32 font);
u32 text_get_font(Render* render, u32 text);
const char* text_get_text(Render* render, u32 text, i32* out_length);
void text_set_max_visible(Render* render, u32 text, i32 n);
i32 text_get_max_visible(Render* render, u32 text);
void text_set_set(Render* render, u32 text, u32 set);
void text_set_pos(Render* render, u32 text, f32 x, f32 y, f32 z);
void text_set_world_matrix(Render* render, u32 text, const f32 matrix[16]);
void text_set_align(Render* render, u32 text, u8 horizontal, u8 vertical);
void text_set_align_horizontal(Render* render, u32 text, u8 align);
u8 text_get_align_horizontal(Render* render, u32 text);
void text_set_align_vertical(Render* render, u32 text, u8 align);
u8 text_get_align_vertical(Render* render, u32 text);
void text_set_bounds(Render* render, u32 text, const f32 bounds[4]);
void text_get_bounds(Render* render, u32 text, f32 out[4]);
void text_attr_clear(Render* render, u32 text);
void text_set_attr_font(Render* render, u32 text, i32 start, i32 length, u32 font);
void text_set_attr_color(Render* render, u32 text, i32 start, i32 length, const f32 rgba[4]);
void text_set_attr_size(Render* render, u32 text, i32 start, i32 length, f64 size);
// x, y, width, height of the boxes of `count` codepoints from `start` (-1: to
// the end); `start` 0 with `count` -1 gives the whole text block. Both are
// where the last layout draws them, from the text's translation.
void text_get_extents(Render* render, u32 text, i32 start, i32 count, f32 out[4]);
void text_get_character_bounds(Render* render, u32 text, i32 index, f32 out[4]);
bool text_contains(Render* render, u32 text, f32 x, f32 y);
// Makes the text's triangle geometry when it has none and its material is
// live, handing it the buffers, count, matrix and box, and adding it to the set.
void text_attach_geometry(Render* render, Text& text);
// Sets the geometry's vertex count to the text's drawn count.
void text_sync_count(Render* render, const Text& text);

// --- markup and layout -------------------------------------------------------------------

// Replaces the text's string (markup parsed into attributes) and discards its
// layout. A string longer than kTextMaxBytes is refused by its length alone
// (its bytes are not read): the text is left empty, the refusal logged, and
// the answer is false.
bool text_set_text_buffer(Render* render, u32 text, const char* bytes, i32 length);
// Lays the text out and writes the vertex data into its vertex buffers (made
// by the first commit that lays out glyphs and given to its geometry), so
// that the geometry holds them as soon as the commit returns.
void text_commit(Render* render, u32 text);
// The layout of a commit without the upload, for an owner that draws the
// vertex data itself (a draw context copies its pooled texts' glyphs into
// batches and uploads only the texts its own geometry shows). False when the
// text has nothing to lay out (no string): the commit then uploads nothing.
bool text_layout(Render* render, u32 text);
// For an owner that keeps a text's last layout instead of laying it out again
// (a draw context's pooled text drawn with the same values): counts one more
// use of the text's arrays at their present sizes, so that storage left far
// past them by an earlier, longer string is given back as a layout would
// (see vx::array::shrink_past).
void text_shrink_storage(Text& text);
// Writes the last layout's vertex data into the text's vertex buffers (made
// at the first call and given to its geometry).
void text_upload(Render* render, Text& text);
// Reads a colour value of markup: "#rrggbbaa", "#rrggbb", "#rgb" or "r,g,b[,a]".
bool text_parse_color(const char* value, f32 out[4]);
// The line-break status (TextBreak) after each of `count` codepoints, for
// `language` (a language tag, or null), into `out` (`count` bytes). Any
// codepoint may be given, bad bytes' U+FFFD included; the last one's status
// is kBreakMust.
void text_line_breaks(const u32* codepoints, u32 count, const char* language, u8* out);
// Decodes UTF-8 with bounds: a bad or truncated sequence gives U+FFFD per bad byte.
// Appends the codepoints and, per codepoint, the byte offset of its last byte.
void utf8_decode(const char* bytes, u32 length, vx::Array<u32>& codepoints, vx::Array<u32>* last_bytes);

}  // namespace vexa::render

// Text markup and layout: a text's string is stripped of its markup into
// ranged attributes, decoded (bounded UTF-8) and given its line-break
// opportunities; a commit splits it into runs of equal font, size and wrap
// mode, shapes each run with harfbuzz, places the glyphs line by line with
// word wrapping, aligns the lines, writes six vertices per glyph and binds
// the fonts' page images to the text's material.

#include <hb.h>
#include <linebreak.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>

#include "assets/vexa.assets.h"
#include "io/vexa.strings.h"
#include "render/vexa.render.text.h"
#include "vexa.localization.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vx/memory.h"

namespace vexa::render {

namespace {

constexpr ID32 kKeyFont = hash32("font");
constexpr ID32 kKeySize = hash32("size");
constexpr ID32 kKeyColor = hash32("color");
constexpr ID32 kKeyFontStyle = hash32("font.style");
constexpr ID32 kKeyStyle = hash32("style");
constexpr ID32 kKeyHeader = hash32("header");
constexpr ID32 kRegular = hash32("regular");
constexpr ID32 kBold = hash32("bold");
constexpr ID32 kItalic = hash32("italic");
constexpr ID32 kWord = hash32("word");
constexpr ID32 kNone = hash32("none");
constexpr ID32 kDisabled = hash32("disabled");
constexpr ID32 kHover = hash32("hover");
constexpr ID32 kPress = hash32("press");
constexpr ID32 kPageValues = 0xc2430f58u;
constexpr f32 kMaxTextSize = 16384;

// Reads a decimal number the way markup values are read: leading blanks, an
// optional sign, digits with an optional fraction and exponent; 0 when nothing fits.
f64 read_decimal(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  if (*s == '+') ++s;
  f64 v = 0;
  const auto r = std::from_chars(s, s + std::strlen(s), v);
  return r.ec == std::errc() ? v : 0.0;
}

// A decimal of a colour: optional sign, digits, and optionally a point with
// more digits. Answers the end of the longest one at `p`, or null.
const char* scan_decimal(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* digits = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p == digits) return nullptr;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
  }
  return p;
}

f64 read_decimal(const char* begin, const char* end) {
  if (begin < end && *begin == '+') ++begin;
  f64 v = 0;
  const auto r = std::from_chars(begin, end, v);
  return r.ec == std::errc() ? v : 0.0;
}

// The first "r,g,b" or "r,g,b,a" of decimals anywhere in [text, end), each
// decimal as long as it goes. A start that fails fails for every later start
// inside the same run of digits (they reach the same end), so the search goes
// on after that run: each character is read a bounded number of times, and
// nothing recurses, whatever the text's length.
bool find_decimal_color(const char* text, const char* end, f32 out[4]) {
  const char* at = text;
  while (at < end) {
    const char* parts[4][2];
    const char* p = at;
    int found = 0;
    for (; found < 4; ++found) {
      if (found > 0) {
        if (p >= end || *p != ',') break;
        const char* next = scan_decimal(p + 1, end);
        if (!next) break;
        parts[found][0] = p + 1, parts[found][1] = next;
        p = next;
      } else {
        const char* next = scan_decimal(p, end);
        if (!next) break;
        parts[0][0] = p, parts[0][1] = next;
        p = next;
      }
    }
    if (found >= 3) {
      for (int k = 0; k < 3; ++k) out[k] = (f32)read_decimal(parts[k][0], parts[k][1]);
      out[3] = found == 4 ? (f32)read_decimal(parts[3][0], parts[3][1]) : 1.0f;
      return true;
    }
    // Past the sign and digits where this start began.
    const char* skip = at;
    if (skip < end && (*skip == '+' || *skip == '-')) ++skip;
    while (skip < end && *skip >= '0' && *skip <= '9') ++skip;
    at = skip > at ? skip : at + 1;
  }
  return false;
}

// Whether codepoint i lies in [start, start + length), counted in unsigned
// arithmetic so that no start or length, however far from the text, overflows.
bool covers(const TextAttribute& a, i32 i) { return (u32)i - (u32)a.start < (u32)a.length; }

// Arrays of a text that keep more than this many elements give back storage
// far past what the next string needs (see vx::array::shrink_past).
constexpr u32 kTextKeepElements = 4096;

// The first and last regional indicator (two of them make a flag), and what
// the line breaker is given in their place (see text_line_breaks): an em dash
// (class B2), an ideographic iteration mark (NS) and an ideograph (ID).
constexpr u32 kFirstRegionalIndicator = 0x1F1E6, kLastRegionalIndicator = 0x1F1FF;
constexpr u32 kIndicatorFirst = 0x2014, kIndicatorSecond = 0x3005, kIndicatorAfterSpace = 0x4E00;

// The characters of line-break class B2: the em dash and the two- and three-em dashes.
bool class_b2(u32 cp) { return cp == 0x2014 || cp == 0x2E3A || cp == 0x2E3B; }

// Whether a wrap at a break after this codepoint drops it: the spaces that
// may end a line (the white space of Unicode without line ends and no-break spaces).
bool wrap_drops(u32 cp) {
  return cp == ' ' || cp == '\t' || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A && cp != 0x2007) || cp == 0x205F ||
         cp == 0x3000;
}

struct Covering {
  u32 font = 0;
  bool has_size = false;
  f64 size = 0;
  ID32 font_style = kRegular;
  ID32 style = 0;
  i32 header = 0;
  bool has_color = false;
  f32 color[4] = {0, 0, 0, 0};
};

Covering collect(const Text& text, i32 i) {
  Covering c;
  for (const TextAttribute& a : text.attributes) {
    if (!covers(a, i)) continue;
    if (a.key == kKeyFont && a.kind == kAttrFont) c.font = a.font;
    else if (a.key == kKeySize && a.kind == kAttrNumber) c.has_size = true, c.size = std::trunc(a.number);
    else if (a.key == kKeyFontStyle) c.font_style = a.value;
    else if (a.key == kKeyStyle) c.style = a.value;
    else if (a.key == kKeyHeader && a.kind == kAttrNumber) c.header = (i32)vexa::clamp_to_integer(a.number, -1000, 1000, 0);
    else if (a.key == kKeyColor && a.kind == kAttrColor) c.has_color = true, std::memcpy(c.color, a.rgba, 16);
  }
  return c;
}

struct RunValues {
  u32 font = 0;
  f32 size = 0;
  ID32 wrap = 0;
};

RunValues resolve_run(Render* render, const Text& text, const Covering& c, ID32 language) {
  FontStyle style;
  style.handle = 0;
  font_style_resolve(render, text.style, c.style, style);
  RunValues v;
  if (style.handle == 0) {
    v.font = c.font ? c.font : text.font;
    v.size = c.has_size ? (f32)c.size : (f32)text.size;
    v.wrap = kNone;
    return v;
  }
  if (c.font) {
    v.font = c.font;
  } else {
    const FontStyleEntry* found = nullptr;
    for (i32 k = 0; k < style.font_count && !found; ++k)
      if (style.fonts[k].tag == c.font_style && style.fonts[k].language == language) found = &style.fonts[k];
    for (i32 k = 0; k < style.font_count && !found; ++k)
      if (style.fonts[k].tag == c.font_style && style.fonts[k].language == 0) found = &style.fonts[k];
    for (i32 k = 0; k < style.font_count && !found; ++k)
      if (style.fonts[k].tag == kRegular) found = &style.fonts[k];
    v.font = found ? found->font : text.font;
  }
  v.wrap = style.wrap ? style.wrap : kNone;
  if (c.has_size) {
    v.size = (f32)c.size;
  } else if (c.header != 0) {
    v.size = style.sizes[c.header == 1 ? kSizeHeader1 : c.header == 2 ? kSizeHeader2 : c.header == 3 ? kSizeHeader3
                                                                                                     : kSizeHeader4];
  } else {
    v.size = style.sizes[c.font_style == kBold ? kSizeBold : c.font_style == kItalic ? kSizeItalic : kSizeNormal];
  }
  return v;
}

void resolve_color(Render* render, const Text& text, const Covering& c, FontStyle& style, f32 out[4]) {
  std::memcpy(out, text.color, 16);
  style = FontStyle();
  style.handle = 0;
  font_style_resolve(render, text.style, c.style, style);
  if (style.handle != 0) {
    u32 k;
    const bool press = text.state == kPress, hover = text.state == kHover;
    if (text.state == kDisabled) k = kColorDisabled;
    else if (c.font_style == kItalic) k = press ? kColorItalicPress : hover ? kColorItalicHover : kColorItalic;
    else if (c.font_style == kBold) k = press ? kColorBoldPress : hover ? kColorBoldHover : kColorBold;
    else k = press ? kColorPress : hover ? kColorHover : kColorNormal;
    std::memcpy(out, style.colors[k], 16);
    if (!std::isnan(text.color[0]) && text.color[0] != -INFINITY) std::memcpy(out, text.color, 16);
  }
  if (c.has_color) std::memcpy(out, c.color, 16);
  if (std::isnan(out[0]) || out[0] == -INFINITY) out[0] = out[1] = out[2] = out[3] = 1;
}

// A stretch of codepoints covered by the same attributes, with what they resolve to.
struct Segment {
  RunValues run;
  f32 color[4];
  f32 scale[2];
  f32 letter_spacing_percent;
  f32 baseline_pt;
};

// Splits [0, n) where the set of covering attributes changes (an attribute's
// range may wrap around in unsigned arithmetic, so both of its ends are cuts)
// and resolves each stretch once; `segment_of` maps a codepoint to its stretch.
void resolve_segments(Render* render, const Text& text, i32 n, ID32 language, vx::Array<Segment>& segments,
                      vx::Array<u32>& segment_of) {
  vx::Array<i32> cuts(*render->allocator);
  vx::array::push_back(cuts, 0);
  for (const TextAttribute& a : text.attributes)
    for (const i32 p : {a.start, (i32)((u32)a.start + (u32)a.length)})
      if (p > 0 && p < n) vx::array::push_back(cuts, p);
  std::sort(cuts.data, cuts.data + cuts.size);
  vx::array::resize(segment_of, (u32)n);
  u32 k = 0;
  for (i32 i = 0; i < n; ++i) {
    if (segments.size == 0 || (k < cuts.size && cuts[k] == i)) {
      while (k < cuts.size && cuts[k] <= i) ++k;
      const Covering c = collect(text, i);
      Segment seg;
      seg.run = resolve_run(render, text, c, language);
      FontStyle style;
      resolve_color(render, text, c, style, seg.color);
      seg.scale[0] = style.scale[0], seg.scale[1] = style.scale[1];
      seg.letter_spacing_percent = style.letter_spacing_percent;
      seg.baseline_pt = style.baseline_pt;
      vx::array::push_back(segments, seg);
    }
    segment_of[(u32)i] = segments.size - 1;
  }
}

// One shaped glyph of the whole text, in text order.
struct Shaped {
  u32 run = 0;
  u32 cluster = 0;
  u32 glyph = 0;
  i32 x_advance = 0, y_advance = 0, x_offset = 0, y_offset = 0;
  // The last codepoint of the glyph's cluster: harfbuzz gives every glyph of
  // a cluster (a flag's two indicators, a letter and its marks) the
  // cluster's first codepoint, and the line may break only after the whole
  // cluster, as the last codepoint's status says.
  u32 last = 0;
};

struct Run {
  u32 font = 0;
  f32 size = 0;
  ID32 wrap = 0;
  const Font* record = nullptr;  // null: nothing of the run is drawn
  f32 ascender = 0, descender = 0, line_gap = 0;
  u32 slot_base = 0;  // page slot of the font's first page
};

void fold(TextLine& line, const Run& run) {
  if (line.ascender < run.ascender) line.ascender = run.ascender;
  if (line.descender > run.descender) line.descender = run.descender;
  if (line.line_gap < run.line_gap) line.line_gap = run.line_gap;
}

void widen(TextCharBox& b, f32 x0, f32 y0, f32 x1, f32 y1, i32 line) {
  if (b.line < 0) {
    b = {x0, y0, x1, y1, line};
    return;
  }
  b.x0 = x0 < b.x0 ? x0 : b.x0, b.y0 = y0 < b.y0 ? y0 : b.y0;
  b.x1 = x1 > b.x1 ? x1 : b.x1, b.y1 = y1 > b.y1 ? y1 : b.y1;
}

void bind_font_pages(Render* render, const vx::Array<u32>& used_fonts, const Text& text) {
  if (!text.material) return;
  vx::Array<u32> values(*render->allocator);
  u32 slot = 0;
  for (u32 handle : used_fonts) {
    const Font* f = get_font(render, handle);
    for (const FontPage& page : f->pages) {
      if (slot < kTextMaxPageImages) {
        char name[16];
        std::snprintf(name, sizeof(name), "font.page%u", slot);
        material_set_input_image(render, text.material, vexa::id32(name), page.image);
      }
      vx::array::push_back(values, f->page_value);
      ++slot;
    }
  }
  // The input is filled whole from the list, so the list is at least as long as the input.
  u32 want = 8;
  if (const MaterialInput* in = material_get_input(render, text.material, kPageValues))
    if (in->element_size == 4 && in->count > want) want = in->count;
  while (values.size < want) vx::array::push_back(values, 0u);
  material_set_input_bytes(render, text.material, kPageValues, values.data, 4, false);
}

std::once_flag g_linebreak_once;

}  // namespace

void utf8_decode(const char* bytes, u32 length, vx::Array<u32>& codepoints, vx::Array<u32>* last_bytes) {
  const u8* s = (const u8*)bytes;
  u32 i = 0;
  while (i < length) {
    const u8 b = s[i];
    u32 need = 0, cp = 0, min = 0;
    if (b < 0x80) need = 0, cp = b;
    else if (b >= 0xC2 && b <= 0xDF) need = 1, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) need = 2, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) need = 3, cp = b & 0x07, min = 0x10000;
    else need = 0xFF;
    // A sequence that runs past the end or has a bad byte yields U+FFFD for its lead byte.
    bool ok = need != 0xFF && (u64)i + need < length;
    if (ok && need) {
      for (u32 k = 1; ok && k <= need; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) ok = false;
        else cp = (cp << 6) | (s[i + k] & 0x3F);
      }
      if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    }
    if (!ok) {
      vx::array::push_back(codepoints, 0xFFFDu);
      if (last_bytes) vx::array::push_back(*last_bytes, i);
      ++i;
      continue;
    }
    vx::array::push_back(codepoints, cp);
    if (last_bytes) vx::array::push_back(*last_bytes, i + need);
    i += need + 1;
  }
}

bool text_parse_color(const char* value, f32 out[4]) {
  if (!value) return false;
  const size_t n = std::strlen(value);
  if (n > 0 && value[0] == '#') {
    auto hex = [&](size_t at, size_t digits, u32& v) {
      v = 0;
      for (size_t k = 0; k < digits; ++k) {
        const char ch = value[at + k];
        u32 d;
        if (ch >= '0' && ch <= '9') d = (u32)(ch - '0');
        else if (ch >= 'a' && ch <= 'f') d = (u32)(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F') d = (u32)(ch - 'A' + 10);
        else return false;
        v = v * 16 + d;
      }
      return true;
    };
    const size_t digits = n - 1;
    if (digits == 8 || digits == 6 || digits == 3) {
      const size_t width = digits == 3 ? 1 : 2;
      const size_t parts = digits == 8 ? 4 : 3;
      u32 c[4] = {0, 0, 0, 255};
      bool ok = true;
      for (size_t k = 0; k < parts && ok; ++k) {
        ok = hex(1 + k * width, width, c[k]);
        if (width == 1) c[k] *= 17;
      }
      if (ok) {
        for (int k = 0; k < 4; ++k) out[k] = (f32)c[k] * 0.003921569f;
        if (parts == 3) out[3] = 1;
        return true;
      }
    }
  }
  return find_decimal_color(value, value + n, out);
}

void text_line_breaks(const u32* codepoints, u32 count, const char* language, u8* out) {
  if (count == 0) return;
  std::call_once(g_linebreak_once, [] { init_linebreak(); });
  // The line breaker is given the codepoints and reports each one's status,
  // the break after it. Two kinds of scalar value go in as others: it reads
  // U+FFFF as the end of its text, so that noncharacter goes in as U+FFFE, a
  // noncharacter of the same break class; and it stops the program on the
  // regional indicators, whose class its tables give but its rules do not
  // know, so they go in as characters of classes whose rules give the same
  // breaks. Every other scalar value goes in as it is (the text tests walk
  // each one through it, alone and between others).
  //
  // Indicators pair up into flags from the start of each run of them, and
  // break against their neighbours as class RI does (before and after
  // letters, numbers, ideographs and other flags; not after opening or before
  // closing punctuation). The second of a pair goes in as U+3005 (class NS):
  // nothing breaks before it, so a flag stays whole, and it breaks against
  // what follows as an indicator does. The first of a pair, and a lone one
  // ending an odd run, go in as an em dash (class B2), which breaks against
  // its neighbours as an indicator does, except that it sticks to a B2
  // character before it, also across spaces; a run that follows a space or a
  // B2 character therefore begins with U+4E00 (class ID), which breaks after
  // them as an indicator does (a lone indicator so placed does not break
  // before a following percent sign or ellipsis, where an indicator would).
  vx::TempAllocator<1024> temp(vx::memory::default_allocator());
  vx::Array<utf32_t> units(temp);
  vx::array::append(units, codepoints, count);
  u32 in_run = 0;  // indicators so far in the current run
  for (u32 i = 0; i < count; ++i) {
    utf32_t& cp = units[i];
    if (cp < kFirstRegionalIndicator || cp > kLastRegionalIndicator) {
      in_run = 0;
      if (cp == 0xFFFF) cp = 0xFFFE;
    } else if (in_run++ % 2 == 1) {
      cp = kIndicatorSecond;
    } else {
      const u32 before = in_run == 1 && i > 0 ? codepoints[i - 1] : 0;
      cp = before == ' ' || class_b2(before) ? kIndicatorAfterSpace : kIndicatorFirst;
    }
  }
  set_linebreaks_utf32(units.data, units.size, language, (char*)out);
}

bool text_set_text_buffer(Render* render, u32 handle, const char* bytes, i32 length) {
  Text* text = get_text(render, handle);
  if (!text) return false;
  vx::Allocator& a = *render->allocator;
  if (text->string) a.deallocate(text->string), text->string = nullptr;
  text->bytes = 0;
  text->codepoint_count = 0;
  text->glyph_count = 0;
  text->draw_count = 0;
  text->layout_font = 0;
  text_sync_count(render, *text);
  vx::array::clear(text->attributes);
  vx::array::clear(text->line_breaks);
  vx::array::clear(text->boxes);
  vx::array::clear(text->codepoints);
  vx::array::append(text->attributes, text->user_attributes);
  if (!bytes || length < 0) length = 0;
  // Every string a text is given comes through here, from scripts, world
  // data, localization tables and the UI alike: one longer than the limit is
  // refused, and the text is left empty rather than laid out.
  const bool taken = (u32)length <= kTextMaxBytes;
  if (!taken) {
    vexa::log::error("vexa / render / text / a text takes at most {} bytes, got {}: the text is left empty\n",
                     kTextMaxBytes, length);
    length = 0;
  }

  // The markup reader stops at a NUL; hand it a terminated copy of exactly `length` bytes.
  vx::Array<char> source(a);
  vx::array::append(source, bytes ? bytes : "", (u32)length);
  vx::array::push_back(source, '\0');
  vx::Array<char> plain(a);
  vx::Array<vexa::strings::MarkupTag> tags(a);
  const char* str = source.data;
  u32 str_len = (u32)length;
  if (vexa::strings::markup_parse(source.data, (u32)length, plain, tags)) {
    str = plain.data ? plain.data : "";
    str_len = plain.size;
    for (const auto& tag : tags) {
      for (i32 p = 0; p < tag.count && p < 32; ++p) {
        TextAttribute at;
        at.start = tag.start, at.length = tag.length;
        at.key = (ID32)tag.pairs[p][0];
        const ID32 value = (ID32)tag.pairs[p][1];
        const char* value_text = vexa::names::get(value);
        if (at.key == kKeySize || at.key == kKeyHeader) {
          if (!value_text) continue;
          at.kind = kAttrNumber, at.number = read_decimal(value_text);
        } else if (at.key == kKeyFont) {
          at.kind = kAttrFont, at.font = vexa::assets::get_handle(kTypeFont, value);
        } else if (at.key == kKeyColor) {
          if (!value_text || !text_parse_color(value_text, at.rgba)) continue;
          at.kind = kAttrColor;
        } else {
          at.kind = kAttrId, at.value = value;
        }
        vx::array::push_back(text->attributes, at);
      }
    }
  }
  // A text that held a long string gives its storage back for a short one.
  vx::array::shrink_past(text->codepoints, str_len, kTextKeepElements, text->far_uses[0]);
  vx::array::shrink_past(text->line_breaks, str_len, kTextKeepElements, text->far_uses[1]);
  vx::array::shrink_past(text->boxes, str_len, kTextKeepElements, text->far_uses[2]);
  text->string = (char*)a.allocate(str_len + 1, 8, __FILE__, "text_string", __LINE__);
  if (str_len) std::memcpy(text->string, str, str_len);
  text->string[str_len] = 0;
  text->bytes = (i32)str_len;

  utf8_decode(text->string, str_len, text->codepoints, nullptr);
  text->codepoint_count = (i32)text->codepoints.size;
  if (str_len > 0) {
    vx::array::resize(text->boxes, text->codepoints.size);
    for (TextCharBox& b : text->boxes) b = TextCharBox();
    const ID32 language = vexa::loc::get_language();
    vx::array::resize(text->line_breaks, text->codepoints.size);
    text_line_breaks(text->codepoints.data, text->codepoints.size, language ? vexa::names::get(language) : nullptr,
                     text->line_breaks.data);
  }
  return taken;
}

void text_commit(Render* render, u32 handle) {
  if (text_layout(render, handle))
    if (Text* text = get_text(render, handle)) text_upload(render, *text);
}

void text_shrink_storage(Text& text) {
  vx::array::shrink_past(text.codepoints, 0, kTextKeepElements, text.far_uses[0]);
  vx::array::shrink_past(text.line_breaks, 0, kTextKeepElements, text.far_uses[1]);
  vx::array::shrink_past(text.boxes, 0, kTextKeepElements, text.far_uses[2]);
  vx::array::shrink_past(text.vertex_positions, 0, kTextKeepElements, text.far_uses[3]);
  vx::array::shrink_past(text.vertex_colors, 0, kTextKeepElements, text.far_uses[4]);
  vx::array::shrink_past(text.vertex_uvs, 0, kTextKeepElements, text.far_uses[5]);
}

bool text_layout(Render* render, u32 handle) {
  Text* text = get_text(render, handle);
  if (!text) return false;
  text->draw_count = 0;
  text_sync_count(render, *text);
  if (!text->string || text->bytes < 1 || text->codepoint_count < 1) return false;
  vx::Allocator& alloc = *render->allocator;
  const i32 n = text->codepoint_count;
  const ID32 language = vexa::loc::get_language();
  const char* language_text = language ? vexa::names::get(language) : nullptr;
  const hb_language_t hb_lang = language_text ? hb_language_from_string(language_text, -1) : hb_language_get_default();

  // Runs of equal font, size and wrap mode.
  vx::Array<Run> runs(alloc);
  vx::Array<u32> run_start(alloc);
  vx::Array<u32> used_fonts(alloc);
  vx::Array<Segment> segments(alloc);
  vx::Array<u32> segment_of(alloc);
  resolve_segments(render, *text, n, language, segments, segment_of);
  for (i32 i = 0; i < n; ++i) {
    const RunValues& v = segments[segment_of[(u32)i]].run;
    if (runs.size == 0 || runs[runs.size - 1].font != v.font || runs[runs.size - 1].size != v.size ||
        runs[runs.size - 1].wrap != v.wrap) {
      Run r;
      r.font = v.font, r.size = v.size, r.wrap = v.wrap;
      vx::array::push_back(runs, r);
      vx::array::push_back(run_start, (u32)i);
    }
  }
  vx::array::push_back(run_start, (u32)n);

  // Shape every run.
  vx::Array<Shaped> shaped(alloc);
  hb_buffer_t* buffer = hb_buffer_create();
  for (u32 r = 0; r < runs.size; ++r) {
    Run& run = runs[r];
    const Font* font = get_font(render, run.font);
    FontFace* face = font ? (asset_pools(render).faces.valid(font->face) ? asset_pools(render).faces.get(font->face)
                                                                          : nullptr)
                          : nullptr;
    // A run without a usable font, or whose size is not a drawable pixel size
    // (zero, negative, not a number or beyond any page), is drawn as nothing.
    if (!font || !face || font->glyphs.size == 0 || !(font->size > 0)) continue;
    if (!(run.size > 0 && run.size <= kMaxTextSize)) continue;
    run.record = font;
    bool listed = false;
    u32 slot = 0;
    for (u32 f : used_fonts) {
      if (f == run.font) {
        listed = true;
        break;
      }
      slot += get_font(render, f)->pages.size;
    }
    if (!listed) vx::array::push_back(used_fonts, run.font);
    run.slot_base = slot;
    const int s = (int)run.size;
    hb_font_set_ptem(face->hb_font, run.size);
    hb_font_set_scale(face->hb_font, s, s);
    hb_font_extents_t extents{};
    hb_font_get_extents_for_direction(face->hb_font, HB_DIRECTION_LTR, &extents);
    run.ascender = (f32)extents.ascender, run.descender = (f32)extents.descender, run.line_gap = (f32)extents.line_gap;
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_codepoints(buffer, text->codepoints.data, n, run_start[r], (int)(run_start[r + 1] - run_start[r]));
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
    hb_buffer_set_language(buffer, hb_lang);
    const hb_feature_t features[3] = {{HB_TAG('k', 'e', 'r', 'n'), font->shape_kerning ? 1u : 0u, 0, 0xFFFFFFFFu},
                                      {HB_TAG('l', 'i', 'g', 'a'), font->shape_ligatures ? 1u : 0u, 0, 0xFFFFFFFFu},
                                      {HB_TAG('c', 'l', 'i', 'g'),
                                       font->shape_ligatures_contextual ? 1u : 0u, 0, 0xFFFFFFFFu}};
    hb_shape(face->hb_font, buffer, features, 3);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned j = 0; j < count; ++j) {
      if (info[j].cluster >= (u32)n) continue;
      vx::array::push_back(shaped, Shaped{r, info[j].cluster, info[j].codepoint, pos[j].x_advance, pos[j].y_advance,
                                          pos[j].x_offset, pos[j].y_offset});
    }
  }
  hb_buffer_destroy(buffer);
  // Clusters rise through a run (left to right): a cluster ends before the
  // next one's first codepoint, or at the end of its run.
  for (u32 j = shaped.size; j-- > 0;) {
    Shaped& sg = shaped[j];
    const Shaped* next = j + 1 < shaped.size && shaped[j + 1].run == sg.run ? &shaped[j + 1] : nullptr;
    if (!next) sg.last = run_start[sg.run + 1] - 1;
    else if (next->cluster == sg.cluster) sg.last = next->last;
    else sg.last = next->cluster > sg.cluster ? next->cluster - 1 : sg.cluster;
  }

  // Place the glyphs line by line.
  vx::Array<TextLine> lines(alloc);
  vx::array::push_back(lines, TextLine());
  vx::Array<TextGlyph> glyphs(alloc);
  for (TextCharBox& b : text->boxes) b = TextCharBox();
  const f32 bounds_w = text->bounds[2];
  i32 line = 0;
  f32 pen_x = 0, pen_y = 0;
  // The remembered break: the last glyph the line keeps at a wrap (the walk
  // resumes after it), how many glyphs stay, and the line's width then. A
  // break after a space drops the space at a wrap: the line ends before it.
  // A break after anything else (a hyphen, an ideograph, a flag) keeps it:
  // the line ends after its cluster's last glyph.
  bool has_break = false;
  u32 break_at = 0, break_glyphs = 0;
  f32 break_width = 0;
  for (u32 j = 0; j < shaped.size; ++j) {
    const Shaped& sg = shaped[j];
    const Run& run = runs[sg.run];
    if (!run.record) continue;
    const Font& font = *run.record;
    const u32 c = sg.cluster;
    const f32 k = run.size / font.size;
    const u8 status = text->line_breaks[sg.last];
    bool break_after = false;  // remember a break once this glyph is placed
    // The last codepoint's mandatory break is the end of the text, not a new
    // line; a cluster's glyphs start one new line, at its first glyph.
    if (status == kBreakMust && sg.last + 1 < (u32)n) {
      if (j == 0 || shaped[j - 1].run != sg.run || shaped[j - 1].cluster != c) {
        fold(lines[(u32)line], run);
        vx::array::push_back(lines, TextLine());
        ++line;
        fold(lines[(u32)line], run);
        widen(text->boxes[c], 0, run.descender, 0, run.descender, line);
        has_break = false;
        pen_x = pen_y = 0;
      }
    } else if (run.wrap == kWord && status == kBreakAllow) {
      if (wrap_drops(text->codepoints[c]))
        has_break = true, break_at = j, break_glyphs = glyphs.size, break_width = lines[(u32)line].width;
      else
        break_after = j + 1 == shaped.size || shaped[j + 1].run != sg.run || shaped[j + 1].cluster != c;
    }
    if (sg.glyph == 0) {
      if (break_after) has_break = true, break_at = j, break_glyphs = glyphs.size, break_width = lines[(u32)line].width;
      continue;
    }
    const Segment& style = segments[segment_of[c]];
    u32 gi = vx::hash::get(font.by_glyph_index, sg.glyph, vx::Hash<u32>::END);
    if (gi == vx::Hash<u32>::END) {
      vexa::log::info("vexa / render / text / rendering text with missing glyph index `{}`\n", sg.glyph);
      gi = 0;
    }
    const FontGlyph& g = font.glyphs[gi];
    if (bounds_w > 0 && has_break && (f32)g.width * k + pen_x > bounds_w) {
      // Wrap: the glyphs after the break leave this line, their boxes are
      // placed again from scratch, and the line keeps its width before the break.
      for (u32 m = break_at + 1; m <= j; ++m) text->boxes[shaped[m].cluster] = TextCharBox();
      vx::array::resize(glyphs, break_glyphs);
      lines[(u32)line].width = break_width;
      vx::array::push_back(lines, TextLine());
      ++line;
      pen_x = pen_y = 0;
      has_break = false;
      j = break_at;  // the loop resumes at the glyph after the break
      continue;
    }
    const f32 sx = style.scale[0] * k, sy = style.scale[1] * k;
    f32 pw = 0, ph = 0;
    if (g.page >= 0 && (u32)g.page < font.pages.size) pw = (f32)font.pages[(u32)g.page].width, ph = (f32)font.pages[(u32)g.page].height;
    const f32 half = (f32)font.padding * 0.5f;
    const f32 bw = g.uv_scale_x * (f32)g.width, bh = g.uv_scale_y * (f32)g.height;
    const f32 shift = (run.ascender - run.descender + run.line_gap) * style.letter_spacing_percent * style.baseline_pt;
    TextGlyph tg;
    tg.x = g.left * sx + (pen_x + (f32)sg.x_offset);
    tg.y = g.top * sy + (pen_y + (f32)sg.y_offset) + shift;
    tg.w = sx * (f32)g.width, tg.h = sy * (f32)g.height;
    std::memcpy(tg.color, style.color, 16);
    if (pw > 0 && ph > 0) {
      tg.u0 = (g.x + half - bw * 0.5f) / pw, tg.v0 = (g.y + half - bh * 0.5f) / ph;
      tg.u1 = tg.u0 + bw / pw, tg.v1 = tg.v0 + bh / ph;
    }
    tg.page = (f32)(run.slot_base + (u32)(g.page < 0 ? 0 : g.page));
    tg.line = line;
    vx::array::push_back(glyphs, tg);
    widen(text->boxes[c], pen_x, run.descender + pen_y, pen_x + (f32)sg.x_advance, run.descender + pen_y, line);
    pen_x = std::trunc((f32)sg.x_advance * style.letter_spacing_percent) + pen_x;
    TextLine& l = lines[(u32)line];
    if (l.width < pen_x) l.width = pen_x;
    fold(l, run);
    pen_y += (f32)sg.y_advance;
    if (break_after) has_break = true, break_at = j, break_glyphs = glyphs.size, break_width = l.width;
  }

  // Line placement.
  vx::Array<f32> baseline(alloc), offset_x(alloc);
  vx::array::resize(baseline, lines.size);
  vx::array::resize(offset_x, lines.size);
  // How far right of the bounds' x a line of width w starts: the horizontal
  // alignment within the bounds' width (a width of 0 centres on x or ends at x).
  const auto across = [&](f32 w) {
    return text->align == 1 ? (bounds_w - w) * 0.5f : text->align == 2 ? bounds_w - w : 0.0f;
  };
  f32 cursor = 0, block_w = 0;
  for (u32 i = 0; i < lines.size; ++i) {
    const TextLine& l = lines[i];
    const f32 depth = cursor + l.ascender;
    baseline[i] = -std::trunc(depth);
    const f32 bottom = std::trunc(depth) - l.descender;
    cursor = i + 1 < lines.size ? std::trunc(std::trunc(bottom) + l.line_gap) : std::trunc(bottom);
    const f32 w = l.width > 0 ? l.width : 0;
    if (block_w < w) block_w = w;
    offset_x[i] = across(w);
  }
  const f32 block_h = cursor;
  const f32 bounds_h = text->bounds[3];
  const u8 va = text->align_vertical;
  const f32 v_off = va == 1 ? (block_h + bounds_h) * 0.5f : va == 3 ? bounds_h : va == 4 ? block_h : 0.0f;
  for (TextCharBox& b : text->boxes) {
    if (b.line < 0) continue;
    const f32 dx = text->bounds[0] + offset_x[(u32)b.line];
    const f32 dy = text->bounds[1] + v_off + baseline[(u32)b.line];
    b.x0 += dx, b.x1 += dx, b.y0 += dy, b.y1 += dy;
    b.y1 += lines[(u32)b.line].ascender - lines[(u32)b.line].descender;
  }
  text->glyph_count = (i32)glyphs.size;
  const i32 drawn = (text->max_visible != -1 && text->max_visible < text->glyph_count) ? text->max_visible
                                                                                      : text->glyph_count;
  text->draw_count = 6u * (u32)(drawn < 0 ? 0 : drawn);
  text_sync_count(render, *text);

  // Vertex data, in storage fitted to this layout when the last ones were far larger.
  const std::tuple<vx::Array<f32>*, u32, u32*> streams[3] = {{&text->vertex_positions, 24, &text->far_uses[3]},
                                                             {&text->vertex_colors, 24, &text->far_uses[4]},
                                                             {&text->vertex_uvs, 12, &text->far_uses[5]}};
  for (const auto& [stream, per_glyph, far_uses] : streams) {
    vx::array::clear(*stream);
    vx::array::shrink_past(*stream, glyphs.size * per_glyph, kTextKeepElements, *far_uses);
    vx::array::resize(*stream, glyphs.size * per_glyph);
  }
  for (u32 i = 0; i < glyphs.size; ++i) {
    const TextGlyph& g = glyphs[i];
    const f32 x0 = std::trunc(offset_x[(u32)g.line]) + g.x + text->bounds[0], x1 = x0 + g.w;
    const f32 oy = std::trunc(baseline[(u32)g.line] + v_off);
    const f32 top = g.y + text->bounds[1] + oy, bottom = g.y + text->bounds[1] - g.h + oy;
    const f32 corners[6][2] = {{x0, top}, {x0, bottom}, {x1, top}, {x1, top}, {x0, bottom}, {x1, bottom}};
    const f32 uvs[6][2] = {{g.u0, g.v0}, {g.u0, g.v1}, {g.u1, g.v0}, {g.u1, g.v0}, {g.u0, g.v1}, {g.u1, g.v1}};
    for (u32 v = 0; v < 6; ++v) {
      f32* p = &text->vertex_positions[(i * 6 + v) * 4];
      p[0] = corners[v][0], p[1] = corners[v][1], p[2] = 0, p[3] = g.page;
      std::memcpy(&text->vertex_colors[(i * 6 + v) * 4], g.color, 16);
      text->vertex_uvs[(i * 6 + v) * 2] = uvs[v][0];
      text->vertex_uvs[(i * 6 + v) * 2 + 1] = uvs[v][1];
    }
  }
  bind_font_pages(render, used_fonts, *text);
  text->layout_font = used_fonts.size == 1 ? used_fonts[0] : 0;

  // The text block where its lines are drawn: from the bounds' corner, moved
  // across the bounds' width as a line as wide as the block is, and by the
  // vertical alignment. The whole text thus measures where its glyphs are,
  // as any range of its boxes does, and the geometry's box holds them.
  text->extents[0] = text->bounds[0] + across(block_w);
  text->extents[1] = text->bounds[1] + v_off - block_h;
  text->extents[2] = block_w;
  text->extents[3] = block_h;
  text->box_center[0] = text->extents[0] + block_w * 0.5f;
  text->box_center[1] = text->extents[1] + block_h * 0.5f;
  text->box_half[0] = block_w * 0.5f, text->box_half[1] = block_h * 0.5f;
  if (text->geometry) geometry_set_aabb(render, text->geometry, text->box_center, text->box_half);
  return true;
}

void text_upload(Render* render, Text& text) {
  const u32 sizes[3] = {text.vertex_positions.size * 4, text.vertex_colors.size * 4, text.vertex_uvs.size * 4};
  const void* data[3] = {text.vertex_positions.data, text.vertex_colors.data, text.vertex_uvs.data};
  const bool make = text.buffers[0] == 0;
  for (u32 b = 0; b < 3; ++b) {
    if (make) render->device->create_vertex_buffer(&text.buffers[b], data[b], sizes[b]);
    else render->device->vertex_buffer_replace(text.buffers[b], data[b], sizes[b]);
  }
  if (make && text.geometry)
    for (u32 b = 0; b < 3; ++b) geometry_set_vertex_buffer(render, text.geometry, b, text.buffers[b]);
}

}  // namespace vexa::render

// Reading SVG text into the engine's drawing model: the XML tree (tinyxml2),
// presentation attributes and style declarations with their inheritance
// through groups, transforms, colours, lengths with units, path data and the
// basic shapes, all turned into cubic subpaths in drawing units. Also the
// drawing's exact bounds.
//
// Numbers are read with std::from_chars, never with the locale-dependent C
// readers. Anything the model does not read (gradients, patterns, text,
// images, <use>, clipping, masks, markers, style sheets) is skipped.
#include "shapes/vexa.svg.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace vexa::shapes::svg {

namespace {

// x' = a x + c y + e, y' = b x + d y + f
struct Matrix {
  // The defaults form the identity, so an element without a transform and a failed invert both
  // start from a matrix that changes nothing.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The right-hand matrix acts on the point first. With m a translation by (10, 0) and n a scale by
// 2, a is 2 and e is 10, so x = 1 goes to 12 and not to 22. Callers therefore put the outer space
// on the left.
Matrix multiply(const Matrix& m, const Matrix& n) {  // m then n applied: m * n in SVG order (n first)
  Matrix r;
  r.a = m.a * n.a + m.c * n.b;
  r.b = m.b * n.a + m.d * n.b;
  r.c = m.a * n.c + m.c * n.d;
  r.d = m.b * n.c + m.d * n.d;
  r.e = m.a * n.e + m.c * n.f + m.e;
  r.f = m.b * n.e + m.d * n.f + m.f;
  return r;
}

Vec2 apply(const Matrix& m, Vec2 p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

// --- text scanning ---------------------------------------------------------------

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; }

// A cursor over text that it does not own or copy: the characters must outlive it, and no
// terminating zero is needed. A failed read may pass over white space but leaves the text that did
// not fit unread, so the caller can still look at it.
struct Scanner {
  const char* p;
  const char* end;

  explicit Scanner(std::string_view s) : p(s.data()), end(s.data() + s.size()) {}
  bool done() const { return p >= end; }
  void skip_space() {
    while (p < end && is_space(*p)) ++p;
  }
  // Whitespace with at most one comma in it.
  void skip_separator() {
    // For "1,,2" the second comma stays in place, so the number read that follows fails instead of
    // skipping an empty entry.
    skip_space();
    if (p < end && *p == ',') {
      ++p;
      skip_space();
    }
  }
  // Looks at one character without consuming it. A lone "-" passes here and is turned down later
  // by number().
  bool peek_number() const {
    if (p >= end) return false;
    const char ch = *p;
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.';
  }
  // Reads the longest number at the cursor and stops where it ends, which lets packed data work:
  // "10-5" gives 10 and then -5, and "0.5.5" gives 0.5 and then 0.5. In "2em" the e has no
  // exponent digits after it, so 2 is read and "em" remains as the unit.
  bool number(double& out) {
    skip_space();
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    // from_chars takes no sign of its own; a second sign is not a number.
    if (q >= end || *q == '+' || *q == '-') return false;
    double v = 0.0;
    const auto r = std::from_chars(q, end, v, std::chars_format::general);
    // from_chars also accepts the words inf and nan, so the finite test is needed besides the
    // error code. On failure neither out nor the cursor's place at the number changes.
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    out = negative ? -v : v;
    p = r.ptr;
    return true;
  }
  // One arc flag: a single '0' or '1', which may run into the next number.
  bool flag(bool& out) {
    // Arc flags cannot go through number(): in "0110" the two flags are 0 and 1 and the coordinate
    // after them is 10, while number() would take the four digits as one value.
    skip_space();
    if (p < end && (*p == '0' || *p == '1')) {
      out = *p++ == '1';
      return true;
    }
    return false;
  }
};

// The result is a view into the same characters, so it lives no longer than the text passed in.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls fn(name, value) for each `name: value` declaration of a style
// attribute, the name trimmed; declarations without a colon are passed over.
template <typename Fn>
void each_declaration(const char* style, Fn fn) {
  // Needs a non-null string. The cut is made at the first colon, so later colons stay in the
  // value, and the value is handed over untrimmed; the callbacks trim it themselves.
  std::string_view rest(style);
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    const std::string_view decl = rest.substr(0, semi);
    // The last declaration has no semicolon after it. npos + 1 wraps round to 0, so without this
    // test the whole text would be taken again and the loop would not end.
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const size_t colon = decl.find(':');
    if (colon != std::string_view::npos) fn(trim(decl.substr(0, colon)), decl.substr(colon + 1));
  }
}

bool equals_nocase(std::string_view a, std::string_view b) {
  // Equal sizes are settled first because the loop indexes both views with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast to unsigned char.
    const char x = (char)std::tolower((unsigned char)a[i]);
    const char y = (char)std::tolower((unsigned char)b[i]);
    if (x != y) return false;
  }
  return true;
}

// --- units ------------------------------------------------------------------------

// Pixels per unit at `dpi`; 0 for a unit that is not one of these.
double pixels_per(std::string_view unit, double dpi) {
  // At 96 dpi a pt is 96 / 72 = 1.333 pixels and a mm is 96 / 25.4 = 3.78. The 0 for an unknown
  // unit makes length() use its fallback and parse() report an error. Percentages, em and ex
  // depend on more than the dpi, so length() handles those.
  if (unit.empty() || unit == "px") return 1.0;
  if (unit == "pt") return dpi / 72.0;
  if (unit == "pc") return dpi / 6.0;
  if (unit == "mm") return dpi / 25.4;
  if (unit == "cm") return dpi / 2.54;
  if (unit == "in") return dpi;
  return 0.0;
}

// What a percentage length is taken of.
enum class Axis : u8 { x, y, other };

// What relative lengths are measured against. parse() sets the dpi and the viewport before it
// reads the root's children, since their percentages depend on both.
struct Context {
  double dpi = 96.0;
  double viewport[2] = {100.0, 100.0};  // for percentages
  double font_size = 16.0;              // em and ex; font properties are not read
};

// A length attribute's value in pixels; `fallback` for an absent or unreadable one.
double length(const Context& cx, const char* text, Axis axis, double fallback) {
  if (!text) return fallback;
  Scanner s{std::string_view(text)};
  double v = 0.0;
  if (!s.number(v)) return fallback;
  // Everything after the number counts as the unit, with space around it dropped: "10 mm" is read
  // as millimetres, while "10 20" has the unknown unit "20" and gives the fallback.
  const std::string_view unit = trim(std::string_view(s.p, (size_t)(s.end - s.p)));
  if (unit == "%") {
    const double w = cx.viewport[0], h = cx.viewport[1];
    // A length along neither axis uses the viewport's diagonal divided by the square root of 2.
    // For 300 by 400 that is sqrt((90000 + 160000) / 2) = 353.6, so 10% is 35.4 pixels.
    const double base = axis == Axis::x ? w : axis == Axis::y ? h : std::sqrt((w * w + h * h) / 2.0);
    return v / 100.0 * base;
  }
  if (unit == "em") return v * cx.font_size;
  if (unit == "ex") return v * cx.font_size / 2.0;
  const double per = pixels_per(unit, cx.dpi);
  return per > 0.0 ? v * per : fallback;
}

// --- colours ----------------------------------------------------------------------

struct NamedColor {
  const char* name;
  // Packed with red in the high byte, green in the middle and blue in the low byte, as parse_color
  // unpacks it.
  u32 rgb;
};

// The CSS colour keywords most drawings use.
constexpr NamedColor kNamedColors[] = {
    {"black", 0x000000},  {"silver", 0xc0c0c0},  {"gray", 0x808080},      {"grey", 0x808080},
    {"white", 0xffffff},  {"maroon", 0x800000},  {"red", 0xff0000},       {"purple", 0x800080},
    {"fuchsia", 0xff00ff}, {"magenta", 0xff00ff}, {"green", 0x008000},     {"lime", 0x00ff00},
    {"olive", 0x808000},  {"yellow", 0xffff00},  {"navy", 0x000080},      {"blue", 0x0000ff},
    {"teal", 0x008080},   {"aqua", 0x00ffff},    {"cyan", 0x00ffff},      {"orange", 0xffa500},
    {"brown", 0xa52a2a},  {"pink", 0xffc0cb},    {"gold", 0xffd700},      {"darkgray", 0xa9a9a9},
    {"darkgrey", 0xa9a9a9}, {"lightgray", 0xd3d3d3}, {"lightgrey", 0xd3d3d3}, {"darkred", 0x8b0000},
    {"darkgreen", 0x006400}, {"darkblue", 0x00008b}, {"lightblue", 0xadd8e6}, {"skyblue", 0x87ceeb},
    {"steelblue", 0x4682b4}, {"violet", 0xee82ee}, {"indigo", 0x4b0082},   {"tan", 0xd2b48c},
    {"salmon", 0xfa8072}, {"coral", 0xff7f50},   {"tomato", 0xff6347},    {"crimson", 0xdc143c},
    {"khaki", 0xf0e68c},  {"beige", 0xf5f5dc},   {"ivory", 0xfffff0},     {"chocolate", 0xd2691e},
    {"forestgreen", 0x228b22}, {"seagreen", 0x2e8b57}, {"royalblue", 0x4169e1}, {"slategray", 0x708090},
};

// The -1 lets parse_color convert a whole run of characters first and test the results afterwards.
int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Clamping comes before the conversion because a value outside 0 to 255 would not fit the byte.
// Halves round up here: an opacity of 0.5 gives 127.5 and is stored as 128.
u8 channel(double v) { return (u8)std::lround(std::clamp(v, 0.0, 255.0)); }

// A colour value into rgb; false for text that is no colour this reader knows.
bool parse_color(std::string_view text, u8 rgb[3]) {
  text = trim(text);
  if (text.size() >= 4 && text[0] == '#') {
    const std::string_view h = text.substr(1);
    // Filled only as far as there are digits, so the size tests below must come before any element
    // is read.
    int d[6];
    for (size_t i = 0; i < h.size() && i < 6; ++i) d[i] = hex_digit(h[i]);
    if (h.size() == 3 && d[0] >= 0 && d[1] >= 0 && d[2] >= 0) {
      // Multiplying by 17 repeats the digit, as the short form means: f gives 15 * 17 = 255 and 8
      // gives 136, which is 0x88.
      for (int i = 0; i < 3; ++i) rgb[i] = (u8)(d[i] * 17);
      return true;
    }
    if (h.size() == 6 && std::all_of(d, d + 6, [](int x) { return x >= 0; })) {
      for (int i = 0; i < 3; ++i) rgb[i] = (u8)(d[2 * i] * 16 + d[2 * i + 1]);
      return true;
    }
    // Other digit counts, including the four and eight digit forms with alpha, are refused.
    return false;
  }
  if (text.size() > 4 && equals_nocase(text.substr(0, 4), "rgb(") && text.back() == ')') {
    // The 5 is the length of "rgb(" plus the closing bracket. Empty brackets leave an empty view,
    // on which the first number read fails.
    Scanner s{text.substr(4, text.size() - 5)};
    for (int i = 0; i < 3; ++i) {
      if (i > 0) s.skip_separator();
      double v = 0.0;
      if (!s.number(v)) return false;
      if (s.p < s.end && *s.p == '%') {
        ++s.p;
        // 50% becomes 127.5, which channel() rounds to 128.
        v = v * 255.0 / 100.0;
      }
      rgb[i] = channel(v);
    }
    s.skip_space();
    // Text left over after the third channel, such as a fourth value, makes the colour unreadable.
    return s.done();
  }
  for (const NamedColor& c : kNamedColors) {
    if (equals_nocase(text, c.name)) {
      // The casts keep the low byte of each shift: 0xffa500 gives 255, 165 and 0.
      rgb[0] = (u8)(c.rgb >> 16), rgb[1] = (u8)(c.rgb >> 8), rgb[2] = (u8)c.rgb;
      return true;
    }
  }
  return false;
}

// --- style ------------------------------------------------------------------------

// The inherited presentation state of an element.
struct Style {
  // The starting values describe an opaque black fill and no stroke. read_element takes the whole
  // struct by value, so a change made for one element reaches its descendants but not its
  // siblings.
  bool fill_none = false;
  u8 fill[3] = {0, 0, 0};
  // A flag and not a copied colour: emit() looks up `color` when the shape is drawn, so a
  // descendant that sets another color also changes an inherited currentColor fill.
  bool fill_current = false;
  std::string fill_url;  // the id a fill of "url(#id)" names
  bool stroke_none = true;
  u8 stroke[3] = {0, 0, 0};
  bool stroke_current = false;
  u8 color[3] = {0, 0, 0};  // currentColor
  double fill_opacity = 1.0;
  double stroke_opacity = 1.0;
  double opacity = 1.0;  // the product of the element's and its groups' opacity
  FillRule fill_rule = FillRule::nonzero;
  double stroke_width = 1.0;  // in the element's user units
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  double miter_limit = 4.0;
  bool hidden = false;  // display="none"
  bool invisible = false;  // visibility="hidden"
};

// "50%" gives 0.5 and "1.7" is cut to 1. Text that does not begin with a number gives the
// fallback.
double unit_interval(std::string_view v, double fallback) {
  Scanner s{v};
  double x = 0.0;
  if (!s.number(x)) return fallback;
  if (s.p < s.end && *s.p == '%') x /= 100.0;
  return std::clamp(x, 0.0, 1.0);
}

// Text that matches none of the forms below leaves the paint as it was, so a misspelt colour keeps
// the value already in force.
void set_paint(std::string_view value, bool& none, u8 rgb[3], bool& current) {
  value = trim(value);
  if (value == "none") {
    none = true;
    return;
  }
  if (value == "currentColor") {
    none = false;
    current = true;
    return;
  }
  // parse_color can write the first channels before it fails on a later one, so it works on a
  // local array and the paint is changed on success alone.
  u8 c[3];
  if (parse_color(value, c)) {
    none = false;
    current = false;
    std::memcpy(rgb, c, 3);
    return;
  }
  // Gradients and patterns ("url(#id)") are not read: the paint is none, as
  // it would be for a reference that cannot be resolved.
  if (value.substr(0, 4) == "url(") none = true;
}

void apply_property(const Context& cx, Style& s, std::string_view name, std::string_view value) {
  value = trim(value);
  if (value == "inherit") return;
  if (name == "fill") {
    set_paint(value, s.fill_none, s.fill, s.fill_current);
    // An inherited or earlier reference has to go, or emit() would let it override the plain
    // colour just set.
    s.fill_url.clear();
    // A fill by reference (a gradient, read when the shape is) names "#id".
    if (value.substr(0, 5) == "url(#") {
      // For "url(#sky)" the bracket is at index 8, so the id is the 3 characters from index 5,
      // "sky". Without a closing bracket no id is kept and the fill stays none.
      const size_t close = value.find(')');
      if (close != std::string_view::npos) s.fill_url = std::string(trim(value.substr(5, close - 5)));
    }
  } else if (name == "stroke") {
    set_paint(value, s.stroke_none, s.stroke, s.stroke_current);
  } else if (name == "color") {
    parse_color(value, s.color);
  } else if (name == "fill-opacity") {
    s.fill_opacity = unit_interval(value, s.fill_opacity);
  } else if (name == "stroke-opacity") {
    s.stroke_opacity = unit_interval(value, s.stroke_opacity);
  } else if (name == "opacity") {
    // Multiplied and not assigned: a shape at 0.5 within a group at 0.5 ends at 0.25.
    s.opacity *= unit_interval(value, 1.0);
  } else if (name == "fill-rule") {
    if (value == "evenodd") s.fill_rule = FillRule::evenodd;
    if (value == "nonzero") s.fill_rule = FillRule::nonzero;
  } else if (name == "stroke-width") {
    // length() expects a zero-terminated string, which a view into a style attribute is not, so
    // the value is copied first.
    const std::string text(value);
    const double w = length(cx, text.c_str(), Axis::other, s.stroke_width);
    if (w >= 0.0) s.stroke_width = w;
  } else if (name == "stroke-linecap") {
    if (value == "butt") s.cap = LineCap::butt;
    if (value == "round") s.cap = LineCap::round;
    if (value == "square") s.cap = LineCap::square;
  } else if (name == "stroke-linejoin") {
    if (value == "miter") s.join = LineJoin::miter;
    if (value == "round") s.join = LineJoin::round;
    if (value == "bevel") s.join = LineJoin::bevel;
  } else if (name == "stroke-miterlimit") {
    Scanner sc{value};
    double m = 0.0;
    // A limit below 1 is passed over and the inherited one stays.
    if (sc.number(m) && m >= 1.0) s.miter_limit = m;
  } else if (name == "display") {
    if (value == "none") s.hidden = true;
  } else if (name == "visibility") {
    // Unlike display, visibility can be turned back on further down. A visible child of a hidden
    // group is still drawn, which is why read_element stops on `hidden` alone and emit() tests
    // `invisible`.
    s.invisible = value == "hidden" || value == "collapse";
    if (value == "visible") s.invisible = false;
  }
}

// Presentation attributes first, then the style attribute's declarations,
// which win over them.
void read_style(const Context& cx, const tinyxml2::XMLElement* e, Style& s) {
  static const char* const kNames[] = {"fill", "stroke", "color", "fill-opacity", "stroke-opacity", "opacity",
                                       "fill-rule", "stroke-width", "stroke-linecap", "stroke-linejoin",
                                       "stroke-miterlimit", "display", "visibility"};
  // The order of the names does not matter to currentColor, because emit() resolves it after the
  // whole style has been read.
  for (const char* name : kNames)
    if (const char* v = e->Attribute(name)) apply_property(cx, s, name, v);
  if (const char* style = e->Attribute("style"))
    each_declaration(style, [&](std::string_view name, std::string_view value) { apply_property(cx, s, name, value); });
}

// --- transforms -------------------------------------------------------------------

// A transform list; an unreadable list leaves the rest of it out (the items
// read so far stay applied).
Matrix parse_transform(std::string_view text) {
  // Grows from left to right with the new item on the right of the product, so the last item in
  // the text acts on the shape first. "translate(10) scale(2)" takes x = 1 to 2 and then to 12.
  Matrix m;
  Scanner s{text};
  for (;;) {
    s.skip_separator();
    const char* name = s.p;
    while (s.p < s.end && std::isalpha((unsigned char)*s.p)) ++s.p;
    const std::string_view op(name, (size_t)(s.p - name));
    // Reached at the end of the text and also at a character that cannot begin a name.
    if (op.empty()) break;
    s.skip_space();
    if (s.p >= s.end || *s.p != '(') break;
    ++s.p;
    double v[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    for (;;) {
      s.skip_separator();
      if (s.p < s.end && *s.p == ')') break;
      // The count is tested before the read, so a seventh value is not written past the array. The
      // return drops the current item and keeps the ones before it.
      if (n == 6 || !s.number(v[n])) return m;
      ++n;
    }
    ++s.p;
    Matrix t;
    // Used by rotate and the two skews. The array starts at zero, so this is defined even for an
    // empty argument list.
    const double rad = v[0] * M_PI / 180.0;
    if (op == "matrix" && n == 6) {
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (op == "translate" && (n == 1 || n == 2)) {
      // A single argument moves along x alone.
      t.e = v[0], t.f = n == 2 ? v[1] : 0.0;
    } else if (op == "scale" && (n == 1 || n == 2)) {
      // A single argument scales both axes alike.
      t.a = v[0], t.d = n == 2 ? v[1] : v[0];
    } else if (op == "rotate" && (n == 1 || n == 3)) {
      Matrix r{std::cos(rad), std::sin(rad), -std::sin(rad), std::cos(rad), 0, 0};
      if (n == 3) {
        const Matrix to{1, 0, 0, 1, v[1], v[2]}, back{1, 0, 0, 1, -v[1], -v[2]};
        // Moves the given centre to the origin, turns, and moves back. rotate(90 10 0) takes (0,
        // 0) to (-10, 0), then to (0, -10), and last to (10, -10).
        r = multiply(multiply(to, r), back);
      }
      t = r;
    } else if (op == "skewX" && n == 1) {
      t.c = std::tan(rad);
    } else if (op == "skewY" && n == 1) {
      t.b = std::tan(rad);
    } else {
      // An unknown name or a wrong number of arguments ends the list here, before the product is
      // touched.
      break;
    }
    m = multiply(m, t);
  }
  return m;
}

// --- path building ----------------------------------------------------------------

struct Builder {
  // Every subpath holds its start point followed by three points per cubic, 1 + 3n in all.
  // exact_bounds steps through the points by that layout, so lines, quadratics and arcs are
  // converted before they are stored.
  std::vector<Subpath> subpaths;
  Vec2 current;
  Vec2 start;
  // False before the first move and after a close. `current` stays valid in between, so that the
  // next segment knows where to begin.
  bool open = false;

  void move_to(Vec2 p) {
    // A move starts a new subpath even when the last one was not closed, so a move with nothing
    // after it leaves a subpath of one point.
    subpaths.emplace_back();
    subpaths.back().points.push_back(p);
    current = start = p;
    open = true;
  }
  void ensure_open() {
    // After a close this begins a new subpath at the start point of the closed one, so "M0 0 L9 0
    // Z L0 9" yields two subpaths.
    if (!open) move_to(current);
  }
  void cubic_to(Vec2 c1, Vec2 c2, Vec2 p) {
    // Must run before the reference is taken: it may add a subpath, which would invalidate a
    // reference into the vector.
    ensure_open();
    auto& pts = subpaths.back().points;
    pts.push_back(c1), pts.push_back(c2), pts.push_back(p);
    current = p;
  }
  void line_to(Vec2 p) {
    // Control points at one and two thirds make the cubic run evenly along the line: from (0, 0)
    // to (3, 6) they are (1, 2) and (2, 4).
    const Vec2 a = current;
    cubic_to({a.x + (p.x - a.x) / 3.0, a.y + (p.y - a.y) / 3.0}, {a.x + 2.0 * (p.x - a.x) / 3.0, a.y + 2.0 * (p.y - a.y) / 3.0},
             p);
  }
  void quad_to(Vec2 c, Vec2 p) {
    // The same curve written one degree higher: each control point lies two thirds of the way from
    // an end to the quadratic's control. From (0, 0) over (3, 3) to (6, 0) they are (2, 2) and (4,
    // 2).
    const Vec2 a = current;
    cubic_to({a.x + 2.0 / 3.0 * (c.x - a.x), a.y + 2.0 / 3.0 * (c.y - a.y)},
             {p.x + 2.0 / 3.0 * (c.x - p.x), p.y + 2.0 / 3.0 * (c.y - p.y)}, p);
  }
  void close() {
    // A second close in a row does nothing.
    if (!open) return;
    subpaths.back().closed = true;
    current = start;
    open = false;
  }

  // An elliptical arc as cubics, through its centre parameterisation.
  void arc_to(double rx, double ry, double angle, bool large, bool sweep, Vec2 p) {
    const Vec2 a = current;
    // Equal end points draw nothing and do not even open a subpath. A full turn must therefore be
    // split into several arcs, as ellipse() does.
    if (a.x == p.x && a.y == p.y) return;
    rx = std::fabs(rx), ry = std::fabs(ry);
    if (rx == 0.0 || ry == 0.0) {
      line_to(p);
      return;
    }
    const double phi = angle * M_PI / 180.0, cs = std::cos(phi), sn = std::sin(phi);
    // Half the chord, next turned by -phi into the ellipse's own axes. There (x1, y1) is the start
    // point seen from the middle of the chord, and the end point is its negative.
    const double dx = (a.x - p.x) / 2.0, dy = (a.y - p.y) / 2.0;
    const double x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
    // Above 1 the ellipse is too small to reach both points, and both radii grow by the root of
    // it. With radii 1 and points 4 apart, lambda is 2 * 2 = 4, so the radii become 2 and the
    // chord is a diameter.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1.0) {
      const double k = std::sqrt(lambda);
      rx *= k, ry *= k;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After the radii have been enlarged the numerator should be 0 but can come out slightly
    // negative through rounding; the max keeps the square root defined.
    double coef = den > 0.0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
    // Two ellipses of these radii pass through both points, with centres on opposite sides of the
    // chord. The sign picks the one that fits the two flags.
    if (large == sweep) coef = -coef;
    const double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
    const double cx = cs * cx1 - sn * cy1 + (a.x + p.x) / 2.0, cy = sn * cx1 + cs * cy1 + (a.y + p.y) / 2.0;
    auto vec_angle = [](double ux, double uy, double vx, double vy) {
      // The signed angle from u to v by cross and dot product, between -pi and pi. The sign is
      // needed for the sweep correction below.
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    // Dividing by the radii turns the ellipse into a unit circle, on which the start angle and the
    // angle travelled are measured.
    const double t1 = vec_angle(1.0, 0.0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double dt = vec_angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // The measured angle may run against the wanted direction, and a full turn corrects it: 90
    // degrees with sweep off becomes -270.
    if (!sweep && dt > 0.0) dt -= 2.0 * M_PI;
    if (sweep && dt < 0.0) dt += 2.0 * M_PI;
    // Radii so large that the centre overflows leave a straight line.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(t1) || !std::isfinite(dt)) {
      line_to(p);
      return;
    }
    // One cubic covers at most a quarter turn, so 270 degrees takes three. The small subtraction
    // stops a quarter turn that rounding made slightly too long from being split in two, and max
    // keeps at least one segment.
    const int segments = std::max(1, (int)std::ceil(std::fabs(dt) / (M_PI / 2.0) - 1e-9));
    const double step = dt / segments;
    // The handle length as a fraction of the derivative; for a quarter turn it is 4/3 * tan(22.5
    // degrees) = 0.5523. It takes its sign from step, so arcs in the negative direction need no
    // case of their own.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    auto point = [&](double t) {
      const double ex = rx * std::cos(t), ey = ry * std::sin(t);
      return Vec2{cx + cs * ex - sn * ey, cy + sn * ex + cs * ey};
    };
    auto deriv = [&](double t) {
      const double ex = -rx * std::sin(t), ey = ry * std::cos(t);
      // The derivative is a direction, so the centre is left out here, unlike in point().
      return Vec2{cs * ex - sn * ey, sn * ex + cs * ey};
    };
    double t = t1;
    for (int i = 0; i < segments; ++i) {
      const double t2 = t + step;
      // The last cubic ends on the p that was passed in and not on a computed point, so rounding
      // does not leave a gap before the next segment.
      const Vec2 p0 = point(t), p3 = i + 1 == segments ? p : point(t2);
      const Vec2 d0 = deriv(t), d3 = deriv(t2);
      cubic_to({p0.x + k * d0.x, p0.y + k * d0.y}, {p3.x - k * d3.x, p3.y - k * d3.y}, p3);
      t = t2;
    }
  }
};

// Path data; reading stops at the first error and keeps what came before it,
// as SVG renderers do.
void parse_path_data(std::string_view d, Builder& b) {
  // The loop reads one command with one set of numbers per round. `cmd` outlives the round, so
  // further numbers repeat the command, while `last_cmd` tells S and T whether there is a control
  // point to reflect.
  Scanner s{d};
  char cmd = 0;
  Vec2 last_control;  // reflected by S and T
  char last_cmd = 0;
  for (;;) {
    s.skip_space();
    if (s.done()) return;
    if (std::isalpha((unsigned char)*s.p)) {
      cmd = *s.p++;
    } else if (cmd == 0 || !s.peek_number()) {
      return;
    }
    // A command letter followed by no numbers is only valid for Z.
    const bool rel = std::islower((unsigned char)cmd) != 0;
    // Taken afresh in every round, so for "l 1 0 1 0" the second pair is added to the end of the
    // first one. For absolute commands the offset is zero.
    const Vec2 o = rel ? b.current : Vec2{};
    double v[7];
    // The callers draw after this returns true, so a command with too few numbers adds nothing to
    // the path.
    auto numbers = [&](int n) {
      for (int i = 0; i < n; ++i) {
        if (i > 0) s.skip_separator();
        if (!s.number(v[i])) return false;
      }
      s.skip_separator();
      return true;
    };
    switch (std::toupper((unsigned char)cmd)) {
      case 'Z':
        b.close();
        s.skip_separator();
        last_cmd = 'Z';
        cmd = 0;  // numbers straight after Z have no command
        // This and the other cases that set last_cmd themselves use continue, to get past the
        // assignment after the switch.
        continue;
      case 'M':
        if (!numbers(2)) return;
        b.move_to({o.x + v[0], o.y + v[1]});
        cmd = rel ? 'l' : 'L';  // further pairs are lines
        last_cmd = 'M';
        continue;
      case 'L':
        if (!numbers(2)) return;
        b.line_to({o.x + v[0], o.y + v[1]});
        break;
      case 'H':
        if (!numbers(1)) return;
        b.line_to({o.x + v[0], b.current.y});
        break;
      case 'V':
        if (!numbers(1)) return;
        b.line_to({b.current.x, o.y + v[0]});
        break;
      case 'C':
        if (!numbers(6)) return;
        // Kept in absolute coordinates, even for the relative form, so a following S can reflect
        // it directly.
        last_control = {o.x + v[2], o.y + v[3]};
        b.cubic_to({o.x + v[0], o.y + v[1]}, last_control, {o.x + v[4], o.y + v[5]});
        last_cmd = 'C';
        continue;
      case 'S': {
        if (!numbers(4)) return;
        const Vec2 c = b.current;
        // Mirrors the last control point about the current point: with the current point (10, 0)
        // and the control (8, 3) it is (12, -3). With no cubic before it, the current point itself
        // serves.
        const Vec2 c1 = last_cmd == 'C' ? Vec2{2 * c.x - last_control.x, 2 * c.y - last_control.y} : c;
        last_control = {o.x + v[0], o.y + v[1]};
        b.cubic_to(c1, last_control, {o.x + v[2], o.y + v[3]});
        // Recorded as C so that a run of S commands keeps reflecting.
        last_cmd = 'C';
        continue;
      }
      case 'Q':
        if (!numbers(4)) return;
        last_control = {o.x + v[0], o.y + v[1]};
        b.quad_to(last_control, {o.x + v[2], o.y + v[3]});
        last_cmd = 'Q';
        continue;
      case 'T': {
        if (!numbers(2)) return;
        const Vec2 c = b.current;
        // The reflected point is saved too, so each T in a row mirrors the one before it. Without
        // a quadratic before it the control equals the current point and the curve is a straight
        // line.
        last_control = last_cmd == 'Q' ? Vec2{2 * c.x - last_control.x, 2 * c.y - last_control.y} : c;
        b.quad_to(last_control, {o.x + v[0], o.y + v[1]});
        last_cmd = 'Q';
        continue;
      }
      case 'A': {
        bool large = false, sweep = false;
        // Read one by one and not through numbers(), because the fourth and fifth values are flags
        // that may be written without separators.
        if (!s.number(v[0])) return;
        s.skip_separator();
        if (!s.number(v[1])) return;
        s.skip_separator();
        if (!s.number(v[2])) return;
        s.skip_separator();
        if (!s.flag(large)) return;
        s.skip_separator();
        if (!s.flag(sweep)) return;
        s.skip_separator();
        if (!s.number(v[3])) return;
        s.skip_separator();
        if (!s.number(v[4])) return;
        s.skip_separator();
        b.arc_to(v[0], v[1], v[2], large, sweep, {o.x + v[3], o.y + v[4]});
        break;
      }
      default:
        return;  // an unknown command ends the data
    }
    // Reached by L, H, V and A. None of them leaves a control point, so a following S or T begins
    // from the current point.
    last_cmd = 'L';
  }
}

void ellipse(Builder& b, double cx, double cy, double rx, double ry) {
  // Leaves the builder without subpaths, on which emit() returns at once.
  if (rx <= 0.0 || ry <= 0.0) return;
  b.move_to({cx + rx, cy});
  // Four quarter arcs from the rightmost point towards positive y, each of which becomes one
  // cubic.
  b.arc_to(rx, ry, 0, false, true, {cx, cy + ry});
  b.arc_to(rx, ry, 0, false, true, {cx - rx, cy});
  b.arc_to(rx, ry, 0, false, true, {cx, cy - ry});
  b.arc_to(rx, ry, 0, false, true, {cx + rx, cy});
  b.close();
}

void points_list(const char* text, Builder& b, bool close) {
  if (!text) return;
  Scanner s{std::string_view(text)};
  bool first = true;
  for (;;) {
    double x = 0.0, y = 0.0;
    s.skip_separator();
    if (!s.number(x)) break;
    s.skip_separator();
    // An x without a y ends the list: the pairs before it are kept and the odd value is dropped.
    if (!s.number(y)) break;
    if (first) b.move_to({x, y});
    else b.line_to({x, y});
    first = false;
  }
  // With no pair read there is no subpath to close.
  if (close && !first) b.close();
}

// --- the element tree -------------------------------------------------------------

void include(Bounds& b, Vec2 p);

struct Reader {
  // The pointers lead into the XML document that parse() owns, so a Reader must not outlive it.
  // The transparent comparison lets a string_view be looked up without making a string.
  std::map<std::string, const tinyxml2::XMLElement*, std::less<>> gradients;  // by id
  Context cx;
  double out_scale = 1.0;  // pixels to the output units
  Drawing* out = nullptr;
  // Raised and lowered by read_children in pairs, so it is 0 again once the walk is over.
  int depth = 0;
};

constexpr int kMaxDepth = 256;  // nesting deeper than this is not read (it is no drawing)

bool named(const tinyxml2::XMLElement* e, const char* name) {
  // Elements may carry a namespace prefix ("svg:path").
  const char* n = e->Name();
  // The name after the last colon is compared, whatever the prefix is bound to.
  const char* colon = std::strrchr(n, ':');
  return std::strcmp(colon ? colon + 1 : n, name) == 0;
}

// --- gradients --------------------------------------------------------------------

Matrix invert(const Matrix& m, bool& ok) {
  const double det = m.a * m.d - m.b * m.c;
  // A transform that flattens the plane, such as scale(0), has no inverse; the caller must look at
  // ok before using the result.
  ok = std::isfinite(det) && std::fabs(det) > 1e-300;
  if (!ok) return {};
  Matrix r;
  r.a = m.d / det, r.b = -m.b / det, r.c = -m.c / det, r.d = m.a / det;
  // Carries the offset back through the inverted linear part. For a scale by 2 and an offset of
  // 10, a is 0.5 and e is -5, so 14 returns to 2.
  r.e = -(r.a * m.e + r.c * m.f), r.f = -(r.b * m.e + r.d * m.f);
  return r;
}

// A gradient coordinate: a number, or a percentage of `whole`.
double gradient_number(const char* text, double whole, double fallback) {
  if (!text) return fallback;
  Scanner s{std::string_view(text)};
  double v = 0.0;
  if (!s.number(v)) return fallback;
  if (s.p < s.end && *s.p == '%') return v / 100.0 * whole;
  return v;
}

// The stops of a gradient element, or of the gradient its href names when it
// has none (one step: a chain of references is not followed further).
void read_stops(const Reader& r, const tinyxml2::XMLElement* e, std::vector<GradientStop>& out, bool follow) {
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (!named(c, "stop")) continue;
    // A stop that names no colour is opaque black.
    u8 rgb[3] = {0, 0, 0};
    double opacity = 1.0;
    // Shared by the attributes and the style declarations. The style goes last below, so its
    // values win.
    auto take = [&](std::string_view name, std::string_view value) {
      value = trim(value);
      if (name == "stop-color") parse_color(value, rgb);
      if (name == "stop-opacity") opacity = unit_interval(value, opacity);
    };
    if (const char* v = c->Attribute("stop-color")) take("stop-color", v);
    if (const char* v = c->Attribute("stop-opacity")) take("stop-opacity", v);
    if (const char* style = c->Attribute("style")) each_declaration(style, take);
    GradientStop stop;
    stop.offset = unit_interval(c->Attribute("offset") ? c->Attribute("offset") : "0", 0.0);
    // Offsets never fall back below an earlier stop's.
    if (!out.empty()) stop.offset = std::max(stop.offset, out.back().offset);
    std::memcpy(stop.rgba, rgb, 3);
    stop.rgba[3] = channel(opacity * 255.0);
    out.push_back(stop);
  }
  // Stops of the element's own take precedence, and the reference is followed just when it has
  // none.
  if (!out.empty() || !follow) return;
  const char* href = e->Attribute("xlink:href");
  if (!href) href = e->Attribute("href");
  if (!href || href[0] != '#') return;
  const auto it = r.gradients.find(std::string_view(href + 1));
  // Passing false ends the chain after one step, so gradients that refer to themselves or to each
  // other cannot recurse without end.
  if (it != r.gradients.end()) read_stops(r, it->second, out, false);
}

// The gradient `id` names for a shape built in `b` whose user space goes to
// the drawing by `to_out`; null for no such gradient or one without stops.
std::shared_ptr<const Gradient> read_gradient(const Reader& r, const std::string& id, const Builder& b,
                                              const Matrix& to_out) {
  // Each null returned from here on makes emit() leave the fill unpainted.
  const auto it = r.gradients.find(id);
  if (it == r.gradients.end()) return nullptr;
  const tinyxml2::XMLElement* e = it->second;
  auto g = std::make_shared<Gradient>();
  g->radial = named(e, "radialGradient");
  read_stops(r, e, g->stops, true);
  if (g->stops.empty()) return nullptr;

  // objectBoundingBox (the default) measures in the shape's box, whose
  // corners are (0, 0) and (1, 1); userSpaceOnUse in the shape's user units.
  const char* units = e->Attribute("gradientUnits");
  // Any other value, or a missing attribute, counts as objectBoundingBox.
  const bool user = units && std::strcmp(units, "userSpaceOnUse") == 0;
  Matrix space;
  double wx = 1.0, wy = 1.0, wr = 1.0;  // what percentages are taken of
  if (!user) {
    Bounds box;
    for (const Subpath& sp : b.subpaths)
      for (const Vec2& p : sp.points) include(box, p);
    // A box without width or height cannot be mapped onto the unit square, so a horizontal line
    // gets no gradient.
    if (box.empty || box.x1 <= box.x0 || box.y1 <= box.y0) return nullptr;
    // Takes the unit square to the box: for x from 10 to 30 the scale is 20 and the offset 10, so
    // 0.5 lands on 20.
    space = Matrix{box.x1 - box.x0, 0, 0, box.y1 - box.y0, box.x0, box.y0};
  } else {
    wx = r.cx.viewport[0], wy = r.cx.viewport[1];
    wr = std::sqrt((wx * wx + wy * wy) / 2.0);
  }
  // On the right of the product, so the gradient's own transform acts before the box or the user
  // space is applied.
  if (const char* t = e->Attribute("gradientTransform")) space = multiply(space, parse_transform(t));
  if (g->radial) {
    g->cx = gradient_number(e->Attribute("cx"), wx, 0.5 * wx);
    g->cy = gradient_number(e->Attribute("cy"), wy, 0.5 * wy);
    g->r = gradient_number(e->Attribute("r"), wr, 0.5 * wr);
  } else {
    // The defaults run from the left edge to the right edge at y = 0.
    g->x1 = gradient_number(e->Attribute("x1"), wx, 0.0);
    g->y1 = gradient_number(e->Attribute("y1"), wy, 0.0);
    g->x2 = gradient_number(e->Attribute("x2"), wx, wx);
    g->y2 = gradient_number(e->Attribute("y2"), wy, 0.0);
  }
  bool ok = false;
  // The product leads from gradient coordinates to the drawing. paint_color starts from a point of
  // the drawing, so the inverse is what gets stored.
  const Matrix inverse = invert(multiply(to_out, space), ok);
  if (!ok) return nullptr;
  // The order must match paint_color, which uses elements 0, 2 and 4 for x and 1, 3 and 5 for y.
  const double m[6] = {inverse.a, inverse.b, inverse.c, inverse.d, inverse.e, inverse.f};
  std::copy(m, m + 6, g->to_gradient);
  return g;
}

// Every gradient element of the document by id.
void collect_gradients(Reader& r, const tinyxml2::XMLElement* e, int depth) {
  if (depth > kMaxDepth) return;
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (named(c, "linearGradient") || named(c, "radialGradient")) {
      // emplace does not replace an entry, so of several gradients with one id the first in the
      // document counts.
      if (const char* id = c->Attribute("id")) r.gradients.emplace(id, c);
    }
    // Descends into every element, defs included, which read_element does not enter.
    collect_gradients(r, c, depth + 1);
  }
}

void emit(Reader& r, const Builder& b, const Style& s, const Matrix& m) {
  if (s.hidden || s.invisible || b.subpaths.empty()) return;
  Path path;
  path.fill_rule = s.fill_rule;
  path.cap = s.cap;
  path.join = s.join;
  path.miter_limit = s.miter_limit;
  // The unit conversion stands on the left, so it is applied after all the transforms of the
  // drawing.
  const Matrix to_out = multiply(Matrix{r.out_scale, 0, 0, r.out_scale, 0, 0}, m);
  // A stroke is as wide as the transform makes it on average.
  const double det = std::fabs(to_out.a * to_out.d - to_out.b * to_out.c);
  // The root of the determinant is the mean scale: scale(4, 1) has determinant 4 and doubles the
  // width.
  path.stroke_width = s.stroke_width * std::sqrt(det);
  auto paint = [&](bool none, const u8 rgb[3], bool current, double alpha, Paint& p) {
    // A fully transparent paint is treated like none, which lets the shape be left out below when
    // neither paint shows.
    p.none = none || alpha <= 0.0;
    const u8* c = current ? s.color : rgb;
    std::memcpy(p.rgba, c, 3);
    p.rgba[3] = channel(alpha * 255.0);
  };
  paint(s.fill_none, s.fill, s.fill_current, s.fill_opacity * s.opacity, path.fill);
  if (!s.fill_url.empty()) {
    // set_paint marked the referenced fill as none, so this has to come after paint() in order to
    // overrule it.
    path.fill.gradient = read_gradient(r, s.fill_url, b, to_out);
    // A reference to no gradient (or one without stops) paints nothing.
    path.fill.none = !path.fill.gradient || s.fill_opacity * s.opacity <= 0.0;
    // The fill's opacity stays in the alpha byte, by which paint_color scales the alpha of the
    // gradient's colours.
    path.fill.rgba[3] = channel(s.fill_opacity * s.opacity * 255.0);
  }
  paint(s.stroke_none || path.stroke_width <= 0.0, s.stroke, s.stroke_current, s.stroke_opacity * s.opacity,
        path.stroke);
  if (path.fill.none && path.stroke.none) return;
  for (const Subpath& sp : b.subpaths) {
    Subpath t;
    t.closed = sp.closed;
    t.points.reserve(sp.points.size());
    for (const Vec2& p : sp.points) {
      const Vec2 q = apply(to_out, p);
      // Coordinates or transforms so large that they overflow leave the shape out.
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return;
      t.points.push_back(q);
    }
    path.subpaths.push_back(std::move(t));
  }
  // An overflowing stroke width costs the shape its stroke alone; the fill is still drawn.
  if (!std::isfinite(path.stroke_width)) path.stroke.none = true;
  r.out->paths.push_back(std::move(path));
}

// Declared ahead because read_children and read_element call each other.
void read_element(Reader& r, const tinyxml2::XMLElement* e, Style style, Matrix m);

void read_children(Reader& r, const tinyxml2::XMLElement* e, const Style& style, const Matrix& m) {
  if (++r.depth > kMaxDepth) {
    // The count has already been raised, so it is lowered before the early return as well.
    --r.depth;
    return;
  }
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    read_element(r, c, style, m);
  --r.depth;
}

double attr_length(const Reader& r, const tinyxml2::XMLElement* e, const char* name, Axis axis, double fallback = 0.0) {
  return length(r.cx, e->Attribute(name), axis, fallback);
}

// style and m are the parent's values, received as copies, so this element can add its own without
// disturbing its siblings.
void read_element(Reader& r, const tinyxml2::XMLElement* e, Style style, Matrix m) {
  // A group's opacity is multiplied into its children's (no group compositing).
  read_style(r.cx, e, style);
  // Ends the whole subtree, since nothing below can undo display="none". An invisible group is
  // still walked.
  if (style.hidden) return;
  if (const char* t = e->Attribute("transform")) m = multiply(m, parse_transform(t));

  if (named(e, "g") || named(e, "a") || named(e, "svg") || named(e, "switch")) {
    read_children(r, e, style, m);
    return;
  }
  Builder b;
  if (named(e, "path")) {
    if (const char* d = e->Attribute("d")) parse_path_data(d, b);
  } else if (named(e, "rect")) {
    const double x = attr_length(r, e, "x", Axis::x), y = attr_length(r, e, "y", Axis::y);
    const double w = attr_length(r, e, "width", Axis::x), h = attr_length(r, e, "height", Axis::y);
    // -1 marks a radius that was not given, as 0 is a real value that asks for square corners.
    double rx = attr_length(r, e, "rx", Axis::x, -1.0), ry = attr_length(r, e, "ry", Axis::y, -1.0);
    // A single given radius serves for both: rx="5" alone makes ry 5 too. With neither given both
    // stay -1 and the clamp below turns them into 0.
    if (rx < 0.0) rx = ry;
    if (ry < 0.0) ry = rx;
    if (w > 0.0 && h > 0.0) {
      // A radius may take half the side at most: with a width of 20, an rx of 15 becomes 10 and
      // the two corners meet.
      rx = std::clamp(rx, 0.0, w / 2.0), ry = std::clamp(ry, 0.0, h / 2.0);
      if (rx > 0.0 && ry > 0.0) {
        // Starts just after the top left corner and goes round through the top right one,
        // alternating straight sides and quarter arcs.
        b.move_to({x + rx, y});
        b.line_to({x + w - rx, y});
        b.arc_to(rx, ry, 0, false, true, {x + w, y + ry});
        b.line_to({x + w, y + h - ry});
        b.arc_to(rx, ry, 0, false, true, {x + w - rx, y + h});
        b.line_to({x + rx, y + h});
        b.arc_to(rx, ry, 0, false, true, {x, y + h - ry});
        b.line_to({x, y + ry});
        b.arc_to(rx, ry, 0, false, true, {x + rx, y});
      } else {
        b.move_to({x, y});
        b.line_to({x + w, y});
        b.line_to({x + w, y + h});
        b.line_to({x, y + h});
      }
      b.close();
    }
  } else if (named(e, "circle")) {
    const double rr = attr_length(r, e, "r", Axis::other);
    ellipse(b, attr_length(r, e, "cx", Axis::x), attr_length(r, e, "cy", Axis::y), rr, rr);
  } else if (named(e, "ellipse")) {
    ellipse(b, attr_length(r, e, "cx", Axis::x), attr_length(r, e, "cy", Axis::y), attr_length(r, e, "rx", Axis::x),
            attr_length(r, e, "ry", Axis::y));
  } else if (named(e, "line")) {
    b.move_to({attr_length(r, e, "x1", Axis::x), attr_length(r, e, "y1", Axis::y)});
    b.line_to({attr_length(r, e, "x2", Axis::x), attr_length(r, e, "y2", Axis::y)});
  } else if (named(e, "polyline")) {
    points_list(e->Attribute("points"), b, false);
  } else if (named(e, "polygon")) {
    points_list(e->Attribute("points"), b, true);
  } else {
    return;  // defs, gradients, text, images, use, clipPath, mask, ...: not read
  }
  emit(r, b, style, m);
}

// --- bounds -----------------------------------------------------------------------

void include(Bounds& b, Vec2 p) {
  if (b.empty) {
    // The first point sets both corners and clears `empty`; before that the coordinates hold
    // nothing to compare with.
    b = {p.x, p.y, p.x, p.y, false};
    return;
  }
  b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y);
  b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
}

double cubic_at(double a, double b, double c, double d, double t) {
  // The four weights below add up to 1; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
  const double u = 1.0 - t;
  return u * u * u * a + 3.0 * u * u * t * b + 3.0 * u * t * t * c + t * t * t * d;
}

// The parameters in (0, 1) where one coordinate of a cubic has a zero derivative.
int extremes(double a, double b, double c, double d, double out[2]) {
  // The derivative / 3: (b - a)(1-t)^2 + 2(c - b)(1-t)t + (d - c)t^2 = A t^2 + B t + C.
  const double A = -a + 3.0 * b - 3.0 * c + d, B = 2.0 * (a - 2.0 * b + c), C = b - a;
  int n = 0;
  auto take = [&](double t) {
    // The ends are left out because exact_bounds includes them anyway. At most two values are
    // written, which is the room out must have.
    if (t > 0.0 && t < 1.0) out[n++] = t;
  };
  if (std::fabs(A) < 1e-12) {
    // With no square term one root is left. For 0, 3, 3, 0, B is -6 and C is 3, so t is 0.5 and
    // the curve peaks at 2.25, not at its control value 3. On an evenly spaced line B vanishes as
    // well and there is no turning point.
    if (std::fabs(B) > 1e-12) take(-C / B);
    return n;
  }
  const double disc = B * B - 4.0 * A * C;
  // No real root means that this coordinate runs one way from start to end.
  if (disc < 0.0) return 0;
  const double q = std::sqrt(disc);
  take((-B + q) / (2.0 * A));
  take((-B - q) / (2.0 * A));
  return n;
}

}  // namespace

bool parse(std::string_view text, std::string_view units, float dpi, Drawing& out, std::string& error) {
  // Cleared before the checks, so a failed call leaves no paths of an earlier drawing behind, and
  // error is empty on success.
  out.paths.clear();
  error.clear();
  // Written as a negation so that a NaN, for which every comparison is false, is refused too.
  if (!(dpi > 0.0f) || !std::isfinite(dpi)) {
    error = "the dpi must be a number above 0";
    return false;
  }
  const double out_per = pixels_per(trim(units), dpi);
  if (out_per <= 0.0) {
    error = "unknown units \"" + std::string(units) + "\" (px, pt, pc, mm, cm or in)";
    return false;
  }
  // Owns the elements that the Reader points to, so the walk has to finish before this function
  // returns.
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    error = doc.ErrorStr() ? doc.ErrorStr() : "the XML reader refused the text";
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || !named(root, "svg")) {
    error = "the document's root element is not <svg>";
    return false;
  }
  Reader r;
  r.cx.dpi = dpi;
  r.out = &out;
  // Shapes are measured in pixels and converted at the end. For mm at 96 dpi the factor is 25.4 /
  // 96, so 96 pixels become 25.4.
  r.out_scale = 1.0 / out_per;

  // The viewport, and the view box mapped into it (preserveAspectRatio's
  // default, centred and uniformly scaled, or "none").
  double vb[4] = {0, 0, 0, 0};
  bool has_view_box = false;
  if (const char* v = root->Attribute("viewBox")) {
    Scanner s{std::string_view(v)};
    has_view_box = true;
    for (int i = 0; i < 4 && has_view_box; ++i) {
      s.skip_separator();
      has_view_box = s.number(vb[i]);
    }
    // All four numbers are needed and the size must be positive, since it is divided by below.
    // Otherwise the drawing is read as if it had no view box.
    has_view_box = has_view_box && vb[2] > 0.0 && vb[3] > 0.0;
  }
  // Set before the width and height are read, because these can be percentages: with a view box
  // 200 wide, width="50%" is 100 pixels. A missing width takes the view box's own and so gives a
  // scale of 1.
  r.cx.viewport[0] = has_view_box ? vb[2] : 100.0;
  r.cx.viewport[1] = has_view_box ? vb[3] : 100.0;
  const double width = attr_length(r, root, "width", Axis::x, r.cx.viewport[0]);
  const double height = attr_length(r, root, "height", Axis::y, r.cx.viewport[1]);
  Matrix m;
  if (has_view_box && width > 0.0 && height > 0.0) {
    double sx = width / vb[2], sy = height / vb[3];
    const char* par = root->Attribute("preserveAspectRatio");
    // The smaller scale fits the whole box on both axes. A 100 by 50 box in 200 by 200 has the
    // scales 2 and 4; 2 is taken, and the height left over, 200 - 100, is split into 50 above and
    // 50 below.
    if (!par || std::strncmp(par, "none", 4) != 0) sx = sy = std::min(sx, sy);
    m = {sx, 0, 0, sy, (width - vb[2] * sx) / 2.0 - vb[0] * sx, (height - vb[3] * sy) / 2.0 - vb[1] * sy};
  } else if (!has_view_box) {
    // Without a view box user units are pixels, so percentages further down refer to the
    // document's own size.
    r.cx.viewport[0] = width, r.cx.viewport[1] = height;
  }
  // Done before the shapes are read, so a fill can name a gradient that stands later in the text.
  collect_gradients(r, root, 0);
  Style style;
  // The walk starts with the root's children, so the root's own style is read here for them to
  // inherit.
  read_style(r.cx, root, style);
  // A drawing that is hidden as a whole is a success with no paths.
  if (style.hidden) return true;
  read_children(r, root, style, m);
  return true;
}

void paint_color(const Paint& paint, double x, double y, u8 out[4]) {
  if (!paint.gradient) {
    std::memcpy(out, paint.rgba, 4);
    return;
  }
  const Gradient& g = *paint.gradient;
  const double* m = g.to_gradient;
  // Takes the drawing's point into the gradient's coordinates, where the circle or the line was
  // defined.
  const double gx = m[0] * x + m[2] * y + m[4], gy = m[1] * x + m[3] * y + m[5];
  double t = 0.0;
  if (g.radial) {
    // A gradient without a radius, like a line without length below, gives 1 and so the colour of
    // the last stop.
    t = g.r > 0.0 ? std::hypot(gx - g.cx, gy - g.cy) / g.r : 1.0;
  } else {
    const double dx = g.x2 - g.x1, dy = g.y2 - g.y1, len2 = dx * dx + dy * dy;
    // Projects the point onto the line: from (0, 0) to (10, 0), a point at x = 2.5 gives 25 / 100
    // = 0.25, whatever its y is.
    t = len2 > 0.0 ? ((gx - g.x1) * dx + (gy - g.y1) * dy) / len2 : 1.0;
  }
  if (!std::isfinite(t)) t = 0.0;
  t = std::clamp(t, 0.0, 1.0);  // pad
  const std::vector<GradientStop>& stops = g.stops;
  // Ends as the first stop at or beyond t. This works because read_stops keeps the offsets in
  // rising order.
  size_t i = 0;
  while (i < stops.size() && stops[i].offset < t) ++i;
  u8 rgba[4];
  // Before the first stop and after the last the end colours go on unchanged. There must be at
  // least one stop, which read_gradient ensures by returning null otherwise.
  if (i == 0 || i == stops.size()) {
    std::memcpy(rgba, stops[i == 0 ? 0 : stops.size() - 1].rgba, 4);
  } else {
    const GradientStop &a = stops[i - 1], &b = stops[i];
    // With stops at 0.2 and 0.6, a t of 0.3 gives f = 0.25, a quarter of the way to the second
    // colour.
    const double span = b.offset - a.offset, f = span > 0.0 ? (t - a.offset) / span : 1.0;
    for (int c = 0; c < 4; ++c) rgba[c] = channel(a.rgba[c] + (b.rgba[c] - a.rgba[c]) * f);
  }
  std::memcpy(out, rgba, 3);
  // The two alphas multiply: 128 in the stop and 128 in the paint give 64.
  out[3] = channel(rgba[3] * (paint.rgba[3] / 255.0));
}

// The dpi does not matter here, as any positive one gives a known unit a positive size.
bool units_known(std::string_view units) { return pixels_per(trim(units), 96.0) > 0.0; }

// Measures the outlines alone; stroke widths are not added.
Bounds exact_bounds(const Drawing& drawing) {
  Bounds b;
  for (const Path& path : drawing.paths) {
    for (const Subpath& sp : path.subpaths) {
      if (sp.points.empty()) continue;
      include(b, sp.points[0]);
      // i stands on the first control point of a cubic, and the point before it is the end of the
      // last one. The test on i + 2 keeps the reads within the subpath.
      for (size_t i = 1; i + 2 < sp.points.size(); i += 3) {
        const Vec2 p0 = sp.points[i - 1], p1 = sp.points[i], p2 = sp.points[i + 1], p3 = sp.points[i + 2];
        include(b, p3);
        // Room for two turning points of x and two of y.
        double ts[4];
        int n = extremes(p0.x, p1.x, p2.x, p3.x, ts);
        // Written behind the values found for x. The loop then evaluates both coordinates at each
        // parameter, so the point included lies on the curve and does not stretch the box.
        n += extremes(p0.y, p1.y, p2.y, p3.y, ts + n);
        for (int k = 0; k < n; ++k)
          include(b, {cubic_at(p0.x, p1.x, p2.x, p3.x, ts[k]), cubic_at(p0.y, p1.y, p2.y, p3.y, ts[k])});
      }
    }
  }
  return b;
}

}  // namespace vexa::shapes::svg

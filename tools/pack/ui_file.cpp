/*
 * Turns the text of a UI layout into one flat run of bytes. compile_ui_asset parses the text, then
 * a Writer walks the controls depth first: each control appends its name, kind, rectangle and
 * properties, then its children, so a parent comes before what it holds. The first failure ends
 * the walk: its message goes into the caller's string through the reference the Writer keeps, and
 * false travels back up the recursion. The bytes gather in a local buffer that reaches the caller
 * only once the last control has succeeded.
 */
#include "tools/pack/ui_file.h"

#include <cmath>
#include <cstring>

#include "vexa.types.h"
#include "vx.h"

namespace vexa::pack {

namespace {

// Value kinds of properties, written in the field the engine does not read.
enum class Value : uint32_t { number = 1, boolean = 2, string = 3, align = 4, four = 5 };

struct Property {
  const char* kind;
  const char* name;
  Value value;
};

// Looked up by kind and name together, so one name can be allowed for some kinds and refused for
// others. A kind without a row here, such as scroll or list, accepts no properties. The value
// column picks both the check and the encoding in Writer::value.
constexpr Property kProperties[] = {
    {"button", "text", Value::string},        {"button", "font", Value::string},
    {"button", "color", Value::four},         {"button", "align", Value::align},
    {"button", "align_vertical", Value::align}, {"button", "text_size", Value::number},
    {"label", "text", Value::string},         {"label", "font", Value::string},
    {"label", "color", Value::four},          {"label", "align", Value::align},
    {"label", "align_vertical", Value::align}, {"label", "text_size", Value::number},
    {"text", "text", Value::string},          {"text", "font", Value::string},
    {"text", "color", Value::four},           {"text", "align", Value::align},
    {"text", "align_vertical", Value::align}, {"text", "text_size", Value::number},
    {"window", "text", Value::string},        {"window", "bring_to_front", Value::boolean},
    {"window", "closable", Value::boolean},   {"window", "collapsible", Value::boolean},
    {"window", "resizable", Value::boolean},  {"window", "draggable", Value::boolean},
    {"panel", "color", Value::four},          {"check", "checked", Value::boolean},
    {"image", "image", Value::string},        {"image", "material", Value::string},
    {"image", "color", Value::four},          {"image", "uv", Value::four},
    {"image", "angle", Value::number},        {"progress", "progress", Value::number},
    {"slider", "value", Value::number},       {"slider", "min", Value::number},
    {"slider", "max", Value::number},         {"slider", "step", Value::number},
    {"slider", "inverted", Value::boolean},
};

constexpr const char* kKinds[] = {"button", "panel", "window", "scroll", "list",     "check",
                                  "image",  "label", "text",   "progress", "slider", "control"};

// Shifts put the lowest byte first whatever the byte order of the host: 0x01020304 becomes 04 03
// 02 01.
void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}
void put_f32(Bytes& out, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put_u32(out, u);
}
void put_f64(Bytes& out, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) out.push_back((uint8_t)(u >> (8 * i)));
}
// The pad is counted from the string's length. Five bytes get three zeros; eight get none, because
// the outer remainder turns 4 into 0.
void put_string(Bytes& out, std::string_view s) {
  put_u32(out, (uint32_t)s.size());
  out.insert(out.end(), s.begin(), s.end());
  for (size_t i = 0; i < (4 - s.size() % 4) % 4; ++i) out.push_back(0);
}

struct Writer {
  std::string source;
  std::string& error;

  // Returns false in every case, so that a caller can report and leave in one return statement.
  bool fail(const std::string& why) {
    error = source + ": " + why;
    return false;
  }

  // Refuses NaN and the infinities as well as other node types; `out` is set only on success.
  bool finite(const VXNode& n, double& out) {
    if (!n.is_number() || !std::isfinite(n.get_number())) return false;
    out = n.get_number();
    return true;
  }

  // A failure can leave part of a value behind: a list whose third number is bad has already
  // appended two. That is harmless because control then returns without using the buffer.
  bool value(const VXNode& n, Value kind, const std::string& key, Bytes& out) {
    double d;
    switch (kind) {
      case Value::number:
        if (!finite(n, d)) return fail("`" + key + "` is a number");
        put_f64(out, d);
        return true;
      case Value::boolean:
        if (!n.is_boolean()) return fail("`" + key + "` is true or false");
        put_u32(out, n.get_boolean() ? 1 : 0);
        return true;
      case Value::string:
        if (!n.is_string()) return fail("`" + key + "` is a string");
        put_string(out, std::string_view(n.get_string(), n.length));
        return true;
      case Value::align: {
        static const char* const names[] = {"left", "center", "right", "top", "bottom"};
        if (n.is_string())
          for (const char* a : names)
            if (std::strcmp(n.get_string(), a) == 0) {
              put_string(out, a);
              return true;
            }
        return fail("`" + key + "` is one of left, center, right, top, bottom");
      }
      case Value::four:
        if (!n.is_list() || n.size() != 4) return fail("`" + key + "` is a list of four numbers");
        for (uint32_t i = 0; i < 4; ++i) {
          if (!finite(n.child(i), d)) return fail("`" + key + "` is a list of four numbers");
          put_f64(out, d);
        }
        return true;
    }
    return false;
  }

  bool control(const VXNode& n, Bytes& out, int depth) {
    // Bounds the recursion. Top-level controls have depth 0, so 64 levels pass and the 65th is
    // refused.
    if (depth >= 64) return fail("controls are nested too deeply");
    if (!n.is_node()) return fail("a control is a { ... } record");
    const VXNode& name = n.get("name");
    if (!name.is_empty() && !name.is_string()) return fail("`name` is a string");
    const std::string name_text = name.is_string() ? std::string(name.get_string(), name.length) : "";
    const VXNode& kind_node = n.get("kind");
    std::string kind = kind_node.is_string() ? std::string(kind_node.get_string(), kind_node.length) : "";
    // The prefix is nine characters long. Dropping it lets both spellings meet the same
    // comparisons below, and it is put back once when the kind is written.
    if (kind.rfind("vexa: ui/", 0) == 0) kind = kind.substr(9);
    bool known = false;
    for (const char* k : kKinds) known = known || kind == k;
    if (!known) return fail("control `" + name_text + "`: `kind` is not a control kind");
    put_string(out, name_text);
    put_string(out, "vexa: ui/" + kind);
    const VXNode& rect = n.get("rect");
    // The rectangle of a control that gives none.
    double r[4] = {0, 0, 64, 64};
    if (!rect.is_empty()) {
      if (!rect.is_list() || rect.size() != 4) return fail("`rect` is a list of four numbers");
      // Whole numbers within this bound survive the narrowing to float below unchanged, as a float
      // holds integers exactly up to 16777216.
      for (uint32_t i = 0; i < 4; ++i)
        if (!finite(rect.child(i), r[i]) || std::fabs(r[i]) > 1e6) return fail("`rect` is a list of four numbers (at most 1e6 in size)");
    }
    for (double v : r) put_f32(out, (float)v);
    // The property block.
    Bytes props;
    uint32_t count = 0;
    bool ok = true;
    n.each([&](int index, const char* key, int key_length, ID32, const VXNode& v) {
      // The callback returns nothing, so after a failure the remaining keys are passed over here
      // and the first message is kept.
      if (!ok) return;
      const std::string k(key, (size_t)key_length);
      if (k == "name" || k == "kind" || k == "rect" || k == "children") return;
      const Property* p = nullptr;
      for (const Property& q : kProperties)
        if (kind == q.kind && k == q.name) p = &q;
      if (!p) {
        ok = fail("control `" + name_text + "`: a " + kind + " has no property `" + k + "`");
        return;
      }
      (void)index;
      // Only the hash of the key is stored, then the value kind, then the value. For text = "Hi"
      // that is 4 + 4 bytes, a length of 4, two characters and two zeros: 16 bytes.
      put_u32(props, vexa::hash32(k.c_str()));
      put_u32(props, (uint32_t)p->value);
      ok = value(v, p->value, k, props);
      ++count;
    });
    if (!ok) return false;
    put_u32(out, 0);
    put_u32(out, count);
    out.insert(out.end(), props.begin(), props.end());
    const VXNode& children = n.get("children");
    if (!children.is_empty() && !children.is_list()) return fail("`children` is a list of controls");
    // The count stands before the children and their records follow directly, so the tree is
    // rebuilt from counts alone, without offsets.
    put_u32(out, children.size());
    for (uint32_t i = 0; i < children.size(); ++i)
      if (!control(children.child(i), out, depth + 1)) return false;
    return true;
  }
};

}  // namespace

bool compile_ui_asset(std::string_view source_name, std::string_view text, Bytes& out, std::string& error) {
  const std::string source(source_name);
  vexa::VXDocument doc(vexa::hash32(source.c_str()), text.data(), text.size());
  if (!doc.ok()) {
    char line[256];
    // Only the first parse error is reported.
    vexa::vx_format_error(source.c_str(), doc.errors.data[0], line, sizeof line);
    error = line;
    return false;
  }
  Writer w{source, error};
  const VXNode& controls = doc.root.get("controls");
  // A layout without `controls` is refused, while an empty list compiles to the eight-byte mark
  // and a zero count, 12 bytes in all.
  if (!controls.is_list()) return w.fail("`controls` is a list of controls");
  Bytes bytes{'V', 'E', 'X', 'A', 'U', 'I', 'U', 'I'};
  put_u32(bytes, controls.size());
  for (uint32_t i = 0; i < controls.size(); ++i)
    if (!w.control(controls.child(i), bytes, 0)) return false;
  out = std::move(bytes);
  return true;
}

}  // namespace vexa::pack

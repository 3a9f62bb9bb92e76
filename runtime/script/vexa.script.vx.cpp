// vx text and JSON to and from script values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/vexa.script.internal.h"
#include "script/vm/wren_runtime.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vx.h"

namespace vexa::script {

namespace {

// Holds every object the conversion makes until it is done, so that a
// collection during the conversion keeps them.
struct Holder {
  WrenVM* vm;
  int slot;
  std::vector<WrenHandle*>& handles;
  Value hold(Value v) {
    wrenSetSlotValue(vm, slot, v);
    handles.push_back(wrenGetSlotHandle(vm, slot));
    return v;
  }
};

void release_handles(WrenVM* vm, std::vector<WrenHandle*>& handles) {
  for (WrenHandle* h : handles) wrenReleaseHandle(vm, h);
  handles.clear();
}

Value convert(Holder& holder, const VXNode& node) {
  WrenVM* vm = holder.vm;
  switch (node.type) {
    case VXNodeType::node: {
      ObjMap* map = wrenNewMap(vm);
      holder.hold(OBJ_VAL(map));
      for (u32 i = 0; i < node.size(); ++i) {
        int key_length = 0;
        const char* key = node.key_text(i, &key_length);
        const Value key_value = holder.hold(wrenNewStringLength(vm, key, (size_t)key_length));
        const Value value = convert(holder, node.child(i));
        wrenMapSet(vm, map, key_value, value);
      }
      return OBJ_VAL(map);
    }
    case VXNodeType::list: {
      ObjList* list = wrenNewList(vm, node.size());
      holder.hold(OBJ_VAL(list));
      for (u32 i = 0; i < node.size(); ++i) list->elements.data[i] = NULL_VAL;
      for (u32 i = 0; i < node.size(); ++i) list->elements.data[i] = convert(holder, node.child(i));
      if (node.some) return holder.hold(wrenNewOption(vm, OPTION_SOME, OBJ_VAL(list)));
      return OBJ_VAL(list);
    }
    case VXNodeType::value:
      switch (node.value_type) {
        case VXValueType::none:
          return holder.hold(wrenNewOption(vm, OPTION_NONE, NULL_VAL));
        case VXValueType::boolean:
          return BOOL_VAL(node.boolean != 0);
        case VXValueType::number:
          return std::isnan(node.number) ? (Value)(QNAN | TAG_NAN) : OUTSIDE_NUM_VAL(node.number);
        case VXValueType::string:
          return holder.hold(wrenNewStringLength(vm, node.string ? node.string : "", (size_t)node.length));
        default:
          return NULL_VAL;
      }
    default:
      return NULL_VAL;
  }
}

// ---------------------------------------------------------------------------
// Writer.

bool is_option(Value v) { return IS_OPTION(v); }

// The writer recurses once per nested list or map: deeper values are refused
// so that the native stack stays bounded.
constexpr size_t kMaxWriteDepth = 512;

struct VXWriter {
  WrenVM* vm = nullptr;
  std::string out;
  int indent = 2;
  char whitespace = ' ';
  bool json = false;
  int depth = 0;
  const char* error = nullptr;
  std::string error_text;
  // The lists and maps being written, outermost first: a container met again
  // on its own path contains itself and has no finite text.
  std::vector<const Obj*> path;

  // Enters a container; false (and the error set) for a cycle or one level
  // too many. Every successful enter is paired with a leave.
  bool enter(const Obj* container) {
    if (path.size() >= kMaxWriteDepth) {
      error_text = "cannot write lists and maps nested more than " + std::to_string(kMaxWriteDepth) + " deep";
      return fail(error_text.c_str());
    }
    if (std::find(path.begin(), path.end(), container) != path.end())
      return fail("cannot write a list or map that contains itself");
    path.push_back(container);
    return true;
  }
  void leave() { path.pop_back(); }

  void pad() {
    if (depth > 0 && indent > 0) out.append((size_t)depth * (size_t)indent, whitespace);
  }

  bool fail(const char* message) {
    if (!error) error = message;
    return false;
  }

  // JSON has no NaN nor infinities: its mode writes them as null, as other
  // JSON writers do.
  static void number_text(double v, bool json, std::string& s) {
    if (json && !std::isfinite(v)) {
      s += "null";
      return;
    }
    if (std::isnan(v)) {
      s += "nan";
      return;
    }
    if (std::isinf(v)) {
      s += v > 0 ? "infinity" : "-infinity";
      return;
    }
    char buffer[400];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 6);
    std::string text(buffer, r.ptr);
    if (text.find('.') != std::string::npos) {
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
    }
    s += text;
  }

  // Primitive text; false for values without one.
  static bool primitive_text(Value v, bool json, std::string& s) {
    if (IS_NULL(v)) {
      s += json ? "null" : "...";
    } else if (IS_BOOL(v)) {
      s += AS_BOOL(v) ? "true" : "false";
    } else if (IS_NUM(v) || v == (Value)(QNAN | TAG_NAN)) {
      number_text(AS_NUM(v), json, s);
    } else if (IS_STRING(v)) {
      s.append(AS_CSTRING(v), std::strlen(AS_CSTRING(v)));
    } else if (is_option(v) && AS_OPTION(v)->kind == OPTION_NONE) {
      s += "!!!";
    } else {
      return false;
    }
    return true;
  }

  static void json_escape(const char* text, size_t length, std::string& s) {
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = (unsigned char)text[i];
      switch (c) {
        case '\b': s += "\\b"; break;
        case '\t': s += "\\t"; break;
        case '\n': s += "\\n"; break;
        case '\f': s += "\\f"; break;
        case '\r': s += "\\r"; break;
        case '"': s += "\\\""; break;
        case '/': s += "\\/"; break;
        case '\\': s += "\\\\"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char u[8];
            std::snprintf(u, sizeof(u), "\\u%04x", c);
            s += u;
          } else {
            s += (char)c;
          }
      }
    }
  }

  // The valid UTF-8 of a text, for the comment after a List or Map: bytes
  // that are no part of a whole sequence are left out, so that the comment
  // shows an editor only whole characters.
  static void valid_utf8(const std::string& text, std::string& s) {
    size_t at = 0;
    while (at < text.size()) {
      const size_t bad = at + (size_t)vexa::vx_invalid_utf8(text.data() + at, text.size() - at);
      s.append(text, at, bad - at);
      at = bad + 1;
    }
  }

  // A vx string: plain quotes, or the triple-quoted form when the text holds a
  // quote (vx has no escapes). Texts that the triple form cannot carry either
  // are refused rather than written so that they read back differently.
  bool vx_string(const char* text, size_t length, std::string& s) {
    const std::string_view view(text, length);
    if (view.find('"') == std::string_view::npos) {
      s += '"';
      s.append(text, length);
      s += '"';
      return true;
    }
    if (view.find("\"\"\"") != std::string_view::npos || view.back() == '"') {
      error_text = "cannot write a string holding three double quotes in a row, or ending with a double quote, as vx";
      return fail(error_text.c_str());
    }
    s += "\"\"\"";
    s.append(text, length);
    s += "\"\"\"";
    return true;
  }

  // A JSON string, escaped. JSON is UTF-8 and other readers refuse any
  // other bytes, so a text that is not valid UTF-8 is refused (`what` names
  // it in the message: a string or a map key) with its first bad byte.
  bool json_string(const char* text, size_t length, const char* what) {
    const u64 bad = vexa::vx_invalid_utf8(text, length);
    if (bad < length) {
      char detail[64];
      std::snprintf(detail, sizeof detail, " (byte 0x%02X at offset %llu)", (unsigned)(u8)text[bad],
                    (unsigned long long)bad);
      error_text = std::string("cannot write a ") + what + " holding invalid UTF-8 as JSON" + detail;
      return fail(error_text.c_str());
    }
    out += '"';
    json_escape(text, length, out);
    out += '"';
    return true;
  }

  bool write_primitive(Value v) {
    if (IS_STRING(v)) {
      const ObjString* str = AS_STRING(v);
      const size_t length = std::strlen(str->value);
      if (json) return json_string(str->value, length, "string");
      return vx_string(str->value, length, out);
    }
    if (!primitive_text(v, json, out)) return fail("cannot convert other values to vx format! only primitives");
    return true;
  }

  bool write_value(Value v) {
    if (is_option(v)) {
      const ObjOption* option = AS_OPTION(v);
      if (option->kind == OPTION_NONE) {
        out += "!!!";
        return true;
      }
      out += '!';
      v = option->value;
    }
    if (IS_LIST(v) || IS_MAP(v)) {
      if (!enter(AS_OBJ(v))) return false;
      const bool ok = IS_LIST(v) ? write_list(AS_LIST(v)) : write_map(AS_MAP(v), true);
      leave();
      return ok;
    }
    return write_primitive(v);
  }

  bool write_list(ObjList* list) {
    const int count = list->elements.count;
    if (count == 0) {
      out += "[]";
      return true;
    }
    bool numbers = true, bools = true;
    for (int i = 0; i < count; ++i) {
      const Value e = list->elements.data[i];
      if (!IS_NUM(e) && e != (Value)(QNAN | TAG_NAN)) numbers = false;
      if (!IS_BOOL(e)) bools = false;
    }
    if ((count == 16 && numbers) || (count < 5 && (numbers || bools))) {
      out += '[';
      for (int i = 0; i < count; ++i) {
        if (i) out += json ? ", " : " ";
        primitive_text(list->elements.data[i], json, out);
      }
      out += ']';
      return true;
    }
    out += "[\n";
    ++depth;
    for (int i = 0; i < count; ++i) {
      pad();
      if (!write_value(list->elements.data[i])) return false;
      if (json && i + 1 < count) out += ',';
      out += '\n';
    }
    --depth;
    pad();
    out += ']';
    return true;
  }

  static int key_rank(Value k) {
    if (IS_NUM(k)) return 0;
    if (IS_STRING(k)) return 1;
    return 2;
  }

  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // Keys are written bare unless they hold `:` or `=`. A few other keys would
  // read back as something else when bare (empty, blank at either end, a
  // leading character that opens a value, ends a node or starts a comment, a
  // comment after a blank, or a leading U+FEFF, which as the text's first
  // bytes the reader takes for a byte-order mark), so those are quoted too.
  static bool reads_back_bare(const std::string& text) {
    if (text.empty() || is_blank(text.front()) || is_blank(text.back())) return false;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
    if (std::strchr(",}{[", text.front()) || text.compare(0, 2, "//") == 0) return false;
    for (size_t i = 1; i + 2 <= text.size(); ++i)
      if (is_blank(text[i - 1]) && text.compare(i, 2, "//") == 0) return false;
    return true;
  }

  bool write_key(Value key) {
    std::string text;
    if (!primitive_text(key, json, text)) return fail("cannot convert other values to vx format! only primitives");
    if (json) return json_string(text.data(), text.size(), "map key");
    // vx keys have no escapes, and a quote ends a quoted key and is refused
    // in a bare one; the JSON mode escapes it.
    if (text.find('"') != std::string::npos) {
      return fail("cannot write a map key holding a double quote as vx");
    }
    const bool quote = text.find_first_of(":=") != std::string::npos || !reads_back_bare(text);
    if (quote) out += '"';
    out += text;
    if (quote) out += '"';
    return true;
  }

  bool write_map(ObjMap* map, bool braces) {
    const bool empty = map->count == 0;
    if (braces) {
      out += '{';
      if (!empty) out += '\n';
    }
    std::vector<Value> keys;
    keys.reserve(map->count);
    for (uint32_t i = 0; i < map->entryCount; ++i) {
      if (wrenMapEntryPresent(map, i)) keys.push_back(wrenMapEntryKey(map, i));
    }
    std::stable_sort(keys.begin(), keys.end(), [](Value a, Value b) {
      const int ra = key_rank(a), rb = key_rank(b);
      if (ra != rb) return ra < rb;
      if (ra == 0) return AS_NUM(a) < AS_NUM(b);
      if (ra == 1) {
        const ObjString* sa = AS_STRING(a);
        const ObjString* sb = AS_STRING(b);
        const int c = std::memcmp(sa->value, sb->value, std::min(sa->length, sb->length));
        return c != 0 ? c < 0 : sa->length < sb->length;
      }
      return false;
    });
    ++depth;
    for (size_t i = 0; i < keys.size(); ++i) {
      const Value key = keys[i];
      const Value value = wrenMapGet(map, key);
      pad();
      if (!write_key(key)) return false;
      out += json ? " : " : " = ";
      if (!write_value(value)) return false;
      if (json && i + 1 < keys.size()) out += ',';
      if (!json && (IS_LIST(value) || IS_MAP(value))) {
        out += " // ";
        std::string key_text;
        primitive_text(key, false, key_text);
        // The comment runs to the line's end: a line end in the key is
        // shown as a space, so that the next line is still an entry, and
        // only the key's whole UTF-8 characters are shown.
        for (char& c : key_text)
          if (c == '\n' || c == '\r') c = ' ';
        valid_utf8(key_text, out);
      }
      out += '\n';
    }
    --depth;
    if (braces) {
      if (!empty) pad();
      out += '}';
    }
    return true;
  }
};

}  // namespace

Value vx_to_wren(WrenVM* vm, const VXNode& node, std::vector<WrenHandle*>& handles) {
  // One slot above the caller's for making the handles.
  const int slot = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, slot + 1);
  Holder holder{vm, slot, handles};
  return convert(holder, node);
}

const char* vx_token_name(int token) { return vexa::vx_token_name((VXTokenType)token); }

void vx_parse_binding(WrenVM* vm) {
  wrenEnsureSlots(vm, 4);
  const char* source_name = wrenGetSlotType(vm, 1) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 1) : "<vx>";
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "parse_vx expects the vx text as a string");
    return;
  }
  size_t length = 0;
  const char* data = wrenGetSlotBytes(vm, 2, &length);
  if (host().parse_logging) vexa::log::info("vexa / vx / parse / source `{}`\n", source_name);
  const ID32 name = vexa::id32(source_name);
  VXDocument doc = vx_parse(name, data, (u64)length);
  if (doc.ok()) {
    std::vector<WrenHandle*> handles;
    const Value root = vx_to_wren(vm, doc.root, handles);
    doc.release();
    wrenSetSlotValue(vm, 3, root);
    wrenSetSlotNewResult(vm, 0, RESULT_OK, 3);
    release_handles(vm, handles);
    return;
  }
  // Messages name the source by its registry copy; slot 1 is reused below.
  const char* source = vexa::names::get(name);
  wrenSetSlotNewList(vm, 1);
  for (u32 i = 0; i < doc.errors.size; ++i) {
    char message[4096];
    vx_format_error(source ? source : "", doc.errors.data[i], message, sizeof(message));
    wrenSetSlotString(vm, 3, message);
    wrenInsertInList(vm, 1, -1, 3);
  }
  wrenSetSlotNewResult(vm, 0, RESULT_ERR, 1);
}

void vx_stringify_binding(WrenVM* vm) {
  wrenEnsureSlots(vm, 6);
  const Value root = wrenGetSlotValue(vm, 1);
  if (!IS_LIST(root) && !IS_MAP(root)) {
    abort_fiber(vm, "stringify expects a Wren list or a map as a root!");
    return;
  }
  VXWriter writer;
  writer.vm = vm;
  // The indent is clamped to 0 .. 64 blanks per level (NaN gives 0).
  writer.indent = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM
                      ? (int)vexa::clamp_to_integer(wrenGetSlotDouble(vm, 2), 0, 64, 0)
                      : 2;
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_STRING) {
    const char* ws = wrenGetSlotString(vm, 3);
    if (ws[0]) writer.whitespace = ws[0];
  }
  const bool with_root = wrenGetSlotType(vm, 4) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 4);
  writer.json = wrenGetSlotType(vm, 5) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 5);
  bool ok;
  if (IS_MAP(root)) {
    if (!with_root) writer.depth = -1;
    writer.path.push_back(AS_OBJ(root));
    ok = writer.write_map(AS_MAP(root), with_root);
  } else {
    ok = writer.write_value(root);
  }
  if (!ok) {
    abort_fiber(vm, writer.error ? writer.error : "cannot convert the value to vx");
    return;
  }
  wrenSetSlotBytes(vm, 0, writer.out.data(), writer.out.size());
}

}  // namespace vexa::script

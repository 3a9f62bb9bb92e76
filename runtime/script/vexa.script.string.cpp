// `vexa: string`: class Loc, the script face of the localization tables, and
// class Str, text utilities the script core lacks (markup stripping, exact
// fixed-point printing, ASCII case conversion, word wrapping by character
// count). Text arguments are type-tested; a non-String aborts the fiber.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "io/vexa.strings.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"
#include "vexa.localization.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vx/memory.h"

namespace vexa::script {

// The most digits after the point a fixed-point text gets: the longest
// number (309 digits before the point) and its sign stay below 2048
// characters.
inline constexpr int kMaxFixedDigits = 1700;

namespace {

// Length of the UTF-8 sequence led by `lead` (continuation bytes count 1).
size_t sequence_length(unsigned char lead) {
  if ((lead & 0xF8) == 0xF0) return 4;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xE0) == 0xC0) return 2;
  return 1;
}

uint32_t decode(const unsigned char* p, size_t n) {
  switch (n) {
    case 4: return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    default: return p[0];
  }
}

// Whitespace: the six ASCII white-space characters; code points beyond ASCII
// are not breaks.
bool is_space(uint32_t cp) { return cp == ' ' || (cp >= '\t' && cp <= '\r'); }

// --- Str ------------------------------------------------------------------------------

void str_strip_markup(WrenVM* vm) {
  const char* text = nullptr;
  int length = 0;
  if (!string_arg(vm, 1, "Str.strip_markup", text, length)) return;
  // The plain text is never longer than the text: room for it is made here,
  // where a refusal is the script's error rather than the engine's end.
  vx::Array<char> plain(vx::memory::default_allocator());
  if (!vx::array::try_set_capacity(plain, (uint32_t)length + 1)) {
    abort_fiber(vm, "Out of memory.");
    return;
  }
  vexa::strings::strip_markup(text, (uint32_t)length, plain);
  wrenSetSlotBytes(vm, 0, plain.data ? plain.data : "", plain.size);
}

void str_fixed(WrenVM* vm) {
  double value = 0;
  int64_t digits = 0;
  if (!number_arg(vm, 1, "Str.fixed number", value)) return;
  double d = 0;
  if (!number_arg(vm, 2, "Str.fixed digits", d)) return;
  digits = vexa::clamp_to_integer(d, 0, kMaxFixedDigits, 0);
  const std::string text = fixed_text(value, digits);
  wrenSetSlotBytes(vm, 0, text.data(), text.size());
}

void change_case(WrenVM* vm, bool upper) {
  const char* text = nullptr;
  int length = 0;
  if (!string_arg(vm, 1, upper ? "Str.upper" : "Str.lower", text, length)) return;
  std::string out(text, (size_t)length);
  // The walk stops at the first zero byte; the rest is kept as it is.
  size_t i = 0;
  while (i < out.size() && out[i] != '\0') {
    const size_t n = sequence_length((unsigned char)out[i]);
    if (n == 1) {
      char& c = out[i];
      if (upper && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    i += n;
  }
  wrenSetSlotBytes(vm, 0, out.data(), out.size());
}
void str_upper(WrenVM* vm) { change_case(vm, true); }
void str_lower(WrenVM* vm) { change_case(vm, false); }

void str_wrap(WrenVM* vm) {
  const char* text = nullptr;
  int length = 0;
  double w = 0;
  if (!string_arg(vm, 1, "Str.wrap", text, length) || !number_arg(vm, 2, "Str.wrap width", w)) return;
  const std::string out = wrap_text(text, (size_t)length, vexa::clamp_to_integer(w, INT32_MIN, INT32_MAX, 0));
  wrenSetSlotBytes(vm, 0, out.data(), out.size());
}

// --- Loc ------------------------------------------------------------------------------

bool name_arg(WrenVM* vm, int slot, const char* what, ID32& out) {
  const char* text = nullptr;
  int length = 0;
  if (!string_arg(vm, slot, what, text, length)) return false;
  out = vexa::id32(text, (u32)length);
  return true;
}

bool triple(WrenVM* vm, ID32& language, ID32& space, ID32& key) {
  return name_arg(vm, 1, "Loc language", language) && name_arg(vm, 2, "Loc space", space) &&
         name_arg(vm, 3, "Loc key", key);
}

void set_text(WrenVM* vm, const char* text, int length) {
  if (text)
    wrenSetSlotBytes(vm, 0, text, (size_t)length);
  else
    wrenSetSlotNull(vm, 0);
}

void loc_set_primary(WrenVM* vm) {
  ID32 id = 0;
  if (name_arg(vm, 1, "Loc.set_primary", id)) vexa::loc::set_primary(id);
}
void loc_get_primary(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)vexa::loc::get_primary()); }
void loc_set_language(WrenVM* vm) {
  ID32 id = 0;
  if (name_arg(vm, 1, "Loc.set_language", id)) vexa::loc::set_language(id);
}
void loc_get_language(WrenVM* vm) {
  u32 length = 0;
  const char* name = vexa::names::get(vexa::loc::get_language(), &length);
  set_text(vm, name, (int)length);
}
void loc_add_language(WrenVM* vm) {
  ID32 id = 0;
  if (!name_arg(vm, 1, "Loc.add_language", id)) return;
  const char* header = wrenGetSlotType(vm, 2) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 2) : nullptr;
  vexa::loc::add_language(id, header);
}
void loc_add(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  const char* text = nullptr;
  int length = 0;
  if (!triple(vm, language, space, key) || !string_arg(vm, 4, "Loc.add text", text, length)) return;
  vexa::loc::add(language, space, key, text);
}
void loc_add_plural(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  if (!triple(vm, language, space, key) || !list_arg(vm, 4, "Loc.add_plural")) return;
  const int count = wrenGetListCount(vm, 4);
  std::vector<std::string> texts;
  wrenEnsureSlots(vm, 6);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 4, i, 5);
    const char* text = nullptr;
    int length = 0;
    if (!string_arg(vm, 5, "Loc.add_plural form", text, length)) return;
    texts.emplace_back(text, (size_t)length);
  }
  std::vector<const char*> forms;
  for (const std::string& t : texts) forms.push_back(t.c_str());
  vexa::loc::add_plural(language, space, key, forms.data(), (u32)forms.size());
}
void loc_has(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  if (triple(vm, language, space, key)) wrenSetSlotBool(vm, 0, vexa::loc::has(language, space, key));
}
void loc_get3(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  if (!triple(vm, language, space, key)) return;
  int length = 0;
  const char* text = vexa::loc::get(language, space, key, &length);
  set_text(vm, text, length);
}
void loc_get_plural(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  int64_t count = 0;
  if (!triple(vm, language, space, key) || !int_arg(vm, 4, INT32_MIN, INT32_MAX, "Loc.get_plural count", count)) return;
  int length = 0;
  const char* text = vexa::loc::get_plural(language, space, key, (i32)count, &length);
  set_text(vm, text, length);
}
void loc_get2(WrenVM* vm) {
  ID32 space = 0, key = 0;
  if (!name_arg(vm, 1, "Loc space", space) || !name_arg(vm, 2, "Loc key", key)) return;
  int length = 0;
  const char* text = vexa::loc::get(space, key, &length);
  set_text(vm, text, length);
}

constexpr MethodEntry kStr[] = {
    {"strip_markup(_)", str_strip_markup}, {"fixed(_,_)", str_fixed}, {"upper(_)", str_upper},
    {"lower(_)", str_lower},               {"wrap(_,_)", str_wrap},
};

constexpr MethodEntry kLoc[] = {
    {"set_primary(_)", loc_set_primary},
    {"get_primary()", loc_get_primary},
    {"set_language(_)", loc_set_language},
    {"get_language()", loc_get_language},
    {"add_language_(_,_)", loc_add_language},
    {"add(_,_,_,_)", loc_add},
    {"add_plural(_,_,_,_)", loc_add_plural},
    {"has(_,_,_)", loc_has},
    {"get(_,_,_)", loc_get3},
    {"get_plural(_,_,_,_)", loc_get_plural},
    {"get(_,_)", loc_get2},
};

}  // namespace

// The fixed-point text of `value` with `digits` digits after the point: the
// exact decimal expansion rounded at that digit (ties to even on the exact
// value), "Infinity", "-Infinity", "nan" or "nan(snan)". The digit count is
// clipped to [0, kMaxFixedDigits].
std::string fixed_text(double value, int64_t digits) {
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (std::isnan(value)) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    // A signalling NaN has the top bit of its fraction clear.
    return (bits & (1ull << 51)) ? "nan" : "nan(snan)";
  }
  if (digits < 0) digits = 0;
  if (digits > kMaxFixedDigits) digits = kMaxFixedDigits;
  char buffer[2048];
  const auto r = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::fixed, (int)digits);
  if (r.ec != std::errc()) return "nan";
  return std::string(buffer, r.ptr);
}

// Replaces white space by line feeds so that lines hold at most `width` code
// points where the words allow: at each white-space code point, when the
// current line and the next word (up to the next white space or the end) would
// exceed the width, or when the line is already longer than the width. A word
// longer than the width stays whole on its own line.
std::string wrap_text(const char* text, size_t length, int64_t width) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  struct Cp {
    size_t at;
    size_t n;
    uint32_t cp;
  };
  std::vector<Cp> cps;
  for (size_t i = 0; i < length;) {
    size_t n = sequence_length(p[i]);
    if (n > length - i) n = length - i;
    cps.push_back({i, n, decode(p + i, n)});
    i += n;
  }
  std::vector<int64_t> breaks;
  for (size_t k = 0; k < cps.size(); ++k)
    if (is_space(cps[k].cp)) breaks.push_back((int64_t)k);
  if (!cps.empty()) breaks.push_back((int64_t)cps.size() - 1);

  std::string out;
  out.reserve(length);
  int64_t count = 0;
  size_t c = 0;  // index into breaks; breaks.size() when used up
  for (size_t k = 0; k < cps.size(); ++k) {
    const uint32_t cp = cps[k].cp;
    if (cp == '\n') count = 0;
    bool newline = false;
    if (is_space(cp) && c < breaks.size()) {
      ++c;
      if (c < breaks.size()) newline = width < count + (breaks[c] - (int64_t)k);
    }
    if (newline || (is_space(cp) && width < count)) {
      out.push_back('\n');
      count = 0;
    } else {
      out.append(text + cps[k].at, cps[k].n);
      ++count;
    }
  }
  return out;
}

WrenForeignMethodFn bind_string(const char* class_name, const char* signature) {
  if (std::strcmp(class_name, "Str") == 0) return find_method(kStr, (int)(sizeof(kStr) / sizeof(kStr[0])), signature);
  if (std::strcmp(class_name, "Loc") == 0) return find_method(kLoc, (int)(sizeof(kLoc) / sizeof(kLoc[0])), signature);
  return nullptr;
}

}  // namespace vexa::script

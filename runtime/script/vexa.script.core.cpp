// Host tables of the small core modules: `vexa: id` (class ID) and
// `vexa: settings` (class Settings).
#include <cmath>
#include <cstring>
#include <string>

#include "assets/vexa.assets.h"
#include "io/vexa.random.h"
#include "script/vexa.script.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vexa.unique.h"

namespace vexa::script {

namespace {

// A digit's value is its position here: 0-9, then A-Z (10 to 35), then a-z (36 to 61). The array
// also holds a closing zero byte, so the digit loops reduce modulo 62 and not by its size.
constexpr const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

uint32_t random_word() { return vexa::random::next_below(0xFFFFFFFEu); }

// Base 62, most significant digit first.
std::string base62(uint64_t value) {
  std::string s;
  // The body runs once even for 0, which therefore gives "0" and not an empty text. Each digit
  // goes in front of the earlier ones: 125 gives remainder 1, then 2, so the result is "21".
  do {
    s.insert(s.begin(), kAlphabet[value % 62]);
    value /= 62;
  } while (value);
  return s;
}

// The type test comes first because wrenGetSlotDouble may only be called on a Num slot. Anything
// else reads as 0.0 without aborting the fiber, so Settings.set_number("k", "3") stores 0.
double slot_number(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, slot) : 0.0;
}

// A key name from slot 1; null (and the fiber aborted) when it is not a String.
const char* key_name(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "Settings expects the key name as a string");
    return nullptr;
  }
  // The text belongs to the VM, so the bindings hash it or pass it on within the same foreign call
  // and do not keep the pointer.
  return wrenGetSlotString(vm, 1);
}

// --- ID ---------------------------------------------------------------------

void id_unique(WrenVM* vm) {
  uint32_t w = random_word();
  std::string s;
  // Digits are appended least significant first, the reverse of base62: 125 gives "12" here. A
  // 32-bit word needs at most six digits, since 62^6 exceeds 2^32, so the text has one to six
  // characters.
  do {
    s.push_back(kAlphabet[w % 62]);
    w /= 62;
  } while (w);
  wrenSetSlotString(vm, 0, s.c_str());
}

// Lengths are clamped to 0 .. 1,000,000 characters.
void id_unique_n(WrenVM* vm) {
  // An argument that is not a number reads as 0 and gives an empty string.
  const int64_t length = vexa::clamp_to_integer(slot_number(vm, 1), 0, 1000000, 0);
  std::string s;
  s.reserve((size_t)length);
  // One fresh 64-bit draw per character, so the longest request costs a million draws.
  for (int64_t i = 0; i < length; ++i) s.push_back(kAlphabet[vexa::random::next_u64() % 62]);
  wrenSetSlotBytes(vm, 0, s.data(), s.size());
}

// The number is taken as a 32-bit integer, signed or unsigned.
void id_index(WrenVM* vm) {
  int64_t n = 0;
  if (!integer_arg(vm, 1, INT32_MIN, UINT32_MAX, 0, "ID.index", n)) return;
  // The conversion wraps modulo 2^32, so -1 and 4294967295 both become 0xFFFFFFFF and share one
  // ID.
  const uint32_t value = (uint32_t)n;
  // The bytes are laid out low byte first by shifting, so the hash input does not depend on the
  // machine's byte order.
  uint8_t bytes[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
  uint64_t q = hash64(reinterpret_cast<const char*>(bytes), 4);
  // The prefilled zeros keep the text at six characters: when the quotient runs out early, the
  // places to the right stay "0".
  char text[7] = "000000";
  for (int i = 0; i < 6; ++i) {
    text[i] = kAlphabet[q % 62];
    // The trip through double is part of the result. The first quotient can reach about 2.98e17,
    // beyond the 2^53 up to which doubles hold every integer, so it may be rounded and change the
    // later digits. Dropping the casts would give different IDs for the same index.
    q = (uint64_t)(double)(q / 62);
    if (q == 0) break;
  }
  wrenSetSlotString(vm, 0, text);
}

void id_uuid(WrenVM* vm) {
  const uint32_t w1 = random_word(), w2 = random_word(), w3 = random_word(), w4 = random_word();
  char text[40];
  // The masks set the version digit to 4 and the two variant bits to binary 10: w3 = 0xFFFF1234
  // prints as "bfff-1234". The text is 36 characters plus the closing zero, within the 40 bytes.
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%04x%08x", w1, w2 >> 16, (w2 & 0x0FFF) | 0x4000,
                ((w3 >> 16) & 0x3FFF) | 0x8000, w3 & 0xFFFF, w4);
  wrenSetSlotString(vm, 0, text);
}

void id_uuid_base62(WrenVM* vm) {
  const uint32_t w1 = random_word(), w2 = random_word(), w3 = random_word(), w4 = random_word();
  // Same version and variant bits as id_uuid, packed into two 64-bit halves: bits 12 to 15 of the
  // high half hold 4.
  const uint64_t hi = ((uint64_t)w1 << 32) + ((w2 & ~0xF000u) | 0x4000u);
  // Masking w3 to 30 bits leaves bit 62 clear beside the set bit 63. The low half is thus at least
  // 2^63 and always takes 11 digits, while the high half is not padded and may be shorter.
  const uint64_t lo = (1ull << 63) | (((uint64_t)(w3 & 0x3FFFFFFFu) << 32) + w4);
  const std::string text = base62(hi) + "-" + base62(lo);
  wrenSetSlotString(vm, 0, text.c_str());
}

void id_uuid_combine(WrenVM* vm) {
  auto parse = [&](int slot) {
    // An argument that is not a String counts as a value-initialised UUID; the fiber is not
    // aborted.
    if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return vexa::unique::UUID{};
    return vexa::unique::uuid_from_string(wrenGetSlotString(vm, slot));
  };
  const vexa::unique::UUID a = parse(1), b = parse(2);
  // The mix depends on the order of its arguments: (1, 0) ends in hex 7c54 but (0, 1) in 7c16, so
  // swapping the two UUIDs generally gives another result. Sums wrap modulo 2^64.
  auto mix = [](uint64_t x, uint64_t y) { return x ^ ((x << 6) + y + (x >> 2) + 0x9e3779b97f4a7c15ull); };
  const vexa::unique::UUID r{mix(a.first, b.first), mix(a.second, b.second)};
  const auto text = vexa::unique::uuid_to_string(r);
  wrenSetSlotString(vm, 0, text.c_str());
}

// --- Settings -------------------------------------------------------------------

void settings_apply_asset(WrenVM* vm, bool apply) {
  const char* name = key_name(vm);
  if (!name) return;
  const ID32 id = vexa::id32(name);
  // An unknown name is only logged and the script runs on, whereas a name that is not a String
  // aborts the fiber in key_name.
  if (!vexa::assets::has_settings(id)) {
    vexa::log::error("no settings named `{}` (`{}`)\n", name, id);
    return;
  }
  vexa::log::info("vexa / settings / applying `{}` (`{}`)\n", name, id);
  const vexa::assets::AssetBytes bytes = vexa::assets::get_settings(id);
  if (apply) {
    vexa::settings::apply_bytes(id, bytes.bytes, bytes.length);
  } else {
    vexa::settings::unapply_bytes(id, bytes.bytes, bytes.length);
  }
}

void settings_apply(WrenVM* vm) { settings_apply_asset(vm, true); }
void settings_unapply(WrenVM* vm) { settings_apply_asset(vm, false); }

void settings_apply_vx(WrenVM* vm) {
  const char* name = key_name(vm);
  if (!name) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "Settings.apply expects the vx text as a string");
    return;
  }
  size_t length = 0;
  // Read with its byte length, so a zero byte inside the text does not cut it short.
  const char* text = wrenGetSlotBytes(vm, 2, &length);
  vexa::log::info("vexa / settings / applying from vx `{}`\n", name);
  vexa::settings::apply_vx(name, text, (u64)length);
}

void settings_forget(WrenVM* vm) {
  const char* name = key_name(vm);
  if (name) wrenSetSlotBool(vm, 0, vexa::settings::forget(vexa::id32(name)));
}

void settings_has(WrenVM* vm) {
  const char* name = key_name(vm);
  if (name) wrenSetSlotBool(vm, 0, vexa::settings::type_of(vexa::id32(name)) != vexa::settings::kNone);
}

// The default of a float2/3/4 read, from a List in slot 2; false (and the
// fiber aborted) when it is not one or is too short.
bool float_default(WrenVM* vm, int components, double out[4]) {
  // Both tables are indexed by the component count, 2 to 4; entries 0 and 1 only fill the places
  // below.
  static const char* kList[] = {"", "", "float2 expected a list as input", "float3 expected a list as input",
                                "float4 expected a list as input"};
  static const char* kShort[] = {"", "", "float2 arguments require at least 2 elements (x,y)",
                                 "float3 arguments require at least 2 elements (x,y,?z)",
                                 "float4 arguments require at least 4 elements (x,y,z,w)"};
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, kList[components]);
    return false;
  }
  const int count = wrenGetListCount(vm, 2);
  // float3 alone may leave out its last element: [1, 2] reads as (1, 2, 0), the z coming from the
  // zero fill below. Elements beyond the component count are ignored.
  const int required = components == 3 ? 2 : components;
  if (count < required) {
    abort_fiber(vm, kShort[components]);
    return false;
  }
  for (int i = 0; i < 4; ++i) out[i] = 0.0;
  for (int i = 0; i < components && i < count; ++i) {
    // Slot 3 is scratch space here, so the caller must have ensured four slots. An element that is
    // not a number reads as 0.
    wrenGetListElement(vm, 2, i, 3);
    out[i] = slot_number(vm, 3);
  }
  return true;
}

void settings_get(WrenVM* vm) {
  // The call itself fills slots 0 to 2; slot 3 is needed for passing list elements in and out.
  wrenEnsureSlots(vm, 4);
  const char* name = key_name(vm);
  if (!name) return;
  const ID32 key = vexa::id32(name);
  // The stored type picks the branch, not the type of the default: a Bool key read with a numeric
  // default still answers a Bool, the default then counting as false.
  switch (vexa::settings::type_of(key)) {
    case vexa::settings::kBool:
      wrenSetSlotBool(vm, 0, vexa::settings::get_bool(key, wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL &&
                                                                wrenGetSlotBool(vm, 2)));
      return;
    case vexa::settings::kNumber:
      wrenSetSlotDouble(vm, 0, vexa::settings::get_number(key, slot_number(vm, 2)));
      return;
    case vexa::settings::kString: {
      int32_t length = 0;
      const char* text = vexa::settings::get_string(key, nullptr, &length);
      if (text) {
        wrenSetSlotBytes(vm, 0, text, (size_t)length);
      } else {
        wrenSetSlotNull(vm, 0);
      }
      return;
    }
    case vexa::settings::kFloat2:
    case vexa::settings::kFloat3:
    case vexa::settings::kFloat4: {
      // Relies on kFloat2, kFloat3 and kFloat4 being consecutive: kFloat4 gives 2 + 2 = 4
      // components.
      const int components = vexa::settings::type_of(key) - vexa::settings::kFloat2 + 2;
      double d[4];
      // The default is checked although the key exists, so reading a stored float2 with a default
      // that is not a List aborts the fiber.
      if (!float_default(vm, components, d)) return;
      double v[4] = {0, 0, 0, 0};
      if (components == 2) {
        const auto f = vexa::settings::get_float2(key, {d[0], d[1]});
        v[0] = f.x, v[1] = f.y;
      } else if (components == 3) {
        const auto f = vexa::settings::get_float3(key, {d[0], d[1], d[2]});
        v[0] = f.x, v[1] = f.y, v[2] = f.z;
      } else {
        const auto f = vexa::settings::get_float4(key, {d[0], d[1], d[2], d[3]});
        v[0] = f.x, v[1] = f.y, v[2] = f.z, v[3] = f.w;
      }
      wrenSetSlotNewList(vm, 0);
      for (int i = 0; i < components; ++i) {
        wrenSetSlotDouble(vm, 3, v[i]);
        // Index -1 appends, keeping the order x, y, z, w; slot 3 is reused for each element.
        wrenInsertInList(vm, 0, -1, 3);
      }
      return;
    }
    default:
      // No such key: the default itself.
      wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 2));
      return;
  }
}

// 0 means the name was not a String and the fiber is already aborted; the setters then store
// nothing.
ID32 setter_key(WrenVM* vm) {
  const char* name = key_name(vm);
  return name ? hash32(name) : 0;
}

void settings_set_number(WrenVM* vm) {
  if (ID32 key = setter_key(vm)) vexa::settings::set_number(key, slot_number(vm, 2));
}
void settings_set_string(WrenVM* vm) {
  const ID32 key = setter_key(vm);
  if (!key) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "Settings.set_string expects a string value");
    return;
  }
  size_t length = 0;
  const char* text = wrenGetSlotBytes(vm, 2, &length);
  vexa::settings::set_string(key, text, (u32)length);
}
void settings_set_bool(WrenVM* vm) {
  if (ID32 key = setter_key(vm))
    vexa::settings::set_bool(key, wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2));
}
void settings_set_float2(WrenVM* vm) {
  // The components come as separate arguments from slot 2 on, unlike settings_get, which takes and
  // returns a List.
  if (ID32 key = setter_key(vm)) vexa::settings::set_float2(key, slot_number(vm, 2), slot_number(vm, 3));
}
void settings_set_float3(WrenVM* vm) {
  if (ID32 key = setter_key(vm))
    vexa::settings::set_float3(key, slot_number(vm, 2), slot_number(vm, 3), slot_number(vm, 4));
}
void settings_set_float4(WrenVM* vm) {
  if (ID32 key = setter_key(vm))
    vexa::settings::set_float4(key, slot_number(vm, 2), slot_number(vm, 3), slot_number(vm, 4),
                               slot_number(vm, 5));
}

}  // namespace

// Signatures carry one underscore per argument, so overloads such as unique() and unique(_) reach
// different functions. The comparison is exact, and an unlisted signature gives null.
WrenForeignMethodFn bind_id(const char* s) {
  if (is(s, "unique()")) return id_unique;
  if (is(s, "unique(_)")) return id_unique_n;
  if (is(s, "index(_)")) return id_index;
  if (is(s, "uuid()")) return id_uuid;
  if (is(s, "uuid_base62()")) return id_uuid_base62;
  if (is(s, "uuid_combine(_,_)")) return id_uuid_combine;
  return nullptr;
}

WrenForeignMethodFn bind_settings(const char* s) {
  if (is(s, "apply(_)")) return settings_apply;
  // The two-argument form applies vx text handed over by the script; the one-argument form looks
  // up a settings asset by name.
  if (is(s, "apply(_,_)")) return settings_apply_vx;
  if (is(s, "unapply(_)")) return settings_unapply;
  if (is(s, "forget(_)")) return settings_forget;
  if (is(s, "has(_)")) return settings_has;
  if (is(s, "get(_,_)")) return settings_get;
  if (is(s, "set_number(_,_)")) return settings_set_number;
  if (is(s, "set_string(_,_,_)")) return settings_set_string;
  if (is(s, "set_bool(_,_)")) return settings_set_bool;
  if (is(s, "set_float2(_,_,_)")) return settings_set_float2;
  if (is(s, "set_float3(_,_,_,_)")) return settings_set_float3;
  if (is(s, "set_float4(_,_,_,_,_)")) return settings_set_float4;
  return nullptr;
}

}  // namespace vexa::script

// The physics asset compiler: a `vx` text of body or collider settings into
// the settings item the physics modules read.

#include "tools/pack/physics_assets.h"

#include <cstring>

#include "tools/pack/settings_item.h"
#include "vx.h"

namespace vexa::pack {

namespace {

// Decides how compile_physics_asset checks a value and which writer call stores it.
enum class Kind { number, boolean, triple, mode };

struct Key {
  const char* name;
  Kind kind;
};

// Names stand here without the `body.` prefix, which is added when the item is written. The order
// has no effect, since the lookup scans the whole table. A new setting of an existing kind needs
// only a row here.
constexpr Key kBodyKeys[] = {
    {"friction", Kind::number},         {"friction_rolling", Kind::number},
    {"bounciness", Kind::number},       {"linear_damping", Kind::number},
    {"angular_damping", Kind::number},  {"sleep_threshold_linear", Kind::number},
    {"sleep_threshold_angular", Kind::number}, {"ccd_threshold", Kind::number},
    {"ccd_radius", Kind::number},       {"linear_factor", Kind::triple},
    {"angular_factor", Kind::triple},   {"allow_rotation", Kind::boolean},
    {"allow_sleep", Kind::boolean},
};
constexpr Key kColliderKeys[] = {
    {"friction", Kind::number},      {"friction_rolling", Kind::number}, {"bounciness", Kind::number},
    {"friction_mode", Kind::mode},   {"bounciness_mode", Kind::mode},
};

bool is_mode(const std::string& s) {
  return s == "average" || s == "minimum" || s == "multiply" || s == "maximum";
}

}  // namespace

// Parses the text, picks the table for its node and checks each entry against it while the writer
// collects them. `out` is assigned at the very end, so a failure leaves it as it was.
bool compile_physics_asset(std::string_view source_name, std::string_view text, Bytes& out, std::string& error) {
  const std::string where(source_name);
  VXDocument doc = vx_parse(hash32(source_name), text.data(), text.size());
  if (!doc.ok()) {
    char line[512];
    vx_format_error(where.c_str(), doc.errors.data[0], line, sizeof line);
    error = line;
    return false;
  }
  const VXNode& root = doc.root;
  const bool body = root.is_node() && root.get("body").is_node();
  const bool collider = root.is_node() && root.get("collider").is_node();
  // Equal means both nodes are present or neither is, and both cases are refused. A root that is
  // not a node makes both false.
  if (body == collider) {
    error = where + ": a physics asset holds one node, `body = { ... }` or `collider = { ... }`";
    return false;
  }
  const char* prefix = body ? "body." : "collider.";
  const Key* keys = body ? kBodyKeys : kColliderKeys;
  const size_t key_count = body ? std::size(kBodyKeys) : std::size(kColliderKeys);
  SettingsItemWriter w;
  bool ok = true;
  // The callback has no way to stop the walk, so once an entry has failed the rest return at once
  // and the first error stands. The key comes with a length, which is used to build the string.
  root.get(body ? "body" : "collider").each([&](int, const char* k, int n, ID32, const VXNode& value) {
    if (!ok) return;
    const std::string name(k, (size_t)n);
    const Key* key = nullptr;
    for (size_t i = 0; i < key_count; ++i)
      if (name == keys[i].name) key = &keys[i];
    const std::string full = prefix + name;
    auto fail = [&](const std::string& why) {
      error = where + ": `" + full + "` " + why;
      ok = false;
    };
    if (!key) return fail("is not a physics setting");
    switch (key->kind) {
      case Kind::number:
        if (!value.is_number()) return fail("needs a number");
        w.add_number(full, value.get_number());
        return;
      case Kind::boolean:
        if (!value.is_boolean()) return fail("needs true or false");
        w.add_bool(full, value.get_boolean());
        return;
      case Kind::triple: {
        double v[3] = {0, 0, 0};
        int count = 0;
        bool numbers = value.is_list();
        if (numbers)
          value.each([&](int i, const VXNode& x) {
            // The index test keeps a longer list from writing past `v`. [1, 1, 0] ends with count
            // 3. [1, 1] stops at 2 and a fourth element clears `numbers`, so both of these are
            // refused.
            if (!x.is_number() || i >= 3) numbers = false;
            else v[i] = x.get_number(), ++count;
          });
        if (!numbers || count != 3) return fail("needs a list of three numbers");
        w.add_float3(full, v[0], v[1], v[2]);
        return;
      }
      case Kind::mode: {
        const std::string mode = value.is_string() ? value.get_string() : "";
        if (!is_mode(mode)) return fail("needs \"average\", \"minimum\", \"multiply\" or \"maximum\"");
        w.add_string(full, mode);
        return;
      }
    }
  });
  if (!ok) return false;
  out = w.finish();
  return true;
}

}  // namespace vexa::pack

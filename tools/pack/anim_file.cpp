/*
 * Turns an animation's `vx` text into an AnimText, and lays an AnimText out as the binary record.
 * anim_from_text parses the text, reads the root fields, then hands each track node to one Reader,
 * which fills an AnimTrackText and packs the fields of its type into a byte payload. A refusal
 * travels back as false through the calls, while the Reader keeps the first message in the
 * caller's error string. write_anim checks nothing itself, so time order, finite numbers and the
 * track limit hold in its output only as far as the AnimText given to it keeps them.
 */
#include "tools/pack/anim_file.h"

#include <cmath>
#include <cstdio>

#include "vexa.types.h"
#include "vx.h"

namespace vexa::pack {

// The order and width of these writes are the format, so a change here needs the same change in
// whatever reads the record. The header takes 28 bytes, a track's fixed part 32, a key 36 and an
// event 12. A track with two keys, one event and a 12-byte payload therefore takes 32 + 4 + 72 + 4
// + 12 + 4 + 12 = 140 bytes.
Bytes write_anim(const AnimText& a) {
  ByteWriter w;
  w.raw("VEXAANIM");
  w.u32(a.id);
  w.f32(a.spare);
  w.f32(a.rate);
  w.i32(a.play_count);
  w.i32((int32_t)a.tracks.size());
  for (const AnimTrackText& t : a.tracks) {
    w.u32(t.type);
    w.u32(t.id);
    w.u8(t.interp);
    // Fills the one-byte interpolation up to four bytes; the same is done after a key's
    // interpolation.
    w.u8(0), w.u8(0), w.u8(0);
    w.u32(t.tick);
    w.f64(t.from);
    w.f64(t.to);
    w.i32((int32_t)t.keys.size());
    for (const AnimKeyText& k : t.keys) {
      w.f64(k.time);
      w.f64(k.value);
      w.f32(k.in_angle);
      w.f32(k.in_weight);
      w.f32(k.out_angle);
      w.f32(k.out_weight);
      w.u8(k.interp);
      w.u8(0), w.u8(0), w.u8(0);
    }
    w.i32((int32_t)t.events.size());
    for (const AnimEventText& e : t.events) {
      w.f64(e.time);
      w.u32(e.id);
    }
    // The count is in bytes, not in words: a material track's three words are written as 12.
    w.i32((int32_t)t.payload.size());
    w.raw(t.payload);
  }
  return w.bytes;
}

namespace {

using vexa::VXNode;

// Holds references to the file name, the error string and the document, so all three must outlive
// it. Its parsing methods return false once something is refused and may leave their output partly
// filled by then, so callers must stop and drop that output.
struct Reader {
  const std::string& file;
  std::string& error;
  const vexa::VXDocument& doc;
  bool ok = true;

  // Returns false in every case, so that a caller can write `return fail(...)`. Only the first
  // message is stored: a later failure on the way out cannot replace the one that names the cause.
  bool fail(const std::string& message) {
    if (ok) error = file + ": " + message;
    ok = false;
    return false;
  }
  bool fail_at(int line, const std::string& message) { return fail("line " + std::to_string(line) + ": " + message); }

  // The line of element `index` of the list under `key` in `node`, read from
  // the text's syntax nodes from the key on (0 when it is not found there).
  int element_line(const VXNode& node, const char* key, uint32_t index) const {
    const char* at = nullptr;
    const vexa::ID32 hash = vexa::hash32(key);
    for (uint32_t i = 0; i < node.size(); ++i) {
      int length = 0;
      const char* k = node.key_text(i, &length);
      // The scan goes on after a match, so a key written twice gives its later place.
      if (node.key_hash(i) == hash) at = k;
    }
    // The search below needs an offset into the text, which only a key pointing inside that text
    // can give.
    if (!at || !doc.text || at < doc.text || at >= doc.text + doc.end) return 0;
    const int64_t offset = at - doc.text;
    const vx::Array<vexa::VXASTNode>& tokens = doc.syntax();
    uint32_t t = 0;
    while (t < tokens.size && tokens[t].offset + tokens[t].length <= offset) ++t;
    // Past the key to the list's `[`; then each element begins at depth 1.
    while (t < tokens.size && !(tokens[t].type == vexa::VXASTNodeType::list_pin &&
                                tokens[t].token == vexa::VXTokenType::open_list))
      ++t;
    // Elements are counted only at depth 1, where an opening bracket or a plain value starts one.
    // For `keys = [ [0 0] [1 10] ]` and index 1, the outer `[` raises the depth to 1, the first
    // `[` is element 0, its two values at depth 2 are passed over, its `]` returns to depth 1, and
    // the next `[` is element 1, whose line is returned.
    int depth = 0;
    uint32_t element = 0;
    for (; t < tokens.size; ++t) {
      const vexa::VXASTNode& n = tokens[t];
      const bool pin = n.type == vexa::VXASTNodeType::list_pin || n.type == vexa::VXASTNodeType::node_pin;
      const bool opens = pin && (n.token == vexa::VXTokenType::open_list || n.token == vexa::VXTokenType::open_node);
      if (pin && !opens) {
        // Back at depth 0 the list has closed before the element was reached.
        if (--depth == 0) return 0;
        continue;
      }
      if (depth == 1 && (opens || n.type == vexa::VXASTNodeType::value) && element++ == index) return (int)n.line;
      if (opens) ++depth;
    }
    return 0;
  }

  // Six significant digits at most, without trailing zeros: 0.5 gives "0.5" and 2 gives "2".
  static std::string seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", t);
    return text;
  }

  // Refusing NaN here matters to the time-order checks in track(): a comparison with NaN is false,
  // so such a time would pass as ordered.
  bool number(const VXNode& n, const std::string& what, double& out) {
    if (!n.is_number() || !std::isfinite(n.get_number())) return fail(what + " must be a finite number");
    out = n.get_number();
    return true;
  }
  // A name (hashed) or a number (taken as the id itself).
  bool id(const VXNode& n, const std::string& what, uint32_t& out) {
    if (n.is_string()) {
      out = vexa::hash32(n.get_string());
      return true;
    }
    // The range and the floor test come before the cast, so the conversion to 32 bits is exact:
    // 4294967295 is accepted, while -1, 1.5 and 4294967296 are refused.
    if (n.is_number() && n.get_number() >= 0 && n.get_number() <= 4294967295.0 &&
        n.get_number() == std::floor(n.get_number())) {
      out = (uint32_t)n.get_number();
      return true;
    }
    return fail(what + " must be a name or a whole number");
  }
  // Gives the number stored in the record, so these values are part of the format. `inherit` is 0,
  // which is also what a key or track has when its text gives no interpolation.
  bool interp(const VXNode& n, uint8_t& out) {
    if (!n.is_string()) return fail("an interpolation must be one of inherit, curve, linear, step");
    const std::string s = n.get_string();
    if (s == "inherit") out = 0;
    else if (s == "curve") out = 1;
    else if (s == "linear") out = 2;
    else if (s == "step") out = 3;
    else return fail("unknown interpolation `" + s + "`");
    return true;
  }
  // Both numbers are read before either output is written, so a refused pair leaves `a` and `b` as
  // they were.
  bool pair(const VXNode& n, const std::string& what, float& a, float& b) {
    double x = 0, y = 0;
    if (!n.is_list() || n.size() != 2) return fail(what + " must be a list of two numbers");
    if (!number(n.child(0), what, x) || !number(n.child(1), what, y)) return false;
    a = (float)x, b = (float)y;
    return true;
  }

  // Accepts the short list form or the node form. The list has no place for tangents, so their
  // angles and weights stay 0; a key that needs them must be written as a node.
  bool key(const VXNode& n, AnimKeyText& k) {
    if (n.is_list()) {
      if (n.size() < 2 || n.size() > 3) return fail("a key is [time value] or [time value interpolation]");
      // The size test guards child(2): [1 10] stops after the value, and [1 10 "step"] also sets
      // the interpolation to 3.
      return number(n.child(0), "a key's time", k.time) && number(n.child(1), "a key's value", k.value) &&
             (n.size() < 3 || interp(n.child(2), k.interp));
    }
    if (!n.is_node()) return fail("a key is a list or a node");
    // Time and value are required in a node, while the tangents and the interpolation are read
    // only when present.
    if (!number(n.get("time"), "a key's time", k.time) || !number(n.get("value"), "a key's value", k.value))
      return false;
    if (!n.get("in").is_empty() && !pair(n.get("in"), "a key's `in` tangent", k.in_angle, k.in_weight)) return false;
    if (!n.get("out").is_empty() && !pair(n.get("out"), "a key's `out` tangent", k.out_angle, k.out_weight))
      return false;
    return n.get("interp").is_empty() || interp(n.get("interp"), k.interp);
  }

  // Appends the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
  void u32w(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
  }
  void f32w(Bytes& b, float v) {
    uint32_t u;
    static_assert(sizeof u == sizeof v);
    // Copies the bit pattern; a cast would convert the number to an integer instead.
    __builtin_memcpy(&u, &v, 4);
    u32w(b, u);
  }
  void f64w(Bytes& b, double v) {
    uint64_t u;
    __builtin_memcpy(&u, &v, 8);
    // The low half goes first, which keeps all eight bytes in little-endian order.
    u32w(b, (uint32_t)u), u32w(b, (uint32_t)(u >> 32));
  }

  // Three required ids make a 12-byte payload, in the order material, input, channel.
  bool material_payload(const VXNode& n, Bytes& p) {
    uint32_t material = 0, input = 0, channel = 0;
    if (!id(n.get("material"), "a material track's `material`", material) ||
        !id(n.get("input"), "a material track's `input`", input) ||
        !id(n.get("channel"), "a material track's `channel`", channel))
      return false;
    u32w(p, material), u32w(p, input), u32w(p, channel);
    return true;
  }

  // Packs a source word (1 for a grid, 2 for images), the input and the material, then the grid's
  // two floats or the counted image ids, then the counted frames. A grid with one frame takes 12 +
  // 8 + 4 + 16 = 40 bytes. The optional material is written as 0 when absent, so the words after
  // it keep their places.
  bool sprite_payload(const VXNode& n, Bytes& p) {
    uint32_t input = 0, material = 0;
    if (!id(n.get("input"), "a sprite track's `input`", input)) return false;
    if (!n.get("material").is_empty() && !id(n.get("material"), "a sprite track's `material`", material)) return false;
    const VXNode& grid = n.get("grid");
    const VXNode& images = n.get("images");
    // The two tests are equal both when neither source is given and when both are, so one
    // comparison refuses the two cases.
    if (grid.is_empty() == images.is_empty()) return fail("a sprite track has either `grid` or `images`");
    u32w(p, grid.is_empty() ? 2 : 1), u32w(p, input), u32w(p, material);
    if (!grid.is_empty()) {
      float columns = 0, rows = 0;
      if (!pair(grid, "a sprite track's `grid`", columns, rows)) return false;
      if (!(columns >= 1 && rows >= 1)) return fail("a sprite track's `grid` needs at least one column and row");
      f32w(p, columns), f32w(p, rows);
    } else {
      if (!images.is_list()) return fail("a sprite track's `images` is a list of image names");
      u32w(p, images.size());
      for (uint32_t i = 0; i < images.size(); ++i) {
        uint32_t image = 0;
        if (!id(images.child(i), "an image", image)) return false;
        u32w(p, image);
      }
    }
    const VXNode& frames = n.get("frames");
    if (!frames.is_list()) return fail("a sprite track's `frames` is a list of [from to seconds]");
    u32w(p, frames.size());
    for (uint32_t i = 0; i < frames.size(); ++i) {
      const VXNode& f = frames.child(i);
      double from = 0, to = 0, seconds = 0;
      if (!f.is_list() || f.size() != 3) return fail("a frame is [from to seconds]");
      if (!number(f.child(0), "a frame's `from`", from) || !number(f.child(1), "a frame's `to`", to) ||
          !number(f.child(2), "a frame's seconds", seconds))
        return false;
      // The bound keeps the casts to int32_t below within range, where an outside value would be
      // undefined.
      if (from != std::floor(from) || to != std::floor(to) || std::fabs(from) > 1e9 || std::fabs(to) > 1e9)
        return fail("a frame's `from` and `to` are whole numbers");
      if (!(seconds > 0)) return fail("a frame lasts more than 0 seconds");
      // Passing through int32_t keeps a negative number as two's complement: -1 is written as FF
      // FF FF FF.
      u32w(p, (uint32_t)(int32_t)from), u32w(p, (uint32_t)(int32_t)to), f64w(p, seconds);
    }
    return true;
  }

  // The moved entity's UUID text (36 bytes; zeros: the animated entity),
  // the channel and the mode.
  bool transform_payload(const VXNode& n, Bytes& p) {
    // Builds the default target: 36 characters of `0` with dashes at the places where UUID text
    // has them.
    std::string target(36, '0');
    target[8] = target[13] = target[18] = target[23] = '-';
    const VXNode& t = n.get("target");
    if (!t.is_empty()) {
      if (!t.is_string() || std::string(t.get_string()).size() != 36)
        return fail("a transform track's `target` is an entity's 36-character UUID text");
      target = t.get_string();
    }
    const VXNode& channel = n.get("channel");
    static const char* const channels[] = {"position.x", "position.y", "position.z", "rotation.x", "rotation.y",
                                           "rotation.z", "scale.x",    "scale.y",    "scale.z"};
    bool known = false;
    for (const char* c : channels) known = known || (channel.is_string() && std::string(channel.get_string()) == c);
    if (!known) return fail("a transform track's `channel` is one of position.x/y/z, rotation.x/y/z, scale.x/y/z");
    const VXNode& mode = n.get("mode");
    // A missing mode means absolute, but one that is present and not a string becomes the empty
    // string, which the next test refuses.
    const std::string m = mode.is_string() ? mode.get_string() : (mode.is_empty() ? "absolute" : "");
    if (m != "absolute" && m != "additive") return fail("a transform track's `mode` is absolute or additive");
    // Nothing is appended until target, channel and mode have been accepted. The payload is 44
    // bytes: the 36 characters without a terminator, then two hashes.
    p.insert(p.end(), target.begin(), target.end());
    u32w(p, vexa::hash32(channel.get_string())), u32w(p, vexa::hash32(m.c_str()));
    return true;
  }

  // Track `index` of the text; `where` names it in messages.
  bool track(const VXNode& n, uint32_t index, AnimTrackText& t) {
    const std::string where = "track " + std::to_string(index);
    if (!n.is_node()) return fail("a track is a node");
    const VXNode& type = n.get("type");
    // `kind` keeps the short name, because it also selects the payload builder at the end. A type
    // given as a full name or a number matches none of the short names and is turned into an id as
    // it stands, so its payload can come only from the `payload` field.
    std::string kind = type.is_string() ? type.get_string() : "";
    if (kind == "material") t.type = vexa::hash32("vexa: anim/material");
    else if (kind == "sprite") t.type = vexa::hash32("vexa: anim/sprite");
    else if (kind == "sprite.value") t.type = 0x2a7d62b1;
    else if (kind == "transform") t.type = vexa::hash32("vexa: anim/transform");
    else if (!id(type, "a track's `type`", t.type)) return false;
    if (!id(n.get("id"), "a track's `id`", t.id)) return false;
    if (!n.get("interp").is_empty() && !interp(n.get("interp"), t.interp)) return false;
    const VXNode& tick = n.get("tick");
    if (!tick.is_empty()) {
      if (!tick.is_boolean()) return fail("a track's `tick` is true or false");
      t.tick = tick.get_boolean() ? 1 : 0;
    }
    const VXNode& range = n.get("range");
    if (!range.is_empty()) {
      if (!range.is_list() || range.size() != 2) return fail("a track's `range` is [from to]");
      if (!number(range.child(0), "a range's `from`", t.from) || !number(range.child(1), "a range's `to`", t.to))
        return false;
    }
    // Keys and events are sampled in the order given, which must be their
    // time order: one earlier than the one before it is refused, naming its
    // line (equal times are kept: a jump at one instant).
    const VXNode& keys = n.get("keys");
    if (!keys.is_empty() && !keys.is_list()) return fail("a track's `keys` is a list");
    for (uint32_t i = 0; i < keys.size(); ++i) {
      AnimKeyText k;
      if (!key(keys.child(i), k)) return false;
      // Only a strictly earlier time is refused: times 0 1 1 pass, while 0 2 1 stop at key 2,
      // counted from 0. Testing `i` first keeps back() off an empty vector.
      if (i > 0 && k.time < t.keys.back().time)
        return fail_at(element_line(n, "keys", i),
                       where + ", field `keys`: key " + std::to_string(i) + " at time " + seconds(k.time) +
                           " comes after a key at time " + seconds(t.keys.back().time) +
                           "; keys come in ascending time");
      t.keys.push_back(k);
    }
    const VXNode& events = n.get("events");
    if (!events.is_empty() && !events.is_list()) return fail("a track's `events` is a list");
    for (uint32_t i = 0; i < events.size(); ++i) {
      const VXNode& e = events.child(i);
      AnimEventText ev;
      if (!e.is_list() || e.size() != 2) return fail("an event is [time name]");
      if (!number(e.child(0), "an event's time", ev.time) || !id(e.child(1), "an event's name", ev.id)) return false;
      // This also refuses an event whose name is given as the number 0.
      if (ev.id == 0) return fail("an event's name may not hash to 0");
      if (i > 0 && ev.time < t.events.back().time)
        return fail_at(element_line(n, "events", i),
                       where + ", field `events`: event " + std::to_string(i) + " at time " + seconds(ev.time) +
                           " comes after an event at time " + seconds(t.events.back().time) +
                           "; events come in ascending time");
      t.events.push_back(ev);
    }
    const VXNode& payload = n.get("payload");
    // A written-out payload takes precedence: the type's own fields are then not read, even for
    // the short type names. Each element adds four bytes.
    if (!payload.is_empty()) {
      if (!payload.is_list()) return fail("a track's `payload` is a list of words");
      for (uint32_t i = 0; i < payload.size(); ++i) {
        uint32_t word = 0;
        if (!id(payload.child(i), "a payload word", word)) return false;
        u32w(t.payload, word);
      }
      return true;
    }
    if (kind == "material") return material_payload(n, t.payload);
    if (kind == "sprite") return sprite_payload(n, t.payload);
    if (kind == "transform") return transform_payload(n, t.payload);
    if (kind == "sprite.value") {
      uint32_t channel = 0;
      if (!id(n.get("channel"), "a sprite value track's `channel`", channel)) return false;
      u32w(t.payload, channel);
    }
    return true;
  }
};

}  // namespace

// `out` is reset first, so nothing from an earlier read remains, and `spare` keeps its default
// since the text has no field for it. After a refusal `out` may hold the fields and tracks read up
// to then.
bool anim_from_text(const std::string& file, uint32_t id, const Bytes& text, AnimText& out, std::string& error) {
  out = AnimText{};
  out.id = id;
  vexa::VXDocument doc(vexa::hash32(file.c_str()), (const char*)text.data(), text.size());
  if (!doc.ok()) {
    char line[256];
    vexa::vx_format_error(file.c_str(), doc.errors.data[0], line, sizeof line);
    error = line;
    return false;
  }
  Reader r{file, error, doc};
  const VXNode& root = doc.root;
  double rate = 1, play_count = 1;
  if (!root.get("rate").is_empty() && !r.number(root.get("rate"), "`rate`", rate)) return false;
  if (!root.get("play_count").is_empty() && !r.number(root.get("play_count"), "`play_count`", play_count)) return false;
  // Both tests must pass before the cast to int32_t below: 2.5 has a fraction, and a larger
  // magnitude would not fit.
  if (play_count != std::floor(play_count) || std::fabs(play_count) > 2147483647.0)
    return r.fail("`play_count` is a whole number");
  out.rate = (float)rate;
  out.play_count = (int32_t)play_count;
  const VXNode& tracks = root.get("tracks");
  // A missing `tracks` is refused as well, but an empty list is accepted and gives an animation
  // without tracks.
  if (!tracks.is_list()) return r.fail("`tracks` is a list of tracks");
  if (tracks.size() > 16) return r.fail("an animation has at most 16 tracks");
  for (uint32_t i = 0; i < tracks.size(); ++i) {
    AnimTrackText t;
    // A track is filled in a local and added only when it was read whole, so `out.tracks` never
    // holds half of one.
    if (!r.track(tracks.child(i), i, t)) return false;
    out.tracks.push_back(std::move(t));
  }
  return true;
}

}  // namespace vexa::pack

/*
 * Turns two kinds of authored map text into one TileMapText and writes that structure as a binary
 * record. Each read function builds a short-lived reader whose run() parses the text, checks it
 * and appends sources, visuals and tiles to the caller's `out`; the writer then needs only that
 * structure, whichever reader filled it. Order matters in both readers: the Tiled one loads its
 * tilesets before any layer, and the vx one its visuals before any tile or layer, because placing
 * a tile looks these up. Names become ids through hash32, which is how tiles, visuals and sources
 * refer to one another. A refusal sets `error` and ends the read with false.
 */
#include "tools/pack/tile_maps.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "vexa.number.h"
#include "vexa.types.h"
#include "vx.h"

namespace vexa::pack {

namespace {

// Gid bits of Tiled: mirrored horizontally, vertically, across the diagonal,
// and (hexagonal maps) turned by 120 degrees.
constexpr uint32_t kFlipX = 0x80000000u, kFlipY = 0x40000000u, kFlipDiagonal = 0x20000000u, kHexTurn = 0x10000000u;

// A linear search in which the first value with the key wins if there are several. The pointer
// leads into `v.values`, so it holds only while that vector is left unchanged.
const TileValueText* find_value(const TileVisualText& v, uint32_t key) {
  for (const TileValueText& t : v.values)
    if (t.key == key) return &t;
  return nullptr;
}

// The type byte decides the layout of what follows it, so a new type needs both a case here and a
// number the reader of the record agrees on. Seven zero bytes separate the type from its payload.
// A type with no case writes this header and no payload.
void write_value(ByteWriter& w, const TileValueText& v) {
  w.u32(v.key);
  w.u8(v.type);
  for (int i = 0; i < 7; ++i) w.u8(0);
  switch (v.type) {
    case 1: w.u32(v.boolean ? 1 : 0); break;
    case 2: w.f32((float)v.number); break;
    case 3:
      // The length goes first because the text has no end mark of its own; the padding is worked
      // out from that same length and is not counted in it.
      w.u32((uint32_t)v.text.size());
      w.raw(v.text);
      write_pad(w, v.text.size());
      break;
    case 4: w.u32(v.id); break;
    case 6: w.f32(v.floats[0]), w.f32(v.floats[1]); break;
    case 7: for (int i = 0; i < 3; ++i) w.f32(v.floats[i]); break;
    case 8: for (int i = 0; i < 4; ++i) w.f32(v.floats[i]); break;
    default: break;
  }
}

std::string key_of(const char* key, int length) { return std::string(key, (size_t)length); }

bool whole(const VXNode& n, int64_t lo, int64_t hi, int64_t& out) {
  return n.is_number() && to_integer(n.get_number(), lo, hi, out) == IntegerCheck::ok &&
         (double)out == n.get_number();
}

double number_or(const VXNode& n, double fallback) { return n.is_number() ? n.get_number() : fallback; }

std::string string_or(const VXNode& n, const char* fallback) { return n.is_string() ? n.get_string() : fallback; }

// A list of exactly `count` numbers.
bool floats(const VXNode& n, int count, float* out) {
  // The count is checked before any child is read. When a later element is not a number, the ones
  // before it are already in `out`, so a caller must treat `out` as spoiled after false; the
  // callers here give up the whole read.
  if (!n.is_list() || (int)n.size() != count) return false;
  for (int i = 0; i < count; ++i) {
    if (!n.child((uint32_t)i).is_number()) return false;
    out[i] = (float)n.child((uint32_t)i).get_number();
  }
  return true;
}

// "#rrggbb" or "#aarrggbb" (Tiled's colour texts) into r, g, b, a.
bool parse_color(const std::string& text, float out[4]) {
  // The `#` is optional. Checking the length and each digit first means std::stoul can neither
  // throw nor overflow, as eight hex digits fit 32 bits.
  std::string hex = text.size() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6 && hex.size() != 8) return false;
  for (char c : hex)
    if (!std::isxdigit((unsigned char)c)) return false;
  const uint32_t v = (uint32_t)std::stoul(hex, nullptr, 16);
  // Alpha is the top byte, ahead of red, when eight digits are given. So "#80ff0000" becomes r 1,
  // g 0, b 0 and a 128/255, about 0.5, while "#ff0000" has no alpha digits and gets a 1.
  const bool alpha = hex.size() == 8;
  out[0] = (float)((v >> 16) & 0xff) / 255.0f;
  out[1] = (float)((v >> 8) & 0xff) / 255.0f;
  out[2] = (float)(v & 0xff) / 255.0f;
  out[3] = alpha ? (float)((v >> 24) & 0xff) / 255.0f : 1.0f;
  return true;
}

// The member `key` of a node; the empty node for anything else, so that
// outside text of the wrong shape reads as missing members.
const VXNode& at(const VXNode& n, const char* key) { return n.is_node() ? n.get(key) : vx_empty_node(); }

// Tiles one map may hold: as many as the engine's tile map holds.
constexpr size_t kMaxMapTiles = (1u << 21) - 2;

// How deeply a Tiled file's arrays and objects may nest: as deeply as the
// `vx` reader reads (the map, `layers` and each group layer and its
// `layers` take a level each).
constexpr size_t kMaxTiledNesting = 512;

VXDocument parse(const std::string& text) { return vx_parse(hash32("tile map"), text.data(), text.size()); }

// Whether `tiles` are more than a map holds, which is then said with the limit.
bool too_many_tiles(size_t tiles, std::string& error) {
  // Callers pass the count as it would be after adding, so a map of exactly 2097150 tiles is
  // accepted and the next tile is refused.
  if (tiles <= kMaxMapTiles) return false;
  error = "the map has more than " + std::to_string(kMaxMapTiles) + " tiles, the most one tile map holds";
  return true;
}

// True means failure, the reverse of the readers' own methods. Two cases are told apart: text that
// does not parse, where only the first error is reported, and text that parses but whose root is
// not a node, such as a bare list.
bool parse_failed(const VXDocument& doc, const char* what, std::string& error) {
  if (doc.ok() && doc.root.is_node()) return false;
  if (!doc.ok()) {
    char line[512];
    vx_format_error(what, doc.errors.data[0], line, sizeof line);
    error = line;
  } else {
    error = std::string(what) + " is not an object of members";
  }
  return true;
}

// --- Tiled JSON maps ------------------------------------------------------------------

struct Tileset {
  std::string name;
  // The map-wide number of this tileset's local tile 0; local ids are found by subtracting it from
  // a tile number.
  int64_t first_gid = 0;
  int64_t columns = 0, count = 0;
  double tile_w = 0, tile_h = 0, image_w = 0, image_h = 0, margin = 0, spacing = 0;
  float tile_offset[2] = {0, 0};
  uint32_t material = 0;
  // Custom properties of single tiles, by local id: the visual's values.
  std::map<int64_t, std::vector<TileValueText>> values;
};

struct TmjReader {
  // The reference members bind to the caller's objects, so a reader must not outlive the call that
  // made it, and results land in `out` and `images` as they are found, not at the end.
  const std::string& name;
  const TileFileReader& read_file;
  TileMapText& out;
  std::vector<TilesetImage>& images;
  std::string& error;
  std::vector<Tileset> tilesets;
  // Visuals made so far, by tileset index (high half) and local tile id.
  std::unordered_map<uint64_t, uint32_t> visuals_made;
  double grid_w = 0, grid_h = 0;
  int64_t height = 0;

  // Returning false lets a caller write `return fail(...)`, or `ok = fail(...)` inside a callback,
  // and so record the reason and the failure in one step.
  bool fail(const std::string& message) {
    error = message;
    return false;
  }

  // Whether a Tiled file's arrays and objects nest deeper than the reader
  // reads, which is then said with the limit (before the text is parsed).
  bool nested_too_deep(const std::string& text, const std::string& file) {
    if (json_nesting(text, kMaxTiledNesting) <= kMaxTiledNesting) return false;
    fail(file + ": its arrays and objects nest deeper than " + std::to_string(kMaxTiledNesting) +
         " levels, the most that is read (each group layer takes two)");
    return true;
  }

  // Custom properties into typed values; `where` names their owner.
  bool properties(const VXNode& list, std::vector<TileValueText>& values, const std::string& where) {
    // A missing list is fine and means no properties. Values are appended, so a tile listed twice
    // in a tileset collects the properties of both entries.
    if (list.is_empty()) return true;
    if (!list.is_list()) return fail(where + ": `properties` is not a list");
    bool ok = true;
    list.each([&](int, const VXNode& p) {
      // A return from the callback ends only the current entry. The `ok` flag makes later entries
      // do nothing, so the first message is not overwritten.
      if (!ok) return;
      const std::string key = string_or(at(p, "name"), "");
      const std::string type = string_or(at(p, "type"), "string");
      const VXNode& value = at(p, "value");
      // `size` and `uv` are worked out from the tileset's image in visual(), so an authored
      // property of that name would give the visual a second value under the same key.
      if (key == "size" || key == "uv" || key == "material") return;  // read elsewhere or made by the packer
      TileValueText v;
      v.key = hash32(key);
      if (type == "bool" && value.is_boolean()) {
        v.type = 1, v.boolean = value.get_boolean();
      } else if ((type == "int" || type == "float" || type == "object") && value.is_number()) {
        v.type = 2, v.number = value.get_number();
      } else if ((type == "string" || type == "file") && value.is_string()) {
        v.type = 3, v.text = value.get_string();
      } else if (type == "color" && value.is_string()) {
        v.type = 8;
        if (!parse_color(value.get_string(), v.floats)) ok = fail(where + ": property `" + key + "` is not a colour");
      } else {
        ok = fail(where + ": property `" + key + "` of type `" + type + "` cannot be carried (bool, int, float, " +
                  "string, file, color and object are)");
        return;
      }
      values.push_back(std::move(v));
    });
    return ok;
  }

  bool tileset(const VXNode& entry, int64_t first_gid) {
    Tileset ts;
    ts.first_gid = first_gid;
    ts.name = string_or(at(entry, "name"), "");
    const std::string where = "tileset `" + ts.name + "`";
    if (ts.name.empty()) return fail("a tileset has no name");
    if (at(entry, "image").is_empty())
      return fail(where + ": a tileset of separate images is refused; tiles must come from one image");
    // At least one column is required because visual() divides by `columns` and takes the
    // remainder to find a tile's place in the image.
    if (!whole(at(entry, "columns"), 1, INT32_MAX, ts.columns) || !whole(at(entry, "tilecount"), 1, INT32_MAX, ts.count))
      return fail(where + ": `columns` and `tilecount` must be positive whole numbers");
    ts.tile_w = number_or(at(entry, "tilewidth"), 0);
    ts.tile_h = number_or(at(entry, "tileheight"), 0);
    ts.image_w = number_or(at(entry, "imagewidth"), 0);
    ts.image_h = number_or(at(entry, "imageheight"), 0);
    ts.margin = number_or(at(entry, "margin"), 0);
    ts.spacing = number_or(at(entry, "spacing"), 0);
    // Written as a negated test so that NaN is refused as well as zero and negative sizes. The
    // image sizes are divisors in the uv sums.
    if (!(ts.tile_w > 0 && ts.tile_h > 0 && ts.image_w > 0 && ts.image_h > 0))
      return fail(where + ": tile and image sizes must be positive");
    const VXNode& offset = at(entry, "tileoffset");
    ts.tile_offset[0] = (float)number_or(at(offset, "x"), 0);
    ts.tile_offset[1] = (float)number_or(at(offset, "y"), 0);
    // A tileset may name a material item of the game's own.
    std::string material_item;
    const VXNode& props = at(entry, "properties");
    if (props.is_list())
      props.each([&](int, const VXNode& p) {
        if (string_or(at(p, "name"), "") == "material") material_item = string_or(at(p, "value"), "");
      });
    TilesetImage image;
    image.tileset = ts.name;
    image.file = string_or(at(entry, "image"), "");
    image.image_item = name + "/" + ts.name + ".image";
    image.own_material = material_item.empty();
    image.material_item = image.own_material ? name + "/" + ts.name + ".material" : material_item;
    ts.material = hash32(image.material_item);
    if (image.own_material) images.push_back(image);
    const VXNode& tiles = at(entry, "tiles");
    if (tiles.is_list()) {
      bool ok = true;
      tiles.each([&](int, const VXNode& t) {
        int64_t id = 0;
        if (!ok) return;
        // Ids run from 0 to count - 1, the same range that tileset_of() lets through, so
        // properties stored here are found again when visual() looks up the local id.
        if (!whole(at(t, "id"), 0, ts.count - 1, id)) {
          ok = fail(where + ": a tile's `id` is outside the tileset");
          return;
        }
        if (!at(t, "animation").is_empty()) {
          ok = fail(where + ": tile " + std::to_string(id) + " is animated; tile animations are refused");
          return;
        }
        ok = properties(at(t, "properties"), ts.values[id], where + " tile " + std::to_string(id));
      });
      if (!ok) return false;
    }
    // Tileset names must be unique, since the source id and the ids of its visuals are hashes of
    // that name; two tilesets sharing one would give different tiles the same visual id.
    for (const Tileset& other : tilesets)
      if (other.name == ts.name) return fail(where + " is named twice");
    out.sources.push_back({hash32(ts.name), ts.material});
    tilesets.push_back(std::move(ts));
    return true;
  }

  bool tilesets_of(const VXNode& list) {
    if (!list.is_list()) return fail("the map has no `tilesets` list");
    for (uint32_t i = 0; i < list.size(); ++i) {
      const VXNode& entry = list.child(i);
      int64_t first = 0;
      // The upper bound lies just below the lowest of the four flag bits, so a first number can
      // never be mistaken for one with flip bits set.
      if (!whole(at(entry, "firstgid"), 1, 0x0FFFFFFF, first)) return fail("a tileset has no positive `firstgid`");
      if (at(entry, "source").is_string()) {
        const std::string source = at(entry, "source").get_string();
        std::string text;
        if (!read_file(source, text)) return fail("cannot read the tileset file " + source);
        if (nested_too_deep(text, source)) return false;
        // An external tileset has its own document, which lives for this turn of the loop only.
        // That is enough because tileset() copies what it needs into a Tileset and keeps no node.
        // `firstgid` comes from the map's entry, not from the tileset file.
        VXDocument doc = parse(text);
        if (parse_failed(doc, source.c_str(), error)) return false;
        if (!tileset(doc.root, first)) return false;
        continue;
      }
      if (!tileset(entry, first)) return false;
    }
    return true;
  }

  // The visual of a tileset's local tile, made on first use.
  uint32_t visual(const Tileset& ts, int64_t local) {
    // The index is found by pointer arithmetic, so `ts` must be an element of `tilesets` and never
    // a copy. It is the cache key together with the local id: tile 5 of the second tileset has key
    // (1 << 32) | 5. A tile used a thousand times thus adds one visual.
    const uint64_t key = ((uint64_t)(&ts - tilesets.data()) << 32) | (uint64_t)local;
    const auto made = visuals_made.find(key);
    if (made != visuals_made.end()) return made->second;
    const uint32_t id = hash32(ts.name + "/" + std::to_string(local));
    visuals_made.emplace(key, id);
    TileVisualText v;
    v.id = id;
    v.source = hash32(ts.name);
    // Tiles are numbered along rows. With 8 columns, 16 x 16 tiles, margin 1 and spacing 2, local
    // tile 10 is at column 2, row 1, so px = 1 + 2 * 18 = 37 and py = 1 + 18 = 19. In a 256 x 256
    // image its uv runs from 37/256, 19/256 to 53/256, 35/256.
    const double col = (double)(local % ts.columns), row = (double)(local / ts.columns);
    const double px = ts.margin + col * (ts.tile_w + ts.spacing), py = ts.margin + row * (ts.tile_h + ts.spacing);
    TileValueText size;
    size.key = hash32("size"), size.type = 6;
    size.floats[0] = (float)ts.tile_w, size.floats[1] = (float)ts.tile_h;
    TileValueText uv;
    uv.key = hash32("uv"), uv.type = 8;
    uv.floats[0] = (float)(px / ts.image_w), uv.floats[1] = (float)(py / ts.image_h);
    uv.floats[2] = (float)((px + ts.tile_w) / ts.image_w), uv.floats[3] = (float)((py + ts.tile_h) / ts.image_h);
    v.values.push_back(size);
    v.values.push_back(uv);
    // Searched with find rather than operator[], because `ts` is const and most lookups should not
    // need an entry: a tile without one simply has no values beyond size and uv.
    auto it = ts.values.find(local);
    if (it != ts.values.end()) v.values.insert(v.values.end(), it->second.begin(), it->second.end());
    out.visuals.push_back(std::move(v));
    return id;
  }

  const Tileset* tileset_of(int64_t gid) {
    const Tileset* best = nullptr;
    // Picks the tileset with the highest first number not above `gid`, so the order of the list
    // does not matter. With tilesets starting at 1 (100 tiles) and 101 (50 tiles), number 120 is
    // local tile 19 of the second. Number 151 also lands on the second, but 151 - 101 = 50 is past
    // its end, so the result is null.
    for (const Tileset& ts : tilesets)
      if (ts.first_gid <= gid && (!best || ts.first_gid > best->first_gid)) best = &ts;
    return best && gid - best->first_gid < best->count ? best : nullptr;
  }

  bool tile_layer(const VXNode& layer, float depth, const float parent_offset[2], float parent_alpha) {
    const std::string lname = string_or(at(layer, "name"), "");
    const std::string where = "layer `" + lname + "`";
    if (!at(layer, "encoding").is_empty() && string_or(at(layer, "encoding"), "csv") != "csv")
      return fail(where + ": encoded layer data is refused; save the map with the CSV layer format");
    if (!at(layer, "compression").is_empty() && string_or(at(layer, "compression"), "") != "")
      return fail(where + ": compressed layer data is refused; save the map with the CSV layer format");
    if (!at(layer, "chunks").is_empty()) return fail(where + ": infinite maps (chunked layers) are refused");
    int64_t w = 0, h = 0;
    if (!whole(at(layer, "width"), 0, 32768, w) || !whole(at(layer, "height"), 0, 32768, h))
      return fail(where + ": `width` and `height` must be whole numbers up to 32768");
    const VXNode& data = at(layer, "data");
    // The product is taken in 64 bits and is at most 32768 * 32768 = 2^30, so neither it nor the
    // later casts of the index to uint32_t can overflow.
    if (!data.is_list() || (int64_t)data.size() != w * h)
      return fail(where + ": `data` must be a list of width x height tile numbers");
    int64_t lx = 0, ly = 0;
    // The results are ignored on purpose of the defaults: a layer without `x` or `y` leaves lx and
    // ly at 0.
    whole(at(layer, "x"), -32768, 32767, lx);
    whole(at(layer, "y"), -32768, 32767, ly);
    // The depth may be given as a layer property.
    float layer_depth = depth;
    const VXNode& props = at(layer, "properties");
    if (props.is_list())
      props.each([&](int, const VXNode& p) {
        if (string_or(at(p, "name"), "") == "depth" && at(p, "value").is_number())
          layer_depth = (float)at(p, "value").get_number();
      });
    float color[4] = {1, 1, 1, 1};
    if (at(layer, "tintcolor").is_string() && !parse_color(at(layer, "tintcolor").get_string(), color))
      return fail(where + ": `tintcolor` is not a colour");
    // The alpha of the tint, the layer's opacity and the opacity of the groups around it multiply.
    // A tint of "#80ffffff" in a layer of opacity 0.5 outside any group gives about 0.25.
    color[3] *= (float)number_or(at(layer, "opacity"), 1.0) * parent_alpha;
    const float offset[2] = {parent_offset[0] + (float)number_or(at(layer, "offsetx"), 0),
                             parent_offset[1] + (float)number_or(at(layer, "offsety"), 0)};
    // The tiles the layer places are counted before any is made, so that a
    // map past the limit is refused without making them.
    size_t placed = 0;
    // Anything but the number 0 counts, even an entry that is no number at all. The loop below
    // refuses such entries, so for a layer that is accepted the count is exact.
    for (int64_t i = 0; i < w * h; ++i) {
      const VXNode& n = data.child((uint32_t)i);
      placed += !(n.is_number() && n.get_number() == 0);
    }
    if (too_many_tiles(out.tiles.size() + placed, error)) return false;
    out.tiles.reserve(out.tiles.size() + placed);
    for (int64_t i = 0; i < w * h; ++i) {
      const VXNode& n = data.child((uint32_t)i);
      int64_t raw = 0;
      // The value is read as a 64-bit integer first because flip bits push it past the signed
      // 32-bit range: a horizontally flipped tile 5 is 0x80000005. Below, the flags are tested on
      // the unsigned form and then masked off, leaving 5.
      if (!whole(n, 0, UINT32_MAX, raw)) return fail(where + ": a tile number is not a 32-bit whole number");
      const uint32_t gid_bits = (uint32_t)raw;
      if (gid_bits == 0) continue;
      const int64_t col = lx + i % w, row = ly + i / w;
      auto spot = [&] { return where + " at column " + std::to_string(col) + ", row " + std::to_string(row); };
      if (gid_bits & (kFlipDiagonal | kHexTurn))
        return fail(spot() + ": diagonal flips and hexagonal turns are refused (only horizontal and vertical flips)");
      const int64_t gid = gid_bits & ~(kFlipX | kFlipY | kFlipDiagonal | kHexTurn);
      const Tileset* ts = tileset_of(gid);
      if (!ts) return fail(spot() + ": tile number " + std::to_string(gid) + " names no tileset tile");
      // Tiled counts rows down from the top; the engine's y goes up.
      const int64_t y = height - 1 - row;
      // In a map 10 rows high, row 0 gives y 9 and row 9 gives y 0. `height` is the map's and not
      // the layer's, so layers of other heights still share one grid. The test must come before
      // the casts to int16_t, which would wrap a cell that is out of range to another place.
      if (col < INT16_MIN || col > INT16_MAX || y < INT16_MIN || y > INT16_MAX)
        return fail(spot() + ": outside the 16-bit grid");
      TileText t;
      t.x = (int16_t)col;
      t.y = (int16_t)y;
      t.depth = layer_depth;
      t.visual = visual(*ts, gid - ts->first_gid);
      t.flip_x = (gid_bits & kFlipX) != 0;
      t.flip_y = (gid_bits & kFlipY) != 0;
      // Tiled draws a tile from its cell's lower left corner; the engine
      // centres it on the cell.
      t.offset[0] = (float)((ts->tile_w - grid_w) * 0.5) + ts->tile_offset[0] + offset[0];
      // A 32 x 64 tile on a 32 x 32 grid gets (64 - 32) * 0.5 = 16, which lifts its centre so that
      // its lower edge stays on the cell's. The tileset's and layer's own y offsets point down in
      // Tiled, so they are subtracted here, while the x offsets are added.
      t.offset[1] = (float)((ts->tile_h - grid_h) * 0.5) - ts->tile_offset[1] - offset[1];
      std::memcpy(t.color, color, sizeof color);
      if (!lname.empty()) t.tags.push_back(hash32(lname));
      out.tiles.push_back(std::move(t));
    }
    return true;
  }

  bool layers(const VXNode& list, float& depth, const float offset[2], float alpha) {
    if (!list.is_list()) return fail("`layers` is not a list");
    for (uint32_t i = 0; i < list.size(); ++i) {
      const VXNode& layer = list.child(i);
      // Skipped before the depth is raised, so a hidden layer takes no depth step, and a hidden
      // group hides all it contains. Its contents are not checked either.
      if (at(layer, "visible").is_boolean() && !at(layer, "visible").get_boolean()) continue;
      const std::string type = string_or(at(layer, "type"), "");
      if (type == "tilelayer") {
        if (!tile_layer(layer, depth, offset, alpha)) return false;
        // `depth` is shared by reference through nested groups, so tile layers are numbered in
        // drawing order across the whole map. Two layers in a group followed by one outside it get
        // 0, 1 and 2. A layer with a `depth` property of its own still uses up its number.
        depth += 1;
      } else if (type == "group") {
        // Offsets add up and opacities multiply on the way down, so a tile layer receives the
        // totals of its enclosing groups. A group without a `layers` list fails in the inner call.
        const float inner[2] = {offset[0] + (float)number_or(at(layer, "offsetx"), 0),
                                offset[1] + (float)number_or(at(layer, "offsety"), 0)};
        if (!layers(at(layer, "layers"), depth, inner, alpha * (float)number_or(at(layer, "opacity"), 1.0)))
          return false;
      }
      // Object and image layers hold no tiles: passed over.
    }
    return true;
  }

  bool run(const std::string& text) {
    if (nested_too_deep(text, name + ".tmj")) return false;
    VXDocument doc = parse(text);
    if (parse_failed(doc, (name + ".tmj").c_str(), error)) return false;
    const VXNode& root = doc.root;
    if (string_or(at(root, "type"), "map") != "map") return fail("not a Tiled map (`type` is not \"map\")");
    const std::string orientation = string_or(at(root, "orientation"), "");
    if (orientation != "orthogonal")
      return fail("the map's orientation `" + orientation + "` is refused; only orthogonal maps are read");
    if (at(root, "infinite").is_boolean() && at(root, "infinite").get_boolean())
      return fail("infinite maps are refused; give the map a fixed size");
    // The grid size and height are read before the layers, since tile_layer() needs them to place
    // and turn over the rows.
    grid_w = number_or(at(root, "tilewidth"), 0);
    grid_h = number_or(at(root, "tileheight"), 0);
    if (!(grid_w > 0 && grid_h > 0)) return fail("the map's `tilewidth` and `tileheight` must be positive");
    if (!whole(at(root, "height"), 0, 32768, height)) return fail("the map's `height` is not a whole number");
    out.grid[0] = (float)grid_w;
    out.grid[1] = (float)grid_h;
    if (!tilesets_of(at(root, "tilesets"))) return false;
    float depth = 0;
    const float offset[2] = {0, 0};
    return layers(at(root, "layers"), depth, offset, 1.0f);
  }
};

// --- the vx tile-map text -------------------------------------------------------------

struct VxReader {
  TileMapText& out;
  std::string& error;
  // Holds the names declared under `visuals`; filled before tiles and layers are read, so that
  // visual_name() can refuse a name nobody declared.
  std::map<std::string, bool> visual_names;

  bool fail(const std::string& message) {
    error = message;
    return false;
  }

  bool value(const std::string& key, const VXNode& n, TileValueText& v, const std::string& where) {
    v.key = hash32(key);
    // The type follows from the node's own shape, as this text has no type names. A list gets 4
    // plus its length, so 2, 3 and 4 numbers give types 6, 7 and 8, the ones write_value() writes
    // from `floats`.
    if (n.is_boolean()) v.type = 1, v.boolean = n.get_boolean();
    else if (n.is_number()) v.type = 2, v.number = n.get_number();
    else if (n.is_string()) v.type = 3, v.text = n.get_string();
    else if (n.is_list() && n.size() >= 2 && n.size() <= 4 && floats(n, (int)n.size(), v.floats))
      v.type = (uint8_t)(4 + n.size());
    else return fail(where + ": `" + key + "` is not a boolean, number, text or list of 2 to 4 numbers");
    // These two keys have a fixed shape. write_tile_map() takes a visual's size only from a value
    // of type 6.
    if (key == "size" && v.type != 6) return fail(where + ": `size` must be two numbers");
    if (key == "uv" && v.type != 8) return fail(where + ": `uv` must be four numbers");
    return true;
  }

  bool tile(const VXNode& n, TileText& t, const std::string& where) {
    int64_t x = 0, y = 0;
    const VXNode& cell = at(n, "at");
    if (!cell.is_list() || cell.size() != 2 || !whole(cell.child(0), INT16_MIN, INT16_MAX, x) ||
        !whole(cell.child(1), INT16_MIN, INT16_MAX, y))
      return fail(where + ": `at` must be two whole numbers within 16 bits");
    t.x = (int16_t)x, t.y = (int16_t)y;
    return attributes(n, t, where);
  }

  // Members shared by single tiles and layers (a layer's apply to its tiles).
  bool attributes(const VXNode& n, TileText& t, const std::string& where) {
    // Members that are absent leave `t` as it came in, so the defaults of TileText stand. A depth
    // or angle that is not a number is passed over in the same way, whereas the members below are
    // refused when they have the wrong shape.
    if (at(n, "depth").is_number()) t.depth = (float)at(n, "depth").get_number();
    if (at(n, "angle").is_number()) t.angle = (float)at(n, "angle").get_number();
    if (!at(n, "flip").is_empty()) {
      const VXNode& f = at(n, "flip");
      if (!f.is_list() || f.size() != 2 || !f.child(0).is_boolean() || !f.child(1).is_boolean())
        return fail(where + ": `flip` must be two booleans");
      t.flip_x = f.child(0).get_boolean(), t.flip_y = f.child(1).get_boolean();
    }
    if (!at(n, "offset").is_empty() && !floats(at(n, "offset"), 2, t.offset))
      return fail(where + ": `offset` must be two numbers");
    if (!at(n, "size").is_empty()) {
      if (!floats(at(n, "size"), 2, t.size)) return fail(where + ": `size` must be two numbers");
      // Set only for an explicit size, so that the writer can tell a size of 0, 0 that was asked
      // for from none at all.
      t.has_size = true;
    }
    if (!at(n, "color").is_empty() && !floats(at(n, "color"), 4, t.color))
      return fail(where + ": `color` must be four numbers");
    const VXNode& tags = at(n, "tags");
    if (!tags.is_empty()) {
      if (!tags.is_list()) return fail(where + ": `tags` must be a list of names");
      bool ok = true;
      tags.each([&](int, const VXNode& tag) {
        if (!tag.is_string()) ok = false;
        else t.tags.push_back(hash32(tag.get_string()));
      });
      if (!ok) return fail(where + ": `tags` must be a list of names");
    }
    return true;
  }

  bool visual_name(const VXNode& n, const std::string& where, uint32_t& out_id) {
    if (!n.is_string()) return fail(where + ": `visual` must name a visual");
    if (!visual_names.count(n.get_string())) return fail(where + ": no visual is named `" + n.get_string() + "`");
    out_id = hash32(n.get_string());
    return true;
  }

  bool run(const std::string& text) {
    VXDocument doc = parse(text);
    if (parse_failed(doc, "tile map text", error)) return false;
    const VXNode& root = doc.root;
    if (!at(root, "grid").is_empty() && !floats(at(root, "grid"), 2, out.grid))
      return fail("`grid` must be two numbers");
    bool ok = true;
    const VXNode& sources = at(root, "sources");
    if (sources.is_node())
      sources.each([&](int, const char* k, int kl, ID32, const VXNode& material) {
        // The same `ok` flag runs through the sources and the visuals and is tested once after
        // both. Checking it first in each callback keeps the first error's message.
        if (!ok) return;
        if (!material.is_string()) ok = fail("source `" + key_of(k, kl) + "` must name a material asset");
        else out.sources.push_back({hash32(key_of(k, kl)), hash32(material.get_string())});
      });
    const VXNode& visuals = at(root, "visuals");
    if (visuals.is_node())
      visuals.each([&](int, const char* k, int kl, ID32, const VXNode& spec) {
        if (!ok) return;
        const std::string vname = key_of(k, kl), where = "visual `" + vname + "`";
        if (!spec.is_node() || !at(spec, "source").is_string()) {
          ok = fail(where + " must be a node naming its `source`");
          return;
        }
        TileVisualText v;
        v.id = hash32(vname);
        v.source = hash32(at(spec, "source").get_string());
        spec.each([&](int, const char* vk, int vkl, ID32, const VXNode& value) {
          const std::string key = key_of(vk, vkl);
          if (!ok || key == "source") return;
          TileValueText tv;
          // `this->` is needed because the callback's parameter `value` hides the method of that
          // name.
          if (!this->value(key, value, tv, where)) ok = false;
          else v.values.push_back(std::move(tv));
        });
        visual_names[vname] = true;
        out.visuals.push_back(std::move(v));
      });
    if (!ok) return false;
    const VXNode& tiles = at(root, "tiles");
    if (!tiles.is_empty() && !tiles.is_list()) return fail("`tiles` must be a list");
    for (uint32_t i = 0; i < tiles.size(); ++i) {
      const std::string where = "tile " + std::to_string(i + 1);
      TileText t;
      // Each tile names its visual through the table built above, so the visuals have to be read
      // first whatever their place in the text.
      if (!tile(tiles.child(i), t, where) || !visual_name(at(tiles.child(i), "visual"), where, t.visual)) return false;
      if (too_many_tiles(out.tiles.size() + 1, error)) return false;
      out.tiles.push_back(std::move(t));
    }
    const VXNode& layers = at(root, "layers");
    if (!layers.is_empty() && !layers.is_list()) return fail("`layers` must be a list");
    for (uint32_t i = 0; i < layers.size(); ++i) {
      const VXNode& layer = layers.child(i);
      const std::string where = "layer " + std::to_string(i + 1);
      // The layer's shared attributes are read once into this template, which is then copied for
      // each cell; only the position and the visual differ between the copies.
      TileText base;
      if (!attributes(layer, base, where)) return false;
      const VXNode& legend = at(layer, "legend");
      const VXNode& rows = at(layer, "rows");
      if (!legend.is_node() || !rows.is_list()) return fail(where + " needs a `legend` node and a `rows` list");
      std::map<char, uint32_t> by_char;
      bool lok = true;
      legend.each([&](int, const char* k, int kl, ID32, const VXNode& v) {
        if (!lok) return;
        // The key's length is counted in bytes, so a character that takes several bytes in UTF-8
        // is refused. Rows are likewise walked byte by byte. `.` and space are kept for empty
        // cells and so cannot stand for a visual.
        if (kl != 1 || k[0] == '.' || k[0] == ' ') {
          lok = fail(where + ": legend keys are single characters other than `.` and space");
          return;
        }
        lok = visual_name(v, where + " legend `" + key_of(k, kl) + "`", by_char[k[0]]);
      });
      if (!lok) return false;
      int64_t ox = 0, oy = 0;
      const VXNode& origin = at(layer, "origin");
      if (!origin.is_empty() && (!origin.is_list() || origin.size() != 2 ||
                                 !whole(origin.child(0), INT16_MIN, INT16_MAX, ox) ||
                                 !whole(origin.child(1), INT16_MIN, INT16_MAX, oy)))
        return fail(where + ": `origin` must be two whole numbers within 16 bits");
      const int64_t count = rows.size();
      for (int64_t r = 0; r < count; ++r) {
        const VXNode& row = rows.child((uint32_t)r);
        if (!row.is_string()) return fail(where + ": every row is a text");
        const std::string line = row.get_string();
        for (size_t c = 0; c < line.size(); ++c) {
          if (line[c] == '.' || line[c] == ' ') continue;
          auto it = by_char.find(line[c]);
          auto spot = [&] { return where + " row " + std::to_string(r + 1) + " column " + std::to_string(c + 1); };
          if (it == by_char.end()) return fail(spot() + ": `" + std::string(1, line[c]) + "` is not in the legend");
          // The first row is the top one: rows count down from the origin's
          // row plus the number of rows.
          const int64_t x = ox + (int64_t)c, y = oy + count - 1 - r;
          // With an origin of 0, 0 and three rows, the first row has y 2 and the last y 0, so the
          // origin is the cell of the lower left character. x needs no lower test, because the
          // origin is already within 16 bits and columns only add to it.
          if (x > INT16_MAX || y > INT16_MAX || y < INT16_MIN) return fail(spot() + ": outside the 16-bit grid");
          if (too_many_tiles(out.tiles.size() + 1, error)) return false;
          TileText t = base;
          t.x = (int16_t)x, t.y = (int16_t)y;
          t.visual = it->second;
          out.tiles.push_back(std::move(t));
        }
      }
    }
    return true;
  }
};

}  // namespace

Bytes write_tile_map(const TileMapText& map) {
  // The order of writes is the format: grid, sources, visuals with their values, then tiles with
  // their tags, each list led by its count. Any change here must be matched by whatever reads the
  // record.
  ByteWriter w;
  w.raw("REZODARE");
  w.f32(map.grid[0]);
  w.f32(map.grid[1]);
  w.i32((int32_t)map.sources.size());
  for (const TileSourceText& s : map.sources) w.u32(s.id), w.u32(s.material);
  w.i32((int32_t)map.visuals.size());
  for (const TileVisualText& v : map.visuals) {
    w.u32(v.id);
    w.u32(v.source);
    w.i32((int32_t)v.values.size());
    for (const TileValueText& value : v.values) write_value(w, value);
  }
  // A tile without a size of its own carries its visual's, which the engine
  // stores as following the visual.
  std::map<uint32_t, std::pair<float, float>> visual_size;
  // Collected once up front so that each tile needs a map lookup instead of a search through the
  // visuals. If two visuals share an id, the size of the later one is used.
  for (const TileVisualText& v : map.visuals)
    if (const TileValueText* s = find_value(v, hash32("size")); s && s->type == 6)
      visual_size[v.id] = {s->floats[0], s->floats[1]};
  w.i32((int32_t)map.tiles.size());
  for (const TileText& t : map.tiles) {
    float size[2] = {t.size[0], t.size[1]};
    // A tile whose visual has no size value, or whose visual is not in the map, is written with a
    // size of 0, 0.
    if (!t.has_size) {
      auto it = visual_size.find(t.visual);
      size[0] = it == visual_size.end() ? 0 : it->second.first;
      size[1] = it == visual_size.end() ? 0 : it->second.second;
    }
    w.i16(t.x);
    w.i16(t.y);
    w.f32(t.depth);
    w.u32(t.visual);
    w.f32(t.angle);
    w.u32(t.flip_x ? 1 : 0);
    w.u32(t.flip_y ? 1 : 0);
    w.f32(t.offset[0]), w.f32(t.offset[1]);
    w.f32(size[0]), w.f32(size[1]);
    for (float c : t.color) w.f32(c);
    w.i32((int32_t)t.tags.size());
    for (uint32_t tag : t.tags) w.u32(tag);
  }
  // The move is spelled out because a member of a local object is not moved by itself on return;
  // without it the whole record would be copied.
  return std::move(w.bytes);
}

bool read_tmj(const std::string& text, const std::string& name, const TileFileReader& read_file, TileMapText& out,
              std::vector<TilesetImage>& images, std::string& error) {
  // The reader appends straight into `out` and `images`, so after false they may hold part of a
  // map and should be dropped. The grid and height members are left to their defaults until run()
  // reads them.
  TmjReader reader{name, read_file, out, images, error, {}, {}};
  return reader.run(text);
}

bool read_tile_map_vx(const std::string& text, TileMapText& out, std::string& error) {
  // Appends to `out` directly, so a failed read can leave some sources, visuals or tiles in it.
  // When the text has no `grid`, the one already in `out` is kept.
  VxReader reader{out, error, {}};
  return reader.run(text);
}

}  // namespace vexa::pack

// The layered layout writer of scenes and prototypes.

#include "tools/pack/layered_files.h"

#include <cstring>

#include "assets/vexa.assets.pad.h"
#include "vexa.types.h"

namespace vexa::pack {

namespace {

// Builds the scene and prototype layout by appending to a growing byte buffer, with counts ahead
// of the lists they describe. Numbers are copied as they lie in memory, in the host's byte order.
// The layered_* functions encode the data of single modifier kinds into a buffer the caller owns;
// write_layered_file then copies each group's data unchanged behind its length, so that data must
// be complete before the call.
void put(Bytes& out, const void* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  out.insert(out.end(), b, b + n);
}
void u32_(Bytes& out, uint32_t v) { put(out, &v, 4); }
void f32_(Bytes& out, float v) { put(out, &v, 4); }
// Pads by the size of the whole buffer, not of the last field: a 4-byte length and 5 text bytes in
// an empty buffer make 9, padded to 12.
void pad4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}
// A 36-byte UUID slot (zero bytes for an empty text).
void uuid_slot(Bytes& out, const std::string& text) {
  char slot[36] = {};
  // A longer text is cut at 36 bytes and a shorter one leaves zeros behind it; no length or
  // terminator is stored, so every slot has the same size.
  std::memcpy(slot, text.data(), text.size() < 36 ? text.size() : 36);
  put(out, slot, 36);
}
void string32(Bytes& out, const std::string& text, bool scrambled) {
  u32_(out, (uint32_t)text.size());
  // An offset rather than a pointer, because the append below may move the buffer's storage.
  const size_t at = out.size();
  put(out, text.data(), text.size());
  // Only the text bytes are scrambled; the length before them and the padding after them stay
  // plain.
  if (scrambled) assets::parcel_scramble(out.data() + at, text.size());
  pad4(out);
}

void overrides(Bytes& out, const std::vector<LayeredOverrideGroup>& groups) {
  u32_(out, (uint32_t)groups.size());
  for (const LayeredOverrideGroup& g : groups) {
    u32_(out, g.kind);
    u32_(out, (uint32_t)g.entries.size());
    for (const LayeredOverrideEntry& e : g.entries) {
      uuid_slot(out, e.uuid);
      u32_(out, (uint32_t)e.fields.size());
      for (const LayeredField& f : e.fields) {
        u32_(out, f.id);
        u32_(out, (uint32_t)f.value.size());
        // No padding follows a value, so the next field starts right after its last byte.
        put(out, f.value.data(), f.value.size());
      }
    }
  }
}

}  // namespace

Bytes write_layered_file(const LayeredFile& file) {
  Bytes out;
  put(out, file.prototype ? "VEXAPROT" : "VEXASCNE", 8);
  if (!file.prototype) string32(out, file.text, true);
  u32_(out, (uint32_t)file.uuids.size());
  for (const std::string& u : file.uuids) uuid_slot(out, u);
  // The UUID count rules both columns: an entity without a name gets 0, and surplus names are not
  // written.
  for (size_t i = 0; i < file.uuids.size(); ++i) u32_(out, i < file.names.size() ? file.names[i] : 0);
  if (!file.prototype) {
    u32_(out, (uint32_t)file.layers.size());
    for (const LayeredLayer& l : file.layers) {
      u32_(out, l.id);
      u32_(out, l.count);
    }
  }
  u32_(out, (uint32_t)file.groups.size());
  for (const LayeredGroup& g : file.groups) {
    u32_(out, g.kind);
    u32_(out, 0);
    u32_(out, (uint32_t)g.entities.size());
    // The entity list sets the length of all three columns, and missing UUIDs become zero slots.
    // Two entities take 72 + 8 + 8 = 88 bytes before the data length.
    for (size_t i = 0; i < g.entities.size(); ++i) uuid_slot(out, i < g.uuids.size() ? g.uuids[i] : std::string());
    for (size_t i = 0; i < g.entities.size(); ++i) u32_(out, 0);
    for (const uint32_t e : g.entities) u32_(out, e);
    u32_(out, (uint32_t)g.data.size());
    put(out, g.data.data(), g.data.size());
  }
  u32_(out, (uint32_t)file.instances.size());
  for (const LayeredInstance& p : file.instances) {
    u32_(out, p.entity);
    u32_(out, p.name);
    u32_(out, p.prototype);
    // The word is present in both layouts, so an instance's fixed part is 16 bytes either way.
    u32_(out, file.prototype ? 0 : p.layer);
    overrides(out, p.overrides);
  }
  return out;
}

void layered_transform(Bytes& out, const std::string& link, const double pos[3], const double rotation[3],
                       const double scale[3]) {
  uuid_slot(out, link);
  // Each vector is three doubles, which makes a transform 36 + 3 * 24 = 108 bytes.
  for (const double* v : {pos, rotation, scale}) put(out, v, 24);
}

void layered_ids(Bytes& out, const std::vector<uint32_t>& ids) {
  u32_(out, (uint32_t)ids.size());
  for (const uint32_t id : ids) u32_(out, id);
}

void layered_tiles(Bytes& out, uint32_t asset) { u32_(out, asset); }

void layered_mesh(Bytes& out, uint32_t material, uint32_t mesh, int32_t mode) {
  u32_(out, material);
  u32_(out, mesh);
  put(out, &mode, 4);
}

void layered_values(Bytes& out, const std::vector<LayeredValue>& values) {
  u32_(out, (uint32_t)values.size());
  for (const LayeredValue& v : values) {
    u32_(out, v.key);
    u32_(out, v.type);
    // The length excludes the padding: a 5-byte value stores 5, and a reader has to skip the
    // filler itself.
    u32_(out, (uint32_t)v.bytes.size());
    put(out, v.bytes.data(), v.bytes.size());
    pad4(out);
  }
}

// The record has a fixed size of 68 bytes: five words, then 16 + 16 + 8 + 8 bytes of floats.
void layered_sprite(Bytes& out, const LayeredSprite& s) {
  u32_(out, s.material);
  f32_(out, s.width);
  f32_(out, s.height);
  u32_(out, s.flip_h);
  u32_(out, s.flip_v);
  put(out, s.color, 16);
  put(out, s.uv, 16);
  put(out, s.skew, 8);
  put(out, s.origin, 8);
}

void layered_text_runs(Bytes& out, const std::vector<LayeredTextRun>& runs) {
  u32_(out, (uint32_t)runs.size());
  for (const LayeredTextRun& r : runs) {
    put(out, &r.first, 4);
    put(out, &r.count, 4);
    u32_(out, r.id);
    // The id decides how many value bytes follow the 12-byte run head: 4 for a size or font, 16
    // for a color. The font's id is copied as raw bits, since a numeric conversion from float
    // would change it.
    if (r.id == hash32("size")) f32_(out, r.value[0]);
    else if (r.id == hash32("font")) put(out, &r.value[0], 4);
    else if (r.id == hash32("color")) put(out, r.value, 16);
  }
}

void layered_text(Bytes& out, const LayeredText& t) {
  f32_(out, t.size);
  u32_(out, t.font);
  u32_(out, t.align);
  u32_(out, t.vertical);
  put(out, t.bounds, 16);
  put(out, t.color, 16);
  u32_(out, t.material);
  // Stored unscrambled, unlike a scene's text; its padding comes before the run count.
  string32(out, t.text, false);
  layered_text_runs(out, t.runs);
}

void layered_user(Bytes& out, const std::string& text, const Bytes& definition, const Bytes& instances) {
  u32_(out, hash32("vexa.user.modifier"));
  string32(out, text, true);
  // Both blocks go in without a length or padding, so they must already be in their final
  // encoding, with the definition first.
  put(out, definition.data(), definition.size());
  put(out, instances.data(), instances.size());
}

}  // namespace vexa::pack

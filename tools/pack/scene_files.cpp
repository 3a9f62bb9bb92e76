// Writers of context-layout scenes and prototypes, layered scene text heads
// and modifier data, and the reader of scene text.

#include "tools/pack/scene_files.h"

#include <cstring>
#include <map>

#include "assets/vexa.assets.pad.h"
#include "vexa.blocks.h"
#include "vexa.blocks.vx.h"
#include "vexa.names.h"
#include "vexa.unique.h"
#include "vx.h"
#include "vx/memory.h"

namespace vexa::pack {

void write_string32(ByteWriter& w, std::string_view text) {
  w.i32(static_cast<int32_t>(text.size()));
  w.raw(text);
  write_pad(w, text.size());
}

namespace {

void write_uuid_text(ByteWriter& w, const std::string& text) {
  // Always 36 bytes: a text of another length is written as the zero UUID.
  const vexa::unique::UUID u = vexa::unique::uuid_from_string(text);
  w.raw(vexa::unique::uuid_to_string(u).view());
}

void write_blocks(ByteWriter& w, const std::vector<SceneBlock>& blocks) {
  w.u32(static_cast<uint32_t>(blocks.size()));
  for (const SceneBlock& b : blocks) {
    write_string32(w, b.type);
    w.i32(static_cast<int32_t>(b.block.size()));
    w.raw(b.block);
    write_pad(w, b.block.size());
  }
}

}  // namespace

Bytes write_entity_file(const EntityFile& f) {
  ByteWriter w;
  w.raw(f.prototype ? std::string_view("VEXAPROT") : std::string_view("VEXASCNE"));
  write_uuid_text(w, f.uuid);
  w.u32(static_cast<uint32_t>(f.entities.size()));
  for (const SceneEntity& e : f.entities) {
    write_string32(w, e.name);
    write_uuid_text(w, e.uuid);
    write_string32(w, e.folder);
  }
  write_blocks(w, f.modifiers);
  w.u32(static_cast<uint32_t>(f.prototypes.size()));
  for (const ScenePrototypeRef& p : f.prototypes) {
    write_string32(w, p.prototype);
    write_string32(w, p.name);
    write_uuid_text(w, p.uuid);
    write_string32(w, p.folder);
  }
  w.u32(static_cast<uint32_t>(f.overrides.size()));
  for (const SceneOverrideAddress& a : f.overrides) {
    write_string32(w, a.label);
    w.u32(static_cast<uint32_t>(a.path.size()));
    for (const std::string& u : a.path) write_uuid_text(w, u);
  }
  write_blocks(w, f.override_blocks);
  return w.bytes;
}

Bytes write_scene_text_head(std::string_view text) {
  ByteWriter w;
  w.raw(std::string_view("VEXASCNE"));
  write_text32(w, text, true);
  return w.bytes;
}

Bytes write_modifier_data(const std::vector<TypedBlockDef>& defs) {
  ByteWriter w;
  for (int i = 0; i < 12; ++i) w.u8(0);
  w.u32(static_cast<uint32_t>(defs.size()));
  for (const TypedBlockDef& d : defs) {
    w.u32(d.type);
    w.u32(static_cast<uint32_t>(d.fields.size()));
    for (const TypedField& f : d.fields) {
      w.u32(f.key);
      w.u32(f.type);
      w.raw(f.default_value);
    }
  }
  return w.bytes;
}

// --- scene text ---------------------------------------------------------------------

namespace {

using vexa::VXNode;
namespace blk = vexa::blocks;

struct SceneReader {
  const std::string& file;
  std::string_view text;
  std::string& error;
  bool ok = true;
  // Modifier blocks by type name, in the order the types first appear.
  std::vector<std::pair<std::string, blk::BlockStruct>> modifiers;
  std::vector<std::pair<std::string, blk::BlockStruct>> overrides;

  int line_of(const char* p) const {
    if (!p || p < text.data() || p > text.data() + text.size()) return 0;
    int line = 1;
    for (const char* c = text.data(); c < p; ++c) line += *c == '\n';
    return line;
  }
  // The line of a key of a node, else `fallback`.
  int key_line(const VXNode& node, const char* key, int fallback) const {
    if (!node.is_node()) return fallback;
    const vexa::ID32 h = vexa::hash32(key);
    for (u32 i = 0; i < node.size(); ++i) {
      int length = 0;
      const char* k = node.key_text(i, &length);
      if (node.key_hash(i) == h) return line_of(k);
    }
    return fallback;
  }
  // The line of a node's first key, else `fallback`.
  int node_line(const VXNode& node, int fallback) const {
    if (!node.is_node() || node.size() == 0) return fallback;
    int length = 0;
    return line_of(node.key_text(0, &length));
  }
  bool fail(int line, const std::string& what) {
    if (ok) error = file + " line " + std::to_string(line) + ": " + what;
    ok = false;
    return false;
  }

  static std::string text_of(const VXNode& n) { return n.is_string() ? std::string(n.string, n.length) : ""; }

  // An optional text member; a member that is not a string fails.
  bool optional_text(const VXNode& node, const char* key, const std::string& where, int line, std::string& out) {
    const VXNode& v = node.get(key);
    if (v.is_empty()) return true;
    if (!v.is_string()) return fail(key_line(node, key, line), where + ", field `" + key + "`: needs a string");
    out = text_of(v);
    return true;
  }
  // A UUID text member; canonical text in out.
  bool uuid_text(const VXNode& node, const char* key, const std::string& where, int line, bool required,
                 std::string& out) {
    const VXNode& v = node.get(key);
    if (v.is_empty()) {
      if (required) return fail(line, where + ": needs `" + key + "`, a UUID text");
      return true;
    }
    const vexa::unique::UUID u = v.is_string() ? vexa::unique::uuid_from_string(v.get_string()) : vexa::unique::UUID{};
    if (vexa::unique::is_zero(u))
      return fail(key_line(node, key, line), where + ", field `" + key + "`: needs a UUID text (8-4-4-4-12 hex)");
    out = vexa::unique::uuid_to_string(u).view();
    return true;
  }

  blk::BlockStruct block_for(std::vector<std::pair<std::string, blk::BlockStruct>>& list, const std::string& type,
                             const std::string& where, int line) {
    for (auto& [name, block] : list)
      if (name == type) return block;
    const vexa::ID32 id = vexa::id32(type.c_str());
    if (!blk::has(id)) {
      fail(line, where + ", modifier `" + type + "`: no block schema defines this modifier type");
      return 0;
    }
    const blk::BlockStruct block = blk::create(id);
    if (!block) {
      fail(line, where + ", modifier `" + type + "`: its block cannot be made");
      return 0;
    }
    list.emplace_back(type, block);
    return block;
  }

  // modifiers = { "type" = { field = value ... } }: one instance per type with user handle `handle`.
  bool modifiers_of(const VXNode& owner, const std::string& where, int line, u32 handle,
                    std::vector<std::pair<std::string, blk::BlockStruct>>& list) {
    const VXNode& mods = owner.get("modifiers");
    if (mods.is_empty()) return true;
    if (!mods.is_node()) return fail(key_line(owner, "modifiers", line), where + ", field `modifiers`: needs a node");
    for (u32 m = 0; m < mods.size() && ok; ++m) {
      int length = 0;
      const char* key = mods.key_text(m, &length);
      const std::string type(key, (size_t)length);
      const int mline = line_of(key);
      const VXNode& fields = mods.child(m);
      if (!fields.is_node()) return fail(mline, where + ", modifier `" + type + "`: needs a node of its fields");
      const blk::BlockStruct block = block_for(list, type, where, mline);
      if (!block) return false;
      for (u32 f = 0; f < fields.size(); ++f) {
        int flength = 0;
        const char* fkey = fields.key_text(f, &flength);
        const std::string fname(fkey, (size_t)flength);
        const std::string at = where + ", modifier `" + type + "`, field `" + fname + "`";
        const int fline = line_of(fkey);
        const int index = blk::field_index(block, fields.key_hash(f));
        if (index < 0) return fail(fline, at + ": the modifier's schema has no such field");
        const blk::BlockFieldType ft = blk::field_type(block, index);
        const VXNode& value = fields.child(f);
        if (ft == blk::BlockFieldType::link)
          return fail(fline, at + ": links cannot be stored; an entity links to its context's root by itself");
        if (blk::field_is_array(block, index)) {
          if (!value.is_list()) return fail(fline, at + ": needs a list of array entries");
        } else if (ft == blk::BlockFieldType::object || ft == blk::BlockFieldType::ref) {
          if (!value.is_node() && !value.is_null()) return fail(fline, at + ": needs a node");
        } else {
          blk::BlockFieldValue v = blk::default_for_type(ft);
          if (!blk::get_value(value, v))
            return fail(fline, at + ": not a value of type `" + blk::type_name(ft) + "`");
        }
      }
      const blk::BlockInstance instance = blk::add(block, handle);
      if (!instance) return fail(mline, where + ", modifier `" + type + "`: too many instances");
      blk::parse_fields_vx(blk::get_data(block), instance, fields);
    }
    return ok;
  }

  bool compile(const std::vector<std::pair<std::string, blk::BlockStruct>>& list, std::vector<SceneBlock>& out) {
    for (const auto& [type, block] : list) {
      u64 size = 0;
      u8* bytes = blk::compile_to_bytes(block, &size);
      if (!bytes) return fail(0, "modifier `" + type + "` could not be compiled");
      out.push_back({type, Bytes(bytes, bytes + size)});
      vx::memory::default_allocator().deallocate(bytes);
    }
    return true;
  }
};

}  // namespace

bool scene_from_vx(const std::string& file, std::string_view text, bool prototype, EntityFile& out,
                   std::string& error) {
  vexa::VXDocument doc = vexa::vx_parse(vexa::hash32(file), text.data(), text.size());
  if (!doc.ok()) {
    char line[512];
    vexa::vx_format_error(file.c_str(), doc.errors[0], line, sizeof line);
    error = line;
    return false;
  }
  SceneReader r{file, text, error};
  const VXNode& root = doc.root;
  if (!root.is_node()) return r.fail(1, "a scene text is a node of members (`uuid`, `entities`, ...)");
  out = EntityFile{};
  out.prototype = prototype;
  if (!r.uuid_text(root, "uuid", "the asset", 1, true, out.uuid)) return false;
  // Entities.
  const VXNode& entities = root.get("entities");
  const int entities_line = r.key_line(root, "entities", 1);
  if (!entities.is_list() || entities.size() == 0)
    return r.fail(entities_line, "field `entities`: needs a list with at least the root entity");
  for (u32 i = 0; i < entities.size() && r.ok; ++i) {
    const VXNode& e = entities.child(i);
    const std::string where = "entity " + std::to_string(i);
    const int line = r.node_line(e, entities_line);
    if (!e.is_node()) return r.fail(line, where + ": needs a node");
    SceneEntity se;
    if (!r.optional_text(e, "name", where, line, se.name) || !r.optional_text(e, "folder", where, line, se.folder))
      return false;
    const std::string named = se.name.empty() ? where : where + " (`" + se.name + "`)";
    if (!r.uuid_text(e, "uuid", named, line, i != 0, se.uuid)) return false;
    if (i == 0) {
      if (!se.uuid.empty() && se.uuid != out.uuid)
        return r.fail(r.key_line(e, "uuid", line), named + ", field `uuid`: the root entity carries the asset's UUID");
      se.uuid = out.uuid;
    }
    if (!r.modifiers_of(e, named, line, i + 1, r.modifiers)) return false;
    out.entities.push_back(std::move(se));
  }
  // Nested prototype instances.
  const VXNode& protos = root.get("prototypes");
  const int protos_line = r.key_line(root, "prototypes", 1);
  if (!protos.is_empty() && !protos.is_list()) return r.fail(protos_line, "field `prototypes`: needs a list");
  for (u32 i = 0; i < protos.size() && r.ok; ++i) {
    const VXNode& p = protos.child(i);
    const std::string where = "prototype instance " + std::to_string(i);
    const int line = r.node_line(p, protos_line);
    if (!p.is_node()) return r.fail(line, where + ": needs a node");
    ScenePrototypeRef ref;
    if (!r.optional_text(p, "prototype", where, line, ref.prototype) || !r.optional_text(p, "name", where, line, ref.name) ||
        !r.optional_text(p, "folder", where, line, ref.folder) || !r.uuid_text(p, "uuid", where, line, true, ref.uuid))
      return false;
    if (ref.prototype.empty()) return r.fail(line, where + ": needs `prototype`, the prototype's asset name");
    out.prototypes.push_back(std::move(ref));
  }
  // Overrides.
  const VXNode& overrides = root.get("overrides");
  const int overrides_line = r.key_line(root, "overrides", 1);
  if (!overrides.is_empty() && !overrides.is_list()) return r.fail(overrides_line, "field `overrides`: needs a list");
  for (u32 i = 0; i < overrides.size() && r.ok; ++i) {
    const VXNode& o = overrides.child(i);
    const std::string where = "override " + std::to_string(i);
    const int line = r.node_line(o, overrides_line);
    if (!o.is_node()) return r.fail(line, where + ": needs a node");
    SceneOverrideAddress a;
    if (!r.optional_text(o, "label", where, line, a.label)) return false;
    const VXNode& address = o.get("address");
    const int aline = r.key_line(o, "address", line);
    if (!address.is_list() || address.size() > 32)
      return r.fail(aline, where + ", field `address`: needs a list of at most 32 UUID texts");
    for (u32 k = 0; k < address.size(); ++k) {
      const VXNode& u = address.child(k);
      const vexa::unique::UUID id = u.is_string() ? vexa::unique::uuid_from_string(u.get_string()) : vexa::unique::UUID{};
      if (vexa::unique::is_zero(id)) return r.fail(aline, where + ", field `address`: element " + std::to_string(k) + " is not a UUID text");
      a.path.emplace_back(vexa::unique::uuid_to_string(id).view());
    }
    if (!r.modifiers_of(o, where, line, i + 1, r.overrides)) return false;
    out.overrides.push_back(std::move(a));
  }
  if (!r.ok) return false;
  return r.compile(r.modifiers, out.modifiers) && r.compile(r.overrides, out.override_blocks);
}

// --- modifier data text ---------------------------------------------------------------

namespace {

// The field types a typed block holds, with their value sizes.
struct TypedFieldKind {
  const char* name;
  u32 size;
};
constexpr TypedFieldKind kTypedFieldKinds[] = {
    {"boolean", 4}, {"float32", 4}, {"id32", 4},  {"asset", 4},  {"number", 8}, {"float64", 8},
    {"id64", 8},    {"float2", 8},  {"float3", 12}, {"float4", 16}, {"color", 16},
};

}  // namespace

bool modifier_data_from_vx(const std::string& file, std::string_view text, Bytes& out, std::string& error) {
  vexa::VXDocument doc = vexa::vx_parse(vexa::hash32(file), text.data(), text.size());
  if (!doc.ok()) {
    char line[512];
    vexa::vx_format_error(file.c_str(), doc.errors[0], line, sizeof line);
    error = line;
    return false;
  }
  SceneReader r{file, text, error};
  const VXNode& root = doc.root;
  if (!root.is_node()) return r.fail(1, "modifier data text is a node of members (`data`, `world`, `runtime`)");
  for (u32 i = 0; i < root.size(); ++i) {
    int length = 0;
    const char* key = root.key_text(i, &length);
    const std::string name(key, (size_t)length);
    if (name != "data" && name != "world" && name != "runtime")
      return r.fail(r.line_of(key), "member `" + name + "`: modifier data has only `data`, `world` and `runtime`");
  }
  std::vector<TypedBlockDef> defs;
  for (const char* selector : {"data", "world", "runtime"}) {
    TypedBlockDef def;
    def.type = vexa::hash32(selector);
    const VXNode& list = root.get(selector);
    const int list_line = r.key_line(root, selector, 1);
    if (!list.is_empty() && !list.is_list()) return r.fail(list_line, std::string("`") + selector + "`: needs a list of fields");
    for (u32 k = 0; k < list.size(); ++k) {
      const VXNode& f = list.child(k);
      const int line = r.node_line(f, list_line);
      std::string where = std::string("`") + selector + "` field " + std::to_string(k);
      if (!f.is_node()) return r.fail(line, where + ": needs a node");
      std::string field_name, type_name;
      if (!r.optional_text(f, "name", where, line, field_name) || !r.optional_text(f, "type", where, line, type_name))
        return false;
      if (field_name.empty()) return r.fail(line, where + ": needs `name`");
      where = std::string("`") + selector + "` field `" + field_name + "`";
      for (const TypedField& other : def.fields)
        if (other.key == vexa::hash32(field_name)) return r.fail(line, where + ": defined twice");
      const TypedFieldKind* kind = nullptr;
      for (const TypedFieldKind& c : kTypedFieldKinds)
        if (type_name == c.name) kind = &c;
      const int type_line = r.key_line(f, "type", line);
      if (!kind)
        return r.fail(type_line, where + ": type `" + type_name +
                                     "` is none of boolean, float32, id32, asset, number, float64, id64, float2, "
                                     "float3, float4, color");
      TypedField tf;
      tf.key = vexa::id32(field_name.c_str());
      tf.type = (uint32_t)blk::type_from_name(kind->name, (u32)std::strlen(kind->name));
      tf.default_value.assign(kind->size, 0);
      const VXNode& v = f.get("default");
      const int vline = r.key_line(f, "default", line);
      const std::string kind_name = kind->name;
      const std::string bad = where + ", field `default`: not a value of type `" + kind_name + "`";
      uint8_t* dst = tf.default_value.data();
      if (!v.is_empty()) {
        if (kind_name == "boolean") {
          if (!v.is_boolean()) return r.fail(vline, bad);
          const uint32_t b = v.get_boolean() ? 1u : 0u;
          std::memcpy(dst, &b, 4);
        } else if (kind_name == "float32") {
          if (!v.is_number()) return r.fail(vline, bad);
          const float x = (float)v.get_number();
          std::memcpy(dst, &x, 4);
        } else if (kind_name == "number" || kind_name == "float64") {
          if (!v.is_number()) return r.fail(vline, bad);
          const double x = v.get_number();
          std::memcpy(dst, &x, 8);
        } else if (kind_name == "id32" || kind_name == "asset") {
          if (!v.is_string()) return r.fail(vline, bad);
          const uint32_t id = vexa::id32(v.get_string());
          std::memcpy(dst, &id, 4);
        } else if (kind_name == "id64") {
          if (!v.is_string()) return r.fail(vline, bad);
          const uint64_t id = vexa::hash64(SceneReader::text_of(v));
          std::memcpy(dst, &id, 8);
        } else {
          const u32 n = kind->size / 4;
          if (!v.is_list() || v.size() != n)
            return r.fail(vline, bad + " (a list of " + std::to_string(n) + " numbers)");
          for (u32 c = 0; c < n; ++c) {
            if (!v.child(c).is_number()) return r.fail(vline, bad + " (a list of " + std::to_string(n) + " numbers)");
            const float x = (float)v.child(c).get_number();
            std::memcpy(dst + 4 * c, &x, 4);
          }
        }
      }
      def.fields.push_back(std::move(tf));
    }
    defs.push_back(std::move(def));
  }
  out = write_modifier_data(defs);
  return true;
}

}  // namespace vexa::pack

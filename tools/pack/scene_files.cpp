// Writers of context-layout scenes and prototypes, layered scene text heads
// and modifier data, and the reader of scene text.

#include "tools/pack/scene_files.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "assets/vexa.assets.pad.h"
#include "io/vexa.strings.h"
#include "tools/pack/layered_files.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.blocks.vx.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.unique.h"
#include "vx.h"
#include "vx/memory.h"

namespace vexa::pack {

// The length written is that of the text alone. The padding after it depends on that length and is
// not counted, so a reader has to skip it by the same rule.
void write_string32(ByteWriter& w, std::string_view text) {
  w.i32(static_cast<int32_t>(text.size()));
  w.raw(text);
  write_pad(w, text.size());
}

namespace {

// Whether a parsed text of the game folder has no syntax error; if it has,
// `error` holds the parser's first message with the file and line.
bool parsed(const std::string& file, const vexa::VXDocument& doc, std::string& error) {
  if (doc.ok()) return true;
  char line[512];
  vexa::vx_format_error(file.c_str(), doc.errors[0], line, sizeof line);
  error = line;
  return false;
}

void write_uuid_text(ByteWriter& w, const std::string& text) {
  // Always 36 bytes: a text of another length is written as the zero UUID.
  const vexa::unique::UUID u = vexa::unique::uuid_from_string(text);
  w.raw(vexa::unique::uuid_to_string(u).view());
}

// Writes the number of blocks, then for each its type name, its byte length and its compiled
// bytes. As with strings, the length leaves out the padding that follows, so the next record
// begins after the padded size.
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

// Writes the sections in a fixed order: tag, asset UUID, entities, modifier blocks, prototype
// references, override addresses, override blocks. The blocks do not name their entities.
// scene_from_vx gives the instances of entity i the handle i + 1 and does the same for overrides,
// so the entity and override lists must be written in the order in which they were read.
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
    // Only the number of steps is stored, not a length for each, because write_uuid_text gives
    // each step the same 36 bytes.
    w.u32(static_cast<uint32_t>(a.path.size()));
    for (const std::string& u : a.path) write_uuid_text(w, u);
  }
  write_blocks(w, f.override_blocks);
  return w.bytes;
}

// Uses the same tag as a scene from write_entity_file, but a text written by write_text32 follows
// it here instead of the 36 characters of a UUID. The tag alone therefore does not tell the two
// layouts apart.
Bytes write_scene_text_head(std::string_view text) {
  ByteWriter w;
  w.raw(std::string_view("VEXASCNE"));
  write_text32(w, text, true);
  return w.bytes;
}

// Writes twelve zero bytes, the number of definitions, then each definition with its fields. A
// default value goes out without a length, so it must have exactly the size its type implies;
// modifier_data_from_vx ensures this by sizing the bytes from kTypedFieldKinds. A wrong size would
// shift everything after it.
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

// Reads members of a parsed text and keeps the first error, with its line. It holds references to
// the caller's file name and error string and a view of the text, so these must outlive it. `text`
// must be the very buffer that was parsed, because lines are found by comparing key pointers with
// its range.
struct SceneReader {
  const std::string& file;
  std::string_view text;
  std::string& error;
  bool ok = true;
  // Modifier blocks by type name, in the order the types first appear.
  std::vector<std::pair<std::string, blk::BlockStruct>> modifiers;
  // Kept apart from `modifiers` because handles start at 1 in both lists: entity 0 and override 0
  // both use handle 1. One shared list would mix their instances in the same block.
  std::vector<std::pair<std::string, blk::BlockStruct>> overrides;

  // Offsets of the text's line breaks, found once on the first look-up, so
  // that naming the line of each of many entities does not read the text
  // from its start each time.
  mutable std::vector<size_t> breaks;
  // Needed beside `breaks` because a text of a single line has no breaks at all. An empty list
  // alone could not tell that the search had already been done.
  mutable bool breaks_found = false;

  // Gives the 1-based line of a pointer into the text, or 0 for null and for a pointer outside the
  // text. One past the last character still counts as inside.
  int line_of(const char* p) const {
    if (!p || p < text.data() || p > text.data() + text.size()) return 0;
    if (!breaks_found) {
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') breaks.push_back(i);
      breaks_found = true;
    }
    const size_t at = (size_t)(p - text.data());
    return 1 + (int)(std::lower_bound(breaks.begin(), breaks.end(), at) - breaks.begin());
  }
  // The line of a key of a node, else `fallback`.
  int key_line(const VXNode& node, const char* key, int fallback) const {
    if (!node.is_node()) return fallback;
    const vexa::ID32 h = vexa::hash32(key);
    // Keys are compared by hash and the first match wins. The fallback is returned only when the
    // key is absent; a key that is found but whose characters lie outside the text yields 0 from
    // line_of.
    for (u32 i = 0; i < node.size(); ++i) {
      int length = 0;
      const char* k = node.key_text(i, &length);
      if (node.key_hash(i) == h) return line_of(k);
    }
    return fallback;
  }
  // The line of a node's first key, else `fallback`.
  int node_line(const VXNode& node, int fallback) const {
    // A node is placed by its first key, so an empty one has nothing to be placed by. An entity
    // written as `{}` is therefore reported at the line of the `entities` key, which callers pass
    // as the fallback.
    if (!node.is_node() || node.size() == 0) return fallback;
    int length = 0;
    return line_of(node.key_text(0, &length));
  }
  // Records only the first failure, since later ones are often consequences of it, and returns
  // false so that callers can write `return fail(...)`. A line of 0 stands for a place that is not
  // known.
  bool fail(int line, const std::string& what) {
    if (ok) error = file + " line " + std::to_string(line) + ": " + what;
    ok = false;
    return false;
  }

  // Built from pointer and length, so a zero byte inside the string does not cut it short. A node
  // that is not a string gives an empty text, so callers that must tell the two apart check the
  // type first.
  static std::string text_of(const VXNode& n) { return n.is_string() ? std::string(n.string, n.length) : ""; }

  // An optional text member; a member that is not a string fails.
  bool optional_text(const VXNode& node, const char* key, const std::string& where, int line, std::string& out) {
    const VXNode& v = node.get(key);
    // A missing member counts as success and leaves `out` as it was. Callers that require the text
    // have to test for emptiness themselves, as scene_from_vx does for `prototype`.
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
      // When the UUID is not required, `out` stays untouched and success is returned. The root
      // entity relies on this: its empty text is later filled with the asset's UUID.
      if (required) return fail(line, where + ": needs `" + key + "`, a UUID text");
      return true;
    }
    const vexa::unique::UUID u = v.is_string() ? vexa::unique::uuid_from_string(v.get_string()) : vexa::unique::UUID{};
    // The zero UUID doubles as the mark of a text that could not be read, so a text that spells
    // out the zero UUID is refused too.
    if (vexa::unique::is_zero(u))
      return fail(key_line(node, key, line), where + ", field `" + key + "`: needs a UUID text (8-4-4-4-12 hex)");
    // Storing the text printed from the UUID gives each one a single spelling. The plain string
    // comparisons made later, between root and asset UUID and in the search for duplicates, depend
    // on that.
    out = vexa::unique::uuid_to_string(u).view();
    return true;
  }

  // Finds the block of a modifier type in `list`, or creates it on the type's first use. All
  // entities that carry the type share this block, one instance each, and the order of first use
  // becomes the order in the file. Returns 0 after recording an error when the type has no schema
  // or its block cannot be made.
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
        // Arrays are tested before the element type, because an array of numbers also reports a
        // scalar type. Only the list itself is checked here; its entries are left to
        // parse_fields_vx.
        if (blk::field_is_array(block, index)) {
          if (!value.is_list()) return fail(fline, at + ": needs a list of array entries");
        } else if (ft == blk::BlockFieldType::object || ft == blk::BlockFieldType::ref) {
          if (!value.is_node() && !value.is_null()) return fail(fline, at + ": needs a node");
        } else {
          blk::BlockFieldValue v = blk::default_for_type(ft);
          // The value read into `v` is thrown away. The call serves only to report a wrong type
          // with its line; the instance gets its values from parse_fields_vx below.
          if (!blk::get_value(value, v))
            return fail(fline, at + ": not a value of type `" + blk::type_name(ft) + "`");
        }
      }
      // The instance is added only after all fields of the node have passed, so a bad field leaves
      // no half-filled instance behind. Instances added for earlier modifiers or entities do
      // remain in their blocks, but a failed read is not compiled.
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
      // The compiled bytes belong to this function and come from the default allocator. They are
      // copied into `out` on the line before, so they can be given back here.
      vx::memory::default_allocator().deallocate(bytes);
    }
    return true;
  }
};

}  // namespace

// Reads a scene or prototype text in the order asset UUID, entities, prototype instances,
// overrides, and compiles the modifier blocks last. Entities and overrides are put in `out` as
// they are read, while their modifiers gather in the reader's two block lists. On failure `error`
// holds the first message and `out` may be partly filled, so it must not be used.
bool scene_from_vx(const std::string& file, std::string_view text, bool prototype, EntityFile& out,
                   std::string& error) {
  const vexa::VXDocument doc = vexa::vx_parse(vexa::hash32(file), text.data(), text.size());
  if (!parsed(file, doc, error)) return false;
  SceneReader r{file, text, error};
  const VXNode& root = doc.root;
  if (!root.is_node()) return r.fail(1, "a scene text is a node of members (`uuid`, `entities`, ...)");
  // The reset comes after the syntax and root checks, so a text that cannot be parsed leaves the
  // caller's old contents in place. Later failures do not.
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
    // Only entity 0 may leave out its UUID, because it takes the asset's. The other entities must
    // name their own.
    if (!r.uuid_text(e, "uuid", named, line, i != 0, se.uuid)) return false;
    if (i == 0) {
      // The root may repeat the asset's UUID but not contradict it. Both are canonical texts by
      // now, so comparing the strings is enough.
      if (!se.uuid.empty() && se.uuid != out.uuid)
        return r.fail(r.key_line(e, "uuid", line), named + ", field `uuid`: the root entity carries the asset's UUID");
      se.uuid = out.uuid;
    }
    // The handle is the entity's position plus one: entity 0 gets 1, entity 1 gets 2. This number
    // is the only tie between a modifier instance and its entity, so the entity must also be
    // appended at position i below.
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
    // optional_text accepts a missing member, so the requirement is enforced here. An empty string
    // fails in the same way as no `prototype` at all.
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
    // A missing address is not a list and fails here, whereas an empty list passes and gives a
    // path of no steps.
    if (!address.is_list() || address.size() > 32)
      return r.fail(aline, where + ", field `address`: needs a list of at most 32 UUID texts");
    for (u32 k = 0; k < address.size(); ++k) {
      const VXNode& u = address.child(k);
      const vexa::unique::UUID id = u.is_string() ? vexa::unique::uuid_from_string(u.get_string()) : vexa::unique::UUID{};
      // List elements have no keys and so no line of their own. The message gives the line of
      // `address` and the element's index instead.
      if (vexa::unique::is_zero(id)) return r.fail(aline, where + ", field `address`: element " + std::to_string(k) + " is not a UUID text");
      a.path.emplace_back(vexa::unique::uuid_to_string(id).view());
    }
    // Override i gets handle i + 1 in the separate override list, matching the place its address
    // takes in out.overrides.
    if (!r.modifiers_of(o, where, line, i + 1, r.overrides)) return false;
    out.overrides.push_back(std::move(a));
  }
  if (!r.ok) return false;
  // Compiling has to wait until all entities and overrides have been read, because one block per
  // type holds the instances of all of them. Compiled any earlier, it would lack the later ones.
  return r.compile(r.modifiers, out.modifiers) && r.compile(r.overrides, out.override_blocks);
}

// --- modifier data text ---------------------------------------------------------------

namespace {

// The field types a typed block holds, with their value sizes.
struct TypedFieldKind {
  const char* name;
  u32 size;
};
// Sizes are in bytes. A boolean takes a full 32-bit word, `number` and `float64` are doubles, and
// the vector types are runs of 32-bit floats, so float3 has 12 / 4 = 3 components. The same names
// are spelled out in the error message of modifier_data_from_vx, which has to follow any change
// here.
constexpr TypedFieldKind kTypedFieldKinds[] = {
    {"boolean", 4}, {"float32", 4}, {"id32", 4},  {"asset", 4},  {"number", 8}, {"float64", 8},
    {"id64", 8},    {"float2", 8},  {"float3", 12}, {"float4", 16}, {"color", 16},
};

}  // namespace

// Reads the field lists `data`, `world` and `runtime` and writes them with write_modifier_data.
// All three definitions are written, in this order, even when a list is missing or has no fields.
// `out` is assigned only at the very end, so a failure leaves it unchanged.
bool modifier_data_from_vx(const std::string& file, std::string_view text, Bytes& out, std::string& error) {
  const vexa::VXDocument doc = vexa::vx_parse(vexa::hash32(file), text.data(), text.size());
  if (!parsed(file, doc, error)) return false;
  SceneReader r{file, text, error};
  const VXNode& root = doc.root;
  if (!root.is_node()) return r.fail(1, "modifier data text is a node of members (`data`, `world`, `runtime`)");
  // Unknown members are refused up front because the loop below looks up only the three known
  // names, and a misspelt list would otherwise vanish without a message.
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
      // Names are compared by hash because only the hash goes into the file, so two names with the
      // same hash could not be told apart there. The check covers one list: `data` and `world` may
      // each have a field of the same name.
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
      // The zero bytes serve as the default when the text gives none. A float3 without `default`
      // thus becomes 12 zero bytes.
      tf.default_value.assign(kind->size, 0);
      const VXNode& v = f.get("default");
      const int vline = r.key_line(f, "default", line);
      const std::string kind_name = kind->name;
      const std::string bad = where + ", field `default`: not a value of type `" + kind_name + "`";
      uint8_t* dst = tf.default_value.data();
      if (!v.is_empty()) {
        if (kind_name == "boolean") {
          if (!v.is_boolean()) return r.fail(vline, bad);
          // Widened to 32 bits to fill the four bytes the table sets aside for a boolean.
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
          // What reaches this branch are the vector types, with size / 4 components: 2 for float2,
          // 4 for float4 and color. A new type in the table that is no vector of floats needs its
          // own branch above, or it would be read as a list here.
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

// --- layered scene text --------------------------------------------------------------

namespace vexa::pack {

namespace {

// How a field of a built-in kind is written: its value in text and its bytes.
enum class FieldKind { f64x3, f32x1, f32x2, f32x4, id, flag, uuid, ids, text, align, runs, whole };

// One field of a built-in kind. The name is the key in the text and the key under which FieldValue
// is kept, and its hash identifies the field in an override record.
struct KindField {
  const char* name;
  FieldKind kind;
};

// A built-in kind and the fields it accepts. An empty `fields` does not mean that the kind takes
// nothing: builtin_fields and override_value treat it as the kind with free keys, whose values are
// typed by their text.
struct BuiltinKind {
  const char* name;  // the key in `modifiers`
  uint32_t kind;     // the kind id of the layered data
  std::vector<KindField> fields;
};

// The table of built-in kinds, made on the first call and unchanged afterwards, so pointers to its
// elements stay valid. A new kind or field also needs its part in builtin_data, or its values
// would be read and then dropped; a new kind must be added to the list in the error message of
// each_modifier as well.
const std::vector<BuiltinKind>& builtin_kinds() {
  static const std::vector<BuiltinKind> kinds = {
      {"transform", vexa::hash32("vexa: modifier/transform"),
       {{"pos", FieldKind::f64x3}, {"rotation", FieldKind::f64x3}, {"scale", FieldKind::f64x3},
        {"link", FieldKind::uuid}}},
      {"sprite", vexa::hash32("vexa: modifier/sprite"),
       {{"material", FieldKind::id}, {"width", FieldKind::f32x1}, {"height", FieldKind::f32x1},
        {"flip_h", FieldKind::flag}, {"flip_v", FieldKind::flag}, {"color", FieldKind::f32x4},
        {"uv", FieldKind::f32x4}, {"skew", FieldKind::f32x2}, {"origin", FieldKind::f32x2}}},
      {"text", vexa::hash32("vexa: modifier/text"),
       {{"text", FieldKind::text}, {"size", FieldKind::f32x1}, {"font", FieldKind::id},
        {"align", FieldKind::align}, {"align_vertical", FieldKind::align}, {"bounds", FieldKind::f32x4},
        {"color", FieldKind::f32x4}, {"material", FieldKind::id}, {"attr", FieldKind::runs}}},
      {"mesh", vexa::hash32("vexa: modifier/mesh"),
       {{"material", FieldKind::id}, {"source", FieldKind::id}, {"instanced", FieldKind::whole}}},
      {"tiles", vexa::hash32("vexa: modifier/tiles"), {{"source", FieldKind::id}}},
      {"anim", vexa::hash32("vexa: modifier/anim"), {{"play", FieldKind::ids}}},
      {"tags", vexa::hash32("vexa: modifier/tags"), {{"tags", FieldKind::ids}}},
      {"values", vexa::hash32("vexa: modifier/values"), {}},  // any key: a named value
  };
  return kinds;
}

// What follows "has no such field" for a name that is none of `fields`: the
// fields there are and the one nearest to what was written (the first of
// equals), so that a misspelt or misremembered field is mended in one go.
std::string unknown_field_hint(const std::string& written, const std::vector<std::string>& fields) {
  // Leaves before the search, since without a field there would be no nearest name to print.
  if (fields.empty()) return "; it has no fields";
  std::string list;
  const std::string* nearest = nullptr;
  // Starting at the largest value lets the first field replace it, so `nearest` is set by the time
  // it is read. For a sprite field written `colr`, `color` is one edit away and is the name
  // suggested.
  size_t best = SIZE_MAX;
  for (const std::string& f : fields) {
    list += std::string(list.empty() ? "" : ", ") + "`" + f + "`";
    const size_t d = vexa::strings::edit_distance(written.data(), written.size(), f.data(), f.size());
    if (d < best) best = d, nearest = &f;
  }
  return "; its fields: " + list + "; the nearest name is `" + *nearest + "`";
}

// One field's value as read from the text.
struct FieldValue {
  std::vector<double> numbers;
  // Besides a name's hash this carries a flag as 0 or 1, an alignment as its index and a whole
  // number as its 32 bits. The field's FieldKind tells which one it is.
  uint32_t id = 0;
  std::vector<uint32_t> ids;
  // Holds either the characters of a text field or the canonical 36 characters of a UUID field.
  std::string text;
  std::vector<LayeredTextRun> runs;
  std::vector<LayeredValue> values;
};

// A declared field of a user modifier type. `value` has exactly the size of the field's type, and
// it is copied into each instance that leaves the field out, so all records of one type have the
// same length.
struct UserField {
  std::string name;
  uint32_t key = 0;
  vexa::blocks::BlockFieldType type{};
  Bytes value;  // the default's bytes
};
// A modifier type declared under `types`. The order of `fields` fixes the layout of both the
// type's definition and its instance records, whatever order an entity writes its values in.
struct UserType {
  std::string name;
  uint32_t id = 0;
  std::string text;
  std::vector<UserField> fields;
};

// Adds the value readers of layered scenes to a SceneReader, whose error state and line look-up it
// shares. `root` has to be set before user_types runs, and user_types has to run before modifiers
// are read, because a modifier name is looked up among the types it gathers.
struct LayeredReader {
  SceneReader& r;
  bool prototype = false;
  std::vector<UserType> types;

  // Appends the bytes as they lie in memory, without a length or padding. Where a reader needs a
  // length, the caller has to put it first.
  static void put(Bytes& out, const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    out.insert(out.end(), b, b + n);
  }

  bool number(const VXNode& v, const std::string& at, int line, double& out) {
    if (!v.is_number()) return r.fail(line, at + ": needs a number");
    out = v.get_number();
    return true;
  }
  bool whole(const VXNode& v, const std::string& at, int line, int32_t& out) {
    int64_t x = 0;
    // The range passed in is that of int32_t, so the cast below loses nothing. A number such as
    // 3000000000 is refused rather than wrapped round.
    if (!v.is_number() || vexa::to_integer(v.get_number(), INT32_MIN, INT32_MAX, x) != vexa::IntegerCheck::ok)
      return r.fail(line, at + ": needs a whole number");
    out = (int32_t)x;
    return true;
  }
  // The list must have exactly n elements: `pos = [1 2]` fails instead of getting a zero for the
  // third. Later code indexes the result without checking its size again and depends on this.
  bool numbers(const VXNode& v, u32 n, const std::string& at, int line, std::vector<double>& out) {
    if (!v.is_list() || v.size() != n) return r.fail(line, at + ": needs a list of " + std::to_string(n) + " numbers");
    out.resize(n);
    for (u32 i = 0; i < n; ++i)
      if (!number(v.child(i), at, line, out[i])) return false;
    return true;
  }
  bool name_id(const VXNode& v, const std::string& at, int line, uint32_t& out) {
    if (!v.is_string()) return r.fail(line, at + ": needs a name (a string)");
    // Only the hash is kept, so the name cannot be recovered from the compiled file, and nothing
    // here tests whether something of that name exists.
    out = vexa::hash32(std::string_view(v.string, v.length));
    return true;
  }
  // Appends the hashes in the order of the list and keeps repeated names. A list without elements
  // is valid and adds nothing.
  bool name_ids(const VXNode& v, const std::string& at, int line, std::vector<uint32_t>& out) {
    if (!v.is_list()) return r.fail(line, at + ": needs a list of names");
    for (u32 i = 0; i < v.size(); ++i) {
      uint32_t id = 0;
      if (!name_id(v.child(i), at + ", element " + std::to_string(i), line, id)) return false;
      out.push_back(id);
    }
    return true;
  }
  bool uuid(const VXNode& v, const std::string& at, int line, std::string& out) {
    const vexa::unique::UUID u = v.is_string() ? vexa::unique::uuid_from_string(v.get_string()) : vexa::unique::UUID{};
    if (vexa::unique::is_zero(u)) return r.fail(line, at + ": needs a UUID text (8-4-4-4-12 hex)");
    out = vexa::unique::uuid_to_string(u).view();
    return true;
  }

  // attr = [ { first = 0 count = 2 size = 20 } { first = 2 count = 1 font = "f" } { ... color = [r g b a] } ]
  bool runs(const VXNode& v, const std::string& at, int line, std::vector<LayeredTextRun>& out) {
    if (!v.is_list()) return r.fail(line, at + ": needs a list of runs");
    for (u32 i = 0; i < v.size(); ++i) {
      const VXNode& run = v.child(i);
      const std::string rat = at + ", run " + std::to_string(i);
      const int rline = r.node_line(run, line);
      if (!run.is_node()) return r.fail(rline, rat + ": needs a node");
      LayeredTextRun lr;
      // Both numbers are required: a missing member is not a number, so `whole` fails on it.
      if (!whole(run.get("first"), rat + ", `first`", rline, lr.first) ||
          !whole(run.get("count"), rat + ", `count`", rline, lr.count))
        return false;
      // Each test adds 0 or 1, so the sum tells how many of the three were given. A run with both
      // `size` and `color` gives 2 and is refused, as is a run with none; a change of both has to
      // be written as two runs over the same range.
      const int given = !run.get("size").is_empty() + !run.get("font").is_empty() + !run.get("color").is_empty();
      if (given != 1) return r.fail(rline, rat + ": needs exactly one of `size`, `font` and `color`");
      std::vector<double> c;
      if (!run.get("size").is_empty()) {
        double size = 0;
        if (!number(run.get("size"), rat + ", `size`", rline, size)) return false;
        lr.id = vexa::hash32("size");
        // Only the first of the four values is set for a size. The rest keep the defaults of
        // LayeredTextRun, and the run's id tells a reader how the values are to be taken.
        lr.value[0] = (float)size;
      } else if (!run.get("font").is_empty()) {
        uint32_t font = 0;
        if (!name_id(run.get("font"), rat + ", `font`", rline, font)) return false;
        lr.id = vexa::hash32("font");
        // The font's hash is copied bit for bit into the float's place. Converting it to a float
        // would round it, since a float holds whole numbers exactly only up to 2^24.
        std::memcpy(&lr.value[0], &font, 4);
      } else {
        if (!numbers(run.get("color"), 4, rat + ", `color`", rline, c)) return false;
        lr.id = vexa::hash32("color");
        for (int k = 0; k < 4; ++k) lr.value[k] = (float)c[k];
      }
      out.push_back(lr);
    }
    return true;
  }

  // values = { hp = 7 alive = true name = "x" at = [1 2] }: named values, typed by their text.
  bool values(const VXNode& node, const std::string& at, std::vector<LayeredValue>& out) {
    for (u32 i = 0; i < node.size(); ++i) {
      int length = 0;
      const char* key = node.key_text(i, &length);
      const std::string name(key, (size_t)length);
      const std::string vat = at + ", field `" + name + "`";
      const int line = r.line_of(key);
      const VXNode& v = node.child(i);
      LayeredValue lv;
      lv.key = node.key_hash(i);
      if (v.is_boolean()) {
        lv.type = 1;
        // One byte here, unlike the four bytes a boolean takes in a user type's field.
        lv.bytes = {(uint8_t)(v.get_boolean() ? 1 : 0)};
      } else if (v.is_number()) {
        const double x = v.get_number();
        lv.type = 2;
        put(lv.bytes, &x, 8);
      } else if (v.is_string()) {
        lv.type = 3;
        // The characters go in without a length or an end mark, so the length of the string is
        // known only from the size of `bytes`.
        put(lv.bytes, v.string, v.length);
      } else if (v.is_list() && v.size() >= 2 && v.size() <= 4) {
        std::vector<double> c;
        if (!numbers(v, v.size(), vat, line, c)) return false;
        // The type number follows from the length of the list: 2 numbers give type 4, 3 give 5 and
        // 4 give 6. The components are stored as doubles, so a list of three takes 24 bytes.
        lv.type = (uint8_t)(4 + v.size() - 2);
        put(lv.bytes, c.data(), c.size() * 8);
      } else {
        return r.fail(line, vat + ": needs a boolean, a number, a string or a list of 2 to 4 numbers");
      }
      out.push_back(std::move(lv));
    }
    return true;
  }

  // Reads the fields of a built-in kind's node; `given` lists their names in text order.
  bool builtin_fields(const BuiltinKind& k, const VXNode& node, const std::string& where, bool allow_uuid,
                      std::map<std::string, FieldValue>& fields, std::vector<std::string>& given,
                      std::string& instance_uuid) {
    const std::string at = where + ", modifier `" + k.name + "`";
    if (k.fields.empty()) {  // values
      FieldValue fv;
      if (!values(node, at, fv.values)) return false;
      // All named values go into a single entry called `values`, which is where builtin_data looks
      // for them. An override of this kind therefore stores them as one field, not one for each
      // name.
      fields["values"] = std::move(fv);
      given.push_back("values");
      return true;
    }
    for (u32 i = 0; i < node.size(); ++i) {
      int length = 0;
      const char* key = node.key_text(i, &length);
      const std::string name(key, (size_t)length);
      const std::string fat = at + ", field `" + name + "`";
      const int line = r.line_of(key);
      const VXNode& v = node.child(i);
      // `uuid` identifies the instance and is no field of the kind, so it stays out of `fields`
      // and `given`. Overrides pass allow_uuid as false, and there the key is reported as unknown.
      if (name == "uuid" && allow_uuid) {
        if (!uuid(v, fat, line, instance_uuid)) return false;
        continue;
      }
      const KindField* f = nullptr;
      for (const KindField& kf : k.fields)
        if (name == kf.name) f = &kf;
      if (!f) {
        std::vector<std::string> names;
        for (const KindField& kf : k.fields) names.push_back(kf.name);
        if (allow_uuid) names.push_back("uuid");
        return r.fail(line, fat + ": the kind has no such field" + unknown_field_hint(name, names));
      }
      FieldValue fv;
      bool ok = true;
      switch (f->kind) {
        case FieldKind::f64x3: ok = numbers(v, 3, fat, line, fv.numbers); break;
        // `number` writes into an existing element, so the vector gets its one element first.
        case FieldKind::f32x1: fv.numbers.resize(1); ok = number(v, fat, line, fv.numbers[0]); break;
        case FieldKind::f32x2: ok = numbers(v, 2, fat, line, fv.numbers); break;
        case FieldKind::f32x4: ok = numbers(v, 4, fat, line, fv.numbers); break;
        case FieldKind::id: ok = name_id(v, fat, line, fv.id); break;
        case FieldKind::flag:
          if (!v.is_boolean()) ok = r.fail(line, fat + ": needs true or false");
          else fv.id = v.get_boolean() ? 1 : 0;
          break;
        case FieldKind::uuid: ok = uuid(v, fat, line, fv.text); break;
        case FieldKind::ids: ok = name_ids(v, fat, line, fv.ids); break;
        case FieldKind::text:
          if (!v.is_string()) ok = r.fail(line, fat + ": needs a string");
          else fv.text.assign(v.string, v.length);
          break;
        case FieldKind::align: {
          static const char* kAligns[] = {"left", "center", "right", "top", "bottom"};
          const std::string a = v.is_string() ? std::string(v.string, v.length) : "";
          // 99 marks a word that was not found, as the real indices run from 0 for `left` to 4 for
          // `bottom`. Text that is no string ends here too. The index is what the file stores, so
          // the order of the list must not change.
          fv.id = 99;
          for (uint32_t n = 0; n < 5; ++n)
            if (a == kAligns[n]) fv.id = n;
          if (fv.id == 99) ok = r.fail(line, fat + ": needs one of \"left\", \"center\", \"right\", \"top\", \"bottom\"");
          break;
        }
        case FieldKind::runs: ok = runs(v, fat, line, fv.runs); break;
        case FieldKind::whole: {
          int32_t x = 0;
          ok = whole(v, fat, line, x);
          // Kept as raw 32 bits: -1 becomes 0xFFFFFFFF and turns back into -1 when builtin_data
          // casts it to int32_t.
          fv.id = (uint32_t)x;
          break;
        }
      }
      // The helper that failed has already recorded the message and its line, so nothing is added
      // here.
      if (!ok) return false;
      fields[name] = std::move(fv);
      given.push_back(name);
    }
    return true;
  }

  // The instance data of one built-in instance, from its fields with their defaults.
  static void builtin_data(const BuiltinKind& k, std::map<std::string, FieldValue>& f, Bytes& out) {
    // Gives the numbers read for a field, or the fallback when the text left it out. Vectors found
    // here have had their length checked by builtin_fields and the fallbacks have the same
    // lengths, so the indexing below stays in range.
    auto nums = [&](const char* name, std::vector<double> fallback) {
      const auto it = f.find(name);
      return it == f.end() ? fallback : it->second.numbers;
    };
    auto id = [&](const char* name, uint32_t fallback = 0) {
      const auto it = f.find(name);
      return it == f.end() ? fallback : it->second.id;
    };
    const std::string kind = k.name;
    if (kind == "transform") {
      const std::vector<double> p = nums("pos", {0, 0, 0}), q = nums("rotation", {0, 0, 0}), s = nums("scale", {1, 1, 1});
      // Without `link` an empty text is passed, which sets it apart from any UUID that was read,
      // as those have 36 characters.
      layered_transform(out, f.count("link") ? f["link"].text : std::string(), p.data(), q.data(), s.data());
    } else if (kind == "sprite") {
      LayeredSprite s;
      s.material = id("material");
      // An omitted width or height counts as 1, not 0. The other defaults likewise leave the
      // sprite as it is: white, the whole image and no skew.
      s.width = (float)nums("width", {1})[0];
      s.height = (float)nums("height", {1})[0];
      s.flip_h = id("flip_h");
      s.flip_v = id("flip_v");
      const std::vector<double> c = nums("color", {1, 1, 1, 1}), uv = nums("uv", {0, 0, 1, 1}),
                                sk = nums("skew", {0, 0}), o = nums("origin", {0, 0});
      for (int i = 0; i < 4; ++i) s.color[i] = (float)c[i], s.uv[i] = (float)uv[i];
      for (int i = 0; i < 2; ++i) s.skew[i] = (float)sk[i], s.origin[i] = (float)o[i];
      layered_sprite(out, s);
    } else if (kind == "text") {
      LayeredText t;
      t.size = (float)nums("size", {16})[0];
      t.font = id("font");
      // The alignment is narrowed to one byte, which holds the indices 0 to 4. override_value
      // writes an alignment in one byte too.
      t.align = (uint8_t)id("align");
      t.vertical = (uint8_t)id("align_vertical");
      const std::vector<double> b = nums("bounds", {0, 0, 0, 0}), c = nums("color", {1, 1, 1, 1});
      for (int i = 0; i < 4; ++i) t.bounds[i] = (float)b[i], t.color[i] = (float)c[i];
      t.material = id("material");
      if (f.count("text")) t.text = f["text"].text;
      if (f.count("attr")) t.runs = f["attr"].runs;
      layered_text(out, t);
    } else if (kind == "mesh") {
      layered_mesh(out, id("material"), id("source"), (int32_t)id("instanced"));
    } else if (kind == "tiles") {
      layered_tiles(out, id("source"));
    } else if (kind == "anim" || kind == "tags") {
      const char* field = kind == "anim" ? "play" : "tags";
      layered_ids(out, f.count(field) ? f[field].ids : std::vector<uint32_t>{});
    } else if (kind == "values") {
      layered_values(out, f["values"].values);
    }
  }

  // The value bytes of one overridden field of a built-in kind.
  static Bytes override_value(const BuiltinKind& k, const std::string& name, const FieldValue& v) {
    Bytes out;
    if (k.fields.empty()) {
      layered_values(out, v.values);
      return out;
    }
    // The starting value is only a placeholder. The names come from builtin_fields, which has
    // already refused any that is not in the table, so the loop finds a match.
    FieldKind fk = FieldKind::id;
    for (const KindField& kf : k.fields)
      if (name == kf.name) fk = kf.kind;
    switch (fk) {
      // 24 bytes are three doubles. Position, rotation and scale keep double precision, whereas
      // the f32 kinds below are narrowed to floats.
      case FieldKind::f64x3: put(out, v.numbers.data(), 24); break;
      case FieldKind::f32x1:
      case FieldKind::f32x2:
      case FieldKind::f32x4:
        for (const double d : v.numbers) {
          const float x = (float)d;
          put(out, &x, 4);
        }
        break;
      case FieldKind::id:
      case FieldKind::flag:
      case FieldKind::whole: put(out, &v.id, 4); break;
      // No length is written, because `uuid` has stored the canonical text and that is 36
      // characters long.
      case FieldKind::uuid: put(out, v.text.data(), 36); break;
      case FieldKind::ids: layered_ids(out, v.ids); break;
      case FieldKind::text: {
        // A text has no fixed size, so its length goes in front. Unlike write_string32, this adds
        // no padding after the characters.
        const uint32_t n = (uint32_t)v.text.size();
        put(out, &n, 4);
        put(out, v.text.data(), n);
        break;
      }
      case FieldKind::align: out.push_back((uint8_t)v.id); break;
      case FieldKind::runs: layered_text_runs(out, v.runs); break;
    }
    return out;
  }

  // types = { "game: mover" = { text = "..." fields = { speed = "number" hp = { type = "float32" default = 3 } } } }
  bool user_types(const VXNode& node) {
    const int line = r.key_line(r_root(), "types", 1);
    if (node.is_empty()) return true;
    if (!node.is_node()) return r.fail(line, "field `types`: needs a node of user modifier types");
    for (u32 i = 0; i < node.size(); ++i) {
      int length = 0;
      const char* key = node.key_text(i, &length);
      UserType t;
      t.name.assign(key, (size_t)length);
      t.id = vexa::hash32(t.name);
      const std::string at = "user modifier type `" + t.name + "`";
      const int tline = r.line_of(key);
      const VXNode& spec = node.child(i);
      if (!spec.is_node()) return r.fail(tline, at + ": needs a node (`text`, `fields`)");
      // each_modifier looks among the built-in kinds first, so a user type with one of their names
      // could not be reached.
      for (const BuiltinKind& k : builtin_kinds())
        if (t.name == k.name) return r.fail(tline, at + ": the name of a built-in kind");
      if (!r.optional_text(spec, "text", at, tline, t.text)) return false;
      const VXNode& fields = spec.get("fields");
      if (!fields.is_node()) return r.fail(r.key_line(spec, "fields", tline), at + ", field `fields`: needs a node");
      for (u32 f = 0; f < fields.size(); ++f) {
        int flength = 0;
        const char* fkey = fields.key_text(f, &flength);
        UserField uf;
        uf.name.assign(fkey, (size_t)flength);
        uf.key = fields.key_hash(f);
        const std::string fat = at + ", field `" + uf.name + "`";
        const int fline = r.line_of(fkey);
        const VXNode& fs = fields.child(f);
        // A field is given either as its type name alone, `speed = "number"`, or as a node with
        // `type` and perhaps `default`. Only the second form can carry a default.
        const VXNode& type = fs.is_node() ? fs.get("type") : fs;
        const std::string type_name = type.is_string() ? std::string(type.string, type.length) : "";
        uf.type = (vexa::blocks::BlockFieldType)vexa::hash32(type_name);
        // The type name's hash is cast to the enum without a check, so it may be no real type at
        // all. element_size returning 0 is what rules out such names, along with types that cannot
        // be held in a fixed number of bytes.
        if (vexa::block::element_size(uf.type) == 0)
          return r.fail(fline, fat + ": needs a type of boolean, float32, id32, asset, number, float64, id64, "
                                     "float2, float3, float4 or color");
        uf.value.assign(vexa::block::element_size(uf.type), 0);
        // The zero bytes set above stay as the default unless one is given. user_value checks a
        // given default by the same rules as a value on an entity.
        if (fs.is_node() && !fs.get("default").is_empty() && !user_value(uf, fs.get("default"), fat, fline, uf.value))
          return false;
        t.fields.push_back(std::move(uf));
      }
      types.push_back(std::move(t));
    }
    return true;
  }
  // The document's root, needed only to find the line of `types`. It starts as null and r_root
  // dereferences it, so it must be set before user_types is called.
  const VXNode* root = nullptr;
  const VXNode& r_root() const { return *root; }

  // One value of a user field, in the typed store's bytes.
  bool user_value(const UserField& f, const VXNode& v, const std::string& at, int line, Bytes& out) {
    using T = vexa::blocks::BlockFieldType;
    // The output may already hold bytes: user_types passes the zero-filled default. Without
    // clearing, the new value would land behind those zeros and the field would have twice its
    // size.
    out.clear();
    std::vector<double> c;
    switch (f.type) {
      case T::boolean: {
        if (!v.is_boolean()) return r.fail(line, at + ": needs true or false");
        // Stored as a 32-bit word, so that the bytes written match the size of the type.
        const uint32_t b = v.get_boolean() ? 1 : 0;
        put(out, &b, 4);
        return true;
      }
      case T::float32: {
        double d = 0;
        if (!number(v, at, line, d)) return false;
        const float x = (float)d;
        put(out, &x, 4);
        return true;
      }
      case T::ID32:
      case T::asset: {
        uint32_t id = 0;
        if (!name_id(v, at, line, id)) return false;
        put(out, &id, 4);
        return true;
      }
      case T::id64: {
        if (!v.is_string()) return r.fail(line, at + ": needs a name (a string)");
        const uint64_t id = vexa::hash64(std::string_view(v.string, v.length));
        put(out, &id, 8);
        return true;
      }
      case T::number:
      case T::float64: {
        double d = 0;
        if (!number(v, at, line, d)) return false;
        put(out, &d, 8);
        return true;
      }
      default: {
        // Vector types come here, made of 32-bit floats: a float3 of 12 bytes needs a list of
        // exactly 3 numbers. Types accepted by user_types but not handled above are read this way
        // as well.
        const u32 n = vexa::block::element_size(f.type) / 4;
        if (!numbers(v, n, at, line, c)) return false;
        for (const double d : c) {
          const float x = (float)d;
          put(out, &x, 4);
        }
        return true;
      }
    }
  }

  // A member of `node` that is not one of `known` fails (a misspelt or
  // misplaced member would otherwise be passed over without a word).
  bool only(const VXNode& node, std::initializer_list<const char*> known, const std::string& where, int line) {
    for (u32 i = 0; i < node.size(); ++i) {
      int length = 0;
      const char* key = node.key_text(i, &length);
      const std::string name(key, (size_t)length);
      bool found = false;
      for (const char* k : known) found = found || name == k;
      if (found) continue;
      std::string list;
      for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + "`" + k + "`";
      return r.fail(r.line_of(key), where + (where.empty() ? "" : ", ") + "field `" + name + "`: not a member here (" +
                                        list + ")");
    }
    return true;
  }

  // The pointer refers into `types` and would dangle if that vector grew. user_types fills it
  // completely before the first look-up, and it does not change afterwards.
  const UserType* user_type(const std::string& name) const {
    for (const UserType& t : types)
      if (t.name == name) return &t;
    return nullptr;
  }

  // The values of a user type's instance (each field's given value or default),
  // or, for an override, the given fields only.
  bool user_fields(const UserType& t, const VXNode& node, const std::string& where,
                   std::vector<std::pair<uint32_t, Bytes>>& given) {
    // `given` receives only the fields the node writes, in text order. Defaults are not added
    // here: layered_from_vx merges them into the records of entities, while overrides store the
    // given fields as they are.
    const std::string at = where + ", modifier `" + t.name + "`";
    for (u32 i = 0; i < node.size(); ++i) {
      int length = 0;
      const char* key = node.key_text(i, &length);
      const std::string name(key, (size_t)length);
      const std::string fat = at + ", field `" + name + "`";
      const int line = r.line_of(key);
      const UserField* f = nullptr;
      for (const UserField& uf : t.fields)
        if (uf.name == name) f = &uf;
      if (!f) {
        std::vector<std::string> names;
        for (const UserField& uf : t.fields) names.push_back(uf.name);
        return r.fail(line, fat + ": the type has no such field" + unknown_field_hint(name, names));
      }
      Bytes value;
      if (!user_value(*f, node.child(i), fat, line, value)) return false;
      given.emplace_back(f->key, std::move(value));
    }
    return true;
  }
};

}  // namespace

// Builds a layered file in two passes over the entities. The first checks names, UUIDs and layers
// and settles the order in the file; the second reads the modifiers and can then refer to entities
// by their file index. User groups are written after that, when all their instances are known, and
// prototype instances come last. On failure `out` may be partly filled.
bool layered_from_vx(const std::string& file, std::string_view text, bool prototype, LayeredFile& out,
                     std::string& error) {
  const vexa::VXDocument doc = vexa::vx_parse(vexa::hash32(file), text.data(), text.size());
  if (!parsed(file, doc, error)) return false;
  SceneReader r{file, text, error};
  LayeredReader lr{r, prototype};
  const VXNode& root = doc.root;
  lr.root = &root;
  if (!root.is_node()) return r.fail(1, "a layered scene text is a node of members (`entities`, `layers`, ...)");
  if (!lr.only(root, {"text", "layers", "types", "entities"}, "", 1)) return false;
  out = LayeredFile{};
  out.prototype = prototype;
  for (const char* scene_only : {"text", "layers"})
    if (prototype && !root.get(scene_only).is_empty())
      return r.fail(r.key_line(root, scene_only, 1), std::string("field `") + scene_only + "`: a prototype has none");
  if (!prototype && !r.optional_text(root, "text", "the scene", 1, out.text)) return false;
  if (!lr.user_types(root.get("types"))) return false;

  // Declared layers (optional): their order, empty ones included; each
  // name's rank in that order.
  std::vector<std::string> layer_names;
  std::unordered_map<std::string, int> layer_rank;
  const VXNode& layers = root.get("layers");
  const int layers_line = r.key_line(root, "layers", 1);
  const bool declared = !layers.is_empty();
  if (declared && !layers.is_list()) return r.fail(layers_line, "field `layers`: needs a list of layer names");
  for (u32 i = 0; i < layers.size(); ++i) {
    const VXNode& l = layers.child(i);
    if (!l.is_string()) return r.fail(layers_line, "field `layers`: element " + std::to_string(i) + " is not a name");
    const std::string name(l.string, l.length);
    // A layer's rank is its position in the list, from 0. The insertion fails for a name already
    // present, which is how a repeated layer is noticed.
    if (!layer_rank.emplace(name, (int)layer_names.size()).second)
      return r.fail(layers_line, "field `layers`: `" + name + "` is listed twice");
    layer_names.push_back(name);
  }

  // Entities, in text order; the file keeps each layer's entities together.
  struct TextEntity {
    std::string name, uuid, layer;
    int line = 0;
    // -1 stands for an entity without a layer. Otherwise this is an index into layer_names, and
    // thus into out.layers.
    int layer_rank = -1;
  };
  std::vector<TextEntity> list;
  std::unordered_set<std::string> uuids_seen;
  const VXNode& entities = root.get("entities");
  const int entities_line = r.key_line(root, "entities", 1);
  if (!entities.is_list() || entities.size() == 0)
    return r.fail(entities_line, "field `entities`: needs a list of at least one entity");
  for (u32 i = 0; i < entities.size(); ++i) {
    const VXNode& e = entities.child(i);
    std::string where = "entity " + std::to_string(i);
    TextEntity te;
    te.line = r.node_line(e, entities_line);
    if (!e.is_node()) return r.fail(te.line, where + ": needs a node");
    // The name is read before the member check so that the message about an unknown member can
    // already show it.
    if (!r.optional_text(e, "name", where, te.line, te.name)) return false;
    if (!lr.only(e, {"name", "uuid", "layer", "modifiers", "prototype", "overrides"},
                 te.name.empty() ? where : where + " (`" + te.name + "`)", te.line))
      return false;
    if (!te.name.empty()) where += " (`" + te.name + "`)";
    if (!r.uuid_text(e, "uuid", where, te.line, true, te.uuid)) return false;
    // The texts are canonical, so the same UUID written in two ways is still caught. Overrides and
    // other references find entities by UUID, which has to be unique for that.
    if (!uuids_seen.insert(te.uuid).second)
      return r.fail(r.key_line(e, "uuid", te.line), where + ", field `uuid`: used twice");
    if (!r.optional_text(e, "layer", where, te.line, te.layer)) return false;
    if (!te.layer.empty()) {
      if (prototype) return r.fail(r.key_line(e, "layer", te.line), where + ", field `layer`: a prototype has no layers");
      const auto rank = layer_rank.find(te.layer);
      if (rank != layer_rank.end()) te.layer_rank = rank->second;
      if (te.layer_rank < 0) {
        // With a `layers` list, a name missing from it is an error, which catches misspelt layers.
        // Without one, layers come into being as entities use them: entities on b, a, b give b
        // rank 0 and a rank 1.
        if (declared)
          return r.fail(r.key_line(e, "layer", te.line), where + ", field `layer`: `" + te.layer +
                                                              "` is not one of `layers`");
        te.layer_rank = (int)layer_names.size();
        layer_rank.emplace(te.layer, te.layer_rank);
        layer_names.push_back(te.layer);
      }
    }
    list.push_back(std::move(te));
  }
  // File order: by layer, then text order; entities of no layer last.
  std::vector<u32> order(list.size());
  for (u32 i = 0; i < order.size(); ++i) order[i] = i;
  // The sort must be stable to keep text order within a layer. With hud ranked 0 and world 1,
  // entities on world, none, hud, world get the order 2, 0, 3, 1; the missing layer becomes
  // UINT32_MAX and so sorts to the end.
  std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) {
    const u32 ra = list[a].layer_rank < 0 ? UINT32_MAX : (u32)list[a].layer_rank;
    const u32 rb = list[b].layer_rank < 0 ? UINT32_MAX : (u32)list[b].layer_rank;
    return ra < rb;
  });
  std::vector<u32> file_index(list.size());
  // The inverse of `order`: it leads from text position to file position. For the order 2, 0, 3, 1
  // it holds 1, 3, 0, 2, so entity 0 of the text is entity 1 of the file.
  for (u32 f = 0; f < order.size(); ++f) file_index[order[f]] = f;
  for (const u32 i : order) {
    out.uuids.push_back(list[i].uuid);
    out.names.push_back(list[i].name.empty() ? 0 : vexa::hash32(list[i].name));
  }
  // Counts start at 0 and are raised below, so a declared layer without entities stays in the file
  // with count 0. As entities are sorted by layer, the counts alone tell which run of entities
  // belongs to which layer.
  for (const std::string& name : layer_names) out.layers.push_back(LayeredLayer{vexa::hash32(name), 0});
  for (const TextEntity& te : list)
    if (te.layer_rank >= 0) ++out.layers[(size_t)te.layer_rank].count;

  // Modifier groups, one per kind or user type in the order they first
  // appear; user types' instance values are gathered and written at the end.
  std::vector<std::pair<std::string, size_t>> group_of;  // kind name -> index in out.groups
  std::map<std::string, Bytes> user_instances;
  // Returns the group of a kind, adding it on first use. The reference points into out.groups and
  // becomes invalid when a later call adds a group, so callers ask again for each modifier instead
  // of keeping it.
  auto group = [&](const std::string& name, uint32_t kind) -> LayeredGroup& {
    for (const auto& [n, index] : group_of)
      if (n == name) return out.groups[index];
    group_of.emplace_back(name, out.groups.size());
    out.groups.push_back(LayeredGroup{kind, {}, {}, {}});
    return out.groups.back();
  };
  // A modifiers node: calls f(kind or null, user type or null, key, line, fields).
  auto each_modifier = [&](const VXNode& owner, const std::string& where, int line, auto&& f) {
    const VXNode& mods = owner.get("modifiers");
    if (mods.is_empty()) return true;
    if (!mods.is_node()) return r.fail(r.key_line(owner, "modifiers", line), where + ", field `modifiers`: needs a node");
    for (u32 m = 0; m < mods.size(); ++m) {
      int length = 0;
      const char* key = mods.key_text(m, &length);
      const std::string name(key, (size_t)length);
      const int mline = r.line_of(key);
      const VXNode& fields = mods.child(m);
      if (!fields.is_node()) return r.fail(mline, where + ", modifier `" + name + "`: needs a node of its fields");
      const BuiltinKind* kind = nullptr;
      for (const BuiltinKind& k : builtin_kinds())
        if (name == k.name) kind = &k;
      // User types are searched only when no built-in kind has the name, so exactly one of the two
      // pointers is set when the callback runs.
      const UserType* user = kind ? nullptr : lr.user_type(name);
      if (!kind && !user)
        return r.fail(mline, where + ", modifier `" + name + "`: neither a built-in kind (transform, sprite, text, " +
                                 "mesh, tiles, anim, tags, values) nor one of `types`");
      if (!f(kind, user, name, fields)) return false;
    }
    return true;
  };

  for (u32 i = 0; i < entities.size(); ++i) {
    const VXNode& e = entities.child(i);
    const TextEntity& te = list[i];
    const std::string where = "entity " + std::to_string(i) + (te.name.empty() ? "" : " (`" + te.name + "`)");
    // The loop runs in text order but records file positions, so the entity indices within a group
    // need not ascend. The index must come from file_index, since `i` would point at another
    // entity once layers have reordered them.
    const u32 index = file_index[i];
    const bool ok = each_modifier(e, where, te.line, [&](const BuiltinKind* k, const UserType* u, const std::string& name,
                                                         const VXNode& fields) {
      LayeredGroup& g = group(name, k ? k->kind : u->id);
      if (k) {
        std::map<std::string, FieldValue> values;
        std::vector<std::string> given;
        std::string instance_uuid;
        if (!lr.builtin_fields(*k, fields, where, true, values, given, instance_uuid)) return false;
        // Stays empty when the text gives the instance no `uuid`. `uuids` and `entities` are
        // parallel lists, so each instance adds one element to both.
        g.uuids.push_back(instance_uuid);
        g.entities.push_back(index);
        LayeredReader::builtin_data(*k, values, g.data);
        return true;
      }
      std::vector<std::pair<uint32_t, Bytes>> given;
      if (!lr.user_fields(*u, fields, where, given)) return false;
      // User types have no instance UUID, but an empty one is still added to keep `uuids` in step
      // with `entities`.
      g.uuids.emplace_back();
      g.entities.push_back(index);
      Bytes& values = user_instances[name];
      for (int k = 0; k < 4; ++k) values.push_back(0);  // skipped per instance
      // Values are laid down in the order the type declares them, each taken from the entity if
      // given and from the default otherwise. For fields `speed` (number) and `hp` (float32), a
      // record is 4 + 8 + 4 = 16 bytes, however few fields the entity wrote.
      for (const UserField& f : u->fields) {
        const Bytes* v = &f.value;
        for (const auto& [key, bytes] : given)
          if (key == f.key) v = &bytes;
        values.insert(values.end(), v->begin(), v->end());
      }
      return true;
    });
    if (!ok) return false;
  }
  // layered_user takes the definition and all instance records of a type together, so user groups
  // can be written only after the last entity. Groups of built-in kinds got their data as they
  // were read and are skipped.
  for (const auto& [name, index] : group_of) {
    const UserType* u = lr.user_type(name);
    bool builtin = false;
    for (const BuiltinKind& k : builtin_kinds()) builtin = builtin || name == k.name;
    if (builtin || !u) continue;
    // Has the same shape as one definition in write_modifier_data: the hash of `data`, the number
    // of fields, then key, type and default bytes for each. The field order must equal that of the
    // instance records above.
    ByteWriter def;
    def.u32(vexa::hash32("data"));
    def.u32((uint32_t)u->fields.size());
    for (const UserField& f : u->fields) {
      def.u32(f.key);
      def.u32((uint32_t)f.type);
      def.raw(f.value);
    }
    layered_user(out.groups[index].data, u->text, def.bytes, user_instances[name]);
  }

  // Prototype instances: an entity with `prototype` roots one; its overrides
  // name the instance's entities by their UUIDs in the prototype.
  for (u32 f = 0; f < order.size(); ++f) {
    const u32 i = order[f];
    const VXNode& e = entities.child(i);
    const TextEntity& te = list[i];
    const std::string where = "entity " + std::to_string(i) + (te.name.empty() ? "" : " (`" + te.name + "`)");
    std::string proto;
    if (!r.optional_text(e, "prototype", where, te.line, proto)) return false;
    const VXNode& overrides = e.get("overrides");
    const int oline = r.key_line(e, "overrides", te.line);
    // Overrides without a prototype would have nothing to act on, so they are an error rather than
    // being ignored.
    if (proto.empty()) {
      if (!overrides.is_empty()) return r.fail(oline, where + ", field `overrides`: only a prototype instance has them");
      continue;
    }
    if (!prototype && te.layer.empty())
      return r.fail(r.key_line(e, "prototype", te.line), where + ": a prototype instance of a scene needs `layer`");
    LayeredInstance inst;
    inst.entity = f;
    inst.name = te.name.empty() ? 0 : vexa::hash32(te.name);
    inst.prototype = vexa::hash32(proto);
    inst.layer = prototype ? 0 : vexa::hash32(te.layer);
    if (!overrides.is_empty() && !overrides.is_list())
      return r.fail(oline, where + ", field `overrides`: needs a list of { uuid = ... modifiers = { ... } }");
    for (u32 o = 0; o < overrides.size(); ++o) {
      const VXNode& entry = overrides.child(o);
      const std::string owhere = where + ", override " + std::to_string(o);
      const int line = r.node_line(entry, oline);
      if (!entry.is_node()) return r.fail(line, owhere + ": needs a node");
      if (!lr.only(entry, {"uuid", "modifiers"}, owhere, line)) return false;
      std::string target;
      if (!r.uuid_text(entry, "uuid", owhere, line, true, target)) return false;
      const bool ok = each_modifier(entry, owhere, line, [&](const BuiltinKind* k, const UserType* u,
                                                             const std::string&, const VXNode& fields) {
        const uint32_t kind = k ? k->kind : u->id;
        LayeredOverrideGroup* g = nullptr;
        // An instance has one override group per kind. Two overrides that both change `transform`
        // share a group and add one entry each, with their own target UUID.
        for (LayeredOverrideGroup& og : inst.overrides)
          if (og.kind == kind) g = &og;
        if (!g) {
          inst.overrides.push_back(LayeredOverrideGroup{kind, {}});
          g = &inst.overrides.back();
        }
        LayeredOverrideEntry oe{target, {}};
        if (k) {
          std::map<std::string, FieldValue> values;
          std::vector<std::string> given;
          std::string unused;
          if (!lr.builtin_fields(*k, fields, owhere, false, values, given, unused)) return false;
          // Going through `given` instead of a full set of fields stores just what the override
          // wrote. Defaults must stay out, or an override of `pos` alone would also reset the
          // prototype's rotation and scale.
          for (const std::string& name : given)
            oe.fields.push_back(LayeredField{vexa::hash32(name), LayeredReader::override_value(*k, name, values[name])});
        } else {
          std::vector<std::pair<uint32_t, Bytes>> given;
          if (!lr.user_fields(*u, fields, owhere, given)) return false;
          for (auto& [key, bytes] : given) oe.fields.push_back(LayeredField{key, std::move(bytes)});
        }
        g->entries.push_back(std::move(oe));
        return true;
      });
      if (!ok) return false;
    }
    out.instances.push_back(std::move(inst));
  }
  return r.ok;
}

}  // namespace vexa::pack

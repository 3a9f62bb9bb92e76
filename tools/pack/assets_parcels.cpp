/*
 * Writes the asset database and the release and development parcels as binary, and turns block
 * files into compiled blocks. The writers emit their structures in a fixed order, with a length or
 * count ahead of variable data; a release parcel carries the contents of artifacts and blocks, a
 * development parcel only their paths. The block functions share the engine's registry of block
 * types: define_block_file adds a type to it, and compile_block_file looks types up there, so a
 * type must be defined before a file that uses it is compiled. Refusals return false with a
 * message that starts with the file's name.
 */
#include "tools/pack/assets_parcels.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "vexa.blocks.h"
#include "vexa.blocks.vx.h"
#include "vexa.bytereader.h"
#include "vexa.names.h"
#include "vx.h"

namespace vexa::pack {

// Fields are not tagged, so a reader depends on this exact order. Empty texts are still written,
// which keeps the later fields in place.
Bytes write_asset_db(const std::vector<DbRecord>& records) {
  ByteWriter w;
  w.raw("ASDB");
  w.u32(static_cast<uint32_t>(records.size()));
  for (const auto& r : records) {
    w.u32(r.folder ? 1 : 0);
    write_text64(w, r.id);
    write_text64(w, r.ext);
    write_text64(w, r.asset);
    write_text64(w, r.subtype);
    write_text64(w, r.prefix);
    write_text64(w, r.uuid);
    w.u32(static_cast<uint32_t>(r.tags.size()));
    for (const auto& tag : r.tags) write_text64(w, tag);
  }
  return std::move(w.bytes);
}

// Splits an asset path into id, subtype and extension; `uuid` and `tags` are left for the caller.
// "ui/hud.layout.vx" gives extension "vx", subtype "layout" and id "ui/hud". "tex/rock.n.png"
// gives extension "png" and subtype "n", but its id stays "tex/rock.n", since only `vx` files drop
// the subtype from the id.
DbRecord asset_record(std::string_view asset, std::string_view prefix, bool folder) {
  DbRecord r;
  r.asset = std::string(asset);
  r.prefix = std::string(prefix);
  r.folder = folder || (!asset.empty() && asset.back() == '/');
  if (r.folder) {
    // A folder's asset ends in a slash and its id does not: both "tex" with the flag set and
    // "tex/" give asset "tex/" and id "tex".
    if (asset.empty() || asset.back() != '/') r.asset += '/';
    r.id = r.asset.substr(0, r.asset.size() - 1);
    return r;
  }
  const size_t dot = asset.rfind('.');
  if (dot == std::string_view::npos) {
    r.id = r.asset;
    return r;
  }
  r.ext = std::string(asset.substr(dot + 1));
  const std::string_view base = asset.substr(0, dot);
  const size_t sub = base.rfind('.');
  if (sub != std::string_view::npos) r.subtype = std::string(base.substr(sub + 1));
  r.id = std::string(r.ext == "vx" && sub != std::string_view::npos ? base.substr(0, sub) : base);
  return r;
}

// Each padding call gets the size of the data just written, so the two must change together.
Bytes write_release_parcel(const ReleaseParcel& parcel) {
  ByteWriter w;
  w.raw("VEXAPRCR");
  w.u64(parcel.database.size());
  w.raw(parcel.database);
  write_pad(w, parcel.database.size());
  w.u64(parcel.types.size());
  for (const auto& type : parcel.types) {
    write_text64(w, type.name);
    // A type without a block is written as size 0, with neither bytes nor padding after it.
    w.i64(static_cast<int64_t>(type.block.size()));
    if (!type.block.empty()) {
      w.raw(type.block);
      write_pad(w, type.block.size());
    }
    w.u64(type.artifacts.size());
    for (const auto& a : type.artifacts) {
      write_text64(w, a.name);
      w.u64(a.data.size());
      w.raw(a.data);
      write_pad(w, a.data.size());
    }
  }
  // These entries have no padding after their data, unlike artifacts: the next entry starts right
  // behind the last byte.
  w.u64(parcel.final_list.size());
  for (const auto& f : parcel.final_list) {
    write_text64(w, f.name);
    w.u64(f.data.size());
    w.raw(f.data);
  }
  return std::move(w.bytes);
}

// The block path's length is a u32, where the release parcel has an i64 block size, so the two
// type lists cannot share a reader. A length of 0 stands for a type without a block.
Bytes write_dev_parcel(const DevParcel& parcel) {
  ByteWriter w;
  w.raw("VEXAPRCD");
  w.u64(parcel.types.size());
  for (const auto& type : parcel.types) {
    write_text64(w, type.name);
    w.u32(static_cast<uint32_t>(type.block_path.size()));
    if (!type.block_path.empty()) {
      w.raw(type.block_path);
      write_pad(w, type.block_path.size());
    }
    w.u64(type.artifacts.size());
    for (const auto& a : type.artifacts) {
      write_text64(w, a.name);
      write_text64(w, a.path);
    }
  }
  w.u64(parcel.scripts.size());
  for (const auto& s : parcel.scripts) {
    write_text64(w, s.name);
    write_text64(w, s.path);
  }
  return std::move(w.bytes);
}

namespace {

// "file line L:C message" for the first syntax error of the document (the
// ones after it mostly follow from it).
bool syntax_ok(const std::string& file, const VXDocument& doc, std::string& error) {
  if (doc.ok()) return true;
  char line[512];
  vx_format_error(file.c_str(), doc.errors[0], line, sizeof line);
  error = line;
  // The first error is already in the message, so three errors end in "(and 2 more errors)".
  const u32 more = vx::array::size(doc.errors) - 1;
  if (more) error += " (and " + std::to_string(more) + " more errors)";
  return false;
}

// "file line L: " for a place in the document's text (a key's text points
// into it), or "file: " when there is none.
std::string at(const std::string& file, const VXDocument& doc, const char* where) {
  if (!where || !doc.text || where < doc.text || where >= doc.text + doc.end) return file + ": ";
  const long line = 1 + std::count(doc.text, where, '\n');
  return file + " line " + std::to_string(line) + ": ";
}

// Where the value under `key` of a node is written: its key's text (the later
// of a repeated key, as lookups give), or null when the node has no such key.
const char* key_place(const VXNode& node, const char* key) {
  if (!node.is_node()) return nullptr;
  const ID32 hash = vexa::hash32(key);
  const char* place = nullptr;
  // Each match overwrites the one before it, which is how the later of a repeated key wins.
  node.each_key([&](int, const char* text, int, ID32 key_hash) {
    if (key_hash == hash) place = text;
  });
  return place;
}

// The engine's text reader logs a value that its field cannot take and goes
// on without it; a packed block carries every value of its text or is
// refused. Checks each instance node's keys that name a field of the block
// (other keys are skipped, as the reader does): a scalar field must have been
// set, an array field must have been given a list.
bool values_taken(const std::string& file, const VXDocument& doc, const char* instances_place,
                  vexa::blocks::BlockStruct block, const VXNode& instances, std::string& error) {
  int index = 0;
  for (u32 i = 0; i < instances.size(); ++i) {
    const VXNode& node = instances.child(i);
    if (!node.is_node()) {
      error = at(file, doc, instances_place) + "an element of `instances` must be a node of field values";
      return false;
    }
    // Pairs text with result by position: the instances of the block must be in the order of the
    // list. Since a non-node element has already ended the check, `index` stays equal to `i`.
    const vexa::blocks::BlockInstance instance = vexa::blocks::get_instance_at(block, index++);
    bool ok = true;
    node.each([&](int, const char* key, int key_length, ID32 key_hash, const VXNode& value) {
      const int field = vexa::blocks::field_index(block, key_hash);
      // The callback has no way to end the walk, so after a refusal `ok` turns the remaining calls
      // into no-ops and the first message is kept.
      if (!ok || field < 0) return;
      const bool taken = vexa::blocks::field_is_array(block, field)
                             ? value.is_list()
                             : vexa::blocks::field_get_modified(block, instance, field) != 0;
      if (taken) return;
      error = at(file, doc, key) + "field `" + std::string(key, (size_t)key_length) + "` cannot take the value given";
      ok = false;
    });
    if (!ok) return false;
  }
  return true;
}

// Checks the shape of the text from the outside in, so that each message can name the innermost
// place known to be wrong, and only then builds and compiles the block. `out` is assigned only on
// success.
bool compile_block_text(const std::string& file, const Bytes& bytes, Bytes& out, std::string& error) {
  if (bytes.size() > INT_MAX) {
    error = file + ": too large for block text";
    return false;
  }
  const char* text = reinterpret_cast<const char*>(bytes.data());
  VXDocument doc(vexa::hash32(file.c_str()), text, bytes.size());
  if (!syntax_ok(file, doc, error)) return false;
  const VXNode& block = doc.root.is_node() ? doc.root.get("block") : vx_empty_node();
  if (!block.is_node()) {
    error = file + ": block text needs a `block = { type = ... instances = [...] }` node";
    return false;
  }
  const VXNode& type = block.get("type");
  if (!type.is_string()) {
    // A missing `type` has no place of its own, so the message points at `block`; one of the wrong
    // kind is pointed at directly. `instances` is treated the same way below.
    const char* place = type.is_empty() ? key_place(doc.root, "block") : key_place(block, "type");
    error = at(file, doc, place) + "the block's `type` must be the name of a block type";
    return false;
  }
  const std::string type_name(type.get_string(), type.length);
  if (!vexa::blocks::has(vexa::hash32(type_name))) {
    error = at(file, doc, key_place(block, "type")) + "block type `" + type_name + "` is not defined";
    return false;
  }
  const VXNode& instances = block.get("instances");
  if (!instances.is_list()) {
    const char* place = instances.is_empty() ? key_place(doc.root, "block") : key_place(block, "instances");
    error = at(file, doc, place) + "the block's `instances` must be a list";
    return false;
  }
  const vexa::blocks::BlockStruct handle = vexa::blocks::create_from_vx(block);
  // This has to run after the block is created, because it looks at which fields the reader has
  // set. A null handle skips it and ends in the general message below.
  if (handle && !values_taken(file, doc, key_place(block, "instances"), handle, instances, error)) return false;
  u64 size = 0;
  u8* compiled = handle ? vexa::blocks::compile_to_bytes(handle, &size) : nullptr;
  if (!compiled) {
    error = file + ": the block could not be compiled";
    return false;
  }
  out.assign(compiled, compiled + size);
  // The compiled bytes belong to the caller and are given back to the default allocator once `out`
  // has its copy.
  vx::memory::default_allocator().deallocate(compiled);
  return true;
}

// Reads the block only to check it; on success `out` is the input unchanged.
bool check_compiled_block(const std::string& file, const Bytes& bytes, Bytes& out, std::string& error) {
  vexa::ByteReader reader(bytes.data(), bytes.size());
  if (!vexa::blocks::read_compiled(&reader)) {
    // A reader that has not moved is reported as damage; one that has moved got past the start and
    // failed on the type, whose id sits right after the eight-byte mark.
    if (reader.offset == 0) {
      error = file + ": the compiled block is damaged";
    } else {
      uint32_t type = 0;
      std::memcpy(&type, bytes.data() + 8, 4);
      char id[16];
      // Pads the id to eight hex digits: 0x1a2b prints as 0x00001a2b.
      std::snprintf(id, sizeof id, "%#010x", type);
      error = file + ": the compiled block's type " + id + " is not defined";
    }
    return false;
  }
  // The file must hold one block and nothing else: with 100 of 104 bytes read, the message reports
  // 4 bytes left over.
  if (reader.offset != bytes.size()) {
    error = file + ": " + std::to_string(bytes.size() - reader.offset) + " bytes follow the compiled block";
    return false;
  }
  out = bytes;
  return true;
}

}  // namespace

// The type is registered under the hash of `type_name`, not under a name found in the text. The
// shape is checked on a document parsed just for that, whose scope ends before the registry is
// given the raw text.
bool define_block_file(const std::string& file, std::string_view type_name, const Bytes& text, std::string& error) {
  if (text.size() > INT_MAX) {
    error = file + ": too large for a block definition";
    return false;
  }
  const std::string refused = file + ": the definition of block type `" + std::string(type_name) + "` is refused: ";
  {
    VXDocument doc(vexa::hash32(file.c_str()), reinterpret_cast<const char*>(text.data()), text.size());
    if (!syntax_ok(file, doc, error)) return false;
    // The schema's shape, said here with what it should be.
    const VXNode& block = doc.root.is_node() ? doc.root.get("block") : vx_empty_node();
    if (!block.is_node()) {
      error = refused + "a schema is one node `block = { fields = [ { name = \"hp\" type = \"int32\" } ... ] }`" +
              (block.is_empty() ? std::string(" and this file has no `block`") : std::string(", not a value"));
      return false;
    }
    // A schema without `fields` passes this test and is left for define_block to judge.
    if (!block.get("fields").is_empty() && !block.get("fields").is_list()) {
      error = refused + "`fields` must be a list of fields, each { name = \"...\" type = \"...\" }";
      return false;
    }
  }
  const ID32 type = vexa::id32(type_name.data(), static_cast<u32>(type_name.size()));
  if (!vexa::blocks::define_block(type, reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()))) {
    error = refused + "the block reader's reasons are logged above";
    return false;
  }
  return true;
}

bool compile_block_file(const std::string& file, const Bytes& bytes, Bytes& out, std::string& error) {
  // Chooses by content, not by file name. The size test comes first so that memcmp never reads
  // past a shorter file, which is then taken as text.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "VAVORIRO", 8) == 0)
    return check_compiled_block(file, bytes, out, error);
  return compile_block_text(file, bytes, out, error);
}

}  // namespace vexa::pack

#pragma once
// Writers of the world's compiled assets: context-layout scenes (`VEXASCNE`)
// and prototypes (`VEXAPROT`), the scrambled text at the head of a layered
// scene, and modifier data (three typed block definitions); and the reader of
// the `vx` scene text that vexa-pack compiles into a scene or prototype.
//
// Scene text (one file per scene or prototype):
//
//   uuid = "3f6f0d2e-8c1a-4b7e-9d21-5a4c7e9b1f00"   // the asset's UUID, which
//                                                  // its root entity carries too
//   entities = [                                   // entity 0 is the root
//     { name = "root" folder = "level"
//       modifiers = { "vexa: system/transform.modifier" = { pos = [0, 0, 0] } } }
//     { name = "door" uuid = "..." modifiers = { ... } }   // other entities name their UUID
//   ]
//   prototypes = [                                 // nested prototype instances
//     { prototype = "crate" name = "crate_a" uuid = "..." folder = "props" }
//   ]
//   overrides = [                                  // fields changed on addressed entities
//     { label = "crate a moved" address = ["<instance uuid>", "<entity uuid in crate>"]
//       modifiers = { "vexa: system/transform.modifier" = { pos = [5, 0, 0] } } }
//   ]
//
// A modifier's type is the name of a block schema, which must be defined
// before the text is read (vexa-pack defines the schemas of the block
// definition artifacts first); its fields are that schema's fields, written
// as in block instance text. `link` fields cannot be stored: an entity links
// to its context's root by itself. An address is a path of UUID texts from
// the context: the instance UUID of each nested prototype, then the entity's
// UUID inside the innermost one.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

struct SceneEntity {
  std::string name;    // empty: unnamed
  std::string uuid;    // 36-character UUID text
  std::string folder;  // empty: none
};

struct SceneBlock {
  std::string type;  // the modifier type's name
  Bytes block;       // a compiled block (`VAVORIRO`)
};

struct ScenePrototypeRef {
  std::string prototype;  // the prototype's asset name
  std::string name;
  std::string uuid;  // the instance's reference UUID text
  std::string folder;
};

struct SceneOverrideAddress {
  std::string label;
  std::vector<std::string> path;  // UUID texts, at most 32
};

struct EntityFile {
  bool prototype = false;
  std::string uuid;  // the asset's UUID text
  std::vector<SceneEntity> entities;
  std::vector<SceneBlock> modifiers;  // user handles: 1-based entity indices
  std::vector<ScenePrototypeRef> prototypes;
  std::vector<SceneOverrideAddress> overrides;
  std::vector<SceneBlock> override_blocks;  // user handles: 1-based override indices
};

// A string of the layout: i32 length, the bytes, zero padding to 4 (nothing but the length when empty).
void write_string32(ByteWriter& w, std::string_view text);
// The context layout of a scene or prototype.
Bytes write_entity_file(const EntityFile& file);

// The head of a layered scene: magic, u32 length, the text scrambled with the
// parcel pad (obfuscation only), padding to 4.
Bytes write_scene_text_head(std::string_view text);

// A typed block definition: u32 type, u32 field count, per field u32 key, u32
// field type and the default value's bytes.
struct TypedField {
  uint32_t key = 0;
  uint32_t type = 0;  // a block field type id (its name's ID32)
  Bytes default_value;
};
struct TypedBlockDef {
  uint32_t type = 0;  // ID32 of "data", "world" or "runtime"
  std::vector<TypedField> fields;
};
// Modifier data: 12 header bytes (zero), u32 definition count, the definitions.
Bytes write_modifier_data(const std::vector<TypedBlockDef>& defs);

// Reads modifier data text into modifier data (the three typed block
// definitions of a script-defined modifier type):
//
//   data = [ { name = "speed" type = "number" default = 2.5 } ]
//   world = [ { name = "gravity" type = "float3" default = [0, -9.8, 0] } ]
//   runtime = [ { name = "ready" type = "boolean" } ]
//
// Each list is optional (an absent one defines no field). Field types and
// their defaults: boolean (true / false), float32, number, float64 (numbers),
// id32, asset, id64 (texts, hashed to their ids), float2, float3, float4 and
// color (lists of 2, 3, 4 and 4 numbers); a field without `default` starts at
// zero. False with `error` naming the file, the line and the field.
bool modifier_data_from_vx(const std::string& file, std::string_view text, Bytes& out, std::string& error);

// Reads scene text into an EntityFile, compiling each modifier's instances
// with the engine's block compiler. False with `error` naming the file, the
// line and the field when the text cannot be compiled.
bool scene_from_vx(const std::string& file, std::string_view text, bool prototype, EntityFile& out,
                   std::string& error);

}  // namespace vexa::pack

#pragma once
// The writer of the layered layout of scenes (`VEXASCNE`) and prototypes
// (`VEXAPROT`): entities, layers, per-kind modifier data, prototype instances
// and the per-field overrides that follow each instance. The engine reads
// these bytes straight from the asset store each time it loads a scene or
// spawns a prototype (runtime/world/vexa.world.layered.h has the layout).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

// One modifier group: k instances of one kind. `uuids` are UUID texts (empty:
// none, the engine draws one); `data` is the instance data of the kind.
struct LayeredGroup {
  uint32_t kind = 0;
  std::vector<std::string> uuids;
  std::vector<uint32_t> entities;  // indices into the asset's entity list
  Bytes data;
};

struct LayeredField {
  uint32_t id = 0;
  Bytes value;
};
struct LayeredOverrideEntry {
  std::string uuid;  // the overridden entity's UUID in its prototype file
  std::vector<LayeredField> fields;
};
struct LayeredOverrideGroup {
  uint32_t kind = 0;
  std::vector<LayeredOverrideEntry> entries;
};

// A prototype instance rooted at one of the asset's entities; `layer` is
// read for scenes only (prototypes store a reserved 0 there).
struct LayeredInstance {
  uint32_t entity = 0;
  uint32_t name = 0;
  uint32_t prototype = 0;
  uint32_t layer = 0;
  std::vector<LayeredOverrideGroup> overrides;
};

struct LayeredLayer {
  uint32_t id = 0;
  uint32_t count = 0;
};

struct LayeredFile {
  bool prototype = false;
  std::string text;  // scene only
  std::vector<std::string> uuids;
  std::vector<uint32_t> names;
  std::vector<LayeredLayer> layers;  // scene only
  std::vector<LayeredGroup> groups;
  std::vector<LayeredInstance> instances;
};

Bytes write_layered_file(const LayeredFile& file);

// Reads layered scene (or prototype) text into a LayeredFile; false with
// `error` naming the file, the line and the field when it does not compile.
// vexa-pack compiles items of type "scene" and "prototype" whose file ends in
// `.vx` with it. docs/formats.md lists every field of each kind with its type
// and default. The text:
//
//   text = "read by the game"              // scene only: the scene's text
//   layers = ["ground", "props"]           // scene only, optional: the layers'
//                                          // order, empty ones included
//   types = {                              // user modifier types used below
//     "game: mover" = { text = "mover group text"
//                       fields = { speed = "number" hp = { type = "float32" default = 3 } } }
//   }
//   entities = [
//     { name = "floor" uuid = "..." layer = "ground"
//       modifiers = {
//         transform = { pos = [0 0 0] rotation = [0 0 90] scale = [1 1 1] link = "<uuid>" }
//         sprite = { material = "m" width = 4 height = 2 flip_h = true color = [1 1 1 1]
//                    uv = [0 0 1 1] skew = [0 0] origin = [0 0] }
//         text = { text = "hi" size = 16 font = "f" material = "m" align = "center"
//                  align_vertical = "top" bounds = [0 0 100 20] color = [1 1 1 1]
//                  attr = [ { first = 0 count = 2 size = 20 } { first = 2 count = 1 color = [1 0 0 1] } ] }
//         mesh = { material = "m" source = "pyramid" instanced = 0 }
//         tiles = { source = "level" }   anim = { play = ["walk"] }   tags = { tags = ["red"] }
//         values = { hp = 7 alive = true label = "x" at = [1 2] }   // typed by their text
//         "game: mover" = { speed = 3 }
//       } }
//     { name = "crate_a" uuid = "..." layer = "props" prototype = "crate"
//       overrides = [ { uuid = "<an entity's UUID in crate>"
//                       modifiers = { transform = { pos = [5 0 0] } } } ] }
//   ]
//
// Every entity names its UUID. Names (materials, fonts, assets, tags,
// animations, prototypes, layers) are stored as their ID32. A built-in kind's
// node may carry `uuid`, the modifier instance's UUID (else the engine draws
// one). The file keeps each layer's entities together, in the order of
// `layers` (or of their first use), entities of no layer last; a scene's
// prototype instance root needs a layer. Overrides write only the fields given.
bool layered_from_vx(const std::string& file, std::string_view text, bool prototype, LayeredFile& out,
                     std::string& error);

// Instance data of the built-in kinds, appended to a group's data.
void layered_transform(Bytes& out, const std::string& link, const double pos[3], const double rotation[3],
                       const double scale[3]);
void layered_ids(Bytes& out, const std::vector<uint32_t>& ids);  // anim and tags: u32 c, ids
void layered_tiles(Bytes& out, uint32_t asset);
void layered_mesh(Bytes& out, uint32_t material, uint32_t mesh, int32_t mode);
struct LayeredValue {
  uint32_t key = 0;
  uint8_t type = 0;
  Bytes bytes;
};
void layered_values(Bytes& out, const std::vector<LayeredValue>& values);
struct LayeredSprite {
  uint32_t material = 0;
  float width = 1, height = 1;
  uint32_t flip_h = 0, flip_v = 0;
  float color[4] = {1, 1, 1, 1};
  float uv[4] = {0, 0, 1, 1};
  float skew[2] = {0, 0};
  float origin[2] = {0, 0};
};
void layered_sprite(Bytes& out, const LayeredSprite& s);
struct LayeredTextRun {
  int32_t first = 0;
  int32_t count = 0;
  uint32_t id = 0;     // ID32 of "size", "font" or "color"
  float value[4] = {};  // size: [0]; font: asset id bits in [0]; color: all four
};
struct LayeredText {
  float size = 16;
  uint32_t font = 0;
  uint8_t align = 0, vertical = 0;
  float bounds[4] = {};
  float color[4] = {1, 1, 1, 1};
  uint32_t material = 0;
  std::string text;
  std::vector<LayeredTextRun> runs;
};
void layered_text(Bytes& out, const LayeredText& t);
void layered_text_runs(Bytes& out, const std::vector<LayeredTextRun>& runs);
// A user modifier group: marker, scrambled text, the typed `data` definition
// and the instances' values (per instance 4 skipped bytes, then each field).
void layered_user(Bytes& out, const std::string& text, const Bytes& definition, const Bytes& instances);

}  // namespace vexa::pack

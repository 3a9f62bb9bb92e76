#pragma once
// Shared by the scene and prototype file fuzz targets: arbitrary bytes are
// read as a context-layout artifact and, when the reader accepts them, built
// into an entity context of the target's world (modifier blocks appended,
// override blocks read onto them, addresses entered), which is then cleared
// for the next input (see world_fuzz.h). Neither step may crash, read past
// the input or end the process. The seeds are real artifacts written by the
// packing library (`<target> --write-seeds DIR` writes them).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/world_fuzz.h"
#include "io/vexa.random.h"
#include "tools/pack/scene_files.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace scene_fuzz {

inline const char* const kTransform = R"(block = { fields = [
  { name = "pos" type = "f64vec3" } { name = "rotation" type = "f32vec3" }
  { name = "scale" type = "f32vec3" default = [1, 1, 1] } { name = "link" type = "link" } ] })";
inline const char* const kHealth = R"(block = { fields = [
  { name = "hp" type = "number" default = 10 } { name = "tags" type = "[id32]" count = 2 } ] })";

inline void define_types() {
  vexa::blocks::define_block(vexa::id32("vexa: system/transform.modifier"), kTransform, (int)std::strlen(kTransform));
  vexa::blocks::define_block(vexa::id32("vexa: test/health.modifier"), kHealth, (int)std::strlen(kHealth));
}

inline void setup_process() {
  static bool ready = false;
  if (ready) return;
  if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
  vexa::names::init();
  vexa::random::init();
  vexa::set::init();
  vexa::runtime::init_ticks();
  vexa::block::init();
  vexa::log::set_level(vexa::log::Level::off);
  ready = true;
}

// The block types, the universe and the world the inputs are built into,
// made on the first input and afresh every kInputsPerUniverse inputs.
inline vexa::world::World world() {
  static vexa::world::Universe* u = nullptr;
  static vexa::world::World w = 0;
  if (u && world_fuzz::time_to_renew()) {
    vexa::world::shutdown(u);
    vexa::blocks::shutdown();
    u = nullptr;
  }
  if (!u) {
    vexa::blocks::init();
    define_types();
    u = vexa::world::init();
    w = vexa::world::create_world(vexa::hash32("fuzz"));
  }
  return w;
}

inline void run(const uint8_t* data, size_t size, bool prototype) {
  // A copy of exactly `size` bytes, so reading one byte too far is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const vexa::world::World w = world();
  vexa::unique::UUID asset;
  vexa::world::EntityLoad* load = vexa::world::entity_load_read(bytes.data(), bytes.size(), prototype, &asset);
  if (load) {
    vx::Array<vexa::world::ModifierLoadResult> results(vx::memory::default_allocator());
    const auto type = prototype ? vexa::world::EntityDataContextType::prototype : vexa::world::EntityDataContextType::scene;
    const u32 root = vexa::world::make_context(*vexa::world::world_find(w), *load, type, vexa::hash32("fuzz"), 0,
                                               vexa::hash32("root"), vexa::unique::UUID{1, 2}, asset, results, 0);
    if (root && load->uuids.size) {
      vx::Array<vexa::unique::UUID> path(vx::memory::default_allocator());
      vx::array::push_back(path, load->uuids.data[load->uuids.size - 1]);
      vexa::world::entity_get_addressed(root, path);
    }
    vexa::world::entity_load_destroy(load);
  }
  vexa::runtime::run_sections(0.0);
  world_fuzz::clear(w);
  world_fuzz::check_empty(w);
}

// Real artifacts: an empty root, a scene with modifiers, nested references
// and overrides, and a prototype.
inline std::vector<vexa::pack::Bytes> seeds(bool prototype) {
  vexa::blocks::init();
  define_types();
  const char* texts[] = {
      R"(uuid = "aaaaaaaa-0000-4000-8000-000000000001"
entities = [ { name = "root" } ])",
      R"(uuid = "aaaaaaaa-0000-4000-8000-000000000001"
entities = [
  { name = "root" folder = "f" modifiers = { "vexa: system/transform.modifier" = { pos = [1, 2, 3] } } }
  { name = "door" uuid = "aaaaaaaa-0000-4000-8000-000000000002"
    modifiers = { "vexa: test/health.modifier" = { hp = 4 tags = [ { id = "tag001" value = "a" } ] }
                  "vexa: system/transform.modifier" = { scale = [2, 2, 2] } } }
]
prototypes = [ { prototype = "crate" name = "crate_a" uuid = "bbbbbbbb-0000-4000-8000-00000000000a" folder = "p" } ]
overrides = [
  { label = "door" address = ["aaaaaaaa-0000-4000-8000-000000000002"]
    modifiers = { "vexa: test/health.modifier" = { hp = 9 } } }
  { label = "lid" address = ["bbbbbbbb-0000-4000-8000-00000000000a", "cccccccc-0000-4000-8000-000000000002"]
    modifiers = { "vexa: system/transform.modifier" = { pos = [7, 0, 0] } } }
])",
  };
  std::vector<vexa::pack::Bytes> out;
  for (const char* t : texts) {
    vexa::pack::EntityFile f;
    std::string error;
    if (vexa::pack::scene_from_vx("seed", t, prototype, f, error)) out.push_back(vexa::pack::write_entity_file(f));
  }
  vexa::blocks::shutdown();
  return out;
}

// `--write-seeds DIR` writes the seeds as files and ends the process.
inline void maybe_write_seeds(int* argc, char*** argv, bool prototype) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::string((*argv)[i]) != "--write-seeds") continue;
    setup_process();
    int n = 0;
    for (const vexa::pack::Bytes& b : seeds(prototype)) {
      const std::string path = std::string((*argv)[i + 1]) + "/seed" + std::to_string(n++);
      vexa::pack::write_file(path, b);
    }
    std::exit(0);
  }
}

}  // namespace scene_fuzz

// Fuzz target: bytes taken as the modifier data of a script-defined modifier
// type (a header, a definition count and typed block definitions) and made
// into the type's typed blocks in the target's world, which then drops them
// for the next input (see world_fuzz.h). Malformed data must be refused (no
// blocks) without crashing, reading past the input or ending the process;
// accepted data must give all three blocks. The seeds are modifier
// data written by the packing library (`fuzz_modifier_data --write-seeds DIR`).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "fuzz/world_fuzz.h"
#include "io/vexa.random.h"
#include "tools/pack/scene_files.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace {

constexpr vexa::ID32 kType = vexa::hash32("vexa: fuzz/mover");

void setup_process() {
  static bool ready = false;
  if (ready) return;
  if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
  vexa::names::init();
  vexa::random::init();
  vexa::set::init();
  vexa::runtime::init_ticks();
  vexa::log::set_level(vexa::log::Level::off);
  ready = true;
}

std::vector<vexa::pack::Bytes> seeds() {
  using vexa::pack::TypedBlockDef;
  using vexa::pack::TypedField;
  namespace w = vexa::world;
  auto field = [](const char* key, vexa::blocks::BlockFieldType type, size_t size) {
    return TypedField{vexa::hash32(key), (uint32_t)type, vexa::pack::Bytes(size, 1)};
  };
  const TypedBlockDef data{w::kSelectorData,
                           {field("speed", vexa::blocks::BlockFieldType::number, 8),
                            field("on", vexa::blocks::BlockFieldType::boolean, 4),
                            field("at", vexa::blocks::BlockFieldType::float3, 12)}};
  const TypedBlockDef world{w::kSelectorWorld, {field("tint", vexa::blocks::BlockFieldType::color, 16)}};
  const TypedBlockDef runtime{w::kSelectorRuntime, {}};
  return {vexa::pack::write_modifier_data({data, world, runtime}), vexa::pack::write_modifier_data({runtime, data, world}),
          vexa::pack::write_modifier_data({data, world})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::string((*argv)[i]) != "--write-seeds") continue;
    int n = 0;
    for (const vexa::pack::Bytes& b : seeds())
      vexa::pack::write_file(std::string((*argv)[i + 1]) + "/seed" + std::to_string(n++), b);
    std::exit(0);
  }
  return 0;
}

namespace {

// The block store, the asset store, the universe and the world, made on the
// first input and afresh every kInputsPerUniverse inputs.
vexa::world::World world() {
  static vexa::world::Universe* u = nullptr;
  static vexa::world::World w = 0;
  if (u && world_fuzz::time_to_renew()) {
    vexa::world::shutdown(u);
    vexa::assets::unload_all();
    vexa::block::shutdown();
    u = nullptr;
  }
  if (!u) {
    vexa::block::init();
    vexa::assets::init();
    u = vexa::world::init();
    w = vexa::world::create_world(vexa::hash32("fuzz"));
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_process();
  const vexa::world::World w = world();
  vexa::world::WorldData& d = *vexa::world::world_find(w);
  if (size) vexa::assets::add_modifier(kType, data, size);
  const vexa::world::ModifierBlocks b = vexa::world::modifier_get_or_create_blocks(d, kType);
  // All three or none.
  if ((b.data != 0) != (b.wrld != 0) || (b.data != 0) != (b.live != 0)) std::abort();
  if (b.data && vexa::block::add(b.data) == 0) std::abort();
  // The type's blocks and its modifier data go, so that the next input's
  // bytes are read afresh.
  for (u32 block : {b.data, b.wrld, b.live})
    if (block) vexa::block::destroy(block);
  vx::hash::remove(d.type_blocks, kType);
  if (vexa::assets::has_modifier(kType)) vexa::assets::remove_modifier(kType);
  world_fuzz::check_empty(w);
  if (vx::hash::size(d.type_blocks) != 0) world_fuzz::left_over("typed blocks");
  return 0;
}

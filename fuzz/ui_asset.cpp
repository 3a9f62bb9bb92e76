// Fuzz target: the UI asset reader. Arbitrary bytes, with the magic put in
// front of every other input so that the record walk itself is exercised,
// are spawned under a control of a UI of a fresh world. The reader may
// refuse, but never reads past the input, never crashes and, when it
// refuses, leaves no control of its own behind.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/vexa.random.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::names::init();
    vexa::random::init();
    vexa::set::init();
    vexa::runtime::init_ticks();
    vexa::block::init();
    vexa::log::set_level(vexa::log::Level::off);
    ready = true;
  }
  std::vector<uint8_t> bytes;
  const bool with_magic = size && (data[0] & 1);
  if (with_magic) bytes.assign(vexa::world::kUIAssetMagic, vexa::world::kUIAssetMagic + 8);
  bytes.insert(bytes.end(), data + (with_magic ? 1 : 0), data + size);
  // One universe and world for the whole run; a UI of its own per input.
  static vexa::world::World w = 0;
  static uint32_t entity = 0;
  if (!w) {
    vexa::blocks::init();
    vexa::world::init();
    w = vexa::world::create_world(vexa::hash32("fuzz"));
    entity = vexa::world::create_entity(w);
  }
  const float pos[3] = {0, 0, 0}, extent[2] = {400, 300};
  if (vexa::world::create_ui(entity, pos, extent, 0)) {
    vexa::world::UIData* ui = vexa::world::ui_get(entity);
    const uint32_t parent = ui->root;
    const uint32_t before = ui->controls.size;
    const bool ok = vexa::world::ui_spawn_bytes(bytes.data(), bytes.size(), parent, "fuzz");
    if (!ok && vexa::world::ui_get(entity)->controls.size != before) std::abort();
    vexa::world::ui_destroy(entity);
  }
  return 0;
}

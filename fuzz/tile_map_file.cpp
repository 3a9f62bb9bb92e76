// Fuzz target: arbitrary bytes as a tile map asset (`REZODARE`), loaded onto
// an entity of the target's world and committed, then changed, committed
// again and destroyed with the entity (the world is kept for the next input,
// see world_fuzz.h). The material ids of the source table are replaced by
// that of a loaded material, so that the visuals and tiles are what the
// fuzzer explores.

#include <cstdlib>
#include <cstring>

#include "fuzz/render_fuzz.h"
#include "fuzz/world_fuzz.h"
#include "io/vexa.random.h"
#include "tools/pack/render_formats.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "world/vexa.world.h"

namespace {

constexpr uint32_t kMaterial = 0x61, kTiles = 0x62;

render_fuzz::Session* s = nullptr;
vexa::world::Universe* u = nullptr;
vexa::world::World w = 0;

// Tears down what world() made, in reverse: at every renewal, and at exit,
// before the renderer's own statics go (the leak checker then finds nothing
// held only by a pool whose storage the statics' destructors freed).
void tear_down() {
  if (!u) return;
  vexa::world::destroy_world(w);
  vexa::world::shutdown(u);
  vexa::runtime::game::render = nullptr;
  vexa::assets::unload_all();
  vexa::render::remove_asset_hooks(s->render);
  delete s;
  s = nullptr;
  u = nullptr;
  w = 0;
}

// The renderer on the null device with its base data and the material, the
// asset store, the universe and the world, made on the first input and afresh
// every kInputsPerUniverse inputs.
vexa::world::World world() {
  if (u && world_fuzz::time_to_renew()) tear_down();
  if (!u) {
    // (The asset store is made again after an unload_all.)
    render_fuzz::init_once();
    vexa::assets::init();
    s = new render_fuzz::Session(true);
    static const bool once = [] {
      vexa::random::init();
      vexa::set::init();
      vexa::runtime::init_ticks();
      return true;
    }();
    (void)once;
    static const vexa::pack::Bytes material =
        vexa::pack::write_material_instance(vexa::hash32("vexa: material_basis/font"), 0, 0, 0, {});
    vexa::render::install_asset_hooks(s->render);
    vexa::assets::add_material(kMaterial, material.data(), material.size());
    vexa::runtime::game::render = s->render;
    u = vexa::world::init();
    w = vexa::world::create_world(1);
    // Registered after every static it uses was made, so that it runs
    // before their destructors.
    static const bool at_exit = std::atexit(tear_down) == 0;
    (void)at_exit;
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vexa::world::World w = world();
  std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  if (bytes.size() >= 20) {
    int32_t sources = 0;
    std::memcpy(&sources, &bytes[16], 4);
    for (int64_t i = 0; i < sources && 20 + i * 8 + 8 <= (int64_t)bytes.size(); ++i)
      std::memcpy(&bytes[(size_t)(20 + i * 8 + 4)], &kMaterial, 4);
  }
  const vexa::world::Entity e{w, vexa::world::create_entity(w)};
  if (!bytes.empty() && vexa::assets::add_tiles(kTiles, bytes.data(), bytes.size()) &&
      vexa::world::tiles_create_from_asset(e, kTiles)) {
    vx::Array<uint32_t> all(vx::memory::default_allocator());
    vexa::world::tile_get_all(e, all);
    // Every other tile goes, the rest change; then a reload.
    for (uint32_t i = 0; i < all.size; ++i) {
      if (i % 2) vexa::world::tile_destroy(e, all.data[i]);
      else vexa::world::tile_set_offset(e, all.data[i], 1, 1);
    }
    vexa::world::tiles_commit(e);
    vexa::world::tiles_set_asset(e, kTiles);
  }
  if (vexa::assets::has_tiles(kTiles)) vexa::assets::remove_tiles(kTiles);
  world_fuzz::clear(w);
  world_fuzz::check_empty(w);
  return 0;
}

#pragma once
// Shared set-up of the render reader fuzz targets: the process-wide stores
// once, then per input a renderer on the null device, optionally holding the
// engine's base render data (render pipeline, `vexa: shaders`, the draw
// contexts' bases), destroyed after the input so that leaks show.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "tools/pack/render_base.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace render_fuzz {

inline void init_once() {
  static const bool done = [] {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::names::init();
    vexa::settings::init();
    vexa::plot::init();
    vexa::assets::init();
    return true;
  }();
  (void)done;
}

// The null device with a small command arena: the readers record no
// commands, and a fresh 8 MiB arena per input would dominate the run.
class SmallArenaDevice final : public vexa::render::BackendNone {
 public:
  vexa::render::Queue* create_queue() override {
    return vexa::render::make_queue(this, vx::memory::default_allocator(), 64u * 1024u);
  }
};

struct Session {
  // The stores exist before the device that allocates from them.
  struct Init {
    Init() { init_once(); }
  } init;
  SmallArenaDevice device;
  vexa::render::Render* render = nullptr;

  explicit Session(bool base_data) {
    device.init();
    render = vexa::render::create(&device);
    if (!base_data) return;
    static std::vector<vexa::pack::Item> items = [] {
      std::vector<vexa::pack::Name> names;
      std::vector<vexa::pack::Item> list;
      vexa::pack::add_base_render_items(names, list, nullptr);
      return list;
    }();
    using vexa::pack::AssetType;
    for (AssetType type : {AssetType::render_pipeline, AssetType::shaders, AssetType::material_basis})
      for (const auto& item : items) {
        if (item.type != type) continue;
        const uint8_t* b = item.payload.data();
        const uint64_t n = item.payload.size();
        if (type == AssetType::render_pipeline) vexa::render::load_render_pipeline(render, item.id, b, n);
        if (type == AssetType::shaders) vexa::render::define_emsl_library(render, item.id, b, n);
        if (type == AssetType::material_basis) vexa::render::load_material_basis(render, item.id, b, n);
      }
  }
  ~Session() { vexa::render::destroy(render); }
};

// An exact-size heap copy, so that a read past the input's end is caught.
inline std::vector<uint8_t> copy(const uint8_t* data, size_t size) { return std::vector<uint8_t>(data, data + size); }

}  // namespace render_fuzz

// The engine's renderer on a device, as the game's renderer, and a universe
// with one world seen through an orthographic camera: what the benchmarks
// that time a world's frames stand on. The script services come first and go
// last, and an OpenGL window the device draws into is closed after stop():
// both are the caller's.
#pragma once

#include "assets/vexa.assets.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "tests/support/render_base_data.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"

namespace vexa::bench {

struct WorldRenderer {
  vexa::render::Backend* device = nullptr;
  vexa::render::Render* render = nullptr;
  vexa::world::Universe* universe = nullptr;
  vexa::world::World world = 0;
  u32 camera = 0;
  bool drawing = false;  // the draw-context pool is up

  // The renderer on `d` (initialised here, shut down and deleted by stop)
  // with the engine's base render data; with `draw_contexts`, the
  // draw-context pool too.
  void start_renderer(vexa::render::Backend* d, bool draw_contexts) {
    device = d;
    device->init();
    render = vexa::render::create(device);
    vexa::test::load_base_render_data(render);
    vexa::render::ready(render);
    vexa::runtime::game::render = render;
    if (draw_contexts) {
      vexa::render::draw::init();
      drawing = true;
    }
  }

  // The universe and the world "bench", its camera showing width x height
  // units from the origin, y up, and `depth` units either side of z = 0.
  void start_world(int width, int height, f32 depth) {
    using namespace vexa::world;
    universe = vexa::world::init();
    world = create_world(vexa::hash32("bench"));
    camera = create_entity(world);
    transform_create_default(nullptr, Entity{world, camera});
    camera_create(Entity{world, camera});
    world_find(world)->_cameras.set_ortho(camera, 0, (f32)height, (f32)width, 0, -depth, depth);
  }

  void stop() {
    if (universe) vexa::world::shutdown(universe);
    universe = nullptr;
    if (drawing) vexa::render::draw::shutdown();
    drawing = false;
    vexa::runtime::game::render = nullptr;
    vexa::assets::unload_all();
    if (render) vexa::render::destroy(render);
    render = nullptr;
    if (device) {
      device->shutdown();
      delete device;
    }
    device = nullptr;
  }
};

}  // namespace vexa::bench

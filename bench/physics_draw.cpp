// The 2D physics debug view, per frame: a world of 200 dynamic 2D bodies
// (100 boxes of 20 x 20 units and 100 circles of radius 10, 20 to a row)
// falling onto a static floor, with the world's renderer on the null device
// and the draw contexts up, so that every tick draws the debug view (the
// bodies' outlines, bounding boxes and contact points) into the world's draw
// context.
//   Physics2DDraw/Frame  the world ticked (the step and the debug view with
//                        its commit), rendered through a camera and the
//                        frame's queue replayed; the counter `lines` is the
//                        count of debug lines of the last frame
// Every run steps its own pile from rest for kDrawSteps frames of 1/60 s, so
// each sees the same falling, colliding and settling phases.
#include <benchmark/benchmark.h>

#include "bench/world_renderer.h"
#include "render/vexa.render.backend.none.h"
#include "tests/support/script_services.h"
#include "vexa.log.h"
#include "world/vexa.world.phys.internal.h"

namespace {

using namespace vexa::world;

constexpr int kDrawBodies = 200;
constexpr int kDrawColumns = 20;
constexpr int kDrawSteps = 600;
constexpr int kDrawWidth = 640, kDrawHeight = 480;

struct DrawnPhysicsWorld : vexa::bench::WorldRenderer {
  bool ok = false;

  DrawnPhysicsWorld() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    auto* none = new vexa::render::BackendNone();
    none->get_drawable_size()->width = kDrawWidth;
    none->get_drawable_size()->height = kDrawHeight;
    start_renderer(none, true);
    start_world(kDrawWidth, kDrawHeight, 100);
    Physics2D& physics = world_find(world)->physics2D;
    physics2D_set_gravity(physics, 0, -1000);
    const u32 floor = entity_at(320, 10);
    create_body(physics, floor, 320, 10, 0, kBodyStatic);
    body2D_create_collider_box(physics, floor, 0, 0, 600, 20, 0);
    for (int i = 0; i < kDrawBodies; ++i) {
      const f32 x = 80 + (f32)(i % kDrawColumns) * 24, y = 40 + (f32)(i / kDrawColumns) * 24;
      const u32 e = entity_at(x, y);
      create_body(physics, e, x, y, 0, kBodyDynamic);
      if (i % 2)
        body2D_create_collider_circle(physics, e, 0, 0, 10);
      else
        body2D_create_collider_box(physics, e, 0, 0, 20, 20, 0);
    }
    ok = physics.record && physics.record->drawer;
  }
  ~DrawnPhysicsWorld() {
    stop();
    vexa::test::stop_script_services();
  }

  u32 entity_at(f32 x, f32 y) {
    const u32 e = create_entity(world);
    transform_create(nullptr, Entity{world, e}, {x, y, 0}, {0, 0, 0, 1}, {1, 1, 1});
    return e;
  }

  void frame() {
    world_tick(world, 1.0 / 60);
    world_render(world, camera, render->default_path, vexa::hash32("screen"), nullptr);
    vexa::render::frame_submit(render);
  }

  // The lines the debug view draws of the world as it stands (drawn once
  // more and given back to the context).
  u32 lines() {
    Physics2DWorld& r = *world_find(world)->physics2D.record;
    r.bullet.dynamics->debugDrawWorld();
    const u32 n = r.drawer->lines;
    flush_debug_drawer(r.drawer);
    return n;
  }
};

void BM_Physics2DDrawFrame(benchmark::State& state) {
  DrawnPhysicsWorld w;
  if (!w.ok) {
    state.SkipWithError("the physics world or its debug view could not be made");
    return;
  }
  for (auto _ : state) w.frame();
  state.counters["bodies"] = kDrawBodies;
  state.counters["lines"] = w.lines();
}
BENCHMARK(BM_Physics2DDrawFrame)->Name("Physics2DDraw/Frame")->Iterations(kDrawSteps)->Unit(benchmark::kMicrosecond);

}  // namespace

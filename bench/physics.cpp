// Physics stepping, per step: a pile of 1,000 2D boxes and one of 1,000 3D
// boxes stepped by the engine's physics modules, beside a plain Bullet loop
// of the same scene (the same Bullet shapes, bodies and settings, built and
// stepped by hand), and the 2D pile beside Box2D stepping it too.
//
// Every benchmark steps its own pile from rest for kSteps steps of 1/60 s, so
// each sees the same falling, colliding and settling phases: compare the
// times per step of one row against its neighbours of the same run.
// The engine runs without a renderer (no debug view is drawn).

#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btBox2dBox2dCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvex2dConvex2dAlgorithm.h>
#include <BulletCollision/CollisionShapes/btConvex2dShape.h>
#include <BulletCollision/NarrowPhaseCollision/btMinkowskiPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <memory>
#include <vector>

#include "assets/vexa.assets.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "io/vexa.random.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "world/vexa.world.h"
#include "vx/memory.h"
#include "world/vexa.world.phys2D.h"
#include "world/vexa.world.phys3D.h"

#ifdef VEXA_BENCH_BOX2D
#include <box2d/box2d.h>
#endif

namespace {

using namespace vexa::world;

constexpr int kBodies = 1000;
constexpr int kSteps = 600;
constexpr float kDt = 1.0f / 60;
// The 2D pile in Bullet units (the engine's are 100 times these): boxes of
// 0.5, 25 to a row, 40 rows, over a floor; gravity 10 down.
constexpr int kColumns2D = 25;
constexpr float kBox2D = 0.5f, kGap2D = 0.55f;
// The 3D pile: unit boxes, 10 x 10 x 10, over a floor.
constexpr float kGap3D = 1.1f;

struct Services {
  Services() {
    vx::memory::init(64u << 20);
    vexa::names::init();
    vexa::random::init();
    vexa::settings::init();
    vexa::set::init();
    vexa::assets::init();
    universe = vexa::world::init();
    vexa::log::set_level(vexa::log::Level::err);
    // Engine units: gravity 1000 down is 10 down to Bullet.
    vexa::settings::set_float2(kPhysics2DGravity, 0, -1000);
    // The default body asset, empty: every setting at its default.
    const unsigned char empty[12] = {'V', 'O', 'V', 'I', 'D', 'U', 'D', 'E', 0, 0, 0, 0};
    vexa::assets::add_physics(kDefaultBodyAsset, empty, sizeof empty);
  }
  Universe* universe = nullptr;
};
Services& services() {
  static Services s;
  return s;
}

float x2D(int i) { return (float)(i % kColumns2D) * kGap2D - kColumns2D * kGap2D * 0.5f; }
float y2D(int i) { return 0.5f + (float)(i / kColumns2D) * kGap2D; }
float pos3D(int i, int axis) {
  const int c[3] = {i % 10, (i / 100), (i / 10) % 10};
  return axis == 1 ? 0.6f + c[1] * kGap3D : (c[axis] - 5) * kGap3D;
}

// --- the engine ---------------------------------------------------------------------

void BM_Engine2D(benchmark::State& state) {
  services();
  Physics2D m;
  m.init(vx::memory::default_allocator(), 0);
  create_body(m, 1, 0, -50, 0, kBodyStatic);
  body2D_create_collider_box(m, 1, 0, 0, 4000, 100, 0);
  for (int i = 0; i < kBodies; ++i) {
    const u32 e = (u32)i + 2;
    create_body(m, e, x2D(i) * 100, y2D(i) * 100, 0, kBodyDynamic);
    body2D_create_collider_box(m, e, 0, 0, kBox2D * 100, kBox2D * 100, 0);
  }
  for (auto _ : state) m.tick(kDt);
  state.counters["bodies"] = kBodies;
  m.destroy();
}
BENCHMARK(BM_Engine2D)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);

void BM_Engine3D(benchmark::State& state) {
  services();
  // Bodies start where their entities' transforms are: a world of entities.
  const World w = create_world(vexa::hash32("bench3D"));
  WorldData& data = *world_find(w);
  Physics3D& m = data.physics3D;
  const f32 zero[3] = {0, 0, 0}, floor_size[3] = {40, 1, 40}, unit[3] = {1, 1, 1};
  auto entity = [&](float x, float y, float z) {
    const u32 e = create_entity(w);
    u32 handle = 0;
    data.transforms.create(&handle, e, Vec3{x, y, z}, Quat{}, Vec3{1, 1, 1});
    return e;
  };
  const u32 floor = entity(0, -0.5f, 0);
  create_body(m, floor, kBodyStatic, kDefaultBodyAsset);
  body3D_create_collider_box(m, floor, zero, floor_size, zero, 0);
  for (int i = 0; i < kBodies; ++i) {
    const u32 e = entity(pos3D(i, 0), pos3D(i, 1), pos3D(i, 2));
    create_body(m, e, kBodyDynamic, kDefaultBodyAsset);
    body3D_create_collider_box(m, e, zero, unit, zero, 0);
  }
  for (auto _ : state) m.tick(kDt);
  state.counters["bodies"] = kBodies;
  destroy_world(w);
}
BENCHMARK(BM_Engine3D)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);

// --- plain Bullet ---------------------------------------------------------------------

struct PlainWorld {
  std::unique_ptr<btDefaultCollisionConfiguration> configuration{new btDefaultCollisionConfiguration()};
  std::unique_ptr<btCollisionDispatcher> dispatcher{new btCollisionDispatcher(configuration.get())};
  std::unique_ptr<btDbvtBroadphase> broadphase{new btDbvtBroadphase()};
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver{new btSequentialImpulseConstraintSolver()};
  std::unique_ptr<btDiscreteDynamicsWorld> world{
      new btDiscreteDynamicsWorld(dispatcher.get(), broadphase.get(), solver.get(), configuration.get())};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btMotionState>> motions;
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  // A body of one child shape in a compound, as the engine builds them.
  btRigidBody* add(btCollisionShape* child, const btTransform& at, float mass, float sleep_linear, float rolling) {
    auto* compound = new btCompoundShape(true, 0);
    compound->addChildShape(btTransform::getIdentity(), child);
    shapes.emplace_back(child);
    shapes.emplace_back(compound);
    btVector3 inertia(0, 0, 0);
    if (mass > 0) compound->calculateLocalInertia(mass, inertia);
    auto* motion = new btDefaultMotionState(at);
    motions.emplace_back(motion);
    btRigidBody::btRigidBodyConstructionInfo info(mass, motion, compound, inertia);
    info.m_friction = 0.5f;
    info.m_rollingFriction = rolling;
    info.m_linearSleepingThreshold = sleep_linear;
    info.m_angularSleepingThreshold = 1.0f;
    auto* body = new btRigidBody(info);
    bodies.emplace_back(body);
    return body;
  }
  ~PlainWorld() {
    for (auto& b : bodies) world->removeRigidBody(b.get());
  }
};

void BM_Bullet2D(benchmark::State& state) {
  PlainWorld w;
  btVoronoiSimplexSolver simplex;
  btMinkowskiPenetrationDepthSolver penetration;
  btConvex2dConvex2dAlgorithm::CreateFunc convex(&simplex, &penetration);
  btBox2dBox2dCollisionAlgorithm::CreateFunc box;
  w.dispatcher->registerCollisionCreateFunc(CONVEX_2D_SHAPE_PROXYTYPE, CONVEX_2D_SHAPE_PROXYTYPE, &convex);
  w.dispatcher->registerCollisionCreateFunc(BOX_2D_SHAPE_PROXYTYPE, CONVEX_2D_SHAPE_PROXYTYPE, &convex);
  w.dispatcher->registerCollisionCreateFunc(CONVEX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, &convex);
  w.dispatcher->registerCollisionCreateFunc(BOX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, &box);
  w.world->setGravity(btVector3(0, -10, 0));
  std::vector<std::unique_ptr<btCollisionShape>> inner;
  auto shape2D = [&](float hx, float hy) {
    auto* b = new btBoxShape(btVector3(hx, hy, 0.04f));
    b->setMargin(0.003f);
    inner.emplace_back(b);
    return new btConvex2dShape(b);
  };
  auto setup = [](btRigidBody* b, bool dynamic) {
    if (!dynamic) b->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    b->setCcdMotionThreshold(1.0f);
    b->setLinearFactor(btVector3(1, 1, 0));
    b->setAngularFactor(btVector3(0, 0, 1));
  };
  btRigidBody* floor = w.add(shape2D(20, 0.5f), btTransform(btQuaternion::getIdentity(), btVector3(0, -0.5f, 0)), 0,
                             0.008f, 0);
  setup(floor, false);
  w.world->addRigidBody(floor);
  for (int i = 0; i < kBodies; ++i) {
    btRigidBody* b = w.add(shape2D(kBox2D * 0.5f, kBox2D * 0.5f),
                           btTransform(btQuaternion::getIdentity(), btVector3(x2D(i), y2D(i), 0)), 1, 0.008f, 0);
    setup(b, true);
    w.world->addRigidBody(b);
  }
  for (auto _ : state) w.world->stepSimulation(kDt, 10, 1.0f / 60);
  state.counters["bodies"] = kBodies;
}
BENCHMARK(BM_Bullet2D)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);

// material: the plain loop's bodies also ask Bullet for a contact-added
// callback per contact point, as the engine's do for material combination.
void bullet3D(benchmark::State& state, bool material) {
  PlainWorld w;
  w.world->setGravity(btVector3(0, -10, 0));
  auto setup = [material](btRigidBody* b) {
    if (material) b->setCollisionFlags(b->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    b->setCcdMotionThreshold(1.0f);
    b->setCcdSweptSphereRadius(0.2f);
  };
  btRigidBody* floor =
      w.add(new btBoxShape(btVector3(20, 0.5f, 20)), btTransform(btQuaternion::getIdentity(), btVector3(0, -0.5f, 0)),
            0, 0.8f, 0.5f);
  floor->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
  setup(floor);
  w.world->addRigidBody(floor);
  for (int i = 0; i < kBodies; ++i) {
    const btVector3 p(pos3D(i, 0), pos3D(i, 1), pos3D(i, 2));
    btRigidBody* b = w.add(new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)), btTransform(btQuaternion::getIdentity(), p),
                           1, 0.8f, 0.5f);
    setup(b);
    w.world->addRigidBody(b);
  }
  for (auto _ : state) w.world->stepSimulation(kDt, 10, 1.0f / 60);
  state.counters["bodies"] = kBodies;
}
void BM_Bullet3D(benchmark::State& state) { bullet3D(state, false); }
BENCHMARK(BM_Bullet3D)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);
void BM_Bullet3D_MaterialCallback(benchmark::State& state) { bullet3D(state, true); }
BENCHMARK(BM_Bullet3D_MaterialCallback)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);

// --- Box2D ------------------------------------------------------------------------------

#ifdef VEXA_BENCH_BOX2D
void BM_Box2D(benchmark::State& state) {
  b2World world(b2Vec2(0, -10));
  b2BodyDef ground_def;
  ground_def.position.Set(0, -0.5f);
  b2PolygonShape ground_shape;
  ground_shape.SetAsBox(20, 0.5f);
  world.CreateBody(&ground_def)->CreateFixture(&ground_shape, 0);
  b2PolygonShape box;
  box.SetAsBox(kBox2D * 0.5f, kBox2D * 0.5f);
  b2FixtureDef fixture;
  fixture.shape = &box;
  fixture.density = 1.0f / (kBox2D * kBox2D);  // mass 1, as the engine's bodies
  fixture.friction = 0.5f;
  for (int i = 0; i < kBodies; ++i) {
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.position.Set(x2D(i), y2D(i));
    world.CreateBody(&def)->CreateFixture(&fixture);
  }
  // The engine's default iteration counts.
  for (auto _ : state) world.Step(kDt, 6, 2);
  state.counters["bodies"] = kBodies;
}
BENCHMARK(BM_Box2D)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

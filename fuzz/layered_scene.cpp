// Fuzz target: bytes read as a layered prototype and a layered scene (u32
// length of the prototype's bytes, the prototype, then the scene), the scene
// loaded into the target's world (and as a clone into a second one) and the
// prototype spawned, also nested inside itself; the worlds are then cleared
// for the next input (see world_fuzz.h). Neither may crash, read past the
// input or end the process. Seeds are real files of the packing library's
// layered writer (`--write-seeds DIR`).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "fuzz/world_fuzz.h"
#include "io/vexa.random.h"
#include "tools/pack/layered_files.h"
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

namespace {

using vexa::pack::Bytes;

void setup_process() {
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

const vexa::ID32 kUser = vexa::hash32("vexa: fuzz/user");

struct Worlds {
  vexa::world::World w = 0, clone = 0;
};

// The block types, the asset store with the user modifier, the universe and
// the two worlds, made on the first input and afresh every
// kInputsPerUniverse inputs.
Worlds worlds() {
  static vexa::world::Universe* u = nullptr;
  static Worlds ws;
  if (u && world_fuzz::time_to_renew()) {
    vexa::world::shutdown(u);
    vexa::assets::unload_all();
    vexa::blocks::shutdown();
    u = nullptr;
  }
  if (!u) {
    vexa::blocks::init();
    vexa::assets::init();
    // A user modifier type with one number field.
    vexa::pack::TypedField speed{vexa::hash32("speed"), (uint32_t)vexa::blocks::BlockFieldType::number, Bytes(8, 0)};
    const Bytes md = vexa::pack::write_modifier_data({{vexa::world::kSelectorData, {speed}},
                                                      {vexa::world::kSelectorWorld, {}},
                                                      {vexa::world::kSelectorRuntime, {}}});
    vexa::assets::add_modifier(kUser, md.data(), md.size());
    u = vexa::world::init();
    ws.w = vexa::world::create_world(vexa::hash32("fuzz"));
    ws.clone = vexa::world::create_world(vexa::hash32("clone"));
  }
  return ws;
}

void run(const uint8_t* data, size_t size) {
  uint32_t n = 0;
  if (size < 4) return;
  std::memcpy(&n, data, 4);
  if (n > size - 4) return;
  // Copies of exactly their sizes, so reading one byte too far is caught.
  std::vector<uint8_t> prototype(data + 4, data + 4 + n), scene(data + 4 + n, data + size);
  const Worlds ws = worlds();
  const vexa::ID32 p = vexa::hash32("p"), s = vexa::hash32("s");
  if (vexa::assets::has_prototype(p)) vexa::assets::remove_prototype(p);
  if (vexa::assets::has_scene(s)) vexa::assets::remove_scene(s);
  if (!prototype.empty()) vexa::assets::add_prototype(p, prototype.data(), prototype.size());
  if (!scene.empty()) vexa::assets::add_scene(s, scene.data(), scene.size());
  {
    vx::Array<vexa::world::LayeredLoadResult> results(vx::memory::default_allocator());
    vx::Array<vexa::unique::UUID> clones(vx::memory::default_allocator());
    vexa::world::load_scene(ws.w, s, results);
    vexa::world::load_scene_as_clone(ws.clone, s, results, clones);
    const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    const u32 root = vexa::world::prototype_spawn(ws.w, p, vexa::hash32("r"), zero, zero, one, results);
    if (root) vexa::world::destroy_entity_now(vexa::world::Entity{ws.w, root});
    vexa::world::layered_results_free(results);
  }
  vexa::runtime::run_sections(0.0);
  for (const vexa::world::World w : {ws.w, ws.clone}) world_fuzz::clear(w);
  for (const vexa::world::World w : {ws.w, ws.clone}) world_fuzz::check_empty(w);
}

// A prototype with every built-in kind that needs no renderer, a user
// modifier and a nested instance of itself with overrides (refused past the
// deepest nesting), the same with a text, a sprite and a mesh without a
// loaded material, and a scene with layers and an instance of it.
std::vector<Bytes> seeds() {
  using namespace vexa::pack;
  auto id = [](const char* t) { return vexa::hash32(t); };
  LayeredFile p;
  p.prototype = true;
  p.uuids = {"10000000-0000-4000-8000-000000000001", "10000000-0000-4000-8000-000000000002"};
  p.names = {id("a"), id("b")};
  LayeredGroup t{id("vexa: modifier/transform"), {}, {0, 1}, {}};
  const double pos[3] = {1, 2, 3}, rot[3] = {0, 90, 0}, scale[3] = {1, 1, 1};
  layered_transform(t.data, "", pos, rot, scale);
  layered_transform(t.data, "10000000-0000-4000-8000-000000000001", pos, rot, scale);
  p.groups.push_back(t);
  LayeredGroup tags{id("vexa: modifier/tags"), {"30000000-0000-4000-8000-000000000001"}, {1}, {}};
  layered_ids(tags.data, {id("red")});
  p.groups.push_back(tags);
  LayeredGroup values{id("vexa: modifier/values"), {}, {0}, {}};
  layered_values(values.data, {LayeredValue{id("hp"), 2, Bytes(8, 0)}});
  p.groups.push_back(values);
  LayeredGroup anim{id("vexa: modifier/anim"), {}, {0}, {}};
  layered_ids(anim.data, {id("walk")});
  p.groups.push_back(anim);
  LayeredGroup user{kUser, {}, {1}, {}};
  Bytes def = write_modifier_data({{vexa::world::kSelectorData,
                                    {TypedField{id("speed"), (uint32_t)vexa::blocks::BlockFieldType::number,
                                                Bytes(8, 0)}}}});
  def.erase(def.begin(), def.begin() + 16);
  layered_user(user.data, "user text", def, Bytes(12, 0));
  p.groups.push_back(user);
  LayeredOverrideGroup o{id("vexa: modifier/transform"),
                         {LayeredOverrideEntry{"10000000-0000-4000-8000-000000000002",
                                               {LayeredField{id("pos"), Bytes(24, 0)}}}}};
  LayeredOverrideGroup o2{id("vexa: modifier/tags"),
                          {LayeredOverrideEntry{"10000000-0000-4000-8000-000000000002",
                                                {LayeredField{id("tags"), Bytes(4, 0)}}}}};
  const Bytes plain = write_layered_file(p);
  // The plain prototype with a text that names no material and a sprite and
  // a mesh whose materials are not loaded: each is refused and the groups
  // read on.
  LayeredFile q = p;
  LayeredGroup text{id("vexa: modifier/text"), {"40000000-0000-4000-8000-000000000001"}, {0}, {}};
  LayeredText lt;
  lt.text = "no material";
  lt.runs.push_back(LayeredTextRun{0, 2, id("size"), {20}});
  layered_text(text.data, lt);
  q.groups.push_back(text);
  LayeredGroup sprite{id("vexa: modifier/sprite"), {}, {1}, {}};
  LayeredSprite ls;
  ls.material = id("no such material");
  layered_sprite(sprite.data, ls);
  q.groups.push_back(sprite);
  LayeredGroup mesh{id("vexa: modifier/mesh"), {}, {1}, {}};
  layered_mesh(mesh.data, id("no such material"), id("mesh"), 0);
  q.groups.push_back(mesh);
  const Bytes unlit = write_layered_file(q);
  p.instances.push_back(LayeredInstance{1, id("nested"), id("p"), 0, {o, o2}});
  const Bytes nested = write_layered_file(p);

  LayeredFile s;
  s.text = "scene text";
  s.uuids = {"20000000-0000-4000-8000-000000000001", "20000000-0000-4000-8000-000000000002"};
  s.names = {id("s1"), id("s2")};
  s.layers = {{id("front"), 1}, {id("back"), 1}};
  LayeredGroup st{id("vexa: modifier/transform"), {}, {0, 1}, {}};
  layered_transform(st.data, "", pos, rot, scale);
  layered_transform(st.data, "", pos, rot, scale);
  s.groups.push_back(st);
  s.instances.push_back(LayeredInstance{1, id("i"), id("p"), id("back"), {o}});
  const Bytes scene = write_layered_file(s);

  std::vector<Bytes> out;
  for (const Bytes* proto : {&plain, &nested, &unlit}) {
    Bytes b(4);
    const uint32_t n = (uint32_t)proto->size();
    std::memcpy(b.data(), &n, 4);
    b.insert(b.end(), proto->begin(), proto->end());
    b.insert(b.end(), scene.begin(), scene.end());
    out.push_back(b);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::string((*argv)[i]) != "--write-seeds") continue;
    setup_process();
    int n = 0;
    for (const Bytes& b : seeds()) vexa::pack::write_file(std::string((*argv)[i + 1]) + "/seed" + std::to_string(n++), b);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_process();
  run(data, size);
  return 0;
}

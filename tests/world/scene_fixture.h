#pragma once
// Set-up of the tests of modifier blocks, scenes, prototypes and contexts: the
// world fixture plus both block stores, the block schemas of the modifier
// types the tests use, and helpers that pack scene text and load it through a
// release parcel, as a game does.

#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "tests/world/world_fixture.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/scene_files.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"

namespace world_test {

using Bytes = vexa::pack::Bytes;

inline constexpr const char* kTransformSchema = R"(block = { fields = [
  { name = "pos" type = "f64vec3" }
  { name = "rotation" type = "f32vec3" }
  { name = "scale" type = "f32vec3" default = [1, 1, 1] }
  { name = "link" type = "link" }
] })";
inline constexpr const char* kHealthSchema = R"(block = { fields = [
  { name = "hp" type = "number" default = 10 }
  { name = "label" type = "id32" }
] })";
// The block of a modifier asset: its phase entries.
inline constexpr const char* kModifierAssetSchema = R"(block = {
  types = [ { name = "entry" fields = [ { name = "stage" type = "id32" } { name = "phase" type = "id32" }
                                        { name = "priority" type = "float32" } ] } ]
  fields = [ { name = "phases" type = "[.entry]" count = 2 } ] })";

inline constexpr ID32 kHealth = vexa::hash32("vexa: test/health.modifier");

class SceneTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    vexa::block::init();
    vexa::blocks::init();
    define("vexa: system/transform.modifier", kTransformSchema);
    define("vexa: test/health.modifier", kHealthSchema);
    define("modifier_asset", kModifierAssetSchema);
    w_ = create_world(id("w"));
  }
  void TearDown() override {
    run_queue();
    if (universe_) vexa::world::shutdown(universe_);
    universe_ = nullptr;
    vexa::blocks::shutdown();
    vexa::block::shutdown();
    WorldTest::TearDown();
  }

  static void define(const char* type, const char* text) {
    ASSERT_NE(vexa::blocks::define_block(vexa::id32(type), text, (int)std::strlen(text)), 0u) << type;
  }
  // Runs the runtime tick queue, which delivers block change events.
  static void run_queue() { vexa::runtime::run_sections(0.0); }

  // Scene text compiled by the packing library.
  static Bytes pack(const std::string& text, bool prototype) {
    vexa::pack::EntityFile file;
    std::string error;
    EXPECT_TRUE(vexa::pack::scene_from_vx("test.scene.vx", text, prototype, file, error)) << error;
    return vexa::pack::write_entity_file(file);
  }

  // Loads a release parcel of the given types (kept alive, as the store needs).
  void load_release(std::vector<vexa::pack::ReleaseType> types) {
    vexa::pack::ReleaseParcel parcel;
    parcel.types = std::move(types);
    parcels_.push_back(vexa::pack::write_release_parcel(parcel));
    vexa::ByteReader reader(parcels_.back().data(), parcels_.back().size());
    ASSERT_TRUE(vexa::assets::load_release_parcel(reader));
  }

  // The set of the batch's instances in its type's data block (the caller destroys it).
  u32 batch_set(const ModifierLoadResult& r) {
    const ModifierBlocks b = modifier_get_blocks(w_, r.type);
    const u32 set = vexa::set::create(0);
    for (u32 k = 0; k < r.count; ++k) vexa::set::add(set, vexa::blocks::get_instance_at(b.data, (int)(r.first + k)));
    return set;
  }
  // What the scripts do with a load's results: attach each batch, pre then main pass.
  void attach_all(const vx::Array<ModifierLoadResult>& results) {
    for (const ModifierLoadResult& r : results) {
      const u32 set = batch_set(r);
      notify_modifier_attach(w_, true, r.type, set);
      notify_modifier_attach(w_, false, r.type, set);
      vexa::set::destroy(set);
    }
  }

  World w_ = 0;
  std::vector<Bytes> parcels_;
};

}  // namespace world_test

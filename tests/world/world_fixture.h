#pragma once
// Set-up shared by the world tests: the services the world core uses (names,
// settings, random numbers, sets, tick sections), a ready renderer on the
// recording backend that the world core reaches as the game's renderer, and
// the universe. The renderer fixture checks at the end that every byte taken
// from the default allocator was given back.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/render/draw_fixture.h"
#include "tests/support/world_services.h"
#include "world/vexa.world.h"

namespace world_test {

using namespace vexa::world;
using vexa::ID32;
using render_test::id;

class WorldTest : public render_test::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    vexa::test::start_world_services();
    start_ready();
    universe_ = vexa::test::start_universe(render_);
    ASSERT_NE(universe_, nullptr);
  }
  void TearDown() override {
    vexa::test::stop_world_services(universe_);
    DrawTest::TearDown();
  }

  // Runs the `before` list of a tick section: the world core's frame entries.
  void run_before(ID32 section) {
    vexa::runtime::TickSection* s = vexa::runtime::find_section(section);
    ASSERT_NE(s, nullptr);
    vexa::runtime::run_list(1.0 / 60, s->before);
  }
  void destruction_frame() { run_before(vexa::runtime::section::begin); }

  static std::vector<u32> ids(const vx::Array<u32>& a) { return std::vector<u32>(a.data, a.data + a.size); }

  // Defines the sprite basis "vexa: material_basis/sprite" drawn by the
  // default layer: a fragment function reading the sprite inputs (the skew
  // among them) from an input buffer.
  void define_sprite_basis() {
    vexa::pack::ShaderLibraryText lib;
    vexa::pack::ShaderTypeText type;
    type.name = "Sprite";
    type.kinds.push_back({vexa::hash32("Uniform"),
                          {{"sprite.bounds", "float4", 0, {}}, {"sprite.uv_bounds", "float4", 0, {}},
                           {"sprite.skew", "float2", 0, {}}, {"sprite.rotated", "uint", 0, {}}}});
    lib.types.push_back(type);
    vexa::pack::ShaderBlockText block;
    block.type = "Sprite";
    block.name = "sprite";
    block.is_buffer = 1;
    block.slot = 6;
    block.kinds.push_back({vexa::hash32("Uniform"),
                           {render_test::field("float4", "sprite.bounds"), render_test::field("float4", "sprite.uv_bounds"),
                            render_test::field("float2", "sprite.skew"), render_test::field("uint", "sprite.rotated")}});
    vexa::pack::ShaderBackendText glsl;
    glsl.language = vexa::hash32("glsl.330");
    glsl.functions.push_back({"fs_sprite", {block}, "void main() {}"});
    lib.backends.push_back(glsl);
    const render_test::Bytes bytes = vexa::pack::write_shader_library(lib);
    ASSERT_TRUE(vexa::render::define_emsl_library(render_, id("sprite lib"), bytes.data(), bytes.size()));
    vexa::pack::MaterialBasisText text = basis_text({vexa::hash32("default")});
    text.fragment[0] = id("sprite lib"), text.fragment[1] = id("fs_sprite");
    define_basis("vexa: material_basis/sprite", text);
  }

  Universe* universe_ = nullptr;
};

// A vx::Array on the default allocator, for out-parameters.
template <typename T>
struct Out : vx::Array<T> {
  Out() : vx::Array<T>(vx::memory::default_allocator()) {}
  std::vector<T> vec() const { return std::vector<T>(this->data, this->data + this->size); }
};

}  // namespace world_test

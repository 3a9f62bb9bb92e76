/*
 * Gives every asset test a fresh allocator, name registry and store, and a renderer made of plain
 * functions that log their calls as text. SetUp installs those functions as the store's hooks;
 * during a test the store calls them, note() appends a line to the shared list, and the test
 * compares render_calls() with what it expects. Load hooks hand out numbered handles, which later
 * reload and destroy lines repeat, so a test can follow one object through its life.
 */
#pragma once
// Shared set-up of the asset tests: memory, the name registry and a live asset
// store per test, a renderer stand-in that records every call, and helpers
// that build parcels with the packing library.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/vexa.assets.db.h"
#include "assets/vexa.assets.h"
#include "assets/vexa.assets.render.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace assets_test {

using vexa::pack::Bytes;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const uint8_t* p, uint64_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Every renderer call, in order, as "name id-or-handle [payload]".
inline std::vector<std::string>& render_calls() {
  // A static inside an inline function is one object for the whole program, so all test files that
  // include this share the same log.
  static std::vector<std::string> calls;
  return calls;
}
inline uint32_t& next_render_handle() {
  // Images, materials and atlases draw from this one counter: an image loaded first gets 100 and
  // an atlas loaded next gets 101.
  static uint32_t next = 100;
  return next;
}

namespace detail {
inline void note(const std::string& s) { render_calls().push_back(s); }
inline std::string payload(const uint8_t* b, uint64_t n) { return text_of(b, n); }
inline uint32_t load_image(const uint8_t* b, uint64_t n, vexa::ID32 id) {
  note("load_image " + payload(b, n));
  return next_render_handle()++;
}
// Logs the handle it is given and creates none, so a reload shows up under the number of the first
// load.
inline void reload_image(uint32_t h, const uint8_t* b, uint64_t n, vexa::ID32) {
  note("reload_image " + std::to_string(h) + " " + payload(b, n));
}
inline uint32_t load_material(const uint8_t* b, uint64_t n) {
  note("load_material " + payload(b, n));
  return next_render_handle()++;
}
inline void basis(vexa::ID32, const uint8_t* b, uint64_t n) { note("material_basis " + payload(b, n)); }
inline void input_block(vexa::ID32, const uint8_t* b, uint64_t n) { note("material_input " + payload(b, n)); }
inline void pipeline(vexa::ID32, const uint8_t* b, uint64_t n) { note("render_pipeline " + payload(b, n)); }
inline uint32_t load_atlas(const uint8_t* b, uint64_t n) {
  note("load_atlas " + payload(b, n));
  return next_render_handle()++;
}
inline void define_library(vexa::ID32, const uint8_t* b, uint64_t n) { note("define_library " + payload(b, n)); }
// Prints the recorded name of the id, so the name has to be in the registry, for example through
// id() below, for the line to be readable.
inline void undefine_library(vexa::ID32 id) { note("undefine_library " + std::string(vexa::names::get_or_unknown(id))); }
inline void reload_states(vexa::ID32 id) { note("reload_states " + std::string(vexa::names::get_or_unknown(id))); }
inline void destroy_image(uint32_t h) { note("destroy_image " + std::to_string(h)); }
inline void destroy_material(uint32_t h) { note("destroy_material " + std::to_string(h)); }
inline void destroy_atlas(uint32_t h) { note("destroy_atlas " + std::to_string(h)); }
}  // namespace detail

inline void install_recording_renderer() {
  vexa::assets::RenderHooks h;
  h.load_image = detail::load_image;
  h.reload_image = detail::reload_image;
  h.load_material_instance = detail::load_material;
  h.load_material_basis = detail::basis;
  h.define_material_input_block = detail::input_block;
  h.load_render_pipeline = detail::pipeline;
  h.load_atlas = detail::load_atlas;
  h.define_emsl_library = detail::define_library;
  h.undefine_library = detail::undefine_library;
  h.reload_render_states_using = detail::reload_states;
  h.destroy_image = detail::destroy_image;
  h.destroy_material = detail::destroy_material;
  h.destroy_atlas = detail::destroy_atlas;
  vexa::assets::set_render_hooks(h);
  // Log and counter outlive a test, so both start over here; without this, expected handle numbers
  // would depend on which tests ran before.
  render_calls().clear();
  next_render_handle() = 100;
}

// Records the name of `text` in the registry and returns its id.
inline vexa::ID32 id(const char* text) { return vexa::id32(text); }

class AssetsTest : public testing::Test {
 protected:
  void SetUp() override {
    vx::memory::init(4u << 20);
    // Taken before the registry and the store are set up, so what they allocate for themselves
    // must be gone by the end as well.
    baseline_ = vx::memory::default_allocator().total_allocated();
    vexa::names::init();
    vexa::assets::init();
    install_recording_renderer();
  }
  void TearDown() override {
    // Must come before the hooks are reset and the names destroyed, since the destroy and undefine
    // hooks log through both.
    vexa::assets::unload_all();
    vexa::assets::reset_render_hooks();
    vexa::assets::set_block_reader(nullptr);
    vexa::names::destroy();
    // Everything the store, the databases and the parcels allocated is released.
    EXPECT_EQ(vx::memory::default_allocator().total_allocated(), baseline_);
    // The check above only records a failure and does not return, so the allocator is shut down
    // either way and the next test can start it again.
    vx::memory::shutdown();
  }
  uint32_t baseline_ = 0;
};

}  // namespace assets_test

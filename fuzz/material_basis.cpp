// Fuzz target: arbitrary bytes as a material basis (`VEXAMATB`), defined
// against the engine's base render data; an accepted basis makes a material.

#include "fuzz/render_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(true);
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  if (vexa::render::load_material_basis(s.render, 11, bytes.data(), bytes.size())) {
    const uint32_t m = vexa::render::create_material(s.render, 11);
    if (m == 0) __builtin_trap();
    vexa::render::material_clone(s.render, m);
  }
  return 0;
}

// Fuzz target: arbitrary bytes as a material instance (`VEXAMATI`) over the
// engine's base bases.

#include "fuzz/render_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(true);
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  const uint32_t m = vexa::render::load_material_instance(s.render, bytes.data(), bytes.size());
  if (m != 0 && !vexa::render::destroy_material(s.render, m)) __builtin_trap();
  return 0;
}

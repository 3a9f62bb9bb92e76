// Fuzz target: arbitrary bytes as a material input block (`VEXAMATb`), read
// against the engine's base library.

#include "fuzz/render_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(true);
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  vexa::render::define_material_input_block(s.render, 9, bytes.data(), bytes.size());
  return 0;
}

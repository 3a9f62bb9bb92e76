// Fuzz target: arbitrary bytes as a render pipeline file (`VEXARNDR`). The
// reader may refuse them but must not crash, read past the input or leak.

#include "fuzz/render_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(false);
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  vexa::render::load_render_pipeline(s.render, 1, bytes.data(), bytes.size());
  return 0;
}

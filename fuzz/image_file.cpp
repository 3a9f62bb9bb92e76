// Fuzz target: arbitrary bytes as a compiled image (`VEXAIMAG`); an accepted
// image is reloaded in place from the same bytes.

#include "fuzz/render_fuzz.h"
#include "render/vexa.render.images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(false);
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  const uint32_t image = vexa::render::load_image(s.render, bytes.data(), bytes.size(), 7);
  if (image) {
    if (!vexa::render::reload_image(s.render, image, bytes.data(), bytes.size(), 7)) __builtin_trap();
    vexa::render::destroy_image(s.render, image);
  }
  return 0;
}

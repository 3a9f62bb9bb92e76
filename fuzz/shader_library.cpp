// Fuzz target: arbitrary bytes as a shader library (`EMSLMETA`). A library
// the reader accepts must also undefine cleanly.

#include "fuzz/render_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(false);
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  if (vexa::render::define_emsl_library(s.render, 7, bytes.data(), bytes.size()) &&
      !vexa::render::undefine_library(s.render, 7))
    __builtin_trap();
  return 0;
}

// Fuzz target: bytes read as a context-layout scene (`VEXASCNE`) and built
// into an entity context (see scene_fuzz.h).

#include "fuzz/scene_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  scene_fuzz::maybe_write_seeds(argc, argv, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scene_fuzz::setup_process();
  scene_fuzz::run(data, size, false);
  return 0;
}

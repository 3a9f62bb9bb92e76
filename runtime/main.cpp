#include "vexa.runtime.h"
#include "vx/memory.h"

int main(int argc, char** argv) {
  const int code = vexa::runtime::run(argc, argv);
  vexa::runtime::destroy();
  vx::memory::shutdown();
  return code;
}

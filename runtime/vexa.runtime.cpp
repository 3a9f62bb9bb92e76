#include "vexa.runtime.h"

#include "vexa.log.h"

namespace vexa::runtime {
int run(int argc, char** argv) {
  vexa::log::error("vexa / runtime / unable to find the entry parcel!\n");
  return 1;
}
}  // namespace vexa::runtime

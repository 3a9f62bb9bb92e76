#include "vexa.runtime.h"

#include "vexa.log.h"

namespace vexa::runtime {
int32_t exit_code = 0;
int run(int argc, char** argv) {
  vexa::log::error("unable to find the entry parcel!\n");
  return 1;
}
void destroy() {}
}  // namespace vexa::runtime

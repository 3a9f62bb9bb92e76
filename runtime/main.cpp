#include "vexa.runtime.h"
#include "vx/memory.h"

int main(int argc, char** argv) {
  vexa::runtime::run(argc, argv);
  // Destruction still runs scripts (`Runtime.destroy()`), whose runtime error
  // changes the exit code: the code is read once everything is destroyed.
  vexa::runtime::destroy();
  vx::memory::shutdown();
  return vexa::runtime::exit_code;
}

#include "script/vexa.script.assets.h"
#include "tools/pack/font_compiler.h"
#include "vexa.runtime.h"
#include "vx/memory.h"

int main(int argc, char** argv) {
  // The development front end compiles fonts in this program; a game never
  // gets the compiler (it is installed only when the front end starts).
  vexa::script::assets::set_development_font_compiler(vexa::pack::compile_font_job);
  vexa::runtime::run(argc, argv);
  // Destruction still runs scripts (`Runtime.destroy()`), whose runtime error
  // changes the exit code: the code is read once everything is destroyed.
  vexa::runtime::destroy();
  vx::memory::shutdown();
  return vexa::runtime::exit_code;
}

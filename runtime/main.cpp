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
  // Outside leak-checked builds the process ends right after everything it
  // writes is flushed and closed: what is left only holds memory, threads and
  // the platform's objects, which the system takes back at once.
  const bool quick = !vexa::runtime::leak_checked_build();
  vexa::runtime::destroy(quick);
  if (quick) vexa::runtime::end_process(vexa::runtime::exit_code);
  vx::memory::shutdown();
  return vexa::runtime::exit_code;
}

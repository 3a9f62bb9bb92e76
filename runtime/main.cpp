#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "script/vexa.script.assets.h"
#include "tools/pack/font_compiler.h"
#include "vexa.runtime.h"
#include "vx/memory.h"

// Opens /dev/null on each of the standard descriptors 0 to 2 that the
// engine was started without, before anything else opens a file: a file
// opened later would otherwise take that number and get what is written to
// the standard stream (the log file would hold each line twice), and the
// I/O loop expects the three to be open.
static void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, so `fd` itself: those below it are open.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

int main(int argc, char** argv) {
  open_missing_standard_descriptors();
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

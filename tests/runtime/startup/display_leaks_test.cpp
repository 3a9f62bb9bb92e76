#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/engine_folder.h"
#include "support/game_parcel.h"
#include "tools/pack/vexa.pack.h"

namespace {

// An X server of the test's own (Xvfb), on a display it picks, listening on
// Linux's abstract socket only and keeping no lock file: it writes nothing
// outside the test's folder. Ended with the test.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // SIGTERM ends the server (the test's end, or the test program's):
      // at its default action and not blocked, whatever the test program was
      // started with.
      signal(SIGTERM, SIG_DFL);
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      sigprocmask(SIG_UNBLOCK, &term, nullptr);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      // The number is written to descriptor 3, which must outlive the exec.
      if (fds[1] == 3) fcntl(3, F_SETFD, 0);
      else dup2(fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-nolisten", "unix", "-nolock", (char*)nullptr);
      _exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    // The display's number, once the server is ready for clients (a bound
    // made for a busy machine).
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 120000) == 1) {
      char c[16];
      const ssize_t n = ::read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, (size_t)n);
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", or empty when no server could be started.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// With a display set and no session bus, SDL's start-up has the D-Bus library
// try to reach a bus through the display, and that library keeps what it read
// for the life of the process. The sanitized engine passes over it as over
// the GL driver's: a clean quit ends with 0 and no leak report.
TEST(StartUpWithADisplay, ACleanQuitReportsNoLeakOfTheLibraries) {
  vexa::test::EngineFolder game;
  VirtualDisplay x((game.dir() / "xvfb.log").string());
  if (x.display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started here";
  // The game quits at its second frame.
  const std::string game_script =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() { _frames = 0 }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames == 2) IO.shutdown()\n"
      "  }\n"
      "  destroy() { Sys.print(\"game / destroy\") }\n"
      "}\n";
  game.write("entry.parcel", vexa::pack::write_entry_parcel(vexa::test::game_parcel(
                                 vexa::test::null_device_settings(), "main", "none", {{"main", game_script}})));
  game.environment = {{"DISPLAY", x.display()}};
  // No session bus named: the library looks for one through the display.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = bus ? bus : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const vexa::test::EngineRun r = game.run();
  if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log;
  EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
}

}  // namespace

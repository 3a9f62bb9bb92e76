#pragma once
// An X server of the test's own (Xvfb) for tests that run the engine on an X
// display.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vexa::test {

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

  // Ends the server now with `sig` (SIGTERM: it shuts down and closes its
  // clients' connections; SIGKILL: it is gone at once) and waits for it;
  // whether it was running.
  bool end(int sig) {
    if (pid_ <= 0) return false;
    const bool sent = kill(pid_, sig) == 0;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return sent;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vexa::test

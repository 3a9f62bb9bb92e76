#pragma once
// A copy of the engine executable in a temporary folder of its own, the files
// a game needs beside it, and a bounded run of it as a child process (it
// moves to its own folder whatever folder it starts in, so it starts in /).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "process_state.h"
#include "temp_folder.h"
#include "wait.h"

namespace vexa::test {

struct EngineRun {
  int code = -1;       // exit code, or 128 + signal
  std::string output;  // standard output and standard error
  std::string log;     // .log.txt, or the output when there is no log file
  // Milliseconds from the first interrupting signal to the end; -1 without one.
  double ms_after_interrupt = -1;
  // Milliseconds from the first interrupting signal to the last one sent.
  double ms_between_interrupts = -1;
};

class EngineFolder {
 public:
  EngineFolder() {
    std::string tmpl = vexa::test::temp_template("vexa-engine");
    dir_ = mkdtemp(tmpl.data());
    std::filesystem::copy_file(VEXA_EXE, dir_ / "vexa");
  }
  ~EngineFolder() { std::filesystem::remove_all(dir_); }
  EngineFolder(const EngineFolder&) = delete;
  EngineFolder& operator=(const EngineFolder&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Off for runs that open an OpenGL context: Mesa's software driver keeps
  // allocations past its own unloading, which the leak checker would report
  // against the engine.
  bool check_leaks = true;
  // The folder the engine is started in.
  std::filesystem::path start_in = "/";
  // More environment for the run, set after the video and audio drivers (so
  // it may name others).
  std::vector<std::pair<std::string, std::string>> environment;
  // The signal that `run` interrupts with, how many times, and the pause
  // between two of them.
  int interrupt_signal = SIGINT;
  int interrupt_count = 1;
  int interrupt_gap_ms = 200;
  // When not empty, the interrupt also waits until the log file holds this.
  std::string interrupt_when_logged;
  // Standard descriptors (0 to 2) the engine is started without, as a shell
  // starts it after `>&-`.
  std::vector<int> closed_descriptors;
  // Signals the engine is started with ignored, as `nohup` starts it with
  // SIGHUP ignored (an exec keeps an ignored signal ignored).
  std::vector<int> ignored_signals;
  // Signals the engine is started with blocked, as a launcher that blocks
  // them starts it (an exec keeps the signal mask).
  std::vector<int> blocked_signals;
  // Called with the engine's process id once it has started, before the run
  // waits for it to end.
  std::function<void(pid_t)> on_start;

  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until the log file holds `text` or the engine `pid` has ended;
  // whether the log holds it.
  bool wait_logged(const std::string& text, pid_t pid) const {
    wait_until([&] { return read(".log.txt").find(text) != std::string::npos || ended(pid); });
    return read(".log.txt").find(text) != std::string::npos;
  }

  // Whether the process has ended (a zombie, or gone).
  static bool ended(pid_t pid) { return !process_runs(pid); }

  // Runs the engine with these arguments on SDL's offscreen video and dummy
  // audio drivers. `interrupt_after_ms` > 0 sends `interrupt_signal` (SIGINT
  // unless set) once the engine has installed its handler (the frame loop
  // takes it as an ordinary quit) and has logged `interrupt_when_logged`,
  // and that many milliseconds later, so that a slow start-up on a busy
  // machine is never cut short by the default action of the signal. A second
  // signal goes `interrupt_gap_ms` after the first has reached the engine. The run
  // waits for the engine to end, however long it takes on a busy machine; one
  // still going after kWaitBound is killed, and its log says so.
  EngineRun run(const std::vector<std::string>& args = {}, int interrupt_after_ms = 0) const {
    const std::string out_path = (dir_ / "stdout.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(out_path.c_str(), "w", stdout) || !freopen(out_path.c_str(), "a", stderr)) _exit(127);
      for (const int fd : closed_descriptors) close(fd);
      // The engine starts as a shell starts a program in the foreground
      // (every signal at its default action, none blocked), however the test
      // program itself was started (a background job of a script has SIGINT
      // and SIGQUIT ignored, which the engine would keep); then with
      // `ignored_signals` ignored and `blocked_signals` blocked.
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      for (const int sig : ignored_signals) signal(sig, SIG_IGN);
      sigset_t mask;
      sigemptyset(&mask);
      for (const int sig : blocked_signals) sigaddset(&mask, sig);
      sigprocmask(SIG_SETMASK, &mask, nullptr);
      if (chdir(start_in.c_str()) != 0) _exit(127);
      std::vector<std::string> all = {(dir_ / "vexa").string()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      setenv("SDL_VIDEODRIVER", "offscreen", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (!check_leaks) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    EngineRun r;
    std::chrono::steady_clock::time_point interrupted;
    if (on_start) on_start(pid);
    if (interrupt_after_ms > 0) {
      const auto has = [pid](const char* field, int sig) {
        const std::optional<uint64_t> mask = signal_mask(pid, field);
        return mask && ((*mask >> (sig - 1)) & 1u);
      };
      wait_until([&] { return has("SigCgt:", interrupt_signal) || ended(pid); });
      if (!interrupt_when_logged.empty()) wait_logged(interrupt_when_logged, pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(interrupt_after_ms));
      interrupted = std::chrono::steady_clock::now();
      for (int k = 0; k < interrupt_count; ++k) {
        if (k > 0 && interrupt_gap_ms > 0) {
          wait_until([&] { return !has("ShdPnd:", interrupt_signal); }, std::chrono::milliseconds(1));
          std::this_thread::sleep_for(std::chrono::milliseconds(interrupt_gap_ms));
        }
        kill(pid, interrupt_signal);
      }
      r.ms_between_interrupts =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - interrupted).count();
    }
    int status = 0;
    // An interrupt that stays pending while every thread of the engine blocks
    // it is never heard: the run ends there instead of waiting out its bound.
    // So with the signals the engine relies on itself: SIGALRM, the grace's
    // alarm, and SIGCHLD, by which it sees a child end. (A thread blocks
    // every signal for a moment around starting a child, so one look is not
    // enough: it must be seen at several looks in a row.)
    bool unheard = false;
    int unheard_signal = 0;
    int blocked_looks = 0;
    const bool ended_by_itself = wait_until([&] {
      if (waitpid(pid, &status, WNOHANG) == pid) return true;
      int blocked = 0;
      for (const int sig : {interrupt_after_ms > 0 ? interrupt_signal : 0, SIGALRM, SIGCHLD})
        if (sig != 0 && blocked == 0 && pending_and_blocked(pid, sig)) blocked = sig;
      blocked_looks = blocked != 0 && blocked == unheard_signal ? blocked_looks + 1 : (blocked != 0 ? 1 : 0);
      unheard_signal = blocked;
      unheard = blocked_looks >= 10;
      return unheard;
    });
    if (unheard) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (!ended_by_itself) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (interrupt_after_ms > 0)
      r.ms_after_interrupt =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - interrupted).count();
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = read("stdout.txt");
    r.log = read(".log.txt");
    if (r.log.empty()) r.log = r.output;
    if (unheard) {
      const std::string note = "\n[test] signal " + std::to_string(unheard_signal) +
                               " stayed pending, blocked by every thread of the engine, which was killed\n";
      r.output += note;
      r.log += note;
    } else if (!ended_by_itself) {
      const std::string note = "\n[test] the engine was still running after " + std::to_string(kWaitBound.count()) +
                               " minutes and was killed\n";
      r.output += note;
      r.log += note;
    }
    return r;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace vexa::test

#pragma once
// What a process's /proc entry says of it: whether it still runs, for tests
// that check that the processes the engine ended are gone, and its signals.

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wait.h"

namespace vexa::test {

// A hexadecimal signal mask of the process's /proc status (`field` is
// "SigCgt:" for the signals it has handlers for, "ShdPnd:" for those sent
// to it and not yet delivered); none once it has ended (a zombie, or gone).
inline std::optional<uint64_t> signal_mask(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return std::nullopt;
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 16);
  }
  return std::nullopt;
}

// Whether `sig` was sent to the process and waits there while every one of
// its threads blocks it (so that, as things stand, no thread will take it).
inline bool pending_and_blocked(pid_t pid, int sig) {
  const std::optional<uint64_t> pending = signal_mask(pid, "ShdPnd:");
  if (!pending || !((*pending >> (sig - 1)) & 1u)) return false;
  std::error_code ec;
  int threads = 0;
  for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && task != end; task.increment(ec)) {
    std::ifstream in(task->path() / "status");
    std::string line;
    std::optional<uint64_t> blocked;
    while (in && std::getline(in, line))
      if (line.rfind("SigBlk:", 0) == 0) blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
    if (!blocked) continue;  // the thread has ended meanwhile
    if (!((*blocked >> (sig - 1)) & 1u)) return false;
    ++threads;
  }
  return threads > 0;
}

// Whether a process of this id runs (a zombie has ended).
inline bool process_runs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (in && std::getline(in, line))
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
  return false;
}

// Waits for the process to end; whether it has. One still running after the
// tests' wait bound is killed, so that no test leaves it behind.
inline bool process_ends(pid_t pid) {
  if (wait_until([pid] { return !process_runs(pid); })) return true;
  ::kill(pid, SIGKILL);
  return false;
}

// Puts `signals` at their default actions and unblocks them on the calling
// thread for as long as it lives, then puts back what was there: a test that
// relies on them (it raises or sends one, or waits on a child's end) passes
// however its launcher started the test program (with them blocked or
// ignored; an exec keeps both).
class DefaultSignals {
 public:
  explicit DefaultSignals(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : signals) {
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      struct sigaction before {};
      if (::sigaction(sig, &action, &before) == 0) saved_.push_back({sig, before});
      sigaddset(&set, sig);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, &mask_);
  }
  ~DefaultSignals() {
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    for (const auto& [sig, action] : saved_) ::sigaction(sig, &action, nullptr);
  }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
  sigset_t mask_{};
};

}  // namespace vexa::test

#pragma once
// Whether a process still runs, read from its /proc entry, for tests that
// check that the processes the engine ended are gone.

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>

#include "wait.h"

namespace vexa::test {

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

}  // namespace vexa::test

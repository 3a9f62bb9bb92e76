#pragma once
// What a process's /proc entry says of it: whether it still runs, for tests
// that check that the processes the engine ended are gone, and its signals.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

}  // namespace vexa::test

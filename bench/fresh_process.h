// Runs this benchmark program again as a child process, so that a figure can
// be taken in a process whose memory is all fresh. The child sees `variable`
// set to `value` in its environment; its standard output comes back whole
// (standard error goes to /dev/null). Empty when the child could not start.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vexa::bench {

inline std::string run_self_child(const char* variable, const char* value) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(variable) + "=" + value);
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; rc == 0 && (n = read(pipefd[0], buffer, sizeof buffer)) > 0;) out.append(buffer, (size_t)n);
  close(pipefd[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  return out;
}

// The number printed after the last `label` in `out`; -1 when there is none.
inline double read_after(const std::string& out, const std::string& label) {
  const size_t at = out.rfind(label);
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + label.size());
}

}  // namespace vexa::bench

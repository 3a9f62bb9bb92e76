#include "io/vexa.process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexa.log.h"
#include "vx/array.h"
#include "vx/assert.h"

extern char** environ;

namespace vexa::io {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The command line as a person would type it, only for the failure message.
std::string display_line(const char* command, const char* const* args, uint32_t count) {
  std::string line = command ? command : "";
  for (uint32_t i = 0; i < count; ++i) {
    line += ' ';
    line += args[i] ? args[i] : "";
  }
  return line;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kExitCodeSignalBase + WTERMSIG(status);
  return 0;
}

// Reaps the child when it has ended; with `wait` blocks until it has.
bool reap(ChildProcess* child, bool wait) {
  if (child->exited) return true;
  if (child->pid == 0) return true;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(child->pid), &status, wait ? 0 : WNOHANG);
    if (r == static_cast<pid_t>(child->pid)) {
      child->exited = true;
      child->status = decode_status(status);
      return true;
    }
    if (r == 0) return false;  // still running
    if (errno == EINTR) continue;
    // Not our child any more (reaped elsewhere): treat as ended, code unknown.
    child->exited = true;
    child->status = 0;
    return true;
  }
}

// A pipe that has ended (or failed) is closed here, so a wait no longer
// wakes for it; later reads of it answer 0 again.
int64_t read_pipe(int& fd, void* buffer, uint32_t count) {
  if (fd < 0) return 0;
  if (!buffer || count == 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    close_fd(fd);  // the child closed its end, or the pipe failed
    return 0;
  }
}

}  // namespace

void process_create(ChildProcess** out, const char* command, const char* const* args, uint32_t arg_count,
                    bool quote) {
  (void)quote;  // an argument vector needs no quoting
  if (!out) return;
  *out = nullptr;
  if (!command || !command[0]) {
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", "", "empty command");
    return;
  }
  for (uint32_t i = 0; i < arg_count; ++i) {
    if (!args || !args[i]) {
      vexa::log::error("vexa / failed to create process `{}`: `{}`\n", command, "null argument");
      return;
    }
  }

  // Pipes: [0] read end, [1] write end. Every end is close-on-exec, so the
  // child keeps only the three it receives as its standard streams.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {out_pipe, err_pipe, in_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", display_line(command, args, arg_count),
                     std::strerror(e));
    return;
  }

  std::vector<char*> argv;
  argv.reserve(arg_count + 2);
  argv.push_back(const_cast<char*>(command));
  for (uint32_t i = 0; i < arg_count; ++i) argv.push_back(const_cast<char*>(args[i]));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the new descriptor.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  // The child starts with default signal handling and nothing blocked, whatever
  // the engine installed (crash handlers, an ignored SIGPIPE).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int r = ::posix_spawnp(&pid, command, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // The child's ends belong to the child now.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);

  if (r != 0) {
    close_all();
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", display_line(command, args, arg_count),
                     std::strerror(r));
    return;
  }

  ::fcntl(out_pipe[0], F_SETFL, ::fcntl(out_pipe[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(err_pipe[0], F_SETFL, ::fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);

  auto* child = new ChildProcess();
  child->pid = static_cast<uint64_t>(pid);
  child->out = out_pipe[0];
  child->err = err_pipe[0];
  child->in = in_pipe[1];
  *out = child;
}

void process_create(ChildProcess** out, const char* command, const vx::Array<const char*>& args, bool quote) {
  process_create(out, command, args.data, args.size, quote);
}

std::string shell_quote(const char* text) {
  std::string word = "'";
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\'') word += "'\\''";
    else word += *p;
  }
  word += '\'';
  return word;
}

std::string shell_command_line(const char* command, const char* const* args, uint32_t arg_count) {
  std::string line = command ? command : "";
  for (uint32_t i = 0; i < arg_count; ++i) {
    line += ' ';
    line += shell_quote(args && args[i] ? args[i] : "");
  }
  return line;
}

void process_create_shell(ChildProcess** out, const char* command, const char* const* args, uint32_t arg_count) {
  if (!out) return;
  *out = nullptr;
  if (!command || !command[0]) {
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", "", "empty command");
    return;
  }
  const std::string line = shell_command_line(command, args, arg_count);
  const char* shell_args[] = {"-c", line.c_str()};
  process_create(out, "/bin/sh", shell_args, 2, false);
}

int64_t process_read_out(ChildProcess* child, void* buffer, uint32_t count) {
  VX_ASSERT_MSG(child, "src");
  return read_pipe(child->out, buffer, count);
}

int64_t process_read_err(ChildProcess* child, void* buffer, uint32_t count) {
  VX_ASSERT_MSG(child, "src");
  return read_pipe(child->err, buffer, count);
}

bool process_wait_output(ChildProcess* child, int timeout_ms) {
  VX_ASSERT_MSG(child, "src");
  struct pollfd fds[2];
  nfds_t count = 0;
  for (int fd : {child->out, child->err}) {
    if (fd < 0) continue;
    fds[count].fd = fd;
    fds[count].events = POLLIN;
    fds[count].revents = 0;
    ++count;
  }
  if (count == 0) return true;
  const int r = ::poll(fds, count, timeout_ms < 0 ? 0 : timeout_ms);
  if (r > 0) return true;
  if (r == 0 || errno == EINTR) return false;
  return true;  // let the reads report the failure
}

void process_end(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  if (!reap(child, false)) {
    ::kill(static_cast<pid_t>(child->pid), SIGTERM);
    for (int waited = 0; waited < kEndChildGraceMs && !reap(child, false); waited += 10) {
      struct timespec step = {0, 10 * 1000 * 1000};
      ::nanosleep(&step, nullptr);
    }
    if (!reap(child, false)) {
      ::kill(static_cast<pid_t>(child->pid), SIGKILL);
      reap(child, true);
    }
  }
  for (int* fd : {&child->out, &child->err}) {
    if (*fd < 0) continue;
    struct pollfd ready = {*fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 0) close_fd(*fd);
  }
}

uint32_t process_write(ChildProcess* child, const void* bytes, uint32_t count) {
  VX_ASSERT_MSG(child, "src");
  if (child->in < 0 || !bytes || count == 0) return 0;

  // A child that closed its input, or ends while a long write is under way,
  // raises SIGPIPE, whose default action ends the engine. Block it on this
  // thread for the write and take back a signal the write raised, so the
  // failure only shows as the result: no bytes, or the part written before
  // the pipe broke (that write succeeds and still raises the signal).
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);

  ssize_t n;
  do {
    n = ::write(child->in, bytes, count);
  } while (n < 0 && errno == EINTR);

  if (!was_pending) {
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

void process_close_in(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  close_fd(child->in);
}

int process_exit_code(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  reap(child, true);
  return child->status;
}

bool process_exited(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  return reap(child, false);
}

uint64_t process_pid(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  return child->pid;
}

void process_close(ChildProcess** slot) {
  VX_ASSERT_MSG(slot, "src");
  VX_ASSERT_MSG(*slot, "src->handle");
  ChildProcess* child = *slot;
  close_fd(child->out);
  close_fd(child->err);
  close_fd(child->in);
  if (!reap(child, false)) {
    ::kill(static_cast<pid_t>(child->pid), SIGKILL);
    reap(child, true);
  }
  delete child;
  *slot = nullptr;
}

}  // namespace vexa::io

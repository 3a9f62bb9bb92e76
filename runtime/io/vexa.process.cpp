#include "io/vexa.process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/vexa.io.h"
#include "vexa.log.h"
#include "vx/array.h"
#include "vx/assert.h"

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

// Whether the child has ended; with `wait`, blocks until it has. The child
// is not reaped: until process_close reaps it, its process id, which is also
// the id of its process group, is given to no other process, so the group
// may be signalled for as long as the record lives. Its exit code is kept.
bool ended(ChildProcess* child, bool wait) {
  if (child->exited) return true;
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, (id_t)child->pid, &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG)) == 0) break;
    if (errno == EINTR) continue;
    // Not our child any more (reaped elsewhere): ended, code unknown.
    child->exited = child->reaped = true;
    child->status = 0;
    return true;
  }
  if (info.si_pid != static_cast<pid_t>(child->pid)) return false;  // still running
  child->exited = true;
  child->status = info.si_code == CLD_EXITED ? info.si_status : kExitCodeSignalBase + info.si_status;
  return true;
}

// Reaps the child, waiting until it has ended.
void reap(ChildProcess* child) {
  if (child->reaped) return;
  int status = 0;
  while (::waitpid(static_cast<pid_t>(child->pid), &status, 0) < 0 && errno == EINTR) {
  }
  ended(child, false);
  child->reaped = true;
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

void sleep_ms(int ms) {
  struct timespec step = {ms / 1000, (ms % 1000) * 1000L * 1000L};
  ::nanosleep(&step, nullptr);
}

long long now_ms() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits up to `timeout_ms` until the child has ended; whether it has. A
// process descriptor wakes the wait the moment the child ends; where the
// system has none, the wait looks every millisecond. A signal ends the wait
// early (the caller looks at what it asked for).
bool wait_ended(ChildProcess* child, int timeout_ms) {
  if (ended(child, false)) return true;
  if (timeout_ms <= 0) return false;
  const int fd = (int)::syscall(SYS_pidfd_open, static_cast<pid_t>(child->pid), 0);
  if (fd >= 0) {
    struct pollfd ready = {fd, POLLIN, 0};
    ::poll(&ready, 1, timeout_ms);
    ::close(fd);
    return ended(child, false);
  }
  const long long until = now_ms() + timeout_ms;
  while (now_ms() < until) {
    sleep_ms(1);
    if (ended(child, false)) return true;
  }
  return false;
}

// Whether a process still holds the child's output or error pipe open for
// writing (the engine's end of a pipe reports a hang-up once none does).
bool output_held(const ChildProcess* child) {
  for (int fd : {child->out, child->err}) {
    if (fd < 0) continue;
    struct pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) >= 0 && !(ready.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
  }
  return false;
}

// Makes `from` the descriptor `to` of a child that is about to run its
// program, open across the exec.
bool move_fd(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// The files that may run for `command`, in the order the C library's execvp
// tries them: the command itself when it holds a slash; otherwise, for each
// folder of PATH in turn (the system's default path when PATH is unset; an
// empty entry is the working folder), the executable file of that name there.
// The child tries them in order until one runs (a file whose `#!` names a
// missing interpreter fails with ENOENT, and the next is tried). Empty when
// there is none, with `error` saying why: EACCES when a file of that name was
// found that may not be run, ENOENT otherwise.
std::vector<std::string> find_programs(const char* command, int& error) {
  if (std::strchr(command, '/')) return {command};
  const char* path = std::getenv("PATH");
  if (!path) path = "/bin:/usr/bin";
  error = ENOENT;
  std::vector<std::string> found;
  for (const char* entry = path;; ++entry) {
    const char* end = std::strchr(entry, ':');
    if (!end) end = entry + std::strlen(entry);
    std::string file(entry, end);
    if (!file.empty()) file += '/';
    file += command;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0) found.push_back(std::move(file));
      else error = EACCES;
    }
    if (!*end) return found;
    entry = end;
  }
}

// Everything a child needs between vfork and its program, prepared before
// the vfork: the child shares the engine's memory and stack until its exec,
// so it only makes system calls on these.
struct ChildStart {
  // The files to try, in order, and for each the command interpreter's
  // argument vector should it be a script without a `#!` line (the
  // interpreter, the file, the arguments).
  const char* const* programs;
  char* const* const* script_argvs;
  size_t program_count;
  char* const* argv;
  char* const* envp;
  int in, out, err;  // the child's ends of its standard streams' pipes
  int status;        // the write end of the status pipe
  pid_t parent;
};

// The child's side, until its program runs. It leads a process group of its
// own, so that ending it reaches every program it runs; it ends when the
// engine's process ends, however that ends (the signal is sent when the
// thread that started it ends, and children are started by threads that
// live as long as the engine). Why its program could not run (its errno)
// goes to the status pipe.
[[noreturn]] void run_child(const ChildStart& start) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != start.parent) ::_exit(127);  // the engine has already ended
  if (move_fd(start.in, STDIN_FILENO) && move_fd(start.out, STDOUT_FILENO) && move_fd(start.err, STDERR_FILENO)) {
    // Default signal actions and nothing blocked, whatever the engine
    // installed (crash handlers, an ignored SIGPIPE) or was started with.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // As execvp: a file that is missing or whose interpreter is (ENOENT),
    // or that may not run (EACCES), passes on to the next; EACCES is the
    // reason when no file ran and one of them said so.
    bool denied = false;
    for (size_t i = 0; i < start.program_count; ++i) {
      ::execve(start.programs[i], start.argv, start.envp);
      if (errno == ENOEXEC) ::execve(start.script_argvs[i][0], start.script_argvs[i], start.envp);
      if (errno == EACCES) denied = true;
      else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV && errno != ETIMEDOUT)
        break;
    }
    if (denied && (errno == ENOENT || errno == ENOTDIR || errno == ESTALE || errno == ENODEV || errno == ETIMEDOUT))
      errno = EACCES;
  }
  const int e = errno;
  (void)!::write(start.status, &e, sizeof e);
  ::_exit(127);
}

// Starts the child: its process id, or -1 with errno set. A function of its
// own, so that nothing of its caller lives across the vfork.
pid_t start_child(const ChildStart& start) {
  const pid_t pid = ::vfork();
  if (pid == 0) run_child(start);
  return pid;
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

  int missing = 0;
  const std::vector<std::string> programs = find_programs(command, missing);
  if (programs.empty()) {
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", display_line(command, args, arg_count),
                     std::strerror(missing));
    return;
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

  // The argument vector, and for each file the interpreter's for a script
  // without `#!`.
  std::vector<char*> argv(arg_count + 2, nullptr);
  argv[0] = const_cast<char*>(command);
  for (uint32_t i = 0; i < arg_count; ++i) argv[i + 1] = const_cast<char*>(args[i]);
  std::vector<const char*> program_paths;
  std::vector<std::vector<char*>> script_argvs(programs.size());
  std::vector<char* const*> script_argv_list;
  for (size_t p = 0; p < programs.size(); ++p) {
    std::vector<char*>& script_argv = script_argvs[p];
    script_argv.assign(arg_count + 3, nullptr);
    script_argv[0] = const_cast<char*>("/bin/sh");
    script_argv[1] = const_cast<char*>(programs[p].c_str());
    for (uint32_t i = 0; i < arg_count; ++i) script_argv[i + 2] = const_cast<char*>(args[i]);
    program_paths.push_back(programs[p].c_str());
    script_argv_list.push_back(script_argv.data());
  }

  // The child reports why its program could not run (its errno) on this pipe;
  // the exec closes it, so a read that finds its end means the program runs.
  int status_pipe[2] = {-1, -1};
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close_all();
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", display_line(command, args, arg_count),
                     std::strerror(e));
    return;
  }

  // No handler of the engine may run in the child before it has put the
  // default actions back: every signal stays blocked across the fork.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const ChildStart start = {.programs = program_paths.data(),
                            .script_argvs = script_argv_list.data(),
                            .program_count = program_paths.size(),
                            .argv = argv.data(),
                            .envp = environ,
                            .in = in_pipe[0],
                            .out = out_pipe[1],
                            .err = err_pipe[1],
                            .status = status_pipe[1],
                            .parent = ::getpid()};
  const pid_t pid = start_child(start);
  const int fork_error = pid < 0 ? errno : 0;
  // The group exists before the engine may signal it, whichever of the two
  // runs first (the child's own call may already have made it).
  if (pid > 0) ::setpgid(pid, pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  // The child's ends belong to the child now.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(status_pipe[1]);

  int start_error = fork_error;
  if (pid > 0) {
    ssize_t n;
    do {
      n = ::read(status_pipe[0], &start_error, sizeof start_error);
    } while (n < 0 && errno == EINTR);
    if (n != (ssize_t)sizeof start_error) start_error = 0;
    if (start_error != 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  close_fd(status_pipe[0]);

  if (start_error != 0) {
    close_all();
    vexa::log::error("vexa / failed to create process `{}`: `{}`\n", display_line(command, args, arg_count),
                     std::strerror(start_error));
    return;
  }

  ::fcntl(out_pipe[0], F_SETFL, ::fcntl(out_pipe[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(err_pipe[0], F_SETFL, ::fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
  // Only the engine's end of the input pipe: the child's end is its own
  // open file and keeps blocking reads.
  ::fcntl(in_pipe[1], F_SETFL, ::fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);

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

void process_terminate(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  // A member that is stopped (one that read the terminal from outside its
  // foreground group) is let go on, so that it takes the request.
  if (child->reaped) return;
  const pid_t pid = static_cast<pid_t>(child->pid);
  ::kill(-pid, SIGTERM);
  ::kill(-pid, SIGCONT);
}

void process_end(ChildProcess* child, int grace_ms) {
  VX_ASSERT_MSG(child, "src");
  if (!child->reaped) {
    process_terminate(child);
    const long long until = now_ms() + grace_ms;
    for (long long left = grace_ms; left > 0 && !wait_ended(child, (int)left); left = until - now_ms()) {
    }
    // The command interpreter ends at once, before the programs it runs:
    // those that write to the child's output or error get the rest of the
    // grace, until every process holding those pipes has closed them. What
    // is left of the group then is killed.
    while (now_ms() < until && output_held(child)) sleep_ms(5);
    ::kill(-static_cast<pid_t>(child->pid), SIGKILL);
    ended(child, true);
  }
  for (int* fd : {&child->out, &child->err}) {
    if (*fd < 0) continue;
    struct pollfd ready = {*fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 0) close_fd(*fd);
  }
}

bool process_wait_exit(ChildProcess* child, int timeout_ms) {
  VX_ASSERT_MSG(child, "src");
  return wait_ended(child, timeout_ms);
}

uint32_t process_write(ChildProcess* child, const void* bytes, uint32_t count) {
  VX_ASSERT_MSG(child, "src");
  if (child->in < 0 || !bytes || count == 0) return 0;

  // A child that closed its input, or ends while a long write is under way,
  // raises SIGPIPE, whose default action ends the process (the engine ignores
  // it; a program using this library alone may not). Block it on this thread
  // for the write and take back a signal the write raised, so the failure
  // only shows as the result: no bytes, or the part written before the pipe
  // broke (that write succeeds and still raises the signal).
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);

  // The engine's end of the pipe does not block, and the write waits for
  // room for as long as the child holds its input: a child that reads gets
  // every byte, however slowly it reads. A child that closed its input or
  // ended ends the write at once, and is no fault of the engine's: the short
  // count alone says it.
  char name[48];
  std::snprintf(name, sizeof name, "input of process %llu", static_cast<unsigned long long>(child->pid));
  const std::size_t n = write_waiting(child->in, bytes, count, name, false);

  if (!was_pending) {
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return static_cast<uint32_t>(n);
}

void process_close_in(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  close_fd(child->in);
}

int process_exit_code(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  ended(child, true);
  return child->status;
}

bool process_exited(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  return ended(child, false);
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
  // Whatever of the group still runs (the child, or programs it left
  // running) is killed before the child is reaped.
  if (!child->reaped) {
    ::kill(-static_cast<pid_t>(child->pid), SIGKILL);
    reap(child);
  }
  delete child;
  *slot = nullptr;
}

}  // namespace vexa::io

#include "io/vexa.process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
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

// --- the processes a child runs -------------------------------------------------------
//
// A child is the command interpreter, which runs the game's command as its
// own child (or as several, for a pipeline or a list). Ending the child ends
// them all: the whole tree under it is stopped from the top down (a stopped
// process starts no other, so the list is whole once each member is stopped),
// signalled, and let go on. The tree stays in the engine's process group, so
// the terminal still reaches it as it reaches the engine. What a process of
// the tree left running when it ended itself (a job put in the background
// that outlived the interpreter) is no longer under the child and is left
// alone, as are processes the engine may not signal.

// A process of the tree, with the start time its /proc entry gives, so that
// a process id the system has since given to another process is never
// signalled.
struct TreeMember {
  pid_t pid;
  unsigned long long start;
};

// At most this many processes of one tree are stopped and signalled.
constexpr size_t kMaxTree = 4096;

// The state letter, parent and start time of a process from /proc/<pid>/stat;
// false when it is gone. The command name in parentheses may hold anything,
// so the fields are read after its last parenthesis.
bool read_stat(pid_t pid, char& state, pid_t& parent, unsigned long long& start) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  const char* close_paren = std::strrchr(text, ')');
  if (!close_paren) return false;
  // After the name: state (field 3), parent (4), ..., start time (22).
  const char* p = close_paren + 1;
  int field = 2;
  while (*p && field < 22) {
    while (*p == ' ') ++p;
    ++field;
    if (field == 3) state = *p;
    if (field == 4) parent = (pid_t)std::strtol(p, nullptr, 10);
    if (field == 22) {
      start = std::strtoull(p, nullptr, 10);
      return true;
    }
    while (*p && *p != ' ') ++p;
  }
  return false;
}

// Whether the member still runs as the process that was listed (a zombie
// has ended).
bool member_runs(const TreeMember& m) {
  char state = 0;
  pid_t parent = 0;
  unsigned long long start = 0;
  return read_stat(m.pid, state, parent, start) && start == m.start && state != 'Z' && state != 'X';
}

// Appends the ids in a /proc children list ("12 34 ").
void parse_ids(const char* text, std::vector<pid_t>& out) {
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long id = std::strtol(p, &end, 10);
    if (end == p) break;
    if (id > 0) out.push_back((pid_t)id);
    p = end;
  }
}

// The children of `pid`: from the children list of each of its threads, or,
// on a system without those lists, by the parent of every process.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
  DIR* tasks = ::opendir(path);
  if (!tasks) return out;
  bool listed = false;
  while (const dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string file = std::string(path) + "/" + e->d_name + "/children";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    listed = true;
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buffer, (size_t)n);
    ::close(fd);
    parse_ids(text.c_str(), out);
  }
  ::closedir(tasks);
  if (listed) return out;
  DIR* all = ::opendir("/proc");
  if (!all) return out;
  while (const dirent* e = ::readdir(all)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const pid_t id = (pid_t)std::strtol(e->d_name, nullptr, 10);
    char state = 0;
    pid_t parent = 0;
    unsigned long long start = 0;
    if (read_stat(id, state, parent, start) && parent == pid) out.push_back(id);
  }
  ::closedir(all);
  return out;
}

void sleep_ms(int ms) {
  struct timespec step = {0, ms * 1000L * 1000L};
  ::nanosleep(&step, nullptr);
}

// Stops `pid` and waits until it has stopped or ended: for the engine's own
// child, by waiting on it; for a process under it, by looking at its state a
// bounded time. False when it is gone or may not be signalled.
bool stop_member(pid_t pid, bool own_child, unsigned long long& start) {
  char state = 0;
  pid_t parent = 0;
  if (!read_stat(pid, state, parent, start)) return false;
  if (::kill(pid, SIGSTOP) != 0) return false;
  if (own_child) {
    // Reports the stop (or the end) and leaves the child to be waited for.
    siginfo_t info{};
    while (::waitid(P_PID, (id_t)pid, &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    return true;
  }
  for (int looks = 0; looks < 250; ++looks) {
    unsigned long long now_start = 0;
    if (!read_stat(pid, state, parent, now_start) || now_start != start) return false;
    if (state == 'T' || state == 't' || state == 'Z' || state == 'X') return true;
    // The stop usually takes one switch to the process: yield first, then
    // sleep in small steps (about 200 ms in all).
    if (looks < 50) ::sched_yield();
    else sleep_ms(1);
  }
  return true;
}

// Stops the child and every process under it, the child first, and lists
// them in that order. Empty when the child is no longer running.
std::vector<TreeMember> stop_tree(pid_t root) {
  std::vector<TreeMember> tree;
  unsigned long long start = 0;
  if (!stop_member(root, true, start)) return tree;
  tree.push_back({root, start});
  for (size_t i = 0; i < tree.size() && tree.size() < kMaxTree; ++i) {
    for (pid_t id : children_of(tree[i].pid)) {
      if (tree.size() >= kMaxTree) break;
      if (stop_member(id, false, start)) tree.push_back({id, start});
    }
  }
  return tree;
}

// Sends `sig` to every member that is still the process listed, then lets
// them go on so that they take it.
void signal_tree(const std::vector<TreeMember>& tree, int sig) {
  for (const TreeMember& m : tree)
    if (member_runs(m)) ::kill(m.pid, sig);
  for (const TreeMember& m : tree)
    if (member_runs(m)) ::kill(m.pid, SIGCONT);
}

bool tree_runs(const std::vector<TreeMember>& tree) {
  for (const TreeMember& m : tree)
    if (member_runs(m)) return true;
  return false;
}

// Ends the child and the processes under it with SIGKILL and reaps the child.
void kill_tree(ChildProcess* child) {
  signal_tree(stop_tree(static_cast<pid_t>(child->pid)), SIGKILL);
  ::kill(static_cast<pid_t>(child->pid), SIGKILL);
  reap(child, true);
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

void process_end(ChildProcess* child) {
  VX_ASSERT_MSG(child, "src");
  if (!reap(child, false)) {
    // The child reaped before the grace is over is no longer under it; the
    // members listed are checked by their own entries.
    const std::vector<TreeMember> tree = stop_tree(static_cast<pid_t>(child->pid));
    signal_tree(tree, SIGTERM);
    for (int waited = 0; waited < kEndChildGraceMs; waited += 10) {
      const bool child_ended = reap(child, false);
      if (child_ended && !tree_runs(tree)) break;
      sleep_ms(10);
    }
    // What is left is killed: the members that outlived their parent, and
    // whatever the child still runs.
    signal_tree(tree, SIGKILL);
    if (!reap(child, false)) kill_tree(child);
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
  if (!reap(child, false)) kill_tree(child);
  delete child;
  *slot = nullptr;
}

}  // namespace vexa::io

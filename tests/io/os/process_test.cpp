#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/vexa.process.h"
#include "support/process_state.h"
#include "support/signal_counter.h"
#include "support/wait.h"
#include "support/temp_folder.h"
#include "vx/array.h"
#include "vx/memory.h"

using vexa::io::ChildProcess;

namespace {

// Reads both pipes until each reports its end (as the scripts' exec does).
void drain(ChildProcess* child, std::string& out, std::string& err) {
  bool out_open = true, err_open = true;
  char buffer[256];
  // Reads what has come, until both pipes are idle or ended; whether both ended.
  const auto ended = [&] {
    for (bool more = true; more;) {
      more = false;
      if (out_open) {
        int64_t n = vexa::io::process_read_out(child, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, size_t(n)), more = true;
        if (n == 0) out_open = false;
      }
      if (err_open) {
        int64_t n = vexa::io::process_read_err(child, buffer, sizeof buffer);
        if (n > 0) err.append(buffer, size_t(n)), more = true;
        if (n == 0) err_open = false;
      }
    }
    return !out_open && !err_open;
  };
  ASSERT_TRUE(vexa::test::wait_until(ended, std::chrono::milliseconds(2))) << "child pipes did not end";
}

ChildProcess* start(const char* command, std::vector<const char*> args) {
  ChildProcess* child = nullptr;
  vexa::io::process_create(&child, command, args.data(), uint32_t(args.size()), true);
  return child;
}

}  // namespace

TEST(Process, ArgumentsReachTheChildUnchanged) {
  // Each argument is printed on a line of its own; a shell would have split,
  // expanded or run parts of these.
  const std::vector<std::string> cases = {"two words", "\"quoted\"", "a;echo injected", "$(echo expanded)",
                                          "`id`", "back\\slash", "", "*"};
  std::vector<const char*> args = {"%s\\n"};
  for (auto& c : cases) args.push_back(c.c_str());
  ChildProcess* child = start("printf", args);
  ASSERT_NE(child, nullptr);
  std::string out, err;
  drain(child, out, err);
  EXPECT_EQ(vexa::io::process_exit_code(child), 0);
  std::string expected;
  for (auto& c : cases) expected += c + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(err, "");
  vexa::io::process_close(&child);
  EXPECT_EQ(child, nullptr);
}

TEST(Process, OutputAndErrorPipesAndExitCode) {
  ChildProcess* child = start("sh", {"-c", "echo out; echo err >&2; exit 7"});
  ASSERT_NE(child, nullptr);
  EXPECT_GT(vexa::io::process_pid(child), 0u);
  std::string out, err;
  drain(child, out, err);
  EXPECT_EQ(out, "out\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(vexa::io::process_exit_code(child), 7);
  EXPECT_TRUE(vexa::io::process_exited(child));
  vexa::io::process_close(&child);
}

TEST(Process, OutputLargerThanThePipeArrivesWhole) {
  // More than a pipe holds: the child blocks until the engine reads, and the
  // polled reads lose nothing in between.
  ChildProcess* child = start("sh", {"-c", "i=0; while [ $i -lt 12000 ]; do echo line-$i; i=$((i+1)); done; exit 3"});
  ASSERT_NE(child, nullptr);
  std::string out, err;
  drain(child, out, err);
  std::string expected;
  for (int i = 0; i < 12000; ++i) expected += "line-" + std::to_string(i) + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(vexa::io::process_exit_code(child), 3);
  vexa::io::process_close(&child);
}

TEST(Process, SilentChildReadsEmptyThenEnded) {
  ChildProcess* child = start("sh", {"-c", "read line; exit 0"});
  ASSERT_NE(child, nullptr);
  char buffer[16];
  // Still running (waiting for input): nothing to read yet.
  EXPECT_EQ(vexa::io::process_read_out(child, buffer, sizeof buffer), -1);
  EXPECT_FALSE(vexa::io::process_exited(child));
  vexa::io::process_close_in(child);
  vexa::io::process_close_in(child);  // closing twice is harmless
  EXPECT_EQ(vexa::io::process_exit_code(child), 0);
  EXPECT_EQ(vexa::io::process_read_out(child, buffer, sizeof buffer), 0);
  EXPECT_EQ(vexa::io::process_read_err(child, buffer, sizeof buffer), 0);
  vexa::io::process_close(&child);
}

TEST(Process, WritesReachTheChildInput) {
  ChildProcess* child = start("cat", {});
  ASSERT_NE(child, nullptr);
  const char text[] = "hello child\n";
  EXPECT_EQ(vexa::io::process_write(child, text, sizeof text - 1), sizeof text - 1);
  vexa::io::process_close_in(child);
  std::string out, err;
  drain(child, out, err);
  EXPECT_EQ(out, text);
  EXPECT_EQ(vexa::io::process_exit_code(child), 0);
  // Writing after the input was closed fails as a result.
  EXPECT_EQ(vexa::io::process_write(child, text, 1), 0u);
  vexa::io::process_close(&child);
}

TEST(Process, WriteToChildThatClosedItsInputFailsWithoutKillingUs) {
  ChildProcess* child = start("sh", {"-c", "exec 0<&-; sleep 0.05"});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(vexa::io::process_exit_code(child), 0);
  EXPECT_EQ(vexa::io::process_write(child, "x", 1), 0u);  // EPIPE, no SIGPIPE death
  vexa::io::process_close(&child);
}

// A child that takes one byte and exits while a long write is under way: the
// write stops part way and answers what reached the pipe, and the broken-pipe
// signal it raised never reaches this process (its default action would end
// it; here a counting handler stands in, so a failure is a failed check).
TEST(Process, WriteToChildThatExitsMidWriteAnswersThePartWritten) {
  const vexa::test::SignalCounter broken_pipes(SIGPIPE);
  ASSERT_TRUE(broken_pipes.installed());
  const std::vector<char> bytes(1 << 20, 'x');
  for (int run = 0; run < 3; ++run) {
    ChildProcess* child = start("head", {"-c", "1"});
    ASSERT_NE(child, nullptr);
    const uint32_t written = vexa::io::process_write(child, bytes.data(), uint32_t(bytes.size()));
    EXPECT_GT(written, 0u) << run;
    EXPECT_LT(written, bytes.size()) << run;
    EXPECT_EQ(vexa::io::process_exit_code(child), 0) << run;
    EXPECT_EQ(vexa::io::process_write(child, bytes.data(), 10), 0u) << run;  // the pipe is broken now
    vexa::io::process_close(&child);
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_EQ(broken_pipes.count(), 0);
}

TEST(Process, CrashedChildDoesNotReadAsSuccess) {
  ChildProcess* child = start("sh", {"-c", "kill -SEGV $$"});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(vexa::io::process_exit_code(child), vexa::io::kExitCodeSignalBase + 11);
  vexa::io::process_close(&child);
}

TEST(Process, CloseKillsARunningChild) {
  // The child would sleep for twice the tests' wait bound: a close that
  // waited for it to end by itself would take all that time.
  const std::string seconds = std::to_string(std::chrono::seconds(2 * vexa::test::kWaitBound).count());
  ChildProcess* child = start("sleep", {seconds.c_str()});
  ASSERT_NE(child, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  vexa::io::process_close(&child);
  EXPECT_EQ(child, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, vexa::test::kWaitBound);
}

TEST(Process, MissingProgramFailsToStart) {
  EXPECT_EQ(start("vexa-no-such-program-here", {"a"}), nullptr);
  EXPECT_EQ(start("", {}), nullptr);
  ChildProcess* child = reinterpret_cast<ChildProcess*>(1);
  vexa::io::process_create(&child, nullptr, nullptr, 0, false);
  EXPECT_EQ(child, nullptr);
}

TEST(Process, ArgumentArrayForm) {
  vx::Array<const char*> args(vx::memory::default_allocator());
  const char* a[] = {"-c", "echo \"$1|$2\"", "sh", "x y", "'z'"};
  for (const char* s : a) vx::array::push_back(args, s);
  ChildProcess* child = nullptr;
  vexa::io::process_create(&child, "sh", args, false);
  ASSERT_NE(child, nullptr);
  std::string out, err;
  drain(child, out, err);
  EXPECT_EQ(out, "x y|'z'\n");
  vexa::io::process_close(&child);
}

namespace {

// The first line of the child's output, read as it comes.
std::string first_line(ChildProcess* child) {
  std::string out;
  char buffer[64];
  bool ended = false;
  vexa::test::wait_until([&] {
    const int64_t n = vexa::io::process_read_out(child, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, size_t(n));
    if (n == 0) ended = true;
    return ended || out.find('\n') != std::string::npos;
  });
  return out.substr(0, out.find('\n'));
}

}  // namespace

// The child is the command interpreter, which runs the command's programs as
// its own children: ending the child (process_end, or process_close on a
// child still running) ends those programs too, however deep they run, also
// one that ignores SIGTERM. Each program writes its process id first.
TEST(Process, EndingAChildEndsTheProgramsItRuns) {
  struct Case {
    const char* name;
    const char* command;
    std::vector<const char*> args;
  };
  const Case cases[] = {
      {"a program under the interpreter", "sh", {"-c", "echo $$; exec sleep 60"}},
      {"a pipeline", "sh -c 'echo $$; exec sleep 60' | cat", {}},
      {"two levels down, then more commands", "sh", {"-c", "sh -c 'echo $$; exec sleep 60'; sleep 61"}},
      {"a program that ignores SIGTERM", "sh", {"-c", "trap '' TERM; echo $$; while :; do sleep 0.05; done"}},
  };
  for (const bool close : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (close ? ", process_close" : ", process_end"));
      ChildProcess* child = nullptr;
      vexa::io::process_create_shell(&child, c.command, c.args.data(), uint32_t(c.args.size()));
      ASSERT_NE(child, nullptr);
      const pid_t program = pid_t(std::atoi(first_line(child).c_str()));
      ASSERT_GT(program, 0);
      ASSERT_TRUE(vexa::test::process_runs(program));
      if (close) {
        vexa::io::process_close(&child);
      } else {
        vexa::io::process_end(child);
        EXPECT_TRUE(vexa::io::process_exited(child));
        vexa::io::process_close(&child);
      }
      EXPECT_TRUE(vexa::test::process_ends(program));
    }
  }
}

namespace {

// The processes whose command line holds `marker`, each with the state
// letter of its /proc entry.
// The bytes of a /proc file; empty when its process has ended meanwhile
// (reading the file of a process that has just ended fails with ESRCH).
std::string read_proc_file(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<std::pair<pid_t, char>> marked_processes(const std::string& marker) {
  std::vector<std::pair<pid_t, char>> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_proc_file(it->path() / "cmdline").find(marker) == std::string::npos) continue;
    const std::string text = read_proc_file(it->path() / "stat");
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= text.size()) continue;
    found.emplace_back(pid_t(std::stol(name)), text[close_paren + 2]);
  }
  return found;
}

}  // namespace

// A process that is ending a child (the command interpreter and the programs
// it runs) and is killed part way through, however early or late, leaves no
// process of the child stopped. The ending process is a child of the test;
// the programs it leaves running (each command line holds a mark of this
// test) are killed by the test afterwards.
TEST(Process, AnEngineKilledWhileEndingAChildLeavesNoProcessStopped) {
  const std::string mark = "61." + std::to_string(getpid());
  const std::string command = "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do sleep " + mark + " & done; sleep " +
                              mark + " | cat & echo started; wait";
  for (const int delay_us : {0, 500, 2000, 5000, 10000, 20000, 40000}) {
    SCOPED_TRACE(std::to_string(delay_us) + " us into the end");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t engine = fork();
    if (engine == 0) {
      ChildProcess* child = nullptr;
      vexa::io::process_create_shell(&child, command.c_str(), nullptr, 0);
      if (!child || first_line(child) != "started") _exit(1);
      (void)!write(report[1], "e", 1);
      vexa::io::process_end(child);
      _exit(0);
    }
    close(report[1]);
    char started = 0;
    const bool reported = read(report[0], &started, 1) == 1;
    close(report[0]);
    if (reported) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(engine, SIGKILL);
    int status = 0;
    waitpid(engine, &status, 0);
    ASSERT_TRUE(reported);
    // A stopped process stays stopped; a moment lets the others go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<pid_t> stopped;
    for (const auto& [pid, state] : marked_processes(mark)) {
      if (state == 'T' || state == 't') stopped.push_back(pid);
      kill(pid, SIGKILL);
      kill(pid, SIGCONT);
    }
    EXPECT_EQ(stopped, std::vector<pid_t>{});
  }
}

// A child that ends on SIGTERM reports it, and the programs it ran end with
// it; the pipes report their end.
TEST(Process, AnEndedChildReportsTheSignalAndItsPipesEnd) {
  ChildProcess* child = nullptr;
  const char* args[] = {"-c", "echo $$; exec sleep 60"};
  vexa::io::process_create_shell(&child, "sh", args, 2);
  ASSERT_NE(child, nullptr);
  const pid_t program = pid_t(std::atoi(first_line(child).c_str()));
  ASSERT_GT(program, 0);
  vexa::io::process_end(child);
  EXPECT_EQ(vexa::io::process_exit_code(child), vexa::io::kExitCodeSignalBase + SIGTERM);
  char buffer[16];
  EXPECT_EQ(vexa::io::process_read_out(child, buffer, sizeof buffer), 0);
  EXPECT_EQ(vexa::io::process_read_err(child, buffer, sizeof buffer), 0);
  vexa::io::process_close(&child);
  EXPECT_TRUE(vexa::test::process_ends(program));
}

// A child starts with every standard signal at its default action and none
// blocked, whatever the engine ignores or blocks (a broken pipe ignored by
// the engine must still end a child's program that writes to a closed pipe;
// a hang-up the engine was started with ignored, under `nohup`, is not the
// child's: the child leads a group of its own, which the terminal's signals
// do not reach, and ends with the engine), whether it is started from an
// argument vector or through the interpreter.
// (The C library's start of a child leaves its two internal real-time
// signals, 32 and 33, ignored; only signals 1 to 31 are checked.)
TEST(Process, AChildStartsWithDefaultSignalActions) {
  struct sigaction ignore = {}, old_pipe = {}, old_int = {}, old_hangup = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(sigaction(SIGINT, &ignore, &old_int), 0);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &old_hangup), 0);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
  std::vector<std::string> seen;
  for (const bool shell : {false, true}) {
    ChildProcess* child = nullptr;
    const char* args[] = {"/proc/self/status"};
    if (shell) {
      const char* line[] = {"-c", "exec cat /proc/self/status"};
      vexa::io::process_create_shell(&child, "sh", line, 2);
    } else {
      vexa::io::process_create(&child, "cat", args, 1, false);
    }
    if (!child) continue;
    std::string out, err;
    drain(child, out, err);
    vexa::io::process_close(&child);
    unsigned long long ignored = ~0ull, blocked_in_child = ~0ull;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      if (l.rfind("SigIgn:", 0) == 0) ignored = std::strtoull(l.c_str() + 7, nullptr, 16);
      if (l.rfind("SigBlk:", 0) == 0) blocked_in_child = std::strtoull(l.c_str() + 7, nullptr, 16);
    }
    seen.push_back("ignored " + std::to_string(ignored & 0x7fffffffull) + ", blocked " +
                   std::to_string(blocked_in_child));
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGHUP, &old_hangup, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"ignored 0, blocked 0", "ignored 0, blocked 0"}));
}

// A command without a slash is looked for on PATH as the C library's execvp
// looks for it: the first folder holding an executable file of that name
// that runs (a file there that may not run, a folder of that name, or a
// script whose `#!` interpreter is missing, is passed over), an empty entry
// meaning the working folder; with a slash it is that path. A script without
// a `#!` line runs through the command interpreter; a name found nowhere, or
// only as files that cannot run, fails to start.
TEST(Process, TheProgramIsFoundAsExecvpFindsIt) {
  const vexa::test::TempFolder folder("vexa-process-path");
  ASSERT_TRUE(folder.ok());
  const std::filesystem::path root = folder.path();
  for (const char* dir : {"a", "b", "c", "c/tool", "d"}) std::filesystem::create_directories(root / dir);
  const auto script = [&](const std::string& name, const std::string& text, std::filesystem::perms mode) {
    std::ofstream(root / name) << text;
    std::filesystem::permissions(root / name, mode);
  };
  const auto exec = std::filesystem::perms::owner_all;
  script("a/tool", "#!/bin/sh\necho a \"$@\"\n", std::filesystem::perms::owner_read);  // may not run
  script("b/tool", "#!/bin/sh\necho b \"$@\"\n", exec);
  script("c/bare", "echo bare \"$@\"\n", exec);  // no `#!`
  script("here", "#!/bin/sh\necho here\n", exec);
  script("d/tool", "#!/nowhere/interpreter\necho d \"$@\"\n", exec);  // its interpreter is missing
  struct Case {
    std::string path, command, out;
  };
  const std::string a = (root / "a").string(), b = (root / "b").string(), c = (root / "c").string(),
                    d = (root / "d").string();
  const Case cases[] = {
      {a + ":" + b, "tool", "b x y\n"},
      {c + ":" + b, "tool", "b x y\n"},  // c/tool is a folder
      {c, "bare", "bare x y\n"},
      {"/nowhere:" + b, (root / "b" / "tool").string(), "b x y\n"},
      {"", "here", "here\n"},
      {"/nowhere:", "here", "here\n"},
      {d + ":" + b, "tool", "b x y\n"},
      {d + ":" + a + ":" + b, "tool", "b x y\n"},
  };
  const char* old_path = std::getenv("PATH");
  const std::string kept = old_path ? old_path : "";
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(root);
  for (const Case& k : cases) {
    SCOPED_TRACE("PATH=" + k.path + " " + k.command);
    setenv("PATH", k.path.c_str(), 1);
    ChildProcess* child = start(k.command.c_str(), {"x", "y"});
    ASSERT_NE(child, nullptr);
    std::string out, err;
    drain(child, out, err);
    EXPECT_EQ(out, k.out) << err;
    EXPECT_EQ(vexa::io::process_exit_code(child), 0);
    vexa::io::process_close(&child);
  }
  setenv("PATH", (a + ":" + c).c_str(), 1);
  EXPECT_EQ(start("tool", {}), nullptr);  // only a file that may not run, and a folder
  EXPECT_EQ(start("missing", {}), nullptr);
  setenv("PATH", d.c_str(), 1);
  EXPECT_EQ(start("tool", {}), nullptr);  // only a script whose interpreter is missing
  std::filesystem::current_path(old_cwd);
  if (old_path) setenv("PATH", kept.c_str(), 1);
  else unsetenv("PATH");
}

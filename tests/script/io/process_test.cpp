// Child processes from scripts: Process with its pipes and Process.exec,
// Proc on the I/O loop with its output logged, and detached children.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/script/host/host_fixture.h"
#include "tests/support/process_state.h"
#include "tests/support/signal_counter.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "vexa.runtime.signals.h"
#include "vexa.runtime.tasks.h"
#include "vexa.settings.h"

namespace {

class ProcessTest : public HostTest {
 protected:
  void before_init() override { ASSERT_TRUE(vexa::runtime::init_uv()); }
  void TearDown() override {
    vexa::script::shutdown();
    vexa::runtime::destroy_uv();
    HostTest::TearDown();
  }

  // The loop sees a child end by SIGCHLD, which the engine unblocks as it
  // starts; these tests run the loop without that start, however the test
  // program was started.
  vexa::test::DefaultSignals child_ends_{SIGCHLD};

  // Polls the loop (as each frame does) until `script` prints "true"; the
  // number of polls before that, or -1 when the tests' wait bound passed.
  int frames_until(const std::string& script) {
    int frames = 0;
    const bool done = vexa::test::wait_until([&] {
      vexa::runtime::poll_uv();
      if (run_ok(script, next_module()) == "true\n") return true;
      ++frames;
      return false;
    });
    return done ? frames : -1;
  }

  // A fresh module name for each check script (a module's variables can be
  // defined only once).
  const char* next_module() {
    module_name = "check" + std::to_string(modules++);
    return module_name.c_str();
  }
  std::string module_name;
  int modules = 0;
};

TEST_F(ProcessTest, ExecCollectsLongOutputInOrder) {
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "line " + std::to_string(i) + "|";
  const std::string out = run_ok(
      "import \"vexa/io\" for Process\n"
      "var r = Process.exec(\"printf\", [\"\\%s\", \"" + expected + "\"], {\"silent\": true})\n"
      "Sys.print(r[0])\nSys.print(r[1])\nSys.print(r[2] == \"\")\nSys.print(r[3] == r[1])\n");
  EXPECT_EQ(out, "0\n" + expected + "\ntrue\ntrue\n");
}

// CPU time of the calling thread, in seconds.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

TEST_F(ProcessTest, ExecSleepsWhileTheChildIsQuiet) {
  // The child is silent for most of a second: exec must wait on its pipes,
  // not spin reading them (which would cost the whole second on this thread).
  const double cpu_before = thread_cpu_seconds();
  const std::string out = run_ok(
      "import \"vexa/io\" for Process\n"
      "var r = Process.exec(\"sleep 0.8; printf late; printf oops >&2\", [], {\"silent\": true})\n"
      "Sys.print(r[0..2])\n"
      "Sys.print(r[3] == \"lateoops\" || r[3] == \"oopslate\")\n");
  const double cpu = thread_cpu_seconds() - cpu_before;
  EXPECT_EQ(out, "[0, late, oops]\ntrue\n");
  EXPECT_LT(cpu, 0.3) << "seconds of CPU spent waiting for a quiet child";
}

TEST_F(ProcessTest, ExecCollectsMegabytesOfOutput) {
  // Three megabytes on standard output and a little on standard error; with
  // the output rebuilt on each small read this took minutes of this thread's
  // processor time.
  const double cpu_before = thread_cpu_seconds();
  const std::string out = run_ok(
      "import \"vexa/io\" for Process\n"
      "var r = Process.exec(\"head -c 3000000 /dev/zero | tr '\\\\0' a; printf tail; printf e >&2\", [],"
      " {\"silent\": true})\n"
      "Sys.print(r[0])\nSys.print(r[1].count)\nSys.print(r[1][0..2])\nSys.print(r[1][-4..-1])\n"
      "Sys.print(r[2])\nSys.print(r[3].count)\n");
  EXPECT_EQ(out, "0\n3000004\naaa\ntail\ne\n3000005\n");
  EXPECT_LT(thread_cpu_seconds() - cpu_before, 60.0);
}

TEST_F(ProcessTest, ExecRunsInTheGivenFolderAndRefusesAMissingOne) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  const std::string before = std::filesystem::current_path().string();
  EXPECT_EQ(run_ok("import \"vexa/io\" for Process\n"
                   "Sys.print(Process.exec(\"pwd\", [], {\"silent\": true, \"cwd\": \"" + folder + "\"})[1])\n",
                   next_module()),
            folder + "\n\n");
  EXPECT_EQ(std::filesystem::current_path().string(), before);

  const std::string missing = folder + "/no-such-folder";
  const std::string cases[] = {"\"" + missing + "\"", "12"};
  for (const std::string& cwd : cases) {
    std::string out;
    EXPECT_EQ(run("import \"vexa/io\" for Process\n"
                  "var f = Fiber.new { Process.exec(\"pwd\", [], {\"silent\": true, \"cwd\": " + cwd + "}) }\n"
                  "var r = f.try()\n"
                  "Sys.print(f.error)\nSys.print(r)\n",
                  &out, next_module()),
              WREN_RESULT_SUCCESS)
        << cwd;
    EXPECT_NE(out.find("cannot run in the folder"), std::string::npos) << out;
    EXPECT_EQ(out.find(before + "\n"), std::string::npos) << "ran in the engine's folder: " << out;
    EXPECT_EQ(std::filesystem::current_path().string(), before);
  }
}

TEST_F(ProcessTest, ArgumentsCannotChangeWhatRuns) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string marker = dir.file("ran");
  // Each argument holds shell syntax that would run a command if it were
  // pasted into the command line unquoted.
  const char* cases[] = {
      "a; touch MARK",
      "\\\"q\\\" && touch MARK",
      "$(touch MARK)",
      "`touch MARK`",
      "it's | touch MARK",
      "x' ; touch MARK ; echo '",
  };
  for (const char* c : cases) {
    std::string arg = c;
    for (size_t at = arg.find("MARK"); at != std::string::npos; at = arg.find("MARK")) arg.replace(at, 4, marker);
    const std::string out = run_ok(
        "import \"vexa/io\" for Process\n"
        "var arg = \"" + arg + "\"\n"
        "var r = Process.exec(\"printf '\\%s'\", [arg], {\"silent\": true})\n"
        "Sys.print(r[1] == arg)\nSys.print(r[0])\n",
        next_module());
    EXPECT_EQ(out, "true\n0\n") << c;
    EXPECT_FALSE(std::filesystem::exists(marker)) << c;
  }
  // The command text itself is shell text: a pipeline works.
  EXPECT_EQ(run_ok("import \"vexa/io\" for Process\n"
                   "Sys.print(Process.exec(\"printf abc | tr a-z A-Z\", [], {\"silent\": true})[1])\n"),
            "ABC\n");
}

TEST_F(ProcessTest, PipesReadZeroThenTextThenNullAndWritesAreClamped) {
  const std::string out = run_ok(
      "import \"vexa/io\" for Process\n"
      "var p = Process.new(\"sleep 0.3; printf hi\", [], true)\n"
      "Sys.print(p.read_out(10))\n"
      "Sys.print(p.pid() > 0)\n"
      "var got = 0\n"
      "while (got == 0) got = p.read_out(10)\n"
      "Sys.print(got)\n"
      "var end = 0\n"
      "while (end == 0) end = p.read_out(10)\n"
      "Sys.print(end)\n"
      "Sys.print(p.exit_code())\nSys.print(p.exited())\n"
      "p.close()\n"
      "Sys.print(p.read_out(4))\nSys.print(p.pid())\nSys.print(p.exited())\nSys.print(p.exit_code())\n"
      "var c = Process.new(\"cat\", [], true)\n"
      "Sys.print(c.write_in(\"abc\", 10))\n"
      "Sys.print(c.write_in(\"abc\", 2))\n"
      "c.close_in()\n"
      "Sys.print(c.write_in(\"abc\", 3))\n"
      "var text = \"\"\n"
      "var piece = 0\n"
      "while (piece != null) {\n"
      "  piece = c.read_out(32)\n"
      "  if (piece is String) text = text + piece\n"
      "}\n"
      "Sys.print(text)\n"
      "c.close()\n");
  EXPECT_EQ(out, "0\ntrue\nhi\nnull\n0\ntrue\nnull\n-1\ntrue\n-1\n3\n2\n0\nabcab\n");
}

TEST_F(ProcessTest, MissingProgramsAreReportedNotRun) {
  const std::string out = run_ok(
      "import \"vexa/io\" for Process, Proc, IO\n"
      "var r = Process.exec(\"vexa-no-such-program-here\", [], {\"silent\": true})\n"
      "Sys.print(r[0])\nSys.print(r[2].count > 0)\n"
      "Sys.print(Proc.create(\"vexa-no-such-program-here\", [], null, 0) is String)\n"
      "Sys.print(IO.process_exec_detached(\"vexa-no-such-program-here\", [], null) is String)\n"
      "var p = Process.new(5, [], true)\n"
      "Sys.print(p.exited())\nSys.print(p.read_out(3))\nSys.print(p.write_in(\"x\", 1))\n");
  // The last line comes after the engine's log line about the bad command.
  EXPECT_EQ(out.rfind("127\ntrue\ntrue\ntrue\n", 0), 0u) << out;
  EXPECT_NE(out.find("true\nnull\n0\n"), std::string::npos) << out;
}

// A child that could not be started never reads as one that succeeded: its
// object answers exit_code() -1, as pid() does, and exited() true. Two causes:
// a zero byte in the command, and the process out of descriptors (its limit
// lowered, children started until one cannot be).
TEST_F(ProcessTest, AChildThatCouldNotStartNeverReadsAsSuccess) {
  const std::string zero_byte = run_ok(
      "import \"vexa/io\" for Process\n"
      "var p = Process.new(\"ca\\0t\", [], true)\n"
      "Sys.print(\"%(p.exit_code()) %(p.exited()) %(p.pid())\")\n",
      next_module());
  EXPECT_NE(zero_byte.find("the command holds a zero byte"), std::string::npos) << zero_byte;
  EXPECT_NE(zero_byte.find("\n-1 true -1\n"), std::string::npos) << zero_byte;

  // The lowest descriptor number free now: the limit leaves room above it for
  // the capture of the output and a few children, not for forty.
  const int probe = dup(STDIN_FILENO);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = (rlim_t)probe + 40;
  ASSERT_LE(low.rlim_cur, old.rlim_cur);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string out;
  const WrenInterpretResult result = run(
      "import \"vexa/io\" for Process\n"
      "var kids = []\n"
      "var failed = null\n"
      "for (i in 0...40) {\n"
      "  var p = Process.new(\"cat\", [], true)\n"
      "  if (p.pid() < 0) {\n"
      "    failed = p\n"
      "    break\n"
      "  }\n"
      "  kids.add(p)\n"
      "}\n"
      "Sys.print(\"started %(kids.count)\")\n"
      "if (failed != null) Sys.print(\"failed %(failed.exit_code()) %(failed.exited())\")\n"
      "for (k in kids) k.close()\n",
      &out, next_module());
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(result, WREN_RESULT_SUCCESS) << out;
  EXPECT_NE(out.find(std::strerror(EMFILE)), std::string::npos) << out;
  EXPECT_NE(out.find("\nfailed -1 true\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("started 0\n"), std::string::npos) << out;
}

TEST_F(ProcessTest, ProcRunsAcrossFramesLogsItsOutputAndEnds) {
  // The child prints and ends once the test has made the file `go`.
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string go = dir.file("go");
  std::string out = run_ok(
      "import \"vexa/io\" for Proc\n"
      "class H {\n  static p { __p }\n  static p=(v) { __p = v }\n}\n"
      "H.p = Proc.create(\"sh\", [\"-c\", \"while [ ! -e '" + go + "' ]; do sleep 0.01; done; printf proc-said-this\"], null, 0)\n"
      "Sys.print(H.p is Num)\nSys.print(Proc.running(H.p))\n");
  EXPECT_EQ(out, "true\ntrue\n");
  // The logger is not set up here, so the logged output is printed: it is
  // caught around each frame's poll of the loop.
  std::string logged;
  const auto frame = [&] {
    testing::internal::CaptureStdout();
    vexa::runtime::poll_uv();
    logged += testing::internal::GetCapturedStdout();
  };
  const std::string running = "import \"main\" for H\nimport \"vexa/io\" for Proc\nSys.print(Proc.running(H.p))\n";
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(run_ok(running, next_module()), "true\n") << "after three frames";
  std::ofstream(go) << "go";
  const bool ended = vexa::test::wait_until([&] {
    frame();
    return run_ok(running, next_module()) == "false\n";
  });
  out += logged;
  ASSERT_TRUE(ended) << out;
  EXPECT_NE(out.find("proc-said-this"), std::string::npos) << out;
}

TEST_F(ProcessTest, AStaleHandleNeverNamesTheNextChild) {
  // Each first child is alone in its table, so the table empties when it ends
  // and is made again for the second child, which takes the same slot.
  run_ok(
      "import \"vexa/io\" for Proc, IO\n"
      "class S {\n  static p { __p }\n  static p=(v) { __p = v }\n  static q { __q }\n  static q=(v) { __q = v }\n"
      "  static d { __d }\n  static d=(v) { __d = v }\n  static e { __e }\n  static e=(v) { __e = v }\n}\n"
      "S.p = Proc.create(\"sleep\", [\"30\"], null, 0)\n"
      "Proc.terminate(S.p)\n"
      "S.d = IO.process_exec_detached(\"true\", [], null)\n",
      "stale");
  ASSERT_GE(frames_until("import \"stale\" for S\nimport \"vexa/io\" for Proc, IO\n"
                         "Sys.print(!Proc.running(S.p) && !IO.process_exec_running(S.d))\n"),
            0);
  const std::string out = run_ok(
      "import \"stale\" for S\nimport \"vexa/io\" for Proc, IO\n"
      "S.q = Proc.create(\"sleep\", [\"30\"], null, 0)\n"
      "S.e = IO.process_exec_detached(\"sleep\", [\"0.5\"], null)\n"
      "Sys.print([S.q != S.p, Proc.running(S.p), Proc.running(S.q)])\n"
      "Sys.print([S.e != S.d, IO.process_exec_running(S.d), IO.process_exec_running(S.e)])\n"
      "Sys.print(Proc.terminate(S.p))\n"
      "Sys.print(Proc.running(S.q))\n",
      next_module());
  EXPECT_EQ(out, "[true, false, true]\n[true, false, true]\nnull\ntrue\n");
  // The old handle's terminate reached nothing: the new child still runs a
  // few frames later, until it is ended through its own handle.
  for (int frame = 0; frame < 10; ++frame) {
    vexa::runtime::poll_uv();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(run_ok("import \"stale\" for S\nimport \"vexa/io\" for Proc\nSys.print(Proc.running(S.q))\n"
                   "Proc.terminate(S.q)\n",
                   next_module()),
            "true\n");
  EXPECT_GE(frames_until("import \"stale\" for S\nimport \"vexa/io\" for Proc, IO\n"
                         "Sys.print(!Proc.running(S.q) && !IO.process_exec_running(S.e))\n"),
            0);
}

TEST_F(ProcessTest, TerminateAndDetachedChildren) {
  run_ok(
      "import \"vexa/io\" for Proc, IO\n"
      "class H {\n  static p { __p }\n  static p=(v) { __p = v }\n  static d { __d }\n  static d=(v) { __d = v }\n}\n"
      "H.p = Proc.create(\"sleep\", [\"30\"], null, 0)\n"
      "Sys.print(Proc.terminate(H.p))\n"
      "H.d = IO.process_exec_detached(\"sleep\", [\"0.1\"], null)\n"
      "Sys.print(IO.process_exec_running(H.d))\n");
  EXPECT_GE(frames_until("import \"main\" for H\nimport \"vexa/io\" for Proc\nSys.print(!Proc.running(H.p))\n"), 0);
  EXPECT_GE(frames_until("import \"main\" for H\nimport \"vexa/io\" for IO\nSys.print(!IO.process_exec_running(H.d))\n"), 0);
  // A handle of an ended child stays dead, and terminating it does nothing.
  EXPECT_EQ(run_ok("import \"main\" for H\nimport \"vexa/io\" for Proc\nSys.print(Proc.terminate(H.p))\n"
                   "Sys.print(Proc.running(H.p))\n", "after"),
            "null\nfalse\n");
}

// A child that exits in the middle of a long write_in: the write answers the
// part written and the engine never sees the broken-pipe signal (a counting
// handler stands in for the default action, which would end the process).
TEST_F(ProcessTest, WriteInToAChildThatExitsMidWriteAnswersThePartWritten) {
  const vexa::test::SignalCounter broken_pipes(SIGPIPE);
  ASSERT_TRUE(broken_pipes.installed());
  const std::string out = run_ok(
      "import \"vexa/io\" for Process\n"
      "var data = \"x\"\n"
      "while (data.bytes.count < 100000) data = data + data\n"
      "var p = Process.new(\"head -c 1\", [], false)\n"
      "var n = p.write_in(data, 100000)\n"
      "Sys.print([n > 0, n < 100000])\n"
      "Sys.print(p.exit_code())\n"
      "Sys.print(p.write_in(data, 10))\n"
      "p.close()\n");
  EXPECT_EQ(out, "[true, true]\n0\n0\n");
  EXPECT_EQ(broken_pipes.count(), 0);
}

// write_in waits for the child to take its bytes for as long as the child
// holds its input: a child that reads everything gets it all, also one that
// starts reading only after 3 seconds and a slow one that reads a piece at a
// time with pauses. A child reads its input as it would from any pipe (`wc`
// and `dd` would fail on an input that does not wait).
TEST_F(ProcessTest, WriteInWaitsForTheChildToRead) {
  struct Case {
    const char* child;
    int length;
    const char* printed;  // the answer's checks, the child's state, its output
    const char* logged;   // a fragment of the log line, or "" for none
  };
  const Case cases[] = {
      {"sleep 3; wc -c", 1048576, "[true, true]\nfalse\n1048576\n", ""},
      {"wc -c", 4194304, "[true, true]\nfalse\n4194304\n", ""},
      {"i=0; while [ $i -lt 64 ]; do dd bs=65536 count=1 iflag=fullblock status=none; sleep 0.05; "
       "i=$((i+1)); done | wc -c",
       4194304, "[true, true]\nfalse\n4194304\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    const std::string length = std::to_string(c.length);
    const std::string out = run_ok(
        "import \"vexa/io\" for Process\n"
        "var data = \"x\"\n"
        "while (data.bytes.count < " + length + ") data = data + data\n"
        "var p = Process.new(\"" + c.child + "\", [], false)\n"
        "var n = p.write_in(data, " + length + ")\n"
        "Sys.print([n > 0, n == " + length + "])\n"
        "Sys.print(p.exited())\n"
        "if (n == " + length + ") {\n"
        "  p.close_in()\n"
        "  var text = []\n"
        "  var got = p.read_out(100)\n"
        "  while (got != null) {\n"
        "    if (got is String) text.add(got)\n"
        "    got = p.read_out(100)\n"
        "  }\n"
        "  Sys.print(text.join().trim())\n"
        "}\n"
        "p.close()\n",
        next_module());
    const std::string logged = c.logged;
    if (logged.empty()) {
      EXPECT_EQ(out, c.printed);
    } else {
      EXPECT_NE(out.find(logged), std::string::npos) << out;
      EXPECT_NE(out.find(" of " + length + " bytes were written"), std::string::npos) << out;
      EXPECT_TRUE(out.size() >= std::strlen(c.printed) &&
                  out.compare(out.size() - std::strlen(c.printed), std::string::npos, c.printed) == 0)
          << out;
    }
  }
}

// Process.exec of a program or an argument holding a zero byte is a script
// error (the system would cut the text there and run something else), as is
// one that is no String; no child is started.
TEST_F(ProcessTest, ExecOfAZeroByteIsAScriptError) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string marker = dir.file("ran");
  struct Case {
    std::string call, error;
  };
  const Case cases[] = {
      {"Process.exec(\"touch " + marker + "\\0x\", [], {\"silent\": true})",
       "Process.exec: the program to run holds a zero byte"},
      {"Process.exec(\"touch\", [\"" + marker + "\\0x\"], {\"silent\": true})",
       "Process.exec: a process argument holds a zero byte"},
      {"Process.exec(\"touch\", [\"" + marker + "\", \"\\0\"])", "Process.exec: a process argument holds a zero byte"},
      {"Process.exec(\"touch " + marker + "\\0\", [], {\"cwd\": \"" + dir.path().string() + "\"})",
       "Process.exec: the program to run holds a zero byte"},
      {"Process.exec(5, [], {\"cwd\": \"" + dir.path().string() + "\"})",
       "Process.exec: expected the program to run as a string"},
      {"Process.exec(\"touch\", [\"" + marker + "\", 1])", "Process.exec: process arguments must be strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(run_ok("import \"vexa/io\" for Process, IO\n"
                     "var before = IO.cwd()\n"
                     "var f = Fiber.new { " + c.call + " }\n"
                     "var r = f.try()\n"
                     "Sys.print(f.error == null ? \"answered %(r)\" : f.error)\n"
                     "Sys.print(IO.cwd() == before)\n",
                     next_module()),
              c.error + "\ntrue\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

// A program that cannot be started (no command, or no descriptor left for its
// pipes) is a script error of Process.exec, never an answer that would read
// as the program's; the working folder is back as it was.
TEST_F(ProcessTest, ExecOfAProgramThatCannotStartIsAScriptError) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    std::string call;
    bool no_descriptor_left;
  };
  const Case cases[] = {
      {"no command", "Process.exec(\"\")", false},
      {"no command, in a folder", "Process.exec(\"\", [], {\"cwd\": \"" + dir.path().string() + "\"})", false},
      {"no descriptor left", "Process.exec(\"true\")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The descriptors are used up for the run (all but two, too few for the
    // child's three pipes) and given back after it.
    const std::string source = "import \"vexa/io\" for Process, IO\n"
                               "var before = IO.cwd()\n"
                               "var f = Fiber.new { " + c.call + " }\n"
                               "var r = f.try()\n"
                               "Sys.print(f.error == null ? \"answered %(r)\" : f.error)\n"
                               "Sys.print(IO.cwd() == before)\n";
    std::vector<int> taken;
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    if (c.no_descriptor_left) {
      struct rlimit low = old_limit;
      low.rlim_cur = 256;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
      for (int i = 0; i < 2 && !taken.empty(); ++i) {
        close(taken.back());
        taken.pop_back();
      }
    }
    const std::string out = run_ok(source, next_module());
    for (const int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &old_limit);
    EXPECT_NE(out.find("Process.exec: `" + std::string(c.no_descriptor_left ? "true" : "") +
                       "` could not be started\ntrue\n"),
              std::string::npos)
        << out;
  }
}

// While a signal has asked the engine to end and the frame loop has not taken
// the request, a wait on a child ends the child only when the engine will end
// on that request; a game that handles the quit itself keeps its child.
TEST_F(ProcessTest, AWaitEndsItsChildOnASignalOnlyWhenTheEngineEndsOnIt) {
  constexpr vexa::ID32 kQuit = vexa::hash32("engine.runtime.quit");
  // The request asks only when SIGTERM is at its default action as the
  // engine starts; its children then start with it at its default too.
  const vexa::test::DefaultSignals start({SIGTERM});
  vexa::runtime::signals::install();
  ::raise(SIGTERM);
  ASSERT_EQ(vexa::runtime::signals::end_pending(), SIGTERM);
  vexa::settings::set_bool(kQuit, false);
  const std::string kept = run_ok(
      "import \"vexa/io\" for Process\n"
      "class H {\n  static p { __p }\n  static p=(v) { __p = v }\n}\n"
      "H.p = Process.new(\"sh\", [\"-c\", \"echo $$; exec sleep 60\"], true)\n"
      "var line = \"\"\n"
      "while (!line.contains(\"\\n\")) {\n"
      "  var piece = H.p.read_out(64)\n"
      "  if (piece is String) line = line + piece\n"
      "  if (piece == 0) H.p.wait_(50)\n"
      "  if (piece == null) break\n"
      "}\n"
      "Sys.print(line.trim())\n"
      "Sys.print(H.p.wait_(20))\n"
      "Sys.print(H.p.exited())\n");
  const pid_t program = pid_t(std::atoi(kept.c_str()));
  ASSERT_GT(program, 0) << kept;
  EXPECT_EQ(kept.substr(kept.find('\n') + 1), "false\nfalse\n");
  EXPECT_TRUE(vexa::test::process_runs(program));

  // The engine ends on the request: the wait ends the child and its program.
  vexa::settings::set_bool(kQuit, true);
  EXPECT_EQ(run_ok("import \"main\" for H\nSys.print(H.p.wait_(20))\nSys.print(H.p.exited())\n"
                   "Sys.print(H.p.exit_code())\n",
                   next_module()),
            "true\ntrue\n143\n");
  // The request is forgotten again, for the tests that follow.
  vexa::runtime::signals::install();
  vexa::runtime::signals::uninstall();
  ASSERT_EQ(vexa::runtime::signals::end_pending(), 0);
  EXPECT_TRUE(vexa::test::process_ends(program));
}

}  // namespace

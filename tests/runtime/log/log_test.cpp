/*
 * Checks the process-wide logger: its sinks, start-up rotation, fallback places for the file,
 * levels and debugger output. The Log fixture gives each test an empty working folder because the
 * logger opens `.log.txt` there; setup() creates the logger and captures what it prints, and
 * TearDown shuts it down before the folder is deleted. The tests compare what reached the console,
 * the file and the in-memory history. The LogDebugger tests use no fixture and check tracer
 * detection, first from status text and then with a real child process.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vexa.log.h"
#include "vexa.log.sinks.h"
#include "vexa.settings.h"
#include "vexa.types.h"
#include "vx/memory.h"
#include "tests/support/temp_folder.h"

namespace vl = vexa::log;
namespace rt = vexa::runtime;

namespace {

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, so comparing with "" does not show that
// the file exists.
std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Each test runs in a fresh temporary working folder with no logger set up.
class Log : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = vexa::test::temp_template("vexa-log");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // With a null buffer getcwd allocates the result, as glibc does, so it is copied and freed
    // here.
    char* old = ::getcwd(nullptr, 0);
    previous_cwd = old;
    std::free(old);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    // An unset variable and an empty one are kept apart, and the value is copied because a later
    // setenv may invalidate the pointer.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    had_xdg = xdg != nullptr;
    if (xdg) previous_xdg = xdg;
  }
  void TearDown() override {
    // The callback goes first, since its user pointer may refer to a local of the test that has
    // just ended. The working folder is left before it is deleted.
    vl::set_callback(nullptr, nullptr);
    rt::shutdown_log();
    if (had_xdg) ::setenv("XDG_DATA_HOME", previous_xdg.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(::chdir(previous_cwd.c_str()), 0);
    std::system(("rm -rf '" + root + "'").c_str());
  }

  // Sets the logger up and returns what set-up printed.
  std::string setup(const char* cmdline = "\"vexa\"", bool debugger = false) {
    testing::internal::CaptureStdout();
    rt::setup_log(cmdline, debugger);
    return testing::internal::GetCapturedStdout();
  }

  template <typename Sink>
  int count_sinks() {
    int n = 0;
    for (auto& s : spdlog::default_logger()->sinks()) n += dynamic_cast<Sink*>(s.get()) != nullptr;
    return n;
  }

  std::string root;
  std::string previous_cwd;
  std::string previous_xdg;
  bool had_xdg = false;
};

TEST_F(Log, MessagesAreWrittenAsGivenToEverySink) {
  const std::string printed = setup();
  EXPECT_EQ(printed, "vexa / log / `.log.txt`\n");

  auto& sinks = spdlog::default_logger()->sinks();
  ASSERT_EQ(sinks.size(), 4u);  // console, ring, callback, file
  EXPECT_NE(dynamic_cast<spdlog::sinks::stdout_color_sink_mt*>(sinks[0].get()), nullptr);
  EXPECT_EQ(sinks[1], rt::log_ring);
  EXPECT_EQ(sinks[2], rt::log_callback);
  EXPECT_NE(dynamic_cast<rt::LogFileSink*>(sinks[3].get()), nullptr);
  EXPECT_EQ(spdlog::default_logger()->name(), "vexa");

  testing::internal::CaptureStdout();
  // Nothing is appended to a message: this one and the next form one line on the console and in
  // the file, yet the history keeps them as two entries.
  vl::info("vexa / test / no line end");
  vl::info(" {} + {}\n", 1, 2);
  vl::warn("{{}} stays\n");
  vl::debug("hidden at info\n");
  vl::flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vexa / test / no line end 1 + 2\n{} stays\n");
  EXPECT_EQ(get(".log.txt"), "vexa / test / no line end 1 + 2\n{} stays\n");
  EXPECT_EQ(vl::history(), (std::vector<std::string>{"vexa / test / no line end", " 1 + 2\n", "{} stays\n"}));
}

// Each line is in the file once it is logged: a process that then ends
// without any flush (a signal's default action, _exit, SIGKILL) leaves every
// line in it. The child is not allowed to flush or shut the logger down.
TEST_F(Log, ThePreviousLinesAreInTheFileHoweverTheProcessEnds) {
  struct Case {
    const char* name;
    void (*end)();
  };
  const Case cases[] = {
      {"SIGTERM's default action", [] {
         // Whatever the test program was started with (an ignored or a
         // blocked SIGTERM would not end the process).
         ::signal(SIGTERM, SIG_DFL);
         sigset_t term;
         sigemptyset(&term);
         sigaddset(&term, SIGTERM);
         ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
         ::raise(SIGTERM);
       }},
      {"SIGKILL", [] { ::raise(SIGKILL); }},
      {"_exit", [] { ::_exit(3); }},
  };
  // Removing the old file first means that the content read later belongs to this child alone and
  // that no rotation takes place. Flushing before the fork keeps the parent's buffered output from
  // being written twice.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(".log.txt");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);
      rt::setup_log("\"vexa\"", false);
      for (int i = 0; i < 300; ++i) vl::info("line {} of a run that ends abruptly\n", i);
      vl::warn("the last line\n");
      // None of the three ways runs exit handlers or destructors, so lines still held in a
      // user-space buffer would be lost.
      c.end();
      ::_exit(99);
    }
    int status = 0;
    // Waiting for the child's end makes sure the file is final before its lines are counted: 300
    // numbered ones plus the last.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string file = get(".log.txt");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 301) << file.size();
    EXPECT_EQ(file.rfind("line 0 of a run that ends abruptly\n", 0), 0u);
    EXPECT_NE(file.find("line 299 of a run that ends abruptly\nthe last line\n"), std::string::npos);
  }
}

// The log file is not handed to child processes.
TEST_F(Log, TheFileStaysOutOfChildProcesses) {
  setup();
  int file_fd = -1;
  // 0 to 2 are the standard streams. Descriptors that are not open make readlink fail and are
  // passed over.
  for (int fd = 3; fd < 1024 && file_fd < 0; ++fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    // "/.log.txt" is 9 characters. Without the size test, a target of 8 characters would wrap
    // size() - 9 around to npos, which equals a failed rfind, and match by mistake.
    if (std::string(target).size() >= 9 && std::string(target).rfind("/.log.txt") == std::string(target).size() - 9)
      file_fd = fd;
  }
  ASSERT_GE(file_fd, 0);
  EXPECT_NE(::fcntl(file_fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(Log, BeforeSetupAndAfterShutdownMessagesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  vl::info("early {}\n", 1);
  vl::debug("not shown\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "early 1\n");

  setup();
  vl::info("during\n");
  rt::shutdown_log();
  testing::internal::CaptureStdout();
  vl::info("late\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "late\n");
  EXPECT_EQ(get(".log.txt"), "during\n");
}

TEST_F(Log, RotatesANonEmptyLogAtStartKeepingThree) {
  // Each file moves up one number and the old number 3 is overwritten: "three" is gone after the
  // first start.
  put(".log.txt", "current");
  put(".log.1.txt", "one");
  put(".log.2.txt", "two");
  put(".log.3.txt", "three");
  setup();
  vl::info("new run\n");
  vl::flush();
  EXPECT_EQ(get(".log.txt"), "new run\n");
  EXPECT_EQ(get(".log.1.txt"), "current");
  EXPECT_EQ(get(".log.2.txt"), "one");
  EXPECT_EQ(get(".log.3.txt"), "two");
  EXPECT_FALSE(exists(".log.4.txt"));

  // Only older files that exist move up.
  rt::shutdown_log();
  // With number 2 missing, number 3 has nothing to replace it and keeps "two", while 1 becomes 2
  // and the current log becomes 1.
  std::remove(".log.2.txt");
  setup();
  vl::flush();
  EXPECT_EQ(get(".log.txt"), "");
  EXPECT_EQ(get(".log.1.txt"), "new run\n");
  EXPECT_EQ(get(".log.2.txt"), "current");
  EXPECT_EQ(get(".log.3.txt"), "two");
}

TEST_F(Log, AnEmptyLogIsAppendedToWithoutRotation) {
  put(".log.txt", "");
  setup();
  vl::info("a\n");
  rt::shutdown_log();
  EXPECT_FALSE(exists(".log.1.txt"));
  EXPECT_EQ(get(".log.txt"), "a\n");
}

TEST_F(Log, AFailedRenameKeepsTheOldLogAndAppends) {
  put(".log.txt", "keep me\n");
  put(".log.2.txt", "two");
  ::mkdir(".log.3.txt", 0755);  // a folder with contents cannot be replaced by a file
  put(".log.3.txt/inside", "x");
  // The failure at the highest number stops the whole shift, so the current log stays in place and
  // the new run is added to its end.
  const std::string printed = setup();
  EXPECT_NE(printed.find("rotating_file_sink: failed renaming .log.2.txt to .log.3.txt"), std::string::npos) << printed;
  EXPECT_EQ(get(".log.2.txt"), "two");
  vl::info("more\n");
  vl::flush();
  EXPECT_EQ(get(".log.txt"), "keep me\nmore\n");
}

TEST_F(Log, FallsBackToThePreferencesFolder) {
  // Two ways the working folder's log cannot be opened: a folder in its place,
  // and a working folder where nothing can be created (not even by root).
  const std::string prefs_log = root + "/xdg/divedidaro/vexa/.log.txt";
  for (const bool unwritable_cwd : {false, true}) {
    SCOPED_TRACE(unwritable_cwd ? "working folder /proc" : "folder in the way");
    // Removes the first round's log; otherwise the second round would find a non-empty file there
    // and rotate it.
    std::remove(prefs_log.c_str());
    if (unwritable_cwd) {
      ASSERT_EQ(::chdir("/proc"), 0);
    } else {
      ::mkdir(".log.txt", 0755);
    }
    ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    const std::string printed = setup();
    EXPECT_NE(printed.find("vexa / log / failed to write cwd, attempt prefs...\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("vexa / log / prefs log path ... trying `" + prefs_log + "`\n"), std::string::npos);
    EXPECT_NE(printed.find("vexa / log / `" + prefs_log + "`\n"), std::string::npos);
    vl::info("to prefs\n");
    vl::flush();
    EXPECT_EQ(get(prefs_log), "to prefs\n");
    rt::shutdown_log();
    ASSERT_EQ(::chdir(root.c_str()), 0);
  }
}

TEST_F(Log, WithoutAnyWritablePlaceTheOtherSinksStillWork) {
  ::mkdir(".log.txt", 0755);
  ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
  ::system("mkdir -p xdg/divedidaro/vexa/.log.txt");
  // Folders now stand in place of both log files, so only the console, ring and callback sinks
  // remain.
  const std::string printed = setup();
  EXPECT_NE(printed.find("vexa / log / prefs log path failed too...\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("vexa / log / not logging to file :(\n"), std::string::npos);
  EXPECT_EQ(spdlog::default_logger()->sinks().size(), 3u);
  vl::info("still kept\n");
  EXPECT_EQ(vl::history(), std::vector<std::string>{"still kept\n"});
}

TEST_F(Log, LevelsByName) {
  struct Case { const char* name; vl::Level level; };
  const Case cases[] = {
      {"trace", vl::Level::trace}, {"debug", vl::Level::debug}, {"info", vl::Level::info},
      {"warning", vl::Level::warn}, {"warn", vl::Level::warn},  {"error", vl::Level::err},
      {"err", vl::Level::err},      {"critical", vl::Level::critical}, {"off", vl::Level::off},
      {"WARN", vl::Level::off},     {"verbose", vl::Level::off}, {nullptr, vl::Level::off},
  };
  // Names are matched exactly, in lower case, and both unknown names and null map to off.
  // set_log_level therefore has to tell an unknown name from a real "off", as checked further
  // down.
  for (const auto& c : cases) EXPECT_EQ(vl::level_from_name(c.name), c.level) << (c.name ? c.name : "null");

  setup();
  testing::internal::CaptureStdout();
  rt::set_log_level("warn");
  vl::debug("d\n");
  vl::info("i\n");
  vl::warn("w\n");
  vl::error("e\n");
  vl::critical("c\n");
  testing::internal::GetCapturedStdout();
  // The change is announced at info before it takes effect.
  EXPECT_EQ(vl::history(), (std::vector<std::string>{"vexa / runtime / setting log level `warn`\n", "w\n", "e\n", "c\n"}));
  EXPECT_FALSE(vl::enabled(vl::Level::info));
  EXPECT_TRUE(vl::enabled(vl::Level::warn));

  // A name that is not a level warns with the accepted names and keeps the
  // default level; it never turns logging off.
  for (const char* name : {"TRACE", "nonsense", ""}) {
    // Starting from warn makes the return to info visible; without it the level might merely have
    // been left alone.
    rt::set_log_level("warn");
    testing::internal::CaptureStdout();
    rt::set_log_level(name);
    vl::info("still here\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vl::level(), vl::Level::info) << name;
    EXPECT_NE(out.find("vexa / runtime / unknown log level `" + std::string(name) + "`"), std::string::npos) << out;
    EXPECT_NE(out.find("accepted: trace, debug, info, warning, warn, error, err, critical, off"), std::string::npos)
        << out;
    EXPECT_EQ(vl::history().back(), "still here\n") << name;
  }

  rt::set_log_level("off");  // only "off" silences every sink
  vl::critical("gone\n");
  EXPECT_EQ(vl::history().back(), "vexa / runtime / setting log level `off`\n");
  EXPECT_FALSE(vl::enabled(vl::Level::critical));
}

TEST_F(Log, LevelFromTheSettingsStore) {
  setup();
  // The allocator is started here only if nothing else has done so, and only then shut down again,
  // after the settings store has been destroyed.
  const bool own_memory = !vx::memory::initialized();
  if (own_memory) vx::memory::init(1 << 20);
  vexa::settings::init();
  const vexa::ID32 key = vexa::hash32("engine.runtime.log");
  struct Case { int kind; const char* text; vl::Level want; };
  const Case cases[] = {
      {0, nullptr, vl::Level::info},    // missing
      {1, "err", vl::Level::err},
      {2, nullptr, vl::Level::info},    // a number is not a level name
      {1, "debug", vl::Level::debug},
  };
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    // Forgetting first keeps one case's value from reaching the next. The number case follows
    // "err", so its info shows a real return to the default.
    vexa::settings::forget(key);
    if (c.kind == 1) vexa::settings::set_string(key, c.text);
    if (c.kind == 2) vexa::settings::set_number(key, 3);
    rt::apply_log_level();
    EXPECT_EQ(vl::level(), c.want);
  }
  testing::internal::GetCapturedStdout();
  vexa::settings::destroy();
  if (own_memory) vx::memory::shutdown();
}

TEST_F(Log, CallbackSinkReceivesFormattedMessages) {
  struct Seen {
    std::vector<std::string> texts;
  } seen;
  // The hook captures nothing so that it fits a plain function pointer; its state comes in through
  // user. The text is copied, as the view need not outlive the call.
  auto hook = [](void* user, std::string_view text) {
    static_cast<Seen*>(user)->texts.emplace_back(text);
    // Logging from inside the hook must neither deadlock nor loop.
    vl::info("from hook\n");
  };
  vl::set_callback(hook, &seen);  // installed before set-up: kept
  setup();
  testing::internal::CaptureStdout();
  vl::info("one {}\n", 1);
  vl::debug("filtered\n");
  vl::set_callback(nullptr, nullptr);
  vl::info("after\n");
  testing::internal::GetCapturedStdout();
  // The hook's own message went to the history but was not handed back to the hook, and "after"
  // was logged once the callback had been removed.
  EXPECT_EQ(seen.texts, std::vector<std::string>{"one 1\n"});
  EXPECT_EQ(vl::history(), (std::vector<std::string>{"one 1\n", "from hook\n", "after\n"}));
}

TEST_F(Log, SinksTakeMessagesFromManyThreads) {
  // Static, because the callback captures nothing and gets a null user pointer; atomic, because
  // four threads log at once. The reset covers a repeated run in the same process.
  static std::atomic<int> calls{0};
  calls = 0;
  setup();
  vl::set_callback([](void*, std::string_view) { calls++; }, nullptr);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) vl::info("worker {} item {}\n", t, i);
    });
  for (auto& th : threads) th.join();
  vl::flush();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls.load(), 400);
  // 4 threads of 100 messages fit in the ring's 1024 entries, so nothing is dropped.
  EXPECT_EQ(vl::history().size(), 400u);
  std::string file = get(".log.txt");
  EXPECT_EQ(static_cast<int>(std::count(file.begin(), file.end(), '\n')), 400);
}

}  // namespace

// A value that counts how often it is formatted.
struct Counted {
  static inline int formatted = 0;
};
// The specialisation belongs to the fmt namespace, hence the unnamed namespace closes before it
// and reopens after it. It ignores the value and writes the running count, taking its parsing from
// the int formatter.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted&, fmt::format_context& ctx) const { return fmt::format_to(ctx.out(), "{}", ++Counted::formatted); }
};

namespace {

TEST_F(Log, MessagesBelowTheLevelAreNotFormatted) {
  setup();
  testing::internal::CaptureStdout();
  Counted::formatted = 0;
  vl::debug("value {}\n", Counted{});
  vl::trace("value {}\n", Counted{});
  EXPECT_EQ(Counted::formatted, 0);
  vl::info("value {}\n", Counted{});
  // One formatting serves all four sinks.
  EXPECT_EQ(Counted::formatted, 1);
  rt::set_log_level("trace");
  vl::trace("value {}\n", Counted{});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Counted::formatted, 2);
  EXPECT_EQ(vl::history().back(), "value 2\n");
}

TEST_F(Log, RingBufferKeepsTheLast1024) {
  setup();
  testing::internal::CaptureStdout();
  // 1030 messages into 1024 entries drop the first 6, m0 to m5.
  for (int i = 0; i < 1030; ++i) vl::info("m{}\n", i);
  testing::internal::GetCapturedStdout();
  const auto all = vl::history();
  ASSERT_EQ(all.size(), 1024u);
  EXPECT_EQ(all.front(), "m6\n");
  EXPECT_EQ(all.back(), "m1029\n");
  EXPECT_EQ(vl::history(2), (std::vector<std::string>{"m1028\n", "m1029\n"}));
}

TEST_F(Log, DebuggerSinkOnlyWithADebuggerAndWithoutTheFlag) {
  struct Case { const char* cmdline; bool debugger; int want; };
  const Case cases[] = {
      {"\"vexa\" \"-x\"", true, 1},
      {"\"vexa\" \"--no-log-msvc\"", true, 0},
      {"\"vexa\" \"a--no-log-msvcb\"", true, 0},  // a plain substring search
      {"\"vexa\"", false, 0},
      {nullptr, true, 1},
  };
  for (const auto& c : cases) {
    setup(c.cmdline, c.debugger);
    EXPECT_EQ(count_sinks<rt::LogDebuggerSink>(), c.want) << (c.cmdline ? c.cmdline : "null");
    rt::shutdown_log();
  }
  setup("\"vexa\"", true);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  vl::info("to the debugger\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to the debugger\n");
}

// The field must start its line: NotTracerPid in the third text does not count. 0 means no tracer.
TEST(LogDebugger, TracerPidFromStatus) {
  EXPECT_EQ(rt::tracer_pid_from_status("Name:\tx\nTracerPid:\t0\nUid:\t0\n"), 0);
  EXPECT_EQ(rt::tracer_pid_from_status("Name:\tx\nTracerPid:\t4321\n"), 4321);
  EXPECT_EQ(rt::tracer_pid_from_status("Name:\tNotTracerPid:\t9\n"), 0);
  EXPECT_EQ(rt::tracer_pid_from_status(""), 0);
}

TEST(LogDebugger, SeesARealTracer) {
  EXPECT_FALSE(rt::debugger_attached());
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  // The two pipes keep the processes in step: the child attaches to this process and reports with
  // one byte, then waits until the parent has looked and answers with a byte of its own.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // PTRACE_SEIZE attaches without stopping the parent; PTRACE_ATTACH would halt it, and it must
    // go on running to do the check.
    char ok = ::ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0 ? 1 : 0;
    (void)!::write(to_parent[1], &ok, 1);
    char done;
    (void)!::read(to_child[0], &done, 1);
    if (ok) ::ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(to_parent[0], &ok, 1), 1);
  // Sampled while the child is still waiting, and judged only after the child and the pipes are
  // cleaned up, so that a failure or a skip leaves neither behind.
  const bool attached = ok ? rt::debugger_attached() : false;
  (void)!::write(to_child[1], &ok, 1);
  // Once the child has been waited for, its tracing is over, so the last check must see no tracer.
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
  if (!ok) GTEST_SKIP() << "this system does not allow attaching a tracer";
  EXPECT_TRUE(attached);
  EXPECT_FALSE(rt::debugger_attached());
}

}  // namespace

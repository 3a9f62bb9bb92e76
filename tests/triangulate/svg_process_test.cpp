// The drawing process behind SVG images: one process draws every drawing and
// is started again only after a drawing it had to stop or lost, it holds no
// descriptor of the engine's but its channel and the shared memory, and a
// drawing's time bound counts its own processor time, so an honest drawing
// is drawn while every core it may use is busy. The signals a terminal sends
// to the engine's process group do not reach it, and it is reaped as soon as
// it ends.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shapes/vexa.svg.h"
#include "tests/support/signal_counter.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace {

namespace svg = vexa::shapes::svg;

// The processes this one has forked that call themselves "vexa.svg".
std::vector<int> drawing_children() {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ..."
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == getpid() && line.substr(open + 1, close - open - 1) == "vexa.svg") out.push_back(std::stoi(name));
  }
  return out;
}

const char* kRedSquare =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10' fill='#ff0000'/></svg>";

// Draws `text` at size x size; true when it was drawn red in the middle.
bool drawn_red(const std::string& text, u32 size, double seconds = svg::kMaxDrawSeconds) {
  std::vector<u8> px((size_t)size * size * 4, 0xAB);
  std::vector<std::string> reports;
  const svg::Rendered r = svg::render_text(text, 96.0f, px.data(), size, size, reports, seconds);
  const u8* mid = px.data() + ((size_t)(size / 2) * size + size / 2) * 4;
  return r == svg::Rendered::drawn && mid[0] == 255 && mid[1] == 0 && mid[3] == 255;
}

// Filter chains that draw for minutes at 1024 x 1024.
std::string slow_drawing() {
  std::string chain, in = "SourceGraphic";
  for (int i = 0; i < 20; ++i) {
    const std::string out = "s" + std::to_string(i);
    chain += i % 2 == 0 ? "<feGaussianBlur in='" + in + "' stdDeviation='30' result='" + out + "'/>"
                        : "<feMorphology in='" + in + "' operator='dilate' radius='40' result='" + out + "'/>";
    in = out;
  }
  return "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><filter id='f' x='-1' y='-1' "
         "width='3' height='3' primitiveUnits='userSpaceOnUse'>" +
         chain + "</filter><rect x='10' y='10' width='80' height='80' fill='#ff0000' filter='url(#f)'/></svg>";
}

TEST(SvgDrawProcess, IsKeptBetweenDrawingsAndStartedAgainAfterAStopOrALoss) {
  svg::end_drawing_process();
  ASSERT_TRUE(drawn_red(kRedSquare, 16));
  const std::vector<int> first = drawing_children();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], svg::drawing_process());
  for (u32 size : {8u, 64u, 33u, 200u}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(drawn_red(kRedSquare, size));
    EXPECT_EQ(drawing_children(), first);
  }

  // A drawing stopped after its time takes its process with it; the next
  // drawing starts another.
  std::vector<u8> px((size_t)1024 * 1024 * 4, 0xAB);
  std::vector<std::string> reports;
  EXPECT_EQ(svg::render_text(slow_drawing(), 96.0f, px.data(), 1024, 1024, reports, 0.25), svg::Rendered::stopped);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), (long)px.size());
  EXPECT_TRUE(drawing_children().empty());
  EXPECT_EQ(svg::drawing_process(), 0);
  EXPECT_TRUE(drawn_red(kRedSquare, 16));
  const std::vector<int> second = drawing_children();
  ASSERT_EQ(second.size(), 1u);

  // A drawing process lost between drawings is replaced too.
  ASSERT_EQ(kill(second[0], SIGKILL), 0);
  EXPECT_TRUE(drawn_red(kRedSquare, 16));
  const std::vector<int> third = drawing_children();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0], svg::drawing_process());
  EXPECT_NE(third[0], second[0]);
  svg::end_drawing_process();
  EXPECT_TRUE(drawing_children().empty());
}

TEST(SvgDrawProcess, HoldsOnlyItsChannelAndSharedMemory) {
  vexa::test::TempFolder folder("svg-process");
  // Descriptors of the engine's that a fork would hand on: a file, a pipe.
  const std::string path = (folder.path() / "held").string();
  FILE* held = std::fopen(path.c_str(), "w");
  ASSERT_NE(held, nullptr);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);

  svg::end_drawing_process();
  ASSERT_TRUE(drawn_red(kRedSquare, 16));
  const int pid = svg::drawing_process();
  ASSERT_GT(pid, 0);
  std::vector<std::pair<int, std::string>> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
    open.emplace_back(std::stoi(entry.path().filename().string()), n > 0 ? std::string(target, (size_t)n) : "");
  }
  std::sort(open.begin(), open.end());
  ASSERT_EQ(open.size(), 5u);
  for (int fd = 0; fd < 3; ++fd) {
    EXPECT_EQ(open[fd].first, fd);
    EXPECT_EQ(open[fd].second, "/dev/null");
  }
  EXPECT_EQ(open[3].first, 3);
  EXPECT_EQ(open[3].second.rfind("socket:", 0), 0u) << open[3].second;
  EXPECT_EQ(open[4].first, 4);
  EXPECT_EQ(open[4].second.rfind("/memfd:vexa.svg", 0), 0u) << open[4].second;

  svg::end_drawing_process();
  std::fclose(held);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// Blurs that take about a quarter of a second of processor time at 512 x 512
// (a quarter of a drawing's bound), over a red square that stays red in the
// middle. The drawing process of a sanitized build allocates through the
// sanitizer, which makes each blur about three times as costly, and the test
// command runs the sanitized tests beside each other on every core: it draws
// one, so that the drawing stays well below the bound there too.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEXA_TEST_SANITIZED 1
#endif
#ifdef VEXA_TEST_SANITIZED
constexpr int kHonestBlurs = 1;
#else
constexpr int kHonestBlurs = 6;
#endif

std::string busy_honest_drawing() {
  std::string blurs;
  for (int i = 0; i < kHonestBlurs; ++i)
    blurs += "<feGaussianBlur in='SourceGraphic' stdDeviation='" + std::to_string(8 + i) + "' result='b" +
             std::to_string(i) + "'/>";
  return "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><filter id='f'>" + blurs +
         "<feMerge><feMergeNode in='SourceGraphic'/></feMerge></filter>"
         "<rect width='100' height='100' fill='#ff0000' filter='url(#f)'/></svg>";
}

TEST(SvgDrawProcess, HonestDrawingsAreDrawnWhileEveryCoreIsBusy) {
  // This process and its drawing process on one core, with four threads
  // spinning on the same core.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int core = 0;
  while (core < CPU_SETSIZE && !CPU_ISSET(core, &before)) ++core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  svg::end_drawing_process();
  std::atomic<bool> stop{false};
  std::atomic<int> spinning{0};
  std::vector<std::thread> spinners;
  for (int i = 0; i < 4; ++i)
    spinners.emplace_back([&] {
      spinning.fetch_add(1);
      volatile u64 n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
  // The drawing process is forked once every spinner is past its start: a
  // thread still starting may hold the sanitizer's allocator lock, which a
  // child forked then would wait for for good.
  const bool all_spinning = vexa::test::wait_until([&] { return spinning.load() == 4; });

  const std::string text = busy_honest_drawing();
  int drawn = 0;
  if (all_spinning)
    for (int i = 0; i < 2; ++i) drawn += drawn_red(text, 512) ? 1 : 0;

  stop = true;
  for (std::thread& t : spinners) t.join();
  svg::end_drawing_process();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_TRUE(all_spinning);
  EXPECT_EQ(drawn, 2);
}

// Waits until this process has no drawing process, dead or alive; answers
// whether it came to that within the tests' wait bound.
bool no_drawing_children() {
  return vexa::test::wait_until([] { return drawing_children().empty(); });
}

// What the engine stand-in below found, as its exit code.
enum Step : int {
  kAllWell = 0,
  kFirstDrawingFailed = 10,
  kDrawingAfterTheSignalsFailed,
  kLostToTheGroupsSignals,
  kDrawingDuringTheSignalsFailed,
  kLostDuringTheSignals,
  kSignalsNotTaken,
  kNotInAGroupOfItsOwn,
};

// An engine that goes on when asked to end (as with `quit = false`), in a
// process group of its own standing for a terminal's foreground group: it
// draws, sends the group what a terminal sends, and draws again, also while
// Ctrl-C is pressed again and again during a drawing.
[[noreturn]] void engine_taking_the_terminals_signals() {
  if (setpgid(0, 0) != 0) _exit(100);
  // (No core file from a drawing process that Ctrl-\ would end.)
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const int signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP};
  std::vector<std::unique_ptr<vexa::test::SignalCounter>> counters;
  for (int sig : signals) counters.push_back(std::make_unique<vexa::test::SignalCounter>(sig));
  // Counted whatever mask the test program was started with.
  sigset_t taken;
  sigemptyset(&taken);
  for (int sig : signals) sigaddset(&taken, sig);
  sigprocmask(SIG_UNBLOCK, &taken, nullptr);
  if (!drawn_red(kRedSquare, 16)) _exit(kFirstDrawingFailed);
  const int drawer = svg::drawing_process();

  for (int sig : signals) kill(0, sig);
  usleep(100000);
  if (!drawn_red(kRedSquare, 16)) _exit(kDrawingAfterTheSignalsFailed);
  if (svg::drawing_process() != drawer) _exit(kLostToTheGroupsSignals);

  std::atomic<bool> done{false};
  std::thread presser([&] {
    while (!done.load()) {
      kill(0, SIGINT);
      usleep(5000);
    }
  });
  const bool drawn = drawn_red(busy_honest_drawing(), 256);
  done = true;
  presser.join();
  if (!drawn) _exit(kDrawingDuringTheSignalsFailed);
  if (svg::drawing_process() != drawer) _exit(kLostDuringTheSignals);
  for (auto& c : counters)
    if (c->count() == 0) _exit(kSignalsNotTaken);
  if (getpgid(drawer) != drawer) _exit(kNotInAGroupOfItsOwn);
  svg::end_drawing_process();
  _exit(kAllWell);
}

TEST(SvgDrawProcess, TheTerminalsSignalsReachOnlyTheEngine) {
  svg::end_drawing_process();
  const pid_t engine = fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) engine_taking_the_terminals_signals();
  int status = 0;
  ASSERT_EQ(waitpid(engine, &status, 0), engine);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kAllWell);
}

TEST(SvgDrawProcess, IsReapedAsSoonAsItEnds) {
  svg::end_drawing_process();
  // Ended from outside between drawings (as it ends by itself when idle),
  // in each way it may end.
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    ASSERT_TRUE(drawn_red(kRedSquare, 16));
    const int pid = svg::drawing_process();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, sig), 0);
    // Nothing is drawn meanwhile: the engine's own thread must reap it.
    EXPECT_TRUE(no_drawing_children());
    EXPECT_TRUE(drawn_red(kRedSquare, 16));
    EXPECT_NE(svg::drawing_process(), pid);
  }
  // Stopped drawings and the engine's own end of it leave nothing either.
  std::vector<u8> px((size_t)1024 * 1024 * 4, 0xAB);
  std::vector<std::string> reports;
  EXPECT_EQ(svg::render_text(slow_drawing(), 96.0f, px.data(), 1024, 1024, reports, 0.1), svg::Rendered::stopped);
  EXPECT_TRUE(drawing_children().empty());
  ASSERT_TRUE(drawn_red(kRedSquare, 16));
  svg::end_drawing_process();
  EXPECT_TRUE(drawing_children().empty());
}

}  // namespace

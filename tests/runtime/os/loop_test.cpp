/*
 * Drives the runtime's libuv loop through the tick sections, starts detached programs on it, and
 * checks the ranges that the task scheduler logs while it starts. The fixture builds names and
 * ticks before each test and takes the loop down before them. The tests create the loop
 * themselves, so a spawn without a loop can be tried first. The warm-up test needs none of this:
 * it works in a folder of its own and reads the log history.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <uv.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tasks.h"
#include "vexa.runtime.tick.h"

namespace fs = std::filesystem;

namespace {

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa::names::init();
    vexa::runtime::init_ticks();
  }
  void TearDown() override {
    vexa::runtime::destroy_uv();
    vexa::runtime::destroy_ticks();
    vexa::names::destroy();
  }
};

TEST_F(Loop, PollTickRunsReadyCallbacksInSectionInternal) {
  ASSERT_TRUE(vexa::runtime::init_uv());
  ASSERT_NE(vexa::runtime::uv_loop(), nullptr);
  EXPECT_TRUE(vexa::runtime::init_uv());  // a second call keeps the loop
  auto* internal = vexa::runtime::find_section(vexa::runtime::section::internal);
  ASSERT_NE(internal, nullptr);
  // Still one entry after two init_uv calls: a second registration would poll the loop twice per
  // tick.
  EXPECT_EQ(internal->on->size, 1u);

  // A timer that is due and one that is not due for a long while: the poll
  // runs the first and never waits for the second (a loop run that waited
  // would return only once the second had fired).
  uv_timer_t timer, later;
  uv_timer_init(vexa::runtime::uv_loop(), &timer);
  uv_timer_init(vexa::runtime::uv_loop(), &later);
  int fired = 0, later_fired = 0;
  timer.data = &fired;
  later.data = &later_fired;
  const auto count = [](uv_timer_t* t) { ++*static_cast<int*>(t->data); };
  uv_timer_start(&timer, count, 0, 0);
  uv_timer_start(&later, count, std::chrono::milliseconds(vexa::test::kWaitBound).count(), 0);
  vexa::runtime::run_sections(1.0 / 60.0);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(later_fired, 0);
  uv_close(reinterpret_cast<uv_handle_t*>(&timer), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&later), nullptr);
  // uv_close only asks for the close, and libuv finishes it in a later loop run. Both handles live
  // on this stack frame, so that run must come before the test returns.
  vexa::runtime::poll_uv();
}

TEST_F(Loop, DetachedSpawnStartsTheProgramOrReportsWhy) {
  char error[128] = "";
  const char* argv0[] = {"x", nullptr};
  EXPECT_FALSE(vexa::runtime::spawn_detached("/bin/true", argv0, error, sizeof error));  // no loop yet
  EXPECT_STRNE(error, "");

  ASSERT_TRUE(vexa::runtime::init_uv());
  const fs::path marker = fs::temp_directory_path() / ("vexa-detached-" + std::to_string(::getpid()));
  fs::remove(marker);
  const std::string script = "echo ran > '" + marker.string() + "'";
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  ASSERT_TRUE(vexa::runtime::spawn_detached("/bin/sh", argv, error, sizeof error)) << error;
  // Nothing here waits for the detached shell to exit, so the marker file is the sign that it ran.
  // The loop is polled between looks.
  EXPECT_TRUE(vexa::test::wait_until([&] {
    vexa::runtime::poll_uv();
    return fs::exists(marker);
  }));
  fs::remove(marker);

  const char* missing[] = {"vexa-no-such-program", nullptr};
  EXPECT_FALSE(vexa::runtime::spawn_detached("vexa-no-such-program", missing, error, sizeof error));
  EXPECT_STRNE(error, "");
}

TEST(TasksWarmUp, LogsPiecesCoveringThe32ItemsOnce) {
  const fs::path previous = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("vexa-warmup-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  vexa::runtime::setup_log("\"test\"");
  // The warm-up lines are debug lines: shown only when the level lets them through.
  vexa::log::set_level(vexa::log::Level::debug);
  vexa::runtime::init_tasks();
  // A copy, taken while the logger still runs, so the checks can follow the shutdown.
  const std::vector<std::string> lines = vexa::log::history();
  vexa::runtime::destroy_tasks();
  vexa::runtime::shutdown_log();
  fs::current_path(previous);
  fs::remove_all(dir);

  std::vector<int> hits(32, 0);
  int pieces = 0;
  const std::regex line("start (\\d+) end (\\d+) thread (\\d+)\n");
  for (const std::string& l : lines) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    ++pieces;
    const int start = std::stoi(m[1]), end = std::stoi(m[2]);
    // An ASSERT, because a larger end would write past the 32 counters. The end is exclusive:
    // pieces 0-16 and 16-32 give each item one hit, a gap would leave 0 and an overlap 2.
    ASSERT_LE(end, 32);
    for (int i = start; i < end; ++i) hits[i]++;
  }
  EXPECT_GE(pieces, 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(hits[i], 1) << "item " << i;
}

}  // namespace

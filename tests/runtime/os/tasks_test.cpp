/*
 * Checks that parallel_for hands out each index of a range exactly once, with a running scheduler,
 * from inside another parallel loop, and with no scheduler at all. Most tests pass count_piece a
 * Coverage, whose atomic counters the pieces raise from their threads and which expect_each_once
 * reads after the call has returned. The last test counts the threads of a separate process before
 * and after each pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "vexa.runtime.tasks.h"

namespace {

struct Coverage {
  std::unique_ptr<std::atomic<uint32_t>[]> hits;
  uint32_t size = 0;
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> bad_thread{0};
  explicit Coverage(uint32_t n) : hits(new std::atomic<uint32_t>[n]), size(n) {
    // Before C++20 a default-constructed atomic holds no defined value, so each counter is set
    // before any piece raises it.
    for (uint32_t i = 0; i < n; ++i) hits[i] = 0;
  }
};

void count_piece(uint32_t start, uint32_t end, uint32_t thread, void* data) {
  auto* c = static_cast<Coverage*>(data);
  c->calls++;
  if (thread >= vexa::runtime::tasks_thread_count()) c->bad_thread++;
  for (uint32_t i = start; i < end; ++i) c->hits[i]++;
}

// Threads of this process now.
size_t thread_count() {
  size_t n = 0;
  // Linux lists one directory per thread of the process here.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// The ASSERT leaves only this helper, at the first wrong item; the calling test goes on.
void expect_each_once(const Coverage& c) {
  for (uint32_t i = 0; i < c.size; ++i) ASSERT_EQ(c.hits[i].load(), 1u) << "item " << i;
}

class Tasks : public ::testing::Test {
 protected:
  void SetUp() override { vexa::runtime::init_tasks(); }
  void TearDown() override { vexa::runtime::destroy_tasks(); }
};

TEST_F(Tasks, ParallelForCoversTheWholeRangeOnce) {
  ASSERT_TRUE(vexa::runtime::tasks_running());
  EXPECT_GE(vexa::runtime::tasks_thread_count(), 1u);
  for (uint32_t n : {1u, 2u, 7u, 32u, 1000u, 100000u}) {
    Coverage c(n);
    vexa::runtime::parallel_for(count_piece, n, &c);
    expect_each_once(c);
    EXPECT_GE(c.calls.load(), 1u);
    EXPECT_EQ(c.bad_thread.load(), 0u);
  }
}

TEST_F(Tasks, SetSizeOfOneRunsOnePiece) {
  struct Seen {
    // 99 is neither expected result, so a field that the callback leaves alone fails the checks.
    uint32_t start = 99, end = 99, calls = 0;
  } seen;
  vexa::runtime::parallel_for(
      [](uint32_t s, uint32_t e, uint32_t, void* d) {
        auto* p = static_cast<Seen*>(d);
        p->start = s, p->end = e, p->calls++;
      },
      1, &seen);
  EXPECT_EQ(seen.calls, 1u);
  EXPECT_EQ(seen.start, 0u);
  EXPECT_EQ(seen.end, 1u);
}

TEST_F(Tasks, NestedParallelLoopsComplete) {
  constexpr uint32_t kOuter = 24, kInner = 500;
  std::vector<std::unique_ptr<Coverage>> inner;
  // Held by pointer because the atomics make Coverage neither copyable nor movable, which a
  // growing vector would need.
  for (uint32_t i = 0; i < kOuter; ++i) inner.emplace_back(new Coverage(kInner));
  vexa::runtime::parallel_for(
      [](uint32_t start, uint32_t end, uint32_t, void* d) {
        auto& all = *static_cast<std::vector<std::unique_ptr<Coverage>>*>(d);
        // Each inner loop starts inside a running outer piece and must finish even when the other
        // threads are busy with outer pieces too.
        for (uint32_t i = start; i < end; ++i) vexa::runtime::parallel_for(count_piece, kInner, all[i].get());
      },
      kOuter, &inner);
  for (auto& c : inner) expect_each_once(*c);
}

TEST_F(Tasks, EmptyOrMissingWorkIsHarmless) {
  Coverage c(1);
  vexa::runtime::parallel_for(count_piece, 0, &c);
  EXPECT_EQ(c.calls.load(), 0u);
  vexa::runtime::parallel_for(nullptr, 10, nullptr);  // logged, ignored
}

TEST(TasksWithoutScheduler, ParallelForStillRuns) {
  ASSERT_FALSE(vexa::runtime::tasks_running());
  Coverage c(64);
  vexa::runtime::parallel_for(count_piece, 64, &c);
  expect_each_once(c);
}

// No worker thread outlives the scheduler, or a call made without it: threads
// left running into the process's exit race its exit handlers. Checked in a
// fresh process of its own, where no other test has started threads.
void pool_round_trips() {
  // The baseline is taken before the first init_tasks; each later check must come back to exactly
  // this number.
  const size_t before = thread_count();
  int failures = 0;
  auto check = [&](const char* what) {
    const size_t now = thread_count();
    if (now != before) {
      std::fprintf(stderr, "%s: %zu threads, %zu before\n", what, now, before);
      ++failures;
    }
  };
  for (int round = 0; round < 2; ++round) {
    vexa::runtime::init_tasks();
    Coverage c(1000);
    vexa::runtime::parallel_for(count_piece, 1000, &c);
    vexa::runtime::destroy_tasks();
    check(round == 0 ? "after the first scheduler" : "after the second scheduler");
  }
  Coverage c(1000);
  vexa::runtime::parallel_for(count_piece, 1000, &c);
  check("after a call without the scheduler");
  // _Exit skips exit handlers and static destructors, so the status reports the thread counts
  // alone.
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(TasksWithoutScheduler, NoWorkerThreadOutlivesItsPool) {
  // This style runs the test binary again for the child instead of only forking, so the child does
  // not inherit the state of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(pool_round_trips(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

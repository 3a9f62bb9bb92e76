/*
 * Checks the path queries for the running program and for loaded libraries against what the kernel
 * and the dynamic loader report, then checks that threads start under the name they were given.
 * The path functions return the full length even when the buffer is too small, so a caller can ask
 * first and allocate afterwards.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/vexa.os.h"
#include "tests/support/wait.h"

TEST(ExecutablePath, MatchesTheKernelsAnswer) {
  char expected[PATH_MAX];
  ASSERT_NE(::realpath("/proc/self/exe", expected), nullptr);

  // The length leaves out the terminator, which is why the buffer below is one byte larger.
  const int needed = vexa::io::executable_path(nullptr, 0);
  EXPECT_EQ(needed, static_cast<int>(std::strlen(expected)));

  // Too small: the length comes back and nothing is written.
  char small[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(vexa::io::executable_path(small, sizeof small), needed);
  EXPECT_EQ(small[0], '#');

  std::string buffer(needed + 1, '\0');
  // Receives the index of the last slash, so the file name begins one past it.
  int folder = -1;
  EXPECT_EQ(vexa::io::executable_path(buffer.data(), needed + 1, &folder), needed);
  EXPECT_STREQ(buffer.c_str(), expected);
  ASSERT_GT(folder, 0);
  EXPECT_EQ(buffer[folder], '/');
  EXPECT_STREQ(buffer.c_str() + folder + 1, "test_io");

  char* path = vexa::io::process_path();
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, expected);
  EXPECT_EQ(std::strchr(path, '\\'), nullptr);
  std::free(path);
}

TEST(ExecutablePath, OfALoadedLibrary) {
  // A null name gives the handle of the main program, so its path must be as long as the
  // executable's.
  void* self = ::dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  char buffer[PATH_MAX];
  EXPECT_EQ(vexa::io::module_path(self, buffer, sizeof buffer), vexa::io::executable_path(nullptr, 0));
  ::dlclose(self);

  void* libm = ::dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(libm, nullptr);
  const int n = vexa::io::module_path(libm, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(buffer[0], '/');
  // Only part of the name is compared, because the folder and the exact file name differ between
  // systems.
  EXPECT_NE(std::string(buffer).find("libm"), std::string::npos);
  ::dlclose(libm);
}

namespace {
struct Probe {
  std::atomic<int> runs{0};
  char name[32] = {};
};
void probe(void* arg) {
  auto* p = static_cast<Probe*>(arg);
  ::pthread_getname_np(::pthread_self(), p->name, sizeof p->name);
  p->runs++;
}
}  // namespace

TEST(NamedThreads, RunWithTheirNames) {
  struct Case { const char* name; std::int64_t stack; const char* shown; };
  const Case cases[] = {
      {"vexa.http", -1, "vexa.http"},
      {"a.very.long.thread.name", 1 << 20, "a.very.long.thr"},  // 15 bytes kept
      {nullptr, 0, "test_io"},                                 // unnamed: the process's name
  };
  for (const auto& c : cases) {
    Probe p;
    vx::thread::Handle t = vx::thread::create(probe, &p, c.name, c.stack);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(vx::thread::join(t));
    // The join has finished the thread by now, so the plain `name` array can be read without a
    // lock.
    EXPECT_EQ(p.runs.load(), 1);
    EXPECT_STREQ(p.name, c.shown);
  }
  EXPECT_EQ(vx::thread::create(nullptr, nullptr, "x", -1), nullptr);
}

TEST(NamedThreads, DetachedThreadsRunOn) {
  // Static, because a detached thread is not joined and could otherwise write to it after the test
  // has returned.
  static std::atomic<int> done{0};
  vx::thread::Handle t = vx::thread::create([](void*) { done = 1; }, nullptr, "detached", -1);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(vx::thread::detach(t));
  EXPECT_TRUE(vexa::test::wait_until([] { return done.load() == 1; }, std::chrono::milliseconds(1)));
}

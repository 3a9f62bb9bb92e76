#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vexa.crash.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<fs::path> records_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".crash") out.push_back(e.path());
  return out;
}

bool wait_for(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A temporary start folder holding a stub crash reporter that leaves a marker
// file in the folder it was started from. The name is fixed per test, so the
// death-test child (which runs SetUp again) works in the same folder.
class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd = fs::current_path();
    dir = fs::temp_directory_path() /
          ("vexa-crash-" + std::to_string(::getuid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / ".crash");
    std::ofstream(dir / ".crash" / "crash_reporter") << "#!/bin/sh\necho \"$0\" > reporter.tmp && mv reporter.tmp reporter-ran\n";
    fs::permissions(dir / ".crash" / "crash_reporter", fs::perms(0755));
  }
  void TearDown() override {
    fs::current_path(old_cwd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path old_cwd, dir;
};

using CrashDeathTest = Crash;

}  // namespace

struct CrashCase {
  int expected_signal;
  void (*crash)();
};

class CrashSignalDeathTest : public Crash, public ::testing::WithParamInterface<CrashCase> {};

// One crash per test: a death-test child runs the test body again up to its
// own death statement.
TEST_P(CrashSignalDeathTest, LeavesARecordAndStartsTheReporter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CrashCase c = GetParam();
  const std::string folder = dir.string();
  EXPECT_EXIT(
      {
        if (::chdir(folder.c_str()) != 0) std::_Exit(99);
        vexa::crash::init();
        c.crash();
      },
      ::testing::KilledBySignal(c.expected_signal), "");

  auto records = records_in(dir / ".crash" / "db" / "pending");
  ASSERT_EQ(records.size(), 1u);
  const std::string text = read_text(records[0]);
  EXPECT_NE(text.find("reason: signal\nsignal: " + std::to_string(c.expected_signal) + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("backtrace:"), std::string::npos);
  ASSERT_TRUE(wait_for(dir / "reporter-ran")) << "the crash reporter was not started";
  EXPECT_EQ(read_text(dir / "reporter-ran"), ".crash/crash_reporter\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignalDeathTest,
                         ::testing::Values(CrashCase{SIGSEGV, [] { raise(SIGSEGV); }},
                                           CrashCase{SIGSEGV, [] { *reinterpret_cast<volatile int*>(16) = 1; }},
                                           CrashCase{SIGABRT, [] { std::abort(); }},
                                           CrashCase{SIGBUS, [] { raise(SIGBUS); }},
                                           CrashCase{SIGFPE, [] { raise(SIGFPE); }}));

TEST_F(CrashDeathTest, SetUpPrintsItsLinesAndTheRecordKeepsTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::ofstream(dir / ".log.txt") << "vexa / Engine / path is `x`\nlast words\n";
  const std::string folder = dir.string();
  EXPECT_EXIT(
      {
        if (::chdir(folder.c_str()) != 0) std::_Exit(99);
        vexa::crash::init();
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  auto records = records_in(dir / ".crash" / "db" / "pending");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(read_text(records[0].string() + ".log"), "vexa / Engine / path is `x`\nlast words\n");
}

TEST_F(Crash, SetUpLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = dir.string();
  // Set-up installs process-wide handlers, so it runs in a child of its own.
  EXPECT_EXIT(
      {
        if (::chdir(folder.c_str()) != 0) std::_Exit(99);
        std::fflush(stdout);
        ::dup2(2, 1);  // the death-test matcher reads standard error
        bool ok = vexa::crash::init();
        std::fflush(stdout);
        std::_Exit(ok && vexa::crash::initialized() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "vexa / crash / initializing crashpad\n"
      "vexa / crash / initializing crashpad database and uploads\n"
      "vexa / crash / initialized crashpad = yes\n");
  EXPECT_TRUE(fs::is_directory(dir / ".crash" / "db" / "pending"));
}

TEST_F(Crash, ExitCodeZeroReportsNothing) {
  fs::current_path(dir);
  ::testing::internal::CaptureStdout();
  vexa::crash::report_exit_code(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists(dir / ".crash" / "db"));
}

TEST_F(Crash, NonZeroExitCodeIsReported) {
  fs::current_path(dir);
  ::testing::internal::CaptureStdout();
  vexa::crash::report_exit_code(3);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("vexa / crash / non zero exit code, reporting 3\n"), std::string::npos) << printed;
  auto records = records_in(dir / ".crash" / "db" / "pending");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(read_text(records[0]).find("reason: exit code\nexit code: 3\n"), std::string::npos);
  EXPECT_TRUE(wait_for(dir / "reporter-ran"));
}

TEST_F(Crash, ReportPendingWithoutDatabasePrintsOnlyTheFailure) {
  fs::remove_all(dir / ".crash");
  fs::current_path(dir);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(vexa::crash::report_pending(), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "vexa / crash / failed to initialize crashpad database and uploads\n");
}

TEST_F(Crash, ReportPendingCountsRecordsOfTheHandlerDatabase) {
  fs::create_directories(dir / ".crash" / "db" / "pending");
  std::ofstream(dir / ".crash" / "db" / "pending" / "1-1-0.crash") << "vexa crash record\n";
  std::ofstream(dir / ".crash" / "db" / "pending" / "1-1-1.crash") << "vexa crash record\n";
  std::ofstream(dir / ".crash" / "db" / "pending" / "1-1-1.crash.log") << "log\n";
  fs::current_path(dir);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(vexa::crash::report_pending(), 2);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "vexa / crash / initializing crashpad database and trying uploads\n"
            "vexa / crash / found 2 crashes not uploaded\n");
  // Nothing is uploaded without an endpoint and a token.
  EXPECT_EQ(records_in(dir / ".crash" / "db" / "pending").size(), 2u);
}

/*
 * Drives crash reporting from both sides: child processes are made to die, and the parent then
 * inspects the record under `.crash/db/pending`, the log copy beside it and the marker left by a
 * stub reporter. The `vexa::crash` calls find their files through the working folder, so a test
 * moves into its temporary folder before making them. Set-up of the handler happens in children,
 * while exit codes and pending records are handled in the test process with its standard output
 * captured. The upload tests add a local HTTP server, whose handler shares one struct with the
 * test under a mutex.
 */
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

#include <httplib.h>

#include <mutex>

#include "support/wait.h"
#include "vexa.crash.h"
#include "vexa.settings.h"
#include "vexa.types.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that comparisons see the exact bytes. A file that can't be opened gives an
// empty string, so it shows up as a failed comparison in the caller.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The `error_code` form turns a missing folder into an empty list instead of an exception.
// `extension()` looks at the last dot only, so `1-1-1.crash.log` has the extension `.log` and
// isn't counted. The order of the result is unspecified: callers take element 0 only after
// asserting that there is exactly one.
std::vector<fs::path> records_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".crash") out.push_back(e.path());
  return out;
}

// The reporter is a process of its own and may write its marker after the crashed child has been
// reaped, so a single existence check would race with it.
bool wait_for(const fs::path& p) {
  return vexa::test::wait_until([&] { return fs::exists(p); });
}

// A temporary start folder holding a stub crash reporter that leaves a marker
// file in the folder it was started from. A death-test child runs SetUp again:
// it finds the parent's folder through the environment instead of making one.
class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    // Death tests re-run this program: the crash handler is process-wide and
    // TBB threads may already exist, so the child must not be a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Saved because some tests move the whole process into `dir`, and TearDown has to leave that
    // folder before deleting it.
    old_cwd = fs::current_path();
    // The folder name contains the process id, so a child can't work out its parent's path and
    // reads it from the inherited environment. Returning here also avoids a second folder that
    // nobody would delete, as the child ends at its death statement and never reaches TearDown.
    if (::testing::internal::InDeathTestChild() && std::getenv("VEXA_CRASH_TEST_DIR")) {
      dir = std::getenv("VEXA_CRASH_TEST_DIR");
      return;
    }
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';  // parameterized tests are named "Test/N"
    // A slash left in the name would become another folder level. With process id 42, case 1 of
    // the signal test gets `vexa-crash-42-LeavesARecordAndStartsTheReporter_1`.
    dir = fs::temp_directory_path() / ("vexa-crash-" + std::to_string(::getpid()) + "-" + name);
    // Process ids are reused, and records left by an earlier run would upset the exact counts
    // below.
    fs::remove_all(dir);
    fs::create_directories(dir / ".crash");
    // The script writes to a temporary name and renames it, so `reporter-ran` is complete as soon
    // as it exists; the tests wait for existence and then read it at once. The unnamed stream
    // closes at the end of this statement, before the script can be run.
    std::ofstream(dir / ".crash" / "crash_reporter") << "#!/bin/sh\necho \"$0\" > reporter.tmp && mv reporter.tmp reporter-ran\n";
    fs::permissions(dir / ".crash" / "crash_reporter", fs::perms(0755));
    ::setenv("VEXA_CRASH_TEST_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    fs::current_path(old_cwd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path old_cwd, dir;
};

using CrashDeathTest = Crash;

// `crash` is a plain function pointer, so only lambdas without captures fit. It must not return: a
// child that outlives its death statement fails the test.
struct CrashCase {
  int expected_signal;
  void (*crash)();
};

// GoogleTest runs suites whose names end in `DeathTest` before the others, which is why this name
// and the `CrashDeathTest` alias keep that ending.
class CrashSignalDeathTest : public Crash, public ::testing::WithParamInterface<CrashCase> {};

// One crash per test: a death-test child runs the test body again up to its
// own death statement.
TEST_P(CrashSignalDeathTest, LeavesARecordAndStartsTheReporter) {
  const CrashCase c = GetParam();
  const std::string folder = dir.string();
  // A failed `chdir` exits with 99, which `KilledBySignal` rejects, so a broken set-up can't pass
  // for the crash. The matcher looks at how the process ended, so the handler has to let the
  // original signal kill it and not exit by itself. The empty pattern accepts whatever the child
  // printed.
  EXPECT_EXIT(
      {
        if (::chdir(folder.c_str()) != 0) std::_Exit(99);
        vexa::crash::init();
        c.crash();
      },
      ::testing::KilledBySignal(c.expected_signal), "");

  auto records = records_in(dir / ".crash" / "db" / "pending");
  // Exactly one record: neither a second pass through the handler nor the re-run of the test body
  // may add another.
  ASSERT_EQ(records.size(), 1u);
  const std::string text = read_text(records[0]);
  // The closing newline makes the number match as a whole; without it, signal 1 would also match a
  // record that says 11.
  EXPECT_NE(text.find("reason: signal\nsignal: " + std::to_string(c.expected_signal) + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("backtrace:"), std::string::npos);
  ASSERT_TRUE(wait_for(dir / "reporter-ran")) << "the crash reporter was not started";
  // The stub echoes `$0`, the path it was started by, so this also checks that the reporter is run
  // by a path relative to the working folder.
  EXPECT_EQ(read_text(dir / "reporter-ran"), ".crash/crash_reporter\n");
}

// The second SIGSEGV case writes to address 16, which is normally unmapped, to get a real memory
// fault beside the raised one. `std::abort` likewise takes the C library's own route to SIGABRT,
// not a bare `raise`.
INSTANTIATE_TEST_SUITE_P(Signals, CrashSignalDeathTest,
                         ::testing::Values(CrashCase{SIGSEGV, [] { raise(SIGSEGV); }},
                                           CrashCase{SIGSEGV, [] { *reinterpret_cast<volatile int*>(16) = 1; }},
                                           CrashCase{SIGABRT, [] { std::abort(); }},
                                           CrashCase{SIGBUS, [] { raise(SIGBUS); }},
                                           CrashCase{SIGFPE, [] { raise(SIGFPE); }}));

TEST_F(CrashDeathTest, SetUpPrintsItsLinesAndTheRecordKeepsTheLog) {
  // The child runs this line again before it crashes. Opening truncates the file, so the log still
  // holds these two lines once; appending would double them.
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
  // The log copy is named after its record with `.log` added, and must equal the log byte for
  // byte.
  EXPECT_EQ(read_text(records[0].string() + ".log"), "vexa / Engine / path is `x`\nlast words\n");
}

TEST_F(CrashDeathTest, DatabaseFollowsTheStartFolderAndTheReporterTheLaterWorkingFolder) {
  // Start-up sets up crash reporting in the folder it was started from, then
  // moves to the executable's folder.
  const fs::path app = dir / "app";
  fs::create_directories(app / ".crash");
  // The child repeats this copy in the same folder, where the parent's copy already exists;
  // without `overwrite_existing` it would throw there and never reach the crash.
  fs::copy_file(dir / ".crash" / "crash_reporter", app / ".crash" / "crash_reporter",
                fs::copy_options::overwrite_existing);
  const std::string start = dir.string(), later = app.string();
  // Codes 99 and 98 tell the two folder changes apart. The closing `$` allows nothing after the
  // "locating" line, so a reporter that starts properly adds no line of its own.
  EXPECT_EXIT(
      {
        if (::chdir(start.c_str()) != 0) std::_Exit(99);
        ::dup2(2, 1);  // the death-test matcher reads standard error
        vexa::crash::init();
        if (::chdir(later.c_str()) != 0) std::_Exit(98);
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "initialized the crash handler = yes\nvexa / crash / locating crash reporter\n$");
  EXPECT_EQ(records_in(dir / ".crash" / "db" / "pending").size(), 1u);
  EXPECT_FALSE(fs::exists(app / ".crash" / "db"));
  ASSERT_TRUE(wait_for(app / "reporter-ran"));
  // Checked after the other marker has appeared; any earlier, a missing file would prove little.
  EXPECT_FALSE(fs::exists(dir / "reporter-ran"));
}

// The reporter is optional: without one a crash says nothing about it; one
// that is there but cannot start is named with the reason. The record is
// written either way.
TEST_F(CrashDeathTest, MissingReporterSaysNothingAndAnUnstartableOneIsReported) {
  struct Case {
    const char* name;
    bool present;  // false: no reporter; true: one without the execute permission
    const char* printed;
  };
  const Case cases[] = {
      {"missing", false, "vexa / crash / locating crash reporter\n$"},
      {"not executable", true,
       "vexa / crash / locating crash reporter\n"
       "vexa / crash / couldn't run the crash reporter Permission denied\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass rebuilds its own state. The child of the second case runs the loop from the top
    // and skips the first death statement, so it must end up with the same files as its parent,
    // and a record from the first case must not be counted in the second.
    fs::remove_all(dir / ".crash" / "db");
    if (c.present) {
      std::ofstream(dir / ".crash" / "crash_reporter") << "#!/bin/sh\n";
      // Running a file needs at least one execute bit, even for root, so mode 0644 gives
      // "Permission denied" whichever user runs the tests.
      fs::permissions(dir / ".crash" / "crash_reporter", fs::perms(0644));
    } else {
      // In the child the file is already gone; `fs::remove` then returns false and doesn't throw.
      fs::remove(dir / ".crash" / "crash_reporter");
    }
    const std::string folder = dir.string();
    EXPECT_EXIT(
        {
          if (::chdir(folder.c_str()) != 0) std::_Exit(99);
          ::dup2(2, 1);
          vexa::crash::init();
          raise(SIGABRT);
        },
        ::testing::KilledBySignal(SIGABRT), c.printed);
    EXPECT_EQ(records_in(dir / ".crash" / "db" / "pending").size(), 1u);
  }
}

TEST_F(Crash, SetUpLines) {
  // `std::_Exit` doesn't flush stdio, so the child flushes by hand: before `dup2`, to keep earlier
  // buffered text out of the matched stream, and after `init`, to get its lines into it. Exit code
  // 0 needs both a true result from `init` and `initialized()`.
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
      "vexa / crash / initializing the crash handler\n"
      "vexa / crash / initializing the crash database and uploads\n"
      "vexa / crash / initialized the crash handler = yes\n");
  // The child never crashed, so the folder must come from set-up itself and not from writing a
  // record.
  EXPECT_TRUE(fs::is_directory(dir / ".crash" / "db" / "pending"));
}

TEST_F(Crash, ExitCodeZeroReportsNothing) {
  fs::current_path(dir);
  ::testing::internal::CaptureStdout();
  vexa::crash::report_exit_code(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // A clean exit must not even create the database.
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
  // An exit code uses the same record layout as a signal, with its own reason line, and starts the
  // reporter although nothing crashed.
  EXPECT_NE(read_text(records[0]).find("reason: exit code\nexit code: 3\n"), std::string::npos);
  EXPECT_TRUE(wait_for(dir / "reporter-ran"));
}

// A non-zero exit without a reporter writes the record and prints no line
// about starting one.
TEST_F(Crash, NonZeroExitCodeWithoutAReporterSaysNothingOfIt) {
  fs::remove(dir / ".crash" / "crash_reporter");
  fs::current_path(dir);
  ::testing::internal::CaptureStdout();
  vexa::crash::report_exit_code(1);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("vexa / crash / non zero exit code, reporting 1\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("couldn't run the crash reporter"), std::string::npos) << printed;
  EXPECT_EQ(records_in(dir / ".crash" / "db" / "pending").size(), 1u);
}

TEST_F(Crash, ReportPendingWithoutDatabasePrintsOnlyTheFailure) {
  fs::remove_all(dir / ".crash");
  fs::current_path(dir);
  ::testing::internal::CaptureStdout();
  // -1 can't be mistaken for a number of records. The exact comparison below also rules out an
  // "initializing" line before the failure.
  EXPECT_EQ(vexa::crash::report_pending(), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "vexa / crash / failed to initialize the crash database and uploads\n");
}

TEST_F(Crash, ReportPendingCountsRecordsOfTheHandlerDatabase) {
  fs::create_directories(dir / ".crash" / "db" / "pending");
  std::ofstream(dir / ".crash" / "db" / "pending" / "1-1-0.crash") << "vexa crash record\n";
  std::ofstream(dir / ".crash" / "db" / "pending" / "1-1-1.crash") << "vexa crash record\n";
  // The log copy beside a record is not a crash: three files here, but a count of 2.
  std::ofstream(dir / ".crash" / "db" / "pending" / "1-1-1.crash.log") << "log\n";
  fs::current_path(dir);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(vexa::crash::report_pending(), 2);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "vexa / crash / initializing the crash database and trying uploads\n"
            "vexa / crash / found 2 crashes not uploaded\n");
  // Nothing is uploaded without an endpoint and a token.
  EXPECT_EQ(records_in(dir / ".crash" / "db" / "pending").size(), 2u);
}

TEST(CrashLog, CommandLineIsCutOutOfUploadedLogs) {
  // The arguments are 24 characters long and contain a backtick. A search for the closing backtick
  // would stop after `abc` and leave `def"` in the log; the length carries the cut to the real
  // end, so `vexa / next` on the same line survives.
  const std::string args = "\"vexa\" \"--token=abc`def\"";
  const std::string log = "vexa / Engine / path is `x`\nvexa / Engine / args `" + args + "`vexa / next\nmore\n";
  EXPECT_EQ(vexa::crash::strip_arguments(log, args.size()), "vexa / Engine / path is `x`\nvexa / next\nmore\n");
  // Length unknown: the rest of that line goes.
  EXPECT_EQ(vexa::crash::strip_arguments(log, 0), "vexa / Engine / path is `x`\nmore\n");
  // A log without an arguments line comes back unchanged, even when a length is given.
  EXPECT_EQ(vexa::crash::strip_arguments("plain\n", 5), "plain\n");
}

// Holds the fields of the latest request, while `posts` counts every one that reached the handler.
struct Received {
  int posts = 0;
  std::string path, format, token, record, record_name, log;
};

class CrashUpload : public Crash {
 protected:
  void SetUp() override {
    // The base comes first because it creates `dir`, which the paths below are built on.
    Crash::SetUp();
    vexa::settings::init();
    server.Post("/api/7/minidump", [this](const httplib::Request& req, httplib::Response& res) {
      // Runs on a server thread, hence the lock. A form field that wasn't sent reads as an empty
      // string, so it fails the later comparisons.
      std::lock_guard<std::mutex> lock(mutex);
      got.posts++;
      got.path = req.path;
      got.format = req.get_file_value("format").content;
      got.token = req.get_file_value("token").content;
      got.record = req.get_file_value("upload_file_minidump").content;
      got.record_name = req.get_file_value("upload_file_minidump").filename;
      got.log = req.get_file_value(".log.txt").content;
      res.status = 200;
    });
    // The system picks a free port, and binding before the thread starts means the number is known
    // by the time a test builds its endpoint.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    pending = dir / ".crash" / "db" / "pending";
    fs::create_directories(pending);
    // The record carries the length used to cut the command line out of its log: `"a" "b c"` is 3
    // + 1 + 5 = 9 characters.
    std::ofstream(pending / "5-5-0.crash") << "vexa crash record\nreason: signal\nsignal: 11\npid: 5\nargs length: 9\n";
    std::ofstream(pending / "5-5-0.crash.log") << "start\nvexa / Engine / args `\"a\" \"b c\"`vexa / next\n";
    fs::current_path(dir);
  }
  void TearDown() override {
    // Stopping makes the listen call return so that `join` can finish; destroying a thread that is
    // still joinable would end the program. The base goes last because it deletes the folder.
    server.stop();
    thread.join();
    vexa::settings::destroy();
    Crash::TearDown();
  }
  // A null token leaves the setting untouched, while an empty string stores an empty token; the
  // tests use both.
  void configure(const std::string& endpoint, const char* token) {
    vexa::settings::set_string(vexa::hash32(vexa::crash::kEndpointSetting), endpoint.c_str());
    if (token) vexa::settings::set_string(vexa::hash32(vexa::crash::kTokenSetting), token);
  }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  Received got;
  fs::path pending;
};

TEST_F(CrashUpload, PendingRecordsGoToTheEndpointWithTheTokenAndWithoutTheCommandLine) {
  configure("http://127.0.0.1:" + std::to_string(port) + "/api/7/minidump", "0123abcd");
  ::testing::internal::CaptureStdout();
  // The result is the number of records found, so it is 1 here although the record has been sent,
  // and also 1 where sending is refused.
  EXPECT_EQ(vexa::crash::report_pending(), 1);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("0123abcd"), std::string::npos) << "the token must never be printed";
  EXPECT_NE(printed.find("found 1 crashes not uploaded"), std::string::npos);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(got.posts, 1);
  EXPECT_EQ(got.token, "0123abcd");
  EXPECT_EQ(got.format, "minidump");
  EXPECT_EQ(got.record_name, "5-5-0.crash");
  EXPECT_NE(got.record.find("signal: 11"), std::string::npos);
  EXPECT_EQ(got.log, "start\nvexa / next\n");
  // Uploaded records leave the pending set.
  EXPECT_TRUE(records_in(pending).empty());
  // A sent record is moved to `completed`, not deleted.
  EXPECT_EQ(records_in(dir / ".crash" / "db" / "completed").size(), 1u);
}

TEST_F(CrashUpload, NothingIsSentWithoutATokenOrOverPlainHttpToAnotherHost) {
  struct Case {
    std::string endpoint;
    const char* token;
  };
  // The first two cases have a reachable endpoint but no token or an empty one; the rest have a
  // token but an unusable endpoint. Names under `.invalid` are reserved and never resolve.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/api/7/minidump", nullptr},
      {"http://127.0.0.1:" + std::to_string(port) + "/api/7/minidump", ""},
      {"", "0123abcd"},
      {"http://crash.example.invalid/api/7/minidump", "0123abcd"},
      {"not a url", "0123abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // `configure` skips a null token, so one left by another case would otherwise stay in force.
    vexa::settings::forget(vexa::hash32(vexa::crash::kTokenSetting));
    configure(c.endpoint, c.token);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vexa::crash::report_pending(), 1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(records_in(pending).size(), 1u);
  }
  std::lock_guard<std::mutex> lock(mutex);
  // The server sees only requests to its own port, so this covers the token cases; for the other
  // endpoints the evidence is the record still pending.
  EXPECT_EQ(got.posts, 0);
}

TEST_F(CrashUpload, RefusedUploadStaysPending) {
  // The server has a route for `/api/7/minidump` only and answers 404 to any other path.
  configure("http://127.0.0.1:" + std::to_string(port) + "/elsewhere", "0123abcd");  // 404
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(vexa::crash::report_pending(), 1);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("upload refused with status 404"), std::string::npos);
  EXPECT_EQ(records_in(pending).size(), 1u);
}

}  // namespace

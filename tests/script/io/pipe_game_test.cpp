// Games run by the engine executable with pipes and files around it: a write
// to a FIFO whose reader takes a few bytes and leaves fails and the game goes
// on to its own end (the system's default would end the engine on the broken
// pipe); a read of its standard input waits for a slow writer, and a signal
// still ends a game waiting there in order; writes to its own output,
// redirected to a file, go into that file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/engine_folder.h"
#include "support/game_parcel.h"
#include "tools/pack/vexa.pack.h"

namespace {

TEST(PipeGame, AWriteToAPipeWhoseReaderLeftFailsAndTheGameGoesOn) {
  // The engine starts with the test's dispositions: SIGPIPE's default, as a
  // shell gives it.
  void (*previous)(int) = ::signal(SIGPIPE, SIG_DFL);
  vexa::test::EngineFolder folder;
  const std::string fifo = (folder.dir() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string main =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() {\n"
      "    var written = IO.write(\"" + fifo + "\", \"x\" * 1000000)\n"
      "    Sys.print(\"pipe game / written %(written)\")\n"
      "    Sys.print(\"pipe game / still running\")\n"
      "    IO.shutdown(7)\n"
      "    return Game\n"
      "  }\n"
      "  static tick(delta) {}\n"
      "  static destroy() { Sys.print(\"pipe game / destroy\") }\n"
      "}\n";
  const vexa::pack::EntryParcel p = vexa::test::game_parcel(vexa::test::null_device_settings(), "main", "none",
                                                            {{"main", main}});
  ASSERT_TRUE(vexa::pack::write_file((folder.dir() / "entry.parcel").string(), vexa::pack::write_entry_parcel(p)));
  // The reader waits in its opening for the game's write, takes 10 bytes and
  // leaves.
  std::string taken;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char ten[10];
    ssize_t n;
    while (taken.size() < sizeof ten && (n = ::read(fd, ten, sizeof ten - taken.size())) > 0) taken.append(ten, (size_t)n);
    ::close(fd);
  });
  const vexa::test::EngineRun run = folder.run();
  // A reader still waiting in its opening (the game never opened the FIFO)
  // is let go.
  const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  reader.join();
  ::signal(SIGPIPE, previous);
  EXPECT_EQ(run.code, 7) << run.output;
  EXPECT_NE(run.log.find("pipe game / written false"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("its reader has gone"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("pipe game / destroy"), std::string::npos) << run.log;
  EXPECT_EQ(taken, std::string(10, 'x'));
}

// A game whose ready() reads 6 bytes of its standard input, a pipe: the
// bytes of a writer that gives them after 3 seconds arrive; a writer that
// holds the pipe and never writes keeps the game waiting until SIGTERM,
// which ends it in order (its destroy() runs) long before the grace would.
TEST(PipeGame, AReadOfStandardInputWaitsForItsWriterAndASignalStillEndsTheGame) {
  struct Case {
    const char* writer;
    int signal_after_ms;  // 0: no signal
    const char* read;     // what the game prints of its read
  };
  const Case cases[] = {{"says hello after 3 seconds", 0, "hello\n"}, {"holds the pipe and says nothing", 500, "null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    vexa::test::EngineFolder folder;
    const std::string main =
        "import \"vexa/io\" for IO, Source\n"
        "class Game {\n"
        "  static ready() {\n"
        "    Sys.print(\"stdin game / reading\")\n"
        "    Sys.print(\"stdin game / read %(Source.new(\"/dev/stdin\", \"r\").read(6))\")\n"
        "    IO.shutdown(0)\n"
        "    return Game\n"
        "  }\n"
        "  static tick(delta) {}\n"
        "  static destroy() { Sys.print(\"stdin game / destroy\") }\n"
        "}\n";
    const vexa::pack::EntryParcel p = vexa::test::game_parcel(vexa::test::null_device_settings(), "main", "none",
                                                              {{"main", main}});
    ASSERT_TRUE(vexa::pack::write_file((folder.dir() / "entry.parcel").string(), vexa::pack::write_entry_parcel(p)));
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // The engine starts with the pipe as its standard input; this process
    // keeps its own once the engine has started.
    const int saved_in = ::dup(0);
    ASSERT_GE(saved_in, 0);
    ASSERT_EQ(::dup2(pipe_ends[0], 0), 0);
    folder.on_start = [&](pid_t) {
      ::dup2(saved_in, 0);
      ::close(saved_in);
      ::close(pipe_ends[0]);
    };
    std::thread writer;
    if (c.signal_after_ms == 0) {
      writer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (::write(pipe_ends[1], "hello\n", 6) != 6) ADD_FAILURE() << "short write";
      });
    }
    folder.interrupt_signal = SIGTERM;
    folder.interrupt_when_logged = "stdin game / reading";
    const vexa::test::EngineRun run = folder.run({}, c.signal_after_ms);
    if (writer.joinable()) writer.join();
    ::close(pipe_ends[1]);
    EXPECT_NE(run.log.find(std::string("stdin game / read ") + c.read), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("stdin game / destroy"), std::string::npos) << run.log;
    if (c.signal_after_ms > 0) {
      // Ended in order by the signal, not by the grace.
      EXPECT_EQ(run.output.find("did not end within its grace"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.code, 0) << run.output;
    }
  }
}

// A game whose output is redirected to a file writes to /dev/stdout and
// /proc/self/fd/1: the bytes go into that file after what the game printed
// before, and what it prints after follows them; the file is never replaced.
TEST(PipeGame, WritesToTheGamesOwnOutputGoIntoTheFileItIsRedirectedTo) {
  vexa::test::EngineFolder folder;
  const std::string main =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() {\n"
      "    Sys.print(\"output game / before\")\n"
      "    Sys.print(\"output game / wrote %(IO.write(\"/dev/stdout\", \"through stdout\\n\"))\")\n"
      "    Sys.print(\"output game / wrote %(IO.write(\"/proc/self/fd/1\", \"through fd 1\\n\"))\")\n"
      "    Sys.print(\"output game / after\")\n"
      "    IO.shutdown(0)\n"
      "    return Game\n"
      "  }\n"
      "  static tick(delta) {}\n"
      "  static destroy() { Sys.print(\"output game / destroy\") }\n"
      "}\n";
  const vexa::pack::EntryParcel p = vexa::test::game_parcel(vexa::test::null_device_settings(), "main", "none",
                                                            {{"main", main}});
  ASSERT_TRUE(vexa::pack::write_file((folder.dir() / "entry.parcel").string(), vexa::pack::write_entry_parcel(p)));
  const vexa::test::EngineRun run = folder.run();
  EXPECT_EQ(run.code, 0) << run.output;
  // The run's standard output goes to stdout.txt.
  for (const char* line : {"output game / before", "through stdout\n", "through fd 1\n", "output game / wrote true",
                           "output game / after", "output game / destroy"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

}  // namespace

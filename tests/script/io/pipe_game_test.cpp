// A game run by the engine executable that writes to a FIFO whose reader
// takes a few bytes and leaves: the write fails and the game goes on to its
// own end, where the system's default would end the engine on the broken pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace

/*
 * Exercises the slot-based stream functions on real files and on a pipe, inside a temporary folder
 * that each Streams test creates and removes. Opening stores a stream in the caller's slot, the
 * other calls take the address of that slot, and closing sets it back to null so that it can be
 * opened again. The tests follow counts, positions and sizes through such cycles, then check how a
 * failed open and null arguments are handled.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bind/vexa.runtime.sdl.rw.h"
#include "tests/support/temp_folder.h"

namespace sdl = vexa::runtime::sdl;

namespace {
class Streams : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = vexa::test::temp_template("vexa-rw");
    // mkdtemp fills in the template in place, so tmpl holds the real path only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string root;
};

TEST_F(Streams, WriteSeekTellRead) {
  const std::string path = root + "/data.bin";
  sdl::RWSlot slot = nullptr;
  sdl::rw_open(&slot, path.c_str(), "wb");
  ASSERT_NE(slot, nullptr);
  // Two elements of 4 bytes: the result counts elements, while rw_tell counts bytes.
  EXPECT_EQ(sdl::rw_write(&slot, "abcdefgh", 4, 2), 2u);
  EXPECT_EQ(sdl::rw_tell(&slot), 8);
  EXPECT_EQ(sdl::rw_close(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(sdl::rw_close(&slot), 0);  // a second close does nothing

  sdl::rw_open(&slot, path.c_str(), "rb");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(sdl::rw_seek(&slot, 0, 2), 8);  // end: the size
  EXPECT_EQ(sdl::rw_tell(&slot), 8);
  EXPECT_EQ(sdl::rw_seek(&slot, 2, 0), 2);
  EXPECT_EQ(sdl::rw_seek(&slot, 1, 1), 3);
  char buffer[8] = {};
  EXPECT_EQ(sdl::rw_read(&slot, buffer, 2, 4), 2u);  // only whole elements: "defg"
  EXPECT_EQ(std::string(buffer, 4), "defg");
  // Only 0, 1 and 2 (start, current position, end) are valid origins.
  EXPECT_EQ(sdl::rw_seek(&slot, 0, 7), -1);
  EXPECT_EQ(sdl::rw_close(&slot), 0);

  sdl::rw_open(&slot, path.c_str(), "ab");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(sdl::rw_write(&slot, "ij", 2, 1), 1u);
  sdl::rw_close(&slot);
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "abcdefghij");
}

// The size of a file whatever the position, which it leaves where it was; a
// pipe has none.
TEST_F(Streams, SizeOfAFileAndOfAPipe) {
  const std::string path = root + "/sized.bin";
  sdl::RWSlot slot = nullptr;
  sdl::rw_open(&slot, path.c_str(), "wb");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(sdl::rw_size(&slot), 0);
  EXPECT_EQ(sdl::rw_write(&slot, "0123456789", 1, 10), 10u);
  EXPECT_EQ(sdl::rw_size(&slot), 10);
  sdl::rw_close(&slot);

  sdl::rw_open(&slot, path.c_str(), "rb");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(sdl::rw_seek(&slot, 3, 0), 3);
  EXPECT_EQ(sdl::rw_size(&slot), 10);
  EXPECT_EQ(sdl::rw_tell(&slot), 3);
  char c = 0;
  EXPECT_EQ(sdl::rw_read(&slot, &c, 1, 1), 1u);
  EXPECT_EQ(c, '3');
  sdl::rw_close(&slot);

  const std::string fifo = root + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe blocks until its other end is opened too, so the writer needs its own thread.
  std::thread writer([&] {
    if (FILE* f = std::fopen(fifo.c_str(), "wb")) {
      std::fputs("piped", f);
      std::fclose(f);
    }
  });
  sdl::rw_open(&slot, fifo.c_str(), "rb");
  // Not an ASSERT, which would return before the join below; destroying a thread that is still
  // joinable ends the program.
  EXPECT_NE(slot, nullptr);
  if (slot) {
    EXPECT_EQ(sdl::rw_size(&slot), -1);
    char buffer[16] = {};
    EXPECT_EQ(sdl::rw_read(&slot, buffer, 1, sizeof(buffer)), 5u);
    EXPECT_STREQ(buffer, "piped");
    sdl::rw_close(&slot);
  }
  writer.join();
}

TEST_F(Streams, OpeningAMissingFileLogsAndLeavesTheSlotEmpty) {
  // A non-null start value, never followed, shows that a failed open clears the slot itself.
  sdl::RWSlot slot = reinterpret_cast<sdl::RWSlot>(0x1);
  testing::internal::CaptureStdout();
  sdl::rw_open(&slot, (root + "/missing").c_str(), "rb");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(out.rfind("vexa / sdl / SDL_RWFromFile failed!\n - error = ", 0), 0u) << out;
  // Strictly longer than the bare frame, so SDL's error text cannot be empty.
  EXPECT_GT(out.size(), std::string("vexa / sdl / SDL_RWFromFile failed!\n - error = \n").size());
  EXPECT_EQ(out.back(), '\n');
}

TEST(StreamsDeathTest, MissingArgumentsStopTheProcess) {
  sdl::RWSlot slot = nullptr;
  EXPECT_DEATH(sdl::rw_open(nullptr, "x", "rb"), "dest");
  EXPECT_DEATH(sdl::rw_open(&slot, nullptr, "rb"), "file");
  EXPECT_DEATH(sdl::rw_open(&slot, "x", nullptr), "mode");
  EXPECT_DEATH(sdl::rw_close(nullptr), "src");
}

}  // namespace

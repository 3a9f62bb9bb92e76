// Whole files and file streams from scripts: IO.read and IO.write of files of
// every size class (empty, short, long, several megabytes) byte for byte,
// writes that fail, Source reads by length and position, pipes read and
// written, file contents used as map keys, folders read as no file, and
// links to folders listed by the recursive listing without being entered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/script/host/host_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace {

class IoFilesTest : public HostTest {};

// Bytes of every value, zero and those above 0x7f included.
std::string pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; i++) bytes[i] = (char)(i * 131 + i / 251);
  return bytes;
}

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The whole file, or "<absent>".
std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<absent>";
  std::string bytes;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

// IO.read gives the file's bytes unchanged, IO.write puts a String's bytes
// back unchanged, and a file read twice keys one map entry, at every size:
// around the length from which Strings are hashed on first use, and past
// the stdio buffer and the sizes a single read call usually returns.
TEST_F(IoFilesTest, ReadAndWriteKeepEveryByteAtEverySize) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const size_t sizes[] = {1, 255, 256, 4097, 70000, (3u << 20) + 7};
  for (size_t size : sizes) {
    const std::string in = folder.file("in-" + std::to_string(size));
    const std::string out = folder.file("out-" + std::to_string(size));
    const std::string bytes = pattern(size);
    ASSERT_TRUE(write_file(in, bytes));
    EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                     "var data = IO.read(\"" + in + "\")\n"
                     "Sys.print(data.bytes.count)\n"
                     "Sys.print(IO.write(\"" + out + "\", data))\n"
                     "var keys = {}\n"
                     "keys[data] = 1\n"
                     "keys[IO.read(\"" + in + "\")] = 2\n"
                     "Sys.print([keys.count, keys[IO.read(\"" + out + "\")], data == IO.read(\"" + out + "\")])\n",
                     ("size" + std::to_string(size)).c_str()),
              std::to_string(size) + "\ntrue\n[1, 2, true]\n")
        << size;
    EXPECT_TRUE(read_file(out) == bytes) << size;
  }
}

// An empty file reads as null, as a missing one does; writing an empty String
// (or null) leaves an empty file and succeeds.
TEST_F(IoFilesTest, EmptyFilesReadAsEmptyStringsAndEmptyStringsWriteEmptyFiles) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string empty = folder.file("empty");
  const std::string written = folder.file("written");
  ASSERT_TRUE(write_file(empty, ""));
  ASSERT_TRUE(write_file(written, "old contents"));
  EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                   "var show = Fn.new {|v| v is String ? \"`%(v)`\" : v }\n"
                   "Sys.print(show.call(IO.read(\"" + empty + "\")))\n"
                   "Sys.print(show.call(IO.read(\"" + folder.file("missing") + "\")))\n"
                   "Sys.print(IO.size(\"" + empty + "\"))\n"
                   "Sys.print(IO.write(\"" + written + "\", \"\"))\n"
                   "Sys.print(show.call(IO.read(\"" + written + "\")))\n"),
            "``\nnull\n0\ntrue\n``\n");
  EXPECT_EQ(read_file(written), "");
}

// A folder is no file: IO.read answers null and IO.size 0, as for a missing
// file, on the folder itself and through a link to it.
TEST_F(IoFilesTest, FoldersReadAsNoFile) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string sub = folder.file("sub");
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  ASSERT_TRUE(write_file(folder.file("sub/a.txt"), "abc"));
  std::filesystem::create_directory_symlink(sub, folder.file("link"));
  EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                   "for (path in [\"" + folder.path().string() + "\", \"" + sub + "\", \"" + folder.file("link") + "\"]) {\n"
                   "  Sys.print([IO.read(path), IO.size(path)])\n"
                   "}\n"
                   "Sys.print([IO.read(\"" + folder.file("sub/a.txt") + "\"), IO.size(\"" + folder.file("link/a.txt") + "\")])\n"),
            "[null, 0]\n[null, 0]\n[null, 0]\n[abc, 3]\n");
}

// Links to folders are listed as folders but never entered: a link back up
// the tree (`up -> ..`), to a sibling and out of the tree each appear once.
// Links to files are listed as files; a dangling link is left out.
TEST_F(IoFilesTest, ListRecursiveListsLinksToFoldersWithoutEnteringThem) {
  vexa::test::TempFolder looping, linked, outside;
  ASSERT_TRUE(looping.ok() && linked.ok() && outside.ok());
  // One tree with a link back up to its root...
  ASSERT_TRUE(std::filesystem::create_directory(looping.path() / "a"));
  ASSERT_TRUE(write_file(looping.file("a/x.txt"), "x"));
  std::filesystem::create_directory_symlink("..", looping.path() / "a" / "up");
  // ...and one with links to a sibling, out of the tree, to a file and to
  // nothing.
  ASSERT_TRUE(std::filesystem::create_directory(linked.path() / "a"));
  ASSERT_TRUE(write_file(linked.file("a/x.txt"), "x"));
  ASSERT_TRUE(write_file(linked.file("f.txt"), "f"));
  ASSERT_TRUE(write_file(outside.file("o.txt"), "o"));
  std::filesystem::create_directory_symlink("a", linked.path() / "b");
  std::filesystem::create_directory_symlink(outside.path(), linked.path() / "out");
  std::filesystem::create_symlink("f.txt", linked.path() / "lf");
  std::filesystem::create_symlink("missing", linked.path() / "dead");
  struct Tree {
    std::string root;
    const char* listed;
  };
  const Tree trees[] = {
      {looping.path().string(), "a folder\na/up folder\na/x.txt file\n"},
      {linked.path().string(), "a folder\na/x.txt file\nb folder\nout folder\nf.txt file\nlf file\n"},
  };
  for (const Tree& tree : trees) {
    const std::string out = run_ok(
        "import \"vexa/io\" for IO\n"
        "var root = \"" + tree.root + "\"\n"
        "for (node in IO.list_recursive(root)) {\n"
        "  Sys.print(\"%(node.path[root.count + 1..-1]) %(node.is_directory ? \"folder\" : \"file\")\")\n"
        "}\n",
        ("tree" + std::to_string(&tree - trees)).c_str());
    EXPECT_EQ(out.substr(0, 400), tree.listed) << tree.root;
  }
}

// The ignore lists alone say what IO.list_recursive leaves out: names
// beginning with `.` by the default `["."]`, and none of them when the
// prefixes given are others or none.
TEST_F(IoFilesTest, ListRecursiveLeavesOutWhatItsIgnoreListsName) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(std::filesystem::create_directory(dir.path() / "sub"));
  ASSERT_TRUE(std::filesystem::create_directory(dir.path() / ".dotted"));
  for (const char* name : {"a.txt", ".hidden.txt", "sub/.h2", "sub/b.txt", ".dotted/c.txt", "zzz.txt"})
    ASSERT_TRUE(write_file(dir.file(name), "x"));
  struct Case {
    const char* call;  // the arguments after the path
    const char* listed;
  };
  const Case cases[] = {
      {"", "sub sub/b.txt a.txt zzz.txt"},
      {", [], null, [\".\", \"..\"], [\".\"]", "sub sub/b.txt a.txt zzz.txt"},
      {", [], null, [\".\", \"..\"], []", ".dotted .dotted/c.txt sub sub/.h2 sub/b.txt .hidden.txt a.txt zzz.txt"},
      {", [], null, [\".\", \"..\"], [\"zzz\"]", ".dotted .dotted/c.txt sub sub/.h2 sub/b.txt .hidden.txt a.txt"},
      {", [], null, [\".hidden.txt\"], null", ".dotted .dotted/c.txt sub sub/.h2 sub/b.txt a.txt zzz.txt"},
      {", [], [\".txt\"], null, [\".d\"]", "sub sub/.h2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string root = dir.path().string();
    const std::string out = run_ok("import \"vexa/io\" for IO\n"
                                   "var root = \"" + root + "\"\n"
                                   "Sys.print(IO.list_recursive(root" + c.call +
                                       ").map {|node| node.path[root.count + 1..-1] }.join(\" \"))\n",
                                   ("ignored" + std::to_string(&c - cases)).c_str());
    EXPECT_EQ(out, std::string(c.listed) + "\n");
  }
}

// A write that fails reports false: into a folder that does not exist (also
// of an empty String, which writes no bytes; the path and the reason are
// logged), and to a device that refuses the bytes when the stream flushes
// them at its close.
TEST_F(IoFilesTest, FailedWritesReportFalse) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string missing = folder.file("missing/file");
  std::vector<std::pair<std::string, std::string>> cases = {
      {missing, ""}, {missing, "abc"}, {folder.file("ok"), "abc"}};
  struct stat st {};
  if (::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) cases.push_back({"/dev/full", "abc"});
  std::string program = "import \"vexa/io\" for IO\n";
  std::string expected;
  for (const auto& [path, content] : cases) {
    program += "Sys.print(IO.write(\"" + path + "\", \"" + content + "\"))\n";
    if (path == missing) expected += "vexa / io / `" + missing + "` cannot be written: " + std::strerror(ENOENT) + "\n";
    expected += path == folder.file("ok") ? "true\n" : "false\n";
  }
  EXPECT_EQ(run_ok(program), expected);
  EXPECT_EQ(read_file(folder.file("ok")), "abc");
  EXPECT_EQ(read_file(missing), "<absent>");
}

// A write that fails part way (here the file-size limit stands in for a full
// disk) reports false and leaves the file it was replacing as it was; a
// length past the content, or content that is not a String, writes nothing.
TEST_F(IoFilesTest, FailedWritesLeaveTheOldFileWhole) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string save = folder.file("save.vx");
  ASSERT_TRUE(write_file(save, "old contents"));
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  small.rlim_cur = 4096;
  void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string printed = run_ok("import \"vexa/io\" for IO\n"
                                     "Sys.print(IO.write(\"" + save + "\", \"x\" * 5000))\n");
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(printed, "vexa / io / `" + save + "` cannot be written: " + std::strerror(EFBIG) + "\nfalse\n");
  EXPECT_EQ(read_file(save), "old contents");
  EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                   "Sys.print(IO.write(\"" + save + "\", \"abc\", 5))\n"
                   "Sys.print(IO.write(\"" + save + "\", 12, 2))\n"
                   "Sys.print(IO.write(\"" + save + "\", \"new\"))\n",
                   "second"),
            "false\nfalse\ntrue\n");
  EXPECT_EQ(read_file(save), "new");
  // Nothing is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Writes to a pipe, which has no position, succeed, also of nothing.
TEST_F(IoFilesTest, WritesToAPipeSucceed) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string fifo = folder.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader held open from the start: the script's openings never wait,
  // and what they write waits in the pipe.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                   "Sys.print(IO.write(\"" + fifo + "\", \"piped\"))\n"
                   "Sys.print(IO.write(\"" + fifo + "\", \"\"))\n"),
            "true\ntrue\n");
  char buffer[16] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof(buffer)), 5);
  EXPECT_STREQ(buffer, "piped");
  ::close(reader);
}

// Source reads never give more than the length asked for or than is left
// after the position, and null once nothing is left.
TEST_F(IoFilesTest, SourceReadsFollowLengthAndPosition) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string file = folder.file("digits");
  ASSERT_TRUE(write_file(file, "0123456789"));
  EXPECT_EQ(run_ok("import \"vexa/io\" for IO, Source, SeekSet, SeekEnd\n"
                   "var s = Source.new(\"" + file + "\", \"rb\")\n"
                   "Sys.print(s.read(3))\n"
                   "Sys.print(s.read(100000000))\n"
                   "Sys.print(s.read(1))\n"
                   "Sys.print(s.seek(-4, SeekEnd))\n"
                   "Sys.print(s.read())\n"
                   "Sys.print(s.seek(8, SeekSet))\n"
                   "Sys.print(s.read(2))\n"
                   "Sys.print(s.seek(20, SeekSet))\n"
                   "Sys.print(s.read(5))\n"
                   "Sys.print(s.tell())\n"
                   "s.close()\n"
                   "var w = Source.new(\"" + folder.file("w") + "\", \"wb\")\n"
                   "Sys.print(w.read(4))\n"
                   "w.close()\n"),
            "012\n3456789\nnull\n6\n6789\n8\n89\n20\nnull\n20\nnull\n");
}

// A stream that has no size (a FIFO) is read up to the length asked for, as
// much as it holds, also when its writer opens it a moment after the reader
// or opens it at once and writes a moment later.
TEST_F(IoFilesTest, StreamsWithoutASizeAreReadToTheirEnd) {
  struct Case {
    const char* writer;
    int open_after_ms, write_after_ms;
  };
  const Case cases[] = {{"opens at once", 0, 0}, {"opens a moment later", 500, 0}, {"writes a moment later", 0, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    vexa::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string fifo = folder.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sent = pattern(5000);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.open_after_ms));
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      std::this_thread::sleep_for(std::chrono::milliseconds(c.write_after_ms));
      if (fd >= 0 && ::write(fd, sent.data(), sent.size()) != (ssize_t)sent.size()) ADD_FAILURE() << "short write";
      if (fd >= 0) ::close(fd);
    });
    const std::string copy = folder.file("copy");
    EXPECT_EQ(run_ok("import \"vexa/io\" for IO, Source\n"
                     "var s = Source.new(\"" + fifo + "\", \"rb\")\n"
                     "var data = s.read(100000)\n"
                     "Sys.print(data.bytes.count)\n"
                     "Sys.print(s.read(10))\n"
                     "s.close()\n"
                     "Sys.print(IO.write(\"" + copy + "\", data))\n",
                     ("stream" + std::to_string(&c - cases)).c_str()),
              "5000\nnull\ntrue\n");
    writer.join();
    EXPECT_TRUE(read_file(copy) == sent);
  }
}

// Source takes every mode C's fopen takes: "r", "w" or "a", then any of "+",
// "b", "t" and other letters, which change nothing but "+" (reading and
// writing) and "x" (the file must not exist). Each writes and reads as its
// mode says; a mode that starts otherwise opens nothing (logged).
TEST_F(IoFilesTest, SourceTakesTheModesOfCsFopen) {
  struct Case {
    const char* mode;
    const char* answer;  // [bytes written, what a read from the start gives]
    const char* file;    // the file afterwards (it held "old")
  };
  const Case cases[] = {
      {"r", "[0, old]", "old"},         {"rb", "[0, old]", "old"},        {"rt", "[0, old]", "old"},
      {"rw", "[0, old]", "old"},        {"w", "[3, null]", "new"},        {"wb", "[3, null]", "new"},
      {"wt", "[3, null]", "new"},       {"a", "[3, null]", "oldnew"},     {"ab", "[3, null]", "oldnew"},
      {"at", "[3, null]", "oldnew"},    {"r+", "[3, new]", "new"},        {"r+b", "[3, new]", "new"},
      {"rb+", "[3, new]", "new"},       {"r+t", "[3, new]", "new"},       {"w+", "[3, new]", "new"},
      {"w+t", "[3, new]", "new"},       {"wb+", "[3, new]", "new"},       {"a+", "[3, oldnew]", "oldnew"},
      {"a+t", "[3, oldnew]", "oldnew"}, {"wx", "[0, null]", "old"},       {"", "[0, null]", "old"},
      {"z", "[0, null]", "old"},        {"bw", "[0, null]", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    vexa::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string file = folder.file("save.txt");
    ASSERT_TRUE(write_file(file, "old"));
    const std::string out = run_ok("import \"vexa/io\" for IO, Source, SeekSet\n"
                                   "var s = Source.new(\"" + file + "\", \"" + c.mode + "\")\n"
                                   "var written = s.write(\"new\")\n"
                                   "s.seek(0, SeekSet)\n"
                                   "var read = s.read(10)\n"
                                   "s.close()\n"
                                   "Sys.print([written, read])\n",
                                   ("mode" + std::to_string(&c - cases)).c_str());
    // The answer is the last line; a logged reason may come before it.
    const size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(last == std::string::npos ? out : out.substr(last + 1), std::string(c.answer) + "\n") << out;
    EXPECT_EQ(read_file(file), c.file);
  }
  // A mode that is none names itself in the log.
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  EXPECT_NE(run_ok("import \"vexa/io\" for Source\n"
                   "Source.new(\"" + folder.file("x") + "\", \"z\").close()\n",
                   "badmode")
                .find("`z` is not a file mode"),
            std::string::npos);
}

// Frees a script call that waits on a FIFO for ever (an opening that waits
// for the other end, a read that waits for bytes, or a write that waits for
// room): until the script is done it opens the FIFO at both ends now and
// then and takes what waits in it, once the tests' wait bound has passed, so
// a hang becomes a wrong answer that the test reports instead of a test that
// never ends; `rescued` tells that it had to.
class FifoRescuer {
 public:
  explicit FifoRescuer(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
  ~FifoRescuer() {
    done_ = true;
    thread_.join();
  }
  bool rescued() const { return rescued_; }

 private:
  void watch() {
    if (vexa::test::wait_until([this] { return done_.load(); }, std::chrono::milliseconds(50))) return;
    while (!done_) {
      rescued_ = true;
      const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (fd >= 0) {
        char drain[65536];
        while (::read(fd, drain, sizeof drain) > 0) {
        }
        ::close(fd);
      }
    }
  }
  std::string fifo_;
  std::atomic<bool> done_{false};
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

// Calls that read or write a file whole take regular files only: a FIFO
// with no other end and a device are refused at once with an error naming
// what they are, never waited on or read as empty. IO.write still writes a
// pipe that a process reads (and a device) in place, but one that no process
// reads is refused at once.
TEST_F(IoFilesTest, WholeFileCallsRefuseWhatIsNotARegularFile) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string fifo = folder.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, kind, written;
  };
  std::vector<Case> cases = {
      {fifo, "a FIFO", "vexa / io / `" + fifo + "` is a FIFO that no process reads: nothing was written\nfalse"}};
  struct stat st {};
  if (::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode))
    cases.push_back({"/dev/null", "a character device", "true"});
  FifoRescuer rescuer(fifo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string program =
        "import \"vexa/io\" for IO\n"
        "var path = \"" + c.path + "\"\n"
        "for (call in [Fn.new { IO.read(path) }, Fn.new { IO.size(path) }, Fn.new { IO.hash_64_file(path) }]) {\n"
        "  var f = Fiber.new(call)\n"
        "  var r = f.try()\n"
        "  Sys.print(f.error == null ? \"answered %(r)\" : f.error)\n"
        "}\n"
        "Sys.print(IO.write(path, \"x\"))\n";
    EXPECT_EQ(run_ok(program, ("kinds" + std::to_string(&c - cases.data())).c_str()),
              "IO.read reads regular files only: `" + c.path + "` is " + c.kind + "\n" +
                  "IO.size measures regular files only: `" + c.path + "` is " + c.kind + "\n" +
                  "failed to read file `" + c.path + "`!\n" + c.written + "\n");
  }
  EXPECT_FALSE(rescuer.rescued());
}

// A file larger than one String read holds (2^31 - 1 bytes) is a script
// error for IO.read, never answered cut; IO.size still tells its size. A
// sparse file stands in for a large one.
TEST_F(IoFilesTest, ReadRefusesAFileLargerThanAStringReadHolds) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  struct Case {
    long long size;
    bool refused;
  };
  const Case cases[] = {{2147483648LL, true}, {3000000003LL, true}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = folder.file("sparse-" + std::to_string(c.size));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t)c.size), 0);
    ::close(fd);
    const std::string out = run_ok("import \"vexa/io\" for IO\n"
                                   "var f = Fiber.new { IO.read(\"" + path + "\") }\n"
                                   "var r = f.try()\n"
                                   "Sys.print(f.error == null ? \"read %(r.bytes.count)\" : f.error)\n"
                                   "Sys.print(IO.size(\"" + path + "\"))\n",
                                   ("large" + std::to_string(&c - cases)).c_str());
    const std::string answer =
        c.refused ? "IO.read: `" + path + "` holds " + std::to_string(c.size) +
                        " bytes, more than the 2147483647 that one String read can hold\n"
                  : "read " + std::to_string(c.size) + "\n";
    EXPECT_EQ(out, answer + std::to_string(c.size) + "\n");
  }
}

// A path or a process argument holding a zero byte would name something
// else once the system cut it there (`w/e\0f` names `w/e`): every such call
// is a script error that names the argument, and nothing is made.
TEST_F(IoFilesTest, PathsAndProcessArgumentsWithAZeroByteAreRefused) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string w = folder.file("w");
  ASSERT_TRUE(write_file(folder.file("src"), "source"));
  const std::string cut = w + "/e\\0f";
  struct Case {
    std::string call, error;
  };
  const Case cases[] = {
      {"IO.write(\"" + cut + "\", \"bytes\")", "IO.write path holds a zero byte"},
      {"IO.read(\"" + cut + "\")", "IO.exists path holds a zero byte"},
      {"IO.size(\"" + cut + "\")", "IO.size path holds a zero byte"},
      {"IO.make_directory(\"" + cut + "\")", "IO.make_directory path holds a zero byte"},
      {"IO.delete_path(\"" + w + "\\0x\")", "IO.delete_path path holds a zero byte"},
      {"IO.copy_path(\"" + folder.file("src") + "\", \"" + cut + "\", true)",
       "IO.copy_path destination holds a zero byte"},
      {"IO.hash_64_file(\"" + folder.file("src") + "\\0x\")", "IO.hash_64_file path holds a zero byte"},
      {"IO.process_exec_detached(\"true\", [\"a\\0b\"], null)", "a process argument holds a zero byte"},
      {"IO.process_exec_detached(\"tr\\0ue\", [], null)", "the program to run holds a zero byte"},
  };
  ASSERT_EQ(::mkdir(w.c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                     "var f = Fiber.new { " + c.call + " }\n"
                     "var r = f.try()\n"
                     "Sys.print(f.error == null ? \"answered %(r)\" : f.error)\n",
                     ("zero" + std::to_string(&c - cases)).c_str()),
              c.error + "\n");
  }
  // Nothing was written, made or removed under the cut names.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(w)) ++entries;
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(read_file(folder.file("src")), "source");
}

// IO.write's length is an integer: one with a fraction is refused (nothing
// written), as the message says, never taken as the integer below it.
TEST_F(IoFilesTest, WriteRefusesALengthWithAFraction) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.file("out");
  EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                   "for (length in [1.5, 0.25, 2]) {\n"
                   "  var f = Fiber.new { IO.write(\"" + path + "\", \"abc\", length) }\n"
                   "  var r = f.try()\n"
                   "  Sys.print(f.error == null ? r : f.error)\n"
                   "}\n"),
            "IO.write length expects an integer from 0 to 9007199254740992, got 1.5\n"
            "IO.write length expects an integer from 0 to 9007199254740992, got 0.25\n"
            "true\n");
  EXPECT_EQ(read_file(path), "ab");
}

// Whether thread `tid` of this process is waiting in an opening (a FIFO's
// reader waiting for a writer).
bool waits_in_open(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_openat;
}

// Sets SIGPIPE's action for the life of a scope. The engine ignores SIGPIPE
// from its start (a game test checks that); tests that write to a pipe whose
// reader leaves do the same while they run.
class SigpipeIgnored {
 public:
  SigpipeIgnored() : previous_(::signal(SIGPIPE, SIG_IGN)) {}
  ~SigpipeIgnored() { ::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

// A write to a FIFO waits for its reader for as long as the reader holds its
// end, and never ends the process: a reader that starts reading only after
// 3 seconds gets all of 50,000 lines, a reader waiting in its own opening
// gets the bytes (it is not woken to an empty pipe and sent away), and so
// does one that opens the FIFO a moment after the write began; a reader
// that takes 10 bytes of a megabyte and leaves fails the write at once.
TEST_F(IoFilesTest, WritesToAFifoWaitForTheirReader) {
  SigpipeIgnored sigpipe;
  std::string lines;
  for (int i = 0; i < 50000; ++i) lines += "a line\n";
  struct Case {
    const char* reader;
    std::string content;  // as the script makes it
    std::string expected;
    std::string printed;  // a log line before the script's false, or "" when it answers true
  };
  const Case cases[] = {
      {"takes 10 bytes and leaves", "\"x\" * 1000000", std::string(10, 'x'), "its reader has gone"},
      {"reads after 3 seconds", "\"a line\\n\" * 50000", lines, ""},
      {"waits in its opening", "\"piped\"", "piped", ""},
      {"opens a moment later", "\"late\" * 100000", std::string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    vexa::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string fifo = folder.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string which = c.reader;
    std::string received;
    std::atomic<pid_t> reader_tid{0};
    int held = -1;
    if (which == "takes 10 bytes and leaves" || which == "reads after 3 seconds")
      held = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Reads to the end: once the writer has come (bytes, or its end after
    // it came), and for a minute at most.
    auto read_all = [&](int fd) {
      char buffer[4096];
      for (int polls = 0; polls < 600; ++polls) {
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, 100);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, (size_t)n);
        else if (n == 0 && (!received.empty() || (ready.revents & POLLHUP))) break;
      }
    };
    std::thread reader([&] {
      if (which == "takes 10 bytes and leaves") {
        char ten[10];
        size_t got = 0;
        for (int polls = 0; got < sizeof ten && polls < 300; ++polls) {
          pollfd ready{held, POLLIN, 0};
          ::poll(&ready, 1, 100);
          const ssize_t n = ::read(held, ten + got, sizeof ten - got);
          if (n > 0) got += (size_t)n;
        }
        received.assign(ten, got);
        ::close(held);
      } else if (which == "reads after 3 seconds") {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        read_all(held);
        ::close(held);
      } else if (which == "waits in its opening") {
        reader_tid = (pid_t)::syscall(SYS_gettid);
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        read_all(fd);
        ::close(fd);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        read_all(fd);
        ::close(fd);
      }
    });
    if (which == "waits in its opening") {
      vexa::test::wait_until([&] { return reader_tid != 0 && waits_in_open(reader_tid); },
                             std::chrono::milliseconds(1));
    }
    std::string out;
    {
      FifoRescuer rescuer(fifo);
      out = run_ok("import \"vexa/io\" for IO\n"
                   "Sys.print(IO.write(\"" + fifo + "\", " + c.content + "))\n",
                   ("fifo" + std::to_string(&c - cases)).c_str());
      EXPECT_FALSE(rescuer.rescued());
    }
    // A reader still waiting in its opening (the write never opened the
    // FIFO) is let go.
    if (which == "waits in its opening" || which == "opens a moment later") {
      const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock >= 0) ::close(unblock);
    }
    reader.join();
    const std::string expected = which == "opens a moment later" ? [] {
      std::string late;
      for (int i = 0; i < 100000; ++i) late += "late";
      return late;
    }() : c.expected;
    if (c.printed.empty()) {
      EXPECT_EQ(out, "true\n");
      EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
    } else {
      EXPECT_NE(out.find("vexa / io / `" + fifo + "`: " + c.printed), std::string::npos) << out;
      EXPECT_TRUE(out.size() >= 6 && out.compare(out.size() - 6, 6, "false\n") == 0) << out;
      EXPECT_EQ(received, expected);
    }
  }
}

// Every call that opens a path answers on a FIFO that no process has open
// and on a device whose bytes never end: refused as what it is (false, null,
// no stream, or the read's error), at once or after a FIFO's short wait for
// its other end, never waited on or read for ever. A FIFO is not opened for
// reading and writing at once (the stream would wait for itself). The
// system's own files, whose size says 0, are read to their end.
TEST_F(IoFilesTest, CallsOnAFifoOrAnEndlessDeviceNeverWaitForEver) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string fifo = folder.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folder.file("tree")));
  ASSERT_TRUE(write_file(folder.file("tree/a.txt"), "a"));
  struct Case {
    std::string call, printed;
  };
  std::vector<Case> cases = {
      {"IO.sha256_file(\"" + fifo + "\")", "null"},
      {"IO.copy_path(\"" + fifo + "\", \"" + folder.file("copy") + "\", true)", "false"},
      {"read.call(\"" + fifo + "\", \"rb\", 10)", "null"},
      {"read.call(\"" + fifo + "\", \"r+\", 10)", "null"},
      {"write.call(\"" + fifo + "\", \"wb\")", "0"},
      {"IO.zip_extract(\"" + fifo + "\", \"" + folder.file("out") + "\")", "false"},
      {"IO.zip_path(\"" + folder.file("tree") + "\", \"" + fifo + "\", [])", "false"},
      {"IO.image_save(\"abcd\", \"" + fifo + "\", 1, 1, 4)", "false"},
      {"IO.read(\"/proc/self/status\").startsWith(\"Name:\")", "true"},
      {"IO.read(\"/proc/self/status\").contains(\"\\nPid:\")", "true"},
      {"IO.sha256_file(\"/proc/self/status\") is String", "true"},
  };
  struct stat st {};
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    if (::stat(device, &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    const std::string d = device;
    cases.push_back({"IO.sha256_file(\"" + d + "\")", "null"});
    cases.push_back({"IO.copy_path(\"" + d + "\", \"" + folder.file("copy") + "\", true)", "false"});
    cases.push_back({"IO.zip_extract(\"" + d + "\", \"" + folder.file("out") + "\")", "false"});
    cases.push_back({"read.call(\"" + d + "\", \"rb\", 3).bytes.count", "3"});
  }
  FifoRescuer rescuer(fifo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Each stream is closed before the next call, which it would otherwise
    // find at the FIFO's other end.
    const std::string out = run_ok("import \"vexa/io\" for IO, Source\n"
                                   "var read = Fn.new {|path, mode, length|\n"
                                   "  var s = Source.new(path, mode)\n"
                                   "  var r = s.read(length)\n"
                                   "  s.close()\n"
                                   "  return r\n"
                                   "}\n"
                                   "var write = Fn.new {|path, mode|\n"
                                   "  var s = Source.new(path, mode)\n"
                                   "  var r = s.write(\"x\")\n"
                                   "  s.close()\n"
                                   "  return r\n"
                                   "}\n"
                                   "Sys.print(" + c.call + ")\n",
                                   ("special" + std::to_string(&c - cases.data())).c_str());
    // The answer is the last line; a logged reason may come before it.
    const size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(last == std::string::npos ? out : out.substr(last + 1), c.printed + "\n") << out;
  }
  EXPECT_FALSE(rescuer.rescued());
  EXPECT_FALSE(std::filesystem::exists(folder.file("copy")));
  EXPECT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// IO.write through a symbolic link writes the file the link leads to and
// leaves the link a link, also when the link dangles (the file is made) or
// leads through another link; a chain that loops writes nothing (and says
// why).
TEST_F(IoFilesTest, WritesGoThroughLinksToTheFileTheyLeadTo) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const auto at = [&](const std::string& name) { return folder.file(name); };
  ASSERT_TRUE(std::filesystem::create_directory(at("sub")));
  ASSERT_TRUE(write_file(at("existing"), "old"));
  std::filesystem::create_symlink("missing", at("dangling"));
  std::filesystem::create_symlink(at("sub/absolute"), at("absolute"));
  std::filesystem::create_symlink("sub/../chained", at("first"));
  std::filesystem::create_symlink("first", at("second"));
  std::filesystem::create_symlink("existing", at("to-existing"));
  std::filesystem::create_symlink("loop-b", at("loop-a"));
  std::filesystem::create_symlink("loop-a", at("loop-b"));
  struct Case {
    std::string link, target;
    bool written;
  };
  const Case cases[] = {
      {"dangling", "missing", true},   {"absolute", "sub/absolute", true}, {"second", "chained", true},
      {"to-existing", "existing", true}, {"loop-a", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string bytes = "through " + c.link;
    EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                     "Sys.print(IO.write(\"" + at(c.link) + "\", \"" + bytes + "\"))\n",
                     ("link" + std::to_string(&c - cases)).c_str()),
              c.written ? "true\n"
                        : "vexa / io / `" + at(c.link) + "` cannot be written: " + std::strerror(ELOOP) + "\nfalse\n");
    EXPECT_TRUE(std::filesystem::is_symlink(at(c.link)));
    if (c.written) {
      EXPECT_EQ(read_file(at(c.target)), bytes);
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink(at("first")));
  // Nothing else was made beside the links.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 11u);
}

}  // namespace

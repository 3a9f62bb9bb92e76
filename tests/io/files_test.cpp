#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/vexa.io.h"
#include "vexa.runtime.signals.h"
#include "vx/memory.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace io = vexa::io;

namespace {

std::string take(char* s) {
  std::string out = s ? s : "<null>";
  std::free(s);
  return out;
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class Files : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = vexa::test::temp_template("vexa-io");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
  }
  std::string at(const std::string& rel) const { return root + "/" + rel; }

  std::vector<std::string> list(const std::string& folder, bool recurse, bool* ok = nullptr) {
    vx::MallocAllocator alloc;
    std::vector<std::string> out;
    vx::Array<io::DirEntry> entries(alloc);
    const bool r = io::list_directory(folder.c_str(), recurse, entries);
    if (ok) *ok = r;
    for (const auto& e : entries) {
      std::string line = std::string(e.path).substr(root.size() + 1);
      if (e.is_directory) line += "/";
      out.push_back(line);
    }
    return out;
  }

  std::string root;
};

TEST_F(Files, ListingIsSortedFoldersFirstWithoutDotNames) {
  put(at("b.txt"), "b");
  put(at("a.txt"), "a");
  put(at(".hidden"), "h");
  ::mkdir(at("z").c_str(), 0755);
  put(at("z/inner.tar.gz"), "i");
  put(at("z/noext"), "n");
  ::mkdir(at("z/y").c_str(), 0755);

  bool ok = false;
  EXPECT_EQ(list(root, false, &ok), (std::vector<std::string>{"z/", "a.txt", "b.txt"}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(list(root + "/", true),
            (std::vector<std::string>{"z/", "z/y/", "z/inner.tar.gz", "z/noext", "a.txt", "b.txt"}));

  vx::MallocAllocator alloc;
  {
    vx::Array<io::DirEntry> entries(alloc);
    ASSERT_TRUE(io::list_directory(at("z").c_str(), false, entries));
    ASSERT_EQ(entries.size, 3u);
    EXPECT_STREQ(entries[1].name, "inner.tar.gz");
    EXPECT_STREQ(entries[1].extension, "gz");
    EXPECT_EQ(entries[1].is_file, 1);
    EXPECT_EQ(entries[1].is_directory, 0);
    EXPECT_STREQ(entries[2].extension, "");
    EXPECT_EQ(entries[0].is_directory, 1);
  }
}

TEST_F(Files, ListingEmptyAndMissingFolders) {
  ::mkdir(at("empty").c_str(), 0755);
  bool ok = false;
  EXPECT_TRUE(list(at("empty"), true, &ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(list(at("missing"), true, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(list("", false, &ok).empty());
  EXPECT_FALSE(ok);
}

TEST_F(Files, ListingDoesNotDescendIntoLinkedFolders) {
  ::mkdir(at("d").c_str(), 0755);
  put(at("d/f"), "x");
  ASSERT_EQ(::symlink(root.c_str(), at("d/loop").c_str()), 0);  // a cycle
  EXPECT_EQ(list(at("d"), true), (std::vector<std::string>{"d/loop/", "d/f"}));
}

// A link is told from what it points to, whatever that is.
TEST(FileLinks, LinksAreToldFromTheirTargets) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_EQ(::mkdir(folder.file("d").c_str(), 0755), 0);
  std::ofstream(folder.file("f")) << "x";
  ASSERT_EQ(::symlink(folder.file("d").c_str(), folder.file("to_d").c_str()), 0);
  ASSERT_EQ(::symlink(folder.file("f").c_str(), folder.file("to_f").c_str()), 0);
  ASSERT_EQ(::symlink(folder.file("missing").c_str(), folder.file("dead").c_str()), 0);
  const struct {
    const char* name;
    bool link;
  } cases[] = {{"d", false}, {"f", false}, {"missing", false}, {"to_d", true}, {"to_f", true}, {"dead", true}};
  for (const auto& c : cases) EXPECT_EQ(io::is_link(folder.file(c.name).c_str()), c.link) << c.name;
  EXPECT_TRUE(io::is_directory(folder.file("to_d").c_str()));
  EXPECT_FALSE(io::is_link(""));
  EXPECT_FALSE(io::is_link(nullptr));
}

TEST_F(Files, ReadAndWriteWholeFiles) {
  const std::string path = at("f.bin");
  const char bytes[] = {'a', 0, 'b'};
  EXPECT_TRUE(io::write_file(path.c_str(), bytes, 3));
  std::size_t length = 0;
  char* data = io::read_file(path.c_str(), &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(data, bytes, 3), 0);
  EXPECT_EQ(data[3], '\0');
  std::free(data);

  // Replacing keeps the file's permissions and leaves no temporary behind.
  ::chmod(path.c_str(), 0600);
  EXPECT_TRUE(io::write_file(path.c_str(), "xy", 2));
  EXPECT_EQ(get(path), "xy");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(list(root, false), (std::vector<std::string>{"f.bin"}));

  // Zero bytes: an empty file and false.
  EXPECT_FALSE(io::write_file(path.c_str(), "", 0));
  ASSERT_TRUE(io::exists(path.c_str()));
  data = io::read_file(path.c_str(), &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(data[0], '\0');
  std::free(data);

  EXPECT_FALSE(io::write_file(at("no/such/folder/f").c_str(), "x", 1));
  EXPECT_EQ(io::read_file(at("missing").c_str()), nullptr);
  EXPECT_EQ(io::read_file(root.c_str()), nullptr);
}

TEST_F(Files, LoadedFilesHoldTheWholeFileSmallOnesOnTheHeapLargeOnesInPages) {
  struct Case {
    const char* name;
    std::size_t size;
    bool pages;  // whether the bytes live in a page mapping
  } cases[] = {
      {"empty", 0, false},
      {"small", 1000, false},
      {"just below", io::kLoadedFilePagesFrom - 2, false},
      {"at the size", io::kLoadedFilePagesFrom - 1, true},  // with its NUL it fills a huge page
      {"large", 5 * io::kLoadedFilePagesFrom + 12345, true},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = (char)(i * 131 + (i >> 12));
    const std::string path = at(c.name);
    ASSERT_TRUE(c.size == 0 || io::write_file(path.c_str(), bytes.data(), bytes.size(), false)) << c.name;
    if (c.size == 0) io::write_file(path.c_str(), "", 0);
    io::LoadedFile file;
    ASSERT_TRUE(io::load_file(path.c_str(), file)) << c.name;
    ASSERT_NE(file.data, nullptr) << c.name;
    EXPECT_EQ(file.size, c.size) << c.name;
    EXPECT_EQ(file.pages.data != nullptr, c.pages) << c.name;
    if (c.pages) { EXPECT_EQ((void*)file.data, (void*)file.pages.data) << c.name; }
    EXPECT_EQ(std::memcmp(file.data, bytes.data(), c.size), 0) << c.name;
    EXPECT_EQ(file.data[c.size], '\0') << c.name;
    io::unload_file(file);
    EXPECT_EQ(file.data, nullptr) << c.name;
    EXPECT_EQ(file.pages.data, nullptr) << c.name;
    io::unload_file(file);  // an empty one is ignored
  }

  // Missing files and folders load nothing and leave the result empty.
  io::LoadedFile file;
  EXPECT_FALSE(io::load_file(at("missing").c_str(), file));
  EXPECT_EQ(file.data, nullptr);
  EXPECT_FALSE(io::load_file(root.c_str(), file));
  EXPECT_EQ(file.data, nullptr);
  EXPECT_EQ(file.size, 0u);
}

TEST_F(Files, ReadOnlyFilesAreNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  put(at("ro"), "keep");
  ::chmod(at("ro").c_str(), 0444);
  put(at("src"), "new");
  EXPECT_FALSE(io::write_file(at("ro").c_str(), "new", 3));
  EXPECT_FALSE(io::copy_file(at("src").c_str(), at("ro").c_str(), true));
  EXPECT_EQ(get(at("ro")), "keep");
  EXPECT_EQ(list(root, false), (std::vector<std::string>{"ro", "src"}));
}

TEST_F(Files, WriteThroughALinkReplacesItsTarget) {
  put(at("target"), "old");
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  EXPECT_TRUE(io::write_file(at("link").c_str(), "new", 3));
  EXPECT_TRUE(is_link(at("link")));
  EXPECT_EQ(get(at("target")), "new");
}

// Whether thread `tid` of this process waits in an opening.
bool thread_waits_in_open(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_openat;
}

TEST_F(Files, SpecialFilesAreWrittenInPlaceNeverReplaced) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  std::string got;
  // The reader is in its opening before the write (a write to a FIFO that no
  // process opens for reading is refused after a short wait).
  std::atomic<pid_t> reader_tid{0};
  std::thread reader([&] {
    reader_tid = (pid_t)::syscall(SYS_gettid);
    got = get(at("pipe"));
  });
  vexa::test::wait_until([&] { return reader_tid != 0 && thread_waits_in_open(reader_tid); },
                         std::chrono::milliseconds(1));
  EXPECT_TRUE(io::write_file(at("pipe").c_str(), "through", 7));
  reader.join();
  EXPECT_EQ(got, "through");
  struct stat st;
  ASSERT_EQ(::lstat(at("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  put(at("f"), "x");
  EXPECT_FALSE(io::copy_file(at("f").c_str(), at("pipe").c_str(), true));
  ASSERT_EQ(::lstat(at("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The names in a folder, hidden ones included.
std::vector<std::string> every_name(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The names in `folder` that have the form of the engine's temporary files.
std::vector<std::string> temp_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : every_name(folder))
    if (io::is_write_temp_name(name.c_str())) names.push_back(name);
  return names;
}

// A write stopped while it writes its temporary file leaves the old file
// whole. An end that the process cannot wait for (the grace after a quit
// request running out, here raised as its alarm) removes the temporary file
// first; a process killed outright leaves it behind, under a name of its own
// that is no obstacle to the next write.
TEST_F(Files, AWriteStoppedWhileItWritesLeavesTheOldFile) {
  const std::string path = at("save.bin");
  const std::string big(64u << 20, 's');
  struct Case {
    const char* name;
    int stop;     // sent once the temporary file holds bytes
    int ends_by;  // the signal the writer ends by
    bool temp_left;
  };
  for (const Case c : {Case{"forced end", SIGALRM, SIGTERM, false}, Case{"killed", SIGKILL, SIGKILL, true}}) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : every_name(root)) ::unlink(at(name).c_str());
    put(path, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The request below asks only when SIGTERM is at its default action
      // as the engine starts, however the test program was started.
      const vexa::test::DefaultSignals start({SIGTERM, SIGALRM});
      if (c.stop == SIGALRM) {
        // A quit request that the game goes on from: its grace's alarm is
        // the engine's handler, and the alarm comes from the test.
        vexa::runtime::signals::install();
        ::raise(SIGTERM);
        vexa::runtime::signals::keep_running();
      }
      io::write_file(path.c_str(), big.data(), big.size(), false);
      ::_exit(0);
    }
    // Stopped once its temporary file holds bytes (a child that has ended
    // wrote it all: there is nothing left to see).
    bool seen = false;
    vexa::test::wait_until(
        [&] {
          for (const std::string& name : temp_names(root)) {
            struct stat st;
            if (::stat(at(name).c_str(), &st) == 0 && st.st_size > 0) seen = true;
          }
          siginfo_t info{};
          return seen || (::waitid(P_PID, (id_t)child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child);
        },
        std::chrono::milliseconds(1));
    ::kill(child, c.stop);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.ends_by);
    EXPECT_EQ(get(path), "old");
    const std::vector<std::string> left = temp_names(root);
    EXPECT_EQ(left.size(), c.temp_left ? 1u : 0u);
    EXPECT_EQ(every_name(root).size(), 1 + left.size());
    // Not flushed to disk: that would flush the leftover's bytes too.
    EXPECT_TRUE(io::write_file(path.c_str(), "new", 3, false));
    EXPECT_EQ(get(path), "new");
    EXPECT_EQ(temp_names(root), left);
  }
}

// Whatever lies under the fixed temporary name that writes once used
// (".<name>.tmp"), left by another user or held locked by another writer,
// neither stops a save nor lends the new file its mode or bytes; it stays as
// it was. Nor does a lock on the file itself make a save wait.
TEST_F(Files, WhatLiesBesideAFileNeverStopsItsSave) {
  const std::string fresh = at("fresh.txt"), path = at("new.txt"), leftover = at(".new.txt.tmp");
  ASSERT_TRUE(io::write_file(fresh.c_str(), "hello", 5));
  struct stat plain;
  ASSERT_EQ(::stat(fresh.c_str(), &plain), 0);
  struct Case {
    const char* name;
    std::function<void()> make;  // leaves something under the old name
    bool locked;                 // an exclusive lock held on `lock_path` by another descriptor
    std::string lock_path;
  };
  const Case cases[] = {
      {"a read-only file", [&] { put(leftover, std::string(100000, 'z')); ::chmod(leftover.c_str(), 0400); }, false, ""},
      {"a folder with a file in it", [&] { ::mkdir(leftover.c_str(), 0700); put(leftover + "/x", "x"); }, false, ""},
      {"a FIFO", [&] { ::mkfifo(leftover.c_str(), 0600); }, false, ""},
      {"a file another writer holds locked", [&] { put(leftover, "z"); }, true, leftover},
      {"nothing, the file itself locked", [&] { put(path, "old"); }, true, path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + path + "' '" + leftover + "'").c_str());
    c.make();
    struct stat before {};
    const bool left = ::lstat(leftover.c_str(), &before) == 0;
    int holder = -1;
    if (c.locked) {
      holder = ::open(c.lock_path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_TRUE(io::write_file(path.c_str(), "hello", 5));
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(get(path), "hello");
    struct stat made;
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, plain.st_mode & 07777);
    struct stat after {};
    EXPECT_EQ(::lstat(leftover.c_str(), &after) == 0, left);
    if (left) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
    }
    EXPECT_EQ(temp_names(root), std::vector<std::string>{});
  }
}

// A file whose name takes all the bytes a name may have is written, copied
// and read back like any other: its temporary file's name is short.
TEST_F(Files, FilesWithTheLongestNamesAreWrittenAndCopied) {
  for (const std::size_t length : {std::size_t(250), std::size_t(251), std::size_t(NAME_MAX)}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n'), copy = "c" + std::string(length - 1, 'n');
    const std::string bytes = "saved under a name of " + std::to_string(length) + " bytes";
    EXPECT_TRUE(io::write_file(at(name).c_str(), bytes.data(), bytes.size()));
    EXPECT_TRUE(io::copy_file(at(name).c_str(), at(copy).c_str(), false));
    std::size_t length_read = 0;
    for (const std::string& n : {name, copy}) {
      char* data = io::read_file(at(n).c_str(), &length_read);
      EXPECT_EQ(take(data), bytes);
    }
    EXPECT_EQ(every_name(root), (std::vector<std::string>{copy, name}));
    ::unlink(at(name).c_str());
    ::unlink(at(copy).c_str());
  }
}

// A save that fails answers false, logs the path and the reason, and leaves
// no temporary file anywhere.
TEST_F(Files, AFailedSaveLogsWhyAndLeavesNothing) {
  put(at("file"), "x");
  ::mkdir(at("folder").c_str(), 0700);
  struct Case {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"a missing folder", at("missing/save.txt"), ENOENT},
      {"a path through a file", at("file/save.txt"), ENOTDIR},
      {"a name that is a folder", at("folder"), EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    const bool saved = io::write_file(c.path.c_str(), "bytes", 5);
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(saved);
    EXPECT_NE(logged.find("vexa / io / `" + c.path + "` cannot be written: " + std::strerror(c.error) + "\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(every_name(root), (std::vector<std::string>{"file", "folder"}));
    EXPECT_EQ(every_name(at("folder")), std::vector<std::string>{});
  }
}

// Two writers of one path at once each answer true and leave the file whole,
// as one or the other wrote it, and nothing beside it.
TEST_F(Files, TwoWritersOfOnePathAtOnceLeaveItWhole) {
  const std::string path = at("shared.bin");
  const std::string a(300000, 'a'), b(200000, 'b');
  std::atomic<int> failed{0};
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 40; ++i)
      if (!io::write_file(path.c_str(), bytes.data(), bytes.size(), false)) ++failed;
  };
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  // A reader meanwhile only ever finds one whole content.
  for (int i = 0; i < 200; ++i) {
    const std::string now = get(path);
    if (!now.empty()) {
      EXPECT_TRUE(now == a || now == b) << now.size();
    }
  }
  first.join();
  second.join();
  EXPECT_EQ(failed, 0);
  const std::string last = get(path);
  EXPECT_TRUE(last == a || last == b) << last.size();
  EXPECT_EQ(every_name(root), (std::vector<std::string>{"shared.bin"}));
}

// A path that leads to one of the process's own descriptors (/proc/self/fd/N,
// /dev/fd/N, a link to one) whose file is a regular file (a shell's
// redirection of the output) is written into through that descriptor, at
// its position: what was written before stays, what is written after
// follows, and the file is never replaced.
TEST_F(Files, WritesToTheProcessesOwnDescriptorGoIntoItsFile) {
  const std::string out = at("out.txt");
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  struct stat before;
  ASSERT_EQ(::fstat(fd, &before), 0);
  const std::string number = std::to_string(fd);
  ASSERT_EQ(::symlink(("/proc/self/fd/" + number).c_str(), at("link").c_str()), 0);
  const std::string paths[] = {"/proc/self/fd/" + number, "/dev/fd/" + number, at("link")};
  std::string expected;
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    const std::string own = "own " + p + "\n", through = "through " + p + "\n";
    ASSERT_EQ(::write(fd, own.data(), own.size()), (ssize_t)own.size());
    EXPECT_EQ(io::own_descriptor(p.c_str()), fd);
    EXPECT_TRUE(io::write_file(p.c_str(), through.data(), through.size(), false));
    expected += own + through;
  }
  ASSERT_EQ(::write(fd, "after\n", 6), 6);
  ::close(fd);
  EXPECT_EQ(get(out), expected + "after\n");
  struct stat now;
  ASSERT_EQ(::stat(out.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, before.st_ino);
  EXPECT_EQ(every_name(root), (std::vector<std::string>{"link", "out.txt"}));
  EXPECT_EQ(io::own_descriptor(out.c_str()), -1);
}

TEST_F(Files, QueriesAndInvalidPaths) {
  put(at("f"), "x");
  EXPECT_TRUE(io::exists(at("f").c_str()));
  EXPECT_FALSE(io::is_directory(at("f").c_str()));
  EXPECT_TRUE(io::is_directory(root.c_str()));
  EXPECT_GT(io::modified_time(at("f").c_str()), 1600000000);
  EXPECT_EQ(io::modified_time(at("missing").c_str()), 0);
  EXPECT_FALSE(io::exists(at("missing").c_str()));
  // Not UTF-8, or empty: refused as if missing.
  const std::string bad = at("bad\xff");
  put(bad, "x");
  EXPECT_FALSE(io::exists(bad.c_str()));
  EXPECT_FALSE(io::exists(""));
  EXPECT_FALSE(io::exists(nullptr));
}

TEST_F(Files, MakeDirectoryCreatesParents) {
  const std::string deep = at("a/b/c");
  testing::internal::CaptureStdout();
  EXPECT_EQ(io::make_directory(deep.c_str(), 0755), 0);
  EXPECT_EQ(io::make_directory(deep.c_str(), 0755), 0);
  EXPECT_EQ(io::make_directory((at("t/u") + "/").c_str(), 0755), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(io::is_directory(deep.c_str()));
  EXPECT_TRUE(io::is_directory(at("t/u").c_str()));

  put(at("file"), "x");
  testing::internal::CaptureStdout();
  EXPECT_NE(io::make_directory(at("file/sub").c_str(), 0755), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("vexa / io / directory / failed to create `" + at("file/sub") + "`\n"), std::string::npos) << out;
  EXPECT_NE(out.find("vexa / io / directory /   - reason: `"), std::string::npos);
}

TEST_F(Files, DeletePath) {
  ::mkdir(at("tree").c_str(), 0755);
  ::mkdir(at("tree/sub").c_str(), 0755);
  put(at("tree/sub/f"), "x");
  put(at("tree/g"), "y");
  ::mkdir(at("outside").c_str(), 0755);
  put(at("outside/keep"), "k");
  ASSERT_EQ(::symlink(at("outside").c_str(), at("tree/link").c_str()), 0);
  EXPECT_TRUE(io::delete_path(at("tree").c_str()));
  EXPECT_FALSE(io::exists(at("tree").c_str()));
  EXPECT_EQ(get(at("outside/keep")), "k");  // the link went, not what it pointed to

  // A link given directly is removed as a link.
  ASSERT_EQ(::symlink(at("outside").c_str(), at("l2").c_str()), 0);
  EXPECT_TRUE(io::delete_path(at("l2").c_str()));
  EXPECT_EQ(get(at("outside/keep")), "k");

  // A hidden dot-file is never listed, so its folder stays.
  ::mkdir(at("h").c_str(), 0755);
  put(at("h/.dot"), "d");
  put(at("h/plain"), "p");
  EXPECT_FALSE(io::delete_path(at("h").c_str()));
  EXPECT_TRUE(io::exists(at("h/.dot").c_str()));

  EXPECT_FALSE(io::delete_path(at("missing").c_str()));
  put(at("single"), "s");
  EXPECT_TRUE(io::delete_path(at("single").c_str()));
  EXPECT_FALSE(io::exists(at("single").c_str()));
}

TEST_F(Files, CopyFileAndTrees) {
  put(at("src.txt"), "one");
  EXPECT_TRUE(io::copy_path(at("src.txt").c_str(), at("deep/er/dst.txt").c_str(), false));
  EXPECT_EQ(get(at("deep/er/dst.txt")), "one");
  put(at("src.txt"), "two");
  EXPECT_FALSE(io::copy_file(at("src.txt").c_str(), at("deep/er/dst.txt").c_str(), false));
  EXPECT_EQ(get(at("deep/er/dst.txt")), "one");
  EXPECT_TRUE(io::copy_file(at("src.txt").c_str(), at("deep/er/dst.txt").c_str(), true));
  EXPECT_EQ(get(at("deep/er/dst.txt")), "two");
  EXPECT_FALSE(io::copy_file(at("missing").c_str(), at("x").c_str(), true));
  EXPECT_FALSE(io::copy_path(at("missing").c_str(), at("x").c_str(), true));

  ::mkdir(at("secret").c_str(), 0755);
  put(at("secret/data"), "private");
  ::mkdir(at("s").c_str(), 0755);
  ::mkdir(at("s/a").c_str(), 0755);
  ::mkdir(at("s/empty").c_str(), 0755);
  put(at("s/a/f"), "f");
  put(at("s/g"), "g");
  ASSERT_EQ(::symlink(at("secret").c_str(), at("s/a/out").c_str()), 0);
  ASSERT_EQ(::symlink(at("secret/data").c_str(), at("s/fl").c_str()), 0);
  EXPECT_TRUE(io::copy_path(at("s").c_str(), at("copy/s").c_str(), false));
  EXPECT_EQ(get(at("copy/s/a/f")), "f");
  EXPECT_EQ(get(at("copy/s/g")), "g");
  EXPECT_TRUE(io::is_directory(at("copy/s/empty").c_str()));
  // Links are copied as links; nothing is read through them.
  EXPECT_TRUE(is_link(at("copy/s/a/out")));
  EXPECT_TRUE(is_link(at("copy/s/fl")));

  // An empty folder still arrives; a folder cannot be copied over a file.
  EXPECT_TRUE(io::copy_path(at("s/empty").c_str(), at("copy/e/empty").c_str(), false));
  EXPECT_TRUE(io::is_directory(at("copy/e/empty").c_str()));
  EXPECT_FALSE(io::copy_path(at("s").c_str(), at("copy/s/g").c_str(), true));
  EXPECT_EQ(get(at("copy/s/g")), "g");

  // Existing files are refused without overwrite, and the result says so.
  EXPECT_FALSE(io::copy_path(at("s").c_str(), at("copy/s").c_str(), false));
  EXPECT_TRUE(io::copy_path(at("s").c_str(), at("copy/s").c_str(), true));
}

TEST_F(Files, RenamePathMovesInOneStepAndNeverReplaces) {
  ::mkdir(at("from").c_str(), 0755);
  put(at("from/f"), "f");
  EXPECT_TRUE(io::rename_path(at("from").c_str(), at("to").c_str()));
  EXPECT_FALSE(io::exists(at("from").c_str()));
  EXPECT_EQ(get(at("to/f")), "f");

  // An existing destination stays as it is, an empty folder or a file alike.
  ::mkdir(at("other").c_str(), 0755);
  ::mkdir(at("empty").c_str(), 0755);
  put(at("file"), "keep");
  EXPECT_FALSE(io::rename_path(at("other").c_str(), at("empty").c_str()));
  EXPECT_TRUE(io::exists(at("other").c_str()));
  EXPECT_FALSE(io::rename_path(at("to/f").c_str(), at("file").c_str()));
  EXPECT_EQ(get(at("file")), "keep");
  EXPECT_EQ(get(at("to/f")), "f");

  EXPECT_FALSE(io::rename_path(at("missing").c_str(), at("x").c_str()));
  EXPECT_FALSE(io::rename_path(nullptr, at("x").c_str()));
  EXPECT_FALSE(io::rename_path(at("to").c_str(), ""));
}

TEST(Environment, GetSetUnset) {
  EXPECT_TRUE(io::env_set("VEXA_IO_TEST", "value"));
  EXPECT_EQ(take(io::env_get("VEXA_IO_TEST")), "value");
  EXPECT_TRUE(io::env_set("VEXA_IO_TEST", ""));
  EXPECT_EQ(io::env_get("VEXA_IO_TEST"), nullptr);  // empty reads as unset
  EXPECT_TRUE(io::env_unset("VEXA_IO_TEST"));
  EXPECT_EQ(io::env_get("VEXA_IO_TEST"), nullptr);
  EXPECT_FALSE(io::env_set(nullptr, "x"));
  EXPECT_FALSE(io::env_set("VEXA_IO_TEST", nullptr));
  EXPECT_FALSE(io::env_set("BAD=NAME", "x"));
  EXPECT_FALSE(io::env_unset(nullptr));
}

TEST(Environment, SearchPathChangesOnlyThisProcess) {
  const std::string before = std::getenv("PATH") ? std::getenv("PATH") : "";
  EXPECT_TRUE(io::env_path_add("/opt/vexa-tools"));
  EXPECT_EQ(std::string(std::getenv("PATH")), before + ":/opt/vexa-tools");
  EXPECT_FALSE(io::env_path_add("/a:/b"));
  EXPECT_FALSE(io::env_path_add(""));
  ::setenv("PATH", before.c_str(), 1);

  ::unsetenv("PATH");
  EXPECT_FALSE(io::env_path_add("/x"));
  ::setenv("PATH", before.c_str(), 1);
}

TEST(Environment, FoldersAndPlatform) {
  EXPECT_STREQ(io::os(), "linux");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  EXPECT_EQ(take(io::home_directory()), ".");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(take(io::home_directory()), "/home/someone");
  ::setenv("HOME", home.c_str(), 1);

  std::string tmpl = vexa::test::temp_template("vexa-cwd");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string before = take(io::cwd());
  EXPECT_EQ(io::set_cwd(tmpl.c_str()), 0);
  EXPECT_EQ(take(io::cwd()), tmpl);
  EXPECT_EQ(io::set_cwd("/no/such/folder"), -1);

  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string folder = exe;
  folder.erase(folder.rfind('/') + 1);
  EXPECT_EQ(take(io::app_directory()), folder);
  EXPECT_EQ(io::set_cwd(before.c_str()), 0);

  // The preferences folder follows the XDG data folder and is created.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string old_xdg = xdg ? xdg : "";
  ::setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
  EXPECT_EQ(take(io::prefs_directory("divedidaro", "vexa")), std::string(tmpl) + "/divedidaro/vexa/");
  EXPECT_TRUE(io::is_directory((std::string(tmpl) + "/divedidaro/vexa").c_str()));
  if (xdg) ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  std::system((std::string("rm -rf '") + tmpl + "'").c_str());
}

TEST(Environment, PrefsNamesStayBelowThePreferencesRoot) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.file("data/deep");
  ASSERT_EQ(io::make_directory(root.c_str(), 0755), 0);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string old_xdg = xdg ? xdg : "";
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  struct Case {
    const char* organisation;
    const char* application;
  };
  const Case refused[] = {
      {"../../x", "../y"}, {"org", ".."}, {"..", "app"}, {"org", "a/b"}, {"a\\b", "app"}, {".", "app"}, {"org", "/abs"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(io::prefs_directory(c.organisation, c.application), nullptr) << c.organisation << " " << c.application;
  }
  // Nothing was made beside or above the preferences root.
  EXPECT_FALSE(io::exists(dir.file("x").c_str()));
  EXPECT_FALSE(io::exists(dir.file("y").c_str()));
  EXPECT_FALSE(io::exists(dir.file("data/y").c_str()));
  EXPECT_FALSE(io::exists(dir.file("data/deep/org").c_str()));
  // Plain names, dots inside included, still work.
  EXPECT_EQ(take(io::prefs_directory("my.org", "..game")), root + "/my.org/..game/");
  if (xdg) ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

TEST(Text, Utf8AndUtf16) {
  char16_t* wide = io::utf8_to_wide("a\xc3\xa9\xf0\x9f\x98\x80");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), std::u16string(u"a\u00e9\U0001F600"));
  char* back = io::wide_to_utf8(wide, std::char_traits<char16_t>::length(wide));
  EXPECT_STREQ(back, "a\xc3\xa9\xf0\x9f\x98\x80");
  std::free(back);
  std::free(wide);

  EXPECT_EQ(io::utf8_to_wide(""), nullptr);
  EXPECT_EQ(io::utf8_to_wide("\xc0\xaf"), nullptr);        // overlong
  EXPECT_EQ(io::utf8_to_wide("\xed\xa0\x80"), nullptr);    // surrogate
  EXPECT_EQ(io::utf8_to_wide("ab\xe2\x82"), nullptr);      // cut short
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(io::wide_to_utf8(lone, 3), nullptr);
  const char16_t empty[] = {0};
  EXPECT_EQ(take(io::wide_to_utf8(empty, 0)), "");
}

}  // namespace

// Files written whole by every writer of the engine (a file's bytes, a copy,
// an archive written or extracted): the temporary file beside the target is
// removed by an end that cannot wait for the write, is readable by its owner
// alone until it has the file's mode, and a file that no rename can replace
// (mounted by itself) takes its bytes in place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/vexa.io.h"
#include "io/vexa.zip.h"
#include "vexa.runtime.signals.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace whole_files_test {

namespace io = vexa::io;

void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names in a folder, hidden ones included, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Permission bits as octal text ("640").
std::string fmt_octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", mode);
  return text;
}

// Whether a file other than `except` in the folder holds bytes.
bool other_file_has_bytes(const std::string& folder, const std::string& except) {
  for (const std::string& name : names_in(folder)) {
    struct stat st;
    if (name != except && ::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      return true;
  }
  return false;
}

// A file of `size` bytes that no compressor shrinks.
void put_random(const std::string& path, size_t size) {
  std::mt19937_64 next(7);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = next();
    std::memcpy(&bytes[i], &v, 8);
  }
  put(path, bytes);
}

// A file of `size` zero bytes, made without writing them.
void put_zeros(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// An archive holding `file` under `name`, compressed as fast as may be.
void put_archive(const std::string& archive, const std::string& file, const char* name) {
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr);
  zip_source_t* source = zip_source_file(za, file.c_str(), 0, -1);
  ASSERT_NE(source, nullptr);
  const zip_int64_t index = zip_file_add(za, name, source, ZIP_FL_ENC_UTF_8);
  ASSERT_GE(index, 0);
  zip_set_file_compression(za, (zip_uint64_t)index, ZIP_CM_DEFLATE, 1);
  ASSERT_EQ(zip_close(za), 0);
}

// An engine asked to end whose grace runs out while a writer writes a large
// file: its forced end removes the writer's temporary file, so the target's
// folder holds the old file as it was and nothing beside it. The end is
// forced once a file beside the target holds bytes (the grace's alarm, sent
// by the test).
TEST(WholeFiles, AForcedEndLeavesNoTemporaryOfAnyWriter) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string src = dir.file("src"), out = dir.file("out");
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  // Enough bytes that each writer takes far longer than the test needs to
  // see its temporary file: incompressible bytes for the archive's deflate,
  // many bytes for the copies.
  put_random(src + "/random.bin", size_t(48) << 20);
  put_zeros(dir.file("zeros.bin"), off_t(256) << 20);
  put_archive(dir.file("zeros.zip"), dir.file("zeros.bin"), "target");
  struct Case {
    const char* name;
    std::function<bool(const std::string& target)> write;
  };
  const Case cases[] = {
      {"an archive written", [&](const std::string& target) { return io::zip_path(src.c_str(), target.c_str()); }},
      {"an archive extracted",
       [&](const std::string&) { return io::zip_extract(dir.file("zeros.zip").c_str(), out.c_str(), 1ull << 30); }},
      {"a copy", [&](const std::string& target) {
         return io::copy_file(dir.file("zeros.bin").c_str(), target.c_str(), true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : names_in(out)) ASSERT_EQ(::unlink((out + "/" + name).c_str()), 0);
    const std::string target = out + "/target";
    put(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A quit request that the game goes on from: its grace's alarm is the
      // engine's handler, and the alarm comes from the test. The request
      // asks only when SIGTERM is at its default action as the engine
      // starts, however the test program was started.
      const vexa::test::DefaultSignals start({SIGTERM, SIGALRM});
      vexa::runtime::signals::install();
      ::raise(SIGTERM);
      vexa::runtime::signals::keep_running();
      c.write(target);
      ::_exit(0);
    }
    bool seen = false;
    vexa::test::wait_until(
        [&] {
          seen = other_file_has_bytes(out, "target");
          siginfo_t info{};
          return seen || (::waitid(P_PID, (id_t)child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child);
        },
        std::chrono::milliseconds(1));
    ::kill(child, SIGALRM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"target"});
    EXPECT_EQ(get(target), "old");
  }
}

// What the watch saw of the temporary files: their stage and permission bits
// ("made 600").
std::vector<std::string> g_seen;

void record_temp(int fd, io::TempStage stage) {
  struct stat st;
  g_seen.push_back(std::string(stage == io::TempStage::made ? "made " : "filling ") +
                   (::fstat(fd, &st) == 0 ? fmt_octal(st.st_mode & 07777) : "?"));
}

// A temporary file is readable by its owner alone when it is made, and has
// the file's mode before its first byte: new contents of a file that only
// its owner may read are never readable by others, not for a moment. A new
// file gets 0666 less the umask.
TEST(WholeFiles, ATemporaryIsItsOwnersAloneUntilItHasTheFilesMode) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const std::string src = dir.file("src");
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  put(src + "/a.txt", "archived");
  struct Case {
    const char* name;
    int mode;       // the file's mode (of the source for a copy), -1 for a new file
    bool replaces;  // whether a file with that mode is there before the write
    std::function<bool(const std::string& target, int mode)> write;
  };
  auto write = [](const std::string& target, int) { return io::write_file(target.c_str(), "new text", 8, false); };
  auto copy = [&](const std::string& target, int mode) {
    const std::string from = dir.file("from");
    put(from, "copied");
    ::chmod(from.c_str(), (mode_t)mode);
    return io::copy_file(from.c_str(), target.c_str(), true);
  };
  auto zip = [&](const std::string& target, int) { return io::zip_path(src.c_str(), target.c_str()); };
  const Case cases[] = {
      {"a save of a file only its owner reads", 0600, true, write},
      {"a save of a file its group reads", 0640, true, write},
      {"a save of a file everyone reads", 0644, true, write},
      {"a save of a file others read and its group does not", 0604, true, write},
      {"a save of a new file", -1, false, write},
      {"a copy of a file only its owner reads", 0600, false, copy},
      {"a copy of a file its group reads", 0640, false, copy},
      {"an archive over one only its owner reads", 0600, true, zip},
      {"a new archive", -1, false, zip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.file("target");
    ::unlink(target.c_str());
    if (c.replaces) {
      put(target, "old contents");
      ASSERT_EQ(::chmod(target.c_str(), (mode_t)c.mode), 0);
    }
    const unsigned final_mode = c.mode >= 0 ? (unsigned)c.mode : 0666u & ~(unsigned)mask;
    g_seen.clear();
    io::set_temp_watch(record_temp);
    const bool ok = c.write(target, c.mode);
    io::set_temp_watch(nullptr);
    EXPECT_TRUE(ok);
    const std::vector<std::string> want = {"made " + fmt_octal(0600u & ~(unsigned)mask),
                                           "filling " + fmt_octal(final_mode)};
    EXPECT_EQ(g_seen, want);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, final_mode);
  }
}

// Runs `body` in a child process with a mount namespace of its own, its
// mounts private, and reports what it said: empty when all went right. Skips
// the test where no such namespace may be made. `body` answers "" when all is
// right, or what went wrong; its `skip` says why the test cannot run here.
void in_own_mounts(const std::function<std::string(const std::function<void(const std::string&)>& skip)>& body) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    auto say = [&](const std::string& text) { (void)!::write(report[1], text.data(), text.size()); };
    auto skip = [&](const std::string& why) {
      say(why + ": " + std::strerror(errno));
      ::_exit(77);
    };
    if (::unshare(CLONE_NEWNS) != 0) skip("no mount namespace may be made here");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("mounts cannot be made private here");
    const std::string wrong = body(skip);
    say(wrong);
    ::_exit(wrong.empty() ? 0 : 1);
  }
  ::close(report[1]);
  std::string said;
  char chunk[512];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) said.append(chunk, (size_t)n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_EQ(said, "");
}

// A file bind-mounted by itself over another (a container's settings or save
// file) cannot be replaced by a rename (EBUSY): every writer writes its bytes
// into it in place, whole when nothing stops the write, cut to the new length,
// and the file keeps its mode; nothing is left beside it. Run in a mount
// namespace of the test's own (a child process), where one may be made.
TEST(WholeFiles, AFileMountedByItselfIsWrittenInPlace) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string src = dir.file("src"), folder = dir.file("folder");
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  put(src + "/a.txt", "archived");
  put(dir.file("from"), "copied");
  struct Case {
    const char* name;
    std::function<bool(const std::string& target)> write;
    std::string expected;  // the bytes, or "" for an archive
  };
  const Case cases[] = {
      {"a save", [](const std::string& t) { return io::write_file(t.c_str(), "new", 3, false); }, "new"},
      {"a flushed save", [](const std::string& t) { return io::write_file(t.c_str(), "flushed", 7, true); }, "flushed"},
      {"a copy", [&](const std::string& t) { return io::copy_file(dir.file("from").c_str(), t.c_str(), true); },
       "copied"},
      {"an archive", [&](const std::string& t) { return io::zip_path(src.c_str(), t.c_str()); }, ""},
  };
  in_own_mounts([&](const auto& skip) {
    std::string wrong;
    for (const Case& c : cases) {
      const std::string inside = folder + "/file", outside = dir.file("outside");
      put(inside, "");
      put(outside, "old contents, longer than the new ones");
      ::chmod(outside.c_str(), 0640);
      if (::mount(outside.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0)
        skip("a file cannot be bind-mounted here");
      const bool ok = c.write(inside);
      const std::string bytes = get(inside);
      struct stat st {};
      ::stat(inside.c_str(), &st);
      const bool right = c.expected.empty() ? bytes.compare(0, 2, "PK") == 0 && get(outside) == bytes
                                            : bytes == c.expected && get(outside) == c.expected;
      const bool alone = names_in(folder) == std::vector<std::string>{"file"};
      if (!ok || !right || !alone || (st.st_mode & 07777) != 0640) {
        wrong += std::string(c.name) + ": answered " + (ok ? "true" : "false") + ", holds `" + bytes.substr(0, 40) +
                 "`, mode " + fmt_octal(st.st_mode & 07777) + (alone ? "" : ", with files beside it") + "\n";
      }
      ::umount(inside.c_str());
    }
    return wrong;
  });
}

// A folder that may not be written (a container's read-only root) holding a
// file that may (a save file mounted writable into it, by itself): the
// temporary file cannot be made beside it, so every writer writes the bytes
// into the file in place and it keeps its mode. A new file in that folder is
// still refused.
TEST(WholeFiles, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string src = dir.file("src"), folder = dir.file("folder");
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  put(src + "/a.txt", "archived");
  put(dir.file("from"), "copied");
  const std::string inside = folder + "/save.vx", outside = dir.file("outside"), fresh = folder + "/new.vx";
  put(inside, "");
  struct Case {
    const char* name;
    std::function<bool(const std::string& target)> write;
    std::string expected;  // the bytes, or "" for an archive
  };
  const Case cases[] = {
      {"a save", [](const std::string& t) { return io::write_file(t.c_str(), "level = 8\n", 10, false); },
       "level = 8\n"},
      {"a flushed save", [](const std::string& t) { return io::write_file(t.c_str(), "flushed", 7, true); }, "flushed"},
      {"a copy", [&](const std::string& t) { return io::copy_file(dir.file("from").c_str(), t.c_str(), true); },
       "copied"},
      {"an archive", [&](const std::string& t) { return io::zip_path(src.c_str(), t.c_str()); }, ""},
  };
  in_own_mounts([&](const auto& skip) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      skip("a folder cannot be mounted read-only here");
    std::string wrong;
    for (const Case& c : cases) {
      put(outside, "old contents, longer than the new ones");
      ::chmod(outside.c_str(), 0640);
      if (::mount(outside.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0)
        skip("a file cannot be bind-mounted here");
      const bool ok = c.write(inside);
      const std::string bytes = get(inside);
      struct stat st {};
      ::stat(inside.c_str(), &st);
      const bool right = c.expected.empty() ? bytes.compare(0, 2, "PK") == 0 && get(outside) == bytes
                                            : bytes == c.expected && get(outside) == c.expected;
      if (!ok || !right || (st.st_mode & 07777) != 0640) {
        wrong += std::string(c.name) + ": answered " + (ok ? "true" : "false") + ", holds `" + bytes.substr(0, 40) +
                 "`, mode " + fmt_octal(st.st_mode & 07777) + "\n";
      }
      ::umount(inside.c_str());
    }
    if (names_in(folder) != std::vector<std::string>{"save.vx"}) wrong += "files were left beside the save\n";
    if (io::write_file(fresh.c_str(), "x", 1, false)) wrong += "a new file in the read-only folder answered true\n";
    if (io::copy_file(dir.file("from").c_str(), fresh.c_str(), true))
      wrong += "a copy to a new file in the read-only folder answered true\n";
    return wrong;
  });
}

}  // namespace whole_files_test

// Files written whole by every writer of the engine (a file's bytes, a copy,
// an archive written or extracted): the temporary file beside the target is
// removed by an end that cannot wait for the write, is readable by its owner
// alone until it has the file's mode, and a file that no rename can replace
// (mounted by itself) takes its bytes in place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <linux/capability.h>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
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
  const char* names[] = {"made ", "filling ", "whole ", "in place "};
  g_seen.push_back(names[(int)stage] + (::fstat(fd, &st) == 0 ? fmt_octal(st.st_mode & 07777) : "?"));
}

// A temporary file that takes a file's mode (it replaces a file, or is a
// copy) is readable by its owner alone from when it is made until its last
// byte is written, and then has the mode: new contents of a file that only
// its owner may read are never readable by others, not for a moment. A new
// file is made as any new file is, 0666 less the umask.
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
    const unsigned filling_mode = c.mode >= 0 ? 0600u & ~(unsigned)mask : final_mode;
    const std::vector<std::string> want = {"made " + fmt_octal(filling_mode), "filling " + fmt_octal(filling_mode),
                                           "whole " + fmt_octal(final_mode)};
    EXPECT_EQ(g_seen, want);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, final_mode);
  }
}

// What a test's child process runs: it answers "" when all is right, or
// what went wrong; its `skip` says why the test cannot run here (and ends
// the child).
using ChildBody = std::function<std::string(const std::function<void(const std::string&)>& skip)>;

// Runs `body` in a child process and reports what it said: empty when all
// went right. Skips the test when the child skipped.
void in_child(const ChildBody& body) {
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

// Writes `text` to a file of /proc; true when it was taken.
bool put_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
  if (fd >= 0) ::close(fd);
  return ok;
}

// Runs `body` in a child process with a mount namespace of its own, its
// mounts private (a process that may not make one, not being root, makes it
// inside a user namespace of its own, where it is root), and reports what it
// said. Skips the test where no such namespace may be made.
void in_own_mounts(const ChildBody& body) {
  in_child([&](const auto& skip) {
    if (::unshare(CLONE_NEWNS) != 0) {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) skip("no mount namespace may be made here");
      if (!put_proc("/proc/self/setgroups", "deny") ||
          !put_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        skip("the user namespace cannot be mapped here");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("mounts cannot be made private here");
    return body(skip);
  });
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

// The bytes a writer puts in a file written in place, in the tests below:
// `expected` holds them, or is empty for an archive holding `archived`.
struct InPlaceWriter {
  const char* name;
  std::function<bool(const std::string& target)> write;
  std::string expected;
};

// Whether `path` is a whole archive holding the one entry "a.bin" with the
// bytes `archived`.
bool holds_archive_of(const std::string& path, const std::string& archived) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za) return false;
  bool right = zip_get_num_entries(za, 0) == 1;
  zip_file_t* entry = right ? zip_fopen(za, "a.bin", 0) : nullptr;
  std::string bytes(archived.size() + 1, '\0');
  const zip_int64_t n = entry ? zip_fread(entry, bytes.data(), bytes.size()) : -1;
  if (entry) right = zip_fclose(entry) == 0 && right;
  zip_discard(za);
  return right && n == (zip_int64_t)archived.size() && bytes.compare(0, archived.size(), archived) == 0;
}

// Whether the file at `path` holds what `writer` writes.
bool holds_what_was_written(const std::string& path, const InPlaceWriter& writer, const std::string& archived) {
  return writer.expected.empty() ? holds_archive_of(path, archived) : get(path) == writer.expected;
}

// What a file holds, said shortly: "holds 300000 bytes, `oooooooo`...".
std::string what_it_holds(const std::string& bytes) {
  return "holds " + std::to_string(bytes.size()) + " bytes, `" + bytes.substr(0, 8) + "`...\n";
}

// The writers that write 1 MiB of new bytes (or an archive of about that
// size) over a file of 300,000 old ones.
constexpr size_t kOldBytes = 300000;
constexpr size_t kNewBytes = size_t(1) << 20;

std::vector<InPlaceWriter> large_writers(const vexa::test::TempFolder& dir, std::string& archived) {
  const std::string src = dir.file("src");
  ::mkdir(src.c_str(), 0755);
  put_random(src + "/a.bin", kNewBytes);
  archived = get(src + "/a.bin");
  const std::string copied(kNewBytes, 'c');
  put(dir.file("from"), copied);
  const std::string saved(kNewBytes, 'n');
  return {
      {"a save", [saved](const std::string& t) { return io::write_file(t.c_str(), saved.data(), kNewBytes, false); },
       saved},
      {"a copy", [&dir](const std::string& t) { return io::copy_file(dir.file("from").c_str(), t.c_str(), true); },
       copied},
      {"an archive", [src](const std::string& t) { return io::zip_path(src.c_str(), t.c_str()); }, ""},
  };
}

// Mounts a file system of 2 MiB in memory at `path` (in the caller's own
// mounts); false when it cannot be.
bool mount_small(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m") == 0;
}

// Fills the file system that holds `path` to its last page with that file.
void fill_up(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string page(4096, 'f');
  while (fd >= 0 && ::write(fd, page.data(), page.size()) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

// A file written in place (mounted by itself, or writable in a read-only
// folder) on a file system with no room left for its new bytes: every writer
// answers false, logs why, and the file keeps its old bytes, all of them;
// nothing is left beside it.
TEST(WholeFiles, AFileWrittenInPlaceOnAFullDiskKeepsItsOldBytes) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  std::string archived;
  const std::vector<InPlaceWriter> writers = large_writers(dir, archived);
  const std::string small = dir.file("small"), folder = dir.file("folder"), locked = dir.file("locked");
  const std::string outside = small + "/outside", filler = small + "/filler";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  put(folder + "/file", "");
  put(locked + "/save", "");
  const std::string old_bytes(kOldBytes, 'o');
  in_own_mounts([&](const auto& skip) {
    if (!mount_small(small)) skip("a file system in memory cannot be mounted here");
    if (::mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      skip("a folder cannot be mounted read-only here");
    struct Place {
      const char* name;
      std::string target;
    };
    const Place places[] = {{"mounted by itself", folder + "/file"}, {"in a read-only folder", locked + "/save"}};
    std::string wrong;
    for (const Place& place : places) {
      for (const InPlaceWriter& writer : writers) {
        const std::string name = std::string(writer.name) + ", " + place.name;
        ::unlink(filler.c_str());
        put(outside, old_bytes);
        fill_up(filler);
        if (::mount(outside.c_str(), place.target.c_str(), nullptr, MS_BIND, nullptr) != 0)
          skip("a file cannot be bind-mounted here");
        testing::internal::CaptureStdout();
        const bool ok = writer.write(place.target);
        const std::string logged = testing::internal::GetCapturedStdout();
        const std::string bytes = get(place.target);
        if (ok) wrong += name + ": answered true\n";
        if (bytes != old_bytes)
          wrong += name + ": " + what_it_holds(bytes);
        if (writer.name != std::string("an archive") && logged.find(std::strerror(ENOSPC)) == std::string::npos)
          wrong += name + ": logged `" + logged + "`\n";
        ::umount(place.target.c_str());
      }
    }
    if (names_in(folder) != std::vector<std::string>{"file"}) wrong += "files were left beside the mounted file\n";
    if (names_in(locked) != std::vector<std::string>{"save"}) wrong += "files were left in the read-only folder\n";
    if (names_in(small) != (std::vector<std::string>{"filler", "outside"}))
      wrong += "files were left on the full disk\n";
    return wrong;
  });
}

// An engine asked to end again (a second request, later than the first)
// while a file is being written in place: the write finishes first, so the
// file holds the new bytes whole, and then the process ends by that signal,
// leaving nothing beside the file. The second request is sent once the
// write has put its first bytes into the file.
TEST(WholeFiles, ASecondEndRequestWaitsForAnInPlaceWriteToFinish) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  std::string archived;
  const std::vector<InPlaceWriter> writers = large_writers(dir, archived);
  const std::string folder = dir.file("folder"), outside = dir.file("outside"), target = folder + "/file";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  put(target, "");
  in_own_mounts([&](const auto& skip) {
    std::string wrong;
    for (const InPlaceWriter& writer : writers) {
      put(outside, std::string(kOldBytes, 'o'));
      if (::mount(outside.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        skip("a file cannot be bind-mounted here");
      const pid_t engine = ::fork();
      if (engine == 0) {
        const vexa::test::DefaultSignals start({SIGTERM, SIGALRM});
        vexa::runtime::signals::install();
        // The first request, which the game goes on from; the second counts as
        // one only once the first one's window is over.
        const auto first = std::chrono::steady_clock::now();
        ::raise(SIGTERM);
        vexa::runtime::signals::keep_running();
        vexa::test::wait_until(
            [&] {
              return std::chrono::steady_clock::now() - first >
                     std::chrono::milliseconds(2 * vexa::runtime::signals::kTogetherMilliseconds);
            },
            std::chrono::milliseconds(5));
        io::set_temp_watch([](int, io::TempStage stage) {
          if (stage == io::TempStage::in_place) ::raise(SIGTERM);
        });
        writer.write(target);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(engine, &status, 0);
      if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM)
        wrong += std::string(writer.name) + ": the engine ended with status " + std::to_string(status) + "\n";
      if (!holds_what_was_written(target, writer, archived))
        wrong += std::string(writer.name) + ": " + what_it_holds(get(target));
      if (names_in(folder) != std::vector<std::string>{"file"})
        wrong += std::string(writer.name) + ": files were left beside the file\n";
      ::umount(target.c_str());
    }
    return wrong;
  });
}

// The writers that replace a whole file: a save, a flushed save, and an
// archive of the folder `src`.
struct ReplacingWriter {
  const char* name;
  std::function<bool(const std::string&)> write;
};
std::vector<ReplacingWriter> replacing_writers(const std::string& src) {
  return {
      {"a save", [](const std::string& t) { return io::write_file(t.c_str(), "new", 3, false); }},
      {"a flushed save", [](const std::string& t) { return io::write_file(t.c_str(), "new", 3, true); }},
      {"an archive", [src](const std::string& t) { return io::zip_path(src.c_str(), t.c_str()); }},
  };
}

// A folder with a default ACL that lets its group write: a new file of
// every writer gets the mode a plain create gives in that folder (as `touch`
// makes it, rw-rw-r-- here), not 0666 less the umask.
TEST(WholeFiles, ANewFileTakesTheModeTheFoldersDefaultAclGives) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string folder = dir.file("shared"), src = dir.file("src");
  ASSERT_EQ(::mkdir(folder.c_str(), 0775), 0);
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  put(src + "/a.txt", "archived");
  // The default ACL in the system's binary form: owner rw-, group rw-,
  // others r--.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  struct {
    uint32_t version = 2;
    Entry entries[3] = {{0x01, 6, 0xffffffffu}, {0x04, 6, 0xffffffffu}, {0x20, 4, 0xffffffffu}};
  } acl;
  if (::setxattr(folder.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0)
    GTEST_SKIP() << "the file system refuses a default ACL: " << std::strerror(errno);
  const mode_t mask = ::umask(022);
  const int plain_fd = ::open((folder + "/plain").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  struct stat plain {};
  const bool made = plain_fd >= 0 && ::fstat(plain_fd, &plain) == 0;
  if (plain_fd >= 0) ::close(plain_fd);
  for (const auto& c : replacing_writers(src)) {
    SCOPED_TRACE(c.name);
    const std::string target = folder + "/" + c.name;
    EXPECT_TRUE(c.write(target));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(fmt_octal(st.st_mode & 07777), "664");
  }
  ::umask(mask);
  ASSERT_TRUE(made);
  EXPECT_EQ(fmt_octal(plain.st_mode & 07777), "664");
}

// An access ACL in the system's binary form: owner rw-, user 4242 rw-,
// group ---, mask rw-, others ---.
struct AclEntryBytes {
  uint16_t tag, perm;
  uint32_t id;
};
struct AccessAclBytes {
  uint32_t version = 2;
  AclEntryBytes entries[5] = {
      {0x01, 6, 0xffffffffu}, {0x02, 6, 4242}, {0x04, 0, 0xffffffffu}, {0x10, 6, 0xffffffffu}, {0x20, 0, 0xffffffffu}};
};

std::string access_acl_of(const std::string& path) {
  char bytes[512];
  const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
  return n < 0 ? std::string("none: ") + std::strerror(errno) : std::string(bytes, (size_t)n);
}

// A file shared with a named user through its access ACL keeps the ACL
// through a save and an archive written over it: its group does not gain
// the ACL's mask.
TEST(WholeFiles, AFileSavedOverKeepsItsAccessAcl) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string src = dir.file("src");
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  put(src + "/a.txt", "archived");
  const AccessAclBytes acl;
  const std::string want(reinterpret_cast<const char*>(&acl), sizeof acl);
  for (const auto& c : replacing_writers(src)) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.file(c.name);
    put(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    if (::setxattr(target.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) != 0)
      GTEST_SKIP() << "the file system refuses an access ACL: " << std::strerror(errno);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    EXPECT_TRUE(c.write(target));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
    EXPECT_EQ(access_acl_of(target), want);
    EXPECT_EQ(fmt_octal(after.st_mode & 07777), "660");
  }
}

// Takes every capability from the calling process (a child of the test):
// a process run as root then meets the rules any other process meets
// (permissions, and the setuid and setgid bits the system takes off a file
// written without CAP_FSETID). False when the system refuses.
bool drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A program file with setuid and setgid (6755) saved over, or copied, by a
// process without the right to keep those bits on a write: the new file
// has them all the same, as its mode is given after its last byte.
TEST(WholeFiles, SetuidAndSetgidBitsSurviveASaveAndACopy) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string tool = dir.file("tool"), copy = dir.file("copy"), over = dir.file("over");
  in_child([&](const auto& skip) {
    put(tool, "old program");
    put(over, "a file copied over");
    if (::chmod(tool.c_str(), 06755) != 0) skip("the setuid and setgid bits cannot be set here");
    if (!drop_capabilities()) skip("capabilities cannot be dropped here");
    const struct {
      const char* name;
      std::function<bool()> write;
      std::string target;
    } cases[] = {
        {"a save", [&] { return io::write_file(tool.c_str(), "new program", 11, false); }, tool},
        {"a copy", [&] { return io::copy_file(tool.c_str(), copy.c_str(), false); }, copy},
        {"a copy over a file", [&] { return io::copy_file(tool.c_str(), over.c_str(), true); }, over},
    };
    std::string wrong;
    for (const auto& c : cases) {
      const bool ok = c.write();
      struct stat st {};
      ::stat(c.target.c_str(), &st);
      if (!ok || (st.st_mode & 07777) != 06755 || get(c.target) != "new program")
        wrong += std::string(c.name) + ": answered " + (ok ? "true" : "false") + ", mode " +
                 fmt_octal(st.st_mode & 07777) + "\n";
    }
    return wrong;
  });
}

// Saved by root, a file owned by another user keeps its owner and group, a
// setgid file its group and its mode; saved by a process that may not give
// a file away, the save still succeeds and the file is the writer's.
TEST(WholeFiles, AFileSavedOverKeepsItsOwnerAndGroupWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give files to other users";
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string other = dir.file("other"), setgid = dir.file("setgid"), plain = dir.file("plain");
  in_child([&](const auto& skip) {
    put(other, "old");
    put(setgid, "old");
    put(plain, "old");
    if (::chown(other.c_str(), 4242, 4343) != 0 || ::chmod(other.c_str(), 0644) != 0 ||
        ::chown(setgid.c_str(), 0, 4343) != 0 ||
        ::chmod(setgid.c_str(), 02755) != 0 || ::chown(plain.c_str(), 4242, 4242) != 0 ||
        ::chmod(plain.c_str(), 0666) != 0)
      skip("files cannot be given to other users here");
    std::string wrong;
    const struct {
      const std::string& path;
      uid_t uid;
      gid_t gid;
      const char* mode;
    } as_root[] = {{other, 4242, 4343, "644"}, {setgid, 0, 4343, "2755"}};
    for (const auto& c : as_root) {
      struct stat st {};
      if (!io::write_file(c.path.c_str(), "new", 3, false) || ::stat(c.path.c_str(), &st) != 0 ||
          st.st_uid != c.uid || st.st_gid != c.gid || fmt_octal(st.st_mode & 07777) != c.mode)
        wrong += c.path + ": owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + ", mode " +
                 fmt_octal(st.st_mode & 07777) + "\n";
    }
    // Without the right to give files away (nor to pass over permissions).
    if (!drop_capabilities()) skip("capabilities cannot be dropped here");
    struct stat st {};
    if (!io::write_file(plain.c_str(), "new", 3, false) || ::stat(plain.c_str(), &st) != 0 ||
        st.st_uid != ::getuid() || st.st_gid != ::getgid() || get(plain) != "new")
      wrong += "plain, by another user: owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + "\n";
    return wrong;
  });
}

// A new file in a folder that may not be written fails with the folder's
// reason in the log: a read-only file system, or no permission.
TEST(WholeFiles, ANewFileInAFolderThatMayNotBeWrittenLogsWhy) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string folder = dir.file("folder"), path = folder + "/new.vx";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Saves, and what each logs, in the child.
  auto saves = [&](int error) {
    std::string wrong;
    for (const bool sync : {false, true}) {
      testing::internal::CaptureStdout();
      const bool ok = io::write_file(path.c_str(), "x", 1, sync);
      const std::string logged = testing::internal::GetCapturedStdout();
      const std::string reason = "vexa / io / `" + path + "` cannot be written: " + std::strerror(error) + "\n";
      if (ok || logged.find(reason) == std::string::npos)
        wrong += std::string("answered ") + (ok ? "true" : "false") + ", logged `" + logged + "`\n";
    }
    if (!names_in(folder).empty()) wrong += "the folder is not empty\n";
    return wrong;
  };
  {
    SCOPED_TRACE("a read-only file system");
    in_own_mounts([&](const auto& skip) {
      if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        skip("a folder cannot be mounted read-only here");
      return saves(EROFS);
    });
  }
  {
    SCOPED_TRACE("a folder without permission to write");
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    in_child([&](const auto& skip) {
      if (!drop_capabilities()) skip("capabilities cannot be dropped here");
      return saves(EACCES);
    });
    ::chmod(folder.c_str(), 0755);
  }
}

// Temporary files held and let go in any order: a forced end removes every
// one still held and none let go, also when the cells were let go and held
// again.
TEST(WholeFiles, AForcedEndRemovesEveryHeldTemporaryAndNoneLetGo) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  constexpr int kCount = 6;
  // Paths of many lengths, some longer than others' cells hold.
  const std::string folder = dir.file(std::string(200, 'f'));
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::vector<std::string> paths;
  for (int i = 0; i < kCount; ++i) paths.push_back(folder + "/t" + std::to_string(i) + std::string(i * 40, 'x'));
  // Let go: the newest (the list's head), the oldest (its end), one between.
  const std::vector<int> let_go = {5, 0, 3};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<io::WriteTemp*> cells;
    for (const std::string& path : paths) {
      put(path, "temporary");
      cells.push_back(io::hold_write_temp(path));
      ASSERT_NE(cells.back(), nullptr);
    }
    for (int i : let_go) io::let_go_write_temp(cells[i]);
    io::remove_write_temps();
    for (int i = 0; i < kCount; ++i) {
      const bool kept = std::find(let_go.begin(), let_go.end(), i) != let_go.end();
      EXPECT_EQ(::access(paths[i].c_str(), F_OK) == 0, kept) << i;
    }
    for (int i = 0; i < kCount; ++i)
      if (std::find(let_go.begin(), let_go.end(), i) == let_go.end()) io::let_go_write_temp(cells[i]);
    io::remove_write_temps();
    for (int i : let_go) EXPECT_EQ(::access(paths[i].c_str(), F_OK), 0) << i;
  }
}

// Many temporaries held at once (an archive of many entries being
// extracted) and then let go give their memory back.
TEST(WholeFiles, TemporariesLetGoGiveTheirMemoryBack) {
  // The allocator's statistics must show a megabyte allocated in small
  // blocks (a sanitizer's allocator keeps its own).
  const size_t before_probe = ::mallinfo2().uordblks;
  std::vector<void*> probe;
  for (int i = 0; i < 1024; ++i) probe.push_back(std::malloc(1024));
  const size_t during_probe = ::mallinfo2().uordblks;
  for (void* p : probe) std::free(p);
  if (during_probe < before_probe + (1u << 20)) GTEST_SKIP() << "the allocator's statistics are not the C library's";
  constexpr int kHeld = 20000;
  const std::string folder(100, 'f');
  std::vector<io::WriteTemp*> cells;
  cells.reserve(kHeld);
  const size_t before = ::mallinfo2().uordblks;
  for (int i = 0; i < kHeld; ++i) {
    cells.push_back(io::hold_write_temp("/" + folder + "/.vexa-extract-1-" + std::to_string(i)));
    ASSERT_NE(cells.back(), nullptr);
  }
  for (io::WriteTemp* cell : cells) io::let_go_write_temp(cell);
  const size_t after = ::mallinfo2().uordblks;
  EXPECT_LT(after, before + (64u << 10)) << "kept " << (after - before) << " bytes";
}

}  // namespace whole_files_test

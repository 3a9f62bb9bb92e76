/*
 * Checks file watching against real folders: the tests write, rename and delete files, then step
 * the runtime by hand and compare what was reported. In each step the libuv poll picks up
 * notifications, the flush delivers queued events, and ageing clears old entries from the change
 * list that suppresses repeats. The fixture's listener collects asset-change events in `seen`,
 * which tests clear once their set-up has settled. Some tests poll without the other two stages to
 * look at the change list before it ages. The last test covers temporary file names alone and
 * needs no watcher.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "io/vexa.filewatch.h"
#include "io/vexa.io.h"
#include "io/vexa.random.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tasks.h"

namespace fs = std::filesystem;

namespace {

struct Seen {
  std::string path, root, name, event;
  bool renamed, changed, created, removed;
};

class FileWatch : public ::testing::Test {
 protected:
  // TearDown takes these systems down in the reverse of this order.
  void SetUp() override {
    vexa::names::init();
    vexa::random::init();
    vexa::runtime::init_events();
    ASSERT_TRUE(vexa::runtime::init_uv());
    vexa::io::filewatch_init();
    dir = fs::temp_directory_path() / ("vexa-watch-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary folder may be reached through a symbolic link, and the tests compare paths as
    // strings, so the link is resolved once here. `canonical` needs an existing path and therefore
    // follows the creation.
    dir = fs::canonical(dir);
    // A missing string reads as "?" and a missing flag as false, so an event lacking its path or
    // name fails the comparison visibly.
    key = vexa::runtime::listen(vexa::id32(vexa::io::kAssetChangeEvent),
                                [this](const vexa::ID32*, vexa::runtime::Args* a) {
                                  auto s = [&](const char* k) { return std::string(a->get_string(vexa::id32(k), "?")); };
                                  auto b = [&](const char* k) { return a->get_bool(vexa::id32(k), false); };
                                  seen.push_back({s("path"), s("root"), s("name"), s("event"), b("renamed"),
                                                  b("changed"), b("created"), b("removed")});
                                });
  }
  void TearDown() override {
    // The listener writes into this fixture through `this`, so it goes before anything else is
    // shut down.
    vexa::runtime::unlisten(key);
    vexa::io::filewatch_destroy();
    vexa::runtime::destroy_uv();
    vexa::runtime::destroy_events();
    vexa::random::destroy();
    vexa::names::destroy();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // One frame as the runtime runs it: the poll in section `internal`, the
  // frame-end delivery of queued events, then the ageing of the change list.
  void frame() {
    // Gives the system time to queue its notifications, as the poll sees only what has already
    // arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    vexa::runtime::poll_uv();
    vexa::runtime::flush_events();
    vexa::io::filewatch_age_changes();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Appends, creating the file if needed, and closes it at the end of the statement, so a repeated
  // call is a further edit and not a fresh file.
  void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::app) << text;
  }
  std::string s(const fs::path& p) { return p.string(); }

  fs::path dir;
  vexa::unique::UUID key;
  std::vector<Seen> seen;
};

TEST_F(FileWatch, AnEditGivesExactlyOneEvent) {
  // The file exists before watching starts; the frames and the `clear` that follow remove any
  // trace of the set-up, so that only the edits below are counted.
  write(dir / "a.txt", "one");
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  frames(3);
  seen.clear();

  // The frame-end delivery to `engine.runtime.event`, which the scripts get.
  std::vector<std::string> queued;
  auto queued_key = vexa::runtime::listen(vexa::id32("engine.runtime.event"),
                                          [&](const vexa::ID32*, vexa::runtime::Args* a) {
                                            // Other events can arrive by this route too, so the
                                            // entry's `type` is compared before its path is kept.
                                            if (a->get_id32(vexa::id32("type"), 0) == vexa::id32(vexa::io::kAssetChangeEvent))
                                              queued.push_back(a->get_string(vexa::id32("path"), "?"));
                                          });
  // Three writes between two polls must merge into one event, both in `queued` and in `seen`.
  write(dir / "a.txt", "two");
  write(dir / "a.txt", "three");
  write(dir / "a.txt", "four");
  frames(4);
  // The lambda refers to the local `queued`, so it must be gone before this function returns.
  vexa::runtime::unlisten(queued_key);
  EXPECT_EQ(queued, std::vector<std::string>{s(dir / "a.txt")});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, s(dir / "a.txt"));
  // `root` is the watched folder that holds the file, and `name` is the file's name within it.
  EXPECT_EQ(seen[0].root, s(dir));
  EXPECT_EQ(seen[0].name, "a.txt");
  EXPECT_EQ(seen[0].event, "changed");
  EXPECT_TRUE(seen[0].changed);
  EXPECT_FALSE(seen[0].created);
  EXPECT_FALSE(seen[0].removed);
  EXPECT_FALSE(seen[0].renamed);
  EXPECT_EQ(vexa::io::filewatch_change_count(), 0u);  // aged out
}

TEST_F(FileWatch, RepeatInTheNextFrameIsDroppedThenReportedAgain) {
  write(dir / "a.txt", "one");
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  frames(3);
  seen.clear();

  write(dir / "a.txt", "x");
  frame();
  EXPECT_EQ(seen.size(), 1u);
  write(dir / "a.txt", "x");  // the next frame: a repeat
  frame();
  EXPECT_EQ(seen.size(), 1u);
  // The dropped repeat didn't renew the entry, which aged out at the end of this frame. Of three
  // writes in three consecutive frames, the first and third are therefore reported.
  EXPECT_EQ(vexa::io::filewatch_change_count(), 0u);
  write(dir / "a.txt", "x");  // the frame after: reported again
  frame();
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(FileWatch, IgnoredFoldersAndTheLogFileStayQuiet) {
  // `_vexa.deploy` differs from the dotted folders: it is watched itself, and only its `build`
  // folder is left out.
  for (const char* d : {".git/objects", ".vexa/cache", ".vexa.deploy/out", "_vexa.deploy/build", "assets/deep"})
    fs::create_directories(dir / d);
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  EXPECT_TRUE(vexa::io::filewatch_watching(s(dir).c_str()));
  EXPECT_TRUE(vexa::io::filewatch_watching(s(dir / "assets").c_str()));
  EXPECT_TRUE(vexa::io::filewatch_watching(s(dir / "assets/deep").c_str()));
  EXPECT_TRUE(vexa::io::filewatch_watching(s(dir / "_vexa.deploy").c_str()));
  for (const char* d : {".git", ".git/objects", ".vexa", ".vexa/cache", ".vexa.deploy", ".vexa.deploy/out",
                        "_vexa.deploy/build"})
    EXPECT_FALSE(vexa::io::filewatch_watching(s(dir / d).c_str())) << d;
  // The four are `dir`, `assets`, `assets/deep` and `_vexa.deploy`.
  EXPECT_EQ(vexa::io::filewatch_count(), 4u);
  frames(2);
  seen.clear();

  write(dir / ".git/objects/pack", "x");
  write(dir / ".vexa/cache/db", "x");
  write(dir / "_vexa.deploy/build/out.bin", "x");
  // Unlike the three files above, the log lies directly in a watched folder, so it has to be
  // filtered by its name.
  write(dir / ".log.txt", "vexa / a log line\n");
  frames(3);
  EXPECT_TRUE(seen.empty());

  write(dir / "assets/deep/tex.png", "x");
  frames(3);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, s(dir / "assets/deep/tex.png"));
  // The root is the innermost watched folder, not the one given to `filewatch_add_recursive`.
  EXPECT_EQ(seen[0].root, s(dir / "assets/deep"));
}

TEST_F(FileWatch, NewFoldersAreWatchedAndRemovedOnesReleased) {
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  frames(2);
  fs::create_directories(dir / "fresh");
  fs::create_directories(dir / ".git");  // a repository appearing later is still ignored
  // The new folder gets its own watch only once a poll has seen it, so the file is written after
  // these frames; one written earlier might be missed.
  frames(3);
  EXPECT_TRUE(vexa::io::filewatch_watching(s(dir / "fresh").c_str()));
  EXPECT_FALSE(vexa::io::filewatch_watching(s(dir / ".git").c_str()));
  write(dir / "fresh" / "new.txt", "hello");
  frames(3);
  // `seen` wasn't cleared after the folders were made, so a count of one also shows that creating
  // them emitted nothing.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, s(dir / "fresh/new.txt"));

  seen.clear();
  fs::remove_all(dir / "fresh");
  frames(3);
  EXPECT_FALSE(vexa::io::filewatch_watching(s(dir / "fresh").c_str()));
  EXPECT_TRUE(seen.empty());  // folders never emit
}

TEST_F(FileWatch, AddTwiceKeepsOneAndRemoveTreeKeepsSiblingsWithTheSamePrefix) {
  for (const char* d : {"game/assets", "gamedata", "other"}) fs::create_directories(dir / d);
  vexa::io::filewatch_add(s(dir / "game").c_str());
  // A trailing slash names the same folder and must not give a second watch.
  vexa::io::filewatch_add((s(dir / "game") + "/").c_str());
  EXPECT_EQ(vexa::io::filewatch_count(), 1u);
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  EXPECT_EQ(vexa::io::filewatch_count(), 5u);  // root, game, game/assets, gamedata, other

  // `game` is also the beginning of the string `gamedata`, so removal has to match whole folder
  // names. It takes away `game` and `game/assets`: 5 - 2 = 3 remain.
  vexa::io::filewatch_remove_recursive(s(dir / "game").c_str());
  EXPECT_FALSE(vexa::io::filewatch_watching(s(dir / "game").c_str()));
  EXPECT_FALSE(vexa::io::filewatch_watching(s(dir / "game/assets").c_str()));
  EXPECT_TRUE(vexa::io::filewatch_watching(s(dir / "gamedata").c_str()));
  EXPECT_TRUE(vexa::io::filewatch_watching(s(dir / "other").c_str()));
  EXPECT_TRUE(vexa::io::filewatch_watching(s(dir).c_str()));
  EXPECT_EQ(vexa::io::filewatch_count(), 3u);

  // Leaves `dir` and `gamedata`, which the recursive removal below then clears together.
  vexa::io::filewatch_remove(s(dir / "other").c_str());
  EXPECT_EQ(vexa::io::filewatch_count(), 2u);
  vexa::io::filewatch_remove_recursive(s(dir).c_str());
  EXPECT_EQ(vexa::io::filewatch_count(), 0u);
}

TEST_F(FileWatch, DeletedFileIsNotAChange) {
  write(dir / "gone.txt", "x");
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  frames(2);
  seen.clear();
  // The file was there when watching began, so its deletion is the one thing that happens after
  // the `clear`.
  fs::remove(dir / "gone.txt");
  frames(3);
  EXPECT_TRUE(seen.empty());
}

TEST_F(FileWatch, ChangedAndRemovedOfOnePathAreBothHandled) {
  write(dir / "a.txt", "one");
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  frames(3);
  seen.clear();

  write(dir / "a.txt", "two");
  frame();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(vexa::io::filewatch_change_count(), 1u);  // kept until a quiet frame
  fs::remove(dir / "a.txt");
  // Polls by hand in place of `frame()`, because ageing would change the list before it can be
  // counted. The edit's entry outlived the ageing of its own frame, so the removal brings the
  // count to 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  vexa::runtime::poll_uv();
  EXPECT_EQ(vexa::io::filewatch_change_count(), 2u);  // another kind: not a repeat
  EXPECT_EQ(seen.size(), 1u);                         // removals are not emitted
}

TEST_F(FileWatch, LogFileNotificationsLeaveTheChangeListAlone) {
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  frames(2);
  write(dir / ".log.txt", "line\n");
  write(dir / ".log.txt", "line\n");
  // Stops after the poll for the same reason: a count of zero here shows the log was left out
  // before the list, not that it aged away.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  vexa::runtime::poll_uv();
  EXPECT_EQ(vexa::io::filewatch_change_count(), 0u);
  vexa::runtime::flush_events();
  EXPECT_TRUE(seen.empty());
}

TEST_F(FileWatch, ChangesToAWatchedFolderItselfAreNotFileChanges) {
  fs::create_directories(dir / "assets");
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  frames(2);
  seen.clear();
  // Attribute changes and the removal of a watched folder reach its own watch
  // too; none of them is a changed file.
  fs::permissions(dir / "assets", fs::perms(0750));
  frames(3);
  EXPECT_TRUE(seen.empty()) << (seen.empty() ? "" : seen[0].path + " " + seen[0].name);
  // A file that really carries its folder's name is still a file.
  write(dir / "assets" / "assets", "x");
  frames(3);
  // On Linux, libuv reports an event on the watched folder itself under that folder's own name, so
  // the name alone can't tell it from a file called `assets` inside `assets`.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, s(dir / "assets" / "assets"));
  seen.clear();
  fs::remove_all(dir / "assets");
  frames(3);
  EXPECT_TRUE(seen.empty()) << (seen.empty() ? "" : seen[0].path + " " + seen[0].name);
  EXPECT_FALSE(vexa::io::filewatch_watching(s(dir / "assets").c_str()));
  // Only `dir` is left; the watch on `assets` went away with its folder.
  EXPECT_EQ(vexa::io::filewatch_count(), 1u);
}

// A file saved whole (written to a temporary file that then takes its name by
// a rename, as the engine's own writes and most editors save) is a change of
// that file, reported once under its own name; the engine's temporary file
// itself is never reported.
TEST_F(FileWatch, AFileSavedByARenameIsAChangeOfThatFile) {
  write(dir / "a.txt", "one");
  vexa::io::filewatch_add_recursive(s(dir).c_str());
  frames(3);
  seen.clear();

  struct Save {
    const char* name;
    // Returns void because `ASSERT_TRUE` contains a plain `return`, which wouldn't compile in a
    // function with a result.
    std::function<void()> save;
    std::vector<std::string> reported;  // file names, in order
  };
  const Save saves[] = {
      {"the engine's whole-file write over a file",
       [&] { ASSERT_TRUE(vexa::io::write_file(s(dir / "a.txt").c_str(), "two", 3)); }, {"a.txt"}},
      {"the engine's whole-file write of a new file",
       [&] { ASSERT_TRUE(vexa::io::write_file(s(dir / "new.txt").c_str(), "new", 3)); }, {"new.txt"}},
      {"an editor's own temporary name, then a rename",
       [&] {
         write(dir / "a.txt.swap", "three");
         // Lets the temporary name be reported before it disappears, which fixes the expected
         // order: `a.txt.swap`, then `a.txt`. The rename must not report the old name again.
         frames(3);
         fs::rename(dir / "a.txt.swap", dir / "a.txt");
       },
       {"a.txt.swap", "a.txt"}},
      {"a hidden file of another form is a file like any other",
       [&] { write(dir / ".a.txt.swp", "x"); }, {".a.txt.swp"}},
  };
  for (const Save& save : saves) {
    seen.clear();
    save.save();
    // These frames also let the entries age out; otherwise a later case that saves `a.txt` again
    // could be dropped as a repeat.
    frames(3);
    std::vector<std::string> names;
    for (const Seen& e : seen) {
      names.push_back(e.name);
      EXPECT_EQ(e.path, s(dir / e.name)) << save.name;
      EXPECT_EQ(e.event, "changed") << save.name;
      EXPECT_TRUE(e.changed) << save.name;
      EXPECT_FALSE(e.created) << save.name;
      EXPECT_FALSE(e.removed) << save.name;
    }
    EXPECT_EQ(names, save.reported) << save.name;
  }
  // "three" has 5 bytes, so the rename replaced the earlier content and didn't add to it.
  EXPECT_EQ(fs::file_size(dir / "a.txt"), 5u);
}

// Exactly the names of the engine's temporary files are left out: those that
// write_temp_path makes, and no other.
TEST(FileWatchNames, TemporaryNamesOfWholeFileWritesAreKnown) {
  std::set<std::string> made;
  for (int i = 0; i < 100; ++i) {
    // 255 characters is the longest file name on common file systems, so a temporary name made by
    // lengthening the target's name would not fit.
    const std::string path = vexa::io::write_temp_path("some/folder/" + std::string(255, 'n'));
    ASSERT_EQ(path.rfind("some/folder/", 0), 0u) << path;
    // Skips `some/folder/`, which is 12 characters; the temporary file must lie in the target's
    // folder.
    const std::string name = path.substr(12);
    EXPECT_TRUE(vexa::io::is_write_temp_name(name.c_str())) << name;
    made.insert(name);
  }
  // One target path asked for a hundred times must give a hundred different names.
  EXPECT_EQ(made.size(), 100u) << "names repeat";
  EXPECT_TRUE(vexa::io::is_write_temp_name(vexa::io::write_temp_path("plain").c_str()));
  // The accepted form is `.vx`, exactly 16 lower-case hexadecimal digits, then `.tmp`. The
  // rejected names each break it somewhere, for example with 15 or 17 digits, capitals, a `g` or
  // no leading dot.
  const std::pair<const char*, bool> names[] = {
      {".vx0123456789abcdef.tmp", true},   {".vxffffffffffffffff.tmp", true},
      {".vx0123456789abcdef.tm", false},   {".vx0123456789abcde.tmp", false},
      {".vx0123456789abcdef0.tmp", false}, {".vx0123456789ABCDEF.tmp", false},
      {".vx0123456789abcdeg.tmp", false},  {"vx0123456789abcdef.tmp", false},
      {".a.txt.tmp", false},               {".tmp", false},
      {".hidden", false},                  {"", false},
  };
  for (const auto& [name, temporary] : names) EXPECT_EQ(vexa::io::is_write_temp_name(name), temporary) << name;
  // A null name is allowed and counts as not temporary.
  EXPECT_FALSE(vexa::io::is_write_temp_name(nullptr));
}

}  // namespace

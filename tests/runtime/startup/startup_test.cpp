#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/engine_folder.h"
#include "support/game_parcel.h"
#include "support/process_state.h"
#include "support/temp_folder.h"
#include "support/mpeg1_clip.h"
#include "tools/pack/script_modules.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "vexa.runtime.loop.h"
#include "vexa.runtime.signals.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "vexa.types.h"
#include "vx/memory.h"

namespace fs = std::filesystem;

namespace {

struct Joined {
  std::vector<std::string> args;
  std::string want;
};

// Arguments without double quotes are copied unchanged (a trailing backslash
// is doubled so that it cannot escape the closing quote); inside an argument
// holding a quote, quotes and the backslashes before them are escaped.
TEST(JoinArguments, QuotesEveryArgumentAndEscapesQuotes) {
  const Joined cases[] = {
      {{"game.exe"}, "\"game.exe\""},
      {{"game.exe", "-x", "a b"}, "\"game.exe\" \"-x\" \"a b\""},
      {{"game.exe", "say \"hi\""}, "\"game.exe\" \"say \\\"hi\\\"\""},
      {{"C:\\games\\g.exe", ""}, "\"C:\\games\\g.exe\" \"\""},
      {{"dir\\"}, "\"dir\\\\\""},
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},
  };
  vx::memory::init(1u << 20);
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    vx::TempAllocator<1024> temp;
    uint32_t length = 0;
    const char* joined = vexa::runtime::join_arguments(int(argv.size()), argv.data(), temp, &length);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::string(joined), c.want);
    EXPECT_EQ(length, c.want.size());
  }
  vx::memory::shutdown();
}

TEST(JoinArguments, ThreeArgumentsMakeTwentyOneBytes) {
  vx::memory::init(1u << 20);
  char a0[] = "game.exe", a1[] = "-x", a2[] = "a b";
  char* argv[] = {a0, a1, a2};
  vx::TempAllocator<1024> temp;
  uint32_t length = 0;
  vexa::runtime::join_arguments(3, argv, temp, &length);
  EXPECT_EQ(length, 21u);
  vx::memory::shutdown();
}

using GameFolder = vexa::test::EngineFolder;

// An entry parcel whose settings open an OpenGL window, log at debug level and
// never sleep in the background.
std::vector<uint8_t> windowed_parcel() {
  vexa::pack::SettingsItemWriter settings;
  settings.add_string("engine.render.device", "opengl");
  settings.add_number("engine.runtime.window.background_sleep", 0.0);
  settings.add_string("engine.runtime.log", "debug");
  // The smallest game: the entry module's Game, which quits at its third
  // frame, and the renderer module's Renderer, which does nothing.
  const std::string main_script =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() { _frames = 0 }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames == 3) {\n"
      "      Sys.print(\"game / frame 3\")\n"
      "      IO.shutdown()\n"
      "    }\n"
      "  }\n"
      "  destroy() { Sys.print(\"game / destroy\") }\n"
      "}\n";
  return vexa::pack::write_entry_parcel(vexa::test::game_parcel(
      settings, "main", "renderer", {{"main", main_script}, {"renderer", vexa::test::kIdleRenderer}}));
}

TEST(StartUp, MissingEntryParcelEndsWithAnError) {
  GameFolder game;
  const auto r = game.run();
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.output.find("unable to find the entry parcel!"), std::string::npos) << r.output;
  // Start-up ended before the shutdown sequence: no crash report of an exit code.
  EXPECT_EQ(r.output.find("non zero exit code"), std::string::npos) << r.output;
}

TEST(StartUp, ParcelWithoutMagicEndsWithTheDebugAssert) {
  GameFolder game;
  game.write("entry.parcel", std::string("NOPE and more bytes than twelve"));
  const auto r = game.run();
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.output.find("[debug assert]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Assertion 'strncmp(&bytes[0], \"VEXA\", 4) == 0' failed - The data does not contain a "
                          "valid vexa parcel (header mismatch, expected `VEXA`)."),
            std::string::npos)
      << r.output;
}

TEST(StartUp, TruncatedParcelIsRefusedWithoutACrash) {
  GameFolder game;
  vexa::pack::EntryParcel p;
  p.release_parcel = vexa::pack::write_empty_release_parcel();
  p.entry_script = "main";
  p.renderer_script = "renderer";
  auto bytes = vexa::pack::write_entry_parcel(p);
  bytes.resize(bytes.size() - 6);
  game.write("entry.parcel", bytes);
  const auto r = game.run();
  EXPECT_NE(r.code, 0);
  EXPECT_LT(r.code, 128) << "ended by a signal:\n" << r.output;
}

// A whole run with an OpenGL window (SDL's offscreen driver): start-up, frames
// until the game quits, section `shutdown`, destruction, exit code 0.
TEST(StartUp, RunsFramesUntilTheGameQuitsAndExitsCleanly) {
  GameFolder game;
  game.write("entry.parcel", windowed_parcel());
  const auto r = game.run({"--no-log-msvc", "a \"quoted\" arg"});
  EXPECT_EQ(r.code, 0) << r.output;
  const std::string log = game.read(".log.txt");
  // The log file lies in the executable's folder, whatever folder it started in.
  EXPECT_NE(log.find("vexa / Engine / path is `" + game.dir().string() + "`"), std::string::npos) << log;
  EXPECT_NE(log.find("vexa / runtime / settings / no `settings.vx` found in `" + (game.dir() / "settings.vx").string()),
            std::string::npos)
      << log;
  const auto ready = log.find("vexa / render / init ok");
  const auto frames = log.find("game / frame 3\n");
  const auto destroy = log.find("vexa / runtime / destroy");
  EXPECT_NE(ready, std::string::npos) << log;
  EXPECT_NE(frames, std::string::npos) << log;
  EXPECT_NE(destroy, std::string::npos) << log;
  EXPECT_LT(ready, frames);
  EXPECT_LT(frames, destroy);
  // The game's destroy() ran during destruction.
  EXPECT_NE(log.find("game / destroy"), std::string::npos) << log;
}

TEST(StartUp, SettingsFileOverridesTheParcel) {
  GameFolder game;
  game.check_leaks = false;
  game.write("entry.parcel", windowed_parcel());
  // The file sets the level to warn: info lines after the change are gone.
  game.write("settings.vx", std::string("engine.runtime.log = \"warn\"\n"));
  const auto r = game.run();
  EXPECT_EQ(r.code, 0) << r.output;
  const std::string log = game.read(".log.txt");
  EXPECT_NE(log.find("vexa / runtime / settings / loading `settings.vx`..."), std::string::npos) << log;
  EXPECT_NE(log.find("vexa / runtime / setting log level `warn`"), std::string::npos) << log;
  EXPECT_EQ(log.find("vexa / render / init ok"), std::string::npos) << log;
}

// The development front end (entry module `vexa/dev`) on the null device:
// after the usage the process ends by itself, with 0 when the usage was what
// the command line asked for and 1 when the command line was wrong.
TEST(StartUp, DevFrontEndEndsAfterItsUsage) {
  const std::vector<uint8_t> parcel =
      vexa::pack::write_entry_parcel(vexa::test::game_parcel(vexa::test::null_device_settings(), "vexa/dev", "none", {}));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{}, 0, "usage: vexa <action> <options>"},
      {{"help"}, 0, "usage: vexa <action> <options>"},
      {{"bogus"}, 1, "unknown action: `bogus`"},
  };
  for (const Case& c : cases) {
    GameFolder game;
    game.write("entry.parcel", parcel);
    // The front end keeps its paths under the user's folders: these.
    game.environment = {{"HOME", (game.dir() / "home").string()},
                        {"XDG_DATA_HOME", (game.dir() / "data").string()}};
    const auto r = game.run(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.log.find(c.says), std::string::npos) << r.log << r.output;
  }
}

// The development front end compiles fonts in the engine: a project handed
// to the front end (the handler module of an installed runtime) asks for a
// compiled font and gets the file.
TEST(StartUp, DevFrontEndCompilesFonts) {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(fs::exists(dejavu));
  vexa::pack::SettingsItemWriter settings = vexa::test::null_device_settings();
  settings.add_bool("engine.modules.allow", true);

  GameFolder game;
  game.write("entry.parcel", vexa::pack::write_entry_parcel(vexa::test::game_parcel(settings, "vexa/dev", "none", {})));
  const fs::path root = game.dir() / "root", project = game.dir() / "project";
  const fs::path runtime = root / "modules" / "vexa" / "2023.1.0";
  const fs::path font = game.dir() / "out" / "a.font";
  fs::create_directories(game.dir() / "data" / "divedidaro" / "vexa");
  fs::create_directories(runtime / "assets");
  fs::create_directories(project / "vexa.project");
  fs::create_directories(font.parent_path());
  game.write("data/divedidaro/vexa/.vexa.paths", "path = \"" + root.string() + "\"\n");
  game.write("root/modules/vexa/2023.1.0/module.vx", std::string("version = \"2023.1.0\"\n"));
  game.write("root/modules/vexa/2023.1.0/assets/project.wren",
             "import \"vexa: assets\" for Assets\n"
             "import \"vexa/io\" for IO\n"
             "class Handler {\n"
             "  construct new(flags, target, project) {}\n"
             "  entry() {\n"
             "    var r = Assets.compile_fonts([[\"" + dejavu + "\", \"" + font.string() +
                 "\", 128, 24, 4, [[65, 70]], []]], false, false)\n"
             "    Sys.print(\"compiled %(r)\")\n"
             "    IO.shutdown(r[0] ? 0 : 3)\n"
             "  }\n"
             "  tick(delta) {}\n"
             "  destroy() {}\n"
             "}\n");
  game.write("project/project.vexa",
             std::string("class Project {\n"
                         "  construct new() {}\n"
                         "  static entry(target) { Project.new() }\n"
                         "  path { _path }\n"
                         "  path=(v) { _path = v }\n"
                         "  project_modules { _modules }\n"
                         "  project_modules=(v) { _modules = v }\n"
                         "}\n"));
  game.write("project/vexa.project/modules.vx", std::string("modules = {\n  vexa = \"2023.1.0\"\n}\n"));
  game.environment = {{"HOME", (game.dir() / "home").string()}, {"XDG_DATA_HOME", (game.dir() / "data").string()}};
  const auto r = game.run({"run", (project / "project.vexa").string()});
  EXPECT_EQ(r.code, 0) << r.log << r.output;
  EXPECT_NE(r.log.find("compiled [true]"), std::string::npos) << r.log << r.output;
  std::ifstream in(font, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), "VEXAF0NT");

  // A game's runtime path has no compiler: the same job answers false.
  const std::string main_script =
      "import \"vexa: assets\" for Assets\n"
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() {\n"
      "    var r = Assets.compile_fonts([[\"" + dejavu + "\", \"" + font.string() +
      ".game\", 128, 24, 4, [[65, 70]], []]], false, false)\n"
      "    Sys.print(\"game compiled %(r)\")\n"
      "    IO.shutdown(0)\n"
      "    return Game.new()\n"
      "  }\n"
      "  construct new() {}\n"
      "  tick(delta) {}\n"
      "  destroy() {}\n"
      "}\n";
  game.write("entry.parcel",
             vexa::pack::write_entry_parcel(vexa::test::game_parcel(settings, "main", "none", {{"main", main_script}})));
  const auto shipped = game.run();
  EXPECT_EQ(shipped.code, 0) << shipped.log << shipped.output;
  EXPECT_NE(shipped.log.find("game compiled [false]"), std::string::npos) << shipped.log << shipped.output;
  EXPECT_FALSE(fs::exists(font.string() + ".game"));
}

// The entry parcel of a null-device game whose ready() runs `ready_body` and
// quits; `Game.mapped(lib)` tells whether the engine (the shell's parent) has
// a library mapped. `imports` are the script's lines after the I/O import.
vexa::pack::EntryParcel library_probe_parcel(const std::string& imports, const std::string& ready_body) {
  const std::string main_script =
      "import \"vexa/io\" for IO, Process\n" + imports +
      "class Game {\n"
      "  static mapped(lib) {\n"
      "    return Process.exec(\"grep -c %(lib) /proc/$PPID/maps\", [], {\"silent\": true})[1] != \"0\\n\"\n"
      "  }\n"
      "  static ready() {\n" +
      ready_body +
      "    IO.shutdown(0)\n"
      "    return Game.new()\n"
      "  }\n"
      "  construct new() {}\n"
      "  tick(delta) {}\n"
      "  destroy() {}\n"
      "}\n";
  return vexa::test::game_parcel(vexa::test::null_device_settings(), "main", "none", {{"main", main_script}});
}

// Video decoding's libraries (FFmpeg), which most games never use, are not
// loaded at start-up. Bytes that are no MPEG stream are refused before any of
// FFmpeg is reached, so they load nothing; the first real clip loads them and
// plays through them.
TEST(StartUp, VideoLibrariesLoadOnFirstUse) {
  vexa::pack::EntryParcel p = library_probe_parcel(
      "import \"vexa: video\" for Video\n",
      "    Sys.print(\"at start: %(mapped(\"libavformat\"))\")\n"
      "    Sys.print(\"video %(Video.create(\"clip\"))\")\n"
      "    Sys.print(\"after the video: %(mapped(\"libavformat\"))\")\n"
      "    var movie = Video.create(\"movie\")\n"
      "    Video.tick(movie, 0.1)\n"
      "    Sys.print(\"movie %(movie != 0) %(Video.playing(movie))\")\n"
      "    Sys.print(\"after the movie: %(mapped(\"libavformat\"))\")\n"
      "    Video.destroy(movie)\n");
  const std::string clip = "not a video at all, but bytes all the same";
  p.items.push_back({vexa::hash32("clip"), vexa::pack::AssetType::bytes, {clip.begin(), clip.end()}});
  // And a real one, played through the libraries loaded then.
  const std::vector<uint8_t> movie = vexa::test::encode_mpeg1_clip({}, [](AVFrame* frame, int k) {
    for (int plane = 0; plane < 3; ++plane)
      for (int y = 0; y < (plane ? 24 : 48); ++y)
        std::memset(frame->data[plane] + y * frame->linesize[plane], plane ? 128 : 16 + 8 * k, plane ? 32 : 64);
  });
  ASSERT_FALSE(movie.empty()) << "no MPEG-1 encoder";
  p.items.push_back({vexa::hash32("movie"), vexa::pack::AssetType::bytes, movie});
  GameFolder game;
  game.write("entry.parcel", vexa::pack::write_entry_parcel(p));
  const auto r = game.run();
  EXPECT_EQ(r.code, 0) << r.log << r.output;
  EXPECT_NE(r.log.find("at start: false\n"), std::string::npos) << r.log << r.output;
  EXPECT_NE(r.log.find("video 0\n"), std::string::npos) << r.log << r.output;
  EXPECT_NE(r.log.find("after the video: false\n"), std::string::npos) << r.log << r.output;
  EXPECT_NE(r.log.find("movie true true\n"), std::string::npos) << r.log << r.output;
  EXPECT_NE(r.log.find("after the movie: true\n"), std::string::npos) << r.log << r.output;
}

// SVG rasterising's libraries (librsvg, and cairo with pixman and fontconfig)
// are not loaded at start-up: the first drawing loads them and is drawn
// through them (the pixels it draws are checked by the SVG tests).
TEST(StartUp, SvgRasterisingLibraryLoadsOnFirstUse) {
  const vexa::pack::EntryParcel p = library_probe_parcel(
      "import \"vexa: triangulate\" for Triangulate\n",
      "    Sys.print(\"at start: %(mapped(\"libcairo\")) %(mapped(\"libpixman\")) %(mapped(\"librsvg\"))\")\n"
      "    var svg = \"<svg xmlns='http://www.w3.org/2000/svg'><rect width='8' height='8' fill='#ff0000'/></svg>\"\n"
      "    var image = Triangulate.svg_to_image(svg, \"px\", 96, 8, 8)\n"
      "    Sys.print(\"image %(image is Num && image != 0)\")\n"
      "    Sys.print(\"after the drawing: %(mapped(\"libcairo\")) %(mapped(\"libpixman\")) %(mapped(\"librsvg\"))\")\n");
  GameFolder game;
  game.write("entry.parcel", vexa::pack::write_entry_parcel(p));
  const auto r = game.run();
  EXPECT_EQ(r.code, 0) << r.log << r.output;
  EXPECT_NE(r.log.find("at start: false false false\n"), std::string::npos) << r.log << r.output;
  EXPECT_NE(r.log.find("image true\n"), std::string::npos) << r.log << r.output;
  EXPECT_NE(r.log.find("after the drawing: true true true\n"), std::string::npos) << r.log << r.output;
  EXPECT_EQ(r.log.find("could not be loaded"), std::string::npos) << r.log << r.output;
}

// The entry parcel of a null-device game that never sleeps between frames:
// its ready() adds a script entry to section `shutdown` and then runs
// `ready_body`; its tick prints "frame 2" at its second frame (the log file
// has it once the third frame begins) and runs `tick_body` at its third.
std::vector<uint8_t> ending_game_parcel(const std::string& ready_body, const std::string& tick_body,
                                        const vexa::pack::SettingsItemWriter& settings =
                                            vexa::test::null_device_settings(),
                                        const std::string& destroy_body = "    Sys.print(\"game / destroy\")\n") {
  const std::string main_script =
      "import \"vexa: game\" for Frame\n"
      "import \"vexa/io\" for IO, Process\n"
      "class Game {\n"
      "  static ready() {\n"
      "    Frame.on(\"shutdown\", 0, Fn.new {|dt| Sys.print(\"shutdown entry ran %(dt)\") })\n" +
      ready_body +
      "    return Game.new()\n"
      "  }\n"
      "  construct new() { _frames = 0 }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames == 2) Sys.print(\"frame 2\")\n"
      "    if (_frames == 3) {\n" +
      tick_body +
      "    }\n"
      "  }\n"
      "  destroy() {\n" +
      destroy_body +
      "  }\n"
      "}\n";
  return vexa::pack::write_entry_parcel(vexa::test::game_parcel(settings, "main", "none", {{"main", main_script}}));
}

// However a game ends itself (the scripts' shutdown, with or without a code,
// or a script runtime error, in a tick, in a frame entry or before the first
// frame), its own entries of section `shutdown` run, once, outside any
// script call, and the exit code is the request's.
TEST(Shutdown, AGameEndingItselfRunsItsShutdownEntries) {
  struct Case {
    const char* name;
    std::string ready_body, tick_body;
    int code;
  };
  const Case cases[] = {
      {"IO.shutdown() in a tick", "", "      IO.shutdown()\n", 0},
      {"IO.shutdown(7) in a tick", "", "      IO.shutdown(7)\n", 7},
      {"a runtime error in a tick", "", "      Fiber.abort(\"the game fails\")\n", 1},
      {"a runtime error in a frame entry", "    Frame.on(\"visual\", 0, Fn.new {|dt| null.fails })\n", "", 1},
      {"IO.shutdown() in ready()", "    IO.shutdown()\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel(c.ready_body, c.tick_body));
    const auto r = game.run();
    EXPECT_EQ(r.code, c.code) << r.log << r.output;
    const auto entry = r.log.find("shutdown entry ran 0\n");
    EXPECT_NE(entry, std::string::npos) << r.log << r.output;
    EXPECT_EQ(r.log.find("shutdown entry ran", entry + 1), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("refused"), std::string::npos) << r.log;
    // The section runs before destruction.
    EXPECT_LT(entry, r.log.find("game / destroy")) << r.log;
  }
}

// Started without its standard output (and error, and input), as a shell
// starts it after `>&-`, the engine runs whole and its log file holds each
// line once.
TEST(StartUp, RunsWholeWithoutItsStandardDescriptors) {
  const std::vector<int> cases[] = {{1}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    GameFolder game;
    game.closed_descriptors = closed;
    game.write("entry.parcel", ending_game_parcel("", "      IO.shutdown()\n"));
    const auto r = game.run();
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    for (const std::string line : {"frame 2\n", "shutdown entry ran 0\n", "game / destroy"}) {
      const auto at = r.log.find(line);
      EXPECT_NE(at, std::string::npos) << line << r.log;
      EXPECT_EQ(r.log.find(line, at + 1), std::string::npos) << line << r.log;
    }
  }
}

// A signal that asks the engine to end: a responsive game ends as on the
// platform's quit (its shutdown entries run, exit code 0).
TEST(Signals, AResponsiveGameEndsInOrderOnASignal) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel("", ""));
    game.interrupt_signal = sig;
    game.interrupt_when_logged = "frame 2\n";
    const auto r = game.run({}, 1);
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    EXPECT_NE(r.log.find("vexa / runtime / signal " + std::to_string(sig) + " asks the engine to end"),
              std::string::npos)
        << r.log << r.output;
    EXPECT_NE(r.log.find("shutdown entry ran 0\n"), std::string::npos) << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log << r.output;
  }
}

// A game whose script never returns (the frame loop never gets control back)
// still ends when a signal asks: after the grace on one signal, at once on a
// second, each time by the default action of the signal that asked.
TEST(Signals, AScriptThatNeverReturnsStillEnds) {
  struct Case {
    const char* name;
    std::string ready_body, tick_body;
    int sig, count;
    const char* says;
    // Signals the engine is started with blocked (the grace's alarm among
    // them: a launcher's mask survives the exec).
    std::vector<int> blocked;
  };
  const std::string stuck = "    Sys.print(\"stuck\")\n    while (true) {}\n";
  const Case cases[] = {
      {"a tick that never returns, SIGTERM", "", stuck, SIGTERM, 1, "the engine did not end within its grace", {}},
      {"a tick that never returns, SIGINT", "", stuck, SIGINT, 1, "the engine did not end within its grace", {}},
      {"ready() that never returns, SIGTERM twice", stuck, "", SIGTERM, 2, "asked again to end", {}},
      {"a tick that never returns, SIGTERM, started with SIGALRM blocked", "", stuck, SIGTERM, 1,
       "the engine did not end within its grace", {SIGALRM}},
      {"a tick that never returns, SIGTERM, started with every signal it relies on blocked", "", stuck, SIGTERM, 1,
       "the engine did not end within its grace", {SIGTERM, SIGINT, SIGALRM, SIGCHLD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    game.check_leaks = false;
    game.blocked_signals = c.blocked;
    game.write("entry.parcel", ending_game_parcel(c.ready_body, c.tick_body));
    game.interrupt_signal = c.sig;
    game.interrupt_count = c.count;
    game.interrupt_when_logged = "stuck\n";
    const auto r = game.run({}, 1);
    EXPECT_EQ(r.code, 128 + c.sig) << r.log << r.output;
    EXPECT_NE(r.output.find(std::string("vexa / runtime / signal ") + std::to_string(c.sig) + ": " + c.says),
              std::string::npos)
        << r.output;
  }
}

using vexa::test::process_runs;

// A game that handles the quit itself (`engine.runtime.quit` false) receives
// a signal as its quit event and goes on as long as it likes, past the grace:
// it then ends in order (its shutdown entries and destroy() run). A second
// signal still ends it at once, by that signal.
TEST(Signals, AGameHandlingTheQuitItselfKeepsRunningUntilItEnds) {
  vexa::pack::SettingsItemWriter settings = vexa::test::null_device_settings();
  settings.add_bool("engine.runtime.quit", false);
  const std::string grace = std::to_string(vexa::runtime::signals::kEndGraceSeconds);
  // The quit event starts a wait of one second past the grace, after which
  // the game ends itself.
  const std::string ready_body =
      "    IO.on(\"engine.runtime.quit\", Fn.new {|type, data|\n"
      "      if (__quit_at == null) __quit_at = IO.timestamp()\n"
      "      Sys.print(\"the game got the quit\")\n"
      "    })\n"
      "    Frame.on(\"end\", 0, Fn.new {|dt|\n"
      "      if (__quit_at != null && IO.timestamp() - __quit_at > " + grace + " + 1) {\n"
      "        __quit_at = 1e300\n"
      "        Sys.print(\"the game ends itself\")\n"
      "        IO.shutdown(3)\n"
      "      }\n"
      "    })\n";
  struct Case {
    int sig, count, code;
    bool in_order;
  };
  const Case cases[] = {{SIGTERM, 1, 3, true}, {SIGINT, 1, 3, true}, {SIGTERM, 2, 128 + SIGTERM, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + " x" + std::to_string(c.count));
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel(ready_body, "", settings));
    game.interrupt_signal = c.sig;
    game.interrupt_count = c.count;
    game.interrupt_gap_ms = 500;
    game.interrupt_when_logged = "frame 2\n";
    const auto r = game.run({}, 1);
    EXPECT_EQ(r.code, c.code) << r.log << r.output;
    EXPECT_NE(r.log.find("the game got the quit"), std::string::npos) << r.log << r.output;
    EXPECT_EQ(r.output.find("did not end within its grace"), std::string::npos) << r.output;
    if (c.in_order) {
      EXPECT_NE(r.log.find("the game ends itself"), std::string::npos) << r.log << r.output;
      EXPECT_NE(r.log.find("shutdown entry ran 0\n"), std::string::npos) << r.log << r.output;
      EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log << r.output;
    } else {
      EXPECT_NE(r.output.find("vexa / runtime / signal " + std::to_string(c.sig) + ": asked again to end"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.log.find("the game ends itself"), std::string::npos) << r.log;
    }
  }
}

// A signal that arrives while the script waits in Process.exec ends the
// child (which would otherwise outlive the engine), the call returns, and the
// engine then ends in order. The child writes its process id and then
// becomes a long sleep.
TEST(Signals, ASignalDuringProcessExecEndsTheChildAndTheEngineInOrder) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    GameFolder game;
    game.write("entry.parcel",
               ending_game_parcel("", "      var r = Process.exec(\"echo $$ > child.pid;"
                                      " echo child started >> .log.txt; exec sleep 60\", [], {\"silent\": true})\n"
                                      "      Sys.print(\"exec returned %(r[0])\")\n"));
    game.interrupt_signal = sig;
    game.interrupt_when_logged = "child started\n";
    const auto r = game.run({}, 1);
    pid_t child = 0;
    std::ifstream(game.dir() / "child.pid") >> child;
    ASSERT_GT(child, 0) << r.log << r.output;
    const bool left_running = process_runs(child);
    if (left_running) kill(child, SIGKILL);
    EXPECT_FALSE(left_running);
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    EXPECT_NE(r.log.find("exec returned " + std::to_string(128 + SIGTERM) + "\n"), std::string::npos)
        << r.log << r.output;
    const auto entry = r.log.find("shutdown entry ran 0\n");
    EXPECT_NE(entry, std::string::npos) << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy", entry), std::string::npos) << r.log << r.output;
  }
}


// Signals sent back to back (as `timeout` signals the process and then its
// process group) are one request: the game ends in order and its destroy()
// saves, however the two fall against the frame loop and whether or not the
// first one's handler ran before the second was sent.
TEST(Signals, SignalsSentTogetherAreOneRequestAndTheGameEndsSaved) {
  const double kSentTogetherMs = vexa::runtime::signals::kTogetherMilliseconds * 0.6;
  for (const int sig : {SIGTERM, SIGINT}) {
    for (const int gap_ms : {0, 5, 30}) {
      SCOPED_TRACE(std::to_string(sig) + " then again after " + std::to_string(gap_ms) + " ms");
      // The two are together only when the second went well within the
      // window after the first (60 ms of its 100, the rest left for the
      // second's delivery): a run whose sender a busy machine held up longer
      // sent two requests, and is run again.
      std::unique_ptr<GameFolder> kept;
      vexa::test::EngineRun r;
      for (int attempt = 0; attempt < 20; ++attempt) {
        kept = std::make_unique<GameFolder>();
        GameFolder& game = *kept;
        game.write("entry.parcel",
                   ending_game_parcel("", "", vexa::test::null_device_settings(),
                                      "    IO.write(\"save.txt\", \"saved\")\n"
                                      "    Sys.print(\"game / destroy\")\n"));
        game.interrupt_signal = sig;
        game.interrupt_count = 2;
        game.interrupt_gap_ms = gap_ms;
        game.interrupt_when_logged = "frame 2\n";
        // The leak check of a sanitized engine at its exit holds signals back
        // while it runs (long on a busy or single core), so that a second
        // signal sent 30 ms after the first reaches a handler more than the
        // window later, as a new request: the engine under test leaves without it.
        game.check_leaks = false;
        r = game.run({}, 1);
        if (r.ms_between_interrupts < kSentTogetherMs) break;
      }
      const GameFolder& game = *kept;
      ASSERT_LT(r.ms_between_interrupts, kSentTogetherMs) << "the two signals never went together";
      EXPECT_EQ(r.code, 0) << r.log << r.output;
      EXPECT_EQ(r.output.find("asked again to end"), std::string::npos) << r.output;
      EXPECT_EQ(game.read("save.txt"), "saved") << r.log << r.output;
      const std::string asks = "vexa / runtime / signal " + std::to_string(sig) + " asks the engine to end\n";
      const auto asked = r.log.find(asks);
      EXPECT_NE(asked, std::string::npos) << r.log;
      EXPECT_EQ(r.log.find("asks the engine to end", asked + asks.size()), std::string::npos) << r.log;
      EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log;
    }
  }
}

// A game stuck in its destroy() (the loop has taken the request and the end
// has visibly begun): a second signal ends the process at once, by that
// signal, and the log file holds every line written before, the stuck
// destroy()'s own included.
TEST(Signals, ASecondRequestEndsAGameStuckInDestroyAtOnceWithItsLogWhole) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    GameFolder game;
    game.check_leaks = false;
    game.write("entry.parcel", ending_game_parcel("", "", vexa::test::null_device_settings(),
                                                  "    Sys.print(\"destroy begins\")\n"
                                                  "    while (true) {}\n"));
    game.interrupt_signal = sig;
    game.interrupt_when_logged = "frame 2\n";
    // The second signal once the stuck destroy() shows in the log file, well
    // after the first.
    std::thread second;
    bool sent = false;
    game.on_start = [&](pid_t pid) {
      second = std::thread([&game, &sent, pid, sig] {
        game.wait_logged("destroy begins\n", pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sent = kill(pid, sig) == 0;
      });
    };
    const auto r = game.run({}, 1);
    second.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.code, 128 + sig) << r.log << r.output;
    EXPECT_NE(r.output.find("vexa / runtime / signal " + std::to_string(sig) + ": asked again to end"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("did not end within its grace"), std::string::npos) << r.output;
    const auto entry = r.log.find("shutdown entry ran 0\n");
    EXPECT_NE(entry, std::string::npos) << r.log;
    EXPECT_NE(r.log.find("destroy begins\n", entry), std::string::npos) << r.log;
  }
}

// A CPU-time limit's warning comes again every processor second past the soft
// limit: a repeat while destroy() runs is the same warning, and the game still
// ends in order.
TEST(Signals, ARepeatedCpuTimeWarningLetsDestroyFinish) {
  GameFolder game;
  game.write("entry.parcel", ending_game_parcel("", "", vexa::test::null_device_settings(),
                                                "    Sys.print(\"destroy begins\")\n"
                                                "    while (!IO.exists(\"sent.txt\")) {}\n"
                                                "    Sys.print(\"destroy done\")\n"));
  game.interrupt_signal = SIGXCPU;
  game.interrupt_when_logged = "frame 2\n";
  std::thread second;
  bool sent = false;
  game.on_start = [&](pid_t pid) {
    second = std::thread([&game, &sent, pid] {
      if (!game.wait_logged("destroy begins\n", pid)) return;
      // Well past the window in which signals count as one request.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sent = kill(pid, SIGXCPU) == 0;
      game.write("sent.txt", std::string("sent"));
    });
  };
  const auto r = game.run({}, 1);
  second.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(r.code, 0) << r.log << r.output;
  EXPECT_EQ(r.output.find("asked again to end"), std::string::npos) << r.output;
  EXPECT_NE(r.log.find("destroy done\n"), std::string::npos) << r.log << r.output;
}

// Whether the process whose id a file of the game folder holds has ended;
// false when the file holds none.
bool program_ended(const GameFolder& game, const std::string& file) {
  pid_t program = 0;
  std::istringstream(game.read(file)) >> program;
  return program > 0 && vexa::test::process_ends(program);
}

// A signal while the script waits in Process.exec ends the program that the
// command runs, not only the command interpreter: a program under it, or the
// programs of a pipeline.
TEST(Signals, ASignalDuringProcessExecEndsTheProgramsTheCommandRuns) {
  struct Case {
    const char* name;
    std::string exec;
  };
  const Case cases[] = {
      {"a program under the interpreter",
       "Process.exec(\"sh\", [\"-c\", \"echo $$ > program.pid; echo child started >> .log.txt; exec sleep 60\"],"
       " {\"silent\": true})"},
      {"a pipeline",
       "Process.exec(\"sh -c 'echo $$ > program.pid; echo child started >> .log.txt; exec sleep 60' | cat\", [],"
       " {\"silent\": true})"},
      {"a command that sends its output elsewhere (the wait is for its exit code)",
       "Process.exec(\"echo $$ > program.pid; echo child started >> .log.txt; exec >/dev/null 2>&1; exec sleep 315\","
       " [], {\"silent\": true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel("", "      var r = " + c.exec + "\n"
                                                      "      Sys.print(\"exec returned %(r[0])\")\n"));
    game.interrupt_signal = SIGTERM;
    game.interrupt_when_logged = "child started\n";
    const auto r = game.run({}, 1);
    EXPECT_TRUE(program_ended(game, "program.pid")) << r.log << r.output;
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    EXPECT_NE(r.log.find("exec returned " + std::to_string(128 + SIGTERM) + "\n"), std::string::npos)
        << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log << r.output;
  }
}

// The lines of a game's ready() that start a child which writes its process
// id to program.pid and, asked to end by SIGTERM, writes "saved" to
// child-saved.txt and ends; ready() goes on once the child is ready.
const std::string kSavingChild =
    "    __child = Process.new(\"sh\", [\"-c\", \"trap 'echo saved > child-saved.txt; exit 0' TERM;"
    " echo $$ > program.pid; echo ready; while :; do sleep 0.05; done\"], true)\n"
    "    var line = \"\"\n"
    "    while (!line.contains(\"\\n\")) {\n"
    "      var piece = __child.read_out(64)\n"
    "      if (piece is String) line = line + piece\n"
    "      if (piece == 0) __child.wait_(50)\n"
    "      if (piece == null) break\n"
    "    }\n"
    "    Sys.print(\"child %(line.trim())\")\n";

// However the game ends in order (SIGTERM, Ctrl-C, the terminal closing,
// Ctrl-\\, SIGUSR1, a CPU-time limit's warning, or the game itself), its
// destroy() runs and its children are asked to end with SIGTERM and given
// time to save before the engine ends.
TEST(Signals, TheEngineEndsInOrderAndItsChildrenMaySave) {
  struct Case {
    const char* name;
    int sig;  // 0: the game ends itself
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},   {"SIGHUP", SIGHUP},
                        {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1}, {"SIGXCPU", SIGXCPU},
                        {"the game ends itself", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel(kSavingChild, c.sig ? "" : "      IO.shutdown()\n"));
    int interrupt_after_ms = 0;
    if (c.sig) {
      game.interrupt_signal = c.sig;
      game.interrupt_when_logged = "child ready\n";
      interrupt_after_ms = 1;
    }
    const auto r = game.run({}, interrupt_after_ms);
    EXPECT_TRUE(program_ended(game, "program.pid")) << r.log << r.output;
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    if (c.sig) {
      EXPECT_NE(r.log.find("vexa / runtime / signal " + std::to_string(c.sig) + " asks the engine to end\n"),
                std::string::npos)
          << r.log;
    }
    EXPECT_NE(r.log.find("child ready\n"), std::string::npos) << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log << r.output;
    EXPECT_EQ(game.read("child-saved.txt"), "saved\n") << r.log << r.output;
  }
}

// A signal that the engine was started with ignored stays ignored: a game
// started under `nohup` (SIGHUP ignored) outlives its terminal, and a
// background job that a script starts (SIGINT and SIGQUIT ignored) outlives
// the terminal's Ctrl-C and Ctrl-\\. The game runs frames after those
// signals came and then ends in order on SIGTERM, its destroy() run.
TEST(Signals, ASignalIgnoredAtStartStaysIgnored) {
  struct Case {
    const char* name;
    std::vector<int> ignored;
  };
  const Case cases[] = {{"under nohup", {SIGHUP}}, {"a background job of a script", {SIGINT, SIGQUIT}}};
  // The test writes sent.txt once it has sent the signals; the game says so
  // at the end of its next frame.
  const std::string ready_body =
      "    Frame.on(\"end\", 0, Fn.new {|dt|\n"
      "      if (__told != true && IO.exists(\"sent.txt\")) {\n"
      "        __told = true\n"
      "        Sys.print(\"running after the signals\")\n"
      "      }\n"
      "    })\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel(ready_body, ""));
    game.ignored_signals = c.ignored;
    std::thread sender;
    game.on_start = [&](pid_t pid) {
      sender = std::thread([&game, &c, pid] {
        if (!game.wait_logged("frame 2\n", pid)) return;
        for (const int sig : c.ignored) kill(pid, sig);
        game.write("sent.txt", std::string("sent"));
      });
    };
    game.interrupt_signal = SIGTERM;
    game.interrupt_when_logged = "running after the signals\n";
    const auto r = game.run({}, 1);
    sender.join();
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    EXPECT_NE(r.log.find("running after the signals\n"), std::string::npos) << r.log << r.output;
    for (const int sig : c.ignored)
      EXPECT_EQ(r.log.find("vexa / runtime / signal " + std::to_string(sig) + " asks"), std::string::npos)
          << sig << "\n" << r.log;
    EXPECT_NE(r.log.find("vexa / runtime / signal " + std::to_string(SIGTERM) + " asks the engine to end\n"),
              std::string::npos)
        << r.log;
    const auto entry = r.log.find("shutdown entry ran 0\n");
    EXPECT_NE(entry, std::string::npos) << r.log;
    EXPECT_NE(r.log.find("game / destroy", entry), std::string::npos) << r.log;
  }
}

// An engine started with its end signals blocked (a launcher that blocks
// them; the mask survives the exec) still hears them: each ends the game in
// order, its destroy() run.
TEST(Signals, ASignalBlockedAtStartIsHeard) {
  const std::vector<int> blocked = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU};
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel("", ""));
    game.blocked_signals = blocked;
    game.interrupt_signal = sig;
    game.interrupt_when_logged = "frame 2\n";
    const auto r = game.run({}, 1);
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    EXPECT_NE(r.log.find("vexa / runtime / signal " + std::to_string(sig) + " asks the engine to end\n"),
              std::string::npos)
        << r.log << r.output;
    const auto entry = r.log.find("shutdown entry ran 0\n");
    EXPECT_NE(entry, std::string::npos) << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy", entry), std::string::npos) << r.log << r.output;
  }
}

// An engine started with SIGCHLD blocked (a launcher's mask survives the
// exec) still sees a child it started across frames end: the event loop
// learns of the end by that signal.
TEST(Signals, AChildsEndIsSeenWhenSIGCHLDWasBlockedAtStart) {
  const std::string main_script =
      "import \"vexa/io\" for IO, Proc\n"
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() { _p = Proc.create(\"sh\", [\"-c\", \"exit 0\"], null, 0) }\n"
      "  tick(delta) {\n"
      "    if (!Proc.running(_p)) {\n"
      "      Sys.print(\"the child's end was seen\")\n"
      "      IO.shutdown(4)\n"
      "    }\n"
      "  }\n"
      "  destroy() { Sys.print(\"game / destroy\") }\n"
      "}\n";
  for (const std::vector<int>& blocked : {std::vector<int>{}, std::vector<int>{SIGCHLD}}) {
    SCOPED_TRACE(::testing::PrintToString(blocked));
    GameFolder game;
    game.write("entry.parcel", vexa::pack::write_entry_parcel(vexa::test::game_parcel(
                                   vexa::test::null_device_settings(), "main", "none", {{"main", main_script}})));
    game.blocked_signals = blocked;
    const auto r = game.run();
    EXPECT_EQ(r.code, 4) << r.log << r.output;
    EXPECT_NE(r.log.find("the child's end was seen\n"), std::string::npos) << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log << r.output;
  }
}

// An engine started with SIGCHLD ignored (a supervisor or a launcher that
// ignores it; the action survives the exec) reads its children's exit codes
// as one started with it at its default: a code the child exits with, the
// shell's code for a child ended by a signal and for a program that is not
// there, and the code of a Process.new child.
TEST(Signals, ChildrensExitCodesAreReadWhenSIGCHLDWasIgnoredAtStart) {
  const std::string tick_body =
      "      var codes = [\"exit 3\", \"kill -TERM $$\", \"no-such-program-of-the-test\"].map {|command|\n"
      "        return Process.exec(command, [], {\"silent\": true})[0]\n"
      "      }.toList\n"
      "      var child = Process.new(\"exit 7\", [], true)\n"
      "      codes.add(child.exit_code())\n"
      "      child.close()\n"
      "      Sys.print(\"exit codes %(codes.join(\" \"))\")\n"
      "      IO.shutdown()\n";
  for (const std::vector<int>& ignored : {std::vector<int>{}, std::vector<int>{SIGCHLD}}) {
    SCOPED_TRACE(::testing::PrintToString(ignored));
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel("", tick_body));
    game.ignored_signals = ignored;
    const auto r = game.run();
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    EXPECT_NE(r.log.find("exit codes 3 " + std::to_string(128 + SIGTERM) + " 127 7\n"), std::string::npos)
        << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log << r.output;
  }
}

// The end signals that the engine was started with ignored, which stay
// ignored, are named in one line of the log; an ignored signal that does not
// ask the engine to end is not, and nothing is said when none was ignored.
TEST(Signals, EndSignalsIgnoredAtStartAreNamedOnceInTheLog) {
  struct Case {
    std::vector<int> ignored;
    const char* says;  // null: no such line
  };
  const Case cases[] = {
      {{}, nullptr},
      {{SIGPIPE, SIGCHLD}, nullptr},
      {{SIGHUP}, "vexa / runtime / SIGHUP was ignored when the engine started and stays ignored: it does not end it\n"},
      {{SIGINT, SIGQUIT},
       "vexa / runtime / SIGINT and SIGQUIT were ignored when the engine started and stay ignored: "
       "they do not end it\n"},
      {{SIGQUIT, SIGHUP, SIGINT, SIGPIPE},
       "vexa / runtime / SIGINT, SIGHUP and SIGQUIT were ignored when the engine started and stay ignored: "
       "they do not end it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ignored));
    GameFolder game;
    game.write("entry.parcel", ending_game_parcel("", "      IO.shutdown()\n"));
    game.ignored_signals = c.ignored;
    const auto r = game.run();
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log << r.output;
    const auto at = r.log.find("ignored when the engine started");
    if (!c.says) {
      EXPECT_EQ(at, std::string::npos) << r.log;
      continue;
    }
    const auto line = r.log.find(c.says);
    EXPECT_NE(line, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("ignored when the engine started", at + 1), std::string::npos) << r.log;
  }
}

// A killed engine's child ends with it (the child is the program that the
// command interpreter became by `exec`: the programs that an interpreter runs
// as its own children are not the engine's children).
TEST(Signals, TheEnginesChildEndsWhenTheEngineIsKilled) {
  GameFolder game;
  game.check_leaks = false;
  game.write("entry.parcel",
             ending_game_parcel("    __child = Process.new(\"echo $$ > program.pid; echo child started >> .log.txt;"
                                " exec sleep 60\", [], true)\n",
                                ""));
  std::thread killer;
  bool sent = false;
  game.on_start = [&](pid_t pid) {
    killer = std::thread([&game, &sent, pid] {
      game.wait_logged("child started\n", pid);
      sent = kill(pid, SIGKILL) == 0;
    });
  };
  const auto r = game.run();
  killer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(r.code, 128 + SIGKILL) << r.log << r.output;
  EXPECT_TRUE(program_ended(game, "program.pid")) << r.log << r.output;
}

// The number of descriptors the process holds and the number of its children
// that have ended and are not reaped (zombies); none once the process has
// ended (its descriptors can no longer be listed).
std::optional<std::pair<int, int>> descriptors_and_zombies(pid_t pid) {
  int descriptors = 0, zombies = 0;
  std::error_code ec;
  for (fs::directory_iterator e("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && e != end; e.increment(ec))
    ++descriptors;
  if (ec) return std::nullopt;
  for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry->path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(text.substr(close_paren + 1));
    char state = 0;
    long parent = 0;
    fields >> state >> parent;
    if (parent == pid && state == 'Z') ++zombies;
  }
  if (ec || vexa::test::EngineFolder::ended(pid)) return std::nullopt;
  return std::make_pair(descriptors, zombies);
}

// A game that starts a child every frame and drops it without closing it
// (2,000 frames, under a limit of 1,024 descriptors): the dropped objects are
// collected, their children reaped and their pipes closed, so the descriptors
// and the children not yet reaped stay few and every start succeeds.
TEST(Signals, ChildrenOfDroppedProcessesAreReapedAndTheirPipesClosed) {
  const std::string main_script =
      "import \"vexa/io\" for Process\n"
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() { _frames = 0 }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames <= 2000) {\n"
      "      var p = Process.new(\"true\", [], true)\n"
      "      if (p.pid() < 0) Sys.print(\"a start failed at frame %(_frames)\")\n"
      "    }\n"
      "    if (_frames == 2000) Sys.print(\"2000 frames\")\n"
      "  }\n"
      "  destroy() { Sys.print(\"game / destroy\") }\n"
      "}\n";
  GameFolder game;
  game.write("entry.parcel", vexa::pack::write_entry_parcel(vexa::test::game_parcel(
                                 vexa::test::null_device_settings(), "main", "none", {{"main", main_script}})));
  // Counted before the frames and after them, and only then is the engine
  // asked to end, so that it runs while it is counted.
  std::optional<std::pair<int, int>> at_start, at_end;
  std::thread counter;
  game.on_start = [&](pid_t pid) {
    counter = std::thread([&game, &at_start, &at_end, pid] {
      if (game.wait_logged("parcel loaded", pid)) at_start = descriptors_and_zombies(pid);
      if (game.wait_logged("2000 frames\n", pid)) at_end = descriptors_and_zombies(pid);
      kill(pid, SIGTERM);
    });
  };
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = std::min<rlim_t>(1024, old_limit.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const auto r = game.run();
  setrlimit(RLIMIT_NOFILE, &old_limit);
  counter.join();
  EXPECT_EQ(r.code, 0) << r.log << r.output;
  EXPECT_NE(r.log.find("2000 frames\n"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("a start failed"), std::string::npos) << r.log;
  ASSERT_TRUE(at_start && at_end) << "the engine ended before it was counted\n" << r.log << r.output;
  EXPECT_LT(at_end->first, at_start->first + 300) << at_start->first;
  EXPECT_LT(at_end->second, 100);
}

// A game that handles the quit itself keeps its child through a signal that
// arrives while it waits on the child, and the child's program ends with the
// engine.
TEST(Signals, AGameHandlingTheQuitItselfKeepsItsChildUntilTheEngineEnds) {
  vexa::pack::SettingsItemWriter settings = vexa::test::null_device_settings();
  settings.add_bool("engine.runtime.quit", false);
  const std::string ready_body =
      "    __child = Process.new(\"sh\", [\"-c\", \"echo $$ > program.pid; exec sleep 60\"], true)\n"
      "    IO.on(\"engine.runtime.quit\", Fn.new {|type, data|\n"
      "      Sys.print(\"the game got the quit\")\n"
      "      __quit = true\n"
      "    })\n"
      "    Frame.on(\"end\", 0, Fn.new {|dt|\n"
      "      if (__quit == true) {\n"
      "        __quit = false\n"
      "        Sys.print(\"the child runs after the quit: %(!__child.exited())\")\n"
      "        IO.shutdown(3)\n"
      "      }\n"
      "    })\n";
  // The third frame waits on the child for two seconds; the signal comes
  // during that wait.
  const std::string tick_body =
      "      Process.exec(\"echo waiting on the child >> .log.txt\", [], {\"silent\": true})\n"
      "      var i = 0\n"
      "      while (i < 20) {\n"
      "        __child.wait_(100)\n"
      "        i = i + 1\n"
      "      }\n";
  GameFolder game;
  game.write("entry.parcel", ending_game_parcel(ready_body, tick_body, settings));
  game.interrupt_signal = SIGTERM;
  game.interrupt_when_logged = "waiting on the child\n";
  const auto r = game.run({}, 1);
  EXPECT_EQ(r.code, 3) << r.log << r.output;
  EXPECT_NE(r.log.find("the game got the quit"), std::string::npos) << r.log << r.output;
  EXPECT_NE(r.log.find("the child runs after the quit: true\n"), std::string::npos) << r.log << r.output;
  EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log << r.output;
  EXPECT_TRUE(program_ended(game, "program.pid")) << r.log << r.output;
}

}  // namespace

namespace {

// In a child of the test: signals that arrive within a moment of the first
// are the first request, whether or not the frame loop has taken it and
// whether or not destruction has ended; one that comes later ends the
// process by its default action. The child reports on a pipe what it saw
// before that.
TEST(Signals, OnlyARequestMadeAfterTheFirstEndsTheProcess) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    // Default actions, however the test program was started (an ignored
    // signal would stay ignored).
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    namespace signals = vexa::runtime::signals;
    signals::install();
    raise(SIGTERM);
    raise(SIGINT);
    const bool pending = signals::end_pending() == SIGTERM;
    const bool taken = signals::take_request() == SIGTERM && signals::end_pending() == 0;
    // Taken by the loop, and again at once: still the same request, also
    // once the engine has ended in order and let the signals go.
    raise(SIGTERM);
    raise(SIGINT);
    const bool same = signals::end_requested() == SIGTERM;
    signals::uninstall();
    raise(SIGTERM);
    const char says[] = {pending ? 'p' : '-', taken ? 't' : '-', same ? 'r' : '-', 'u'};
    (void)!write(report[1], says, sizeof says);
    // A later request ends the process at once (well before the grace).
    struct timespec later = {0, 300 * 1000 * 1000};
    nanosleep(&later, nullptr);
    raise(SIGINT);
    (void)!write(report[1], "survived", 8);
    _exit(0);
  }
  close(report[1]);
  std::string said;
  char buffer[32];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) > 0) said.append(buffer, size_t(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(said, "ptru");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace

namespace {

// In-process: install() takes every signal that asks the engine to end but
// one that is ignored, which stays ignored; uninstall() (no signal asked)
// puts the default actions back on the signals it took, and only on those.
TEST(Signals, InstallLeavesAnIgnoredSignalIgnored) {
  const auto action_of = [](int sig) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    return current.sa_handler;
  };
  // SIGHUP ignored, the others at their default actions; the actions the
  // test program had are put back at the end.
  const int taken[] = {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGXCPU};
  const int all[] = {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGXCPU, SIGHUP};
  struct sigaction kept[std::size(all)] = {};
  for (size_t i = 0; i < std::size(all); ++i) {
    ASSERT_EQ(sigaction(all[i], nullptr, &kept[i]), 0);
    signal(all[i], all[i] == SIGHUP ? SIG_IGN : SIG_DFL);
  }
  vexa::runtime::signals::install();
  EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
  for (const int sig : taken) {
    EXPECT_NE(action_of(sig), SIG_DFL) << sig;
    EXPECT_NE(action_of(sig), SIG_IGN) << sig;
  }
  vexa::runtime::signals::uninstall();
  EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
  for (const int sig : taken) EXPECT_EQ(action_of(sig), SIG_DFL) << sig;
  for (size_t i = 0; i < std::size(all); ++i) sigaction(all[i], &kept[i], nullptr);
}

// In-process: install() gives an ignored SIGCHLD its default action, so that
// the system keeps the children's exit statuses for the engine to read, and
// leaves a handler already installed for it (the event loop's) in place.
TEST(Signals, InstallGivesAnIgnoredSIGCHLDItsDefaultActionAndKeepsAHandler) {
  // install() and uninstall() change the end signals' actions too: every
  // action the test program had is put back at the end.
  const int touched[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU};
  struct sigaction kept[std::size(touched)] = {};
  for (size_t i = 0; i < std::size(touched); ++i) ASSERT_EQ(sigaction(touched[i], nullptr, &kept[i]), 0);
  const auto action_of = [] {
    struct sigaction current {};
    sigaction(SIGCHLD, nullptr, &current);
    return current.sa_handler;
  };
  signal(SIGCHLD, SIG_IGN);
  vexa::runtime::signals::install();
  EXPECT_EQ(action_of(), SIG_DFL);
  vexa::runtime::signals::uninstall();
  void (*const child_handler)(int) = [](int) {};
  signal(SIGCHLD, child_handler);
  vexa::runtime::signals::install();
  EXPECT_EQ(action_of(), child_handler);
  vexa::runtime::signals::uninstall();
  for (size_t i = 0; i < std::size(touched); ++i) sigaction(touched[i], &kept[i], nullptr);
}

// In-process: the shutdown request and destruction on a runtime whose tick
// sections exist but whose game never started.
TEST(Shutdown, FirstCodeWinsAndSectionRunsOnceThenDestroyRunsOnce) {
  vexa::runtime::reset_process_state();
  vx::memory::init(1u << 20);
  vexa::names::init();
  vexa::runtime::init_ticks();
  int runs = 0;
  vexa::runtime::tick_add_on(vexa::runtime::section::shutdown, [&](double delta) {
    EXPECT_EQ(delta, 0.0);
    ++runs;
  }, 0.0f);
  vexa::runtime::shutdown(1);
  vexa::runtime::shutdown(0);
  EXPECT_EQ(vexa::runtime::exit_code, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(vexa::runtime::shutdown_requested());

  // A non-zero code would be reported as a crash at the end of destruction.
  vexa::runtime::exit_code = 0;
  vexa::runtime::set_log_level("debug");
  testing::internal::CaptureStdout();
  vexa::runtime::destroy();
  vexa::runtime::destroy();
  const std::string out = testing::internal::GetCapturedStdout();
  const auto first = out.find("vexa / runtime / destroy");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("vexa / runtime / destroy", first + 1), std::string::npos) << out;
  // Each shutdown step logs its time at debug level, once.
  for (const char* step : {"script", "ticks", "names", "tasks", "io loop", "everything before the log"}) {
    const std::string line = std::string("vexa / runtime / quit / ") + step + " took ";
    const auto at = out.find(line);
    EXPECT_NE(at, std::string::npos) << step << "\n" << out;
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << step << "\n" << out;
  }
  vx::memory::shutdown();
}

}  // namespace

namespace {

// Scripts can ask for the lifecycle steps again; a repeat must not start the
// platform layer or the plug-in registry a second time.
TEST(GameLifecycle, RepeatedInitAndEntryAreRefused) {
  vx::memory::init(1u << 20);
  vexa::names::init();
  vexa::settings::init();
  testing::internal::CaptureStdout();
  vexa::runtime::game::init();
  EXPECT_TRUE(vexa::runtime::game::initialized());
  vexa::runtime::game::init();
  vexa::runtime::game::entry();
  vexa::runtime::game::entry();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("vexa / runtime / game / init was already done, ignored"), std::string::npos) << out;
  EXPECT_NE(out.find("vexa / runtime / game / entry was already done, ignored"), std::string::npos) << out;
  // Only one SDL start-up line.
  const auto sdl = out.find("vexa / sdl / ");
  EXPECT_NE(sdl, std::string::npos);
  EXPECT_EQ(out.find("vexa / sdl / ", sdl + 1), std::string::npos) << out;
  vexa::runtime::game::destroy();
  EXPECT_FALSE(vexa::runtime::game::initialized());
  vexa::settings::destroy();
  vexa::names::destroy();
  vx::memory::shutdown();
}

}  // namespace

namespace {

// Quitting at the executable's end: game destroy with `ending_process` closes
// the window and leaves SDL up (the process's end takes it back) where the
// ordinary destroy quits it.
TEST(QuickExit, GameDestroyLeavesThePlatformOnlyWhenTheProcessEnds) {
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "ending the process" : "ordinary destroy");
    vx::memory::init(1u << 20);
    vexa::names::init();
    vexa::settings::init();
    testing::internal::CaptureStdout();
    vexa::runtime::game::init();
    ASSERT_NE(SDL_WasInit(SDL_INIT_TIMER), 0u);
    vexa::runtime::set_log_level("debug");
    vexa::runtime::game::destroy(ending);
    vexa::runtime::set_log_level("info");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(vexa::runtime::game::initialized());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_TIMER) != 0, ending);
    EXPECT_EQ(out.find("vexa / runtime / quit / game / platform left to the process's end") != std::string::npos,
              ending)
        << out;
    EXPECT_EQ(out.find("vexa / runtime / quit / game / platform took") != std::string::npos, !ending) << out;
    EXPECT_EQ(out.find("vexa / runtime / quit / game / window took") != std::string::npos, ending) << out;
    // What the test process itself goes on with.
    if (ending) vexa::runtime::sdl::shutdown();
    vexa::settings::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
}

// end_process flushes every stdio stream before the process ends, so text
// written through a stream that is never closed is whole in its file, and
// the process returns the code given.
TEST(QuickExit, EndProcessFlushesWhatWasWrittenAndReturnsTheCode) {
  vexa::test::TempFolder folder("vexa-quick-exit");
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.file("written.txt");
  const std::string line(1000, 'x');
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) _exit(100);
    for (int i = 0; i < 100; ++i) std::fprintf(f, "%s\n", line.c_str());
    vexa::runtime::end_process(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str().size(), 100u * 1001u);
}

// end_process hands the process's memory to a process of its own that ends
// right after it: the ending process returns its code, the holder ends on its
// own at once, and neither keeps the process's descriptors open (the game's
// standard output reaches its end).
TEST(QuickExit, TheMemoryHolderEndsRightAfterTheProcessAndKeepsNoDescriptor) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t reaper = fork();
  ASSERT_GE(reaper, 0);
  if (reaper == 0) {
    // Orphans of the game come to this process, which reaps the holder.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) _exit(20);
    const pid_t game = fork();
    if (game < 0) _exit(21);
    if (game == 0) {
      close(out[0]);
      if (dup2(out[1], 1) < 0) _exit(100);
      close(out[1]);
      std::vector<char> held(32u << 20, 1);  // memory to give back
      std::printf("ended with %zu bytes\n", held.size());
      vexa::runtime::end_process(7);
    }
    close(out[0]);
    close(out[1]);
    int status = 0;
    if (waitpid(game, &status, 0) != game || !WIFEXITED(status) || WEXITSTATUS(status) != 7) _exit(22);
    for (int waited_ms = 0; waited_ms < 3000; ++waited_ms) {
      const pid_t holder = waitpid(-1, &status, WNOHANG);
      if (holder > 0) _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 23);
      if (holder < 0) _exit(24);  // no holder was made
      usleep(1000);
    }
    _exit(25);  // the holder outlived the game by seconds
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the game's output stays open";
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    text.append(buffer, (size_t)n);
  }
  close(out[0]);
  EXPECT_EQ(text, "ended with 33554432 bytes\n");
  int status = 0;
  ASSERT_EQ(waitpid(reaper, &status, 0), reaper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

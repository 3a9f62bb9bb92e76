// Whole games run by the engine executable: a game packed into a temporary
// folder beside a copy of the engine, run headless (render device "none").
#include <gtest/gtest.h>


#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_folder.h"
#include "support/deflated_zeros.h"
#include "support/game_parcel.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.types.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

struct Game {
  std::string main = "class Game {\n  static ready() { null }\n}\n";
  std::string renderer = vexa::test::kIdleRenderer;
  std::string renderer_name = "renderer";
  // Further script modules the game imports, as (name, source).
  std::vector<std::pair<std::string, std::string>> modules;
};

// A game folder: the engine beside the parcel of a small game.
class GameFolder : public vexa::test::EngineFolder {
 public:
  void pack(const Game& game) const {
    std::vector<std::pair<std::string, std::string>> scripts = {{"main", game.main}, {"renderer", game.renderer}};
    scripts.insert(scripts.end(), game.modules.begin(), game.modules.end());
    const vexa::pack::EntryParcel p =
        vexa::test::game_parcel(vexa::test::null_device_settings(), "main", game.renderer_name, scripts);
    ASSERT_TRUE(vexa::pack::write_file((dir() / "entry.parcel").string(), vexa::pack::write_entry_parcel(p)));
  }
};

// Positions of the lines in order; fails when one is missing or out of order.
void expect_in_order(const std::string& log, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const auto& line : lines) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << log;
    at = found + line.size();
  }
}

const char* kCountingGame =
    "import \"vexa/io\" for IO\n"
    "class Game {\n"
    "  static ready() {\n"
    "    Sys.print(\"game / ready\")\n"
    "    return Game.new()\n"
    "  }\n"
    "  construct new() { _frames = 0 }\n"
    "  tick(delta) {\n"
    "    _frames = _frames + 1\n"
    "    Sys.print(\"game / tick %(_frames)\")\n"
    "    if (_frames == 5) IO.shutdown()\n"
    "  }\n"
    "  destroy() { Sys.print(\"game / destroy() after %(_frames)\") }\n"
    "}\n";

TEST(Game, RunsFromItsScriptsUntilIoShutdown) {
  GameFolder folder;
  Game game;
  game.main = kCountingGame;
  game.renderer =
      "class Renderer {\n"
      "  construct new() { Sys.print(\"renderer / new\") }\n"
      "  ready() { Sys.print(\"renderer / ready\") }\n"
      "  tick(delta) { Sys.print(\"renderer / tick\") }\n"
      "}\n";
  folder.pack(game);
  const auto r = folder.run({"--level", "a \"quoted\" arg"});
  EXPECT_EQ(r.code, 0) << r.log;
  expect_in_order(r.log, {"vexa / render / init renderer script `renderer`", "renderer / new", "renderer / ready",
                          "vexa / assets / input / no entry input specified", "game / ready", "game / tick 1",
                          "renderer / tick", "game / tick 5", "renderer / tick", "game / destroy() after 5"});
  EXPECT_EQ(r.log.find("game / tick 6"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("[Error]"), std::string::npos) << r.log;
}

TEST(Game, ArgumentsReachFlagsWithTheirQuotes) {
  GameFolder folder;
  Game game;
  game.main =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() {\n"
      "    var all = IO.flags().all()\n"
      "    Sys.print(\"flags / %(all.count) / %(all[2]) / %(IO.flags().value(\"level\"))\")\n"
      "    IO.shutdown()\n"
      "    return Game\n"
      "  }\n"
      "  static tick(delta) {}\n"
      "  static destroy() {}\n"
      "}\n";
  game.renderer_name = "none";
  folder.pack(game);
  const auto r = folder.run({"--level", "a \"quoted\" \\\"arg\\\"", "C:\\dir\\"});
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("vexa / render / default renderer script"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("flags / 4 / a \"quoted\" \\\"arg\\\" / a \"quoted\" \\\"arg\\\""), std::string::npos)
      << r.log;
}

TEST(Game, RuntimeErrorInTickExitsOneWithTraceAndLocation) {
  GameFolder folder;
  Game game;
  game.main =
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() { _frames = 0 }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames == 3) fail_()\n"
      "  }\n"
      "  fail_() {\n"
      "    null.explode()\n"
      "  }\n"
      "  destroy() { Sys.print(\"game / destroy() after %(_frames)\") }\n"
      "}\n";
  folder.pack(game);
  const auto r = folder.run();
  EXPECT_EQ(r.code, 1) << r.log;
  expect_in_order(r.log, {"\n> [Error] Null does not implement 'explode()'.\n  - from: main.wren:9\n\n",
                          "[main line 9] in fail_()\n  + from: main.wren:9\n",
                          "[main line 6] in tick(_)\n  + from: main.wren:6\n", "game / destroy() after 3"});
}

TEST(Game, CompileErrorInTheEntryModuleExitsOne) {
  GameFolder folder;
  Game game;
  game.main =
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() {\n"
      "    var x = = 1\n"
      "  }\n"
      "}\n";
  folder.pack(game);
  const auto r = folder.run();
  EXPECT_EQ(r.code, 1) << r.log;
  expect_in_order(r.log, {"[main line 4] [Error]", "  - from: main.wren:4\n", "vexa / unable to run the game",
                          "vexa / failed to load entry script `main`"});
}

TEST(Game, MissingRendererModuleEndsTheGame) {
  GameFolder folder;
  Game game;
  game.renderer_name = "no_such_renderer";
  folder.pack(game);
  const auto r = folder.run();
  EXPECT_EQ(r.code, 1) << r.log;
  expect_in_order(r.log, {"vexa / render / init renderer script `no_such_renderer`",
                          "vexa / failed to load entry renderer script `no_such_renderer`",
                          "vexa / the renderer script draws the game: its class `Renderer` (new(), ready(), "
                          "tick(delta)) submits the render sets each frame. Pack it under `scripts` in parcel.vx "
                          "(no_such_renderer = \"no_such_renderer.wren\", named by `renderer`), or set renderer = "
                          "\"none\" to run without drawing",
                          "> [Error]"});
}

// A runtime error ends the game with 1 wherever it happens: in ready(), and
// in destroy() after the scripts' own shutdown() asked for 0.
TEST(Game, RuntimeErrorsInReadyAndDestroyExitOne) {
  struct Case {
    const char* name;
    std::string main;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ready",
       "class Game {\n"
       "  static ready() {\n"
       "    Sys.print(\"game / ready\")\n"
       "    null.explode()\n"
       "  }\n"
       "}\n",
       {"game / ready", "> [Error] Null does not implement 'explode()'.", "[main line 4] in ready()"}},
      {"destroy",
       "import \"vexa/io\" for IO\n"
       "class Game {\n"
       "  static ready() { Game.new() }\n"
       "  construct new() {}\n"
       "  tick(delta) { IO.shutdown() }\n"
       "  destroy() {\n"
       "    Sys.print(\"game / destroy\")\n"
       "    null.explode()\n"
       "  }\n"
       "}\n",
       {"game / destroy", "> [Error] Null does not implement 'explode()'.", "[main line 8] in destroy()"}},
  };
  for (const Case& c : cases) {
    GameFolder folder;
    Game game;
    game.main = c.main;
    folder.pack(game);
    const auto r = folder.run();
    EXPECT_EQ(r.code, 1) << c.name << "\n" << r.log;
    expect_in_order(r.log, c.lines);
  }
}

// An error in a module's top-level code, outside any method, is reported
// where it happened, as one in tick: the file and line, then the imports
// that led there, then the engine's frame that loaded the module. This holds
// for the entry module, modules it imports at any depth, and the renderer.
TEST(Game, TopLevelErrorsAreReportedWhereTheyHappen) {
  const std::string game_class = "class Game {\n  static ready() { Game.new() }\n}\n";
  struct Case {
    const char* name;
    std::string main;
    std::vector<std::pair<std::string, std::string>> modules;
    std::string renderer;
    std::vector<std::string> lines;
  };
  const std::string failing = "> [Error] Null does not implement 'foo()'.\n";
  const Case cases[] = {
      {"entry",
       "var a = 1\nvar b = null\n\nb.foo()\n" + game_class,
       {},
       vexa::test::kIdleRenderer,
       {"vexa / failed to load entry script `main`", failing + "  - from: main.wren:4\n\n",
        "[main line 4] in (script)\n  + from: main.wren:4\n", "[vexa/ line "}},
      {"imported",
       "import \"level\" for Level\n" + game_class,
       {{"level", "class Level {}\nvar x = null\nx.foo()\n"}},
       vexa::test::kIdleRenderer,
       {failing + "  - from: level.wren:3\n\n", "[level line 3] in (script)\n", "[main line 1] in (script)\n",
        "[vexa/ line "}},
      {"two deep",
       "var first = 1\nimport \"world/a\" for A\n" + game_class,
       {{"world/a", "import \"world/b\" for B\nclass A {}\n"},
        {"world/b", "class B {}\n\n\nvar nothing = null\nnothing.foo()\n"}},
       vexa::test::kIdleRenderer,
       {failing + "  - from: world/b.wren:5\n\n", "[world/b line 5] in (script)\n  + from: world/b.wren:5\n",
        "[world/a line 1] in (script)\n", "[main line 2] in (script)\n", "[vexa/ line "}},
      {"compile error in an import",
       "import \"broken\" for Broken\n" + game_class,
       {{"broken", "class Broken {}\nvar = 2\n"}},
       vexa::test::kIdleRenderer,
       {"[broken line 2] [Error]", "  - from: broken.wren:2\n", "> [Error] Could not compile module 'broken'.\n"
        "  - from: main.wren:1\n\n", "[main line 1] in (script)\n", "[vexa/ line "}},
      {"renderer",
       game_class,
       {},
       "class Renderer {\n  construct new() {}\n}\nnull.foo()\n",
       {"vexa / failed to load entry renderer script `renderer`", failing + "  - from: renderer.wren:4\n\n",
        "[renderer line 4] in (script)\n  + from: renderer.wren:4\n", "[vexa/ line "}},
  };
  for (const Case& c : cases) {
    GameFolder folder;
    Game game;
    game.main = c.main;
    game.modules = c.modules;
    game.renderer = c.renderer;
    folder.pack(game);
    const auto r = folder.run();
    EXPECT_EQ(r.code, 1) << c.name << "\n" << r.log;
    expect_in_order(r.log, c.lines);
    EXPECT_EQ(r.log.find("- from: [vexa]"), std::string::npos) << c.name << "\n" << r.log;
  }
}

// A module-level error value that ready() caught once and a later frame
// raises afresh is reported where that frame raised it, not where it was
// caught before.
TEST(Game, AnErrorValueCaughtEarlierIsReportedWhereItIsRaisedAgain) {
  GameFolder folder;
  Game game;
  game.main =
      "var NotFound = \"not found\"\n"
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  static find(key) {\n"
      "    Fiber.abort(NotFound)\n"
      "  }\n"
      "  construct new() {\n"
      "    _frames = 0\n"
      "    var error = Fiber.new { Game.find(\"x\") }.try()\n"
      "    Sys.print(\"game / ready caught: %(error)\")\n"
      "  }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames == 3) fail_()\n"
      "  }\n"
      "  fail_() {\n"
      "    Fiber.abort(NotFound)\n"
      "  }\n"
      "}\n";
  folder.pack(game);
  const auto r = folder.run();
  EXPECT_EQ(r.code, 1) << r.log;
  expect_in_order(r.log, {"game / ready caught: not found", "\n> [Error] not found\n  - from: main.wren:17\n\n",
                          "[main line 17] in fail_()\n", "[main line 14] in tick(_)\n"});
  EXPECT_EQ(r.log.find("main.wren:5"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("[main line 5]"), std::string::npos) << r.log;
}

// A String with zero bytes is printed whole into the engine's log.
TEST(Game, PrintedStringsKeepTheirZeroBytes) {
  GameFolder folder;
  Game game;
  game.main =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() {\n"
      "    Sys.print(\"game / a\\0b|after\")\n"
      "    Sys.write(\"game / c\\0d|\")\n"
      "    Sys.print(\"end\")\n"
      "    IO.shutdown()\n"
      "  }\n"
      "}\n";
  folder.pack(game);
  const auto r = folder.run();
  EXPECT_EQ(r.code, 0) << r.log;
  using namespace std::string_literals;
  EXPECT_NE(r.log.find("game / a\0b|after\n"s), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("game / c\0d|end\n"s), std::string::npos) << r.log;
}

// An event emitted by a script reaches the script's own handlers after the
// emitting call has returned, and again at the frame end; the game runs on.
TEST(Game, ScriptsEmitEngineEventsTheyListenTo) {
  GameFolder folder;
  Game game;
  game.main =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() {\n"
      "    _frames = 0\n"
      "    IO.on(\"engine.runtime.event\") {|name, data| Sys.print(\"game / event %(_frames)\") }\n"
      "  }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames == 2) {\n"
      "      IO.emit(\"engine.runtime.event\")\n"
      "      Sys.print(\"game / emitted\")\n"
      "    }\n"
      "    if (_frames == 4) IO.shutdown()\n"
      "  }\n"
      "  destroy() { Sys.print(\"game / destroy\") }\n"
      "}\n";
  folder.pack(game);
  const auto r = folder.run();
  EXPECT_EQ(r.code, 0) << r.log;
  expect_in_order(r.log, {"game / emitted", "game / event 2", "game / event 2", "game / destroy"});
  EXPECT_EQ(r.log.find("game / event 1"), std::string::npos) << r.log;
}

// The crash database goes under the game's folder, whatever folder the game
// is started from.
TEST(Game, CrashFoldersAreMadeOnlyUnderTheGamesFolder) {
  GameFolder folder;
  Game game;
  game.main =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() {\n"
      "    IO.shutdown()\n"
      "    return Game\n"
      "  }\n"
      "  static tick(delta) {}\n"
      "  static destroy() {}\n"
      "}\n";
  folder.pack(game);
  std::string tmpl = vexa::test::temp_template("vexa-start");
  const fs::path start = mkdtemp(tmpl.data());
  folder.start_in = start;
  const auto r = folder.run();
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_TRUE(fs::is_directory(folder.dir() / ".crash" / "db" / "pending")) << r.output;
  EXPECT_TRUE(fs::is_empty(start)) << r.output;
  fs::remove_all(start);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAME_TEST_SANITIZED 1
#endif
#endif

// A game that waits, printing "game / waiting", until a file named `go`
// appears beside it, and then runs `work` (Wren statements of a method of
// Game) once.
std::string waiting_game(const std::string& classes, const std::string& work) {
  return "import \"vexa/io\" for IO\n" + classes +
         "class Game {\n"
         "  static ready() { Game.new() }\n"
         "  construct new() {\n"
         "    _waiting = true\n"
         "    Sys.print(\"game / waiting\")\n"
         "  }\n"
         "  tick(delta) {\n"
         "    if (!_waiting || !IO.exists(\"go\")) return\n"
         "    _waiting = false\n"
         "    work_()\n"
         "  }\n"
         "  work_() {\n" +
         work +
         "  }\n"
         "  destroy() { Sys.print(\"game / destroy\") }\n"
         "}\n";
}

// Runs the packed game with its address space limited, once it waits, to
// what it has mapped then plus `headroom` bytes; then lets it go on.
vexa::test::EngineRun run_with_memory_limit(GameFolder& folder, uint64_t headroom) {
  folder.on_start = [&folder, headroom](pid_t pid) {
    bool ended = false;
    vexa::test::wait_until([&] {
      // Ended before it waited (the run reaps it): nothing to limit.
      siginfo_t info{};
      ended = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      return ended || folder.read("stdout.txt").find("game / waiting") != std::string::npos;
    });
    if (ended) return;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    uint64_t mapped_kb = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) mapped_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
    }
    ASSERT_GT(mapped_kb, 0u);
    const rlim_t bytes = (rlim_t)(mapped_kb * 1024 + headroom);
    const rlimit limit{bytes, bytes};
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
    folder.write("go", std::string("go"));
  };
  return folder.run();
}

// When memory runs out under a game that holds everything it makes, the
// script fails with "Out of memory." as with any runtime error: the game's
// destroy() runs and the engine ends with 1.
TEST(Game, RunningOutOfMemoryIsAScriptErrorThatExitsOne) {
#if defined(GAME_TEST_SANITIZED)
  GTEST_SKIP() << "the address sanitizer maps more address space than any limit would leave";
#endif
  // Objects of 100 fields, chained, so that each is a block of its own and
  // no list grows: the refused block is one the VM needs at once.
  std::string fields;
  for (int i = 0; i < 100; ++i) fields += "    _f" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  GameFolder folder;
  Game game;
  game.main = waiting_game("class Big {\n  construct new(next) {\n    _next = next\n" + fields + "  }\n}\n",
                           "    while (true) _head = Big.new(_head)\n");
  folder.pack(game);
  const auto r = run_with_memory_limit(folder, 128ull << 20);
  EXPECT_EQ(r.code, 1) << r.log;
  expect_in_order(r.log, {"game / waiting", "> [Error] Out of memory.", "game / destroy"});
}

// One tick that makes 800 MB of garbage, in a process that cannot map
// 256 MB more than it had: the garbage is collected within the tick.
TEST(Game, GarbageOfOneTickIsCollectedWithinIt) {
#if defined(GAME_TEST_SANITIZED)
  GTEST_SKIP() << "the address sanitizer maps more address space than any limit would leave";
#endif
  GameFolder folder;
  Game game;
  game.main = waiting_game("",
                           "    for (i in 1..100000) List.filled(1000, 0)\n"
                           "    Sys.print(\"game / made 800 MB of garbage\")\n"
                           "    IO.shutdown()\n");
  folder.pack(game);
  const auto r = run_with_memory_limit(folder, 256ull << 20);
  EXPECT_EQ(r.code, 0) << r.log;
  expect_in_order(r.log, {"game / waiting", "game / made 800 MB of garbage", "game / destroy"});
}

// A game that catches "Out of memory.", drops what it made and runs out
// again, three times: every round is a script error it catches, and the
// game ends normally. The rounds fill memory with small lists and Strings
// (blocks of the VM's pool) or with objects of 100 fields (blocks of the C
// heap, which the VM needs at once).
TEST(Game, CaughtOutOfMemoryCanRunOutAgain) {
#if defined(GAME_TEST_SANITIZED)
  GTEST_SKIP() << "the address sanitizer maps more address space than any limit would leave";
#endif
  std::string fields;
  for (int i = 0; i < 100; ++i) fields += "    _f" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    const char* fill;
  };
  const Case cases[] = {
      {"lists", "        while (true) keep.add([round, \"item %(keep.count)\"])\n"},
      {"objects", "        while (true) keep = Big.new(keep)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder folder;
    Game game;
    game.main = waiting_game("class Big {\n  construct new(next) {\n    _next = next\n" + fields + "  }\n}\n",
                             std::string("    var keep = []\n"
                                         "    for (round in 1..3) {\n"
                                         "      var error = Fiber.new {\n") +
                                 c.fill +
                                 "      }.try()\n"
                                 "      keep = []\n"
                                 "      Sys.print(\"game / round %(round): %(error)\")\n"
                                 "    }\n"
                                 "    IO.shutdown()\n");
    folder.pack(game);
    const auto r = run_with_memory_limit(folder, 32ull << 20);
    EXPECT_EQ(r.code, 0) << r.log;
    expect_in_order(r.log, {"game / waiting", "game / round 1: Out of memory.", "game / round 2: Out of memory.",
                            "game / round 3: Out of memory.", "game / destroy"});
  }
}

// Bindings that make a new String for the script (each larger than the VM's
// reserve), kept until memory runs out: the call fails with "Out of memory.",
// which the game catches.
TEST(Game, BindingsThatRunOutOfMemoryFailTheCall) {
#if defined(GAME_TEST_SANITIZED)
  GTEST_SKIP() << "the address sanitizer maps more address space than any limit would leave";
#endif
  struct Case {
    const char* what;
    const char* work;  // Wren statements; `keep` holds what is made
  };
  const Case cases[] = {
      {"IO.base64_encode",
       "      var text = \"x\" * 10000000\n"
       "      while (true) keep.add(IO.base64_encode(text))\n"},
      {"IO.stringify_vx",
       "      var list = []\n"
       "      for (i in 0...2000000) list.add(i)\n"
       "      while (true) keep.add(IO.stringify_vx(list, 0, \" \", false, false))\n"},
      // A file larger than the memory left (sparse: it takes no disk).
      {"IO.read", "      keep.add(IO.read(\"large.bin\"))\n"},
      // A stream of no known size, read through a buffer of the length asked.
      {"Source.read", "      keep.add(Source.new(\"/dev/zero\", \"rb\").read(1500000000))\n"},
      // 250 MB of zeros in about 250 KB: the answer is built before it
      // becomes a String.
      {"IO.zip_decompress", "      keep.add(IO.zip_decompress(IO.read(\"zeros.z\")))\n"},
      // Room for the plain text is made before the String: 90 MB, with less
      // than that left once the text is made.
      {"Str.strip_markup",
       "      var text = \"x\" * 90000000\n"
       "      keep.add(Str.strip_markup(text))\n"},
  };
  const std::string zeros = vexa::test::deflated_zeros(250ull << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder folder;
    Game game;
    game.main = waiting_game("import \"vexa/io\" for Source\nimport \"vexa: string\" for Str\n",
                             std::string("    var keep = []\n"
                                         "    var fiber = Fiber.new {\n") +
                                 c.work +
                                 "    }\n"
                                 "    fiber.try()\n"
                                 "    keep = null\n"
                                 "    Sys.print(\"game / failed with %(fiber.error)\")\n"
                                 "    IO.shutdown()\n");
    folder.pack(game);
    std::ofstream(folder.dir() / "large.bin").put('x');
    fs::resize_file(folder.dir() / "large.bin", 400ull << 20);
    folder.write("zeros.z", zeros);
    const auto r = run_with_memory_limit(folder, 128ull << 20);
    EXPECT_EQ(r.code, 0) << r.log;
    expect_in_order(r.log, {"game / waiting", "game / failed with Out of memory.", "game / destroy"});
  }
}

// The engine's own stores grown until memory runs out (entities with their
// transforms): the engine ends with the out-of-memory report and exit code
// 1, not with an assertion or a signal.
TEST(Game, StoresThatCannotGrowEndTheEngineWithTheReport) {
#if defined(GAME_TEST_SANITIZED)
  GTEST_SKIP() << "the address sanitizer maps more address space than any limit would leave";
#endif
  GameFolder folder;
  Game game;
  game.main = waiting_game("import \"vexa: world/world\" for World\n"
                           "import \"vexa: world\" for Entity, Transform\n",
                           "    var world = World.create(\"crowd\")\n"
                           "    while (true) Transform.create(Entity.create(world, \"e\"))\n");
  folder.pack(game);
  const auto r = run_with_memory_limit(folder, 256ull << 20);
  EXPECT_EQ(r.code, 1) << r.log;
  expect_in_order(r.log, {"game / waiting", "vexa / memory / out of memory: "});
  EXPECT_EQ(r.output.find("[debug assert]"), std::string::npos) << r.output;
}

}  // namespace

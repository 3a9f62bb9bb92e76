// Whole games run by the engine executable: a game packed into a temporary
// folder beside a copy of the engine, run headless (render device "none").
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "script/vexa.script.embedded.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.types.h"

namespace fs = std::filesystem;

namespace {

struct ProcessResult {
  int code = -1;
  std::string log;
};

struct Game {
  std::string main = "class Game {\n  static ready() { null }\n}\n";
  std::string renderer = "class Renderer {\n  construct new() {}\n  ready() {}\n  tick(delta) {}\n}\n";
  std::string renderer_name = "renderer";
};

class GameFolder {
 public:
  GameFolder() {
    char tmpl[] = "/tmp/vexa-game-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::copy_file(VEXA_EXE, dir_ / "vexa");
  }
  ~GameFolder() { fs::remove_all(dir_); }

  void pack(const Game& game) const {
    vexa::pack::SettingsItemWriter settings;
    settings.add_string("engine.render.device", "none");
    settings.add_number("engine.runtime.window.background_sleep", 0.0);
    vexa::pack::ReleaseParcel release;
    vexa::pack::ReleaseType scripts;
    scripts.name = "script";
    for (uint32_t i = 0; i < vexa::script::embedded::kApiModulesCount; ++i) {
      const auto& f = vexa::script::embedded::kApiModules[i];
      const std::string path = f.path;
      scripts.artifacts.push_back({"vexa: " + path.substr(0, path.size() - 5), {f.text, f.text + f.length}});
    }
    release.types.push_back(scripts);
    vexa::pack::EntryParcel p;
    p.release_parcel = vexa::pack::write_release_parcel(release);
    p.entry_script = "main";
    p.renderer_script = game.renderer_name;
    p.settings_item_id = vexa::hash32("settings");
    p.items.push_back({vexa::hash32("settings"), vexa::pack::AssetType::settings, settings.finish()});
    p.names.push_back({vexa::hash32("main"), "main"});
    p.items.push_back({vexa::hash32("main"), vexa::pack::AssetType::script, {game.main.begin(), game.main.end()}});
    p.names.push_back({vexa::hash32("renderer"), "renderer"});
    p.items.push_back(
        {vexa::hash32("renderer"), vexa::pack::AssetType::script, {game.renderer.begin(), game.renderer.end()}});
    ASSERT_TRUE(vexa::pack::write_file((dir_ / "entry.parcel").string(), vexa::pack::write_entry_parcel(p)));
  }

  ProcessResult run(const std::vector<std::string>& args = {}) const {
    const std::string out_path = (dir_ / "stdout.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(out_path.c_str(), "w", stdout) || !freopen(out_path.c_str(), "a", stderr)) _exit(127);
      std::vector<std::string> all = {(dir_ / "vexa").string()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      setenv("SDL_VIDEODRIVER", "offscreen", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    for (int i = 0; i < 1200; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i == 1199) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    ProcessResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(dir_ / ".log.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    r.log = s.str();
    std::ifstream so(out_path, std::ios::binary);
    std::stringstream t;
    t << so.rdbuf();
    if (r.log.empty()) r.log = t.str();
    return r;
  }

 private:
  fs::path dir_;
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
  expect_in_order(r.log, {"\n> [Error] Null does not implement 'explode()'.\n  - from: main.wren:9:1\n\n",
                          "[main line 9] in fail_()\n  + from: main.wren:9:1\n",
                          "[main line 6] in tick(_)\n  + from: main.wren:6:1\n", "game / destroy() after 3"});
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
  expect_in_order(r.log, {"[main line 4] [Error]", "  - from: main.wren:4:1", "vexa / unable to run the game",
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
                          "vexa / failed to load entry renderer script `no_such_renderer`", "> [Error]"});
}

}  // namespace

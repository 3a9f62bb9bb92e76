#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "support/engine_folder.h"
#include "support/game_parcel.h"
#include "support/virtual_display.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"

namespace {

// What the game's destroy() saves: 100,000 bytes, written whole or not at all.
const std::string kDisplayLossSave = [] {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "0123456789";
  return text;
}();

// A game on an OpenGL window that says "game / running" at its second frame
// and runs until it is asked to end; its destroy() saves save.txt. With
// `handles_quit` it takes the quit request itself (`engine.runtime.quit`
// false): it says so, runs ten more frames and ends with code 3.
std::vector<uint8_t> display_loss_game(bool handles_quit) {
  vexa::pack::SettingsItemWriter settings;
  settings.add_string("engine.render.device", "opengl");
  settings.add_number("engine.runtime.window.background_sleep", 0.0);
  if (handles_quit) settings.add_bool("engine.runtime.quit", false);
  const std::string main_script =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() {\n"
      "    IO.on(\"engine.runtime.quit\", Fn.new {|type, data| __asked = true })\n"
      "    return Game.new()\n"
      "  }\n"
      "  construct new() {\n"
      "    _frames = 0\n"
      "    _after = 0\n"
      "  }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames == 2) Sys.print(\"game / running\")\n"
      "    if (__asked == true) {\n"
      "      _after = _after + 1\n"
      "      if (_after == 1) Sys.print(\"game / got the quit\")\n"
      "      if (_after == 10) IO.shutdown(3)\n"
      "    }\n"
      "  }\n"
      "  destroy() {\n"
      "    Sys.print(\"game / destroy saved %(IO.write(\"save.txt\", \"0123456789\" * 10000))\")\n"
      "  }\n"
      "}\n";
  return vexa::pack::write_entry_parcel(vexa::test::game_parcel(
      settings, "main", "renderer", {{"main", main_script}, {"renderer", vexa::test::kIdleRenderer}}));
}

// The X server under a running game ends (it shuts down, or it is killed):
// the engine ends in order as on the window's close, the game's destroy()
// saves its file whole, the log names the loss of the display, and the exit
// code is the window close's (or the game's own when it handles the quit and
// plays on, drawing nothing, until it ends).
TEST(DisplayLoss, TheEngineEndsInOrderAndTheGameSaves) {
  struct Case {
    const char* name;
    int sig;  // how the X server ends
    bool handles_quit;
    int code;
  };
  const Case cases[] = {
      {"the server shuts down", SIGTERM, false, 0},
      {"the server is killed", SIGKILL, false, 0},
      {"the server is killed, the game handles the quit itself", SIGKILL, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::test::EngineFolder game;
    vexa::test::VirtualDisplay x((game.dir() / "xvfb.log").string());
    if (x.display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started here";
    game.write("entry.parcel", display_loss_game(c.handles_quit));
    game.environment = {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", x.display()}};
    // The GL driver keeps allocations past its unloading.
    game.check_leaks = false;
    std::thread ender;
    bool ended = false;
    game.on_start = [&](pid_t pid) {
      ender = std::thread([&game, &x, &ended, &c, pid] {
        if (game.wait_logged("game / running\n", pid)) ended = x.end(c.sig);
      });
    };
    const vexa::test::EngineRun r = game.run();
    ender.join();
    ASSERT_TRUE(ended) << "the game never ran on the display\n" << r.log << r.output;
    EXPECT_EQ(r.code, c.code) << r.log << r.output;
    const auto lost = r.log.find("vexa / sdl / the connection to display `" + x.display() + "` is lost");
    EXPECT_NE(lost, std::string::npos) << r.log << r.output;
    EXPECT_NE(r.log.find("vexa / runtime / the loss of the display asks the engine to end\n", lost), std::string::npos)
        << r.log;
    if (c.handles_quit) {
      EXPECT_NE(r.log.find("game / got the quit\n", lost), std::string::npos) << r.log;
    }
    EXPECT_NE(r.log.find("game / destroy saved true\n", lost), std::string::npos) << r.log << r.output;
    const std::string saved = game.read("save.txt");
    EXPECT_TRUE(saved == kDisplayLossSave) << "save.txt holds " << saved.size() << " bytes";
  }
}

}  // namespace

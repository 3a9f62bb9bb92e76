#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_folder.h"
#include "support/game_parcel.h"
#include "support/virtual_display.h"
#include "support/wait.h"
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

// A game that works its window every frame: it hides and shows it four
// times over (each waits for the server's answer), moves the mouse into it,
// turns the mouse's capture on and off, changes the cursor and raises the
// window, so that the display's loss is found inside any of those calls, or
// inside the event pump or the presenting of the frame. It says
// "game / frame N" every 20th frame; its destroy() uses the window again
// and saves save.txt.
std::vector<uint8_t> busy_window_game() {
  vexa::pack::SettingsItemWriter settings;
  settings.add_string("engine.render.device", "opengl");
  settings.add_number("engine.runtime.window.background_sleep", 0.0);
  settings.add_number("engine.render.antialiasing", 0.0);
  const std::string main_script =
      "import \"vexa/io\" for IO\n"
      "import \"vexa: render\" for Render\n"
      "import \"vexa: input\" for Input\n"
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() { _frames = 0 }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    for (i in 0...4) {\n"
      "      Render.window_hide(true)\n"
      "      Render.window_hide(false)\n"
      "    }\n"
      "    Input.set_mouse_pos(_frames % 100, 50)\n"
      "    Input.set_mouse_capture(_frames % 4 < 2)\n"
      "    Input.set_mouse_system_cursor(_frames % 12)\n"
      "    Input.set_mouse_visible(_frames % 5 != 0)\n"
      "    if (_frames % 3 == 0) Render.window_focus()\n"
      "    if (_frames % 20 == 0) Sys.print(\"game / frame %(_frames)\")\n"
      "  }\n"
      "  destroy() {\n"
      "    Render.window_hide(false)\n"
      "    Input.set_mouse_capture(false)\n"
      "    Input.set_mouse_pos(1, 1)\n"
      "    Sys.print(\"game / destroy saved %(IO.write(\"save.txt\", \"0123456789\" * 10000))\")\n"
      "  }\n"
      "}\n";
  return vexa::pack::write_entry_parcel(vexa::test::game_parcel(
      settings, "main", "renderer", {{"main", main_script}, {"renderer", vexa::test::kIdleRenderer}}));
}

// How long an engine may take to end once its display is gone: far beyond a
// sanitized engine's ending on a busy machine. One still running then is
// stuck (spinning or waiting on the lost connection) and is killed.
constexpr std::chrono::seconds kDisplayLossEndBound{120};

// One run of the busy-window game whose X server is killed once the engine
// has logged `when`.
struct BusyWindowRun {
  bool skipped = false;  // no X server could be started
  bool ended = false;    // the server was ended (the engine got to `when`)
  bool stuck = false;    // the engine was still running kDisplayLossEndBound later, and was killed
  std::string display;
  std::string saved;  // save.txt
  vexa::test::EngineRun r;
};

// Runs the busy-window game, kills its X server once the engine has logged
// `when`, and waits for the engine to end, for kDisplayLossEndBound at most:
// one still running then is killed.
BusyWindowRun run_busy_window_game(const std::string& when) {
  BusyWindowRun out;
  vexa::test::EngineFolder game;
  vexa::test::VirtualDisplay x((game.dir() / "xvfb.log").string());
  out.display = x.display();
  if (out.display.empty()) {
    out.skipped = true;
    return out;
  }
  game.write("entry.parcel", busy_window_game());
  game.environment = {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", x.display()}};
  game.check_leaks = false;
  std::thread ender;
  game.on_start = [&](pid_t pid) {
    ender = std::thread([&, pid] {
      if (!game.wait_logged(when, pid)) return;
      out.ended = x.end(SIGKILL);
      const auto until = std::chrono::steady_clock::now() + kDisplayLossEndBound;
      vexa::test::wait_until([&] {
        return vexa::test::EngineFolder::ended(pid) || std::chrono::steady_clock::now() >= until;
      });
      if (!vexa::test::EngineFolder::ended(pid)) {
        out.stuck = true;
        kill(pid, SIGKILL);
      }
    });
  };
  out.r = game.run();
  ender.join();
  out.saved = game.read("save.txt");
  return out;
}

// The display is lost at a different moment of each run of a game that
// works its window every frame: wherever the loss is found (a hide that waits
// for the window's unmapping, a warp, the mouse's capture, the event pump,
// the frame's presenting), the call is left and never made again: every run
// ends in order with the window close's code 0, its destroy() saving its file
// whole.
TEST(DisplayLoss, AGameThatWorksItsWindowEveryFrameEndsInOrderWheneverTheLossComes) {
  for (int run = 0; run < 16; ++run) {
    const std::string when = "game / frame " + std::to_string(20 * (run + 1)) + "\n";
    SCOPED_TRACE("the display is lost after " + when);
    const BusyWindowRun b = run_busy_window_game(when);
    if (b.skipped) GTEST_SKIP() << "no X server (Xvfb) could be started here";
    const vexa::test::EngineRun& r = b.r;
    ASSERT_TRUE(b.ended) << "the game never reached that frame\n" << r.log << r.output;
    ASSERT_FALSE(b.stuck) << "the engine was still running " << kDisplayLossEndBound.count()
                          << " s after the display went\n"
                          << r.log;
    EXPECT_EQ(r.code, 0) << r.log << r.output;
    const auto lost = r.log.find("vexa / sdl / the connection to display `" + b.display + "` is lost");
    EXPECT_NE(lost, std::string::npos) << r.log << r.output;
    EXPECT_NE(r.log.find("game / destroy saved true\n", lost), std::string::npos) << r.log << r.output;
    EXPECT_TRUE(b.saved == kDisplayLossSave) << "save.txt holds " << b.saved.size() << " bytes";
  }
}

// The display is lost while the engine makes its window and GL context:
// start-up ends with a line naming the display and a non-zero code, never a
// crash. A loss that comes only once start-up is through is the running
// game's, which ends in order. The server goes at several points of the
// making; most of them fall inside it.
TEST(DisplayLoss, ALossWhileTheWindowIsMadeEndsStartUpWithALine) {
  const char* const moments[] = {
      "vexa / opengl / request / core context",
      "vexa / opengl / request / 3.3",
      "vexa / sdl / creating window at",
      "vexa / opengl / request / core context",
      "vexa / sdl / creating window at",
      "vexa / opengl / request / vsync?",
  };
  int at_startup = 0;
  for (const char* when : moments) {
    SCOPED_TRACE(std::string("the display is lost after ") + when);
    const BusyWindowRun b = run_busy_window_game(when);
    if (b.skipped) GTEST_SKIP() << "no X server (Xvfb) could be started here";
    const vexa::test::EngineRun& r = b.r;
    ASSERT_TRUE(b.ended) << "the engine never got there\n" << r.log << r.output;
    EXPECT_FALSE(b.stuck) << "the engine was still running " << kDisplayLossEndBound.count()
                          << " s after the display went\n"
                          << r.log;
    // A signal's end is 128 + its number; 255 is the engine's own -1.
    EXPECT_FALSE(r.code > 128 && r.code < 128 + NSIG) << "the engine crashed\n" << r.log << r.output;
    const std::string line =
        "vexa / sdl / the connection to display `" + b.display + "` was lost while the window was made";
    if (r.log.find(line) != std::string::npos) {
      ++at_startup;
      EXPECT_NE(r.code, 0) << r.log;
      EXPECT_EQ(r.log.find("game / frame"), std::string::npos) << r.log;
    } else {
      // Start-up was through: the game's own ending.
      EXPECT_EQ(r.code, 0) << r.log << r.output;
      EXPECT_NE(r.log.find("game / destroy saved true\n"), std::string::npos) << r.log << r.output;
    }
  }
  EXPECT_GT(at_startup, 0) << "no loss fell inside start-up";
}

}  // namespace

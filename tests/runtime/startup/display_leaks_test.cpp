#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/engine_folder.h"
#include "support/game_parcel.h"
#include "support/virtual_display.h"
#include "tools/pack/vexa.pack.h"

namespace {

// With a display set and no session bus, SDL's start-up has the D-Bus library
// try to reach a bus through the display, and that library keeps what it read
// for the life of the process. The sanitized engine passes over it as over
// the GL driver's: a clean quit ends with 0 and no leak report.
TEST(StartUpWithADisplay, ACleanQuitReportsNoLeakOfTheLibraries) {
  vexa::test::EngineFolder game;
  vexa::test::VirtualDisplay x((game.dir() / "xvfb.log").string());
  if (x.display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started here";
  // The game quits at its second frame.
  const std::string game_script =
      "import \"vexa/io\" for IO\n"
      "class Game {\n"
      "  static ready() { Game.new() }\n"
      "  construct new() { _frames = 0 }\n"
      "  tick(delta) {\n"
      "    _frames = _frames + 1\n"
      "    if (_frames == 2) IO.shutdown()\n"
      "  }\n"
      "  destroy() { Sys.print(\"game / destroy\") }\n"
      "}\n";
  game.write("entry.parcel", vexa::pack::write_entry_parcel(vexa::test::game_parcel(
                                 vexa::test::null_device_settings(), "main", "none", {{"main", game_script}})));
  game.environment = {{"DISPLAY", x.display()}};
  // No session bus named: the library looks for one through the display.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = bus ? bus : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const vexa::test::EngineRun r = game.run();
  if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.log.find("game / destroy"), std::string::npos) << r.log;
  EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
}

}  // namespace

// The guide's drag-and-drop example, run as a game runs it and dragged with
// real pointer input: the example's block is read from docs/guide.md and run
// as a module, its Game made and ticked; mouse moves, a press and a release
// go through the engine's input into `World.tick`, and the press is held past
// the drag delay on a clock the test moves. The field hears the drop with the
// dragged icon's payload, takes the item, and refuses it the second time.
#include <fstream>
#include <sstream>
#include <string>

#include "input/vexa.input.h"
#include "script/ui/ui_host.h"
#include "vexa.runtime.tick.h"

namespace ui_script_test {
namespace {

namespace input = vexa::input;

f64 g_now = 0;

// The ```wren block that follows the guide's heading "### Drag and drop";
// empty when there is none.
std::string guide_block() {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/docs/guide.md", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  const size_t section = text.find("\n### Drag and drop\n");
  if (section == std::string::npos) return {};
  const size_t open = text.find("\n```wren\n", section);
  if (open == std::string::npos) return {};
  const size_t begin = open + 9;
  const size_t end = text.find("\n```\n", begin);
  return end == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

class GuideDrag : public UIHostTest {
 protected:
  void before_init() override {
    input::init();
    g_now = 100;
    vexa::runtime::set_time_source([](void*) { return g_now; }, nullptr);
    vexa::runtime::time_init();
  }
  void TearDown() override {
    vexa::runtime::set_time_source(nullptr, nullptr);
    input::destroy();
    UIHostTest::TearDown();
  }

  // One frame of the game: the frame's input reaches the UI through the
  // game's tick (`World.tick`), then the engine's sections run (the drag
  // timer, the delivery of the UI's events to the listeners).
  void game_frame(f64 seconds = 1.0 / 60) {
    g_now += seconds;
    world_script("import \"drive\" for game\ngame.tick(1 / 60)\n");
    input::reset_frame();
    vexa::runtime::run_sections(seconds);
  }
  void move(i32 x, i32 y) { input::mouse_move(x, y, 1, 1, g_now, 0); }

  // Drags from (x0, y0) to (x1, y1): moves there, presses, holds the button
  // past the drag delay, moves in two steps and lets go.
  void drag(i32 x0, i32 y0, i32 x1, i32 y1) {
    move(x0, y0);
    game_frame();
    input::mouse_down(x0, y0, 1, g_now, 0);
    game_frame();
    game_frame(0.5);  // past the default delay of 0.4 seconds, the button still held
    move((x0 + x1) / 2, (y0 + y1) / 2);
    game_frame();
    move(x1, y1);
    game_frame();
    input::mouse_up(x1, y1, 1, g_now, 0);
    game_frame();
  }

  std::string drops() { return world_script("import \"drive\" for Drops\nSys.print(Drops)\nDrops.clear()\n"); }
  std::string placed() { return world_script("import \"guide_drag\" for Game\nSys.print(Game.placed)\n"); }
};

TEST_F(GuideDrag, TheIconDroppedOnTheFieldArrivesWithItsPayload) {
  const std::string block = guide_block();
  ASSERT_FALSE(block.empty()) << "docs/guide.md has no drag-and-drop example";
  ASSERT_NE(block.find("class Game"), std::string::npos) << block;
  run_ok(block, "guide_drag");
  // The game as the engine makes it; the canvas then maps window pixels one
  // to one (no camera projection), and is laid out as its first drawing would.
  // The test hears every drag step too: [phase, control kind, payload, x, y].
  module("drive", R"W(
import "vexa: world" for UI
import "vexa: ui/control" for Control
import "vexa/io" for IO
import "guide_drag" for Game
var game = Game.ready()
UI.set_camera(Game.hud, 0)
UI.commit_now(Game.hud)
var Names = {}
for (n in ["drag.start", "drag.move", "drag.end", "drag.drop"]) Names[IO.hash_32(n)] = n
var Drops = []
UI.listen(Fn.new {|ui, control, type, id, data|
  if (type == IO.hash_32("drag") && Names[data[0]] == "drag.drop") {
    Drops.add([Control.get_pos_x_abs(control), data[1] == IO.hash_32("item"), data[2], data[5], data[6]])
  }
})
)W");
  // The shop is at (20, 20), the sword 10 units in: its middle is (54, 54);
  // the shield's is (118, 54). The field spans (300, 20) to (500, 220).
  drag(54, 54, 400, 120);
  EXPECT_EQ(drops(), "[[300, true, 1, 400, 120]]\n");
  EXPECT_EQ(placed(), "[sword]\n");
  // The sword again: the drop arrives, and the listener refuses it.
  drag(54, 54, 350, 60);
  EXPECT_EQ(drops(), "[[300, true, 1, 350, 60]]\n");
  EXPECT_EQ(placed(), "[sword]\n");
  // The shield over the bin, which lists no tag: no drop at all.
  drag(118, 54, 580, 60);
  EXPECT_EQ(drops(), "[]\n");
  drag(118, 54, 310, 210);
  EXPECT_EQ(drops(), "[[300, true, 2, 310, 210]]\n");
  EXPECT_EQ(placed(), "[sword, shield]\n");
}

// The same game through its own camera, as the guide makes it (its 2D
// camera shows the window's 960 x 640 units one to one): the drag's points
// are the window's points, the press's included.
TEST_F(GuideDrag, ThroughTheGamesCameraTheDragsPointsAreTheWindowsPoints) {
  run_ok(guide_block(), "guide_drag");
  module("drive", R"W(
import "vexa: world" for UI
import "vexa/io" for IO
import "guide_drag" for Game
var game = Game.ready()
UI.commit_now(Game.hud)
var Drops = []
UI.listen(Fn.new {|ui, control, type, id, data|
  if (type == IO.hash_32("drag") && data[0] == IO.hash_32("drag.drop")) Drops.add(data[3..6])
})
)W");
  drag(54, 54, 400, 120);
  EXPECT_EQ(drops(), "[[54, 54, 400, 120]]\n");
  EXPECT_EQ(placed(), "[sword]\n");
  drag(118, 54, 310, 211);
  EXPECT_EQ(drops(), "[[118, 54, 310, 211]]\n");
}

TEST_F(GuideDrag, AReleaseBeforeTheDelayDropsNothing) {
  run_ok(guide_block(), "guide_drag");
  module("drive", R"W(
import "vexa: world" for UI
import "vexa/io" for IO
import "guide_drag" for Game
var game = Game.ready()
UI.set_camera(Game.hud, 0)
UI.commit_now(Game.hud)
var Drops = []
UI.listen(Fn.new {|ui, control, type, id, data|
  if (type == IO.hash_32("drag")) Drops.add(data[0])
})
)W");
  move(54, 54);
  game_frame();
  input::mouse_down(54, 54, 1, g_now, 0);
  game_frame();
  move(400, 120);
  game_frame(0.1);
  input::mouse_up(400, 120, 1, g_now, 0);
  game_frame();
  game_frame(0.5);  // the timer's time passes after the release
  EXPECT_EQ(drops(), "[]\n");
  EXPECT_EQ(placed(), "[]\n");
}

}  // namespace
}  // namespace ui_script_test

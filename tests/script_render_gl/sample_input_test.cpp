// The sample game's menu played with a player's mouse and keyboard through
// SDL's event queue on OpenGL: a click into the text entry, Ctrl+A, keys
// typed with their text input events and Enter make the typed text the
// title; the keys typed into the entry move no camera and drop no ball;
// the gravity slider dragged to its ends changes the world's gravity (a ball
// dropped afterwards stays where it was dropped); Escape in the entry
// restores its text without quitting, and Escape outside it quits.
//
// The menu's window is at (420, 150) of the UI's canvas, which the camera
// shows one to one while it stays at the origin (window points, y down):
// its slider at (10, 104) inside it, 160 x 12, from 0 to 2000 (its value is
// (x - 431) * 2000 / 155 at a window x); its text entry at (10, 160),
// 200 x 26.
#include <cstdio>
#include <string>

#include "script_render_gl/sample_run.h"

namespace {

class SampleInput : public sample_run::PackedSample {};

// SDL key codes and scan codes the player uses.
constexpr const char* kEvents =
    // A click into the entry focuses it; Ctrl+A selects its text.
    "10 move 530 323;11 down 1 530 323;12 up 1 530 323;"
    "15 key 97 4 64;16 keyup 97 4 64;"
    // "wasd 2" typed: W with the text of four keys (as an input method may
    // commit them), then A and the space bar, then 2, each key also pressed
    // and released; then Enter.
    "20 key 119 26;20 text wasd ;21 keyup 119 26;22 key 97 4;23 keyup 97 4;"
    "24 key 32 44;25 keyup 32 44;26 key 50 31;26 text 2;27 keyup 50 31;"
    "28 key 13 40;29 keyup 13 40;"
    // Once the bodies rest: the slider pressed at 400, dragged to its
    // maximum, then to its minimum and released there; the space bar drops
    // a ball at (560, 500) of the world.
    "90 move 462 260;91 down 1 462 260;93 move 555 260;95 move 431 260;96 up 1 431 260;"
    "100 key 32 44;101 keyup 32 44;"
    // The entry again: a letter typed, then Escape restores the text it had.
    "104 move 530 323;105 down 1 530 323;106 up 1 530 323;108 text x;"
    "110 key 27 41;111 keyup 27 41;"
    // Escape with no control focused quits: the next frame is the last.
    "114 key 27 41;115 keyup 27 41";

TEST_F(SampleInput, TypingIntoTheMenuAndDraggingItsSlider) {
  const vexa::test::EngineRun r = play_on_opengl(kEvents);
  ASSERT_EQ(r.code, 0) << r.log;
  for (const std::string& line : sample_run::lines_of(r.log))
    EXPECT_FALSE(sample_run::alarming(line)) << line << "\n" << r.log;

  // The typed text became the title on Enter; after Escape the entry's text
  // (and so the title) is what it was when the entry was clicked.
  const std::string title = "sample / menu / the title is now wasd 2\n";
  EXPECT_EQ(sample_run::occurrences(r.log, title), 2) << r.log;
  EXPECT_EQ(r.log.find("the title is now wasd 2x"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("the title is now x"), std::string::npos) << r.log;
  // The keys were heard by the game (each is logged) but, typed into the
  // entry, moved no camera (W and A move it when nothing is focused).
  for (const char* key : {"sample / key 97 (scan code 4) pressed", "sample / key 119 (scan code 26) pressed",
                          "sample / key 50 (scan code 31) pressed"})
    EXPECT_NE(r.log.find(key), std::string::npos) << key << "\n" << r.log;
  for (const char* tick : {"sample / tick 30, ", "sample / tick 90, "}) {
    const size_t at = r.log.find(tick);
    ASSERT_NE(at, std::string::npos) << tick << "\n" << r.log;
    const std::string line = r.log.substr(at, r.log.find('\n', at) - at);
    EXPECT_NE(line.find("the camera at [0, 0]"), std::string::npos) << line;
  }
  // No click on the menu dropped a crate.
  EXPECT_EQ(r.log.find("a crate dropped"), std::string::npos) << r.log;

  // The slider's drag set the gravity at each step: the press at 462 gives
  // 400, the pointer at 555 1600, at the slider's left end 0.
  const size_t settled = r.log.find("sample / tick 90, ");
  const size_t g400 = r.log.find("sample / menu / gravity 400\n", settled);
  const size_t g1600 = r.log.find("sample / menu / gravity 1600\n", settled);
  const size_t g0 = r.log.find("sample / menu / gravity 0\n", settled);
  ASSERT_NE(g400, std::string::npos) << r.log;
  ASSERT_NE(g1600, std::string::npos) << r.log;
  ASSERT_NE(g0, std::string::npos) << r.log;
  EXPECT_LT(g400, g1600);
  EXPECT_LT(g1600, g0);

  // Escape in the entry did not quit; the second one did, before frame 120.
  int frames = 0;
  for (const std::string& line : sample_run::lines_of(r.log))
    if (std::sscanf(line.c_str(), "sample / %d frames done, shutting down", &frames) == 1) break;
  EXPECT_GT(frames, 115) << r.log;
  EXPECT_LT(frames, 120) << r.log;
  EXPECT_NE(r.log.find("sample / the last frame is saved as last_frame.png"), std::string::npos) << r.log;

  // Without gravity the ball dropped at (560, 500) stayed there: its orange
  // fills the middle of its circle (radius 20) in the last frame.
  const std::string png = game_.read("last_frame.png");
  ASSERT_FALSE(png.empty()) << r.log;
  sample_run::Frame f;
  std::string error;
  ASSERT_TRUE(sample_run::decode_frame(png, f, error)) << error;
  ASSERT_EQ(f.w, 960);
  ASSERT_EQ(f.h, 640);
  auto ball = [](const uint8_t* p) { return p[0] > 200 && p[1] > 90 && p[1] < 140 && p[2] < 60; };
  // (Under the gravity it had before, 980, it would have fallen about 30
  // points in the 15 frames left, out of this box.)
  EXPECT_GT(f.count(548, 492, 572, 512, ball), 24 * 20 * 3 / 4) << "the ball where it was dropped";
}

}  // namespace

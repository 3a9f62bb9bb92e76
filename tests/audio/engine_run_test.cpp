// The whole engine with sound: a game packed with vexa-pack defines a tone,
// plays it and quits when the voice has ended. With SDL's disk driver the
// mixed output lands in a file, which must hold the tone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/tone.h"
#include "support/engine_folder.h"
#include "support/temp_folder.h"

namespace {

const char* kMain = R"wren(
import "vexa/io" for IO
import "vexa: audio" for Audio
class Game {
  static ready() {
    Audio.define("tone", "sounds/tone")
    var voice = Audio.play("tone", 0.5)
    Sys.print("game / voice %(voice) playing %(Audio.playing(voice))")
    return Game.new(voice)
  }
  construct new(voice) {
    _voice = voice
    _frames = 0
  }
  tick(delta) {
    _frames = _frames + 1
    if (!Audio.playing(_voice)) {
      Sys.print("game / the voice ended")
      IO.shutdown()
    }
  }
  destroy() {}
}
)wren";

const char* kRenderer = "class Renderer {\n construct new() {}\n ready() {}\n tick(delta) {}\n}\n";

const char* kSettings = R"(
engine = {
  runtime = { log = "info" window = { background_sleep = 0 } }
  render = { device = "none" }
}
)";

// Packs the game into the engine's folder.
void pack_game(const vexa::test::EngineFolder& engine, const vexa::test::TempFolder& source) {
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(source.file(name), std::ios::binary) << text;
  };
  write("main.wren", kMain);
  write("renderer.wren", kRenderer);
  write("settings.vx", kSettings);
  write("parcel.vx",
        "entry = \"main\"\nsettings = \"settings.vx\"\n"
        "scripts = { main = \"main.wren\" renderer = \"renderer.wren\" }\n"
        "sounds = { \"sounds/tone\" = \"tone.wav\" }\n");
  ASSERT_FALSE(vexa::test::write_tone(source.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 441.0, 0.8, 0.5)
                   .empty());
  const std::string command = std::string(VEXA_PACK_EXE) + " " + source.path().string() + " " +
                              engine.dir().string() + " > " + source.file("pack.log") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(EngineRun, PlaysThroughTheDummyDriver) {
  vexa::test::EngineFolder engine;
  vexa::test::TempFolder source("vexa-audio-game");
  pack_game(engine, source);
  const vexa::test::EngineRun r = engine.run();
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("vexa / audio / 44100 Hz, 2 channels, 2048 frames per buffer (dummy)"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("playing true"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("game / the voice ended"), std::string::npos) << r.output;
}

// On a machine without sound the device does not open; the game that waits
// for its voice to end still goes on, since the frame clock moves the voice.
TEST(EngineRun, TheVoiceEndsWithoutAnAudioDevice) {
  vexa::test::EngineFolder engine;
  vexa::test::TempFolder source("vexa-audio-game");
  pack_game(engine, source);
  // The disk driver cannot create its output file in a missing folder.
  engine.environment = {{"SDL_AUDIODRIVER", "disk"},
                        {"SDL_DISKAUDIOFILE", (engine.dir() / "missing" / "mixed.raw").string()}};
  const vexa::test::EngineRun r = engine.run();
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("vexa / audio / failed to open the audio device"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("playing true"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("game / the voice ended"), std::string::npos) << r.output;
}

TEST(EngineRun, TheDiskDriversFileHoldsThePlayedTone) {
  vexa::test::EngineFolder engine;
  vexa::test::TempFolder source("vexa-audio-game");
  pack_game(engine, source);
  const std::string raw = (engine.dir() / "mixed.raw").string();
  engine.environment = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}};
  const vexa::test::EngineRun r = engine.run();
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("game / the voice ended"), std::string::npos) << r.output;

  // The tone follows the silence of the engine's start-up (the driver writes
  // in real time): read the file's first minute at most.
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes(sizeof(float) * 2 * 44100u * 60);
  in.read(bytes.data(), (std::streamsize)bytes.size());
  bytes.resize((size_t)in.gcount());
  ASSERT_GE(bytes.size(), sizeof(float) * 2 * 22050u) << r.output;
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  // Volume 0.5 of a 0.8 tone, on both channels.
  EXPECT_NEAR(vexa::test::peak(out, 0), 0.4f, 0.01f);
  EXPECT_NEAR(vexa::test::peak(out, 1), 0.4f, 0.01f);
  size_t start = 0;
  while (start < out.size() / 2 && out[2 * start] == 0.0f) ++start;
  const size_t end = std::min(out.size() / 2, start + 22000);
  std::vector<float> played(out.begin() + (ptrdiff_t)(2 * start), out.begin() + (ptrdiff_t)(2 * end));
  EXPECT_NEAR(vexa::test::frequency_of(played, 2, 0, 44100.0), 441.0, 2.0);
}

}  // namespace

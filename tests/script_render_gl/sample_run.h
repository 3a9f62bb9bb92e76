#pragma once
// Running the sample game (examples/sample) as a player gets it: packed once
// per test suite by vexa-pack, copied beside the engine executable in a
// folder of its own, and played through SDL's event queue by a library
// preloaded into the engine (sdl_events_shim.c: VEXA_SDL_EVENTS lists the
// input per frame). Also the reading of what it leaves: its log and the
// frame it saves.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_folder.h"
#include "support/temp_folder.h"
#include "tools/pack/image_pack.h"

namespace sample_run {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// A log line that reads like trouble.
inline bool alarming(std::string line) {
  for (char& c : line) c = (char)std::tolower((unsigned char)c);
  for (const char* word : {"error", "fail", "invalid", "missing", "warning", "no sound", "no module", "refused",
                           "assert", "could not", "not loaded", "no frame image"})
    if (line.find(word) != std::string::npos) return true;
  return false;
}

// How many times `part` occurs in `text`.
inline int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The sample packed once for the suite; each test gets a fresh engine folder
// holding the parcel.
class PackedSample : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    packed_ = new vexa::test::TempFolder("vexa-sample-run");
    ASSERT_TRUE(packed_->ok());
    const std::string command = std::string(VEXA_PACK_EXE) + " " + VEXA_SOURCE_DIR + "/examples/sample " +
                                packed_->path().string() + " > " + packed_->file("pack.log") + " 2>&1";
    pack_code_ = std::system(command.c_str());
  }
  static void TearDownTestSuite() {
    delete packed_;
    packed_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(pack_code_, 0) << read_file(packed_->file("pack.log"));
    std::filesystem::copy_file(packed_->path() / "entry.parcel", game_.dir() / "entry.parcel");
  }

  // Runs the game on OpenGL (SDL's offscreen driver, Mesa in software) with
  // the player's input `events` in the shim's form.
  vexa::test::EngineRun play_on_opengl(const std::string& events) {
    // Mesa's software driver keeps allocations past its own unloading.
    game_.check_leaks = false;
    game_.write("settings.vx", std::string("engine = { render = { device = \"opengl\" } }\n"));
    game_.environment = {{"LD_PRELOAD", VEXA_SDL_EVENTS_SHIM}, {"VEXA_SDL_EVENTS", events}};
    return game_.run();
  }

  static inline vexa::test::TempFolder* packed_ = nullptr;
  static inline int pack_code_ = -1;
  vexa::test::EngineFolder game_;
};

// A saved frame: RGBA rows top first, as the PNG holds them.
struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  // The pixel at window units (x, y), from the bottom left.
  const uint8_t* window(int x, int y) const { return rgba.data() + ((size_t)(h - 1 - y) * w + x) * 4; }
  // Pixels in the rectangle [x0, x1) x [y0, y1) (window units, from the
  // bottom left) that `pick` accepts.
  template <typename Pick>
  int count(int x0, int y0, int x1, int y1, Pick pick) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (pick(window(x, y))) ++n;
    return n;
  }
};

// Decodes a PNG; false with `error` set when it is not one.
inline bool decode_frame(const std::string& png, Frame& out, std::string& error) {
  vexa::pack::DecodedImage image;
  if (!vexa::pack::decode_image(vexa::pack::Bytes(png.begin(), png.end()), image, error)) return false;
  out = Frame{image.width, image.height, image.rgba};
  return true;
}

}  // namespace sample_run

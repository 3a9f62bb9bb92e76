// The examples a game developer copies from: every example of the script API
// files (runtime/script/api), the README, docs/guide.md and the script API
// reference (docs/api) is packed into a game with vexa-pack and run by the
// engine on the null device, so that the examples keep running as the engine
// changes.
//
// What counts as an example:
//  - in an API file, an indented comment block ("//   ...") whose first line
//    is an import;
//  - in the README, the guide and the reference's pages, a fenced block
//    marked ```wren.
// The guide's fenced blocks that name a file on their first line
// ("// parcel.vx", "// main.wren", ...) are its game: packed and run as one.
// Each example is a script module of its own. A harness entry module runs
// one example per engine run (named by the setting `examples.module`): the
// module's top-level code runs when it loads; a `Game` class it defines then
// runs as the engine runs a game (ready(), tick(delta) for a few frames,
// destroy()), and a `Renderer` class as the engine runs a renderer script.
// The game folder gives the examples the assets that the guide's game folder
// has: the sounds "sounds/jump" and "sounds/theme", the image "images/hero"
// and the font "fonts/sans"; the guide's world examples also get the
// platformer's items (examples/platformer: its atlas, map, scene, prototype,
// animation, sound and font), the sample's pyramid as the mesh
// "meshes/pyramid", the physics settings "physics/wood" (a collider's) and
// "vexa: physics/default.body" (every 3D body's) and, beside the engine, the
// navigation sets of examples/navigation: "level.navset" (a 20 x 20 plane
// with a hole in its middle) and "dungeon.navset" (a 2D level of tiles).
// The guide's world-layer examples also run as a reader copies them: each in
// main.wren of a copy of the platformer's folder, as the guide says, packed
// and run alone.
// The guide's closing game is the platformer: the files the guide quotes
// ("// examples/platformer/main.wren") are the example's files as they are,
// and the platformer packs and runs on the null device.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/engine_folder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "tools/pack/navigation.h"

namespace fs = std::filesystem;

namespace {

struct Example {
  std::string origin;  // "draw.wren:7", "guide.md:120"
  std::string code;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Indented comment blocks that begin with an import.
std::vector<Example> api_examples(const fs::path& file, const std::string& shown) {
  std::vector<Example> out;
  const std::vector<std::string> lines = lines_of(read_text(file));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!starts_with(lines[i], "//   import \"")) continue;
    Example e{shown + ":" + std::to_string(i + 1), {}};
    size_t j = i;
    for (; j < lines.size() && (starts_with(lines[j], "//   ") || lines[j] == "//"); ++j)
      e.code += (lines[j].size() > 5 ? lines[j].substr(5) : std::string()) + "\n";
    out.push_back(e);
    i = j;
  }
  return out;
}

// Lines of an API file that read like example code ("//   var ...",
// "//   import ...") outside every example block: code that no test runs.
std::vector<std::string> stray_code_lines(const fs::path& file) {
  std::vector<std::string> out;
  const std::vector<std::string> lines = lines_of(read_text(file));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts_with(lines[i], "//   import \"")) {
      while (i < lines.size() && (starts_with(lines[i], "//   ") || lines[i] == "//")) ++i;
      if (i == lines.size()) break;
    }
    if (starts_with(lines[i], "//   var ") || starts_with(lines[i], "//   import "))
      out.push_back(std::to_string(i + 1) + ": " + lines[i]);
  }
  return out;
}

// Fenced ```wren and ```vx blocks. A block whose first line is a comment
// naming a file ("// main.wren") is also that file of the guide's game.
struct Block {
  std::string origin;
  std::string language;
  std::string file;  // empty: no file
  std::string code;
};

std::vector<Block> markdown_blocks(const fs::path& file, const std::string& shown) {
  std::vector<Block> out;
  const std::vector<std::string> lines = lines_of(read_text(file));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!starts_with(lines[i], "```") || lines[i].size() == 3) continue;
    Block b{shown + ":" + std::to_string(i + 1), lines[i].substr(3), {}, {}};
    size_t j = i + 1;
    for (; j < lines.size() && lines[j] != "```"; ++j) b.code += lines[j] + "\n";
    const std::string first = b.code.substr(0, b.code.find('\n'));
    if (starts_with(first, "// ") && first.find(' ', 3) == std::string::npos && first.find('.') != std::string::npos)
      b.file = first.substr(3);
    out.push_back(b);
    i = j;
  }
  return out;
}

// A block's code, and where a reader splits it in two files: the part after
// its line "// In renderer.wren" (empty when it has none) is renderer.wren.
std::pair<std::string, std::string> split_renderer(const std::string& code) {
  const size_t split = code.find("\n// In renderer.wren");
  if (split == std::string::npos) return {code, std::string()};
  return {code.substr(0, split + 1), code.substr(split + 1)};
}

// Each ```wren block; a block of two files is two examples.
std::vector<Example> markdown_examples(const fs::path& file, const std::string& shown) {
  std::vector<Example> out;
  for (const Block& b : markdown_blocks(file, shown)) {
    if (b.language != "wren") continue;
    const auto [first, renderer] = split_renderer(b.code);
    out.push_back({b.origin, first});
    if (!renderer.empty()) out.push_back({b.origin + " (renderer.wren)", renderer});
  }
  return out;
}

// The text inside the braces of the top-level member `name = { ... }` of a
// parcel.vx (its comments left out); empty when there is none.
std::string vx_member_body(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + " = {");
  if (at == std::string::npos) return {};
  std::string body;
  int depth = 0;
  for (size_t i = text.find('{', at); i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    }
    if (text[i] == '{' && depth++ == 0) continue;
    if (text[i] == '}' && --depth == 0) break;
    body += text[i];
  }
  return body;
}

// The harness: the entry module runs the example named by the settings.
const char* kHarness = R"wren(
import "vexa/io" for IO
import "vexa: settings" for Settings

class Game {
  static ready() {
    __name = Settings.get("examples.module", "")
    Sys.print("examples / running `%(__name)`")
    var error = IO.run_module(__name)
    if (error != null) Fiber.abort("examples / `%(__name)` failed to load: %(error)")
    if (Sys.hasModuleVariable(__name, "Renderer")) {
      __renderer = Sys.getModuleVariable(__name, "Renderer").new()
      __renderer.ready()
    }
    if (Sys.hasModuleVariable(__name, "Game")) {
      __class = Sys.getModuleVariable(__name, "Game")
      __game = __class.ready()
    }
    return Game.new()
  }
  // What a renderer example reads: the example game's draw set, or 0.
  static draw_set {
    if (__class == null) return 0
    var set = Fiber.new { __class.draw_set }.try()
    return set is Num ? set : 0
  }
  // What a world example's renderer reads: the example game's world and camera, or 0.
  static world { forward_("world") }
  static camera { forward_("camera") }
  static forward_(name) {
    if (__class == null) return 0
    var value = Fiber.new { name == "world" ? __class.world : __class.camera }.try()
    return value is Num ? value : 0
  }
  static renderer { __renderer }

  construct new() { _frames = 0 }
  tick(delta) {
    _frames = _frames + 1
    if (__game != null) __game.tick(delta)
    if (_frames == 5) IO.shutdown()
  }
  destroy() {
    if (__game != null) __game.destroy()
    Sys.print("examples / `%(__name)` ran")
  }
}
)wren";

// Ticks the example's renderer after the example's game, as the engine does.
const char* kHarnessRenderer = R"wren(
class Renderer {
  construct new() {}
  ready() {}
  tick(delta) {
    var renderer = Sys.getModuleVariable("main", "Game").renderer
    if (renderer != null) renderer.tick(delta)
  }
}
)wren";

// A log line that says something went wrong: a script error, an unbound
// method, a refused name, a failure. (The log carries no level markers.)
bool alarming(std::string line) {
  for (char& c : line) c = (char)std::tolower((unsigned char)c);
  for (const char* word : {"error", "fail", "invalid", "missing", "warning", "no sound", "no module", "refused"})
    if (line.find(word) != std::string::npos) return true;
  return false;
}

// What vexa-pack did with a game folder: its exit status and what it wrote.
struct PackRun {
  int status = -1;
  std::string log;
};

// Packs the game folder `game` into `engine`'s folder with vexa-pack (its
// output going to a file in a folder of its own).
PackRun pack_into(const fs::path& game, const vexa::test::EngineFolder& engine) {
  vexa::test::TempFolder out("vexa-pack-log");
  PackRun run;
  if (!out.ok()) return run;
  const std::string log_file = out.file("pack.log");
  const std::string command =
      std::string(VEXA_PACK_EXE) + " " + game.string() + " " + engine.dir().string() + " > " + log_file + " 2>&1";
  run.status = std::system(command.c_str());
  run.log = read_text(log_file);
  return run;
}

class Examples : public testing::Test {
 protected:
  static std::vector<Example> all() {
    const fs::path root = VEXA_SOURCE_DIR;
    std::vector<Example> out;
    std::vector<fs::path> api;
    for (const auto& entry : fs::recursive_directory_iterator(root / "runtime/script/api"))
      if (entry.path().extension() == ".wren") api.push_back(entry.path());
    std::sort(api.begin(), api.end());
    for (const fs::path& file : api) {
      const auto found = api_examples(file, fs::relative(file, root / "runtime/script/api").string());
      out.insert(out.end(), found.begin(), found.end());
    }
    for (const char* doc : {"README.md", "docs/guide.md"}) {
      const auto found = markdown_examples(root / doc, doc);
      out.insert(out.end(), found.begin(), found.end());
    }
    // The script API reference: each page's examples, run as the API files' are.
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(root / "docs/api"))
      if (entry.path().extension() == ".md") pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    for (const fs::path& page : pages) {
      const auto found = markdown_examples(page, fs::relative(page, root).generic_string());
      out.insert(out.end(), found.begin(), found.end());
    }
    return out;
  }
};

TEST_F(Examples, TheApiFilesTheReadmeAndTheGuideHaveExamples) {
  const std::vector<Example> examples = all();
  auto count = [&](const std::string& prefix) {
    return std::count_if(examples.begin(), examples.end(), [&](const Example& e) { return starts_with(e.origin, prefix); });
  };
  for (const char* file : {"assets.wren:", "audio.wren:", "blocks.wren:", "draw.wren:", "input.wren:", "render.wren:",
                           "sat2D.wren:", "shape2D.wren:", "render/font.wren:"})
    EXPECT_GE(count(file), 1) << file;
  EXPECT_GE(count("README.md:"), 1);
  EXPECT_GE(count("docs/guide.md:"), 24);
  EXPECT_GE(count("docs/api/"), 10);
  // No example code outside an example block (where it would not run).
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VEXA_SOURCE_DIR) / "runtime/script/api"))
    if (entry.path().extension() == ".wren")
      for (const std::string& line : stray_code_lines(entry.path())) ADD_FAILURE() << entry.path() << ":" << line;
}

TEST_F(Examples, EveryExampleRunsOnTheNullDevice) {
  const fs::path root = VEXA_SOURCE_DIR;
  const std::vector<Example> examples = all();
  ASSERT_FALSE(examples.empty());

  // The game folder: the harness, every example as a script, and the assets.
  vexa::test::TempFolder source("vexa-examples");
  ASSERT_TRUE(source.ok());
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((source.path() / name).parent_path());
    std::ofstream(source.file(name), std::ios::binary) << text;
  };
  write("main.wren", kHarness);
  write("renderer.wren", kHarnessRenderer);
  std::string scripts = "  main = \"main.wren\"\n  renderer = \"renderer.wren\"\n";
  for (size_t i = 0; i < examples.size(); ++i) {
    const std::string name = "examples/" + std::to_string(i);
    write(name + ".wren", examples[i].code);
    scripts += "  \"" + name + "\" = \"" + name + ".wren\"\n";
  }
  fs::copy_file(root / "examples/sample/sounds/beep.wav", source.path() / "jump.wav");
  fs::copy_file(root / "examples/sample/images/picture.png", source.path() / "hero.png");
  fs::copy_file(root / "examples/sample/meshes/pyramid.gltf", source.path() / "pyramid.gltf");
  // The platformer's assets, at the paths its parcel.vx names them by.
  for (const char* folder : {"anims", "images", "maps", "scenes", "sounds"})
    fs::copy(root / "examples/platformer" / folder, source.path() / folder, fs::copy_options::recursive);
  const std::string platformer = read_text(root / "examples/platformer/parcel.vx");
  write("wood.collider.vx", "collider = { friction = 0.6 }\n");
  write("default.body.vx", "body = { friction = 0.5 }\n");
  write("settings.vx", "engine = { runtime = { log = \"info\" window = { background_sleep = 0 } } "
                       "render = { device = \"none\" } }\n");
  write("parcel.vx", "entry = \"main\"\nrenderer = \"renderer\"\nsettings = \"settings.vx\"\nscripts = {\n" + scripts +
                         "}\n"
                         "items = { \"images/hero\" = { type = \"image\" file = \"hero.png\" }\n"
                         "  \"meshes/pyramid\" = { type = \"mesh\" file = \"pyramid.gltf\" }\n"
                         "  \"physics/wood\" = { type = \"physics\" file = \"wood.collider.vx\" }\n"
                         "  \"vexa: physics/default.body\" = { type = \"physics\" file = \"default.body.vx\" }\n" +
                         vx_member_body(platformer, "items") +
                         "}\n"
                         "sounds = { \"sounds/jump\" = \"jump.wav\" \"sounds/theme\" = \"jump.wav\"\n" +
                         vx_member_body(platformer, "sounds") +
                         "}\n"
                         "fonts = { \"fonts/sans\" = { file = \"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\" "
                         "ranges = [[32 126]] page_size = 256 cell_size = 32 }\n" +
                         vx_member_body(platformer, "fonts") + "}\n");

  // One pack: every example compiles there, or the pack names it.
  vexa::test::EngineFolder engine;
  const PackRun packed = pack_into(source.path(), engine);
  std::string pack_log = packed.log;
  for (size_t i = 0; i < examples.size(); ++i) {
    const std::string name = "examples/" + std::to_string(i) + ".wren";
    size_t at = 0;
    while ((at = pack_log.find(name, at)) != std::string::npos) {
      pack_log.replace(at, name.size(), examples[i].origin + " (example line)");
      at += examples[i].origin.size();
    }
  }
  ASSERT_EQ(packed.status, 0) << pack_log;

  // The navigation sets the navigation examples load, beside the engine.
  for (const char* navset : {"level.navset", "dungeon.navset"})
    fs::copy_file(root / "examples/navigation" / navset, engine.dir() / navset);

  // One engine run per example, on the null device.
  for (size_t i = 0; i < examples.size(); ++i) {
    const Example& e = examples[i];
    const std::string name = "examples/" + std::to_string(i);
    engine.write("settings.vx", "examples = { module = \"" + name + "\" }\n");
    const vexa::test::EngineRun r = engine.run();
    const std::string context = e.origin + ":\n" + e.code + "\n--- log:\n" + r.log;
    EXPECT_EQ(r.code, 0) << context;
    EXPECT_NE(r.log.find("examples / `" + name + "` ran"), std::string::npos) << context;
    for (const std::string& line : lines_of(r.log)) EXPECT_FALSE(alarming(line)) << line << "\n" << context;
  }
}

// The guide's game: its files, with the assets its folder lists, packed and
// run until the engine is asked to quit.
TEST_F(Examples, TheGuidesGamePacksAndRuns) {
  const fs::path root = VEXA_SOURCE_DIR;
  vexa::test::TempFolder source("vexa-guide-game");
  ASSERT_TRUE(source.ok());
  std::vector<std::string> files;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md")) {
    // Every block runs: a file of the game, or a Wren example (the test above).
    EXPECT_TRUE(!b.file.empty() || b.language == "wren") << b.origin << " runs nowhere:\n" << b.code;
    if (b.file.empty() || starts_with(b.file, "examples/")) continue;
    fs::create_directories((source.path() / b.file).parent_path());
    std::ofstream(source.file(b.file), std::ios::binary) << b.code;
    files.push_back(b.file);
  }
  for (const char* needed : {"parcel.vx", "settings.vx", "main.wren", "renderer.wren"})
    EXPECT_NE(std::find(files.begin(), files.end(), needed), files.end()) << needed;
  for (const char* folder : {"images", "sounds", "fonts"}) fs::create_directories(source.path() / folder);
  fs::copy_file(root / "examples/sample/images/picture.png", source.path() / "images/hero.png");
  fs::copy_file(root / "examples/sample/sounds/beep.wav", source.path() / "sounds/jump.wav");
  fs::copy_file(root / "examples/sample/sounds/beep.wav", source.path() / "sounds/theme.wav");
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", source.path() / "fonts/DejaVuSans.ttf");

  vexa::test::EngineFolder engine;
  const PackRun packed = pack_into(source.path(), engine);
  ASSERT_EQ(packed.status, 0) << packed.log;
  EXPECT_EQ(packed.log.find("warning"), std::string::npos) << packed.log;
  // Ctrl-C ends the game once its renderer script has started (late in the
  // start-up), so that the signal's grace covers no slow start-up.
  engine.interrupt_when_logged = "vexa / render / init renderer script `renderer`";
  const vexa::test::EngineRun r = engine.run({}, 1);
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("vexa / render / init renderer script `renderer`"), std::string::npos) << r.log;
  for (const std::string& line : lines_of(r.log)) EXPECT_FALSE(alarming(line)) << line << "\n" << r.log;
}

// The files of examples/ that the guide quotes are quoted whole, as they are.
TEST_F(Examples, TheGuideQuotesThePlatformersFilesAsTheyAre) {
  const fs::path root = VEXA_SOURCE_DIR;
  std::vector<std::string> quoted;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md")) {
    if (!starts_with(b.file, "examples/")) continue;
    quoted.push_back(b.file);
    ASSERT_TRUE(fs::exists(root / b.file)) << b.origin << ": " << b.file;
    // The block's first line names the file; the rest is the file.
    EXPECT_EQ(b.code.substr(b.code.find('\n') + 1), read_text(root / b.file))
        << b.origin << ": " << b.file << " differs from the guide's quote";
  }
  for (const char* needed : {"examples/platformer/main.wren", "examples/platformer/parcel.vx",
                             "examples/platformer/scenes/coin.prototype.vx"})
    EXPECT_NE(std::find(quoted.begin(), quoted.end(), needed), quoted.end()) << needed;
}

// The platformer packs without a warning and runs on the null device until
// it ends itself (after `platformer.frames`), with nothing alarming in its log.
TEST_F(Examples, ThePlatformerPacksAndRunsToItsEnd) {
  vexa::test::EngineFolder engine;
  const PackRun packed = pack_into(fs::path(VEXA_SOURCE_DIR) / "examples/platformer", engine);
  ASSERT_EQ(packed.status, 0) << packed.log;
  EXPECT_EQ(packed.log.find("warning"), std::string::npos) << packed.log;
  engine.write("settings.vx", "engine = { render = { device = \"none\" } }\nplatformer = { frames = 90 }\n");
  const vexa::test::EngineRun r = engine.run();
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("platformer / 90 frames done"), std::string::npos) << r.log;
  for (const std::string& line : lines_of(r.log)) EXPECT_FALSE(alarming(line)) << line << "\n" << r.log;
}

// The platformer plays at the same speed at any frame rate. A harness entry
// module starts the platformer's game and ticks it one second of frames at
// 30, 60 and 240 frames a second (each frame's delta 1 / rate) with the right
// arrow held (put into SDL's queue by the tests' SDL events shim); the player
// has then run as far, and stands as high, at every rate.
TEST_F(Examples, ThePlatformerRunsAtTheSameSpeedAtAnyFrameRate) {
  const fs::path root = VEXA_SOURCE_DIR;
  vexa::test::TempFolder work("vexa-platformer-rates");
  ASSERT_TRUE(work.ok());
  const fs::path game = work.path() / "game";
  fs::copy(root / "examples/platformer", game, fs::copy_options::recursive);
  std::string parcel = read_text(game / "parcel.vx");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"entry = \"main\"", "entry = \"rate\""},
           {"renderer = \"renderer\"", "renderer = \"none\""},
           {"scripts = {\n", "scripts = {\n  rate = \"rate.wren\"\n"}}) {
    const size_t at = parcel.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    parcel.replace(at, from.size(), to);
  }
  std::ofstream(game / "parcel.vx", std::ios::binary) << parcel;
  std::ofstream(game / "rate.wren", std::ios::binary) << R"wren(
import "vexa/io" for IO
import "vexa: settings" for Settings
import "vexa: world" for Entity, Transform

class Game {
  static ready() {
    var error = IO.run_module("main")
    if (error != null) Fiber.abort("rate / the platformer does not load: %(error)")
    __rate = Settings.get("rate.fps", 60)
    __game = Sys.getModuleVariable("main", "Game").ready()
    return Game.new()
  }
  construct new() { _frames = 0 }
  // The right arrow is down from the second frame: from the third, one
  // second of the platformer's frames.
  tick(delta) {
    _frames = _frames + 1
    if (_frames < 3) return
    __game.tick(1 / __rate)
    if (_frames == 2 + __rate) {
      var p = Transform.get_pos_world(Entity.get_named(__game.world, "player"))
      Sys.print("rate / %(__rate) %(p[0]) %(p[1])")
      IO.shutdown()
    }
  }
  destroy() { __game.destroy() }
}
)wren";
  vexa::test::EngineFolder engine;
  const PackRun packed = pack_into(game, engine);
  ASSERT_EQ(packed.status, 0) << packed.log;
  engine.environment = {{"LD_PRELOAD", VEXA_SDL_EVENTS_SHIM}, {"VEXA_SDL_EVENTS", "1 key 1073741903 79"}};
  std::vector<std::pair<double, double>> at;
  for (int rate : {30, 60, 240}) {
    engine.write("settings.vx", "engine = { render = { device = \"none\" } runtime = { window = { background_sleep = 0 } } }\n"
                                "rate = { fps = " + std::to_string(rate) + " }\n");
    const vexa::test::EngineRun r = engine.run();
    ASSERT_EQ(r.code, 0) << r.log;
    for (const std::string& line : lines_of(r.log)) EXPECT_FALSE(alarming(line)) << line << "\n" << r.log;
    const std::string head = "rate / " + std::to_string(rate) + " ";
    const size_t line = r.log.find(head);
    ASSERT_NE(line, std::string::npos) << r.log;
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(r.log.c_str() + line + head.size(), "%lf %lf", &x, &y), 2) << r.log;
    at.push_back({x, y});
  }
  // It ran right from x 80 at 260 units a second, and fell from y 400 onto the ground.
  EXPECT_NEAR(at[1].first, 80 + 260, 20);
  EXPECT_LT(at[1].second, 200);
  for (size_t i : {0u, 2u}) {
    EXPECT_NEAR(at[i].first, at[1].first, 8) << (i == 0 ? "30" : "240") << " frames a second";
    EXPECT_NEAR(at[i].second, at[1].second, 8) << (i == 0 ? "30" : "240") << " frames a second";
  }
}

// What the packer says of a game whose renderer script `scripts` does not
// hold: it packs, and does not start ("failed to load entry renderer
// script", exit code 1) unless the script lies as a file in the engine's
// folder, where the game then finds it.
TEST_F(Examples, AGameWithoutItsRendererScriptStartsOnlyWithTheScriptBesideTheEngine) {
  vexa::test::TempFolder game("vexa-no-renderer");
  ASSERT_TRUE(game.ok());
  std::ofstream(game.file("parcel.vx"), std::ios::binary) << "entry = \"main\"\nscripts = { main = \"main.wren\" }\n";
  std::ofstream(game.file("main.wren"), std::ios::binary)
      << "import \"vexa/io\" for IO\nclass Game {\n  static ready() { Game.new() }\n  construct new() {}\n"
         "  tick(delta) { IO.shutdown() }\n  destroy() { Sys.print(\"game / ran\") }\n}\n";
  vexa::test::EngineFolder engine;
  const PackRun packed = pack_into(game.path(), engine);
  ASSERT_EQ(packed.status, 0) << packed.log;
  EXPECT_NE(packed.log.find("the game will not start unless renderer.wren lies in the engine's folder"),
            std::string::npos)
      << packed.log;
  engine.write("settings.vx", "engine = { render = { device = \"none\" } runtime = { window = { background_sleep = 0 } } }\n");
  const vexa::test::EngineRun without = engine.run();
  EXPECT_EQ(without.code, 1) << without.log;
  EXPECT_NE(without.log.find("vexa / failed to load entry renderer script `renderer`"), std::string::npos) << without.log;
  engine.write("renderer.wren", "class Renderer {\n  construct new() {}\n  ready() { Sys.print(\"renderer / ready\") }\n"
                                "  tick(delta) {}\n}\n");
  const vexa::test::EngineRun with = engine.run();
  EXPECT_EQ(with.code, 0) << with.log;
  EXPECT_NE(with.log.find("renderer / ready"), std::string::npos) << with.log;
  EXPECT_NE(with.log.find("game / ran"), std::string::npos) << with.log;
}

// The platformer with its own settings (no frame count: it plays until
// Quit), on OpenGL as a player runs it: it is still playing at frame 30, when
// Escape opens the pause menu, and ends when the menu's Quit is clicked. The
// keys and the click go into SDL's queue at fixed frames (the tests' SDL
// events shim).
TEST_F(Examples, ThePlatformerPlaysUntilQuitWithItsOwnSettings) {
  vexa::test::EngineFolder engine;
  const PackRun packed = pack_into(fs::path(VEXA_SOURCE_DIR) / "examples/platformer", engine);
  ASSERT_EQ(packed.status, 0) << packed.log;
  // Mesa's software driver keeps allocations past its own unloading.
  engine.check_leaks = false;
  // Escape (key code 27, scan code 41) at frame 30; then a click on Quit: the
  // menu window at (380, 220) of the canvas that the camera shows as the
  // window, the button at (50, 96) in it, 100 x 32.
  engine.environment = {{"LD_PRELOAD", VEXA_SDL_EVENTS_SHIM},
                        {"VEXA_SDL_EVENTS", "30 key 27 41;31 keyup 27 41;40 move 480 332;41 down 1 480 332;"
                                            "42 up 1 480 332"}};
  const vexa::test::EngineRun r = engine.run();
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("platformer / paused"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("frames done"), std::string::npos) << r.log;
  for (const std::string& line : lines_of(r.log)) EXPECT_FALSE(alarming(line)) << line << "\n" << r.log;
}

// The navigation set kept beside the examples (examples/navigation), which
// the guide's navigation example loads, is what the packing library's writer
// makes of a 20 x 20 plane without its middle 4 x 4 cells, with the default
// settings: the README there says so. VEXA_WRITE_NAVIGATION_SET=<file>
// writes the set anew.
TEST_F(Examples, TheNavigationSetBesideTheExamplesIsTheWritersLevelWithAHole) {
  vexa::pack::Bytes navset;
  std::string error;
  ASSERT_TRUE(vexa::pack::write_navigation_set(vexa::pack::navigation_plane(20, 8, 8, 12, 12), {}, navset, error))
      << error;
  if (const char* out = std::getenv("VEXA_WRITE_NAVIGATION_SET"))
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(navset.data()), (std::streamsize)navset.size());
  const std::string kept = read_text(fs::path(VEXA_SOURCE_DIR) / "examples/navigation/level.navset");
  EXPECT_EQ(kept, std::string(navset.begin(), navset.end()));
}

// The program examples/navigation/README.md builds (navset-from-tiles, built
// by the project from the same CMakeLists.txt): its README's commands, run
// from a folder where `examples` is the source tree's and `navbuild/` the
// program's build, write out/dungeon.navset, which is the dungeon.navset kept
// there; what it refuses writes nothing and says why. The README's door:
// open (a path reaches the east room) for an agent of radius 8, closed for
// one of 9.
TEST_F(Examples, TheNavigationReadmesProgramWritesTheDungeonsNavSet) {
  const fs::path root = VEXA_SOURCE_DIR;
  const std::string readme = read_text(root / "examples/navigation/README.md");
  const std::string first = "\n    cmake -S examples/navigation -B navbuild\n";
  const size_t at = readme.find(first);
  ASSERT_NE(at, std::string::npos) << "the README's build commands";
  std::vector<std::string> commands;
  for (const std::string& line : lines_of(readme.substr(at + 1))) {
    if (!starts_with(line, "    ")) break;
    commands.push_back(line.substr(4));
  }
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[1], "cmake --build navbuild");
  vexa::test::TempFolder work("vexa-navset-from-tiles");
  ASSERT_TRUE(work.ok());
  fs::create_directory_symlink(root / "examples", work.path() / "examples");
  fs::create_directories(work.path() / "navbuild");
  fs::create_symlink(VEXA_NAVSET_FROM_TILES_EXE, work.path() / "navbuild/navset-from-tiles");
  // Runs `command` in the folder: its exit status and what it printed.
  const auto run = [&](const std::string& command) {
    const std::string line = "cd '" + work.path().string() + "' && " + command + " > said.txt 2>&1";
    const int status = std::system(line.c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(work.path() / "said.txt"));
  };
  // The README's last two commands, as a reader runs them after the build.
  const auto [code, said] = run(commands[2] + " && " + commands[3]);
  ASSERT_EQ(code, 0) << said;
  EXPECT_NE(said.find("navset-from-tiles: out/dungeon.navset: 12 x 9 tiles, 43 of floor"), std::string::npos) << said;
  EXPECT_TRUE(read_text(work.path() / "out/dungeon.navset") == read_text(root / "examples/navigation/dungeon.navset"))
      << "examples/navigation/dungeon.navset is not what the README's command writes";

  std::ofstream(work.file("walls.txt")) << "####\n#..#\n####\n";
  std::ofstream(work.file("stone.txt")) << "####\n####\n";
  struct Refusal {
    const char* arguments;
    const char* said;
  };
  for (const Refusal& r : {Refusal{"walls.txt 32 8", "usage: navset-from-tiles"},
                           Refusal{"nowhere.txt 32 8 no.navset", "cannot read nowhere.txt"},
                           Refusal{"walls.txt 0 8 no.navset", "the tile size and the agent radius are numbers above 0"},
                           Refusal{"walls.txt 32 -8 no.navset", "the tile size and the agent radius are numbers above 0"},
                           Refusal{"stone.txt 32 8 no.navset", "stone.txt: no tile of the map is floor (the floor characters: \".\")"},
                           Refusal{"walls.txt 32 8 no.navset xy", "walls.txt: no tile of the map is floor (the floor characters: \"xy\")"},
                           Refusal{"walls.txt 32 8 no.navset ''", "the floor characters are at least one character"},
                           Refusal{"walls.txt 32 8 no.navset . extra", "usage: navset-from-tiles"},
                           Refusal{"walls.txt 32 40 no.navset", "the geometry has no walkable polygon"}}) {
    const auto [refused, why] = run(std::string("navbuild/navset-from-tiles ") + r.arguments);
    EXPECT_EQ(refused, 1) << r.arguments << ": " << why;
    EXPECT_NE(why.find(r.said), std::string::npos) << r.arguments << ": " << why;
    EXPECT_FALSE(fs::exists(work.path() / "no.navset")) << r.arguments;
    EXPECT_FALSE(fs::exists(work.path() / "no.navset.part")) << r.arguments;
  }

  // The rows of a tile text, where "." is an empty cell: its legend's
  // characters that are floor are named, and "." is then a wall.
  std::ofstream(work.file("rows.txt")) << "########\n#gg..ss#\n#gg..ss#\n########\n";
  const auto [legend, counted] = run("navbuild/navset-from-tiles rows.txt 32 8 out/rows.navset gs");
  EXPECT_EQ(legend, 0) << counted;
  EXPECT_NE(counted.find("out/rows.navset: 8 x 4 tiles, 8 of floor"), std::string::npos) << counted;

  // The door, for agents of radius 8 (the README's set) and 9.
  const auto [nine, wrote] = run("navbuild/navset-from-tiles examples/navigation/dungeon.txt 32 9 out/nine.navset");
  ASSERT_EQ(nine, 0) << wrote;
  vexa::test::TempFolder game("vexa-dungeon-door");
  ASSERT_TRUE(game.ok());
  std::ofstream(game.file("parcel.vx")) << "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n";
  std::ofstream(game.file("main.wren")) << R"wren(
import "vexa/io" for IO
import "vexa: world/recast" for Recast
for (set in ["dungeon", "nine"]) {
  if (!Recast.load_nav(set + ".navset")) Fiber.abort("door / %(set) does not load")
  var end = Recast.get_path([64, 0, 224], [320, 0, 144], [32, 4, 32])[-1]
  Sys.print("door / %(set) %(end[0]) %(end[2])")
}
class Game {
  static ready() {
    IO.shutdown()
    return Game.new()
  }
  construct new() {}
  tick(delta) {}
  destroy() {}
}
)wren";
  vexa::test::EngineFolder engine;
  const PackRun packed = pack_into(game.path(), engine);
  ASSERT_EQ(packed.status, 0) << packed.log;
  fs::copy_file(work.path() / "out/dungeon.navset", engine.dir() / "dungeon.navset");
  fs::copy_file(work.path() / "out/nine.navset", engine.dir() / "nine.navset");
  engine.write("settings.vx", "engine = { render = { device = \"none\" } runtime = { window = { background_sleep = 0 } } }\n");
  const vexa::test::EngineRun r = engine.run();
  ASSERT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("door / dungeon 320 144"), std::string::npos) << "the door is open for radius 8\n" << r.log;
  const size_t line = r.log.find("door / nine ");
  ASSERT_NE(line, std::string::npos) << r.log;
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(r.log.c_str() + line, "door / nine %lf %lf", &x, &y), 2) << r.log;
  EXPECT_LT(x, 160) << "the door is closed for radius 9: the walk ends in the west room\n" << r.log;
}

// Where a text stands, as docs/formats.md says: a scene's text without
// `align_vertical` hangs below its position, "bottom" stands on it, "top"
// hangs from its bounds' top and "center" centres it in its bounds; a text a
// script makes with Text.create stands on its position. The engine's own
// rectangles of the texts (y up) say where they are.
TEST_F(Examples, TextsStandWhereTheFormatsPageSays) {
  vexa::test::TempFolder source("vexa-text-placement");
  ASSERT_TRUE(source.ok());
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(source.file(name), std::ios::binary) << text;
  };
  fs::copy_file(fs::path(VEXA_SOURCE_DIR) / "examples/platformer/images/coin.png", source.path() / "coin.png");
  // The scene's texts take the atlas's material (a sprite material, which
  // lacks the font inputs their layout sets and says so): where a text
  // stands does not depend on its material.
  write("parcel.vx", "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n"
                     "items = { texts = { type = \"scene\" file = \"texts.scene.vx\" }\n"
                     "  art = { type = \"atlas\" material = \"vexa: material_basis/sprite\" sprites = { c = \"coin.png\" } } }\n"
                     "fonts = { sans = { file = \"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\" ranges = [[32 126]] "
                     "page_size = 256 cell_size = 32 } }\n");
  std::string scene = "entities = [\n";
  const char* kinds[][2] = {{"none", ""},
                            {"bottom", "align_vertical = \"bottom\""},
                            {"top", "align_vertical = \"top\" bounds = [0 0 100 50]"},
                            {"center", "align_vertical = \"center\" bounds = [0 0 100 50]"}};
  for (int i = 0; i < 4; ++i)
    scene += "  { name = \"" + std::string(kinds[i][0]) + "\" uuid = \"7e470000-0000-4000-8000-00000000000" +
             std::to_string(i) + "\"\n    modifiers = { transform = { pos = [0 0 0] } text = { text = \"Hello\" " +
             "size = 20 font = \"sans\" material = \"art.material\" " + kinds[i][1] + " } } }\n";
  write("texts.scene.vx", scene + "]\n");
  write("main.wren", R"wren(
import "vexa/io" for IO
import "vexa: world/world" for World
import "vexa: world/scene" for Scene
import "vexa: world" for Entity, Transform, Text
import "vexa: render" for Material
import "vexa: assets" for Assets

class Game {
  static ready() {
    var world = World.create("texts")
    Scene.load(world, "texts")
    for (name in ["none", "bottom", "top", "center"]) {
      var box = Text.get_extents(Entity.get_named(world, name), 0, -1)
      Sys.print("placement / %(name) %(box[1]) %(box[3])")
    }
    var material = Material.create("vexa: material_basis/font")
    var made = Entity.create(world, "made")
    Transform.create(made)
    Text.create(made, material, 20, Assets.get_handle("vexa: type/font.asset", "sans"), [1, 1, 1, 1])
    Text.set_text_buffer(made, "Hello")
    Text.commit(made)
    var box = Text.get_extents(made, 0, -1)
    Sys.print("placement / made %(box[1]) %(box[3])")
    World.destroy(world)
    Material.destroy(material)
    IO.shutdown()
    return Game.new()
  }
  construct new() {}
  tick(delta) {}
  destroy() {}
}
)wren");
  vexa::test::EngineFolder engine;
  const PackRun packed = pack_into(source.path(), engine);
  ASSERT_EQ(packed.status, 0) << packed.log;
  engine.write("settings.vx", "engine = { render = { device = \"none\" } }\n");
  const vexa::test::EngineRun r = engine.run();
  ASSERT_EQ(r.code, 0) << r.log;
  EXPECT_EQ(r.log.find("[Error]"), std::string::npos) << r.log;
  // Each text's bottom y and height, from its line of the log.
  const auto placed = [&](const std::string& name, double& y, double& h) {
    const std::string head = "placement / " + name + " ";
    for (const std::string& line : lines_of(r.log))
      if (starts_with(line, head)) return std::sscanf(line.c_str() + head.size(), "%lf %lf", &y, &h) == 2;
    return false;
  };
  double y = 0, h = 0;
  ASSERT_TRUE(placed("none", y, h)) << r.log;
  EXPECT_GT(h, 0);
  EXPECT_EQ(y + h, 0) << "hangs below its position";
  ASSERT_TRUE(placed("bottom", y, h)) << r.log;
  EXPECT_EQ(y, 0) << "stands on its position";
  ASSERT_TRUE(placed("top", y, h)) << r.log;
  EXPECT_EQ(y + h, 50) << "hangs from its bounds' top";
  ASSERT_TRUE(placed("center", y, h)) << r.log;
  EXPECT_NEAR(y + h / 2, 25, 0.5) << "centred in its bounds";
  ASSERT_TRUE(placed("made", y, h)) << r.log;
  EXPECT_EQ(y, 0) << "Text.create: stands on its position";
}

// ---------------------------------------------------------------------------
// Every block of the README, the guide and the formats page, run as the text
// tells a reader to run it.
//
// A block is fenced (```wren, ```vx) or indented by four blanks. Each is
// accounted for below: run here (as the main.wren of the game the text names,
// packed as a fragment of a parcel.vx with the files it names, as a shell
// command with `build/` being the test's own tools), run by another test of
// this file, quoted from the platformer's files (each of its lines is found
// there), or left out with the reason (`kLeftOut`). A block that is none of
// these fails the test, so a new block gets a check. What an example prints
// is compared with the comments of its `Sys.print` lines that say a value
// ("// [10, 20, 0]", "// about [80, 60, 0]", "// 1250", "// true",
// "// "Monedas: 3"", "// null").

// A block of a page: its first line's number, its language ("" for an
// indented block) and its text (an indented block without its indent).
struct PageBlock {
  std::string page;
  size_t line = 0;
  std::string language;
  std::string code;
  std::string origin() const { return page + ":" + std::to_string(line); }
};

std::vector<PageBlock> page_blocks(const std::string& page) {
  std::vector<PageBlock> out;
  const std::vector<std::string> lines = lines_of(read_text(fs::path(VEXA_SOURCE_DIR) / page));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts_with(lines[i], "```") && lines[i].size() > 3) {
      PageBlock b{page, i + 2, lines[i].substr(3), {}};
      size_t j = i + 1;
      for (; j < lines.size() && lines[j] != "```"; ++j) b.code += lines[j] + "\n";
      out.push_back(b);
      i = j;
      continue;
    }
    if (starts_with(lines[i], "    ") && i > 0 && lines[i - 1].empty()) {
      PageBlock b{page, i + 1, "", {}};
      size_t j = i;
      for (; j < lines.size(); ++j) {
        if (starts_with(lines[j], "    ")) {
          b.code += lines[j].substr(4) + "\n";
        } else if (lines[j].empty() && j + 1 < lines.size() && starts_with(lines[j + 1], "    ")) {
          b.code += "\n";
        } else {
          break;
        }
      }
      out.push_back(b);
      i = j;
    }
  }
  return out;
}

std::string first_line(const std::string& code) { return code.substr(0, code.find('\n')); }

std::string trimmed(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t"), to = text.find_last_not_of(" \t");
  return from == std::string::npos ? std::string() : text.substr(from, to - from + 1);
}

// The comment of a line of Wren (after a `//` outside strings), or empty.
std::string comment_of(const std::string& line) {
  bool in_string = false;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      in_string = !in_string;
    } else if (!in_string && line[i] == '/' && line[i + 1] == '/') {
      return trimmed(line.substr(i + 2));
    }
  }
  return {};
}

// What the comment of a `Sys.print` line says is printed.
struct Said {
  std::string value;
  bool about = false;  // numbers within 1
};

std::vector<Said> said_prints(const std::string& code) {
  std::vector<Said> out;
  for (const std::string& line : lines_of(code)) {
    if (line.find("Sys.print(") == std::string::npos || starts_with(trimmed(line), "for ")) continue;
    std::string c = comment_of(line);
    Said s;
    for (const char* word : {"about ", "still "}) {
      if (starts_with(c, word)) {
        s.about = std::string(word) == "about ";
        c = c.substr(std::string(word).size());
      }
    }
    if (starts_with(c, "\"")) {
      s.value = c.substr(1, c.find('"', 1) - 1);
    } else if (starts_with(c, "[")) {
      s.value = c.substr(0, c.find(']') + 1);
    } else {
      const std::string word = c.substr(0, c.find_first_of(" :"));
      char* end = nullptr;
      std::strtod(word.c_str(), &end);
      const bool number = !word.empty() && end && *end == 0;
      if (!number && word != "true" && word != "false" && word != "null") continue;
      s.value = word;
    }
    out.push_back(s);
  }
  return out;
}

// The numbers of "[a, b, c]" or "a"; false when the text is not that.
bool numbers_of(std::string text, std::vector<double>& out) {
  out.clear();
  if (starts_with(text, "[")) {
    if (text.back() != ']') return false;
    text = text.substr(1, text.size() - 2);
  }
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) {
    item = trimmed(item);
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (item.empty() || !end || *end != 0) return false;
    out.push_back(v);
  }
  return !out.empty();
}

bool printed_is(const std::string& printed, const Said& said) {
  if (printed == said.value) return true;
  std::vector<double> got, want;
  if (!numbers_of(printed, got) || !numbers_of(said.value, want) || got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::abs(got[i] - want[i]) > (said.about ? 1.0 : 1e-6 * std::max(1.0, std::abs(want[i])))) return false;
  return true;
}

// Empty when the log has, in order, a line for each value said; otherwise
// what it lacks.
std::string unsaid(const std::string& log, const std::vector<Said>& said) {
  const std::vector<std::string> lines = lines_of(log);
  size_t at = 0;
  for (const Said& s : said) {
    while (at < lines.size() && !printed_is(lines[at], s)) ++at;
    if (at == lines.size()) return "no printed line `" + s.value + "`" + (s.about ? " (about)" : "");
    ++at;
  }
  return {};
}

// An engine run as a reader's: the engine in its folder, SDL's offscreen
// video and dummy audio drivers, and the window's close button pressed after
// `frames` frames (the tests' SDL events shim), or never for a game that ends
// itself (`kUntilItEnds`); a run still going after the tests' wait bound is
// killed. std::system, so that runs go on side by side in threads.
struct GameRun {
  int code = -1;
  std::string log;     // the engine's log file, then what the commands wrote
  std::string output;  // what the commands wrote alone: each printed line once
};

// The frames of a run whose window is never closed: the game ends the run
// itself, whenever what it waits for has come, however busy the machine.
constexpr int kUntilItEnds = 0;

std::string sdl_environment(int frames, bool check_leaks) {
  const std::string close = frames == kUntilItEnds ? std::string() : std::to_string(frames) + " quit";
  return std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy VEXA_SDL_EVENTS='") + close + "'" +
         (check_leaks ? "" : " ASAN_OPTIONS=detect_leaks=0");
}

// The engine's command with the events shim preloaded into it alone (it
// needs the sanitizer runtime that the engine carries).
std::string with_shim(const std::string& engine) {
  return std::string("env LD_PRELOAD=") + VEXA_SDL_EVENTS_SHIM + " " + engine;
}

GameRun run_shell(const fs::path& dir, const std::string& commands, const std::string& log_file, int frames,
                  bool check_leaks = true) {
  const std::string bound = std::to_string(std::chrono::seconds(vexa::test::kWaitBound).count());
  const std::string command = "cd '" + dir.string() + "' && env " + sdl_environment(frames, check_leaks) +
                              " timeout -s KILL " + bound + " sh -c '" + commands + "' > shell.txt 2>&1";
  const int status = std::system(command.c_str());
  GameRun r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = read_text(dir / "shell.txt");
  r.log = read_text(dir / log_file) + r.output;
  return r;
}

GameRun run_game(const vexa::test::EngineFolder& engine, int frames = 5, bool check_leaks = true) {
  return run_shell(engine.dir(), with_shim("./vexa"), ".log.txt", frames, check_leaks);
}

// A job of a run side by side: what it is, and its work in an engine folder
// of its own, which answers what went wrong (empty: nothing).
using Job = std::pair<std::string, std::function<std::string(const vexa::test::EngineFolder&)>>;

// What went wrong in `job`, run in `engine`: its own answer, or what it threw
// (a file it could not copy, a folder it could not make). An exception left
// to leave the job's thread would end the test program without naming the
// job or why.
std::string job_failure(const Job& job, const vexa::test::EngineFolder& engine) {
  try {
    return job.second(engine);
  } catch (const std::exception& e) {
    return std::string("the job threw: ") + e.what() + "\n";
  } catch (...) {
    return "the job threw something other than a std::exception\n";
  }
}

// Runs `jobs` on a few threads, reporting here on the test's thread. The
// engine folders are made first: an executable being copied while another
// thread starts a process would stay open in that process, and could not be
// run ("Text file busy") while it lasts.
void run_side_by_side(const std::vector<Job>& jobs) {
  std::vector<std::unique_ptr<vexa::test::EngineFolder>> engines;
  for (size_t i = 0; i < jobs.size(); ++i) engines.push_back(std::make_unique<vexa::test::EngineFolder>());
  std::vector<std::string> failures(jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (size_t i = next++; i < jobs.size(); i = next++) failures[i] = job_failure(jobs[i], *engines[i]);
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < jobs.size(); ++i)
    if (!failures[i].empty()) ADD_FAILURE() << jobs[i].first << ":\n" << failures[i];
}

// What a run shows that it should not: a non-zero exit, an alarming line, a
// value not printed as said.
std::string run_faults(const GameRun& r, const std::string& code, const std::vector<std::string>& needed = {}) {
  std::string faults;
  if (r.code != 0) faults += "exit code " + std::to_string(r.code) + "\n";
  for (const std::string& line : lines_of(r.log))
    if (alarming(line)) faults += "alarming line: " + line + "\n";
  // A printed line is in the log file and in the output: the values said are
  // looked for in one of them, so that a value printed once meets one claim.
  const std::string missing = unsaid(r.output, said_prints(code));
  if (!missing.empty()) faults += missing + "\n";
  for (const std::string& line : needed)
    if (r.log.find(line) == std::string::npos) faults += "no line `" + line + "`\n";
  return faults.empty() ? faults : faults + "--- code:\n" + code + "--- log:\n" + r.log;
}

std::string pack_faults(const fs::path& game, const vexa::test::EngineFolder& engine) {
  const PackRun packed = pack_into(game, engine);
  if (packed.status != 0) return "does not pack:\n" + packed.log;
  if (packed.log.find("warning") != std::string::npos) return "packs with a warning:\n" + packed.log;
  return {};
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The guide's game folder (section 1): its files from the blocks that name
// them, and the assets its listing names.
void write_guides_game(const fs::path& dir) {
  const fs::path root = VEXA_SOURCE_DIR;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md"))
    if (!b.file.empty() && !starts_with(b.file, "examples/")) write_file(dir / b.file, b.code);
  for (const char* folder : {"images", "sounds", "fonts"}) fs::create_directories(dir / folder);
  fs::copy_file(root / "examples/sample/images/picture.png", dir / "images/hero.png");
  fs::copy_file(root / "examples/sample/sounds/beep.wav", dir / "sounds/jump.wav");
  fs::copy_file(root / "examples/sample/sounds/beep.wav", dir / "sounds/theme.wav");
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "fonts/DejaVuSans.ttf");
}

// A binary glTF of one JSON chunk (its buffers in data: URIs).
std::string glb_of(std::string json) {
  while (json.size() % 4) json += ' ';
  std::string out;
  const auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  out += "glTF";
  u32(2);
  u32((uint32_t)(12 + 8 + json.size()));
  u32((uint32_t)json.size());
  out += "JSON";
  return out + json;
}

// The frames a page's example runs for before its window is closed: a few,
// unless it ends the run itself (`IO.shutdown()`) after frames of its own
// (or on a key a reader would press: the close ends that one). An example
// that waits for something to arrive (an HTTP answer) and then ends the run
// is never closed: it runs until the answer has come, which a busy machine
// may bring after any number of frames.
int frames_for(const std::string& code) {
  if (code.find("IO.shutdown()") == std::string::npos) return 5;
  return code.find("IO.http(") != std::string::npos ? kUntilItEnds : 100000;
}

using FindBlock = std::function<const PageBlock*(const std::string&, const std::string&)>;
using ClaimBlock = std::function<void(const PageBlock*, const std::string&)>;

// docs/modules.md, as the page tells a reader: each ```wren block is the top
// of main.wren of a game whose parcel.vx names only that script (no
// renderer), followed by the page's own class Game (its block that begins
// "// The class Game that follows") unless it has a class Game of its own,
// packed and run with the README's headless settings (`settings`); what it
// prints is compared with what its comments say. A block with the line
// "// In level.wren" is two files: what follows that line is level.wren,
// packed as the script `level`.
void modules_page_jobs(const std::vector<PageBlock>& blocks, const FindBlock& find, const ClaimBlock& claim,
                       const std::string& settings, std::vector<Job>& jobs) {
  const PageBlock* game = find("docs/modules.md", "// The class Game that follows each example");
  claim(game, "follows each example of the page");
  if (!game) return;
  for (const PageBlock& b : blocks) {
    if (b.page != "docs/modules.md" || b.language != "wren" || &b == game) continue;
    claim(&b, "run here as main.wren, as the page says");
    const size_t split = b.code.find("\n// In level.wren");
    const std::string code = b.code.substr(0, split == std::string::npos ? split : split + 1);
    const std::string level = split == std::string::npos ? std::string() : b.code.substr(split + 1);
    const bool own_game = ("\n" + code).find("\nclass Game ") != std::string::npos;
    const std::string main = own_game ? code : code + "\n" + game->code;
    jobs.push_back({b.origin(), [code, main, level, settings](const vexa::test::EngineFolder& engine) {
                      vexa::test::TempFolder folder("vexa-modules-page");
                      write_file(folder.path() / "parcel.vx",
                                 "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\"" +
                                     std::string(level.empty() ? "" : " level = \"level.wren\"") + " }\n");
                      write_file(folder.path() / "main.wren", main);
                      if (!level.empty()) write_file(folder.path() / "level.wren", level);
                      std::string faults = pack_faults(folder.path(), engine);
                      if (!faults.empty()) return faults;
                      engine.write("settings.vx", settings);
                      return run_faults(run_game(engine, frames_for(main)), code);
                    }});
  }
}

// Blocks that no test runs, with the reason.
const std::vector<std::pair<std::string, std::string>> kLeftOut = {
    {"README.md:bash scripts/run-sample.sh", "installs Debian packages and builds the optimised tree"},
    {"README.md:bash scripts/test.sh", "the test command itself"},
};

// The blocks a reader meets on the way to a first game of their own: the
// guide's commands that put the assets into the folder (run as written, from
// a folder where `examples` is the source tree's, before anything else is
// there but the files the guide's blocks name), after which the folder packs
// without a warning; and the formats page's UI text shown by a game, packed
// with the `parcel.vx` line the page gives and run.
void add_reader_jobs(const std::function<const PageBlock*(const std::string&, const std::string&)>& find,
                     const std::function<void(const PageBlock*, const std::string&)>& claim, std::vector<Job>& jobs) {
  const fs::path root = VEXA_SOURCE_DIR;
  const PageBlock* assets = find("docs/guide.md", "mkdir -p mygame/images");
  claim(assets, "run here as shell commands before the first pack");
  if (assets) {
    std::string commands;
    for (const std::string& line : lines_of(assets->code)) commands += (commands.empty() ? "" : " && ") + line;
    jobs.push_back({assets->origin(), [commands, root](const vexa::test::EngineFolder& engine) -> std::string {
                      vexa::test::TempFolder folder("vexa-first-pack");
                      fs::create_directory_symlink(root / "examples", folder.path() / "examples");
                      for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md"))
                        if (!b.file.empty() && !starts_with(b.file, "examples/"))
                          write_file(folder.path() / "mygame" / b.file, b.code);
                      const std::string command = "cd '" + folder.path().string() + "' && sh -c '" + commands + "' 2>&1";
                      if (std::system(command.c_str()) != 0) return "the commands fail: " + commands;
                      return pack_faults(folder.path() / "mygame", engine);
                    }});
  }
  const PageBlock* layout = find("docs/formats.md", "controls = [");
  const PageBlock* item = find("docs/formats.md", "items = { \"menus/main\"");
  const PageBlock* game = find("docs/formats.md", "import \"vexa/io\" for IO\nimport \"vexa: world/world\" for World\n");
  claim(item, "run here: the UI text's item");
  claim(game, "run here as main.wren, spawning the UI text");
  if (layout && item && game) {
    const std::string parcel = "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n" + item->code,
                      text = layout->code, code = game->code;
    jobs.push_back({game->origin(), [parcel, text, code](const vexa::test::EngineFolder& engine) -> std::string {
                      vexa::test::TempFolder folder("vexa-ui-spawn");
                      write_file(folder.path() / "parcel.vx", parcel);
                      write_file(folder.path() / "menu.ui.vx", text);
                      write_file(folder.path() / "main.wren", code);
                      std::string faults = pack_faults(folder.path(), engine);
                      if (!faults.empty()) return faults;
                      engine.write("settings.vx", "engine = { render = { device = \"none\" } runtime = { window = { "
                                                  "background_sleep = 0 } } }\n");
                      return run_faults(run_game(engine), code);
                    }});
  }
}

TEST_F(Examples, EveryBlockOfTheReadmeTheGuideAndTheFormatsPageRunsAsTheTextSays) {
  const fs::path root = VEXA_SOURCE_DIR;
  std::vector<PageBlock> blocks;
  for (const char* page : {"README.md", "docs/guide.md", "docs/formats.md", "docs/modules.md"}) {
    const auto found = page_blocks(page);
    blocks.insert(blocks.end(), found.begin(), found.end());
  }
  ASSERT_GE(blocks.size(), 55u);
  std::vector<std::string> how(blocks.size());
  const auto find = [&](const std::string& page, const std::string& first) -> const PageBlock* {
    for (const PageBlock& b : blocks)
      if (b.page == page && starts_with(b.code, first)) return &b;
    ADD_FAILURE() << page << ": no block begins with `" << first << "`";
    return nullptr;
  };
  const auto claim = [&](const PageBlock* b, const std::string& what) {
    if (b) how[(size_t)(b - blocks.data())] += what + "; ";
  };
  for (const auto& [key, reason] : kLeftOut) {
    const size_t colon = key.find(':');
    claim(find(key.substr(0, colon), key.substr(colon + 1)), "left out: " + reason);
  }

  vexa::test::TempFolder work("vexa-pages");
  ASSERT_TRUE(work.ok());
  const fs::path guides_game = work.path() / "mygame";
  write_guides_game(guides_game);
  std::vector<Job> jobs;

  // The guide: its game's files, its quotes of the platformer and its world
  // examples are the other tests'; Part one's examples run here, each as the
  // main.wren of the guide's game, followed by Part one's smallest game when
  // it has no class Game of its own.
  const std::string guide = read_text(root / "docs/guide.md");
  const size_t part_two = (size_t)std::count(guide.begin(), guide.begin() + (long)guide.find("\n# Part two"), '\n') + 1;
  const PageBlock* smallest = find("docs/guide.md", "// The smallest game of Part one");
  claim(smallest, "added after Part one's examples");
  for (const PageBlock& b : blocks) {
    if (b.page != "docs/guide.md" || b.language.empty()) continue;
    const std::string head = first_line(b.code);
    const bool names_file = starts_with(head, "// ") && head.find(' ', 3) == std::string::npos;
    if (names_file && starts_with(head, "// examples/")) {
      claim(&b, "quoted (TheGuideQuotesThePlatformersFilesAsTheyAre)");
    } else if (names_file) {
      claim(&b, "the guide's game (TheGuidesGamePacksAndRuns)");
    } else if (b.line > part_two && b.language == "wren") {
      claim(&b, "run as copied (TheGuidesWorldExamplesRunAsCopied)");
    } else if (b.language == "wren" && &b != smallest && smallest) {
      claim(&b, "run here as main.wren of the guide's game");
      const std::string code = b.code, tail = smallest->code;
      jobs.push_back({b.origin(), [code, tail, guides_game](const vexa::test::EngineFolder& engine) {
                        vexa::test::TempFolder folder("vexa-part-one");
                        fs::copy(guides_game, folder.path() / "mygame", fs::copy_options::recursive);
                        const bool own_game = ("\n" + code).find("\nclass Game ") != std::string::npos;
                        write_file(folder.path() / "mygame/main.wren", own_game ? code : code + "\n" + tail);
                        const std::string packing = pack_faults(folder.path() / "mygame", engine);
                        if (!packing.empty()) return packing;
                        return run_faults(run_game(engine, frames_for(code)), code,
                                          {"vexa / render / init renderer script `renderer`"});
                      }});
    }
  }
  // Section 1's listing: the guide's game holds every file it names.
  const PageBlock* listing = find("docs/guide.md", "mygame/");
  claim(listing, "checked here: the guide's game holds its files");
  if (listing)
    for (const std::string& line : lines_of(listing->code)) {
      const std::string path = trimmed(line).substr(0, trimmed(line).find(' '));
      if (line == "mygame/" || path.empty()) continue;
      EXPECT_TRUE(fs::exists(guides_game / path)) << path;
    }
  // The items and the level text the guide shows of the platformer are its files' lines.
  for (const auto& [first, file] : std::vector<std::pair<std::string, std::string>>{
           {"items = {\n  \"platformer/sprites\"", "examples/platformer/parcel.vx"},
           {"items = {\n  \"platformer/level.map\"", "examples/platformer/parcel.vx"},
           {"text = \"the platformer's level\"", "examples/platformer/scenes/level.scene.vx"}}) {
    const PageBlock* b = find("docs/guide.md", first);
    claim(b, "quoted from " + file);
    if (!b) continue;
    const std::string text = read_text(root / file);
    for (const std::string& line : lines_of(b->code)) {
      if (trimmed(line) == "items = {" || trimmed(line) == "}" || trimmed(line).empty()) continue;
      EXPECT_NE(text.find(trimmed(line)), std::string::npos) << b->origin() << ": " << line;
    }
  }
  claim(find("docs/guide.md", "items = {\n  // ... the platformer's items"), "added to the game (TheGuidesWorldExamplesRunAsCopied)");
  // Section 17's refusal: a scene sprite with an atlas field stops the pack with that message.
  const PageBlock* refusal = find("docs/guide.md", "vexa-pack: mygame/scenes/coin.prototype.vx line 7");
  claim(refusal, "run here: the pack's message");
  if (refusal) {
    std::string said;
    for (const std::string& line : lines_of(refusal->code)) said += (said.empty() ? "" : " ") + line;
    said = said.substr(said.find("line 7"));
    jobs.push_back({refusal->origin(), [said, root](const vexa::test::EngineFolder& engine) -> std::string {
                      vexa::test::TempFolder folder("vexa-refusal");
                      fs::copy(root / "examples/platformer", folder.path() / "mygame", fs::copy_options::recursive);
                      const fs::path coin = folder.path() / "mygame/scenes/coin.prototype.vx";
                      std::vector<std::string> lines = lines_of(read_text(coin));
                      if (lines.size() < 7) return "the coin prototype is shorter than 7 lines";
                      lines.insert(lines.begin() + 6, "      sprite = { atlas = \"platformer/sprites\" }");
                      std::string text;
                      for (const std::string& l : lines) text += l + "\n";
                      write_file(coin, text);
                      const PackRun packed = pack_into(folder.path() / "mygame", engine);
                      if (packed.status == 0) return "packs:\n" + packed.log;
                      if (packed.log.find(said) == std::string::npos) return "no `" + said + "` in:\n" + packed.log;
                      return {};
                    }});
  }
  // Section 8's stray `%`: its main.wren of 12 lines, in the guide's game,
  // packed from the folder that holds mygame stops with the lines the guide
  // shows, the end of the file being line 13.
  const PageBlock* stray = find("docs/guide.md", "import \"vexa/io\" for IO, Process\n\nclass Game {");
  const PageBlock* reported = find("docs/guide.md", "vexa-pack: mygame/main.wren:5:");
  claim(stray, "run here: packed as the guide's main.wren");
  claim(reported, "run here: the pack's messages for the stray %");
  if (stray && reported) {
    EXPECT_EQ(lines_of(stray->code).size(), 12u) << stray->origin();
    const std::string code = stray->code, said = reported->code;
    jobs.push_back({reported->origin(), [code, said, guides_game](const vexa::test::EngineFolder& engine) -> std::string {
                      vexa::test::TempFolder folder("vexa-stray-percent");
                      fs::copy(guides_game, folder.path() / "mygame", fs::copy_options::recursive);
                      write_file(folder.path() / "mygame/main.wren", code);
                      const std::string command = "cd '" + folder.path().string() + "' && " + VEXA_PACK_EXE + " mygame '" +
                                                  engine.dir().string() + "' > pack.log 2>&1";
                      if (std::system(command.c_str()) == 0) return "packs";
                      const std::vector<std::string> printed = lines_of(read_text(folder.path() / "pack.log"));
                      std::string faults;
                      for (const std::string& line : lines_of(said))
                        if (std::find(printed.begin(), printed.end(), line) == printed.end())
                          faults += "no line `" + line + "`\n";
                      return faults.empty() ? faults : faults + "--- printed:\n" + read_text(folder.path() / "pack.log");
                    }});
  }
  // The shell commands of sections 11 and 27, and the README's, with `build/`
  // the test's own tools; the game ends when its window is closed.
  fs::create_directories(work.path() / "build");
  fs::create_symlink(VEXA_PACK_EXE, work.path() / "build/vexa-pack");
  fs::create_symlink(VEXA_EXE, work.path() / "build/vexa");
  fs::create_directory_symlink(root / "examples", work.path() / "examples");
  for (const auto& [page, first, gl] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"docs/guide.md", "build/vexa-pack mygame out\n", false},
           {"docs/guide.md", "build/vexa-pack examples/platformer out", true},
           {"README.md", "build/vexa-pack mygame out && cp", false}}) {
    const PageBlock* b = find(page, first);
    claim(b, "run here as shell commands");
    if (!b) continue;
    std::string commands;
    for (const std::string& line : lines_of(b->code)) commands += (commands.empty() ? "" : " && ") + line;
    const size_t engine_at = commands.rfind("out/vexa");
    if (engine_at == std::string::npos || engine_at + 8 != commands.size()) {
      ADD_FAILURE() << b->origin() << ": the commands do not end by running out/vexa";
      continue;
    }
    commands.replace(engine_at, 8, with_shim("out/vexa"));
    const fs::path dir = work.path();
    const bool opengl = gl;
    jobs.push_back({b->origin(), [commands, dir, opengl](const vexa::test::EngineFolder&) -> std::string {
                      // Each command block packs into an `out` of its own.
                      vexa::test::TempFolder folder("vexa-commands");
                      fs::create_directory_symlink(dir / "build", folder.path() / "build");
                      fs::create_directory_symlink(dir / "examples", folder.path() / "examples");
                      fs::copy(dir / "mygame", folder.path() / "mygame", fs::copy_options::recursive);
                      const GameRun r = run_shell(folder.path(), commands, "out/.log.txt", 5, !opengl);
                      std::string faults = run_faults(r, commands);
                      if (!fs::exists(folder.path() / "out/entry.parcel")) faults += "no out/entry.parcel\n";
                      return faults;
                    }});
  }

  // The README's smallest entry module: main.wren of a game with the parcel
  // the text gives, run with the headless settings it shows.
  const PageBlock* headless = find("README.md", "engine = {\n  runtime = { window = { background_sleep = 0 } }");
  const PageBlock* module = find("README.md", "import \"vexa/io\" for IO\n\nclass Game {");
  claim(headless, "run here: the settings of the README's smallest game");
  claim(module, "run here as main.wren");
  if (headless && module) {
    const std::string settings = headless->code, code = module->code;
    jobs.push_back({module->origin(), [settings, code](const vexa::test::EngineFolder& engine) {
                      vexa::test::TempFolder folder("vexa-smallest");
                      write_file(folder.path() / "parcel.vx",
                                 "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n");
                      write_file(folder.path() / "main.wren", code);
                      std::string faults = pack_faults(folder.path(), engine);
                      if (!faults.empty()) return faults;
                      engine.write("settings.vx", settings);
                      const GameRun r = run_game(engine, kUntilItEnds);
                      faults = run_faults(r, code, {"ran for "});
                      if (!faults.empty()) return faults;
                      // It ends in the first frame that takes its time past
                      // 0.05 seconds: how far past is that frame's length,
                      // which a busy machine stretches (0.12 with the engine
                      // given a slice of a core now and then), so any time
                      // past 0.05 is what the text says.
                      const size_t at = r.output.find("ran for ");
                      double ran = 0;
                      if (at == std::string::npos ||
                          std::sscanf(r.output.c_str() + at, "ran for %lf seconds", &ran) != 1 || !(ran > 0.05))
                        return "it did not print that it ran for more than 0.05 seconds\n--- log:\n" + r.log;
                      return std::string();
                    }});
  }
  modules_page_jobs(blocks, find, claim, headless ? headless->code : std::string(), jobs);
  // Playing the sample in a window: the settings the README gives, beside the packed sample, on OpenGL.
  const PageBlock* window = find("README.md", "engine = { render = { device = \"opengl\" } }");
  claim(window, "run here: the packed sample with these settings");
  if (window) {
    const std::string settings = window->code;
    jobs.push_back({window->origin(), [settings, root](const vexa::test::EngineFolder& engine) {
                      std::string faults = pack_faults(root / "examples/sample", engine);
                      if (!faults.empty()) return faults;
                      engine.write("settings.vx", settings);
                      return run_faults(run_game(engine, 10, false), "", {"vexa / sdl / creating window"});
                    }});
  }

  // Fragments of parcel.vx, packed with the files they name (made from the
  // pages' own blocks where a page gives them).
  const fs::path files = work.path() / "files";
  fs::create_directories(files);
  {
    const auto copy = [&](const fs::path& from, const std::string& to) {
      fs::create_directories((files / to).parent_path());
      fs::copy_file(from, files / to);
    };
    copy(root / "examples/sample/images/picture.png", "images/hero.png");
    copy(root / "examples/sample/images/crate.png", "icons/play.png");
    copy(root / "examples/sample/images/ball.png", "icons/stop.png");
    // The tile text's picture: two tiles of 32 x 32 side by side.
    copy(root / "tests/tools/fixtures/two_tiles.png", "images/ground.png");
    copy(root / "examples/sample/sounds/beep.wav", "sounds/beep.wav");
    copy(root / "fuzz/corpus/sound_decode/tone.ogg", "sounds/music.ogg");
    copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts/DejaVuSans.ttf");
    copy(root / "examples/sample/maps/level.tmj", "maps/level.tmj");
    copy(root / "examples/sample/maps/tiles.png", "maps/tiles.png");
    copy(root / "examples/sample/anims/slide.anim.vx", "anims/slide.anim.vx");
    copy(root / "examples/platformer/anims/coin.anim.vx", "anims/coin.anim.vx");
    copy(root / "examples/platformer/scenes/coin.prototype.vx", "scenes/crate.prototype.vx");
    for (const char* bytes : {"data/level.bin", "data/more.bin", "first.bin"}) write_file(files / bytes, "bytes\n");
    write_file(files / "meshes/crate.glb", glb_of(read_text(root / "examples/sample/meshes/pyramid.gltf")));
    write_file(files / "physics/ice.collider.vx", "collider = { friction_mode = \"maximum\" }\n");
    write_file(files / "main.wren", module ? module->code : "");
    write_file(files / "renderer.wren", read_text(guides_game / "renderer.wren"));
    write_file(files / "settings.vx", headless ? headless->code : "");
    for (const auto& [page, first, file] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"README.md", "grid = [32 32]", "maps/room.tiles.vx"},
             {"README.md", "block = {\n  type = \"level\"", "level.block.vx"},
             {"README.md", "block = {\n  fields = [", "level.schema.vx"},
             {"docs/formats.md", "types = {\n  \"game: mover\"", "scenes/one.scene.vx"},
             {"docs/formats.md", "data = [ { name = \"speed\"", "mover.data.vx"},
             {"docs/formats.md", "controls = [", "menu.ui.vx"},
             {"docs/formats.md", "play_count = 0\ntracks = [\n  { type = \"sprite\" id = \"walk\"", "anims/walk.anim.vx"},
             {"docs/formats.md", "play_count = 0\ntracks = [\n  { type = \"sprite\" id = \"blink\"", "anims/blink.anim.vx"}}) {
      const PageBlock* b = find(page, first);
      claim(b, "the file " + file + " of a packed fragment");
      if (b) write_file(files / file, b->code);
    }
  }
  const std::string head = "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n";
  // Each fragment: the parcel.vx around it, and what a run of the packed game checks (empty: packing only).
  struct Fragment {
    std::string page, first, around, main, needed;
  };
  const std::string load_room = R"wren(
import "vexa/io" for IO
import "vexa: world/world" for World
import "vexa: world/scene" for Scene
import "vexa: world" for Entity, Tiles, Tile
import "vexa: render" for Atlas
import "vexa: assets" for Assets
class Game {
  static ready() {
    var world = World.create("room")
    Scene.load(world, "rooms/one")
    var room = Entity.get_named(world, "room")
    Sys.print("room / %(Tiles.get_grid_size(room)) %(Tile.get_all_with_tag(room, "floor", []).count) floor tiles")
    var atlas = Assets.get_atlas("tiles/ground")
    Sys.print("room / page %(Atlas.get_size(atlas)) ground %(Atlas.rect_get_rect(atlas, "ground"))")
    World.destroy(world)
    IO.shutdown()
    return Game.new()
  }
  construct new() {}
  tick(delta) {}
  destroy() {}
}
)wren";
  const std::string load_bat = R"wren(
import "vexa/io" for IO
import "vexa: world/world" for World
import "vexa: world/scene" for Scene
import "vexa: world" for Entity, Transform
class Game {
  static ready() {
    var world = World.create("one")
    Scene.load(world, "levels/one")
    Sys.print("bat / %(Transform.get_pos_world(Entity.get_named(world, "bat")))")
    World.destroy(world)
    IO.shutdown()
    return Game.new()
  }
  construct new() {}
  tick(delta) {}
  destroy() {}
}
)wren";
  // The formats page's flip-books, the top of a main.wren, in a game that
  // ends once it is ready.
  const PageBlock* flip_books =
      find("docs/formats.md", "import \"vexa: world/world\" for World\nimport \"vexa: world\" for Entity, Transform, Sprite, Anim\n");
  claim(flip_books, "run here as the top of main.wren, with the flip-books' items");
  const std::string flip_books_main =
      (flip_books ? flip_books->code : std::string()) +
      "\nimport \"vexa/io\" for IO\nclass Game {\n  static ready() {\n    IO.shutdown()\n    return Game.new()\n  }\n"
      "  construct new() {}\n  tick(delta) {}\n  destroy() {}\n}\n";
  const std::vector<Fragment> fragments = {
      {"README.md", "entry = \"main\"                 // the entry", "", "", ""},
      {"README.md", "items = { \"meshes/crate\"", head, "", ""},
      {"README.md", "assets = {", head, "", ""},
      {"README.md", "types = {\n  \"block_def.tof1acuf\"", head, "", ""},
      {"README.md", "items = {\n  \"maps/level\"", head, "", ""},
      {"README.md", "items = {\n  \"tiles/ground\"", head + "scenes = {}\n", load_room,
       "room / [32, 32] 6 floor tiles\nroom / page [128, 128] ground [0, 0, 64, 32]"},
      {"README.md", "items = {\n  \"sample/slide.anim\"", head, "", ""},
      {"docs/formats.md", "items = {\n  \"levels/one\"", head + "modifier_data = { \"game: mover\" = \"mover.data.vx\" }\n",
       load_bat, "bat / [4, 2, 0]"},
      {"docs/formats.md", "modifier_data = {", head + "items = { \"levels/one\" = { type = \"scene\" file = \"scenes/one.scene.vx\" } }\n",
       load_bat, "bat / [4, 2, 0]"},
      {"docs/formats.md", "items = { \"anims/coin\"", head, "", ""},
      {"docs/formats.md", "items = {\n  \"sheets/walk\"", head, flip_books_main, ""},
  };
  for (const Fragment& f : fragments) {
    const PageBlock* b = find(f.page, f.first);
    claim(b, std::string("packed here") + (f.main.empty() ? "" : " and run"));
    if (!b) continue;
    std::string parcel = f.around + b->code;
    // The README's room map is loaded through a scene of one entity.
    if (starts_with(f.first, "items = {\n  \"tiles/ground\"")) {
      parcel.insert(parcel.find("items = {\n") + 10, "  \"rooms/one\" = { type = \"scene\" file = \"room.scene.vx\" }\n");
      write_file(files / "room.scene.vx",
                 "entities = [ { name = \"room\" uuid = \"40000000-0000-4000-8000-000000000001\"\n"
                 "  modifiers = { transform = { pos = [0 0 0] } tiles = { source = \"maps/room\" } } } ]\n");
    }
    const std::string main = f.main, needed = f.needed;
    jobs.push_back({b->origin(), [parcel, main, needed, files](const vexa::test::EngineFolder& engine) -> std::string {
                      vexa::test::TempFolder folder("vexa-fragment");
                      fs::copy(files, folder.path(), fs::copy_options::recursive);
                      write_file(folder.path() / "parcel.vx", parcel);
                      if (!main.empty()) write_file(folder.path() / "main.wren", main);
                      const PackRun packed = pack_into(folder.path(), engine);
                      if (packed.status != 0) return "does not pack:\n" + packed.log + "--- parcel.vx:\n" + parcel;
                      // A standalone parcel of `parcels` is written beside the entry parcel.
                      if (parcel.find("\n  extra = { items = {") != std::string::npos &&
                          !fs::exists(engine.dir() / "extra.parcel"))
                        return "no extra.parcel beside entry.parcel:\n" + packed.log;
                      if (main.empty()) return {};
                      engine.write("settings.vx", read_text(folder.path() / "settings.vx"));
                      return run_faults(run_game(engine, kUntilItEnds), main, {needed});
                    }});
  }
  // The formats page's UI text: an item of type ui.
  const PageBlock* ui = find("docs/formats.md", "controls = [");
  if (ui)
    jobs.push_back({ui->origin() + " (packed as an item of type ui)", [head, files](const vexa::test::EngineFolder& engine) -> std::string {
                      vexa::test::TempFolder folder("vexa-ui-text");
                      fs::copy(files, folder.path(), fs::copy_options::recursive);
                      write_file(folder.path() / "parcel.vx",
                                 head + "items = { menu = { type = \"ui\" file = \"menu.ui.vx\" } }\n");
                      return pack_faults(folder.path(), engine);
                    }});

  add_reader_jobs(find, claim, jobs);
  run_side_by_side(jobs);
  for (size_t i = 0; i < blocks.size(); ++i)
    EXPECT_FALSE(how[i].empty()) << blocks[i].origin() << " runs nowhere:\n" << blocks[i].code;
}

// The game folder Part two of the guide runs its examples in: a copy of
// examples/platformer with section 21's additions (the sample's pyramid, the
// physics files whose text its comments give, and its items). Empty when
// made, else what the guide lacks.
std::string write_guides_world_game(const fs::path& game) {
  const fs::path root = VEXA_SOURCE_DIR;
  const std::string guide = read_text(root / "docs/guide.md");
  const std::vector<std::string> guide_lines = lines_of(guide);
  const auto line_of = [&](const std::string& heading) {
    for (size_t i = 0; i < guide_lines.size(); ++i)
      if (starts_with(guide_lines[i], heading)) return i + 1;
    return (size_t)0;
  };
  const size_t s21 = line_of("## 21."), s22 = line_of("## 22.");
  if (s21 == 0 || s22 <= s21) return "no sections 21 and 22";
  if (guide.find("copy the sample's `examples/sample/meshes/pyramid.gltf`\ninto `meshes/`") == std::string::npos)
    return "section 21 does not say to copy the sample's pyramid into meshes/";
  // The items are the indented lines outside the section's fenced blocks.
  std::string added_items;
  std::vector<std::pair<std::string, std::string>> added_files;  // path, text
  std::string said;  // the file text a comment gives, for the next item
  bool fenced = false;
  for (size_t i = s21; i < s22 - 1; ++i) {
    const std::string& line = guide_lines[i];
    if (starts_with(line, "```")) fenced = !fenced;
    if (fenced || !starts_with(line, "      ")) continue;
    if (starts_with(line, "      //")) {
      const size_t open = line.find('`'), close = line.rfind('`');
      said = open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : "";
      continue;
    }
    added_items += line + "\n";
    const size_t file = line.find("file = \"");
    if (file != std::string::npos && !said.empty()) {
      const size_t from = file + 8;
      added_files.push_back({line.substr(from, line.find('"', from) - from), said + "\n"});
    }
    said.clear();
  }
  if (added_files.size() != 2) return "section 21 adds " + std::to_string(added_files.size()) + " files, not 2:\n" + added_items;
  fs::copy(root / "examples/platformer", game, fs::copy_options::recursive);
  fs::create_directories(game / "meshes");
  fs::copy_file(root / "examples/sample/meshes/pyramid.gltf", game / "meshes/pyramid.gltf");
  for (const auto& [path, text] : added_files) {
    fs::create_directories((game / path).parent_path());
    std::ofstream(game / path, std::ios::binary) << text;
  }
  std::string parcel = read_text(game / "parcel.vx");
  const size_t items = parcel.find("\nitems = {\n");
  if (items == std::string::npos) return "the platformer's parcel.vx has no items";
  parcel.insert(items + 11, added_items);
  std::ofstream(game / "parcel.vx", std::ios::binary) << parcel;
  return {};
}

// The guide's world-layer examples (its Part two) as a reader runs them, the
// way the guide tells: a copy of examples/platformer as the game folder, with
// the files and items section 21 adds and, beside the engine, the nav sets
// section 24 names; the example in main.wren, followed by the guide's
// smallest game when it has no class Game of its own (with its own, what
// follows its line "// In renderer.wren" is renderer.wren); packed, run on
// the null device with the headless settings the guide gives, and closed
// after a few frames, as a window is; what it prints is what its comments say.
TEST_F(Examples, TheGuidesWorldExamplesRunAsCopied) {
  const fs::path root = VEXA_SOURCE_DIR;
  const std::string guide = read_text(root / "docs/guide.md");
  const std::vector<std::string> guide_lines = lines_of(guide);
  const auto line_of = [&](const std::string& heading) {
    for (size_t i = 0; i < guide_lines.size(); ++i)
      if (starts_with(guide_lines[i], heading)) return i + 1;
    return (size_t)0;
  };
  const size_t part_two = line_of("# Part two");
  ASSERT_GT(part_two, 0u);
  std::vector<Block> examples;
  std::string smallest_game;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md")) {
    const size_t at = (size_t)std::stoul(b.origin.substr(b.origin.rfind(':') + 1));
    if (at < part_two || b.language != "wren" || !b.file.empty()) continue;
    if (starts_with(b.code, "// The smallest game")) smallest_game = b.code;
    examples.push_back(b);
  }
  ASSERT_FALSE(smallest_game.empty()) << "the guide's smallest game";
  EXPECT_GE(examples.size(), 13u);

  vexa::test::TempFolder work("vexa-guide-world");
  ASSERT_TRUE(work.ok());
  const fs::path game = work.path() / "game";
  const std::string made = write_guides_world_game(game);
  ASSERT_TRUE(made.empty()) << made;
  const std::string renderer = read_text(game / "renderer.wren");
  // The headless settings that Part two puts beside the engine.
  std::string joined = guide;
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  const size_t said_from = joined.find("to run headless, put a `settings.vx` beside the engine with `");
  ASSERT_NE(said_from, std::string::npos);
  const size_t from = joined.find('`', joined.find("with `", said_from)) + 1;
  const std::string headless = joined.substr(from, joined.find('`', from) - from) + "\n";

  // Each example in a copy of the game folder of its own, side by side; the
  // window is closed after a few frames.
  std::vector<Job> jobs;
  for (const Block& b : examples) {
    auto [main, own_renderer] = split_renderer(b.code);
    if (("\n" + main).find("\nclass Game ") == std::string::npos) main += "\n" + smallest_game;
    const std::string shown = "--- main.wren:\n" + main + (own_renderer.empty() ? "" : "--- renderer.wren:\n" + own_renderer);
    const std::string renderer_text = own_renderer.empty() ? renderer : own_renderer, code = b.code, main_text = main;
    jobs.push_back({b.origin, [=](const vexa::test::EngineFolder& engine) -> std::string {
                      vexa::test::TempFolder copy("vexa-guide-world-example");
                      fs::copy(game, copy.path() / "game", fs::copy_options::recursive);
                      write_file(copy.path() / "game/main.wren", main_text);
                      write_file(copy.path() / "game/renderer.wren", renderer_text);
                      const PackRun packed = pack_into(copy.path() / "game", engine);
                      if (packed.status != 0) return "does not pack:\n" + packed.log + shown;
                      for (const char* navset : {"level.navset", "dungeon.navset"})
                        fs::copy_file(root / "examples/navigation" / navset, engine.dir() / navset);
                      engine.write("settings.vx", headless);
                      const std::string faults =
                          run_faults(run_game(engine), code, {"vexa / render / init renderer script `renderer`"});
                      return faults.empty() ? faults : faults + shown;
                    }});
  }
  run_side_by_side(jobs);
}



// Replaces the first `from` of each pair in `text` by its `to`; false (and
// `missing` the text not found) when one is not there.
bool replace_each(std::string& text, const std::vector<std::pair<std::string, std::string>>& edits, std::string& missing) {
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at == std::string::npos) {
      missing = from;
      return false;
    }
    text.replace(at, from.size(), to);
  }
  return true;
}

// A copy of the game folder `game` with `text` as its file `file`, packed and
// run on OpenGL (SDL's offscreen driver, no multisampling) with `settings`
// added to the engine's until it ends itself: what packing said was wrong,
// or empty with the run in `r`.
std::string run_copy_on_opengl(const fs::path& game, const std::string& file, const std::string& text,
                               const std::string& settings, const vexa::test::EngineFolder& engine, GameRun& r) {
  vexa::test::TempFolder folder("vexa-opengl-copy");
  fs::copy(game, folder.path() / "game", fs::copy_options::recursive);
  write_file(folder.path() / "game" / file, text);
  const std::string packing = pack_faults(folder.path() / "game", engine);
  if (!packing.empty()) return packing;
  engine.write("settings.vx", "engine = { render = { device = \"opengl\" antialiasing = 0 } "
                              "runtime = { window = { background_sleep = 0 } } }\n" + settings);
  // Mesa's software driver keeps allocations past its own unloading.
  r = run_game(engine, 100000, false);
  return {};
}

// Runs the game of module "main" and, after it has drawn a few frames, reads
// the image "probe: frame" (960 x 640, rows bottom first) that the renderer
// draws into. It counts, on every fourth pixel of every fourth row, those of
// the clear colour of the guide's Part one renderer and those of another (an
// image the renderer never drew into is neither cleared nor drawn), and
// prints the colours at (480, 340) and (560, 300).
const char* kProbe = R"wren(
import "vexa/io" for IO
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes

class Game {
  static ready() {
    __image = Image.create(["probe: frame", 3, 14, 960, 640, 1, 1, 1, 1, 1])
    Render.define_resource("probe: frame", __image)
    var error = IO.run_module("main")
    if (error != null) Fiber.abort("probe / the example does not load: %(error)")
    __game = Sys.getModuleVariable("main", "Game").ready()
    return Game.new()
  }
  construct new() { _frames = 0 }
  tick(delta) {
    _frames = _frames + 1
    __game.tick(delta)
    if (_frames < 6) return
    var pixels = Bytes.new(960 * 640 * 4)
    Image.get_bytes(__image, pixels)
    var drawn = 0
    var clear = 0
    var y = 0
    while (y < 640) {
      var x = 0
      while (x < 960) {
        var i = (y * 960 + x) * 4
        if ((pixels.get(i) - 26).abs > 8 || (pixels.get(i + 1) - 26).abs > 8 || (pixels.get(i + 2) - 51).abs > 8) {
          drawn = drawn + 1
        } else {
          clear = clear + 1
        }
        x = x + 4
      }
      y = y + 4
    }
    Sys.print("probe / %(drawn) drawn %(clear) clear")
    var colour = Fn.new {|x, y| [pixels.get((y * 960 + x) * 4), pixels.get((y * 960 + x) * 4 + 1), pixels.get((y * 960 + x) * 4 + 2)] }
    Sys.print("probe / sprite %(colour.call(480, 340)) window %(colour.call(560, 300))")
    IO.shutdown()
  }
  destroy() { __game.destroy() }
}
)wren";


// The drawing examples of the guide's section 5, each as the main.wren of the
// guide's game, on OpenGL (SDL's offscreen driver): the guide's renderer,
// its frame drawn into an image instead of the window, has cleared the frame
// and shows something other than its clear colour after a few frames.
TEST_F(Examples, TheGuidesDrawingExamplesDrawOnOpenGL) {
  const fs::path root = VEXA_SOURCE_DIR;
  const std::string guide = read_text(root / "docs/guide.md");
  const size_t from = guide.find("\n## 5. Drawing"), to = guide.find("\n## 6. ");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const size_t first = (size_t)std::count(guide.begin(), guide.begin() + (long)from, '\n') + 1;
  const size_t last = (size_t)std::count(guide.begin(), guide.begin() + (long)to, '\n') + 1;
  vexa::test::TempFolder work("vexa-guide-drawing");
  ASSERT_TRUE(work.ok());
  write_guides_game(work.path() / "mygame");
  std::string parcel = read_text(work.path() / "mygame/parcel.vx");
  std::string renderer = read_text(work.path() / "mygame/renderer.wren");
  std::string missing;
  ASSERT_TRUE(replace_each(parcel,
                           {{"entry = \"main\"", "entry = \"probe\""},
                            {"renderer = \"renderer\"", "renderer = \"shown\""},
                            {"scripts = {\n", "scripts = {\n  probe = \"probe.wren\"\n  shown = \"shown.wren\"\n"}},
                           missing))
      << missing;
  ASSERT_TRUE(replace_each(renderer, {{"\"screen\"", "\"probe: frame\""}}, missing)) << missing;
  write_file(work.path() / "mygame/parcel.vx", parcel);
  write_file(work.path() / "mygame/shown.wren", renderer);
  write_file(work.path() / "mygame/probe.wren", kProbe);
  // An example without a class Game is followed by Part one's smallest game, as section 4 says.
  std::string smallest;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md"))
    if (starts_with(b.code, "// The smallest game of Part one")) smallest = b.code;
  ASSERT_FALSE(smallest.empty());
  std::vector<Job> jobs;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md")) {
    const size_t at = (size_t)std::stoul(b.origin.substr(b.origin.rfind(':') + 1));
    if (at <= first || at >= last || b.language != "wren") continue;
    const bool own_game = ("\n" + b.code).find("\nclass Game ") != std::string::npos;
    const std::string code = own_game ? b.code : b.code + "\n" + smallest;
    const fs::path game = work.path() / "mygame";
    jobs.push_back({b.origin, [code, game](const vexa::test::EngineFolder& engine) -> std::string {
                      GameRun r;
                      const std::string packing = run_copy_on_opengl(game, "main.wren", code, "", engine, r);
                      if (!packing.empty()) return packing;
                      std::string faults = run_faults(r, code);
                      const size_t line = r.log.find("probe / ");
                      long drawn = -1, clear = -1;
                      if (line != std::string::npos) std::sscanf(r.log.c_str() + line, "probe / %ld drawn %ld clear", &drawn, &clear);
                      // The renderer cleared the frame, and each example covers more than 100 of the
                      // 38,400 pixels looked at.
                      if (clear <= 0 || drawn <= 100)
                        faults += "drawn pixels: " + std::to_string(drawn) + ", clear: " + std::to_string(clear) + "\n" + r.log;
                      return faults;
                    }});
  }
  EXPECT_EQ(jobs.size(), 3u);
  run_side_by_side(jobs);
}


// Section 4's image target, as the main.wren of the guide's game on OpenGL:
// what it reads back is what its comments say OpenGL draws ("// on OpenGL:
// ..."), where the null device reads zeros.
TEST_F(Examples, TheGuidesImageTargetReadsBackWhatItDrewOnOpenGL) {
  const fs::path root = VEXA_SOURCE_DIR;
  std::string code;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md"))
    if (b.language == "wren" && b.code.find("Image.get_bytes(") != std::string::npos) code = b.code;
  ASSERT_FALSE(code.empty()) << "no example reads an image back";
  std::vector<Said> said;
  for (const std::string& line : lines_of(code)) {
    const std::string comment = comment_of(line);
    if (line.find("Sys.print(") != std::string::npos && starts_with(comment, "on OpenGL: ["))
      said.push_back({comment.substr(11, comment.find(']') - 10), false});
  }
  ASSERT_EQ(said.size(), 2u) << "the `// on OpenGL: [...]` comments of:\n" << code;
  vexa::test::TempFolder work("vexa-guide-image-target");
  ASSERT_TRUE(work.ok());
  write_guides_game(work.path() / "mygame");
  vexa::test::EngineFolder engine;
  GameRun r;
  const std::string packing = run_copy_on_opengl(work.path() / "mygame", "main.wren", code, "", engine, r);
  ASSERT_TRUE(packing.empty()) << packing;
  const std::string faults = run_faults(r, code);
  EXPECT_TRUE(faults.empty()) << faults;
  EXPECT_EQ(unsaid(r.output, said), "") << r.log;
}

// Runs the game of module "main" and, after it has drawn a few frames, reads
// the image "probe: frame" (960 x 640, rows bottom first) that the renderer
// draws into: it prints the colour at the middle of the frame and how many
// pixels of the top left corner (x 20 to 320, y 596 to 636, every other one)
// are white. It also makes a depth image of the frame's size, "probe: depth".
const char* kCentreAndCornerProbe = R"wren(
import "vexa/io" for IO
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes

class Game {
  static ready() {
    __image = Image.create(["probe: frame", 3, 14, 960, 640, 1, 1, 1, 1, 1])
    Render.define_resource("probe: frame", __image)
    Render.define_resource("probe: depth", Image.create(["probe: depth", 3, 31, 960, 640, 1, 1, 1, 1, 1]))
    var error = IO.run_module("main")
    if (error != null) Fiber.abort("probe / the example does not load: %(error)")
    __game = Sys.getModuleVariable("main", "Game").ready()
    return Game.new()
  }
  construct new() { _frames = 0 }
  tick(delta) {
    _frames = _frames + 1
    __game.tick(delta)
    if (_frames < 6) return
    var pixels = Bytes.new(960 * 640 * 4)
    Image.get_bytes(__image, pixels)
    var byte = Fn.new {|i| (pixels.get(i) + 256) % 256 }   // get answers a signed byte
    var at = (320 * 960 + 480) * 4
    Sys.print("probe / centre [%(byte.call(at)), %(byte.call(at + 1)), %(byte.call(at + 2))]")
    var white = 0
    var y = 596
    while (y < 636) {
      var x = 20
      while (x < 320) {
        var i = (y * 960 + x) * 4
        if (byte.call(i) > 200 && byte.call(i + 1) > 200 && byte.call(i + 2) > 200) white = white + 1
        x = x + 2
      }
      y = y + 2
    }
    Sys.print("probe / corner %(white) white")
    IO.shutdown()
  }
  destroy() { __game.destroy() }
}
)wren";

// The guide's 3D example (section 21) on OpenGL, drawn into an image: the
// pyramid near the camera covers the big one behind it at the middle of the
// frame whatever the order in which the layer draws them (as made, far to
// near, near to far), the HUD's clock is drawn over the 3D view, and the
// contact listener is heard. Without the basis's depth test, drawn near to
// far, the far pyramid covers the near one: the check tells them apart. A
// mesh with COLOR_0 drawn through the vertex format the guide gives shows
// its own colour; a depth image of the renderer's own serves as the depth.
// Without the pass's depth clear, as sections 13 and 21 say, the view shows
// only the sky (and the HUD), and the log has the line section 13 quotes.
TEST_F(Examples, TheGuides3DExampleDrawsWithDepthAndAHudOnOpenGL) {
  const fs::path root = VEXA_SOURCE_DIR;
  std::string main, renderer;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md"))
    if (b.code.find("\nclass Game") != std::string::npos && b.code.find("Render.depth(\"\", 1, Render.clear)") != std::string::npos)
      std::tie(main, renderer) = split_renderer(b.code);
  ASSERT_FALSE(main.empty()) << "no example with a class Game and a pass that clears depth";
  ASSERT_NE(main.find("Body3D.on("), std::string::npos);
  ASSERT_NE(renderer.find("Render.load"), std::string::npos);
  vexa::test::TempFolder work("vexa-guide-3D");
  ASSERT_TRUE(work.ok());
  const fs::path game = work.path() / "game";
  const std::string made = write_guides_world_game(game);
  ASSERT_TRUE(made.empty()) << made;
  std::string parcel = read_text(game / "parcel.vx");
  std::string missing;
  ASSERT_TRUE(replace_each(parcel,
                           {{"entry = \"main\"", "entry = \"probe\""}, {"scripts = {\n", "scripts = {\n  probe = \"probe.wren\"\n"}},
                           missing))
      << missing;
  write_file(game / "parcel.vx", parcel);
  write_file(game / "probe.wren", kCentreAndCornerProbe);
  // Both paths draw into the probe's image instead of the window.
  for (size_t at = 0; (at = renderer.find("\"screen\"", at)) != std::string::npos;) renderer.replace(at, 8, "\"probe: frame\"");
  // The pyramid in colours of its own, as the guide says: COLOR_0 (red at
  // every vertex) read by a vertex format whose colour is slot 3.
  const std::string guide = read_text(root / "docs/guide.md");
  const std::string own_colours = "[2, \"position\", 15, 0, 0, \"color\", 16, 0, 3, 2, 12, 16]";
  ASSERT_NE(guide.find("`" + own_colours + "`"), std::string::npos);
  std::string red_pyramid = read_text(root / "examples/sample/meshes/pyramid.gltf"), red;
  for (int i = 0; i < 6; ++i) red += "AACAPwAAAAAAAAAAAACAPwAAgD8AAAAAAAAAAAAAgD8AAIA/AAAAAAAAAAAAAIA/";  // 18 x (1, 0, 0, 1)
  ASSERT_TRUE(replace_each(red_pyramid,
                           {{"\"NORMAL\": 1", "\"NORMAL\": 1, \"COLOR_0\": 2"},
                            {"\"type\": \"VEC3\"\n  }\n ]",
                             "\"type\": \"VEC3\"\n  },\n  {\"bufferView\": 2, \"componentType\": 5126, \"count\": 18, \"type\": \"VEC4\"}\n ]"},
                            {"\"byteLength\": 216\n  }\n ]", "\"byteLength\": 216\n  },\n  {\"buffer\": 1, \"byteLength\": 288}\n ]"},
                            {"\"\n  }\n ]\n}", "\"\n  },\n  {\"byteLength\": 288, \"uri\": \"data:application/octet-stream;base64," + red + "\"}\n ]\n}"}},
                           missing))
      << missing;
  // The line section 13 quotes, said when the pass does not clear depth.
  std::string joined = guide;
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  const std::string stale = "vexa / render / pass `world` draws `game: mesh` with a depth test, but no pass cleared its "
                            "depth buffer this frame";
  ASSERT_NE(joined.find(stale), std::string::npos);
  enum Shows { near_pyramid, far_pyramid, red_pyramid_shown, sky_only };
  struct Case {
    const char* name;
    const char* sort;
    bool depth, cleared, coloured, depth_image;
    Shows shows;
  };
  std::vector<Job> jobs;
  for (const Case c : {Case{"as made", "Render.sort_none", true, true, false, false, near_pyramid},
                       Case{"far to near", "Render.sort_by_state", true, true, false, false, near_pyramid},
                       Case{"near to far", "Render.sort_by_depth", true, true, false, false, near_pyramid},
                       Case{"near to far without the depth test", "Render.sort_by_depth", false, true, false, false, far_pyramid},
                       Case{"near to far into a depth image of its own", "Render.sort_by_depth", true, true, false, true, near_pyramid},
                       Case{"in the mesh's own colours", "Render.sort_none", true, true, true, false, red_pyramid_shown},
                       Case{"without the depth clear", "Render.sort_none", true, false, false, false, sky_only}}) {
    std::string shown_main = main, shown_renderer = renderer;
    ASSERT_TRUE(replace_each(shown_renderer, {{"Render.sort_none", c.sort}}, missing)) << missing;
    if (!c.depth) {
      ASSERT_TRUE(replace_each(shown_main, {{"false, 0, 0, true, true, 1, false]", "false, 0, 0, false, false, 7, false]"}}, missing)) << missing;
    }
    if (!c.cleared) {
      ASSERT_TRUE(replace_each(shown_renderer, {{",\n        Render.depth(\"\", 1, Render.clear), Render.no_stencil)", ")"}}, missing))
          << missing;
    }
    if (c.depth_image) {
      ASSERT_TRUE(replace_each(shown_renderer, {{"Render.depth(\"\", 1, Render.clear)", "Render.depth(\"probe: depth\", 1, Render.clear)"}}, missing))
          << missing;
    }
    if (c.coloured) {
      ASSERT_TRUE(replace_each(shown_main, {{"[2, \"position\", 15, 0, 0, \"color\", 15, 0, 1, 2, 12, 12]", own_colours}}, missing))
          << missing;
    }
    jobs.push_back({c.name, [c, game, shown_main, shown_renderer, red_pyramid, stale](const vexa::test::EngineFolder& engine) -> std::string {
                      vexa::test::TempFolder folder("vexa-3D-copy");
                      fs::copy(game, folder.path() / "game", fs::copy_options::recursive);
                      write_file(folder.path() / "game/renderer.wren", shown_renderer);
                      if (c.coloured) write_file(folder.path() / "game/meshes/pyramid.gltf", red_pyramid);
                      GameRun r;
                      const std::string packing = run_copy_on_opengl(folder.path() / "game", "main.wren", shown_main, "", engine, r);
                      if (!packing.empty()) return packing;
                      std::string faults = run_faults(r, shown_main, {"the pyramid landed"});
                      int rgb[3] = {-1, -1, -1}, white = -1;
                      const size_t centre = r.log.find("probe / centre "), corner = r.log.find("probe / corner ");
                      if (centre == std::string::npos || corner == std::string::npos) return faults + "no probe lines\n" + r.log;
                      std::sscanf(r.log.c_str() + centre, "probe / centre [%d, %d, %d]", &rgb[0], &rgb[1], &rgb[2]);
                      std::sscanf(r.log.c_str() + corner, "probe / corner %d white", &white);
                      // The near pyramid shows its back face (normal 0, 0.45, -0.89: green),
                      // the far one its front face (0, 0.45, 0.89: green and blue).
                      const bool near = rgb[0] < 20 && std::abs(rgb[1] - 114) < 12 && rgb[2] < 20;
                      const bool far = rgb[0] < 20 && std::abs(rgb[1] - 114) < 12 && rgb[2] > 200;
                      const bool red = rgb[0] > 240 && rgb[1] < 20 && rgb[2] < 20;
                      // The renderer's clear colour (0.45, 0.7, 0.95).
                      const bool sky = std::abs(rgb[0] - 115) < 4 && std::abs(rgb[1] - 178) < 4 && std::abs(rgb[2] - 242) < 4;
                      const bool as_said = c.shows == near_pyramid ? near : c.shows == far_pyramid ? far : c.shows == red_pyramid_shown ? red : sky;
                      static const char* const kShown[4] = {"the near pyramid", "the far pyramid", "the red pyramid", "the sky"};
                      if (!as_said)
                        faults += std::string("the middle of the frame is [") + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " +
                                  std::to_string(rgb[2]) + "], not " + kShown[c.shows] + "\n";
                      if (white < 20) faults += "the HUD's clock is not over the 3D view: " + std::to_string(white) + " white pixels\n";
                      const bool said = r.log.find(stale) != std::string::npos;
                      if (c.cleared && said) faults += "the log says no pass cleared depth, though one does\n";
                      if (!c.cleared && !said) faults += "the log lacks `" + stale + "`\n";
                      return faults;
                    }});
  }
  run_side_by_side(jobs);
}

// A world whose menu (a window of its UI, its entity at z `test.menu_z`) is
// made before five player sprites at z 0.1 to 0.5, all in the window, and a
// probe that reads the frame after a few frames: each sprite's centre and an
// empty part of the window.
const char* kMenuFirstGame = R"wren(
import "vexa/io" for IO
import "vexa: world/world" for World
import "vexa: world" for Entity, Transform, Camera, Sprite, UI
import "vexa: assets" for Assets
import "vexa: settings" for Settings
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
import "vexa: ui/control" for Control
import "vexa: ui/window" for UIWindow

class Game {
  static world { __world }
  static camera { __camera }
  static ready() {
    __image = Image.create(["probe: frame", 3, 14, 960, 640, 1, 1, 1, 1, 1])
    Render.define_resource("probe: frame", __image)
    __world = World.create("level")
    __camera = Entity.create(__world, "camera")
    Transform.create(__camera)
    Camera.create(__camera)
    Camera.set2D(__camera, 0, 0, 960, 640, -1000, 1000)
    var menu = Entity.create(__world, "menu")
    Transform.create(menu)
    Transform.set_pos(menu, 0, 0, Settings.get("test.menu_z", 0))
    UI.create(menu, 0, 0, 960, 640, 0, __camera)
    var window = UIWindow.create(menu)
    UIWindow.set_text(window, "Paused")
    Control.set_bounds(window, 380, 220, 200, 150)
    UI.commit(menu)
    __at = [410, 440, 470, 500, 530]
    for (i in 0...5) {
      var player = Entity.create(__world, "player")
      Transform.create(player)
      Transform.set_pos(player, __at[i], 290, 0.1 * (i + 1))
      Transform.set_scale(player, 2, 2, 1)
      Sprite.create(player, Assets.get_atlas("platformer/sprites"), "player")
    }
    return Game.new()
  }
  construct new() { _frames = 0 }
  tick(delta) {
    World.tick(__world, delta)
    _frames = _frames + 1
    if (_frames < 6) return
    var pixels = Bytes.new(960 * 640 * 4)
    Image.get_bytes(__image, pixels)
    var byte = Fn.new {|i| (pixels.get(i) + 256) % 256 }   // get answers a signed byte
    var colour = Fn.new {|x, y| [byte.call((y * 960 + x) * 4), byte.call((y * 960 + x) * 4 + 1), byte.call((y * 960 + x) * 4 + 2)] }
    var line = "probe / sprites"
    for (x in __at) line = line + " %(colour.call(x, 290))"
    Sys.print(line + " window %(colour.call(565, 290))")
    IO.shutdown()
  }
  destroy() { World.destroy(__world) }
}
)wren";

// Where a world's UI stands among the objects, as the guide's section 23
// says, on OpenGL: with section 13's renderer (`Render.sort_none`) a menu
// made before the sprites is drawn under them; with the layer sorted by z,
// the menu's entity z orders it among sprites at z 0.1 to 0.5: above them
// it covers them when the lowest z is drawn first, below them when the
// highest is.
TEST_F(Examples, AMenuStaysOnTopAsTheGuideSays) {
  const fs::path root = VEXA_SOURCE_DIR;
  const std::string guide = read_text(root / "docs/guide.md");
  std::string joined = guide;
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  EXPECT_NE(joined.find("`Transform.set_pos(menu, 0, 0, 10)`"), std::string::npos);
  EXPECT_NE(joined.find("`Render.sort_by_z_ascending` in place of `Render.sort_none`"), std::string::npos);
  EXPECT_NE(joined.find("`Render.sort_by_z_descending`"), std::string::npos);
  std::string renderer;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md"))
    if (b.code.find("\n// In renderer.wren") != std::string::npos && renderer.empty()) renderer = split_renderer(b.code).second;
  ASSERT_NE(renderer.find("Render.sort_none"), std::string::npos) << renderer;
  std::string missing;
  ASSERT_TRUE(replace_each(renderer, {{"\"screen\"", "\"probe: frame\""}}, missing)) << renderer;
  vexa::test::TempFolder work("vexa-menu-on-top");
  ASSERT_TRUE(work.ok());
  const fs::path game = work.path() / "game";
  fs::copy(root / "examples/platformer", game, fs::copy_options::recursive);
  write_file(game / "main.wren", kMenuFirstGame);
  struct Case {
    const char* name;
    const char* sort;
    int menu_z;
    bool menu_on_top;
  };
  std::vector<Job> jobs;
  for (const Case c : {Case{"made first, sort_none", "Render.sort_none", 0, false},
                       Case{"z 10, sort_by_z_ascending", "Render.sort_by_z_ascending", 10, true},
                       Case{"z 0, sort_by_z_ascending", "Render.sort_by_z_ascending", 0, false},
                       Case{"z 10, sort_by_z_descending", "Render.sort_by_z_descending", 10, false},
                       Case{"z -10, sort_by_z_descending", "Render.sort_by_z_descending", -10, true}}) {
    std::string shown = renderer;
    shown.replace(shown.find("Render.sort_none"), 16, c.sort);
    jobs.push_back({c.name, [c, shown, game](const vexa::test::EngineFolder& engine) -> std::string {
                      GameRun r;
                      const std::string packing = run_copy_on_opengl(
                          game, "renderer.wren", shown, "test = { menu_z = " + std::to_string(c.menu_z) + " }\n", engine, r);
                      if (!packing.empty()) return packing;
                      std::string faults = run_faults(r, "");
                      const size_t line = r.log.find("probe / sprites ");
                      if (line == std::string::npos) return faults + "no probe line\n" + r.log;
                      const std::string seen = r.log.substr(line, r.log.find('\n', line) - line);
                      int s[5][3], w[3] = {-2, -2, -2};
                      if (std::sscanf(seen.c_str(),
                                      "probe / sprites [%d, %d, %d] [%d, %d, %d] [%d, %d, %d] [%d, %d, %d] [%d, %d, %d] "
                                      "window [%d, %d, %d]",
                                      &s[0][0], &s[0][1], &s[0][2], &s[1][0], &s[1][1], &s[1][2], &s[2][0], &s[2][1],
                                      &s[2][2], &s[3][0], &s[3][1], &s[3][2], &s[4][0], &s[4][1], &s[4][2], &w[0], &w[1],
                                      &w[2]) != 18)
                        return faults + "an unreadable probe line: " + seen + "\n";
                      int covered = 0;
                      for (const auto& p : s) covered += p[0] == w[0] && p[1] == w[1] && p[2] == w[2];
                      if (c.menu_on_top && covered != 5)
                        faults += std::to_string(5 - covered) + " of the sprites are drawn over the menu: " + seen + "\n";
                      if (!c.menu_on_top && covered != 0)
                        faults += std::to_string(covered) + " of the sprites are drawn under the menu: " + seen + "\n";
                      return faults;
                    }});
  }
  run_side_by_side(jobs);
}

// What follows the guide's HUD block (section 23, less its last line): a
// game that shows the block's world through its camera and, after a few
// frames, reads the image "probe: frame" that the renderer draws into (rows
// bottom first): the colour of the health bar's filled part at canvas point
// (60, 56), of the panel beside the bar at (262, 68), and how many pixels of
// the label's rectangle (22, 18 to 222, 42) are lit by its white text.
const char* kHudProbe = R"wren(
import "vexa/io" for IO
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
// Capitalised, the block's variables are seen inside the class.
var Shown = [world, camera]
class Game {
  static world { Shown[0] }
  static camera { Shown[1] }
  static ready() {
    __image = Image.create(["probe: frame", 3, 14, 960, 640, 1, 1, 1, 1, 1])
    Render.define_resource("probe: frame", __image)
    return Game.new()
  }
  construct new() { _frames = 0 }
  tick(delta) {
    _frames = _frames + 1
    World.tick(Shown[0], delta)
    if (_frames < 6) return
    var pixels = Bytes.new(960 * 640 * 4)
    Image.get_bytes(__image, pixels)
    var byte = Fn.new {|i| (pixels.get(i) + 256) % 256 }   // get answers a signed byte
    var at = Fn.new {|x, y| ((639 - y) * 960 + x) * 4 }     // a canvas point, y down
    var colour = Fn.new {|x, y| [byte.call(at.call(x, y)), byte.call(at.call(x, y) + 1), byte.call(at.call(x, y) + 2)] }
    var lit = 0
    for (y in 18...42) for (x in 22...222) if (byte.call(at.call(x, y)) > 150) lit = lit + 1
    Sys.print("probe / health %(colour.call(60, 56)) panel %(colour.call(262, 68)) label %(lit) lit")
    IO.shutdown()
  }
  destroy() { World.destroy(Shown[0]) }
}
)wren";

// The guide's HUD (section 23) on OpenGL, through section 13's renderer: the
// label and the health bar, children of the panel, are drawn over it; made
// at the UI's root after the panel instead, at the same places of the
// canvas, they are drawn over it too, as the guide says: a clipping control
// cuts only what lies inside it.
TEST_F(Examples, AControlOverAPanelShowsAsItsChildOrAtTheRoot) {
  const fs::path root = VEXA_SOURCE_DIR;
  std::string block, renderer;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md")) {
    if (b.language == "wren" && b.code.find("UIProgress.set_progress(health, 0.75)") != std::string::npos) block = b.code;
    if (b.code.find("\n// In renderer.wren") != std::string::npos && renderer.empty()) renderer = split_renderer(b.code).second;
  }
  ASSERT_FALSE(block.empty()) << "the guide's HUD block";
  const std::string ending = "World.destroy(world)\n";
  ASSERT_EQ(block.substr(block.size() - ending.size()), ending) << block;
  const std::string children = block.substr(0, block.size() - ending.size());
  std::string at_root = children, missing;
  ASSERT_TRUE(replace_each(at_root,
                           {{"Control.child_add(bar, name, false)\nControl.set_bounds(name, 12, 8, 200, 24)",
                             "Control.set_bounds(name, 22, 18, 200, 24)"},
                            {"Control.child_add(bar, health, false)\nControl.set_bounds(health, 12, 40, 236, 12)",
                             "Control.set_bounds(health, 22, 50, 236, 12)"},
                            {"Sys.print(Control.get_parent(health) == bar)  // true", ""}},
                           missing))
      << missing;
  ASSERT_TRUE(replace_each(renderer, {{"\"screen\"", "\"probe: frame\""}}, missing)) << renderer;
  vexa::test::TempFolder work("vexa-hud-over-a-panel");
  ASSERT_TRUE(work.ok());
  const fs::path game = work.path() / "game";
  fs::copy(root / "examples/platformer", game, fs::copy_options::recursive);
  write_file(game / "renderer.wren", renderer);
  struct Case {
    const char* name;
    std::string code;
    bool shown;
  };
  std::vector<Job> jobs;
  for (const Case& c : {Case{"children of the panel", children, true}, Case{"at the root after the panel", at_root, true}}) {
    jobs.push_back({c.name, [c, game](const vexa::test::EngineFolder& engine) -> std::string {
                      GameRun r;
                      const std::string packing = run_copy_on_opengl(game, "main.wren", c.code + kHudProbe, "", engine, r);
                      if (!packing.empty()) return packing;
                      std::string faults = run_faults(r, c.code);
                      const size_t line = r.log.find("probe / health ");
                      int h[3] = {-1, -1, -1}, p[3] = {-2, -2, -2}, lit = -1;
                      if (line == std::string::npos ||
                          std::sscanf(r.log.c_str() + line, "probe / health [%d, %d, %d] panel [%d, %d, %d] label %d lit", &h[0],
                                      &h[1], &h[2], &p[0], &p[1], &p[2], &lit) != 7)
                        return faults + "no probe line\n" + r.log;
                      int differ = 0;
                      for (int i = 0; i < 3; ++i) differ = std::max(differ, std::abs(h[i] - p[i]));
                      const std::string seen = r.log.substr(line, r.log.find('\n', line) - line);
                      if (c.shown && (differ < 20 || lit < 20)) faults += "the bar or the label is not drawn over the panel: " + seen + "\n";
                      if (!c.shown && (differ > 3 || lit != 0)) faults += "the bar or the label is drawn over the panel: " + seen + "\n";
                      return faults;
                    }});
  }
  run_side_by_side(jobs);
}

// The world text of the guide's section 22 (Text.set_attr), drawn on OpenGL
// through the platformer's renderer into an image: each glyph's pixels in
// the middle half of its width (its rectangle from Text.get_extents, the text
// placed at (100, 300) and seen by a 960 x 640 camera, one unit a pixel),
// counted as lit (the highlight colour of the block, [1, 0.8, 0, 1]) and as
// white (the text's own colour).
const char* kGlyphProbe = R"wren(
import "vexa/io" for IO
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
import "vexa: world" for Text

class Game {
  static ready() {
    __image = Image.create(["probe: frame", 3, 14, 960, 640, 1, 1, 1, 1, 1])
    Render.define_resource("probe: frame", __image)
    var error = IO.run_module("main")
    if (error != null) Fiber.abort("probe / the example does not load: %(error)")
    __game = Sys.getModuleVariable("main", "Game").ready()
    return Game.new()
  }
  construct new() { _frames = 0 }
  tick(delta) {
    _frames = _frames + 1
    __game.tick(delta)
    if (_frames < 6) return
    var pixels = Bytes.new(960 * 640 * 4)
    Image.get_bytes(__image, pixels)
    var word = Sys.getModuleVariable("main", "word")
    for (i in 0...Text.get_text(word).count) {
      var box = Text.get_extents(word, i, 1)
      var lit = 0
      var white = 0
      for (y in (300 + box[1]).floor...(300 + box[1] + box[3]).ceil) {
        for (x in (100 + box[0] + box[2] / 4).floor...(100 + box[0] + box[2] * 3 / 4).ceil) {
          var at = (y * 960 + x) * 4
          var r = (pixels.get(at) + 256) % 256  // the bytes read back signed
          var g = (pixels.get(at + 1) + 256) % 256
          var b = (pixels.get(at + 2) + 256) % 256
          if (r >= 215 && g >= 215 && b >= 215) white = white + 1
          if (r >= 215 && (g - 204).abs <= 40 && b <= 60) lit = lit + 1
        }
      }
      Sys.print("probe / glyph %(i) %(lit) lit %(white) white")
    }
    IO.shutdown()
  }
  destroy() { __game.destroy() }
}
)wren";

// What follows the block: a game that shows its world through a camera, the
// text at (100, 300).
const char* kShowTheWord = R"wren(
import "vexa: world" for Camera
// Capitalised, the block's variables are seen inside the class.
var Shown = [world, word, material]
class Game {
  static world { Shown[0] }
  static camera { __camera }
  static ready() {
    __camera = Entity.create(Shown[0], "camera")
    Transform.create(__camera)
    Camera.create(__camera)
    Camera.set2D(__camera, 0, 0, 960, 640, -1000, 1000)
    Transform.set_pos(Shown[1], 100, 300, 0)
    return Game.new()
  }
  construct new() {}
  tick(delta) { World.tick(Shown[0], delta) }
  destroy() {
    World.destroy(Shown[0])
    Material.destroy(Shown[2])
  }
}
)wren";

// The guide's section 22 shows in which order Text.set_attr takes effect: the
// glyphs it colours are drawn in that colour on OpenGL and the others are
// not, after the block's first commit (three glyphs) and at its end, where
// the highlight has moved (four).
TEST_F(Examples, TheGuidesHighlightedGlyphsAreDrawnInTheirColourOnOpenGL) {
  const fs::path root = VEXA_SOURCE_DIR;
  std::string block;
  for (const Block& b : markdown_blocks(root / "docs/guide.md", "docs/guide.md"))
    if (b.language == "wren" && b.code.find("Text.set_attr(word, 0, 3, \"color\", [1, 0.8, 0, 1])") != std::string::npos)
      block = b.code;
  ASSERT_FALSE(block.empty()) << "the guide's block with Text.set_attr";
  const std::string ending = "World.destroy(world)\nMaterial.destroy(material)\n";
  ASSERT_EQ(block.substr(block.size() - ending.size()), ending) << block;
  const std::string whole = block.substr(0, block.size() - ending.size());
  const size_t commit = whole.find("Text.commit(word)\n");
  ASSERT_NE(commit, std::string::npos) << block;
  const std::string first = whole.substr(0, commit + 18);

  vexa::test::TempFolder work("vexa-guide-highlight");
  ASSERT_TRUE(work.ok());
  const fs::path game = work.path() / "game";
  fs::copy(root / "examples/platformer", game, fs::copy_options::recursive);
  std::string parcel = read_text(game / "parcel.vx");
  std::string renderer = read_text(game / "renderer.wren");
  std::string missing;
  ASSERT_TRUE(replace_each(parcel,
                           {{"entry = \"main\"", "entry = \"probe\""}, {"scripts = {\n", "scripts = {\n  probe = \"probe.wren\"\n"}},
                           missing))
      << missing;
  ASSERT_TRUE(replace_each(renderer, {{"\"screen\"", "\"probe: frame\""}}, missing)) << missing;
  write_file(game / "parcel.vx", parcel);
  write_file(game / "renderer.wren", renderer);
  write_file(game / "probe.wren", kGlyphProbe);
  struct Case {
    const char* name;
    std::string code;
    int lit;  // the first glyphs in the highlight colour
  };
  std::vector<Job> jobs;
  for (const Case& c : {Case{"the first commit", first, 3}, Case{"the highlight moved", whole, 4}}) {
    const std::string main = c.code + kShowTheWord;
    jobs.push_back({c.name, [c, main, game](const vexa::test::EngineFolder& engine) -> std::string {
                      GameRun r;
                      const std::string packing = run_copy_on_opengl(game, "main.wren", main, "", engine, r);
                      if (!packing.empty()) return packing;
                      std::string faults = run_faults(r, c.code);
                      for (int i = 0; i < 5; ++i) {
                        const std::string head = "probe / glyph " + std::to_string(i) + " ";
                        const size_t line = r.log.find(head);
                        long lit = -1, white = -1;
                        if (line == std::string::npos ||
                            std::sscanf(r.log.c_str() + line + head.size(), "%ld lit %ld white", &lit, &white) != 2) {
                          faults += "no probe line for glyph " + std::to_string(i) + "\n";
                          continue;
                        }
                        const std::string seen = "glyph " + std::to_string(i) + ": " + std::to_string(lit) +
                                                 " pixels in the highlight colour, " + std::to_string(white) + " white";
                        const bool highlighted = i < c.lit;
                        if (highlighted && (lit < 10 || white != 0)) faults += seen + ": it should be highlighted\n";
                        if (!highlighted && (lit != 0 || white < 10)) faults += seen + ": it should be white\n";
                      }
                      return faults.empty() ? faults : faults + r.log;
                    }});
  }
  run_side_by_side(jobs);
}

}  // namespace

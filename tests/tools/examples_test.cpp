// The examples a game developer copies from: every example of the script API
// files (runtime/script/api), the README and docs/guide.md is packed into a
// game with vexa-pack and run by the engine on the null device, so that the
// examples keep running as the engine changes.
//
// What counts as an example:
//  - in an API file, an indented comment block ("//   ...") whose first line
//    is an import;
//  - in the README and the guide, a fenced block marked ```wren.
// Each example is a script module of its own. A harness entry module runs
// one example per engine run (named by the setting `examples.module`): the
// module's top-level code runs when it loads; a `Game` class it defines then
// runs as the engine runs a game (ready(), tick(delta) for a few frames,
// destroy()), and a `Renderer` class as the engine runs a renderer script.
// The game folder gives the examples the assets that the guide's game folder
// has: the sounds "sounds/jump" and "sounds/theme", the image "images/hero"
// and the font "fonts/sans".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_folder.h"
#include "tests/support/temp_folder.h"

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

// Fenced ```wren blocks.
std::vector<Example> markdown_examples(const fs::path& file, const std::string& shown) {
  std::vector<Example> out;
  const std::vector<std::string> lines = lines_of(read_text(file));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```wren") continue;
    Example e{shown + ":" + std::to_string(i + 1), {}};
    size_t j = i + 1;
    for (; j < lines.size() && lines[j] != "```"; ++j) e.code += lines[j] + "\n";
    out.push_back(e);
    i = j;
  }
  return out;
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
  EXPECT_GE(count("docs/guide.md:"), 10);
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
  write("settings.vx", "engine = { runtime = { log = \"info\" window = { background_sleep = 0 } } "
                       "render = { device = \"none\" } }\n");
  write("parcel.vx", "entry = \"main\"\nrenderer = \"renderer\"\nsettings = \"settings.vx\"\nscripts = {\n" + scripts +
                         "}\n"
                         "items = { \"images/hero\" = { type = \"image\" file = \"hero.png\" } }\n"
                         "sounds = { \"sounds/jump\" = \"jump.wav\" \"sounds/theme\" = \"jump.wav\" }\n"
                         "fonts = { \"fonts/sans\" = { file = \"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\" "
                         "ranges = [[32 126]] page_size = 256 cell_size = 32 } }\n");

  // One pack: every example compiles there, or the pack names it.
  vexa::test::EngineFolder engine;
  const std::string command = std::string(VEXA_PACK_EXE) + " " + source.path().string() + " " +
                              engine.dir().string() + " > " + source.file("pack.log") + " 2>&1";
  const int packed = std::system(command.c_str());
  std::string pack_log = read_text(source.file("pack.log"));
  for (size_t i = 0; i < examples.size(); ++i) {
    const std::string name = "examples/" + std::to_string(i) + ".wren";
    size_t at = 0;
    while ((at = pack_log.find(name, at)) != std::string::npos) {
      pack_log.replace(at, name.size(), examples[i].origin + " (example line)");
      at += examples[i].origin.size();
    }
  }
  ASSERT_EQ(packed, 0) << pack_log;

  // One engine run per example, on the null device.
  for (size_t i = 0; i < examples.size(); ++i) {
    const Example& e = examples[i];
    const std::string name = "examples/" + std::to_string(i);
    engine.write("settings.vx", "examples = { module = \"" + name + "\" }\n");
    const vexa::test::EngineRun r = engine.run();
    const std::string context = e.origin + ":\n" + e.code + "\n--- log:\n" + r.log;
    EXPECT_EQ(r.code, 0) << context;
    EXPECT_NE(r.log.find("examples / `" + name + "` ran"), std::string::npos) << context;
    // Nothing went wrong on the way: no script error, no unbound method, no
    // warning or error of the engine.
    for (const std::string& line : lines_of(r.log)) {
      const bool bad = line.find("[Error]") != std::string::npos || line.find("[error]") != std::string::npos ||
                       line.find("[warning]") != std::string::npos || line.find("missing bind method") != std::string::npos;
      EXPECT_FALSE(bad) << line << "\n" << context;
    }
  }
}

}  // namespace

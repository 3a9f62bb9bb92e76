// Loading per asset type through `vexa: assets`: every type's load, has, get
// and unload from files written with the packing library into a temporary
// folder, the image, shader and mesh reload forms with `engine.assets.reload`,
// settings applied again from a loaded asset, and the refusals (missing and
// empty files, id 0, gets and reloads of what is not loaded, bad arguments).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "support/render_recording_backend.h"
#include "support/temp_folder.h"
#include "tools/pack/image_font_formats.h"
#include "tools/pack/render_formats.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.log.h"

namespace {

using vexa::ID32;
using vexa::pack::Bytes;

// FNV-1a 32 of this text is 0: no asset may take it as its id.
constexpr const char* kZeroIdText = "eSN.1";
// Checked while compiling, because the refusal test for id 0 relies on this text. If the hash
// changed, the build would stop here instead of that test checking an ordinary id.
static_assert(vexa::hash32("eSN.1") == 0);

// Takes the string by its length: zero bytes inside it are kept and no terminator is added.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A library with one material block `Mat` {color float4} and the functions
// "vs" and "fs" for "glsl.330"; `fs` lets a reload change the source.
vexa::pack::ShaderLibraryText small_library(const std::string& fs = "void main() {}") {
  using namespace vexa::pack;
  // The pieces refer to each other by name: the block names its type, and both functions list the
  // block. The material input file written later uses the same "Mat", "mat" and "lib", and the
  // material basis names "vs" and "fs" by hash, so renaming one here breaks those.
  ShaderLibraryText lib;
  ShaderTypeText mat_type;
  mat_type.name = "Mat";
  mat_type.kinds.push_back({vexa::hash32("Uniform"), {{"color", "float4", 0, {}}}});
  lib.types.push_back(mat_type);
  ShaderBlockText mat;
  mat.type = "Mat";
  mat.name = "mat";
  mat.is_buffer = 1;
  mat.kinds.push_back({vexa::hash32("Uniform"), {{0, 0, "float4", "m_color", "", "color", "color"}}});
  ShaderBackendText glsl;
  glsl.language = vexa::hash32("glsl.330");
  glsl.functions.push_back({"vs", {mat}, "void main() { gl_Position = vec4(0); }"});
  // Only this source varies, so two libraries made here can differ while their types, blocks and
  // function names stay the same.
  glsl.functions.push_back({"fs", {mat}, fs});
  lib.backends.push_back(glsl);
  return lib;
}

// A single level with four bytes per pixel, each set to 7; a 4 by 2 image has 32 bytes. The sizes
// given here are what the reload test later reads back from the renderer.
vexa::pack::ImageData image_data(uint32_t width, uint32_t height) {
  vexa::pack::ImageData image;
  image.levels.push_back({width, height, 1, {Bytes(width * height * 4, 7)}});
  return image;
}

// One event seen by an engine listener of `engine.assets.reload`.
struct ReloadSeen {
  // A missing argument shows up as 0 here and in `asset_type`, and as an empty string in `asset`,
  // so comparing with real values also proves the event carried them.
  ID32 id;
  std::string asset;
  ID32 asset_type;
};

// Runs scripts against a real asset store and a renderer on a recording backend. A test writes
// files into the temporary folder, loads them by script, then checks the result through the
// script's answers, the C++ store, the renderer and the events gathered in `reloads_`.
class AssetsLoadTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(folder_.ok());
    // The fixture owns the device and the renderer only uses it, so it is created first and
    // deleted last.
    device_ = new render_test::RecordingBackend();
    device_->init();
    render_ = vexa::render::create(device_);
    // The callback holds `this`, so it must be removed before the fixture goes away. It has
    // already run when a script returns, which lets tests look at `reloads_` straight after a
    // load.
    listener_ = vexa::runtime::listen(vexa::hash32("engine.assets.reload"), [this](const ID32*, vexa::runtime::Args* a) {
      reloads_.push_back({a->get_id32(vexa::hash32("id"), 0), a->get_string(vexa::hash32("asset"), ""),
                          a->get_id32(vexa::hash32("asset_type"), 0)});
    });
  }
  void TearDown() override {
    // Tear-down undoes the set-up in reverse: no event may reach the fixture any more, then the
    // renderer goes while its device still exists, then the device, then the host.
    vexa::runtime::unlisten(listener_);
    // Tests that call `log_debug` do not lower the level themselves; without this the extra lines
    // would appear in the exact output compared by later tests.
    vexa::log::set_level(level_);
    vexa::render::destroy(render_);
    delete device_;
    HostTest::TearDown();
  }

  // Writes a file into the test's folder; its path.
  std::string file(const std::string& name, const Bytes& bytes) {
    // Writing the same name again replaces the file, which the copy test depends on.
    const std::string path = folder_.file(name);
    // A fatal assertion cannot be used in a function that returns a value, so a failed write is
    // reported and the test goes on.
    EXPECT_TRUE(vexa::pack::write_file(path, bytes));
    return path;
  }

  // Runs `body` after importing the module, as a module of its own name.
  std::string script(const std::string& body) {
    // A new name each time, because a module keeps its variables and a second `var f` in the same
    // module would not compile. Loaded assets outlive the module, so one script can check what an
    // earlier one loaded.
    const std::string name = "load_test_" + std::to_string(++runs_);
    return run_ok("import \"vexa: assets\" for Assets\nimport \"vexa: settings\" for Settings\n" + body,
                  name.c_str());
  }
  // The error that `call` aborts its fiber with ("null" when none).
  std::string error_of(const std::string& call) {
    // Takes the last line only, since log lines may come before the printed error. A call that
    // does not abort leaves the error null, which prints as "null".
    return last_line(script("var f = Fiber.new { " + call + " }\nf.try()\nSys.print(f.error)\n"));
  }
  static std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    // Text after the last line end is dropped: "a\nb" gives only "a". Printed lines end with one,
    // so none of them is lost.
    for (size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
      lines.push_back(out.substr(at, next - at));
    return lines;
  }
  static std::string last_line(const std::string& out) {
    const std::vector<std::string> lines = lines_of(out);
    // Empty output gives an empty string instead of reading past the list.
    return lines.empty() ? std::string() : lines.back();
  }
  // Logging at debug level, so that the loading lines reach standard output.
  void log_debug() { vexa::log::set_level(vexa::log::Level::debug); }

  // The three texts of a file's path, as a Wren string literal.
  static std::string q(const std::string& s) { return "\"" + s + "\""; }

  // The script number of a handle split into tag and handle.
  static void split(const std::string& printed, uint64_t& tag, uint64_t& handle) {
    // The number is tag * 2^32 + handle. For example 34359738373 is 8 * 4294967296 + 5, giving tag
    // 8 and handle 5. A double holds such numbers exactly up to 2^53.
    const double v = std::stod(printed);
    tag = (uint64_t)std::floor(v / 4294967296.0);
    handle = (uint64_t)(v - (double)tag * 4294967296.0);
  }

  vexa::test::TempFolder folder_{"vexa-assets-load"};
  render_test::RecordingBackend* device_ = nullptr;
  vexa::render::Render* render_ = nullptr;
  vexa::unique::UUID listener_{};
  std::vector<ReloadSeen> reloads_;
  // Read when the fixture is constructed, before a test can change it, so that `TearDown` has the
  // original level to restore.
  vexa::log::Level level_ = vexa::log::level();
  // Shared by `script` and the test that calls `run` itself, so their module names keep counting
  // up.
  int runs_ = 0;
};

// --- round trips ------------------------------------------------------------

struct ByteCase {
  const char* type;     // method stem
  const char* extra;    // arguments after the path ("" for none)
  const char* unload;   // unload method
  bool get;             // has a get answering the bytes
  // Asks the C++ store directly, so a script method that looked in the wrong store would be
  // noticed.
  bool (*store_has)(ID32);
};

TEST_F(AssetsLoadTest, ByteTypesLoadHasGetAndUnload) {
  // These types are kept as plain bytes: ordinary text is accepted as a scene or a mesh, and
  // nothing is parsed on loading. Mesh takes a reload flag, and the unload method of input ends in
  // an underscore.
  const ByteCase cases[] = {
      {"bytes", ", \"text\"", "unload_bytes", true, vexa::assets::has_bytes},
      {"physics", "", "unload_physics", false, vexa::assets::has_physics},
      {"prototype", "", "unload_prototype", false, vexa::assets::has_prototype},
      {"scene", "", "unload_scene", false, vexa::assets::has_scene},
      {"input", "", "unload_input_", true, vexa::assets::has_input},
      {"anim", "", "unload_anim", false, vexa::assets::has_anim},
      {"mesh", ", false", "unload_mesh", false, vexa::assets::has_mesh},
      {"tiles", "", "unload_tiles", false, vexa::assets::has_tiles},
      {"ui", "", "unload_ui", false, vexa::assets::has_ui},
      {"modifier", "", "unload_modifier", false, vexa::assets::has_modifier},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.type);
    // The payload names its type, so bytes answered from another type's store would not match.
    const std::string payload = std::string("payload of ") + c.type;
    const std::string path = file(std::string(c.type) + ".bin", bytes_of(payload));
    const std::string id = std::string("game/") + c.type;
    std::string body = "Assets.load_" + std::string(c.type) + "(" + q(id) + ", " + q(path) + c.extra + ")\n" +
                       "Sys.print(Assets.has_" + c.type + "(" + q(id) + "))\n";
    if (c.get) body += "Sys.print(Assets.get_" + std::string(c.type) + "(" + q(id) + "))\n";
    // The whole output is compared, so at the normal log level a load must print nothing of its
    // own.
    const std::string loaded = script(body);
    EXPECT_EQ(loaded, c.get ? "true\n" + payload + "\n" : std::string("true\n"));
    EXPECT_TRUE(c.store_has(vexa::hash32(id)));
    // The load recorded the id's name.
    EXPECT_STREQ(vexa::names::get(vexa::hash32(id)), id.c_str());
    const std::string unloaded =
        script("Assets." + std::string(c.unload) + "(" + q(id) + ")\nSys.print(Assets.has_" + c.type + "(" + q(id) + "))\n");
    EXPECT_EQ(unloaded, "false\n");
    EXPECT_FALSE(c.store_has(vexa::hash32(id)));
  }
  // The store keeps its own copy: the answer does not depend on the file.
  const std::string path = file("copy.bin", bytes_of("first"));
  // Load, overwrite the file, then read: the answer must still be the first content.
  script("Assets.load_bytes(\"copy\", " + q(path) + ", \"text\")\n");
  file("copy.bin", bytes_of("second"));
  EXPECT_EQ(script("Sys.print(Assets.get_bytes(\"copy\"))\n"), "first\n");
  EXPECT_TRUE(reloads_.empty());
}

TEST_F(AssetsLoadTest, BytesKeepEveryByteAndAcceptAnEmptyFile) {
  // Zero bytes in the middle and at the end would cut a string handled by its terminator, and 0xFF
  // is not valid UTF-8. The five byte values must come back unchanged.
  const Bytes binary = {'a', 0, 'b', 0xFF, 0};
  const std::string path = file("binary.bin", binary);
  EXPECT_EQ(script("var b = Assets.load_bytes(\"bin\", " + q(path) +
                   ", \"blob\")\nvar s = Assets.get_bytes(\"bin\")\nSys.print(s.bytes.toList)\n"),
            "[97, 0, 98, 255, 0]\n");
  // An empty file is no error; there is nothing to keep.
  const std::string empty = file("empty.bin", {});
  // Only the lack of an error is checked. Other types refuse an empty file, as the refusal tests
  // below show.
  EXPECT_EQ(error_of("Assets.load_bytes(\"empty\", " + q(empty) + ", \"blob\")"), "null");
}

TEST_F(AssetsLoadTest, RendererTypesLoadHasGetAndUnloadWithTaggedHandles) {
  using namespace vexa::pack;
  // The files form a chain of references by hash: the basis names functions in the library, the
  // material names the basis, and the atlas names the material and the image. The ids used in the
  // load calls must be the same words that are hashed here.
  const std::string shaders = file("lib.emsl", write_shader_library(small_library()));
  RenderVertexFormat pos{vexa::hash32("pos"), {{vexa::hash32("position"), 14, 0, 0, 0}}, {8}};
  RenderSamplerState linear{vexa::hash32("linear"), 0, 0, 0, 1, 1, 0};
  const std::string pipeline = file("render.rndr", write_render_pipeline({pos}, {linear}));
  MaterialBasisText basis_text;
  basis_text.vertex_format = vexa::hash32("pos");
  // Each stage is a pair: the library's id first, then the function's id inside that library.
  basis_text.vertex[0] = basis_text.fragment[0] = vexa::hash32("lib");
  basis_text.vertex[1] = vexa::hash32("vs");
  basis_text.fragment[1] = vexa::hash32("fs");
  basis_text.layers = {vexa::hash32("default")};
  const std::string basis = file("basis.matb", write_material_basis(basis_text));
  const std::string input = file("input.mati", write_material_input_block("Mat", "lib", "mat", {}));
  const std::string image = file("img.image", write_image(image_data(4, 2)));
  const std::string material = file("mat.material", write_material_instance(vexa::hash32("basis"), 0, 0, 0, {}));
  AtlasRectData rect{vexa::hash32("r"), {0, 0, 2, 2}, {0, 0, 2, 2}, 0};
  // The 4 by 2 given here matches the image above, and the rectangle lies inside it.
  const std::string atlas = file("sprites.atlas", write_atlas(vexa::hash32("mat"), vexa::hash32("img"), 4, 2, {rect}));

  // Loads run in order of dependence, so what an item refers to is already there: library before
  // basis and input block, basis before material, material and image before atlas.
  const std::string out = script(
      "Assets.load_shader_library(\"lib\", " + q(shaders) + ", false)\n" +
      "Assets.load_render_pipeline(\"pipeline\", " + q(pipeline) + ")\n" +
      "Assets.load_material_basis(\"basis\", " + q(basis) + ")\n" +
      "Assets.load_material_input(\"mat_block\", " + q(input) + ")\n" +
      "Assets.load_image(\"img\", " + q(image) + ", false)\n" +
      "Assets.load_material(\"mat\", " + q(material) + ")\n" +
      "Assets.load_atlas(\"sprites\", " + q(atlas) + ")\n" +
      "Sys.print([Assets.has_shader_library(\"lib\"), Assets.has_material_basis(\"basis\"), "
      "Assets.has_image(\"img\"), Assets.has_material(\"mat\"), Assets.has_atlas(\"sprites\")])\n"
      "Sys.print(Assets.get_image(\"img\"))\n"
      "Sys.print(Assets.get_material(\"mat\"))\n"
      "Sys.print(Assets.get_atlas(\"sprites\"))\n");
  // The renderer's own lines come first; the script's four lines last.
  std::vector<std::string> lines = lines_of(out);
  // Must be fatal, because the next line steps back four from the end and needs that many lines.
  ASSERT_GE(lines.size(), 4u) << out;
  lines.erase(lines.begin(), lines.end() - 4);
  EXPECT_EQ(lines[0], "[true, true, true, true, true]");
  // The renderer holds what the renderer-only items define.
  EXPECT_NE(vexa::render::get_sampler(render_, vexa::hash32("linear")), 0u);
  EXPECT_NE(vexa::render::get_material_input_block(render_, vexa::hash32("mat_block")), 0u);
  EXPECT_TRUE(vexa::render::has_material_basis(render_, vexa::hash32("basis")));
  // Handles carry their tags: image 8, material 6, atlas 27.
  const struct {
    const std::string& printed;
    uint64_t tag;
    uint32_t handle;
  } handles[] = {{lines[1], 8, vexa::assets::get_image(vexa::hash32("img"))},
                 {lines[2], 6, vexa::assets::get_material(vexa::hash32("mat"))},
                 {lines[3], 27, vexa::assets::get_atlas(vexa::hash32("sprites"))}};
  for (const auto& h : handles) {
    SCOPED_TRACE(h.printed);
    uint64_t tag = 0, handle = 0;
    split(h.printed, tag, handle);
    // Rules out 0 first; otherwise a failed lookup on both sides would compare as equal.
    EXPECT_NE(h.handle, 0u);
    EXPECT_EQ(tag, h.tag);
    EXPECT_EQ(handle, h.handle);
  }
  EXPECT_TRUE(vexa::render::valid_atlas(render_, vexa::assets::get_atlas(vexa::hash32("sprites"))));

  // Unloading goes the other way, users before what they use. The checks after it show that the
  // basis and the library have left the renderer too, not just the asset store.
  EXPECT_EQ(script("Assets.unload_atlas(\"sprites\")\n"
                   "Assets.unload_material(\"mat\")\n"
                   "Assets.unload_image(\"img\")\n"
                   "Assets.unload_material_basis(\"basis\")\n"
                   "Assets.unload_shader_library(\"lib\")\n"
                   "Sys.print([Assets.has_shader_library(\"lib\"), Assets.has_material_basis(\"basis\"), "
                   "Assets.has_image(\"img\"), Assets.has_material(\"mat\"), Assets.has_atlas(\"sprites\")])\n"),
            "[false, false, false, false, false]\n");
  EXPECT_FALSE(vexa::render::has_material_basis(render_, vexa::hash32("basis")));
  EXPECT_EQ(vexa::render::get_library(render_, vexa::hash32("lib")), nullptr);
}

TEST_F(AssetsLoadTest, LoadingLinesNameTheTypeAndTheId) {
  log_debug();
  // The basis and pipeline files hold only eight characters and are no complete items, yet their
  // loading line is still expected, so it is written before the content is examined. The bytes
  // case shows the kind word "sound" instead of a type name, and the basis line also carries the
  // id as a number.
  const struct {
    std::string call;
    std::string line;
  } cases[] = {
      {"Assets.load_physics(\"p\", " + q(file("p.bin", bytes_of("p"))) + ")", "  vexa / assets / loading / physics `p`\n"},
      {"Assets.load_bytes(\"b\", " + q(file("b.bin", bytes_of("b"))) + ", \"sound\")",
       "  vexa / assets / loading / sound `b`\n"},
      {"Assets.load_material_basis(\"bad_basis\", " + q(file("bb.bin", bytes_of("VEXAMATB"))) + ")",
       "  vexa / assets / loading / basis `bad_basis` " + std::to_string(vexa::hash32("bad_basis")) + "\n"},
      {"Assets.load_render_pipeline(\"bad_pipeline\", " + q(file("bp.bin", bytes_of("VEXARNDR"))) + ")",
       "  vexa / assets / loading / render data `bad_pipeline`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string out = script(c.call + "\n");
    // Position 0 means the loading line comes first; whatever the renderer reports about a bad
    // file may follow.
    EXPECT_EQ(out.find(c.line), 0u) << out;
  }
}

// --- reloads ----------------------------------------------------------------

TEST_F(AssetsLoadTest, ImageReloadKeepsItsHandleAndEmitsOneEvent) {
  const std::string small = file("small.image", vexa::pack::write_image(image_data(4, 2)));
  const std::string large = file("large.image", vexa::pack::write_image(image_data(8, 4)));
  // Taken before debug logging is switched on, so that it holds just the printed handle and can be
  // compared with the end of the later output.
  const std::string before = script("Assets.load_image(\"hero\", " + q(small) + ", false)\nSys.print(Assets.get_image(\"hero\"))\n");
  EXPECT_TRUE(reloads_.empty());
  const uint32_t handle = vexa::assets::get_image(vexa::hash32("hero"));
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(vexa::render::image_get_size(render_, handle).width, 4);
  // Only the difference matters, as other events may already be waiting.
  const uint32_t queued = vexa::runtime::queued_event_count();

  log_debug();
  const std::string after = script("Assets.load_image(\"hero\", " + q(large) + ", true)\nSys.print(Assets.get_image(\"hero\"))\n");
  EXPECT_EQ(after.find("  vexa / assets / reloading / image `hero`\n"), 0u) << after;
  EXPECT_EQ(after.substr(after.size() - before.size()), before);
  // The handle must survive the reload, because code that fetched it earlier goes on using it. The
  // new content shows in the width, which goes from 4 to 8.
  EXPECT_EQ(vexa::assets::get_image(vexa::hash32("hero")), handle);
  EXPECT_EQ(vexa::render::image_get_size(render_, handle).width, 8);
  // One reload makes one immediate call of this listener; the queued copy is counted separately
  // below.
  ASSERT_EQ(reloads_.size(), 1u);
  EXPECT_EQ(reloads_[0].id, vexa::hash32("hero"));
  EXPECT_EQ(reloads_[0].asset, "hero");
  EXPECT_EQ(reloads_[0].asset_type, vexa::hash32("image"));
  // A copy waits for the frame end, for the scripts' listeners.
  EXPECT_EQ(vexa::runtime::queued_event_count(), queued + 1);
}

TEST_F(AssetsLoadTest, MeshReloadOfAnUnknownMeshLoadsItAndReloadReplacesTheBytes) {
  const std::string first = file("first.mesh", bytes_of("mesh one"));
  const std::string second = file("second.mesh", bytes_of("mesh two, longer"));
  const ID32 id = vexa::hash32("rock");
  // Unlike an image or a shader library, a mesh may be reloaded without having been loaded: it is
  // added, and the event is still sent.
  EXPECT_EQ(error_of("Assets.load_mesh(\"rock\", " + q(first) + ", true)"), "null");
  ASSERT_TRUE(vexa::assets::has_mesh(id));
  vexa::assets::AssetBytes b = vexa::assets::get_mesh(id);
  // Built from pointer and length, since mesh bytes carry no terminator.
  EXPECT_EQ(std::string((const char*)b.bytes, b.length), "mesh one");
  ASSERT_EQ(reloads_.size(), 1u);
  EXPECT_EQ(reloads_[0].asset_type, vexa::hash32("mesh"));
  EXPECT_EQ(reloads_[0].asset, "rock");

  script("Assets.load_mesh(\"rock\", " + q(second) + ", true)\n");
  // Fetched again after the reload, because the earlier pointer and length describe the old bytes.
  b = vexa::assets::get_mesh(id);
  EXPECT_EQ(std::string((const char*)b.bytes, b.length), "mesh two, longer");
  EXPECT_EQ(reloads_.size(), 2u);
  // A plain load emits nothing.
  script("Assets.load_mesh(\"rock\", " + q(first) + ", false)\n");
  EXPECT_EQ(reloads_.size(), 2u);
}

TEST_F(AssetsLoadTest, ShaderLibraryReloadRedefinesTheLibraryWithoutAnEvent) {
  const std::string one = file("one.emsl", vexa::pack::write_shader_library(small_library()));
  // Differs from the first library only by spaces in the fragment source, enough to give the
  // reload a changed text.
  const std::string two = file("two.emsl", vexa::pack::write_shader_library(small_library("void main() { }  ")));
  script("Assets.load_shader_library(\"lib\", " + q(one) + ", false)\n");
  // Used only to prove that the library was there. The pointer is not compared after the reload,
  // as a redefined library may live elsewhere.
  const vexa::render::ShaderLibrary* before = vexa::render::get_library(render_, vexa::hash32("lib"));
  ASSERT_NE(before, nullptr);
  log_debug();
  const std::string out = script("Assets.load_shader_library(\"lib\", " + q(two) + ", true)\n");
  EXPECT_EQ(out.find("  vexa / assets / reloading / shaders `lib`\n"), 0u) << out;
  EXPECT_NE(vexa::render::get_library(render_, vexa::hash32("lib")), nullptr);
  EXPECT_TRUE(vexa::assets::has_shaders(vexa::hash32("lib")));
  // Listeners are not told about shader reloads, in contrast to images and meshes.
  EXPECT_TRUE(reloads_.empty());
}

// --- settings ---------------------------------------------------------------

TEST_F(AssetsLoadTest, SettingsAreAppliedFromAFileAndAgainWithNull) {
  vexa::pack::SettingsItemWriter writer;
  writer.add_number("game.speed", 3);
  const std::string path = file("game.settings", writer.finish());
  // Reading falls back to 0, so 3 can only come from the file. The "applied" line appears at the
  // normal log level and is part of the expected output.
  EXPECT_EQ(script("Assets.load_settings(\"game\", " + q(path) + ")\nSys.print(Settings.get(\"game.speed\", 0))\n"),
            "vexa / assets / settings / applied `game`\n3\n");
  EXPECT_TRUE(vexa::assets::has_settings(vexa::hash32("game")));
  // The value changes; applying the loaded asset again restores it.
  EXPECT_EQ(script("Settings.set_number(\"game.speed\", 9)\nAssets.load_settings(\"game\", null)\n"
                   "Sys.print(Settings.get(\"game.speed\", 0))\n"),
            "vexa / assets / settings / applied `game`\n3\n");
  // Unloading keeps what was applied.
  EXPECT_EQ(script("Assets.unload_settings(\"game\")\nSys.print([Assets.has_settings(\"game\"), "
                   "Settings.get(\"game.speed\", 0)])\n"),
            "[false, 3]\n");
}

TEST_F(AssetsLoadTest, SettingsWithNullComeFromAParcelOrAbort) {
  vexa::pack::SettingsItemWriter writer;
  writer.add_number("parcel.value", 5);
  // The parcel holds a name table and one settings item under the same id. It goes in through C++,
  // so the script has no path to give and passes null to apply the item by its id.
  const Bytes parcel = vexa::pack::write_asset_parcel(
      {{vexa::hash32("from_parcel"), "from_parcel"}},
      {{vexa::hash32("from_parcel"), vexa::pack::AssetType::settings, writer.finish()}});
  ASSERT_TRUE(vexa::assets::load_parcel(parcel.data(), parcel.size()));
  EXPECT_EQ(script("Assets.load_settings(\"from_parcel\", null)\nSys.print(Settings.get(\"parcel.value\", 0))\n"),
            "vexa / assets / settings / applied `from_parcel`\n5\n");
  // With null there is no file to fall back on, so an id that is not loaded aborts. The message
  // says "bytes" even for settings.
  EXPECT_EQ(error_of("Assets.load_settings(\"never_loaded\", null)"),
            "cannot find requested bytes `never_loaded`, was it loaded by a parcel?");
  EXPECT_FALSE(vexa::assets::has_settings(vexa::hash32("never_loaded")));
}

// --- refusals ---------------------------------------------------------------

TEST_F(AssetsLoadTest, AMissingFileAbortsWithTheTypesMessageAndAddsNothing) {
  // Only the path is made; no file is written there.
  const std::string missing = folder_.file("missing.bin");
  // The word in the message is not always the method's stem: `load_shader_library` reports
  // "shaders", and `load_bytes` reports the kind word it was given. Render pipelines and material
  // inputs have null in the last column, so their check afterwards is skipped.
  const struct {
    const char* call;  // load call without its closing arguments
    const char* tail;
    const char* word;
    const char* has;  // has method, or null
  } cases[] = {
      {"load_shader_library", ", false", "shaders", "has_shader_library"},
      {"load_image", ", false", "image", "has_image"},
      {"load_render_pipeline", "", "render pipeline", nullptr},
      {"load_material_basis", "", "material basis", "has_material_basis"},
      {"load_material_input", "", "material input", nullptr},
      {"load_material", "", "material", "has_material"},
      {"load_bytes", ", \"sound\"", "sound", "has_bytes"},
      {"load_settings", "", "settings", "has_settings"},
      {"load_physics", "", "physics", "has_physics"},
      {"load_atlas", "", "atlas", "has_atlas"},
      {"load_prototype", "", "prototype", "has_prototype"},
      {"load_scene", "", "scene", "has_scene"},
      {"load_input", "", "input", "has_input"},
      {"load_anim", "", "anim", "has_anim"},
      {"load_mesh", ", true", "mesh", "has_mesh"},
      {"load_tiles", "", "tiles", "has_tiles"},
      {"load_ui", "", "ui", "has_ui"},
      {"load_modifier", "", "modifier", "has_modifier"},
  };
  // At debug level a loading line written before the file was read would show up and break the
  // exact comparison.
  log_debug();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // Nothing is logged: the fiber's error is the only output.
    const std::string call = "Assets." + std::string(c.call) + "(\"gone\", " + q(missing) + c.tail + ")";
    // The full output is compared here. `error_of` would keep only the last line and hide log
    // lines before it.
    EXPECT_EQ(script("var f = Fiber.new { " + call + " }\nf.try()\nSys.print(f.error)\n"),
              "vexa / assets / failed to load " + std::string(c.word) + " `gone` at path `" + missing + "`\n");
    if (c.has) {
      EXPECT_EQ(script("Sys.print(Assets." + std::string(c.has) + "(\"gone\"))\n"), "false\n");
    }
  }
  // The mesh case asks for a reload, so this also shows that a failed reload sends no event.
  EXPECT_TRUE(reloads_.empty());
}

TEST_F(AssetsLoadTest, GetsOfWhatIsNotLoadedAbortWithTheirMessages) {
  // The wording differs by type: materials and atlases are called instances, the rest go by their
  // plain word. Each message carries the id as text, not its hash.
  const struct {
    const char* get;
    const char* message;
  } cases[] = {
      {"get_image", "cannot find requested image `nope`, was it loaded by a parcel?"},
      {"get_material", "cannot find requested material instance `nope`, was it loaded by a parcel?"},
      {"get_atlas", "cannot find requested atlas instance `nope`, was it loaded by a parcel?"},
      {"get_bytes", "cannot find requested bytes `nope`, was it loaded by a parcel?"},
      {"get_input", "cannot find requested input `nope`, was it loaded by a parcel?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.get);
    EXPECT_EQ(error_of("Assets." + std::string(c.get) + "(\"nope\")"), c.message);
  }
}

TEST_F(AssetsLoadTest, ReloadsOfWhatIsNotLoadedAbortAndChangeNothing) {
  // Both files are valid, so the only ground for refusal is that nothing is loaded under these
  // ids.
  const std::string image = file("img.image", vexa::pack::write_image(image_data(2, 2)));
  const std::string lib = file("lib.emsl", vexa::pack::write_shader_library(small_library()));
  EXPECT_EQ(error_of("Assets.load_image(\"img\", " + q(image) + ", true)"),
            "cannot reload an image that isn't loaded. use has_image first");
  EXPECT_EQ(error_of("Assets.load_shader_library(\"lib\", " + q(lib) + ", true)"),
            "cannot reload a shader library that isn't loaded. use has_shaders first");
  EXPECT_FALSE(vexa::assets::has_image(vexa::hash32("img")));
  EXPECT_FALSE(vexa::assets::has_shaders(vexa::hash32("lib")));
  EXPECT_TRUE(reloads_.empty());
}

TEST_F(AssetsLoadTest, IdZeroEmptyFilesAndBadArgumentsAbortBeforeAnyChange) {
  const std::string mesh = file("mesh.bin", bytes_of("mesh"));
  const std::string empty = file("empty.bin", {});
  // A mesh loaded under "keep" stays as it was through every refusal below.
  script("Assets.load_mesh(\"keep\", " + q(mesh) + ", false)\n");
  // The calls cover an id that hashes to 0, empty files, and arguments of the wrong type. Two of
  // them reload "keep", with an empty file and with null as the flag; null is refused and not
  // taken as false. `load_settings` accepts null as its path, so its message mentions it.
  const struct {
    std::string call;
    std::string message;
  } cases[] = {
      {"Assets.load_physics(\"" + std::string(kZeroIdText) + "\", " + q(mesh) + ")",
       "vexa / assets / cannot load physics `eSN.1`: its asset id is 0"},
      {"Assets.load_mesh(\"keep\", " + q(empty) + ", true)",
       "vexa / assets / cannot load mesh `keep`: the file at path `" + empty + "` is empty"},
      {"Assets.load_image(\"img\", " + q(empty) + ", false)",
       "vexa / assets / cannot load image `img`: the file at path `" + empty + "` is empty"},
      {"Assets.load_mesh(\"keep\", " + q(mesh) + ", null)", "Assets.load_mesh expects reload as a Bool"},
      {"Assets.load_mesh(1, " + q(mesh) + ", false)", "Assets.load_mesh expects the asset id as a String"},
      {"Assets.load_scene(\"s\", 7)", "Assets.load_scene expects the path as a String"},
      {"Assets.load_bytes(\"b\", " + q(mesh) + ", null)", "Assets.load_bytes expects the kind word as a String"},
      {"Assets.load_settings(\"s\", 1)", "Assets.load_settings expects the path or null as a String"},
      {"Assets.has_mesh(null)", "Assets.has_mesh expects the asset id as a String"},
      {"Assets.unload_mesh([])", "Assets.unload_mesh expects the asset id as a String"},
      {"Assets.unload_input_(1)", "Assets.unload_input_ expects the asset id as a String"},
      {"Assets.get_image(false)", "Assets.get_image expects the asset id as a String"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(error_of(c.call), c.message);
  }
  // Shows that the refused reloads neither replaced nor dropped the bytes loaded at the start.
  const vexa::assets::AssetBytes kept = vexa::assets::get_mesh(vexa::hash32("keep"));
  EXPECT_EQ(std::string((const char*)kept.bytes, kept.length), "mesh");
  EXPECT_FALSE(vexa::assets::has_physics(0));
  EXPECT_FALSE(vexa::assets::has_image(vexa::hash32("img")));
  EXPECT_TRUE(reloads_.empty());
  // Id 0 is never loaded: has answers false and unload does nothing.
  EXPECT_EQ(script("Assets.unload_mesh(\"eSN.1\")\nSys.print(Assets.has_mesh(\"eSN.1\"))\n"), "false\n");
  // Inputs are unloaded by "unload_input_(_)" only.
  EXPECT_NE(error_of("Assets.unload_input(\"x\")").find("does not implement 'unload_input(_)'"), std::string::npos);
}

TEST_F(AssetsLoadTest, DamagedRendererFilesAreRefusedWithALoggedErrorAndNoCrash) {
  log_debug();
  // Starts with the letters "VEXA" but is no complete item, so the file is read without trouble
  // and the refusal comes from the renderer.
  const std::string bad = file("bad.bin", bytes_of("VEXA not really an item"));
  // PATH stands for the quoted file path and must occur in each call, since `replace` throws when
  // `find` comes back empty-handed.
  const char* calls[] = {"load_image(\"i\", PATH, false)", "load_material(\"m\", PATH)", "load_atlas(\"a\", PATH)",
                         "load_material_basis(\"b\", PATH)", "load_material_input(\"mi\", PATH)",
                         "load_render_pipeline(\"r\", PATH)", "load_shader_library(\"l\", PATH, false)"};
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    std::string c = call;
    c.replace(c.find("PATH"), 4, q(bad));
    std::string out;
    const std::string source =
        "import \"vexa: assets\" for Assets\nvar f = Fiber.new { Assets." + c + " }\nf.try()\nSys.print(f.error)\n";
    const std::string name = "damaged_" + std::to_string(++runs_);
    // Calls `run` directly to check the result code. Damaged content differs from a missing or
    // empty file: the fiber does not abort, so its error prints as null, and the refusal is found
    // only in the log.
    ASSERT_EQ(run(source, &out, name.c_str()), WREN_RESULT_SUCCESS) << out;
    // The renderer names what it refused; the script carries on.
    EXPECT_NE(out.find("null\n"), std::string::npos) << out;
    EXPECT_NE(out.find("vexa / render"), std::string::npos) << out;
  }
  // A refused file must not leave a half-made entry under its id in the renderer.
  EXPECT_FALSE(vexa::render::has_material_basis(render_, vexa::hash32("b")));
  EXPECT_EQ(vexa::render::get_material_input_block(render_, vexa::hash32("mi")), 0u);
}

}  // namespace

// Every method of "vexa: render" and "vexa: draw" that takes a handle, called
// with destroyed handles of each kind after those objects were drawn, on real
// OpenGL and on the null device: each call answers or aborts its fiber (caught
// with Fiber.try), the frames recorded before the objects were destroyed
// replay, and the engine goes on drawing what is still alive.
#include <map>
#include <regex>
#include <set>

#include "script_render_gl/render_gl_host.h"

namespace render_gl_script_test {
namespace {

struct Method {
  std::string cls, name;
  std::vector<std::string> params;
};

// The foreign static methods of a module's API source, with their classes.
std::vector<Method> foreign_methods(const std::string& source) {
  std::vector<Method> out;
  std::istringstream lines(source);
  std::string line, cls;
  const std::regex class_line(R"(^class (\w+))");
  const std::regex method_line(R"(^\s*foreign static (\w+)\(([^)]*)\))");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, class_line)) cls = m[1];
    if (!std::regex_search(line, m, method_line)) continue;
    Method method{cls, m[1], {}};
    std::istringstream params(m[2].str());
    std::string p;
    while (std::getline(params, p, ',')) {
      p.erase(0, p.find_first_not_of(' '));
      if (!p.empty()) method.params.push_back(p);
    }
    out.push_back(method);
  }
  return out;
}

// The live object that a handle parameter takes by default (a key of the
// script's map `L`), or "" for a parameter that is not a handle.
std::string handle_kind(const Method& m, const std::string& param) {
  if (param == "set") return "set";
  if (param == "path") return "path";
  if (param == "geometry") return "geometry";
  if (param == "material") return "material";
  if (param == "image") return "image";
  if (param == "atlas") return "atlas";
  if (param == "context") return "context";
  if (param == "index_buffer") return "ib";
  if (param == "text" && m.cls != "Draw") return "text";
  if (param == "buffer" && m.cls != "InputBuffer") return m.name.find("index") != std::string::npos ? "ib" : "vb";
  return "";
}

// A plain value for a parameter that is not a handle.
std::string plain_value(const std::string& p) {
  static const std::map<std::string, std::string> values = {
      {"color", "[1, 1, 1, 1]"},       {"floats", "Floats.new(16)"},   {"bytes", "Bytes.new(16)"},
      {"projection", "L[\"proj\"]"},   {"camera", "L[\"proj\"]"},      {"viewport", "[0, 0, 1, 1]"},
      {"uv", "[0, 0, 1, 1]"},          {"radii", "[1, 1, 1, 1]"},      {"rect", "[0, 0, 1, 1]"},
      {"frame", "[0, 0, 1, 1]"},       {"points", "[[0, 0], [4, 4]]"}, {"corners", "[]"},
      {"list", "[]"},                  {"include", "[]"},              {"exclude", "[]"},
      {"bindings", "[]"},              {"values", "[1]"},              {"desc", "[]"},
      {"style", "[1, 1, 1, 1, 1]"},    {"closed", "false"},            {"rotated", "false"},
      {"hidden", "false"},             {"centre", "[0, 0, 0]"},        {"half_size", "1"},
      {"name", "\"vexa: none\""},      {"layer", "\"stale layer\""},   {"label", "\"stale\""},
      {"target", "\"screen\""},        {"string", "\"text\""},         {"text", "\"text\""},
      {"font", "L[\"font\"]"},         {"entity", "0"},                {"compute", "\"none\""},
      {"block", "0"},                  {"field", "\"none\""},          {"library", "\"none\""},
      {"function", "\"none\""},        {"type", "\"none\""},           {"input", "\"none\""},
      {"basis", "\"vexa: material_basis/solid\""},
  };
  const auto it = values.find(p);
  return it == values.end() ? "1" : it->second;
}

// One closure per (method, handle parameter): the parameter takes the
// closure's argument, every other handle parameter a live object.
std::string sweep_calls(const std::vector<Method>& methods, int& count) {
  std::string out = "var calls = [\n";
  for (const Method& m : methods) {
    for (size_t i = 0; i < m.params.size(); ++i) {
      if (handle_kind(m, m.params[i]).empty()) continue;
      std::string args;
      for (size_t j = 0; j < m.params.size(); ++j) {
        if (j) args += ", ";
        const std::string kind = handle_kind(m, m.params[j]);
        args += j == i ? "d" : kind.empty() ? plain_value(m.params[j]) : "L[\"" + kind + "\"]";
      }
      out += "  Fn.new {|d| " + m.cls + "." + m.name + "(" + args + ") },\n";
      ++count;
    }
  }
  return out + "]\n";
}

// Objects of every kind, drawn: a target image named as a resource, a path
// clearing and drawing into it, a set with a plain and an indexed geometry
// (vertex buffers, an index buffer, a material sampling a texture), a text,
// an atlas and a draw context with shapes, text and an image quad.
const char* kMake = R"WREN(
import "vexa: render" for Render, Geometry, Material, Image, Atlas
import "vexa: draw" for Draw, DrawStyle
import "vexa: bytes" for Floats, Bytes

class Make {
  static buffer(values) {
    var floats = Floats.new(values.count)
    floats.set(values)
    return Render.create_vertex_buffer(floats, values.count * 4)
  }
  static objects(name, font) {
    var o = {"font": font}
    o["proj"] = Floats.new(16)
    o["proj"].ortho(-2, 2, 2, -2, -1, 1)
    o["image"] = Image.create([name, 3, 14, 16, 16, 1, 1, 1, 1, 0])
    Render.define_resource(name, o["image"])
    o["texture"] = Image.create([name + " texture", 3, 14, 4, 4, 1, 1, 1, 1, 0])
    o["path"] = Render.create_path()
    Render.path_add_render_layer(o["path"], name, ["default"], [], Render.render_layer(name, Render.sort_by_state, 0, "",
        Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])))
    o["material"] = Material.create("vexa: material_basis/image")
    Material.set_input(o["material"], "image.image", [o["texture"]])
    o["vb"] = buffer([-1, -1, 0, 1, 1, -1, 0, 1, 0, 1, 0, 1])
    var others = [buffer([1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]), buffer([0, 0, 1, 0, 0, 1]),
                  buffer([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])]
    var indices = Bytes.new(6)
    for (i in 0...3) indices.set(i * 2, i)
    o["ib"] = Render.create_index_buffer(indices, 6)
    o["geometry"] = Geometry.create(Geometry.triangles, o["material"], 3)
    // The null device keeps no buffers: its handles are 0.
    o["indexed"] = o["ib"] == 0 ? Geometry.create(Geometry.triangles, o["material"], 3) :
        Geometry.create(Geometry.triangles, o["material"], 3, 1, o["ib"])
    for (g in [o["geometry"], o["indexed"]]) {
      if (o["vb"] != 0) Geometry.set_vertex_buffer(g, 0, o["vb"])
      for (slot in 1..3) if (others[slot - 1] != 0) Geometry.set_vertex_buffer(g, slot, others[slot - 1])
      Geometry.set_aabb(g, 0, 0, 0, 1, 1, 0)
    }
    o["set"] = Render.create_set()
    Render.set_add(o["set"], o["geometry"])
    Render.set_add(o["set"], o["indexed"])
    o["text"] = Render.create_text(Material.create("vexa: material_basis/font"), 16, font, [1, 1, 1, 1], o["set"])
    Render.text_set_text_buffer(o["text"], "abc 123")
    Render.text_commit(o["text"])
    o["atlas"] = Atlas.create([64, 64], o["material"])
    o["context"] = Draw.create(o["set"])
    return o
  }
  static draw(o) {
    var c = o["context"]
    Draw.quad(c, 0, 0, 0, 1, 1, 0, [1, 0, 0, 1])
    Draw.rect(c, 0, 0, 0, 1, 1, 0, DrawStyle.new([1, 1, 1, 1], 0.1))
    Draw.text(c, -1, -1, 0, 2, 1, "abc", 12, o["font"], [1, 1, 1, 1], 0, 0)
    Draw.image(c, 0, 0, 0, 1, 1, 0, [1, 1, 1, 1], [0, 0, 1, 1], o["material"])
    Draw.commit(c)
    Render.submit(o["set"], o["path"], o["name"], [0, 0, 1, 1], o["proj"], o["proj"])
  }
  // An indexed geometry in the set whose index buffer is destroyed (by the
  // caller, after a drawn frame) while the set goes on drawing.
  static orphan_indexed(o) {
    var indices = Bytes.new(6)
    for (i in 0...3) indices.set(i * 2, i)
    var ib = Render.create_index_buffer(indices, 6)
    o["orphan_ib"] = ib
    if (ib == 0) return
    var g = Geometry.create(Geometry.triangles, o["material"], 3, 1, ib)
    Geometry.set_vertex_buffer(g, 0, o["vb"])
    Render.set_add(o["set"], g)
  }
  static destroy(o) {
    Draw.destroy(o["context"])
    Atlas.destroy(o["atlas"])
    Render.destroy_text(o["text"])
    Image.destroy(o["image"])
    Image.destroy(o["texture"])
    if (o["ib"] != 0) Render.destroy_index_buffer(o["ib"])
    if (o["vb"] != 0) Render.destroy_vertex_buffer(o["vb"])
    Geometry.destroy(o["geometry"])
    Geometry.destroy(o["indexed"])
    Material.destroy(o["material"])
    Render.destroy_set(o["set"])
    Render.destroy_path(o["path"])
  }
}
)WREN";

class StaleHandles : public RenderGLHostTest, public testing::WithParamInterface<bool> {};

TEST_P(StaleHandles, EveryRenderAndDrawMethodRunsCleanWithDestroyedHandles) {
  start(GetParam());
  if (HasFatalFailure()) return;
  vexa::input::init();
  vexa::shapes::init();
  vexa::render::draw::init();
  game_services_ = true;
  load_sample_font();
  if (HasFatalFailure()) return;
  const uint32_t font = vexa::assets::get_handle(vexa::render::kTypeFont, vexa::id32("sample/font"));

  std::vector<Method> methods =
      foreign_methods(read_text(std::string(VEXA_SOURCE_DIR) + "/runtime/script/api/render.wren"));
  for (const Method& m : foreign_methods(read_text(std::string(VEXA_SOURCE_DIR) + "/runtime/script/api/draw.wren")))
    methods.push_back(m);
  ASSERT_GT(methods.size(), 150u);
  int count = 0;
  const std::string calls = sweep_calls(methods, count);
  ASSERT_GT(count, 100);

  run_ok(kMake, "make");
  // Frame 1 draws the doomed objects; frame 2 is recorded, then they are
  // destroyed before its replay.
  run_ok("import \"make\" for Make\nvar D = Make.objects(\"doomed\", " + std::to_string(font) +
             ")\nD[\"name\"] = \"doomed\"\nvar L = Make.objects(\"live\", " + std::to_string(font) +
             ")\nL[\"name\"] = \"live\"\nMake.orphan_indexed(L)\nMake.draw(D)\nMake.draw(L)\n",
         "objects");
  vexa::render::frame_submit(render_);
  run_ok("import \"make\" for Make\nimport \"vexa: render\" for Render\nimport \"objects\" for D, L\nMake.draw(D)\nMake.draw(L)\nMake.destroy(D)\n"
         "if (L[\"orphan_ib\"] != 0) Render.destroy_index_buffer(L[\"orphan_ib\"])\n",
         "doom");
  vexa::render::frame_submit(render_);

  // The sweep: every closure with every destroyed handle, the live objects
  // drawn again after each.
  const std::string sweep = std::string(
                                "import \"vexa: render\" for Render, Geometry, Material, Image, Atlas, "
                                "InputBuffer, MaterialInputBlock\n"
                                "import \"vexa: draw\" for Draw, DrawStyle\n"
                                "import \"vexa: bytes\" for Floats, Bytes\n"
                                "import \"make\" for Make\n"
                                "import \"objects\" for D, L\n") +
                            calls +
                            "var dead = [D[\"set\"], D[\"path\"], D[\"geometry\"], D[\"indexed\"], D[\"vb\"], "
                            "D[\"ib\"], D[\"material\"], D[\"image\"], D[\"texture\"], D[\"text\"], D[\"atlas\"], "
                            "D[\"context\"]]\n"
                            "var aborted = 0\n"
                            "var answered = 0\n"
                            "for (call in calls) {\n"
                            "  for (d in dead) {\n"
                            "    var f = Fiber.new { call.call(d) }\n"
                            "    f.try()\n"
                            "    if (f.error == null) answered = answered + 1 else aborted = aborted + 1\n"
                            "  }\n"
                            "  Make.draw(L)\n"
                            "}\n"
                            "Sys.print(\"swept %(calls.count) calls: %(aborted) aborted, %(answered) answered\")\n";
  const std::string out = run_ok(sweep, "sweep");
  EXPECT_NE(out.find("swept " + std::to_string(count) + " calls"), std::string::npos) << out;

  // The engine goes on: frames replay what the sweep recorded, and the live
  // objects still draw.
  for (int f = 0; f < 3; ++f) {
    vexa::render::frame_submit(render_);
    run_ok("import \"make\" for Make\nimport \"objects\" for L\nMake.draw(L)\n", ("frame" + std::to_string(f)).c_str());
  }
  vexa::render::frame_submit(render_);
  const std::string alive = run_ok(R"WREN(
import "vexa: render" for Render, Geometry, Material, Image
import "objects" for L
Sys.print([Render.valid_set(L["set"]), Geometry.valid(L["geometry"]), Material.valid(L["material"]),
           Image.valid(L["image"]), Render.valid_text(L["text"])])
)WREN",
                                   "alive");
  EXPECT_NE(alive.find("[true, true, true, true, true]"), std::string::npos) << alive;
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
}

INSTANTIATE_TEST_SUITE_P(Devices, StaleHandles, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Null"; });

}  // namespace
}  // namespace render_gl_script_test

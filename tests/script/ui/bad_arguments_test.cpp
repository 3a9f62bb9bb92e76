// Every foreign method of the UI control modules and of the world's `UI`
// class, called with arguments of every wrong kind (null, other kinds,
// other tags, destroyed and foreign controls, NaN, 1e300, huge Lists), and
// with a live UI or control of its own kind and of another kind first and
// wrong ones after: each call returns or aborts its fiber, the engine keeps
// running (frames dispatch what the calls queued) and the live objects stay
// intact.
#include <fstream>
#include <regex>

#include "script/ui/ui_host.h"

namespace ui_script_test {
namespace {

struct Method {
  std::string klass, name;
  int arity;
};

std::vector<Method> declared_methods() {
  std::vector<Method> methods;
  std::vector<std::string> files = {"world.wren"};
  for (const char* kind : {"button", "scroll", "list", "slider", "panel", "window", "check", "image", "progress",
                           "text", "label", "control"})
    files.push_back(std::string("ui/") + kind + ".wren");
  for (const std::string& file : files) {
    std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/runtime/script/api/" + file);
    std::string line, klass;
    const std::regex class_line("^class (\\w+)");
    const std::regex foreign_line("foreign static (\\w+)\\(([^)]*)\\)");
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, class_line)) klass = m[1];
      if (!std::regex_search(line, m, foreign_line)) continue;
      // Of world.wren only the UI class.
      if (file == "world.wren" && klass != "UI") continue;
      const std::string params = m[2];
      const int arity = params.empty() ? 0 : (int)std::count(params.begin(), params.end(), ',') + 1;
      methods.push_back({klass, m[1], arity});
    }
  }
  return methods;
}

class UIBadArguments : public UIHostTest {
 protected:
  void SetUp() override {
    UIHostTest::SetUp();
    make_menu();
  }
};

TEST_F(UIBadArguments, NeverCrashOrCorrupt) {
  const std::vector<Method> methods = declared_methods();
  ASSERT_EQ(methods.size(), 267u);  // 214 of the twelve control classes, 53 of UI
  module("bad_setup", std::string(kUIImports) + kMenu + R"W(
var button = UIButton.create(menu)
UIButton.set_text(button, "keep")
var panel = UIPanel.create(menu)
var window = UIWindow.create(menu)
var check = UICheck.create(menu)
var picture = UIImage.create(menu)
var progress = UIProgress.create(menu)
var scroll = UIScroll.create(menu)
var list = UIList.create(menu)
var slider = UISlider.create(menu)
var entry = UIText.create(menu)
var label = UILabel.create(menu)
UILabel.set_text(label, "keep")
var plain = Control.create(menu)
Control.child_add(panel, plain, false)
var image = Image.create(["i", 3, 14, 2, 2, 1, 1, 1, 1, 0])
var gone = Control.create(menu)
Control.destroy(gone)
var other = World.create("other")
var other_camera = Entity.create(other, "cam")
Camera.create(other_camera)
var other_menu = Entity.create(other, "other_menu")
UI.create(other_menu, 0, 0, 50, 50, 0, other_camera)
var stranger = UIButton.create(other_menu)
var events = 0
UI.listen(Fn.new {|ui, control, type, id, data| events = events + 1 })
var huge = List.filled(100000, 1e300)
var nested = List.filled(1000, [button, 1e300, 0 / 0])
var bad = [null, "x", "", -1, -4294967296, 1e300, -1e300, 0.5, 0 / 0, [], [[]], [1, 2, 3], huge, nested, {}, true,
           Floats.new(0), Fn.new {}, gone, stranger, camera, image, 22 * 4294967296, 22 * 4294967296 + 99999,
           10 * 4294967296 + 1, 9 * 4294967296 + 1, 255 * 4294967296 + 1]
var kinds = {
  "UIButton": [button, panel], "UIPanel": [panel, button], "UIWindow": [window, check], "UICheck": [check, window],
  "UIImage": [picture, button], "UIProgress": [progress, slider], "UIScroll": [scroll, list], "UIList": [list, scroll],
  "UISlider": [slider, progress], "UIText": [entry, label], "UILabel": [label, entry], "Control": [plain, button],
  "UI": [menu, button, world]
}
)W");
  std::string source = R"W(
import "bad_setup" for button, panel, window, check, picture, progress, scroll, list, slider, entry, label, plain, bad, kinds
var calls = 0
var failed = 0
var call = Fn.new {|f|
  var fiber = Fiber.new(f)
  fiber.try()
  calls = calls + 1
  if (fiber.error != null) failed = failed + 1
}
)W";
  for (const Method& m : methods) {
    // Keep the objects above: the destroy and clear methods are left out.
    if (m.name.rfind("destroy", 0) == 0 || m.name == "clear") continue;
    std::string bad_args, live_args;
    for (int i = 0; i < m.arity; ++i) {
      bad_args += std::string(i ? ", " : "") + "b";
      live_args += std::string(i ? ", " : "") + (i == 0 ? "h" : "b");
    }
    const std::string target = m.klass + "." + m.name;
    source += "for (b in bad) call.call(Fn.new { " + target + "(" + bad_args + ") })\n";
    if (m.arity > 0)
      source += "for (h in kinds[\"" + m.klass + "\"]) for (b in bad) call.call(Fn.new { " + target + "(" + live_args +
                ") })\n";
  }
  source += R"W(
Sys.print([calls > 20000, failed > calls / 2])
Sys.print([UI.has(menu), [button, panel, window, check, picture, progress, scroll, list, slider, entry, label, plain].all {|c| Control.valid(c) }])
// set_type gave every control the last String given ("") as its kind id; given
// their own back, the kinds read their records again. The texts are the last
// Strings given (""), the tree as made.
var renamed = Control.get_type(button) == IO.hash_32("")
Control.set_type(button, "vexa: ui/button")
Control.set_type(label, "vexa: ui/label")
Sys.print([UIButton.get_text(button), UILabel.get_text(label), renamed, Control.get_parent(plain) == panel,
           Control.get_ui(button) == menu])
)W";
  const std::string out = ui_script(source);
  EXPECT_NE(out.find("[true, true]\n[true, true]\n[, , true, true, true]\n"), std::string::npos)
      << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  // The engine runs on: frames lay out, draw and dispatch what was queued.
  for (int i = 0; i < 3; ++i) {
    frame();
    ui_script("World.render_ui_(world)\n");
  }
  EXPECT_EQ(ui_script("import \"bad_setup\" for button, events\n"
                      "Sys.print([Control.valid(button), events > 0, UI.get_control_count(menu) > 10])\n"),
            "[true, true, true]\n");
}

}  // namespace
}  // namespace ui_script_test

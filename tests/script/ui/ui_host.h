#pragma once
// The world script host with a UI ready for the UI script modules: a world
// "menu" with a camera and an entity `menu` carrying a 400 x 300 canvas,
// and every UI class imported. `ui_script` runs a source after that set-up.
#include "script/world/world_host.h"

namespace ui_script_test {

class UIHostTest : public world_script_test::WorldHostTest {
 protected:
  static constexpr const char* kUIImports =
      "import \"vexa: world\" for UI\n"
      "import \"vexa/io\" for IO\n"
      "import \"vexa: ui/control\" for Control\n"
      "import \"vexa: ui/button\" for UIButton\n"
      "import \"vexa: ui/panel\" for UIPanel\n"
      "import \"vexa: ui/window\" for UIWindow\n"
      "import \"vexa: ui/check\" for UICheck\n"
      "import \"vexa: ui/image\" for UIImage\n"
      "import \"vexa: ui/progress\" for UIProgress\n"
      "import \"vexa: ui/scroll\" for UIScroll\n"
      "import \"vexa: ui/list\" for UIList\n"
      "import \"vexa: ui/slider\" for UISlider\n"
      "import \"vexa: ui/text\" for UIText\n"
      "import \"vexa: ui/label\" for UILabel\n";

  // The shared set-up, as a module the sources import.
  void make_menu() {
    module("menu_setup", std::string(kUIImports) + R"W(
var world = World.create("menu")
var camera = Entity.create(world, "camera")
Camera.create(camera)
var menu = Entity.create(world, "menu")
UI.create(menu, 0, 0, 400, 300, 0, camera)
)W");
  }

  static constexpr const char* kMenu = "import \"menu_setup\" for world, camera, menu\n";

  std::string ui_script(const std::string& source) {
    return world_script(std::string(kUIImports) + kMenu + source);
  }
  std::string ui_fails(const std::string& setup, const std::string& statement) {
    return world_fails(std::string(kUIImports) + kMenu + setup, statement);
  }
};

}  // namespace ui_script_test

#pragma once
// Set-up shared by the world UI tests: the world fixture (universe, renderer
// on the recording backend) with the input state, and a UI on an entity of a
// fresh world. Events reach the tests through a listener that records them.

#include <string>
#include <vector>

#include "input/vexa.input.h"
#include "tests/world/world_fixture.h"
#include "vexa.localization.h"
#include "vexa.settings.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.internal.h"

namespace ui_test {

using namespace vexa::world;
using vexa::hash32;
using vexa::ID32;

// One delivered event, with the fields the tests compare.
struct Seen {
  ID32 type;
  u32 control;
  UIEventId id;
  ID32 phase;  // drag events only
  UIEvent event;
};

class UITest : public world_test::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    vexa::input::init();
    world_ = create_world(hash32("ui world"));
    entity_ = create_entity(world_);
    const f32 pos[3] = {0, 0, 0}, size[2] = {400, 300};
    ASSERT_NE(create_ui(entity_, pos, size, 0), 0u);
  }
  void TearDown() override {
    vexa::input::destroy();
    vexa::loc::set_language(0);
    WorldTest::TearDown();
  }

  UIData& ui() { return *ui_get(entity_); }
  u32 root() { return ui().root; }

  // A control at (x, y, w, h) in canvas space, top-level unless a parent is given.
  u32 control(f32 x, f32 y, f32 w, f32 h, u32 parent = 0, bool input = true) {
    const u32 c = ui_create_control(entity_);
    if (parent) control_child_add(parent, c, false);
    const f32 r[4] = {x, y, w, h};
    control_set_bounds_abs(c, r);
    control_set_allow_input(c, input);
    return c;
  }

  // Records every delivered event.
  void listen() {
    ui_listen([this](u32, const UIEvent& e) {
      seen_.push_back(Seen{e.type, e.control, e.id, e.type == ui_event::drag ? e.payload.drag.phase : 0, e});
    });
  }
  // Names of the seen events as "type@control" (drag events by their phase).
  std::vector<std::string> seen_names() {
    std::vector<std::string> out;
    for (const Seen& s : seen_) out.push_back(name_of(s.type == ui_event::drag ? s.phase : s.type) + "@" + label(s.control));
    return out;
  }
  // Labels given to control handles, for readable expectations.
  std::string label(u32 c) {
    for (const auto& [name, h] : labels_)
      if (h == c) return name;
    return std::to_string(c);
  }
  static std::string name_of(ID32 t) {
    static const char* names[] = {"press", "release", "move", "key", "text", "scroll", "enter", "exit", "focus",
                                  "unfocus", "capture", "uncapture", "change", "commit", "destroy", "language",
                                  "drag.start", "drag.move", "drag.end", "drag.drop", "bounds", "custom"};
    for (const char* n : names)
      if (hash32(n) == t) return n;
    return "?";
  }

  // Runs the UI input pass of the world over the frame's input events, then
  // the dispatcher, then the frame reset of the input state.
  void input_frame() {
    world_tick_ui(world_);
    ui_dispatch_events();
    vexa::input::reset_frame();
  }

  World world_ = 0;
  u32 entity_ = 0;
  std::vector<Seen> seen_;
  std::vector<std::pair<std::string, u32>> labels_;
};

}  // namespace ui_test

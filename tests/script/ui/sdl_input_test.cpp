// Synthetic input through the whole road: SDL events pushed into SDL's
// queue (offscreen video) are pumped by the frame loop into the engine's
// input, `World.tick` hands the frame's input to a UI, and the world UI's
// once-a-frame dispatch delivers the controls' events to the script
// listener: a button clicked (move, press, release), a check toggled and
// its wheel turned (change with its state, scroll), a slider dragged
// (change with its values) and a text entry typed into and committed with
// Enter (text, key, change, commit with its text); the same entry's copy,
// cut and paste with Ctrl+C, Ctrl+X and Ctrl+V through the platform's
// clipboard (SDL keeps a clipboard of its own under the offscreen driver).
#include <SDL2/SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "script/ui/ui_host.h"
#include "vexa.runtime.loop.h"

namespace ui_script_test {
namespace {

namespace sdl = vexa::runtime::sdl;

using Step = std::function<void()>;

class SDLInput : public UIHostTest {
 protected:
  void before_init() override {
    vexa::input::init();
    vexa::runtime::time_init();
    vexa::settings::set_number(vexa::id32("engine.runtime.window.background_sleep"), 0);
    // A real (offscreen) window: without video SDL has no event queue.
    vexa::settings::set_string(vexa::id32("engine.render.device"), "opengl");
  }
  void SetUp() override {
    UIHostTest::SetUp();
    sdl::init();
    sdl::create_backend(sdl::window_config_from_settings());
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    // The canvas maps window pixels one to one (no camera projection).
    module("form", std::string(kUIImports) + R"W(
var world = World.create("form")
var camera = Entity.create(world, "camera")
Camera.create(camera)
var form = Entity.create(world, "form")
UI.create(form, 0, 0, 400, 300, 0, camera)
UI.set_camera(form, 0)
var button = UIButton.create(form)
Control.set_bounds(button, 10, 10, 96, 32)
var check = UICheck.create(form)
Control.set_bounds(check, 10, 60, 16, 16)
var slider = UISlider.create(form)
Control.set_bounds(slider, 10, 100, 128, 10)
UISlider.set_value(slider, 0)
var entry = UIText.create(form)
Control.set_bounds(entry, 10, 130, 200, 30)
UI.commit_now(form)
var Names = {button: "button", check: "check", slider: "slider", entry: "entry"}
var Kept = {}
for (t in ["press", "release", "change", "commit", "key", "text", "move", "scroll"]) Kept[IO.hash_32(t)] = t
var Seen = []
UI.listen(Fn.new {|ui, control, type, id, data|
  if (ui == form && Kept[type] != null && Names[control] != null) Seen.add("%(Kept[type]):%(Names[control]):%(data)")
})
class Form {
  static take() {
    var out = Seen.join(" ")
    Seen.clear()
    return out
  }
}
)W");
    // Events queued while the form was made (the slider's first value).
    frame();
    form_script("import \"form\" for Form\nForm.take()\n");
  }
  void TearDown() override {
    sdl::shutdown();
    vexa::input::destroy();
    UIHostTest::TearDown();
  }

  // Step i runs in section `sim` of frame i, after the frame's input was
  // pumped: the world ticks (its UI takes the input) and the step pushes
  // the next frame's events. The dispatch in section `visual` delivers.
  void run_frames(std::vector<Step> steps) {
    size_t next = 0;
    const uint32_t tick = vexa::runtime::tick_add_on(
        vexa::runtime::section::sim,
        [&](double) {
          form_script("import \"form\" for world\nWorld.tick(world, 1 / 60)\n");
          if (next < steps.size()) steps[next++]();
          if (next >= steps.size()) sdl::stop();
        },
        100.0f);
    sdl::run_loop();
    vexa::runtime::tick_remove(tick);
    EXPECT_EQ(next, steps.size());
  }

  std::string form_script(const std::string& source) { return world_script(std::string(kUIImports) + source); }

  std::string take() {
    std::string out = form_script("import \"form\" for Form\nSys.print(Form.take())\n");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static void move(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x, e.motion.y = y, e.motion.xrel = 1, e.motion.yrel = 1;
    push(e);
  }
  static void button(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    push(e);
  }
  static void click(int x, int y) {
    move(x, y);
    button(SDL_MOUSEBUTTONDOWN, x, y);
    button(SDL_MOUSEBUTTONUP, x, y);
  }
  static void key(Uint32 type, SDL_Keycode sym, SDL_Scancode scan, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scan;
    e.key.keysym.mod = mod;
    push(e);
  }
  // A key pressed and released with the modifiers held.
  static void stroke(SDL_Keycode sym, SDL_Scancode scan, Uint16 mod = KMOD_NONE) {
    key(SDL_KEYDOWN, sym, scan, mod);
    key(SDL_KEYUP, sym, scan, mod);
  }
  // The platform's clipboard text, as another program would read it.
  static std::string clipboard() {
    if (!SDL_HasClipboardText()) return "";
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }
  static void text(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof(e.text.text), "%s", t);
    push(e);
  }

  std::vector<std::string> seen;
};

TEST_F(SDLInput, ButtonCheckSliderAndTextEntryReachTheListener) {
  // Events pushed in one step are pumped at the start of the next frame,
  // where the world's tick and the dispatch deliver them: the step after
  // that reads them.
  const Step wait = [] {};
  run_frames({
      [&] { click(58, 26); },
      wait,
      [&] {
        seen.push_back(take());
        click(18, 68);
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = 2;
        e.wheel.preciseY = 2.0f;
        push(e);
      },
      wait,
      [&] {
        seen.push_back(take());
        // A drag along the slider: pressed at its left, moved right, released.
        move(12, 105);
        button(SDL_MOUSEBUTTONDOWN, 12, 105);
        move(74, 105);
        move(137, 105);
        button(SDL_MOUSEBUTTONUP, 137, 105);
      },
      wait,
      [&] {
        seen.push_back(take());
        click(50, 145);  // focuses the entry
      },
      wait,
      [&] {
        seen.push_back(take());
        text("hi");
      },
      wait,
      [&] {
        key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN);
        key(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN);
      },
      wait,
      [&] { seen.push_back(take()); },
  });
  ASSERT_EQ(seen.size(), 5u);
  // A move carries x, y, dx, dy; a press or release x, y and the button; a
  // wheel turn x, y (the platform's y negated); a check's change its state.
  EXPECT_EQ(seen[0], "move:button:[58, 26, 1, 1] press:button:[58, 26, 1] release:button:[58, 26, 1]");
  EXPECT_EQ(seen[1],
            "move:check:[18, 68, 1, 1] press:check:[18, 68, 1] release:check:[18, 68, 1] scroll:check:[0, -2] "
            "change:check:[true, null]");
  // The slider's values follow the pointer and end at its maximum.
  EXPECT_NE(seen[2].find("press:slider:[12, 105, 1]"), std::string::npos) << seen[2];
  EXPECT_NE(seen[2].find("change:slider:[1, null]"), std::string::npos) << seen[2];
  EXPECT_EQ(form_script("import \"form\" for slider\nSys.print(UISlider.get_value(slider))\n"), "1\n");
  EXPECT_NE(seen[3].find("press:entry:[50, 145, 1]"), std::string::npos) << seen[3];
  // The text event carries the text, start, length and kind 2 (entered);
  // a key event the key code, scancode, modifiers, down and repeat.
  EXPECT_NE(seen[4].find("text:entry:[hi, 0, 0, 2]"), std::string::npos) << seen[4];
  EXPECT_NE(seen[4].find("key:entry:[13, 40, 0, true, 0]"), std::string::npos) << seen[4];
  EXPECT_NE(seen[4].find("key:entry:[13, 40, 0, false, 0]"), std::string::npos) << seen[4];
  EXPECT_NE(seen[4].find("change:entry:[hi"), std::string::npos) << seen[4];
  EXPECT_NE(seen[4].find("commit:entry:[hi"), std::string::npos) << seen[4];
  EXPECT_EQ(form_script("import \"form\" for entry\nSys.print(UIText.get_text(entry))\n"), "hi\n");
}

TEST_F(SDLInput, CopyCutAndPasteGoThroughThePlatformClipboard) {
  // "héllo wörld": 11 code points, 13 bytes.
  form_script("import \"form\" for entry\nUIText.set_text(entry, \"h\xc3\xa9llo w\xc3\xb6rld\")\n");
  ASSERT_EQ(SDL_SetClipboardText("before"), 0) << SDL_GetError();
  const Step wait = [] {};
  std::string copied, cut, after_cut, kept;
  run_frames({
      [&] { click(50, 145); },  // focuses the entry: the caret goes to the end
      wait,
      [&] {
        take();
        // Shift+Left five times selects "wörld"; Ctrl+C copies it.
        for (int i = 0; i < 5; ++i) stroke(SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LSHIFT);
        stroke(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
      },
      wait,
      [&] {
        copied = clipboard();
        seen.push_back(take());
        // Ctrl+X of the same selection puts it on the clipboard again.
        ASSERT_EQ(SDL_SetClipboardText("other"), 0);
        stroke(SDLK_x, SDL_SCANCODE_X, KMOD_LCTRL);
      },
      wait,
      [&] {
        cut = clipboard();
        after_cut = form_script("import \"form\" for entry\nSys.print(UIText.get_text(entry))\n");
        seen.push_back(take());
        // Home, then Ctrl+V inserts the clipboard's text at the caret.
        stroke(SDLK_HOME, SDL_SCANCODE_HOME);
        stroke(SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
      },
      wait,
      [&] {
        seen.push_back(take());
        // Shift+End selects "héllo " after the pasted text; Ctrl+V of a
        // two-letter text replaces it, and the next letter typed follows it.
        ASSERT_EQ(SDL_SetClipboardText("\xe2\x82\xac\xc3\xbc"), 0);  // "€ü"
        stroke(SDLK_END, SDL_SCANCODE_END, KMOD_LSHIFT);
        stroke(SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
        text("!");
      },
      wait,
      [&] {
        seen.push_back(take());
        // Ctrl+C without a selection leaves the clipboard alone.
        ASSERT_EQ(SDL_SetClipboardText("kept"), 0);
        stroke(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
      },
      wait,
      [&] {
        kept = clipboard();
        // Ctrl+V of an empty clipboard does nothing; Return commits.
        ASSERT_EQ(SDL_SetClipboardText(""), 0);
        stroke(SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
        stroke(SDLK_RETURN, SDL_SCANCODE_RETURN);
      },
      wait,
      [&] { seen.push_back(take()); },
  });
  ASSERT_EQ(seen.size(), 5u);
  auto has = [](const std::string& all, const std::string& part) {
    return all.find(part) != std::string::npos;
  };
  EXPECT_EQ(copied, "w\xc3\xb6rld");
  // Copying changes nothing in the entry.
  EXPECT_FALSE(has(seen[0], "change:entry")) << seen[0];
  EXPECT_EQ(cut, "w\xc3\xb6rld");
  EXPECT_EQ(after_cut, "h\xc3\xa9llo \n");
  // The cut is an edit like any other: "change" with the new and the old text.
  EXPECT_TRUE(has(seen[1], "change:entry:[h\xc3\xa9llo , h\xc3\xa9llo w\xc3\xb6rld]")) << seen[1];
  EXPECT_TRUE(has(seen[2], "change:entry:[w\xc3\xb6rldh\xc3\xa9llo , h\xc3\xa9llo ]")) << seen[2];
  EXPECT_TRUE(has(seen[3], "change:entry:[w\xc3\xb6rld\xe2\x82\xac\xc3\xbc, w\xc3\xb6rldh\xc3\xa9llo ]"))
      << seen[3];
  EXPECT_TRUE(has(seen[3], "change:entry:[w\xc3\xb6rld\xe2\x82\xac\xc3\xbc!, ")) << seen[3];
  EXPECT_EQ(kept, "kept");
  EXPECT_FALSE(has(seen[4], "change:entry")) << seen[4];
  EXPECT_TRUE(has(seen[4], "commit:entry:[w\xc3\xb6rld\xe2\x82\xac\xc3\xbc!, h\xc3\xa9llo w\xc3\xb6rld]")) << seen[4];
  EXPECT_EQ(form_script("import \"form\" for entry\nSys.print(UIText.get_text(entry))\n"),
            "w\xc3\xb6rld\xe2\x82\xac\xc3\xbc!\n");
}

}  // namespace
}  // namespace ui_script_test

// The `Input` class of "vexa: input" over real frames: SDL events pushed with
// SDL_PushEvent go through the platform pump, the input state and the module's
// event list into the class, whose queries a game reads in its frame.
#include <SDL2/SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "script/host/host_fixture.h"
#include "script/vexa.script.input.h"
#include "vexa.runtime.loop.h"

namespace sdl = vexa::runtime::sdl;

namespace {

using Step = std::function<void()>;

// Drives real frames and collects what scripts print. An event pushed in step i is queried in step
// i+1, because the steps run after their own frame's input has already been delivered.
class InputClassTest : public HostTest {
 protected:
  void before_init() override {
    // These settings must be in place before SetUp builds the window, since the backend's
    // configuration is read from settings there.
    vexa::input::init();
    vexa::runtime::time_init();
    vexa::settings::set_number(vexa::id32("engine.runtime.window.background_sleep"), 0);
    // A real (offscreen) window: without video SDL has no event queue.
    vexa::settings::set_string(vexa::id32("engine.render.device"), "opengl");
  }
  void SetUp() override {
    HostTest::SetUp();
    sdl::init();
    sdl::create_backend(sdl::window_config_from_settings());
    // Empties the queue of whatever video start-up and window creation left in it. Otherwise those
    // events would arrive in the first frame beside the pushed ones and upset the exact event
    // counts and lists the tests compare.
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    fresh_ok("import \"vexa: input\" for Input, Key, Mouse, Pad, Axis, InputEvent\n");
    vexa::script::input::ready();
  }
  void TearDown() override {
    // The script side goes down first, then the platform, then the input state, and the host
    // fixture last.
    vexa::script::shutdown();
    sdl::shutdown();
    vexa::input::destroy();
    HostTest::TearDown();
  }

  // Step i runs in section `sim` of frame i, after the frame's input reached
  // the script and before the frame ends.
  void run_frames(std::vector<Step> steps) {
    // Counts the steps already started. The step that exhausts the list also asks the loop to stop
    // within the same call, so three steps take three calls of the callback, and an empty list
    // stops at the first.
    size_t next = 0;
    const uint32_t tick = vexa::runtime::tick_add_on(
        vexa::runtime::section::sim,
        [&](double) {
          if (next < steps.size()) steps[next++]();
          if (next >= steps.size()) sdl::stop();
        },
        100.0f);
    sdl::run_loop();
    // The callback holds references to the locals next and steps, so it has to be unregistered
    // before this function returns.
    vexa::runtime::tick_remove(tick);
    // Catches a loop that ended early, which would leave later steps unrun.
    EXPECT_EQ(next, steps.size());
  }

  // What the expression prints, evaluated inside the frame.
  // Runs `source` as a module of its own, so that each snippet may import.
  std::string fresh_ok(const std::string& source) {
    // The counter gives each snippet in a test a distinct module name: SetUp's import takes
    // snippet1, and the first eval gets snippet2.
    const std::string name = "snippet" + std::to_string(++snippets_);
    return run_ok(source, name.c_str());
  }
  int snippets_ = 0;

  std::string eval(const std::string& expression) {
    std::string out = fresh_ok("import \"vexa: input\" for Input, Key, Mouse, Pad, Axis, InputEvent\nSys.print(" +
                             expression + ")\n");
    // Drops just the one newline that ends the printed line, so "abc\n" compares as "abc".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // SDL_PushEvent copies the event and returns 1 on success, 0 if a filter dropped it and a
  // negative value on error. A failed ASSERT leaves only this function, so the calling step
  // carries on.
  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static void push_key(Uint32 type, SDL_Keycode sym, SDL_Scancode scan) {
    // Zeroing leaves the repeat field at 0, so the press does not look like keyboard auto-repeat.
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scan;
    push(e);
  }
  static void push_button(Uint32 type, Uint8 button, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    push(e);
  }

  // Filled by the steps and compared after the loop ends. Each test asserts the size first, so a
  // missing result fails there instead of indexing past the end.
  std::vector<std::string> seen;
};

TEST_F(InputClassTest, KeysAcrossFrames) {
  run_frames({
      [&] { push_key(SDL_KEYDOWN, SDLK_SPACE, SDL_SCANCODE_SPACE); },
      [&] {
        // Scancode 44 is SDL_SCANCODE_SPACE, so this asks about the same press by physical
        // position rather than by key code.
        seen.push_back(eval("[Input.key_down(Key.space), Input.key_pressed(Key.space), "
                            "Input.key_released(Key.space), Input.scan_pressed(44), Input.events.count]"));
      },
      [&] {
        // With no new event in this frame, the key stays down while the pressed edge is gone. The
        // release pushed below shows up only in the next step.
        seen.push_back(eval("[Input.key_down(Key.space), Input.key_pressed(Key.space), Input.events.count]"));
        push_key(SDL_KEYUP, SDLK_SPACE, SDL_SCANCODE_SPACE);
      },
      [&] {
        seen.push_back(eval("[Input.key_down(Key.space), Input.key_released(Key.space), "
                            "Input.events[0].kind == InputEvent.key_up, Input.events[0].key]"));
      },
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "[true, true, false, true, 1]");
  EXPECT_EQ(seen[1], "[true, false, 0]");
  EXPECT_EQ(seen[2], "[false, true, true, 32]");
}

TEST_F(InputClassTest, MouseWheelTextTouchAndGamepadDevices) {
  run_frames({
      [&] {
        // The push order matters: the later motion moves the pointer from 40, 50 to 42, 53, and
        // the list of kinds checked below follows this same sequence.
        push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 40, 50);
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = 42, e.motion.y = 53, e.motion.xrel = 2, e.motion.yrel = 3;
        push(e);
        // SDL_Event is a union, so it is cleared before changing type; otherwise the motion fields
        // would be read as parts of the wheel event.
        e = SDL_Event{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.x = 0;
        e.wheel.y = 2;
        e.wheel.preciseY = 2.0f;
        push(e);
        e = SDL_Event{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof(e.text.text), "%s", "ab");
        push(e);
        // Reuses the event with its type intact. Two separate text events in one frame must join
        // in order, "ab" and "c" giving "abc", while still counting as two entries in the event
        // list.
        std::snprintf(e.text.text, sizeof(e.text.text), "%s", "c");
        push(e);
        e = SDL_Event{};
        e.type = SDL_FINGERDOWN;
        // The finger id becomes the key in Input.touches. SDL gives touch positions as fractions
        // of the window, and 0.25 and 0.5 are exact in binary, so they print without rounding.
        e.tfinger.fingerId = 7;
        e.tfinger.x = 0.25f;
        e.tfinger.y = 0.5f;
        push(e);
      },
      [&] {
        seen.push_back(eval("[Input.mouse_down(Mouse.left), Input.mouse_pressed(Mouse.left), Input.mouse_x, "
                            "Input.mouse_y, Input.mouse_dx, Input.mouse_dy]"));
        seen.push_back(eval("Input.wheel"));
        seen.push_back(eval("Input.text"));
        seen.push_back(eval("Input.touches[7]"));
        seen.push_back(eval("Input.events.map {|e| e.kind }.toList"));
        push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 42, 53);
        SDL_Event e{};
        e.type = SDL_FINGERUP;
        e.tfinger.fingerId = 7;
        push(e);
      },
      [&] {
        // Wheel and text hold one frame's input and are empty again without any event, whereas the
        // touch entry goes away because its finger was lifted.
        seen.push_back(eval("[Input.mouse_down(Mouse.left), Input.mouse_released(Mouse.left), Input.wheel, "
                            "Input.text, Input.touches.count]"));
      },
  });
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], "[true, true, 42, 53, 2, 3]");
  EXPECT_EQ(seen[1], "[0, -2]");  // the platform's wheel y, negated
  EXPECT_EQ(seen[2], "abc");
  EXPECT_EQ(seen[3], "[0.25, 0.5]");
  EXPECT_EQ(seen[4], "[4, 6, 7, 3, 3, 8]");
  EXPECT_EQ(seen[5], "[false, true, [0, 0], , 0]");
}

TEST_F(InputClassTest, TheNodeChainReachesTheClass) {
  run_frames({
      [&] { seen.push_back(eval("Input.nodes.count")); },
      [&] {
        // Adds two nodes, whose effect is read one step later: the count is then 4, and "game" is
        // inactive while "ui" is in the chain.
        fresh_ok("import \"vexa: input\" for Input\nInput.node_back(\"ui\", 0, 0, 0, 1)\n"
               "Input.node_back(\"game\", 0, 1, 0, 0)\n");
      },
      [&] {
        seen.push_back(eval("Input.nodes.count"));
        seen.push_back(eval("Input.channels_active(\"game\")"));
        fresh_ok("import \"vexa: input\" for Input\nInput.node_remove(\"ui\")\n");
      },
      [&] {
        // Removing "ui" lowers the count from 4 to 3 and makes the channels of "game" active,
        // again seen one frame after the change.
        seen.push_back(eval("Input.nodes.count"));
        seen.push_back(eval("Input.channels_active(\"game\")"));
      },
  });
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "0");  // the first report comes at the end of the first frame
  EXPECT_EQ(seen[1], "4");
  EXPECT_EQ(seen[2], "false");
  EXPECT_EQ(seen[3], "3");
  EXPECT_EQ(seen[4], "true");
}

}  // namespace

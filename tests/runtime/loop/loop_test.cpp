// The frame loop driven with synthetic SDL events on a real offscreen window
// (or without a window for the "none" device). Each test scripts its frames: a
// tick in section `sim` runs one step per frame and stops the loop after the
// last one.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "io/vexa.random.h"
#include "render/vexa.render.backend.none.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.h"
#include "vexa.runtime.loop.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "vx/memory.h"
#include "tests/support/temp_folder.h"

namespace {

// The milliseconds the loop asked SDL to sleep, in order.
std::mutex g_delays_lock;
std::vector<Uint32> g_delays;

std::vector<Uint32> delays() {
  std::lock_guard<std::mutex> hold(g_delays_lock);
  return g_delays;
}
void forget_delays() {
  std::lock_guard<std::mutex> hold(g_delays_lock);
  g_delays.clear();
}

}  // namespace

// This program's SDL_Delay takes the place of SDL's own (the loop calls it by
// name): it notes what it was asked, then sleeps as long.
void SDL_Delay(Uint32 ms) {
  {
    std::lock_guard<std::mutex> hold(g_delays_lock);
    g_delays.push_back(ms);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace sdl = vexa::runtime::sdl;
namespace settings = vexa::settings;
namespace in = vexa::input;

namespace {

struct LogEnvironment : ::testing::Environment {
  void SetUp() override {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    // The log file goes into the working folder: here a folder of the
    // program's own (not the build folder that the other test programs run
    // in), gone again once the file is open, so that nothing is left behind
    // by a death test's child either, which ends without tearing down.
    {
      vexa::test::TempFolder folder("vexa-log");
      const std::filesystem::path previous = std::filesystem::current_path();
      if (folder.ok()) std::filesystem::current_path(folder.path());
      vexa::runtime::setup_log("\"test_runtime_loop\"");
      std::filesystem::current_path(previous);
    }
  }
  void TearDown() override { vexa::runtime::shutdown_log(); }
};
const auto* const kLog = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::vector<std::string>* g_lines = nullptr;
void capture(void*, std::string_view text) {
  if (g_lines) g_lines->emplace_back(text);
}

using Step = std::function<void()>;

// A recorded engine event: its name and numeric arguments.
struct Seen {
  uint32_t event;
  double id, x, y;
  bool has_x;
  uint8_t state;  // the window state when the event was emitted
};

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // The offscreen window never has keyboard focus, without which SDL drops
    // joystick input.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Every test starts with no shutdown requested, whatever ran before it.
    vexa::runtime::reset_process_state();
    vexa::names::init();
    vexa::random::init();
    vexa::runtime::init_ticks();
    vexa::runtime::time_init();
    vexa::runtime::init_events();
    settings::init();
    in::init();
    settings::set_number(vexa::id32("engine.runtime.window.background_sleep"), 0);
    forget_delays();
    g_lines = &lines_;
    vexa::log::set_callback(capture, nullptr);
  }
  void TearDown() override {
    vexa::log::set_callback(nullptr, nullptr);
    g_lines = nullptr;
    sdl::shutdown();
    in::destroy();
    settings::destroy();
    vexa::runtime::destroy_events();
    vexa::runtime::destroy_ticks();
    vexa::random::destroy();
    vexa::names::destroy();
  }

  void start(const char* device = "opengl") {
    settings::set_string(vexa::id32("engine.render.device"), device);
    sdl::init();
    backend_ = sdl::create_backend(sdl::window_config_from_settings());
    drain();  // the window's own start-up events
  }

  // Drops pending SDL events without handling them.
  static void drain() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
  }

  // Runs the loop; step i runs in the sim tick of the i-th frame tick, and the
  // loop stops after the last step.
  void run(std::vector<Step> steps) {
    size_t next = 0;
    const uint32_t tick = vexa::runtime::tick_add_on(
        vexa::runtime::section::sim,
        [&](double) {
          if (next < steps.size()) steps[next++]();
          if (next >= steps.size()) sdl::stop();
        },
        100.0f);
    sdl::run_loop();
    vexa::runtime::tick_remove(tick);
    EXPECT_EQ(next, steps.size());
  }

  // Runs n frames that do nothing but count.
  void run_frames(int n) { run(std::vector<Step>(n, [] {})); }

  void listen_window_events() {
    vexa::runtime::listen(vexa::runtime::kEventAll, [this](const uint32_t* event, vexa::runtime::Args* args) {
      if (*event == vexa::runtime::kEventRuntime) return;
      const auto* x = args->find(vexa::id32("x"));
      seen_.push_back(Seen{*event, args->get_number(vexa::id32("id"), -1), args->get_number(vexa::id32("x"), -1),
                           args->get_number(vexa::id32("y"), -1), x != nullptr, sdl::window_state()});
    });
  }

  uint32_t window_id() const { return SDL_GetWindowID(sdl::platform().window); }

  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static void push_key(Uint32 type, SDL_Keycode sym, SDL_Scancode scan, Uint16 mod, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scan;
    e.key.keysym.mod = mod;
    e.key.windowID = 1;
    push(e);
  }
  void push_window(Uint8 event, int data1 = 0, int data2 = 0) const {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.windowID = window_id();
    e.window.data1 = data1;
    e.window.data2 = data2;
    push(e);
  }
  static void push_quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    push(e);
  }

  bool logged(std::string_view needle) const {
    for (const std::string& line : lines_)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }

  // The frame's records of one type.
  static std::vector<in::InputEvent> records(in::InputEventType type) {
    std::vector<in::InputEvent> out;
    for (const in::InputEvent& e : in::events())
      if (e.type == (int8_t)type) out.push_back(e);
    return out;
  }

  static double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }

  vexa::render::Backend* backend_ = nullptr;
  std::vector<std::string> lines_;
  std::vector<Seen> seen_;
};

TEST_F(Loop, EventsArePumpedIntoInputState) {
  start();
  push_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
  push_key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
  push_key(SDL_KEYDOWN, SDLK_b, SDL_SCANCODE_B, KMOD_NONE);
  {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof(e.text.text), "%s", "h\xC3\xA9");
    push(e);
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 10, e.motion.y = 11, e.motion.xrel = 1, e.motion.yrel = 2;
    push(e);
    e.motion.x = 20, e.motion.y = 21, e.motion.xrel = 5, e.motion.yrel = -6;
    push(e);
    e = SDL_Event{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = 2;
    e.wheel.y = -1;
    push(e);
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 3, e.button.y = 4;
    push(e);
    e = SDL_Event{};
    e.type = SDL_FINGERDOWN;
    e.tfinger.fingerId = 9;
    e.tfinger.x = 0.5f;
    push(e);
  }
  run({
      [&] {
        EXPECT_TRUE(in::key_state_pressed(SDLK_a));
        EXPECT_TRUE(in::key_state_released(SDLK_a));
        EXPECT_FALSE(in::key_state_down(SDLK_a));
        EXPECT_TRUE(in::key_state_down(SDLK_b));
        EXPECT_TRUE(in::scan_state_pressed(SDL_SCANCODE_A));
        const auto keys = records(in::InputEventType::key_down);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].modifiers, in::kModLeftCtrl);
        EXPECT_EQ(keys[0].window, 1);

        const auto text = records(in::InputEventType::text);
        ASSERT_EQ(text.size(), 1u);
        EXPECT_STREQ(text[0].text, "h\xC3\xA9");
        EXPECT_EQ(text[0].text_kind, in::kTextInput);
        EXPECT_EQ(text[0].text_start, 0);

        EXPECT_EQ(in::mouse_x(), 3);  // the button event came last
        EXPECT_EQ(in::mouse_y(), 4);
        EXPECT_EQ(in::mouse_x_rel(), 5);
        EXPECT_EQ(in::mouse_y_rel(), -6);
        EXPECT_EQ(records(in::InputEventType::mouse_move).size(), 2u);

        int wx = 0, wy = 0;
        in::mouse_state_wheel(&wx, &wy);
        EXPECT_EQ(wx, 2);
        EXPECT_EQ(wy, 1);  // turned away from the user
        EXPECT_TRUE(in::mouse_state_pressed(SDL_BUTTON_RIGHT));
        const auto touch = records(in::InputEventType::touch_down);
        ASSERT_EQ(touch.size(), 1u);
        EXPECT_EQ(touch[0].touch_id, 9);
        EXPECT_EQ(touch[0].window, 0);
        push_key(SDL_KEYDOWN, SDLK_b, SDL_SCANCODE_B, KMOD_NONE, 1);
      },
      [&] {
        // The reset ran; the repeat adds a record and changes no list.
        EXPECT_FALSE(in::key_state_pressed(SDLK_a));
        EXPECT_FALSE(in::key_state_pressed(SDLK_b));
        EXPECT_TRUE(in::key_state_down(SDLK_b));
        const auto keys = records(in::InputEventType::key_down);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].repeat, 1);
        EXPECT_EQ(in::mouse_x_rel(), 0);
      },
  });
}

TEST_F(Loop, MotionAfterAWarpIsDropped) {
  start();
  sdl::set_mouse_pos(5, 5);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 30, e.motion.xrel = 7;
  drain();  // a warp may report its own motion
  sdl::platform().ignore_next_motion = true;
  push(e);
  push(e);
  run({[] {
    EXPECT_EQ(records(in::InputEventType::mouse_move).size(), 1u);
    EXPECT_FALSE(sdl::platform().ignore_next_motion);
  }});
}

TEST_F(Loop, WindowEventsAreEmittedWithTheirArguments) {
  start();
  listen_window_events();
  push_window(SDL_WINDOWEVENT_MOVED, 12, 34);
  push_window(SDL_WINDOWEVENT_RESIZED, 500, 400);
  push_window(SDL_WINDOWEVENT_SHOWN);
  push_window(SDL_WINDOWEVENT_MINIMIZED);
  push_window(SDL_WINDOWEVENT_TAKE_FOCUS);
  push_window(SDL_WINDOWEVENT_CLOSE);
  run({[&] {
    EXPECT_EQ(sdl::window_state(), sdl::kWindowMinimized);
    const auto text = records(in::InputEventType::text);
    ASSERT_EQ(text.size(), 1u);  // the close clears text input
    EXPECT_STREQ(text[0].text, "");
    EXPECT_EQ(text[0].text_kind, in::kTextInput);
    push_window(SDL_WINDOWEVENT_FOCUS_LOST);
  }, [&] {
    EXPECT_EQ(sdl::window_state(), sdl::kWindowInactive);
    push_window(SDL_WINDOWEVENT_FOCUS_GAINED);
  }, [&] { EXPECT_EQ(sdl::window_state(), sdl::kWindowActive); }});

  const double id = window_id();
  struct Expect {
    const char* name;
    bool has_x;
    double x, y;
    uint8_t state;  // changed before the event is emitted
  };
  const Expect expected[] = {
      {"engine.runtime.window.moved", true, 12, 34, sdl::kWindowActive},
      {"engine.runtime.window.resized", true, 500, 400, sdl::kWindowActive},
      {"engine.runtime.window.shown", false, -1, -1, sdl::kWindowActive},
      {"engine.runtime.window.minimized", false, -1, -1, sdl::kWindowMinimized},
      {"engine.runtime.window.close", false, -1, -1, sdl::kWindowMinimized},
      {"engine.runtime.window.unfocused", false, -1, -1, sdl::kWindowInactive},
      {"engine.runtime.window.focused", false, -1, -1, sdl::kWindowActive},
  };
  ASSERT_EQ(seen_.size(), std::size(expected));
  for (size_t i = 0; i < seen_.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(seen_[i].event, vexa::id32(expected[i].name));
    EXPECT_EQ(seen_[i].id, id);
    EXPECT_EQ(seen_[i].has_x, expected[i].has_x);
    EXPECT_EQ(seen_[i].x, expected[i].x);
    EXPECT_EQ(seen_[i].y, expected[i].y);
    EXPECT_EQ(seen_[i].state, expected[i].state);
  }
}

TEST_F(Loop, QuitIsEmittedWhenTheSettingSaysSo) {
  start();
  settings::set_bool(vexa::id32("engine.runtime.quit"), false);
  int quits = 0;
  vexa::runtime::listen(vexa::id32("engine.runtime.quit"), [&](const uint32_t*, vexa::runtime::Args*) { ++quits; });
  push_quit();
  run_frames(3);  // the loop goes on
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
}

TEST_F(Loop, AltReturnTogglesFullscreenOnRelease) {
  struct Case {
    bool allow;
    Uint16 mod;
    bool toggles;
  };
  const Case cases[] = {{true, KMOD_LALT, true}, {true, KMOD_RALT, true}, {false, KMOD_LALT, false},
                        {true, KMOD_NONE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "allow " << c.allow << " mod " << c.mod);
    settings::set_bool(vexa::id32("engine.runtime.window.allow_alt_enter"), c.allow);
    start();
    SDL_Rect display;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
    push_key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, c.mod);
    run({[&] {
           EXPECT_FALSE(sdl::platform().fullscreen);  // not on the press
           push_key(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN, c.mod);
         },
         [] {}, [] {}});
    int w = 0, h = 0;
    sdl::window_size(&w, &h);
    EXPECT_EQ(sdl::platform().fullscreen, c.toggles);
    EXPECT_EQ(w, c.toggles ? display.w : 960);
    EXPECT_EQ(h, c.toggles ? display.h : 640);
    TearDown();
    SetUp();
  }
}

TEST_F(Loop, ResizeWatchRunsAFrameWhileTheLoopRuns) {
  start();
  SDL_Window* window = sdl::platform().window;
  const uint64_t idle = vexa::runtime::frame_count();
  SDL_SetWindowSize(window, 400, 300);  // no loop yet: no frame
  EXPECT_EQ(vexa::runtime::frame_count(), idle);
  uint64_t before = 0, after = 0;
  run({[&] {
    before = vexa::runtime::frame_count();
    SDL_SetWindowSize(window, 500, 350);
    after = vexa::runtime::frame_count();
  }, [] {}});
  EXPECT_EQ(after, before + 1);
}

TEST_F(Loop, ControllersConnectAndDisconnectManyTimes) {
  start();
  constexpr int kRounds = 40;
  int pad_index = -1, stick_index = -1;
  auto attach = [&] {
    pad_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
    stick_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 0);
    ASSERT_GE(pad_index, 0) << SDL_GetError();
    ASSERT_GE(stick_index, 0) << SDL_GetError();
  };
  // The records of one gamepad and axis in this frame.
  auto axis_records = [](int gamepad, int axis) {
    std::vector<in::InputEvent> out;
    for (const auto& e : records(in::InputEventType::gamepad_axis))
      if (e.gamepad == gamepad && e.gamepad_axis == axis) out.push_back(e);
    return out;
  };
  std::vector<Step> steps;
  for (int round = 0; round < kRounds; ++round) {
    steps.push_back([&, round] {
      SCOPED_TRACE(round);
      const auto added = records(in::InputEventType::gamepad_device);
      ASSERT_EQ(added.size(), 2u);  // one each: the controller is not also taken as a joystick
      EXPECT_EQ(added[0].device_event, in::kDeviceAdded);
      EXPECT_EQ(added[1].device_event, in::kDeviceAdded);
      EXPECT_EQ(added[0].gamepad, 0);
      EXPECT_STREQ(added[0].device_name, "Virtual Controller");
      EXPECT_EQ(added[1].gamepad, 1);
      EXPECT_STREQ(added[1].device_name, "Virtual Joystick");
      auto* pad = (SDL_GameController*)sdl::platform().slots[0].handle;
      auto* stick = (SDL_Joystick*)sdl::platform().slots[1].handle;
      ASSERT_NE(pad, nullptr);
      ASSERT_NE(stick, nullptr);
      SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(pad), SDL_CONTROLLER_AXIS_LEFTX, -32768);
      SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(pad), SDL_CONTROLLER_BUTTON_A, 1);
      SDL_JoystickSetVirtualAxis(stick, 1, 32767);
    });
    steps.push_back([&, round] {
      SCOPED_TRACE(round);
      const auto pad_axis = axis_records(0, SDL_CONTROLLER_AXIS_LEFTX);
      const auto stick_axis = axis_records(1, 1);
      const auto downs = records(in::InputEventType::gamepad_down);
      SDL_JoystickDetachVirtual(stick_index);
      SDL_JoystickDetachVirtual(pad_index);
      ASSERT_EQ(pad_axis.size(), 1u);  // the controller path only, not the joystick path too
      EXPECT_DOUBLE_EQ(pad_axis[0].value, -1.0);
      ASSERT_GE(stick_axis.size(), 1u);
      EXPECT_DOUBLE_EQ(stick_axis.back().value, 1.0);
      EXPECT_DOUBLE_EQ(in::gamepad_state_axis(0, SDL_CONTROLLER_AXIS_LEFTX), -1.0);
      EXPECT_DOUBLE_EQ(in::gamepad_state_axis(1, 1), 1.0);
      ASSERT_EQ(downs.size(), 1u);
      EXPECT_EQ(downs[0].gamepad, 0);
      EXPECT_EQ(downs[0].gamepad_button, SDL_CONTROLLER_BUTTON_A);
      EXPECT_TRUE(in::gamepad_state_pressed(0, SDL_CONTROLLER_BUTTON_A));
    });
    steps.push_back([&, round] {
      SCOPED_TRACE(round);
      const auto removed = records(in::InputEventType::gamepad_device);
      ASSERT_EQ(removed.size(), 2u);
      for (const auto& r : removed) EXPECT_EQ(r.device_event, in::kDeviceRemoved);
      EXPECT_EQ(removed[0].gamepad + removed[1].gamepad, 1);  // slots 0 and 1
      for (const auto& slot : sdl::platform().slots) EXPECT_FALSE(slot.used);
      in::gamepad_up(0, SDL_CONTROLLER_BUTTON_A, 0, 0);  // the button of the removed pad
      if (round + 1 < kRounds) attach();
    });
  }
  attach();
  run(steps);
}

TEST_F(Loop, ControllerEventsAreTakenByInstanceId) {
  start();
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  // SDL keeps the driver's own mapping for virtual devices, so the remap is
  // announced the way SDL does it: by instance id.
  auto remap = [](SDL_JoystickID instance) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERDEVICEREMAPPED;
    e.cdevice.which = instance;
    push(e);
  };
  SDL_JoystickID instance = -1;
  run({[&] {
         ASSERT_EQ(records(in::InputEventType::gamepad_device).size(), 1u);
         instance = sdl::platform().slots[0].instance;
         remap(instance);
         remap(instance + 1000);  // not open: reported without a gamepad index
         SDL_Event e{};
         e.type = SDL_CONTROLLERAXISMOTION;
         e.caxis.which = instance;
         e.caxis.axis = SDL_CONTROLLER_AXIS_RIGHTY;
         e.caxis.value = 0;
         push(e);
       },
       [&] {
         const auto remapped = records(in::InputEventType::gamepad_device);
         ASSERT_EQ(remapped.size(), 2u);
         EXPECT_EQ(remapped[0].device_event, in::kDeviceRemapped);
         EXPECT_EQ(remapped[0].gamepad, 0);
         ASSERT_NE(remapped[0].device_name, nullptr);
         EXPECT_STREQ(remapped[0].device_name, "Virtual Controller");
         EXPECT_EQ(remapped[1].device_event, in::kDeviceRemapped);
         EXPECT_EQ(remapped[1].gamepad, -1);
         EXPECT_EQ(remapped[1].device_name, nullptr);
         // A centred axis reads half a step above zero.
         const auto axes = records(in::InputEventType::gamepad_axis);
         ASSERT_EQ(axes.size(), 1u);
         EXPECT_EQ(axes[0].gamepad, 0);
         EXPECT_EQ(axes[0].gamepad_axis, SDL_CONTROLLER_AXIS_RIGHTY);
         EXPECT_DOUBLE_EQ(axes[0].value, 0.5 / 32767.5);
         EXPECT_DOUBLE_EQ(in::gamepad_state_axis(0, SDL_CONTROLLER_AXIS_RIGHTY), 0.5 / 32767.5);
       }});
  SDL_JoystickDetachVirtual(index);
}

TEST_F(Loop, BackgroundSleepTruncatesToWholeMilliseconds) {
  struct Case {
    double seconds;
    std::vector<Uint32> asked;  // of SDL in four frames
  };
  const Case cases[] = {{0.0004, {}}, {0.0, {}}, {0.03, {30, 30, 30, 30}}, {0.0309, {30, 30, 30, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    TearDown();
    SetUp();
    start("none");
    settings::set_number(vexa::id32("engine.runtime.window.background_sleep"), c.seconds);
    run_frames(4);
    EXPECT_EQ(delays(), c.asked);
  }
}

TEST_F(Loop, WindowlessRunDrawsNothingAndSleepsInTheBackground) {
  start("none");
  ASSERT_EQ(sdl::platform().window, nullptr);
  settings::set_number(vexa::id32("engine.runtime.window.background_sleep"), 0.05);
  run_frames(4);
  EXPECT_EQ(delays(), (std::vector<Uint32>{50, 50, 50, 50}));
  auto* none = dynamic_cast<vexa::render::BackendNone*>(backend_);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->frames_ended, 0u);  // no window: no end of frame

  // No sleep at 0, and the frame limiter does not apply without a window.
  TearDown();
  SetUp();
  start("none");
  settings::set_number(vexa::id32("engine.runtime.window.frame_time_goal"), 0.05);
  run_frames(20);
  EXPECT_EQ(delays(), std::vector<Uint32>{});
}

// The background sleep and the frame time goal are limited to one second per
// frame, however large the setting.
TEST_F(Loop, SleepSettingsAreLimitedToOneSecond) {
  struct Case {
    const char* key;
    const char* device;
  };
  const Case cases[] = {{"engine.runtime.window.background_sleep", "none"},
                        {"engine.runtime.window.frame_time_goal", "opengl"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TearDown();
    SetUp();
    start(c.device);
    settings::set_number(vexa::id32(c.key), 1e300);
    const auto t = std::chrono::steady_clock::now();
    run_frames(1);
    // The frame took its second (a slow frame leaves the limiter less or
    // nothing to sleep), and no sleep asked for more.
    EXPECT_GE(seconds_since(t), 0.9);
    for (const Uint32 ms : delays()) EXPECT_LE(ms, 1000u);
    EXPECT_TRUE(logged(std::string("vexa / settings / `") + c.key + "` = 1e+300 is outside 0 to 1, using 1"));
  }
}

TEST_F(Loop, FrameLimiterHoldsTheGoalWhileActive) {
  start();
  settings::set_number(vexa::id32("engine.runtime.window.frame_time_goal"), 0.05);
  auto t = std::chrono::steady_clock::now();
  run_frames(5);
  EXPECT_GE(seconds_since(t), 0.2);
}

TEST_F(Loop, UnfocusedWindowSleeps) {
  start();
  settings::set_number(vexa::id32("engine.runtime.window.background_sleep"), 0.05);
  push_window(SDL_WINDOWEVENT_FOCUS_LOST);
  auto t = std::chrono::steady_clock::now();
  run_frames(4);
  EXPECT_GE(seconds_since(t), 0.19);
  EXPECT_EQ(sdl::window_state(), sdl::kWindowInactive);
}

TEST_F(Loop, GpuTimeAndSwapInterval) {
  start();
  EXPECT_TRUE(logged("vexa / opengl / request / vsync? true (engine.render.vsync)"));
  settings::set_number(vexa::id32("engine.render.metrics.gpu"), -1);
  run_frames(3);
  EXPECT_EQ(settings::type_of(vexa::id32("engine.render.metrics.gpu")), settings::kNumber);
  EXPECT_GE(settings::get_number(vexa::id32("engine.render.metrics.gpu"), -1), 0.0);
  EXPECT_NE(SDL_GL_GetSwapInterval(), 0);

  TearDown();
  SetUp();
  settings::set_bool(vexa::id32("engine.render.vsync"), false);
  start();
  run_frames(1);
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
}

// The frame whose tick asks for the shutdown is the last one and is not
// presented: the window closes right after it.
TEST_F(Loop, TheFrameThatAsksForShutdownIsNotPresented) {
  for (const int frames : {1, 2, 4}) {
    SCOPED_TRACE(frames);
    TearDown();
    SetUp();
    start();
    ASSERT_NE(sdl::platform().window, nullptr);
    run_frames(frames);  // the last frame's tick stops the loop
    EXPECT_EQ(sdl::platform().frames_presented, (uint64_t)(frames - 1));
    EXPECT_TRUE(sdl::quitting());
  }
}

TEST_F(Loop, ZQuitEndsTheLoopAndRunsShutdown) {
  start();
  int shutdown_runs = 0;
  vexa::runtime::tick_add_on(vexa::runtime::section::shutdown, [&](double) { ++shutdown_runs; }, 0.0f);
  int ticks = 0;
  vexa::runtime::tick_add_on(vexa::runtime::section::sim, [&](double) { ++ticks; }, 0.0f);
  push_quit();
  sdl::run_loop();
  EXPECT_EQ(ticks, 0);  // the frame of the quit ticks no more
  EXPECT_EQ(shutdown_runs, 1);
  EXPECT_TRUE(vexa::runtime::shutdown_requested());
  EXPECT_EQ(vexa::runtime::exit_code, 0);
  EXPECT_TRUE(sdl::quitting());
  // Once stopped by a shutdown, the loop runs no more frames.
  sdl::run_loop();
  EXPECT_EQ(ticks, 0);
}

}  // namespace

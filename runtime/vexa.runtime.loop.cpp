#include "vexa.runtime.loop.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include "bind/vexa.runtime.sdl.h"
#include "bind/vexa.runtime.sdl.x11.h"
#include "input/vexa.input.h"
#include "render/vexa.render.backend.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.h"
#include "vexa.runtime.signals.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "vexa.types.h"
#include "vx/memory.h"

namespace vexa::runtime::sdl {

namespace {

bool g_running = false;
bool g_quitting = false;

constexpr ID32 kDeviceOpenGL = vexa::hash32("opengl");
constexpr u8 kNoGamepad = 0xFF;  // reads as -1

namespace key {
constexpr ID32 quit = vexa::hash32("engine.runtime.quit");
constexpr ID32 background_sleep = vexa::hash32("engine.runtime.window.background_sleep");
constexpr ID32 frame_time_goal = vexa::hash32("engine.runtime.window.frame_time_goal");
constexpr ID32 vsync = vexa::hash32("engine.render.vsync");
constexpr ID32 gpu_metric = vexa::hash32("engine.render.metrics.gpu");
}  // namespace key

f64 event_time(const SDL_Event& e) { return (f64)e.common.timestamp * 0.001; }

// --- window events ---

struct WindowEventName {
  u8 sdl;
  const char* name;
  bool position;  // carries x and y
};

constexpr WindowEventName kWindowEvents[] = {
    {SDL_WINDOWEVENT_SHOWN, "engine.runtime.window.shown", false},
    {SDL_WINDOWEVENT_HIDDEN, "engine.runtime.window.hidden", false},
    {SDL_WINDOWEVENT_EXPOSED, "engine.runtime.window.exposed", false},
    {SDL_WINDOWEVENT_MOVED, "engine.runtime.window.moved", true},
    {SDL_WINDOWEVENT_RESIZED, "engine.runtime.window.resized", true},
    {SDL_WINDOWEVENT_SIZE_CHANGED, "engine.runtime.window.size_changed", true},
    {SDL_WINDOWEVENT_MINIMIZED, "engine.runtime.window.minimized", false},
    {SDL_WINDOWEVENT_MAXIMIZED, "engine.runtime.window.maximized", false},
    {SDL_WINDOWEVENT_RESTORED, "engine.runtime.window.restored", false},
    {SDL_WINDOWEVENT_ENTER, "engine.runtime.window.enter", false},
    {SDL_WINDOWEVENT_LEAVE, "engine.runtime.window.leave", false},
    {SDL_WINDOWEVENT_FOCUS_GAINED, "engine.runtime.window.focused", false},
    {SDL_WINDOWEVENT_FOCUS_LOST, "engine.runtime.window.unfocused", false},
    {SDL_WINDOWEVENT_CLOSE, "engine.runtime.window.close", false},
};

void handle_window_event(const SDL_WindowEvent& w, f64 time) {
  Platform& p = platform();
  if (w.event == SDL_WINDOWEVENT_CLOSE) vexa::input::text_event("", 0, 0, vexa::input::kTextInput, time, (i32)w.windowID);

  const WindowEventName* entry = nullptr;
  for (const WindowEventName& e : kWindowEvents)
    if (e.sdl == w.event) entry = &e;
  if (!entry) return;

  if (w.event == SDL_WINDOWEVENT_MINIMIZED) p.window_state = kWindowMinimized;
  if (w.event == SDL_WINDOWEVENT_FOCUS_GAINED) p.window_state = kWindowActive;
  if (w.event == SDL_WINDOWEVENT_FOCUS_LOST) p.window_state = kWindowInactive;

  vx::TempAllocator<512> temp;
  vexa::runtime::Args args(temp);
  args.set_number(vexa::id32("id"), (f64)w.windowID);
  if (entry->position) {
    args.set_number(vexa::id32("x"), (f64)w.data1);
    args.set_number(vexa::id32("y"), (f64)w.data2);
  }
  vexa::runtime::emit(vexa::id32(entry->name), args, false);
}

// --- controllers and joysticks ---

// Opens the device at an SDL device index and gives it a slot. A device that is
// open already (SDL announces some devices twice) keeps its slot.
void open_device(i32 device_index, bool controller, f64 time) {
  Platform& p = platform();
  void* handle = nullptr;
  SDL_Joystick* joystick = nullptr;
  const char* name = nullptr;
  if (controller) {
    SDL_GameController* gc = SDL_GameControllerOpen(device_index);
    if (!gc) {
      vexa::log::warn("vexa / sdl / unable to open game controller {}: {}\n", device_index, SDL_GetError());
      return;
    }
    handle = gc;
    joystick = SDL_GameControllerGetJoystick(gc);
    name = SDL_GameControllerName(gc);
  } else {
    joystick = SDL_JoystickOpen(device_index);
    if (!joystick) {
      vexa::log::warn("vexa / sdl / unable to open joystick {}: {}\n", device_index, SDL_GetError());
      return;
    }
    handle = joystick;
    name = SDL_JoystickName(joystick);
  }
  const i32 instance = (i32)SDL_JoystickInstanceID(joystick);
  auto close = [&] {
    if (controller)
      SDL_GameControllerClose((SDL_GameController*)handle);
    else
      SDL_JoystickClose((SDL_Joystick*)handle);
  };
  if (gamepad_slot(instance, controller) >= 0) {
    close();  // drops the extra reference this open took
    return;
  }
  i32 slot = -1;
  for (u32 i = 0; i < kGamepadSlots; ++i)
    if (!p.slots[i].used) {
      slot = (i32)i;
      break;
    }
  if (slot < 0) {
    vexa::log::error("vexa / sdl / no free gamepad slot for `{}`, {} devices are open\n", name ? name : "",
                     kGamepadSlots);
    close();
    return;
  }
  p.slots[slot] = Platform::Device{true, controller, instance, handle};
  vexa::input::gamepad_device((u8)slot, name, vexa::input::kDeviceAdded, time);
}

// Closes the device with an SDL instance id and frees its slot.
void close_device(i32 instance, bool controller, f64 time) {
  Platform& p = platform();
  const i32 slot = gamepad_slot(instance, controller);
  if (slot < 0) {
    // SDL also announces the removal of plain joysticks as controller removals;
    // those are the joystick path's. A controller removal for a device that was
    // never opened is still reported, without a gamepad index.
    if (controller && gamepad_slot(instance, false) < 0)
      vexa::input::gamepad_device(kNoGamepad, nullptr, vexa::input::kDeviceRemoved, time);
    return;
  }
  Platform::Device& d = p.slots[slot];
  // The name is read before the close frees it; intake keeps its own copy.
  if (controller) {
    auto* gc = (SDL_GameController*)d.handle;
    vexa::input::gamepad_device((u8)slot, SDL_GameControllerName(gc), vexa::input::kDeviceRemoved, time);
    SDL_GameControllerClose(gc);
  } else {
    auto* js = (SDL_Joystick*)d.handle;
    vexa::input::gamepad_device((u8)slot, SDL_JoystickName(js), vexa::input::kDeviceRemoved, time);
    SDL_JoystickClose(js);
  }
  d = Platform::Device{};
}

f64 axis_value(i16 value) { return ((f64)value + 0.5) / 32767.5; }

void handle_key_up(const SDL_KeyboardEvent& k, f64 time) {
  Platform& p = platform();
  const u32 mods = vexa::input::mod_state_from_sdl(k.keysym.mod);
  vexa::input::key_up(k.keysym.sym, (u16)k.keysym.scancode, mods, time, (i32)k.windowID);
  const bool alt = (mods & (vexa::input::kModLeftAlt | vexa::input::kModRightAlt)) != 0;
  if (p.window && alt && p.allow_alt_enter && k.keysym.scancode == SDL_SCANCODE_RETURN) set_fullscreen(!p.fullscreen);
}

// The background sleep and the frame time goal are limited to one second, so
// that a setting cannot stall the loop.
constexpr f64 kMaxSleepSeconds = 1.0;

// The platform's quit request: ends the loop, or is handed to the game as
// `engine.runtime.quit` when `engine.runtime.quit` is false.
// True when the game received the quit as its event (it decides whether to
// end), false when the loop ends.
bool handle_quit() {
  if (vexa::settings::get_bool(key::quit, true)) {
    g_running = false;
    return false;
  }
  vexa::runtime::emit(vexa::id32("engine.runtime.quit"));
  return true;
}

// The next pending event. Once the display is lost SDL's pump is not run any
// more (it reaches the display): only the events already queued are taken.
// A pump that finds the loss is left where it found it.
bool next_event(SDL_Event& event) {
  if (!display_lost()) {
    bool got = false;
    if (x11::guarded([&] { got = SDL_PollEvent(&event) != 0; })) return got;
  }
  return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

void sleep_seconds(f64 seconds) {
  const f64 ms = seconds * 1000.0;
  if (!(ms >= 1.0)) return;
  SDL_Delay(ms >= 4294967295.0 ? 0xFFFFFFFFu : (Uint32)ms);
}

}  // namespace

bool running() { return g_running; }
bool quitting() { return g_quitting; }

void stop() {
  g_quitting = true;
  g_running = false;
}

void reset_loop_state() {
  g_quitting = false;
  g_running = false;
}

void run_loop() {
  if (!g_quitting) {
    g_running = true;
  } else if (!g_running) {
    // Shut down before the loop began (a script's request during start-up).
    vexa::runtime::finish_shutdown();
    return;
  }
  while (g_running) frame();
  // A script's request ran no section `shutdown` from inside its call: it
  // runs now, outside every script call.
  vexa::runtime::finish_shutdown();
  if (!g_quitting) vexa::runtime::shutdown(0);
}

void handle_event(const SDL_Event& e) {
  Platform& p = platform();
  const f64 time = event_time(e);
  switch (e.type) {
    case SDL_QUIT:
      handle_quit();
      break;
    case SDL_WINDOWEVENT:
      handle_window_event(e.window, time);
      break;
    case SDL_KEYDOWN:
      vexa::input::key_down(e.key.keysym.sym, (u16)e.key.keysym.scancode, e.key.repeat != 0,
                            vexa::input::mod_state_from_sdl(e.key.keysym.mod), time, (i32)e.key.windowID);
      break;
    case SDL_KEYUP:
      handle_key_up(e.key, time);
      break;
    case SDL_TEXTEDITING:
      vexa::input::text_event(e.edit.text, e.edit.start, e.edit.length, vexa::input::kTextEditing, time,
                              (i32)e.edit.windowID);
      break;
    case SDL_TEXTINPUT:
      vexa::input::text_event(e.text.text, 0, 0, vexa::input::kTextInput, time, (i32)e.text.windowID);
      break;
    case SDL_MOUSEMOTION:
      if (p.ignore_next_motion) {
        p.ignore_next_motion = false;
        break;
      }
      vexa::input::mouse_move(e.motion.x, e.motion.y, e.motion.xrel, e.motion.yrel, time, (i32)e.motion.windowID);
      break;
    case SDL_MOUSEBUTTONDOWN:
      vexa::input::mouse_down(e.button.x, e.button.y, e.button.button, time, (i32)e.button.windowID);
      break;
    case SDL_MOUSEBUTTONUP:
      vexa::input::mouse_up(e.button.x, e.button.y, e.button.button, time, (i32)e.button.windowID);
      break;
    case SDL_MOUSEWHEEL:
      vexa::input::mouse_wheel((f64)e.wheel.x, -(f64)e.wheel.y, time, (i32)e.wheel.windowID);
      break;
    case SDL_FINGERDOWN:
      vexa::input::touch_down(e.tfinger.x, e.tfinger.y, e.tfinger.dx, e.tfinger.dy, (i64)e.tfinger.fingerId, time);
      break;
    case SDL_FINGERUP:
      vexa::input::touch_up(e.tfinger.x, e.tfinger.y, e.tfinger.dx, e.tfinger.dy, (i64)e.tfinger.fingerId, time);
      break;
    case SDL_FINGERMOTION:
      vexa::input::touch_move(e.tfinger.x, e.tfinger.y, e.tfinger.dx, e.tfinger.dy, (i64)e.tfinger.fingerId, time);
      break;

    // Devices are addressed by instance id (the device index of an added event
    // is only good for opening it) and reported under their slot.
    case SDL_CONTROLLERAXISMOTION: {
      const i32 slot = gamepad_slot(e.caxis.which, true);
      if (slot >= 0) vexa::input::gamepad_axis((u8)slot, e.caxis.axis, axis_value(e.caxis.value), time);
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const i32 slot = gamepad_slot(e.cbutton.which, true);
      if (slot < 0) break;
      if (e.type == SDL_CONTROLLERBUTTONDOWN)
        vexa::input::gamepad_down((u8)slot, e.cbutton.button, 1.0, time);
      else
        vexa::input::gamepad_up((u8)slot, e.cbutton.button, 0.0, time);
      break;
    }
    case SDL_CONTROLLERDEVICEADDED:
      open_device(e.cdevice.which, true, time);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      close_device(e.cdevice.which, true, time);
      break;
    case SDL_CONTROLLERDEVICEREMAPPED: {
      const i32 slot = gamepad_slot(e.cdevice.which, true);
      // The name after the remap: a new mapping may rename the controller.
      const char* name =
          slot >= 0 ? SDL_GameControllerName((SDL_GameController*)p.slots[slot].handle) : nullptr;
      vexa::input::gamepad_device(slot >= 0 ? (u8)slot : kNoGamepad, name, vexa::input::kDeviceRemapped, time);
      break;
    }

    // Joystick events of devices opened as game controllers come twice (as
    // joystick and as controller events); only devices opened as plain
    // joysticks are taken from this path.
    case SDL_JOYAXISMOTION: {
      const i32 slot = gamepad_slot(e.jaxis.which, false);
      if (slot >= 0) vexa::input::gamepad_axis((u8)slot, e.jaxis.axis, axis_value(e.jaxis.value), time);
      break;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      const i32 slot = gamepad_slot(e.jbutton.which, false);
      if (slot < 0) break;
      if (e.type == SDL_JOYBUTTONDOWN)
        vexa::input::gamepad_down((u8)slot, e.jbutton.button, 1.0, time);
      else
        vexa::input::gamepad_up((u8)slot, e.jbutton.button, 0.0, time);
      break;
    }
    case SDL_JOYDEVICEADDED:
      if (!SDL_IsGameController(e.jdevice.which)) open_device(e.jdevice.which, false, time);
      break;
    case SDL_JOYDEVICEREMOVED:
      close_device(e.jdevice.which, false, time);
      break;
    default:
      break;
  }
}

void frame() {
  Platform& p = platform();
  const f64 frame_start = vexa::runtime::time_now();

  SDL_Event event;
  while (next_event(event)) handle_event(event);
  // The loss of the display (found by this pump, or by a call of the last
  // frame) is the platform's quit request, as the window's close is: the game
  // ends in order, its destroy() run, with nothing drawn any more.
  if (take_display_loss()) {
    vexa::log::info("vexa / runtime / the loss of the display asks the engine to end\n");
    handle_quit();
  }
  // A signal that asks the process to end is the platform's quit request,
  // taken once (a second signal, or the grace running out, ends the process
  // without the loop). A game that receives it as its quit event has
  // answered: it may go on, and no grace ends it.
  if (const int sig = vexa::runtime::signals::take_request(); sig != 0) {
    vexa::log::info("vexa / runtime / signal {} asks the engine to end\n", sig);
    if (handle_quit()) vexa::runtime::signals::keep_running();
  }

  if (g_running) {
    // A frame nested inside another frame's tick leaves the running query alone.
    const bool timing = p.gpu_timing && p.context && !p.gpu_query_active;
    if (timing) {
      glBeginQuery(GL_TIME_ELAPSED, p.gpu_queries[p.gpu_query_begin]);
      p.gpu_query_active = true;
    }
    vexa::runtime::frame_tick();
    // A call of the tick may have found the display lost: then the window is
    // gone and nothing is presented.
    if (!display_lost() && p.window) {
      // A tick that asked for the shutdown made the last frame: the window
      // closes right after it, so it is not presented (presenting would wait
      // for a software driver to finish and copy a picture no one sees).
      if (p.device == kDeviceOpenGL && !g_quitting) {
        SDL_Window* window = p.window;
        if (x11::guarded([&] { SDL_GL_SwapWindow(window); })) ++p.frames_presented;
      }
      if (p.backend && !display_lost()) p.backend->end_frame();
    }
    // Nor is the GL context used again once the display is lost (the swap
    // itself may have found it so).
    if (timing && display_lost()) {
      p.gpu_query_active = false;
    } else if (timing) {
      glEndQuery(GL_TIME_ELAPSED);
      p.gpu_query_active = false;
      GLuint64 nanoseconds = 0;
      glGetQueryObjectui64v(p.gpu_queries[p.gpu_query_read], GL_QUERY_RESULT, &nanoseconds);
      vexa::settings::set_number(key::gpu_metric, (f64)nanoseconds * 1e-9);
      const u32 begin = p.gpu_query_begin;
      p.gpu_query_begin = p.gpu_query_read;
      p.gpu_query_read = begin;
    }
  }

  if (!p.window || p.window_state != kWindowActive) {
    sleep_seconds(vexa::settings::get_number(key::background_sleep, 0.5, 0.0, kMaxSleepSeconds));
  }

  const f64 goal = vexa::settings::get_number(key::frame_time_goal, 0.0, 0.0, kMaxSleepSeconds);
  if (goal > 0.0 && p.window && p.window_state == kWindowActive) {
    const f64 remaining = frame_start + goal - vexa::runtime::time_now();
    if (remaining >= 0.0) sleep_seconds(remaining);
  }

  if (!display_lost() && p.context) set_vsync(false);
}

void set_vsync(bool log) {
  const bool vsync = vexa::settings::get_bool(key::vsync, true);
  if (log) vexa::log::info("vexa / opengl / request / vsync? {} (engine.render.vsync)\n", vsync);
  int result = -1;
  if (vsync && x11::guarded([&] { result = SDL_GL_SetSwapInterval(-1); }) && result != -1) return;
  if (x11::guarded([&] { result = SDL_GL_SetSwapInterval(vsync ? 1 : 0); }) && result == 0) return;
  if (log && !x11::lost()) vexa::log::error("vexa / opengl / vsync setting failed!\n - error = {}\n", SDL_GetError());
}

void close_window() {
  Platform& p = platform();
  if (p.window) SDL_DelEventWatch(resize_watch, p.window);
  // The context is only released, not deleted: deleting it frees every
  // compiled shader of a software driver, tens of milliseconds that the
  // process's end gives back anyway.
  SDL_Window* window = p.window;
  if (p.context) {
    x11::guarded([&] { SDL_GL_MakeCurrent(window, nullptr); });
    p.context_released = true;
  }
  if (window) {
    x11::guarded([&] { SDL_DestroyWindow(window); });
    p.window = nullptr;
  }
  g_running = false;
}

void shutdown() {
  Platform& p = platform();
  if (p.backend) {
    if (!p.context_released) p.backend->shutdown();
    delete p.backend;
    p.backend = nullptr;
  }
  if (p.window) SDL_DelEventWatch(resize_watch, p.window);
  SDL_Cursor* cursor = p.cursor;
  SDL_GLContext context = p.context;
  SDL_Window* window = p.window;
  if (cursor) x11::guarded([&] { SDL_FreeCursor(cursor); });
  if (context) {
    if (p.gpu_timing && !p.context_released && !x11::lost()) glDeleteQueries(2, p.gpu_queries);
    x11::guarded([&] { SDL_GL_DeleteContext(context); });
  }
  if (window) x11::guarded([&] { SDL_DestroyWindow(window); });
  // Quitting closes the controllers and joysticks still open. The audio
  // engine's device may still be closing on a thread of its own (its shutdown
  // does not wait for SDL's output to play out): SDL's audio is then left to
  // that thread and only the platform's own subsystems are quit, in the
  // reverse order of their start. The video subsystem of a lost display is
  // left to the process's end: its teardown (the window SDL still keeps, the
  // display's connections) would reach the display and could wait for ever.
  const bool keep_video = p.display_gone || x11::lost();
  if (!keep_video) x11::unwatch();
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && !keep_video) {
    SDL_Quit();
  } else {
    for (const Uint32 s : {SDL_INIT_HAPTIC, SDL_INIT_GAMECONTROLLER, SDL_INIT_VIDEO, SDL_INIT_TIMER})
      if (SDL_WasInit(s) != 0 && !(s == SDL_INIT_VIDEO && keep_video)) SDL_QuitSubSystem(s);
  }
  p = Platform{};
  g_running = false;
  g_quitting = false;
}

}  // namespace vexa::runtime::sdl

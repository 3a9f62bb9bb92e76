#pragma once
// The platform layer: the runtime's only contact with the window system. It
// wraps SDL for start-up, the one main window and its OpenGL context, the
// choice of render backend, fullscreen, displays, the mouse cursor and mouse
// modes, text input, the clipboard and small window queries, and keeps the SDL
// objects that the frame loop needs while it pumps events.
//
// Main thread only. Operations that need the main window do nothing (or report
// zero) while there is none (render device other than "opengl").
//
// SDL's own headers stay out of this one; the few SDL types named here are
// declared opaquely.

#include "vx/types.h"

struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace vexa::render {
class Backend;
struct Render;
using Renderer = Render;
}  // namespace vexa::render

namespace vexa::runtime::sdl {

// The window and framebuffer request, filled from the settings store.
struct WindowConfig {
  i32 display = 0;
  i32 x = 0;  // 0 = centred on the display, else an offset from its origin
  i32 y = 0;
  i32 width = 960;
  i32 height = 640;
  i8 antialiasing = 2;
  i8 stencil = 8;
  i8 depth = 24;
  bool resizable = false;
  bool borderless = false;
  bool fullscreen = false;
  u8 red = 8;
  u8 blue = 8;
  u8 green = 8;
  u8 alpha = 8;
};

// Window states.
enum WindowState : u8 { kWindowNone = 0, kWindowActive = 1, kWindowInactive = 2, kWindowMinimized = 3 };

// Number of gamepad slots; an open controller or joystick holds one from its
// connection to its removal, and its slot is the gamepad index of its input.
inline constexpr u32 kGamepadSlots = 32;

// The layer's module state. The frame loop reads and writes it.
struct Platform {
  SDL_Window* window = nullptr;
  void* context = nullptr;  // SDL_GLContext
  // The GL context is current nowhere since its window was closed for the
  // process's end (close_window): the backend's GL objects are left to the
  // context's deletion.
  bool context_released = false;
  vexa::render::Backend* backend = nullptr;
  vexa::render::Renderer* renderer = nullptr;  // for cursor images
  u32 device = 0;                              // ID32 of `engine.render.device`
  u8 window_state = kWindowNone;
  bool fullscreen = false;
  i32 saved_x = 0, saved_y = 0, saved_width = 0, saved_height = 0;
  bool allow_alt_enter = false;
  bool ignore_next_motion = false;
  SDL_Cursor* cursor = nullptr;
  bool video = false;  // the video subsystem was started
  // The connection to the window's display broke: the window, the context,
  // the cursor and the video were forgotten (display_lost), and the frame
  // loop has taken the loss as its quit request (display_loss_taken).
  bool display_gone = false;
  bool display_loss_taken = false;
  // The last text-input rectangle asked for (x, y, w, h in window pixels),
  // kept also without a window; SDL keeps it but has no way to read it back.
  i32 text_input_rect[4] = {0, 0, 0, 0};
  // Frames the loop has presented (buffer swaps of the "opengl" device).
  u64 frames_presented = 0;

  // GPU timing: two GL_TIME_ELAPSED queries alternated by the frame loop.
  bool gpu_timing = false;
  bool gpu_query_active = false;
  u32 gpu_queries[2] = {0, 0};
  u32 gpu_query_begin = 1;
  u32 gpu_query_read = 0;

  // Open devices, keyed by SDL instance id (which stays valid for the removal
  // event, unlike the device index of the added event).
  struct Device {
    bool used = false;
    bool controller = false;  // SDL game controller, else plain joystick
    i32 instance = -1;
    void* handle = nullptr;  // SDL_GameController* or SDL_Joystick*
  };
  Device slots[kGamepadSlots];
};

// The layer's state as it may be used: once the display is lost, without
// the window, the context and the video (see display_lost).
Platform& platform();

// Whether the connection to the window's display has broken (the X server
// ended, a forwarded display dropped, the session logged out). Nothing may
// reach the display or the GL context once it has: at the first look after
// the loss the layer forgets its window, context, cursor and video (they are
// not destroyed, the process's end takes them back) and logs the loss once;
// from then on it works as without a window, and shutdown leaves the video
// subsystem to the process's end. Every operation of the layer looks first.
bool display_lost();
// The frame loop's look: true once, at the first look after the loss.
bool take_display_loss();

// SDL start-up (timer only). Logs the SDL version. Ends the process when SDL
// cannot start.
void init();
// Reads every window setting into a WindowConfig.
WindowConfig window_config_from_settings();
// Makes the window, context and backend for `engine.render.device` and returns
// the backend ("opengl": window, GL context and OpenGL backend; anything else:
// the null backend and no window).
vexa::render::Backend* create_backend(WindowConfig config);
// The two steps of the "opengl" choice: video start, GL attributes, the window
// and its context; and the window itself.
void init_video(WindowConfig config);
void create_window(WindowConfig config, u32 sdl_window_flags);
// SDL event watch on the main window: runs one frame when the window's size
// changes, so frames go on during a live resize. Always returns 0.
int resize_watch(void* userdata, SDL_Event* event);
// The renderer whose images back cursor images.
void set_renderer(vexa::render::Renderer* renderer);

void set_fullscreen(bool on);
i32 window_display();
u8 window_state();
void window_focus();
void window_hide(bool hidden);
void window_size(int* width, int* height);
void drawable_size(int* width, int* height);
// Drawable width over window width, integer division; 0 without a window.
f64 drawable_ratio();

void text_input_start();
void text_input_stop();
void text_input_rect(int x, int y, int w, int h);
// The last rectangle given to text_input_rect (x, y, w, h), zeros before any.
void text_input_rect_get(int out[4]);

// Cursor from an rgb8Unorm or rgba8Unorm image of the renderer.
void set_cursor_image(u32 image, int hot_x, int hot_y);
// System cursor by kind, 0 to 12; other kinds are refused with an error line.
void set_system_cursor(int kind);
void set_mouse_pos(int x, int y);
void set_mouse_visible(bool visible);
void set_mouse_capture(bool on);
bool get_mouse_capture();

void clipboard_set(const char* text);
// A copy of the clipboard text on the process heap (free() it), or null when
// there is no text.
char* clipboard_get();
// As SDL gives them (SDL_free them), or null.
char* base_path();
char* pref_path(const char* organisation, const char* application);

// One error line through the logger: a format with one `{}` placeholder and its
// argument, or a text as it is.
void log_error(const char* format, const char* argument);
void log_error_text(const char* text);

// Device slots: the slot of an open device by instance id, or -1.
i32 gamepad_slot(i32 instance, bool controller);

}  // namespace vexa::runtime::sdl

#include "bind/vexa.runtime.sdl.x11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace vexa::runtime::sdl::x11 {

thread_local Guard* t_innermost_guard = nullptr;

namespace {

std::atomic<Display*> g_display{nullptr};
std::atomic<bool> g_lost{false};
// Listening since the start of the video, before the window's connection is
// known (arm): a connection that breaks inside a guarded call is then taken
// as the display's loss.
std::atomic<bool> g_armed{false};
// The I/O error handler in place before the watch (Xlib's own, which prints
// "X connection to ... broken" and ends the process); other connections
// still go to it.
XIOErrorHandler g_previous = nullptr;
char g_name[256] = "";

void note_loss(Display* display) {
  if (g_name[0] == '\0') {
    const char* name = DisplayString(display);
    std::snprintf(g_name, sizeof g_name, "%s", name ? name : "");
  }
  g_lost.store(true);
}

// Leaves the guarded call that found the loss: back to its guard, on this
// thread. Returns when no guarded call runs here.
void leave_guarded_call() {
  Guard* guard = t_innermost_guard;
  if (!guard) return;
  t_innermost_guard = guard->outer;
  siglongjmp(guard->jump, 1);
}

// Xlib calls this on the thread whose call found a connection broken, then
// the connection's exit step. For the watched display it only notes the
// loss: the exit step leaves the call. A connection of the video met before
// the window was made (the window's own, while it is made) leaves its guarded
// call from here, as its exit step cannot be set yet; outside a guarded call
// it is Xlib's to handle.
int on_io_error(Display* display) {
  Display* watched = g_display.load();
  if (display != nullptr && display == watched) {
    note_loss(display);
    return 0;
  }
  if (display != nullptr && watched == nullptr && g_armed.load() && t_innermost_guard != nullptr) {
    note_loss(display);
    leave_guarded_call();
  }
  return g_previous ? g_previous(display) : 0;
}

// Xlib's default exit step ends the process. Leaving the guarded call that
// found the loss, or returning when none did, leaves the connection marked
// broken: Xlib's later calls on it return at once, and none is made.
void on_io_error_exit(Display*, void*) { leave_guarded_call(); }

void install_handler() {
  const XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
  if (previous != on_io_error) g_previous = previous;
}

}  // namespace

void arm() {
  g_lost.store(false);
  g_name[0] = '\0';
  install_handler();
  g_armed.store(true);
}

void watch(SDL_Window* window) {
  if (!window) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  if (!display) return;
  const char* name = DisplayString(display);
  std::snprintf(g_name, sizeof g_name, "%s", name ? name : "");
  // A loss met since arm() stays noted.
  if (!g_armed.load()) g_lost.store(false);
  XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
  g_display.store(display);
  install_handler();
}

void unwatch() {
  if (!g_display.load() && !g_armed.load()) return;
  XSetIOErrorHandler(g_previous);
  g_display.store(nullptr);
  g_armed.store(false);
}

bool lost() { return g_lost.load(std::memory_order_relaxed); }

const char* display_name() { return g_name; }

}  // namespace vexa::runtime::sdl::x11

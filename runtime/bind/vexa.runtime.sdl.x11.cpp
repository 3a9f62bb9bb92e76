#include "bind/vexa.runtime.sdl.x11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace vexa::runtime::sdl::x11 {

namespace {

std::atomic<Display*> g_display{nullptr};
std::atomic<bool> g_lost{false};
// The I/O error handler in place before the watch (Xlib's own, which prints
// "X connection to ... broken" and ends the process); other connections
// still go to it.
XIOErrorHandler g_previous = nullptr;
char g_name[256] = "";

// Xlib calls this on the thread whose call found a connection broken, then
// the connection's exit step. For the watched display it only notes the loss.
int on_io_error(Display* display) {
  if (display != nullptr && display == g_display.load()) {
    g_lost.store(true);
    return 0;
  }
  return g_previous ? g_previous(display) : 0;
}

// Xlib's default exit step ends the process. Returning instead leaves the
// connection marked broken: Xlib's later calls on it return at once.
void on_io_error_exit(Display*, void*) {}

}  // namespace

void watch(SDL_Window* window) {
  if (!window) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  if (!display) return;
  const char* name = DisplayString(display);
  std::snprintf(g_name, sizeof g_name, "%s", name ? name : "");
  g_lost.store(false);
  XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
  g_display.store(display);
  const XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
  if (previous != on_io_error) g_previous = previous;
}

void unwatch() {
  if (!g_display.load()) return;
  XSetIOErrorHandler(g_previous);
  g_display.store(nullptr);
}

bool lost() { return g_lost.load(std::memory_order_relaxed); }

const char* display_name() { return g_name; }

}  // namespace vexa::runtime::sdl::x11

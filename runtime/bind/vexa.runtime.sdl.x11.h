#pragma once
// The X11 display connection under the main window. Xlib ends the process
// (exit code 1) when the connection breaks: the X server ends, a forwarded
// display drops, the session logs out. The watch notes the loss instead, so
// that the engine can end in order (the game's destroy() runs) without the
// display. Video drivers other than X11 (Wayland, offscreen) have nothing to
// watch.
//
// A loss is found inside whichever Xlib call next reads from or writes to the
// connection, often deep inside SDL or the GL driver. Going on in that call
// is not safe (SDL's event pump reads events that never came, a wait for the
// window's unmapping spins for ever), so every SDL call that may reach the X
// server runs `guarded`: a loss found inside it leaves the call at once,
// back to the guard, and the connection is never used again.
//
// Xlib's headers stay in the source file.

#include <setjmp.h>

struct SDL_Window;

namespace vexa::runtime::sdl::x11 {

// Listens for a broken connection from the start of SDL's video on (before
// any window): a loss found inside a guarded call then leaves that call
// (the window's making, the GL context's). Main thread, before the video
// subsystem starts.
void arm();
// Watches the display connection of `window` when SDL drives it through X11;
// nothing otherwise. From then on a broken connection is noted (`lost`) and
// the process goes on; every later Xlib call on it returns at once, but SDL
// calls that wait for the server's answer may wait for ever, so nothing may
// use the window or its GL context once it is lost. Main thread.
void watch(SDL_Window* window);
// Stops watching, before SDL closes the connection: a broken connection is
// then Xlib's to handle again.
void unwatch();
// Whether the watched connection has broken (noted on whichever thread's
// Xlib call found it).
bool lost();
// The watched display's name (":0"); empty when none was watched.
const char* display_name();

// The return point of one guarded call, and the guard it is nested in.
struct Guard {
  sigjmp_buf jump;
  Guard* outer;
};
// The innermost guarded call running on this thread; null outside them.
extern thread_local Guard* t_innermost_guard;

// Runs `call` (one SDL call that may reach the X server, wrapped in a lambda
// that holds nothing with a destructor) unless the connection is already
// lost. A loss found inside the call leaves it: Xlib's handler jumps back
// here and the rest of the call is skipped. Whether the call ran to its end.
// The signal mask is neither saved nor restored (nothing between here and
// the handler changes it), so a guard costs one plain register save.
template <class Call>
bool guarded(Call&& call) {
  if (lost()) return false;
  Guard guard;
  guard.outer = t_innermost_guard;
  if (sigsetjmp(guard.jump, 0) != 0) {
    t_innermost_guard = guard.outer;
    return false;
  }
  t_innermost_guard = &guard;
  call();
  t_innermost_guard = guard.outer;
  return true;
}

}  // namespace vexa::runtime::sdl::x11

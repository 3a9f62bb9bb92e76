#pragma once
// The X11 display connection under the main window. Xlib ends the process
// (exit code 1) when the connection breaks: the X server ends, a forwarded
// display drops, the session logs out. The watch notes the loss instead, so
// that the engine can end in order (the game's destroy() runs) without the
// display. Video drivers other than X11 (Wayland, offscreen) have nothing to
// watch.
//
// Xlib's headers stay in the source file.

struct SDL_Window;

namespace vexa::runtime::sdl::x11 {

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

}  // namespace vexa::runtime::sdl::x11

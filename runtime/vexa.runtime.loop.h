#pragma once
// The frame loop and the platform event pump. Each frame takes every pending
// SDL event and turns it into input intake, engine events or a quit; runs the
// frame tick; presents; samples the GPU time; sleeps while in the background;
// holds the target frame time; and keeps the swap interval in line with
// `engine.render.vsync`. Main thread only; a frame may run nested inside the
// event pump of another (the platform layer's resize watch).

#include "vx/types.h"

union SDL_Event;

namespace vexa::runtime::sdl {

// Runs frames until the loop is stopped. When a platform quit ended it (rather
// than a shutdown request), requests shutdown with code 0. Once a shutdown has
// stopped the loop, a later call runs no frame.
void run_loop();
// One iteration of the loop.
void frame();
// The loop ends after the current frame (called by the shutdown request).
void stop();
// Handles one SDL event as the pump does.
void handle_event(const SDL_Event& event);
// Sets the swap interval from `engine.render.vsync` (true: adaptive, then plain
// vertical sync when adaptive is refused; false: none). With log, the request
// and a failure are logged.
void set_vsync(bool log);
// Platform shutdown: the backend, the GL context, the window, SDL and the open
// devices; the platform and loop state return to their start.
void shutdown();
// What the screen shows of the platform, for a process about to end: the GL
// context is made current nowhere and the window is destroyed (it leaves the
// screen at once, however long the system then takes to end the process);
// the context, the backend, SDL and its subsystems are left to the process's
// end. Nothing may draw afterwards.
void close_window();
// Frames run while this is true.
bool running();
// A shutdown request stopped the loop.
bool quitting();
// The loop neither running nor quitting, as at load (tests that run several
// loops in one process).
void reset_loop_state();

}  // namespace vexa::runtime::sdl

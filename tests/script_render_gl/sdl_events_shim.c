// Test-only, preloaded into the engine executable (LD_PRELOAD): puts input
// events into SDL's event queue at given frames, as a player's mouse and
// keyboard would, so that a test can play the sample game through the
// engine's own event loop.
//
// The engine empties SDL's queue once per frame (SDL_PollEvent until it
// answers 0); each emptying counts one frame, and the events of frame N are
// pushed right after the Nth emptying, so the next frame reads them.
// VEXA_SDL_EVENTS lists them, entries separated by ';':
//   "N move X Y"            the mouse moves to (X, Y) in the window (y down)
//   "N down B X Y"          mouse button B pressed at (X, Y)
//   "N up B X Y"            mouse button B released at (X, Y)
//   "N key SYM SCAN"        a key pressed (SDL key code and scan code)
//   "N keyup SYM SCAN"      that key released
//   "N key SYM SCAN MOD"    the same with SDL's modifier bits held (0x40 left
//   "N keyup SYM SCAN MOD"  control, 0x1 left shift)
//   "N text WORDS"          WORDS typed (text input up to the next ';',
//                           leading blanks skipped, at most 31 bytes)
//   "N quit"                the window's close button (SDL's quit event)
#define _GNU_SOURCE
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int (*real_poll)(SDL_Event*) = NULL;
static long frames = 0;

static Uint32 window_id(void) {
  SDL_Window* w = SDL_GL_GetCurrentWindow();
  return w ? SDL_GetWindowID(w) : 0;
}

static void push_due(long frame) {
  const char* spec = getenv("VEXA_SDL_EVENTS");
  if (!spec) return;
  while (*spec) {
    long at = 0;
    char kind[16] = {0};
    long a = 0, b = 0, c = 0;
    char word[32] = {0};
    // A text entry is told by its kind, whatever its words start with (a
    // number would otherwise be read as the first value).
    int read = sscanf(spec, "%ld %15s", &at, kind);
    if (read == 2 && strcmp(kind, "text") == 0)
      read = sscanf(spec, "%ld %15s %31[^;]", &at, kind, word) == 3 ? 4 : 0;
    else if (read == 2 && strncmp(kind, "quit", 4) == 0)
      read = 4;
    else
      read = sscanf(spec, "%ld %15s %ld %ld %ld", &at, kind, &a, &b, &c);
    if (read >= 4 && at == frame) {
      SDL_Event e;
      memset(&e, 0, sizeof e);
      e.common.timestamp = SDL_GetTicks();
      if (strcmp(kind, "move") == 0) {
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = window_id();
        e.motion.x = (Sint32)a, e.motion.y = (Sint32)b;
      } else if (strcmp(kind, "down") == 0 || strcmp(kind, "up") == 0) {
        const int down = strcmp(kind, "down") == 0;
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = window_id();
        e.button.button = (Uint8)a;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = (Sint32)b, e.button.y = (Sint32)c;
      } else if (strcmp(kind, "key") == 0 || strcmp(kind, "keyup") == 0) {
        const int down = strcmp(kind, "key") == 0;
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = window_id();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = (SDL_Keycode)a;
        e.key.keysym.scancode = (SDL_Scancode)b;
        e.key.keysym.mod = (Uint16)c;
      } else if (strncmp(kind, "quit", 4) == 0) {
        e.type = SDL_QUIT;
      } else if (strcmp(kind, "text") == 0) {
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id();
        snprintf(e.text.text, sizeof e.text.text, "%s", word);
      }
      if (e.type) SDL_PushEvent(&e);
    }
    const char* next = strchr(spec, ';');
    if (!next) break;
    spec = next + 1;
  }
}

int SDL_PollEvent(SDL_Event* event) {
  if (!real_poll) real_poll = (int (*)(SDL_Event*))dlsym(RTLD_NEXT, "SDL_PollEvent");
  if (!real_poll) return 0;
  const int got = real_poll(event);
  if (!got && event) push_due(++frames);
  return got;
}

// The programs a game starts (a script's Process) inherit the engine's
// environment; without this they would preload the shim too, which needs the
// sanitizer runtime that only the engine carries, and fail to start.
__attribute__((constructor)) static void keep_out_of_children(void) { unsetenv("LD_PRELOAD"); }

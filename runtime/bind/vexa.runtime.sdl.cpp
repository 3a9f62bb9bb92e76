/*
 * Runs the engine's SDL2 layer: it starts SDL, opens the window with its GL context, picks the
 * render backend, and then serves window, cursor, mouse, text input, clipboard and logging calls.
 * Start-up goes from init to create_backend, which for OpenGL runs init_video and through it
 * create_window; a failure there that leaves no usable window ends the process. Shared state sits
 * in one Platform object. Later calls fetch it through platform(), which first drops the window
 * and video state if the display connection broke, so they find null and return. SDL calls that
 * may wait on the display run inside x11::guarded, where false means the connection was lost.
 */
#include "bind/vexa.runtime.sdl.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bind/vexa.runtime.sdl.x11.h"
#include "input/vexa.input.h"
#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.runtime.loop.h"
#include "vexa.settings.h"
#include "vexa.types.h"

namespace vexa::runtime::sdl {

namespace {

// Start-up code uses this directly because a lost display is fatal there. Later code that reads
// the window or video state should go through platform(), since a direct read does not notice a
// loss.
Platform g_platform;

// Compared with the hash of the device setting in create_backend, so the choice is an integer
// test.
constexpr ID32 kDeviceOpenGL = vexa::hash32("opengl");

namespace key {
// Setting names are hashed at compile time, so a lookup costs no string work at run time.
constexpr ID32 display = vexa::hash32("engine.runtime.window.display");
constexpr ID32 x = vexa::hash32("engine.runtime.window.x");
constexpr ID32 y = vexa::hash32("engine.runtime.window.y");
constexpr ID32 width = vexa::hash32("engine.runtime.window.width");
constexpr ID32 height = vexa::hash32("engine.runtime.window.height");
constexpr ID32 resizable = vexa::hash32("engine.runtime.window.resizable");
constexpr ID32 borderless = vexa::hash32("engine.runtime.window.borderless");
constexpr ID32 fullscreen = vexa::hash32("engine.runtime.window.fullscreen");
constexpr ID32 antialiasing = vexa::hash32("engine.render.antialiasing");
constexpr ID32 stencil = vexa::hash32("engine.render.stencil");
constexpr ID32 depth = vexa::hash32("engine.render.depth");
constexpr ID32 red = vexa::hash32("engine.render.red");
constexpr ID32 green = vexa::hash32("engine.render.green");
constexpr ID32 blue = vexa::hash32("engine.render.blue");
constexpr ID32 alpha = vexa::hash32("engine.render.alpha");
constexpr ID32 device = vexa::hash32("engine.render.device");
constexpr ID32 clear_color = vexa::hash32("engine.render.clear_color");
constexpr ID32 es = vexa::hash32("engine.render.opengl.es");
constexpr ID32 major = vexa::hash32("engine.render.opengl.major");
constexpr ID32 minor = vexa::hash32("engine.render.opengl.minor");
constexpr ID32 core = vexa::hash32("engine.render.opengl.core");
constexpr ID32 srgb = vexa::hash32("engine.render.opengl.sRGB");
constexpr ID32 cubemap_seamless = vexa::hash32("engine.render.opengl.cubemap_seamless");
constexpr ID32 allow_screensaver = vexa::hash32("engine.runtime.window.allow_screensaver");
constexpr ID32 allow_alt_enter = vexa::hash32("engine.runtime.window.allow_alt_enter");
constexpr ID32 relative_warp = vexa::hash32("engine.runtime.input.relative_warp");
constexpr ID32 title = vexa::hash32("engine.runtime.window.title");
constexpr ID32 project_name = vexa::hash32("project.name");
constexpr ID32 project_version = vexa::hash32("project.version");
}  // namespace key

// Start-up failures the runtime cannot go on from: the line is written, the log
// flushed and the process ends at once, without the shutdown sequence and
// without running exit handlers over half-built platform state.
[[noreturn]] void fatal(int code) {
  // Flushing comes first because std::_Exit is not required to write out buffered stdio, and the
  // line naming the failure could be lost.
  vexa::log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// Indexed by the kind passed to set_system_cursor, so the order is part of that call's contract: 0
// and 1 both give the arrow, 4 the text beam, 12 the north-south resize. Reordering changes what
// callers get.
constexpr SDL_SystemCursor kSystemCursors[13] = {
    SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_HAND,
    SDL_SYSTEM_CURSOR_NO,        SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_WAIT,
    SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_SIZEALL,
    SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,
    SDL_SYSTEM_CURSOR_SIZENS,
};

// Takes ownership of the cursor. The new one is set before the old is freed, so the cursor in use
// is not the one destroyed. If the display is lost on the way, the old cursor is left alone, in
// line with forget_lost_display.
void install_cursor(SDL_Cursor* cursor) {
  Platform& p = platform();
  SDL_Cursor* old = p.cursor;
  p.cursor = cursor;
  if (!x11::guarded([&] { SDL_SetCursor(cursor); })) return;
  if (old) x11::guarded([&] { SDL_FreeCursor(old); });
}

// The display's connection broke while the window or its GL context was
// made: start-up cannot go on. Ends the process with the line naming it.
[[noreturn]] void display_lost_at_startup() {
  vexa::log::error("vexa / sdl / the connection to display `{}` was lost while the window was made: the engine "
                   "cannot start\n",
                   x11::display_name());
  fatal(-1);
}

// When no title is set and the project names itself, the title becomes
// "<name> v<version>".
void default_title() {
  using namespace vexa::settings;
  if (type_of(key::title) == kString) return;
  if (type_of(key::project_name) != kString || type_of(key::project_version) != kString) return;
  i32 name_length = 0, version_length = 0;
  const char* name = get_string(key::project_name, "", &name_length);
  const char* version = get_string(key::project_version, "", &version_length);
  char text[2048];
  // Lengths are passed explicitly, so neither string has to end in a terminator. Name "Foo" and
  // version "1.2" give "Foo v1.2".
  const int n = std::snprintf(text, sizeof(text), "%.*s v%.*s", (int)name_length, name, (int)version_length, version);
  if (n <= 0) return;
  // snprintf returns the length it wanted, not what it wrote. A 3000-character title is cut to the
  // 2047 that fit beside the terminator.
  set_string(key::title, text, (u32)(n < (int)sizeof(text) ? n : (int)sizeof(text) - 1));
}

// The GL driver allocates and frees its vertex storage with malloc at every
// draw (a software rasteriser per chunk of a few thousand vertices). Under
// glibc's default thresholds each of those frees at the top of the heap gives
// the memory back to the system, and the next draw faults it in again: with
// 10,000 quads a frame that cost more than the drawing itself. Kept freed
// memory below these sizes is reused instead; the peak a frame reaches is
// held either way.
void keep_driver_allocations() {
#if defined(__GLIBC__)
  // Requests below 4 MiB stay on the heap, and the heap top is returned once more than 32 MiB lies
  // free there. Setting either value also stops glibc from adjusting the thresholds by itself.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

// Once the display's connection has broken, a call that reaches it may wait
// for an answer for ever, and the GL context's drawable is gone: the layer
// forgets its window, context, cursor and video (without destroying them)
// and works as without a window from then on. Logged once.
void forget_lost_display() {
  // Uses g_platform directly: platform() calls this function, so going through it would recurse
  // without end.
  Platform& p = g_platform;
  // display_gone is a latch. Once set, the clearing and the log line below are not repeated.
  if (p.display_gone || !x11::lost()) return;
  p.display_gone = true;
  vexa::log::error("vexa / sdl / the connection to display `{}` is lost: the window is gone, nothing more is drawn\n",
                   x11::display_name());
  p.window = nullptr;
  p.context = nullptr;
  p.context_released = true;
  p.cursor = nullptr;
  p.video = false;
  p.window_state = kWindowNone;
  // The query objects went with the context, so timing is switched off along with it.
  p.gpu_timing = false;
  p.gpu_query_active = false;
}

// Needs a current context. epoxy reports the version as major times ten plus minor, so GL 3.3 is
// 33 and passes by itself, while 3.2 is 32 and needs the extension.
bool timer_queries_available() {
  if (epoxy_is_desktop_gl()) return epoxy_gl_version() >= 33 || epoxy_has_gl_extension("GL_ARB_timer_query");
  return false;
}

}  // namespace

// The returned reference stays valid, but its pointers may turn null at a later platform() call.
// Read the window or video flag again after such a call.
Platform& platform() {
  forget_lost_display();
  return g_platform;
}

bool display_lost() { return platform().display_gone; }

// Reports a loss once: the first call after it returns true and sets the flag, and later calls
// return false.
bool take_display_loss() {
  Platform& p = platform();
  if (!p.display_gone || p.display_loss_taken) return false;
  p.display_loss_taken = true;
  return true;
}

// Starts just the timer subsystem. Video waits for init_video, so a run with the empty backend
// does not need a display.
void init() {
  SDL_version compiled;
  // This is the version of the headers built against, while SDL_GetRevision describes the library
  // loaded at run time.
  SDL_VERSION(&compiled);
  vexa::log::info("vexa / sdl / {}.{}.{} {}\n", compiled.major, compiled.minor, compiled.patch, SDL_GetRevision());
  if (SDL_Init(SDL_INIT_TIMER) != 0) {
    vexa::log::error("vexa / sdl / init failed at SDL_INIT_TIMER {}\n", SDL_GetError());
    fatal(-1);
  }
}

// The second argument of each getter is the value used when the setting is absent. For x and y, 0
// does not mean the screen edge: create_window takes it as "centre".
WindowConfig window_config_from_settings() {
  using namespace vexa::settings;
  WindowConfig c;
  c.display = get_int(key::display, 0);
  c.x = get_int(key::x, 0);
  c.y = get_int(key::y, 0);
  c.width = get_int(key::width, 960);
  c.height = get_int(key::height, 640);
  c.antialiasing = (i8)get_u8(key::antialiasing, 2);
  c.stencil = (i8)get_u8(key::stencil, 8);
  c.depth = (i8)get_u8(key::depth, 24);
  c.resizable = get_bool(key::resizable, false);
  c.borderless = get_bool(key::borderless, false);
  c.fullscreen = get_bool(key::fullscreen, false);
  c.red = (u8)get_u8(key::red, 8);
  c.blue = (u8)get_u8(key::blue, 8);
  c.green = (u8)get_u8(key::green, 8);
  c.alpha = (u8)get_u8(key::alpha, 8);
  return c;
}

// Creates the backend on the first call and hands back the same one afterwards. A device other
// than "opengl" gets the empty backend, with no window and no video.
vexa::render::Backend* create_backend(WindowConfig config) {
  Platform& p = g_platform;
  if (p.backend) {
    vexa::log::warn("vexa / sdl / the render backend exists already, keeping it\n");
    return p.backend;
  }
  const char* device = vexa::settings::get_string(key::device, "opengl");
  p.device = vexa::hash32(device);

  if (p.device == kDeviceOpenGL) {
    vexa::log::info("vexa / opengl / initializing\n");
    // Has to come before the GL calls below, which need the context it makes current.
    init_video(config);

    // The entry points resolve through libepoxy against the current context; a
    // context whose version cannot be read has no usable entry points.
    if (epoxy_gl_version() == 0) {
      vexa::log::error("vexa / opengl / something went wrong with GLAD!\n");
      fatal(-1);
    }
    const bool es = !epoxy_is_desktop_gl();

    const vexa::settings::Float4 clear =
        vexa::settings::get_float4(key::clear_color, vexa::settings::Float4{0, 0, 0, 1});
    glClearColor((GLfloat)clear.x, (GLfloat)clear.y, (GLfloat)clear.z, (GLfloat)clear.w);
    SDL_Window* window = p.window;
    // Two rounds, so both buffers of the double-buffered window hold the clear colour before the
    // first real frame.
    for (int i = 0; i < 2; ++i) {
      const bool presented = x11::guarded([&] {
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
      });
      if (!presented) display_lost_at_startup();
    }

    // A core profile refuses to draw without a bound vertex array object, so one is made and bound
    // here. ES has these objects from 3.0 on, hence the version test.
    if (vexa::settings::get_int(key::core, 1) != 0 && (!es || epoxy_gl_version() >= 30)) {
      GLuint vao = 0;
      glGenVertexArrays(1, &vao);
      glBindVertexArray(vao);
    }
    if (vexa::settings::get_int(key::srgb, 0) != 0) {
      vexa::log::info("vexa / opengl / request / sRGB framebuffers (engine.render.opengl.sRGB)\n");
      glEnable(GL_FRAMEBUFFER_SRGB);
    }
    if (vexa::settings::get_int(key::cubemap_seamless, 0) != 0) {
      vexa::log::info(
          "vexa / opengl / request / seamless cubemap sampling (engine.render.opengl.cubemap_seamless)\n");
      glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    }

    // GPU timing needs timer queries, which ES contexts do not have.
    p.gpu_timing = timer_queries_available();
    if (p.gpu_timing) {
      glGenQueries(2, p.gpu_queries);
      p.gpu_query_begin = 1;
      p.gpu_query_read = 0;
      // Runs an empty query on the slot that is read first, so that slot has a result before a
      // frame has been measured. Begin and read start on different slots.
      glBeginQuery(GL_TIME_ELAPSED, p.gpu_queries[p.gpu_query_read]);
      glEndQuery(GL_TIME_ELAPSED);
    }

    const char* gl_version = (const char*)glGetString(GL_VERSION);
    const char* glsl_version = (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION);
    vexa::log::info("vexa / opengl / versions / GL `{}` - GLSL `{}`\n", gl_version ? gl_version : "",
                    glsl_version ? glsl_version : "");
    // A loss found by the GL calls above (outside SDL) ends start-up too.
    if (x11::lost()) display_lost_at_startup();
    p.backend = new vexa::render::BackendGL();
  } else {
    p.backend = new vexa::render::BackendNone();
  }

  vexa::render::DrawableSize* size = p.backend->get_drawable_size();
  // Filled in before init so the backend starts with the real pixel size. Without a window, or
  // when the backend gives no size to fill, it is left alone.
  if (size && p.window) SDL_GL_GetDrawableSize(p.window, &size->width, &size->height);
  p.backend->init();
  return p.backend;
}

// The order matters: hints before the video subsystem starts, GL attributes before the window, the
// window before the context, and the context made current last. Failures of video, window or
// context end the process.
void init_video(WindowConfig config) {
  Platform& p = g_platform;
  using namespace vexa::settings;
  if (get_bool(key::allow_screensaver, false)) SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint("SDL_IME_SHOW_UI", "1");

  // A loss of the display from here on leaves the SDL call that finds it,
  // also before the window's connection is known.
  x11::arm();
  bool video = false;
  // Two results are kept apart here: guarded returning false means the display was lost, while
  // video staying false means SDL itself refused.
  if (!x11::guarded([&] { video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; })) display_lost_at_startup();
  if (!video) {
    vexa::log::error("vexa / sdl / init failed SDL_INIT_VIDEO\n");
    fatal(-1);
  }
  x11::arm();
  // Opens the gate for the cursor, mouse, text input and clipboard calls, which do nothing while
  // this is false.
  p.video = true;
  keep_driver_allocations();
  // Controllers and haptics are optional: a failure is logged and start-up goes on.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    vexa::log::error("vexa / sdl / init failed SDL_INIT_GAMECONTROLLER\n");
  if (SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) vexa::log::error("vexa / sdl / init failed SDL_INIT_HAPTIC\n");

  // SDL reads these attributes when it creates the window and the context, so one set after
  // create_window would come too late for the pixel format.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // A debug context only when GL debug output is wanted (level above 0).
  const bool debug = vexa::settings::get_int(vexa::hash32("engine.render.opengl.debug_level"), 3) > 0;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, config.red);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, config.green);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, config.blue);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, config.alpha);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, config.depth);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, config.stencil);

  if (config.antialiasing > 0) {
    vexa::log::info("vexa / opengl / request / {}x antialiasing (engine.render.antialiasing)\n",
                    (int)config.antialiasing);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, config.antialiasing);
  } else {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  }

  // The ES setting doubles as the default major version. With es at 3 and nothing else set the
  // request is ES 3.0; with es at 0 it is desktop GL 3.3.
  const i32 es = get_int(key::es, 0);
  const i32 major = get_int(key::major, es != 0 ? es : 3);
  const i32 minor = get_int(key::minor, es != 0 ? 0 : 3);
  if (es != 0) {
    vexa::log::info("vexa / opengl / request / ES context (engine.render.opengl.es)\n");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  } else if (get_int(key::core, 1) != 0) {
    vexa::log::info("vexa / opengl / request / core context (engine.render.opengl.core)\n");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  } else {
    vexa::log::info("vexa / opengl / request / compatibility context (engine.render.opengl.core)\n");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  }
  vexa::log::info("vexa / opengl / request / {}.{} (engine.render.opengl.major/minor)\n", major, minor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);

  create_window(config, SDL_WINDOW_OPENGL);

  SDL_GLContext context = nullptr;
  if (!x11::guarded([&] { context = SDL_GL_CreateContext(p.window); })) display_lost_at_startup();
  p.context = context;
  if (!p.context) {
    vexa::log::error("vexa / opengl / something went wrong with createContext!\n - error = {}\n", SDL_GetError());
    fatal(-1);
  }
  if (!x11::guarded([&] { SDL_GL_MakeCurrent(p.window, context); })) display_lost_at_startup();
  set_vsync(true);
  // The set_vsync call above gives no result to test, so a loss during it is looked for here.
  if (x11::lost()) display_lost_at_startup();
  // Set last, so the window counts as active once its context is current.
  p.window_state = kWindowActive;
}

// Works out the windowed geometry and the real one separately. The saved_ fields hold the windowed
// rectangle even when starting fullscreen, so set_fullscreen(false) has something to return to.
void create_window(WindowConfig config, u32 flags) {
  Platform& p = g_platform;
  using namespace vexa::settings;
  p.allow_alt_enter = get_bool(key::allow_alt_enter, true);

  flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  // A fullscreen start ignores the resizable setting, since the window is sized to the display.
  if (config.resizable && !config.fullscreen) flags |= SDL_WINDOW_RESIZABLE;
  if (config.borderless) flags |= SDL_WINDOW_BORDERLESS;

  p.saved_x = config.x != 0 ? config.x : (i32)SDL_WINDOWPOS_CENTERED;
  p.saved_y = config.y != 0 ? config.y : (i32)SDL_WINDOWPOS_CENTERED;
  p.saved_width = config.width;
  p.saved_height = config.height;

  int display = 0;
  // An index outside the existing displays is logged and falls back to display 0. With two
  // displays, 0 and 1 are accepted and 2 is not.
  if (config.display != 0) {
    const int count = SDL_GetNumVideoDisplays();
    if (count < 0) {
      vexa::log::error("vexa / sdl / couldn't query the number of displays\n - error = {}\n", SDL_GetError());
    } else if (config.display < 0 || config.display >= count) {
      vexa::log::error(
          "vexa / sdl / requested display does not exist (Requested 0-based idx {} out of {} displays)\n",
          config.display, count);
    } else {
      display = config.display;
    }
  }

  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(display, &bounds) != 0) {
    vexa::log::error("vexa / sdl / couldn't query display bounds\n - error = {}\n", SDL_GetError());
    fatal(-1);
  }

  const bool centred_x = p.saved_x == (i32)SDL_WINDOWPOS_CENTERED;
  const bool centred_y = p.saved_y == (i32)SDL_WINDOWPOS_CENTERED;
  // Positions are relative to the chosen display until its origin is added. A 960-wide window
  // centred on a 1920-wide display that starts at x 1920 gets 960 - 480 + 1920 = 2400.
  p.saved_x = (centred_x ? bounds.w / 2 - config.width / 2 : p.saved_x) + bounds.x;
  p.saved_y = (centred_y ? bounds.h / 2 - config.height / 2 : p.saved_y) + bounds.y;

  p.fullscreen = config.fullscreen;
  int x = p.saved_x, y = p.saved_y, w = config.width, h = config.height;
  // Fullscreen here is a window covering the display's bounds; SDL's own fullscreen flag is not
  // used.
  if (p.fullscreen) {
    x = bounds.x;
    y = bounds.y;
    w = bounds.w;
    h = bounds.h;
  }

  // Must run before the title is read, because it may fill that setting.
  default_title();
  const char* title = get_string(key::title, "");

  const char* driver = SDL_GetCurrentVideoDriver();
  vexa::log::info("vexa / sdl / creating window at `{},{}` with size `{}x{}` (video driver `{}`)\n", p.saved_x,
                  p.saved_y, p.saved_width, p.saved_height, driver ? driver : "none");
  SDL_Window* window = nullptr;
  if (!x11::guarded([&] { window = SDL_CreateWindow(title, x, y, w, h, flags); })) display_lost_at_startup();
  p.window = window;
  if (!p.window) {
    vexa::log::error("vexa / sdl / something went wrong with createWindow!\n - error = {}\n", SDL_GetError());
    fatal(-1);
  }
  x11::watch(p.window);
  // SDL calls a watch as the event is queued, not when the loop polls it, so frames can go on
  // while a resize holds up the event pump. The window is passed as userdata for resize_watch to
  // compare.
  SDL_AddEventWatch(resize_watch, p.window);
  if (!x11::guarded([&] { SDL_RaiseWindow(window); })) display_lost_at_startup();
  // Override priority makes this win over an environment variable of the same name. With the hint
  // set, SDL produces relative motion by warping the pointer.
  if (get_bool(key::relative_warp, true)) SDL_SetHintWithPriority(SDL_HINT_MOUSE_RELATIVE_MODE_WARP, "1", SDL_HINT_OVERRIDE);
}

// Draws a frame when this window changes size. SDL ignores a watch's return value, so 0 has no
// meaning here.
int resize_watch(void* userdata, SDL_Event* event) {
  if (!event || event->type != SDL_WINDOWEVENT || event->window.event != SDL_WINDOWEVENT_SIZE_CHANGED) return 0;
  if (SDL_GetWindowFromID(event->window.windowID) != (SDL_Window*)userdata) return 0;
  // Frames run from here only while the loop runs, so nothing is pumped or
  // ticked before the game has entered it.
  if (running()) frame();
  return 0;
}

// Stores the pointer without taking ownership. Until it is set, set_cursor_image has no image
// descriptions and gives up with a warning.
void set_renderer(vexa::render::Renderer* renderer) { g_platform.renderer = renderer; }

void set_fullscreen(bool on) {
  Platform& p = platform();
  // Recorded even without a window, so the flag follows the request and not the result.
  p.fullscreen = on;
  if (!p.window) return;
  SDL_Window* window = p.window;
  if (!on) {
    x11::guarded([&] {
      SDL_SetWindowSize(window, p.saved_width, p.saved_height);
      SDL_SetWindowPosition(window, p.saved_x, p.saved_y);
    });
    return;
  }
  const int d = window_display();
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(d, &bounds) != 0) {
    vexa::log::error("vexa / sdl / unable to get display bounds for display {}\n", d);
    return;
  }
  // The windowed rectangle has to be saved before the calls below replace it, since leaving
  // fullscreen restores these fields.
  SDL_GetWindowPosition(p.window, &p.saved_x, &p.saved_y);
  SDL_GetWindowSize(p.window, &p.saved_width, &p.saved_height);
  x11::guarded([&] {
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
  });
}

// Picks the display that shows the largest part of the window. At x 1600 with size 960x640 across
// two 1920x1080 displays side by side, the overlaps are 320x640 = 204800 and 640x640 = 409600, so
// display 1 wins. A tie goes to the lower index, and a window touching no display gives 0.
i32 window_display() {
  Platform& p = platform();
  if (!p.window) return 0;
  const int count = SDL_GetNumVideoDisplays();
  if (count == 1) return 0;
  SDL_Rect window;
  SDL_GetWindowPosition(p.window, &window.x, &window.y);
  SDL_GetWindowSize(p.window, &window.w, &window.h);
  i32 best = 0;
  i64 best_area = 0;
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds, overlap;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (!SDL_IntersectRect(&window, &bounds, &overlap)) continue;
    // Widened before multiplying so that a large overlap cannot overflow an int.
    const i64 area = (i64)overlap.w * (i64)overlap.h;
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  return best;
}

u8 window_state() { return platform().window_state; }

void window_focus() {
  if (SDL_Window* window = platform().window) x11::guarded([&] { SDL_RaiseWindow(window); });
}

void window_hide(bool hidden) {
  SDL_Window* window = platform().window;
  if (!window) return;
  // Hiding waits for the server's answer (the window's unmapping).
  if (hidden)
    x11::guarded([&] { SDL_HideWindow(window); });
  else
    x11::guarded([&] { SDL_ShowWindow(window); });
}

// Without a window the outputs are left untouched, so callers should initialise them. Either
// pointer may be null.
void window_size(int* width, int* height) {
  SDL_Window* window = platform().window;
  if (!window) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

// Measured in pixels, which on a high-DPI display can be more than the screen units window_size
// reports. Outputs stay untouched without a window.
void drawable_size(int* width, int* height) {
  SDL_Window* window = platform().window;
  if (!window) return;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

f64 drawable_ratio() {
  SDL_Window* window = platform().window;
  if (!window) return 0;
  int window_w = 0, window_h = 0, drawable_w = 0, drawable_h = 0;
  SDL_GetWindowSize(window, &window_w, &window_h);
  SDL_GL_GetDrawableSize(window, &drawable_w, &drawable_h);
  // Keeps a zero width out of the division below. The answer is the same 0 that stands for no
  // window.
  if (window_w <= 0) return 0;
  return (f64)(drawable_w / window_w);
}

void text_input_start() {
  if (platform().video) x11::guarded([] { SDL_StartTextInput(); });
}
void text_input_stop() {
  if (platform().video) x11::guarded([] { SDL_StopTextInput(); });
}
void text_input_rect(int x, int y, int w, int h) {
  const i32 r4[4] = {x, y, w, h};
  // Stored before the video test, so text_input_rect_get returns the last rectangle asked for even
  // when nothing reaches SDL.
  std::memcpy(g_platform.text_input_rect, r4, sizeof r4);
  if (!platform().video) return;
  SDL_Rect r{x, y, w, h};
  x11::guarded([&] { SDL_SetTextInputRect(&r); });
}

void text_input_rect_get(int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = g_platform.text_input_rect[i];
}

// The format and size come from the renderer, the pixels from the backend. They are wrapped in an
// SDL surface, turned into a cursor and passed to install_cursor. A failure on the way logs a
// warning and leaves the current cursor in place.
void set_cursor_image(u32 image, int hot_x, int hot_y) {
  Platform& p = platform();
  if (!p.video || !p.backend) return;
  if (!p.renderer) {
    vexa::log::warn("vexa / input / mouse / failed to set cursor, no renderer holds image {}\n", image);
    return;
  }
  const vexa::render::ImageDesc desc = vexa::render::image_get_desc(p.renderer, image);
  const bool rgb = desc.format == vexa::render::PixelFormat::rgb8Unorm;
  const bool rgba = desc.format == vexa::render::PixelFormat::rgba8Unorm;
  if (!rgb && !rgba) {
    vexa::log::warn("vexa / input / mouse / failed to set cursor, expected an rgb8Unorm or rgba8Unorm image!\n");
    return;
  }
  const int bytes_per_pixel = rgb ? 3 : 4;
  // Computed in 64 bits: 60000 x 60000 x 4 is 14.4 billion, which would wrap in 32. A 32x32 rgba
  // image needs 4096 bytes.
  const u64 needed = (u64)desc.width * desc.height * (u64)bytes_per_pixel;
  u32 size = 0;
  u8* pixels = p.backend->image_get_bytes(image, &size);
  SDL_Surface* surface = nullptr;
  // Too few bytes would let SDL read past the buffer. The width limit keeps the row length, up to
  // four bytes per pixel, within an int.
  if (pixels && needed > 0 && (u64)size >= needed && desc.width <= 0x7FFFFFFF / 4 && desc.height <= 0x7FFFFFFF) {
    // The surface borrows the pixels without copying them, so the buffer must outlive it. The
    // masks put red in the lowest bits, and rgb images carry no alpha mask.
    surface = SDL_CreateRGBSurfaceFrom(pixels, (int)desc.width, (int)desc.height, rgb ? 24 : 32,
                                       bytes_per_pixel * (int)desc.width, 0x000000FFu, 0x0000FF00u, 0x00FF0000u,
                                       rgb ? 0u : 0xFF000000u);
  } else {
    // Puts the reason into SDL's error slot, so the one warning below serves this case and a
    // failed surface alike.
    SDL_SetError("no pixels for image %u (%u bytes read back, %llu needed)", image, size,
                 (unsigned long long)needed);
  }
  if (!surface) {
    std::free(pixels);  // the backend's copy belongs to the caller
    vexa::log::warn("vexa / input / mouse / failed to create surface for cursor: {}\n", SDL_GetError());
    return;
  }
  SDL_Cursor* cursor = nullptr;
  x11::guarded([&] { cursor = SDL_CreateColorCursor(surface, hot_x, hot_y); });
  // The surface goes first because it still points into pixels. The cursor holds its own copy of
  // the image, so both can be released.
  SDL_FreeSurface(surface);
  std::free(pixels);
  if (!cursor) {
    vexa::log::warn("vexa / input / mouse / failed to create cursor: {}\n", SDL_GetError());
    return;
  }
  install_cursor(cursor);
}

void set_system_cursor(int kind) {
  // The upper bound follows the table's size, but the "0-12" in the message is written by hand and
  // has to be kept in step with it.
  if (kind < 0 || kind >= (int)(sizeof(kSystemCursors) / sizeof(kSystemCursors[0]))) {
    vexa::log::error("vexa / input / mouse / system cursor {} is outside of the valid range 0-12\n", kind);
    return;
  }
  if (!platform().video) return;
  SDL_Cursor* cursor = nullptr;
  x11::guarded([&] { cursor = SDL_CreateSystemCursor(kSystemCursors[kind]); });
  // When creation fails the previous cursor simply stays.
  if (cursor) install_cursor(cursor);
}

void set_mouse_pos(int x, int y) {
  SDL_Window* window = platform().window;
  if (!window) return;
  if (!x11::guarded([&] { SDL_WarpMouseInWindow(window, x, y); })) return;
  // SDL reports a warp as mouse motion. The flag is set after the warp succeeded, because
  // otherwise it would be left standing for a motion the user made.
  g_platform.ignore_next_motion = true;
}

void set_mouse_visible(bool visible) {
  if (platform().video) x11::guarded([&] { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); });
}

void set_mouse_capture(bool on) {
  if (!platform().video) return;
  if (!x11::guarded([&] { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); })) return;
  // Clears movement gathered before the switch, so it is not read as motion in the new mode.
  vexa::input::set_mouse_x_rel(0);
  vexa::input::set_mouse_y_rel(0);
  g_platform.ignore_next_motion = true;
}

bool get_mouse_capture() { return platform().video && SDL_GetRelativeMouseMode() != SDL_FALSE; }

void clipboard_set(const char* text) {
  // Null is sent as an empty string, which clears the clipboard text.
  if (platform().video) x11::guarded([&] { SDL_SetClipboardText(text ? text : ""); });
}

// Returns a malloc copy that the caller releases with free. Null covers no video, a lost display,
// an empty clipboard and a failed allocation alike.
char* clipboard_get() {
  if (!platform().video) return nullptr;
  // Both wait for the clipboard owner's answer through the server.
  char* text = nullptr;
  if (!x11::guarded([&] { text = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr; })) return nullptr;
  if (!text) return nullptr;
  if (!*text) {
    SDL_free(text);
    return nullptr;
  }
  const size_t n = std::strlen(text);
  // Copied because SDL's string must be released with SDL_free, which need not match the C
  // library's allocator. "abc" takes 4 bytes with its terminator.
  char* copy = (char*)std::malloc(n + 1);
  if (copy) std::memcpy(copy, text, n + 1);
  SDL_free(text);
  return copy;
}

// Unlike the result of clipboard_get, this string comes from SDL and is released with SDL_free. It
// is null when SDL cannot tell the path; the same holds for pref_path.
char* base_path() { return SDL_GetBasePath(); }
char* pref_path(const char* organisation, const char* application) {
  return SDL_GetPrefPath(organisation, application);
}

// The format is known only at run time, so a mistake in it throws instead of failing the build.
// "cannot open {}" takes the argument, while "{} {}" asks for a second one that is not there and
// is logged as it stands.
void log_error(const char* format, const char* argument) {
  if (!format) return;
  try {
    vexa::log::write(vexa::log::Level::err, fmt::format(fmt::runtime(format), argument ? argument : ""));
  } catch (const fmt::format_error&) {
    vexa::log::write(vexa::log::Level::err, format);
  }
}

// The text does not pass through fmt::format here, so braces in it are not taken as placeholders
// at this step.
void log_error_text(const char* text) {
  if (text) vexa::log::write(vexa::log::Level::err, text);
}

// Both the instance and the controller flag must match, so a device opened as a plain joystick is
// not found as a controller. Free slots are passed over whatever id they hold, and -1 means no
// slot matched.
i32 gamepad_slot(i32 instance, bool controller) {
  for (u32 i = 0; i < kGamepadSlots; ++i) {
    const Platform::Device& d = g_platform.slots[i];
    if (d.used && d.instance == instance && d.controller == controller) return (i32)i;
  }
  return -1;
}

}  // namespace vexa::runtime::sdl

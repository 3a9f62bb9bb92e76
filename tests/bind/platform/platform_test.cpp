// The platform layer on a real window and OpenGL context (SDL's offscreen
// video driver with Mesa gives one without a display).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.loop.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "vexa.types.h"
#include "vx/memory.h"
#include "tests/support/temp_folder.h"

namespace sdl = vexa::runtime::sdl;
namespace settings = vexa::settings;

namespace {

// The logger exists for the whole program, as in the engine.
struct LogEnvironment : ::testing::Environment {
  // Runs once before the first test. The initialized() guard is repeated in Platform::SetUp, so
  // whichever of the two comes first sets up the memory with 16 * 1024 * 1024 = 16777216 and the
  // other leaves it alone.
  void SetUp() override {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    // The log file goes into the working folder: here a folder of the
    // program's own (not the build folder that the other test programs run
    // in), gone again once the file is open, so that nothing is left behind
    // by a death test's child either, which ends without tearing down.
    {
      // The folder object outlives the switch back to the previous path at the end of this block,
      // so its destructor never runs while the process still stands inside the folder. If the
      // folder could not be made, the log opens in the current folder instead.
      vexa::test::TempFolder folder("vexa-log");
      const std::filesystem::path previous = std::filesystem::current_path();
      if (folder.ok()) std::filesystem::current_path(folder.path());
      vexa::runtime::setup_log("\"test_bind_platform\"");
      std::filesystem::current_path(previous);
    }
  }
  // Runs after the last test, so the log is still open during each fixture's own TearDown.
  void TearDown() override { vexa::runtime::shutdown_log(); }
};
// Registered from a static initialiser so that it is in place before the tests run. GoogleTest
// owns the object and deletes it; the pointer is kept only to give the initialiser something to
// set.
const auto* const kLog = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Points at the lines_ of the running fixture between its SetUp and TearDown and is null
// otherwise. The callback is a plain function registered with a null user pointer, so it finds its
// target here.
std::vector<std::string>* g_lines = nullptr;

// Copies the text, since the view need not stay valid after the call. Each call adds one entry, so
// a message logged in two calls ends up in two entries.
void capture(void*, std::string_view text) {
  if (g_lines) g_lines->emplace_back(text);
}

// Brings the engine parts up before each test but starts neither SDL nor a window: a test first
// changes settings, then calls start(). Tests that loop over several configurations call TearDown
// and SetUp themselves between rounds.
class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a driver already named in the environment, so the tests can also
    // be run on another video or audio driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    // The parts come up in the order names, ticks, events, settings, input, and TearDown takes
    // them down in exactly the reverse order. Keep the two lists in step when adding one.
    vexa::names::init();
    vexa::runtime::init_ticks();
    vexa::runtime::init_events();
    settings::init();
    vexa::input::init();
    // Has to follow settings::init, as it writes into the settings.
    settings::set_number(vexa::id32("engine.runtime.window.background_sleep"), 0);
    // Capturing starts last, so lines_ holds nothing logged by the initialisation above.
    g_lines = &lines_;
    vexa::log::set_callback(capture, nullptr);
  }
  void TearDown() override {
    // The callback goes first, so messages logged while shutting down are not captured and nothing
    // is written through g_lines once it is null.
    vexa::log::set_callback(nullptr, nullptr);
    g_lines = nullptr;
    // SDL and the backend end while input, settings and events still exist. Some tests have
    // already called shutdown by this point, and others never started SDL, so it has to cope with
    // both.
    sdl::shutdown();
    vexa::input::destroy();
    settings::destroy();
    vexa::runtime::destroy_events();
    vexa::runtime::destroy_ticks();
    vexa::names::destroy();
  }

  // Settings that shape the context or the first frame must be written before this call. The
  // default argument is a plain WindowConfig, not the one read from the settings, so a test that
  // wants another size or sample count passes its own. The platform keeps the returned backend and
  // sdl::shutdown lets go of it; tests must not delete it.
  vexa::render::Backend* start(sdl::WindowConfig config = sdl::WindowConfig{}) {
    sdl::init();
    return sdl::create_backend(config);
  }

  // A substring search within single entries: a needle that spans two log calls is not found.
  // Entries stay until the fixture object ends or a test clears them, so in a loop a match may
  // come from an earlier round.
  bool logged(std::string_view needle) const {
    for (const std::string& line : lines_)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }

  // Static so that the captureless lambdas in StartUpFailuresEndTheProcess can call it without a
  // fixture object.
  static void set_int(const char* key, double value) { settings::set_number(vexa::id32(key), value); }

  // Needs a current GL context. Coordinates count from the lower left corner, as OpenGL has it,
  // and one RGBA pixel is four bytes, so the default row alignment of 4 adds no padding.
  static std::vector<unsigned char> pixel(int x, int y) {
    std::vector<unsigned char> p(4, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }

  // Filled by capture() through g_lines. A TearDown and SetUp called by hand keep the same fixture
  // object, and so keep the old lines too.
  std::vector<std::string> lines_;
};

TEST_F(Platform, OpenGLWindowIsCentredAtTheConfiguredSize) {
  vexa::render::Backend* backend = start();
  ASSERT_NE(backend, nullptr);
  // start() returns the base class, so the cast is what shows that the OpenGL backend was chosen
  // without any device setting.
  EXPECT_NE(dynamic_cast<vexa::render::BackendGL*>(backend), nullptr);
  SDL_Window* window = sdl::platform().window;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(sdl::window_state(), sdl::kWindowActive);

  SDL_Rect display;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  sdl::window_size(&w, &h);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 640);
  // Half of the default 960x640 is 480x320. On a 1024x768 display at 0,0 the window would stand at
  // 512 - 480 = 32 and 384 - 320 = 64.
  EXPECT_EQ(x, display.x + display.w / 2 - 480);
  EXPECT_EQ(y, display.y + display.h / 2 - 320);

  // The backend got the drawable size before its start-up.
  EXPECT_EQ(backend->get_drawable_size()->width, 960);
  EXPECT_EQ(backend->get_drawable_size()->height, 640);
  // Drawable pixels over window units: with 960 for both the quotient is exactly 1, so comparing
  // without a tolerance is fine.
  EXPECT_EQ(sdl::drawable_ratio(), 1.0);
  EXPECT_EQ(sdl::window_display(), 0);
  EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE);
  EXPECT_TRUE(logged("vexa / opengl / versions / GL `"));
}

// A process about to end releases its GL context and closes its window first
// (the window leaves the screen at once) and leaves the context, SDL and the
// backend to the process's end; a platform shutdown after that still deletes
// the context and ends SDL, without drawing through the released context.
TEST_F(Platform, ClosingTheWindowForTheProcessEndLeavesSdlUp) {
  vexa::render::Backend* backend = start();
  ASSERT_NE(backend, nullptr);
  // The id is taken now because platform().window is null after closing. Looking the id up in SDL
  // afterwards shows that the window itself is gone, not just the pointer to it.
  const Uint32 id = SDL_GetWindowID(sdl::platform().window);
  ASSERT_NE(SDL_GetWindowFromID(id), nullptr);
  ASSERT_NE(SDL_GL_GetCurrentContext(), nullptr);
  sdl::close_window();
  EXPECT_EQ(sdl::platform().window, nullptr);
  // The context still exists but is no longer current on this thread; context_released records
  // that state for the later shutdown.
  EXPECT_NE(sdl::platform().context, nullptr);
  EXPECT_TRUE(sdl::platform().context_released);
  EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
  EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(sdl::platform().backend, backend);
  // TearDown calls shutdown once more after this one, so a repeated call must do no harm.
  sdl::shutdown();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(sdl::platform().backend, nullptr);
}

TEST_F(Platform, WindowOffsetCountsFromTheDisplayOrigin) {
  sdl::WindowConfig config;
  // A nonzero offset replaces the centring of the default config. On a display whose origin is
  // 1920,0 this window would stand at 2020,50.
  config.x = 100;
  config.y = 50;
  config.width = 320;
  config.height = 200;
  config.resizable = true;
  start(config);
  SDL_Rect display;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
  int x = 0, y = 0;
  SDL_GetWindowPosition(sdl::platform().window, &x, &y);
  EXPECT_EQ(x, display.x + 100);
  EXPECT_EQ(y, display.y + 50);
  EXPECT_TRUE(SDL_GetWindowFlags(sdl::platform().window) & SDL_WINDOW_RESIZABLE);
  EXPECT_TRUE(logged("vexa / sdl / creating window at `100,50` with size `320x200`"));
}

TEST_F(Platform, ClearedFrameReadsBackItsColour) {
  // Set before start(), which clears the buffers with it. Scaled to bytes, 0.25 gives 63.75 and
  // reads back as 64, 0.5 gives 127.5 and reads back as 128, and 1.0 gives 255.
  settings::set_float4(vexa::id32("engine.render.clear_color"), 0.25, 0.5, 1.0, 1.0);
  start();
  // Both buffers were cleared at start-up; clear, present and read once more.
  EXPECT_EQ(pixel(10, 10), (std::vector<unsigned char>{64, 128, 255, 255}));
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(sdl::platform().window);
  // The contents of the back buffer are undefined after a swap, so it is cleared again before it
  // is read. The clear colour is context state and is still red.
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(pixel(100, 100), (std::vector<unsigned char>{255, 0, 0, 255}));
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(Platform, ContextProfiles) {
  struct Case {
    int es, core, major, minor;
    bool desktop;
    GLint profile_bit;  // for desktop contexts
    int min_version;
  };
  // The last column uses epoxy's numbering, ten times the major version plus the minor: 33 is 3.3
  // and 30 is 3.0. It is a lower bound because a driver may return a newer compatible context. The
  // third case leaves core at 1 to show that asking for ES takes precedence.
  const Case cases[] = {
      {0, 1, 0, 0, true, GL_CONTEXT_CORE_PROFILE_BIT, 33},
      {0, 0, 0, 0, true, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 33},
      {3, 1, 0, 0, false, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "es " << c.es << " core " << c.core);
    set_int("engine.render.opengl.es", c.es);
    set_int("engine.render.opengl.core", c.core);
    start();
    EXPECT_EQ((bool)epoxy_is_desktop_gl(), c.desktop);
    EXPECT_GE(epoxy_gl_version(), c.min_version);
    // The profile mask is a desktop query that ES does not have, so asking for it in the ES case
    // would raise a GL error.
    if (c.desktop) {
      GLint mask = 0;
      glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
      EXPECT_TRUE(mask & c.profile_bit) << mask;
      GLint flags = 0;
      glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
      EXPECT_TRUE(flags & GL_CONTEXT_FLAG_DEBUG_BIT);
    }
    // GPU timing is expected on both desktop profiles and not on ES.
    EXPECT_EQ(sdl::platform().gpu_timing, c.desktop);
    // With no clear colour set, the first frame is opaque black.
    EXPECT_EQ(pixel(1, 1), (std::vector<unsigned char>{0, 0, 0, 255}));
    // Ends the context and the settings of this case and starts fresh ones for the next. The SetUp
    // after the last case pairs with the TearDown that GoogleTest runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(Platform, AntialiasingRequest) {
  for (int samples : {0, 4}) {
    SCOPED_TRACE(samples);
    sdl::WindowConfig config;
    config.antialiasing = (int8_t)samples;
    start(config);
    int buffers = -1, got = -1;
    // Asks the current context what it really got, so this has to come after start(). A request
    // for 0 samples must give no multisample buffer at all; the sample count is checked only when
    // one was asked for.
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLEBUFFERS, &buffers);
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &got);
    EXPECT_EQ(buffers, samples > 0 ? 1 : 0);
    if (samples > 0) {
      EXPECT_EQ(got, samples);
      EXPECT_TRUE(logged("vexa / opengl / request / 4x antialiasing (engine.render.antialiasing)"));
    }
    TearDown();
    SetUp();
  }
}

TEST_F(Platform, DefaultTitleFromTheProject) {
  settings::set_string(vexa::id32("project.name"), "demo");
  settings::set_string(vexa::id32("project.version"), "1.0");
  start();
  // Built as name, " v" and version.
  EXPECT_STREQ(SDL_GetWindowTitle(sdl::platform().window), "demo v1.0");
  // The composed title is also written back to the title setting, so later readers see the same
  // text as the window shows.
  EXPECT_STREQ(settings::get_string(vexa::id32("engine.runtime.window.title"), ""), "demo v1.0");
}

TEST_F(Platform, TitleSettingWins) {
  // A title that is already set is used as it is; the project name and version below must not
  // change it.
  settings::set_string(vexa::id32("engine.runtime.window.title"), "My Game");
  settings::set_string(vexa::id32("project.name"), "demo");
  settings::set_string(vexa::id32("project.version"), "1.0");
  start();
  EXPECT_STREQ(SDL_GetWindowTitle(sdl::platform().window), "My Game");
}

TEST_F(Platform, MissingDisplayFallsBackToTheFirst) {
  sdl::WindowConfig config;
  // Display indices start at 0, so with a single display only 0 exists. This assumes that the
  // machine has no more than five.
  config.display = 5;
  start(config);
  // Asked after start(), since SDL can count displays only once its video part is running.
  const int count = SDL_GetNumVideoDisplays();
  EXPECT_TRUE(logged("vexa / sdl / requested display does not exist (Requested 0-based idx 5 out of " +
                     std::to_string(count) + " displays)"));
  ASSERT_NE(sdl::platform().window, nullptr);
  EXPECT_EQ(sdl::window_display(), 0);
}

TEST_F(Platform, FullscreenCoversTheDisplayAndRestoresTheWindow) {
  sdl::WindowConfig config;
  config.fullscreen = true;
  // Resizable is asked for as well, to show below that the flag is absent while the window covers
  // the display.
  config.resizable = true;
  start(config);
  SDL_Window* window = sdl::platform().window;
  SDL_Rect display;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(SDL_Rect({x, y, w, h}).w, display.w);
  EXPECT_EQ(x, display.x);
  EXPECT_EQ(y, display.y);
  EXPECT_EQ(h, display.h);
  const Uint32 flags = SDL_GetWindowFlags(window);
  EXPECT_FALSE(flags & SDL_WINDOW_RESIZABLE);
  // SDL's own fullscreen flag stays clear: the window is placed and sized to cover the display,
  // and platform().fullscreen is what records the mode. Code that needs the mode must read that
  // field, not the SDL flags.
  EXPECT_FALSE(flags & SDL_WINDOW_FULLSCREEN);
  EXPECT_TRUE(sdl::platform().fullscreen);

  // The window began in fullscreen, so there was no earlier windowed place to return to; it gets
  // the configured size, centred.
  sdl::set_fullscreen(false);
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 640);
  EXPECT_EQ(x, display.x + display.w / 2 - 480);
  EXPECT_EQ(y, display.y + display.h / 2 - 320);

  // A second round trip shows that entering fullscreen does not replace the remembered 960x640
  // with the display's size.
  sdl::set_fullscreen(true);
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, display.w);
  sdl::set_fullscreen(false);
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, 960);
}

TEST_F(Platform, NoneDeviceMakesNoWindow) {
  settings::set_string(vexa::id32("engine.render.device"), "none");
  vexa::render::Backend* backend = start();
  ASSERT_NE(backend, nullptr);
  EXPECT_NE(dynamic_cast<vexa::render::BackendNone*>(backend), nullptr);
  EXPECT_EQ(sdl::platform().window, nullptr);
  EXPECT_EQ(sdl::platform().context, nullptr);
  // An unlikely value that neither call would produce, so finding it unchanged shows that both
  // leave their outputs alone when there is no window. Callers must set their own defaults first.
  int w = -7, h = -7;
  sdl::window_size(&w, &h);
  sdl::drawable_size(&w, &h);
  EXPECT_EQ(w, -7);
  EXPECT_EQ(h, -7);
  EXPECT_EQ(sdl::drawable_ratio(), 0.0);
  EXPECT_EQ(sdl::window_display(), 0);
  EXPECT_EQ(sdl::clipboard_get(), nullptr);
  // The text-input rectangle asked for is kept even without a window.
  sdl::text_input_rect(1, 2, 3, 4);
  int told[4];
  sdl::text_input_rect_get(told);
  EXPECT_EQ(std::vector<int>(told, told + 4), (std::vector<int>{1, 2, 3, 4}));
  // None of these three has a window to act on and each must simply return. The flag checked below
  // staying false shows that no warp was recorded, which would otherwise swallow a real motion
  // later.
  sdl::set_mouse_pos(1, 2);
  sdl::set_fullscreen(true);
  sdl::window_hide(true);
  EXPECT_FALSE(sdl::platform().ignore_next_motion);
  // A second request keeps the backend it has.
  EXPECT_EQ(sdl::create_backend(sdl::WindowConfig{}), backend);
}

TEST_F(Platform, Clipboard) {
  start();
  sdl::clipboard_set("hello there");
  // The caller owns the returned text and releases it with std::free, unlike the path from
  // sdl::base_path, which goes back through SDL_free.
  char* text = sdl::clipboard_get();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello there");
  std::free(text);
  sdl::clipboard_set("");
  // An empty clipboard is reported as null and not as an empty string, so callers need a null
  // check.
  EXPECT_EQ(sdl::clipboard_get(), nullptr);
}

TEST_F(Platform, MouseWarpAndCaptureSkipTheNextMotion) {
  start();
  // Gives the mouse a motion first, so that the zeros below are the work of set_mouse_capture and
  // not just the initial state.
  vexa::input::mouse_move(5, 5, 9, 9, 0, 1);
  sdl::set_mouse_capture(true);
  EXPECT_EQ(vexa::input::mouse_x_rel(), 0);
  EXPECT_EQ(vexa::input::mouse_y_rel(), 0);
  EXPECT_TRUE(sdl::platform().ignore_next_motion);
  // Cleared by hand so that the next check sees only what set_mouse_pos does.
  sdl::platform().ignore_next_motion = false;
  sdl::set_mouse_pos(10, 10);
  EXPECT_TRUE(sdl::platform().ignore_next_motion);
}

TEST_F(Platform, CursorsOutsideTheTableOrWithoutAnImageAreRefused) {
  start();
  // Kinds 0 to 12 are valid; 13 and -1 are the nearest values on either side.
  sdl::set_system_cursor(13);
  sdl::set_system_cursor(-1);
  EXPECT_TRUE(logged("system cursor 13 is outside of the valid range"));
  EXPECT_TRUE(logged("system cursor -1 is outside of the valid range"));
  for (int kind = 0; kind <= 12; ++kind) sdl::set_system_cursor(kind);  // may be unsupported: no change then

  // The same unknown image is refused with two different messages: this one while no renderer is
  // set, the other once a renderer exists but the image has no usable format.
  sdl::set_cursor_image(12345, 0, 0);
  EXPECT_TRUE(logged("vexa / input / mouse / failed to set cursor, no renderer holds image 12345"));
  vexa::render::Renderer* renderer = vexa::render::create(sdl::platform().backend);
  sdl::set_renderer(renderer);
  // Remembered to show that a refused image leaves the current cursor in place.
  SDL_Cursor* before = sdl::platform().cursor;
  sdl::set_cursor_image(12345, 0, 0);
  EXPECT_TRUE(logged("vexa / input / mouse / failed to set cursor, expected an rgb8Unorm or rgba8Unorm image!"));
  EXPECT_EQ(sdl::platform().cursor, before);

  // An rgba8Unorm image the device keeps becomes the cursor; the pixel copy
  // read back for it is released (the leak checker watches).
  vexa::render::ImageDesc desc;
  desc.type = vexa::render::ImageType::image2D;
  desc.format = vexa::render::ImageFormat::rgba8Unorm;
  desc.width = desc.height = 8;
  const uint32_t image = sdl::platform().backend->create_image(desc);
  // 8 x 8 pixels of 4 bytes make 256 bytes, all 255: opaque white.
  const std::vector<unsigned char> white(8 * 8 * 4, 255);
  sdl::platform().backend->image_update(image, 0, 0, 8, 8, 0, 0, white.data(), (uint32_t)white.size());
  sdl::set_cursor_image(image, 1, 1);
  // An unchanged cursor is accepted, but if it did change it must not have become null.
  if (sdl::platform().cursor != before) { EXPECT_NE(sdl::platform().cursor, nullptr); }
  sdl::platform().backend->destroy_image(image);
  // The platform drops its pointer before the renderer is destroyed, so it never holds a dangling
  // one. Both steps come before TearDown, which ends the backend that the renderer was created on.
  sdl::set_renderer(nullptr);
  vexa::render::destroy(renderer);
}

TEST_F(Platform, PathsComeFromSdl) {
  // The base path needs SDL but no window, so start() is not used.
  sdl::init();
  char* base = sdl::base_path();
  ASSERT_NE(base, nullptr);
  // The path ends in a slash, so a file name can be appended directly.
  EXPECT_EQ(std::string(base).back(), '/');
  SDL_free(base);
}

TEST_F(Platform, StartUpFailuresEndTheProcess) {
  struct Case {
    const char* name;
    void (*prepare)();
    const char* message;
  };
  // The messages are regular expressions matched against the child's error output. The first ends
  // in $, so nothing may be printed after it. Its driver name is set with overwrite 1, which
  // replaces the value from SetUp; the second case asks for a GL version 9.9 that no driver
  // offers.
  const Case cases[] = {
      {"no video driver", [] { setenv("SDL_VIDEODRIVER", "no-such-driver", 1); },
       "vexa / sdl / init failed SDL_INIT_VIDEO\n$"},
      {"context version refused",
       [] {
         set_int("engine.render.opengl.major", 9);
         set_int("engine.render.opengl.minor", 9);
       },
       "vexa / opengl / something went wrong with createContext!\n - error = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs in the child process of the death test. Only the child's stderr is matched, so the log
    // is sent there instead of into lines_. Changes to the environment and settings stay in the
    // child, which is why this loop needs no TearDown and SetUp between cases.
    auto attempt = [this, &c] {
      vexa::log::set_callback(+[](void*, std::string_view t) { std::fwrite(t.data(), 1, t.size(), stderr); },
                              nullptr);
      c.prepare();
      start();
    };
    // An exit status keeps only eight bits, so exit(-1) also arrives here as 255.
    EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(255), c.message);
  }
}

TEST_F(Platform, WindowConfigReadsTheSettings) {
  // Read before anything is written, so these are the fallback values for missing settings.
  const sdl::WindowConfig defaults = sdl::window_config_from_settings();
  EXPECT_EQ(defaults.display, 0);
  EXPECT_EQ(defaults.x, 0);
  EXPECT_EQ(defaults.y, 0);
  EXPECT_EQ(defaults.width, 960);
  EXPECT_EQ(defaults.height, 640);
  EXPECT_EQ(defaults.antialiasing, 2);
  EXPECT_EQ(defaults.stencil, 8);
  EXPECT_EQ(defaults.depth, 24);
  EXPECT_FALSE(defaults.resizable);
  EXPECT_FALSE(defaults.borderless);
  EXPECT_FALSE(defaults.fullscreen);
  EXPECT_EQ(defaults.red, 8);
  EXPECT_EQ(defaults.green, 8);
  EXPECT_EQ(defaults.blue, 8);
  EXPECT_EQ(defaults.alpha, 8);

  set_int("engine.runtime.window.display", 1);
  set_int("engine.runtime.window.x", -20);
  set_int("engine.runtime.window.y", 30);
  set_int("engine.runtime.window.width", 1280);
  set_int("engine.runtime.window.height", 720);
  set_int("engine.render.antialiasing", 260);  // 8-bit fields are cut to 8 bits
  // The default is 8, so this shows that an explicit zero is taken as a value and not as a missing
  // setting. The same goes for alpha below.
  set_int("engine.render.stencil", 0);
  set_int("engine.render.depth", 16);
  settings::set_bool(vexa::id32("engine.runtime.window.resizable"), true);
  settings::set_bool(vexa::id32("engine.runtime.window.borderless"), true);
  settings::set_bool(vexa::id32("engine.runtime.window.fullscreen"), true);
  // Each channel gets a different value, so two fields read from each other's key would show up.
  set_int("engine.render.red", 5);
  set_int("engine.render.green", 6);
  set_int("engine.render.blue", 7);
  set_int("engine.render.alpha", 0);
  const sdl::WindowConfig c = sdl::window_config_from_settings();
  EXPECT_EQ(c.display, 1);
  EXPECT_EQ(c.x, -20);
  EXPECT_EQ(c.y, 30);
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 720);
  // 260 is 256 + 4, and the low eight bits leave 4.
  EXPECT_EQ(c.antialiasing, 4);
  EXPECT_EQ(c.stencil, 0);
  EXPECT_EQ(c.depth, 16);
  EXPECT_TRUE(c.resizable);
  EXPECT_TRUE(c.borderless);
  EXPECT_TRUE(c.fullscreen);
  EXPECT_EQ(c.red, 5);
  EXPECT_EQ(c.green, 6);
  EXPECT_EQ(c.blue, 7);
  EXPECT_EQ(c.alpha, 0);
}

TEST_F(Platform, StartUpLogLinesAndContextOptions) {
  struct Case {
    int core, srgb, seamless;
  };
  const Case cases[] = {{1, 0, 0}, {1, 1, 1}, {0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "core " << c.core << " sRGB " << c.srgb << " seamless " << c.seamless);
    // The absence checks below would fail on lines left from the previous case, since TearDown
    // does not empty lines_.
    lines_.clear();
    set_int("engine.render.opengl.core", c.core);
    set_int("engine.render.opengl.sRGB", c.srgb);
    set_int("engine.render.opengl.cubemap_seamless", c.seamless);
    start();
    // The three numbers come from the SDL headers and the revision from the linked library.
    EXPECT_TRUE(logged("vexa / sdl / " + std::to_string(SDL_MAJOR_VERSION) + "." + std::to_string(SDL_MINOR_VERSION) +
                       "." + std::to_string(SDL_PATCHLEVEL) + " " + SDL_GetRevision() + "\n"));
    EXPECT_TRUE(logged("vexa / opengl / initializing\n"));
    // Comparing with the flag checks both directions: the line must be there when the option is on
    // and missing when it is off. Exactly one of the core and compatibility lines may appear.
    EXPECT_EQ(logged("vexa / opengl / request / core context (engine.render.opengl.core)\n"), c.core != 0);
    EXPECT_EQ(logged("vexa / opengl / request / compatibility context (engine.render.opengl.core)\n"), c.core == 0);
    // The version used when no major or minor is set; an ES request gets 3.0 instead, as
    // EsContextLogsItsRequest checks.
    EXPECT_TRUE(logged("vexa / opengl / request / 3.3 (engine.render.opengl.major/minor)\n"));
    EXPECT_TRUE(logged("vexa / opengl / request / 2x antialiasing (engine.render.antialiasing)\n"));
    EXPECT_EQ(logged("vexa / opengl / request / sRGB framebuffers (engine.render.opengl.sRGB)\n"), c.srgb != 0);
    EXPECT_EQ(
        logged("vexa / opengl / request / seamless cubemap sampling (engine.render.opengl.cubemap_seamless)\n"),
        c.seamless != 0);
    // The log shows only what was requested; the GL state shows that it took effect.
    EXPECT_EQ((bool)glIsEnabled(GL_FRAMEBUFFER_SRGB), c.srgb != 0);
    EXPECT_EQ((bool)glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS), c.seamless != 0);
    // Core contexts keep one vertex array object bound for the whole run.
    GLint vao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    // A core profile cannot draw without a bound vertex array object. In the compatibility profile
    // the default object 0 serves, so none is bound.
    EXPECT_EQ(vao != 0, c.core != 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    TearDown();
    SetUp();
  }
}

TEST_F(Platform, EsContextLogsItsRequest) {
  set_int("engine.render.opengl.es", 3);
  start();
  EXPECT_TRUE(logged("vexa / opengl / request / ES context (engine.render.opengl.es)\n"));
  EXPECT_TRUE(logged("vexa / opengl / request / 3.0 (engine.render.opengl.major/minor)\n"));
  EXPECT_FALSE(logged("core context"));
}

// An ES context started in a fresh process, where no desktop context of an
// earlier test has set up the GL entry points first: starting must not call
// into desktop-only OpenGL, which ends the process.
TEST_F(Platform, EsContextStartsInAFreshProcess) {
  // This style runs the test program again for the child instead of only forking, so the child
  // does not inherit GL entry points that earlier tests resolved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit status: 0 when the version line names OpenGL ES, 3 when it
  // does not, both distinct from the 255 of a failed start. _Exit skips TearDown and the exit
  // handlers, so only the start itself is judged.
  EXPECT_EXIT(
      {
        set_int("engine.render.opengl.es", 3);
        start();
        std::_Exit(logged("vexa / opengl / versions / GL `OpenGL ES") ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Platform, WindowTextInputAndMouseOperations) {
  start();
  SDL_Window* window = sdl::platform().window;

  sdl::text_input_start();
  EXPECT_TRUE(SDL_IsTextInputActive());
  // The rectangle is read back through the platform layer, which keeps its own copy, as the test
  // without a window shows.
  sdl::text_input_rect(10, 20, 30, 40);
  int told[4];
  sdl::text_input_rect_get(told);
  EXPECT_EQ(std::vector<int>(told, told + 4), (std::vector<int>{10, 20, 30, 40}));
  sdl::text_input_stop();
  EXPECT_FALSE(SDL_IsTextInputActive());

  sdl::window_hide(true);
  EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
  sdl::window_hide(false);
  EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
  // Only called to see that it returns; whether focus is granted is up to the video driver, so
  // nothing is checked.
  sdl::window_focus();

  sdl::set_mouse_visible(false);
  // SDL_QUERY reads the state without changing it.
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  sdl::set_mouse_visible(true);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

  // Compared with SDL's own answer and not a fixed value, so the check holds whatever mode the
  // driver is in. Turning capture off must work in any case.
  EXPECT_EQ(sdl::get_mouse_capture(), SDL_GetRelativeMouseMode() != SDL_FALSE);
  sdl::set_mouse_capture(false);
  EXPECT_FALSE(sdl::get_mouse_capture());
}

}  // namespace

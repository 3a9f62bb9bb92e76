#include "vexa.runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "assets/vexa.assets.h"
#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "io/vexa.audio.h"
#include "io/vexa.io.h"
#include "io/vexa.random.h"
#include "io/vexa.strings.h"
#include "io/vexa.video.h"
#include "plugin/vexa.plugin.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "script/vexa.script.h"
#include "shapes/vexa.shapes.2d.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.runtime.loop.h"
#include "world/vexa.world.h"
#include "vexa.bytereader.h"
#include "vexa.crash.h"
#include "vexa.localization.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.signals.h"
#include "vexa.runtime.tasks.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vexa.toggle.h"
#include "io/vexa.filewatch.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace vexa::runtime {

int32_t exit_code = 0;

namespace {

constexpr uint32_t kScratchSize = 16u * 1024u * 1024u;
constexpr const char* kEntryParcel = "entry.parcel";
constexpr const char* kSettingsFile = "settings.vx";

struct State {
  bool shutdown_requested = false;
  // A request made while a script's foreign call was on the stack, whose
  // section `shutdown` has not run yet.
  bool shutdown_section_pending = false;
  bool destroyed = false;
  bool game_initialized = false;
  bool game_ready = false;
  bool game_entered = false;
  vexa::render::Backend* backend = nullptr;
  // The bytes of entry.parcel stay allocated for the life of the process: the
  // asset database keeps pointers into them.
  // The entry parcel, read whole at start-up and kept until shutdown.
  vexa::io::LoadedFile entry_parcel;
};
State g_state;

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Runs one step of the shutdown and logs how long it took at debug level, so
// a slow quit shows which subsystem spends the time.
template <typename Step>
void timed_shutdown(const char* name, Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  vexa::log::debug("vexa / runtime / quit / {} took {:.3f} ms\n", name, elapsed_ms(start));
}

// Start-up cannot go on: end the process at once, without the shutdown
// sequence (no section `shutdown`, no destruction).
[[noreturn]] void fatal_exit() {
  vexa::log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

// Writes one argument's text between the quotes (when `out` is not null) and
// returns its length. An argument without a double quote that does not end
// with a backslash is copied unchanged. Otherwise every double quote is written
// as \" and a run of backslashes is doubled when a quote (its own or the
// closing one) follows it, so that the reader of the joined text can tell an
// argument's quotes from the closing quote; other backslashes stay as they are.
static uint64_t join_one(const char* arg, char* out) {
  const size_t n = std::strlen(arg);
  if (!std::strchr(arg, '"') && (n == 0 || arg[n - 1] != '\\')) {
    if (out) std::memcpy(out, arg, n);
    return n;
  }
  uint64_t length = 0;
  auto put = [&](char c, size_t count) {
    if (out)
      for (size_t k = 0; k < count; ++k) out[length + k] = c;
    length += count;
  };
  size_t i = 0;
  while (i < n) {
    size_t slashes = 0;
    while (i < n && arg[i] == '\\') ++slashes, ++i;
    if (i == n) {
      put('\\', slashes * 2);
    } else if (arg[i] == '"') {
      put('\\', slashes * 2 + 1);
      put('"', 1);
      ++i;
    } else {
      put('\\', slashes);
      put(arg[i], 1);
      ++i;
    }
  }
  return length;
}

char* join_arguments(int argc, char** argv, vx::Allocator& allocator, uint32_t* out_length) {
  uint64_t length = 0;
  for (int i = 0; i < argc; ++i) length += (i ? 1 : 0) + 2 + join_one(argv[i], nullptr);
  char* joined = static_cast<char*>(allocator.allocate(static_cast<uint32_t>(length + 1), 1, __FILE__, __func__, __LINE__));
  if (!joined) return nullptr;
  char* p = joined;
  for (int i = 0; i < argc; ++i) {
    if (i) *p++ = ' ';
    *p++ = '"';
    p += join_one(argv[i], p);
    *p++ = '"';
  }
  *p = '\0';
  if (out_length) *out_length = static_cast<uint32_t>(length);
  return joined;
}

int run(int argc, char** argv) {
  vx::memory::init(kScratchSize);
  {
    vx::TempAllocator<1024> temp(vx::memory::default_scratch_allocator());
    const char* joined = join_arguments(argc, argv, temp, nullptr);
    if (!init(argc, argv, joined ? joined : "")) fatal_exit();
  }
  return exit_code;
}

// Reads entry.parcel, applies its settings item and then settings.vx, and
// sets the log level. Fills the header and the item list for later steps.
static bool read_entry_parcel(vexa::assets::ParcelStringPair& header,
                              vx::Array<vexa::assets::ParcelItem>& items, uint64_t& release_length) {
  const uint64_t start_ns = vexa::settings::clock_ns();
  const bool loaded = vexa::io::load_file(kEntryParcel, g_state.entry_parcel);
  const auto* data = reinterpret_cast<const uint8_t*>(g_state.entry_parcel.data);
  const size_t size = g_state.entry_parcel.size;
  if (!loaded) {
    vexa::log::error("unable to find the entry parcel!\n");
    return false;
  }
  if (size < 4 || std::strncmp(g_state.entry_parcel.data, "VEXA", 4) != 0) {
    vexa::debug_assert(__FILE__, __LINE__, "strncmp(&bytes[0], \"VEXA\", 4) == 0",
                       "The data does not contain a valid vexa parcel (header mismatch, expected `VEXA`)");
    return false;
  }
  if (size >= 12) std::memcpy(&release_length, data + 4, 8);
  if (size < 12 || release_length > size - 12) {
    vexa::log::error("vexa / runtime / entry / the entry parcel is truncated (release parcel of {} bytes in {} bytes)\n",
                     release_length, size);
    return false;
  }
  vexa::ByteReader reader(data, size);
  reader.offset = 12 + release_length;
  if (!vexa::assets::parcel_read_string_pair(header, vx::memory::default_scratch_allocator(), reader, items)) {
    vexa::log::error("vexa / runtime / entry / the entry parcel's header could not be read\n");
    return false;
  }

  // Settings from the parcel (the first item whose id is the settings item
  // id; none when that id is 0), then settings.vx over them, then the log level.
  vexa::settings::Startup startup;
  startup.start_ns = start_ns;
  if (header.settings_id != 0) {
    for (const auto& item : items) {
      if (item.id != header.settings_id) continue;
      startup.item_id = item.id;
      startup.item = data + item.offset;
      startup.item_length = item.length;
      break;
    }
  }
  startup.settings_path = kSettingsFile;
  vexa::settings::apply_startup(startup);
  return true;
}

bool init(int argc, char** argv, const char* joined_args) {
  // A write to a pipe whose reader has gone (a FIFO, the log's own output
  // piped to a program that ended) fails with EPIPE: it never ends the
  // engine. Likewise a write past the file size limit (`ulimit -f`) fails
  // with EFBIG and leaves the previous file whole. Children start with the
  // default actions back (their spawns reset every signal).
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // 1. Crash reporting, before the working folder changes; its database goes
  // under the game's own folder, never under the folder the game was started
  // from.
  char* app = vexa::io::app_directory();
  vexa::crash::init(joined_args, app);
  // 2. The I/O library's argument set-up.
  argv = vexa::runtime::init_uv_args(argc, argv);
  // 3. Engine event listeners and the queue of emitted events.
  vexa::runtime::init_events();
  // 4. The executable's folder becomes the working folder.
  if (app) {
    vexa::io::set_cwd(app);
    std::free(app);
  }
  // 5. Logging.
  vexa::runtime::setup_log(joined_args);
  // 6. Time, working folder and arguments.
  {
    const std::time_t now = std::time(nullptr);
    vexa::log::info("vexa / Engine / {}", std::ctime(&now));
    char* cwd = vexa::io::cwd();
    char* normalized = cwd ? vexa::strings::normalize_path(cwd) : nullptr;
    vexa::log::info("vexa / Engine / path is `{}`\n", normalized ? normalized : "unknown");
    std::free(normalized);
    std::free(cwd);
    vexa::log::debug("vexa / Engine / args `{}`", joined_args);
  }
  // 7. Task scheduler, warmed up.
  vexa::runtime::init_tasks();
  // 8-11. Name registry, plots, tick sections, the runtime's plots.
  vexa::names::init();
  vexa::plot::init();
  vexa::runtime::init_ticks();
  vexa::plot::define(vexa::id32("engine.tick.duration"), 0, 60);
  vexa::plot::define(vexa::id32("engine.script.bytes"), 0, 240);
  // 12. The I/O loop, and file watching only when it started.
  if (vexa::runtime::init_uv()) vexa::io::filewatch_init();
  // 13. The time base.
  vexa::runtime::time_init();
  // 14-22. Random, settings, localization, blocks, shapes, sets, toggles,
  // assets, input, script VM.
  vexa::random::init();
  vexa::settings::init();
  vexa::loc::init();
  vexa::block::init();
  vexa::blocks::init();
  vexa::shapes::init();
  vexa::set::init();
  vexa::toggle::init();
  vexa::assets::init();
  vexa::input::init();
  vexa::script::init();

  // 23-27. The entry parcel and the settings.
  vexa::assets::ParcelStringPair header{};
  vx::Array<vexa::assets::ParcelItem> items(vx::memory::default_allocator());
  uint64_t release_length = 0;
  if (!read_entry_parcel(header, items, release_length)) return false;
  vexa::script::apply_game_heap_settings();

  // 28. Platform, window, renderer, drawing, audio, worlds. The signals that
  // ask the process to end are the runtime's from here on (the platform layer
  // then leaves them alone).
  vexa::runtime::signals::install();
  game::init();
  game::ready();

  // 29-30. The release parcel, then the entry parcel's own items.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(g_state.entry_parcel.data);
  auto start = std::chrono::steady_clock::now();
  {
    vexa::ByteReader release(bytes + 12, release_length);
    vexa::assets::load_release_parcel(release);
  }
  vexa::log::info("vexa / runtime / entry / release parcel loaded, which took {}ms\n", elapsed_ms(start));
  start = std::chrono::steady_clock::now();
  vexa::assets::load_parcel_items(items, header, bytes, g_state.entry_parcel.size);
  vexa::log::info("vexa / runtime / entry / parcel loaded `{}` items, which took {}ms\n", vx::array::size(items),
                  elapsed_ms(start));
  vx::array::set_capacity(items, 0);

  // 31-33. Renderer ready, the script entry class, engine.ready.
  game::entry();
  vexa::script::create_runtime(header.entry_script, header.renderer_script, joined_args);
  vx::memory::default_scratch_allocator().deallocate(header.entry_script);
  vx::memory::default_scratch_allocator().deallocate(header.renderer_script);
  vexa::script::ready();
  vexa::runtime::emit(vexa::id32("engine.ready"));

  // 34. The runtime's own ticks.
  vexa::runtime::tick_add_on(section::sim, [](double delta) {
    vexa::script::tick(delta);
    game::tick(delta);
  }, 0.0f);
  vexa::runtime::tick_add_before(section::internal, [](double) {
    if (g_state.game_initialized) vexa::render::frame_submit(game::render);
  }, 0.0f);
  vexa::runtime::tick_add_after(section::end, [](double) {
    vexa::runtime::flush_events();
    vexa::io::filewatch_age_changes();
  }, 0.0f);

  // 35. The frame loop.
  game::run();
  // 36. Crash reporting objects of step 1.
  vexa::crash::release();
  return true;
}

bool shutdown_requested() { return g_state.shutdown_requested; }

void reset_process_state() {
  exit_code = 0;
  g_state.shutdown_requested = false;
  g_state.shutdown_section_pending = false;
  g_state.destroyed = false;
  vexa::runtime::sdl::reset_loop_state();
}

namespace {

void run_shutdown_section_and_flush() {
  vexa::runtime::run_shutdown_section();
  vexa::log::flush();
}

}  // namespace

void shutdown(int32_t code) {
  if (g_state.shutdown_requested) return;
  g_state.shutdown_requested = true;
  exit_code = code;
  // A script asks from inside a foreign call (IO.shutdown(), or its runtime
  // error), where the scripts' own entries of section `shutdown` cannot be
  // called: the request is noted, the loop ends after the current frame and
  // the section runs once control is back there (finish_shutdown).
  if (vexa::script::in_foreign_call()) {
    g_state.shutdown_section_pending = true;
    vexa::runtime::sdl::stop();
    return;
  }
  run_shutdown_section_and_flush();
  vexa::runtime::sdl::stop();
}

void finish_shutdown() {
  if (!g_state.shutdown_section_pending || vexa::script::in_foreign_call()) return;
  g_state.shutdown_section_pending = false;
  run_shutdown_section_and_flush();
}

bool leak_checked_build() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

namespace {

#if defined(__linux__)
// The life of the process that holds the ending process's memory: it keeps
// only the read end of a pipe whose write end the ending process holds, waits
// until that end is closed (the ending process's last thread is gone, after
// every thread let go of the memory), then ends and the memory is given back
// in its exit. Raw system calls only: it runs on a small stack of its own in
// memory it shares with a process that is ending.
int hold_memory(void* arg) {
  const int fd = (int)(intptr_t)arg;
  // Every other descriptor (the display connection, pipes, files) is closed
  // at once, so that nothing the game held stays open past its end.
  if (fd > 0 && syscall(SYS_close_range, 0u, (unsigned)fd - 1u, 0u) != 0)
    for (int k = 0; k < fd; ++k) syscall(SYS_close, k);
  if (syscall(SYS_close_range, (unsigned)fd + 1u, ~0u, 0u) != 0)
    for (int k = fd + 1; k < 4096; ++k) syscall(SYS_close, k);
  // Nothing is ever written: the read end reports only the close. Should
  // some other holder keep the write end open, the wait still ends after
  // ten seconds.
  struct pollfd wait_for{fd, POLLIN, 0};
  struct timespec limit{10, 0};
  syscall(SYS_ppoll, &wait_for, 1, &limit, nullptr, 0);
  syscall(SYS_exit, 0);
  return 0;
}

// Hands the process's memory to a process of its own that ends right after
// this one. Giving back a process's memory takes the system about a
// millisecond per 10 MiB (a software GL driver's process holds well over
// 100 MiB), and it is done by whichever of the process's threads ends last,
// which may be a driver's lowest-priority one: the process then ends as soon
// as its threads are gone, and the memory goes back just after. Nothing
// changes when any step fails.
void hand_memory_over() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  constexpr size_t kStack = 64u * 1024u;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    close(fds[0]), close(fds[1]);
    return;
  }
  // No signal reaches the holder: it starts with every signal blocked.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const int pid = clone(hold_memory, (char*)stack + kStack, CLONE_VM | SIGCHLD, (void*)(intptr_t)fds[0]);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(fds[0]);
  // The write end stays open until the process's end closes it.
  if (pid < 0) close(fds[1]);
}
#else
void hand_memory_over() {}
#endif

}  // namespace

void end_process(int code) {
  std::fflush(nullptr);
  hand_memory_over();
  std::_Exit(code);
}

void destroy(bool ending_process) {
  if (g_state.destroyed) return;
  g_state.destroyed = true;
  // A request whose section could not run yet (the loop never got control
  // back) runs it before anything is torn down.
  finish_shutdown();
  vexa::log::debug("vexa / runtime / destroy\n");
  const auto start = std::chrono::steady_clock::now();
  timed_shutdown("script", [] { vexa::script::shutdown(); });
  timed_shutdown("input", [] { vexa::input::destroy(); });
  timed_shutdown("assets", [] { vexa::assets::unload_all(); });
  timed_shutdown("ticks", [] { vexa::runtime::destroy_ticks(); });
  game::destroy(ending_process);
  timed_shutdown("toggle", [] { vexa::toggle::shutdown(); });
  timed_shutdown("set", [] { vexa::set::shutdown(); });
  timed_shutdown("shapes", [] { vexa::shapes::shutdown(); });
  timed_shutdown("block", [] { vexa::block::shutdown(); });
  timed_shutdown("blocks", [] { vexa::blocks::shutdown(); });
  timed_shutdown("localization", [] { vexa::loc::destroy(); });
  timed_shutdown("settings", [] { vexa::settings::destroy(); });
  timed_shutdown("random", [] { vexa::random::destroy(); });
  timed_shutdown("plot", [] { vexa::plot::destroy(); });
  timed_shutdown("names", [] { vexa::names::destroy(); });
  timed_shutdown("tasks", [] { vexa::runtime::destroy_tasks(); });
  timed_shutdown("events", [] { vexa::runtime::destroy_events(); });
  timed_shutdown("filewatch", [] { vexa::io::filewatch_destroy(); });
  timed_shutdown("io loop", [] { vexa::runtime::destroy_uv(); });
  vexa::log::debug("vexa / runtime / quit / everything before the log took {:.3f} ms\n", elapsed_ms(start));
  vexa::runtime::shutdown_log();
  if (exit_code != 0) vexa::crash::report_exit_code(exit_code);
  vexa::io::unload_file(g_state.entry_parcel);
  // Nothing is left that could hang: a signal now ends the process at once.
  vexa::runtime::signals::uninstall();
}

namespace game {

vexa::render::Render* render = nullptr;
vexa::world::Universe* universe = nullptr;

bool initialized() { return g_state.game_initialized; }
bool is_ready() { return g_state.game_ready; }

void init() {
  // A second init would start SDL and the plug-in registry again.
  if (g_state.game_initialized) {
    vexa::log::warn("vexa / runtime / game / init was already done, ignored\n");
    return;
  }
  vexa::log::debug("vexa / runtime / game / init\n");
  vexa::runtime::sdl::init();
  vexa::plugin::init();
  g_state.game_initialized = true;
}

void ready() {
  // A second ready would make a second window, backend and renderer.
  if (g_state.game_ready) {
    vexa::log::warn("vexa / runtime / game / ready was already done, ignored\n");
    return;
  }
  g_state.game_ready = true;
  vexa::log::debug("vexa / runtime / game / ready\n");
  vexa::log::debug("vexa / runtime / game / init renderer\n");
  vexa::runtime::sdl::WindowConfig config = vexa::runtime::sdl::window_config_from_settings();
  g_state.backend = vexa::runtime::sdl::create_backend(config);
  render = vexa::render::create(g_state.backend);
  vexa::runtime::sdl::set_renderer(render);
  vexa::render::draw::init();
  vexa::log::info("vexa / render / init ok\n");
  vexa::audio::init();
  universe = vexa::world::init();
}

void entry() {
  if (g_state.game_entered) {
    vexa::log::warn("vexa / runtime / game / entry was already done, ignored\n");
    return;
  }
  g_state.game_entered = true;
  vexa::render::ready(render);
}

void run() {
  VX_ASSERT_MSG(g_state.game_ready, "is_ready");
  vexa::log::debug("vexa / runtime / game / run\n");
  vexa::plugin::ready();
  vexa::runtime::sdl::run_loop();
}

void tick(double) {
  if (g_state.game_initialized) vexa::plugin::update();
}

void destroy(bool ending_process) {
  if (!g_state.game_initialized) return;
  timed_shutdown("game / plugins", [] { vexa::plugin::shutdown(); });
  timed_shutdown("game / worlds", [] {
    if (universe) vexa::world::shutdown(universe);
  });
  universe = nullptr;
  timed_shutdown("game / audio", [] { vexa::audio::shutdown(); });
  timed_shutdown("game / video", [] { vexa::video::shutdown(); });
  timed_shutdown("game / draw", [] { vexa::render::draw::shutdown(); });
  vexa::runtime::sdl::set_renderer(nullptr);
  timed_shutdown("game / renderer", [] { vexa::render::destroy(render); });
  render = nullptr;
  // Tearing down the GL context, the backend and SDL's subsystems (whose
  // threads are joined) gives back only what the process's end gives back
  // too, and takes tens of milliseconds on a busy machine. The window is
  // closed all the same: the
  // system ends the process's last thread (which may be a driver's
  // lowest-priority one) before it closes the display connection, and on a
  // loaded machine that can leave the window on screen for a second.
  if (ending_process) {
    timed_shutdown("game / window", [] { vexa::runtime::sdl::close_window(); });
    vexa::log::debug("vexa / runtime / quit / game / platform left to the process's end\n");
  } else
    timed_shutdown("game / platform", [] { vexa::runtime::sdl::shutdown(); });
  g_state.backend = nullptr;
  g_state.game_initialized = false;
  g_state.game_ready = false;
  g_state.game_entered = false;
  vexa::log::debug("vexa / runtime / game / destroy\n");
}

}  // namespace game

}  // namespace vexa::runtime

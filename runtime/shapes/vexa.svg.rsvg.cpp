// SVG text drawn by librsvg over cairo: all of SVG 1.1 with CSS, gradients,
// patterns, text, <use>, clipping, masks and filters.
//
// librsvg (with glib, pango and gdk-pixbuf behind it) is opened at the first
// drawing, as cairo is (io/vexa.lazy_library.h): most games never draw one.
// The text is read without a base location, so librsvg resolves no reference
// to another file or URL (images, <use> of other documents, XInclude, style
// sheets); only what the text itself holds, data: URLs included, is drawn.
// Its own limits on loaded and referenced elements stay on (no "unlimited"
// flag), which bounds the work a hostile text can ask for.
//
// Those limits do not bound the time: a short text whose filter chains blurs
// and dilations over a large image draws for minutes, and librsvg cannot stop
// a drawing once it has begun. So drawings run in a drawing process, forked
// at the first drawing and kept for the next ones, which draws into memory
// shared with the engine and is killed when a drawing uses more than its
// processor time (or waits far longer than that on the wall clock); the next
// drawing forks a new one, as it does after ten idle seconds, when the
// process has ended by itself. The time a drawing is given is its own: the
// process starts librsvg, glib and fontconfig before it takes its first
// drawing, and other processes' use of the cores does not count.
//
// The drawing process only calls librsvg, cairo and glib through pointers
// looked up before the fork, and ends with _exit: it takes no lock of the
// engine's (the log, the lazy loader) and runs none of its exit code. It
// holds no descriptor of the engine's: only its end of the channel and the
// shared memory, with /dev/null as its standard input and outputs.
//
// It is the engine's helper, not a program of the terminal's: it runs in a
// process group of its own and ignores the terminal's signals, so a Ctrl-C
// (sent to the whole foreground group) reaches only the engine, which may
// decide to go on drawing. It ends with the engine. A thread of the engine's
// waits for its end and reaps it at once, so that a process that ended by
// itself after its idle time does not linger until the next drawing.

#include <librsvg/rsvg.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "io/vexa.lazy_library.h"
#include "shapes/vexa.svg.h"

namespace {

// The version the engine was built against.
vexa::lazy::Library g_rsvg{"librsvg-2.so.2"};

// Every function the drawing calls, looked up once in the engine's process
// (librsvg's, and cairo's and glib's through librsvg's dependencies), so that
// the child never has to look anything up.
struct Functions {
  RsvgHandle* (*new_from_data)(const guint8*, gsize, GError**);
  void (*set_dpi)(RsvgHandle*, double);
  gboolean (*intrinsic_size_in_pixels)(RsvgHandle*, gdouble*, gdouble*);
  void (*intrinsic_dimensions)(RsvgHandle*, gboolean*, RsvgLength*, gboolean*, RsvgLength*, gboolean*,
                               RsvgRectangle*);
  gboolean (*geometry_for_layer)(RsvgHandle*, const char*, const RsvgRectangle*, RsvgRectangle*, RsvgRectangle*,
                                 GError**);
  gboolean (*render_document)(RsvgHandle*, cairo_t*, const RsvgRectangle*, GError**);
  cairo_surface_t* (*surface_for_data)(unsigned char*, cairo_format_t, int, int, int);
  cairo_status_t (*surface_status)(cairo_surface_t*);
  void (*surface_flush)(cairo_surface_t*);
  void (*surface_destroy)(cairo_surface_t*);
  cairo_t* (*create)(cairo_surface_t*);
  void (*scale)(cairo_t*, double, double);
  void (*destroy)(cairo_t*);
  void (*error_free)(GError*);
  void (*object_unref)(gpointer);
};

template <typename Fn>
bool look_up(void* library, const char* name, Fn& out) {
  static_assert(sizeof(Fn) == sizeof(void*));
  void* symbol = dlsym(library, name);
  if (!symbol) {
    vexa::log::error("vexa / libraries / `{}` is missing from `librsvg-2.so.2`\n", name);
    return false;
  }
  std::memcpy(&out, &symbol, sizeof out);
  return true;
}

// The table, filled at the first drawing; null when librsvg or one of the
// functions is missing (logged by the loader or above).
const Functions* functions() {
  static const Functions* table = [] {
    static Functions f{};
    void* library = vexa::lazy::open(g_rsvg);
    const bool found =
        library && look_up(library, "rsvg_handle_new_from_data", f.new_from_data) &&
        look_up(library, "rsvg_handle_set_dpi", f.set_dpi) &&
        look_up(library, "rsvg_handle_get_intrinsic_size_in_pixels", f.intrinsic_size_in_pixels) &&
        look_up(library, "rsvg_handle_get_intrinsic_dimensions", f.intrinsic_dimensions) &&
        look_up(library, "rsvg_handle_get_geometry_for_layer", f.geometry_for_layer) &&
        look_up(library, "rsvg_handle_render_document", f.render_document) &&
        look_up(library, "cairo_image_surface_create_for_data", f.surface_for_data) &&
        look_up(library, "cairo_surface_status", f.surface_status) &&
        look_up(library, "cairo_surface_flush", f.surface_flush) &&
        look_up(library, "cairo_surface_destroy", f.surface_destroy) && look_up(library, "cairo_create", f.create) &&
        look_up(library, "cairo_scale", f.scale) && look_up(library, "cairo_destroy", f.destroy) &&
        look_up(library, "g_error_free", f.error_free) && look_up(library, "g_object_unref", f.object_unref);
    return found ? &f : nullptr;
  }();
  return table;
}

}  // namespace

namespace vexa::shapes::svg {

namespace {

// What the drawing process hands back for one drawing, at the start of the
// shared memory; the text follows at kTextOffset, then the pixels.
struct Outcome {
  u32 taken;       // 1 once the drawing process has begun the drawing
  u32 finished;    // 1 once the drawing process is done with everything below
  u32 drawn;       // 1 when the pixels hold the drawing (or nothing was to be drawn)
  u32 report_end;  // bytes used in `reports`
  char reports[60 * 1024];  // the reports, each ended by a line feed
};
constexpr size_t kTextOffset = 64 * 1024;
static_assert(sizeof(Outcome) <= kTextOffset);

// One drawing asked of the drawing process, one message on the channel: the
// shared memory's size for it and where the text and the pixels lie in it.
struct Request {
  u64 bytes;
  u64 text_size;  // at kTextOffset
  u64 pixels_offset;
  u32 width;
  u32 height;
  float dpi;
};

// How long the drawing process waits for the next drawing before it ends
// (the next drawing then starts another).
constexpr int kIdleSeconds = 10;

// Where the drawing process keeps its two descriptors.
constexpr int kChannelFd = 3;
constexpr int kMemoryFd = 4;

// Appends one report (its trailing line feeds and blanks dropped), cut short
// when the room runs out.
void add_report(Outcome& out, const char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
  const size_t room = sizeof out.reports - out.report_end;
  if (room < 2) return;
  length = std::min(length, room - 1);
  std::memcpy(out.reports + out.report_end, text, length);
  out.report_end += (u32)length;
  out.reports[out.report_end++] = '\n';
}

// The message of `error`, or `fallback`, as a report; the error is freed.
void take_report(const Functions& f, GError*& error, Outcome& out, const char* fallback) {
  add_report(out, error && error->message ? error->message : fallback);
  if (error) f.error_free(error);
  error = nullptr;
}

// The viewport the document is laid out in: its own size in pixels, else its
// view box's size, else 100 x 100 (what percentages of an unsized document
// are taken of).
RsvgRectangle document_viewport(const Functions& f, RsvgHandle* handle) {
  RsvgRectangle viewport{0.0, 0.0, 100.0, 100.0};
  gdouble w = 0.0, h = 0.0;
  if (f.intrinsic_size_in_pixels(handle, &w, &h) && w > 0.0 && h > 0.0 && std::isfinite(w) && std::isfinite(h)) {
    viewport.width = w, viewport.height = h;
    return viewport;
  }
  gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle view_box{};
  f.intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_view_box, &view_box);
  if (has_view_box && view_box.width > 0.0 && view_box.height > 0.0 && std::isfinite(view_box.width) &&
      std::isfinite(view_box.height))
    viewport.width = view_box.width, viewport.height = view_box.height;
  return viewport;
}

// The drawing itself, in the drawing process: cairo's premultiplied words
// into `pixels` (zeroed memory of width x height words).
void draw(const Functions& f, std::string_view text, float dpi, u8* pixels, u32 width, u32 height, Outcome& out) {
  GError* error = nullptr;
  RsvgHandle* handle = f.new_from_data((const guint8*)text.data(), text.size(), &error);
  if (!handle) {
    take_report(f, error, out, "librsvg read nothing");
    return;
  }
  f.set_dpi(handle, dpi);
  const RsvgRectangle viewport = document_viewport(f, handle);

  // The far edge of what the drawing covers (x1 or y1, whichever is larger)
  // meets the image's width.
  RsvgRectangle ink{}, logical{};
  if (!f.geometry_for_layer(handle, nullptr, &viewport, &ink, &logical, &error)) {
    take_report(f, error, out, "the drawing could not be measured");
    f.object_unref(handle);
    return;
  }
  const double extent = std::max(logical.x + logical.width, logical.y + logical.height);
  if (!(extent > 0.0) || !std::isfinite(extent)) {
    add_report(out, "the drawing is empty (nothing below or right of the origin): nothing is drawn");
    f.object_unref(handle);
    out.drawn = 1;
    return;
  }
  cairo_surface_t* surface =
      f.surface_for_data(pixels, CAIRO_FORMAT_ARGB32, (int)width, (int)height, (int)width * 4);
  if (f.surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = f.create(surface);
    f.scale(cr, (double)width / extent, (double)width / extent);
    if (f.render_document(handle, cr, &viewport, &error))
      out.drawn = 1;
    else
      take_report(f, error, out, "the drawing could not be rendered");
    f.destroy(cr);
    f.surface_flush(surface);
  } else {
    add_report(out, "cairo refused an image of that size");
  }
  f.surface_destroy(surface);
  f.object_unref(handle);
}

// Closes the descriptors from `first` to `last`, both included.
void close_span(unsigned first, unsigned last) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  // Kernels before 5.9: one by one, up to the descriptor limit.
  rlimit limit{};
  const unsigned end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 1048576 ? (unsigned)limit.rlim_cur
                                                                                          : 1048576u;
  for (unsigned fd = first; fd <= last && fd < end; ++fd) close((int)fd);
}

// The drawing process's descriptors: /dev/null as 0, 1 and 2, the channel as
// kChannelFd and the shared memory as kMemoryFd, nothing else.
bool keep_only(int channel, int memory) {
  const int c = fcntl(channel, F_DUPFD, kMemoryFd + 1);
  const int m = fcntl(memory, F_DUPFD, kMemoryFd + 1);
  if (c < 0 || m < 0 || dup2(c, kChannelFd) < 0 || dup2(m, kMemoryFd) < 0) return false;
  close_span(kMemoryFd + 1, ~0u);
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) return false;
  for (int fd = 0; fd < 3; ++fd)
    if (null != fd && dup2(null, fd) < 0) return false;
  if (null > 2) close(null);
  return true;
}

// Sends one byte down the channel; false when the other end is gone.
bool send_byte(int channel) {
  const char byte = 1;
  ssize_t sent;
  do sent = send(channel, &byte, 1, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent == 1;
}

// The signals a terminal sends to its foreground process group (Ctrl-C,
// Ctrl-\, Ctrl-Z, a hang-up, background reads and writes): the drawing
// process ignores them.
constexpr int kTerminalSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP};
// The signals the engine catches for itself (a crash, a request to end):
// they take their default course in the drawing process.
constexpr int kDefaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGTERM, SIGPIPE};

// The drawing process's life: librsvg, glib, pango and fontconfig started by
// a first small drawing of text, a byte to say it is ready, then one drawing
// per request, each answered by a byte once its outcome is in the shared
// memory. It ends with _exit when the engine closes the channel or ends. It
// also ends after kIdleSeconds without a drawing.
//
// It starts with every signal blocked (as the engine forked it). It leaves
// the engine's process group and sets its own handling before it takes any
// signal; a signal sent to the engine's group in between is dropped here
// (setting a signal ignored discards it), since it was meant for the engine.
[[noreturn]] void serve(const Functions& f, int channel, int memory, pid_t engine) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != engine) _exit(1);  // the engine ended before the line above
  prctl(PR_SET_NAME, "vexa.svg");
  if (setpgid(0, 0) != 0) _exit(1);
  for (int sig : kTerminalSignals) signal(sig, SIG_IGN);
  for (int sig : kDefaultSignals) {
    signal(sig, SIG_IGN);
    signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!keep_only(channel, memory)) _exit(1);

  static Outcome first;
  u8 pixel[4] = {};
  draw(f, "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'><text y='1'>a</text></svg>", 96.0f, pixel,
       1, 1, first);
  if (!send_byte(kChannelFd)) _exit(0);
  for (;;) {
    // Idle for kIdleSeconds: the process ends, so that it does not keep the
    // engine's memory as it was at the fork (each page the engine writes
    // after the fork is copied while the process lives).
    pollfd p{kChannelFd, POLLIN, 0};
    const int ready = poll(&p, 1, kIdleSeconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) _exit(0);
    Request r{};
    const ssize_t n = recv(kChannelFd, &r, sizeof r, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != (ssize_t)sizeof r) _exit(0);  // the engine closed its end
    void* mapped = mmap(nullptr, r.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, kMemoryFd, 0);
    if (mapped == MAP_FAILED) _exit(1);
    u8* shared = static_cast<u8*>(mapped);
    Outcome& out = *reinterpret_cast<Outcome*>(shared);
    out.taken = 1;
    const std::string_view text(reinterpret_cast<const char*>(shared + kTextOffset), r.text_size);
    draw(f, text, r.dpi, shared + r.pixels_offset, r.width, r.height, out);
    out.finished = 1;
    munmap(mapped, r.bytes);
    if (!send_byte(kChannelFd)) _exit(0);
  }
}

// The end of one drawing process, as the thread that waits for it sees it.
// The thread reaps the process under `lock`, and the engine signals it only
// under `lock` while `ended` is false, so no signal can reach another
// process given the same id afterwards.
struct Watch {
  pid_t pid = 0;
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;  // reaped; `status` says how it ended
  int status = 0;
};

// The waiting thread: it sleeps until the process has ended (without reaping
// it, so that its id stays taken meanwhile), then reaps it.
void wait_for_end(const std::shared_ptr<Watch>& w) {
  siginfo_t info{};
  while (waitid(P_PID, (id_t)w->pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> hold(w->lock);
  int status = 0;
  while (waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
  }
  w->status = status;
  w->ended = true;
  w->changed.notify_all();
}

// The drawing process kept between drawings (main thread only).
struct Drawer {
  pid_t pid = 0;        // 0 when there is none
  int channel = -1;     // the engine's end of the channel
  int memory = -1;      // the shared memory, kept for the next drawing process
  clockid_t clock = 0;  // the drawing process's processor clock
  std::shared_ptr<Watch> watch;  // null only while there is no process
  // The thread that waits for the process. It is joined once the process is
  // reaped, so that it is not still ending (freeing its memory) when the
  // next drawing process is forked: a child forked while another thread
  // holds an allocator's lock would wait for that lock for good. A process
  // that exits with a drawing process running leaves the thread to exit.
  std::thread waiter;
  ~Drawer() {
    if (waiter.joinable()) waiter.detach();
  }
};
Drawer g_drawer;

// True once the drawing process has ended (and been reaped).
bool has_ended(const Drawer& d) {
  std::lock_guard<std::mutex> hold(d.watch->lock);
  return d.watch->ended;
}

// Kills the drawing process (if any), waits until it is reaped and answers
// how it ended.
std::string end_drawer(Drawer& d) {
  std::string how;
  if (d.pid > 0) {
    Watch& w = *d.watch;
    std::unique_lock<std::mutex> hold(w.lock);
    if (!w.ended) kill(d.pid, SIGKILL);
    w.changed.wait(hold, [&] { return w.ended; });
    if (WIFSIGNALED(w.status) && WTERMSIG(w.status) != SIGKILL)
      how = "the drawing ended with signal " + std::to_string(WTERMSIG(w.status)) + ": nothing is drawn";
    else
      how = "the drawing ended before it was done: nothing is drawn";
  }
  if (d.waiter.joinable()) d.waiter.join();
  if (d.channel >= 0) close(d.channel);
  d.pid = 0;
  d.channel = -1;
  d.watch.reset();
  return how;
}

// The processor seconds the drawing process has used; -1 when they cannot
// be read.
double cpu_seconds(const Drawer& d) {
  timespec ts{};
  if (clock_gettime(d.clock, &ts) != 0) return -1.0;
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

enum class Wait : u8 { answered, late, ended };

// Waits for the drawing process's byte: late once it has used `cpu` seconds
// of processor time since the call, or `wall` seconds have passed; ended when
// it closed the channel or ended.
Wait wait_for_answer(const Drawer& d, double cpu, double wall) {
  const double cpu_start = cpu_seconds(d);
  const auto wall_end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(wall));
  for (;;) {
    const double used = cpu_start < 0.0 ? 0.0 : cpu_seconds(d) - cpu_start;
    const double wall_left = std::chrono::duration<double>(wall_end - std::chrono::steady_clock::now()).count();
    if (used >= cpu || wall_left <= 0.0) return Wait::late;
    // The processor time left is at least that much wall time; a drawing
    // with threads of its own spends it faster, so the clock is read again
    // at least every 50 ms.
    const double slice = std::min({cpu - used, wall_left, 0.05});
    pollfd p{d.channel, POLLIN, 0};
    const int ready = poll(&p, 1, std::max(1, (int)std::ceil(slice * 1000.0)));
    if (ready < 0 && errno != EINTR) return Wait::ended;
    if (ready <= 0) continue;
    char byte = 0;
    ssize_t got;
    do got = recv(d.channel, &byte, 1, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    return got == 1 ? Wait::answered : Wait::ended;
  }
}

// The shared memory's pages go back to the system until the next drawing.
void release_memory(const Drawer& d) {
  if (d.memory >= 0 && ftruncate(d.memory, 0) != 0) {
    // They go back with the next drawing's truncation instead.
  }
}

// Starts the drawing process and waits until it is ready; false with `why`
// set when it could not be started or did not get ready in `wall` seconds.
bool start_drawer(Drawer& d, const Functions& f, double wall, std::string& why) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    why = std::string("the drawing could not be started: ") + std::strerror(errno);
    return false;
  }
  const pid_t engine = getpid();
  // Every signal is blocked across the fork: the child takes none of the
  // engine's handlers before it has set its own, and the waiting thread,
  // started with the same mask, takes none of the engine's signals.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = fork();
  if (child == 0) serve(f, ends[1], d.memory, engine);
  const int fork_errno = errno;
  close(ends[1]);
  if (child < 0) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    why = std::string("the drawing could not be started: ") + std::strerror(fork_errno);
    close(ends[0]);
    return false;
  }
  // The child's group is also set from here, so that it is its own before
  // the first drawing is sent, whichever process runs first.
  setpgid(child, child);
  auto watch = std::make_shared<Watch>();
  watch->pid = child;
  bool watched = false;
  try {
    d.waiter = std::thread(wait_for_end, watch);
    watched = true;
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!watched) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(ends[0]);
    why = "the drawing could not be started: no thread could wait for it";
    return false;
  }
  d.pid = child;
  d.channel = ends[0];
  d.watch = std::move(watch);
  if (clock_getcpuclockid(child, &d.clock) != 0) {
    end_drawer(d);
    why = "the drawing's processor time cannot be read";
    return false;
  }
  // Its start (librsvg, glib, fontconfig) is bounded by the wall clock only.
  if (wait_for_answer(d, wall, wall) != Wait::answered) {
    why = "the drawing could not be started: " + end_drawer(d);
    return false;
  }
  return true;
}

}  // namespace

int drawing_process() { return g_drawer.pid; }

void end_drawing_process() {
  end_drawer(g_drawer);
  if (g_drawer.memory >= 0) close(g_drawer.memory);
  g_drawer.memory = -1;
}

Rendered render_text(std::string_view text, float dpi, u8* rgba, u32 width, u32 height,
                     std::vector<std::string>& reports, double seconds) {
  if (!rgba || width == 0 || height == 0 || width > 32767 || height > 32767) return Rendered::failed;
  const size_t pixel_bytes = (size_t)width * 4 * height;
  // The buffer is written whole: the drawing's pixels, or cleared.
  auto clear = [&] { std::memset(rgba, 0, pixel_bytes); };
  if (text.size() > kMaxTextBytes) {
    clear();
    reports.push_back("the SVG text is longer than " + std::to_string(kMaxTextBytes) + " bytes");
    return Rendered::failed;
  }
  const Functions* f = functions();
  if (!f) {
    clear();
    reports.push_back("librsvg could not be loaded");
    return Rendered::failed;
  }
  // cairo's rows of this width must be packed as the image's are. (Through
  // the engine's own cairo loader, which librsvg's calls to cairo may also
  // pass through: it is opened here, before the drawing process exists.)
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, (int)width) != (int)width * 4) {
    clear();
    reports.push_back("cairo refused an image of that width");
    return Rendered::failed;
  }
  const double cpu = seconds > 0.0 ? seconds : 0.0;
  const double wall = kWallTimesDrawTime * cpu;

  Drawer& d = g_drawer;
  if (d.memory < 0) d.memory = memfd_create("vexa.svg", MFD_CLOEXEC);

  // The shared memory, zeroed by truncating it to nothing first: the outcome,
  // the text, then the pixels on a 64-byte boundary. Its pages are made here
  // (zeroed by the system), not counted in the drawing's time.
  Request r{};
  r.text_size = text.size();
  r.pixels_offset = (kTextOffset + text.size() + 63) / 64 * 64;
  r.bytes = r.pixels_offset + pixel_bytes;
  r.width = width, r.height = height, r.dpi = dpi;
  void* mapped = MAP_FAILED;
  if (d.memory < 0 || ftruncate(d.memory, 0) != 0 || ftruncate(d.memory, (off_t)r.bytes) != 0 ||
      (mapped = mmap(nullptr, r.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, d.memory, 0)) ==
          MAP_FAILED) {
    clear();
    reports.push_back(std::string("no memory could be shared with the drawing: ") + std::strerror(errno));
    release_memory(d);
    return Rendered::failed;
  }
  u8* shared = static_cast<u8*>(mapped);
  std::memcpy(shared + kTextOffset, text.data(), text.size());
  const Outcome& out = *reinterpret_cast<const Outcome*>(shared);

  // A drawing process that ended between drawings (killed from outside) is
  // replaced, also when it ends before it took the drawing.
  Wait waited = Wait::ended;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (d.pid > 0 && has_ended(d)) end_drawer(d);
    std::string why;
    if (d.pid == 0 && !start_drawer(d, *f, wall, why)) {
      clear();
      reports.push_back(why);
      munmap(mapped, r.bytes);
      release_memory(d);
      return Rendered::failed;
    }
    ssize_t sent;
    do sent = send(d.channel, &r, sizeof r, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    waited = sent == (ssize_t)sizeof r ? wait_for_answer(d, cpu, wall) : Wait::ended;
    if (waited != Wait::ended || out.taken) break;
    end_drawer(d);
  }

  Rendered result = Rendered::failed;
  if (waited == Wait::late) {
    // Stopped: the next drawing starts a new drawing process.
    end_drawer(d);
    result = Rendered::stopped;
  } else if (waited == Wait::answered && out.finished) {
    // Reports as the drawing process left them, one a line.
    const std::string_view all(out.reports, std::min<size_t>(out.report_end, sizeof out.reports));
    for (size_t start = 0; start < all.size();) {
      const size_t end = all.find('\n', start);
      reports.emplace_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (out.drawn) {
      unpremultiply(shared + r.pixels_offset, rgba, (size_t)width * height);
      result = Rendered::drawn;
    }
  } else {
    reports.push_back(end_drawer(d));
  }
  if (result != Rendered::drawn) clear();
  munmap(mapped, r.bytes);
  release_memory(d);
  return result;
}

}  // namespace vexa::shapes::svg

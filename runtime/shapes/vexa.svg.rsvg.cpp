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
// a drawing once it has begun. So the drawing runs in a child process forked
// for it, into pixels shared with the engine, and the child is killed when it
// runs past its time. The child only calls librsvg, cairo and glib through
// pointers looked up before the fork, and ends with _exit: it takes no lock
// of the engine's (the log, the lazy loader) and runs none of its exit code.

#include <librsvg/rsvg.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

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

// What the child hands back, at the start of the shared memory; the pixels
// follow at kPixelsOffset.
struct Outcome {
  u32 finished;    // 1 once the child is done with everything below
  u32 drawn;       // 1 when the pixels hold the drawing (or nothing was to be drawn)
  u32 report_end;  // bytes used in `reports`
  char reports[60 * 1024];  // the reports, each ended by a line feed
};
constexpr size_t kPixelsOffset = 64 * 1024;
static_assert(sizeof(Outcome) <= kPixelsOffset);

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

// The drawing itself, in the child: cairo's premultiplied words into
// `pixels` (zeroed memory of width x height words).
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

// The child's life: the drawing, then a byte down `done`, then _exit. It
// dies with the engine, and the signals the engine catches for itself (a
// crash, a request to end) take their default course here.
[[noreturn]] void run_child(const Functions& f, std::string_view text, float dpi, u8* shared, u32 width, u32 height,
                            int done, pid_t engine) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != engine) _exit(1);  // the engine ended before the line above
  prctl(PR_SET_NAME, "vexa.svg");
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
    signal(sig, SIG_DFL);
  Outcome& out = *reinterpret_cast<Outcome*>(shared);
  draw(f, text, dpi, shared + kPixelsOffset, width, height, out);
  out.finished = 1;
  const char byte = 1;
  ssize_t written;
  do written = write(done, &byte, 1);
  while (written < 0 && errno == EINTR);
  _exit(0);
}

// Waits for the child until it says it is done or `deadline` passes; false
// when the deadline passed.
bool wait_for(int done, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{done, POLLIN, 0};
    const int ready = poll(&p, 1, (int)std::min<long long>(left.count(), 60000));
    if (ready > 0) return true;  // a byte, or the child's end closed the pipe
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

Rendered render_text(std::string_view text, float dpi, u8* rgba, u32 width, u32 height,
                     std::vector<std::string>& reports, double seconds) {
  if (!rgba || width == 0 || height == 0 || width > 32767 || height > 32767) return Rendered::failed;
  const size_t bytes = (size_t)width * 4 * height;
  std::memset(rgba, 0, bytes);
  if (text.size() > kMaxTextBytes) {
    reports.push_back("the SVG text is longer than " + std::to_string(kMaxTextBytes) + " bytes");
    return Rendered::failed;
  }
  const Functions* f = functions();
  if (!f) {
    reports.push_back("librsvg could not be loaded");
    return Rendered::failed;
  }
  // cairo's rows of this width must be packed as the image's are. (Through
  // the engine's own cairo loader, which librsvg's calls to cairo may also
  // pass through: it is opened here, before the child exists.)
  if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, (int)width) != (int)width * 4) {
    reports.push_back("cairo refused an image of that width");
    return Rendered::failed;
  }

  // Zeroed memory shared with the child: the outcome, then the pixels.
  void* mapped = mmap(nullptr, kPixelsOffset + bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    reports.push_back(std::string("no memory could be shared with the drawing: ") + std::strerror(errno));
    return Rendered::failed;
  }
  u8* shared = static_cast<u8*>(mapped);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    reports.push_back(std::string("the drawing could not be started: ") + std::strerror(errno));
    munmap(mapped, kPixelsOffset + bytes);
    return Rendered::failed;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(seconds > 0.0 ? seconds : 0.0));
  const pid_t engine = getpid();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    run_child(*f, text, dpi, shared, width, height, pipe_ends[1], engine);
  }
  close(pipe_ends[1]);
  if (child < 0) {
    reports.push_back(std::string("the drawing could not be started: ") + std::strerror(errno));
    close(pipe_ends[0]);
    munmap(mapped, kPixelsOffset + bytes);
    return Rendered::failed;
  }
  const bool in_time = wait_for(pipe_ends[0], deadline);
  close(pipe_ends[0]);
  if (!in_time) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  const Outcome& out = *reinterpret_cast<const Outcome*>(shared);
  Rendered result = Rendered::failed;
  if (!in_time) {
    result = Rendered::stopped;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.finished) {
    // Reports as the child left them, one a line.
    const std::string_view all(out.reports, std::min<size_t>(out.report_end, sizeof out.reports));
    for (size_t start = 0; start < all.size();) {
      const size_t end = all.find('\n', start);
      reports.emplace_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (out.drawn) {
      std::memcpy(rgba, shared + kPixelsOffset, bytes);
      unpremultiply(rgba, (size_t)width * height);
      result = Rendered::drawn;
    }
  } else if (WIFSIGNALED(status)) {
    reports.push_back(std::string("the drawing ended with signal ") + std::to_string(WTERMSIG(status)) +
                      ": nothing is drawn");
  } else {
    reports.push_back("the drawing ended before it was done: nothing is drawn");
  }
  munmap(mapped, kPixelsOffset + bytes);
  return result;
}

}  // namespace vexa::shapes::svg

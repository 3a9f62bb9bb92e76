// The engine half of vexa/io: the resolver, the foreign classes (Source,
// Regex, UInt64, Ptr), handle sets, the module's ready and shutdown steps and
// the delivery of engine events to IO.internal_ev.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "bind/vexa.runtime.sdl.rw.h"
#include "script/vexa.script.args.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.io.services.h"
#include "script/vexa.script.http.h"
#include "script/vexa.script.process.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vx/assert.h"
#include "vx/memory.h"

namespace vexa::script::io {

namespace {

constexpr uint64_t kSetTag = 26;
constexpr uint32_t kRegexGlobal = 8;
constexpr uint32_t kMaxGlobalSearches = 1000000;
// The sub-matches (the whole match and each group, for every match) that one
// search answers at most: each becomes a list of three values in the answer.
constexpr size_t kMaxSubMatches = 2000000;
// The bytes of text those sub-matches hold at most: each is copied into the
// answer, and overlapping groups (a look-ahead that captures) can hold far
// more text than the subject.
constexpr size_t kMaxMatchedBytes = 64u << 20;
// The memory one search may hold for the interpreter's backtracking, in KiB
// (the machine code's stack has a fixed size of its own).
constexpr uint32_t kMatchHeapLimit = 64 * 1024;
// Subject bytes that a pattern's global search checks for UTF-8 before the
// pattern is compiled to machine code (see regex_search).
constexpr size_t kMachineCodeAfter = 256 * 1024;
// `Set.reserve` asks for at most this many items at once (64 MiB of handles);
// larger counts are capped, since the store's arrays count in 32 bits.
constexpr int64_t kMaxSetReserve = 1 << 24;
// `Source.read_` reads at most this many bytes at once (one buffer of that size).
constexpr int64_t kMaxReadLength = 2147483647;

struct State {
  // Events that reached the io listener while a script was running (emitted
  // from inside a foreign call): delivered once the VM is free again.
  std::vector<std::unique_ptr<vexa::runtime::Args>> pending;
  WrenHandle* io_class = nullptr;
  WrenHandle* call_events = nullptr;
  WrenHandle* call_ev = nullptr;
  uint32_t tick = 0;
  bool listening = false;
  vexa::unique::UUID listener{};
};
State g_io;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Reads a String argument; null (and the fiber aborted) when it is not one.
const char* string_arg(WrenVM* vm, int slot, const char* message) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_STRING) return wrenGetSlotString(vm, slot);
  abort_fiber(vm, message);
  return nullptr;
}

void set_owned_string(WrenVM* vm, int slot, char* text) {
  if (text) {
    wrenSetSlotString(vm, slot, text);
    std::free(text);
  } else {
    wrenSetSlotNull(vm, slot);
  }
}

// --- bindings that do nothing ------------------------------------------------------

void empty_binding(WrenVM*) {}

// --- IO statics ------------------------------------------------------------------

void io_internal_init(WrenVM* vm) {
  if (g_io.io_class) wrenReleaseHandle(vm, g_io.io_class);
  if (g_io.call_events) wrenReleaseHandle(vm, g_io.call_events);
  if (g_io.call_ev) wrenReleaseHandle(vm, g_io.call_ev);
  g_io.io_class = wrenGetSlotHandle(vm, 0);
  g_io.call_events = wrenMakeCallHandle(vm, "internal_events(_)");
  g_io.call_ev = wrenMakeCallHandle(vm, "internal_ev(_,_)");
  wrenSetSlotNull(vm, 0);
}

void io_shutdown(WrenVM* vm) {
  vexa::runtime::shutdown(0);
  wrenSetSlotNull(vm, 0);
}

// Requests the shutdown with a given exit code (a front end handing back the
// code of the program it ran).
void io_shutdown_code(WrenVM* vm) {
  int64_t code = 0;
  if (!whole_arg(vm, 1, INT32_MIN, INT32_MAX, "IO.shutdown exit code", code)) return;
  vexa::runtime::shutdown((int32_t)code);
  wrenSetSlotNull(vm, 0);
}

void io_path(WrenVM* vm) {
  const char* path = string_arg(vm, 1, "requires a string argument for path!");
  if (!path) return;
  char* normal = vexa::strings::normalize_path(path);
  if (normal && normal[0]) {
    set_owned_string(vm, 0, normal);
  } else {
    std::free(normal);
    size_t length = 0;
    const char* bytes = wrenGetSlotBytes(vm, 1, &length);
    wrenSetSlotBytes(vm, 0, bytes, length);
  }
}

void io_exists(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.exists path")) return;
  const char* path = string_arg(vm, 1, "requires a string argument for path!");
  if (path) wrenSetSlotBool(vm, 0, vexa::io::exists(path));
}

void io_is_directory(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.is_directory path")) return;
  const char* path = string_arg(vm, 1, "requires a string argument for path!");
  if (path) wrenSetSlotBool(vm, 0, vexa::io::is_directory(path));
}

// Whether a path is a symbolic link: the recursive listing lists a link to a
// folder but does not enter it.
void io_is_link(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.is_link_ path")) return;
  const char* path = string_arg(vm, 1, "requires a string argument for path!");
  if (path) wrenSetSlotBool(vm, 0, vexa::io::is_link(path));
}

void io_make_directory(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.make_directory path")) return;
  const char* path = string_arg(vm, 1, "requires a string argument for path!");
  if (!path) return;
  int64_t mode = 0;
  if (!whole_arg(vm, 2, 0, 07777, "IO.make_directory mode", mode)) return;
  vexa::io::make_directory(path, (unsigned)mode);
  wrenSetSlotBool(vm, 0, vexa::io::is_directory(path));
}

void io_hash_32(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "requires a string argument!");
    return;
  }
  size_t length = 0;
  const char* bytes = wrenGetSlotBytes(vm, 1, &length);
  wrenSetSlotDouble(vm, 0, (double)hash32(bytes, length));
}

void io_cwd(WrenVM* vm) {
  char* cwd = vexa::io::cwd();
  char* normal = cwd ? vexa::strings::normalize_path(cwd) : nullptr;
  std::free(cwd);
  set_owned_string(vm, 0, normal);
}

void io_os(WrenVM* vm) { wrenSetSlotString(vm, 0, vexa::io::os()); }

// Scripts see no home folder when HOME is unset: the empty string, never a
// stand-in such as the working folder.
void io_home_directory(WrenVM* vm) {
  if (!std::getenv("HOME")) {
    wrenSetSlotString(vm, 0, "");
    return;
  }
  char* home = vexa::io::home_directory();
  if (!home) {
    wrenSetSlotString(vm, 0, "");
    return;
  }
  set_owned_string(vm, 0, home);
}

void io_prefs_directory(WrenVM* vm) {
  const char* org = string_arg(vm, 1, "prefs_directory expects an organisation name");
  if (!org) return;
  const char* app = string_arg(vm, 2, "prefs_directory expects an application name");
  if (!app) return;
  if (!vexa::io::prefs_name_is_safe(org) || !vexa::io::prefs_name_is_safe(app)) {
    abort_fiberf(vm, "prefs_directory expects plain folder names (no separator, not `.` or `..`), got `%s` and `%s`",
                 org, app);
    return;
  }
  set_owned_string(vm, 0, vexa::io::prefs_directory(org, app));
}

// IO.list_directory_(path, recurse) and, with names beginning with `.` too
// when `dot_names` is true, IO.list_directory_(path, recurse, dot_names).
void list_entries(WrenVM* vm, bool dot_names) {
  if (zero_byte_refused(vm, 1, "IO.list_directory path")) return;
  const char* path = string_arg(vm, 1, "requires a string argument for path!");
  if (!path) return;
  const bool recurse = wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2);
  vx::Array<vexa::io::DirEntry> entries(vx::memory::default_allocator());
  vexa::io::list_directory(path, recurse, entries, dot_names);
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewList(vm, 0);
  for (const vexa::io::DirEntry& e : entries) {
    wrenSetSlotNewList(vm, 3);
    wrenSetSlotString(vm, 4, e.path);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotString(vm, 4, e.name);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotString(vm, 4, e.extension);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotBool(vm, 4, e.is_file != 0);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotBool(vm, 4, e.is_directory != 0);
    wrenInsertInList(vm, 3, -1, 4);
    wrenInsertInList(vm, 0, -1, 3);
  }
}

void io_list_directory(WrenVM* vm) { list_entries(vm, false); }

void io_list_directory_dot_names(WrenVM* vm) {
  list_entries(vm, wrenGetSlotType(vm, 3) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 3));
}

void io_emit(WrenVM* vm) {
  const char* type = string_arg(vm, 1, "emit expects the event name as a string");
  if (!type) return;
  vexa::runtime::emit(vexa::id32(type));
  wrenSetSlotNull(vm, 0);
}

void io_set_log_level(WrenVM* vm) {
  const char* name = string_arg(vm, 1, "set_log_level expects a level name");
  if (!name) return;
  vexa::runtime::set_log_level(name);
  wrenSetSlotNull(vm, 0);
}

void io_set_log_level_from_settings(WrenVM* vm) {
  vexa::runtime::apply_log_level();
  wrenSetSlotNull(vm, 0);
}

void io_dev_modules_set(WrenVM* vm) {
  const char* module = string_arg(vm, 1, "runtime_dev_modules_set expects a module name");
  if (!module) return;
  const char* folder = string_arg(vm, 2, "runtime_dev_modules_set expects a folder path");
  if (!folder) return;
  dev_modules_set(module, folder);
  wrenSetSlotNull(vm, 0);
}

void io_dev_modules_reset(WrenVM* vm) {
  dev_modules_reset();
  wrenSetSlotNull(vm, 0);
}

// --- Source (an open file) --------------------------------------------------------

using vexa::runtime::sdl::RWSlot;

// The flags of open(2) for a mode as C's fopen reads it: "r", "w" or "a"
// first, then '+' for reading and writing and 'x' for a file that must not
// exist yet; any other letter ("b", "t", "e", ...) changes nothing. -1 for a
// mode that does not start with one of the three.
int open_flags(const char* mode) {
  int flags = 0;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+') flags = (flags & ~O_WRONLY) | O_RDWR;
    else if (*m == 'x') flags |= O_EXCL;
  }
  return flags;
}

// Opens a Source's stream. A file is a buffered stream; a pipe or a device
// is read and written as vexa::io::read_waiting and write_waiting do, for as
// long as a process holds its other end. A FIFO waits a bounded time for its
// other end (see vexa::io::open_waiting and read_waiting). A file that one
// of the process's own descriptors has open (/dev/stdout redirected to a
// file) is written through that descriptor, never emptied.
void open_source(RWSlot* slot, const char* file, const char* mode) {
  const int flags = open_flags(mode);
  if (flags < 0) {
    vexa::log::error("vexa / io / Source.new: `{}` is not a file mode (r, w or a, then b, + or x)\n", mode);
    return;
  }
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  struct stat st {};
  if (const int own = writes ? vexa::io::own_descriptor(file) : -1; own >= 0 && ::fstat(own, &st) == 0 &&
                                                                     S_ISREG(st.st_mode)) {
    vexa::runtime::sdl::rw_from_descriptor(slot, ::fcntl(own, F_DUPFD_CLOEXEC, 0), mode);
    return;
  }
  const int fd = vexa::io::open_waiting(file, flags);
  if (fd < 0) {
    if (errno == ENXIO)
      vexa::log::error("vexa / io / Source.new: `{}` is a FIFO that no process reads\n", file);
    else
      vexa::log::error("vexa / io / Source.new cannot open `{}`: {}\n", file, std::strerror(errno));
    return;
  }
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // Both ends of one FIFO in one stream would wait for itself.
    if (S_ISFIFO(st.st_mode) && (flags & O_ACCMODE) == O_RDWR) {
      vexa::log::error("vexa / io / Source.new: `{}` is a FIFO: it is opened for reading or for writing, not both\n",
                       file);
      ::close(fd);
      return;
    }
    vexa::runtime::sdl::rw_from_node(slot, fd, file, !writes && vexa::io::awaits_writer(fd));
    return;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  vexa::runtime::sdl::rw_from_descriptor(slot, fd, mode);
}

void source_allocate(WrenVM* vm) {
  wrenEnsureSlots(vm, 3);
  const char* text = nullptr;
  uint32_t text_length = 0;
  if (!args::string(vm, 1, "Source.new path", text, text_length) ||
      !args::string(vm, 2, "Source.new mode", text, text_length))
    return;
  bool ok = true;
  // A file name with a zero byte inside would be cut there by the system: no
  // file is opened (and the refusal logged).
  size_t length = 0;
  const char* file = ok ? wrenGetSlotBytes(vm, 1, &length) : nullptr;
  if (file && std::memchr(file, 0, length) != nullptr) {
    vexa::log::error("vexa / io / Source.new refused `{}`: the file name holds a zero byte\n", file);
    ok = false;
  }
  auto* slot = static_cast<RWSlot*>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(RWSlot)));
  *slot = nullptr;
  if (ok) open_source(slot, file, wrenGetSlotString(vm, 2));
}

void source_finalize(void* data) {
  auto* slot = static_cast<RWSlot*>(data);
  if (*slot) vexa::runtime::sdl::rw_close(slot);
}

// The receiver of a Source method: an object that Source's own allocator made,
// else null (and the fiber aborted).
RWSlot* source_slot(WrenVM* vm) {
  auto* slot = static_cast<RWSlot*>(wrenGetSlotForeignOf(vm, 0, source_allocate));
  if (!slot) abort_fiber(vm, "expected a Source as the receiver");
  return slot;
}

void source_read(WrenVM* vm) {
  RWSlot* slot = source_slot(vm);
  if (!slot) return;
  // Lengths below 1 read nothing; longer ones are capped.
  int64_t length = 0;
  if (!whole_arg(vm, 1, -vexa::kMaxExactInteger, vexa::kMaxExactInteger, "Source.read length", length)) return;
  length = std::min(length, kMaxReadLength);
  if (!*slot || length < 1) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  // A stream of known size (a file) with bytes left is read straight into the
  // String, made once at the length that is left: no buffer between, no copy.
  const int64_t size = vexa::runtime::sdl::rw_size(slot);
  const int64_t at = size >= 0 ? vexa::runtime::sdl::rw_tell(slot) : -1;
  if (at >= 0 && size > at) {
    length = std::min(length, size - at);
    char* bytes = wrenSetSlotNewBytes(vm, 0, (size_t)length);
    if (!bytes) return;
    const size_t read = vexa::runtime::sdl::rw_read(slot, bytes, 1, (size_t)length);
    if (read == 0) {
      wrenSetSlotNull(vm, 0);
    } else if (read < (size_t)length) {
      // The file shrank since its size was taken: a String of what was read.
      wrenSetSlotBytes(vm, 0, bytes, read);
    }
    return;
  }
  // Any other stream (a pipe, a device, a file whose size says nothing is
  // left but may still hold bytes, as some system files do): at most
  // `length` bytes through a buffer of that size.
  char* buffer = static_cast<char*>(std::malloc(length));
  if (!buffer) {
    // No room for the bytes is no answer that reads as an empty stream.
    wrenSetSlotNull(vm, 0);
    abort_fiber(vm, "Out of memory.");
    return;
  }
  const size_t read = vexa::runtime::sdl::rw_read(slot, buffer, 1, (size_t)length);
  if (read == 0) {
    wrenSetSlotNull(vm, 0);
  } else {
    wrenSetSlotBytes(vm, 0, buffer, read);
  }
  std::free(buffer);
}

void source_write(WrenVM* vm) {
  RWSlot* slot = source_slot(vm);
  if (!slot) return;
  int64_t count = 0;
  if (!whole_arg(vm, 2, 0, vexa::kMaxExactInteger, "Source.write length", count)) return;
  if (!*slot || wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  size_t length = 0;
  const char* bytes = wrenGetSlotBytes(vm, 1, &length);
  if ((uint64_t)count > length) count = (int64_t)length;
  wrenSetSlotDouble(vm, 0, (double)vexa::runtime::sdl::rw_write(slot, bytes, 1, (size_t)count));
}

void source_seek(WrenVM* vm) {
  RWSlot* slot = source_slot(vm);
  if (!slot) return;
  int64_t offset = 0, origin = 0;
  if (!whole_arg(vm, 1, -vexa::kMaxExactInteger, vexa::kMaxExactInteger, "Source.seek offset", offset)) return;
  if (!whole_arg(vm, 2, 0, 2, "Source.seek origin", origin)) return;
  const int64_t r = *slot ? vexa::runtime::sdl::rw_seek(slot, offset, (int)origin) : -1;
  wrenSetSlotDouble(vm, 0, (double)r);
}

void source_tell(WrenVM* vm) {
  RWSlot* slot = source_slot(vm);
  if (!slot) return;
  wrenSetSlotDouble(vm, 0, *slot ? (double)vexa::runtime::sdl::rw_tell(slot) : -1.0);
}

void source_close(WrenVM* vm) {
  RWSlot* slot = source_slot(vm);
  if (!slot) return;
  wrenSetSlotDouble(vm, 0, (double)vexa::runtime::sdl::rw_close(slot));
}

// --- whole files -------------------------------------------------------------------

// IO.read's native: the regular file's bytes to its end, whatever its size
// said (system files say 0). Anything but a regular file (vexa::io::
// open_regular), and a file larger than one read answers (kMaxReadLength),
// aborts the fiber instead of blocking or being answered cut. A file that
// cannot be opened or read answers null (logged).
void io_read_whole(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.read path")) return;
  const char* path = string_arg(vm, 1, "requires a string argument for path!");
  if (!path) return;
  int64_t said_size = 0;
  unsigned type = 0;
  const int fd = vexa::io::open_regular(path, &said_size, &type);
  if (fd < 0) {
    if (type != 0 && !S_ISREG(type)) {
      abort_fiberf(vm, "IO.read reads regular files only: `%s` is %s", path, vexa::io::node_kind(type));
      return;
    }
    vexa::log::error("vexa / io / IO.read cannot open `{}`: {}\n", path, std::strerror(errno));
    wrenSetSlotNull(vm, 0);
    return;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (said_size > kMaxReadLength) {
    abort_fiberf(vm, "IO.read: `%s` holds %lld bytes, more than the %lld that one String read can hold", path,
                 (long long)said_size, (long long)kMaxReadLength);
    return;
  }
  // The bytes the size promises go straight into the String; a file that
  // holds more is read on to its end and answered whole.
  const auto said = (size_t)said_size;
  char* bytes = wrenSetSlotNewBytes(vm, 0, said);
  if (!bytes) return;
  const int64_t got = said ? vexa::io::read_up_to(fd, bytes, said) : 0;
  std::string tail;
  if (got < 0 || ((size_t)got == said && !vexa::io::read_rest(fd, tail, (size_t)kMaxReadLength - said))) {
    if (got >= 0 && errno == EFBIG) {
      abort_fiberf(vm, "IO.read: `%s` holds more than the %lld bytes that one String read can hold", path,
                   (long long)kMaxReadLength);
      return;
    }
    vexa::log::error("vexa / io / IO.read cannot read `{}`: {}\n", path, std::strerror(errno));
    wrenSetSlotNull(vm, 0);
  } else if (!tail.empty()) {
    std::string whole(bytes, said);
    whole += tail;
    wrenSetSlotBytes(vm, 0, whole.data(), whole.size());
  } else if ((size_t)got < said) {
    // The file shrank since its size was taken: a String of what was read.
    wrenSetSlotBytes(vm, 0, bytes, (size_t)got);
  }
}

// IO.size's native: the regular file's size in bytes, found without opening
// it; 0 when there is no such file or it is a folder. Any other kind of node
// aborts the fiber.
void io_regular_size(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.size path")) return;
  const char* path = string_arg(vm, 1, "requires a string argument for path!");
  if (!path) return;
  int64_t size = 0;
  unsigned type = 0;
  if (vexa::io::is_regular(path, &size, &type) || type == 0 || S_ISDIR(type)) {
    wrenSetSlotDouble(vm, 0, (double)size);
    return;
  }
  abort_fiberf(vm, "IO.size measures regular files only: `%s` is %s", path, vexa::io::node_kind(type));
}

// --- Regex --------------------------------------------------------------------------

struct RegexPayload {
  pcre2_code* code;
  uint8_t flags;
  // Whether the pattern has been given to PCRE2's compiler to machine code,
  // and whether that compile succeeded (searches then run the machine code).
  bool machine_code;
  bool runs_machine_code;
};

void regex_allocate(WrenVM* vm) {
  wrenEnsureSlots(vm, 3);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "Regex.new expects the pattern as a string");
    return;
  }
  int64_t flags = 0;
  if (!whole_arg(vm, 2, 0, 255, "Regex.new flags", flags)) return;
  size_t length = 0;
  const char* pattern = wrenGetSlotBytes(vm, 1, &length);
  // Patterns and subjects are UTF-8 and match character by character. Bytes of
  // a subject that are not UTF-8 are matched as such: no pattern item matches
  // them, so a match never starts, ends or steps inside one. \C (one byte of a
  // character) is refused, since it would leave the search inside a character.
  uint32_t options = PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF |
                     PCRE2_NEVER_BACKSLASH_C;
  if (flags & 1) options |= PCRE2_CASELESS;
  if (flags & 2) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile((PCRE2_SPTR)pattern, (PCRE2_SIZE)length, options, &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(error, text, sizeof(text));
    abort_fiberf(vm, "regex `%s` does not compile at offset %zu: %s", pattern, (size_t)offset, (const char*)text);
    return;
  }
  auto* payload = static_cast<RegexPayload*>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(RegexPayload)));
  payload->code = code;
  payload->flags = (uint8_t)flags;
  payload->machine_code = false;
  payload->runs_machine_code = false;
}

void regex_finalize(void* data) {
  auto* payload = static_cast<RegexPayload*>(data);
  if (payload->code) pcre2_code_free(payload->code);
  payload->code = nullptr;
}

// Appends one match ([count, offset, text] per sub-match) to the list in slot 2
// from its `pairs` start and end offsets. Offsets are bytes from the subject's
// start; a sub-match that took part with no text keeps its offset, one that
// took no part (PCRE2_UNSET) is [0, 0, ""].
void append_match(WrenVM* vm, const char* subject, const PCRE2_SIZE* offsets, uint32_t pairs) {
  wrenSetSlotNewList(vm, 3);
  for (uint32_t i = 0; i < pairs; ++i) {
    size_t count = 0, offset = 0;
    if (offsets[2 * i] != PCRE2_UNSET) {
      offset = offsets[2 * i];
      if (offsets[2 * i + 1] > offset) count = offsets[2 * i + 1] - offset;
    }
    wrenSetSlotNewList(vm, 4);
    wrenSetSlotDouble(vm, 5, (double)count);
    wrenInsertInList(vm, 4, -1, 5);
    wrenSetSlotDouble(vm, 5, (double)offset);
    wrenInsertInList(vm, 4, -1, 5);
    wrenSetSlotBytes(vm, 5, count ? subject + offset : "", count);
    wrenInsertInList(vm, 4, -1, 5);
    wrenInsertInList(vm, 3, -1, 4);
  }
  wrenInsertInList(vm, 2, -1, 3);
}

// The offset one character after `at`: past a whole UTF-8 sequence when one
// starts there, else past the byte at `at` and the continuation bytes after
// it, which start no character: no search starts inside a sequence that is
// not UTF-8.
size_t next_character(const char* subject, size_t size, size_t at) {
  const auto lead = (unsigned char)subject[at];
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  bool whole = at + length <= size;
  for (size_t i = 1; whole && i < length; ++i) whole = ((unsigned char)subject[at + i] & 0xC0) == 0x80;
  if (whole) return at + length;
  size_t next = at + 1;
  while (next < size && ((unsigned char)subject[next] & 0xC0) == 0x80) ++next;
  return next;
}

// Whether the bytes are UTF-8 as PCRE2 reads it: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
bool is_utf8(const char* text, size_t size) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < size) {
    const unsigned lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length || s[i + 1] < low || s[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// Compiles the pattern to machine code once (where PCRE2 can; without it the
// interpreter goes on). The code stays for the pattern's later searches.
void compile_machine_code(RegexPayload& payload) {
  if (payload.machine_code) return;
  payload.machine_code = true;
  payload.runs_machine_code = pcre2_jit_compile(payload.code, PCRE2_JIT_COMPLETE) == 0;
}

// Whether a search gave up on one of the engine's bounds (steps, depth, heap,
// the machine code's stack) or on memory, rather than answering.
bool gave_up(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

// The searches of one exec_: every match's offsets, `pairs` start and end
// pairs per match. `error` is 0, a PCRE2 error code of a failed search,
// kBoundReached when a global search finds more matches than its bound, or
// kTooManySubMatches when the matches hold more sub-matches than kMaxSubMatches,
// or kTooMuchText when they hold more bytes than kMaxMatchedBytes.
struct RegexMatches {
  std::vector<PCRE2_SIZE> offsets;
  size_t bytes = 0;
  int error = 0;
};
constexpr int kBoundReached = 1;
constexpr int kTooManySubMatches = 2;
constexpr int kTooMuchText = 3;

RegexMatches regex_search(RegexPayload& payload, const char* subject, size_t size, uint32_t pairs,
                          pcre2_match_data* match, pcre2_match_context* context) {
  RegexMatches out;
  // Around bytes that are not UTF-8 the machine code and the interpreter
  // differ (on where empty matches and look-arounds hold next to them), and
  // the interpreter checks the subject up to the first such byte on every
  // search: a subject with such bytes is always matched by machine code, so
  // that a pattern's answers do not depend on whether it was compiled before.
  if (!is_utf8(subject, size)) compile_machine_code(payload);
  // The machine code and the interpreter count their bounds differently, so
  // one may give up on a search the other answers. A search that gives up is
  // asked of the other engine (the pattern is compiled to machine code for
  // it when it was not), and fails only when both give up, with the
  // interpreter's error: a search answers the same whichever engine the
  // pattern's history made it run first. Every search runs over the whole
  // subject from a start offset, so anchors, word boundaries and
  // look-behinds see the text before that offset.
  auto search = [&](size_t at, uint32_t options) {
    const bool machine_first = payload.runs_machine_code;
    int rc = pcre2_match(payload.code, (PCRE2_SPTR)subject, size, at, options, match, context);
    if (!gave_up(rc)) return rc;
    if (machine_first)
      return pcre2_match(payload.code, (PCRE2_SPTR)subject, size, at, options | PCRE2_NO_JIT, match, context);
    compile_machine_code(payload);
    if (!payload.runs_machine_code) return rc;
    const int machine = pcre2_match(payload.code, (PCRE2_SPTR)subject, size, at, options, match, context);
    return gave_up(machine) ? rc : machine;
  };
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
  // Keeps the match just found; pairs past the last one set took no part.
  auto keep = [&](int rc) {
    const uint32_t set_pairs = rc == 0 ? pairs : (uint32_t)rc;
    for (uint32_t i = 0; i < 2 * pairs; ++i) out.offsets.push_back(i < 2 * set_pairs ? ovector[i] : PCRE2_UNSET);
    for (uint32_t i = 0; i < set_pairs; ++i)
      if (ovector[2 * i] != PCRE2_UNSET && ovector[2 * i + 1] > ovector[2 * i]) out.bytes += ovector[2 * i + 1] - ovector[2 * i];
  };
  int rc = search(0, 0);
  if (rc < 0) {
    if (rc != PCRE2_ERROR_NOMATCH) out.error = rc;
    return out;
  }
  keep(rc);
  if (!(payload.flags & kRegexGlobal)) return out;
  // The next search starts where the match ended. After an empty match a
  // match that is not empty is tried at the same place first; without one the
  // search moves on by one character, so it always advances. (That first try
  // is not anchored, which machine code cannot run, but takes only a match
  // that starts at that place.) A match found past the bound is an error, so
  // that no caller takes the matches found until then for all of them.
  //
  // The interpreter checks the subject's UTF-8 from the search point to its
  // end on every search, so a global search over a long subject would cost the
  // square of its length. Once its searches have checked kMachineCodeAfter
  // bytes, the pattern is compiled to machine code, which checks nothing;
  // patterns used on short texts are not compiled, which costs more than it
  // saves there.
  size_t checked = size;
  for (uint32_t n = 0;; ++n) {
    const size_t at = ovector[1];
    const bool after_empty = ovector[1] <= ovector[0];
    if (after_empty && at >= size) break;
    checked += size - at;
    if (checked > kMachineCodeAfter) compile_machine_code(payload);
    if (after_empty) {
      rc = search(at, PCRE2_NOTEMPTY_ATSTART);
      if (rc >= 0 && ovector[0] != at) rc = PCRE2_ERROR_NOMATCH;
      if (rc == PCRE2_ERROR_NOMATCH) rc = search(next_character(subject, size, at), 0);
    } else {
      rc = search(at, 0);
    }
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0 || n == kMaxGlobalSearches) {
      out.error = rc < 0 ? rc : kBoundReached;
      break;
    }
    if (out.offsets.size() / 2 + pairs > kMaxSubMatches) {
      out.error = kTooManySubMatches;
      break;
    }
    keep(rc);
    if (out.bytes > kMaxMatchedBytes) {
      out.error = kTooMuchText;
      break;
    }
  }
  return out;
}

void regex_exec(WrenVM* vm) {
  wrenEnsureSlots(vm, 6);
  auto* payload = static_cast<RegexPayload*>(wrenGetSlotForeignOf(vm, 0, regex_allocate));
  if (!payload || !payload->code) {
    abort_fiber(vm, "regex object is in an invalid state?!");
    return;
  }
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "exec requires a string argument");
    return;
  }
  size_t size = 0;
  const char* subject = wrenGetSlotBytes(vm, 1, &size);
  uint32_t captures = 0;
  pcre2_pattern_info(payload->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  const uint32_t pairs = captures + 1;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(payload->code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (!match || !context) {
    pcre2_match_data_free(match);
    pcre2_match_context_free(context);
    abort_fiber(vm, "regex: out of memory");
    return;
  }
  pcre2_set_heap_limit(context, kMatchHeapLimit);
  // Every match is found before the list is made, so that a search that fails
  // or passes a bound makes no partial list.
  RegexMatches found;
  try {
    found = regex_search(*payload, subject, size, pairs, match, context);
  } catch (const std::bad_alloc&) {
    pcre2_match_data_free(match);
    pcre2_match_context_free(context);
    abort_fiber(vm, "Out of memory.");
    return;
  }
  pcre2_match_data_free(match);
  pcre2_match_context_free(context);
  if (found.error == kBoundReached) {
    abort_fiberf(vm, "regex: the subject has more matches than the global search's bound of %u after the first",
                 kMaxGlobalSearches);
    return;
  }
  if (found.error == kTooManySubMatches) {
    abort_fiberf(vm, "regex: the matches hold more than %zu sub-matches, the bound of one search", kMaxSubMatches);
    return;
  }
  if (found.error == kTooMuchText) {
    abort_fiberf(vm, "regex: the matches hold more than %zu bytes of text, the bound of one search", kMaxMatchedBytes);
    return;
  }
  if (found.error != 0) {
    // A search that failed (a match limit, no memory) gives a wrong answer,
    // not an empty one.
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(found.error, text, sizeof(text));
    abort_fiberf(vm, "regex: the search failed: %s", (const char*)text);
    return;
  }
  if (found.offsets.empty()) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenSetSlotNewList(vm, 2);
  for (size_t at = 0; at < found.offsets.size(); at += 2 * pairs) append_match(vm, subject, &found.offsets[at], pairs);
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 2));
}

// RegexInfo.slice_(string, from, to): the bytes of the string from byte `from`
// up to byte `to`, copied as they stand ("" when `to` is not past `from`), so
// that the text between matches keeps bytes that are not UTF-8.
void regex_slice(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "RegexInfo.slice_ expects a string");
    return;
  }
  size_t size = 0;
  const char* text = wrenGetSlotBytes(vm, 1, &size);
  int64_t from = 0, to = 0;
  if (!integer_arg(vm, 2, 0, (int64_t)size, 0, "RegexInfo.slice_ from", from)) return;
  if (!integer_arg(vm, 3, 0, (int64_t)size, 0, "RegexInfo.slice_ to", to)) return;
  wrenSetSlotBytes(vm, 0, text + from, to > from ? (size_t)(to - from) : 0);
}

// --- Set ------------------------------------------------------------------------------

void set_create(WrenVM* vm) {
  int64_t tag = 0;
  if (!whole_arg(vm, 1, 0, UINT32_MAX, "Set.create tag", tag)) return;
  const uint32_t handle = vexa::set::create((uint32_t)tag);
  wrenSetSlotDouble(vm, 0, handle ? (double)((kSetTag << 32) + handle) : 0.0);
}

// The set of slot 1 when it is live; 0 otherwise (a tag other than the set's
// has aborted the fiber).
uint32_t live_set(WrenVM* vm) {
  const uint32_t set = set_from_slot(vm, 1);
  return set && vexa::set::valid(set) ? set : 0;
}

void set_destroy(WrenVM* vm) {
  const uint32_t s = live_set(vm);
  if (s && vexa::set::engine_owned(s)) {
    abort_fiber(vm, "this Set belongs to the engine and cannot be destroyed");
    return;
  }
  if (s) vexa::set::destroy(s);
  wrenSetSlotNull(vm, 0);
}
void set_valid(WrenVM* vm) { wrenSetSlotBool(vm, 0, live_set(vm) != 0); }
void set_get(WrenVM* vm) {
  const uint32_t s = live_set(vm);
  // An index that is not a position of the list answers 0.
  int64_t index = 0;
  if (!s || vexa::set::count(s) == 0 || wrenGetSlotType(vm, 2) != WREN_TYPE_NUM ||
      vexa::to_integer(wrenGetSlotDouble(vm, 2), 0, (int64_t)vexa::set::count(s) - 1, index) !=
          vexa::IntegerCheck::ok) {
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  wrenSetSlotDouble(vm, 0, (double)vexa::set::get_handle(s, (uint32_t)index));
}
void set_count(WrenVM* vm) {
  const uint32_t s = live_set(vm);
  wrenSetSlotDouble(vm, 0, s ? (double)vexa::set::count(s) : 0.0);
}
void set_clear(WrenVM* vm) {
  if (uint32_t s = live_set(vm)) vexa::set::clear(s);
  wrenSetSlotNull(vm, 0);
}
void set_reserve(WrenVM* vm) {
  int64_t n = 0;
  if (!whole_arg(vm, 2, 0, vexa::kMaxExactInteger, "Set.reserve count", n)) return;
  if (uint32_t s = live_set(vm); s && n > 0) vexa::set::reserve(s, (uint32_t)std::min(n, kMaxSetReserve));
  wrenSetSlotNull(vm, 0);
}
// A handle argument: a whole number from 0 to 2^53, of which the store keeps
// the lower 32 bits (the tag of a tagged handle lies above them).
bool handle_arg(WrenVM* vm, int slot, const char* what, uint32_t& out) {
  int64_t handle = 0;
  if (!whole_arg(vm, slot, 0, vexa::kMaxExactInteger, what, handle)) return false;
  out = (uint32_t)(uint64_t)handle;
  return true;
}
void set_add(WrenVM* vm) {
  uint32_t item = 0;
  if (!handle_arg(vm, 2, "Set.add handle", item)) return;
  if (uint32_t s = live_set(vm)) vexa::set::add(s, item);
  wrenSetSlotNull(vm, 0);
}
void set_remove(WrenVM* vm) {
  uint32_t item = 0;
  if (!handle_arg(vm, 2, "Set.remove handle", item)) return;
  const uint32_t s = live_set(vm);
  wrenSetSlotBool(vm, 0, s && vexa::set::remove(s, item));
}

// --- UInt64, Ptr ------------------------------------------------------------------------

void nothing_allocate(WrenVM* vm) { wrenSetSlotNewForeign(vm, 0, 0, 8); }
void nothing_finalize(void*) {}

// The 8 bytes of a UInt64 or Ptr receiver; false (and the fiber aborted) for
// an object that their allocator did not make.
bool eight_bytes(WrenVM* vm, uint64_t& value) {
  const void* data = wrenGetSlotForeignOf(vm, 0, nothing_allocate);
  if (!data) {
    abort_fiber(vm, "expected a UInt64 or a Ptr as the receiver");
    return false;
  }
  std::memcpy(&value, data, 8);
  return true;
}

void uint64_to_string(WrenVM* vm) {
  uint64_t value = 0;
  if (!eight_bytes(vm, value)) return;
  char text[24];
  std::snprintf(text, sizeof(text), "%llu", (unsigned long long)value);
  wrenSetSlotString(vm, 0, text);
}

void ptr_valid(WrenVM* vm) {
  uint64_t value = 0;
  if (!eight_bytes(vm, value)) return;
  wrenSetSlotBool(vm, 0, value != 0);
}

// --- The IO statics by signature --------------------------------------------------------

struct Entry {
  const char* signature;
  WrenForeignMethodFn fn;
};

// The statics of IO served in this file, matched by signature whatever class
// asks; the engine services' statics are in vexa.script.io.services.cpp, the
// child processes' in vexa.script.process.cpp, HTTP's in vexa.script.http.cpp.
const Entry kStatics[] = {
    {"internal_init()", io_internal_init},
    {"hash_32(_)", io_hash_32},
    {"set_log_level(_)", io_set_log_level},
    {"set_log_level()", io_set_log_level_from_settings},
    {"runtime_dev_modules_set(_,_)", io_dev_modules_set},
    {"runtime_dev_modules_reset()", io_dev_modules_reset},
    {"exists(_)", io_exists},
    {"make_directory(_,_)", io_make_directory},
    {"is_directory(_)", io_is_directory},
    {"is_link_(_)", io_is_link},
    {"home_directory()", io_home_directory},
    {"prefs_directory(_,_)", io_prefs_directory},
    {"os()", io_os},
    {"list_directory_(_,_)", io_list_directory},
    {"list_directory_(_,_,_)", io_list_directory_dot_names},
    {"cwd()", io_cwd},
    {"shutdown()", io_shutdown},
    {"shutdown(_)", io_shutdown_code},
    {"path(_)", io_path},
    {"parse_vx(_,_)", vx_parse_binding},
    {"stringify_vx(_,_,_,_,_)", vx_stringify_binding},
    {"emit(_)", io_emit},
    {"read_whole_(_)", io_read_whole},
    {"regular_size_(_)", io_regular_size},
};

// The instance methods of Source, by signature.
const Entry kInstance[] = {
    {"read_(_)", source_read}, {"write_(_,_)", source_write}, {"seek_(_,_)", source_seek},
    {"tell_()", source_tell},  {"close_()", source_close},
};

WrenForeignMethodFn find(const Entry* table, size_t count, const char* signature) {
  for (size_t i = 0; i < count; ++i)
    if (is(table[i].signature, signature)) return table[i].fn;
  return nullptr;
}

// Engine events to IO.internal_ev(type, [key, value, key, value, ...]). An
// event raised while a script runs (a binding emitted it) must not start a
// call into the VM inside that foreign call: a copy waits in the pending list.
void deliver_event(const ID32*, vexa::runtime::Args* args) {
  WrenVM* vm = get_vm();
  if (!vm || !g_io.io_class || !g_io.call_ev || !args) return;
  if (vm_running(vm)) {
    auto copy = std::make_unique<vexa::runtime::Args>(vx::memory::default_allocator());
    for (u32 i = 0; i < args->count(); ++i) {
      const vexa::runtime::ArgValue* a = args->at(i);
      copy->set(a->key, a->type, a->size, a->data);
    }
    g_io.pending.push_back(std::move(copy));
    return;
  }
  const vexa::runtime::ArgValue* type = args->find(vexa::runtime::kArgKeyType);
  ID32 event = 0;
  if (type && type->type == vexa::runtime::kArgId32 && type->data) std::memcpy(&event, type->data, 4);
  wrenEnsureSlots(vm, 5);
  wrenSetSlotHandle(vm, 0, g_io.io_class);
  wrenSetSlotDouble(vm, 1, (double)event);
  wrenSetSlotNewList(vm, 2);
  for (u32 i = 0; i < args->count(); ++i) {
    const vexa::runtime::ArgValue* a = args->at(i);
    wrenSetSlotDouble(vm, 3, (double)a->key);
    wrenInsertInList(vm, 2, -1, 3);
    const void* d = a->data;
    auto number_list = [&](int n) {
      wrenSetSlotNewList(vm, 3);
      for (int k = 0; k < n; ++k) {
        float f = 0;
        if (d && a->size >= (u32)(4 * (k + 1))) std::memcpy(&f, static_cast<const char*>(d) + 4 * k, 4);
        wrenSetSlotDouble(vm, 4, f);
        wrenInsertInList(vm, 3, -1, 4);
      }
    };
    switch (a->type) {
      case vexa::runtime::kArgBool: {
        bool b = false;
        if (d && a->size >= 1) b = *static_cast<const uint8_t*>(d) != 0;
        wrenSetSlotBool(vm, 3, b);
        break;
      }
      case vexa::runtime::kArgNumber: {
        double n = 0;
        if (d && a->size >= 8) std::memcpy(&n, d, 8);
        wrenSetSlotDouble(vm, 3, n);
        break;
      }
      case vexa::runtime::kArgString:
        wrenSetSlotBytes(vm, 3, d ? static_cast<const char*>(d) : "", d ? a->size : 0);
        break;
      case vexa::runtime::kArgId32: {
        uint32_t v = 0;
        if (d && a->size >= 4) std::memcpy(&v, d, 4);
        wrenSetSlotDouble(vm, 3, (double)v);
        break;
      }
      case vexa::runtime::kArgUint64: {
        uint64_t v = 0;
        if (d && a->size >= 8) std::memcpy(&v, d, 8);
        wrenSetSlotDouble(vm, 3, (double)v);
        break;
      }
      case vexa::runtime::kArgFloat2: number_list(2); break;
      case vexa::runtime::kArgFloat3: number_list(3); break;
      case vexa::runtime::kArgFloat4: number_list(4); break;
      default:
        VX_ASSERT_MSG(false, "runtime/script/vexa.script.io: an engine event argument of an unknown kind");
        wrenSetSlotNull(vm, 3);
        break;
    }
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenCall(vm, g_io.call_ev);
}

}  // namespace

void deliver_pending() {
  // Events that arrive during these deliveries (a handler emitted one) wait
  // in the list for the next call.
  WrenVM* vm = get_vm();
  if (!vm || vm_running(vm) || g_io.pending.empty()) return;
  std::vector<std::unique_ptr<vexa::runtime::Args>> events;
  events.swap(g_io.pending);
  for (auto& args : events) deliver_event(&vexa::runtime::kEventRuntime, args.get());
}

uint32_t set_from_slot(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  int64_t n = 0;
  if (vexa::to_integer(wrenGetSlotDouble(vm, slot), 0, INT64_MAX, n) != vexa::IntegerCheck::ok) return 0;
  const uint64_t handle = (uint64_t)n;
  if (handle == 0) return 0;
  if (((handle >> 32) & 0xFF) != kSetTag) {
    abort_fiber(vm, "invalid set");
    return 0;
  }
  return (uint32_t)handle;
}

WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* s) {
  if (is(class_name, "Regex") && is(s, "exec_(_)")) return regex_exec;
  if (is(class_name, "RegexInfo") && is_static && is(s, "slice_(_,_,_)")) return regex_slice;
  if (is(class_name, "Set")) {
    if (is(s, "destroy(_)")) return set_destroy;
    if (is(s, "valid(_)")) return set_valid;
    if (is(s, "get(_,_)")) return set_get;
    if (is(s, "count(_)")) return set_count;
    if (is(s, "create(_)")) return set_create;
    if (is(s, "clear(_)")) return set_clear;
    if (is(s, "reserve(_,_)")) return set_reserve;
    if (is(s, "add(_,_)") || is(s, "add_tagged(_,_)")) return set_add;
    if (is(s, "remove(_,_)") || is(s, "remove_tagged(_,_)")) return set_remove;
  }
  if (is(class_name, "UInt64") && is(s, "toString")) return uint64_to_string;
  if (is(class_name, "Ptr") && is(s, "valid()")) return ptr_valid;
  if (WrenForeignMethodFn fn = bind_process(class_name, s)) return fn;
  if (WrenForeignMethodFn fn = bind_http(class_name, s)) return fn;
  if (WrenForeignMethodFn fn = find(kStatics, sizeof(kStatics) / sizeof(kStatics[0]), s)) return fn;
  if (WrenForeignMethodFn fn = bind_service(s)) return fn;
  if (WrenForeignMethodFn fn = find(kInstance, sizeof(kInstance) / sizeof(kInstance[0]), s)) return fn;
  // Bindings that do nothing and set no result.
  if (is(s, "tray(_,_)") || is(s, "eval(_,_)")) return empty_binding;
  if (is(class_name, "Proc") && is(s, "pid(_)")) return empty_binding;
  if (is(class_name, "Client") && is(s, "destroy(_)")) return empty_binding;
  if (is(class_name, "Dev") && (is(s, "connect()") || is(s, "disconnect()") || is(s, "state()") ||
                                is(s, "send(_)") || is(s, "set_()")))
    return empty_binding;
  return nullptr;
}

WrenForeignClassMethods bind_class(const char* class_name) {
  WrenForeignClassMethods m{};
  if (is(class_name, "Source")) {
    m.allocate = source_allocate;
    m.finalize = source_finalize;
  } else if (is(class_name, "Regex")) {
    m.allocate = regex_allocate;
    m.finalize = regex_finalize;
  } else if (is(class_name, "Process")) {
    m = process_class();
  } else if (is(class_name, "Ptr") || is(class_name, "UInt64")) {
    m.allocate = nothing_allocate;
    m.finalize = nothing_finalize;
  }
  return m;
}

void ready() {
  // The io tick delivers the events that waited for the VM, then the HTTP
  // request results and one connection per HTTP server.
  g_io.tick = vexa::runtime::tick_add_on(vexa::runtime::section::internal,
                                         [](double) {
                                           deliver_pending();
                                           http_tick();
                                         },
                                         0.0f);
  g_io.listener = vexa::runtime::listen(vexa::runtime::kEventRuntime, deliver_event);
  g_io.listening = true;
}

void shutdown() {
  WrenVM* vm = get_vm();
  if (vm) {
    if (g_io.io_class) wrenReleaseHandle(vm, g_io.io_class);
    if (g_io.call_events) wrenReleaseHandle(vm, g_io.call_events);
    if (g_io.call_ev) wrenReleaseHandle(vm, g_io.call_ev);
  }
  if (g_io.listening) vexa::runtime::unlisten(g_io.listener);
  if (g_io.tick) vexa::runtime::tick_remove(g_io.tick);
  services_shutdown();
  processes_shutdown();
  http_shutdown();
  g_io = State{};
}

}  // namespace vexa::script::io

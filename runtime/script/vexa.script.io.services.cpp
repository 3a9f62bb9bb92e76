// The IO statics of vexa/io that wrap engine services: files, paths and zip,
// the environment, clipboard and terminal, text, hashes and encodings, time,
// images and rectangle packing, the log hook, plots, native dialogs (through
// zenity) and the game's lifecycle steps.
#include "script/vexa.script.io.services.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets/vexa.assets.pad.h"
#include "bind/vexa.runtime.sdl.h"
#include "io/vexa.filewatch.h"
#include "io/vexa.io.h"
#include "io/vexa.os.h"
#include "io/vexa.process.h"
#include "io/vexa.sha256.h"
#include "io/vexa.strings.h"
#include "io/vexa.zip.h"
#include "plugin/vexa.plugin.h"
#include "script/vexa.script.args.h"
#include "script/vexa.script.internal.h"
#include "script/vm/wren_value.h"
#include "vexa.crash.h"
#include "vexa.log.h"
#include "vexa.number.h"
#include "vexa.plot.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/memory.h"
#include "vx/packer.h"

namespace vexa::script::io {

namespace {

// A String argument's bytes up to the first zero byte; null (and the fiber
// aborted with `message`) when it is not a String.
const char* text_arg(WrenVM* vm, int slot, const char* message) {
  // The returned pointer belongs to the VM's String, so it is only good while that String stays
  // alive in its slot. Callers test for null and return at once, because the fiber is already
  // aborted by then.
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_STRING) return wrenGetSlotString(vm, slot);
  abort_fiber(vm, message);
  return nullptr;
}

// A String argument or null, without aborting.
const char* optional_text(WrenVM* vm, int slot) {
  // Callers choose their own answer for null (false, 0, -1 or null), so a wrong type here never
  // ends the script by itself.
  return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING ? wrenGetSlotString(vm, slot) : nullptr;
}

// A String argument's full bytes; false (and the fiber aborted with
// "requires a string argument!") when it is not a String.
bool bytes_arg(WrenVM* vm, int slot, const char*& bytes, size_t& length) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    abort_fiber(vm, "requires a string argument!");
    return false;
  }
  // Bytes and length travel together, so zero bytes inside the String survive, unlike with
  // `text_arg`. Both outputs are left untouched when the result is false.
  bytes = wrenGetSlotBytes(vm, slot, &length);
  return true;
}

// Takes ownership of `text`, which must come from malloc: the VM makes its own copy first, then
// the buffer is freed. A null `text` becomes a script null, so callers can pass on the result of a
// lookup that found nothing.
void owned_text(WrenVM* vm, int slot, char* text) {
  if (text) {
    wrenSetSlotString(vm, slot, text);
    std::free(text);
  } else {
    wrenSetSlotNull(vm, slot);
  }
}

// Only a real `true` counts. Null, numbers such as 1 and any other type read as false, with no
// error.
bool bool_arg(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

// A 64-bit hash argument: a Num from 0 to 2^64 (hashes cross as the nearest
// float). Values at or above 2^63 go through the checked conversion shifted
// down by 2^64, so the whole unsigned range reads without a bare cast.
bool hash64_arg(WrenVM* vm, int slot, const char* what, uint64_t& out) {
  // A value that is not a Num turns into -1, so it fails the same range test as a negative number
  // and needs no error path of its own.
  const double v = wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, slot) : -1.0;
  int64_t i = 0;
  // The range test is written as a negation so that NaN, which fails every comparison, is refused
  // too. For the shift, take v = 2^63: it becomes -2^63, which is exactly INT64_MIN and still fits
  // the signed conversion.
  if (!(v >= 0.0 && v < 18446744073709551616.0) ||
      vexa::to_whole_integer(v >= 9223372036854775808.0 ? v - 18446744073709551616.0 : v, INT64_MIN, INT64_MAX, i) !=
          vexa::IntegerCheck::ok) {
    abort_fiberf(vm, "%s expects a number from 0 to 2^64", what);
    return false;
  }
  // The cast wraps modulo 2^64 and so undoes the shift above: -2^63 comes out as 2^63 again, while
  // values below 2^63 pass through unchanged.
  out = (uint64_t)i;
  return true;
}

// --- files, folders and paths ------------------------------------------------------

void io_modified_time(WrenVM* vm) {
  // C string calls stop at the first zero byte, so a path holding one would name a different file
  // than the script wrote. The test therefore comes before the path is read, here and in the other
  // path functions.
  if (zero_byte_refused(vm, 1, "IO.modified_time path")) return;
  const char* path = optional_text(vm, 1);
  wrenSetSlotDouble(vm, 0, path ? (double)vexa::io::modified_time(path) : 0.0);
}

void io_delete_path(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.delete_path path")) return;
  const char* path = optional_text(vm, 1);
  // The operands run left to right: a missing path answers false without `delete_path` being
  // called at all.
  wrenSetSlotBool(vm, 0, path && vexa::io::exists(path) && vexa::io::delete_path(path));
}

void io_copy_path(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.copy_path path")) return;
  if (zero_byte_refused(vm, 2, "IO.copy_path destination")) return;
  bool overwrite = false;
  // On false the function leaves without setting a result; `overwrite` is only used once this
  // check has passed.
  if (!args::boolean(vm, 3, "IO.copy_path overwrite", overwrite)) return;
  const char* from = optional_text(vm, 1);
  const char* to = optional_text(vm, 2);
  if (!from || !to) {
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  char* normal = vexa::strings::normalize_path(from);
  // Copied into a std::string before the buffer is freed, and the raw path stands in when
  // normalizing gives null. Trailing slashes are then dropped, so "assets/" is copied as "assets";
  // the size test keeps the root "/" from becoming empty.
  std::string source = normal ? normal : from;
  std::free(normal);
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  wrenSetSlotBool(vm, 0, vexa::io::copy_path(source.c_str(), to, overwrite));
}

void io_rename_path(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.rename_path path")) return;
  if (zero_byte_refused(vm, 2, "IO.rename_path destination")) return;
  const char* from = optional_text(vm, 1);
  const char* to = optional_text(vm, 2);
  wrenSetSlotBool(vm, 0, from && to && vexa::io::rename_path(from, to));
}

// IO.write's native: the file replaced whole by the first `length` bytes of
// the String, through a temporary file beside it that takes its place, so a
// write that fails (a full disk, a refused file, an interrupted process)
// leaves the old file as it was. A link is written through. Pipes and devices
// are written in place (a FIFO once a process opens it for reading), and so
// is the file behind one of the process's own descriptors (/dev/stdout
// redirected to a file): see vexa::io::write_file.
// True when all of it was written; writing nothing answers whether the path
// is now an empty file (or a device, or a descriptor's file).
void io_write_whole(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.write path")) return;
  const char* path = text_arg(vm, 1, "IO.write expects a path string");
  if (!path) return;
  // Content that is not a String answers false, while a path that is not a String aborts the fiber
  // above.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  size_t size = 0;
  const char* bytes = wrenGetSlotBytes(vm, 2, &size);
  // An omitted length writes the whole String; a given one must be a whole
  // number, never taken truncated.
  int64_t length = (int64_t)size;
  // Null or any other type that is not a Num counts as omitted and keeps the full size set just
  // before.
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NUM &&
      !whole_arg(vm, 3, 0, vexa::kMaxExactInteger, "IO.write length", length)) {
    return;
  }
  // A length past the end is refused before the file is touched: 5 for the String "abc" answers
  // false and writes nothing, rather than reading beyond its 3 bytes.
  if ((uint64_t)length > size) {
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  // A pipe or a device (through a link too) is written in place, for as long
  // as its reader takes the bytes.
  struct stat node;
  // `stat` follows links, so a link to a device is seen as the device. A path that does not exist
  // yet fails `stat` and goes on to `write_file`, as do regular files and directories.
  if (::stat(path, &node) == 0 && !S_ISREG(node.st_mode) && !S_ISDIR(node.st_mode)) {
    wrenSetSlotBool(vm, 0, vexa::io::write_node(path, bytes, (size_t)length));
    return;
  }
  bool ok = vexa::io::write_file(path, bytes, (size_t)length, false);
  // Writing nothing answers false from write_file, unless it went into a
  // descriptor's file (true): the path is then looked at.
  if (length == 0 && !ok) {
    struct stat st;
    // Judged by the state on disk: a regular file must have size 0, a directory is never a
    // success, and any other kind of node passes because its size says nothing.
    ok = ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && (!S_ISREG(st.st_mode) || st.st_size == 0);
  }
  wrenSetSlotBool(vm, 0, ok);
}

// The file's SHA-256 as lowercase hexadecimal text; null when it cannot be
// read.
void io_sha256_file(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.sha256_file path")) return;
  const char* path = text_arg(vm, 1, "IO.sha256_file expects a path string");
  if (!path) return;
  std::string hex;
  if (!vexa::io::sha256_file(path, hex)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenSetSlotString(vm, 0, hex.c_str());
}

// IO.zip_decompress(bytes) and IO.zip_decompress(bytes, max_bytes): the
// inflated bytes; a stream that inflates past the limit (256 MiB unless given)
// is a script error instead of an allocation without bound, and so is one
// whose bytes do not fit in the memory left ("Out of memory.").
void io_zip_decompress(WrenVM* vm) {
  const char* bytes = nullptr;
  size_t length = 0;
  if (!bytes_arg(vm, 1, bytes, length)) return;
  int64_t max_bytes = (int64_t)vexa::io::kZipMaxOutput;
  // Both script signatures share this function. Slot 0 is the receiver and slot 1 the bytes, so
  // more than 2 slots means that a limit was passed; otherwise the default stays.
  if (wrenGetSlotCount(vm) > 2 &&
      !whole_arg(vm, 2, 0, UINT32_MAX, "IO.zip_decompress max_bytes", max_bytes))
    return;
  // The decompressor takes a 32-bit length. A longer input answers an empty String, because the
  // cast below would cut its length.
  if (length > UINT32_MAX) {
    wrenSetSlotBytes(vm, 0, "", 0);
    return;
  }
  vx::Array<char> out(vx::memory::default_allocator());
  const int status = vexa::io::zip_decompress(bytes, (uint32_t)length, out, (uint64_t)max_bytes);
  if (status == vexa::io::kZipTooLarge) {
    abort_fiberf(vm, "IO.zip_decompress output is larger than %lld bytes", (long long)max_bytes);
    return;
  }
  if (status == vexa::io::kZipNoMemory) {
    abort_fiber(vm, "Out of memory.");
    return;
  }
  // With nothing in the array its data pointer may be null, so an empty literal takes its place
  // and the VM still gets a valid pointer.
  wrenSetSlotBytes(vm, 0, out.data ? out.data : "", out.size);
}

// IO.zip_extract(path, dest) and IO.zip_extract(path, dest, max_bytes): false
// (logged) for an archive whose entries hold more than the limit (256 MiB
// unless given) together.
void io_zip_extract(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.zip_extract archive")) return;
  if (zero_byte_refused(vm, 2, "IO.zip_extract destination")) return;
  int64_t max_bytes = (int64_t)vexa::io::kZipMaxOutput;
  // As in `io_zip_decompress`, the slot count tells the two signatures apart: more than 3 slots
  // means a third argument. The accepted limit goes up to 2^50 bytes, since this sum covers a
  // whole archive.
  if (wrenGetSlotCount(vm) > 3 &&
      !whole_arg(vm, 3, 0, int64_t(1) << 50, "IO.zip_extract max_bytes", max_bytes))
    return;
  const char* archive = optional_text(vm, 1);
  const char* dest = optional_text(vm, 2);
  wrenSetSlotBool(vm, 0, archive && dest && vexa::io::zip_extract(archive, dest, (uint64_t)max_bytes));
}

void io_zip_path(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.zip_path path")) return;
  if (zero_byte_refused(vm, 2, "IO.zip_path archive")) return;
  const char* source = optional_text(vm, 1);
  const char* archive = optional_text(vm, 2);
  if (!source || !archive) {
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  // The ignore patterns are copied out of the list first: reading list
  // elements goes through a slot, which the next element would overwrite.
  std::vector<std::string> patterns;
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_LIST) {
    // Slots 0 to 3 hold the receiver and the three arguments. Slot 4 is the scratch slot for list
    // elements and has to exist before the first read.
    wrenEnsureSlots(vm, 5);
    const int count = wrenGetListCount(vm, 3);
    for (int i = 0; i < count; ++i) {
      wrenGetListElement(vm, 3, i, 4);
      // Elements that are not Strings are skipped without an error, and a third argument that is
      // not a List means no patterns.
      if (wrenGetSlotType(vm, 4) == WREN_TYPE_STRING) patterns.emplace_back(wrenGetSlotString(vm, 4));
    }
  }
  vx::Array<const char*> ignore(vx::memory::default_allocator());
  // The array only borrows the text of `patterns`. It is filled after the last `emplace_back`,
  // because a growing vector moves its strings and would leave earlier pointers dangling;
  // `patterns` must also outlive the `zip_path` call.
  for (const std::string& p : patterns) vx::array::push_back(ignore, p.c_str());
  wrenSetSlotBool(vm, 0, vexa::io::zip_path(source, archive, &ignore));
}

void io_set_cwd(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.set_cwd path")) return;
  const char* path = optional_text(vm, 1);
  // An argument that is not a String answers -1; otherwise the script sees the number that
  // `set_cwd` returned.
  wrenSetSlotDouble(vm, 0, path ? (double)vexa::io::set_cwd(path) : -1.0);
}

void io_app_directory(WrenVM* vm) { owned_text(vm, 0, vexa::io::app_directory()); }
void io_process_path(WrenVM* vm) { owned_text(vm, 0, vexa::io::process_path()); }

void io_filewatch_add(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.filewatch_add path")) return;
  // Anything but a String is ignored, and the script gets null either way, so it cannot tell from
  // the result whether a watch was added.
  if (const char* path = optional_text(vm, 1)) vexa::io::filewatch_add_recursive(path);
  wrenSetSlotNull(vm, 0);
}

void io_filewatch_remove(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.filewatch_remove path")) return;
  if (const char* path = optional_text(vm, 1)) vexa::io::filewatch_remove_recursive(path);
  wrenSetSlotNull(vm, 0);
}

// --- environment, clipboard and system ----------------------------------------------

// Plug-ins: the path and the plug-in's name as Strings; the registry keys the
// plug-in by the name's ID32 and logs a library that cannot be loaded.
void io_plugin_load(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.plugin_load_ path")) return;
  const char* path = optional_text(vm, 1);
  const char* name = optional_text(vm, 2);
  if (!path || !name) {
    abort_fiberf(vm, "IO.plugin_load_ expects a path and a plug-in name, both Strings");
    return;
  }
  // The plug-in is known from here on by the hash of its name alone. `io_plugin_unload` hashes its
  // argument the same way, so the script must pass exactly the same name, letter case included.
  vexa::plugin::load(path, vexa::hash32(name));
}

void io_plugin_unload(WrenVM* vm) {
  const char* name = optional_text(vm, 1);
  if (!name) {
    abort_fiberf(vm, "IO.plugin_unload_ expects a plug-in name as a String");
    return;
  }
  wrenSetSlotBool(vm, 0, vexa::plugin::unload(vexa::hash32(name)));
}

void io_env_get(WrenVM* vm) {
  const char* name = optional_text(vm, 1);
  // A name that is not a String and a lookup that gives null both come out as script null; a found
  // value is copied and freed by `owned_text`.
  owned_text(vm, 0, name ? vexa::io::env_get(name) : nullptr);
}

void io_env_set(WrenVM* vm) {
  const char* name = optional_text(vm, 1);
  const char* value = optional_text(vm, 2);
  // An empty name answers false before the environment is touched. An empty value is allowed, so a
  // variable can be set to "".
  wrenSetSlotBool(vm, 0, name && value && name[0] && vexa::io::env_set(name, value));
}

void io_env_unset(WrenVM* vm) {
  const char* name = optional_text(vm, 1);
  wrenSetSlotBool(vm, 0, name && name[0] && vexa::io::env_unset(name));
}

// There is no machine-wide search path to rewrite here: the call changes
// nothing and says so.
void io_env_path_add(WrenVM* vm) { wrenSetSlotBool(vm, 0, false); }

void io_isatty(WrenVM* vm) {
  int64_t fd = 0;
  if (!whole_arg(vm, 1, INT32_MIN, INT32_MAX, "IO.isatty fd", fd)) return;
  // A negative descriptor is a valid argument that simply answers false; only a number that is not
  // whole, or is out of range, is refused above.
  wrenSetSlotBool(vm, 0, fd >= 0 && ::isatty((int)fd) == 1);
}

void io_clipboard_get(WrenVM* vm) {
  char* text = vexa::runtime::sdl::clipboard_get();
  // Empty clipboard text is turned into null, so a script has one value to test for an empty
  // clipboard. The buffer is freed here because `owned_text` then receives null and has nothing to
  // free.
  if (text && !text[0]) {
    std::free(text);
    text = nullptr;
  }
  owned_text(vm, 0, text);
}

void io_clipboard_set(WrenVM* vm) {
  if (const char* text = optional_text(vm, 1)) vexa::runtime::sdl::clipboard_set(text);
  wrenSetSlotNull(vm, 0);
}

void io_printf(WrenVM* vm) {
  if (const char* text = optional_text(vm, 1)) {
    // The text is passed as an argument and not as the format, so a percent sign in it prints as
    // it stands. A newline is added, and output ends at the first zero byte.
    std::printf("%s\n", text);
    // Stdout is usually block buffered when it goes to a pipe or file; flushing makes each line
    // appear at once there too.
    std::fflush(stdout);
  }
  wrenSetSlotNull(vm, 0);
}

// --- text, hashes and encodings ---------------------------------------------------------

void io_string_trim(WrenVM* vm) {
  size_t length = 0;
  // Works on bytes with a length, so zero bytes inside the text are kept. A value that is not a
  // String is treated as empty text.
  const char* bytes = wrenGetSlotType(vm, 1) == WREN_TYPE_STRING ? wrenGetSlotBytes(vm, 1, &length) : "";
  // `begin` and `end` close in from both sides: "  ab " has length 5, `begin` stops at 2 and `end`
  // at 4, leaving "ab". For a String of blanks `begin` reaches `end`, the second loop has nothing
  // to do and the result is empty. The casts to unsigned char are needed because `isspace` is
  // undefined for negative values, which bytes above 127 can be as plain char.
  size_t begin = 0, end = length;
  while (begin < end && std::isspace((unsigned char)bytes[begin])) ++begin;
  while (end > begin && std::isspace((unsigned char)bytes[end - 1])) --end;
  wrenSetSlotBytes(vm, 0, bytes + begin, end - begin);
}

void io_wildcard_match(WrenVM* vm) {
  const char* needle = optional_text(vm, 1);
  const char* haystack = optional_text(vm, 2);
  wrenSetSlotBool(vm, 0, needle && haystack && wildcard(needle, haystack));
}

void io_base64_encode(WrenVM* vm) {
  const char* bytes = nullptr;
  size_t length = 0;
  if (!bytes_arg(vm, 1, bytes, length)) return;
  const std::string out = base64_encode(bytes, length);
  wrenSetSlotBytes(vm, 0, out.data(), out.size());
}

void io_base64_decode(WrenVM* vm) {
  const char* bytes = nullptr;
  size_t length = 0;
  if (!bytes_arg(vm, 1, bytes, length)) return;
  const std::string out = base64_decode(bytes, length);
  wrenSetSlotBytes(vm, 0, out.data(), out.size());
}

// Writes the hash as text, which keeps all 64 bits where a Num would round them. The largest value
// has 20 decimal digits, so 24 bytes also hold the terminator. Hexadecimal is lowercase without
// padding: 255 gives "ff", so the text length varies with the value.
void hex_or_decimal(WrenVM* vm, uint64_t value, bool hex) {
  char text[24];
  std::snprintf(text, sizeof(text), hex ? "%01llx" : "%llu", (unsigned long long)value);
  wrenSetSlotString(vm, 0, text);
}

// One body for four script methods: `Wide` picks the 64-bit or the 32-bit hash, `Hex` the base of
// the text. `kServices` names each instance.
template <bool Wide, bool Hex>
void io_hash_text(WrenVM* vm) {
  const char* bytes = nullptr;
  size_t length = 0;
  if (!bytes_arg(vm, 1, bytes, length)) return;
  hex_or_decimal(vm, Wide ? vexa::hash64(bytes, length) : (uint64_t)vexa::hash32(bytes, length), Hex);
}

void io_hash_64(WrenVM* vm) {
  const char* bytes = nullptr;
  size_t length = 0;
  if (!bytes_arg(vm, 1, bytes, length)) return;
  // A double holds 53 significant bits, so larger hashes are rounded to the nearest one. Scripts
  // that need the exact value use the text forms made by `io_hash_text`.
  wrenSetSlotDouble(vm, 0, (double)vexa::hash64(bytes, length));
}

void io_hash_64_file(WrenVM* vm) {
  if (zero_byte_refused(vm, 1, "IO.hash_64_file path")) return;
  const char* path = nullptr;
  size_t ignored = 0;
  if (!bytes_arg(vm, 1, path, ignored)) return;
  size_t length = 0;
  // The buffer comes from malloc and is owned here; it is freed right after hashing. Null means
  // the read failed, which is a script error and not a null result.
  char* data = vexa::io::read_file(path, &length);
  if (!data) {
    abort_fiberf(vm, "failed to read file `%s`!", path);
    return;
  }
  const uint64_t hash = vexa::hash64(data, length);
  std::free(data);
  // Hexadecimal text of the same hash function, so the result equals `hash_64_hex` of a String
  // with the file's bytes.
  hex_or_decimal(vm, hash, true);
}

void io_hash_32_combine(WrenVM* vm) {
  int64_t a = 0, b = 0;
  if (!whole_arg(vm, 1, 0, UINT32_MAX, "IO.hash_32_combine a", a)) return;
  if (!whole_arg(vm, 2, 0, UINT32_MAX, "IO.hash_32_combine b", b)) return;
  // A 32-bit result fits a double exactly, so it can be fed back in as `a` to chain any number of
  // hashes without loss.
  wrenSetSlotDouble(vm, 0, (double)hash_combine_32((uint32_t)a, (uint32_t)b));
}

void io_hash_64_combine(WrenVM* vm) {
  uint64_t a = 0, b = 0;
  if (!hash64_arg(vm, 1, "IO.hash_64_combine a", a)) return;
  if (!hash64_arg(vm, 2, "IO.hash_64_combine b", b)) return;
  // The result is rounded to a double on the way out, so a chain built from script calls continues
  // from the rounded value and not from the full 64 bits.
  wrenSetSlotDouble(vm, 0, (double)hash_combine_64(a, b));
}

void io_pair_16(WrenVM* vm) {
  int64_t x = 0, y = 0;
  if (!whole_arg(vm, 1, INT16_MIN, INT16_MAX, "IO.pair_16 x", x)) return;
  if (!whole_arg(vm, 2, INT16_MIN, INT16_MAX, "IO.pair_16 y", y)) return;
  wrenSetSlotDouble(vm, 0, (double)pair_16((int32_t)x, (int32_t)y));
}

void io_unpair_16(WrenVM* vm) {
  int64_t key = 0;
  // Accepts the signed key that `pair_16` returns as well as the same 32 bits read as unsigned.
  // The pair (-1, 2) has the key -65534 or 4294901762, and both unpack to -1 and 2.
  if (!whole_arg(vm, 1, INT32_MIN, UINT32_MAX, "IO.unpair_16 key", key)) return;
  const Value into = wrenGetSlotValue(vm, 2);
  // The caller's list is filled in place, so it must already have two elements; this saves a new
  // list for each call.
  if (!IS_LIST(into) || AS_LIST(into)->elements.count < 2) {
    abort_fiber(vm, "expected a float2 (or more)");
    return;
  }
  int32_t x = 0, y = 0;
  // The casts keep the low 32 bits, which is what makes the signed and unsigned forms of a key
  // equal.
  unpair_16((int32_t)(uint32_t)(uint64_t)key, x, y);
  AS_LIST(into)->elements.data[0] = OUTSIDE_NUM_VAL(x);
  AS_LIST(into)->elements.data[1] = OUTSIDE_NUM_VAL(y);
  // Returns the same list that was passed in. Elements after the second keep their values.
  wrenSetSlotValue(vm, 0, into);
}

void io_mash(WrenVM* vm) {
  size_t length = 0;
  const char* bytes = wrenGetSlotType(vm, 1) == WREN_TYPE_STRING ? wrenGetSlotBytes(vm, 1, &length) : "";
  // Script Strings must not change, and the scramble works in place, so it is given a copy. A
  // value that is not a String gives an empty result.
  std::string out(bytes, length);
  vexa::assets::parcel_scramble(reinterpret_cast<uint8_t*>(out.data()), out.size());
  wrenSetSlotBytes(vm, 0, out.data(), out.size());
}

void io_class_fields(WrenVM* vm) {
  // Read out before the slots are reused: slot 1 becomes the scratch slot for names and slot 2
  // takes the list.
  const Value v = wrenGetSlotValue(vm, 1);
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 2);
  if (IS_CLASS(v)) {
    ObjClass* c = AS_CLASS(v);
    std::printf("%s\n", c->name ? c->name->value : "");
    for (int i = 0; i < c->methods.count; ++i) {
      const Method& m = c->methods.data[i];
      // Only methods with a body written in Wren have a closure and a debug name. Empty entries
      // and native methods are passed over, so the list holds the names of script methods.
      if (m.type != METHOD_BLOCK || !m.as.closure || !m.as.closure->fn->debug) continue;
      wrenSetSlotString(vm, 1, m.as.closure->fn->debug->name);
      wrenInsertInList(vm, 2, -1, 1);
    }
  }
  // A value that is not a class prints nothing and returns an empty list, never null.
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 2));
}

// --- time ---------------------------------------------------------------------------------

void io_timestamp(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vexa::runtime::time_now()); }

void io_time_since_epoch_utc(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)std::time(nullptr)); }

void io_date_and_time_now(WrenVM* vm) {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::tm local{};
  // `asctime_r` needs 26 bytes and ends its text with a newline, which stays in the result. If
  // either conversion fails, the text is cut to an empty string.
  if (!localtime_r(&now, &local) || !asctime_r(&local, text)) text[0] = 0;
  wrenSetSlotString(vm, 0, text);
}

// The local time of `from` in `format`; the empty string when it does not
// convert or the text does not fit in 79 bytes.
void date_text(WrenVM* vm, const char* format) {
  int64_t from = 0;
  if (!integer_arg(vm, 1, -vexa::kMaxExactInteger, vexa::kMaxExactInteger, 0, "IO.date_and_time from", from))
    return;
  const std::time_t t = (std::time_t)from;
  std::tm local{};
  char text[80];
  size_t n = 0;
  // `n` stays 0 when the time does not convert or the format is null, and `strftime` returns 0
  // when the text does not fit.
  if (localtime_r(&t, &local) && format) n = std::strftime(text, sizeof(text), format, &local);
  // `n` is at most 79, so this write stays inside the buffer and also ends it in the failure
  // cases, where the contents are not defined.
  text[n] = 0;
  wrenSetSlotString(vm, 0, text);
}

void io_date_and_time_from(WrenVM* vm) { date_text(vm, "%a %Y-%m-%d %H:%M:%S %Z"); }
// A format that is not a String arrives as null and gives an empty text instead of an error.
void io_date_and_time_format(WrenVM* vm) { date_text(vm, optional_text(vm, 2)); }

// --- images and rectangles ----------------------------------------------------------------

// stb_image counts lengths in int.
bool image_bytes(WrenVM* vm, const stbi_uc*& bytes, int& length) {
  // False comes without aborting, so each caller gives its own answer: null from `io_image_info`,
  // an empty String from `io_image_load`. On success `bytes` points into the String in slot 1,
  // which must stay there while the image is read.
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) return false;
  size_t n = 0;
  bytes = reinterpret_cast<const stbi_uc*>(wrenGetSlotBytes(vm, 1, &n));
  if (n == 0 || n > INT32_MAX) return false;
  length = (int)n;
  return true;
}

void io_image_info(WrenVM* vm) {
  const stbi_uc* bytes = nullptr;
  int length = 0, w = 0, h = 0, c = 0;
  // Only the image header is read, so asking for the size of a large image does not decode its
  // pixels.
  if (!image_bytes(vm, bytes, length) || !stbi_info_from_memory(bytes, length, &w, &h, &c)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 2);
  // The result is the list [width, height, channels]. Slot 2 holds the list and slot 3 carries one
  // number at a time into it.
  for (int v : {w, h, c}) {
    wrenSetSlotDouble(vm, 3, v);
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 2));
}

void io_image_load(WrenVM* vm) {
  int64_t req = 0;
  // 0 keeps the channels the image has; 1 to 4 convert to that many.
  if (!whole_arg(vm, 2, 0, 4, "IO.image_load req_components", req)) return;
  const stbi_uc* bytes = nullptr;
  int length = 0, w = 0, h = 0, c = 0;
  if (!image_bytes(vm, bytes, length)) {
    wrenSetSlotBytes(vm, 0, "", 0);
    return;
  }
  // High dynamic range images come back as floats, others as one byte for each component. The
  // script gets raw bytes in both cases and has to know which kind it loaded.
  const bool hdr = stbi_is_hdr_from_memory(bytes, length);
  void* pixels = hdr ? (void*)stbi_loadf_from_memory(bytes, length, &w, &h, &c, (int)req)
                     : (void*)stbi_load_from_memory(bytes, length, &w, &h, &c, (int)req);
  if (!pixels) {
    wrenSetSlotBytes(vm, 0, "", 0);
    return;
  }
  // stb reports the channels of the file in `c` even when it converted to `req`, so the requested
  // number must win. A 2 by 2 image with 3 channels loaded with `req` 4 takes 2 * 2 * 4 = 16
  // bytes, or 64 as floats; using `c` would cut it short.
  const size_t components = req ? (size_t)req : (size_t)c;
  const size_t size = (size_t)w * (size_t)h * components * (hdr ? 4 : 1);
  // The VM copies the pixels into a String, after which stb's buffer can be released.
  wrenSetSlotBytes(vm, 0, static_cast<const char*>(pixels), size);
  stbi_image_free(pixels);
}

void io_image_save(WrenVM* vm) {
  if (zero_byte_refused(vm, 2, "IO.image_save path")) return;
  int64_t w = 0, h = 0, c = 0;
  // The bounds also keep the sums below in range: the largest image needs 2^16 * 2^16 * 4 * 4 =
  // 2^36 bytes, which fits a 64-bit size, and the longest row of `w * c` is 262144, which fits an
  // int.
  if (!whole_arg(vm, 3, 0, 1 << 16, "IO.image_save w", w)) return;
  if (!whole_arg(vm, 4, 0, 1 << 16, "IO.image_save h", h)) return;
  if (!whole_arg(vm, 5, 1, 4, "IO.image_save components", c)) return;
  const char* path = optional_text(vm, 2);
  const bool hdr = bool_arg(vm, 6);
  size_t length = 0;
  const char* bytes = wrenGetSlotType(vm, 1) == WREN_TYPE_STRING ? wrenGetSlotBytes(vm, 1, &length) : nullptr;
  // The pixels must cover the whole image, or the writer would read past them.
  const size_t need = (size_t)w * (size_t)h * (size_t)c * (hdr ? 4 : 1);
  if (!path || !bytes || w == 0 || h == 0 || length < need) {
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  // Encoded in memory, then written through a temporary file that takes the
  // file's place: the image is saved whole or the old file stays.
  std::vector<char> encoded;
  // stb hands over the encoded data in one or more pieces, so each is added at the end. The lambda
  // captures nothing, because it must convert to a plain function pointer; the vector arrives
  // through `context`.
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<char>*>(context);
    out->insert(out->end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
  };
  // HDR output reads the String as floats, PNG as bytes. The PNG stride of `w * c` means that rows
  // follow each other without padding.
  const int ok = hdr ? stbi_write_hdr_to_func(append, &encoded, (int)w, (int)h, (int)c,
                                              reinterpret_cast<const float*>(bytes))
                     : stbi_write_png_to_func(append, &encoded, (int)w, (int)h, (int)c, bytes, (int)(w * c));
  // The file is only touched once encoding has succeeded and produced bytes.
  wrenSetSlotBool(vm, 0, ok != 0 && !encoded.empty() && vexa::io::write_file(path, encoded.data(), encoded.size(), false));
}

void io_image_failure_reason(WrenVM* vm) {
  // This is stb's own record of its last failure. A call that was refused before reaching stb, for
  // example with an empty String, leaves the earlier reason in place.
  const char* reason = stbi_failure_reason();
  if (reason) {
    wrenSetSlotString(vm, 0, reason);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// A List element of a rectangle object's numeric field, 0 when it holds none.
float field_number(ObjInstance* r, int i) { return IS_NUM(r->fields[i]) ? (float)AS_NUM(r->fields[i]) : 0.0f; }

// Works in three passes: check everything, copy the rectangles into records, then write the packed
// records back into the same objects. Fields are addressed by position, so the script class must
// declare x, y, w, h, rotated and name in that order. The result is a list with the two used sizes
// and the number placed.
void io_pack_rects(WrenVM* vm) {
  const Value list = wrenGetSlotValue(vm, 1);
  const Value size = wrenGetSlotValue(vm, 2);
  if (!IS_LIST(size)) {
    abort_fiber(vm, "float2 expected a list as input");
    return;
  }
  if (AS_LIST(size)->elements.count < 2) {
    abort_fiber(vm, "float2 arguments require at least 2 elements (x,y)");
    return;
  }
  int64_t bin[2] = {0, 0}, pad = 0;
  for (int i = 0; i < 2; ++i) {
    const Value v = AS_LIST(size)->elements.data[i];
    // Fractions are refused and not rounded, so 128.5 is an error.
    if (!IS_NUM(v) || vexa::to_whole_integer(AS_NUM(v), 0, INT32_MAX, bin[i]) != vexa::IntegerCheck::ok) {
      abort_fiber(vm, "IO.pack_rects size expects two integers from 0 to 2147483647");
      return;
    }
  }
  if (!whole_arg(vm, 3, 0, 1 << 20, "IO.pack_rects pad", pad)) return;
  if (!IS_LIST(list)) {
    abort_fiber(vm, "IO.pack_rects expects a list of rectangles");
    return;
  }
  ObjList* rects = AS_LIST(list);
  // All elements are checked before any is changed, so a bad one leaves the list as it was. The
  // check also makes the field positions 0 to 5 and the casts in the loops below valid.
  for (int i = 0; i < rects->elements.count; ++i) {
    const Value e = rects->elements.data[i];
    if (!IS_INSTANCE(e) || AS_INSTANCE(e)->obj.classObj->numFields < 6) {
      abort_fiber(vm, "IO.pack_rects expects objects with the fields x, y, w, h, rotated and name");
      return;
    }
  }
  // The name travels as its String value: strings never change, so handing
  // the same one back is the same as a copy of its bytes.
  vx::TempAllocator<1024> scratch;
  vx::Array<vx::rect_pack::PackRect> records(scratch);
  vx::array::reserve(records, (uint32_t)rects->elements.count);
  for (int i = 0; i < rects->elements.count; ++i) {
    ObjInstance* r = AS_INSTANCE(rects->elements.data[i]);
    vx::rect_pack::PackRect p;
    p.x = field_number(r, 0);
    p.y = field_number(r, 1);
    p.w = field_number(r, 2);
    p.h = field_number(r, 3);
    // The raw Value is not a reference the garbage collector knows. It stays valid because the
    // objects still hold their names and no script object is created before the names are written
    // back.
    p.user = (uintptr_t)r->fields[5];
    vx::array::push_back(records, p);
  }
  const i32 bin_size[2] = {(i32)bin[0], (i32)bin[1]};
  i32 used[2] = {0, 0};
  const i32 placed = vx::rect_pack::pack(records, bin_size, (i32)pad, bool_arg(vm, 4), used);
  // Records go back by position, name included. Should packing change their order, each object
  // still ends up with a name that belongs to its rectangle.
  for (uint32_t i = 0; i < records.size; ++i) {
    ObjInstance* r = AS_INSTANCE(rects->elements.data[i]);
    const vx::rect_pack::PackRect& p = records.data[i];
    r->fields[0] = OUTSIDE_NUM_VAL(p.x);
    r->fields[1] = OUTSIDE_NUM_VAL(p.y);
    r->fields[2] = OUTSIDE_NUM_VAL(p.w);
    r->fields[3] = OUTSIDE_NUM_VAL(p.h);
    r->fields[4] = BOOL_VAL(p.rotated);
    r->fields[5] = (Value)p.user;
  }
  // Slot 4 held the last argument, read for the `pack` call above, so it can only be reused for
  // the result list from here on.
  wrenEnsureSlots(vm, 6);
  wrenSetSlotNewList(vm, 4);
  for (double v : {(double)used[0], (double)used[1], (double)placed}) {
    wrenSetSlotDouble(vm, 5, v);
    wrenInsertInList(vm, 4, -1, 5);
  }
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 4));
}

// --- the log and plots ------------------------------------------------------------------------

// The log hook: text collected from any logging thread under `lock`, handed
// to the script once per frame on the main thread.
struct LogHook {
  // Handles keep the script function and the call signature alive between frames. Null means
  // released, which `deliver_log` takes as nothing to call.
  WrenHandle* fn = nullptr;
  WrenHandle* call = nullptr;
  // Ids of the two tick callbacks made in `io_set_log`; 0 stands for none and is skipped in
  // `services_shutdown`.
  u32 tick = 0;
  u32 shutdown_tick = 0;
};

// `lock` guards `buffer` alone, the one member that other logging threads write to. `hooks` and
// `made` are used without it, so they must stay on the main thread.
struct LogState {
  std::mutex lock;
  std::string buffer;
  bool made = false;
  std::vector<LogHook> hooks;
};
LogState g_log;

// Fits the log's callback signature; the user pointer is not needed because the state is global.
void collect_log(void*, std::string_view text) { log_hook_collect(text); }

void deliver_log(size_t hook) {
  WrenVM* vm = get_vm();
  // A hook is addressed by index, because the vector may move its elements when another is added.
  // A tick that still runs after shutdown finds a null function or an index past the end and does
  // nothing.
  if (!vm || hook >= g_log.hooks.size() || !g_log.hooks[hook].fn) return;
  // While a script runs the text waits for the next frame.
  if (vm_running(vm)) return;
  std::string text;
  {
    std::lock_guard<std::mutex> guard(g_log.lock);
    if (g_log.buffer.empty()) return;
    // Swapping empties the shared buffer in a moment, and the lock is released before the script
    // runs. A hook that logs something itself would otherwise wait for a lock its own thread
    // holds; instead its text lands in the buffer for a later call.
    text.swap(g_log.buffer);
  }
  wrenEnsureSlots(vm, 2);
  // Slot 0 takes the receiver, here the function itself, and slot 1 its one argument, matching the
  // "call(_)" handle. The text goes over with its length, so zero bytes are kept.
  wrenSetSlotHandle(vm, 0, g_log.hooks[hook].fn);
  wrenSetSlotBytes(vm, 1, text.data(), text.size());
  wrenCall(vm, g_log.hooks[hook].call);
}

void io_set_log(WrenVM* vm) {
  // The result is set first because every normal way out returns null, and a null argument then
  // leaves the hooks as they are.
  wrenSetSlotNull(vm, 0);
  if (wrenGetSlotType(vm, 1) == WREN_TYPE_NULL) return;
  if (!args::listener_arity(vm, 1, 1, "IO.set_log")) return;
  g_log.made = true;
  LogHook hook;
  hook.fn = wrenGetSlotHandle(vm, 1);
  hook.call = wrenMakeCallHandle(vm, "call(_)");
  // Taken before the `push_back` below, so it is the position the new hook will have.
  const size_t index = g_log.hooks.size();
  hook.tick = vexa::runtime::tick_add_on(vexa::runtime::section::internal, [index](double) { deliver_log(index); }, 0.0f);
  // Releases the handles in the runtime's shutdown section; `log_hook_shutdown` can run again
  // later without harm.
  hook.shutdown_tick =
      vexa::runtime::tick_add_on(vexa::runtime::section::shutdown, [](double) { log_hook_shutdown(); }, 0.0f);
  g_log.hooks.push_back(hook);
  // Done last, when the hook is already in the list. Later calls install the same function again,
  // which changes nothing.
  vexa::log::set_callback(collect_log, nullptr);
}

void io_get_log(WrenVM* vm) {
  int64_t count = 0;
  if (!whole_arg(vm, 1, 0, 1024, "IO.get_log count", count)) return;
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 2);
  // A count of 0 gives an empty list without asking the log for its history.
  if (count > 0) {
    for (const std::string& line : vexa::log::history((size_t)count)) {
      wrenSetSlotBytes(vm, 3, line.data(), line.size());
      wrenInsertInList(vm, 2, -1, 3);
    }
  }
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 2));
}

// Plots are known to the engine by the 32-bit hash of their name. False means that the fiber is
// already aborted, so callers return without setting a result.
bool plot_id(WrenVM* vm, ID32& id) {
  const char* name = text_arg(vm, 1, "plot expects the plot id as a string");
  if (!name) return false;
  id = vexa::hash32(name);
  return true;
}

void io_plot_define(WrenVM* vm) {
  ID32 id = 0;
  if (!plot_id(vm, id)) return;
  int64_t type = 0, history = 0;
  // Both numbers are checked against their ranges before the casts to 32 bits, so neither can
  // arrive cut.
  if (!whole_arg(vm, 2, 0, UINT32_MAX, "IO.plot_define type", type)) return;
  if (!whole_arg(vm, 3, 0, 1 << 20, "IO.plot_define max_history", history)) return;
  vexa::plot::define(id, (u32)type, (u32)history);
  wrenSetSlotNull(vm, 0);
}

void io_plot(WrenVM* vm) {
  ID32 id = 0;
  if (!plot_id(vm, id)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NUM) {
    abort_fiber(vm, "plot expects a number value");
    return;
  }
  vexa::plot::add(id, wrenGetSlotDouble(vm, 2));
  wrenSetSlotNull(vm, 0);
}

void io_plot_list(WrenVM* vm) {
  vx::TempAllocator<1024> scratch;
  vx::Array<ID32> ids(scratch);
  vexa::plot::list(ids);
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 1);
  // Returns the hashed ids as numbers, which a double holds exactly. The names are not part of the
  // result; a script can compare the ids with its own `hash_32` values.
  for (ID32 id : ids) {
    wrenSetSlotDouble(vm, 2, id);
    wrenInsertInList(vm, 1, -1, 2);
  }
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 1));
}

void io_plot_history(WrenVM* vm) {
  ID32 id = 0;
  if (!plot_id(vm, id)) return;
  vx::TempAllocator<1024> scratch;
  vx::Array<vexa::plot::Sample> samples(scratch);
  vexa::plot::history(id, samples);
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewList(vm, 2);
  // Builds a list of [value, frame] pairs. Slot 2 holds the outer list, slot 3 a new inner list
  // for each sample and slot 4 the number being added; without a new list in slot 3, all entries
  // would be the same object.
  for (const vexa::plot::Sample& s : samples) {
    wrenSetSlotNewList(vm, 3);
    wrenSetSlotDouble(vm, 4, s.value);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotDouble(vm, 4, (double)s.frame);
    wrenInsertInList(vm, 3, -1, 4);
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenSetSlotValue(vm, 0, wrenGetSlotValue(vm, 2));
}

void io_plot_latest(WrenVM* vm) {
  ID32 id = 0;
  if (plot_id(vm, id)) wrenSetSlotDouble(vm, 0, vexa::plot::latest(id));
}

void io_plot_average(WrenVM* vm) {
  ID32 id = 0;
  if (plot_id(vm, id)) wrenSetSlotDouble(vm, 0, vexa::plot::average(id));
}

// --- dialogs --------------------------------------------------------------------------------------

void dialog_binding(WrenVM* vm, DialogKind kind, bool with_filters, const char* error_format, bool at_info) {
  // Slot 2 is only an argument in the signatures with filters, so it is neither checked nor read
  // otherwise.
  if (zero_byte_refused(vm, 1, "IO.dialog default path") ||
      (with_filters && zero_byte_refused(vm, 2, "IO.dialog filters")))
    return;
  const char* default_path = optional_text(vm, 1);
  const char* filters = with_filters ? optional_text(vm, 2) : nullptr;
  const DialogResult r = run_dialog(kind, default_path, filters);
  if (r.outcome == DialogOutcome::chosen) {
    // `normalize_path` returns a malloc buffer, which `owned_text` copies into the result and
    // frees.
    char* normal = vexa::strings::normalize_path(r.text.c_str());
    owned_text(vm, 0, normal);
    return;
  }
  // A cancelled dialog is not an error: it returns null without a log line. An error returns null
  // as well, so only the log tells the two apart.
  if (r.outcome == DialogOutcome::error) {
    // The format is a parameter and cannot be checked at compile time, so each caller must pass a
    // text with a single {} for the message.
    const std::string line = fmt::format(fmt::runtime(error_format), r.text);
    vexa::log::write(at_info ? vexa::log::Level::info : vexa::log::Level::err, line);
  }
  wrenSetSlotNull(vm, 0);
}

// The five bindings differ only in dialog kind, filters and message. This one logs its error at
// info level, the others at error level.
void io_dialog_open_1(WrenVM* vm) { dialog_binding(vm, DialogKind::open, false, "dialog open error / {}", true); }
void io_dialog_open_2(WrenVM* vm) { dialog_binding(vm, DialogKind::open, true, "dialog open error / {}\n", false); }
void io_dialog_save_1(WrenVM* vm) { dialog_binding(vm, DialogKind::save, false, "dialog save error / {}\n", false); }
void io_dialog_save_2(WrenVM* vm) { dialog_binding(vm, DialogKind::save, true, "dialog save error / {}\n", false); }
void io_dialog_path(WrenVM* vm) { dialog_binding(vm, DialogKind::folder, false, "dialog path error / {}\n", false); }

// --- engine ------------------------------------------------------------------------------------------

void io_game_init(WrenVM* vm) {
  vexa::runtime::game::init();
  wrenSetSlotNull(vm, 0);
}
void io_game_ready(WrenVM* vm) {
  vexa::runtime::game::ready();
  wrenSetSlotNull(vm, 0);
}
void io_game_entry(WrenVM* vm) {
  vexa::runtime::game::entry();
  wrenSetSlotNull(vm, 0);
}

void io_report_crashes(WrenVM* vm) {
  vexa::crash::report_pending();
  wrenSetSlotNull(vm, 0);
}

// Pairs a script signature with its native function. The signature includes the parameter list, so
// overloads by argument count are separate entries.
struct Binding {
  const char* signature;
  WrenForeignMethodFn fn;
};

// The table `bind_service` searches; a new static must be added here to be found. The texts must
// match the declarations in the script exactly, underscores included. Entries may share a
// function, as the two forms of `zip_decompress` do, if it looks at the slot count.
const Binding kServices[] = {
    {"class_fields(_)", io_class_fields},
    {"string_trim(_)", io_string_trim},
    {"wildcard_match(_,_)", io_wildcard_match},
    {"base64_encode(_)", io_base64_encode},
    {"base64_decode(_)", io_base64_decode},
    {"pair_16(_,_)", io_pair_16},
    {"unpair_16(_,_)", io_unpair_16},
    {"image_info(_)", io_image_info},
    {"image_load(_,_)", io_image_load},
    {"image_save(_,_,_,_,_,_)", io_image_save},
    {"image_failure_reason()", io_image_failure_reason},
    {"pack_rects(_,_,_,_)", io_pack_rects},
    {"hash_32_combine(_,_)", io_hash_32_combine},
    {"hash_64_combine(_,_)", io_hash_64_combine},
    {"hash_64(_)", io_hash_64},
    {"hash_64_string(_)", io_hash_text<true, false>},
    {"hash_64_hex(_)", io_hash_text<true, true>},
    {"hash_64_file(_)", io_hash_64_file},
    {"hash_32_string(_)", io_hash_text<false, false>},
    {"hash_32_hex(_)", io_hash_text<false, true>},
    {"mash(_)", io_mash},
    {"filewatch_add(_)", io_filewatch_add},
    {"filewatch_remove(_)", io_filewatch_remove},
    {"timestamp()", io_timestamp},
    {"date_and_time()", io_date_and_time_now},
    {"date_and_time(_)", io_date_and_time_from},
    {"date_and_time(_,_)", io_date_and_time_format},
    {"time_since_epoch_utc()", io_time_since_epoch_utc},
    {"runtime_game_init()", io_game_init},
    {"runtime_game_ready()", io_game_ready},
    {"runtime_game_entry()", io_game_entry},
    {"plugin_load_(_,_)", io_plugin_load},
    {"plugin_unload_(_)", io_plugin_unload},
    {"delete_path(_)", io_delete_path},
    {"copy_path(_,_,_)", io_copy_path},
    {"rename_path(_,_)", io_rename_path},
    {"write_whole_(_,_,_)", io_write_whole},
    {"sha256_file(_)", io_sha256_file},
    {"zip_decompress(_)", io_zip_decompress},
    {"zip_decompress(_,_)", io_zip_decompress},
    {"zip_extract(_,_)", io_zip_extract},
    {"zip_extract(_,_,_)", io_zip_extract},
    {"zip_path(_,_,_)", io_zip_path},
    {"modified_time(_)", io_modified_time},
    {"process_path()", io_process_path},
    {"app_directory()", io_app_directory},
    {"env_get(_)", io_env_get},
    {"env_set(_,_)", io_env_set},
    {"env_unset(_)", io_env_unset},
    {"env_path_add(_)", io_env_path_add},
    {"set_cwd(_)", io_set_cwd},
    {"isatty(_)", io_isatty},
    {"clipboard_get()", io_clipboard_get},
    {"clipboard_set(_)", io_clipboard_set},
    {"dialog_open(_)", io_dialog_open_1},
    {"dialog_open(_,_)", io_dialog_open_2},
    {"dialog_save(_)", io_dialog_save_1},
    {"dialog_save(_,_)", io_dialog_save_2},
    {"dialog_path(_)", io_dialog_path},
    {"get_log(_)", io_get_log},
    {"set_log(_)", io_set_log},
    {"printf(_)", io_printf},
    {"plot_define(_,_,_)", io_plot_define},
    {"plot(_,_)", io_plot},
    {"plot_list()", io_plot_list},
    {"plot_history(_)", io_plot_history},
    {"plot_latest(_)", io_plot_latest},
    {"plot_average(_)", io_plot_average},
    {"report_crashes()", io_report_crashes},
};

}  // namespace

// --- helpers with tests of their own ---------------------------------------------------------------

bool wildcard(const char* pattern, const char* text) {
  // Greedy with one back-tracking point: the last '*' seen and the text
  // position it has consumed up to.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    // Tested before the literal comparison, so a '*' in the pattern is always a wildcard, even
    // where the text has a '*' too. It first matches nothing, and `resume` marks where it can
    // grow.
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      // On a mismatch the last '*' takes one more character and matching restarts behind it. With
      // "a*c" and "abcc", 'b' fails against 'c' so the star takes it; the first 'c' then matches
      // but leaves text over, so the star takes that too and the last 'c' ends the match. Earlier
      // stars never need another look.
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The text is used up, so only stars may remain, since they match nothing as well: "ab*" matches
  // "ab", but "ab?" does not.
  return *pattern == 0;
}

std::string base64_encode(const void* data, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = static_cast<const uint8_t*>(data);
  std::string out;
  // Each started group of 3 bytes gives 4 characters: for 4 bytes (4 + 2) / 3 * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Three bytes form one 24-bit number, read out as four groups of 6 bits from the top down.
    const uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left, with zero bits standing in for the rest. One byte gives two
  // characters and "==", two bytes give three and "=". The single byte "M" (77) gives 19 and 16,
  // hence "TQ==".
  if (i < length) {
    const uint32_t v = (uint32_t)in[i] << 16 | (i + 1 < length ? (uint32_t)in[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(const void* data, size_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  // Input must be padded to a multiple of four; anything else, and empty input, gives an empty
  // result. This also makes the two reads from the end below valid.
  if (length == 0 || length % 4 != 0) return {};
  // Four characters carry three bytes, less one for each trailing '='. "TQ==" gives 3 - 2 = 1, and
  // the loop stops once that many bytes are out.
  size_t capacity = length / 4 * 3;
  if (in[length - 1] == '=') --capacity;
  if (in[length - 2] == '=') --capacity;
  std::string out;
  out.reserve(capacity);
  uint32_t bits = 0;
  int state = 0;
  for (size_t i = 0; i < length && out.size() < capacity; ++i) {
    const uint8_t c = in[i];
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    if (v < 0) continue;  // '=', blanks and anything else are skipped
    // Only the low bits matter: what earlier characters left higher up is removed by the masks
    // below. `state` counts the characters read in the current group of four.
    bits = bits << 6 | (uint32_t)v;
    if (state == 0) {
      state = 1;
    } else if (state == 1) {
      // Two characters give 12 bits, of which the top 8 are a byte. For "TQ" that is 19 * 64 + 16
      // = 1232, and 1232 >> 4 = 77, the letter "M".
      out += (char)((bits >> 4) & 0xFF);
      state = 2;
    } else if (state == 2) {
      if (out.size() < capacity) out += (char)((bits >> 2) & 0xFF);
      state = 3;
    } else {
      if (out.size() < capacity) out += (char)(bits & 0xFF);
      // The fourth character completes the third byte, so no bits are left over and the next group
      // starts fresh.
      state = 0;
      bits = 0;
    }
  }
  return out;
}

// The order of the arguments matters: (1, 0) gives 0x9e3779f8 and (0, 1) gives 0x9e3779ba. The
// added constant keeps two zero hashes from combining to zero. Unsigned sums wrap, which is
// intended here.
uint32_t hash_combine_32(uint32_t a, uint32_t b) { return a ^ (b + 0x9e3779b9u + (a << 6) + (a >> 2)); }

uint64_t hash_combine_64(uint64_t a, uint64_t b) {
  // The same mix as the 32-bit form with a wider constant; the two forms give unrelated results,
  // so hashes of one kind must not be mixed with the other.
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

// `x` goes to the high half and `y` to the low half. The mask is needed because a negative `y` has
// its upper bits set and would overwrite `x`; the shift is done unsigned so that a negative `x` is
// well defined. The pair (1, -1) gives 0x1FFFF, or 131071.
int32_t pair_16(int32_t x, int32_t y) { return (int32_t)(((uint32_t)x << 16) | ((uint32_t)y & 0xFFFFu)); }

void unpair_16(int32_t key, int32_t& x, int32_t& y) {
  // Shifting the signed key brings the sign of `x` down with it.
  x = key >> 16;
  // Going through int16_t restores the sign of `y`: the key 131071 has the low half 0xFFFF, which
  // becomes -1, and its high half gives x = 1.
  y = (int16_t)(uint16_t)((uint32_t)key & 0xFFFFu);
}

// --- dialogs through zenity ------------------------------------------------------------------------

DialogResult run_dialog(DialogKind kind, const char* default_path, const char* filters) {
  // The call blocks until the dialog is closed, so the calling thread does nothing else meanwhile.
  DialogResult result;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as not set. One of the two is enough to go on.
  if (!(x11 && x11[0]) && !(wayland && wayland[0])) {
    result.outcome = DialogOutcome::error;
    result.text = "no display to show the dialog on (DISPLAY and WAYLAND_DISPLAY are not set)";
    return result;
  }
  // An argument vector, no shell: a path or filter from the game reaches
  // zenity as one argument whatever it holds.
  std::vector<std::string> args = {"--file-selection"};
  if (kind == DialogKind::save) {
    args.emplace_back("--save");
    args.emplace_back("--confirm-overwrite");
  }
  if (kind == DialogKind::folder) args.emplace_back("--directory");
  // Name and value form one argument, so a path that starts with a dash is not taken for an
  // option.
  if (default_path && default_path[0]) args.emplace_back(std::string("--filename=") + default_path);
  // Filters as the list text "png,jpg;txt": each ';' group is one filter.
  if (filters && filters[0]) {
    std::string group;
    // Turns the collected group into one filter argument and empties it. "png,jpg" becomes "*.png
    // *.jpg"; empty groups, as in "png;;txt", and empty extensions add nothing.
    auto flush = [&] {
      if (group.empty()) return;
      std::string patterns;
      size_t at = 0;
      while (at <= group.size()) {
        size_t comma = group.find(',', at);
        if (comma == std::string::npos) comma = group.size();
        std::string ext = group.substr(at, comma - at);
        if (!ext.empty()) patterns += (patterns.empty() ? "*." : " *.") + ext;
        // After the last extension `comma` is the group's size, so `at` moves past it and the loop
        // ends.
        at = comma + 1;
      }
      if (!patterns.empty()) args.emplace_back("--file-filter=" + patterns);
      group.clear();
    };
    for (const char* p = filters; *p; ++p) {
      if (*p == ';') flush();
      else group += *p;
    }
    // The last group has no ';' after it and would be lost without this call.
    flush();
  }
  // The pointers borrow the text in `args`, so they are collected only after its last change and
  // `args` must live until the process has been created.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  vexa::io::ChildProcess* child = nullptr;
  vexa::io::process_create(&child, "zenity", argv.data(), (uint32_t)argv.size(), false);
  if (!child) {
    result.outcome = DialogOutcome::error;
    result.text = "the zenity program could not be started (is it installed?)";
    return result;
  }
  // The dialog reads nothing from us, so its input is closed right away.
  vexa::io::process_close_in(child);
  std::string out, err;
  char buffer[4096];
  bool out_open = true, err_open = true;
  // Output and errors are read in turn until both have ended. Waiting for one alone could hang: a
  // child that fills the other pipe stops writing and never exits.
  while (out_open || err_open) {
    bool any = false;
    if (out_open) {
      // A positive count is data and 0 is the end of the stream. A negative count leaves the
      // stream open, to be tried again in the next round.
      const int64_t n = vexa::io::process_read_out(child, buffer, sizeof(buffer));
      if (n > 0) out.append(buffer, (size_t)n), any = true;
      else if (n == 0) out_open = false;
    }
    if (err_open) {
      const int64_t n = vexa::io::process_read_err(child, buffer, sizeof(buffer));
      if (n > 0) err.append(buffer, (size_t)n), any = true;
      else if (n == 0) err_open = false;
    }
    // Sleeps only after a round that brought no data, so the wait does not keep a core busy while
    // output that is ready is read without delay.
    if (!any && (out_open || err_open)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The exit code is fetched before `process_close` gives the child up. The line ends that follow
  // the path or message are then stripped, since they are not part of it.
  const int code = vexa::io::process_exit_code(child);
  vexa::io::process_close(&child);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  // A choice needs both code 0 and a path. Code 1 is how zenity reports a cancelled dialog;
  // everything else, including code 0 without output, counts as an error.
  if (code == 0 && !out.empty()) {
    result.outcome = DialogOutcome::chosen;
    result.text = out;
  } else if (code == 1) {
    result.outcome = DialogOutcome::cancelled;
  } else {
    result.outcome = DialogOutcome::error;
    // zenity's own message is preferred; the exit code is the fallback when it printed none.
    result.text = err.empty() ? fmt::format("zenity ended with code {}", code) : err;
  }
  return result;
}

void log_hook_collect(std::string_view text) {
  // May run on any logging thread, so it only appends under the lock and never touches the VM;
  // `deliver_log` hands the text over later.
  std::lock_guard<std::mutex> guard(g_log.lock);
  g_log.buffer.append(text.data(), text.size());
}

void log_hook_shutdown() {
  // Removed first, so that the log stops feeding the buffer before it is emptied below.
  vexa::log::set_callback(nullptr, nullptr);
  WrenVM* vm = get_vm();
  for (LogHook& h : g_log.hooks) {
    // Without a VM there is nothing to release the handles to, so they are only forgotten.
    if (vm && h.fn) wrenReleaseHandle(vm, h.fn);
    if (vm && h.call) wrenReleaseHandle(vm, h.call);
    // Null marks the hook as dead. That makes a second run of this function harmless, which
    // happens because the shutdown tick and `services_shutdown` both call it. The entries stay in
    // the list, as their tick ids are still needed.
    h.fn = h.call = nullptr;
  }
  {
    // A thread that was already logging may still be appending, so the lock is needed here as
    // well.
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.buffer.clear();
    g_log.buffer.shrink_to_fit();
  }
  g_log.made = false;
}

void services_shutdown() {
  // Handles go first, then the ticks, and the list last because it holds the tick ids.
  // `deliver_log` checks its index against the list, so clearing it leaves no stale access.
  log_hook_shutdown();
  for (LogHook& h : g_log.hooks) {
    if (h.tick) vexa::runtime::tick_remove(h.tick);
    if (h.shutdown_tick) vexa::runtime::tick_remove(h.shutdown_tick);
  }
  g_log.hooks.clear();
}

WrenForeignMethodFn bind_service(const char* signature) {
  // Compares the whole signature, so a wrong argument count finds nothing, just like an unknown
  // name; both give null. The search is linear, and the first match wins.
  for (const Binding& b : kServices)
    if (std::strcmp(b.signature, signature) == 0) return b.fn;
  return nullptr;
}

}  // namespace vexa::script::io

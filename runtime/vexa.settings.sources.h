#pragma once
// The two sources that fill the settings store: the binary settings item
// (bytes beginning with "VOVIDUDE") and settings written as `vx` text.
//
// Start-up applies the entry parcel's settings item, then `settings.vx` from
// the working folder, so the text overrides the parcel for every key both
// define, and only then sets the log level from `engine.runtime.log`
// (apply_startup does these steps in that order).
//
// Item layout, little-endian: "VOVIDUDE", i32 count (0 or less: no entries),
// then entries back to back: u32 key, u32 type (low 8 bits: 1 bool u32,
// 2 number f64, 3 string u32 length + bytes + zero padding to 4, 4/5/6 two,
// three or four f64).
//
// Text: a `vx` document whose root is a node; nested nodes give dotted keys
// ("engine = { runtime = { log = \"warn\" } }" sets `engine.runtime.log`);
// booleans, numbers and strings are stored, lists, null and none are skipped.

#include "vx/types.h"

namespace vexa {
struct VXNode;
}

namespace vexa::settings {

// Stores every entry of a settings item, in order (a later entry for a key
// wins). `id` names the item in messages. The walk stops, with an error
// logged, at an entry that would run past `length` bytes or whose type is not
// 1 to 6; what the entries before it stored stays. A null or short item or a
// wrong magic stores nothing. True when every entry was applied.
bool apply_bytes(u64 id, const void* bytes, u64 length);
// Removes every key the item lists (whatever each holds now); absent keys are
// passed over. Stops like apply_bytes. True when the whole item was walked.
bool unapply_bytes(u64 id, const void* bytes, u64 length);

// Parses `vx` text (`name` is the source name used in messages) and applies
// its root node. A text with parse errors (each is logged with its line and
// column) or whose root is not a node applies nothing and returns false.
bool apply_vx(const char* name, const char* text, u64 length);
// Applies a node's members under a key prefix (null at the root), recursing
// into nested nodes.
void load_vx_node(const char* prefix, const VXNode& node);

enum class FileResult {
  applied,   // the file was read and its text applied
  missing,   // there is no such file (logged at info)
  empty,     // the file exists and is empty: nothing happens, nothing is logged
  failed,    // the file could not be read or its text was rejected (logged)
};
// Applies a settings file such as `settings.vx`: when it exists and holds
// text, logs "vexa / runtime / settings / loading `settings.vx`...", then
// applies it; when it does not exist, logs where it was looked for (a relative
// path is shown joined to the working folder).
FileResult apply_vx_file(const char* path);

// Start-up: the parcel's settings item (null when the header names none or no
// item matches), then the settings file, then the line
// "vexa / runtime / entry / parcel init took {}ms" with the milliseconds since
// `start_ns` (a reading of clock_ns taken when the entry parcel was read), then
// the log level from `engine.runtime.log`.
struct Startup {
  u64 item_id = 0;
  const void* item = nullptr;
  u64 item_length = 0;
  const char* settings_path = "settings.vx";
  u64 start_ns = 0;
};
void apply_startup(const Startup& startup);
// A steady clock in nanoseconds.
u64 clock_ns();

}  // namespace vexa::settings

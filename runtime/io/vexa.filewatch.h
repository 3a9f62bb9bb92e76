#pragma once
// File watching for live reloading during development.
//
// A watch is put on a folder and on each of its sub-folders (the engine's own
// `.vexa`, `_vexa.deploy`, `.vexa.deploy` folders and `.git` are left out).
// Notifications arrive on the main thread inside the per-frame poll of the
// runtime's I/O loop; noise (the log file, the engine's own temporary files
// of whole-file writes) and repeats are dropped and every changed file (one
// written in place, or one that took its name by a rename) is emitted as the
// engine event `engine.runtime.asset.change` with the string arguments path,
// root, name and event and the bool arguments renamed, changed, created and
// removed.
//
// Repeats: a change list remembers {path, kind} of every notification handled
// since it was last emptied; the end-of-frame ageing empties it at the end of
// the first frame in which nothing was added, so a path is reported at most
// once per kind while changes keep arriving.
//
// Main thread only.

#include <cstdint>

struct uv_fs_event_s;

namespace vexa::io {

enum ChangeKind : uint8_t {
  kChangeRemoved = 1,  // "removed": only the rename flag, the path is gone
  kChangeCreated = 2,  // "created": only the rename flag, the path is a folder
  kChangeChanged = 3,  // "changed": the change flag, or only the rename flag and the path is a file
  kChangeRenamed = 4,  // "renamed": anything else
};

// The kind's text ("removed", "created", "changed", "renamed"; "" otherwise).
const char* change_kind_text(uint8_t kind);

// One watched folder.
struct FileWatch {
  char* path;              // normalized, process heap
  int32_t length;          // bytes of `path`
  uv_fs_event_s* handle;   // process heap
};

// One handled notification, remembered to drop repeats.
struct FileChange {
  char path[4096];  // NUL-terminated, the last byte always 0
  uint8_t kind;
};

// The event emitted for each changed file.
constexpr const char* kAssetChangeEvent = "engine.runtime.asset.change";

// Creates the watch list and the change list (once the I/O loop exists) /
// stops every watch and frees both lists.
void filewatch_init();
void filewatch_destroy();

// Watches one folder (not its sub-folders) unless it is already watched.
void filewatch_add(const char* path);
// Stops the watch of one folder.
void filewatch_remove(const char* path);
// Watches the folder and every sub-folder that is not ignored.
void filewatch_add_recursive(const char* folder);
// Stops the watches of the folder and of every folder below it (a path that
// only begins with the same letters, like `/gamedata` for `/game`, stays).
void filewatch_remove_recursive(const char* folder);

// The I/O loop's callback of every watch.
void filewatch_on_event(uv_fs_event_s* handle, const char* filename, int events, int status);

// End-of-frame ageing of the change list (runs after the frame's queued events
// are delivered).
void filewatch_age_changes();

// Inspection: number of watches, whether a folder is watched, number of
// remembered changes.
uint32_t filewatch_count();
bool filewatch_watching(const char* path);
uint32_t filewatch_change_count();

}  // namespace vexa::io

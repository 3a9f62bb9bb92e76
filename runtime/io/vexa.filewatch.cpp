#include "io/vexa.filewatch.h"

#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tasks.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace vexa::io {

namespace {

constexpr int kRename = UV_RENAME;  // 1
constexpr int kChange = UV_CHANGE;  // 2

// The engine's own folders and the repository folder: never watched.
constexpr const char* kIgnoredFolders[] = {".git", ".vexa", ".vexa.deploy", "_vexa.deploy"};

vx::Array<FileWatch>* g_watches = nullptr;
vx::Array<FileChange>* g_changes = nullptr;
int g_frames = 0;

// A normalized copy without a trailing '/' (the root "/" stays).
char* clean_path(const char* path) {
  if (!path) return nullptr;
  char* p = vexa::strings::normalize_path(path);
  if (!p) return nullptr;
  size_t n = std::strlen(p);
  while (n > 1 && p[n - 1] == '/') p[--n] = 0;
  return p;
}

// Paths are compared byte for byte: on a case-sensitive file system `Game` and
// `game` are two folders, and folding case would drop one of their watches or
// take a change of one file for a repeat of another's.
int find_watch(const char* path) {
  if (!g_watches) return -1;
  for (uint32_t i = 0; i < g_watches->size; ++i) {
    if (std::strcmp((*g_watches)[i].path, path) == 0) return int(i);
  }
  return -1;
}

// Stops and releases one entry and moves the last entry into its place.
void release_watch(uint32_t index) {
  FileWatch& w = (*g_watches)[index];
  vexa::log::debug("vexa / io / filewatch / removed filewatch on `{}`\n", w.path);
  std::free(w.path);
  uv_fs_event_stop(w.handle);
  uv_close(reinterpret_cast<uv_handle_t*>(w.handle), [](uv_handle_t* h) { std::free(h); });
  const uint32_t last = g_watches->size - 1;
  if (index != last) (*g_watches)[index] = (*g_watches)[last];
  vx::array::pop_back(*g_watches);
}

// True when `path` is `folder` itself or lies below it.
bool is_at_or_below(const char* path, const char* folder, size_t folder_length) {
  if (std::strncmp(path, folder, folder_length) != 0) return false;
  if (path[folder_length] == 0) return true;
  if (folder_length > 0 && folder[folder_length - 1] == '/') return true;  // folder "/"
  return path[folder_length] == '/';
}

// A folder that appears inside a watched tree is watched too, unless it is
// one of the ignored folders, lies inside one, or is a dot-folder (the tree
// walk leaves those out as well).
bool folder_is_ignored(const char* full) {
  const char* name = std::strrchr(full, '/');
  name = name ? name + 1 : full;
  if (name[0] == '.') return true;
  for (const char* ignored : kIgnoredFolders) {
    char segment[64];
    std::snprintf(segment, sizeof segment, "/%s/", ignored);
    if (std::strstr(full, segment)) return true;
  }
  return false;
}

// Attribute changes, removal and moves of a watched folder itself reach its
// own watch with the folder's last name as the file name, which would read as
// a file of that name inside it. Such a notification names nothing that exists
// below the folder, and either is a change flag or comes after the folder is
// gone; it is taken as being about the folder.
bool names_watched_folder(const char* watched, const char* name, const char* full, int events) {
  if (!name[0]) return false;
  const char* last = std::strrchr(watched, '/');
  last = last ? last + 1 : watched;
  if (std::strcmp(last, name) != 0) return false;
  if (vexa::io::exists(full)) return false;
  return (events & kChange) != 0 || !vexa::io::exists(watched);
}

void emit_change(const char* full, const char* root, const char* name, uint8_t kind, int events) {
  vx::TempAllocator<1024> temp;
  vexa::runtime::Args args(temp);
  args.set_string(vexa::id32("path"), full);
  args.set_string(vexa::id32("root"), root);
  args.set_string(vexa::id32("name"), name);
  args.set_string(vexa::id32("event"), change_kind_text(kind));
  args.set_bool(vexa::id32("renamed"), (events & kRename) != 0);
  args.set_bool(vexa::id32("changed"), true);
  args.set_bool(vexa::id32("created"), kind == kChangeCreated);
  args.set_bool(vexa::id32("removed"), kind == kChangeRemoved);
  vexa::runtime::emit(vexa::id32(kAssetChangeEvent), args);
  args.destroy();
}

}  // namespace

const char* change_kind_text(uint8_t kind) {
  switch (kind) {
    case kChangeRemoved: return "removed";
    case kChangeCreated: return "created";
    case kChangeChanged: return "changed";
    case kChangeRenamed: return "renamed";
    default: return "";
  }
}

void filewatch_init() {
  if (g_watches) return;
  vx::Allocator& a = vx::memory::default_allocator();
  g_watches = static_cast<vx::Array<FileWatch>*>(
      a.allocate(sizeof(vx::Array<FileWatch>), alignof(vx::Array<FileWatch>), __FILE__, "init_filewatch", __LINE__));
  new (g_watches) vx::Array<FileWatch>(a);
  g_changes = static_cast<vx::Array<FileChange>*>(a.allocate(
      sizeof(vx::Array<FileChange>), alignof(vx::Array<FileChange>), __FILE__, "init_filewatch", __LINE__));
  new (g_changes) vx::Array<FileChange>(a);
  g_frames = 0;
}

void filewatch_destroy() {
  if (!g_watches) return;
  while (g_watches->size > 0) release_watch(g_watches->size - 1);
  vx::Allocator& a = vx::memory::default_allocator();
  g_watches->~Array();
  a.deallocate(g_watches);
  g_changes->~Array();
  a.deallocate(g_changes);
  g_watches = nullptr;
  g_changes = nullptr;
  g_frames = 0;
  // Let the closed handles run their close callbacks (which free them).
  vexa::runtime::poll_uv();
}

void filewatch_add(const char* path) {
  if (!path || !g_watches) return;
  uv_loop_t* loop = vexa::runtime::uv_loop();
  if (!loop) return;
  char* normalized = clean_path(path);
  if (!normalized) return;
  if (find_watch(normalized) >= 0) {
    vexa::log::debug("vexa / io / filewatch / filewatch on `{}` already present, skipping!\n", path);
    std::free(normalized);
    return;
  }
  auto* handle = static_cast<uv_fs_event_t*>(std::calloc(1, sizeof(uv_fs_event_t)));
  if (!handle) {
    std::free(normalized);
    return;
  }
  uv_fs_event_init(loop, handle);
  int r = uv_fs_event_start(handle, filewatch_on_event, normalized, 0);
  if (r != 0) {
    // Kept in the list (it never reports) so that add/remove stay balanced.
    vexa::log::warn("vexa / io / filewatch / could not watch `{}`: {}\n", normalized, uv_strerror(r));
  } else {
    vexa::log::debug("vexa / io / filewatch / added filewatch on `{}`\n", normalized);
  }
  FileWatch w{normalized, int32_t(std::strlen(normalized)), handle};
  vx::array::push_back(*g_watches, w);
}

void filewatch_remove(const char* path) {
  if (!path || !g_watches) return;
  vexa::log::debug("vexa / io / filewatch / remove filewatch attempt on `{}`\n", path);
  char* normalized = clean_path(path);
  if (!normalized) return;
  for (uint32_t i = 0; i < g_watches->size; ++i) {
    vexa::log::debug("vexa / io / filewatch / check remove filewatch on `{}`\n", (*g_watches)[i].path);
    if (std::strcmp((*g_watches)[i].path, normalized) == 0) {
      release_watch(i);
      break;
    }
  }
  std::free(normalized);
}

void filewatch_add_recursive(const char* folder) {
  if (!folder || !g_watches) return;
  vexa::log::info("vexa / io / filewatch / adding ... `{}`\n", folder);
  filewatch_add(folder);

  char* root = clean_path(folder);
  if (!root) return;
  char patterns[4][4200];
  const char* order[] = {".git", ".vexa", ".vexa.deploy", "_vexa.deploy"};
  for (int i = 0; i < 4; ++i) std::snprintf(patterns[i], sizeof patterns[i], "%s/%s/*", root, order[i]);

  vx::Array<DirEntry> entries(vx::memory::default_allocator());
  list_directory(root, true, entries);
  for (uint32_t i = 0; i < entries.size; ++i) {
    const DirEntry& e = entries[i];
    if (e.name[0] == '.') continue;
    bool ignored = false;
    for (int k = 0; k < 4 && !ignored; ++k) ignored = vexa::strings::wildcard_match(patterns[k], e.path);
    if (ignored) continue;
    vexa::log::trace("vexa / io / filewatch / potential - `{}`\n", e.path);
    if (e.is_directory) {
      vexa::log::trace("vexa / io / filewatch /   added potential - `{}`\n", e.path);
      filewatch_add(e.path);
    }
  }
  std::free(root);
  vexa::log::info("vexa / io / filewatch / added `{}` paths\n", g_watches->size);
}

void filewatch_remove_recursive(const char* folder) {
  if (!folder || !g_watches) return;
  vexa::log::info("vexa / io / filewatch / removing ... `{}`\n", folder);
  char* root = clean_path(folder);
  if (!root) return;
  const size_t length = std::strlen(root);
  uint32_t removed = 0;
  uint32_t i = 0;
  while (i < g_watches->size) {
    if (is_at_or_below((*g_watches)[i].path, root, length)) {
      release_watch(i);  // the last entry moved here: look at index i again
      ++removed;
    } else {
      ++i;
    }
  }
  std::free(root);
  vexa::log::info("vexa / io / filewatch / removed `{}` paths, now at `{}`\n", removed, g_watches->size);
}

void filewatch_on_event(uv_fs_event_s* handle, const char* filename, int events, int status) {
  if (!g_changes) return;
  if (status < 0) {
    vexa::log::warn("vexa / io / filewatch / watch error: {}\n", uv_strerror(status));
    return;
  }
  char watched[4096];
  size_t size = sizeof watched - 1;
  if (uv_fs_event_getpath(handle, watched, &size) != 0) return;
  watched[size] = 0;
  const char* name = filename ? filename : "";

  // The runtime's own log file changes every frame.
  if (std::strncmp(name, ".log.tx", 7) == 0) return;
  // The engine's own temporary files: a file written whole is written to one
  // of them, which then takes the file's name by a rename (reported below as
  // a change of that file).
  if (vexa::io::is_write_temp_name(name)) return;

  char* full = name[0] ? vexa::strings::path_join(watched, name) : vexa::strings::duplicate(watched);
  char* normalized = clean_path(full);
  std::free(full);
  if (!normalized) return;
  if (names_watched_folder(watched, name, normalized, events)) {
    std::free(normalized);
    normalized = clean_path(watched);
    if (!normalized) return;
  }
  const bool exists = vexa::io::exists(normalized);
  const bool directory = exists && vexa::io::is_directory(normalized);

  uint8_t kind;
  if ((events & kRename) && !(events & kChange)) {
    kind = exists ? kChangeCreated : kChangeRemoved;
  } else if (events & kChange) {
    kind = kChangeChanged;
  } else {
    kind = kChangeRenamed;
  }
  // A file that appears under this name, made there or moved there by a
  // rename (how most editors and the engine's own writes save a file whole),
  // is a changed file. Folders stay created: they are watched, not reported.
  if (kind == kChangeCreated && !directory) kind = kChangeChanged;
  vexa::log::trace("vexa / io / filewatch / path `{}` - event `{}`\n", normalized, change_kind_text(kind));

  for (uint32_t i = 0; i < g_changes->size; ++i) {
    const FileChange& c = (*g_changes)[i];
    const bool same_path = std::strcmp(c.path, normalized) == 0;
    const bool same_kind = c.kind == kind;
    vexa::log::trace(
        "vexa / io / filewatch / check path `{}` - event `{}` - (`{}`) same path? `{}` same type? `{}` against `{}` - "
        "`{}`\n",
        normalized, change_kind_text(kind), kind, same_path, same_kind, c.path, c.kind);
    if (same_path && same_kind) {
      std::free(normalized);
      return;
    }
  }

  FileChange change;
  std::memset(&change, 0, sizeof change);
  std::strncpy(change.path, normalized, sizeof change.path - 1);
  change.kind = kind;
  vx::array::push_back(*g_changes, change);

  if (kind == kChangeChanged && !directory) emit_change(normalized, watched, name, kind, events);

  if (directory && kind == kChangeCreated) {
    if (!folder_is_ignored(normalized)) filewatch_add(normalized);
  } else if (kind == kChangeRemoved) {
    if (find_watch(normalized) >= 0) filewatch_remove(normalized);
  }
  g_frames = 0;
  std::free(normalized);
}

void filewatch_age_changes() {
  if (!g_changes) return;
  const int before = g_frames;
  ++g_frames;
  if (before > 0) {
    vx::array::clear(*g_changes);
    g_frames = 0;
  }
}

uint32_t filewatch_count() { return g_watches ? g_watches->size : 0; }

bool filewatch_watching(const char* path) {
  char* normalized = clean_path(path);
  if (!normalized) return false;
  bool found = find_watch(normalized) >= 0;
  std::free(normalized);
  return found;
}

uint32_t filewatch_change_count() { return g_changes ? g_changes->size : 0; }

}  // namespace vexa::io

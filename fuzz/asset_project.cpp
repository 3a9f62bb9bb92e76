// Fuzz target: the readers of a project's development files. The first byte
// picks the file; the rest is its content: a meta file (read, then read or
// created for its item, which may keep a backup and write a new one), a times
// file loaded into a database, or the project asset list loaded and
// reconciled against a small scanned project. No reader may crash, a meta
// result must be whole (a valid UUID with at most 64 tags), and a meta file
// that could not be read as text must never be replaced without its backup.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "assets/vexa.assets.db.h"
#include "assets/vexa.assets.h"
#include "assets/vexa.assets.project.h"
#include "io/vexa.random.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace {

namespace fs = std::filesystem;

// The target's own folder, made once and removed when the process ends.
struct Folder {
  std::string path;
  Folder() {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/vexa-fuzz-project-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const std::string& folder() {
  static Folder f;
  return f.path;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void fuzz_one(uint8_t which, const uint8_t* data, size_t size) {
  namespace va = vexa::assets;
  const std::string root = folder() + "/project";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  switch (which % 3) {
    case 0: {
      write(root + "/x.png", data, 0);
      const std::string meta = root + "/x.png.meta.vx";
      write(meta, data, size);
      va::MetaState state = va::MetaState::ok;
      const va::DBMeta read = va::read_meta(meta.c_str(), &state);
      if (read.tag_count < 0 || read.tag_count > va::kMaxAssetTags) std::abort();
      if (state != va::MetaState::ok && (read.uuid.first != 0 || read.tag_count != 0)) std::abort();
      const va::DBMeta made = va::read_or_create_meta(false, (root + "/x.png").c_str(), &state);
      if (made.uuid.first == 0 || made.uuid.second == 0) std::abort();
      const bool replaced = state == va::MetaState::broken || state == va::MetaState::invalid;
      if (replaced && !fs::exists(meta + ".bak")) std::abort();
      break;
    }
    case 1: {
      const std::string times = folder() + "/times.vx";
      write(times, data, size);
      const uint32_t db = va::db_init();
      va::db_load_times(*va::db_get(db), times.c_str(), 0);
      break;
    }
    default: {
      const std::string list = folder() + "/assets.vx";
      write(list, data, size);
      write(root + "/a.png", data, 0);
      write(root + "/b.wren", data, size < 64 ? size : 64);
      const uint32_t db = va::db_init();
      va::db_add_root(db, root.c_str(), "", (folder() + "/no-times.vx").c_str());
      vx::array::clear(va::db_get(db)->memory);
      va::db_load_asset_memory(list.c_str(), va::db_get(db)->memory);
      va::db_reconcile_memory(db);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::runtime::set_log_level("off");
    folder();
    ready = true;
  }
  if (size == 0) return 0;
  vexa::names::init();
  vexa::random::init();
  vexa::assets::init();
  fuzz_one(data[0], data + 1, size - 1);
  vexa::assets::unload_all();
  vexa::random::destroy();
  vexa::names::destroy();
  return 0;
}

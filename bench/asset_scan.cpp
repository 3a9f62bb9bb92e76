// Scanning a project root of 10,000 files (100 folders of 100 files) into a
// fresh asset database, measured two ways on the same folder in one run:
//   - first scan: no meta files yet, so every file and folder gets a new UUID
//     and its meta file is written;
//   - rescan: nothing changed, every meta file is read back.
// The rescan should cost a small fraction of the first scan; report
// rescan / first scan.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

// The project: made once, removed when the program ends.
struct Project {
  std::string base;
  std::string root;
  std::string times;
  Project() {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexa-bench-scan-XXXXXX";
    if (!mkdtemp(t.data())) return;
    base = t;
    root = base + "/project";
    times = base + "/times.vx";
    for (int f = 0; f < kFolders; ++f) {
      const std::string folder = root + "/folder" + std::to_string(f);
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i)
        std::ofstream(folder + "/asset" + std::to_string(i) + (i % 2 ? ".png" : ".level.vx")) << "x";
    }
    vx::memory::init(64u << 20);
    vexa::names::init();
    vexa::random::init();
    vexa::log::set_level(vexa::log::Level::warn);
  }
  ~Project() {
    vexa::assets::unload_all();
    vexa::random::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }
  void remove_metas() const {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string p = e.path().string();
      if (p.size() > 8 && p.compare(p.size() - 8, 8, ".meta.vx") == 0) fs::remove(e.path());
    }
  }
};

Project& project() {
  static Project p;
  return p;
}

uint32_t scan_fresh(const Project& p) {
  vexa::assets::unload_all();
  vexa::assets::init();
  const uint32_t db = vexa::assets::db_init();
  return vexa::assets::db_add_root(db, p.root.c_str(), "", p.times.c_str());
}

void BM_ScanFirst(benchmark::State& state) {
  Project& p = project();
  uint32_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.remove_metas();
    state.ResumeTiming();
    found = scan_fresh(p);
  }
  if (found != kFolders * (kFilesPerFolder + 1)) state.SkipWithError("the scan missed records");
  state.counters["records"] = found;
}
BENCHMARK(BM_ScanFirst)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Rescan(benchmark::State& state) {
  Project& p = project();
  scan_fresh(p);  // the meta files exist from here on
  uint32_t found = 0;
  for (auto _ : state) found = scan_fresh(p);
  if (found != kFolders * (kFilesPerFolder + 1)) state.SkipWithError("the scan missed records");
  state.counters["records"] = found;
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

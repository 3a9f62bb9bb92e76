// Packing layered scene and prototype texts (what vexa-pack does for a
// `*.scene.vx` or `*.prototype.vx` item: read the text, write the layered
// layout), on generated texts:
//   Pack/Scene/N        a scene of N entities, each with a name, a layer (one
//                       of eight) and a transform
//   Pack/Overrides/N    a prototype whose one instance has N overrides, each
//                       a transform of an entity of the instanced prototype
// The time should grow with N, not N squared: twice the entities, about
// twice the time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "tools/pack/layered_files.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace {

void start_pack_services() {
  static const bool started = [] {
    vx::memory::init(16u << 20);
    vexa::names::init();
    return true;
  }();
  (void)started;
}

std::string pack_uuid(unsigned group, unsigned i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012u", group, i);
  return text;
}

std::string scene_text(unsigned n) {
  std::string t = "text = \"generated\"\nlayers = [\"l0\" \"l1\" \"l2\" \"l3\" \"l4\" \"l5\" \"l6\" \"l7\"]\n"
                  "entities = [\n";
  for (unsigned i = 0; i < n; ++i)
    t += "  { name = \"e" + std::to_string(i) + "\" uuid = \"" + pack_uuid(0xaaaaaaaa, i) + "\" layer = \"l" +
         std::to_string(i % 8) + "\"\n    modifiers = { transform = { pos = [" + std::to_string(i) + " 1 2] } } }\n";
  return t + "]\n";
}

std::string overrides_text(unsigned n) {
  std::string t = "entities = [\n  { name = \"root\" uuid = \"" + pack_uuid(0xaaaaaaaa, 0) +
                  "\" prototype = \"crate\"\n    overrides = [\n";
  for (unsigned i = 0; i < n; ++i)
    t += "      { uuid = \"" + pack_uuid(0xcccccccc, i) + "\" modifiers = { transform = { pos = [" +
         std::to_string(i) + " 0 0] } } }\n";
  return t + "    ] }\n]\n";
}

void pack_text(benchmark::State& state, bool prototype, std::string (*make)(unsigned)) {
  start_pack_services();
  static std::map<std::pair<bool, long>, std::string> texts;
  std::string& text = texts[{prototype, state.range(0)}];
  if (text.empty()) text = make((unsigned)state.range(0));
  for (auto _ : state) {
    vexa::pack::LayeredFile file;
    std::string error;
    if (!vexa::pack::layered_from_vx("bench.vx", text, prototype, file, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const vexa::pack::Bytes bytes = vexa::pack::write_layered_file(file);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

void BM_Pack_Scene(benchmark::State& state) { pack_text(state, false, scene_text); }
void BM_Pack_Overrides(benchmark::State& state) { pack_text(state, true, overrides_text); }

}  // namespace

BENCHMARK(BM_Pack_Scene)->Unit(benchmark::kMillisecond)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000);
BENCHMARK(BM_Pack_Overrides)->Unit(benchmark::kMillisecond)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000);

// Throughput of the `vx` reader (MB/s of text turned into a tree) on a
// generated document of several MB, beside jsoncpp parsing the same data
// written as JSON. Needs jsoncpp (Debian libjsoncpp-dev) linked into this
// program.

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>

#include "vx.h"
#include "vx/memory.h"

namespace {

// The same records in both formats: an id, a name, a flag, a position node
// and a list of tags.
struct Texts {
  std::string vx;
  std::string json;
};

const Texts& texts() {
  static const Texts t = [] {
    Texts r;
    r.vx = "records = [\n";
    r.json = "{\"records\": [\n";
    char line[512];
    for (int i = 0; i < 40000; ++i) {
      const double x = i * 0.25, y = -i * 1.5, z = i / 7.0;
      std::snprintf(line, sizeof line,
                    "  { id = %d name = \"record number %d\" visible = %s position = { x = %.6f y = %.6f z = %.6f } "
                    "tags = [\"alpha\", \"beta\", %d] }\n",
                    i, i, i % 2 ? "true" : "false", x, y, z, i % 13);
      r.vx += line;
      std::snprintf(line, sizeof line,
                    "  %s{\"id\": %d, \"name\": \"record number %d\", \"visible\": %s, \"position\": {\"x\": %.6f, "
                    "\"y\": %.6f, \"z\": %.6f}, \"tags\": [\"alpha\", \"beta\", %d]}\n",
                    i ? "," : "", i, i, i % 2 ? "true" : "false", x, y, z, i % 13);
      r.json += line;
    }
    r.vx += "]\n";
    r.json += "]}\n";
    return r;
  }();
  return t;
}

// Both parsers are measured on warm memory: the C heap keeps what it gets
// instead of returning it to the system after every iteration, so the time
// is the parsers' own and not the kernel zeroing fresh pages (a first parse
// of a document this size spends about half its time on that).
const bool kWarmHeap = [] {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

void ensure_memory() {
  if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
}

void BM_vx_reader(benchmark::State& state) {
  ensure_memory();
  const std::string& text = texts().vx;
  for (auto _ : state) {
    vexa::VXDocument doc = vexa::vx_parse(0, text.data(), text.size());
    if (!doc.ok()) state.SkipWithError("the generated text did not parse");
    benchmark::DoNotOptimize(doc.root.size());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["MB"] = (double)text.size() / 1e6;
}
BENCHMARK(BM_vx_reader)->Unit(benchmark::kMillisecond);

void BM_jsoncpp_same_data(benchmark::State& state) {
  const std::string& text = texts().json;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state) {
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
      state.SkipWithError("jsoncpp did not parse the generated text");
    benchmark::DoNotOptimize(root.size());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["MB"] = (double)text.size() / 1e6;
}
BENCHMARK(BM_jsoncpp_same_data)->Unit(benchmark::kMillisecond);

}  // namespace

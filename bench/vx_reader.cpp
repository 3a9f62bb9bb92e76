// Throughput of the `vx` reader (MB/s of text turned into a tree) on a
// generated document of several MB, beside JSON parsers reading the same
// records written as JSON: the reader itself on those JSON bytes, rapidjson
// (Document::Parse), simdjson (DOM) and jsoncpp. Needs jsoncpp (Debian
// libjsoncpp-dev), rapidjson (rapidjson-dev, headers only) and, when CMake
// finds it, simdjson (libsimdjson-dev). BM_vx_reader_commented_utf8 reads a
// text of the same size with a comment above every record and keys and
// strings in several scripts.
//
// Besides the Google Benchmark runs, two modes serve a first parse in a fresh
// process, where the heap is cold:
//   bench_vx_reader --write=FILE          writes the JSON text to FILE
//   bench_vx_reader --cold=PARSER FILE    reads FILE, parses it once and prints
//                                         the parse time, the resident memory
//                                         it added and the peak resident memory
// PARSER is vx, rapidjson, simdjson or jsoncpp; run two of them side by side
// under a process timer to compare whole processes.

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <sys/resource.h>

#if defined(VEXA_BENCH_SIMDJSON)
#include <simdjson.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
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

void ensure_memory() {
  if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
}

void set_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["MB"] = (double)text.size() / 1e6;
}

// The reader on `text`; the counter tree_x is the document's memory (tree,
// keys, string copies) over the text's size.
void read_vx(benchmark::State& state, const std::string& text) {
  ensure_memory();
  vx::Allocator& heap = vx::memory::default_allocator();
  double tree_x = 0;
  for (auto _ : state) {
    const u32 before = heap.total_allocated();
    vexa::VXDocument doc = vexa::vx_parse(0, text.data(), text.size());
    if (!doc.ok()) state.SkipWithError("the generated text did not parse");
    tree_x = (double)(heap.total_allocated() - before) / (double)text.size();
    benchmark::DoNotOptimize(doc.root.size());
  }
  set_bytes(state, text);
  state.counters["tree_x"] = tree_x;
}

void BM_vx_reader(benchmark::State& state) { read_vx(state, texts().vx); }
BENCHMARK(BM_vx_reader)->Unit(benchmark::kMillisecond);

void BM_vx_reader_json_text(benchmark::State& state) { read_vx(state, texts().json); }
BENCHMARK(BM_vx_reader_json_text)->Unit(benchmark::kMillisecond);

// A hand-written settings or save text: a comment above every record, keys
// and strings in several scripts (accented Latin letters, CJK, emoji), so
// the reader steps over many characters of more than one byte.
const std::string& commented_utf8_text() {
  static const std::string t = [] {
    std::string r = "// r\xC3\xA9glages du jeu \xE2\x80\x94 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\n"
                    "records = [\n";
    char line[512];
    for (int i = 0; i < 40000; ++i) {
      std::snprintf(line, sizeof line,
                    "  // enregistrement n\xC2\xB0 %d \xE2\x80\x94 caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e\n"
                    "  { id = %d nom = \"\xC3\x89l\xC3\xA9ment num\xC3\xA9ro %d \xF0\x9F\x8E\xAE\" "
                    "\xE5\x90\x8D\xE5\x89\x8D = \"\xE5\xAD\x97\xE5\xB9\x95 %d\" "
                    "pr\xC3\xAAt = %s tags = [\"\xC3\xA9t\xC3\xA9\", \"hiver\"] }\n",
                    i, i, i, i, i % 2 ? "true" : "false");
      r += line;
    }
    r += "]\n";
    return r;
  }();
  return t;
}

void BM_vx_reader_commented_utf8(benchmark::State& state) { read_vx(state, commented_utf8_text()); }
BENCHMARK(BM_vx_reader_commented_utf8)->Unit(benchmark::kMillisecond);

void BM_rapidjson_same_data(benchmark::State& state) {
  const std::string& text = texts().json;
  double tree_x = 0;
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("rapidjson did not parse the generated text");
    tree_x = (double)doc.GetAllocator().Capacity() / (double)text.size();
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  set_bytes(state, text);
  state.counters["tree_x"] = tree_x;
}
BENCHMARK(BM_rapidjson_same_data)->Unit(benchmark::kMillisecond);

#if defined(VEXA_BENCH_SIMDJSON)
void BM_simdjson_same_data(benchmark::State& state) {
  const std::string& text = texts().json;
  // simdjson reads from a copy with room for its wide loads after the end.
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("simdjson did not parse the generated text");
    benchmark::DoNotOptimize(root);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_simdjson_same_data)->Unit(benchmark::kMillisecond);
#endif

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
  set_bytes(state, text);
}
BENCHMARK(BM_jsoncpp_same_data)->Unit(benchmark::kMillisecond);

// Resident memory of the process now, in bytes.
long resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4096;
}

int write_json(const char* path) {
  const std::string& text = texts().json;
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

// One parse in this fresh process of the text in `path`.
int cold_parse(const char* parser, const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  std::string text;
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  ensure_memory();
  u64 result = 0;
  bool ok = false;
  const long resident_before = resident_bytes();
  const auto start = std::chrono::steady_clock::now();
  long resident_after = 0;
  if (std::strcmp(parser, "vx") == 0) {
    vexa::VXDocument doc = vexa::vx_parse(0, text.data(), text.size());
    ok = doc.ok();
    result = doc.root.get("records").size();
    resident_after = resident_bytes();
  } else if (std::strcmp(parser, "rapidjson") == 0) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    ok = !doc.HasParseError();
    result = ok ? doc["records"].Size() : 0;
    resident_after = resident_bytes();
#if defined(VEXA_BENCH_SIMDJSON)
  } else if (std::strcmp(parser, "simdjson") == 0) {
    simdjson::dom::parser p;
    simdjson::dom::element root;
    ok = !p.parse(text.data(), text.size(), true).get(root);
    simdjson::dom::array records;
    if (ok && !root["records"].get(records)) result = records.size();
    resident_after = resident_bytes();
#endif
  } else if (std::strcmp(parser, "jsoncpp") == 0) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    ok = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    result = ok ? root["records"].size() : 0;
    resident_after = resident_bytes();
  } else {
    std::fprintf(stderr, "unknown parser %s (vx, rapidjson, simdjson, jsoncpp)\n", parser);
    return 2;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %s, %llu records, %.2f MB, first parse %.2f ms, resident +%.1f MB, peak resident %.1f MB\n",
              parser, ok ? "ok" : "FAILED", (unsigned long long)result, (double)text.size() / 1e6, ms,
              (double)(resident_after - resident_before) / 1e6, (double)usage.ru_maxrss / 1e3);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--write=", 8) == 0) return write_json(argv[1] + 8);
  if (argc >= 3 && std::strncmp(argv[1], "--cold=", 7) == 0) return cold_parse(argv[1] + 7, argv[2]);
  // The timed runs measure every parser on warm memory: the C heap keeps what
  // it gets instead of returning it to the system after every iteration, so
  // the time is the parsers' own and not the kernel zeroing fresh pages (the
  // cold modes above measure that case).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Compiling and reading a compiled block of 100,000 instances, every value
// modified (numbers, a vector, a string, an array edit per instance). Reading
// should run at 400 MB/s or more (the bytes/second counter).
//
// A fresh process that reads the block from a file once pays for every page
// the block's memory takes as well; these modes serve that process-level
// measure:
//   --write-file PATH  writes the compiled block to PATH
//   --read-file PATH [plain|huge|engine]
//                      reads PATH into memory (a malloc buffer, a huge-page
//                      mapping, or the engine's own whole-file read, which
//                      the game uses for its parcel) and reads it as a
//                      compiled block
//                      mapping) and reads it as a compiled block
//   --sum-file PATH [plain|huge|engine]
//                      reads PATH into memory the same way and sums its bytes:
//                      the plain C++ loop over the same file that the reader
//                      is held to
//   --cold PATH [RUNS] runs the two modes above in turn with each buffer, each
//                      in a fresh process, RUNS times each (9 unless given),
//                      and prints the medians and the ratios of the two
// The read and sum modes print the time from opening the file to the end of
// the work and the part after loading, each with its MB/s and the page faults
// taken meanwhile, the processor time of that part and the peak resident
// memory of the process; timing whole processes from outside adds the
// program's start (loading its shared libraries) to both sides.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/vexa.io.h"
#include "io/vexa.random.h"
#include "vexa.blocks.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/memory.h"
#include "vx/pages.h"

namespace {

constexpr int kInstances = 100000;

const char* const kSchema = R"(block = { fields = [
    { name = "speed" type = "number" default = 1 }
    { name = "pos" type = "float3" }
    { name = "level" type = "int32" }
    { name = "name" type = "string" }
    { name = "tags" type = "[int32]" count = 4 default = [1, 2] }
  ] })";

void init_services() {
  if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
  vexa::names::init();
  vexa::random::init();
  vexa::runtime::init_ticks();
  vexa::runtime::set_log_level("warn");
  vexa::blocks::init();
}

void define() {
  vexa::blocks::define_block(vexa::id32("bench.compiled"), kSchema, (int)std::char_traits<char>::length(kSchema));
}

struct Services {
  Services() {
    init_services();
    define();
    using namespace vexa::blocks;
    block = create(vexa::id32("bench.compiled"));
    const vexa::ID32 name = vexa::id32("a name of some length");
    for (int i = 0; i < kInstances; ++i) {
      const BlockInstance inst = add(block, 0);
      field_set_value(block, inst, 0, 0, i * 0.5);
      const f32 pos[3] = {(f32)i, 1, 2};
      field_set(block, inst, 1, 0, pos, 12);
      field_set_value(block, inst, 2, 0, (i32)i);
      field_set_value(block, inst, 3, 0, name);
      field_array_add(block, inst, 4);
      field_set_value(block, inst, 4, 2, (i32)i);
    }
    u64 size = 0;
    u8* compiled = compile_to_bytes(block, &size);
    bytes.assign(compiled, compiled + size);
    vx::memory::default_allocator().deallocate(compiled);
  }
  vexa::blocks::BlockStruct block = 0;
  std::vector<u8> bytes;
};

Services& services() {
  static Services s;
  return s;
}

void BM_CompileToBytes(benchmark::State& state) {
  Services& s = services();
  const vexa::blocks::BlockStructData* data = vexa::blocks::get_data(s.block);
  vx::Array<u8> out(vx::memory::default_allocator());
  for (auto _ : state) {
    out.size = 0;
    vexa::blocks::compile(data, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes.size());
}
BENCHMARK(BM_CompileToBytes)->Unit(benchmark::kMillisecond);

void BM_ReadCompiled(benchmark::State& state) {
  Services& s = services();
  for (auto _ : state) {
    vexa::ByteReader reader(s.bytes.data(), s.bytes.size());
    benchmark::DoNotOptimize(vexa::blocks::read_compiled(&reader));
    // Live blocks stay until shutdown: start over after each read, untimed,
    // so that every read finds the memory the one before gave back (how
    // much of it the process still holds then decided, from run to run,
    // whether a read paid for fresh pages). The fresh-process figure comes
    // from --read-file.
    state.PauseTiming();
    vexa::blocks::shutdown();
    vexa::blocks::init();
    define();
    s.block = 0;
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes.size());
}
BENCHMARK(BM_ReadCompiled)->Unit(benchmark::kMillisecond);

// The whole file in memory, read the same way by both process modes, in one
// buffer of the file's size filled by one read (a vector would zero it
// first). The buffer comes from malloc (`plain`) or from a huge-page mapping
// (`huge`), where filling it and walking it afterwards take one page fault
// and one translation per 2 MiB instead of per 4 KiB, or from the engine's
// whole-file read (`engine`: vexa::io::load_file).
enum Kind { kPlain, kHuge, kEngine };
const char* const kKinds[] = {"plain", "huge", "engine"};
struct FileBytes {
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (file.data)
      vexa::io::unload_file(file);
    else if (mapping.data)
      vx::pages::unmap(mapping);
    else
      std::free(data);
  }
  u8* data = nullptr;
  size_t size = 0;
  vx::pages::Mapping mapping;
  vexa::io::LoadedFile file;
};

bool load(const char* path, Kind kind, FileBytes& out) {
  if (kind == kEngine) {
    if (!vexa::io::load_file(path, out.file)) return false;
    out.data = (u8*)out.file.data;
    out.size = out.file.size;
    return out.size > 0;
  }
  const bool huge = kind == kHuge;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  bool ok = false;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      if (huge) {
        out.mapping = vx::pages::map_huge((u64)size);
        out.data = out.mapping.data;
      } else {
        out.data = (u8*)std::malloc((size_t)size);
      }
      out.size = (size_t)size;
      ok = out.data && std::fread(out.data, 1, out.size, file) == out.size;
    }
  }
  std::fclose(file);
  return ok;
}

// Time and page faults of one measured stretch of this process (opening the
// file to the end of the work), and of its part after the file was loaded,
// with the processor time of that part: on a busy machine the wall time also
// holds the waits for a processor.
struct Stretch {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  long faults_at_start = faults();
  Clock::time_point loaded{};
  long faults_at_loaded = 0;
  double cpu_at_loaded = 0;

  static rusage usage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
  }
  static long faults() {
    const rusage u = usage();
    return u.ru_minflt + u.ru_majflt;
  }
  static double cpu_ms() {
    const rusage u = usage();
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  }
  static double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  }
  void mark_loaded() {
    loaded = Clock::now();
    faults_at_loaded = faults();
    cpu_at_loaded = cpu_ms();
  }
  // One line: "MODE: N bytes, T ms, R MB/s, F page faults; work W ms, R MB/s,
  // F page faults, cpu C ms; peak P MiB".
  void print(const char* mode, size_t bytes) const {
    const Clock::time_point end = Clock::now();
    const long faults_at_end = faults();
    const double cpu = cpu_ms() - cpu_at_loaded;
    const double total = ms(start, end), work = ms(loaded, end);
    std::printf("%s: %zu bytes, %.2f ms, %.1f MB/s, %ld page faults; work %.2f ms, %.1f MB/s, %ld page faults, "
                "cpu %.2f ms; peak %.1f MiB\n",
                mode, bytes, total, (double)bytes / 1e3 / total, faults_at_end - faults_at_start, work,
                (double)bytes / 1e3 / work, faults_at_end - faults_at_loaded, cpu,
                (double)usage().ru_maxrss / 1024.0);
  }
};

int write_mode(const char* path) {
  Services& s = services();
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return 1;
  const bool ok = std::fwrite(s.bytes.data(), 1, s.bytes.size(), file) == s.bytes.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}

int read_mode(const char* path, Kind kind) {
  init_services();
  define();
  Stretch stretch;
  FileBytes bytes;
  if (!load(path, kind, bytes)) return 1;
  stretch.mark_loaded();
  vexa::ByteReader reader(bytes.data, bytes.size);
  const vexa::blocks::BlockStruct block = vexa::blocks::read_compiled(&reader);
  stretch.print("read", bytes.size);
  const int count = block ? vexa::blocks::instance_count(block) : -1;
  std::printf("%d instances\n", count);
  return count == kInstances ? 0 : 1;
}

int sum_mode(const char* path, Kind kind) {
  Stretch stretch;
  FileBytes bytes;
  if (!load(path, kind, bytes)) return 1;
  stretch.mark_loaded();
  u64 sum = 0;
  for (size_t i = 0; i < bytes.size; ++i) sum += bytes.data[i];
  stretch.print("sum", bytes.size);
  std::printf("sum %llu\n", (unsigned long long)sum);
  return 0;
}

// Figures of one fresh process: the whole stretch and its work after loading.
struct Fresh {
  double ms = 0, faults = 0, work_ms = 0, work_faults = 0, work_cpu_ms = 0, peak_mib = 0;
};

// Runs this program with `mode` and `path` in a fresh process and reads its
// line of results; false when it failed.
bool run_fresh(const char* mode, const char* path, const char* buffer_kind, Fresh& out) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return false;
  }
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    char* const args[] = {(char*)"bench_blocks_compiled", (char*)mode, (char*)path, (char*)buffer_kind, nullptr};
    execv("/proc/self/exe", args);
    _exit(127);
  }
  close(pipe_ends[1]);
  std::string output;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, (size_t)n);
  close(pipe_ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // The services may log a line before the results.
  const size_t at = output.find(std::strcmp(mode, "--read-file") == 0 ? "read: " : "sum: ");
  if (at == std::string::npos) return false;
  unsigned long long bytes = 0;
  double rate = 0, work_rate = 0;
  return std::sscanf(output.c_str() + output.find(':', at) + 1,
                     " %llu bytes, %lf ms, %lf MB/s, %lf page faults; work %lf ms, %lf MB/s, %lf page faults, "
                     "cpu %lf ms; peak %lf MiB",
                     &bytes, &out.ms, &rate, &out.faults, &out.work_ms, &work_rate, &out.work_faults,
                     &out.work_cpu_ms, &out.peak_mib) == 9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int cold_mode(const char* path, int runs) {
  FileBytes bytes;
  if (!load(path, kPlain, bytes)) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  // Each kind of buffer: the reader and the plain loop in turn.
  const char* const* kinds = kKinds;
  constexpr int kKindCount = 3;
  std::vector<Fresh> reads[kKindCount], sums[kKindCount];
  std::vector<double> ratios[kKindCount], work_ratios[kKindCount];
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < kKindCount; ++k) {
      Fresh r, s;
      if (!run_fresh("--read-file", path, kinds[k], r) || !run_fresh("--sum-file", path, kinds[k], s)) {
        std::fprintf(stderr, "a fresh process failed\n");
        return 1;
      }
      reads[k].push_back(r);
      sums[k].push_back(s);
      ratios[k].push_back(s.ms / r.ms);
      work_ratios[k].push_back(s.work_ms / r.work_ms);
    }
  }
  auto med = [](const std::vector<Fresh>& v, double Fresh::*figure) {
    std::vector<double> values;
    for (const Fresh& f : v) values.push_back(f.*figure);
    return median(values);
  };
  const double mb = (double)bytes.size / 1e6;
  std::printf("fresh processes, %d of each in turn, medians; %.2f MB\n", runs, mb);
  std::printf("%-30s %22s %43s %10s\n", "", "load and work", "work after loading", "peak");
  auto row = [&](const char* name, const char* kind, const std::vector<Fresh>& v) {
    const double ms = med(v, &Fresh::ms), work = med(v, &Fresh::work_ms);
    std::printf("%-20s %-9s %7.2f ms %6.1f MB/s %9.2f ms %6.1f MB/s %5.0f faults %7.2f cpu ms %6.1f MiB\n", name,
                kind, ms, mb * 1e3 / ms, work, mb * 1e3 / work, med(v, &Fresh::work_faults),
                med(v, &Fresh::work_cpu_ms), med(v, &Fresh::peak_mib));
  };
  for (int k = 0; k < kKindCount; ++k) {
    row("read compiled block", kinds[k], reads[k]);
    row("plain read and sum", kinds[k], sums[k]);
  }
  for (int k = 0; k < kKindCount; ++k)
    std::printf("%s buffer: reader speed / plain loop speed %.2f with loading, %.2f after loading (medians of the "
                "pairs)\n",
                kinds[k], median(ratios[k]), median(work_ratios[k]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-file") == 0) return write_mode(argv[2]);
  // The buffer kind: plain unless another kind follows the path.
  Kind kind = kPlain;
  if (argc == 4 && std::strcmp(argv[3], "huge") == 0) kind = kHuge;
  if (argc == 4 && std::strcmp(argv[3], "engine") == 0) kind = kEngine;
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--read-file") == 0) return read_mode(argv[2], kind);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--sum-file") == 0) return sum_mode(argv[2], kind);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--cold") == 0) {
    const int runs = argc == 4 ? std::atoi(argv[3]) : 9;
    return cold_mode(argv[2], runs >= 1 && runs <= 1000 ? runs : 9);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

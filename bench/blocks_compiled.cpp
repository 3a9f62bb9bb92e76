// Compiling and reading a compiled block of 100,000 instances, every value
// modified (numbers, a vector, a string, an array edit per instance). Reading
// should run at 400 MB/s or more (the bytes/second counter).
//
// A fresh process that reads the block from a file once pays for every page
// the block's memory takes as well; three modes serve that process-level
// measure, each timed as a whole process beside the others:
//   --write-file PATH  writes the compiled block to PATH
//   --read-file PATH   reads PATH into memory and reads it as a compiled block
//   --sum-file PATH    reads PATH into memory and sums its bytes: the plain
//                      C++ loop over the same file that the reader is held to
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/vexa.random.h"
#include "vexa.blocks.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/memory.h"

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

// The whole file in memory, read the same way by both process modes.
std::vector<u8> load(const char* path) {
  std::vector<u8> bytes;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return bytes;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      bytes.resize((size_t)size);
      if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    }
  }
  std::fclose(file);
  return bytes;
}

int write_mode(const char* path) {
  Services& s = services();
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return 1;
  const bool ok = std::fwrite(s.bytes.data(), 1, s.bytes.size(), file) == s.bytes.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}

int read_mode(const char* path) {
  init_services();
  define();
  const std::vector<u8> bytes = load(path);
  vexa::ByteReader reader(bytes.data(), bytes.size());
  const vexa::blocks::BlockStruct block = vexa::blocks::read_compiled(&reader);
  const int count = block ? vexa::blocks::instance_count(block) : -1;
  std::printf("%zu bytes, %d instances\n", bytes.size(), count);
  return count == kInstances ? 0 : 1;
}

int sum_mode(const char* path) {
  const std::vector<u8> bytes = load(path);
  u64 sum = 0;
  for (const u8 b : bytes) sum += b;
  std::printf("%zu bytes, sum %llu\n", bytes.size(), (unsigned long long)sum);
  return bytes.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-file") == 0) return write_mode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--read-file") == 0) return read_mode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--sum-file") == 0) return sum_mode(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Compiling and reading a compiled block of 100,000 instances, every value
// modified (numbers, a vector, a string, an array edit per instance). Reading
// should run at 200 MB/s or more (the bytes/second counter).
#include <benchmark/benchmark.h>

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

void define() {
  vexa::blocks::define_block(vexa::id32("bench.compiled"), kSchema, (int)std::char_traits<char>::length(kSchema));
}

struct Services {
  Services() {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::names::init();
    vexa::random::init();
    vexa::runtime::init_ticks();
    vexa::runtime::set_log_level("warn");
    vexa::blocks::init();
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
  int made = 0;
  for (auto _ : state) {
    vexa::ByteReader reader(s.bytes.data(), s.bytes.size());
    benchmark::DoNotOptimize(vexa::blocks::read_compiled(&reader));
    // Live blocks stay until shutdown: start over now and then, untimed.
    if (++made == 8) {
      state.PauseTiming();
      vexa::blocks::shutdown();
      vexa::blocks::init();
      define();
      s.block = 0;
      made = 0;
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes.size());
}
BENCHMARK(BM_ReadCompiled)->Unit(benchmark::kMillisecond);

}  // namespace

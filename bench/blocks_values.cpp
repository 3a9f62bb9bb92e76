// Block values across the script boundary, per field type family: reading a
// field into a script slot (field_get, then value_to_slot) and writing a
// script value into a field (value_from_slot), each beside its peer, the
// plain C++ read or write of the same field.
// Target: under 50 ns per scalar read or write.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "tests/support/script_services.h"
#include "script/vexa.script.blocks.h"
#include "script/vexa.script.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.unique.h"

namespace {

namespace vb = vexa::blocks;

const char* kSchema = R"(block = { fields = [
    { name = "number" type = "number" }
    { name = "int32" type = "int32" }
    { name = "boolean" type = "boolean" }
    { name = "string" type = "string" }
    { name = "float3" type = "float3" }
    { name = "u8vec4" type = "u8vec4" }
    { name = "uuid" type = "uuid" }
    { name = "link" type = "link" }
  ] })";
enum Field { kNumber, kInt32, kBoolean, kString, kFloat3, kU8vec4, kUuid, kLink };

// A script host and one block with one instance, for the length of one
// benchmark.
struct Stage {
  Stage() {
    vexa::test::start_script_services();
    vb::init();
    vexa::script::init();
    vm = vexa::script::get_vm();
    vb::define_block(vexa::id32("bench"), kSchema, (int)std::strlen(kSchema));
    block = vb::create(vexa::id32("bench"));
    instance = vb::add(block, 1);
    wrenEnsureSlots(vm, 3);
  }
  ~Stage() {
    vexa::script::shutdown();
    vb::shutdown();
    vexa::test::stop_script_services();
  }
  WrenVM* vm = nullptr;
  vb::BlockStruct block = 0;
  vb::BlockInstance instance = 0;
};

// Puts the script value written by the write benchmarks into slot 1.
void script_value(Stage& s, Field field) {
  switch (field) {
    case kNumber: wrenSetSlotDouble(s.vm, 1, 2.5); break;
    case kInt32: wrenSetSlotDouble(s.vm, 1, -7); break;
    case kBoolean: wrenSetSlotBool(s.vm, 1, true); break;
    case kString: wrenSetSlotString(s.vm, 1, "walking"); break;
    case kFloat3:
    case kU8vec4:
      wrenSetSlotNewList(s.vm, 1);
      for (int i = 0; i < (field == kFloat3 ? 3 : 4); ++i) {
        wrenSetSlotDouble(s.vm, 2, i + 1);
        wrenInsertInList(s.vm, 1, -1, 2);
      }
      break;
    case kUuid: wrenSetSlotString(s.vm, 1, "0123abcd-4567-89ab-cdef-0123456789ab"); break;
    case kLink:
      wrenSetSlotNewList(s.vm, 1);
      for (int i = 0; i < 2; ++i) {
        wrenSetSlotString(s.vm, 2, "0123abcd-4567-89ab-cdef-0123456789ab");
        wrenInsertInList(s.vm, 1, -1, 2);
      }
      break;
  }
}

void BM_ToSlot(benchmark::State& state) {
  Stage s;
  const Field field = (Field)state.range(0);
  script_value(s, field);
  vexa::script::blocks::value_from_slot(s.vm, 1, s.block, s.instance, field, 0);
  for (auto _ : state) {
    vexa::script::blocks::value_to_slot(s.vm, vb::field_get(s.block, s.instance, field), 0, 2);
    benchmark::ClobberMemory();
  }
}

void BM_FromSlot(benchmark::State& state) {
  Stage s;
  const Field field = (Field)state.range(0);
  script_value(s, field);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexa::script::blocks::value_from_slot(s.vm, 1, s.block, s.instance, field, 0));
  }
}

// Peers: the plain C++ read and write of the same field, through the block
// system's typed getters and setters.
void BM_PeerRead(benchmark::State& state) {
  Stage s;
  const Field field = (Field)state.range(0);
  for (auto _ : state) {
    switch (field) {
      case kNumber: benchmark::DoNotOptimize(vb::field_get_number(s.block, s.instance, field)); break;
      case kBoolean: benchmark::DoNotOptimize(vb::field_get_bool(s.block, s.instance, field)); break;
      case kString: benchmark::DoNotOptimize(vb::field_get_id32(s.block, s.instance, field)); break;
      case kFloat3: benchmark::DoNotOptimize(vb::field_get_vec3(s.block, s.instance, field)); break;
      case kLink: benchmark::DoNotOptimize(vb::field_get_link(s.block, s.instance, field)); break;
      default: benchmark::DoNotOptimize(vb::field_get(s.block, s.instance, field)); break;
    }
    benchmark::ClobberMemory();
  }
}

void BM_PeerWrite(benchmark::State& state) {
  Stage s;
  const Field field = (Field)state.range(0);
  const vexa::unique::UUID uuid = vexa::unique::uuid_from_string("0123abcd-4567-89ab-cdef-0123456789ab");
  const vexa::unique::UUID path[2] = {uuid, uuid};
  for (auto _ : state) {
    switch (field) {
      case kNumber: vb::field_set_value(s.block, s.instance, field, 0, 2.5); break;
      case kInt32: vb::field_set_value(s.block, s.instance, field, 0, (int32_t)-7); break;
      case kBoolean: vb::field_set_bool(s.block, s.instance, field, 0, true); break;
      case kString: vb::field_set_value(s.block, s.instance, field, 0, vexa::id32("walking", 7)); break;
      case kFloat3: vb::field_set_value(s.block, s.instance, field, 0, vb::Vec3{1, 2, 3}); break;
      case kU8vec4: {
        const uint8_t v[4] = {1, 2, 3, 4};
        vb::field_set_bytes4(s.block, s.instance, field, 0, v);
        break;
      }
      case kUuid: vb::field_set_bytes16(s.block, s.instance, field, 0, &uuid); break;
      case kLink: vb::field_set_value(s.block, s.instance, field, 0, vb::make_address(path, 2)); break;
    }
    benchmark::ClobberMemory();
  }
}

// Every link written makes an address record, which lives until the block
// system stops: the link runs are bounded so that the pool never fills.
void families(benchmark::internal::Benchmark* b) {
  b->ArgName("field");
  for (int f = kNumber; f < kLink; ++f) b->Arg(f);
}
void links(benchmark::internal::Benchmark* b) { b->ArgName("field")->Arg(kLink)->Iterations(200000); }

BENCHMARK(BM_ToSlot)->Apply(families);
BENCHMARK(BM_PeerRead)->Apply(families);
BENCHMARK(BM_FromSlot)->Apply(families);
BENCHMARK(BM_PeerWrite)->Apply(families);
BENCHMARK(BM_ToSlot)->Apply(links);
BENCHMARK(BM_PeerRead)->Apply(links);
BENCHMARK(BM_FromSlot)->Apply(links);
BENCHMARK(BM_PeerWrite)->Apply(links);

}  // namespace

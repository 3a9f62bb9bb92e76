// Cost of block field access on a block of 100,000 instances: a scalar field
// read should cost no more than a few nanoseconds; writes without listeners
// allocate nothing. Also reading the handles of nested blocks, adding and
// removing instances (with and without nested blocks), growing and clearing
// an array of nested blocks, the same many times within one frame, and the
// typed block store's adding and removing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "io/vexa.random.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/memory.h"

namespace {

constexpr int kInstances = 100000;

struct Services {
  Services() {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::names::init();
    vexa::random::init();
    vexa::runtime::init_ticks();
    vexa::block::init();
    vexa::blocks::init();
    const std::string text = R"(block = { fields = [
        { name = "speed" type = "number" default = 1 }
        { name = "pos" type = "float3" }
        { name = "alive" type = "boolean" default = true }
        { name = "tags" type = "[int32]" count = 4 default = [1, 2] }
      ] })";
    vexa::blocks::define_block(vexa::id32("bench.unit"), text.c_str(), (int)text.size());
    block = vexa::blocks::create(vexa::id32("bench.unit"));
    const std::string nested_text = R"(block = {
        types = [ { name = "stats" fields = [ { name = "hp" type = "int32" default = 10 } ] } ]
        fields = [
          { name = "speed" type = "number" default = 1 }
          { name = "stats" type = ".stats" }
          { name = "children" type = "[.stats]" count = 2 }
        ] })";
    vexa::blocks::define_block(vexa::id32("bench.holder"), nested_text.c_str(), (int)nested_text.size());
    holder = vexa::blocks::create(vexa::id32("bench.holder"));
    for (int i = 0; i < 1000; ++i) holder_instances.push_back(vexa::blocks::add(holder, 0));
    for (int i = 0; i < kInstances; ++i) instances.push_back(vexa::blocks::add(block, 0));

    store = vexa::block::create();
    const f64 speed = 1;
    vexa::block::block_add_field(store, vexa::hash32("speed"), vexa::blocks::BlockFieldType::number, &speed);
    for (int i = 0; i < kInstances; ++i) slots.push_back(vexa::block::add(store));
  }
  vexa::blocks::BlockStruct block = 0;
  // A block whose instances hold nested blocks: one `object` value and an
  // array of them.
  vexa::blocks::BlockStruct holder = 0;
  std::vector<vexa::blocks::BlockInstance> holder_instances;
  std::vector<vexa::blocks::BlockInstance> instances;
  u32 store = 0;
  std::vector<u32> slots;
};

Services& services() {
  static Services s;
  return s;
}

void BM_FieldGetNumber(benchmark::State& state) {
  Services& s = services();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexa::blocks::field_get_number(s.block, s.instances[i], 0));
    if (++i == s.instances.size()) i = 0;
  }
}
BENCHMARK(BM_FieldGetNumber);

void BM_FieldSetNumber(benchmark::State& state) {
  Services& s = services();
  size_t i = 0;
  f64 v = 0;
  for (auto _ : state) {
    vexa::blocks::field_set_scalar8(s.block, s.instances[i], 0, 0, v += 1);
    if (++i == s.instances.size()) i = 0;
  }
}
BENCHMARK(BM_FieldSetNumber);

void BM_FieldGetArrayElement(benchmark::State& state) {
  Services& s = services();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexa::blocks::field_get_element(s.block, s.instances[i], 3, 1));
    if (++i == s.instances.size()) i = 0;
  }
}
BENCHMARK(BM_FieldGetArrayElement);

// Reading the handle of each holder instance's nested block in turn, through
// the typed getter (0) and through field_get (1), the script's reader: each
// read marks the block as given out.
void BM_FieldGetNestedHandle(benchmark::State& state) {
  Services& s = services();
  const bool typed = state.range(0) == 0;
  size_t i = 0;
  for (auto _ : state) {
    if (typed)
      benchmark::DoNotOptimize(vexa::blocks::field_get_object(s.holder, s.holder_instances[i], 1));
    else
      benchmark::DoNotOptimize(vexa::blocks::field_get(s.holder, s.holder_instances[i], 1));
    if (++i == s.holder_instances.size()) i = 0;
  }
}
BENCHMARK(BM_FieldGetNestedHandle)->Arg(0)->Arg(1);

void BM_InstanceAddRemove(benchmark::State& state) {
  Services& s = services();
  for (auto _ : state) {
    const vexa::blocks::BlockInstance i = vexa::blocks::add(s.block, 0);
    vexa::blocks::remove(s.block, i);
  }
}
BENCHMARK(BM_InstanceAddRemove);

// The same with nested blocks: each instance gets its nested block and one
// array element, and removing it lets go of both, which the frame's end
// (run here each time) frees.
void BM_InstanceAddRemoveNested(benchmark::State& state) {
  Services& s = services();
  for (auto _ : state) {
    const vexa::blocks::BlockInstance i = vexa::blocks::add(s.holder, 0);
    vexa::blocks::field_array_add(s.holder, i, 2);
    vexa::blocks::remove(s.holder, i);
    vexa::blocks::free_unheld();
  }
}
BENCHMARK(BM_InstanceAddRemoveNested);

// An instance's array of nested blocks grown to 64 elements and cleared: each
// round makes 64 nested blocks and lets go of them, and the frame's end (run
// here each round) frees them. A fixed number of rounds, so that a build that
// keeps what it lets go of holds a bounded amount.
void BM_ArrayResizeClearNested(benchmark::State& state) {
  Services& s = services();
  const vexa::blocks::BlockInstance i = vexa::blocks::get_instance_at(s.holder, 0);
  for (auto _ : state) {
    vexa::blocks::field_array_resize(s.holder, i, 2, 64);
    vexa::blocks::field_array_clear(s.holder, i, 2);
    vexa::blocks::free_unheld();
  }
}
BENCHMARK(BM_ArrayResizeClearNested)->Iterations(1000);

// Churn within one frame, as a loader or an editor makes it: instances with
// nested blocks added and removed the given number of times with no frame
// end between them (the frame ends once, after them). One iteration, so that
// a whole-process run shows the memory the frame takes at its peak.
void BM_InstanceChurnOneFrame(benchmark::State& state) {
  Services& s = services();
  const i64 rounds = state.range(0);
  for (auto _ : state) {
    for (i64 k = 0; k < rounds; ++k) {
      const vexa::blocks::BlockInstance i = vexa::blocks::add(s.holder, 0);
      vexa::blocks::field_array_add(s.holder, i, 2);
      vexa::blocks::remove(s.holder, i);
    }
    vexa::blocks::free_unheld();
  }
  state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_InstanceChurnOneFrame)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// An inventory refilled within one frame: an array of nested blocks resized
// to 64 elements and cleared 5,000 times, the frame ending once after them.
void BM_InventoryRefillOneFrame(benchmark::State& state) {
  Services& s = services();
  const vexa::blocks::BlockInstance i = vexa::blocks::get_instance_at(s.holder, 1);
  for (auto _ : state) {
    for (int k = 0; k < 5000; ++k) {
      vexa::blocks::field_array_resize(s.holder, i, 2, 64);
      vexa::blocks::field_array_clear(s.holder, i, 2);
    }
    vexa::blocks::free_unheld();
  }
  state.SetItemsProcessed(state.iterations() * 5000 * 64);
}
BENCHMARK(BM_InventoryRefillOneFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StoreGetNumber(benchmark::State& state) {
  Services& s = services();
  const vexa::ID32 key = vexa::hash32("speed");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vexa::block::get_number(s.store, s.slots[i], key));
    if (++i == s.slots.size()) i = 0;
  }
}
BENCHMARK(BM_StoreGetNumber);

void BM_StoreAddDestroySlot(benchmark::State& state) {
  Services& s = services();
  for (auto _ : state) {
    const u32 slot = vexa::block::add(s.store);
    vexa::block::destroy_slot(s.store, slot);
  }
}
BENCHMARK(BM_StoreAddDestroySlot);

}  // namespace

// `vexa: noise` class Noise: noise generator states kept in a handle pool and
// addressed by plain numbers. The pool is made by the first create and lives
// for the process; handles carry a generation, so a destroyed state's handle
// stops being valid even when its slot is reused.
#include <cstring>
#include <vector>

#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"
#include "vexa.noise.h"
#include "vexa.number.h"

namespace vexa::script {

namespace {

// A handle is 32 bits wide: the slot index in the low 21 bits and the slot's generation in the 11
// above. Generation 3 in slot 5 gives (3 << 21) | 5 = 6291461, and masking with kIndexMask gives 5
// back.
constexpr uint32_t kIndexBits = 21;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

struct Slot {
  uint32_t generation = 0;
  bool live = false;
  uint32_t handle = 0;
  vexa::noise::NoiseState state;
};

struct Pool {
  // Set by the first create that passes its argument checks. Until then live() refuses every
  // handle and state_arg aborts with its own message.
  bool created = false;
  std::vector<Slot> slots{Slot{}};  // slot 0 is never used: handle 0 is none
  std::vector<uint32_t> free;
};
Pool g_pool;

// The index is tested against 0 and the slot count before the slot is read, so any 32-bit number
// may be passed. The generation test refuses the handle of a destroyed state whose slot now holds
// a newer one.
bool live(uint32_t handle) {
  const uint32_t index = handle & kIndexMask;
  return g_pool.created && index != 0 && index < g_pool.slots.size() && g_pool.slots[index].live &&
         g_pool.slots[index].generation == (handle >> kIndexBits);
}

// Returns the new handle, or 0 when no index is left. A freed slot is taken before the vector
// grows, and the last one freed goes first.
uint32_t add(const vexa::noise::NoiseState& state) {
  uint32_t index = 0;
  if (!g_pool.free.empty()) {
    index = g_pool.free.back();
    g_pool.free.pop_back();
  } else {
    // The size counts the unused slot 0, so the highest index handed out is 2097151, the largest
    // that fits in 21 bits.
    if (g_pool.slots.size() > kIndexMask) return 0;
    index = (uint32_t)g_pool.slots.size();
    // Growing can move the slots, so a pointer to a state must not be kept across an add.
    g_pool.slots.push_back(Slot{});
  }
  Slot& s = g_pool.slots[index];
  s.live = true;
  s.state = state;
  // The generation is the one remove left in the slot, which is what tells this handle from the
  // slot's earlier ones.
  s.handle = (s.generation << kIndexBits) | index;
  return s.handle;
}

// The handle must be live, which noise_destroy checks first. Removing one twice would put its
// index in the free list twice, and two later states would then share a slot.
void remove(uint32_t handle) {
  Slot& s = g_pool.slots[handle & kIndexMask];
  s.live = false;
  // The generation wraps within the bits above the index.
  s.generation = (s.generation + 1) & ((1u << (32 - kIndexBits)) - 1);
  g_pool.free.push_back(handle & kIndexMask);
}

// The state of the handle in slot 1, or null with the fiber aborted.
vexa::noise::NoiseState* state_arg(WrenVM* vm) {
  // This comes before the argument is read, so before the first create any argument gets this
  // message.
  if (!g_pool.created) {
    abort_fiber(vm, "invalid noise state, is this a valid handle from Noise.create?");
    return nullptr;
  }
  uint32_t h = 0;
  if (!handle_arg(vm, 1, "Noise handle", h)) return nullptr;
  if (!live(h)) {
    abort_fiber(vm, "invalid noise handle, is this a valid handle from Noise.create?");
    return nullptr;
  }
  // Points into the slot vector and holds only until the pool grows or is replaced; the callers
  // use it within one script call.
  return &g_pool.slots[h & kIndexMask].state;
}

void create(WrenVM* vm, bool with_seed) {
  int64_t type = 0, seed = 1337;
  if (!int_arg(vm, 1, INT32_MIN, INT32_MAX, "Noise.create type", type)) return;
  if (with_seed && !int_arg(vm, 2, INT32_MIN, INT32_MAX, "Noise.create seed", seed)) return;
  // Set only after the arguments have passed, so a refused create leaves the pool as it was.
  g_pool.created = true;
  vexa::noise::NoiseState state;
  state.noise_type = (int32_t)type;
  state.seed = (int32_t)seed;
  // A double holds any 32-bit handle exactly. The script gets 0 when the pool is full.
  wrenSetSlotDouble(vm, 0, (double)add(state));
}
void noise_create1(WrenVM* vm) { create(vm, false); }
void noise_create2(WrenVM* vm) { create(vm, true); }

// A handle read without aborting: 0 for anything that is not a valid number.
uint32_t quiet_handle(WrenVM* vm) {
  // The type is tested first because wrenGetSlotDouble may only be used on a number. The 0
  // returned for a bad value names slot 0, which live() refuses.
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return 0;
  int64_t h = 0;
  if (vexa::to_integer(wrenGetSlotDouble(vm, 1), 0, 0xFFFFFFFFll, h) != vexa::IntegerCheck::ok) return 0;
  return (uint32_t)h;
}

void noise_destroy(WrenVM* vm) {
  const uint32_t h = quiet_handle(vm);
  // A stale handle or a value of another type is ignored, so destroying a state twice does no
  // harm.
  if (live(h)) remove(h);
}
void noise_valid(WrenVM* vm) { wrenSetSlotBool(vm, 0, live(quiet_handle(vm))); }

// Coordinates start at slot 2, after the receiver and the handle. On false, out may be partly
// filled and must not be used.
bool coords(WrenVM* vm, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    double v = 0;
    if (!number_arg(vm, 2 + i, "Noise coordinate", v)) return false;
    out[i] = (float)v;
  }
  return true;
}

void noise_get2d(WrenVM* vm) {
  float c[2];
  vexa::noise::NoiseState* s = state_arg(vm);
  if (s && coords(vm, 2, c)) wrenSetSlotDouble(vm, 0, vexa::noise::get_2d(*s, c[0], c[1]));
}
void noise_get3d(WrenVM* vm) {
  float c[3];
  vexa::noise::NoiseState* s = state_arg(vm);
  if (s && coords(vm, 3, c)) wrenSetSlotDouble(vm, 0, vexa::noise::get_3d(*s, c[0], c[1], c[2]));
}

void result_list(WrenVM* vm, const float* v, int n) {
  // Slot 4 is scratch space for the elements. In the 3D warp it held the z argument, which coords
  // has already copied out.
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewList(vm, 0);
  for (int i = 0; i < n; ++i) {
    wrenSetSlotDouble(vm, 4, v[i]);
    // Index -1 appends, which keeps the coordinates in order.
    wrenInsertInList(vm, 0, -1, 4);
  }
}
void noise_warp2d(WrenVM* vm) {
  float c[2];
  vexa::noise::NoiseState* s = state_arg(vm);
  if (!s || !coords(vm, 2, c)) return;
  // The array c carries the script's point in and is also what goes back to the script as the
  // result.
  vexa::noise::domain_warp_2d(*s, c[0], c[1]);
  result_list(vm, c, 2);
}
void noise_warp3d(WrenVM* vm) {
  float c[3];
  vexa::noise::NoiseState* s = state_arg(vm);
  if (!s || !coords(vm, 3, c)) return;
  vexa::noise::domain_warp_3d(*s, c[0], c[1], c[2]);
  result_list(vm, c, 3);
}

// The setters: integer fields through the checked conversion, float fields
// rounded to float.
template <int32_t vexa::noise::NoiseState::*Field>
void set_int(WrenVM* vm) {
  vexa::noise::NoiseState* s = state_arg(vm);
  int64_t v = 0;
  if (s && int_arg(vm, 2, INT32_MIN, INT32_MAX, "Noise value", v)) s->*Field = (int32_t)v;
}
template <float vexa::noise::NoiseState::*Field>
void set_float(WrenVM* vm) {
  vexa::noise::NoiseState* s = state_arg(vm);
  double v = 0;
  if (s && number_arg(vm, 2, "Noise value", v)) s->*Field = (float)v;
}

using S = vexa::noise::NoiseState;
// The signatures count the handle as an argument, so get2D takes three. Each setter entry is its
// own instantiation, with the field fixed as a template argument.
constexpr MethodEntry kNoise[] = {
    {"create(_)", noise_create1},
    {"create(_,_)", noise_create2},
    {"destroy(_)", noise_destroy},
    {"valid(_)", noise_valid},
    {"get2D(_,_,_)", noise_get2d},
    {"get3D(_,_,_,_)", noise_get3d},
    {"domain_warp2D(_,_,_)", noise_warp2d},
    {"domain_warp3D(_,_,_,_)", noise_warp3d},
    {"set_seed(_,_)", set_int<&S::seed>},
    {"set_frequency(_,_)", set_float<&S::frequency>},
    {"set_type(_,_)", set_int<&S::noise_type>},
    {"set_rotation_type3D(_,_)", set_int<&S::rotation_type3d>},
    {"set_fractal_type(_,_)", set_int<&S::fractal_type>},
    {"set_fractal_octaves(_,_)", set_int<&S::octaves>},
    {"set_fractal_lacunarity(_,_)", set_float<&S::lacunarity>},
    {"set_fractal_gain(_,_)", set_float<&S::gain>},
    {"set_fractal_weighted_strength(_,_)", set_float<&S::weighted_strength>},
    {"set_fractal_ping_pong_strength(_,_)", set_float<&S::ping_pong_strength>},
    {"set_cellular_distance_func(_,_)", set_int<&S::cellular_distance>},
    {"set_cellular_return_type(_,_)", set_int<&S::cellular_return>},
    {"set_cellular_jitter(_,_)", set_float<&S::cellular_jitter>},
    {"set_domain_warp_type(_,_)", set_int<&S::domain_warp_type>},
    {"set_domain_warp_amp(_,_)", set_float<&S::domain_warp_amp>},
};

}  // namespace

WrenForeignMethodFn bind_noise(const char* class_name, const char* signature) {
  if (std::strcmp(class_name, "Noise") != 0) return nullptr;
  return find_method(kNoise, (int)(sizeof(kNoise) / sizeof(kNoise[0])), signature);
}

// Null for a handle that is not live. The pointer has the same short life as the one from
// state_arg: a later create may move the state.
const vexa::noise::NoiseState* noise_state(uint32_t handle) {
  return live(handle) ? &g_pool.slots[handle & kIndexMask].state : nullptr;
}

// Slots, free list and generations start over, so handles from before this call must not be used
// after it.
void noise_forget_all() { g_pool = Pool{}; }

}  // namespace vexa::script

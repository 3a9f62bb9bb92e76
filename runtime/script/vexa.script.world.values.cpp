// Per-entity data from scripts: class `Values` (named, typed values on an
// entity), class `Tags` (tags on entities, and the entities of a tag) and
// class `Clock` (world clocks that animation intervals can follow).
//
// Every method that takes an entity runs the entity check first. The stores
// refuse a call on an entity without a record (or a second create); the
// bindings abort the fiber with a message instead of letting the call pass
// unnoticed.
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// --- Values -------------------------------------------------------------------------

constexpr const char* kNoValues = "entity `%u` has no values (call Values.create first)";

// The entity (entity check) of a method that needs its values record.
bool values_entity(WrenVM* vm, w::Entity& e) {
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::values_has(e)) {
    abort_fiberf(vm, kNoValues, e.id);
    return false;
  }
  return true;
}

// The entity with a values record and the key of slot 2 (recorded for setters).
// The longest string value an entity keeps, and the most keys and tags one
// entity carries (each lookup walks an entity's keys and tags).
constexpr uint32_t kMaxValueStringBytes = 1024 * 1024;
constexpr uint32_t kMaxValueKeys = 4096;
constexpr uint32_t kMaxEntityTags = 4096;

// The entity and key of slots 1 and 2; a setter (`record`) that would add a
// key past kMaxValueKeys is refused.
bool values_key(WrenVM* vm, bool record, w::Entity& e, vexa::ID32& key) {
  if (!values_entity(vm, e) || !name_arg(vm, 2, "key", record, key)) return false;
  if (record && w::values_key_count(e) >= kMaxValueKeys && !w::values_has_key(e, key)) {
    abort_fiberf(vm, "entity `%u` holds %u values, the most one entity holds", e.id, kMaxValueKeys);
    return false;
  }
  return true;
}

void values_create(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  if (w::values_has(e)) {
    abort_fiberf(vm, "entity `%u` has values already", e.id);
    return;
  }
  w::create_values(e);
}

void values_destroy(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) w::destroy_values(e);
}

void values_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::values_has(e));
}

void values_has_key(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  if (values_key(vm, false, e, key)) wrenSetSlotBool(vm, 0, w::values_has_key(e, key));
}

void values_get_type(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  if (values_key(vm, false, e, key)) wrenSetSlotDouble(vm, 0, (double)w::values_get_type(e, key));
}

void values_get_keys(WrenVM* vm) {
  w::Entity e;
  if (!values_entity(vm, e)) return;
  vx::TempAllocator<4096> ta;
  vx::Array<vexa::ID32> keys(ta);
  w::values_get_keys(e, keys);
  vx::Array<double> numbers(ta);
  for (u32 i = 0; i < keys.size; ++i) vx::array::push_back(numbers, (double)keys.data[i]);
  render::set_list_result(vm, numbers.data, (int)numbers.size);
}

void values_remove_key(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  if (entity_arg(vm, 1, "entity", e) && name_arg(vm, 2, "key", true, key)) w::values_remove_key(e, key);
}

void values_set_bool(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  bool value = false;
  if (values_key(vm, true, e, key) && args::boolean(vm, 3, "value", value)) w::values_set_bool(e, key, value);
}

void values_set_number(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  double value = 0;
  if (values_key(vm, true, e, key) && args::number(vm, 3, "value", value)) w::values_set_number(e, key, value);
}

void values_set_string(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  const char* text = nullptr;
  uint32_t length = 0;
  if (!values_key(vm, true, e, key) || !args::string(vm, 3, "value", text, length)) return;
  if (length > kMaxValueStringBytes) {
    abort_fiberf(vm, "a string value takes at most %u bytes, got %u", kMaxValueStringBytes, length);
    return;
  }
  w::values_set_string(e, key, text, (i32)length);
}

// Components x, y, z, w of a vector setter from slots 3 onwards.
bool read_components(WrenVM* vm, int n, double out[4]) {
  static const char* const names[] = {"x", "y", "z", "w"};
  for (int i = 0; i < n; ++i)
    if (!args::number(vm, 3 + i, names[i], out[i])) return false;
  return true;
}

void values_set_float2(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  double v[4];
  if (values_key(vm, true, e, key) && read_components(vm, 2, v)) w::values_set_float2(e, key, v[0], v[1]);
}

void values_set_float3(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  double v[4];
  if (values_key(vm, true, e, key) && read_components(vm, 3, v)) w::values_set_float3(e, key, v[0], v[1], v[2]);
}

void values_set_float4(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  double v[4];
  if (values_key(vm, true, e, key) && read_components(vm, 4, v))
    w::values_set_float4(e, key, v[0], v[1], v[2], v[3]);
}

// The getters answer the default for an absent key and for a key holding a
// value of another type: the store compares the stored type first, so a
// getter never reads past a shorter stored value.
void values_get_bool(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  bool fallback = false;
  if (values_key(vm, false, e, key) && args::boolean(vm, 3, "default", fallback))
    wrenSetSlotBool(vm, 0, w::values_get_bool(e, key, fallback));
}

void values_get_number(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  double fallback = 0;
  if (values_key(vm, false, e, key) && args::number(vm, 3, "default", fallback))
    wrenSetSlotDouble(vm, 0, w::values_get_number(e, key, fallback));
}

void values_get_string(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  if (!values_key(vm, false, e, key)) return;
  const char* fallback = "";
  uint32_t fallback_length = 0;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_NULL && !args::string(vm, 3, "default", fallback, fallback_length)) return;
  i32 length = (i32)fallback_length;
  const char* text = w::values_get_string(e, key, fallback, &length);
  wrenSetSlotBytes(vm, 0, text, (size_t)length);
}

// get_float2 gives the stored doubles; get_float3 and get_float4 round them
// to 32-bit floats.
template <int N>
void values_get_vector(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 key = 0;
  if (!values_key(vm, false, e, key)) return;
  float fallback[4] = {0, 0, 0, 1};
  const bool ok = N == 2 ? args::float2(vm, 3, fallback) : N == 3 ? args::float3(vm, 3, fallback)
                                                                  : args::float4(vm, 3, fallback);
  if (!ok) return;
  f64 out[4];
  for (int i = 0; i < 4; ++i) out[i] = fallback[i];
  if (N == 2) w::values_get_float2(e, key, out);
  if (N == 3) w::values_get_float3(e, key, out);
  if (N == 4) w::values_get_float4(e, key, out);
  if (N == 2) {
    render::set_list_result(vm, out, N);
    return;
  }
  // Rounded into an array of their own (not in place over the doubles), so
  // that every component is narrowed whatever the compiler makes of the call.
  f32 rounded[4];
  for (int i = 0; i < N; ++i) rounded[i] = (f32)out[i];
  render::set_list_result(vm, rounded, N);
}

// --- Tags ---------------------------------------------------------------------------

constexpr const char* kNoTags = "entity `%u` has no tags (call Tags.create first)";

bool tags_entity(WrenVM* vm, w::Entity& e) {
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::tags_has(e)) {
    abort_fiberf(vm, kNoTags, e.id);
    return false;
  }
  return true;
}

void tags_create(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  if (w::tags_has(e)) {
    abort_fiberf(vm, "entity `%u` has tags already", e.id);
    return;
  }
  w::create_tags(e);
}

void tags_destroy(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) w::destroy_tags(e);
}

void tags_add(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 tag = 0;
  if (!tags_entity(vm, e) || !name_arg(vm, 2, "tag", true, tag)) return;
  if (w::tags_count(e) >= kMaxEntityTags && !w::tags_has_tag(e, tag)) {
    abort_fiberf(vm, "entity `%u` carries %u tags, the most one entity carries", e.id, kMaxEntityTags);
    return;
  }
  w::tags_add(e, tag);
}

void tags_remove(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 tag = 0;
  if (tags_entity(vm, e) && name_arg(vm, 2, "tag", false, tag)) w::tags_remove(e, tag);
}

void tags_list(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  vx::TempAllocator<4096> ta;
  vx::Array<vexa::ID32> tags(ta);
  if (w::tags_has(e)) w::tags_list(e, tags);
  vx::Array<double> numbers(ta);
  for (u32 i = 0; i < tags.size; ++i) vx::array::push_back(numbers, (double)tags.data[i]);
  render::set_list_result(vm, numbers.data, (int)numbers.size);
}

void tags_list_entities(WrenVM* vm) {
  w::World world;
  vexa::ID32 tag = 0;
  if (!world_arg(vm, 1, world) || !name_arg(vm, 2, "tag", false, tag)) return;
  vx::TempAllocator<4096> ta;
  vx::Array<u32> ids(ta);
  w::tags_list_entities(world, tag, ids);
  set_entity_list(vm, ids.data, ids.size);
}

void tags_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::tags_has(e));
}

void tags_has_tag(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 tag = 0;
  if (entity_arg(vm, 1, "entity", e) && name_arg(vm, 2, "tag", false, tag))
    wrenSetSlotBool(vm, 0, w::tags_has(e) && w::tags_has_tag(e, tag));
}

// --- Clock --------------------------------------------------------------------------

// A clock of the world: the number 0 (the world's own time) or a clock handle
// that the world's clock pool still holds.
bool clock_arg(WrenVM* vm, int slot, w::World world, u32& out) {
  out = 0;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return true;  // no clock: the world's time
  const HandleRead h = read_handle_lenient(vm, slot, HandleTag::clock, "invalid clock");
  if (!h.ok) return false;
  const w::WorldData* data = w::world_find(world);
  if (h.handle != 0 && (!data || !data->_anims._clocks.valid(h.handle))) {
    abort_fiberf(vm, "clock `%u` is not a clock of this world (destroyed?)", h.handle);
    return false;
  }
  out = h.handle;
  return true;
}

void clock_create(WrenVM* vm) {
  w::World world;
  double rate = 0;
  bool paused = false;
  if (!world_arg(vm, 1, world) || !args::number(vm, 2, "rate", rate) || !args::boolean(vm, 3, "paused", paused))
    return;
  set_made_handle_slot(vm, HandleTag::clock, w::create_clock(world, (f32)rate, !paused), "a clock");
}

void clock_time(WrenVM* vm) {
  w::World world;
  u32 clock = 0;
  if (world_arg(vm, 1, world) && clock_arg(vm, 2, world, clock))
    wrenSetSlotDouble(vm, 0, w::clock_get_time(world, clock));
}

}  // namespace

const MethodEntry kValuesMethods[] = {
    {"create(_)", values_create},
    {"destroy(_)", values_destroy},
    {"has(_)", values_has},
    {"has_key(_,_)", values_has_key},
    {"get_type(_,_)", values_get_type},
    {"get_keys(_)", values_get_keys},
    {"remove_key(_,_)", values_remove_key},
    {"set_bool(_,_,_)", values_set_bool},
    {"set_number(_,_,_)", values_set_number},
    {"set_string(_,_,_,_)", values_set_string},
    {"set_float2(_,_,_,_)", values_set_float2},
    {"set_float3(_,_,_,_,_)", values_set_float3},
    {"set_float4(_,_,_,_,_,_)", values_set_float4},
    {"get_bool(_,_,_)", values_get_bool},
    {"get_number(_,_,_)", values_get_number},
    {"get_string(_,_,_)", values_get_string},
    {"get_float2(_,_,_)", values_get_vector<2>},
    {"get_float3(_,_,_)", values_get_vector<3>},
    {"get_float4(_,_,_)", values_get_vector<4>},
};
const int kValuesMethodCount = (int)(sizeof(kValuesMethods) / sizeof(kValuesMethods[0]));

const MethodEntry kTagsMethods[] = {
    {"create(_)", tags_create},
    {"destroy(_)", tags_destroy},
    {"add(_,_)", tags_add},
    {"remove(_,_)", tags_remove},
    {"list(_)", tags_list},
    {"list(_,_)", tags_list_entities},
    {"has(_)", tags_has},
    {"has_tag(_,_)", tags_has_tag},
};
const int kTagsMethodCount = (int)(sizeof(kTagsMethods) / sizeof(kTagsMethods[0]));

const MethodEntry kClockMethods[] = {
    {"create(_,_,_)", clock_create},
    {"time(_,_)", clock_time},
};
const int kClockMethodCount = (int)(sizeof(kClockMethods) / sizeof(kClockMethods[0]));

}  // namespace vexa::script::world

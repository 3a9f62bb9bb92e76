// Modifier blocks and their callbacks: registration and notification of
// attach, detach, changed and tick callbacks, the data block of each modifier
// type per world (with its phase entries and change listener), the typed
// blocks of script-defined modifier types, and the modifier asset loader.

#include "world/vexa.world.modifiers.blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "assets/vexa.assets.h"
#include "vexa.block.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// Callbacks are kept per modifier type for the whole universe, while blocks are kept per type and
// world. The first call of modifier_get_blocks for a type creates its data block, enters its
// phases and installs a listener that sends block changes back through notify_modifier_changed.
// Each notification copies the matching callback records, then runs them; the last detach pass
// also removes the instances. Typed blocks take a separate path: they are built from modifier data
// bytes and kept in a second map. Teardown destroys both kinds of block, and the callback records
// are freed separately.
constexpr ID32 kStageOn = hash32("on");
constexpr ID32 kStageBefore = hash32("before");
constexpr ID32 kStageAfter = hash32("after");
constexpr ID32 kFieldPhases = hash32("phases");
constexpr ID32 kFieldStage = hash32("stage");
constexpr ID32 kFieldPhase = hash32("phase");
constexpr ID32 kFieldPriority = hash32("priority");

// Null when there is no universe: registrations are then dropped silently and notifications do
// nothing.
ModifierCallbacks* callbacks() {
  Universe* u = detail::g_universe;
  return u ? &u->modifier_callbacks : nullptr;
}

// Callers must have checked that the universe exists, as it is dereferenced here. The map gains a
// new entry even when the type already has one, so registering the same function twice makes it
// run twice. The record is built in raw allocator memory and therefore needs an explicit
// destructor call before deallocation, as modifier_callbacks_free does.
void add_callback(vx::Hash<ModifierCallback*>& map, ID32 type, ModifierCallback&& record, const char* tag) {
  vx::Allocator& a = *detail::g_universe->allocator;
  void* mem = a.allocate(sizeof(ModifierCallback), alignof(ModifierCallback), __FILE__, tag, __LINE__);
  ModifierCallback* c = new (mem) ModifierCallback(static_cast<ModifierCallback&&>(record));
  c->type = type;
  const u32 slot = vx::hash::make(map, type);
  map._entries.data[slot].value = c;
}

// The type's records, newest registration first (the multimap's chain order),
// copied out so that callbacks registered while they run are not called.
void collect(const vx::Hash<ModifierCallback*>& map, ID32 type, vx::Array<ModifierCallback*>& out) {
  // A map that has never been filled has no buckets, and the modulo below would divide by zero.
  if (map._buckets.size == 0) return;
  // A chain can mix types that share a bucket, so each key is compared as well: with 8 buckets,
  // types 3 and 11 both land in bucket 3.
  for (u32 i = map._buckets.data[type % map._buckets.size]; i != vx::Hash<ModifierCallback*>::END;
       i = map._entries.data[i].next)
    if (map._entries.data[i].key == type) vx::array::push_back(out, map._entries.data[i].value);
}

void notify_set(World w, bool pre, ID32 type, u32 instances, bool attach) {
  ModifierCallbacks* c = callbacks();
  if (!c) return;
  vx::Array<ModifierCallback*> records(vx::memory::default_scratch_allocator());
  collect(attach ? c->attach : c->detach, type, records);
  // This creates the block if the type is new to the world, even when no callback is registered.
  // If that is refused, the callbacks still run and receive 0 as their block.
  const ModifierBlocks blocks = modifier_get_blocks(w, type);
  for (ModifierCallback* r : records)
    if (r->set) r->set(w, pre, blocks.data, instances);
  // Only the second detach pass goes further. Both detach passes can therefore still read the
  // fields of the instances that are leaving.
  if (attach || pre || !blocks.data) return;
  // The callbacks have run: the instances go now.
  const u32 n = set::count(instances);
  // The set holds block instance ids, not entity ids, so they go to remove without a lookup.
  for (u32 i = 0; i < n; ++i) blocks::remove(blocks.data, set::get(instances, i));
}

// An unknown stage gives null, and register_phases then skips that entry.
vx::Array<PhaseEntry>* stage_list(Phase& p, ID32 stage) {
  return stage == kStageOn ? p.on : stage == kStageBefore ? p.before : stage == kStageAfter ? p.after : nullptr;
}

// Must run once per type and world: nothing here looks for entries already present, so a second
// run would list the type twice in each phase.
void register_phases(WorldData& data, ID32 type) {
  vx::Array<ModifierPhaseEntry> entries(vx::memory::default_scratch_allocator());
  modifier_get_phase_entries(type, entries);
  for (const ModifierPhaseEntry& e : entries) {
    for (Phase& p : data.tick.phases) {
      // An entry whose phase id matches none of the world's phases is dropped without a message.
      if (p.id != e.phase) continue;
      vx::Array<PhaseEntry>* list = stage_list(p, e.stage);
      if (!list) break;
      vx::array::push_back(*list, PhaseEntry{e.type, e.priority});
      // Higher priorities come first: adding 7 to a list of 10 and 5 gives 10, 7, 5. std::sort is
      // not stable, so entries of equal priority have no guaranteed order.
      std::sort(list->data, list->data + list->size,
                [](const PhaseEntry& a, const PhaseEntry& b) { return a.priority > b.priority; });
      break;
    }
  }
}

// The first instance of a block (the fields of a struct value or of an asset), 0 when none.
blocks::BlockInstance first_instance(blocks::BlockStruct block) {
  return blocks::valid(block) && blocks::instance_count(block) > 0 ? blocks::get_instance_at(block, 0) : 0;
}

// A numeric field as f32, whichever number type the schema gives it (0 for any other).
f32 number_of(blocks::BlockStruct block, blocks::BlockInstance instance, int field) {
  // The value is copied out by memcpy because its bytes need not be aligned for the number type.
  // Narrowing to f32 can round: the int32 16777217 becomes 16777216.
  const blocks::BlockFieldValue v = blocks::field_get(block, instance, field);
  switch (v.type) {
    case blocks::BlockFieldType::float32: { f32 x; std::memcpy(&x, v.value, 4); return x; }
    case blocks::BlockFieldType::number:
    case blocks::BlockFieldType::float64: { f64 x; std::memcpy(&x, v.value, 8); return (f32)x; }
    case blocks::BlockFieldType::int32: { i32 x; std::memcpy(&x, v.value, 4); return (f32)x; }
    default: return 0;
  }
}

}  // namespace

// --- registration and notification ------------------------------------------------

void on_modifier_attach(ID32 type, ModifierSetFn callback) {
  // Each record fills just the function its map needs and leaves the others empty. A callback
  // registered while a notification of the same type is running is first called at the next one.
  if (ModifierCallbacks* c = callbacks())
    add_callback(c->attach, type, ModifierCallback{type, static_cast<ModifierSetFn&&>(callback), {}, {}},
                 "on_modifier_attach");
}

void on_modifier_detach(ID32 type, ModifierSetFn callback) {
  if (ModifierCallbacks* c = callbacks())
    add_callback(c->detach, type, ModifierCallback{type, static_cast<ModifierSetFn&&>(callback), {}, {}},
                 "on_modifier_detach");
}

void on_modifier_changed(ID32 type, ModifierChangedFn callback) {
  if (ModifierCallbacks* c = callbacks())
    add_callback(c->changed, type, ModifierCallback{type, {}, static_cast<ModifierChangedFn&&>(callback), {}},
                 "on_modifier_changed");
}

void on_modifier_tick(ID32 type, ModifierTickFn callback) {
  if (ModifierCallbacks* c = callbacks())
    add_callback(c->tick, type, ModifierCallback{type, {}, {}, static_cast<ModifierTickFn&&>(callback)},
                 "on_modifier_tick");
}

void notify_modifier_attach(World w, bool pre, ID32 type, u32 instances) { notify_set(w, pre, type, instances, true); }

void notify_modifier_detach(World w, bool pre, ID32 type, u32 instances) { notify_set(w, pre, type, instances, false); }

void notify_modifier_changed(World w, ID32 type, ID32 kind, blocks::BlockStruct block, blocks::BlockInstance instance,
                             i32 field, i32 index, bool transient) {
  ModifierCallbacks* c = callbacks();
  if (!c) return;
  vx::Array<ModifierCallback*> records(vx::memory::default_scratch_allocator());
  collect(c->changed, type, records);
  for (ModifierCallback* r : records)
    if (r->changed) r->changed(w, kind, block, instance, field, index, transient);
}

void notify_modifier_tick(World w, ID32 type, f64 delta) {
  ModifierCallbacks* c = callbacks();
  if (!c) return;
  vx::Array<ModifierCallback*> records(vx::memory::default_scratch_allocator());
  collect(c->tick, type, records);
  // As with attach and detach, a tick can be the first use of the type in this world and so create
  // its block and phases.
  const ModifierBlocks blocks = modifier_get_blocks(w, type);
  for (ModifierCallback* r : records)
    if (r->tick) r->tick(w, blocks.data, delta);
}

// --- the blocks of a type in a world ---------------------------------------------

blocks::BlockStruct modifier_find_data_block(const WorldData& data, ID32 type) {
  if (data.modifier_blocks._buckets.size == 0) return 0;
  return vx::hash::get(data.modifier_blocks, type, ModifierBlocks{}).data;
}

ModifierBlocks modifier_get_blocks(World w, ID32 type) {
  WorldData* data = world_lookup(w);
  if (!data) return {};
  const ModifierBlocks found = vx::hash::get(data->modifier_blocks, type, ModifierBlocks{});
  // The lookup's default record has both fields 0, which marks a type not yet used here.
  if (found.type != 0 || found.data != 0) return found;
  const blocks::BlockStruct block = blocks::create(type);
  // A refusal is not remembered, so each later call for this type tries again and logs again.
  if (!block) {
    vexa::log::error("world / modifier / blocks / no block schema has the modifier type `{}`; refused\n",
                     names::get_or_unknown(type));
    return {};
  }
  const ModifierBlocks record{type, w, 0, block, 0};
  vx::hash::set(data->modifier_blocks, type, record);
  data->destroy_lookups = true;
  // The record stored above makes later calls return early, which keeps this to one run. An asset
  // loaded after this point adds no phases to this world.
  register_phases(*data, type);
  // The listener captures the world id and the type by value, not the WorldData pointer, which
  // would dangle once the world is destroyed.
  blocks::listen(block, [w, type](ID32 kind, blocks::BlockStruct b, blocks::BlockInstance i, int field, int index,
                                  bool transient) {
    // The world may be gone by the time a queued change arrives.
    if (world_find(w)) notify_modifier_changed(w, type, kind, b, i, field, index, transient);
  });
  return record;
}

void modifier_get_phase_entries(ID32 type, vx::Array<ModifierPhaseEntry>& out) {
  if (!assets::initialized()) return;
  // This is the handle modifier_loader records, so the type id doubles as the asset id.
  const blocks::BlockStruct asset = assets::get_handle(kModifierAssetType, type);
  const blocks::BlockInstance instance = first_instance(asset);
  // One test covers both a missing asset instance and a schema without the field, as either gives
  // a negative index.
  const int phases = instance ? blocks::field_index(asset, kFieldPhases) : -1;
  if (phases < 0) return;
  const int n = blocks::field_array_count(asset, instance, phases);
  for (int i = 0; i < n; ++i) {
    const blocks::BlockStruct element = blocks::field_get_object(asset, instance, phases, i);
    const blocks::BlockInstance fields = first_instance(element);
    if (!fields) continue;
    // Field indexes are looked up again for each element, since each is a block of its own. An
    // element lacking one of the three fields is skipped and the rest are still read.
    const int stage = blocks::field_index(element, kFieldStage);
    const int phase = blocks::field_index(element, kFieldPhase);
    const int priority = blocks::field_index(element, kFieldPriority);
    if (stage < 0 || phase < 0 || priority < 0) continue;
    vx::array::push_back(out, ModifierPhaseEntry{type, blocks::field_get_id32(element, fields, stage),
                                                 blocks::field_get_id32(element, fields, phase),
                                                 number_of(element, fields, priority)});
  }
}

ModifierBlocks modifier_get_or_create_blocks(WorldData& data, ID32 type) {
  const ModifierBlocks found = vx::hash::get(data.type_blocks, type, ModifierBlocks{});
  if (found.type != 0) return found;
  if (!assets::initialized() || !assets::has_modifier(type)) {
    vexa::log::error("loading a modifier of type {} but the modifier data is not loaded by the asset system?\n",
                     names::get_or_unknown(type));
    return {};
  }
  // The count is read after the 12 header bytes, at offset 12, and the definitions start at offset
  // 16. The same reader is passed to each definition in turn, so they must be read in order.
  const assets::AssetBytes bytes = assets::get_modifier(type);
  ByteReader reader(bytes.bytes, bytes.length);
  u32 count = 0;
  if (!reader.skip(kModifierDataHeader) || !reader.read(count) || count != kModifierDataBlocks) {
    vexa::log::error("world / modifier / data / the modifier data of `{}` does not hold {} block definitions; "
                     "refused\n",
                     names::get_or_unknown(type), kModifierDataBlocks);
    return {};
  }
  ModifierBlocks record{type, data.handle, 0, 0, 0};
  for (u32 i = 0; i < count; ++i) {
    const u32 block = block::create();
    const bool defined = block && block::define_from_bytes(block, reader);
    const ID32 kind = defined ? block::get_type(block) : 0;
    // The definition's own type picks its place in the record, so the three may come in any order.
    // A null slot means an unknown or unreadable definition, and a filled one means a repeat. With
    // exactly three definitions and no repeats, all three places end up filled.
    u32* slot = kind == kSelectorData ? &record.data : kind == kSelectorWorld ? &record.wrld
                : kind == kSelectorRuntime ? &record.live : nullptr;
    if (!slot || *slot) {
      vexa::log::error("world / modifier / data / the modifier data of `{}` holds a definition that is not one of "
                       "`data`, `world` and `runtime` once each; refused\n",
                       names::get_or_unknown(type));
      // The rejected block is not in the record yet and is destroyed on its own, before those
      // already accepted. For data, world, data, the third goes first, then the other two.
      if (block) block::destroy(block);
      for (u32 b : {record.data, record.wrld, record.live})
        if (b) block::destroy(b);
      return {};
    }
    *slot = block;
    block::get_data(block)->engine_held = true;
  }
  // Stored only when complete, so a record found in this map has all three blocks.
  vx::hash::set(data.type_blocks, type, record);
  return record;
}

u32 modifier_get_block(World w, ID32 type, ID32 selector) {
  WorldData* data = world_lookup(w);
  if (!data) return 0;
  // Asking for one block builds all three. A selector that is none of the known ones gives 0.
  const ModifierBlocks b = modifier_get_or_create_blocks(*data, type);
  return selector == kSelectorRuntime ? b.live : selector == kSelectorWorld ? b.wrld
         : selector == kSelectorData ? b.data : 0;
}

ID32 modifier_get_modifier_id(World w, u32 block) {
  WorldData* data = world_lookup(w);
  if (!data || !block) return 0;
  // A linear search over the world's data blocks alone: a typed block from type_blocks is not
  // found and gives 0.
  for (const auto& e : data->modifier_blocks._entries)
    if (e.value.data == block) return e.value.type;
  return 0;
}

void modifier_create(ID32 type, u32 entity, vx::Array<ModifierLoadResult>& results) {
  const World w = entity_get_world(entity);
  if (!w || !entity_valid(entity)) {
    vexa::log::error("world / modifier / create / entity {} is not alive; refused\n", entity);
    return;
  }
  const ModifierBlocks b = modifier_get_blocks(w, type);
  if (!b.data) return;
  // Read before the add, so the result tells where the batch starts: with 5 instances present,
  // first is 5 and count is 1. If the add fails, no result is appended.
  const u32 first = (u32)blocks::instance_count(b.data);
  if (!blocks::add(b.data, entity)) return;
  vx::array::push_back(results, ModifierLoadResult{type, first, 1});
}

void modifier_destroy(ID32 type, u32 entity, vx::Array<ModifierLoadResult>&) {
  if (const World w = entity_get_world(entity)) modifier_get_blocks(w, type);
}

u32 modifier_get_attached(u32 entity) {
  const u32 out = set::create(0);
  // Looks only at blocks that already exist, so asking creates nothing. An entity without a world
  // gets an empty set, which the caller must still destroy.
  WorldData* data = world_find(entity_get_world(entity));
  if (!out || !data) return out;
  for (const auto& e : data->modifier_blocks._entries) {
    const blocks::BlockInstance i = blocks::get_instance(e.value.data, entity);
    if (i && blocks::has_instance(e.value.data, i)) set::add(out, e.value.type);
  }
  return out;
}

bool modifier_has(ID32 type, u32 entity) {
  const World w = entity_get_world(entity);
  if (!w) return false;
  // Unlike modifier_get_attached, this query can create the type's block and phases in the world.
  const ModifierBlocks b = modifier_get_blocks(w, type);
  if (!b.data) return false;
  const blocks::BlockInstance i = blocks::get_instance(b.data, entity);
  return i && blocks::has_instance(b.data, i);
}

void modifier_loader(ID32 type, vx::Array<ID32>&, vx::Array<ID32>& artifact_ids) {
  for (const ID32 id : artifact_ids) {
    u64 length = 0;
    char* bytes = assets::get_data(type, id, &length);
    const blocks::BlockStruct block = bytes ? blocks::parse(bytes, length) : 0;
    // The bytes belong to this loop and are released whether or not parsing succeeded; freeing
    // null does nothing.
    std::free(bytes);
    // A missing artifact and a malformed one both end here, and the remaining artifacts are still
    // loaded.
    if (!block) {
      vexa::log::error("world / modifier / load / modifier `{}` is not a valid block; skipped\n",
                       names::get_or_unknown(id));
      continue;
    }
    assets::set_handle(type, id, block);
    vexa::log::info("world / modifier / load / loading modifier with id {} block {}\n", names::get_or_unknown(id),
                    block);
  }
}

// --- teardown ---------------------------------------------------------------------

void modifier_blocks_free(WorldData& data) {
  for (const auto& e : data.type_blocks._entries)
    for (u32 b : {e.value.wrld, e.value.data, e.value.live})
      if (b && block::valid(b)) block::destroy(b);
  // The data blocks go with their world, and their change listeners with them.
  for (const auto& e : data.modifier_blocks._entries)
    if (e.value.data && blocks::valid(e.value.data)) blocks::destroy(e.value.data);
  // Emptying the maps drops the destroyed ids, so a second call finds nothing to destroy.
  data.type_blocks = vx::Hash<ModifierBlocks>();
  data.modifier_blocks = vx::Hash<ModifierBlocks>();
}

// The blocks and their map entries stay for other entities; only this entity's instances go. The
// detach callbacks are not called from here.
void modifier_blocks_forget_entity(WorldData& data, u32 entity) {
  for (const auto& e : data.modifier_blocks._entries) {
    if (!e.value.data) continue;
    const blocks::BlockInstance i = blocks::get_instance(e.value.data, entity);
    if (i && blocks::has_instance(e.value.data, i)) blocks::remove(e.value.data, i);
  }
}

void modifier_callbacks_free(ModifierCallbacks& c, vx::Allocator& a) {
  for (vx::Hash<ModifierCallback*>* map : {&c.attach, &c.detach, &c.changed, &c.tick}) {
    for (const auto& e : map->_entries) {
      // The destructor releases what the stored functions captured; deallocate alone would leak
      // it.
      e.value->~ModifierCallback();
      a.deallocate(e.value);
    }
    *map = vx::Hash<ModifierCallback*>();
  }
}

}  // namespace vexa::world

#pragma once
// The world core: the universe of worlds, the universe-wide entity pool, and
// per world the entities' names and folders, the render set and the
// destruction of entities. What lives where:
//   vexa.world.cpp             universe start-up and shutdown, worlds, ids and
//                              tags, and every fixed order in which the core
//                              calls the world modules
//   vexa.world.entities.cpp    the entity id pool, creation, liveness, names,
//                              folders, notes and UUIDs
//   vexa.world.modifiers.cpp   the modifier registry
//   vexa.world.render_set.cpp  the world render set and per-entity sets
//   vexa.world.destroy.cpp     entity destruction, the per-frame pass and the
//                              created and destroyed listeners
//   vexa.world.transform.*     the transform module
//   vexa.world.tick.*          the world tick, transform sync, scheduled work
//   vexa.world.camera.*        the camera module
//   vexa.world.render.cpp      rendering a world through a camera
//   vexa.world.sprite.*        the sprite module and its animation tracks
//   vexa.world.modifiers.blocks.*  modifier blocks, their callbacks and phases
//   vexa.world.scene.*         compiled scene and prototype assets and their pools
//   vexa.world.context.*       entity contexts: addresses, overrides, nesting
//   vexa.world.values.*        the values modifier
//   vexa.world.tags.*          the tags modifier
//   vexa.world.transform.blocks.h  transform blocks: links, sync, the track
//   vexa.world.anim.*          clocks, intervals and animations
//   vexa.world.phys2D.*        the 2D physics module
//   vexa.world.phys3D.*        the 3D physics module
//   vexa.world.ui*             the world UI (vexa.world.ui.h lists its files)
//   vexa.world.mesh.*          mesh assets and the mesh module
//   vexa.world.text.*          the text module and localized texts
//   vexa.world.tiles.*         the tile map module
//   vexa.world.prototype.*     the prototype modifier
//   vexa.world.layers.*        scenes and layers
//   vexa.world.layered.*       layered scenes and prototypes: modifier data,
//                              overrides, spawning, scene loading
// A world is addressed by a `World` handle, an entity by its 32-bit id (with
// its world as an `Entity`). Calls that name a world that is gone are reported
// and refused (empty result). Main thread only.

#include <functional>

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.anim.h"
#include "world/vexa.world.camera.h"
#include "world/vexa.world.context.h"
#include "world/vexa.world.modifiers.blocks.h"
#include "world/vexa.world.scene.h"
#include "world/vexa.world.phys2D.h"
#include "world/vexa.world.phys3D.h"
#include "world/vexa.world.sprite.h"
#include "world/vexa.world.mesh.h"
#include "world/vexa.world.text.h"
#include "world/vexa.world.tiles.h"
#include "world/vexa.world.tick.h"
#include "world/vexa.world.tags.h"
#include "world/vexa.world.transform.h"
#include "world/vexa.world.values.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.layers.h"
#include "world/vexa.world.prototype.h"
#include "world/vexa.world.layered.h"
#include "world/vexa.world.heap.h"

namespace vexa::world {

using unique::UUID;

// Handle of the universe's world pool (a parray handle; 0 = none).
using World = u32;

// An entity: its world and its universe-wide id.
struct Entity {
  World world = 0;
  u32 id = 0;
};

// Entity ids: bits 0-20 the index, bits 21-31 the generation; 0 = none.
inline constexpr u32 kEntityIndexBits = 21;
inline constexpr u32 kEntityIndexMask = (1u << kEntityIndexBits) - 1;
// A slot whose generation reaches this can no longer make distinct ids: it is
// retired instead of reused.
inline constexpr u32 kEntityGenerationLimit = 1u << (32 - kEntityIndexBits);
// Freed indices come back only when more than this many wait.
inline constexpr i32 kEntityReuseThreshold = 1024;

inline constexpr u32 entity_index(u32 id) { return id & kEntityIndexMask; }
inline constexpr u32 entity_generation(u32 id) { return id >> kEntityIndexBits; }

// Each index's record keeps one 32-bit word of state: the low 11 bits hold the
// index's current generation, bit 11 marks a freed index, and the bits above
// hold the live entity's flags. An id is alive when the low 12 bits equal its
// generation, so the liveness test reads one word, and creating or destroying
// an entity touches one record instead of a record and a generations array.
inline constexpr u32 kEntityGenerationMask = kEntityGenerationLimit - 1;
// Marks the generation of a freed index until it is handed out again, so that
// no id is alive while its index waits: not even the id the index will carry
// next, which would otherwise pass the generation test before it exists. A
// retired index keeps the mark for good.
inline constexpr u32 kEntityFreeMark = kEntityGenerationLimit;
// The generation and the free mark: what the liveness test compares.
inline constexpr u32 kEntityLiveBits = kEntityGenerationMask | kEntityFreeMark;
inline constexpr u32 kEntityFlagShift = 12;

// Per-entity flags: which maps outside the entity's record may hold an entry
// for it, so that destroying an entity looks only in those.
inline constexpr u32 kEntityHasNotes = 1u << (kEntityFlagShift + 0);
inline constexpr u32 kEntityHasSet = 1u << (kEntityFlagShift + 1);        // its own render set
inline constexpr u32 kEntityHasModifiers = 1u << (kEntityFlagShift + 2);  // modifier registry entries
// A module's record: set where the module creates it (and left set after it
// is destroyed, which only costs a lookup), so that destroying an entity
// skips the modules it never had.
inline constexpr u32 kEntityHasTransform = 1u << (kEntityFlagShift + 3);
inline constexpr u32 kEntityHasCamera = 1u << (kEntityFlagShift + 4);
inline constexpr u32 kEntityHasSprite = 1u << (kEntityFlagShift + 5);
inline constexpr u32 kEntityHasValues = 1u << (kEntityFlagShift + 6);
inline constexpr u32 kEntityHasTags = 1u << (kEntityFlagShift + 7);
inline constexpr u32 kEntityHasBody2D = 1u << (kEntityFlagShift + 8);
inline constexpr u32 kEntityHasBody3D = 1u << (kEntityFlagShift + 9);
inline constexpr u32 kEntityHasUI = 1u << (kEntityFlagShift + 10);
inline constexpr u32 kEntityHasMesh = 1u << (kEntityFlagShift + 11);
inline constexpr u32 kEntityHasText = 1u << (kEntityFlagShift + 12);
inline constexpr u32 kEntityHasTiles = 1u << (kEntityFlagShift + 13);
inline constexpr u32 kEntityHasAnim = 1u << (kEntityFlagShift + 14);
// Every flag that sends destruction to the modules.
inline constexpr u32 kEntityModuleFlags = kEntityHasModifiers | ((1u << (kEntityFlagShift + 15)) - (1u << (kEntityFlagShift + 3)));
// The entity waits in its world's destroy queue (it is alive, not valid).
inline constexpr u32 kEntityQueued = 1u << (kEntityFlagShift + 15);
// The entity has a folder (in the pool's `labels`).
inline constexpr u32 kEntityHasFolder = 1u << 28;
// The entity has an entry in its world's name index (every named entity, and
// one renamed to 0); its name is in the pool's `labels`.
inline constexpr u32 kEntityInNameIndex = 1u << 29;
// The entity's UUID is still to be drawn / is in the pool's `uuids`.
inline constexpr u32 kEntityUuidUndrawn = 1u << 30;
inline constexpr u32 kEntityUuidRecorded = 1u << 31;
// Every flag bit (the rest of the state word is the generation).
inline constexpr u32 kEntityFlagBits = ~kEntityLiveBits;
// Every flag that makes destroying an entity do more than take it out of its
// world's list and release its id.
inline constexpr u32 kEntityDestroyWork = kEntityHasNotes | kEntityHasSet | kEntityModuleFlags | kEntityInNameIndex;

// The universe-wide id pool: FIFO reuse of freed indices, each index's record
// (generation, world, flags), and the UUIDs.
struct EntityPool {
  // Each index's current entity: its world, and its state word (generation,
  // free mark, flags; see kEntityGenerationMask). Kept in one array rather
  // than in maps keyed by id, so that creating and destroying an entity
  // touches no map (the name index only for named entities). Creation writes
  // the whole record; release raises the generation and marks it free.
  // While an index waits to be reused its record has no world: `world` then
  // holds the index that waits after it (see freed_last).
  struct EntityRecord {
    World world;  // or, while the index waits, the next waiting index
    u32 flags;    // generation and free mark (low 12 bits), kEntityHas* and kEntityUuid* bits
  };

  // A new id (a freed index once more than the threshold wait, else a new
  // one), whose record is written whole: its world and flags; 0 when every
  // index is taken.
  u32 take_id(World world = 0, u32 flags = 0) {
    if (freed_count > (u64)reuse_threshold) return take_waiting(world, flags);
    const u32 index = take_new_index();
    if (!index) return 0;
    return hand_out(index, world, flags);
  }
  // take_id when more than the threshold wait: the first waiting index,
  // whose record names the one after it.
  u32 take_waiting(World world, u32 flags) {
    EntityRecord* r = records.data;
    const u32 index = r[0].world;
    EntityRecord& taken = r[index];
    r[0].world = taken.world;
    --freed_count;
    // A waiting record's state word is its generation and the free mark
    // alone (release_index wrote it so): the mark gives way to the flags.
    const u32 state = taken.flags;
    taken = EntityRecord{world, state - kEntityFreeMark + flags};
    return index | ((state & kEntityGenerationMask) << kEntityIndexBits);
  }
  // Writes the record of an index being handed out; its id.
  u32 hand_out(u32 index, World world, u32 flags) {
    EntityRecord& r = records.data[index];
    const u32 generation = r.flags & kEntityGenerationMask;
    r = EntityRecord{world, generation | flags};
    return index | (generation << kEntityIndexBits);
  }
  // take_id with a record of no world and the UUID recorded under the id.
  u32 add(const UUID& uuid);
  // Raises the index's generation and queues it, or retires it when the
  // generation would no longer fit an id: reusing it would hand out ids that
  // are never alive, or bring an old id back to life. Ids that are not alive
  // are ignored.
  void release(u32 id) {
    if (alive(id)) release_index(entity_index(id));
  }
  // release, for the index of an id known to be alive: the generation is
  // raised and marked free until the index is handed out again (the flags
  // go with the entity), and the index joins the end of the waiting line.
  void release_index(u32 index) { release_index(index, records.data[index].flags & kEntityGenerationMask); }
  // release_index, given the index's current generation.
  void release_index(u32 index, u32 current) {
    const u32 generation = current + 1;
    // A generation that reaches the limit is the free mark alone: retired.
    records.data[index].flags = generation | kEntityFreeMark;
    if (generation >= kEntityGenerationLimit) [[unlikely]] return;
    records.data[freed_last].world = index;
    freed_last = index;
    ++freed_count;
  }
  // The next index never handed out (0 when none is left); its record has
  // generation 1.
  u32 take_new_index();
  // (Id 0 needs no test of its own: record 0 is marked free for good.)
  bool alive(u32 id) const {
    const u32 index = entity_index(id);
    return index <= allocated && (records.data[index].flags & kEntityLiveBits) == entity_generation(id);
  }
  // The generation an index's next or current id carries, with the free mark
  // while the index waits (or for good once retired).
  u32 generation_of(u32 index) const { return records.data[index].flags & kEntityLiveBits; }
  void record_uuid(u32 id, const UUID& uuid);
  // The UUID recorded for id (drawn now when still due), zero when none. A
  // destroyed id keeps its UUID while its index's slot still holds it.
  UUID uuid_of(u32 id);
  // The world recorded for id, 0 when none.
  World world_of(u32 id) const {
    const EntityRecord* r = const_cast<EntityPool*>(this)->record_of(id);
    return r ? r->world : 0;
  }

  // The counters are 64-bit so that the compiler can keep them in registers
  // across the pool's u32 stores (which may not alias them).
  static constexpr i64 reuse_threshold = kEntityReuseThreshold;
  i64 allocated = 0;  // highest index handed out
  // Freed indices wait in a first-in-first-out line threaded through their
  // records: `freed_count` of them, each record's `world` naming the index
  // after it, up to `freed_last`. Record 0 (which no id names) heads the
  // line: its `world` is the index handed out next, and it is the record the
  // first release links from. Takes stop while the threshold or fewer wait,
  // so once filled the line never empties and a release always links from
  // the last waiting record, without a test. Taking an index reads the
  // record it hands out anyway, and releasing one writes the record of the
  // index released before it (no ring of indices beside the records to read,
  // write and grow).
  u64 freed_count = 0;
  u64 freed_last = 0;
  // The index handed out next once more than the threshold wait.
  u32 freed_read() const { return records.data[0].world; }
  // The name and folder of an entity, apart from the records: each is read
  // only when the entity's flags say it has one (kEntityInNameIndex,
  // kEntityHasFolder), so entities without them never touch this array.
  // A named entity is linked to the entities of its world named alike, newest
  // first (`newer`, `older`: their ids, 0 at either end); the world's name
  // index holds the newest of each name.
  struct EntityLabels {
    ID32 name;
    ID32 folder;
    u32 newer;
    u32 older;
  };
  // The UUID and UUID hash of an entity whose record has kEntityUuidRecorded,
  // apart from the records: a fresh random UUID is drawn the first time it is
  // asked for (until then nobody can know it, so nobody can look the entity
  // up by it), which keeps the random bytes, the hash, the reverse entry and
  // this array out of creating and destroying entities that are never asked.
  struct UuidRecord {
    u64 hash;
    UUID uuid;
  };
  // The record of a live id, else null.
  EntityRecord* record_of(u32 id) { return alive(id) ? &records.data[entity_index(id)] : nullptr; }
  // One record per index up to `allocated`; record 0 exists from construction
  // as kNoEntity: generation 0 with the free mark, so no id on index 0 (and
  // no id 0) is ever alive. (Its `world` heads the waiting line.)
  vx::Array<EntityRecord> records;
  static constexpr EntityRecord kNoEntity{0, kEntityFreeMark};
  vx::Array<EntityLabels> labels;
  vx::Array<UuidRecord> uuids;
  vx::Hash<u32> entity_by_uuid_hash;
};

// The modifier registry: which instance (UUID) each (type, entity) pair has,
// and the lists that go with them. Lists are owned by their map.
struct ModifierRegistry {
  // The maps' and lists' storage: a load of thousands of instances grows
  // them past the size where huge pages pay (declared first: it outlives them).
  LargeBlockAllocator large{vx::memory::default_allocator()};
  vx::Hash<UUID> instance_by_pair;
  vx::Hash<ID32> type_by_uuid;
  vx::Hash<u32> entity_by_uuid;
  vx::Hash<vx::Array<UUID>*> uuids_by_type;
  vx::Hash<vx::Array<u32>*> entities_by_type;
  vx::Hash<vx::Array<ID32>*> types_by_entity;
  vx::Hash<vx::Array<UUID>*> uuids_by_entity;
  // Where each value sits in its list, so that adding and removing do not
  // search the list: keyed by a hash of (list key, value). A position is only
  // trusted when the list holds the value there (two keys may share a hash);
  // otherwise the list is searched.
  vx::Hash<u32> position_in_uuids_by_type;
  vx::Hash<u32> position_in_entities_by_type;
  vx::Hash<u32> position_in_types_by_entity;
  vx::Hash<u32> position_in_uuids_by_entity;
  // The lists' headers (bound to the universe's allocator on first use).
  RecordSlab list_headers;
  // Attaches not yet entered in the maps, in order: they are entered together,
  // each one's map slots fetched ahead of its turn, before anything reads or
  // changes the registry (or when the buffer is full).
  struct PendingAttach {
    ID32 type;
    u32 entity;
    UUID uuid;
  };
  static constexpr u32 kPendingAttaches = 64;
  PendingAttach pending[kPendingAttaches];
  u32 pending_count = 0;
};

// Called with the listener's world and the entities created or destroyed.
using EntityListenerFn = std::function<void(World, vx::Array<u32>&)>;
struct EntityListener {
  World world;
  EntityListenerFn callback;
};

struct WorldData;

struct Universe {
  vx::Allocator* allocator = nullptr;
  EntityPool entities;
  // The storage of the registry and of every world's transforms, values, tags
  // and scene maps (declared before them: it outlives them).
  StoreHeap heap;
  ModifierRegistry modifiers;
  parray<WorldData*> worlds;
  vx::Hash<World> world_by_id;
  vx::Hash<ID32> id_by_world;
  vx::Hash<vx::Array<ID32>*> tags;   // World -> tags
  vx::Hash<vx::Array<ID32>*> notes;  // entity -> notes
  World default_world = 0;
  // The frame-loop entries that init installed (removed by shutdown).
  u32 destruction_tick = 0;
  u32 events_tick = 0;
  // Modifier callbacks by modifier type; the loaded scene and prototype
  // assets; the asset loaders init registered (removed by shutdown).
  ModifierCallbacks modifier_callbacks;
  parray<LoadedEntityAsset> loaded_scenes;
  parray<LoadedEntityAsset> loaded_prototypes;
  u32 loaders[8] = {};
  // Animation track types by type id (vexa.world.anim.tracks.cpp).
  vx::Hash<AnimTrackType> track_types;
  // The world UI's store: every UI and control of every world.
  UIStore ui;
};

struct WorldData {
  vx::Allocator* allocator = nullptr;
  // The world's entities in creation order, except that an entity leaving
  // the list has the list's last entry moved into its place. A destroyed
  // entity's id stays (dead) and is noted in `left`, with the list's length
  // when it died, until the list is compacted, which happens when the list
  // would grow or is read (world_entities) and replays those moves in the
  // order the entities died;
  // the list empties when the world's last entity goes (at the next
  // destruction pass when entities were created since the last one):
  // destroying an entity touches neither the list nor another entity.
  // `entity_count` is the number of live entities in it. Each entity's name
  // and folder live in its record of the universe's pool.
  vx::Array<u32> entity_list;
  vx::Array<u32> left;  // pairs: dead id, the list's length when it died
  u32 entity_count = 0;
  // The created list (every entity created since the last destruction pass,
  // dead or alive, in creation order) is the tail of the entity list from
  // `created_from` on, so that creating an entity appends its id once. When
  // the list is compacted while that tail holds dead ids, the tail moves to
  // `created` and `created_apart` is set until the next pass: creations then
  // append to both.
  u32 created_from = 0;
  bool created_apart = false;
  // Whether the world's prototype instances, prototype trees, modifier
  // blocks or entity contexts (and their owner entries) may hold anything,
  // or its entities are named in other worlds, which destroying an entity
  // must then look up: set where any of them
  // gains an entry, cleared by a destruction that finds them all empty. While
  // it is clear, destruction skips those lookups.
  bool destroy_lookups = false;
  // How far creation may fill the entity list inline: the list's capacity
  // (or less) while the created list is its tail, 0 while the created list is
  // apart (make_entity then appends to both, and sets it again).
  u32 list_room = 0;
  vx::Hash<u32> name_index;   // name -> its newest entity (see EntityLabels)
  // Entities of other worlds that were named in this one: the name they have
  // here and their links in this world's chain of that name. Their labels in
  // the pool hold their own world's chain, which naming them here leaves
  // alone.
  struct ForeignName {
    ID32 name;
    u32 newer;
    u32 older;
  };
  vx::Hash<ForeignName> foreign_names;  // entity -> its name here
  // How many entries of other worlds' `foreign_names` this world's entities
  // have: while it is not 0, destroying an entity of this world takes the
  // slow path, which drops the entity's entries there.
  u32 named_abroad = 0;
  vx::Hash<u32> render_owner; // geometry -> entity
  vx::Hash<u32> entity_sets;  // entity -> its own render set
  // The destroy queue: ids in the order destroy_entity queued them, each
  // marked kEntityQueued in its record while it waits (so that the validity
  // test and a second queuing read the record instead of a map). Ids that
  // died while waiting stay in it and are skipped by the pass.
  vx::Array<u32> destroy_queue;
  vx::Array<u32> created;
  parray<EntityListener*> destroyed_listeners;
  parray<EntityListener*> created_listeners;
  // Module states, constructed in this order (vexa.world.cpp lists the orders).
  WorldTick tick;
  Transforms transforms;
  Cameras _cameras;
  Sprites sprites;
  Values values;
  Tags tags;
  // Modifier blocks by modifier type (typed blocks of script-defined types,
  // data blocks); entity contexts by root, and each entity's context root.
  vx::Hash<ModifierBlocks> type_blocks;
  vx::Hash<ModifierBlocks> modifier_blocks;
  vx::Hash<EntityContext*> contexts;
  vx::Hash<u32> owners;
  Anims _anims;
  Physics2D physics2D;
  Physics3D physics3D;
  WorldUI ui;
  Meshes _meshes;
  Texts texts;
  Tilemaps _tiles;
  Prototypes prototypes;
  vx::Array<Scene*> scenes;  // creation order
  UUID uuid;
  ID32 id = 0;
  World handle = 0;
  u32 render_set = 0;
  f64 time = 0;
  f64 rate = 1;
  f64 delta = 0;
};

// --- universe and worlds (vexa.world.cpp) -------------------------------------

// Creates the universe with its frame-loop entries / destroys every world and
// the universe.
Universe* init();
void shutdown(Universe* universe);
// The universe between init and shutdown, else null.
Universe* universe();

namespace detail {
extern Universe* g_universe;
// The world world_find found last: most calls in a row name one world. Its
// handle is widened to 64 bits and cleared to kNoLastWorld, which no handle
// widens to, when that world's data or the universe goes, so a match is a
// live world of the current universe and its data is never null. The
// universe's id pool comes with it, for the inline paths of creation and
// destruction. (Kept in one record beside the universe pointer rather than
// in the universe, so that a match costs one address and no load of the
// universe first.)
inline constexpr u64 kNoLastWorld = ~0ull;
struct LastWorld {
  u64 handle = kNoLastWorld;
  WorldData* data = nullptr;
  EntityPool* entities = nullptr;
};
extern LastWorld g_last;
}

// The world's data, or null when the handle is not a live world.
inline WorldData* world_find(World w) {
  if (w == detail::g_last.handle) return detail::g_last.data;
  Universe* u = detail::g_universe;
  if (!u || !u->worlds.valid(w)) return nullptr;
  detail::g_last = detail::LastWorld{w, u->worlds.get(w), &u->entities};
  return detail::g_last.data;
}
// world_find, reporting a missing world ("World was not found in the universe").
WorldData* world_lookup(World w);
// Reports a refused call (a script, an asset or a file asked for something the
// world does not do): one error log line with the check's expression and
// message. The call then returns without acting.
void report(const char* file, unsigned line, const char* expression, const char* message);
// Reports a broken invariant of the world's own records, which only a fault in
// the engine reaches: the debug-assert line on standard error, then the same
// log line as `report`. The process goes on.
void report_bug(const char* file, unsigned line, const char* expression, const char* message);
// Whether a pool a script or a file fills has room (`room`); a full one is
// reported with the pool's name and its size
// ("world / refused: the control pool is full: it has room for 2097151 items").
bool pool_has_room(bool room, const char* pool);

World create_world(ID32 id);
bool destroy_world(World w);
// Teardown of one world: its entities (with their modifiers), its modules,
// render set, tags and ids; unregister also frees the handle.
void destroy_world_data(WorldData& data, bool unregister);
ID32 world_get_id(World w);
World world_get(ID32 id);
bool world_exists(ID32 id);
bool world_valid(World w);
void world_set_id(World w, ID32 id);
void world_set_default(World w);
World world_get_default();
void world_add_tag(World w, ID32 tag);
void world_remove_tag(World w, ID32 tag);
bool world_has_tag(World w, ID32 tag);

// The fixed orders in which the core calls every module.
void construct_modules(WorldData& data);
// Modules that need the world's handle and render set, once both exist.
void attach_modules(WorldData& data);
void teardown_modules(WorldData& data);
void free_modules(WorldData& data);
void destroy_entity_modules(WorldData& data, u32 id);
// The frame-loop entry of section `visual`: every world's queued events.
void dispatch_world_events();

// --- entities (vexa.world.entities.cpp) ----------------------------------------

// Every live entity of the world, in creation order (compacts the list).
const vx::Array<u32>& world_entities(WorldData& data);
// Drops the dead ids from the world's list, keeping the order of the rest.
void compact_entity_list(WorldData& data);

// Creates an unnamed entity in w (0 when w is not a live world or every
// index is in use). Runs inline when w is the world found last, the id pool
// can reuse an index and the world's lists have room: the common case in a
// frame loop that makes and drops entities; everything else goes to
// create_entity_in.
inline u32 create_entity(World w);
u32 create_entity_named(World w, ID32 name);
u32 create_entity_with_uuid(WorldData& data, ID32 name, const UUID& uuid);
void create_entities_for_load(WorldData& data, vx::Array<u32>& out, const vx::Array<ID32>& names);
bool create_entities_with_uuids(WorldData& data, vx::Array<u32>& out, const vx::Array<UUID>& uuids,
                                const vx::Array<ID32>& names);
bool entity_handle_alive(u32 id);
bool entity_valid_handle(u32 id);
bool entity_valid(u32 id);
// The world an entity was created in (0 when none).
World entity_get_world(u32 id);
void entity_set_name(const Entity& e, ID32 name);
ID32 entity_get_name(const Entity& e);
// Sets flag (kEntityHas*) on a live entity's record; other ids are ignored.
void entity_mark(u32 id, u32 flag);
// The kEntityHas* flags of a live entity (0 for other ids).
u32 entity_flags(u32 id);
// The name of an entity of this world (0 when unnamed or not the world's).
ID32 entity_name_in(const WorldData& data, u32 id);
u32 entity_get_named(World w, ID32 name);
void entity_get_named_all(World w, ID32 name, vx::Array<u32>& out);
void entity_set_folder(const Entity& e, ID32 folder);
ID32 entity_get_folder(const Entity& e);
ID32 join_name_ids(ID32 a, ID32 b);
void entity_add_note(u32 id, ID32 note);
void entity_remove_note(u32 id, ID32 note);
bool entity_has_note(u32 id, ID32 note);
u32 entity_get_by_uuid(const UUID& uuid);
UUID entity_get_uuid(const Entity& e);
void entity_set_uuid(const Entity& e, const char* text);
// Removes the one (name, entity) entry of the world's name index.
void name_index_remove(WorldData& data, ID32 name, u32 id);
// Drops a dying entity of `data`'s world from the other worlds it was named
// in (their name index and foreign names).
void names_abroad_forget(WorldData& data, u32 id);
// Drops every foreign name of a world that goes, counting them off their
// entities' worlds.
void foreign_names_free(WorldData& data);
// FNV-1a 64 of a UUID's 16 bytes.
u64 uuid_hash(const UUID& uuid);

// --- modifier registry (vexa.world.modifiers.cpp) ------------------------------

void modifiers_attach_uuid(ID32 type, u32 entity, const UUID& uuid);
void modifiers_detach_uuid(ID32 type, u32 entity, const UUID& uuid, bool free_empty);
void modifiers_set_uuid(ID32 type, u32 entity, const UUID& uuid);
// Makes room for `instances` more instances (of any types) on up to
// `entities` more entities, so that a batch of attaches grows nothing.
void modifiers_reserve(u32 instances, u32 entities);
// Makes room in the type's lists for `instances` more of its instances.
void modifiers_reserve_type(ID32 type, u32 instances);
UUID modifiers_get_uuid(ID32 type, u32 entity);
void modifiers_get_attached(u32 entity, vx::Array<UUID>& out);
void modifiers_get_attached_types(u32 entity, vx::Array<ID32>& out);
void modifiers_get_entities(ID32 type, vx::Array<u32>& out);
void modifiers_get_instances(ID32 type, vx::Array<UUID>& out);
ID32 modifiers_get_module(const UUID& uuid);
u32 modifiers_get_entity(const UUID& uuid);
// Frees every list the registry owns and its maps (universe shutdown).
void modifiers_destroy(ModifierRegistry& registry);

// --- world render set (vexa.world.render_set.cpp) ------------------------------

u32 world_get_render_set(World w);
void world_render_set_add(World w, u32 geometry, u32 entity);
void world_render_set_remove(World w, u32 geometry, u32 entity);
u32 world_render_get_entity(World w, u32 geometry);
u32 world_render_get_entity_set(World w, u32 entity);

// --- entity destruction and listeners (vexa.world.destroy.cpp) -----------------

u32 entity_on_create(World w, EntityListenerFn callback);
u32 entity_on_destroy(World w, EntityListenerFn callback);
void destroy_entity(const Entity& e);
// Queues a valid entity of this world for the next destruction pass (the
// step destroy_entity and world_clear share); other ids are ignored.
void destroy_queue_add(WorldData& data, u32 id);
void world_clear(World w);
// Destroys an entity now: its modifiers, names, notes, render set and id.
// Runs inline for an entity of the world found last, when that world has no
// prototype instances or data blocks and the entity carries nothing but its
// place in the world (its flags say so); everything else goes to
// destroy_entity_now_in.
inline void destroy_entity_now(const Entity& e, vx::Array<u32>* out = nullptr);
void collect_destroy_tree(WorldData& data, u32 id, vx::Array<u32>& out);
// The frame-loop entry of section `begin`: reports created entities and
// destroys the queued ones, world by world.
void destruction_pass();
// Frees a world's listeners (world teardown).
void destroy_listeners(WorldData& data);


// --- the inline paths of creation and destruction -------------------------------

namespace detail {
// The whole creation of an entity, for the cases the inline path leaves.
u32 create_entity_in(World w, ID32 name);
// The whole destruction of an entity, for the cases the inline path leaves.
void destroy_entity_now_in(Entity e, vx::Array<u32>* out);
}  // namespace detail

// The world's last entity has gone: its list empties now, unless the list
// holds the created list (then the next destruction pass empties it).
inline void world_list_emptied(WorldData& data) {
  if (data.created_apart || data.created_from == data.entity_list.size) {
    data.entity_list.size = data.created_from = 0;
    data.left.size = 0;
  }
}

[[gnu::always_inline]] inline u32 create_entity(World w) {
  // (A world other than the last one found goes the whole way once.)
  if (w == detail::g_last.handle) [[likely]] {
    WorldData& data = *detail::g_last.data;
    EntityPool& pool = *detail::g_last.entities;
    vx::Array<u32>& list = data.entity_list;
    const u32 at = list.size;  // (read once: the record's stores may alias it)
    if (pool.freed_count > (u64)EntityPool::reuse_threshold && at < data.list_room) [[likely]] {
      // Its id enters the world's list and with it the created list.
      const u32 id = pool.take_waiting(w, kEntityUuidUndrawn);
      list.data[at] = id;
      list.size = at + 1;
      ++data.entity_count;
      return id;
    }
  }
  return detail::create_entity_in(w, 0);
}

[[gnu::always_inline]] inline void destroy_entity_now(const Entity& e, vx::Array<u32>* out) {
  if (e.world == detail::g_last.handle && !out) [[likely]] {
    WorldData& data = *detail::g_last.data;
    EntityPool& pool = *detail::g_last.entities;
    const u32 index = entity_index(e.id);
    if ((i64)index <= pool.allocated) [[likely]] {
      // One test of the state word: alive (its generation, no free mark) and
      // carrying nothing the slow path releases. Any other entity, dead ones
      // and those of another world included, goes the whole way.
      const EntityPool::EntityRecord& r = pool.records.data[index];
      if ((r.flags & (kEntityLiveBits | kEntityDestroyWork)) == entity_generation(e.id) && r.world == e.world &&
          !data.destroy_lookups) [[likely]] {
        // Its id stays in the world's list, noted as left, until the list is
        // compacted.
        vx::array::push_back(data.left, e.id);
        vx::array::push_back(data.left, data.entity_list.size);
        if (--data.entity_count == 0) world_list_emptied(data);
        pool.release_index(index, entity_generation(e.id));
        return;
      }
    }
  }
  detail::destroy_entity_now_in(e, out);
}

}  // namespace vexa::world

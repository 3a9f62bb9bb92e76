#pragma once
// Modifier blocks: modifier types described by data blocks, per world. For each
// modifier type used in a world there is one live block (the `data` block) of
// the block schema named by the type, holding one instance per entity that
// has the modifier (the entity id is the instance's user handle). Engine code
// registers per type callbacks that run on attach, detach and change; the
// first use of a type in a world adds the type's phase entries (read from its
// modifier asset) to the world's phases. Script-defined modifier types have
// three typed blocks (`world`, `data`, `runtime`) made from their modifier data.
//   vexa.world.modifiers.blocks.cpp  callbacks, notifications, the blocks of a
//                                    type in a world, phases, the modifier loader
// Data that cannot be used (no schema for the type, missing or malformed
// modifier data) is logged and refused with an empty result.

#include <functional>

#include "vexa.blocks.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::world {

using World = u32;
struct WorldData;

// The blocks of one modifier type in one world.
struct ModifierBlocks {
  ID32 type = 0;
  World world = 0;
  u32 wrld = 0;  // typed block `world`
  u32 data = 0;  // data block (a live block in modifier_blocks, a typed block in type_blocks)
  u32 live = 0;  // typed block `runtime`
};

// A batch of new data-block instances.
struct ModifierLoadResult {
  ID32 type;
  u32 first;  // the data block's instance count before the batch
  u32 count;
};

// attach / detach: world, pre (the preliminary pass), data block, set of instances.
using ModifierSetFn = std::function<void(World, bool, blocks::BlockStruct, u32)>;
// changed: world, change kind, block, instance, field, element index, transient.
using ModifierChangedFn =
    std::function<void(World, ID32, blocks::BlockStruct, blocks::BlockInstance, i32, i32, bool)>;
using ModifierTickFn = std::function<void(World, blocks::BlockStruct, f64)>;

struct ModifierCallback {
  ID32 type;
  ModifierSetFn set;  // attach and detach
  ModifierChangedFn changed;
  ModifierTickFn tick;
};

// The universe's callback multimaps (type -> record, newest registration first).
struct ModifierCallbacks {
  vx::Hash<ModifierCallback*> attach;
  vx::Hash<ModifierCallback*> detach;
  vx::Hash<ModifierCallback*> changed;
  vx::Hash<ModifierCallback*> tick;
};

// One phase entry of a modifier asset.
struct ModifierPhaseEntry {
  ID32 type;
  ID32 stage;
  ID32 phase;
  f32 priority;
};

inline constexpr ID32 kModifierAssetType = hash32("vexa: type/modifier.asset");
inline constexpr ID32 kSelectorRuntime = 0x44c0392b;  // "runtime"
inline constexpr ID32 kSelectorWorld = 0x37a3e893;    // "world"
inline constexpr ID32 kSelectorData = 0xd872e2a5;     // "data"
// The number of typed block definitions modifier data holds.
inline constexpr u32 kModifierDataBlocks = 3;
inline constexpr u32 kModifierDataHeader = 12;

void on_modifier_attach(ID32 type, ModifierSetFn callback);
void on_modifier_detach(ID32 type, ModifierSetFn callback);
void on_modifier_changed(ID32 type, ModifierChangedFn callback);
void on_modifier_tick(ID32 type, ModifierTickFn callback);

// Each attach and detach runs twice, pre = true then pre = false, on the same
// set; detach with pre = false then removes the set's instances.
void notify_modifier_attach(World w, bool pre, ID32 type, u32 instances);
void notify_modifier_detach(World w, bool pre, ID32 type, u32 instances);
void notify_modifier_changed(World w, ID32 type, ID32 kind, blocks::BlockStruct block, blocks::BlockInstance instance,
                             i32 field, i32 index, bool transient);
void notify_modifier_tick(World w, ID32 type, f64 delta);

// The type's modifier blocks in the world, made (with the type's phases and a
// change listener) on first use; an empty record (reported) when the world is
// gone or no schema has the type.
ModifierBlocks modifier_get_blocks(World w, ID32 type);
// The data block of the type in the world without making it; 0 when none.
blocks::BlockStruct modifier_find_data_block(const WorldData& data, ID32 type);
// The typed blocks of a script-defined type, made on first use from its
// modifier data; an empty record (logged) when the data is missing or malformed.
ModifierBlocks modifier_get_or_create_blocks(WorldData& data, ID32 type);
u32 modifier_get_block(World w, ID32 type, ID32 selector);
ID32 modifier_get_modifier_id(World w, u32 block);
void modifier_create(ID32 type, u32 entity, vx::Array<ModifierLoadResult>& results);
void modifier_destroy(ID32 type, u32 entity, vx::Array<ModifierLoadResult>& results);
// A new set (tag 0; the caller destroys it) of the types the entity has.
u32 modifier_get_attached(u32 entity);
bool modifier_has(ID32 type, u32 entity);
// The type's phase entries from its loaded modifier asset (none when not loaded).
void modifier_get_phase_entries(ID32 type, vx::Array<ModifierPhaseEntry>& out);
// The loader of modifier assets: each artifact becomes a block recorded as the
// asset's runtime handle.
void modifier_loader(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids);

// Destroys a world's typed and data blocks and frees their maps / frees the
// universe's callbacks.
void modifier_blocks_free(WorldData& data);
// Removes a destroyed entity's instance from each of its world's data blocks.
void modifier_blocks_forget_entity(WorldData& data, u32 entity);
void modifier_callbacks_free(ModifierCallbacks& callbacks, vx::Allocator& allocator);

}  // namespace vexa::world

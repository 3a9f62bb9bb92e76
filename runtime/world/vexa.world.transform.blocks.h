#pragma once
// Where transforms meet data blocks: the transform block of an entity (its
// instance in the data block of `vexa: system/transform.modifier`), links and
// unlinks mirrored in its `link` field, pending links resolved by address,
// the block sync that writes a transform's values back into its block, the
// transform modifier kind's callbacks, and the transform animation track.
//   vexa.world.transform.links.cpp  the `link` field, pending links, the kind's callbacks
//   vexa.world.transform.sync.cpp   block sync and the animation track

#include "vexa.blocks.h"
#include "vexa.bytereader.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "world/vexa.world.transform.h"

namespace vexa::world {

struct WorldData;
struct Entity;
struct AnimKey;
using World = u32;

inline constexpr ID32 kTransformBlockType = hash32("vexa: system/transform.modifier");
// The fields of the transform block schema, in order.
enum TransformBlockField : int { kTransformFieldPos = 0, kTransformFieldRotation = 1, kTransformFieldScale = 2,
                                 kTransformFieldLink = 3 };
inline constexpr ID32 kTransformFieldLinkName = hash32("link");

// Block sync flags.
enum TransformSyncFlags : u32 { kSyncPos = 1, kSyncScale = 2, kSyncRotation = 4, kSyncIfDifferent = 8,
                                kSyncAll = 15 };

// e's instance in the world's transform data block (not made when missing);
// 0 when none. The block goes to *block when asked.
blocks::BlockInstance transform_block_instance(const WorldData& data, u32 e, blocks::BlockStruct* block = nullptr);
// Whether e's transform block holds a link to an address of at least one UUID.
bool transform_block_has_link(u32 entity);

// What a link / unlink writes into the child's `link` field (nothing for source `block`).
void transform_link_write_block(WorldData& data, u32 child, u32 parent, TransformSource s);
void transform_unlink_write_block(WorldData& data, u32 e, TransformSource s);
// Resolves every pending link present when it starts (links added meanwhile
// wait for the next pass); a link that fails is logged and dropped.
void transform_resolve_pending_links(Transforms& store, World w);
// A change of the `link` field of e's transform block to `address`: 0 does
// nothing; an address with UUIDs links e by it at once; an empty address
// unlinks e (an entity without a parent stays as it is).
void transform_block_link_changed(World w, u32 e, u32 address);

// Writes e's position, rotation (degrees, through the euler cache) and scale
// into its transform block by the flags; nothing for sources `created` and
// `block`, or without a record or block instance.
void transform_sync_block(WorldData& data, u32 e, TransformSource s, u32 flags);
void transform_sync_block(const Entity& e, u32 flags);

// The transform modifier kind: attach (pre pass) creates the transform from
// the block and queues its link; detach (main pass) destroys it; changed
// carries pos, rotation, scale and link into the transform. Registered by init.
void transform_kind_register();

// --- the transform animation track (vexa.world.transform.sync.cpp) --------------
// The animation system registers the type kAnimTransformTrack with
// anim_track_parse_transform (parse), anim_track_apply_transform (apply, once
// per animation tick with the world's evaluated transform tracks) and
// anim_track_free_transform (free); it has no stop and no set callback.

inline constexpr ID32 kAnimTransformTrack = hash32("vexa: anim/transform");

struct TransformTrack {
  u32 target;  // the entity moved; 0 moves nothing
  ID32 channel;
  ID32 mode;
};

// One evaluated track: its record, its current value and its change since
// the previous evaluation.
struct TransformTrackUpdate {
  const TransformTrack* track;
  f64 value;
  f64 delta;
};

// Reads the payload (36-byte target UUID text, u32 channel, u32 mode) at the
// reader into a new track from `allocator`; a text that does not parse (or is
// zero) targets `entity`, the animation's own. Null (logged, reader where it
// was) for a short payload or an unknown channel.
TransformTrack* anim_track_parse_transform(WorldData& data, ByteReader& reader, vx::Allocator& allocator, u32 entity,
                                           vx::Array<AnimKey>& keys);
// Moves, turns or scales each track's target (source user); nothing while the
// world is tagged `edit`.
void anim_track_apply_transform(WorldData& data, const TransformTrackUpdate* updates, u32 count);
void anim_track_free_transform(vx::Allocator& allocator, TransformTrack* track);

}  // namespace vexa::world

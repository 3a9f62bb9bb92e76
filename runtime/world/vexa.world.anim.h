#pragma once
// Animation: per world, clocks and intervals that turn time into progress,
// parsed animation sources with their tracks, keys and markers, the anim
// modifier with its playing animations and event functions, and the tick that
// samples every playing track and hands the values to the track's type.
//   vexa.world.anim.cpp         clocks, intervals, the module state, the anim
//                               modifier, playing and stopping
//   vexa.world.anim.source.cpp  the `VEXAANIM` reader, the source cache and
//                               the binding of tracks to a new play
//   vexa.world.anim.tracks.cpp  the track-type registry and the material track
//   vexa.world.anim.tick.cpp    key sampling and the animation tick
// A track type is one small entry of callbacks (parse, apply, stop, free,
// set) registered under the type's ID32; the module that owns the property a
// track drives supplies it. Main thread only.

#include <functional>

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa {
struct ByteReader;
}

namespace vexa::world {

struct WorldData;
struct Entity;

// --- keys, tracks and sources -------------------------------------------------

// Interpolation of the segment that starts at a key (as a track's default, 0
// and unknown values mean no interpolation).
enum AnimInterp : u8 { kAnimInherit = 0, kAnimCurve = 1, kAnimLinear = 2, kAnimStep = 3 };

struct AnimKey {
  f64 time;
  f64 value;
  f32 in_angle;    // degrees
  f32 in_weight;
  f32 out_angle;   // degrees
  f32 out_weight;
  u8 interp;       // of the segment from this key on; 0: the track's default
};

// An event marker of a track.
struct AnimEvent {
  f64 time;
  ID32 id;
};

struct AnimTrack {
  ID32 id = 0;
  ID32 type = 0;
  u8 interp = 0;
  u32 tick = 0;  // non-zero: a tick event at every evaluation
  f64 from = 0;
  f64 to = 1;
  vx::Array<AnimKey> keys;
  vx::Array<AnimEvent> events;
  u64 payload_offset = 0;  // within the asset record
  i64 payload_size = 0;
  // Keys in non-decreasing time (kept by the reader and each binding, which
  // may remake the keys): the tick may then start its segment search at the
  // segment a play found last, since such keys hold a time in one segment at most.
  bool ascending = true;
};

struct AnimSource {
  ID32 id = 0;
  f32 spare = 30;
  f32 rate = 1;
  i32 play_count = 1;
  vx::Array<AnimTrack*> tracks;
};

// The magic of a compiled animation and the limits its reader keeps.
inline constexpr char kAnimMagic[8] = {'V', 'E', 'X', 'A', 'A', 'N', 'I', 'M'};
inline constexpr u32 kAnimMaxTracks = 16;  // the per-play slots of AnimActive
inline constexpr u32 kAnimHeaderSize = 28;
inline constexpr u32 kAnimTrackHeaderSize = 36;
inline constexpr u32 kAnimKeySize = 36;
inline constexpr u32 kAnimEventSize = 12;

// Reads a whole `VEXAANIM` record of `length` bytes into a new source (world
// allocator). Null, with the reason logged, for a record that is short, has
// the wrong magic, counts or sizes that run past its end, a negative payload
// size or more than kAnimMaxTracks tracks. Nothing is kept on failure.
AnimSource* parse_anim(vx::Allocator& allocator, const u8* bytes, u64 length);
void free_anim_source(vx::Allocator& allocator, AnimSource* source);

// --- clocks and intervals -----------------------------------------------------

struct Clock {
  f64 time = 0;
  f64 previous = 0;
  f32 rate = 0;
  i8 running = 0;
};

struct AnimInterval {
  f64 origin = 0;
  f64 duration = 1;
  f32 rate = 1;
  f32 start = 0;
  f32 end = 0;
  i32 play_count = 1;  // below 1: loops forever
  u32 clock = 0;       // 0: the world's time
  // Raised by every change made through this module's setters (in what was
  // padding): the tick takes the progress a play found at its last
  // evaluation as this tick's progress before only while it stays the same.
  u32 edits = 0;
};

// --- track types --------------------------------------------------------------

// One sampled track of one playing animation in one world tick.
struct AnimUpdate;
using AnimEventFn = std::function<void(u32 entity, u32 anim, f64 progress, f64 value, u32 type, u32 track, ID32 kind)>;
struct AnimEventRecord;

struct AnimUpdate {
  u32 entity;
  u32 anim;
  u32 track;
  u32 type;
  f64 progress;
  f64 value;
  f64 delta;  // value minus the value at the previous local time
  AnimEventRecord* on_event;
  void* data;
};

// Parse reads exactly its payload at the reader (which ends where the payload
// ends) and returns the track's data for this play; null refuses the play (the
// parser logs why). It may rewrite the track's keys (a flip-book makes its
// keys from its frames).
using AnimTrackParseFn = void* (*)(WorldData& world, ByteReader& reader, vx::Allocator& allocator, u32 entity,
                                   vx::Array<AnimKey>& keys);
// Applies a batch of updates, all of this type.
using AnimTrackApplyFn = void (*)(WorldData& world, const AnimUpdate* updates, u32 count);
// One sampled track as a type that needs no more than its track's data, the
// value and its change takes it (the engine's own types): a third of the
// update record, written and read once per track per tick.
struct AnimValue {
  void* data;
  f64 value;
  f64 delta;
};
using AnimTrackApplyValuesFn = void (*)(WorldData& world, const AnimValue* values, u32 count);
using AnimTrackStopFn = void (*)(WorldData& world, u32 entity, void* data);
using AnimTrackFreeFn = void (*)(WorldData& world, vx::Allocator& allocator, u32 entity, void* data);
using AnimTrackSetFn = void (*)(WorldData& world, u32 entity, void* data, ID32 channel, const void* value);

// The entry of one track type; only parse is required. A type with
// `apply_values` is handed its batch in that form (and not through `apply`).
struct AnimTrackType {
  AnimTrackParseFn parse = nullptr;
  AnimTrackApplyFn apply = nullptr;
  AnimTrackStopFn stop = nullptr;
  AnimTrackFreeFn free = nullptr;
  AnimTrackSetFn set = nullptr;
  AnimTrackApplyValuesFn apply_values = nullptr;
};

inline constexpr ID32 kAnimMaterialTrack = hash32("vexa: anim/material");

// Stores (or replaces) the entry of a type; registrations last as long as the
// universe and serve every world. False without a universe or a parse.
bool anim_register_track_type(ID32 type, const AnimTrackType& entry);
// The entry of a type, null when none is registered.
const AnimTrackType* anim_find_track_type(ID32 type);
// Registers every track type the engine knows (the world core calls it as
// each world is made; registering again is harmless).
void anim_register_track_types();

// The material track: drives one component of a material input.
struct MaterialTrack {
  u32 material;
  ID32 input;
  ID32 channel;
};
void* anim_track_parse_material(WorldData& world, ByteReader& reader, vx::Allocator& allocator, u32 entity,
                                vx::Array<AnimKey>& keys);
void anim_track_apply_material(WorldData& world, const AnimUpdate* updates, u32 count);
void anim_track_apply_material_values(WorldData& world, const AnimValue* values, u32 count);
void anim_track_set_material(WorldData& world, u32 entity, void* data, ID32 channel, const void* value);
// Returns plain track data to the allocator.
void anim_track_free(WorldData& world, vx::Allocator& allocator, u32 entity, void* data);

// --- playing animations -------------------------------------------------------

// An event function shared by its playing animation and the events queued
// for it; freed when the last of them lets go. `released` is set when the
// function is replaced: events still queued for it are then dropped.
struct AnimEventRecord {
  AnimEventFn fn;
  u32 refs = 0;
  bool released = false;
};

// Lets go of one reference to an event record, freeing it with the last one.
void anim_event_release_ref(AnimEventRecord* record);
// Queues an event on the runtime tick queue holding a reference to the
// record; at delivery a record whose function was replaced is skipped.
void anim_queue_event(AnimEventRecord* record, u32 entity, u32 anim, f64 progress, f64 value, u32 type, u32 track,
                      ID32 kind);

inline constexpr ID32 kAnimEventStart = hash32("start");
inline constexpr ID32 kAnimEventComplete = hash32("complete");
inline constexpr ID32 kAnimEventTick = hash32("tick");
inline constexpr ID32 kAnimModifier = hash32("vexa: modifier/anim");

struct AnimData {
  u32 entity = 0;
  vx::Array<u32> active;
  vx::Array<ID32> autoplay;
  vx::Array<u32> autoplay_active;
};

struct AnimRange {
  f64 from;
  f64 to;
};
struct AnimMarker {
  f64 time;
  ID32 id;    // 0: none
  u32 index;  // the marker's place in its track's events
};

// Track slots of a playing animation that the tick keeps in the record itself.
inline constexpr u32 kAnimInlineTracks = 2;

// What the tick reads of a play's track at every evaluation: the track
// type's data for this play, the value sampled at the last evaluation and
// the key segment it was found in.
struct AnimSlot {
  void* data = nullptr;
  f64 sampled = 0;
  u32 segment = 0;
};

// What the tick reads of a play's track only when flagged in the record: the
// value range once it was set apart from the track's own, and the next armed
// marker.
struct AnimSlotMore {
  AnimRange range = {0, 1};
  AnimMarker next = {0, 0, 0};
};

// The parts of a playing animation that are not read at every frame, made
// only for a play that needs them (markers, a range of its own, more tracks
// than the record holds): per-track ranges and markers, and the slots of the
// tracks past the inline ones.
struct AnimActiveMore {
  AnimSlotMore tracks[kAnimMaxTracks];
  AnimSlot slots[kAnimMaxTracks - kAnimInlineTracks];
};

// One playing animation: 128 bytes holding what the tick reads of it every
// frame, in the pool's dense order, so that the tick walks the plays as one
// stream; the rest is behind `more`.
struct AnimActive {
  u32 handle = 0;
  u32 interval = 0;
  u32 entity = 0;
  u8 state = 0;
  u8 started = 255;  // the reserved record never reports a start
  // Non-zero while `sampled_progress`, `sampled_clock`, `sampled_edits` and
  // each slot's `sampled` hold what the last evaluation found (cleared when a
  // range changes); 2 when the play then also had the shape that the tick
  // takes a shorter way for while its interval stays unedited.
  u8 sampled_valid = 0;
  u8 track_count = 0;
  AnimEventRecord* on_event = nullptr;
  AnimSource* source = nullptr;
  AnimActiveMore* more = nullptr;  // null when the play needs none
  // The last evaluation: its progress, its clock time (single precision) and
  // its interval's edit count. A tick whose time before is that clock time,
  // with the interval unedited, takes its progress and values before from
  // here instead of computing them again.
  f32 sampled_progress = 0;
  f32 sampled_clock = 0;
  u32 sampled_edits = 0;
  u16 armed = 0;   // bit i: slot i has an armed marker (in `more`)
  u16 ranged = 0;  // bit i: slot i has a range of its own (in `more`), else the track's
  u32 interval_at = 0;  // where `interval` was in its pool's dense order when last looked up
  // The reciprocals of the interval's range length and duration as they were
  // at the last evaluation, so that the progress mapping multiplies where it
  // would divide (with the same results; see the tick).
  f64 inv_range = 0;
  f64 inv_duration = 0;
  AnimSlot tracks[kAnimInlineTracks];
};
static_assert(sizeof(AnimActive) == 128, "a playing animation fills two cache lines");
static_assert(kAnimMaxTracks <= 16, "the flag words of AnimActive hold 16 slots");

// Slot i of a play (the record's own first; `more` holds the rest).
inline AnimSlot& anim_slot(AnimActive& a, u32 i) {
  return i < kAnimInlineTracks ? a.tracks[i] : a.more->slots[i - kAnimInlineTracks];
}
inline const AnimSlot& anim_slot(const AnimActive& a, u32 i) { return anim_slot(const_cast<AnimActive&>(a), i); }
// The value range of slot i of a play: its own once set, else its track's.
inline AnimRange anim_slot_range(const AnimActive& a, u32 i) {
  if (a.ranged >> i & 1) return a.more->tracks[i].range;
  const AnimTrack& t = *a.source->tracks.data[i];
  return AnimRange{t.from, t.to};
}

// The sampled values of one track type, gathered by the tick: as values for
// a type with `apply_values`, otherwise as updates.
struct AnimBatch {
  u32 type;
  vx::Array<AnimUpdate>* updates;
  vx::Array<AnimValue>* values;
};

// A playing animation as the tick's first step for it (progress, state)
// leaves it for the second (start event, sampling, values, tick and marker
// events): its local times now and before, its progress, and its dense
// position in `_active` (low 24 bits) with what is due (high 8 bits).
struct AnimEvaluation {
  f64 now;
  f64 before;
  f32 progress;
  u32 at;
};

// The animation state of one world (WorldData::_anims).
struct Anims {
  void init(vx::Allocator& allocator);
  // Frees the members' storage (reset_anims has emptied them).
  void destroy_store();

  vx::Allocator* allocator = nullptr;
  parray<AnimInterval> _intervals;
  parray<Clock> _clocks;
  vx::Hash<u32> _item_handles;  // entity -> record handle
  parray<AnimData*> _items;
  vx::Hash<AnimSource*> _sources;
  vx::Array<u32> _pending;
  parray<AnimActive> _active;
  // One batch per track type, reused from tick to tick so that the values
  // are gathered into memory that stays warm.
  vx::Array<AnimBatch> _batches;
  // Set when a binding remade a track's keys: the next tick samples afresh
  // instead of reusing the values of the last evaluation.
  bool _keys_changed = false;
  // The tick takes steady plays two at a time by a shorter way with the
  // same results; tests turn it off to compare the two.
  bool _steady_way = true;
  // How many plays the last tick took that way.
  u32 _steady_plays = 0;
};

// World teardown: ends every playing animation, frees every record and every
// cached source.
void reset_anims(WorldData& data);

// Clocks and intervals. Calls that name a world or handle that is not live
// are reported and give 0 / do nothing.
u32 create_clock(u32 world, f32 rate, bool running);
f64 clock_get_time(u32 world, u32 clock);
// A duration that is not finite or not above 0 is refused (0).
u32 create_anim_interval(u32 world, f32 duration, f32 rate);
f32 interval_time(const WorldData& data, u32 interval);
// The progress of an interval record at the time of its clock (`previous`:
// the clock's previous time). 0 for a duration that is not above 0.
f32 interval_progress(const WorldData& data, const AnimInterval& interval, bool previous);
f32 anim_interval_time(u32 world, u32 interval);
void anim_interval_set_time(u32 world, u32 interval, f32 time);
void anim_interval_set_now(u32 world, u32 interval, f32 offset);
void anim_interval_set_play_count(u32 world, u32 interval, i32 count);
void anim_interval_set_clock(u32 world, u32 interval, u32 clock);
void anim_interval_set_rate(u32 world, u32 interval, f32 rate);
// A duration that is not finite or not above 0 is refused (nothing changes).
void anim_interval_set_duration(u32 world, u32 interval, f32 duration);
void anim_interval_set_start(u32 world, u32 interval, f32 start);
void anim_interval_set_end(u32 world, u32 interval, f32 end);
f32 anim_interval_get_now(u32 world, u32 interval);
i32 anim_interval_get_play_count(u32 world, u32 interval);
u32 anim_interval_get_clock(u32 world, u32 interval);
f32 anim_interval_get_rate(u32 world, u32 interval);
f32 anim_interval_get_duration(u32 world, u32 interval);
f32 anim_interval_get_start(u32 world, u32 interval);
f32 anim_interval_get_end(u32 world, u32 interval);
// Record-level setters with the clamps (shared by the per-animation forwarders).
void interval_set_rate(AnimInterval& interval, f32 rate);
void interval_set_start(AnimInterval& interval, f32 start);
void interval_set_end(AnimInterval& interval, f32 end);
// The current time of a clock (0: the world's), and its previous time.
f64 interval_clock_now(const WorldData& data, u32 clock, bool previous);

// The anim modifier.
bool create_anim(const Entity& e);
void destroy_anim(const Entity& e);
void anim_destroy_record(WorldData& data, u32 entity);
bool anim_has(const Entity& e);
// Replaces the auto-play list and queues the entity: at the next tick its
// list plays once per time it was queued (set twice before a tick, twice).
void anim_set_autoplay(const Entity& e, const ID32* ids, u32 count);
// Starts each listed animation now, in order, and makes the list the
// entity's auto-play list as already started (stop_autoplay stops them; the
// next tick does not start them again).
void anim_play_as_autoplay(const Entity& e, const ID32* ids, u32 count);
void anim_stop_autoplay(const Entity& e);

// Playing. anim_play gives 0 (logged) when the entity has no record, the
// animation is not held or not readable, a track type is not registered or a
// track's payload is refused, or the animation has no keys.
u32 anim_play(const Entity& e, ID32 anim, f32 offset);
u32 anim_play_only(const Entity& e, ID32 anim, f32 offset);
void anim_stop_handle(const Entity& e, u32 handle, bool run_stop);
void anim_stop_all(const Entity& e, bool run_stop);
void anim_stop(WorldData& data, AnimActive& anim);
// Sets (or, with an empty function, clears) the event function.
void anim_on_event(const Entity& e, u32 handle, AnimEventFn fn);

bool anim_valid(const Entity& e, u32 handle);
void anim_get_active(const Entity& e, vx::Array<u32>& out);
ID32 anim_get_source_id(const Entity& e, u32 handle);
u8 anim_get_state(const Entity& e, u32 handle);
bool anim_has_track(const Entity& e, u32 handle, ID32 track);
void anim_track_set(const Entity& e, u32 handle, ID32 track, ID32 channel, const void* value);
void anim_track_set_range(const Entity& e, u32 handle, ID32 track, f64 from, f64 to);
AnimRange anim_track_get_range(const Entity& e, u32 handle, ID32 track);
void anim_set_play_count(const Entity& e, u32 handle, i32 count);
void anim_set_rate(const Entity& e, u32 handle, f32 rate);
void anim_set_start(const Entity& e, u32 handle, f32 start);
void anim_set_end(const Entity& e, u32 handle, f32 end);
i32 anim_get_play_count(const Entity& e, u32 handle);
f32 anim_get_rate(const Entity& e, u32 handle);
f32 anim_get_duration(const Entity& e, u32 handle);
f32 anim_get_start(const Entity& e, u32 handle);
f32 anim_get_end(const Entity& e, u32 handle);
f32 anim_get_interval_time(const Entity& e, u32 handle);
// Places the playhead at a fraction of the duration; nothing at rate 0 (no
// time would bring the playhead there) or for a fraction that is not finite.
void anim_set_interval_time(const Entity& e, u32 handle, f32 fraction);

// --- sampling and the tick (vexa.world.anim.tick.cpp) -------------------------

f64 anim_track_sample(u8 interp, AnimRange range, const vx::Array<AnimKey>& keys, f64 time, f64 fallback);
void tick_animation(WorldData& data, f64 delta);

}  // namespace vexa::world

// Clocks and intervals, the animation module's state in a world, the anim
// modifier, and starting and stopping playing animations.

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "assets/vexa.assets.h"
#include "vexa.log.h"
#include "vexa.runtime.tick.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// Event records come from the default allocator, not the world's, because a queued event can still
// hold one after its animation has ended. anim_on_event and anim_event_release_ref both have to
// use this allocator.
vx::Allocator& event_allocator() { return vx::memory::default_allocator(); }

// A reference to an event record that counts itself, so that a queued event
// keeps its record alive until it has run or been dropped.
struct EventRef {
  AnimEventRecord* record = nullptr;
  explicit EventRef(AnimEventRecord* r) : record(r) {
    if (record) ++record->refs;
  }
  // A copy goes through the pointer constructor and so takes its own reference. Queuing a lambda
  // copies its captures, and each copy's destructor then gives back exactly one.
  EventRef(const EventRef& o) : EventRef(o.record) {}
  EventRef& operator=(const EventRef&) = delete;
  ~EventRef() { anim_event_release_ref(record); }
};

// Call it once the record is out of the pool and the handle hash. The destructor runs by hand
// because the record was built with placement new.
void free_record_arrays(vx::Allocator& a, AnimData* d) {
  d->~AnimData();
  a.deallocate(d);
}

// The anim record of an entity, null when it has none.
AnimData* record_of(WorldData& data, u32 entity) {
  // A missing entity reads as handle 0, so 0 is treated as no record before the pool is asked.
  const u32 h = vx::hash::get(data._anims._item_handles, entity, 0u);
  if (!h || !data._anims._items.valid(h)) return nullptr;
  return data._anims._items.get(h);
}

// The playing animation behind a handle of an entity's world, reported when
// the world or the handle is not live.
AnimActive* active_of(const Entity& e, u32 handle, WorldData** out_data = nullptr) {
  // The entity serves only to name the world here; the handle alone picks the animation. The
  // pointer returned leads into the pool, so use it before animations are added or removed.
  WorldData* data = world_lookup(e.world);
  if (!data) return nullptr;
  if (!data->_anims._active.valid(handle)) {
    report(__FILE__, __LINE__, "world._anims._active.valid(handle)", "not a playing animation");
    return nullptr;
  }
  if (out_data) *out_data = data;
  return &data->_anims._active.get(handle);
}

AnimInterval* interval_of(u32 world, u32 interval, WorldData** out_data = nullptr) {
  WorldData* data = world_lookup(world);
  if (!data) return nullptr;
  if (!data->_anims._intervals.valid(interval)) {
    report(__FILE__, __LINE__, "world._anims._intervals.valid(interval)", "invalid interval");
    return nullptr;
  }
  if (out_data) *out_data = data;
  return &data->_anims._intervals.get(interval);
}

// The room a play keeps apart from its record: made for a play whose source
// has markers or more tracks than the record holds, or once a range is set.
AnimActiveMore* make_more(Anims& m) {
  // The room is zeroed through the member defaults: no slot holds data, no marker is armed, and a
  // range counts only after its bit in `ranged` is set.
  void* mem = m.allocator->allocate(sizeof(AnimActiveMore), alignof(AnimActiveMore), __FILE__, "anim_play", __LINE__);
  return new (mem) AnimActiveMore();
}

// The pointer is cleared so that a second call does nothing. The struct holds plain data, so no
// destructor is needed, but track data reached through its slots has to be unbound first.
void free_more(Anims& m, AnimActive& a) {
  if (!a.more) return;
  m.allocator->deallocate(a.more);
  a.more = nullptr;
}

// The span of a source's keys: the latest key time minus the earliest; not
// finite when no track holds a key.
f64 key_span(const AnimSource& source) {
  f64 hi = std::numeric_limits<f64>::min();
  f64 lo = std::numeric_limits<f64>::max();
  for (const AnimTrack* t : source.tracks)
    for (const AnimKey& k : t->keys) {
      if (k.time > hi) hi = k.time;
      if (k.time < lo) lo = k.time;
    }
  return hi - lo;
}

}  // namespace

// Lets go of one reference; frees the record with the last one.
void anim_event_release_ref(AnimEventRecord* record) {
  // The test itself lowers the count: from 2 it drops to 1 and the record stays, from 1 it drops
  // to 0 and the record is freed.
  if (!record || --record->refs) return;
  record->~AnimEventRecord();
  event_allocator().deallocate(record);
}

// Queues an event for the record; dropped at delivery when the function has
// been replaced since.
void anim_queue_event(AnimEventRecord* record, u32 entity, u32 anim, f64 progress, f64 value, u32 type, u32 track,
                      ID32 kind) {
  if (!record) return;
  // With the play's own reference at 1, this local raises the count to 2 and the lambda's copy to
  // 3. Once the function returns, the queued copy alone keeps the record alive, even if the play
  // ends before delivery.
  EventRef ref(record);
  runtime::tick_queue([ref, entity, anim, progress, value, type, track, kind] {
    // Tested at delivery because the function can be replaced between queuing and running. An
    // empty std::function would throw when called.
    if (ref.record->released || !ref.record->fn) return;
    // Copied: the function may replace its own record while it runs.
    AnimEventFn fn = ref.record->fn;
    fn(entity, anim, progress, value, type, track, kind);
  });
}

// --- module state ---------------------------------------------------------------

void Anims::init(vx::Allocator& a) {
  // The allocator is kept for records, side rooms and batches made later. Each pool is also given
  // a blank record of its type.
  allocator = &a;
  _intervals.init(a, AnimInterval{});
  _clocks.init(a, Clock{});
  _item_handles = vx::Hash<u32>(a);
  _items.init(a, nullptr);
  _sources = vx::Hash<AnimSource*>(a);
  _pending = vx::Array<u32>(a);
  _active.init(a, AnimActive{});
  _batches = vx::Array<AnimBatch>(a);
}

// Frees containers, not what their pointers lead to: records and sources have to be gone already,
// as reset_anims leaves them, or their blocks leak.
void Anims::destroy_store() {
  _intervals.destroy();
  _clocks.destroy();
  _item_handles = vx::Hash<u32>();
  _items.destroy();
  _sources = vx::Hash<AnimSource*>();
  vx::array::set_capacity(_pending, 0);
  _active.destroy();
  for (AnimBatch& b : _batches) {
    // A batch owns two Array objects that were allocated on their own. The destructor frees the
    // elements, the allocator then the object, and both must happen before `_batches` drops the
    // pointers.
    b.updates->~Array();
    allocator->deallocate(b.updates);
    b.values->~Array();
    allocator->deallocate(b.values);
  }
  vx::array::set_capacity(_batches, 0);
}

// The handle hash is cleared after the loops because anim_destroy_record finds the record through
// it. Cleared earlier, the record would not be found, the pool would not shrink and the first loop
// would never end.
void reset_anims(WorldData& data) {
  Anims& m = data._anims;
  // Records first (their animations end with them), then what is left playing.
  while (m._items.count()) anim_destroy_record(data, m._items._items[m._items.size() - 1]->entity);
  while (m._active.count()) anim_stop(data, m._active._items[m._active.size() - 1]);
  // Sources go after the plays, since a playing animation holds a plain pointer to its source.
  for (u32 i = 0; i < m._sources._entries.size; ++i) free_anim_source(*m.allocator, m._sources._entries.data[i].value);
  vx::hash::clear(m._sources);
  vx::hash::clear(m._item_handles);
  vx::array::clear(m._pending);
}

// --- clocks ---------------------------------------------------------------------

u32 create_clock(u32 world, f32 rate, bool running) {
  WorldData* data = world_lookup(world);
  // The 0 returned on failure is also what an interval uses for the world's time, so an interval
  // given a failed clock follows the world.
  if (!data || !pool_has_room(data->_anims._clocks.can_add(), "animation clock")) return 0;
  Clock c;
  c.rate = rate;
  c.running = running ? 1 : 0;
  return data->_anims._clocks.add(c);
}

f64 clock_get_time(u32 world, u32 clock) {
  WorldData* data = world_lookup(world);
  if (!data) return 0;
  // Handle 0 is passed on to the pool here; it does not stand for the world's time as it does in
  // interval_clock_now.
  if (clock && !data->_anims._clocks.valid(clock)) {
    report(__FILE__, __LINE__, "world._anims._clocks.valid(clock)", "invalid clock");
    return 0;
  }
  return data->_anims._clocks.get(clock).time;
}

// --- intervals ------------------------------------------------------------------

u32 create_anim_interval(u32 world, f32 duration, f32 rate) {
  WorldData* data = world_lookup(world);
  if (!data) return 0;
  if (!(std::isfinite(duration) && duration > 0)) {
    report(__FILE__, __LINE__, "duration > 0", "an interval needs a finite duration above 0");
    return 0;
  }
  if (!pool_has_room(data->_anims._intervals.can_add(), "animation interval")) return 0;
  AnimInterval i;
  i.duration = duration;
  i.rate = rate;
  // The default end is 0, which would leave an empty range, so a new interval is opened to its
  // full length. Its origin stays at clock time 0 until a setter moves it.
  i.end = duration;
  return data->_anims._intervals.add(i);
}

f64 interval_clock_now(const WorldData& data, u32 clock, bool previous) {
  // The world keeps no previous time, so it is worked out: time 10 with delta 0.5 gives 9.5. A
  // clock stores its own.
  if (clock == 0) return previous ? data.time - data.delta : data.time;
  // A clock handle set by a script is checked only here, where it is used: a
  // dead one counts as the world's time.
  if (!data._anims._clocks.valid(clock)) return previous ? data.time - data.delta : data.time;
  const Clock& c = data._anims._clocks.get(clock);
  return previous ? c.previous : c.time;
}

// Works from a world already at hand and gives 0 for a dead handle without a report, unlike
// anim_interval_time.
f32 interval_time(const WorldData& data, u32 interval) {
  if (interval && !data._anims._intervals.valid(interval)) return 0;
  return interval_progress(data, data._anims._intervals.get(interval), false);
}

f32 anim_interval_time(u32 world, u32 interval) {
  WorldData* data = nullptr;
  AnimInterval* in = interval_of(world, interval, &data);
  return in ? interval_progress(*data, *in, false) : 0;
}

void anim_interval_set_time(u32 world, u32 interval, f32 time) {
  if (AnimInterval* in = interval_of(world, interval)) {
    // The value is an absolute time on the interval's clock. It moves the point the interval
    // counts from, not the playhead directly.
    in->origin = time;
    // Any setter that changes the record has to raise this count. Without it the tick could go on
    // using the progress kept from its last evaluation.
    ++in->edits;
  }
}

void anim_interval_set_now(u32 world, u32 interval, f32 offset) {
  WorldData* data = nullptr;
  if (AnimInterval* in = interval_of(world, interval, &data)) {
    // The clock is narrowed to f32 before the offset is added, as in anim_play, so both give the
    // same origin for the same time and offset. At time 12 an offset of 2 gives origin 14, ahead
    // of now.
    in->origin = (f64)((f32)interval_clock_now(*data, in->clock, false) + offset);
    ++in->edits;
  }
}

void anim_interval_set_play_count(u32 world, u32 interval, i32 count) {
  if (AnimInterval* in = interval_of(world, interval)) {
    in->play_count = count;
    ++in->edits;
  }
}

void anim_interval_set_clock(u32 world, u32 interval, u32 clock) {
  if (AnimInterval* in = interval_of(world, interval)) {
    // The origin is not converted and is now measured on the new clock: an origin of 100 taken
    // from the world's time lies 100 ahead on a clock standing at 0. Call anim_interval_set_now
    // afterwards to start from the new clock's present time.
    in->clock = clock;
    ++in->edits;
  }
}

void interval_set_rate(AnimInterval& in, f32 rate) {
  const f64 r = std::fabs((f64)rate);
  // Rates too small to matter, in either direction, become exactly 0, so that later code can test
  // for a stopped interval with == 0 before it divides. NaN needs its own test because it compares
  // false with everything.
  in.rate = (r < 1e-5 || std::isnan(r)) ? 0.0f : rate;
  ++in.edits;
}

void interval_set_start(AnimInterval& in, f32 start) {
  // Written so that NaN also falls to 0. The result is held within 0 and the duration, and the end
  // is pushed up if needed: with duration 4 and end 3, a start of 6 becomes 4 and the end becomes
  // 4 too.
  f32 s = 0 < start ? start : 0;
  if (s > (f32)in.duration) s = (f32)in.duration;
  in.start = s;
  if (s > in.end) in.end = s;
  ++in.edits;
}

// Keeps start <= end by raising the end, never by moving the start. To move both, set the start
// first: going from 2..3 to 0..1, an end of 1 set first is raised back to 2, and the start then
// leaves 0..2.
void interval_set_end(AnimInterval& in, f32 end) {
  f32 e = 0 < end ? end : 0;
  if (e > (f32)in.duration) e = (f32)in.duration;
  in.end = e;
  if (!(e >= in.start)) in.end = in.start;
  ++in.edits;
}

void anim_interval_set_rate(u32 world, u32 interval, f32 rate) {
  if (AnimInterval* in = interval_of(world, interval)) interval_set_rate(*in, rate);
}

void anim_interval_set_duration(u32 world, u32 interval, f32 duration) {
  AnimInterval* in = interval_of(world, interval);
  if (!in) return;
  if (!(std::isfinite(duration) && duration > 0)) {
    report(__FILE__, __LINE__, "duration > 0", "an interval needs a finite duration above 0");
    return;
  }
  in->duration = duration;
  // A range trimmed earlier is dropped: 1..2 within a duration of 4 becomes 0..8 when the duration
  // is set to 8. Set start and end after the duration, not before.
  in->start = 0;
  in->end = duration;
  ++in->edits;
}

void anim_interval_set_start(u32 world, u32 interval, f32 start) {
  if (AnimInterval* in = interval_of(world, interval)) interval_set_start(*in, start);
}

void anim_interval_set_end(u32 world, u32 interval, f32 end) {
  if (AnimInterval* in = interval_of(world, interval)) interval_set_end(*in, end);
}

// Gives back the origin stored by anim_interval_set_time or anim_interval_set_now, not the clock's
// current time.
f32 anim_interval_get_now(u32 world, u32 interval) {
  const AnimInterval* in = interval_of(world, interval);
  return in ? (f32)in->origin : 0;
}
// The 0 for an interval that is not live looks the same as a real count of 0, which loops forever.
i32 anim_interval_get_play_count(u32 world, u32 interval) {
  const AnimInterval* in = interval_of(world, interval);
  return in ? in->play_count : 0;
}
u32 anim_interval_get_clock(u32 world, u32 interval) {
  const AnimInterval* in = interval_of(world, interval);
  return in ? in->clock : 0;
}
f32 anim_interval_get_rate(u32 world, u32 interval) {
  const AnimInterval* in = interval_of(world, interval);
  return in ? in->rate : 0;
}
f32 anim_interval_get_duration(u32 world, u32 interval) {
  const AnimInterval* in = interval_of(world, interval);
  return in ? (f32)in->duration : 0;
}
f32 anim_interval_get_start(u32 world, u32 interval) {
  const AnimInterval* in = interval_of(world, interval);
  return in ? in->start : 0;
}
f32 anim_interval_get_end(u32 world, u32 interval) {
  const AnimInterval* in = interval_of(world, interval);
  return in ? in->end : 0;
}

// --- the anim modifier ----------------------------------------------------------

bool create_anim(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return false;
  if (!entity_valid(e.id) || entity_get_world(e.id) != e.world) {
    report(__FILE__, __LINE__, "vexa::world::entity_valid(on.entity)", "anim on an entity that is not alive in that world");
    return false;
  }
  // A second record would orphan the first: the entity keeps the one it has.
  if (record_of(*data, e.id)) {
    report(__FILE__, __LINE__, "!anim_has(on)", "the entity has an anim already");
    return false;
  }
  Anims& m = data->_anims;
  // Room is checked before the uuid is attached and the record allocated, so a full pool leaves
  // nothing to undo.
  if (!pool_has_room(m._items.can_add(), "animation")) return false;
  modifiers_attach_uuid(kAnimModifier, e.id, unique::make_uuid());
  void* mem = m.allocator->allocate(sizeof(AnimData), alignof(AnimData), __FILE__, "create_anim", __LINE__);
  AnimData* d = new (mem) AnimData{e.id, vx::Array<u32>(*m.allocator), vx::Array<ID32>(*m.allocator),
                                   vx::Array<u32>(*m.allocator)};
  // Both links are needed: the pool owns the handle and the hash leads from the entity to it.
  // record_of finds nothing if either is absent.
  vx::hash::set(m._item_handles, e.id, m._items.add(d));
  entity_mark(e.id, kEntityHasAnim);
  return true;
}

void destroy_anim(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data || !record_of(*data, e.id)) return;
  // The record does not hold its uuid, so it is read back while the modifier is still attached;
  // the detach call needs it.
  const UUID uuid = modifiers_get_uuid(kAnimModifier, e.id);
  modifiers_detach_uuid(kAnimModifier, e.id, uuid, true);
  anim_destroy_record(*data, e.id);
}

// Ends the animations and frees the record but leaves the modifier's uuid attached, which
// destroy_anim deals with. No stop callbacks of the track types run on this path.
void anim_destroy_record(WorldData& data, u32 entity) {
  AnimData* d = record_of(data, entity);
  if (!d) return;
  Anims& m = data._anims;
  while (d->active.size) {
    const u32 h = d->active.data[d->active.size - 1];
    if (m._active.valid(h)) {
      // anim_stop takes the handle out of this same list, so each pass shortens it: 5, 9 becomes 5
      // and then empty.
      anim_stop(data, m._active.get(h));
    } else {
      --d->active.size;  // a stale entry: nothing plays under it any more
    }
  }
  // The handle is read before its hash entry goes, as the pool can remove the record only by
  // handle.
  const u32 handle = vx::hash::get(m._item_handles, entity, 0u);
  vx::hash::remove(m._item_handles, entity);
  m._items.remove(handle);
  free_record_arrays(*m.allocator, d);
}

bool anim_has(const Entity& e) {
  WorldData* data = world_find(e.world);
  return data && record_of(*data, e.id) != nullptr;
}

namespace {

// Replaces the entity's auto-play list and queues the entity, or with
// `once` only when it is not queued already.
void set_autoplay(const Entity& e, const ID32* ids, u32 count, bool once) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  AnimData* d = record_of(*data, e.id);
  if (!d) {
    report(__FILE__, __LINE__, "anim_has(on)", "auto-play on an entity without anim");
    return;
  }
  // The old list is emptied before `ids` is read, so `ids` must not point into the entity's own
  // list.
  vx::array::clear(d->autoplay);
  if (count) vx::array::append(d->autoplay, ids, count);
  if (once)
    for (u32 id : data->_anims._pending)
      if (id == e.id) return;
  // Only the entity is queued, not the list. Setting list A and then list B before a tick leaves
  // two entries that both find B, so B plays twice and A not at all.
  vx::array::push_back(data->_anims._pending, e.id);
}

}  // namespace

void anim_set_autoplay(const Entity& e, const ID32* ids, u32 count) {
  // Queued at every call: an entity queued twice before a tick plays its
  // list twice.
  set_autoplay(e, ids, count, false);
}

void anim_play_as_autoplay(const Entity& e, const ID32* ids, u32 count) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  if (!record_of(*data, e.id)) {
    report(__FILE__, __LINE__, "anim_has(on)", "auto-play on an entity without anim");
    return;
  }
  // Handles are gathered aside, and the record is looked up again after the loop, because each
  // play runs track parsers that take the world.
  vx::Array<u32> started(vx::memory::default_scratch_allocator());
  for (u32 i = 0; i < count; ++i)
    if (const u32 handle = anim_play(e, ids[i], 0)) vx::array::push_back(started, handle);
  AnimData* d = record_of(*data, e.id);
  if (!d) return;
  vx::array::clear(d->autoplay);
  // The whole list is stored, including animations that failed to start, while only handles that
  // did start go into autoplay_active. Those are added to the ones from earlier calls, so
  // anim_stop_autoplay still reaches both.
  if (count) vx::array::append(d->autoplay, ids, count);
  vx::array::append(d->autoplay_active, started);
  // Started already: a start still waiting for the next tick would start
  // the list a second time.
  vx::Array<u32>& pending = data->_anims._pending;
  for (u32 i = 0; i < pending.size; ++i) {
    if (pending.data[i] != e.id) continue;
    // The parts overlap, hence memmove; the other entities keep their order. Taking 3 out of 7, 3,
    // 8 moves one entry and leaves 7, 8.
    std::memmove(pending.data + i, pending.data + i + 1, (size_t)(pending.size - i - 1) * sizeof(u32));
    --pending.size;
    break;
  }
}

void anim_stop_autoplay(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  AnimData* d = record_of(*data, e.id);
  if (!d) return;
  // The list is copied and emptied before anything stops, as stop callbacks run in between. It may
  // hold handles that have ended by themselves, since anim_stop does not clear them from here;
  // anim_stop_handle passes over those.
  vx::Array<u32> handles(vx::memory::default_scratch_allocator());
  vx::array::append(handles, d->autoplay_active.data, d->autoplay_active.size);
  vx::array::clear(d->autoplay_active);
  for (u32 h : handles) anim_stop_handle(e, h, true);
}

// --- playing ----------------------------------------------------------------------

AnimSource* anim_get_source(WorldData& data, ID32 anim);
// On false, anim_play frees the side room and nothing else, so a binding that fails has to release
// whatever it had already bound. After true, anim_unbind_tracks is owed.
bool anim_bind_tracks(WorldData& data, u32 entity, AnimSource& source, ID32 anim, AnimActive& active);
void anim_unbind_tracks(WorldData& data, AnimActive& active);

// The play is built in a local record and enters the pools only once nothing can refuse it any
// more, so each early return has little to undo.
u32 anim_play(const Entity& e, ID32 anim, f32 offset) {
  WorldData* data = world_lookup(e.world);
  if (!data) return 0;
  AnimData* d = record_of(*data, e.id);
  if (!d) {
    report(__FILE__, __LINE__, "world._anims._items.has(on.entity)", "play on an entity without anim");
    return 0;
  }
  Anims& m = data->_anims;
  // Both pools are checked up front, so that the two adds at the end do not fail with tracks
  // already bound.
  if (!pool_has_room(m._active.can_add(), "playing animation") ||
      !pool_has_room(m._intervals.can_add(), "animation interval"))
    return 0;
  AnimSource* source = anim_get_source(*data, anim);
  if (!source) return 0;
  AnimActive a;
  a.entity = e.id;
  a.state = 1;
  // Replaces the default 255, which marks a record that never reports its start.
  a.started = 0;
  a.source = source;
  a.track_count = (u8)source->tracks.size;
  bool needs_more = source->tracks.size > kAnimInlineTracks;
  for (const AnimTrack* t : source->tracks) needs_more = needs_more || t->events.size != 0;
  // Has to come before binding: anim_slot reaches through `more` without a test from the third
  // track on, so with three tracks the last one's data goes to more->slots[0].
  if (needs_more) a.more = make_more(m);
  if (!anim_bind_tracks(*data, e.id, *source, anim, a)) {
    free_more(m, a);
    return 0;
  }
  // The span is taken after binding: a track's parser may have made its keys.
  const f32 span = (f32)key_span(*source);
  // Keys at 0.5 and 2.5 give a span of 2. A single key at time 2 gives 0 and is refused, as there
  // would be no time to play through.
  if (!(std::isfinite(span) && span > 0)) {
    vexa::log::error("anim / FAIL / animation `{}` has no keys spanning any time, not played\n", anim);
    // Unbinding comes first, because slots past the inline ones live in the room freed next.
    anim_unbind_tracks(*data, a);
    free_more(m, a);
    return 0;
  }
  AnimInterval in;
  in.duration = span;
  in.rate = source->rate;
  in.start = 0;
  in.end = span;
  in.play_count = source->play_count;
  in.clock = 0;
  in.origin = (f64)((f32)data->time + offset);
  a.interval = m._intervals.add(in);
  const u32 handle = m._active.add(a);
  // The handle is known only after the add, so it is written into the pooled copy; anim_stop
  // depends on it to remove the play.
  m._active.get(handle).handle = handle;
  vx::array::push_back(d->active, handle);
  return handle;
}

u32 anim_play_only(const Entity& e, ID32 anim, f32 offset) {
  // Everything stops before the new animation is tried, so if that play fails the entity is left
  // with nothing playing. Stop callbacks are not run.
  anim_stop_all(e, false);
  return anim_play(e, anim, offset);
}

void anim_stop_handle(const Entity& e, u32 handle, bool run_stop) {
  WorldData* data = world_find(e.world);
  if (!data || handle == 0 || !data->_anims._active.valid(handle)) return;
  AnimActive& a = data->_anims._active.get(handle);
  if (run_stop) {
    // Callbacks run while the track data is still bound, since anim_stop unbinds it. Types without
    // a stop callback and slots without data are passed over.
    for (u32 i = 0; i < a.source->tracks.size; ++i) {
      const AnimTrackType* type = anim_find_track_type(a.source->tracks.data[i]->type);
      void* track_data = anim_slot(a, i).data;
      if (type && type->stop && track_data) type->stop(*data, a.entity, track_data);
    }
  }
  // A stop callback cannot end animations, but the record is found afresh.
  if (data->_anims._active.valid(handle)) anim_stop(*data, data->_anims._active.get(handle));
}

void anim_stop_all(const Entity& e, bool run_stop) {
  WorldData* data = world_find(e.world);
  if (!data) return;
  AnimData* d = record_of(*data, e.id);
  if (!d) return;
  // Walks a copy because anim_stop moves the last handle into the freed place: with 4, 5, 6,
  // stopping 4 gives 6, 5, and a walk over the live list would step past 6.
  vx::Array<u32> handles(vx::memory::default_scratch_allocator());
  vx::array::append(handles, d->active.data, d->active.size);
  for (u32 h : handles) anim_stop_handle(e, h, run_stop);
  if ((d = record_of(*data, e.id))) vx::array::clear(d->active);
}

void anim_stop(WorldData& data, AnimActive& a) {
  Anims& m = data._anims;
  // The record lies in the pool that it is removed from at the end, so the handle is copied out
  // first. Callers must not use their reference after this call.
  const u32 handle = a.handle;
  // Queued while the play still holds its reference, so the record is sure to be alive.
  if (a.on_event) anim_queue_event(a.on_event, a.entity, handle, 0, 0, 0, 0, kAnimEventComplete);
  if (AnimData* d = record_of(data, a.entity)) {
    for (u32 i = 0; i < d->active.size; ++i)
      if (d->active.data[i] == handle) {
        // The last handle fills the gap, so the list does not keep the order in which animations
        // were started.
        d->active.data[i] = d->active.data[--d->active.size];
        break;
      }
  }
  anim_unbind_tracks(data, a);
  // Events already queued (the complete event among them) still reach it.
  if (a.on_event) anim_event_release_ref(a.on_event);
  a.on_event = nullptr;
  free_more(m, a);
  if (m._intervals.valid(a.interval)) m._intervals.remove(a.interval);
  m._active.remove(handle);
}

void anim_on_event(const Entity& e, u32 handle, AnimEventFn fn) {
  AnimActive* a = active_of(e, handle);
  if (!a) return;
  if (a->on_event) {
    // Events queued for the replaced function are dropped at delivery.
    a->on_event->released = true;
    // The flag is set before this call, as letting go may free the record when no event is queued
    // for it.
    anim_event_release_ref(a->on_event);
    a->on_event = nullptr;
  }
  if (!fn) return;
  void* mem = event_allocator().allocate(sizeof(AnimEventRecord), alignof(AnimEventRecord), __FILE__, "anim_on_event",
                                         __LINE__);
  AnimEventRecord* r = new (mem) AnimEventRecord();
  r->fn = static_cast<AnimEventFn&&>(fn);
  // This one reference belongs to the play and is given back when the function is replaced or the
  // animation stops.
  r->refs = 1;
  a->on_event = r;
}

// --- queries and per-animation settings -------------------------------------------

bool anim_valid(const Entity& e, u32 handle) {
  WorldData* data = world_find(e.world);
  return data && handle != 0 && data->_anims._active.valid(handle);
}

void anim_get_active(const Entity& e, vx::Array<u32>& out) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  // Adds to whatever `out` already holds; the caller clears it if needed.
  if (const AnimData* d = record_of(*data, e.id)) vx::array::append(out, d->active.data, d->active.size);
}

ID32 anim_get_source_id(const Entity& e, u32 handle) {
  const AnimActive* a = active_of(e, handle);
  return a ? a->source->id : 0;
}

u8 anim_get_state(const Entity& e, u32 handle) {
  const AnimActive* a = active_of(e, handle);
  return a ? a->state : 0;
}

namespace {
// The slot of the first track with that id, or -1.
i32 track_slot(const AnimActive& a, ID32 track) {
  // The position in the source is also the slot index used by anim_slot and the flag bits. Of two
  // tracks with the same id, the later one cannot be reached by id.
  for (u32 i = 0; i < a.source->tracks.size; ++i)
    if (a.source->tracks.data[i]->id == track) return (i32)i;
  return -1;
}
}  // namespace

bool anim_has_track(const Entity& e, u32 handle, ID32 track) {
  const AnimActive* a = active_of(e, handle);
  return a && track_slot(*a, track) >= 0;
}

void anim_track_set(const Entity& e, u32 handle, ID32 track, ID32 channel, const void* value) {
  WorldData* data = nullptr;
  AnimActive* a = active_of(e, handle, &data);
  if (!a) return;
  const i32 i = track_slot(*a, track);
  if (i < 0) return;
  const AnimTrackType* type = anim_find_track_type(a->source->tracks.data[i]->type);
  void* track_data = anim_slot(*a, (u32)i).data;
  // The value is passed on untyped, so its layout must be the one that the track type's set
  // callback expects for that channel.
  if (type && type->set && track_data) type->set(*data, a->entity, track_data, channel, value);
}

void anim_track_set_range(const Entity& e, u32 handle, ID32 track, f64 from, f64 to) {
  WorldData* data = nullptr;
  AnimActive* a = active_of(e, handle, &data);
  if (!a) return;
  const i32 i = track_slot(*a, track);
  if (i < 0) return;
  if (!a->more) a->more = make_more(data->_anims);
  a->more->tracks[i].range = AnimRange{from, to};
  // Slot 3 sets bit value 8. anim_slot_range follows `more` without a test once the bit is set, so
  // the room must exist first.
  a->ranged |= (u16)(1u << i);
  a->sampled_valid = 0;  // the values kept from the last evaluation used the old range
}

AnimRange anim_track_get_range(const Entity& e, u32 handle, ID32 track) {
  const AnimActive* a = active_of(e, handle);
  if (!a) return AnimRange{0, 0};
  const i32 i = track_slot(*a, track);
  // A missing track gives 0..0, the same as a range set to 0..0; anim_has_track tells them apart.
  return i >= 0 ? anim_slot_range(*a, (u32)i) : AnimRange{0, 0};
}

namespace {
// Each play has an interval of its own, filled from the source when it started, so changes made
// through it do not reach the source or other plays of it.
AnimInterval* anim_interval(const Entity& e, u32 handle, WorldData** out = nullptr) {
  WorldData* data = nullptr;
  AnimActive* a = active_of(e, handle, &data);
  if (!a || !data->_anims._intervals.valid(a->interval)) return nullptr;
  if (out) *out = data;
  return &data->_anims._intervals.get(a->interval);
}
}  // namespace

void anim_set_play_count(const Entity& e, u32 handle, i32 count) {
  if (AnimInterval* in = anim_interval(e, handle)) {
    in->play_count = count;
    ++in->edits;
  }
}
void anim_set_rate(const Entity& e, u32 handle, f32 rate) {
  if (AnimInterval* in = anim_interval(e, handle)) interval_set_rate(*in, rate);
}
void anim_set_start(const Entity& e, u32 handle, f32 start) {
  if (AnimInterval* in = anim_interval(e, handle)) interval_set_start(*in, start);
}
void anim_set_end(const Entity& e, u32 handle, f32 end) {
  if (AnimInterval* in = anim_interval(e, handle)) interval_set_end(*in, end);
}
i32 anim_get_play_count(const Entity& e, u32 handle) {
  const AnimInterval* in = anim_interval(e, handle);
  return in ? in->play_count : 0;
}
f32 anim_get_rate(const Entity& e, u32 handle) {
  const AnimInterval* in = anim_interval(e, handle);
  return in ? in->rate : 0;
}
f32 anim_get_duration(const Entity& e, u32 handle) {
  const AnimInterval* in = anim_interval(e, handle);
  // The rate is not applied: a span of 4 played at rate 2 still gives 4.
  return in ? (f32)in->duration : 0;
}
f32 anim_get_start(const Entity& e, u32 handle) {
  const AnimInterval* in = anim_interval(e, handle);
  return in ? in->start : 0;
}
f32 anim_get_end(const Entity& e, u32 handle) {
  const AnimInterval* in = anim_interval(e, handle);
  return in ? in->end : 0;
}
f32 anim_get_interval_time(const Entity& e, u32 handle) {
  WorldData* data = nullptr;
  const AnimInterval* in = anim_interval(e, handle, &data);
  // The result is the interval's progress, not a time on its clock.
  return in ? interval_progress(*data, *in, false) : 0;
}

void anim_set_interval_time(const Entity& e, u32 handle, f32 fraction) {
  WorldData* data = nullptr;
  AnimInterval* in = anim_interval(e, handle, &data);
  if (!in) return;
  // At rate 0 the playhead never moves, so no origin places it anywhere.
  if (in->rate == 0 || !std::isfinite(fraction)) return;
  // Narrowed to single precision to match how the other origins are computed from the clock.
  const f64 now = (f64)(f32)interval_clock_now(*data, in->clock, false);
  const f64 sign = in->rate < 0 ? -1.0 : 1.0;
  // Solves for the origin that puts the playhead at the fraction now. With now 20, duration 4,
  // rate 2 and fraction 0.5, it is 20 - 2 / 2 = 19. The sign cancels a negative rate, so rate -2
  // also gives 19 and the origin stays in the past.
  const f64 origin = now - sign * ((f64)fraction * in->duration) / (f64)in->rate;
  // A huge fraction or a tiny rate can overflow the quotient; the interval then keeps its old
  // origin.
  if (std::isfinite(origin)) {
    in->origin = origin;
    ++in->edits;
  }
}

}  // namespace vexa::world

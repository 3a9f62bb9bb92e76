// Key sampling and the animation tick: once per world tick, start the
// pending auto-plays, advance the clocks, sample every playing animation's
// tracks, note its events, hand the sampled values to each track type in one
// batch, and end the animations that are done.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "vexa.log.h"
#include "world/vexa.world.h"

namespace vexa::world {

// --- key sampling -------------------------------------------------------------------

namespace {

// The range's mapping of a key value or an interpolated one.
[[gnu::always_inline]] inline f64 map_range(AnimRange range, f64 f) { return range.from + (range.to - range.from) * f; }

// The curve of the segment from key a to key b at x, before the range's
// mapping; kept out of line, apart from the common kinds.
[[gnu::noinline]] f64 curve_value(const AnimKey& a, const AnimKey& b, f64 x) {
  constexpr f64 kRad = 0.017453292519943295;
  const f64 a_in = std::tan((f64)b.in_angle * kRad);
  const f64 a_out = std::tan((f64)a.out_angle * kRad);
  const f64 d_in = (f64)b.in_weight * a_in / std::sqrt(a_in * a_in + 1);
  const f64 d_out = (f64)a.out_weight * a_out / std::sqrt(a_out * a_out + 1);
  const f64 p0 = (f32)a.value, p1 = (f32)(a.value - d_out), p2 = (f32)(b.value + d_in), p3 = (f32)b.value;
  const f32 t0 = (f32)a.time, t1 = (f32)b.time;
  const f64 u = (x - t0) / (f64)(t1 - t0);
  const f64 v = 1 - u;
  return u * u * (u * p3 + 3 * v * p2) + v * v * (v * p0 + 3 * u * p1);
}

// The value of the segment from key a to key b at x, by the kind of a (or
// the track's default when a's is 0), mapped into the range; the fallback,
// unmapped, for a kind that is none of step, linear and curve.
[[gnu::always_inline]] inline f64 segment_value(u8 interp, AnimRange range, const AnimKey& a, const AnimKey& b, f64 x,
                                                f64 fallback) {
  const u8 kind = a.interp ? a.interp : interp;
  f64 f;
  switch (kind) {
    case kAnimStep: f = a.value; break;
    case kAnimLinear: f = a.value + (b.value - a.value) * (x - a.time) / (b.time - a.time); break;
    case kAnimCurve: f = curve_value(a, b, x); break;
    default: return fallback;
  }
  return map_range(range, f);
}

// A track's keys sampled at x: past the last key its value, up to the first
// key (or at a time that is not a number) the first key's value, otherwise
// the first segment that holds x; the fallback when none does (keys out of
// order).
[[gnu::always_inline]] inline f64 sample(u8 interp, AnimRange range, const vx::Array<AnimKey>& keys, f64 x,
                                         f64 fallback) {
  const u32 n = keys.size;
  if (n == 0) return fallback;
  const AnimKey* k = keys.data;
  if (x >= k[n - 1].time) return map_range(range, k[n - 1].value);
  if (x <= k[0].time || std::isnan(x)) return map_range(range, k[0].value);
  u32 i = 1;
  while (i < n && !(k[i - 1].time <= x && x < k[i].time)) ++i;
  if (i == n) return fallback;  // keys out of order: no segment holds x
  return segment_value(interp, range, k[i - 1], k[i], x, fallback);
}

// The same value as sample() with fallback 0, trying first the segment
// that this play found last (`segment`, updated when the search moves on):
// keys in non-decreasing time hold x in one segment at most, so a segment
// that holds x is the one the search from the first key would find. Between
// two ticks the local time mostly stays within one segment.
[[gnu::always_inline]] inline f64 sample_track(const AnimTrack& t, AnimRange range, f64 x, u32& segment) {
  const u32 n = t.keys.size;
  if (n == 0) return 0;
  const AnimKey* k = t.keys.data;
  if (x >= k[n - 1].time) return map_range(range, k[n - 1].value);
  if (x <= k[0].time || std::isnan(x)) return map_range(range, k[0].value);
  u32 i = segment;
  if (!(t.ascending && i - 1 < n - 1 && k[i - 1].time <= x && x < k[i].time)) {
    i = 1;
    while (i < n && !(k[i - 1].time <= x && x < k[i].time)) ++i;
    if (i == n) return 0;
    segment = i;
  }
  return segment_value(t.interp, range, k[i - 1], k[i], x, 0);
}

// The same value as sample_track(), in fewer steps when x lies in the
// segment found last and past the first key: with keys in order, x is then
// before the last key too, so no other branch of the sampler applies.
[[gnu::always_inline]] inline f64 sample_track_near(const AnimTrack& t, AnimRange range, f64 x, u32& segment) {
  const u32 n = t.keys.size;
  const AnimKey* k = t.keys.data;
  const u32 i = segment;
  if (t.ascending && i != 0 && i < n && k[i - 1].time <= x && x < k[i].time && k[0].time < x)
    return segment_value(t.interp, range, k[i - 1], k[i], x, 0);
  return sample_track(t, range, x, segment);
}

// The reciprocals the progress mapping multiplies by: of the length of the
// interval's range (as the mapping takes it, at single precision) and of its
// duration. A play keeps them from one evaluation to the next.
struct Reciprocals {
  f64 range;
  f64 duration;
};
[[gnu::always_inline]] inline Reciprocals reciprocals_of(const AnimInterval& in) {
  return Reciprocals{1.0 / (f64)std::fabs(in.end - in.start), 1.0 / in.duration};
}

// std::fmod of two f32 values, with the same exact result but without the
// library call in the common case, given 1 / |n|: in f64 the whole periods k
// (below 2^29) times |n|, and |m| minus that, are exact; the product |m| x
// (1 / |n|) is within one part in 2^52 of the quotient, so k is off by one
// at most, which one step mends. Zero, infinite or NaN operands and very
// many periods go to std::fmod.
[[gnu::always_inline]] inline f32 mod_f32(f32 m, f32 n, f64 inv_n) {
  const f64 am = std::fabs((f64)m), an = std::fabs((f64)n);
  const f64 q = am * inv_n;
  if (!(an > 0 && an < HUGE_VAL) || !(q < 536870912.0)) return std::fmod(m, n);
  // q is not negative here, where truncating is flooring (and needs no
  // library call).
  f64 r = am - (f64)(i64)q * an;
  if (r < 0)
    r += an;
  else if (r >= an)
    r -= an;
  return std::copysign((f32)r, m);
}

// pos / duration, in f64, rounded to f32, as the division gives it, from pos
// x (1 / duration): the product lies within 3 units in the last place of the
// quotient, so both round to the same f32 unless a value halfway between two
// f32 lies that close; then, and outside the normal f32 range, it divides.
[[gnu::always_inline]] inline f32 fraction_f32(f64 pos, f64 duration, f64 inv_duration) {
  const f64 y = pos * inv_duration;
  u64 bits;
  std::memcpy(&bits, &y, sizeof bits);
  const u32 exponent = (u32)(bits >> 52) & 0x7FF;
  const u64 below = bits & 0x1FFFFFFF;  // the bits an f32 drops; 0x10000000 is halfway
  if (exponent - 897u <= 1150u - 897u && below - (0x10000000u - 3) > 6) return (f32)y;
  return (f32)(pos / duration);
}

// The time of an interval's clock, now or before, as the progress mapping
// takes it: at single precision.
[[gnu::always_inline]] inline f32 clock_f32(const WorldData& data, const AnimInterval& in, bool previous) {
  return (f32)(in.clock == 0 ? (previous ? data.time - data.delta : data.time)
                             : interval_clock_now(data, in.clock, previous));
}

// The progress of an interval when its clock reads `clock`, given the
// interval's reciprocals.
[[gnu::always_inline]] inline f32 progress_at(const AnimInterval& in, f32 clock, Reciprocals inv) {
  const f64 now = (f64)clock;
  const f64 elapsed = now - in.origin;
  const f32 m = (f32)((f64)std::fabs(in.rate) * elapsed);
  const f32 n = std::fabs(in.end - in.start);
  f32 c;
  if (in.play_count < 1) {
    c = mod_f32(m, n, inv.range);
  } else {
    const f32 q = std::fabs(m / n);
    // Beyond the 32-bit range, or not a number, counts as the lowest value;
    // q is not negative, so truncating floors it.
    const i32 k = (q >= 0.0f && q < 2147483648.0f) ? (i32)q : std::numeric_limits<i32>::min();
    const f32 all = (f32)in.play_count * n;
    if (0 < m && m <= all)
      c = m;
    else if (m > all)
      c = all;
    else
      c = 0;
    if (k < in.play_count) c = mod_f32(c, n, inv.range);
  }
  f32 pos = in.rate < 0 ? in.end - c : in.start + c;
  if (in.start < pos)
    pos = in.end < pos ? in.end : pos;
  else
    pos = in.start;
  // A duration that is not above 0 has no fraction to give (records made by
  // the module never have one; this guards the reserved record and hand-made ones).
  if (!(in.duration > 0)) return 0;
  return fraction_f32((f64)pos, in.duration, inv.duration);
}

}  // namespace

f64 anim_track_sample(u8 interp, AnimRange range, const vx::Array<AnimKey>& keys, f64 x, f64 fallback) {
  return sample(interp, range, keys, x, fallback);
}

f32 interval_progress(const WorldData& data, const AnimInterval& in, bool previous) {
  return progress_at(in, clock_f32(data, in, previous), reciprocals_of(in));
}

// --- the tick -------------------------------------------------------------------------

namespace {

// What the first step of the tick for a play leaves due (AnimEvaluation::at).
constexpr u32 kStartDue = 1;  // its start event
constexpr u32 kEvaluate = 2;  // its tracks are sampled
constexpr u32 kKept = 4;      // its values before are those of its last evaluation
constexpr u32 kForward = 8;   // it plays forward (markers are passed that way)

struct Finished {
  u32 entity;
  u32 handle;
};

struct Noted {
  ID32 kind;
  u32 track;
  u32 type;
  f64 progress;
  f64 value;
};

// Fires the armed markers of track slot i that local time L has reached in
// the direction of play, each once, re-arming the slot with the neighbour in
// that direction (or emptying it after the last one). A frame that jumps past
// several markers reports every one of them, in order. The slot keeps the
// armed marker's place in the track's list, so markers of equal time and id
// each fire once and a firing costs no search.
void fire_markers(AnimActive& a, u32 i, const AnimTrack& t, f64 L, bool forward, f64 progress, f64 value,
                  vx::Array<Noted>& out) {
  AnimMarker& m = a.more->tracks[i].next;
  const u32 n = t.events.size;
  while (m.id != 0) {
    if (m.index >= n || !(forward ? L >= m.time : L <= m.time)) break;
    vx::array::push_back(out, Noted{m.id, t.id, t.type, progress, value});
    const u32 j = m.index;
    if (forward ? j + 1 >= n : j == 0) {
      m = AnimMarker{0, 0, 0};
      break;
    }
    const u32 k = forward ? j + 1 : j - 1;
    m = AnimMarker{t.events.data[k].time, t.events.data[k].id, k};
  }
  if (m.id == 0) a.armed &= (u16)~(1u << i);
}

// Where the values of one track type go this tick: its values when the
// type takes them in that form, else its updates, else nowhere (a type
// without an apply callback loses its values).
struct BatchFor {
  vx::Array<AnimValue>* values;
  vx::Array<AnimUpdate>* updates;
};

template <typename T>
vx::Array<T>* make_array(vx::Allocator& a) {
  void* mem = a.allocate(sizeof(vx::Array<T>), alignof(vx::Array<T>), __FILE__, "tick_animation", __LINE__);
  return new (mem) vx::Array<T>(a);
}

// The batch of a track type in the world's reused batches (made on first
// use; the arrays stay where they are while the list of batches grows).
BatchFor batch_of(Anims& m, u32 type) {
  AnimBatch* found = nullptr;
  for (AnimBatch& b : m._batches)
    if (b.type == type) found = &b;
  if (!found) {
    vx::array::push_back(m._batches,
                         AnimBatch{type, make_array<AnimUpdate>(*m.allocator), make_array<AnimValue>(*m.allocator)});
    found = &m._batches.data[m._batches.size - 1];
  }
  const AnimTrackType* entry = anim_find_track_type(type);
  if (entry && entry->apply_values) return BatchFor{found->values, nullptr};
  if (entry && entry->apply) return BatchFor{nullptr, found->updates};
  return BatchFor{nullptr, nullptr};
}

// Hands each type its batch, types in ascending order. The batches keep
// their storage for the next tick.
void apply_batches(WorldData& data) {
  Anims& m = data._anims;
  std::sort(m._batches.data, m._batches.data + m._batches.size,
            [](const AnimBatch& a, const AnimBatch& b) { return a.type < b.type; });
  for (AnimBatch& b : m._batches) {
    if (!b.values->size && !b.updates->size) continue;
    const AnimTrackType* type = anim_find_track_type(b.type);
    if (b.values->size && type && type->apply_values) type->apply_values(data, b.values->data, b.values->size);
    if (b.updates->size && type && type->apply) type->apply(data, b.updates->data, b.updates->size);
    vx::array::clear(*b.values);
    vx::array::clear(*b.updates);
  }
}

void start_pending(WorldData& data) {
  Anims& m = data._anims;
  if (!m._pending.size) return;
  vx::Array<u32> pending(vx::memory::default_scratch_allocator());
  vx::array::append(pending, m._pending.data, m._pending.size);
  vx::array::clear(m._pending);
  vx::Array<ID32> ids(vx::memory::default_scratch_allocator());
  for (u32 entity : pending) {
    if (!entity_valid(entity)) continue;
    const u32 h = vx::hash::get(m._item_handles, entity, 0u);
    // The record may have gone after the entity was queued.
    if (!h || !m._items.valid(h)) continue;
    vx::array::clear(ids);
    vx::array::append(ids, m._items.get(h)->autoplay.data, m._items.get(h)->autoplay.size);
    for (ID32 id : ids) {
      const u32 handle = anim_play(Entity{data.handle, entity}, id, 0);
      if (handle && m._items.valid(h)) vx::array::push_back(m._items.get(h)->autoplay_active, handle);
    }
  }
}

// What the tick keeps from play to play as it samples them: per track slot,
// the type its batch was last looked up for, that batch, and its values when
// the type takes values; and the events noted for the play at hand.
struct Sampling {
  Anims& m;
  u32 slot_type[kAnimMaxTracks];
  bool slot_known[kAnimMaxTracks];
  BatchFor slot_batch[kAnimMaxTracks];
  vx::Array<AnimValue>* slot_values[kAnimMaxTracks];
  // The source whose tracks' types the slots were last found to hold (null
  // once a slot changes): the plays of one source check that only once.
  const AnimSource* steady_source;
  vx::Array<Noted>& ticks;
  vx::Array<Noted>& markers;
};

// Samples tracks `first` on of an evaluated play, hands their values to the
// batches of their types, notes their tick and marker events and queues them
// (tick events, then marker events, in track order).
[[gnu::noinline]] void evaluate_tracks(Sampling& pass, AnimActive& a, const AnimEvaluation& e, u32 first) {
  const f64 L = e.now, Lp = e.before;
  const f32 t = e.progress;
  const u32 due = e.at >> 24;
  const bool kept = due & kKept;
  const bool forward = due & kForward;
  // Whether this evaluation noted events (the lists are empty otherwise).
  bool noted = false;
  AnimTrack* const* tracks = a.source->tracks.data;
  const u32 n = a.source->tracks.size;
  for (u32 i = first; i < n; ++i) {
    const AnimTrack& track = *tracks[i];
    AnimSlot& slot = anim_slot(a, i);
    const AnimRange range = (a.ranged >> i & 1) ? a.more->tracks[i].range : AnimRange{track.from, track.to};
    const f64 v = sample_track(track, range, L, slot.segment);
    f64 vp = slot.sampled;
    if (!kept) {
      u32 segment = slot.segment;
      vp = sample_track(track, range, Lp, segment);
    }
    slot.sampled = v;
    if (pass.slot_type[i] != track.type || !pass.slot_known[i]) {
      pass.slot_batch[i] = batch_of(pass.m, track.type);
      pass.slot_type[i] = track.type;
      pass.slot_known[i] = true;
      pass.slot_values[i] = pass.slot_batch[i].values;
      pass.steady_source = nullptr;
    }
    if (pass.slot_batch[i].values) {
      vx::array::push_back(*pass.slot_batch[i].values, AnimValue{slot.data, v, v - vp});
    } else if (pass.slot_batch[i].updates) {
      vx::array::push_back(*pass.slot_batch[i].updates,
                           AnimUpdate{a.entity, a.handle, track.id, track.type, t, v, v - vp, a.on_event, slot.data});
    }
    if (track.tick) {
      vx::array::push_back(pass.ticks, Noted{kAnimEventTick, track.id, track.type, t, v});
      noted = true;
    }
    if (a.armed >> i & 1) {
      fire_markers(a, i, track, L, forward, t, v, pass.markers);
      noted = true;
    }
  }
  if (!noted) return;
  if (a.on_event) {
    for (const Noted& ev : pass.ticks)
      anim_queue_event(a.on_event, a.entity, a.handle, ev.progress, ev.value, ev.type, ev.track, ev.kind);
    for (const Noted& ev : pass.markers)
      anim_queue_event(a.on_event, a.entity, a.handle, ev.progress, ev.value, ev.type, ev.track, ev.kind);
  }
  vx::array::clear(pass.ticks);
  vx::array::clear(pass.markers);
}

// What the tick reads over all the plays, and the list of those it ends.
struct TickPlays {
  WorldData& data;
  Anims& m;
  const EntityPool& entities;
  AnimActive* plays;
  vx::Array<Finished>& finished;
  // The world's time now and before, as the progress mapping takes it.
  f32 world_now;
  f32 world_before;
  // The values a play kept from its last evaluation may serve as this
  // tick's values before (no binding remade keys since).
  bool reuse;
  // Some entity is queued for destruction.
  bool queued;
};

// The interval of a play, found where it was last unless the pool has moved it.
[[gnu::always_inline]] inline const AnimInterval& play_interval(Anims& m, AnimActive& a) {
  u32 at = a.interval_at;
  if (at >= m._intervals.size() || m._intervals._handles.data[at] != a.interval) {
    m._intervals.get(a.interval);  // asserts that it is live
    at = a.interval_at = m._intervals.dense_index(a.interval);
  }
  return m._intervals._items.data[at];
}

// The entity is alive and not queued for destruction (an anim record's
// entity always belongs to this world, so its own queue is the one).
[[gnu::always_inline]] inline bool play_alive(const TickPlays& s, u32 entity) {
  return s.entities.alive(entity) &&
         !(s.queued && (s.entities.records.data[entity_index(entity)].flags & kEntityQueued));
}

// What AnimActive::sampled_valid holds once a play is evaluated: its last
// evaluation, and whether the play has the shape of a steady one (below)
// while its interval stays unedited.
constexpr u8 kSampled = 1;
constexpr u8 kSampledSteady = 2;

// Whether a play, with its interval, has the shape the steady way takes: on
// the world's clock, looping, over a range and a duration that the progress
// mapping takes without a library call, and two tracks in the record with no
// tick events. Nothing here changes while the interval stays unedited.
[[gnu::always_inline]] inline bool steady_shape(const AnimActive& a, const AnimInterval& in) {
  const f32 n = std::fabs(in.end - in.start);
  if (!(in.clock == 0 && in.play_count < 1 && n > 0 && n < HUGE_VALF && in.duration > 0)) return false;
  if (a.source->tracks.size != kAnimInlineTracks) return false;
  for (u32 i = 0; i < kAnimInlineTracks; ++i)
    if (a.source->tracks.data[i]->tick) return false;
  return true;
}

// One play's progress now and before, its state and whether it is
// evaluated: false when nothing is due for it, else what is due in `out`.
[[gnu::always_inline]] inline bool first_step(TickPlays& s, u32 d, AnimEvaluation& out) {
  AnimActive& a = s.plays[d];
  const AnimInterval& in = play_interval(s.m, a);
  f32 now = s.world_now, before = s.world_before;
  if (in.clock != 0) {
    now = clock_f32(s.data, in, false);
    before = clock_f32(s.data, in, true);
  }
  // The interval as the last evaluation found it: its reciprocals serve.
  const bool unedited = a.sampled_valid && in.edits == a.sampled_edits;
  const Reciprocals inv = unedited ? Reciprocals{a.inv_range, a.inv_duration} : reciprocals_of(in);
  const f32 t = progress_at(in, now, inv);
  // The progress is a function of the interval and its clock's time alone:
  // when both are those of the last evaluation, its progress serves, and
  // so do its values unless keys were remade.
  const bool same = unedited && std::memcmp(&before, &a.sampled_clock, sizeof before) == 0;
  const f32 tp = same ? a.sampled_progress : progress_at(in, before, inv);
  u32 due = 0;
  if (a.on_event && a.started == 0) {
    a.started = 1;
    due = kStartDue;
  }
  const f32 p = in.rate >= 0 ? t : 1 - t;
  if (p >= 1) a.state = (a.state >= 1 && a.state <= 3) ? (u8)(a.state + 1) : 0;
  if (a.state != 3) {
    if (a.state == 4 || !play_alive(s, a.entity)) {
      vx::array::push_back(s.finished, Finished{a.entity, a.handle});
    } else {
      due |= kEvaluate | (s.reuse && same ? kKept : 0) | (in.rate >= 0 ? kForward : 0);
      a.sampled_progress = t;
      a.sampled_clock = now;
      a.sampled_edits = in.edits;
      a.inv_range = inv.range;
      a.inv_duration = inv.duration;
      a.sampled_valid = steady_shape(a, in) ? kSampledSteady : kSampled;
    }
  }
  out = AnimEvaluation{in.duration * t, in.duration * tp, t, d | due << 24};
  return due != 0;
}

// What is due for one play after its first step: its start event, then its
// tracks sampled now and (unless the last values serve) before, the values
// handed to the batch of each track's type, and its events noted and queued.
// The common play (values before kept, no range of its own, no markers or
// tick events, tracks in the record whose types take values) takes a short
// way without calls; the rest of a play's tracks take the general one.
[[gnu::always_inline]] inline void second_step(Sampling& pass, AnimActive& a, const AnimEvaluation& e) {
  const u32 due = e.at >> 24;
  if (due & kStartDue) anim_queue_event(a.on_event, a.entity, a.handle, 0, 0, 0, 0, kAnimEventStart);
  if (!(due & kEvaluate)) return;
  AnimTrack* const* tracks = a.source->tracks.data;
  const u32 n = a.source->tracks.size;
  u32 i = 0;
  if ((due & kKept) && !(a.ranged | a.armed) && n <= kAnimInlineTracks) {
    for (; i < n; ++i) {
      const AnimTrack& track = *tracks[i];
      vx::Array<AnimValue>* values = pass.slot_values[i];
      if (track.tick || !values || pass.slot_type[i] != track.type || values->size == values->capacity) break;
      AnimSlot& slot = a.tracks[i];
      const f64 v = sample_track(track, AnimRange{track.from, track.to}, e.now, slot.segment);
      values->data[values->size++] = AnimValue{slot.data, v, v - slot.sampled};
      slot.sampled = v;
    }
  }
  if (i < n) evaluate_tracks(pass, a, e, i);
}

// --- the steady way -------------------------------------------------------------------
//
// Most plays, most ticks, are steady: evaluated at the last tick with this
// tick's time before, their interval unedited since and on the world's
// clock, looping, with nothing but their values to give. Two such plays
// neighbouring in the dense order are taken together: both progress
// mappings run side by side (two lanes of one register where the processor
// has them), the same steps with the same roundings as progress_at(), and
// the values go straight to the batches.

// Points the record's track slots at the batches of the types of the
// source's first tracks (as the general way would on meeting a play of it);
// true when each of those types takes values.
[[gnu::noinline]] bool steady_slots_of(Sampling& pass, const AnimSource* source) {
  pass.steady_source = nullptr;
  for (u32 i = 0; i < kAnimInlineTracks; ++i) {
    const u32 type = source->tracks.data[i]->type;
    if (pass.slot_type[i] != type || !pass.slot_known[i]) {
      pass.slot_batch[i] = batch_of(pass.m, type);
      pass.slot_type[i] = type;
      pass.slot_known[i] = true;
      pass.slot_values[i] = pass.slot_batch[i].values;
    }
    if (!pass.slot_values[i]) return false;
  }
  pass.steady_source = source;
  return true;
}
[[gnu::always_inline]] inline bool steady_slots(Sampling& pass, const AnimSource* source) {
  return source == pass.steady_source || steady_slots_of(pass, source);
}
// Whether the slots hold the batches of the types of the source's first
// tracks, each taking values, as they are.
[[gnu::always_inline]] inline bool slots_hold(Sampling& pass, const AnimSource* source) {
  if (source == pass.steady_source) return true;
  for (u32 i = 0; i < kAnimInlineTracks; ++i)
    if (!pass.slot_values[i] || pass.slot_type[i] != source->tracks.data[i]->type) return false;
  pass.steady_source = source;
  return true;
}

// Whether play a, with its interval, is steady this tick: of the steady
// shape at its last evaluation with its interval unedited since, evaluated
// at this tick's time before, playing, no range of its own, no markers, its
// start reported, each track's type taking values, and its entity alive.
// The caller checks that no binding remade keys.
[[gnu::always_inline]] inline bool steady(const TickPlays& s, Sampling& pass, const AnimActive& a,
                                          const AnimInterval& in) {
  if (!(a.sampled_valid == kSampledSteady && a.state == 1 && in.edits == a.sampled_edits)) return false;
  if ((a.ranged | a.armed) || (a.on_event && a.started == 0)) return false;
  if (std::memcmp(&s.world_before, &a.sampled_clock, sizeof(f32)) != 0) return false;
  return steady_slots(pass, a.source) && play_alive(s, a.entity);
}

// The progress of two steady plays at `clock` (the reciprocals are those the
// plays kept, their intervals being unedited). False when a play's progress
// in the direction of play reaches its end: the general way moves the state
// on.
[[gnu::always_inline]] inline bool steady_progress_pair(const AnimInterval& ia, const AnimActive& a,
                                                        const AnimInterval& ib, const AnimActive& b, f32 clock,
                                                        f32 out[2]) {
  out[0] = progress_at(ia, clock, Reciprocals{a.inv_range, a.inv_duration});
  out[1] = progress_at(ib, clock, Reciprocals{b.inv_range, b.inv_duration});
  if ((ia.rate >= 0 ? out[0] : 1 - out[0]) >= 1 || (ib.rate >= 0 ? out[1] : 1 - out[1]) >= 1) return false;
  return true;
}

// Room for the values of two more plays in the batches of the record's slots.
[[gnu::noinline]] void make_room(Sampling& pass) {
  for (u32 i = 0; i < kAnimInlineTracks; ++i) {
    vx::Array<AnimValue>& values = *pass.slot_values[i];
    if (values.capacity - values.size < 2 * kAnimInlineTracks) vx::array::grow(values, values.size + 2 * kAnimInlineTracks);
  }
}

// Track slot i of a steady play sampled at local time L: its value, and its
// change since the last evaluation, kept as the slot's last value.
[[gnu::always_inline]] inline AnimValue steady_value(AnimActive& a, u32 i, f64 L) {
  const AnimTrack& track = *a.source->tracks.data[i];
  AnimSlot& slot = a.tracks[i];
  const f64 v = sample_track_near(track, AnimRange{track.from, track.to}, L, slot.segment);
  const AnimValue out{slot.data, v, v - slot.sampled};
  slot.sampled = v;
  return out;
}

// The progress of plays d and d + 1 when both are steady and stay so (into
// t and their local times into L): false otherwise. Changes nothing but
// where their intervals were found and the slots' batches.
[[gnu::always_inline]] inline bool steady_pair_progress(TickPlays& s, Sampling& pass, u32 d, f32 t[2], f64 L[2]) {
  AnimActive& a = s.plays[d];
  AnimActive& b = s.plays[d + 1];
  const AnimInterval& ia = play_interval(s.m, a);
  if (!steady(s, pass, a, ia)) return false;
  const AnimInterval& ib = play_interval(s.m, b);
  if (!steady(s, pass, b, ib)) return false;
  if (!steady_progress_pair(ia, a, ib, b, s.world_now, t)) return false;
  L[0] = ia.duration * t[0];
  L[1] = ib.duration * t[1];
  return true;
}

// The values of two steady plays a and b at local times L with progress t,
// in play order into the batch of each slot's type (one batch when both
// tracks are of one type). False, with nothing changed, when the slots
// cannot hold the batches of both plays' types at once.
[[gnu::always_inline]] inline bool steady_pair_values(TickPlays& s, Sampling& pass, AnimActive& a, AnimActive& b,
                                                      const f32 t[2], const f64 L[2]) {
  if (!steady_slots(pass, a.source) || !slots_hold(pass, b.source)) return false;
  const AnimValue a0 = steady_value(a, 0, L[0]), a1 = steady_value(a, 1, L[0]);
  const AnimValue b0 = steady_value(b, 0, L[1]), b1 = steady_value(b, 1, L[1]);
  a.sampled_progress = t[0];
  b.sampled_progress = t[1];
  a.sampled_clock = b.sampled_clock = s.world_now;
  vx::Array<AnimValue>* first = pass.slot_values[0];
  vx::Array<AnimValue>* second = pass.slot_values[1];
  if (first->capacity - first->size < 2 * kAnimInlineTracks || second->capacity - second->size < 2 * kAnimInlineTracks)
    make_room(pass);
  AnimValue* out = first->data + first->size;
  if (first == second) {
    out[0] = a0, out[1] = a1, out[2] = b0, out[3] = b1;
    first->size += 4;
  } else {
    AnimValue* other = second->data + second->size;
    out[0] = a0, out[1] = b0;
    other[0] = a1, other[1] = b1;
    first->size += 2;
    second->size += 2;
  }
  return true;
}

// Plays in blocks of this many: first the progress of the block's steady
// pairs, side by side, then every play of the block in order. The progress
// mappings, long chains of dependent steps, then overlap one another, and so
// do the samplings.
constexpr u32 kSteadyBlock = 32;

}  // namespace

void tick_animation(WorldData& data, f64 delta) {
  Anims& m = data._anims;
  start_pending(data);
  for (u32 d = 1; d < m._clocks.size(); ++d) {
    Clock& c = m._clocks._items.data[d];
    c.previous = c.time;
    c.time = c.time + (f64)c.running * ((f64)c.rate * delta);
  }
  m._steady_plays = 0;
  if (!m._active.count()) return;

  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  vx::Array<Finished> finished(scratch);
  vx::Array<Noted> ticks(scratch);
  vx::Array<Noted> markers(scratch);

  TickPlays s{data,
              m,
              universe()->entities,
              m._active._items.data,
              finished,
              (f32)data.time,
              (f32)(data.time - data.delta),
              !m._keys_changed,
              data.destroy_queue.size != 0};
  m._keys_changed = false;
  const u32 end = m._active.size();
  // Keys remade by a binding leave every play to the general way once.
  const bool steady_way = m._steady_way && s.reuse;

  // Every play in dense order, each done before the next: its progress and
  // state, then its start event, values and events. Steady neighbours go
  // two at a time, their progress mapped ahead for the whole block; the rest
  // one at a time, the general way.
  Sampling pass{m, {}, {}, {}, {}, nullptr, ticks, markers};
  u32 steady_count = 0;
  f32 progress[kSteadyBlock];
  f64 local[kSteadyBlock];
  for (u32 d0 = 1; d0 < end; d0 += kSteadyBlock) {
    const u32 d1 = std::min(end, d0 + kSteadyBlock);
    // Bit k: plays d0 + k and d0 + k + 1 are a steady pair.
    u32 pairs = 0;
    if (steady_way) {
      for (u32 d = d0; d + 1 < d1;) {
        if (steady_pair_progress(s, pass, d, &progress[d - d0], &local[d - d0])) {
          pairs |= 1u << (d - d0);
          d += 2;
        } else {
          ++d;
        }
      }
    }
    for (u32 d = d0; d < d1;) {
      if ((pairs >> (d - d0) & 1) &&
          steady_pair_values(s, pass, s.plays[d], s.plays[d + 1], &progress[d - d0], &local[d - d0])) {
        d += 2;
        steady_count += 2;
        continue;
      }
      AnimEvaluation e;
      if (first_step(s, d, e)) second_step(pass, s.plays[d], e);
      ++d;
    }
  }
  m._steady_plays = steady_count;

  apply_batches(data);

  for (const Finished& f : finished) {
    if (m._active.valid(f.handle)) {
      anim_stop(data, m._active.get(f.handle));
    } else {
      vexa::log::info("anim / FAIL / on done / entity `{}` anim `{}`\n", f.entity, f.handle);
    }
  }
}

}  // namespace vexa::world

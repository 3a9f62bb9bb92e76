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

// What the first pass of the tick leaves due for a play (AnimEvaluation::at).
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
// several markers reports every one of them, in order.
void fire_markers(AnimActive& a, u32 i, const AnimTrack& t, f64 L, bool forward, f64 progress, f64 value,
                  vx::Array<Noted>& out) {
  AnimMarker& m = a.more->tracks[i].next;
  const u32 n = t.events.size;
  // Each firing moves through the stored markers, so n firings is the most.
  for (u32 guard = 0; m.id != 0 && guard < n; ++guard) {
    if (!(forward ? L >= m.time : L <= m.time)) break;
    vx::array::push_back(out, Noted{m.id, t.id, t.type, progress, value});
    u32 j = 0;
    while (j < n && !(t.events.data[j].time == m.time && t.events.data[j].id == m.id)) ++j;
    if (j == n || (forward ? j + 1 >= n : j == 0)) {
      m = AnimMarker{0, 0};
      break;
    }
    const AnimEvent& next = t.events.data[forward ? j + 1 : j - 1];
    m = AnimMarker{next.time, next.id};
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

// What the second pass of the tick keeps from play to play: per track slot,
// the type its batch was last looked up for, that batch, and its values when
// the type takes values; and the events noted for the play at hand.
struct SecondPass {
  Anims& m;
  u32 slot_type[kAnimMaxTracks];
  bool slot_known[kAnimMaxTracks];
  BatchFor slot_batch[kAnimMaxTracks];
  vx::Array<AnimValue>* slot_values[kAnimMaxTracks];
  vx::Array<Noted>& ticks;
  vx::Array<Noted>& markers;
};

// Samples tracks `first` on of an evaluated play, hands their values to the
// batches of their types, notes their tick and marker events and queues them
// (tick events, then marker events, in track order).
[[gnu::noinline]] void evaluate_tracks(SecondPass& pass, AnimActive& a, const AnimEvaluation& e, u32 first) {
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

}  // namespace

void tick_animation(WorldData& data, f64 delta) {
  Anims& m = data._anims;
  start_pending(data);
  for (u32 d = 1; d < m._clocks.size(); ++d) {
    Clock& c = m._clocks._items.data[d];
    c.previous = c.time;
    c.time = c.time + (f64)c.running * ((f64)c.rate * delta);
  }
  if (!m._active.count()) return;

  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  vx::Array<Finished> finished(scratch);
  vx::array::reserve(finished, m._active.count());
  vx::Array<Noted> ticks(scratch);
  vx::Array<Noted> markers(scratch);

  // The values a play kept from its last evaluation serve as this tick's
  // values before, when its time before is the one it was evaluated at,
  // unless a binding remade some keys since.
  const bool reuse = !m._keys_changed;
  m._keys_changed = false;
  const EntityPool& entities = universe()->entities;
  const bool queued = data.destroy_queue.size != 0;
  // The world's time now and before, as the progress mapping takes it.
  const f32 world_now = (f32)data.time, world_before = (f32)(data.time - data.delta);
  AnimActive* const plays = m._active._items.data;
  const u32 end = m._active.size();

  // First pass, over every play: its progress now and before, its state and
  // whether it is evaluated. It is kept apart from the sampling so that the
  // processor works on several plays at once: each one's progress is a long
  // chain of dependent steps.
  vx::Array<AnimEvaluation>& evaluations = m._evaluations;
  vx::array::clear(evaluations);
  vx::array::reserve(evaluations, m._active.count());
  AnimEvaluation* next = evaluations.data;
  for (u32 d = 1; d < end; ++d) {
    AnimActive& a = plays[d];
    // The interval, found where it was last unless the pool has moved it.
    u32 at = a.interval_at;
    if (at >= m._intervals.size() || m._intervals._handles.data[at] != a.interval) {
      m._intervals.get(a.interval);  // asserts that it is live
      at = a.interval_at = m._intervals.dense_index(a.interval);
    }
    const AnimInterval& in = m._intervals._items.data[at];
    f32 now = world_now, before = world_before;
    if (in.clock != 0) {
      now = clock_f32(data, in, false);
      before = clock_f32(data, in, true);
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
      // The entity is alive and not queued for destruction (an anim record's
      // entity always belongs to this world, so its own queue is the one).
      const bool alive = entities.alive(a.entity) &&
                         !(queued && (entities.records.data[entity_index(a.entity)].flags & kEntityQueued));
      if (a.state == 4 || !alive) {
        vx::array::push_back(finished, Finished{a.entity, a.handle});
      } else {
        due |= kEvaluate | (reuse && same ? kKept : 0) | (in.rate >= 0 ? kForward : 0);
        a.sampled_progress = t;
        a.sampled_clock = now;
        a.sampled_edits = in.edits;
        a.inv_range = inv.range;
        a.inv_duration = inv.duration;
        a.sampled_valid = 1;
      }
    }
    // Start events go out in the second pass, in the order of the plays.
    if (due) *next++ = AnimEvaluation{in.duration * t, in.duration * tp, t, d | due << 24};
  }
  evaluations.size = (u32)(next - evaluations.data);

  // Second pass: each evaluated play's tracks sampled now and (unless the
  // last values serve) before, the values handed to the batch of the
  // track's type, and the events noted and queued. The common play (values
  // before kept, no range of its own, no markers or tick events, tracks in
  // the record whose types take values) takes a short way without calls;
  // the rest of a play's tracks take the general one.
  SecondPass pass{m, {}, {}, {}, {}, ticks, markers};
  for (const AnimEvaluation& e : evaluations) {
    AnimActive& a = plays[e.at & 0xFFFFFF];
    const u32 due = e.at >> 24;
    if (due & kStartDue) anim_queue_event(a.on_event, a.entity, a.handle, 0, 0, 0, 0, kAnimEventStart);
    if (!(due & kEvaluate)) continue;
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

// Key sampling and the animation tick: once per world tick, start the
// pending auto-plays, advance the clocks, sample every playing animation's
// tracks, note its events, hand the sampled values to each track type in one
// batch, and end the animations that are done.

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "vexa.log.h"
#include "world/vexa.world.h"

namespace vexa::world {

// --- key sampling -------------------------------------------------------------------

namespace {

// The sampler and the progress mapping, inlined into the tick's loop.
[[gnu::always_inline]] inline f64 sample(u8 interp, AnimRange range, const vx::Array<AnimKey>& keys, f64 x,
                                         f64 fallback) {
  const u32 n = keys.size;
  if (n == 0) return fallback;
  const AnimKey* k = keys.data;
  const auto map = [&](f64 f) { return range.from + (range.to - range.from) * f; };
  if (x >= k[n - 1].time) return map(k[n - 1].value);
  if (x <= k[0].time || std::isnan(x)) return map(k[0].value);
  u32 i = 1;
  while (i < n && !(k[i - 1].time <= x && x < k[i].time)) ++i;
  if (i == n) return fallback;  // keys out of order: no segment holds x
  const AnimKey& a = k[i - 1];
  const AnimKey& b = k[i];
  const u8 kind = a.interp ? a.interp : interp;
  f64 f;
  switch (kind) {
    case kAnimStep: f = a.value; break;
    case kAnimLinear: f = a.value + (b.value - a.value) * (x - a.time) / (b.time - a.time); break;
    case kAnimCurve: {
      constexpr f64 kRad = 0.017453292519943295;
      const f64 a_in = std::tan((f64)b.in_angle * kRad);
      const f64 a_out = std::tan((f64)a.out_angle * kRad);
      const f64 d_in = (f64)b.in_weight * a_in / std::sqrt(a_in * a_in + 1);
      const f64 d_out = (f64)a.out_weight * a_out / std::sqrt(a_out * a_out + 1);
      const f64 p0 = (f32)a.value, p1 = (f32)(a.value - d_out), p2 = (f32)(b.value + d_in), p3 = (f32)b.value;
      const f32 t0 = (f32)a.time, t1 = (f32)b.time;
      const f64 u = (x - t0) / (f64)(t1 - t0);
      const f64 v = 1 - u;
      f = u * u * (u * p3 + 3 * v * p2) + v * v * (v * p0 + 3 * u * p1);
      break;
    }
    default: return fallback;
  }
  return map(f);
}

// std::fmod of two f32 values, with the same exact result but without the
// library call in the common case: in f64 the whole periods k (below 2^29)
// times |n| and |m| minus that are exact, and one step mends a quotient that
// rounding carried across a whole number. Zero, infinite or NaN operands and
// very many periods go to std::fmod.
[[gnu::always_inline]] inline f32 mod_f32(f32 m, f32 n) {
  const f64 am = std::fabs((f64)m), an = std::fabs((f64)n);
  const f64 q = am / an;
  if (!(an > 0) || !(q < 536870912.0)) return std::fmod(m, n);
  f64 r = am - std::floor(q) * an;
  if (r < 0)
    r += an;
  else if (r >= an)
    r -= an;
  return std::copysign((f32)r, m);
}

[[gnu::always_inline]] inline f32 progress(const WorldData& data, const AnimInterval& in, bool previous) {
  const f64 clock = in.clock == 0 ? (previous ? data.time - data.delta : data.time)
                                   : interval_clock_now(data, in.clock, previous);
  const f64 now = (f64)(f32)clock;
  const f64 elapsed = now - in.origin;
  const f32 m = (f32)((f64)std::fabs(in.rate) * elapsed);
  const f32 n = std::fabs(in.end - in.start);
  f32 c;
  if (in.play_count < 1) {
    c = mod_f32(m, n);
  } else {
    const f32 q = std::fabs(m / n);
    // Beyond the 32-bit range, or not a number, counts as the lowest value.
    const i32 k = (q >= -2147483648.0f && q < 2147483648.0f) ? (i32)std::floor(q) : std::numeric_limits<i32>::min();
    const f32 all = (f32)in.play_count * n;
    if (0 < m && m <= all)
      c = m;
    else if (m > all)
      c = all;
    else
      c = 0;
    if (k < in.play_count) c = mod_f32(c, n);
  }
  f32 pos = in.rate < 0 ? in.end - c : in.start + c;
  if (in.start < pos)
    pos = in.end < pos ? in.end : pos;
  else
    pos = in.start;
  // A duration that is not above 0 has no fraction to give (records made by
  // the module never have one; this guards the reserved record and hand-made ones).
  if (!(in.duration > 0)) return 0;
  return (f32)((f64)pos / in.duration);
}

}  // namespace

f64 anim_track_sample(u8 interp, AnimRange range, const vx::Array<AnimKey>& keys, f64 x, f64 fallback) {
  return sample(interp, range, keys, x, fallback);
}

f32 interval_progress(const WorldData& data, const AnimInterval& in, bool previous) {
  return progress(data, in, previous);
}

// --- the tick -------------------------------------------------------------------------

namespace {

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
  AnimMarker& m = a.tracks[i].next;
  const u32 n = t.events.size;
  // Each firing moves through the stored markers, so n firings is the most.
  for (u32 guard = 0; m.id != 0 && guard < n; ++guard) {
    if (!(forward ? L >= m.time : L <= m.time)) return;
    vx::array::push_back(out, Noted{m.id, t.id, t.type, progress, value});
    u32 j = 0;
    while (j < n && !(t.events.data[j].time == m.time && t.events.data[j].id == m.id)) ++j;
    if (j == n || (forward ? j + 1 >= n : j == 0)) {
      m = AnimMarker{0, 0};
      return;
    }
    const AnimEvent& next = t.events.data[forward ? j + 1 : j - 1];
    m = AnimMarker{next.time, next.id};
  }
}

// The batch of a track type in the world's reused batches (made on first use).
vx::Array<AnimUpdate>& batch_of(Anims& m, u32 type) {
  for (AnimBatch& b : m._batches)
    if (b.type == type) return *b.updates;
  void* mem = m.allocator->allocate(sizeof(vx::Array<AnimUpdate>), alignof(vx::Array<AnimUpdate>), __FILE__,
                                    "tick_animation", __LINE__);
  vx::Array<AnimUpdate>* updates = new (mem) vx::Array<AnimUpdate>(*m.allocator);
  vx::array::push_back(m._batches, AnimBatch{type, updates});
  return *updates;
}

// Hands each type its batch, types in ascending order; a type without an
// apply callback loses its values. The batches keep their storage for the
// next tick.
void apply_batches(WorldData& data) {
  Anims& m = data._anims;
  std::sort(m._batches.data, m._batches.data + m._batches.size,
            [](const AnimBatch& a, const AnimBatch& b) { return a.type < b.type; });
  for (AnimBatch& b : m._batches) {
    if (!b.updates->size) continue;
    const AnimTrackType* type = anim_find_track_type(b.type);
    if (type && type->apply) type->apply(data, b.updates->data, b.updates->size);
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

  // The batch each track slot wrote to last: neighbouring animations mostly
  // play the same tracks, so the batch is looked up only when the type changes
  // (the batches' arrays stay where they are while the list of them grows).
  u32 slot_type[kAnimMaxTracks] = {};
  vx::Array<AnimUpdate>* slot_batch[kAnimMaxTracks] = {};
  const EntityPool& entities = universe()->entities;
  const bool queued = vx::hash::size(data.destroy_queue) != 0;
  for (u32 d = 1; d < m._active.size(); ++d) {
    AnimActive& a = m._active._items.data[d];
    const AnimInterval& in = m._intervals.get(a.interval);
    const f32 t = progress(data, in, false);
    const f32 tp = progress(data, in, true);
    const f64 L = in.duration * t;
    const f64 Lp = in.duration * tp;
    if (a.on_event && a.started == 0) {
      a.started = 1;
      anim_queue_event(a.on_event, a.entity, a.handle, 0, 0, 0, 0, kAnimEventStart);
    }
    const f32 p = in.rate >= 0 ? t : 1 - t;
    if (p >= 1) a.state = (a.state >= 1 && a.state <= 3) ? (u8)(a.state + 1) : 0;
    if (a.state == 3) continue;
    // The entity is alive and not queued for destruction (an anim record's
    // entity always belongs to this world, so its own queue is the one).
    const bool alive = entities.alive(a.entity) && !(queued && vx::hash::has(data.destroy_queue, a.entity));
    if (a.state == 4 || !alive) {
      vx::array::push_back(finished, Finished{a.entity, a.handle});
      continue;
    }
    vx::array::clear(ticks);
    vx::array::clear(markers);
    const bool forward = in.rate >= 0;
    const AnimSource& s = *a.source;
    for (u32 i = 0; i < s.tracks.size; ++i) {
      const AnimTrack& track = *s.tracks.data[i];
      const f64 v = sample(track.interp, a.tracks[i].range, track.keys, L, 0);
      const f64 vp = sample(track.interp, a.tracks[i].range, track.keys, Lp, 0);
      if (slot_type[i] != track.type || !slot_batch[i]) {
        slot_batch[i] = &batch_of(m, track.type);
        slot_type[i] = track.type;
      }
      vx::array::push_back(*slot_batch[i], AnimUpdate{a.entity, a.handle, track.id, track.type, t, v, v - vp,
                                                              a.on_event, a.tracks[i].data});
      if (track.tick) vx::array::push_back(ticks, Noted{kAnimEventTick, track.id, track.type, t, v});
      if (a.tracks[i].next.id) fire_markers(a, i, track, L, forward, t, v, markers);
    }
    if (a.on_event) {
      for (const Noted& e : ticks) anim_queue_event(a.on_event, a.entity, a.handle, e.progress, e.value, e.type, e.track, e.kind);
      for (const Noted& e : markers)
        anim_queue_event(a.on_event, a.entity, a.handle, e.progress, e.value, e.type, e.track, e.kind);
    }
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

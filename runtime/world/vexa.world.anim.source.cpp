// The `VEXAANIM` reader, the per-world cache of parsed sources, and the
// binding of a source's tracks to a new playing animation. The record comes
// from outside, so every count and size is checked against its length.

#include <cstring>
#include <new>

#include "assets/vexa.assets.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

AnimTrack* make_track(vx::Allocator& a) {
  void* mem = a.allocate(sizeof(AnimTrack), alignof(AnimTrack), __FILE__, "parse_anim", __LINE__);
  AnimTrack* t = new (mem) AnimTrack();
  t->type = hash32("unknown");
  t->keys = vx::Array<AnimKey>(a);
  t->events = vx::Array<AnimEvent>(a);
  return t;
}

void free_track(vx::Allocator& a, AnimTrack* t) {
  if (!t) return;
  t->~AnimTrack();
  a.deallocate(t);
}

// Whether each key's time is at least the one before it (a time that is not
// a number breaks the order).
bool keys_ascending(const vx::Array<AnimKey>& keys) {
  for (u32 i = 1; i < keys.size; ++i)
    if (!(keys.data[i].time >= keys.data[i - 1].time)) return false;
  return true;
}

// Whether two key lists sample alike: the same fields, times and values bit for bit.
bool same_keys(const AnimKey* a, u32 an, const vx::Array<AnimKey>& b) {
  if (an != b.size) return false;
  for (u32 i = 0; i < an; ++i) {
    const AnimKey &x = a[i], &y = b.data[i];
    if (std::memcmp(&x.time, &y.time, sizeof x.time) || std::memcmp(&x.value, &y.value, sizeof x.value) ||
        std::memcmp(&x.in_angle, &y.in_angle, 4 * sizeof(f32)) || x.interp != y.interp)
      return false;
  }
  return true;
}

bool refuse(const char* why) {
  vexa::log::error("anim / FAIL / animation record refused: {}\n", why);
  return false;
}

// Reads one track at the reader into `t`; false for a track that runs past
// the record or gives a negative payload size.
bool read_track(ByteReader& r, AnimTrack& t) {
  u8 pad[3];
  if (!(r.read(t.type) && r.read(t.id) && r.read(t.interp) && r.bytes(pad, 3) && r.read(t.tick) && r.read(t.from) &&
        r.read(t.to)))
    return refuse("a track header is cut short");
  i32 keys = 0;
  if (!r.read(keys)) return refuse("a key count is cut short");
  if (keys > 0) {
    if (!r.has((u64)keys * kAnimKeySize)) return refuse("the keys run past the end of the record");
    vx::array::reserve(t.keys, (u32)keys);
    for (i32 i = 0; i < keys; ++i) {
      AnimKey k{};
      r.read(k.time);
      r.read(k.value);
      r.read(k.in_angle);
      r.read(k.in_weight);
      r.read(k.out_angle);
      r.read(k.out_weight);
      r.read(k.interp);
      r.skip(3);
      vx::array::push_back(t.keys, k);
    }
  }
  t.ascending = keys_ascending(t.keys);
  i32 events = 0;
  if (!r.read(events)) return refuse("an event count is cut short");
  if (events > 0) {
    if (!r.has((u64)events * kAnimEventSize)) return refuse("the events run past the end of the record");
    vx::array::reserve(t.events, (u32)events);
    for (i32 i = 0; i < events; ++i) {
      AnimEvent e{};
      r.read(e.time);
      r.read(e.id);
      vx::array::push_back(t.events, e);
    }
  }
  i32 size = 0;
  if (!r.read(size)) return refuse("a payload size is cut short");
  if (size < 0) return refuse("a payload size is negative");
  t.payload_offset = r.offset;
  t.payload_size = size;
  if (!r.skip((u64)size)) return refuse("a payload runs past the end of the record");
  return true;
}

}  // namespace

AnimSource* parse_anim(vx::Allocator& a, const u8* bytes, u64 length) {
  if (!bytes) {
    refuse("no bytes");
    return nullptr;
  }
  ByteReader r(bytes, length);
  char magic[8];
  if (!r.bytes(magic, 8) || std::memcmp(magic, kAnimMagic, 8) != 0) {
    refuse("not a `VEXAANIM` record");
    return nullptr;
  }
  void* mem = a.allocate(sizeof(AnimSource), alignof(AnimSource), __FILE__, "parse_anim", __LINE__);
  AnimSource* s = new (mem) AnimSource();
  s->tracks = vx::Array<AnimTrack*>(a);
  i32 count = 0;
  bool ok = r.read(s->id) && r.read(s->spare) && r.read(s->rate) && r.read(s->play_count) && r.read(count);
  if (!ok) refuse("the header is cut short");
  if (ok && count > (i32)kAnimMaxTracks) ok = refuse("more than 16 tracks");
  for (i32 i = 0; ok && i < count; ++i) {
    AnimTrack* t = make_track(a);
    vx::array::push_back(s->tracks, t);
    ok = read_track(r, *t);
  }
  if (!ok) {
    free_anim_source(a, s);
    return nullptr;
  }
  return s;
}

void free_anim_source(vx::Allocator& a, AnimSource* s) {
  if (!s) return;
  for (AnimTrack* t : s->tracks) free_track(a, t);
  s->~AnimSource();
  a.deallocate(s);
}

// The cached source of an animation, read on first use; null (logged) when
// the asset database does not hold it or its record is refused.
AnimSource* anim_get_source(WorldData& data, ID32 anim) {
  Anims& m = data._anims;
  if (AnimSource* s = vx::hash::get(m._sources, anim, nullptr)) return s;
  if (!assets::has_anim(anim)) {
    vexa::log::error("anim / FAIL / cannot find animation source `{}`, was it loaded by a parcel?\n", anim);
    return nullptr;
  }
  const assets::AssetBytes bytes = assets::get_anim(anim);
  AnimSource* s = parse_anim(*m.allocator, bytes.bytes, bytes.length);
  if (!s) {
    vexa::log::error("anim / FAIL / animation `{}` could not be read\n", anim);
    return nullptr;
  }
  vx::hash::set(m._sources, anim, s);
  return s;
}

void anim_unbind_tracks(WorldData& data, AnimActive& a) {
  const u32 n = a.source ? a.source->tracks.size : 0;
  for (u32 i = 0; i < n; ++i) {
    AnimSlot& slot = anim_slot(a, i);
    if (!slot.data) continue;
    const AnimTrackType* type = anim_find_track_type(a.source->tracks.data[i]->type);
    if (type && type->free) type->free(data, *data._anims.allocator, a.entity, slot.data);
    slot.data = nullptr;
  }
}

// Sets the per-track state of a new play: armed markers (in its `more`,
// made by the caller for a source with markers or more tracks than the
// record holds) and each track's data from its type's parser. False (logged, nothing kept) when a
// type is not registered, the record no longer holds a payload, or a parser
// refuses its payload or reads other than all of it.
bool anim_bind_tracks(WorldData& data, u32 entity, AnimSource& source, ID32 anim, AnimActive& a) {
  for (AnimSlot& slot : a.tracks) slot = AnimSlot{};
  if (a.more) *a.more = AnimActiveMore{};
  a.armed = a.ranged = 0;
  const assets::AssetBytes bytes = assets::has_anim(anim) ? assets::get_anim(anim) : assets::AssetBytes{};
  const char* failure = nullptr;
  // A parser may remake its track's keys, under every play of the source:
  // the tick then must not reuse values sampled from the old ones.
  vx::Array<AnimKey> before(vx::memory::default_scratch_allocator());
  for (u32 i = 0; i < source.tracks.size && !failure; ++i) {
    AnimTrack* t = source.tracks.data[i];
    const AnimTrackType* type = anim_find_track_type(t->type);
    if (!type || !type->parse) {
      failure = "parse_fn";
      break;
    }
    const u64 expect_after = t->payload_offset + (u64)t->payload_size;
    // The bytes are looked up again: they may have been replaced since the
    // source was read, so the payload is checked against them.
    if (!bytes.bytes || expect_after > bytes.length) {
      failure = "the payload lies outside the animation record";
      break;
    }
    if (t->events.size && a.more) {
      a.more->tracks[i].next = AnimMarker{t->events.data[0].time, t->events.data[0].id, 0};
      if (a.more->tracks[i].next.id) a.armed |= (u16)(1u << i);
    }
    ByteReader reader(bytes.bytes, expect_after);
    reader.offset = t->payload_offset;
    vx::array::clear(before);
    vx::array::append(before, t->keys.data, t->keys.size);
    void* track_data = type->parse(data, reader, *data._anims.allocator, entity, t->keys);
    if (!same_keys(before.data, before.size, t->keys)) {
      t->ascending = keys_ascending(t->keys);
      data._anims._keys_changed = true;
    }
    if (!track_data) {
      failure = "the track's payload was refused";
      break;
    }
    anim_slot(a, i).data = track_data;
    if (reader.offset != expect_after) failure = "read.idx == expect_after";
  }
  if (failure) {
    vexa::log::error("anim / FAIL / animation `{}` not played: {}\n", anim, failure);
    anim_unbind_tracks(data, a);
    return false;
  }
  return true;
}

}  // namespace vexa::world

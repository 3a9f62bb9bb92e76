// Fuzz target: the reader of compiled animations (`VEXAANIM`). Arbitrary
// bytes, with the magic put in front of every other input so that the track
// walk itself is what gets exercised. The reader may refuse, but a source it
// accepts must keep within what it promises: at most 16 tracks, every payload
// inside the record, and keys that sample to a value at any time.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa.log.h"
#include "vx/memory.h"
#include "world/vexa.world.anim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::runtime::set_log_level("off");
    ready = true;
  }
  std::vector<uint8_t> record;
  const bool with_magic = size && (data[0] & 1);
  if (with_magic) record.assign(vexa::world::kAnimMagic, vexa::world::kAnimMagic + 8);
  record.insert(record.end(), data + (with_magic ? 1 : 0), data + size);
  vx::Allocator& a = vx::memory::default_allocator();
  vexa::world::AnimSource* s = vexa::world::parse_anim(a, record.data(), record.size());
  if (!s) return 0;
  if (s->tracks.size > vexa::world::kAnimMaxTracks) std::abort();
  for (const vexa::world::AnimTrack* t : s->tracks) {
    if (t->payload_size < 0 || t->payload_offset + (uint64_t)t->payload_size > record.size()) std::abort();
    for (double x : {-1.0, 0.0, 0.5, 1.0, 1e9, (double)NAN}) {
      const double v = vexa::world::anim_track_sample(t->interp, {t->from, t->to}, t->keys, x, 0);
      (void)v;
    }
  }
  vexa::world::free_anim_source(a, s);
  return 0;
}

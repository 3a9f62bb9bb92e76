// The mixer: voice slots with generation-checked handles, and the resampling
// mix of every playing voice (linear interpolation at the voice's speed times
// the ratio of the sound's rate to the output rate, balance pan, hard clip).
#include "io/vexa.audio.mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vexa::audio {

namespace {

// Turns a fixed table of voices into clipped stereo output and lets callers steer each voice by
// its handle. Starting a voice claims a slot and advances its generation; the steering functions
// look the handle up afresh under the lock, so no Voice pointer is kept once the lock is released.
// Mixing, and advancing without output, both walk the table, skip paused voices and free those
// that have ended. A voice only borrows its sound, so the voices must be stopped before the sound
// is freed.
constexpr uint32_t kSlotBits = 12;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1u;
constexpr uint32_t kGenerationMask = 0xFFFFFu;  // 20 bits

// Slot 5 at generation 3 gives (3 << 12) | 6 = 12294. Storing slot + 1 keeps 0 from being a valid
// handle.
uint32_t make_handle(uint32_t slot, uint32_t generation) {
  return ((generation & kGenerationMask) << kSlotBits) | (slot + 1u);
}

// The live voice a handle names, or null: the slot is checked against the
// table's size and the generation against the slot's.
Voice* find(Mixer& mixer, uint32_t handle) {
  const uint32_t slot_plus_one = handle & kSlotMask;
  // Also rejects kInvalidVoice, whose low 12 bits are 4095, above kMaxVoices.
  if (slot_plus_one == 0 || slot_plus_one > kMaxVoices) return nullptr;
  Voice& v = mixer.voices[slot_plus_one - 1];
  if (!v.sound || (v.generation & kGenerationMask) != (handle >> kSlotBits)) return nullptr;
  return &v;
}

// The generation is left alone: the next mixer_play in this slot counts on from it, which is what
// makes old handles stale.
void free_voice(Voice& v) {
  v.sound = nullptr;
  v.position = 0.0;
}

// Mixes one voice into `out`; false when a non-looping voice has ended.
bool mix_voice(const Mixer& mixer, Voice& v, float* out, uint32_t frames) {
  const Sound& s = *v.sound;
  const uint32_t n = s.frames;
  if (n == 0 || s.channels == 0) return false;
  // Source frames per output frame: a 22,050 Hz sound at speed 1 into 44,100 Hz output steps by
  // 0.5.
  const double step = (double)v.speed * (double)s.rate / (double)mixer.rate;
  // Held finite: an infinite volume would make NaN of silence and infinities
  // of every other sample.
  const float volume = std::clamp(v.volume, -kVolumeBound, kVolumeBound);
  // Pan only lowers the opposite side: at 0.5 the left gain is halved and the right stays full; at
  // 0 both are full.
  const float left_gain = volume * (v.pan > 0.0f ? 1.0f - v.pan : 1.0f);
  const float right_gain = volume * (v.pan < 0.0f ? 1.0f + v.pan : 1.0f);
  const float* data = s.samples.data();
  const uint32_t ch = s.channels;
  const double length = (double)n;
  double pos = v.position;
  for (uint32_t i = 0; i < frames; ++i) {
    // Tested before reading, so i0 below stays under n. A looping voice may also enter here past
    // its end, left so by the previous buffer.
    if (pos >= length) {
      if (!v.looping) {
        v.position = pos;
        return false;
      }
      // The remainder keeps the fraction, so the loop does not drift: 100.5 in a 100-frame sound
      // becomes 0.5. It also covers steps longer than the sound.
      pos = std::fmod(pos, length);
    }
    const uint32_t i0 = (uint32_t)pos;
    const float t = (float)(pos - (double)i0);
    uint32_t i1 = i0 + 1;
    // Past the last frame the next sample is the loop's start, or silence.
    const bool tail = i1 >= n;
    // Keeps the pointer b inside the samples even for a non-looping voice, which does not read
    // through it.
    if (tail) i1 = 0;
    const float* a = data + (size_t)i0 * ch;
    const float* b = data + (size_t)i1 * ch;
    const float bl = tail && !v.looping ? 0.0f : b[0];
    const float l = a[0] + (bl - a[0]) * t;
    float r = l;
    if (ch > 1) {
      const float br = tail && !v.looping ? 0.0f : b[1];
      r = a[1] + (br - a[1]) * t;
    }
    out[2 * i] += l * left_gain;
    out[2 * i + 1] += r * right_gain;
    pos += step;
  }
  v.position = pos;
  // Frees a voice that ran out exactly with this buffer now, rather than one buffer later.
  if (!v.looping && pos >= length) return false;
  return true;
}

}  // namespace

uint32_t mixer_play(Mixer& mixer, const Sound* sound, float volume, float pan, bool paused, bool looping) {
  if (!sound) return kInvalidVoice;
  std::lock_guard<std::mutex> guard(mixer.lock);
  // This choice stands if the search finds no free slot; the voice there is then overwritten.
  uint32_t slot = mixer.next_slot % kMaxVoices;
  for (uint32_t k = 0; k < kMaxVoices; ++k) {
    const uint32_t candidate = (mixer.next_slot + k) % kMaxVoices;
    if (!mixer.voices[candidate].sound) {
      slot = candidate;
      break;
    }
  }
  mixer.next_slot = (slot + 1) % kMaxVoices;
  Voice& v = mixer.voices[slot];
  // Advanced before the handle is made, so handles to the slot's previous voice stop matching,
  // including one just taken over.
  v.generation = (v.generation + 1) & kGenerationMask;
  v.sound = sound;
  v.position = 0.0;
  v.volume = volume < 0.0f || std::isnan(volume) ? sound->default_volume : volume;
  v.pan = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
  v.speed = 1.0f;
  v.paused = paused;
  v.looping = looping;
  return make_handle(slot, v.generation);
}

void mixer_mix(Mixer& mixer, float* out, uint32_t frames) {
  // Needed because mix_voice adds to the buffer; with no voices playing, this leaves silence.
  std::memset(out, 0, sizeof(float) * 2 * (size_t)frames);
  std::lock_guard<std::mutex> guard(mixer.lock);
  for (Voice& v : mixer.voices) {
    if (!v.sound || v.paused) continue;
    if (!mix_voice(mixer, v, out, frames)) free_voice(v);
  }
  // Full scale, whatever the voices hold.
  for (uint32_t i = 0; i < 2 * frames; ++i) out[i] = std::isnan(out[i]) ? 0.0f : std::clamp(out[i], -1.0f, 1.0f);
}

void mixer_advance(Mixer& mixer, double seconds) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return;
  // The output frames the mix would have pulled in that time.
  const double frames = seconds * (double)mixer.rate;
  std::lock_guard<std::mutex> guard(mixer.lock);
  for (Voice& v : mixer.voices) {
    if (!v.sound || v.paused) continue;
    const Sound& s = *v.sound;
    const double length = (double)s.frames;
    if (s.frames == 0 || s.channels == 0) {
      free_voice(v);
      continue;
    }
    // The output rate cancels out: 0.5 s of a 22,050 Hz sound at speed 1 moves 11,025 source
    // frames.
    const double pos = v.position + frames * (double)v.speed * (double)s.rate / (double)mixer.rate;
    if (pos < length) {
      v.position = pos;
    } else if (v.looping) {
      v.position = std::fmod(pos, length);
    } else {
      free_voice(v);
    }
  }
}

// mixer_mix holds the same lock for its whole pass, so once this returns no mix is still reading
// the samples.
void mixer_stop_sound(Mixer& mixer, const Sound* sound) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  for (Voice& v : mixer.voices)
    if (v.sound == sound) free_voice(v);
}

void mixer_stop_all(Mixer& mixer) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  for (Voice& v : mixer.voices) free_voice(v);
}

// Paused voices count too, as they still hold their slots.
uint32_t mixer_voice_count(Mixer& mixer) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  uint32_t count = 0;
  for (const Voice& v : mixer.voices) count += v.sound ? 1u : 0u;
  return count;
}

void voice_stop(Mixer& mixer, uint32_t handle) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  if (Voice* v = find(mixer, handle)) free_voice(*v);
}

// True for a paused voice as well: it tests that the voice still exists, not that it is heard.
bool voice_playing(Mixer& mixer, uint32_t handle) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  return find(mixer, handle) != nullptr;
}

void voice_set_pan(Mixer& mixer, uint32_t handle, float pan) {
  // std::clamp would let NaN through, and it would then reach both gains.
  if (std::isnan(pan)) return;
  std::lock_guard<std::mutex> guard(mixer.lock);
  if (Voice* v = find(mixer, handle)) v->pan = std::clamp(pan, -1.0f, 1.0f);
}

float voice_pan(Mixer& mixer, uint32_t handle) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  const Voice* v = find(mixer, handle);
  return v ? v->pan : 0.0f;
}

// Unlike in mixer_play, a negative value does not select the default volume; it is stored as
// given. The bound is applied in mix_voice, so voice_volume returns the unbounded value.
void voice_set_volume(Mixer& mixer, uint32_t handle, float volume) {
  if (std::isnan(volume)) return;
  std::lock_guard<std::mutex> guard(mixer.lock);
  if (Voice* v = find(mixer, handle)) v->volume = volume;
}

float voice_volume(Mixer& mixer, uint32_t handle) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  const Voice* v = find(mixer, handle);
  return v ? v->volume : 0.0f;
}

void voice_set_speed(Mixer& mixer, uint32_t handle, float speed) {
  // Mixing relies on a finite, positive speed: the position only moves forward and stays
  // convertible to a frame index.
  if (!(speed > 0.0f) || !std::isfinite(speed)) return;
  std::lock_guard<std::mutex> guard(mixer.lock);
  if (Voice* v = find(mixer, handle)) v->speed = speed;
}

float voice_speed(Mixer& mixer, uint32_t handle) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  const Voice* v = find(mixer, handle);
  return v ? v->speed : 1.0f;
}

void voice_set_paused(Mixer& mixer, uint32_t handle, bool paused) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  if (Voice* v = find(mixer, handle)) v->paused = paused;
}

bool voice_paused(Mixer& mixer, uint32_t handle) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  const Voice* v = find(mixer, handle);
  return v ? v->paused : false;
}

// Switching looping off lets the voice play on to the end of the sound, where it is freed.
void voice_set_looping(Mixer& mixer, uint32_t handle, bool looping) {
  std::lock_guard<std::mutex> guard(mixer.lock);
  if (Voice* v = find(mixer, handle)) v->looping = looping;
}

}  // namespace vexa::audio

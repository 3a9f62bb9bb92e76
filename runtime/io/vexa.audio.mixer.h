#pragma once
// The engine's own audio mixer: decoded sounds, a fixed table of voices that
// play them, and the mix of every playing voice into one stereo float buffer.
//
//   Sound         whole decoded sample data (float, 1 or 2 channels) and rate
//   Mixer         1,024 voices behind one lock, and the output rate
//   mixer_play    starts a voice and returns its handle
//   mixer_mix     pulls N stereo frames (called by the output thread, or by
//                 tests directly)
//   voice_*       per-voice steering through a handle
//
// A voice handle is the voice's slot + 1 in the low 12 bits and the slot's
// generation in the upper 20 bits, so a handle of a voice that ended (or was
// replaced by a later voice in the same slot) names nothing: setters ignore it
// and getters answer the defaults (pan 0, volume 0, speed 1, paused false,
// playing false). Every entry point takes the mixer's lock, so the main thread
// may steer voices while the output thread mixes.
#include <cstdint>
#include <mutex>
#include <vector>

namespace vexa::audio {

inline constexpr uint32_t kMaxVoices = 1024;
inline constexpr uint32_t kInvalidVoice = 0xFFFFFFFFu;
inline constexpr uint32_t kOutputRate = 44100;
inline constexpr uint32_t kOutputChannels = 2;
inline constexpr uint32_t kOutputBufferFrames = 2048;
// The largest size a decoded sample and a voice's volume keep: far past full
// scale (headroom for the volume, 300 dB), and small enough that a full table
// of voices at the largest volume sums to a finite mix.
inline constexpr float kSampleBound = 1e15f;
inline constexpr float kVolumeBound = 1e15f;
static_assert(kSampleBound * kVolumeBound * (float)kMaxVoices < 1e38f, "the mix of every voice stays finite");

struct Sound {
  std::vector<float> samples;  // interleaved, `channels` per frame
  uint32_t frames = 0;
  uint32_t channels = 0;  // 1 or 2
  uint32_t rate = 0;      // frames per second
  float default_volume = 1.0f;
};

struct Voice {
  const Sound* sound = nullptr;  // null: the slot is free
  double position = 0.0;         // in source frames
  float volume = 1.0f;
  float pan = 0.0f;    // -1 left to 1 right
  float speed = 1.0f;  // relative play speed
  bool looping = false;
  bool paused = false;
  uint32_t generation = 0;
};

struct Mixer {
  std::mutex lock;
  uint32_t rate = kOutputRate;
  uint32_t next_slot = 0;  // where the search for a free slot starts
  Voice voices[kMaxVoices];
};

// Starts a voice of `sound` (which must outlive the voice: see
// mixer_stop_sound). A negative volume plays at the sound's default volume.
// When every slot is busy, the slot after the one used last is taken over.
uint32_t mixer_play(Mixer& mixer, const Sound* sound, float volume, float pan, bool paused, bool looping);
// Adds `frames` stereo frames of every playing voice into `out` (which is
// overwritten, not accumulated), clipped to [-1, 1]. Non-looping voices that
// reach their end are freed.
void mixer_mix(Mixer& mixer, float* out, uint32_t frames);
// Moves every playing voice on by `seconds` of output without mixing it, as
// mixing that much would: non-looping voices that pass their end are freed,
// looping ones wrap, paused ones stay. For an engine without an output
// device, whose voices would otherwise never end. A step that is negative or
// not finite does nothing.
void mixer_advance(Mixer& mixer, double seconds);
// Stops every voice that plays `sound`, so that it may be freed.
void mixer_stop_sound(Mixer& mixer, const Sound* sound);
void mixer_stop_all(Mixer& mixer);
uint32_t mixer_voice_count(Mixer& mixer);

void voice_stop(Mixer& mixer, uint32_t handle);
bool voice_playing(Mixer& mixer, uint32_t handle);
void voice_set_pan(Mixer& mixer, uint32_t handle, float pan);
float voice_pan(Mixer& mixer, uint32_t handle);
void voice_set_volume(Mixer& mixer, uint32_t handle, float volume);
float voice_volume(Mixer& mixer, uint32_t handle);
// Speeds of 0 or less (and NaN) are ignored.
void voice_set_speed(Mixer& mixer, uint32_t handle, float speed);
float voice_speed(Mixer& mixer, uint32_t handle);
void voice_set_paused(Mixer& mixer, uint32_t handle, bool paused);
bool voice_paused(Mixer& mixer, uint32_t handle);
void voice_set_looping(Mixer& mixer, uint32_t handle, bool looping);

}  // namespace vexa::audio

#pragma once
// Audio playback for the game: one audio engine per process (the mixer with
// its SDL2 output device at 44,100 Hz, stereo, 2,048-frame buffer), the map
// from sound keys to decoded sounds, and the per-frame update. The lifecycle
// starts it after immediate drawing and stops it before drawing.
//
// Sound keys are the ID32 of the id a script gives; voice handles are the
// mixer's (kInvalidVoice for a sound that was never defined). Main thread only;
// the mixer guards the voices against the output thread with its own lock.
#include <cstdint>

#include "io/vexa.audio.mixer.h"

namespace vexa::audio {

// Opens the output device (a failure is logged and the engine runs silent,
// its voices moved on by the per-frame update), and adds the per-frame update
// to section `visual`, list `before`.
void init();
// Stops the output (no mixing happens once it returns), stops every voice and
// frees every sound. The device is closed on a thread of its own: SDL lets
// the output play two more buffers (about 90 ms) before a close returns, and
// after the stop they hold only silence. The platform leaves SDL running
// while that close is under way; init waits for it.
void shutdown();
// Waits until the device of the last shutdown is closed (its output file,
// with SDL's disk driver, is then complete) and SDL's audio subsystem quit.
void wait_closed();
// True while the device of the last shutdown is still being closed.
bool closing();
bool initialized();
// The engine's mixer, for tests; null before init.
Mixer* mixer();

// Decodes the loaded bytes asset `asset` and stores it under `key`, replacing
// (and stopping the voices of) an earlier sound of that key. A missing asset
// or a failed decode is logged and defines nothing; false then.
bool define_source(uint32_t key, uint32_t asset);
// As define_source, from bytes in memory (read only during the call).
bool define_source_bytes(uint32_t key, const uint8_t* bytes, uint64_t length);
bool defined(uint32_t key);

// A negative volume plays at the sound's default volume.
uint32_t play(uint32_t key, float volume);
uint32_t loop(uint32_t key, float volume);
void stop(uint32_t handle);
bool playing(uint32_t handle);
void pan(uint32_t handle, float pan);
float pan_of(uint32_t handle);
void volume(uint32_t handle, float volume);
float volume_of(uint32_t handle);
// Relative play speed; 0 or less is ignored.
void pitch(uint32_t handle, float speed);
float pitch_of(uint32_t handle);
void pause(uint32_t handle, bool paused);
bool pause_of(uint32_t handle);
// The per-frame update, given the frame's delta time in seconds. With an
// output device it has nothing to do: the device's thread moves the voices
// on (the mixer has no positional voices to recompute). Without one, it moves
// every voice on by the delta, so that sounds still end and a game waiting
// for one goes on.
void tick(double delta);

}  // namespace vexa::audio

// The audio engine: the process's mixer, its SDL2 output device, the sounds
// defined from bytes assets, and the voice operations the script module uses.
#include "io/vexa.audio.h"

#include <SDL2/SDL.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "assets/vexa.assets.h"
#include "io/vexa.audio.decode.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"

namespace vexa::audio {

namespace {

struct Engine {
  Mixer mixer;
  SDL_AudioDeviceID device = 0;
  bool sdl_audio = false;
  uint32_t tick = 0;
  // Sound key -> decoded sound; owns the sounds.
  std::unordered_map<uint32_t, std::unique_ptr<Sound>> sounds;
  // Sound keys that play or loop asked for before any definition: each is
  // reported once.
  std::unordered_set<uint32_t> reported_unknown;
};
Engine* g_engine = nullptr;

// The close of the last shutdown's device, done by a detached thread. It may
// still run when the process ends, so the state is never destroyed.
struct Closer {
  std::mutex lock;
  std::condition_variable done;
  bool closing = false;
  std::thread thread;
};
Closer& closer() {
  static Closer* c = new Closer();
  return *c;
}

std::thread take_closer_thread() {
  Closer& c = closer();
  std::lock_guard<std::mutex> hold(c.lock);
  return std::move(c.thread);
}

// The process must not end while the closing thread still runs or exits:
// the sanitized build's leak check stops every thread at exit and crashes
// on one that is going away under it. Join it before that check runs.
struct JoinCloserAtExit {
  ~JoinCloserAtExit() {
    std::thread t = take_closer_thread();
    if (t.joinable()) t.join();
  }
} g_join_closer_at_exit;

void close_device(SDL_AudioDeviceID device, bool sdl_audio) {
  if (device) SDL_CloseAudioDevice(device);
  if (sdl_audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void output(void* user, Uint8* stream, int bytes) {
  Engine* e = static_cast<Engine*>(user);
  mixer_mix(e->mixer, reinterpret_cast<float*>(stream), (uint32_t)bytes / (uint32_t)(sizeof(float) * 2));
}

void open_device(Engine& e) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    vexa::log::error("vexa / audio / no audio: {}\n", SDL_GetError());
    return;
  }
  e.sdl_audio = true;
  SDL_AudioSpec want{};
  want.freq = (int)kOutputRate;
  want.format = AUDIO_F32SYS;
  want.channels = (Uint8)kOutputChannels;
  want.samples = (Uint16)kOutputBufferFrames;
  want.callback = output;
  want.userdata = &e;
  SDL_AudioSpec have{};
  // The device converts from this format if it needs another.
  e.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (e.device == 0) {
    vexa::log::error("vexa / audio / failed to open the audio device: {}\n", SDL_GetError());
    return;
  }
  vexa::log::info("vexa / audio / {} Hz, {} channels, {} frames per buffer ({})\n", have.freq, (int)have.channels,
                  (int)have.samples, SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?");
  SDL_PauseAudioDevice(e.device, 0);
}

Sound* find_sound(uint32_t key) {
  if (!g_engine) return nullptr;
  auto it = g_engine->sounds.find(key);
  return it == g_engine->sounds.end() ? nullptr : it->second.get();
}

// The sound of `key` for play and loop; a key that names no sound is
// reported once, at warning level.
const Sound* sound_to_start(uint32_t key) {
  const Sound* sound = find_sound(key);
  if (!sound && g_engine && g_engine->reported_unknown.insert(key).second) {
    vexa::log::warn(
        "vexa / audio / no sound `{}` is defined: Audio.define(\"{}\", asset id) defines it from a packed sound; "
        "until then play and loop answer Audio.invalid\n",
        vexa::names::get_or_unknown(key), vexa::names::get_or_unknown(key));
  }
  return sound;
}

}  // namespace

void init() {
  if (g_engine) return;
  wait_closed();
  g_engine = new Engine();
  open_device(*g_engine);
  g_engine->tick =
      vexa::runtime::tick_add_before(vexa::runtime::section::visual, [](f64 delta) { tick(delta); }, 0.0f);
}

void shutdown() {
  if (!g_engine) return;
  Engine* e = g_engine;
  if (e->tick) vexa::runtime::tick_remove(e->tick);
  // Pausing takes the device's lock, which SDL holds while it calls the
  // output: once it returns the mixer is never called again and can go.
  if (e->device) SDL_PauseAudioDevice(e->device, 1);
  mixer_stop_all(e->mixer);
  e->sounds.clear();
  const SDL_AudioDeviceID device = e->device;
  const bool sdl_audio = e->sdl_audio;
  delete e;
  g_engine = nullptr;
  if (!device && !sdl_audio) return;
  // The previous closing thread has already signalled (init waited for it).
  std::thread previous = take_closer_thread();
  if (previous.joinable()) previous.join();
  Closer& c = closer();
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.closing = true;
  }
  try {
    std::thread t([device, sdl_audio] {
      close_device(device, sdl_audio);
      Closer& c = closer();
      std::lock_guard<std::mutex> hold(c.lock);
      c.closing = false;
      c.done.notify_all();
    });
    std::lock_guard<std::mutex> hold(c.lock);
    c.thread = std::move(t);
  } catch (const std::system_error&) {
    // No thread to spare: close here and wait.
    close_device(device, sdl_audio);
    std::lock_guard<std::mutex> hold(c.lock);
    c.closing = false;
  }
}

void wait_closed() {
  Closer& c = closer();
  std::unique_lock<std::mutex> hold(c.lock);
  c.done.wait(hold, [&] { return !c.closing; });
}

bool closing() {
  Closer& c = closer();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.closing;
}

bool initialized() { return g_engine != nullptr; }

Mixer* mixer() { return g_engine ? &g_engine->mixer : nullptr; }

bool define_source_bytes(uint32_t key, const uint8_t* bytes, uint64_t length) {
  if (!g_engine) return false;
  auto sound = std::make_unique<Sound>();
  std::string error;
  if (!decode_sound(bytes, length, *sound, error)) {
    vexa::log::error("vexa / audio / failed to decode {} sound `{}`: {}\n",
                     sound_format_name(sound_format(bytes, length)), key, error);
    return false;
  }
  auto it = g_engine->sounds.find(key);
  if (it != g_engine->sounds.end()) {
    // Voices of the replaced sound end now: the sound is freed with them.
    mixer_stop_sound(g_engine->mixer, it->second.get());
    it->second = std::move(sound);
  } else {
    g_engine->sounds.emplace(key, std::move(sound));
  }
  return true;
}

bool define_source(uint32_t key, uint32_t asset) {
  if (!g_engine) return false;
  if (!vexa::assets::has_bytes(asset)) {
    vexa::log::error("vexa / audio / no loaded bytes asset `{}` for sound `{}`\n", asset, key);
    return false;
  }
  const vexa::assets::AssetBytes data = vexa::assets::get_bytes(asset);
  return define_source_bytes(key, data.bytes, data.length);
}

bool defined(uint32_t key) { return find_sound(key) != nullptr; }

uint32_t play(uint32_t key, float volume) {
  const Sound* sound = sound_to_start(key);
  if (!sound) return kInvalidVoice;
  return mixer_play(g_engine->mixer, sound, volume, 0.0f, false, false);
}

uint32_t loop(uint32_t key, float volume) {
  const Sound* sound = sound_to_start(key);
  if (!sound) return kInvalidVoice;
  return mixer_play(g_engine->mixer, sound, volume, 0.0f, false, true);
}

void stop(uint32_t handle) {
  if (g_engine) voice_stop(g_engine->mixer, handle);
}
bool playing(uint32_t handle) { return g_engine && voice_playing(g_engine->mixer, handle); }
void pan(uint32_t handle, float value) {
  if (g_engine) voice_set_pan(g_engine->mixer, handle, value);
}
float pan_of(uint32_t handle) { return g_engine ? voice_pan(g_engine->mixer, handle) : 0.0f; }
void volume(uint32_t handle, float value) {
  if (g_engine) voice_set_volume(g_engine->mixer, handle, value);
}
float volume_of(uint32_t handle) { return g_engine ? voice_volume(g_engine->mixer, handle) : 0.0f; }
void pitch(uint32_t handle, float speed) {
  if (g_engine) voice_set_speed(g_engine->mixer, handle, speed);
}
float pitch_of(uint32_t handle) { return g_engine ? voice_speed(g_engine->mixer, handle) : 1.0f; }
void pause(uint32_t handle, bool paused) {
  if (g_engine) voice_set_paused(g_engine->mixer, handle, paused);
}
bool pause_of(uint32_t handle) { return g_engine && voice_paused(g_engine->mixer, handle); }

void tick(double delta) {
  if (g_engine && !g_engine->device) mixer_advance(g_engine->mixer, delta);
}

}  // namespace vexa::audio

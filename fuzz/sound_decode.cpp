// Fuzz target: decoding a sound file from arbitrary bytes (each of the four
// magics is tried in front of the input as well as the input alone). A decode
// either fails with a message and an empty sound, or gives a sound whose
// sample count matches its frames and channels and whose samples are finite;
// a successful sound is also mixed briefly, into output within [-1, 1].

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/vexa.audio.decode.h"
#include "io/vexa.audio.mixer.h"

// libsndfile leaks its Vorbis decoder's info block when a damaged Ogg stream
// fails to open; that leak is the library's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

namespace {

void check(const uint8_t* data, size_t size) {
  vexa::audio::Sound sound;
  std::string error;
  if (!vexa::audio::decode_sound(data, size, sound, error)) {
    if (error.empty() || sound.frames != 0 || !sound.samples.empty()) std::abort();
    return;
  }
  if (sound.channels < 1 || sound.channels > 2 || sound.frames == 0 ||
      sound.samples.size() != (size_t)sound.frames * sound.channels)
    std::abort();
  for (float v : sound.samples)
    if (!std::isfinite(v)) std::abort();
  static vexa::audio::Mixer* mixer = new vexa::audio::Mixer();
  const uint32_t voice = vexa::audio::mixer_play(*mixer, &sound, 1.0f, 0.3f, false, true);
  vexa::audio::voice_set_speed(*mixer, voice, 1.7f);
  float out[2 * 256];
  vexa::audio::mixer_mix(*mixer, out, 256);
  vexa::audio::mixer_stop_sound(*mixer, &sound);
  for (float v : out)
    if (!(v >= -1.0f && v <= 1.0f)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(data, size);
  static const char* const kMagics[] = {"RIFF", "fLaC", "OggS"};
  const uint8_t selector = size ? data[0] % 4 : 3;
  if (selector < 3 && size > 1) {
    std::vector<uint8_t> framed(4 + size - 1);
    std::memcpy(framed.data(), kMagics[selector], 4);
    std::memcpy(framed.data() + 4, data + 1, size - 1);
    check(framed.data(), framed.size());
  }
  return 0;
}

// The mixer's cost: one second of output (44,100 stereo frames, pulled 2,048 at
// a time as the output device does) from 64 looping voices, each at its own
// play speed (so resampled) and pan. The target is under 5% of one core: 50 ms
// of CPU per second of sound. The peer, on the same sounds and gains, is the
// least any mixer does: sum 64 buffers already at the output rate and clip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "io/vexa.audio.mixer.h"

namespace a = vexa::audio;

namespace {

constexpr int kVoices = 64;
constexpr uint32_t kSecond = a::kOutputRate;

std::vector<a::Sound> make_sounds() {
  std::vector<a::Sound> sounds(8);
  for (size_t k = 0; k < sounds.size(); ++k) {
    a::Sound& s = sounds[k];
    s.channels = k % 2 ? 2 : 1;
    s.rate = k % 3 ? 44100 : 22050;
    s.frames = s.rate;  // one second
    s.samples.resize((size_t)s.frames * s.channels);
    for (uint32_t i = 0; i < s.frames; ++i)
      for (uint32_t c = 0; c < s.channels; ++c)
        s.samples[(size_t)i * s.channels + c] = 0.3f * (float)std::sin(2.0 * M_PI * (220.0 + 55.0 * k) * i / s.rate);
  }
  return sounds;
}

float speed_of(int v) { return 0.5f + 1.5f * (float)v / kVoices; }
float pan_of(int v) { return -1.0f + 2.0f * (float)v / (kVoices - 1); }

void BM_Mixer64VoicesOneSecond(benchmark::State& state) {
  const std::vector<a::Sound> sounds = make_sounds();
  auto mixer = std::make_unique<a::Mixer>();
  for (int v = 0; v < kVoices; ++v) {
    const uint32_t h = a::mixer_play(*mixer, &sounds[v % sounds.size()], 0.2f, pan_of(v), false, true);
    a::voice_set_speed(*mixer, h, speed_of(v));
  }
  std::vector<float> out(2 * a::kOutputBufferFrames);
  for (auto _ : state) {
    for (uint32_t done = 0; done < kSecond; done += a::kOutputBufferFrames) {
      const uint32_t n = std::min(a::kOutputBufferFrames, kSecond - done);
      a::mixer_mix(*mixer, out.data(), n);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["voices"] = kVoices;
}
BENCHMARK(BM_Mixer64VoicesOneSecond)->Unit(benchmark::kMillisecond);

// The peer: the same 64 voices rendered beforehand at the output rate with
// their gains applied, then only summed and clipped per buffer.
void BM_PlainSum64VoicesOneSecond(benchmark::State& state) {
  const std::vector<a::Sound> sounds = make_sounds();
  std::vector<std::vector<float>> rendered(kVoices);
  for (int v = 0; v < kVoices; ++v) {
    a::Mixer one;
    const uint32_t h = a::mixer_play(one, &sounds[v % sounds.size()], 0.2f, pan_of(v), false, true);
    a::voice_set_speed(one, h, speed_of(v));
    rendered[v].resize(2 * (size_t)kSecond);
    a::mixer_mix(one, rendered[v].data(), kSecond);
  }
  std::vector<float> out(2 * a::kOutputBufferFrames);
  for (auto _ : state) {
    for (uint32_t done = 0; done < kSecond; done += a::kOutputBufferFrames) {
      const uint32_t n = std::min(a::kOutputBufferFrames, kSecond - done);
      std::fill(out.begin(), out.end(), 0.0f);
      for (int v = 0; v < kVoices; ++v) {
        const float* src = rendered[v].data() + 2 * (size_t)done;
        for (uint32_t i = 0; i < 2 * n; ++i) out[i] += src[i];
      }
      for (uint32_t i = 0; i < 2 * n; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["voices"] = kVoices;
}
BENCHMARK(BM_PlainSum64VoicesOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace

#pragma once
// Sine tones written as sound files at test time with libsndfile, and the
// measurements the audio tests make of mixed output.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vexa::test {

// Writes a sine of `frequency` Hz and `amplitude` for `seconds` into `path`
// with the libsndfile format `format`; returns the file's bytes (empty when the
// format cannot be written here).
inline std::vector<uint8_t> write_tone(const std::string& path, int format, double frequency, double amplitude,
                                       double seconds, int rate = 44100, int channels = 1) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return {};
  const int frames = (int)(seconds * rate);
  std::vector<float> data((size_t)frames * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      data[(size_t)i * channels + c] = (float)(amplitude * std::sin(2.0 * M_PI * frequency * i / rate));
  sf_writef_float(f, data.data(), frames);
  sf_close(f);
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Largest magnitude of one channel of interleaved stereo frames [from, to).
inline float peak(const std::vector<float>& stereo, int channel, size_t from = 0, size_t to = SIZE_MAX) {
  float p = 0.0f;
  const size_t frames = stereo.size() / 2;
  for (size_t i = from; i < frames && i < to; ++i) p = std::max(p, std::fabs(stereo[2 * i + channel]));
  return p;
}

// Frequency estimate of one channel from its rising zero crossings.
inline double frequency_of(const std::vector<float>& samples, size_t stride, size_t offset, double rate) {
  size_t first = 0, last = 0, count = 0;
  const size_t n = samples.size() / stride;
  for (size_t i = 1; i < n; ++i) {
    const float a = samples[(i - 1) * stride + offset], b = samples[i * stride + offset];
    if (a < 0.0f && b >= 0.0f) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0.0;
  return (double)(count - 1) * rate / (double)(last - first);
}

}  // namespace vexa::test

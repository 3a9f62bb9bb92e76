// Whole-file decoding of sounds from memory through libsndfile, which reads
// the bytes as a virtual file (libvorbis, libFLAC and mpg123 behind it).
#include "io/vexa.audio.decode.h"

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace vexa::audio {

namespace {

// Decoded sounds are bounded so that a file that claims (or expands to) an
// absurd length cannot exhaust memory: one hour of stereo at 192 kHz.
constexpr uint64_t kMaxFrames = 3600ull * 192000ull;
constexpr uint32_t kChunkFrames = 4096;

// --- libsndfile over memory ---------------------------------------------------------

struct MemoryFile {
  const uint8_t* bytes;
  sf_count_t length;
  sf_count_t offset;
};

sf_count_t vio_length(void* user) { return static_cast<MemoryFile*>(user)->length; }

sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = f->offset;
  if (whence == SEEK_END) base = f->length;
  const sf_count_t target = base + offset;
  if (target < 0 || target > f->length) return -1;
  f->offset = target;
  return f->offset;
}

sf_count_t vio_read(void* out, sf_count_t count, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  if (count <= 0) return 0;
  const sf_count_t left = f->length - f->offset;
  const sf_count_t n = count < left ? count : left;
  if (n <= 0) return 0;
  std::memcpy(out, f->bytes + f->offset, (size_t)n);
  f->offset += n;
  return n;
}

sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return static_cast<MemoryFile*>(user)->offset; }

// Keeps the first two channels of `channels`-wide frames.
void append_frames(Sound& out, const float* frames, uint64_t count, uint32_t channels) {
  const uint32_t kept = out.channels;
  for (uint64_t i = 0; i < count; ++i)
    for (uint32_t c = 0; c < kept; ++c) out.samples.push_back(frames[i * channels + c]);
}

bool decode_sndfile(const uint8_t* bytes, uint64_t length, Sound& out, std::string& error) {
  MemoryFile file{bytes, (sf_count_t)length, 0};
  SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!sf) {
    error = sf_strerror(nullptr);
    return false;
  }
  if (info.channels <= 0 || info.channels > 256 || info.samplerate <= 0) {
    error = "unsupported channel count or sample rate";
    sf_close(sf);
    return false;
  }
  out.channels = info.channels >= 2 ? 2u : 1u;
  out.rate = (uint32_t)info.samplerate;
  const uint32_t channels = (uint32_t)info.channels;
  std::vector<float> chunk((size_t)kChunkFrames * channels);
  uint64_t frames = 0;
  for (;;) {
    const sf_count_t got = sf_readf_float(sf, chunk.data(), kChunkFrames);
    if (got <= 0) break;
    if (frames + (uint64_t)got > kMaxFrames) {
      error = "the sound is longer than the engine plays";
      sf_close(sf);
      return false;
    }
    append_frames(out, chunk.data(), (uint64_t)got, channels);
    frames += (uint64_t)got;
  }
  const int status = sf_error(sf);
  if (status != SF_ERR_NO_ERROR) error = sf_strerror(sf);
  sf_close(sf);
  if (status != SF_ERR_NO_ERROR) return false;
  out.frames = (uint32_t)frames;
  return true;
}

}  // namespace

SoundFormat sound_format(const uint8_t* bytes, uint64_t length) {
  if (bytes && length >= 4) {
    if (std::memcmp(bytes, "fLaC", 4) == 0) return SoundFormat::flac;
    if (std::memcmp(bytes, "RIFF", 4) == 0) return SoundFormat::wav;
    if (std::memcmp(bytes, "OggS", 4) == 0) return SoundFormat::ogg;
  }
  return SoundFormat::mp3;
}

const char* sound_format_name(SoundFormat format) {
  switch (format) {
    case SoundFormat::flac: return "FLAC";
    case SoundFormat::wav: return "WAV";
    case SoundFormat::ogg: return "Ogg Vorbis";
    case SoundFormat::mp3: return "MP3";
  }
  return "?";
}

bool decode_sound(const uint8_t* bytes, uint64_t length, Sound& out, std::string& error) {
  out = Sound{};
  if (!bytes || length == 0) {
    error = "no bytes";
    return false;
  }
  if (length > (uint64_t)INT64_MAX) {
    error = "the file is too large";
    return false;
  }
  const bool ok = decode_sndfile(bytes, length, out, error);
  if (ok && out.frames == 0) error = "the file holds no samples";
  if (!ok || out.frames == 0) {
    out = Sound{};
    return false;
  }
  // Float files can hold NaN and infinities; one such sample would poison every
  // voice mixed with it, so it becomes silence. Values past full scale are kept
  // (headroom for the volume) up to a bound that keeps the mix's interpolation
  // and sum finite; the mix is held to full scale at its end.
  for (float& v : out.samples) v = std::isfinite(v) ? std::clamp(v, -kSampleBound, kSampleBound) : 0.0f;
  return true;
}

}  // namespace vexa::audio

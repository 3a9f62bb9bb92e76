// The mixer and the decoders, offline: sounds made at test time are decoded and
// pulled through the mixer into a buffer, N frames at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/tone.h"
#include "io/vexa.audio.decode.h"
#include "io/vexa.audio.mixer.h"
#include "support/temp_folder.h"

namespace a = vexa::audio;

namespace {

// The bytes of a mono float WAVE file of `samples` at `rate`, written at `path`.
std::vector<uint8_t> float_wave(const std::string& path, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return {};
  sf_writef_float(f, samples.data(), (sf_count_t)samples.size());
  sf_close(f);
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MixerTest : public ::testing::Test {
 protected:
  // A decoded sine of `seconds` at 44,100 Hz, mono unless `channels` says.
  a::Sound tone(double frequency, double amplitude, double seconds, int channels = 1) {
    const std::vector<uint8_t> bytes =
        vexa::test::write_tone(folder.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, frequency, amplitude,
                               seconds, 44100, channels);
    a::Sound s;
    std::string error;
    EXPECT_TRUE(a::decode_sound(bytes.data(), bytes.size(), s, error)) << error;
    return s;
  }

  std::vector<float> pull(uint32_t frames) {
    std::vector<float> out(2 * (size_t)frames);
    a::mixer_mix(mixer, out.data(), frames);
    return out;
  }

  // Frames mixed until the voice stops playing, pulling 64 at a time.
  uint32_t frames_until_done(uint32_t voice, uint32_t limit) {
    uint32_t frames = 0;
    while (a::voice_playing(mixer, voice) && frames < limit) {
      pull(64);
      frames += 64;
    }
    return frames;
  }

  vexa::test::TempFolder folder{"vexa-mixer"};
  a::Mixer mixer;
};

TEST_F(MixerTest, VolumeScalesTheAmplitude) {
  const a::Sound s = tone(441.0, 0.8, 0.5);
  const uint32_t voice = a::mixer_play(mixer, &s, 0.5f, 0.0f, false, false);
  const std::vector<float> out = pull(4410);
  EXPECT_NEAR(vexa::test::peak(out, 0), 0.4f, 0.005f);
  EXPECT_NEAR(vexa::test::peak(out, 1), 0.4f, 0.005f);
  EXPECT_NEAR(vexa::test::frequency_of(out, 2, 0, 44100.0), 441.0, 2.0);
  EXPECT_FLOAT_EQ(a::voice_volume(mixer, voice), 0.5f);
  // A negative volume plays at the sound's default.
  a::mixer_stop_all(mixer);
  a::mixer_play(mixer, &s, -1.0f, 0.0f, false, false);
  EXPECT_NEAR(vexa::test::peak(pull(4410), 0), 0.8f, 0.005f);
}

TEST_F(MixerTest, PanMovesEnergyBetweenChannels) {
  const a::Sound s = tone(441.0, 0.5, 0.5);
  struct Case {
    float pan, left, right;
  } cases[] = {{-1.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.5f}, {0.5f, 0.25f, 0.5f}, {-0.5f, 0.5f, 0.25f}, {3.0f, 0.0f, 0.5f}};
  for (const Case& c : cases) {
    a::mixer_stop_all(mixer);
    const uint32_t voice = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, false);
    a::voice_set_pan(mixer, voice, c.pan);
    const std::vector<float> out = pull(2205);
    EXPECT_NEAR(vexa::test::peak(out, 0), c.left, 0.005f) << c.pan;
    EXPECT_NEAR(vexa::test::peak(out, 1), c.right, 0.005f) << c.pan;
    EXPECT_FLOAT_EQ(a::voice_pan(mixer, voice), std::fmax(-1.0f, std::fmin(1.0f, c.pan)));
  }
}

TEST_F(MixerTest, PitchTwoHalvesTheDurationAndDoublesTheFrequency) {
  const a::Sound s = tone(441.0, 0.5, 0.5);
  const uint32_t normal = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, false);
  const uint32_t frames_normal = frames_until_done(normal, 100000);
  const uint32_t fast = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, false);
  a::voice_set_speed(mixer, fast, 2.0f);
  EXPECT_FLOAT_EQ(a::voice_speed(mixer, fast), 2.0f);
  const std::vector<float> out = pull(4096);
  EXPECT_NEAR(vexa::test::frequency_of(out, 2, 0, 44100.0), 882.0, 4.0);
  const uint32_t frames_fast = 4096 + frames_until_done(fast, 100000);
  EXPECT_NEAR(frames_normal, 22050u, 64u);
  EXPECT_NEAR(frames_fast, 11025u, 64u);
  // Speeds of 0 or less are ignored.
  const uint32_t voice = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, false);
  for (float bad : {0.0f, -1.0f, NAN}) a::voice_set_speed(mixer, voice, bad);
  EXPECT_FLOAT_EQ(a::voice_speed(mixer, voice), 1.0f);
}

TEST_F(MixerTest, ALoopingVoicePlaysUntilStopped) {
  const a::Sound s = tone(441.0, 0.5, 0.1);
  const uint32_t voice = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, true);
  const std::vector<float> out = pull(44100);  // ten times the sound's length
  EXPECT_TRUE(a::voice_playing(mixer, voice));
  EXPECT_NEAR(vexa::test::peak(out, 0, 40000, 44100), 0.5f, 0.005f);
  a::voice_stop(mixer, voice);
  EXPECT_FALSE(a::voice_playing(mixer, voice));
  EXPECT_EQ(vexa::test::peak(pull(1024), 0), 0.0f);
}

TEST_F(MixerTest, AFinishedVoiceAnswersTheDefaults) {
  const a::Sound s = tone(441.0, 0.5, 0.05);
  const uint32_t voice = a::mixer_play(mixer, &s, 0.7f, 0.3f, false, false);
  a::voice_set_speed(mixer, voice, 1.5f);
  EXPECT_TRUE(a::voice_playing(mixer, voice));
  pull(4096);
  EXPECT_FALSE(a::voice_playing(mixer, voice));
  EXPECT_EQ(a::voice_volume(mixer, voice), 0.0f);
  EXPECT_EQ(a::voice_pan(mixer, voice), 0.0f);
  EXPECT_EQ(a::voice_speed(mixer, voice), 1.0f);
  EXPECT_FALSE(a::voice_paused(mixer, voice));
  EXPECT_EQ(a::mixer_voice_count(mixer), 0u);
}

TEST_F(MixerTest, PausedVoicesHoldTheirPlace) {
  const a::Sound s = tone(441.0, 0.5, 0.05);
  const uint32_t voice = a::mixer_play(mixer, &s, 1.0f, 0.0f, true, false);
  EXPECT_TRUE(a::voice_paused(mixer, voice));
  EXPECT_EQ(vexa::test::peak(pull(44100), 0), 0.0f);
  EXPECT_TRUE(a::voice_playing(mixer, voice));
  a::voice_set_paused(mixer, voice, false);
  EXPECT_NEAR(vexa::test::peak(pull(1000), 0), 0.5f, 0.01f);
}

// Moving voices on without mixing (an engine without an output device) leaves
// each voice where mixing the same time would: one mixer advances, a twin
// mixes, and their voices agree step by step.
TEST_F(MixerTest, AdvancingMovesVoicesOnAsMixingWould) {
  const a::Sound s = tone(441.0, 0.5, 0.1);  // 4,410 frames
  ASSERT_EQ(s.frames, 4410u);
  a::Mixer twin;
  struct Voice {
    const char* name;
    bool looping, paused;
    float speed;
    uint32_t handle = 0, twin_handle = 0;
  } voices[] = {{"once", false, false, 1.0f}, {"looping", true, false, 1.0f}, {"paused", false, true, 1.0f},
                {"fast", false, false, 2.0f}};
  for (Voice& v : voices) {
    v.handle = a::mixer_play(mixer, &s, 1.0f, 0.0f, v.paused, v.looping);
    v.twin_handle = a::mixer_play(twin, &s, 1.0f, 0.0f, v.paused, v.looping);
    a::voice_set_speed(mixer, v.handle, v.speed);
    a::voice_set_speed(twin, v.twin_handle, v.speed);
  }
  const auto position = [](a::Mixer& m, uint32_t handle) { return m.voices[(handle & 0xFFFu) - 1].position; };
  // After each 0.04 s step (1,764 frames): which voices still play.
  struct Step {
    bool once, looping, paused, fast;
  } steps[] = {{true, true, true, true}, {true, true, true, false}, {false, true, true, false}};
  std::vector<float> out(2 * 1764);
  for (const Step& step : steps) {
    a::mixer_advance(mixer, 0.04);
    a::mixer_mix(twin, out.data(), 1764);
    const bool expected[] = {step.once, step.looping, step.paused, step.fast};
    for (size_t k = 0; k < 4; ++k) {
      const Voice& v = voices[k];
      EXPECT_EQ(a::voice_playing(mixer, v.handle), expected[k]) << v.name;
      EXPECT_EQ(a::voice_playing(twin, v.twin_handle), expected[k]) << v.name;
      if (expected[k]) {
        EXPECT_NEAR(position(mixer, v.handle), position(twin, v.twin_handle), 1e-6) << v.name;
      }
    }
  }
  // The looping voice wrapped: 5,292 frames into a 4,410-frame sound.
  EXPECT_NEAR(position(mixer, voices[1].handle), 882.0, 1e-6);
  EXPECT_EQ(position(mixer, voices[2].handle), 0.0);
  // Steps that are negative or not finite move nothing.
  for (double bad : {-1.0, 0.0, (double)NAN, (double)INFINITY}) a::mixer_advance(mixer, bad);
  EXPECT_NEAR(position(mixer, voices[1].handle), 882.0, 1e-6);
  EXPECT_EQ(a::mixer_voice_count(mixer), 2u);
}

TEST_F(MixerTest, ClippingHoldsAtFullScale) {
  const a::Sound s = tone(441.0, 0.9, 0.2);
  for (int i = 0; i < 4; ++i) a::mixer_play(mixer, &s, 1.0f, 0.0f, false, false);
  const std::vector<float> out = pull(4410);
  EXPECT_EQ(vexa::test::peak(out, 0), 1.0f);
  EXPECT_EQ(vexa::test::peak(out, 1), 1.0f);
}

TEST_F(MixerTest, StereoSoundsKeepTheirChannels) {
  a::Sound s;
  s.channels = 2;
  s.rate = 22050;  // half the output rate: each source frame lasts two output frames
  s.frames = 100;
  for (uint32_t i = 0; i < s.frames; ++i) {
    s.samples.push_back(0.25f);
    s.samples.push_back(-0.5f);
  }
  const uint32_t voice = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, false);
  const std::vector<float> out = pull(150);
  EXPECT_FLOAT_EQ(out[2 * 10], 0.25f);
  EXPECT_FLOAT_EQ(out[2 * 10 + 1], -0.5f);
  EXPECT_TRUE(a::voice_playing(mixer, voice));
  pull(60);
  EXPECT_FALSE(a::voice_playing(mixer, voice));
}

TEST_F(MixerTest, OutOfRangeAndStaleHandlesAreSafe) {
  const a::Sound s = tone(441.0, 0.5, 0.05);
  const uint32_t first = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, true);
  a::voice_stop(mixer, first);
  // Every slot is used once more: the first handle's slot now has a newer voice.
  uint32_t reused = 0;
  for (uint32_t i = 0; i < a::kMaxVoices; ++i) {
    const uint32_t h = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, true);
    if ((h & 0xFFFu) == (first & 0xFFFu)) reused = h;
  }
  ASSERT_NE(reused, 0u);
  ASSERT_NE(reused, first);
  const uint32_t bad[] = {first, 0u, 0xFFFFFFFFu, 0xFFFu, 1025u, 0x00100FFFu, 4294963200u, reused + (1u << 12)};
  for (uint32_t h : bad) {
    a::voice_set_volume(mixer, h, 0.1f);
    a::voice_set_pan(mixer, h, 1.0f);
    a::voice_set_speed(mixer, h, 3.0f);
    a::voice_set_paused(mixer, h, true);
    a::voice_set_looping(mixer, h, false);
    a::voice_stop(mixer, h);
    EXPECT_FALSE(a::voice_playing(mixer, h)) << h;
    EXPECT_EQ(a::voice_volume(mixer, h), 0.0f) << h;
    EXPECT_EQ(a::voice_pan(mixer, h), 0.0f) << h;
    EXPECT_EQ(a::voice_speed(mixer, h), 1.0f) << h;
    EXPECT_FALSE(a::voice_paused(mixer, h)) << h;
  }
  // The newer voice in the reused slot was not touched by the stale handle.
  EXPECT_TRUE(a::voice_playing(mixer, reused));
  EXPECT_EQ(a::voice_volume(mixer, reused), 1.0f);
  EXPECT_EQ(a::mixer_voice_count(mixer), a::kMaxVoices);
  // A full table hands the next play the slot after the one used last.
  const uint32_t extra = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, false);
  EXPECT_TRUE(a::voice_playing(mixer, extra));
  EXPECT_EQ(a::mixer_voice_count(mixer), a::kMaxVoices);
}

TEST_F(MixerTest, StoppingASoundEndsItsVoices) {
  const a::Sound s1 = tone(441.0, 0.5, 0.5);
  const a::Sound s2 = tone(882.0, 0.5, 0.5);
  const uint32_t v1 = a::mixer_play(mixer, &s1, 1.0f, 0.0f, false, true);
  const uint32_t v2 = a::mixer_play(mixer, &s2, 1.0f, 0.0f, false, true);
  a::mixer_stop_sound(mixer, &s1);
  EXPECT_FALSE(a::voice_playing(mixer, v1));
  EXPECT_TRUE(a::voice_playing(mixer, v2));
}

// Every decoder decodes a known tone: files made here with libsndfile.
TEST(Decoders, EachFormatDecodesAKnownTone) {
  vexa::test::TempFolder folder("vexa-decode");
  struct Case {
    const char* file;
    int format;
    a::SoundFormat expected;
    int rate;
    int channels;
    float amplitude_tolerance;
  } cases[] = {
      {"t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, a::SoundFormat::wav, 44100, 1, 0.01f},
      {"t2.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, a::SoundFormat::wav, 22050, 2, 0.01f},
      {"t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, a::SoundFormat::flac, 48000, 2, 0.01f},
      {"t.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, a::SoundFormat::ogg, 44100, 2, 0.1f},
      {"t.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, a::SoundFormat::mp3, 44100, 1, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = vexa::test::write_tone(folder.file(c.file), c.format, 440.0, 0.5, 0.5,
                                                              c.rate, c.channels);
    ASSERT_FALSE(bytes.empty()) << "libsndfile cannot write " << c.file << ": " << sf_strerror(nullptr);
    EXPECT_EQ(a::sound_format(bytes.data(), bytes.size()), c.expected);
    a::Sound s;
    std::string error;
    ASSERT_TRUE(a::decode_sound(bytes.data(), bytes.size(), s, error)) << error;
    EXPECT_EQ(s.rate, (uint32_t)c.rate);
    EXPECT_EQ(s.channels, (uint32_t)c.channels);
    EXPECT_NEAR((double)s.frames, 0.5 * c.rate, 0.05 * c.rate);  // encoders may pad
    // The middle of the sound: away from encoder delay and padding.
    std::vector<float> middle(s.samples.begin() + (ptrdiff_t)(s.samples.size() / 4),
                              s.samples.begin() + (ptrdiff_t)(3 * s.samples.size() / 4));
    EXPECT_NEAR(vexa::test::frequency_of(middle, s.channels, 0, c.rate), 440.0, 3.0);
    float p = 0.0f;
    for (float v : middle) p = std::max(p, std::fabs(v));
    EXPECT_NEAR(p, 0.5f, c.amplitude_tolerance);
  }
}

TEST(Decoders, NonFiniteSamplesBecomeSilence) {
  vexa::test::TempFolder folder("vexa-decode");
  const std::vector<uint8_t> bytes =
      float_wave(folder.file("nan.wav"), 44100, {0.5f, NAN, INFINITY, -INFINITY, -0.5f, 1.5f, -2.0f});
  ASSERT_FALSE(bytes.empty());
  a::Sound s;
  std::string error;
  ASSERT_TRUE(a::decode_sound(bytes.data(), bytes.size(), s, error)) << error;
  // Values past full scale are kept: only NaN and infinities are refused.
  EXPECT_EQ(s.samples, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, -0.5f, 1.5f, -2.0f}));
  // Mixed beside another voice, the output stays a number.
  a::Mixer mixer;
  const a::Sound other = s;
  a::mixer_play(mixer, &s, 1.0f, 0.0f, false, true);
  a::mixer_play(mixer, &other, 1.0f, 0.0f, false, true);
  std::vector<float> out(2 * 64);
  a::mixer_mix(mixer, out.data(), 64);
  for (float v : out) EXPECT_FALSE(std::isnan(v));
}

// A float WAVE (found by fuzzing) whose samples reach 3.2e38 and hold a NaN:
// it decodes to finite samples, those past the bound that keeps a mix finite
// held there, and mixed at a speed and pan that interpolate between them the
// output stays within full scale.
TEST(Decoders, FloatSamplesFarPastFullScaleMixWithinFullScale) {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/tests/audio/data/mix_out_of_range.wav", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 155u);
  a::Sound s;
  std::string error;
  ASSERT_TRUE(a::decode_sound(bytes.data(), bytes.size(), s, error)) << error;
  ASSERT_EQ(s.channels, 2u);
  ASSERT_FALSE(s.samples.empty());
  float largest = 0.0f;
  for (float v : s.samples) {
    EXPECT_TRUE(std::isfinite(v)) << v;
    largest = std::max(largest, std::fabs(v));
  }
  EXPECT_EQ(largest, a::kSampleBound);
  a::Mixer mixer;
  const uint32_t voice = a::mixer_play(mixer, &s, 1.0f, 0.3f, false, true);
  a::voice_set_speed(mixer, voice, 1.7f);
  std::vector<float> out(2 * 256);
  a::mixer_mix(mixer, out.data(), 256);
  for (float v : out) EXPECT_TRUE(v >= -1.0f && v <= 1.0f) << v;
}

// Float files keep values past full scale as headroom for the volume: a sine
// peaking at 1.5 played at volume 0.5 mixes to 0.75, sample for sample, with
// its top unclipped; at volume 1 the mix holds at full scale.
TEST_F(MixerTest, FloatSoundsKeepTheirHeadroom) {
  const a::Sound s = tone(441.0, 1.5, 0.2);
  ASSERT_EQ(s.frames, 8820u);
  float decoded = 0.0f;
  for (float v : s.samples) decoded = std::max(decoded, std::fabs(v));
  EXPECT_NEAR(decoded, 1.5f, 1e-3f);
  a::mixer_play(mixer, &s, 0.5f, 0.0f, false, false);
  std::vector<float> out = pull(4410);
  EXPECT_NEAR(vexa::test::peak(out, 0), 0.75f, 1e-3f);
  EXPECT_NEAR(vexa::test::peak(out, 1), 0.75f, 1e-3f);
  // At the sound's own rate and speed 1 each output frame is one source frame.
  for (uint32_t i = 0; i < 4410; ++i) {
    ASSERT_EQ(out[2 * i], 0.5f * s.samples[i]) << i;
    ASSERT_EQ(out[2 * i + 1], 0.5f * s.samples[i]) << i;
  }
  a::mixer_stop_all(mixer);
  a::mixer_play(mixer, &s, 1.0f, 0.0f, false, false);
  out = pull(4410);
  EXPECT_EQ(vexa::test::peak(out, 0), 1.0f);
  for (uint32_t i = 0; i < 4410; ++i) ASSERT_EQ(out[2 * i], std::clamp(s.samples[i], -1.0f, 1.0f)) << i;
}

// The mix is within full scale whatever its voices hold: a voice of
// infinite volume makes infinities of its samples and NaN of its silence.
TEST_F(MixerTest, TheMixStaysWithinFullScaleWhateverTheVoicesHold) {
  a::Sound s;
  s.channels = 1;
  s.rate = 44100;
  s.samples = {0.5f, 0.0f, -0.5f, 0.0f};
  s.frames = 4;
  const uint32_t loud = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, true);
  a::voice_set_volume(mixer, loud, INFINITY);
  const uint32_t inverted = a::mixer_play(mixer, &s, 1.0f, 0.0f, false, true);
  a::voice_set_volume(mixer, inverted, -INFINITY);
  for (float v : pull(16)) EXPECT_TRUE(v >= -1.0f && v <= 1.0f) << v;
}

// A float file whose samples lie near the float's limit, of opposite signs,
// played at half the output rate: every other output frame lies halfway
// between two of them. The mix stays finite there (0, halfway between the
// two), so the quiet voice beside it is heard at those frames, and the
// frames on a sample clip to its sign. Two such voices, one of them at an
// infinite volume, sum to a finite mix too.
TEST_F(MixerTest, SamplesNearTheFloatsLimitLeaveTheOtherVoicesHeard) {
  ASSERT_EQ(mixer.rate, 44100u);
  const std::vector<uint8_t> bytes = float_wave(folder.file("huge.wav"), 22050, {3e38f, -3e38f});
  ASSERT_FALSE(bytes.empty());
  a::Sound huge;
  std::string error;
  ASSERT_TRUE(a::decode_sound(bytes.data(), bytes.size(), huge, error)) << error;
  a::Sound quiet;
  quiet.channels = 1;
  quiet.rate = 44100;
  quiet.samples = {0.25f};
  quiet.frames = 1;
  a::mixer_play(mixer, &huge, 1.0f, 0.0f, false, true);
  a::mixer_play(mixer, &quiet, 1.0f, 0.0f, false, true);
  const std::vector<float> out = pull(8);
  const std::vector<float> expected = {1.0f, 0.25f, -1.0f, 0.25f, 1.0f, 0.25f, -1.0f, 0.25f};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(out[2 * i], expected[i]) << i;
    EXPECT_EQ(out[2 * i + 1], expected[i]) << i;
  }
  a::mixer_stop_all(mixer);
  const uint32_t up = a::mixer_play(mixer, &huge, 1.0f, 0.0f, false, true);
  a::mixer_play(mixer, &huge, 1.0f, 0.0f, false, true);
  a::voice_set_volume(mixer, up, INFINITY);
  const std::vector<float> same = pull(2);
  EXPECT_EQ(same[0], 1.0f);
  EXPECT_EQ(same[2], 0.0f);
}

// A damaged Ogg file (found by fuzzing) on which stb_vorbis crashes: the
// decoder reads it without crashing, and what it gives is well formed.
TEST(Decoders, ADamagedOggFileIsReadSafely) {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/tests/audio/data/malformed.ogg", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 1493u);
  a::Sound s;
  std::string error;
  if (a::decode_sound(bytes.data(), bytes.size(), s, error)) {
    EXPECT_EQ(s.samples.size(), (size_t)s.frames * s.channels);
  } else {
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(s.samples.empty());
  }
}

TEST(Decoders, BadBytesFailWithTheDecodersMessage) {
  const std::string garbage = "RIFF\x10\0\0\0WAVEjunkjunk";
  const std::string ogg = "OggS and then nothing that Vorbis reads";
  const std::string other = "not a sound at all, read as MP3";
  for (const std::string* bytes : {&garbage, &ogg, &other}) {
    a::Sound s;
    std::string error;
    EXPECT_FALSE(a::decode_sound(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), s, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.frames, 0u);
    EXPECT_TRUE(s.samples.empty());
  }
  a::Sound s;
  std::string error;
  EXPECT_FALSE(a::decode_sound(nullptr, 0, s, error));
}

}  // namespace

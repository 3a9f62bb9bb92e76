// The audio engine with SDL's dummy and disk output drivers, and the `Audio`
// class of "vexa: audio" over it.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/tone.h"
#include "io/vexa.audio.h"
#include "script/host/host_fixture.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace a = vexa::audio;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// What the audio engine stands on without a script host, for the life of the
// object: memory (unless the program has it already), names and tick
// sections. An audio engine still running at the end (a check that stopped
// its test early) is shut down and its device's close waited for first.
class AudioServices {
 public:
  AudioServices() {
    if (own_memory_) vx::memory::init(16u << 20);
    vexa::names::init();
    vexa::runtime::init_ticks();
  }
  ~AudioServices() {
    a::shutdown();
    a::wait_closed();
    vexa::runtime::destroy_ticks();
    vexa::names::destroy();
    if (own_memory_) vx::memory::shutdown();
  }
  AudioServices(const AudioServices&) = delete;
  AudioServices& operator=(const AudioServices&) = delete;

 private:
  const bool own_memory_ = !vx::memory::initialized();
};

// A 441 Hz tone of `seconds` at half amplitude, written as tone.wav into
// `folder`: the file's bytes.
std::vector<uint8_t> tone_of(const vexa::test::TempFolder& folder, double seconds) {
  return vexa::test::write_tone(folder.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 441.0, 0.5, seconds);
}

class AudioScriptTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    a::init();
    tone = vexa::test::write_tone(folder.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 441.0, 0.5, 0.2);
    high = vexa::test::write_tone(folder.file("high.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 882.0, 0.5, 0.2);
    ASSERT_TRUE(vexa::assets::add_bytes(vexa::id32("sounds/tone"), tone.data(), tone.size()));
    ASSERT_TRUE(vexa::assets::add_bytes(vexa::id32("sounds/high"), high.data(), high.size()));
    const std::string junk = "RIFF but not a wave file at all";
    ASSERT_TRUE(vexa::assets::add_bytes(vexa::id32("sounds/junk"), junk.data(), junk.size()));
  }
  void TearDown() override {
    a::shutdown();
    HostTest::TearDown();
  }

  std::string eval(const std::string& expression) {
    const std::string name = "snippet" + std::to_string(++snippets);
    std::string out = run_ok("import \"vexa: audio\" for Audio\nSys.print(" + expression + ")\n", name.c_str());
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string error_of(const std::string& code) { return eval("Fiber.new {\n" + code + "\n}.try()"); }


  vexa::test::TempFolder folder{"vexa-audio"};
  std::vector<uint8_t> tone, high;
  int snippets = 0;
};

TEST_F(AudioScriptTest, UnknownSoundsAndBadArguments) {
  // An unknown sound id is reported once, at warning level, and answers the invalid voice.
  const std::string warning =
      "vexa / audio / no sound `never` is defined: Audio.define(\"never\", asset id) defines it from a packed "
      "sound; until then play and loop answer Audio.invalid\n";
  EXPECT_EQ(eval("Audio.play(\"never\")"), warning + "4294967295");
  EXPECT_EQ(eval("Audio.loop(\"never\", 1)"), "4294967295");
  EXPECT_EQ(eval("Audio.play(\"never\")"), "4294967295");
  EXPECT_EQ(eval("Audio.loop(\"other\")"),
            "vexa / audio / no sound `other` is defined: Audio.define(\"other\", asset id) defines it from a packed "
            "sound; until then play and loop answer Audio.invalid\n4294967295");
  EXPECT_EQ(eval("Audio.playing(4294967295)"), "false");
  EXPECT_EQ(eval("Audio.invalid"), "4294967295");
  EXPECT_EQ(error_of("Audio.stop(\"voice\")"), "invalid handle passed to Audio.stop");
  EXPECT_EQ(error_of("Audio.stop(1/0)"), "invalid handle passed to Audio.stop");
  EXPECT_EQ(error_of("Audio.play(3, 1)"), "Audio: the sound id must be a String");
  EXPECT_EQ(error_of("Audio.pause(1, 1)"), "Audio.pause: the pause state must be a Bool");
  // Handles that name no voice, in and out of the table's range.
  for (const char* h : {"0", "1", "1025", "4095", "123456789", "-1", "4294967296 + 5"}) {
    EXPECT_EQ(eval(std::string("[Audio.playing(") + h + "), Audio.pan_of(" + h + "), Audio.volume_of(" + h +
                   "), Audio.pitch_of(" + h + "), Audio.pause_of(" + h + ")]"),
              "[false, 0, 0, 1, false]")
        << h;
    EXPECT_EQ(error_of(std::string("Audio.stop(") + h + ")\nAudio.pitch(" + h + ", 2)\nAudio.pan(" + h + ", 1)"),
              "null");
  }
}

TEST_F(AudioScriptTest, DefinePlaySteerAndStop) {
  run_ok("import \"vexa: audio\" for Audio\nAudio.define(\"beep\", \"sounds/tone\")\n", "define");
  EXPECT_TRUE(a::defined(vexa::id32("beep")));
  const std::string voice = eval("Audio.loop(\"beep\", 0.5)");
  ASSERT_NE(voice, "4294967295");
  EXPECT_EQ(eval("Audio.playing(" + voice + ")"), "true");
  EXPECT_EQ(eval("Audio.volume_of(" + voice + ")"), "0.5");
  run_ok("import \"vexa: audio\" for Audio\nAudio.set_pan(" + voice + ", -0.5)\nAudio.set_pitch(" + voice +
             ", 2)\nAudio.set_pitch(" + voice + ", 0)\nAudio.set_paused(" + voice + ", true)\n",
         "steer");
  EXPECT_EQ(eval("[Audio.get_pan(" + voice + "), Audio.get_pitch(" + voice + "), Audio.paused(" + voice + ")]"),
            "[-0.5, 2, true]");
  run_ok("import \"vexa: audio\" for Audio\nAudio.stop(" + voice + ")\n", "stop");
  EXPECT_EQ(eval("[Audio.playing(" + voice + "), Audio.volume_of(" + voice + "), Audio.pitch_of(" + voice + ")]"),
            "[false, 0, 1]");
}

TEST_F(AudioScriptTest, ASecondDefinitionReplacesTheSound) {
  run_ok("import \"vexa: audio\" for Audio\nAudio.define(\"s\", \"sounds/tone\")\n", "d1");
  const std::string first = eval("Audio.loop(\"s\")");
  run_ok("import \"vexa: audio\" for Audio\nAudio.define(\"s\", \"sounds/high\")\n", "d2");
  EXPECT_EQ(eval("Audio.playing(" + first + ")"), "false");  // the replaced sound's voices ended
  // Later plays use the second asset: the new voice's sound holds the higher tone.
  const std::string second = eval("Audio.play(\"s\", 1)");
  ASSERT_NE(second, "4294967295");
  a::Mixer* m = a::mixer();
  ASSERT_NE(m, nullptr);
  std::vector<float> samples;
  {
    std::lock_guard<std::mutex> guard(m->lock);
    const a::Voice& v = m->voices[(std::stoul(second) & 0xFFFu) - 1];
    ASSERT_NE(v.sound, nullptr);
    samples = v.sound->samples;
  }
  EXPECT_NEAR(vexa::test::frequency_of(samples, 1, 0, 44100.0), 882.0, 3.0);
}

TEST_F(AudioScriptTest, ASoundThatFailsToDecodeIsLoggedAndNotDefined) {
  // Before the logger is set up, log lines go to the standard output that
  // run_ok captures.
  std::string out = run_ok("import \"vexa: audio\" for Audio\nAudio.define(\"bad\", \"sounds/junk\")\n", "bad");
  EXPECT_FALSE(a::defined(vexa::id32("bad")));
  EXPECT_NE(out.find("vexa / audio / failed to decode WAV sound"), std::string::npos) << out;
  EXPECT_NE(eval("Audio.play(\"bad\")").find("no sound `bad` is defined"), std::string::npos);
  out = run_ok("import \"vexa: audio\" for Audio\nAudio.define(\"missing\", \"sounds/none\")\n", "missing");
  EXPECT_NE(out.find("vexa / audio / no loaded bytes asset"), std::string::npos) << out;
  EXPECT_FALSE(a::defined(vexa::id32("missing")));
}

TEST_F(AudioScriptTest, VoicesEndOnTheOutputThread) {
  // The dummy driver pulls buffers in real time: a 0.2 s sound ends by itself.
  // Frames run meanwhile, with the time that passed, as the engine's would:
  // where SDL finds no device (SDL_AUDIODRIVER unset on a machine without
  // sound) they move the voice on instead, and it ends all the same.
  run_ok("import \"vexa: audio\" for Audio\nAudio.define(\"beep\", \"sounds/tone\")\n", "define");
  const std::string voice = eval("Audio.play(\"beep\")");
  EXPECT_EQ(eval("Audio.playing(" + voice + ")"), "true");
  auto last = std::chrono::steady_clock::now();
  const bool ended = vexa::test::wait_until(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        vexa::runtime::run_sections(std::chrono::duration<double>(now - last).count());
        last = now;
        return eval("Audio.playing(" + voice + ")") == "false";
      },
      std::chrono::milliseconds(20));
  EXPECT_TRUE(ended);
}

// Without an output device (a driver SDL does not know, or a device that
// fails to open) the engine runs silent, and the frame clock moves its voices
// on: a short sound ends, a looping one plays on, a paused one holds.
TEST(AudioWithoutADevice, VoicesMoveOnWithTheFrameClock) {
  vexa::test::TempFolder folder("vexa-audio-no-device");
  struct Case {
    const char* driver;
    std::string file;
    const char* logged;
  } cases[] = {
      {"no-such-driver", "", "vexa / audio / no audio: "},
      // The disk driver cannot create its output file in a missing folder.
      {"disk", folder.file("missing/out.raw"), "vexa / audio / failed to open the audio device: "},
  };
  const AudioServices services;
  const std::vector<uint8_t> tone = tone_of(folder, 0.1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    ScopedEnv driver("SDL_AUDIODRIVER", c.driver);
    ScopedEnv file("SDL_DISKAUDIOFILE", c.file);
    testing::internal::CaptureStdout();
    a::init();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    ASSERT_NE(a::mixer(), nullptr);
    ASSERT_TRUE(a::define_source_bytes(7, tone.data(), tone.size()));
    const uint32_t once = a::play(7, 0.5f);
    const uint32_t looping = a::loop(7, 0.5f);
    const uint32_t paused = a::play(7, 0.5f);
    a::pause(paused, true);
    // Nothing moves between frames, however long they take.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(a::playing(once));
    vexa::runtime::run_sections(0.05);
    EXPECT_TRUE(a::playing(once));
    vexa::runtime::run_sections(0.04);
    EXPECT_TRUE(a::playing(once));
    vexa::runtime::run_sections(0.02);
    EXPECT_FALSE(a::playing(once));
    for (int frame = 0; frame < 100; ++frame) vexa::runtime::run_sections(1.0 / 60.0);
    EXPECT_TRUE(a::playing(looping));
    EXPECT_TRUE(a::playing(paused));
    a::pause(paused, false);
    vexa::runtime::run_sections(0.2);
    EXPECT_FALSE(a::playing(paused));
    EXPECT_TRUE(a::playing(looping));
    a::shutdown();
    a::wait_closed();
  }
}

// With an output device, the device's thread alone moves the voices on: a
// frame step longer than a sound leaves it playing.
TEST(AudioWithADevice, TheFrameClockLeavesVoicesToTheOutput) {
  vexa::test::TempFolder folder("vexa-audio-device");
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  const AudioServices services;
  const std::vector<uint8_t> tone = tone_of(folder, 5.0);
  testing::internal::CaptureStdout();
  a::init();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("(dummy)"), std::string::npos) << log;
  ASSERT_TRUE(a::define_source_bytes(7, tone.data(), tone.size()));
  const uint32_t voice = a::play(7, 0.5f);
  vexa::runtime::run_sections(60.0);
  EXPECT_TRUE(a::playing(voice));
}

// SDL's disk driver writes the mixed output to a file: the file holds the tone.
TEST(AudioDisk, TheOutputFileHoldsThePlayedTone) {
  vexa::test::TempFolder folder("vexa-audio-disk");
  const std::string raw = folder.file("out.raw");
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", raw);
  // Each 2,048-frame buffer (46 ms of sound) is written 5 ms after the last:
  // the second of tone takes about a tenth of a second, and the silence the
  // driver goes on writing until the shutdown grows slowly however long this
  // thread is kept waiting on a loaded machine.
  ScopedEnv delay("SDL_DISKAUDIODELAY", "5");
  const AudioServices services;
  a::init();
  ASSERT_NE(a::mixer(), nullptr);
  const std::vector<uint8_t> tone = tone_of(folder, 1.0);
  ASSERT_TRUE(a::define_source_bytes(7, tone.data(), tone.size()));
  const uint32_t voice = a::play(7, 0.5f);
  EXPECT_TRUE(vexa::test::wait_until([&] { return !a::playing(voice); }));
  a::shutdown();
  // The device closes on its own thread; its file is complete once it has.
  a::wait_closed();

  // The tone lies at the file's start: read its first eight seconds at most.
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes(sizeof(float) * 2 * 44100u * 8);
  in.read(bytes.data(), (std::streamsize)bytes.size());
  bytes.resize((size_t)in.gcount());
  ASSERT_GE(bytes.size(), sizeof(float) * 2 * 44100u);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  EXPECT_NEAR(vexa::test::peak(out, 0), 0.25f, 0.01f);
  EXPECT_NEAR(vexa::test::peak(out, 1), 0.25f, 0.01f);
  // The tone's first second, from the first sample that is not silence.
  size_t start = 0;
  while (start < out.size() / 2 && out[2 * start] == 0.0f) ++start;
  std::vector<float> played(out.begin() + (ptrdiff_t)(2 * start),
                            out.begin() + (ptrdiff_t)std::min(out.size(), 2 * (start + 44000)));
  EXPECT_NEAR(vexa::test::frequency_of(played, 2, 0, 44100.0), 441.0, 2.0);
}

// Shutdown stops the output at once and leaves the device's close (SDL lets
// the output play two more 2048-frame buffers, over 90 ms, before its close
// returns) to a thread of its own; a start-up right after waits for it. A
// looping voice plays until the shutdown: the output is never called once the
// engine is freed (the sanitizer would see the mixer used after free).
TEST(AudioShutdown, DoesNotWaitForTheOutputToPlayOutAndRestartsAfterIt) {
  vexa::test::TempFolder folder("vexa-audio-shutdown");
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  const AudioServices services;
  const std::vector<uint8_t> tone = tone_of(folder, 0.1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    a::init();
    ASSERT_NE(a::mixer(), nullptr);
    EXPECT_FALSE(a::closing());
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    ASSERT_TRUE(a::define_source_bytes(7, tone.data(), tone.size()));
    // A short voice ends by itself: the output runs after a restart.
    const uint32_t once = a::play(7, 0.5f);
    EXPECT_TRUE(vexa::test::wait_until([&] { return !a::playing(once); }, std::chrono::milliseconds(5)));
    const uint32_t looping = a::loop(7, 0.5f);
    EXPECT_TRUE(a::playing(looping));
    a::shutdown();
    EXPECT_FALSE(a::initialized());
    EXPECT_EQ(a::mixer(), nullptr);
    // Still closing: shutdown returned without waiting for SDL's output thread.
    EXPECT_TRUE(a::closing());
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    if (round == 0) continue;  // the next init waits for this close
    a::wait_closed();
    EXPECT_FALSE(a::closing());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  }
}

}  // namespace

// Video playback: a short MPEG-1 clip encoded here with FFmpeg's encoder, one
// flat grey level per frame, added as a bytes asset and played into images of
// the null backend, which keeps their pixels for reading back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "io/vexa.video.h"
#include "modules_fixture.h"
#include "render/vexa.render.backend.none.h"
#include "support/mpeg1_clip.h"
#include "support/temp_folder.h"

namespace {

constexpr int kWidth = 64, kHeight = 48, kFrames = 8, kFps = 25;

// The luma of frame k; chroma is neutral, so the RGB grey is about
// (luma - 16) * 255 / 219.
int luma(int k) { return 30 + k * 25; }
int grey(int k) { return (luma(k) - 16) * 255 / 219; }

// An MPEG-1 elementary stream of kFrames frames, or empty when the encoder
// is missing.
std::vector<uint8_t> encode_clip() {
  vexa::test::Mpeg1ClipDesc d;
  d.width = kWidth;
  d.height = kHeight;
  d.frames = kFrames;
  d.fps = kFps;
  return vexa::test::encode_mpeg1_clip(d, [](AVFrame* frame, int k) {
    for (int y = 0; y < kHeight; ++y) std::memset(frame->data[0] + y * frame->linesize[0], luma(k), kWidth);
    for (int y = 0; y < kHeight / 2; ++y) {
      std::memset(frame->data[1] + y * frame->linesize[1], 128, kWidth / 2);
      std::memset(frame->data[2] + y * frame->linesize[2], 128, kWidth / 2);
    }
  });
}

class VideoModule : public ModulesTest {
 protected:
  void SetUp() override {
    ModulesTest::SetUp();
    backend = std::make_unique<vexa::render::BackendNone>();
    backend->init();
    vexa::video::set_device(backend.get());
    clip = encode_clip();
    ASSERT_FALSE(clip.empty()) << "the MPEG-1 encoder is missing";
    clip_id = vexa::id32("clip");
    ASSERT_TRUE(vexa::assets::add_bytes(clip_id, clip.data(), clip.size()));
  }
  void TearDown() override {
    vexa::video::shutdown();
    vexa::video::set_device(nullptr);
    backend.reset();
    ModulesTest::TearDown();
  }

  // The first pixel of the video's image and whether every pixel is equal.
  std::vector<uint8_t> pixels(uint32_t video) {
    uint32_t size = 0;
    uint8_t* bytes = backend->image_get_bytes(vexa::video::get_image(video), &size);
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    return out;
  }
  // The grey level the image shows (its centre pixel's red), -1 for no image.
  int shown(uint32_t video) {
    const std::vector<uint8_t> p = pixels(video);
    if (p.size() != (size_t)kWidth * kHeight * 4) return -1;
    const size_t centre = ((size_t)(kHeight / 2) * kWidth + kWidth / 2) * 4;
    EXPECT_EQ(p[centre + 3], 255);
    return p[centre];
  }
  // Whether the image shows frame k (lossy coding: a few levels of slack).
  bool shows(uint32_t video, int k) { return std::abs(shown(video) - grey(k)) <= 6; }

  std::unique_ptr<vexa::render::BackendNone> backend;
  std::vector<uint8_t> clip;
  vexa::ID32 clip_id = 0;
};

constexpr double kFrame = 1.0 / kFps;

// A raw YUV4MPEG2 stream of the same frames: a container FFmpeg knows that is
// no MPEG video.
std::vector<uint8_t> yuv4mpeg_clip() {
  std::string text = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F" +
                     std::to_string(kFps) + ":1 Ip A1:1 C420jpeg\n";
  for (int k = 0; k < kFrames; ++k) {
    text += "FRAME\n";
    text += std::string((size_t)kWidth * kHeight, (char)luma(k));
    text += std::string((size_t)kWidth * kHeight / 2, (char)128);
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The elementary stream moved into an MPEG-1 system stream (the form of .mpg
// files), with FFmpeg's own muxer; empty when that fails.
std::vector<uint8_t> program_stream(const std::vector<uint8_t>& elementary) {
  struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
  } reader{&elementary};
  auto read = [](void* opaque, uint8_t* buffer, int size) -> int {
    auto* r = static_cast<Reader*>(opaque);
    const size_t n = std::min((size_t)size, r->bytes->size() - r->at);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buffer, r->bytes->data() + r->at, n);
    r->at += n;
    return (int)n;
  };
  std::vector<uint8_t> out;
  AVFormatContext* in = avformat_alloc_context();
  auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
  in->pb = avio_alloc_context(buffer, 4096, 0, &reader, read, nullptr, nullptr);
  AVFormatContext* mux = nullptr;
  AVIOContext* pb = in->pb;
  if (avformat_open_input(&in, nullptr, av_find_input_format("mpegvideo"), nullptr) == 0 &&
      avformat_find_stream_info(in, nullptr) >= 0 &&
      avformat_alloc_output_context2(&mux, nullptr, "mpeg", nullptr) >= 0 && avio_open_dyn_buf(&mux->pb) == 0) {
    AVStream* st = avformat_new_stream(mux, nullptr);
    avcodec_parameters_copy(st->codecpar, in->streams[0]->codecpar);
    st->time_base = in->streams[0]->time_base;
    if (avformat_write_header(mux, nullptr) >= 0) {
      AVPacket* packet = av_packet_alloc();
      while (av_read_frame(in, packet) >= 0) {
        av_packet_rescale_ts(packet, in->streams[0]->time_base, st->time_base);
        packet->stream_index = 0;
        av_interleaved_write_frame(mux, packet);
      }
      av_packet_free(&packet);
      av_write_trailer(mux);
    }
    uint8_t* data = nullptr;
    const int size = avio_close_dyn_buf(mux->pb, &data);
    out.assign(data, data + size);
    av_free(data);
    avformat_free_context(mux);
  }
  avformat_close_input(&in);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return out;
}

TEST_F(VideoModule, UnknownAssetAndHandleZero) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(vexa::video::create(vexa::id32("no such clip")), 0u);
  const uint32_t bad[] = {0, 12345, 0xFFFFFFFFu};
  for (uint32_t h : bad) {
    EXPECT_FALSE(vexa::video::playing(h));
    EXPECT_EQ(vexa::video::get_image(h), 0u);
    vexa::video::tick(h, 1.0);
    EXPECT_FALSE(vexa::video::destroy(h));
  }
  // Bytes that hold no video give no video.
  const char junk[] = "this is not an mpeg stream at all, just text";
  ASSERT_TRUE(vexa::assets::add_bytes(vexa::id32("junk"), junk, sizeof(junk)));
  EXPECT_EQ(vexa::video::create(vexa::id32("junk")), 0u);
  testing::internal::GetCapturedStdout();
}

TEST_F(VideoModule, WhiteUntilTheFirstFrameThenFramesAdvanceWithSteps) {
  testing::internal::CaptureStdout();
  const uint32_t v = vexa::video::create(clip_id);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(v, 0u);
  EXPECT_NE(log.find("opened `clip` - `64x48` - framerate: `25`"), std::string::npos) << log;
  uint32_t w = 0, h = 0;
  vexa::video::get_size(v, &w, &h);
  EXPECT_EQ(w, (uint32_t)kWidth);
  EXPECT_EQ(h, (uint32_t)kHeight);
  const std::vector<uint8_t> white = pixels(v);
  ASSERT_EQ(white.size(), (size_t)kWidth * kHeight * 4);
  for (uint8_t b : white) ASSERT_EQ(b, 255);
  EXPECT_TRUE(vexa::video::playing(v));

  // A step shorter than a frame interval decodes at most one frame.
  vexa::video::tick(v, kFrame * 0.25);
  EXPECT_TRUE(shows(v, 0)) << shown(v);
  vexa::video::tick(v, kFrame * 0.25);
  EXPECT_TRUE(shows(v, 0)) << shown(v);
  vexa::video::tick(v, kFrame * 0.6);
  EXPECT_TRUE(shows(v, 1)) << shown(v);
  // A step over several intervals ends on the last frame it decoded.
  vexa::video::tick(v, kFrame * 3);
  EXPECT_TRUE(shows(v, 4)) << shown(v);
}

TEST_F(VideoModule, LoopsAfterItsDuration) {
  testing::internal::CaptureStdout();
  const uint32_t v = vexa::video::create(clip_id);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(v, 0u);
  for (int k = 0; k < kFrames; ++k) {
    vexa::video::tick(v, kFrame);
    EXPECT_TRUE(shows(v, k)) << k << " " << shown(v);
  }
  // Past the end: the stream starts again from its first frame.
  for (int k = 0; k < kFrames + 3; ++k) {
    vexa::video::tick(v, kFrame);
    EXPECT_TRUE(shows(v, k % kFrames)) << k << " " << shown(v);
    EXPECT_TRUE(vexa::video::playing(v));
  }
  // A very long step is bounded and leaves the video playing.
  vexa::video::tick(v, 1e9);
  EXPECT_TRUE(vexa::video::playing(v));
  vexa::video::tick(v, -1.0);
  vexa::video::tick(v, std::nan(""));
  EXPECT_TRUE(vexa::video::playing(v));
}

TEST_F(VideoModule, VideosOfOneAssetAreIndependentAndOutliveTheAsset) {
  testing::internal::CaptureStdout();
  const uint32_t a = vexa::video::create(clip_id);
  const uint32_t b = vexa::video::create(clip_id);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(vexa::video::get_image(a), vexa::video::get_image(b));
  vexa::video::tick(a, kFrame * 3);
  EXPECT_TRUE(shows(a, 2)) << shown(a);
  EXPECT_EQ(shown(b), 255);
  // The asset goes while both play: each video decodes from its own copy.
  vexa::assets::remove_bytes(clip_id);
  vexa::video::tick(b, kFrame * 2);
  vexa::video::tick(a, kFrame * 10);
  EXPECT_TRUE(shows(b, 1)) << shown(b);
  EXPECT_TRUE(shows(a, (2 + 10) % kFrames)) << shown(a);

  // Destroy frees the image and retires the handle.
  const uint32_t image = vexa::video::get_image(a);
  EXPECT_TRUE(backend->valid_image(image));
  EXPECT_TRUE(vexa::video::destroy(a));
  EXPECT_FALSE(backend->valid_image(image));
  EXPECT_FALSE(vexa::video::playing(a));
  EXPECT_EQ(vexa::video::get_image(a), 0u);
  EXPECT_FALSE(vexa::video::destroy(a));
  EXPECT_TRUE(vexa::video::playing(b));
}

TEST_F(VideoModule, ScriptClass) {
  const std::string out = run_ok(
      "import \"vexa: video\" for Video\n"
      "var v = Video.create(\"clip\")\n"
      "Sys.print([Video.create(\"missing\"), Video.playing(0), Video.get_image(0), Video.playing(v)])\n"
      "var image = Video.get_image(v)\n"
      "Sys.print([(image / 4294967296).floor, image % 4294967296 > 0])\n"
      "Video.tick(v, 0.1)\n"
      "Video.tick(\"x\", 0.1)\n"
      "Sys.print([Video.destroy(v), Video.playing(v), Video.get_image(v)])\n");
  EXPECT_NE(out.find("[0, false, 0, true]\n[8, true]\n[true, false, 0]\n"), std::string::npos) << out;
  EXPECT_EQ(error_of("import \"vexa: video\" for Video\n", "Video.tick(1, \"x\")"), "Video.tick seconds expects a number");
}

TEST_F(VideoModule, OnlyMpegStreamsReachTheDecoder) {
  const std::vector<uint8_t> system = program_stream(clip);
  ASSERT_GT(system.size(), 4u);
  ASSERT_EQ(system[3], 0xBA);  // a pack header first
  const std::vector<uint8_t> yuv = yuv4mpeg_clip();
  // An elementary stream with something before its first start code.
  std::vector<uint8_t> shifted = clip;
  shifted.insert(shifted.begin(), {'x', 'y'});
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    bool plays;
  };
  const Case cases[] = {
      {"system", &system, true},
      {"elementary", &clip, true},
      {"yuv4mpeg", &yuv, false},
      {"shifted", &shifted, false},
  };
  for (const Case& c : cases) {
    const vexa::ID32 id = vexa::id32(c.name);
    ASSERT_TRUE(vexa::assets::add_bytes(id, c.bytes->data(), c.bytes->size()));
    testing::internal::CaptureStdout();
    const uint32_t v = vexa::video::create(id);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(v != 0, c.plays) << c.name;
    if (!v) continue;
    vexa::video::tick(v, kFrame * 2);
    EXPECT_TRUE(shows(v, 1)) << c.name << " " << shown(v);
  }
}

// Without one of FFmpeg's libraries no video plays, and the log names the
// library and the loader's reason instead of blaming the asset.
TEST_F(VideoModule, AMissingFfmpegLibraryIsNamed) {
  using vexa::video::FfmpegLibrary;
  struct Case {
    FfmpegLibrary which;
    const char* soname;
  } cases[] = {{FfmpegLibrary::util, "libavutil.so.0-not-installed"},
               {FfmpegLibrary::codec, "libavcodec.so.0-not-installed"},
               {FfmpegLibrary::format, "libavformat.so.0-not-installed"},
               {FfmpegLibrary::scale, "libswscale.so.0-not-installed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    vexa::video::set_library_soname(c.which, c.soname);
    testing::internal::CaptureStdout();
    const uint32_t v = vexa::video::create(clip_id);
    const std::string log = testing::internal::GetCapturedStdout();
    vexa::video::set_library_soname(c.which, nullptr);
    EXPECT_EQ(v, 0u);
    EXPECT_NE(log.find("vexa / video / create / cannot play `clip`: the FFmpeg library `" + std::string(c.soname) +
                       "` could not be loaded: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("cannot open shared object file"), std::string::npos) << log;
    EXPECT_EQ(log.find("holds no MPEG-1 video"), std::string::npos) << log;
  }
  // With the library back, the same asset plays.
  testing::internal::CaptureStdout();
  const uint32_t v = vexa::video::create(clip_id);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(v, 0u);
  vexa::video::tick(v, kFrame * 2);
  EXPECT_TRUE(shows(v, 1)) << shown(v);
}

// The decoder's complaints about a damaged stream reach the engine's log, as
// warnings naming the decoder, and never standard error.
TEST_F(VideoModule, TheDecodersWarningsGoToTheEngineLog) {
  // The picture data past the first frame's headers, scrambled.
  std::vector<uint8_t> damaged = clip;
  for (size_t i = damaged.size() / 8; i < damaged.size(); i += 5)
    if (damaged[i] != 0 && damaged[i] != 1) damaged[i] ^= 0x5A;
  const vexa::ID32 id = vexa::id32("damaged");
  ASSERT_TRUE(vexa::assets::add_bytes(id, damaged.data(), damaged.size()));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const uint32_t v = vexa::video::create(id);
  for (int k = 0; v && k < kFrames * 2; ++k) vexa::video::tick(v, kFrame);
  const std::string log = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(v, 0u) << log;
  EXPECT_NE(log.find("vexa / video / ffmpeg / [mpeg1video @ "), std::string::npos) << log;
  EXPECT_EQ(err.find("mpeg1video"), std::string::npos) << err;
  EXPECT_EQ(err, "");
}

TEST_F(VideoModule, PackedMpgFilesAreBytesAssetsThatPlay) {
  vexa::test::TempFolder folder("vexa-video-pack");
  ASSERT_TRUE(folder.ok());
  std::filesystem::create_directories(folder.path() / "game");
  std::ofstream(folder.path() / "game" / "intro.mpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(clip.data()), (std::streamsize)clip.size());
  std::ofstream(folder.path() / "game" / "main.wren") << "Sys.print(1)\n";
  std::ofstream(folder.path() / "game" / "parcel.vx")
      << "entry = \"main\"\nscripts = { main = \"main.wren\" }\n"
         "parcels = { media = { items = { intro = { file = \"intro.mpg\" } } } }\n";
  const std::string cmd = std::string(VEXA_PACK_EXE) + " " + (folder.path() / "game").string() + " " +
                          (folder.path() / "out").string() + " > " + folder.file("pack.log") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(folder.path() / "out" / "media.parcel", std::ios::binary);
  const std::vector<char> parcel((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(parcel.empty());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(vexa::assets::load_parcel(parcel.data(), parcel.size()));
  const uint32_t v = vexa::video::create(vexa::id32("intro"));
  testing::internal::GetCapturedStdout();
  ASSERT_NE(v, 0u);
  vexa::video::tick(v, kFrame * 2);
  EXPECT_TRUE(shows(v, 1)) << shown(v);
}

}  // namespace

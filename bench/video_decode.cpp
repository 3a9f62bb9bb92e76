// Decoding a 640x360 MPEG-1 clip: frames per second of video playback (decode,
// RGBA conversion and upload into a null-backend image, one frame per tick)
// beside a plain FFmpeg loop that only parses and decodes the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "assets/vexa.assets.h"
#include "io/vexa.video.h"
#include "render/vexa.render.backend.none.h"
#include "tests/support/mpeg1_clip.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace {

// Times video playback and a bare decoder loop over one clip, which is encoded on first use and
// then shared. Playback registers the clip as an asset, opens a video on it and ticks it by one
// frame's duration per iteration. The bare loop passes the bytes through FFmpeg's parser into
// packets and on to the decoder until a frame comes out. Both count one item per iteration, so
// their rates compare directly.
constexpr int kWidth = 640, kHeight = 360, kFrames = 60, kFps = 30;

// Moving gradients, so that every frame carries picture data.
std::vector<uint8_t> encode_clip() {
  vexa::test::Mpeg1ClipDesc d;
  d.width = kWidth;
  d.height = kHeight;
  d.frames = kFrames;
  d.fps = kFps;
  d.gop = 15;
  d.max_b_frames = 2;
  d.bit_rate = 1500000;
  return vexa::test::encode_mpeg1_clip(d, [](AVFrame* frame, int k) {
    // Rows are addressed through linesize, which may exceed the width. The cast wraps modulo 256:
    // x 639, y 359, k 59 gives 1,234, stored as 210.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frame->data[0][y * frame->linesize[0] + x] = (uint8_t)(x + y + k * 4);
    // The two chroma planes have half the size in each direction, 320 by 180.
    for (int y = 0; y < kHeight / 2; ++y)
      for (int x = 0; x < kWidth / 2; ++x) {
        frame->data[1][y * frame->linesize[1] + x] = (uint8_t)(128 + x - k);
        frame->data[2][y * frame->linesize[2] + x] = (uint8_t)(128 + y + k);
      }
  });
}

const std::vector<uint8_t>& clip() {
  static const std::vector<uint8_t> bytes = encode_clip();
  return bytes;
}

void BM_VideoPlayback(benchmark::State& st) {
  // The library may call this function several times to settle the iteration count, so each call
  // starts the modules and shuts them down again.
  vx::memory::init(64u << 20);
  vexa::names::init();
  vexa::assets::init();
  {
    // The inner block destroys the device before the assets, names and memory it was set up on are
    // torn down.
    vexa::render::BackendNone device;
    device.init();
    vexa::video::set_device(&device);
    const vexa::ID32 id = vexa::id32("bench clip");
    vexa::assets::add_bytes(id, clip().data(), clip().size());
    const uint32_t v = vexa::video::create(id);
    if (!v) st.SkipWithError("no video");
    for (auto _ : st) vexa::video::tick(v, 1.0 / kFps);
    st.SetItemsProcessed(st.iterations());
    // The video module shuts down while its device is still set and alive.
    vexa::video::shutdown();
    vexa::video::set_device(nullptr);
  }
  vexa::assets::unload_all();
  vexa::names::destroy();
  vx::memory::shutdown();
}

void BM_FFmpegDecodeOnly(benchmark::State& st) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG1VIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG1VIDEO);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> data(clip());
  // FFmpeg may read a little past the end of its input, so zeroed padding follows the clip; length
  // leaves it out.
  data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const size_t length = clip().size();
  size_t pos = 0;
  // One decoded frame per iteration, restarting at the end of the bytes.
  for (auto _ : st) {
    for (;;) {
      // Asks for a frame before feeding more, as an earlier packet may have one ready. Otherwise
      // the loop parses on.
      if (avcodec_receive_frame(ctx, frame) == 0) break;
      if (pos >= length) {
        pos = 0;
        // Drops the decoder's held frames and references before the clip starts again.
        avcodec_flush_buffers(ctx);
      }
      uint8_t* out = nullptr;
      int out_size = 0;
      const int used = av_parser_parse2(parser, ctx, &out, &out_size, data.data() + pos, (int)(length - pos),
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      // The parser may consume bytes without completing a picture, so the position advances even
      // when out_size is 0.
      pos += (size_t)used;
      if (out_size) {
        packet->data = out;
        packet->size = out_size;
        avcodec_send_packet(ctx, packet);
      }
    }
  }
  st.SetItemsProcessed(st.iterations());
  av_frame_free(&frame);
  // The packet only borrowed this memory, so the pointer is cleared before the packet is freed.
  packet->data = nullptr;
  packet->size = 0;
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
}

BENCHMARK(BM_VideoPlayback);
BENCHMARK(BM_FFmpegDecodeOnly);

}  // namespace

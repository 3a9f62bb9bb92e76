#pragma once
// An MPEG-1 elementary stream made at run time with FFmpeg's encoder, for the
// video tests and benchmarks: the caller paints each frame's YUV 4:2:0 planes.
// Empty when the encoder is missing.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

namespace vexa::test {

struct Mpeg1ClipDesc {
  int width = 64, height = 48, frames = 8, fps = 25;
  int gop = 4, max_b_frames = 0, bit_rate = 2000000;
};

// `paint(frame, k)` fills frame k's planes (data[0] luma, data[1] and data[2]
// chroma at half size, rows `linesize` bytes apart).
template <typename Paint>
std::vector<uint8_t> encode_mpeg1_clip(const Mpeg1ClipDesc& d, Paint paint) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = d.width;
  ctx->height = d.height;
  ctx->time_base = AVRational{1, d.fps};
  ctx->framerate = AVRational{d.fps, 1};
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->gop_size = d.gop;
  ctx->max_b_frames = d.max_b_frames;
  ctx->bit_rate = d.bit_rate;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      out.insert(out.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = d.width;
    frame->height = d.height;
    av_frame_get_buffer(frame, 0);
    for (int k = 0; k < d.frames; ++k) {
      av_frame_make_writable(frame);
      paint(frame, k);
      frame->pts = k;
      avcodec_send_frame(ctx, frame);
      drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    const uint8_t end_code[4] = {0, 0, 1, 0xB7};
    out.insert(out.end(), end_code, end_code + 4);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace vexa::test

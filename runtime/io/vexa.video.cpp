// MPEG-1 playback over FFmpeg: the demuxer reads the video's own copy of the
// asset bytes through a memory reader that can seek, the decoder's frames are
// converted to RGBA with swscale into the video's pixel buffer and uploaded
// to its image.
#include "io/vexa.video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.h"

namespace vexa::video {

namespace {

constexpr u32 kIndexBits = 21;
constexpr u32 kIndexMask = (1u << kIndexBits) - 1;
constexpr int kReadBuffer = 32 * 1024;
// The most frames one tick decodes; a longer step drops the rest of its time
// instead of decoding the looping stream without end.
constexpr int kMaxFramesPerTick = 1000;

struct Memory {
  std::vector<u8> bytes;
  int64_t pos = 0;
};

struct Video {
  u32 handle = 0;
  u32 image = 0;
  u32 width = 0;
  u32 height = 0;
  Memory* memory = nullptr;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* scale = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int stream = -1;
  double fps = 25.0;
  std::vector<u8> pixels;
  double time = 0.0;        // playback time within the current loop
  double video_time = 0.0;  // time of the next frame to decode
  int64_t decoded = 0;      // frames decoded in the current loop
  bool draining = false;
  bool ended = false;
};

struct Slot {
  u32 generation = 0;
  Video* video = nullptr;
};

struct State {
  std::vector<Slot> slots{Slot{}};
  std::vector<u32> free;
  vexa::render::Backend* device = nullptr;
};
State g;

vexa::render::Backend* device() {
  if (g.device) return g.device;
  return vexa::runtime::game::render ? vexa::runtime::game::render->device : nullptr;
}

Video* find(u32 handle) {
  const u32 index = handle & kIndexMask;
  if (index == 0 || index >= g.slots.size()) return nullptr;
  const Slot& s = g.slots[index];
  return s.video && s.generation == (handle >> kIndexBits) ? s.video : nullptr;
}

int read_packet(void* opaque, uint8_t* buffer, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const int64_t left = (int64_t)m->bytes.size() - m->pos;
  if (left <= 0) return AVERROR_EOF;
  const int n = (int)(left < size ? left : size);
  std::memcpy(buffer, m->bytes.data() + m->pos, (size_t)n);
  m->pos += n;
  return n;
}

int64_t seek(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  const int64_t size = (int64_t)m->bytes.size();
  if (whence & AVSEEK_SIZE) return size;
  int64_t to = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = m->pos + offset; break;
    case SEEK_END: to = size + offset; break;
    default: return -1;
  }
  if (to < 0 || to > size) return -1;
  m->pos = to;
  return to;
}

void free_video(Video* v) {
  if (!v) return;
  if (v->image && device()) device()->destroy_image(v->image);
  sws_freeContext(v->scale);
  av_frame_free(&v->frame);
  av_packet_free(&v->packet);
  avcodec_free_context(&v->codec);
  if (v->format) avformat_close_input(&v->format);
  if (v->io) {
    av_freep(&v->io->buffer);
    avio_context_free(&v->io);
  }
  delete v->memory;
  delete v;
}

// The demuxer for the bytes, told by their first start code: an MPEG system
// stream opens with a pack header, an MPEG-1 video elementary stream with a
// sequence header. Anything else is no video of ours, and FFmpeg's probing
// over every container it knows never runs.
const char* mpeg_demuxer(const u8* bytes, u64 length) {
  if (length < 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return nullptr;
  if (bytes[3] == 0xBA) return "mpeg";
  if (bytes[3] == 0xB3) return "mpegvideo";
  return nullptr;
}

// The only demuxers and decoders a video's bytes may reach: the MPEG system
// and elementary stream demuxers, MPEG-1 video and MPEG audio layer II.
constexpr const char* kDemuxers = "mpeg,mpegvideo";
constexpr const char* kDecoders = "mpeg1video,mp2";

// Opens the demuxer and the decoder of the first MPEG-1 video stream.
bool open(Video& v, const u8* bytes, u64 length) {
  const char* demuxer = mpeg_demuxer(bytes, length);
  const AVInputFormat* input = demuxer ? av_find_input_format(demuxer) : nullptr;
  if (!input) return false;
  v.memory = new Memory;
  v.memory->bytes.assign(bytes, bytes + length);
  auto* buffer = static_cast<u8*>(av_malloc(kReadBuffer));
  if (!buffer) return false;
  v.io = avio_alloc_context(buffer, kReadBuffer, 0, v.memory, read_packet, nullptr, seek);
  if (!v.io) {
    av_free(buffer);
    return false;
  }
  v.format = avformat_alloc_context();
  if (!v.format) return false;
  v.format->pb = v.io;
  v.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The decoders that reading the stream information may open are limited too.
  v.format->format_whitelist = av_strdup(kDemuxers);
  v.format->codec_whitelist = av_strdup(kDecoders);
  if (!v.format->format_whitelist || !v.format->codec_whitelist) return false;
  if (avformat_open_input(&v.format, nullptr, input, nullptr) < 0) {
    v.format = nullptr;  // freed by the failed open
    return false;
  }
  if (avformat_find_stream_info(v.format, nullptr) < 0) return false;
  v.stream = av_find_best_stream(v.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v.stream < 0) return false;
  const AVStream* st = v.format->streams[v.stream];
  if (st->codecpar->codec_id != AV_CODEC_ID_MPEG1VIDEO) return false;
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MPEG1VIDEO);
  if (!decoder) return false;
  v.codec = avcodec_alloc_context3(decoder);
  if (!v.codec || avcodec_parameters_to_context(v.codec, st->codecpar) < 0) return false;
  v.codec->codec_whitelist = av_strdup("mpeg1video");
  if (!v.codec->codec_whitelist || avcodec_open2(v.codec, decoder, nullptr) < 0) return false;
  // Only the video stream is read; audio packets are dropped by the demuxer.
  for (unsigned i = 0; i < v.format->nb_streams; ++i)
    if ((int)i != v.stream) v.format->streams[i]->discard = AVDISCARD_ALL;
  if (st->codecpar->width <= 0 || st->codecpar->height <= 0 || st->codecpar->width > 8192 ||
      st->codecpar->height > 8192)
    return false;
  v.width = (u32)st->codecpar->width;
  v.height = (u32)st->codecpar->height;
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) v.fps = av_q2d(rate);
  v.frame = av_frame_alloc();
  v.packet = av_packet_alloc();
  return v.frame && v.packet;
}

// The next frame in stream order into v.frame; false at the end of the stream.
bool decode_next(Video& v) {
  for (;;) {
    const int r = avcodec_receive_frame(v.codec, v.frame);
    if (r == 0) return true;
    if (r != AVERROR(EAGAIN)) return false;
    if (v.draining) return false;
    if (av_read_frame(v.format, v.packet) < 0) {
      // End of the data: let the decoder give what it still holds.
      v.draining = true;
      avcodec_send_packet(v.codec, nullptr);
      continue;
    }
    if (v.packet->stream_index == v.stream) avcodec_send_packet(v.codec, v.packet);
    av_packet_unref(v.packet);
  }
}

void rewind(Video& v) {
  av_seek_frame(v.format, v.stream, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
  avcodec_flush_buffers(v.codec);
  v.draining = false;
}

// Converts the decoded frame to RGBA (alpha stays opaque) and uploads it.
void present(Video& v) {
  if (v.frame->width != (int)v.width || v.frame->height != (int)v.height) return;
  v.scale = sws_getCachedContext(v.scale, v.frame->width, v.frame->height, (AVPixelFormat)v.frame->format,
                                 (int)v.width, (int)v.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
  if (!v.scale) return;
  uint8_t* dst[4] = {v.pixels.data(), nullptr, nullptr, nullptr};
  int stride[4] = {(int)v.width * 4, 0, 0, 0};
  sws_scale(v.scale, v.frame->data, v.frame->linesize, 0, v.frame->height, dst, stride);
  if (v.image && device())
    device()->image_update(v.image, 0, 0, (i32)v.width, (i32)v.height, 0, 0, v.pixels.data(), (u32)v.pixels.size());
}

// FFmpeg's log lines (a damaged stream's "ac-tex damaged" and the like) go to
// the engine's log instead of standard error. FFmpeg's errors are about the
// stream, which the decoder conceals, so they are warnings here; its warnings
// (duration estimates and such notes) are debug lines; its info and verbose
// lines trace lines; its debug lines are dropped. A line may come in pieces:
// each thread gathers its pieces until the line ends.
vexa::log::Level engine_level(int level) {
  if (level <= AV_LOG_FATAL) return vexa::log::Level::err;
  if (level <= AV_LOG_ERROR) return vexa::log::Level::warn;
  if (level <= AV_LOG_WARNING) return vexa::log::Level::debug;
  return vexa::log::Level::trace;
}

void ffmpeg_log(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_VERBOSE) return;
  const vexa::log::Level to = engine_level(level);
  if (!vexa::log::enabled(to)) return;
  thread_local int print_prefix = 1;
  thread_local std::string pending;
  char line[1024];
  if (av_log_format_line2(context, level, format, args, line, (int)sizeof(line), &print_prefix) < 0) return;
  pending += line;
  constexpr size_t kMaxLine = 4096;
  if (pending.empty() || (pending.back() != '\n' && pending.size() < kMaxLine)) return;
  if (pending.back() != '\n') pending += '\n';
  vexa::log::write(to, "vexa / video / ffmpeg / " + pending);
  pending.clear();
}

void route_ffmpeg_log() {
  static bool routed = false;
  if (routed) return;
  routed = true;
  av_log_set_callback(ffmpeg_log);
}

}  // namespace

void set_device(vexa::render::Backend* d) { g.device = d; }

u32 create(ID32 asset) {
  if (!vexa::assets::has_bytes(asset)) return 0;
  const vexa::assets::AssetBytes bytes = vexa::assets::get_bytes(asset);
  if (!bytes.bytes || bytes.length == 0) return 0;
  // Bytes that are no MPEG stream are refused below without loading FFmpeg;
  // for an MPEG stream, a library that cannot be opened is what fails.
  if (mpeg_demuxer(bytes.bytes, bytes.length)) {
    std::string missing, why;
    if (missing_library(missing, why)) {
      vexa::log::error("vexa / video / create / cannot play `{}`: the FFmpeg library `{}` could not be loaded: {}\n",
                       vexa::names::get_or_unknown(asset), missing, why);
      return 0;
    }
    route_ffmpeg_log();
  }
  auto* v = new Video;
  if (!open(*v, bytes.bytes, bytes.length)) {
    vexa::log::error("vexa / video / create / `{}` holds no MPEG-1 video that can be decoded\n",
                     vexa::names::get_or_unknown(asset));
    free_video(v);
    return 0;
  }
  const AVStream* st = v->format->streams[v->stream];
  double duration = 0.0;
  if (st->duration != AV_NOPTS_VALUE)
    duration = (double)st->duration * av_q2d(st->time_base);
  else if (v->format->duration != AV_NOPTS_VALUE)
    duration = (double)v->format->duration / AV_TIME_BASE;
  int samplerate = 0;
  for (unsigned i = 0; i < v->format->nb_streams; ++i)
    if (v->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      samplerate = v->format->streams[i]->codecpar->sample_rate;
  // Opaque white until the first frame arrives.
  v->pixels.assign((size_t)v->width * v->height * 4, 255);
  vexa::log::info("vexa / video / create / opened `{}` - `{}x{}` - framerate: `{}`, samplerate: `{}`, duration: `{}`\n",
                  vexa::names::get_or_unknown(asset), v->width, v->height, v->fps, samplerate, duration);
  if (vexa::render::Backend* d = device()) {
    vexa::render::ImageDesc desc;
    desc.id = asset;
    desc.type = vexa::render::ImageType::image2D;
    desc.format = vexa::render::ImageFormat::rgba8Unorm;
    desc.width = (i32)v->width;
    desc.height = (i32)v->height;
    v->image = d->create_image(desc);
    if (v->image) d->image_update(v->image, 0, 0, desc.width, desc.height, 0, 0, v->pixels.data(), (u32)v->pixels.size());
  }
  u32 index = 0;
  if (!g.free.empty()) {
    index = g.free.back();
    g.free.pop_back();
  } else {
    if (g.slots.size() > kIndexMask) {
      free_video(v);
      return 0;
    }
    index = (u32)g.slots.size();
    g.slots.push_back(Slot{});
  }
  Slot& s = g.slots[index];
  s.video = v;
  v->handle = (s.generation << kIndexBits) | index;
  return v->handle;
}

bool destroy(u32 handle) {
  Video* v = find(handle);
  if (!v) return false;
  Slot& s = g.slots[handle & kIndexMask];
  s.video = nullptr;
  s.generation = (s.generation + 1) & ((1u << (32 - kIndexBits)) - 1);
  g.free.push_back(handle & kIndexMask);
  free_video(v);
  return true;
}

void tick(u32 handle, f64 seconds) {
  Video* v = find(handle);
  if (!v || v->ended || !(seconds >= 0.0) || !std::isfinite(seconds)) return;
  double target = v->time + seconds;
  int frames = 0;
  // Step sums drift from the frame times in the last bits; a frame that is
  // due within a nanosecond of the target counts as not due yet.
  while (v->video_time < target - 1e-9) {
    if (frames >= kMaxFramesPerTick) {
      target = v->video_time;
      break;
    }
    if (!decode_next(*v)) {
      // End of the stream: start again from the beginning, keeping the time
      // that is left of the step.
      if (v->decoded == 0) {
        v->ended = true;
        break;
      }
      const double length = v->video_time;
      target -= length;
      v->video_time = 0.0;
      v->decoded = 0;
      rewind(*v);
      continue;
    }
    ++frames;
    ++v->decoded;
    v->video_time = (double)v->decoded / v->fps;
    present(*v);
  }
  v->time = target;
}

bool playing(u32 handle) {
  const Video* v = find(handle);
  return v && !v->ended;
}

u32 get_image(u32 handle) {
  const Video* v = find(handle);
  return v ? v->image : 0;
}

void get_size(u32 handle, u32* width, u32* height) {
  const Video* v = find(handle);
  if (width) *width = v ? v->width : 0;
  if (height) *height = v ? v->height : 0;
}

void shutdown() {
  for (u32 i = 1; i < g.slots.size(); ++i)
    if (g.slots[i].video) destroy((g.slots[i].generation << kIndexBits) | i);
}

}  // namespace vexa::video

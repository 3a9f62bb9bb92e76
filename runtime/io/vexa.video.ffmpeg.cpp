// The FFmpeg calls of video playback, loaded when the first one is made.
//
// FFmpeg's libraries bring about ninety more shared libraries with them (codec,
// network and hardware libraries) whose loading and relocation is most of the
// engine's start-up, while most games never play a video. The engine is not
// linked against them: each function the video player calls is defined here
// under its own name and forwards to the real one, which is looked up in the
// libraries opened with dlopen at the first call. When they cannot be opened
// (logged once), the functions answer as FFmpeg does on failure: null, an
// error code, or nothing, so a video fails to open instead of the engine.
//
// A function the player starts to call must be added here, with the
// signature of its declaration (the compiler checks it against the header).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "vexa.log.h"

namespace {

enum Library { kUtil, kCodec, kFormat, kScale, kLibraryCount };

// The sonames of the versions the engine was built against.
constexpr const char* kSonames[kLibraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
};

void* g_libraries[kLibraryCount] = {};
std::once_flag g_opened;

void open_libraries() {
  for (int i = 0; i < kLibraryCount; ++i) {
    g_libraries[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
    if (!g_libraries[i]) {
      const char* why = dlerror();
      vexa::log::error("vexa / video / FFmpeg's library `{}` could not be loaded: {}\n", kSonames[i],
                       why ? why : "unknown error");
    }
  }
}

// The real function `name` of `library`, looked up once (any thread: the
// decoder's threads call some of these too); null when it is not there.
template <typename Fn>
Fn resolve(Library library, const char* name, std::atomic<Fn>& slot) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (fn) return fn;
  std::call_once(g_opened, open_libraries);
  if (!g_libraries[library]) return nullptr;
  void* symbol = dlsym(g_libraries[library], name);
  if (!symbol) {
    vexa::log::error("vexa / video / `{}` is missing from `{}`\n", name, kSonames[library]);
    return nullptr;
  }
  fn = reinterpret_cast<Fn>(symbol);
  slot.store(fn, std::memory_order_release);
  return fn;
}

}  // namespace

// Defines `name` with its parameter list `params`, forwarding `args`;
// `failed` is the answer without the library.
#define VEXA_FFMPEG(library, ret, name, params, args, failed)          \
  extern "C" ret name params {                                          \
    static std::atomic<decltype(&name)> real{nullptr};                  \
    if (const auto fn = resolve<decltype(&name)>(library, #name, real)) \
      return fn args;                                                   \
    return failed;                                                      \
  }

// libavutil
VEXA_FFMPEG(kUtil, AVFrame*, av_frame_alloc, (void), (), nullptr)
VEXA_FFMPEG(kUtil, void, av_frame_free, (AVFrame * *frame), (frame), (void)0)
VEXA_FFMPEG(kUtil, void, av_free, (void* ptr), (ptr), (void)0)
VEXA_FFMPEG(kUtil, void, av_freep, (void* ptr), (ptr), (void)0)
VEXA_FFMPEG(kUtil, void, av_log_set_level, (int level), (level), (void)0)
VEXA_FFMPEG(kUtil, void*, av_malloc, (size_t size), (size), nullptr)

// libavcodec
VEXA_FFMPEG(kCodec, AVPacket*, av_packet_alloc, (void), (), nullptr)
VEXA_FFMPEG(kCodec, void, av_packet_free, (AVPacket * *pkt), (pkt), (void)0)
VEXA_FFMPEG(kCodec, void, av_packet_unref, (AVPacket * pkt), (pkt), (void)0)
VEXA_FFMPEG(kCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
VEXA_FFMPEG(kCodec, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx), (void)0)
VEXA_FFMPEG(kCodec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx), (void)0)
VEXA_FFMPEG(kCodec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
            (avctx, codec, options), AVERROR(ENOSYS))
VEXA_FFMPEG(kCodec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
            (codec, par), AVERROR(ENOSYS))
VEXA_FFMPEG(kCodec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame),
            AVERROR(ENOSYS))
VEXA_FFMPEG(kCodec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt),
            AVERROR(ENOSYS))

// libavformat
VEXA_FFMPEG(kFormat, int, av_find_best_stream,
            (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
             const AVCodec** decoder_ret, int flags),
            (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags), AVERROR(ENOSYS))
VEXA_FFMPEG(kFormat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt), AVERROR(ENOSYS))
VEXA_FFMPEG(kFormat, int, av_seek_frame, (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),
            (s, stream_index, timestamp, flags), AVERROR(ENOSYS))
VEXA_FFMPEG(kFormat, AVFormatContext*, avformat_alloc_context, (void), (), nullptr)
VEXA_FFMPEG(kFormat, void, avformat_close_input, (AVFormatContext * *s), (s), (void)0)
VEXA_FFMPEG(kFormat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options),
            AVERROR(ENOSYS))
VEXA_FFMPEG(kFormat, int, avformat_open_input,
            (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
            (ps, url, fmt, options), AVERROR(ENOSYS))
VEXA_FFMPEG(kFormat, AVIOContext*, avio_alloc_context,
            (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
             int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
             int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
             int64_t (*seek)(void* opaque, int64_t offset, int whence)),
            (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek), nullptr)
VEXA_FFMPEG(kFormat, void, avio_context_free, (AVIOContext * *s), (s), (void)0)

// libswscale
VEXA_FFMPEG(kScale, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext), (void)0)
VEXA_FFMPEG(kScale, struct SwsContext*, sws_getCachedContext,
            (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
             enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
             const double* param),
            (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param), nullptr)
VEXA_FFMPEG(kScale, int, sws_scale,
            (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
             int srcSliceH, uint8_t* const dst[], const int dstStride[]),
            (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride), AVERROR(ENOSYS))

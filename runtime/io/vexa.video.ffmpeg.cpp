// The FFmpeg calls of video playback, loaded when the first one is made.
//
// FFmpeg's libraries bring about ninety more shared libraries with them (codec,
// network and hardware libraries) whose loading and relocation was most of the
// engine's start-up, while most games never play a video: they are opened at
// the first call (io/vexa.lazy_library.h).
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

#include <string>

#include "io/vexa.lazy_library.h"
#include "io/vexa.video.h"

namespace {

// The versions the engine was built against.
constexpr const char* kBuiltNames[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)};
// One object per FFmpeg library, shared by the whole process: the forwarders at the end name these
// objects directly, while missing_library and set_library_soname reach the same ones through
// library(). The indexes 0 to 3 follow the values of FfmpegLibrary, and set_library_soname relies
// on that when it indexes kBuiltNames with the enum value. A new library therefore needs an entry
// in the enum, in kBuiltNames, here, in the switch and in the list that missing_library walks, all
// in the same order.
vexa::lazy::Library g_util{kBuiltNames[0]};
vexa::lazy::Library g_codec{kBuiltNames[1]};
vexa::lazy::Library g_format{kBuiltNames[2]};
vexa::lazy::Library g_scale{kBuiltNames[3]};

// Turns the public enum value into the object that holds that library's state. The result is a
// reference because opening or renaming has to act on the very object the forwarders use; a copy
// would leave them with the old state.
vexa::lazy::Library& library(vexa::video::FfmpegLibrary which) {
  using vexa::video::FfmpegLibrary;
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when one is added.
  switch (which) {
    case FfmpegLibrary::util: return g_util;
    case FfmpegLibrary::codec: return g_codec;
    case FfmpegLibrary::format: return g_format;
    case FfmpegLibrary::scale: return g_scale;
  }
  // Reached only when the value is none of the four enumerators, which a cast from int can
  // produce; it gives every path a valid reference to return.
  return g_util;
}

}  // namespace

namespace vexa::video {

// Tries to open the libraries one after another and stops at the first that fails, so with both
// codec and scale absent only codec is reported. create calls it before its first FFmpeg call, so
// that an absent library is logged by name instead of appearing as a video that cannot be decoded.
bool missing_library(std::string& soname, std::string& why) {
  // libavutil comes first because the other three depend on it: when it is absent, it is named
  // itself rather than showing up as a failed dependency of a later library.
  for (FfmpegLibrary which :
       {FfmpegLibrary::util, FfmpegLibrary::codec, FfmpegLibrary::format, FfmpegLibrary::scale}) {
    vexa::lazy::Library& l = library(which);
    // The check does the real opening, so a false result from this function means that all four
    // opened.
    if (vexa::lazy::open(l)) continue;
    // The name is asked of the library object, not taken from kBuiltNames, since
    // set_library_soname may have replaced it.
    soname = vexa::lazy::soname_of(l);
    why = vexa::lazy::error_of(l);
    return true;
  }
  // Both output strings keep what the caller had in them; they are written only together with a
  // true result.
  return false;
}

// Passes the new name to the shared object, where the next missing_library call meets it. `which`
// must be one of the four enumerators, because it also serves as an array index.
void set_library_soname(FfmpegLibrary which, const char* soname) {
  // With null, codec (value 1) picks kBuiltNames[1], the libavcodec name that g_codec started
  // with. These names are string literals, so they stay valid for the whole run.
  vexa::lazy::rename(library(which), soname ? soname : kBuiltNames[(int)which]);
}

}  // namespace vexa::video

// libavutil
VEXA_LAZY_FORWARD(g_util, AVFrame*, av_frame_alloc, (void), (), nullptr)
VEXA_LAZY_FORWARD(g_util, void, av_frame_free, (AVFrame * *frame), (frame), (void)0)
VEXA_LAZY_FORWARD(g_util, void, av_free, (void* ptr), (ptr), (void)0)
VEXA_LAZY_FORWARD(g_util, void, av_freep, (void* ptr), (ptr), (void)0)
VEXA_LAZY_FORWARD(g_util, void, av_log_set_level, (int level), (level), (void)0)
VEXA_LAZY_FORWARD(g_util, void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)), (callback),
                  (void)0)
VEXA_LAZY_FORWARD(g_util, int, av_log_format_line2,
                  (void* ptr, int level, const char* fmt, va_list vl, char* line, int line_size, int* print_prefix),
                  (ptr, level, fmt, vl, line, line_size, print_prefix), AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_util, void*, av_malloc, (size_t size), (size), nullptr)
VEXA_LAZY_FORWARD(g_util, char*, av_strdup, (const char* s), (s), nullptr)

// libavcodec
VEXA_LAZY_FORWARD(g_codec, AVPacket*, av_packet_alloc, (void), (), nullptr)
VEXA_LAZY_FORWARD(g_codec, void, av_packet_free, (AVPacket * *pkt), (pkt), (void)0)
VEXA_LAZY_FORWARD(g_codec, void, av_packet_unref, (AVPacket * pkt), (pkt), (void)0)
VEXA_LAZY_FORWARD(g_codec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)
VEXA_LAZY_FORWARD(g_codec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
VEXA_LAZY_FORWARD(g_codec, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx), (void)0)
VEXA_LAZY_FORWARD(g_codec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx), (void)0)
VEXA_LAZY_FORWARD(g_codec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
            (avctx, codec, options), AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_codec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
            (codec, par), AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_codec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame),
            AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_codec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt),
            AVERROR(ENOSYS))

// libavformat
VEXA_LAZY_FORWARD(g_format, int, av_find_best_stream,
            (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
             const AVCodec** decoder_ret, int flags),
            (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags), AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_format, const AVInputFormat*, av_find_input_format, (const char* short_name), (short_name),
                  nullptr)
VEXA_LAZY_FORWARD(g_format, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt), AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_format, int, av_seek_frame, (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),
            (s, stream_index, timestamp, flags), AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_format, AVFormatContext*, avformat_alloc_context, (void), (), nullptr)
VEXA_LAZY_FORWARD(g_format, void, avformat_close_input, (AVFormatContext * *s), (s), (void)0)
VEXA_LAZY_FORWARD(g_format, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options),
            AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_format, int, avformat_open_input,
            (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
            (ps, url, fmt, options), AVERROR(ENOSYS))
VEXA_LAZY_FORWARD(g_format, AVIOContext*, avio_alloc_context,
            (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
             int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
             int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
             int64_t (*seek)(void* opaque, int64_t offset, int whence)),
            (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek), nullptr)
VEXA_LAZY_FORWARD(g_format, void, avio_context_free, (AVIOContext * *s), (s), (void)0)

// libswscale
VEXA_LAZY_FORWARD(g_scale, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext), (void)0)
VEXA_LAZY_FORWARD(g_scale, struct SwsContext*, sws_getCachedContext,
            (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
             enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
             const double* param),
            (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param), nullptr)
VEXA_LAZY_FORWARD(g_scale, int, sws_scale,
            (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
             int srcSliceH, uint8_t* const dst[], const int dstStride[]),
            (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride), AVERROR(ENOSYS))

// svg::FFMPEGModule: every FFmpeg call of the engine (the demux source, the stream mapping, the
// log routing, the audio layouts of AudioFormat) as the table of
// the module "media-ffmpeg" (media/modules/FFMPEGLibrary.cpp; the sound decoders' libavcodec and
// libswresample calls too), so that a run that plays no media never maps libavformat, libavcodec
// and the codec libraries behind them. The engine uses FFmpeg's headers (its structures, inline
// helpers and macros) but links none of its libraries.
// Folder-private; built from one tree with the module.
//
// Calling FFmpeg from engine code: add the function's name to QOV_FFMPEG_FUNCTIONS below and call
// it as ffmpeg().name(...) on a path that already holds the table (an object made after
// ffmpegModule() gave one), or through ffmpegModule() where it may be missing (then fail the
// medium with its open error). The table's layout version follows the list, so a module file of
// another list is refused rather than called wrongly.
// - Null from ffmpegModule() means the module is missing or refused (logged once by QOVModule,
//   never retried): that medium fails with its usual open error (the source's "failed opening
//   multimedia parser on URI '%s', MIME type '%s'"), and ffmpeg() is never called on that path. Helpers without an FFmpeg object
//   check it themselves (AudioFormat then gives no layout).
// - Engine start-up (initFFMPEGSource2) does not open the module; opening it routes FFmpeg's log
//   into the media loggers once the engine has started (routeFFMPEGLogIfStarted). A program that
//   calls FFmpeg through a module of its own (the media check) calls openFFMPEGModule() first.
// - svglib takes only FFmpeg's include folders; media/modules/CMakeLists.txt links the libraries
//   (add one there, by its pkg-config name, when a new call needs it). Tests, tools and fuzz
//   targets that call FFmpeg themselves link PkgConfig::QOV_FFMPEG.
#pragma once

#include "utils/QOVModule.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <cstdint>

// X(name) for each FFmpeg function the engine calls; the table's member carries its name and type.
#define QOV_FFMPEG_FUNCTIONS(X)                                                                                        \
    /* libavutil */                                                                                                    \
    X(av_channel_layout_default)                                                                                       \
    X(av_channel_layout_describe)                                                                                      \
    X(av_channel_layout_from_mask)                                                                                     \
    X(av_channel_layout_uninit)                                                                                        \
    X(av_dict_free)                                                                                                    \
    X(av_dict_get)                                                                                                     \
    X(av_dict_set)                                                                                                     \
    X(av_display_rotation_get)                                                                                         \
    X(av_frame_alloc)                                                                                                  \
    X(av_frame_clone)                                                                                                  \
    X(av_frame_free)                                                                                                   \
    X(av_frame_get_buffer)                                                                                             \
    X(av_frame_ref)                                                                                                    \
    X(av_frame_unref)                                                                                                  \
    X(av_free)                                                                                                         \
    X(av_freep)                                                                                                        \
    X(av_log_default_callback)                                                                                         \
    X(av_log_get_level)                                                                                                \
    X(av_log_set_callback)                                                                                             \
    X(av_log_set_level)                                                                                                \
    X(av_malloc)                                                                                                       \
    X(av_mallocz)                                                                                                      \
    X(av_opt_set_chlayout)                                                                                             \
    X(av_opt_set)                                                                                                      \
    X(av_opt_set_int)                                                                                                  \
    X(av_rescale)                                                                                                      \
    X(av_strerror)                                                                                                     \
    /* libavcodec */                                                                                                   \
    X(av_new_packet)                                                                                                   \
    X(av_packet_alloc)                                                                                                 \
    X(av_packet_copy_props)                                                                                            \
    X(av_packet_free)                                                                                                  \
    X(av_packet_make_writable)                                                                                         \
    X(av_packet_ref)                                                                                                   \
    X(av_packet_unref)                                                                                                 \
    X(avcodec_alloc_context3)                                                                                          \
    X(avcodec_decode_subtitle2)                                                                                        \
    X(avcodec_descriptor_get)                                                                                          \
    X(avcodec_find_decoder)                                                                                            \
    X(avcodec_flush_buffers)                                                                                           \
    X(avcodec_free_context)                                                                                            \
    X(avcodec_open2)                                                                                                   \
    X(avcodec_receive_frame)                                                                                           \
    X(avcodec_send_packet)                                                                                             \
    X(avsubtitle_free)                                                                                                 \
    /* libavformat */                                                                                                  \
    X(av_find_input_format)                                                                                            \
    X(av_read_frame)                                                                                                   \
    X(av_seek_frame)                                                                                                   \
    X(avformat_alloc_context)                                                                                          \
    X(avformat_close_input)                                                                                            \
    X(avformat_find_stream_info)                                                                                       \
    X(avformat_index_get_entry_from_timestamp)                                                                         \
    X(avformat_open_input)                                                                                             \
    X(avio_alloc_context)                                                                                              \
    X(avio_context_free)                                                                                               \
    /* libswresample */                                                                                                \
    X(swr_alloc_set_opts2)                                                                                             \
    X(swr_convert)                                                                                                     \
    X(swr_free)                                                                                                        \
    X(swr_init)                                                                                                        \
    /* libswscale */                                                                                                   \
    X(sws_freeContext)                                                                                                 \
    X(sws_getContext)                                                                                                  \
    X(sws_scale)                                                                                                       \
    /* libavfilter */                                                                                                  \
    X(av_buffersink_get_frame)                                                                                         \
    X(av_buffersrc_add_frame)                                                                                          \
    X(avfilter_get_by_name)                                                                                            \
    X(avfilter_graph_alloc)                                                                                            \
    X(avfilter_graph_alloc_filter)                                                                                     \
    X(avfilter_graph_config)                                                                                           \
    X(avfilter_graph_free)                                                                                             \
    X(avfilter_graph_set_auto_convert)                                                                                 \
    X(avfilter_init_str)                                                                                               \
    X(avfilter_link)

namespace svg {

namespace detail {
#define QOV_FFMPEG_NAME(name) #name,
inline constexpr const char* kFFMPEGFunctionNames[] = {QOV_FFMPEG_FUNCTIONS(QOV_FFMPEG_NAME)};
#undef QOV_FFMPEG_NAME
} // namespace detail

struct FFMPEGModule {
    // Nothing but FFmpeg's function addresses: opened with lazy binding (QOVModule).
    static constexpr bool kOnlyAddresses = true;
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kFFMPEGFunctionNames, sizeof detail::kFFMPEGFunctionNames / sizeof detail::kFFMPEGFunctionNames[0]);

#define QOV_FFMPEG_MEMBER(name) decltype(&::name) name;
    QOV_FFMPEG_FUNCTIONS(QOV_FFMPEG_MEMBER)
#undef QOV_FFMPEG_MEMBER
};

// The table, the module opened on the first call (any thread); null when the module is missing
// or refused (logged once by QOVModule). Opening it routes FFmpeg's log into the media loggers
// when the engine's start-up asked for that (initFFMPEGSource2).
const FFMPEGModule* ffmpegModule();

// The table on a path that already obtained it from ffmpegModule() (it holds FFmpeg objects).
inline const FFMPEGModule& ffmpeg()
{
    return *ffmpegModule();
}

} // namespace svg

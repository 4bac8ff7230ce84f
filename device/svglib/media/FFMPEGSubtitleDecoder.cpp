/*
 * Turns compressed subtitle packets into timed pages of drawable regions. open picks a libavcodec
 * decoder and its options and, for streams not marked as bitmap, builds a libass library, renderer
 * and track as well. decode then runs one packet at a time: bitmap rectangles become palette
 * surfaces directly, while text rectangles are added to the libass track and rendered at the
 * page's start time. Impl holds the handles shared by these steps, so open must come before
 * decode, and text pages depend on events left by earlier packets. close releases everything and
 * runs at the start of open and in the destructor.
 */
#include "device/svglib/media/FFMPEGSubtitleDecoder.h"

#include "device/svglib/bitstream/CodecNames.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/AssModule.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/style/ColorSpec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace svg {

namespace {

constexpr int64_t kMillis = 1000000; // ticks per millisecond
constexpr int kPadding = 64;         // zero bytes after codec data, as libavcodec reads ahead
constexpr int kFontConfigProvider = 3;

// The id chosen here selects the decoder in open and also decides which private options that
// decoder gets. A codec outside the list maps to AV_CODEC_ID_NONE.
AVCodecID decoderOf(QOVCodecType codec)
{
    switch (codec) {
    case QOV_CODEC_SUB_DVD: return AV_CODEC_ID_DVD_SUBTITLE;
    case QOV_CODEC_SUB_BLURAY: return AV_CODEC_ID_HDMV_PGS_SUBTITLE;
    case QOV_CODEC_SUB_DIVX: return AV_CODEC_ID_XSUB;
    case QOV_CODEC_SUB_MOVTEXT: return AV_CODEC_ID_MOV_TEXT;
    case QOV_CODEC_SUB_WEBVTT: return AV_CODEC_ID_WEBVTT;
    case QOV_CODEC_SUB_UTF8: return AV_CODEC_ID_TEXT;
    case QOV_CODEC_SUB_RLEDVB: return AV_CODEC_ID_DVB_SUBTITLE;
    case QOV_CODEC_SUB_TELETEXT: return AV_CODEC_ID_DVB_TELETEXT;
    case QOV_CODEC_SUB_EIA608: return AV_CODEC_ID_EIA_608;
    case QOV_CODEC_SUB_SRT: return AV_CODEC_ID_SUBRIP;
    case QOV_CODEC_SUB_SSA: return AV_CODEC_ID_ASS;
    default: return AV_CODEC_ID_NONE;
    }
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // Longer results are cut to 1023 characters plus the terminator; vsnprintf never writes past
    // the buffer.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

std::string errorText(int code)
{
    char text[256] = {0};
    // av_strerror returns a negative value for codes it has no description for, and the number is
    // then shown instead, as in "error -1234".
    if (ffmpeg().av_strerror(code, text, sizeof text) < 0)
        std::snprintf(text, sizeof text, "error %d", code);
    return text;
}

// Callback given to libass in open. Its levels grow with verbosity, so 0 and 1 log as errors, 2
// and 3 as warnings, 4 and 5 as info, 6 as debug and the rest as trace. The text is formatted
// first because the log macros take plain arguments, not a va_list.
void assLog(int level, const char* fmt, va_list args, void*)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    if (level <= 1)
        QOVLOG_ERROR(mediaLogger(), "%s", text);
    else if (level <= 3)
        QOVLOG_WARN(mediaLogger(), "%s", text);
    else if (level <= 5)
        QOVLOG_INFO(mediaLogger(), "%s", text);
    else if (level == 6)
        QOVLOG_DEBUG(mediaLogger(), "%s", text);
    else
        QOVLOG_TRACE(mediaLogger(), "%s", text);
}

} // namespace

// Raw handles owned by the decoder. Impl has no destructor of its own, so they are released only
// through FFMPEGSubtitleDecoder::close; a null pointer means that stage was not reached or does
// not apply, as with the libass handles of a bitmap stream.
struct FFMPEGSubtitleDecoder::Impl {
    AVDictionary* options = nullptr;
    AVCodecContext* codec = nullptr;
    ASS_Library* library = nullptr;
    ASS_Renderer* renderer = nullptr;
    ASS_Track* track = nullptr;
    bool openEnded = false; // the last text page had no known end
    uint32_t width = 0;     // the frame given to open
    uint32_t height = 0;
};

FFMPEGSubtitleDecoder::FFMPEGSubtitleDecoder(std::shared_ptr<SubtitleStreamInfo> info)
    : SubtitleDecoder(std::move(info)), m_p(std::make_unique<Impl>())
{
}

FFMPEGSubtitleDecoder::~FFMPEGSubtitleDecoder()
{
    // Destroying m_p alone would free the struct but leak the C objects it points to.
    close();
}

void FFMPEGSubtitleDecoder::close()
{
    // The order matters: the track and renderer were created from the library, so the library goes
    // last.
    if (m_p->track)
        assModule()->ass_free_track(m_p->track);
    if (m_p->renderer)
        assModule()->ass_renderer_done(m_p->renderer);
    if (m_p->library)
        assModule()->ass_library_done(m_p->library);
    // Cleared so that a second close, or a close after a partly completed open, finds nothing to
    // free twice. The FFmpeg free functions below reset their own pointers.
    m_p->track = nullptr;
    m_p->renderer = nullptr;
    m_p->library = nullptr;
    // FFmpeg objects exist only after the module was found.
    if (m_p->codec)
        ffmpeg().avcodec_free_context(&m_p->codec);
    if (m_p->options)
        ffmpeg().av_dict_free(&m_p->options);
    m_p->openEnded = false;
}

int FFMPEGSubtitleDecoder::trackEvents() const
{
    return m_p->track ? m_p->track->n_events : 0;
}

bool FFMPEGSubtitleDecoder::open(Container* container, int32_t selector, uint32_t width, uint32_t height,
                                 const std::string& styleOverrides)
{
    // Reopening starts from an empty state, so handles and options from an earlier stream cannot
    // leak into this one.
    close();
    m_pContainer = container;
    m_strOptions.clear();
    // A range test on the enum: codecs outside the subtitle block are turned down before the
    // FFmpeg module is looked up.
    if (!m_pInfo || m_pInfo->codec < QOV_CODEC_SUB_DVD || m_pInfo->codec > QOV_CODEC_SUB_SSA)
        return false;
    const FFMPEGModule* av = ffmpegModule();
    if (!av)
        return false;
    const AVCodecID id = decoderOf(m_pInfo->codec);
    const char* display = getCodecTypeStr(m_pInfo->codec);
    const AVCodec* codec = av->avcodec_find_decoder(id);
    if (!codec) {
        mediaAlert(container, format("FFMPEGSubtitleoDecoder: cannot find an ffmpeg decoder for this subtitle codec: %d (%s)",
                                     static_cast<int>(id), display));
        return false;
    }
    m_p->codec = av->avcodec_alloc_context3(codec);
    if (!m_p->codec)
        return false;
    m_p->width = width;
    m_p->height = height;
    // Packet times are in nanoseconds. libavcodec needs this time base to rescale them into the
    // microsecond pts that decode reads from AVSubtitle.
    m_p->codec->pkt_timebase = AVRational{1, 1000000000};
    const std::vector<uint8_t>& extra = m_pInfo->extraData;
    if (!extra.empty()) {
        // Must come from FFmpeg's allocator, since avcodec_free_context frees extradata together
        // with the context. av_mallocz also zeroes the padding, while extradata_size below counts
        // only the real bytes.
        m_p->codec->extradata = static_cast<uint8_t*>(av->av_mallocz(extra.size() + kPadding));
        if (!m_p->codec->extradata) {
            close();
            return false;
        }
        std::memcpy(m_p->codec->extradata, extra.data(), extra.size());
        m_p->codec->extradata_size = static_cast<int>(extra.size());
    }

    // Records each option twice: in the dictionary for avcodec_open2 and in m_strOptions as
    // readable text, for example "txt_page=188,txt_format=bitmap". av_dict_set copies both strings
    // with flags 0, so temporaries may be passed.
    auto setOption = [&](const char* name, const std::string& value) {
        av->av_dict_set(&m_p->options, name, value.c_str(), 0);
        m_strOptions += (m_strOptions.empty() ? "" : ",") + std::string(name) + "=" + value;
    };
    if (id == AV_CODEC_ID_DVB_SUBTITLE && !extra.empty()) {
        setOption("dvb_substream", std::to_string(selector));
    } else if (id == AV_CODEC_ID_DVB_TELETEXT) {
        std::string page = "subtitle";
        // The extradata is read as two bytes per page, indexed by selector, so selector 1 needs at
        // least 4 bytes. A negative or too large selector keeps the general value "subtitle".
        if (!extra.empty() && selector >= 0 && extra.size() >= 2 * size_t(selector) + 2) {
            // The low three bits of the first byte give the hundreds digit and the second byte the
            // other two digits. Bytes 0x01 0x88 give 0x100 | 0x88 = 0x188, and printing in hex
            // yields page "188".
            const unsigned number =
                ((unsigned(extra[2 * size_t(selector)]) * 256) & 0x700) | extra[2 * size_t(selector) + 1];
            char text[16];
            std::snprintf(text, sizeof text, "%03x", number);
            page = text;
        }
        setOption("txt_page", page);
        setOption("txt_format", "bitmap");
    } else if (id == AV_CODEC_ID_EIA_608) {
        setOption("real_time", "1");
        setOption("data_field", selector == 0 ? "first" : selector == 1 ? "second" : "auto");
    }

    if (!extra.empty()) {
        // Zero-filled so that extradata shorter than eight bytes logs 00 for the absent ones.
        unsigned char b[8] = {0};
        std::memcpy(b, extra.data(), std::min<size_t>(8, extra.size()));
        QOVLOG_DEBUG(mediaLogger(),
                     "FFMPEGSubtitleDecoder: Opening codec '%s', extradata=%d [%02X %02X %02X %02X %02X %02X %02X %02X]",
                     codec->name, static_cast<int>(extra.size()), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    } else {
        QOVLOG_DEBUG(mediaLogger(), "FFMPEGSubtitleDecoder: Opening codec '%s', no extradata", codec->name);
    }
    // avcodec_open2 takes out the entries it uses and leaves the rest in the dictionary, which
    // stays owned by Impl until close.
    const int rc = av->avcodec_open2(m_p->codec, codec, &m_p->options);
    if (rc < 0) {
        mediaAlert(container, format("FFMPEGSubtitleDecoder: cannot open ffmpeg decoder for this subtitle codec %s: %s",
                                     display, errorText(rc).c_str()));
        close();
        return false;
    }
    // Bitmap streams need no libass; the track stays null, so trackEvents reports 0.
    if (m_pInfo->isBitmap)
        return true;

    const AssModule* ass = assModule();
    m_p->library = ass ? ass->ass_library_init() : nullptr;
    if (!m_p->library) {
        QOVLOG_ERROR(mediaLogger(), "Could not initialize libass.");
        return false;
    }
    ass->ass_set_message_cb(m_p->library, assLog, nullptr);
    if (!styleOverrides.empty()) {
        std::vector<std::string> pieces;
        size_t from = 0;
        // Splits at commas: "A=1,B=2" gives two pieces, and the last one runs to the end of the
        // string.
        for (;;) {
            const size_t comma = styleOverrides.find(',', from);
            pieces.push_back(styleOverrides.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        // These pointers refer into pieces, which must therefore stay alive and unchanged until
        // the call below. The closing null marks the end of the list for libass.
        std::vector<char*> list;
        for (std::string& p : pieces)
            list.push_back(p.data());
        list.push_back(nullptr);
        ass->ass_set_style_overrides(m_p->library, list.data()); // libass copies the list
    }
    m_p->renderer = ass->ass_renderer_init(m_p->library);
    if (!m_p->renderer) {
        QOVLOG_ERROR(mediaLogger(), "Could not initialize libass renderer.");
        return false;
    }
    ass->ass_set_fonts(m_p->renderer, nullptr, "Noto Mono", kFontConfigProvider, nullptr, 0);
    // libass renders nothing until a frame size is set; region positions in decode are pixels
    // within this frame.
    ass->ass_set_frame_size(m_p->renderer, static_cast<int>(width), static_cast<int>(height));
    m_p->track = ass->ass_new_track(m_p->library);
    if (!m_p->track) {
        QOVLOG_ERROR(mediaLogger(), "Could not create a libass track.");
        return false;
    }
    m_p->track->Kerning = 1;
    // Text decoders fill subtitle_header with an ASS header while opening, so this has to follow
    // avcodec_open2. It gives the track the styles that later events refer to.
    if (m_p->codec->subtitle_header && m_p->codec->subtitle_header_size > 0) {
        QOVLOG_DEBUG(mediaLogger(), "Adding codec ass private data: %*s", m_p->codec->subtitle_header_size,
                     reinterpret_cast<const char*>(m_p->codec->subtitle_header));
        ass->ass_process_codec_private(m_p->track, reinterpret_cast<char*>(m_p->codec->subtitle_header),
                                       m_p->codec->subtitle_header_size);
    }
    return true;
}

std::unique_ptr<SubtitlePage> FFMPEGSubtitleDecoder::decode(const Packet& packet, PaintDevice* device)
{
    if (!m_p->codec || !packet.data || packet.size == 0)
        return nullptr;
    QOVLOG_TRACE(mediaLogger(), "Subtitles packet pts=%" PRId64 " size=%u",
                 static_cast<int64_t>(packet.pts == ticks::min() ? -1 : packet.pts.count()), packet.size);
    const FFMPEGModule& av = ffmpeg();
    AVPacket* pkt = av.av_packet_alloc();
    if (!pkt)
        return nullptr;
    // A copy with libavcodec's zero padding: the decoders read past the end of the data.
    if (av.av_new_packet(pkt, static_cast<int>(packet.size)) < 0) {
        av.av_packet_free(&pkt);
        return nullptr;
    }
    std::memcpy(pkt->data, packet.data, packet.size);
    // ticks::min() stands for a packet without a time and becomes FFmpeg's own marker, so it is
    // not rescaled as a real time.
    pkt->pts = packet.pts == ticks::min() ? AV_NOPTS_VALUE : packet.pts.count();
    pkt->duration = packet.duration.count(); // the end of text pages whose codec carries none
    AVSubtitle sub;
    std::memset(&sub, 0, sizeof sub);
    int got = 0;
    const int rc = av.avcodec_decode_subtitle2(m_p->codec, &sub, &got, pkt);
    // Freed before the result is examined, so every return below is covered.
    av.av_packet_free(&pkt);
    if (rc < 0) {
        // EAGAIN only means that no output is available yet, so it is not logged.
        if (rc != AVERROR(EAGAIN))
            QOVLOG_WARN(mediaLogger(), "Subtitles decoding failed (%s): %s", m_p->codec->codec->name,
                        errorText(rc).c_str());
        return nullptr;
    }
    if (!got)
        return nullptr;
    QOVLOG_TRACE(mediaLogger(), "Subtitles got page pts=%" PRId64 " + %dms", static_cast<int64_t>(sub.pts),
                 static_cast<int>(sub.start_display_time));

    auto page = std::make_unique<SubtitlePage>();
    // A page without a time starts at its display offset rather than at an overflowed time.
    const int64_t base = sub.pts == AV_NOPTS_VALUE ? 0 : sub.pts * 1000;
    // An end of 0 or of UINT32_MAX means the length is unknown. The page then gets the five-minute
    // fallback, so a start at 2.5 s ends at 302.5 s.
    const bool openEnded = sub.end_display_time == 0 || sub.end_display_time == UINT32_MAX;
    page->start = ticks(base + int64_t(sub.start_display_time) * kMillis);
    page->end = openEnded ? page->start + ticks(kOpenEndedMillis * kMillis)
                          : ticks(base + int64_t(sub.end_display_time) * kMillis);
    // The decoder's own picture size wins; the size given to open is used when it reports none.
    page->width = m_p->codec->width > 0 ? m_p->codec->width : static_cast<int32_t>(m_p->width);
    page->height = m_p->codec->height > 0 ? m_p->codec->height : static_cast<int32_t>(m_p->height);

    if (sub.format != 0 && m_p->track) {
        const long long now = page->start.count() / kMillis;
        // The previous event was stored with the five-minute fallback and would still be showing
        // at this time, so it is dropped before the new text goes in. The flag is updated only
        // afterwards, because the test concerns the previous page.
        if (m_p->openEnded)
            assModule()->ass_flush_events(m_p->track);
        m_p->openEnded = openEnded;
        // libass wants a duration in milliseconds, not an end time: offsets 500 and 3000 give
        // 2500.
        const long long duration =
            openEnded ? kOpenEndedMillis
                      : static_cast<long long>(sub.end_display_time) - static_cast<long long>(sub.start_display_time);
        for (unsigned i = 0; i < sub.num_rects; ++i) {
            const AVSubtitleRect* r = sub.rects[i];
            if (r && r->ass)
                assModule()->ass_process_chunk(m_p->track, r->ass, static_cast<int>(std::strlen(r->ass)), now,
                                               duration);
        }
        int changed = 0;
        ASS_Image* image = assModule()->ass_render_frame(m_p->renderer, m_p->track, now, &changed);
        // libass reports 0 when the picture matches the one it rendered last.
        if (changed == 0) {
            av.avsubtitle_free(&sub);
            return nullptr; // the page in force stays
        }
        for (; image; image = image->next) {
            if (image->w <= 0 || image->h <= 0 || !image->bitmap)
                continue;
            SubtitleRegion region;
            region.x = image->dst_x;
            region.y = image->dst_y;
            region.surface = std::make_unique<BitmapSurface>(device, SurfaceA8, image->w, image->h);
            // libass packs colour as RGBA with the low byte as transparency, 0 being opaque.
            // 0xFF000080 gives red 0xFF0000 and an opacity of 1 - 128/255, about 0.5. The bitmap
            // carries coverage only, hence the A8 surface.
            region.surface->initA8(ColorSpec::from(image->color >> 8), image->bitmap, image->stride,
                                   1.0f - static_cast<float>(image->color & 0xFF) * 0.003921569f);
            page->regions.push_back(std::move(region));
        }
        // Keeps a long stream from growing the track without bound. With 100 events, 0 to 49 are
        // freed, the count drops to 50 and the survivors move to the front. The count is lowered
        // first because it sizes the move, and memmove is used since the ranges can overlap.
        if (m_p->track->n_events >= kMaxTrackEvents) {
            for (int i = 0; i < kTrimmedEvents; ++i)
                assModule()->ass_free_event(m_p->track, i);
            m_p->track->n_events -= kTrimmedEvents;
            std::memmove(m_p->track->events, m_p->track->events + kTrimmedEvents,
                         sizeof(ASS_Event) * static_cast<size_t>(m_p->track->n_events));
        }
    } else if (sub.format == 0) {
        // A bitmap subtitle without usable rectangles still returns a page, just one with no
        // regions.
        for (unsigned i = 0; i < sub.num_rects; ++i) {
            const AVSubtitleRect* r = sub.rects[i];
            // Pixels are one-byte palette indices, so at most 256 colours fit. Rectangles lacking
            // pixels or palette, lying at negative positions or exceeding the image limits are
            // skipped without dropping the others.
            if (!r || r->nb_colors < 1 || r->nb_colors > 256 || !r->data[0] || !r->data[1] || r->x < 0 || r->y < 0 ||
                !ImageLimits::acceptable(r->w, r->h, 4))
                continue;
            // Entries beyond nb_colors stay 0, so an index outside the supplied palette draws as
            // transparent.
            uint32_t palette[256] = {0};
            const auto* colours = reinterpret_cast<const uint32_t*>(r->data[1]);
            for (int c = 0; c < r->nb_colors; ++c) {
                const uint32_t argb = colours[c];
                // Converts straight alpha to premultiplied: 0x80FF0000 has alpha 128, red becomes
                // 255 * 128 / 255 = 128, and the entry is stored as 0x80800000.
                const uint32_t a = argb >> 24;
                const uint32_t red = ((argb >> 16) & 0xFF) * a / 255;
                const uint32_t green = ((argb >> 8) & 0xFF) * a / 255;
                const uint32_t blue = (argb & 0xFF) * a / 255;
                palette[c] = (a << 24) | (red << 16) | (green << 8) | blue;
            }
            SubtitleRegion region;
            region.x = r->x;
            region.y = r->y;
            region.surface = std::make_unique<BitmapSurface>(device, SurfaceARGB, r->w, r->h);
            region.surface->initPalette(palette, r->data[0], r->linesize[0], 1.0f);
            page->regions.push_back(std::move(region));
        }
    }
    av.avsubtitle_free(&sub);
    return page;
}

} // namespace svg

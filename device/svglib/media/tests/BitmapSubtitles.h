// Bitmap subtitles made by libavcodec's encoders ("dvbsub", "dvdsub") for the tests: one page,
// and a Matroska file holding one such stream.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace subtitletest {

using Bytes = std::vector<unsigned char>;

// Encodes one bitmap page (a filled rectangle with a 4-colour palette) with libavcodec's encoder.
inline Bytes encodeBitmap(const char* encoder, int x, int y, int w, int h, uint32_t fill, Bytes& extradata)
{
    // Stays empty when the encoder is missing, cannot be opened or produces no bytes; the caller
    // tests for an empty page instead of an error code.
    Bytes out;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec)
        return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 720;
    c->height = 576;
    c->time_base = AVRational{1, 1000};
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    // Global codec data exists only once the encoder is open. An encoder that has none leaves the
    // caller's vector as it was.
    if (c->extradata_size > 0)
        extradata.assign(c->extradata, c->extradata + c->extradata_size);
    // One palette index per pixel, rows packed without padding, so the line size below equals w. A
    // 64x16 page takes 1024 bytes, and the first 64 are the top row.
    Bytes indices(size_t(w) * h, 1);
    for (int i = 0; i < w; ++i)
        indices[i] = 2; // the top row in the second colour
    // Entries are 0xAARRGGBB in native byte order: index 0 is fully transparent, 1 the fill, 2
    // opaque white, 3 opaque black. Only 1 and 2 occur in the picture.
    uint32_t palette[4] = {0x00000000u, fill, 0xFFFFFFFFu, 0xFF000000u};
    AVSubtitleRect rect{};
    rect.x = x;
    rect.y = y;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = 4;
    rect.type = SUBTITLE_BITMAP;
    // The rectangle borrows the pixels and the palette from this function's locals. That is why
    // the subtitle must not go to avsubtitle_free(), which would try to free this memory.
    rect.data[0] = indices.data();
    rect.linesize[0] = w;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    // Size of the palette in bytes: 4 colours of 4 bytes.
    rect.linesize[1] = 16;
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle sub{};
    sub.format = 0;
    sub.start_display_time = 0;
    sub.end_display_time = 2000;
    sub.num_rects = 1;
    sub.rects = rects;
    sub.pts = 1000000; // 1 s
    // The encoder does not grow its output buffer, so 1 MiB is set aside up front and only the n
    // bytes really written are copied out.
    Bytes buffer(1 << 20);
    const int n = avcodec_encode_subtitle(c, buffer.data(), static_cast<int>(buffer.size()), &sub);
    if (n > 0)
        out.assign(buffer.begin(), buffer.begin() + n);
    avcodec_free_context(&c);
    return out;
}

// Writes a Matroska file with one bitmap subtitle stream of the encoder (language `language`):
// the page above shown from 1 s to 3 s. False when a step fails.
inline bool writeBitmapSubtitleFile(const std::string& path, const char* encoder, const char* language)
{
    Bytes extradata;
    const Bytes page = encodeBitmap(encoder, 100, 400, 64, 16, 0xFFFF0000u, extradata);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (page.empty() || !codec)
        return false;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0 || !out)
        return false;
    bool ok = false;
    AVStream* st = avformat_new_stream(out, nullptr);
    AVPacket* pkt = av_packet_alloc();
    if (st && pkt) {
        st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        st->codecpar->codec_id = codec->id;
        st->codecpar->width = 720;
        st->codecpar->height = 576;
        if (!extradata.empty()) {
            // The stream's parameters own this block and libavformat frees it, so it has to come
            // from FFmpeg's allocator. The zeroed padding lets bit readers run past the end.
            st->codecpar->extradata =
                static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(st->codecpar->extradata, extradata.data(), extradata.size());
            st->codecpar->extradata_size = static_cast<int>(extradata.size());
        }
        st->time_base = AVRational{1, 1000};
        av_dict_set(&st->metadata, "language", language, 0);
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0) {
            // The header must be written before any packet, and it may also replace the stream's
            // time base. The times below are therefore rescaled to st->time_base at this point;
            // with 1/1000 they stay 1000 and 2000.
            if (avformat_write_header(out, nullptr) >= 0 && av_new_packet(pkt, static_cast<int>(page.size())) >= 0) {
                std::memcpy(pkt->data, page.data(), page.size());
                pkt->stream_index = st->index;
                pkt->pts = pkt->dts = av_rescale_q(1000, AVRational{1, 1000}, st->time_base);
                pkt->duration = av_rescale_q(2000, AVRational{1, 1000}, st->time_base);
                pkt->flags = AV_PKT_FLAG_KEY;
                // The trailer is written only after the packet went in. The muxer takes over the
                // packet's data here and leaves pkt blank, so freeing pkt later releases just the
                // shell.
                ok = av_interleaved_write_frame(out, pkt) >= 0 && av_write_trailer(out) >= 0;
            }
            // avformat_free_context() does not close the file, so this has to come first, also
            // when the header or the packet failed.
            avio_closep(&out->pb);
        }
    }
    av_packet_free(&pkt);
    avformat_free_context(out);
    return ok;
}

} // namespace subtitletest

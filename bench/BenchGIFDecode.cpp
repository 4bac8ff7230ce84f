// Decoding an animated GIF (640 × 480, 40 frames, ImageMagick's optimised layers: partial frames
// with disposal and transparency), made once per run:
// - ours: the GIF source cuts the file into packets and the GIF frame decoder composes each one
//   onto its canvas and publishes the copy (two buffers), as the video sink drives it;
// - beside it, libavformat's GIF demuxer with libavcodec's GIF decoder over the same bytes
//   (full BGRA canvases), run beside each pass ("x_libavcodec": its median time ÷ ours, above 1
//   is faster).
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/media/GIFSource2.h"
#include "device/svglib/media/GIFVideoSurface.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Aborts the whole run, so a broken setup can't be reported as a fast result. Being noreturn, it
// lets callers carry on without a fallback path.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "BenchGIFDecode: %s\n", what);
    std::abort();
}

// Starts when constructed; ns() can be read repeatedly and does not stop it. The steady clock
// keeps system time changes out of the result.
struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

// Both statics are set up on the first call, the directory first because the initialiser of the
// bytes writes into it. Later calls return the same vector, so pointers to it stay valid for the
// whole run.
const std::vector<unsigned char>& clip()
{
    static svg::testing::ScratchDir dir("benchgif");
    static std::vector<unsigned char> bytes = [] {
        const std::string path = dir.file("anim.gif");
        // Each frame rolls the picture a little further and negates a moving region.
        std::string frames = "convert -size 640x480 -seed 7 plasma:fractal -colors 128 ";
        // The plasma image plus 39 variants gives the 40 frames that both decoders are checked
        // against. Each variant is cloned from image 0, so changes don't pile up. The last one
        // negates a 320x240 area at 273,195, ending at 593,435 and so still inside the picture.
        for (int i = 1; i < 40; ++i)
            frames += "\\( -clone 0 -roll +" + std::to_string(i * 3) + "+0 -region 320x240+" + std::to_string(i * 7) +
                      "+" + std::to_string(i * 5) + " -negate +region \\) ";
        frames += "-delay 4 -layers optimize '" + path + "'";
        if (!svg::testing::run(frames))
            fail("ImageMagick could not make the clip");
        return svg::testing::readFile(path);
    }();
    return bytes;
}

// Times one complete pass in nanoseconds, from creating the source to the last frame, including
// the copy of the clip handed to the resource.
double ours(svg::testing::TestDevice& device)
{
    Timer t;
    std::unique_ptr<svg::GIFSource2> source(static_cast<svg::GIFSource2*>(svg::GIFSource2Factory()));
    auto resAc = std::make_shared<ResAcData>(nullptr, URI::fromData(std::vector<uint8_t>(clip()), "image/gif"), URI(), -1);
    bool v = false, a = false;
    if (!source->open(resAc, ContentType("image/gif"), "", v, a, svg::ticks(0), 0, 0, -1, -1, -1, -1, "", "", nullptr))
        fail("the GIF source refused the clip");
    // The surface is set up from the stream description, which is read only once open() has
    // succeeded.
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(source->streams[0]->info);
    std::unique_ptr<svg::SoftVideoSurface> surface(svg::SoftVideoSurface::factory(QOV_CODEC_GIF, "bench.gif"));
    if (!surface->init(&device, *info, 0, 0, nullptr, 0, 2, false))
        fail("the GIF surface did not start");
    svg::Packet* packet = nullptr;
    int frames = 0;
    // Timestamps start at 1 and rise by one per packet, until the source returns something other
    // than 0. Only packets for which setData reports success count as frames.
    for (uint64_t ts = 1; source->getNextPacket(&packet) == 0; ++ts)
        frames += surface->setData(packet, 0, ts) ? 1 : 0;
    // Skipped frames would make the pass look faster, so anything but the full 40 stops the run.
    if (frames != 40)
        fail("the GIF surface did not draw 40 frames");
    return t.ns();
}

// A read position over bytes it does not own. readBuffer and seekBuffer share pos and keep it
// between 0 and the size, which the subtraction in readBuffer relies on.
struct Buffer {
    const std::vector<unsigned char>* bytes;
    size_t pos = 0;
};

// Hands out at most size bytes and a shorter block at the end. A 100,000-byte clip read in
// 65,536-byte blocks gives 65,536, then 34,464, then AVERROR_EOF; libavformat expects that code at
// the end and not 0.
int readBuffer(void* opaque, uint8_t* out, int size)
{
    auto* b = static_cast<Buffer*>(opaque);
    const size_t n = std::min<size_t>(size, b->bytes->size() - b->pos);
    if (n == 0)
        return AVERROR_EOF;
    std::copy_n(b->bytes->data() + b->pos, n, out);
    b->pos += n;
    return static_cast<int>(n);
}

int64_t seekBuffer(void* opaque, int64_t offset, int whence)
{
    auto* b = static_cast<Buffer*>(opaque);
    const int64_t size = static_cast<int64_t>(b->bytes->size());
    // A query for the total length, which must leave the position alone.
    if (whence == AVSEEK_SIZE)
        return size;
    // The mask strips flag bits such as AVSEEK_FORCE and leaves the plain SEEK_ value; what is
    // neither CUR nor END counts from the start.
    const int64_t base = (whence & 3) == SEEK_CUR ? static_cast<int64_t>(b->pos) : (whence & 3) == SEEK_END ? size : 0;
    // Landing exactly on size is allowed, and the next read then reports the end. A rejected seek
    // leaves pos unchanged.
    if (base + offset < 0 || base + offset > size)
        return -1;
    b->pos = static_cast<size_t>(base + offset);
    return base + offset;
}

double libavcodec()
{
    Timer t;
    Buffer buffer{&clip()};
    // The block comes from av_malloc because libavformat may free or replace it with its own
    // allocator. The null argument is the write callback, unused when only reading.
    AVIOContext* io = avio_alloc_context(static_cast<unsigned char*>(av_malloc(65536)), 65536, 0, &buffer, readBuffer,
                                         nullptr, seekBuffer);
    AVFormatContext* fmt = avformat_alloc_context();
    // Must be set before opening, since the null file name leaves this as the only input.
    fmt->pb = io;
    if (avformat_open_input(&fmt, nullptr, av_find_input_format("gif"), nullptr) < 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0)
        fail("libavformat refused the clip");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_GIF);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
    // Keeps the peer to one thread, so the ratio doesn't depend on the number of cores.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        fail("libavcodec's GIF decoder did not open");
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
        // A packet can yield no frame or several, so the decoder is emptied before the next packet
        // goes in.
        if (avcodec_send_packet(ctx, pkt) >= 0)
            while (avcodec_receive_frame(ctx, frame) >= 0)
                ++frames;
        av_packet_unref(pkt);
    }
    // A null packet tells the decoder that the input has ended and makes it release any frames it
    // still holds.
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) >= 0)
        ++frames;
    if (frames != 40)
        fail("libavcodec did not decode 40 frames");
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    // Closing the input leaves a caller's own I/O context alone, so it is freed here. The buffer
    // is taken from io, not from the first allocation, because it may have been replaced, and it
    // goes before the context that points to it.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return t.ns();
}

void BM_GIFDecode(benchmark::State& state)
{
    av_log_set_level(AV_LOG_QUIET);
    svg::testing::TestDevice device(640, 480, svg::sRGB);
    // Makes the clip now, so ImageMagick's time doesn't land in the first pass.
    clip();
    std::vector<double> mine, peer;
    // The two decoders alternate within each iteration, so a slow spell of the machine tends to
    // hit both. Only our time is reported to the benchmark library.
    for (auto _ : state) {
        const double o = ours(device);
        state.SetIterationTime(o / 1e9);
        mine.push_back(o);
        peer.push_back(libavcodec());
    }
    std::sort(mine.begin(), mine.end());
    std::sort(peer.begin(), peer.end());
    // The median keeps a few disturbed passes from moving the result; with an even count this
    // takes the upper of the middle two. A peer median of 30 ms against 10 ms gives a ratio of 3.
    const double m = mine[mine.size() / 2], p = peer[peer.size() / 2];
    state.counters["frames_per_s"] = 40 / (m / 1e9);
    state.counters["x_libavcodec"] = p / m;
}
// With manual time, the two-second minimum counts our passes alone, so the real run lasts longer
// by the peer's share.
BENCHMARK(BM_GIFDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

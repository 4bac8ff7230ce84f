// VA-API decoding's CPU per 1080p picture, from packet to submitted buffers: our hardware surface
// with its VADecoder on the driver stand-in (FakeVA), the packets read beforehand; beside Debian
// ffmpeg's VA-API decoding of the same clip on libva-capture.so (the same stand-in behind libva's
// names, recording nothing), whose -benchmark user + system time covers the whole run, start-up
// and demux included ("x_ffmpeg" = its CPU per picture ÷ ours); "x_ffmpeg_marginal" takes
// ffmpeg's cost of the second half of the clip alone (whole run less a run stopped after the first
// half), without its start-up. H.264 (x264, B pictures), HEVC (x265) and AV1 (libaom, 2 × 2 tiles).
#include "bench/EGLBenchRig.h"
#include "device/svglib/gpu/VADecoder.h"
#include "device/svglib/gpu/VAFactory.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/testing/FakeVA.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"

#include <va/va.h>

#include <GLES3/gl32.h>
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#ifndef QOV_VA_CAPTURE_SO
#error "QOV_VA_CAPTURE_SO names libva-capture.so"
#endif

namespace {

// Measures hardware video decoding against a fake VA driver, so the figures show the cost of the
// code around the driver and not of a real decoder. Clips are made with ffmpeg on first use and
// kept in this scratch folder, which all benchmarks here share and which lasts as long as the
// process. The decode benchmarks feed the packets of a clip to a surface, take the CPU time, then
// run ffmpeg on the same file and compare medians. The export benchmark decodes a short clip once,
// then times handing the picture to GL against uploading the same bytes with glTexImage2D.
mediatest::ScratchFactory& files()
{
    static mediatest::ScratchFactory f;
    return f;
}

// Counts user and system time of all threads of this process but not of child processes, so worker
// threads are included and the ffmpeg runs are not.
double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Takes a copy, so the caller's samples keep their order. With an even count it gives the upper of
// the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The clip `name` made once by ffmpeg; empty when it failed.
std::string clip(const std::string& name, const std::string& encode, int frames)
{
    // The file name alone decides whether a clip is reused. Calls with other encoder options or
    // another frame count need a name of their own, as the short H.264 clip below has.
    const std::string path = files().dir() + "/" + name;
    FILE* probe = fopen(path.c_str(), "rb");
    if (probe) {
        fclose(probe);
        return path;
    }
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=25 "
                            "-frames:v " +
                            std::to_string(frames) + " " + encode + " '" + path + "'";
    return std::system(cmd.c_str()) == 0 ? path : "";
}

// ffmpeg's user + system seconds for the whole decode on the capture library; negative on failure.
double ffmpegSeconds(const std::string& path, const std::string& decoder, int frames = 0)
{
    const std::string log = path + ".bench.log";
    // 0 frames means no limit: the whole clip is decoded.
    const std::string limit = frames ? " -frames:v " + std::to_string(frames) : "";
    // The preload is set through env for this one command, so the benchmark process itself and its
    // other children do not get the capture library.
    const std::string cmd = "env -u QOV_VA_CAPTURE LD_PRELOAD='" QOV_VA_CAPTURE_SO
                            "' ffmpeg -nostdin -hide_banner -benchmark -threads 1 -init_hw_device vaapi=va:/dev/null "
                            "-hwaccel vaapi -hwaccel_device va -hwaccel_output_format vaapi " +
                            (decoder.empty() ? "" : "-c:v " + decoder + " ") + "-i '" + path + "'" + limit +
                            " -f null - > '" + log + "' 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return -1;
    double seconds = -1;
    if (FILE* f = fopen(log.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, f)) {
            double user = 0, sys = 0;
            // A line with "utime=1.250s stime=0.250s" gives 1.5. Both numbers must be read for the
            // line to count; with no such line the result stays -1.
            if (const char* u = strstr(line, "utime="); u && sscanf(u, "utime=%lfs stime=%lfs", &user, &sys) == 2)
                seconds = user + sys;
        }
        fclose(f);
    }
    return seconds;
}

void run(benchmark::State& state, const char* name, const char* encode, int frames, const char* decoder)
{
    const std::string path = clip(name, encode, frames);
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const mediatest::VideoPackets stream = mediatest::readVideoPackets(path);
    if (!stream.info || stream.packets.empty()) {
        state.SkipWithError("the clip did not open");
        return;
    }
    const svg::VideoStreamInfo& info = *stream.info;
    std::vector<double> ours, peer, peerHalf;
    size_t submitted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Driver, factory and surface are new in each pass and made with the timer paused, so
        // their set-up is in no figure. The driver is declared first and so outlives the other
        // two, also on the early return.
        svg::testing::FakeVA va;
        svg::VAFactory factory;
        factory.setRenderNode("/dev/null");
        factory.init(nullptr);
        std::unique_ptr<svg::VideoSurface> surface(factory.create(info.codec, info, 25, 1, info.extraData.data(),
                                                                  unsigned(info.extraData.size()), 2, false));
        if (!dynamic_cast<svg::HWAcceleratedVideoSurface*>(surface.get())) {
            state.SkipWithError("the factory made no hardware surface");
            return;
        }
        state.ResumeTiming();
        const double start = cpuSeconds();
        uint64_t tag = 0;
        for (const auto& packet : stream.packets) {
            surface->setData(packet.get(), 0, ++tag);
            surface->swapBuffers();
        }
        // The flushes are part of the measured work, since pictures held back for reordering come
        // out only after the last packet. Their number is fixed and their results are not looked
        // at.
        svg::FlushPacket flush(0);
        for (int i = 0; i < 32; ++i)
            surface->setData(&flush, 0, ++tag);
        // The sample is taken before anything below runs, so neither the counting nor the teardown
        // adds to it.
        ours.push_back(cpuSeconds() - start);
        state.PauseTiming();
        {
            // The list of renders is read under the driver's own lock. A render counts when it was
            // ended and carried picture parameters; the value is overwritten in each pass, so the
            // counter shows the last one, to be held against "pictures".
            std::lock_guard<std::mutex> g(va.lock);
            submitted = size_t(std::count_if(va.renders.begin(), va.renders.end(), [](const auto& r) {
                return r.ended && !r.ofType(VAPictureParameterBufferType).empty();
            }));
        }
        // The surface goes before the factory that made it is shut down.
        surface.reset();
        factory.uninit();
        peer.push_back(ffmpegSeconds(path, decoder));
        peerHalf.push_back(ffmpegSeconds(path, decoder, int(stream.packets.size() / 2)));
        state.ResumeTiming();
    }
    const double pictures = double(stream.packets.size());
    // Seconds for the whole clip become milliseconds per picture: a median of 0.5 s over 250
    // pictures is 2 ms.
    const double ourMs = median(ours) * 1e3 / pictures, peerMs = median(peer) * 1e3 / pictures;
    // Catches the -1 that ffmpegSeconds returns on failure.
    if (median(peer) <= 0)
        state.SkipWithError("ffmpeg did not decode on libva-capture.so");
    state.counters["ours_ms_per_picture"] = ourMs;
    state.counters["ffmpeg_ms_per_picture"] = peerMs;
    state.counters["x_ffmpeg"] = ourMs > 0 ? peerMs / ourMs : 0;
    // With 1.5 s for all 250 pictures and 0.9 s for the first 125, the second half costs 0.6 s, or
    // 4.8 ms per picture. The half is rounded down as in the run above, so 5 packets would leave 3
    // in the divisor.
    const double marginalMs = (median(peer) - median(peerHalf)) * 1e3 / (pictures - double(stream.packets.size() / 2));
    state.counters["x_ffmpeg_marginal"] = ourMs > 0 ? marginalMs / ourMs : 0;
    state.counters["pictures"] = pictures;
    state.counters["submitted"] = double(submitted);
}

void BM_VADecodeH264(benchmark::State& state)
{
    // The half run stops at 125 pictures, a multiple of the key picture interval of 25, so both
    // halves hold a like mix of pictures.
    run(state, "va-h264-1080p.mp4", "-c:v libx264 -preset veryfast -bf 2 -g 25 -b:v 8M", 250, "");
}

void BM_VADecodeHEVC(benchmark::State& state)
{
    run(state, "va-hevc-1080p.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=2:keyint=25",
        250, "");
}

void BM_VADecodeAV1(benchmark::State& state)
{
    // The decoder is named because ffmpeg may otherwise choose a software AV1 decoder such as
    // libdav1d, which does not use VA-API; its own "av1" decoder does.
    run(state, "va-av1-1080p.mkv", "-c:v libaom-av1 -cpu-used 8 -row-mt 1 -tiles 2x2 -g 12 -b:v 4M", 48, "av1");
}

// Wall time, because waiting for the GPU uses no CPU time and would be missed by cpuSeconds.
double wallSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_VAExportImport1080p(benchmark::State& state)
{
    const std::string path = clip("va-h264-1080p-short.mp4", "-c:v libx264 -preset veryfast -bf 0 -g 25", 4);
    // An empty path gives an empty result without stream info, so the one check below covers a
    // clip that was not made and one that did not open.
    const mediatest::VideoPackets stream = path.empty() ? mediatest::VideoPackets{} : mediatest::readVideoPackets(path);
    if (!stream.info) {
        state.SkipWithError("no clip");
        return;
    }
    eglbench::Rig rig(1);
    if (!rig.ok) {
        state.SkipWithError("the EGL device was not created");
        return;
    }
    svg::testing::FakeVA va;
    svg::VAFactory factory;
    factory.setRenderNode("/dev/null");
    // This factory gets a real GL device, where the decode benchmarks pass null, because the
    // pictures are exported to GL here.
    factory.init(rig.device.get());
    const svg::VideoStreamInfo& info = *stream.info;
    std::unique_ptr<svg::VideoSurface> surface(
        factory.create(info.codec, info, 25, 1, info.extraData.data(), unsigned(info.extraData.size()), 2, false));
    // The decoder is reached through the surface's backend and belongs to it, so this pointer must
    // not be used after surface.reset().
    auto* hw = dynamic_cast<svg::HWAcceleratedVideoSurface*>(surface.get());
    auto* decoder = hw ? dynamic_cast<svg::VADecoder*>(&hw->backend()) : nullptr;
    if (!decoder) {
        state.SkipWithError("the factory made no VA surface");
        return;
    }
    uint64_t tag = 0;
    for (const auto& packet : stream.packets) {
        surface->setData(packet.get(), 0, ++tag);
        surface->swapBuffers();
    }
    decoder->swapBuffers();
    const svg::GLFunctions& g = rig.device->gl();
    auto finish = reinterpret_cast<void (*)()>(rig.device->getProcAddress("glFinish"));
    // The peer's planes: the bytes of the same surface, read once.
    const auto& fake = va.surfaces.at(decoder->outputSurfaces()[decoder->readSlot()]);
    // Maps the memory behind the decoder's current output surface, so both sides work on the same
    // picture. The mapping has to stay until the last upload, and fake refers into the driver's
    // table, so it is unmapped before the surface is released.
    void* map = mmap(nullptr, fake.size, PROT_READ, MAP_SHARED, fake.fd, 0);
    if (map == MAP_FAILED || !finish) {
        state.SkipWithError("no mapping of the surface");
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(map);
    std::vector<double> ours, peer;
    for (auto _ : state) {
        double start = wallSeconds();
        svg::Surface::Ptr picture = decoder->getSurface(svg::BackendGL, 0);
        // GL may only queue work; waiting for it to finish before reading the clock puts its whole
        // cost into the sample. The upload below is timed the same way.
        finish();
        ours.push_back(wallSeconds() - start);
        if (!picture) {
            // Leaves the loop instead of returning, so that the unmapping and the teardown below
            // still run.
            state.SkipWithError("no picture exported");
            break;
        }
        rig.device->recycle(picture);
        picture.reset();
        state.PauseTiming();
        start = wallSeconds();
        GLuint textures[2];
        g.glGenTextures(2, textures);
        // The row length is in pixels while the pitch is in bytes. Luma has one byte per pixel and
        // takes the pitch as it is; chroma has two (GL_RG8), so its pitch is halved: 2048 bytes
        // are 1024 pixels.
        g.glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(fake.pitches[0]));
        g.glBindTexture(GL_TEXTURE_2D, textures[0]);
        g.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1920, 1080, 0, GL_RED, GL_UNSIGNED_BYTE, bytes + fake.offsets[0]);
        g.glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(fake.pitches[1] / 2));
        g.glBindTexture(GL_TEXTURE_2D, textures[1]);
        g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, 960, 540, 0, GL_RG, GL_UNSIGNED_BYTE, bytes + fake.offsets[1]);
        // Back to the default, as this state stays in the context and would skew later uploads,
        // those of the next pass included.
        g.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        finish();
        peer.push_back(wallSeconds() - start);
        g.glDeleteTextures(2, textures);
        state.ResumeTiming();
    }
    munmap(map, fake.size);
    surface.reset();
    factory.uninit();
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["glTexImage2D_ms"] = median(peer) * 1e3;
    state.counters["x_glTexImage2D"] = median(ours) > 0 ? median(peer) / median(ours) : 0;
}

// The iteration count is also the number of samples behind each median, and is kept small below
// because each decode pass runs ffmpeg twice.
BENCHMARK(BM_VAExportImport1080p)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_VADecodeH264)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VADecodeHEVC)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VADecodeAV1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

// A 12 MP JPEG (4000 × 3000) of a downloaded photograph, two ways:
// - through CairoImageConverter at the player's limits (4096, 8,847,360) beside vipsthumbnail
//   asked for the same output size and quality, the tool one would otherwise run on each
//   download ("x_vipsthumbnail": how many times faster, above 1 is faster; it includes the
//   tool's process start, as its use would);
// - decoded into a raster surface by the still-image decoder beside libjpeg-turbo's
//   tjDecompress2 into a BGRA buffer ("x_tjDecompress2").
#include "device/resac/ContentType.h"
#include "device/svglib/paint/CairoImageConverter.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/APRPool.h"
#include "utils/URI.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

// A scratch folder removed when the run ends.
struct Scratch {
    Scratch()
    {
        std::string p = (std::filesystem::temp_directory_path() / "qov-bench-image-XXXXXX").string();
        if (mkdtemp(p.data()))
            path = p;
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& scratch()
{
    static const Scratch dir;
    return dir.path;
}

// The photograph: smooth gradients with detail, made once per run.
const std::string& photo()
{
    static const std::string path = [] {
        if (scratch().empty())
            return std::string();
        const std::string p = scratch() + "/photo.jpg";
        const std::string cmd =
            "python3 -c \"import sys; w,h=4000,3000; rows=[bytes(v for x in range(w) for v in "
            "((x*255//w) ^ (y & 31), (y*255//h + x) & 255, (x ^ y) & 255)) for y in range(0, h, 8)]; "
            "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % (w,h) + b''.join(rows[y // 8] for y in range(h)))\" | "
            "cjpeg -quality 90 -outfile '" + p + "'";
        if (std::system(cmd.c_str()) != 0)
            return std::string();
        return p;
    }();
    return path;
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double g_vipsNs = 0, g_tjNs = 0;

void VipsThumbnail(benchmark::State& state)
{
    if (photo().empty()) {
        state.SkipWithError("no photograph");
        return;
    }
    // The converter's output for these limits: 3434 × 2575 at quality 88.
    const std::string cmd = "vipsthumbnail '" + photo() + "' -s 3434x2575 -o '" + scratch() +
                            "/vips.jpg[Q=88,strip]' >/dev/null 2>&1";
    Timer t;
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("vipsthumbnail failed");
    g_vipsNs = t.ns() / double(state.iterations());
}

void CairoImageConverterJpeg(benchmark::State& state)
{
    if (photo().empty()) {
        state.SkipWithError("no photograph");
        return;
    }
    const std::vector<unsigned char> original = readFile(photo());
    const std::string work = scratch() + "/work.jpg";
    CairoImageConverter converter(4096, 8847360);
    APRPool pool;
    const URI uri = URI::fromString("http://cdn.example/photo.jpg");
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(work, std::ios::binary).write(reinterpret_cast<const char*>(original.data()),
                                                    static_cast<std::streamsize>(original.size()));
        ContentType type("image/jpeg");
        int64_t size = static_cast<int64_t>(original.size());
        state.ResumeTiming();
        Timer t;
        if (!converter.convert(type, size, work, uri, pool))
            state.SkipWithError("conversion failed");
        total += t.ns();
    }
    const double ns = total / double(state.iterations());
    if (g_vipsNs > 0)
        state.counters["x_vipsthumbnail"] = g_vipsNs / ns;
}

// A software device whose only use here is making rasters for the decoder.
class RasterDevice : public svg::PaintDevice {
public:
    RasterDevice() : PaintDevice(svg::BackendCairo, 1920, 1080, svg::sRGB, nullptr, nullptr) {}
    svg::PaintCtx* createPaintCtx(int, int, svg::SurfaceType, int, int) override { return nullptr; }
    svg::PaintCtx* createSimilar(int, int, svg::SurfaceType, int, int) override { return nullptr; }
};

void TjDecompress2(benchmark::State& state)
{
    const std::vector<unsigned char> jpeg = readFile(photo());
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> out(size_t(4000) * 3000 * 4);
    Timer t;
    for (auto _ : state)
        if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), 4000, 4000 * 4, 3000,
                          TJPF_BGRX, TJFLAG_ACCURATEDCT) != 0)
            state.SkipWithError("tjDecompress2 failed");
    g_tjNs = t.ns() / double(state.iterations());
    tjDestroy(tj);
}

void ImageDecoderJpeg(benchmark::State& state)
{
    const std::vector<unsigned char> jpeg = readFile(photo());
    RasterDevice device;
    std::unique_ptr<svg::VideoSurface> surface(device.createVideoSurface(QOV_CODEC_JPEG, 4000, 3000, false, false, "photo"));
    if (!surface) {
        state.SkipWithError("no surface");
        return;
    }
    // The first decode also faults in the raster's pages, which tjDecompress2's buffer has already.
    surface->setData(jpeg.data(), static_cast<unsigned>(jpeg.size()));
    Timer t;
    for (auto _ : state)
        if (!surface->setData(jpeg.data(), static_cast<unsigned>(jpeg.size())))
            state.SkipWithError("decode failed");
    const double ns = t.ns() / double(state.iterations());
    if (g_tjNs > 0)
        state.counters["x_tjDecompress2"] = g_tjNs / ns;
}

} // namespace

BENCHMARK(VipsThumbnail)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CairoImageConverterJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(TjDecompress2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ImageDecoderJpeg)->Unit(benchmark::kMillisecond)->MinTime(2);

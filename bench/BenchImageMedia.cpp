// Pictures and PDF pages as the image element shows them, beside the tools one would otherwise run:
// - a 60 MiB JPEG (7200 × 4500 of noise at quality 100) read through an accessor, decoded and
//   painted by the picture media into an 8K device's context, beside `djpeg` of the same file
//   ("MB_s" of encoded bytes, "x_djpeg": how many times faster, above 1 is faster; the tool's
//   figure includes its process start, as its use would; "peak_MiB": the process's peak resident
//   size after the run, and the tool's own). Shown at 1728 × 1080 the picture is decoded at a
//   quarter, as it is drawn; the decode row decodes it whole, the thumbnail row at an eighth as
//   a 240 × 150 thumbnail ("x_whole": how many times faster than the whole decode);
// - a PDF page (a US-letter page of 3,000 filled and stroked shapes with text) loaded and rendered
//   1920 pixels wide, beside `pdftoppm -scale-to 1920` of the same page ("x_pdftoppm").
#include "device/resac/ResAc.h"
#include "device/svglib/graphics/BitmapMedia.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/URI.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

struct Scratch {
    Scratch()
    {
        std::string p = (std::filesystem::temp_directory_path() / "qov-bench-media-XXXXXX").string();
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

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string& bigJpeg()
{
    static const std::string path = [] {
        const std::string p = scratch() + "/big.jpg";
        const std::string cmd = "{ printf 'P6 7200 4500 255\\n'; head -c 97200000 /dev/urandom; } | cjpeg -quality 100 "
                                "-outfile '" + p + "'";
        return !scratch().empty() && std::system(cmd.c_str()) == 0 ? p : std::string();
    }();
    return path;
}

const std::string& busyPdf()
{
    static const std::string path = [] {
        const std::string svg = scratch() + "/page.svg", pdf = scratch() + "/page.pdf";
        const std::string cmd =
            "/usr/bin/python3 -c \"import random; r=random.Random(7); print('<svg xmlns=\\\"http://www.w3.org/2000/svg\\\" "
            "width=\\\"816\\\" height=\\\"1056\\\">'); "
            "[print('<path d=\\\"M%d %d q%d %d %d %d t%d %d z\\\" fill=\\\"#%06x\\\" fill-opacity=\\\"0.6\\\" stroke=\\\"#%06x\\\"/>' "
            "% (r.randrange(816), r.randrange(1056), r.randrange(-60,60), r.randrange(-60,60), r.randrange(-60,60), "
            "r.randrange(-60,60), r.randrange(-60,60), r.randrange(-60,60), r.randrange(1<<24), r.randrange(1<<24))) "
            "for i in range(3000)]; "
            "[print('<text x=\\\"40\\\" y=\\\"%d\\\" font-size=\\\"14\\\">Line %d of the signage notice board</text>' % (40+i*20, i)) "
            "for i in range(50)]; print('</svg>')\" > '" + svg + "' && rsvg-convert -f pdf -o '" + pdf + "' '" + svg + "'";
        return !scratch().empty() && std::system(cmd.c_str()) == 0 ? pdf : std::string();
    }();
    return path;
}

class BytesAccessor : public ResAc {
public:
    BytesAccessor(const std::vector<unsigned char>* bytes, const char* uri)
        : ResAc(nullptr, TYPE_FILE, URI::fromString(uri), URI(), 0), m_pBytes(bytes)
    {
        m_iLength = static_cast<int64_t>(bytes->size());
        m_bLengthKnown = true;
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        const size_t at = static_cast<size_t>(m_iPos);
        const size_t n = at >= m_pBytes->size() ? 0 : std::min(count, m_pBytes->size() - at);
        std::memcpy(buffer, m_pBytes->data() + at, n);
        m_iPos += static_cast<int64_t>(n);
        return n;
    }
    void close() override { m_iPos = 0; }
    int64_t seek(int64_t offset, Seek) override { return m_iPos = offset; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t count) override { return count; }
    bool eof() const override { return static_cast<size_t>(m_iPos) >= m_pBytes->size(); }

private:
    const std::vector<unsigned char>* m_pBytes;
};

double peakMiB(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_maxrss) / 1024.0;
}

double g_djpegNs = 0, g_djpegPeak = 0, g_pdftoppmNs = 0;

void Djpeg(benchmark::State& state)
{
    if (bigJpeg().empty()) {
        state.SkipWithError("no picture");
        return;
    }
    const std::string cmd = "djpeg -outfile /dev/null '" + bigJpeg() + "'";
    Timer t;
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("djpeg failed");
    g_djpegNs = t.ns() / double(state.iterations());
    g_djpegPeak = peakMiB(RUSAGE_CHILDREN);
    const double bytes = double(std::filesystem::file_size(bigJpeg()));
    state.counters["MB_s"] = bytes / 1e6 / (g_djpegNs / 1e9);
    state.counters["peak_MiB"] = g_djpegPeak;
}

// The big picture drawn into a context of ctxW x ctxH at drawW x drawH, decoded anew each time;
// `report` gets the time per pass and the media while they are alive.
void drawBigJpeg(benchmark::State& state, int ctxW, int ctxH, float drawW, float drawH,
                 const std::function<void(double ns, const svg::ImageMedia& media)>& report)
{
    if (bigJpeg().empty()) {
        state.SkipWithError("no picture");
        return;
    }
    const std::vector<unsigned char> bytes = readFile(bigJpeg());
    svg::CairoRasterDevice device(svg::sRGB, 7680, 4320, nullptr);
    std::unique_ptr<svg::PaintCtx> ctx(device.createPaintCtx(ctxW, ctxH, svg::SurfaceARGB, 0, 0));
    svg::ImageMedia media(nullptr, std::make_shared<BytesAccessor>(&bytes, "/srv/big.jpg"), "image/jpeg");
    media.setViewportAndFill(0, 0, drawW, drawH, "xMidYMid meet", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0,
                             svg::FitNone);
    svg::vector<svg::Region> regions;
    const svg::ClockValue t0;
    Timer t;
    for (auto _ : state) {
        media.clearAllCache(ctx.get());
        media.renderAt(t0, ctx.get(), svg::Matrix(), svg::Matrix(), 1, regions, nullptr, 1, svg::SoundAlignNone);
        if (!media.getSurface())
            state.SkipWithError("decode failed");
    }
    const double ns = t.ns() / double(state.iterations());
    state.counters["MB_s"] = double(bytes.size()) / 1e6 / (ns / 1e9);
    report(ns, media);
}

void ImageMediaJpeg(benchmark::State& state)
{
    drawBigJpeg(state, 1920, 1080, 1920, 1080, [&](double ns, const svg::ImageMedia&) {
        state.counters["peak_MiB"] = peakMiB(RUSAGE_SELF);
        if (g_djpegNs > 0)
            state.counters["x_djpeg"] = g_djpegNs / ns;
    });
}

// The same picture decoded whole only (no paint): drawn at its size, nothing is left out.
double g_wholeNs = 0;

void ImageMediaJpegDecode(benchmark::State& state)
{
    if (bigJpeg().empty()) {
        state.SkipWithError("no picture");
        return;
    }
    const std::vector<unsigned char> bytes = readFile(bigJpeg());
    svg::CairoRasterDevice device(svg::sRGB, 7680, 4320, nullptr);
    std::unique_ptr<svg::PaintCtx> ctx(device.createPaintCtx(16, 16, svg::SurfaceARGB, 0, 0));
    svg::ImageMedia media(nullptr, std::make_shared<BytesAccessor>(&bytes, "/srv/big.jpg"), "image/jpeg");
    media.setViewportAndFill(0, 0, 7200, 4500, "none", svg::PaintSpec::none, 1, svg::AlignNone, 0, 0, svg::FitNone);
    float x0, y0, x1, y1;
    bool opaque;
    Timer t;
    for (auto _ : state) {
        media.clearAllCache(ctx.get());
        // A box query with a context prepares the picture without painting it.
        media.getMediaBoundingBox(svg::Matrix(), x0, y0, x1, y1, opaque, ctx.get(), nullptr);
        if (!media.getSurface() || media.isReduced())
            state.SkipWithError("decode failed");
    }
    const double ns = t.ns() / double(state.iterations());
    g_wholeNs = ns;
    state.counters["MB_s"] = double(bytes.size()) / 1e6 / (ns / 1e9);
    if (g_djpegNs > 0)
        state.counters["x_djpeg"] = g_djpegNs / ns;
}

// The same picture as a 240 × 150 thumbnail: decoded at an eighth (900 × 563, 2 MiB in place of
// 124 MiB) and painted.
void ImageMediaJpegThumbnail(benchmark::State& state)
{
    drawBigJpeg(state, 256, 256, 240, 150, [&](double ns, const svg::ImageMedia& media) {
        state.counters["decoded_MiB"] = double(media.getDecodedWidth()) * media.getDecodedHeight() * 4 / 1048576.0;
        if (g_wholeNs > 0)
            state.counters["x_whole"] = g_wholeNs / ns;
    });
}

void Pdftoppm(benchmark::State& state)
{
    if (busyPdf().empty()) {
        state.SkipWithError("no PDF");
        return;
    }
    const std::string cmd = "pdftoppm -scale-to 1920 -singlefile '" + busyPdf() + "' '" + scratch() + "/ppm'";
    Timer t;
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("pdftoppm failed");
    g_pdftoppmNs = t.ns() / double(state.iterations());
}

void PDFPage1920(benchmark::State& state)
{
    if (busyPdf().empty()) {
        state.SkipWithError("no PDF");
        return;
    }
    const std::vector<unsigned char> bytes = readFile(busyPdf());
    svg::CairoRasterDevice device(svg::sRGB, 1920, 1080, nullptr);
    Timer t;
    for (auto _ : state) {
        auto reader = device.createPDFReader(std::make_shared<BytesAccessor>(&bytes, "/srv/page.pdf"));
        auto page = reader->makePage(0);
        const float scale = 1920.0f / std::max(page->m_fWidth, page->m_fHeight);
        auto scaled = reader->makeScaledPage(page, scale, scale);
        scaled->render(&device);
        if (!scaled->getRasterOut())
            state.SkipWithError("render failed");
    }
    const double ns = t.ns() / double(state.iterations());
    if (g_pdftoppmNs > 0)
        state.counters["x_pdftoppm"] = g_pdftoppmNs / ns;
}

// The same page again from a document already open: what each further page of a shown PDF
// costs (a round trip to the document's PDF process and one copy of the pixels), without the
// process start and the document read that the figure above pays once per document.
void PDFPage1920Open(benchmark::State& state)
{
    if (busyPdf().empty()) {
        state.SkipWithError("no PDF");
        return;
    }
    const std::vector<unsigned char> bytes = readFile(busyPdf());
    svg::CairoRasterDevice device(svg::sRGB, 1920, 1080, nullptr);
    auto reader = device.createPDFReader(std::make_shared<BytesAccessor>(&bytes, "/srv/page.pdf"));
    auto page = reader->makePage(0);
    const float scale = 1920.0f / std::max(page->m_fWidth, page->m_fHeight);
    Timer t;
    for (auto _ : state) {
        auto scaled = reader->makeScaledPage(page, scale, scale);
        scaled->render(&device);
        if (!scaled->getRasterOut())
            state.SkipWithError("render failed");
    }
    const double ns = t.ns() / double(state.iterations());
    if (g_pdftoppmNs > 0)
        state.counters["x_pdftoppm"] = g_pdftoppmNs / ns;
}

} // namespace

BENCHMARK(Djpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ImageMediaJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ImageMediaJpegDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ImageMediaJpegThumbnail)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Pdftoppm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PDFPage1920)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PDFPage1920Open)->Unit(benchmark::kMillisecond)->Iterations(5);

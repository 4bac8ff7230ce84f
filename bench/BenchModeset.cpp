// The mode-setting library's hot spots beside what a user would otherwise pick: gamma tables of
// 1024, 4096 and 262,144 entries (the sRGB curve beside lcms2's cmsEvalToneCurveFloat over the same
// entries), a two-output atomic configuration on the stand-in card (beside a one-output one), and a
// 1920x1080 PNG and JPEG boot image loaded and copied into a framebuffer beside libpng's simplified
// reader (png_image_finish_read) and libturbojpeg's tjDecompress2 decoding the same files.
// Counters "x_<peer>": how many times faster than the peer (above 1 is faster); "x_one_output": how
// many one-output configurations take the time of one two-output configuration.
#include "modeset/DrmDevice.h"
#include "modeset/DrmDumbFB.h"
#include "modeset/ImageLoader.h"
#include "modeset/internal/ColorMath.h"
#include "modeset/testing/FakeCard.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drops each message it is handed, so no log output is written inside the timed loops.
class QuietLogger : public flog::Logger {
public:
    void logMessageAtLevel(flog::LogLevel, const std::string&) override {}
};

// Divides the wall time since start by the iteration count, so it belongs directly after the loop:
// anything run between the two is counted as well. 3 ms over 1,000 iterations gives 3,000 ns.
double nsPer(std::chrono::steady_clock::time_point start, benchmark::State& state)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           double(state.iterations());
}

// Nanoseconds per table, keyed by entry count. Lcms2SrgbTable fills it and GammaTable reads it, so
// the lcms2 runs have to come first.
std::map<long, double> g_lcmsNs;

void Lcms2SrgbTable(benchmark::State& state)
{
    const unsigned size = unsigned(state.range(0));
    // The sRGB decoding curve (IEC 61966-2-1) reversed: the encoding the table holds.
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    // Parametric type 4 is (a·x + b)^g from d upwards and c·x below it, with p in the order g, a,
    // b, c, d. At x = 1 the base is 1/1.055 + 0.055/1.055 = 1, so white stays at 1.
    cmsToneCurve* decode = cmsBuildParametricToneCurve(nullptr, 4, p);
    // The reversed curve is a separate object, which is why two curves are freed at the end.
    cmsToneCurve* encode = cmsReverseToneCurve(decode);
    std::vector<drm_color_lut> lut(size);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (unsigned i = 0; i < size; ++i) {
            // Dividing by size - 1 makes the last entry land exactly on 1: with 1,024 entries, i =
            // 1023 gives 1.0. It also means size must be at least 2.
            const float v = cmsEvalToneCurveFloat(encode, float(i) / float(size - 1));
            // The clamp comes before the scaling because a result slightly above 1 would otherwise
            // wrap around in 16 bits. 0.5 becomes 32768 and 1.0 becomes 65535.
            lut[i].red = lut[i].green = lut[i].blue = uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535));
        }
        benchmark::DoNotOptimize(lut.data());
    }
    // The time is taken before the curves are freed, so their release is not counted.
    g_lcmsNs[state.range(0)] = nsPer(start, state);
    cmsFreeToneCurve(encode);
    cmsFreeToneCurve(decode);
}
// The sizes match the sRGB rows of GammaTable, since the peer's time is looked up by size.
BENCHMARK(Lcms2SrgbTable)->Arg(1024)->Arg(4096)->Arg(262144);

void GammaTable(benchmark::State& state)
{
    const unsigned size = unsigned(state.range(0));
    // Benchmark arguments are plain integers, so the curve travels as the enum's number and is
    // cast back here.
    const auto function = modeset::TransferFunction(state.range(1));
    std::vector<drm_color_lut> lut(size);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        modeset::color::fillGammaLut(lut.data(), size, function, 203, 1000);
        benchmark::DoNotOptimize(lut.data());
    }
    const double ns = nsPer(start, state);
    state.counters["ns_per_entry"] = ns / size;
    // The lcms2 times are for the sRGB curve alone, so PQ and HLG rows get no ratio. The count
    // check leaves the counter out when a filter skipped the peer. 3 ms for lcms2 against 1 ms
    // here reports 3.
    if (function == modeset::TransferFunction::sRGB && g_lcmsNs.count(state.range(0)))
        state.counters["x_lcms2"] = g_lcmsNs[state.range(0)] / ns;
}
BENCHMARK(GammaTable)
    ->Args({1024, int(modeset::TransferFunction::sRGB)})
    ->Args({4096, int(modeset::TransferFunction::sRGB)})
    ->Args({262144, int(modeset::TransferFunction::sRGB)})
    ->Args({1024, int(modeset::TransferFunction::PQ)})
    ->Args({4096, int(modeset::TransferFunction::HLG)});

// A scratch folder for the card file and the boot images, removed at exit.
const std::string& scratch()
{
    // The initializer runs on the first call only; the card file and the images of all the
    // benchmarks then share one folder.
    static std::string dir = [] {
        // mkdtemp overwrites the six X in place, so it needs this writable string and not a
        // literal.
        std::string tmpl = qovbench::tempPath("qov-bench-modeset-XXXXXX");
        if (!mkdtemp(tmpl.data()))
            return qovbench::tempPath("");
        // The handler keeps its own copy: this string is gone before the exit handlers run.
        qovbench::removeAtExit(tmpl);
        return tmpl;
    }();
    return dir;
}

// Nanoseconds per one-output configuration; 0 until that run has finished.
double g_oneOutputNs = 0;

void AtomicConfiguration(benchmark::State& state)
{
    const int outputs = int(state.range(0));
    QuietLogger log;
    // The card directory is a process-wide setting, so it is pointed at the scratch folder before
    // the device is made and put back at the end.
    modeset::DrmDevice::setCardDirectory(scratch());
    modeset::testing::FakeCard card(scratch());
    std::ifstream in(std::string(QOV_SOURCE_DIR) + "/modeset/tests/data/edid/hdr-pq-bt2020-deep-colour-hdmi.edid",
                     std::ios::binary);
    std::vector<uint8_t> edid((std::istreambuf_iterator<char>(in)), {});
    modeset::RequestModes modes;
    for (int i = 0; i < outputs; ++i) {
        // Connectors count from 1 while CRTCs and planes count from 0. Two outputs are requested
        // as card0-HDMI-A-1 and card0-HDMI-A-2.
        modeset::testing::FakeCard::ConnectorSpec s;
        s.index = unsigned(i + 1);
        s.edid = edid;
        card.addConnector(s);
        card.addCrtc();
        modes.outputs.push_back("card0-HDMI-A-" + std::to_string(i + 1));
    }
    // The mask has one bit per CRTC, so each primary plane serves just one: plane 0 gets binary
    // 01, plane 1 gets binary 10.
    for (int i = 0; i < outputs; ++i)
        card.addPlane(DRM_PLANE_TYPE_PRIMARY, 1u << i);
    auto device = std::make_shared<modeset::DrmDevice>(0, &log);
    device->open(std::chrono::seconds(0), false);
    auto image = device->makeEmptyImage(1920, 1080);
    // A borrowed pointer: image keeps ownership and has to stay alive until the last configuration
    // is done.
    modes.activeImage = static_cast<modeset::DrmDumbFB*>(image.get());
    modeset::OutputModeRequest q;
    q.modeline = "1080p60 = 1920 1080 60 148 88 36 4 44 5 ++ p 16:9";
    q.colorManaged = true;
    modes.modes.push_back(std::move(q));
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        device->setOutputModesAtomic(modes, false, nullptr);
        // The card's list of commits is emptied on each pass so that it does not grow with the
        // iteration count.
        card.commits.clear();
    }
    const double ns = nsPer(start, state);
    state.counters["us_per_call"] = ns / 1000;
    // The one-output run stores its time and the other divides by it, so Arg(1) must be registered
    // before Arg(2). 20 µs for one output and 30 µs for two report 1.5.
    if (outputs == 1)
        g_oneOutputNs = ns;
    else if (g_oneOutputNs > 0)
        state.counters["x_one_output"] = ns / g_oneOutputNs;
    // The image goes back to the device while the device still exists; only then is the device
    // released and the default directory restored.
    device->unloadImage(std::move(image));
    device.reset();
    modeset::DrmDevice::setCardDirectory("/dev/dri");
}
BENCHMARK(AtomicConfiguration)->Arg(1)->Arg(2);

const std::string& imageFile(const char* ext)
{
    static std::map<std::string, std::string> files;
    // The reference points into the map, whose elements do not move, so returning it stays valid
    // when the other format is added later.
    auto& f = files[ext];
    if (f.empty()) {
        f = scratch() + "/boot." + ext;
        // The fixed seed keeps the fractal the same from run to run. PNG24: is a prefix of the
        // output name that forces 8-bit RGB without a palette.
        const std::string cmd = std::string("/usr/bin/convert -size 1920x1080 -seed 1 plasma:fractal ") +
                                (std::string(ext) == "jpg" ? "-quality 90 " : "PNG24:") + f;
        // A failed conversion is remembered as a path that does not exist: convert is not run
        // again, and the readers fail to open the file and skip.
        if (system(cmd.c_str()) != 0)
            f = "/nonexistent";
    }
    return f;
}

// Nanoseconds per decoded image, keyed by "png" or "jpg", the same strings BootImageLoadAndCopy
// gets as ext.
std::map<std::string, double> g_peerNs;

void LibpngSimplifiedRead(benchmark::State& state)
{
    const std::string& path = imageFile("png");
    std::vector<uint8_t> rgb;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The simplified reader wants a zeroed struct with its version set, and one struct serves
        // one read, so it is made anew on each pass.
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) {
            state.SkipWithError("cannot read the PNG");
            return;
        }
        // The format is chosen between the two read calls because PNG_IMAGE_SIZE depends on it:
        // 1920 × 1080 × 3 = 6,220,800 bytes for RGB.
        image.format = PNG_FORMAT_RGB;
        rgb.resize(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
        benchmark::DoNotOptimize(rgb.data());
    }
    g_peerNs["png"] = nsPer(start, state);
}
BENCHMARK(LibpngSimplifiedRead)->Unit(benchmark::kMillisecond);

void TurbojpegDecompress(benchmark::State& state)
{
    std::ifstream in(imageFile("jpg"), std::ios::binary);
    // This first read only tells whether there is an image at all; the loop reads its own copy.
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
    if (file.empty()) {
        state.SkipWithError("cannot read the JPEG");
        return;
    }
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> rgb;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The file is read each time, as the loader reads it.
        std::ifstream again(imageFile("jpg"), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(again)), {});
        int w = 0, h = 0, sub = 0, cs = 0;
        // The header gives the dimensions that size the output buffer, so it has to be read before
        // the decode.
        tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &cs);
        rgb.resize(size_t(w) * h * 3);
        tjDecompress2(tj, bytes.data(), bytes.size(), rgb.data(), w, 0, h, TJPF_RGB, 0);
        benchmark::DoNotOptimize(rgb.data());
    }
    g_peerNs["jpg"] = nsPer(start, state);
    tjDestroy(tj);
}
BENCHMARK(TurbojpegDecompress)->Unit(benchmark::kMillisecond);

void BootImageLoadAndCopy(benchmark::State& state, const char* ext)
{
    QuietLogger log;
    modeset::DrmDevice::setCardDirectory(scratch());
    modeset::testing::FakeCard card(scratch());
    card.addConnector({});
    auto device = std::make_shared<modeset::DrmDevice>(0, &log);
    device->open(std::chrono::seconds(0), false);
    // One framebuffer is made before the clock starts and receives the image on each pass, so its
    // allocation is not counted.
    auto fb = device->createFB(1920, 1080);
    const std::string& path = imageFile(ext);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new loader on each pass makes every load start from the file, and its construction and
        // destruction are part of the time.
        modeset::ImageLoader image(path, &log);
        try {
            image.load();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        fb->copy(image);
        benchmark::DoNotOptimize(fb->mapping);
    }
    const double ns = nsPer(start, state);
    if (g_peerNs.count(ext))
        state.counters[std::string(ext) == "png" ? "x_libpng" : "x_turbojpeg"] = g_peerNs[ext] / ns;
    // The framebuffer is removed by its id while fb still holds it, and both go before the device
    // does.
    device->removeFB(fb->id);
    fb.reset();
    device.reset();
    modeset::DrmDevice::setCardDirectory("/dev/dri");
}
BENCHMARK_CAPTURE(BootImageLoadAndCopy, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootImageLoadAndCopy, jpg, "jpg")->Unit(benchmark::kMillisecond);

} // namespace

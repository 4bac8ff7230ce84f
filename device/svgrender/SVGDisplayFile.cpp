/*
 * Turns each painted raster frame into an image file, or a comparison with one, before the buffer
 * is used again. startDisplay makes a raster device and one buffer on it; swapBuffer then brings
 * the painted frame to four bytes per pixel, writes or compares it, advances the running number
 * and gives the capture sink a copy of its own. In comparison mode the outcome gathers in results
 * and checkPassed, which setBase resets before a run. The buffer depends on the device, so
 * wherever both are dropped the buffer goes first.
 */
#include "device/svgrender/SVGDisplayFile.h"

#include "device/svglib/dom/RawFrame.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/DisplayClock.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/internal/PNGCompare.h"
#include "utils/StringUtils.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <apr_pools.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>

namespace {

const qovlog::LoggerPtr& fileLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::File));
    return s_log;
}

// The size of the raster devices of the software outputs.
constexpr int kDeviceSize = 8192;

// A pool for one file's opening and writing, gone with it, so that the output's own pool does
// not grow by a file handle every frame.
class FramePool {
public:
    // When the pool cannot be created, get() stays null; the users test it before they open or
    // stat a file.
    explicit FramePool(apr_pool_t* parent) { apr_pool_create(&m_pPool, parent); }
    ~FramePool()
    {
        if (m_pPool)
            apr_pool_destroy(m_pPool);
    }
    // A copy would destroy the same pool twice.
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    apr_pool_t* get() const { return m_pPool; }

private:
    apr_pool_t* m_pPool = nullptr;
};

void onPNGError(png_structp png, png_const_charp)
{
    // libpng does not allow an error handler to return, so this jumps back to the setjmp in
    // encodePNG.
    png_longjmp(png, 1);
}

void onPNGWarning(png_structp, png_const_charp) {}

// The libpng part of a PNG write; false on a libpng error. The rows live in the caller's frame.
bool encodePNG(png_structp png, png_infop info, FILE* file, uint32_t w, uint32_t h, png_bytepp rows)
{
    // setjmp gives 0 at first and 1 after onPNGError. The jump skips destructors, so no object
    // with one may live in this function; the caller owns the rows, the structs and the file and
    // frees them on both paths.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_bgr(png); // the buffer is B, G, R, A
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The file output stands in for a screen in real-time runs, so a frame is written fast: at
    // libpng's defaults a 640 x 360 frame took 13 ms (62 ms of noise), at level 1 with no row
    // filter 3.3 ms (17 ms), 11-26 % larger.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

} // namespace

SVGDisplayFile::SVGDisplayFile(FileType type, const std::string& prefix)
    : SVGDisplay(0), SwapChainExternal(1, nullptr), APRPool("SVGDisplayFile"), base(prefix), fileType(type)
{
    (void)apr_dir_make_recursive(base.c_str(), APR_OS_DEFAULT, pool());
}

SVGDisplayFile::~SVGDisplayFile()
{
    setBuffer(nullptr); // painted on the raster device
    rasterDevice.reset();
}

bool SVGDisplayFile::startDisplay()
{
    // On a restart the old buffer must go before the assignment below destroys the device it was
    // painted on.
    setBuffer(nullptr);
    // The configured mode: the half-float modes draw frames of half floats, written as sRGB.
    rasterDevice = std::make_unique<svg::CairoRasterDevice>(renderingMode, kDeviceSize, kDeviceSize,
                                                            displayInfo ? displayInfo : svg::DisplayInfo::makeSDR());
    const uint32_t w = static_cast<uint32_t>(std::max(0, region.width()));
    const uint32_t h = static_cast<uint32_t>(std::max(0, region.height()));
    setBuffer(new FrameBufferRaw(rasterDevice.get(), w, h, nullptr));
    return true;
}

void SVGDisplayFile::releaseDisplay()
{
    setBuffer(nullptr);
    rasterDevice.reset();
}

void SVGDisplayFile::setBase(const std::string& prefix)
{
    // The prefix is put before the file names as it stands, so a folder needs its trailing slash.
    // Unlike the constructor, this makes no folder. checkPassed starts out false, so a comparison
    // run can pass only after a call of setBase.
    base = prefix;
    frameNumber = 0;
    results.clear();
    checkPassed = true;
}

const std::vector<int32_t>& SVGDisplayFile::getResults(bool& passed) const
{
    passed = checkPassed;
    return results;
}

std::string SVGDisplayFile::fileName(const FrameBuffer2& frame, const char* extension) const
{
    // Nanoseconds are cut to whole milliseconds. With base "out/", frame 3 at 40000000 ns becomes
    // "out/00000003-00000040.png", and "out/00000040.png" in comparison mode, where two frames
    // within the same millisecond therefore share a name.
    const long ms = static_cast<long>(frame.documentTime / 1000000);
    if (fileType == PNGCheck)
        return base + strfmt("%.8ld.%s", ms, extension);
    return base + strfmt("%.8llu-%.8ld.%s", static_cast<unsigned long long>(frameNumber), ms, extension);
}

void SVGDisplayFile::writtenSize(const FrameBufferRaw& frame, uint32_t& w, uint32_t& h) const
{
    // The region may have changed since startDisplay made the buffer, so the smaller of both sizes
    // keeps the writers inside the pixels. Negative region sizes count as 0.
    w = std::min(static_cast<uint32_t>(std::max(0, region.width())), frame.width);
    h = std::min(static_cast<uint32_t>(std::max(0, region.height())), frame.height);
    if (!frame.pixels)
        w = h = 0;
}

bool SVGDisplayFile::swapBuffer(FrameBuffer2* frame)
{
    // A frame of another type or without pixels fails here and uses up no running number.
    const auto* raw = dynamic_cast<const FrameBufferRaw*>(frame);
    if (!raw || !raw->pixels)
        return false;
    // Half-float frames are written as the sRGB frames they show.
    std::unique_ptr<FrameBufferRaw> converted;
    // `converted` owns the sRGB copy and must live until the end of the function, since raw points
    // into it from here on.
    if (raw->bytesPerPixel != 4) {
        converted = raw->sRGBCopy();
        if (!converted) {
            QOVLOG_ERROR(fileLogger(), "cannot convert a %ux%u frame to sRGB", raw->width, raw->height);
            return false;
        }
        raw = converted.get();
    }
    bool ok = false;
    switch (fileType) {
    case PPM:
        ok = writeToPPM(*raw);
        break;
    case PNG:
        ok = writeToPNG(*raw, std::string());
        break;
    case PNGCheck:
        ok = writeToPNGCheck(*raw);
        break;
    }
    // The number advances and the sink gets its frame even when the file failed, so a failed write
    // leaves a gap in the numbering instead of shifting the later names.
    ++frameNumber;
    capture(*raw);
    return ok;
}

void SVGDisplayFile::capture(const FrameBufferRaw& frame)
{
    std::lock_guard<std::recursive_mutex> lock(displayMutex);
    if (!captureSink)
        return;
    // Copied even when the frame already has four bytes per pixel, because the sink may hold it
    // while the buffer is painted again.
    std::unique_ptr<FrameBufferRaw> copy = frame.sRGBCopy();
    if (!copy) {
        QOVLOG_ERROR(fileLogger(), "cannot copy a %ux%u frame for capture", frame.width, frame.height);
        return;
    }
    // Frames written as fast as they render have no time on a screen: they are shown when written,
    // for one frame period, so that a stream of them still has a time line.
    if (copy->presentTime <= 0)
        copy->presentTime = DisplayClock::system()->now();
    // The period in nanoseconds: a step of 1/25 s gives 1 * 1000000000 / 25 = 40000000. A
    // denominator of 0 gives 0 instead of a division by zero.
    if (copy->duration <= 0)
        copy->duration = frameDuration.den > 0 ? int64_t(frameDuration.num) * 1000000000 / frameDuration.den : 0;
    std::unique_ptr<svg::RawFrame> out = std::make_unique<HeadlessRawMemory>(std::move(copy), nullptr);
    captureSink->push(out);
}

bool SVGDisplayFile::writeToPPM(const FrameBufferRaw& frame)
{
    const std::string name = fileName(frame, "ppm");
    QOVLOG_TRACE(fileLogger(), "Write file '%s'", name.c_str());
    uint32_t w, h;
    writtenSize(frame, w, h);
    FramePool scratch(pool());
    apr_file_t* file = nullptr;
    // Truncated: a shorter frame written over an older file must not keep the old tail.
    if (!scratch.get() ||
        apr_file_open(&file, name.c_str(), APR_FOPEN_WRITE | APR_FOPEN_CREATE | APR_FOPEN_TRUNCATE,
                      APR_OS_DEFAULT, scratch.get()) != APR_SUCCESS) {
        QOVLOG_ERROR(fileLogger(), "Write file '%s' error", name.c_str());
        return false;
    }
    // A 640 x 360 frame takes 15 bytes of header and 360 rows of 1920 bytes, 691215 in all. An
    // empty frame leaves a file with the header alone.
    const std::string header = strfmt("P6\n%d %d\n255\n", static_cast<int>(w), static_cast<int>(h));
    bool ok = apr_file_write_full(file, header.data(), header.size(), nullptr) == APR_SUCCESS;
    std::unique_ptr<unsigned char[]> row(new unsigned char[size_t(w) * 3 + 1]);
    for (uint32_t y = 0; ok && y < h; ++y) {
        const unsigned char* src = frame.pixels.get() + size_t(y) * frame.stride;
        unsigned char* dst = row.get();
        // Source pixels are B, G, R, A and PPM wants R, G, B, so the outer colours change places
        // and alpha is dropped. Rows start at multiples of the stride, which may be wider than w *
        // 4.
        for (uint32_t x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        ok = apr_file_write_full(file, row.get(), size_t(w) * 3, nullptr) == APR_SUCCESS;
    }
    // The file is closed after a failed write too, and a failing close also fails the frame.
    if (apr_file_close(file) != APR_SUCCESS)
        ok = false;
    if (!ok)
        QOVLOG_ERROR(fileLogger(), "Write file '%s' error", name.c_str());
    return ok;
}

bool SVGDisplayFile::writeToPNG(const FrameBufferRaw& frame, const std::string& given)
{
    // writeToPNGCheck passes the name it has already looked up; swapBuffer passes an empty one to
    // get the frame's own name.
    const std::string name = given.empty() ? fileName(frame, "png") : given;
    uint32_t w, h;
    writtenSize(frame, w, h);
    std::unique_ptr<png_bytep[]> rows(new png_bytep[h + 1]);
    // The rows point straight into the frame's pixels, so the frame must stay unchanged until
    // encodePNG returns.
    for (uint32_t y = 0; y < h; ++y)
        rows[y] = frame.pixels.get() + size_t(y) * frame.stride;
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
        QOVLOG_ERROR(fileLogger(), "Error: Couldn't fopen %s.\n", name.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPNGError, onPNGWarning);
    if (!png) {
        QOVLOG_ERROR(fileLogger(), "Error: Couldn't create PNG write struct.");
        std::fclose(file);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        QOVLOG_ERROR(fileLogger(), "Error: Couldn't create PNG info struct.");
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        return false;
    }
    // libpng refuses a width or height of 0, so an empty frame ends here as an error, whereas
    // writeToPPM accepts it.
    bool ok = encodePNG(png, info, file, w, h, rows.get());
    png_destroy_write_struct(&png, &info);
    // fclose writes out what stdio still buffers, so a full disk may show only here.
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        QOVLOG_ERROR(fileLogger(), "Error: failed writing PNG\n");
    return ok;
}

bool SVGDisplayFile::writeToPNGCheck(const FrameBufferRaw& frame)
{
    const std::string name = fileName(frame, "png");
    uint32_t w, h;
    writtenSize(frame, w, h);
    bool present;
    {
        FramePool scratch(pool());
        apr_finfo_t finfo;
        const apr_status_t rv = scratch.get() ? apr_stat(&finfo, name.c_str(), APR_FINFO_SIZE | APR_FINFO_CTIME,
                                                         scratch.get())
                                              : APR_ENOMEM;
        // APR reports APR_INCOMPLETE when some wanted field is unavailable; the file still counts
        // as present if both fields asked for are valid.
        present = rv == APR_SUCCESS ||
                  (rv == APR_INCOMPLETE && (finfo.valid & (APR_FINFO_SIZE | APR_FINFO_CTIME)) ==
                                               (APR_FINFO_SIZE | APR_FINFO_CTIME));
    }
    if (!present) {
        // A first run only creates references, so a missing one leaves checkPassed as it was.
        results.push_back(-1);
        return writeToPNG(frame, name);
    }
    FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) {
        QOVLOG_ERROR(fileLogger(), "failed opening PNG %s", name.c_str());
        // A reference that cannot be opened or compared returns false without adding a result, so
        // results can hold fewer entries than frames were presented.
        return false;
    }
    const char* error = nullptr;
    const PNGComparison c = comparePNG(file, frame.pixels.get(), w, h, frame.stride, error);
    // Closed before the branches below, which may write a new file under the same name.
    std::fclose(file);
    if (error)
        QOVLOG_ERROR(fileLogger(), "%s", error);
    if (!c.completed)
        return false;
    int32_t value;
    if (c.status == PNGComparison::SizeMismatch) {
        // Not 0: a frame of another size is no identical frame.
        value = -2;
    } else {
        const int64_t pixelCount = int64_t(w) * h;
        // Integer division drops small differences: 640 x 360 is 230400 pixels, so a sum of 460800
        // gives 2, while 230399 gives 0 and the frame passes.
        value = pixelCount > 0 ? static_cast<int32_t>(c.sum / pixelCount) : 0;
    }
    results.push_back(value);
    if ((c.status == PNGComparison::Different && value > 0) || c.status == PNGComparison::SizeMismatch) {
        checkPassed = false;
        // The differing frame replaces its reference, so the next run compares with this frame and
        // can pass.
        return writeToPNG(frame, name);
    }
    return true;
}

#include "device/telvora/Previewer.h"

#include "device/resac/calendar/ICalTimeZone.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/telvora/PlayOptions.h"
#include "device/telvora/internal/OfflineLog.h"
#include "device/telvora/internal/PrivateTempDir.h"
#include "utils/AppPaths.h"
#include "utils/CryptProtect.h"
#include "utils/QOVSerial.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

std::string g_strPreviewInitialDir = "/srv/telvora";

namespace {

struct PNGErrors {
    std::string text;
    jmp_buf jump;
};

void pngError(png_structp png, png_const_charp message)
{
    auto* e = static_cast<PNGErrors*>(png_get_error_ptr(png));
    e->text = message ? message : "";
    longjmp(e->jump, 1);
}

void pngWarning(png_structp png, png_const_charp message)
{
    auto* e = static_cast<PNGErrors*>(png_get_error_ptr(png));
    e->text = message ? message : "";
}

// State of one run, carried from one argument to the next.
struct Run {
    int width = 160;
    int height = 90;
    bool extendHeight = false;
    URI workDir;
    URI virtualHost;
    URI outputFile;
    svg::UTCClockValue documentTime;
    ResourceFactory* factory = nullptr;
    svg::TopLevel* root = nullptr;
    int failed = 0;            // documents that gave no picture
    bool optionFailed = false; // an option was refused: the run is not the one asked for
};

enum class SizeText { Valid, Invalid, TooLarge };

// "<w>x<h>" with two decimal integers, each from 1 to kPreviewMaxSide.
SizeText parseSize(const char* text, int& w, int& h)
{
    char* end = nullptr;
    errno = 0;
    const long a = std::strtol(text, &end, 10);
    if (end == text || *end != 'x' || errno == ERANGE)
        return SizeText::Invalid;
    const char* second = end + 1;
    const long b = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || errno == ERANGE || a <= 0 || b <= 0)
        return SizeText::Invalid;
    if (a > kPreviewMaxSide || b > kPreviewMaxSide)
        return SizeText::TooLarge;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return SizeText::Valid;
}

// Whether the argument names an existing file: relative names count from the work directory
// when one is set, as the document is then read from there.
bool namesAFile(const Run& run, const char* argument)
{
    std::string name = argument;
    if (!run.workDir.isEmpty() && name[0] != '/') {
        std::string dir = run.workDir.getFileName();
        if (dir.empty())
            return false;
        name = dir + (dir.back() == '/' ? "" : "/") + name;
    }
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when the document's picture was written.
bool previewOne(Run& run, const char* argument)
{
    // A file name is taken as it is written, so that a '#', '?' or '%' in it is no part of a URI.
    const URI asWritten =
        namesAFile(run, argument) ? URI(URI::Path::fromFileName(argument)) : URI::fromString(argument);
    // The output name follows the argument as the shell gave it, from the working directory.
    const URI given = fromWorkingDirectory(asWritten);
    // Through the work directory's virtual host a ".." stops at that directory.
    URI docURI = given;
    if (!run.virtualHost.isEmpty()) {
        docURI = asWritten;
        docURI.resolve(run.virtualHost);
    }

    std::shared_ptr<ResAc> res;
    try {
        res = run.factory->newResAc(docURI, URI::Empty, -1, ResourceOptions());
        res->setResourceTime(run.documentTime);
        res->setDocSize(run.width, run.height, "");
        if (!res->get(ResAc::GET_WHOLE)) {
            QOVLOG_ERROR(pAppLogger, "Unable to preview '%s' because it cannot be opened without waiting.", argument);
            return false;
        }
    } catch (const std::exception& e) {
        QOVLOG_ERROR(pAppLogger, "Unable to preview '%s' because it cannot be opened without waiting.", argument);
        QOVLOG_ERROR(pAppLogger, "Cannot open '%s': %s", docURI.toUserString().c_str(), e.what());
        return false;
    }

    ContentType type = res->getContentType();
    const std::string mime = type.mimeType();
    svg::TopLevel& root = *run.root;
    bool opened = false;
    try {
        opened = root.open(res, type);
    } catch (const std::exception& e) {
        QOVLOG_ERROR(pAppLogger, "Cannot open '%s': %s", argument, e.what());
    }
    if (!opened) {
        QOVLOG_ERROR(pAppLogger, "Cannot parse document '%s' with type '%s' when open for preview.", argument,
                     mime.c_str());
        if (!root.topContainer())
            QOVLOG_ERROR(pAppLogger, "This build has no document engine for type '%s'.", mime.c_str());
        root.close();
        res->close();
        return false;
    }
    svg::Container* top = root.topContainer();
    if (!top) {
        QOVLOG_ERROR(pAppLogger, "Document '%s' with type '%s' was not parsed when open for preview.", argument,
                     mime.c_str());
        root.close();
        res->close();
        return false;
    }

    svg::ClockValue snapshot = top->getSnapshotTime();
    svg::ClockValue time = snapshot.isResolved() ? snapshot : svg::ClockValue(svg::ticks(0));
    int outputHeight = run.extendHeight ? run.height : 0;
    int width = run.width;
    int height = run.height;
    float sw = 0, sh = 0;
    top->getSuggestedViewPortSize(sw, sh, static_cast<float>(width), static_cast<float>(height), false);
    fitPreviewSize(width, height, sw, sh);

    int stride = (4 * width + 15) / 16 * 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(stride) * static_cast<size_t>(height));
    svg::CairoRasterDevice device(svg::sRGB, 4096, 4096, svg::DisplayInfo::makeSDR());
    std::unique_ptr<svg::CairoPaintCtx> ctx(
        svg::createCairoRasterCtx(&device, svg::SurfaceRGB, width, height, buffer.data(), stride, 0, 0));
    if (!ctx || !*ctx) {
        QOVLOG_ERROR(pAppLogger, "Surface creation %dx%d ARGB32 failed", width, height);
        root.close();
        res->close();
        return false;
    }
    try {
        top->setViewport(static_cast<float>(width), static_cast<float>(height), "none", "");
        // The document starts at 0, as it does when it plays, and is brought to the snapshot
        // time in frame steps: an interval first met after its begin skips the iterations before
        // silently, so one jump would lose their repeat events and what they begin.
        // The last kPreviewPaintedSteps of them are painted too, as play paints them, into a picture
        // thrown away: a medium learns some things only by being painted (a GIF's length, at its
        // end), and the steps after apply them (its next pass begins, its media time goes back).
        const int64_t target = time.isResolved() ? time.ticks.count() : 0;
        const int64_t step = std::max(kPreviewStepNs, target / kPreviewMaxSteps + 1);
        std::vector<uint8_t> scratch;
        std::unique_ptr<svg::CairoPaintCtx> before;
        for (int64_t at = 0; at < target; at += step) {
            top->animateAt(svg::ClockValue(svg::ticks(at)), ctx.get(), svg::Matrix::identity, svg::Matrix::identity,
                           nullptr, 0, static_cast<svg::SoundAlign>(3));
            if (at + kPreviewPaintedSteps * step < target)
                continue;
            if (!before) {
                scratch.resize(buffer.size());
                before.reset(svg::createCairoRasterCtx(&device, svg::SurfaceRGB, width, height, scratch.data(),
                                                       stride, 0, 0));
            }
            if (before && *before) {
                top->renderAt(svg::ClockValue(svg::ticks(at)), before.get(), svg::Matrix::identity,
                              svg::Matrix::identity, 1.0f, svg::vector<svg::Region>(), nullptr, 0,
                              static_cast<svg::SoundAlign>(3));
                before->flushBlocking();
            }
        }
        before.reset();
        top->animateAt(time, ctx.get(), svg::Matrix::identity, svg::Matrix::identity, nullptr, 0,
                       static_cast<svg::SoundAlign>(3));
        top->renderAt(time, ctx.get(), svg::Matrix::identity, svg::Matrix::identity, 1.0f, svg::vector<svg::Region>(),
                      nullptr, 0, static_cast<svg::SoundAlign>(3));
        ctx->flushBlocking();
    } catch (const std::exception& e) {
        // A document that throws while painting still gets the picture drawn so far.
        QOVLOG_ERROR(pAppLogger, "Rendering '%s' for preview failed: %s", argument, e.what());
    }

    URI out = run.outputFile;
    if (out.isEmpty()) {
        out = given;
        URI::Path p = given.getPath().resourceDir();
        p.append(".preview." + given.getPath().lastSegmentName() + ".png", false);
        out.setPath(p);
    }
    std::string fileName = out.getFileName();
    bool written = false;
    if (fileName.empty()) {
        QOVLOG_ERROR(pAppLogger, "invalid preview file name: %s", out.toUserString().c_str());
    } else if (FILE* f = std::fopen(fileName.c_str(), "wb")) {
        std::string error;
        written = writePreviewPNG(f, buffer.data(), stride, width, height, outputHeight, error);
        if (!written)
            QOVLOG_ERROR(pAppLogger, "Could not write preview PNG file '%s': %s", fileName.c_str(), error.c_str());
        if (std::fclose(f) != 0) {
            QOVLOG_ERROR(pAppLogger, "Could not write preview PNG file '%s': %s", fileName.c_str(),
                         std::strerror(errno));
            written = false;
        }
    } else {
        QOVLOG_ERROR(pAppLogger, "Could not create preview PNG file '%s': %s", fileName.c_str(),
                     std::strerror(errno));
    }
    ctx.reset();
    root.close();
    res->close();
    return written;
}

// One document; running out of memory fails that document alone and the next argument goes on.
// A document that gave no picture is counted, so that the run's status tells it.
void previewOneOrNone(Run& run, const char* argument)
{
    try {
        if (!previewOne(run, argument))
            ++run.failed;
        return;
    } catch (const std::bad_alloc&) {
    }
    ++run.failed;
    try {
        run.root->close();
    } catch (const std::exception&) {
    }
    QOVLOG_ERROR(pAppLogger, "Unable to preview '%s' because it needs more memory than there is.", argument);
}

// The content log's lines of one document (a region the layout lacks, a missing file, a picture
// too large, an unknown element): the author's own mistakes, which the play mode shows on
// standard error as warnings. The offline log keeps warnings in the syslog, so they are written
// here, as the same lines; the status stays what the document's picture gives.
void showContentLog(Run& run)
{
    std::vector<svg::RenderLogEntry> entries;
    run.factory->readRenderLog(entries);
    for (svg::RenderLogEntry& e : run.root->takeRenderLog())
        // The types the runtime root logs as warnings (the others are their producers' or debug).
        if (e.type < 1 || (e.type > 4 && (e.type < 12 || e.type > 16)))
            entries.push_back(std::move(e));
    for (const svg::RenderLogEntry& e : entries)
        std::fprintf(stderr, "WARN  %-20s - %d\t%s\t%s\n", "qov.content", static_cast<int>(e.type),
                     e.uri.toUserString(false).c_str(), e.text.c_str());
}

void previewDocument(Run& run, const char* argument)
{
    previewOneOrNone(run, argument);
    showContentLog(run);
}

// Today's local date at 10:10:24 in the system zone, as UTC nanoseconds.
svg::UTCClockValue fixedDocumentTime(int64_t nowNs)
{
    ical::TimeZone zone = ical::TimeZone::system();
    ical::time t;
    zone.convertFromUTC(nowNs / 1000000000, t);
    t.hour = 10;
    t.minute = 10;
    t.second = 24;
    t.isDaylight = false;
    return svg::UTCClockValue(zone.convertToUTC(t) * 1000000000);
}

} // namespace

void fitPreviewSize(int& width, int& height, float w, float h)
{
    if (!(w > 0 && h > 0))
        return;
    float W = static_cast<float>(width);
    float H = static_cast<float>(height);
    if (H * w <= W * h) {
        long fitted = std::lroundf(H * w / h);
        width = static_cast<int>(std::min<long>(fitted, width));
    } else {
        long fitted = std::lroundf(W * h / w);
        height = static_cast<int>(std::min<long>(fitted, height));
    }
    // A sliver of a document still gets one row or column.
    width = std::max(width, 1);
    height = std::max(height, 1);
}

bool writePreviewPNG(FILE* file, const uint8_t* pixels, int stride, int width, int height, int outputHeight,
                     std::string& error)
{
    PNGErrors errors;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, pngError, pngWarning);
    if (!png) {
        error += "Could not initialize libpng\n";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error += "Could not create PNG info struct\n";
        return false;
    }
    // Everything the jump crosses lives outside this frame or is plain data.
    std::vector<uint8_t> row;
    if (setjmp(errors.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    // One filter for every row: libpng's default tries all five on each row and keeps the best,
    // which costs more than drawing a preview. "Up" keeps the files about as small (smaller on
    // gradients, a few per cent larger on photographs) at a quarter to a third of the time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    if (height < outputHeight) {
        png_set_IHDR(png, info, width, outputHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        row.assign(static_cast<size_t>(width) * 4, 0);
        for (int i = 0; i < (outputHeight - height) / 2; ++i)
            png_write_row(png, row.data());
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = pixels + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                row[4 * x + 0] = s[4 * x + 2];
                row[4 * x + 1] = s[4 * x + 1];
                row[4 * x + 2] = s[4 * x + 0];
                row[4 * x + 3] = 255;
            }
            png_write_row(png, row.data());
        }
        std::fill(row.begin(), row.end(), 0);
        for (int i = 0; i < (outputHeight - height + 1) / 2; ++i)
            png_write_row(png, row.data());
    } else {
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        png_set_bgr(png);
        for (int y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * stride));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

namespace {
bool g_bPreviewFontsFailed = false;
}

int preview_main(int argc, char** argv)
{
    configureOfflineLog("configurePreviewLog");
    if (!qovInitPaths("telvora", g_strPreviewInitialDir)) {
        QOVLOG_FATAL(pAppLogger, "failed initalizing application paths");
        return 1;
    }
    setCryptKeyFile(qovInitialDir() + "crypt.key");
    if (!QOVSerial::load())
        QOVLOG_WARN(pAppLogger, "an error occurred loading device serial number and identifiers");
    // Fontconfig's configuration loads with the first text: a document without text never
    // reads it. A failure then ends the preview with status 1, as it would have at start.
    FcConfigEnableHome(FcFalse);
    svg::FontDB::ms_pfnPrepareFontconfig = [] {
        if (!FcConfigSetRescanInterval(FcConfigGetCurrent(), 0)) {
            QOVLOG_FATAL(pAppLogger, "failed loading fontconfig defaults and setting rescan interval");
            g_bPreviewFontsFailed = true;
        }
    };
    SVGPlayer::init(false);
    // Cache groups serve the live display's repeated frames; a preview paints one frame.
    svg::SVG::ms_bEnableCaching = false;
    ResourceFactoryConfig fc;
    fc.enable = false;
    PrivateTempDir tempDir("/var/tmp/previewer/");
    fc.tempDir = tempDir.path();
    fc.proxyFile = "/etc/network/qovproxy.conf";
    auto factory = std::make_unique<ResourceFactory>(&fc, "");
    FT_Library ft = nullptr;
    if (FT_Error e = FT_Init_FreeType(&ft)) {
        QOVLOG_FATAL(pAppLogger, "fonts could not be initialized (return code %d), exiting", static_cast<int>(e));
        factory.reset();
        SVGPlayer::fini();
        return 1;
    }
    svg::UTCClockValue now = svg::UTCClockValue::now();
    Run run;
    run.documentTime = fixedDocumentTime(now.ticks.count());
    run.factory = factory.get();
    auto fonts = std::make_unique<svg::FontDB>(ft);
    auto root = std::make_unique<svg::TopLevel>(nullptr);
    root->setFontDB(fonts.get());
    root->setWallClock(run.documentTime, now);
    root->setPreviewMode(2);
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    run.root = root.get();
    // Collected for standard error (showContentLog).
    factory->setRenderLogCollection(true);
    root->setLogEnabled(true);

    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        bool hasValue = i + 1 < argc;
        if (std::strcmp(a, "-s") == 0) {
            if (!hasValue) {
                QOVLOG_ERROR(pAppLogger, "Option -s on the command line for preview mode needs an argument");
                run.optionFailed = true;
                continue;
            }
            const char* v = argv[++i];
            int w = 0, h = 0;
            const SizeText size = parseSize(v, w, h);
            if (size == SizeText::Valid) {
                run.width = w;
                run.height = h;
                QOVLOG_DEBUG(pAppLogger, "Preview size set to %dx%d", w, h);
            } else if (size == SizeText::TooLarge) {
                QOVLOG_ERROR(pAppLogger,
                             "Argument for option -s on the command line for preview mode is too large (the preview "
                             "draws at most %dx%d): %s",
                             kPreviewMaxSide, kPreviewMaxSide, v);
                run.optionFailed = true;
            } else {
                QOVLOG_ERROR(pAppLogger,
                             "Argument for option -s on the command line for preview mode is invalid (expect <w>x<h> "
                             "with w > 0 and h > 0): %s",
                             v);
                run.optionFailed = true;
            }
        } else if (std::strcmp(a, "-xh") == 0) {
            run.extendHeight = true;
        } else if (std::strcmp(a, "-pm") == 0) {
            if (!hasValue)
                continue;
            int m = -1;
            if (std::sscanf(argv[++i], "%d", &m) == 1 && m >= 0 && m <= 3)
                root->setPreviewMode(m);
        } else if (std::strcmp(a, "-initialDir") == 0 && hasValue) {
            // The device key and every store (the cookie jar at its first use) follow it.
            (void)qovInitPaths("telvora", argv[++i]);
            setCryptKeyFile(qovInitialDir() + "crypt.key");
        } else if (std::strcmp(a, "-d") == 0) {
            if (!hasValue) {
                QOVLOG_ERROR(pAppLogger, "Option -d on the command line for preview mode needs an argument");
                run.optionFailed = true;
                continue;
            }
            run.workDir = fromWorkingDirectory(URI::fromFileName(argv[++i]));
            URI::Path p = run.workDir.getPath();
            p.setDirectory(true);
            run.workDir.setPath(p);
            QOVLOG_DEBUG(pAppLogger, "Work directory URI set to: %s", run.workDir.toUserString().c_str());
            run.virtualHost = URI();
            run.virtualHost.setScheme("qov");
            run.virtualHost.setHostName("preview");
            run.virtualHost.setPath(URI::Path::Root);
            factory->addVirtualHost(run.virtualHost, run.workDir);
        } else if (std::strcmp(a, "-t") == 0) {
            if (!hasValue) {
                QOVLOG_ERROR(pAppLogger, "Option -t on the command line for preview mode needs an argument");
                run.optionFailed = true;
                continue;
            }
            run.outputFile = fromWorkingDirectory(URI::fromFileName(argv[++i]));
        } else if (a[0] == '-') {
            QOVLOG_ERROR(pAppLogger, "Unknown option on the command line for preview mode: %s", a);
            run.optionFailed = true;
        } else {
            previewDocument(run, a);
        }
    }

    root.reset();
    factory.reset();
    SVGPlayer::fini();
    fonts.reset();
    FT_Done_FreeType(ft);
    svg::FontDB::ms_pfnPrepareFontconfig = nullptr;
    if (g_bPreviewFontsFailed || run.optionFailed)
        return 1;
    return run.failed > 0 ? kPreviewStatusNoPicture : 0;
}

/*
 * Exercises the path a boot picture takes: ImageLoader decodes bytes into packed RGB, a dumb
 * framebuffer receives a copy, and the fake DRM card is asked which pixels it now holds. Decoded
 * pixels are compared with what ImageMagick or djpeg makes of the same file, and a test skips when
 * a tool it depends on is absent. Each test starts with a newly opened device on a fake card, and
 * the expected log lines are checked beside the exceptions. Card errors are injected by call name
 * through failCall, to see that they reach the caller.
 */
#include "modeset/DrmDevice.h"
#include "modeset/DrmDumbFB.h"
#include "modeset/ImageLoader.h"
#include "modeset/tests/CardFixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

using modeset::DrmDumbFB;
using modeset::ImageLoader;
using modeset::testing::FakeCard;

namespace {

// Absolute paths, because access() in the skip checks looks at exactly this path and does not
// search PATH as the shell would.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kDjpeg = "/usr/bin/djpeg";

// Runs a shell command and returns its standard output. The exit status is dropped, so a missing
// program shows up as an empty string, which is why callers look at the length before they trust
// the bytes.
std::string output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // Appending by count rather than as a C string keeps zero bytes, which raw pixels and PNG data
    // contain.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Copies the decoded buffer as tightly packed RGB rows, three bytes a pixel with no row padding,
// so it can be compared directly with a tool's raw output. The loader must hold pixels that match
// its width and height.
std::string pixelsOf(const ImageLoader& l)
{
    return std::string(reinterpret_cast<const char*>(l.pixels.get()), l.width * l.height * 3);
}

// The pixels of a binary PPM (P6, maximum 255).
std::string ppmPixels(const std::string& ppm)
{
    size_t pos = 0;
    int fields = 0;
    // Four fields precede the pixels: magic, width, height and maximum. For "P6\n33 17\n255\n"
    // they end at offsets 2, 5, 8 and 12, so the pixels start at 13.
    while (fields < 4 && pos < ppm.size()) {
        while (pos < ppm.size() && isspace(static_cast<unsigned char>(ppm[pos])))
            ++pos;
        // A comment is not counted as a field. The position stops on its newline, which the next
        // round skips as whitespace.
        if (ppm[pos] == '#') {
            pos = ppm.find('\n', pos);
            continue;
        }
        while (pos < ppm.size() && !isspace(static_cast<unsigned char>(ppm[pos])))
            ++pos;
        ++fields;
    }
    // Exactly one whitespace byte is dropped after the maximum. Skipping a whole run would swallow
    // pixels whose values happen to be whitespace codes, such as 10 or 32.
    return ppm.substr(pos + 1);
}

// Fixture with one card, one connector and an opened device, plus helpers for files in the test
// directory and for synthetic images.
class BootImageTest : public CardFixture {
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        // The connector is added before openDevice(), so the device is opened on a card that
        // already has one.
        makeCard().addConnector({});
        openDevice();
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a loader opens it.
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    // A w x h image whose pixel (x, y) is red x, green y, blue 7.
    std::unique_ptr<ImageLoader> ramp(size_t w, size_t h)
    {
        // The loader's fields are filled by hand, so copy tests need neither a file nor a decoder.
        // Red and green wrap at 256 (x = 320 gives 64), and the constant blue keeps even pixel (0,
        // 0) distinct from the black frame.
        auto l = std::make_unique<ImageLoader>("ramp", &log);
        l->width = w;
        l->height = h;
        l->pixels.reset(new uint8_t[w * h * 3]);
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                uint8_t* p = &l->pixels[(y * w + x) * 3];
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 7;
            }
        }
        return l;
    }
    // Packs a colour the way the card reports it, 0x00RRGGBB with a zero top byte: (10, 20, 30)
    // becomes 0x000A141E.
    static uint32_t word(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
};

} // namespace

TEST_F(BootImageTest, pngKindsDecodeToTheBytesImageMagickReads)
{
    if (access(kConvert, X_OK) != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    // Each make string ends in an output prefix such as PNG8: with no space after it, because the
    // path is appended directly and the prefix decides the encoding. The flag marks the row whose
    // samples are 16 bits wide and need the other comparison.
    const struct {
        const char* name;
        const char* make;
        bool sixteen;
    } cases[] = {
        {"palette.png", "-size 7x5 -seed 3 plasma:fractal -alpha set -region 2x1+3+2 -alpha transparent +region PNG8:",
         false},
        {"sixteen.png", "-size 9x4 -seed 4 plasma:fractal -depth 16 PNG48:", true},
        {"grey2.png", "-size 9x3 gradient: -colorspace Gray -define png:bit-depth=2 -define png:color-type=0 PNG:",
         false},
        {"greyalpha.png", "-size 5x6 gradient: -colorspace Gray -alpha set -channel A -evaluate set 50% +channel PNG:",
         false},
        {"interlaced.png", "-size 11x7 -seed 6 plasma:fractal -interlace PNG PNG24:", false},
    };
    for (const auto& c : cases) {
        const std::string path = file(c.name);
        ASSERT_EQ(system((std::string(kConvert) + " " + c.make + path).c_str()), 0) << c.name;
        ImageLoader l(path, &log);
        ASSERT_NO_THROW(l.load()) << c.name << "\n" << allLines();
        ASSERT_EQ(l.width * l.height * 3, pixelsOf(l).size());
        if (c.sixteen) {
            // Two bytes a sample make six a pixel, so 9x4 gives 216 bytes, of which every second
            // one is kept. This requires the loader to truncate, not round: 0x12FF must become
            // 0x12, where scaling to the nearest 8-bit value would give 0x13.
            const std::string wide = output(std::string(kConvert) + " " + path + " -depth 16 -endian MSB rgb:-");
            ASSERT_EQ(wide.size(), l.width * l.height * 6) << c.name;
            std::string high;
            for (size_t i = 0; i < wide.size(); i += 2)
                high += wide[i]; // rgb:- writes samples most significant byte first
            EXPECT_EQ(pixelsOf(l), high) << c.name;
        } else {
            EXPECT_EQ(pixelsOf(l), output(std::string(kConvert) + " " + path + " -depth 8 rgb:-")) << c.name;
        }
        EXPECT_TRUE(logged(flog::Info, "loaded image " + path + " (" + std::to_string(l.width) + "x" +
                                           std::to_string(l.height) + ")"));
    }
}

TEST_F(BootImageTest, jpegsDecodeToTheBytesOfDjpeg)
{
    if (access(kConvert, X_OK) != 0 || access(kDjpeg, X_OK) != 0)
        GTEST_SKIP() << "ImageMagick or djpeg is not installed";
    // Covers the default encoding, a progressive file and a single-component grey one, since each
    // is decoded differently by the library.
    for (const char* opts : {"", "-interlace JPEG", "-colorspace Gray"}) {
        const std::string path = file("image.jpg");
        ASSERT_EQ(system((std::string(kConvert) + " -size 33x17 -seed 5 plasma:fractal " + opts + " -quality 85 " + path)
                             .c_str()),
                  0);
        // The name does not matter: the first bytes say JPEG.
        const std::string renamed = file("picture.png");
        // The .jpg name makes convert write JPEG. The rename then replaces the picture left by the
        // previous round, so each round loads its own file.
        rename(path.c_str(), renamed.c_str());
        ImageLoader l(renamed, &log);
        ASSERT_NO_THROW(l.load()) << opts;
        EXPECT_EQ(l.width, 33u);
        EXPECT_EQ(l.height, 17u);
        // djpeg writes grey as one sample a pixel unless asked for RGB, as the loader asks the library.
        const bool grey = std::string(opts) == "-colorspace Gray";
        // Without -rgb the grey picture would yield 33 * 17 = 561 bytes, while the loader holds
        // 1683.
        const std::string want = ppmPixels(output(std::string(kDjpeg) + (grey ? " -rgb" : "") + " -ppm " + renamed));
        EXPECT_EQ(pixelsOf(l), want) << opts;
    }
}

TEST_F(BootImageTest, unreadableFilesThrowAndLeaveTheLoaderEmpty)
{
    // No access() check is needed here: if convert is missing the output is empty and the length
    // test below skips.
    const std::string png = output(std::string(kConvert) + " -size 40x40 -seed 2 plasma:fractal PNG24:-");
    if (png.size() < 100)
        GTEST_SKIP() << "ImageMagick is not installed";
    // Half the file keeps the PNG signature and header intact, so the failure comes from the image
    // data ending early and not from format detection.
    write("cut.png", png.substr(0, png.size() / 2));
    write("tiny", "\x89PN");
    // The explicit lengths here and below are needed because the literals contain zero bytes, at
    // which a plain C string would stop.
    write("anim.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
    // The first segment declares 16 bytes, counting its own length field, but only 7 follow, so
    // the file is recognised as JPEG and then ends inside its header.
    write("head.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11));
    // The flag tells which exception is expected: system_error for a failed file operation, plain
    // runtime_error for content that cannot be decoded. A null text means the message comes from
    // the decoding and is left unchecked.
    const struct {
        const char* name;
        const char* what;
        bool system;
    } cases[] = {
        {"missing.png", "open", true},
        {"tiny", "read", true},
        {"anim.gif", "unknown format", false},
        {"cut.png", nullptr, false},
        {"head.jpg", nullptr, false},
    };
    for (const auto& c : cases) {
        ImageLoader l(file(c.name), &log);
        l.width = 3; // left over from an earlier image: a failed load clears it
        // Emptied for each case, so a matching line can only come from this load.
        log.lines.clear();
        try {
            l.load();
            FAIL() << c.name;
        } catch (const std::system_error& e) {
            EXPECT_TRUE(c.system) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
            EXPECT_TRUE(loggedPart(std::string("failed to ") + c.what + " image file " + file(c.name) + ": "))
                << allLines();
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.system) << c.name;
            if (c.what) {
                EXPECT_STREQ(e.what(), c.what);
            }
            EXPECT_TRUE(loggedPart("Decoding failed for image file " + file(c.name) + ": ")) << allLines();
        }
        EXPECT_EQ(l.width, 0u) << c.name;
        EXPECT_EQ(l.height, 0u) << c.name;
        EXPECT_FALSE(l.pixels) << c.name;
    }
}

TEST_F(BootImageTest, oversizedImagesAreRefusedBeforeTheirPixelsAreTaken)
{
    // A PNG whose header claims 20000 x 20000 pixels.
    const std::string png = output(
        "/usr/bin/python3 -c \"import sys,struct,zlib\n"
        "def c(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',20000,20000,8,2,0,0,0))"
        "+c(b'IDAT',zlib.compress(b'\\0'*64))+c(b'IEND',b''))\"");
    if (png.size() < 40)
        GTEST_SKIP() << "python3 is not installed";
    write("wide.png", png);
    ImageLoader l(file("wide.png"), &log);
    EXPECT_THROW(l.load(), std::runtime_error);
    // The data holds just 64 bytes against the 1.2 GB the header implies, so decoding would fail
    // in any case. The log text is what shows that the size was the reason.
    EXPECT_TRUE(loggedPart("too large")) << allLines();
}

TEST_F(BootImageTest, aTextChunkDeclaringGigabytesIsSkippedUnread)
{
    // A 9 x 3 PNG whose text chunk declares 1.9 GB; the file ends 16 bytes later. Unbounded,
    // libpng takes and clears the whole declared length before it finds the end of the file.
    const std::string png = output(
        "/usr/bin/python3 -c \"import sys,struct,zlib\n"
        "def c(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',9,3,8,2,0,0,0))"
        "+struct.pack('>I',0x72002574)+b'tEXtdate'+bytes(12))\"");
    if (png.size() < 40)
        GTEST_SKIP() << "python3 is not installed";
    ImageLoader l("huge-text", &log);
    rusage before{}, after{};
    // ru_maxrss is a high-water mark, so memory that load() takes and releases again still shows
    // in the difference. Only growth beyond the process's earlier peak counts.
    getrusage(RUSAGE_SELF, &before);
    EXPECT_THROW(l.load(reinterpret_cast<const uint8_t*>(png.data()), png.size()), std::runtime_error);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(l.pixels);
    // Linux reports KiB, so the limit is 256 MiB: generous for the test process, yet far below the
    // declared 1.9 GB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KiB of peak memory taken";
}

TEST_F(BootImageTest, imagesAreCentredCroppedOrFramedInBlack)
{
    // Framebuffer size, image size, then the margin (left, top) and the crop offset (srcX, srcY).
    // Each is half the difference, rounded down, and zero on the other side: 1920 into 1280 crops
    // 320 columns, 800 into 1920 leaves a margin of 560, 13 into 10 crops 1.
    const struct {
        unsigned W, H;
        size_t w, h;
        size_t left, top, srcX, srcY;
    } cases[] = {
        {1280, 720, 1920, 1080, 0, 0, 320, 180},
        {1920, 1080, 800, 600, 560, 240, 0, 0},
        {10, 6, 11, 6, 0, 0, 0, 0},   // one column too many: the last is dropped
        {10, 6, 13, 9, 0, 0, 1, 1},   // odd crops cut the extra pixel on the right and bottom
        {11, 7, 8, 4, 1, 1, 0, 0},    // odd margins put the extra pixel on the right and bottom
        {4, 4, 4, 4, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto fb = device->createFB(c.W, c.H);
        // A non-zero fill proves that copy() writes the black frame itself, and marks bytes it
        // leaves alone.
        memset(fb->mapping, 0xAB, fb->size);
        auto img = ramp(c.w, c.h);
        fb->copy(*img);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " into " + std::to_string(c.W) +
                                 "x" + std::to_string(c.H);
        const size_t cols = std::min<size_t>(c.W, c.w), rows = std::min<size_t>(c.H, c.h);
        // Both framebuffer corners, both image corners, the first pixel to the right of the image
        // and the first below it, and the centre. An offset wrong by one shows at the edges.
        const std::pair<unsigned, unsigned> probes[] = {{0, 0},
                                                        {c.W - 1, c.H - 1},
                                                        {unsigned(c.left), unsigned(c.top)},
                                                        {unsigned(c.left + cols - 1), unsigned(c.top + rows - 1)},
                                                        {unsigned(c.left + cols), unsigned(c.top)},
                                                        {unsigned(c.left), unsigned(c.top + rows)},
                                                        {c.W / 2, c.H / 2}};
        for (auto [x, y] : probes) {
            // When the image fills the framebuffer, the probes just beyond its edge fall outside:
            // in the 4x4 case x is 4.
            if (x >= c.W || y >= c.H)
                continue;
            const bool inside = x >= c.left && x < c.left + cols && y >= c.top && y < c.top + rows;
            // For 1920x1080 into 1280x720 the centre (640, 360) shows source pixel (960, 540),
            // which wraps to red 192 and green 28, so 0x00C01C07 is expected.
            const uint32_t want = inside ? word(uint8_t(c.srcX + x - c.left), uint8_t(c.srcY + y - c.top), 7) : 0;
            EXPECT_EQ(card->pixel(fb->id, x, y), want) << what << " at " << x << "," << y;
        }
        // Bytes past the W pixels of a copied row keep what they held.
        if (fb->pitch > c.W * 4 && rows > 0) {
            const uint8_t* row = static_cast<uint8_t*>(fb->mapping) + c.top * fb->pitch;
            EXPECT_EQ(row[c.W * 4], 0xAB) << what;
        }
        device->removeFB(fb->id);
    }
}

TEST_F(BootImageTest, loadImageShowsTheFileOrABlack640x480Frame)
{
    auto missing = device->loadImage(file("none.png"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->width, 640u);
    EXPECT_EQ(missing->height, 480u);
    // loadImage() hands back a base type; the framebuffer id that the fake card is queried with is
    // on DrmDumbFB.
    auto* fb = static_cast<DrmDumbFB*>(missing.get());
    EXPECT_EQ(card->pixel(fb->id, 320, 240), 0u);
    EXPECT_TRUE(logged(flog::Warning, "cannot load image " + file("none.png") + ": open: No such file or directory"))
        << allLines();
    EXPECT_TRUE(card->fbExists(fb->id));
    // The framebuffer still exists although its buffer handle is closed: creation must not leave
    // the handle open for the life of the image.
    EXPECT_EQ(card->openDumbHandles(), 0u);
    device->unloadImage(std::move(missing));
    EXPECT_FALSE(card->fbExists(fb->id));

    const std::string png = output(std::string(kConvert) + " -size 6x4 xc:'rgb(10,20,30)' PNG24:-");
    // Skipping here rather than at the top lets the fallback checks above run without ImageMagick.
    if (png.empty())
        GTEST_SKIP() << "ImageMagick is not installed";
    write("solid.png", png);
    auto shown = device->loadImage(file("solid.png"));
    auto* s = static_cast<DrmDumbFB*>(shown.get());
    EXPECT_EQ(shown->width, 6u);
    // The framebuffer takes the image's own size, so (5, 3) is the last pixel of the 6x4 picture.
    EXPECT_EQ(card->pixel(s->id, 5, 3), word(10, 20, 30));
    EXPECT_EQ(shown->handle(), std::to_string(s->id));
    EXPECT_TRUE(logged(flog::Info, "using image " + file("solid.png") + " on DRM card 0 FB_ID " + std::to_string(s->id)));

    // Another picture drawn into the same framebuffer, then announced to the card.
    write("other.png", output(std::string(kConvert) + " -size 6x4 xc:'rgb(200,100,50)' PNG24:-"));
    device->replaceImage(shown.get(), file("other.png"));
    EXPECT_EQ(card->pixel(s->id, 0, 0), word(200, 100, 50));
    // The picture is readable this time, so the exception has to come from announcing the change
    // to the card.
    card->failCall("dirtyFB", EINVAL);
    EXPECT_THROW(device->replaceImage(shown.get(), file("other.png")), std::system_error);
    // Unlike loadImage(), replaceImage() has no black fallback: an unreadable file reaches the
    // caller as an exception.
    EXPECT_THROW(device->replaceImage(shown.get(), file("none.png")), std::system_error);
}

TEST_F(BootImageTest, framebuffersAreTakenOverByTheirPublishedId)
{
    card->addForeignFB(64, 32, true, 42);
    card->setPixel(42, 1, 1, 0x00123456);
    // The id arrives as text, and a trailing newline, as in a line read from a file, must be
    // accepted. Leading blanks and a plus sign are accepted further down.
    auto fb = device->getImage("42\n");
    auto* d = static_cast<DrmDumbFB*>(fb.get());
    EXPECT_EQ(d->id, 42u);
    EXPECT_EQ(fb->width, 64u);
    EXPECT_EQ(fb->height, 32u);
    ASSERT_NE(d->mapping, nullptr);
    // The index is in 32-bit pixels: pitch / 4 steps down one row and + 1 moves one column right,
    // giving the pixel (1, 1) set above.
    EXPECT_EQ(static_cast<uint32_t*>(d->mapping)[d->pitch / 4 + 1], 0x00123456u);
    EXPECT_EQ(card->openDumbHandles(), 0u);
    EXPECT_TRUE(logged(flog::Info, "using preloaded image on DRM card 0 FB_ID 42 (writable)"));
    EXPECT_NO_THROW(device->getImage("  +42"));

    // A framebuffer that cannot be written is still taken over, but without a mapping and with
    // pitch 0. clear() must then return quietly, whereas copy() must throw.
    const uint32_t ro = card->addForeignFB(16, 16, false);
    auto r = device->getImage(std::to_string(ro));
    auto* rd = static_cast<DrmDumbFB*>(r.get());
    EXPECT_EQ(rd->mapping, nullptr);
    EXPECT_EQ(rd->pitch, 0u);
    rd->clear();
    auto img = ramp(2, 2);
    try {
        rd->copy(*img);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Process must be master to modify the framebuffer's content");
    }
    EXPECT_TRUE(loggedPart("(read-only)"));

    try {
        // 2^32 is one more than a 32-bit id can hold, so it must be refused rather than wrap to 0.
        // The longer number below exceeds 64 bits as well.
        device->getImage("4294967296");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "framebuffer handle");
    }
    EXPECT_THROW(device->getImage("99999999999999999999999"), std::out_of_range);
    EXPECT_THROW(device->getImage("fb42"), std::invalid_argument);
    EXPECT_THROW(device->getImage(""), std::invalid_argument);
    // A well-formed number that names no framebuffer is a card error, not a parsing error, hence
    // the different exception type.
    EXPECT_THROW(device->getImage("7"), std::system_error);
    EXPECT_TRUE(logged(flog::Warning, "failed to getting framebuffer by id 7 on DRM card 0: No such file or directory (2)"));
}

TEST_F(BootImageTest, aFailedStepUndoesTheFramebufferSteps)
{
    // One row for each step of createFB() that is made to fail. Whichever it is, no dumb handle
    // may remain open afterwards; the messages are matched in part, so the text after them is
    // free.
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"createDumb", "failed to create framebuffer 8x8 on DRM card 0"},
        {"addFB", "failed to add new framebuffer on DRM card 0"},
        {"mapDumb", "failed to prepare framebuffer "},
    };
    for (const auto& c : cases) {
        card->failCall(c.call, ENOMEM);
        EXPECT_THROW(device->createFB(8, 8), std::system_error) << c.call;
        EXPECT_TRUE(loggedPart(c.message)) << c.call << allLines();
        EXPECT_EQ(card->openDumbHandles(), 0u) << c.call;
    }
    // Also shows that the device remains usable after the three failures.
    auto fb = device->makeEmptyImage(8, 8);
    EXPECT_EQ(card->pixel(static_cast<DrmDumbFB*>(fb.get())->id, 7, 7), 0u);
    card->failCall("rmFB", EPERM);
    EXPECT_THROW(device->unloadImage(std::move(fb)), std::system_error);
    EXPECT_TRUE(loggedPart("failed to remove framebuffer "));

    // This loader has had no load() and holds no pixels. The framebuffer is writable, so the
    // message must blame the image and not the missing master rights, which raise the same
    // exception type.
    ImageLoader empty("nothing", &log);
    auto d = device->createFB(4, 4);
    try {
        d->copy(empty);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "DRM image must be loaded before copy to framebuffer");
    }
}

/*
 * Checks the image probe, the reduced-size query and the decoders behind VideoSurface against
 * pictures made by command-line tools or assembled byte by byte. The usual path is a fixture name
 * turned into bytes by bytesOf, a probe for codec, size and alpha, a surface created with such
 * values, setData to decode, then a comparison of the raster with a reference. Refusals are
 * checked through setData's result, mostly together with the text captured from the MEDIA logger.
 * The fixture folder, the decode limit and the module directory are shared by the whole process,
 * so a test that changes one of the last two puts it back for those that follow.
 */
#include "device/svglib/paint/ImageDecoder.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/internal/ImagePixels.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/ColorTransferFunction.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/QOVModule.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

namespace st = svg::testing;

namespace {

// Images are made once per test binary run by the Debian tools, in one scratch folder.
class Fixtures {
public:
    // The function-local static is built on the first call, so the source pictures are generated
    // only when some test first needs a fixture.
    static Fixtures& get()
    {
        static Fixtures f;
        return f;
    }
    const st::ScratchDir& dir() const { return m_dir; }
    // Makes a fixture on first request and remembers the outcome either way. A failed name gives
    // an empty string from then on without running its command again, so a missing tool costs one
    // attempt per fixture.
    std::string path(const std::string& name)
    {
        auto it = m_made.find(name);
        if (it != m_made.end())
            return it->second ? m_dir.file(name) : std::string();
        const bool ok = make(name);
        m_made[name] = ok;
        return ok ? m_dir.file(name) : std::string();
    }

private:
    // Writes the sources that make() derives most fixtures from: a gradient without alpha, a 64 ×
    // 48 gradient with alpha, and a PPM copy of the first as input for cjpeg.
    Fixtures() : m_dir("imgdec")
    {
        st::makeGradient(m_dir.file("src.png"));
        st::makeGradient(m_dir.file("srca.png"), 64, 48, true);
        st::run("convert '" + m_dir.file("src.png") + "' '" + m_dir.file("src.ppm") + "'");
    }
    // Maps a fixture name to the shell command that produces it. A name outside the list returns
    // false without running anything, so a new fixture needs a branch here before a test can use
    // it.
    bool make(const std::string& name)
    {
        const std::string out = m_dir.file(name);
        const std::string src = m_dir.file("src.png"), srca = m_dir.file("srca.png"), ppm = m_dir.file("src.ppm");
        std::string cmd;
        // The grey branches force bit depth and colour type so that the file really stores 2 or 4
        // bits per sample, which the probe has to report. Branches joined with && also decode the
        // result to a file ending in .ref.png; if that second step fails, the whole fixture counts
        // as failed.
        if (name == "opaque.png")
            cmd = "cp '" + src + "' '" + out + "'";
        else if (name == "alpha.png")
            cmd = "cp '" + srca + "' '" + out + "'";
        else if (name == "deep.png")
            cmd = "convert '" + srca + "' -depth 16 PNG64:'" + out + "'";
        else if (name == "grey2.png")
            cmd = "convert '" + src + "' -colorspace gray -depth 2 -define png:bit-depth=2 -define png:color-type=0 '" +
                  out + "'";
        else if (name == "grey4.png")
            cmd = "convert '" + src + "' -colorspace gray -depth 4 -define png:bit-depth=4 -define png:color-type=0 '" +
                  out + "'";
        else if (name == "palette.png")
            cmd = "convert '" + srca + "' -channel A -threshold 50% +channel PNG8:'" + out + "'";
        else if (name == "baseline.jpg")
            cmd = "cjpeg -quality 92 -outfile '" + out + "' '" + ppm + "'";
        else if (name == "progressive.jpg")
            cmd = "cjpeg -quality 92 -progressive -outfile '" + out + "' '" + ppm + "'";
        else if (name == "lossless.webp")
            cmd = "cwebp -quiet -lossless '" + srca + "' -o '" + out + "'";
        else if (name == "lossy.webp")
            cmd = "cwebp -quiet -q 90 '" + src + "' -o '" + out + "'";
        else if (name == "photo.heic")
            cmd = "heif-enc -q 90 '" + src + "' -o '" + out + "'";
        else if (name == "alpha.heic")
            // ImageMagick drops HEIF alpha: the library's own tool decodes the reference.
            cmd = "heif-enc -q 90 '" + srca + "' -o '" + out + "' && heif-convert '" + out + "' '" + out + ".ref.png'";
        else if (name == "photo.avif")
            cmd = "avifenc -s 10 --min 0 --max 4 '" + src + "' '" + out + "'";
        else if (name == "alpha.avif")
            cmd = "avifenc -s 10 --min 0 --max 4 '" + srca + "' '" + out + "' && avifdec '" + out + "' '" + out +
                  ".ref.png'";
        else if (name == "lossless.jxl")
            cmd = "cjxl -q 100 '" + srca + "' '" + out + "' && djxl '" + out + "' '" + out + ".ref.png'";
        else if (name == "anim.gif")
            cmd = "convert -delay 20 '" + src + "' -delay 30 '" + srca + "' '" + out + "'";
        else if (name == "image.bmp")
            cmd = "convert '" + src + "' BMP3:'" + out + "'";
        else if (name == "wide120.png")
            cmd = "convert -size 120x100 xc:red '" + out + "'";
        else if (name.rfind("orient", 0) == 0) {
            // orientN.jpg, orientN.png, orientN.webp
            const std::string n = name.substr(6, 1), ext = name.substr(name.find('.'));
            // For "orient6.png" the digit is 6, the extension .png and the base opaque.png. The
            // nested path() call may itself run make(); that works because path() holds no map
            // iterator across make() and stores its entry only afterwards. If the base could not
            // be made, its path is empty, the cp fails and this fixture fails too.
            const std::string base = ext == ".jpg" ? path("baseline.jpg") : ext == ".png" ? path("opaque.png")
                                                                                            : path("lossy.webp");
            // The # after the tag name makes exiftool take the value as a raw number instead of a
            // description, and -overwrite_original keeps it from leaving a backup file in the
            // folder.
            cmd = "cp '" + base + "' '" + out + "' && exiftool -q -overwrite_original -Orientation#=" + n + " '" + out +
                  "'";
        } else
            return false;
        const bool ok = st::run(cmd);
        if (!ok)
            fprintf(stderr, "fixture command failed: %s\n", cmd.c_str());
        return ok;
    }

    st::ScratchDir m_dir;
    // Fixture name to whether its command succeeded; a name that is absent has not been tried yet.
    std::map<std::string, bool> m_made;
};

// Returns an empty vector when the fixture could not be made. Tests assert that it is not empty
// first, so a missing tool shows up as a fixture failure and not as a decoder failure.
std::vector<unsigned char> bytesOf(const std::string& name)
{
    const std::string p = Fixtures::get().path(name);
    return p.empty() ? std::vector<unsigned char>() : st::readFile(p);
}

// One picture with what the probe must say about it and how far its decoded pixels may stray from
// the reference.
struct DecodeCase {
    const char* file;
    QOVCodecType codec;
    bool alpha;
    // Bits per channel as the probe reports them; a value above 8 also means the probe must call
    // the picture wide.
    int depth;
    int tolerance; // per channel, 8-bit premultiplied, against ImageMagick's decode
    // The value is a suffix added to the fixture's path: ".ref.png" for alpha.heic gives
    // alpha.heic.ref.png, which the same fixture command wrote.
    const char* reference = nullptr; // a file ImageMagick reads in place of `file`
};

class ImageDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Probes first and creates the surface from the probed size and alpha, the order a caller has to
// follow because setData refuses a surface whose size does not suit the picture.
TEST_P(ImageDecodeTest, decodesToTheProbedSizeAndAlphaWithinToleranceOfImageMagick)
{
    const DecodeCase& c = GetParam();
    const std::vector<unsigned char> bytes = bytesOf(c.file);
    ASSERT_FALSE(bytes.empty()) << "fixture " << c.file << " could not be made";
    int w = 0, h = 0, depth = 0;
    // Several outputs start with values the probe must replace: wide is true although just one
    // case expects it, orientation is 0 where 1 is expected, and error holds text that a
    // successful probe has to clear.
    bool alpha = false, wide = true;
    unsigned short orientation = 0;
    std::string error = "stale";
    EXPECT_EQ(svg::checkImageType(bytes.data(), bytes.size(), w, h, alpha, depth, &wide, orientation, error), c.codec);
    EXPECT_EQ(error, "");
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(alpha, c.alpha);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(wide, c.depth > 8);
    EXPECT_EQ(orientation, 1);

    st::TestDevice device(1920, 1080, svg::sRGB);
    std::unique_ptr<svg::VideoSurface> surface(device.createVideoSurface(c.codec, w, h, alpha, false, c.file));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->setData(bytes.data(), static_cast<unsigned>(bytes.size())));
    svg::RasterSurface* raster = surface->getRasterOut(0);
    ASSERT_TRUE(raster);
    // The raster type follows the picture's alpha, so an opaque picture must end in an RGB surface
    // and not in an ARGB one filled with full alpha.
    EXPECT_EQ(raster->getType(), c.alpha ? svg::SurfaceARGB : svg::SurfaceRGB);
    int rw = 0, rh = 0;
    std::string refPath = Fixtures::get().path(c.file);
    if (c.reference)
        refPath += c.reference;
    const std::vector<unsigned char> ref = st::imageMagickRGBA(refPath, rw, rh);
    // A reference that could not be read, or has another width, stops the test here, before its
    // pixels are indexed against the raster.
    ASSERT_EQ(rw, 64);
    EXPECT_LE(st::maxDifferenceBGRA(*raster, ref), c.tolerance);
}

// Opaque PNGs must match exactly. Lossless pictures with alpha may differ by 1, which leaves room
// for rounding when colours are premultiplied, and the lossy formats get 2 to 6 because their
// decoders need not agree to the last bit.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImageDecodeTest,
    ::testing::Values(DecodeCase{"opaque.png", QOV_CODEC_PNG, false, 8, 0}, DecodeCase{"alpha.png", QOV_CODEC_PNG, true, 8, 1},
                      DecodeCase{"deep.png", QOV_CODEC_PNG, true, 16, 1}, DecodeCase{"grey2.png", QOV_CODEC_PNG, false, 2, 0},
                      DecodeCase{"grey4.png", QOV_CODEC_PNG, false, 4, 0},
                      DecodeCase{"palette.png", QOV_CODEC_PNG, true, 8, 1},
                      DecodeCase{"baseline.jpg", QOV_CODEC_JPEG, false, 8, 2},
                      DecodeCase{"progressive.jpg", QOV_CODEC_JPEG, false, 8, 2},
                      DecodeCase{"lossless.webp", QOV_CODEC_WEBP, true, 8, 1},
                      DecodeCase{"lossy.webp", QOV_CODEC_WEBP, false, 8, 3},
                      DecodeCase{"photo.heic", QOV_CODEC_HEIF, false, 8, 3},
                      DecodeCase{"alpha.heic", QOV_CODEC_HEIF, true, 8, 3, ".ref.png"},
                      DecodeCase{"photo.avif", QOV_CODEC_AVIF, false, 8, 6},
                      DecodeCase{"alpha.avif", QOV_CODEC_AVIF, true, 8, 2, ".ref.png"},
                      DecodeCase{"lossless.jxl", QOV_CODEC_JPEGXL, true, 8, 1, ".ref.png"}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) {
        // Test names in GoogleTest may hold only letters, digits and underscores, so "opaque.png"
        // becomes opaque_png. The cast matters because isalnum is undefined for negative char
        // values.
        std::string n = i.param.file;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// A fixture and the EXIF orientation number that was written into it.
struct OrientationCase {
    const char* file;
    int orientation;
};

class ImageOrientationTest : public ::testing::TestWithParam<OrientationCase> {};

// Orientations 5 to 8 swap the axes when shown, yet the probe must still report 64 × 48 for them.
// Turning the picture is left to the caller, who needs both the stored size and the orientation.
TEST_P(ImageOrientationTest, reportsTheExifOrientationAndKeepsTheStoredSize)
{
    const std::vector<unsigned char> bytes = bytesOf(GetParam().file);
    ASSERT_FALSE(bytes.empty());
    int w = 0, h = 0, depth = 0;
    bool alpha = true;
    unsigned short orientation = 0;
    std::string error;
    // The wide output is passed as null here, so the probe has to treat that pointer as optional.
    EXPECT_NE(svg::checkImageType(bytes.data(), bytes.size(), w, h, alpha, depth, nullptr, orientation, error),
              QOV_CODEC_UNKNOWN);
    EXPECT_EQ(orientation, GetParam().orientation);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
}

// JPEG covers each value from 2 to 8, while PNG and WebP have one case each to show that their
// EXIF data is found as well. Value 1 is what the decode cases above expect.
INSTANTIATE_TEST_SUITE_P(Orientations, ImageOrientationTest,
                         ::testing::Values(OrientationCase{"orient2.jpg", 2}, OrientationCase{"orient3.jpg", 3},
                                           OrientationCase{"orient4.jpg", 4}, OrientationCase{"orient5.jpg", 5},
                                           OrientationCase{"orient6.jpg", 6}, OrientationCase{"orient7.jpg", 7},
                                           OrientationCase{"orient8.jpg", 8}, OrientationCase{"orient6.png", 6},
                                           OrientationCase{"orient8.webp", 8}));

// Two kinds of refusal are kept apart by their text: GIF and BMP get the unsupported-format
// message, while bytes that are no picture get "invalid input".
TEST(ImageProbeTest, refusesGifAndBmpAsUnsupportedAndGarbageWithTheDecoderReason)
{
    for (const char* name : {"anim.gif", "image.bmp"}) {
        const std::vector<unsigned char> bytes = bytesOf(name);
        ASSERT_FALSE(bytes.empty()) << name;
        int w = 0, h = 0, depth = 0;
        bool alpha = false;
        unsigned short orientation = 0;
        std::string error;
        EXPECT_EQ(svg::checkImageType(bytes.data(), bytes.size(), w, h, alpha, depth, nullptr, orientation, error),
                  QOV_CODEC_UNKNOWN)
            << name;
        EXPECT_EQ(error, "Unsupported image format") << name;
    }
    const unsigned char garbage[] = "not a picture at all";
    // Left uninitialised because only the returned codec and the error text are read after these
    // refused probes.
    int w, h, depth;
    bool alpha;
    unsigned short orientation;
    std::string error;
    EXPECT_EQ(svg::checkImageType(garbage, sizeof garbage, w, h, alpha, depth, nullptr, orientation, error),
              QOV_CODEC_UNKNOWN);
    EXPECT_EQ(error, "invalid input");
    // Null data with length zero must be answered like any other refusal, with an unknown codec
    // and a non-empty error.
    EXPECT_EQ(svg::checkImageType(nullptr, 0, w, h, alpha, depth, nullptr, orientation, error), QOV_CODEC_UNKNOWN);
    EXPECT_FALSE(error.empty());
}

// Only the width differs, 120 against 100, which is enough for a refusal. The message gives the
// picture's own size first and the surface's size second.
TEST(ImageDecoderTest, aPictureOfAnotherSizeIsRefusedWithTheDimensionsMessage)
{
    const std::vector<unsigned char> bytes = bytesOf("wide120.png");
    ASSERT_FALSE(bytes.empty());
    LogCapture capture(svg::loggerName(svg::MEDIA));
    st::TestDevice device(1920, 1080, svg::sRGB);
    std::unique_ptr<svg::VideoSurface> surface(device.createVideoSurface(QOV_CODEC_PNG, 100, 100, false, false, "x"));
    ASSERT_TRUE(surface);
    EXPECT_FALSE(surface->setData(bytes.data(), static_cast<unsigned>(bytes.size())));
    EXPECT_NE(capture.text().find("Image dimensions do not match: 120x100, expected 100x100."), std::string::npos)
        << capture.text();
}

// A file, the smallest size that would be enough, and the size reducedImageSize must choose for
// it.
struct ReducedCase {
    const char* file;
    int minWidth, minHeight; // what is needed of the 64 × 48 picture
    int width, height;       // what its codec is asked to make
};

class ImageReducedSizeTest : public ::testing::TestWithParam<ReducedCase> {};

// JPEG reduces in eighths, WebP to any size, PNG not at all; the smallest size that covers the
// need, which a surface of that size then decodes.
TEST_P(ImageReducedSizeTest, theSmallestSizeTheCodecMakesThatCoversTheNeedAndItDecodes)
{
    const ReducedCase& c = GetParam();
    const std::vector<unsigned char> bytes = bytesOf(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    int w = 0, h = 0;
    ASSERT_TRUE(svg::reducedImageSize(bytes.data(), bytes.size(), c.minWidth, c.minHeight, w, h));
    EXPECT_EQ(w, c.width) << c.file << " " << c.minWidth << "x" << c.minHeight;
    EXPECT_EQ(h, c.height) << c.file << " " << c.minWidth << "x" << c.minHeight;
    // A size the codec makes is its own answer.
    int w2 = 0, h2 = 0;
    // Feeding the answer back must not change it: a need of 30 × 10 gives 32 × 24 for the JPEG,
    // and asking for 32 × 24 gives 32 × 24 again. Otherwise a caller that repeats the query could
    // drift to a larger size.
    ASSERT_TRUE(svg::reducedImageSize(bytes.data(), bytes.size(), w, h, w2, h2));
    EXPECT_EQ(w2, w);
    EXPECT_EQ(h2, h);
    const std::string file = c.file;
    // Taken from the name, which covers both "baseline.jpg" and "progressive.jpg"; whatever is
    // neither JPEG nor WebP is treated as PNG.
    const QOVCodecType codec = file.find(".jpg") != std::string::npos    ? QOV_CODEC_JPEG
                               : file.find(".webp") != std::string::npos ? QOV_CODEC_WEBP
                                                                         : QOV_CODEC_PNG;
    // 8-bit sRGB and the half-float surface of a wide mode alike.
    for (svg::RenderingMode mode : {svg::sRGB, svg::Rec2020}) {
        st::TestDevice device(1920, 1080, mode);
        // The surface has the reduced size while the bytes still hold the 64 × 48 picture, so
        // setData succeeds only if the decoder scales to the surface.
        std::unique_ptr<svg::VideoSurface> surface(device.createVideoSurface(codec, w, h, false, true, c.file));
        ASSERT_TRUE(surface);
        EXPECT_TRUE(surface->setData(bytes.data(), static_cast<unsigned>(bytes.size()))) << c.file << " " << mode;
    }
}

// In eighths, this JPEG can be 8k × 6k for k from 1 to 8. A need of 10 × 37 takes k = 2 for the
// width but k = 7 for the height, since k = 6 gives 36 and falls one short; the larger k wins and
// the result is 56 × 42. WebP answers 17 × 12 exactly, without keeping the aspect ratio, and PNG
// stays at 64 × 48.
INSTANTIATE_TEST_SUITE_P(
    Codecs, ImageReducedSizeTest,
    ::testing::Values(ReducedCase{"baseline.jpg", 8, 6, 8, 6}, ReducedCase{"baseline.jpg", 1, 1, 8, 6},
                      ReducedCase{"baseline.jpg", 9, 6, 16, 12}, ReducedCase{"baseline.jpg", 30, 10, 32, 24},
                      ReducedCase{"baseline.jpg", 10, 37, 56, 42}, ReducedCase{"baseline.jpg", 63, 47, 64, 48},
                      ReducedCase{"baseline.jpg", 64, 1, 64, 48}, ReducedCase{"progressive.jpg", 16, 12, 16, 12},
                      ReducedCase{"lossy.webp", 16, 12, 16, 12}, ReducedCase{"lossy.webp", 17, 12, 17, 12},
                      ReducedCase{"opaque.png", 8, 6, 64, 48}),
    [](const ::testing::TestParamInfo<ReducedCase>& i) {
        std::string n = i.param.file;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        // The same file occurs in several cases, so the needed size is added to keep the names
        // unique, as in baseline_jpg_8x6.
        return n + "_" + std::to_string(i.param.minWidth) + "x" + std::to_string(i.param.minHeight);
    });

// A JPEG decoded at a quarter is what libjpeg-turbo's own tool makes at that scale; a surface
// of a size the codec cannot make (not an eighth; any reduced PNG) is refused as before.
TEST(ImageDecoderTest, aReducedJpegDecodesAsDjpegScalesItAndOtherSizesAreRefused)
{
    const std::vector<unsigned char> bytes = bytesOf("baseline.jpg");
    ASSERT_FALSE(bytes.empty());
    st::TestDevice device(1920, 1080, svg::sRGB);
    // 16 × 12 is two eighths of 64 × 48, the same scale as the 1/4 given to djpeg below.
    std::unique_ptr<svg::VideoSurface> quarter(device.createVideoSurface(QOV_CODEC_JPEG, 16, 12, false, false, "q"));
    ASSERT_TRUE(quarter);
    ASSERT_TRUE(quarter->setData(bytes.data(), static_cast<unsigned>(bytes.size())));
    // Written straight into the scratch folder and not through path(), so it is made anew whenever
    // this test runs.
    const std::string ref = Fixtures::get().dir().file("quarter.ppm");
    ASSERT_TRUE(st::run("djpeg -scale 1/4 -outfile '" + ref + "' '" + Fixtures::get().path("baseline.jpg") + "'"));
    int rw = 0, rh = 0;
    const std::vector<unsigned char> rgba = st::imageMagickRGBA(ref, rw, rh);
    ASSERT_EQ(rw, 16);
    ASSERT_EQ(rh, 12);
    svg::RasterSurface* raster = quarter->getRasterOut(0);
    ASSERT_TRUE(raster);
    EXPECT_LE(st::maxDifferenceBGRA(*raster, rgba), 1);

    const std::vector<unsigned char> png = bytesOf("opaque.png");
    // A width of 20 would be 2.5 eighths of 64, which the JPEG decoder cannot make. Half size
    // would suit a JPEG, but PNG does not reduce at all.
    for (auto [codec, w, h] : {std::tuple{QOV_CODEC_JPEG, 20, 15}, std::tuple{QOV_CODEC_PNG, 32, 24}}) {
        LogCapture capture(svg::loggerName(svg::MEDIA));
        const std::vector<unsigned char>& data = codec == QOV_CODEC_JPEG ? bytes : png;
        std::unique_ptr<svg::VideoSurface> s(device.createVideoSurface(codec, w, h, false, false, "x"));
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->setData(data.data(), static_cast<unsigned>(data.size()))) << w << "x" << h;
        // The message must name the full 64 × 48 of the picture, not the nearest reduced size that
        // was tried.
        EXPECT_NE(capture.text().find("Image dimensions do not match: 64x48, expected " + std::to_string(w) + "x" +
                                      std::to_string(h) + "."),
                  std::string::npos)
            << capture.text();
    }
}

// The message carries the decoder's reason in brackets and then the name given to
// createVideoSurface, which is how a log reader can tell which picture failed.
TEST(ImageDecoderTest, undecodableBytesAreADecodeErrorNamingTheSurface)
{
    LogCapture capture(svg::loggerName(svg::MEDIA));
    st::TestDevice device(1920, 1080, svg::sRGB);
    std::unique_ptr<svg::VideoSurface> surface(device.createVideoSurface(QOV_CODEC_PNG, 4, 4, false, false, "pic.png"));
    const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(surface->setData(junk, sizeof junk));
    EXPECT_NE(capture.text().find("Image decode error (invalid input): pic.png"), std::string::npos) << capture.text();
}

// A progressive JPEG whose last scan is repeated: past the scan limit the decode stops as an
// error in the input (a small file of 60,000 scans decoded for half a minute), and a picture of
// fewer scans than the limit still decodes.
TEST(ImageDecoderTest, aJpegOfTooManyScansIsADecodeErrorAndFewerStillDecode)
{
    const std::vector<unsigned char> jpeg = bytesOf("progressive.jpg");
    ASSERT_GT(jpeg.size(), 4u);
    // Finds the last start-of-scan marker, FF DA. Compressed scan data cannot contain that pair,
    // because JPEG follows a data byte FF with 00, so the last match is the header of the final
    // scan.
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            lastScan = i;
    ASSERT_GT(lastScan, 0u);
    // The file has to end with the end-of-image marker FF D9, since the lambda below cuts exactly
    // those two bytes off.
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    // Builds everything before the last scan, then that scan the given number of times, then one
    // end marker. A count of 1 gives the input back; leaving FF D9 inside the repeats would end
    // the picture after the first of them.
    auto repeated = [&](int times) {
        std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + static_cast<long>(lastScan));
        for (int i = 0; i < times; ++i)
            out.insert(out.end(), jpeg.begin() + static_cast<long>(lastScan), jpeg.end() - 2);
        out.push_back(0xFF);
        out.push_back(0xD9);
        return out;
    };
    st::TestDevice device(1920, 1080, svg::sRGB);
    // Twenty repeats plus the scans before them must stay within kMaxJpegScans, so lowering that
    // limit far enough breaks the first case. Four times the limit is past it however many scans
    // the file began with.
    for (auto [times, decodes] : {std::pair{20, true}, std::pair{svg::ImageLimits::kMaxJpegScans * 4, false}}) {
        const std::vector<unsigned char> bytes = repeated(times);
        LogCapture capture(svg::loggerName(svg::MEDIA));
        std::unique_ptr<svg::VideoSurface> surface(
            device.createVideoSurface(QOV_CODEC_JPEG, 64, 48, false, false, "scans.jpg"));
        ASSERT_TRUE(surface);
        EXPECT_EQ(surface->setData(bytes.data(), static_cast<unsigned>(bytes.size())), decodes) << times;
        if (!decodes) {
            EXPECT_NE(capture.text().find("Image decode error"), std::string::npos) << capture.text();
        }
    }
}

// The codecs beyond JPEG and PNG are modules: pointed at a folder without them, those formats are
// unimplemented (probe and decode) while the built-in ones still decode.
TEST(ImageDecoderTest, aFormatWhoseModuleIsMissingIsUnimplementedAndTheBuiltInOnesStillDecode)
{
    // The module directory belongs to the whole process, so it is saved here and put back at the
    // end; later tests need the real modules again.
    const std::string previous = QOVModule::directory();
    st::ScratchDir empty("nomodules");
    LogCapture capture(svg::loggerName(svg::MEDIA)); // opens the logging module while it is still found
    QOVModule::setDirectory(empty.path());
    st::TestDevice device(1920, 1080, svg::sRGB);
    for (const char* name : {"lossless.webp", "photo.heic", "photo.avif", "lossless.jxl", "opaque.png"}) {
        // Fixtures can still be made after the directory has changed, because the tools run as
        // separate programs and do not load their codecs through QOVModule.
        const std::vector<unsigned char> bytes = bytesOf(name);
        ASSERT_FALSE(bytes.empty()) << name;
        const bool builtIn = std::string(name) == "opaque.png";
        int w = 0, h = 0, depth = 0;
        bool alpha = false;
        unsigned short orientation = 0;
        std::string error;
        const QOVCodecType type =
            svg::checkImageType(bytes.data(), bytes.size(), w, h, alpha, depth, nullptr, orientation, error);
        // Compares two truth values: the type must be unknown exactly when the format is not built
        // in.
        EXPECT_EQ(type == QOV_CODEC_UNKNOWN, !builtIn) << name;
        EXPECT_EQ(error, builtIn ? "" : "unimplemented") << name;
        // The probe gives no codec for the four module formats here, so their surfaces are all
        // created as QOV_CODEC_WEBP, even for HEIF, AVIF and JPEG XL bytes.
        std::unique_ptr<svg::VideoSurface> surface(
            device.createVideoSurface(builtIn ? QOV_CODEC_PNG : QOV_CODEC_WEBP, 64, 48, false, false, name));
        ASSERT_TRUE(surface) << name;
        EXPECT_EQ(surface->setData(bytes.data(), static_cast<unsigned>(bytes.size())), builtIn) << name;
        if (!builtIn) {
            // One capture spans the whole loop, so the file name in the searched text ties the
            // message to the current picture.
            EXPECT_NE(capture.text().find(std::string("Image decode error (unimplemented): ") + name),
                      std::string::npos)
                << capture.text();
        }
    }
    QOVModule::setDirectory(previous);
}

// A PNG whose IHDR claims width × height, with a tiny valid-looking IDAT.
std::vector<unsigned char> hugePng(uint32_t w, uint32_t h)
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends one PNG chunk: length, type, body and checksum. The CRC covers type and body but not
    // the length, which is why those two are gathered in a buffer of their own first.
    auto chunk = [&](const char* type, const std::vector<unsigned char>& body) {
        const uint32_t n = static_cast<uint32_t>(body.size());
        // Writes the number high byte first, as PNG requires; 50000 is 0xC350 and becomes 00 00 C3
        // 50.
        for (int s = 24; s >= 0; s -= 8)
            png.push_back(static_cast<unsigned char>(n >> s));
        std::vector<unsigned char> crcData(type, type + 4);
        crcData.insert(crcData.end(), body.begin(), body.end());
        png.insert(png.end(), crcData.begin(), crcData.end());
        const uLong crc = crc32(0, crcData.data(), static_cast<uInt>(crcData.size()));
        for (int s = 24; s >= 0; s -= 8)
            png.push_back(static_cast<unsigned char>(crc >> s));
    };
    std::vector<unsigned char> ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.push_back(static_cast<unsigned char>(v >> s));
    // Completes the 13 header bytes: 8 bits per channel, colour type 6 (RGBA), then the standard
    // compression and filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    // The buffer for compressed data is twice the input, so compress() has room. It reads zn as
    // the capacity and overwrites it with the size used, which the resize then trims to. At 50000
    // × 50000 the rows would need about 10 GB, so these 4096 bytes are only a token amount.
    std::vector<unsigned char> raw(4096, 0), z(8192);
    uLongf zn = static_cast<uLongf>(z.size());
    compress(z.data(), &zn, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(zn);
    chunk("IDAT", z);
    chunk("IEND", {});
    return png;
}

TEST(ImageDecoderTest, aHugeHeaderIsRefusedBeforeAnyPixelMemory)
{
    const std::vector<unsigned char> png = hugePng(50000, 50000);
    // Confirms that the file is tiny, so the large size can come only from its header.
    ASSERT_LT(png.size(), 4096u);
    // The probe reports the size without allocating for it.
    int w = 0, h = 0, depth = 0;
    bool alpha = false;
    unsigned short orientation = 0;
    std::string error;
    // The probe has to recognise the picture and give its real size even though the decoder will
    // refuse it.
    EXPECT_EQ(svg::checkImageType(png.data(), png.size(), w, h, alpha, depth, nullptr, orientation, error),
              QOV_CODEC_PNG);
    EXPECT_EQ(w, 50000);
    // The decoder refuses from the header, whatever surface it was given.
    LogCapture capture(svg::loggerName(svg::MEDIA));
    st::TestDevice device(1920, 1080, svg::sRGB);
    // The surface is 8 × 8, so the size mismatch would be a reason to refuse as well. The expected
    // text is the limit message, which shows that the limit is tested first.
    std::unique_ptr<svg::VideoSurface> surface(device.createVideoSurface(QOV_CODEC_PNG, 8, 8, true, false, "huge"));
    EXPECT_FALSE(surface->setData(png.data(), static_cast<unsigned>(png.size())));
    EXPECT_NE(capture.text().find("Image decode error (image dimensions exceed the decode limit): huge"),
              std::string::npos)
        << capture.text();
}

// Sets the process-wide decode limit for one scope.
struct DecodeLimit {
    explicit DecodeLimit(int64_t pixels) { svg::ImageLimits::setMaxDecodePixels(pixels); }
    // Zero selects the default limit, not the value set before, so these objects must not be
    // nested. As a destructor it also runs when an ASSERT leaves the test early.
    ~DecodeLimit() { svg::ImageLimits::setMaxDecodePixels(0); }
};

TEST(ImageDecoderTest, everyDecoderHonoursTheDecodeLimitSetting)
{
    // The fixtures have 64 × 48 = 3072 pixels, and a limit of 3071 refuses them by a single pixel.
    DecodeLimit limit(64 * 48 - 1);
    for (const char* name : {"opaque.png", "baseline.jpg", "lossless.webp", "photo.heic", "photo.avif", "lossless.jxl"}) {
        const std::vector<unsigned char> bytes = bytesOf(name);
        ASSERT_FALSE(bytes.empty()) << name;
        int w = 0, h = 0, depth = 0;
        bool alpha = false;
        unsigned short orientation = 0;
        std::string error;
        const QOVCodecType codec =
            svg::checkImageType(bytes.data(), bytes.size(), w, h, alpha, depth, nullptr, orientation, error);
        st::TestDevice device(1920, 1080, svg::sRGB);
        std::unique_ptr<svg::VideoSurface> surface(device.createVideoSurface(codec, w, h, alpha, false, name));
        ASSERT_TRUE(surface) << name << " " << error;
        // ImageDecodeTest decodes these same files at the same size, so the lowered limit is what
        // makes the difference here.
        EXPECT_FALSE(surface->setData(bytes.data(), static_cast<unsigned>(bytes.size()))) << name;
    }
}

TEST(ImageLimitsTest, zeroRestoresTheDefault)
{
    {
        DecodeLimit limit(5);
        EXPECT_EQ(svg::ImageLimits::maxDecodePixels(), 5);
    }
    // The inner block has ended, so the destructor of DecodeLimit has already run when this is
    // read.
    EXPECT_EQ(svg::ImageLimits::maxDecodePixels(), svg::ImageLimits::kDefaultMaxDecodePixels);
}

TEST(ImageLimitsTest, refusesOverflowingRowsAndProducts)
{
    // 65536 × 2 is refused although it holds just 131,072 pixels, so a small area does not excuse
    // an overlong side. The last two cases sit on either side of the area limit: 16384 × 8100 is
    // 132,710,400 pixels and passes, and one row more fails.
    struct Case {
        // The sides are 64-bit because 65535 × 65535 is 4,294,836,225, more than a 32-bit int can
        // hold.
        int64_t w, h;
        int bpp;
        bool ok;
    } cases[] = {{7680, 4320, 8, true},  {0, 10, 4, false},  {10, -1, 4, false}, {65536, 2, 4, false},
                 {65535, 65535, 8, false}, {16384, 8100, 8, true}, {16384, 8101, 8, false}};
    for (const Case& c : cases)
        EXPECT_EQ(svg::ImageLimits::acceptable(c.w, c.h, c.bpp), c.ok) << c.w << "x" << c.h;
}

// Inserts a cICP chunk (primaries, transfer, matrix 0, full range) after IHDR.
std::vector<unsigned char> withCicp(std::vector<unsigned char> png, unsigned char primaries, unsigned char transfer)
{
    // Holds the chunk type and its four data bytes together, since the checksum runs over both;
    // the length written below counts only the data, hence 4.
    const unsigned char body[8] = {'c', 'I', 'C', 'P', primaries, transfer, 0, 1};
    const uLong crc = crc32(0, body, 8);
    std::vector<unsigned char> chunk = {0, 0, 0, 4};
    chunk.insert(chunk.end(), body, body + 8);
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(static_cast<unsigned char>(crc >> s));
    // Offset 33 is the end of IHDR: 8 bytes of signature, 4 of length, 4 of type, 13 of data and 4
    // of checksum. The chunk has to come before the image data to take effect.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

// Inserts after IHDR a chunk whose length field says `declared` while `body` follows.
std::vector<unsigned char> withChunk(std::vector<unsigned char> png, const char* type, uint32_t declared,
                                     const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> chunk;
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(static_cast<unsigned char>(declared >> s));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    // Skips the four length bytes, so the checksum is right for the bytes present even when the
    // declared length is false. A refusal then cannot be blamed on a bad CRC.
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(static_cast<unsigned char>(crc >> s));
    // Same position as in withCicp, directly behind the 33 bytes of signature and IHDR.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

TEST(ImageDecoderTest, aChunkClaimingAGigabyteIsRefusedBeforeLibpngAllocatesIt)
{
    // libpng only warns about a chunk over its size limit, then allocates what the chunk claims.
    const std::vector<unsigned char> small = hugePng(4, 3);
    // Five bytes in the form of a text chunk: keyword, zero separator, value. The other chunk
    // types get the same body, as they are to be refused for their length before the content
    // matters.
    const std::vector<unsigned char> text = {'k', 'e', 'y', 0, 'v'};
    // The declared length is slightly over 1 GiB, while the file ends soon after the five bytes.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "eXIf", "sPLT", "iCCP", "cICP"}) {
        const std::vector<unsigned char> png = withChunk(small, type, 0x40012574, text);
        int w = 0, h = 0, depth = 0;
        bool alpha = false;
        unsigned short orientation = 0;
        std::string error;
        EXPECT_EQ(svg::checkImageType(png.data(), png.size(), w, h, alpha, depth, nullptr, orientation, error),
                  QOV_CODEC_UNKNOWN)
            << type;
        EXPECT_FALSE(svg::ImageLimits::pngChunksWithinLimit(png.data(), png.size())) << type;
    }
    // A text chunk of its true length still probes, and so does image data of any length.
    const std::vector<unsigned char> png = withChunk(small, "tEXt", uint32_t(text.size()), text);
    int w = 0, h = 0, depth = 0;
    bool alpha = false;
    unsigned short orientation = 0;
    std::string error;
    EXPECT_EQ(svg::checkImageType(png.data(), png.size(), w, h, alpha, depth, nullptr, orientation, error),
              QOV_CODEC_PNG)
        << error;
    EXPECT_EQ(w, 4);
    EXPECT_TRUE(svg::ImageLimits::pngChunksWithinLimit(png.data(), png.size()));
    // Image data may claim 1 GiB and still pass the check. An empty chunk adds 12 bytes, 4 each
    // for length, type and checksum, which gives the size without keeping the temporary vector.
    EXPECT_TRUE(
        svg::ImageLimits::pngChunksWithinLimit(withChunk(small, "IDAT", 0x40000000, {}).data(), small.size() + 12));
}

// Reads one channel of a surface that must have 8 bytes per pixel, four half floats in the order
// red, green, blue, alpha. Pixel x = 63, channel 2 lies 8 × 63 + 2 × 2 = 508 bytes into its row.
float halfAt(svg::RasterSurface& r, int x, int y, int channel)
{
    unsigned char* p = nullptr;
    int stride = 0;
    r.map(svg::RasterSurface::AccessRead, p, stride);
    uint16_t v;
    // The copy avoids reading a uint16_t through a byte pointer, and widening the stride to size_t
    // keeps the row offset from overflowing an int.
    std::memcpy(&v, p + size_t(stride) * y + 8 * x + 2 * channel, 2);
    return svg::image::halfToFloat(v);
}

TEST(ImageDecoderTest, aSixteenBitPqPngDecodesLinearInAWideModeAndToneMappedForAnSdrDisplay)
{
    const std::string deep = Fixtures::get().dir().file("pq16.png");
    // The gradient runs from black in row 0 to white in row 47, so each row is one grey. That is
    // why the checks below need to read only column 0 and one colour channel.
    ASSERT_TRUE(st::run("convert -size 64x48 gradient:black-white -depth 16 PNG48:'" + deep + "'"));
    // Marks the picture as BT.2020 primaries (9) with the PQ transfer (16). The file on disk stays
    // unmarked.
    const std::vector<unsigned char> png = withCicp(st::readFile(deep), 9, 16);
    int w = 0, h = 0, depth = 0;
    // Both flags start opposite to the expected answer, so the checks below fail if the probe
    // leaves them alone.
    bool alpha = true, wide = false;
    unsigned short orientation = 0;
    std::string error;
    ASSERT_EQ(svg::checkImageType(png.data(), png.size(), w, h, alpha, depth, &wide, orientation, error),
              QOV_CODEC_PNG);
    EXPECT_TRUE(wide);
    EXPECT_FALSE(alpha);
    EXPECT_EQ(depth, 16);
    int rw, rh;
    // Read from the file without the cICP chunk, so these are the stored code values, which the
    // test turns into light itself.
    const std::vector<unsigned char> ref = st::imageMagickRGBA(deep, rw, rh);
    ASSERT_EQ(ref.size(), 64u * 48 * 4);

    auto hdr = std::make_shared<svg::DisplayInfo>();
    hdr->hdrMode = svg::PQ;
    hdr->diffuseWhite = 203;
    hdr->exposureBoost = 1;
    st::TestDevice hdrDevice(1920, 1080, svg::Rec2020, hdr);
    std::unique_ptr<svg::VideoSurface> linear(hdrDevice.createVideoSurface(QOV_CODEC_PNG, w, h, false, true, "pq"));
    ASSERT_TRUE(linear);
    ASSERT_TRUE(linear->setData(png.data(), static_cast<unsigned>(png.size())));
    svg::RasterSurface* r = linear->getRasterOut(0);
    ASSERT_EQ(r->bytesPerPixel(), 8);
    // Uses the same diffuse white and boost as the display above, so expected and decoded values
    // share one scale on which 1.0 stands for 203 cd/m².
    const auto pq = svg::getTransferFunction(16, 203, 1);
    float brightest = 0;
    for (int y : {0, 20, 47}) {
        // 8-bit reference rows: the tolerance covers their rounding.
        const float e = ref[size_t(y) * 64 * 4] / 255.0f;
        const float expected = pq->EOTFChannel(e);
        // The reference is rounded to 8 bits, so the true code value lies within half a step, 0.5
        // / 255, of it. Converting both ends gives the permitted range, and PQ is steep enough
        // that this matters near white. The lower end is held at 0 for the black row.
        const float lo = pq->EOTFChannel(std::max(0.0f, e - 0.5f / 255)), hi = pq->EOTFChannel(e + 0.5f / 255);
        EXPECT_GE(halfAt(*r, 0, y, 1), lo * 0.99f - 1e-4f) << y;
        EXPECT_LE(halfAt(*r, 0, y, 1), hi * 1.01f + 1e-4f) << y << " expected about " << expected;
        EXPECT_FLOAT_EQ(halfAt(*r, 0, y, 3), 1.0f);
        brightest = std::max(brightest, halfAt(*r, 0, y, 1));
    }
    EXPECT_GT(brightest, 10.0f); // 10000 cd/m² over a 203 cd/m² white

    // Differs from the display above in leaving hdrMode at its default, so the decoder has to
    // bring the PQ range down to what this display can show.
    auto sdr = std::make_shared<svg::DisplayInfo>();
    sdr->diffuseWhite = 203;
    sdr->exposureBoost = 1;
    st::TestDevice sdrDevice(1920, 1080, svg::Rec2020, sdr);
    std::unique_ptr<svg::VideoSurface> mapped(sdrDevice.createVideoSurface(QOV_CODEC_PNG, w, h, false, true, "pq"));
    ASSERT_TRUE(mapped->setData(png.data(), static_cast<unsigned>(png.size())));
    svg::RasterSurface* m = mapped->getRasterOut(0);
    // Tone mapping may compress the range, but it must not exceed display white or make a brighter
    // row darker than the one above it. Row 0 has nothing to be compared with.
    for (int y = 0; y < 48; ++y) {
        EXPECT_LE(halfAt(*m, 0, y, 1), 1.01f) << y;
        if (y > 0) {
            EXPECT_GE(halfAt(*m, 0, y, 1), halfAt(*m, 0, y - 1, 1)) << y;
        }
    }
    // Without this bound a picture that came out black throughout would meet the two checks above.
    EXPECT_GT(halfAt(*m, 0, 47, 1), 0.5f);
}

TEST(ImageDecoderTest, anSrgbPngInAWideModeComesOutInLinearWorkingPrimaries)
{
    const std::vector<unsigned char> bytes = bytesOf("opaque.png");
    st::TestDevice device(1920, 1080, svg::Rec2020, svg::DisplayInfo::makeSDR());
    std::unique_ptr<svg::VideoSurface> s(device.createVideoSurface(QOV_CODEC_PNG, 64, 48, false, true, "x"));
    ASSERT_TRUE(s->setData(bytes.data(), static_cast<unsigned>(bytes.size())));
    svg::RasterSurface* r = s->getRasterOut(0);
    // Pixel (63, 47): red and green near full, blue 0.5 sRGB; in Rec2020 linear all below 1.
    const float red = halfAt(*r, 63, 47, 0), blue = halfAt(*r, 63, 47, 2);
    // Blue at sRGB 0.5 is about 0.214 in linear light, so a value left in its encoded form would
    // exceed the 0.3 bound.
    EXPECT_GT(red, 0.8f);
    EXPECT_LT(red, 1.0f);
    EXPECT_GT(blue, 0.15f);
    EXPECT_LT(blue, 0.3f);
}

} // namespace

namespace {

// Every seed of the fuzz corpus, cut short and with bytes flipped: the probe and the decoders
// answer without crashing or reading past the end (the sanitizer builds check the latter).
TEST(ImageDecoderRobustnessTest, truncatedAndCorruptedPicturesFailCleanly)
{
    const std::string corpus = std::string(QOV_SOURCE_DIR) + "/fuzz/corpus/fuzz_ImageDecode";
    st::TestDevice device(1920, 1080, svg::sRGB);
    st::TestDevice wide(1920, 1080, svg::Rec2020, svg::DisplayInfo::makeSDR());
    int files = 0;
    // The generator starts from a fixed seed and runs on from file to file, so which bits are
    // flipped in a given file depends on the order in which the folder is listed.
    uint32_t seed = 12345;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::vector<unsigned char> original = st::readFile(entry.path().string());
        ASSERT_FALSE(original.empty());
        ++files;
        std::vector<std::vector<unsigned char>> variants;
        // The cuts include nothing at all, a single byte, the 8 bytes of a PNG signature and
        // everything but the last byte. Each is limited to the file's length, since a seed may be
        // shorter than 8 bytes.
        for (size_t cut : {size_t(0), size_t(1), size_t(8), original.size() / 3, original.size() / 2,
                           original.size() - 1})
            variants.emplace_back(original.begin(), original.begin() + std::min(cut, original.size()));
        for (int k = 0; k < 12; ++k) {
            std::vector<unsigned char> v = original;
            for (int flips = 0; flips < 3; ++flips) {
                // A linear congruential step that relies on unsigned wrap-around. Bits from 8
                // upwards choose the byte and bits 4 to 6 the bit within it, so each variant
                // differs from its seed in at most three bits.
                seed = seed * 1103515245u + 12345u;
                v[(seed >> 8) % v.size()] ^= static_cast<unsigned char>(1u << ((seed >> 4) & 7));
            }
            variants.push_back(std::move(v));
        }
        for (const auto& v : variants) {
            int w = 0, h = 0, depth = 0;
            bool alpha = false, isWide = false;
            unsigned short orientation = 0;
            std::string error;
            const QOVCodecType codec =
                svg::checkImageType(v.data(), v.size(), w, h, alpha, depth, &isWide, orientation, error);
            // A flipped header bit can turn a small picture into an enormous one. Anything above
            // 4096 × 4096 pixels is passed over to bound time and memory, and the product is taken
            // in 64 bits so that it cannot overflow.
            if (codec == QOV_CODEC_UNKNOWN || int64_t(w) * h > 4096 * 4096 || w <= 0 || h <= 0)
                continue;
            for (st::TestDevice* dev : {&device, &wide}) {
                std::unique_ptr<svg::VideoSurface> s(dev->createVideoSurface(codec, w, h, alpha, true, "x"));
                // The result is ignored on purpose, as a damaged picture may still decode; the
                // test asks only that the call returns.
                if (s)
                    s->setData(v.data(), static_cast<unsigned>(v.size()));
            }
        }
    }
    // Guards against passing with nothing tested when the corpus folder is empty or has lost many
    // of its files.
    EXPECT_GE(files, 15);
}

} // namespace

namespace {

// A DNG written by hand: one linear-raw RGB strip of 32 × 24 with the tags a reader needs.
std::vector<unsigned char> makeDng()
{
    const std::string path = Fixtures::get().dir().file("t.dng");
    const std::string py = std::string(QOV_SOURCE_DIR) + "/device/svglib/paint/tests/data/make-dng.py";
    if (!st::run("python3 '" + py + "' > '" + path + "'"))
        return {};
    return st::readFile(path);
}

TEST(ImageDecoderDngTest, aLinearRawDngIsProbedAndDeveloped)
{
    const std::vector<unsigned char> dng = makeDng();
    ASSERT_FALSE(dng.empty());
    int w = 0, h = 0, depth = 0;
    bool alpha = true;
    unsigned short orientation = 0;
    std::string error;
    ASSERT_EQ(svg::checkImageType(dng.data(), dng.size(), w, h, alpha, depth, nullptr, orientation, error),
              QOV_CODEC_DNG)
        << error;
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    EXPECT_FALSE(alpha);
    st::TestDevice device(1920, 1080, svg::sRGB);
    std::unique_ptr<svg::VideoSurface> s(device.createVideoSurface(QOV_CODEC_DNG, w, h, false, false, "dng"));
    ASSERT_TRUE(s);
    // Checks only that development succeeds; the pixels are not compared with a reference.
    EXPECT_TRUE(s->setData(dng.data(), static_cast<unsigned>(dng.size())));
    // A TIFF that is no DNG is not taken for one.
    std::vector<unsigned char> tiff = dng;
    // Entries begin at offset 10, after the 8-byte TIFF header and the 2-byte entry count, and are
    // 12 bytes long; at most 17 are looked at. Tag 0xC612 is stored low byte first as 12 C6, so
    // changing the first byte makes it 0xC613 and leaves the rest of the file intact. The script
    // must keep its directory at offset 8 for this to find the tag.
    for (size_t i = 10; i + 1 < tiff.size() && i < 10 + 17 * 12; i += 12)
        if (tiff[i] == 0x12 && tiff[i + 1] == 0xC6)
            tiff[i] = 0x13; // DNGVersion becomes an unknown tag
    EXPECT_EQ(svg::checkImageType(tiff.data(), tiff.size(), w, h, alpha, depth, nullptr, orientation, error),
              QOV_CODEC_UNKNOWN);
}

} // namespace

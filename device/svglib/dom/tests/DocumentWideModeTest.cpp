// The picture corpora (the document fixtures, the graphic elements' shapes and the filter corpus)
// played through svg::Document in the half-float modes of the software raster (DisplayP3, Rec2020,
// scRGB), read back as half floats and converted to sRGB (speed_frame_to_sRGB32). The wide modes
// blend linear light and the sRGB mode blends codes, so they are compared where no blend happens:
// pixels whose 3 x 3 neighbourhood in the sRGB drawing is one colour (no edge, gradient or blur)
// equal the sRGB drawing within 2 levels in documents of opaque paints; documents with
// translucency or filters keep a stated bound there. Blending in linear light does not depend on
// the primaries, so every pixel of the DisplayP3 and Rec2020 drawings equals the scRGB (linear
// sRGB) drawing within 2 levels, except where a filter's colour matrix or sRGB curve runs on the
// mode's own components.
#include "device/svglib/dom/Document.h"

#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "device/svglib/style/ColorSpec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using svg::testing::DocumentFrameDriver;

struct WideCase {
    const char* file; // under device/svglib
    int64_t ms;
    // The bound on the plain pixels against the sRGB drawing: 2 for opaque paints, more where a
    // flat area is a translucent blend or a filter result.
    int plainBound = 2;
    // The bound on every pixel of DisplayP3 and Rec2020 against scRGB.
    int gamutBound = 2;
};

std::ostream& operator<<(std::ostream& os, const WideCase& c)
{
    return os << c.file << "@" << c.ms << "ms";
}

bool halfFloatKernels()
{
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2 = false, f16c = false;
    ::get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2, &f16c);
    return avx2 && f16c;
}

// The processor's flags (the player probes them at start-up) and the thread's colour target
// (colours are parsed for it when the document opens), both restored afterwards.
class ModeScope {
public:
    explicit ModeScope(svg::RenderingMode mode) : m_avx2(::gs_bHasAVX2), m_f16c(::gs_bHasF16C)
    {
        bool sse2, sse3, ssse3, sse41, sse42, avx;
        ::get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &::gs_bHasAVX2, &::gs_bHasF16C);
        svg::ColorSpec::setRenderingMode(mode, svg::Gamma, 400);
    }
    ~ModeScope()
    {
        ::gs_bHasAVX2 = m_avx2;
        ::gs_bHasF16C = m_f16c;
        svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    }

private:
    bool m_avx2, m_f16c;
};

constexpr int kWidth = 200, kHeight = 150;

// The frame at `ms` of the document in `mode` as sRGB32 words, kWidth × kHeight; empty when the
// document did not open or the frame could not be read.
std::vector<uint32_t> sRGBFrame(const std::string& path, int64_t ms, svg::RenderingMode mode)
{
    ModeScope scope(mode);
    DocumentFrameDriver driver(kWidth, kHeight, "xMidYMid meet", mode);
    if (!driver.context() || !*driver.context() || !driver.open(path))
        return {};
    driver.frame(ms);
    int bits = 0, stride = 0;
    std::unique_ptr<void, svg::AlignedFree> px = driver.context()->readPixels(false, bits, stride);
    if (!px)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(px.get());
    std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
    if (mode == svg::sRGB) {
        if (bits != 8)
            return {};
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * kWidth], bytes + static_cast<size_t>(y) * stride, kWidth * 4);
        return out;
    }
    if (bits != 16)
        return {};
    const int blockWidth = (kWidth + 3) & ~3;
    std::vector<uint32_t> codes(static_cast<size_t>(blockWidth) * kHeight);
    if (!svg::speed_frame_to_sRGB32(mode, bytes, stride, codes.data(), blockWidth * 4, kWidth, kHeight))
        return {};
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * kWidth], &codes[static_cast<size_t>(y) * blockWidth], kWidth * 4);
    return out;
}

int worstChannel(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        worst = d > worst ? d : worst;
    }
    return worst;
}

class DocumentWideModeTest : public ::testing::TestWithParam<WideCase> {};

// Pixels whose 3 x 3 neighbourhood (clamped at the frame's edges) is one colour.
std::vector<bool> uniformPixels(const std::vector<uint32_t>& frame)
{
    std::vector<bool> out(frame.size(), false);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t v = frame[static_cast<size_t>(y) * kWidth + x];
            bool ok = true;
            for (int dy = -1; dy <= 1 && ok; ++dy)
                for (int dx = -1; dx <= 1 && ok; ++dx) {
                    const int nx = std::clamp(x + dx, 0, kWidth - 1), ny = std::clamp(y + dy, 0, kHeight - 1);
                    ok = frame[static_cast<size_t>(ny) * kWidth + nx] == v;
                }
            out[static_cast<size_t>(y) * kWidth + x] = ok;
        }
    return out;
}

TEST_P(DocumentWideModeTest, plainPixelsEqualTheSRGBDrawingAndTheGamutsEqualEachOther)
{
    if (!halfFloatKernels())
        GTEST_SKIP() << "the half-float modes need AVX2 and F16C";
    const WideCase& c = GetParam();
    const std::string path = std::string(QOV_TEST_DATA) + "/../../../" + c.file;
    const std::vector<uint32_t> reference = sRGBFrame(path, c.ms, svg::sRGB);
    ASSERT_FALSE(reference.empty()) << path;
    const std::vector<bool> plain = uniformPixels(reference);
    const long compared = std::count(plain.begin(), plain.end(), true);
    EXPECT_GT(compared, static_cast<long>(reference.size() / 10)) << c;
    const std::vector<uint32_t> linearSRGB = sRGBFrame(path, c.ms, svg::scRGB);
    ASSERT_EQ(linearSRGB.size(), reference.size()) << c;
    for (svg::RenderingMode mode : {svg::DisplayP3, svg::Rec2020, svg::scRGB}) {
        const std::vector<uint32_t> wide = mode == svg::scRGB ? linearSRGB : sRGBFrame(path, c.ms, mode);
        ASSERT_EQ(wide.size(), reference.size()) << c << " in mode " << mode;
        int worstPlain = 0, worstGamut = 0;
        for (size_t i = 0; i < wide.size(); ++i) {
            if (plain[i])
                worstPlain = std::max(worstPlain, worstChannel(wide[i], reference[i]));
            worstGamut = std::max(worstGamut, worstChannel(wide[i], linearSRGB[i]));
        }
        EXPECT_LE(worstPlain, c.plainBound) << c << " in mode " << mode << " (plain pixels against sRGB)";
        EXPECT_LE(worstGamut, c.gamutBound) << c << " in mode " << mode << " (every pixel against scRGB)";
        RecordProperty(std::string("plain_mode_") + std::to_string(mode), worstPlain);
        RecordProperty(std::string("gamut_mode_") + std::to_string(mode), worstGamut);
    }
}

// Bounds above 2 are what was measured plus 2 levels: translucent areas (a blend of codes against
// one of light differs by up to about 70 levels at half opacity), filters in the sRGB
// colour-interpolation space (their curve runs on the mode's own components, so edges and
// blends depend on the gamut), colour matrices and blend modes (which depend on the primaries).
INSTANTIATE_TEST_SUITE_P(
    Corpora, DocumentWideModeTest,
    ::testing::Values(
        WideCase{"dom/tests/data/document/shapes.svg", 0}, WideCase{"dom/tests/data/document/paths.svg", 0},
        WideCase{"dom/tests/data/document/gradients.svg", 0}, WideCase{"dom/tests/data/document/transforms.svg", 0},
        WideCase{"dom/tests/data/document/opacity.svg", 0, 75},
        WideCase{"dom/tests/data/document/opacity-group.svg", 0, 74},
        WideCase{"dom/tests/data/document/viewbox-meet.svg", 0},
        WideCase{"dom/tests/data/document/viewbox-slice.svg", 0},
        WideCase{"dom/tests/data/document/viewbox-none.svg", 0}, WideCase{"dom/tests/data/document/image.svg", 0},
        WideCase{"dom/tests/data/document/image-jpeg.svg", 0}, WideCase{"dom/tests/data/document/use.svg", 0},
        WideCase{"dom/tests/data/document/switch.svg", 0},
        // Mid-way (over a translucent element) and at its end. Mid-way the animated square is
        // interpolated over the components a ColorSpec holds, linear light in the half-float modes
        // and sRGB codes in sRGB (61 levels apart half way from red to blue: linear 0.5 is code
        // 188, the codes' mid-way 127; the bound is that plus the 2 levels every case has): that
        // is the animation's, not the raster's, so only the wide modes are held to each other there.
        WideCase{"dom/tests/data/document/animate-color.svg", 1000, 63},
        WideCase{"dom/tests/data/document/animate-color.svg", 2000},
        WideCase{"dom/tests/data/document/animate-transform.svg", 1000},
        // The player's default document (gradients, a translucent blurred shadow, a picture,
        // text), twice.
        WideCase{"../../share/telvora/default/demo.svg", 0, 21},
        WideCase{"../../share/telvora/default/demo.svg", 2500, 21},
        WideCase{"graphics/tests/data/pixels/circles.svg", 0, 49},
        WideCase{"graphics/tests/data/pixels/gradients.svg", 0}, WideCase{"graphics/tests/data/pixels/lines.svg", 0},
        WideCase{"graphics/tests/data/pixels/paths.svg", 0, 39},
        WideCase{"graphics/tests/data/pixels/polys.svg", 0, 69},
        WideCase{"graphics/tests/data/pixels/rects.svg", 0, 61}, WideCase{"filters/tests/data/corpus/blur-2.svg", 0},
        WideCase{"filters/tests/data/corpus/blur-8.svg", 0}, WideCase{"filters/tests/data/corpus/blur-20.svg", 0},
        WideCase{"filters/tests/data/corpus/drop-shadow.svg", 0},
        WideCase{"filters/tests/data/corpus/colour-matrix.svg", 0, 34, 33},
        WideCase{"filters/tests/data/corpus/composites.svg", 0, 53, 54},
        WideCase{"filters/tests/data/corpus/blend-modes.svg", 0, 33, 26},
        WideCase{"filters/tests/data/corpus/arithmetic.svg", 0, 46, 33},
        WideCase{"filters/tests/data/corpus/flood-offset-merge.svg", 0, 8},
        WideCase{"filters/tests/data/corpus/group-opacity.svg", 0, 48, 8},
        WideCase{"filters/tests/data/corpus/group-matrix.svg", 0, 48, 15},
        WideCase{"filters/tests/data/corpus/luminance-to-alpha.svg", 0, 69, 32},
        WideCase{"filters/tests/data/corpus/nested.svg", 0}));

} // namespace

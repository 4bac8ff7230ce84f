// The picture corpora (the document fixtures, the graphic elements' shapes and the filter corpus)
// played through svg::Document in the half-float modes of the software raster (DisplayP3, Rec2020,
// scRGB), read back as half floats, converted to sRGB (speed_frame_to_sRGB32) and compared with
// the sRGB drawing of the same document: no channel of any pixel more than 2 levels apart.
#include "device/svglib/dom/Document.h"

#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "device/svglib/style/ColorSpec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using svg::testing::DocumentFrameDriver;

struct WideCase {
    const char* file; // under device/svglib
    int64_t ms;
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

TEST_P(DocumentWideModeTest, convertedToSRGBEqualsTheSRGBDrawingWithinTwoLevels)
{
    if (!halfFloatKernels())
        GTEST_SKIP() << "the half-float modes need AVX2 and F16C";
    const WideCase& c = GetParam();
    const std::string path = std::string(QOV_TEST_DATA) + "/../../../" + c.file;
    const std::vector<uint32_t> reference = sRGBFrame(path, c.ms, svg::sRGB);
    ASSERT_FALSE(reference.empty()) << path;
    for (svg::RenderingMode mode : {svg::DisplayP3, svg::Rec2020, svg::scRGB}) {
        const std::vector<uint32_t> wide = sRGBFrame(path, c.ms, mode);
        ASSERT_EQ(wide.size(), reference.size()) << c << " in mode " << mode;
        long beyond = 0;
        int worst = 0;
        for (size_t i = 0; i < wide.size(); ++i) {
            const int d = worstChannel(wide[i], reference[i]);
            worst = d > worst ? d : worst;
            beyond += d > 2;
        }
        EXPECT_EQ(beyond, 0) << c << " in mode " << mode << ": worst " << worst << " levels";
        RecordProperty(std::string("worst_mode_") + std::to_string(mode), worst);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corpora, DocumentWideModeTest,
    ::testing::Values(
        WideCase{"dom/tests/data/document/shapes.svg", 0}, WideCase{"dom/tests/data/document/paths.svg", 0},
        WideCase{"dom/tests/data/document/gradients.svg", 0}, WideCase{"dom/tests/data/document/transforms.svg", 0},
        WideCase{"dom/tests/data/document/opacity.svg", 0}, WideCase{"dom/tests/data/document/opacity-group.svg", 0},
        WideCase{"dom/tests/data/document/viewbox-meet.svg", 0},
        WideCase{"dom/tests/data/document/viewbox-slice.svg", 0},
        WideCase{"dom/tests/data/document/viewbox-none.svg", 0}, WideCase{"dom/tests/data/document/image.svg", 0},
        WideCase{"dom/tests/data/document/image-jpeg.svg", 0}, WideCase{"dom/tests/data/document/use.svg", 0},
        WideCase{"dom/tests/data/document/switch.svg", 0},
        // Mid-way and at its end: animated colours blend on their sRGB codes in every mode.
        WideCase{"dom/tests/data/document/animate-color.svg", 1000},
        WideCase{"dom/tests/data/document/animate-color.svg", 2000},
        WideCase{"dom/tests/data/document/animate-transform.svg", 1000},
        // The player's default document (gradients, a blurred shadow, a picture, text), twice.
        WideCase{"../../share/telvora/default/demo.svg", 0}, WideCase{"../../share/telvora/default/demo.svg", 2500},
        WideCase{"graphics/tests/data/pixels/circles.svg", 0}, WideCase{"graphics/tests/data/pixels/gradients.svg", 0},
        WideCase{"graphics/tests/data/pixels/lines.svg", 0}, WideCase{"graphics/tests/data/pixels/paths.svg", 0},
        WideCase{"graphics/tests/data/pixels/polys.svg", 0}, WideCase{"graphics/tests/data/pixels/rects.svg", 0},
        WideCase{"filters/tests/data/corpus/blur-2.svg", 0}, WideCase{"filters/tests/data/corpus/blur-8.svg", 0},
        WideCase{"filters/tests/data/corpus/blur-20.svg", 0}, WideCase{"filters/tests/data/corpus/drop-shadow.svg", 0},
        WideCase{"filters/tests/data/corpus/colour-matrix.svg", 0},
        WideCase{"filters/tests/data/corpus/composites.svg", 0},
        WideCase{"filters/tests/data/corpus/blend-modes.svg", 0},
        WideCase{"filters/tests/data/corpus/arithmetic.svg", 0},
        WideCase{"filters/tests/data/corpus/flood-offset-merge.svg", 0},
        WideCase{"filters/tests/data/corpus/group-opacity.svg", 0},
        WideCase{"filters/tests/data/corpus/group-matrix.svg", 0},
        WideCase{"filters/tests/data/corpus/luminance-to-alpha.svg", 0},
        WideCase{"filters/tests/data/corpus/nested.svg", 0}));

} // namespace

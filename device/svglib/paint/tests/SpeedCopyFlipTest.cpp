// The read-back flips on the kernels: every flag set the processor allows, even and odd heights,
// strides that hold the whole blocks (the kernels run) and strides that do not (plain loops).
#include "device/svglib/paint/SpeedCopy.h"

#include "device/svglib/kernels/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// One combination of the three kernel switches, used both for the sets to try and for the values
// to put back.
struct Flags {
    bool ssse3, avx, avx2;
};

// Puts one combination into the global kernel flags for the lifetime of the object. The destructor
// must restore them, because flagSets() takes those same globals as what the processor can run,
// and a flag left off would shorten the list for later tests.
class ScopedFlags {
public:
    explicit ScopedFlags(Flags f) : m_saved{gs_bHasSSSE3, gs_bHasAVX, gs_bHasAVX2}
    {
        gs_bHasSSSE3 = f.ssse3;
        gs_bHasAVX = f.avx;
        gs_bHasAVX2 = f.avx2;
    }
    ~ScopedFlags()
    {
        gs_bHasSSSE3 = m_saved.ssse3;
        gs_bHasAVX = m_saved.avx;
        gs_bHasAVX2 = m_saved.avx2;
    }

private:
    Flags m_saved;
};

// Starts from all flags off and adds a level only where the globals already allow it and each
// level below it, so no kernel runs on a processor that lacks its instructions. With all three
// flags on this gives four sets.
std::vector<Flags> flagSets()
{
    std::vector<Flags> v{{false, false, false}};
    if (gs_bHasSSSE3)
        v.push_back({true, false, false});
    if (gs_bHasSSSE3 && gs_bHasAVX)
        v.push_back({true, true, false});
    if (gs_bHasSSSE3 && gs_bHasAVX && gs_bHasAVX2)
        v.push_back({true, true, true});
    return v;
}

// The rows of the visible width of a buffer, flipped (and for 4-byte pixels with bytes 0 and 2
// exchanged) plainly.
std::vector<unsigned char> flipped(const std::vector<unsigned char>& b, int stride, int rowBytes, int height,
                                   bool swapRB)
{
    // Starting from a full copy keeps the row padding and the byte after the last row at their old
    // values. Rows are then read from b, not from out, so no row is taken after being overwritten.
    std::vector<unsigned char> out(b);
    for (int y = 0; y < height; ++y) {
        const unsigned char* from = b.data() + static_cast<size_t>(height - 1 - y) * stride;
        unsigned char* to = out.data() + static_cast<size_t>(y) * stride;
        std::memcpy(to, from, static_cast<size_t>(rowBytes));
        // Runs for each row, so the middle row of an odd height, which stays in place, still has
        // its bytes exchanged.
        if (swapRB)
            for (int k = 0; k + 3 < rowBytes; k += 4)
                std::swap(to[k], to[k + 2]);
    }
    return out;
}

// Compares rowBytes of each row and leaves out the padding up to the stride.
bool sameVisible(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int stride, int rowBytes,
                 int height)
{
    for (int y = 0; y < height; ++y)
        if (std::memcmp(a.data() + static_cast<size_t>(y) * stride, b.data() + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(rowBytes)) != 0)
            return false;
    return true;
}

enum class Kind { A8, ABGR64, ABGR32 };

void checkFlip(Kind kind, int width, int stride, int height)
{
    const int bpp = kind == Kind::A8 ? 1 : kind == Kind::ABGR64 ? 8 : 4;
    for (const Flags& f : flagSets()) {
        ScopedFlags scoped(f);
        // The extra byte stands guard behind the last row. It also keeps the vector non-empty at
        // height 0, where b.back() is still read.
        std::vector<unsigned char> b(static_cast<size_t>(stride) * height + 1);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<unsigned char>(i * 13 + 5);
        // Computed before the call, since the flips work in place and destroy the input.
        const auto want = flipped(b, stride, width * bpp, height, kind == Kind::ABGR32);
        if (kind == Kind::A8)
            svg::speed_glreverse_A8(b.data(), stride, width, height);
        else if (kind == Kind::ABGR64)
            svg::speed_glreverse_ABGR64(b.data(), stride, width, height);
        else
            svg::speed_glreverse_ABGR32_to_ARGB32(b.data(), stride, width, height);
        EXPECT_TRUE(sameVisible(b, want, stride, width * bpp, height))
            << "width " << width << " stride " << stride << " height " << height << " flags " << f.ssse3 << f.avx
            << f.avx2;
        EXPECT_EQ(b.back(), want.back()); // the byte after the last row
    }
}

TEST(SpeedCopyFlipTest, a8FlipsWithAndWithoutWholeBlocks)
{
    // The A8 rows are 40 bytes wide: stride 64 is a multiple of 32, 48 of 16 alone, and 41 of
    // neither.
    for (int height : {0, 1, 2, 3, 4, 7})
        for (auto [width, stride] : {std::pair{40, 64}, std::pair{40, 48}, std::pair{40, 41}, std::pair{1, 32}})
            checkFlip(Kind::A8, width, stride, height);
}

TEST(SpeedCopyFlipTest, halfFloatRowsFlipThroughTheByteKernels)
{
    // Five pixels of 8 bytes make 40, so stride 40 leaves no padding at all.
    for (int height : {0, 1, 2, 3, 6})
        for (auto [width, stride] : {std::pair{5, 64}, std::pair{5, 48}, std::pair{5, 40}, std::pair{8, 64}})
            checkFlip(Kind::ABGR64, width, stride, height);
}

TEST(SpeedCopyFlipTest, colourRowsFlipAndSwapRedAndBlue)
{
    for (int height : {0, 1, 2, 3, 5, 8})
        for (auto [width, stride] :
             {std::pair{9, 64}, std::pair{9, 48}, std::pair{9, 36}, std::pair{3, 16}, std::pair{16, 64}})
            checkFlip(Kind::ABGR32, width, stride, height);
}

} // namespace

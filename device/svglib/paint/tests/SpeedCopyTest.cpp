/*
 * Checks the plain copy, the palette expansion and the in-place flips against small patterns whose
 * expected bytes can be worked out by hand. The parameterised test first asks copyPlan which path
 * a layout gets and then runs speed_copy_2d on the same pointers and strides, so a wrong choice
 * and a wrong copy show up separately. The tests share no state and leave the processor flags as
 * they find them.
 */
#include "device/svglib/paint/SpeedCopy.h"

#include "device/svglib/paint/internal/SpeedCopyPlan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using svg::internal::CopyPlan;

namespace {

// Owns a block aligned to 32 bytes, so an offset added to p sets the alignment exactly. The size
// is rounded up to a multiple of 32, as aligned_alloc expects, with 32 bytes more: 325 gives 352 +
// 32 = 384.
struct Buffer {
    explicit Buffer(size_t n) : p(static_cast<unsigned char*>(std::aligned_alloc(32, (n + 31) / 32 * 32 + 32))) {}
    ~Buffer() { std::free(p); }
    unsigned char* p;
};

// One layout and the path expected for it. Offsets are counted from a 32-byte boundary, so offset
// 3 means a misaligned first row.
struct PlanCase {
    const char* name;
    int rowBytes;
    int srcOffset, srcStride;
    int dstOffset, dstStride;
    CopyPlan plan;
};

class SpeedCopyPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SpeedCopyPlanTest, choosesItsPathAndCopiesExactly)
{
    const PlanCase& c = GetParam();
    const int rows = 5;
    Buffer src(static_cast<size_t>(c.srcOffset + c.srcStride * rows));
    Buffer dst(static_cast<size_t>(c.dstOffset + c.dstStride * rows + 16));
    for (int i = 0; i < c.srcOffset + c.srcStride * rows; ++i)
        src.p[i] = static_cast<unsigned char>(i * 31 + 7);
    // The fill value marks bytes that the copy has not touched.
    std::memset(dst.p, 0xEE, static_cast<size_t>(c.dstOffset + c.dstStride * rows + 16));
    EXPECT_EQ(svg::internal::copyPlan(src.p + c.srcOffset, c.srcStride, dst.p + c.dstOffset, c.dstStride, c.rowBytes),
              c.plan);
    svg::speed_copy_2d(src.p + c.srcOffset, c.srcStride, dst.p + c.dstOffset, c.dstStride, c.rowBytes, rows);
    for (int r = 0; r < rows; ++r)
        EXPECT_EQ(std::memcmp(src.p + c.srcOffset + r * c.srcStride, dst.p + c.dstOffset + r * c.dstStride,
                              static_cast<size_t>(c.rowBytes)),
                  0)
            << "row " << r;
    // Nothing after the last row's bytes is written.
    EXPECT_EQ(dst.p[c.dstOffset + (rows - 1) * c.dstStride + c.rowBytes], 0xEE);
}

// Rows of 64 bytes go row by row even when aligned, and 65 is enough for blocks. A stride counts
// like an offset: with 70, row 1 starts off the 32-byte grid. Misalignment in the source still
// allows blocks, while misalignment in the destination falls back to single rows.
INSTANTIATE_TEST_SUITE_P(
    Rows, SpeedCopyPlanTest,
    ::testing::Values(PlanCase{"row64AlignedIsPerRow", 64, 0, 64, 0, 64, CopyPlan::PerRow},
                      PlanCase{"row65AlignedUsesBlocks", 65, 0, 96, 0, 96, CopyPlan::AlignedBlocks},
                      PlanCase{"row65UnalignedSource", 65, 3, 96, 0, 96, CopyPlan::UnalignedBlocks},
                      PlanCase{"row65OddSourceStride", 65, 0, 70, 0, 96, CopyPlan::UnalignedBlocks},
                      PlanCase{"row65UnalignedDestination", 65, 0, 96, 5, 96, CopyPlan::PerRow},
                      PlanCase{"row65OddDestinationStride", 65, 0, 96, 0, 72, CopyPlan::PerRow},
                      PlanCase{"row200Aligned", 200, 0, 224, 0, 224, CopyPlan::AlignedBlocks}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpeedCopyTest, paletteExpandsEveryIndex)
{
    const uint32_t palette[4] = {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    std::vector<unsigned char> idx(3 * 11);
    for (size_t i = 0; i < idx.size(); ++i)
        idx[i] = static_cast<unsigned char>(i % 4);
    std::vector<uint32_t> out(3 * 12, 0);
    // The index stride is 11 bytes, the output stride is given in bytes too: 12 pixels of 4. One
    // pixel a row is therefore padding.
    svg::speed_copy_2d_with_palette(11, 3, idx.data(), 11, out.data(), 12 * 4, palette);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x)
            EXPECT_EQ(out[y * 12 + x], palette[(y * 11 + x) % 4]);
    EXPECT_EQ(out[11], 0u); // padding untouched
}

TEST(SpeedCopyTest, flipsSwapRowsAndTheABGRChannels)
{
    // Three rows of two ABGR pixels: the middle row stays but still swaps its channels.
    unsigned char px[3][8];
    // The tens of 16 name the row and the remainder the byte, so a value tells where it came from:
    // 34 is row 2, byte 2.
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 8; ++i)
            px[y][i] = static_cast<unsigned char>(16 * y + i);
    svg::speed_glreverse_ABGR32_to_ARGB32(&px[0][0], 8, 2, 3);
    EXPECT_EQ(px[0][0], 32 + 2);
    EXPECT_EQ(px[0][2], 32 + 0);
    EXPECT_EQ(px[0][1], 32 + 1);
    EXPECT_EQ(px[1][0], 16 + 2);
    EXPECT_EQ(px[2][4], 0 + 6);

    // An even height has no middle row: rows 0 and 3 change places, and so do 1 and 2.
    unsigned char a8[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    svg::speed_glreverse_A8(&a8[0][0], 3, 3, 4);
    EXPECT_EQ(a8[0][0], 10);
    EXPECT_EQ(a8[1][2], 9);
    EXPECT_EQ(a8[3][1], 2);
}

} // namespace

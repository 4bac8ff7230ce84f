/*
 * Checks the shared behaviour of paint contexts and devices, with a recording context as the
 * concrete class. A context keeps a stack of clip regions whose bottom entry is its own area; a
 * push adds a narrowed entry, and getClipRect cuts the top entry by the list it is given. Similar
 * contexts come from the device a context was made with and carry the root of the context that
 * asked. The static helpers for screenshots, operator names and back end classes are called
 * without a context.
 */
#include "device/svglib/paint/PaintCtx.h"

#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using svg::ClipList;
using svg::PaintCtx;
using svg::RecordingPaintCtx;
using svg::Region;

namespace {

// Keeps the regions in the order given, which matters once a clip list offset skips entries from
// the front.
ClipList clips(std::initializer_list<Region> regions)
{
    ClipList l;
    for (const Region& r : regions)
        l.append(r);
    return l;
}

// A Region holds edges and not a size: a 40x30 context placed at (5, 7) spans 5..45 and 7..37.
TEST(PaintCtxTest, freshContextClipsToItsAreaAndPopKeepsIt)
{
    RecordingPaintCtx ctx(40, 30, svg::SurfaceARGB, 5, 7);
    EXPECT_EQ(ctx.getClipRect(ClipList()), (Region{5, 7, 45, 37}));
    // The bottom entry is the area itself and has to survive a pop, otherwise later clip queries
    // would have nothing to start from.
    ctx.pop();
    EXPECT_EQ(ctx.clipDepth(), 1u);
    EXPECT_EQ(ctx.getClipRect(ClipList()), (Region{5, 7, 45, 37}));
}

struct ClipCase {
    const char* name;
    std::vector<Region> list;
    // Number of entries skipped at the front of the list before the rest are intersected.
    int offset;
    Region want;
};

class PaintCtxClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(PaintCtxClipTest, intersectsWithoutEverInverting)
{
    RecordingPaintCtx ctx(100, 100);
    ClipList l;
    for (const Region& r : GetParam().list)
        l.append(r);
    // The offset belongs to the context and not to the list, so it is set before the query it
    // should affect.
    ctx.setClipListOffset(GetParam().offset);
    const Region r = ctx.getClipRect(l);
    EXPECT_EQ(r, GetParam().want);
    // Checked apart from the wanted region, so a row that asked for an inverted region would still
    // fail.
    EXPECT_GE(r.x1, r.x0);
    EXPECT_GE(r.y1, r.y0);
}

// Lower edges take the maximum and upper edges the minimum; an upper edge that ends below its
// lower edge is lifted to it. For rightOfTheArea x0 is max(0, 150) = 150 and x1 is min(100, 200) =
// 100, lifted to 150. For disjointPair both axes give 20 and 10, which becomes 20..20. An offset
// past the end of the list leaves no entries, so the whole area remains.
INSTANTIATE_TEST_SUITE_P(
    Lists, PaintCtxClipTest,
    ::testing::Values(ClipCase{"empty", {}, 0, {0, 0, 100, 100}},
                      ClipCase{"inside", {{10, 20, 30, 40}}, 0, {10, 20, 30, 40}},
                      ClipCase{"two", {{10, 10, 60, 60}, {40, 0, 200, 50}}, 0, {40, 10, 60, 50}},
                      ClipCase{"rightOfTheArea", {{150, 10, 200, 20}}, 0, {150, 10, 150, 20}},
                      ClipCase{"aboveTheArea", {{10, -50, 20, -10}}, 0, {10, 0, 20, 0}},
                      ClipCase{"disjointPair", {{0, 0, 10, 10}, {20, 20, 30, 30}}, 0, {20, 20, 20, 20}},
                      ClipCase{"offsetSkipsLeadingEntries", {{0, 0, 10, 10}, {5, 5, 50, 50}}, 1, {5, 5, 50, 50}},
                      ClipCase{"offsetPastTheList", {{0, 0, 10, 10}}, 3, {0, 0, 100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PaintCtxTest, pushNarrowsAndResetReturnsToTheArea)
{
    RecordingPaintCtx ctx(100, 100);
    // The new entry is the area cut by both the viewbox and the list: x runs from max(0, 10, 0) =
    // 10 to min(100, 90, 50) = 50, while y keeps the viewbox's 10..90.
    ctx.pushAndClipToViewbox(Region{10, 10, 90, 90}, clips({{0, 0, 50, 100}}));
    EXPECT_EQ(ctx.getClipRect(ClipList()), (Region{10, 10, 50, 90}));
    // The second push works on the 10..50 by 10..90 entry: x becomes 60..50 and y 10..5, and both
    // collapse onto their lower edge.
    ctx.pushAndClipToViewbox(Region{60, 0, 70, 5}, ClipList());
    EXPECT_EQ(ctx.getClipRect(ClipList()), (Region{60, 10, 60, 10})); // collapsed, not inverted
    for (int i = 0; i < 20; ++i)                                      // past the first growth of the stack
        ctx.pushAndClipToViewbox(Region{0, 0, 100, 100}, ClipList());
    // One entry for the area, two pushes above and twenty from the loop.
    EXPECT_EQ(ctx.clipDepth(), 23u);
    ctx.pop();
    EXPECT_EQ(ctx.clipDepth(), 22u);
    // Drops every pushed entry at once, however deep the stack is, and leaves the area as it was
    // at construction.
    ctx.resetClip();
    EXPECT_EQ(ctx.clipDepth(), 1u);
    EXPECT_EQ(ctx.getClipRect(ClipList()), (Region{0, 0, 100, 100}));
}

TEST(PaintCtxTest, serialsCountUpAndLabelsNameTheContext)
{
    RecordingPaintCtx a(10, 20, svg::SurfaceRGB);
    RecordingPaintCtx b(3, 4, svg::SurfaceA8);
    RecordingPaintCtx c(5, 6, svg::SurfaceARGB);
    // Holds because no other context is constructed between these two; a new one placed between
    // them would break the step of one.
    EXPECT_EQ(b.getSerial(), a.getSerial() + 1);
    a.setProfilingLabel("canvas");
    EXPECT_EQ(a.getProfilingLabel(), "canvas #" + std::to_string(a.getSerial()) + " (RGB 10x20)");
    b.setProfilingLabel("mask");
    EXPECT_EQ(b.getProfilingLabel(), "mask #" + std::to_string(b.getSerial()) + " (A8 3x4)");
    // An empty name is not special: the blank before the number stays, so the label starts with a
    // space.
    c.setProfilingLabel("");
    EXPECT_EQ(c.getProfilingLabel(), " #" + std::to_string(c.getSerial()) + " (ARGB 5x6)");
}

TEST(PaintCtxTest, freshStateAndFrameValues)
{
    RecordingPaintCtx ctx(10, 10);
    EXPECT_EQ(ctx.getRoot(), &ctx);
    EXPECT_EQ(ctx.getGPUFrameTime(), 0);
    EXPECT_FALSE(ctx.getGradientBox().set);
    EXPECT_FALSE(ctx.isAlphaOnly());
    // This context registers no counters, so the answer is -1 whether or not the name is empty.
    EXPECT_EQ(ctx.addPerfCounter("anything"), -1);
    EXPECT_EQ(ctx.addPerfCounter(""), -1);
    // The third value is read back below as x2 = 3, so the arguments are edges; taken as a width
    // it would have given 1 + 3 = 4.
    ctx.setGradientBoundingBox(1, 2, 3, 4);
    EXPECT_TRUE(ctx.getGradientBox().set);
    ctx.cancelGradientBoundingBox();
    EXPECT_FALSE(ctx.getGradientBox().set);
    EXPECT_EQ(ctx.getGradientBox().x2, 3.0f); // only the flag is cleared
    ctx.setFrameTime(std::chrono::nanoseconds(5), std::chrono::nanoseconds(-2));
    EXPECT_EQ(ctx.getFrameOffset().count(), -2);
    EXPECT_TRUE(ctx.getSyncFence()->reached());
    EXPECT_EQ(ctx.getSurface(svg::BackendCairo), nullptr);
    // Both start at a value that is easy to recognise: finding 7 in bits afterwards shows that a
    // read without a result left it alone.
    int bits = 7, stride = 7;
    EXPECT_EQ(ctx.readPixels(false, bits, stride).get(), nullptr);
    EXPECT_EQ(bits, 7);
}

TEST(PaintCtxTest, screenshotsGoThroughTheEncoder)
{
    const int w = 4, h = 2;
    // aligned_alloc wants a size that is a multiple of the alignment, which 32 bytes for each of
    // the two rows gives. A unique_ptr to void needs its own deleter, as the default one cannot
    // delete void.
    std::unique_ptr<void, svg::AlignedFree> pixels(std::aligned_alloc(32, 32 * h));
    std::memset(pixels.get(), 0x80, 32 * h);
    std::unique_ptr<unsigned char[]> out;
    unsigned long length = 0;
    std::string error;
    // The pixels are moved into the call, so this test no longer owns them afterwards. The
    // assertion stops the test on failure because the lines below read the output.
    ASSERT_TRUE(
        PaintCtx::compressScreenshot(64, 0, svg::SurfaceRGB, w, h, 8, 13, 1, std::move(pixels), 32, out, length, error))
        << error;
    ASSERT_GT(length, 8u);
    EXPECT_EQ(std::memcmp(out.get(), "\x89PNG", 4), 0);
    // Without pixels the call fails and also sets length back to 0, so the size of the earlier
    // picture is not mistaken for a new one. The error text has to be filled in as well.
    EXPECT_FALSE(PaintCtx::compressScreenshot(64, 0, svg::SurfaceRGB, w, h, 8, 13, 1, nullptr, 32, out, length, error));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(error.empty());
}

TEST(PaintCtxTest, flushesStartThenWait)
{
    RecordingPaintCtx ctx(10, 10);
    EXPECT_EQ(ctx.flushBlocking(), 0);
    ctx.flushSimple();
    // The blocking and the simple flush are each counted once.
    EXPECT_EQ(ctx.flushCount(), 2);
}

struct OperatorCase {
    // A plain int, so the table can hold numbers that name no operation.
    int op;
    const char* name;
};

class PaintCtxOperatorTest : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(PaintCtxOperatorTest, namesCompositeOperations)
{
    EXPECT_STREQ(PaintCtx::operatorName(static_cast<PaintCtx::CompositeOperation>(GetParam().op)), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Ops, PaintCtxOperatorTest,
                         ::testing::Values(OperatorCase{0, "src_over"}, OperatorCase{3, "src_out"},
                                           OperatorCase{5, "dst_atop"}, OperatorCase{9, "copy"},
                                           OperatorCase{10, "xor"}, OperatorCase{14, "lighten"},
                                           OperatorCase{15, "???"}, OperatorCase{-1, "???"}));

struct MaskCase {
    int made, wanted;
    bool shared;
};

class BackendClassTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BackendClassTest, surfacesServeBackendsOfTheirClass)
{
    EXPECT_EQ(svg::backendsShareSurfaces(GetParam().made, GetParam().wanted), GetParam().shared)
        << GetParam().made << " -> " << GetParam().wanted;
}

// Cairo and plain back ends share within their class, as 2 with 11 and 1 with 4. Native ones share
// only with themselves: 9 serves 9 but not 3, though both are in the native mask. A number in no
// class does not even match itself, as with 12. Numbers such as -1 and 40 are no valid shift
// counts for a 32-bit mask, so the range has to be checked before a bit is tested.
INSTANTIATE_TEST_SUITE_P(Pairs, BackendClassTest,
                         ::testing::Values(MaskCase{2, 2, true}, MaskCase{2, 11, true}, MaskCase{11, 5, true},
                                           MaskCase{8, 2, true}, MaskCase{2, 9, false}, MaskCase{0, 10, true},
                                           MaskCase{1, 4, true}, MaskCase{4, 2, false}, MaskCase{9, 9, true},
                                           MaskCase{9, 3, false}, MaskCase{6, 6, true}, MaskCase{12, 12, false},
                                           MaskCase{13, 9, false}, MaskCase{-1, 2, false}, MaskCase{40, 40, false}));

// The three masks are disjoint and together cover 0 to 11, so each of those numbers has exactly
// one class.
TEST(BackendClassTest, masksCoverTheirValues)
{
    EXPECT_EQ(svg::kBackendCairoClass, (1u << 2) | (1u << 5) | (1u << 8) | (1u << 11));
    EXPECT_EQ(svg::kBackendPlainClass, (1u << 0) | (1u << 1) | (1u << 4) | (1u << 7) | (1u << 10));
    EXPECT_EQ(svg::kBackendNativeClass, (1u << 3) | (1u << 6) | (1u << 9));
}

// A device whose similar contexts can be made usable or not, counting what it made.
class CountingDevice : public svg::PaintDevice {
public:
    CountingDevice() : PaintDevice(svg::BackendCairo, 640, 480, static_cast<svg::RenderingMode>(0), nullptr, nullptr) {}
    svg::PaintCtx* createPaintCtx(int w, int h, svg::SurfaceType t, int x, int y) override
    {
        return new RecordingPaintCtx(w, h, t, x, y, this);
    }
    svg::PaintCtx* createSimilar(int w, int h, svg::SurfaceType t, int x, int y) override
    {
        ++made;
        // Passing the device along lets the new context make similar contexts in its turn, as the
        // nested one below does.
        auto* ctx = new RecordingPaintCtx(w, h, t, x, y, this);
        // The flag is read when the context is made, so a test changes it before the call that
        // should be refused.
        ctx->setUsable(usable);
        return ctx;
    }
    bool usable = true;
    int made = 0;
};

TEST(PaintCtxTest, similarContextsShareTheRootAndUnusableOnesAreDropped)
{
    // Declared first so that it is destroyed last: the contexts below hold a pointer to it, and
    // they go in the order nested, layer, frame.
    CountingDevice device;
    std::unique_ptr<svg::PaintCtx> frame(device.createPaintCtx(640, 480, svg::SurfaceRGB, 0, 0));
    std::unique_ptr<svg::PaintCtx> layer(frame->createSimilar(PaintCtx::UsageScene, 20, 10, svg::SurfaceA8, 3, 4));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getRoot(), frame.get());
    std::unique_ptr<svg::PaintCtx> nested(layer->createSimilar(PaintCtx::UsageRaster, 5, 5, svg::SurfaceARGB, 0, 0));
    ASSERT_NE(nested, nullptr);
    // The root is handed down unchanged: a context made from the layer names the frame and not the
    // layer.
    EXPECT_EQ(nested->getRoot(), frame.get());
    device.usable = false;
    EXPECT_EQ(frame->createSimilar(PaintCtx::UsageScene, 20, 10, svg::SurfaceARGB, 0, 0), nullptr);
    // Layer, nested and the refused one: the device did make the third context, and createSimilar
    // dropped it after finding it unusable.
    EXPECT_EQ(device.made, 3);
    // Built without a device, so there is nothing to ask for a similar context and the answer is
    // null.
    RecordingPaintCtx orphan(10, 10);
    EXPECT_EQ(orphan.createSimilar(PaintCtx::UsageScene, 5, 5, svg::SurfaceRGB, 0, 0), nullptr);
}

TEST(PaintDeviceTest, baseAnswersOneOutputAndNoSurfaces)
{
    CountingDevice device;
    const auto infos = device.getOutputInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].name.empty());
    EXPECT_FALSE(infos[0].connectorKnown);
    EXPECT_FALSE(infos[0].hdmi);
    EXPECT_EQ(infos[0].cecPhysicalAddress, 0xFFFF);
    EXPECT_EQ(infos[0].details, nullptr);
    EXPECT_TRUE(device.isPortOn());
    // The outputs start away from the expected answers, so the checks below only pass if
    // getVSyncInfo writes them.
    bool locked = true;
    std::chrono::nanoseconds period(5);
    double drift = 1;
    device.getVSyncInfo(locked, period, drift);
    EXPECT_FALSE(locked);
    EXPECT_EQ(period.count(), 0);
}

} // namespace

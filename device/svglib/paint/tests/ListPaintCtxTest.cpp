/*
 * Checks deferred painting: a list context stores drawing calls as operations, and running these
 * against another context does the drawing. The first tests record calls and inspect the stored
 * operations, or replay them into a recording context to see what arrives. Surfaces and filter
 * results are deferred too, and are resolved only when a replay asks for them. Taking a snapshot
 * moves the operations out of the context, so the order of drawing, snapshot and inspection
 * matters. The last tests compare an optimised replay, which leaves out solid fills hidden by a
 * later opaque picture, with running the operations one by one.
 */
#include "device/svglib/paint/ListPaintCtx.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/CairoSurface.h"
#include "device/svglib/paint/ListDevice.h"
#include "device/svglib/paint/ListFilterSurfaces.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SimilarSurface.h"
#include "device/svglib/paint/internal/ListOps.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/tests/LogCapture.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace svg;
using Op = ListPaintCtx::Op;

// Paint parameters with a solid fill and everything else at its default.
Properties::PaintParams solidFill(float r, float g, float b)
{
    Properties::PaintParams p;
    p.fill = PaintServer(ColorSpec(r, g, b));
    return p;
}

// The three members build on each other: the list device wraps the real one and the context
// records for the list device. Each takes the address of the one before, so the declaration order
// has to stay.
class ListPaintCtxTest : public ::testing::Test {
protected:
    CairoRasterDevice m_real{sRGB, 64, 48, nullptr};
    ListDevice m_list{&m_real};
    ListPaintCtx m_ctx{&m_list, PaintCtx::UsageScene, SurfaceRGB, 64, 48, 0, 0};

    // Not a plain getter: it moves what was recorded so far into the surface it returns. Gives
    // null when the surface is of another class.
    std::shared_ptr<SimilarSurface> snapshot(PaintCtx& ctx)
    {
        return std::dynamic_pointer_cast<SimilarSurface>(ctx.getSurface(BackendList));
    }
};

TEST_F(ListPaintCtxTest, listDeviceWrapsTheRealDevice)
{
    EXPECT_EQ(m_list.getBackend(), BackendList);
    EXPECT_EQ(m_list.getWidth(), 64);
    EXPECT_EQ(m_list.getHeight(), 48);
    EXPECT_EQ(m_list.getVideoSurfaceFactory(), nullptr);
    // The list device makes no contexts itself. The tests construct the first one directly and get
    // layers from createSimilar of a context.
    EXPECT_EQ(m_list.createPaintCtx(8, 8, SurfaceARGB, 0, 0), nullptr);
    EXPECT_EQ(m_list.createSimilar(8, 8, SurfaceARGB, 0, 0), nullptr);
    std::unique_ptr<RasterSurface> raster(m_list.createRasterSurface(SurfaceARGB, 4, 4, 0));
    ASSERT_NE(raster, nullptr); // made by the real device
    EXPECT_EQ(raster->getWidth(), 4);
    EXPECT_TRUE(m_ctx.flushWait() == 0 && static_cast<bool>(m_ctx));
    EXPECT_EQ(m_ctx.getBackend(), BackendList);
    // The font size in force before a setFont call.
    EXPECT_FLOAT_EQ(m_ctx.fontInfo().size, 12.0f);
}

TEST_F(ListPaintCtxTest, recordsCallsWithCopiesOfTheirArguments)
{
    PathSpec path = PathSpec::Rect(1, 2, 3, 4);
    Properties::PaintParams params = solidFill(1, 0, 0);
    params.dashArray.push_back(2);
    m_ctx.setProfilingLabel("shape");
    // State set on the context is not an operation of its own; it is stored inside the operations
    // recorded after it, which is why two draws give exactly two entries.
    m_ctx.setGradientBoundingBox(1, 2, 3, 4);
    ClipList clips;
    clips.push_back(Region{0, 0, 10, 10});
    m_ctx.fill(Matrix(2, 0, 0, 2, 5, 5), path, params, 0.5f, clips);
    m_ctx.fillAndStroke(Matrix::identity, path, params, 1, clips, true);
    // The caller's path and parameters change after recording. The checks below still expect the
    // plain rectangle, one dash entry and red, so an operation holding references would fail here.
    path.lineTo(9, 9);
    params.dashArray.push_back(7);
    params.fill = PaintServer(ColorSpec(0, 1, 0));

    const auto& ops = m_ctx.operations();
    ASSERT_EQ(ops.size(), 2u);
    const auto* fill = dynamic_cast<const ListPathOp*>(ops[0].get());
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->action, Op::ActionFill);
    EXPECT_EQ(fill->label, m_ctx.getProfilingLabel());
    EXPECT_EQ(fill->path, PathSpec::Rect(1, 2, 3, 4));
    EXPECT_EQ(fill->params.dashArray.size(), 1u);
    EXPECT_EQ(fill->params.fill, PaintServer(ColorSpec(1, 0, 0)));
    EXPECT_TRUE(fill->gradientBox.set);
    // A clip list is stored reduced to a single region.
    EXPECT_EQ(fill->clip, (Region{0, 0, 10, 10}));
    EXPECT_FLOAT_EQ(fill->transform.a, 2);
    const auto* both = static_cast<const ListPathOp*>(ops[1].get());
    EXPECT_EQ(both->action, Op::ActionFillAndStroke);
    EXPECT_EQ(both->clip, (Region{0, 0, 64, 48})); // unclipped: the whole context
}

TEST_F(ListPaintCtxTest, glyphRunsKeepTheFontOfTheirTimeAndEmptyRunsRecordNothing)
{
    // The first number of a glyph is its index; the second run entry is therefore expected to read
    // 4.
    PaintCtx::Glyph g[2] = {{3, 1, 2}, {4, 5, 6}};
    m_ctx.fillAndStrokeGlyphs(Matrix::identity, solidFill(0, 0, 0), g, 0, 0, 1, ClipList());
    // A negative count is treated like an empty run: neither may leave an operation or read the
    // array.
    m_ctx.fillAndStrokeGlyphs(Matrix::identity, solidFill(0, 0, 0), g, -1, 0, 1, ClipList());
    EXPECT_TRUE(m_ctx.operations().empty());
    m_ctx.setFont(20, nullptr, "/fonts/a.ttf", 1, 8, 2);
    m_ctx.fillAndStrokeGlyphs(Matrix::identity, solidFill(0, 0, 0), g, 2, 1.5f, 0.25f, ClipList());
    // Changing the font after recording must not reach the stored run, which would otherwise be
    // replayed with the wrong file and size.
    m_ctx.setFont(30, nullptr, "/fonts/b.ttf", 0, 0, 0);
    ASSERT_EQ(m_ctx.operations().size(), 1u);
    const auto* run = static_cast<const ListGlyphOp*>(m_ctx.operations()[0].get());
    EXPECT_EQ(run->action, Op::ActionGlyphs);
    ASSERT_EQ(run->glyphs.size(), 2u);
    EXPECT_EQ(run->glyphs[1].index, 4u);
    EXPECT_FLOAT_EQ(run->spacing, 1.5f);
    EXPECT_FLOAT_EQ(run->opacity, 0.25f);
    EXPECT_EQ(run->font.file, "/fonts/a.ttf");
    EXPECT_FLOAT_EQ(run->font.size, 20);
    EXPECT_EQ(run->font.fontFlags, 2);
}

// Every operator is recorded and handed to the real context, source-over or not.
TEST_F(ListPaintCtxTest, solidRectanglesAndSurfacesKeepTheirOperatorThroughReplay)
{
    std::unique_ptr<PaintCtx> layer(m_ctx.createSimilar(PaintCtx::UsageScene, 8, 8, SurfaceARGB, 0, 0));
    layer->fill(Matrix::identity, PathSpec::Rect(0, 0, 8, 8), solidFill(0, 0, 1), 1, ClipList());
    // The snapshot holds the layer's drawing in deferred form; the loop below records it four
    // times, once for each operator.
    SurfacePtr s = layer->getSurface(BackendList);
    const Properties::CompositeOperation ops[] = {Properties::SrcOver, Properties::Copy, Properties::DstOut,
                                                  Properties::Multiply};
    for (auto op : ops) {
        m_ctx.fillSolidRect(0, 0, 4, 4, PaintServer(ColorSpec(1, 0, 0)), 0.5f, "ignored", op);
        m_ctx.fillSurface(0, 0, 8, 8, s, Region{0, 0, 8, 8}, Matrix::identity, ColorSpec(), 1, "", nullptr, op);
    }
    // Replay target that notes the calls it receives. It gets the real device, not the list
    // device, as replay is where deferred surfaces become real ones.
    RecordingPaintCtx target(64, 48, SurfaceRGB, 0, 0, &m_real);
    for (const auto& op : m_ctx.operations())
        op->run(&target);
    // Points into the target's own call records, so nothing more may be drawn on the target while
    // these are in use.
    std::vector<const RecordingPaintCtx::Call*> calls;
    for (const auto& c : target.calls())
        if (c.op == "fillSolidRect" || c.op == "fillSurface")
            calls.push_back(&c);
    // Four operators with two calls each give eight entries; operator i has its rectangle at 2 × i
    // and its surface at 2 × i + 1, for instance 4 and 5 for DstOut.
    ASSERT_EQ(calls.size(), 2 * std::size(ops));
    for (size_t i = 0; i < std::size(ops); ++i) {
        EXPECT_EQ(calls[2 * i]->op, "fillSolidRect");
        EXPECT_EQ(calls[2 * i]->op2, ops[i]) << i;
        EXPECT_EQ(calls[2 * i]->label, ""); // the context's label, not the call's
        EXPECT_EQ(calls[2 * i + 1]->op, "fillSurface");
        EXPECT_EQ(calls[2 * i + 1]->op2, ops[i]) << i;
        // The layer was recorded as a deferred surface; by now it must have been resolved to
        // something the target can draw.
        EXPECT_NE(calls[2 * i + 1]->surface, nullptr);
    }
}

TEST_F(ListPaintCtxTest, surfacesOfOtherBackEndsAreNotRecorded)
{
    auto foreign = std::make_shared<Surface>(); // a Cairo-class surface
    std::unique_ptr<PaintCtx> layer(m_ctx.createSimilar(PaintCtx::UsageScene, 8, 8, SurfaceARGB, 0, 0));
    SurfacePtr deferred = layer->getSurface(BackendList);
    // Three ways to be refused: no source, a source of another back end, and a good source with a
    // foreign mask. The last matters because the mask is resolved at replay just like the source.
    m_ctx.fillSurface(0, 0, 8, 8, nullptr, Region{0, 0, 8, 8}, Matrix::identity, ColorSpec(), 1, "", nullptr,
                      Properties::SrcOver);
    m_ctx.fillSurface(0, 0, 8, 8, foreign, Region{0, 0, 8, 8}, Matrix::identity, ColorSpec(), 1, "", nullptr,
                      Properties::SrcOver);
    m_ctx.fillSurface(0, 0, 8, 8, deferred, Region{0, 0, 8, 8}, Matrix::identity, ColorSpec(), 1, "", foreign,
                      Properties::SrcOver);
    EXPECT_TRUE(m_ctx.operations().empty());
    Region out;
    EXPECT_EQ(m_ctx.filterGaussian(0, 0, foreign, Region{0, 0, 8, 8}, 2, 2, out, false), nullptr);
    const float m[4][5] = {};
    EXPECT_EQ(m_ctx.filterColorMatrix(0, 0, foreign, Region{0, 0, 8, 8}, m), nullptr);
    float k = 0;
    // One foreign input is enough to refuse a composition, even though the other is deferred.
    EXPECT_EQ(m_ctx.filterComposition(Region{0, 0, 8, 8}, SurfaceARGB, Properties::SrcIn, 0, 0, foreign,
                                      Region{0, 0, 8, 8}, ColorSpec(), 1, 0, 0, deferred, Region{0, 0, 8, 8},
                                      ColorSpec(), 1, out, k),
              nullptr);
    // The other operators are recorded too (composed at replay by the target's slot): over both
    // inputs, opacity 1.
    EXPECT_NE(m_ctx.filterComposition(Region{0, 0, 8, 8}, SurfaceARGB, Properties::Xor, 0, 0, deferred,
                                      Region{0, 0, 8, 8}, ColorSpec(), 1, 0, 0, deferred, Region{0, 0, 8, 8},
                                      ColorSpec(), 1, out, k),
              nullptr);
    EXPECT_EQ(out, (Region{0, 0, 8, 8}));
    EXPECT_EQ(k, 1);
    // Arithmetic is recorded the same way: over the inputs, or the whole clip for a positive k4.
    const float foreignK[4] = {0, 1, 0, 0};
    EXPECT_EQ(m_ctx.filterArithmetic(Region{0, 0, 8, 8}, foreignK, 0, 0, foreign, Region{0, 0, 8, 8}, ColorSpec(), 1,
                                     0, 0, deferred, Region{0, 0, 8, 8}, ColorSpec(), 1, out),
              nullptr);
    // Regions are given by their corners. Without k4 the result covers both inputs: (2, 2, 8, 8)
    // joined with (4, 4, 12, 10) is (2, 2, 12, 10). A positive k4 is added to each pixel, also
    // where both inputs are transparent, so the result fills the whole clip of 16 × 16.
    struct Case {
        float k[4];
        Region expected;
    } cases[] = {{{0, 1, 1, 0}, Region{2, 2, 12, 10}}, {{0, 1, 0, 0.5f}, Region{0, 0, 16, 16}}};
    for (const Case& c : cases) {
        EXPECT_NE(m_ctx.filterArithmetic(Region{0, 0, 16, 16}, c.k, 2, 2, deferred, Region{2, 2, 8, 8}, ColorSpec(),
                                         1, 4, 4, deferred, Region{4, 4, 12, 10}, ColorSpec(), 1, out),
                  nullptr);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(ListPaintCtxTest, filtersGiveDeferredSurfacesOfTheRightTypeAndSize)
{
    std::unique_ptr<PaintCtx> a8(m_ctx.createSimilar(PaintCtx::UsageScene, 20, 10, SurfaceA8, 0, 0));
    EXPECT_TRUE(a8->isAlphaOnly());
    std::unique_ptr<PaintCtx> rgb(m_ctx.createSimilar(PaintCtx::UsageScene, 20, 10, SurfaceRGB, 0, 0));
    // Written by the filters with the area their result covers; callers need it to place the
    // result, as this can differ from the input's area.
    Region out;
    SurfacePtr blurA8 = m_ctx.filterGaussian(0, 0, a8->getSurface(BackendList), Region{0, 0, 20, 10}, 2, 1, out, false);
    ASSERT_NE(blurA8, nullptr);
    EXPECT_EQ(blurA8->surfaceType, SurfaceA8);
    EXPECT_EQ(blurA8->width, out.width());
    EXPECT_GT(out.width(), 20); // the blur spreads beyond its input
    SurfacePtr blurRGB = m_ctx.filterGaussian(0, 0, rgb->getSurface(BackendList), Region{0, 0, 20, 10}, 2, 1, out,
                                              false);
    // An opaque input gives a result with alpha, because blurred edges fade out to transparent.
    EXPECT_EQ(blurRGB->surfaceType, SurfaceARGB);
    EXPECT_EQ(static_cast<ListSurface*>(blurRGB.get())->getListType(), ListSurface::TypeGaussian);
    const float m[4][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};
    // An alpha-only surface has no colours for the matrix to work on, so the filter gives null.
    EXPECT_EQ(m_ctx.filterColorMatrix(0, 0, a8->getSurface(BackendList), Region{0, 0, 20, 10}, m), nullptr);
    SurfacePtr cm = m_ctx.filterColorMatrix(0, 0, rgb->getSurface(BackendList), Region{2, 2, 12, 8}, m);
    ASSERT_NE(cm, nullptr);
    EXPECT_EQ(cm->surfaceType, SurfaceRGB);
    // The result is as large as the region asked for, not as the input: 12 - 2 = 10.
    EXPECT_EQ(cm->width, 10);
    float k = 0;
    SurfacePtr srcOut = m_ctx.filterComposition(Region{0, 0, 20, 10}, SurfaceARGB, Properties::SrcOut, 0, 0,
                                                rgb->getSurface(BackendList), Region{0, 0, 20, 10}, ColorSpec(), 0.5f,
                                                0, 0, nullptr, Region{5, 0, 20, 10}, ColorSpec(), 3, out, k);
    ASSERT_NE(srcOut, nullptr);
    // The inputs have opacities 0.5 and 3; k comes back as 0.5 and not as their product of 1.5.
    EXPECT_FLOAT_EQ(k, 0.5f);
    // The first input ends at x = 5 and the second begins at x = 10. Source-in keeps only what
    // both cover, so there is nothing to make.
    SurfacePtr none = m_ctx.filterComposition(Region{0, 0, 20, 10}, SurfaceARGB, Properties::SrcIn, 0, 0, nullptr,
                                              Region{0, 0, 5, 5}, ColorSpec(), 1, 0, 0, nullptr, Region{10, 5, 20, 10},
                                              ColorSpec(), 1, out, k);
    EXPECT_EQ(none, nullptr); // nothing of A meets B
}

TEST_F(ListPaintCtxTest, colourSpaceConversionsAreRecordedAndMadeAtReplayByTheTargetsSlot)
{
    std::unique_ptr<PaintCtx> a8(m_ctx.createSimilar(PaintCtx::UsageScene, 20, 10, SurfaceA8, 0, 0));
    std::unique_ptr<PaintCtx> rgb(m_ctx.createSimilar(PaintCtx::UsageScene, 20, 10, SurfaceRGB, 0, 0));
    rgb->fill(Matrix::identity, PathSpec::Rect(0, 0, 20, 10), solidFill(1, 0, 0), 1, ClipList());
    // Two refusals: an alpha-only input, which has no colours to convert, and an empty region.
    EXPECT_EQ(m_ctx.filterColorSpace(0, 0, a8->getSurface(BackendList), Region{0, 0, 20, 10}, true), nullptr);
    EXPECT_EQ(m_ctx.filterColorSpace(0, 0, rgb->getSurface(BackendList), Region{}, true), nullptr);
    SurfacePtr linear = m_ctx.filterColorSpace(0, 0, rgb->getSurface(BackendList), Region{2, 2, 12, 8}, true);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->surfaceType, SurfaceRGB);
    EXPECT_EQ(linear->width, 10);
    EXPECT_EQ(linear->height, 6);
    // The input is itself a deferred conversion, so the two form a chain. The last argument turns
    // the direction round.
    SurfacePtr back = m_ctx.filterColorSpace(2, 2, linear, Region{2, 2, 12, 8}, false);
    ASSERT_NE(back, nullptr);
    // Drawing the end of the chain is what makes the replay ask for the outer conversion, and
    // through it for the inner one.
    m_ctx.fillSurface(2, 2, 12, 8, back, Region{2, 2, 12, 8}, Matrix::identity, ColorSpec(), 1, "", nullptr,
                      Properties::SrcOver);
    RecordingPaintCtx target(64, 48, SurfaceRGB, 0, 0, &m_real);
    for (const auto& op : m_ctx.operations())
        op->run(&target);
    std::vector<const RecordingPaintCtx::Call*> conversions;
    for (const auto& c : target.calls())
        if (c.op == "filterColorSpace")
            conversions.push_back(&c);
    ASSERT_EQ(conversions.size(), 2u); // the inner one first, asked for by the outer
    EXPECT_EQ(conversions[0]->rect, (Region{2, 2, 12, 8}));
    EXPECT_EQ(conversions[1]->rect, (Region{2, 2, 12, 8}));
}

TEST_F(ListPaintCtxTest, snapshotsAreReusedUntilSomethingIsDrawnAndThenContinueTheDrawing)
{
    m_ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 4, 4), solidFill(1, 0, 0), 1, ClipList());
    auto first = snapshot(m_ctx);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getListType(), ListSurface::TypeSimilarScene);
    EXPECT_EQ(first->operations()->size(), 1u);
    EXPECT_TRUE(m_ctx.operations().empty()); // moved, not copied
    // Nothing was drawn in between, so the same object is returned. Callers can compare pointers
    // to see whether the content changed.
    EXPECT_EQ(snapshot(m_ctx), first);
    m_ctx.fill(Matrix::identity, PathSpec::Rect(4, 4, 4, 4), solidFill(0, 1, 0), 1, ClipList());
    auto second = snapshot(m_ctx);
    ASSERT_NE(second, first);
    // The new recording starts by drawing the previous snapshot, then the new shape.
    auto ops = second->operations();
    // Two entries, not three: the old drawing is reached through the snapshot and its operations
    // are not recorded again.
    ASSERT_EQ(ops->size(), 2u);
    ASSERT_EQ((*ops)[0]->action, Op::ActionFillSurface);
    const auto* base = static_cast<const ListPaintCtx::FillSurfaceOp*>((*ops)[0].get());
    // The new recording shares ownership of the previous snapshot, which therefore lives at least
    // as long as the recording does.
    EXPECT_EQ(base->source, first);
    EXPECT_EQ(base->compositeOperation, Properties::SrcOver);
    // The previous snapshot is drawn over the full width of the context, so that nothing of the
    // earlier drawing is lost.
    EXPECT_EQ(base->x2, 64);
    EXPECT_EQ((*ops)[1]->action, Op::ActionFill);
}

TEST_F(ListPaintCtxTest, foreignBackEndsGetNoSnapshotAndAnError)
{
    // Must exist before the call below to catch its message.
    LogCapture log(loggerName(PAINT));
    EXPECT_EQ(m_ctx.getSurface(BackendCairo), nullptr);
    EXPECT_NE(log.text().find("ERROR incompatible get surface"), std::string::npos) << log.text();
}

// The usage of a parent, the usage asked of createSimilar, the usage the child gets, and the type
// its snapshot then has.
struct UsageCase {
    PaintCtx::Usage parent, asked, made;
    ListSurface::Type snapshot;
};

class ListPaintCtxUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Raster usage wins: the child is raster when either the parent or the request is, and a scene
// only when both are.
TEST_P(ListPaintCtxUsageTest, similarContextsInheritRasterUsage)
{
    CairoRasterDevice real(sRGB, 16, 16, nullptr);
    ListDevice list(&real);
    ListPaintCtx parent(&list, GetParam().parent, SurfaceARGB, 16, 16, 0, 0);
    std::unique_ptr<PaintCtx> child(parent.createSimilar(GetParam().asked, 8, 4, SurfaceARGB, 2, 3));
    auto* list2 = dynamic_cast<ListPaintCtx*>(child.get());
    ASSERT_NE(list2, nullptr);
    EXPECT_EQ(list2->getUsage(), GetParam().made);
    EXPECT_EQ(list2->getX(), 2);
    EXPECT_EQ(list2->getWidth(), 8);
    EXPECT_EQ(list2->getRoot(), parent.getRoot());
    // Nothing has been drawn on the child, yet it must give a snapshot: an empty recording is
    // still a surface.
    auto snap = std::dynamic_pointer_cast<ListSurface>(child->getSurface(BackendList));
    EXPECT_EQ(snap->getListType(), GetParam().snapshot);
}

// The last row is the inherited case: a raster parent is asked for a scene and makes a raster
// child.
INSTANTIATE_TEST_SUITE_P(
    Usages, ListPaintCtxUsageTest,
    ::testing::Values(UsageCase{PaintCtx::UsageScene, PaintCtx::UsageScene, PaintCtx::UsageScene,
                                ListSurface::TypeSimilarScene},
                      UsageCase{PaintCtx::UsageScene, PaintCtx::UsageRaster, PaintCtx::UsageRaster,
                                ListSurface::TypeSimilarRaster},
                      UsageCase{PaintCtx::UsageRaster, PaintCtx::UsageScene, PaintCtx::UsageRaster,
                                ListSurface::TypeSimilarRaster}));

TEST_F(ListPaintCtxTest, hitTestsAreAnsweredAtOnceInUserOrDeviceSpace)
{
    const PathSpec square = PathSpec::Rect(0, 0, 10, 10);
    // Maps the square to x from 100 to 120 and y from 0 to 20. The last argument of isPointIn
    // tells whether the point is in device space: there (110, 10) maps back to (5, 5) and hits,
    // while (5, 5) lies left of the shape and misses.
    const Matrix scaled(2, 0, 0, 2, 100, 0);
    EXPECT_TRUE(m_ctx.isPointIn(InTestFill, scaled, square, solidFill(0, 0, 0), 5, 5, ClipList(), false));
    EXPECT_TRUE(m_ctx.isPointIn(InTestFill, scaled, square, solidFill(0, 0, 0), 110, 10, ClipList(), true));
    EXPECT_FALSE(m_ctx.isPointIn(InTestFill, scaled, square, solidFill(0, 0, 0), 5, 5, ClipList(), true));
    // Hit tests need an answer at once and leave no trace in the recording.
    EXPECT_TRUE(m_ctx.operations().empty());
}

TEST_F(ListPaintCtxTest, pixFramesAndPagesAreRecordedNotDrawn)
{
    m_ctx.drawPixFrame(1, 2, 3, 4, 0.5f, 2, nullptr, 7);
    // A null page records nothing, so the count below stays at one.
    m_ctx.paintPDFPage(nullptr, Matrix::identity, 1, ClipList());
    ASSERT_EQ(m_ctx.operations().size(), 1u);
    const auto* pix = static_cast<const ListPixFrameOp*>(m_ctx.operations()[0].get());
    EXPECT_EQ(pix->action, Op::ActionPixFrame);
    EXPECT_EQ(pix->label, "");
    EXPECT_EQ(pix->stock, 7);
    // The third number is kept as a corner, not as a width added to x = 1.
    EXPECT_EQ(pix->x2, 3);
}

} // namespace

// ---- fills a later opaque picture hides ------------------------------------------------------

namespace {

// A deferred source that resolves to a given picture, counting how often it is asked.
class FixedSource : public ListSurface {
public:
    // The type is read from `out` before it is moved: the base class is initialised before the
    // members, whatever order they are written in. Without a picture there is no type to read, so
    // SurfaceRGB stands in.
    FixedSource(SurfacePtr out, int w, int h)
        : ListSurface(TypeBitmap, out ? out->surfaceType : SurfaceRGB, w, h), m_pOut(std::move(out))
    {
    }
    // The target context is ignored, and null is a valid answer that means no picture.
    std::shared_ptr<Surface> getOut(PaintCtx*) override
    {
        ++gets;
        return m_pOut;
    }
    RasterSurface* getRasterOut() override { return nullptr; }
    // Lets a test prove that a replay resolves its source once and not once for looking ahead and
    // again for drawing.
    int gets = 0;

private:
    SurfacePtr m_pOut;
};

// A picture whose every pixel differs from its neighbours (position-coded), fully opaque.
SurfacePtr picture(SurfaceType type, int w, int h)
{
    SurfacePtr s = createCairoBitmap(sRGB, type, w, h);
    auto* cs = dynamic_cast<CairoSurface*>(s.get());
    // Null when the bitmap could not be made or is no Cairo surface; callers have to check.
    if (!cs)
        return nullptr;
    cairo_surface_t* img = cs->image();
    // Cairo needs a flush before its pixels are written directly, and mark_dirty afterwards, or it
    // may go on using stale contents.
    cairo_surface_flush(img);
    unsigned char* p = cairo_image_surface_get_data(img);
    // Rows can be padded, so they are stepped by the stride and not by w × 4.
    const int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixel (2, 3) becomes 0xFF0A1540: red 2 × 5 = 10, green 3 × 7 = 21. From x = 52 on
            // the red product passes 255: 260 leaves 4 in red, and its extra bit falls into the
            // alpha byte, which is full already. The picture thus stays opaque at any size used
            // here.
            const uint32_t v = 0xFF000000u | static_cast<uint32_t>(x * 5) << 16 | static_cast<uint32_t>(y * 7) << 8 | 0x40u;
            std::memcpy(p + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, &v, 4);
        }
    cairo_surface_mark_dirty(img);
    return s;
}

// One solid fill, one picture drawn later, and whether the fill may be skipped. It may only when
// the picture replaces the fill's whole area: opaque pixels at full opacity, no mask, a
// whole-pixel move, and a suitable operator for both. Most cases break a single one of these
// conditions.
struct Case {
    const char* name;
    SurfaceType pictureType; // the resolved picture's type
    bool noPicture;          // the source resolves to nothing (a video with no picture yet)
    int pictureW, pictureH;
    // The part of the picture that is drawn, in picture pixels. In the last case (8, 6, 72, 54)
    // moved by (-8, -6) lands exactly on the frame (0, 0, 64, 48).
    Region sourceArea;
    // Moves by whole pixels keep the hiding exact. Half a pixel blends neighbouring pixels and the
    // edge, and a scaled picture counts as not hiding.
    Matrix transform;
    float opacity;
    // Source-over and Copy can hide what lies below; Multiply mixes with it, so the fill has to be
    // drawn.
    Properties::CompositeOperation coverOp;
    bool masked;
    Region fill;
    Properties::CompositeOperation fillOp;
    bool hidden; // the fill is left out of the replay
};

constexpr int kW = 64, kH = 48;
// The whole frame as corners, used as source area, fill and clip.
const Region kWhole{0, 0, kW, kH};
using P = Properties;

// A 40 × 30 picture moved by (10, 8) covers (10, 8) to (50, 38). A fill from (12, 10) to the same
// corner is inside and hidden; one that starts at x = 9 shows in a single column and must be
// drawn. A 32 × 24 picture with a 64 × 48 source area does not hide even a fill within its own
// pixels.
const Case kCases[] = {
    {"wholeFrameAtIdentity", SurfaceRGB, false, kW, kH, kWhole, Matrix::identity, 1, P::SrcOver, false, kWhole,
     P::SrcOver, true},
    {"sourceOperators", SurfaceRGB, false, kW, kH, kWhole, Matrix::identity, 1, P::Copy, false, kWhole, P::Copy, true},
    {"movedByWholePixels", SurfaceRGB, false, 40, 30, Region{0, 0, 40, 30}, Matrix(1, 0, 0, 1, 10, 8), 1, P::SrcOver,
     false, Region{12, 10, 50, 38}, P::SrcOver, true},
    {"fillBeyondThePicture", SurfaceRGB, false, 40, 30, Region{0, 0, 40, 30}, Matrix(1, 0, 0, 1, 10, 8), 1,
     P::SrcOver, false, Region{9, 8, 50, 38}, P::SrcOver, false},
    {"movedByHalfAPixel", SurfaceRGB, false, kW, kH, kWhole, Matrix(1, 0, 0, 1, 0.5f, 0), 1, P::SrcOver, false,
     Region{4, 4, 20, 20}, P::SrcOver, false},
    {"scaled", SurfaceRGB, false, 32, 24, Region{0, 0, 32, 24}, Matrix(2, 0, 0, 2, 0, 0), 1, P::SrcOver, false,
     Region{4, 4, 20, 20}, P::SrcOver, false},
    {"translucentPicture", SurfaceARGB, false, kW, kH, kWhole, Matrix::identity, 1, P::SrcOver, false, kWhole,
     P::SrcOver, false},
    {"halfOpacity", SurfaceRGB, false, kW, kH, kWhole, Matrix::identity, 0.5f, P::SrcOver, false, kWhole, P::SrcOver,
     false},
    {"masked", SurfaceRGB, false, kW, kH, kWhole, Matrix::identity, 1, P::SrcOver, true, kWhole, P::SrcOver, false},
    {"multipliedPicture", SurfaceRGB, false, kW, kH, kWhole, Matrix::identity, 1, P::Multiply, false, kWhole,
     P::SrcOver, false},
    {"multipliedFill", SurfaceRGB, false, kW, kH, kWhole, Matrix::identity, 1, P::SrcOver, false, kWhole,
     P::Multiply, false},
    {"noPictureYet", SurfaceRGB, true, kW, kH, kWhole, Matrix::identity, 1, P::SrcOver, false, kWhole, P::SrcOver,
     false},
    {"pictureSmallerThanItsArea", SurfaceRGB, false, 32, 24, Region{0, 0, 64, 48}, Matrix::identity, 1, P::SrcOver,
     false, Region{4, 4, 20, 20}, P::SrcOver, false},
    {"areaInsideALargerPicture", SurfaceRGB, false, 80, 60, Region{8, 6, 72, 54}, Matrix(1, 0, 0, 1, -8, -6), 1,
     P::SrcOver, false, kWhole, P::SrcOver, true},
};

class ListHiddenFillTest : public ::testing::TestWithParam<Case> {
protected:
    CairoRasterDevice m_real{sRGB, kW, kH, nullptr};
};

// The replay draws exactly what running the operations one by one draws, and leaves out only
// the fill the picture hides.
TEST_P(ListHiddenFillTest, replayDrawsWhatEachOperationInTurnDraws)
{
    const Case& c = GetParam();
    SurfacePtr out = c.noPicture ? nullptr : picture(c.pictureType, c.pictureW, c.pictureH);
    // Fails early when a wanted picture could not be made; a case without a picture passes with
    // null on purpose.
    ASSERT_TRUE(c.noPicture || out);
    auto source = std::make_shared<FixedSource>(out, c.pictureW, c.pictureH);
    std::shared_ptr<ListSurface> mask;
    // The mask is opaque all over and as large as the frame, yet its presence alone is enough to
    // keep the fill.
    if (c.masked)
        mask = std::make_shared<FixedSource>(picture(SurfaceRGB, kW, kH), kW, kH);
    // The list order is the paint order: the fill at the bottom, a shape, then the picture. The
    // shape checks that a skipped fill does not take its neighbours with it.
    ListPaintCtx::OpList ops;
    PaintCtx::GradientBox box;
    ops.push_back(std::make_unique<ListFillSolidRectOp>("", c.fill.x0, c.fill.y0, c.fill.x1, c.fill.y1,
                                                        PaintServer(ColorSpec(0.1f, 0.9f, 0.2f)), 0.75f, box,
                                                        c.fillOp));
    // Something drawn between the fill and the picture, partly outside the picture.
    ops.push_back(std::make_unique<ListPathOp>(Op::ActionFill, "", Matrix::identity, PathSpec::Rect(2, 2, 30, 12),
                                               solidFill(1, 0, 0), 1, box, kWhole));
    ops.push_back(std::make_unique<ListPaintCtx::FillSurfaceOp>(0, 0, kW, kH, source, mask, c.sourceArea, c.transform,
                                                                ColorSpec(0, 0, 0), c.opacity, c.coverOp));

    // Two fresh contexts of equal size and type, so a difference in the pixels can only come from
    // the way the operations were run.
    std::unique_ptr<CairoPaintCtx> each(
        static_cast<CairoPaintCtx*>(m_real.createPaintCtx(kW, kH, SurfaceRGB, 0, 0)));
    std::unique_ptr<CairoPaintCtx> replayed(
        static_cast<CairoPaintCtx*>(m_real.createPaintCtx(kW, kH, SurfaceRGB, 0, 0)));
    ASSERT_TRUE(each && replayed);
    for (const auto& op : ops)
        op->run(each.get());
    int prepared = 0;
    // The loop above has already asked the source, so the count starts anew for the replay alone.
    source->gets = 0;
    // The callback runs before a recorded surface is drawn, and its result decides whether the
    // replay goes on.
    EXPECT_TRUE(ListPaintCtx::replay(replayed.get(), ops, [&](const ListPaintCtx::FillSurfaceOp&) {
        ++prepared;
        return true;
    }));
    EXPECT_EQ(prepared, 1);
    // To judge the fill, the replay has to look at the picture early. It must keep that answer for
    // the drawing, since a second request could give another picture, as with a running video.
    EXPECT_EQ(source->gets, 1);
    // Compared row by row over kW × 4 = 256 bytes, which leaves out padding at the row ends.
    for (int y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(each->pixels() + static_cast<size_t>(y) * each->rowBytes(),
                              replayed->pixels() + static_cast<size_t>(y) * replayed->rowBytes(), kW * 4),
                  0)
            << "row " << y;

    // Equal pixels cannot show whether the fill was skipped or painted over, so a second replay
    // counts the calls.
    RecordingPaintCtx target(kW, kH, SurfaceRGB, 0, 0, &m_real);
    EXPECT_TRUE(ListPaintCtx::replay(&target, ops, [](const ListPaintCtx::FillSurfaceOp&) { return true; }));
    int fills = 0;
    for (const auto& call : target.calls())
        fills += call.op == "fillSolidRect";
    EXPECT_EQ(fills, c.hidden ? 0 : 1);
}

// The case name becomes part of the test name, so new names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ListHiddenFillTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A hidden fill still sets the gradient box the operations after it draw with, and a failed
// wait for the hiding picture ends the replay before anything under it is drawn.
TEST(ListHiddenFillStateTest, aHiddenFillKeepsItsStateAndAFailedWaitEndsTheReplay)
{
    CairoRasterDevice real{sRGB, kW, kH, nullptr};
    auto source = std::make_shared<FixedSource>(picture(SurfaceRGB, kW, kH), kW, kH);
    PaintCtx::GradientBox box;
    // A box that differs from the default, to be recognised on the target after the replay.
    box.set = true;
    box.x1 = 1;
    box.y1 = 2;
    box.x2 = 3;
    box.y2 = 4;
    ListPaintCtx::OpList ops;
    // The box travels inside the fill operation. Skipping the operation as a whole would lose it,
    // and a later gradient would be drawn with the box of something earlier.
    ops.push_back(std::make_unique<ListFillSolidRectOp>("", 0, 0, kW, kH, PaintServer(ColorSpec(0, 0, 1)), 1, box,
                                                        Properties::SrcOver));
    ops.push_back(std::make_unique<ListPaintCtx::FillSurfaceOp>(0, 0, kW, kH, source, nullptr, kWhole,
                                                                Matrix::identity, ColorSpec(0, 0, 0), 1,
                                                                Properties::SrcOver));
    RecordingPaintCtx target(kW, kH, SurfaceRGB, 0, 0, &real);
    EXPECT_TRUE(ListPaintCtx::replay(&target, ops, [](const ListPaintCtx::FillSurfaceOp&) { return true; }));
    const PaintCtx::GradientBox& kept = target.getGradientBox();
    EXPECT_TRUE(kept.set);
    EXPECT_FLOAT_EQ(kept.x2, 3);
    // One entry for each operation: the fill at index 0 has 1, the index of the picture that hides
    // it, and the picture has -1, as nothing hides it.
    EXPECT_EQ(ListPaintCtx::fillsUnder(ops), (std::vector<int32_t>{1, -1}));

    RecordingPaintCtx stopped(kW, kH, SurfaceRGB, 0, 0, &real);
    // The wait has to happen when the replay reaches the fill, not when it reaches the picture:
    // only then can a failure stop it with nothing drawn beneath.
    EXPECT_FALSE(ListPaintCtx::replay(&stopped, ops, [](const ListPaintCtx::FillSurfaceOp&) { return false; }));
    for (const auto& call : stopped.calls())
        EXPECT_NE(call.op, "fillSolidRect");
}

} // namespace

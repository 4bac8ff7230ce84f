// The canvas element's script class and CanvasRenderingContext2D: what scripts read and write
// and what reaches the canvas bitmap (a recording context, through the frame paint context
// published for the call).
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/Canvas2D.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

class SimilarRecordingCtx : public svg::RecordingPaintCtx {
public:
    svg::PaintCtx* createSimilar(Usage, int width, int height, svg::SurfaceType type, int x, int y) override
    {
        return new svg::RecordingPaintCtx(width, height, type, x, y);
    }
};

// Publishes a frame paint context for the test's script calls; withdraws it after.
struct FrameContext {
    explicit FrameContext(svg::PaintCtx* ctx) { svg::ms_cx.paintCtx = ctx; }
    ~FrameContext() { svg::ms_cx.paintCtx = nullptr; }
};

const char* const kCanvas = "<canvas id='c' width='100' height='50'/>";
const char* const kContext = "var c = document.getElementById('c'); var g = c.getContext('2d');";

TEST(CanvasScript, ElementAndContextMembers)
{
    ScriptDocument d(kCanvas);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kContext);
    struct Case {
        const char* script;
        const char* result;
    };
    const Case cases[] = {
        {"c instanceof HTMLCanvasElement", "true"},
        {"c instanceof SVGElement", "true"},
        {"c.width + 'x' + c.height", "100x50"},
        {"g === c.getContext('2d')", "true"},
        {"g.canvas === c", "true"},
        {"c.getContext('webgl')", "null"},
        {"c.getContext()", "null"},
        {"c.toDataURL()", "data:,"},
        {"g instanceof CanvasRenderingContext2D", "true"},
        {"g.fillStyle", "#000000"},
        {"g.fillStyle = 'red'; g.fillStyle", "#ff0000"},
        {"g.fillStyle = 'nonsense'; g.fillStyle", "#ff0000"},
        {"g.fillStyle = 12; g.fillStyle", "#ff0000"},
        {"g.strokeStyle = 'rgba(0,128,0,0.5)'; g.strokeStyle", "rgba(0, 128, 0, 0.5)"},
        {"g.lineWidth = 3; g.lineWidth = 0; g.lineWidth = NaN; g.lineWidth = -1; g.lineWidth", "3"},
        {"g.lineWidth = '5'; g.lineWidth", "5"},
        {"g.globalAlpha = 2; g.globalAlpha", "1"},
        {"g.lineCap = 'round'; g.lineCap = 'ROUND'; g.lineCap", "round"},
        {"g.lineJoin", "miter"},
        {"g.globalCompositeOperation = 'copy'; g.globalCompositeOperation", "copy"},
        {"g.setLineDash([1, 2, 3]); g.getLineDash().join()", "1,2,3,1,2,3"},
        {"g.setLineDash([1, -2]); g.getLineDash().length", "6"},
        {"try { g.setLineDash(5); 'no' } catch (e) { e.name }", "TypeError"},
        {"g.save(); g.lineWidth = 9; g.restore(); g.lineWidth", "5"},
        {"try { g.arc(0, 0, -1, 0, 1); 'no' } catch (e) { e.code }", "1"},
        {"g.arc(0, 0, NaN, 0, 1); 'ok'", "ok"},
        {"g.beginPath(); g.rect(10, 10, 20, 20); g.isPointInPath(15, 15)", "true"},
        {"g.isPointInPath(5, 5)", "false"},
        {"c.width = 40; c.width + ' ' + g.lineWidth + ' ' + g.fillStyle", "40 1 #000000"},
        {"c.height = -3; c.height", "0"},
    };
    SimilarRecordingCtx frame;
    FrameContext published(&frame);
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

TEST(CanvasScript, DrawingReachesTheBitmapThroughTheFrameContext)
{
    ScriptDocument d(kCanvas);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kContext);
    auto* canvas = static_cast<svg::Canvas*>(static_cast<svg::Element*>(d.doc()->getElementById("c")));
    ASSERT_NE(canvas, nullptr);
    // No frame context: the drawing is skipped.
    svg::ms_cx.paintCtx = nullptr;
    EXPECT_EQ(d.eval("g.fillRect(0, 0, 10, 10); 'ok'"), "ok");
    EXPECT_EQ(canvas->existingContext2D()->bitmap(), nullptr);

    SimilarRecordingCtx frame;
    FrameContext published(&frame);
    EXPECT_EQ(d.eval("g.fillStyle = 'blue'; g.translate(5, 5); g.fillRect(0, 0, 10, 10);"
                     "g.beginPath(); g.moveTo(0, 0); g.lineTo(20, 0); g.lineWidth = 4; g.stroke();"
                     "g.clearRect(0, 0, 2, 2); g.fill('evenodd'); 'ok'"),
              "ok");
    svg::Canvas2D* context = canvas->existingContext2D();
    ASSERT_NE(context->bitmap(), nullptr);
    EXPECT_TRUE(context->pending());
    context->flush();
    const auto& calls = static_cast<svg::RecordingPaintCtx*>(context->bitmap())->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].op, "fill");
    EXPECT_EQ(calls[0].ctm, svg::Matrix(1, 0, 0, 1, 5, 5));
    svg::ColorSpec blue;
    ASSERT_TRUE(blue.parse("blue", nullptr));
    EXPECT_TRUE(calls[0].params.fill.color.sameComponents(blue));
    EXPECT_EQ(calls[1].op, "stroke");
    EXPECT_EQ(calls[1].params.strokeWidth, 4);
    EXPECT_EQ(static_cast<int32_t>(calls[2].params.compositeOperation), svg::Canvas2D::kClearOperator);
    EXPECT_EQ(calls[3].params.fillRule, 1);
}

TEST(CanvasScript, AContextObjectOutlivesTheContextItStoodFor)
{
    ScriptDocument d(kCanvas);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kContext);
    auto* canvas = static_cast<svg::Canvas*>(static_cast<svg::Element*>(d.doc()->getElementById("c")));
    ASSERT_NE(canvas, nullptr);
    canvas->clear2D(); // the element drops its context
    SimilarRecordingCtx frame;
    FrameContext published(&frame);
    // The object stands for the element's new context (initial state), and stays the element's.
    EXPECT_EQ(d.eval("String(g.lineWidth)"), "1");
    EXPECT_EQ(d.eval("g.lineWidth = 7; c.getContext('2d') === g && c.getContext('2d').lineWidth"), "7");
}

} // namespace

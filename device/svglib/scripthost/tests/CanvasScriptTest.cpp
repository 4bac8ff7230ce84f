// The canvas element's script class and CanvasRenderingContext2D: what scripts read and write
// and what reaches the canvas bitmap (a recording context, through the frame paint context
// published for the call).
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/Canvas2D.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/text/TextLayout.h"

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

svg::Canvas* canvasOf(ScriptDocument& d)
{
    return static_cast<svg::Canvas*>(static_cast<svg::Element*>(d.doc()->getElementById("c")));
}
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
        {"g.strokeStyle = 'rgba(0,128,0,0.5)'; g.strokeStyle", "rgba(0, 128, 0, 0.500)"},
        {"g.lineWidth = 3; g.lineWidth = 0; g.lineWidth = NaN; g.lineWidth = -1; g.lineWidth", "3"},
        {"g.lineWidth = '5'; g.lineWidth", "5"},
        {"g.globalAlpha = 2; g.globalAlpha", "1"},
        {"g.lineCap = 'round'; g.lineCap = 'ROUND'; g.lineCap", "round"},
        {"g.lineJoin", "miter"},
        {"g.font", "10px sans-serif"},
        {"g.textAlign = 'center'; g.textAlign = 'middle'; g.textAlign", "center"},
        {"g.textBaseline = 'top'; g.textBaseline = 'Top'; g.textBaseline", "top"},
        {"g.imageSmoothingEnabled = 0; String(g.imageSmoothingEnabled)", "false"},
        {"g.save(); g.translate(3, 4); var m = g.currentTransform; g.restore(); [m.e, m.f].join()", "3,4"},
        {"g.currentTransform = m; g.currentTransform.e + ',' + g.currentTransform.f", "3,4"},
        {"g.currentTransform = {}; g.resetTransform(); g.currentTransform.e", "0"},
        {"g.font = 'bold 16px Alpha Sans'; g.font = 'nonsense'; g.font", "bold 16px \"alpha sans\""},
        {"g.globalCompositeOperation = 'copy'; g.globalCompositeOperation = 'multiply'; g.globalCompositeOperation",
         "copy"},
        {"var lg = g.createLinearGradient(0, 0, 10, 0); lg instanceof CanvasGradient", "true"},
        {"g.createLinearGradient(0, 0, NaN, 0)", "null"},
        {"g.createRadialGradient(0, 0, 1, 0, 0, Infinity)", "null"},
        {"try { g.createRadialGradient(0, 0, -1, 0, 0, 5); 'no' } catch (e) { e.code }", "1"},
        {"try { lg.addColorStop(1.5, 'red'); 'no' } catch (e) { e.code }", "1"},
        {"try { lg.addColorStop(0.5, 'nonsense'); 'no' } catch (e) { e.code }", "12"},
        {"lg.addColorStop(0, 'red'); lg.addColorStop(1, 'blue'); g.fillStyle = lg; g.fillStyle === lg", "true"},
        {"g.save(); g.fillStyle = 'red'; g.restore(); g.fillStyle === lg", "true"},
        {"g.fillStyle = 'red'; g.fillStyle", "#ff0000"},
        {"g.setLineDash([1, 2, 3]); g.getLineDash().join()", "1,2,3,1,2,3"},
        {"g.setLineDash([1, -2]); g.getLineDash().length", "6"},
        {"g.setLineDash(5); g.getLineDash().length", "6"},
        {"g.setLineDash({}); g.getLineDash().length", "0"},
        {"g.save(); g.lineWidth = 9; g.restore(); g.lineWidth", "5"},
        {"try { g.arc(0, 0, -1, 0, 1); 'no' } catch (e) { e.code }", "1"},
        {"g.arc(0, 0, NaN, 0, 1); 'ok'", "ok"},
        {"g.beginPath(); g.rect(10, 10, 20, 20); g.isPointInPath(15, 15)", "true"},
        {"g.isPointInPath(5, 5)", "false"},
        {"g.clip(); String(g.clip())", "undefined"},
        {"var im = new ImageData(2, 3); [im.width, im.height, im.data.length, im.data[5]].join()", "2,3,24,0"},
        {"im.data instanceof Uint8ClampedArray || im.data.constructor.name", "Uint8ClampedArray"},
        {"g.createImageData(4, 1).data.length", "16"},
        {"try { g.createImageData(0, 5); 'no' } catch (e) { e.code }", "1"},
        {"try { g.createImageData(5); 'no' } catch (e) { e.code }", "9"},
        {"try { new ImageData(65536, 65536); 'no' } catch (e) { e.code }", "1"}, // 2^34 bytes: refused
        {"try { new ImageData(30000, 30000); 'no' } catch (e) { e.code }", "1"}, // 3.6e9 bytes: over 32 bits
        {"try { g.getImageData(0, 0, 0, 1); 'no' } catch (e) { e.code }", "1"},
        {"try { g.getImageData(0, 0, 1, 1); 'no' } catch (e) { e.code }", "9"},
        {"try { g.getImageData(0, 0, 1.5, 1); 'no' } catch (e) { e.code }", "9"},
        {"try { g.putImageData(im, 0, 0); 'no' } catch (e) { e.code }", "9"},
        {"try { g.drawImage(); 'no' } catch (e) { e.code }", "17"},
        {"try { g.drawImage({}, 0, 0); 'no' } catch (e) { e.code }", "17"},
        {"try { g.drawImage(c, 0, 0); 'no' } catch (e) { e.code }", "17"}, // its own canvas
        {"var pic = new Image(); pic.src = 'none.png'; try { g.drawImage(pic, 0, 0); 'no' } catch (e) { e.code }",
         "11"}, // still loading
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
    svg::Canvas* canvas = canvasOf(d);
    ASSERT_TRUE(canvas);
    // No frame context: the drawing waits for the bitmap of the next paint.
    svg::ms_cx.paintCtx = nullptr;
    EXPECT_EQ(d.eval("g.fillRect(0, 0, 10, 10); 'ok'"), "ok");
    EXPECT_EQ(canvas->existingContext2D()->bitmap(), nullptr);
    EXPECT_TRUE(canvas->existingContext2D()->pending());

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
    const auto& all = static_cast<svg::RecordingPaintCtx*>(context->bitmap())->calls();
    ASSERT_EQ(all.size(), 5u);
    // The drawing made outside the frame comes first, untransformed, in the default black.
    EXPECT_EQ(all[0].op, "fill");
    EXPECT_EQ(all[0].ctm, svg::Matrix::identity);
    EXPECT_TRUE(all[0].params.fill.color.sameComponents(svg::ColorSpec::black));
    const std::vector<svg::RecordingPaintCtx::Call> calls(all.begin() + 1, all.end());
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

// What the document's load script draws, before any frame, is on the canvas in the first frame;
// so is what a timer draws in a document that nothing else moves.
TEST(CanvasScript, DrawingsOutsideAFrameShowAtTheNextPaint)
{
    ScriptDocument d("<rect width='100' height='100' fill='white'/><canvas id='c' width='100' height='100'/>"
                     "<script type='application/ecmascript'><![CDATA["
                     "var g = document.getElementById('c').getContext('2d');"
                     "g.fillStyle = '#ff0000'; g.fillRect(10, 10, 30, 20);"
                     "setTimeout(function () { g.fillStyle = '#0000ff'; g.fillRect(60, 60, 20, 20); }, 100);"
                     "]]></script>");
    ASSERT_TRUE(d.opened());
    auto rgb = [&](int x, int y) { return d.driver().pixel(x, y) & 0xFFFFFF; };
    d.play(0);
    EXPECT_EQ(rgb(20, 20), 0xFF0000u);
    EXPECT_EQ(rgb(50, 50), 0xFFFFFFu);
    EXPECT_EQ(rgb(70, 70), 0xFFFFFFu);
    d.play(200, 20);
    EXPECT_EQ(rgb(20, 20), 0xFF0000u);
    EXPECT_EQ(rgb(70, 70), 0x0000FFu);
}

TEST(CanvasScript, GradientsPaintWithTheStopsTheyHaveWhenDrawn)
{
    ScriptDocument d(kCanvas);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    SimilarRecordingCtx frame;
    FrameContext published(&frame);
    EXPECT_EQ(d.eval(std::string(kContext) +
                     "var lg = g.createLinearGradient(0, 0, 100, 0); g.fillStyle = lg; g.fillRect(0, 0, 5, 5);"
                     "lg.addColorStop(0, 'red'); g.fillRect(0, 0, 5, 5);"
                     "lg.addColorStop(1, 'rgba(0, 0, 255, 0.5)'); lg.addColorStop(0, 'lime'); g.fillRect(0, 0, 5, 5);"
                     "var rg = g.createRadialGradient(1, 2, 3, 4, 5, 6); rg.addColorStop(0.5, 'red');"
                     "g.strokeStyle = rg; g.strokeRect(0, 0, 5, 5); 'ok'"),
              "ok");
    svg::Canvas* canvas = canvasOf(d);
    svg::Canvas2D* context = canvas->existingContext2D();
    ASSERT_NE(context->bitmap(), nullptr);
    context->flush();
    const auto& calls = static_cast<svg::RecordingPaintCtx*>(context->bitmap())->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].params.fill.type, svg::PaintServer::NONE); // no stops yet: nothing painted
    EXPECT_EQ(calls[1].params.fill.type, svg::PaintServer::LINEAR);
    EXPECT_EQ(calls[1].params.fill.stops.size(), 1u);
    ASSERT_EQ(calls[2].params.fill.stops.size(), 3u);
    // Equal offsets keep the order they were added in: red, then lime, then the blue at 1.
    svg::ColorSpec red, lime;
    ASSERT_TRUE(red.parse("red", nullptr));
    ASSERT_TRUE(lime.parse("lime", nullptr));
    EXPECT_TRUE(calls[2].params.fill.stops[0].color.sameComponents(red));
    EXPECT_TRUE(calls[2].params.fill.stops[1].color.sameComponents(lime));
    EXPECT_EQ(calls[2].params.fill.stops[2].opacity, 0.5f);
    EXPECT_EQ(calls[2].params.fill.x2, 100);
    EXPECT_EQ(calls[3].params.stroke.type, svg::PaintServer::RADIAL);
    EXPECT_EQ(calls[3].params.stroke.r, 6); // the end circle (4, 5, 6)
    EXPECT_EQ(calls[3].params.stroke.fr, 3); // the start circle (1, 2, 3)
}

TEST(CanvasScript, AContextObjectOutlivesTheContextItStoodFor)
{
    ScriptDocument d(kCanvas);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kContext);
    svg::Canvas* canvas = canvasOf(d);
    ASSERT_TRUE(canvas);
    canvas->clear2D(); // the element drops its context
    SimilarRecordingCtx frame;
    FrameContext published(&frame);
    // The object stands for the element's new context (initial state), and stays the element's.
    EXPECT_EQ(d.eval("String(g.lineWidth)"), "1");
    EXPECT_EQ(d.eval("g.lineWidth = 7; c.getContext('2d') === g && c.getContext('2d').lineWidth"), "7");
}

} // namespace

namespace {

// Shadows on the Cairo raster: the shape's coverage moved by the offset (rounded half away from
// zero), in the shadow colour, under the shape; none without alpha or without blur and offset;
// a blur spreads it past the shape's own edge; the state of the call, not of the flush, counts.
TEST(CanvasScript, ShadowsFallUnderTheShape)
{
    ScriptDocument d("<rect width='100' height='100' fill='white'/><canvas id='c' width='100' height='100'/>"
                     "<script type='application/ecmascript'><![CDATA["
                     "function draw() { var g = document.getElementById('c').getContext('2d');"
                     " g.fillStyle = 'blue'; g.shadowColor = 'red'; g.shadowOffsetX = 2.5; g.shadowOffsetY = 4;"
                     " g.fillRect(10, 10, 20, 10);"
                     " g.shadowColor = 'rgba(0, 0, 0, 0)'; g.fillRect(10, 40, 20, 10);"
                     " g.shadowColor = 'lime'; g.shadowOffsetX = 0; g.shadowOffsetY = 0; g.fillRect(50, 40, 20, 10);"
                     " g.shadowBlur = 6; g.fillRect(50, 70, 20, 10); g.shadowBlur = 0;"
                     " g.shadowOffsetX = 5; g.shadowOffsetY = 5; g.lineWidth = 2; g.strokeStyle = 'black';"
                     " g.strokeRect(60, 10, 20, 10); }"
                     "]]></script>",
                     " onload='setTimeout(draw, 0)'");
    ASSERT_TRUE(d.opened());
    for (int t = 0; t <= 120; t += 40)
        d.frame(t);
    auto rgb = [&](int x, int y) { return d.driver().pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(rgb(15, 15), 0x0000FFu); // the shape over its shadow
    EXPECT_EQ(rgb(31, 22), 0xFF0000u); // the shadow, 3 right (2.5 away from zero) and 4 down
    EXPECT_EQ(rgb(32, 12), 0xFFFFFFu); // above the shadow's top
    EXPECT_EQ(rgb(33, 15), 0xFFFFFFu); // right of the shadow
    EXPECT_EQ(rgb(32, 52), 0xFFFFFFu); // transparent shadow colour: none
    EXPECT_EQ(rgb(71, 45), 0xFFFFFFu); // no offset and no blur: none
    // The blurred shadow reaches a few pixels past the shape, fading out.
    const uint32_t near = rgb(72, 75), far = rgb(82, 75);
    EXPECT_NE(near, 0xFFFFFFu);
    EXPECT_EQ(near & 0xFF00FFu, near & 0xFF00FF); // a lime tint: red and blue alike
    EXPECT_GT((near >> 8) & 0xFF, near & 0xFF);
    EXPECT_EQ(far, 0xFFFFFFu);
    // A stroked rectangle's shadow is its outline moved by (5, 5).
    EXPECT_EQ(rgb(85, 20), 0x00FF00u);
    EXPECT_EQ(rgb(72, 17), 0xFFFFFFu); // inside both outlines
}

// A filled rectangle's shadow comes from its edges when the rectangle lies on whole pixels under
// an axis-aligned transform; it must give the pixels of the same rectangle drawn as a path,
// whose shadow is drawn and blurred (bit for bit: both go through the same passes). Each case
// draws on canvas a with fillRect and on canvas b, beside it, with the path, over the same
// background; rotations, half pixels and translucent fills keep to the general way on both.
TEST(CanvasScript, RectangleShadowsMatchTheirPathsShadows)
{
    struct Case {
        const char* name;
        const char* state; // after the background, before the rectangle
        int x, y, w, h;
        int dx = 0, dy = 0; // drawn a second time, moved by this, when not 0
    };
    const Case cases[] = {
        {"blur 8, offset 4", "g.shadowBlur = 8; g.shadowOffsetX = 4; g.shadowOffsetY = 4;", 8, 20, 30, 40},
        {"blur 3, no offset", "g.shadowBlur = 3;", 10, 10, 20, 60},
        {"twice, the second over the first's shadow", "g.shadowBlur = 6; g.shadowOffsetX = 3;", 5, 10, 20, 30, 12, 40},
        {"blur 1, large offset", "g.shadowBlur = 1; g.shadowOffsetX = -6; g.shadowOffsetY = 9;", 15, 30, 20, 20},
        {"blur 20 past the edges", "g.shadowBlur = 20; g.shadowOffsetX = 3;", 5, 5, 40, 85},
        {"blur 2.5 of a thin rectangle", "g.shadowBlur = 2.5; g.shadowOffsetY = -3;", 20, 40, 1, 30},
        {"negative size", "g.shadowBlur = 6; g.shadowOffsetX = 2;", 40, 70, -30, -40},
        {"partly off the canvas", "g.shadowBlur = 10; g.shadowOffsetY = 5;", -10, 70, 40, 60},
        {"clipped", "g.beginPath(); g.rect(0, 25, 50, 30); g.clip(); g.beginPath(); g.shadowBlur = 7;", 5, 20, 30, 40},
        {"clip outside the shape", "g.beginPath(); g.rect(0, 0, 50, 15); g.clip(); g.beginPath(); g.shadowBlur = 6;", 5,
         20, 30, 40},
        {"translated and scaled", "g.translate(3, 7); g.scale(2, 0.5); g.shadowBlur = 5; g.shadowOffsetX = 1;", 2, 20,
         15, 60},
        {"half pixel translation", "g.translate(0.5, 0); g.shadowBlur = 5;", 8, 20, 30, 40},
        {"rotated", "g.translate(25, 50); g.rotate(0.4); g.shadowBlur = 6;", -15, -20, 30, 40},
        {"global alpha", "g.globalAlpha = 0.55; g.shadowBlur = 8; g.shadowOffsetX = 4;", 8, 20, 30, 40},
        {"translucent fill", "g.fillStyle = 'rgba(250, 200, 0, 0.5)'; g.shadowBlur = 8;", 8, 20, 30, 40},
        {"copy", "g.globalCompositeOperation = 'copy'; g.shadowBlur = 5; g.shadowOffsetY = 3;", 8, 20, 30, 40},
        {"xor", "g.globalCompositeOperation = 'xor'; g.shadowBlur = 5; g.shadowOffsetY = 3;", 8, 20, 30, 40},
        {"lighter", "g.globalCompositeOperation = 'lighter'; g.shadowBlur = 5;", 8, 20, 30, 40},
        {"source-in", "g.globalCompositeOperation = 'source-in'; g.shadowBlur = 5;", 8, 20, 30, 40},
        {"source-out", "g.globalCompositeOperation = 'source-out'; g.shadowBlur = 5;", 8, 20, 30, 40},
        {"destination-atop", "g.globalCompositeOperation = 'destination-atop'; g.shadowBlur = 5;", 8, 20, 30, 40},
        {"destination-over", "g.globalCompositeOperation = 'destination-over'; g.shadowBlur = 5;", 8, 20, 30, 40},
        {"destination-out", "g.globalCompositeOperation = 'destination-out'; g.shadowBlur = 5;", 8, 20, 30, 40},
        {"source-atop", "g.globalCompositeOperation = 'source-atop'; g.shadowBlur = 5;", 8, 20, 30, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rects = [&](bool path) {
            std::string js;
            for (int i = 0; i < (c.dx || c.dy ? 2 : 1); ++i) {
                const std::string x = std::to_string(c.x + i * c.dx), y = std::to_string(c.y + i * c.dy),
                                  x1 = std::to_string(c.x + i * c.dx + c.w), y1 = std::to_string(c.y + i * c.dy + c.h);
                js += path ? " g.beginPath(); g.moveTo(" + x + ", " + y + "); g.lineTo(" + x1 + ", " + y +
                                 "); g.lineTo(" + x1 + ", " + y1 + "); g.lineTo(" + x + ", " + y1 +
                                 "); g.closePath(); g.fill();"
                           : " g.fillRect(" + x + ", " + y + ", " + std::to_string(c.w) + ", " +
                                 std::to_string(c.h) + ");";
            }
            return js;
        };
        const std::string state = std::string("g.fillStyle = 'rgba(0, 90, 200, 0.8)'; g.fillRect(0, 0, 50, 60);"
                                              " g.fillStyle = '#e9c46a'; g.shadowColor = 'rgba(120, 0, 60, 0.6)'; ") +
                                  c.state;
        ScriptDocument d("<rect width='100' height='100' fill='white'/>"
                         "<canvas id='a' width='50' height='100'/><canvas id='b' x='50' width='50' height='100'/>"
                         "<script type='application/ecmascript'><![CDATA["
                         "function draw() { var g = document.getElementById('a').getContext('2d'); " +
                             state + rects(false) + " g = document.getElementById('b').getContext('2d'); " + state +
                             rects(true) + " }]]></script>",
                         " onload='setTimeout(draw, 0)'");
        ASSERT_TRUE(d.opened());
        for (int t = 0; t <= 80; t += 40)
            d.frame(t);
        int differ = 0, shaded = 0;
        for (int py = 0; py < 100; ++py)
            for (int px = 0; px < 50; ++px) {
                const uint32_t a = d.driver().pixel(px, py), b = d.driver().pixel(px + 50, py);
                differ += a != b;
                shaded += (a & 0xFFFFFF) != 0xFFFFFF;
                if (a != b && differ == 1)
                    ADD_FAILURE() << "first at " << px << "," << py << ": " << std::hex << a << " for " << b;
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(shaded, 0); // something was drawn
    }
}

} // namespace

namespace {


// Text preparation: control characters as spaces on one line, the baseline's shift by the
// state's font size, maxWidth scaling the whole text down, metrics of the prepared text.
TEST(CanvasScript, TextIsPreparedWithTheStatesFontAndBaseline)
{
    ScriptDocument d(kCanvas);
    ASSERT_TRUE(d.opened());
    d.root().setFontDB(scripttest::systemFonts());
    d.frame(0);
    d.eval(kContext);
    EXPECT_EQ(d.eval("typeof g.measureText() + '|' + (g.measureText() === null) + '|' + g.measureText('').width"),
              "object|true|0");
    svg::Canvas2D* c = canvasOf(d)->existingContext2D();
    ASSERT_NE(c, nullptr);
    d.eval("g.measureText('a\\t\\nb')");
    ASSERT_NE(c->layout(), nullptr);
    EXPECT_EQ(c->layout()->text, "a  b");
    struct Case {
        const char* baseline;
        float shift; // for a 10 px font
    } const cases[] = {{"top", 8}, {"hanging", 7}, {"middle", 3}, {"bottom", -2}, {"alphabetic", 0}, {"ideographic", 0}};
    d.eval("g.font = '10px sans-serif'");
    for (const Case& k : cases) {
        d.eval(std::string("g.textBaseline = '") + k.baseline + "'");
        float shift = -100;
        ASSERT_TRUE(c->textPreparationAlgorithm("x", shift, false, svg::ClockValue()));
        EXPECT_FLOAT_EQ(shift, k.shift) << k.baseline;
    }
    // maxWidth: half the text's width halves the font size for the drawing; the state keeps it.
    d.eval("g.font = '40px sans-serif'; g.textBaseline = 'alphabetic'");
    const double full = std::stod(d.eval("g.measureText('Wide words').width"));
    ASSERT_GT(full, 40);
    SimilarRecordingCtx frame;
    FrameContext published(&frame);
    d.eval("g.fillText('Wide words', 0, 40, " + std::to_string(full / 2) + ")");
    const float drawn = c->layout()->logicalBox.maxX - c->layout()->logicalBox.minX;
    EXPECT_NEAR(drawn, full / 2, full * 0.06);
    EXPECT_EQ(c->state().font.size, 40);
    // A maxWidth that is not > 0 draws nothing; one that is not a number is absent.
    c->flush();
    d.eval("g.fillText('x', 0, 40, 0); g.fillText('x', 0, 40, -5); g.strokeText('x', 0, 40, 0); g.fillText('x')");
    EXPECT_FALSE(c->pending());
    d.eval("g.fillText('x', 0, 40, 'wide')");
    EXPECT_TRUE(c->pending());
    c->flush();
}

// Text on the Cairo raster: fillText fills, strokeText outlines only, "center" centres on x,
// a text's shadow falls beside it at the text's place.
TEST(CanvasScript, TextPaintsWhereItsAlignmentPutsIt)
{
    ScriptDocument d("<rect width='100' height='100' fill='white'/><canvas id='c' width='100' height='100'/>"
                     "<script type='application/ecmascript'><![CDATA["
                     "function draw() { var g = document.getElementById('c').getContext('2d');"
                     " g.font = '40px sans-serif'; g.fillStyle = 'blue'; g.textAlign = 'center';"
                     " g.fillText('\\u2588', 50, 40);"
                     " g.textAlign = 'start'; g.strokeStyle = 'red'; g.lineWidth = 1;"
                     " g.shadowColor = 'lime'; g.shadowOffsetX = 30; g.strokeText('\\u2588', 10, 90); }"
                     "]]></script>",
                     " onload='setTimeout(draw, 0)'");
    ASSERT_TRUE(d.opened());
    d.root().setFontDB(scripttest::systemFonts());
    for (int t = 0; t <= 120; t += 40)
        d.frame(t);
    auto rgb = [&](int x, int y) { return d.driver().pixel(x, y) & 0xFFFFFF; };
    // A full block centred on x 50: blue on both sides of the centre, white far off.
    EXPECT_EQ(rgb(45, 25), 0x0000FFu);
    EXPECT_EQ(rgb(55, 25), 0x0000FFu);
    EXPECT_EQ(rgb(5, 25), 0xFFFFFFu);
    EXPECT_EQ(rgb(95, 25), 0xFFFFFFu);
    // The stroked block: red edge, white inside; its shadow 30 px to the right, lime edge only.
    int redEdges = 0, limeEdges = 0, insideWhite = 0;
    for (int x = 5; x < 95; ++x) {
        const uint32_t p = rgb(x, 75);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        redEdges += r > 200 && g < 200 && g == b; // antialiased edges: red over white
        limeEdges += g > 200 && r < 200 && r == b;
    }
    insideWhite = rgb(20, 75) == 0xFFFFFFu;
    if (std::getenv("CANVAS_TEXT_PNG"))
        d.driver().writePNG(std::getenv("CANVAS_TEXT_PNG"));
    EXPECT_GE(redEdges, 2);
    EXPECT_GE(limeEdges, 1);
    EXPECT_TRUE(insideWhite);
}

// One text drawn again keeps its shaping only while nothing it was prepared from changed: each
// call paints with the colour, font and alignment of its own state.
TEST(CanvasScript, TheSameTextAgainTakesTheStateOfItsCall)
{
    ScriptDocument d("<rect width='100' height='100' fill='white'/><canvas id='c' width='100' height='100'/>"
                     "<script type='application/ecmascript'><![CDATA["
                     "function draw() { var g = document.getElementById('c').getContext('2d');"
                     " g.font = '40px sans-serif'; g.fillStyle = 'blue'; g.fillText('\\u2588', 10, 40);"
                     " g.fillStyle = 'red'; g.fillText('\\u2588', 10, 90);"
                     " g.font = '20px sans-serif'; g.fillText('\\u2588', 60, 90);"
                     " g.textAlign = 'end'; g.fillText('\\u2588', 99, 40); }"
                     "]]></script>",
                     " onload='setTimeout(draw, 0)'");
    ASSERT_TRUE(d.opened());
    d.root().setFontDB(scripttest::systemFonts());
    for (int t = 0; t <= 120; t += 40)
        d.frame(t);
    auto rgb = [&](int x, int y) { return d.driver().pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(rgb(20, 25), 0x0000FFu); // the first block, blue
    EXPECT_EQ(rgb(20, 75), 0xFF0000u); // the same text in red
    EXPECT_EQ(rgb(65, 85), 0xFF0000u); // half the size: from about 75 to 95 down
    EXPECT_EQ(rgb(65, 62), 0xFFFFFFu);
    EXPECT_EQ(rgb(95, 35), 0xFF0000u); // ending at x 99
}

} // namespace

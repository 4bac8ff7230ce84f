// The uDOM value objects and the root element's script interface: matrix arithmetic in single
// precision with exact quarter turns, points, rectangles, colours, the live point and viewport,
// the document clock, focus navigation and the factories.
#include "ScriptTestSupport.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/script/ScriptBindings.h"
#include "device/svglib/script/internal/ValueObjects.h"
#include "device/svglib/text/TextLayout.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

struct Case {
    // Evaluated as one program; the value of its last expression is compared as text, so a number
    // 9 is expected as "9".
    const char* script;
    const char* result;
};

// Runs the cases in order on one document. Globals made by one script stay for the next, so rows
// that use k, c, p or v depend on earlier rows and cannot be moved freely. A failed row is
// reported with its script and the rest still run.
void expectAll(ScriptDocument& d, const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

TEST(ValueObjects, Matrix)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // These helpers stay as globals for the table. m() passes on six arguments even when fewer are
    // given, so the missing ones arrive as undefined and take the identity's values. code() turns
    // a raised exception into its number, or gives 'none'.
    d.eval("function m(a, b, c, d, e, f) { return new SVGMatrix(a, b, c, d, e, f); }"
           "function txt(x) { return [x.a, x.b, x.c, x.d, x.e, x.f].join(); }"
           "function code(f) { try { f(); return 'none'; } catch (e) { return e.code; } }");
    // New operations apply on the right. Translating (2,0,0,3,1,1) by (1,2) gives 2*1+1=3 and
    // 3*2+1=7 for the last two components; in the multiply row they are 1*10+3*20+5=75 and
    // 2*10+4*20+6=106. The matrix (1,2,2,4) has determinant 1*4-2*2=0, so inverse raises code 2. A
    // component index must be a whole number from 0 to 5, though '2' as a string passes: 6+3=9. A
    // missing or bad argument leaves translate and scaleNonUniform without effect, except that a
    // bad second factor still lets the first one scale.
    expectAll(
        d,
        {
            {"txt(new SVGMatrix())", "1,0,0,1,0,0"},
            {"txt(SVGMatrix(2, 'x'))", "2,0,0,1,0,0"},
            {"String(m(1, 2, 3, 4, 5, 6))", "SVGMatrix(1,2,3,4,5,6)"},
            {"m(1, 2, 3, 4, 5, 6).getComponent(5) + m(1, 2, 3, 4, 5, 6).getComponent('2')", "9"},
            {"[6, -1, 1.5, undefined].map(function (i) { return code(function () { m().getComponent(i); }); }).join()",
             "1,1,1,1"},
            {"code(function () { m().getComponent(); })", "1"},
            {"txt(m(2, 0, 0, 2, 4, 6).inverse())", "0.5,0,0,0.5,-2,-3"},
            {"txt(m(1, 0, 0, 1, 5, 7).inverse())", "1,0,0,1,-5,-7"},
            {"code(function () { m(1, 2, 2, 4, 0, 0).inverse(); }) + ' ' + "
             "(function () { try { m(1, 2, 2, 4).inverse(); } catch (e) { return e instanceof SVGException; } })()",
             "2 true"},
            {"txt(m().rotate(90))", "0,1,-1,0,0,0"},
            {"var r = m().rotate(45); r.a === Math.fround(Math.cos(Math.fround(45 * Math.fround(0.017453292))))",
             "true"},
            {"code(function () { m().rotateFromVector(0, 0); }) + ',' + code(function () { m().rotateFromVector(1); })",
             "1,1"},
            {"txt(m().rotateFromVector(0, 1))", "0,1,-1,0,0,0"},
            {"txt(m(2, 0, 0, 3, 1, 1).scaleNonUniform(5)) + ' ' + txt(m(2, 0, 0, 3, 1, 1).translate(5))",
             "2,0,0,3,1,1 2,0,0,3,1,1"},
            {"txt(m(2, 0, 0, 3, 1, 1).translate(1, 2)) + ' ' + txt(m(2, 0, 0, 3, 1, 1).scaleNonUniform(2, 'x'))",
             "2,0,0,3,3,7 4,0,0,3,1,1"},
            {"txt(m(1, 2, 3, 4, 5, 6).multiply(m(0, 1, -1, 0, 10, 20)))", "3,4,-1,-2,75,106"},
            {"txt(m(1, 2, 3, 4, 5, 6).multiply({}))", "1,2,3,4,5,6"},
            // The m-forms change the receiver and return it; bad arguments leave it alone.
            {"var k = m(2, 0, 0, 2, 0, 0); k.mScale('x') === k && k.mRotate() === k && k.mMultiply(null) === k "
             "&& txt(k)",
             "2,0,0,2,0,0"},
            {"k.mTranslate(1, 1); k.mScale(3); txt(k)", "6,0,0,6,2,2"},
            {"txt(m(1, 2, 3, 4, 5, 6).flipX()) + ' ' + txt(m(1, 2, 3, 4, 5, 6).flipY())",
             "-1,-2,3,4,5,6 1,2,-3,-4,5,6"},
            {"txt(m().skewX(45)).split(',').map(Number).map(Math.round).join()", "1,0,1,1,0,0"},
            {"var q = m(); q.a = 'x'; q.e = 7.5; txt(q)", "1,0,0,1,7.5,0"},
            // Another class as this: nothing computed.
            {"String(SVGMatrix.prototype.toString.call({})) + '|' + typeof m().flipX.call(new SVGPoint()) + '|' + "
             "code(function () { m().inverse.call({}); })",
             "|undefined|2"},
            {"m().multiply.length + ',' + m().rotateFromVector.length + ',' + SVGMatrix.length", "1,1,0"},
        });
}

TEST(ValueObjects, PointsRectanglesAndColours)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // The point (1,2) goes through the matrix as 2*1+10=12 and 2*2+20=24; an argument that is no
    // matrix gives null. A colour made from 300, -5 and 128 reads as 255, 0 and 128, while its
    // string keeps the numbers as given. Assigning 'x' to blue leaves 128 in place.
    // createSVGMatrix ignores its argument and returns the identity, unlike
    // createSVGMatrixComponents. The root's class cannot be constructed from script: code 9.
    expectAll(
        d,
        {
            {"String(new SVGPoint(1.5, 'x'))", "SVGPoint(1.5,0)"},
            {"var p = SVGPoint(1, 2).matrixTransform(new SVGMatrix(2, 0, 0, 2, 10, 20)); String(p)", "SVGPoint(12,24)"},
            {"String(new SVGPoint().matrixTransform({})) + String(new SVGPoint().matrixTransform())", "nullnull"},
            {"String(new SVGRect(1, 2, 3, 4))", "SVGRect(x=1,y=2,w=3,h=4)"},
            {"var r = new SVGRect(); r.width = 5; r.x = 'no'; String(r)", "SVGRect(x=0,y=0,w=5,h=0)"},
            {"var c = new SVGRGBColor(300, -5, 128); [c.red, c.green, c.blue].join()", "255,0,128"},
            {"String(c)", "SVGRGBColor(300,-5,128)"},
            {"c.red = 300; c.green = -1; c.blue = 'x'; [c.red, c.green, c.blue].join()", "255,0,128"},
            {"var e = document.documentElement; var f = e.createSVGRGBColor(1, 2, 3); [f.red, f.green, f.blue].join()",
             "1,2,3"},
            {"String(e.createSVGMatrixComponents(1, 2, 3, 4, 5, 6)) + String(e.createSVGMatrix(9))",
             "SVGMatrix(1,2,3,4,5,6)SVGMatrix(1,0,0,1,0,0)"},
            {"String(e.createSVGRect()) + String(e.createSVGPoint())", "SVGRect(x=0,y=0,w=0,h=0)SVGPoint(0,0)"},
            {"e instanceof SVGSVGElement && e instanceof SVGElement && !(document instanceof SVGSVGElement)", "true"},
            {"try { new SVGSVGElement(); 'made' } catch (x) { String(x.code) }", "9"},
            {"[SVGSVGElement.NAV_AUTO, SVGSVGElement.NAV_UP_LEFT].join()", "1,11"},
            {"[e.previewMode, e.getDeviceRefreshRate(), e.currentScale, e.currentRotate].join()", "0,60,1,0"},
        });
}

// NaN and the infinities are no numbers to the value objects: a property keeps its value, an
// argument takes its default (0 for a translation, the identity's own for the constructor), and
// nothing raises. A double past the float range is an infinity too.
TEST(ValueObjects, NonFiniteNumbers)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // 1e39 is a finite double but lies beyond the largest float, about 3.4e38, so it counts as
    // infinite. Bad arguments are replaced one by one: mTranslate(NaN, 5) still moves by 5, and
    // the rows after it start from that matrix. rotateFromVector has no default to fall back on
    // and gives code 1, as it does for the vector (0, 0).
    expectAll(d, {
                     {"var e = document.documentElement; var r = e.createSVGRect(); r.x = NaN; r.y = Infinity; "
                      "r.width = 1e39; String(r)",
                      "SVGRect(x=0,y=0,w=0,h=0)"},
                     {"r.x = 2; r.x = -Infinity; String(r.x)", "2"},
                     {"var m = e.createSVGMatrix(); m.mTranslate(NaN, 5) === m && String(m)", "SVGMatrix(1,0,0,1,0,5)"},
                     {"m.a = NaN; m.mScale(Infinity); m.mRotate(NaN); String(m)", "SVGMatrix(1,0,0,1,0,5)"},
                     {"String(m.translate(Infinity, 1e39))", "SVGMatrix(1,0,0,1,0,5)"},
                     {"String(e.createSVGMatrixComponents(NaN, 1e39, 0, Infinity, 3, 4))", "SVGMatrix(1,0,0,1,3,4)"},
                     {"var p = e.createSVGPoint(); p.x = NaN; p.y = 1e39; String(p)", "SVGPoint(0,0)"},
                     {"var c = e.createSVGRGBColor(NaN, 1e39, 7); [c.red, c.green, c.blue].join()", "0,0,7"},
                     {"try { m.rotateFromVector(NaN, NaN); 'none' } catch (x) { String(x.code) }", "1"},
                 });
}

// Each read of currentTranslate is a new live point; writing x moves the root's translation.
// viewport follows the root's animated width; writing it is refused. Once the document is gone,
// the live objects read as free ones.
TEST(ValueObjects, LivePointAndViewport)
{
    auto d = std::make_unique<ScriptDocument>(
        "<animate attributeName='width' from='100' to='200' dur='10s' fill='freeze'/>");
    ASSERT_TRUE(d->opened());
    // The first frame applies the animation at time zero, so the width starts from 100.
    d->frame(0);
    // a and b are different objects over one translation, so the x written through a and the y
    // written through b show in both. Writing to the viewport raises code 7.
    expectAll(*d, {
                      {"var e = document.documentElement; var a = e.currentTranslate, b = e.currentTranslate; "
                       "String(a !== b)",
                       "true"},
                      {"a.x = 30; b.y = -4; String(e.currentTranslate)", "SVGPoint(30,-4)"},
                      {"String(a) + String(b.matrixTransform(new SVGMatrix()))", "SVGPoint(30,-4)SVGPoint(30,-4)"},
                      {"var v = e.viewport; String(v.width)", "100"},
                      {"try { v.width = 5; 'written' } catch (x) { String(x.code) }", "7"},
                  });
    // Half of the ten seconds have passed, so the width is 100+50. v was fetched before this frame
    // and follows without being read from the root again.
    d->frame(5000);
    EXPECT_EQ(d->eval("String(v.width) + ' ' + String(e.viewport.width)"), "150 150");
    // The root element going clears its wrapper: the live objects read as free ones (their own
    // values: a's x as written, its y as made) and the viewport takes writes.
    svg::nullify(d->doc()->getRootElement()->scriptObject());
    // The y of a is 0 and not -4, because -4 was written through b and reached only the shared
    // translation. v keeps the size it last showed, 150 by 100.
    EXPECT_EQ(d->eval("a.x = 1; String(a) + ' ' + String(v)"), "SVGPoint(1,0) SVGRect(x=0,y=0,w=150,h=100)");
    EXPECT_EQ(d->eval("v.width = 5; String(v.width)"), "5");
}

TEST(ValueObjects, DocumentClockAndFocus)
{
    ScriptDocument d("<rect id='r' width='10' height='10' focusable='true'/>"
                     "<rect id='s' width='10' height='10' focusable='true'/>");
    ASSERT_TRUE(d.opened());
    // The frame time is in milliseconds, while the script clock below reads in seconds.
    d.frame(2000);
    EXPECT_EQ(d.eval("var e = document.documentElement; String(e.getCurrentTime())"), "2");
    // A negative time and a value that is no number are both ignored without raising.
    EXPECT_EQ(d.eval("e.setCurrentTime(-1); e.setCurrentTime('x'); String(e.getCurrentTime())"), "2");
    EXPECT_EQ(d.eval("e.setCurrentTime(5); String(e.getCurrentTime())"), "5");
    // The new time holds at once, with no frame in between. Five seconds are five billion ticks,
    // so one tick is a nanosecond.
    EXPECT_EQ(d.doc()->currentTime().ticks.count(), 5000000000);
    // Directions run from NAV_AUTO, 1, to NAV_UP_LEFT, 11, so 0 and 12 fall just outside; a
    // fraction, a string or no argument is refused with the same code 9. setFocus takes an element
    // or the document itself, and getCurrentFocusedObject returns what was set.
    expectAll(d, {
                     {"function code(f) { try { f(); return 'none'; } catch (x) { return x.code; } } "
                      "[0, 12, 1.5, 'x'].map(function (n) { return code(function () { e.moveFocus(n); }); }).join()",
                      "9,9,9,9"},
                     {"code(function () { e.moveFocus(); })", "9"},
                     {"[null, 3].map(function (n) { return code(function () { e.setFocus(n); }); }).join()", "9,9"},
                     {"code(function () { e.setFocus(document.getElementById('s')); }) + ' ' + "
                      "e.getCurrentFocusedObject().getAttribute('id')",
                      "none s"},
                     {"code(function () { e.setFocus(document); }) + ' ' + (e.getCurrentFocusedObject() === document)",
                      "none true"},
                 });
}

} // namespace

namespace {

TEST(ValueObjects, Paths)
{
    ScriptDocument d("<path id='p' d='M0 0 L10 0'/>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("function code(f) { try { f(); return 'none'; } catch (e) { return e.code; } }");
    // getSegment returns the character code of the command letter: 77 is M, 81 is Q, 90 is Z.
    // Parameters are indexed from 0 within their own segment, so a move has 0 and 1, and a close
    // has none; an index beyond that raises code 1. A lineTo or arcTo with missing or bad
    // arguments adds no segment, which is why c still counts 1 before the full arcTo. setPathTrait
    // replaces the whole path of the element and raises code 17 for an object that is no path.
    expectAll(
        d, {
               {"var p = new SVGPath(); p.numberOfSegments + ' ' + code(function () { p.getSegment(0); })", "0 1"},
               {"String(p)", "SVGPath()"},
               {"p.moveTo(10, 20); p.quadTo(1, 2, 3, 4); p.close(); p.numberOfSegments", "3"},
               {"[p.getSegment(0), p.getSegment(1), p.getSegment(2)].join()", "77,81,90"},
               {"[p.getSegmentParam(1, 0), p.getSegmentParam(1, 2)].join()", "1,3"},
               {"code(function () { p.getSegmentParam(2, 0); }) + ',' + code(function () { p.getSegmentParam(0, 2); })",
                "1,1"},
               {"String(p)", "SVGPath(M 10 20 Q 1 2 3 4 Z)"},
               {"var c = SVGPath(); c.curveTo(1, 2, 3, 4, 5, 6); [0, 1, 2, 3, 4, 5].map(function (i) { "
                "return c.getSegmentParam(0, i); }).join()",
                "1,2,3,4,5,6"},
               {"c.lineTo(1); c.lineTo(1, 'x'); c.arcTo(5, 5, 0, 0, 1); c.numberOfSegments", "1"},
               {"c.arcTo(5, 6, 30, 1, 0, 40, 50); [c.getSegment(1), c.getSegmentParam(1, 2), "
                "c.getSegmentParam(1, 6)].join()",
                "65,30,50"},
               {"[SVGPath.MOVE_TO, SVGPath.CURVE_TO, SVGPath.CLOSE].join()", "77,67,90"},
               {"String(document.documentElement.createSVGPath())", "SVGPath()"},
               // Path traits: the element's path as an SVGPath, and a new one set.
               {"var e = document.getElementById('p'); String(e.getPathTrait('d'))", "SVGPath(M 0 0 L 10 0)"},
               {"e.setPathTrait('d', p); String(e.getPathTrait('d'))", "SVGPath(M 10 20 Q 1 2 3 4 Z)"},
               {"code(function () { e.setPathTrait('d', {}); })", "17"},
           });
}

} // namespace

namespace {

// The canvas hands its laid-out text: the metrics are a snapshot of its boxes, relative to the
// baseline offset it used.
TEST(ValueObjects, TextMetrics)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    JSContext* cx = d.cx();
    svg::TextLayout layout;
    // The edges are left, top, right and bottom, with y growing downwards from the baseline. The
    // width is 41-(-1)=42, and the font box rises 15 and falls 5. Of the ink box only the top
    // shows in the results, as the actual ascent of 12; the actual left, right and descent match
    // the logical box.
    layout.logicalBox = {-1, -15, 41, 5};
    layout.inkBox = {0, -12, 40, 9};
    {
        // This inner block ends before any script runs, so the roots, the realm and the call scope
        // are released first, in reverse order of their making.
        JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
        svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
        JSAutoRealm realm(cx, global);
        JS::RootedObject plain(cx, svg::newTextMetrics(cx, layout, 0, 20));
        // An offset of -4 shifts the reference by four: the ascent becomes 15+4=19, the descent
        // 5-4=1 and the alphabetic baseline 4. With offset 0 that baseline is the negated zero,
        // -0, so the table tests it with Object.is.
        JS::RootedObject lowered(cx, svg::newTextMetrics(cx, layout, -4, 20));
        ASSERT_TRUE(plain && lowered);
        JS::RootedValue a(cx, JS::ObjectValue(*plain)), b(cx, JS::ObjectValue(*lowered));
        // A value has to belong to the compartment of the current realm before it can be stored on
        // the global, so wrapping comes before the property is set.
        ASSERT_TRUE(JS_WrapValue(cx, &a) && JS_WrapValue(cx, &b));
        ASSERT_TRUE(JS_SetProperty(cx, global, "tm", a) && JS_SetProperty(cx, global, "low", b));
    }
    layout.logicalBox = {0, 0, 0, 0}; // later layouts do not change the snapshot
    expectAll(d,
              {
                  {"[tm.emHeightAscent, tm.emHeightDescent, tm.hangingBaseline].join()", "16,4,14"},
                  {"[Object.is(tm.alphabeticBaseline, -0), Object.is(tm.ideographicBaseline, -0)].join()", "true,true"},
                  {"[tm.width, tm.actualBoundingBoxLeft, tm.actualBoundingBoxRight, tm.fontBoundingBoxAscent, "
                   "tm.fontBoundingBoxDescent, tm.actualBoundingBoxAscent, tm.actualBoundingBoxDescent].join()",
                   "42,1,41,15,5,12,5"},
                  {"[low.fontBoundingBoxAscent, low.fontBoundingBoxDescent, low.emHeightAscent, "
                   "low.alphabeticBaseline].join()",
                   "19,1,20,4"},
                  {"try { new TextMetrics(); 'made' } catch (e) { String(e.code) }", "9"},
              });
}

} // namespace

// The uDOM members of SVGElement: id, traits by name and type (errors, "#text", the NS forms,
// copies in use trees), timing control and the geometry queries.
#include "ScriptTestSupport.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/UIEvents.h"

#include "device/svglib/graphics/FontDB.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

// One row of a test table. The rows of a table run in order in a single document, so a row can
// read what an earlier one wrote, and moving one can change its result. The result is compared as
// text: a numeric error code of 9 is matched by "9".
struct Case {
    const char* script;
    const char* result;
};

// The numbers are chosen so that results can be worked out by hand. The circle sits in a group
// that two use elements reference, which gives it two copies; the path runs 30 across and 40 down;
// the rectangle n has no fill, so there is no colour to return for it.
const char* const kShapes = "<rect id='r' x='10' y='20' width='30' height='40' fill='#ff0000' "
                            "transform='translate(5,6)'/>"
                            "<rect id='n' width='1' height='1' fill='none'/>"
                            "<g id='g'><circle id='c' cx='50' cy='50' r='10'/></g>"
                            "<use id='u1' xlink:href='#g'/><use id='u2' xlink:href='#g' x='20'/>"
                            "<path id='p' d='M0 0 L30 0 L30 40'/>"
                            "<text id='t' x='0' y='20' font-size='20'>hi</text>";

// Reads and writes traits of each type through script, then checks from C++ that a write reached
// the copies in the use trees as well.
TEST(ElementTraits, TraitsByType)
{
    ScriptDocument d(kShapes);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // Functions declared in one eval stay global for the later ones. The helper code() turns an
    // exception into its code and a call that passes into 'none', so errors can be listed in the
    // table like ordinary values.
    d.eval("function el(id) { return document.getElementById(id); }"
           "function code(f) { try { f(); return 'none'; } catch (e) { return e.code; } }");
    // Several rows come in pairs: the matrix 1,0,0,1,5,6 has to be read before the row that
    // replaces it with 2,0,0,2,1,1, and the variable e made in the null id row is given its id and
    // appended in the next. The number 42 written to #text is read back as the text "42", while
    // #text on a rectangle reads as an empty string without an error.
    const Case cases[] = {
        {"String(el('r').getFloatTrait('width'))", "30"},
        {"el('r').setFloatTrait('width', 12.5); String(el('r').getFloatTrait('width'))", "12.5"},
        {"code(function () { el('r').getFloatTrait('nosuch'); })", "9"},
        {"code(function () { el('r').getFloatTrait(); })", "15"},
        {"code(function () { el('r').setFloatTrait('width', ''); })", "17"},
        {"code(function () { el('r').setFloatTrait('width', null); })", "15"},
        {"code(function () { el('r').getMatrixTrait('width'); })", "17"},
        {"String(el('r').getMatrixTrait('transform'))", "SVGMatrix(1,0,0,1,5,6)"},
        {"el('r').setMatrixTrait('transform', new SVGMatrix(2, 0, 0, 2, 1, 1)); "
         "String(el('r').getAttribute('transform') "
         "!== null)",
         "true"},
        {"String(el('r').getMatrixTrait('transform'))", "SVGMatrix(2,0,0,2,1,1)"},
        {"code(function () { el('r').setMatrixTrait('transform', {}); })", "17"},
        {"var f = el('r').getRGBColorTrait('fill'); [f.red, f.green, f.blue].join()", "255,0,0"},
        {"String(el('n').getRGBColorTrait('fill'))", "null"},
        {"el('r').setRGBColorTrait('fill', new SVGRGBColor(0, 128, 0)); el('r').getRGBColorTrait('fill').green", "128"},
        {"el('t').getTrait('#text')", "hi"},
        {"el('t').setTrait('#text', 42); el('t').textContent", "42"},
        {"el('r').getTraitNS(null, '#text')", ""},
        {"code(function () { el('r').setTraitNS(null, 'fill', {}); })", "17"},
        {"el('r').setTrait('fill', 'blue'); el('r').getRGBColorTrait('fill').blue", "255"},
        {"String(el('r').getTraitNS(null, 'fill') !== '')", "true"},
        // Copies in use trees follow a trait write on their source.
        {"el('c').setFloatTrait('r', 25); String(el('c').getFloatTrait('r'))", "25"},
        // id: null without one; setting it writes the id.
        {"String(el('g').firstElementChild.id) + ' ' + el('r').id", "c r"},
        {"var e = document.createElementNS('http://www.w3.org/2000/svg', 'rect'); String(e.id)", "null"},
        {"e.id = 'fresh'; document.documentElement.appendChild(e); String(document.getElementById('fresh') === e)",
         "true"},
    };
    // A failing row does not end the loop, and the script is printed with the failure because the
    // rows share this one line.
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
    // Every copy of the circle took the new radius.
    auto* circle = static_cast<svg::Element*>(d.doc()->getElementById("c"));
    // The steps below dereference the pointer, so a missing element has to end the test here.
    ASSERT_NE(circle, nullptr);
    // One copy for u1 and one for u2. The count is checked first because a loop over an empty list
    // would pass without testing anything.
    EXPECT_EQ(circle->instances().size(), 2u);
    for (svg::Element* copy : circle->instances()) {
        // Filled in by lookupTrait: the proxy does the reading, and it needs the object and id
        // from the same lookup to know which value is meant.
        svg::TraitAccess::TraitInfo info;
        // The key pairs the local name r with the namespace of the circle element itself.
        ASSERT_TRUE(copy->lookupTrait(XMLName(Quark("r"), circle->name().ns), info));
        float r = 0;
        // The return value is an error code, with 0 for success; the radius comes back through r.
        // As r starts at 0, a call that left it untouched would fail the check for 25 that
        // follows.
        EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, false, d.doc()->currentTime(), r), 0);
        EXPECT_EQ(r, 25);
    }
    // Trait writes made by script have to leave the document marked as modified.
    EXPECT_TRUE(d.doc()->modified());
}

// Every trait accessor's errors in one table: a missing argument or a null value is
// INVALID_ACCESS_ERR (15), a name without a trait NOT_SUPPORTED_ERR (9), a trait of another type
// or a value of the wrong kind TYPE_MISMATCH_ERR (17), and what the trait's own accessor refuses
// keeps the accessor's code (an animation's begin reads as 9; a bad colour text is 15).
TEST(ElementTraits, AccessorErrors)
{
    // The extra rectangle carries an animation because its begin trait exists but is refused by
    // its own accessor. That separates a refused trait (9 from getTrait) from a trait of the wrong
    // type (17 from getFloatTrait on the same name), while dur next to it reads without an error.
    ScriptDocument d(std::string(kShapes) + "<rect id='q' width='5' height='5'>"
                                            "<animate id='a' attributeName='width' to='9' dur='10s' "
                                            "begin='indefinite'/></rect>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // This code() returns the error code as a string, so both of its outcomes have the same type.
    // The variable root supplies the factory calls that make correctly typed objects for the
    // setter rows.
    d.eval("function el(id) { return document.getElementById(id); }"
           "var root = document.documentElement;"
           "function code(f) { try { f(); return 'none'; } catch (e) { return String(e.code); } }");
    // Some rows fix the order of the checks. Writing null to 'nosuch' gives 9 while writing null
    // to 'x' gives 15, so the name is looked up before the value is examined. The value 1e39 is
    // finite as a script number but exceeds the largest float, about 3.4e38, and so is refused
    // like Infinity. Reading x as 10 after all the refused writes proves that none of them changed
    // it. The object setters are also given a valid object for a trait of another type, which must
    // fail with 17 as well.
    const Case cases[] = {
        // string getters
        {"code(function () { el('r').getTrait('x'); })", "17"},
        {"code(function () { el('r').getTrait('nosuch'); })", "9"},
        {"code(function () { el('r').getTrait(); })", "15"},
        {"code(function () { el('a').getTrait('begin'); })", "9"},
        {"code(function () { el('a').getTrait('dur'); })", "none"},
        {"code(function () { el('r').getTraitNS(null, 'x'); })", "17"},
        {"code(function () { el('r').getTraitNS('x'); })", "15"},
        {"code(function () { el('r').getPresentationTrait('x'); })", "17"},
        {"code(function () { el('r').getPresentationTraitNS(null, 'nosuch'); })", "9"},
        // typed getters
        {"code(function () { el('r').getFloatTrait('fill'); })", "17"},
        {"code(function () { el('a').getFloatTrait('begin'); })", "17"},
        {"code(function () { el('r').getFloatPresentationTrait('transform'); })", "17"},
        {"code(function () { el('r').getMatrixTrait('x'); })", "17"},
        {"code(function () { el('r').getMatrixPresentationTrait(); })", "15"},
        {"code(function () { el('r').getRectTrait('x'); })", "17"},
        {"code(function () { root.getRectTrait('viewBox'); })", "none"},
        {"code(function () { el('r').getRectPresentationTrait('nosuch'); })", "9"},
        {"code(function () { el('r').getPathTrait('x'); })", "17"},
        {"code(function () { el('p').getPathPresentationTrait('d'); })", "none"},
        {"code(function () { el('r').getRGBColorTrait('x'); })", "17"},
        {"code(function () { el('r').getRGBColorPresentationTrait('transform'); })", "17"},
        // string setters
        {"code(function () { el('r').setTrait('x', '5'); })", "17"},
        {"code(function () { el('r').setTrait('fill'); })", "15"},
        {"code(function () { el('r').setTrait('fill', null); })", "15"},
        {"code(function () { el('r').setTrait('fill', 'notacolour'); })", "15"},
        {"code(function () { el('r').setTrait('nosuch', 'a'); })", "9"},
        {"code(function () { el('a').setTrait('begin', '1s'); })", "9"},
        {"code(function () { el('r').setTraitNS(null, 'fill', {}); })", "17"},
        {"code(function () { el('r').setTraitNS(null, 'fill', null); })", "15"},
        {"code(function () { el('r').setTraitNS(null, 'x', '1'); })", "17"},
        // setFloatTrait: only a finite number, and not the empty string
        {"code(function () { el('r').setFloatTrait('x'); })", "15"},
        {"code(function () { el('r').setFloatTrait('x', null); })", "15"},
        {"code(function () { el('r').setFloatTrait('nosuch', null); })", "9"},
        {"code(function () { el('r').setFloatTrait('x', ''); })", "17"},
        {"code(function () { el('r').setFloatTrait('x', 'abc'); })", "17"},
        {"code(function () { el('r').setFloatTrait('x', NaN); })", "17"},
        {"code(function () { el('r').setFloatTrait('x', Infinity); })", "17"},
        {"code(function () { el('r').setFloatTrait('x', -Infinity); })", "17"},
        {"code(function () { el('r').setFloatTrait('x', 1e39); })", "17"},
        {"code(function () { el('r').setFloatTrait('fill', 1); })", "17"},
        {"String(el('r').getFloatTrait('x'))", "10"},
        // object setters: the object of the trait's class only
        {"code(function () { el('r').setMatrixTrait('transform', {}); })", "17"},
        {"code(function () { el('r').setMatrixTrait('transform', null); })", "15"},
        {"code(function () { el('r').setMatrixTrait('x', root.createSVGMatrix()); })", "17"},
        {"code(function () { root.setRectTrait('viewBox', {}); })", "17"},
        {"code(function () { el('r').setRectTrait('x', root.createSVGRect()); })", "17"},
        {"code(function () { el('p').setPathTrait('d', root.createSVGRect()); })", "17"},
        {"code(function () { el('r').setPathTrait('x', root.createSVGPath()); })", "17"},
        {"code(function () { el('r').setRGBColorTrait('fill', {}); })", "17"},
        {"code(function () { el('r').setRGBColorTrait('fill', null); })", "15"},
        {"code(function () { el('r').setRGBColorTrait('x', root.createSVGRGBColor(1, 2, 3)); })", "17"},
        {"code(function () { el('r').setRGBColorTrait('nosuch', root.createSVGRGBColor(1, 2, 3)); })", "9"},
    };
    // Row order matters here too: the row that reads x back only means something after the refused
    // writes above it.
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

// Compares boxes in the element's own coordinates with boxes and matrices on the screen, and
// checks path length.
TEST(ElementTraits, Geometry)
{
    ScriptDocument d(kShapes);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // A missing box becomes the text "null" instead of raising an error inside the helper, so it
    // would show up as a plain mismatch.
    d.eval("function el(id) { return document.getElementById(id); }"
           "function box(b) { return b ? [b.x, b.y, b.width, b.height].join() : String(b); }"
           "function code(f) { try { f(); return 'none'; } catch (e) { return e.code; } }");
    // The rectangle at 10,20 is moved by translate(5,6): its own box ignores that, while its
    // screen box starts at 10+5=15 and 20+6=26 with the size unchanged. The circle's box starts at
    // 50-10=40 and is 2*10=20 wide. The path measures 30+40=70; asking a rectangle for a length
    // gives 9. The root's matrix is the identity, so the rectangle's screen matrix holds its own
    // translation alone.
    const Case cases[] = {
        {"box(el('r').getBBox())", "10,20,30,40"},
        {"box(el('r').getScreenBBox())", "15,26,30,40"},
        {"String(el('r').getScreenCTM())", "SVGMatrix(1,0,0,1,5,6)"},
        {"String(el('r').getDeviceCTM())", "SVGMatrix(1,0,0,1,5,6)"},
        {"box(el('c').getBBox())", "40,40,20,20"},
        {"String(el('p').getTotalLength())", "70"},
        {"code(function () { el('r').getTotalLength(); })", "9"},
        {"String(document.documentElement.getScreenCTM())", "SVGMatrix(1,0,0,1,0,0)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

// Drives one animation by script calls and frame times. The width grows by 100 in 10 s, which is
// 10 per second, so each expected width tells how long the animation has been running.
TEST(ElementTraits, TimingControl)
{
    // With begin='indefinite' the animation starts only when script asks for it, so the test
    // decides the begin time. fill='freeze' would hold the last value after the end.
    ScriptDocument d("<rect id='r' width='10' height='10'>"
                     "<animate id='a' attributeName='width' from='10' to='110' dur='10s' begin='indefinite' "
                     "fill='freeze'/></rect>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var a = document.getElementById('a'), r = document.getElementById('r');");
    EXPECT_EQ(d.eval("String(a.isPaused)"), "false");
    // Called at time 0, the offset of -1 puts the begin one second into the past.
    EXPECT_EQ(d.eval("a.beginElementAt(-1); 'ok'"), "ok");
    // Frame times are in milliseconds. At 1 s the animation has been active for 2 s, which gives
    // 10 + 2*10 = 30.
    d.frame(1000);
    EXPECT_EQ(d.eval("String(r.getFloatPresentationTrait('width'))"), "30") << "begun 1 s before the call";
    // Paused from the call on (not yet at its own instant).
    EXPECT_EQ(d.eval("a.pauseElement(); String(a.isPaused)"), "false");
    // isPaused turns true only once a later frame has been run. Without the pause the width would
    // be 10 + 4*10 = 50 by now; it stays at the 30 it had when pauseElement was called.
    d.frame(3000);
    EXPECT_EQ(d.eval("String(a.isPaused) + ' ' + r.getFloatPresentationTrait('width')"), "true 30");
    // Resuming takes effect in isPaused at once, with no frame in between. The argument 'x' is not
    // a number, and the script must still reach its last expression after that call.
    EXPECT_EQ(d.eval("a.resumeElement(); a.endElementAt('x'); String(a.isPaused)"), "false");
    // getFloatTrait returns the base value from the markup, whatever the animation has done; the
    // animated value is the one getFloatPresentationTrait returned above.
    EXPECT_EQ(d.eval("String(r.getFloatTrait('width'))"), "10");
}

} // namespace

namespace {

// Events on a copy in a use tree reach scripts as SVGElementInstance objects naming the source
// element and their `use` element; listeners on the instance object run.
TEST(ElementTraits, UseTreeInstances)
{
    ScriptDocument d(kShapes);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    auto* circle = static_cast<svg::Element*>(d.doc()->getElementById("c"));
    ASSERT_NE(circle, nullptr);
    ASSERT_EQ(circle->instances().size(), 2u);
    // The listener sits on u2, not on the circle, so it hears the click only because the event
    // travels up from the copy to its use element. It keeps the target in inst for the second half
    // of the test. The 'undefined' type of getAttribute shows that the instance object does not
    // offer the element's methods.
    d.eval("var seen = [], inst = null; document.getElementById('u2').addEventListener('click', function (e) {"
           "  inst = e.target; seen.push(Object.getPrototypeOf(e.target) === SVGElementInstance.prototype,"
           "    e.target.correspondingElement.id,"
           "    e.target.correspondingUseElement.id, typeof e.target.getAttribute,"
           "    e.target instanceof SVGElementInstance); }, false);");
    svg::Element* second = nullptr;
    // The copies are told apart by the use element they belong to, so the test does not depend on
    // their order in the list.
    for (svg::Element* copy : circle->instances())
        if (copy->correspondingUse() == d.doc()->getElementById("u2"))
            second = copy;
    ASSERT_NE(second, nullptr);
    {
        // The event lives only inside this block, but inst, taken from its target, is used again
        // after it has gone.
        svg::MouseEvent click(svg::Event::CLICK, d.doc()->currentTime(), second, 1, 0, 0, 0, 0, 0, 0);
        d.doc()->dispatchEvent(second, &click);
    }
    EXPECT_EQ(d.eval("seen.join()"), "true,c,u2,undefined,true");
    // The source element's listeners hear its copies, with the instance as target.
    d.eval("seen = []; document.getElementById('c').addEventListener('click', function (e) {"
           "  seen.push(e.target === inst, e.currentTarget === inst); }, false);"
           "inst.addEventListener('click', function () {}, false); inst.removeEventListener('click', null, false);");
    {
        // A second event on the same copy, to see whether script is handed the same instance
        // object again.
        svg::MouseEvent click(svg::Event::CLICK, d.doc()->currentTime(), second, 1, 0, 0, 0, 0, 0, 0);
        d.doc()->dispatchEvent(second, &click);
    }
    // The listener on u2 is still registered and adds its five values to the list too. The
    // circle's listener runs first, as the event starts at the copy and then moves up, so its two
    // values are the first two. Both being true means the instance object kept its identity from
    // one event to the next.
    EXPECT_EQ(d.eval("seen.slice(0, 2).join()"), "true,true") << d.eval("seen.join()");
    // The prototype stands for no instance, so its property reads as null; script cannot construct
    // such an object itself and gets code 9.
    EXPECT_EQ(d.eval("String(SVGElementInstance.prototype.correspondingElement) + ' ' + "
                     "(function () { try { new SVGElementInstance(); } catch (x) { return x.code; } })()"),
              "null 9");
}


// getScreenBBox of a textArea narrows its client box by 1/34 on the automatic sides only.
TEST(ElementTraits, TextAreaScreenBoxNarrowsItsAutomaticSides)
{
    // The flags state which axis should be narrowed: narrowX goes with an automatic width, narrowY
    // with an automatic height. The four rows cover all combinations, so an axis wrongly tied to
    // the other would be noticed.
    struct Row {
        const char* width;
        const char* height;
        bool narrowX, narrowY;
    } const rows[] = {{"auto", "auto", true, true},
                      {"200", "auto", false, true},
                      {"auto", "60", true, false},
                      {"200", "60", false, false}};
    for (const Row& row : rows) {
        ScriptDocument d(std::string("<textArea id='a' x='10' y='10' font-size='20' width='") + row.width +
                         "' height='" + row.height + "'>Some words here</textArea>");
        ASSERT_TRUE(d.opened());
        // Set before the frame, so that the text has fonts to be laid out with when an automatic
        // side takes its size from it.
        d.root().setFontDB(scripttest::systemFonts());
        d.frame(0);
        auto* area = static_cast<svg::Element*>(d.doc()->getElementById("a"));
        ASSERT_NE(area, nullptr);
        ASSERT_NE(area->graphic(), nullptr);
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // A null box yields the text 'null', from which the sscanf below reads no number, so that
        // case ends in a failed check that prints the text.
        const std::string got = d.eval("var b = document.getElementById('a').getScreenBBox(); "
                                       "b ? [b.x, b.y, b.width, b.height].join() : 'null'");
        // The reference box comes straight from the graphic as two corners, not as a corner and a
        // size, hence the differences taken below.
        ASSERT_TRUE(area->graphic()->getClientBoundingBox(x0, y0, x1, y1, d.doc(), d.doc()->currentTime()))
            << got;
        // An empty box would make every margin zero and let the narrowing rows pass without
        // testing anything.
        ASSERT_GT(x1 - x0, 0);
        ASSERT_GT(y1 - y0, 0);
        // 0.029411765 is 1/34, taken of the box's own size on that axis. A box 68 wide gives a
        // margin of 2: its left edge moves in by 2 and its width becomes 68 - 2*2 = 64.
        const float dx = row.narrowX ? (x1 - x0) * 0.029411765f : 0, dy = row.narrowY ? (y1 - y0) * 0.029411765f : 0;
        float bx = 0, by = 0, bw = 0, bh = 0;
        ASSERT_EQ(std::sscanf(got.c_str(), "%f,%f,%f,%f", &bx, &by, &bw, &bh), 4) << got;
        // The script's numbers have been through text and back, so they are compared with a small
        // tolerance.
        EXPECT_NEAR(bx, x0 + dx, 1e-3) << row.width << " " << row.height;
        EXPECT_NEAR(by, y0 + dy, 1e-3) << row.width << " " << row.height;
        EXPECT_NEAR(bw, (x1 - x0) - 2 * dx, 1e-3) << row.width << " " << row.height;
        EXPECT_NEAR(bh, (y1 - y0) - 2 * dy, 1e-3) << row.width << " " << row.height;
    }
}

} // namespace

// Geometry and matrices beside headless Chromium: getBBox, getScreenCTM and getTotalLength of
// transformed shapes in nested groups, a viewBox centred in its viewport, paths with arcs and curves, and the SVGMatrix
// methods, from the same script on the same document, agree within 1e-4. The browser runs with
// a private profile in a scratch folder; a missing `chromium` on PATH fails the test. Two rules
// of the engine differ from the browser's by design and stay out of the table: the box of a path
// with curves encloses their control points (p1's box is not compared), and a closing segment
// adds no length (no path here closes). And lengths are compared within 2e-3 of their size: the
// engine flattens curves at tolerance 0.01, pieces whose control polygon is within 2.5 % of
// their chord, which leaves 1.1e-3 on p1's cubic (119.450 against 119.317); arcs and lines
// come out exact.
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override { svg::fini(); }
};

[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// The root's viewBox is wider than the 100 × 100 viewport: it is centred with an offset.
const char kAttributes[] = " viewBox=\"0 0 200 120\"";

const char kBody[] =
    "<g transform=\"translate(10 20) rotate(30)\"><rect id=\"r1\" x=\"5\" y=\"6\" width=\"40\" height=\"30\"/></g>"
    "<g transform=\"translate(100 0) scale(2)\"><g transform=\"translate(3 4) skewY(-12)\">"
    "<circle id=\"c1\" cx=\"25\" cy=\"25\" r=\"10\" transform=\"scale(1.5) skewX(10)\"/></g></g>"
    "<g transform=\"matrix(1 0 0 -1 0 120)\">"
    "<rect id=\"r2\" x=\"2\" y=\"1\" width=\"8\" height=\"4\" transform=\"rotate(-20 5 3)\"/></g>"
    "<path id=\"p1\" d=\"M10 110 C40 60 80 160 110 110 A30 20 15 0 1 170 120 Q185 150 195 130\"/>"
    "<path id=\"p2\" d=\"M0 0 L30 40 H60 V10\" transform=\"matrix(0.5 0.2 -0.1 0.9 20 60)\"/>"
    "<path id=\"p3\" d=\"M100 60 a40 40 0 1 0 40 -40 s 20 30 10 50\"/>";

// The same script on both sides: report() gives "name=value" lines.
const char kScript[] =
    "function report() {\n"
    "  var root = document.documentElement, out = [];\n"
    "  function put(name, v) { out.push(name + '=' + v.toFixed(6)); }\n"
    "  function matrix(name, m) { put(name + '.a', m.a); put(name + '.b', m.b); put(name + '.c', m.c);\n"
    "    put(name + '.d', m.d); put(name + '.e', m.e); put(name + '.f', m.f); }\n"
    "  ['r1', 'c1', 'r2', 'p1', 'p2', 'p3'].forEach(function (id) {\n"
    "    var e = document.getElementById(id), b = e.getBBox();\n"
    "    if (id != 'p1') { put(id + '.x', b.x); put(id + '.y', b.y); put(id + '.w', b.width);\n"
    "      put(id + '.h', b.height); }\n"
    "    matrix(id + '.ctm', e.getScreenCTM());\n"
    "    if (id.charAt(0) == 'p') put(id + '.length', e.getTotalLength()); });\n"
    "  function M() { return root.createSVGMatrix(); }\n"
    "  matrix('translate', M().translate(3, 4).scale(2).rotate(30));\n"
    "  matrix('multiply', M().translate(5, 6).rotate(45).multiply(M().scale(2).skewX(20)));\n"
    "  matrix('inverse', M().translate(5, 6).rotate(45).scale(3).inverse());\n"
    "  matrix('inverse2', M().translate(4, 6).scale(2).inverse());\n"
    "  matrix('flips', M().translate(1, 2).flipX().rotate(10).flipY());\n"
    "  matrix('skews', M().skewX(25).skewY(-15));\n"
    "  matrix('nonuniform', M().scaleNonUniform(2, 3).rotate(-60));\n"
    "  matrix('vector', M().rotateFromVector(3, 4));\n"
    "  matrix('vector2', M().translate(2, 2).rotateFromVector(-1, 2));\n"
    "  return out.join('\\n');\n"
    "}\n";

std::map<std::string, double> parse(const std::string& text)
{
    std::map<std::string, double> values;
    const std::regex line("([A-Za-z0-9_.]+)=([-0-9.e+]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        values[(*it)[1]] = std::strtod((*it)[2].str().c_str(), nullptr);
    return values;
}

TEST(UDOMChromium, GeometryAndMatricesAgreeWithTheBrowser)
{
    if (svg::testing::capture("command -v chromium").empty())
        FAIL() << "no chromium on PATH";
    svg::testing::ScratchDir scratch("udom-chromium");
    const std::string page = scratch.file("page.svg");
    std::ofstream(page) << scripttest::svgDocument(std::string(kBody) + "<script><![CDATA[\n" + kScript +
                                                       "window.addEventListener('load', function () {\n"
                                                       "  var d = document.createElementNS("
                                                       "'http://www.w3.org/2000/svg', 'desc');\n"
                                                       "  d.setAttribute('id', 'result'); d.textContent = report();\n"
                                                       "  document.documentElement.appendChild(d); });\n"
                                                       "]]></script>",
                                                   kAttributes);
    const std::string dom = svg::testing::capture(
        "HOME=" + scratch.path() + " timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run " +
        "--user-data-dir=" + scratch.file("profile") + " --dump-dom file://" + page + " 2>/dev/null");
    const size_t result = dom.find("<desc id=\"result\">");
    ASSERT_NE(result, std::string::npos) << dom.substr(0, 400);
    const std::map<std::string, double> browser = parse(dom.substr(result, dom.find("</desc>", result) - result));
    ASSERT_GT(browser.size(), 60u);

    scripttest::ScriptDocument d(kBody, kAttributes);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    const std::string text = d.eval(std::string(kScript) + "report()");
    const std::map<std::string, double> ours = parse(text);
    ASSERT_EQ(ours.size(), browser.size()) << text;
    for (const auto& [name, value] : browser) {
        ASSERT_TRUE(ours.count(name)) << name;
        const bool length = name.size() > 7 && name.compare(name.size() - 7, 7, ".length") == 0;
        EXPECT_NEAR(ours.at(name), value, (length ? 2e-3 : 1e-4) * std::max(1.0, std::fabs(value))) << name;
    }
}

} // namespace

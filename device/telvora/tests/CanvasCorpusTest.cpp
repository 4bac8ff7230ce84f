// The canvas scenes (tests/data/canvas/<name>.js, each a draw(g) over a 400 x 300 canvas) drawn
// by `telvora -preview` from a document whose script paints the canvas, beside the stored
// picture of the same script in headless Chromium (<name>.chromium.png, made by
// tools/make-canvas-references; made again only on purpose, never by a test run). At most 40
// pixels beyond a 20 % fuzz (a scene's "// tolerance N" line sets another bound), and each
// "// probe x y" point within 2 levels per channel of Chromium's. A "// image <file>" scene is
// handed that picture, loaded, as draw(g, img); a "// fonts private" one runs under the text
// tests' font configuration, as tools/make-canvas-references runs Chromium.
#include "TelvoraTestSupport.h"
#include "utils/tests/PrivateFontConfig.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

std::string canvasDir()
{
    return std::string(QOV_TEST_DATA) + "/canvas/";
}

std::vector<std::string> scenes()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(canvasDir()))
        if (e.path().extension() == ".js")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The red, green and blue of one pixel of a picture; false when the tool answers nothing.
bool probe(const std::string& picture, int x, int y, int rgb[3])
{
    Outcome r = run("convert " + quote(picture) + " -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                    std::to_string(y) + "}.r+0.5)] %[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                    "}.g+0.5)] %[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b+0.5)]' info:");
    return r.status == 0 && std::sscanf(r.out.c_str(), "%d %d %d", &rgb[0], &rgb[1], &rgb[2]) == 3;
}

// The text tests' font configuration (DejaVu, no hinting, grey antialiasing), written once a
// process and removed at its end; tools/make-canvas-references gives Chromium the same.
std::string privateFonts()
{
    static const qovtest::PrivateFontConfig fonts("qov-canvas-fonts", {"/usr/share/fonts/truetype/dejavu"},
                                                  {.systemRules = true, .unhinted = true});
    return fonts.file();
}

class CanvasCorpusTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!have("convert"))
            GTEST_SKIP() << "needs ImageMagick";
    }
    Scratch dir;
};

TEST_P(CanvasCorpusTest, matchesChromiumWithinTheTolerance)
{
    const std::string name = GetParam();
    std::ifstream in(canvasDir() + name + ".js");
    std::stringstream script;
    script << in.rdbuf();
    std::string image, environment;
    long bound = 40;
    std::vector<std::pair<int, int>> probes;
    std::istringstream lines(script.str());
    for (std::string line; std::getline(lines, line);) {
        int x = 0, y = 0;
        long t = 0;
        char file[128] = {};
        if (std::sscanf(line.c_str(), "// probe %d %d", &x, &y) == 2)
            probes.emplace_back(x, y);
        else if (std::sscanf(line.c_str(), "// tolerance %ld", &t) == 1)
            bound = t;
        else if (std::sscanf(line.c_str(), "// image %127s", file) == 1)
            image = file;
        else if (line.rfind("// fonts private", 0) == 0)
            environment = "FONTCONFIG_FILE=" + quote(privateFonts()) + " ";
    }
    // Drawing needs the frame's paint context: the scene runs from a timer, as a document does.
    std::string start = "draw(g);";
    if (!image.empty()) {
        std::filesystem::copy_file(canvasDir() + image, dir.file(image));
        start = "var img = new Image(); img.onload = function () { setTimeout(function () { draw(g, img); }, 0); "
                "}; img.src = '" + image + "';";
    }
    const std::string document = dir.file(name + ".svg");
    std::ofstream(document) << "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300' viewBox='0 0 400 "
                               "300' onload='setTimeout(go, 0)'><rect width='400' height='300' fill='#ffffff'/>"
                               "<canvas id='c' x='0' y='0' width='400' height='300'/>"
                               "<script type='application/ecmascript'><![CDATA["
                            << script.str()
                            << "\nfunction go() { var g = document.getElementById('c').getContext('2d'); " << start
                            << " }\n]]></script></svg>";
    const std::string ours = dir.file(name + ".png"), reference = canvasDir() + name + ".chromium.png";
    Outcome r = runPrivate(environment + quote(player()) + " -preview -s 400x300 -t " + quote(ours) + " " +
                           quote(document) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const long different = differingPixels(ours, reference, "-fuzz 20%");
    EXPECT_GE(different, 0) << name << ": no comparison";
    EXPECT_LE(different, bound) << name;
    for (const auto& [x, y] : probes) {
        int a[3], b[3];
        ASSERT_TRUE(probe(ours, x, y, a) && probe(reference, x, y, b)) << name << " at " << x << "," << y;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[c], b[c], 2) << name << " at " << x << "," << y << " channel " << c;
    }
    if ((different < 0 || different > bound) && std::getenv("QOV_KEEP_PREVIEWS"))
        std::filesystem::copy_file(ours, "/tmp/ours-canvas-" + name + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
}

INSTANTIATE_TEST_SUITE_P(Scenes, CanvasCorpusTest, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace

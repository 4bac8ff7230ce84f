// Begin and end times of the first interval of every timed element in the SVG fixtures of
// tests/data/chromium, beside headless Chromium: the browser's getStartTime() of each element
// and of an end probe (an element beginning at its end) after setCurrentTime(0), written into
// the document by a script and read back from --dump-dom. The browser runs with a private profile
// in a scratch folder; without a `chromium` on PATH the test is skipped.
#include "device/svglib/smil/testing/TimelineHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t kUntil = 20LL * 1000000000LL;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The ids of the `set` elements of a fixture, in document order.
std::vector<std::string> timedIds(const std::string& svg)
{
    std::vector<std::string> ids;
    const std::regex set("<set[^>]*\\bid=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), set); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    return ids;
}

// The fixture with one end probe per element and the script that reports the start times:
// "id=begin" lines, "x" for an element without interval.
std::string withProbes(const std::string& svg, const std::vector<std::string>& ids)
{
    std::string probes, list;
    for (const std::string& id : ids) {
        probes += "<set id=\"" + id + "-end\" attributeName=\"y\" to=\"1\" begin=\"" + id + ".end\" dur=\"0.001s\"/>\n";
        list += "'" + id + "', '" + id + "-end', ";
    }
    const std::string script = "<rect width=\"1\" height=\"1\">" + probes +
                               "</rect>\n<script><![CDATA[\n"
                               "window.addEventListener('load', function () {\n"
                               "  var svg = document.documentElement; svg.pauseAnimations(); svg.setCurrentTime(0);\n"
                               "  var ids = [" +
                               list +
                               "]; var out = [];\n"
                               "  for (var k = 0; k < ids.length; k++) { var st;\n"
                               "    try { st = document.getElementById(ids[k]).getStartTime().toFixed(3); }\n"
                               "    catch (e) { st = 'x'; }\n"
                               "    out.push(ids[k] + '=' + st); }\n"
                               "  var d = document.createElementNS('http://www.w3.org/2000/svg', 'desc');\n"
                               "  d.setAttribute('id', 'result'); d.textContent = out.join('\\n'); svg.appendChild(d);\n"
                               "});\n]]></script>\n";
    std::string out = svg;
    out.insert(out.rfind("</svg>"), script);
    return out;
}

class SMILChromiumSlowTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SMILChromiumSlowTest, firstIntervalsAgreeWithTheBrowser)
{
    if (run("command -v chromium").empty())
        GTEST_SKIP() << "no chromium on PATH";
    const std::string fixture = readFile(std::string(QOV_TEST_DATA) + "/chromium/" + GetParam() + ".svg");
    ASSERT_FALSE(fixture.empty());
    const std::vector<std::string> ids = timedIds(fixture);
    ASSERT_FALSE(ids.empty());

    // The browser's answers.
    char pattern[] = "/tmp/smil-chromium-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path scratch(pattern);
    const std::filesystem::path page = scratch / "page.svg";
    std::ofstream(page) << withProbes(fixture, ids);
    const std::string dom = run("HOME=" + scratch.string() + " timeout 120 chromium --headless --no-sandbox " +
                                "--disable-gpu --no-first-run --user-data-dir=" + (scratch / "profile").string() +
                                " --dump-dom file://" + page.string() + " 2>/dev/null");
    std::filesystem::remove_all(scratch);
    std::map<std::string, std::string> browser;
    const std::regex line("([A-Za-z0-9_.-]+)=([-0-9.x]+)");
    const size_t result = dom.find("<desc id=\"result\">");
    ASSERT_NE(result, std::string::npos) << dom.substr(0, 400);
    const std::string text = dom.substr(result, dom.find("</desc>", result) - result);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        browser[(*it)[1]] = (*it)[2];

    // Ours: the same timing on auxiliary-command elements, which are timed leaves of this engine
    // (the animation elements' own classes are not needed to time them).
    std::string ours = std::regex_replace(fixture, std::regex("<set "), "<auxCmd ");
    smiltest::Timeline timeline;
    ASSERT_TRUE(timeline.open(ours));
    timeline.runUntil(kUntil);
    std::map<std::string, std::string> begins, ends;
    for (const smiltest::TimingEvent& e : timeline.events()) {
        char v[32];
        snprintf(v, sizeof v, "%.3f", static_cast<double>(e.at) / 1e9);
        if (e.type == svg::Event::BEGIN_EVENT)
            begins.emplace(e.id, v);
        else if (e.type == svg::Event::END_EVENT)
            ends.emplace(e.id, v);
    }
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(browser.count(id));
        printf("%-4s ours %s..%s browser %s..%s\n", id.c_str(), begins.count(id) ? begins[id].c_str() : "x",
               ends.count(id) ? ends[id].c_str() : "x", browser[id].c_str(), browser[id + "-end"].c_str());
        EXPECT_EQ(begins.count(id) ? begins[id] : "x", browser[id]);
        EXPECT_EQ(ends.count(id) ? ends[id] : "x", browser[id + "-end"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SMILChromiumSlowTest, ::testing::Values("syncbase", "durations"));

} // namespace

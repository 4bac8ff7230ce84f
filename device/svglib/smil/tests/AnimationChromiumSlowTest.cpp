// Sampled values of a small animated fixture against headless Chromium at the same times: the
// fixture's own script pauses the timeline, sets each time and writes computed opacity and fill,
// the CTMs of a rotated and a moving rectangle and the animated x of a keySplines and an
// additive, accumulating animation into the document, which Chromium dumps.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/smil/AnimateBase.h"
#include "device/svglib/smil/tests/AnimationTestDocument.h"
#include "device/svglib/style/PaintSpec.h"
#include "device/svglib/style/PropertyValues.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// This binary has no shared environment file: the engine starts here.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override { svg::fini(); }
};

[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

using animtest::ms;
using animtest::play;
using animtest::TestDocument;

// Tolerances: opacity and lengths as floats, fill per 8-bit channel (Chromium rounds), matrix
// entries. x of the keySplines animation (a range of 100) also covers the engine's flattened
// spline table, which Chromium evaluates exactly: the two differ by up to 0.17 mid-curve.
constexpr double kOpacityTolerance = 2e-3;
constexpr double kChannelTolerance = 1.0;
constexpr double kMatrixTolerance = 2e-3;
constexpr double kSplineTolerance = 0.25;
constexpr double kLengthTolerance = 2e-3;

const char* const kChromium = "/usr/bin/chromium";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "time id v1 v2 ..." lines from Chromium's dump of the fixture, keyed by "time id".
std::map<std::string, std::vector<double>> chromiumSamples(const std::string& fixture, std::string& error)
{
    char tmpl[] = "/tmp/qov-anim-chromium-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        error = "no scratch folder";
        return {};
    }
    const std::string scratch = dir;
    std::filesystem::copy_file(fixture, scratch + "/fixture.svg");
    const std::string cmd = std::string(kChromium) +
                            " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" + scratch +
                            "/profile --virtual-time-budget=3000 --dump-dom file://" + scratch +
                            "/fixture.svg 2>/dev/null";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        pclose(f);
    }
    std::filesystem::remove_all(scratch);
    const std::string marker = "<text id=\"out\">";
    const size_t at = out.find(marker);
    if (at == std::string::npos) {
        error = "no samples in Chromium's output";
        return {};
    }
    const size_t end = out.find('<', at + marker.size());
    std::map<std::string, std::vector<double>> samples;
    std::stringstream lines(out.substr(at + marker.size(), end - at - marker.size()));
    for (std::string line; std::getline(lines, line, ';');) {
        std::stringstream words(line);
        std::string t, id;
        words >> t >> id;
        std::vector<double> values;
        for (double v; words >> v;)
            values.push_back(v);
        samples[t + " " + id] = values;
    }
    return samples;
}

// The engine's value of one sample, in Chromium's form.
std::vector<double> engineSample(TestDocument& doc, const std::string& id, double seconds)
{
    const svg::ClockValue t(svg::ticks(int64_t(seconds * 1e9 + 0.5)));
    svg::Element* e = doc.byId(id);
    if (!e)
        return {};
    if (id == "op") {
        auto* v = dynamic_cast<svg::OpacityValue*>(e->findTarget("opacity"));
        v->bringUpToDate(t);
        return {v->m_oAnimated};
    }
    if (id == "fl") {
        auto* v = dynamic_cast<svg::Paint*>(e->findTarget("fill"));
        v->bringUpToDate(t);
        const svg::ColorSpec& c = v->m_oAnimated.color;
        return {c[0] * 255.0, c[1] * 255.0, c[2] * 255.0};
    }
    if (id == "tr") {
        auto* v = dynamic_cast<svg::Transform*>(e->findTarget("transform"));
        v->bringUpToDate(t);
        const svg::Matrix& m = v->m_oAnimated;
        return {m.a, m.b, m.c, m.d, m.e, m.f};
    }
    if (id == "mo") {
        auto* v = dynamic_cast<svg::Motion*>(e->findTarget(""));
        v->bringUpToDate(t);
        const svg::Matrix& m = v->m_oAnimated;
        return {m.a, m.b, m.c, m.d, m.e, m.f};
    }
    auto* v = dynamic_cast<svg::Number*>(e->findTarget("x"));
    v->bringUpToDate(t);
    return {v->m_oAnimated};
}

TEST(AnimationChromiumSlowTest, sampledValuesAgreeWithHeadlessChromium)
{
    if (!std::filesystem::exists(kChromium))
        GTEST_SKIP() << "chromium is not installed";
    const std::string fixture = std::string(QOV_TEST_DATA) + "/sampled-animations.svg";
    std::string error;
    const auto reference = chromiumSamples(fixture, error);
    ASSERT_FALSE(reference.empty()) << error;

    TestDocument doc;
    ASSERT_TRUE(doc.loadText(readFile(fixture)));
    // Every animation begins at 0; the scheduler is stood in for by the interval each one's own
    // dur and repeatCount give.
    for (const char* id : {"op", "fl", "tr", "mo", "ks", "ac"}) {
        for (svg::XMLNode* n = doc.byId(id)->firstChild(); n; n = n->rawNextSibling()) {
            auto* a = n->isElement() ? dynamic_cast<svg::AnimateBase*>(static_cast<svg::XMLElement*>(n)) : nullptr;
            if (!a)
                continue;
            const int64_t dur = a->m_dur.ticks.count() / 1000000;
            const int64_t active = a->m_repeatCount > 0 ? int64_t(dur * a->m_repeatCount) : dur;
            play(*a, 0, dur, active);
        }
    }
    int compared = 0;
    for (const auto& [key, want] : reference) {
        std::stringstream k(key);
        double seconds = 0;
        std::string id;
        k >> seconds >> id;
        const std::vector<double> got = engineSample(doc, id, seconds);
        ASSERT_EQ(got.size(), want.size()) << key;
        const double tolerance = id == "op"   ? kOpacityTolerance
                                 : id == "fl" ? kChannelTolerance
                                 : id == "ks" ? kSplineTolerance
                                 : id == "ac" ? kLengthTolerance
                                              : kMatrixTolerance;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], tolerance) << key << " [" << i << "]";
        ++compared;
    }
    EXPECT_EQ(compared, 24);
}

} // namespace

// The conformance corpus (tests/data/conformance): small documents, one behaviour each, drawn by
// `telvora -preview` at 200 x 200 and compared three ways:
// - where both peers draw the feature as the player does, beside rsvg-convert;
// - animated documents, and what rsvg-convert does not draw (x lists of text), beside pictures of
//   headless Chromium stored with the documents (chromium.txt; made by
//   tools/make-chromium-references), at each stored time;
// - where the player's rules differ from SVG's, beside a hand-written twin that draws what the
//   rules give (twins.txt), rendered by rsvg-convert.
// Tolerance as in the preview corpus: 0.1 % of the pixels (40) beyond a 2 % fuzz; text blurred
// by one pixel first, beyond a 20 % fuzz.
#include "StandInDocument.h"
#include "TelvoraTestSupport.h"
#include "device/svgrender/SVGPlayer.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

constexpr long kMaxDifferent = 40;

std::string dataDir()
{
    return std::string(QOV_TEST_DATA) + "/conformance/";
}

struct Case {
    std::string document;
    std::string time;      // seconds; "0" for a static document
    std::string reference; // a stored picture, or an SVG document for rsvg-convert
    bool text = false;
};

std::string caseName(const Case& c)
{
    std::string n = c.document.substr(0, c.document.size() - 4) + "_at_" + c.time;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// The lines of a list file that are not comments, split at blanks.
std::vector<std::vector<std::string>> listLines(const std::string& file)
{
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(dataDir() + file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        if (!fields.empty() && fields[0][0] != '#')
            lines.push_back(fields);
    }
    return lines;
}

std::vector<Case> peerCases()
{
    std::vector<Case> cases;
    for (const char* d : {"colours.svg", "gradients.svg", "clip-rect.svg"})
        cases.push_back({d, "0", d});
    return cases;
}

std::vector<Case> chromiumCases()
{
    std::vector<Case> cases;
    for (const auto& f : listLines("chromium.txt"))
        for (size_t i = 1; i < f.size(); ++i)
            cases.push_back({f[0], f[i], f[0].substr(0, f[0].size() - 4) + "." + f[i] + ".png",
                             f[0].rfind("text", 0) == 0});
    return cases;
}

std::vector<Case> twinCases()
{
    std::vector<Case> cases;
    for (const auto& f : listLines("twins.txt"))
        if (f.size() == 2)
            cases.push_back({f[1], f[0], f[1].substr(0, f[1].size() - 4) + ".twin.svg"});
    return cases;
}

class ConformanceTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        SVGPlayer::init(false);
        if (!StandInDocument::engineMakes(svg::Container::TYPE_DOCUMENT))
            GTEST_SKIP() << "this build's engine cannot open SVG documents yet";
        if (!have("rsvg-convert") || !have("convert"))
            GTEST_SKIP() << "needs rsvg-convert and ImageMagick";
    }
    void TearDown() override { SVGPlayer::fini(); }

    // The player's picture of the document at the case's time: a copy whose root is taken at
    // that time (snapshotTime), beside the original so that relative references still resolve.
    std::string ours(const Case& c)
    {
        std::ifstream in(dataDir() + c.document);
        std::stringstream text;
        text << in.rdbuf();
        std::string doc = text.str();
        const size_t root = doc.find("<svg ");
        EXPECT_NE(root, std::string::npos) << c.document;
        if (root == std::string::npos)
            return "";
        doc.insert(root + 5, "snapshotTime='" + c.time + "' ");
        const std::string copy = dir.write("doc.svg", doc), png = dir.file("ours.png");
        Outcome r = runPrivate(quote(player()) + " -preview -s 200x200 -t " + quote(png) + " " + quote(copy) + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        return png;
    }
    void expectAlike(const Case& c, const std::string& mine, const std::string& reference)
    {
        const long different = differingPixels(mine, reference, c.text ? "-blur 0x1 -fuzz 20%" : "-fuzz 2%");
        EXPECT_GE(different, 0) << c.document << " at " << c.time << " s: no comparison";
        EXPECT_LE(different, kMaxDifferent) << c.document << " at " << c.time << " s";
        if ((different < 0 || different > kMaxDifferent) && std::getenv("QOV_KEEP_PREVIEWS")) {
            std::filesystem::copy_file(mine, "/tmp/ours-" + caseName(c) + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::copy_file(reference, "/tmp/ref-" + caseName(c) + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    std::string rsvg(const std::string& document)
    {
        const std::string png = dir.file("ref.png");
        EXPECT_EQ(run("rsvg-convert -w 200 -h 200 -o " + quote(png) + " " + quote(dataDir() + document)).status, 0);
        return png;
    }

    Scratch dir;
};

class PeerConformanceTest : public ConformanceTest {};
class ChromiumConformanceTest : public ConformanceTest {};
class TwinConformanceTest : public ConformanceTest {};

TEST_P(PeerConformanceTest, drawsAsRsvgConvert)
{
    expectAlike(GetParam(), ours(GetParam()), rsvg(GetParam().reference));
}

TEST_P(ChromiumConformanceTest, drawsAsTheStoredChromiumPicture)
{
    const std::string stored = dataDir() + GetParam().reference;
    ASSERT_TRUE(std::filesystem::exists(stored)) << stored << ": run tools/make-chromium-references";
    expectAlike(GetParam(), ours(GetParam()), stored);
}

TEST_P(TwinConformanceTest, drawsAsItsTwin)
{
    expectAlike(GetParam(), ours(GetParam()), rsvg(GetParam().reference));
}

auto name = [](const auto& info) { return caseName(info.param); };

INSTANTIATE_TEST_SUITE_P(Corpus, PeerConformanceTest, ::testing::ValuesIn(peerCases()), name);
INSTANTIATE_TEST_SUITE_P(Corpus, ChromiumConformanceTest, ::testing::ValuesIn(chromiumCases()), name);
INSTANTIATE_TEST_SUITE_P(Corpus, TwinConformanceTest, ::testing::ValuesIn(twinCases()), name);

// The lists name only documents that exist, and every twin exists: a typo would drop a case.
TEST(ConformanceCorpusTest, everyListedDocumentAndTwinExists)
{
    std::vector<Case> all = chromiumCases();
    for (const Case& c : twinCases()) {
        all.push_back(c);
        EXPECT_TRUE(std::filesystem::exists(dataDir() + c.reference)) << c.reference;
    }
    EXPECT_GE(all.size(), 10u);
    for (const Case& c : all)
        EXPECT_TRUE(std::filesystem::exists(dataDir() + c.document)) << c.document;
}

} // namespace

// The preview of each SMIL presentation of the acceptance suite shows what play mode shows at
// time 0: every check a case makes of its first frame (`color 0`, `only 0 …`, `png 0`) is made of
// the case's preview at the case's size, within the case's own tolerance. A thumbnail maker's
// picture of a slideshow or a layout is then the picture the screen starts with, not its black.
#include "PNGPicture.h"
#include "TelvoraTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

using namespace telvoratest;

namespace {

namespace fs = std::filesystem;

const std::string kCases = std::string(QOV_SOURCE_DIR) + "/device/telvora/tests/acceptance";

// One line of case.txt in words: blanks separate, double quotes group, a '#' at the start of a
// word followed by a blank (or alone) starts a comment.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        if (line[i] == '#' && (i + 1 >= line.size() || line[i + 1] == ' ' || line[i + 1] == '\t'))
            break;
        std::string w;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            w = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                w += line[i++];
        }
        out.push_back(w);
    }
    return out;
}

std::vector<std::vector<std::string>> directives(const std::string& caseDir)
{
    std::vector<std::vector<std::string>> out;
    std::istringstream in(readFile(caseDir + "/case.txt"));
    std::string line;
    while (std::getline(in, line))
        if (std::vector<std::string> w = words(line); !w.empty())
            out.push_back(std::move(w));
    return out;
}

// The cases that play a SMIL file of their own folder (a preview reads no server).
std::vector<std::string> smilCases()
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(kCases, ec)) {
        if (!fs::exists(e.path() / "case.txt"))
            continue;
        for (const auto& d : directives(e.path().string()))
            if (d[0] == "play" && d.size() == 2 && d[1].find('{') == std::string::npos && d[1].size() > 5 &&
                d[1].compare(d[1].size() - 5, 5, ".smil") == 0)
                out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// `{cases}` in a generator's command is the folder of all cases, as the runner fills it in.
std::string withCases(std::string command)
{
    for (size_t at; (at = command.find("{cases}")) != std::string::npos;)
        command.replace(at, 7, kCases);
    return command;
}

bool isTimeZero(const std::string& t)
{
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    return end && *end == 0 && v == 0;
}

struct Mean {
    double c[3] = {0, 0, 0};
};

Mean meanOf(const Picture& p, int x, int y, int w, int h)
{
    Mean m;
    long n = 0;
    for (int j = y; j < y + h && j < p.height; ++j)
        for (int i = x; i < x + w && i < p.width; ++i, ++n)
            for (int c = 0; c < 3; ++c)
                m.c[c] += p.rows[j][4 * i + c];
    for (double& v : m.c)
        v = n ? v / n : -1000;
    return m;
}

bool near(const Mean& m, const std::string& hex, int tol)
{
    const long rgb = std::strtol(hex.c_str() + 1, nullptr, 16);
    const int want[3] = {int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255)};
    for (int c = 0; c < 3; ++c)
        if (std::abs(m.c[c] - want[c]) > tol)
            return false;
    return true;
}

std::string describe(const Mean& m)
{
    char text[64];
    std::snprintf(text, sizeof text, "(%.1f, %.1f, %.1f)", m.c[0], m.c[1], m.c[2]);
    return text;
}

class PreviewAcceptanceCasesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PreviewAcceptanceCasesTest, thePreviewShowsWhatTheCaseChecksPlayModeShowsAtTimeZero)
{
    const std::string source = kCases + "/" + GetParam();
    Scratch dir;
    fs::copy(source, dir.path(), fs::copy_options::recursive);
    int width = 640, height = 360;
    std::string document;
    std::vector<std::vector<std::string>> checks;
    for (const auto& d : directives(source)) {
        if (d[0] == "play")
            document = d[1];
        else if (d[0] == "size" && d.size() == 3)
            width = std::atoi(d[1].c_str()), height = std::atoi(d[2].c_str());
        else if (d[0] == "generate" && d.size() == 3) {
            // As the runner: the generated file's folder is made first.
            std::error_code made;
            fs::create_directories((fs::path(dir.path()) / d[1]).parent_path(), made);
            ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + withCases(d[2]) + " 2>&1").status, 0) << d[2];
        }
        else if ((d[0] == "color" || d[0] == "only" || d[0] == "png") && d.size() >= 2 && isTimeZero(d[1]))
            checks.push_back(d);
    }
    if (checks.empty())
        GTEST_SKIP() << "the case checks nothing at time 0";
    const std::string out = dir.file("preview-at-0.png");
    Outcome r =
        runPrivate("cd " + quote(dir.path()) + " && " + quote(player()) + " -preview -s " + std::to_string(width) +
                   "x" + std::to_string(height) + " -t " + quote(out) + " " + quote(document) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const Picture p = readPNG(out);
    ASSERT_EQ(p.width, width);
    ASSERT_EQ(p.height, height);
    for (const auto& d : checks) {
        std::string line;
        for (const std::string& w : d)
            line += w + " ";
        SCOPED_TRACE(line);
        if (d[0] == "color" && d.size() == 8) {
            const Mean m = meanOf(p, std::atoi(d[2].c_str()), std::atoi(d[3].c_str()), std::atoi(d[4].c_str()),
                                  std::atoi(d[5].c_str()));
            EXPECT_TRUE(near(m, d[6], std::atoi(d[7].c_str()))) << describe(m);
        } else if (d[0] == "only" && d.size() >= 9) {
            const Mean m = meanOf(p, std::atoi(d[3].c_str()), std::atoi(d[4].c_str()), std::atoi(d[5].c_str()),
                                  std::atoi(d[6].c_str()));
            bool any = false;
            for (size_t i = 8; i < d.size(); ++i)
                any = any || near(m, d[i], std::atoi(d[7].c_str()));
            EXPECT_TRUE(any) << describe(m);
        } else if (d[0] == "png" && (d.size() == 4 || d.size() == 8)) {
            std::string got = out;
            if (d.size() == 8) {
                got = dir.file("region.png");
                ASSERT_EQ(run("convert " + quote(out) + " -crop " + d[6] + "x" + d[7] + "+" + d[4] + "+" + d[5] +
                              " +repage PNG24:" + quote(got))
                              .status,
                          0);
            }
            // The runner's measure: pixels that differ by more than 25 (of 255) on some channel.
            // (ImageMagick's fuzz is a distance over the channels: about the same bound.)
            const long differing = differingPixels(got, dir.file(d[2]), "-fuzz 9.8%");
            const double area =
                d.size() == 8 ? std::atof(d[6].c_str()) * std::atof(d[7].c_str()) : double(width) * double(height);
            EXPECT_GE(differing, 0) << "no comparison";
            EXPECT_LE(differing * 100.0 / area, std::atof(d[3].c_str())) << differing << " pixels differ";
        } else {
            ADD_FAILURE() << "a check this test does not read";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewAcceptanceCasesTest, ::testing::ValuesIn(smilCases()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             std::string name;
                             for (char c : i.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

} // namespace

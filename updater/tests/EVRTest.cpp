#include "updater/EVR.h"

#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <random>

using namespace updater;
using updater::test::LogCapture;

namespace {

struct ParseCase {
    const char* text;
    uint32_t epoch;
    const char* version;
    const char* release;
    const char* message; // expected in the log, or nullptr for none at WARNING and above
};

const ParseCase kParseCases[] = {
    {"2.1", 0, "2.1", "", nullptr},
    {"3:2.1-r0", 3, "2.1", "r0", nullptr},
    {"1.0-r1-extra", 0, "1.0", "r1-extra", "WARNING: got release string with a dash when parsing EVR"},
    {"x:1.0", 0, "1.0", "", "ERROR: failed parsing epoch from EVR string"},
    {"4:", 4, "", "", "ERROR: EVR string has no version release"},
    {"", 0, "", "", "ERROR: EVR string has no version release"},
    {"1.0-", 0, "1.0", "", "ERROR: empty release in EVR string"},
    {"99999999999:1", 4294967295u, "1", "", "ERROR: failed parsing epoch from EVR string"},
    {"1:2:3-4", 1, "2:3", "4", nullptr},
};

class EVRParseTest : public ::testing::TestWithParam<ParseCase> {};

} // namespace

TEST_P(EVRParseTest, splitsEpochVersionAndRelease)
{
    const auto& c = GetParam();
    LogCapture log(WARNING);
    EVR e;
    e.parse(c.text);
    EXPECT_EQ(e.epoch, c.epoch);
    EXPECT_EQ(e.version, c.version);
    EXPECT_EQ(e.release, c.release);
    if (c.message) {
        EXPECT_TRUE(log.has(c.message)) << log.text();
    } else {
        EXPECT_EQ(log.text(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EVRParseTest, ::testing::ValuesIn(kParseCases));

TEST(EVRTest, comparesEpochBeforeVersion)
{
    EVR a, b;
    a.parse("1:0.1");
    b.parse("0:9.9");
    EXPECT_GT(EVR::compare(a, b), 0);
    EXPECT_LT(EVR::compare(b, a), 0);
    b.parse("1:0.1");
    EXPECT_EQ(EVR::compare(a, b), 0);
    b.parse("1:0.1-r1");
    EXPECT_LT(EVR::compare(a, b), 0) << "an empty release takes part like any text";
}

TEST(EVRTest, writesTextFormsAndPackageText)
{
    EVR e{0, "2.1", "r3"};
    EXPECT_EQ(e.toString(), "2.1-r3");
    e.epoch = 1;
    EXPECT_EQ(e.toString(), "1:2.1-r3");
    EXPECT_EQ(packageText("base-files", EVR{0, "3.0", "r5"}), "base-files-3.0-r5");
    EXPECT_EQ(packageText("x", EVR{7, "", "r1"}), "x-") << "empty version writes a lone dash";
}

// rpm's own comparison, asked of the rpm program in one lua call over every pair.
TEST(EVRTest, versionCompareAgreesWithTheRpmProgram)
{
    if (system("command -v rpm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rpm program missing";
    std::mt19937 rng(42);
    const char alphabet[] = "0123456789abcXYZ.._~^+"; // no "-" or ":": rpm.vercmp splits EVRs
    auto gen = [&] {
        std::string s;
        int n = 1 + rng() % 8;
        for (int i = 0; i < n; ++i)
            s += alphabet[rng() % (sizeof alphabet - 1)];
        return s;
    };
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"1.0", "1.0"},   {"1.0~rc1", "1.0"}, {"1.0^git1", "1.0"}, {"1.0a", "1.0"}, {"10", "9"},
        {"1.001", "1.1"}, {"a", "1"},         {"1.0~~", "1.0~"},   {"2^", "2"},     {"_1", "1"}};
    for (int i = 0; i < 300; ++i)
        pairs.emplace_back(gen(), gen());
    std::string lua = "%{lua: ";
    for (auto& [a, b] : pairs)
        lua +=
            "do local ok, r = pcall(rpm.vercmp, '" + a + "', '" + b + "') print(tostring(ok and r or 'x') .. ' ') end ";
    lua += "}";
    updater::test::ScratchDir dir;
    std::string macro = dir.write("expr", lua);
    std::string out = updater::test::shellOutput("rpm --eval \"$(cat '" + macro + "')\" 2>/dev/null");
    std::istringstream in(out);
    int compared = 0;
    for (auto& [a, b] : pairs) {
        std::string word;
        ASSERT_TRUE(in >> word) << "rpm printed too little";
        if (word == "x")
            continue; // a text rpm refuses as a version
        int expected = std::stoi(word);
        ++compared;
        int got = versionCompare(a, b);
        EXPECT_EQ((got > 0) - (got < 0), expected) << "'" << a << "' vs '" << b << "'";
    }
    EXPECT_GT(compared, 250);
}

#include "device/resac/cookies/PublicSuffix.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct SuffixCase {
    const char* domain;
    bool registrable;
};

void PrintTo(const SuffixCase& c, std::ostream* os)
{
    *os << c.domain;
}

class PublicSuffixRulesTest : public testing::TestWithParam<SuffixCase> {
protected:
    static void SetUpTestSuite()
    {
        rules = new PublicSuffix;
        ASSERT_TRUE(rules->read(QOV_TEST_DATA "/psl-rules.txt"));
    }
    static void TearDownTestSuite()
    {
        delete rules;
        rules = nullptr;
    }
    static PublicSuffix* rules;
};
PublicSuffix* PublicSuffixRulesTest::rules = nullptr;

TEST_P(PublicSuffixRulesTest, answersTheRuleOfTheDomainOrOfItsParentsWildcard)
{
    EXPECT_EQ(rules->isRegistrable(GetParam().domain), GetParam().registrable) << GetParam().domain;
}

INSTANTIATE_TEST_SUITE_P(Rules, PublicSuffixRulesTest,
                         testing::Values(SuffixCase{"com", false}, SuffixCase{"example.com", true},
                                         SuffixCase{"co.uk", false}, SuffixCase{"example.co.uk", true},
                                         SuffixCase{"bar.ck", false}, SuffixCase{"city.ck", true},
                                         SuffixCase{"foo.bar.ck", true}, SuffixCase{"lead.example", false},
                                         SuffixCase{"trail.example", false}, SuffixCase{"text.example", false},
                                         SuffixCase{"dup.example", false}, SuffixCase{"exc.example", true},
                                         SuffixCase{"indented.example", true}, SuffixCase{"a.lead.example", true}));

TEST(PublicSuffixTest, missingFileRefusesEveryDomainAndIsNotReadAgain)
{
    ScratchDir dir;
    PublicSuffix ps;
    EXPECT_FALSE(ps.read(dir.file("absent.txt")));
    // Fails closed: without the list any suffix may be public.
    EXPECT_FALSE(ps.isRegistrable("example.co.uk"));
    EXPECT_FALSE(ps.isRegistrable("co.uk"));
    EXPECT_FALSE(ps.isRegistrable("localhost"));
    // The file appearing later is not read behind the caller's back.
    dir.write("absent.txt", "com\n");
    EXPECT_FALSE(ps.isRegistrable("example.com"));
}

TEST(PublicSuffixTest, missingDefaultFileWarnsOnceAndFailsClosed)
{
    ScratchDir dir;
    std::string previous = PublicSuffix::ms_strSystemFile;
    PublicSuffix::ms_strSystemFile = dir.file("none.dat");
    LogCapture log(ResourceFactory::ms_pNetLogger->getName());
    PublicSuffix ps;
    EXPECT_FALSE(ps.isRegistrable("example.co.uk"));
    EXPECT_FALSE(ps.isRegistrable("example.com"));
    PublicSuffix::ms_strSystemFile = previous;
    size_t warnings = 0;
    for (const std::string& l : log.lines())
        warnings += l.find("public suffix list") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

TEST(PublicSuffixTest, defaultFileExistsOnThisSystem)
{
    PublicSuffix ps;
    EXPECT_TRUE(ps.isRegistrable("example.co.uk"));
    EXPECT_FALSE(ps.isRegistrable("co.uk"));
    EXPECT_FALSE(ps.isRegistrable("com"));
}

TEST(PublicSuffixTest, longLinesAreReadInPiecesAndInternationalRulesCanonicalised)
{
    ScratchDir dir;
    std::string longLine = std::string(300, 'x') + ".example";
    dir.write("rules.txt", longLine + "\n\xC3\xA4rzte.example\nUPPER.Example\n");
    PublicSuffix ps;
    ASSERT_TRUE(ps.read(dir.file("rules.txt")));
    EXPECT_TRUE(ps.isRegistrable(longLine)); // split at 255 bytes: neither piece is this rule
    EXPECT_FALSE(ps.isRegistrable("xn--rzte-koa.example"));
    EXPECT_FALSE(ps.isRegistrable("upper.example"));
}

// The system's copy of the list, asked through Debian's psl program: it must agree with our
// answers wherever our two-level reading of the rules applies. (psl also counts the parent of a
// wildcard, such as kawasaki.jp for *.kawasaki.jp, as public; the list's own algorithm does not.)
std::string pslAnswer(const std::string& domain)
{
    std::string cmd = "psl --load-psl-file /usr/share/publicsuffix/public_suffix_list.dat --no-star-rule -b "
                      "--is-public-suffix '" +
                      domain + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    std::array<char, 64> buf{};
    std::string out;
    while (fgets(buf.data(), buf.size(), p))
        out += buf.data();
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

TEST(PublicSuffixTest, agreesWithThePslProgramOnTheSystemList)
{
    PublicSuffix ps;
    ASSERT_TRUE(ps.read("/usr/share/publicsuffix/public_suffix_list.dat"));
    const char* domains[] = {"example.com",
                             "co.uk",
                             "example.co.uk",
                             "github.io",
                             "user.github.io",
                             "foo.kawasaki.jp",
                             "city.kawasaki.jp",
                             "a.city.kawasaki.jp",
                             "ck",
                             "www.ck",
                             "foo.www.ck",
                             "blogspot.com",
                             "x.blogspot.com",
                             "k12.ma.us",
                             "school.k12.ma.us",
                             "com.au",
                             "example.com.au",
                             "appspot.com",
                             "bar.appspot.com",
                             "xn--p1ai",
                             "xn--80a1acny.xn--p1ai"};
    for (const char* d : domains) {
        std::string answer = pslAnswer(d);
        ASSERT_TRUE(answer == "0" || answer == "1") << "psl said '" << answer << "' for " << d;
        bool pslPublic = answer == "1";
        std::string domain = d;
        bool expected = domain.find('.') != std::string::npos && !pslPublic;
        EXPECT_EQ(ps.isRegistrable(d), expected) << d;
    }
}

} // namespace

#include "updater/Dependency.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace updater;

namespace {

Dependency dep(const char* name, int flags, const char* evr)
{
    Dependency d;
    d.name = name;
    d.flags = flags;
    if (*evr)
        d.evr.parse(evr);
    return d;
}

struct OverlapCase {
    Dependency a, b;
    bool overlaps;
};

const int GE = SENSE_GREATER | SENSE_EQUAL, LE = SENSE_LESS | SENSE_EQUAL, EQ = SENSE_EQUAL;
const int LT = SENSE_LESS, GT = SENSE_GREATER;

class OverlapTest : public ::testing::TestWithParam<OverlapCase> {};

} // namespace

TEST_P(OverlapTest, followsTheRpmRangeRule)
{
    const auto& c = GetParam();
    EXPECT_EQ(Dependency::overlaps(c.a, c.b), c.overlaps) << c.a.toString() << " / " << c.b.toString();
    EXPECT_EQ(Dependency::overlaps(c.b, c.a), c.overlaps) << "the rule is symmetric";
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlapTest,
                         ::testing::Values(OverlapCase{dep("foo", GE, "1.0"), dep("foo", EQ, "1.2"), true},
                                           OverlapCase{dep("foo", EQ, "1.0"), dep("foo", EQ, "1.0-r2"), true},
                                           OverlapCase{dep("foo", EQ, "1.0-r1"), dep("foo", EQ, "1.0-r2"), false},
                                           OverlapCase{dep("foo", 0, "1.0"), dep("foo", EQ, "9"), true},
                                           OverlapCase{dep("foo", GE, ""), dep("foo", LT, "1"), true},
                                           OverlapCase{dep("foo", GE, "1"), dep("bar", GE, "1"), false},
                                           OverlapCase{dep("foo", LT, "1.0"), dep("foo", GT, "2.0"), false},
                                           OverlapCase{dep("foo", LT, "2.0"), dep("foo", GT, "1.0"), true},
                                           OverlapCase{dep("foo", LE, "1.0"), dep("foo", GE, "1.0"), true},
                                           OverlapCase{dep("foo", LT, "1.0"), dep("foo", GT, "1.0"), false},
                                           OverlapCase{dep("foo", EQ, "1:1.0"), dep("foo", GE, "2.0"), true},
                                           OverlapCase{dep("foo", EQ, "1.0"), dep("foo", GE, "1:0.1"), false},
                                           OverlapCase{dep("foo", LT, "1.0"), dep("foo", LT, "1.0"), true}));

TEST(DependencyTest, writesSenseTextAndTextForms)
{
    EXPECT_STREQ(senseText(8), "=");
    EXPECT_STREQ(senseText(2), "<");
    EXPECT_STREQ(senseText(4), ">");
    EXPECT_STREQ(senseText(10), "<=");
    EXPECT_STREQ(senseText(12), ">=");
    EXPECT_STREQ(senseText(6), "?");
    EXPECT_STREQ(senseText(0), "?");
    EXPECT_EQ(dep("libfoo", GE, "1.2").toString(), "libfoo >= 1.2");
    EXPECT_EQ(dep("libfoo", GE, "").toString(), "libfoo") << "no version: bare name even with flags";
}

TEST(DependencyTest, ordersByNameThenEvrThenFlags)
{
    std::vector<Dependency> sorted = {dep("a", EQ, "1"),    dep("a", GE, "1"),   dep("a", EQ, "1-r1"),
                                      dep("a", EQ, "1.10"), dep("a", EQ, "1:0"), dep("ab", 0, ""),
                                      dep("b", 0, "")};
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_TRUE(sorted[i] < sorted[i + 1]) << sorted[i].toString() << " < " << sorted[i + 1].toString();
        EXPECT_FALSE(sorted[i + 1] < sorted[i]);
    }
    // The name key (epoch 0, empty version, flags 0) sorts before every ordinary entry of its name.
    Dependency key = dep("a", 0, "");
    EXPECT_TRUE(key < sorted[0]);
    EXPECT_TRUE(dep("a", EQ, "~1") < key) << "a tilde version sorts before the empty one";
}

TEST(DependencyTest, setKeepsEqualEntriesOnceAndDifferentFlagsTwice)
{
    std::set<Dependency> s;
    s.insert(dep("foo", GE, "1.0"));
    s.insert(dep("foo", GE, "1.0"));
    EXPECT_EQ(s.size(), 1u);
    s.insert(dep("foo", EQ, "1.0"));
    EXPECT_EQ(s.size(), 2u);
}

TEST(DependencyTest, orderingIsAStrictWeakOrderOverGeneratedEntries)
{
    std::mt19937 rng(7);
    const char* names[] = {"a", "ab", "b"};
    const char* versions[] = {"", "1", "1.0", "1.0a", "2", "~1", "1^x"};
    const char* releases[] = {"", "r1", "r2"};
    const int flags[] = {0, EQ, GE, LE, LT};
    std::vector<Dependency> v;
    for (int i = 0; i < 2000; ++i) {
        Dependency d;
        d.name = names[rng() % 3];
        d.evr = EVR{static_cast<uint32_t>(rng() % 2), versions[rng() % 7], releases[rng() % 3]};
        d.flags = flags[rng() % 5];
        v.push_back(d);
    }
    std::sort(v.begin(), v.end());
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    for (size_t i = 0; i + 1 < v.size(); ++i)
        EXPECT_FALSE(v[i + 1] < v[i]);
}

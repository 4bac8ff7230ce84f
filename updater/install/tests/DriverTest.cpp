// The random wait's generator: the minimal standard generator seeded from 8 random octets.
#include "updater/install/Driver.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(DriverWaitTest, theSeedIsTheOctetsModuloTheModulusAndNeverZero)
{
    // Zero must become 1, because a multiplicative generator started at 0 yields 0 forever. The
    // modulus 2147483647 leaves remainder 0 and becomes 1 too, while 2147483648 leaves 1 by
    // itself.
    EXPECT_EQ(minstdSeed(0), 1u);
    EXPECT_EQ(minstdSeed(2147483647ULL), 1u);
    EXPECT_EQ(minstdSeed(2147483648ULL), 1u);
    EXPECT_EQ(minstdSeed(5), 5u);
}

TEST(DriverWaitTest, theGeneratorIsTheMinimalStandardOne)
{
    uint32_t s = 1;
    EXPECT_EQ(minstdNext(s), 16807u);
    // 16807 squared is 282475249, still below the modulus; the next step is the first that wraps.
    EXPECT_EQ(minstdNext(s), 282475249u);
    EXPECT_EQ(minstdNext(s), 1622650073u);
    // The 10000th value from seed 1, the generator's published check value.
    s = 1;
    for (int i = 0; i < 10000; ++i)
        minstdNext(s);
    EXPECT_EQ(s, 1043618065u);
}

TEST(DriverWaitTest, drawsStayInsideTheirInclusiveRange)
{
    uint32_t s = minstdSeed(123456789);
    bool sawZero = false, sawMax = false;
    for (int i = 0; i < 20000; ++i) {
        long v = drawUniform(s, 3);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 3);
        // Both ends must turn up, which catches a range that excludes its maximum.
        sawZero = sawZero || v == 0;
        sawMax = sawMax || v == 3;
    }
    EXPECT_TRUE(sawZero && sawMax);
    EXPECT_EQ(drawUniform(s, 0), 0);
    long n = drawUniform(s, 999999999L);
    EXPECT_LE(n, 999999999L);
}

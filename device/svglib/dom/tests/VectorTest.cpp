/*
 * Pins down how svg::vector grows, assigns and owns its storage, and how the fixed-size svg::array
 * behaves beside it. Capacities are compared exactly, so a new growth policy fails here even when
 * the elements stay right. The parameterised test feeds several sources to one vector, because the
 * capacity left by one step decides what the next step does. The array tests also go through the
 * shared base, where an array takes what fits and a vector takes the size of the source.
 */
#include "device/svglib/dom/Vector.h"
#include "device/svglib/dom/Array.h"

#include <gtest/gtest.h>

#include <string>

using svg::array;
using svg::vector;

namespace {

// Built by append alone, so the capacity follows the doubling rule (8, 16, 32) and not the count +
// 8 of an assign. With n = 0 the vector has no storage at all.
vector<int> counting(int n)
{
    vector<int> v;
    for (int i = 0; i < n; ++i)
        v.append(i);
    return v;
}

TEST(VectorTest, firstAppendAllocatesEightAndTheNinthDoublesKeepingOrder)
{
    vector<int> v;
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_EQ(v.data(), nullptr);
    v.append(7);
    EXPECT_EQ(v.capacity(), 8u);
    for (int i = 1; i < 8; ++i)
        v.append(7 + i);
    EXPECT_EQ(v.capacity(), 8u);
    v.append(15);
    EXPECT_EQ(v.capacity(), 16u);
    ASSERT_EQ(v.count(), 9u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v[i], 7 + i);
    // The count goes from 9 to 17, one more than 16 slots can hold, which shows the second
    // doubling.
    for (int i = 0; i < 8; ++i)
        v.append(0);
    EXPECT_EQ(v.capacity(), 32u);
}

TEST(VectorTest, unusedSlotsOfNumbersAreZero)
{
    vector<float> v;
    v.append(3.5f);
    const float* raw = v.data();
    // Reads beyond count() but within the eight allocated slots, so the slots must have been
    // zeroed when they were allocated.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(raw[i], 0.0f);
}

// Each step assigns a source of `sourceCount` elements to the same vector.
struct AssignStep {
    int sourceCount;
    // Either the source count + 8 after a reallocation, or the earlier capacity where the storage
    // is kept.
    uint64_t capacityAfter;
};

struct AssignCase {
    const char* name;
    int startAppends; // appended before the first step
    std::vector<AssignStep> steps;
};

class VectorAssignTest : public ::testing::TestWithParam<AssignCase> {};

TEST_P(VectorAssignTest, reallocatesOnlyWhenTooSmallOrMoreThanTwiceTooLarge)
{
    const AssignCase& c = GetParam();
    vector<int> v = counting(c.startAppends);
    for (const AssignStep& step : c.steps) {
        const vector<int> source = counting(step.sourceCount);
        v.assign(source);
        EXPECT_EQ(v.capacity(), step.capacityAfter) << "source of " << step.sourceCount;
        ASSERT_EQ(v.count(), static_cast<uint64_t>(step.sourceCount));
        for (int i = 0; i < step.sourceCount; ++i)
            EXPECT_EQ(v[i], i);
    }
}

// 18 slots stay for 5 elements, as 18 is not above 2 * (5 + 8) = 26, but 108 is above 2 * (20 + 8)
// = 56 and drops to 28. Twelve elements exactly fill 12 slots and stay; the thirteenth forces 13 +
// 8 = 21.
INSTANTIATE_TEST_SUITE_P(Steps, VectorAssignTest,
                         ::testing::Values(AssignCase{"tenThenFive", 0, {{10, 18}, {5, 18}}},
                                           AssignCase{"hundredThenTwenty", 0, {{100, 108}, {20, 28}}},
                                           AssignCase{"emptyIntoEight", 1, {{0, 8}}},
                                           AssignCase{"emptyIntoForty", 0, {{32, 40}, {0, 8}}},
                                           AssignCase{"growOnlyWhenTooSmall", 0, {{4, 12}, {12, 12}, {13, 21}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VectorTest, selfAssignmentKeepsTheElements)
{
    // A self-assign that reallocated first would read the freed buffer.
    vector<int> v = counting(32);
    // Leaves 32 slots for one element. That is above 2 * (1 + 8) = 18, so an assign from another
    // vector of this size would reallocate.
    v.clear();
    v.append(42);
    v.assign(v);
    ASSERT_EQ(v.count(), 1u);
    EXPECT_EQ(v[0], 42);
    v = v;
    EXPECT_EQ(v[0], 42);
}

TEST(VectorTest, copiesAreIndependentAndMovesEmptyTheSource)
{
    vector<std::string> a;
    a.append("one");
    a.append("two");
    vector<std::string> b = a;
    b[0] = "changed";
    EXPECT_EQ(a[0], "one");
    EXPECT_EQ(b.capacity(), 10u); // a copy is an assign: count + 8
    vector<std::string> c = std::move(a);
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    ASSERT_EQ(c.count(), 2u);
    EXPECT_EQ(c[1], "two");
}

TEST(VectorTest, appendingAnElementOfItsOwnWhileGrowingCopiesItFirst)
{
    vector<std::string> v;
    for (int i = 0; i < 8; ++i)
        v.append(std::string(40, static_cast<char>('a' + i)));
    // The argument refers to a slot of the very buffer this ninth append replaces. Forty
    // characters are too many for the usual in-object storage of a string, so a late read would
    // hit freed heap memory.
    v.append(v[0]);
    EXPECT_EQ(v[8], std::string(40, 'a'));
}

TEST(VectorTest, releaseFreesTheStorageAndClearKeepsIt)
{
    vector<int> v = counting(3);
    v.clear();
    EXPECT_EQ(v.count(), 0u);
    EXPECT_EQ(v.capacity(), 8u);
    v.release();
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_EQ(v.data(), nullptr);
    v.append(1);
    EXPECT_EQ(v.capacity(), 8u);
}

TEST(ArrayTest, colourAssignedFromAnotherColourCopiesTheThreeComponents)
{
    array<float, 3> red;
    red[0] = 1;
    array<float, 3> other;
    other[1] = 0.5f;
    other[2] = 0.25f;
    other = red;
    EXPECT_EQ(other[0], 1.0f);
    EXPECT_EQ(other[1], 0.0f);
    EXPECT_EQ(other[2], 0.0f);
    EXPECT_EQ(other.count(), 3u);
}

TEST(ArrayTest, copyPointsAtItsOwnStorage)
{
    array<float, 3> a;
    a[0] = 2;
    array<float, 3> b(a);
    EXPECT_NE(b.data(), a.data());
    a[0] = 9;
    EXPECT_EQ(b[0], 2.0f);
}

TEST(ArrayTest, arraysAndVectorsAssignEachOtherThroughTheBase)
{
    array<float, 3> colour;
    vector<float> list;
    list.append(0.1f);
    list.append(0.2f);
    svg::vector_base<float>& base = colour;
    base.assign(list);
    EXPECT_EQ(colour.count(), 3u); // a fixed array keeps its size
    EXPECT_EQ(colour[0], 0.1f);
    EXPECT_EQ(colour[1], 0.2f);
    EXPECT_EQ(colour[2], 0.0f);

    vector<float> back;
    back.assign(colour);
    ASSERT_EQ(back.count(), 3u);
    // 3 + 8, the same rule as for a vector source.
    EXPECT_EQ(back.capacity(), 11u);
    EXPECT_EQ(back[1], 0.2f);
}

TEST(ArrayTest, longerSourceIsCutAtTheFixedSize)
{
    vector<float> five;
    for (int i = 0; i < 5; ++i)
        five.append(static_cast<float>(i + 1));
    array<float, 3> colour;
    colour.assign(five);
    EXPECT_EQ(colour.count(), 3u);
    EXPECT_EQ(colour[2], 3.0f);
}

} // namespace

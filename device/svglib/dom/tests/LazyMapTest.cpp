// svg::LazyMap: one pointer until its first entry, read as a std::map, copies independent.
#include "device/svglib/dom/LazyMap.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Runs = svg::LazyMap<size_t, std::string>;

TEST(LazyMapTest, readsAsAnEmptyMapUntilItsFirstEntry)
{
    // The object is a single pointer, so entries must live in separate storage and an unused map
    // costs its holder no more than that.
    static_assert(sizeof(Runs) == sizeof(void*));
    Runs runs;
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(runs.size(), 0u);
    // Iterators of different maps must not be compared, so begin and end have to come from one map
    // even before an entry exists.
    EXPECT_EQ(runs.begin(), runs.end());
    EXPECT_EQ(runs.upper_bound(3), runs.end());
    EXPECT_EQ(runs.find(0), runs.end());
    EXPECT_EQ(runs.count(0), 0u);
    EXPECT_THROW((void)runs.at(0), std::out_of_range);
    const std::map<size_t, std::string>& view = runs;
    EXPECT_TRUE(view.empty());
}

TEST(LazyMapTest, answersAsTheStdMapItStandsFor)
{
    // The same edits on a LazyMap and a std::map, then the same reads.
    struct Edit {
        // Key 4 comes twice, inserted as "d" by insert_or_assign and then overwritten with "D"
        // through the index, and the keys arrive unsorted.
        size_t key;
        const char* value;
        bool viaIndex;
    } edits[] = {{4, "d", false}, {0, "a", true}, {9, "z", false}, {4, "D", true}, {2, "b", false}};
    Runs lazy;
    std::map<size_t, std::string> model;
    for (const Edit& e : edits) {
        if (e.viaIndex)
            lazy[e.key] = e.value;
        else
            lazy.insert_or_assign(e.key, std::string(e.value));
        model[e.key] = e.value;
        ASSERT_EQ(lazy.map(), model);
    }
    // The range covers held keys, gaps and both ends: at 9 lower_bound finds the last entry while
    // upper_bound is already at the end, and at 10 both are.
    for (size_t k = 0; k < 11; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(lazy.count(k), model.count(k));
        auto u = lazy.upper_bound(k);
        auto mu = model.upper_bound(k);
        // The ends are compared first because an end iterator must not be dereferenced.
        EXPECT_EQ(u == lazy.end(), mu == model.end());
        if (mu != model.end()) {
            EXPECT_EQ(u->first, mu->first);
        }
        auto l = lazy.lower_bound(k);
        auto ml = model.lower_bound(k);
        EXPECT_EQ(l == lazy.end(), ml == model.end());
        if (ml != model.end()) {
            EXPECT_EQ(l->second, ml->second);
        }
    }
    EXPECT_EQ(lazy.rbegin()->first, 9u);
    EXPECT_EQ(lazy.at(4), "D");
    // In-place edits go through the map itself.
    for (auto& [key, value] : lazy.edit())
        value += "!";
    EXPECT_EQ(lazy.at(0), "a!");
    lazy.clear();
    EXPECT_TRUE(lazy.empty());
    EXPECT_EQ(lazy.begin(), lazy.end());
    lazy[1] = "again";
    EXPECT_EQ(lazy.size(), 1u);
}

TEST(LazyMapTest, aCopyIsIndependentAndAMoveLeavesTheSourceEmpty)
{
    Runs source;
    source[1] = "one";
    Runs copy = source;
    copy[2] = "two";
    EXPECT_EQ(source.size(), 1u);
    // Writing to the source after the copy was changed tests the other direction: shared storage
    // would show "uno" in the copy.
    source[1] = "uno";
    EXPECT_EQ(copy.at(1), "one");
    Runs assigned;
    assigned = source;
    source.clear();
    EXPECT_EQ(assigned.at(1), "uno");
    Runs moved = std::move(assigned);
    EXPECT_EQ(moved.at(1), "uno");
    EXPECT_TRUE(assigned.empty()); // NOLINT(bugprone-use-after-move): a moved map reads empty
    // Copies of empty maps stay unmade.
    Runs none;
    Runs noneCopy(none);
    EXPECT_TRUE(noneCopy.empty());
    // Equal addresses show that both read one shared empty map and that copying allocated nothing.
    EXPECT_EQ(&noneCopy.map(), &none.map());
}

} // namespace

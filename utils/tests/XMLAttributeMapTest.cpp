#include "utils/XMLAttributeMap.h"

#include "utils/XMLNamespaces.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class XMLAttributeMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XMLUtils::init(); }
    static XMLName n(const std::string& local, const Quark& ns = XMLNamespaces::GLOBAL)
    {
        return XMLName(Quark(local), ns);
    }
};

TEST_F(XMLAttributeMapTest, keepsInsertionOrderAndFindsTheFirstEntry)
{
    XMLAttributeMap m;
    EXPECT_EQ(m.get(n("x")), nullptr);
    m.set(n("width"), "10");
    m.set(n("height"), "20");
    m.set(n("href", XMLNamespaces::XLINK), "#a");
    m.set(n("href"), "#b");  // another namespace, another attribute
    m.set(n("width"), "11"); // replaced in place
    ASSERT_EQ(m.size(), 4);
    EXPECT_EQ(m[0].name, n("width"));
    EXPECT_STREQ(m[0].value, "11");
    EXPECT_EQ(m[1].name, n("height"));
    EXPECT_EQ(m[2].name, n("href", XMLNamespaces::XLINK));
    EXPECT_STREQ(m.get(n("href", XMLNamespaces::XLINK)), "#a");
    EXPECT_STREQ(m.get(n("href")), "#b");

    m.erase(n("height"));
    m.erase(n("absent")); // changes nothing
    ASSERT_EQ(m.size(), 3);
    EXPECT_EQ(m[1].name, n("href", XMLNamespaces::XLINK));
    std::string order;
    for (const XMLAttributeMap::NV& e : m)
        order += e.name.name.str() + "=" + e.value + ";";
    EXPECT_EQ(order, "width=11;href=#a;href=#b;");
}

TEST_F(XMLAttributeMapTest, growsEntriesAndPoolAsSpecifiedAndKeepsValues)
{
    XMLAttributeMap m;
    m.set(n("big"), std::string(100, 'v').c_str());
    EXPECT_EQ(m.poolCapacity(), 202);
    EXPECT_EQ(m.entryCapacity(), 8);

    XMLAttributeMap nine;
    for (int i = 0; i < 9; ++i)
        nine.set(n("a" + std::to_string(i)), std::to_string(i * 11).c_str());
    EXPECT_EQ(nine.entryCapacity(), 16);
    EXPECT_EQ(nine.poolCapacity(), 128);
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(nine.get(n("a" + std::to_string(i))), std::to_string(i * 11).c_str());
}

TEST_F(XMLAttributeMapTest, replacedValuesAreDeadUntilTheNextGrowthPacksTheLiveOnes)
{
    XMLAttributeMap m;
    m.set(n("keep"), "k"); // 2 bytes
    for (int i = 0; i < 6; ++i)
        m.set(n("v"), std::string(20, char('a' + i)).c_str()); // 21 bytes each, fits 6 times
    EXPECT_EQ(m.poolUsed(), 2 + 6 * 21);
    EXPECT_EQ(m.liveBytes(), 2 + 21);
    EXPECT_EQ(m.poolCapacity(), 128);
    m.set(n("v"), std::string(20, 'z').c_str()); // does not fit: rebuilt, the pool is big enough
    EXPECT_EQ(m.poolCapacity(), 128);
    EXPECT_EQ(m.poolUsed(), 2 + 21);
    EXPECT_EQ(m.liveBytes(), 2 + 21);
    EXPECT_STREQ(m.get(n("keep")), "k");
    EXPECT_STREQ(m.get(n("v")), std::string(20, 'z').c_str());

    m.set(n("w"), std::string(120, 'w').c_str()); // too big even when packed: 2 (121 + 23) + 2
    EXPECT_EQ(m.poolCapacity(), 2 * (120 + 23) + 2);
    EXPECT_STREQ(m.get(n("v")), std::string(20, 'z').c_str());
    EXPECT_EQ(m.size(), 3);
}

TEST_F(XMLAttributeMapTest, copiesAreCompactAndIndependent)
{
    XMLAttributeMap m;
    m.set(n("a"), "1");
    m.set(n("a"), "22");
    m.set(n("b"), "3");
    XMLAttributeMap c(m);
    EXPECT_EQ(c.poolUsed(), 5); // "22" and "3", dead bytes dropped
    m.set(n("a"), "changed");
    EXPECT_STREQ(c.get(n("a")), "22");
    EXPECT_NE(c.get(n("b")), m.get(n("b")));

    XMLAttributeMap d;
    d = c;
    EXPECT_STREQ(d.get(n("b")), "3");
    d = d;
    EXPECT_STREQ(d.get(n("a")), "22");
    d = XMLAttributeMap();
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.poolCapacity(), 0);
    c.clear();
    EXPECT_EQ(c.get(n("a")), nullptr);
    c.set(n("again"), "ok");
    EXPECT_STREQ(c.get(n("again")), "ok");
}

TEST_F(XMLAttributeMapTest, aCompactMapsCopySharesItsValuesUntilEitherSideChanges)
{
    struct Change {
        const char* name;
        void (*apply)(XMLAttributeMap& m);
    };
    const Change changes[] = {
        {"replace", [](XMLAttributeMap& m) { m.set(n("a"), "x"); }},
        {"append", [](XMLAttributeMap& m) { m.set(n("c"), "x"); }},
        {"insert", [](XMLAttributeMap& m) { m.addi(0, n("c"), "x"); }},
        {"erase", [](XMLAttributeMap& m) { m.erase(n("a")); }},
        {"clear", [](XMLAttributeMap& m) { m.clear(); }},
        {"assign", [](XMLAttributeMap& m) { m = XMLAttributeMap(); }},
    };
    for (const Change& change : changes) {
        for (bool changeTheCopy : {false, true}) {
            SCOPED_TRACE(std::string(change.name) + (changeTheCopy ? " on the copy" : " on the source"));
            auto source = std::make_unique<XMLAttributeMap>();
            source->set(n("a"), "1");
            source->set(n("b"), "22");
            XMLAttributeMap copy(*source);
            EXPECT_EQ(copy.get(n("b")), source->get(n("b"))) << "the same bytes";
            EXPECT_EQ(copy.poolUsed(), source->poolUsed());
            EXPECT_EQ(copy.poolCapacity(), source->poolCapacity());
            XMLAttributeMap& changed = changeTheCopy ? copy : *source;
            change.apply(changed);
            if (!changeTheCopy)
                source.reset(); // the copy outlives the block's first owner
            XMLAttributeMap& still = changeTheCopy ? *source : copy;
            ASSERT_EQ(still.size(), 2);
            EXPECT_STREQ(still.get(n("a")), "1");
            EXPECT_STREQ(still.get(n("b")), "22");
            EXPECT_EQ(still.liveBytes(), 5);
        }
    }
}

TEST_F(XMLAttributeMapTest, copiesOfOneMapMayBeReadAndDroppedOnSeveralThreads)
{
    XMLAttributeMap m;
    m.set(n("fill"), "#123456");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&m] {
            for (int i = 0; i < 2000; ++i) {
                XMLAttributeMap copy(m);
                if (std::strcmp(copy.get(n("fill")), "#123456") != 0)
                    ADD_FAILURE() << "value changed";
                if (i % 7 == 0)
                    copy.set(n("fill"), "none"); // a change of its own
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_STREQ(m.get(n("fill")), "#123456");
}

TEST_F(XMLAttributeMapTest, valueTakenFromTheSameMapSurvivesARebuild)
{
    XMLAttributeMap m;
    m.set(n("src"), std::string(60, 's').c_str());
    m.set(n("dst"), std::string(60, 'd').c_str());
    m.set(n("copy"), m.get(n("src"))); // does not fit: the pool is rebuilt while copying
    EXPECT_STREQ(m.get(n("copy")), std::string(60, 's').c_str());
    m.set(n("nullValue"), nullptr);
    EXPECT_STREQ(m.get(n("nullValue")), "");
}

TEST_F(XMLAttributeMapTest, myIdPrefersXmlIdWhateverTheOrder)
{
    XMLAttributeMap m;
    EXPECT_EQ(m.getMyId(), nullptr);
    m.set(XMLName(XML::ID, XMLNamespaces::SVG), "plain");
    EXPECT_STREQ(m.getMyId(), "plain");
    m.set(XMLName(XML::ID, XMLNamespaces::XML), "xmlid");
    EXPECT_STREQ(m.getMyId(), "xmlid");
    XMLAttributeMap r;
    r.set(XMLName(XML::ID, XMLNamespaces::XML), "xmlid");
    r.set(XMLName(XML::ID, XMLNamespaces::GLOBAL), "plain");
    EXPECT_STREQ(r.getMyId(), "xmlid");
}

} // namespace

namespace {

std::string dump(const XMLAttributeMap& m)
{
    std::string out;
    for (const XMLAttributeMap::NV& e : m)
        out += e.name.name.str() + "=" + e.value + ";";
    return out;
}

} // namespace

// A map made in one block of its exact size, then changed in every way: each change finds room
// (the block has none to spare), and a copy made before it keeps the old contents.
TEST_F(XMLAttributeMapTest, anAssignedMapIsExactAndEveryLaterChangeGrowsIt)
{
    const XMLAttributeMap::NV entries[] = {{n("x"), "1"}, {n("href", XMLNamespaces::XLINK), "#a"}, {n("y"), nullptr}};
    struct Case {
        const char* what;
        void (*change)(XMLAttributeMap&);
        const char* after;
    };
    const Case cases[] = {
        {"append", [](XMLAttributeMap& m) { m.set(n("width"), "www"); },
         "x=1;href=#a;y=;width=www;"},
        {"replace longer", [](XMLAttributeMap& m) { m.set(n("x"), "12345"); }, "x=12345;href=#a;y=;"},
        {"erase", [](XMLAttributeMap& m) { m.erase(n("href", XMLNamespaces::XLINK)); }, "x=1;y=;"},
        {"append its own value", [](XMLAttributeMap& m) { m.addi(m.size(), n("z"), m.get(n("x"))); },
         "x=1;href=#a;y=;z=1;"},
        {"assign again from itself",
         [](XMLAttributeMap& m) {
             const XMLAttributeMap::NV again[] = {{n("y"), m.get(n("href", XMLNamespaces::XLINK))}};
             m.assign(again, 1);
         },
         "y=#a;"},
        {"assign nothing", [](XMLAttributeMap& m) { m.assign(nullptr, 0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLAttributeMap m;
        m.set(n("old"), "gone"); // assign replaces what was there
        m.assign(entries, 3);
        EXPECT_EQ(dump(m), "x=1;href=#a;y=;");
        EXPECT_EQ(m.entryCapacity(), 3);
        EXPECT_EQ(m.poolCapacity(), 2 + 3 + 1);
        EXPECT_EQ(m.poolUsed(), m.poolCapacity());
        const XMLAttributeMap copy(m);
        c.change(m);
        EXPECT_EQ(dump(m), c.after);
        EXPECT_EQ(dump(copy), "x=1;href=#a;y=;");
    }
}

#include "updater/Package.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(PackageTest, mapKeepsPackagesOfOneNameInInsertionOrder)
{
    PackageMap m;
    Package p1, p2, other;
    p1.name = p2.name = "base";
    p1.evr.version = "1";
    p2.evr.version = "2";
    other.name = "ba";
    addPackage(m, p1);
    addPackage(m, other);
    addPackage(m, p2);
    auto [b, e] = m.equal_range("base");
    ASSERT_EQ(std::distance(b, e), 2);
    EXPECT_EQ(b->second.evr.version, "1");
    EXPECT_EQ(std::next(b)->second.evr.version, "2");
    EXPECT_EQ(m.find("base")->second.evr.version, "1");
    EXPECT_EQ(m.begin()->first, "ba") << "a shorter prefix first";
}

TEST(PackageTest, copiesAreDeep)
{
    Package a;
    a.name = "x";
    Dependency d;
    d.name = "libc";
    a.requirements.insert(d);
    Package b = a;
    b.requirements.clear();
    EXPECT_EQ(a.requirements.size(), 1u);
    EXPECT_EQ(a.toString(), "x-");
}

TEST(PackageTest, metadataMapKeepsTheFirstEntryOfAType)
{
    MetadataMap m;
    MetadataEntry a, b;
    a.type = b.type = "primary";
    a.location = "first";
    b.location = "second";
    EXPECT_TRUE(addMetadataEntry(m, a));
    EXPECT_FALSE(addMetadataEntry(m, b));
    EXPECT_EQ(m.at("primary").location, "first");
}

// Update requirements of the repository against the running firmware's VERSION_ID.
#include "updater/install/Requirements.h"

#include "updater/install/tests/PackageFixtures.h"
#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>

using namespace updater;
using namespace updater::test;

struct RequirementCase {
    const char* versionId;
    std::vector<const char*> requirements;
    std::vector<std::string> unmet;
};

class RequirementsTest : public ::testing::TestWithParam<RequirementCase> {};

TEST_P(RequirementsTest, unmetRequirementsAreThoseTheFirmwareDoesNotProvide)
{
    const auto& c = GetParam();
    PackageMap repo;
    Package p = pkg({"os-update-requirements", "1-1"});
    for (auto r : c.requirements)
        p.requirements.insert(dep(r));
    addPackage(repo, p);
    std::vector<std::string> got;
    for (const auto& d : checkUpdateRequirements(repo, c.versionId))
        got.push_back(d.toString());
    EXPECT_EQ(got, c.unmet);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequirementsTest,
    ::testing::Values(
        RequirementCase{"1.9", {"os-update-requirement/firmware >= 2.0"}, {"os-update-requirement/firmware >= 2.0"}},
        RequirementCase{"2.1", {"os-update-requirement/firmware >= 2.0"}, {}},
        // Cut before the second '-': version 1.2, release 3.
        RequirementCase{"1.2-3-4", {"os-update-requirement/firmware = 1.2-3"}, {}},
        RequirementCase{"1.2-3-4", {"os-update-requirement/firmware > 1.2-3"}, {"os-update-requirement/firmware > 1.2-3"}},
        RequirementCase{"1.0", {"os-update-requirement/firmware"}, {}},
        RequirementCase{"", {"os-update-requirement/firmware >= 9"}, {}},
        RequirementCase{"5.0", {"os-update-requirement/bootloader >= 1"}, {"os-update-requirement/bootloader >= 1"}}));

TEST(RequirementsReportTest, theHighestRequirementsPackageCountsAndUnmetOnesAreReported)
{
    LogCapture log;
    PackageMap repo;
    Package low = pkg({"os-update-requirements", "1-1"});
    low.requirements.insert(dep("os-update-requirement/firmware >= 9.0"));
    Package high = pkg({"os-update-requirements", "2-1"});
    high.requirements.insert(dep("os-update-requirement/firmware >= 2.0"));
    addPackage(repo, low);
    addPackage(repo, high);
    DependencySet unmet = checkUpdateRequirements(repo, "1.9");
    reportUnmetRequirements(unmet);
    EXPECT_TRUE(log.has("ERROR: requirement not met: firmware >= 2.0 is required to update\n")) << log.text();
    EXPECT_FALSE(log.has("9.0"));
}

TEST(RequirementsReportTest, aRepositoryWithoutRequirementsPackageHasNone)
{
    LogCapture log;
    EXPECT_TRUE(checkUpdateRequirements(packages({{"foo", "1-1"}}), "1.0").empty());
    EXPECT_TRUE(log.has("INFO: package os-update-requirements not found in repository, no update requirements to check"));
}

// The resolver on in-memory installed and available sets: which newer packages it chooses, the
// firmware release check, the queries, and the dependency closure.
#include "updater/install/Resolver.h"

#include "updater/SignalRegistry.h"
#include "updater/install/tests/PackageFixtures.h"
#include "updater/tests/LogCapture.h"

#include <functional>
#include <gtest/gtest.h>

using namespace updater;
using namespace updater::test;

namespace {

struct Scenario {
    UpdaterConfig config;
    PackageMap available;
    std::unique_ptr<Resolver> resolver;
    bool initOk = false;

    Scenario(PackageMap installed, PackageMap avail, NameSet include = {}, NameSet exclude = {}, NameSet pull = {},
        unsigned excludedTypes = 0, std::function<void(UpdaterConfig&)> tune = {}, NameSet groups = {})
        : available(std::move(avail))
    {
        // The resolver warns on every set-up without a release package; not the test's lines.
        Logger::instance().setStderr(false);
        initConfig(config);
        if (tune)
            tune(config);
        resolver = std::make_unique<Resolver>(config, excludedTypes, available);
        initOk = resolver->initWithInstalled(std::make_unique<PackageMap>(std::move(installed)), PackageMap{},
                                             include, exclude, groups, pull);
    }
    // "name-evr" of every new package, in name order.
    std::vector<std::string> chosen() const
    {
        std::vector<std::string> v;
        for (const auto& [n, p] : resolver->newPackages())
            v.push_back(p.toString());
        return v;
    }
};

using Names = std::vector<std::string>;

} // namespace

TEST(ResolverTest, theNewestAvailableVersionOverAnInstalledOneIsChosen)
{
    LogCapture log;
    Scenario r(packages({{"foo", "1.1-1"}}), packages({{"foo", "1.0-1"}, {"foo", "1.2-1"}}));
    ASSERT_TRUE(r.initOk);
    EXPECT_EQ(r.chosen(), Names{"foo-1.2-1"});
    EXPECT_TRUE(log.has("TRACE: dropping update foo-1.0-1 for newer foo-1.2-1")) << log.text();
}

TEST(ResolverTest, ofTwoEqualVersionsTheFirstReadIsTheCandidate)
{
    PackageMap avail;
    addPackage(avail, pkg({.name = "foo", .evr = "2.0-1", .location = "first.rpm"}));
    addPackage(avail, pkg({.name = "foo", .evr = "2.0-1", .location = "second.rpm"}));
    Scenario r(packages({{"foo", "1.0-1"}}), avail);
    ASSERT_EQ(r.resolver->newPackages().size(), 1u);
    EXPECT_EQ(r.resolver->newPackages().begin()->second.location, "first.rpm");
}

struct NewerCase {
    const char* what;
    std::vector<PkgSpec> installed, available;
    NameSet include, exclude, pull;
    Names want;
};

class FindNewerTest : public ::testing::TestWithParam<NewerCase> {};

TEST_P(FindNewerTest, choosesOnlyWhatIsNewerThanEveryInstalledVersion)
{
    const auto& c = GetParam();
    PackageMap inst, avail;
    for (const auto& s : c.installed)
        addPackage(inst, pkg(s));
    for (const auto& s : c.available)
        addPackage(avail, pkg(s));
    Scenario r(inst, avail, c.include, c.exclude, c.pull);
    ASSERT_TRUE(r.initOk);
    EXPECT_EQ(r.chosen(), c.want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindNewerTest,
    ::testing::Values(
        NewerCase{"equal versions are not new", {{"foo", "2.0-1"}}, {{"foo", "2.0-1"}}, {}, {}, {}, {}},
        NewerCase{"one installed version above the candidate keeps it out",
                  {{"foo", "1.0-1"}, {"foo", "3.0-1"}},
                  {{"foo", "2.0-1"}},
                  {},
                  {},
                  {},
                  {}},
        NewerCase{"a lower release is no update", {{"foo", "2.0-2"}}, {{"foo", "2.0-1"}}, {}, {}, {}, {}},
        NewerCase{"not installed and obsoleting nothing is not new", {}, {{"bar", "1.0-1"}}, {}, {}, {}, {}},
        NewerCase{"not installed but in the pull names is new", {}, {{"bar", "1.0-1"}}, {}, {}, {"bar"}, {"bar-1.0-1"}},
        NewerCase{"not installed but obsoleting an installed package is new",
                  {{"old", "1.0-1"}},
                  {{.name = "new", .evr = "1.0-1", .obsoletes = {"old < 2.0"}}},
                  {},
                  {},
                  {},
                  {"new-1.0-1"}},
        NewerCase{"the include pattern lib* keeps to names starting with lib",
                  {{"libfoo", "1-1"}, {"lib", "1-1"}, {"app", "1-1"}},
                  {{"libfoo", "2-1"}, {"lib", "2-1"}, {"app", "2-1"}},
                  {"lib*"},
                  {},
                  {},
                  {"lib-2-1", "libfoo-2-1"}},
        NewerCase{"the include pattern * matches every name",
                  {{"libfoo", "1-1"}, {"app", "1-1"}},
                  {{"libfoo", "2-1"}, {"app", "2-1"}},
                  {"*"},
                  {},
                  {},
                  {"app-2-1", "libfoo-2-1"}},
        NewerCase{"an exact include name matches only that name",
                  {{"app", "1-1"}, {"app2", "1-1"}},
                  {{"app", "2-1"}, {"app2", "2-1"}},
                  {"app"},
                  {},
                  {},
                  {"app-2-1"}},
        NewerCase{"an excluded obsoleter removes what it obsoletes found before and keeps it out after",
                  {{"afoo", "1-1"}, {"foo", "1-1"}, {"zzz", "1-1"}},
                  {{"afoo", "2-1"}, {.name = "bar", .evr = "2-1", .obsoletes = {"afoo", "zzz"}}, {"zzz", "2-1"}},
                  {},
                  {"bar"},
                  {},
                  {}},
        NewerCase{"an installed os-update-requirements is never an update of itself",
                  {{"os-update-requirements", "1-1"}},
                  {{"os-update-requirements", "2-1"}},
                  {},
                  {},
                  {},
                  {}},
        NewerCase{"a new package obsoleting another new one removes it",
                  {{"a", "1-1"}, {"b", "1-1"}},
                  {{.name = "a", .evr = "2-1", .obsoletes = {"b < 3"}}, {"b", "2-1"}},
                  {},
                  {},
                  {},
                  {"a-2-1"}}));

TEST(ResolverTest, excludedGroupsAndTypesStayOut)
{
    PackageMap avail;
    addPackage(avail, pkg({.name = "a", .evr = "2-1", .group = "extras"}));
    addPackage(avail, pkg({.name = "b", .evr = "2-1", .type = PACKAGE_QOVPKG}));
    addPackage(avail, pkg({.name = "c", .evr = "2-1"}));
    Scenario r(packages({{"a", "1-1"}, {"b", "1-1"}, {"c", "1-1"}}), avail, {}, {}, {}, kExcludeTypeQovpkg, {},
          {"extras"});
    EXPECT_EQ(r.chosen(), Names{"c-2-1"});
}

TEST(ResolverTest, aLowerFirmwareReleaseInstallsNothing)
{
    LogCapture log;
    auto tune = [](UpdaterConfig& c) { c.firmwareReleasePackage = "fw-release"; };
    Scenario r(packages({{"fw-release", "3.0-1"}, {"foo", "1-1"}}), packages({{"fw-release", "2.0-1"}, {"foo", "9-1"}}), {},
          {}, {}, 0, tune);
    ASSERT_TRUE(r.initOk);
    EXPECT_TRUE(r.resolver->releaseLower());
    EXPECT_TRUE(r.chosen().empty());
    EXPECT_TRUE(r.resolver->resolve());
    EXPECT_TRUE(r.chosen().empty());
    EXPECT_TRUE(log.has("WARNING: available packages are from a lower firmware release, ignoring"));
}

TEST(ResolverTest, theReleaseCheckKeepsTheHighestInstalledAndTheLowestAvailable)
{
    LogCapture log;
    auto tune = [](UpdaterConfig& c) { c.firmwareReleasePackage = "rel"; };
    // Installed 1 and 3 (3 counts), available 4 and 2 (2 counts): 3 > 2, lower.
    Scenario r(packages({{"rel", "1-1"}, {"rel", "3-1"}}), packages({{"rel", "4-1"}, {"rel", "2-1"}}), {}, {}, {}, 0, tune);
    EXPECT_TRUE(r.resolver->releaseLower());
    EXPECT_TRUE(log.has("found multiple installed firmware release version packages rel: 3-1 in addition to 1-1"));
    EXPECT_TRUE(log.has("found multiple firmware release version packages rel in available updates: 2-1 in addition "
                        "to 4-1, keeping lowest"));
}

TEST(ResolverTest, aSecondInitIsRefused)
{
    LogCapture log;
    Scenario r(PackageMap{}, PackageMap{});
    EXPECT_FALSE(r.resolver->initWithInstalled(std::make_unique<PackageMap>(), {}, {}, {}, {}, {}));
    EXPECT_TRUE(log.has("ERROR: attempted to reinitilize a resolver"));
}

TEST(ResolverTest, hasNewPackageMatchesTheTypeOrAnyType)
{
    PackageMap avail;
    addPackage(avail, pkg({.name = "fw-up", .evr = "2-1", .type = PACKAGE_QOVPKG}));
    Scenario r(PackageMap{}, avail, {}, {}, {"fw-up"});
    EXPECT_TRUE(r.resolver->hasNewPackage("fw-up", PACKAGE_QOVPKG));
    EXPECT_TRUE(r.resolver->hasNewPackage("fw-up", 0));
    EXPECT_FALSE(r.resolver->hasNewPackage("fw-up", PACKAGE_RPM));
    EXPECT_FALSE(r.resolver->hasNewPackage("other", 0));
}

TEST(ResolverTest, checkProvideReportsNewPackagesNeedingAnotherUpdater)
{
    Scenario r(packages({{"a", "1-1"}, {"b", "1-1"}, {"c", "1-1"}, {"d", "1-1"}}),
          packages({{.name = "a", .evr = "2-1", .requires_ = {"updater-running = 1.18"}},
                    {.name = "b", .evr = "2-1", .requires_ = {"updater-running >= 2.0"}},
                    {.name = "c", .evr = "2-1", .requires_ = {"updater-running >= 1.10"}},
                    {.name = "d", .evr = "2-1", .requires_ = {"updater-running"}}}));
    DependencySet failed;
    EXPECT_FALSE(r.resolver->checkProvide(dep("updater-running = 1.19"), failed));
    std::vector<std::string> texts;
    for (const auto& d : failed)
        texts.push_back(d.toString());
    EXPECT_EQ(texts, (Names{"updater-running = 1.18", "updater-running >= 2.0"}));
}

TEST(ResolverTest, matchesPatternTable)
{
    struct {
        const char *pattern, *name;
        bool want;
    } cases[] = {{"", "", true},        {"", "a", false},      {"lib*", "lib", true}, {"lib*", "libx", true},
                 {"lib*", "li", false}, {"*", "anything", true}, {"a", "a", true},   {"a", "ab", false},
                 {"a*b", "a*b", true}};
    for (const auto& c : cases)
        EXPECT_EQ(matchesPattern(c.pattern, c.name), c.want) << c.pattern << " / " << c.name;
}

// Closure.

TEST(ResolverClosureTest, aRequirementMetOnlyByAnObsoletedInstalledPackageIsUnsatisfied)
{
    LogCapture log;
    Scenario r(packages({{"a", "1-1"}, {"libold", "1-1"}, {"c", "1-1"}}),
          packages({{.name = "a", .evr = "2-1", .requires_ = {"libold"}},
                    {.name = "c", .evr = "2-1", .obsoletes = {"libold"}}}));
    EXPECT_FALSE(r.resolver->resolve());
    EXPECT_TRUE(log.has("ERROR: unsatisfied non-file dependencies:"));
    EXPECT_TRUE(log.has("ERROR: \tlibold\n"));
    EXPECT_TRUE(log.has("ERROR: cannot update"));
}

TEST(ResolverClosureTest, fileRequirementsNothingProvidesAreTolerated)
{
    LogCapture log;
    Scenario r(packages({{"a", "1-1"}}), packages({{.name = "a", .evr = "2-1", .requires_ = {"/bin/sh"}}}));
    EXPECT_TRUE(r.resolver->resolve());
    EXPECT_TRUE(log.has("only file dependencies are left unsatisfied, assuming all are satisfied"));
    EXPECT_EQ(r.chosen(), Names{"a-2-1"});
}

TEST(ResolverClosureTest, aMissingLibraryFailsWithTheListOfNonFileDependencies)
{
    LogCapture log;
    Scenario r(packages({{"a", "1-1"}}), packages({{.name = "a", .evr = "2-1", .requires_ = {"/bin/sh", "libgone >= 2"}}}));
    EXPECT_FALSE(r.resolver->resolve());
    EXPECT_TRUE(log.has("ERROR: \tlibgone >= 2\n"));
    EXPECT_FALSE(log.has("\t/bin/sh"));
}

TEST(ResolverClosureTest, requiredPackagesArePulledUpdatesFirstThenNewOnes)
{
    LogCapture log;
    Scenario r(packages({{"a", "1-1"}, {"liba", "1-1"}}),
          packages({{.name = "a", .evr = "2-1", .requires_ = {"liba >= 2", "libnew"}},
                    {"liba", "2-1"},
                    {"libnew", "1-1"}}),
          {"a"});
    EXPECT_TRUE(r.resolver->resolve());
    EXPECT_EQ(r.chosen(), (Names{"a-2-1", "liba-2-1", "libnew-1-1"}));
    std::string t = log.text();
    EXPECT_LT(t.find("pulling package liba-2-1"), t.find("pulling package libnew-1-1"));
    EXPECT_LT(t.find("resolving dependencies (updates only"), t.find("pulling package liba-2-1"));
}

TEST(ResolverClosureTest, oneProvideRemovesEveryRequirementItMeets)
{
    Scenario r(PackageMap{}, packages({{.name = "foo", .evr = "2.0-r0"}}));
    DependencySet unmet{dep("foo >= 1.0"), dep("foo"), dep("foo >= 3.0")};
    EXPECT_TRUE(r.resolver->pullPackages(Resolver::PULL_ALL, unmet, nullptr, false));
    ASSERT_EQ(unmet.size(), 1u);
    EXPECT_EQ(unmet.begin()->toString(), "foo >= 3.0");
}

TEST(ResolverClosureTest, recommendsOfInstalledPackagesAreIgnoredWhenRestricted)
{
    // The installed "b" recommends something nobody has; only "a" is asked for.
    Scenario r(packages({{"a", "1-1"}, {.name = "b", .evr = "1-1", .recommends = {"nowhere"}}}), packages({{"a", "2-1"}}),
          {"a"});
    DependencySet reqs, recs;
    EXPECT_TRUE(r.resolver->checkDependencies(reqs, recs));
    Scenario open(packages({{"a", "1-1"}, {.name = "b", .evr = "1-1", .recommends = {"nowhere"}}}), packages({{"a", "2-1"}}));
    EXPECT_FALSE(open.resolver->checkDependencies(reqs, recs));
    EXPECT_EQ(recs.size(), 1u);
    // Without a package to pull the unmet recommends do not fail the pass.
    EXPECT_TRUE(open.resolver->resolve());
}

TEST(ResolverClosureTest, ignoredRecommendsPullNothing)
{
    auto tune = [](UpdaterConfig& c) { c.ignoreRecommends = true; };
    Scenario r(packages({{"a", "1-1"}}), packages({{.name = "a", .evr = "2-1", .recommends = {"extra"}}, {"extra", "1-1"}}),
          {}, {}, {}, 0, tune);
    EXPECT_TRUE(r.resolver->resolve());
    EXPECT_EQ(r.chosen(), Names{"a-2-1"});
}

TEST(ResolverClosureTest, aRecommendedPackageThatCannotBeSatisfiedIsDroppedAndRemembered)
{
    LogCapture log;
    Scenario r(packages({{"a", "1-1"}}),
          packages({{.name = "a", .evr = "2-1", .recommends = {"extra"}},
                    {.name = "extra", .evr = "1-1", .requires_ = {"libmissing"}}}));
    EXPECT_TRUE(r.resolver->resolve());
    EXPECT_EQ(r.chosen(), Names{"a-2-1"});
    EXPECT_EQ(r.resolver->badUpdates().count("extra"), 1u);
    EXPECT_TRUE(log.has("INFO: dropping recommended extra-1-1 as it leads to unsatisfiable dependency"));
}

TEST(ResolverClosureTest, aRecommendedPackageThatFitsIsPulled)
{
    Scenario r(packages({{"a", "1-1"}}),
          packages({{.name = "a", .evr = "2-1", .recommends = {"extra"}}, {"extra", "1-1"}}));
    EXPECT_TRUE(r.resolver->resolve());
    EXPECT_EQ(r.chosen(), (Names{"a-2-1", "extra-1-1"}));
}

TEST(ResolverClosureTest, onlyFileDependenciesTable)
{
    EXPECT_TRUE(onlyFileDependencies({}));
    EXPECT_TRUE(onlyFileDependencies({dep("/bin/sh"), dep("/usr/bin/env")}));
    EXPECT_FALSE(onlyFileDependencies({dep("/bin/sh"), dep("libc")}));
    EXPECT_FALSE(onlyFileDependencies({dep("")}));
}

TEST(ResolverClosureTest, aTerminationSignalEndsResolutionWithoutTheReport)
{
    EXPECT_EXIT(
        {
            Scenario r(packages({{"a", "1-1"}}), packages({{.name = "a", .evr = "2-1", .requires_ = {"libgone"}}}));
            LogCapture log;
            recordSignal(SIGTERM);
            bool ok = r.resolver->resolve();
            _exit(!ok && !log.has("cannot update") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

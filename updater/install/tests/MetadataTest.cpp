// The repository metadata readers on small documents: repomd.xml entries, package lists of the
// three package kinds, dependency entries and the cases that drop a package or fail a list.
#include "updater/install/Metadata.h"

#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <rpm/rpmlib.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

namespace {

// Package architectures are judged by the rpm library's configuration, so it is loaded once before
// any test parses a list. The parsed map is new for each test but gathers the results of all
// parses within one.
class MetadataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(rpmReadConfigFiles(nullptr, nullptr), 0); }
    PackageMap parsed;
    // Wraps package elements in a primary list root that declares the common and rpm namespaces.
    // extraNs is pasted into the root tag as is, so it must begin with a space.
    bool primary(const std::string& packagesXml, const std::string& extraNs = "")
    {
        std::string doc = std::string("<?xml version='1.0'?><metadata xmlns='") + kCommonNamespace + "' xmlns:rpm='" +
                          kRpmNamespace + "'" + extraNs + ">" + packagesXml + "</metadata>";
        return parsePackageMemory(doc.data(), doc.size(), METADATA_PRIMARY, parsed, "/cache/packages/");
    }
};

// Builds a package that is complete on its own, so a case that passes a faulty formatBody or extra
// fails for that reason only. extra goes in front of the format element, among the common fields.
std::string rpmPackage(const std::string& name, const std::string& formatBody, const std::string& extra = "")
{
    return "<package type='rpm'><name>" + name +
           "</name><arch>noarch</arch><version epoch='0' ver='1.0' rel='1'/><checksum type='sha256'>ab</checksum>"
           "<location href='Packages/" +
           name + "-1.0-1.noarch.rpm'/><size installed='2048'/>" + extra + "<format>" + formatBody +
           "</format></package>";
}

} // namespace

TEST_F(MetadataTest, aPrimaryPackageIsReadWithItsDependencies)
{
    ASSERT_TRUE(primary(rpmPackage("foo", "<rpm:group>Base</rpm:group><rpm:requires>"
                                          "<rpm:entry name='libbar' flags='GE' epoch='0' ver='2.0'/>"
                                          "<rpm:entry name='rpmlib(PayloadIsXz)' flags='LE' epoch='0' ver='5.2'/>"
                                          "<rpm:entry name='optional' missingok='1'/>"
                                          "<rpm:entry name='/bin/sh'/></rpm:requires>"
                                          "<rpm:provides><rpm:entry name='foo' flags='EQ' epoch='0' ver='1.0' "
                                          "rel='1'/></rpm:provides>")));
    ASSERT_EQ(parsed.size(), 1u);
    const Package& p = parsed.begin()->second;
    EXPECT_EQ(p.type, PACKAGE_RPM);
    // The architecture and the zero epoch are left out of the printed name.
    EXPECT_EQ(p.toString(), "foo-1.0-1");
    EXPECT_EQ(p.group, "Base");
    EXPECT_EQ(p.installedSize, 2048);
    // Only the last part of the location is kept: "Packages/foo-1.0-1.noarch.rpm" loses its
    // directory and is put behind the cache prefix.
    EXPECT_EQ(p.localFile, "/cache/packages/foo-1.0-1.noarch.rpm");
    std::vector<std::string> reqs;
    for (const auto& d : p.requirements)
        reqs.push_back(d.toString());
    // Four entries go in and two come out: the rpmlib() one and the one with missingok='1' are
    // skipped. The set gives them back in its own order, so /bin/sh comes first although it was
    // written last.
    EXPECT_EQ(reqs, (std::vector<std::string>{"/bin/sh", "libbar >= 2.0"}));
    ASSERT_EQ(p.provides.size(), 1u);
    EXPECT_EQ(p.provides.begin()->flags, SENSE_EQUAL);
}

// ok and kept together tell the outcomes apart: true with 0 means the package was dropped and the
// list went on, false with 0 means the whole list failed. An empty line means no log text is
// checked.
struct ListCase {
    const char* what;
    std::string packageXml;
    bool ok;
    size_t kept;
    const char* line;
};

class PackageListTest : public MetadataTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(PackageListTest, dropsOrRefusesWhatTheFormatDoesNotAllow)
{
    LogCapture log;
    const auto& c = GetParam();
    // The extra prefix declares the qov namespace on the root, so the qovpkg and flashedfw rows
    // are not affected by a missing declaration, which has a test of its own below.
    EXPECT_EQ(primary(c.packageXml, std::string(" xmlns:q='") + kQovNamespace + "'"), c.ok) << c.what;
    EXPECT_EQ(parsed.size(), c.kept) << c.what;
    if (c.line[0]) {
        EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.text();
    }
}

// Only an unknown type and a foreign architecture are skipped with a warning; other defects end
// the parse, since a list that is partly unreadable cannot be relied on for dependencies. The
// epoch 4294967296 is one above the largest 32-bit value. The location 'p/..' reduces to '..',
// which would name a directory and not a file in the cache. The flashedfw row shows that this kind
// needs neither location nor checksum, while a qovpkg without a checksum fails.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageListTest,
    ::testing::Values(
        ListCase{"a package without type is dropped", "<package><name>x</name></package>", true, 0,
                 "WARNING: ignoring package of unknown type ''"},
        ListCase{"a qovpkg without checksum ends the list",
                 "<package type='qovpkg'><name>x</name><arch>noarch</arch><version epoch='0' ver='1'/>"
                 "<location href='x.pkg'/></package>",
                 false, 0, ""},
        ListCase{"a flashedfw without location or checksum is kept",
                 "<package type='flashedfw'><name>fw</name><arch>noarch</arch><version epoch='0' ver='1'/></package>",
                 true, 1, ""},
        ListCase{"missingok yes fails the list",
                 rpmPackage("x", "<rpm:requires><rpm:entry name='y' missingok='yes'/></rpm:requires>"), false, 0,
                 "DEBUG: failed parsing 'missingok' property 'yes'"},
        ListCase{"a version without flags fails the list",
                 rpmPackage("x", "<rpm:requires><rpm:entry name='y' epoch='0' ver='1'/></rpm:requires>"), false, 0,
                 "DEBUG: failed parsing 'flags' in 'entry'"},
        ListCase{"unknown flags fail the list",
                 rpmPackage("x", "<rpm:requires><rpm:entry name='y' flags='NE' epoch='0' ver='1'/></rpm:requires>"),
                 false, 0, "DEBUG: invalid flags 'NE' in 'entry'"},
        ListCase{"a second name makes the package bad", rpmPackage("x", "", "<name>again</name>"), false, 0, ""},
        ListCase{"a size that is not a whole number makes the package bad",
                 "<package type='rpm'><name>x</name><arch>noarch</arch><version epoch='0' ver='1'/>"
                 "<checksum type='sha256'>a</checksum><location href='x.rpm'/><size installed='12k'/></package>",
                 false, 0, "DEBUG: failed parsing 'installed' property '12k'"},
        ListCase{"an epoch of 2^32 makes the package bad",
                 "<package type='rpm'><name>x</name><arch>noarch</arch><version epoch='4294967296' ver='1'/>"
                 "<checksum type='sha256'>a</checksum><location href='x.rpm'/></package>",
                 false, 0, ""},
        ListCase{"a foreign architecture is dropped",
                 "<package type='rpm'><name>x</name><arch>s390x</arch><version epoch='0' ver='1'/>"
                 "<checksum type='sha256'>a</checksum><location href='p/x.rpm'/></package>",
                 true, 0, "WARNING: skipping rpm package 'x.rpm' of non-compatible arch 's390x'"},
        ListCase{"a location naming no file in the cache makes the package bad",
                 "<package type='rpm'><name>x</name><arch>noarch</arch><version epoch='0' ver='1'/>"
                 "<checksum type='sha256'>a</checksum><location href='p/..'/></package>",
                 false, 0, "DEBUG: bad package location 'p/..'"}));

// The root declares only the common namespace, so the requires element inside format cannot be
// read as qovpkg data. The package is kept with no requirements and a debug line, not refused.
TEST_F(MetadataTest, aFormatWhoseNamespaceIsNotDeclaredIsAcceptedEmpty)
{
    LogCapture log;
    std::string doc = std::string("<metadata xmlns='") + kCommonNamespace +
                      "'><package type='qovpkg'><name>k</name><arch>noarch</arch><version epoch='0' ver='1'/>"
                      "<checksum type='sha256'>a</checksum><location href='k.pkg'/><format><requires/></format>"
                      "</package></metadata>";
    ASSERT_TRUE(parsePackageMemory(doc.data(), doc.size(), METADATA_PRIMARY, parsed, ""));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_TRUE(parsed.begin()->second.requirements.empty());
    // With an empty cache prefix localFile stays empty and does not become the bare name 'k.pkg'.
    EXPECT_TRUE(parsed.begin()->second.localFile.empty());
    EXPECT_TRUE(log.has("DEBUG: no qovpkg specific data in XML doc"));
}

TEST_F(MetadataTest, theQovdataListNeedsItsOwnRoot)
{
    LogCapture log;
    std::string wrong = std::string("<metadata xmlns='") + kCommonNamespace + "'/>";
    // The type argument decides which root is accepted: a metadata root that is right for a
    // primary list is refused here, before any package is read.
    EXPECT_FALSE(parsePackageMemory(wrong.data(), wrong.size(), METADATA_QOVDATA, parsed, ""));
    EXPECT_TRUE(log.has("ERROR: bad top-level element, 'metadata' instead of 'qovdata'"));
    // Here the qov namespace is the default and the common one has the prefix c, the reverse of
    // the primary lists. The unprefixed group is therefore a qov element, and reading it shows
    // that elements are matched by namespace and not by prefix.
    std::string right = std::string("<qovdata xmlns='") + kQovNamespace + "' xmlns:c='" + kCommonNamespace +
                        "'><c:package type='qovpkg'><c:name>fw-up</c:name><c:arch>noarch</c:arch>"
                        "<c:version epoch='0' ver='2.0' rel='5'/><c:checksum type='sha256'>aa</c:checksum>"
                        "<c:location href='fw-up.pkg'/><c:format><group>fw</group></c:format></c:package></qovdata>";
    ASSERT_TRUE(parsePackageMemory(right.data(), right.size(), METADATA_QOVDATA, parsed, "/c/"));
    // The refused document above added nothing to the same map, so the count is 1.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.begin()->second.type, PACKAGE_QOVPKG);
    EXPECT_EQ(parsed.begin()->second.group, "fw");
}

// The second primary entry is passed over without an error, and the location checked below is
// still the first one. The qovdata entry has its location before its checksum, so the order of the
// children does not matter.
TEST(RepomdTest, entriesAreReadAndTheFirstOfATypeStays)
{
    std::string doc = std::string("<repomd xmlns='") + kRepoNamespace +
                      "'><revision>1</revision>"
                      "<data type='primary'><checksum type='sha256'>c1</checksum><open-checksum type='sha256'>o1"
                      "</open-checksum><location href='repodata/abc-primary.xml.gz'/><timestamp>1700000000.25"
                      "</timestamp></data>"
                      "<data type='primary'><location href='repodata/second.xml'/></data>"
                      "<data type='qovdata'><location href='repodata/q-qovdata.xml'/><checksum type='sha'>c2"
                      "</checksum></data></repomd>";
    MetadataMap map;
    ASSERT_TRUE(parseRepomdMemory(doc.data(), doc.size(), map, "/cache/base/"));
    ASSERT_EQ(map.size(), 2u);
    const auto& p = map.at("primary");
    EXPECT_EQ(p.location, "repodata/abc-primary.xml.gz");
    // The cached name is built from the entry's type and the file's extensions:
    // 'abc-primary.xml.gz' becomes 'primary.xml.gz'. A changing prefix in the repository thus
    // leaves the local name the same.
    EXPECT_EQ(p.localFile, "/cache/base/primary.xml.gz");
    EXPECT_EQ(p.checksum.value, "c1");
    EXPECT_EQ(p.openChecksum.value, "o1");
    // The fraction is cut off, not rounded: 1700000000.25 gives 1700000000.
    EXPECT_EQ(p.timestamp, 1700000000u);
    EXPECT_EQ(map.at("qovdata").localFile, "/cache/base/qovdata.xml");
}

// Each body has one defect, and the parse as a whole must return false. The timestamp
// 18446744073709551615 is 2^64 - 1, which fits in 64 bits and is still refused. '.5' has no digits
// before the dot, unlike the accepted 1700000000.25 above. The unfinished tag is checked for
// refusal alone, without a log text.
TEST(RepomdTest, badIndexesAreRefused)
{
    struct {
        const char* what;
        std::string body;
        const char* line;
    } cases[] = {
        {"wrong root", "<repo xmlns='http://linux.duke.edu/metadata/repo'/>",
         "bad top-level element, 'repo' instead of 'rempomd'"},
        {"data without type", "<repomd xmlns='http://linux.duke.edu/metadata/repo'><data/></repomd>",
         "no 'type' attribute in 'data' element"},
        {"letters in the timestamp",
         "<repomd xmlns='http://linux.duke.edu/metadata/repo'><data type='p'><timestamp>12a</timestamp></data></repomd>",
         "invalid characters in 'timestamp'"},
        {"the largest timestamp",
         "<repomd xmlns='http://linux.duke.edu/metadata/repo'><data type='p'><timestamp>18446744073709551615"
         "</timestamp></data></repomd>",
         "failed parsing 'timestamp'"},
        {"a timestamp starting with a dot",
         "<repomd xmlns='http://linux.duke.edu/metadata/repo'><data type='p'><timestamp>.5</timestamp></data></repomd>",
         "failed parsing 'timestamp'"},
        {"a checksum without type",
         "<repomd xmlns='http://linux.duke.edu/metadata/repo'><data type='p'><checksum>x</checksum></data></repomd>",
         "failed parsing 'checksum' element"},
        {"not XML", "<repomd", ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // A new map for each case keeps entries read before a defect from reaching the next case.
        MetadataMap map;
        EXPECT_FALSE(parseRepomdMemory(c.body.data(), c.body.size(), map, "/c/")) << c.what;
        if (c.line[0]) {
            EXPECT_TRUE(log.has(c.line)) << c.what << "\n" << log.text();
        }
    }
}

TEST(MetadataFileTest, anUnreadableListIsReportedWithItsType)
{
    LogCapture log;
    PackageMap m;
    EXPECT_FALSE(parsePackageFile("/nonexistent/primary.xml", METADATA_PRIMARY, m, ""));
    // The word 'primary' in the message comes from the type argument, so a caller's log shows
    // which list was missing.
    EXPECT_TRUE(log.has("ERROR: could not open primary file '/nonexistent/primary.xml' for parsing"));
    // 7 is no metadata type: the name is a null pointer and an error is logged, so a caller must
    // test the result before printing it.
    EXPECT_EQ(metadataTypeName(7), nullptr);
    EXPECT_TRUE(log.has("ERROR: invalid metadata type"));
}

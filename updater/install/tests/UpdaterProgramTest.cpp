// The updater program end to end: its command line, and whole runs against real signed
// repositories served by nginx over HTTPS on loopback, with rpm installing into a scratch
// database, in a private mount namespace where the hook, the installer, telinit and shutdown are
// recording stand-ins and the status, cache and lock folders are the test's.
#include "updater/downloader/tests/DownloaderPeers.h"
#include "updater/install/tests/UpdaterMachine.h"
#include "updater/tests/LogCapture.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using updater::test::NginxPeer;
using updater::test::ScratchDir;
using updater::test::shellOutput;
using namespace updater::test;

namespace {

// Runs the updater binary on fake machines and judges each run by its exit status, log, recorded
// hook and installer calls, rpm database and status files. One fixture covers runs that end early,
// on the command line, the lock, the recorded status or the os-release key. The other serves
// prepared repositories through an nginx shared by the suite, and its SetUp needs the repositories
// built, the server up, the database seeded and the CA file in place before a run. The name given
// to url picks the repository and with it the scenario. The marker file "ok" tells whether the
// repositories were built.
bool reposMade()
{
    return access((kRepos + "/ok").c_str(), F_OK) == 0;
}

// These runs should stop before they need a repository, so no rpm database is seeded and the
// configured URL is just a loopback placeholder.
class UpdaterProgramTest : public ::testing::Test {
protected:
    Machine m;
};

// The server is started once per suite, while each test gets its own Machine, so an installed
// package or a REBOOTING status never carries over to the next test.
class UpdaterRepositoryTest : public ::testing::Test {
protected:
    static NginxPeer* s_nginx;
    static void SetUpTestSuite()
    {
        s_nginx = new NginxPeer;
        // If the server did not start, the copy is skipped here and the assertion in SetUp fails
        // the tests. The "/." copies the contents of www, so each repository sits directly below
        // the server root.
        if (s_nginx->up())
            std::system(("cp -r " + quote(kRepos + "/www") + "/. " + quote(s_nginx->www())).c_str());
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        // The derived refusal suite inherits these static functions and starts a server of its own
        // through the same pointer.
        s_nginx = nullptr;
    }
    void SetUp() override
    {
        // Prints the build log of the repositories, so a failure here shows why they are missing.
        ASSERT_TRUE(reposMade()) << slurp(kRepos + "/make.log");
        ASSERT_TRUE(s_nginx->up());
        ASSERT_TRUE(m.seedDatabase());
        // run sets SSL_CERT_FILE to /media/ca.pem, which is this file seen from inside. Without it
        // the program could not verify the server's certificate.
        std::system(("cp " + quote(s_nginx->caFile()) + " " + quote(m.root.file("ca.pem"))).c_str());
    }
    std::string url(const std::string& repo) const { return s_nginx->https() + repo; }
    Machine m;
};
NginxPeer* UpdaterRepositoryTest::s_nginx = nullptr;

} // namespace

TEST_F(UpdaterProgramTest, helpShowsEveryOptionDescriptionAfterThePopTable)
{
    std::string out = shellOutput(std::string(QOV_UPDATER_BIN) + " --help 2>&1");
    for (const char* d : {"Do not output messages if nothing to be done.", "--repo-url=repo-id:url",
                          "--cache-dir=<dir>", "--max-wait-time=seconds"})
        EXPECT_NE(out.find(d), std::string::npos) << d;
    size_t help = out.find("Help options:");
    ASSERT_NE(help, std::string::npos) << out;
    // Both offsets come from the same text, so this checks order: the program's own options come
    // first and the help options after them.
    EXPECT_LT(out.find("--conf-file=<file>"), help);
    EXPECT_NE(out.find("-?, --help", help), std::string::npos);
}

TEST_F(UpdaterProgramTest, commandLineMistakesEndWithStatusOne)
{
    // A valid configuration is in place, so a case fails because of its own mistake and not
    // because the file is missing.
    m.config("https://127.0.0.1:1/none");
    struct {
        const char* args;
        const char* line;
    } cases[] = {
        {"--no-such-option", ""},
        {"--conf-file /media/t.conf --repo-url base", "ERROR: missing ':' in --repo-url option"},
        {"--conf-file /media/t.conf --repo-url :http://x", "ERROR: missing ID in --repo-url option"},
        {"--conf-file /media/t.conf --repo-url base:", "ERROR: missing URL in --repo-url option"},
        {"--conf-file /media/t.conf --repo nowhere", "ERROR: no repository with ID 'nowhere'"},
        {"--conf-file /media/missing.conf", "ERROR: failed parsing configuration file '/media/missing.conf'"},
    };
    for (const auto& c : cases) {
        Result r = m.run(c.args);
        EXPECT_EQ(r.exit, 1) << c.args << "\n" << r.log;
        if (c.line[0]) {
            EXPECT_NE(r.log.find(c.line), std::string::npos) << c.args << "\n" << r.log;
        }
    }
}

TEST_F(UpdaterProgramTest, theNoRunFileStopsTheRunBeforeTheLockFileExists)
{
    m.config("https://127.0.0.1:1/none");
    m.root.write("var/run/updater.norun", "");
    Result r = m.run("--conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.log.find("running is disabled by \"no run\" file '/var/run/updater.norun'"), std::string::npos)
        << r.log;
    // The lock file must be absent, which shows that the no-run check comes before the lock is
    // created.
    EXPECT_NE(access(m.root.file("var/lock/updater").c_str(), F_OK), 0);
    // A dangling link counts as present.
    unlink(m.root.file("var/run/updater.norun").c_str());
    // The target does not exist, so a test that follows links would report the file as missing and
    // let the run start.
    ASSERT_EQ(symlink("/nonexistent", m.root.file("var/run/updater.norun").c_str()), 0);
    EXPECT_EQ(m.run("--conf-file /media/t.conf").exit, 1);
}

TEST_F(UpdaterProgramTest, aNegativeLockTimeoutFailsAtOnceAgainstAHeldLock)
{
    m.config("https://127.0.0.1:1/none");
    std::string lock = m.root.file("var/lock/updater");
    int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // The zeroed start and length make the lock cover the whole file. A lock from fcntl belongs to
    // the process and is dropped when the process closes any descriptor of that file, so the lock
    // file must not be opened and closed here, for instance by slurp, while the lock is needed.
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    time_t start = time(nullptr);
    Result r = m.run("--conf-file /media/t.conf --lock-timeout -1");
    EXPECT_EQ(r.exit, 1);
    // Five seconds leave room for starting the program but not for a long wait on the lock.
    EXPECT_LE(time(nullptr) - start, 5);
    EXPECT_NE(r.log.find("ERROR: failed acquiring lock file '/var/lock/updater'"), std::string::npos) << r.log;
    close(fd);
}

TEST_F(UpdaterProgramTest, aPlantedLinkAtTheLockPathIsNotFollowed)
{
    m.config("https://127.0.0.1:1/none");
    std::string victim = m.root.write("victim", "keep me\n");
    // The link is resolved inside the namespace, so it names /media/victim, which is the file just
    // written under root.
    ASSERT_EQ(symlink("/media/victim", m.root.file("var/lock/updater").c_str()), 0);
    Result r = m.run("--conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.log.find("ERROR: failed creating lock file '/var/lock/updater'"), std::string::npos) << r.log;
    // Unchanged text shows that the run neither emptied the target nor wrote its PID there.
    EXPECT_EQ(slurp(victim), "keep me\n");
}

TEST_F(UpdaterProgramTest, anInterruptedInstallationIsReportedCorruptedInBothFiles)
{
    m.config("https://127.0.0.1:1/none");
    m.root.write("var/lib/updater/status", "UPDATING\n");
    Result r = m.run("--conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 2) << r.log;
    EXPECT_EQ(m.status(), "CORRUPTED\n");
    EXPECT_EQ(m.updateState(), "CORRUPTED\n");
    EXPECT_NE(r.log.find("--- EXIT FATAL ---"), std::string::npos);
    // The lock was taken before the status was looked at: the PID is in it, right-aligned.
    EXPECT_EQ(slurp(m.root.file("var/lock/updater")).size(), 11u);
    struct stat st;
    ASSERT_EQ(stat(m.root.file("var/lock/updater").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(UpdaterProgramTest, aBackgroundRunRefusesARebootingMachineWithoutForking)
{
    m.config("https://127.0.0.1:1/none");
    m.root.write("var/lib/updater/status", "REBOOTING\n");
    Result r = m.run("--conf-file /media/t.conf --background");
    // The status is checked before the fork, so the caller gets the refusal as its own exit
    // status. The missing BACKGROUND PID line confirms that no child was started.
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.log.find("machine is rebooting after update, cannot start"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("cannot recover status, aborting"), std::string::npos);
    EXPECT_EQ(r.log.find("BACKGROUND PID"), std::string::npos);
}

TEST_F(UpdaterProgramTest, theOsReleaseKeyDisablesUpdates)
{
    m.config("https://127.0.0.1:1/none");
    m.root.write("os-release", "VERSION_ID=1.9\nQOV_NO_UPDATE=maintenance\n");
    Result r = m.run("--conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 1);
    // The value of the key is passed on as the reason in the message.
    EXPECT_NE(r.log.find("ERROR: firmware update is disabled: maintenance"), std::string::npos) << r.log;
}

TEST_F(UpdaterRepositoryTest, aCheckOnlyRunReportsTheUpdateAndChangesNothing)
{
    m.config(url("good"));
    Result r = m.run("--check-only --conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 0) << r.log;
    EXPECT_NE(r.log.find("--- 1 UPDATE(S) ---"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("\tappa-1.1-1.noarch.rpm"), std::string::npos);
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.0-1"), std::string::npos);
    // Compares the whole record, so any further call, such as a download or update hook, would
    // fail the test.
    EXPECT_EQ(m.calls(), "hook init 1.19\n");
    EXPECT_EQ(m.status(), "READY\n");
    // One package found and none applied gives AVAILABLE, as in the rule table of the status
    // tests.
    EXPECT_EQ(m.updateState(), "AVAILABLE\n");
    EXPECT_FALSE(m.leftKeyring());
}

TEST_F(UpdaterRepositoryTest, aFullRunInstallsRebootsAndLeavesComplete)
{
    m.config(url("good"));
    Result r = m.run("--conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 0) << r.log;
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.1-1"), std::string::npos) << m.rpmQuery("appa");
    std::string calls = m.calls();
    EXPECT_NE(calls.find("hook download 1.19\n"), std::string::npos) << calls;
    // The first number after the version is 1 here, with one rpm package to install, and 0 in the
    // pass below that holds just a qovpkg.
    EXPECT_NE(calls.find("hook update 1.19 1 0 0\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("hook postupdate 1.19 1 0 0\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("telinit u\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("shutdown -r +1 rebooting after upgrade\n"), std::string::npos) << calls;
    // REBOOTING stays on disk as the last word, so another run would be refused until that status
    // changes. The update state is separate and already says COMPLETE.
    EXPECT_EQ(m.status(), "REBOOTING\n");
    EXPECT_EQ(m.updateState(), "COMPLETE\n");
    EXPECT_NE(r.log.find("pass 1: skipping since no preliminary packages"), std::string::npos);
    EXPECT_NE(r.log.find("verifying package signatures"), std::string::npos);
    EXPECT_NE(r.log.find("--- EXIT OK ---"), std::string::npos);
    EXPECT_FALSE(m.leftKeyring());
}

TEST_F(UpdaterRepositoryTest, aPackageSignedOnlyByATrustedDsaKeyPassesOnTheSecondKind)
{
    // seedDatabase imports dsa.asc beside rsa.asc by default, and that second key is what makes
    // this package acceptable.
    m.config(url("dsa"));
    Result r = m.run("--conf-file /media/t.conf --no-reboot");
    EXPECT_EQ(r.exit, 0) << r.log;
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.1-1"), std::string::npos) << r.log;
    EXPECT_EQ(m.calls().find("shutdown"), std::string::npos);
}

// Pairs a repository with the log text that shows at which step its metadata was refused.
struct RefusedRepo {
    const char* repo;
    const char* line;
};

// Takes the server, the seeded machine and the CA file from the repository fixture and adds just
// the parameter.
class UpdaterRefusalTest : public UpdaterRepositoryTest, public ::testing::WithParamInterface<RefusedRepo> {};

TEST_P(UpdaterRefusalTest, metadataThatDoesNotVerifyInstallsNothing)
{
    m.config(url(GetParam().repo));
    Result r = m.run("--conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 1) << r.log;
    EXPECT_NE(r.log.find(GetParam().line), std::string::npos) << r.log;
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.0-1"), std::string::npos);
    // The failure path has to remove the temporary keyring as well, not just a successful run.
    EXPECT_FALSE(m.leftKeyring());
}

// The first two fail when the signature is checked. The third fails earlier, because the signature
// file itself cannot be fetched.
INSTANTIATE_TEST_SUITE_P(Repos, UpdaterRefusalTest,
                         ::testing::Values(RefusedRepo{"tampered", "ERROR: invalid metadata signature"},
                                           RefusedRepo{"badkey", "ERROR: invalid metadata signature"},
                                           RefusedRepo{"noasc", "failed getting repository resource "
                                                                "'repodata/repomd.xml.asc'"}));

TEST_F(UpdaterRepositoryTest, unsignedAndUntrustedPackagesAreRefusedThenTheUpdaterAloneIsTried)
{
    for (const char* repo : {"unsigned", "stranger"}) {
        // Each repository gets a new machine, so the status, cache and database left by the first
        // run cannot influence the second. It needs its own seeding and CA file, since SetUp
        // prepares only m.
        Machine fresh;
        ASSERT_TRUE(fresh.seedDatabase());
        std::system(("cp " + quote(m.root.file("ca.pem")) + " " + quote(fresh.root.file("ca.pem"))).c_str());
        fresh.config(url(repo));
        Result r = fresh.run("--conf-file /media/t.conf");
        EXPECT_EQ(r.exit, 1) << repo << "\n" << r.log;
        // The failed full update leads to a second attempt with the updater alone. That does not
        // rescue the run here: it still ends with 1 and appa stays at 1.0-1.
        EXPECT_NE(r.log.find("--- RETRY UPDATER ONLY ---"), std::string::npos) << repo << "\n" << r.log;
        EXPECT_NE(fresh.rpmQuery("appa").find("appa-1.0-1"), std::string::npos) << repo;
    }
}

TEST_F(UpdaterRepositoryTest, withoutATrustedKeyPackageSignaturesFailClosed)
{
    Machine bare;
    // The empty list replaces the default keys, while the base packages are still recorded.
    ASSERT_TRUE(bare.seedDatabase({}));
    std::system(("cp " + quote(m.root.file("ca.pem")) + " " + quote(bare.root.file("ca.pem"))).c_str());
    bare.config(url("unsigned"));
    // The metadata check is switched off so that the run gets as far as the package signatures.
    // With no key to check them, the run must refuse and not skip the check.
    Result r = bare.run("--conf-file /media/t.conf --no-md-sig-check");
    EXPECT_EQ(r.exit, 1) << r.log;
    EXPECT_NE(r.log.find("no trusted keys in rpm DB to verify package signatures"), std::string::npos) << r.log;
    EXPECT_NE(bare.rpmQuery("appa").find("appa-1.0-1"), std::string::npos);
}

TEST_F(UpdaterRepositoryTest, aValidlySignedOlderRepositoryInstallsNothing)
{
    m.config(url("older"));
    Result r = m.run("--conf-file /media/t.conf");
    // An older release counts as nothing to do, not as an error, so the run ends with 0 and both
    // packages keep their version.
    EXPECT_EQ(r.exit, 0) << r.log;
    EXPECT_NE(r.log.find("available packages are from a lower firmware release, ignoring"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("--- 0 UPDATE(S) ---"), std::string::npos);
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.0-1"), std::string::npos);
    EXPECT_NE(m.rpmQuery("qov-release").find("qov-release-1.0-1"), std::string::npos);
}

TEST_F(UpdaterRepositoryTest, aChangedPackageFileGetsOneCacheBypassingRetry)
{
    m.config(url("changed"));
    Result r = m.run("--conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 1) << r.log;
    // A first checksum mismatch may come from a stale HTTP cache, so the file is fetched again
    // past the caches. When the new copy is wrong too, the run fails and installs nothing.
    EXPECT_NE(r.log.find("; retrying with bypass of http caches"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("ERROR: invalid checksum on '/var/cache/updater/base/packages/appa-1.1-1.noarch.rpm'"),
              std::string::npos);
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.0-1"), std::string::npos);
}

TEST_F(UpdaterRepositoryTest, anUnmetFirmwareRequirementIsReported)
{
    m.config(url("requirement"));
    Result r = m.run("--conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 1) << r.log;
    // The machine has VERSION_ID 1.9 and qov-release 1.0, both below the required 2.0.
    EXPECT_NE(r.log.find("requirement not met: firmware >= 2.0 is required to update"), std::string::npos) << r.log;
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.0-1"), std::string::npos);
}

TEST_F(UpdaterRepositoryTest, aFirmwareUpgradePackageRestartsTheRunForIt)
{
    m.config(url("firmware"));
    Result r = m.run("--conf-file /media/t.conf --no-reboot");
    // fw-up is the name that config lists under fw-upgrade-pkg, and that is what sets it apart
    // from an ordinary package here.
    EXPECT_NE(r.log.find("firmware upgrade pkg available, restarting process for it"), std::string::npos) << r.log;
    EXPECT_NE(m.calls().find("install /var/cache/updater/base/packages/fw-up-2.0-1.pkg"), std::string::npos)
        << m.calls() << r.log;
    EXPECT_EQ(r.exit, 0) << r.log;
}

TEST_F(UpdaterRepositoryTest, aQovpkgIsRefusedWhenOnlyTheMetadataCheckIsOff)
{
    m.config(url("firmware"));
    Result r = m.run("--conf-file /media/t.conf --no-reboot --no-md-sig-check");
    EXPECT_NE(r.log.find("refusing qovpkg packages without a metadata signature check"), std::string::npos) << r.log;
    // Installer records start with "install ", so this shows that the package file was never
    // handed over.
    EXPECT_EQ(m.calls().find("install "), std::string::npos) << m.calls();
}

TEST_F(UpdaterRepositoryTest, anUpdateNeedingANewerUpdaterRetriesWithTheUpdaterAlone)
{
    m.config(url("needsupdater"));
    Result r = m.run("--conf-file /media/t.conf --no-reboot");
    EXPECT_NE(r.log.find("newer updater required to install: updater-running >= 2.0"), std::string::npos) << r.log;
    // The updater-only pass adds no-stop to the hook arguments, which the full runs above do not
    // have.
    EXPECT_NE(m.calls().find("hook update 1.19 1 0 0 no-stop\n"), std::string::npos) << m.calls();
    EXPECT_NE(m.rpmQuery("updater").find("updater-2.0-1"), std::string::npos);
    // The running updater is 1.19 and the repository asks for 2.0, so this run brings in the new
    // updater and leaves appa for later.
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.0-1"), std::string::npos);
}

TEST_F(UpdaterRepositoryTest, aQuietCheckPrintsNoBannerButTheUpdateList)
{
    m.config(url("good"));
    Result r = m.run("--check-only --quiet --conf-file /media/t.conf");
    EXPECT_EQ(r.exit, 0) << r.log;
    for (const char* banner : {"--- MODE", "--- EXIT", "updater version", "UPDATE(S)"})
        EXPECT_EQ(r.log.find(banner), std::string::npos) << banner << "\n" << r.log;
    // Quiet mode drops the banners but still has to report the pending package.
    EXPECT_NE(r.log.find("need to update (1 packages):"), std::string::npos) << r.log;
}

TEST_F(UpdaterRepositoryTest, aFailedInstallerBesideRpmPackagesFailsThePass)
{
    m.config(url("firmware"));
    Result r = m.run("--conf-file /media/t.conf --no-reboot --install appa fw-up", "INSTALL_EXIT=1");
    EXPECT_NE(r.log.find("WARNING: install of pkg file for fw-up-2.0-1 FAILED (exit code 1)"), std::string::npos)
        << r.log;
    // The RPM part went in; the pass still failed, so the updater-only retry followed.
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.1-1"), std::string::npos);
    EXPECT_NE(r.log.find("--- RETRY UPDATER ONLY ---"), std::string::npos) << r.log;
    EXPECT_EQ(r.exit, 1);
    // A failed installer does not count as a corrupted system, so the status returns to READY and
    // a later run may start.
    EXPECT_EQ(m.status(), "READY\n");
}

TEST_F(UpdaterRepositoryTest, aQovpkgOnlyPassRunsNoRpmAndAFailedInstallerFailsIt)
{
    m.config(url("firmware"));
    Result r = m.run("--conf-file /media/t.conf --no-reboot", "INSTALL_EXIT=2");
    std::string calls = m.calls();
    EXPECT_NE(calls.find("hook update 1.19 0 0 0\n"), std::string::npos) << calls;
    // The postupdate hook runs even though the installer failed, so whatever the update hook began
    // can still be followed up.
    EXPECT_NE(calls.find("hook postupdate 1.19 0 0 0\n"), std::string::npos) << calls;
    EXPECT_NE(r.log.find("ERROR: install of pkg file for fw-up-2.0-1 FAILED (exit code 2)"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("updating package(s)"), std::string::npos) << r.log;
    EXPECT_EQ(r.exit, 1);
}

TEST_F(UpdaterRepositoryTest, aTestRunTellsRpmAndTheInstallerToTestOnly)
{
    m.config(url("firmware"));
    Result r = m.run("--conf-file /media/t.conf --test --install appa fw-up");
    EXPECT_EQ(r.exit, 0) << r.log;
    EXPECT_NE(r.log.find("testing package(s) update"), std::string::npos) << r.log;
    // The "--" ends the options, so the path after it cannot be read as one.
    EXPECT_NE(m.calls().find("install --test -- /var/cache/updater/base/packages/fw-up-2.0-1.pkg\n"), std::string::npos)
        << m.calls();
    // A test run ends with posttest in place of postupdate, with the same numbers.
    EXPECT_NE(m.calls().find("hook posttest 1.19 1 0 0\n"), std::string::npos);
    EXPECT_NE(m.rpmQuery("appa").find("appa-1.0-1"), std::string::npos);
    // No --no-reboot is given here, so it is the test mode itself that keeps the machine from
    // rebooting.
    EXPECT_EQ(m.calls().find("shutdown"), std::string::npos);
}

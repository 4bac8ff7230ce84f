/*
 * Carries out an update as a series of passes over one repository. run() chooses the repository,
 * may wait a random time, and then sets up the package sets and flags for pass(), which resolves,
 * downloads and verifies packages and hands them to installPass(). The result code steers the
 * loop: 0 is success, -1 success with a reboot wanted, -2 a failure worth retrying with the
 * updater alone, -3 a firmware package that needs a run of its own, and other values end the loop.
 * The include, install, exclude and group sets are members shared by run() and pass(), so they
 * must be right before each pass starts.
 */
#include "updater/install/Driver.h"

#include "updater/ChildProcess.h"
#include "updater/DeviceFiles.h"
#include "updater/Logger.h"
#include "updater/SignalRegistry.h"
#include "updater/SystemPaths.h"
#include "updater/downloader/FileHelpers.h"
#include "updater/install/Hooks.h"
#include "updater/install/Metadata.h"
#include "updater/install/RepositoryMirror.h"
#include "updater/install/Requirements.h"
#include "updater/install/Resolver.h"
#include "updater/install/RpmDB.h"
#include "updater/install/Status.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace updater {

namespace {

const char* const kUpdaterName = "updater";

// For status changes that may be lost without stopping the update. The save just before rpm starts
// does not go through here, because its failure must stop the pass.
void saveStatusOrWarn(int status, bool syncDir)
{
    if (!saveStatus(status, syncDir))
        logMessage(WARNING, "failed updating status file");
}

// A copy of the configuration for one pass. run() changes flags in it freely, and the next pass
// starts again from the user's settings.
struct PassConfig : UpdaterConfig {
    bool lessVerbose = false;
    bool downloadOnly = false;
    explicit PassConfig(const UpdaterConfig& c) : UpdaterConfig(c) {}
};

struct PassOutcome {
    int result = 0;
    bool countKnown = false; // the update set was known
    // Stays 0 when the pass ends before the resolver has produced a set.
    size_t updates = 0;
};

// Rounds up to whole KiB: 1 byte gives 1, 1024 gives 1 and 1025 gives 2, while 0 stays 0.
std::string kibText(int64_t bytes)
{
    return std::to_string((bytes + 1023) / 1024);
}

// Meant for one run(), which fills the member sets as it goes. The configuration is held by
// reference and must outlive the object.
class Driver {
public:
    Driver(const UpdaterConfig& config, const NameSet& requested) : m_config(config), m_requested(requested) {}
    int run();

private:
    PassOutcome pass(PassConfig& pc, unsigned excludedTypes);
    int installPass(PassConfig& pc, const PackageMap& updates, const std::vector<std::string>& hookArgs,
                    size_t rpmCount, int result);

    const UpdaterConfig& m_config;
    NameSet m_requested;
    NameSet m_include, m_install, m_exclude, m_groups;
    NameSet m_updaterSet{kUpdaterName};
    // The firmware set stays empty when no firmware upgrade package is configured.
    NameSet m_firmwareSet, m_preliminarySet;
    PackageMap m_external;
    std::unique_ptr<RepositoryMirror> m_repo;
};

PassOutcome Driver::pass(PassConfig& pc, unsigned excludedTypes)
{
    PassOutcome out;
    // Ends the pass with a code but keeps the update count gathered so far. It serves early
    // successes too, with 0.
    auto fail = [&out](int r) {
        out.result = r;
        return out;
    };
    // Passes 2 and 3 of a full sequence set noCacheClean after the download pass, so that the
    // files it fetched are still there to install.
    if (!pc.noCacheClean)
        m_repo->cleanPackageCache();
    if (pc.cacheOnly) {
        if (!m_repo->loadMetadata()) {
            logMessage(ERROR, "could not load repository data");
            return fail(1);
        }
    } else {
        // Termination signals are let in for the time of the transfer and shut off again on both
        // outcomes. A requested stop ends the pass without an error message, since nothing is
        // wrong with the repository.
        if (!setTerminationSignals(true))
            return fail(1);
        bool ok = terminationRequested() ? false : m_repo->updateMetadata();
        bool stopped = terminationRequested();
        if (!setTerminationSignals(false))
            return fail(1);
        if (!ok) {
            if (!stopped)
                logMessage(ERROR, "could not update repository data");
            return fail(1);
        }
    }
    std::string missing;
    if (!m_repo->hasPackages(pc.repoRequiredPackages, missing)) {
        logMessage(ERROR, "repository is not for this product (missing required package '%s')", missing.c_str());
        return fail(1);
    }
    // Unmet requirements do not end the pass at once, because a firmware package may be the way
    // out. They are kept and reported where the pass gives up.
    DependencySet unmet = checkUpdateRequirements(*m_repo);
    if (pc.install && !m_repo->hasPackages(m_install, missing)) {
        logMessage(ERROR, "respository does not have all packages requested to install, '%s' is missing",
                   missing.c_str());
        reportUnmetRequirements(unmet);
        return fail(1);
    }
    const std::string& fw = pc.firmwareUpgradePackage;
    // With requirements unmet and no include set, a firmware package in the repository is taken as
    // the remedy, and -3 makes run() start over with that package alone.
    if (!unmet.empty() && m_include.empty() && !fw.empty() && m_repo->hasPackage(fw, PACKAGE_QOVPKG)) {
        reportUnmetRequirements(unmet);
        logMessage(INFO, "firmware upgrade pkg available, re-trying upgrade via pkg");
        return fail(-3);
    }
    Resolver resolver(pc, excludedTypes, m_repo->packages());
    if (!resolver.init(m_external, m_include, m_exclude, m_groups, m_install)) {
        logMessage(ERROR, "could not initialize resolver");
        reportUnmetRequirements(unmet);
        return fail(1);
    }
    if (!resolver.resolve()) {
        if (terminationRequested())
            return fail(1);
        reportUnmetRequirements(unmet);
        // With no unmet requirement the resolver failure may be cured by a newer updater, hence
        // -2. Otherwise the cause is already known and a retry would not help.
        return fail(unmet.empty() ? -2 : 1);
    }
    PackageMap updates;
    for (const auto& [name, p] : resolver.newPackages())
        addPackage(updates, p);
    out.countKnown = true;
    // Set before the later checks, so run() learns the count even if the download or install then
    // fails.
    out.updates = updates.size();
    if (updates.empty()) {
        if (!unmet.empty()) {
            reportUnmetRequirements(unmet);
            return fail(1);
        }
        if (!pc.quiet) {
            logMessage(INFO, "--- 0 UPDATE(S) ---");
            logMessage(INFO, "no updates");
        }
        return fail(0);
    }
    // The resolver may also pull in the firmware package on its own. It is not installed beside
    // other packages from an unrestricted set, so run() restarts for it.
    if (m_include.empty() && !fw.empty() && resolver.hasNewPackage(fw, PACKAGE_QOVPKG))
        return fail(-3);
    // Unmet requirements are tolerated here only when the firmware package was asked for by the
    // include set.
    if (!m_include.count(fw) && !unmet.empty()) {
        reportUnmetRequirements(unmet);
        return fail(1);
    }
    // The running program is offered as a dependency with exactly its own version. If a new
    // package asks for a later updater-running, the check fails and -2 sends run() to update the
    // updater first.
    Dependency running;
    running.name = "updater-running";
    running.evr.parse(kUpdaterVersion);
    running.flags = SENSE_EQUAL;
    DependencySet failed;
    if (!resolver.checkProvide(running, failed)) {
        for (const auto& d : failed)
            logMessage(ERROR, "newer updater required to install: %s", d.toString().c_str());
        return fail(-2);
    }
    if (!pc.quiet) {
        logMessage(INFO, "--- %zu UPDATE(S) ---", updates.size());
        auto f = updates.find(fw);
        auto rel = updates.find(pc.firmwareReleasePackage);
        auto upd = updates.find(kUpdaterName);
        // The first match gives the headline: the firmware package, then the release package, then
        // the updater itself.
        if (!fw.empty() && f != updates.end() && f->second.type == PACKAGE_QOVPKG)
            logMessage(INFO, "--- FIRMWARE %s-r%s ---", f->second.evr.version.c_str(), f->second.evr.release.c_str());
        else if (!pc.firmwareReleasePackage.empty() && rel != updates.end())
            logMessage(INFO, "--- FIRMWARE %s-%s ---", rel->second.evr.version.c_str(),
                       rel->second.evr.release.c_str());
        else if (upd != updates.end())
            logMessage(INFO, "--- UPDATER %s-%s ---", upd->second.evr.version.c_str(), upd->second.evr.release.c_str());
    }
    if (pc.checkOnly) {
        // A quiet check has skipped the headline above, so the count is given here instead.
        if (pc.quiet)
            logMessage(INFO, "need to update (%zu packages):", updates.size());
    } else if (pc.downloadOnly) {
        logMessage(INFO, "getting package files (%zu packages):", updates.size());
    } else if (pc.test) {
        logMessage(INFO, "testing update (%zu packages):", updates.size());
    } else {
        logMessage(INFO, "starting update (%zu packages):", updates.size());
    }
    size_t rpmCount = 0;
    int64_t rpmTotal = 0, rpmLargest = 0;
    for (const auto& [name, p] : updates) {
        logMessage(INFO, "\t%s", baseName(p.location).c_str());
        if (p.type == PACKAGE_RPM) {
            ++rpmCount;
            rpmTotal += p.installedSize;
            rpmLargest = std::max(rpmLargest, p.installedSize);
        }
    }
    // A check ends here, before any hook runs or any package is fetched.
    if (pc.checkOnly)
        return fail(0);
    if (terminationRequested())
        return fail(1);
    // From here on a hangup, such as a closed terminal, must not end the process halfway through
    // the update.
    if (!ignoreSighup())
        return fail(1);
    int r = runHook("download");
    if (r != 0)
        return fail(r);
    // Signals are let in for the download and turned off again before anything is installed. The
    // off call is also needed when a stop was requested or the first call failed.
    if (!setTerminationSignals(true) || terminationRequested()) {
        setTerminationSignals(false);
        return fail(1);
    }
    logMessage(pc.lessVerbose ? DEBUG : INFO, "downloading %zu packages", updates.size());
    saveStatusOrWarn(STATUS_DOWNLOADING, false);
    bool fetched = m_repo->fetchPackages(updates);
    if (!setTerminationSignals(false))
        return fail(1);
    if (!fetched) {
        logMessage(ERROR, "failed downloading packages");
        return fail(-2);
    }
    bool anyQovpkg = false;
    for (const auto& [name, p] : updates)
        anyQovpkg = anyQovpkg || p.type == PACKAGE_QOVPKG;
    if (!pc.skipPackageSignatures) {
        RpmDB db;
        if (!db.open(pc.checkDatabaseHeaders)) {
            logMessage(ERROR, "failed opening rpm DB");
            return fail(1);
        }
        if (db.hasPublicKeys()) {
            logMessage(pc.lessVerbose ? DEBUG : INFO, "verifying package signatures");
            for (const auto& [name, p] : updates) {
                // One bad signature rejects the whole set, and nothing has been installed at this
                // point. Other package types are handled further down.
                if (p.type == PACKAGE_RPM && !db.checkPackageSignature(p.localFile, pc.lessVerbose))
                    return fail(-2);
            }
        } else if (rpmCount > 0) {
            // Nothing to verify against is no reason to install unverified packages.
            logMessage(ERROR, "no trusted keys in rpm DB to verify package signatures");
            return fail(-2);
        }
    }
    // A qovpkg file has no signature of its own: the checksum in the signed metadata is all that
    // vouches for it, so it goes through only with that check, or with every check turned off.
    if (pc.skipPackageSignatures && rpmCount > 0)
        logMessage(WARNING, "package signatures are not checked");
    if (anyQovpkg && pc.skipMetadataSignatures) {
        if (!pc.skipPackageSignatures) {
            logMessage(ERROR, "refusing qovpkg packages without a metadata signature check");
            return fail(-2);
        }
        logMessage(WARNING, "installing qovpkg packages that no signature vouches for");
    }
    // Placed after the signature checks, so a download pass finds a bad package before a later
    // pass changes the system.
    if (pc.downloadOnly)
        return fail(0);
    int result = (!pc.noReboot && !pc.test) ? -1 : 0;
    // The hooks get the RPM count, the total and the largest installed size in KiB. Two RPMs of
    // 1025 and 2048 bytes give "2", "4" and "2"; the sum is rounded once, not per package.
    std::vector<std::string> hookArgs{std::to_string(rpmCount), kibText(rpmTotal), kibText(rpmLargest)};
    // The hooks are told when the updater is the sole package asked for.
    if (m_include == m_updaterSet)
        hookArgs.push_back("no-stop");
    out.result = installPass(pc, updates, hookArgs, rpmCount, result);
    return out;
}

// Runs the opening hook, one rpm command for all RPM files, the closing hook, and then the
// installer for each qovpkg file. The result argument is what comes back when all of that
// succeeds. The fail hook is run when rpm was not started or was interrupted, not when it ends
// with an error code.
int Driver::installPass(PassConfig& pc, const PackageMap& updates, const std::vector<std::string>& hookArgs,
                        size_t rpmCount, int result)
{
    const bool test = pc.test;
    int r = runHook(test ? "test" : "update", hookArgs);
    if (r != 0)
        return r;
    const char* failHook = test ? "failtest" : "failupdate";
    int rpmExit = 0;
    // A set without RPMs skips this block and leaves rpmExit at 0.
    if (rpmCount > 0) {
        ChildProcess rpm("rpm");
        int status;
        if (test) {
            rpm.addArg("--test");
            logMessage(INFO, "testing package(s) update");
            status = STATUS_TESTING;
        } else {
            rpm.addArg("--define=__nofsync nofsync");
            rpm.addArg("-v");
            logMessage(INFO, "updating package(s)");
            status = STATUS_UPDATING;
        }
        // All files go into one command, so rpm can settle dependencies between them in a single
        // transaction.
        rpm.addArg("-U");
        for (const auto& [name, p] : updates) {
            if (p.type == PACKAGE_RPM)
                rpm.addArg(p.localFile);
            else
                logMessage(DEBUG, "excluding non-rpm package %s", p.toString().c_str());
        }
        // The last point where a stop request is honoured here. Once rpm runs, the work goes on to
        // its end.
        if (terminationRequested()) {
            runHook(failHook, hookArgs);
            return 1;
        }
        // The status must be on record before rpm touches the system, or a crash during the
        // install would leave no trace of it. This is why a failed save ends the pass.
        if (!saveStatus(status, true)) {
            logMessage(ERROR, "failed setting status file for launching rpm, cannot continue");
            runHook(failHook, hookArgs);
            return 1;
        }
        if (!rpm.run()) {
            logMessage(ERROR, "failed starting rpm to install packages, no packages upgraded");
            runHook(failHook, hookArgs);
            // rpm did not start, so the system is unchanged and the status can go back to ready.
            saveStatusOrWarn(STATUS_READY, true);
            return -2;
        }
        // A test changes no packages, so an interruption is an ordinary failure here. In a real
        // update the same event gives result 2 and the corrupted status.
        if (test && !rpm.exited()) {
            logMessage(WARNING, "rpm was interrupted while testing package(s) installation");
            runHook(failHook, hookArgs);
            return 1;
        }
        if (!test) {
            // Pushes the installed files to disk before any later status or hook says how the
            // install went.
            sync();
            if (!rpm.exited()) {
                logMessage(FATAL, "rpm was interrupted, installation may be incomplete; SYSTEM MAY BE CORRUPTED");
                saveStatusOrWarn(STATUS_CORRUPTED, false);
                runHook(failHook, hookArgs);
                return 2;
            }
        }
        rpmExit = rpm.exitCode();
    }
    // Runs before the exit code is looked at, so the closing hook also follows an rpm that
    // reported an error.
    runHook(test ? "posttest" : "postupdate", hookArgs);
    if (rpmCount > 0) {
        if (rpmExit != 0) {
            logMessage(ERROR, "package installation FAILED (exit code %i)", rpmExit);
            saveStatusOrWarn(STATUS_PKGSDONE, true);
            return -2;
        }
        logMessage(INFO, "packages %s OK", test ? "tested" : "installed");
    }
    bool installerFailed = false;
    // The level affects the log alone: beside RPMs a failed installer is a warning, on its own an
    // error. Both cases return -2.
    const LogLevel level = rpmCount > 0 ? WARNING : ERROR;
    // Each file gets its own installer process, and a failure is noted without holding back the
    // files after it.
    for (const auto& [name, p] : updates) {
        if (p.type != PACKAGE_QOVPKG)
            continue;
        ChildProcess inst(SystemPaths::ms_strInstaller);
        if (test) {
            inst.addArg("--test");
            inst.addArg("--");
        }
        inst.addArg(p.localFile);
        std::string text = p.toString();
        if (!inst.run()) {
            logMessage(level, "failed installing pkg file for %s", text.c_str());
            installerFailed = true;
        } else if (!inst.exited()) {
            logMessage(level, "install of pkg file for %s was interrupted", text.c_str());
            installerFailed = true;
        } else if (inst.exitCode() != 0) {
            logMessage(level, "install of pkg file for %s FAILED (exit code %i)", text.c_str(), inst.exitCode());
            installerFailed = true;
        } else {
            logMessage(INFO, "%s of pkg file for %s succeeded", test ? "test" : "install", text.c_str());
        }
    }
    saveStatusOrWarn(STATUS_PKGSDONE, true);
    // A failed installer fails the pass, also beside RPM packages: its package is not on the
    // machine, and counting the pass as applied would hide that.
    if (installerFailed)
        return -2;
    return result;
}

// Decides from each pass's result whether another follows. A full update goes through pass 0
// check, 1 download, 2 preliminary packages, 3 all but add-ons and 4 add-ons. A request for named
// packages, or a mere check, takes one pass unless a retry or firmware restart is added.
int Driver::run()
{
    if (runHook("init") != 0)
        return 1;
    if (m_config.repositories.empty()) {
        logMessage(ERROR, "no repositories configured, nothing to do");
        return 1;
    }
    // The first enabled repository in configuration order is used; later ones are not tried as a
    // fallback.
    const Repository* repo = nullptr;
    for (const auto& r : m_config.repositories)
        if (r.enabled) {
            repo = &r;
            break;
        }
    if (!repo) {
        logMessage(ERROR, "no active repository, nothing to do");
        return 1;
    }
    if (!m_config.quiet)
        logMessage(INFO, "updating packages from repository '%s' (URI '%s')", repo->name.c_str(),
                   repo->location.c_str());
    m_repo = std::make_unique<RepositoryMirror>(m_config, *repo);
    // The random wait spreads out the load of many machines on a server, so a local repository or
    // cached data does without it.
    if (!m_repo->isLocal() && !m_config.cacheOnly && m_config.maximumWait > 0) {
        uint64_t octets = 0;
        if (!readRandomBytes(&octets, sizeof octets)) {
            logMessage(ERROR, "could not gather random data");
            return 1;
        }
        uint32_t state = minstdSeed(octets);
        // Gives 0 up to and including maximumWait. The nanoseconds come from the same state and
        // stay below one second, as nanosleep() requires.
        long secs = drawUniform(state, m_config.maximumWait);
        long nanos = drawUniform(state, 999999999L);
        logMessage(INFO, "waiting %ji secs before connection", static_cast<intmax_t>(secs));
        saveStatusOrWarn(STATUS_DELAYING, false);
        struct timespec ts = {secs, nanos};
        // An interrupted wait does not end the run by itself; the check below does so if a stop
        // was requested.
        if (nanosleep(&ts, nullptr) != 0)
            logMessage(ERROR, "wait interrupted");
    }
    if (terminationRequested())
        return 1;
    const std::string& ext = SystemPaths::ms_strExternalPackages;
    // The external package file is optional. If it is absent or cannot be parsed, the update goes
    // on.
    if (isReadable(ext)) {
        if (parsePackageFile(ext, METADATA_PRIMARY, m_external, ""))
            logMessage(INFO, "loaded external packages from %s", ext.c_str());
        else
            logMessage(WARNING, "failed to load external packages from %s", ext.c_str());
    } else {
        logMessage(DEBUG, "no %s to load", ext.c_str());
    }
    if (!m_config.firmwareUpgradePackage.empty())
        m_firmwareSet.insert(m_config.firmwareUpgradePackage);
    m_preliminarySet.insert(m_config.preliminaryPackages.begin(), m_config.preliminaryPackages.end());
    m_include = m_requested;
    bool full = m_requested.empty() && !m_config.checkOnly;
    // Cleared by a firmware restart or an updater retry, which turns the rest of the run into
    // single passes.
    bool fullSequence = full;
    size_t found = 0, applied = 0;
    bool rebootNeeded = false;
    int lastResult = 0;
    bool lastWasUpdater = false;
    for (int passNo = 0;; ++passNo) {
        PassConfig pc(m_config);
        unsigned excluded = 0;
        saveStatusOrWarn(STATUS_ANALYZING, false);
        if (passNo > 0) {
            // Later passes work from the metadata the first pass fetched. With install off, the
            // check that the requested packages exist is not repeated either.
            pc.cacheOnly = true;
            pc.install = false;
        } else if (pc.install) {
            m_install = m_requested;
        }
        // A retry has already put its own package in m_install, so add-ons are not added to it.
        if (m_install.empty())
            m_install.insert(m_config.addonPackages.begin(), m_config.addonPackages.end());
        bool lastOfSequence = false;
        bool preliminaryPass = false;
        if (fullSequence) {
            // Shared by passes 1 to 3. It holds back add-ons, the release package and non-RPM
            // types, which are left for pass 4.
            auto filtered = [&]() {
                pc.quiet = true;
                excluded = kExcludeTypeUnknown | kExcludeTypeQovpkg;
                m_exclude.insert(m_config.addonPackages.begin(), m_config.addonPackages.end());
                if (!m_config.firmwareReleasePackage.empty())
                    m_exclude.insert(m_config.firmwareReleasePackage);
                m_groups.insert(m_config.addonGroups.begin(), m_config.addonGroups.end());
            };
            // With no preliminary packages there is no need for a separate download. The counter
            // jumps to 3, so the loop goes on with 4, and this pass fetches and installs by
            // itself.
            if (passNo == 1 && m_preliminarySet.empty()) {
                if (!m_config.quiet) {
                    logMessage(INFO, "pass 1: skipping since no preliminary packages");
                    logMessage(INFO, "pass 2: skipping since no preliminary packages");
                }
                passNo = 3;
                if (!m_config.quiet)
                    logMessage(INFO, "pass %i: %s", passNo, "all but add-ons");
                filtered();
            } else if (passNo == 0) {
                // Nothing is excluded in this pass, so its count covers the whole update, and a
                // firmware package shows up as -3 before anything is installed.
                pc.checkOnly = true;
            } else if (passNo == 1) {
                if (!m_config.quiet)
                    logMessage(INFO, "pass %i: %s", passNo, "getting all but add-ons");
                pc.downloadOnly = true;
                filtered();
            } else if (passNo == 2) {
                if (!m_config.quiet)
                    logMessage(INFO, "pass %i: %s", passNo, "preliminary packages");
                // Narrows this one pass; the set is put back below when the pass succeeds.
                m_include = m_preliminarySet;
                preliminaryPass = true;
                pc.noCacheClean = true;
                pc.lessVerbose = true;
                filtered();
            } else if (passNo == 3) {
                if (!m_config.quiet)
                    logMessage(INFO, "pass %i: %s", passNo, "all but add-ons");
                pc.noCacheClean = true;
                pc.lessVerbose = true;
                filtered();
            } else if (passNo == 4) {
                if (!m_config.quiet)
                    logMessage(INFO, "pass %i: add-ons", passNo);
                pc.quiet = true;
                lastOfSequence = true;
            }
            if (passNo >= 1 && passNo <= 3 && !preliminaryPass && !m_include.empty())
                logMessage(ERROR, "unexpected non-empty package include set in multi-pass update operation");
        }
        // The emptiness test matters: without a configured firmware package, an ordinary pass with
        // an empty include set would compare equal.
        bool firmwarePass = !m_firmwareSet.empty() && m_include == m_firmwareSet;
        bool updaterPass = m_include == m_updaterSet;
        PassOutcome o = pass(pc, excluded);
        lastResult = o.result;
        lastWasUpdater = updaterPass;
        // Keeps the first count that is not zero, while applied adds up the passes that install.
        // If pass 0 finds 10 and passes 2, 3 and 4 install 2, 5 and 3, both end at 10. The
        // download pass is left out, as its packages are counted when installed.
        if (found == 0)
            found = o.updates;
        if (!pc.checkOnly && !pc.downloadOnly)
            applied += o.updates;
        // Must happen before the result is judged, because a retry or firmware restart fills
        // m_install again for the next pass.
        m_install.clear();
        m_exclude.clear();
        m_groups.clear();
        int r = o.result;
        bool next = false;
        // Prepares one pass with the updater alone. It returns false if that was the pass that
        // just failed, which keeps the loop from retrying forever.
        auto retryUpdater = [&]() {
            if (updaterPass)
                return false;
            logMessage(ERROR, "failed updating, will try updating updater only");
            if (!m_config.quiet)
                logMessage(INFO, "--- RETRY UPDATER ONLY ---");
            m_include = m_install = m_updaterSet;
            fullSequence = false;
            return true;
        };
        if (r == -3) {
            // A restart for firmware makes sense from an unrestricted pass with a firmware package
            // configured. Any other -3 is treated as a failure.
            if (!m_include.empty() || m_firmwareSet.empty()) {
                logMessage(ERROR, "got unexpected firmware upgrade pkg in update set");
                next = retryUpdater();
                if (!next)
                    lastResult = 1;
            } else {
                logMessage(INFO, "firmware upgrade pkg available, restarting process for it");
                m_include = m_install = m_firmwareSet;
                fullSequence = false;
                next = true;
            }
        } else if (firmwarePass && (o.updates == 0 || r == -2)) {
            if (o.updates == 0)
                logMessage(ERROR, "got no packages after restarting for available firmware upgrade pkg");
            next = retryUpdater();
            if (!next)
                lastResult = 1;
        } else if (r == -2) {
            next = retryUpdater();
            if (!next)
                lastResult = 1;
        } else if (r == 0 && updaterPass && o.updates == 0) {
            // An updater-only pass that finds nothing new is a failure although pass() returned 0:
            // as a retry, it has not cured the earlier error.
            lastResult = 1;
        } else {
            if (r == -1)
                rebootNeeded = true;
            if (preliminaryPass)
                m_include = m_requested;
            next = fullSequence && !lastOfSequence && (r == 0 || r == -1);
        }
        if (!next)
            break;
    }
    // Goes by the user's setting, not by the flag the passes changed in their own copies.
    if (!m_config.noCacheClean)
        m_repo->cleanPackageCache();
    bool lastOk = lastResult == 0 || lastResult == -1;
    // The saved state describes full updates, so a run for named packages leaves it alone.
    if (m_requested.empty())
        saveUpdateState(fullUpdateState(readUpdateState(), found, applied, lastOk, lastWasUpdater));
    int result;
    // Looks for a run that seems fine but fell short, such as 7 applied of 10 found. An
    // updater-only run is exempt, since it installs less than was found by design.
    if (lastOk && applied > 0 && applied < found && m_include != m_updaterSet && !m_config.checkOnly &&
        !m_config.test) {
        logMessage(FATAL, "failed passing all updates but update process succeeded, SYSTEM MAY BE CORRUPTED\n");
        saveStatusOrWarn(STATUS_CORRUPTED, false);
        result = 2;
    } else {
        result = rebootNeeded ? -1 : lastResult;
    }
    m_repo.reset();
    return result;
}

} // namespace

// Reduces the random octets to 1 .. 2147483646. Zero has to be avoided because multiplying it
// gives zero again; an input of 2147483647, for example, leaves remainder 0 and becomes 1.
uint32_t minstdSeed(uint64_t octets)
{
    uint32_t s = static_cast<uint32_t>(octets % 2147483647ULL);
    return s == 0 ? 1 : s;
}

uint32_t minstdNext(uint32_t& state)
{
    // The product needs 64 bits, since a large state times 16807 does not fit in 32. From state 1
    // the sequence is 16807, then 282475249.
    state = static_cast<uint32_t>((static_cast<uint64_t>(state) * 16807ULL) % 2147483647ULL);
    return state;
}

// Needs a nonzero state, as minstdSeed() gives, and max from 0 to 2147483645. A larger max would
// make the limit 0, and no value could be accepted.
long drawUniform(uint32_t& state, long max)
{
    // Rejection keeps the draw uniform over [0, max].
    const uint64_t range = static_cast<uint64_t>(max) + 1;
    const uint64_t span = 2147483646ULL; // values 1 .. 2^31 - 2
    // The largest multiple of range that fits in span. For max 9 the range is 10 and the limit
    // 2147483640, so the six values from there up are drawn again. From state 1 the first v is
    // 16806, which gives 6.
    const uint64_t limit = span - span % range;
    for (;;) {
        uint64_t v = minstdNext(state) - 1;
        if (v < limit)
            return static_cast<long>(v % range);
    }
}

// Returns 0 for success, -1 when a reboot is wanted, 2 when the system may be damaged, and 1 for
// ordinary failures. The codes -2 and -3 are settled inside the pass loop and do not reach the
// caller.
int runUpdate(const UpdaterConfig& config, const NameSet& requested)
{
    Driver d(config, requested);
    return d.run();
}

} // namespace updater

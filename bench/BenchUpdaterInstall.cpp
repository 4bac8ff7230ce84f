// The updater's resolution work on a generated repository of 10,000 packages with 5,000 of them
// installed (rpm -i --justdb --nodeps into a scratch database): primary.xml.gz parsing beside
// `zcat | xmllint --stream --noout`, init + resolve beside libsolv's testsolv resolving the same
// upgrade, and RpmDB::installedPackages beside `rpm -qa`. Each x_* counter is the other side's
// time divided by ours (above 1: we are faster).
#include "updater/Logger.h"
#include "updater/UpdaterConfig.h"
#include "updater/install/Metadata.h"
#include "updater/install/Resolver.h"
#include "updater/install/RpmDB.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <rpm/rpmlib.h>
#include <string>
#include <zlib.h>

namespace {

// Generates one set of package data and times the updater's parser, resolver and database reader
// on it, each next to an outside tool. The data is built on the first call of data(), ahead of the
// timed loops, and is removed when the process ends. A tool's benchmark leaves its mean time in a
// global, and the updater's benchmark registered after it divides that by its own mean to give the
// x_* counter. Run order therefore matters: when the tool's run is skipped or filtered out, the
// global stays 0 and the counter is left out.
constexpr int kAvailable = 10000;
constexpr int kInstalled = 5000;

// Padding to five digits gives names of one length for the indexes used here: 42 becomes
// bench00042, ten characters and a terminating null in a buffer of 16.
std::string name(int i)
{
    char b[16];
    snprintf(b, sizeof b, "bench%05d", i);
    return b;
}

// Every package requires one installed package, so the closure has real work and no chains.
int required(int i)
{
    // The modulus keeps the result among the installed packages: 0 requires 1, and both 4999 and
    // 9999 require 4994 (34994 and 69994 mod 5000). 7 shares no factor with 5000, so each
    // installed package is required by exactly two of the 10,000. None requires itself, as 6i + 1
    // is odd and so never a multiple of 5000.
    return (i * 7 + 1) % kInstalled;
}

// One loop describes the same packages as repository XML, testsolv input and a spec file. A change
// to names, versions or requirements has to reach all three, or the two sides of a comparison no
// longer do the same work.
struct Data {
    std::string dir;
    std::string primary;
    std::string testcase;
    bool ok = false;

    Data()
    {
        std::string tmpl = qovbench::tempPath("bench-updater-install-XXXXXX");
        dir = mkdtemp(tmpl.data());
        primary = dir + "/primary.xml.gz";
        gzFile gz = gzopen(primary.c_str(), "wb6");
        gzprintf(gz, "<?xml version=\"1.0\"?>\n<metadata xmlns=\"%s\" xmlns:rpm=\"%s\" packages=\"%d\">\n",
                 updater::kCommonNamespace, updater::kRpmNamespace, kAvailable);
        std::string tc = "repo system 0 testtags <inline>\n";
        std::string avail = "repo available 0 testtags <inline>\n";
        std::string spec = "Name: benchbase\nVersion: 1\nRelease: 1\nSummary: b\nLicense: none\nBuildArch: noarch\n"
                           "%description\nb\n%files\n";
        for (int i = 0; i < kAvailable; ++i) {
            std::string n = name(i), r = name(required(i));
            // %064d pads the index to the 64 hex digits of a SHA-256, which gives each package its
            // own checksum with nothing hashed. Version 1.1 is newer than the installed 1.0 and
            // both satisfy ">= 1.0", so the upgrade breaks no requirement.
            gzprintf(gz,
                     "<package type=\"rpm\"><name>%s</name><arch>noarch</arch><version epoch=\"0\" ver=\"1.1\" "
                     "rel=\"1\"/><checksum type=\"sha256\" pkgid=\"YES\">%064d</checksum><location "
                     "href=\"Packages/%s-1.1-1.noarch.rpm\"/><size package=\"1000\" installed=\"4096\"/><format>"
                     "<rpm:provides><rpm:entry name=\"%s\" flags=\"EQ\" epoch=\"0\" ver=\"1.1\" rel=\"1\"/>"
                     "</rpm:provides><rpm:requires><rpm:entry name=\"%s\" flags=\"GE\" epoch=\"0\" ver=\"1.0\"/>"
                     "<rpm:entry name=\"/bin/sh\"/></rpm:requires></format></package>\n",
                     n.c_str(), i, n.c_str(), n.c_str(), r.c_str());
            avail += "#>=Pkg: " + n + " 1.1 1 noarch\n#>=Prv: " + n + " = 1.1-1\n#>=Req: " + r + " >= 1.0\n";
            // Only the first 5,000 names also get an installed 1.0 version; the rest exist in the
            // repository alone and are no upgrade of anything.
            if (i < kInstalled) {
                tc += "#>=Pkg: " + n + " 1.0 1 noarch\n#>=Prv: " + n + " = 1.0-1\n#>=Req: " + r + " >= 1.0\n";
                spec += "%package -n " + n + "\nVersion: 1.0\nRelease: 1\nSummary: b\nRequires: " + r +
                        " >= 1.0\n%description -n " + n + "\nb\n%files -n " + n + "\n";
            }
        }
        gzprintf(gz, "</metadata>\n");
        // Closing writes out the end of the compressed stream; zcat and the parser would find a
        // truncated file before it.
        gzclose(gz);
        testcase = dir + "/upgrade.t";
        // Both streams are temporaries, closed at the end of their statements, so the files are
        // complete before rpmbuild reads the spec.
        std::ofstream(testcase) << tc << avail << "system x86_64 rpm system\njob update all\n";
        std::ofstream(dir + "/bench.spec") << spec;
        // Has to come before the commands below, which inherit HOME, and before
        // rpmReadConfigFiles, which reads rpm's settings in this process.
        setenv("HOME", dir.c_str(), 1);
        // The steps are joined with && so that the first failure ends the chain and shows in the
        // exit status. The spec's main package, benchbase, exists only to carry the subpackages;
        // its file is deleted before the install so that it does not add to the 5,000.
        std::string build = "cd '" + dir + "' && rpmbuild -bb --quiet --define '_topdir " + dir +
                            "/top' --define '_build_id_links none' bench.spec >/dev/null 2>&1 && rpm --initdb && "
                            "rm -f top/RPMS/noarch/benchbase-* && rpm -i --justdb --nodeps top/RPMS/noarch/*.rpm "
                            ">/dev/null 2>&1";
        ok = std::system(build.c_str()) == 0 && rpmReadConfigFiles(nullptr, nullptr) == 0;
    }
    ~Data() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

Data& data()
{
    static Data d;
    return d;
}

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Mean nanoseconds per iteration of each outside tool; 0 means it has not run.
double g_xmllintNs = 0, g_testsolvNs = 0, g_rpmqaNs = 0;

// Wall time throughout: the tools work in child processes.
template <typename F>
double timeLoop(benchmark::State& state, F&& f)
{
    // The clock is read outside the loop and the total divided by the iteration count, so the
    // result is a mean over all passes.
    double start = nowNs();
    for (auto _ : state)
        f();
    return (nowNs() - start) / static_cast<double>(state.iterations());
}

void BM_XmllintStreamPrimary(benchmark::State& state)
{
    if (!data().ok)
        return state.SkipWithError("test data not made");
    std::string cmd = "zcat '" + data().primary + "' | xmllint --stream --noout - ";
    g_xmllintNs = timeLoop(state, [&] { benchmark::DoNotOptimize(std::system(cmd.c_str())); });
}

void BM_ParsePrimary(benchmark::State& state)
{
    if (!data().ok)
        return state.SkipWithError("test data not made");
    updater::Logger::instance().setLevel(updater::WARNING);
    size_t n = 0;
    double ns = timeLoop(state, [&] {
        // A new map in each pass makes every parse fill an empty one; freeing it is part of the
        // measured time.
        updater::PackageMap m;
        updater::parsePackageFile(data().primary, updater::METADATA_PRIMARY, m, "/cache/packages/");
        n = m.size();
    });
    state.counters["packages"] = static_cast<double>(n);
    if (g_xmllintNs > 0)
        state.counters["x_xmllint"] = g_xmllintNs / ns;
}

void BM_TestsolvUpgrade(benchmark::State& state)
{
    if (!data().ok || std::system("command -v testsolv >/dev/null 2>&1") != 0)
        return state.SkipWithError("testsolv or test data missing");
    // Each pass starts a process that reads upgrade.t again, so the tool's time covers that as
    // well as the solving.
    std::string cmd = "testsolv '" + data().testcase + "' >/dev/null 2>&1";
    g_testsolvNs = timeLoop(state, [&] { benchmark::DoNotOptimize(std::system(cmd.c_str())); });
}

void BM_ResolveUpgrade(benchmark::State& state)
{
    if (!data().ok)
        return state.SkipWithError("test data not made");
    // No release package is configured here; its warning on every init is not the bench's.
    updater::Logger::instance().setLevel(updater::ERROR);
    updater::UpdaterConfig config;
    updater::initConfig(config);
    updater::PackageMap available;
    updater::parsePackageFile(data().primary, updater::METADATA_PRIMARY, available, "/cache/packages/");
    size_t chosen = 0;
    double ns = timeLoop(state, [&] {
        // The repository is parsed once above, outside the timing, while each pass builds its own
        // Resolver and so carries nothing over from the pass before.
        updater::Resolver r(config, 0, available);
        r.init({}, {}, {}, {}, {});
        r.resolve();
        chosen = r.newPackages().size();
    });
    state.counters["updates"] = static_cast<double>(chosen);
    if (g_testsolvNs > 0)
        state.counters["x_testsolv"] = g_testsolvNs / ns;
}

void BM_RpmQa(benchmark::State& state)
{
    if (!data().ok)
        return state.SkipWithError("test data not made");
    g_rpmqaNs = timeLoop(state, [&] { benchmark::DoNotOptimize(std::system("rpm -qa >/dev/null 2>&1")); });
}

void BM_InstalledPackages(benchmark::State& state)
{
    if (!data().ok)
        return state.SkipWithError("test data not made");
    updater::Logger::instance().setLevel(updater::WARNING);
    size_t n = 0;
    double ns = timeLoop(state, [&] {
        // The database is opened anew in each pass, as each rpm -qa process has to do. A null
        // result is reported as 0 installed packages.
        updater::RpmDB db;
        db.open(true);
        auto m = db.installedPackages();
        n = m ? m->size() : 0;
    });
    state.counters["installed"] = static_cast<double>(n);
    if (g_rpmqaNs > 0)
        state.counters["x_rpm_qa"] = g_rpmqaNs / ns;
}

} // namespace

// Each tool is registered just before its counterpart, because benchmarks run in this order and
// the counterpart reads the global the tool has set.
BENCHMARK(BM_XmllintStreamPrimary)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParsePrimary)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TestsolvUpgrade)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResolveUpgrade)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RpmQa)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InstalledPackages)->Unit(benchmark::kMillisecond)->Iterations(5);

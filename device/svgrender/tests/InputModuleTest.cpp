// libinput and libudev are the module "input-libinput": a source that is made maps nothing, the
// first one that opens maps the module once from the module folder; without the module a
// source fails to open with one error and the player reads no input. Each case runs in a fresh
// copy of this program, where nothing has opened the module yet.
#include "device/svgrender/LibinputEventSource.h"
#include "device/svgrender/internal/LibinputApi.h"
#include "utils/QOVModule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// How many mappings of this process name a file whose path contains `part`, counted by file.
int mappedFiles(const std::string& part)
{
    std::ifstream maps("/proc/self/maps");
    std::string line, last;
    int files = 0;
    while (std::getline(maps, line)) {
        size_t slash = line.find('/');
        if (slash == std::string::npos || line.find(part, slash) == std::string::npos || line.substr(slash) == last)
            continue;
        last = line.substr(slash);
        ++files;
    }
    return files;
}

// Runs `body` in a fresh copy of this program (the threadsafe death-test style re-executes it);
// the body's text is its failures.
template <class Body> void inFreshProcess(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failures = body();
            if (!failures.empty())
                std::fprintf(stderr, "%s\n", failures.c_str());
            std::fflush(stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(InputModuleTest, theFirstSourceThatOpensMapsTheModuleOnce)
{
    inFreshProcess([] {
        std::string failures;
        const std::string file = QOVModule::fileName("input-libinput");
        {
            LibinputEventSource made;
            if (mappedFiles("/libinput.so") != 0 || QOVModule::isLoaded("input-libinput"))
                failures += "libinput mapped by a source that never opened; ";
        }
        for (int i = 0; i < 2; ++i) {
            LibinputEventSource source;
            source.open(true); // without a seat to read it may fail; the libraries are in either way
            source.close();
        }
        if (!libinputApi())
            failures += "no table; ";
        if (mappedFiles(QOVModule::directory() + file) != 1)
            failures += "module not mapped once from " + QOVModule::directory() + "; ";
        if (mappedFiles("/libinput.so") != 1)
            failures += "libinput not mapped once; ";
        return failures;
    });
}

TEST(InputModuleTest, withoutTheModuleASourceFailsToOpenAndMapsNothing)
{
    inFreshProcess([] {
        std::string failures;
        const std::string empty = ::testing::TempDir() + "no-modules-" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(empty);
        QOVModule::setDirectory(empty);
        LibinputEventSource source;
        if (source.open(true))
            failures += "opened without the module; ";
        if (libinputApi())
            failures += "a table without the module; ";
        if (mappedFiles("/libinput.so") != 0)
            failures += "libinput mapped; ";
        std::filesystem::remove_all(empty);
        return failures;
    });
}

} // namespace

// libinput and libudev are the module "input-libinput": a source that is made maps nothing, the
// first one that opens maps the module once from the module folder; without the module a
// source fails to open with one error and the player reads no input. Each case runs in a fresh
// copy of this program, where nothing has opened the module yet.
#include "device/svgrender/LibinputEventSource.h"
#include "device/svgrender/internal/LibinputApi.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using qovtest::mappedCount;
using qovtest::inFreshProcess;

TEST(InputModuleTest, theFirstSourceThatOpensMapsTheModuleOnce)
{
    inFreshProcess([] {
        std::string failures;
        const std::string file = QOVModule::fileName("input-libinput");
        {
            LibinputEventSource made;
            if (mappedCount("/libinput.so") != 0 || QOVModule::isLoaded("input-libinput"))
                failures += "libinput mapped by a source that never opened; ";
        }
        for (int i = 0; i < 2; ++i) {
            LibinputEventSource source;
            source.open(true); // without a seat to read it may fail; the libraries are in either way
            source.close();
        }
        if (!libinputApi())
            failures += "no table; ";
        if (mappedCount(QOVModule::directory() + file) != 1)
            failures += "module not mapped once from " + QOVModule::directory() + "; ";
        if (mappedCount("/libinput.so") != 1)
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
        if (mappedCount("/libinput.so") != 0)
            failures += "libinput mapped; ";
        std::filesystem::remove_all(empty);
        return failures;
    });
}

} // namespace

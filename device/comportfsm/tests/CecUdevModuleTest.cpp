// The CEC adapters are found through libudev in the module "udev": the system udev source opens
// it with its first search, once; without the module it finds no adapter and no monitor runs.
#include "device/comportfsm/internal/CecIo.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using comport::internal::UdevDevice;
using comport::internal::UdevSource;
using qovtest::inFreshProcess;
using qovtest::mappedCount;

TEST(CecUdevModuleTest, theFirstSearchOpensTheUdevModuleOnce)
{
    // Whether a module is loaded holds for the whole process, so a search made by an earlier test
    // would spoil the first check.
    inFreshProcess([] {
        std::string failures;
        std::unique_ptr<UdevSource> udev = UdevSource::system();
        if (QOVModule::isLoaded("udev"))
            failures += "opened before a search; ";
        std::vector<UdevDevice> devices;
        // Only success is checked and not the list, since the machine running the test may have no
        // adapter.
        if (!udev->enumerate(devices))
            failures += "enumeration failed; ";
        UdevDevice none;
        if (udev->fromSyspath("/sys/no/such/device", none))
            failures += "a device from no path; ";
        // Two lookups have been made by now; the module must still be mapped a single time.
        if (mappedCount(QOVModule::fileName("udev")) != 1)
            failures += "module not mapped once; ";
        return failures;
    });
}

TEST(CecUdevModuleTest, withoutTheModuleNoAdapterIsFound)
{
    inFreshProcess([] {
        char pattern[] = "/tmp/cec-udev-XXXXXX";
        if (!mkdtemp(pattern))
            return std::string("no folder");
        // The new folder is empty, so the module cannot be found there. It is set before the
        // source exists, hence before its first search.
        QOVModule::setDirectory(std::string(pattern) + "/");
        std::string failures;
        std::unique_ptr<UdevSource> udev = UdevSource::system();
        std::vector<UdevDevice> devices;
        if (udev->enumerate(devices) || !devices.empty())
            failures += "an enumeration without libudev; ";
        UdevDevice device;
        // The loopback interface normally exists on Linux, so a failure here comes from the absent
        // module and not from a bad path.
        if (udev->fromSyspath("/sys/class/net/lo", device))
            failures += "a device without libudev; ";
        if (udev->startMonitor() != -1)
            failures += "a monitor without libudev; ";
        // Stopping a monitor that never started must do no harm.
        udev->stopMonitor();
        if (mappedCount("libqov-udev") != 0)
            failures += "module mapped; ";
        std::filesystem::remove_all(pattern);
        return failures;
    });
}

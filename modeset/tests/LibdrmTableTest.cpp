// libdrm joins the process only with the first card the library opens; without it a card fails to
// open with "no device", as on a machine without DRM. The card here is a plain file: libdrm's own
// calls fail on it too.
#include "modeset/DrmApi.h"
#include "modeset/DrmDevice.h"
#include "modeset/internal/Libdrm.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using qovtest::inFreshProcess;
using qovtest::mappedCount;

namespace {

namespace fs = std::filesystem;

// A folder with a plain file "card0".
std::string cardFolder()
{
    char pattern[] = "/tmp/libdrm-table-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir)
        return "";
    std::ofstream(std::string(dir) + "/card0") << "not a card\n";
    return dir;
}

// The step and the error of opening card 0, or "opened".
std::string openCard()
{
    modeset::DrmDevice device(0, nullptr);
    try {
        device.open(std::chrono::seconds(0), false);
    } catch (const std::system_error& e) {
        return std::string(e.what()) + " (" + std::to_string(e.code().value()) + ")";
    }
    return "opened";
}

} // namespace

// (The test program links no libdrm of its own: only the table brings it.)
TEST(LibdrmTableTest, theFirstCardMapsLibdrmOnce)
{
    inFreshProcess([] {
        std::string failures;
        const std::string dir = cardFolder();
        modeset::DrmDevice::setCardDirectory(dir);
        if (mappedCount("/libdrm.so") != 0)
            failures += "libdrm mapped before a card; ";
        const std::string first = openCard();
        if (first.find("get DRM driver version on DRM card 0") == std::string::npos)
            failures += "first open: " + first + "; ";
        openCard();
        if (mappedCount("/libdrm.so") != 1)
            failures += "libdrm not mapped once; ";
        fs::remove_all(dir);
        return failures;
    });
}

TEST(LibdrmTableTest, aLibraryThatCannotBeOpenedGivesNoTable)
{
    EXPECT_EQ(modeset::openLibdrm("libqov-no-such-drm.so.9"), nullptr);
    // A library without libdrm's functions.
    EXPECT_EQ(modeset::openLibdrm("libz.so.1"), nullptr);
    const modeset::Libdrm* opened = modeset::openLibdrm(modeset::kLibdrmSoname);
    EXPECT_NE(opened, nullptr);
    delete opened; // the product keeps its one table for the process's life; this one is the test's
}

// What a card sees without libdrm: every call fails, the version request with "no device".
TEST(LibdrmTableTest, withoutLibdrmEveryCallFails)
{
    const modeset::Libdrm& m = modeset::missingLibdrm();
    errno = 0;
    EXPECT_EQ(m.drmGetVersion(3), nullptr);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(m.drmModeGetResources(3), nullptr);
    EXPECT_EQ(m.drmModeAtomicAlloc(), nullptr);
    EXPECT_EQ(m.drmMalloc(16), nullptr);
    EXPECT_EQ(m.drmSetMaster(3), -ENODEV);
    EXPECT_EQ(m.drmModeAtomicCommit(3, nullptr, 0, nullptr), -ENODEV);
    uint32_t id = 7;
    EXPECT_EQ(m.drmModeAddFB(3, 1, 1, 24, 32, 4, 1, &id), -ENODEV);
    EXPECT_EQ(id, 7u);
    m.drmModeFreeResources(nullptr); // a free of nothing does nothing
    m.drmModeFreeModeInfo(nullptr);
}

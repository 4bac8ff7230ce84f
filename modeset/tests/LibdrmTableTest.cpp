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

// Each result as the library's callers test it (0 or a count for success, a negative errno or -1
// for failure, null for no object), so that without libdrm nothing reads as done.
TEST(LibdrmTableTest, eachMissingCallReadsAsFailureToItsCaller)
{
    const modeset::Libdrm& m = modeset::missingLibdrm();
    uint32_t id = 0;
    const uint32_t zeros[4] = {};
    const uint64_t modifiers[4] = {};
    drmModeClip clip{};
    qovtest::expectEachReadsAsFailure({
        {"drmGetVersion", [&] { return m.drmGetVersion(3) == nullptr; }},
        {"drmSetClientCap", [&] { return m.drmSetClientCap(3, DRM_CLIENT_CAP_ATOMIC, 1) != 0; }},
        {"drmSetMaster", [&] { return m.drmSetMaster(3) != 0; }},
        {"drmDropMaster", [&] { return m.drmDropMaster(3) != 0; }},
        {"drmModeGetResources", [&] { return m.drmModeGetResources(3) == nullptr; }},
        {"drmModeGetPlaneResources", [&] { return m.drmModeGetPlaneResources(3) == nullptr; }},
        {"drmModeGetConnector", [&] { return m.drmModeGetConnector(3, 1) == nullptr; }},
        {"drmModeGetConnectorCurrent", [&] { return m.drmModeGetConnectorCurrent(3, 1) == nullptr; }},
        {"drmModeGetCrtc", [&] { return m.drmModeGetCrtc(3, 1) == nullptr; }},
        {"drmModeGetPlane", [&] { return m.drmModeGetPlane(3, 1) == nullptr; }},
        {"drmModeObjectGetProperties", [&] { return m.drmModeObjectGetProperties(3, 1, 0) == nullptr; }},
        {"drmModeGetProperty", [&] { return m.drmModeGetProperty(3, 1) == nullptr; }},
        {"drmModeGetPropertyBlob", [&] { return m.drmModeGetPropertyBlob(3, 1) == nullptr; }},
        {"drmModeCreatePropertyBlob", [&] { return m.drmModeCreatePropertyBlob(3, zeros, 4, &id) != 0; }},
        {"drmModeDestroyPropertyBlob", [&] { return m.drmModeDestroyPropertyBlob(3, 1) != 0; }},
        {"drmModeAtomicAlloc", [&] { return m.drmModeAtomicAlloc() == nullptr; }},
        {"drmModeAtomicAddProperty", [&] { return m.drmModeAtomicAddProperty(nullptr, 1, 2, 3) < 0; }},
        {"drmModeAtomicCommit", [&] { return m.drmModeAtomicCommit(3, nullptr, 0, nullptr) != 0; }},
        {"drmModeAddFB", [&] { return m.drmModeAddFB(3, 1, 1, 24, 32, 4, 1, &id) != 0; }},
        {"drmModeRmFB", [&] { return m.drmModeRmFB(3, 1) != 0; }},
        {"drmModeGetFB", [&] { return m.drmModeGetFB(3, 1) == nullptr; }},
        {"drmModeDirtyFB", [&] { return m.drmModeDirtyFB(3, 1, &clip, 1) != 0; }},
        {"drmIoctl", [&] { return m.drmIoctl(3, 0, nullptr) != 0; }},
        {"drmModeAddFB2WithModifiers",
         [&] { return m.drmModeAddFB2WithModifiers(3, 1, 1, 0, zeros, zeros, zeros, modifiers, &id, 0) != 0; }},
        {"drmMalloc", [&] { return m.drmMalloc(16) == nullptr; }},
    });
}

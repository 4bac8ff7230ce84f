#include "modeset/DrmDevice.h"

#include "modeset/tests/CardFixture.h"
#include "modeset/tests/GlibLogCapture.h"

#include <chrono>
#include <thread>

using modeset::DrmDevice;
using modeset::testing::FakeCard;
using Pipe = modeset::DrmDevice::DisplayPipe;

namespace {

class DrmDeviceTest : public CardFixture {
protected:
    // Two HDMI-A outputs, a DP and a VGA connector; two CRTCs; two primary and four overlay planes.
    void makeStandardCard()
    {
        auto& c = makeCard();
        FakeCard::ConnectorSpec hdmi;
        hdmi1 = c.addConnector(hdmi);
        hdmi.index = 2;
        hdmi.connected = false;
        hdmi2 = c.addConnector(hdmi);
        FakeCard::ConnectorSpec vga;
        vga.type = DRM_MODE_CONNECTOR_VGA;
        vgaId = c.addConnector(vga);
        crtc0 = c.addCrtc();
        crtc1 = c.addCrtc();
        c.addPlane(DRM_PLANE_TYPE_OVERLAY, 3);
        primary0 = c.addPlane(DRM_PLANE_TYPE_PRIMARY, 1);
        c.addPlane(DRM_PLANE_TYPE_OVERLAY, 3);
        c.addPlane(DRM_PLANE_TYPE_CURSOR, 3);
        primary1 = c.addPlane(DRM_PLANE_TYPE_PRIMARY, 2);
        c.addPlane(DRM_PLANE_TYPE_OVERLAY, 1);
    }
    uint32_t hdmi1 = 0, hdmi2 = 0, vgaId = 0, crtc0 = 0, crtc1 = 0, primary0 = 0, primary1 = 0;
};

} // namespace

TEST_F(DrmDeviceTest, openingReadsTheDriverAndKeepsOnlyPrimaryPlanes)
{
    makeStandardCard();
    auto& d = openDevice();
    EXPECT_GE(d.m_iFd, 0);
    ASSERT_EQ(d.m_oConnectors.size(), 3u);
    EXPECT_EQ(d.m_oConnectors[0]->name, "HDMI-A-1");
    EXPECT_EQ(d.m_oConnectors[1]->name, "HDMI-A-2");
    EXPECT_EQ(d.m_oConnectors[2]->name, "VGA-1");
    ASSERT_EQ(d.m_oCrtcs.size(), 2u);
    ASSERT_EQ(d.m_oPlanes.size(), 2u);
    EXPECT_EQ(d.m_oPlanes[0]->id, primary0);
    EXPECT_EQ(d.m_oPlanes[1]->id, primary1);
    EXPECT_TRUE(logged(flog::Info, "DRM card 0 is 'fakecard' (stand-in card) version 1.2.3 20261217")) << allLines();
    EXPECT_TRUE(d.m_oPipes.empty());
    EXPECT_FALSE(d.m_bSynchronized);
}

TEST_F(DrmDeviceTest, openWithoutWaitFailsAtOnceOnAMissingCard)
{
    makeStandardCard();
    auto d = std::make_shared<DrmDevice>(1, &log);
    const auto start = std::chrono::steady_clock::now();
    try {
        d->open(std::chrono::seconds(0), false);
        FAIL() << "opened a missing card";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_STREQ(e.what(), "open DRM device on DRM card 1: No such file or directory");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(logged(flog::Warning, "failed to open DRM device on DRM card 1: No such file or directory (2)"))
        << allLines();
    EXPECT_EQ(d->m_iFd, -1);
}

TEST_F(DrmDeviceTest, openWaitsForACardFileThatAppearsLater)
{
    makeCard(0, false);
    card->addConnector({});
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        card->createCardFile();
    });
    auto d = std::make_shared<DrmDevice>(0, &log);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(d->open(std::chrono::seconds(3), false));
    const auto took = std::chrono::steady_clock::now() - start;
    later.join();
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_EQ(d->m_oConnectors.size(), 1u);
}

TEST_F(DrmDeviceTest, openGivesUpAfterTheWaitAndTriesOnce)
{
    makeCard(0, false);
    auto d = std::make_shared<DrmDevice>(0, &log);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(d->open(std::chrono::seconds(1), false), std::system_error);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_TRUE(logged(flog::Warning, "failed to open DRM device on DRM card 0: No such file or directory (2)"));
}

TEST_F(DrmDeviceTest, secondOpenIsMisuseAndLeavesTheDeviceOpen)
{
    makeStandardCard();
    auto& d = openDevice();
    const int fd = d.m_iFd;
    const size_t lines = log.lines.size();
    try {
        d.open(std::chrono::seconds(0), false);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "DrmDevice already opened");
    }
    EXPECT_EQ(d.m_iFd, fd);
    EXPECT_EQ(log.lines.size(), lines);
}

TEST_F(DrmDeviceTest, failedInitialisationClosesTheCardAndNamesTheStep)
{
    const struct {
        const char* call;
        unsigned skip;
        const char* message;
    } cases[] = {
        {"getVersion", 0, "failed to get DRM driver version on DRM card 0: Input/output error (5)"},
        {"setClientCap", 0, "failed to enable DRM atomic API on DRM card 0: Input/output error (5)"},
        {"getResources", 0, "failed to get resources on DRM card 0: Input/output error (5)"},
        {"getPlaneResources", 0, "failed to get resources on DRM card 0: Input/output error (5)"},
        {"getCrtc", 1, "failed to get resources of CRTC "},
        {"getPlane", 0, "failed to get resources of plane "},
        {"getConnectorCurrent", 2, "failed to get resources of connector "},
    };
    GlibLogCapture glib;
    for (const auto& c : cases) {
        makeStandardCard();
        log.lines.clear();
        card->failCall(c.call, EIO, c.skip);
        auto d = std::make_shared<DrmDevice>(0, &log);
        EXPECT_THROW(d->open(std::chrono::seconds(0), false), std::system_error) << c.call;
        EXPECT_EQ(d->m_iFd, -1);
        EXPECT_TRUE(loggedPart(c.message)) << c.call << "\n" << allLines();
        // Objects read before the failure stay; the device opens anew afterwards.
        d->m_oConnectors.clear();
        d->m_oCrtcs.clear();
        d->m_oPlanes.clear();
        EXPECT_NO_THROW(d->open(std::chrono::seconds(0), false)) << c.call;
        card.reset();
    }
}

TEST_F(DrmDeviceTest, masterIsTakenAndDroppedAndARefusalThrows)
{
    makeStandardCard();
    auto& d = openDevice();
    d.setMaster();
    EXPECT_TRUE(card->master);
    d.dropMaster();
    EXPECT_FALSE(card->master);
    card->failCall("setMaster", EACCES);
    EXPECT_THROW(d.setMaster(), std::system_error);
    EXPECT_TRUE(logged(flog::Warning, "failed to become master on DRM card 0: Permission denied (13)"));
    card->failCall("dropMaster", EINVAL);
    EXPECT_THROW(d.dropMaster(), std::system_error);
    EXPECT_TRUE(loggedPart("failed to drop master on DRM card 0"));
}

TEST_F(DrmDeviceTest, runtimeErrorLogsTheCardButKeepsThePlainText)
{
    makeStandardCard();
    auto& d = openDevice();
    std::runtime_error e = d.runtime_error("no outputs");
    EXPECT_STREQ(e.what(), "no outputs");
    EXPECT_TRUE(logged(flog::Warning, "no outputs on DRM card 0"));
}

TEST_F(DrmDeviceTest, prioritiesFollowTypeRequestAndConnection)
{
    makeStandardCard();
    FakeCard::ConnectorSpec virt;
    virt.type = DRM_MODE_CONNECTOR_VIRTUAL;
    card->addConnector(virt);
    FakeCard::ConnectorSpec edp;
    edp.type = DRM_MODE_CONNECTOR_eDP;
    card->addConnector(edp);
    auto& d = openDevice();
    d.initDisplayPipes();
    ASSERT_EQ(d.m_oPipes.size(), 5u);
    EXPECT_EQ(d.m_oPipes[0].name, "card0-HDMI-A-1");
    EXPECT_EQ(d.m_oPipes[3].name, "card0-Virtual-1");

    modeset::RequestModes modes;
    d.assignPriorities(modes, false);
    const Pipe::Priority free[] = {Pipe::NORMAL, Pipe::LOW, Pipe::IGNORE, Pipe::IGNORE, Pipe::NORMAL};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(d.m_oPipes[i].priority, free[i]) << d.m_oPipes[i].name;
    EXPECT_TRUE(logged(flog::Info, "Set priority LOW on card0-HDMI-A-2 (connector " + std::to_string(hdmi2) + ")"));

    // Requested: a disconnected HDMI-A is HIGH, VGA and virtual connectors stay ignored.
    modes.outputs = {"card0-HDMI-A-2", "card0-VGA-1", "card0-Virtual-1", "card0-hdmi-a-1"};
    d.assignPriorities(modes, false);
    const Pipe::Priority asked[] = {Pipe::NORMAL, Pipe::HIGH, Pipe::IGNORE, Pipe::IGNORE, Pipe::NORMAL};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(d.m_oPipes[i].priority, asked[i]) << d.m_oPipes[i].name;

    modes.outputs.clear();
    card->setConnected(hdmi2, true);
    d.assignPriorities(modes, true);
    EXPECT_EQ(d.m_oPipes[1].priority, Pipe::NORMAL);
    EXPECT_GT(card->probes, 0u);
    EXPECT_EQ(d.lastUsedPipe(), d.m_oPipes.begin() + 2);
}

TEST(DisplayPipeTest, priorityNamesCoverEveryValue)
{
    EXPECT_STREQ(Pipe::priorityName(0), "HIGH");
    EXPECT_STREQ(Pipe::priorityName(1), "NORMAL");
    EXPECT_STREQ(Pipe::priorityName(2), "LOW");
    EXPECT_STREQ(Pipe::priorityName(3), "IGNORE");
    EXPECT_STREQ(Pipe::priorityName(7), "IGNORE");
    EXPECT_STREQ(Pipe::priorityName(-1), "IGNORE");
}

TEST_F(DrmDeviceTest, reinitRereadsTheObjectsAndClearsThePipesAndTheSynchronisedFlag)
{
    makeStandardCard();
    auto& d = openDevice();
    d.initDisplayPipes();
    d.m_bSynchronized = true;
    FakeCard::ConnectorSpec dp;
    dp.type = DRM_MODE_CONNECTOR_DisplayPort;
    card->addConnector(dp);
    d.reinit(false);
    EXPECT_FALSE(d.m_bSynchronized);
    EXPECT_TRUE(d.m_oPipes.empty());
    EXPECT_EQ(d.m_oConnectors.size(), 4u);
    EXPECT_EQ(d.m_oCrtcs.size(), 2u);
    EXPECT_EQ(d.m_oPlanes.size(), 2u);
}

TEST_F(DrmDeviceTest, everyBlobIsDestroyedWithItsLastHolder)
{
    makeStandardCard();
    auto& d = openDevice();
    {
        auto mode = d.createBlob(DrmDevice::m_oFallbackMmode);
        EXPECT_NE(mode->id, 0u);
        EXPECT_EQ(mode->device.get(), &d);
        EXPECT_EQ(card->blob(mode->id).size(), 68u);
        EXPECT_EQ(d.readBlob(mode->id), card->blob(mode->id));
        auto shared = mode;
        mode.reset();
        EXPECT_EQ(card->leakedBlobs().size(), 1u);
        auto gamma = d.createGammaLUTBlob(256, modeset::TransferFunction::sRGB, 100, 100);
        auto ctm = d.createCTMBlob(modeset::Gamut::sRGB, modeset::Gamut::Rec2020);
        EXPECT_EQ(card->leakedBlobs().size(), 3u);
        EXPECT_EQ(device.use_count(), 4);
    }
    EXPECT_TRUE(card->leakedBlobs().empty());
    EXPECT_EQ(card->blobsCreated(), 3u);
    EXPECT_EQ(device.use_count(), 1);
}

TEST_F(DrmDeviceTest, blobFailuresThrowOrReadEmpty)
{
    makeStandardCard();
    auto& d = openDevice();
    card->failCall("createPropertyBlob", ENOSPC);
    EXPECT_THROW(d.createBlob(DrmDevice::m_oFallbackMmode), std::system_error);
    EXPECT_TRUE(logged(flog::Warning, "failed to create blob on DRM card 0: No space left on device (28)"));
    EXPECT_TRUE(card->leakedBlobs().empty());
    EXPECT_TRUE(d.readBlob(9999).empty());
    EXPECT_THROW(d.removeBlob(9999), std::system_error);

    // A removal the card refuses is swallowed by the holder.
    auto mode = d.createBlob(DrmDevice::m_oFallbackMmode);
    card->failCall("destroyPropertyBlob", EIO);
    EXPECT_NO_THROW(mode.reset());
    EXPECT_TRUE(loggedPart("failed to destroy blob on DRM card 0"));
}

TEST_F(DrmDeviceTest, aDeviceNotHeldBySharedPointerCannotMakeBlobs)
{
    makeStandardCard();
    DrmDevice d(0, &log);
    d.open(std::chrono::seconds(0), false);
    EXPECT_THROW(d.createBlob(DrmDevice::m_oFallbackMmode), std::bad_weak_ptr);
    EXPECT_TRUE(card->leakedBlobs().empty());
}

TEST_F(DrmDeviceTest, theFactoryMakesAnUnopenedDevice)
{
    auto d = modeset::DisplayDevice::make(3, &log);
    auto* drm = dynamic_cast<DrmDevice*>(d.get());
    ASSERT_NE(drm, nullptr);
    EXPECT_EQ(drm->m_iCard, 3);
    EXPECT_EQ(drm->m_iFd, -1);
    EXPECT_EQ(drm->m_pLogger, &log);
}

TEST_F(DrmDeviceTest, fallbackModeIsVga640x480)
{
    const drmModeModeInfo& m = DrmDevice::m_oFallbackMmode;
    EXPECT_EQ(m.clock, 25200u);
    EXPECT_EQ(std::vector<int>({m.hdisplay, m.hsync_start, m.hsync_end, m.htotal}),
              std::vector<int>({640, 656, 752, 800}));
    EXPECT_EQ(std::vector<int>({m.vdisplay, m.vsync_start, m.vsync_end, m.vtotal}),
              std::vector<int>({480, 490, 492, 525}));
    EXPECT_EQ(m.vrefresh, 60u);
    EXPECT_EQ(m.flags, 10u);
    EXPECT_EQ(m.type, 32u);
    EXPECT_STREQ(m.name, "640x480");
}

TEST_F(DrmDeviceTest, libraryInitRoutesLibdrmDebugMessagesIntoTheLogger)
{
    makeCard();
    modeset::init(&log);
    ASSERT_NE(card->serverInfo, nullptr);
    auto print = [this](const char* format, ...) {
        va_list args;
        va_start(args, format);
        int r = card->serverInfo->debug_print(format, args);
        va_end(args);
        return r;
    };
    EXPECT_EQ(card->serverInfo->load_module, nullptr);
    EXPECT_EQ(card->serverInfo->get_perms, nullptr);
    EXPECT_EQ(print("drm: %s %d", "opened", 7), 0);
    EXPECT_TRUE(logged(flog::Debug, "drm: opened 7"));
    log.debug = false;
    print("quiet %d", 1);
    EXPECT_FALSE(loggedPart("quiet"));
    log.debug = true;
    modeset::fini();
    ASSERT_NE(card->serverInfo, nullptr);
    print("after %d", 2);
    EXPECT_FALSE(loggedPart("after"));
}

/*
 * These tests drive the DRM connector, CRTC and plane wrappers against a fake card and check the
 * ids, values, messages and atomic requests that result. The fixture opens the card's path, and
 * that one descriptor is handed to each init and read call. A typical test adds an object to the
 * card, runs init so that property names resolve to ids, changes values or arms a failure on the
 * card, then reads back through the wrapper. Atomic requests are checked by committing them to the
 * card and looking at the properties it recorded. Messages are compared word for word, so
 * rewording a log line breaks tests here.
 */
#include "modeset/DrmObject.h"

#include "modeset/DrmApi.h"
#include "modeset/tests/CardFixture.h"
#include "modeset/tests/GlibLogCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

using modeset::drmApi;
using modeset::testing::FakeCard;

namespace {

class DrmObjectTest : public CardFixture {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture is set up first, then the card is created, because
        // the open below needs the card's path.
        CardFixture::SetUp();
        makeCard();
        fd = ::open(card->path().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        // A failed open in SetUp still leads to TearDown, with fd negative, so the close is
        // conditional. The descriptor goes before the base fixture is torn down.
        if (fd >= 0)
            close(fd);
        CardFixture::TearDown();
    }
    // The properties an atomic request carries, read back through a test-only commit.
    std::vector<FakeCard::PropSet> sent(drmModeAtomicReqPtr req)
    {
        // Takes over the request: it is freed below, so a caller must not touch req after this.
        // The result is a copy of the newest commit's properties in the order they were added,
        // which lets callers compare sequence as well as content.
        drmApi().atomicCommit(fd, req, DRM_MODE_ATOMIC_TEST_ONLY, nullptr);
        drmApi().atomicFree(req);
        return card->commits.back().props;
    }
    int fd = -1;
};

drmModeModeInfo modeOf(uint16_t w, uint16_t h)
{
    // Zero initialisation leaves clock, sync and name fields empty; the placement tests need
    // nothing but the visible size.
    drmModeModeInfo m = {};
    m.hdisplay = w;
    m.vdisplay = h;
    return m;
}

} // namespace

TEST(DrmPropTest, printableAndKernelNamesDifferWhereTheKernelSpellsThemOtherwise)
{
    EXPECT_STREQ(drmPropName(MIN_BPC), "MIN_BPC");
    EXPECT_STREQ(drmPropKernelName(MIN_BPC), "min bpc");
    EXPECT_STREQ(drmPropKernelName(COLORSPACE), "Colorspace");
    EXPECT_STREQ(drmPropKernelName(EDID_DATA), "EDID");
    EXPECT_STREQ(drmPropKernelName(PLANE_TYPE), "type");
    EXPECT_STREQ(drmPropName(DrmProp(24)), "rotation");
    // 24 is the last property with a name. One past it must give a null pointer from both lookups
    // rather than read beyond their tables.
    EXPECT_EQ(drmPropName(DrmProp(25)), nullptr);
    EXPECT_EQ(drmPropKernelName(DrmProp(25)), nullptr);
}

TEST(DrmConnectorTest, typeNamesFollowTheKernelCodes)
{
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {{0, "Unknown"}, {1, "VGA"}, {3, "DVI-D"}, {10, "DP"}, {11, "HDMI-A"},
                 {14, "eDP"},    {15, "Virtual"}, {17, "DPI"}, {18, "<unknown>"}, {0xFFFFFFFF, "<unknown>"}};
    for (const auto& c : cases)
        EXPECT_STREQ(DrmConnector::get_type_name(c.code), c.name) << c.code;
}

TEST_F(DrmObjectTest, connectorIsNamedByTypeAndIndexAndKeepsTheFirstOfTwoSameNamedProperties)
{
    FakeCard::ConnectorSpec spec;
    spec.type = DRM_MODE_CONNECTOR_DisplayPort;
    spec.index = 2;
    uint32_t id = card->addConnector(spec);
    // The connector already has a Colorspace property, so this adds a second one of the same name
    // under another id. Init must keep the id it met first, which is why COLORSPACE is compared
    // with second below.
    uint32_t second = card->addProperty(id, "Colorspace", 5);
    DrmConnector c(id);
    ASSERT_TRUE(c.init(fd, false));
    EXPECT_EQ(c.name, "DP-2");
    EXPECT_EQ(c.type, uint32_t(DRM_MODE_CONNECTOR_DisplayPort));
    EXPECT_NE(c.prop_ids[COLORSPACE], 0u);
    EXPECT_NE(c.prop_ids[COLORSPACE], second);
    EXPECT_NE(c.prop_ids[MIN_BPC], 0u);
    // A property that belongs to another kind of object stays at id 0, the mark for "not present".
    EXPECT_EQ(c.prop_ids[PLANE_TYPE], 0u);
    // With false, init reads the state the kernel already holds; with true it asks for a fresh
    // probe, which the card counts.
    EXPECT_EQ(card->probes, 0u);
    EXPECT_TRUE(c.init(fd, true));
    EXPECT_EQ(card->probes, 1u);
}

TEST_F(DrmObjectTest, connectionStateIsReadAndAnUnreadableConnectorIsUnknown)
{
    FakeCard::ConnectorSpec spec;
    spec.connected = false;
    DrmConnector c(card->addConnector(spec));
    ASSERT_TRUE(c.init(fd, false));
    EXPECT_EQ(c.connection(fd, false), DRM_MODE_DISCONNECTED);
    card->setConnected(c.id, true);
    EXPECT_EQ(c.connection(fd, true), DRM_MODE_CONNECTED);
    GlibLogCapture glib;
    // A failed read must not be taken for "disconnected": the result is the unknown state, and one
    // message names the connector.
    card->failCall("getConnectorCurrent", EIO);
    EXPECT_EQ(c.connection(fd, false), DRM_MODE_UNKNOWNCONNECTION);
    EXPECT_EQ(glib.joined(), "failed to get DRM connector " + std::to_string(c.id) + "\n");
}

TEST_F(DrmObjectTest, failuresOfThePropertyListLogAndKeepWhatWasFilled)
{
    uint32_t id = card->addConnector({});
    {
        GlibLogCapture glib;
        DrmConnector c(id);
        card->failCall("objectGetProperties", EIO);
        EXPECT_FALSE(c.init(fd, false));
        EXPECT_EQ(glib.joined(), "failed to get properties for DRM object " + std::to_string(id) + " of type " +
                                     std::to_string(DRM_MODE_OBJECT_CONNECTOR) + "\n");
    }
    {
        // The first two properties (EDID, DPMS) resolve, the third cannot be fetched.
        GlibLogCapture glib;
        DrmConnector c(id);
        // The last argument is the number of calls let through before the failure, here two.
        // EDID_DATA therefore has an id while CRTC_ID, not reached, is still 0.
        card->failCall("getProperty", EIO, 2);
        EXPECT_FALSE(c.init(fd, false));
        EXPECT_NE(c.prop_ids[EDID_DATA], 0u);
        EXPECT_EQ(c.prop_ids[CRTC_ID], 0u);
        EXPECT_NE(glib.joined().find("failed to get property with ID"), std::string::npos) << glib.joined();
    }
}

TEST_F(DrmObjectTest, valuesAreReadCurrentAndCheckedToFitThirtyTwoBits)
{
    uint32_t id = card->addConnector({});
    DrmConnector c(id);
    ASSERT_TRUE(c.init(fd, false));
    card->set(id, "min bpc", 10);
    uint32_t v32 = 7;
    EXPECT_TRUE(c.get_prop_value(fd, MIN_BPC, v32));
    EXPECT_EQ(v32, 10u);
    // 1 << 32 is the smallest value that does not fit 32 bits. The narrow read must fail and leave
    // its output at 7, while the 64-bit read of the same property succeeds. No second init is
    // needed, since values are fetched at each call.
    card->set(id, "min bpc", 1ull << 32);
    GlibLogCapture glib;
    v32 = 7;
    EXPECT_FALSE(c.get_prop_value(fd, MIN_BPC, v32));
    EXPECT_EQ(v32, 7u);
    uint64_t v64 = 0;
    EXPECT_TRUE(c.get_prop_value(fd, MIN_BPC, v64));
    EXPECT_EQ(v64, 1ull << 32);
    EXPECT_EQ(glib.joined(),
              "requested property for object " + std::to_string(id) + " has out of bound value for 32-bits\n");
}

TEST_F(DrmObjectTest, objectWithoutPropertiesResolvesAndEveryReadReportsTheAbsence)
{
    uint32_t id = card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1);
    // Removing each listed property leaves an object whose property list is empty. That is a valid
    // state, so init succeeds with all ids 0 and the absence is reported at each read.
    for (const char* n : {"type", "FB_ID", "IN_FENCE_FD", "CRTC_ID", "CRTC_X", "CRTC_Y", "CRTC_W", "CRTC_H", "SRC_X",
                          "SRC_Y", "SRC_W", "SRC_H", "IN_FORMATS", "rotation"})
        card->removeProperty(id, n);
    DrmPlane p(id);
    ASSERT_TRUE(p.init(fd));
    for (uint32_t pid : p.prop_ids)
        EXPECT_EQ(pid, 0u);
    GlibLogCapture glib;
    uint64_t v = 0;
    EXPECT_FALSE(p.get_prop_value(fd, PLANE_TYPE, v));
    EXPECT_FALSE(p.get_prop_value(fd, FB_ID, v));
    const std::string line = "requested property not present on object " + std::to_string(id) + "\n";
    EXPECT_EQ(glib.joined(), line + line);
}

TEST_F(DrmObjectTest, missingObjectsFailToInitialise)
{
    GlibLogCapture glib;
    EXPECT_FALSE(DrmCrtc(77).init(fd));
    EXPECT_FALSE(DrmPlane(78).init(fd));
    EXPECT_FALSE(DrmConnector(79).init(fd, true));
    EXPECT_EQ(glib.joined(), "failed to get DRM CRTC 77\nfailed to get DRM plane 78\nfailed to get DRM connector 79\n");
}

TEST_F(DrmObjectTest, planeKeepsItsPossibleCrtcMask)
{
    // Bit n of the mask stands for the CRTC at index n, so 0b101 means the first and third CRTC.
    DrmPlane p(card->addPlane(DRM_PLANE_TYPE_OVERLAY, 0b101));
    ASSERT_TRUE(p.init(fd));
    EXPECT_EQ(p.possible_crtcs, 0b101u);
    // 9 is no plane type, so the 0 read below, which is the overlay type, must have been written
    // by the call.
    uint64_t type = 9;
    EXPECT_TRUE(p.get_prop_value(fd, PLANE_TYPE, type));
    EXPECT_EQ(type, 0u);
}

TEST_F(DrmObjectTest, currentModeComesFromTheModeBlob)
{
    DrmCrtc c(card->addCrtc());
    ASSERT_TRUE(c.init(fd));
    GlibLogCapture glib;
    // MODE_ID 0: no mode and no message.
    EXPECT_FALSE(c.get_mode(fd));
    EXPECT_EQ(glib.joined(), "");

    drmModeModeInfo m = modeset::DrmDevice::m_oFallbackMmode;
    card->set(c.id, "MODE_ID", card->addBlob(&m, sizeof m));
    DrmModeInfoPtr got = c.get_mode(fd);
    ASSERT_TRUE(got);
    EXPECT_EQ(memcmp(got.get(), &m, sizeof m), 0);

    // The blob is 60 bytes, 8 short of a drmModeModeInfo. Its size has to be checked before the
    // bytes are used as a mode.
    card->set(c.id, "MODE_ID", card->addBlob(&m, 60));
    EXPECT_FALSE(c.get_mode(fd));
    EXPECT_EQ(glib.joined(), "bad mode blob size on mode blob from CRTC " + std::to_string(c.id) +
                                 " (got 60 expected 68)\n");

    // A blob that is gone is no warning; any other failure is.
    card->set(c.id, "MODE_ID", 4242);
    EXPECT_FALSE(c.get_mode(fd));
    card->set(c.id, "MODE_ID", card->addBlob(&m, sizeof m));
    card->failCall("getPropertyBlob", EACCES);
    EXPECT_FALSE(c.get_mode(fd));
    card->set(c.id, "MODE_ID", 1ull << 32);
    EXPECT_FALSE(c.get_mode(fd));
    // Three messages from four failed reads: the short blob, the EACCES failure and the id too
    // wide for 32 bits. The missing blob 4242 adds none.
    EXPECT_EQ(glib.entries.size(), 3u) << glib.joined();
    EXPECT_NE(glib.joined().find("failed to get mode blob from CRTC"), std::string::npos);
    EXPECT_NE(glib.joined().find("out of bound value for 32-bits"), std::string::npos);
}

TEST_F(DrmObjectTest, framebufferIsCroppedOrCentredOnTheMode)
{
    DrmPlane p(card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1));
    ASSERT_TRUE(p.init(fd));
    // The larger side of each pair is trimmed or padded by half the difference. A 1920 wide buffer
    // on a 1280 wide mode starts at source x (1920 - 1280) / 2 = 320; a 641 wide one is placed at
    // (1280 - 641) / 2 = 319. The two axes are worked out separately.
    const struct {
        uint32_t fbW, fbH;
        uint16_t modeW, modeH;
        uint64_t srcX, srcY, srcW, srcH, crtcX, crtcY, crtcW, crtcH;
    } cases[] = {
        {1920, 1080, 1280, 720, 320, 180, 1280, 720, 0, 0, 1280, 720},
        {1280, 720, 1920, 1080, 0, 0, 1280, 720, 320, 180, 1280, 720},
        // Odd differences round down on both sides.
        {1281, 721, 1280, 720, 0, 0, 1280, 720, 0, 0, 1280, 720},
        {641, 479, 1280, 720, 0, 0, 641, 479, 319, 120, 641, 479},
    };
    for (const auto& c : cases) {
        drmModeAtomicReqPtr req = drmApi().atomicAlloc();
        ASSERT_TRUE(p.add_fb_centered(req, 555, c.fbW, c.fbH, modeOf(c.modeW, c.modeH)));
        auto props = sent(req);
        std::vector<std::pair<std::string, uint64_t>> got;
        for (const auto& s : props)
            got.emplace_back(s.name, s.value);
        // Source coordinates are 16.16 fixed point, so 320 is sent as 320 << 16 = 20971520, while
        // CRTC coordinates are whole pixels. The comparison includes the order of the properties.
        const std::vector<std::pair<std::string, uint64_t>> want = {
            {"SRC_X", c.srcX << 16}, {"SRC_Y", c.srcY << 16}, {"SRC_W", c.srcW << 16}, {"SRC_H", c.srcH << 16},
            {"CRTC_X", c.crtcX},     {"CRTC_Y", c.crtcY},     {"CRTC_W", c.crtcW},     {"CRTC_H", c.crtcH},
            {"rotation", 1},         {"FB_ID", 555}};
        EXPECT_EQ(got, want) << c.fbW << "x" << c.fbH << " on " << c.modeW << "x" << c.modeH;
    }
}

TEST_F(DrmObjectTest, centredPlacementStopsAtTheFirstRefusedProperty)
{
    DrmPlane p(card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1));
    ASSERT_TRUE(p.init(fd));
    drmModeAtomicReqPtr req = drmApi().atomicAlloc();
    // Three additions pass and the fourth is refused. The request then holds exactly those three,
    // so the caller still owns a partly filled request that it must free and not commit.
    card->failCall("atomicAddProperty", ENOMEM, 3);
    EXPECT_FALSE(p.add_fb_centered(req, 1, 10, 10, modeOf(10, 10)));
    EXPECT_EQ(sent(req).size(), 3u);
}

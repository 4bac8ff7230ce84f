/*
 * Exercises how a DrmDevice turns requested output modes into atomic commits, run against a fake
 * card instead of hardware. A test first builds the card's connectors, CRTCs and planes, then
 * opens the device with open(), fills the shared modes request and calls setOutputModes() or
 * setOutputModesAtomic(). Results are read from three places: the commits the card recorded, the
 * property state it holds afterwards and the captured log lines. Hooks on the card refuse chosen
 * commits to drive the fallback, retry and rollback paths. Topology has to be complete before
 * open(), because the two images and the pipes come from the opened device.
 */
#include "modeset/DrmDevice.h"
#include "modeset/DrmDumbFB.h"
#include "modeset/StaticHDRParams.h"
#include "modeset/internal/ColorMath.h"
#include "modeset/DrmApi.h"
#include "modeset/tests/CardFixture.h"

#include <sched.h>

#include <chrono>
#include <cstring>

using modeset::DrmDevice;
using modeset::Gamut;
using modeset::OutputModeRequest;
using modeset::RenderingUse;
using modeset::RequestModes;
using modeset::ScanParams;
using modeset::TransferFunction;
using modeset::testing::FakeCard;

namespace {

// Changes one extended data block of the first CTA-861 extension and fixes its checksum.
std::vector<uint8_t> patchCta(std::vector<uint8_t> e, uint8_t extTag, const std::function<void(uint8_t*)>& edit)
{
    // An EDID is made of 128-byte blocks, so byte 128 starts the first extension. The caller must
    // pass an EDID of at least 256 bytes; nothing here checks the size.
    uint8_t* x = &e[128];
    // Byte 2 of the extension is the offset at which its data blocks end; the blocks themselves
    // begin at offset 4.
    const unsigned end = x[2];
    for (unsigned i = 4; i < end;) {
        const unsigned tag = x[i] >> 5, len = x[i] & 31;
        // A block header packs the tag in the top three bits and the payload length in the low
        // five: 0xe3 is tag 7 with 3 bytes following. Tag 7 means that the first payload byte is
        // an extended tag, which is why len must be at least 1 before x[i + 1] is compared.
        if (tag == 7 && len >= 1 && x[i + 1] == extTag)
            edit(&x[i + 2]);
        // The length leaves out the header byte, hence the extra 1. The step is taken after a
        // match too, so a repeated block with the same extended tag would be edited as well.
        i += 1 + len;
    }
    unsigned s = 0;
    for (int i = 0; i < 127; ++i)
        s += x[i];
    // The 128 bytes of a block must sum to 0 modulo 256. If the first 127 add up to 0x1234, the
    // last byte becomes 0xcc, since 0x34 + 0xcc = 0x100. Without this an edited EDID would carry a
    // wrong checksum.
    x[127] = uint8_t(-s);
    return e;
}

// PQ, HLG, BT.2020 and 10/12-bit colour.
std::vector<uint8_t> hdrTv()
{
    return CardFixture::edid("hdr-pq-bt2020-deep-colour-hdmi");
}
std::vector<uint8_t> hlgOnlyTv()
{
    // Extended tag 6 is the HDR static metadata block, whose first byte is a bit set of transfer
    // functions. Clearing bit 2 removes PQ and leaves HLG, bit 3, as it was.
    return patchCta(hdrTv(), 6, [](uint8_t* q) { q[0] &= ~0x04; });
}
std::vector<uint8_t> noHdrTv()
{
    // The mask 0x0c covers bits 2 and 3, so PQ and HLG both go while the block itself and the
    // sink's colorimetry stay.
    return patchCta(hdrTv(), 6, [](uint8_t* q) { q[0] &= ~0x0c; });
}
std::vector<uint8_t> p3OnlyTv()
{
    // Extended tag 5 is the colorimetry block. The top three bits of its first byte are the
    // BT.2020 variants, cleared here; bit 7 of the second byte announces P3. HDR support is
    // untouched, so only the gamut choice changes.
    return patchCta(hdrTv(), 5, [](uint8_t* q) {
        q[0] &= 0x1f;
        q[1] |= 0x80;
    });
}

// The same timing as k1080, written as the kernel's structure for tests that need a mode already
// on a CRTC. The clock is in kHz: 148500000 / (2200 × 1125) = 60 Hz.
drmModeModeInfo mode1080()
{
    drmModeModeInfo m = {};
    m.clock = 148500;
    m.hdisplay = 1920;
    m.hsync_start = 2008;
    m.hsync_end = 2052;
    m.htotal = 2200;
    m.vdisplay = 1080;
    m.vsync_start = 1084;
    m.vsync_end = 1089;
    m.vtotal = 1125;
    m.vrefresh = 60;
    m.flags = DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_PVSYNC;
    strcpy(m.name, "1920x1080");
    return m;
}

const char* k1080 = "1080p60 = 1920 1080 60 148 88 36 4 44 5 ++ p 16:9";
const char* k720 = "720p60 = 1280 720 60 220 110 20 5 40 5 ++ p 16:9";

// An empty output name makes the request the default for outputs that no other request names.
OutputModeRequest modeline(const std::string& output, const std::string& line)
{
    OutputModeRequest q;
    q.output = output;
    q.modeline = line;
    return q;
}

// Helpers for building the card and reading its commits. The tests share the modes member, so one
// that loops over several cards must reset the request and the id lists itself.
class AtomicConfigTest : public CardFixture {
protected:
    uint32_t connector(uint32_t type, uint32_t index, bool connected, std::vector<uint8_t> e = {})
    {
        FakeCard::ConnectorSpec s;
        s.type = type;
        s.index = index;
        s.connected = connected;
        s.edid = std::move(e);
        return card->addConnector(s);
    }
    // An empty EDID is replaced by the HDR television's, also on a disconnected connector. A
    // connector without any EDID has to be made through connector() instead.
    uint32_t hdmi(uint32_t index, bool connected = true, std::vector<uint8_t> e = {})
    {
        return connector(DRM_MODE_CONNECTOR_HDMIA, index, connected, e.empty() ? hdrTv() : std::move(e));
    }
    // n CRTCs, each with its own primary plane.
    void crtcs(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            crtcIds.push_back(card->addCrtc());
        // The mask of a plane counts CRTCs by their position on the card, not by id. Bit i
        // therefore matches the i-th CRTC only if this helper is called once, on a card that has
        // no CRTCs yet.
        for (unsigned i = 0; i < n; ++i)
            planeIds.push_back(card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1u << i));
    }
    // Opens the device and gives the request its two pictures. The sizes differ on purpose:
    // 1920x1080 for active outputs, 640x480 for the inactive ones, whose default mode has the same
    // size.
    DrmDevice& open()
    {
        auto& d = openDevice();
        active = d.makeEmptyImage(1920, 1080);
        inactive = d.makeEmptyImage(640, 480);
        // The request holds bare pointers while active and inactive own the images, so both must
        // stay alive for as long as modes is used.
        modes.activeImage = static_cast<modeset::DrmDumbFB*>(active.get());
        modes.inactiveImage = static_cast<modeset::DrmDumbFB*>(inactive.get());
        return d;
    }
    // The last commit that was not a test, whether or not it succeeded. The reference points into
    // the card's commit list, so another commit may invalidate it; tests take it after their last
    // call or fetch it anew.
    const FakeCard::Commit& final() const
    {
        for (auto it = card->commits.rbegin(); it != card->commits.rend(); ++it) {
            if (!it->testOnly())
                return *it;
        }
        throw std::logic_error("no final commit");
    }
    // Refused commits count too, because the card records them as well.
    unsigned realCommits() const
    {
        unsigned n = 0;
        for (const auto& c : card->commits)
            n += !c.testOnly();
        return n;
    }
    // Follows MODE_ID to its blob in the card's present state, not in a recorded commit. With no
    // mode blob the result stays zeroed, so a width check fails cleanly instead of reading
    // rubbish.
    drmModeModeInfo modeOn(uint32_t crtc) const
    {
        drmModeModeInfo m = {};
        auto b = card->blob(uint32_t(card->get(crtc, "MODE_ID")));
        if (b.size() == sizeof m)
            memcpy(&m, b.data(), sizeof m);
        return m;
    }
    // Looks the pipe up by name because configuring reorders m_oPipes. An unknown name throws,
    // which ends the test with a clear error.
    const DrmDevice::DisplayPipe& pipe(const std::string& name) const
    {
        for (const auto& p : device->m_oPipes) {
            if (p.name == name)
                return p;
        }
        throw std::out_of_range(name);
    }

    std::vector<uint32_t> crtcIds, planeIds;
    RequestModes modes;
    std::unique_ptr<modeset::FrameBuffer> active, inactive;
};

} // namespace

TEST_F(AtomicConfigTest, aCardOfIgnoredConnectorsCommitsNothing)
{
    makeCard();
    connector(DRM_MODE_CONNECTOR_VGA, 1, true);
    connector(DRM_MODE_CONNECTOR_VIRTUAL, 1, true);
    crtcs(1);
    auto& d = open();
    // Set beforehand so that the last check proves the call clears the flag even when it commits
    // nothing.
    d.m_bSynchronized = true;
    EXPECT_NO_THROW(d.setOutputModes(modes, false));
    EXPECT_TRUE(logged(flog::Info, "ignoring connector card0-VGA-1 on DRM card 0"));
    EXPECT_TRUE(logged(flog::Info, "ignoring connector card0-Virtual-1 on DRM card 0"));
    EXPECT_TRUE(logged(flog::Error, "could not configure any connectors for DRM card 0"));
    EXPECT_TRUE(card->commits.empty());
    EXPECT_FALSE(d.m_bSynchronized);
}

TEST_F(AtomicConfigTest, withoutRequestedOutputsTheFirstConnectedOneIsActiveAndTheOthersShowTheInactiveImage)
{
    makeCard();
    connector(DRM_MODE_CONNECTOR_VGA, 1, true);
    const uint32_t off = hdmi(1, false);
    const uint32_t on = hdmi(2, true);
    const uint32_t dp = connector(DRM_MODE_CONNECTOR_DisplayPort, 1, true, hdrTv());
    // Three CRTCs serve the three usable connectors; with fewer, the disconnected one could not be
    // shown to receive the inactive image.
    crtcs(3);
    auto& d = open();
    modes.modes.push_back(modeline("", k720));
    d.setOutputModes(modes, false);

    // The pipe order is the order of priority: the active output, other connected ones,
    // disconnected ones, then ignored types, although the VGA connector was added first.
    ASSERT_EQ(d.m_oPipes.size(), 4u);
    EXPECT_EQ(d.m_oPipes[0].name, "card0-HDMI-A-2");
    EXPECT_EQ(d.m_oPipes[1].name, "card0-DP-1");
    EXPECT_EQ(d.m_oPipes[2].name, "card0-HDMI-A-1");
    EXPECT_EQ(d.m_oPipes[3].name, "card0-VGA-1");
    EXPECT_EQ(d.m_oPipes[0].use, RenderingUse::ACTIVE);
    EXPECT_EQ(d.m_oPipes[1].use, RenderingUse::INACTIVE);
    EXPECT_EQ(d.m_oPipes[2].use, RenderingUse::INACTIVE);
    EXPECT_EQ(d.m_oPipes[3].use, RenderingUse::NONE);

    const auto& c = final();
    // Compared whole, not by bit: without user data no page-flip event may be asked for.
    EXPECT_EQ(c.flags, uint32_t(DRM_MODE_ATOMIC_ALLOW_MODESET));
    EXPECT_EQ(c.userData, nullptr);
    EXPECT_EQ(realCommits(), 1u);
    const uint32_t crtcOn = uint32_t(c.value(on, "CRTC_ID"));
    EXPECT_EQ(modeOn(crtcOn).hdisplay, 1280);
    EXPECT_EQ(modeOn(uint32_t(c.value(dp, "CRTC_ID"))).hdisplay, 640);
    EXPECT_EQ(modeOn(uint32_t(c.value(off, "CRTC_ID"))).hdisplay, 640);
    // Every plane shows its image centred; the active one the active image.
    for (uint32_t p : planeIds) {
        // The plane is matched to its picture through the CRTC it feeds, so the check does not
        // depend on which plane went to which output.
        const uint64_t fb = c.value(p, "FB_ID");
        const uint32_t crtc = uint32_t(c.value(p, "CRTC_ID"));
        EXPECT_EQ(fb, crtc == crtcOn ? modes.activeImage->id : modes.inactiveImage->id);
    }
    EXPECT_TRUE(logged(flog::Info, "Using default modeline for inactive connector DP-1"));
    EXPECT_TRUE(logged(flog::Info, "found valid configuration for connector card0-HDMI-A-2"));
    EXPECT_TRUE(logged(flog::Info, "new configuration for DRM card 0 applied"));
    EXPECT_TRUE(loggedPart("EDID DATA for output card0-HDMI-A-2:"));
    EXPECT_FALSE(d.m_bSynchronized);
    // The configuration's blobs are gone from the process once the call returns.
    EXPECT_TRUE(card->leakedBlobs().empty());
}

TEST_F(AtomicConfigTest, aRequestedDisconnectedOutputComesFirstAndASkippedOneHandsOverTheActiveRole)
{
    makeCard();
    const uint32_t a = hdmi(1, true);
    const uint32_t b = hdmi(2, false);
    crtcs(2);
    auto& d = open();
    // The requested output is the disconnected one. A request by name outranks connection state,
    // and the connected HDMI-A-1 is left with the inactive role and its 640x480 mode.
    modes.outputs = {"card0-HDMI-A-2"};
    modes.modes = {modeline("card0-HDMI-A-2", k1080), modeline("", k720)};
    d.setOutputModes(modes, false);
    EXPECT_EQ(d.m_oPipes[0].name, "card0-HDMI-A-2");
    EXPECT_EQ(modeOn(uint32_t(final().value(b, "CRTC_ID"))).hdisplay, 1920);
    EXPECT_EQ(modeOn(uint32_t(final().value(a, "CRTC_ID"))).hdisplay, 640);

    // Every test of the requested output fails: the next pipe becomes the active one.
    card->refuse = [b](const FakeCard::Commit& c) {
        // Refuses only tests that bind b to a CRTC. Tests for the other connector state b with
        // CRTC 0 and must pass, or no output could take over.
        return c.testOnly() && c.has(b, "CRTC_ID") && c.value(b, "CRTC_ID") != 0 ? EINVAL : 0;
    };
    // The second run must produce its own messages; lines left from the first would let the checks
    // below pass by accident.
    log.lines.clear();
    d.setOutputModes(modes, false);
    EXPECT_TRUE(logged(flog::Error, "cannot configure high priority connector card0-HDMI-A-2, skipping"));
    EXPECT_EQ(pipe("card0-HDMI-A-1").use, RenderingUse::ACTIVE);
    EXPECT_EQ(pipe("card0-HDMI-A-2").use, RenderingUse::NONE);
    EXPECT_EQ(final().value(b, "CRTC_ID"), 0u);
    // The role brings the mode with it: HDMI-A-1 went from 640 as an inactive output to 1280,
    // taken from the unnamed 720p request.
    EXPECT_EQ(modeOn(uint32_t(final().value(a, "CRTC_ID"))).hdisplay, 1280);
    EXPECT_TRUE(loggedPart("not valid: Invalid argument (22)"));
}

TEST_F(AtomicConfigTest, theDefaultRequestIsTheEmptyNamedOneElseTheFirst)
{
    // Neither named request fits the only connector, HDMI-A-1. In the first case the unnamed one
    // wins although it stands second, giving 1280; in the second there is none, so the first entry
    // is used, giving 1920.
    const struct {
        std::vector<OutputModeRequest> modes;
        uint16_t width;
    } cases[] = {
        {{modeline("card0-DP-9", k1080), modeline("", k720)}, 1280},
        {{modeline("card0-DP-9", k1080), modeline("card0-DP-8", k720)}, 1920},
    };
    for (const auto& c : cases) {
        makeCard();
        const uint32_t a = hdmi(1);
        crtcs(1);
        auto& d = open();
        modes.modes = c.modes;
        d.setOutputModes(modes, false);
        EXPECT_EQ(modeOn(uint32_t(final().value(a, "CRTC_ID"))).hdisplay, c.width);
        // Only one fake card may exist at a time, so it is torn down at the end of each pass, last
        // of all because the device and images were made from it. The id lists are emptied because
        // crtcs() appends to them.
        device.reset();
        active.reset();
        inactive.reset();
        crtcIds.clear();
        planeIds.clear();
        card.reset();
    }
}

TEST_F(AtomicConfigTest, anUnmadeModeKeepsTheCurrentOneOrFallsBackTo640x480)
{
    makeCard();
    const uint32_t shown = hdmi(1);
    const uint32_t dark = hdmi(2);
    crtcs(2);
    // Only the first connector has a mode to fall back on. It sits on the second CRTC, which also
    // shows that the current mode is found through the connector and not by position.
    card->showMode(crtcIds[1], mode1080(), shown);
    auto& d = open();
    modes.outputs = {"card0-HDMI-A-1", "card0-HDMI-A-2"};
    OutputModeRequest bad;
    ScanParams p;
    p.timings = ScanParams::Native;
    bad.params = p;
    modes.modes = {bad};
    // The EDID has no native timing: both requests come out empty.
    d.setOutputModes(modes, false);
    EXPECT_TRUE(logged(flog::Info, "Using current modeline for connector HDMI-A-1")) << allLines();
    EXPECT_TRUE(logged(flog::Error, "Failed to retrieve a current modeline for connector HDMI-A-2, defaulting to 640x480"));
    // The CRTC is read from the connector, since this test does not fix which of the two each
    // output ends up with.
    EXPECT_EQ(modeOn(uint32_t(card->get(shown, "CRTC_ID"))).hdisplay, 1920);
    EXPECT_EQ(modeOn(uint32_t(card->get(dark, "CRTC_ID"))).hdisplay, 640);
}

TEST_F(AtomicConfigTest, synchronisedOutputsAreSwitchedOffWaitedForAndCommittedAtRealTimePriority)
{
    makeCard();
    const uint32_t a = hdmi(1);
    const uint32_t b = hdmi(2);
    crtcs(2);
    auto& d = open();
    modes.syncOutputs = true;
    modes.outputs = {"card0-HDMI-A-1", "card0-HDMI-A-2"};
    modes.modes = {modeline("", k1080)};
    const int policyBefore = sched_getscheduler(0);
    const auto start = std::chrono::steady_clock::now();
    d.setOutputModes(modes, false);
    const auto took = std::chrono::steady_clock::now() - start;
    // The pause between switching off and on is real time, not the card's simulated clock, hence
    // the steady clock.
    EXPECT_GE(took, std::chrono::milliseconds(500));
    ASSERT_EQ(realCommits(), 2u);
    // Finds the first real commit, the switching-off one; final() would give the last. The pointer
    // stays valid because nothing commits after this point.
    const FakeCard::Commit* off = nullptr;
    for (const auto& c : card->commits) {
        if (!c.testOnly()) {
            off = &c;
            break;
        }
    }
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->flags, uint32_t(DRM_MODE_ATOMIC_ALLOW_MODESET));
    ASSERT_EQ(off->props.size(), 2u);
    for (const auto& s : off->props) {
        EXPECT_EQ(s.name, "ACTIVE");
        EXPECT_EQ(s.value, 0u);
    }
    EXPECT_TRUE(logged(flog::Info, "deactivated CRTCs on DRM card 0"));
    EXPECT_TRUE(d.m_bSynchronized);
    EXPECT_NE(final().value(a, "CRTC_ID"), final().value(b, "CRTC_ID"));
    // Real-time scheduling needs a privilege the test process may lack. Either outcome is
    // accepted, provided that the commit ran with the logged priority or the fallback was
    // reported.
    if (loggedPart("using real-time scheduling")) {
        EXPECT_EQ(final().policy, SCHED_FIFO);
        EXPECT_EQ(final().priority, 75);
    } else {
        EXPECT_TRUE(logged(flog::Warning, "could not set real-time priority for multi-output configuration on DRM card "
                                          "0, synchronization may be degraded"));
    }
    // The raised priority must not outlast the call, or the caller's thread would go on running as
    // real-time.
    EXPECT_EQ(sched_getscheduler(0), policyBefore);
    // The test commits ran at the caller's scheduling.
    EXPECT_EQ(card->commits.front().policy, policyBefore);
}

TEST_F(AtomicConfigTest, synchronisationIsRefusedWhenTheTotalsDiffer)
{
    makeCard();
    hdmi(1);
    hdmi(2);
    crtcs(2);
    auto& d = open();
    modes.syncOutputs = true;
    modes.outputs = {"card0-HDMI-A-1", "card0-HDMI-A-2"};
    // The second line differs only in its vertical back porch, 40 instead of 36, so its vertical
    // total is 1080 + 4 + 5 + 40 = 1129 against 1125. Equal size and nominal rate are not enough
    // to keep outputs in step.
    modes.modes = {modeline("card0-HDMI-A-1", k1080),
                   modeline("card0-HDMI-A-2", "1080p60 = 1920 1080 60 148 88 40 4 44 5 ++ p 16:9")};
    d.setOutputModes(modes, false);
    EXPECT_TRUE(logged(flog::Warning, "Synchronized outputs mode is not possible because timings are not compatible."));
    // Two real commits, as in the synchronised case: the mismatch costs the synchronised state,
    // not the configuration itself.
    EXPECT_EQ(realCommits(), 2u);
    EXPECT_FALSE(d.m_bSynchronized);
}

TEST_F(AtomicConfigTest, oneActiveOutputNeedsNoSynchronisationSteps)
{
    makeCard();
    hdmi(1);
    hdmi(2);
    crtcs(2);
    auto& d = open();
    modes.syncOutputs = true;
    // No outputs are requested, so just one becomes active and the other is inactive. There is
    // nothing to align it with, and the flag is still set.
    modes.modes = {modeline("", k1080)};
    const auto start = std::chrono::steady_clock::now();
    d.setOutputModes(modes, false);
    // The limit lies below the 500 ms pause of the synchronised path, so the pause cannot have
    // been taken.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(realCommits(), 1u);
    EXPECT_TRUE(d.m_bSynchronized);
    EXPECT_FALSE(loggedPart("real-time"));
}

TEST_F(AtomicConfigTest, colourManagedHdrOutputGetsItsBlobsAndColourSetUp)
{
    // A row pairs what the sink offers and what is asked with what must reach the connector.
    // Asking for PQ on an HLG-only sink gives eotf 3 instead of 2; asking for P3 on a sink that
    // offers BT.2020 gives colorspace 9, so the wider container is used and the matrix converts.
    const struct {
        std::vector<uint8_t> edid;
        Gamut gamut;
        TransferFunction asked;
        uint8_t eotf; // 0: no metadata
        uint32_t colorspace, minBpc;
        const char* warning;
    } cases[] = {
        {hdrTv(), Gamut::Rec2020, TransferFunction::PQ, 2, 9, 10, nullptr},
        {hlgOnlyTv(), Gamut::Rec2020, TransferFunction::PQ, 3, 9, 10, nullptr},
        {noHdrTv(), Gamut::sRGB, TransferFunction::PQ, 0, 0, 8, "HDR mode not supported, rendering in SDR mode instead."},
        {p3OnlyTv(), Gamut::Rec2020, TransferFunction::HLG, 3, 11, 10,
         "Requested deep color gammut Rec2020 not supported, using DisplayP3 instead."},
        {hdrTv(), Gamut::DisplayP3, TransferFunction::HLG, 3, 9, 10, nullptr},
    };
    for (const auto& c : cases) {
        makeCard();
        const uint32_t out = hdmi(1, true, c.edid);
        crtcs(1);
        auto& d = open();
        OutputModeRequest q = modeline("", k1080);
        q.colorManaged = true;
        q.gamut = c.gamut;
        // The request carries HDR parameters in every row, even for the sink without HDR, so a
        // missing metadata blob there comes from the sink's limits.
        q.hdr = std::make_unique<modeset::StaticHDRParams>();
        q.hdr->transferFunction = c.asked;
        q.hdr->whiteLevel = 203;
        q.hdr->maxCLL = 1000;
        modes.modes.clear();
        modes.modes.push_back(std::move(q));
        modes.outputs = {"card0-HDMI-A-1"};
        d.setOutputModes(modes, false);
        const auto& f = final();
        const std::string what = std::to_string(int(c.asked)) + "/" + std::to_string(int(c.gamut));
        EXPECT_EQ(f.value(out, "Colorspace"), c.colorspace) << what;
        EXPECT_EQ(f.value(out, "min bpc"), c.minBpc) << what;
        const uint32_t hdr = uint32_t(f.value(out, "HDR_OUTPUT_METADATA"));
        if (c.eotf) {
            // The metadata structure starts with a 32-bit type, so byte 4 is the first of the
            // infoframe, the transfer function. Its 30 bytes are padded to 32.
            ASSERT_EQ(card->blob(hdr).size(), 32u) << what;
            EXPECT_EQ(card->blob(hdr)[4], c.eotf) << what;
        } else {
            EXPECT_EQ(hdr, 0u) << what;
        }
        const uint32_t crtc = crtcIds[0];
        // One table entry is four 16-bit words, 8 bytes, so the CRTC's 1024 entries make 8192
        // bytes.
        EXPECT_EQ(card->blob(uint32_t(f.value(crtc, "GAMMA_LUT"))).size(), 1024u * 8) << what;
        // A matrix is expected only if the content's gamut differs from the one told to the sink.
        // Of the rows, that is Rec2020 on the P3-only sink (11) and DisplayP3 on the BT.2020 sink
        // (9); the sRGB row needs none.
        const bool needCtm = (c.gamut == Gamut::Rec2020 && c.colorspace != 9) ||
                             (c.gamut == Gamut::DisplayP3 && c.colorspace != 11);
        EXPECT_EQ(f.value(crtc, "CTM") != 0, needCtm) << what;
        if (needCtm) {
            // Into the gamut the sink was told: P3 for colorspace 11, BT.2020 for 9, else sRGB.
            const Gamut to = c.colorspace == 11 ? Gamut::DisplayP3 : c.colorspace == 9 ? Gamut::Rec2020 : Gamut::sRGB;
            const drm_color_ctm want = modeset::color::ctm(c.gamut, to);
            const auto got = card->blob(uint32_t(f.value(crtc, "CTM")));
            ASSERT_EQ(got.size(), sizeof want) << what;
            EXPECT_EQ(0, memcmp(got.data(), &want, sizeof want)) << what;
        }
        if (c.warning) {
            EXPECT_TRUE(logged(flog::Warning, c.warning)) << what << allLines();
        }
        EXPECT_TRUE(loggedPart("created GAMMA_LUT ")) << what;
        device.reset();
        active.reset();
        inactive.reset();
        crtcIds.clear();
        planeIds.clear();
        card.reset();
        // The GAMMA_LUT message is the same in every pass, so an old line would hide its absence
        // in the next one.
        log.lines.clear();
    }
}

TEST_F(AtomicConfigTest, aSinkWithoutDeepColourForcesSdrForEveryOutputOfTheCall)
{
    makeCard();
    hdmi(1, true, CardFixture::edid("video-format-preference")); // 8-bit only, no HDR
    const uint32_t second = hdmi(2, true, hdrTv());
    crtcs(2);
    auto& d = open();
    OutputModeRequest q = modeline("", k1080);
    q.colorManaged = true;
    q.gamut = Gamut::Rec2020;
    q.hdr = std::make_unique<modeset::StaticHDRParams>();
    q.hdr->transferFunction = TransferFunction::PQ;
    q.hdr->whiteLevel = 203;
    q.hdr->maxCLL = 1000;
    modes.modes.push_back(std::move(q));
    // Order matters: the limited sink is configured first, and its lack of deep colour then takes
    // HDR away from the capable one after it. The wide gamut of the second output survives, as
    // colorspace 9 shows.
    modes.outputs = {"card0-HDMI-A-1", "card0-HDMI-A-2"};
    d.setOutputModes(modes, false);
    EXPECT_TRUE(pipe("card0-HDMI-A-1").noDeepColor);
    EXPECT_EQ(final().value(second, "HDR_OUTPUT_METADATA"), 0u);
    EXPECT_EQ(final().value(second, "Colorspace"), 9u);
}

TEST_F(AtomicConfigTest, aRefusedDeepColourIsRetriedOnceAndLaterOutputsStaySdr)
{
    makeCard();
    const uint32_t a = hdmi(1);
    const uint32_t b = hdmi(2);
    crtcs(2);
    auto& d = open();
    // The refusal covers tests and real commits alike, but only while connector a asks for more
    // than 8 bits. The first try with 10 fails, the retry with 8 passes, and later tests for b
    // pass too because they carry a's reduced value.
    card->refuse = [a](const FakeCard::Commit& c) {
        return c.has(a, "min bpc") && c.value(a, "min bpc") > 8 ? EINVAL : 0;
    };
    OutputModeRequest q = modeline("", k1080);
    q.colorManaged = true;
    q.gamut = Gamut::Rec2020;
    q.hdr = std::make_unique<modeset::StaticHDRParams>();
    q.hdr->transferFunction = TransferFunction::PQ;
    q.hdr->whiteLevel = 203;
    q.hdr->maxCLL = 1000;
    modes.modes.push_back(std::move(q));
    modes.outputs = {"card0-HDMI-A-1", "card0-HDMI-A-2"};
    d.setOutputModes(modes, false);
    EXPECT_TRUE(logged(flog::Warning,
                       "cannot configure deep color on connector card0-HDMI-A-1, trying again without deep color"));
    EXPECT_TRUE(pipe("card0-HDMI-A-1").noDeepColor);
    EXPECT_EQ(pipe("card0-HDMI-A-1").use, RenderingUse::ACTIVE);
    EXPECT_EQ(final().value(a, "min bpc"), 8u);
    EXPECT_EQ(final().value(a, "HDR_OUTPUT_METADATA"), 0u);
    // The second output keeps its wide gamut but gets no HDR metadata.
    EXPECT_EQ(final().value(b, "HDR_OUTPUT_METADATA"), 0u);
    EXPECT_EQ(final().value(b, "Colorspace"), 9u);
    EXPECT_EQ(final().value(b, "min bpc"), 10u);
}

TEST_F(AtomicConfigTest, aCrtcWithoutGammaTableSizeIsUsedWithoutGammaTable)
{
    makeCard();
    const uint32_t out = hdmi(1);
    crtcIds.push_back(card->addCrtc(1024));
    planeIds.push_back(card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1));
    // The size is zeroed afterwards because addCrtc(0) would leave out the gamma and matrix
    // properties altogether, which is another case than a table of size 0.
    card->set(crtcIds[0], "GAMMA_LUT_SIZE", 0);
    auto& d = open();
    OutputModeRequest q = modeline("", k1080);
    q.colorManaged = true;
    modes.modes.push_back(std::move(q));
    d.setOutputModes(modes, false);
    EXPECT_TRUE(logged(flog::Error, "skipping gamma LUT for CRTC " + std::to_string(crtcIds[0]) + " on DRM card 0"));
    EXPECT_TRUE(loggedPart("failed to get property GAMMA_LUT_SIZE for CRTC"));
    EXPECT_EQ(final().value(crtcIds[0], "GAMMA_LUT"), 0u);
    EXPECT_NE(final().value(out, "CRTC_ID"), 0u);
}

TEST_F(AtomicConfigTest, aPlaneFeedingAnotherCrtcIsNotTakenFromItsOutput)
{
    makeCard();
    const uint32_t a = hdmi(1);
    const uint32_t b = hdmi(2);
    crtcIds = {card->addCrtc(), card->addCrtc()};
    // Mask 3 lets this plane feed both CRTCs, mask 2 limits the next to the second. Once the first
    // output holds the shared plane, the second output could still match it by mask; taking it
    // would leave the first output without a picture.
    const uint32_t both = card->addPlane(DRM_PLANE_TYPE_PRIMARY, 3);
    const uint32_t second = card->addPlane(DRM_PLANE_TYPE_PRIMARY, 2);
    auto& d = open();
    modes.outputs = {"card0-HDMI-A-1", "card0-HDMI-A-2"};
    modes.modes = {modeline("", k1080)};
    d.setOutputModes(modes, false);
    const auto& f = final();
    EXPECT_EQ(f.value(a, "CRTC_ID"), crtcIds[0]);
    EXPECT_EQ(f.value(b, "CRTC_ID"), crtcIds[1]);
    EXPECT_EQ(f.value(both, "CRTC_ID"), crtcIds[0]);
    EXPECT_EQ(f.value(second, "CRTC_ID"), crtcIds[1]);
    EXPECT_EQ(pipe("card0-HDMI-A-1").plane->id, both);
    EXPECT_EQ(pipe("card0-HDMI-A-2").plane->id, second);
}

TEST_F(AtomicConfigTest, aCrtcNoPlaneCanFeedIsPassedOver)
{
    makeCard();
    const uint32_t out = hdmi(1);
    crtcIds = {card->addCrtc(), card->addCrtc()};
    // Mask 2 leaves the first CRTC without a plane. It is tried first and passed over with a
    // message, and the connector lands on the second.
    card->addPlane(DRM_PLANE_TYPE_PRIMARY, 2);
    auto& d = open();
    modes.modes = {modeline("", k1080)};
    d.setOutputModes(modes, false);
    EXPECT_TRUE(logged(flog::Info, "ignoring connector HDMI-A-1 on DRM card 0, no plane compatible with chosen CRTC"));
    EXPECT_EQ(final().value(out, "CRTC_ID"), crtcIds[1]);
}

TEST_F(AtomicConfigTest, whenEveryCrtcFailsTheConnectorsCurrentCrtcIsReusedWithItsCurrentMode)
{
    makeCard();
    const uint32_t out = hdmi(1);
    crtcs(1);
    card->showMode(crtcIds[0], mode1080(), out);
    auto& d = open();
    // The card takes 1080p only: the requested 720p fails on the only CRTC.
    card->refuse = [this](const FakeCard::Commit& c) {
        // Commits that leave the mode alone or clear it must pass; there is no blob to look into
        // either.
        if (!c.has(crtcIds[0], "MODE_ID") || !c.value(crtcIds[0], "MODE_ID"))
            return 0;
        drmModeModeInfo m;
        auto b = card->blob(uint32_t(c.value(crtcIds[0], "MODE_ID")));
        memcpy(&m, b.data(), sizeof m);
        return m.hdisplay == 1920 ? 0 : EINVAL;
    };
    modes.modes = {modeline("", k720)};
    d.setOutputModes(modes, false);
    EXPECT_TRUE(logged(flog::Info, "trying reuse of CRTC_ID " + std::to_string(crtcIds[0]) + " for connector " +
                                       std::to_string(out) + " (HDMI-A-1) on DRM card 0"))
        << allLines();
    // The output stays active but at the mode it already had: 1920 wide, not the requested 1280.
    EXPECT_EQ(modeOn(crtcIds[0]).hdisplay, 1920);
    EXPECT_EQ(pipe("card0-HDMI-A-1").use, RenderingUse::ACTIVE);
}

TEST_F(AtomicConfigTest, aFailedFinalCommitRestoresThePreviousPipes)
{
    makeCard();
    hdmi(1);
    hdmi(2);
    crtcs(2);
    auto& d = open();
    modes.syncOutputs = true;
    modes.outputs = {"card0-HDMI-A-1", "card0-HDMI-A-2"};
    modes.modes = {modeline("", k1080)};
    d.setOutputModes(modes, false);
    ASSERT_TRUE(d.m_bSynchronized);
    const uint32_t crtcBefore = pipe("card0-HDMI-A-1").crtc->id;

    card->refuse = [](const FakeCard::Commit& c) {
        // Tells the real commits apart by size. Switching off sets one ACTIVE per CRTC, at most
        // two here, and would pass; a full configuration sets many more and is refused.
        return !c.testOnly() && c.props.size() > 2 ? EBUSY : 0;
    };
    // Asking only for the second output would move it to the front of m_oPipes, which makes a
    // rollback visible: after the failure HDMI-A-1 must be first again.
    modes.outputs = {"card0-HDMI-A-2"};
    try {
        d.setOutputModes(modes, false);
        FAIL() << "a refused commit passed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EBUSY);
    }
    EXPECT_TRUE(logged(flog::Warning, "failed to set new configuration on DRM card 0: Device or resource busy (16)"));
    EXPECT_TRUE(d.m_bSynchronized);
    EXPECT_EQ(d.m_oPipes[0].name, "card0-HDMI-A-1");
    EXPECT_EQ(pipe("card0-HDMI-A-1").crtc->id, crtcBefore);

    // The public form without rollback keeps the failed attempt's pipes.
    EXPECT_THROW(d.setOutputModesAtomic(modes, false, nullptr), std::system_error);
    EXPECT_EQ(d.m_oPipes[0].name, "card0-HDMI-A-2");
}

TEST_F(AtomicConfigTest, aFailedDeactivationThrowsBeforeTheNewConfiguration)
{
    makeCard();
    hdmi(1);
    hdmi(2);
    crtcs(2);
    auto& d = open();
    modes.syncOutputs = true;
    modes.outputs = {"card0-HDMI-A-1", "card0-HDMI-A-2"};
    modes.modes = {modeline("", k1080)};
    // Every real commit fails, so the first one, which switches the CRTCs off, already ends the
    // call.
    card->refuse = [](const FakeCard::Commit& c) { return c.testOnly() ? 0 : EIO; };
    EXPECT_THROW(d.setOutputModes(modes, false), std::system_error);
    EXPECT_TRUE(loggedPart("failed to deactivate CRTCs before synchronized outputs modeset on DRM card 0"));
    // The refused commit is counted as well; exactly one means that the new configuration was
    // never sent.
    EXPECT_EQ(realCommits(), 1u);
}

TEST_F(AtomicConfigTest, userDataAsksForAPageFlipEventAndLeavesUnusedCrtcsOut)
{
    makeCard();
    hdmi(1);
    crtcs(2);
    auto& d = open();
    modes.modes = {modeline("", k1080)};
    // Only the address matters: it must come back unchanged as the commit's user data.
    int token = 0;
    d.setOutputModesAtomic(modes, false, &token);
    const auto& f = final();
    EXPECT_EQ(f.flags, uint32_t(DRM_MODE_ATOMIC_ALLOW_MODESET | DRM_MODE_PAGE_FLIP_EVENT));
    EXPECT_EQ(f.userData, &token);
    // With an event requested, the idle CRTC must not appear in the commit at all, since the
    // kernel refuses an event for a CRTC that is off and stays off.
    EXPECT_FALSE(f.has(crtcIds[1], "MODE_ID"));
    EXPECT_TRUE(f.has(crtcIds[0], "MODE_ID"));
    EXPECT_FALSE(loggedPart("EDID DATA for output"));
}

TEST_F(AtomicConfigTest, requestsStateEveryObjectAndRefuseAFramebufferWithoutMode)
{
    makeCard();
    const uint32_t out = hdmi(1);
    // A connector without the HDR and bit depth properties but with Colorspace, to show that a
    // request names only properties the object has.
    FakeCard::ConnectorSpec plain;
    plain.index = 2;
    plain.hdrMetadata = false;
    plain.minBpc = false;
    const uint32_t bare = card->addConnector(plain);
    crtcs(2);
    auto& d = open();
    DrmDevice::ModeConfig config(d);
    ASSERT_EQ(config.crtcs.size(), 2u);
    EXPECT_EQ(config.crtcs[1].index, 1u);
    EXPECT_THROW(config.getConnectorById(4242), std::logic_error);
    EXPECT_THROW(config.getPlaneById(4242), std::logic_error);
    EXPECT_THROW(config.getCrtcById(4242), std::logic_error);

    // Sends a request as a test so that its contents can be read from the card's record, then
    // frees it. The commit's result is ignored, and the record is returned by value, so it
    // outlives later commits.
    auto commitOf = [&](drmModeAtomicReqPtr req) {
        modeset::drmApi().atomicCommit(d.m_iFd, req, DRM_MODE_ATOMIC_TEST_ONLY, nullptr);
        modeset::drmApi().atomicFree(req);
        return card->commits.back();
    };
    auto all = commitOf(config.makeAtomicConfigReq(d, false));
    EXPECT_EQ(all.value(crtcIds[1], "MODE_ID"), 0u);
    EXPECT_EQ(all.value(crtcIds[1], "ACTIVE"), 0u);
    EXPECT_TRUE(all.has(out, "min bpc"));
    EXPECT_FALSE(all.has(bare, "min bpc"));
    EXPECT_TRUE(all.has(bare, "Colorspace"));
    // The second argument leaves unused CRTCs out instead of stating them as off.
    EXPECT_FALSE(commitOf(config.makeAtomicConfigReq(d, true)).has(crtcIds[1], "ACTIVE"));
    EXPECT_TRUE(commitOf(config.makeDeactivateCrtcsReq(d)).props.empty());

    // Metadata on a connector that lacks the property is logged and skipped; building the request
    // does not throw.
    config.getConnectorById(bare).hdrMetadata =
        d.createHDROutputMetadataBlob(TransferFunction::PQ, modeset::StaticHDRParams());
    commitOf(config.makeAtomicConfigReq(d, false));
    EXPECT_TRUE(logged(flog::Error, "connector " + std::to_string(bare) + ": HDR not supported by GPU"));

    // Builds the inconsistent state by hand: a plane with a framebuffer on an active CRTC that has
    // no mode.
    config.crtcs[0].active = true;
    config.planes[0].crtc = config.crtcs[0].crtc;
    config.planes[0].fb = modes.activeImage;
    try {
        drmModeAtomicReqPtr req = config.makeAtomicConfigReq(d, false);
        modeset::drmApi().atomicFree(req);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "CRTC must have a mode if it has a framebuffer");
    }
    // The same state can still be switched off, because this request names just the ACTIVE
    // property of CRTCs in use.
    auto off = commitOf(config.makeDeactivateCrtcsReq(d));
    ASSERT_EQ(off.props.size(), 1u);
    EXPECT_EQ(off.props[0].object, crtcIds[0]);
    // One property is added successfully and the second fails. The configuration still lacks its
    // mode, so getting a system_error and not the logic_error above shows that the injected
    // failure is what ended the call.
    card->failCall("atomicAddProperty", ENOMEM, 1);
    EXPECT_THROW(config.makeAtomicConfigReq(d, false), std::system_error);
}

TEST_F(AtomicConfigTest, outputModesAreReadBackFromTheCard)
{
    makeCard();
    const uint32_t out = hdmi(1);
    hdmi(2, false);
    // One CRTC for two outputs, so the second pipe has to be reported without one.
    crtcs(1);
    card->addProperty(out, "output bpc", 10);
    card->addProperty(out, "output format", 2);
    auto& d = open();
    OutputModeRequest q = modeline("", k1080);
    q.colorManaged = true;
    q.gamut = Gamut::Rec2020;
    q.hdr = std::make_unique<modeset::StaticHDRParams>();
    q.hdr->transferFunction = TransferFunction::HLG;
    q.hdr->whiteLevel = 203;
    q.hdr->maxCLL = 1000;
    modes.modes.push_back(std::move(q));
    // With a single active output the synchronised state holds without the off-and-wait steps, so
    // it can be checked in the readback.
    modes.syncOutputs = true;
    d.setOutputModes(modes, false);

    modeset::OutputModes got = d.getOutputModes(false);
    EXPECT_TRUE(got.synchronized);
    ASSERT_EQ(got.outputs.size(), 2u);
    const auto& a = got.outputs.front();
    EXPECT_EQ(a.name, "card0-HDMI-A-1");
    EXPECT_TRUE(a.active);
    EXPECT_TRUE(a.connected);
    // Reported in Hz, while the mode holds kHz: 148500 × 1000.
    EXPECT_EQ(a.clock, 148500000u);
    EXPECT_EQ(std::vector<uint32_t>({a.hdisplay, a.hsyncStart, a.hsyncEnd, a.htotal}),
              std::vector<uint32_t>({1920, 2008, 2052, 2200}));
    EXPECT_EQ(std::vector<uint32_t>({a.vdisplay, a.vsyncStart, a.vsyncEnd, a.vtotal}),
              std::vector<uint32_t>({1080, 1084, 1089, 1125}));
    EXPECT_EQ(a.aspectWidth, 16u);
    EXPECT_EQ(a.aspectHeight, 9u);
    EXPECT_TRUE(a.hsyncPositive);
    EXPECT_TRUE(a.vsyncPositive);
    EXPECT_EQ(a.scan, 0u);
    EXPECT_EQ(a.gamut, Gamut::Rec2020);
    EXPECT_EQ(a.transferFunction, TransferFunction::HLG);
    EXPECT_EQ(a.gammaLutSize, 1024u);
    // Depth and colour format come from the two output properties added above, 10 and 2, not from
    // the request, which never sets them.
    EXPECT_EQ(a.bpc, 10u);
    EXPECT_EQ(a.colorSpace, modeset::ColorSpace::YCbCr444);
    EXPECT_TRUE(a.hdmi);
    EXPECT_GT(a.chromaticity[0], 0.5f); // red x of the display
    EXPECT_LT(a.chromaticity[0], 0.8f);

    // The second pipe got no CRTC: defaults, but its connection state.
    const auto& b = got.outputs.back();
    EXPECT_FALSE(b.active);
    EXPECT_FALSE(b.connected);
    EXPECT_EQ(b.clock, 0u);
    EXPECT_EQ(b.bpc, 8u);
    EXPECT_FALSE(b.hdmi);
    // A first digit of 15 stands for no valid HDMI physical address.
    EXPECT_EQ(b.physicalAddress[0], 15);
}

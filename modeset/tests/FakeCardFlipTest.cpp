// The stand-in card's page-flip side: AddFB2 of imported buffers, flips completing at the next vblank
// of a simulated clock, the events on the event descriptor, and the read-back of a plane's picture.
#include "modeset/DrmApi.h"
#include "modeset/testing/FakeCard.h"
#include "modeset/tests/CardFixture.h"

#include <drm_fourcc.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>

using modeset::drmApi;
using modeset::testing::FakeCard;

namespace {

// Fixture with one connector, one CRTC running a mode, and a primary plane bound to it. The tests
// work from two sides: through card they set up state, move the clock and inspect the result, and
// through drmApi() on fd they make the calls a client would make.
class FakeCardFlipTest : public CardFixture {
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        makeCard();
        conn = card->addConnector({});
        crtc = card->addCrtc();
        // The second argument is a mask of the CRTCs the plane may use: bit 0 stands for the first
        // CRTC added.
        plane = card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1);
        fd = ::open(card->path().c_str(), O_RDWR | O_CLOEXEC);
        // 148.5 MHz over 2200 × 1125: 60 Hz exactly.
        drmModeModeInfo m = {};
        // In kHz: 148500 × 1000 / (2200 × 1125) = 60. vrefresh stays 0, so the rate has to come
        // from the clock and the totals.
        m.clock = 148500;
        m.hdisplay = 1920;
        m.htotal = 2200;
        m.vdisplay = 1080;
        m.vtotal = 1125;
        card->showMode(crtc, m, conn);
        // Bound here once, so that flip() need not send CRTC_ID; a framebuffer on a plane without
        // a CRTC is refused.
        card->set(plane, "CRTC_ID", crtc);
        // Backing memory for every import: 3 rows of 4 pixels of 4 bytes, 48 bytes in all, which
        // makes the pitch 16.
        mem = memfd_create("bo", MFD_CLOEXEC);
        ASSERT_EQ(ftruncate(mem, 4 * 4 * 3), 0);
    }
    void TearDown() override
    {
        close(fd);
        close(mem);
        CardFixture::TearDown();
    }
    // Finds a plane property's id by name, asking for each listed property until one matches.
    // Gives 0 when the list is missing or no name matches. The object type is fixed, so it serves
    // planes only.
    uint32_t pid(uint32_t object, const char* name)
    {
        drmModeObjectPropertiesPtr props = drmApi().objectGetProperties(fd, object, DRM_MODE_OBJECT_PLANE);
        uint32_t id = 0;
        for (uint32_t i = 0; props && i < props->count_props && !id; ++i) {
            drmModePropertyPtr p = drmApi().getProperty(fd, props->props[i]);
            if (p && std::string(p->name) == name)
                id = p->prop_id;
            drmApi().freeProperty(p);
        }
        drmApi().freeObjectProperties(props);
        return id;
    }
    // Imports the memfd afresh as a 4 × 3 buffer of pitch 16 whatever the arguments are; these
    // describe only the framebuffer, so a test can make the two disagree. Returns 0 when the call
    // is refused.
    uint32_t addFB(uint32_t width, uint32_t height, uint32_t pitch, uint64_t modifier = 0, uint32_t flags = 0)
    {
        const uint32_t handle = card->importBuffer(mem, 4, 3, 16);
        // XRGB8888 has a single memory plane, so the other three entries stay 0.
        uint32_t handles[4] = {handle}, pitches[4] = {pitch}, offsets[4] = {};
        uint64_t modifiers[4] = {modifier};
        uint32_t id = 0;
        if (drmApi().addFB2WithModifiers(fd, width, height, DRM_FORMAT_XRGB8888, handles, pitches, offsets, modifiers,
                                         &id, flags) != 0)
            return 0;
        return id;
    }
    // Sends all the sets as one commit on the fixture's plane and returns the commit's result, 0
    // or a negative errno. The commit always asks for an event, which carries user back, and never
    // allows a modeset.
    int flip(const std::vector<std::pair<const char*, uint64_t>>& sets, void* user = nullptr)
    {
        drmModeAtomicReqPtr req = drmApi().atomicAlloc();
        for (const auto& [name, value] : sets)
            drmApi().atomicAddProperty(req, plane, pid(plane, name), value);
        int r = drmApi().atomicCommit(fd, req, DRM_MODE_PAGE_FLIP_EVENT, user);
        drmApi().atomicFree(req);
        return r;
    }
    // Polls the event descriptor through the table and reads what is there.
    std::vector<drm_event_vblank> events(int timeoutMs)
    {
        // The wait goes through the table because that is what moves the simulated clock, up to
        // the timeout or the next event.
        struct pollfd p = {drmApi().eventFd(fd), POLLIN, 0};
        std::vector<drm_event_vblank> out;
        if (drmApi().poll(&p, 1, timeoutMs) <= 0)
            return out;
        drm_event_vblank e;
        // Drains the descriptor; the loop ends at the first read that gives no whole event, so
        // reading an empty descriptor must return and not block.
        while (read(p.fd, &e, sizeof e) == ssize_t(sizeof e))
            out.push_back(e);
        return out;
    }
    uint32_t conn = 0, crtc = 0, plane = 0;
    int fd = -1, mem = -1;
};

} // namespace

TEST_F(FakeCardFlipTest, addFB2RecordsEveryCallAndChecksTheBuffer)
{
    // Each refused row breaks one rule against the 4 × 3 buffer of pitch 16. Width 5 comes with
    // pitch 20, enough for its own row of 5 × 4 bytes, so only the width is at fault; pitch 12
    // holds 3 pixels where a row needs 16 bytes.
    const struct {
        const char* what;
        uint32_t width, height, pitch;
        uint64_t modifier;
        uint32_t flags;
        bool made;
    } cases[] = {
        {"the whole buffer", 4, 3, 16, 0, 0, true},
        {"a modifier with the flag", 4, 3, 16, 0x0100000000000002ull, DRM_MODE_FB_MODIFIERS, true},
        {"a modifier without the flag", 4, 3, 16, 0x0100000000000002ull, 0, false},
        {"wider than the buffer", 5, 3, 20, 0, 0, false},
        {"a pitch shorter than a row", 4, 3, 12, 0, 0, false},
    };
    size_t calls = 0;
    for (const auto& c : cases) {
        const uint32_t id = addFB(c.width, c.height, c.pitch, c.modifier, c.flags);
        EXPECT_EQ(id != 0, c.made) << c.what;
        // Refused calls are recorded too, so the count rises in every round. Being an assertion,
        // it also keeps back() off an empty list.
        ASSERT_EQ(card->addFB2s.size(), ++calls) << c.what;
        EXPECT_EQ(card->addFB2s.back().modifiers[0], c.modifier) << c.what;
        EXPECT_EQ(card->addFB2s.back().flags, c.flags) << c.what;
        // A refused call leaves id at 0, which must not name a framebuffer either.
        EXPECT_EQ(card->fbExists(id), c.made) << c.what;
    }
}

TEST_F(FakeCardFlipTest, aFlipCompletesAtTheNextVblankWithItsEvent)
{
    const uint32_t fb = addFB(4, 3, 16);
    ASSERT_NE(fb, 0u);
    EXPECT_NEAR(card->vblankPeriod(crtc), 1e9 / 60, 1e-3);
    card->advance(1000000); // 1 ms into the frame
    // Taken before the flip, as the reference for the event's stamp and for the clock after the
    // wait.
    const double vblank = card->nextVblank(crtc);
    int tag = 0;
    ASSERT_EQ(flip({{"FB_ID", fb}}, &tag), 0);
    EXPECT_TRUE(card->flipPending(crtc));
    // A second flip before the first completed is refused, as the kernel does.
    EXPECT_EQ(flip({{"FB_ID", fb}}), -EBUSY);
    // A wait shorter than the rest of the frame ends without an event, the clock moved by it.
    const int64_t before = card->now();
    EXPECT_TRUE(events(5).empty());
    EXPECT_EQ(card->now(), before + 5000000);
    // The wait ends at the vblank and not after its full second, which the clock check below
    // shows.
    auto got = events(1000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].base.type, uint32_t(DRM_EVENT_FLIP_COMPLETE));
    EXPECT_EQ(got[0].crtc_id, crtc);
    // The refused second flip passed a null user pointer; one event carrying the tag shows that it
    // came from the first flip.
    EXPECT_EQ(got[0].user_data, reinterpret_cast<uintptr_t>(&tag));
    const int64_t stamp = int64_t(got[0].tv_sec) * 1000000000 + int64_t(got[0].tv_usec) * 1000;
    // The event holds whole microseconds, so up to 1000 ns are lost: a vblank at 16666666.67 ns
    // would be stamped 16666 µs, about 667 ns early.
    EXPECT_NEAR(double(stamp), vblank, 1000.0);
    // Vblanks fall on fractions of a nanosecond while the clock counts whole ones, so it stops at
    // the first whole one not before the vblank.
    EXPECT_EQ(card->now(), int64_t(std::ceil(vblank)));
    EXPECT_FALSE(card->flipPending(crtc));
    EXPECT_EQ(card->get(plane, "FB_ID"), fb);
}

TEST_F(FakeCardFlipTest, driftFactorAndMonotonicStampsShapeTheVblanks)
{
    // Parts per million: 40 makes the CRTC run 1.00004 times as fast, which shortens the period
    // from 16666666.67 to about 16666000 ns.
    card->setDrift(crtc, 40);
    EXPECT_NEAR(card->vblankPeriod(crtc), 1e9 / 60 / 1.00004, 1e-3);
    // This factor is the inverse of the drift, so the two cancel and the nominal period returns.
    card->clockFactor = [](uint32_t) { return 1 / 1.00004; };
    EXPECT_NEAR(card->vblankPeriod(crtc), 1e9 / 60, 1e-3);
    card->clockFactor = nullptr;
    // In nanoseconds. The cast comes before the product, which would overflow an int; about 1.8e18
    // still fits in 64 bits.
    card->monotonicOffset = int64_t(1799999000) * 1000000000;
    const uint32_t fb = addFB(4, 3, 16);
    ASSERT_EQ(flip({{"FB_ID", fb}}), 0);
    auto got = events(1000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tv_sec, 1000u); // 1000 s after the monotonic clock's start
}

TEST_F(FakeCardFlipTest, aPlaneShowsItsSourceTurnedByItsRotation)
{
    // A 4 × 3 buffer of distinct words, shown as its 2 × 3 part from column 1.
    uint32_t words[12];
    // The low byte is the pixel's index, so at(2, 1) is word 1 × 4 + 2 = 6 and any misplaced pixel
    // shows.
    for (uint32_t i = 0; i < 12; ++i)
        words[i] = 0xFF000000u | i;
    ASSERT_EQ(pwrite(mem, words, sizeof words, 0), ssize_t(sizeof words));
    const uint32_t fb = addFB(4, 3, 16);
    auto at = [&](uint32_t x, uint32_t y) { return words[y * 4 + x]; };
    // w and h are the size on the CRTC, swapped for quarter turns, and expected runs row by row.
    // By index the source part is 1 2 / 5 6 / 9 10; ROTATE_90 gives 2 6 10 / 1 5 9, and REFLECT_X
    // with ROTATE_180 gives 9 10 / 5 6 / 1 2, a top-to-bottom mirror.
    const struct {
        uint64_t rotation;
        uint32_t w, h;
        std::vector<uint32_t> expected;
    } cases[] = {
        {DRM_MODE_ROTATE_0, 2, 3, {at(1, 0), at(2, 0), at(1, 1), at(2, 1), at(1, 2), at(2, 2)}},
        // Counter-clockwise a quarter: the right column becomes the top row.
        {DRM_MODE_ROTATE_90, 3, 2, {at(2, 0), at(2, 1), at(2, 2), at(1, 0), at(1, 1), at(1, 2)}},
        {DRM_MODE_ROTATE_180, 2, 3, {at(2, 2), at(1, 2), at(2, 1), at(1, 1), at(2, 0), at(1, 0)}},
        // Three quarters: the left column, bottom first, becomes the top row.
        {DRM_MODE_ROTATE_270, 3, 2, {at(1, 2), at(1, 1), at(1, 0), at(2, 2), at(2, 1), at(2, 0)}},
        {DRM_MODE_REFLECT_X | DRM_MODE_ROTATE_180, 2, 3, {at(1, 2), at(2, 2), at(1, 1), at(2, 1), at(1, 0), at(2, 0)}},
        {DRM_MODE_REFLECT_X | DRM_MODE_ROTATE_0, 2, 3, {at(2, 0), at(1, 0), at(2, 1), at(1, 1), at(2, 2), at(1, 2)}},
    };
    for (const auto& c : cases) {
        // The SRC values are 16.16 fixed point, so 1 << 16 is column 1; the CRTC values are whole
        // pixels.
        ASSERT_EQ(flip({{"SRC_X", 1 << 16},
                        {"SRC_Y", 0},
                        {"SRC_W", 2 << 16},
                        {"SRC_H", 3 << 16},
                        {"CRTC_W", c.w},
                        {"CRTC_H", c.h},
                        {"rotation", c.rotation},
                        {"FB_ID", fb}}),
                  0);
        // The flip has to complete before its picture is read, and before the next round, whose
        // flip would otherwise get -EBUSY.
        ASSERT_EQ(events(1000).size(), 1u);
        EXPECT_EQ(card->shown(plane), c.expected) << "rotation " << c.rotation;
    }
}

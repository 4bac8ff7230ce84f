/*
 * Checks which atomic commits the simulated card accepts, how refusals and injected errors come
 * back to the caller, and how client blobs are tracked. Set-up builds a card with two CRTCs, a
 * plane usable on the first alone, and ready-made mode blobs and a framebuffer. Requests then go
 * through drmApi() on an opened descriptor, with property names resolved to ids on the way, while
 * the card object is used to read state back and to plant failures. The table of commits relies on
 * test-only commits leaving the card unchanged, so its rows do not build on each other.
 */
#include "modeset/testing/FakeCard.h"

#include "modeset/DrmApi.h"
#include "modeset/tests/CardFixture.h"

#include <fcntl.h>
#include <unistd.h>

using modeset::drmApi;
using modeset::testing::FakeCard;

namespace {

// The stand-in's own rules: what it refuses is what the library's tests rely on being refused.
class FakeCardTest : public CardFixture {
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        makeCard();
        conn = card->addConnector({});
        crtc0 = card->addCrtc();
        crtc1 = card->addCrtc();
        // Mask 1 has only bit 0 set: the plane may go on crtc0 but not on crtc1, which the mask
        // case needs.
        plane = card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1);
        fd = ::open(card->path().c_str(), O_RDWR | O_CLOEXEC);
        drmModeModeInfo m = {};
        m.hdisplay = 64;
        m.vdisplay = 48;
        mode = card->addBlob(&m, sizeof m);
        // The same mode cut to 60 bytes, shorter than drmModeModeInfo, for the case of a blob of
        // the wrong size.
        shortMode = card->addBlob(&m, 60);
        fb = card->addForeignFB(64, 48, true);
    }
    void TearDown() override
    {
        close(fd);
        CardFixture::TearDown();
    }
    // Finds a property's id by name on any of the fixture's objects. The type is chosen by
    // comparing ids: the connector, the plane, and anything else counts as a CRTC, so a new kind
    // of object needs its own branch. Gives 0 when no name matches.
    uint32_t pid(uint32_t object, const char* name)
    {
        drmModeObjectPropertiesPtr props = drmApi().objectGetProperties(fd, object, object == conn ? DRM_MODE_OBJECT_CONNECTOR
                                                                                     : object == plane
                                                                                         ? DRM_MODE_OBJECT_PLANE
                                                                                         : DRM_MODE_OBJECT_CRTC);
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
    // Sends the sets as one request in the order given and returns 0 or a negative errno. An
    // unmatched name is not caught here: its id 0 goes into the request, and the commit has to
    // refuse it.
    int commit(const std::vector<std::tuple<uint32_t, const char*, uint64_t>>& sets, uint32_t flags)
    {
        drmModeAtomicReqPtr req = drmApi().atomicAlloc();
        for (const auto& [object, name, value] : sets)
            drmApi().atomicAddProperty(req, object, pid(object, name), value);
        int r = drmApi().atomicCommit(fd, req, flags, nullptr);
        drmApi().atomicFree(req);
        return r;
    }
    uint32_t conn = 0, crtc0 = 0, crtc1 = 0, plane = 0, mode = 0, shortMode = 0, fb = 0;
    int fd = -1;
};

} // namespace

TEST_F(FakeCardTest, atomicCommitsFollowTheKernelsChiefRules)
{
    const uint32_t modeset = DRM_MODE_ATOMIC_ALLOW_MODESET, test = DRM_MODE_ATOMIC_TEST_ONLY;
    // Each row is a whole request with the result the caller should see. The ids 4242 and 999
    // stand for objects that do not exist.
    const struct {
        const char* what;
        std::vector<std::tuple<uint32_t, const char*, uint64_t>> sets;
        uint32_t flags;
        int result;
    } cases[] = {
        {"a mode on an active CRTC", {{crtc0, "MODE_ID", mode}, {crtc0, "ACTIVE", 1}}, test | modeset, 0},
        {"an active CRTC without mode", {{crtc0, "ACTIVE", 1}}, test | modeset, -EINVAL},
        {"a mode blob of 60 bytes", {{crtc0, "MODE_ID", shortMode}, {crtc0, "ACTIVE", 1}}, test | modeset, -EINVAL},
        {"a mode change without ALLOW_MODESET", {{crtc0, "MODE_ID", mode}, {crtc0, "ACTIVE", 1}}, test, -EINVAL},
        {"an unknown blob", {{crtc0, "MODE_ID", 4242}}, test | modeset, -EINVAL},
        {"a property of another object", {{plane, "MODE_ID", mode}}, test | modeset, -EINVAL},
        {"a plane outside its mask",
         {{crtc1, "MODE_ID", mode}, {crtc1, "ACTIVE", 1}, {plane, "CRTC_ID", crtc1}},
         test | modeset,
         -EINVAL},
        {"a framebuffer on a CRTC without mode", {{plane, "CRTC_ID", crtc0}, {plane, "FB_ID", fb}}, test | modeset,
         -EINVAL},
        {"a framebuffer without CRTC", {{plane, "FB_ID", fb}}, test | modeset, -EINVAL},
        {"a framebuffer on a CRTC with mode",
         {{crtc0, "MODE_ID", mode}, {crtc0, "ACTIVE", 1}, {plane, "CRTC_ID", crtc0}, {plane, "FB_ID", fb},
          {conn, "CRTC_ID", crtc0}},
         test | modeset,
         0},
        {"a page-flip event on a test", {}, test | DRM_MODE_PAGE_FLIP_EVENT, -EINVAL},
        {"a connector bound to no CRTC there is", {{conn, "CRTC_ID", 999}}, test | modeset, -EINVAL},
    };
    // Every row carries the test flag, so crtc0 still has no mode when a later row needs that,
    // even after the first row was accepted.
    for (const auto& c : cases) {
        EXPECT_EQ(commit(c.sets, c.flags), c.result) << c.what;
        // The card records a positive errno where the caller gets a negative one, so -EINVAL is
        // recorded as EINVAL. Refused commits are recorded as well.
        EXPECT_EQ(card->commits.back().result, -c.result) << c.what;
    }
    // Test commits change nothing; a real one does, and its properties are recorded in order.
    EXPECT_EQ(card->get(crtc0, "ACTIVE"), 0u);
    // The first row's request without the test flag, so this time the state must change.
    ASSERT_EQ(commit({{crtc0, "MODE_ID", mode}, {crtc0, "ACTIVE", 1}}, modeset), 0);
    EXPECT_EQ(card->get(crtc0, "ACTIVE"), 1u);
    EXPECT_EQ(card->commits.back().props[0].name, "MODE_ID");
    EXPECT_EQ(card->commits.back().props[1].name, "ACTIVE");
}

TEST_F(FakeCardTest, refusalsAndInjectedErrorsReachTheCaller)
{
    // The hook returns 0 to accept or a positive errno to refuse. An empty commit has no property
    // "x", so it is refused.
    card->refuse = [](const FakeCard::Commit& c) { return c.has(0, "x") ? 0 : EBUSY; };
    EXPECT_EQ(commit({}, DRM_MODE_ATOMIC_TEST_ONLY), -EBUSY);
    // The error arrives both ways: negative as the return value and positive in errno.
    EXPECT_EQ(errno, EBUSY);
    card->refuse = nullptr;
    // The last argument is the number of calls let through first: the first commit passes, the
    // second fails, and the third passes again because the error is used up.
    card->failCall("atomicCommit", ENOSPC, 1);
    EXPECT_EQ(commit({}, 0), 0);
    EXPECT_EQ(commit({}, 0), -ENOSPC);
    EXPECT_EQ(commit({}, 0), 0);
    // Descriptors of other files are no card.
    EXPECT_EQ(drmApi().getResources(0), nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FakeCardTest, clientBlobsAreTrackedUntilDestroyed)
{
    uint32_t id = 0;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(drmApi().createPropertyBlob(fd, bytes, 4, &id), 0);
    // Set-up added two blobs through the card itself; the list holds only the one created through
    // the client call.
    EXPECT_EQ(card->leakedBlobs(), std::vector<uint32_t>({id}));
    EXPECT_EQ(drmApi().destroyPropertyBlob(fd, id), 0);
    EXPECT_TRUE(card->leakedBlobs().empty());
    EXPECT_FALSE(card->blobExists(id));
    // A second destroy of the same id must fail, as the blob is gone.
    EXPECT_NE(drmApi().destroyPropertyBlob(fd, id), 0);
    EXPECT_NE(drmApi().destroyPropertyBlob(fd, mode), 0); // the card's own
}
